#include "UnreadVolumeNote.h"

#include <cstdio>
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

void AddUnreadVolume(int nDisk, uint64_t ullStartSector, const std::string& strKind)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    for (uint64_t ullStart : g_Starts)
        if (ullStart == ullStartSector)
            return;
    g_Starts.push_back(ullStartSector);
    g_strNote += FormatUnreadVolumeLine(nDisk, ullStartSector, strKind) + "\n";
}

std::string GetUnreadVolumeNote()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_strNote;
}

std::string FormatUnreadVolumeLine(int nDisk, uint64_t ullStartSector, const std::string& strKind)
{
    // Which disk: a machine with several disks holds a volume at sector 2048 on each of them.
    char szDisk[32] = "";
    if (nDisk >= 0)
        snprintf(szDisk, sizeof(szDisk), " of disk %d", nDisk);
    char szLine[420];
    snprintf(szLine, sizeof(szLine),
             "The volume at sector %llu%s is %s, which Ravendo does not read: none of its files are listed. "
             "A whole-disk scan with raw search still finds its files by their content (without their names "
             "and folders).",
             static_cast<unsigned long long>(ullStartSector), szDisk, strKind.c_str());
    return szLine;
}
