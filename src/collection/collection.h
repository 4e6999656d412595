/* Document collections: OrvekCollection, an ordered list of document
 * references over up to 14 databases, with its database slots and form
 * notes, its entries (one document, or the rows of a view read when the list
 * is walked), the gatherers that fill it (views, formulas, full-text
 * queries, note IDs, ID tables, doc links), the selection engines behind them
 * (into a collection or into an ID table), view column reading, views saved
 * from definitions, and the export front ends over the export engine. */
#ifndef TOLVO_COLLECTION_COLLECTION_H
#define TOLVO_COLLECTION_COLLECTION_H

#include <stdio.h>

#include <map>
#include <memory>
#include <string>

#include <vadav/search.h>
#include <vadav/types.h>
#include <vadav/view.h>

#include "session/selection.h"
#include "session/session.h"

class OrvekCollection;
class OrvekRTItem;
struct orvek_collection;

/* Slots: the arrays have room for 15, of which 14 are ever used. */
#define COLLECTION_SLOTS 15
#define COLLECTION_MAX_DATABASES 14
/* Answer texts a link or export-name callback may leave. */
#define COLLECTION_ANSWER_TEXTS 6
/* Kinds counted by RenderingImproved. */
#define RENDERING_KINDS 25

/* Entry flags. */
#define ENTRY_DOCUMENT 0x0001
#define ENTRY_VIEW 0x0002
#define ENTRY_ANNOTATED 0x0010

/* Export format codes. */
#define EXPORT_FORMAT_CSV 1
#define EXPORT_FORMAT_JSON 2
#define EXPORT_FORMAT_XML 16
/* Error class an export leaves when RaiseErrorOnFieldSizeLimit= stopped it
 * at a CSV field cut to its limit. */
#define EXPORT_FIELD_CUT_CLASS 20034

/* Callbacks of a collection (their results are ignored by the raisers). */
typedef WORD (*CollActOnTextCallback)(OrvekCollection* collection, char* text, WORD length);
typedef WORD (*CollActOnResultCallback)(OrvekCollection* collection, OrvekRTItem* item);
typedef WORD (*QueryExportNamesCallback)(OrvekCollection* collection, char* a, char* b, char* c);
typedef WORD (*QueryLinkDataCallback)(OrvekCollection* collection, WORD linkKind, char* replicaText,
                                      WORD replicaLength, TIMEDATE* replicaId, UNID* viewUnid, UNID* noteUnid,
                                      char* text1, WORD length1, char* text2, WORD length2, char* text3,
                                      WORD length3);

/* One cached form note of a slot. */
struct formcache_info {
    char* form_name; /* new[] copy */
    NOTEID form_note_id;
    char colour[8];
    NOTEHANDLE note;
    formcache_info* next;
};

/* One category of the title and category computation (allocated with new,
 * owned by the collection). */
struct category_info {
    char category1[64];
    char category2[64];
    orvek_collection* first_entry;
    orvek_collection* last_entry;
    category_info* next;
};

/* A document entry's annotation: title and category (filled by the title
 * and category computation) and the entry whose doc links brought it in. */
struct entry_annotation {
    char title[64];
    category_info* category;
    orvek_collection* next_in_category;
    orvek_collection* linked_from;
};

/* A view entry's reading state. The entry stands for the rows from `start`
 * on: `span` rows of them (a key's matches, a thread), or to the end when
 * span is 0; `limit` (MaxToAdd at creation, 0 none) caps the rows a walk
 * reads. */
struct view_read_state {
    HCOLLECTION collection; /* owned */
    COLLECTIONPOSITION position;
    NOTEID thread_note_id;
    char key[132];
    char form[64];
    DWORD limit;
    DWORD rows_read;
    COLLECTIONPOSITION start;
    DWORD span;
};

