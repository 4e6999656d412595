/* The table fronts: new tables with their column widths and texts, rows
 * added to a table, cells merged and split, and sorts of rows and targets. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base/status.h"
#include "chunk/fronts.h"
#include "item/rtitem.h"
#include "records/tables.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Builds and changes tables through AlterRichText, often in two steps: a probe that looks for a
// row, a rectangle or sort keys, then the action that makes the change. Probes answer through
// number_result and last_record_result in the session, so these are zeroed before a probe and read
// right after it. Column widths, column properties and the hide-when switch travel in the
// session's table layout, which a stage object empties when the front returns. Since this state
// belongs to the session, two table calls on one session must not overlap.
constexpr WORD kProbe = 1, kSortTargets = 2, kSortTableRows = 11, kMergeProbe = 35, kCopyRow = 2355,
               kTable = 2359, kSortRows = 2396, kMergeCells = 2405, kSplitCells = 2406;
// Property texts are taken for at most the first 20 columns; further columns of a new table get
// just an equal share of the width.
constexpr WORD kMaxRows = 255, kMaxColumns = TABLE_COLUMN_SLOTS, kColumnTexts = 20;
constexpr WORD kBadCount = kClassBadArgument;
// One more than a new table may have: a table made with 255 rows can still gain row 256, and the
// next request is refused.
constexpr WORD kMaxRowNumber = 256;
constexpr int kSecondaryKeys = 5;

/* Empties the session's column layout and the hide-when switch on the way out. */
class TableStage {
public:
    // Only keeps a reference to the layout; the front fills it in afterwards.
    explicit TableStage(LSXLsiSession* session) : layout_(session->internal->table) {}
    ~TableStage() {
        layout_.hide_formula = 0;
        // The pointers lead to texts owned by the front or its caller, which may be gone after the
        // call. The loop variable is a reference so that the slots themselves are cleared.
        for (const char*& p : layout_.table_column_properties) p = nullptr;
    }
    TableStage(const TableStage&) = delete;
    TableStage& operator=(const TableStage&) = delete;

private:
    table_layout& layout_;
};

// Gives an empty string for null properties, for a missing key and for an empty value alike, so
// callers cannot tell these apart. The buffer has one byte more than max for the NUL, and is then
// cut to the text found.
std::string Property(const char* properties, const char* key, WORD max = PROPERTY_MAX_VALUE) {
    std::string value(size_t(max) + 1, '\0');
    if (!properties || !ExtractProperty_s(properties, key, value.data(), max)) return {};
    value.resize(strlen(value.c_str()));
    return value;
}

/* A column's "Width=" applied to its text and layout slot; false for a
 * width that is not a finite number of at most 65535 twips. */
bool ApplyColumnWidth(std::string* text, WORD tableWidth, DWORD pixelMultiplier, WORD* width, WORD* negative) {
    const std::string value = Property(text->c_str(), "Width=");
    if (value.empty()) return true;
    // Reads the leading number and ignores the unit after it, which the tests below look for. Text
    // with no number gives 0.
    double w = strtod(value.c_str(), nullptr);
    if (!isfinite(w)) return false;
    *negative = w > 0 ? 0 : 1;
    // Zero and negative widths set the flag and store the size without its sign: "-2" gives 2880
    // twips with the flag at 1.
    if (w <= 0) w = -w;
    double twips;
    char html[64];
    // Pixels go by the multiplier: 48px at 96 to the inch is 0.5 inch, or 720 twips. The HTML
    // width is also added to the column's text.
    if (stristr(value.c_str(), "px")) {
        snprintf(html, sizeof html, " CellHTMLOther=\"width='%ld'\"", (long)w);
        *text += html;
        twips = floorf(1440.0f * (float(w) / float(pixelMultiplier)));
    } else if (strchr(value.c_str(), '%')) {
        // A percentage is taken of the table's width: 25% of 8000 twips is 2000. The HTML text
        // keeps whole percents only, so 33.5% is written there as 33%.
        snprintf(html, sizeof html, " CellHTMLOther=\"width='%ld%%'\"", (long)w);
        *text += html;
        twips = floor(w / 100.0 * tableWidth);
    } else {
        // A number with neither unit counts as inches: 1.5 gives 2160 twips.
        twips = floorf(1440.0f * float(w));
    }
    // Written as a negated range so that a value that is not a number fails too. It must come
    // before the cast, since a WORD cannot hold more than 65535.
    if (!(twips >= 0 && twips <= 65535)) return false;
    *width = WORD(twips);
    return true;
}

/* The order words of a sort. */
const char* OrderText(int numericSort, int reverseSort) {
    if (numericSort && reverseSort) return "Reverse Numeric";
    if (numericSort) return "Numeric";
    if (reverseSort) return "Reverse";
    // Null stands for the plain ascending text order, with neither word to say.
    return nullptr;
}

