// Date and time texts: the ISO 8601 layouts, RFC 822, the year-and-clock form
// and the ISO reader, over the stand-in's TIME/TIMEDATE conversions.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <vadav/time.h>

#include "session/dates.h"

namespace {

class DateText : public ::testing::Test {
protected:
    void SetUp() override { VadavSetLocalZone(0, 0); }
    void TearDown() override {
        VadavSetClock(nullptr);
        VadavUseSystemZone();
    }

    static TIMEDATE Make(int y, int mo, int d, int h, int mi, int s, int hs, int zone, int dst = 0) {
        TIME t;
        memset(&t, 0, sizeof t);
        t.year = y;
        t.month = mo;
        t.day = d;
        t.hour = h;
        t.minute = mi;
        t.second = s;
        t.hundredth = hs;
        t.zone = zone;
        t.dst = dst;
        EXPECT_EQ(TimeLocalToGM(&t), 0);
        return t.GM;
    }

    static std::string Iso(const TIMEDATE& value, WORD mode) {
        char buffer[DATE_TEXT_SIZE];
        WORD length = 999;
        BOOL done = ConvertTIMEDATEToISODate(&value, buffer, &length, mode);
        EXPECT_EQ(done, 1) << mode;
        EXPECT_EQ(length, strlen(buffer)) << mode;
        return buffer;
    }
};

TEST_F(DateText, EveryIsoLayout) {
    const TIMEDATE value = Make(2024, 3, 5, 14, 3, 9, 25, -1);  // 14:03:09.25 at +01:00
    struct Case {
        WORD mode;
        const char* text;
    };
    const Case cases[] = {
        {0, "2024-03-05T14:03:09.25+01:00"},
        {1, "20240305T140309+0100"},
        {2, "2024-03-05"},
        {3, "20240305"},
        {4, "2024-03-05T13:03:09.25Z"},
        {5, "20240305T130309Z"},
        {6, "20240305T140309"},
        {7, "2024-03-05T14:03:09Z"},
        {99, "Tue,  5 Mar 2024 14:03:09 +0100"},
    };
    for (const Case& c : cases) EXPECT_EQ(Iso(value, c.mode), c.text) << c.mode;

    char buffer[DATE_TEXT_SIZE];
    strcpy(buffer, "keep");
    WORD length = 7;
    EXPECT_EQ(ConvertTIMEDATEToISODate(&value, buffer, &length, 8), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(ConvertTIMEDATEToISODate(&value, buffer, nullptr, 0), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(ConvertTIMEDATEToISODate(nullptr, buffer, &length, 0), 0);
}

TEST_F(DateText, OffsetsOfPartHourAndSummerZones) {
    struct Case {
        int zone;
        int dst;
        WORD mode;
        const char* text;
    };
    const Case cases[] = {
        {-3005, 0, 0, "2024-03-05T14:03:09.00+05:30"},
        {3003, 0, 1, "20240305T140309-0330"},
        {5, 1, 0, "2024-03-05T14:03:09.00-04:00"},  // summer time adds an hour east
        {0, 0, 1, "20240305T140309+0000"},
        {-1, 1, 99, "Tue,  5 Mar 2024 14:03:09 +0200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Iso(Make(2024, 3, 5, 14, 3, 9, 0, c.zone, c.dst), c.mode), c.text) << c.zone;
}

TEST_F(DateText, ValuesWithoutTimePart) {
    TIMEDATE value = Make(2024, 3, 5, 0, 0, 0, 0, 0);
    value.Innards[0] = ALLDAY;
    struct Case {
        WORD mode;
        const char* text;
    };
    const Case cases[] = {
        {0, "2024-03-05"}, {1, "20240305"},   {4, "2024-03-05"},
        {5, "20240305"},   {7, "2024-03-05"}, {99, "Tue,  5 Mar 2024 12:00:00 +0000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Iso(value, c.mode), c.text) << c.mode;

    char buffer[DATE_TEXT_SIZE];
    ASSERT_EQ(ConvertTIMEDATEToRelativeTime(&value, buffer), 1);
    EXPECT_STREQ(buffer, "2024-03-05 12:00:00.00");
    const TIMEDATE timed = Make(2024, 3, 5, 9, 8, 7, 6, -1);
    ASSERT_EQ(ConvertTIMEDATEToRelativeTime(&timed, buffer), 1);
    EXPECT_STREQ(buffer, "2024-03-05 09:08:07.06");
}

TEST_F(DateText, UnconvertibleValuesGiveEmptyText) {
    TIMEDATE bad;
    bad.Innards[0] = ALLDAY;
    bad.Innards[1] = ANYDAY;
    char buffer[DATE_TEXT_SIZE];
    strcpy(buffer, "old");
    EXPECT_EQ(ConvertTIMEDATEToSMTPDate(&bad, buffer), 0);
    EXPECT_STREQ(buffer, "");
    strcpy(buffer, "old");
    EXPECT_EQ(ConvertTIMEDATEToRelativeTime(&bad, buffer), 0);
    EXPECT_STREQ(buffer, "");
    WORD length = 5;
    strcpy(buffer, "old");
    EXPECT_EQ(ConvertTIMEDATEToISODate(&bad, buffer, &length, 0), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0);
}

// The "Date:" header of HTTP: the instant in GMT, a two-digit day, "GMT".
TEST_F(DateText, HttpDate) {
    char buffer[DATE_TEXT_SIZE];
    const TIMEDATE east = Make(2024, 3, 5, 14, 3, 9, 25, -1);
    ASSERT_EQ(ConvertTIMEDATEToHTTPDate(&east, buffer), 1);
    EXPECT_STREQ(buffer, "Tue, 05 Mar 2024 13:03:09 GMT");
    const TIMEDATE west = Make(2023, 12, 31, 23, 30, 0, 0, 5, 0);
    ASSERT_EQ(ConvertTIMEDATEToHTTPDate(&west, buffer), 1);
    EXPECT_STREQ(buffer, "Mon, 01 Jan 2024 04:30:00 GMT");
}

TEST_F(DateText, IsoReader) {
    struct Case {
        const char* text;
        int dateOnly;
        WORD mode;
        const char* written;
    };
    const Case cases[] = {
        {"2024-03-05T14:03:09.25+01:00", 0, 4, "2024-03-05T13:03:09.25Z"},
        {"2024-03-05T14:03:09.25+01:00", 0, 0, "2024-03-05T13:03:09.25+00:00"},  // stored as GMT
        {"20240305T140309Z", 0, 4, "2024-03-05T14:03:09.00Z"},
        {"20240305T140309", 0, 4, "2024-03-05T14:03:09.00Z"},  // compact without zone: GMT
        {"24-03-05", 1, 0, "2024-03-05"},
        {"24-03-05", 0, 4, "2024-03-05T00:00:00.00Z"},
        {"240305T1403Z", 0, 4, "2024-03-05T14:03:00.00Z"},
        {"2024-03-05T14:03:09-05:00", 0, 4, "2024-03-05T19:03:09.00Z"},
        {"2024-03-05T23:30:00-01:00", 0, 4, "2024-03-06T00:30:00.00Z"},
        {"2024-03-05T14:03:09+0530", 0, 4, "2024-03-05T08:33:09.00Z"},
        {"2024-03-05T14:03:09,5Z", 0, 4, "2024-03-05T14:03:09.50Z"},
        {"2024-03-05T14:03:09.990Z", 0, 4, "2024-03-05T14:03:09.99Z"},
        // Written forms a new user sends: a blank before the time, the end of a
        // day, the first year, 29 February of a leap year.
        {"2024-06-01 12:00:00", 0, 4, "2024-06-01T12:00:00.00Z"},
        {"2024-02-29T24:00:00Z", 0, 4, "2024-03-01T00:00:00.00Z"},
        {"0001-01-01", 1, 0, "0001-01-01"},
        {"0001-01-01T00:00:01Z", 0, 4, "0001-01-01T00:00:01.00Z"},
        // A date alone is the date as written, whatever the zone of the time.
        {"2024-06-01T00:00:00+02:00", 1, 0, "2024-06-01"},
        {"2024-03-05T14:03", 0, 4, "2024-03-05T14:03:00.00Z"},
        {"2024-03-05T00:00:00Z", 1, 0, "2024-03-05"},
        {"2024-03-05T00:00:01Z", 1, 4, "2024-03-05T00:00:01.00Z"},
        {"20240305", 0, 4, "2024-03-05T00:00:00.00Z"},
        {"Tue, 05 Mar 2024 14:03:09", 0, 4, "2024-03-05T14:03:09.00Z"},
        {"Tue, 5 Mar 2024 14:03 +0100", 0, 4, "2024-03-05T13:03:00.00Z"},
        {"05 Mar 2024 14:03:09 GMT", 0, 4, "2024-03-05T14:03:09.00Z"},
    };
    for (const Case& c : cases) {
        TIMEDATE value = {{1, 1}};
        ASSERT_EQ(ConvertISODateToTIMEDATE(&value, c.text, c.dateOnly), 1) << c.text;
        EXPECT_EQ(Iso(value, c.mode), c.written) << c.text;
    }
}

TEST_F(DateText, IsoReaderRefusesBadInput) {
    const char* bad[] = {
        "",
        "ab",
        "abcdefg",                          // shorter than 8
        "2024-03-05T14:03:09.25+01:00:0",   // 30 characters: refused before reading
        "Tue, 05 Mar 2024 14:03:09 +0100",  // 31 characters
        "hello world",                      // no date layout, not a text date either
        "Mon, not a date at all",
        "2024-02-31",                 // no such day
        "2024-03-05T14:03:09+01:07",  // no such zone
        // Stored as another date or time before: refused, never moved.
        "2024-13-01", "2024-13-40", "2023-02-29", "0000-01-01", "2024-06-01T23:59:60Z", "2024-06-01T25:00:00Z",
        "2024-06-01T24:00:01Z", "2024-03-05T14:03:09.999Z", "2024-03-05T14:03:09Zjunk",
        "2024-06-01T12:00:00+16:00", "2024-06-01T12:61", "2024-06-01Tnoon", "2024-06-01x",
    };
    for (const char* text : bad) {
        TIMEDATE value = {{7, 7}};
        EXPECT_EQ(ConvertISODateToTIMEDATE(&value, text, 0), 0) << text;
        EXPECT_EQ(value.Innards[0], 7u) << text;
        EXPECT_EQ(value.Innards[1], 7u) << text;
    }
    TIMEDATE value;
    EXPECT_EQ(ConvertISODateToTIMEDATE(&value, nullptr, 0), 0);
    EXPECT_EQ(ConvertISODateToTIMEDATE(nullptr, "2024-03-05", 0), 0);
}

TEST_F(DateText, NowAndTodayAreTheCurrentInstant) {
    const TIMEDATE fixed = Make(2024, 3, 5, 14, 3, 9, 25, -1);
    VadavSetClock(&fixed);
    for (const char* word : {"now", "TODAY", "Today"}) {
        TIMEDATE value = {};
        ASSERT_EQ(ConvertISODateToTIMEDATE(&value, word, 1), 1) << word;
        EXPECT_EQ(memcmp(&value, &fixed, sizeof value), 0) << word;  // not midnight
    }
}

}  // namespace
