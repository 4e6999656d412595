/* The collection export engine: the item table of an export (item records,
 * their parsers and type checks), the run record one export keeps from start
 * to end (options, destinations, buffer), and the steps the engine's driver
 * calls: set-up, selection, header, one document, trailer. */
#ifndef TOLVO_COLLECTION_EXPORT_H
#define TOLVO_COLLECTION_EXPORT_H

#include <stdio.h>

#include <string>
#include <vector>

#include <vadav/formula.h>
#include <vadav/types.h>

#include "collection/collection.h"
#include "session/props.h"
#include "session/session.h"

/* ---- Item records ---- */

#define EXPORT_GROUP_ITEMS 1000
#define EXPORT_MAX_LENGTH 65341
#define EXPORT_NO_MINIMUM (-9999999.1)
#define EXPORT_NO_MAXIMUM 9999999.1
#define EXPORT_PARAMETERS 5

/* Flags of an item record. */
#define ITEM_TYPE_KNOWN 0x1u
#define ITEM_RICH_TEXT 0x2u
#define ITEM_CHUNK_DEFINITION 0x8u
#define ITEM_SELECTOR_TYPE 0x10u
#define ITEM_HAS_SELECTOR 0x20u
#define ITEM_SELECTOR_PERCENT 0x40u
#define ITEM_SPECIAL_NAME 0x80u
#define ITEM_NUMBER 0x100u
#define ITEM_TRIMMED 0x200u
#define ITEM_BOOLEAN 0x400u
#define ITEM_DATE 0x800u
#define ITEM_LETTER_M 0x1000u
#define ITEM_LETTER_H 0x2000u
#define ITEM_LETTER_X 0x4000u
#define ITEM_LETTER_S 0x8000u
#define ITEM_STORE_ONLY 0x10000u
#define ITEM_LITERAL 0x20000u
#define ITEM_TIME 0x40000u
#define ITEM_CDATA 0x100000u
#define ITEM_LISTED 0x200000u
#define ITEM_CHUNK_FORMULA 0x400000u
#define ITEM_ARRAY 0x800000u
#define ITEM_OBJECT 0x1000000u
#define ITEM_LETTER_R 0x2000000u

/* One output value of a group. Texts are session-pool copies owned by the
 * record until DeallocateCtxItemsContents. */
struct ITER_ITEM {
    char* source;
    HCOMPUTE formula; /* prepared compute handle, 0 when none */
    char* output_name;
    char* chunk_definition;
    char* selector;
    char* parameters[EXPORT_PARAMETERS];
    char* default_text;
    char* end_marker;
    char* start_marker;
    char* object_name;
    DWORD length;
    double minimum;
    double maximum;
    DWORD flags;
    WORD selector_kind; /* 1 chunk definition only, 2 "#", 3 "%", 4 "$"; 0 no options */
};

/* One group of item records. */
struct export_item_group {
    WORD count;
    ITER_ITEM items[EXPORT_GROUP_ITEMS];
};

/* The export item context: the items of the document itself, its parent,
 * its responses and its linked documents. */
struct ConvertContext13 {
    LSXLsiSession* session;
    export_item_group main;
    export_item_group parent;
    export_item_group response;
    export_item_group link;
    int system_fields;
    WORD format;
};

/* A new zeroed context (null without memory); free with FreeExportItemContext. */
ConvertContext13* NewExportItemContext(LSXLsiSession* session, WORD format);
void FreeExportItemContext(ConvertContext13* context);

/* Field definitions "<prefix><n>Name/Type/Len/Formula" of a format document,
 * n from first while below limit. 0, 1028 bad arguments, 263 no memory. */
WORD ParseIterFieldDefinitions(LSXLsiSession* session, NOTEHANDLE formatDocument, const char* prefix, WORD first,
                               WORD limit, WORD format, WORD* count, ITER_ITEM* records);
/* Item-scan callback: adds one item of a sample note to the main group
 * (context: the ConvertContext13). 0, or 263 without memory. */
STATUS ListOfFieldsRoutine(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                           DWORD valueLength, void* context);
/* Marks the listed main items that are rich text on this note; 0. */
WORD CheckItemsForTypes(NOTEHANDLE note, ConvertContext13* context);
/* Frees what every record owns; 0, or 257 when context or session is null. */
WORD DeallocateCtxItemsContents(ConvertContext13* context);

/* An output name made valid for the format (2 JSON, 16 XML, else the text
 * formats); a JSON or XML name with "/" gives its object name too. Names in
 * and out are UTF-8: a character beyond ASCII stays when an XML name may
 * hold it there (ExportNameMayHold), as letters do. */
void NormaliseOutputName(WORD format, const std::string& name, std::string& out, std::string* objectName);
/* The UTF-8 character at text[at]: its code point, its length in *size (a
 * byte that begins no character counts alone, as U+FFFD). */
