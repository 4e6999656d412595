/* The chunk folder's front header: chunk definitions, the engine's
 * vocabulary, sort rows, paragraph definitions, the engine driver and the
 * chunk object OrvekRTChunk, a selection inside one rich-text item through
 * which every edit and reading of rich text runs. */
#ifndef TOLVO_CHUNK_CHUNK_H
#define TOLVO_CHUNK_CHUNK_H

#include <stddef.h>
#include <stdio.h>

#include <string>

#include <vadav/types.h>

#include "chunk/chunkdef.h"
#include "records/paragraphs.h"
#include "chunk/sortrows.h"
#include "chunk/vocabulary.h"
#include "item/services.h"
#include "records/chunkproc.h"

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;
class OrvekCollection;
struct xml_properties_info;
class zipstorage;
struct record_storage;
struct image_packet;

/* Statuses of the chunk engine. */
constexpr WORD kNoChange = 1298; /* an engine call that changed nothing; for Exists: the target is there */
constexpr WORD kNothingToSort = 1026; /* a sort step without two rows with text */

/* Event-return text slots 1 to 6. */
#define CHUNK_EVENT_SLOTS 6
/* The marker of the chunk's private record. */
#define RTCHUNK_MARKER 2660
/* Insertions go after the chunk (1) or before it (0, for one call). */
#define CHUNK_APPEND 1
#define CHUNK_INSERT 0

typedef WORD (*ActOnTextCallback)(OrvekRTChunk* chunk, const char* text, WORD length);
typedef WORD (*ChunkQueryLinkDataCallback)(OrvekRTChunk* chunk, WORD linkKind, const char* hint,
                                           WORD hintLength, TIMEDATE* replicaId, UNID* viewUnid,
                                           UNID* noteUnid, const char* text1, WORD length1, const char* text2,
                                           WORD length2, const char* text3, WORD length3);
typedef WORD (*ChunkQueryExportNamesCallback)(OrvekRTChunk* chunk, char* a, char* b, char* c);

/* The chunk's private record. */
struct _internal_RTCHUNK {
    _internal_RTCHUNK();
    ~_internal_RTCHUNK();
    _internal_RTCHUNK(const _internal_RTCHUNK&) = delete;
    _internal_RTCHUNK& operator=(const _internal_RTCHUNK&) = delete;
    /* The marker 2660 and every other field zero; owns nothing afterwards. */
    void InitializeVariables();

    WORD marker;
    DWORD reserved[2];
    DWORD matched;         /* a matching pass found and treated a match */
    chunkdef_info* levels; /* the definition's clause chain, owned */
    DHANDLE field_handles[5];
    void* field_buffers[5];
    xml_properties_info* render_context; /* of the rendering in progress */
    DWORD simple;                        /* the definition is simple: the engine stops after its chunk */
    ActOnTextCallback act_on_text;
    ChunkQueryLinkDataCallback query_link_data;
    ChunkQueryExportNamesCallback query_export_names;
    WORD sort_count;
    sort_entry* sort_rows; /* keys are session-pool blocks */
    /* What the record builders read of the chunk (its item set by each
     * engine call). */
    rtchunk_build_data build;
    /* Style-sheet text the HTML conversion gives the chunk it imports through
     * (borrowed from the caller; null for none); the import loads it first. */
    const char* style_sheet_text;
    DWORD style_sheet_length;
    /* The inline images of a MIME body the HTML conversion imports through
     * this chunk, for its cid: references (borrowed; null for none). */
    image_packet* image_packets;
    /* The last page GenerateHTMLToEPub wrote holds a script element (a book
     * declares such a page "scripted"). */
    DWORD epub_page_scripted;
    /* While WholeText reads: every text run of the chunk is appended here
     * (borrowed), whatever its length. */
    std::string* whole_text;
};

/* Row of the chunk's property table (ascending by name, any case; a row
 * with a null name ends it). */