/* One element of a collection's list. */
struct orvek_collection {
    /* A document entry; annotate non-zero gives it an annotation at once.
     * Without collection or link it stays unlinked with flags 0. */
    orvek_collection(OrvekCollection* collection, const NOTELINK* link, int annotate);
    /* A view entry that takes the open view collection over. start null:
     * the view's first row; span 0: every row from there. Zero handle or no
     * memory: flags 0, unlinked, the handle is not taken. */
    orvek_collection(OrvekCollection* collection, HCOLLECTION viewCollection, const char* key,
                     const DWORD* threadNoteId, const NOTELINK* link, const char* form,
                     const COLLECTIONPOSITION* start = nullptr, DWORD span = 0);
    ~orvek_collection();
    orvek_collection(const orvek_collection&) = delete;
    orvek_collection& operator=(const orvek_collection&) = delete;

    /* 1 when the entry is (now) annotated; 0 for a view entry. */
    int Annotate();
    /* The entry carrying the current document: start with GetNext(1, 1) on
     * the first entry, go on with GetNext(0, 1) on the entry returned; null
     * at the end. everyRow 0 passes over category rows of a view. */
    orvek_collection* GetNext(int first, int everyRow);

    entry_annotation* annotation = nullptr; /* document entries */
    view_read_state* view = nullptr;        /* view entries */
    WORD flags = 0;
    NOTELINK link{};
    DWORD document_count = 0;
    WORD indent_level = 0;
    orvek_collection* next = nullptr;
    OrvekCollection* collection = nullptr;

private:
    /* One step of GetNext on this entry alone; *moveOn when the walk goes
     * to the next entry. */
    orvek_collection* Step(int first, int everyRow, bool* moveOn);
};

/* The export engine: writes the collection as CSV, JSON or XML to a file,
 * into outputBuffer (one NUL-terminated text of at most 65406 bytes) or
 * portion by portion to the ActOnText callback; failures in last_error. The
 * collection's own ExportCollection (export.h); a test may put another in
 * its place. */
typedef void (*collection_export_engine)(OrvekCollection* collection, const char* path,
                                         const char* richTextFormat, const char* itemList,
                                         const char* linkedItemList, WORD format, const char* properties,
                                         WORD propertiesLength, char* outputBuffer, int toFile,
                                         const UNID* onlyDocument, QueryLinkDataCallback queryLinkData,
                                         CollActOnTextCallback actOnText);
extern collection_export_engine CollectionExportEngine;

/* One archive run (HTML page, web archive, mail archive) as the archive
 * entry points hand it to the archive engine. The property text is the
 * caller's, with room for COLLECTION_ARCHIVE_PROPERTY_ROOM bytes: the run
 * appends its settled options to it (" Capsule='2'" when absent, the
 * prefix and page extension) only when they fit, else it fails with 1150
 * and the text is left as it was. */
#define COLLECTION_ARCHIVE_PROPERTY_ROOM 1024
#define ARCHIVE_KIND_HTML 0
#define ARCHIVE_KIND_WEB 1
#define ARCHIVE_KIND_MAIL 2
struct collection_archive_request {
    const char* file_name;    /* main output file; null: nothing to files */
    WORD kind;                /* ARCHIVE_KIND_*; other non-zero values are a web archive */
    const char* content_type; /* header text of the HTML part (MIME kinds); null: the writer's own */
    const char* format;       /* "HTML" or "XHTML"; null or empty: "HTML" */
    char* mime_options;       /* null: the property text */
    WORD mime_length;         /* 0: measured */
    char* properties;
    WORD properties_length; /* 0: measured */
    char* buffer;           /* with length: the item writers' output buffer */
    DWORD* length;
    int to_file;
    CollActOnTextCallback act_on_text;       /* null: the collection's own */
    QueryLinkDataCallback query_link_data;   /* null: the collection's own */
    OrvekRTItem* before;
    OrvekRTItem* after;
};
/* The archive engine is the export floor's (collection/services.h). */

