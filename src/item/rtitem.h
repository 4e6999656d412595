/* The rich-text item: OrvekRTItem binds one rich-text item of one note (or
 * design element), holds its names, handles, switches, style texts and font
 * table, writes new item values (blank rich text, file resources, fonts,
 * headers, formula items) and commits and saves what the engine wrote. Its
 * fields live in records/rtitem_fields.h so that record storage, the sink and
 * the builders below it can use them. */
#ifndef TOLVO_ITEM_RTITEM_H
#define TOLVO_ITEM_RTITEM_H

#include <stddef.h>

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "records/rtitem_fields.h"

class LSXLsiSession;
class OrvekRTChunk;

/* One file attachment of the note (the MIME conversion and the HTML import
 * build the chain). */
#define ATTACHMENT_NAME_SIZE 256
struct attachment_chain_node {
    char short_name[ATTACHMENT_NAME_SIZE];
    char file_name[ATTACHMENT_NAME_SIZE];
    char short_name_converted[ATTACHMENT_NAME_SIZE];
    char file_name_converted[ATTACHMENT_NAME_SIZE];
    DWORD referenced;
    /* the file of one of the MIME parts being read (kept by an earlier
     * reading that was saved): shown, whatever "$VQSynchAtt" lists */
    DWORD part_file;
    attachment_chain_node* next;
};

/* Which CSS class the renderer made for which FONTID. */
#define STYLE_MAPPING_NAME_SIZE 128
#define STYLE_MAPPING_FACE_SIZE 32
#define STYLE_MAPPING_INTERNAL 16
#define STYLE_MAPPING_EXTERNAL 4
struct style_mapping_node {
    DWORD font_id;
    char style_name[STYLE_MAPPING_NAME_SIZE];
    char face[STYLE_MAPPING_FACE_SIZE];
    WORD kind;
    style_mapping_node* next;
};

/* A paragraph definition as the paragraph-string parser fills it: the
 * CDPABDEFINITION fields, the six margin words stored records carry after
 * them, two words the parser leaves alone, and the third flags word. */
struct _CDPABDEFEXT {
    CDPABDEFINITION pab;
    WORD left_margin_offset; /* twips */
    WORD left_margin_percent;
    WORD first_line_left_margin_offset; /* twips */
    WORD first_line_left_margin_percent;
    WORD right_margin_offset; /* twips */
    WORD right_margin_percent;
    WORD reserved[2];
    DWORD flags3;
};
/* Attribute groups a paragraph string names (the selector's columns). */
#define PARAGRAPH_GROUPS 21

/* Names are copied when they are 1 to 256 bytes long. */
#define RTITEM_NAME_MAX 256
/* Property codes of the item's properties. */
#define RTITEM_PROP_FIRST 1801

/* Row of the item's property table. */
struct rtitem_property {
    const char* name;
    WORD value_type; /* 3 number, 5 text */
    WORD category;   /* 7 numbers, 0 texts */
    WORD code;
    WORD read_only;
    WORD boolean;
};
extern const rtitem_property rtitem_prop_table[];
/* The row named name (any case), or null: the one lookup of the table, which
 * is kept in ascending order (a row standing after one that sorts later is
 * not found). Exported with C linkage for outside callers too. */
extern "C" const rtitem_property* LookupItemProperty(const char* name);

/* Size of a file-resource value block, and of its data segments. */
#define FILE_RESOURCE_BLOCK 65406u
#define FILE_SEGMENT_DATA 10240u

class OrvekRTItem : public rtitem_fields {
public:
    explicit OrvekRTItem(LSXLsiSession* session);
    ~OrvekRTItem();
    OrvekRTItem(const OrvekRTItem&) = delete;
    OrvekRTItem& operator=(const OrvekRTItem&) = delete;

    /* Detaches an item whose borrowed note its owner is closing. */
    void CleanupTraces();
    WORD GetContainerType() const;

    /* Operations with fixed results. */
    WORD MapFontTable(char*, WORD, DWORD, void*);
    void CleanupArgBuffer(WORD slot);
    WORD CreateFileResourceRichTextItem(const char* extension, const char* text);
    WORD ReplaceTextInFileResource(const char*, const char*);
    const char* SuggestOutputFormat(const char* goal, const char* properties, const char* defaultFormat);
    char* JSONScript(const char* script, int saveOnFinish, const char* properties, char*);
    char* JSONScript(const char* script, int saveOnFinish, const char* properties);

