/*
 * Finds the program's folder and, when that folder cannot be written, per-user folders under the
 * XDG locations, creating them as needed. OptionsFilePath and DiagnosticsFolder both prefer the
 * program folder and fall back to a "ravendo" folder of the user's.
 */
#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

bool GetModuleDirectory(char* pszBuffer, int nSize)
{
    if (!pszBuffer || nSize <= 0)
        return false;
    std::error_code ec;
    const std::string strExe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return false;
    const size_t nSlash = strExe.rfind('/');
    if (nSlash == std::string::npos)
        return false;
    // Keeps the path up to and including its last slash: "/opt/rvd/app" gives "/opt/rvd/", 9
    // bytes, so nSize must be at least 10 to hold the terminator.
    const size_t nLength = nSlash + 1;
    if (nLength + 1 > static_cast<size_t>(nSize))
        return false;
    std::memcpy(pszBuffer, strExe.data(), nLength);
    pszBuffer[nLength] = '\0';
    return true;
}

namespace {

constexpr const char* kProgramFolderName = "ravendo";

std::string ProgramFolder()
{
    char szDirectory[4096] = {};
    return GetModuleDirectory(szDirectory, sizeof(szDirectory)) ? std::string(szDirectory) : std::string();
}

// mkdir -p with the user's own rights; true when the folder exists afterwards.
bool MakeFolders(const std::string& strPath)
{
    // Starts searching at index 1 so the root slash makes no empty part: "/home/u/.config/ravendo"
    // creates /home, /home/u, /home/u/.config and then the full path, each with mode 0700.
    for (size_t nSlash = strPath.find('/', 1);; nSlash = strPath.find('/', nSlash + 1)) {
        const std::string strPart = strPath.substr(0, nSlash);
        if (!strPart.empty() && mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (nSlash == std::string::npos)
            break;
    }
    struct stat st {};
    // An existing prefix passes at mkdir, so this final stat checks that the path really is a
    // folder and not a file.
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool IsProgramFolderWritable()
{
    const std::string strFolder = ProgramFolder();
    return !strFolder.empty() && access(strFolder.c_str(), W_OK) == 0;
}

std::string UserFolder(const char* pszVariable, const char* pszDefault)
{
    std::string strBase;
    const char* pszValue = std::getenv(pszVariable);
    // Only an absolute value counts; a relative or empty one falls back to HOME plus pszDefault.
    if (pszValue != nullptr && pszValue[0] == '/') {
        strBase = pszValue;
    } else {
        const char* pszHome = std::getenv("HOME");
        if (pszHome == nullptr || pszHome[0] != '/')
            return std::string();
        strBase = std::string(pszHome) + "/" + pszDefault;
    }
    // Trailing slashes are dropped, so "/x//" becomes "/x" and the result ends in exactly one
    // slash.
    while (strBase.size() > 1 && strBase.back() == '/')
        strBase.pop_back();
    const std::string strFolder = strBase + "/" + kProgramFolderName;
    return MakeFolders(strFolder) ? strFolder + "/" : std::string();
}

QString OptionsFilePath()
{
    if (IsProgramFolderWritable())
        return QStringLiteral("Option.ini");
    const std::string strFolder = UserFolder("XDG_CONFIG_HOME", ".config");
    // With no folder of the user's either, the working directory is all that is left.
    return strFolder.empty() ? QStringLiteral("Option.ini") : QString::fromStdString(strFolder + "Option.ini");
}

std::string DiagnosticsFolder()
{
    if (IsProgramFolderWritable())
        return ProgramFolder();
    const std::string strFolder = UserFolder("XDG_STATE_HOME", ".local/state");
    // With no user folder, the program folder is returned whether it is writable or not.
    return strFolder.empty() ? ProgramFolder() : strFolder;
}
