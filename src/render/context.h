/* The render context: the record every renderer function takes first. It
 * holds the options of one rendering, the page buffer with its write
 * position, the output sinks, the tag stack, the paragraph-definition maps
 * and hide lists, the state of the render loop and of the object renderers,
 * and the few values the renderer needs of the objects it renders. */
#ifndef TOLVO_RENDER_CONTEXT_H
#define TOLVO_RENDER_CONTEXT_H

#include <stdio.h>

#include <string>
#include <unordered_set>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>
#include <vadav/types.h>

#include "records/fonts.h"
#include "records/records.h"
#include "session/outbuf.h"

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;
class OrvekCollection;
class zipstorage;
struct chunkproc_info;
struct _CSSSRuleHeader;
struct _CSSRules;
struct pab_lookup;
class page_since;

/* Sizes of the context's lists. */
#define RENDER_OPTION_PAIRS 40
#define RENDER_HIDE_SLOTS 512
#define RENDER_HIDE_MAX 511
#define RENDER_INDENT_SLOTS 512
#define RENDER_BEGIN_STACK 130
#define RENDER_PAB_CLASSES 2048
#define RENDER_TABLE_LEVELS 10
#define RENDER_LIST_LEVELS 50
#define RENDER_RUN_MAPPINGS 10
#define RENDER_NOTE_TEXT 132
#define RENDER_TEXT_256 256
#define RENDER_MARKUP_SIZE 4096
#define RENDER_BORDER_CLASSES 63
#define RENDER_SHARED_PAB_TEXTS 1023
/* The output scratch of translation, encoding and line breaking. */
#define RENDER_SCRATCH_SIZE 65406u
/* A caller's page is at most this large (the page buffer is embedded). */
#define RENDER_PAGE_MAX OUTBUF_PAGE_SIZE
/* The text of BasePathname= and its default. */
#define RENDER_BASE_PATH_SIZE 2048

/* html_flavour. */
#define FLAVOUR_TEXT 0
#define FLAVOUR_HTML 2
#define FLAVOUR_XHTML 4

/* One open element of the tag stack: its closing tag (cut to 19
 * characters), an id the writer attaches, the entry below, its own tag's
 * bit, and which of the common closing tags are open at or below it (one
 * bit each, so asking whether one is open does not walk the stack; one more
 * bit for any other tag). */
#define XMLSTACK_TAG_SIZE 20
struct xmlstack_node {
    char tag[XMLSTACK_TAG_SIZE];
    DWORD id;
    xmlstack_node* next;
    DWORD open_below;
    DWORD bit;
};

/* A style mapping of the rendered item as the text renderer applies it.
 * match: 0x1 by style name, 0x2 by paragraph definition, 0x4 by the font of
 * a text run, 0x20 no font markup inside, 0x80 blanks preserved. A mapping
 * with 0x4 and without 0x2 is a run mapping. */
#define STYLE_MATCH_NAME 0x1
#define STYLE_MATCH_PARAGRAPH 0x2
#define STYLE_MATCH_FONT 0x4
#define STYLE_NO_FONT_MARKUP 0x20
#define STYLE_PRESERVE_BLANKS 0x80
struct render_style_mapping {
    WORD match;
    font_spec filter;
    font_apply_flags filter_apply;
    const char* opening;
    const char* closing;
    WORD tab_width;
    const render_style_mapping* next;
};

/* ---- What the renderer needs of the objects it renders ----
 * The rich-text item is read directly (`item`), the chunk engine's record
 * output through `chunk_state`; the chunk's text event through this view
 * until the chunk object exists (the front end fills it; objects.cpp reads
 * it). */

/* The chunk's ActOnText event: 0, or the status of a failed delivery. */
typedef STATUS (*render_text_event)(void* owner, char* text, WORD length);
struct render_chunk_view {
    render_text_event act_on_text;
    void* owner;
};

/* The collection's side, the collection's own functions (objects.cpp; a test
 * may put others in their place): the ActOnText event with its status,
 * whether one is set, and the CSV truncation marker (null while the
 * collection keeps none). */
