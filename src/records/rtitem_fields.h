/* The rich-text item's fields as record storage, the record sink and the
 * builders use them. Those sit below the item (src/item/): they take an
 * OrvekRTItem by pointer and reach its fields through ItemFields(). The item
 * folder derives OrvekRTItem from rtitem_fields and defines the functions
 * declared here (the item's own record form conversion among them). */
#ifndef TOLVO_RECORDS_RTITEM_FIELDS_H
#define TOLVO_RECORDS_RTITEM_FIELDS_H

#include <vadav/cdrecords.h>
#include <vadav/note.h>
#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;
struct body_context;
struct attachment_chain_node;
struct style_mapping_node;

/* The item's font table: the 8 standard faces, then at most 246 of "$Fonts". */
#define RTITEM_FONT_FACES 255
#define RTITEM_STANDARD_FACES 8
#define RTITEM_FONTS_READ_MAX 246

/* The default CDTEXT header written in front of generated text. */
#define RTITEM_TEXT_TEMPLATE_SIZE 8

/* The shared default style texts: a style text field holds one of these or a
 * copy the item owns; the shared ones are never freed. */
extern const char ConstDarkGreenUnderline[]; /* "DARKGREEN +UNDERLINE" */
extern const char ConstBlueUnderline[];      /* "BLUE +UNDERLINE" */
extern const char ConstRedBold[];            /* "RED +BOLD" */
extern const char ConstBlueBold[];           /* "BLUE +BOLD" */
extern const char ConstHighlight[];          /* "Highlight" */
extern const char ConstDefaultCD[];          /* "default.cd" */
extern const char ConstBlue[];               /* "BLUE" */
/* True for a pointer to one of the texts above. */
bool IsSharedStyleText(const char* text);

/* The two scratch blocks of the item's record form conversion, taken from the
 * session pool (the C heap when there is no session) on first use. A
 * conversion's result points into record_conversion_buffer and stays valid
 * until the next conversion on the same item. */
struct record_form_scratch {
    LSXLsiSession* session;
    char* record_conversion_buffer;
    char* record_copy_buffer;
};

/* The item's private record. */
struct _internal_RTITEM {
    _internal_RTITEM();
    ~_internal_RTITEM();
    _internal_RTITEM(const _internal_RTITEM&) = delete;
    _internal_RTITEM& operator=(const _internal_RTITEM&) = delete;

    /* Zeroes every field; client_preference 1. */
    void InitializeVariables();
    void CleanUpAttachmentChain();
    /* Takes out the first node whose non-empty short or file name equals the text. */
    void RemoveFromAttachmentChain(const char* name);

    WORD container_type;    /* 0 an item of a note, 3 a MIME part item */
    DWORD borrowed_handles; /* the note and database belong to the caller */
    record_form_scratch record_form;
    body_context* loaded_body; /* kept between operations while CacheRecords is on */
    body_context* output_body; /* records being written */
    CDFACE font_faces[RTITEM_FONT_FACES];
    WORD font_face_count;
    style_mapping_node* style_mappings;
    style_mapping_node* internal_style_mappings;
    WORD force_to_window;
    BYTE text_template[RTITEM_TEXT_TEMPLATE_SIZE];
    /* The CDTEXT header and FONTID of the last run a highlight or
     * replacement split, as they were before its font was changed. */
    BYTE saved_text_font[RTITEM_TEXT_TEMPLATE_SIZE];
    DWORD is_design_element;
    WORD is_image_resource;   /* "$ImageData": the sink drops text and paragraph records */
    DWORD empty_text_written; /* the sink wrote an empty CDTEXT inside a text bracket */
    DWORD client_preference;  /* 1 Vadav, 0 Web */
    DWORD drop_ff68_records;  /* the sink drops records of signature 0xFF68 */
    attachment_chain_node* attachment_chain;
};

/* OrvekRTItem's fields, in the item's order. */
struct rtitem_fields {
    LSXLsiSession* session;
    OrvekRTItem* next_item;
    OrvekRTChunk* default_chunk;
    char* server;
    char* file_path;
    char* field_name;
    DBHANDLE db_handle;
    DBHANDLE resource_db;
    NOTEID note_id;
    NOTEHANDLE note_handle;
    NOTEHANDLE evaluation_note;
    const char* action_hotspot_font;
    WORD auto_decrypt;
    WORD auto_merge_text;
    WORD auto_save;
    WORD cache_records;
    WORD cache_link_matching;
    WORD import_native_images;
    const char* url_font;
    const char* hyperlink_font;
    const char* highlight_font;
    const char* permanent_pen_font;
    const char* popup_font;
    WORD permanent_pen;
    const char* import_export_file;
    WORD suppress_messages;
    BYTE default_font_size;
    BYTE default_font_color;
    BYTE default_font_attrib;
    BYTE default_font_face;
    WORD default_table_width; /* twips */
    WORD is_connected;
    WORD modified;
    WORD last_status;
    WORD error_detail;
    ENCRYPTION_KEY attachment_key;
    _internal_RTITEM* internal;
};

/* ---- Defined with the item (src/item/) ---- */

/* The item's fields; null for a null item. */
rtitem_fields* ItemFields(OrvekRTItem* item);

/* The item's record form conversion (the signature table, ODS conversion). */
WORD NonCanonicalLength(WORD signature, WORD length);
WORD CanonicalLength(WORD signature, WORD length);
/* *length is the record's length on entry and the converted length on
 * return. Null when length is null, the length is 64,383 or more, a scratch
 * block cannot be had, or the record is shorter than its fixed part. The
 * caller's record is never changed. */
char* ConvertToCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length);
char* ConvertFromCanonicalData(record_form_scratch* scratch, char* record, WORD signature, DWORD* length);
/* True where both conversions of a record of the signature give back its
 * bytes unchanged (its fixed part has no host padding on this byte order). */
bool SameInBothForms(WORD signature);
/* NonCanonicalLength and SameInBothForms (in *same) from one look-up: the
 * saver asks both for every record. */
WORD HostFixedLength(WORD signature, WORD length, bool* same);
/* Both answers of HostFixedLength for every signature 0x00xx (at its low
 * byte) and 0xFFxx (at 256 plus its low byte), for a loop that asks them of
 * every record it loads or saves. */
struct record_slot_facts {
    WORD host_length; /* 0: the record's own length */
    bool same;
};
const record_slot_facts* RecordSlotFacts();
/* OrvekRTItem::MergeFontTables for record storage's copies. */
WORD MergeItemFontTables(OrvekRTItem* item, NOTEHANDLE other_note);

#endif
