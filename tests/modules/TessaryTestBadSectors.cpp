// Recovery from a failing disk: fixture volumes placed at sector 2048 of an MBR disk (the table
// written by sfdisk), served through the device table with chosen sectors unreadable (its "bad"
// lines make every raw read that overlaps them fail with EIO). Each key structure fails in turn:
// the first sectors of FAT1, the root folder, the FAT32 boot sector, the first records of the
// $MFT, the NTFS boot sector, the EXT superblock and group descriptors, one deleted file's data,
// a 10 MiB stretch over files, the second half of the disk, the disk after the volume, and single
// sectors scattered over the whole volume (one in about 2,000). Quick, complete and whole-disk
// scans, with the bad-sector option on and off, must give back every deleted file whose own
// sectors read, byte for byte and by its name; a file whose data touches an unreadable sector is
// named by the copy-out with the sectors it could not read, never written silently with other
// bytes. The scan and the copy-out share what the disk could not give: a whole run pays about one
// failed read for each unreadable sector it meets and a few for each stretch, not one for every
// sector of every file the copy-out reads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "ResultStoreLoader.h"
#include "TessaryTestSupport.h"
#include "DiskTable.h"
#include "Veskel.h"

namespace {

using namespace tessarytest;

constexpr uint64_t kPartitionStart = 2048;

enum class Damage {
    Fat1Head,
    RootFolder,
    BootSector,
    MftHead,
    DeletedFileData,
    TenMiBData,
    ExtSuperblock,
    DeadHalf,
    AfterVolume,
    Scattered
};

// The tail left after the volume on the test disk.
constexpr uint64_t kTailSectors = 2048;

const char* DamageName(Damage e)
{
    switch (e) {
    case Damage::Fat1Head:
        return "Fat1Head";
    case Damage::RootFolder:
        return "RootFolder";
    case Damage::BootSector:
        return "BootSector";
    case Damage::MftHead:
        return "MftHead";
    case Damage::DeletedFileData:
        return "DeletedFileData";
    case Damage::TenMiBData:
        return "TenMiBData";
    case Damage::ExtSuperblock:
        return "ExtSuperblock";
    case Damage::DeadHalf:
        return "DeadHalf";
    case Damage::AfterVolume:
        return "AfterVolume";
    case Damage::Scattered:
        return "Scattered";
    }
    return "";
}

struct BAD_CASE {
    const char* pszImage; // a fixture volume image
    DWORD dwFileSystem;
    Damage eDamage;
};

struct SPAN {
    uint64_t ullFirst; // disk sectors
    uint64_t ullEnd;
};

// The volume image at sector 2048 of a disk with one MBR partition over it.
std::string MakeDisk(const rvdtest::CTempDir& dir, const BAD_CASE& c, uint64_t* pullVolumeSectors)
{
    const std::vector<uint8_t> vecVolume = rvdtest::ReadFileBytes(rvdtest::FixturePath(c.pszImage));
    *pullVolumeSectors = vecVolume.size() / kSector;
    std::vector<uint8_t> vecDisk(kPartitionStart * kSector, 0);
    vecDisk.insert(vecDisk.end(), vecVolume.begin(), vecVolume.end());
    vecDisk.resize(vecDisk.size() + kTailSectors * kSector, 0);
    const std::string strDisk = dir.File("disk.img");
    rvdtest::WriteFileBytes(strDisk, vecDisk);
    const char* pszType = c.dwFileSystem == FILE_SYSTEM_NTFS    ? "7"
                          : c.dwFileSystem == FILE_SYSTEM_FAT32 ? "c"
                          : c.dwFileSystem == FILE_SYSTEM_FAT16 ? "e"
                                                                : "83";
    const std::string strCommand = "printf 'label: dos\\nunit: sectors\\nstart=" + std::to_string(kPartitionStart) +
                                   ", size=" + std::to_string(*pullVolumeSectors) + ", type=" + pszType +
                                   "\\n' | sfdisk -q --no-reread --no-tell-kernel " + strDisk + " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(strCommand.c_str()));
    return strDisk;
}

uint16_t LE16(const std::vector<uint8_t>& v, size_t n)
{
    return static_cast<uint16_t>(v[n] | (v[n + 1] << 8));
}
uint32_t LE32(const std::vector<uint8_t>& v, size_t n)
{
    return LE16(v, n) | (static_cast<uint32_t>(LE16(v, n + 2)) << 16);
}
uint64_t LE64(const std::vector<uint8_t>& v, size_t n)
{
    return LE32(v, n) | (static_cast<uint64_t>(LE32(v, n + 4)) << 32);
}

// The largest deleted, recoverable, unfragmented file of the manifest: the one whose data fails.
const rvdtest::ManifestEntry* VictimFile(const std::vector<rvdtest::ManifestEntry>& vecManifest)
{
    const rvdtest::ManifestEntry* pBest = nullptr;
    for (const rvdtest::ManifestEntry& e : vecManifest)
        if (e.bDeleted && !e.bDirectory && e.bRecoverable && !e.bFragmented && e.nSize > 4096 && e.nId > 0 &&
            (pBest == nullptr || e.nSize > pBest->nSize))
            pBest = &e;
    return pBest;
}

// First sector (of the volume) of the data of NTFS FILE record nRecord: its unnamed $DATA's first run.
uint64_t NtfsDataSector(const std::vector<uint8_t>& vecVolume, int64_t nRecord)
{
    const uint64_t ullSpc = vecVolume[13];
    const uint64_t ullMft = LE64(vecVolume, 48) * ullSpc * kSector;
    const int8_t nPerRecord = static_cast<int8_t>(vecVolume[64]);
    const uint64_t ullRecordBytes = nPerRecord < 0 ? (1ull << -nPerRecord) : nPerRecord * ullSpc * kSector;
    std::vector<uint8_t> r(vecVolume.begin() + static_cast<ptrdiff_t>(ullMft + nRecord * ullRecordBytes),
                           vecVolume.begin() + static_cast<ptrdiff_t>(ullMft + (nRecord + 1) * ullRecordBytes));
    const uint16_t nUsa = LE16(r, 4), nUsaCount = LE16(r, 6);
    for (uint16_t i = 1; i < nUsaCount; ++i) {
        r[i * kSector - 2] = r[nUsa + 2 * i];
        r[i * kSector - 1] = r[nUsa + 2 * i + 1];
    }
    for (size_t n = LE16(r, 20); n + 16 < r.size() && LE32(r, n) != 0xFFFFFFFFu; n += LE32(r, n + 4)) {
        if (LE32(r, n) != 0x80 || r[n + 8] == 0 || r[n + 9] != 0)
            continue;
        const size_t nRun = n + LE16(r, n + 32);
        const int nLenBytes = r[nRun] & 0xF, nOffBytes = r[nRun] >> 4;
        uint64_t ullLcn = 0;
        for (int i = nOffBytes - 1; i >= 0; --i)
            ullLcn = (ullLcn << 8) | r[nRun + 1 + nLenBytes + i];
        return ullLcn * ullSpc;
    }
    return 0;
}

// The disk sectors made unreadable, and the file whose data they hold (null when none or many).
std::vector<SPAN> DamagedSpans(const BAD_CASE& c, const std::vector<rvdtest::ManifestEntry>& vecManifest,
                               const rvdtest::ManifestEntry** ppVictim)
{
    const std::vector<uint8_t> vecVolume = rvdtest::ReadFileBytes(rvdtest::FixturePath(c.pszImage));
    const uint64_t P = kPartitionStart;
    const uint64_t ullVolume = vecVolume.size() / kSector;
    const uint64_t ullDiskEnd = P + ullVolume + kTailSectors;
    *ppVictim = nullptr;
    switch (c.eDamage) {
    case Damage::TenMiBData: {
        // 20,480 sectors from the middle of a volume that holds them, else centred on it.
        const uint64_t ullFirst = P + (ullVolume >= 2 * 20480 ? ullVolume / 2 : (ullVolume - 20480) / 2);
        return {{ullFirst, ullFirst + 20480}};
    }
    case Damage::DeadHalf:
        return {{P + ullVolume / 2, ullDiskEnd}};
    case Damage::AfterVolume:
        return {{P + ullVolume, ullDiskEnd}};
    case Damage::Scattered: {
        // One sector in every 2,000, at a varying place in each.
        std::vector<SPAN> vecSpans;
        for (uint64_t k = 0; P + 1000 + 2000 * k < P + ullVolume; ++k) {
            const uint64_t ullSector = P + 1000 + 2000 * k + (k * 7919) % 997;
            if (ullSector < P + ullVolume)
                vecSpans.push_back({ullSector, ullSector + 1});
        }
        return vecSpans;
    }
    default:
        break;
    }
    if (c.dwFileSystem == FILE_SYSTEM_EXT2 || c.dwFileSystem == FILE_SYSTEM_EXT3) {
        // The superblock (byte 1024) and the group descriptors in the block after it.
        const uint64_t ullBlock = 1024ull << LE32(vecVolume, 1024 + 24);
        const uint64_t ullDescEnd = (ullBlock == 1024 ? 3 : 2) * ullBlock;
        return {{P + 2, P + ullDescEnd / kSector}};
    }
    if (c.dwFileSystem == FILE_SYSTEM_NTFS) {
        const uint64_t ullMft = LE64(vecVolume, 48) * vecVolume[13];
        switch (c.eDamage) {
        case Damage::MftHead:
            return {{P + ullMft, P + ullMft + 8}};
        case Damage::RootFolder:
            return {{P + ullMft + 10, P + ullMft + 12}}; // record 5
        case Damage::BootSector:
            return {{P, P + 1}};
        case Damage::DeletedFileData: {
            *ppVictim = VictimFile(vecManifest);
            const uint64_t ullData = NtfsDataSector(vecVolume, (*ppVictim)->nId);
            return {{P + ullData + 1, P + ullData + 12}};
        }
        default:
            return {};
        }
    }
    const uint64_t ullReserved = LE16(vecVolume, 14);
    const uint64_t ullFats = vecVolume[16];
    const uint64_t ullRootEntries = LE16(vecVolume, 17);
    const uint64_t ullFatSectors = LE16(vecVolume, 22) != 0 ? LE16(vecVolume, 22) : LE32(vecVolume, 36);
    const uint64_t ullSpc = vecVolume[13];
    const uint64_t ullRootSectors = (ullRootEntries * 32 + kSector - 1) / kSector;
    const uint64_t ullData = ullReserved + ullFats * ullFatSectors + ullRootSectors;
    auto ClusterSector = [&](uint64_t ullCluster) { return P + ullData + (ullCluster - 2) * ullSpc; };
    switch (c.eDamage) {
    case Damage::Fat1Head:
        return {{P + ullReserved, P + ullReserved + std::min<uint64_t>(121, ullFatSectors)}};
    case Damage::RootFolder:
        if (c.dwFileSystem == FILE_SYSTEM_FAT32)
            return {{ClusterSector(LE32(vecVolume, 44)), ClusterSector(LE32(vecVolume, 44)) + ullSpc}};
        return {{P + ullData - ullRootSectors, P + ullData - ullRootSectors + 2}};
    case Damage::BootSector:
        return {{P, P + 1}};
    case Damage::DeletedFileData: {
        *ppVictim = VictimFile(vecManifest);
        const uint64_t ullFirst = ClusterSector(static_cast<uint64_t>((*ppVictim)->nId));
        return {{ullFirst + 1, ullFirst + 12}};
    }
    default:
        return {};
    }
}

std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

// A deleted FAT entry without a long name has lost its first character; its 8.3 name may be upper case.
bool SameName(const std::string& strCopy, const std::string& strName)
{
    if (strCopy == strName)
        return true;
    if (strCopy.size() != strName.size() || strName.empty())
        return false;
    for (size_t i = 1; i < strName.size(); ++i)
        if (toupper(static_cast<unsigned char>(strCopy[i])) != toupper(static_cast<unsigned char>(strName[i])))
            return false;
    return true;
}

// Points the engine log at a scratch file while a scan runs, to read what it said.
class CScanLog {
public:
    explicit CScanLog(const std::string& strPath) : m_strPath(strPath)
    {
        setenv("RAVENDO_LOG_FILE", strPath.c_str(), 1);
        CloseLog();
    }
    ~CScanLog()
    {
        unsetenv("RAVENDO_LOG_FILE");
        CloseLog();
    }
    std::string Text() const
    {
        CloseLog();
        return std::string(reinterpret_cast<const char*>(rvdtest::ReadFileBytes(m_strPath).data()),
                           rvdtest::ReadFileBytes(m_strPath).size());
    }

private:
    std::string m_strPath;
};

// What the log of a quick scan says when the result comes from a reserve copy.
const char* ReserveCopyNote(const BAD_CASE& c)
{
    switch (c.eDamage) {
    case Damage::Fat1Head:
        return "unreadable sectors taken from the copy at sector";
    case Damage::BootSector:
        // FAT16 keeps no copy: its quick scan turns into a complete one, which finds the volume
        // by its FATs and folders.
        return c.dwFileSystem == FILE_SYSTEM_FAT16
                   ? "the root folder or the boot sector cannot be read; the volume is searched as a complete scan"
                   : "the backup boot sector";
    case Damage::MftHead:
        return "$MFTMirr";
    case Damage::RootFolder:
        // NTFS finds every record by itself; a FAT quick scan turns into a complete one.
        return c.dwFileSystem == FILE_SYSTEM_NTFS
                   ? nullptr
                   : "the root folder or the boot sector cannot be read; the volume is searched as a complete scan";
    default:
        return nullptr;
    }
}

struct SCAN_OUTCOME {
    int nExact = 0;                      // deleted files copied byte for byte under their name
    int nExpected = 0;                   // deleted recoverable files of the manifest
    std::vector<std::string> vecMissing; // neither exact nor named in a message of unreadable sectors
    std::vector<std::string> vecNamedUnreadable;
    std::vector<std::string> vecLiveNotBack;               // live files of the manifest not copied byte for byte
    uint64_t ullFailedReads = 0;                           // of the scan
    uint64_t ullRunFailedReads = 0;                        // of the scan and the copy-out
    std::map<std::string, std::vector<uint8_t>> mapCopies; // by path in the run folder
    std::string strMessages;
    std::string strTable; // the device table the run read
    std::string strLog;
    std::string strUnreadSectorNote; // what the engine tells the program of the sectors it could not read
};

class TessaryBadSectors : public CCompleteScanTest<std::tuple<BAD_CASE, int32_t, int>> {};

SCAN_OUTCOME ScanAndCopy(CDeviceTable& table, const rvdtest::CTempDir& dir, const BAD_CASE& c, int32_t nMode,
                         const std::string& strBadLines, const std::string& strTarget)
{
    SCAN_OUTCOME outcome;
    uint64_t ullVolumeSectors = 0;
    const std::string strDisk = MakeDisk(dir, c, &ullVolumeSectors);
    const uint64_t ullDiskSectors = kPartitionStart + ullVolumeSectors + kTailSectors;
    std::string strTable = "disk " + strDisk + "\n" + strBadLines;
    rvdtest::SCAN_RECORDS records = rvdtest::VolumeScanRecords(ullDiskSectors, 0, 0, 0);
    if (nMode != SCAN_MODE_WHOLE_DISK) {
        strTable += "volume disk=0 start=" + std::to_string(kPartitionStart) +
                    " count=" + std::to_string(ullVolumeSectors) + " fs=" + TableFileSystemName(c.dwFileSystem) + "\n";
        records = rvdtest::VolumeScanRecords(ullDiskSectors, c.dwFileSystem, kPartitionStart, ullVolumeSectors);
    }
    table.Load(strTable);
    outcome.strTable = strTable;
    IDelvar* pEngine = EngineModule();
    EXPECT_NE(nullptr, pEngine);
    if (pEngine == nullptr)
        return outcome;
    const uint64_t ullFailedBefore = rvdplat::FailedReadCount();
    {
        CScanLog log(dir.File("scan.log"));
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Init(&records.Disk, &records.Volume, nMode, 0));
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Search());
        outcome.strLog = log.Text();
    }
    WCHAR szNote[4096] = {};
    const int32_t nNote = pEngine->GetScanNote(SCAN_NOTE_UNREAD_SECTORS, szNote, 4096);
    outcome.strUnreadSectorNote = rvd::Utf16ToUtf8(szNote);
    EXPECT_EQ(static_cast<size_t>(nNote), rvd::Utf8ToUtf16(outcome.strUnreadSectorNote).size());
    outcome.ullFailedReads = rvdplat::FailedReadCount() - ullFailedBefore;

    ICorrand* pStore = ModuleStore();
    std::set<std::vector<std::string>> setAll;
    int32_t nVolumes = 0;
    pStore->GetPartitionCount(&nVolumes);
    if (nVolumes > 0)
        TickEveryVolume(pStore, &setAll);
    MESSAGES messages;
    const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), strTarget, &messages);
    const std::map<std::string, std::vector<uint8_t>> copies =
        nVolumes > 0 ? RegularFiles(ticked.strRun) : std::map<std::string, std::vector<uint8_t>>();
    const std::string strMessages = messages.All();
    outcome.ullRunFailedReads = rvdplat::FailedReadCount() - ullFailedBefore;

    for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest(c.pszImage)) {
        if (!entry.bDeleted && !entry.bDirectory) {
            const bool bBack = std::any_of(copies.begin(), copies.end(), [&](const auto& copy) {
                return SameName(BaseName(copy.first), entry.vecNames.back()) &&
                       rvdtest::Sha256Hex(copy.second) == entry.strSha256;
            });
            if (!bBack)
                outcome.vecLiveNotBack.push_back(entry.strPath);
        }
        if (!entry.bDeleted || entry.bDirectory || !entry.bRecoverable)
            continue;
        ++outcome.nExpected;
        const std::string strName = entry.vecNames.back();
        // EXT's deleted files have lost their directory entries: they come back by inode number.
        const bool bExt = c.dwFileSystem == FILE_SYSTEM_EXT2 || c.dwFileSystem == FILE_SYSTEM_EXT3;
        const std::string strInodeName = "Inode_" + std::to_string(entry.nId);
        bool bExact = false, bNamed = false;
        for (const auto& copy : copies) {
            if (!SameName(BaseName(copy.first), strName) && !(bExt && BaseName(copy.first) == strInodeName))
                continue;
            if (rvdtest::Sha256Hex(copy.second) == entry.strSha256)
                bExact = true;
            else if (strMessages.find(BaseName(copy.first) + "\": sector") != std::string::npos &&
                     strMessages.find("could not be read") != std::string::npos)
                bNamed = true;
        }
        if (bExact)
            ++outcome.nExact;
        else if (bNamed)
            outcome.vecNamedUnreadable.push_back(entry.strPath);
        else
            outcome.vecMissing.push_back(entry.strPath);
    }
    outcome.mapCopies = copies;
    outcome.strMessages = strMessages;
    return outcome;
}

