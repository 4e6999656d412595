// TIMEDATE encoding and breakdown, the clock and local zone (fixable by tests),
// and the stand-in's text forms of times and numbers.
#include <vadav/time.h>

#include <vadav/memory.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr long kUnixEpochJulian = 2440588;  // 1 January 1970
constexpr long kMinJulian = 1721426;        // 1 January 0001
constexpr long kMaxJulian = 5373484;        // 31 December 9999

// ---- Calendar ---------------------------------------------------------------

long JulianFromDate(int y, int m, int d) {
    long a = (14 - m) / 12;
    long yy = y + 4800L - a;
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
    *d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
    *m = static_cast<int>(mm + 3 - 12 * (mm / 10));
    *y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

bool ValidDate(int y, int m, int d) {
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

// 1 = Sunday ... 7 = Saturday (Julian day 0 was a Monday).
int WeekdayOfJulian(long jd) { return static_cast<int>((jd + 1) % 7) + 1; }

// ---- Zones ------------------------------------------------------------------

// TIME's zone: hours west of GMT plus part-hour minutes x 100, signed.
bool ValidZone(int zone) {
    int a = zone < 0 ? -zone : zone;
    int hours = a % 100, minutes = a / 100;
    return hours <= 15 && minutes < 60 && minutes % 15 == 0;
}

// Minutes east of GMT of a zone and daylight flag.
long OffsetEastMinutes(int zone, int dst) {
    int a = zone < 0 ? -zone : zone;
    long minutes = (a % 100) * 60L + a / 100;
    return (zone > 0 ? -minutes : minutes) + (dst ? 60 : 0);
}

DWORD ZoneBits(int zone, int dst) {
    int a = zone < 0 ? -zone : zone;
    DWORD bits = (static_cast<DWORD>(a % 100) << 24) | (static_cast<DWORD>((a / 100) / 15) << 28);
    if (zone < 0) bits |= TIMEDATE_EAST;
    if (dst) bits |= TIMEDATE_DST;
    return bits;
}

void ZoneFromBits(DWORD word, int* zone, int* dst) {
    int hours = static_cast<int>((word >> 24) & 0x0F);
    int minutes = static_cast<int>((word >> 28) & 0x03) * 15;
    int z = hours + 100 * minutes;
    *zone = (word & TIMEDATE_EAST) ? -z : z;
    *dst = (word & TIMEDATE_DST) ? 1 : 0;
}

// Standard zone from an offset east in seconds, rounded down to quarter hours.
int ZoneFromOffsetSeconds(long eastSeconds) {
    long a = eastSeconds < 0 ? -eastSeconds : eastSeconds;
    int hours = static_cast<int>(a / 3600);
    int minutes = static_cast<int>((a % 3600) / 60 / 15 * 15);
    if (hours > 15) hours = 15;
    int z = hours + 100 * minutes;
    return eastSeconds > 0 ? -z : z;
}

// ---- Clock and local zone ---------------------------------------------------

std::mutex gTimeMutex;
bool gClockFixed = false;
TIMEDATE gFixedClock{};
bool gZoneFixed = false;
int gFixedZone = 0;
int gFixedDst = 0;

// Local zone and daylight flag in effect at a Unix time.
void SystemZoneAt(time_t t, int* zone, int* dst) {
    struct tm local {};
    localtime_r(&t, &local);
    *dst = local.tm_isdst > 0 ? 1 : 0;
    *zone = ZoneFromOffsetSeconds(local.tm_gmtoff - (*dst ? 3600 : 0));
}

void LocalZoneAt(time_t t, int* zone, int* dst) {
    {
        std::lock_guard<std::mutex> lock(gTimeMutex);
        if (gZoneFixed) {
            *zone = gFixedZone;
            *dst = gFixedDst;
            return;
        }
    }
    SystemZoneAt(t, zone, dst);
}

// Zone of a local wall-clock time given as calendar fields (text without zone).
void LocalZoneForWallTime(int y, int mo, int d, int h, int mi, int* zone, int* dst) {
    {
        std::lock_guard<std::mutex> lock(gTimeMutex);
        if (gZoneFixed) {
            *zone = gFixedZone;
            *dst = gFixedDst;
            return;
        }
    }
    struct tm tmv {};
    tmv.tm_year = y - 1900;
    tmv.tm_mon = mo - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = h < 0 ? 12 : h;
    tmv.tm_min = mi < 0 ? 0 : mi;
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1)) t = time(nullptr);
    SystemZoneAt(t, zone, dst);
}