class OrvekCollection {
public:
    explicit OrvekCollection(LSXLsiSession* session);
    ~OrvekCollection();
    OrvekCollection(const OrvekCollection&) = delete;
    OrvekCollection& operator=(const OrvekCollection&) = delete;

    /* Events. */
    void RaiseActOnResult(OrvekRTItem* item);
    void RaiseActOnText(char* text, WORD length);
    void RaiseQueryExportNames(char* a, char* b, char* c);
    void RaiseQueryLinkData(char* firstText, WORD firstWord, WORD linkKind, char* replicaText,
                            char* viewUnidText, char* noteUnidText, char* text1, char* text2, char* text3);
    void SetActOnText(CollActOnTextCallback callback);

    /* The first entry, in list order, whose note UNID is this one; null when none. */
    orvek_collection* ExistsInCollection(const UNID* unid);
    /* The first entry of that replica and note UNID; null when none. */
    orvek_collection* FindEntry(const DBID& replicaId, const UNID& unid);
    double GetPropertyNumber(const char* name);
    WORD SetPropertyNumber(const char* name, double value);

    /* Slots. */
    BOOL MakeDatabaseAvailable(const DBID* replicaId);
    BOOL GetAvailableDatabase(const DBID* replicaId, int open);
    void CloseAllDatabases();
    void OpenAllDatabases();
    void ReopenAllDatabasesInThread();
    void CloseAllDatabasesInThread();
    /* colour holds 8 bytes, background 12. */
    NOTEHANDLE RenderFormHandle(const char* formName, const char* suffix, char* colour, char* background);

    /* Gatherers: the growth of Count (or whether one entry was added). */
    DWORD AddByView(const char* server, const char* database, const char* view, const char* key,
                    const char* properties);
    DWORD AddByFormula(const char* server, const char* database, const char* formula, const char* properties);
    DWORD AddByFormulaInternal(DBHANDLE database, const char* formula, const char* properties);
    DWORD AddByFTSearch(const char* server, const char* database, const char* query, const char* properties);
    BOOL AddDoc(const char* server, const char* database, const char* document);
    BOOL AddDocBackend(NOTEHANDLE note);
    DWORD AddIDTable(DBHANDLE database, DHANDLE idTable);
    DWORD AddLinked(const char* properties);

    /* Titles and categories of the entries (from formulas, item names or
     * the Title=, Category1=, Category2= options): 0, 257 an entry that
     * cannot be annotated, 1028 no entries, or a formula's status. */
    WORD SetTitleAndCats(const char* title, const char* category1, const char* category2, const char* properties);
    /* Orders the entries by category 1, category 2 and title (Sort=,
     * TitleSort=, Cat1Sort=, Cat2Sort=); 0 when titles failed (last error
     * set), else 1. */
    WORD SortCollection(const char* title, const char* category1, const char* category2, const char* properties);

