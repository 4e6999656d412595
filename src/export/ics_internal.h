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

/* The text of one export, in whole pieces. With a file it is gathered and
 * written out at Flush (and whenever it grows past 64 KiB); otherwise it
 * must fit the buffer (its terminator included): a piece that does not fit
 * is left out, as is every piece after it, and full() tells. */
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
    void Flush();
    /* Bytes that may still be added (the terminator kept); for a file the
     * most any one rendering may add. */
    DWORD Room() const;
    bool full() const { return full_; }
    FILE* file() const { return file_; }
    /* Writes what is left: the file flushed, or the text and its terminator
     * into the buffer or the session's scratch text. */
    void Finish();

private:
    LSXLsiSession* session_;
    char* buffer_;
    DWORD size_;
    FILE* file_;
    std::string text_;
    bool full_ = false;
};

/* A zone's TZID as written, in the property and in parameters alike: its
 * name in UTF-8 without quotation marks or control characters. */
std::string ICSZoneId(LSXLsiSession* session, const timezone_ics_info* zone);
/* A zone's VTIMEZONE block, every line ended with CR LF. */
std::string ICSZoneBlock(LSXLsiSession* session, const timezone_ics_info* zone);

/* The note's attachments and the item's images (and link icons) as ATTACH
 * values, written to the file. Always 0. */
WORD ExportAttachmentsToICS(LSXLsiSession* session, NOTEHANDLE note, FILE* file);
WORD ExportImagesToICS(OrvekRTItem* item, FILE* file, bool attachmentLinks);

#endif
