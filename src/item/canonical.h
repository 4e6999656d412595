/* Canonical (stored) and host (in-memory) forms of CD records: the signature
 * table with each record's ODS type and host fixed length, and the two
 * conversions (declared with the item's fields in records/rtitem_fields.h,
 * since the loader and saver below the item call them) that every record
 * loaded into or saved from an item goes through. */
#ifndef TOLVO_ITEM_CANONICAL_H
#define TOLVO_ITEM_CANONICAL_H

#include <vadav/cdrecords.h>

#include "records/rtitem_fields.h"

/* Size of each scratch block; records of this length or more are refused. */
#define RECORD_SCRATCH_SIZE 65406u
#define RECORD_CONVERT_REFUSED 64383u

/* One row of the signature table. */
struct record_form_info {
    WORD signature;
    WORD ods_type;    /* for 0x0052: 0 (two words and four double words) */
    WORD host_length; /* host fixed length; 0 for records carried unchanged */
};

/* The table row of a signature; null for a signature outside the table. */
const record_form_info* FindRecordForm(WORD signature);

/* Gives the scratch blocks back (to the pool they came from). */
void ReleaseRecordFormScratch(record_form_scratch* scratch);

#endif
