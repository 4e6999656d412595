/* Property strings applied to records: the identity (CDIDNAME), border
 * (CDBORDERINFO) and table records (CDTABLEBEGIN, CDPRETABLEBEGIN,
 * CDTABLEDATAEXTENSION) take their attributes from Key=Value text. */
#ifndef TOLVO_RECORDS_RECPROPS_H
#define TOLVO_RECORDS_RECPROPS_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "records/fonts.h"

class LSXLsiSession;
struct chunkproc_info;

/* Fixed part of a CDIDNAME (texts follow from this byte). */
#define IDNAME_FIXED_SIZE 26
/* Fixed part of a CDPRETABLEBEGIN (the table name follows). */
#define PRETABLE_FIXED_SIZE 48
#define BORDERINFO_SIZE 60
#define TABLEDATAEXT_SIZE 62
#define HORIZONTALRULE_SIZE 16

struct border_style_choice {
    const char* name;
    WORD value;
};
extern const border_style_choice BorderStyleChoices[12];

/* Builds the texts of the record (capacity bytes in all, fixed part included;
 * texts that do not fit are cut). earlier and extra may be null. 1 when an
 * attribute was given a value or changed length, else 0. */
WORD ApplyPropertiesToIDNAMERecord(LSXLsiSession* session, BYTE* record, DWORD capacity, const BYTE* earlier,
                                   const char* prefix, const char* props, const char* extra);
/* Signature 0xFFFC only (60-byte record); other signatures change nothing. */
WORD ApplyPropertiesToBorderRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* props,
                                   BOOL init);
/* Signature 0xFFC9 only (16-byte record); other signatures change nothing.
 * Width and height are never taken from the properties. Returns 0. */
WORD ApplyPropertiesToHRuleRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* props,
                                  BOOL init);
/* Table begin (163, 207; 14 bytes), pre-table (0xFFFB; capacity bounds the
 * name), data extension (0xFF5C; 62 bytes) and border (0xFFFC). A tab font is
 * parsed into the engine state's font scratch with its item's face names
 * (info may be null: no face names). 0, or the font parser's status for a tab
 * font. */
WORD ApplyPropertiesToTableRecord(LSXLsiSession* session, chunkproc_info* info, WORD signature, BYTE* record,
                                  DWORD capacity, const char* props, BOOL init);
/* Graphic records take nothing from property strings: changes nothing, 0. */
WORD ApplyPropertiesToGraphicRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* props);

#endif