struct rtchunk_property {
    const char* name;
    WORD value_type;    /* 3 number, 5 text */
    WORD category;      /* where the engine leaves the answer */
    WORD code;          /* the property id, the engine's first number */
    WORD get_operation; /* the engine operation that reads it */
    DWORD set_operation;
    DWORD read_only;
    DWORD boolean;
    DWORD own; /* answered by a handler of its own */
};
extern const rtchunk_property rtchunk_prop_table[];
/* The row named name (any case), or null; rows standing after one that
 * sorts later are not found. Exported with C linkage for outside callers. */
extern "C" const rtchunk_property* LookupChunkProperty(const char* name);

class OrvekRTChunk {
public:
    OrvekRTChunk(LSXLsiSession* session, OrvekRTItem* item);
    ~OrvekRTChunk();
    OrvekRTChunk(const OrvekRTChunk&) = delete;
    OrvekRTChunk& operator=(const OrvekRTChunk&) = delete;

    /* ---- Definition, zoom and navigation ---- */
    /* The canonical text of a chain into output (size bytes); -1 when it does not fit. */
    static int CalculateDefinition(const chunkdef_info* chain, char* output, size_t size);
    /* A new definition (item may be null: the chunk keeps its own); this
     * chunk, or null when the item is not connected or the text does not parse. */
    OrvekRTChunk* DefineChunk(OrvekRTItem* item, const char* definition);
    BOOL ZoomIn(const char* definition);
    void ZoomOut();
    /* A new chunk (the caller's) for a part of this one, or null. */
    OrvekRTChunk* DefineSubChunk(const char* definition);
    BOOL GetNextTarget(int = 1);
    BOOL GetPreviousTarget(int = 1);
    BOOL GetLastTarget(int = 1);
    BOOL Exists();
    DWORD FindTextChunk(int insideChunkFlag, const char* text, WORD length, const char* matchRules,
                        const char* matchFont);
    DWORD FindNamedChunk(int insideChunkFlag, const char* targetType, const char* matchText, WORD length,
                         const char* matchRules, const char* matchAdditional);

    /* ---- Named properties ----
     * The value as text into out (capacity bytes with the NUL; numbers as
     * digits) and its length; as a number. Unknown names read empty and 0. */
    WORD GetPropertyText(const char* name, char* out, WORD capacity);
    double GetPropertyNumber(const char* name);

    /* ---- Property reads with a sub-definition, property writes, values ----
     * A sub-definition narrows what the engine call selects (null: the chunk).
     * The setters answer 1 on success, 0 otherwise; a read-only property or
     * one without a handler leaves its message in the session's message
     * buffer. With no value, SetPropertyText takes the name as a property
     * string and sets the first row (in table order) it names. */
    WORD GetPropertyText(const char* name, char* out, WORD capacity, const char* subDefinition);
    double GetPropertyNumber(const char* name, const char* subDefinition);
    BOOL SetPropertyText(const char* name, const char* value, WORD length, const char* subDefinition = nullptr);
    BOOL SetPropertyNumber(const char* name, double value, const char* subDefinition = nullptr);
    /* The text (option 1: every text, joined by optionText) into out, cut on
     * a whole character below capacity; its length. */
    WORD GetTextValue(const char* subDefinition, char* out, DWORD capacity, int option, const char* optionText);
    /* Every text run of the chunk joined, in the item's character set, not
     * bounded by a result buffer, a line break inside a run (a NUL byte) as
     * a line feed; empty without text. */
    std::string WholeText();
    /* length counts characters (0: all); 0 without effect for no sub-definition. */
    WORD SetTextValue(const char* subDefinition, const char* text, WORD length, const char* secondText);
    /* Answers point into the session's result text, valid until the next
     * engine call. */
    char* GetHTMLValue(const char* attribute, const char* scope);
    void SetHTMLValue(const char* attribute, const char* value, const char* scope);
    /* Null for a maximum of 1 to 127 or when the engine produced nothing. */
    char* GetEncodedValue(WORD maximum, WORD which, WORD mode);
    char* GetTargetProperties(const char* targetType, const char* propertyName);
    char* GetTableProperties(WORD subIndex, int which, const char* subDefinition);
    char* GetTableProperties(const char* propertyName);
    WORD SetCellColor(const char* colour);
    /* One character per side (top, bottom, left, right): a side's first
     * character, "N" where it is not given. */
    WORD SetCellBorders(const char* top, const char* bottom, const char* left, const char* right);
    char* GetCellBorder(const char* side);
    BOOL FontInUse(const char* font);
    DWORD GetRichTextStat(WORD statistic);
    /* The targets of a type inside the chunk; -1 for a name that is no target. */
    long GetCount(const char* targetType);
    /* The digest in the session's result text and message buffer; the status. */
    WORD GetRichTextMD5(const char* unused);
    WORD GetTextMD5(const char* unused);

