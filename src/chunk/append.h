/* Copies of other rich text into the output of a chunk operation: another
 * item, chunk, table row, design element or a note's rendered form
 * (AppendChunk, record by record through AppendChunk_OneCDRecord), and the
 * CD files an import writes (AppendImportFile). For the engine's own files. */
#ifndef TOLVO_CHUNK_APPEND_H
#define TOLVO_CHUNK_APPEND_H

#include <vector>

#include <vadav/types.h>

#include "records/chunkproc.h"

/* Operations that copy rich text. */
constexpr WORD kCopyRow = 2355, kCopyChunk = 2356, kCopyItem = 2357, kCopySubform = 2358,
               kCopyMatched = 2386, kCopySortedRows = 2396, kCopyImage = 2424, kCopyForm = 2808,
               kCopyPage = 2809, kCopyRendered = 2829;


/* Copies the source the operation names (other operations: 0, nothing)
 * into the state's output. highestPabid: the target's highest PABID, added
 * to the PABIDs of copied definitions no target definition equals (so 1
 * follows it); 0 keeps them. 0; 1028 without the
 * chunk the source needs; the open, font-merge or first failing record's
 * status (records written before stay in the output). The caller saves and
 * restores the state's record counter and current record. */
STATUS AppendChunk(OrvekRTChunk* chunk, chunkproc_info* state, DWORD highestPabid);
/* One source record (host form): 0 to go on, 546 past the copy range,
 * another status to stop. It may move the state's current record on. */
STATUS AppendChunk_OneCDRecord(char* record, WORD signature, DWORD length, void* state);

/* The CD records of a file (canonical form) appended to the output: its font
 * tables merged into the item, its PABIDs moved 125 above the session's
 * staged id, its text faces translated. 0, or the first failing status with
 * the chunk's error detail 20029. */
STATUS AppendImportFile(const char* path, chunkproc_info* state);
STATUS AppendCDFile_OneCDRecord(char* record, WORD signature, DWORD length, void* state);

/* The value of a form field as text in the session's scratch, for a form
 * copied with a document's values: ComputeFieldValueToFormulaString, which
 * a test may replace. */
typedef STATUS (*field_value_fn)(LSXLsiSession* session, chunkproc_info* state, NOTEHANDLE note,
                                 record_storage* field, void* reserved, record_storage* extended, DWORD store);
extern field_value_fn append_field_value;

/* ---- Steps of the per-record copy ---- */

/* The record at hand: the source's bytes until a step changes them, then a
 * private copy. */
struct append_record {
    char* data;
    WORD signature;
    DWORD length;
    std::vector<char> own;
    char* Writable();
};

/* True for the operations whose records come from another note or element. */
bool ForeignCopy(const chunkproc_info* state);
/* The PABIDs of definitions and of what refers to them, moved through the
 * map; a reference whose definition the target lacks gets that definition
 * written in front of it. */
STATUS RenumberParagraphIds(append_record& record, chunkproc_info* state);
/* A row copy (2355): cells checked and given their column's properties,
 * per-cell mode keeping the row's structure and replacing each cell's first
 * text. done: the record is finished (written or dropped). */
STATUS CopyRowRecord(append_record& record, chunkproc_info* state, bool* done);
/* After a reference copied in per-cell mode: the empty text a cell's
 * paragraph needs. */
STATUS RowTextAfterReference(chunkproc_info* state);
/* An image resource copy (2424): size and wrapping from the builder's
 * properties on the image header and graphic records. */
void SizeImageRecord(append_record& record, const chunkproc_info* state);
/* A rendered form (2829): a field group's document value written as a
 * keyword list, date, colour or time-zone control. done: the group was
 * passed over. */
STATUS RenderFieldGroup(append_record& record, chunkproc_info* state, bool* done);
/* Forgets the field group handled last (at the start of every copy). */
void ForgetFieldGroups(chunkproc_info* state);
/* The record written, with what it refers to in its source note carried
 * over for a foreign copy (fonts, links, attached files, fields). */
STATUS CarryRecordOver(append_record& record, chunkproc_info* state);
/* Frees the field records a copy staged for a field group it did not finish. */
void ReleaseStagedFields(chunkproc_info* state);

#endif