    /* The export engine and its front ends. */
    void SaveAsIterInternal(const char* path, const char* richTextFormat, const char* itemList,
                            const char* linkedItemList, WORD format, const char* properties,
                            WORD propertiesLength, char* outputBuffer, int toFile, const UNID* onlyDocument,
                            QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);
    void SaveAsIterInternal(const char* path, const char* richTextFormat, const char* itemList,
                            const char* linkedItemList, WORD format, const char* properties,
                            WORD propertiesLength, char* outputBuffer, int toFile,
                            QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);
    void GenerateCSV(const char* richTextFormat, const char* itemList, const char* linkedItemList,
                     const char* properties, WORD propertiesLength, char* outputBuffer,
                     QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);
    void GenerateJSON(const char* richTextFormat, const char* itemList, const char* linkedItemList,
                      const char* properties, WORD propertiesLength, char* outputBuffer,
                      QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);
    void GenerateXML(const char* richTextFormat, const char* itemList, const char* linkedItemList,
                     const char* properties, WORD propertiesLength, char* outputBuffer,
                     QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText);
    /* A new[] buffer of 65406 bytes (the caller deletes it), null without memory. */
    char* GenerateCSV(const char* itemList, const char* properties, WORD propertiesLength,
                      const char* linkedItemList);
    char* GenerateJSON(const char* itemList, const char* properties, WORD propertiesLength,
                       const char* linkedItemList);
    char* GenerateXML(const char* itemList, const char* properties, WORD propertiesLength,
                      const char* linkedItemList);
    BOOL ExportToCSV(const char* path, const char* richTextFormat, const char* itemList,
                     const char* linkedItemList, const char* properties, WORD propertiesLength,
                     QueryLinkDataCallback queryLinkData);
    BOOL ExportToJSON(const char* path, const char* richTextFormat, const char* itemList,
                      const char* linkedItemList, const char* properties, WORD propertiesLength,
                      QueryLinkDataCallback queryLinkData);
    BOOL ExportToXML(const char* path, const char* richTextFormat, const char* itemList,
                     const char* linkedItemList, const char* properties, WORD propertiesLength,
                     QueryLinkDataCallback queryLinkData);
    BOOL ExportToJSON(const char* path, const char* itemList, const char* properties, WORD propertiesLength,
                      const char* linkedItemList);
    BOOL ExportToXML(const char* path, const char* itemList, const char* properties, WORD propertiesLength,
                     const char* linkedItemList);
    BOOL ExportToCSV(const char* path, const char* itemList, const char* properties,
                     const char* linkedItemList);
    /* Archive entry points (collection/archive_frontends.cpp). The Export
     * forms check the file's extension first (1028, class 20017, the
     * message posted and logged, nothing written) and answer TRUE when
     * last_error is 0 afterwards. */
    void SaveAsMIMEInternal(const char* fileName, WORD kind, const char* contentType, const char* format,
                            char* mimeOptions, WORD mimeLength, char* properties, WORD propertiesLength,
                            char* buffer, DWORD* length, int toFile, CollActOnTextCallback actOnText,
                            QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);
    void SaveAsMIMEInternal(const char* fileName, WORD kind, const char* contentType, const char* format,
                            char* mimeOptions, WORD mimeLength, char* properties, WORD propertiesLength,
                            char* buffer, DWORD* length, int toFile, QueryLinkDataCallback queryLinkData,
                            OrvekRTItem* before, OrvekRTItem* after);
    void GenerateWebArchive(const char* contentType, const char* format, char* mimeOptions, WORD mimeLength,
                            char* properties, WORD propertiesLength, char* buffer, DWORD* length,
                            QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText,
                            OrvekRTItem* before, OrvekRTItem* after);
    BOOL ExportToWebArchive(const char* fileName, const char* contentType, const char* format, char* mimeOptions,
                            WORD mimeLength, char* properties, WORD propertiesLength,
                            QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);
    BOOL ExportToMailArchive(const char* fileName, const char* contentType, const char* format,
                             char* mimeOptions, WORD mimeLength, char* properties, WORD propertiesLength,
                             QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);
    /* The archive rendered into a pool block and attached to the note that
     * "AttachNoteHandle=" names, in the open database "AttachDBHandle="
     * names (both must be handles this collection has open, the note one
     * of that database); FALSE, logged, when there is no output or target. */
    BOOL ExportToWebArchiveAttachment(const char* fileName, const char* contentType, const char* format,
                                      char* mimeOptions, WORD mimeLength, char* properties,
                                      WORD propertiesLength, QueryLinkDataCallback queryLinkData,
                                      OrvekRTItem* before, OrvekRTItem* after);
    void GenerateHTML(const char* format, char* properties, WORD propertiesLength, char* buffer, DWORD* length,
                      QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText, OrvekRTItem* before,
                      OrvekRTItem* after);
    void GenerateHTML(const char* format, char* properties, WORD propertiesLength, char* buffer, DWORD* length,
                      QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);
    BOOL ExportToHTML(const char* fileName, const char* format, char* properties, WORD propertiesLength,
                      QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);
    BOOL ExportToHTML(const char* fileName, const char* format, char* properties, WORD propertiesLength);
    /* The page writer leaves no length, so this ends in the failed-attach
     * branch (logged) and answers FALSE. */
    BOOL ExportToHTMLAttachment(const char* fileName, const char* format, char* properties,
                                WORD propertiesLength, QueryLinkDataCallback queryLinkData, OrvekRTItem* before,
                                OrvekRTItem* after);
    /* The extension check of the archive and EPUB entry points: FALSE
     * (1028, class 20017, the message with the extension posted and logged)
     * when the file name's extension is one of refused. */
    BOOL ArchiveExtensionAccepted(const char* fileName, const char* const* refused, const char* message);
    /* One document as JSON: a new[] text the caller deletes, or null. */
    char* GetFirstDoc(const char* itemList, const char* properties, WORD propertiesLength);
    char* GetNextDoc(const char* unid, const char* itemList, const char* properties, WORD propertiesLength);
    char* GetDocByUNID(const char* unid, const char* itemList, const char* properties, WORD propertiesLength);
    int RenderingImproved(const char* filter, DWORD* counts, int countDocuments, DWORD* documentsImproved,
                          DWORD* documentsChecked);
    DWORD RenderingImproved(const char* properties, DWORD* doclinks, DWORD* cellBorders, DWORD* tabbedTables,
                            DWORD* horizontalRules, DWORD* storedForm, DWORD* layoutRegions,
                            DWORD* hotspotButtons, DWORD* hotspotText, DWORD* imagePadding,
                            DWORD* imageBorder, DWORD* tableBorder, DWORD* imageResources, DWORD* popups,
                            DWORD* highlighteds, DWORD* simpleSection, DWORD* fancySection,
                            DWORD* computedText, DWORD* checkmarks, DWORD* radioChecks, DWORD* hideFlags,
                            DWORD* hideFormulas, DWORD* deferredImages, DWORD* captionTables,
                            DWORD* gradients, DWORD* rowHeights);

