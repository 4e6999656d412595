/* The chunk engine's vocabulary: target types with their names, what starts,
 * ends and belongs to each target, the settable properties of some types,
 * which operations rewrite the item, file-name content types, words a script
 * variable may not take, and the lookups over them. All are constants. */
#ifndef TOLVO_CHUNK_VOCABULARY_H
#define TOLVO_CHUNK_VOCABULARY_H

#include <vadav/types.h>

#include "records/attrtext.h" /* ChooseDelimiter */

enum : WORD {
    TARGETTYPE_EVERYTHING = 0,
    TARGETTYPE_TABLE = 1,
    TARGETTYPE_HOTSPOT = 2,
    TARGETTYPE_BUTTON = 3,
    TARGETTYPE_SECTION = 4,
    TARGETTYPE_ROW = 5,
    TARGETTYPE_COLUMN = 6,
    TARGETTYPE_FILE = 7,
    TARGETTYPE_DOCLINK = 8,
    TARGETTYPE_TEXT = 9,
    TARGETTYPE_STYLIZEDTEXT = 10,
    TARGETTYPE_RAWTEXT = 11,
    TARGETTYPE_RECORD = 12,
    TARGETTYPE_OLEOBJECT = 13,
    TARGETTYPE_ANCHOR = 14,
    TARGETTYPE_GRAPHIC = 15,
    TARGETTYPE_HYPERLINK = 16,
    TARGETTYPE_ACTIONHOTSPOT = 17,
    TARGETTYPE_POPUP = 18,
    TARGETTYPE_FIELD = 19,
    TARGETTYPE_EVENT = 20,
    TARGETTYPE_PARAGRAPH = 21,
    TARGETTYPE_XML = 22,
    TARGETTYPE_SUBFORM = 23,
    TARGETTYPE_COMPUTEDTEXT = 24,
    TARGETTYPE_HTML = 25,
    TARGETTYPE_XHTML = 26,
    TARGETTYPE_HORIZONTALRULE = 27,
    TARGETTYPE_PASSTHRUHTML = 28,
    TARGETTYPE_LAYER = 29,
    TARGETTYPE_LAYOUT = 30,
    TARGETTYPE_URLLINK = 31,
    TARGETTYPE_IMAGEMAP = 32,
    TARGETTYPE_IMAGEHOTSPOT = 33,
    TARGETTYPE_IGNORE = 34,
    TARGETTYPE_NONBLANKTEXT = 35,
    TARGETTYPE_PARAGRAPHLIST = 36,
    TARGETTYPE_DELIMITEDHTML = 37,
    TARGETTYPE_PAGEBREAK = 38,
    TARGETTYPE_TAGGEDTEXT = 39,
    TARGETTYPE_TEXTPARAGRAPH = 40,
    TARGETTYPE_BULLETLIST = 41,
    TARGETTYPE_NUMBERLIST = 42,
    TARGETTYPE_PRESECTIONPARAGRAPH = 43,
    TARGETTYPE_PRETABLEPARAGRAPH = 44,
    TARGETTYPE_PRERTFIELDPARAGRAPH = 45,
    TARGETTYPE_RTFIELD = 46,
};
#define TARGETTYPE_COUNT 47

extern const char* const targettype_name_table[TARGETTYPE_COUNT];

/* 1 for the paragraph-like types, which several engine rules treat together. */
BOOL IsParagraphTarget(WORD type);
/* 1 for the types whose occurrences are text runs. */
BOOL IsTextTarget(WORD type);

/* What starts, ends and belongs to one target type (row = type - 1). Lists
 * end at their first 0. */
struct target_parameter {
    WORD target_type = 0;
    WORD initiators[4] = {};
    WORD wrapped_signatures[4] = {}; /* signatures a BEGIN brackets that start an occurrence */
    WORD occurrence_offset = 0;      /* non-zero: the occurrence is this byte of the record + 1 */
    WORD kind_offset = 0;            /* hotspot Type */
    WORD kind_count = 0;
    WORD kind_values[4] = {};
    DWORD exclude_offset = 0; /* hotspot Flags: none of the masks may be set */
    WORD exclude_count = 0;
    DWORD exclude_masks[3] = {};
    DWORD require_offset = 0; /* hotspot Flags: one of the masks must be set */
    WORD require_count = 0;
    DWORD require_masks[4] = {};
    const char* start_text = nullptr; /* the starting text record begins with it */
    const char* end_texts[2] = {};
    WORD terminators[7] = {};
    WORD members[8] = {}; /* the target's own structural records */
    DWORD single_record = 0;
    DWORD end_outside = 0; /* the ending record does not belong to the occurrence */
};
/* Rows for the types 1 to 46; null for 0 and beyond. */
const target_parameter* TargetParameters(WORD type);

/* Whether an operation rewrites the item (the modifies flag of the engine),
 * from the action table for codes 2351-2449 and 2801-2828. */
BOOL OperationModifies(WORD operation, DWORD operand1);
/* 1 for a code this engine knows: 1-99, 2301-2348, 2351-2449, 2601-2659, 2801-2828. */
BOOL KnownOperation(WORD operation);

/* 1 when one of the first count words of list equals value; a null list gives 0. */
BOOL WORDInArray(const WORD* list, WORD count, WORD value);
/* First type whose name is a case-insensitive prefix of text; 0 when none. */
WORD LookupTargetType(const char* text);
/* First type whose name equals text without regard to case; 0 when none. */
WORD LookupTargetTypeExact(const char* text);
const char* LookupTargetTypeName(WORD type, const char* fallbackName);
/* Index of name in the type's settable properties, else the list's count. */
WORD LookupPropertyID(WORD type, const char* name);
/* The name at index, or null. */
const char* LookupPropertyString(WORD type, WORD index);
/* The MIME type of a file name's extension, "application/octet-stream" when unknown. */
const char* LookupContentType(const char* fileName);
/* 0 for null and for a word a script variable may not take (case-sensitive). */
BOOL ValidJSVarname(const char* name);
/* ASCII a-z to A-Z in place. */
char* strupr(char* s);
/* Every byte through the C library's lower-case mapping, in place. */
char* strlwr(char* s);

#endif
