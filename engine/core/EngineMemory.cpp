#include "EngineMemory.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/mman.h>

#include "MemoryStatus.h"
#include "Veskel.h"
#include "common/FatalError.h"

namespace {

const uint64_t BYTES_PER_MIB = 1048576;

[[noreturn]] void ReportOutOfMemory(size_t nSize)
{
    // The size is logged as at least eight hex digits (a 32-bit request word); larger requests
    // show their full width.
    LogInfo("Failed to alloc 0x%08zx bytes", nSize);
    rvdplat::MEMORY_STATUS figures = {0, 0, 0, 0};
    if (!rvdplat::QueryMemoryStatus(&figures))
        LogInfo("Failed to query memory status.");
    LogInfo("Memory status:");
    LogInfo("Total physical memory:%4" PRIu64 " MB\tAvailable physical memory:%4" PRIu64 " MB",
            figures.ullTotalPhys / BYTES_PER_MIB, figures.ullAvailPhys / BYTES_PER_MIB);
    LogInfo("Total   page    files:%4" PRIu64 " MB\tAvailable    page   files:%4" PRIu64 " MB",
            figures.ullTotalPageFile / BYTES_PER_MIB, figures.ullAvailPageFile / BYTES_PER_MIB);
    RaiseFatalOutOfMemory(nSize);
}

#if defined(__SANITIZE_ADDRESS__)
#define RVD_SMALL_OBJECT_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define RVD_SMALL_OBJECT_POOL 0
#endif
#endif
#ifndef RVD_SMALL_OBJECT_POOL
#define RVD_SMALL_OBJECT_POOL 1
#endif

#if RVD_SMALL_OBJECT_POOL
// Small objects (tree nodes, file properties, names, packed runs: a few per found file, millions
// in a large scan) come from slabs of one size class each, carved out of 2 MiB regions that a
// helper thread faults in before they are needed (see CRegionSupply). A malloc'd block costs a
// header and a freshly faulted 4 KiB page every few dozen objects, on the thread that asks for
// it; here objects sit back to back in memory that is already there. Freed objects go to their class's list and are handed out again; regions are kept for
// the life of the process, as the heap would keep them. Under a sanitizer every block stays a
// malloc'd one, so that its checks still see each object.
// The pool's lock, held for a few instructions at a time (a free list's head, a slab's next
// object): taken with one atomic exchange and given back with a plain store, where a mutex
// costs two atomic operations and two calls. A quick scan of 100,000 EXT files takes and gives
// it about half a million times, and spent about a tenth of its tree building on the mutex. A
// thread that finds it taken waits a little, then yields.
class CPoolLock {
public:
    void lock()
    {
        while (m_bTaken.exchange(true, std::memory_order_acquire)) {
            for (unsigned nSpins = 0; m_bTaken.load(std::memory_order_relaxed); ++nSpins) {
                if (nSpins < 64)
                    __builtin_ia32_pause();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { m_bTaken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bTaken{false};
};

// Fresh memory is dear on first touch: the kernel zeroes every page as it is faulted in, and
// on a virtual machine the host may have to back it first. A large tree takes a new 2 MiB region
// for its nodes, or a 2 MiB chunk for its lists and names, every few milliseconds, and its
// building thread spent about a fifth of a million-file EXT scan in those faults. A helper
// thread maps the next regions and backs them (see Populate) before they are needed, so that the
// pool and the large buffers get memory that is already there. It keeps one region ready, and more
// once several were taken (a small scan leaves at most one spare region); when none is ready the
// caller maps and backs one itself. Regions lent as large buffers come
// back when freed, already faulted in, and are handed out again.
class CRegionSupply {
public:
    static constexpr size_t REGION_BYTES = ENGINE_REGION_BYTES;

    // A region aligned to its size, or 0 when none can be had.
    uintptr_t Take()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            ++m_nTaken;
            StartLocked();
            m_Wake.notify_one();
            if (m_nReady > 0)
                return m_anReady[--m_nReady];
        }
        const uintptr_t nBase = MapRegion();
        if (nBase != 0)
            Populate(nBase);
        return nBase;
    }

    // A region for a large buffer, or null; Return gives it back.
    void* Lend()
    {
        const uintptr_t nBase = Take();
        if (nBase == 0)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_Mutex);
        try {
            m_Lent.insert(nBase);
        } catch (...) {
            munmap(reinterpret_cast<void*>(nBase), REGION_BYTES);
            return nullptr;
        }
        return reinterpret_cast<void*>(nBase);
    }

    // False when p is no lent region.
    bool Return(void* p)
    {
        const uintptr_t nBase = reinterpret_cast<uintptr_t>(p);
        if ((nBase & (REGION_BYTES - 1)) != 0)
            return false;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            auto it = m_Lent.find(nBase);
            if (it == m_Lent.end())
                return false;
            m_Lent.erase(it);
            if (m_nReady < MAX_READY) {
                m_anReady[m_nReady++] = nBase;
                return true;
            }
        }
        munmap(p, REGION_BYTES);
        return true;
    }

private:
    // Each ready region is memory held and not yet used: four held 4 MiB more at the peak of a
    // million-file EXT scan than two, which keep up with the threads that take them as well.
    static constexpr size_t MAX_READY = 2;