    /* ---- The one door to the engine ---- */
    WORD AlterRichText(WORD operation, DWORD a1, DWORD a2, DWORD a3, DWORD a4, const char* s1, const char* s2,
                       const char* subDefinition, OrvekRTChunk* other);
    WORD AppendRTChunk(const char* server, const char* database, NOTEID noteId, const char* itemName,
                       const char* definition, int respectParagraphStyles);
    /* Text (length bytes; 0 for none; 0xFFFF for the whole text up to its
     * NUL, however long) in the font given, else the item's pen or the
     * current font, after the chunk or, for InsertText, before it. */
    WORD AppendText(const char* text, WORD length, const char* font);
    WORD InsertText(const char* text, WORD length, const char* font);

    /* ---- Callbacks and event texts ---- */
    void SetActOnText(ActOnTextCallback callback);
    WORD RaiseActOnText(const char* text, WORD length);
    void RaiseQueryExportNames(char* a, char* b, char* c);
    /* The QueryLinkData event (nothing without a callback): the answer kind
     * is 0 before the handler runs; the handler leaves its answer kind and
     * answer texts 1 to 3 (event texts 1 to 3) in the chunk. */
    void RaiseQueryLinkData(char* ignored, WORD ignoredWord, WORD linkKind, char* hint, char* viewUnidText,
                            char* noteUnidText, char* text1, char* text2, char* text3);
    /* Slots 1 to 6; others store nothing. */
    void SetEventRetString(WORD slot, const char* text, WORD length);
    void CleanupEventRetString(WORD slot);
    WORD JSONScript(char*, int, char*);

    /* ---- Rendering (written with the renderer, which owns the render
     * context it fills) ---- */
    /* Renders the chunk (or the part a sub-definition selects) as a page
     * into the render context in the chunk's private record: options, the
     * page prologue, the body through the engine, the thread map and the
     * postscript; the page's length in the context's page size. */
    void GenerateXML(int reserved, int mime, const char* subDefinition, const char* format,
                     const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize,
                     WORD pageNumber, FILE* file, void* spare, const char* fileName, OrvekCollection* collection,
                     ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData,
                     ChunkQueryExportNamesCallback queryExportNames = nullptr);
    WORD RaiseReplaceHTMLScripting(char*, char*, char*, char*, char*);
    /* ---- Rendering front ends (with the renderer) ----
     * The page as a new pool block the caller frees (null when the page is
     * empty); into a MIME part (the caller's buffer, stream or an attached
     * page file); into an EPUB zip entry (returns ""); the design in place,
     * and the item's record chain after it. */
    char* GenerateHTML(const char* subDefinition, const char* format, const char* properties,
                       WORD propertiesLength, OrvekCollection* collection, FILE* file, ActOnTextCallback actOnText,
                       ChunkQueryLinkDataCallback queryLinkData, ChunkQueryExportNamesCallback queryExportNames);
    char* GenerateHTML(const char* subDefinition, const char* format, const char* properties, WORD propertiesLength);
    /* With a buffer, *bufferSize gets the page's length, or one more than
     * the buffer's size when the page did not fit in it and was cut. */
    void GenerateHTMLToMime(int reserved, int mime, const char* format, const char* properties,
                            WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD pageNumber, char* nameOut,
                            FILE* stream, const char* fileName, OrvekCollection* collection,
                            ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData, int* doclinkState,
                            int* collapseIcon, void* imageList, const ORIGINATORID* originator, WORD mimeItemNumber);
    char* GenerateHTMLToEPub(zipstorage* zip, const char* entryName, const char* properties, WORD propertiesLength,
                             char* unused, DWORD* unusedSize, OrvekCollection* collection,
                             ChunkQueryLinkDataCallback queryLinkData, int* doclinkState, int* collapseIcon,
                             void* imageList, const ORIGINATORID* originator, WORD mimeItemNumber);
    WORD GenerateHTMLForDesignInPlace(const char* properties, WORD propertiesLength);
    record_storage* ConvertInPlaceToHTML(const char* properties);

