// One copy-out: the ticked files of the result store (or an explicit list of records) written
// under a new run folder in the target, keeping their folders, with percent, state and message
// lines for the progress page, and a stop when the page asks.
//
// A stretch of the source that cannot be read becomes zeros and a message, and the copy goes
// on. A file the scan marked as lying in clusters other files now use (or may have used since)
// is written with a warning that says so, and counted in the last line. A file that cannot be
// written whole is removed again and reported as not recovered; a full target stops the run. Whatever happens, the progress state reaches
// PROGRESS_STATE_FINISHED as the run's very last touch of the caller's record.
//
// Every line said is also kept in a report beside the run folder ("<run folder> report.txt", not
// inside it, so that the folder holds only what was recovered), from the first line on, so that
// the warnings can still be read once the page is gone; its name is the detail line of the
// finished progress record.
//
// The run's own thread walks the files, makes their folders, chooses their names and says every
// line; the files themselves are made and written by a few workers (CopyWorkers.h) while the walk
// goes on, at most a window of them ahead of what has been said. Their outcomes are taken back in
// walk order, so the lines, the names and the counts are those of a run that writes one file
// after the other: a file ahead of its turn that a one-by-one run would not have written (the run
// stopped before it: a cancel, a full target) is removed again, and a file whose failure may come
// from the others in flight (no space, no name, no descriptor left) is written again in its turn,
// the rest of the run then one by one. What is best read in order stays on the run's thread: a
// file of several blocks (a rotating disk would seek between such files at every block), a
// dynamic volume's or a drive letter's, and every file once a read of the source has failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CopyWorkers.h"
#include "FileCopier.h"
#include "ITessary.h"
#include "ResultStoreAccess.h"
#include "RunFolder.h"
#include "SourceDevices.h"
#include "SourceReader.h"

namespace tessary {

struct COPY_REQUEST {
    std::u16string strTarget;     // as the caller gave it
    std::string strRunFolderName; // wanted name of the run folder
    bool bUseList = false;        // the records below in place of the ticked files
    DWORD dwListVolume = 0;
    std::vector<DWORD> vecList;
    SEARCH_PROGRESS* pProgress = nullptr;
    DWORD* pdwFlags = nullptr;
    PFN_MESSAGE_CALLBACK pfnMessage = nullptr;
    void* pMessageContext = nullptr;
    // Workers that write files while the walk goes on; 0 or 1: every file on the run's thread.
    unsigned nWorkers = 0;
};

// Host path of a target given as UTF-16 ('\' only is read as '/'); empty unless absolute.
// The name a copy is written under when none of the file's bytes are its own: "IMG_0002.JPG"
// becomes "IMG_0002 (not its own bytes).JPG" (unchanged when that would be too long a name).
std::string NotOwnName(const std::string& strName);

std::string HostPathOf(const std::u16string& strPath);

class CCopyRun {
public:
    // pAccess null: the store could not be loaded, for the reason strStoreError.
    CCopyRun(IResultStoreAccess* pAccess, const std::string& strStoreError, const COPY_REQUEST& request);
    ~CCopyRun();
    CCopyRun(const CCopyRun&) = delete;
    CCopyRun& operator=(const CCopyRun&) = delete;

    // Runs the copy-out; TESSARY_OK, or the TESSARY_ERR_* that says how it ended.
    int32_t Execute();

    // The run folder, or the target when none was made.
    const std::string& RecoveryFolder() const { return m_strRecoveryFolder; }

private:
    using JOB_PTR = std::unique_ptr<COPY_JOB>;

    // The phases of Execute: the progress record made new, what is to be copied and how much
    // (false when the store cannot say), the workers, the walk over the files, and the end.
    void ResetProgress();
    bool CountFiles(std::vector<STORED_FILE>* pvecListed, uint64_t* pullFiles, uint64_t* pullBytes);
    void StartWorkers(uint64_t ullFiles);
    void TakeFiles(std::vector<STORED_FILE>* pvecListed, uint64_t ullFiles);
    // Says why the run stopped, or the summary of what was written, and finishes.
    int32_t Conclude(uint64_t ullFiles);
    std::string SummaryText() const;
    int32_t Finish(int32_t nResult, const char* pszTitle);
    // Takes the next record of the walk: its folders, its source, its name; hands it to a worker
    // or keeps it for this thread. False when the run stops (m_nStop says why).
    bool Take(STORED_FILE&& file);
    // Before the folders of a record are made or entered: the window settled and the record's own
    // lines said, when the folder open now is not the one every file in flight lies in. False
    // when the run stops.
    bool SettleBeforeFolders(COPY_JOB* pJob, bool bFolder);
    // Queues a taken record and says what is due; false when the run stops.
    bool Queue(JOB_PTR pJob);
    // The oldest record of the window: waits for its worker (or writes it here), says its lines
    // and counts it. False when the run stops there.
    bool SettleHead();
    // Settles the records at the head of the window that are done; every record with bAll.
    bool SettleReady(bool bAll);
    // Makes and writes a job's file, on a worker or (bInOrder) on the run's thread in its turn.
    void WriteJob(COPY_JOB* pJob, CFileCopier* pCopier, bool bInOrder);
    // Whether a failure may come from the other files in flight (when there were any), so that
    // the file is to be written again in its turn.
    static bool MayBeFromOthers(const COPY_JOB& job);
    // The records after the head are done again, one by one in their turn: their copies go.
    void RedoAfterHead();
    // The run stops before the records in the window: what was made for them goes.
    void DropWindow();
    // What is said of a record: at once when nothing before it is still to be said.
    void Say(COPY_JOB* pJob, int32_t nLevel, const std::string& strText);