TIMEDATE NowTimeDate() {
    {
        std::lock_guard<std::mutex> lock(gTimeMutex);
        if (gClockFixed) return gFixedClock;
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = ts.tv_sec;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int zone = 0, dst = 0;
    LocalZoneAt(ts.tv_sec, &zone, &dst);
    TIMEDATE td;
    td.Innards[0] = static_cast<DWORD>(rem * 100 + ts.tv_nsec / 10000000);
    td.Innards[1] = static_cast<DWORD>(kUnixEpochJulian + days) | ZoneBits(zone, dst);
    return td;
}

// ---- Breakdown --------------------------------------------------------------

// Moves a time of day shifted by a zone offset (less than a day either way)
// back into the day, carrying into the Julian day.
void WrapIntoDay(long* ticks, long* jd) {
    if (*ticks < 0) {
        *ticks += TICKS_IN_DAY;
        --*jd;
    } else if (*ticks >= TICKS_IN_DAY) {
        *ticks -= TICKS_IN_DAY;
        ++*jd;
    }
}

bool Breakdown(TIME* t, int zone, int dst) {
    const TIMEDATE gm = t->GM;
    bool hasTime = gm.Innards[0] != ALLDAY;
    bool hasDate = (gm.Innards[1] & TIMEDATE_DATE_MASK) != ANYDAY;
    if (!hasTime && !hasDate) return false;
    if (!ValidZone(zone)) return false;
    if (hasTime && gm.Innards[0] >= static_cast<DWORD>(TICKS_IN_DAY)) return false;
    long jd = static_cast<long>(gm.Innards[1] & TIMEDATE_DATE_MASK);
    if (hasDate && (jd < kMinJulian - 1 || jd > kMaxJulian + 1)) return false;

    t->zone = zone;
    t->dst = dst ? 1 : 0;
    if (hasTime) {
        long ticks = static_cast<long>(gm.Innards[0]) + OffsetEastMinutes(zone, dst) * TICKS_IN_MINUTE;
        WrapIntoDay(&ticks, &jd);
        t->hour = static_cast<int>(ticks / TICKS_IN_HOUR);
        t->minute = static_cast<int>(ticks % TICKS_IN_HOUR / TICKS_IN_MINUTE);
        t->second = static_cast<int>(ticks % TICKS_IN_MINUTE / TICKS_IN_SECOND);
        t->hundredth = static_cast<int>(ticks % TICKS_IN_SECOND);
    } else {
        t->hour = t->minute = t->second = t->hundredth = -1;
    }
    if (hasDate) {
        if (jd < kMinJulian || jd > kMaxJulian) return false;
        DateFromJulian(jd, &t->year, &t->month, &t->day);
        t->weekday = WeekdayOfJulian(jd);
    } else {
        t->year = t->month = t->day = t->weekday = -1;
    }
    return true;
}

// ---- Text helpers -----------------------------------------------------------

INTLFORMAT DefaultIntl() {
    INTLFORMAT f;
    OSGetIntlSettings(&f, sizeof f);
    return f;
}

// A string field of a caller's INTLFORMAT, never read past its array.
std::string IntlText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

STATUS Deliver(const std::string& text, char* out, WORD size, WORD* retLength) {
    if (retLength) *retLength = 0;
    if (!out || size == 0) return ERR_BAD_PARAM;
    size_t n = std::min<size_t>(text.size(), size - 1u);
    memcpy(out, text.data(), n);
    out[n] = '\0';
    if (retLength) *retLength = static_cast<WORD>(n);
    return n < text.size() ? ERR_BUFFER_TOO_SMALL : NOERROR;
}

std::string Two(int v) {
    char b[16];
    snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string OffsetText(int zone, int dst) {
    long east = OffsetEastMinutes(zone, dst);
    if (east == 0) return "GMT";
    char b[40];
    long a = east < 0 ? -east : east;
    snprintf(b, sizeof b, "GMT%c%02ld:%02ld", east < 0 ? '-' : '+', a / 60, a % 60);
    return b;
}

std::string DateText(const INTLFORMAT& intl, BYTE dateFormat, const TIME& t, int currentYear) {
    std::string sep = IntlText(intl.DateString, sizeof intl.DateString);
    if (sep.empty()) sep.push_back('/');
    // kind: 0 full, 1 full outside the current year else month/day, 2 month/day, 3 month/year
    int kind = 0;
    bool four = true;
    switch (dateFormat) {
        case TDFMT_FULL:
            kind = 0, four = false;
            break;
        case TDFMT_CPARTIAL:
            kind = 1, four = false;
            break;
        case TDFMT_PARTIAL:
            kind = 2, four = false;
            break;
        case TDFMT_DPARTIAL:
            kind = 3, four = false;
            break;
        case TDFMT_CPARTIAL4:
            kind = 1;
            break;
        case TDFMT_DPARTIAL4:
            kind = 3;
            break;
        default:
            kind = 0;
            break;
    }
    if (kind == 1) kind = (t.year == currentYear) ? 2 : 0;
    std::string y = four ? std::to_string(t.year) : Two(t.year % 100);
    if (four && y.size() < 4) y.insert(0, 4 - y.size(), '0');
    std::string m = Two(t.month), d = Two(t.day);
    bool ymd = (intl.Flags & DATE_YMD) != 0;
    bool dmy = !ymd && (intl.Flags & DATE_DMY) != 0;
    switch (kind) {
        case 2:
            return ymd ? m + sep + d : dmy ? d + sep + m : m + sep + d;
        case 3:
            return ymd ? y + sep + m : m + sep + y;
        default:
            return ymd ? y + sep + m + sep + d : dmy ? d + sep + m + sep + y : m + sep + d + sep + y;
    }
}

std::string ClockText(const INTLFORMAT& intl, BYTE timeFormat, const TIME& t) {
    std::string sep = IntlText(intl.TimeString, sizeof intl.TimeString);
    if (sep.empty()) sep.push_back(':');
    bool h24 = (intl.Flags & CLOCK_24_HOUR) != 0;
    int hour = t.hour;
    std::string suffix;
    if (!h24) {
        std::string am = IntlText(intl.AMString, sizeof intl.AMString);
        std::string pm = IntlText(intl.PMString, sizeof intl.PMString);
        suffix = hour < 12 ? (am.empty() ? "AM" : am) : (pm.empty() ? "PM" : pm);
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    std::string text = Two(hour);
    if (timeFormat != TTFMT_HOUR) text += sep + Two(t.minute);
    if (timeFormat == TTFMT_FULL || timeFormat > TTFMT_HOUR) text += sep + Two(t.second);
    if (!h24) text = (intl.Flags & TIME_AMPM_PREFIX) ? suffix + " " + text : text + " " + suffix;
    return text;
}

// ---- Text reading -----------------------------------------------------------

struct Reader {
    const char* p;
    const char* end;
    bool atEnd() const { return p >= end || *p == '\0'; }
    char peek(size_t k = 0) const { return (p + k < end && (k == 0 || !memchr(p, '\0', k))) ? p[k] : '\0'; }
    void skipBlanks() {
        while (!atEnd() && (*p == ' ' || *p == '\t' || *p == ',')) ++p;
    }
    // Digits into *value; the number of digits read (at most maxDigits).
    int number(int* value, int maxDigits = 9) {
        int n = 0, v = 0;
        while (n < maxDigits && !atEnd() && isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + (*p - '0');
            ++p;
            ++n;
        }
        if (n) *value = v;
        return n;
    }
    std::string word() {
        std::string w;
        while (!atEnd() && isalpha(static_cast<unsigned char>(*p))) w += *p++;
        return w;
    }
    bool matchWord(const std::string& w) {
        if (w.empty()) return false;
        size_t n = w.size();
        if (static_cast<size_t>(end - p) < n || strncasecmp(p, w.c_str(), n) != 0) return false;
        if (memchr(p, '\0', n)) return false;
        if (p + n < end && isalpha(static_cast<unsigned char>(p[n]))) return false;
        p += n;
        return true;
    }
};

int MonthFromName(const std::string& w) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    if (w.size() < 3) return 0;
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(w.c_str(), names[i], 3) == 0) return i + 1;
    return 0;
}

bool IsWeekdayName(const std::string& w) {
    static const char* names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    if (w.size() < 3) return false;
    for (const char* n : names)
        if (strncasecmp(w.c_str(), n, 3) == 0) return true;
    return false;
}

// A zone designator; false (reader unchanged) when none follows.
bool ReadZone(Reader& r, int* zone, int* dst) {
    Reader save = r;
    r.skipBlanks();
    struct Named {
        const char* name;
        int zone, dst;
    } static const named[] = {{"GMT", 0, 0}, {"UTC", 0, 0}, {"UT", 0, 0},  {"Z", 0, 0},
                              {"EST", 5, 0}, {"EDT", 5, 1}, {"CST", 6, 0}, {"CDT", 6, 1},
                              {"MST", 7, 0}, {"MDT", 7, 1}, {"PST", 8, 0}, {"PDT", 8, 1}};
    bool gmtWord = false;
    for (const auto& n : named) {
        if (r.matchWord(n.name)) {
            *zone = n.zone;
            *dst = n.dst;
            if (n.zone != 0 || n.name[0] == 'Z') return true;
            gmtWord = true;
            break;
        }
    }
    char sign = r.peek();
    if (sign == '+' || sign == '-') {
        ++r.p;
        int hh = 0, mm = 0;
        int nd = r.number(&hh, 2);
        if (nd == 0) {
            r = save;
            return false;
        }
        if (r.peek() == ':') ++r.p;
        r.number(&mm, 2);
        if (hh > 15 || mm >= 60 || mm % 15 != 0) {
            r = save;
            return false;
        }
        int z = hh + 100 * mm;
        *zone = sign == '+' ? -z : z;
        *dst = 0;
        return true;
    }
    if (gmtWord) return true;
    r = save;
    return false;
}

// Time of day H:MM[:SS[.hh]] [AM|PM]; false (reader unchanged) when none.
bool ReadClock(Reader& r, const INTLFORMAT& intl, int* h, int* mi, int* s, int* hs) {
    Reader save = r;
    r.skipBlanks();
    std::string am = IntlText(intl.AMString, sizeof intl.AMString);
    std::string pm = IntlText(intl.PMString, sizeof intl.PMString);
    int prefix = 0;  // 1 AM, 2 PM given before the time
    if (r.matchWord(am.empty() ? "AM" : am))
        prefix = 1;
    else if (r.matchWord(pm.empty() ? "PM" : pm))
        prefix = 2;
    r.skipBlanks();
    int hour = 0, minute = 0, second = 0, hundredth = 0;
    if (r.number(&hour, 2) == 0 || r.peek() != ':') {
        r = save;
        return false;
    }
    ++r.p;
    if (r.number(&minute, 2) != 2) {
        r = save;
        return false;
    }
    if (r.peek() == ':' && isdigit(static_cast<unsigned char>(r.peek(1)))) {
        ++r.p;
        if (r.number(&second, 2) != 2) {
            r = save;
            return false;
        }
        if ((r.peek() == '.' || r.peek() == ',') && isdigit(static_cast<unsigned char>(r.peek(1)))) {
            ++r.p;
            int frac = 0;
            int nd = r.number(&frac, 2);
            hundredth = nd == 1 ? frac * 10 : frac;
            while (isdigit(static_cast<unsigned char>(r.peek()))) ++r.p;
        }
    }
    int suffix = prefix;
    if (!prefix) {
        Reader before = r;
        r.skipBlanks();
        if (r.matchWord(am.empty() ? "AM" : am))
            suffix = 1;
        else if (r.matchWord(pm.empty() ? "PM" : pm))
            suffix = 2;
        else
            r = before;
    }
    if (suffix) {
        if (hour < 1 || hour > 12) {
            r = save;
            return false;
        }
        hour %= 12;
        if (suffix == 2) hour += 12;
    }
    *h = hour;
    *mi = minute;
    *s = second;
    *hs = hundredth;
    return true;
}

int ExpandYear(int year, int digits) {
    if (digits <= 2) return year < 50 ? 2000 + year : 1900 + year;
    return year;
}

// Date as numbers with separators (order from the first number's width and
// the settings), or RFC 822 "[Www,] DD Mon YYYY"; false (reader unchanged) when none.
bool ReadDate(Reader& r, const INTLFORMAT& intl, int* y, int* mo, int* d) {
    Reader save = r;
    r.skipBlanks();
    // Weekday names are allowed in front of either form.
    {
        Reader w = r;
        std::string word = w.word();
        if (IsWeekdayName(word)) {
            r = w;
            r.skipBlanks();
        }
    }
    int a = 0;
    int da = r.number(&a, 4);
    if (da == 0) {
        r = save;
        return false;
    }
    char sep = r.peek();
    if (sep == ' ' || sep == '-') {
        // RFC 822: day, month name, year ("5 Mar 2024", "05-Mar-2024").
        Reader m = r;
        ++m.p;
        m.skipBlanks();
        int month = MonthFromName(m.word());
        if (month && da <= 2) {
            if (m.peek() == '-') ++m.p;
            m.skipBlanks();
            int year = 0;
            int dy = m.number(&year, 4);
            if (dy == 2 || dy == 4) {
                *y = ExpandYear(year, dy);
                *mo = month;
                *d = a;
                r = m;
                return true;
            }
        }
    }
    if (sep != '/' && sep != '-' && sep != '.') {
        r = save;
        return false;
    }
    ++r.p;
    int b = 0;
    int db = r.number(&b, 4);
    if (db == 0) {
        r = save;
        return false;
    }
    int c = 0, dc = 0;
    if (r.peek() == sep) {
        Reader t = r;
        ++t.p;
        dc = t.number(&c, 4);
        if (dc) r = t;
    }
    if (da == 4 || (intl.Flags & DATE_YMD)) {
        if (!dc) {
            r = save;
            return false;
        }
        *y = ExpandYear(a, da);
        *mo = b;
        *d = c;
    } else if (intl.Flags & DATE_DMY) {
        *d = a;
        *mo = b;
        *y = dc ? ExpandYear(c, dc) : -2;
    } else {
        *mo = a;
        *d = b;
        *y = dc ? ExpandYear(c, dc) : -2;
    }
    return true;
}

int CurrentLocalYear() {
    TIME now{};
    now.GM = NowTimeDate();
    if (TimeGMToLocal(&now)) return 0;
    return now.year;
}

bool ReadRelativeDay(Reader& r, const INTLFORMAT& intl, int* y, int* mo, int* d) {
    Reader save = r;
    r.skipBlanks();
    int shift;
    auto text = [](const char* f, size_t n, const char* dflt) {
        std::string s = IntlText(f, n);
        return s.empty() ? std::string(dflt) : s;
    };
    if (r.matchWord(text(intl.TodayString, sizeof intl.TodayString, "Today")))
        shift = 0;
    else if (r.matchWord(text(intl.YesterdayString, sizeof intl.YesterdayString, "Yesterday")))
        shift = -1;
    else if (r.matchWord(text(intl.TomorrowString, sizeof intl.TomorrowString, "Tomorrow")))
        shift = 1;
    else {
        r = save;
        return false;
    }
    TIME now{};
    now.GM = NowTimeDate();
    if (TimeGMToLocal(&now)) {
        r = save;
        return false;
    }
    DateFromJulian(JulianFromDate(now.year, now.month, now.day) + shift, y, mo, d);
    return true;
}

// ---- Numbers ----------------------------------------------------------------

std::string Punctuate(const std::string& digits, const std::string& thousands) {
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        size_t left = n - i - 1;
        if (left && left % 3 == 0) out += thousands;
    }
    return out;
}

