/* The record sink: stores each record as a node of the output chain, gives
 * paragraph ids, follows table nesting and refuses records that would break
 * the structure of tables and hotspots. */
#include "records/sink.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <vadav/env.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/status.h"
#include "session/session.h"

// Takes records one at a time and appends them to the chain of the item's output_body.
// CopyCDUpdated copies a record and CopyCDUpdatedNode hands over a node; both lead to Store, which
// drops redundant records, passes the rest to a handler by signature and then calls AppendNode.
// Handlers keep table state in arrays indexed by table_depth, so a nested table leaves the outer
// one's state alone. Ids, margins and borders depend on the records seen before, so records must
// come in document order. This variable and the next are process-wide and not kept per context.
WORD previous_record_type = 0;
// Non-zero lets broken structure through where it would otherwise be refused: cells or table ends
// outside a table, tables without cells, nested file hotspots, and layout regions inside tables.
DWORD allow_save_with_defects = 0;

namespace {

/* Host-form field offsets. */
constexpr DWORD PAB_ID = 4, PAB_LEFT = 14, PAB_RIGHT = 16, PAB_FIRST_LINE = 18, PAB_FLAGS = 62;
constexpr DWORD CELL_ROW = 2, CELL_COLUMN = 3, CELL_LEFT = 4, CELL_RIGHT = 6, CELL_BORDER = 10,
                CELL_FLAGS = 11, CELL_V42BORDER = 12, CELL_COLUMN_SPAN = 15;
constexpr DWORD TABLE_V4_HSPACE = 8;
constexpr WORD PAB_FITTED_FLAGS = 0x0184;

// Plain and nested tables share the same handlers, so these three tests treat both signatures
// alike.
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

/* The begun signature of a CDBEGIN / CDEND. */
WORD BracketSignature(const BYTE* record, DWORD length) { return ByteView(record, length).U16Or(4, 0); }

// Posts the message, sets the error detail and returns the status, so that a handler can refuse a
// record in a single return statement.
STATUS StructureError(cd_generation_context* context, const char* message) {
    OrvekPostMessage(message);
    context->error_detail = SINK_STRUCTURE_DETAIL;
    return kBrokenStructure;
}

// The line is passed in so that the log points to the caller of AppendNode and not to AppendNode
// itself.
STATUS OutOfMemory(int line) {
    AddInLogMessageText("Out of memory at %d in %s", kNoMemory, line, OrvekBaseName(__FILE__));
    return kNoMemory;
}

/* The sink state the session shares with the chunk engine (CopyCDUpdated
 * has checked that the session has its private block). */
sink_session_state* SinkState(const cd_generation_context* context) {
    return &context->output.session->internal->sink;
}

/* Appends a node holding an even-sized copy of the record in its own block
 * (one allocation per record; freed with the node). */
[[gnu::always_inline]] inline STATUS AppendNode(cd_generation_context* context, body_context* chain,
                                                const BYTE* record, WORD signature, DWORD length, int line,
                                                record_storage* taken = nullptr) {
    record_storage* node = taken;
    char* data = nullptr;
    if (node) {
        /* The record was made in the node's own room. */
        data = node->data;
    } else {
        // For the largest value, length + 1 below would wrap to 0 and ask for no room.
        if (length > 0xFFFFFFFEu) return OutOfMemory(line);
        // Rounded up to even: 5 bytes take 6, and an empty record still takes 2.
        const DWORD room = length ? (length + 1) & ~1u : 2;
        node = NewRecordNode(room);
        if (!node) return OutOfMemory(line);
        data = reinterpret_cast<char*>(node + 1);
        std::memcpy(data, record, length);
        // Zeroes all the room after the record. With length 0 and room 2, this line clears the
        // first byte and the next one clears the second.
        if (room > length) data[length] = 0;
        if (room > length + 1) std::memset(data + length + 1, 0, room - length - 1);
    }
    node->record_type = signature;
    // The true length is kept here, without the padding; CopyCDUpdatedNode allows for the padding
    // byte when it compares lengths.
    node->record_length = length;
    node->data = data;
    // Assigned and not added, so marks on a node that was handed over do not carry into the chain.
    node->flags = RECORD_OWNS_DATA;
    if (SinkState(context)->carry_changed_mark) node->flags |= RECORD_CHANGED;

    node->payload = nullptr;
    node->next = node->prev = nullptr;
    record_storage* last = chain->last_node;
    // A chain may have a first node but no last one; the end is then found by walking, and
    // last_node is set again below.
    if (!last && chain->first_node)
        for (last = chain->first_node; last->next; last = last->next) {
        }
    if (last) {
        // Sequence numbers start at 1 and grow by one along the chain.
        node->sequence = last->sequence + 1;
        node->prev = last;
        last->next = node;
    } else {
        node->sequence = 1;
        chain->first_node = node;
    }
    chain->last_node = node;
    return kOK;
}

/* Copies bytes into the output-item buffer at write_position, as far as they fit. */
void AccountBytes(cd_generation_context* context, const void* bytes, DWORD length) {
    body_output& out = context->output;
    DWORD even = (length + 1) & ~1u;
    // Without an open buffer, or without enough room, nothing is copied and no error is returned;
    // the chain of nodes is not affected.
    if (!out.output_start || !out.write_position) return;
    DWORD used = (DWORD)(out.write_position - out.output_start);
    // Compares the padded size, because the position moves on by even amounts.
    if (used + even > out.capacity) return;
    std::memcpy(out.write_position, bytes, length);
    if (even > length) out.write_position[length] = 0;
    out.write_position += even;
}

/* Index of the first obsoleted definition with that PABID, or -1. */
int FindObsoleted(const cd_generation_context* context, WORD pabid) {
    const obsoleted_pab_list& list = SinkState(context)->obsoleted_pabs;
    // Limits the search to the array, whatever the count says.
    int count = list.count < OBSOLETED_PABS_MAX ? list.count : OBSOLETED_PABS_MAX;
    for (int i = 0; i < count; ++i)
        if (list.entries[i] && ByteView(list.entries[i], PABDEF_TEMPLATE_SIZE).U16Or(PAB_ID, 0) == pabid)
            return i;
    return -1;
}

// Frees the copy and closes the gap, so the order of the others is kept: removing index 1 from A,
// B, C leaves A, C with a count of 2. Empty slots at the end are dropped as well. The index must
// come from FindObsoleted.
void RemoveObsoleted(cd_generation_context* context, int index) {
    obsoleted_pab_list& list = SinkState(context)->obsoleted_pabs;
    ORVEK_FREE(context->output.session, list.entries[index]);
    for (int i = index; i + 1 < list.count; ++i) list.entries[i] = list.entries[i + 1];
    list.entries[--list.count] = nullptr;
    while (list.count > 0 && !list.entries[list.count - 1]) --list.count;
}

/* Margin fitting applies at the current depth. */
bool FitsMargins(const cd_generation_context* c, int d) {
    // Outside a table nothing is fitted. With fit_marked_tables_only set, only depths whose
    // fit_cell_margins is set qualify.
    return (!c->fit_marked_tables_only || c->fit_cell_margins[d]) && c->in_table[d];
}

// Settles the definition's id, fits its margins to the current cell, and keeps the first
// definition of each column in the table's first row as that column's model. The record is changed
// in place, so r must be a writable copy.
void HandlePabDefinition(cd_generation_context* c, BYTE* r, DWORD length) {
    const ByteView record(r, length);
    int d = c->table_depth;
    // A pending id replaces whatever the record holds and is used once. Otherwise an id of 0 gets
    // the next number after the last one, and any other id is kept.
    if (c->pending_pabid) {
        PutU16(r, length, PAB_ID, c->pending_pabid);
        c->pending_pabid = 0;
    } else if (record.U16Or(PAB_ID, 0) == 0) {
        PutU16(r, length, PAB_ID, ++c->last_pabid);
    }

    // The usable edges lie inside the cell by the table's spacing: a cell from 1440 to 4320 with
    // spacing 72 gives 1512 and 4248.
    WORD s = (WORD)(c->cell_left_margin[d] + c->cell_spacing[d]);
    WORD rm = (WORD)(c->cell_right_margin[d] - c->cell_spacing[d]);
    bool fit = FitsMargins(c, d);
    if (fit) {
        // Cells that span several columns keep their left and first-line margins, though their
        // right margin is still fitted below. Covered cells keep all three.
        if (!c->cell_covered[d] && !c->cell_spans_columns[d]) {
            for (DWORD offset : {PAB_LEFT, PAB_FIRST_LINE}) {
                WORD margin = record.U16Or(offset, 0);
                // A margin left of the cell's edge is moved to it. One further right stays as an
                // indent, unless fit_cell_margins asks for the exact edge.
                if (margin < s || (c->fit_cell_margins[d] && margin > s)) PutU16(r, length, offset, s);
            }
        }
        if (!c->cell_covered[d]) {
            WORD right = record.U16Or(PAB_RIGHT, 0);
            if (right > rm || c->fit_cell_margins[d]) PutU16(r, length, PAB_RIGHT, rm);
        }
        PutU16(r, length, PAB_FLAGS, (WORD)(record.U16Or(PAB_FLAGS, 0) | PAB_FITTED_FLAGS));
    }
    // The view reads the same bytes that were changed above, so this is the final id. References
    // without an id of their own take it from last_pabid.
    WORD pabid = record.U16Or(PAB_ID, 0);
    c->last_pabid = pabid;

    // Holds for the first definition after a cell of row 0, and only for columns that have a slot.
    if (c->column_pab_pending[d] && c->cell_row[d] == 0 && c->cell_column[d] < SINK_COLUMN_SLOTS) {
        BYTE* slot = c->column_pabs[d][c->cell_column[d]];
        std::memset(slot, 0, PABDEF_TEMPLATE_SIZE);
        std::memcpy(slot, r, length < PABDEF_TEMPLATE_SIZE ? length : PABDEF_TEMPLATE_SIZE);
        // The model gets the exact cell edges, even where the record itself kept a deeper indent.
        if (fit) {
            PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_LEFT, s);
            PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_RIGHT, rm);
            PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_FIRST_LINE, s);
        }
    }
    // Cleared whether or not a model was stored, so later paragraphs of the same cell do not
    // replace it.
    c->column_pab_pending[d] = 0;

    // A new definition with this id takes the place of the saved one, which must not be written
    // again at the next reference.
    int index = FindObsoleted(c, pabid);
    if (index >= 0) RemoveObsoleted(c, index);
}

