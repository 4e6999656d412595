/* The chunk engine's per-operation state: one zeroed record per engine call,
 * handed to every engine function, the record sink, the record builders and
 * the renderer's record hand-over. Its replacement request comes first, so the
 * session stays the first field and the shared text replacement reads the
 * state as it is. */
#ifndef TOLVO_RECORDS_CHUNKPROC_H
#define TOLVO_RECORDS_CHUNKPROC_H

#include <vadav/types.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/spare.h"
#include "records/attrtext.h"
#include "records/builders.h"
#include "records/fonts.h"
#include "records/records.h"
#include "records/sink.h"
#include "session/textsearch.h"

/* Most entries of an append's paragraph-identity map. */
#define PABID_MAP_SIZE 100

class OrvekRTChunk;
struct chunkdef_info;
struct sort_entry;
struct keyword_automaton;
struct link_matching_info;
struct pabdef_index;
struct paragraph_edit;

/* One image part of a note's MIME body (the cid-image conversion reads a
 * list of them): data, its type (1 GIF, 2 JPEG, 3 PNG), the part's
 * Content-ID, file name and a second name when it differs. */
struct image_packet {
    const BYTE* data;
    DWORD data_length;
    WORD image_type;
    DWORD attachment;
    const char* content_id;
    const char* file_name;
    const char* second_name;
    image_packet* next;
};

/* Open BEGIN records the walk keeps track of. */
#define BEGIN_STACK_SIZE 100

struct chunkproc_info : text_replace_request {
    OrvekRTChunk* chunk;       /* the chunk being processed */
    OrvekRTChunk* other_chunk; /* the source of an append, or null */
    /* The record output of the operation; generation.item is the item written. */
    cd_generation_context generation;
    /* What the builders read of the chunk; null when the operation has none. */
    rtchunk_build_data* chunk_data;
    /* The operation's numeric and text operands. */
    DWORD operand1;
    DWORD operand2;
    DWORD operand3;
    DWORD operand4;
    const char* text_operand1;
    const char* text_operand2;
    /* Pointer operands (the HTML tree alteration's two arguments; its mode is
     * the operation code) and the flag it sets when it rewrote a reference. */
    void* pointer_operand1;
    void* pointer_operand2;
    DWORD references_rewritten;
    NOTEHANDLE note_handle; /* the note that holds the item */
    const char* item_name;
    DWORD modifies; /* the operation rewrites the item */

    /* The walk. */
    record_storage* current_node; /* the record at hand */
    DWORD record_counter;         /* records walked, from 1 */
    DWORD current_record;
    WORD previous_record_type;
    chunkdef_info* first_clause;
    chunkdef_info* matched_clause; /* the innermost level entered */
    chunkdef_info* pending_clause; /* the level to be entered next */
    DWORD inside_chunk;
    DWORD held_from;           /* first record outside chunks not yet copied, 0 none */
    record_storage* held_node; /* its node */
    body_context* chain;       /* the item's loaded records */
    DWORD record_handled;
    DWORD stop_walk; /* a simple definition has produced its chunk */
    DWORD done_once;
    DWORD at_chunk_start;
    DWORD skip_through; /* records up to this sequence number are withheld */

    /* Nesting of the record stream. */
    int hotspot_depth;
    int layer_depth;
    int table_level;
    DWORD unmatched_table_end;
    DWORD pretable_pending; /* a table's start was seen, its first cell not yet */
    int begin_depth;
    WORD begin_signatures[BEGIN_STACK_SIZE];
    WORD in_large_paragraph; /* switched by CDLARGEPARAGRAPH outside chunks */

    /* Paragraphs. */
    BYTE current_pabdef[PABDEF_TEMPLATE_SIZE]; /* the last definition met, cut to 92 bytes */
    BYTE current_pabref[4];
    BYTE paragraph_template[2]; /* CDPARAGRAPH 0x81, 2 */
    DWORD pabdef_seen;
    DWORD pabref_seen;
    DWORD pabdef_pending; /* the generation's definition template is still to be written */
    WORD highest_pabid;   /* highest PABID loaded or added since */
    WORD changed_pabid;   /* the PABID that got a hide-when record */
    DWORD hide_written;
    BYTE retrieved_pabdef[PABDEF_TEMPLATE_SIZE];
    WORD pabid_base;
    WORD last_new_pabid;        /* the latest PABID given to a saved definition's copy */
    WORD saved_reference_pabid; /* the old PABID of the last reference renumbered */
    BYTE pab_work[PABDEF_TEMPLATE_SIZE];
    paragraph_edit* paragraphs; /* the paragraph filter and change, or null */
    pabdef_index* pabdefs;      /* definitions met by PABID, for the list matchers */
    DWORD passthru_closed;      /* pass-through HTML is to be opened again after the chunk */
    WORD min_left_margin;       /* twips, 0 until a margin is met */
    WORD max_right_margin;
    int chunk_table_level;

    /* Copies of the chunk's switches; chunk_search points at search_flags. */
    DWORD set_implied_properties;
    rtchunk_search_flags search_flags;
    /* The operation's font, which the builders overwrite with the fonts they parse. */
    font_spec font_override[2];
    font_apply_flags font_override_apply[2];
    /* The image-resource builder's properties while its inline copy runs. */
    const char* inline_image_properties;
    /* The link font of the running HTML import, or null. */
    const char* import_link_font;
    char wiki_open[3];
    char wiki_close[3];
    void* md5_state; /* operations 80 and 81 */
    link_matching_info* link_matching;
    keyword_automaton* keyword_finder; /* the keywords of a matching pass, made at its first text */
    /* The first record of the text envelope (a text bracket's BEGIN or a
     * CDTEXTEFFECT) that the text records written again are put in; null none. */
    record_storage* text_envelope_start;

