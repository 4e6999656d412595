// TIMEDATE encoding, breakdown into TIME, the text forms in both directions,
// the fixable clock and zone, and numbers as text.
#include <vadav/time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kJd20240305 = 2460375;  // a Tuesday

TIMEDATE Td(DWORD ticks, DWORD word1) { return TIMEDATE{{ticks, word1}}; }

DWORD Ticks(int h, int m, int s, int hs) { return DWORD(h * 360000 + m * 6000 + s * 100 + hs); }

// Fixes the local zone for a test and restores the system zone afterwards.
struct FixedZone {
    FixedZone(int zone, int dst) { VadavSetLocalZone(zone, dst); }
    ~FixedZone() {
        VadavUseSystemZone();
        VadavSetClock(nullptr);
    }
};

// The ISO 8601 form built from TIME parts: "%4d-%02d-%02dT%02d:%02d:%02d.%02d" and
// the offset "+hh:mm", a date alone without time part, a time alone without date.
std::string IsoFromTime(const TIMEDATE& td) {
    TIME t{};
    t.GM = td;
    if (TimeGMToLocal(&t)) return "invalid";
    char buf[64];
    std::string out;
    if (t.year != -1) {
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
        out += buf;
    }
    if (t.hour != -1) {
        int o = -t.zone;
        int h = o % 100 + (t.dst ? 1 : 0);
        int m = (o < 0 ? -o : o) / 100;
        snprintf(buf, sizeof buf, "T%02d:%02d:%02d.%02d%+03d:%02d", t.hour, t.minute, t.second, t.hundredth,
                 h, m);
        out += buf;
    }
    return out;
}

TEST(CoreTime, LocalToGMAndBack) {
    struct Case {
        int year, month, day, hour, minute, second, hundredth, zone, dst;
        DWORD ticks, julian;  // expected GM
        int weekday;
    } cases[] = {
        {2024, 3, 5, 14, 3, 9, 25, 0, 0, Ticks(14, 3, 9, 25), kJd20240305, 3},
        {2024, 3, 5, 14, 3, 9, 25, -1, 0, Ticks(13, 3, 9, 25), kJd20240305, 3},       // +01:00
        {2024, 3, 5, 2, 0, 0, 0, -3005, 0, Ticks(20, 30, 0, 0), kJd20240305 - 1, 3},  // +05:30, GM day before
        {2024, 3, 4, 22, 0, 0, 0, 3003, 0, Ticks(1, 30, 0, 0), kJd20240305, 2},       // -03:30, GM day after
        {2024, 7, 4, 20, 0, 0, 0, 5, 1, Ticks(0, 0, 0, 0), 2460497, 5},               // EDT
        {2024, 2, 29, -1, 0, 0, 0, 0, 0, ALLDAY, 2460370, 5},                         // no time part
        {-1, -1, -1, 12, 0, 0, 0, 0, 0, Ticks(12, 0, 0, 0), ANYDAY, -1},              // no date part
        {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1721426, 2},
        {9999, 12, 31, 23, 59, 59, 99, 0, 0, Ticks(23, 59, 59, 99), 5373484, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                        << " zone " << c.zone << " dst " << c.dst);
        TIME t{};
        t.year = c.year, t.month = c.month, t.day = c.day;
        t.hour = c.hour, t.minute = c.minute, t.second = c.second, t.hundredth = c.hundredth;
        t.zone = c.zone, t.dst = c.dst;
        ASSERT_FALSE(TimeLocalToGM(&t));
        EXPECT_EQ(t.GM.Innards[0], c.ticks);
        EXPECT_EQ(t.GM.Innards[1] & TIMEDATE_DATE_MASK, c.julian);
        EXPECT_EQ(TimeExtractTicks(&t.GM), c.ticks);
        EXPECT_EQ(TimeExtractJulianDate(&t.GM), c.julian);

        TIME back{};
        back.GM = t.GM;
        ASSERT_FALSE(TimeGMToLocal(&back));
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day);
        EXPECT_EQ(back.hour, c.hour);
        if (c.hour != -1) {
            EXPECT_EQ(back.minute, c.minute);
            EXPECT_EQ(back.second, c.second);
            EXPECT_EQ(back.hundredth, c.hundredth);
        } else {
            EXPECT_EQ(back.minute, -1);
        }
        EXPECT_EQ(back.zone, c.zone);
        EXPECT_EQ(back.dst, c.dst);
        EXPECT_EQ(back.weekday, c.weekday);
    }
}