struct render_collection_hooks {
    STATUS (*act_on_text)(OrvekCollection* collection, char* text, WORD length);
    BOOL (*has_act_on_text)(OrvekCollection* collection);
    WORD* (*truncation_marker)(OrvekCollection* collection);
    /* The collection's database slots (1-based): their count, and the server
     * and path of one (0, or a status when the slot is empty). Null until
     * the collection keeps slots; the renderer then uses none. */
    WORD (*slot_count)(OrvekCollection* collection);
    STATUS (*slot_database)(OrvekCollection* collection, WORD slot, const char** server, const char** path);
    /* The place (1 for the first entry) of the collection's first entry of
     * one document whose note is that UNID; 0 when no such entry holds it. */
    DWORD (*document_place)(OrvekCollection* collection, const UNID* note);
    /* The name an export to files gives that document's page when it is not
     * named by its UNID (UTF-8, no extension); null when none. */
    const char* (*document_page_name)(OrvekCollection* collection, const UNID* note);
    /* Whether the collection has a QueryLinkData handler; the QueryLinkData
     * event (link kind, replica text or URL, view and note UNID texts, texts
     * 1 to 3) and the answer kind and answer texts 1 to 3 it leaves (each
     * null when not given). */
    BOOL (*has_query_link_data)(OrvekCollection* collection);
    void (*query_link_data)(OrvekCollection* collection, WORD linkKind, char* replicaText, char* viewText,
                            char* noteText, char* text1, char* text2, char* text3, WORD* answerKind,
                            const char* answers[3]);
    /* The QueryExportNames event with a file's kind, path and link; the
     * answered path and link (each null without an answer). */
    void (*query_export_names)(OrvekCollection* collection, char* kind, char* path, char* url,
                               const char** newPath, const char** newUrl);
};
render_collection_hooks& RenderCollectionHooks();

/* The table renderer's state of each table level (slot = table_level; slot 0
 * is the range's encapsulating table), kept from a table's begin to its end. */
#define RENDER_TABLE_COLUMNS 64
struct render_table_levels {
    WORD count;                    /* tables begun in the rendering */
    WORD number[RENDER_TABLE_LEVELS];
    WORD width[RENDER_TABLE_LEVELS]; /* twips of the first row */
    WORD border_mode[RENDER_TABLE_LEVELS];
    WORD h_spacing[RENDER_TABLE_LEVELS];
    WORD v_spacing[RENDER_TABLE_LEVELS];
    WORD row_count[RENDER_TABLE_LEVELS];
    WORD tab_count[RENDER_TABLE_LEVELS];
    BYTE data_mode[RENDER_TABLE_LEVELS];
    BYTE fixed_veto[RENDER_TABLE_LEVELS];
    BYTE fit_window[RENDER_TABLE_LEVELS];
    BYTE fixed_columns[RENDER_TABLE_LEVELS];
    BYTE borderless[RENDER_TABLE_LEVELS];
    BYTE caption[RENDER_TABLE_LEVELS];
    BYTE click[RENDER_TABLE_LEVELS];
    BYTE cell_still_empty[RENDER_TABLE_LEVELS];
    BYTE row_first_flags[RENDER_TABLE_LEVELS];
    DWORD rtl_seen;
    DWORD break_after;
    DWORD encapsulating;
    WORD call_depth; /* calls of the walk inside one another */
    WORD columns[RENDER_TABLE_LEVELS][RENDER_TABLE_COLUMNS]; /* first-row widths, twips; 0 ends */
};

/* ---- State of the render loop and the object renderers ----
 * Private to them; ResetXMLProperties clears it whole. */
