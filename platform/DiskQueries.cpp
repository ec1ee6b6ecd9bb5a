// The Windows-shaped queries of the disk table: mount points and volume names, drive letters, drive
// kinds, volume information and free space of a root.
#include "DiskTableModel.h"
#include "Charset.h"

#include <algorithm>
#include <cerrno>

namespace rvdplat {

namespace {

using namespace disktable;

// Resolves a root given as "X:", "X:\...", "\\?\Volume{...}\..." or a host path.
struct RootRef {
    // Invalid covers empty and relative paths and a Volume name with no closing brace.
    enum Kind { Invalid, Letter, GuidVolume, Host, Network } eKind = Invalid;
    const VolumeRec* pVolume = nullptr; // Letter / GuidVolume when known
    std::string strRest;                // path below the root, '/'-separated, for Letter / GuidVolume
    std::string strHostPath;            // Host
};

RootRef ResolveRoot(const Table& table, const std::string& strPath)
{
    RootRef r;
    // A drive letter needs only "X:"; everything after it becomes strRest, e.g. "C:\Users\x" gives
    // "/Users/x".
    if (strPath.size() >= 2 && IsLetter(strPath[0]) && strPath[1] == ':') {
        r.eKind = RootRef::Letter;
        // The kind stays Letter even when no volume has this letter; callers then see a null
        // pVolume.
        r.pVolume = FindVolumeByLetter(table, strPath[0]);
        std::string strRest = strPath.substr(2);
        std::replace(strRest.begin(), strRest.end(), '\\', '/');
        r.strRest = strRest;
        return r;
    }
    // Tested before the generic double-backslash prefix below, so volume GUID names are not taken
    // as network paths.
    if (StartsWithNoCase(strPath, "\\\\?\\Volume{")) {
        r.eKind = RootRef::GuidVolume;
        size_t nEnd = strPath.find('}');
        if (nEnd == std::string::npos) {
            r.eKind = RootRef::Invalid;
            return r;
        }
        // The lookup key runs through the closing brace; the rest, such as "\" or "\dir\f",
        // becomes "/" or "/dir/f".
        r.pVolume = FindVolumeByGuidPath(table, strPath.substr(0, nEnd + 1));
        std::string strRest = strPath.substr(nEnd + 1);
        std::replace(strRest.begin(), strRest.end(), '\\', '/');
        r.strRest = strRest;
        return r;
    }
    // Any other double-backslash name, including other "\\?\" forms, counts as a network path.
    if (strPath.size() >= 2 && strPath[0] == '\\' && strPath[1] == '\\') {
        r.eKind = RootRef::Network;
        return r;
    }
    if (!strPath.empty() && strPath[0] == '/') {
        r.eKind = RootRef::Host;
        r.strHostPath = strPath;
    }
    return r;
}

} // namespace

using namespace disktable;

// ----- mount-point manager and volume names ----------------------------------------------------------

bool MountPointManagerAvailable()
{
    return !CurrentTable()->bMountManagerFail;
}

bool QueryMountPoints(int nDiskNumber, DWORD dwPartitionNumber, std::vector<std::u16string>* pLinks)
{
    // Holding the shared_ptr keeps this snapshot alive for the whole call even if the table is
    // reloaded meanwhile.
    std::shared_ptr<const Table> pTable = CurrentTable();
    if (pTable->bMountManagerFail) {
        errno = EACCES;
        return false;
    }
    // Volumes on no single disk are skipped; the first volume that matches both disk and partition
    // number answers.
    for (const VolumeRec& v : pTable->volumes) {
        if (!v.bOnDisk || v.entry.nDiskNumber != nDiskNumber || v.entry.dwPartitionNumber != dwPartitionNumber)
            continue;
        std::vector<std::u16string> links;
        if (v.entry.chDriveLetter) {
            // The letter link comes first, e.g. "\DosDevices\E:", and only when the volume has a
            // letter.
            std::string s = std::string("\\DosDevices\\") + v.entry.chDriveLetter + ":";
            links.push_back(rvd::Utf8ToUtf16(s));
        }
        // "\\?\Volume{...}\" in Win32 form is "\??\Volume{...}" in the manager's own form.
        std::string strGuid = v.entry.strVolumeGuidPath;
        std::string strNt = "\\??\\" + strGuid.substr(4, strGuid.size() - 5);
        links.push_back(rvd::Utf8ToUtf16(strNt));
        *pLinks = links;
        return true;
    }
    errno = ENODEV;
    return false;
}

bool QueryMountPoints(const std::u16string& strDeviceName, std::vector<std::u16string>* pLinks)
{
    std::string s = rvd::Utf16ToUtf8(strDeviceName);
    unsigned uDisk = 0, uPartition = 0;
    int nUsed = 0;
    const std::string strPrefix = "\\Device\\Harddisk";
    // The prefix matches in any case; e.g. "\Device\Harddisk1\Partition2" leaves "1\partition2"
    // after lower-casing, which parses as disk 1, partition 2.
    if (StartsWithNoCase(s, strPrefix)) {
        std::string strRest = s.substr(strPrefix.size());
        // Lower-case the keyword so sscanf can match it; the digits are unaffected.
        for (char& c : strRest)
            c = static_cast<char>(tolower((unsigned char)c));
        // %n with the size check rejects trailing text, and disk numbers from kMaxPhysicalDrives
        // up are refused before any lookup.
        if (sscanf(strRest.c_str(), "%u\\partition%u%n", &uDisk, &uPartition, &nUsed) == 2 &&
            static_cast<size_t>(nUsed) == strRest.size() && uDisk < static_cast<unsigned>(kMaxPhysicalDrives))
            return QueryMountPoints(static_cast<int>(uDisk), uPartition, pLinks);
    }
    // A name that does not parse reports EACCES when the manager is unavailable, otherwise ENODEV.
    if (CurrentTable()->bMountManagerFail)
        errno = EACCES;
    else
        errno = ENODEV;
    return false;
}

std::vector<VOLUME_ENTRY> GetVolumes()
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    std::vector<VOLUME_ENTRY> out;
    for (const VolumeRec& v : pTable->volumes)
        out.push_back(v.entry);
    return out;
}