bool YesValue(const std::string& value) { return strcasecmp(value.c_str(), "yes") == 0; }

/* Whether a table already holds the most rows a row number can count: its
 * row 256 is there. */
bool HasLastRow(OrvekRTChunk* table) {
    _internal_SESS* in = table->session->internal;
    char row[16];
    snprintf(row, sizeof row, "Row %u", unsigned(kMaxRowNumber));
    // An answer left by an earlier probe would look like a found row.
    in->number_result = in->last_record_result = 0;
    table->AlterRichText(kProbe, 0, 0, 0, 0, nullptr, nullptr, row, nullptr);
    const bool found = in->number_result != 0;
    in->number_result = in->last_record_result = 0;
    // A missing row is a normal answer here, so what the probe left in status is dropped.
    table->status = 0;
    return found;
}

/* The table the chunk's row lies in is full: its levels up to the table
 * make the table's chunk. */
bool RowTableFull(OrvekRTChunk* chunk) {
    chunkdef_info* head = chunk->Levels();
    chunkdef_info* before = nullptr;
    // Ends with before at the level next to last. With one level or none it stays null, and the
    // table counts as not full.
    for (chunkdef_info* c = head; c && c->next; c = c->next) before = c;
    if (!before || !chunk->item) return false;
    chunkdef_info* row = before->next;
    // The last level is unhooked just while the text is made, so that the text describes the table
    // around the row. It must be hooked on again before any return, or the chunk would lose its
    // own level.
    before->next = nullptr;
    char text[CHUNKDEF_CANONICAL_SIZE];
    const int n = CalculateDefinitionText(head, text, sizeof text);
    before->next = row;
    if (n <= 0) return false;
    // This second chunk belongs to this function and is deleted below. If it cannot be made, the
    // table counts as not full.
    OrvekRTChunk* table = chunk->item->DefineChunk(text);
    if (!table) return false;
    const bool full = HasLastRow(table);
    delete table;
    return full;
}

}  // namespace

// Both short forms and InsertTable end here. Bad counts, a bad width or a hide formula that does
// not compile return before AlterRichText, so no table is added.
WORD OrvekRTChunk::AppendTable(WORD rows, WORD columns, int adjustable, const char* properties,
                               const char* const* columnTexts, int append) {
    AppendScope scope(this, DWORD(append));
    status = 0;
    if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) return kClassBadArgument;
    TableStage stage(session);
    session->internal->table.adjustable = DWORD(adjustable);
    session->internal->table.hide_formula = 0;
    DWORD pixelMultiplier = 96;
    const std::string multiplier = Property(properties, "PixelMultiplier=", 32);
    if (!multiplier.empty()) {
        long m = atol(multiplier.c_str());
        // Values outside 1 to 999, and text that is no number, fall back to 96.
        pixelMultiplier = m > 0 && m <= 999 ? DWORD(m) : 96;
    }
    table_layout& layout = session->internal->table;
    const WORD tableWidth = item ? item->default_table_width : 0;
    layout.table_total_width = tableWidth;
    // These strings own the texts that the layout slots point to, so they must live until
    // AlterRichText returns.
    std::string texts[kColumnTexts];
    for (WORD i = 0; i < kMaxColumns; ++i) {
        // Each column starts with an equal share, rounded down: 9000 twips over 4 columns gives
        // 2250 each. Slots past the last column get 0.
        layout.table_column_widths[i] = i < columns ? WORD(tableWidth / columns) : 0;
        layout.table_column_fixed[i] = 0;
        if (i >= kColumnTexts || i >= columns || !columnTexts || !columnTexts[i] || !*columnTexts[i]) continue;
        texts[i] = columnTexts[i];
        // May replace the equal share with the column's own width and add HTML text to the string.
        // The slot must therefore be pointed at the string after this call, as growing it can move
        // its characters.
        if (!ApplyColumnWidth(&texts[i], tableWidth, pixelMultiplier, &layout.table_column_widths[i],
                              &layout.table_column_fixed[i])) {
            error_detail = kClassBadArgument;
            return kClassBadArgument;
        }
        layout.table_column_properties[i] = texts[i].c_str();
    }
    // The first two bytes hold the length of the compiled hide formula and the formula follows
    // them; 0 means there is none.
    session->message_buffer[0] = session->message_buffer[1] = 0;
    const std::string hide = Property(properties, "HideFormula=");
    if (!hide.empty()) {
        WORD length = 0;
        if (CompileFormulaInto(hide.data(), WORD(hide.size()), session->message_buffer + 2,
                               SESSION_MESSAGE_SIZE - 2, &length)) {
            error_detail = kClassBadArgument;
            return status = kBadArgument;
        }
        // The length is stored low byte first: 300 is 0x012C, so the bytes are 0x2C and 0x01.
        session->message_buffer[0] = char(length & 0xFF);
        session->message_buffer[1] = char(length >> 8);
        session->internal->table.hide_formula = 1;
    }
    return AlterRichText(kTable, columns, rows, 0, 0, properties, nullptr, nullptr, nullptr);
}

