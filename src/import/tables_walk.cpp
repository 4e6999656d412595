/* The body walk's table elements: a table's start (levels, grid, limits and
 * the whole table generated), rows that are tab labels, the cells' entry
 * into their generated records, runs of the renderer's tab characters, and
 * the table's end, which leaves the insertion point after it. */
#include <strings.h>

#include <cstring>
#include <string>

#include <vadav/env.h>

#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/regions.h"
#include "import/styles.h"
#include "import/tables.h"
#include "import/walk.h"
#include "records/tables.h"
#include "session/props.h"
#include "session/session.h"

namespace {

bool IsTabKbd(Node* n) {
    if (!n || n->tag != tag_kbd || !n->attributes) return false;
    const char* cls = FindAttrValuePtr(n, "class");
    return cls && std::strcmp(cls, "VadavTab") == 0;
}

/* The tab kbd after this one; the blanks the parser moved out of a kbd
 * between them are passed over. */
Node* NextTabKbd(HTMLImportContext* context, Node* kbd) {
    Node* n = kbd->next;
    const Lexer* lexer = context->lexer;
    while (n && n->type == TextNode && lexer && n->end <= lexer->lexsize) {
        for (DWORD at = n->start; at < n->end; ++at)
            if ((BYTE)lexer->lexbuf[at] > ' ') return nullptr;
        n = n->next;
    }
    return IsTabKbd(n) ? n : nullptr;
}

/* A run of tab kbd elements as one text of as many tab characters. */
void TabRun(chunkproc_info* state, HTMLImportContext* context, import_tables* tables, Node* kbd) {
    if (!(context->import_flags & IMPORT_FLAG_ROUNDTRIP) || context->in_passthru || !IsTabKbd(kbd)) return;
    std::string tabs(1, '\t');
    Node* last = kbd;
    for (Node* next = NextTabKbd(context, last); next; next = NextTabKbd(context, last)) {
        last = next;
        tabs += '\t';
    }
    context->convert_status = GenerateCDTextToRec(tabs.data(), (DWORD)tabs.size(), TextTemplate(state), nullptr, context);
    context->skip_children = 1;
    tables->resume = last;
}

/* A table converted as its content only: over the grid's limits or too deep. */
void Plain(HTMLImportContext* context, import_tables* tables, DWORD rows, DWORD columns) {
    ++tables->plain_depth;
    context->convert_status = kNotFound;
    AddInLogMessageText(
        "HTML import: a table of %lu rows and %lu columns at level %d is beyond what rich text holds "
        "(%d columns, %d rows, %d levels, spans inside the grid); its content is converted as paragraphs",
        0, (unsigned long)rows, (unsigned long)columns, context->table_level + 1, IMPORT_GRID_COLUMNS,
        IMPORT_GRID_ROWS - 1, IMPORT_TABLE_LEVELS);
}

/* A table's caption stands above the table, centred (unless its style
 * aligns it otherwise), as a browser shows it: its paragraph and content go
 * before the table is generated, and it leaves the tree. The paragraph
 * style in force before it goes on with the table. */
void CaptionAbove(chunkproc_info* state, HTMLImportContext* context, Node* table, WORD depth) {
    Node* caption = table->content;
    while (caption && !IsNamed(caption, "caption")) caption = caption->next;
    if (!caption) return;
    BYTE saved[sizeof context->pabdef];
    std::memcpy(saved, context->pabdef, sizeof saved);
    const WORD saved_id = context->paragraph_id;
    DWORD allocated = 0;
    const char* align = FindStyleValue(caption, "text-align", &allocated, context->css_rules, context->css_rules_2);
    std::string text = std::string("-LIST_TYPE Justify='") + (align && *align ? align : "center") + "'";
    FreeStyleValue(align, allocated);
    BeginParagraphFromText(state, context, text.c_str());
    if (caption->content) RecurseOnParsedHTML(state, context, caption->content, depth + 1);
    std::memcpy(context->pabdef, saved, sizeof saved);
    context->paragraph_id = saved_id;
    DiscardElement(caption);
}

void TableStart(chunkproc_info* state, HTMLImportContext* context, import_tables* tables, Node* table, WORD depth) {
    if (tables->plain_depth) {
        ++tables->plain_depth;
        return;
    }
    if (context->table_level > 0 && IsTableRepresentingTab(context, table, nullptr)) {
        tables->step = TABLE_WALK_PASS_OVER;
        return;
    }
    /* A section's collapse-image header table: the section begin read it. */
    if (IsSectionDiv(context, table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        tables->step = TABLE_WALK_PASS_OVER;
        return;
    }
    context->session->internal->table.adjustable = 0;
    context->session->internal->table.hide_formula = 0;
    CaptionAbove(state, context, table, depth);
    if (!table->content) {
        tables->step = TABLE_WALK_PASS_OVER;
        return;
    }
    Node* first = table->content;
    if (first->tag == tag_colgroup && first->next) first = first->next;
    DWORD rows = 0, columns = 1;
    CountParsedRowsAndColumns(context, first, &rows, &columns);
    if ((columns > IMPORT_GRID_COLUMNS || rows >= IMPORT_GRID_ROWS) && SplitOversizedTable(context, table)) {
        first = table->content;
        if (first->tag == tag_colgroup && first->next) first = first->next;
        CountParsedRowsAndColumns(context, first, &rows, &columns);
    }
    if (columns > IMPORT_GRID_COLUMNS || rows >= IMPORT_GRID_ROWS || context->table_level >= IMPORT_TABLE_LEVELS ||
        !TableLevel(context, context->table_level + 1)) {
        Plain(context, tables, rows, columns);
        return;
    }
    ++context->table_level;
    table_level_state* level = TableLevel(context, context->table_level);
    level->pabid = context->paragraph_id;
    level->end = nullptr;
    if (!CheckParsedRowsAndColumnsForSpans(context, table->content)) {
        --context->table_level;
        Plain(context, tables, rows, columns);
        return;
    }
    tables->table_rows = (BYTE)rows;
    tables->table_columns = (BYTE)columns;
    /* The table's cell-border text rides on the options of this table only. */
    char cell_borders[1024] = "";
    CalculateCellBorderSettingFromHTML(context, table, cell_borders, sizeof cell_borders);
    std::string options;
    /* grown once: the options, the cell border item and the cell-border text */
    options.reserve((context->options ? std::strlen(context->options) : 0) + 24 + std::strlen(cell_borders));
    if (context->options) options = context->options;
    const char* border = FindAttrValuePtr(table, "border");
    if (border && !stristr(options.c_str(), "CellBorder=")) {
        const char c = *border ? *border : '1';
        options += " CellBorder='";
        options.append(4, c);
        options += "' ";
        options += cell_borders;
    } else {
        options += ' ';
        options += cell_borders;
    }
    context->convert_status = GenerateSparseTable(columns, rows, context, state, table, options.c_str());
    context->insert_after = context->last_added;
}

void RowStart(HTMLImportContext* context, import_tables* tables, Node* row) {
    if (!tables->plain_depth && IsTabRow(context, row, nullptr, nullptr)) tables->step = TABLE_WALK_PASS_OVER;
}

/* A label or caption row: the cell and the rest of its row are not converted. */
bool LabelRow(HTMLImportContext* context, Node* row) {
    for (int L = context->table_level; L >= 1 && L >= context->table_level - 1; --L) {
        table_level_state* level = TableLevel(context, L);
        if (!level) continue;
        if (level->tab && IsTabRow(context, row, nullptr, nullptr)) return true;
        if (level->caption && IsCaptionRow(context, row, nullptr, nullptr)) return true;
    }
    return false;
}

}  // namespace

bool IsTableElement(const Node* node) {
    return node && node->element &&
           (node->tag == tag_table || node->tag == tag_tr || node->tag == tag_td || node->tag == tag_th ||
            node->tag == tag_kbd);
}

void ImportTableStart(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD depth) {
    import_tables* tables = ImportTables(context);
    if (!tables) {
        context->convert_status = kNoMemory;
        return;
    }
    tables->step = TABLE_WALK_ON;
    tables->resume = nullptr;
    if (node->tag == tag_kbd) {
        TabRun(state, context, tables, node);
    } else if (node->tag == tag_table) {
        TableStart(state, context, tables, node, depth);
    } else if (node->tag == tag_tr) {
        RowStart(context, tables, node);
    } else if (!tables->plain_depth && context->table_level > 0) {
        if (LabelRow(context, node->parent)) {
            tables->step = TABLE_WALK_END_SIBLINGS;
            return;
        }
        ImportTableCell(state, context, node);
    }
}

int TakeTableWalkStep(HTMLImportContext* context, Node** node) {
    import_tables* tables = context ? context->tables : nullptr;
    if (!tables) return TABLE_WALK_ON;
    const int step = tables->step;
    if (tables->resume) *node = tables->resume;
    tables->step = TABLE_WALK_ON;
    tables->resume = nullptr;
    return step;
}

void ImportTableEnd(chunkproc_info* state, HTMLImportContext* context, Node* table) {
    import_tables* tables = context->tables;
    if (!tables) return;
    if (tables->plain_depth) {
        --tables->plain_depth;
        return;
    }
    if (context->table_level <= 0) return;
    /* A heading inside the table lends no style to what follows the table. */
    context->heading_saved_pabid = 0;
    if (table_level_state* level = TableLevel(context, context->table_level)) {
        if (level->end) {
            context->insert_after = level->end;
            level->end = nullptr;
        }
    }
    --context->table_level;
    if (context->table_level > 0) return;
    context->insert_after = nullptr;
    BYTE* t = context->pabdef;
    WORD flags2, offset, margin;
    std::memcpy(&flags2, t + 68, 2);
    std::memcpy(&offset, t + 72, 2);
    std::memcpy(&margin, t + 14, 2);
    if ((flags2 & 0x0004) && (DWORD)offset + 720 < margin) {
        WORD first;
        std::memcpy(&first, t + 76, 2);
        offset = (WORD)(offset + 1440);
        first = (WORD)(first + 1440);
        std::memcpy(t + 72, &offset, 2);
        std::memcpy(t + 76, &first, 2);
    }
    table_level_state* outer = TableLevel(context, 1);
    if (!outer || !outer->pabid) return;
    const auto block = [](const Node* n) { return n && n->tag && (n->tag->model & CM_PARAGRAPH_BLOCK); };
    if (!block(table->parent) && !block(table->next)) {
        context->paragraph_id = outer->pabid;
        context->convert_status = WriteParagraphBreak(state, context);
        context->convert_status = WriteEmptyText(state, context);
    }
    outer->pabid = 0;
}