    /* Fields, in the record's order. */
    WORD last_error;
    WORD error_class;
    LSXLsiSession* session;
    OrvekCollection* next_collection;
    char* server_names[COLLECTION_SLOTS];
    char* db_paths[COLLECTION_SLOTS];
    DWORD Count;
    DWORD MaxToAdd;
    DWORD SkipInitial;
    DWORD MaxDocs;
    DWORD EntriesProcessed;
    WORD current_slot;
    category_info* first_category;
    category_info* last_category;
    DBHANDLE db_handles[COLLECTION_SLOTS];
    DBHANDLE saved_handles[COLLECTION_SLOTS];
    DBID replica_ids[COLLECTION_SLOTS];
    WORD slot_count;
    formcache_info* form_caches[COLLECTION_SLOTS];
    char* render_with_form;
    WORD answer_kind;
    WORD answer_word2;
    char* answer_texts[COLLECTION_ANSWER_TEXTS];
    void* caller_context;
    orvek_collection* first_entry;
    orvek_collection* last_entry;
    CollActOnResultCallback ActOnResult;
    CollActOnTextCallback ActOnText;
    QueryLinkDataCallback QueryLinkData;
    QueryExportNamesCallback QueryExportNames;
    DWORD document_error_mark;
    FILE* log_file;
    WORD log_level;
    /* The file names (UTF-8, without extension) an export to files gives
     * its documents' pages when they are not named by their UNIDs, by the
     * UNID text of the note; empty otherwise. The pages link each other by
     * them. */
    std::map<std::string, std::string> page_names;

private:
    friend struct orvek_collection;
    struct UnidIndex;

