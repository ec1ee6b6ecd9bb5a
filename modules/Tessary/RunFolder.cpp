#include "RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Charset.h"
#include "SafeName.h"

namespace tessary {

namespace {

// Numbered names tried for one wanted name before giving up: far more than a folder holds
// alike names, and a bound on a folder that someone keeps filling under us.
constexpr unsigned MAX_NAME_TRIES = 100000;

const int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the user's target folder, making the levels that do not exist yet.
int OpenTarget(const std::string& strTarget)
{
    int nFd = open(strTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd >= 0 || errno != ENOENT)
        return nFd;
    for (size_t nSlash = strTarget.find('/', 1); ; nSlash = strTarget.find('/', nSlash + 1)) {
        const std::string strLevel = strTarget.substr(0, nSlash);
        if (!strLevel.empty() && mkdir(strLevel.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        if (nSlash == std::string::npos)
            break;
    }
    return open(strTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

CRunFolder::CRunFolder() : m_nRunFd(-1), m_nCurrentFd(-1) {}

CRunFolder::~CRunFolder()
{
    CloseCurrent();
    if (m_nRunFd >= 0)
        close(m_nRunFd);
}

void CRunFolder::CloseCurrent()
{
    if (m_nCurrentFd >= 0 && m_nCurrentFd != m_nRunFd)
        close(m_nCurrentFd);
    m_nCurrentFd = -1;
}

void CRunFolder::CutRelative(size_t nLevels)
{
    m_vecRelativeLength.resize(nLevels);
    m_strCurrentRelative.resize(nLevels == 0 ? 0 : m_vecRelativeLength.back());
}

template <typename MAKE>
int CRunFolder::MakeUnique(FOLDER_NODE* pNode, const std::string& strWanted, MAKE make, std::string* pstrMade)
{
    unsigned& nNext = pNode->mapNextNumber[strWanted];
    for (unsigned nTry = 0; nTry < MAX_NAME_TRIES; ++nTry) {
        const std::string strName = nNext == 0 ? strWanted : NumberedName(strWanted, nNext + 1);
        const int nResult = make(strName);
        if (nResult >= 0) {
            *pstrMade = strName;
            ++nNext;
            return nResult;
        }
        if (errno != EEXIST)
            return -1;
        ++nNext;
    }
    errno = EEXIST;
    return -1;
}

bool CRunFolder::Create(const std::string& strTarget, const std::string& strBaseName, std::string* pstrWhat)
{
    *pstrWhat = strTarget;
    if (strTarget.empty() || strTarget[0] != '/') {
        errno = EINVAL;
        return false;
    }
    const int nTargetFd = OpenTarget(strTarget);
    if (nTargetFd < 0)
        return false;
    FOLDER_NODE target;
    std::string strName;
    const std::string strWanted = SanitiseComponent(rvd::Utf8ToUtf16(strBaseName));
    const int nMade = MakeUnique(
        &target, strWanted, [&](const std::string& s) { return mkdirat(nTargetFd, s.c_str(), 0777); }, &strName);
    std::string strJoined = strTarget;
    while (strJoined.size() > 1 && strJoined.back() == '/')
        strJoined.pop_back();
    if (strJoined != "/")
        strJoined += '/';
    if (nMade < 0) {
        const int nError = errno;
        close(nTargetFd);
        *pstrWhat = strJoined + strWanted;
        errno = nError;
        return false;
    }
    m_nRunFd = openat(nTargetFd, strName.c_str(), FOLDER_OPEN_FLAGS);
    const int nError = errno;
    close(nTargetFd);
    m_strPath = strJoined + strName;
    *pstrWhat = m_strPath;
    if (m_nRunFd < 0) {
        errno = nError;
        return false;
    }
    m_Root.strDiskName.clear();
    m_Root.mapChildren.clear();
    m_Root.mapNextNumber.clear();
    m_vecPath.clear();
    CutRelative(0);
    m_nCurrentFd = m_nRunFd;
    return true;
}

namespace {

bool IsFolderMade(int nFd, dev_t nDevice, ino_t nInode)
{
    struct stat st;
    return nFd >= 0 && fstat(nFd, &st) == 0 && st.st_dev == nDevice && st.st_ino == nInode;
}

// Whether strName in the folder nParentFd is, right now, the folder made as (nDevice, nInode).
bool IsNamedFolder(int nParentFd, const std::string& strName, dev_t nDevice, ino_t nInode)
{
    struct stat st;
    return fstatat(nParentFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == nDevice && st.st_ino == nInode;
}

} // namespace

bool CRunFolder::ReturnTo(size_t nLevels)
{
    const size_t nDepth = m_vecPath.size();
    if (nLevels == nDepth && m_nCurrentFd >= 0)
        return true;
    if (nLevels < nDepth && m_nCurrentFd >= 0 && nDepth - nLevels < nLevels) {
        // Up through "..": fewer levels than down from the run folder. Each level must be the
        // folder made there; anything else (the tree moved under us) takes the way by name.
        int nFd = m_nCurrentFd;
        m_nCurrentFd = -1;
        size_t nAt = nDepth;
        while (nAt > nLevels) {
            const int nUp = openat(nFd, "..", FOLDER_OPEN_FLAGS);
            if (nFd != m_nRunFd)
                close(nFd);
            nFd = nUp;
            --nAt;
            if (!IsFolderMade(nFd, m_vecPath[nAt - 1]->nDevice, m_vecPath[nAt - 1]->nInode))
                break;
        }
        // The folder reached must still be where it was made, under its name: a folder moved
        // away (and perhaps a link put in its place) is not written into.
        bool bInPlace = false;
        if (nAt == nLevels && IsFolderMade(nFd, m_vecPath[nAt - 1]->nDevice, m_vecPath[nAt - 1]->nInode)) {
            const int nParentFd = openat(nFd, "..", FOLDER_OPEN_FLAGS);
            const FOLDER_NODE* pParent = m_vecPath[nAt - 2];
            const FOLDER_NODE* pHere = m_vecPath[nAt - 1];
            bInPlace = IsFolderMade(nParentFd, pParent->nDevice, pParent->nInode) &&
                       IsNamedFolder(nParentFd, pHere->strDiskName, pHere->nDevice, pHere->nInode);
            if (nParentFd >= 0)
                close(nParentFd);
        }
        if (bInPlace) {
            m_nCurrentFd = nFd;
            m_vecPath.resize(nLevels);
            CutRelative(nLevels);
            return true;
        }
        if (nFd >= 0 && nFd != m_nRunFd)
            close(nFd);
    }
    // Down from the run folder, by the names made.
    CloseCurrent();
    m_vecPath.resize(nLevels);
    int nFd = m_nRunFd;
    for (size_t i = 0; i < nLevels; ++i) {
        const int nChild = openat(nFd, m_vecPath[i]->strDiskName.c_str(), FOLDER_OPEN_FLAGS);
        const int nError = errno;
        if (nFd != m_nRunFd)
            close(nFd);
        if (nChild < 0 || !IsFolderMade(nChild, m_vecPath[i]->nDevice, m_vecPath[i]->nInode)) {
            if (nChild >= 0)
                close(nChild);
            CutRelative(i);
            m_strCurrentRelative += (i == 0 ? "" : "/") + m_vecPath[i]->strDiskName;
            m_vecPath.resize(i);
            errno = nChild < 0 ? nError : ENOTDIR;
            return false;
        }
        nFd = nChild;
    }
    m_nCurrentFd = nFd;
    CutRelative(nLevels);
    return true;
}

bool CRunFolder::Enter(const std::u16string& strFound)
{
    FOLDER_NODE* pNode = m_vecPath.empty() ? &m_Root : m_vecPath.back();
    const int nParentFd = m_nCurrentFd;
    auto it = pNode->mapChildren.find(strFound);
    FOLDER_NODE* pChild = nullptr;
    bool bNew = false;
    if (it != pNode->mapChildren.end()) {
        pChild = it->second.get();
    } else {
        std::string strMade;
        const std::string strWanted = SanitiseComponent(strFound);
        if (MakeUnique(
                pNode, strWanted, [&](const std::string& s) { return mkdirat(nParentFd, s.c_str(), 0777); },
                &strMade) < 0) {
            const int nError = errno;
            m_strCurrentRelative += m_strCurrentRelative.empty() ? strWanted : "/" + strWanted;
            errno = nError;
            return false;
        }
        auto pNew = std::make_unique<FOLDER_NODE>();
        pNew->strFoundName = strFound;
        pNew->strDiskName = strMade;
        pChild = pNew.get();
        pNode->mapChildren.emplace(strFound, std::move(pNew));
        bNew = true;
    }
    m_strCurrentRelative += m_strCurrentRelative.empty() ? pChild->strDiskName : "/" + pChild->strDiskName;
    const int nChildFd = openat(nParentFd, pChild->strDiskName.c_str(), FOLDER_OPEN_FLAGS);
    const int nError = errno;
    if (nParentFd != m_nRunFd)
        close(nParentFd);
    m_nCurrentFd = -1;
    if (nChildFd < 0) {
        errno = nError;
        return false;
    }
    struct stat st;
    if (fstat(nChildFd, &st) != 0 || (!bNew && (st.st_dev != pChild->nDevice || st.st_ino != pChild->nInode))) {
        // Not the folder that was made there.
        const int nStatError = errno;
        close(nChildFd);
        errno = bNew ? nStatError : ENOTDIR;
        return false;
    }
    if (bNew) {
        pChild->nDevice = st.st_dev;
        pChild->nInode = st.st_ino;
    }
    m_nCurrentFd = nChildFd;
    m_vecPath.push_back(pChild);
    m_vecRelativeLength.push_back(m_strCurrentRelative.size());
    return true;
}

int CRunFolder::OpenFolderBelow(size_t nKept, const std::vector<std::u16string>& vecBelow, std::string* pstrRelative)
{
    if (m_nRunFd < 0) {
        errno = EBADF;
        return -1;
    }
    bool bOk = ReturnTo(std::min(nKept, m_vecPath.size()));
    for (size_t i = 0; bOk && i < vecBelow.size(); ++i)
        bOk = Enter(vecBelow[i]);
    if (!bOk) {
        const int nError = errno;
        *pstrRelative = m_strCurrentRelative;
        // The next call finds its way from the run folder again.
        CloseCurrent();
        m_vecPath.clear();
        CutRelative(0);
        errno = nError;
        return -1;
    }
    return m_nCurrentFd;
}

int CRunFolder::OpenFolder(const std::vector<std::u16string>& vecFolders, std::string* pstrRelative)
{
    // What the wanted folder shares with the current one.
    size_t nKept = 0;
    while (nKept < vecFolders.size() && nKept < m_vecPath.size() &&
           m_vecPath[nKept]->strFoundName == vecFolders[nKept])
        ++nKept;
    return OpenFolderBelow(nKept, std::vector<std::u16string>(vecFolders.begin() + nKept, vecFolders.end()),
                           pstrRelative);
}

int CRunFolder::CreateFile(const std::u16string& strName, std::string* pstrName)
{
    if (m_nCurrentFd < 0) {
        errno = EBADF;
        return -1;
    }
    const int nDirFd = m_nCurrentFd;
    return MakeUnique(
        m_vecPath.empty() ? &m_Root : m_vecPath.back(), SanitiseComponent(strName),
        [&](const std::string& s) {
            return openat(nDirFd, s.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        },
        pstrName);
}

void CRunFolder::RemoveFile(const std::string& strName)
{
    if (m_nCurrentFd >= 0)
        unlinkat(m_nCurrentFd, strName.c_str(), 0);
}

} // namespace tessary