unsigned ExportNameCharacter(std::string_view text, size_t at, size_t* size);
/* Whether an XML name may hold the character beyond ASCII (first: as its
 * first character) for every parser: letters of the common scripts, and
 * after the first their marks, digits and extenders. */
bool ExportNameMayHold(unsigned codePoint, bool first);
/* Stores a pool copy of text in *slot (freeing what was there); false without memory. */
bool SetItemText(LSXLsiSession* session, char** slot, const std::string& text);

/* The bracketed options of a field definition's item reference into the
 * record; false without memory. */
bool ReadFieldDefinitionOptions(LSXLsiSession* session, const std::string& formula, ITER_ITEM& item);

/* The item list into records: 0 (count set), 1028 empty list or no output,
 * 263 no memory, 257 syntax error or duplicate (text in "KorbaneResult",
 * HTTP status 400). systemFields, when given, is set to 1 by a "$" name. */
WORD ParseIterItemDefinitions(LSXLsiSession* session, WORD format, const char* itemList, WORD* count,
                              ITER_ITEM* records, int* systemFields);

/* ---- Template variables, titles, sorting ---- */

/* LMBCS text in the character set csid (out); false when the set cannot be
 * loaded or the text not translated. */
bool LMBCSInCharacterSet(const char* text, size_t length, WORD csid, std::string& out);

/* "$$Name" variables of a template text (capacity bytes with the NUL)
 * replaced in place by the note's items; the length afterwards. */
WORD ReplaceIterVars(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD format, int plain);
/* "@ChunkStr(name)" (a quoted formula string) and "@ChunkNum(name)" (a
 * number) replaced in place by the chunk's properties; the length afterwards. */
WORD ReplaceIterChunkVars(LSXLsiSession* session, OrvekRTChunk* chunk, NOTEHANDLE note, char* text, WORD capacity,
                          WORD format, int plain, WORD csid);
/* Whether the chunk passes a selection formula over its properties. */
BOOL IterChunkMatches(LSXLsiSession* session, OrvekRTChunk* chunk, NOTEHANDLE note, const char* formula, WORD format,
                      int plain, WORD csid);
/* Readers of a chunk's named properties for the chunk variables: the
 * chunk's own getters (tests put fakes in their place). */
struct export_chunk_properties {
    WORD (*text)(OrvekRTChunk* chunk, const char* name, char* out, WORD maxLength);
    double (*number)(OrvekRTChunk* chunk, const char* name);
};
extern export_chunk_properties ExportChunkProperties;

/* ---- The run record ---- */

#define EXPORT_OUTPUT_SIZE 65406
#define EXPORT_PATH_SIZE 2048
#define EXPORT_FORMAT_PLAIN_TEMPLATE 4
#define EXPORT_FORMAT_HTML_TEMPLATE 8

enum class export_flavour { plain, cloudant, videda, mongodb, salesforce, watson };
enum class export_field_files { none, html, web_archive };

/* The state of one export, from start to end. */
struct export_run {
    /* Arguments. */
    OrvekCollection* collection = nullptr;
    LSXLsiSession* session = nullptr;
    std::string path;
    bool has_path = false;
    std::string rich_text_format;
    std::string item_list;
    std::string linked_item_list;
    WORD format = 0;
    std::string options;
    bool to_file = false;
    bool has_only_document = false;
    UNID only_document{};

    /* Marked option pairs (at most 40; later pairs are not seen). */
    const char* keys[PROPERTY_MARK_CAPACITY] = {};
    WORD key_lengths[PROPERTY_MARK_CAPACITY] = {};
    WORD key_count = 0;

    /* Settings of the calling interface. */
    WORD debug_level = 0;
    bool plain_text = false;
    NOTEHANDLE format_document = 0;
    bool sort = false;
    export_flavour flavour = export_flavour::plain;
    bool single_object = false;
    bool videda_metadata = false;
    bool include_unid = false;
    bool include_parent_unid = false;
    bool omit_empty_parent = false;
    std::string salesforce_id_item = "$SFDC";
    WORD date_mode = 0;
    WORD csid = 0;
    bool separate_list_entries = true;
    bool unid_folders = true;
    bool use_cdata = true;
    bool all_items = false;
    bool skip_extracts = true;
    bool rich_text_event = false;
    export_field_files field_files = export_field_files::none;
    std::string separator = ",";
    std::string indent;
    std::string empty_closer;
    bool skip_doctype = false;
    bool md5_as_name = false;
    std::string render_properties;
    bool responses_wanted = false; /* notes are opened with their response table */