// Settles which paragraph the reference names and, if that definition was set aside as obsoleted,
// writes it first. Store appends the reference after this returns, so the definition comes to
// stand before it.
STATUS HandlePabReference(cd_generation_context* c, body_context* chain, BYTE* r, DWORD length) {
    const ByteView record(r, length);
    int d = c->table_depth;
    // Order of choice: the pending id, the pending reference id, the record's own id, and last the
    // most recent id, which is at least 1. Using pending_pabid also discards a waiting reference
    // id.
    if (c->pending_pabid) {
        PutU16(r, length, 2, c->pending_pabid);
        c->pending_pabid = 0;
        c->pending_reference_pabid = 0;
    } else if (c->pending_reference_pabid) {
        PutU16(r, length, 2, c->pending_reference_pabid);
        c->pending_reference_pabid = 0;
    } else if (record.U16Or(2, 0) == 0) {
        if (c->last_pabid == 0) c->last_pabid = 1;
        PutU16(r, length, 2, c->last_pabid);
    }
    WORD pabid = record.U16Or(2, 0);
    // Remembers the paragraph of the current cell; HandleTableCell sets it back to 0 for the next
    // one.
    if (c->in_table[d]) c->cell_pabid[d] = pabid;
    PutU8(r, length, 0, (BYTE)SIG_CD_PABREFERENCE);
    PutU8(r, length, 1, 4);

    int index = FindObsoleted(c, pabid);
    if (index < 0) return kOK;
    const ByteView saved(SinkState(c)->obsoleted_pabs.entries[index], PABDEF_TEMPLATE_SIZE);
    DWORD saved_length = saved.U16Or(2, 0);
    // A saved length of 0 or above the template size is replaced by the full size of the saved
    // block.
    if (saved_length == 0 || saved_length > PABDEF_TEMPLATE_SIZE) saved_length = PABDEF_TEMPLATE_SIZE;
    // Appended directly and not through Store, so the saved definition is not fitted to the
    // current cell and its id is not changed.
    STATUS status = AppendNode(c, chain, saved.data(), saved.U16Or(0, 0), saved_length, __LINE__);
    if (status) return status;
    AccountBytes(c, saved.data(), saved_length);
    // Must come last, because saved still points into the entry that is freed here. Removing it
    // also ensures that the definition is written once.
    RemoveObsoleted(c, index);
    return kOK;
}