struct render_loop_state {
    record_storage* begin_stack[RENDER_BEGIN_STACK];
    char background_colors[RENDER_TABLE_LEVELS][20];
    DWORD at_cell_start;
    DWORD newline_on_paragraph;
    DWORD table_left_open;
    DWORD row_left_open;
    DWORD paragraph_pending;
    DWORD force_direction;
    DWORD after_object;
    /* vadav.ini's KorbaneEnableIDBorder, read once a rendering: 0 not yet, 1 off, 2 on */
    BYTE id_borders;
    /* KorbaneDisableFixedLayout and KorbaneDisableColgroup, read alike */
    BYTE fixed_layout_off;
    BYTE colgroup_off;
    record_storage** style_name_records;
    const render_style_mapping* current_style_mapping;
    WORD style_level;
    DWORD section_caption_split;
    DWORD language_span_open;
    DWORD language_id;
    char language_tag[8];
    char page_file_name[RENDER_TEXT_256];
    char page_file_path[RENDER_TEXT_256];
    ORIGINATORID originator_id;
    WORD pab_class_count;
    WORD shared_pab_count;
    char markup_scratch[RENDER_MARKUP_SIZE];
    char* deferred_text; /* placeholders "<[%s]>" filled at the end of the stream */
    WORD begin_depth;
    DWORD has_caption_tables;
    DWORD has_onclick_tables;
    DWORD has_tabbed_tables;
    DWORD has_sections;
    char* pab_class_texts[RENDER_PAB_CLASSES];
    WORD pab_class_ids[RENDER_PAB_CLASSES];
    WORD pab_class_slots[2 * RENDER_PAB_CLASSES]; /* by id: index + 1 of its first class (open addressing) */
    void* nested_objects;
    WORD tabbed_table_counter;
    WORD section_counter;
    record_storage* indent_list[RENDER_INDENT_SLOTS];
    WORD indent_slots[2 * RENDER_INDENT_SLOTS]; /* by PABID: index + 1 of its first entry */
    record_storage* saved_records[2];
    /* Lists (the list stack and the per-level marker the text run clears). */
    record_storage* list_stack[RENDER_LIST_LEVELS];
    WORD list_depth;
    DWORD list_markers[RENDER_LIST_LEVELS];
    /* Run style mappings open around text runs, oldest first. */
    const render_style_mapping* open_run_mappings[RENDER_RUN_MAPPINGS];
    WORD open_run_mapping_count;
    /* Font markup: the right-to-left switch, the base-font switch while the
     * page's base font is written, the table renderer's override font. */
    DWORD right_to_left;
    DWORD writing_base_font;
    FONTID table_font_override;
    DWORD mail_header;
    /* Object renderers: the computed-text and link switches, the open-link
     * text, and the note written in italics after the next run. */
    DWORD computed_text;
    DWORD link_open;
    char open_link_text[RENDER_TEXT_256];
    char disabled_note[RENDER_NOTE_TEXT];
    /* Page preparation (page_*.cpp): the chunk engine's switch that its
     * chunks are portions of one table, the font counters of the scan, the
     * scan's table cells and spacings per depth, the border classes, and the
     * kept paragraph-style texts. */
    DWORD partial_table;
    BYTE face_usage[256];
    BYTE size_usage[256];
    BYTE colour_usage[256];
    record_storage* table_cell_records[RENDER_TABLE_LEVELS];
    WORD table_cell_spacing[RENDER_TABLE_LEVELS][2];
    char* border_class_texts[RENDER_BORDER_CLASSES];
    char border_class_keys[RENDER_BORDER_CLASSES][5];
    WORD border_class_count;
    char* shared_pab_texts[RENDER_SHARED_PAB_TEXTS];
    WORD last_cell_left;
    WORD last_cell_right;
    void* page_styles; /* page_styles.cpp's caches, released with the shared style texts */
    /* The record loop: the break a paragraph owes the next text, the large
     * paragraph, layers, the small-font line height, and what the table
     * renderer shares with the loop per table level. */
    DWORD break_owed;
    WORD in_large_paragraph;
    WORD layer_base_level;
    DWORD line_height_set;
    DWORD table_auto_width[RENDER_TABLE_LEVELS];
    DWORD table_div_open[RENDER_TABLE_LEVELS];
    DWORD table_tabbed[RENDER_TABLE_LEVELS];
    record_storage* pretable_extension[RENDER_TABLE_LEVELS];
    record_storage* cell_resume_record[RENDER_TABLE_LEVELS];
    DWORD cell_resume_flag[RENDER_TABLE_LEVELS];
    record_storage* pretable_record;
    record_storage* table_begin_record;
    /* Document markers in pass-through text: only the handles the caller
     * registered switch notes; the note a marker opened is closed at the end. */
    DWORD marker_handles[8];
    WORD marker_handle_count;
    DBHANDLE marker_db_handle;
    DWORD marker_note_open;
    DWORD navbar_written;
    render_table_levels tables;
};

