/*
 * Checks that processor faults raised inside rvd::RunGuarded reach the translator set by
 * rvd::SetSeTranslator as exception records with Windows-style codes. The translator here,
 * ThrowTestFault, turns each record into a thrown CTestFault. The fixture installs it in SetUp and
 * puts the earlier translator back in TearDown, and CatchFault runs one guarded call and hands
 * back the fault it threw. The cases cover null reads, low writes, division by zero, traps, a
 * truncated mapping, stack overflow, nested guards and concurrent threads. Death tests then check
 * that faults outside a guard, or with no translator, kill the process or go to a handler
 * installed earlier.
 */
#include "FaultGuard.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What the test translator throws: the record's essentials.
struct CTestFault {
    DWORD dwCode;
    uintptr_t uAccess;
    uintptr_t uAddress;
    DWORD dwParameters;
    void* pInstruction;
};

// Throwing from the translator is how a fault leaves the guard. For access violations the tests
// expect the first information entry to hold the access kind (0 read, 1 write) and the second to
// hold the faulting address.
void ThrowTestFault(unsigned int uCode, EXCEPTION_POINTERS* p)
{
    const EXCEPTION_RECORD& r = *p->ExceptionRecord;
    throw CTestFault{uCode, r.ExceptionInformation[0], r.ExceptionInformation[1], r.NumberParameters,
                     r.ExceptionAddress};
}

// Values the optimiser cannot see through, and results it must keep, so that each fault
// happens where it is written even when the caller drops the result.
int* volatile g_pNull = nullptr;
volatile int g_nZero = 0;
// The write lands at this address, and the test expects 0x10 back unchanged as the reported
// address.
volatile uintptr_t g_uLowAddress = 0x10;

int ReadNull()
{
    // Reading through a volatile pointer keeps the load, even though the value is known to be
    // null.
    return *static_cast<volatile int*>(g_pNull);
}
int DivideByZero()
{
    volatile int nNumerator = 1000;
    // The divisor is volatile, so the division happens at run time instead of being folded or
    // dropped.
    volatile int nResult = nNumerator / g_nZero;
    return nResult;
}
void WriteLowAddress()
{
    *reinterpret_cast<volatile int*>(g_uLowAddress) = 1;
}

// Reads a page of a mapping whose file has no bytes behind it: the kernel answers with SIGBUS,
// the case of a disk image truncated under a mapping.
int ReadPastTruncatedMapping(const std::string& strPath)
{
    // O_TRUNC leaves the file zero bytes long, so the single mapped page has no file data behind
    // it.
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping keeps the file referenced, so the descriptor can be closed before the page is
    // touched.
    close(fd);
    if (p == MAP_FAILED)
        return -1;
    // The destructor also runs while the CTestFault thrown out of RunGuarded unwinds, so the page
    // is unmapped on the fault path too.
    struct Unmap {
        void* p;
        ~Unmap() { munmap(p, 4096); }
    } unmap{p};
    // Setup failures return -1 without faulting, which the test then reports as "did not fault".
    return rvd::RunGuarded([&] { return static_cast<int>(*static_cast<volatile char*>(p)); });
}

class FaultGuard : public ::testing::Test {
protected:
    // The earlier translator is kept so that TearDown can restore it and each test starts from the
    // same state.
    void SetUp() override { m_pfnPrevious = rvd::SetSeTranslator(&ThrowTestFault); }
    void TearDown() override { rvd::SetSeTranslator(m_pfnPrevious); }
    SE_TRANSLATOR_FUNCTION m_pfnPrevious = nullptr;
};

template <class F>
CTestFault CatchFault(F&& fn)
{
    try {
        rvd::RunGuarded(std::forward<F>(fn));
    } catch (const CTestFault& fault) {
        return fault;
    }
    // Only reached when fn returned normally. The zeroed record also makes the caller's code
    // checks fail.
    ADD_FAILURE() << "no fault was reported";
    return CTestFault{};
}