    /* Sort rows during a sort step, and a record range. */
    sort_entry* sort_entries;
    WORD sort_count;
    WORD sort_index;
    /* The copied item's records in order, taken once for all the rows of a
     * sort step, so that each row's copy starts at its own first record. */
    std::vector<record_storage*> copy_positions;
    /* The record of the walked item a copy goes in front of (null: its
     * end): only definitions before it may stand for copied ones. */
    const record_storage* copy_insertion;
    DWORD append_first_seq;
    DWORD append_last_seq;
    DWORD merge_done;
    /* Cell merging: the merged cell's paragraph definition, and its new
     * paragraph break and reference still to be left out. */
    DWORD merge_pending;
    BYTE merged_pab[PABDEF_TEMPLATE_SIZE];
    /* The property texts written so far (one flag per property index of
     * the target type asked about). */
    DWORD attribute_scratch[ATTR_DONE_FLAGS];

    DWORD in_file_hotspot; /* the attachments probe is inside a file hotspot (its depth) */

    /* A graphic's storage change (68): the CD storage attachments it made,
     * removed again when the operation fails, and those it brought inline,
     * detached once the rewrite is stored. */
    std::vector<std::string> stored_objects;
    std::vector<std::string> inlined_objects;

    /* The ordinals of the first and last record an attachment removal acts
     * on; start 0 means every record. */
    DWORD range_start;
    DWORD range_end;
    /* The covering-cell lookup: the ordinal of the target cell record, its
     * 1-based row and column, and those of the cell whose span covers it
     * (0 when none). */
    DWORD target_position;
    DWORD target_row;
    DWORD target_column;
    DWORD covering_row;
    DWORD covering_column;

    /* An append of other rich text (AppendChunk): the source's database and
     * note, the amount added to copied PABIDs (0: none), the signature of the
     * last BEGIN copied, and a row copy's state: the current column, the
     * first paragraph, reference and text of a cell still to come, the
     * nesting of tables inside the row. append_skip_pabdefs: cleared before a
     * row copy, which leaves definitions out. */
    DBHANDLE append_db;
    NOTEHANDLE append_note;
    WORD pabid_offset;
    WORD last_begin_signature;
    WORD current_column;
    DWORD row_first_paragraph;
    DWORD row_first_reference;
    DWORD row_first_text;
    WORD row_nesting;
    DWORD append_skip_pabdefs;
    /* The append's paragraph-identity map: a source PABID and the PABID it
     * is written under, at most PABID_MAP_SIZE; emptied by every append. */
    WORD pabid_map_from[PABID_MAP_SIZE];
    WORD pabid_map_to[PABID_MAP_SIZE];
    WORD pabid_map_count;
    /* The append's field records staged until their group's field record
     * (FIELD_RECORD_SIZE bytes each, made on first use), and the field record
     * of the last group written, so a group that opens with a BEGIN is not
     * handled again at its field record. */
    std::unique_ptr<BYTE[]> staged_fields[FIELD_RECORD_SLOTS];
    const record_storage* handled_field;
    /* A row copy's table start record with its row count raised, written by
     * the walk in place of the loaded one. */
    std::vector<char> pretable_copy;
    /* Editor switching (2440): a CDEXTFIELD's editor flag, kept for the
     * CDFIELD that follows it. */
    DWORD editor_switch_pending;

    /* The records of a chunk being rendered: first and last node. */
    record_storage* render_chain;
    record_storage* render_last;

    /* Target properties (2437) and HTML attributes (2422): what the chunk's
     * records already carried or got, so the stop adds nothing twice. */
    DWORD alttext_done;
    DWORD caption_done;
    DWORD graphic_idname_done;
    DWORD border_done;
    DWORD layer_idname_done;
    DWORD link_idname_seen;
    DWORD graphic_begin_open;    /* a CDBEGINRECORD of CDGRAPHIC awaits its end */
    DWORD pretable_bracket_open; /* the chunk's start opened a table-start bracket */
    /* The graphic check and repair report: numbered lines, each ended by a
     * NUL, at most GRAPHIC_REPORT_MAX bytes; the engine hands it to the
     * chunk's first event text. */
    std::string graphic_report;
    /* Rich-text repair: the check-list prefix ("[ ] " or "[x] ") waiting for
     * the next text record, or null. */
    const char* checklist_prefix;
    /* Field modification (2416): the CDFIELD whose records the field buffers
     * hold, and whether its bracket's begin was withheld. */
    const record_storage* field_group;
    DWORD field_bracket_withheld;
};

/* A zeroed state for one engine call (null, counted, when the heap refuses),
 * and its end. The state is tens of kilobytes and calls follow one another,
 * so the block of the last one is kept on the thread for the next. */
inline tolvo::SpareBlock& SpareChunkState() {
    static_assert(alignof(chunkproc_info) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a plain block holds the state");
    thread_local tolvo::SpareBlock spare(sizeof(chunkproc_info));
    return spare;
}
inline chunkproc_info* NewChunkState() {
    void* block = SpareChunkState().Take();
    return block ? new (block) chunkproc_info() : nullptr;
}
inline void DeleteChunkState(chunkproc_info* state) {
    if (!state) return;
    state->~chunkproc_info();
    SpareChunkState().Give(state);
}

/* A length operand of a caller's text: 0 means the whole text, and never
 * more than the text (nothing past its end or a zero byte is read). */
inline size_t OperandLength(const char* text, DWORD operand) {
    if (!text) return 0;
    return operand ? strnlen(text, operand) : strlen(text);
}

#endif