    static uintptr_t MapRegion()
    {
        // Map twice the size and give back the ends.
        void* pMap = mmap(nullptr, 2 * REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMap == MAP_FAILED)
            return 0;
        const uintptr_t nMap = reinterpret_cast<uintptr_t>(pMap);
        const uintptr_t nBase = (nMap + REGION_BYTES - 1) & ~(REGION_BYTES - 1);
        if (nBase > nMap)
            munmap(pMap, nBase - nMap);
        if (nMap + 2 * REGION_BYTES > nBase + REGION_BYTES)
            munmap(reinterpret_cast<void*>(nBase + REGION_BYTES), nMap + 2 * REGION_BYTES - (nBase + REGION_BYTES));
        // Plain pages, not huge ones: on a machine whose memory the page cache fills, a huge page
        // may first have to be made by compacting memory, which held up the thread that touched
        // it for tens of milliseconds at a time (an EXT3 quick scan of 100,000 files took
        // 0.104-0.182 s with huge pages, 0.104-0.113 s without).
        return nBase;
    }

    // Backs every page of a fresh region at once: one call, where a write to each page costs a
    // fault apiece. On a virtual machine a fault is dear: touching 200 MiB page by page took
    // 2-3 s of processor time here, populating it 0.1 s. A kernel without the call (before 5.14)
    // gets the writes.
    static void Populate(uintptr_t nBase)
    {
#ifdef MADV_POPULATE_WRITE
        if (madvise(reinterpret_cast<void*>(nBase), REGION_BYTES, MADV_POPULATE_WRITE) == 0)
            return;
#endif
        volatile char* p = reinterpret_cast<volatile char*>(nBase);
        for (size_t i = 0; i < REGION_BYTES; i += 4096)
            p[i] = 0;
    }

    void StartLocked()
    {
        if (m_bStarted)
            return;
        m_bStarted = true;
        try {
            std::thread(&CRegionSupply::Run, this).detach();
        } catch (...) {
            // Without the helper every region is mapped when asked for.
        }
    }

    size_t WantedLocked() const
    {
        return m_nTaken < 4 ? 1 : MAX_READY;
    }

    void Run()
    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        for (;;) {
            m_Wake.wait(guard, [this] { return m_nReady < WantedLocked(); });
            guard.unlock();
            const uintptr_t nBase = MapRegion();
            if (nBase != 0)
                Populate(nBase);
            guard.lock();
            if (nBase == 0)
                return;
            if (m_nReady < MAX_READY)
                m_anReady[m_nReady++] = nBase;
            else
                munmap(reinterpret_cast<void*>(nBase), REGION_BYTES);
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    uintptr_t m_anReady[MAX_READY] = {};
    size_t m_nReady = 0;
    size_t m_nTaken = 0;
    bool m_bStarted = false;
    std::set<uintptr_t> m_Lent;
};

// Made on first use and never destroyed: its helper may still run while the process exits.
CRegionSupply& RegionSupply()
{
    static CRegionSupply* pSupply = new CRegionSupply();
    return *pSupply;
}

class CSmallObjectPool {
public:
    static constexpr size_t MAX_BYTES = 128;
    static constexpr size_t CLASS_BYTES = 16;
    static constexpr size_t CLASSES = MAX_BYTES / CLASS_BYTES + 1;

    // The slabs a thread cuts its objects from while it holds a CEngineThreadSlabs.
    struct THREAD_SLABS {
        char* apNext[CLASSES] = {};
        char* apEnd[CLASSES] = {};
    };

