/* The record sink: CopyCDUpdated, through which every generated or copied CD
 * record enters the output chain of the item being written, with its
 * generation context (paragraph ids, table nesting, structure checks). */
#ifndef TOLVO_RECORDS_SINK_H
#define TOLVO_RECORDS_SINK_H

#include "records/records.h"

/* error_detail of a structure error. */
#define SINK_STRUCTURE_DETAIL 20022

/* Table state per depth: 0 outside tables, nesting up to 9. */
#define SINK_DEPTHS 10
#define SINK_MAX_DEPTH 9
#define SINK_COLUMN_SLOTS 64
#define SINK_BORDER_COLUMNS 30
/* Records that reach the scratch copy, at most. */
#define SINK_RECORD_MAX 65406u
/* Room kept free in an output item before the next is opened. */
#define SINK_ITEM_RESERVE 16384u

/* The HTML import's record list: records diverted there are handed to this
 * function with the import context. */
typedef STATUS (*RecordListSink)(char* record, WORD signature, DWORD length, void* target);

/* The record-output state; created zeroed by its owner. The item's output
 * context (its private record's output_body) receives the records; the
 * session's sink state holds the obsoleted definitions and the changed mark. */
struct cd_generation_context {
    /* session, item_buffer (output_start), write_position, item_capacity
     * (capacity), note_handle and item_name. */
    body_output output;
    OrvekRTItem* item;
    int table_depth;
    WORD last_pabid;
    WORD pending_pabid;
    WORD table_pabid[SINK_DEPTHS];
    WORD cell_column[SINK_DEPTHS];
    WORD cell_row[SINK_DEPTHS];
    WORD pending_reference_pabid;
    WORD restore_pabid;
    BYTE column_pabs[SINK_DEPTHS][SINK_COLUMN_SLOTS][PABDEF_TEMPLATE_SIZE];
    WORD cell_spacing[SINK_DEPTHS];
    WORD cell_left_margin[SINK_DEPTHS];
    WORD cell_right_margin[SINK_DEPTHS];
    DWORD cell_covered[SINK_DEPTHS];
    DWORD cell_spans_columns[SINK_DEPTHS];
    WORD column_bottom_border[SINK_BORDER_COLUMNS];
    DWORD consolidate_row_borders;
    DWORD in_table[SINK_DEPTHS];
    DWORD hotspot_pabid_saved;
    DWORD in_passthru_html;
    DWORD awaiting_first_cell[SINK_DEPTHS];
    DWORD column_pab_pending[SINK_DEPTHS];
    DWORD fit_cell_margins[SINK_DEPTHS];
    WORD cell_pabid[SINK_DEPTHS];
    DWORD link_seen;
    DWORD in_file_hotspot;
    DWORD in_v4_file_hotspot;
    DWORD popup_hotspot_seen;
    int in_text_bracket;
    DWORD plain_copy;
    DWORD table_just_ended;
    BYTE text_state; /* 0 none, 1 empty CDTEXT, 2 CDTEXT with text, 3 CDEND of a text bracket */
    BYTE row_counter[SINK_DEPTHS];
    WORD error_detail;
    DWORD fit_marked_tables_only;
    BYTE pabdef_template[PABDEF_TEMPLATE_SIZE];
    DWORD mark_chain_at_reference;
    BYTE saved_pabdef[SINK_DEPTHS][PABDEF_TEMPLATE_SIZE];
    BYTE pabref_template[4];
    BYTE saved_pabref[SINK_DEPTHS][4];
    void* record_list_target; /* the import context, null otherwise */
    RecordListSink record_list_sink;
    WORD previous_record_type; /* the signature of the last record stored */
};

/* Output items of the item written: CreateBodyItem opens the next (creating
 * the item's output context, with the context's note handle and item name,
 * when it has none); StoreBodyItem records the current one's used length and
 * last record; CleanupBodyItems frees the saved item buffers from `first` on. */
STATUS CreateBodyItem(cd_generation_context* context);
STATUS StoreBodyItem(cd_generation_context* context);
STATUS CleanupBodyItems(cd_generation_context* context, WORD first);

/* Stores one host-form record (length includes the header). 0 when stored,
 * merged or dropped by rule; 257 without item, output context or session
 * scratch, or for a record longer than 65,406 bytes; 263; 1027 with
 * error_detail 20022 for a structure error; or the status of the record list,
 * StoreBodyItem or CreateBodyItem. The record itself is never changed. */
STATUS CopyCDUpdated(const void* record, WORD signature, DWORD length, cd_generation_context* context);
/* CopyCDUpdated of the first `length` bytes of a detached node's record,
 * taking the node: it becomes the chain's node when its record lies in its
 * own block (which then has room for record_length rounded up to even, as
 * every node made for a record list has), and is freed otherwise. The
 * status is CopyCDUpdated's; the node is gone either way. */
STATUS CopyCDUpdatedNode(record_storage* node, DWORD length, cd_generation_context* context);

/* The paragraph edges of the current cell at the current depth, as the sink
 * fits a cell's definitions: left and first line at the cell's left margin
 * plus the table's cell spacing, right at its right margin less it. False
 * outside a cell. */
bool CurrentCellEdges(const cd_generation_context* context, WORD* left, WORD* first_line, WORD* right);

/* Adds a copy of a paragraph definition (at most 92 bytes) to the obsoleted
 * list; 0, 257 when the list is full or the arguments are missing, 263. */
STATUS SaveObsoletedPAB(LSXLsiSession* session, obsoleted_pab_list* list, const void* pabdef, DWORD length);
/* Frees every entry of the list. */
void ClearObsoletedPABs(LSXLsiSession* session, obsoleted_pab_list* list);

#endif
