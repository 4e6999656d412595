/* The chunk engine's constant tables and the lookups over them. */
#include "chunk/vocabulary.h"

#include <ctype.h>
#include <initializer_list>
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <vadav/cdrecords.h>

// Describes the target types, properties, operation codes, content types and restricted JavaScript
// words as constant tables, and answers questions about them with small stateless lookups. A
// target type number ties the first tables together: it indexes the names below directly, selects
// a row of target_parameter_table at type - 1, and picks a property list through
// PropertyParameters. Position therefore carries meaning, and a new type needs its name and its
// row at matching places. The content type and restricted word tables are scanned in sort order up
// to a null sentinel, while operation codes are judged by ranges plus lists of exceptions.
const char* const targettype_name_table[TARGETTYPE_COUNT] = {
    "Everything",
    "Table",
    "Hotspot",
    "Button",
    "Section",
    "Row",
    "Column",
    "File",
    "Doclink",
    "Text",
    "StylizedText",
    "RawText",
    "Record",
    "OleObject",
    "Anchor",
    "Graphic",
    "Hyperlink",
    "ActionHotspot",
    "Popup",
    "Field",
    "Event",
    "Paragraph",
    "XML",
    "Subform",
    "ComputedText",
    "HTML",
    "XHTML",
    "HR",
    "PassthruHTML",
    "Layer",
    "LayoutRegion",
    "URLLink",
    "ImageMap",
    "GraphicHotspot",
    "Ignored",
    "NonBlankText",
    "ParagraphList",
    "DelimitedHTML",
    "PageBreak",
    "TaggedText",
    "TextParagraph",
    "BulletList",
    "NumberList",
    "PreSectionParagraph",
    "PreTableParagraph",
    "PreRTFieldParagraph",
    "RTField",
};

// The eight types accepted here are the ones whose rows in target_parameter_table start on both
// PARAGRAPH_STARTS codes. TARGETTYPE_PAGEBREAK is answered with 0 although its row starts on
// 0x0081 too, so sharing one initiator is not the test. A new paragraph type has to be added here
// as well as in the table.
BOOL IsParagraphTarget(WORD type) {
    switch (type) {
        case TARGETTYPE_PARAGRAPH:
        case TARGETTYPE_PARAGRAPHLIST:
        case TARGETTYPE_TEXTPARAGRAPH:
        case TARGETTYPE_BULLETLIST:
        case TARGETTYPE_NUMBERLIST:
        case TARGETTYPE_PRESECTIONPARAGRAPH:
        case TARGETTYPE_PRETABLEPARAGRAPH:
        case TARGETTYPE_PRERTFIELDPARAGRAPH:
            return 1;
        default:
            return 0;
    }
}

// Matches the seven types whose rows use TEXT_STARTS as initiators. TARGETTYPE_RAWTEXT is left
// out: its row starts on the shorter TEXT_RECORDS list. Names are no guide either, since the
// passthru HTML, tagged text and computed text types also give 0.
BOOL IsTextTarget(WORD type) {
    switch (type) {
        case TARGETTYPE_TEXT:
        case TARGETTYPE_STYLIZEDTEXT:
        case TARGETTYPE_XML:
        case TARGETTYPE_HTML:
        case TARGETTYPE_XHTML:
        case TARGETTYPE_NONBLANKTEXT:
        case TARGETTYPE_DELIMITEDHTML:
            return 1;
        default:
            return 0;
    }
}

