/* Dates and times: the TIMEDATE encoding, its breakdown into TIME, text
 * conversion in the stand-in's fixed locale, numbers as text, and the clock
 * and local zone (both of which tests can fix). */
#ifndef VADAV_TIME_H
#define VADAV_TIME_H

#include <vadav/types.h>
#include <vadav/cdrecords.h> /* TFMT, NFMT */
#include <vadav/memory.h>

VADAV_BEGIN

/* TIMEDATE layout:
 *   Innards[0]  hundredths of a second since midnight GMT; ALLDAY = no time part.
 *   Innards[1]  bits 0-23 Julian day number (ANYDAY = no date part);
 *               bits 24-27 zone hours, bits 28-29 zone quarter hours,
 *               bit 30 set = zone east of GMT, bit 31 = daylight saving in effect.
 * A value without a time part keeps its calendar date unchanged by zones. */
#define ALLDAY 0xFFFFFFFFUL
#define ANYDAY 0x00FFFFFFUL
#define TIMEDATE_DATE_MASK 0x00FFFFFFUL
#define TIMEDATE_ZONE_MASK 0x3F000000UL
#define TIMEDATE_EAST 0x40000000UL
#define TIMEDATE_DST 0x80000000UL

#define TICKS_IN_SECOND 100L
#define TICKS_IN_MINUTE 6000L
#define TICKS_IN_HOUR 360000L
#define TICKS_IN_DAY 8640000L

/* TimeConstant values. */
#define TIMEDATE_MINIMUM 0  /* 1 January 0001, 00:00:00.00 GMT */
#define TIMEDATE_MAXIMUM 1  /* 31 December 9999, 23:59:59.99 GMT */
#define TIMEDATE_WILDCARD 2 /* no date and no time */
void TimeConstant(WORD type, TIMEDATE* retTime);

/* TIME <-> TIMEDATE. All return FALSE (0) on success and TRUE when the value
 * cannot be converted (bad fields, out of range, null argument).
 * TimeGMToLocal: breaks GM down in the zone recorded in GM itself.
 * TimeGMToLocalZone: breaks GM down in the zone and dst given in the TIME.
 * TimeLocalToGM: builds GM (zone and dst recorded) from the TIME's fields;
 *   hour -1 gives a value without time, year/month/day -1 one without date. */
BOOL TimeGMToLocal(TIME* time);
BOOL TimeGMToLocalZone(TIME* time);
BOOL TimeLocalToGM(TIME* time);

DWORD TimeExtractTicks(const TIMEDATE* time);      /* Innards[0]; 0 for null */
DWORD TimeExtractJulianDate(const TIMEDATE* time); /* bits 0-23 of Innards[1] */
DWORD TimeExtractDate(const TIMEDATE* time);       /* same as TimeExtractJulianDate */
/* Orders by instant (date, then time); -1, 0 or 1. */
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);
/* t1 - t2 in seconds (values without time part count as 00:00 GMT). */
LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);

/* The current time, recorded in the stand-in's local zone. */
void OSCurrentTIMEDATE(TIMEDATE* retTime);
/* The stand-in's local zone: zone as in TIME (hours west of GMT, part-hour
 * minutes x 100) and whether daylight saving is in effect now. */
void OSCurrentTimeZone(int* retZone, int* retDST);

/* Test hooks. VadavSetClock fixes what OSCurrentTIMEDATE answers (null: the
 * real clock again). VadavSetLocalZone fixes the local zone (zone as in TIME,
 * dst 0/1, no rules); VadavUseSystemZone returns to the process's TZ. */
void VadavSetClock(const TIMEDATE* fixed);
void VadavSetLocalZone(int zone, int dst);
void VadavUseSystemZone(void);

/* International settings: the stand-in's one fixed locale. */
#define CURRENCY_SUFFIX 0x0001
#define CURRENCY_SPACE 0x0002
#define NUMBER_LEADING_ZERO 0x0004
#define CLOCK_24_HOUR 0x0008
#define DAYLIGHT_SAVINGS 0x0010
#define DATE_MDY 0x0020
#define DATE_DMY 0x0040
#define DATE_YMD 0x0080
#define DATE_4DIGIT_YEAR 0x0100
#define TIME_AMPM_PREFIX 0x0200
#define DATE_ABBREV 0x0400

