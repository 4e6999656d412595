/* Date and time texts over the platform's TIME/TIMEDATE conversions. */
#include "session/dates.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vadav/time.h>

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool HasTime(const TIMEDATE* value) { return value->Innards[0] != ALLDAY; }

/* The offset east of GMT written into texts: zone is hours west with
 * part-hour minutes as hundreds; daylight saving adds one hour. */
void Offset(const TIME& time, int* hours, int* minutes) {
    int east = -time.zone;
    *hours = east % 100;
    *minutes = abs(east) / 100;
    if (time.dst) *hours += 1;
}

/* Breaks the value down in its own zone; false when it cannot be. */
bool TakeApart(const TIMEDATE* value, TIME* time) {
    memset(time, 0, sizeof *time);
    time->GM = *value;
    return TimeGMToLocal(time) == 0;
}

/* As TakeApart; a date without a time reads as noon. */
bool TakeApartNoonDefault(const TIMEDATE* value, TIME* time) {
    if (!TakeApart(value, time)) return false;
    if (!HasTime(value)) {
        time->hour = 12;
        time->minute = 0;
        time->second = 0;
        time->hundredth = 0;
    }
    return true;
}

BOOL ByText(TIMEDATE* out, const char* text) {
    char copy[32];
    snprintf(copy, sizeof copy, "%s", text);
    char* p = copy;
    TIMEDATE value;
    if (ConvertTextToTIMEDATE(nullptr, nullptr, &p, (WORD)strlen(copy), &value) != 0) return 0;
    *out = value;
    return 1;
}

}  // namespace

BOOL ConvertTIMEDATEToSMTPDate(const TIMEDATE* value, char* buffer) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    TIME time;
    if (!value || !TakeApartNoonDefault(value, &time)) return 0;
    int hours, minutes;
    Offset(time, &hours, &minutes);
    const char* weekday = time.weekday >= 1 && time.weekday <= 7 ? kWeekdays[time.weekday - 1] : "???";
    const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "???";
    snprintf(buffer, DATE_TEXT_SIZE, "%s, %2d %s %4d %02d:%02d:%02d %+03d%02d", weekday, time.day, month,
             time.year, time.hour, time.minute, time.second, hours, minutes);
    return 1;
}

BOOL ConvertTIMEDATEToHTTPDate(const TIMEDATE* value, char* buffer) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    TIME time;
    memset(&time, 0, sizeof time);
    if (!value || !HasTime(value)) return 0;
    time.GM = *value;
    if (TimeGMToLocalZone(&time) != 0) return 0;
    if (time.weekday < 1 || time.weekday > 7 || time.month < 1 || time.month > 12) return 0;
    snprintf(buffer, DATE_TEXT_SIZE, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[time.weekday - 1], time.day,
             kMonths[time.month - 1], time.year, time.hour, time.minute, time.second);
    return 1;
}

BOOL ConvertTIMEDATEToRelativeTime(const TIMEDATE* value, char* buffer) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    TIME time;
    if (!value || !TakeApartNoonDefault(value, &time)) return 0;
    /* the day as well as the year: a log read later tells the days apart */
    snprintf(buffer, DATE_TEXT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d.%02d", time.year, time.month, time.day, time.hour,
             time.minute, time.second, time.hundredth);
    return 1;
}

