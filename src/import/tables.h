/* Tables of the HTML import: the recognisers of tabbed, caption and click
 * tables and of the renderer's tab characters, the span grid and widths of
 * each nesting level, the generation of a whole table at its start tag, and
 * the table, row, cell and table-end handling of the body walk. */
#ifndef TOLVO_IMPORT_TABLES_H
#define TOLVO_IMPORT_TABLES_H

#include <unordered_map>
#include <vector>

#include "import/import.h"

/* Nesting levels, grid rows and grid columns an import keeps per table. */
#define IMPORT_TABLE_LEVELS 10
#define IMPORT_GRID_ROWS 256
#define IMPORT_GRID_COLUMNS 64
/* Labels: 127 characters and a zero. */
#define IMPORT_LABEL_SIZE 128

/* Grid flags of a position. */
#define GRID_SPAN_ORIGIN 0x0002
#define GRID_SPAN_LAST_ROW 0x0004
#define GRID_SPAN_UPPER_ROW 0x0008

struct table_grid {
    BYTE colspan[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
    BYTE rowspan[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
    WORD cell_flags[IMPORT_GRID_ROWS][IMPORT_GRID_COLUMNS];
    int used_rows, used_columns; /* the part written since the last clear */
};

/* What one nesting level keeps while its table is walked. A state is kept
 * for the thread's next import and reset member by member (ResetLevel in
 * tables_grid.cpp): a new member is reset there too. */
struct table_level_state {
    table_grid grid;
    DWORD tab, caption, click;
    WORD pabid;
    record_storage* end; /* the table-end record, or null */
    WORD table_width;
    WORD column_widths[IMPORT_GRID_COLUMNS];
    Node* table;
    BYTE rows, columns;
    /* The generated cell record of each grid position, row by row. */
    std::vector<record_storage*> cells;
};

/* The walk's next move after a table element's start. */
enum table_walk_step { TABLE_WALK_ON = 0, TABLE_WALK_PASS_OVER = 1, TABLE_WALK_END_SIBLINGS = 2 };

struct import_tables {
    /* Level L at index L - 1, made when a table of that level first starts. */
    table_level_state* levels[IMPORT_TABLE_LEVELS];
    /* Open tables converted as plain paragraphs (over the limits), innermost
     * first: their rows and cells get no handling. */
    DWORD plain_depth;
    BYTE table_rows, table_columns;
    int step;          /* table_walk_step of the element just started */
    Node* resume;      /* the node the walk goes on after (a run of tab kbd) */
    record_storage* cell_record;
    record_storage* cell_pabdef;
    WORD cell_border_width;
    DWORD cell_borders_set;
    WORD cell_side_width;
    /* The collected record each table's records begin at, by its element
     * (few tables, and a large page's tree holds a node per element). */
    std::unordered_map<const Node*, record_storage*> starts;
};

/* The collected record the table's records begin at, or null. */
record_storage* TableStart(HTMLImportContext* context, const Node* table);

/* The context's table state, made on first use; null without memory. */
import_tables* ImportTables(HTMLImportContext* context);
/* The state of a level from 1 to IMPORT_TABLE_LEVELS, made on first use;
 * null for other levels or without memory. */
table_level_state* TableLevel(HTMLImportContext* context, int level);
void ReleaseImportTables(HTMLImportContext* context);

/* ---- Recognisers (tables_tabs.cpp). Labels are IMPORT_LABEL_SIZE buffers;
 * every recogniser takes a null node and answers 0. ---- */
int IsTableRepresentingTab(HTMLImportContext* context, Node* table, char* label);
int IsTabRow(HTMLImportContext* context, Node* node, char* label, Node** span);
int IsTabInsideRow(HTMLImportContext* context, Node* node, char* label);
int IsClickTable(HTMLImportContext* context, Node* table);
int IsCaptionRow(HTMLImportContext* context, Node* node, char* label, Node** span);
void FindTDsPerTR(Node* first, BYTE* smallest_rowspan, BYTE* largest_rowspan, DWORD* columns);
/* Rows and grid columns of the table whose first child is first; counted
 * wide so that a caller can refuse what the 8-bit fields cannot hold. */
void CountParsedRowsAndColumns(HTMLImportContext* context, Node* first, DWORD* rows, DWORD* columns);
/* With row_out or column_out: the cell's grid position (row and column of
 * its span's last position), null returned. Without: the last record of the
 * cell's generated records, or null. */
record_storage* FindRelevantTableCell(Node* cell, HTMLImportContext* context, BYTE* row_out, BYTE* column_out,
                                      DWORD skip_tab_rows, DWORD skip_caption_rows);

/* ---- Grid, widths and neighbours (tables_grid.cpp). ---- */
/* Fills the grid of the current level; false when a span would fall outside
 * it or corner a row above the table (rowspan 0 with colspan above 1). */
bool CheckParsedRowsAndColumnsForSpans(HTMLImportContext* context, Node* first);
void FindWidthsPerTable(HTMLImportContext* context, Node* table, BYTE columns);
Node* FindTDToRight(Node* cell);
Node* FindTDToLeft(Node* cell);
Node* FindTDAbove(Node* cell);
Node* FindTDBelow(Node* cell);

/* ---- Generation (tables_gen.cpp): every record of the table at once,
 * options holding the table's cell-border text. The last append's status. ---- */
STATUS GenerateSparseTable(DWORD columns, DWORD rows, HTMLImportContext* context, chunkproc_info* state, Node* table,
                           const char* options);

/* ---- Split (tables_split.cpp). ---- */
/* A table of more rows or columns than one table holds becomes consecutive
 * tables within the limits, the new ones after it in the tree (each split
 * again when the walk reaches it); false when nothing could be split. */
bool SplitOversizedTable(HTMLImportContext* context, Node* table);

/* ---- The walk (tables_walk.cpp, tables_cells.cpp). ---- */
/* Start of table, tr, td, th or kbd: the handling, then the step the walk
 * takes (ImportTables()->step; resume set for a run of tab kbd). A table's
 * caption is converted above it, at the walk's depth + 1. */
void ImportTableStart(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD depth);
/* The step the last start asked for, cleared; *node moves to the resume node. */
int TakeTableWalkStep(HTMLImportContext* context, Node** node);
/* End of a table element. */
void ImportTableEnd(chunkproc_info* state, HTMLImportContext* context, Node* table);
/* The cell start (td, th): insertion point, alignment, borders, colours,
 * scope and tab labels. */
void ImportTableCell(chunkproc_info* state, HTMLImportContext* context, Node* cell);
/* The element is one the table handling takes: table, tr, td, th, kbd. */
bool IsTableElement(const Node* node);

#endif
