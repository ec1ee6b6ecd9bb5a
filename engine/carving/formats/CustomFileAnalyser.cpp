/*
 * Loads user scripts that describe file types and matches first sectors against them.
 * CCustomHeaderManage owns one CCustomHeader per script that loaded, kept in name order, and its
 * Match gives the extension of the first type whose signatures fit. CustomFileAnalyser loads its
 * folder once, in its constructor. Each hit turns its extension into a type number through a
 * process-wide table guarded by a mutex, where an extension keeps the number it first got. The
 * analyser never sets a size.
 */
#include "CustomFileAnalyser.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "SharedModule.h"
#include "Veskel.h"
#include "FileTypeId.h"
#include "RawFileAnalyserFactories.h"

namespace {

const char SCRIPT_FOLDER_NAME[] = "CustomFileScript";
const char SCRIPT_EXTENSION[] = ".fhs";

// Extensions of the user-defined numbers, kept apart from the preset tables: they hold up to 16
// characters, more than a preset row has room for.
struct USER_TYPE_TABLE {
    // Both table functions take this lock; it guards names and bFullReported.
    std::mutex lock;
    // Slot i holds the extension of type FILE_TYPE_USER_FIRST + i. Slots fill from the front and
    // are never emptied, so the first empty slot marks the end of the numbers given out.
    std::string names[FILE_TYPE_USER_LAST - FILE_TYPE_USER_FIRST + 1];
    bool bFullReported = false;
};

USER_TYPE_TABLE& UserTypes()
{
    static USER_TYPE_TABLE table;
    return table;
}

bool SameExtension(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII a-z are folded, so "fhs" equals "FHS"; every other byte must match exactly.
        const char ca = (a[i] >= 'a' && a[i] <= 'z') ? a[i] - 32 : a[i];
        const char cb = (b[i] >= 'a' && b[i] <= 'z') ? b[i] - 32 : b[i];
        if (ca != cb)
            return false;
    }
    return true;
}

bool IsScriptName(const std::string& strName)
{
    // n is 4, because the terminator is not counted. The name must be longer than n, so ".fhs"
    // alone is refused while "a.FHS" passes.
    const size_t n = sizeof(SCRIPT_EXTENSION) - 1;
    return strName.size() > n && SameExtension(strName.substr(strName.size() - n), SCRIPT_EXTENSION);
}

} // namespace

int AssignUserFileType(const std::string& strExtension)
{
    USER_TYPE_TABLE& table = UserTypes();
    std::lock_guard<std::mutex> guard(table.lock);
    // Example: with "ABC" in slot 0, "abc" gets FILE_TYPE_USER_FIRST and "XYZ" takes the next
    // number. A search stops at the first empty slot, since no slot after it can hold an
    // extension.
    for (int i = 0; i <= FILE_TYPE_USER_LAST - FILE_TYPE_USER_FIRST; ++i) {
        std::string& strName = table.names[i];
        if (strName.empty()) {
            strName = strExtension;
            return FILE_TYPE_USER_FIRST + i;
        }
        if (SameExtension(strName, strExtension))
            return FILE_TYPE_USER_FIRST + i;
    }
    // Only the first refusal is logged, once per process.
    if (!table.bFullReported) {
        table.bFullReported = true;
        LogInfo("All user-defined type numbers are taken; files of type %s are not reported", strExtension.c_str());
    }
    return -1;
}

std::string GetUserFileTypeExtension(int nType)
{
    if (nType < FILE_TYPE_USER_FIRST || nType > FILE_TYPE_USER_LAST)
        return std::string();
    USER_TYPE_TABLE& table = UserTypes();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.names[nType - FILE_TYPE_USER_FIRST];
}

// ---------------------------------------------------------------------------------------------
CCustomHeaderManage::CCustomHeaderManage()
{
}

CCustomHeaderManage::~CCustomHeaderManage()
{
    Clear();
}

void CCustomHeaderManage::Clear()
{
    for (CCustomHeader* pHeader : m_vecHeaders)
        delete pHeader;
    m_vecHeaders.clear();
}

bool CCustomHeaderManage::LoadFolder(const std::string& strFolder)
{
    // Clearing first means a folder that cannot be listed leaves no types from an earlier load.
    Clear();
    std::vector<std::filesystem::path> vecScripts;
    std::error_code error;
    // The error_code overloads report failure instead of throwing; a folder that cannot be opened
    // returns false.
    std::filesystem::directory_iterator it(strFolder, error);
    if (error)
        return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (IsScriptName(it->path().filename().string()) && !it->is_directory(error))
            vecScripts.push_back(it->path());
    }
    // Name order, so that the first matching type is the same on every run.
    std::sort(vecScripts.begin(), vecScripts.end());
    for (const std::filesystem::path& path : vecScripts) {
        // This loop frees each header whose script does not load; loaded headers belong to
        // m_vecHeaders until Clear.
        CCustomHeader* pHeader = new CCustomHeader;
        std::string strReason;
        if (pHeader->Load(path.string(), &strReason)) {
            m_vecHeaders.push_back(pHeader);
        } else {
            LogInfo("Custom file type script %s is not used: %s", path.string().c_str(), strReason.c_str());
            delete pHeader;
        }
    }
    return !vecScripts.empty();
}

bool CCustomHeaderManage::Match(const uint8_t* pSector, std::string* pstrExtension) const
{
    // When several types match, the first loaded in name order wins.
    for (const CCustomHeader* pHeader : m_vecHeaders) {
        if (pHeader->Match(pSector)) {
            *pstrExtension = pHeader->GetExtension();
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
CustomFileAnalyser::CustomFileAnalyser()
{
    m_headers.LoadFolder(GetScriptFolder());
}

CustomFileAnalyser::CustomFileAnalyser(const std::string& strFolder)
{
    m_headers.LoadFolder(strFolder);
}

std::string CustomFileAnalyser::GetScriptFolder()
{
    const std::string strProgram = rvdplat::ProgramFolder();
    // The folder name is appended without a separator, so ProgramFolder must end with one. An
    // unknown program folder gives an empty path.
    return strProgram.empty() ? std::string() : strProgram + SCRIPT_FOLDER_NAME;
}

BOOL CustomFileAnalyser::AnalyzeFileSize(CRawFileInfo* /*pInfo*/, IStorageDevice* /*pDevice*/)
{
    return FALSE;
}

BOOL CustomFileAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    std::string strExtension;
    if (!m_headers.Match(pSector, &strExtension))
        return FALSE;
    // -1 means the table is full, and the hit is dropped rather than given a shared number.
    const int nType = AssignUserFileType(strExtension);
    if (nType < 0)
        return FALSE;
    pInfo->SetType(nType);
    return TRUE;
}

IRawFileAnalyser* NewCustomFileAnalyser()
{
    return new CustomFileAnalyser;
}
