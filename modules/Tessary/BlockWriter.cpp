/*
 * Writes blocks on a background thread while the caller fills the next ones. A fixed pool of
 * BUFFERS blocks circulates: Take hands one out, the caller fills it, Give queues it for Run, and
 * Run returns it to the free list once WriteAll is done. Start must succeed before any Give,
 * because only Run empties the queue that Wait waits on. The first write error sticks, and later
 * blocks are dropped until Wait reports the error and clears it.
 */
#include "BlockWriter.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessary {

CBlockWriter::CBlockWriter(size_t nBlockBytes) : m_vecBuffers(BUFFERS, std::vector<uint8_t>(nBlockBytes))
{
    for (auto& vecBuffer : m_vecBuffers)
        m_vecFree.push_back(vecBuffer.data());
}

CBlockWriter::~CBlockWriter()
{
    // Run returns only when the queue is empty, so this join waits for every queued block to be
    // written.
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Work.notify_one();
    m_Thread.join();
}

bool CBlockWriter::Start()
{
    try {
        m_Thread = std::thread(&CBlockWriter::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

uint8_t* CBlockWriter::Take()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // When all BUFFERS blocks are out, this waits until Run hands one back.
    m_Done.wait(lock, [this] { return !m_vecFree.empty(); });
    uint8_t* pBlock = m_vecFree.back();
    m_vecFree.pop_back();
    return pBlock;
}

void CBlockWriter::Give(int nFd, uint8_t* pBlock, size_t nBytes, uint64_t ullOffset)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nError != 0) {
            // Nothing after a failed write is written: the copy is unusable anyway.
            m_vecFree.push_back(pBlock);
            return;
        }
        // At most BUFFERS blocks are out of the free list, so the queue has room.
        m_aQueue[(m_nHead + m_nQueued) % BUFFERS] = BLOCK{nFd, pBlock, nBytes, ullOffset};
        ++m_nQueued;
    }
    m_Work.notify_one();
}

bool CBlockWriter::Failed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nError != 0;
}

bool CBlockWriter::Wait(int* pnError)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [this] { return m_nQueued == 0 && !m_bWriting; });
    *pnError = m_nError;
    m_nError = 0;
    return *pnError == 0;
}

void CBlockWriter::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Work.wait(lock, [this] { return m_bStop || m_nQueued != 0; });
        if (m_nQueued == 0)
            return;
        const BLOCK block = m_aQueue[m_nHead];
        m_nHead = (m_nHead + 1) % BUFFERS;
        --m_nQueued;
        m_bWriting = true;
        // Whether to write is decided under the lock, so a block queued before an earlier block
        // failed is returned unwritten.
        const bool bWrite = m_nError == 0;
        lock.unlock();
        int nError = 0;
        if (bWrite && !WriteAll(block.nFd, block.pData, block.nBytes, block.ullOffset))
            nError = errno != 0 ? errno : EIO;
        lock.lock();
        if (nError != 0 && m_nError == 0)
            m_nError = nError;
        m_bWriting = false;
        m_vecFree.push_back(block.pData);
        m_Done.notify_all();
    }
}

bool WriteAll(int nFd, const uint8_t* pData, size_t nBytes, uint64_t ullOffset)
{
    while (nBytes > 0) {
        const ssize_t n = pwrite(nFd, pData, nBytes, static_cast<off_t>(ullOffset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Retrying a zero-byte write would loop forever, so it is reported as ENOSPC.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        pData += n;
        nBytes -= static_cast<size_t>(n);
        ullOffset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace tessary
