// Taking the records of a copy-out's walk: the volume's source, the run folder and the folders
// of each record, and the window of records the workers write ahead of their turn, settled back
// in walk order.
#include "CopyRun.h"

#include <algorithm>
#include <cerrno>

#include "Charset.h"
#include "CopyRunCommon.h"
#include "SafeName.h"
#include "Veskel.h"
#include "WideText.h"

namespace tessary {

// ----- taking the records of the walk -----------------------------------------------------------

std::string NotOwnName(const std::string& strName)
{
    // The name itself says that the copy is not the file: every cluster of it is another file's
    // now, and a photo's copy would show another photo under the lost one's name. The extension
    // stays, so that the copy still opens as what it holds.
    static const std::string kNote = " (not its own bytes)";
    if (strName.size() + kNote.size() > 255)
        return strName;
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos || nDot == 0)
        return strName + kNote;
    return strName.substr(0, nDot) + kNote + strName.substr(nDot);
}

const VOLUME_SOURCE* CCopyRun::SourceOfVolume(COPY_JOB* pJob, DWORD dwVolume)
{
    auto it = m_mapVolumeSource.find(dwVolume);
    if (it == m_mapVolumeSource.end()) {
        STORED_VOLUME volume{};
        const VOLUME_SOURCE* pSource = nullptr;
        if (m_pAccess->GetVolume(dwVolume, &volume) == 0)
            pSource = &m_Sources.Resolve(volume);
        it = m_mapVolumeSource.emplace(dwVolume, pSource).first;
        const std::string strVolume = "volume " + std::to_string(static_cast<uint64_t>(dwVolume) + 1);
        // Reading some other device at the stored sectors would give another file's bytes.
        if (pSource != nullptr && pSource->nKind == SOURCE_MISSING)
            Say(pJob, TESSARY_MESSAGE_ERROR,
                "The files of " + strVolume + " are not recovered: " + pSource->strProblem + ".");
        else if (pSource != nullptr && !pSource->strCaution.empty())
            Say(pJob, TESSARY_MESSAGE_INFO,
                "The files of " + strVolume + " are read as stored, but " + pSource->strCaution + ".");
        // A failing disk: what the results lack for it is said before any of its files.
        if (pSource != nullptr && !pSource->strScanNote.empty())
            Say(pJob, TESSARY_MESSAGE_WARNING, pSource->strScanNote);
    }
    return it->second;
}

bool CCopyRun::EnsureRunFolder(COPY_JOB* pJob)
{
    if (m_bRunFolderMade)
        return true;
    std::string strWhat;
    if (!m_Folder.Create(m_strTarget, m_Request.strRunFolderName, &strWhat)) {
        Say(pJob, TESSARY_MESSAGE_ERROR,
            "Could not make the folder \"" + strWhat + "\": " + ErrorText(errno) + ". Nothing was recovered.");
        return false;
    }
    m_bRunFolderMade = true;
    m_strRecoveryFolder = m_Folder.Path();
    OpenReport();
    // Names given out ahead are the names made only where the target keeps names as given.
    if (!m_Folder.ExactNames())
        m_bInOrder = true;
    return true;
}

void CCopyRun::TakeFolders(const STORED_FILE& file)
{
    // Results of several volumes each begin with their own "Deleted Files"; a folder per
    // volume keeps them apart.
    const size_t nVolumeLevels = m_bVolumeFolders ? 1 : 0;
    const bool bSameVolume = m_bHaveFolders && file.dwVolume == m_dwFoldersVolume;
    const std::vector<std::u16string>* pBelow = &file.vecFolders;
    size_t nKept = 0;
    STORED_FILE whole;
    if (file.nFoldersKept != 0 && (!bSameVolume || nVolumeLevels + file.nFoldersKept > m_vecFolders.size())) {
        // Folders shared with a file this run did not see: the whole path from the store.
        if (m_pAccess->GetStoredFile(file.dwVolume, file.dwRecord, &whole) == 0)
            pBelow = &whole.vecFolders;
    } else if (bSameVolume) {
        nKept = nVolumeLevels + file.nFoldersKept;
    }
    m_vecFolders.resize(nKept);
    m_nFoldersOpen = std::min(m_nFoldersOpen, nKept);
    if (nKept < nVolumeLevels)
        m_vecFolders.push_back(u"Volume " + rvd::Utf8ToUtf16(std::to_string(static_cast<uint64_t>(file.dwVolume) + 1)));
    m_vecFolders.insert(m_vecFolders.end(), pBelow->begin(), pBelow->end());
    m_bHaveFolders = true;
    m_dwFoldersVolume = file.dwVolume;
}