// A file the healthy disk gives back byte for byte and the damaged one gives back otherwise is
// named by the copy-out with the sectors it could not read.
void ExpectNothingSilentlyWrong(const SCAN_OUTCOME& healthy, const SCAN_OUTCOME& damaged,
                                const std::vector<rvdtest::ManifestEntry>& vecManifest)
{
    std::set<std::string> setHashes;
    for (const rvdtest::ManifestEntry& e : vecManifest)
        setHashes.insert(e.strSha256);
    for (const auto& copy : damaged.mapCopies) {
        auto itHealthy = healthy.mapCopies.find(copy.first);
        if (itHealthy == healthy.mapCopies.end() || itHealthy->second == copy.second ||
            setHashes.count(rvdtest::Sha256Hex(itHealthy->second)) == 0)
            continue;
        EXPECT_NE(std::string::npos, damaged.strMessages.find(BaseName(copy.first) + "\": sector"))
            << copy.first << " differs from the healthy disk's copy without a word\n"
            << damaged.strMessages;
    }
}

// Where a file's bytes lie in the volume image: the first sector at which its first 4 KiB stand
// (UINT64_MAX when they are not found, or are one byte over and over and could stand anywhere).
uint64_t LocateInVolume(const std::vector<uint8_t>& vecVolume, const std::vector<uint8_t>& vecFile)
{
    const size_t nProbe = std::min<size_t>(4096, vecFile.size());
    if (nProbe < kSector ||
        std::all_of(vecFile.begin(), vecFile.begin() + nProbe, [&](uint8_t b) { return b == vecFile[0]; }))
        return UINT64_MAX;
    for (size_t n = 0; n + nProbe <= vecVolume.size(); n += kSector)
        if (vecVolume[n] == vecFile[0] && memcmp(vecVolume.data() + n, vecFile.data(), nProbe) == 0)
            return n / kSector;
    return UINT64_MAX;
}

