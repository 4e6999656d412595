/* The session: the one context object every engine call runs in, with its
 * private block, live-object lists, request values, memory pool and named
 * text caches. Other folders include this header for all of it. */
#ifndef TOLVO_SESSION_SESSION_H
#define TOLVO_SESSION_SESSION_H

#include <vadav/database.h>
#include <vadav/types.h>

#include <atomic>
#include <string>

#include "session/caches.h"
#include "session/pool.h"

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;
class OrvekCollection;
struct xml_properties_info;
struct chunkproc_info;
struct korbane_db;
struct korbane_form;
struct korbane_view;
struct link_matching_info;
struct orvek_pool_index;
struct record_storage;
struct pab_render_lists;
struct cd_generation_context;
class zipstorage;
struct cJSON;

/* Buffer sizes of the session and its private block. */
#define SESSION_SCRATCH_SIZE 65342u
#define SESSION_ERROR_TEXT_SIZE 512u
#define SESSION_MESSAGE_SIZE 4096u
#define SESSION_WORK_TEXT_SIZE 4096u
#define SESSION_CONFIG_NAME_SIZE 4096u
#define SESSION_CONFIG_NAME_MAX 255u
#define SESSION_PRODUCT_NAME_SIZE 32u
#define SESSION_USER_NAME_SIZE 132u
#define SESSION_ACCEPT_SIZE 64u
#define SESSION_JSON_FORMAT_SIZE 64u
#define SESSION_FORM_SIZE 132u
#define SESSION_SEGMENT_SIZE 65406u
#define SESSION_ONESEG_COPY_MAX 65404u
#define NAMESPACE_AREA_OFFSET 3300u
#define NAMESPACE_AREA_SIZE 4096u
#define NAMESPACE_DOMAIN_SIZE 262u

#define SESSION_VERSION 5.73

/* Property codes of the session's own properties. */
#define SESS_PROP_SYSTEMDEFINEDFACES 1701
#define SESS_PROP_VERSION 1702
#define SESS_PROP_COMPILEDVERSION 1703

/* Process-wide values of the session. A session starts under the busy
 * flag, and these are read under it too, but for the debug level: requests
 * waiting for the flag read it, so it is atomic. */
extern double Version;           /* 5.73 */
extern double compiledVersion;   /* Version once a session has started; 0 before */
extern char temp_directory[257]; /* ends in '/' once a session has started */
extern WORD temp_directory_len;
extern std::atomic<WORD> debug_level;

/* The record sink's state shared with the chunk engine: the paragraph
 * definitions an edit made obsolete (pool copies of up to 92 bytes, which the
 * sink re-emits where they are still referenced) and the switch that marks
 * every new output node as changed. */
#define OBSOLETED_PABS_MAX 1000
struct obsoleted_pab_list {
    char* entries[OBSOLETED_PABS_MAX];
    int count;
};
struct sink_session_state {
    obsoleted_pab_list obsoleted_pabs;
    DWORD carry_changed_mark;
    /* 1 while a save or repair lets every structure check pass. */
    DWORD allow_defects;
};

/* The column layout a chunk's table append leaves for the table builder,
 * with its two switches: columns sized in proportion, and hide-when
 * records written (a compiled formula in the session's message buffer). */
#define TABLE_COLUMN_SLOTS 64
struct table_layout {
    DWORD adjustable;
    DWORD hide_formula;
    WORD table_column_widths[TABLE_COLUMN_SLOTS];            /* twips */
    WORD table_column_fixed[TABLE_COLUMN_SLOTS];             /* non-zero: fixed width */
    const char* table_column_properties[TABLE_COLUMN_SLOTS]; /* cell property string or null */
    WORD table_total_width;                                  /* twips */
};

/* Room of the item name an append of another note's rich text is given. */
#define APPEND_NAME_SIZE 132

/* Face-id slots of the remapping of copied records. */
#define FACE_REMAP_SLOTS 255

/* The session's private block. State of subsystems not listed here is kept
 * by those subsystems for as long as the session lives. */