// Opens the state of a new table. Store has already raised table_depth, so d is the new table's
// own level.
void HandleTableBegin(cd_generation_context* c, BYTE* r, DWORD length) {
    int d = c->table_depth;
    WORD template_length = ByteView(c->pabdef_template, PABDEF_TEMPLATE_SIZE).U16Or(2, 0);
    if (template_length > PABDEF_TEMPLATE_SIZE) template_length = PABDEF_TEMPLATE_SIZE;
    // The paragraph templates are saved per depth, and HandleTableEnd puts them back, so changes
    // made inside the table do not reach the text after it. The copy takes the template's own
    // length, limited to the slot.
    std::memset(c->saved_pabdef[d], 0, PABDEF_TEMPLATE_SIZE);
    std::memcpy(c->saved_pabdef[d], c->pabdef_template, template_length);
    std::memcpy(c->saved_pabref[d], c->pabref_template, 4);
    c->in_table[d] = 1;
    c->awaiting_first_cell[d] = 1;
    c->row_counter[d] = 0;
    c->table_pabid[d] = c->last_pabid;
    // The spacing is kept for every cell of this table; the margin calculations subtract it from
    // both sides.
    c->cell_spacing[d] = ByteView(r, length).U16Or(TABLE_V4_HSPACE, 0);
    PutU8(r, length, 1, 14);
    // Unless one of these records came just before, the bytes of a paragraph are put into the item
    // buffer. No node is added to the chain for them.
    if (previous_record_type != SIG_CD_PARAGRAPH && previous_record_type != SIG_CD_END &&
        previous_record_type != SIG_CD_PRETABLEBEGIN) {
        static const BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        AccountBytes(c, paragraph, 2);
    }
}