TEST_F(FaultGuard, ProcessorFaultsArriveWithTheirCodes)
{
    const CTestFault read = CatchFault([] { return ReadNull(); });
    EXPECT_EQ(read.dwCode, EXCEPTION_ACCESS_VIOLATION);
    // Access-violation records carry two parameters, the access kind and the address, which the
    // next checks read.
    EXPECT_EQ(read.dwParameters, 2u);
    EXPECT_EQ(read.uAccess, 0u);
    EXPECT_EQ(read.uAddress, 0u);
    EXPECT_NE(read.pInstruction, nullptr);

    const CTestFault write = CatchFault([] { WriteLowAddress(); });
    EXPECT_EQ(write.dwCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(write.uAccess, 1u);
    EXPECT_EQ(write.uAddress, 0x10u);

    EXPECT_EQ(CatchFault([] { return DivideByZero(); }).dwCode, EXCEPTION_INT_DIVIDE_BY_ZERO);
    // The compiler's trap instruction is expected to be reported as an illegal instruction.
    EXPECT_EQ(CatchFault([] { __builtin_trap(); }).dwCode, EXCEPTION_ILLEGAL_INSTRUCTION);

    rvdtest::CTempDir dir;
    try {
        // The SIGBUS from the empty mapping must arrive as EXCEPTION_IN_PAGE_ERROR.
        ReadPastTruncatedMapping(dir.File("empty.img"));
        ADD_FAILURE() << "reading past the file did not fault";
    } catch (const CTestFault& fault) {
        EXPECT_EQ(fault.dwCode, EXCEPTION_IN_PAGE_ERROR);
    }
}

TEST_F(FaultGuard, ResultsAndExceptionsPassThrough)
{
    EXPECT_EQ(rvd::RunGuarded([] { return 42; }), 42);
    std::string strText = "abc";
    // A lambda returning a reference gets the same object back, not a copy, as the address
    // comparison proves.
    std::string& strRef = rvd::RunGuarded([&]() -> std::string& { return strText; });
    EXPECT_EQ(&strRef, &strText);
    // A plain C++ exception passes through the guard unchanged.
    EXPECT_THROW(rvd::RunGuarded([] { throw std::runtime_error("plain"); }), std::runtime_error);
    // The guard left by the exception no longer catches, but a new one does.
    EXPECT_EQ(CatchFault([] { return ReadNull(); }).dwCode, EXCEPTION_ACCESS_VIOLATION);
}

TEST_F(FaultGuard, InnermostGuardCatchesAndOuterStaysArmed)
{
    std::vector<std::string> vecSteps;
    try {
        rvd::RunGuarded([&] {
            try {
                // The inner guard takes the divide fault. The null read that follows, inside the
                // outer guard only, must still be caught there, so the steps must read "inner",
                // then "outer".
                rvd::RunGuarded([] { return DivideByZero(); });
            } catch (const CTestFault& fault) {
                vecSteps.push_back(fault.dwCode == EXCEPTION_INT_DIVIDE_BY_ZERO ? "inner" : "wrong");
            }
            return ReadNull();
        });
    } catch (const CTestFault& fault) {
        vecSteps.push_back(fault.dwCode == EXCEPTION_ACCESS_VIOLATION ? "outer" : "wrong");
    }
    EXPECT_EQ(vecSteps, (std::vector<std::string>{"inner", "outer"}));
}

int Recurse(int nDepth)
{
    // Each frame holds at least 512 bytes, so the 256 KiB thread stack is used up after a few
    // hundred calls.
    volatile char buffer[512];
    buffer[0] = static_cast<char>(nDepth);
    if (nDepth == 1 << 30)
        return 0; // never reached: the stack runs out first
    // Using the buffer after the call keeps the recursion from becoming a loop.
    return Recurse(nDepth + 1) + buffer[0];
}

TEST_F(FaultGuard, StackOverflowIsReportedOnTheAlternateStack)
{
    DWORD dwCode = 0;
    bool bRanAfter = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A small stack makes the overflow come quickly. A pthread is used because std::thread cannot
    // set the stack size.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    struct Args {
        DWORD* pCode;
        bool* pRanAfter;
    } args{&dwCode, &bRanAfter};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      Args* a = static_cast<Args*>(p);
                      try {
                          // Once the stack is used up, the fault can only be handled on another
                          // stack, and it must arrive as EXCEPTION_STACK_OVERFLOW.
                          rvd::RunGuarded([] { return Recurse(0); });
                      } catch (const CTestFault& fault) {
                          *a->pCode = fault.dwCode;
                      }
                      // The thread's stack is whole again after the jump.
                      *a->pRanAfter = rvd::RunGuarded([] { return 7; }) == 7;
                      // The thread writes its results through args, which stays alive because the
                      // test joins the thread before reading them.
                      return nullptr;
                  },
                  &args),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(dwCode, EXCEPTION_STACK_OVERFLOW);
    EXPECT_TRUE(bRanAfter);
}