    /* Links an entry at the end of the list and counts it. */
    void Append(orvek_collection* entry, DWORD count);
    /* The database's slot made current (registered when new); false when
     * all slots are taken. */
    bool RegisterDatabase(DBHANDLE db);
    void ApplyMaxToAdd(const char* properties);
    /* Opens the database as the request's user, registers its slot, runs
     * the selection and keeps or closes the database; the growth of Count.
     * viewOptions: "MaxToAdd=" and "SkipInitial=" are read once registered. */
    DWORD SelectFrom(const char* server, const char* database, const char* properties, bool viewOptions,
                     const char* selection, const char* key, const DWORD* threadNoteId, int fullText);
    /* After a selection: the database kept in the current slot when the
     * collection grew and the slot has none, else closed. */
    void KeepOrClose(DBHANDLE db, DWORD start, WORD slot);
    /* Opens a slot's database as the request's user; false when the path
     * could not be found (the handle stays 0 either way on failure). */
    bool OpenSlot(WORD slot);
    void FreeFormCache(WORD slot);
    BOOL ExportChecked(const char* path, const char* const* refused, const char* message, WORD format,
                       const char* richTextFormat, const char* itemList, const char* linkedItemList,
                       const char* properties, WORD propertiesLength, QueryLinkDataCallback queryLinkData);
    char* GenerateNew(WORD format, const char* itemList, const char* properties, WORD propertiesLength,
                      const char* linkedItemList);
    char* OneDocument(const UNID* target, const char* itemList, const char* properties,
                      WORD propertiesLength);
    BOOL ArchiveAttachment(const char* fileName, WORD kind, const char* contentType, const char* format,
                           char* mimeOptions, WORD mimeLength, char* properties, WORD propertiesLength,
                           QueryLinkDataCallback queryLinkData, OrvekRTItem* before, OrvekRTItem* after);

    std::unique_ptr<UnidIndex> index_;
    DWORD view_entries_ = 0;
    bool handed_over_ = false; /* between ReopenAllDatabasesInThread and CloseAllDatabasesInThread */
};

/* The free ActOnText callbacks. */
WORD ActOnTextGenerateMIMEForCollection(OrvekCollection* collection, char* text, WORD length);
WORD OverflowActOnText(OrvekCollection* collection, char* text, WORD length);

/* ---- Selections ---- */

/* What a selection into a collection hands to each document it adds. */
struct collection_add_context {
    OrvekCollection* collection;
    DBHANDLE database;
    NOTELINK link;
    DWORD start_count;
    DWORD include_limit;
    DWORD skip;
    DWORD report_interval;
    DWORD allow_duplicates;
};

/* Fills the collection from a full-text query (fullText non-zero), a
 * selection formula, or a view (every row; the rows of a key; key
 * "<Thread>" with *threadNoteId: a document and its responses). */
STATUS ViewSelectionToCollection(LSXLsiSession* session, OrvekCollection* collection, DBHANDLE database,
                                 const char* selection, const char* key, const DWORD* threadNoteId,
                                 int fullText, const char* properties);
/* noteId 0: the document whose UNID is in the context's link. */
STATUS AddIDToCollection(collection_add_context* context, NOTEID noteId, WORD indentLevel);
STATUS AddIDUniqueToCollection(void* context, SEARCH_MATCH* match, void* summary);

/* ---- View columns ---- */

/* One visible column of a view. */
struct report_column {
    char item_name[64];
    char title[64];
    char* formula;  /* pool copy, null when none or not asked for */
    char* constant; /* pool copy, null when none or not asked for */
    WORD display_width;
    DWORD font_id;
    report_column* next;
};

/* viewData: 16 bytes, cleared once the view's format is found. */
/* *fault (when given): the memory status when the columns could not be
 * read for want of memory, else 0. */
report_column* GetColumnDataFromView(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                                     void* viewData, int withFormulas, STATUS* fault = nullptr);
void CleanupReportColumns(LSXLsiSession* session, report_column* list);
/* The view's columns as an export item list; 0, or the memory status when
 * they could not be read for want of memory (no list is no answer then). */
int GenerateItemListFromFromView(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                                 char* buffer, int bufferSize, int skipFormulasWithQuotesOrAssignments);