    /* ---- Editing fronts (fronts_*.cpp) ----
     * Each checks its arguments, stages what the operation needs in the
     * session, runs it through AlterRichText and leaves the append flag at
     * 1. Unless said otherwise the result is the status word. */
    /* A paragraph in the paragraph style and font, with a hide-when formula
     * when text and length are both given; TRUE when the status is 0 (257
     * for a formula that does not compile: nothing added). */
    BOOL AppendParagraph(const char* style, const char* font, const char* hideFormula, WORD hideFormulaLength);
    BOOL InsertParagraph(const char* style, const char* font, const char* hideFormula, WORD hideFormulaLength);
    WORD AppendTabs(WORD count);
    WORD InsertTabs(WORD count);
    WORD AppendNewLines(WORD count, int newParagraph);
    WORD InsertNewLines(WORD count, int newParagraph);
    WORD AppendPageBreak();
    WORD InsertPageBreak();
    WORD AppendAnchor(const char* text, WORD length);
    WORD InsertAnchor(const char* text, WORD length);
    /* A table of rows (1-255) x columns (1-64), 20017 otherwise; columns
     * holds at least 20 column property texts (or is null); a "Width=" of
     * more than 65535 twips is refused with 20017 before anything is written.
     * The string forms take "TableWidth=FIT..." as adjustable. */
    WORD AppendTable(WORD rows, WORD columns, int adjustable, const char* properties, const char* const* columnTexts,
                     int append);
    WORD AppendTable(WORD rows, WORD columns, const char* properties, const char* const* columnTexts);
    WORD InsertTable(WORD rows, WORD columns, const char* properties, const char* const* columnTexts);
    /* A row after (before) row RowToCopy (0: row 1) of the chunk's table, or
     * the chunk's row; 20016 on any other chunk; 1028 and nothing added when
     * the row is not there. columnTexts: 20 texts or null. */
    WORD AppendRow(int copyContents, WORD rowToCopy, const char* const* columnTexts, int append);
    WORD AppendRow(int copyContents, WORD rowToCopy, const char* const* columnTexts);
    WORD InsertRow(int copyContents, WORD rowToCopy, const char* const* columnTexts);
    WORD SplitCells();
    BOOL MergeCells(WORD top, WORD left, WORD bottom, WORD right);
    /* The rows of the chunk's table by the text of cell `row` (secondary keys
     * from the properties first); 20020 when the chunk is not a table. */
    WORD SortByRow(WORD row, int skipTitle, int numericSort, int reverseSort, const char* properties);
    WORD Sort(const char* sortBy, int numericSort, int reverseSort);
    /* A form field (SetupFieldData into the chunk's five field buffers, then
     * 2411): 0, or the status of the set-up or of an allocation. */
    WORD AppendField(const char* name, const char* type, const char* editType, const char* defaultFormula,
                     WORD defaultLength, const char* inputTranslation, WORD translationLength,
                     const char* inputValidation, WORD validationLength, const char* font, const char* choices,
                     WORD choicesLength, const char* description, const char* properties);
    WORD InsertField(const char* name, const char* type, const char* editType, const char* defaultFormula,
                     WORD defaultLength, const char* inputTranslation, WORD translationLength,
                     const char* inputValidation, WORD validationLength, const char* font, const char* choices,
                     WORD choicesLength, const char* description, const char* properties);
    /* Replacement scope of an include filter: TEXT 1, NONTEXT 2, FORMULA 4,
     * HIDEWHEN 8, URL 16, EVERYTHING 31; none given: 1. */
    static DWORD ReplaceScope(const char* includeFilter);
    /* 20017 without either text. */
    WORD ReplaceText(const char* target, WORD targetLength, const char* replaceWith, WORD replaceLength,
                     const char* includeFilter);
    /* Every placeholder a JSON object names; 20017 for no text, 257 for an
     * unusable item or JSON that does not parse (logged, chunk unchanged). */
    WORD ReplaceTextWithJSON(const char* json, const char* properties, const char* includeFilter);
    /* TextLength characters (0: the whole text) highlighted; 20017 without a text. */
    WORD HighlightText(const char* text, WORD textLength);
    WORD Highlight(int includeNonText);
    /* The regular-expression family takes its arguments and changes nothing. */
    WORD RegexLink(const char* expression, const char* pattern, const char* properties);
    WORD RegexHighlight(const char* expression, const char* pattern, const char* properties);
    const char* RegexKeywords(const char* expression, const char* pattern, const char* properties);
    WORD RegexPopup(const char* expression, const char* pattern, const char* properties);
    WORD RegexReplace(const char* expression, const char* pattern, const char* properties);
    /* Graphic checks and repairs, and general repairs (kind 10 doclinks; 13
     * nothing): the count the engine left in the first probe-result word. */
    DWORD VerifyGraphics(WORD mode);
    DWORD FixupGraphics(WORD mode, const char* properties);
    DWORD Fixup(WORD kind, const char* properties);
    /* 1028 without a file; 3592 for a name outside the export folder. */
    WORD ExtractOLEFile(const char* file, const char* second);
    WORD ExpandPabDefs(const char* properties);
    /* "S" file-object graphics made inline (only with a "$FILE" item), "B"
     * bitmaps converted; null or empty: both. */
    void ConvertBitmaps(const char* modeLetters);
    /* The written file's name (the session's message buffer) or null; 1028
     * without a file, 3592 (nothing changed) for a name outside the export folder. */
    const char* ExportGraphic(const char* file, const char* second);
    /* The properties are cut at length when longer (the caller's text changes). */
    WORD ChangeTable(char* properties, WORD length);
    WORD ChangeParagraph(const char* style, const char* properties, int switchFlag);
    WORD ChangeFont(const char* font, const char* properties, int switchFlag);
    /* Stages the doclink change request (kept, copied, until the next one)
     * and runs it; always 0, the engine's status in the status word. */
    WORD ChangeDoclinks(const char* toReplica, const char* toView, const char* toNote, const char* toPopup, WORD,
                        const char* toHint, const char* fromReplica, const char* fromView, const char* fromNote,
                        const char* fromPopup, WORD, const char* fromHint, const char* toAnchor, WORD,
                        const char* fromAnchor, WORD);
    WORD AddAttachmentsToZip(zipstorage* zip, const char* properties);
    WORD AddImageToZip(zipstorage* zip, const char* name);
    /* Link matching in this chunk (the item's matcher, its scan cached in the
     * session per server, database, view, fields, user and hour). A run
     * waits for one in progress, 100 steps of 100 ms; still held: status
     * word and result 527, logged. KeywordMatching: the keywords found in
     * the session's scratch text, or null for any failure. */
    WORD LinkMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                      const char* fieldname2, const char* properties, WORD mode);
    WORD LinkMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                      const char* fieldname2, const char* properties);
    WORD AppendMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                        const char* fieldname2, const char* properties);
    WORD HighlightMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                           const char* fieldname2, const char* properties);
    WORD InsertMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                        const char* fieldname2, const char* properties);
    const char* KeywordMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldname, const char* fieldname2, const char* properties);
    WORD PopupMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                       const char* fieldname2, const char* properties);
    WORD ReplaceMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                         const char* fieldname2, const char* properties);
    /* The chunk made a section; default title "Untitled section" and font
     * "Black Plain 10pt Default Sans Serif"; a colour, or "BorderColor=" and
     * "BorderColor2=" properties, for its bar. */
    WORD MakeSection(const char* title, const char* font, const char* fontColor);
    /* The chunk made a link (URL with a ':' in the target, else a doclink);
     * 1028 without a target. */
    WORD MakeLink(const char* target, const char* viewUnid, const char* noteUnid, const char* popup, WORD popupLength,
                  const char* hint, WORD hintLength, const char* anchor, WORD anchorLength);
    /* A link with the text (an icon without one): 0, or 1028 without a
     * target; the engine's status in the status word. */
    WORD AppendLink(const char* text, WORD textLength, const char* target, const char* viewUnid, const char* noteUnid,
                    const char* popup, WORD popupLength, const char* hint, WORD hintLength, const char* anchor,
                    WORD anchorLength);
    WORD InsertLink(const char* text, WORD textLength, const char* target, const char* viewUnid, const char* noteUnid,
                    const char* popup, WORD popupLength, const char* hint, WORD hintLength, const char* anchor,
                    WORD anchorLength);
    /* A layer at the position (no blank or ';' in a value: 20017; defaults
     * auto, auto, 150px high, 250px wide); 257 and no layer for a hide-when
     * formula that does not compile; the engine's status in the status word. */
    WORD AppendLayer(const char* top, const char* left, const char* height, const char* width, WORD zIndex,
                     const char* properties, const char* paragraphStyle, const char* hideFormula,
                     WORD hideFormulaLength);
    /* A hotspot of the kind the type text names (ACTION, BUTTON, POPUP,
     * MOUSEOVER, COMPUTEDTEXT, SUBFORM, FILEUPLOAD) with formula, VidedaScript,
     * JavaScript or plain code; 1028 (detail 20017) for what cannot be made. */
    WORD AppendHotspot(const char* type, const char* value, WORD valueLength, const char* properties,
                       const char* title, WORD titleLength);
    WORD InsertHotspot(const char* type, const char* value, WORD valueLength, const char* properties,
                       const char* title, WORD titleLength);
    /* A graphic: FILE (imported, or attached with "Attach=" and shown from
     * the attachment; the file only below the import folder, else 3592),
     * URL, ATTACHMENT and BUFFER (nothing); 1028 for another type. */
    WORD AppendGraphic(const char* imageType, const char* value, const char* properties);
    /* Another note's rich-text item appended (the note by NoteID, or by its
     * text: hex digits, optionally after "NT"; 546 for a malformed one):
     * 20017 without path or field, 1028 when the note has no such item. */
    WORD AppendRTItem(const char* server, const char* filePath, NOTEID noteId, const char* fieldname);
    WORD AppendRTItem(const char* server, const char* filePath, const char* noteIdText, const char* fieldname);
    /* A connected item of another (or this) note appended, or inserted:
     * 20017 for an item not connected to a note. The internal form takes the
     * append flag and a paragraph-id base (0: computed). */
    WORD AppendRTItem(OrvekRTItem* source);
    WORD InsertRTItem(OrvekRTItem* source);
    WORD AppendRTItemInternal(OrvekRTItem* source, int append, WORD pabidBase);
    /* A chunk at hand appended, or inserted: 546 when it selects nothing,
     * 20017 without one. */
    WORD AppendRTChunk(OrvekRTChunk* source, int respectParagraphStyles);
    WORD InsertRTChunk(OrvekRTChunk* source, int respectParagraphStyles);
    WORD AppendRTChunkInternal(OrvekRTChunk* source, int respectParagraphStyles, int append);
    /* The note (its handle) rendered through a form (the one given, its
     * "Form", else the database's default) after the chunk: always 0, the
     * engine's status in the status word. The properties are not read. */
    WORD AppendRenderedNote(NOTEHANDLE note, const char* renderWithForm, const char* properties);
    /* An image-map area on the image the chunk selects, with a formula,
     * VidedaScript or JavaScript action ("FORMULA", "VIDEDASCRIPT",
     * "JAVASCRIPT"; 257 for another); 20017 for a formula that does not
     * compile. Coordinates "Default" when none. */
    WORD SetImageHotspot(const char* hotspotType, const char* value, WORD valueLength, const char* properties,
                         const char* coordinates, WORD coordinatesLength);
    /* The flag (the engine's) as the first number, the properties staged. */
    WORD RefreshAttachmentIcon(int flag, const char* properties);
    WORD ResetGraphicDimensions(int flag, const char* properties);
    /* 1028 without a name. */
    WORD SwitchRTFieldToNotSaveAsMIME(const char* fieldname);
    /* The session's message text into result (resultSize bytes with the
     * NUL, cut on a whole character) when one is given. */
    WORD SwitchRTFieldsToHTMLEditor(int flag, const char* properties, char* result, size_t resultSize = 4096);
    /* AlterRichText's counterpart for an item stored as MIME: the
     * sub-definition parsed and dropped, no operation run on the MIME
     * content, the note updated when AutoSave is on; the outcome in the
     * status word. */
    void AlterMIME(WORD operation, WORD a1, WORD a2, WORD a3, WORD a4, const char* s1, const char* s2,
                   const char* subDefinition, OrvekRTChunk* other);
    /* Wiki markup "((title#anchor|text))" (delimiters "WikiDelimiters=",
     * a "Tag=") resolved against a view of the reference database (opened
     * as the session's user; a server beginning with '@' is the local one),
     * the rest made into action hotspots composing the page; earlier results
     * turned back into markup first unless "OneWayOnly=yes". 20017 for a
     * missing path, view or field name; the status of the database or view
     * look-up; else 0. */
    WORD WikiMatching(const char* server, const char* filePath, const char* viewName, const char* fieldname,
                      const char* formula, const char* properties);
    /* The NoteID a text names (hex, optionally after a two-character "N.."
     * prefix); false for a malformed text. */
    static bool NoteIdFromText(const char* text, NOTEID* out);
    /* Bodies of design elements by name (0, nothing done, without a name). */
    WORD AppendSubformBody(const char* name);
    WORD InsertSubformBody(const char* name);
    WORD AppendPageBody(const char* name);
    WORD InsertPageBody(const char* name);
    WORD AppendFormBody(const char* name);
    WORD InsertFormBody(const char* name);
    /* An image resource reference; 1028 for a type other than IMAGE; else 0. */
    WORD AppendResource(const char* type, const char* name, const char* properties, WORD);
    WORD InsertResource(const char* type, const char* name, const char* properties, WORD);
    /* Files read only below the import folder (else 3592, nothing changed). */
    WORD AppendImportFile(const char* path, const char* docTypeOverride);
    WORD InsertImportFile(const char* path, const char* docTypeOverride);
    /* HTML from a file, inline text or the body; "Package=" a zip file of the
     * import folder kept as the session's zip store; 1028 for an unknown type. */
    WORD AppendHTML(const char* sourceType, const char* source, const char* properties);
    WORD AppendFileAttachment(const char* path, const char* displayName, const char* properties);
    WORD InsertFileAttachment(const char* path, const char* displayName, const char* properties);
    WORD RenameAttachment(const char* displayName, const char* properties);
    WORD Remove();
    WORD RemoveSections();
    WORD RemoveHotspots();
    WORD RemoveLinks(int excludeUrls);
    /* Fields whose name the pattern matches (length 0: the whole text); all without one. */
    WORD RemoveFields(const char* fieldSpec, WORD length);
    /* Labelled fields from JSON: what the JSON writer answers; for text that
     * does not parse a new pool text {"@parser":{"@error":"..."}} (the
     * caller frees it); null for no text or an unusable item. */
    char* AppendFieldsWithJSON(const char* json, const char* properties, const char* column1, const char* column2);

    /* The levels and the flag that the definition is simple. */
    chunkdef_info* Levels() const { return internal ? internal->levels : nullptr; }

    /* Fields, in the object's order. */
    LSXLsiSession* session;
    OrvekRTItem* item;
    OrvekRTChunk* next_chunk; /* the session's list of live chunks */
    char* definition;         /* canonical text of the levels (new[]) */
    char* unzoomed_definition;
    WORD target_type; /* of the innermost level */
    WORD status;
    WORD error_detail; /* a code of the 20000 range beside the status */
    WORD AccentSensitive;
    WORD CaseSensitive;
    WORD RegularExpression;
    WORD SearchWordBoundaries;
    WORD SetImpliedProperties;
    WORD TextWildcards;
    DWORD append_at_end;
    DWORD reserved;
    WORD link_kind;
    WORD event_code; /* cleared by every engine call */
    char* event_strings[CHUNK_EVENT_SLOTS];
    WORD answer_kind; /* of the last QueryLinkData answer */
    _internal_RTCHUNK* internal;

