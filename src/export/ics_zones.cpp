/* iCalendar time zones: a note's "StartTimeZone" text read as a property
 * string, its rule put in 1950 (1 January 1950 was a Sunday) as a STANDARD
 * and a DAYLIGHT block with yearly rules, and the zones of a collection's
 * documents gathered into one list. Offsets are signed with their minutes
 * ("+0530", UTC "+0000"); both blocks carry both offsets. Values outside
 * what a rule can mean are read as the defaults (month 11 or 3, week 1,
 * Sunday, offset 0), so every block names a real date. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/handles.h"
#include "collection/collection.h"
#include "export/ics_internal.h"
#include "session/outbuf.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kZoneTextSize = 200; /* 199 bytes of the item */
constexpr size_t kPropertyMax = 254;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kWeekdays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

/* The note's zone text and the name after its last "=", cut to 31 bytes;
 * false when the text holds no "=". */
bool ZoneName(NOTEHANDLE note, char* text, char* name) {
    text[0] = name[0] = '\0';
    if (note) NSFItemGetText(note, "StartTimeZone", text, kZoneTextSize);
    const char* equals = strrchr(text, '=');
    if (!equals) return false;
    memset(name, 0, ICS_ZONE_NAME_SIZE); /* the whole array is copied into the zone */
    const size_t n = strnlen(equals + 1, ICS_ZONE_NAME_SIZE - 1);
    memcpy(name, equals + 1, n);
    name[n] = '\0';
    return true;
}

/* Key=Value$Key=Value as a property string: Key="Value" Key="Value". */
std::string PropertyString(const char* text) {
    std::string out;
    for (size_t i = 0; i < kPropertyMax && text[i] && out.size() < kPropertyMax; i++) {
        if (text[i] == '=')
            out += "=\"";
        else if (text[i] == '$')
            out += "\" ";
        else
            out += text[i];
    }
    if (out.size() > kPropertyMax) out.resize(kPropertyMax);
    return out + "\"";
}

/* A number as atoi reads it, held to +/-1000 (no rule value is larger). */
int Small(const char* text) {
    const long v = strtol(text, nullptr, 10);
    return v > 1000 ? 1000 : v < -1000 ? -1000 : (int)v;
}

/* The zone number (decimal hours west of UTC) as minutes east of UTC; 0
 * for an empty, unreadable or impossible (24 hours or more) number. */
int OffsetMinutes(const char* text) {
    const char* p = text;
    const bool minus = *p == '-';
    if (*p == '-' || *p == '+') p++;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    size_t whole = (size_t)(p - digits);
    std::string number(digits, whole);
    if (*p == '.') {
        const char* fraction = ++p;
        while (*p >= '0' && *p <= '9') p++;
        number += "." + std::string(fraction, (size_t)(p - fraction) > 6 ? 6 : (size_t)(p - fraction));
    }
    if (number.empty() || number == "." || whole > 2) return 0;
    const double hours = strtod(number.c_str(), nullptr);
    if (!(hours < 24)) return 0;
    const int minutes = (int)lround(hours * 60);
    return minus ? minutes : -minutes;
}

/* "+HHMM" or "-HHMM". */
std::string Offset(int minutes) {
    char text[8];
    const int magnitude = minutes < 0 ? -minutes : minutes;
    snprintf(text, sizeof text, "%c%02d%02d", minutes < 0 ? '-' : '+', (magnitude / 60) % 100, magnitude % 60);
    return text;
}

/* Days since 1 January 1970 of a civil date (proleptic Gregorian). */
long long DaysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, int* y, int* m, int* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

int MonthDays(int year, int month) {
    if (month != 2) return kMonthDays[month - 1];
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
}

/* A rule's values held to what a rule can mean, as the blocks write them. */
void HeldRule(int* month, int* week, int* weekday, int defaultMonth) {
    if (*month < 1 || *month > 12) *month = defaultMonth;
    if (*weekday < 1 || *weekday > 7) *weekday = 1;
    if (*week == 0 || *week > 5 || *week < -5) *week = 1;
}

