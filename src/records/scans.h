/* Whole-item operations over the items of a note: the text or file bytes of
 * an item, a file resource written to disk, the content a rendered copy
 * cannot reproduce, the census of content that rendering improves, item
 * copies between notes, and the removal of the attachments and OLE objects
 * rich text refers to. Records are read in canonical form. */
#ifndef TOLVO_RECORDS_SCANS_H
#define TOLVO_RECORDS_SCANS_H

#include <stdio.h>

#include <vadav/types.h>

#include "records/records.h"

class OrvekRTChunk;

/* ---- Text and file bytes ---- */

struct text_collect_info {
    DWORD mode;             /* 0 text records, else file-data records */
    DWORD paragraph_blanks; /* text mode: a blank for every paragraph record */
    DWORD length;           /* bytes counted, or the write position */
    char* buffer;           /* null while counting */
    FILE* file;             /* the export's output */
    DWORD capacity;         /* bytes the buffer takes (the counted length) */
    DWORD cut;              /* file bytes beyond the capacity were dropped */
};

/* Collects the text of the TEXT records (file_data 0) or the bytes of the
 * file segments (file_data non-zero) of every item of the name into *buffer,
 * NUL-terminated, its length in *size. A buffer handed in is a malloc'd one
 * holding *size bytes, reused when it is larger than the count; the caller
 * frees what comes back. Comments are stripped and whitespace made blanks
 * when asked. Without an item of the name nothing changes and the result is
 * 0; 263 for null buffer or size pointers or no memory; 257 for an item of
 * the name that is not rich text (nothing changed). File segments holding
 * more than the header announced are cut at its count (logged). */
STATUS RetrieveAllText(NOTEHANDLE note, const char* item_name, char** buffer, DWORD* size,
                       DWORD paragraph_blanks, DWORD file_data, DWORD whitespace_to_blanks,
                       DWORD strip_comments);
STATUS RetrieveAllText_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

/* Writes the file bytes of the note's "$FileData" items to path, which must
 * lie in an allowed output folder (kBadPath otherwise); an existing file is
 * replaced. 0, 257 (no path, an unopenable file, an item that is not rich
 * text: then no file is touched) or the platform's status. */
STATUS ExportFileResource(NOTEHANDLE note, const char* path);
STATUS ExportFileResource_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

/* ---- Content kinds ---- */

struct forbidden_content_info {
    const char* kinds;
    char* found_name; /* 25 bytes or more, or null */
    DWORD found;
};

/* 1 when the item's rich text holds content of a kind the kinds string
 * selects ("*" every kind, "+" the marked ones, else the digits it holds),
 * its name copied to found_name; 0 when none; 257 for a bad argument; 263
 * without memory. An item of the name that is not rich text ends the scan
 * with the item's error detail 20026. */
STATUS IncludesForbiddenContent(OrvekRTItem* item, const char* kinds, char* found_name);
STATUS IncludesForbiddenContent_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

#define LIKELY_IMPROVEMENT_COUNTERS 25
struct likely_improvement_info {
    const char* switches; /* 'N' at position k: counter k is not counted */
    DWORD counters[LIKELY_IMPROVEMENT_COUNTERS];
    DWORD in_graphic;
    DWORD in_pretable;
};

/* Adds the census of 25 kinds of content over every rich-text item of the
 * note to counters. 0; 257 for a zero note or null counters. */
STATUS LikelyImprovementWithRendering(NOTEHANDLE note, const char* switches, DWORD* counters);
STATUS LikelyImprovementWithRendering_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
/* The census of the note added to counts: each kind found counts 1 with
 * countOnly, else its number. True when the note holds any of them. */
BOOL RenderingImproved(NOTEHANDLE note, const char* switches, DWORD* counts, BOOL countOnly);

/* Replaces the target's items of new_name (null: the name) by copies of the
 * source's items of the name; without a source item nothing changes. A copy
 * onto the same items of the same note changes nothing. 0 or a status. */
STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char* item_name, const char* new_name);

/* ---- Attachment removal ---- */

/* Removes from the item's note each OLE object and attached file that the
 * item's rich text names (a file another file hotspot of the note names as
 * well stays). A first item under 121 bytes removes nothing. 0; 257 for a null item or an
 * item of the name that is not rich text (error detail 20026, nothing
 * removed); 263 without memory; else the platform's status. */
STATUS RemoveAttachmentsFromItem(OrvekRTItem* item);
/* The same over the records of the state's range (range_start 0: all) of
 * the state's item (generation.item), the error detail in
 * generation.error_detail. */
STATUS RemoveAttachmentsFromChunk(OrvekRTChunk* chunk, chunkproc_info* state);
STATUS RemoveAttachments_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
/* Detaches every attachment whose name ends with the ending (ignoring case)
 * and is longer than it. 0; 1028 for an empty ending; the detach's status
 * when one fails (the scan stops there). */
STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char* ending);

/* ---- Position queries ---- */

/* Finds the cell whose row and column span covers the table cell at record
 * ordinal target_position of the state's item (records counted from 1 over
 * all items of its name): covering_row and covering_column, 0 when none. 0;
 * 257 for an item of the name that is not rich text (error detail 20026); or
 * the platform's status. The record counter is overwritten. */
STATUS RetrieveTargetCell(DWORD target_position, chunkproc_info* state);
STATUS RetrieveTargetCell_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

struct next_target_info {
    DWORD counter;
    DWORD first;
    DWORD last; /* 0: no limit */
    WORD found; /* the target type found, 0 while none */
};

/* The target type of the first record that starts a chunk target, examined
 * from first + 1 to second - 1 (mode non-zero; second 0: to the end) or from
 * second + 1 (mode 0); its ordinal (or the records walked) left in the
 * session's number_result. 0 when none or on failure. */
WORD FindNextTarget(OrvekRTItem* item, DWORD mode, DWORD first, DWORD second);
STATUS FindNextTarget_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

#endif
