/* Mapping HTML and CSS onto rich-text settings: lengths, font sizes and
 * palette colours, the FONTID of a span, the paragraph and border property
 * strings, and the style lookups that climb the tree. */
#ifndef TOLVO_IMPORT_STYLES_H
#define TOLVO_IMPORT_STYLES_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "import/import.h"
#include "import/tree.h"

/* ---- Lengths, sizes and colours (lengths.cpp). ---- */

/* Sets the default unit factors, base point size and HTML sizes (8, 10,
 * 12, 14, 18, 24, 32) where the context has none. */
void SetImportStyleDefaults(HTMLImportContext* context);
WORD CalculatedSizePixels(HTMLImportContext* context, const char* text, WORD def);
float CalculatedMarginFloat(HTMLImportContext* context, const char* text, float def);
BYTE PointSizeFromHTMLSize(HTMLImportContext* context, WORD size, char sign, BYTE current);
BYTE PointSizeFromCSSConstant(HTMLImportContext* context, const char* keyword, BYTE current);
/* The nearest palette index (sum of byte differences, the first of equals);
 * with replace the colour becomes that entry unless it matched exactly. */
WORD ClosestRGBMatch(DWORD* colour, BOOL replace);
/* A text node's bytes (after skip) as LMBCS into buffer, at most size - 1
 * bytes and a zero; the default text for an empty range. The length. */
WORD CopyTranslatedTextNode(HTMLImportContext* context, Node* node, char* buffer, WORD size, const char* def,
                            BOOL trim, WORD skip);

/* ---- Font mapping (fontmap.cpp). ---- */

/* The six-byte colour value beside a FONTID: flags, red, green, blue, 0. */
struct import_colour {
    WORD flags;
    BYTE red, green, blue, extra;
};
/* The FONTID (and colour) from the node's own style attribute. */
void CalculateFontIDFromSpan(chunkproc_info* state, HTMLImportContext* context, Node* node, FONTID* font,
                             import_colour* colour, BOOL reset);
/* name='value' pairs for the names found (list ended by null) appended to
 * buffer (size bytes, always terminated; pairs that do not fit are left out). */
void CreatePropertiesStringFromArgs(Node* node, const char* const* names, _CSSSRuleHeader* first,
                                    _CSSSRuleHeader* second, char* buffer, size_t size);

/* ---- Paragraph mapping (paramap.cpp). ---- */

/* kind (two bytes, the second always 0, or null) receives the source: 0
 * none, 1 CSS, 2 the HTML attribute, 3 to 6 the first to fourth implying
 * element name. */
const char* StyleAttrElem(Node* node, const char* property, const char* attribute, const char* imply1,
                          const char* imply2, const char* imply3, const char* imply4, BYTE* kind, BOOL walkUp,
                          DWORD* allocated, _CSSSRuleHeader* first, _CSSSRuleHeader* second);
/* StyleAttrElem for a caller that has already asked StyleMayBeFound of the
 * property at node: declared is the answer. */
const char* StyleAttrElemDeclared(Node* node, const char* property, const char* attribute, const char* imply1,
                                  const char* imply2, const char* imply3, const char* imply4, BYTE* kind, BOOL walkUp,
                                  DWORD* allocated, _CSSSRuleHeader* first, _CSSSRuleHeader* second, bool declared);
/* One StyleAttrElem lookup of a batch: an attribute, up to four implying
 * element names and the climb; kind and value receive the answer (value is
 * the tree's attribute text or the caller's name, never a copy). rows, when
 * given, hold the tag rows of the implied names (null for a name the table
 * lacks): a node with a row then matches by row, not by name. */
struct attr_elem_lookup {
    const char* attribute;
    const char* implied[4];
    BOOL walkUp;
    BYTE kind;
    const char* value;
    const tag_row* const* rows;
};
/* StyleAttrElem for lookups whose property no rule or style attribute at or
 * above node declares (so only attributes and names answer), all in one
 * climb from node. answering, when given, holds every tag row the lookups'
 * implied names have (more is fine), and every lookup with implied names
 * has its rows: a level with another row and no attributes is passed over. */
void StyleAttrElemUndeclared(Node* node, attr_elem_lookup* lookups, size_t count,
                             const tag_row* const* answering = nullptr, size_t answering_count = 0);
float CumulativeMarginFloat(HTMLImportContext* context, Node* node, const char* property, WORD level, BOOL stopAtCell);
int OnlyDefaultParaAttributes(Node* node);
/* Writes the paragraph property string into buffer (size bytes). */
void CalculateParagraphSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size);

/* ---- Border mapping (bordermap.cpp). ---- */

void CalculateBorderSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size, BOOL skipZero);
/* Appends cell-border items; 1 when the buffer holds both items. */
int CalculateCellBorderSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size);

#endif
