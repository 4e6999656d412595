/* Dates and times for formulas: TIMEDATE from and to calendar parts (GMT),
 * date literals and text, ordering and arithmetic in seconds. */
#include "formula_engine.h"

#include <vadav/time.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vadav::formula {

namespace {

constexpr DWORD kAllDay = 0xFFFFFFFFu;  // no time part
constexpr DWORD kAnyDay = 0x00FFFFFFu;  // no date part
constexpr long kUnixEpochJulian = 2440588;

bool ValidDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

// Local parts (-1 for an absent date or time) to a TIMEDATE in this zone.
bool LocalToGM(int year, int month, int day, int hour, int minute, int second, int hundredth, TIMEDATE* out) {
    TIME t{};
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.hundredth = hundredth;
    OSCurrentTimeZone(&t.zone, &t.dst);
    if (TimeLocalToGM(&t)) return false;
    *out = t.GM;
    return true;
}

}  // namespace

bool HasDate(const TIMEDATE& t) { return (t.Innards[1] & 0x00FFFFFFu) != kAnyDay; }
bool HasTime(const TIMEDATE& t) { return t.Innards[0] != kAllDay; }

bool TimeFromParts(int year, int month, int day, int hour, int minute, int second, int hundredth,
                   TIMEDATE* out) {
    return ValidDate(year, month, day) && LocalToGM(year, month, day, hour, minute, second, hundredth, out);
}

bool DateOnly(int year, int month, int day, TIMEDATE* out) {
    return TimeFromParts(year, month, day, -1, 0, 0, 0, out);
}

bool TimeOnly(int hour, int minute, int second, int hundredth, TIMEDATE* out) {
    return LocalToGM(-1, -1, -1, hour, minute, second, hundredth, out);
}

bool TimeParts(const TIMEDATE& t, int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* hundredth, int* weekday) {
    if (!HasDate(t) && !HasTime(t)) return false;
    if (HasTime(t) && t.Innards[0] >= 8640000u) return false;
    TIME tm{};
    tm.GM = t;
    if (TimeGMToLocal(&tm)) return false;
    if (year) *year = HasDate(t) ? tm.year : 0;
    if (month) *month = HasDate(t) ? tm.month : 0;
    if (day) *day = HasDate(t) ? tm.day : 0;
    if (weekday) *weekday = HasDate(t) ? tm.weekday : 0;
    if (hour) *hour = HasTime(t) ? tm.hour : -1;
    if (minute) *minute = HasTime(t) ? tm.minute : 0;
    if (second) *second = HasTime(t) ? tm.second : 0;
    if (hundredth) *hundredth = HasTime(t) ? tm.hundredth : 0;
    return true;
}

TIMEDATE NowTime() {
    TIMEDATE t;
    OSCurrentTIMEDATE(&t);
    return t;
}

double TimeSeconds(const TIMEDATE& t) {
    double s = 0;
    if (HasDate(t)) s = ((double)(long)(t.Innards[1] & 0x00FFFFFFu) - kUnixEpochJulian) * 86400.0;
    if (HasTime(t)) s += t.Innards[0] / 100.0;
    return s;
}

bool SecondsInRange(double seconds) {
    const double first = (1721426.0 - kUnixEpochJulian) * 86400.0;  // 1 January 0001
    const double end = (5373485.0 - kUnixEpochJulian) * 86400.0;    // after 31 December 9999
    return seconds >= first && seconds < end;
}

TIMEDATE TimeFromSeconds(double seconds, bool keepDateOnly, DWORD zoneBits) {
    double cs = std::floor(seconds * 100 + 0.5);
    double days = std::floor(cs / 8640000.0);
    double rest = cs - days * 8640000.0;
    TIMEDATE t;
    long jd = (long)days + kUnixEpochJulian;
    if (jd < 0) jd = 0;
    t.Innards[1] = ((DWORD)jd & 0x00FFFFFFu) | (zoneBits & 0xFF000000u);
    t.Innards[0] = keepDateOnly ? kAllDay : (DWORD)rest;
    return t;
}