bool FindVolume(int nDiskNumber, uint64_t qwStartSector, uint64_t qwSectorCount, VOLUME_ENTRY* pVolume)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    for (const VolumeRec& v : pTable->volumes) {
        // Only the exact 512-byte-sector window matches; an overlapping or enclosing volume does
        // not count.
        if (v.bOnDisk && v.entry.nDiskNumber == nDiskNumber && v.entry.qwStartSector == qwStartSector &&
            v.entry.qwSectorCount == qwSectorCount) {
            *pVolume = v.entry;
            return true;
        }
    }
    return false;
}

bool GetVolumePathNamesForVolumeName(const std::string& strVolumeGuidPath, std::vector<std::string>* pPaths)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    const VolumeRec* pVolume = FindVolumeByGuidPath(*pTable, strVolumeGuidPath);
    if (!pVolume) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> paths;
    // The letter root comes first, then the mount folder; a volume with neither yields an empty
    // list and still returns true.
    if (pVolume->entry.chDriveLetter)
        paths.push_back(std::string(1, pVolume->entry.chDriveLetter) + ":\\");
    if (!pVolume->entry.strMountFolder.empty())
        paths.push_back(pVolume->entry.strMountFolder);
    *pPaths = paths;
    return true;
}

bool QueryDosDevice(char chDriveLetter, std::string* pstrTarget)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    const VolumeRec* pVolume = FindVolumeByLetter(*pTable, chDriveLetter);
    // Both a table volume and a letter that IsLetter accepts are needed; anything else gives
    // ENOENT.
    if (!pVolume || !IsLetter(chDriveLetter)) {
        errno = ENOENT;
        return false;
    }
    *pstrTarget = pVolume->entry.strDosDeviceName;
    return true;
}

// ----- drive letters and folders ---------------------------------------------------------------------

DWORD GetLogicalDrives()
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    DWORD dwMask = 0;
    for (const VolumeRec& v : pTable->volumes)
        if (v.entry.chDriveLetter >= 'A' && v.entry.chDriveLetter <= 'Z')
            dwMask |= 1u << (v.entry.chDriveLetter - 'A');
    return dwMask;
}

std::vector<std::string> GetLogicalDriveStrings()
{
    DWORD dwMask = GetLogicalDrives();
    std::vector<std::string> roots;
    // Walks the 26 bits in order, so the roots come out sorted by letter.
    for (int i = 0; i < 26; ++i)
        if (dwMask & (1u << i))
            roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
    return roots;
}

UINT GetDriveType(const std::string& strRoot)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    RootRef r = ResolveRoot(*pTable, strRoot);
    switch (r.eKind) {
    case RootRef::Letter:
    case RootRef::GuidVolume:
        // A letter or GUID not in the table answers kDriveNoRootDir, as do network and invalid
        // roots.
        return r.pVolume ? r.pVolume->uDriveType : kDriveNoRootDir;
    case RootRef::Host:
        return HostDriveType(r.strHostPath);
    default:
        return kDriveNoRootDir;
    }
}