std::string CCopyRun::FoundPath(const STORED_FILE& file) const
{
    // From the file up, as far as a message line shows a path.
    std::string strPath = SanitiseComponent(file.strName);
    for (size_t i = m_vecFolders.size(); i-- > 0;) {
        if (strPath.size() > MAX_SHOWN_PATH_BYTES)
            return ShownPath(strPath);
        strPath = SanitiseComponent(m_vecFolders[i]) + "/" + strPath;
    }
    return ShownPath(strPath);
}

bool CCopyRun::Take(STORED_FILE&& fileTaken)
{
    if (IsCancelRequested()) {
        m_nStop = FILE_STOP_CANCELLED;
        DropWindow();
        return false;
    }
    // A source that fails to read may be a failing disk: from now on one request at a time.
    if (!m_bInOrder && m_Reader.HasFailedRead())
        m_bInOrder = true;
    JOB_PTR pJob = std::make_unique<COPY_JOB>();
    COPY_JOB* p = pJob.get();
    p->ullSeq = m_ullNextSeq++;
    // Nothing before it is left to say: the look at the cancel flag above is the one before it
    // (unless a worker takes it, which looks again itself).
    p->bStartChecked = m_Window.empty();
    p->file = std::move(fileTaken);
    const STORED_FILE& file = p->file;
    const bool bFolder = (file.dwFlags & STORED_FILE_FOLDER) != 0;
    p->bFolderRecord = bFolder;

    TakeFolders(file);
    const VOLUME_SOURCE* pSource = SourceOfVolume(p, file.dwVolume);
    if (!bFolder && pSource == nullptr) {
        Say(p, TESSARY_MESSAGE_ERROR,
            "\"" + FoundPath(file) + "\" belongs to volume " + std::to_string(file.dwVolume) +
                ", which the result store does not hold; it was not recovered.");
        p->nOutcome = FILE_FAILED;
        return Queue(std::move(pJob));
    }
    // The volume's line (SourceOfVolume) said why: nothing of it is written, not even its folders.
    if (pSource != nullptr && pSource->nKind == SOURCE_MISSING) {
        p->nOutcome = bFolder ? FILE_WRITTEN : FILE_FAILED;
        return Queue(std::move(pJob));
    }
    // An EXT name whose inode was cleared: nothing of its data can be read, and an empty file
    // written under its name would pass for a recovered one.
    if (!bFolder && (file.dwFlags & STORED_FILE_INODE_CLEARED) != 0) {
        Say(p, TESSARY_MESSAGE_WARNING, InodeClearedText(FoundPath(file)));
        p->nOutcome = FILE_INODE_CLEARED;
        return Queue(std::move(pJob));
    }
    if (!SettleBeforeFolders(p, bFolder))
        return false;
    if (!EnsureRunFolder(p)) {
        p->nOutcome = FILE_STOP_NO_FOLDER;
        return Queue(std::move(pJob));
    }
    if (bFolder)
        m_vecFolders.push_back(file.strName);
    // Only the levels below what the folder open now shares with the file's.
    std::string strRelative;
    const int nDirFd = m_Folder.OpenFolderBelow(
        m_nFoldersOpen, std::vector<std::u16string>(m_vecFolders.begin() + m_nFoldersOpen, m_vecFolders.end()),
        &strRelative);
    const int nError = errno;
    if (bFolder)
        m_vecFolders.pop_back();
    m_nFoldersOpen = nDirFd >= 0 ? m_vecFolders.size() : 0;
    if (nDirFd < 0) {
        Say(p, TESSARY_MESSAGE_ERROR,
            "Could not make the folder \"" + ShownPath(strRelative) + "\": " + ErrorText(nError) + "; \"" +
                FoundPath(file) + "\" was not recovered.");
        p->nOutcome = IsTargetFull(nError) ? FILE_STOP_FULL : FILE_FAILED;
        return Queue(std::move(pJob));
    }
    if (bFolder) {
        p->nOutcome = FILE_WRITTEN;
        return Queue(std::move(pJob));
    }
    p->bCopy = true;
    p->pSource = pSource;
    p->place = m_Folder.CurrentPlace();
    p->strRelative = ShownPath(m_Folder.CurrentRelative());
    p->strWanted = SanitiseComponent(file.strName);
    if ((file.dwFlags & STORED_FILE_OVERWRITTEN) != 0 && (file.dwFlags & STORED_FILE_NONE_OWN) != 0)
        p->strWanted = NotOwnName(p->strWanted);
    // Written on this thread in its turn: a file of several blocks (two such files at once would
    // make a rotating disk seek between them at every block), one read through an engine device
    // (whose caches serve one thread) or a drive letter (a floppy drive), and every file when
    // the run goes one by one.
    const bool bInOrder = pSource->nKind != SOURCE_DISK_WINDOW || file.ullSize > CFileCopier::BLOCK_BYTES;
    // While files are written ahead, every name is given out in walk order as it is taken, also
    // that of a file written here in its turn: the files after it take their names after it.
    if (!m_bInOrder && m_Folder.ReserveName(p->place, p->strWanted, &p->strName) && !bInOrder) {
        p->bByWorker = true;
        p->bStartChecked = false;
        m_pWorkers->Submit(p);
    }
    return Queue(std::move(pJob));
}