private:
    /* Clears the item's reference to this chunk. */
    void DetachFromItem();
    void FreeSortRows();
    /* Replaces the canonical text and target type from the levels. */
    void RebuildDefinition();
    /* Operation 1 with a1 as given, the probe results cleared first; 1 when found. */
    BOOL Probe(DWORD variant);
    /* Mode 0 wants the text, 1 the number; the text's length. */
    WORD GetPropertyInternal(const char* name, char* text, WORD capacity, double* number, WORD mode,
                             const char* subDefinition = nullptr);
    WORD AppendTextInternal(const char* text, DWORD length, const char* font, DWORD append);
};

/* length bytes of text into out (capacity bytes with the NUL), cut where a
 * character ends and at most 65,341 bytes; the bytes written. */
WORD CopyWholeCharacters(const char* text, size_t length, char* out, DWORD capacity);

/* The head of a chunk's levels; null when the chunk or its levels are missing. */
chunkdef_info* GetChunkDefFromChunk(OrvekRTChunk* chunk);

/* The fourth number of a copy whose fields are rendered right after with a
 * note's values (AppendRenderedNote): they keep their names and register
 * nothing in the note. Any other non-zero value copies them raw. */
constexpr DWORD kCopyToRender = 2;

/* Applies one operation to what the chunk's levels (and a sub-definition's
 * after them) select in the item's records; see AlterRichText. */