DWORD GetVolumeInformation(const std::string& strRoot, VOLUME_INFORMATION* pInfo)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    RootRef r = ResolveRoot(*pTable, strRoot);
    switch (r.eKind) {
    case RootRef::Letter:
    case RootRef::GuidVolume: {
        if (!r.pVolume)
            return kWinErrPathNotFound;
        const VolumeRec& v = *r.pVolume;
        // Checks run in order: unknown volume, then the table's volerr, then a volume with neither
        // file system nor mount folder.
        if (v.dwVolumeError)
            return v.dwVolumeError;
        if (!v.bFsGiven && v.entry.strMountFolder.empty())
            return kWinErrNotReady;
        VOLUME_INFORMATION info;
        if (!v.entry.strMountFolder.empty()) {
            // With a mount folder, the host's answer is the base and any host error is returned
            // unchanged.
            DWORD dwErr = HostVolumeInformation(v.entry.strMountFolder, &info);
            if (dwErr)
                return dwErr;
        }
        // The table label always replaces the host's, while the file system name replaces it only
        // when the table gives one.
        info.strVolumeName = v.entry.strLabel;
        if (!v.entry.strFileSystem.empty())
            info.strFileSystemName = v.entry.strFileSystem;
        // A zero serial, whether from no mount folder or from the host, is replaced by a value
        // that mixes start sector and disk number.
        if (info.dwSerialNumber == 0)
            info.dwSerialNumber =
                static_cast<DWORD>(v.entry.qwStartSector * 2654435761u) ^ static_cast<DWORD>(v.entry.nDiskNumber + 1);
        *pInfo = info;
        return kWinErrSuccess;
    }
    case RootRef::Host:
        return HostVolumeInformation(r.strHostPath, pInfo);
    case RootRef::Network:
        return kWinErrBadNetPath; // no network shares by UNC name on this platform
    default:
        return kWinErrInvalidName;
    }
}

DWORD GetDiskFreeSpace(const std::string& strPath, DISK_FREE_SPACE* pFree)
{
    std::shared_ptr<const Table> pTable = CurrentTable();
    RootRef r = ResolveRoot(*pTable, strPath);
    switch (r.eKind) {
    case RootRef::Letter:
    case RootRef::GuidVolume: {
        if (!r.pVolume)
            return kWinErrPathNotFound;
        const VolumeRec& v = *r.pVolume;
        // A table free= answer wins over the mount folder; the total comes from total=, or else
        // from the larger of the free bytes and the sector count times kUnit.
        if (v.bFreeGiven) {
            uint64_t qwTotal = v.bTotalGiven ? v.qwTotal : std::max(v.qwFree, v.entry.qwSectorCount * kUnit);
            DISK_FREE_SPACE f;
            // 512-byte sectors and 8 per cluster make 4096-byte clusters; e.g. 10000 free bytes
            // give 2 free clusters, the remainder dropped.
            f.dwBytesPerSector = 512;
            f.dwSectorsPerCluster = 8;
            f.qwFreeClusters = v.qwFree / 4096;
            f.qwTotalClusters = qwTotal / 4096;
            f.qwFreeBytesAvailableToCaller = v.qwFree;
            f.qwTotalFreeBytes = v.qwFree;
            f.qwTotalBytes = qwTotal;
            *pFree = f;
            return kWinErrSuccess;
        }
        // Without free= the mount folder answers, and a volume with no mount folder is not ready.
        if (v.entry.strMountFolder.empty())
            return kWinErrNotReady;
        // The path below the root is appended, so the place asked about is the matching one under
        // the mount folder.
        DWORD dwErr = HostFreeSpace(v.entry.strMountFolder + r.strRest, pFree);
        // A table total= replaces only the total byte count; the cluster and free figures stay the
        // host's.
        if (dwErr == kWinErrSuccess && v.bTotalGiven)
            pFree->qwTotalBytes = v.qwTotal;
        return dwErr;
    }
    case RootRef::Host:
        return HostFreeSpace(r.strHostPath, pFree);
    case RootRef::Network:
        return kWinErrBadNetPath;
    default:
        return kWinErrInvalidName;
    }
}

DWORD GetDiskFreeSpace(const std::u16string& strPath, DISK_FREE_SPACE* pFree)
{
    // Converts to UTF-8 and resolves the path the same way as the narrow form.
    return GetDiskFreeSpace(rvd::Utf16ToUtf8(strPath), pFree);
}

} // namespace rvdplat
