/* Dates and times for formulas: TIMEDATE from and to calendar parts (GMT),
 * date literals and text, ordering and arithmetic in seconds. */
#include "formula_engine.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vadav::formula {

namespace {

constexpr DWORD kAllDay = 0xFFFFFFFFu;   // no time part
constexpr DWORD kAnyDay = 0x00FFFFFFu;   // no date part
constexpr long kUnixEpochJulian = 2440588;

long JulianFromDate(int y, int m, int d) {
    long a = (14 - m) / 12;
    long yy = y + 4800 - a;
    long mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void DateFromJulian(long jd, int* y, int* m, int* d) {
    long a = jd + 32044;
    long b = (4 * a + 3) / 146097;
    long c = a - 146097 * b / 4;
    long dd = (4 * c + 3) / 1461;
    long e = c - 1461 * dd / 4;
    long mm = (5 * e + 2) / 153;
    *d = (int)(e - (153 * mm + 2) / 5 + 1);
    *m = (int)(mm + 3 - 12 * (mm / 10));
    *y = (int)(100 * b + dd - 4800 + mm / 10);
}

bool ValidDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

}  // namespace

bool HasDate(const TIMEDATE& t) { return (t.Innards[1] & 0x00FFFFFFu) != kAnyDay; }
bool HasTime(const TIMEDATE& t) { return t.Innards[0] != kAllDay; }

bool TimeFromParts(int year, int month, int day, int hour, int minute, int second, int hundredth,
                   TIMEDATE* out) {
    if (!ValidDate(year, month, day)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredth < 0 ||
        hundredth > 99)
        return false;
    out->Innards[1] = (DWORD)JulianFromDate(year, month, day) & 0x00FFFFFFu;
    out->Innards[0] = (DWORD)(((hour * 60 + minute) * 60 + second) * 100 + hundredth);
    return true;
}

bool DateOnly(int year, int month, int day, TIMEDATE* out) {
    if (!ValidDate(year, month, day)) return false;
    out->Innards[1] = (DWORD)JulianFromDate(year, month, day) & 0x00FFFFFFu;
    out->Innards[0] = kAllDay;
    return true;
}

bool TimeParts(const TIMEDATE& t, int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* hundredth, int* weekday) {
    int y = 0, m = 0, d = 0, h = -1, mi = 0, s = 0, hs = 0, wd = 0;
    if (HasDate(t)) {
        long jd = t.Innards[1] & 0x00FFFFFFu;
        DateFromJulian(jd, &y, &m, &d);
        wd = (int)((jd + 1) % 7) + 1;  // 1 = Sunday
    }
    if (HasTime(t)) {
        DWORD ticks = t.Innards[0];
        if (ticks >= 8640000u) return false;
        hs = ticks % 100;
        s = (ticks / 100) % 60;
        mi = (ticks / 6000) % 60;
        h = ticks / 360000;
    }
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
    if (hour) *hour = h;
    if (minute) *minute = mi;
    if (second) *second = s;
    if (hundredth) *hundredth = hs;
    if (weekday) *weekday = wd;
    return true;
}

TIMEDATE NowTime() {
    using namespace std::chrono;
    long long cs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 10;
    long long days = cs / 8640000;
    TIMEDATE t;
    t.Innards[1] = (DWORD)(kUnixEpochJulian + days) & 0x00FFFFFFu;
    t.Innards[0] = (DWORD)(cs % 8640000);
    return t;
}

double TimeSeconds(const TIMEDATE& t) {
    double s = 0;
    if (HasDate(t)) s = ((double)(long)(t.Innards[1] & 0x00FFFFFFu) - kUnixEpochJulian) * 86400.0;
    if (HasTime(t)) s += t.Innards[0] / 100.0;
    return s;
}

TIMEDATE TimeFromSeconds(double seconds, bool keepDateOnly) {
    double cs = std::floor(seconds * 100 + 0.5);
    double days = std::floor(cs / 8640000.0);
    double rest = cs - days * 8640000.0;
    TIMEDATE t;
    long jd = (long)days + kUnixEpochJulian;
    if (jd < 0) jd = 0;
    t.Innards[1] = (DWORD)jd & 0x00FFFFFFu;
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
        if ((a == 'A' || a == 'P') && c.p + 1 < c.s.size() && std::toupper((unsigned char)c.s[c.p + 1]) == 'M') {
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
    TIMEDATE t;
    t.Innards[1] = haveDate ? ((DWORD)JulianFromDate(y, m, day) & 0x00FFFFFFu) : kAnyDay;
    t.Innards[0] = haveTime ? (DWORD)(((h * 60 + mi) * 60 + s) * 100 + hs) : kAllDay;
    *out = t;
    return true;
}

std::string TimeToText(const TIMEDATE& t) {
    int y, m, d, h, mi, s, hs, wd;
    if (!TimeParts(t, &y, &m, &d, &h, &mi, &s, &hs, &wd)) return "";
    char buf[64];
    std::string out;
    if (HasDate(t)) {
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
        out = buf;
    }
    if (HasTime(t)) {
        int h12 = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", h12, mi, s, h < 12 ? "AM" : "PM");
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

std::string NumberToText(double d) {
    if (std::isnan(d)) return "NaN";
    if (d == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

}  // namespace vadav::formula
