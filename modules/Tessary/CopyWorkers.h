// The copy-out's workers: a few threads that each make, write, date and close the files handed
// to them, with a copier of their own (its buffers and block writer), reading through the run's
// one reader. Making a file, reading its bytes and writing them cost system calls that wait on
// the target's and the source's file systems; several files in flight at once take a fraction
// of the time one after the other takes.
//
// The run's thread (CCopyRun) hands out the jobs in walk order with their folder and name
// already chosen, and takes their outcomes back in the same order: each job carries the message
// lines it would say, and the run says them when its turn comes. A worker touches nothing of the
// caller's but the cancel flag and the percent, and nothing of the run folder but the
// descriptor its job holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileCopier.h"
#include "ResultStoreAccess.h"
#include "RunFolder.h"
#include "SourceReader.h"

namespace tessary {

// How one file of a copy-out ended.
enum FILE_OUTCOME {
    FILE_WRITTEN,
    FILE_WRITTEN_WITH_ZEROS,
    FILE_FAILED,
    FILE_STOP_FULL,      // the target is full: the run stops
    FILE_STOP_CANCELLED, // stopped at the user's request, its unfinished copy removed
    FILE_STOP_NO_FOLDER, // the run folder cannot be made
    FILE_NOT_STARTED,    // left alone: the run stops before it, or it is to be done again in order
    FILE_INODE_CLEARED,  // not written: its inode was cleared, and nothing of its data is left
};

// One record of the walk: a file to make and write, or a folder or failure whose outcome the
// run's thread knew when it took the record.
struct COPY_JOB {
    uint64_t ullSeq = 0; // its place in the walk, from 0
    STORED_FILE file;
    const VOLUME_SOURCE* pSource = nullptr;
    bool bFolderRecord = false;
    // What the run's thread said of it while taking it, to be said when its turn comes.
    std::vector<std::pair<int32_t, std::string>> vecTakeLines;

    // A file to make and write: where, and under which name.
    bool bCopy = false;
    CRunFolder::PLACE place;
    std::string strWanted;      // its sanitised name
    std::string strName;        // the name given out (when a worker makes it) or made
    std::string strRelative;    // its folder below the run folder, as message lines show it
    bool bByWorker = false;     // handed to a worker (else written on the run's thread in its turn)
    bool bStartChecked = false; // the cancel flag was looked at right before it was started

    // The outcome.
    FILE_OUTCOME nOutcome = FILE_NOT_STARTED;
    bool bFileMade = false;                                    // a whole copy of ours stands under strName
    bool bCreateFailed = false;                                // the file could not be made (nError)
    int nError = 0;                                            // of the failed create or write
    bool bNotOwn = false;                                      // written with a content-mark warning
    bool bCut = false;                                         // a carved file cut at the maximal search size
    std::vector<std::pair<int32_t, std::string>> vecCopyLines; // what its copy has to say
    std::atomic<uint64_t> ullFileDone{0};                      // bytes of it dealt with, for the percent
    std::atomic<bool> bDone{false};                            // its worker has let go of it
};

class CCopyWorkers {
public:
    // Runs a job on a worker, with that worker's copier.
    using EXECUTE = std::function<void(COPY_JOB*, CFileCopier*)>;

    // nMostInFlight: the most jobs ever submitted and not yet done.
    CCopyWorkers(CSourceReader* pReader, EXECUTE fnExecute, size_t nMostInFlight);
    // Waits for the jobs handed out and ends the threads.
    ~CCopyWorkers();
    CCopyWorkers(const CCopyWorkers&) = delete;
    CCopyWorkers& operator=(const CCopyWorkers&) = delete;

    // Starts up to nThreads threads; returns how many run.
    size_t Start(size_t nThreads);
    // Hands out a job (the run's thread only).
    void Submit(COPY_JOB* pJob);
    // Whether a submitted job is done: its outcome may be read, and it may go.
    static bool IsDone(const COPY_JOB* pJob) { return pJob->bDone.load(std::memory_order_acquire); }
    // Waits until a submitted job is done.
    void Wait(const COPY_JOB* pJob);
    // Waits until every job submitted is done.
    void WaitAll();

private:
    void Run(CFileCopier* pCopier);
    // The next job handed out and taken by no worker, or null.
    COPY_JOB* TakeJob();

    CSourceReader* m_pReader;
    EXECUTE m_fnExecute;
    // The jobs handed out, by number: the run's thread fills slot m_ullSubmitted % size and then
    // counts it; a worker takes job m_ullTaken by moving that count on. No slot is filled again
    // before its job is done, as no more than nMostInFlight jobs are ever out.
    std::vector<std::atomic<COPY_JOB*>> m_vecRing;
    std::atomic<uint64_t> m_ullSubmitted{0};
    std::atomic<uint64_t> m_ullTaken{0};
    std::atomic<uint64_t> m_ullFinished{0};
    // Sleeping and waking cost system calls: a worker sleeps only when no job is left, and is
    // woken only then; the run's thread is woken only for the job (or all the jobs) it waits for.
    std::mutex m_Lock;
    std::condition_variable m_Work, m_Done;
    std::atomic<size_t> m_nSleeping{0};
    std::atomic<const COPY_JOB*> m_pAwaited{nullptr};
    std::atomic<bool> m_bAwaitAll{false};
    bool m_bStop = false; // under m_Lock
    std::vector<std::thread> m_vecThreads;
};

} // namespace tessary
