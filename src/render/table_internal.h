/* What the table renderer's files share: the state of one call of the table
 * walk, the record readers of tables and cells, and the steps of the walk
 * (table element, rows, cells, backgrounds, tabbed/caption/click tables). */
#ifndef TOLVO_RENDER_TABLE_INTERNAL_H
#define TOLVO_RENDER_TABLE_INTERNAL_H

#include <strings.h>

#include <string>
#include <vector>

#include <vadav/env.h>

#include "render/loop_internal.h"
#include "session/session.h"

/* The state of one call of the table walk. Texts are held as strings, so an
 * early exit releases them with the call. */
struct table_call {
    WORD nested = 0;  /* the bracket the caller is inside */
    WORD nesting = 0; /* the caller's nesting plus one */
    bool bracketed = false;
    bool no_begin_yet = true;
    bool have_attributes = false;
    std::string attributes; /* the table's extra attributes (keys taken out) */
    std::string caption;
    record_storage* idname = nullptr;
    record_storage* border_info = nullptr;
    std::string style; /* declarations gathered for the element being written */
    bool style_present = false;
    /* Rows and cells. */
    std::string row_attributes;
    std::string cell_attributes;
    bool have_cell_attributes = false;
    DWORD header_bits = 0;
    bool header_flag = false;
    bool width_known = false;
    record_storage* row_start = nullptr;
    record_storage* label_font = nullptr;
    bool thead = false, tfoot = false, tbody = false;
    /* The font the header-font filter tests: the last text's of a scan. */
    FONTID noted_font = 0;
    bool have_noted_font = false;
};

/* How a call's step ends: go on with the walk, or leave with the status. */
enum table_next { kTableGoOn, kTableLeave };

/* ---- Readers ---- */
struct table_cell_fields {
    int row = 0, column = 0;
    WORD left = 0, right = 0, width_word = 0;
    BYTE border = 0, flags = 0, row_span = 1, column_span = 1;
    WORD border_word = 0, palette = 0;
};
table_cell_fields ReadTableCell(const record_storage* cell);
/* A cell's side (mask 0x000F left, 0x00F0 right, 0x0F00 top, 0xF000 bottom). */
WORD TableCellSide(const table_cell_fields& c, WORD mask);
inline bool IsCellRecord(const record_storage* r) { return r && IsCellSig(Sig(r)); }
inline bool IsTableEndRecord(const record_storage* r) { return r && IsTableEndSig(Sig(r)); }
inline bool IsTableBeginRecord(const record_storage* r) {
    return r && (Sig(r) == SIG_CD_TABLEBEGIN || Sig(r) == SIG_CD_NESTEDTABLEBEGIN);
}
/* The table begin and pretable of a cell's table: the decoded payload, or a
 * walk back over nested tables when the chain has none. */
void TableRecordsOfCell(const record_storage* cell, record_storage** pretable, record_storage** begin);
/* The records of a cell's content: from the record after the cell to the
 * next cell or table end of the same table (nested tables skipped); calls
 * visit(record, depth) until it returns false. */
template <class Visit>
void ForCellContent(record_storage* cell, Visit visit) {
    int depth = 0;
    for (record_storage* r = cell ? cell->next : nullptr; r; r = r->next) {
        if (IsTableBeginRecord(r)) {
            depth++;
        } else if (IsTableEndRecord(r)) {
            if (depth == 0) return;
            depth--;
        } else if (depth == 0 && IsCellRecord(r)) {
            return;
        }
        if (!visit(r, depth)) return;
    }
}

/* Notes the font of a text record for the header-font filter. */
void NoteTextFont(table_call& call, const record_storage* text);

/* ---- Writers ---- */
STATUS PageFormat(xml_properties_info* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* A stored text for an attribute value in single or double quotes. */
std::string EscapedAttribute(const char* text, size_t length);
/* Key lookups in an attribute text, without regard to case. */
bool HasKey(const std::string& text, const char* key);
/* The value of key ("Key=") taken out of the text; false when absent. */
bool TakeKey(std::string& text, const char* key, std::string* value);
void TrimTrailingBlanks(std::string& text);
/* A style text of an IDNAME record appended to the declarations, ';'-ended. */
void AppendDeclarations(std::string& style, const char* text, size_t length);
/* The id, name, class and title attributes of an IDNAME record (table or
 * cell), the stored texts escaped in the page's character set; its style
 * text goes to style (UTF-8). True when an id was written. */
bool WriteIdNameAttributes(xml_properties_info* ctx, const record_storage* idname, std::string& style,
                           bool* styleGiven);
/* The extra-attributes text of an IDNAME record in UTF-8, trailing blanks
 * cut: written through PageTextOfUtf8. */
std::string IdNameExtra(const record_storage* idname);
/* Pops down to tag when it is open inside the current table (above its
 * "</table>"), so that a nested table never closes its enclosing one. */
[[gnu::always_inline]] inline void PopInTable(xml_properties_info* ctx, const char* tag) {
    if (TagOnXMLStackBefore(ctx, tag, "</table>", nullptr, nullptr)) PopXMLStack(ctx, tag, 1, 1, 0, 0, 0);
}
/* Twips as whole pixels (twips / 1440 x 96). */
inline unsigned Pixels(unsigned twips) { return (unsigned)((double)twips / 1440.0 * 96.0); }
inline WORD Level(const xml_properties_info* ctx) { return TableLevel(ctx); }

/* Passes a bracket or table nested too deeply: 257. */
STATUS SkipTooDeepTable(xml_properties_info* ctx);

/* ---- Steps ---- */
table_next TableBegin(xml_properties_info* ctx, table_call& call, STATUS* status);
table_next TableCell(xml_properties_info* ctx, table_call& call, STATUS* status);
table_next TableCellElement(xml_properties_info* ctx, table_call& call, STATUS* status);
/* The table element around a range that starts inside a table. */
void WriteEncapsulatingTable(xml_properties_info* ctx, table_call& call, record_storage* cell);
void RememberTableIdName(xml_properties_info* ctx, table_call& call, record_storage* idname);
/* The colour procedure; cells remember the colour for nested tables. */
void WriteTableCellColour(xml_properties_info* ctx, table_call& call, record_storage* cell, bool isCell);
/* The pretable record in the walk; the special rows before a row; the row's
 * attributes. True when the row attributes were written. */
void TablePretable(xml_properties_info* ctx, table_call& call);
STATUS WriteTableSpecialRow(xml_properties_info* ctx, table_call& call, record_storage* cell);
bool WriteSpecialRowAttributes(xml_properties_info* ctx, table_call& call, record_storage* cell);
/* The first tab label of depth 0 in a cell with flag 0x2 (or the first one). */
record_storage* TabLabelOfCell(record_storage* cell, bool set);

#endif