/* Rebuilds a border byte from its four 2-bit values; only 1 and 2 are kept. */
BYTE BorderByte(BYTE top, BYTE bottom, BYTE left, BYTE right) {
    // Example: top 1, bottom 2, left 3, right 0 gives 0x10 + 0x80 = 0x90; the left value 3 is
    // dropped.
    auto field = [](BYTE value, int shift) -> BYTE {
        return (value == 1 || value == 2) ? (BYTE)(value << shift) : 0;
    };
    return (BYTE)(field(left, 0) | field(right, 2) | field(top, 4) | field(bottom, 6));
}

// Numbers the cell's row, records its edges and spans for the paragraphs that follow, and can make
// its top border agree with the cell above. The row number in the record is not relied on: it is
// replaced by the sink's own count.
STATUS HandleTableCell(cd_generation_context* c, BYTE* r, DWORD length) {
    const ByteView record(r, length);
    int d = c->table_depth;
    if (!c->in_table[d]) {
        // With defects allowed, the cell is stored as it came and no table state changes.
        if (allow_save_with_defects) return kOK;
        c->error_detail = SINK_STRUCTURE_DETAIL;
        // Stays zero when the context has no note, so the message can still be written.
        ORIGINATORID oid{};
        if (c->output.note_handle) NSFNoteGetInfo(c->output.note_handle, _NOTE_OID, &oid);
        LSXLsiSession* session = c->output.session;
        std::snprintf(session->message_buffer, sizeof session->message_buffer,
                      "%s: Table cell outside of table. UNID %08lX%08lX%08lX%08lX.  Operation failed!",
                      session->product_name, (unsigned long)oid.File.Innards[1],
                      (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
                      (unsigned long)oid.Note.Innards[0]);
        OrvekPostMessage(session->message_buffer);
        AddInLogMessageText("%s", kBrokenStructure, session->message_buffer);
        return kBrokenStructure;
    }
    BYTE column = record.U8Or(CELL_COLUMN, 0);
    // Column 0 starts a new row, except for the table's first cell. Columns 0, 1, 0, 1 therefore
    // get the rows 0, 0, 1, 1.
    if (c->awaiting_first_cell[d]) {
        PutU8(r, length, CELL_ROW, 0);
    } else if (column == 0) {
        ++c->row_counter[d];
    }
    BYTE flags = record.U8Or(CELL_FLAGS, 0);
    c->cell_covered[d] = (flags & 0x0C) ? 1 : 0;
    c->cell_spans_columns[d] = record.U8Or(CELL_COLUMN_SPAN, 0) > 1 ? 1 : 0;

    WORD left = record.U16Or(CELL_LEFT, 0), right = record.U16Or(CELL_RIGHT, 0);
    // The margins in the column's model follow each cell of that column, so they match the latest
    // one seen.
    if (column < SINK_COLUMN_SLOTS) {
        BYTE* slot = c->column_pabs[d][column];
        WORD slot_left = (WORD)(left + c->cell_spacing[d]);
        PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_LEFT, slot_left);
        PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_RIGHT, (WORD)(right - c->cell_spacing[d]));
        PutU16(slot, PABDEF_TEMPLATE_SIZE, PAB_FIRST_LINE, slot_left);
    }
    c->cell_left_margin[d] = left;
    c->cell_right_margin[d] = right;

    PutU8(r, length, CELL_ROW, c->row_counter[d]);
    c->cell_column[d] = column;
    // Read back after the write above, so it is the sink's count and not the row the record came
    // with.
    c->cell_row[d] = record.U8Or(CELL_ROW, 0);
    c->awaiting_first_cell[d] = 0;
    // Tells HandlePabDefinition that the next definition is the cell's first.
    c->column_pab_pending[d] = 1;
    c->cell_pabid[d] = 0;
    PutU8(r, length, 1, 18);

    if (c->consolidate_row_borders && column < SINK_BORDER_COLUMNS) {
        // Must be read before this cell's bottom border takes its place two statements later.
        WORD previous_bottom = c->column_bottom_border[column];
        bool v42 = (flags & 0x02) != 0;
        WORD v42border = record.U16Or(CELL_V42BORDER, 0);
        BYTE border = record.U8Or(CELL_BORDER, 0);
        // The newer border word uses 4 bits per side with the bottom in bits 12 to 15; the older
        // byte uses 2 bits with the bottom in bits 6 and 7.
        c->column_bottom_border[column] = v42 ? (WORD)(v42border >> 12) : (WORD)(border >> 6);
        WORD top = v42 ? (WORD)((v42border >> 8) & 0x0F) : (WORD)((border >> 4) & 0x03);
        // Cells of row 0 have no cell above, so their top border stays as it is.
        if (c->cell_row[d] != 0 && top != previous_bottom) {
            if (v42) {
                // Only the top's four bits change: 0x2103 below a bottom border of 3 becomes
                // 0x2303.
                v42border = (WORD)((v42border & 0xF0FF) | ((previous_bottom & 0x0F) << 8));
                PutU16(r, length, CELL_V42BORDER, v42border);
            } else {
                PutU8(r, length, CELL_BORDER,
                      BorderByte((BYTE)previous_bottom, (BYTE)((border >> 6) & 3), (BYTE)(border & 3),
                                 (BYTE)((border >> 2) & 3)));
            }
        }
    }
    return kOK;
}

