// rvd-bench IMAGE [--mode quick|complete|disk] [--volume N] [--copy-to DIR] [--deleted-only]
//           [--measure-read] [--carve] [--partition-limit N] [--no-count]
//           [--bad FIRST-END ...] [--fail-delay MS]
// rvd-bench --from-store DB --copy-to DIR [--deleted-only] [IMAGE[:IMAGE...]]
//
// --from-store copies out the files of a result store kept from an earlier run (see
// RVD_BENCH_KEEP_STORE below) without scanning, as Continue Recovery does: every stored file (or
// every deleted one) is ticked and copied by Tessary, with the images given (disk 0 first) as the
// machine's disks, or with no disk at all. It ends with {"volumes":..,"files":..,"deleted":..,
// "copy_s":..,"copy_mb_s":..,"peak_rss_mb":..}, and exits with 1 when not every ticked file was
// written. With --bad and --fail-delay (one IMAGE; see below) it also gives copy_failed_reads.
//
// Drives one disk image through the modules as the program does: the disk table points at
// IMAGE (RAVENDO_DISKS) and nothing else, the results go to a temporary database
// (RAVENDO_RESULT_DB), Ombrel lists the image's volumes, the engine scans every volume (or
// volume N of that list; quick mode 0, complete mode 1) or the whole disk (disk mode 2), and
// with --copy-to every found file (or every deleted one) is ticked in the store and copied out
// by Tessary under DIR. --carve turns on the carving of files by signature (every built-in type)
// for the complete and whole-disk scans; carved files are stored and copied like any other.
// --partition-limit N sets how many of the partitions a complete or whole-disk scan finds are
// turned into trees (the program's option "Maximal partition limit").
//
// Scan settings: rvd-bench reads the options the program reads, from the program's options file
// where the program keeps it ("Option.ini" in the working directory, or
// $XDG_CONFIG_HOME/ravendo/Option.ini where the program's folder cannot be written): the maximal
// search size of carved files, the partition limit, the full scan of a disk in which no lost partition
// is found, and the bad-sector switch. A key that is missing (or no file at all) gives the
// program's default (5000000 bytes, 4 partitions, full scan on, bad sectors ignored). The flags
// --carve and --partition-limit override what the file says. A whole-disk scan that found no
// lost partition with the full scan turned off says so, and why it read no further.
// Ends with one JSON line on standard output:
//   {"volumes":..,"files":..,"deleted":..,"candidates":..,"candidates_built":..,
//    "candidates_left_out":..,"partition_limit":..,"scan_s":..,"scan_mb_s":..,"block_scan_s":..,
//    "block_scan_mb_s":..,"read_mb_s":..,"copy_s":..,"copy_mb_s":..,"peak_rss_mb":..}
// volumes: the volumes Ombrel lists on the image; files, deleted: files the scans stored and how
// many of them are deleted entries; candidates, candidates_built, candidates_left_out: the
// partitions the last complete or whole-disk scan found (each stretch of the disk once), how many
// of them it handed over as trees, and how many the partition limit left out (a line on standard
// error says so, and that the limit is an option), null when no such scan ran; files and deleted are counted by ticking every stored file and walking
// them as the copy-out does (null with --no-count and no --copy-to: the run is then the scan and the
// hand-over to the store alone, what a scan from the command line costs); scan_mb_s: size of what was scanned (volumes, or the disk)
// per second of Search; block_scan_s, block_scan_mb_s: the block scans alone (the sector-by-sector
// search of the complete and whole-disk scans, without the tree building and the hand-over to the
// store that follow), the bytes they read per second, null when no block scan ran; read_mb_s (only with --measure-read, left out otherwise): a plain
// sequential read of the whole image in 8 MiB preads, the figure the scan is measured against;
// copy_s and copy_mb_s: Tessary's runs and the ticked bytes they wrote per second, null without
// --copy-to or without libTessary.so, and copy_mb_s null too when less than half the ticked bytes
// lie in DIR as data (sparse files: their holes are neither read nor written, so bytes over time
// is no speed). scan_mb_s is null for quick scans, which read their file system's records, not
// the volume. Rates are MiB (2^20 bytes) per second.
//
// --deleted-only ticks the lost files only: the deleted entries and the carved files.
//
// A failing disk: --bad FIRST-END (given once for each stretch) makes the image's 512-byte
// sectors FIRST up to END unreadable, and --fail-delay MS makes every read that fails wait MS
// milliseconds first, as a dying drive's retries do; the image is then served through a device
// table ("bad" lines, faildelay=) instead of RAVENDO_DISKS. The JSON line then also holds
// scan_failed_reads and copy_failed_reads: the reads of the disk that failed during the copy-outs,
// and all others (the disk list, the scans); null when the engine does not tell; and
// scan_read_requests: the reads of the disk the disk list and the scans made, failed ones included.
//
// Exit status: 0 when every scan and copy went through; 2 for a wrong command line or an image
// that cannot be scanned at all (missing, a folder, empty, shorter than one sector); 1 when a
// scan or a copy failed, when a whole-disk scan found nothing at all, when a quick or complete scan sees no
// volume on the image (--mode disk searches the whole disk), when a volume holds a file system
// that Ravendo does not read (exFAT, FAT or EXT of a geometry or with features its readers do not
// take: the engine names it, and the line is repeated here), and when the image is cut short (a
// volume runs past its end, or it ends inside a sector; what it holds is still scanned). Each
// says why on standard error.
//
// Page cache: with --measure-read the image is read once before anything is timed, so the timed
// read and the scans both read from a warm cache and neither figure includes the medium's own
// speed. Without it nothing is read beyond what the scan and the copy-out read themselves: a
// recovery from the command line does not read a whole disk first. Progress and problems go to
// standard error, among them how many results (file systems, or carved files) each scan stored.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCopyOut.h"
#include "BenchImage.h"
#include "BenchModules.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "Charset.h"
#include "FolderProbe.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "IOmbrel.h"
#include "ITessary.h"
#include "Pubic.h"
#include "ResultStoreAccess.h"
#include "ScanOptions.h"
#include "UnreadableStretches.h"

