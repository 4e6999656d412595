/* Paragraph definitions (CDPABDEFINITION, host form, with its extension):
 * whether one has the attributes a paragraph string asks for, applying those
 * attributes, whether two are interchangeable, and the definition written as
 * paragraph-string text or as list vocabulary. */
#ifndef TOLVO_RECORDS_PARAGRAPHS_H
#define TOLVO_RECORDS_PARAGRAPHS_H

#include <stddef.h>

#include <vadav/types.h>

/* A definition with its whole extension: the area every function here works
 * on. Shorter records are read as if zero-filled to it; longer ones are cut. */
#define PABDEF_AREA_SIZE 92
#define PABDEF_LENGTH_PLAIN 84 /* fixed part and margin words */

/* Attribute groups of a paragraph string (the selector's 21 switches). */
enum : int {
    PARAGRAPH_LEFT_MARGIN = 0,
    PARAGRAPH_RIGHT_MARGIN = 1,
    PARAGRAPH_FIRST_LINE = 2,
    PARAGRAPH_SPACING_BEFORE = 3,
    PARAGRAPH_SPACING_AFTER = 4,
    PARAGRAPH_LINE_SPACING = 5,
    PARAGRAPH_TAB_STOPS = 6,
    PARAGRAPH_TAB_INTERVAL = 7,
    PARAGRAPH_JUSTIFY = 8,
    PARAGRAPH_FLAG_WORDS = 9,
    PARAGRAPH_FLAGS_SET = 10,
    PARAGRAPH_FLAGS_CLEAR = 11,
    PARAGRAPH_LEFT_RELATIVE_FORM = 12, /* left margin as offset or percent */
    PARAGRAPH_RIGHT_RELATIVE_FORM = 13,
    PARAGRAPH_FIRST_RELATIVE_FORM = 14,
    PARAGRAPH_LEFT_DELTA = 15,
    PARAGRAPH_RIGHT_DELTA = 16,
    PARAGRAPH_PERCENT_DELTA = 17,
    PARAGRAPH_LIST_SET = 19,
    PARAGRAPH_LIST_REMOVE = 20,
    PARAGRAPH_SELECTOR_SIZE = 21,
};

/* List styles as a mask. */
#define LIST_STYLE_ANY 0x001
#define LIST_STYLE_BULLET 0x002
#define LIST_STYLE_NUMBERED 0x004
#define LIST_STYLE_CHECKED 0x008
#define LIST_STYLE_CIRCLE 0x010
#define LIST_STYLE_SQUARE 0x020
#define LIST_STYLE_UNCHECKED 0x040
#define LIST_STYLE_LOWER_ALPHA 0x080
#define LIST_STYLE_LOWER_ROMAN 0x100
#define LIST_STYLE_UPPER_ALPHA 0x200
#define LIST_STYLE_UPPER_ROMAN 0x400

/* Property ids of the list vocabulary. */
#define PARAGRAPH_PROPERTY_TYPE 2658
#define PARAGRAPH_PROPERTY_LIST_TYPE 2659

/* A definition read from a record of size bytes (its header length, cut to
 * the bytes given and to 92), zero-filled to the whole area. */
struct paragraph_area {
    BYTE bytes[PABDEF_AREA_SIZE];
};
paragraph_area ParagraphArea(const void* record, size_t size);

/* 1 when the definition has the list style (one bit of the mask). */
BOOL HasListStyle(const paragraph_area& definition, DWORD style);

/* 1 when the definition equals the filter in every group the selector
 * switches on, has one of the wanted list styles (switch 19) and none of the
 * refused ones (switch 20). */
BOOL MatchParagraph(const paragraph_area& definition, const paragraph_area& filter, DWORD listWanted,
                    DWORD listRefused, const DWORD selector[PARAGRAPH_SELECTOR_SIZE]);

/* What a paragraph string changes: values in a definition, flag masks, list
 * styles, margin deltas and the selector of groups it gives. */
struct paragraph_change {
    paragraph_area values;
    WORD flags_set, flags_clear;
    WORD flags2_set, flags2_clear;
    DWORD flags3_set, flags3_clear;
    DWORD list_set, list_remove;
    int left_delta, right_delta; /* twips */
    int left_percent_delta, right_percent_delta;
    DWORD selector[PARAGRAPH_SELECTOR_SIZE];
};
/* Applies the change to the target in place; with listIndenting a list style
 * set on (or removed from) a paragraph moves its left side by 360 twips and
 * 3 percent unless the string gives the left side itself; extension asks for
 * the 92-byte form. */
void UpdateParagraph(paragraph_area& target, const paragraph_change& change, BOOL listIndenting,
                     BOOL extension);

/* The paragraphs an operation changes (a definition with the groups and list
 * styles to compare) and the change it makes. */
struct paragraph_edit {
    paragraph_area filter;
    DWORD lists_wanted, lists_refused;
    DWORD selector[PARAGRAPH_SELECTOR_SIZE];
    paragraph_change change;
};

/* The edit's change applied to a 92-byte definition (host form) in place;
 * without an edit the definition stays. */
void ApplyParagraphChange(const paragraph_edit* edit, BOOL listIndenting, BYTE* definition);

/* 1 when the two are interchangeable: equal but for their lengths (unless
 * sameLength), PABIDs and (unless keepUnusedTabs) their tabs beyond the tab
 * count, tab count and types, and neither with flag 0x0800. */
BOOL CompareParagraphs(const void* a, size_t aSize, const void* b, size_t bSize, BOOL sameLength,
                       BOOL keepUnusedTabs);

/* Writes into output (size bytes, NUL-ended, cut to fit) "ul"/"ol"/"p" for
 * the paragraph type, the CSS list-style name for the list type, else the
 * paragraph-string text (defaults left out with omitDefaults). */
void DumpParagraph(const paragraph_area& definition, char* output, size_t size, BOOL omitDefaults,
                   WORD propertyId);

#endif