// Restores the paragraph templates saved at the table's begin and closes the state of this depth.
// Store lowers table_depth afterwards, so d is still the ending table's level here.
STATUS HandleTableEnd(cd_generation_context* c) {
    int d = c->table_depth;
    WORD template_length = ByteView(c->saved_pabdef[d], PABDEF_TEMPLATE_SIZE).U16Or(2, 0);
    if (template_length > PABDEF_TEMPLATE_SIZE) template_length = PABDEF_TEMPLATE_SIZE;
    std::memcpy(c->pabdef_template, c->saved_pabdef[d], template_length);
    std::memcpy(c->pabref_template, c->saved_pabref[d], 4);
    if (allow_save_with_defects && (c->awaiting_first_cell[d] || !c->in_table[d])) {
        c->awaiting_first_cell[d] = c->in_table[d] = c->column_pab_pending[d] = 0;
        c->cell_pabid[d] = 0;
        c->table_just_ended = 1;
        return kOK;
    }
    // Still waiting for the first cell means that the table has none.
    if (c->awaiting_first_cell[d])
        return StructureError(c, "RAVIK: Table must contain at least one cell. Operation failed!");
    if (!c->in_table[d]) return StructureError(c, "RAVIK: Table end outside of table.  Operation failed!");
    c->awaiting_first_cell[d] = c->in_table[d] = c->column_pab_pending[d] = 0;
    c->cell_pabid[d] = 0;
    // Stays set until the next paragraph record.
    c->table_just_ended = 1;
    return kOK;
}