using namespace rvdbench;

namespace {

const size_t kReadBlock = 8u << 20;

// The engine's count of failed reads of the disk, to tell the scans' share from the copies'.
typedef uint64_t (*PFN_FAILED_READS)();

// What the phases of a scan run share: the command line, the image, where the run keeps its
// files, the modules, and the exit status so far.
struct BENCH_RUN {
    OPTIONS options;
    std::string strImage;
    std::string strTemp;
    std::string strModules;
    bool bFailing = false;
    IOmbrel* pOmbrel = nullptr;
    IDelvar* pEngine = nullptr;
    STORE store;
    ITessary* pTessary = nullptr;
    std::string strCopyTo; // the copy's target as an absolute path
    PFN_FAILED_READS pfnFailedReads = nullptr;
    PFN_FAILED_READS pfnReadRequests = nullptr;
    int nExit = 0;

    uint64_t FailedReads() const { return pfnFailedReads != nullptr ? pfnFailedReads() : 0; }
    uint64_t ReadRequests() const { return pfnReadRequests != nullptr ? pfnReadRequests() : 0; }
};

// How the scans went, beside their figures.
struct SCAN_OUTCOME {
    size_t nScansFound = 0;
    bool bBlockScanOff = false;
    // A scan that found file systems holding no file: an empty volume, said as such.
    bool bEmptyFileSystems = false;
    bool bUnreadNamed = false;
};

// The run's temporary folder removed; nExit returned.
int EndRun(const BENCH_RUN& run, int nExit)
{
    std::error_code error;
    std::filesystem::remove_all(run.strTemp, error);
    return nExit;
}

// Surroundings: this image alone, a store of our own, the modules beside this program. Null when
// they are set, else why not.
const char* SetUpSurroundings(BENCH_RUN* pRun)
{
    pRun->strTemp = rvdplat::MakeTempFolder("rvd-bench-");
    if (pRun->strTemp.empty())
        return "cannot make a temporary folder";
    const std::string& strTemp = pRun->strTemp;
    pRun->bFailing = !pRun->options.vecBad.empty() || pRun->options.lFailDelayMs >= 0;
    if (pRun->bFailing) {
        if (!UseFailingTable(strTemp, pRun->strImage, pRun->options))
            return "cannot write the device table";
    } else {
        setenv("RAVENDO_DISKS", pRun->strImage.c_str(), 1);
        unsetenv("RAVENDO_DEVICE_TABLE");
    }
    // RVD_BENCH_KEEP_STORE names a database file to keep the last scan's results in, for a look
    // at what was stored.
    const char* pszKeep = getenv("RVD_BENCH_KEEP_STORE");
    setenv("RAVENDO_RESULT_DB", pszKeep != nullptr && *pszKeep != 0 ? pszKeep : (strTemp + "/results.db").c_str(), 1);
    if (getenv("RAVENDO_LOG_FILE") == nullptr)
        setenv("RAVENDO_LOG_FILE", (strTemp + "/RVDLog.log").c_str(), 1);
    if (getenv("RAVENDO_MODULE_DIR") == nullptr)
        setenv("RAVENDO_MODULE_DIR", ExecutableFolder().c_str(), 1);
    pRun->strModules = getenv("RAVENDO_MODULE_DIR");
    return nullptr;
}

// The program's scan settings first (its options file, its defaults for what is missing), then
// the flags of this command line over them.
void ApplyScanOptions(const OPTIONS& options)
{
    LoadScanOptions();
    const SCAN_OPTIONS scanOptions = ReadScanOptions();
    fprintf(stderr,
            "rvd-bench: options from %s: maximal search size of carved files %" PRId64
            " bytes, partition limit %d, full scan %s, "
            "bad sectors %s\n",
            OptionsFileName().c_str(), static_cast<int64_t>(scanOptions.llRawFileSize), scanOptions.nPartitionMaxlimit,
            scanOptions.nDiskFullScan != 0 ? "on" : "off", scanOptions.nBadSectorIgnore != 0 ? "ignored" : "reported");
    if (options.lPartitionLimit > 0)
        CPubic::GetGlobalAdvanceSettingData().m_nPartitionMaxlimit = static_cast<int32_t>(options.lPartitionLimit);
    if (options.bCarve) {
        // The settings record the engine reads lives in the common library, shared with the engine.
        CGlobalAdvanceSettingData& settings = CPubic::GetGlobalAdvanceSettingData();
        settings.m_bScanRaw = 1;
        settings.m_vecRawTypes.clear();
        for (int32_t nType = 1; nType <= 72; ++nType)
            settings.m_vecRawTypes.push_back(nType);
    }
}

// The plain read, asked for by the benchmark scripts: once to warm the page cache, once timed.
void MeasureRead(const std::string& strImage, SCAN_FIGURES* pFigures)
{
    std::vector<uint8_t> buffer(kReadBlock);
    pFigures->ullImageBytes = ReadWhole(strImage, buffer);
    const auto tRead = std::chrono::steady_clock::now();
    ReadWhole(strImage, buffer);
    pFigures->dReadSeconds = Seconds(tRead);
    fprintf(stderr, "rvd-bench: %s, %" PRIu64 " bytes; read_mb_s and the scan both read a warm page cache\n",
            strImage.c_str(), pFigures->ullImageBytes);
}

// The modules, and the copy's target made; false when a module the scan needs is missing.
bool LoadModules(BENCH_RUN* pRun)
{
    const std::string& strModules = pRun->strModules;
    const OPTIONS& options = pRun->options;
    pRun->pOmbrel = static_cast<IOmbrel*>(CreateFromModule(strModules, "Ombrel", "CreateInstance", true));
    pRun->pEngine = static_cast<IDelvar*>(CreateFromModule(strModules, "Delvar", "CreateInstance", true));
    pRun->store.pStore = static_cast<ICorrand*>(CreateFromModule(strModules, "Corrand", "CreateInstance", true));
    pRun->store.pAccess =
        static_cast<IResultStoreAccess*>(CreateFromModule(strModules, "Corrand", "GetResultStoreAccess", true));
    pRun->pTessary = options.strCopyTo.empty()
                         ? nullptr
                         : static_cast<ITessary*>(CreateFromModule(strModules, "Tessary", "CreateInstance", false));
    if (pRun->pOmbrel == nullptr || pRun->pEngine == nullptr || pRun->store.pStore == nullptr ||
        pRun->store.pAccess == nullptr)
        return false;
    if (!options.strCopyTo.empty() && pRun->pTessary == nullptr)
        fprintf(stderr, "rvd-bench: copy unavailable (no libTessary.so in %s)\n", strModules.c_str());
    if (pRun->pTessary != nullptr) {
        std::error_code error;
        std::filesystem::create_directories(options.strCopyTo, error);
        const std::filesystem::path target = std::filesystem::canonical(options.strCopyTo, error);
        if (error) {
            fprintf(stderr, "rvd-bench: cannot make %s\n", options.strCopyTo.c_str());
            pRun->pTessary = nullptr;
            pRun->nExit = 1;
        }
        pRun->strCopyTo = target.string();
    }
    pRun->pfnFailedReads =
        reinterpret_cast<PFN_FAILED_READS>(FindInModule(strModules, "RvdEngine", "RvdFailedReadCount"));
    pRun->pfnReadRequests =
        reinterpret_cast<PFN_FAILED_READS>(FindInModule(strModules, "RvdEngine", "RvdReadRequestCount"));
    return true;
}

// What the disk page would list for this one disk: the disks and every volume, the dynamic ones last.
void ListDisk(IOmbrel* pOmbrel, std::vector<DISK_INFO_EX>* pDisks, std::vector<PARTITION_INFO_EX>* pVolumes)
{
    pOmbrel->Refresh();
    std::vector<DISK_INFO_EX>& disks = *pDisks;
    disks.resize(static_cast<size_t>(std::max(pOmbrel->GetDiskCount(), 0)));
    int32_t nDisks = static_cast<int32_t>(disks.size());
    pOmbrel->GetAllDiskInfo(disks.data(), &nDisks);
    disks.resize(static_cast<size_t>(nDisks));
    std::vector<PARTITION_INFO_EX>& volumes = *pVolumes;
    volumes.resize(static_cast<size_t>(std::max(pOmbrel->GetVolumeCount(), 0)));
    int32_t nVolumes = static_cast<int32_t>(volumes.size());
    pOmbrel->GetAllVolumeInfo(volumes.data(), &nVolumes);
    volumes.resize(static_cast<size_t>(nVolumes));
    std::vector<PARTITION_INFO_EX> dynamicVolumes(static_cast<size_t>(std::max(pOmbrel->GetDynamicVolumeCount(), 0)));
    int32_t nDynamic = static_cast<int32_t>(dynamicVolumes.size());
    pOmbrel->GetAllDynamicVolumeInfo(dynamicVolumes.data(), &nDynamic);
    dynamicVolumes.resize(static_cast<size_t>(nDynamic));
    pOmbrel->EndEnum();
    volumes.insert(volumes.end(), dynamicVolumes.begin(), dynamicVolumes.end());
}

// The volumes a quick or complete scan reads (all, or the one of --volume); the exit status when
// there is nothing to scan, else -1.
int ChooseTargets(const BENCH_RUN& run, const std::vector<DISK_INFO_EX>& disks,
                  const std::vector<PARTITION_INFO_EX>& volumes, std::vector<PARTITION_INFO_EX>* pTargets)
{
    const OPTIONS& options = run.options;
    if (options.nMode == SCAN_MODE_WHOLE_DISK)
        return -1;
    if (volumes.empty()) {
        // A file system that no reader takes is named, not taken for none.
        const std::string strUnread = DescribeUnreadVolumeAt(run.strModules, disks[0].dwDiskNumber, 0);
        if (!strUnread.empty())
            fprintf(stderr, "rvd-bench: %s\n", strUnread.c_str());
        fprintf(stderr,
                "rvd-bench: no volume is seen on %s (no partition table entry, and no file system%s at its "
                "start), so a %s scan has nothing to scan; --mode disk searches the whole disk for lost "
                "partitions and files\n",
                run.strImage.c_str(), strUnread.empty() ? "" : " that Ravendo reads",
                options.nMode == SCAN_MODE_QUICK ? "quick" : "complete");
        return 1;
    }
    if (options.lVolume < 0) {
        *pTargets = volumes;
        return -1;
    }
    if (static_cast<size_t>(options.lVolume) >= volumes.size()) {
        fprintf(stderr, "rvd-bench: there is no volume %ld (the image has %zu)\n", options.lVolume, volumes.size());
        return 2;
    }
    pTargets->push_back(volumes[static_cast<size_t>(options.lVolume)]);
    return -1;
}

// Each scan's results replace the last ones in the store: they are counted and copied out right
// after it.
void CountAndCopy(BENCH_RUN* pRun, size_t nScan, SCAN_FIGURES* pFigures)
{
    const STORE& store = pRun->store;
    int32_t nResults = 0;
    store.pStore->GetPartitionCount(&nResults);
    fprintf(stderr, "rvd-bench: scan %zu stored %d results\n", nScan, static_cast<int>(nResults));
    if (!pRun->options.bCount && pRun->pTessary == nullptr)
        return;
    pFigures->bCounted = true;
    const STORED_COUNTS counts = CountStoredFiles(store);
    pFigures->ullFiles += counts.ullFiles;
    pFigures->ullDeleted += counts.ullDeleted;
    pFigures->ullUnreadFiles += counts.ullUnreadableFiles;
    pFigures->ullUnreadFolders += counts.ullUnreadableFolders;
    if (counts.ullUnreadableFiles + counts.ullUnreadableFolders > 0)
        fprintf(stderr,
                "rvd-bench: scan %zu: %" PRIu64 " files lie partly in sectors that could not be read (their parts "
                "there are zeros), and the entries of %" PRIu64 " folders could not all be read\n",
                nScan, counts.ullUnreadableFiles, counts.ullUnreadableFolders);
    if (pRun->pTessary == nullptr) {
        store.pStore->ClearCheckStates();
        return;
    }
    if (pRun->options.bDeletedOnly)
        TickDeletedOnly(store, counts);
    uint64_t ullTickedFiles = 0, ullTickedBytes = 0;
    store.pAccess->GetCheckedTotals(&ullTickedFiles, &ullTickedBytes);
    if (ullTickedFiles == 0)
        return;
    const std::u16string strTarget = rvd::Utf8ToUtf16(pRun->strCopyTo);
    SEARCH_PROGRESS progress{};
    DWORD adwFlags[2] = {0, 0};
    COPY_MESSAGES messages;
    ITessary* pTessary = pRun->pTessary;
    pTessary->SetTarget(strTarget.c_str(), static_cast<DWORD>(ullTickedBytes),
                        static_cast<DWORD>(ullTickedBytes >> 32));
    pTessary->SetProgressSink(&progress, adwFlags);
    pTessary->SetMessageCallback(OnCopyMessage, &messages);
    const auto tCopy = std::chrono::steady_clock::now();
    const uint64_t ullCopyFailedBefore = pRun->FailedReads();
    const uint64_t ullCopyRequestsBefore = pRun->ReadRequests();
    const int32_t nCopy = pTessary->Run(TESSARY_RUN_COPY);
    pFigures->ullCopyReadRequests += pRun->ReadRequests() - ullCopyRequestsBefore;
    pFigures->dCopySeconds += Seconds(tCopy);
    pFigures->ullCopyFailedReads += pRun->FailedReads() - ullCopyFailedBefore;
    pFigures->ullCopiedBytes += ullTickedBytes;
    pFigures->bCopied = true;
    fprintf(stderr,
            "rvd-bench: copy %zu ended with 0x%x: %" PRIu64 " files, %" PRIu64 " bytes, %" PRIu64 " warnings, %" PRIu64
            " errors\n",
            nScan, static_cast<unsigned>(nCopy), static_cast<uint64_t>(ullTickedFiles),
            static_cast<uint64_t>(ullTickedBytes), messages.ullWarnings, messages.ullErrors);
    if ((nCopy & 0xFFFF) != TESSARY_OK)
        pRun->nExit = 1;
}

// What the scan could not read of the disk it read: the engine's note (which disk, how many
// sectors in how many stretches, which folders could not be read in full), and the stretches the
// store kept with the results, for the JSON line.
void SayUnreadSectors(const BENCH_RUN& run, IDelvar* pEngine, DWORD dwDisk, SCAN_FIGURES* pFigures)
{
    const std::string strNote = ScanNote(pEngine, SCAN_NOTE_UNREAD_SECTORS);
    for (size_t nFrom = 0, nEnd = strNote.find('\n'); nEnd != std::string::npos;
         nFrom = nEnd + 1, nEnd = strNote.find('\n', nFrom))
        fprintf(stderr, "rvd-bench: %s\n", strNote.substr(nFrom, nEnd - nFrom).c_str());
    if (strNote.empty())
        return;
    pFigures->bUnreadable = true;
    const auto pfnGet = reinterpret_cast<PFN_GET_UNREADABLE_STRETCHES>(
        FindInModule(run.strModules, "Corrand", GET_UNREADABLE_STRETCHES_EXPORT));
    if (pfnGet == nullptr)
        return;
    std::vector<uint64_t> vecPairs(2 * static_cast<size_t>(pfnGet(dwDisk, nullptr, 0)));
    const uint32_t nPairs = pfnGet(dwDisk, vecPairs.data(), static_cast<uint32_t>(vecPairs.size() / 2));
    // The stretches of the disk so far in the run: each scan's replace the last's.
    pFigures->ullUnreadStretches = 0;
    pFigures->ullUnreadSectors = 0;
    for (uint32_t i = 0; i < nPairs && 2 * i + 1 < vecPairs.size(); ++i) {
        ++pFigures->ullUnreadStretches;
        pFigures->ullUnreadSectors += vecPairs[2 * i + 1] - vecPairs[2 * i];
    }
}

// One scan of the disk (pDisk) or of a volume (pTarget), then its results counted and copied;
// false when the engine cannot start it.
bool ScanOne(BENCH_RUN* pRun, size_t nScan, DISK_INFO_EX* pDisk, PARTITION_INFO_EX* pTarget, SCAN_FIGURES* pFigures,
             SCAN_OUTCOME* pOutcome)
{
    IDelvar* pEngine = pRun->pEngine;
    const int32_t nInit = pEngine->Init(pDisk, pTarget, pRun->options.nMode, 0);
    if (nInit != DELVAR_SUCCESS) {
        fprintf(stderr, "rvd-bench: Init failed with 0x%x\n", static_cast<unsigned>(nInit));
        pRun->nExit = 1;
        return false;
    }
    const auto tScan = std::chrono::steady_clock::now();
    const int32_t nResult = pEngine->Search();
    pFigures->dScanSeconds += Seconds(tScan);
    pFigures->ullScannedBytes += (pDisk != nullptr ? pDisk->ullTotalSectors : pTarget->ullTotalSectors) * 512;
    fprintf(stderr, "rvd-bench: scan %zu ended with 0x%x\n", nScan, static_cast<unsigned>(nResult));
    SEARCH_PROGRESS lastProgress{};
    pEngine->GetProgress(&lastProgress, nullptr);
    if (nResult == DELVAR_NOTHING_FOUND && lastProgress.dwStatus == PROGRESS_STATUS_BLOCK_SCAN_OFF) {
        pOutcome->bBlockScanOff = true;
        fprintf(stderr,
                "rvd-bench: no partition missing from the partition table was found on %s, and the full "
                "scan of the disk is turned off (\"%s\" in %s), so the disk was not read through for "
                "lost file systems and files; set it to 1 (or remove it) to search the whole disk\n",
                pRun->strImage.c_str(), OPTION_DISK_FULL_SCAN, OptionsFileName().c_str());
    }
    if (nResult == DELVAR_NOTHING_FOUND && lastProgress.dwStatus == PROGRESS_STATUS_EMPTY_FILE_SYSTEMS)
        pOutcome->bEmptyFileSystems = true;
    // A volume of the scan holds a file system no reader takes: named, and the run fails,
    // whatever else the scan found.
    const std::string strUnread = ScanNote(pEngine, SCAN_NOTE_UNREAD_VOLUME);
    for (size_t nFrom = 0, nEnd = strUnread.find('\n'); nEnd != std::string::npos;
         nFrom = nEnd + 1, nEnd = strUnread.find('\n', nFrom))
        fprintf(stderr, "rvd-bench: %s\n", strUnread.substr(nFrom, nEnd - nFrom).c_str());
    if (!strUnread.empty()) {
        pOutcome->bUnreadNamed = true;
        pRun->nExit = 1;
    }
    SayUnreadSectors(*pRun, pEngine, pDisk != nullptr ? pDisk->dwDiskNumber : pTarget->dwDiskNumber, pFigures);
    if (nResult != DELVAR_SUCCESS) {
        // Nothing found leaves the store as it was: nothing to count or copy.
        if (nResult != DELVAR_NOTHING_FOUND)
            pRun->nExit = 1;
        return true;
    }
    ++pOutcome->nScansFound;
    CountAndCopy(pRun, nScan, pFigures);
    return true;
}

// Says why scans that found nothing did, and what may still find something; a whole disk in
// which nothing at all is found fails the run.
void SayNothingFound(BENCH_RUN* pRun, const SCAN_OUTCOME& outcome)
{
    // A volume without deleted files gives nothing to a quick scan, and that is no fault; nor
    // does a file system found and read that holds no file. But an empty file system is not an
    // empty medium: a card formatted over its photos holds them whole in its free space, where
    // only the raw search (which finds files by their contents) looks.
    const char* pszImage = pRun->strImage.c_str();
    const bool bRaw = CPubic::GetGlobalAdvanceSettingData().m_bScanRaw != 0 && pRun->options.nMode != SCAN_MODE_QUICK;
    const char* pszRawHint = bRaw ? "" : "; a raw search (--mode complete or disk with --carve) may still find files";
    if (outcome.bEmptyFileSystems) {
        fprintf(stderr, "rvd-bench: the file systems found on %s hold no file%s\n", pszImage,
                bRaw ? ", and the raw search found none" : pszRawHint);
    } else if (pRun->options.nMode == SCAN_MODE_WHOLE_DISK) {
        if (!outcome.bBlockScanOff)
            fprintf(stderr, "rvd-bench: nothing was found on %s: no file system and no file%s\n", pszImage, pszRawHint);
        pRun->nExit = 1;
    } else {
        fprintf(stderr, "rvd-bench: nothing was found on the volumes of %s%s%s\n", pszImage,
                pRun->options.nMode == SCAN_MODE_QUICK
                    ? " (a quick scan lists deleted files only, and reads a volume only through the file system's "
                      "structures at its start; a complete scan searches the whole partition)"
                    : "",
                pszRawHint);
    }
}

// Scans that handed over trees in which no file was counted (a quick scan of a volume with neither
// files nor deleted entries): no file found, said as such, with the search that reads more.
void SayNoFileListed(const BENCH_RUN& run)
{
    const bool bRaw = CPubic::GetGlobalAdvanceSettingData().m_bScanRaw != 0 && run.options.nMode != SCAN_MODE_QUICK;
    fprintf(stderr, "rvd-bench: no file was found on %s%s\n", run.strImage.c_str(),
            bRaw ? "" : "; a raw search (--mode complete or disk with --carve) may still find files");
}

// The engine's own clock around its block scans, and what the partition limit left out of the
// last complete or whole-disk scan.
void ReadEngineTotals(const BENCH_RUN& run, SCAN_FIGURES* pFigures)
{
    typedef void (*PFN_BLOCK_SCAN_TOTALS)(double*, uint64_t*);
    if (PFN_BLOCK_SCAN_TOTALS pfnTotals =
            reinterpret_cast<PFN_BLOCK_SCAN_TOTALS>(FindInModule(run.strModules, "Delvar", "GetBlockScanTotals")))
        pfnTotals(&pFigures->dBlockSeconds, &pFigures->ullBlockBytes);

    typedef void (*PFN_PARTITION_LIMIT_COUNTS)(int32_t*, int32_t*, int32_t*, int32_t*);
    PFN_PARTITION_LIMIT_COUNTS pfnLimit =
        reinterpret_cast<PFN_PARTITION_LIMIT_COUNTS>(FindInModule(run.strModules, "Delvar", "GetPartitionLimitCounts"));
    pFigures->bCandidates = pfnLimit != nullptr && run.options.nMode != SCAN_MODE_QUICK;
    if (!pFigures->bCandidates)
        return;
    pfnLimit(&pFigures->nCandidates, &pFigures->nBuilt, &pFigures->nLeftOut, &pFigures->nLimit);
    if (pFigures->nLeftOut > 0)
        fprintf(stderr,
                "rvd-bench: %d of %d partitions found were left out by the partition limit of %d; "
                "--partition-limit N sets it (the program's option \"Maximal partition limit:\")\n",
                pFigures->nLeftOut, pFigures->nCandidates, pFigures->nLimit);
}

} // namespace

