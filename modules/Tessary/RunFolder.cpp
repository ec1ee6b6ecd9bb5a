#include "RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
    for (size_t nSlash = strTarget.find('/', 1);; nSlash = strTarget.find('/', nSlash + 1)) {
        const std::string strLevel = strTarget.substr(0, nSlash);
        if (!strLevel.empty() && mkdir(strLevel.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        if (nSlash == std::string::npos)
            break;
    }
    return open(strTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// File systems that keep every name as given, byte for byte: two names are one entry only when
// they are the same bytes (unless a folder folds case, which the run folder's own name shows).
bool KeepsNamesAsGiven(int nFd)
{
    struct statfs sf;
    if (fstatfs(nFd, &sf) != 0)
        return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // XFS
    case 0x9123683EUL: // Btrfs
    case 0x01021994UL: // tmpfs
    case 0x858458F6UL: // ramfs
    case 0xF2F52010UL: // F2FS
    case 0x2FC12FC1UL: // ZFS
    case 0x794C7630UL: // overlayfs (containers), over one of these
        return true;
    default:
        return false;
    }
}

// Whether the folder nParentFd, which holds strName as the folder (nDevice, nInode), takes the
// name with its letters' case turned about as the same entry.
bool FoldsCase(int nParentFd, const std::string& strName, dev_t nDevice, ino_t nInode)
{
    std::string strOther = strName;
    for (char& ch : strOther) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    struct stat st;
    return strOther != strName && fstatat(nParentFd, strOther.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == nDevice && st.st_ino == nInode;
}

} // namespace

CRunFolder::FOLDER_FD::~FOLDER_FD()
{
    // Let go of on error paths: the error being reported stays in errno.
    const int nError = errno;
    if (nFd >= 0)
        close(nFd);
    errno = nError;
}

CRunFolder::CRunFolder() : m_bExactNames(false)
{
}

CRunFolder::~CRunFolder() = default;

void CRunFolder::CloseCurrent()
{
    m_pCurrent.reset();
}

void CRunFolder::CutRelative(size_t nLevels)
{
    m_vecRelativeLength.resize(nLevels);
    m_strCurrentRelative.resize(nLevels == 0 ? 0 : m_vecRelativeLength.back());
}

template <typename MAKE>
int CRunFolder::MakeUnique(FOLDER_NODE* pNode, const std::string& strWanted, MAKE make, std::string* pstrMade)
{
    // References into an unordered_map stay valid when it grows.
    NAME_STATE& wanted = pNode->mapNames[strWanted];
    for (unsigned nTry = 0; nTry < MAX_NAME_TRIES; ++nTry) {
        const bool bPlain = wanted.nNext == 0;
        std::string strName = bPlain ? strWanted : NumberedName(strWanted, wanted.nNext + 1);
        NAME_STATE& name = bPlain ? wanted : pNode->mapNames[strName];
        if (name.bTaken) {
            ++wanted.nNext;
            continue;
        }
        const int nResult = make(strName);
        if (nResult >= 0) {
            name.bTaken = true;
            ++wanted.nNext;
            *pstrMade = std::move(strName);
            return nResult;
        }
        if (errno != EEXIST)
            return -1;
        name.bTaken = true;
        ++wanted.nNext;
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
    const int nRunFd = openat(nTargetFd, strName.c_str(), FOLDER_OPEN_FLAGS);
    const int nError = errno;
    struct stat st;
    m_bExactNames = nRunFd >= 0 && fstat(nRunFd, &st) == 0 && KeepsNamesAsGiven(nRunFd) &&
                    !FoldsCase(nTargetFd, strName, st.st_dev, st.st_ino);
    close(nTargetFd);
    m_strPath = strJoined + strName;
    *pstrWhat = m_strPath;
    if (nRunFd < 0) {
        errno = nError;
        return false;
    }
    m_pRun = std::make_shared<const FOLDER_FD>(nRunFd);
    m_Root.strDiskName.clear();
    m_Root.mapChildren.clear();
    m_Root.mapNames.clear();
    m_vecPath.clear();
    CutRelative(0);
    m_pCurrent = m_pRun;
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
    if (nLevels == nDepth && m_pCurrent)
        return true;
    if (nLevels < nDepth && m_pCurrent && nDepth - nLevels < nLevels) {
        // Up through "..": fewer levels than down from the run folder. Each level must be the
        // folder made there; anything else (the tree moved under us) takes the way by name.
        // (The folder left stays open for whoever still writes into it.)
        std::shared_ptr<const FOLDER_FD> pAt = std::move(m_pCurrent);
        size_t nAt = nDepth;
        while (nAt > nLevels) {
            const int nUp = openat(pAt->nFd, "..", FOLDER_OPEN_FLAGS);
            pAt = nUp >= 0 ? std::make_shared<const FOLDER_FD>(nUp) : nullptr;
            --nAt;
            if (!pAt || !IsFolderMade(pAt->nFd, m_vecPath[nAt - 1]->nDevice, m_vecPath[nAt - 1]->nInode))
                break;
        }
        // The folder reached must still be where it was made, under its name: a folder moved
        // away (and perhaps a link put in its place) is not written into.
        bool bInPlace = false;
        if (pAt && nAt == nLevels && IsFolderMade(pAt->nFd, m_vecPath[nAt - 1]->nDevice, m_vecPath[nAt - 1]->nInode)) {
            const int nParentFd = openat(pAt->nFd, "..", FOLDER_OPEN_FLAGS);
            const FOLDER_NODE* pParent = m_vecPath[nAt - 2];
            const FOLDER_NODE* pHere = m_vecPath[nAt - 1];
            bInPlace = IsFolderMade(nParentFd, pParent->nDevice, pParent->nInode) &&
                       IsNamedFolder(nParentFd, pHere->strDiskName, pHere->nDevice, pHere->nInode);
            if (nParentFd >= 0)
                close(nParentFd);
        }
        if (bInPlace) {
            m_pCurrent = std::move(pAt);
            m_vecPath.resize(nLevels);
            CutRelative(nLevels);
            return true;
        }
    }
    // Down from the run folder, by the names made.
    CloseCurrent();
    m_vecPath.resize(nLevels);
    std::shared_ptr<const FOLDER_FD> pAt = m_pRun;
    for (size_t i = 0; i < nLevels; ++i) {
        const int nChild = openat(pAt->nFd, m_vecPath[i]->strDiskName.c_str(), FOLDER_OPEN_FLAGS);
        const int nError = errno;
        if (nChild < 0 || !IsFolderMade(nChild, m_vecPath[i]->nDevice, m_vecPath[i]->nInode)) {
            if (nChild >= 0)
                close(nChild);
            CutRelative(i);
            m_strCurrentRelative += (i == 0 ? "" : "/") + m_vecPath[i]->strDiskName;
            m_vecPath.resize(i);
            errno = nChild < 0 ? nError : ENOTDIR;
            return false;
        }
        pAt = std::make_shared<const FOLDER_FD>(nChild);
    }
    m_pCurrent = std::move(pAt);
    CutRelative(nLevels);
    return true;
}

bool CRunFolder::Enter(const std::u16string& strFound)
{
    FOLDER_NODE* pNode = m_vecPath.empty() ? &m_Root : m_vecPath.back();
    const std::shared_ptr<const FOLDER_FD> pParent = std::move(m_pCurrent);
    const int nParentFd = pParent->nFd;
    auto it = pNode->mapChildren.find(strFound);
    FOLDER_NODE* pChild = nullptr;
    bool bNew = false;
    if (it != pNode->mapChildren.end()) {
        pChild = it->second.get();
    } else {
        std::string strMade;
        const std::string strWanted = SanitiseComponent(strFound);
        if (MakeUnique(
                pNode, strWanted, [&](const std::string& s) { return mkdirat(nParentFd, s.c_str(), 0777); }, &strMade) <
            0) {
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
    if (nChildFd < 0)
        return false;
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
    m_pCurrent = std::make_shared<const FOLDER_FD>(nChildFd);
    m_vecPath.push_back(pChild);
    m_vecRelativeLength.push_back(m_strCurrentRelative.size());
    return true;
}

int CRunFolder::OpenFolderBelow(size_t nKept, const std::vector<std::u16string>& vecBelow, std::string* pstrRelative)
{
    if (!m_pRun) {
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
    return CurrentFd();
}

int CRunFolder::OpenFolder(const std::vector<std::u16string>& vecFolders, std::string* pstrRelative)
{
    // What the wanted folder shares with the current one.
    size_t nKept = 0;
    while (nKept < vecFolders.size() && nKept < m_vecPath.size() && m_vecPath[nKept]->strFoundName == vecFolders[nKept])
        ++nKept;
    return OpenFolderBelow(nKept, std::vector<std::u16string>(vecFolders.begin() + nKept, vecFolders.end()),
                           pstrRelative);
}

CRunFolder::PLACE CRunFolder::CurrentPlace()
{
    PLACE place;
    place.pFolder = m_pCurrent;
    place.pNode = m_vecPath.empty() ? &m_Root : m_vecPath.back();
    return place;
}

int CRunFolder::CreateFile(const PLACE& place, const std::string& strWanted, std::string* pstrName)
{
    const int nDirFd = place.Fd();
    if (nDirFd < 0 || place.pNode == nullptr) {
        errno = EBADF;
        return -1;
    }
    return MakeUnique(
        place.pNode, strWanted,
        [&](const std::string& s) {
            return openat(nDirFd, s.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        },
        pstrName);
}

int CRunFolder::CreateFile(const std::u16string& strName, std::string* pstrName)
{
    return CreateFile(CurrentPlace(), SanitiseComponent(strName), pstrName);
}

bool CRunFolder::ReserveName(const PLACE& place, const std::string& strWanted, std::string* pstrName)
{
    if (place.pNode == nullptr) {
        errno = EBADF;
        return false;
    }
    return MakeUnique(
               place.pNode, strWanted, [](const std::string&) { return 0; }, pstrName) >= 0;
}

int CRunFolder::CreateNamed(const PLACE& place, const std::string& strName)
{
    const int nDirFd = place.Fd();
    if (nDirFd < 0) {
        errno = EBADF;
        return -1;
    }
    return openat(nDirFd, strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void CRunFolder::RemoveNamed(const PLACE& place, const std::string& strName)
{
    if (place.Fd() >= 0)
        unlinkat(place.Fd(), strName.c_str(), 0);
}

void CRunFolder::NameFreed(const PLACE& place, const std::string& strName)
{
    if (place.pNode == nullptr)
        return;
    auto it = place.pNode->mapNames.find(strName);
    if (it != place.pNode->mapNames.end())
        it->second.bTaken = false;
}

} // namespace tessary