// Every unfragmented file the healthy disk gives back byte for byte whose data sectors all read
// on the damaged disk comes back byte for byte from it.
void ExpectReadableFilesBack(const BAD_CASE& c, const SCAN_OUTCOME& healthy, const SCAN_OUTCOME& damaged,
                             const std::vector<rvdtest::ManifestEntry>& vecManifest, const std::vector<SPAN>& vecSpans)
{
    const std::vector<uint8_t> vecVolume = rvdtest::ReadFileBytes(rvdtest::FixturePath(c.pszImage));
    std::map<std::string, const rvdtest::ManifestEntry*> mapByHash;
    for (const rvdtest::ManifestEntry& e : vecManifest)
        if (!e.bDirectory && !e.bFragmented)
            mapByHash[e.strSha256] = &e;
    int nChecked = 0;
    for (const auto& copy : healthy.mapCopies) {
        if (mapByHash.count(rvdtest::Sha256Hex(copy.second)) == 0)
            continue;
        const uint64_t ullAt = LocateInVolume(vecVolume, copy.second);
        if (ullAt == UINT64_MAX)
            continue;
        const uint64_t ullFirst = kPartitionStart + ullAt;
        const uint64_t ullEnd = ullFirst + (copy.second.size() + kSector - 1) / kSector;
        if (std::any_of(vecSpans.begin(), vecSpans.end(),
                        [&](const SPAN& s) { return s.ullFirst < ullEnd && ullFirst < s.ullEnd; }))
            continue;
        ++nChecked;
        auto it = damaged.mapCopies.find(copy.first);
        EXPECT_TRUE(it != damaged.mapCopies.end() && it->second == copy.second)
            << copy.first << ": its data sectors read, but it is "
            << (it == damaged.mapCopies.end() ? "missing" : "not the same");
    }
    std::cout << "    " << nChecked << " files whose data sectors all read checked byte for byte\n";
}