#define ISTRMAX 5
#define YTSTRMAX 32
typedef struct {
    WORD Flags;
    BYTE CurrencyDigits;
    BYTE Length; /* sizeof(INTLFORMAT) */
    int TimeZone;
    char AMString[ISTRMAX + 2];
    char PMString[ISTRMAX + 2];
    char CurrencyString[ISTRMAX + 2];
    char ThousandString[ISTRMAX + 2];
    char DecimalString[ISTRMAX + 2];
    char DateString[ISTRMAX + 2];
    char TimeString[ISTRMAX + 2];
    char YesterdayString[YTSTRMAX];
    char TodayString[YTSTRMAX];
    char TomorrowString[YTSTRMAX];
} INTLFORMAT;

/* Fills at most bufferSize bytes of the settings: MDY dates with "/",
 * 4-digit years, 12-hour clock with "AM"/"PM", ":" in times, "." decimal,
 * "," thousands, "$" currency with 2 digits, "Today"/"Yesterday"/"Tomorrow". */
void OSGetIntlSettings(INTLFORMAT* retIntl, WORD bufferSize);

/* TFMT fields (TFMT itself is in cdrecords.h). */
#define TDFMT_FULL 0      /* MM/DD/YY */
#define TDFMT_CPARTIAL 1  /* MM/DD, with /YY outside the current year */
#define TDFMT_PARTIAL 2   /* MM/DD */
#define TDFMT_DPARTIAL 3  /* MM/YY */
#define TDFMT_FULL4 4     /* MM/DD/YYYY */
#define TDFMT_CPARTIAL4 5 /* MM/DD, with /YYYY outside the current year */
#define TDFMT_DPARTIAL4 6 /* MM/YYYY */
#define TTFMT_FULL 0      /* HH:MM:SS */
#define TTFMT_PARTIAL 1   /* HH:MM */
#define TTFMT_HOUR 2      /* HH */
#define TZFMT_NEVER 0
#define TZFMT_SOMETIMES 1 /* when the value's zone is not the local zone */
#define TZFMT_ALWAYS 2
#define TSFMT_DATE 0
#define TSFMT_TIME 1
#define TSFMT_DATETIME 2
#define TSFMT_CDATETIME 3 /* "Today"/"Yesterday"/"Tomorrow" for those dates */

/* Text form (intl null = OSGetIntlSettings, format null = FULL4, FULL,
 * NEVER, DATETIME), in the value's own zone:
 *   "03/05/2024 02:03:09 PM"   date and time
 *   "03/05/2024"               no time part (or TSFMT_DATE)
 *   "02:03:09 PM"              no date part (or TSFMT_TIME)
 *   "03/05/2024 02:03:09 PM GMT+01:00"   with the zone shown ("GMT" at 0)
 * Hundredths are never shown. A value with neither part gives "".
 * The text is cut to bufferLength - 1 bytes and NUL-terminated; the status is
 * ERR_BUFFER_TOO_SMALL when it was cut. retLength (may be null) gets the length. */
STATUS ConvertTIMEDATEToText(const void* intl, const TFMT* format, const TIMEDATE* time, char* retText,
                             WORD bufferLength, WORD* retLength);
/* "lower - upper" (at most 80 + 3 + 80 characters). */
STATUS ConvertTIMEDATEPAIRToText(const void* intl, const TFMT* format, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD bufferLength, WORD* retLength);
/* Reads at most maxLength bytes from *text (stopping at NUL) and advances
 * *text past what it read. Accepted forms (blanks between parts are free):
 *   MM/DD/YYYY or MM/DD/YY (2-digit years: < 50 -> 20xx, else 19xx)
 *   [date] HH:MM[:SS[.hh]] [AM|PM] [zone]
 *   RFC 822: [Www,] DD Mon YYYY HH:MM[:SS] [zone]
 *   Today, Yesterday, Tomorrow (date only)
 *   zone: GMT, UT, UTC, Z, GMT+hh:mm, +hhmm, -hh:mm, EST EDT CST CDT MST MDT PST PDT
 * Without a zone the text is local time (OSCurrentTimeZone rules). A date
 * alone gives a value without time part, a time alone one without date part.
 * ERR_TIME_CONVERSION for anything else (retTime then unchanged). */
STATUS ConvertTextToTIMEDATE(const void* intl, const TFMT* format, char** text, WORD maxLength,
                             TIMEDATE* retTime);

