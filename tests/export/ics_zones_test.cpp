// Time zones from their stored texts: the rule put in 1950 (its first
// change on a day the rule names), signed offsets
// with their minutes, both offsets in every block, values no rule can mean
// read as the defaults, names cut to 31 bytes alike when built and looked
// up, and a collection's zones gathered once each.
#include "collection/collection.h"
#include "export_fixture.h"

namespace tolvo::test {
namespace {

using IcsZones = ExportTest;

std::string Rule(const char* start, int week, int month, const char* from, const char* to) {
    return std::string("DTSTART:1950") + start + "T020000\r\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=" +
           std::to_string(week) + "SU;BYMONTH=" + std::to_string(month) + "\r\nTZOFFSETFROM:" + from +
           "\r\nTZOFFSETTO:" + to + "\r\n";
}

TEST_F(IcsZones, RulesAndOffsets) {
    const struct {
        const char* text;
        const char* name;
        std::string standard, daylight;
    } cases[] = {
        {kEastern, "Eastern", Rule("1105", 1, 11, "-0400", "-0500"), Rule("0312", 2, 3, "-0500", "-0400")},
        // The last Sunday: in 1950 the 29th of October and the 26th of March.
        {"Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=W. Europe", "W. Europe", Rule("1029", -1, 10, "+0200", "+0100"),
         Rule("0326", -1, 3, "+0100", "+0200")},
        // Without daylight saving both offsets are the zone's; no DAYLIGHT block.
        {"Z=5$DO=0$DL=3 2 1 11 1 1$ZN=EST", "EST", Rule("1105", 1, 11, "-0500", "-0500"), ""},
        {"Z=-5.5$DO=0$ZN=India", "India", Rule("1105", 1, 11, "+0530", "+0530"), ""},
        {"Z=3.5$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland", "Newfoundland", Rule("1105", 1, 11, "-0230", "-0330"),
         Rule("0312", 2, 3, "-0330", "-0230")},
        {"Z=0$ZN=UTC", "UTC", Rule("1105", 1, 11, "+0000", "+0000"), ""},
        // A fifth Sunday is the month's last, as a reader of the rule takes "-1".
        {"Z=0$DO=1$DL=2 5 1 2 5 1$ZN=Feb", "Feb", Rule("0226", -1, 2, "+0100", "+0000"),
         Rule("0226", -1, 2, "+0000", "+0100")},
        // No month 13, week 9, weekday 8, nor a zone 99 hours away: the defaults.
        {"Z=99$DO=1$DL=13 9 8 0 0 0$ZN=Odd", "Odd", Rule("1105", 1, 11, "+0100", "+0000"),
         Rule("0305", 1, 3, "+0000", "+0100")},
        {"Z=-2147483649$DO=1$DL=-2147483649 99999999999 x$ZN=Huge", "Huge", Rule("1105", 1, 11, "+0100", "+0000"),
         Rule("0305", 1, 3, "+0000", "+0100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OrvekRTItem* item = Note({Text("StartTimeZone", c.text)});
        timezone_ics_info* zone = GenerateICSTimeZone(session.get(), db, item->note_handle);
        ASSERT_NE(zone, nullptr);
        EXPECT_STREQ(zone->name, c.name);
        EXPECT_EQ(zone->standard, c.standard);
        EXPECT_EQ(zone->daylight, c.daylight);
        EXPECT_EQ(zone->written, 0u);
        EXPECT_EQ(FindICSTimeZone(item->note_handle, zone), zone);
        CleanupTimeZones(session.get(), zone);
    }
    // No "=": no zone.
    EXPECT_EQ(GenerateICSTimeZone(session.get(), db, Note({Text("StartTimeZone", "Eastern")})->note_handle), nullptr);
    EXPECT_EQ(GenerateICSTimeZone(session.get(), db, Note({})->note_handle), nullptr);
}

TEST_F(IcsZones, LongNamesCutAlikeAndOneBlockPerZone) {
    const std::string forty(40, 'n');
    OrvekRTItem* a = Note({Text("StartTimeZone", "Z=1$ZN=" + forty)});
    OrvekRTItem* b = Note({Text("StartTimeZone", kEastern)});
    OrvekRTItem* c = Note({Text("StartTimeZone", kEastern)});
    OrvekRTItem* d = Note({Text("StartTimeZone", "Z=1$ZN=" + forty + "x")});
    auto collection = std::make_unique<OrvekCollection>(session.get());
    for (OrvekRTItem* item : {a, b, c, d}) ASSERT_TRUE(collection->AddDocBackend(item->note_handle));
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    timezone_ics_info* zones = GenerateICSTimeZones(collection.get(), file);
    const std::string blocks = ReadFile(file);
    fclose(file);
    ASSERT_NE(zones, nullptr);
    // Newest first; the two long names are one zone of 31 bytes.
    EXPECT_STREQ(zones->name, "Eastern");
    ASSERT_NE(zones->next, nullptr);
    EXPECT_EQ(zones->next->name, forty.substr(0, 31));
    EXPECT_EQ(zones->next->next, nullptr);
    EXPECT_EQ(zones->written, 1u);
    EXPECT_EQ(FindICSTimeZone(d->note_handle, zones), zones->next);
    EXPECT_EQ(Count(blocks, "BEGIN:VTIMEZONE"), 2u);
    const std::string read = Parsed("BEGIN:VCALENDAR\r\nVERSION:2\r\n" + blocks + "END:VCALENDAR\r\n");
    EXPECT_NE(read.find("VCALENDAR/VTIMEZONE TZID = \"Eastern\""), std::string::npos) << read;
    EXPECT_NE(read.find("VCALENDAR/VTIMEZONE/STANDARD TZOFFSETFROM = -0400"), std::string::npos) << read;
    CleanupTimeZones(session.get(), zones);
    collection.reset();
}

}  // namespace
}  // namespace tolvo::test