// Notes what kind of hotspot is open and refuses a file hotspot inside another. Store clears these
// notes at a hotspot end of either form; they are flags and not a stack.
STATUS HandleHotspotBegin(cd_generation_context* c, WORD signature, const BYTE* r, DWORD length) {
    WORD type = ByteView(r, length).U16Or(4, 0);
    // Type 4 shares a bit with 0x0D and saves an id; type 2 shares none and does not.
    if (type == 12 || (type & 0x000D)) {
        c->hotspot_pabid_saved = 1;
        // The id before the current one, but not below the first: 5 gives 4, while 1 stays 1.
        c->restore_pabid = c->last_pabid > 1 ? (WORD)(c->last_pabid - 1) : c->last_pabid;
    }
    if (type == 11) c->link_seen = 1;
    if ((type == 4 || type == 10) && !allow_save_with_defects) {
        // The plain form is refused inside either form, the V4 form only inside another V4 one, so
        // a V4 file hotspot may stand inside a plain one.
        bool nested = signature == SIG_CD_HOTSPOTBEGIN ? (c->in_file_hotspot || c->in_v4_file_hotspot)
                                                       : c->in_v4_file_hotspot != 0;
        if (nested) return StructureError(c, "RAVIK: Non-nestable file hotspot.  Operation failed!");
        if (signature == SIG_CD_HOTSPOTBEGIN)
            c->in_file_hotspot = 1;
        else
            c->in_v4_file_hotspot = 1;
    }
    if (type == 1 || type == 22) c->popup_hotspot_seen = 1;
    return kOK;
}

/* Whether the sink writes into a record of this signature (paragraph ids,
 * margins, table rows and lengths): such a record is worked on in a copy. */
bool Rewritten(WORD signature) {
    // Must name every signature whose handler writes into the record. For others, Store passes on
    // the caller's own bytes with const cast away, and a write there would change the caller's
    // data.
    switch (signature) {
        case SIG_CD_PABDEFINITION:
        case SIG_CD_PABREFERENCE:
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
        case SIG_CD_TABLECELL:
        case SIG_CD_NESTEDTABLECELL:
            return true;
        default:
            return false;
    }
}

/* Stores a record. With `own`, a detached node whose own room holds the
 * record, the record is worked on in that room and the node itself becomes
 * the chain's (*taken set); otherwise a record the sink writes into is
 * worked on in the session's scratch, and copied into a new node. */
