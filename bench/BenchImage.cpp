#include "BenchImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "PartitionTableLayout.h"
#include "fat/ondisk/FATLayout.h"

namespace rvdbench {

uint64_t ReadWhole(const std::string& strImage, std::vector<uint8_t>& buffer)
{
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint64_t ullTotal = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(ullTotal));
        if (n <= 0)
            break;
        ullTotal += static_cast<uint64_t>(n);
    }
    close(fd);
    return ullTotal;
}

std::string ImageProblem(const std::string& strImage, uint64_t* pullBytes)
{
    struct stat st {};
    if (stat(strImage.c_str(), &st) != 0)
        return strImage + " cannot be opened: " + strerror(errno);
    if (S_ISDIR(st.st_mode))
        return strImage + " is a folder, not a disk image";
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return strImage + " cannot be opened: " + strerror(errno);
    // A block device tells its size through lseek; a file through its length.
    const off_t llSize = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
    uint8_t abySector[512];
    const ssize_t nRead = llSize >= 512 ? pread(fd, abySector, sizeof(abySector), 0) : 0;
    const int nError = errno;
    close(fd);
    *pullBytes = llSize > 0 ? static_cast<uint64_t>(llSize) : 0;
    if (llSize == 0)
        return strImage + " is empty: it holds no sector to scan";
    if (llSize < 0)
        return strImage + " has no size that can be read";
    if (llSize < 512)
        return strImage + " is " + std::to_string(llSize) + (llSize == 1 ? " byte" : " bytes") +
               " long, less than one 512-byte sector: no disk image holds anything to scan in it";
    // A first sector that fails is one more unreadable stretch of a failing disk: the disk is
    // searched all the same (the scan says its partition table could not be read).
    if (nRead != static_cast<ssize_t>(sizeof(abySector)) && !(nRead < 0 && nError == EIO))
        return strImage + " cannot be read: " + (nRead < 0 ? strerror(nError) : "its first sector is short");
    return std::string();
}

// How the image's partition table reaches past its end: the image was cut short (a copy that
// did not finish), and whatever lay past its end cannot be scanned or recovered. The engine's
// volume list is cut to the disk, so the table's own entries are read here: the four slots of an
// MBR (a GPT disk's protective entry covers the whole disk as it was). Empty when all fits.
std::string TruncationProblem(const std::string& strImage, uint64_t ullBytes)
{
    const uint64_t ullSectors = ullBytes / 512;
    uint8_t aby[512] = {};
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bRead = fd >= 0 && pread(fd, aby, sizeof(aby), 0) == static_cast<ssize_t>(sizeof(aby));
    if (fd >= 0)
        close(fd);
    // A boot sector of a file system (a jump, then 512 bytes a sector) holds code where an MBR
    // keeps its slots.
    const bool bBootSector =
        (aby[0] == 0xEB || aby[0] == 0xE9) && rvd::LoadLE16(aby + fat::boot::kBytesPerSector) == 512;
    std::string strWhy;
    if (bRead && !bBootSector && rvd::LoadLE16(aby + mbr::kSignature) == mbr::kSignatureWord) {
        for (size_t nSlot = 0; nSlot < mbr::kEntryCount && strWhy.empty(); ++nSlot) {
            const uint8_t* pSlot = aby + mbr::EntryField(nSlot, 0);
            const uint64_t ullStart = rvd::LoadLE32(pSlot + mbr::kFirstSector);
            const uint64_t ullCount = rvd::LoadLE32(pSlot + mbr::kSectorCount);
            const uint8_t byBoot = pSlot[mbr::kBootIndicator];
            if ((byBoot != 0 && byBoot != 0x80) || pSlot[mbr::kType] == 0 || ullStart == 0 || ullCount == 0)
                continue;
            if (ullStart + ullCount > ullSectors)
                strWhy = "partition table slot " + std::to_string(nSlot + 1) + " runs to sector " +
                         std::to_string(ullStart + ullCount) + " but the image ends at sector " +
                         std::to_string(ullSectors);
        }
    }
    if (strWhy.empty() && ullBytes % 512 != 0)
        strWhy = "it ends " + std::to_string(ullBytes % 512) + " bytes into a sector";
    if (strWhy.empty())
        return std::string();
    return strImage + " is truncated (" + strWhy + "): what lay past its end cannot be scanned or recovered";
}

bool UseFailingTable(const std::string& strTemp, const std::string& strImage, const OPTIONS& options)
{
    const std::string strTable = strTemp + "/failing.table";
    std::string strText = "disk \"" + strImage + "\"";
    if (options.lFailDelayMs > 0)
        strText += " faildelay=" + std::to_string(options.lFailDelayMs);
    strText += "\n";
    for (const auto& bad : options.vecBad)
        strText += "bad 0 " + std::to_string(bad.first) + " " + std::to_string(bad.second) + "\n";
    FILE* pTable = fopen(strTable.c_str(), "w");
    if (pTable == nullptr)
        return false;
    const bool bWritten = fputs(strText.c_str(), pTable) >= 0;
    if (fclose(pTable) != 0 || !bWritten)
        return false;
    setenv("RAVENDO_DEVICE_TABLE", strTable.c_str(), 1);
    unsetenv("RAVENDO_DISKS");
    return true;
}

} // namespace rvdbench
