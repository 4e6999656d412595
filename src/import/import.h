/* The state of one HTML import: the parsed document, the record list the
 * import collects its records in, and the options and switches the loaders
 * and the conversion read. The walks of the conversion add their own fields
 * as they come. */
#ifndef TOLVO_IMPORT_IMPORT_H
#define TOLVO_IMPORT_IMPORT_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "base/status.h"
#include "import/tree.h"

class LSXLsiSession;
class OrvekRTItem;
struct record_storage;
struct body_context;
struct cd_generation_context;
struct chunkproc_info;
struct _CSSSRuleHeader;
struct html_reprint;
struct xml_properties_info;
struct definition_index;
struct image_packet;
struct image_deletion;
struct import_tables;
struct import_anchors;

/* Longest custom doclink text kept. */
#define IMPORT_DOCLINK_TEXT_MAX 64
/* Longest charset name a meta element gives. */
#define IMPORT_CHARSET_MAX 32
/* Tables nested deeper than this refuse the import. */
#define IMPORT_TABLE_DEPTH_LIMIT 9
/* Records one import may make: past them the walk stops and the import is
 * refused (1150, logged), so that no page holds the server for long. */
#define IMPORT_MAX_RECORDS 4000000u
#define IMPORT_RECORDS_REFUSAL "HTML import refused: the page makes more than 4000000 rich-text records"

/* import_flags: the editor is "CKeditor" or "FCKeditor". */
#define IMPORT_FLAG_CKEDITOR 0x1
#define IMPORT_BASE_PATH_SIZE 2048
/* Named font families an import remembers, and their longest name. */
#define IMPORT_FAMILY_COUNT 10
#define IMPORT_FAMILY_NAME_SIZE 33
/* Room of the image view name, levels of the font stack, list depths kept. */
#define IMPORT_IMAGE_VIEW_SIZE 912
#define IMPORT_FONT_LEVELS 10
#define IMPORT_LIST_LEVELS 50
/* import_flags: round-trip markup is read back; image notes are kept. */
#define IMPORT_FLAG_ROUNDTRIP 0x2
#define IMPORT_FLAG_PRESERVE_IMAGES 0x4

