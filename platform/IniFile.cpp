/*
 * Reads a settings file into memory and parses it into an ordered list of sections, each an
 * ordered list of key/value pairs, which lookups then scan linearly. Load reads the whole file
 * with open and read and hands the text to Parse, which rebuilds the section list from scratch.
 * FindSection and GetString trim the query and match names case-insensitively, so the first match
 * in file order wins. ReadString and ReadDebugConfigString load a fresh object for each lookup and
 * keep no state between calls.
 */
#include "IniFile.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvd {

namespace {

// Upper bound of 16 MiB on the file size Load accepts; a larger regular file makes Load fail
// before any byte is read.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// Strips leading and trailing spaces, tabs, CR, LF, vertical tabs and form feeds; an empty or
// all-blank view yields an empty view. Example: " a b\r" gives "a b".
std::string_view Trim(std::string_view s)
{
    const char* kBlanks = " \t\r\n\v\f";
    const size_t nFirst = s.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return std::string_view();
    const size_t nLast = s.find_last_not_of(kBlanks);
    return s.substr(nFirst, nLast - nFirst + 1);
}

// Folds only ASCII A to Z; every other byte, UTF-8 bytes included, must match exactly. Views of
// different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
    }
    return true;
}

} // namespace

bool CIniFile::Load(const std::string& strPath)
{
    // Cleared first so that a failed open, stat or read leaves the object empty rather than
    // holding an earlier file's sections.
    m_vecSections.clear();
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Settings files are a few lines; anything that is not a plain file of sane size is refused
    // rather than read into memory.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        close(fd);
        return false;
    }
    // The buffer is sized from fstat and filled in a loop, because read may return fewer bytes
    // than asked or be interrupted by a signal, which is retried.
    std::string strText(static_cast<size_t>(st.st_size), '\0');
    size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = read(fd, &strText[nDone], strText.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break; // the file shrank while we read it
        nDone += static_cast<size_t>(n);
    }
    close(fd);
    // Drops the unfilled tail when the file got shorter between fstat and the end of the loop.
    strText.resize(nDone);
    Parse(strText);
    return true;
}

void CIniFile::Parse(std::string_view strText)
{
    m_vecSections.clear();
    // A leading byte-order mark is removed so it does not stick to the first header or key.
    if (strText.substr(0, 3) == "\xEF\xBB\xBF")
        strText.remove_prefix(3);
    CSection* pCurrent = nullptr;
    while (!strText.empty()) {
        // Each pass cuts one line off strText; a last line without a newline takes the rest. A CR
        // before the LF is removed by Trim.
        const size_t nEnd = strText.find('\n');
        std::string_view strLine = Trim(strText.substr(0, nEnd));
        strText.remove_prefix(nEnd == std::string_view::npos ? strText.size() : nEnd + 1);

        if (strLine.empty() || strLine[0] == ';' || strLine[0] == '#')
            continue;
        // The name runs to the first ']' or, without one, to the end of the line; text after ']'
        // is ignored. Duplicate names make separate sections, and lookups only ever reach the
        // first.
        if (strLine[0] == '[') {
            const size_t nClose = strLine.find(']');
            const std::string_view strName =
                Trim(strLine.substr(1, nClose == std::string_view::npos ? std::string_view::npos : nClose - 1));
            m_vecSections.push_back(CSection{std::string(strName), {}});
            // push_back may move earlier sections, but pCurrent is re-pointed on every header, so
            // it always points at the last section pushed.
            pCurrent = &m_vecSections.back();
            continue;
        }
        const size_t nEq = strLine.find('=');
        if (pCurrent == nullptr || nEq == std::string_view::npos)
            continue; // a key before any section, or a line that is no assignment
        const std::string_view strKey = Trim(strLine.substr(0, nEq));
        // The value is everything after the first '=', so keys cannot contain '=' while values
        // can. One matching pair of quotes is stripped: 'x' gives x, but 'x" is kept whole.
        std::string_view strValue = Trim(strLine.substr(nEq + 1));
        if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
            strValue.back() == strValue.front())
            strValue = strValue.substr(1, strValue.size() - 2);
        pCurrent->m_vecEntries.emplace_back(std::string(strKey), std::string(strValue));
    }
}

const CIniFile::CSection* CIniFile::FindSection(std::string_view strSection) const
{
    // Trimming the query lets " Video " find [Video].
    strSection = Trim(strSection);
    for (const CSection& section : m_vecSections) {
        if (EqualsNoCase(section.m_strName, strSection))
            return &section;
    }
    return nullptr;
}

bool CIniFile::HasSection(std::string_view strSection) const
{
    return FindSection(strSection) != nullptr;
}

bool CIniFile::GetString(std::string_view strSection, std::string_view strKey, std::string& strValue) const
{
    const CSection* pSection = FindSection(strSection);
    if (pSection == nullptr)
        return false;
    strKey = Trim(strKey);
    for (const auto& entry : pSection->m_vecEntries) {
        if (EqualsNoCase(entry.first, strKey)) {
            strValue = entry.second;
            return true;
        }
    }
    return false;
}

bool CIniFile::ReadString(const std::string& strPath, std::string_view strSection, std::string_view strKey,
                          std::string& strValue)
{
    CIniFile ini;
    // Short-circuits: GetString never runs when Load fails, so strValue stays untouched.
    return ini.Load(strPath) && ini.GetString(strSection, strKey, strValue);
}

std::string GetDebugConfigPath()
{
    // A set but empty variable gives the same empty result as an unset one.
    const char* pszPath = std::getenv("RAVENDO_DEBUG_CONFIG");
    return pszPath != nullptr ? std::string(pszPath) : std::string();
}

bool ReadDebugConfigString(std::string_view strSection, std::string_view strKey, std::string& strValue)
{
    const std::string strPath = GetDebugConfigPath();
    // An empty path skips the file read entirely.
    return !strPath.empty() && CIniFile::ReadString(strPath, strSection, strKey, strValue);
}

} // namespace rvd