const char* ModeName(int32_t nMode)
{
    return nMode == SCAN_MODE_QUICK ? "Quick" : nMode == SCAN_MODE_COMPLETE ? "Complete" : "WholeDisk";
}

TEST_P(TessaryBadSectors, EveryFileWhoseSectorsReadComesBack)
{
    const BAD_CASE& c = std::get<0>(GetParam());
    const int32_t nMode = std::get<1>(GetParam());
    const int nIgnore = std::get<2>(GetParam());
    GetEngineSettings()->m_nBadSectorIgnore = nIgnore;
    const std::vector<rvdtest::ManifestEntry> vecManifest = rvdtest::ReadManifest(c.pszImage);
    const rvdtest::ManifestEntry* pVictim = nullptr;
    const std::vector<SPAN> vecSpans = DamagedSpans(c, vecManifest, &pVictim);
    ASSERT_FALSE(vecSpans.empty());
    std::string strBad;
    for (const SPAN& s : vecSpans)
        strBad += "bad 0 " + std::to_string(s.ullFirst) + " " + std::to_string(s.ullEnd) + "\n";

    const SCAN_OUTCOME healthy = ScanAndCopy(m_Table, m_Dir, c, nMode, "", m_Dir.File("healthy"));
    ASSERT_FALSE(HasFailure());
    const SCAN_OUTCOME damaged = ScanAndCopy(m_Table, m_Dir, c, nMode, strBad, m_Dir.File("damaged"));
    std::cout << "  " << c.pszImage << " " << DamageName(c.eDamage) << " " << ModeName(nMode) << " ignore " << nIgnore
              << ": " << damaged.nExact << "/" << damaged.nExpected << " byte for byte (healthy " << healthy.nExact
              << "), " << damaged.vecNamedUnreadable.size() << " named with unreadable sectors, "
              << damaged.ullFailedReads << " failed reads\n";
    for (const std::string& strPath : damaged.vecMissing)
        std::cout << "    not back: " << strPath << "\n";

    std::cout << "    whole run (scan and copy-out): " << damaged.ullRunFailedReads << " failed reads\n";
    if (c.eDamage == Damage::ExtSuperblock)
        EXPECT_GT(healthy.nExact, 0) << "the healthy volume gives its deleted files back";
    // Damage over many files' data and the structures among them: which files lose their entries
    // or records there is the file system's business; what is checked for these is that every
    // file whose own data sectors read comes back byte for byte (ExpectReadableFilesBack).
    const bool bWide =
        c.eDamage == Damage::TenMiBData || c.eDamage == Damage::DeadHalf || c.eDamage == Damage::Scattered;
    // What the healthy scan gives back, the damaged one gives back too, but for the files whose
    // data lies on the failing sectors, which are named with them, and the files whose own
    // entries lay in the unreadable root folder.
    int nEntriesLost = 0;
    for (const std::string& strPath : damaged.vecMissing) {
        if (bWide)
            break;
        if (c.eDamage == Damage::RootFolder && strPath.find('/', 1) == std::string::npos) {
            ++nEntriesLost;
            continue;
        }
        EXPECT_NE(healthy.vecMissing.end(), std::find(healthy.vecMissing.begin(), healthy.vecMissing.end(), strPath))
            << strPath << " comes back from the healthy disk only";
    }
    if (c.eDamage == Damage::DeletedFileData) {
        ASSERT_NE(nullptr, pVictim);
        EXPECT_EQ(std::vector<std::string>{pVictim->strPath}, damaged.vecNamedUnreadable);
        EXPECT_EQ(healthy.nExact - 1, damaged.nExact);
    } else if (!bWide) {
        EXPECT_EQ(healthy.nExact - nEntriesLost, damaged.nExact);
        EXPECT_TRUE(damaged.vecNamedUnreadable.empty());
    }
    // A reserve copy (or, for FAT16's boot sector, the search of the volume) stands in for the
    // failing structure: every live file the healthy scan gives back, the damaged one does too.
    if (c.eDamage != Damage::RootFolder && !bWide)
        for (const std::string& strPath : damaged.vecLiveNotBack)
            EXPECT_NE(healthy.vecLiveNotBack.end(),
                      std::find(healthy.vecLiveNotBack.begin(), healthy.vecLiveNotBack.end(), strPath))
                << "live " << strPath << " comes back from the healthy disk only";
    // The program is told what the log says: the disk, and how many of its sectors stayed
    // unreadable; a healthy scan tells nothing.
    EXPECT_EQ("", healthy.strUnreadSectorNote);
    const size_t nAt = damaged.strLog.find("Search: disk 0 has ");
    const size_t nIn = damaged.strLog.find(" sectors in all", nAt);
    const std::string strSectors = nAt == std::string::npos || nIn == std::string::npos
                                       ? "0"
                                       : damaged.strLog.substr(damaged.strLog.rfind(' ', nIn - 1) + 1,
                                                               nIn - damaged.strLog.rfind(' ', nIn - 1) - 1);
    if (strSectors == "0") {
        EXPECT_EQ("", damaged.strUnreadSectorNote);
    } else {
        EXPECT_EQ(0u, damaged.strUnreadSectorNote.find("Disk 0")) << damaged.strUnreadSectorNote;
        EXPECT_NE(std::string::npos, damaged.strUnreadSectorNote.find(": " + strSectors + " sector"))
            << strSectors << " | " << damaged.strUnreadSectorNote;
        EXPECT_NE(std::string::npos, damaged.strUnreadSectorNote.find("DIR0")) << damaged.strUnreadSectorNote;
    }
    // A few dozen failed reads for a stretch, and for each further one (scattered sectors) the
    // failed request, its one sector and, with bad sectors not ignored, the two retries of it.
    EXPECT_LT(damaged.ullFailedReads, 100u + 4 * (vecSpans.size() - 1));
    // The copy-out knows what the scan found unreadable and measures only what it meets anew.
    EXPECT_LE(damaged.ullRunFailedReads, 400u);
    ExpectNothingSilentlyWrong(healthy, damaged, vecManifest);
    if (bWide)
        ExpectReadableFilesBack(c, healthy, damaged, vecManifest, vecSpans);

    // Continue Recovery: the stored results copied out again by a process that has not met the
    // disk (a new load of the disk table forgets what this one learned, as a new process would).
    // The store kept what the scan found unreadable, so a copy-out after a scan that read the
    // whole volume pays no failed read, and gives the same files and warnings.
    m_Table.Load(damaged.strTable);
    ASSERT_EQ(ModuleStoreAccess(), tessary::LoadResultStoreAccess(nullptr)) << "the copy-out reaches the same store";
    const uint64_t ullFailedBefore = rvdplat::FailedReadCount();
    MESSAGES messages;
    const TICKED_COPY again = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("continued"), &messages);
    const uint64_t ullContinued = rvdplat::FailedReadCount() - ullFailedBefore;
    if (nMode != SCAN_MODE_QUICK)
        EXPECT_EQ(0u, ullContinued);
    EXPECT_LE(ullContinued, damaged.ullRunFailedReads - damaged.ullFailedReads);
    EXPECT_EQ(damaged.mapCopies, RegularFiles(again.strRun));
    if (damaged.ullFailedReads > 0)
        EXPECT_NE(std::string::npos, damaged.strLog.find("unreadable stretches")) << damaged.strLog;
    // A result built from a reserve copy says so.
    if (nMode == SCAN_MODE_QUICK && ReserveCopyNote(c) != nullptr)
        EXPECT_NE(std::string::npos, damaged.strLog.find(ReserveCopyNote(c))) << damaged.strLog;
}

