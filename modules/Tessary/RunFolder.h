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
//
// A folder's descriptor is shared (PLACE): the files of a folder may be written by other threads
// after the run has moved on to other folders, and the descriptor stays open until the last of
// them is done. Names are chosen here, on the run's thread, in the order the files come: which
// names a folder holds is known from what this class made in it (nothing else writes into a new
// run folder), so a name can be given out before its file is made, and the names come out as
// they would if each file were made before the next one is named. ExactNames says whether the
// target file system keeps names as given (one that folds case or otherwise takes two names for
// one does not); otherwise the files are best made one by one in order, with CreateFile.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary {

class CRunFolder {
private:
    struct FOLDER_NODE;

public:
    // An open folder of the run; closed when the last holder lets go.
    struct FOLDER_FD {
        explicit FOLDER_FD(int nFdIn) : nFd(nFdIn) {}
        ~FOLDER_FD();
        FOLDER_FD(const FOLDER_FD&) = delete;
        FOLDER_FD& operator=(const FOLDER_FD&) = delete;
        const int nFd;
    };
    // A folder below the run folder as made: its descriptor, and (for the run's thread) which
    // folder it is. Copies may be used on any thread to make, write and remove files in it.
    struct PLACE {
        std::shared_ptr<const FOLDER_FD> pFolder;
        FOLDER_NODE* pNode = nullptr;
        int Fd() const { return pFolder ? pFolder->nFd : -1; }
    };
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

    // Whether the target file system keeps every name as given, so that names given out ahead
    // (ReserveName) are the names the files get.
    bool ExactNames() const { return m_bExactNames; }

    // Descriptor of the folder below the run folder named by vecFolders (names as found), made
    // as needed; valid until the next call. -1 with errno on failure; *pstrRelative then gets
    // the folder's path below the run folder as made so far.
    int OpenFolder(const std::vector<std::u16string>& vecFolders, std::string* pstrRelative);

    // The same for the folder that keeps the first nKept folders of the current one and goes on
    // into vecBelow: the cost is the levels left and entered, not the depth.
    int OpenFolderBelow(size_t nKept, const std::vector<std::u16string>& vecBelow, std::string* pstrRelative);

    // The folder that OpenFolder returned last, to hold on to after the next call.
    PLACE CurrentPlace();

    // Path below the run folder of the folder that OpenFolder returned last, as made.
    const std::string& CurrentRelative() const { return m_strCurrentRelative; }

    // Whether a folder is open (OpenFolder has not failed since it last succeeded).
    bool HasCurrent() const { return m_pCurrent != nullptr; }
    // How many levels below the run folder the open folder lies.
    size_t CurrentDepth() const { return m_vecPath.size(); }

    // Creates a new file for writing in place, named strWanted (a SanitiseComponent name) or a
    // numbered form of it. -1 with errno on failure; *pstrName gets the name as made.
    int CreateFile(const PLACE& place, const std::string& strWanted, std::string* pstrName);
    // Creates a new file for writing in the folder that OpenFolder returned last.
    int CreateFile(const std::u16string& strName, std::string* pstrName);

    // Gives out the name that CreateFile would make in place next, without making the file: no
    // other name of this class takes it. False (errno EEXIST) when no numbered form is left.
    bool ReserveName(const PLACE& place, const std::string& strWanted, std::string* pstrName);
    // Makes the file of a name given out by ReserveName (any thread). -1 with errno on failure.
    static int CreateNamed(const PLACE& place, const std::string& strName);
    // Removes a file made in place (an unfinished copy); any thread.
    static void RemoveNamed(const PLACE& place, const std::string& strName);
    // The file of a name given out or made in place is no longer there: the name may be made
    // again, as a folder or a file of another wanted name would find it free.
    void NameFreed(const PLACE& place, const std::string& strName);

private:
    // What a folder holds of one name.
    struct NAME_STATE {
        unsigned nNext = 0;  // next suffix number for entries wanted under this name
        bool bTaken = false; // an entry of this name was made (or found) in the folder
    };
    struct FOLDER_NODE {
        std::u16string strFoundName;
        std::string strDiskName;
        std::map<std::u16string, std::unique_ptr<FOLDER_NODE>> mapChildren;
        // By sanitised name: whether it is taken, and the next suffix number for it, so that
        // many alike names cost one try each.
        std::unordered_map<std::string, NAME_STATE> mapNames;
        // The folder as made: what ".." must lead to when the way goes up to it.
        dev_t nDevice = 0;
        ino_t nInode = 0;
    };

    // Makes a new entry strWanted, or a numbered form of it, in the folder of pNode: make(name)
    // returns >= 0 or -1 with errno (EEXIST moves on to the next number). A name known to be
    // taken is passed over without asking. Returns make's result and *pstrMade, or -1 with errno.
    template <typename MAKE>
    int MakeUnique(FOLDER_NODE* pNode, const std::string& strWanted, MAKE make, std::string* pstrMade);
    void CloseCurrent();
    int CurrentFd() const { return m_pCurrent ? m_pCurrent->nFd : -1; }
    // Makes the path nLevels deep (a prefix of m_vecPath) current: opens it and cuts the path.
    bool ReturnTo(size_t nLevels);
    // Goes on from the current folder into its subfolder strFound, made when new.
    bool Enter(const std::u16string& strFound);
    void CutRelative(size_t nLevels);

    std::shared_ptr<const FOLDER_FD> m_pRun;
    std::string m_strPath;
    bool m_bExactNames;
    FOLDER_NODE m_Root;
    // The current folder: the way down to it from the run folder, its descriptor (the run
    // folder's own when the path is empty; none when none is open) and its path as made, with the
    // length of that path at each level.
    std::vector<FOLDER_NODE*> m_vecPath;
    std::shared_ptr<const FOLDER_FD> m_pCurrent;
    std::string m_strCurrentRelative;
    std::vector<size_t> m_vecRelativeLength;
};

} // namespace tessary