TEST(CoreTime, BadFieldsAreRefused) {
    struct Case {
        int year, month, day, hour, minute, second, hundredth, zone;
    } cases[] = {
        {2023, 2, 29, 0, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0, 0},  {2024, 1, 1, 0, 60, 0, 0, 0}, {2024, 1, 1, 0, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, 0, 100, 0}, {2024, 1, 1, 0, 0, 0, 0, 16}, {2024, 1, 1, 0, 0, 0, 0, 2001},
        {0, 1, 1, 0, 0, 0, 0, 0},      {10000, 1, 1, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TIME t{};
        t.year = c.year, t.month = c.month, t.day = c.day, t.hour = c.hour;
        t.minute = c.minute, t.second = c.second, t.hundredth = c.hundredth, t.zone = c.zone;
        EXPECT_TRUE(TimeLocalToGM(&t)) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                       << c.minute << " zone " << c.zone;
    }
    EXPECT_TRUE(TimeLocalToGM(nullptr));
    EXPECT_TRUE(TimeGMToLocal(nullptr));
    TIME w{};
    TimeConstant(TIMEDATE_WILDCARD, &w.GM);
    EXPECT_TRUE(TimeGMToLocal(&w)) << "neither date nor time";
    TIME bad{};
    bad.GM = Td(TICKS_IN_DAY, kJd20240305);
    EXPECT_TRUE(TimeGMToLocal(&bad)) << "ticks past the day";
}

TEST(CoreTime, ZoneOfTheTimeDecidesTheBreakdown) {
    // 13:03:09.25 GMT recorded as +01:00 breaks down as 14:03 there and 08:03 in EST.
    TIME t{};
    t.GM = Td(Ticks(13, 3, 9, 25), kJd20240305 | TIMEDATE_EAST | (1u << 24));
    ASSERT_FALSE(TimeGMToLocal(&t));
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.zone, -1);
    t.zone = 5;
    t.dst = 0;
    ASSERT_FALSE(TimeGMToLocalZone(&t));
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.zone, 5);
}

TEST(CoreTime, IsoFormsFromTimeParts) {
    struct Case {
        int zone, dst;
        DWORD ticks, julian;
        const char* iso;
    } cases[] = {
        {0, 0, Ticks(13, 3, 9, 25), kJd20240305, "2024-03-05T13:03:09.25+00:00"},
        {-1, 0, Ticks(13, 3, 9, 25), kJd20240305, "2024-03-05T14:03:09.25+01:00"},
        {-1, 1, Ticks(13, 3, 9, 25), kJd20240305, "2024-03-05T15:03:09.25+02:00"},
        {-3005, 0, Ticks(20, 30, 0, 0), kJd20240305, "2024-03-06T02:00:00.00+05:30"},
        {3003, 0, Ticks(1, 0, 0, 0), kJd20240305, "2024-03-04T21:30:00.00-03:30"},
        {0, 0, ALLDAY, kJd20240305, "2024-03-05"},
        {0, 0, Ticks(9, 15, 0, 0), ANYDAY, "T09:15:00.00+00:00"},
    };
    for (const auto& c : cases) {
        TIME z{};
        z.year = 2000, z.month = 1, z.day = 1, z.hour = 0, z.zone = c.zone, z.dst = c.dst;
        ASSERT_FALSE(TimeLocalToGM(&z));
        DWORD zoneBits = z.GM.Innards[1] & ~TIMEDATE_DATE_MASK;
        EXPECT_EQ(IsoFromTime(Td(c.ticks, c.julian | zoneBits)), c.iso);
    }
}

