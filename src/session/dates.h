/* TIMEDATE to and from text: ISO 8601 in eight layouts (and RFC 822 as
 * mode 99), the RFC 822 date of mail, the HTTP date of "Date:" headers, the
 * year-and-clock form of collection exports, and the ISO 8601 reader of REST
 * bodies. */
#ifndef TOLVO_SESSION_DATES_H
#define TOLVO_SESSION_DATES_H

#include <vadav/types.h>

/* Size of the text buffers the writers fill (the longest text is 31 bytes). */
#define DATE_TEXT_SIZE 40

/* ISO 8601 layouts of ConvertTIMEDATEToISODate. */
#define ISODATE_EXTENDED 0      /* 2024-03-05T14:03:09.25+01:00 */
#define ISODATE_BASIC 1         /* 20240305T140309+0100 */
#define ISODATE_DATE 2          /* 2024-03-05 */
#define ISODATE_BASIC_DATE 3    /* 20240305 */
#define ISODATE_EXTENDED_GMT 4  /* 2024-03-05T13:03:09.25Z */
#define ISODATE_BASIC_GMT 5     /* 20240305T130309Z */
#define ISODATE_BASIC_LOCAL 6   /* 20240305T140309 */
#define ISODATE_EXTENDED_ZULU 7 /* 2024-03-05T14:03:09Z, clock time not converted */
#define ISODATE_RFC822 99

/* buffer holds DATE_TEXT_SIZE bytes; the writers empty it first. */
BOOL ConvertTIMEDATEToISODate(const TIMEDATE* value, char* buffer, WORD* retLength, WORD mode);
BOOL ConvertTIMEDATEToSMTPDate(const TIMEDATE* value, char* buffer);
/* The HTTP date of "Date:" headers (RFC 9110): the instant in GMT, as
 * "Tue, 05 Mar 2024 13:03:09 GMT". 1, or 0 for a value without a time. */
BOOL ConvertTIMEDATEToHTTPDate(const TIMEDATE* value, char* buffer);
BOOL ConvertTIMEDATEToRelativeTime(const TIMEDATE* value, char* buffer);

/* Reads ISO 8601 (extended or basic, two- or four-digit years, 'T' or a blank
 * before the time, Z or an offset; no offset means GMT), "now"/"today", or an
 * RFC 822 date with weekday. The value is stored with the GMT zone; with
 * dateOnly a text without time (or with 00:00:00) gives the date as written,
 * without time part. 24:00:00 is the start of the next day. 1 when a value
 * was stored; 0 for a text in an ISO layout that names no date or time that
 * can be stored as written (a month 13, 29 February of a common year, a leap
 * second, a fraction finer than hundredths, an offset the store cannot keep). */
BOOL ConvertISODateToTIMEDATE(TIMEDATE* out, const char* text, int dateOnly);

#endif
