/* Rich-text record storage: the record chain (record_storage nodes), the body
 * context of a loaded or output rich-text field, the per-record walker shape,
 * the loader and saver entry points and the small record utilities. */
#ifndef TOLVO_RECORDS_RECORDS_H
#define TOLVO_RECORDS_RECORDS_H

#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "base/status.h"
#include "records/rtitem_fields.h"
#include "session/session.h"

class LSXLsiSession;
struct chunkproc_info;

/* Largest record the loader accepts uncut, and the length a longer one is cut to. */
#define RECORD_LOAD_LIMIT 65405
#define RECORD_CUT_LENGTH 64894
/* Records of a composite item saved together, at most (65,406 - 16,384). */
#define BODY_ITEM_PACK_LIMIT 49022
/* Capacity of an output item buffer (set by CreateBodyItem). */
#define BODY_OUTPUT_CAPACITY 64382
/* Room of the one Vadav block a save packs records into. */
#define BODY_SAVE_BLOCK 65406
/* Size of a paragraph-definition template. */
#define PABDEF_TEMPLATE_SIZE 92

/* record_storage flags. */
#define RECORD_MARKED 0x0001
#define RECORD_OWNS_DATA 0x0002
#define RECORD_CHANGED 0x0004
#define RECORD_PAYLOAD_OWNS_TEXT 0x0008

/* Payloads the loader attaches, by signature. Payloads and their own text
 * arrays are malloc'd blocks; ReleaseRecordPayload frees them. */
struct text_payload { /* TEXT 0xFF85 (and 0xFFE4) */
    char* text;       /* into data + 8, or an own array (flag 0x0008) */
    WORD length;
    void* reserved; /* always null */
};
struct table_payload { /* table begin 163 / 207 */
    WORD rows;
    WORD columns;
};
struct record_storage;
struct cell_payload {          /* table cell 164 / 208 */
    record_storage* pre_table; /* the 0xFFFB node before the table begin, or null */
    record_storage* table_begin;
};
struct graphic_payload { /* GRAPHIC 153 and 149 */
    DWORD offset;        /* byte offset in the stored item value */
    WORD item_number;
};

/* One CD record of a chain, in host form. */
struct record_storage {
    WORD record_type;
    /* Where the node lies in the block it was cut from (NewRecordNode), 0
     * for a node with a heap block of its own; kept in the padding. */
    WORD cut_offset;
    DWORD record_length;
    DWORD sequence;
    WORD flags;
    char* data;
    void* payload;
    record_storage* next;
    record_storage* prev;

    record_storage();
    ~record_storage();
    /* For a node made by NewRecordNode(zero_count or more bytes of room): sets
     * signature and length, clears the flags and points data behind the node. */
    record_storage* CreateRecordData(WORD signature, DWORD length, WORD zero_count);
    void InsertRecordAfter(record_storage* node);
    void InsertRecordBefore(record_storage* node);
};

/* One item value being read, or one output item buffer being filled. */
struct body_item {
    char* buffer;
    char* buffer2;
    DWORD size;
    WORD item_number;
    DWORD first_record;
    DWORD last_record;
    body_item* next;
};

/* A loaded or output rich-text field. Allocated zeroed from the session pool. */
/* A MIME part's parsed HTML printed again as markup: what the printer of
 * the parsed tree needs, handed over by the record storage. */
struct html_reprint {
    void* document; /* the parsed document's lexer, as the MIME conversion set it */
    void* root;     /* printed from here along the next links */
    char* buffer;
    DWORD room;
    /* Printed once right after the body start tag; the length is 0 after. */
    const char* after_body;
    DWORD after_body_length;
    /* Bytes in the buffer. When the markup outgrew the buffer it went on
     * into a closed temporary file at spill_path; the buffer then holds its
     * attachment name, and printed counts that name. */
    DWORD printed;
    char spill_path[256];
};

struct body_context {
    NOTEHANDLE note_handle;
    const char* item_name;
    BLOCKID value_block;
    BLOCKID item_block;
    BLOCKID prev_item_block;
    DWORD dwBodyValueLength;
    WORD data_type;
    char* data_;
    char* buffer_start;
    DWORD record_length;
    WORD record_type;
    DWORD remaining_length;
    DWORD output_marker;
    record_storage* last_node;
    /* Parsed MIME HTML (set by the MIME conversion), printed back into its
     * part on save by the printer set with it (0 or a status; no spill file
     * is left behind on failure). */
    void* html_document;
    void* html_root;
    STATUS (*html_printer)(html_reprint* job);
    body_item* first_body_item;
    body_item* current_body_item;
    record_storage* first_node;
    /* 0, or the status that stopped the last load: the chain then holds only
     * what came before it. */
    STATUS load_status;
};

/* The per-record walker shape, also that of EnumCompositeBuffer's action routine. */
typedef STATUS (*OneCDRecordCallback)(char* record, WORD signature, DWORD length, void* context);

/* ---- Chain walking and nodes. ---- */
record_storage* GetNextCDRecord(body_context* context, record_storage* current);
record_storage* GetPreviousCDRecord(body_context* context, record_storage* current);

/* A node with room for `extra` data bytes behind it (0: none); null without memory.
 * Nodes and their own data arrays come from the C heap, not the pool; small
 * nodes are cut from shared blocks, so a node is freed only by
 * DeleteRecordNode (never by delete or free). */
record_storage* NewRecordNode(DWORD extra);
/* An own data array of `size` bytes (zero-filled); null without memory. */
char* NewRecordData(DWORD size);
void FreeRecordData(char* data);
/* Frees the data a node owns (RECORD_OWNS_DATA) unless it lies in the
 * node's own block, which goes with the node. */