struct _internal_SESS {
    void* charset_info;        /* OSGetLMBCSCLS, for NLS_string_bytes */
    void* output_charset_info; /* the output character set of an export (NLS_load_charset); null when none */
    uint64_t export_translation_word;
    link_matching_info* link_matcher; /* cached matcher, null when none */
    DWORD link_matching_state;
    WORD shared_status;
    /* The keys of the cached matcher: server, path, view, field, value
     * formula and the user whose access built it; the view's originator ID
     * and the time it was built (zero: nothing cached). */
    char link_key1[256];
    char link_key2[256];
    char link_key3[256];
    char link_key4[64];
    char link_key5[64];
    char link_key_user[SESSION_USER_NAME_SIZE];
    WORD link_matching_count;
    BYTE link_matching_data[28];
    TIMEDATE link_matching_time;
    xml_properties_info* render_options;      /* kept between renderings, null when none */
    char record_buffer[SESSION_SEGMENT_SIZE]; /* the record sink's output buffer */
    char oneseg_buffer[SESSION_SEGMENT_SIZE];
    WORD server_kit;        /* vadav.ini KitType is 2 */
    DWORD old_memory_model; /* 1: pool blocks are OSMemAlloc handles */
    DWORD memory_faults;    /* pool allocations refused so far: a request that saw one gives no normal answer */
    DWORD keep_locked;      /* 1: freed pool blocks stay locked */
    orvek_allocation* constant_block;
    void* html_conversion[2];
    cachedstuff_info* cache_list;
    cachedstuff_info* cache_last; /* the list's last segment, so that an append is not a walk; null when empty */
    /* Where the last copy out of a cache ended: its segment and the bytes of
     * that cache before it, so that a copy going on from there is not a walk
     * from the head. Null whenever segments are freed, renamed or written. */
    cachedstuff_info* cache_read;
    DWORD cache_read_start;
    zipstorage* zip_store;
    orvek_allocation* pool_list;
    orvek_pool_index* pool_index; /* the list's blocks by data address and free blocks by size; null: scans */
    uint64_t pool_made;           /* blocks made so far, numbering them */
    char* name_space;
    WORD name_space_count;
    char name_space_domain[NAMESPACE_DOMAIN_SIZE];
    char* name_space_area; /* name_space + 3300 */
    char export_buffer[SESSION_SEGMENT_SIZE];
    uint64_t export_word;
    /* Collections. OverflowActOnText collects in export_buffer. */
    char* overflow_position;     /* its write position there, null until used */
    HCOLLECTION view_collection; /* the view ViewSelection leaves open for keyed reuse; 0 when none */
    NOTEID* sorted_IdList;       /* note IDs of the last ordered selection (new[]), null when none */
    WORD sorted_IdList_count;

    /* Rich-text writing. */
    sink_session_state sink;
    /* Face ids of copied records: remap_from[i] becomes remap_to[i] for every
     * i below remap_count (the item's font-table merges fill it). */
    WORD remap_count;
    BYTE remap_from[FACE_REMAP_SLOTS];
    BYTE remap_to[FACE_REMAP_SLOTS];
    /* What chunk methods stage for the record builders. */
    DWORD staged_hotspot_kind; /* image-map area action: 1 formula, 3 VidedaScript, 4 JavaScript */
    WORD staged_hotspot_type;  /* the hotspot a chunk's hotspot append writes */
    DWORD staged_hotspot_flags;
    DWORD staged_cell_color;   /* the RGB colour a chunk's cell-colour change writes, 0 none */
    WORD staged_cell_palette;  /* its palette index */
    table_layout table;
    DBHANDLE match_database; /* database of the link targets */
    DBREPLICAINFO match_replica_info;
    ORIGINATORID match_view_oid; /* reference view of doclinks */
    /* Link matching's formulas (0 none) and properties text (pool, null none). */
    HCOMPUTE match_value_formula;
    HCOMPUTE match_properties_formula;
    char* match_properties;
    NOTELINK replacement_notelink;
    /* The colour a font override gave last: RGB (0x00BBGGRR) and colour flags. */
    DWORD font_override_rgb;
    WORD font_override_color_flags;

