// The folder one copy-out writes into, and everything below it.
//
// The run folder is made fresh (mkdirat, a numbered name when the wanted one is taken) in the
// target folder, and every folder and file below it is made by this class, relative to an
// open descriptor of its parent: mkdirat, then openat with O_DIRECTORY|O_NOFOLLOW on every
// level, and files with O_CREAT|O_EXCL|O_NOFOLLOW. Nothing that existed before is ever opened
// below the target, so a symbolic link planted in the target (or swapped in for one of our
// folders while we work) is never followed, and no write can land outside the run folder.
//
// Folder names come from the disk and are sanitised (SafeName.h). Folders of the same name as
// found share one folder; a sanitised name that is already taken in its folder (by another
// name that sanitises alike, by a file or by a folder) gets a numbered suffix.
//
// One folder descriptor is open beside the run folder's: the current folder's. Moving to another
// folder opens the levels below what the two share, one by one, and reaches the shared folder
// either down from the run folder or up through "..", whichever passes fewer levels; a folder
// reached through ".." must be the very folder that was made there (device and inode), or the
// way is taken again from the run folder by name. So copying a tree in tree order opens each
// folder a bounded number of times, however deep the tree, and no path longer than one name is
// ever given to the system.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary {

class CRunFolder {
public:
    CRunFolder();
    ~CRunFolder();
    CRunFolder(const CRunFolder&) = delete;
    CRunFolder& operator=(const CRunFolder&) = delete;

    // Opens the target folder (an absolute path; the user's own folders, so links in it are
    // followed and missing levels are made) and makes the run folder strBaseName, or
    // "strBaseName (n)", in it. False with errno and *pstrWhat (the path that failed).
    bool Create(const std::string& strTarget, const std::string& strBaseName, std::string* pstrWhat);

    // Full path of the run folder.
    const std::string& Path() const { return m_strPath; }

    // Descriptor of the folder below the run folder named by vecFolders (names as found), made
    // as needed; valid until the next call. -1 with errno on failure; *pstrRelative then gets
    // the folder's path below the run folder as made so far.
    int OpenFolder(const std::vector<std::u16string>& vecFolders, std::string* pstrRelative);

    // The same for the folder that keeps the first nKept folders of the current one and goes on
    // into vecBelow: the cost is the levels left and entered, not the depth.
    int OpenFolderBelow(size_t nKept, const std::vector<std::u16string>& vecBelow, std::string* pstrRelative);

    // Path below the run folder of the folder that OpenFolder returned last, as made.
    const std::string& CurrentRelative() const { return m_strCurrentRelative; }

    // Creates a new file for writing in the folder that OpenFolder returned last. -1 with errno
    // on failure; *pstrName gets the name as made.
    int CreateFile(const std::u16string& strName, std::string* pstrName);

    // Removes a file that CreateFile made in the current folder (an unfinished copy).
    void RemoveFile(const std::string& strName);

private:
    struct FOLDER_NODE {
        std::u16string strFoundName;
        std::string strDiskName;
        std::map<std::u16string, std::unique_ptr<FOLDER_NODE>> mapChildren;
        // Next suffix number per sanitised name, so that many alike names cost one try each.
        std::unordered_map<std::string, unsigned> mapNextNumber;
        // The folder as made: what ".." must lead to when the way goes up to it.
        dev_t nDevice = 0;
        ino_t nInode = 0;
    };

    // Makes a new entry strWanted, or a numbered form of it, in the folder of pNode: make(name)
    // returns >= 0 or -1 with errno (EEXIST moves on to the next number). Returns make's result
    // and *pstrMade, or -1 with errno.
    template <typename MAKE>
    int MakeUnique(FOLDER_NODE* pNode, const std::string& strWanted, MAKE make, std::string* pstrMade);
    void CloseCurrent();
    // Makes the path nLevels deep (a prefix of m_vecPath) current: opens it and cuts the path.
    bool ReturnTo(size_t nLevels);
    // Goes on from the current folder into its subfolder strFound, made when new.
    bool Enter(const std::u16string& strFound);
    void CutRelative(size_t nLevels);

    int m_nRunFd;
    std::string m_strPath;
    FOLDER_NODE m_Root;
    // The current folder: the way down to it from the run folder, its descriptor (the run
    // folder's own when the path is empty; -1 when none is open) and its path as made, with the
    // length of that path at each level.
    std::vector<FOLDER_NODE*> m_vecPath;
    int m_nCurrentFd;
    std::string m_strCurrentRelative;
    std::vector<size_t> m_vecRelativeLength;
};

} // namespace tessary
