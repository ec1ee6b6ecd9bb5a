/*
 * Runs a small pool of threads that take copy jobs in submission order from a ring, and run each
 * one with the callback and the thread's own copier. The run's thread submits jobs and then waits
 * for one job or for all of them. Three counters (submitted, taken, finished) track the ring.
 * Sleeping and waking go through m_Lock: a notify is sent only when m_nSleeping, m_pAwaited or
 * m_bAwaitAll shows that a thread is waiting.
 */
#include "CopyWorkers.h"

#include <system_error>

namespace tessary {

CCopyWorkers::CCopyWorkers(CSourceReader* pReader, EXECUTE fnExecute, size_t nMostInFlight)
    : m_pReader(pReader), m_fnExecute(std::move(fnExecute)), m_vecRing(nMostInFlight + 1)
{
}

CCopyWorkers::~CCopyWorkers()
{
    // Every submitted job finishes before the stop flag is set. The flag is set under the lock, so
    // a sleeping worker's predicate sees it.
    WaitAll();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
    }
    m_Work.notify_all();
    for (std::thread& thread : m_vecThreads)
        thread.join();
}

size_t CCopyWorkers::Start(size_t nThreads)
{
    while (m_vecThreads.size() < nThreads) {
        // A thread that cannot be created stops the loop. The count returned may be lower than
        // asked for, even 0.
        try {
            m_vecThreads.emplace_back([this] {
                CFileCopier copier(m_pReader);
                Run(&copier);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    return m_vecThreads.size();
}

void CCopyWorkers::Submit(COPY_JOB* pJob)
{
    pJob->bDone.store(false, std::memory_order_relaxed);
    const uint64_t ullSeq = m_ullSubmitted.load(std::memory_order_relaxed);
    // The slot is filled before the count is published. The seq_cst store pairs with the worker's
    // seq_cst increment of m_nSleeping, so either the worker's predicate sees the new job or this
    // load sees the worker asleep.
    m_vecRing[ullSeq % m_vecRing.size()].store(pJob, std::memory_order_relaxed);
    m_ullSubmitted.store(ullSeq + 1, std::memory_order_seq_cst);
    // A worker that found nothing to take has counted itself sleeping first (or sees this job).
    if (m_nSleeping.load(std::memory_order_seq_cst) != 0) {
        {
            // Taking the lock, even empty, keeps the notify from landing between a worker's
            // predicate check and its sleep.
            std::lock_guard<std::mutex> lock(m_Lock);
        }
        m_Work.notify_one();
    }
}

COPY_JOB* CCopyWorkers::TakeJob()
{
    uint64_t ullNext = m_ullTaken.load(std::memory_order_relaxed);
    for (;;) {
        if (ullNext == m_ullSubmitted.load(std::memory_order_acquire))
            return nullptr;
        // The slot cannot be filled again before this job is taken and done.
        COPY_JOB* pJob = m_vecRing[ullNext % m_vecRing.size()].load(std::memory_order_relaxed);
        // On failure, compare_exchange_weak reloads ullNext with the current taken count, and the
        // loop tries that job instead.
        if (m_ullTaken.compare_exchange_weak(ullNext, ullNext + 1, std::memory_order_acq_rel))
            return pJob;
    }
}

void CCopyWorkers::Wait(const COPY_JOB* pJob)
{
    if (IsDone(pJob))
        return;
    std::unique_lock<std::mutex> lock(m_Lock);
    // The awaited job is published under the lock, so the worker finishing it notifies. The
    // predicate reads bDone, which guards against spurious wakeups.
    m_pAwaited.store(pJob, std::memory_order_seq_cst);
    m_Done.wait(lock, [pJob] { return pJob->bDone.load(std::memory_order_seq_cst); });
    m_pAwaited.store(nullptr, std::memory_order_relaxed);
}

void CCopyWorkers::WaitAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // While set, every worker that finishes a job notifies, until finished equals submitted.
    m_bAwaitAll.store(true, std::memory_order_seq_cst);
    m_Done.wait(lock, [this] {
        return m_ullFinished.load(std::memory_order_seq_cst) == m_ullSubmitted.load(std::memory_order_relaxed);
    });
    m_bAwaitAll.store(false, std::memory_order_relaxed);
}

void CCopyWorkers::Run(CFileCopier* pCopier)
{
    for (;;) {
        COPY_JOB* pJob = TakeJob();
        if (pJob == nullptr) {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_nSleeping.fetch_add(1, std::memory_order_seq_cst);
            m_Work.wait(lock, [this] {
                return m_bStop ||
                       m_ullTaken.load(std::memory_order_relaxed) != m_ullSubmitted.load(std::memory_order_seq_cst);
            });
            m_nSleeping.fetch_sub(1, std::memory_order_relaxed);
            // A worker returns only when stopped with nothing left to take, so jobs submitted
            // before the stop still run.
            if (m_bStop && m_ullTaken.load(std::memory_order_relaxed) == m_ullSubmitted.load(std::memory_order_relaxed))
                return;
            continue;
        }
        m_fnExecute(pJob, pCopier);
        // After this the job may go at once: nothing of it is touched again.
        pJob->bDone.store(true, std::memory_order_seq_cst);
        m_ullFinished.fetch_add(1, std::memory_order_seq_cst);
        // The run's thread is woken only when it waits for this job or for all jobs. The empty
        // lock makes sure it is either already asleep or sees bDone before it sleeps.
        if (m_pAwaited.load(std::memory_order_seq_cst) == pJob || m_bAwaitAll.load(std::memory_order_seq_cst)) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
            }
            m_Done.notify_all();
        }
    }
}

} // namespace tessary