TEST(CoreTime, TextFormsBothWays) {
    FixedZone fixed(-1, 0);  // local zone +01:00
    struct Case {
        TIMEDATE value;
        TFMT format;
        const char* text;
    } cases[] = {
        // 13:03:09 GMT recorded in +01:00
        {Td(Ticks(13, 3, 9, 0), kJd20240305 | TIMEDATE_EAST | (1u << 24)),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME},
         "03/05/2024 02:03:09 PM"},
        {Td(Ticks(13, 3, 9, 0), kJd20240305 | TIMEDATE_EAST | (1u << 24)),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME},
         "03/05/2024 02:03:09 PM GMT+01:00"},
        {Td(Ticks(13, 3, 9, 0), kJd20240305),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_SOMETIMES, TSFMT_DATETIME},
         "03/05/2024 01:03:09 PM GMT"},
        {Td(Ticks(0, 30, 0, 0), kJd20240305),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME},
         "03/05/2024 12:30:00 AM GMT"},
        {Td(Ticks(12, 0, 0, 0), kJd20240305 | (5u << 24) | (2u << 28)),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME},
         "03/05/2024 06:30:00 AM GMT-05:30"},
        {Td(ALLDAY, kJd20240305), {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME}, "03/05/2024"},
        {Td(Ticks(9, 15, 0, 0), ANYDAY | TIMEDATE_EAST | (1u << 24)),
         {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME},
         "10:15:00 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[81];
        WORD len = 0;
        ASSERT_EQ(ConvertTIMEDATEToText(nullptr, &c.format, &c.value, buf, sizeof buf, &len), NOERROR);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, strlen(c.text));
        // Reading the text back gives the same instant.
        char* p = buf;
        TIMEDATE back{};
        ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, len, &back), NOERROR);
        EXPECT_EQ(p, buf + len);
        EXPECT_EQ(back.Innards[0], c.value.Innards[0]);
        EXPECT_EQ(back.Innards[1] & TIMEDATE_DATE_MASK, c.value.Innards[1] & TIMEDATE_DATE_MASK);
    }
}

TEST(CoreTime, OtherTextLayouts) {
    FixedZone fixed(0, 0);
    TIMEDATE now = Td(Ticks(10, 0, 0, 0), kJd20240305);
    VadavSetClock(&now);
    TIMEDATE v = Td(Ticks(14, 3, 9, 0), kJd20240305);
    TIMEDATE nextYear = Td(Ticks(14, 3, 9, 0), kJd20240305 + 366);
    INTLFORMAT intl;
    OSGetIntlSettings(&intl, sizeof intl);
    INTLFORMAT h24 = intl;
    h24.Flags |= CLOCK_24_HOUR;
    INTLFORMAT dmy = intl;
    dmy.Flags = (dmy.Flags & ~DATE_MDY) | DATE_DMY;
    strcpy(dmy.DateString, ".");
    struct Case {
        const INTLFORMAT* intl;
        TIMEDATE value;
        TFMT format;
        const char* text;
    } cases[] = {
        {nullptr, v, {TDFMT_FULL, TTFMT_PARTIAL, TZFMT_NEVER, TSFMT_DATETIME}, "03/05/24 02:03 PM"},
        {nullptr, v, {TDFMT_PARTIAL, TTFMT_HOUR, TZFMT_NEVER, TSFMT_DATETIME}, "03/05 02 PM"},
        {nullptr, v, {TDFMT_DPARTIAL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE}, "03/2024"},
        {nullptr, v, {TDFMT_CPARTIAL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE}, "03/05"},
        {nullptr, nextYear, {TDFMT_CPARTIAL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE}, "03/06/2025"},
        {nullptr, v, {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_CDATETIME}, "Today 02:03:09 PM"},
        {&h24, v, {TDFMT_PARTIAL, TTFMT_FULL, TZFMT_NEVER, TSFMT_TIME}, "14:03:09"},
        {&dmy, v, {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE}, "05.03.2024"},
    };
    for (const auto& c : cases) {
        char buf[81];
        EXPECT_EQ(ConvertTIMEDATEToText(c.intl, &c.format, &c.value, buf, sizeof buf, nullptr), NOERROR);
        EXPECT_STREQ(buf, c.text);
    }
    // Pairs, and a buffer too small: cut, terminated, reported.
    TIMEDATE_PAIR pair{v, Td(ALLDAY, kJd20240305 + 1)};
    char buf[163];
    WORD len = 0;
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len), NOERROR);
    EXPECT_STREQ(buf, "03/05/2024 02:03:09 PM - 03/06/2024");
    char small[8];
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &v, small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "03/05/2");
    EXPECT_EQ(len, 7);
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, nullptr, buf, sizeof buf, &len), ERR_BAD_PARAM);
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &v, nullptr, 10, &len), ERR_BAD_PARAM);
    TIMEDATE wild;
    TimeConstant(TIMEDATE_WILDCARD, &wild);
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &wild, buf, sizeof buf, &len), ERR_TIME_CONVERSION);
    EXPECT_STREQ(buf, "");
}