/* The day of the month of the rule's weekday (1 Sunday): the week's (1 to
 * 4), the last (5, or -1), or counted from the end (-2 to -5). */
int RuleDay(int year, int month, int week, int weekday) {
    const int first = (int)((DaysFromCivil(year, month, 1) % 7 + 7 + 4) % 7); /* 1 January 1970 was a Thursday */
    const int target = weekday - 1;
    const int firstOccurrence = 1 + (target - first + 7) % 7;
    const int days = MonthDays(year, month);
    if (week >= 1 && week <= 4) {
        const int day = firstOccurrence + 7 * (week - 1);
        return day <= days ? day : day - 7;
    }
    const int lastWeekday = (first + days - 1) % 7;
    const int last = days - (lastWeekday - target + 7) % 7;
    const int back = week == 5 ? 0 : -week - 1;
    const int day = last - 7 * back;
    return day >= 1 ? day : firstOccurrence;
}

/* One block's lines: DTSTART in 1950 at 02:00, the yearly rule, the offsets. */
void Block(char* out, int month, int week, int weekday, int from, int to, int defaultMonth) {
    HeldRule(&month, &week, &weekday, defaultMonth);
    /* a fifth weekday is the month's last: "-1" to a reader of the rule */
    snprintf(out, ICS_ZONE_TEXT_SIZE,
             "DTSTART:1950%02d%02dT020000" ICS_CRLF
             "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=%d%s;BYMONTH=%d" ICS_CRLF
             "TZOFFSETFROM:%s" ICS_CRLF "TZOFFSETTO:%s" ICS_CRLF,
             month, RuleDay(1950, month, week, weekday), week == 5 ? -1 : week, kWeekdays[weekday - 1], month,
             Offset(from).c_str(), Offset(to).c_str());
}

}  // namespace

timezone_ics_info* GenerateICSTimeZone(LSXLsiSession* session, DBHANDLE, NOTEHANDLE note) {
    char text[kZoneTextSize], name[ICS_ZONE_NAME_SIZE];
    if (!session || !ZoneName(note, text, name)) return nullptr;
    auto* zone = static_cast<timezone_ics_info*>(ORVEK_ALLOC(session, sizeof(timezone_ics_info), TRUE));
    if (!zone) return nullptr;
    memcpy(zone->name, name, sizeof name);

    const std::string props = PropertyString(text);
    char value[kPropertyMax + 1];
    int rule[6] = {0, 0, 0, 0, 0, 0}; /* start month, week, weekday; end month, week, weekday */
    value[0] = '\0';
    if (ExtractProperty_s(props.c_str(), "DL=", value, kPropertyMax) && value[0]) {
        char* p = value;
        for (int i = 0; i < 6; i++) {
            while (*p == ' ') p++;
            if (!*p) break;
            rule[i] = Small(p);
            while (*p && *p != ' ') p++;
        }
    }
    value[0] = '\0';
    const int offset = ExtractProperty_s(props.c_str(), "Z=", value, kPropertyMax) ? OffsetMinutes(value) : 0;
    value[0] = '\0';
    const bool daylight = ExtractProperty_s(props.c_str(), "DO=", value, kPropertyMax) && value[0] == '1';

    Block(zone->standard, rule[3], rule[4], rule[5], daylight ? offset + 60 : offset, offset, 11);
    if (daylight) Block(zone->daylight, rule[0], rule[1], rule[2], offset, offset + 60, 3);
    zone->offset = offset;
    zone->saving = daylight ? 1 : 0;
    memcpy(zone->rule, rule, sizeof rule);
    HeldRule(&zone->rule[0], &zone->rule[1], &zone->rule[2], 3);
    HeldRule(&zone->rule[3], &zone->rule[4], &zone->rule[5], 11);
    return zone;
}

