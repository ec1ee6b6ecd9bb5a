/*
 * Turns rvd-bench's command line into OPTIONS and prints its usage, naming the options file the
 * scan settings come from. ParseOptions walks argv once from index 1. Each flag that takes a value
 * consumes the next argument, and any unknown word, missing value or out-of-range number rejects
 * the whole line. Fields not given keep the defaults of OPTIONS.
 */
#include "BenchOptions.h"

#include <cstdio>
#include <cstdlib>

#include "UserFolders.h"

namespace rvdbench {

std::string OptionsFileName()
{
    const std::string strPath = OptionsFilePath().toLocal8Bit().constData();
    // An absolute path is shown as it is; a relative one is told as lying in the working
    // directory, so "Option.ini" becomes "Option.ini in the working directory".
    return strPath.empty() || strPath[0] == '/' ? strPath : strPath + " in the working directory";
}

int Usage(const char* pszWhy)
{
    if (pszWhy != nullptr)
        fprintf(stderr, "rvd-bench: %s\n", pszWhy);
    fprintf(stderr,
            "usage: rvd-bench IMAGE [--mode quick|complete|disk] [--volume N] [--copy-to DIR] "
            "[--deleted-only] [--measure-read] [--carve] [--partition-limit N] [--no-count]\n"
            "                 [--bad FIRST-END ...] [--fail-delay MS]\n"
            "       rvd-bench --from-store DB --copy-to DIR [--deleted-only] [IMAGE[:IMAGE...]]\n"
            "The scan settings are the program's own, read from its options file:\n"
            "  %s\n"
            "A key it does not hold gives the program's default (full scan of the disk on, carved\n"
            "files up to 5000000 bytes, 4 partitions); --carve and --partition-limit override it.\n",
            OptionsFileName().c_str());
    // The exit status main returns for a wrong command line.
    return 2;
}

bool ParseOptions(int argc, char** argv, OPTIONS* pOptions)
{
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // A value flag given last has no value: it fails its own test, starts with '-', and so
        // reaches the final else, which rejects the line.
        const bool bHasValue = i + 1 < argc;
        if (strArg == "--mode" && bHasValue) {
            const std::string strMode = argv[++i];
            if (strMode == "quick")
                pOptions->nMode = SCAN_MODE_QUICK;
            else if (strMode == "complete")
                pOptions->nMode = SCAN_MODE_COMPLETE;
            else if (strMode == "disk")
                pOptions->nMode = SCAN_MODE_WHOLE_DISK;
            else
                return false;
        } else if (strArg == "--volume" && bHasValue) {
            char* pszEnd = nullptr;
            pOptions->lVolume = strtol(argv[++i], &pszEnd, 10);
            // *pszEnd != 0 rejects trailing text, so "2x" fails where strtol alone would give 2.
            if (*pszEnd != 0 || pOptions->lVolume < 0)
                return false;
        } else if (strArg == "--copy-to" && bHasValue) {
            pOptions->strCopyTo = argv[++i];
        } else if (strArg == "--deleted-only") {
            pOptions->bDeletedOnly = true;
        } else if (strArg == "--measure-read") {
            pOptions->bMeasureRead = true;
        } else if (strArg == "--carve") {
            pOptions->bCarve = true;
        } else if (strArg == "--partition-limit" && bHasValue) {
            char* pszEnd = nullptr;
            pOptions->lPartitionLimit = strtol(argv[++i], &pszEnd, 10);
            // The limit must fit the int32_t it is later stored in; 0 is kept for "the settings'
            // own", so it is refused here.
            if (*pszEnd != 0 || pOptions->lPartitionLimit < 1 || pOptions->lPartitionLimit > 0x7FFFFFFF)
                return false;
        } else if (strArg == "--no-count") {
            pOptions->bCount = false;
        } else if (strArg == "--bad" && bHasValue) {
            char* pszEnd = nullptr;
            const unsigned long long ullFirst = strtoull(argv[++i], &pszEnd, 10);
            // FIRST-END is two decimals joined by '-': "100-164" makes sectors 100 up to 163
            // unreadable, END excluded.
            if (*pszEnd != '-')
                return false;
            const unsigned long long ullEnd = strtoull(pszEnd + 1, &pszEnd, 10);
            // An empty or backward stretch such as "5-5" or "9-3" is refused.
            if (*pszEnd != 0 || ullEnd <= ullFirst)
                return false;
            // Each --bad adds one stretch; repeated or overlapping ones are kept as given.
            pOptions->vecBad.emplace_back(ullFirst, ullEnd);
        } else if (strArg == "--fail-delay" && bHasValue) {
            char* pszEnd = nullptr;
            pOptions->lFailDelayMs = strtol(argv[++i], &pszEnd, 10);
            // The wait is capped at 60000 ms; 0 is accepted and still counts as given, unlike the
            // default -1.
            if (*pszEnd != 0 || pOptions->lFailDelayMs < 0 || pOptions->lFailDelayMs > 60000)
                return false;
        } else if (strArg == "--from-store" && bHasValue) {
            pOptions->strFromStore = argv[++i];
        } else if (!strArg.empty() && strArg[0] != '-' && pOptions->strImage.empty()) {
            // Only the first word without a leading '-' becomes the image; a second such word
            // reaches the last else and fails the line.
            pOptions->strImage = strArg;
        } else {
            return false;
        }
    }
    // A line needs an image or --from-store; flags alone are refused.
    return !pOptions->strImage.empty() || !pOptions->strFromStore.empty();
}

} // namespace rvdbench