TEST(CoreTime, ReadingText) {
    FixedZone fixed(5, 0);  // local zone: 5 hours west
    TIMEDATE now = Td(Ticks(15, 0, 0, 0), kJd20240305);
    VadavSetClock(&now);
    struct Case {
        const char* text;
        STATUS status;
        DWORD ticks, julian;  // GM
    } cases[] = {
        {"03/05/2024 02:03:09 PM", NOERROR, Ticks(19, 3, 9, 0), kJd20240305},
        {"3/5/2024 14:03", NOERROR, Ticks(19, 3, 0, 0), kJd20240305},
        {"03/05/24 12:00:00 AM GMT", NOERROR, Ticks(0, 0, 0, 0), kJd20240305},
        {"03/05/2024 12:00:00.5 PM +0100", NOERROR, Ticks(11, 0, 0, 50), kJd20240305},
        {"2024-03-05 23:30 GMT-05:30", NOERROR, Ticks(5, 0, 0, 0), kJd20240305 + 1},
        {"Tue, 05 Mar 2024 14:03:09 +0100", NOERROR, Ticks(13, 3, 9, 0), kJd20240305},
        {"Tue, 5 Mar 2024 14:03:09 GMT", NOERROR, Ticks(14, 3, 9, 0), kJd20240305},
        {"Tue, 05 Mar 2024 14:03:09", NOERROR, Ticks(19, 3, 9, 0), kJd20240305},
        {"05-Mar-2024 09:00 EDT", NOERROR, Ticks(13, 0, 0, 0), kJd20240305},
        {"  03/05/2024  ", NOERROR, ALLDAY, kJd20240305},
        {"03/05", NOERROR, ALLDAY, kJd20240305},
        {"today", NOERROR, ALLDAY, kJd20240305},
        {"Yesterday", NOERROR, ALLDAY, kJd20240305 - 1},
        {"10:15 AM", NOERROR, Ticks(15, 15, 0, 0), ANYDAY},
        {"12:00 PM GMT", NOERROR, Ticks(12, 0, 0, 0), ANYDAY},
        {"02/30/2024", ERR_TIME_CONVERSION, 0, 0},
        {"13/01/2024", ERR_TIME_CONVERSION, 0, 0},
        {"03/05/2024 25:00", ERR_TIME_CONVERSION, 0, 0},
        {"03/05/2024 13:00 PM", ERR_TIME_CONVERSION, 0, 0},
        {"03/05/2024 10:00 +2500", ERR_TIME_CONVERSION, 0, 0},
        {"03/05/2024 garbage", ERR_TIME_CONVERSION, 0, 0},
        {"2024-03-05T14:03:09Z", ERR_TIME_CONVERSION, 0, 0},
        {"", ERR_TIME_CONVERSION, 0, 0},
        {"hello", ERR_TIME_CONVERSION, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string copy = c.text;
        char* p = copy.data();
        TIMEDATE out = Td(1, 2);
        STATUS s = ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(copy.size()), &out);
        EXPECT_EQ(s, c.status);
        if (s == NOERROR) {
            EXPECT_EQ(out.Innards[0], c.ticks);
            EXPECT_EQ(out.Innards[1] & TIMEDATE_DATE_MASK, c.julian);
        } else {
            EXPECT_EQ(out.Innards[0], 1u) << "untouched on failure";
            EXPECT_EQ(p, copy.data());
        }
    }
    // maxLength bounds the reading.
    char text[] = "03/05/2024 02:03:09 PM";
    char* p = text;
    TIMEDATE out{};
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, 10, &out), NOERROR);
    EXPECT_EQ(out.Innards[0], ALLDAY);
    EXPECT_EQ(p, text + 10);
    EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, nullptr, 10, &out), ERR_BAD_PARAM);
}

