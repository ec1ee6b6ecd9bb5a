#include "ScanNotes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "DiskTable.h"

namespace {

struct NOTES {
    std::set<std::string> setKeys;
    std::string strText;
};

std::mutex g_Lock;
std::map<int32_t, NOTES> g_Notes;

} // namespace

void ClearScanNotes()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Notes.clear();
}

void AddScanNote(int32_t nKind, const std::string& strKey, const std::string& strLine)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    NOTES& notes = g_Notes[nKind];
    if (!notes.setKeys.insert(strKey).second)
        return;
    notes.strText += strLine + "\n";
}

std::string GetScanNote(int32_t nKind)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    auto it = g_Notes.find(nKind);
    return it == g_Notes.end() ? std::string() : it->second.strText;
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

namespace {

// "a, b, c and 4 more": at most ten folders named.
std::string ListFolders(const std::vector<std::string>& vecFolders)
{
    std::string strFolders;
    const size_t nShown = std::min<size_t>(vecFolders.size(), 10);
    for (size_t i = 0; i < nShown; ++i)
        strFolders += (i == 0 ? "" : ", ") + vecFolders[i];
    if (vecFolders.size() > nShown)
        strFolders += " and " + std::to_string(vecFolders.size() - nShown) + " more";
    return strFolders;
}

} // namespace

std::string FormatUnreadStructureLine(const std::string& strDevice, const std::vector<std::string>& vecFolders)
{
    // The disk read well; the file system's tables are damaged. What they describe is not in
    // the results, and only the raw search can still find those files' contents.
    return strDevice + ": some of the file system's tables point where nothing of theirs can lie, and what they " +
           "describe could not be read. The entries of these folders could not be read in full (they are marked " +
           "in the results): " + ListFolders(vecFolders) +
           ". Files whose records lay there are missing from the results; the rest was read. A complete scan "
           "with raw search may still find their contents by their formats.";
}

std::string FormatUnreadSectorLine(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors,
                                   const std::vector<std::string>& vecFolders)
{
    const std::string strSectors = std::to_string(ullSectors) + (ullSectors == 1 ? " sector" : " sectors");
    const std::string strStretches = std::to_string(ullStretches) + (ullStretches == 1 ? " stretch" : " stretches");
    // Which folders could not be read in full: their files and subfolders may be missing, and
    // the user is to know before trusting a folder that looks whole.
    const std::string strFolders = ListFolders(vecFolders);
    // The disk is failing: what lay in those sectors is not in the results.
    return strDevice + ": " + strSectors + " in " + strStretches + " could not be read and " +
           (ullSectors == 1 ? "was" : "were") + " taken as zeros. " +
           (strFolders.empty() ? std::string()
                               : "The entries of these folders could not be read in full (they are marked in the "
                                 "results): " +
                                     strFolders + ". ") +
           "Folders whose names lay there are listed as DIR0, "
           "DIR1, ... or not at all, files whose entries lay there may be missing, and the parts of files that "
           "lay there are zeros (those files are marked, and the recovery names them). Copy the disk to an image "
           "with a tool made for failing disks before you scan it again.";
}
