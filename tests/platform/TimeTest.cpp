/*
 * Exercises a Windows-style time layer. It converts between SYSTEMTIME fields, FILETIME ticks (100
 * ns units counted from 1601-01-01 UTC), packed DOS date and time words, and Unix seconds. It also
 * checks local-time conversion under a fixed POSIX zone rule, and the clock and tick-counter
 * readers. Table cases pair each input with its expected ticks. Outputs preset to sentinel values
 * show that a failed conversion leaves its output untouched.
 */
#include "Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "ScopedEnv.h"

namespace {

SYSTEMTIME MakeSystemTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

void ExpectFields(const SYSTEMTIME& st, int y, int mo, int d, int h, int mi, int s, int ms)
{
    EXPECT_EQ(st.wYear, y);
    EXPECT_EQ(st.wMonth, mo);
    EXPECT_EQ(st.wDay, d);
    EXPECT_EQ(st.wHour, h);
    EXPECT_EQ(st.wMinute, mi);
    EXPECT_EQ(st.wSecond, s);
    EXPECT_EQ(st.wMilliseconds, ms);
}

// Years from 1980 go in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0 to 4;
// DosDate(2000, 2, 29) is (20 << 9) | (2 << 5) | 29 = 10333.
WORD DosDate(int y, int m, int d)
{
    return static_cast<WORD>(((y - 1980) << 9) | (m << 5) | d);
}
// Seconds are kept at 2-second resolution in bits 0 to 4; DosTime(12, 34, 56) is (12 << 11) | (34
// << 5) | 28 = 25692, so an odd second cannot be expressed.
WORD DosTime(int h, int m, int s)
{
    return static_cast<WORD>((h << 11) | (m << 5) | (s / 2));
}

TEST(Time, FileTimeAndSystemTimeAtTheirEdges)
{
    // Expected ticks are seconds since 1601 times 10^7; the Unix epoch lies 11644473600 s after
    // it, giving 116444736000000000.
    const struct {
        const char* pszName;
        SYSTEMTIME st;
        uint64_t qwTicks;
        int nDayOfWeek;
    } kCases[] = {
        {"epoch 1601", MakeSystemTime(1601, 1, 1), 0, 1},
        {"unix epoch", MakeSystemTime(1970, 1, 1), 116444736000000000ULL, 4},
        {"DOS epoch", MakeSystemTime(1980, 1, 1), 119600064000000000ULL, 2},
        {"leap day 2000", MakeSystemTime(2000, 2, 29, 12, 34, 56), 125963012960000000ULL, 2},
        {"last DOS moment", MakeSystemTime(2107, 12, 31, 23, 59, 58), 159992927980000000ULL, 6},
        {"milliseconds", MakeSystemTime(1601, 1, 1, 0, 0, 0, 999), 9990000ULL, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The preset value must be overwritten, which shows that a successful conversion writes
        // its output.
        FILETIME ft{12345};
        ASSERT_TRUE(rvd::SystemTimeToFileTime(c.st, ft));
        EXPECT_EQ(ft.qwTicks, c.qwTicks);
        SYSTEMTIME st{};
        ASSERT_TRUE(rvd::FileTimeToSystemTime(ft, st));
        ExpectFields(st, c.st.wYear, c.st.wMonth, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond,
                     c.st.wMilliseconds);
        EXPECT_EQ(st.wDayOfWeek, c.nDayOfWeek);
    }

    // The top of the range the Windows calls accept, and one tick past it.
    SYSTEMTIME st{};
    // 0x7FFFFFFFFFFFFFFF is the largest signed 64-bit tick count; the next value sets the sign bit
    // and must be rejected.
    ASSERT_TRUE(rvd::FileTimeToSystemTime(FILETIME{0x7FFFFFFFFFFFFFFFULL}, st));
    ExpectFields(st, 30828, 9, 14, 2, 48, 5, 477);
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_FALSE(rvd::FileTimeToSystemTime(FILETIME{0x8000000000000000ULL}, st));
}

TEST(Time, SystemTimeRejectsFieldsOutOfRange)
{
    const struct {
        const char* pszName;
        SYSTEMTIME st;
    } kCases[] = {
        {"year 1600", MakeSystemTime(1600, 12, 31)},
        {"year 30828", MakeSystemTime(30828, 1, 1)},
        {"month 0", MakeSystemTime(2000, 0, 1)},
        {"month 13", MakeSystemTime(2000, 13, 1)},
        {"day 0", MakeSystemTime(2000, 1, 0)},
        {"April 31", MakeSystemTime(2001, 4, 31)},
        {"29 Feb 1900", MakeSystemTime(1900, 2, 29)},
        {"hour 24", MakeSystemTime(2000, 1, 1, 24)},
        {"minute 60", MakeSystemTime(2000, 1, 1, 0, 60)},
        {"second 60", MakeSystemTime(2000, 1, 1, 0, 0, 60)},
        {"ms 1000", MakeSystemTime(2000, 1, 1, 0, 0, 0, 1000)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A rejected field must leave the preset 777 in place, so callers can rely on the output
        // being unchanged after a failure.
        FILETIME ft{777};
        EXPECT_FALSE(rvd::SystemTimeToFileTime(c.st, ft));
        EXPECT_EQ(ft.qwTicks, 777u);
    }
}

TEST(Time, DosDateTimeConvertsValidFieldsAndRejectsOthers)
{
    // "last moment" uses the same words as DosDate(2107, 12, 31) and DosTime(23, 59, 58). "leap
    // day 1980" adds 31 + 28 = 59 days of 86400 s to the DOS epoch. "seconds field 30" means 60 s,
    // one past the largest valid value of 29.
    const struct {
        const char* pszName;
        WORD wDate, wTime;
        bool bValid;
        uint64_t qwTicks;
    } kCases[] = {
        {"DOS epoch", DosDate(1980, 1, 1), 0, true, 119600064000000000ULL},
        {"last moment", 0xFF9F, 0xBF7D, true, 159992927980000000ULL},
        {"leap day 2000", DosDate(2000, 2, 29), DosTime(12, 34, 56), true, 125963012960000000ULL},
        {"leap day 1980", DosDate(1980, 2, 29), 0, true, 119600064000000000ULL + 59ULL * 86400 * 10000000},
        {"29 Feb 2100", DosDate(2100, 2, 29), 0, false, 0},
        {"29 Feb 2001", DosDate(2001, 2, 29), 0, false, 0},
        {"30 Feb 2000", DosDate(2000, 2, 30), 0, false, 0},
        {"31 June", DosDate(2010, 6, 31), 0, false, 0},
        {"day 0 (a zeroed entry)", 0, 0, false, 0},
        {"month 0", DosDate(2000, 0, 1), 0, false, 0},
        {"month 13", DosDate(2000, 13, 1), 0, false, 0},
        {"month 15", DosDate(2000, 15, 1), 0, false, 0},
        {"hour 24", DosDate(2000, 1, 1), static_cast<WORD>(24 << 11), false, 0},
        {"minute 60", DosDate(2000, 1, 1), static_cast<WORD>(60 << 5), false, 0},
        {"seconds field 30", DosDate(2000, 1, 1), 30, false, 0},
        {"all ones", 0xFFFF, 0xFFFF, false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FILETIME ft{99};
        EXPECT_EQ(rvd::DosDateTimeToFileTime(c.wDate, c.wTime, ft), c.bValid);
        // A valid word pair must yield exactly the tabled ticks, and an invalid one must keep the
        // preset 99.
        EXPECT_EQ(ft.qwTicks, c.bValid ? c.qwTicks : 99u);
    }
}

TEST(Time, UnixTimeConversions)
{
    FILETIME ft{};
    ASSERT_TRUE(rvd::UnixTimeToFileTime(0, ft));
    EXPECT_EQ(ft.qwTicks, rvd::kFileTimeUnixEpoch);
    ASSERT_TRUE(rvd::UnixTimeToFileTime(-1, ft));
    // One second before the Unix epoch is 10^7 ticks, and the round trip must give back -1.
    EXPECT_EQ(ft.qwTicks, rvd::kFileTimeUnixEpoch - 10000000);
    EXPECT_EQ(rvd::FileTimeToUnixTime(ft), -1);
    // 2038 overflows a signed 32-bit time_t; the 64-bit path must carry on.
    ASSERT_TRUE(rvd::UnixTimeToFileTime(0x80000000LL, ft));
    EXPECT_EQ(rvd::FileTimeToUnixTime(ft), 0x80000000LL);
    ASSERT_TRUE(rvd::UnixTimeToFileTime(-11644473600LL, ft)); // 1601-01-01
    EXPECT_EQ(ft.qwTicks, 0u);
    // -11644473600 maps to tick 0, so one second earlier would need negative ticks and is refused.
    EXPECT_FALSE(rvd::UnixTimeToFileTime(-11644473601LL, ft));
    EXPECT_FALSE(rvd::UnixTimeToFileTime(INT64_MAX, ft));
    // 9999999 ticks is just under one second past the epoch; the remainder below a second is
    // dropped, giving 0 and not 1.
    EXPECT_EQ(rvd::FileTimeToUnixTime(FILETIME{rvd::kFileTimeUnixEpoch + 9999999}), 0);
}

TEST(Time, LocalTimeFollowsTheZoneRuleOfTheMoment)
{
    // Standard time is UTC-5, and daylight time (UTC-4) runs from the second Sunday of March to
    // the first Sunday of November.
    rvdtest::CScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    SYSTEMTIME st{};
    // In November the standard offset applies, so 22:13:20 UTC becomes 17:13:20; the July case
    // below uses daylight time, so 04:26:40 becomes 00:26:40.
    ASSERT_TRUE(rvd::UnixTimeToLocalSystemTime(1700000000, st)); // 2023-11-14 22:13:20 UTC
    ExpectFields(st, 2023, 11, 14, 17, 13, 20, 0);
    EXPECT_EQ(st.wDayOfWeek, 2);
    ASSERT_TRUE(rvd::UnixTimeToLocalSystemTime(1690000000, st)); // 2023-07-22 04:26:40 UTC
    ExpectFields(st, 2023, 7, 22, 0, 26, 40, 0);
    // -1 ms is 23:59:59.999 UTC on the last day of 1969, five hours ahead of the local
    // 18:59:59.999, so negative millisecond counts must borrow correctly.
    ASSERT_TRUE(rvd::UnixMillisToLocalSystemTime(-1, st)); // 1 ms before 1970 UTC
    ExpectFields(st, 1969, 12, 31, 18, 59, 59, 999);

    FILETIME ftUtc{}, ftLocal{}, ftBack{};
    ASSERT_TRUE(rvd::UnixTimeToFileTime(1690000000, ftUtc));
    ASSERT_TRUE(rvd::FileTimeToLocalFileTime(ftUtc, ftLocal));
    // In July local time is 4 hours behind UTC, so the local ticks are 4 × 3600 × 10^7 smaller.
    EXPECT_EQ(ftUtc.qwTicks - ftLocal.qwTicks, 4ULL * 3600 * 10000000);
    ASSERT_TRUE(rvd::LocalFileTimeToFileTime(ftLocal, ftBack));
    EXPECT_EQ(ftBack.qwTicks, ftUtc.qwTicks);

    // 01:30 on 5 Nov 2023 happens twice; the earlier (daylight) moment is 05:30 UTC.
    FILETIME ftAmbiguous{};
    ASSERT_TRUE(rvd::SystemTimeToFileTime(MakeSystemTime(2023, 11, 5, 1, 30), ftAmbiguous));
    ASSERT_TRUE(rvd::LocalFileTimeToFileTime(ftAmbiguous, ftBack));
    EXPECT_EQ(ftBack.qwTicks, 133436358000000000ULL);
    // 02:30 on 12 Mar 2023 never happens; it is read with the standard offset, 07:30 UTC.
    FILETIME ftSkipped{};
    ASSERT_TRUE(rvd::SystemTimeToFileTime(MakeSystemTime(2023, 3, 12, 2, 30), ftSkipped));
    ASSERT_TRUE(rvd::LocalFileTimeToFileTime(ftSkipped, ftBack));
    EXPECT_EQ(ftBack.qwTicks, 133230798000000000ULL);
}

TEST(Time, CurrentTimeAgreesAcrossForms)
{
    rvdtest::CScopedTimeZone zone("UTC0");
    const FILETIME ftNow = rvd::GetSystemTimeAsFileTime();
    SYSTEMTIME stUtc{}, stLocal{};
    rvd::GetSystemTime(stUtc);
    rvd::GetLocalTime(stLocal);
    FILETIME ftUtc{}, ftLocal{};
    ASSERT_TRUE(rvd::SystemTimeToFileTime(stUtc, ftUtc));
    ASSERT_TRUE(rvd::SystemTimeToFileTime(stLocal, ftLocal));
    const uint64_t qwSlack = 5ULL * 10000000;
    // Unsigned wraparound makes this a two-sided check. A difference of -1 s wraps to a huge
    // value, and adding 2.5 s wraps it back to 1.5 s, which passes. Any difference beyond ±2.5 s
    // fails.
    EXPECT_LT(ftUtc.qwTicks - ftNow.qwTicks + qwSlack / 2, qwSlack);
    EXPECT_LT(ftLocal.qwTicks - ftNow.qwTicks + qwSlack / 2, qwSlack);
    EXPECT_GT(ftNow.qwTicks, 133000000000000000ULL); // after 2022
}

TEST(Time, TickCounterIsMonotonicMilliseconds)
{
    const uint64_t qwStart = rvd::GetTickCount64();
    const DWORD dwStart = rvd::GetTickCount();
    uint64_t qwLast = qwStart;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t qwNow = rvd::GetTickCount64();
        ASSERT_GE(qwNow, qwLast);
        qwLast = qwNow;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // DWORD subtraction stays correct even if the 32-bit counter rolls over between the two reads.
    const DWORD dwElapsed = rvd::GetTickCount() - dwStart;
    // 29 and not 30 allows for both readings being rounded to whole milliseconds.
    EXPECT_GE(dwElapsed, 29u);
    EXPECT_LT(dwElapsed, 5000u);
    EXPECT_GE(rvd::GetTickCount64() - qwStart, 29u);
}

} // namespace