    // Null when the size is not pooled or no region can be had (the caller uses malloc).
    void* Allocate(size_t nSize, THREAD_SLABS* pThread)
    {
        const size_t nClass = (nSize + CLASS_BYTES - 1) / CLASS_BYTES; // 1..8
        const size_t nBytes = nClass * CLASS_BYTES;
        // Freed objects are handed out first, so that memory is reused before more is cut;
        // the look without the lock only decides whether the lock is needed.
        if (pThread != nullptr && m_apFree[nClass].load(std::memory_order_relaxed) == nullptr &&
            pThread->apEnd[nClass] - pThread->apNext[nClass] >= static_cast<ptrdiff_t>(nBytes)) {
            void* p = pThread->apNext[nClass];
            pThread->apNext[nClass] += nBytes;
            return p;
        }
        std::lock_guard<CPoolLock> guard(m_Lock);
        FREE_OBJECT* pFree = m_apFree[nClass].load(std::memory_order_relaxed);
        if (pFree != nullptr) {
            m_apFree[nClass].store(pFree->pNext, std::memory_order_relaxed);
            return pFree;
        }
        char*& pNext = pThread != nullptr ? pThread->apNext[nClass] : m_apSlabNext[nClass];
        char*& pEnd = pThread != nullptr ? pThread->apEnd[nClass] : m_apSlabEnd[nClass];
        if (pNext == nullptr || pEnd - pNext < static_cast<ptrdiff_t>(nBytes)) {
            if (pThread != nullptr)
                ReleaseRestLocked(nClass, pNext, pEnd);
            if (!NewSlab(nClass, &pNext, &pEnd))
                return nullptr;
        }
        void* p = pNext;
        pNext += nBytes;
        return p;
    }

    // What is left of a thread's slabs goes to the free lists.
    void ReleaseThreadSlabs(THREAD_SLABS* pThread)
    {
        std::lock_guard<CPoolLock> guard(m_Lock);
        for (size_t nClass = 1; nClass < CLASSES; ++nClass)
            ReleaseRestLocked(nClass, pThread->apNext[nClass], pThread->apEnd[nClass]);
    }
    // False when p is no pooled object (it then came from malloc).
    bool Free(void* p)
    {
        const uintptr_t nAddress = reinterpret_cast<uintptr_t>(p);
        std::lock_guard<CPoolLock> guard(m_Lock);
        // Objects freed one after the other mostly lie in one region (a tree is freed in the
        // order it was made): the region of the last one is tried before the lookup.
        if (m_pLastClasses == nullptr || nAddress - m_nLastRegion >= REGION_BYTES) {
            auto it = m_Regions.upper_bound(nAddress);
            if (it == m_Regions.begin())
                return false;
            --it;
            if (nAddress - it->first >= REGION_BYTES)
                return false;
            m_nLastRegion = it->first;
            m_pLastClasses = &it->second;
        }
        const size_t nClass = (*m_pLastClasses)[(nAddress - m_nLastRegion) / SLAB_BYTES];
        FREE_OBJECT* pObject = static_cast<FREE_OBJECT*>(p);
        pObject->pNext = m_apFree[nClass].load(std::memory_order_relaxed);
        m_apFree[nClass].store(pObject, std::memory_order_relaxed);
        return true;
    }

private:
    static constexpr size_t SLAB_BYTES = 64 * 1024;
    static constexpr size_t REGION_BYTES = ENGINE_REGION_BYTES;
    static constexpr size_t SLABS_PER_REGION = REGION_BYTES / SLAB_BYTES;
    struct FREE_OBJECT {
        FREE_OBJECT* pNext;
    };
    typedef std::array<uint8_t, SLABS_PER_REGION> SLAB_CLASSES;

    // The objects of [pNext, pEnd) go to the free list; the range is emptied.
    void ReleaseRestLocked(size_t nClass, char*& pNext, char*& pEnd)
    {
        const size_t nBytes = nClass * CLASS_BYTES;
        for (; pNext != nullptr && pEnd - pNext >= static_cast<ptrdiff_t>(nBytes); pNext += nBytes) {
            FREE_OBJECT* pObject = reinterpret_cast<FREE_OBJECT*>(pNext);
            pObject->pNext = m_apFree[nClass].load(std::memory_order_relaxed);
            m_apFree[nClass].store(pObject, std::memory_order_relaxed);
        }
        pNext = pEnd = nullptr;
    }

    bool NewSlab(size_t nClass, char** ppNext, char** ppEnd)
    {
        if (m_pRegionNext == nullptr || m_pRegionNext == m_pRegionEnd) {
            const uintptr_t nBase = RegionSupply().Take();
            if (nBase == 0)
                return false;
            m_pRegionNext = reinterpret_cast<char*>(nBase);
            m_pRegionEnd = m_pRegionNext + REGION_BYTES;
            m_Regions.emplace(nBase, SLAB_CLASSES{});
        }
        auto region = std::prev(m_Regions.upper_bound(reinterpret_cast<uintptr_t>(m_pRegionNext)));
        region->second[(reinterpret_cast<uintptr_t>(m_pRegionNext) - region->first) / SLAB_BYTES] =
            static_cast<uint8_t>(nClass);
        *ppNext = m_pRegionNext;
        *ppEnd = m_pRegionNext + SLAB_BYTES;
        m_pRegionNext += SLAB_BYTES;
        return true;
    }