namespace {

/* Fields of the starting records, host form. */
constexpr WORD kKind = offsetof(CDHOTSPOTBEGIN, Type);
// WithFlags stores this one offset for the exclude test and for the require test, so both kinds of
// mask apply to the same Flags field.
constexpr DWORD kFlags = offsetof(CDHOTSPOTBEGIN, Flags);
// The Row and Column rows of the table are otherwise identical apart from their type; whether
// occurrence_offset points at this field or at Column is what separates them.
constexpr WORD kRowByte = offsetof(CDTABLECELL, Row);
constexpr WORD kColumnByte = offsetof(CDTABLECELL, Column);

// These lists are macros because an array member can be initialized from a braced list but not
// from another array. Slots beyond the listed codes are filled with zero.
#define HOTSPOT_BEGINS \
    { 0xFFAD, 0xFFA9, 0xFF7E, 0xFF74 }
#define HOTSPOT_ENDS \
    { 0x00AE, 0x00AA }
// Holds two of the four beginnings and both ends; 0xFF7E and 0xFF74 can begin a hotspot but are
// not listed as members. It must stay at four codes, because Hotspot() writes its extra member
// into index 4 and would overwrite a fifth.
#define HOTSPOT_MEMBERS \
    { 0xFFAD, 0xFFA9, 0x00AE, 0x00AA }
#define TEXT_STARTS \
    { 0xFF85, 0xFFC3, 0xFFE4, 0xFFE5 }
// A subset of TEXT_STARTS: 0xFFC3 and 0xFFE5 can start a text target, but the rows built by Text()
// do not list them as wrapped signatures, terminators or members.
#define TEXT_RECORDS \
    { 0xFF85, 0xFFE4 }
#define PARAGRAPH_STARTS \
    { 0x0081, 0x0083 }
// The rows for the pre-section, pre-table and pre-field paragraphs write these four codes out and
// append their own, since a braced list cannot be extended. A change here has to be repeated in
// those three rows.
#define PARAGRAPH_ENDS \
    { 0x00A5, 0x00D1, 0x00A4, 0x00D0 }
// The same three rows also spell out these five codes before their additions, so they do not
// follow an edit made here.
#define PARAGRAPH_MEMBERS \
    { 0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB }
#define FIELD_STARTS \
    { 0xFF8A, 0xFFFE, 0xFFF7 }
// FIELD_STARTS plus 0xFFB0, which may end or belong to a field but does not start one.
#define FIELD_RECORDS \
    { 0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7 }

/* A hotspot of the given kinds. */
constexpr target_parameter Hotspot(WORD type, std::initializer_list<WORD> kinds, WORD extraMember = 0) {
    // Fields not named here keep their defaults, so the row begins without kinds or flag masks;
    // the lines below and WithFlags fill those in.
    target_parameter row{.target_type = type,
                         .initiators = HOTSPOT_BEGINS,
                         .wrapped_signatures = HOTSPOT_BEGINS,
                         .terminators = HOTSPOT_ENDS,
                         .members = HOTSPOT_MEMBERS};
    // Appends in the order given and counts as it goes: {12, 7, 13} for a section leaves those
    // values in slots 0 to 2 and kind_count at 3. The table is constexpr, so a list too long for
    // kind_values fails to compile instead of writing past the array.
    for (WORD kind : kinds) row.kind_values[row.kind_count++] = kind;
    // An empty list, as in the TARGETTYPE_HOTSPOT row, sets neither an offset nor a value, so that
    // row names no particular kind.
    if (kinds.size()) row.kind_offset = kKind;
    // Index 4 is the first slot after HOTSPOT_MEMBERS. The default of 0 equals the zero already
    // there, so just the section row, which passes 0xFFAC, gains a fifth member.
    row.members[4] = extraMember;
    return row;
}

// Five types share this row and differ in target_type alone, so the table by itself cannot tell a
// bullet list from a number list or a plain paragraph. No wrapped signatures are given, unlike in
// the hotspot and text rows.
constexpr target_parameter Paragraph(WORD type) {
    return {.target_type = type,
            .initiators = PARAGRAPH_STARTS,
            .terminators = PARAGRAPH_ENDS,
            .members = PARAGRAPH_MEMBERS,
            .end_outside = 1};
}

// Serves both plain text types and types delimited by strings. The start text decides end_outside:
// without one, as for TARGETTYPE_TEXT, it is 1; with "<html" it is 0. Unused end texts stay null.
// The XML row is written out by hand because its members are TEXT_STARTS where this function gives
// TEXT_RECORDS.
constexpr target_parameter Text(WORD type, DWORD single, const char* start = nullptr,
                                const char* end1 = nullptr, const char* end2 = nullptr) {
    return {.target_type = type,
            .initiators = TEXT_STARTS,
            .wrapped_signatures = TEXT_RECORDS,
            .start_text = start,
            .end_texts = {end1, end2},
            .terminators = TEXT_RECORDS,
            .members = TEXT_RECORDS,
            .single_record = single,
            .end_outside = start ? 0u : 1u};
}

// For targets built on one record signature: the same code is initiator, wrapped signature,
// terminator and member, so the next record of that kind also counts as a terminator. The two
// switches vary by type: both are 1 for an anchor and both 0 for an image map.
constexpr target_parameter Single(WORD type, WORD signature, DWORD single, DWORD outside) {
    return {.target_type = type,
            .initiators = {signature},
            .wrapped_signatures = {signature},
            .terminators = {signature},
            .members = {signature},
            .single_record = single,
            .end_outside = outside};
}

// Narrows a row by bits of the hotspot flags. The row is taken by value and the changed copy
// returned, so calls can be nested around Hotspot() inside the constexpr table. A mask of 0 means
// no test of that sort. Popup and computed text both list kind 1; the popup row excludes 0x40000
// and the computed text row requires it, so one hotspot of that kind cannot satisfy both rows.
constexpr target_parameter WithFlags(target_parameter row, DWORD exclude, DWORD require) {
    if (exclude) {
        row.exclude_offset = kFlags;
        // Appending through the count keeps masks already present in the row passed in, so
        // applying WithFlags twice adds a second mask instead of replacing the first.
        row.exclude_masks[row.exclude_count++] = exclude;
    }
    if (require) {
        row.require_offset = kFlags;
        row.require_masks[row.require_count++] = require;
    }
    return row;
}

// Row n describes type n + 1, because type 0, "Everything", has no row. TargetParameters relies on
// this order and does not look at target_type, so a row put in the wrong place would be handed out
// for another type. The URL link row repeats the hyperlink kinds 11 and 32 and adds the required
// mask 0x1000; the hyperlink row has no flag test.
constexpr target_parameter target_parameter_table[] = {
    {.target_type = TARGETTYPE_TABLE,
     .initiators = {0x00A3, 0xFFFB, 0x00CF},
     .wrapped_signatures = {0x00A3, 0xFFFB, 0x00CF},
     .terminators = {0x00A5, 0x00D1},
     .members = {0x00A3, 0x00A5, 0x00A4, 0xFFFB, 0x00CF, 0x00D0, 0x00D1, 0x00D3}},
    Hotspot(TARGETTYPE_HOTSPOT, {}),
    Hotspot(TARGETTYPE_BUTTON, {3}),
    Hotspot(TARGETTYPE_SECTION, {12, 7, 13}, 0xFFAC),
    {.target_type = TARGETTYPE_ROW,
     .initiators = {0x00A4, 0x00D0},
     .wrapped_signatures = {0x00A4, 0x00D0},
     .occurrence_offset = kRowByte,
     .terminators = {0x00A4, 0x00A5, 0x00D0, 0x00D1},
     .members = {0x00A4, 0x00D0},
     .end_outside = 1},
    {.target_type = TARGETTYPE_COLUMN,
     .initiators = {0x00A4, 0x00D0},
     .wrapped_signatures = {0x00A4, 0x00D0},
     .occurrence_offset = kColumnByte,
     .terminators = {0x00A4, 0x00A5, 0x00D0, 0x00D1},
     .members = {0x00A4, 0x00D0},
     .end_outside = 1},
    Hotspot(TARGETTYPE_FILE, {4}),
    {.target_type = TARGETTYPE_DOCLINK,
     .initiators = {0xFF92, 0xFF91},
     .wrapped_signatures = {0xFF92, 0xFF91},
     .terminators = {0xFF92, 0xFF91},
     .single_record = 1,
     .end_outside = 1},
    Text(TARGETTYPE_TEXT, 1),
    Text(TARGETTYPE_STYLIZEDTEXT, 0),
    {.target_type = TARGETTYPE_RAWTEXT,
     .initiators = TEXT_RECORDS,
     .wrapped_signatures = TEXT_RECORDS,
     .terminators = TEXT_RECORDS,
     .members = TEXT_RECORDS,
     .single_record = 1,
     .end_outside = 1},
    {.target_type = TARGETTYPE_RECORD, .single_record = 1},
    {.target_type = TARGETTYPE_OLEOBJECT,
     .initiators = {0xFFA7},
     .wrapped_signatures = {0xFFA7},
     .terminators = {0xFFA8},
     .members = {0xFFA7, 0xFFA8}},
    Single(TARGETTYPE_ANCHOR, 0xFFCB, 1, 1),
    {.target_type = TARGETTYPE_GRAPHIC,
     .initiators = {0x0099},
     .wrapped_signatures = {0x0099},
     .terminators = {0x0099, 0xFF85, 0x0081, 0x00AA, 0x00AE, 0xFFF4, 0xFF68},
     .end_outside = 1},
    Hotspot(TARGETTYPE_HYPERLINK, {11, 32}),
    Hotspot(TARGETTYPE_ACTIONHOTSPOT, {2}),
    WithFlags(Hotspot(TARGETTYPE_POPUP, {1, 22}), 0x40000, 0),
    {.target_type = TARGETTYPE_FIELD,
     .initiators = FIELD_STARTS,
     .wrapped_signatures = {0xFF8A, 0xFFF7, 0xFFFE},
     .terminators = FIELD_RECORDS,
     .members = FIELD_RECORDS,
     .single_record = 1},
    {.target_type = TARGETTYPE_EVENT,
     .initiators = {0xFFF9},
     .wrapped_signatures = {0xFFF9},
     .terminators = {0x00DE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4},
     .end_outside = 1},
    Paragraph(TARGETTYPE_PARAGRAPH),
    {.target_type = TARGETTYPE_XML,
     .initiators = TEXT_STARTS,
     .wrapped_signatures = TEXT_RECORDS,
     .start_text = "<?xml",
     .end_texts = {"<!-- /xml", "</xml>"},
     .terminators = TEXT_RECORDS,
     .members = TEXT_STARTS},
    Hotspot(TARGETTYPE_SUBFORM, {14}),
    WithFlags(Hotspot(TARGETTYPE_COMPUTEDTEXT, {1}), 0, 0x40000),
    Text(TARGETTYPE_HTML, 0, "<html", "</html>"),
    Text(TARGETTYPE_XHTML, 0, "<!DOCTYPE xhtml ", "</html>"),
    Single(TARGETTYPE_HORIZONTALRULE, 0xFFC9, 1, 1),
    {.target_type = TARGETTYPE_PASSTHRUHTML,
     .initiators = {0xFFCC},
     .wrapped_signatures = {0xFFCC},
     .terminators = {0xFFCD},
     .members = {0xFFCC, 0xFFCD}},
    {.target_type = TARGETTYPE_LAYER,
     .initiators = {0x006C},
     .wrapped_signatures = {0x006C},
     .terminators = {0x006C},
     .members = {0x006C, 0xFF7A, 0x006B, 0x006A, 0x0072, 0x0063}},
    {.target_type = TARGETTYPE_LAYOUT,
     .initiators = {0x00B7},
     .wrapped_signatures = {0x00B7},
     .terminators = {0x00B9},
     .members = {0x00B7, 0x00B9}},
    WithFlags(Hotspot(TARGETTYPE_URLLINK, {11, 32}), 0, 0x1000),
    Single(TARGETTYPE_IMAGEMAP, 0xFFF4, 0, 0),
    Single(TARGETTYPE_IMAGEHOTSPOT, 0xFFF5, 0, 0),
    Single(TARGETTYPE_IGNORE, 0x0059, 0, 0),
    Text(TARGETTYPE_NONBLANKTEXT, 1),
    Paragraph(TARGETTYPE_PARAGRAPHLIST),
    Text(TARGETTYPE_DELIMITEDHTML, 0, "<html", ">]"),
    {.target_type = TARGETTYPE_PAGEBREAK, .initiators = {0x0081}, .single_record = 1, .end_outside = 1},
    {.target_type = TARGETTYPE_TAGGEDTEXT, .initiators = {0x006F}, .terminators = {0x006E}},
    Paragraph(TARGETTYPE_TEXTPARAGRAPH),
    Paragraph(TARGETTYPE_BULLETLIST),
    Paragraph(TARGETTYPE_NUMBERLIST),
    {.target_type = TARGETTYPE_PRESECTIONPARAGRAPH,
     .initiators = PARAGRAPH_STARTS,
     .terminators = {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0x00DD, 0xFFA9, 0xFFAD},
     .members = {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0x00DD, 0xFFA9, 0xFFAD},
     .end_outside = 1},
    {.target_type = TARGETTYPE_PRETABLEPARAGRAPH,
     .initiators = PARAGRAPH_STARTS,
     .terminators = {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0xFFFB, 0x00A3, 0x00CF},
     .members = {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0xFFFB, 0x00A3, 0x00CF},
     .end_outside = 1},
    {.target_type = TARGETTYPE_PRERTFIELDPARAGRAPH,
     .initiators = PARAGRAPH_STARTS,
     .terminators = {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0xFFFB, 0x00A3, 0x00CF},
     .members = {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0xFFFB, 0x00A3, 0x00D3},
     .end_outside = 1},
    {.target_type = TARGETTYPE_RTFIELD,
     .initiators = FIELD_STARTS,
     .wrapped_signatures = {0xFF8A, 0xFFF7, 0xFFFE},
     .terminators = FIELD_RECORDS,
     .members = FIELD_RECORDS,
     .single_record = 1},
};
// Catches a missing or surplus row: the 46 rows here require TARGETTYPE_COUNT to be 47, the number
// of names in targettype_name_table. Two swapped rows would still pass, so their order has to be
// checked by hand.
static_assert(sizeof target_parameter_table / sizeof target_parameter_table[0] == TARGETTYPE_COUNT - 1);

/* Settable properties of a target type (operations 2436 and 2437). */
struct property_parameter {
    // Doubles as the "not found" result of LookupPropertyID, being one past the last valid index.
    // It can be nonzero while names is null.
    WORD count;
    // May be null, and a list may contain null slots, so both must be tested before a name is
    // compared.
    const char* const* names;
};

// A property's ID is its index here: "TableWidth" is 0 and "TabFont" is 28. Inserting or
// reordering names changes the IDs that LookupPropertyID returns.
const char* const kTableProperties[] = {"TableWidth",
                                        "RowDisplay",
                                        "RowCycleMilliseconds",
                                        "Transition",
                                        "CellBorderStyle",
                                        "CellBorderColor",
                                        "TableColorStyle",
                                        "TableColor",
                                        "TableBodyColor",
                                        "BorderStyle",
                                        "BorderColor",
                                        "BorderEffects",
                                        "BorderShadow",
                                        "BorderThicknessLeft",
                                        "BorderThicknessTop",
                                        "BorderThicknessRight",
                                        "BorderThicknessBottom",
                                        "R4Spacing",
                                        "TableName",
                                        "TableHTMLId",
                                        "TableHTMLClass",
                                        "TableHTMLStyle",
                                        "TableHTMLTitle",
                                        "TableHTMLOther",
                                        "TableHTMLName",
                                        "TabSide",
                                        "TabsEqual",
                                        "TabsIndent",
                                        "TabFont"};
// IDs have meaning only together with their type: "BorderColor" is 0 in this list and 10 in the
// table list.
const char* const kSectionProperties[] = {
    "BorderColor",         "BorderStyle",    "BorderInvisible",  "ExpandEditing",    "ExpandPreview",
    "ExpandPrinting",      "ExpandReading",  "Expanded",         "PreviewOnly",      "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId",  "SectionHTMLClass", "SectionHTMLStyle", "SectionHTMLTitle",
    "SectionHTMLOther",    "SectionHTMLName"};
/* 17 slots, the last nine empty. */
const char* const kGraphicProperties[] = {"AltText",
                                          "Caption",
                                          "GraphicHTMLId",
                                          "GraphicHTMLClass",
                                          "GraphicHTMLStyle",
                                          "GraphicHTMLTitle",
                                          "GraphicHTMLOther",
                                          "GraphicHTMLName",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
// "Width" and "Height" are 10 and 11 here but 15 and 16 in the layer list, so an ID must not be
// carried from one type to the other.
const char* const kHorizontalRuleProperties[] = {"FitToWindow", "HRHTMLId",    "HRHTMLClass", "HRHTMLStyle",
                                                 "HRHTMLTitle", "HRHTMLOther", "HRHTMLName",  "No3DShadow",
                                                 "UseColor",    "UseGradient", "Width",       "Height"};
const char* const kLayerProperties[] = {"Top",
                                        "Left",
                                        "LayerHTMLId",
                                        "LayerHTMLClass",
                                        "LayerHTMLStyle",
                                        "LayerHTMLTitle",
                                        "LayerHTMLOther",
                                        "LayerHTMLName",
                                        "Scheme",
                                        "ZIndex",
                                        "BrowserLeftOffset",
                                        "BrowserRightOffset",
                                        "BackgroundImage",
                                        "BackgroundRepeat",
                                        "BackgroundColor",
                                        "Width",
                                        "Height"};
/* Listed for the field types, but with a count of 0: nothing is settable. */
const char* const kFieldProperties[] = {"Fieldname"};

// Takes the length from the array's own type, so the count follows when a name is added. Null
// slots are counted too: the graphic list gives 17, although it has eight names.
template <size_t N>
constexpr property_parameter List(const char* const (&names)[N]) {
    return {WORD(N), names};
}

// Supplies the list on which both property lookups work. The struct is returned by value, but its
// names point to static arrays and remain valid.
property_parameter PropertyParameters(WORD type) {
    switch (type) {
        case TARGETTYPE_TABLE:
            return List(kTableProperties);
        case TARGETTYPE_SECTION:
            return List(kSectionProperties);
        case TARGETTYPE_GRAPHIC:
            return List(kGraphicProperties);
        case TARGETTYPE_HORIZONTALRULE:
            return List(kHorizontalRuleProperties);
        case TARGETTYPE_LAYER:
            return List(kLayerProperties);
        case TARGETTYPE_FIELD:
        case TARGETTYPE_PRERTFIELDPARAGRAPH:
        case TARGETTYPE_RTFIELD:
            // With a count of 0, LookupPropertyID answers 0 whatever the name, and
            // LookupPropertyString answers null even for index 0, so "Fieldname" is not reachable
            // through either.
            return {0, kFieldProperties};
        case TARGETTYPE_IMAGEMAP:
            // A count without names: LookupPropertyID returns 1 for whatever name is given, and
            // LookupPropertyString returns null. The image hotspot case below behaves the same way
            // with 8.
            return {1, nullptr};
        case TARGETTYPE_IMAGEHOTSPOT:
            return {8, nullptr};
        default:
            return {0, nullptr};
    }
}

// One row of the extension map. The last row has a null extension, which ends the scan in
// LookupContentType, so new rows go before it.
struct content_type {
    // Written without the leading dot, as the lookup strips the dot from the file name before
    // comparing.
    const char* extension;
    const char* mime_type;
};
/* Sorted by extension without regard to case. */
const content_type content_type_table[] = {
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"exe", "application/octet-stream"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"}, /* the calendars this system writes, and those kept from messages */
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"lsf", "video/x-la-asf"},
    {"lsx", "video/x-la-asf"},
    {"lzh", "application/octet-stream"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"},
    {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/octet-stream"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"webp", "image/webp"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zip", "application/zip"},
    {nullptr, nullptr},
};

/* Sorted by byte order. */
const char* const javascript_restricted_table[] = {
    "Infinity", "NaN",     "abstract",   "arguments",    "boolean",   "break",    "byte",    "case",
    "catch",    "char",    "class",      "const",        "continue",  "debugger", "default", "delete",
    "do",       "double",  "else",       "enum",         "eval",      "export",   "extends", "false",
    "final",    "finally", "float",      "for",          "function",  "goto",     "if",      "implements",
    "import",   "in",      "instanceof", "int",          "interface", "let",      "long",    "native",
    "new",      "null",    "package",    "private",      "protected", "public",   "return",  "short",
    "static",   "super",   "switch",     "synchronized", "this",      "throw",    "throws",  "transient",
    "true",     "try",     "typeof",     "var",          "void",      "volatile", "while",   "with",
    "yield",    nullptr};

/* Action codes whose modifies flag is 0 in the action table. */
const WORD kReadingActions[] = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401, 2402,
                                2403, 2407, 2408, 2414, 2418, 2419, 2420, 2421, 2427, 2431,
                                2432, 2435, 2436, 2444, 2804, 2818, 2823, 2825, 2826};
/* Generic codes that rewrite the item. */
const WORD kModifyingGeneric[] = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32, 34, 40,
                                  42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88, 89};