    void ReportProblems(const std::string& strPath, const COPY_RESULT& result,
                        std::vector<std::pair<int32_t, std::string>>* pvecLines) const;
    // The warning for a file the scan marked as lying in clusters other files use now (or may
    // have used since); true when there was one.
    // The line said of an EXT name whose inode was cleared, which is not written.
    static std::string InodeClearedText(const std::string& strPath);
    bool ReportContentMark(const std::string& strPath, const STORED_FILE& file,
                           std::vector<std::pair<int32_t, std::string>>* pvecLines) const;
    // Where the volume's runs are read from; null when the store holds no such volume. The
    // first time a volume is met, says why its files cannot be read (or what was not checked).
    const VOLUME_SOURCE* SourceOfVolume(COPY_JOB* pJob, DWORD dwVolume);
    // Makes the run folder when the first file or folder is to be written into it, so that a
    // copy-out that can write nothing leaves nothing behind. False (and the message said) when
    // it cannot be made.
    bool EnsureRunFolder(COPY_JOB* pJob);
    // Takes the file's folders (those it does not share with the file before it, as the walk
    // hands them out) into m_vecFolders.
    void TakeFolders(const STORED_FILE& file);
    // The file's path as found, for a message line.
    std::string FoundPath(const STORED_FILE& file) const;

    void Message(int32_t nLevel, const std::string& strText);
    // Opens the report beside the run folder and writes the lines said so far into it.
    void OpenReport();
    // The same, for a report whose name begins with strBase (a path).
    void OpenReportAt(const std::string& strBase);
    // Where the report of a run that made no run folder goes: inside the target, named after the
    // run folder it would have made.
    std::string ReportBaseInTarget() const;
    // Closes the report; its file name (beside the run folder, or inside the target when the run
    // made no run folder), or empty when none was written whole.
    std::string CloseReport();
    bool IsCancelRequested() const;
    // The percent from what the run has settled and what the file in its turn has done.
    void PublishPercent(uint64_t ullWeight);
    void AddSettled(uint64_t ullWeight);
    void SetDetail(const std::string& strText);
    void SetTitle(const std::string& strText);

    IResultStoreAccess* m_pAccess;
    std::string m_strStoreError;
    COPY_REQUEST m_Request;
    std::string m_strRecoveryFolder;

    CRunFolder m_Folder;
    CSourceDevices m_Sources;
    CSourceReader m_Reader;
    CFileCopier m_Copier;
    std::map<DWORD, const VOLUME_SOURCE*> m_mapVolumeSource; // volume -> its source, null when unknown
    bool m_bVolumeFolders;
    std::string m_strTarget; // host path of the target folder
    bool m_bRunFolderMade;
    // The folders of the file at hand, with "Volume n" in front when there are several volumes,
    // and how many of them, from the top, are the folder that m_Folder has open.
    std::vector<std::u16string> m_vecFolders;
    bool m_bHaveFolders;
    DWORD m_dwFoldersVolume;
    size_t m_nFoldersOpen;

    // The records taken and not yet settled, oldest first, and the workers writing them.
    std::unique_ptr<CCopyWorkers> m_pWorkers;
    std::deque<JOB_PTR> m_Window;
    size_t m_nWindow;
    bool m_bInOrder; // every file from now on on the run's thread, in its turn
    uint64_t m_ullNextSeq;
    std::atomic<uint64_t> m_ullHeadSeq;  // the record whose turn it is
    std::atomic<uint64_t> m_ullDropFrom; // workers leave the records from this one on alone
    FILE_OUTCOME m_nStop;                // why the run stopped (FILE_WRITTEN: it did not)
    uint64_t m_ullSeen;                  // records settled

    uint64_t m_ullTotalWeight;
    std::atomic<uint64_t> m_ullSettledWeight;
    std::mutex m_PercentLock;
    uint32_t m_nPercent;
    uint64_t m_ullWritten;
    uint64_t m_ullWithZeros;
    uint64_t m_ullMaybeNotOwn; // written with a warning that its bytes may not be its own
    uint64_t m_ullNoneOwn = 0; // written with a warning that none of its bytes are its own
    uint64_t m_ullCut;         // carved files written cut at the maximal search size
    uint64_t m_ullCleared = 0; // EXT names whose inodes were cleared: listed, not written
    uint64_t m_ullFailed;

    // The report: the lines said before it could be opened, its descriptor (-1 while closed)
    // and its path; m_bReportDone once it is closed or cannot be written.
    std::mutex m_ReportLock;
    std::vector<std::string> m_vecReportLines;
    int m_nReportFd = -1;
    std::string m_strReportPath;
    bool m_bReportDone = false;
};

} // namespace tessary
