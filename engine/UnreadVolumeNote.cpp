#include "UnreadVolumeNote.h"

#include <cstdio>

#include "DiskTable.h"
#include <mutex>
#include <vector>

namespace {

std::mutex g_Lock;
std::vector<uint64_t> g_Starts;
std::string g_strNote;

} // namespace

void ClearUnreadVolumeNote()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Starts.clear();
    g_strNote.clear();
}

void AddUnreadVolume(int nDisk, uint64_t ullStartSector, const std::string& strKind, const std::string& strLabel,
                     bool bCarvedAlready)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    for (uint64_t ullStart : g_Starts)
        if (ullStart == ullStartSector)
            return;
    g_Starts.push_back(ullStartSector);
    g_strNote += FormatUnreadVolumeLine(nDisk, ullStartSector, strKind, strLabel, bCarvedAlready) + "\n";
}

std::string GetUnreadVolumeNote()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_strNote;
}

std::string FormatUnreadVolumeLine(int nDisk, uint64_t ullStartSector, const std::string& strKind,
                                   const std::string& strLabel, bool bCarvedAlready)
{
    // Which disk: a machine with several disks holds a volume at sector 2048 on each of them, and
    // a disk's number alone does not tell the user which stick or image it is.
    std::string strWhere = "The volume at sector " + std::to_string(ullStartSector);
    if (nDisk >= 0) {
        strWhere += " of disk " + std::to_string(nDisk);
        const std::string strPath = rvdplat::GetPhysicalDrivePath(nDisk);
        if (!strPath.empty())
            strWhere += " (\"" + strPath + "\")";
    }
    if (!strLabel.empty())
        strWhere += ", labelled \"" + strLabel + "\",";
    if (bCarvedAlready)
        return strWhere + " is " + strKind +
               ", which Ravendo does not read: none of its files are listed by name. What this scan's raw search "
               "found of them by their content is listed with the other carved files.";
    return strWhere + " is " + strKind +
           ", which Ravendo does not read: none of its files are listed. A whole-disk scan with raw search still "
           "finds its files by their content (without their names and folders).";
}