const BAD_CASE kCases[] = {
    {"fat16.img", FILE_SYSTEM_FAT16, Damage::Fat1Head},
    {"fat16.img", FILE_SYSTEM_FAT16, Damage::RootFolder},
    {"fat16.img", FILE_SYSTEM_FAT16, Damage::DeletedFileData},
    {"fat16.img", FILE_SYSTEM_FAT16, Damage::BootSector},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::Fat1Head},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::RootFolder},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::BootSector},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::DeletedFileData},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::TenMiBData},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::MftHead},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::BootSector},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::RootFolder},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::DeletedFileData},
    {"ext3-1k-128.img", FILE_SYSTEM_EXT3, Damage::ExtSuperblock},
    {"ext2-4k-256.img", FILE_SYSTEM_EXT2, Damage::ExtSuperblock},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::DeadHalf},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::AfterVolume},
    {"fat32.img", FILE_SYSTEM_FAT32, Damage::Scattered},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::TenMiBData},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::DeadHalf},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::AfterVolume},
    {"ntfs.img", FILE_SYSTEM_NTFS, Damage::Scattered},
    {"ext3-1k-128.img", FILE_SYSTEM_EXT3, Damage::TenMiBData},
    {"ext3-1k-128.img", FILE_SYSTEM_EXT3, Damage::DeadHalf},
    {"ext3-1k-128.img", FILE_SYSTEM_EXT3, Damage::Scattered},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, TessaryBadSectors,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(SCAN_MODE_QUICK, SCAN_MODE_COMPLETE,
                                                              SCAN_MODE_WHOLE_DISK),
                                            ::testing::Values(1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<BAD_CASE, int32_t, int>>& info) {
                             const BAD_CASE& c = std::get<0>(info.param);
                             std::string strName = std::string(c.pszImage).substr(0, std::string(c.pszImage).find('.'));
                             std::replace(strName.begin(), strName.end(), '-', '_');
                             strName += std::string("_") + DamageName(c.eDamage) + "_" +
                                        ModeName(std::get<1>(info.param)) +
                                        (std::get<2>(info.param) ? "_Ignored" : "_NotIgnored");
                             return strName;
                         });