/* Generic codes the engine knows (those with a method, a property or a modifies flag). */
const WORD kKnownGeneric[] = {1,  2,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22,
                              23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
                              43, 44, 47, 48, 49, 50, 51, 52, 53, 54, 55, 66, 67, 68, 69, 71, 72, 73, 74,
                              76, 77, 78, 79, 80, 81, 82, 83, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95};

// Deduces the list length so that it cannot disagree with the array. The search is linear, so the
// code lists need no particular order.
template <size_t N>
bool In(const WORD (&list)[N], WORD value) {
    return WORDInArray(list, WORD(N), value) != 0;
}

}  // namespace

// Returns a pointer into the constant table, which the caller must not free. Type 0 and numbers
// from TARGETTYPE_COUNT up give null, so callers need to check; the first test also keeps type - 1
// from going below the first row.
const target_parameter* TargetParameters(WORD type) {
    if (type == 0 || type >= TARGETTYPE_COUNT) return nullptr;
    return &target_parameter_table[type - 1];
}

BOOL KnownOperation(WORD operation) {
    // Low codes have gaps, for instance 3, 5, 19 and 28, so they are looked up one by one. Code 0
    // is not listed and is reported as unknown.
    if (operation < 100) return In(kKnownGeneric, operation);
    // Higher codes are accepted by inclusive range, without checking them individually. 2349 and
    // 2350 fall between two ranges and give 0, as does everything from 100 to 2300.
    return (operation >= 2301 && operation <= 2348) || (operation >= 2351 && operation <= 2449) ||
           (operation >= 2601 && operation <= 2659) || (operation >= 2801 && operation <= 2828);
}

