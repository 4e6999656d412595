/* What the iCalendar writers share: the output that gathers the text (a
 * file, a caller's buffer or the session's scratch text), stored texts as
 * UTF-8, and a zone's id and VTIMEZONE block. */
#ifndef TOLVO_EXPORT_ICS_INTERNAL_H
#define TOLVO_EXPORT_ICS_INTERNAL_H

#include <stdio.h>

#include <string>
#include <string_view>

#include <vadav/types.h>

#include "export/export_internal.h"

/* Every line of a calendar ends with CR LF. */
#define ICS_CRLF "\r\n"

/* The text of one export, in whole lines. Each line, however its portions
 * came (folded or not), is folded again before 75 octets (never inside a
 * UTF-8 character, each continuation led by one blank), as RFC 5545 asks.
 * With a file the lines are gathered and written out at Flush (and
 * whenever they grow past 64 KiB); otherwise they must fit the buffer (its
 * terminator included): a line that does not fit is left out, as is every
 * line after it, and full() tells. */
class ics_output {
public:
    ics_output(LSXLsiSession* session, char* buffer, DWORD bufferSize, FILE* file);
    ics_output(const ics_output&) = delete;
    ics_output& operator=(const ics_output&) = delete;

    void Put(std::string_view text);
    /* The text and its line end. */
    void Line(std::string_view text);
    /* Text from elsewhere (renderer, encoder) whose lines may end in a bare
     * LF: each such LF is written as CR LF. */
    void PutLines(std::string_view text);
    /* Writes the whole lines out (a file's); `ended` says the text given
     * so far ends its line, so that other writers may follow it. */
    void Flush(bool ended = false);
    /* Bytes that may still be added (the terminator kept); for a file the
     * most any one rendering may add. */
    DWORD Room() const;
    bool full() const { return full_; }
    /* Nothing more is written: what would follow did not fit. */
    void Stop() { full_ = true; }
    FILE* file() const { return file_; }
    /* Writes what is left: the file flushed, or the text and its terminator
     * into the buffer or the session's scratch text. */
    void Finish();

private:
    /* The whole lines of pending_ folded into text_; at the end the rest too. */
    void Drain(bool end);
    void Emit(bool lineEnd);

    LSXLsiSession* session_;
    char* buffer_;
    DWORD size_;
    FILE* file_;
    std::string text_;    /* folded whole lines */
    std::string pending_; /* text after them, not yet known to end its line */
    std::string line_;    /* the logical line being gathered, unfolded */
    bool full_ = false;
};

/* A zone's TZID as written, in the property and in parameters alike: its
 * name in UTF-8 without quotation marks or control characters. */
std::string ICSZoneId(LSXLsiSession* session, const timezone_ics_info* zone);
/* The wall time of the zone at a time ("YYYYMMDDTHHMMSS"), by the zone's
 * own rule whatever zone the time was stored in; false for a value with
 * no time of day or a time that cannot be read. */
bool ICSZoneWallTime(const TIMEDATE& time, const timezone_ics_info* zone, std::string* text);
/* A zone's VTIMEZONE block, every line ended with CR LF. */
std::string ICSZoneBlock(LSXLsiSession* session, const timezone_ics_info* zone);

/* The note's attachments and the item's images (and link icons) as ATTACH
 * values, written to the file. Always 0. */
WORD ExportAttachmentsToICS(LSXLsiSession* session, NOTEHANDLE note, FILE* file);
WORD ExportImagesToICS(OrvekRTItem* item, FILE* file, bool attachmentLinks);

#endif