TEST_F(FaultGuard, ThreadsFaultAtTheSameTimeIndependently)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> nReady{0};
    std::vector<int> vecCaught(kThreads, 0);
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                try {
                    rvd::RunGuarded([&] {
                        // Every thread is inside its guard before any of them faults.
                        nReady.fetch_add(1);
                        // The counter only grows, so it reaches kThreads*(r+1) only when every
                        // thread has entered round r's guard. For example, round 2 of 4 threads
                        // waits for 12.
                        while (nReady.load() < kThreads * (r + 1))
                            std::this_thread::yield();
                        // Odd threads divide and even threads read null, so two different codes
                        // are in flight at once. Each thread counts only the code it caused.
                        return t % 2 ? DivideByZero() : ReadNull();
                    });
                } catch (const CTestFault& fault) {
                    if (fault.dwCode == (t % 2 ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_ACCESS_VIOLATION))
                        ++vecCaught[t];
                }
            }
        });
    }
    for (std::thread& thread : vecThreads)
        thread.join();
    // Every thread must have caught its own fault in all 200 rounds.
    EXPECT_EQ(vecCaught, std::vector<int>(kThreads, kRounds));
}

class FaultGuardDeathTest : public FaultGuard {};

TEST_F(FaultGuardDeathTest, FaultOutsideAnyGuardTakesTheDefaultAction)
{
    // The "threadsafe" style re-runs the test binary for the child, so the child is a fresh
    // process rather than a fork of a process that may have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                // The guard catches this read and returns. The unguarded read after it must then
                // take the default SIGSEGV action.
                rvd::RunGuarded([] { return ReadNull(); });
            } catch (const CTestFault&) {
            }
            ReadNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Outside a guard, division by zero keeps its default SIGFPE.
    EXPECT_EXIT(DivideByZero(), ::testing::KilledBySignal(SIGFPE), "");
}

TEST_F(FaultGuardDeathTest, GuardWithoutTranslatorDoesNotCatch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the translator cleared, a fault inside RunGuarded is not caught and the process dies.
    EXPECT_EXIT(
        {
            rvd::SetSeTranslator(nullptr);
            rvd::RunGuarded([] { return ReadNull(); });
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

void PreviousHandler(int, siginfo_t*, void*)
{
    static const char kText[] = "previous handler ran\n";
    // Only write and _exit are used, since stdio and exit are not meant for use inside a signal
    // handler. The parent checks both the text and code 42.
    ssize_t n = write(STDERR_FILENO, kText, sizeof(kText) - 1);
    (void)n;
    _exit(42);
}

TEST(FaultGuardChainDeathTest, FaultsOutsideGuardsGoToTheHandlerInstalledBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler is installed before the translator is set. The guarded read must be caught
    // without reaching it, and only the unguarded read after it must reach it. _exit(1) marks a
    // guard that did not catch.
    EXPECT_EXIT(
        {
            // The child is a fresh process: this handler is in place before ours.
            struct sigaction sa;
            std::memset(&sa, 0, sizeof(sa));
            sa.sa_sigaction = PreviousHandler;
            sa.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &sa, nullptr);
            rvd::SetSeTranslator(&ThrowTestFault);
            bool bCaught = false;
            try {
                rvd::RunGuarded([] { return ReadNull(); });
            } catch (const CTestFault&) {
                bCaught = true;
            }
            if (bCaught)
                ReadNull();
            _exit(1);
        },
        ::testing::ExitedWithCode(42), "previous handler ran");
}

} // namespace
