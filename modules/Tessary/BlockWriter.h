// Writes the blocks of a copy on a thread of its own, so that the next block is read from the
// medium while the one before goes into the target file: a large file then takes about as long
// as the slower of its reads and its writes instead of both added up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

class CBlockWriter {
public:
    // Blocks in hand at once: one being read, one being written, one waiting between them.
    static constexpr size_t BUFFERS = 3;

    explicit CBlockWriter(size_t nBlockBytes);
    ~CBlockWriter();
    CBlockWriter(const CBlockWriter&) = delete;
    CBlockWriter& operator=(const CBlockWriter&) = delete;

    // Starts the thread; false when it cannot be started, and the caller then writes itself.
    bool Start();
    // A buffer of the block size that no write uses; waits while every buffer is given.
    uint8_t* Take();
    // Writes nBytes of pBlock (from Take) at ullOffset of nFd after the blocks given before.
    // Once a write has failed, the blocks given after it are not written.
    void Give(int nFd, uint8_t* pBlock, size_t nBytes, uint64_t ullOffset);
    // A write has failed; the copy may stop reading.
    bool Failed();
    // Waits until every block given is written or dropped. False with the errno of the first
    // failed write since the last call; the writer is then ready for the next file.
    bool Wait(int* pnError);

private:
    struct BLOCK {
        int nFd = -1;
        uint8_t* pData = nullptr;
        size_t nBytes = 0;
        uint64_t ullOffset = 0;
    };

    void Run();

    std::vector<std::vector<uint8_t>> m_vecBuffers;
    std::vector<uint8_t*> m_vecFree;
    BLOCK m_aQueue[BUFFERS];
    size_t m_nHead = 0, m_nQueued = 0;
    bool m_bWriting = false;
    int m_nError = 0;
    bool m_bStop = false;
    std::mutex m_Mutex;
    std::condition_variable m_Work, m_Done;
    std::thread m_Thread;
};

// Writes all of nBytes at nOffset, going on after short writes and interruptions; false with
// errno on failure.
bool WriteAll(int nFd, const uint8_t* pData, size_t nBytes, uint64_t ullOffset);

} // namespace tessary