void FreeNodeData(record_storage* node);
/* Releases payload (by signature), own data and the node. */
void DeleteRecordNode(record_storage* node);
/* Payload release alone (the chunk engine's node removal). */
void ReleaseRecordPayload(record_storage* node);

/* ---- Output items. ----
 * The fields of the record sink's generation context that output items use;
 * the sink embeds one, and CreateBodyItem, StoreBodyItem and CleanupBodyItems
 * (sink.h) take the context. */
struct body_output {
    LSXLsiSession* session;
    NOTEHANDLE note_handle;
    const char* item_name;
    char* output_start;
    char* write_position;
    DWORD capacity;
    DHANDLE saved_handles[125];
    WORD saved_count;
    DHANDLE locked_handle;
};

/* ---- Release. ---- */
STATUS ReleaseItemsRecords(LSXLsiSession* session, body_context* context);
STATUS CleanupBodyContext(LSXLsiSession* session, body_context* context);
/* A zeroed context from the session pool; null without memory. */
body_context* NewBodyContext(LSXLsiSession* session);
/* CleanupBodyContext, then gives the context back to the pool. */
void DeleteBodyContext(LSXLsiSession* session, body_context* context);

/* ---- Small engine functions. ---- */
WORD GetFieldDatatype(NOTEHANDLE note, const char* item_name);
/* The compiled form of a formula text (length bytes; 0: up to its NUL), no
 * formula name: 0 with the bytes in *compiled, or the compiler's status. */
STATUS CompileFormula(const char* text, WORD length, std::vector<BYTE>* compiled);

/* A record-list sink: its context holds the tail of a node list. */
struct record_list_tail {
    record_storage* first;
    record_storage* tail;
};
STATUS CopyCDUpdatedToRec2(char* record, WORD signature, DWORD size, void* context);

/* ---- Walk drivers. ---- */
/* The item loop over every item of the name, records in canonical form.
 * Each value is walked in a copy from the session pool; without a session it
 * is walked in place, and the walker must then leave the note alone. An item
 * of the name that is not rich text stops the walk with 257. */
STATUS WalkBodyItems(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                     OneCDRecordCallback walker, void* context);

/* ---- Loading. ---- */
/* Decodes one canonical header: 0, 265 (cut) or 546 (end). Reads up to 6 bytes. */
STATUS GetBodyRecord(const char* record, DWORD* length, WORD* signature);
/* The same, never reading beyond `available` bytes: a header that does not fit gives 546. */
STATUS GetBodyRecordIn(const char* record, DWORD available, DWORD* length, WORD* signature);

body_context* StoreItemsAndRecords(OrvekRTItem* item, DWORD strip_envelopes, DWORD client_preference,
                                   body_context* context, DWORD text_payloads, DWORD entity_text,
                                   NOTEHANDLE note, const char* item_name);
STATUS StoreBodyRecords(OrvekRTItem* item, DWORD strip_envelopes, DWORD client_preference,
                        DWORD text_payloads, DWORD entity_text, body_context* context);
STATUS StoreBodyRecords_OneCDRecord(char* record, WORD signature, DWORD length, void* walk_context);

/* Item values handed in directly (type word first, as stored), in place of the
 * note's items: the loader's walk over bytes that come from elsewhere. */
struct body_value {
    const char* bytes;
    DWORD length;
};
STATUS StoreBodyRecordsFromValues(OrvekRTItem* item, DWORD strip_envelopes, DWORD text_payloads,
                                  DWORD entity_text, const body_value* values, WORD count,
                                  body_context* context);

/* ---- Saving. ---- */
/* A null item saves the records as they are (no conversion). */
STATUS SaveBodyItems(body_context* context, OrvekRTItem* item);
STATUS OrvekItemAppendNumberList(LSXLsiSession* session, NOTEHANDLE note, const char* item_name, NUMBER value,
                                 DWORD allow_duplicates);

/* ---- Record utilities. ---- */
/* The FONTID of a host-form record of `length` bytes (0 for a signature
 * without one); a record too short for the field reads 0 / is left alone. */
DWORD RecordWithFontIDIn(WORD signature, const char* record, DWORD length);
void UpdateRecordWithFontIDIn(WORD signature, char* record, DWORD length, DWORD font_id);

/* Raises the engine's highest_pabid to the largest PABID of the definitions
 * in the loaded chain of the item written. */
void SetLastPABID(chunkproc_info* info);
/* Fills the engine's retrieved_pabdef with the default definition and then
 * with the definition of that PABID in the item's loaded chain (mode bits: 1
 * backwards, 2 forwards, 4 from the current node, 8 the first match; PABID
 * 4095 means any). */
STATUS RetrievePABDEF(WORD pabid, WORD mode, chunkproc_info* info);

BOOL IncludesFieldOfType(NOTEHANDLE note, WORD data_type);
/* The "$FILE" item whose stored name equals name (full length, ASCII case
 * ignored). 0 with item and object set (either may be null); 1028 when there
 * is none; another status of the item walk. */
STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, BLOCKID* item, FILEOBJECT* object);
STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK* link, WORD link_index, DWORD use_links,
                              DWORD use_formlinks);
STATUS MarkDelimitedHTML(LSXLsiSession* session, body_context* context, const char* start_marker,
                         const char* end_marker);
/* The import context's session and pass-through delimiters are passed as they are. */
STATUS EncodePassthruHTML(body_context* context, LSXLsiSession* session, const char* open_delimiter,
                          const char* close_delimiter);
STATUS CalculateCRC(NOTEHANDLE note, const char* item_name, char* digits, WORD length_digits,
                    WORD sum_digits);

#endif