struct xml_properties_info {
    /* ---- Cleared by ResetXMLProperties ---- */
    LSXLsiSession* session;
    record_storage* current_record;
    record_storage* table_record;
    record_storage* last_record;
    zipstorage* zip_storage;
    char* zip_entry_name; /* pool text, released by the reset */
    DWORD zip_entry_new;
    WORD rich_text_output;
    WORD max_pab_id;
    render_loop_state loop;
    record_storage** pab_nodes; /* pool array, owned */
    WORD pab_node_count;
    WORD pab_node_capacity;
    WORD pab_node_mark;
    WORD pab_node_saved;
    WORD* pabid_map_from; /* pool arrays, owned */
    WORD* pabid_map_to;
    WORD pabid_map_count;
    pab_lookup* pab_index; /* owned: the lists above by PABID (IndexParagraphDefinitions) */
    WORD hidden_pabid_count;
    WORD hide_formula_count;
    WORD hide_flag_count;
    WORD hidden_pabids[RENDER_HIDE_SLOTS];
    WORD hide_formula_pabids[RENDER_HIDE_SLOTS];
    DWORD hide_formula_results[RENDER_HIDE_SLOTS];
    WORD hide_flag_pabids[RENDER_HIDE_SLOTS];
    DWORD page_buffer_size;
    WORD page_buffer_used;
    char* resolve_wiki_url; /* owned */
    FONTID current_font;
    WORD page_file_count;
    WORD attachment_image_count;
    WORD message_icon_count; /* attachment icons referenced as "cid:ATTIMG_n" */
    FILE* page_file;
    FILE* output_file; /* the caller's */
    xmlstack_node* tag_stack;
    /* Popped stack nodes kept for the next pushes of the rendering, freed
     * with the stack at its reset. */
    xmlstack_node* spare_tags;
    WORD current_pabid;
    OrvekRTChunk* chunk;
    OrvekRTItem* item;
    OrvekCollection* collection;
    WORD export_slot; /* the exported document's database slot in the collection; 0 none */
    /* The ids of the anchors written so far: a page names each once (a
     * source page may name one place twice). */
    std::unordered_set<std::string> anchor_ids;
    /* The caption wrapper of an attachment whose link is closed already: the
     * icon's picture closes it after itself, else the hotspot's end. */
    std::string attachment_wrapper_close;

    /* ---- Kept by ResetXMLProperties ---- */
    WORD improvement_count;
    char* option_text; /* owned */
    const char* option_keys[RENDER_OPTION_PAIRS];
    WORD option_key_lengths[RENDER_OPTION_PAIRS];
    WORD option_count;

    /* The page buffer (out.page) with its writers; the write position is
     * the page cursor. page_buffer points at out.page. */
    xml_output_buffers out{xml_output_buffers::zeroed}; /* the context is value-initialised */
    char* page_buffer;
    /* Flushes so far: an offset taken before one names another byte of the
     * page (page_mark). The live page_since watches, which keep what a flush
     * hands on (render_internal.h). */
    DWORD page_flushes;
    page_since* page_watches;
    char* scratch; /* RENDER_SCRATCH_SIZE pool bytes, owned, made on first use */
    const char* pending_close_text;
    WORD max_line_length;
    DWORD event_chunk_size;
    NLS_PINFO output_charset;
    NLS_PINFO lmbcs_charset;
    DWORD force_font_size;
    DWORD force_font_face;
    DWORD force_font_color;
    DWORD image_map_unid[2];
    FONTID base_font;
    WORD output_csid;
    WORD tab_width;
    WORD html_flavour;
    const char* empty_element_close;
    DWORD mime_output;
    WORD capsule_mode;
    DWORD mime_image_mode;
    WORD target_type;
    WORD image_handling;
    WORD attachment_handling;
    WORD page_number;
    const char* nbsp_text;

    /* Directories, URLs and names (pool texts, owned; null when not given). */
    char* image_url_directory;
    char* attachment_url_directory;
    char* inplace_image_url_directory;
    char* inplace_attachment_url_directory;
    char* image_directory;
    char* attachment_directory;
    char* default_subdirectory;
    char* resource_path;
    char* db_resource;
    char* attachment_graphic;

    char extension[64];
    char unique_id[64];
    DWORD image_note_pending;
    char attachment_name[RENDER_TEXT_256];
    char attachment_display_name[RENDER_TEXT_256];
    char attachment_name_translated[RENDER_TEXT_256];
    char attachment_display_name_translated[RENDER_TEXT_256];
    DWORD attachment_text_in_link;
    DWORD attachment_link_without_image;
    DWORD clear_pending;
    DWORD loop_switch;
    char disabled_suffix[RENDER_NOTE_TEXT];
    DWORD front_end_once;
    DWORD doclink_once;
    DWORD hotspot_once;