WORD ProcessChunk(OrvekRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD operation, DWORD a1,
                  DWORD a2, DWORD a3, DWORD a4, const char* s1, const char* s2, const char* s3,
                  chunkdef_info* subDefinition, OrvekRTChunk* other);

/* The engine's copy of other rich text into the state's output, for the
 * builders' service (records/services.h: the image builder's in-line copy). */
STATUS AppendChunkRecords(chunkproc_info* state, DWORD highestPabid);

/* The live-list entries the session needs of the chunk class. */
OrvekRTChunk** RTChunkNextLink(OrvekRTChunk* chunk);
void DestroyRTChunk(OrvekRTChunk* chunk);
/* The entries the rich-text item needs of its chunks (item/services.h). */
item_chunks_service ItemChunkOps();
/* The name a file attachment has in a book, inside its page's folder: the
 * stored name's last part (with the shown name's extension when it lacks
 * one), in UTF-8, without the characters an archive's names may not hold;
 * empty for a name that names no file. The page links it by that name. */
std::string AttachmentEntryName(LSXLsiSession* session, const std::string& name, const std::string& original);

/* A paragraph string applied to a 92-byte definition (host form) in place,
 * for the record builders' service (records/services.h); the parser's status. */
STATUS ApplyParagraphString(OrvekRTItem* item, const char* text, BYTE* definition);

#endif
