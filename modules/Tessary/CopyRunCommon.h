// What the files of one copy-out (CopyRun.cpp: the run and one file; CopyRunWalk.cpp: taking the
// records of the walk; CopyRunReport.cpp: the messages, the report file and the summary) share:
// the progress weight of a file and the wording of counts, errors and paths.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace tessary {

// Progress weight of one file beside its bytes, so that many small files move the bar too.
constexpr uint64_t FILE_WEIGHT = 4096;

inline uint64_t AddSaturating(uint64_t a, uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

inline bool IsTargetFull(int nError)
{
    return nError == ENOSPC || nError == EDQUOT;
}

inline std::string ErrorText(int nError)
{
    return std::strerror(nError);
}

inline std::string Files(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// Longest path a message line or the progress detail shows; a longer one is shown by its end.
constexpr size_t MAX_SHOWN_PATH_BYTES = 1024;

// The path, or "..." and its last folders and name when it is longer than a line shows. Costs
// no more than the part shown, however deep the path.
inline std::string ShownPath(const std::string& strPath)
{
    if (strPath.size() <= MAX_SHOWN_PATH_BYTES)
        return strPath;
    const size_t nFrom = strPath.find('/', strPath.size() - MAX_SHOWN_PATH_BYTES);
    if (nFrom == std::string::npos)
        return ".../" + strPath.substr(strPath.rfind('/') + 1);
    return "..." + strPath.substr(nFrom);
}

} // namespace tessary
