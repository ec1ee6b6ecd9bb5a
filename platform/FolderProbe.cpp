/*
 * Answers host questions about a target folder through stat, statvfs, /proc/self/mountinfo and the
 * sysfs block-device tree. ProbeFolder walks a path down to its deepest existing entry and, when
 * that is a folder, adds the mount's file-system type, read-only flag and free space;
 * WriteTestFolder then tries a real create-and-remove there. IsOnSourceMedium and LiesInsideImage
 * relate a folder's st_dev to the scanned medium: the first by mapping partitions to their whole
 * disks, the second by following a loop device to its backing file and byte offset. MakeTempFolder
 * stands apart, and no call keeps state: each one rereads the kernel's files.
 */
#include "FolderProbe.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace rvdplat {

namespace {

// Empty parts are dropped, so "//a//b/" gives {"a","b"} and "/" gives none; "." and ".." stay as
// ordinary components.
std::vector<std::string> SplitComponents(const std::string& strPath)
{
    std::vector<std::string> vec;
    std::string strPart;
    for (char ch : strPath) {
        if (ch == '/') {
            if (!strPart.empty())
                vec.push_back(strPart);
            strPart.clear();
        } else {
            strPart += ch;
        }
    }
    if (!strPart.empty())
        vec.push_back(strPart);
    return vec;
}

// The mount table's entry for a device: field 3 is "major:minor", the file-system type follows
// the " - " separator.
std::string MountFileSystem(uint64_t ullDevice)
{
    // An unopenable file makes the first getline fail, so the result is then empty; otherwise the
    // first line with the matching device wins.
    std::ifstream in("/proc/self/mountinfo");
    // The device is matched as text, e.g. "8:1", against the third field.
    const std::string strWanted = std::to_string(major(ullDevice)) + ":" + std::to_string(minor(ullDevice));
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strId, strParent, strDev;
        if (!(fields >> strId >> strParent >> strDev) || strDev != strWanted)
            continue;
        // The optional fields before " - " vary in count, so the type is found after that
        // separator and not by position.
        const size_t nDash = strLine.find(" - ");
        if (nDash == std::string::npos)
            continue;
        std::istringstream rest(strLine.substr(nDash + 3));
        std::string strType;
        rest >> strType;
        return strType;
    }
    return std::string();
}

// The whole disk a block device belongs to (itself when it is no partition), through sysfs.
uint64_t WholeDiskOf(uint64_t ullDevice)
{
    // sysfs resolves "/sys/dev/block/M:m" to the device's directory; a partition's directory lies
    // inside its disk's and holds a "partition" file.
    const std::string strLink =
        "/sys/dev/block/" + std::to_string(major(ullDevice)) + ":" + std::to_string(minor(ullDevice));
    char szReal[PATH_MAX];
    if (realpath(strLink.c_str(), szReal) == nullptr)
        return ullDevice;
    const std::string strReal = szReal;
    if (access((strReal + "/partition").c_str(), F_OK) != 0)
        return ullDevice;
    // The parent directory's "dev" file gives the disk's "major:minor", e.g. "8:0" for sda1. Every
    // failure returns the device itself, so callers fall back to an exact-device comparison.
    std::ifstream in(strReal.substr(0, strReal.rfind('/')) + "/dev");
    unsigned nMajor = 0, nMinor = 0;
    char chColon = 0;
    if (!(in >> nMajor >> chColon >> nMinor) || chColon != ':')
        return ullDevice;
    return makedev(nMajor, nMinor);
}

// On a missing file or non-numeric text it returns false and leaves *pullValue untouched.
bool ReadNumber(const std::string& strPath, uint64_t* pullValue)
{
    std::ifstream in(strPath);
    unsigned long long ullValue = 0;
    if (!(in >> ullValue))
        return false;
    *pullValue = ullValue;
    return true;
}

} // namespace

bool LiesInsideImage(uint64_t ullDevice, const std::string& strImage, uint64_t ullFirstByte, uint64_t ullBytes)
{
    struct stat image;
    // The image's device and inode identify it below, however backing_file spells its path.
    if (strImage.empty() || stat(strImage.c_str(), &image) != 0 || !S_ISREG(image.st_mode))
        return false;
    const std::string strLink =
        "/sys/dev/block/" + std::to_string(major(ullDevice)) + ":" + std::to_string(minor(ullDevice));
    char szReal[PATH_MAX];
    if (realpath(strLink.c_str(), szReal) == nullptr)
        return false;
    std::string strDevice = szReal;
    // A partition of a loop device: its place in the loop device, in 512-byte units.
    uint64_t ullStart = 0, ullSize = 0;
    // For a partition, "start" counts 512-byte units inside the loop device, and strDevice moves
    // up to the loop device, which alone has the loop/ directory.
    if (access((strDevice + "/partition").c_str(), F_OK) == 0) {
        if (!ReadNumber(strDevice + "/start", &ullStart))
            return false;
        strDevice = strDevice.substr(0, strDevice.rfind('/'));
    }
    // Read from szReal, not strDevice, so it is the partition's own length when the device is a
    // partition.
    if (!ReadNumber(szReal + std::string("/size"), &ullSize))
        return false;
    std::ifstream backing(strDevice + "/loop/backing_file");
    std::string strBacking;
    if (!std::getline(backing, strBacking) || strBacking.empty())
        return false;
    struct stat st;
    if (stat(strBacking.c_str(), &st) != 0 || st.st_dev != image.st_dev || st.st_ino != image.st_ino)
        return false;
    uint64_t ullOffset = 0;
    // The result is ignored: without an offset file the offset stays 0.
    ReadNumber(strDevice + "/loop/offset", &ullOffset);
    // The folder's file system spans these bytes of the image.
    const uint64_t ullFirst = ullOffset + ullStart * 512;
    const uint64_t ullEnd = ullFirst + ullSize * 512;
    // ullBytes 0, or a sum that would overflow, opens the range to the end. Example: loop offset 1
    // MiB, partition start 2048 (1 MiB), size 204800 (100 MiB) gives [2 MiB, 102 MiB); a range [0,
    // 1 MiB) does not meet it.
    const uint64_t ullRangeEnd =
        ullBytes == 0 || ullFirstByte > UINT64_MAX - ullBytes ? UINT64_MAX : ullFirstByte + ullBytes;
    return ullFirst < ullRangeEnd && ullFirstByte < ullEnd;
}