// Unknown codes also give 0, the same answer as for codes that just read; KnownOperation tells the
// two apart.
BOOL OperationModifies(WORD operation, DWORD operand1) {
    if ((operation >= 2301 && operation <= 2348) || (operation >= 2601 && operation <= 2659)) return 0;
    // This pair and the next depend on the operand: the outer code is not in kReadingActions and
    // would count as modifying, but the operand is a code that is listed there. Both tests must
    // come before the range test below, which ignores operand1.
    if (operation == 2386 && operand1 == 2804) return 0;
    if (operation == 2819 && operand1 == 2818) return 0;
    // In these two ranges a code modifies unless it is listed: 2436 is in kReadingActions and
    // gives 0, 2437 is not and gives 1. A new action that only reads must be added to that list.
    if ((operation >= 2351 && operation <= 2449) || (operation >= 2801 && operation <= 2828))
        return !In(kReadingActions, operation);
    // The default is reversed for what remains: a code not listed is taken as not modifying, so a
    // new generic code that rewrites the item has to be entered in kModifyingGeneric.
    return In(kModifyingGeneric, operation);
}

// Tells whether the value occurs, not where. A null list or a count of 0 gives 0; count must not
// exceed the real length, as nothing else bounds the reads.
BOOL WORDInArray(const WORD* list, WORD count, WORD value) {
    if (!list) return 0;
    // The index has the same width as count and stops on reaching it, so even a count of 65535
    // ends without wrapping.
    for (WORD i = 0; i < count; ++i)
        if (list[i] == value) return 1;
    return 0;
}