bool CCopyRun::SettleBeforeFolders(COPY_JOB* p, bool bFolder)
{
    // Folders are made, entered and checked (a folder moved or swapped for a link is not written
    // into) with everything before them said, as a one-by-one run makes and checks them after the
    // lines of the file before: the files in flight are all of the one folder open.
    const bool bFolderWork = !m_bRunFolderMade || bFolder || !m_Folder.HasCurrent() ||
                             m_nFoldersOpen != m_vecFolders.size() || m_Folder.CurrentDepth() != m_vecFolders.size();
    if (!bFolderWork || m_Window.empty())
        return true;
    if (!SettleReady(true))
        return false;
    for (const auto& line : p->vecTakeLines)
        Message(line.first, line.second);
    p->vecTakeLines.clear();
    if (IsCancelRequested()) {
        m_nStop = FILE_STOP_CANCELLED;
        return false;
    }
    p->bStartChecked = true;
    return true;
}

bool CCopyRun::Queue(JOB_PTR pJob)
{
    m_Window.push_back(std::move(pJob));
    if (m_bInOrder)
        return SettleReady(true);
    while (m_Window.size() > m_nWindow)
        if (!SettleHead())
            return false;
    return SettleReady(false);
}

bool CCopyRun::SettleReady(bool bAll)
{
    while (!m_Window.empty()) {
        const COPY_JOB* p = m_Window.front().get();
        if (!bAll && p->bByWorker && !m_pWorkers->IsDone(p))
            return true;
        if (!SettleHead())
            return false;
    }
    return true;
}

bool CCopyRun::MayBeFromOthers(const COPY_JOB& job)
{
    if (job.nOutcome != FILE_FAILED && job.nOutcome != FILE_STOP_FULL)
        return false;
    // Space, descriptors and names are what the files in flight take from one another.
    return job.nError == ENOSPC || job.nError == EDQUOT || job.nError == EMFILE || job.nError == ENFILE ||
           (job.bCreateFailed && job.nError == EEXIST);
}