namespace {

struct Cursor {
    std::string_view s;
    size_t p = 0;
    void Blanks() {
        while (p < s.size() && s[p] == ' ') ++p;
    }
    bool Digits(int* out, int maxDigits, int* count = nullptr) {
        int n = 0, v = 0;
        while (p < s.size() && n < maxDigits && std::isdigit((unsigned char)s[p])) {
            v = v * 10 + (s[p] - '0');
            ++p;
            ++n;
        }
        if (count) *count = n;
        *out = v;
        return n > 0;
    }
    bool Eat(char c) {
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return p >= s.size(); }
};

bool ParseClock(Cursor& c, int* h, int* mi, int* s, int* hs) {
    *s = 0;
    *hs = 0;
    if (!c.Digits(h, 2) || !c.Eat(':') || !c.Digits(mi, 2)) return false;
    if (c.Eat(':')) {
        if (!c.Digits(s, 2)) return false;
        if (c.Eat('.') || c.Eat(',')) {
            int n = 0;
            if (!c.Digits(hs, 2, &n)) return false;
            if (n == 1) *hs *= 10;
            while (c.p < c.s.size() && std::isdigit((unsigned char)c.s[c.p])) ++c.p;
        }
    }
    c.Blanks();
    if (c.p + 1 < c.s.size() + 1 && c.p < c.s.size()) {
        char a = (char)std::toupper((unsigned char)c.s[c.p]);
        if ((a == 'A' || a == 'P') && c.p + 1 < c.s.size() &&
            std::toupper((unsigned char)c.s[c.p + 1]) == 'M') {
            if (*h < 1 || *h > 12) return false;
            if (a == 'A' && *h == 12) *h = 0;
            if (a == 'P' && *h != 12) *h += 12;
            c.p += 2;
        }
    }
    if (c.Eat('Z')) return true;
    return true;
}

}  // namespace

bool ParseTimeText(std::string_view text, TIMEDATE* out) {
    Cursor c{text};
    c.Blanks();
    size_t start = c.p;
    int a = 0, b = 0, d = 0, na = 0;
    if (!c.Digits(&a, 4, &na)) return false;
    int y = 0, m = 0, day = 0;
    bool haveDate = false;
    if (na == 4 && c.Eat('-')) {
        y = a;
        if (!c.Digits(&m, 2) || !c.Eat('-') || !c.Digits(&day, 2)) return false;
        haveDate = true;
        if (!c.Eat('T')) c.Blanks();
    } else if (na <= 2 && c.Eat('/')) {
        int nd = 0;
        if (!c.Digits(&b, 2) || !c.Eat('/') || !c.Digits(&d, 4, &nd)) return false;
        m = a;
        day = b;
        y = d;
        if (nd <= 2) y += y < 50 ? 2000 : 1900;
        haveDate = true;
        c.Blanks();
    } else {
        c.p = start;
    }
    int h = -1, mi = 0, s = 0, hs = 0;
    bool haveTime = false;
    if (!c.AtEnd()) {
        if (!ParseClock(c, &h, &mi, &s, &hs)) return false;
        haveTime = true;
        c.Blanks();
        if (!c.AtEnd()) return false;
    }
    if (!haveDate && !haveTime) return false;
    if (haveDate && !ValidDate(y, m, day)) return false;
    if (haveTime && (h < 0 || h > 23 || mi > 59 || s > 59)) return false;
    if (haveDate && haveTime) return TimeFromParts(y, m, day, h, mi, s, hs, out);
    if (haveDate) return DateOnly(y, m, day, out);
    return TimeOnly(h, mi, s, hs, out);
}

bool ParseTimeTextAnyForm(std::string_view text, TIMEDATE* out) {
    if (ParseTimeText(text, out)) return true;
    std::string copy(text.substr(0, 255));
    char* p = copy.data();
    TIMEDATE t;
    if (ConvertTextToTIMEDATE(nullptr, nullptr, &p, (WORD)copy.size(), &t)) return false;
    while (*p == ' ') ++p;
    if (*p) return false;  // only the whole text counts
    *out = t;
    return true;
}

std::string TimeToText(const TIMEDATE& t) {
    char buf[96] = {0};
    WORD len = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len)) return "";
    return std::string(buf, len);
}

std::string NumberToText(double d) {
    if (std::isnan(d)) return "NaN";
    if (d == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

}  // namespace vadav::formula