bool ICSZoneWallTime(const TIMEDATE& time, const timezone_ics_info* zone, std::string* text) {
    if (!zone) return false;
    TIME t{};
    t.GM = time;
    t.zone = 0;
    t.dst = 0;
    if (TimeGMToLocalZone(&t) || t.hour < 0 || t.year < 1 || t.month < 1 || t.month > 12) return false;
    /* minutes of the zone's standard time, then an hour more inside daylight saving */
    long long minutes = DaysFromCivil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute + zone->offset;
    if (zone->saving) {
        int y = 0, m = 0, d = 0;
        CivilFromDays(minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440, &y, &m, &d);
        const int* r = zone->rule;
        /* both changes at 02:00 of the clock they leave */
        const long long start = DaysFromCivil(y, r[0], RuleDay(y, r[0], r[1], r[2])) * 1440 + 120;
        const long long end = DaysFromCivil(y, r[3], RuleDay(y, r[3], r[4], r[5])) * 1440 + 120 - 60;
        const bool saving = start < end ? minutes >= start && minutes < end : minutes >= start || minutes < end;
        if (saving) minutes += 60;
    }
    const long long days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    const long long inDay = minutes - days * 1440;
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char out[32];
    snprintf(out, sizeof out, "%04d%02d%02dT%02d%02d%02d", y, m, d, (int)(inDay / 60), (int)(inDay % 60),
             t.second < 0 ? 0 : t.second);
    *text = out;
    return true;
}

timezone_ics_info* FindICSTimeZone(NOTEHANDLE note, timezone_ics_info* zones) {
    char text[kZoneTextSize], name[ICS_ZONE_NAME_SIZE];
    if (!zones || !ZoneName(note, text, name)) return nullptr;
    for (timezone_ics_info* zone = zones; zone; zone = zone->next)
        if (strcmp(zone->name, name) == 0) return zone;
    return nullptr;
}

void CleanupTimeZones(LSXLsiSession* session, timezone_ics_info* zones) {
    while (zones) {
        timezone_ics_info* next = zones->next;
        ORVEK_FREE(session, zones);
        zones = next;
    }
}

std::string ICSZoneId(LSXLsiSession* session, const timezone_ics_info* zone) {
    std::string id;
    if (zone) AppendICSParam(id, ExportUtf8(session, zone->name));
    return id;
}

std::string ICSZoneBlock(LSXLsiSession* session, const timezone_ics_info* zone) {
    std::string block = "BEGIN:VTIMEZONE" ICS_CRLF "TZID:";
    AppendICSText(block, ICSZoneId(session, zone));
    block += ICS_CRLF;
    if (zone->standard[0]) block += std::string("BEGIN:STANDARD" ICS_CRLF) + zone->standard + "END:STANDARD" ICS_CRLF;
    if (zone->daylight[0]) block += std::string("BEGIN:DAYLIGHT" ICS_CRLF) + zone->daylight + "END:DAYLIGHT" ICS_CRLF;
    return block + "END:VTIMEZONE" ICS_CRLF;
}

timezone_ics_info* GenerateICSTimeZones(OrvekCollection* collection, FILE* file) {
    if (!collection || !collection->first_entry) return nullptr;
    LSXLsiSession* session = collection->session;
    timezone_ics_info* list = nullptr;
    std::string previous;
    for (orvek_collection* entry = collection->first_entry->GetNext(1, 1); entry; entry = entry->GetNext(0, 1)) {
        if (!collection->GetAvailableDatabase(&entry->link.File, 1)) continue;
        const DBHANDLE db = collection->db_handles[collection->current_slot];
        ScopedNote note;
        if (!db || NSFNoteOpenByUNID(db, &entry->link.Note, 0, note.Out()) != NOERROR) continue;
        char text[kZoneTextSize], name[ICS_ZONE_NAME_SIZE];
        if (!ZoneName(note.get(), text, name) || !name[0] || previous == name) continue;
        previous = name;
        if (FindICSTimeZone(note.get(), list)) continue;
        timezone_ics_info* zone = GenerateICSTimeZone(session, db, note.get());
        if (!zone) {
            CleanupTimeZones(session, list);
            return nullptr;
        }
        zone->next = list;
        list = zone;
        if (file && !zone->written) {
            const std::string block = ICSZoneBlock(session, zone);
            fwrite(block.data(), 1, block.size(), file);
            zone->written = 1;
        }
    }
    return list;
}
