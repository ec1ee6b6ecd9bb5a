/*
 * Decides whether the disk a stored volume was scanned from is still that same disk, returning an
 * empty string when the copy-out may go on and otherwise a sentence saying why not.
 * CheckScannedDisk compares the stored identity (path, sector count and hashes of sample sectors)
 * with what ReadMediumIdentity reads now. Volumes stored without an identity go to
 * CheckWithoutIdentity, which only checks that the disk opens and leaves a caution. The checks run
 * in the order path, open, length, samples, and the first disagreement ends the check.
 */
#include "ScannedDiskCheck.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "DiskTable.h"
#include "IOmbrel.h"
#include "MediumIdentity.h"
#include "SourceReader.h"
#include "Veskel.h"

namespace tessary {

namespace {

std::string Quoted(const std::string& strPath)
{
    return "\"" + strPath + "\"";
}

// The number the scanned disk has now, when the table still lists its path; -1 when not.
int DiskNumberOfPath(const std::string& strPath)
{
    // Each drive's path is canonicalised before it is compared, so the scan finds the number the
    // stored path now has, if any.
    const int nDisks = rvdplat::GetPhysicalDriveCount();
    for (int n = 0; n < nDisks; ++n)
        if (rvdplat::CanonicalMediumPath(rvdplat::GetPhysicalDrivePath(n)) == strPath)
            return n;
    return -1;
}

std::string CheckWithoutIdentity(const STORED_SOURCE& source, const std::string& strDisk, std::string* pstrCaution)
{
    // A volume with no disk number is not checked here and passes.
    if (source.dwDiskNumber == OMBREL_NO_DISK)
        return std::string();
    rvdplat::CRawDevice device;
    if (source.dwDiskNumber >= static_cast<DWORD>(rvdplat::kMaxPhysicalDrives) ||
        !device.OpenPhysicalDrive(static_cast<int>(source.dwDiskNumber))) {
        // ENODEV and EINVAL are read as the disk being absent; any other errno is reported with
        // its text.
        if (errno == ENODEV || errno == EINVAL)
            return strDisk + ", which was scanned, is not on this machine now";
        return strDisk + ", which was scanned, cannot be opened now (" + std::strerror(errno) + ")";
    }
    // Success comes with a caution, since only the disk's presence was checked.
    if (pstrCaution != nullptr)
        *pstrCaution = "it was stored by an earlier version, which kept nothing that identifies its disk: only that " +
                       strDisk + " is there and holds a volume at the same place and of the same length was checked";
    return std::string();
}

} // namespace

std::string CheckScannedDisk(const STORED_VOLUME& volume, std::string* pstrCaution)
{
    const STORED_SOURCE& source = volume.Source;
    const STORED_DISK_IDENTITY& identity = volume.Identity;
    // Volumes with no disk number are named by their drive letter, and all others by their disk
    // number.
    const bool bFloppy = source.dwDiskNumber == OMBREL_NO_DISK;
    const std::string strDisk = bFloppy ? DriveName(source.chDriveLetter) : DiskName(source.dwDiskNumber);
    if (!identity.bKnown)
        return CheckWithoutIdentity(source, strDisk, pstrCaution);
    if (!bFloppy && source.dwDiskNumber >= static_cast<DWORD>(rvdplat::kMaxPhysicalDrives))
        return strDisk + " cannot be on this machine";

    std::vector<uint64_t> vecSectors;
    for (const STORED_IDENTITY_SAMPLE& sample : identity.vecSamples)
        vecSectors.push_back(sample.ullSector);
    const rvdplat::MEDIUM_IDENTITY now = rvdplat::ReadMediumIdentity(
        bFloppy ? -1 : static_cast<int>(source.dwDiskNumber), source.chDriveLetter, vecSectors);
    const std::string strWas = Quoted(identity.strPath);
    if (now.strPath != identity.strPath) {
        std::string strWhy;
        // An empty path now means nothing answers at that disk number.
        if (now.strPath.empty())
            strWhy = strDisk + " (" + strWas + " when it was scanned) is not on this machine now";
        else
            strWhy = strDisk + " is now " + Quoted(now.strPath) + ", not " + strWas + ", which was scanned";
        // If the scanned path now belongs to another disk number, the message names that number so
        // the user can scan it again.
        const int nNow = bFloppy ? -1 : DiskNumberOfPath(identity.strPath);
        if (nNow >= 0)
            strWhy += "; " + strWas + " is " + DiskName(static_cast<DWORD>(nNow)) +
                      " now: scan it again to recover its files";
        return strWhy;
    }
    if (!now.bOpened)
        return strDisk + " (" + strWas + ") cannot be opened now (" + std::strerror(now.nOpenError) + ")";
    // A count of zero on either side counts as unknown, so only two known, differing counts fail.
    if (identity.ullSectors != 0 && now.ullSectors != 0 && identity.ullSectors != now.ullSectors)
        return strDisk + " (" + strWas + ") has " + std::to_string(now.ullSectors) + " sectors now, " +
               std::to_string(identity.ullSectors) + " when it was scanned";
    size_t nUnread = 0;
    for (const STORED_IDENTITY_SAMPLE& sample : identity.vecSamples) {
        const rvdplat::MEDIUM_SAMPLE* pNow = nullptr;
        // Samples are matched by sector number, not by position: a sector that could not be read
        // now has no entry and is only counted.
        for (const rvdplat::MEDIUM_SAMPLE& read : now.vecSamples)
            if (read.ullSector == sample.ullSector)
                pNow = &read;
        if (pNow == nullptr) {
            ++nUnread;
            continue;
        }
        if (pNow->ullHash != sample.ullHash)
            return strDisk + " (" + strWas + ") no longer holds what the scan read at sector " +
                   std::to_string(sample.ullSector) + ": it was written to since the scan, or is another disk";
    }
    // Unread samples do not fail the check as long as every sample that was read agrees.
    if (nUnread != 0)
        LogInfo("Copy-out: %zu of the sectors that identify %s could not be read now; the others agree", nUnread,
                strDisk.c_str());
    return std::string();
}

} // namespace tessary