// General form: up to 15 significant digits, no trailing zeros, exponent past 15 digits.
std::string GeneralText(double v) {
    char b[64];
    snprintf(b, sizeof b, "%.15G", v);
    return b;
}

// ---- Field display settings -------------------------------------------------

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

std::string SettingsDateText(const INTLFORMAT& intl, const INTLDTFMT& dt, const TIME& t, const TIME& now) {
    if (dt.DateSpecial & INTLDT_SPECIAL_TODAY) {
        long diff = JulianFromDate(t.year, t.month, t.day) - JulianFromDate(now.year, now.month, now.day);
        std::string word = diff == 0    ? IntlText(intl.TodayString, sizeof intl.TodayString)
                           : diff == -1 ? IntlText(intl.YesterdayString, sizeof intl.YesterdayString)
                           : diff == 1  ? IntlText(intl.TomorrowString, sizeof intl.TomorrowString)
                                        : std::string();
        if (!word.empty()) return word;
    }
    bool four = dt.YearFormat != 1 || (dt.DateSpecial & INTLDT_SPECIAL_YEAR4) ||
                ((dt.DateSpecial & INTLDT_SPECIAL_YEAR4_OTHER) && t.year / 100 != now.year / 100);
    std::string y = four ? std::to_string(t.year) : Two(t.year % 100);
    if (four && y.size() < 4) y.insert(0, 4 - y.size(), '0');
    std::string m;
    switch (dt.MonthFormat) {
        case 1:
            m = std::to_string(t.month);
            break;
        case 3:
            m = kMonthShort[t.month - 1];
            break;
        case 4:
            m = kMonthLong[t.month - 1];
            break;
        default:
            m = Two(t.month);
            break;
    }
    std::string d = dt.DayFormat == 1 ? std::to_string(t.day) : Two(t.day);
    std::string w;
    switch (dt.DayOfWeekFormat) {
        case 1:
            w = kDayShort[t.weekday - 1];
            break;
        case 2:
            w = kDayLong[t.weekday - 1];
            break;
        case 3:
            w = std::string("(") + kDayShort[t.weekday - 1] + ")";
            break;
        case 4:
            w = std::string("(") + kDayLong[t.weekday - 1] + ")";
            break;
        default:
            break;
    }
    bool showY = true, showM = true, showD = true, showW = false;
    switch (dt.DateDisplay) {
        case INTLDT_DATE_ALL:
            showW = true;
            break;
        case INTLDT_DATE_YM:
            showD = false;
            break;
        case INTLDT_DATE_WMD:
            showW = true, showY = false;
            break;
        case INTLDT_DATE_W:
            showW = true, showY = showM = showD = false;
            break;
        case INTLDT_DATE_M:
            showY = showD = false;
            break;
        case INTLDT_DATE_MD:
            showY = false;
            break;
        case INTLDT_DATE_D:
            showY = showM = false;
            break;
        case INTLDT_DATE_Y:
            showM = showD = false;
            break;
        default:
            break;
    }
    if ((dt.DateSpecial & INTLDT_SPECIAL_HIDE_YEAR) && t.year == now.year && (showM || showD)) showY = false;
    std::vector<std::string> parts;
    bool ymd = (intl.Flags & DATE_YMD) != 0, dmy = !ymd && (intl.Flags & DATE_DMY) != 0;
    auto add = [&](bool on, const std::string& v) {
        if (on) parts.push_back(v);
    };
    if (ymd)
        add(showY, y), add(showM, m), add(showD, d);
    else if (dmy)
        add(showD, d), add(showM, m), add(showY, y);
    else
        add(showM, m), add(showD, d), add(showY, y);
    std::string dflt = IntlText(intl.DateString, sizeof intl.DateString);
    if (dflt.empty()) dflt = "/";
    std::string sep1 = Field(dt.DateSeparator1, sizeof dt.DateSeparator1);
    std::string sep2 = Field(dt.DateSeparator2, sizeof dt.DateSeparator2);
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 1) text += sep1.empty() ? dflt : sep1;
        if (i == 2) text += sep2.empty() ? dflt : sep2;
        text += parts[i];
    }
    if (!parts.empty()) text += Field(dt.DateSeparator3, sizeof dt.DateSeparator3);
    if (showW && !w.empty()) text = text.empty() ? w : w + " " + text;
    return text;
}

}  // namespace