struct _HTMLImportContext {
    LSXLsiSession* session;
    Lexer* lexer;
    Node* root;
    AttVal* attr_cursor;
    Node* link_text_node;
    record_storage* insert_after;
    record_storage* tail;
    record_storage* head;
    record_storage* last_added;
    WORD source_csid;
    DWORD right_to_left;
    DWORD is_word2000;
    DWORD suppress_black_background;
    char* options;
    DWORD mark_loaded_records;
    WORD convert_status;
    _CSSSRuleHeader* css_rules;
    _CSSSRuleHeader* css_rules_2;
    BYTE base_point_size;
    DWORD paragraph_text_size;
    float pixel_factor;
    float em_factor;
    float cm_factor;
    float mm_factor;
    float pt_factor;
    char* passthru_start;
    char* passthru_end;
    char* doclink_text;
    body_context* source_body;
    body_context* second_body;
    /* The record output that the import is registered with (diversion
     * and flush); set by the entry point. */
    cd_generation_context* output;
    /* Style mapping: options the entry points set, the walk's table level
     * and the named font families defined in the item so far. */
    DWORD import_flags; /* IMPORT_FLAG_... */
    char base_path[IMPORT_BASE_PATH_SIZE];
    /* The base a relative URL link resolves against: the one the caller
     * ("BasePathname=") or the page's base element names; empty, such a
     * link stays as the page wrote it. */
    char link_base[IMPORT_BASE_PATH_SIZE];
    DWORD allow_zero_size;
    int table_level;
    import_tables* tables; /* the tables' grids and levels (tables.h), null until a table starts */
    BYTE html_sizes[7];
    char family_names[IMPORT_FAMILY_COUNT][IMPORT_FAMILY_NAME_SIZE];
    BYTE family_ids[IMPORT_FAMILY_COUNT];
    WORD family_count;
    int family_index;
    /* Options of the entry points. */
    char* resource_prefix;
    char* resource_db;
    char replica_text[28];
    DBHANDLE resource_db_handle;
    DWORD resource_db_opened; /* the handle is the entry point's to close */
    char image_view[IMPORT_IMAGE_VIEW_SIZE];
    char* blank_alt_text;
    char icon_font[64];
    DWORD icon_point_size;
    DWORD resolve_local_resources;
    DWORD resolve_doclinks;
    DWORD auto_attach_files;
    DWORD editor_mode;
    WORD paragraph_id;
    WORD base_paragraph_id; /* the id the import started with */
    FONTID heading_fonts[6];
    /* The walk's fonts: entry 0 is the base font. */
    FONTID font_stack[IMPORT_FONT_LEVELS];
    DWORD color_stack[IMPORT_FONT_LEVELS];
    WORD font_depth;
    WORD heading_point_size;
    DWORD preset_font_set;
    FONTID preset_font;
    DWORD preset_rgb;
    char font_color_text[64];
    /* The current text colour of a run: palette index and RGB. */
    WORD text_color_index;
    DWORD text_color_rgb;
    /* Switches of the walk. */
    DWORD in_pre;
    DWORD in_passthru;
    DWORD in_style;
    DWORD in_head;
    DWORD skip_children;
    DWORD suppress_text;
    DWORD link_open;
    DWORD skip_next_image;
    DWORD link_has_image; /* the open file hotspot shows its own picture */
    DWORD page_break_pending;
    DWORD heading_saved_rgb;
    WORD heading_saved_pabid;
    BYTE heading_restore_size; /* the template font at the heading's start */
    BYTE heading_restore_bold;
    /* Lists: the definition record of each depth. */
    record_storage* list_pabdef[IMPORT_LIST_LEVELS];
    WORD list_depth;
    DWORD list_item_pending;
    double paper_color_index;
    /* Attachments to remove once the records are written: names, each
     * with its NUL (malloc'd). */
    char* removals;
    DWORD removals_length;
    /* Definitions the walk emitted, by content and by id (blocks.cpp),
     * looked up instead of the whole record list when a paragraph reuses one. */
    definition_index* definitions;
    /* The paragraph definition in force (92 bytes, host form). */
    BYTE pabdef[92];
    /* Images: the MIME parts of the note being converted that cid sources
     * name (none until a caller hands them over), and the notes and profiles
     * the images chose for deletion once the records are written. */
    image_packet* image_packets;
    image_deletion* image_deletions;
    /* The database's default view UNID and its replica ID, looked up on a
     * link's first use. */
    char default_view_unid[33];
    char link_replica[17];
    /* Image-view documents a link took its attachment from, deleted once the
     * records are written (malloc'd). */
    NOTEID* chosen_notes;
    DWORD chosen_note_count;
    /* The in-page link targets of the document and the anchors written
     * (anchors.cpp), during the body walk. */
    import_anchors* anchors;
    /* Records the list has taken; a record refused beyond the budget sets
     * over_budget, which ends the walks. */
    DWORD record_count;
    DWORD over_budget;
};
typedef _HTMLImportContext HTMLImportContext;

/* ---- Entry points: 0; 259 nothing to read (the chunk's error 20029);
 * 257 parser errors (nothing written); 14409 tables nested too deep; 263
 * without memory; else the conversion's status. Phase 0 imports, 1 parses
 * and checks only, 2 converts a context that holds a parsed document. ---- */
STATUS GenerateCDRecordsFromHTMLInline(const char* html, DWORD length, const char* options, chunkproc_info* state,
                                       HTMLImportContext* context, WORD phase);
STATUS GenerateCDRecordsFromHTMLFile(const char* path, const char* options, chunkproc_info* state);
STATUS GenerateCDRecordsFromHTMLBodyContext(body_context* body, body_context* start, const char* options,
                                            chunkproc_info* state);

/* HTML appended to an item through its default chunk (the write routes'
 * way in); 551 for an item that is not connected, 259 without HTML. */