TEST(CoreTime, FieldDisplaySettings) {
    FixedZone fixed(0, 0);
    TIMEDATE now = Td(Ticks(10, 0, 0, 0), kJd20240305);
    VadavSetClock(&now);
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(IntlTIMEDATECreateHandle(&h), NOERROR);
    TIMEDATE v = Td(Ticks(14, 3, 9, 0), kJd20240305 + 1);  // Wednesday 6 March 2024
    TIMEDATE old = Td(Ticks(14, 3, 9, 0), 2451544);        // Friday 31 December 1999
    struct Case {
        INTLDTFMT dt;
        TIMEDATE value;
        const char* text;
    } cases[] = {
        {{}, v, "03/06/2024 02:03:09 PM"},
        {{0, 1, 1, 1, INTLDT_DATE_MDY, 0, INTLDT_TIME_HM, INTLDT_SHOW_BOTH, "", "", "", ""},
         v,
         "3/6/24 02:03 PM"},
        {{2, 0, 4, 0, INTLDT_DATE_ALL, 0, 0, INTLDT_SHOW_DATE, " ", ", ", "", ""},
         v,
         "Wednesday March 06, 2024"},
        {{3, 0, 3, 1, INTLDT_DATE_WMD, 0, 0, INTLDT_SHOW_DATE, "-", "", "", ""}, v, "(Wed) Mar-6"},
        {{0, 0, 0, 0, INTLDT_DATE_YM, 0, 0, INTLDT_SHOW_DATE, "", "", "", ""}, v, "03/2024"},
        {{0, 0, 0, 0, INTLDT_DATE_MDY, INTLDT_SPECIAL_HIDE_YEAR, 0, INTLDT_SHOW_DATE, "", "", "", ""},
         v,
         "03/06"},
        {{0, 0, 0, 0, INTLDT_DATE_MDY, INTLDT_SPECIAL_HIDE_YEAR, 0, INTLDT_SHOW_DATE, "", "", "", ""},
         old,
         "12/31/1999"},
        {{0, 1, 0, 0, INTLDT_DATE_MDY, INTLDT_SPECIAL_YEAR4_OTHER, 0, INTLDT_SHOW_DATE, "", "", "", ""},
         old,
         "12/31/1999"},
        {{0, 1, 0, 0, INTLDT_DATE_MDY, INTLDT_SPECIAL_YEAR4_OTHER, 0, INTLDT_SHOW_DATE, "", "", "", ""},
         v,
         "03/06/24"},
        {{0, 0, 0, 0, 0, INTLDT_SPECIAL_TODAY, INTLDT_TIME_H, INTLDT_SHOW_BOTH, "", "", "", ""},
         v,
         "Tomorrow 02 PM"},
        {{0, 0, 0, 0, INTLDT_DATE_Y, 0, 0, INTLDT_SHOW_DATE, "", "", "\xC4\xEA", ""}, v, "2024\xC4\xEA"},
        {{0, 0, 0, 0, 0, 0, INTLDT_TIME_ALL, INTLDT_SHOW_TIME, "", "", "", "."}, v, "02.03.09 PM GMT"},
    };
    for (const auto& c : cases) {
        auto* p = static_cast<INTLDTFMT*>(OSLockObject(h));
        ASSERT_NE(p, nullptr);
        *p = c.dt;
        OSUnlockObject(h);
        char buf[81];
        WORD len = 0;
        EXPECT_EQ(IntlTIMEDATEConvertToText(nullptr, h, &c.value, buf, sizeof buf, &len), NOERROR);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, strlen(c.text));
    }
    char buf[81];
    EXPECT_EQ(IntlTIMEDATEConvertToText(nullptr, 12345, &v, buf, sizeof buf, nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(IntlTIMEDATECreateHandle(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(OSMemFree(h), NOERROR);
    EXPECT_EQ(IntlTIMEDATEConvertToText(nullptr, h, &v, buf, sizeof buf, nullptr), ERR_INVALID_HANDLE);
}

TEST(CoreTime, ClockAndZoneCanBeFixed) {
    FixedZone fixed(-3005, 0);
    int zone = 0, dst = 1;
    OSCurrentTimeZone(&zone, &dst);
    EXPECT_EQ(zone, -3005);
    EXPECT_EQ(dst, 0);
    TIMEDATE t{};
    OSCurrentTIMEDATE(&t);
    EXPECT_EQ(t.Innards[1] & ~TIMEDATE_DATE_MASK, TIMEDATE_EAST | (5u << 24) | (2u << 28));
    EXPECT_LT(t.Innards[0], DWORD(TICKS_IN_DAY));
    EXPECT_GT(t.Innards[1] & TIMEDATE_DATE_MASK, 2460000u);

    TIMEDATE fixedNow = Td(Ticks(8, 0, 0, 42), kJd20240305);
    VadavSetClock(&fixedNow);
    OSCurrentTIMEDATE(&t);
    EXPECT_EQ(t.Innards[0], fixedNow.Innards[0]);
    EXPECT_EQ(TimeExtractTicks(&t) % 100, 42u);
    VadavSetClock(nullptr);
    OSCurrentTIMEDATE(&t);
    EXPECT_NE(t.Innards[1] & TIMEDATE_DATE_MASK, kJd20240305);
}

TEST(CoreTime, CompareAndDifference) {
    TIMEDATE a = Td(Ticks(10, 0, 0, 0), kJd20240305);
    TIMEDATE b = Td(Ticks(9, 0, 0, 0), kJd20240305 + 1);
    EXPECT_EQ(TimeDateCompare(&a, &b), -1);
    EXPECT_EQ(TimeDateCompare(&b, &a), 1);
    EXPECT_EQ(TimeDateCompare(&a, &a), 0);
    EXPECT_EQ(TimeDateDifference(&b, &a), 23 * 3600);
    TIMEDATE lo, hi;
    TimeConstant(TIMEDATE_MINIMUM, &lo);
    TimeConstant(TIMEDATE_MAXIMUM, &hi);
    EXPECT_EQ(TimeDateCompare(&lo, &a), -1);
    EXPECT_EQ(TimeDateCompare(&hi, &a), 1);
}

TEST(CoreTime, NumbersAsText) {
    struct Case {
        double value;
        NFMT format;
        const char* text;
    } cases[] = {
        {3.5, {0, NFMT_GENERAL, 0, 0}, "3.5"},
        {-3.5, {0, NFMT_GENERAL, 0, 0}, "-3.5"},
        {1000000, {0, NFMT_GENERAL, 0, 0}, "1000000"},
        {0.1 + 0.2, {0, NFMT_GENERAL, 0, 0}, "0.3"},
        {1e20, {0, NFMT_GENERAL, 0, 0}, "1E+20"},
        {1234567.891, {2, NFMT_FIXED, NATTR_PUNCTUATED, 0}, "1,234,567.89"},
        {-1234.5, {1, NFMT_FIXED, NATTR_PARENS | NATTR_PUNCTUATED, 0}, "(1,234.5)"},
        {-0.001, {2, NFMT_FIXED, 0, 0}, "0.00"},
        {1500, {2, NFMT_SCIENTIFIC, 0, 0}, "1.50E+03"},
        {3.5, {2, NFMT_CURRENCY, 0, 0}, "$3.50"},
        {-3.5, {2, NFMT_CURRENCY, 0, 0}, "-$3.50"},
        {0.125, {1, NFMT_FIXED, NATTR_PERCENT, 0}, "12.5%"},
        {0, {0, NFMT_GENERAL, 0, 0}, "0"},
    };
    for (const auto& c : cases) {
        char buf[64];
        WORD len = 0;
        EXPECT_EQ(ConvertFLOATToText(nullptr, &c.format, &c.value, buf, sizeof buf, &len), NOERROR);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, strlen(c.text));
    }
    double v = 3.5;
    char buf[64];
    EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &v, buf, sizeof buf, nullptr), NOERROR);
    EXPECT_STREQ(buf, "3.5");
    double nan = std::nan("");
    EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &nan, buf, sizeof buf, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, nullptr, buf, sizeof buf, nullptr), ERR_BAD_PARAM);
}

}  // namespace

namespace {

// Random text and random TIMEDATE words never crash the conversions.
TEST(CoreTimeInput, RandomInputIsHandled) {
    unsigned seed = 777;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const char alphabet[] = "0123456789/:-+. ,APMGTapmZ\x14\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string text(next() % 30, ' ');
        for (auto& c : text) c = alphabet[next() % (sizeof alphabet - 1)];
        char* p = text.data();
        TIMEDATE td{};
        if (ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(text.size()), &td) == NOERROR) {
            EXPECT_LE(p, text.data() + text.size());
            char buf[81];
            EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, sizeof buf, nullptr), NOERROR)
                << text;
        }
        TIMEDATE raw{{static_cast<DWORD>(next()) * 7u, static_cast<DWORD>(next()) * 13u}};
        TFMT f{static_cast<BYTE>(next() % 9), static_cast<BYTE>(next() % 4), static_cast<BYTE>(next() % 4),
               static_cast<BYTE>(next() % 5)};
        char buf[81];
        ConvertTIMEDATEToText(nullptr, &f, &raw, buf, sizeof buf, nullptr);
        EXPECT_LT(strlen(buf), sizeof buf);
        TIME t{};
        t.GM = raw;
        TimeGMToLocal(&t);
    }
}

}  // namespace