    /* Destinations. */
    std::string output_directory;
    std::string attachment_directory;
    std::string attachment_base;
    char* buffer = nullptr;      /* caller's or own */
    bool own_buffer = false;
    size_t buffer_size = EXPORT_OUTPUT_SIZE;
    size_t write_position = 0;
    bool overflowed = false;     /* a caller's buffer filled up */
    FILE* file = nullptr;
    std::string file_path;       /* confined path of the open output file */
    bool event_output = false;
    WORD event_threshold = 0;
    DWORD rows_per_file = 0;
    std::string title_line_copy;
    std::string direct_print;
    bool add_bom = false;
    DWORD rows_written = 0;

    /* Selection and order. */
    std::vector<UNID> excluded;
    bool has_resume_point = false;
    UNID resume_after{};
    DWORD report_interval = 0;
    bool raise_on_buffer_limit = false;
    std::string unique_id_formula;
    std::string export_name;
    std::string unid_text;
    TIMEDATE start_time{};
    TIMEDATE last_report{};
    TIMEDATE document_time{};

    /* Item table. */
    ConvertContext13* items = nullptr;

    /* Filled and read by the per-document writers; their own state. */
    void* writer_state = nullptr;
};

/* The format name of the messages: "CSV", "JSON" or "XML". */
const char* ExportFormatName(WORD format);

/* Option lookups over the run's marked pairs. */
bool ExportOption(const export_run& run, const char* key, std::string& value, WORD maxLength = 4095);
/* BOOL options: default true, only "No" turns off; default false, only "Yes" turns on. */
bool ExportOptionBool(const export_run& run, const char* key, bool def);
/* An option whose text the output carries (a URL base, a link directory,
 * markup written as given, a file name): options come in LMBCS like every engine text,
 * the output is UTF-8, so the value is read as ExportOption and converted
 * here (a character without a Unicode form becomes U+FFFD). */
bool ExportOptionText(const export_run& run, const char* key, std::string& value, WORD maxLength = 4095);

/* Start of a run: arguments, options of the calling interface, flavour,
 * character set, render property string. 0 or a status. */
STATUS ExportReadOptions(export_run& run);
/* The format documents a caller has opened for an export: "DirectHandle="
 * names a note handle, and option strings arrive from requests, so only a
 * handle registered here is taken (others are ignored with a log line). */
void RegisterExportFormatDocument(NOTEHANDLE note);
void UnregisterExportFormatDocument(NOTEHANDLE note);
/* The property string of every rich-text rendering (destinations settled). */
void ExportBuildRenderProperties(export_run& run);
/* Output directory, attachment directory, log, output file, buffer, MIME
 * block and byte order mark. 0, or a status (last error set). */
STATUS ExportOpenDestinations(export_run& run);
/* Hands the pending output to the file or event, or keeps it. */
void ExportFlush(export_run& run);
/* Appends text at the write position; into a caller's buffer it stops at a
 * whole character and marks the overflow (false). */
bool ExportAppend(export_run& run, const char* text, size_t length);
/* CSV roll-over before a document; 0 or 263 (run must end). */
STATUS ExportRollOver(export_run& run);
/* ExcludeUNIDs=, ResumeAfterUNID=, ReportInterval=, RaiseErrorOnBufferLimit=. */
void ExportReadSelection(export_run& run);
/* 0 when the first entry's database is open; else a status (nothing written). */
STATUS ExportCheckDatabase(export_run& run);
/* The pass over the first documents that fills or types the item table;
 * 546 "No documents found" (last error set), 257 interrupted, or 0. */
STATUS ExportDiscover(export_run& run);
/* Every entry in order through ExportWriteDocument. */
STATUS ExportDocumentLoop(export_run& run);
/* Closes files, frees buffers and the item table. */
void ExportCleanUp(export_run& run);

/* ---- Steps provided by the per-document writers ---- */

/* Reads the format document's "Fmt" and rewrites the format bits. */
STATUS ExportReadFormatDocument(export_run& run);
/* Related-document, repeat and template options, and the item table from
 * field definitions or item lists. 0 or a status (last error set). */
STATUS ExportPrepareItems(export_run& run);
/* Metadata switches, CSV title line, JSON root, XML declaration and root. */
STATUS ExportWriteHeader(export_run& run);
/* One document, all its repeats and items; 0, or a status that ends the run
 * (last error set). */
STATUS ExportWriteDocument(export_run& run, orvek_collection* entry, NOTEHANDLE note);
/* Closing of the output with the count, after the last document. */
STATUS ExportWriteTrailer(export_run& run);
/* Frees what the per-document writers keep in writer_state. */
void ExportFreeWriterState(export_run& run);

/* The engine itself (the collection's SaveAsIterInternal runs it). */
void ExportCollection(OrvekCollection* collection, const char* path, const char* richTextFormat,
                      const char* itemList, const char* linkedItemList, WORD format, const char* properties,
                      WORD propertiesLength, char* outputBuffer, int toFile, const UNID* onlyDocument,
                      QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);

#endif
