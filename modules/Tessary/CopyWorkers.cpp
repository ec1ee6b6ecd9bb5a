#include "CopyWorkers.h"

#include <system_error>

namespace tessary {

CCopyWorkers::CCopyWorkers(CSourceReader* pReader, EXECUTE fnExecute)
    : m_pReader(pReader), m_fnExecute(std::move(fnExecute))
{
}

CCopyWorkers::~CCopyWorkers()
{
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Done.wait(lock, [this] { return m_Queue.empty() && m_nBusy == 0; });
        m_bStop = true;
    }
    m_Work.notify_all();
    for (std::thread& thread : m_vecThreads)
        thread.join();
}

size_t CCopyWorkers::Start(size_t nThreads)
{
    while (m_vecThreads.size() < nThreads) {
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
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pJob->bDone = false;
        m_Queue.push_back(pJob);
    }
    m_Work.notify_one();
}

bool CCopyWorkers::IsDone(const COPY_JOB* pJob)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return pJob->bDone;
}

void CCopyWorkers::Wait(const COPY_JOB* pJob)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Done.wait(lock, [pJob] { return pJob->bDone; });
}

void CCopyWorkers::WaitAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Done.wait(lock, [this] { return m_Queue.empty() && m_nBusy == 0; });
}

void CCopyWorkers::Run(CFileCopier* pCopier)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Work.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
        if (m_Queue.empty())
            return;
        COPY_JOB* pJob = m_Queue.front();
        m_Queue.pop_front();
        ++m_nBusy;
        lock.unlock();
        m_fnExecute(pJob, pCopier);
        lock.lock();
        --m_nBusy;
        pJob->bDone = true;
        m_Done.notify_all();
    }
}

} // namespace tessary