int ProbeFolder(const std::string& strPath, FOLDER_PROBE* pProbe)
{
    // The probe is reset first, so no field from an earlier use survives a later early return.
    if (pProbe == nullptr)
        return EINVAL;
    *pProbe = FOLDER_PROBE();
    const std::vector<std::string> vecParts = SplitComponents(strPath);
    // The longest prefix that exists; "/" always does.
    std::string strExisting = "/";
    struct stat st;
    // st starts as the root's stat, so an empty path, or a missing first component, reports "/".
    if (stat("/", &st) != 0)
        return errno;
    size_t nExisting = 0;
    for (size_t i = 0; i < vecParts.size(); ++i) {
        // The i == 0 case avoids a leading "//". The walk stops at the first missing component or
        // at the first entry that is not a folder; stat follows symlinks, so a symlink to a folder
        // walks on.
        const std::string strNext = (i == 0 ? std::string() : strExisting) + "/" + vecParts[i];
        struct stat stNext;
        if (stat(strNext.c_str(), &stNext) != 0)
            break;
        strExisting = strNext;
        st = stNext;
        ++nExisting;
        if (!S_ISDIR(stNext.st_mode))
            break;
    }
    pProbe->strExisting = strExisting;
    pProbe->bTopExists = vecParts.empty() || nExisting > 0;
    pProbe->bIsFolder = S_ISDIR(st.st_mode);
    pProbe->ullDevice = st.st_dev;
    // For a non-folder it still returns 0, with no mount or space data; callers tell by bIsFolder.
    if (!pProbe->bIsFolder)
        return 0;
    pProbe->strFileSystem = MountFileSystem(st.st_dev);
    struct statvfs vfs;
    if (statvfs(strExisting.c_str(), &vfs) != 0) {
        // The statvfs failure is recorded, not returned, so path, device and file-system type
        // still reach the caller.
        pProbe->nVolumeError = errno;
        return 0;
    }
    pProbe->bReadOnly = (vfs.f_flag & ST_RDONLY) != 0;
    // The 128-bit product cannot overflow; a result above 64 bits is clamped to UINT64_MAX.
    const unsigned __int128 uFree = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
    pProbe->ullFreeBytes = uFree > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(uFree);
    return 0;
}

int WriteTestFolder(const std::string& strFolder, const std::string& strPrefix)
{
    std::string strTemplate = strFolder;
    // An empty strFolder becomes "/", so the test then runs in the root folder.
    if (strTemplate.empty() || strTemplate.back() != '/')
        strTemplate += '/';
    strTemplate += strPrefix + ".XXXXXX";
    // mkstemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> vecName(strTemplate.begin(), strTemplate.end());
    vecName.push_back('\0');
    // mkstemp opens with O_CREAT|O_EXCL: an existing file of that name is never touched.
    const int fd = mkstemp(vecName.data());
    if (fd < 0)
        return errno;
    int nError = 0;
    // The unlink is tried even after a failed close; the close error, when there is one, is the
    // one returned.
    if (close(fd) != 0)
        nError = errno;
    if (unlink(vecName.data()) != 0 && nError == 0)
        nError = errno;
    return nError;
}

bool IsOnSourceMedium(uint64_t ullDevice, const std::string& strSourcePath, bool* pbImageFile)
{
    if (pbImageFile != nullptr)
        *pbImageFile = false;
    struct stat st;
    if (strSourcePath.empty() || stat(strSourcePath.c_str(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        if (pbImageFile != nullptr)
            *pbImageFile = true;
        return st.st_dev == ullDevice;
    }
    if (!S_ISBLK(st.st_mode))
        return false;
    // Otherwise a partition and its disk, or two partitions of one disk, match: source /dev/sda
    // and a folder on sda1 both map to sda.
    if (st.st_rdev == ullDevice)
        return true;
    return WholeDiskOf(st.st_rdev) == WholeDiskOf(ullDevice);
}

std::string MakeTempFolder(const std::string& strPrefix)
{
    const char* pszBase = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; trailing slashes are trimmed, but a lone "/" is kept.
    std::string strBase = pszBase != nullptr && pszBase[0] != '\0' ? pszBase : "/tmp";
    while (strBase.size() > 1 && strBase.back() == '/')
        strBase.pop_back();
    std::vector<char> templ(strBase.begin(), strBase.end());
    // Unlike WriteTestFolder, no dot stands between the prefix and the random suffix.
    const std::string strName = "/" + strPrefix + "XXXXXX";
    templ.insert(templ.end(), strName.begin(), strName.end());
    templ.push_back('\0');
    // mkdtemp fills in the six X's and creates the folder; on failure the caller gets an empty
    // string.
    if (mkdtemp(templ.data()) == nullptr)
        return std::string();
    return std::string(templ.data());
}

} // namespace rvdplat