// Finds the first name that the text begins with, so trailing characters are tolerated:
// "Section12" gives the section type. Null and unmatched text give 0, which is also the number of
// "Everything", so a caller cannot distinguish these cases from the result.
WORD LookupTargetType(const char* text) {
    if (!text) return 0;
    for (WORD type = 0; type < TARGETTYPE_COUNT; ++type) {
        const char* name = targettype_name_table[type];
        // The comparison covers just the length of the table's name, and earlier entries win.
        // "TextParagraph" therefore stops at "Text", index 9, before its own entry at index 40 is
        // reached.
        if (strncasecmp(text, name, strlen(name)) == 0) return type;
    }
    return 0;
}

// Requires the whole text to match, ignoring case, so "TextParagraph" gives 40 here where the
// prefix lookup gives 9. It shares the ambiguous 0 for null, no match and "Everything".
WORD LookupTargetTypeExact(const char* text) {
    if (!text) return 0;
    for (WORD type = 0; type < TARGETTYPE_COUNT; ++type)
        if (strcasecmp(text, targettype_name_table[type]) == 0) return type;
    return 0;
}

// Type 0 is valid and yields "Everything". For numbers out of range the caller's own pointer comes
// back unchanged, so the result is null if fallbackName was null.
const char* LookupTargetTypeName(WORD type, const char* fallbackName) {
    return type < TARGETTYPE_COUNT ? targettype_name_table[type] : fallbackName;
}