extern "C" {

void TimeConstant(WORD type, TIMEDATE* retTime) {
    if (!retTime) return;
    switch (type) {
        case TIMEDATE_MINIMUM:
            retTime->Innards[0] = 0;
            retTime->Innards[1] = static_cast<DWORD>(kMinJulian);
            break;
        case TIMEDATE_MAXIMUM:
            retTime->Innards[0] = static_cast<DWORD>(TICKS_IN_DAY - 1);
            retTime->Innards[1] = static_cast<DWORD>(kMaxJulian);
            break;
        default:
            retTime->Innards[0] = ALLDAY;
            retTime->Innards[1] = ANYDAY;
            break;
    }
}

BOOL TimeGMToLocal(TIME* time) {
    if (!time) return TRUE;
    int zone = 0, dst = 0;
    ZoneFromBits(time->GM.Innards[1], &zone, &dst);
    return Breakdown(time, zone, dst) ? FALSE : TRUE;
}

BOOL TimeGMToLocalZone(TIME* time) {
    if (!time) return TRUE;
    return Breakdown(time, time->zone, time->dst) ? FALSE : TRUE;
}

BOOL TimeLocalToGM(TIME* time) {
    if (!time) return TRUE;
    int zone = time->zone, dst = time->dst ? 1 : 0;
    if (!ValidZone(zone)) return TRUE;
    bool hasDate = !(time->year == -1 || time->month == -1 || time->day == -1);
    bool hasTime = time->hour != -1;
    if (!hasDate && !hasTime) return TRUE;
    long jd = 0;
    if (hasDate) {
        if (!ValidDate(time->year, time->month, time->day)) return TRUE;
        jd = JulianFromDate(time->year, time->month, time->day);
    }
    TIMEDATE gm;
    if (!hasTime) {
        gm.Innards[0] = ALLDAY;
    } else {
        if (time->hour < 0 || time->hour > 23 || time->minute < 0 || time->minute > 59 || time->second < 0 ||
            time->second > 59 || time->hundredth < 0 || time->hundredth > 99)
            return TRUE;
        long ticks = time->hour * TICKS_IN_HOUR + time->minute * TICKS_IN_MINUTE +
                     time->second * TICKS_IN_SECOND + time->hundredth -
                     OffsetEastMinutes(zone, dst) * TICKS_IN_MINUTE;
        WrapIntoDay(&ticks, &jd);
        gm.Innards[0] = static_cast<DWORD>(ticks);
    }
    if (hasDate && (jd < kMinJulian - 1 || jd > kMaxJulian + 1)) return TRUE;
    gm.Innards[1] = (hasDate ? static_cast<DWORD>(jd) : ANYDAY) | ZoneBits(zone, dst);
    time->GM = gm;
    return FALSE;
}

DWORD TimeExtractTicks(const TIMEDATE* time) { return time ? time->Innards[0] : 0; }

DWORD TimeExtractJulianDate(const TIMEDATE* time) {
    return time ? (time->Innards[1] & TIMEDATE_DATE_MASK) : 0;
}

DWORD TimeExtractDate(const TIMEDATE* time) { return TimeExtractJulianDate(time); }

int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
    if (!t1 || !t2) return t1 == t2 ? 0 : (t1 ? 1 : -1);
    DWORD d1 = t1->Innards[1] & TIMEDATE_DATE_MASK, d2 = t2->Innards[1] & TIMEDATE_DATE_MASK;
    if (d1 != d2) return d1 < d2 ? -1 : 1;
    if (t1->Innards[0] != t2->Innards[0]) return t1->Innards[0] < t2->Innards[0] ? -1 : 1;
    return 0;
}

LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
    if (!t1 || !t2) return 0;
    auto seconds = [](const TIMEDATE* t) {
        long long s = 0;
        if ((t->Innards[1] & TIMEDATE_DATE_MASK) != ANYDAY)
            s += (long long)(t->Innards[1] & TIMEDATE_DATE_MASK) * 86400;
        if (t->Innards[0] != ALLDAY) s += t->Innards[0] / 100;
        return s;
    };
    long long d = seconds(t1) - seconds(t2);
    if (d > 0x7FFFFFFFLL) d = 0x7FFFFFFFLL;
    if (d < -0x7FFFFFFFLL) d = -0x7FFFFFFFLL;
    return static_cast<LONG>(d);
}

void OSCurrentTIMEDATE(TIMEDATE* retTime) {
    if (retTime) *retTime = NowTimeDate();
}

void OSCurrentTimeZone(int* retZone, int* retDST) {
    int zone = 0, dst = 0;
    LocalZoneAt(time(nullptr), &zone, &dst);
    if (retZone) *retZone = zone;
    if (retDST) *retDST = dst;
}

void VadavSetClock(const TIMEDATE* fixed) {
    std::lock_guard<std::mutex> lock(gTimeMutex);
    gClockFixed = fixed != nullptr;
    if (fixed) gFixedClock = *fixed;
}

