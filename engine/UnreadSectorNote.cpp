#include "UnreadSectorNote.h"

#include <mutex>
#include <vector>

namespace {

std::mutex g_Lock;
std::vector<std::string> g_Devices;
std::string g_strNote;

} // namespace

void ClearUnreadSectorNote()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Devices.clear();
    g_strNote.clear();
}

void AddUnreadSectors(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    for (const std::string& strNoted : g_Devices)
        if (strNoted == strDevice)
            return;
    g_Devices.push_back(strDevice);
    g_strNote += FormatUnreadSectorLine(strDevice, ullStretches, ullSectors) + "\n";
}

std::string GetUnreadSectorNote()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_strNote;
}

std::string FormatUnreadSectorLine(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors)
{
    const std::string strSectors = std::to_string(ullSectors) + (ullSectors == 1 ? " sector" : " sectors");
    const std::string strStretches = std::to_string(ullStretches) + (ullStretches == 1 ? " stretch" : " stretches");
    // The disk is failing: what lay in those sectors is not in the results, and the user is to
    // know before trusting a folder that looks whole.
    return strDevice + ": " + strSectors + " in " + strStretches + " could not be read and " +
           (ullSectors == 1 ? "was" : "were") +
           " taken as zeros. Folders whose names lay there are listed as DIR0, "
           "DIR1, ... or not at all, files whose entries lay there may be missing, and the parts of files that "
           "lay there are zeros (the recovery names those files). Copy the disk to an image with a tool "
           "made for failing disks before you scan it again.";
}