int main(int argc, char** argv)
{
    BENCH_RUN run;
    OPTIONS& options = run.options;
    if (!ParseOptions(argc, argv, &options))
        return Usage(nullptr);
    if (!options.strFromStore.empty())
        return CopyFromStore(options);
    std::error_code error;
    const std::filesystem::path image = std::filesystem::canonical(options.strImage, error);
    if (error)
        return Usage(("cannot open " + options.strImage).c_str());
    run.strImage = image.string();
    if (run.strImage.find(':') != std::string::npos)
        return Usage("the image path must not hold ':' (it separates the entries of RAVENDO_DISKS)");
    uint64_t ullImageSize = 0;
    const std::string strProblem = ImageProblem(run.strImage, &ullImageSize);
    if (!strProblem.empty()) {
        fprintf(stderr, "rvd-bench: %s\n", strProblem.c_str());
        return 2;
    }
    if (const char* pszWhy = SetUpSurroundings(&run))
        return Usage(pszWhy);
    ApplyScanOptions(options);
    SCAN_FIGURES figures;
    figures.bMeasureRead = options.bMeasureRead;
    if (options.bMeasureRead)
        MeasureRead(run.strImage, &figures);
    if (!LoadModules(&run))
        return EndRun(run, 1);

    std::vector<DISK_INFO_EX> disks;
    std::vector<PARTITION_INFO_EX> volumes;
    ListDisk(run.pOmbrel, &disks, &volumes);
    if (disks.empty()) {
        fprintf(stderr, "rvd-bench: the disk table holds no disk\n");
        return EndRun(run, 1);
    }
    if ((disks[0].dwFlags & DISK_FLAG_TABLE_UNREADABLE) != 0)
        fprintf(stderr, "rvd-bench: the partition table of %s could not be read (its first sector fails)%s\n",
                run.strImage.c_str(),
                options.nMode == SCAN_MODE_WHOLE_DISK
                    ? "; the whole disk is searched for the partitions behind it"
                    : "; --mode disk searches the whole disk for the partitions behind it");
    for (size_t i = 0; i < volumes.size(); ++i)
        fprintf(stderr, "rvd-bench: volume %zu: file system %u, sectors %" PRIu64 "..+%" PRIu64 "\n", i,
                volumes[i].dwFileSystem, volumes[i].ullStartSector, volumes[i].ullTotalSectors);
    // A cut-short image is still scanned for what it holds, but the run does not pass for whole.
    const std::string strTruncated = TruncationProblem(run.strImage, ullImageSize);
    if (!strTruncated.empty()) {
        fprintf(stderr, "rvd-bench: %s\n", strTruncated.c_str());
        run.nExit = 1;
    }
    std::vector<PARTITION_INFO_EX> targets;
    const int nNoTarget = ChooseTargets(run, disks, volumes, &targets);
    if (nNoTarget >= 0)
        return EndRun(run, nNoTarget);

    const bool bDisk = options.nMode == SCAN_MODE_WHOLE_DISK;
    const size_t nScans = bDisk ? 1 : targets.size();
    SCAN_OUTCOME outcome;
    for (size_t i = 0; i < nScans; ++i)
        if (!ScanOne(&run, i, bDisk ? &disks[0] : nullptr, bDisk ? nullptr : &targets[i], &figures, &outcome))
            break;
    if (nScans > 0 && outcome.nScansFound == 0 && run.nExit == 0 && !outcome.bUnreadNamed)
        SayNothingFound(&run, outcome);
    else if (outcome.nScansFound > 0 && figures.bCounted && figures.ullFiles == 0)
        SayNoFileListed(run);

    ReadEngineTotals(run, &figures);
    figures.nVolumes = volumes.size();
    figures.bCounted = figures.bCounted || options.bCount;
    // A quick scan reads its file system's records, not the volume: its size over the scan's time
    // is no speed.
    figures.bScanRate = options.nMode != SCAN_MODE_QUICK;
    // The ticked bytes over the copy's time, where the copy wrote them: files mostly made of holes
    // (sparse files, whose holes are neither read nor written) give no speed.
    figures.bCopyRate =
        figures.bCopied && figures.dCopySeconds > 0 && WroteHalfOf(run.strCopyTo, figures.ullCopiedBytes);
    figures.bFailing = run.bFailing;
    figures.bFailedReadsKnown = run.pfnFailedReads != nullptr;
    // The disk list and the scans' own reading of the partition tables count with the scans.
    figures.ullScanFailedReads = run.FailedReads() - figures.ullCopyFailedReads;
    figures.ullScanReadRequests = run.ReadRequests() - figures.ullCopyReadRequests;
    PrintScanFigures(figures);
    return EndRun(run, run.nExit);
}
