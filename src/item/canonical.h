/* Canonical (stored) and host (in-memory) forms of CD records: the signature
 * table with each record's ODS type and host fixed length, and the two
 * conversions that every record loaded into or saved from an item goes
 * through. OrvekRTItem keeps the scratch in its private record and calls
 * these; record storage reaches them through the rtitem_view adapters. */
#ifndef TOLVO_ITEM_CANONICAL_H
#define TOLVO_ITEM_CANONICAL_H

#include <vadav/cdrecords.h>

class LSXLsiSession;

/* Size of each scratch block; records of this length or more are refused. */
#define RECORD_SCRATCH_SIZE 65406u
#define RECORD_CONVERT_REFUSED 64383u

/* The two scratch blocks of one rich-text item, taken from the session pool
 * (the C heap when there is no session) on first use and kept until
 * ReleaseRecordFormScratch. A conversion's result points into
 * record_conversion_buffer and stays valid until the next conversion. */
struct record_form_scratch {
    LSXLsiSession* session;
    char* record_conversion_buffer;
    char* record_copy_buffer;
};

/* One row of the signature table. */
struct record_form_info {
    WORD signature;
    WORD ods_type;    /* for 0x0052: 0 (two words and four double words) */
    WORD host_length; /* host fixed length; 0 for records carried unchanged */
};

/* The table row of a signature; null for a signature outside the table. */
const record_form_info* FindRecordForm(WORD signature);

/* Host fixed length of the signature; the given length for signatures
 * outside the table and for SIG_CD_METAFILE and SIG_CD_BITMAP. */
WORD NonCanonicalLength(WORD signature, WORD length);
/* Canonical fixed length (ODSLength of the signature's type); the given
 * length for signatures outside the table. */
WORD CanonicalLength(WORD signature, WORD length);

/* Host record to canonical. *length is the record's length on entry and the
 * canonical length on return. Null when length is null, the length is
 * 64,383 or more, a scratch block cannot be had, or the record is shorter
 * than its fixed part (logged as damaged; nothing is read past its end).
 * The caller's record is never changed. */
char* ConvertToCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length);
/* Canonical record to host; the same refusals. */
char* ConvertFromCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length);

/* Gives the scratch blocks back (to the pool they came from). */
void ReleaseRecordFormScratch(record_form_scratch* scratch);

/* Adapters with the shapes of rtitem_view's converters and length queries;
 * owner is a record_form_scratch*. */
char* RecordToCanonical(void* owner, char* record, WORD signature, DWORD* length);
char* RecordFromCanonical(void* owner, char* record, WORD signature, DWORD* length);
WORD RecordNonCanonicalLength(void* owner, WORD signature, WORD length);
WORD RecordCanonicalLength(void* owner, WORD signature, WORD length);

#endif