static int FitsWindow(const char* properties) {
    char width[8] = {0};
    // Reads up to three characters and compares them in any case. Null properties or a missing
    // TableWidth= give 0, a table that is not adjustable.
    return properties && ExtractProperty_s(properties, "TableWidth=", width, 3) && strncasecmp(width, "FIT", 3) == 0;
}

WORD OrvekRTChunk::AppendTable(WORD rows, WORD columns, const char* properties, const char* const* columnTexts) {
    return AppendTable(rows, columns, FitsWindow(properties), properties, columnTexts, CHUNK_APPEND);
}

WORD OrvekRTChunk::InsertTable(WORD rows, WORD columns, const char* properties, const char* const* columnTexts) {
    return AppendTable(rows, columns, FitsWindow(properties), properties, columnTexts, CHUNK_INSERT);
}

// Works on a table, where rowToCopy picks the row, or on a row, where rowToCopy is not used and
// the probe gets an empty name.
WORD OrvekRTChunk::AppendRow(int copyContents, WORD rowToCopy, const char* const* columnTexts, int append) {
    for (WORD slot = 1; slot <= CHUNK_EVENT_SLOTS; ++slot) CleanupEventRetString(slot);
    AppendScope scope(this, DWORD(append));
    TableStage stage(session);
    table_layout& layout = session->internal->table;
    // Column texts count only when the contents are not copied. The array must have 20 entries, as
    // the loop looks at each of them; null or empty entries are skipped. The slots point at the
    // caller's own texts.
    if (!copyContents && columnTexts)
        for (WORD i = 0; i < kColumnTexts; ++i)
            if (columnTexts[i] && *columnTexts[i]) layout.table_column_properties[i] = columnTexts[i];
    char row[32] = {0};
    // Rows count from 1, and 0 stands for the first one.
    if (target_type == TARGETTYPE_TABLE)
        snprintf(row, sizeof row, "Row %u", unsigned(rowToCopy ? rowToCopy : 1));
    else if (target_type != TARGETTYPE_ROW) {
        error_detail = kNotTableOrRow;
        return kNotTableOrRow;
    }
    /* A cell's row number is one byte: a 257th row would be numbered 0 and
     * nest in the row before it. */
    if (target_type == TARGETTYPE_TABLE ? HasLastRow(this) : RowTableFull(this)) {
        error_detail = kBadCount;
        return status = kBadCount;
    }
    // Cleared so that the check below sees this probe's answer alone.
    session->internal->number_result = session->internal->last_record_result = 0;
    AlterRichText(kProbe, 0, 0, 0, 0, nullptr, nullptr, row, nullptr);
    status = 0;
    /* A row to copy that is not there adds nothing: said, not answered as done. */
    if (!session->internal->number_result) {
        error_detail = kBadCount;
        return status = kNotFound;
    }
    // The place found by the probe is handed on as it stands, so no other call may come between
    // the probe and this one.
    AlterRichText(kCopyRow, session->internal->number_result, session->internal->last_record_result,
                  DWORD(copyContents), 0, nullptr, nullptr, nullptr, nullptr);
    return status;
}

WORD OrvekRTChunk::AppendRow(int copyContents, WORD rowToCopy, const char* const* columnTexts) {
    return AppendRow(copyContents, rowToCopy, columnTexts, CHUNK_APPEND);
}

WORD OrvekRTChunk::InsertRow(int copyContents, WORD rowToCopy, const char* const* columnTexts) {
    return AppendRow(copyContents, rowToCopy, columnTexts, CHUNK_INSERT);
}

