/*
 * Loads the program's shared modules by name from one folder and reaches their exported functions:
 * a factory whose object is returned, or a plain function that is called directly. Each call asks
 * OpenSharedModule for the module again; nothing is kept between calls. ScanNote asks the engine
 * twice, once for a note's length and once for its text.
 */
#include "BenchModules.h"

#include <cstdio>
#include <vector>

#include "Charset.h"
#include "SharedModule.h"

namespace rvdbench {

std::string ExecutableFolder()
{
    const std::string strFolder = rvdplat::ProgramFolder();
    // The last character of ProgramFolder's result is dropped; an empty result gives "." so that
    // strFolder + "/" still names a folder.
    return strFolder.empty() ? "." : strFolder.substr(0, strFolder.size() - 1);
}

void* FindInModule(const std::string& strFolder, const char* pszName, const char* pszFunction)
{
    std::string strError;
    void* hModule = rvdplat::OpenSharedModule(pszName, {strFolder + "/"}, &strError);
    // The open error is dropped: a missing module and a missing function both give null.
    return hModule != nullptr ? rvdplat::FindModuleSymbol(hModule, pszFunction) : nullptr;
}

void* CreateFromModule(const std::string& strFolder, const char* pszName, const char* pszFunction, bool bRequired)
{
    std::string strError;
    void* hModule = rvdplat::OpenSharedModule(pszName, {strFolder + "/"}, &strError);
    if (hModule == nullptr) {
        // Only a required module's failure is printed; the optional one (Tessary) fails quietly.
        if (bRequired)
            fprintf(stderr, "rvd-bench: %s\n", strError.c_str());
        return nullptr;
    }
    typedef void* (*PFN_CREATE)();
    PFN_CREATE pfn = reinterpret_cast<PFN_CREATE>(rvdplat::FindModuleSymbol(hModule, pszFunction));
    // A missing factory gives null with nothing printed, even when bRequired.
    return pfn != nullptr ? pfn() : nullptr;
}

std::string ScanNote(IDelvar* pEngine, int32_t nKind)
{
    if (pEngine == nullptr)
        return std::string();
    // The first call, with no buffer, gives the note's length; the buffer gets one more unit for a
    // terminator, and only nLength units are converted.
    const int32_t nLength = pEngine->GetScanNote(nKind, nullptr, 0);
    if (nLength <= 0)
        return std::string();
    std::vector<WCHAR> text(static_cast<size_t>(nLength) + 1, 0);
    pEngine->GetScanNote(nKind, text.data(), static_cast<int32_t>(text.size()));
    return rvd::Utf16ToUtf8(std::u16string_view(text.data(), static_cast<size_t>(nLength)));
}

std::string DescribeUnreadVolumeAt(const std::string& strModules, uint32_t nDisk, uint64_t ullSector)
{
    typedef uint32_t (*PFN_DESCRIBE)(uint32_t, uint64_t, char*, uint32_t);
    PFN_DESCRIBE pfn = reinterpret_cast<PFN_DESCRIBE>(FindInModule(strModules, "Delvar", "DescribeUnreadVolume"));
    if (pfn == nullptr)
        return std::string();
    char szLine[1024] = {0};
    // The returned count is not used; szLine starts zeroed, so a function that writes nothing
    // gives an empty string.
    pfn(nDisk, ullSector, szLine, sizeof(szLine));
    return szLine;
}

} // namespace rvdbench