    /* The chunk engine's answers, valid until the next engine call. */
    DWORD number_result; /* first record found, counts, sums */
    DWORD last_record_result;
    DWORD graphic_message_counter; /* numbers the graphic check and repair report lines */
    WORD pabid_result;
    WORD probe_counter;      /* content probes that found what they look for */
    WORD record_type_result; /* signature of a chunk's first record */
    DWORD inside_hotspot_counter; /* chunks that start inside a hotspot */
    WORD append_pabid_base;  /* paragraph-id base of the appends that follow */
    /* Where appended rich text of another note comes from: the current source
     * database and note (the caller's handles), the item name a method chose
     * (empty: the operation's text or "Body"), and the paragraph id a CD file
     * import starts above (its ids go 125 higher). */
    DBHANDLE append_source_db;
    NOTEHANDLE append_source_note;
    char append_name[APPEND_NAME_SIZE];
    WORD staged_import_pabid;
    /* 1 while an export renders quietly: the engine helpers compose no messages. */
    WORD suppress_messages;

    void InitializeVariables();
};

/* Row of a property table (32 bytes on the server's layout). */
/* The doclink change request a chunk's ChangeDoclinks stages for doclink
 * rewriting (and a later repair reuses); the link builders read the
 * replacement too. to_doclink and from_doclink hold 'Y' per value taking
 * part: replica id, view, note, comment, hint, anchor. The replacement
 * NOTELINK itself is the private block's replacement_notelink; the texts
 * point into texts. */
struct doclink_replacement {
    char to_doclink[6];
    const char* to_popup;
    const char* to_hint;
    const char* to_anchor;
};
struct doclink_filter {
    char from_doclink[6];
    NOTELINK link;
    const char* from_popup;
    const char* from_hint;
    const char* from_anchor;
};
struct doclink_change {
    doclink_replacement to{};
    doclink_filter from{};
    std::string texts[6]; /* to popup, hint, anchor; from popup, hint, anchor */
};

struct prop_info {
    const char* name;
    WORD value_type; /* PROP_TYPE_* */
    WORD property_id;
    WORD get_operation;
    WORD set_operation;
    DWORD flags; /* PROP_FLAG_* */
};
#define PROP_TYPE_NUMBER 1
#define PROP_TYPE_TEXT 2
#define PROP_FLAG_READONLY 0x0001

extern const prop_info sess_prop_table[];

/* The engine's message hook: posted messages are dropped; callers act on
 * the status word. */
void OrvekPostMessage(const char* text);

/* The user break: null unless an embedding program sets it; long operations
 * stop with 257 when it answers non-zero. */
extern WORD (*ControlBreak)(void);

class LSXLsiSession {
public:
    LSXLsiSession();
    ~LSXLsiSession();
    LSXLsiSession(const LSXLsiSession&) = delete;
    LSXLsiSession& operator=(const LSXLsiSession&) = delete;

    /* Session start: compiled version, temporary directory and debug level; 0.
     * The configuration is loaded by its caller (config.h). */
    STATUS Start();
    void InitializeGlobalVariables();

    /* Live-object lists. */
    void AddToRTITEMList(OrvekRTItem* item);
    void RemoveFromRTITEMList(OrvekRTItem* item);
    void AddToRTCHUNKList(OrvekRTChunk* chunk);
    void RemoveFromRTCHUNKList(OrvekRTChunk* chunk);
    void AddToCOLLList(OrvekCollection* collection);
    void RemoveFromCOLLList(OrvekCollection* collection);

    /* Buffers. */
    char* GetOneSegBuffer();
    BOOL CopyFromOneSegBuffer(DWORD length, void* destination);

    /* Properties (all read-only). */
    double GetPropertyNumber(const char* name);
    WORD GetPropertyText(const char* name, char* destination, WORD maximum);
    BOOL SetPropertyNumber(const char* name, double value);
    BOOL SetPropertyText(const char* name, const char* text, WORD length);
    /* Value of name= in the property string, in the scratch; null when absent. */
    char* GetProperty(const char* properties, const char* name);

    /* Name space of the MIME export (buffer of 3300 + 4096 bytes). */
    void SetQXNameSpace(char* buffer);
    void ClearQXNameSpace();
    void UnsetQXNameSpace();

    /* Closes the view collection ViewSelection keeps, so the next keyed
     * selection looks its view up again. */
    void CloseViewCollection();
    /* Frees the ordered note ID list and zeroes its count. */
    void ReleaseSortedIdList();
    void CleanupAfterError();
    void CleanupCachedLinkMatching();
    WORD JSONScript(...);
    double GetOSessionVersion();
    double GetOSessionCompiledVersion();

    /* Pool front ends (the session's own allocations). */
    void* OrvekAllocPtr(WORD line, const char* file, DWORD size, BOOL zero);
    void OrvekDeallocPtr(const void* pointer);