/* ---- Views saved from definitions ---- */

struct view_column_definition {
    char* title;
    char* item_name; /* none: SaveView gives "Item<n>" (malloc; the definition owns it) */
    char* formula;
    VIEW_COLUMN_FORMAT format;
    VIEW_COLUMN_FORMAT2 format2;
    view_column_definition* next;
};

struct view_definition {
    char* title;
    char* selection;
    VIEW_TABLE_FORMAT table_format;
    VIEW_TABLE_FORMAT2 table_format2;
    view_column_definition* first_column;
};

/* Fills the open note as a view and updates it; the note stays the caller's. */
STATUS SaveView(DBHANDLE database, NOTEHANDLE note, void* reserved, view_definition* definition);

/* ---- The archive entry points' extension check ---- */

/* The check's refusal: message (a format with one %s) filled with the file
 * name's extension when that is one of refused (any case); "" when it is not. */
std::string ExtensionRefusal(const char* fileName, const char* const* refused, const char* message);
/* That refusal for the file name of an archive of kind (ARCHIVE_KIND_*), as
 * ExportToHTML, ExportToMailArchive and ExportToWebArchive refuse it. */
std::string ArchiveExtensionRefusal(WORD kind, const char* fileName);

/* ---- The character set of a CSV export ---- */

/* What a CSV export writes for its Charset= value (null or "": none): the
 * set's CSID (0: the text's own UTF-8) and the name its Content-Type label
 * gives. False, with neither set, for a name no set answers to and for a set
 * whose bytes a CSV text cannot carry (UTF-16's NUL bytes, the engine's own
 * LMBCS groups, a set the platform cannot write). */
bool ExportCSVCharacterSet(const char* value, WORD* csid, std::string* label);
/* What a CSV export of the collection writes before its first document (its
 * title line with FieldTitles=Yes and an item list), to actOnText: the
 * answer of a request whose collection holds no document. */
void ExportCSVTitleLine(OrvekCollection* collection, const char* itemList, const char* properties,
                        WORD propertiesLength, CollActOnTextCallback actOnText);

/* The refusal of such a value (the value for %s), as the log and an answer give it. */
constexpr const char* kCSVCharacterSetRefusal = "Character set '%s' not available for CSV";

/* The collection's link in the session's list, and its deletion (taken off
 * the list first). */
OrvekCollection** CollectionNextLink(OrvekCollection* collection);
void DestroyCollection(OrvekCollection* collection);

/* ---- What the renderer reports to a collection it renders for ---- */

/* The ActOnText event with its status (0 when none is set), and whether one is set. */
STATUS CollectionActOnText(OrvekCollection* collection, char* text, WORD length);
BOOL CollectionHasActOnText(OrvekCollection* collection);
/* The place (1 for the first entry) of the collection's first entry of one
 * document whose note is that UNID; 0 when no such entry holds it. */
DWORD CollectionDocumentPlace(OrvekCollection* collection, const UNID* note);
/* The name the running export gives that document's page (page_names); null when none. */
const char* CollectionDocumentPageName(OrvekCollection* collection, const UNID* note);
/* Whether a QueryLinkData handler is set; the QueryLinkData event (link
 * kind, replica text or URL, view and note UNID texts, texts 1 to 3) and
 * the answer kind and answer texts 1 to 3 it leaves (each null when not
 * given). */
BOOL CollectionHasQueryLinkData(OrvekCollection* collection);
void CollectionQueryLinkData(OrvekCollection* collection, WORD linkKind, char* replicaText, char* viewText,
                             char* noteText, char* text1, char* text2, char* text3, WORD* answerKind,
                             const char* answers[3]);
/* The QueryExportNames event with a file's kind, path and link; the
 * answered path and link (each null without an answer). */
void CollectionQueryExportNames(OrvekCollection* collection, char* kind, char* path, char* url,
                                const char** newPath, const char** newUrl);

#endif