WORD OrvekRTChunk::SplitCells() {
    status = 0;
    return AlterRichText(kSplitCells, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

BOOL OrvekRTChunk::MergeCells(WORD top, WORD left, WORD bottom, WORD right) {
    status = 0;
    /* A rectangle that is empty or runs past the table would hide cells
     * with no merged cell in their place: refused, nothing changed. */
    if (!session || !session->internal) return FALSE;
    _internal_SESS* in = session->internal;
    // Rows and columns count from 1. A single cell, with top equal to bottom and left equal to
    // right, passes this test.
    if (!top || !left || bottom < top || right < left) {
        error_detail = kBadCount;
        status = kBadCount;
        return FALSE;
    }
    in->number_result = 0;
    // The probe gets the same four bounds as the merge and changes number_result when the
    // rectangle lies in the table.
    AlterRichText(kMergeProbe, top, left, bottom, right, nullptr, nullptr, nullptr, nullptr);
    const bool found = in->number_result != 0;
    in->number_result = 0;
    // A probe that failed keeps its own status; the bad count below is for one that ran but found
    // nothing.
    if (status) return FALSE;
    if (!found) {
        error_detail = kBadCount;
        status = kBadCount;
        return FALSE;
    }
    AlterRichText(kMergeCells, top, left, bottom, right, nullptr, nullptr, nullptr, nullptr);
    return status == 0;
}

// Sorts once for each key given, the least important first and the main key last. Rows that are
// equal in a later pass must keep their order for the earlier passes to count.
WORD OrvekRTChunk::SortByRow(WORD row, int skipTitle, int numericSort, int reverseSort, const char* properties) {
    status = 0;
    if (target_type != TARGETTYPE_TABLE) return kNotATable;
    const std::string sortBy = Property(properties, "SortBy=", 32);
    // Both label words give the same key; anything else, or no SortBy=, sorts by cell text.
    const char* keyText =
        strcasecmp(sortBy.c_str(), "TabLabel") == 0 || strcasecmp(sortBy.c_str(), "RowLabel") == 0 ? "TabLabel"
                                                                                                       : "TEXT";
    // One title row is assumed unless TitleRows= says otherwise. TitleRows=0 also turns skipping
    // off, whatever the caller passed.
    DWORD titleRows = 1;
    const std::string title = Property(properties, "TitleRows=", 16);
    if (!title.empty()) {
        titleRows = DWORD(strtoul(title.c_str(), nullptr, 10));
        if (!titleRows) skipTitle = 0;
    }
    // One pass gathers the keys of a column and, if that went well, sorts the rows by them.
    // Columns count from 1 outside and from 0 in the call: 3 is sent as 2, and both 0 and 1 mean
    // the first column.
    auto pass = [&](WORD column, const char* order) {
        AlterRichText(kSortTableRows, column ? column - 1u : 0u, DWORD(skipTitle), titleRows, 0, nullptr, keyText,
                      nullptr, nullptr);
        if (status == 0) AlterRichText(kSortRows, 0, 0, 0, 0, order, properties, "Row *", this);
    };
    // Runs from key 5 down to key 1 and stops at the first status that is not 0, which also keeps
    // the main pass from running.
    for (int key = kSecondaryKeys; key >= 1 && status == 0; --key) {
        char name[32];
        snprintf(name, sizeof name, "SecondaryCol%d=", key);
        std::string column = Property(properties, name, 16);
        // SecondaryRow is another name for the same number, looked up when SecondaryCol is missing
        // or empty.
        if (column.empty()) {
            snprintf(name, sizeof name, "SecondaryRow%d=", key);
            column = Property(properties, name, 16);
        }
        if (column.empty()) continue;
        snprintf(name, sizeof name, "SecondaryReverse%d=", key);
        const bool reverse = YesValue(Property(properties, name, 8));
        snprintf(name, sizeof name, "SecondaryNumeric%d=", key);
        const bool numeric = YesValue(Property(properties, name, 8));
        pass(WORD(strtoul(column.c_str(), nullptr, 10)), OrderText(numeric, reverse));
    }
    // The row argument goes where the secondary keys put their column number, so it picks the
    // column to sort by.
    if (status == 0) pass(row, OrderText(numericSort, reverseSort));
    // Having nothing to sort is no error for the caller.
    if (status == kNothingToSort) status = 0;
    return status;
}

WORD OrvekRTChunk::Sort(const char* sortBy, int numericSort, int reverseSort) {
    const char* kind;
    // TEXT must match as a whole, the other words just at their start, so a longer text beginning
    // with SECTION is passed on complete. Any other value is ignored and the target's type
    // decides: "abc" on a button target sorts by BUTTON.
    if (sortBy && (strcasecmp(sortBy, "TEXT") == 0 || strncasecmp(sortBy, "SECTION", 7) == 0 ||
                   strncasecmp(sortBy, "OLEFileName", 11) == 0 || strncasecmp(sortBy, "BUTTON", 6) == 0))
        kind = sortBy;
    else if (target_type == TARGETTYPE_SECTION)
        kind = "SECTION";
    else if (target_type == TARGETTYPE_OLEOBJECT)
        kind = "OLEFILENAME";
    else if (target_type == TARGETTYPE_BUTTON)
        kind = "BUTTON";
    else
        kind = "TEXT";
    status = 0;
    AlterRichText(kSortTargets, 0, 0, 0, 0, nullptr, kind, nullptr, nullptr);
    // The sort works on what the call before it gathered, so it is skipped when that failed.
    if (status == 0)
        AlterRichText(kSortRows, 0, 0, 0, 0, OrderText(numericSort, reverseSort), nullptr, nullptr, this);
    return status;
}