// A floppy is read through its drive letter, with a reader of its own: what it could not read is
// told under its letter.
TEST(TessaryBadSectorsFloppy, UnreadableSectorsOfAFloppyAreToldUnderItsLetter)
{
    rvdtest::CTempDir dir;
    CDeviceTable table(dir);
    const std::string strImage = rvdtest::FixturePath("fat12.img");
    const std::vector<uint8_t> vecBoot = rvdtest::ReadFileBytes(strImage);
    ASSERT_GE(vecBoot.size(), 512u);
    // The root folder's first two sectors (mkfs.fat: after the reserved sectors and the FATs).
    const uint64_t ullRoot =
        (vecBoot[14] | (vecBoot[15] << 8)) + uint64_t(vecBoot[16]) * (vecBoot[22] | (vecBoot[23] << 8));
    const uint64_t ullSectors = vecBoot.size() / 512;
    // A machine with a disk beside the floppy drive.
    table.Load("disk " + rvdtest::FixturePath("fat16.img") + "\nfloppy A " + strImage +
               "\nbad A: " + std::to_string(ullRoot) + " " + std::to_string(ullRoot + 2) + "\n");
    IDelvar* pEngine = EngineModule();
    ASSERT_NE(nullptr, pEngine);
    rvdtest::SCAN_RECORDS records = rvdtest::VolumeScanRecords(ullSectors, FILE_SYSTEM_FAT12, 0, ullSectors);
    records.Volume.dwDiskNumber = 0xFFFFFFFF;
    records.Volume.chDriveLetter = 'A';
    ASSERT_EQ(DELVAR_SUCCESS, pEngine->Init(nullptr, &records.Volume, SCAN_MODE_QUICK, 0));
    std::string strLog;
    {
        CScanLog log(dir.File("scan.log"));
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Search());
        strLog = log.Text();
    }
    WCHAR szNote[2048] = {};
    pEngine->GetScanNote(SCAN_NOTE_UNREAD_SECTORS, szNote, 2048);
    const std::string strNote = rvd::Utf16ToUtf8(szNote);
    EXPECT_EQ(0u, strNote.find("Drive A: 2 sectors in 1 stretch could not be read")) << strNote << strLog;
}

} // namespace