    CPoolLock m_Lock;
    // Changed under the lock only; read without it by threads with slabs of their own.
    std::atomic<FREE_OBJECT*> m_apFree[CLASSES] = {};
    char* m_apSlabNext[CLASSES] = {};
    char* m_apSlabEnd[CLASSES] = {};
    char* m_pRegionNext = nullptr;
    char* m_pRegionEnd = nullptr;
    // Region base -> the size class of each of its slabs. Regions are never given back, so an
    // entry stays where it is for the life of the process.
    std::map<uintptr_t, SLAB_CLASSES> m_Regions;
    // The region Free found last (none while m_pLastClasses is null), and its entry.
    uintptr_t m_nLastRegion = 0;
    const SLAB_CLASSES* m_pLastClasses = nullptr;
};

// Made on first use and never destroyed: objects may be freed while the process exits.
CSmallObjectPool& SmallObjects()
{
    static CSmallObjectPool* pPool = new CSmallObjectPool();
    return *pPool;
}

thread_local CSmallObjectPool::THREAD_SLABS* t_pThreadSlabs = nullptr;
#endif

} // namespace

void* AllocOrRaise(size_t nSize)
{
#if RVD_SMALL_OBJECT_POOL
    if (nSize <= CSmallObjectPool::MAX_BYTES)
        if (void* p = SmallObjects().Allocate(nSize != 0 ? nSize : 1, t_pThreadSlabs))
            return p;
#endif
    // malloc(0) may give null on success; every caller expects a block it can free.
    void* p = std::malloc(nSize ? nSize : 1);
    if (p == nullptr)
        ReportOutOfMemory(nSize);
    return p;
}

void* AllocLargeBuffer(size_t nSize)
{
    const size_t nHugePage = 2u << 20;
#if RVD_SMALL_OBJECT_POOL
    if (nSize == CRegionSupply::REGION_BYTES)
        if (void* pRegion = RegionSupply().Lend())
            return pRegion;
#endif
    void* p = nullptr;
    if (posix_memalign(&p, nHugePage, nSize ? nSize : 1) != 0 || p == nullptr)
        ReportOutOfMemory(nSize);
    // Advice only: without huge pages the buffer works the same.
    if (nSize >= nHugePage)
        madvise(p, nSize / nHugePage * nHugePage, MADV_HUGEPAGE);
    return p;
}

void ReleaseLargeBufferTail(void* p, size_t nUsed, size_t nSize)
{
    const size_t nPage = 4096;
    if (p == nullptr || nUsed >= nSize)
        return;
    const uintptr_t nStart = (reinterpret_cast<uintptr_t>(p) + nUsed + nPage - 1) & ~(nPage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + nSize) & ~(nPage - 1);
    // Advice only: should it fail, the pages stay as they are.
    if (nStart < nEnd)
        madvise(reinterpret_cast<void*>(nStart), nEnd - nStart, MADV_DONTNEED);
}

char* AllocBuffer(size_t nSize)
{
    return static_cast<char*>(AllocOrRaise(nSize));
}

void FreeBuffer(void* p)
{
    FreeMemory(p);
}

void FreeMemory(void* p)
{
    if (p == nullptr)
        return;
#if RVD_SMALL_OBJECT_POOL
    if (SmallObjects().Free(p) || RegionSupply().Return(p))
        return;
#endif
    std::free(p);
}

CEngineThreadSlabs::CEngineThreadSlabs() : m_bOwner(false)
{
#if RVD_SMALL_OBJECT_POOL
    if (t_pThreadSlabs == nullptr) {
        t_pThreadSlabs = new CSmallObjectPool::THREAD_SLABS();
        m_bOwner = true;
    }
#endif
}

CEngineThreadSlabs::~CEngineThreadSlabs()
{
#if RVD_SMALL_OBJECT_POOL
    if (m_bOwner && t_pThreadSlabs != nullptr) {
        SmallObjects().ReleaseThreadSlabs(t_pThreadSlabs);
        delete t_pThreadSlabs;
        t_pThreadSlabs = nullptr;
    }
#endif
}

void RaiseAllocationSizeOverflow()
{
    ReportOutOfMemory(SIZE_MAX);
}

void* CEngineObject::operator new(size_t nSize, const std::nothrow_t&) noexcept
{
    // The engine's allocation never yields null, so the nothrow form behaves like the plain
    // one; the fatal path does not return.
    return AllocOrRaise(nSize);
}

void* CEngineObject::operator new[](size_t nSize, const std::nothrow_t&) noexcept
{
    return AllocOrRaise(nSize);
}