    char* link_url_directory;
    char* broken_link_url;
    char* broken_link_graphic;
    char* collapse_graphic;
    char* expand_graphic;
    char* delimited_html_start;
    char* delimited_html_end;
    char* bullet_graphic;
    char* circle_bullet_graphic;
    char* square_bullet_graphic;
    char* check_bullet_graphic;
    char* db_link_graphic;
    char* view_link_graphic;
    char* doclink_graphic;
    char* anchor_link_graphic;
    char* open_database_string;
    char* open_view_string;
    char* open_document_string;
    char* open_image_resource_string;
    char* open_element_string;
    char* auto_url_text; /* into the page: start of an automatic link's address */
    const char* inline_style_open;
    const char* inline_style_close;
    char* css_caption_nosel_background;
    char* css_caption_sel_background;
    char* css_tab_nosel_background;
    char* css_tab_nosel_text;
    char* css_tab_sel_background;
    char* css_tab_sel_text;
    char* export_stylesheet;
    char* css_link_1;
    char* css_link_2;
    char* css_link_3;
    char* css_link_4;
    char* script_link_1;
    char* script_link_2;
    char* script_link_3;
    char* script_link_4;
    char* onload_script;
    char* blank_alt_string;
    char* file_names_field;
    char* see_attached_message;
    char* collection_prefix;
    void* image_list; /* the MIME front end's, not owned */

    WORD html_font_sizes[6];
    WORD style_name_count;
    WORD style_name_index;
    WORD table_level;
    WORD layer_level;
    DBHANDLE image_server_db;
    DWORD render_flags_1;
    DWORD render_flags_2;
    DWORD render_flags_3;
    DWORD render_flags_4;
    DWORD render_flags_5;
    DWORD render_flags_6;
    DWORD render_flags_7;
    WORD css3_features;
    WORD html5_features;
    DWORD encoding_flags;
    DWORD formula_true_mask;
    DWORD encoding_active;
    DWORD data_image_limit;
    WORD mime_item_number;
    char font_faces[5][32];
    char css_font_families[6][64];
    /* Each face id's name as runs write it (RunFaceName), worked out once a
     * rendering: an entry holds while its mark, item and symbol switch are
     * the context's. */
    struct run_face_name {
        const char* text; /* the name below or one of css_font_families */
        const OrvekRTItem* item;
        DWORD mark;
        WORD kind; /* the symbol set the face stands for, 0 none */
        bool symbols;
        char name[MAXFACESIZE];
    } run_face_names[256];
    DWORD run_face_mark;
    /* Runs' CSS declarations (fontstring.cpp), a few states at once (a page
     * alternates plain, bold and coloured runs), written again while
     * everything they were written from is the same. */
    struct run_declarations_memo {
        DWORD key[15];
        WORD kind; /* the symbol set the face stood for */
        WORD length;
        char text[256];
    } run_declarations[8];
    DWORD local_videda_symbols;
    DWORD doclink_switches[5]; /* link icons used or written: document, view, database, anchor, broken */
    DWORD section_icons;       /* built-in section twisties the page refers to (section_icon_bits) */
    DWORD script_delivered;    /* a script element went into the page's archive entry */
    char script_tail[8];       /* the last bytes delivered there, for a tag cut between two deliveries */
    DWORD script_tail_length;
    DWORD image_dir_made;      /* the image directory (and its icons folder) was made */
    DWORD loop_once;
    DWORD include_toc;
    DWORD thread_map_pending; /* the page's thread map is still to go in ahead of its closing body tag */
    DWORD page_stream_started; /* the render loop began the page's body (its head end and body tag) */
    DWORD mime_note_mode;
    DWORD open_note_by_unid;
    NOTEHANDLE open_note;
    DWORD table_level_words[RENDER_TABLE_LEVELS];
    DWORD paragraph_rtl;
    WORD symbol_replacement;
    font_spec font_filter[2];
    font_apply_flags font_filter_apply[2];
    font_spec table_font_filter[2];
    font_apply_flags table_font_filter_apply[2];
    DWORD auto_th_font;
    char base_pathname[RENDER_BASE_PATH_SIZE];
    /* No BasePathname= and no output file: the base is only the temporary
     * directory, so links into the rendered database use its web path. */
    DWORD base_pathname_default;
    char icon_font[64];
    DWORD icon_point_size;
    _CSSSRuleHeader* css_rules; /* owned */
    _CSSRules* paragraph_css_rule;
    chunkproc_info* chunk_state;

    /* The markup a font string builds (build_only leaves it here). */
    char font_markup[RENDER_MARKUP_SIZE];

    /* The item's run and paragraph style mappings in the renderer's form;
     * the item keeps none of its own yet, so null unless a caller sets them. */
    const render_style_mapping* style_mappings;
    /* The chunk's text event (objects.cpp). */
    render_chunk_view chunk_view;
};

#endif