STATUS Store(cd_generation_context* c, const void* record, WORD signature, DWORD length, record_storage* own,
             bool* taken) {
    rtitem_fields* fields = ItemFields(c->item);
    _internal_RTITEM* item = fields ? fields->internal : nullptr;
    if (!item || !item->output_body || !c->output.session || !c->output.session->internal)
        return kBadArgument;
    /* Records longer than the scratch copy, or too short for their header, are refused. */
    if (length > SINK_RECORD_MAX || length < 2) return kBadArgument;
    // Everything below works on this chain; the checks above also cover what SinkState needs.
    body_context* chain = item->output_body;

    BYTE* r = nullptr;
    if (own) {
        r = reinterpret_cast<BYTE*>(own->data);
    } else if (Rewritten(signature)) {
        // One buffer per session, which the next such record overwrites; AppendNode copies it into
        // a node before Store returns.
        r = reinterpret_cast<BYTE*>(c->output.session->internal->record_buffer);
        std::memcpy(r, record, length);
    } else {
        /* Read only, up to its copy into the new node. */
        r = static_cast<BYTE*>(const_cast<void*>(record));
    }

    // Raised before the handlers run, so that the begin record sets up the new level. The depth
    // stops growing at SINK_MAX_DEPTH.
    if (IsTableBegin(signature) && c->table_depth < SINK_MAX_DEPTH) ++c->table_depth;
    int d = c->table_depth;

    // An empty text directly after another empty one adds nothing and is dropped.
    if (signature == SIG_CD_TEXT && length == 8 && c->text_state == 1) return kOK;
    if (signature == 0xFF68 && item->drop_ff68_records) return kOK;
    // Items that are image resources take no paragraph or text records, nor the brackets around
    // text.
    if (item->is_image_resource && (signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PABDEFINITION ||
                                    signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
                                    ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
                                     BracketSignature(r, length) == SIG_CD_TEXT)))
        return kOK;

    // Marks every node already in the chain, walking back from the last.
    if (signature == SIG_CD_PABREFERENCE && c->mark_chain_at_reference)
        for (record_storage* n = chain->last_node; n; n = n->prev) n->flags |= RECORD_MARKED;

    // Of two references in a row only the later counts: the stored one gets the new id and no
    // second node is made. A node handed in for this record is then freed by CopyCDUpdatedNode.
    if (signature == SIG_CD_PABREFERENCE && chain->last_node &&
        chain->last_node->record_type == SIG_CD_PABREFERENCE) {
        record_storage* last = chain->last_node;
        WORD pabid = ByteView(r, length).U16Or(2, 0);
        ByteView previous(last->data, last->record_length);
        if (previous.Has(2, 2) && previous.U16Or(2, 0) != pabid)
            PutU16(last->data, last->record_length, 2, pabid);
        return kOK;
    }

    body_output& out = c->output;
    DWORD used =
        (out.output_start && out.write_position) ? (DWORD)(out.write_position - out.output_start) : 0;
    // Opens a new body item before the handlers run, because they may put bytes into its buffer.
    // The reserve keeps room free at the end of each item; the capacity must not be smaller, since
    // the subtraction is unsigned.
    if (used + length > out.capacity - SINK_ITEM_RESERVE) {
        STATUS status = StoreBodyItem(c);
        if (!status) status = CreateBodyItem(c);
        if (status) return status;
    }

    // A plain copy skips the handlers and the table checks, so ids and margins stay as given. The
    // text state and the table depth are still followed.
    if (!c->plain_copy) {
        STATUS status = kOK;
        switch (signature) {
            case SIG_CD_PARAGRAPH:
                c->table_just_ended = 0;
                break;
            case SIG_CD_PABDEFINITION:
                HandlePabDefinition(c, r, length);
                break;
            case SIG_CD_PABREFERENCE:
                status = HandlePabReference(c, chain, r, length);
                break;
            case SIG_CD_TABLEBEGIN:
            case SIG_CD_NESTEDTABLEBEGIN:
                HandleTableBegin(c, r, length);
                break;
            case SIG_CD_TABLECELL:
            case SIG_CD_NESTEDTABLECELL:
                status = HandleTableCell(c, r, length);
                break;
            case SIG_CD_TABLEEND:
            case SIG_CD_NESTEDTABLEEND:
                status = HandleTableEnd(c);
                break;
            case SIG_CD_HOTSPOTBEGIN:
            case SIG_CD_V4HOTSPOTBEGIN:
                status = HandleHotspotBegin(c, signature, r, length);
                break;
            case SIG_CD_HOTSPOTEND:
            case SIG_CD_V4HOTSPOTEND:
                c->in_file_hotspot = c->in_v4_file_hotspot = c->link_seen = c->popup_hotspot_seen = 0;
                c->hotspot_pabid_saved = 0;
                break;
            case SIG_CD_LAYOUT:
                if (c->in_table[d] && !allow_save_with_defects)
                    status =
                        StructureError(c, "RAVIK: Layout region cannot be inside table.  Operation failed!");
                break;
            case SIG_CD_HTMLBEGIN:
                c->in_passthru_html = 1;
                break;
            case SIG_CD_HTMLEND:
                c->in_passthru_html = 0;
                break;
            case 0xFF5A:
            case 0xFF71:
            case 0xFF78:
            case 0xFFF6: {
                WORD type = ByteView(r, length).U16Or(8, 0);
                // Sets the same flag as a hotspot of type 11.
                if (type == 1 || type == 2) c->link_seen = 1;
                break;
            }
            default:
                break;
        }
        if (status) return status;
        // After a table's begin, only a cell or another table's begin may come until the first
        // cell has been seen.
        if (!allow_save_with_defects && c->in_table[d] && c->awaiting_first_cell[d] &&
            !IsTableBegin(signature) && !IsTableCell(signature))
            return StructureError(c, "RAVIK: Invalid table format.  Operation failed!");
    }

    if (signature == SIG_CD_TEXT) {
        // The states are 2 after text with characters, 1 after empty text, 3 after the end of a
        // text bracket and 0 after anything else. State 1 is what lets the next empty text be
        // dropped.
        if (length > 8) {
            c->text_state = 2;
        } else {
            if (c->in_text_bracket > 0) item->empty_text_written = 1;
            c->text_state = 1;
        }
    } else if (signature == SIG_CD_END && BracketSignature(r, length) == SIG_CD_TEXT) {
        c->text_state = 3;
        c->in_text_bracket = 0;
    } else if (signature == SIG_CD_BEGIN && BracketSignature(r, length) == SIG_CD_TEXT) {
        c->in_text_bracket = 1;
    } else {
        c->text_state = 0;
    }

    // Lowered only after the handler has used the level. The column models are cleared so that the
    // next table at this depth starts without them.
    if (IsTableEnd(signature) && c->table_depth > 0) {
        std::memset(c->column_pabs[c->table_depth], 0, sizeof c->column_pabs[0]);
        --c->table_depth;
    }

    fields->auto_merge_text = 0;
    STATUS status = AppendNode(c, chain, r, signature, length, __LINE__, own);
    if (status) return status;
    // From here on the chain owns the node, and CopyCDUpdatedNode must not delete it.
    if (own) *taken = true;
    // Set only for records that were stored; dropped and refused ones leave it as it was.
    previous_record_type = signature;
    return kOK;
}

}  // namespace