void VadavSetLocalZone(int zone, int dst) {
    std::lock_guard<std::mutex> lock(gTimeMutex);
    gZoneFixed = ValidZone(zone);
    gFixedZone = gZoneFixed ? zone : 0;
    gFixedDst = dst ? 1 : 0;
}

void VadavUseSystemZone(void) {
    std::lock_guard<std::mutex> lock(gTimeMutex);
    gZoneFixed = false;
}

void OSGetIntlSettings(INTLFORMAT* retIntl, WORD bufferSize) {
    if (!retIntl || bufferSize == 0) return;
    INTLFORMAT f;
    memset(&f, 0, sizeof f);
    f.Flags = DATE_MDY | DATE_4DIGIT_YEAR | NUMBER_LEADING_ZERO;
    f.CurrencyDigits = 2;
    f.Length = sizeof(INTLFORMAT);
    int zone = 0, dst = 0;
    OSCurrentTimeZone(&zone, &dst);
    f.TimeZone = zone;
    if (dst) f.Flags |= DAYLIGHT_SAVINGS;
    strcpy(f.AMString, "AM");
    strcpy(f.PMString, "PM");
    strcpy(f.CurrencyString, "$");
    strcpy(f.ThousandString, ",");
    strcpy(f.DecimalString, ".");
    strcpy(f.DateString, "/");
    strcpy(f.TimeString, ":");
    strcpy(f.YesterdayString, "Yesterday");
    strcpy(f.TodayString, "Today");
    strcpy(f.TomorrowString, "Tomorrow");
    memcpy(retIntl, &f, std::min<size_t>(bufferSize, sizeof f));
}

