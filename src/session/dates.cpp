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

/* Two characters at p read as a number (fewer when the text ends). */
int TwoDigits(const char* p) {
    char field[3] = {0, 0, 0};
    if (p[0]) {
        field[0] = p[0];
        field[1] = p[1];
    }
    return atoi(field);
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

BOOL ConvertTIMEDATEToRelativeTime(const TIMEDATE* value, char* buffer) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    TIME time;
    if (!value || !TakeApartNoonDefault(value, &time)) return 0;
    snprintf(buffer, DATE_TEXT_SIZE, "%4d %02d:%02d:%02d.%02d", time.year, time.hour, time.minute,
             time.second, time.hundredth);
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
        snprintf(buffer, DATE_TEXT_SIZE, extended ? "%4d-%02d-%02d" : "%4d%02d%02d", time.year, time.month,
                 time.day);
    } else {
        switch (mode) {
            case ISODATE_EXTENDED:
                snprintf(buffer, DATE_TEXT_SIZE, "%4d-%02d-%02dT%02d:%02d:%02d.%02d%+03d:%02d", time.year,
                         time.month, time.day, time.hour, time.minute, time.second, time.hundredth, hours,
                         minutes);
                break;
            case ISODATE_BASIC:
                snprintf(buffer, DATE_TEXT_SIZE, "%4d%02d%02dT%02d%02d%02d%+03d%02d", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, hours, minutes);
                break;
            case ISODATE_EXTENDED_GMT:
                snprintf(buffer, DATE_TEXT_SIZE, "%4d-%02d-%02dT%02d:%02d:%02d.%02dZ", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, time.hundredth);
                break;
            case ISODATE_BASIC_GMT:
            case ISODATE_BASIC_LOCAL:
                snprintf(buffer, DATE_TEXT_SIZE, "%4d%02d%02dT%02d%02d%02d%s", time.year, time.month,
                         time.day, time.hour, time.minute, time.second, mode == ISODATE_BASIC_GMT ? "Z" : "");
                break;
            case ISODATE_EXTENDED_ZULU:
                snprintf(buffer, DATE_TEXT_SIZE, "%4d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month,
                         time.day, time.hour, time.minute, time.second);
                break;
        }
    }
    *retLength = (WORD)strlen(buffer);
    return *retLength != 0;
}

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

    char copy[32];
    memcpy(copy, text, length + 1);
    char* t = strchr(copy, 'T');
    const char* date = copy;
    size_t dateLength = t ? (size_t)(t - copy) : length;
    TIME time;
    memset(&time, 0, sizeof time);
    /* A date part in none of the layouts is left to the text conversion
     * rather than read as 1 January 2000. */
    if (!(date[0] >= '0' && date[0] <= '9')) return ByText(out, text);
    if (date[2] == '-') {
        time.year = atoi(date);
        time.month = atoi(date + 3);
        time.day = atoi(date + 6);
    } else if (t == copy + 6) {
        time.year = TwoDigits(date);
        time.month = TwoDigits(date + 2);
        time.day = TwoDigits(date + 4);
    } else if (date[4] == '-') {
        time.year = atoi(date);
        time.month = atoi(date + 5);
        time.day = atoi(date + 8);
    } else if (dateLength == 8) {
        /* yyyymmdd, with or without a time part after it */
        char year[5] = {date[0], date[1], date[2], date[3], 0};
        time.year = atoi(year);
        time.month = TwoDigits(date + 4);
        time.day = TwoDigits(date + 6);
    } else {
        return ByText(out, text);
    }

    bool hasTime = t != nullptr;
    if (t) {
        const char* part = t + 1;
        size_t partLength = strlen(part);
        const char* zone = nullptr;
        if (partLength > 1) {
            zone = strchr(part + 1, 'Z');
            if (!zone) zone = strchr(part + 1, '-');
            if (!zone) zone = strchr(part + 1, '+');
        }
        /* distance of the designator from the 'T' */
        size_t zoneAt = zone ? (size_t)(zone - t) : 0;
        time.hour = TwoDigits(part);
        if (partLength > 2 && part[2] == ':')
            time.minute = TwoDigits(part + 3);
        else if (zone && zoneAt > 4)
            time.minute = TwoDigits(part + 2);
        if (partLength > 5 && part[5] == ':')
            time.second = TwoDigits(part + 6);
        else if (zone && zoneAt > 6)
            time.second = TwoDigits(part + 4);
        const char* fraction = strchr(part, '.');
        if (!fraction) fraction = strchr(part, ',');
        if (fraction) {
            /* one digit means tenths: ".5" is 50 hundredths */
            char field[3] = {'0', '0', 0};
            for (int i = 0; i < 2; i++) {
                const char* p = fraction + 1 + i;
                if (!*p || p == zone || (zone && p > zone)) break;
                field[i] = *p;
            }
            time.hundredth = atoi(field);
        }
        if (zone && *zone != 'Z') {
            const char* p = zone + 1;
            int zoneHours = TwoDigits(p);
            int zoneMinutes = 0;
            if (p[0] && p[1]) {
                p += 2;
                if (*p == ':') p++;
                zoneMinutes = TwoDigits(p);
            }
            int west = zoneHours + 100 * zoneMinutes;
            time.zone = *zone == '+' ? -west : west;
        }
    }

    if (time.year >= 0 && time.year <= 99) time.year += 2000;
    if (time.month < 1 || time.month > 12) time.month = 1;
    if (time.day < 1 || time.day > 31) time.day = 1;
    if (time.hour < 0 || time.hour > 23) time.hour = 0;
    if (time.minute < 0 || time.minute > 59) time.minute = 0;
    if (time.second < 0 || time.second > 59) time.second = 0;
    if (time.hundredth < 0 || time.hundredth > 99) time.hundredth = 0;
    time.weekday = 0;
    time.dst = 0;
    bool midnight = time.hour == 0 && time.minute == 0 && time.second == 0;

    if (TimeLocalToGM(&time) != 0) return ByText(out, text);
    *out = time.GM;
    time.zone = 0;
    time.dst = 0;
    if (TimeGMToLocalZone(&time) == 0 && TimeLocalToGM(&time) == 0) *out = time.GM;
    if (dateOnly && (!hasTime || midnight)) out->Innards[0] = ALLDAY;
    return 1;
}