// Stores a copy, so the caller keeps its record. The bytes are not changed either, as the sink
// rewrites its scratch copy.
STATUS CopyCDUpdated(const void* record, WORD signature, DWORD length, cd_generation_context* context) {
    if (!context || !record) return kBadArgument;
    cd_generation_context* c = context;
    // With a record list as target, the record goes to its callback and none of the sink's checks
    // or changes apply.
    if (c->record_list_target) {
        if (!c->record_list_sink) return kBadArgument;
        return c->record_list_sink(static_cast<char*>(const_cast<void*>(record)), signature, length,
                                   c->record_list_target);
    }
    bool taken = false;
    return Store(c, record, signature, length, nullptr, &taken);
}

// Takes over the node whatever the outcome: it ends up in the chain or is deleted, also when the
// status is an error. The caller must not use it afterwards.
STATUS CopyCDUpdatedNode(record_storage* node, DWORD length, cd_generation_context* context) {
    if (!node) return kBadArgument;
    STATUS status = kOK;
    bool taken = false;
    /* Only a node whose record lies in its own block can be handed over;
     * another goes through the copying sink. */
    const bool own = context && !context->record_list_target && node->data &&
                     node->data == reinterpret_cast<char*>(node + 1) && (node->flags & RECORD_OWNS_DATA) &&
                     !node->payload && length <= node->record_length + (node->record_length & 1);
    // The length may exceed the record's by its padding byte: a record of 7 bytes can be stored as
    // 8.
    if (own)
        status = Store(context, node->data, node->record_type, length, node, &taken);
    else
        status = node->data ? CopyCDUpdated(node->data, node->record_type, length, context) : kBadArgument;
    if (!taken) DeleteRecordNode(node);
    return status;
}

// Keeps a copy of a replaced definition until a reference to its id needs it or a new definition
// takes the id. A full list is refused with kBadArgument.
STATUS SaveObsoletedPAB(LSXLsiSession* session, obsoleted_pab_list* list, const void* pabdef, DWORD length) {
    if (!session || !list || !pabdef || list->count < 0 || list->count >= OBSOLETED_PABS_MAX)
        return kBadArgument;
    char* copy = static_cast<char*>(ORVEK_ALLOC(session, PABDEF_TEMPLATE_SIZE, TRUE));
    if (!copy) return kNoMemory;
    // The block has a fixed size, so a longer definition is cut to it.
    std::memcpy(copy, pabdef, length < PABDEF_TEMPLATE_SIZE ? length : PABDEF_TEMPLATE_SIZE);
    list->entries[list->count++] = copy;
    return kOK;
}

// Frees the remaining copies. The session must be the one they were allocated with. Afterwards the
// count of 0 alone marks the list as empty, since the slots are not cleared.
void ClearObsoletedPABs(LSXLsiSession* session, obsoleted_pab_list* list) {
    if (!list) return;
    for (int i = 0; i < list->count && i < OBSOLETED_PABS_MAX; ++i)
        if (list->entries[i]) ORVEK_FREE(session, list->entries[i]);
    list->count = 0;
}

// Gives the text edges of the open cell, computed as in HandlePabDefinition, with the first line
// at the left edge. On false the three outputs are left untouched.
bool CurrentCellEdges(const cd_generation_context* c, WORD* left, WORD* first_line, WORD* right) {
    if (!c || c->table_depth < 0 || c->table_depth >= SINK_DEPTHS) return false;
    const int d = c->table_depth;
    // Before the first cell, the margins at this depth may still be those of an earlier table.
    if (!c->in_table[d] || c->awaiting_first_cell[d]) return false;
    *left = *first_line = WORD(c->cell_left_margin[d] + c->cell_spacing[d]);
    *right = WORD(c->cell_right_margin[d] - c->cell_spacing[d]);
    return true;
}