BOOL ConvertTIMEDATEToISODate(const TIMEDATE* value, char* buffer, WORD* retLength, WORD mode) {
    if (!value || !buffer || !retLength || (mode > 7 && mode != ISODATE_RFC822)) return 0;
    buffer[0] = '\0';
    *retLength = 0;
    if (mode == ISODATE_RFC822) {
        BOOL done = ConvertTIMEDATEToSMTPDate(value, buffer);
        *retLength = (WORD)strlen(buffer);
        return done && *retLength;
    }
    TIME time;
    if (!TakeApart(value, &time)) return 0;
    int hours, minutes;
    Offset(time, &hours, &minutes);
    bool gmt = mode == ISODATE_EXTENDED_GMT || mode == ISODATE_BASIC_GMT;
    if (gmt && HasTime(value)) {
        time.zone = 0;
        time.dst = 0;
        if (TimeGMToLocalZone(&time) != 0) return 0;
    }
    bool extended = mode == 0 || mode == 2 || mode == 4 || mode == 7;
    if (!HasTime(value) || mode == ISODATE_DATE || mode == ISODATE_BASIC_DATE) {
        snprintf(buffer, DATE_TEXT_SIZE, extended ? "%04d-%02d-%02d" : "%04d%02d%02d", time.year, time.month,
                 time.day);
    } else {
        switch (mode) {
            case ISODATE_EXTENDED:
                snprintf(buffer, DATE_TEXT_SIZE, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%+03d:%02d", time.year,
                         time.month, time.day, time.hour, time.minute, time.second, time.hundredth, hours,
                         minutes);
                break;
            case ISODATE_BASIC:
                snprintf(buffer, DATE_TEXT_SIZE, "%04d%02d%02dT%02d%02d%02d%+03d%02d", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, hours, minutes);
                break;
            case ISODATE_EXTENDED_GMT:
                snprintf(buffer, DATE_TEXT_SIZE, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, time.hundredth);
                break;
            case ISODATE_BASIC_GMT:
            case ISODATE_BASIC_LOCAL:
                snprintf(buffer, DATE_TEXT_SIZE, "%04d%02d%02dT%02d%02d%02d%s", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, mode == ISODATE_BASIC_GMT ? "Z" : "");
                break;
            case ISODATE_EXTENDED_ZULU:
                snprintf(buffer, DATE_TEXT_SIZE, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month,
                         time.day, time.hour, time.minute, time.second);
                break;
        }
    }
    *retLength = (WORD)strlen(buffer);
    return *retLength != 0;
}

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

/* count digits at p as a number; -1 when they are not all digits. */
int Number(const char* p, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!Digit(p[i])) return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

/* The fields of an ISO 8601 text as read, before they are checked. */
struct IsoFields {
    int year = 0, month = 0, day = 0;
    bool hasTime = false;
    int hour = 0, minute = 0, second = 0, hundredth = 0;
    bool finer = false; /* digits beyond hundredths that are not 0 */
    int zone = 0;       /* hours west, with part-hour minutes as hundreds */
};

/* The date layouts: yyyy-mm-dd, yyyymmdd, yy-mm-dd, and yymmdd before a
 * time. Returns where the date ends, null when the text has none of them. */
const char* ReadIsoDate(const char* p, IsoFields* f) {
    const auto is = [p](size_t n) { return strnlen(p, n + 1) >= n; };
    if (is(10) && p[4] == '-' && p[7] == '-') {
        f->year = Number(p, 4), f->month = Number(p + 5, 2), f->day = Number(p + 8, 2);
        return f->year < 0 || f->month < 0 || f->day < 0 ? nullptr : p + 10;
    }
    if (is(8) && p[2] == '-' && p[5] == '-') {
        f->year = Number(p, 2), f->month = Number(p + 3, 2), f->day = Number(p + 6, 2);
        if (f->year < 0 || f->month < 0 || f->day < 0) return nullptr;
        f->year += 2000;
        return p + 8;
    }
    if (is(8) && Number(p, 8) >= 0) {
        f->year = Number(p, 4), f->month = Number(p + 4, 2), f->day = Number(p + 6, 2);
        return p + 8;
    }
    if (is(7) && Number(p, 6) >= 0 && p[6] == 'T') {
        f->year = Number(p, 2) + 2000, f->month = Number(p + 2, 2), f->day = Number(p + 4, 2);
        return p + 6;
    }
    return nullptr;
}

/* hh[:mm[:ss]] or hh[mm[ss]], a fraction after '.' or ',', then Z or an
 * offset (+hh, +hh:mm, +hhmm) or nothing (GMT). False when the text does
 * not end there. */