// Returns the index of the name in the type's list, ignoring case, or the list's count if it is
// absent. The failure value thus varies: an unknown name gives 29 for a table and 17 for a
// section, and 0 for a type without properties, where 0 is no valid ID.
WORD LookupPropertyID(WORD type, const char* name) {
    property_parameter list = PropertyParameters(type);
    // A null or empty name takes the same path as an unknown one, so passing null is a way to
    // obtain the count for a type.
    if (!list.names || !name || !*name) return list.count;
    // The null test in the loop is needed for the graphic list, whose slots 8 to 16 are empty;
    // strcasecmp must not be given a null pointer.
    for (WORD i = 0; i < list.count; ++i)
        if (list.names[i] && strcasecmp(list.names[i], name) == 0) return i;
    return list.count;
}

const char* LookupPropertyString(WORD type, WORD index) {
    property_parameter list = PropertyParameters(type);
    // Both tests are needed: an image map has a count of 1 but no names, so index 0 would pass the
    // bounds test and read through a null pointer.
    if (!list.names || index >= list.count) return nullptr;
    // Can still be null for an index in range, such as 8 for a graphic, so callers must check the
    // result even after a valid index.
    return list.names[index];
}

// Maps a file name, or a bare extension, to a MIME type. The result is a string constant that the
// caller must not free, and it is not null: null input and unknown extensions both give the
// fallback.
const char* LookupContentType(const char* fileName) {
    const char* fallback = "application/octet-stream";
    if (!fileName) return fallback;
    const char* key = fileName;
    const char* dot = strrchr(fileName, '.');
    // The last dot counts, so "archive.tar.gz" is looked up as "gz". Without a dot, or with
    // nothing after it, the whole name remains the key, which is why plain "txt" gives text/plain.
    if (dot && dot[1]) key = dot + 1;
    for (const content_type* row = content_type_table; row->extension; ++row) {
        int order = strcasecmp(row->extension, key);
        if (order == 0) return row->mime_type;
        // Once a row sorts after the key, no later row can match: "mdx" stops at "me". A row
        // inserted out of order could be missed for this reason.
        if (order > 0) break;
    }
    return fallback;
}

// Gives 0 for null and for a name equal to a word in javascript_restricted_table, and 1 for the
// rest. Case matters: "class" is refused, "Class" is not.
BOOL ValidJSVarname(const char* name) {
    if (!name) return 0;
    for (const char* const* word = javascript_restricted_table; *word; ++word) {
        int order = strcmp(*word, name);
        if (order == 0) return 0;
        // Relies on strcmp order, in which capitals come before small letters; that is why
        // "Infinity" and "NaN" lead the table. A word added out of that order may be skipped, and
        // its name then accepted.
        if (order > 0) break;
    }
    return 1;
}

// Works in place and returns its argument, so s must be writable and not a string literal. Bytes
// outside a to z are left alone, whatever the locale.
char* strupr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    return s;
}

// Also changes the string in place, but through tolower, so bytes beyond ASCII follow the current
// locale, unlike in strupr.
char* strlwr(char* s) {
    if (!s) return s;
    // The cast matters where char is signed: a byte of 0x80 or more would reach tolower as a
    // negative number, for which its behavior is undefined.
    for (char* p = s; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
    return s;
}