/* International date/time display settings of a field (the preferences of
 * its extended field record). IntlTIMEDATECreateHandle gives a memory handle
 * (OSMemAlloc) holding one zeroed INTLDTFMT; lock it (OSLockObject), fill it,
 * unlock it, and free it with OSMemFree. Zero fields take the defaults noted. */
typedef struct {
    BYTE DayOfWeekFormat;   /* 0 none, 1 "Tue", 2 "Tuesday", 3 "(Tue)", 4 "(Tuesday)" */
    BYTE YearFormat;        /* 1 YY, 2 YYYY (default 2); 3-8 era forms are shown as YYYY */
    BYTE MonthFormat;       /* 1 M, 2 MM (default), 3 "Mar", 4 "March" */
    BYTE DayFormat;         /* 1 D, 2 DD (default) */
    BYTE DateDisplay;       /* INTLDT_DATE_*; 0 = MDY */
    BYTE DateSpecial;       /* INTLDT_SPECIAL_* */
    BYTE TimeDisplay;       /* INTLDT_TIME_*; 0 = HMS */
    BYTE Show;              /* INTLDT_SHOW_*: which parts of the value to write */
    char DateSeparator1[8]; /* between the first and second date part ("" = intl DateString) */
    char DateSeparator2[8]; /* between the second and third ("" = intl DateString) */
    char DateSeparator3[8]; /* after the last date part ("" = none) */
    char TimeSeparator[8];  /* "" = intl TimeString */
} INTLDTFMT;

#define INTLDT_DATE_ALL 1 /* weekday and full date */
#define INTLDT_DATE_YM 2
#define INTLDT_DATE_WMD 3
#define INTLDT_DATE_W 4
#define INTLDT_DATE_M 5
#define INTLDT_DATE_MD 6
#define INTLDT_DATE_MDY 7
#define INTLDT_DATE_D 8
#define INTLDT_DATE_Y 9
#define INTLDT_SPECIAL_TODAY 0x01       /* "Today", "Yesterday", "Tomorrow" */
#define INTLDT_SPECIAL_YEAR4 0x02       /* four-digit year always */
#define INTLDT_SPECIAL_YEAR4_OTHER 0x04 /* four-digit year outside the current century */
#define INTLDT_SPECIAL_HIDE_YEAR 0x08   /* no year in the current year */
#define INTLDT_TIME_H 1
#define INTLDT_TIME_HM 2
#define INTLDT_TIME_HMS 3
#define INTLDT_TIME_ALL 4 /* HMS and the zone */
#define INTLDT_SHOW_BOTH 0
#define INTLDT_SHOW_DATE 1
#define INTLDT_SHOW_TIME 2

STATUS IntlTIMEDATECreateHandle(DHANDLE* retHandle);
/* The value in its own zone with the handle's settings (intl null: the
 * stand-in's settings give order, clock and default separators). Date parts
 * follow the settings' date order (MDY by default). Cut and status as
 * ConvertTIMEDATEToText; ERR_INVALID_HANDLE for a bad handle. */
STATUS IntlTIMEDATEConvertToText(const void* intl, DHANDLE settings, const TIMEDATE* time, char* retText,
                                 WORD bufferLength, WORD* retLength);

/* NFMT fields (NFMT itself is in cdrecords.h). */
#define NFMT_GENERAL 0
#define NFMT_FIXED 1
#define NFMT_SCIENTIFIC 2
#define NFMT_CURRENCY 3
#define NFMT_BYTES 4
#define NATTR_PUNCTUATED 0x0001
#define NATTR_PARENS 0x0002
#define NATTR_PERCENT 0x0004
#define NATTR_VARYING 0x0008

/* Number to text (format null = general): general gives up to 15 significant
 * digits without trailing zeros ("3.5", "1000000", "1E+20" past 15 digits);
 * fixed and currency Digits decimals; scientific "1.50E+03"; percent x100
 * and "%"; punctuated thousands ","; parens "(3.5)" for negatives. Cut and
 * status as ConvertTIMEDATEToText; NaN and infinities give ERR_BAD_PARAM. */
STATUS ConvertFLOATToText(const void* intl, const NFMT* format, const NUMBER* number, char* retText,
                          WORD bufferLength, WORD* retLength);

VADAV_END

#endif