    /* Named text caches (caches.cpp). Lengths are unsigned 32-bit. */
    /* zeroed: the segment's bytes are cleared; the appending writers, which
     * read back only the bytes they wrote, leave them as they come. */
    cachedstuff_info* CreateCachedStuff(DWORD capacity, const char* name, BOOL zeroed = TRUE);
    DWORD CopyToCachedStuff(DWORD length, const char* name, const void* data, WORD kind);
    DWORD CopyFromCachedStuff(DWORD maximum, const char* name, void* destination, DWORD skip);
    DWORD CopyFromCachedStuff(DWORD maximum, const char* name, void* destination);
    DWORD LengthOfCachedStuff(const char* name);
    BOOL CachedStuffExists(const char* name);
    cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* segment);
    void RenameCachedStuff(const char* oldName, const char* newName);
    void ReplaceTrailingStringCachedStuff(const char* name, const char* oldText, const char* newText,
                                          BOOL append);
    cachedstuff_info* GetCacheBuffer(DWORD needed, const char* name);
    void CleanUpCachedStuff(const char* name);
    void CleanUpPartialCachedStuff(cachedstuff_info* segment);
    BOOL MultibyteCharactersInCachedStuff(const char* name, BOOL includeEntries);
    DWORD TranslateFromCachedStuff(DWORD maximum, const char* name, char* destination, WORD csid);
    DWORD CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* itemName);

    /* Fields, in the record's order. */
    WORD last_error;
    WORD error_class;
    double version;
    WORD scratch_length;
    char scratch[SESSION_SCRATCH_SIZE];
    char error_text[SESSION_ERROR_TEXT_SIZE];
    char message_buffer[SESSION_MESSAGE_SIZE];
    char work_text[SESSION_WORK_TEXT_SIZE];
    char config_name[SESSION_CONFIG_NAME_SIZE];
    char product_name[SESSION_PRODUCT_NAME_SIZE];
    /* The request's values: written only by the holder of the busy flag. */
    char user_name[SESSION_USER_NAME_SIZE];
    /* Databases open as the server itself (full access) rather than as
     * user_name: set only by the administration tool working on the local
     * data directory, never from a request; cleared with the request values. */
    DWORD server_identity;
    char accept[SESSION_ACCEPT_SIZE];
    char json_format[SESSION_JSON_FORMAT_SIZE];
    char form[SESSION_FORM_SIZE];
    char* items_list; /* pool copy, null when none */
    WORD result_status;
    DWORD request_flags;
    korbane_db* configuration;
    korbane_db* current_db;
    DWORD rendering_counters[2];
    OrvekRTItem* rtitem_list;
    OrvekRTChunk* rtchunk_list;
    OrvekCollection* coll_list;
    _internal_SESS* internal;
    /* Property string of the link matching or image-hotspot setting in
     * progress (read by the design-element copy); null otherwise. */
    const char* operation_properties = nullptr;
    doclink_change doclinks;
    /* Set while the JSON-RPC engine runs a request's members: OpenDB then
     * opens only a database the configuration enables for JSON-RPC, the
     * check the router makes of the request's own database. */
    DWORD rpc_databases_only = 0;

    /* Configuration lookups (config.cpp): first match in list order. */
    korbane_db* ValidKorbaneDB(const char* path);
    korbane_db* ValidKorbaneDB(TIMEDATE replicaId);
    korbane_db* ValidKorbaneDB(DBHANDLE db);
    /* Whether the configuration enables the open database (by its path) for JSON-RPC. */
    bool EnabledForRPC(DBHANDLE db);
    korbane_form* ValidKorbaneForm(korbane_db* db, const char* name);
    korbane_form* ValidKorbaneForm(korbane_db* db, UNIVERSALNOTEID unid);
    korbane_view* ValidKorbaneView(korbane_db* db, const char* name);
    korbane_view* ValidKorbaneView(korbane_db* db, UNIVERSALNOTEID unid);
};

/* vadav.ini KorbaneDebug as a 16-bit value (0 when absent). */
WORD CheckDebugLevel(LSXLsiSession* session);

/* Copies text into a fixed buffer of size bytes, cut to fit, always terminated. */
void SessionCopyText(char* destination, size_t size, const char* text);

#endif
