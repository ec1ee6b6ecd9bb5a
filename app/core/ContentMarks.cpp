/*
 * Turns the STORED_FILE_* flags the result store keeps for a file into yes-or-no tests and one
 * translated sentence. The two tests only mask the flags. ContentMarkText tries the marks in a
 * fixed order and returns the sentence of the first one that matches.
 */
#include "ContentMarks.h"

#include <QCoreApplication>

#include "ResultStoreAccess.h"

namespace {

constexpr DWORD kForeignBytesMarks =
    STORED_FILE_OVERWRITTEN | STORED_FILE_OLD_VERSION | STORED_FILE_SHARED_CLUSTERS | STORED_FILE_UNVERIFIED;

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("ContentMarks", pszText);
}

} // namespace

bool HasForeignBytesMark(DWORD dwStoredFlags)
{
    return (dwStoredFlags & kForeignBytesMarks) != 0;
}

bool HasContentMark(DWORD dwStoredFlags)
{
    return (dwStoredFlags & (kForeignBytesMarks | STORED_FILE_CUT | STORED_FILE_UNREADABLE)) != 0;
}

QString ContentMarkText(DWORD dwStoredFlags, uint64_t ullSize)
{
    // Overwritten together with NONE_OWN is tested before plain overwritten, and an earlier test
    // always wins: OLD_VERSION|CUT gives the old-version sentence, not the cut one.
    if ((dwStoredFlags & STORED_FILE_OVERWRITTEN) != 0 && (dwStoredFlags & STORED_FILE_NONE_OWN) != 0)
        return Tr("Other files now use every one of its clusters: nothing of this file is left, and a copy of it "
                  "holds their bytes, not its own.");
    if ((dwStoredFlags & STORED_FILE_OVERWRITTEN) != 0)
        return Tr("Other files now use some of its clusters: its bytes may not be its own.");
    if ((dwStoredFlags & STORED_FILE_OLD_VERSION) != 0)
        return Tr("An old version of its record, found outside the volume's file table; its clusters are free now "
                  "but may have been used and freed since: its bytes may not be its own.");
    if ((dwStoredFlags & STORED_FILE_SHARED_CLUSTERS) != 0)
        return Tr("Another deleted file claims some of the same clusters and may have been written over it: its "
                  "bytes may not be its own.");
    if ((dwStoredFlags & STORED_FILE_UNVERIFIED) != 0)
        return Tr("The volume's allocation map over some of its clusters could not be read: other files may use "
                  "them now, and its bytes may not be its own.");
    if ((dwStoredFlags & STORED_FILE_CUT) != 0)
        return Tr("Cut at the maximal search size of %1 bytes; the file goes on past it.")
            .arg(static_cast<qulonglong>(ullSize));
    // Both UNREADABLE and FOLDER must be set for the folder sentence; UNREADABLE alone falls
    // through to the file sentence below.
    if ((dwStoredFlags & (STORED_FILE_UNREADABLE | STORED_FILE_FOLDER)) ==
        (STORED_FILE_UNREADABLE | STORED_FILE_FOLDER))
        return Tr("Some sectors of this folder's entries could not be read: its contents could not be read in full, "
                  "and files and folders of it may be missing.");
    if ((dwStoredFlags & STORED_FILE_UNREADABLE) != 0)
        return Tr("Some of its sectors could not be read: those parts of the file are written as zeros.");
    // FOLDER or NONE_OWN alone is no mark and gives an empty string.
    return QString();
}