    /* ---- Connecting and creating (a u16 status, 0 success) ---- */
    WORD Connect(const char* server, const char* filePath, const UNIVERSALNOTEID* unid, const char* itemName,
                 int createFlag, const char* properties);
    WORD Connect(const char* server, const char* filePath, NOTEID noteID, const char* itemName,
                 int createFlag, const char* properties);
    /* The note as text: a NoteID in hexadecimal ("NT" prefix allowed), or a
     * 32-character UNID; other lengths give 546. */
    WORD Connect(const char* server, const char* filePath, const char* note, const char* itemName,
                 int createFlag, const char* properties);
    WORD Create(const char* server, const char* filePath, const UNIVERSALNOTEID* unid, const char* itemName,
                int replace, const char* properties);
    WORD Create(const char* server, const char* filePath, NOTEID noteID, const char* itemName, int replace,
                const char* properties);
    WORD Create(const char* server, const char* filePath, const char* note, const char* itemName,
                int replace);
    WORD ConnectBackend(NOTEHANDLE note, const char* itemName, int createFlag);
    WORD CreateBackend(NOTEHANDLE note, const char* itemName, int replace);
    WORD ConnectMimeBackend(NOTEHANDLE note, const char* itemName, int, const char*);
    void ConnectBackendInternal(OrvekRTItem* source, const char* itemName);
    void ConnectBackendInternalExt(OrvekRTItem* source, const char* itemName, WORD mode);
    void ReconnectBackendInternal();
    /* The MIME body named itemName in the item's note made the item's rich
     * text (through the session's MIME conversion); the note argument and
     * the last three are not read. 0 with the item connected, or the
     * failing status (14409 for HTML nested too deep) with the MIME body
     * as it was and the item not connected. */
    WORD ConvertFromMIMEBackend(DWORD note, const char* itemName, const char* properties, WORD propertiesLength,
                                const char*, WORD);
    /* After a conversion that answered 0: true when the item is rich text now. */
    bool ConvertedToRichText();
    /* The MIME body's attachments and inline images written into the folder
     * (which must pass the output check) and the HTML part's cid:
     * references pointed at them; *changed (when given) 0 at the start, 1
     * once the HTML was rewritten. 0, 263 without memory, or a status. */
    WORD ConvertCIDToDisk(const char* directory, int* changed);
    /* The MIME body's attachment links and the note's attachments kept in
     * step (the first argument is not read); *changed as above. */
    WORD SynchronizeAttachments(DWORD, WORD csid, int* changed);
    /* The HTML held by the note's item htmlItemName becomes this item's rich
     * text; a non-empty prefix joins the properties as LocalResourcePrefix.
     * The import's status, or 257 when an item cannot be read. */
    WORD ConvertFromHTMLBackend(DWORD note, const char* htmlItemName, const char* properties,
                                WORD propertiesLength, const char* localResourcePrefix, WORD prefixLength);
    WORD ConnectFormBody(const char* server, const char* filePath, const char* designName,
                         const char* clonedName, const char* designFlags, const char* itemName);
    WORD ConnectFormBodyInDB(DBHANDLE db, const char* designName, const char* clonedName,
                             const char* designFlags, const char* itemName);
    WORD ConnectForm(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectFormBody(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectSubform(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectSubformBody(const char* server, const char* filePath, const char* name,
                            const char* clonedName);
    WORD ConnectPage(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectPageBody(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectFrameSet(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectSharedField(const char* server, const char* filePath, const char* name,
                            const char* clonedName);
    WORD ConnectImageResource(const char* server, const char* filePath, const char* name,
                              const char* clonedName);
    WORD ConnectFileResource(const char* server, const char* filePath, const char* name,
                             const char* clonedName);
    WORD ConnectXPage(const char* server, const char* filePath, const char* name, const char* clonedName);
    WORD ConnectCustomControl(const char* server, const char* filePath, const char* name,
                              const char* clonedName);
    /* Writes the blank item value (one empty paragraph in the default font)
     * under field_name, replacing an item of that name. */
    WORD CreateBlankRichTextItem();
    /* Writes a file-resource value and "$FileSize"; data beyond one value
     * block (65,406 bytes) is refused with 257 before anything is written. */
    WORD CreateFileResourceRichTextItemFromBuffer(const char* extension, const char* data, DWORD size);

    /* ---- Chunks, commit, save and copy ---- */
    OrvekRTChunk* DefineChunk(const char* definition);
    /* Writes a cached chain back over the item: 0, or the status of the
     * delete or the save, which keeps the chain cached. */
    WORD Commit();
    WORD Save();
    WORD Save(int allowDefects);
    WORD CopyBackend(NOTEHANDLE target, const char* itemName, int replace);
    WORD CopyFromBackend(NOTEHANDLE source, const char* itemName, int);
    WORD CopyItem(const char* server, const char* filePath, NOTEID noteID, const char* itemName, int);
    WORD CopyItem(const char* server, const char* filePath, const UNIVERSALNOTEID* unid, const char* itemName,
                  int);
    WORD CopyItem(const char* server, const char* filePath, const char* note, const char* itemName, int);
    WORD CalculateRTItemCRC(char* out, WORD lengthDigits, WORD sumDigits);

    /* ---- Link matching ----
     * The words of the item's text that are keywords of a reference view's
     * documents (their field's values, or a formula's) made into links or
     * treated as the mode says (2386 and 2801 to 2806), in the chunk given
     * (null: the item's default chunk); 0 or a status. */
    WORD LinkMatching(const char* server, const char* filePath, const char* viewname, const char* fieldname,
                      const char* fieldname2, const char* properties);
    WORD LinkMatching(const char* server, const char* filePath, const char* viewname, const char* fieldname,
                      const char* fieldname2, const char* properties, WORD mode, OrvekRTChunk* chunk = nullptr);

    /* ---- Properties ---- */
    double GetPropertyNumber(const char* name);
    WORD SetPropertyNumber(const char* name, double value);
    WORD GetPropertyText(const char* name, char* out, WORD maxLength);
    WORD SetPropertyText(const char* name, const char* value, WORD length);
    const char* SetPropertyTextWithDefault(const char* value, WORD length, const char* current,
                                           const char* defaultText);
    WORD SetFormulaItem(const char* itemName, const char* formula, WORD length);
    /* The decompiled formula into out (size bytes); its length, 0 when none. */
    WORD GetFormulaItem(const char* itemName, char* out, size_t size);
    WORD ResetHeaderFooter(int header, const char* text, DWORD fontID, const char* faceName);
    WORD SetHeader(const char* text, const char* style, const char* faceName);
    WORD SetFooter(const char* text, const char* style, const char* faceName);
    /* Names of the note's rich-text items, joined with "," (out of size bytes). */
    WORD GetRTFields(char* out, size_t size, DWORD includeMime, DWORD includeDollarNames);
    /* The note's form name, else the database's default (out of size bytes). */
    WORD GetFormName(char* out, size_t size, DWORD* isDefault);

    /* ---- Font table and style mappings ---- */
    WORD InitialFontTable();
    /* Loads the table from a canonical CDFONTTABLE of length bytes (null: the
     * 8 standard faces). 257 when its face count runs past the length. */
    WORD RecordFontFaces(const char* table, DWORD length);
    BOOL FindFaceByID(BYTE faceID, char* out);
    /* Texts of at most size bytes, cut to fit. */
    BOOL ListFontFaces(char* out, size_t size);
    BOOL ListFontFacesAsRTF(char* out, size_t size, WORD* wingdingsIndex);
    BYTE AddToFontTable(const char* name, BYTE family);
    BYTE DefineFont(const char* name);
    WORD MergeWithCDFONTTABLE(const char* record, WORD signature, DWORD length);
    WORD MergeFontTables(NOTEHANDLE otherNote);
    style_mapping_node* GetStyleMappingByFontID(DWORD fontID, int list);
    void ClearStyleMappings(int list);
    void ClearStyleMappings();
    const char* CreateInternalStyleMapping(const char* style, const char* face, DWORD fontID);

    /* ---- Paragraph-definition strings ---- */
    WORD ParseParagraphString(const char* text1, const char* text2, _CDPABDEFEXT* pab, WORD* flagsAdd,
                              WORD* flagsRemove, WORD* flags2Add, WORD* flags2Remove, WORD* flags3Add,
                              WORD* flags3Remove, DWORD* listAdd, DWORD* listRemove, int* shiftLeftOffset,
                              int* shiftRightOffset, int* shiftLeftPercent, int* shiftRightPercent,
                              int selector[2][PARAGRAPH_GROUPS]);

    /* ---- JSON on the item (written with the document JSON reader,
     * filter/rtitem_json.cpp) ---- */
    /* The item's note updated from JSON: source type FILE (or none) reads
     * the file named by source (only from the folders files are read from),
     * "IN..." and "BodyContext" take source as the text, URL and NONE update
     * nothing; "Package=" keeps or replaces the session's zip store, its
     * absence drops it. 1028 for another source type or a refused file. */
    WORD UpdateWithJSON(const char* sourceType, const char* source, const char* properties);
    /* The note as JSON through a one-document collection (itemNames empty:
     * this item, "*": every item): a session pool text the caller frees, or
     * null (last_status 263 without memory). */
    char* GetJSON(const char* itemNames, const char* properties);
    /* A label and an editable text field for each element of a JSON array,
     * one after another or ("AsTable=") in a horizontal or vertical table.
     * Null, or for text that is not JSON {"@parser":{"@error":"..."}} as a
     * session pool text the caller frees (nothing appended). */
    char* AppendFieldsWithJSON(const char* json, const char* properties, const char* labelFont,
                               const char* fieldFont);

    /* ---- Design elements with their dependencies ---- */
    /* Written with the dependency scan (import/design_copy.cpp): the element
     * copied into another database with what its XPage source names and the
     * style sheets of the theme; 257 without a design element or target
     * path, 1283 for the same database or a replica of it. */
    WORD CopyWithDependencies(const char* server, const char* targetPath, const char* name,
                              const char* properties);
    WORD FindDependencies(const char* properties);
    WORD UnstoreForm(const char* properties);
    /* "$HTMLCode" (two events) and the "$HTMLHeadTag" formula of a browser
     * editor for the field; 1028, nothing written, for a field name (up to
     * its length or first zero byte) or toolbar set holding anything but
     * letters, digits, "_" and "$". */
    WORD SetupAlternateEditor(const char* editor, const char* fieldName, WORD fieldNameLength,
                              const char* toolbarSet);

    /* ---- Rendering a note through its form (chunk/render_note.cpp) ---- */
    /* formNote NULLHANDLE: the document's form. 546 (error_detail 20014)
     * for note 0 or a form that cannot be found; else last_status. */
    WORD RenderNoteBackend(NOTEHANDLE note, NOTEHANDLE formNote, const char* properties);
    /* The form named (null or empty: the document's); 1028 for note 0. */
    WORD RenderNoteBackend(NOTEHANDLE note, const char* formName, const char* properties);
    /* Puts the subforms of the item's form body in place for the note; 0. */
    WORD FlattenForm(NOTEHANDLE note);

    /* ---- Record forms ---- */
    WORD NonCanonicalLength(WORD signature, WORD length);
    WORD CanonicalLength(WORD signature, WORD length);
    char* ConvertToCanonicalData(char* record, WORD signature, DWORD* length);
    char* ConvertFromCanonicalData(char* record, WORD signature, DWORD* length);

private:
    WORD OpenAndBind(const char* server, const char* filePath, const UNIVERSALNOTEID* unid, NOTEID noteID,
                     const char* itemName, int flag, bool create);
    WORD ConnectDesign(bool inItemDatabase, const char* designName, const char* clonedName,
                       const char* designFlags, const char* itemName);
    void TakeNames(const char* server, const char* filePath, const char* itemName);
    void TakeBackendNote(NOTEHANDLE note, const char* itemName);
    void ReleaseNames();
    void ReleaseBodies();
    void CloseOwnHandles();
    /* Gives up the note (and the database unless kept): one the item opened
     * is closed after the items borrowing it are detached; a borrowed one is
     * only let go. Its loaded and output records go with it. */
    void DropNote(bool keepDatabase);
    /* CleanupTraces on every other item that borrows this item's note. */
    void DetachBorrowers();
    void ResetDefaultChunk();
    WORD ReopenNote(const char* path, const char* itemName, const UNIVERSALNOTEID* unid, NOTEID noteID);
    WORD CommonResult() const;
    void ResetStandardFaces();
    WORD WriteFontsValue(const BYTE* value, DWORD length, bool replace);
};

/* The shared default of each style text property. */
#define RTITEM_DEFAULT_TABLE_WIDTH 8640 /* twips, 6 inches */

/* The live-list entries the session needs of the item class. */
OrvekRTItem** RTItemNextLink(OrvekRTItem* item);
void DestroyRTItem(OrvekRTItem* item);

#endif