bool CCopyRun::SettleHead()
{
    COPY_JOB* p = m_Window.front().get();
    if (p->bByWorker) {
        SetDetail(p->strRelative.empty() ? p->strName : p->strRelative + "/" + p->strName);
        m_pWorkers->Wait(p);
    }
    // As a one-by-one run looks before each file: what comes after a cancel is not kept.
    if (!p->bStartChecked && IsCancelRequested()) {
        m_nStop = FILE_STOP_CANCELLED;
        DropWindow();
        return false;
    }
    if (p->bCopy && (!p->bByWorker || p->nOutcome == FILE_NOT_STARTED)) {
        p->bByWorker = false;
        WriteJob(p, &m_Copier, true);
    }
    bool bOthers = MayBeFromOthers(*p) && p->bByWorker;
    for (size_t i = 1; i < m_Window.size() && MayBeFromOthers(*p) && !bOthers; ++i)
        bOthers = m_Window[i]->bByWorker;
    if (bOthers) {
        // Written again in its turn, as if the files after it had not been started, and the
        // rest of the run one by one: the target is nearly full, or not as it seemed.
        RedoAfterHead();
        m_bInOrder = true;
        p->bByWorker = false;
        WriteJob(p, &m_Copier, true);
    }

    for (const auto& line : p->vecTakeLines)
        Message(line.first, line.second);
    for (const auto& line : p->vecCopyLines)
        Message(line.first, line.second);
    const FILE_OUTCOME nOutcome = p->nOutcome;
    switch (nOutcome) {
    case FILE_WRITTEN:
    case FILE_WRITTEN_WITH_ZEROS:
        if (p->bCopy) {
            ++m_ullWritten;
            if (m_Request.pProgress != nullptr)
                __atomic_store_n(&m_Request.pProgress->ullFilesFound, m_ullWritten, __ATOMIC_RELAXED);
            if (p->bNotOwn && (p->file.dwFlags & STORED_FILE_NONE_OWN) != 0)
                ++m_ullNoneOwn;
            else if (p->bNotOwn)
                ++m_ullMaybeNotOwn;
            if (p->bCut)
                ++m_ullCut;
            if (nOutcome == FILE_WRITTEN_WITH_ZEROS)
                ++m_ullWithZeros;
        }
        break;
    case FILE_INODE_CLEARED:
        ++m_ullCleared;
        break;
    case FILE_FAILED:
    case FILE_STOP_FULL:
        ++m_ullFailed;
        // Its copy is gone again (or was never made): the name is free for the files after it.
        if (p->bCopy && !p->strName.empty() && !(p->bCreateFailed && p->nError == EEXIST))
            m_Folder.NameFreed(p->place, p->strName);
        break;
    default:
        break;
    }
    if (nOutcome != FILE_STOP_CANCELLED)
        AddSettled((p->bFolderRecord ? 0 : p->file.ullSize) + FILE_WEIGHT);
    ++m_ullSeen;
    m_ullHeadSeq.store(p->ullSeq + 1, std::memory_order_relaxed);
    m_Window.pop_front();
    if (nOutcome == FILE_STOP_FULL || nOutcome == FILE_STOP_CANCELLED || nOutcome == FILE_STOP_NO_FOLDER) {
        m_nStop = nOutcome;
        DropWindow();
        return false;
    }
    return true;
}

void CCopyRun::RedoAfterHead()
{
    m_ullDropFrom.store(m_Window.front()->ullSeq + 1, std::memory_order_relaxed);
    m_pWorkers->WaitAll();
    for (size_t i = 1; i < m_Window.size(); ++i) {
        COPY_JOB* p = m_Window[i].get();
        if (!p->bCopy)
            continue;
        // Its name stays given: it is made again under it in its turn.
        if (p->bFileMade)
            CRunFolder::RemoveNamed(p->place, p->strName);
        p->bFileMade = false;
        p->bByWorker = false;
        p->bStartChecked = false;
        p->nOutcome = FILE_NOT_STARTED;
        p->vecCopyLines.clear();
    }
    m_ullDropFrom.store(UINT64_MAX, std::memory_order_relaxed);
}

void CCopyRun::DropWindow()
{
    if (m_Window.empty())
        return;
    m_ullDropFrom.store(m_Window.front()->ullSeq, std::memory_order_relaxed);
    if (m_pWorkers)
        m_pWorkers->WaitAll();
    // Folders are made only with nothing left to say before them (Take): a one-by-one run
    // would have made them too, and they stay.
    for (const JOB_PTR& pJob : m_Window)
        if (pJob->bFileMade)
            CRunFolder::RemoveNamed(pJob->place, pJob->strName);
    m_Window.clear();
}

} // namespace tessary