STATUS AppendHTML(OrvekRTItem* item, const char* html, const char* options);

/* Diverts every record reaching the output's sink into the context's list. */
void RegisterImportContext(HTMLImportContext* context, cd_generation_context* output);
/* Ends the diversion when it still names the context. */
void UnregisterImportContext(HTMLImportContext* context);
/* Frees the records a conversion linked but did not hand on (one cut short
 * by an exception); the context's list is empty after. */
void DropImportRecords(HTMLImportContext* context);

/* ---- Loaders. 0; 259 nothing to read; 257 a broken tree or a document
 * nested too deep; 14409 tables nested too deep; 263 without memory. ---- */
STATUS LoadAndParseHTMLInline(const char* html, DWORD length, const char* options, DWORD checks,
                              HTMLImportContext* context, chunkproc_info* state);
STATUS LoadAndParseHTMLFromBodyContext(body_context* body, body_context* second, const char* options,
                                       HTMLImportContext* context);
/* A file only when it passes the read-side path check (an output folder or
 * the data directory's import folder); 259 otherwise, logged. */
STATUS LoadAndParseHTML(const char* path, const char* options, HTMLImportContext* context);

/* The RIdiva (XML) loaders: the text, or a file that passes the read-side
 * path check, parsed as XML without checks or passes. 0; 259 nothing to
 * read; 257 a document nested too deep; 263 without memory. */
STATUS LoadAndParseXSPInline(const char* xsp, DWORD length, const char* options, HTMLImportContext* context);
STATUS LoadAndParseXSP(const char* path, const char* options, HTMLImportContext* context);

/* The charset of a head meta element named "content-type" (at most 32
 * characters) into out; 1 when found. */
int FindCharsetFromMeta(Node* root, char* out);
/* The parser's fatal-error hook: logs and releases the tables. */
void FatalError(const char* message);

/* Remote images of a note's document: "$DelayedImages" deleted when
 * "$DelayedImagesOK" has text, else set to 17. Nothing without remote images. */
STATUS MarkDelayedImages(NOTEHANDLE note, Node* first);

/* ---- The record list. ---- */
STATUS CopyCDUpdatedToRec(char* record, WORD signature, DWORD length, void* context);
record_storage* GenerateCDTextToNewRecord(HTMLImportContext* context, const char* text, DWORD length,
                                          const BYTE* header, DWORD right_to_left);
STATUS GenerateCDTextToRec(const char* text, DWORD length, const BYTE* header, void* spare,
                           HTMLImportContext* context);
STATUS GenerateCDBeginToRec(WORD signature, WORD version, HTMLImportContext* context);
STATUS GenerateCDEndToRec(WORD signature, WORD version, HTMLImportContext* context);

/* The walks of the conversion: the head and body walks of walk.h (a test
 * may put others in their place; InstallImportWalks puts them back); a walk
 * left empty is skipped. Each stores its status in the context. */
struct import_walks {
    void (*head)(chunkproc_info* state, HTMLImportContext* context, Node* head);
    void (*body)(chunkproc_info* state, HTMLImportContext* context, Node* body);
};
import_walks& ImportWalks();

/* Converts the parsed document: walks, numbering and the flush through the
 * context's output. 2 after parser errors, 1 after warnings (but a 263 of the
 * conversion or a status of a refused record is returned), else the
 * conversion status. Frees the tree and the lexer. */
WORD ProcessParsedHTML(const char* options, chunkproc_info* state, HTMLImportContext* context);

/* A style sheet's text read into a render context's rule store (created
 * when missing), for the renderer's "UseStyleSheet=". 0, or 263 when the
 * store cannot be created. */
STATUS LoadRenderStyleSheet(xml_properties_info* render, const char* text, DWORD length);

/* The record storage's printer of a MIME part's parsed HTML: the tree
 * along the root's next links into the job's buffer, in the parser's
 * current encoding. 0; the spill's status; 257 without a tree or buffer. */
STATUS ReprintParsedHTML(html_reprint* job);

#endif