STATUS ConvertTIMEDATEToText(const void* intl, const TFMT* format, const TIMEDATE* time, char* retText,
                             WORD bufferLength, WORD* retLength) {
    if (retText && bufferLength) retText[0] = '\0';
    if (retLength) *retLength = 0;
    if (!time || !retText || bufferLength == 0) return ERR_BAD_PARAM;
    const INTLFORMAT in = intl ? *static_cast<const INTLFORMAT*>(intl) : DefaultIntl();
    TFMT f = format ? *format : TFMT{TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};

    TIME t{};
    t.GM = *time;
    if (TimeGMToLocal(&t)) return ERR_TIME_CONVERSION;
    bool showDate = t.year != -1 && f.Structure != TSFMT_TIME;
    bool showTime = t.hour != -1 && f.Structure != TSFMT_DATE;

    std::string text;
    if (showDate) {
        bool relative = false;
        if (f.Structure == TSFMT_CDATETIME) {
            TIME now{};
            now.GM = NowTimeDate();
            if (!TimeGMToLocal(&now)) {
                long diff =
                    JulianFromDate(t.year, t.month, t.day) - JulianFromDate(now.year, now.month, now.day);
                const char* field = nullptr;
                size_t size = 0;
                if (diff == 0)
                    field = in.TodayString, size = sizeof in.TodayString;
                else if (diff == -1)
                    field = in.YesterdayString, size = sizeof in.YesterdayString;
                else if (diff == 1)
                    field = in.TomorrowString, size = sizeof in.TomorrowString;
                if (field) {
                    text = IntlText(field, size);
                    relative = !text.empty();
                }
            }
        }
        if (!relative) text = DateText(in, f.Date, t, CurrentLocalYear());
    }
    if (showTime) {
        if (!text.empty()) text += ' ';
        text += ClockText(in, f.Time, t);
        bool zone = f.Zone == TZFMT_ALWAYS;
        if (f.Zone == TZFMT_SOMETIMES) {
            int lz = 0, ld = 0;
            OSCurrentTimeZone(&lz, &ld);
            zone = OffsetEastMinutes(lz, ld) != OffsetEastMinutes(t.zone, t.dst);
        }
        if (zone) text.append(1, ' ').append(OffsetText(t.zone, t.dst));
    }
    return Deliver(text, retText, bufferLength, retLength);
}

STATUS ConvertTIMEDATEPAIRToText(const void* intl, const TFMT* format, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD bufferLength, WORD* retLength) {
    if (retText && bufferLength) retText[0] = '\0';
    if (retLength) *retLength = 0;
    if (!pair || !retText || bufferLength == 0) return ERR_BAD_PARAM;
    char lower[81], upper[81];
    STATUS s = ConvertTIMEDATEToText(intl, format, &pair->Lower, lower, sizeof lower, nullptr);
    if (s != NOERROR) return s;
    s = ConvertTIMEDATEToText(intl, format, &pair->Upper, upper, sizeof upper, nullptr);
    if (s != NOERROR) return s;
    return Deliver(std::string(lower) + " - " + upper, retText, bufferLength, retLength);
}

STATUS ConvertTextToTIMEDATE(const void* intl, const TFMT* /*format*/, char** text, WORD maxLength,
                             TIMEDATE* retTime) {
    if (!text || !*text || !retTime) return ERR_BAD_PARAM;
    const INTLFORMAT in = intl ? *static_cast<const INTLFORMAT*>(intl) : DefaultIntl();
    Reader r{*text, *text + maxLength};

    int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1, hs = -1;
    bool hasDate = ReadRelativeDay(r, in, &y, &mo, &d) || ReadDate(r, in, &y, &mo, &d);
    if (hasDate && y == -2) {
        // A date without a year is in the current year.
        y = CurrentLocalYear();
    }
    bool hasTime = ReadClock(r, in, &h, &mi, &s, &hs);
    if (!hasDate && !hasTime) return ERR_TIME_CONVERSION;
    int zone = 0, dst = 0;
    bool zoned = hasTime && ReadZone(r, &zone, &dst);
    r.skipBlanks();
    if (!r.atEnd()) return ERR_TIME_CONVERSION;

    if (!zoned) {
        if (hasDate && ValidDate(y, mo, d))
            LocalZoneForWallTime(y, mo, d, h, mi, &zone, &dst);
        else
            OSCurrentTimeZone(&zone, &dst);
    }
    TIME t{};
    t.year = hasDate ? y : -1;
    t.month = hasDate ? mo : -1;
    t.day = hasDate ? d : -1;
    t.hour = hasTime ? h : -1;
    t.minute = mi;
    t.second = s;
    t.hundredth = hs;
    t.zone = zone;
    t.dst = dst;
    if (TimeLocalToGM(&t)) return ERR_TIME_CONVERSION;
    *retTime = t.GM;
    *text = const_cast<char*>(r.p);
    return NOERROR;
}