bool ReadIsoTime(const char* p, IsoFields* f) {
    f->hasTime = true;
    if ((f->hour = Number(p, 2)) < 0) return false;
    p += 2;
    const bool extended = *p == ':';
    int* const fields[] = {&f->minute, &f->second};
    for (int* field : fields) {
        const char* at = extended ? (*p == ':' ? p + 1 : nullptr) : p;
        if (!at || !Digit(at[0])) break;
        if ((*field = Number(at, 2)) < 0) return false;
        p = at + 2;
    }
    if (*p == '.' || *p == ',') {
        ++p;
        if (!Digit(*p)) return false;
        for (int i = 0; Digit(*p); ++i, ++p) {
            if (i < 2) f->hundredth += (*p - '0') * (i == 0 ? 10 : 1);
            else if (*p != '0') f->finer = true;
        }
    }
    if (*p == 'Z') return p[1] == '\0';
    if (*p == '\0') return true;
    if (*p != '+' && *p != '-') return false;
    const char sign = *p++;
    const int hours = Number(p, 2);
    if (hours < 0) return false;
    p += 2;
    int minutes = 0;
    if (*p == ':') ++p;
    if (*p) {
        if ((minutes = Number(p, 2)) < 0 || p[2]) return false;
    }
    if (hours > 15 || minutes > 59 || minutes % 15) return false;
    const int west = hours + 100 * minutes;
    f->zone = sign == '+' ? -west : west;
    return true;
}

}  // namespace

BOOL ConvertISODateToTIMEDATE(TIMEDATE* out, const char* text, int dateOnly) {
    if (!out || !text) return 0;
    size_t length = strnlen(text, 30);
    if (length < 3 || length > 29) return 0;
    if (strcasecmp(text, "now") == 0 || strcasecmp(text, "today") == 0) {
        OSCurrentTIMEDATE(out);
        return 1;
    }
    if (length < 8) return 0;
    if (text[3] == ',') return ByText(out, text);
    /* Other layouts than ISO 8601's are left to the text conversion. */
    IsoFields f;
    const char* rest = ReadIsoDate(text, &f);
    if (!rest) return ByText(out, text);

    /* A value is stored as it is written or not at all: a field out of its
     * range, a leap second or a fraction finer than hundredths is refused
     * rather than moved to another date or time. */
    if (*rest == 'T' || *rest == ' ') {
        if (!ReadIsoTime(rest + 1, &f)) return 0;
    } else if (*rest) {
        return 0;
    }
    if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month))
        return 0;
    if (f.finer || f.minute > 59 || f.second > 59) return 0;
    if (f.hour == 24 && (f.minute || f.second || f.hundredth)) return 0;
    if (f.hour > 24) return 0;
    if (f.hour == 24) { /* the end of a day is the start of the next */
        f.hour = 0;
        if (++f.day > DaysInMonth(f.year, f.month)) {
            f.day = 1;
            if (++f.month > 12) {
                f.month = 1;
                if (++f.year > 9999) return 0;
            }
        }
    }

    TIME time;
    memset(&time, 0, sizeof time);
    time.year = f.year;
    time.month = f.month;
    time.day = f.day;
    const bool midnight = f.hour == 0 && f.minute == 0 && f.second == 0 && f.hundredth == 0;
    if (dateOnly && (!f.hasTime || midnight)) {
        /* The date as written, without a time: no zone moves it to another day. */
        time.hour = -1;
    } else {
        time.hour = f.hour;
        time.minute = f.minute;
        time.second = f.second;
        time.hundredth = f.hundredth;
        time.zone = f.zone;
    }
    if (TimeLocalToGM(&time) != 0) return 0;
    *out = time.GM;
    if (time.hour == -1) return 1;
    time.zone = 0;
    time.dst = 0;
    if (TimeGMToLocalZone(&time) == 0 && TimeLocalToGM(&time) == 0) *out = time.GM;
    return 1;
}