STATUS ConvertFLOATToText(const void* intl, const NFMT* format, const NUMBER* number, char* retText,
                          WORD bufferLength, WORD* retLength) {
    if (retText && bufferLength) retText[0] = '\0';
    if (retLength) *retLength = 0;
    if (!number || !retText || bufferLength == 0) return ERR_BAD_PARAM;
    double v = *number;
    if (!std::isfinite(v)) return ERR_BAD_PARAM;
    const INTLFORMAT in = intl ? *static_cast<const INTLFORMAT*>(intl) : DefaultIntl();
    NFMT f = format ? *format : NFMT{0, NFMT_GENERAL, 0, 0};
    int digits = std::min<int>(f.Digits, 15);
    std::string decimal = IntlText(in.DecimalString, sizeof in.DecimalString);
    std::string thousands = IntlText(in.ThousandString, sizeof in.ThousandString);
    if (decimal.empty()) decimal = ".";

    if (f.Attributes & NATTR_PERCENT) v *= 100;
    bool negative = v < 0;
    double a = std::fabs(v);
    char b[400];
    std::string body;
    switch (f.Format) {
        case NFMT_FIXED:
        case NFMT_CURRENCY:
            snprintf(b, sizeof b, "%.*f", digits, a);
            body = b;
            break;
        case NFMT_SCIENTIFIC:
            snprintf(b, sizeof b, "%.*E", digits, a);
            body = b;
            break;
        default:
            body = GeneralText(a);
            break;
    }
    // Local decimal mark and thousands separators on the integer part.
    size_t dot = body.find('.');
    if (dot != std::string::npos) body.replace(dot, 1, decimal);
    if ((f.Attributes & NATTR_PUNCTUATED) && f.Format != NFMT_SCIENTIFIC &&
        body.find('E') == std::string::npos) {
        size_t intEnd = dot == std::string::npos ? body.size() : dot;
        body = Punctuate(body.substr(0, intEnd), thousands) + body.substr(intEnd);
    }
    if (f.Format == NFMT_CURRENCY) {
        std::string cur = IntlText(in.CurrencyString, sizeof in.CurrencyString);
        std::string space = (in.Flags & CURRENCY_SPACE) ? " " : "";
        body = (in.Flags & CURRENCY_SUFFIX) ? body + space + cur : cur + space + body;
    }
    if (f.Attributes & NATTR_PERCENT) body += "%";
    if (negative && body.find_first_of("123456789") != std::string::npos)
        body = (f.Attributes & NATTR_PARENS) ? "(" + body + ")" : "-" + body;
    return Deliver(body, retText, bufferLength, retLength);
}

STATUS IntlTIMEDATECreateHandle(DHANDLE* retHandle) {
    if (!retHandle) return ERR_BAD_PARAM;
    return OSMemAlloc(BLK_MEM_ALLOC, sizeof(INTLDTFMT), retHandle);
}

STATUS IntlTIMEDATEConvertToText(const void* intl, DHANDLE settings, const TIMEDATE* time, char* retText,
                                 WORD bufferLength, WORD* retLength) {
    if (retText && bufferLength) retText[0] = '\0';
    if (retLength) *retLength = 0;
    if (!time || !retText || bufferLength == 0) return ERR_BAD_PARAM;
    DWORD size = 0;
    if (OSMemGetSize(settings, &size) != NOERROR || size < sizeof(INTLDTFMT)) return ERR_INVALID_HANDLE;
    const void* locked = OSLockObject(settings);
    if (!locked) return ERR_INVALID_HANDLE;
    INTLDTFMT dt;
    memcpy(&dt, locked, sizeof dt);
    OSUnlockObject(settings);
    const INTLFORMAT in = intl ? *static_cast<const INTLFORMAT*>(intl) : DefaultIntl();

    TIME t{};
    t.GM = *time;
    if (TimeGMToLocal(&t)) return ERR_TIME_CONVERSION;
    TIME now{};
    now.GM = NowTimeDate();
    if (TimeGMToLocal(&now)) return ERR_TIME_CONVERSION;
    std::string text;
    if (t.year != -1 && dt.Show != INTLDT_SHOW_TIME) text = SettingsDateText(in, dt, t, now);
    if (t.hour != -1 && dt.Show != INTLDT_SHOW_DATE) {
        INTLFORMAT clock = in;
        std::string tsep = Field(dt.TimeSeparator, sizeof dt.TimeSeparator);
        if (!tsep.empty()) {
            memset(clock.TimeString, 0, sizeof clock.TimeString);
            memcpy(clock.TimeString, tsep.data(), std::min(tsep.size(), sizeof clock.TimeString - 1));
        }
        BYTE fmt = dt.TimeDisplay == INTLDT_TIME_H    ? TTFMT_HOUR
                   : dt.TimeDisplay == INTLDT_TIME_HM ? TTFMT_PARTIAL
                                                      : TTFMT_FULL;
        if (!text.empty()) text += ' ';
        text += ClockText(clock, fmt, t);
        if (dt.TimeDisplay == INTLDT_TIME_ALL) text += " " + OffsetText(t.zone, t.dst);
    }
    return Deliver(text, retText, bufferLength, retLength);
}

}  // extern "C"
