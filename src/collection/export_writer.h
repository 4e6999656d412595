/* The per-document writers of the export engine: their state in the run
 * (header names, metadata switches, the open document), the value text of
 * one item and the steps that turn it into output. Internal to the engine. */
#ifndef TOLVO_COLLECTION_EXPORT_WRITER_H
#define TOLVO_COLLECTION_EXPORT_WRITER_H

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <vadav/types.h>

#include "collection/export.h"

#define EXPORT_NAME_LENGTH 63

enum class export_repeat { none, chunk, item, response, attachment };

/* The keys written into one JSON object. Their strings are kept from one
 * object to the next, and a few are searched in turn: no allocation per
 * member once the first documents are written. */
class export_keys {
public:
    /* True when the key was not there (it is now). */
    bool insert(std::string_view key);
    void clear();

private:
    static constexpr size_t kFew = 32;
    std::vector<std::string> few_; /* the first kFew keys; count_ of them in use */
    size_t count_ = 0;
    std::unordered_set<std::string> more_;
};

/* What the writers keep from the header to the trailer. */
struct export_writer {
    std::string root_name;
    std::string group_tag;
    std::string doc_tag = "document";
    std::string root_attributes;
    bool rss = false;
    std::string indent; /* "\n    " with PrettyPrint=Yes */
    std::string link_directory;
    std::string link_extension;
    bool field_titles = false;
    bool title_pending = false;
    export_repeat repeat = export_repeat::none;
    DWORD documents = 0; /* documents opened so far */
    bool interrupted = false; /* no trailer, no closing messages */
    DWORD records = 0;        /* records (documents or repeats) closed so far */

    /* Item repetition: the first repeat_items items of the main group give
     * one record per value (their texts split at ";"). */
    WORD repeat_items = 0;
    bool repeat_at_least_once = false;
    bool repeat_info = false; /* IncludeRepeatInfo=: the record's position with it */
    std::vector<std::vector<std::string>> repeat_values;
    DWORD current_repeat = 0;

    /* Chunk repetition: one record per chunk of the repeat field; a "*" in
     * the repeat chunk marks where the number goes, else " <n>" follows. */
    std::string repeat_field = "Body";
    std::string repeat_chunk;
    std::string chunk_selection; /* formula a chunk must pass; empty: every one */
    std::string unit_chunk;      /* the chunk of the record being written */
    std::string unit_attributes; /* XML: added to the record's start tag */

    /* Attachment repetition: one record per attachment of the document. */
    bool empty_attachment_row = false; /* IncludeNoAttachments=Yes */
    bool include_hash = false;         /* IncludeHash=: CSV gets the MD5 */

    /* Response repetition: one record per response of the document whose
     * form the filter names (every response when it is empty). */
    std::string related_forms;

    /* Answer units (Watson flavour with a format document): the templates
     * as stored, and the record of the document being ended (from 1) of
     * how many (1 where not known before). */
    bool units = false;
    std::string body_template;
    std::string iteration_template;
    DWORD unit_pass = 0;
    DWORD unit_count = 1;

    /* The document being written; related: the response of the record, the
     * note of the parent, response and linked items (0 without one). */
    NOTEHANDLE note = NULLHANDLE;
    NOTEHANDLE related = NULLHANDLE;
    NOTEHANDLE main_note = NULLHANDLE; /* while related items are read: where "$$" values are kept */
    std::string unid_text;
    std::string parent_text;
    bool first_member = true; /* no member written yet in the object */
    bool member_pending = false;

    /* Item objects: items whose output name has "Object/" are written in
     * one JSON object (XML element) of that name, opened at the first of
     * them; the keys written into the document's object and into the open
     * item object, so that none is written twice (a later member whose key
     * is taken is left out). */
    std::vector<WORD> write_order[4]; /* per item group, see ExportWriteOrder */
    std::string open_object;
    bool object_open = false;
    bool object_left_out = false; /* its name was taken: its items are left out */
    export_keys document_keys;
    export_keys object_keys;
    bool key_conflict_logged = false;

    /* Text a writer step builds before it is put (a member, a translated
     * value): kept, so that its memory serves the next one. Never held
     * across a call to another step. */
    std::string scratch;
};

/* A JSON member the document's object is about to get: false when its key
 * is written already (the member is then left out). */
bool ExportClaimKey(export_writer& writer, std::string_view key);

/* The run's writer state, made on first use (null without memory). */
export_writer* Writer(export_run& run);

/* The status of a lookup whose failure leaves a value missing: a lack of
 * memory is kept as the run's last error too (263), so that the caller
 * does not take a short output for the whole. The status, unchanged. */
STATUS ExportLookupStatus(export_run& run, STATUS status);

/* Appends text to the run's output, in the run's character set. */
void Put(export_run& run, std::string_view text);
/* Whether the run writes its text in a set other than UTF-8 (a CSV with
 * Charset=); Put converts it. */
bool ExportWritesOtherSet(const export_run& run);
bool IsJSON(const export_run& run);
bool IsXML(const export_run& run);
bool IsCSV(const export_run& run);

/* ---- Names and headers ---- */

/* Skips to the first ASCII letter, then keeps letters, digits and "-", at
 * most 63 characters. */
std::string CleanExportName(std::string_view value);
/* The settings of the header: metadata defaults, names, RSS mode. */
void ExportSettleHeaderSettings(export_run& run, export_writer& writer);

/* The CSV title line held back until the first note lent its items. */
void ExportWritePendingTitles(export_run& run, export_writer& writer);

/* ---- Text of values ---- */

/* UTF-8 text with every byte sequence that is not well-formed UTF-8
 * (overlong, surrogate, above U+10FFFF, cut) as U+FFFD. */
std::string ExportValidUTF8(std::string_view text);
/* LMBCS text as UTF-8; a character without a Unicode form becomes U+FFFD. */
std::string LMBCSToUTF8(const char* text, size_t length);
/* The same, appended to out. */
void AppendLMBCSAsUTF8(std::string& out, const char* text, size_t length);
/* Stored text as value text (10.116 text rule): leading NULs skipped,
 * trailing dropped, inner ones blanks; translated; markup characters as
 * entities unless raw. */
std::string ExportTextValue(const char* text, size_t length, bool raw);

/* A number text (RoundTripNumber, comma-separated for lists) as JSON numbers: what
 * is not finite becomes null. */
std::string ExportJSONNumbers(std::string_view text);

/* Boolean word of a text: "true" or "false". */
const char* ExportBooleanWord(std::string_view text);

/* Between the entries of an XML text list kept as CDATA, one element each:
 * a byte XML cannot hold, so no entry's text holds it, and the writer
 * closes one section and element and opens the next there. */
#define EXPORT_CDATA_ENTRY_JOINT '\x01'

/* What a value is, for the writing step. */
struct export_value {
    std::string text;
    WORD type = TYPE_TEXT;
    WORD entries = 1; /* list entries */
    bool literal = false;
    bool bare = false;     /* a Boolean word or number: written without quotes */
    bool annotate = false; /* Videda type annotation opened */
};

/* A record that writes no value at all (a formula that did not compile
 * leaves neither source nor formula): no title, no field, no separator. */
inline bool ExportRecordWritesNothing(const ITER_ITEM& item) {
    return !(item.flags & ITEM_LITERAL) && !item.formula && (!item.source || !*item.source);
}
/* The XML element of an item (its output name, else its source made a
 * valid element name), or its key outside XML; UTF-8. */
std::string ExportElementName(const export_run& run, const ITER_ITEM& item);
/* The value written in the run's format, closed (10.119 step 8 to 10):
 * JSON string or array, bare number or Boolean, CSV field, XML text with
 * its end tag. element: the XML element name. */
void WriteExportValue(export_run& run, const ITER_ITEM& item, const char* element, const export_value& value);
/* JSON: the value text as the body of a JSON string; "];[" joints close and
 * open strings when splitLists. */
void AppendExportJSONText(std::string& out, std::string_view text, bool textItem, bool splitLists);
/* JSON: a text item's stored value put straight into the output as the
 * JSON string that ExportTextValue and then AppendExportJSONText make of it
 * (quotes included), without the copies between them. scratch: room for a
 * translation, kept by the caller from one value to the next. */
void PutExportJSONTextValue(export_run& run, const char* text, size_t length, bool raw, std::string& scratch);
/* JSON: text escaped as AppendJSONEscaped does, put straight into the output. */
void PutJSONEscaped(export_run& run, std::string_view text);
/* CSV: a value quoted when the separator is not a comma or when it holds a
 * quotation mark, comma, line feed or carriage return. */
void AppendExportCSVText(std::string& out, std::string_view text, char separator, bool forceQuotes);

/* ---- Per-document steps ---- */

/* The document's opening: JSON object and members, XML start tag, RSS guid,
 * CSV metadata columns. */
void WriteDocumentOpening(export_run& run, export_writer& writer);
/* The item loop over the main group, then the parent, response and linked
 * groups, read from the related note. */
STATUS WriteDocumentItems(export_run& run, export_writer& writer);
/* The Watson flavour with a format document: its templates into the writer. */
void ExportReadTemplates(export_run& run, export_writer& writer);
/* The end of a record in that flavour: the answer units, or the path of the
 * document's own page, which the first record writes. */
void WriteAnswerUnits(export_run& run, export_writer& writer);
/* Record end and the document's log line. */
void WriteDocumentEnd(export_run& run, export_writer& writer);

/* A rich-text or MIME item rendered as XHTML (plain text for trimmed
 * items or plain-text exports) into text; false after a caught failure
 * (text empty, the document marked, the failure logged). */
bool ExportRichTextValue(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text);
/* Whether a rich-text item's selector asks for a count or properties
 * rather than a rendering. */
bool ExportChunkSelector(const ITER_ITEM& item);
/* That value: a count, one property, or (JSON, XML with the letters A or O)
 * the properties of every target of the selection assembled. bare: the
 * text is a number, Boolean word or assembled markup, written as it is. */
bool ExportChunkValue(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text, bool* bare);
/* The value written and closed; assembled: XML markup kept as it is. */
void WriteChunkValue(export_run& run, const char* element, const std::string& text, bool bare, bool assembled);
/* The same field as a web archive, "<folder><export name>_<field>.mht": the
 * item written as a MIME message through the session's MIME writer. */
STATUS ExportFieldArchive(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& folder,
                          std::string& unit);
/* A rich-text field of the document written whole as an XHTML page into
 * "<folder><export name>_<field>.htm" (through the path check, an earlier
 * export's file replaced); unit: that name below the folder. kItemNotFound
 * when the note has no such field, else 0 or a status. */
STATUS ExportFieldFile(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& folder,
                       std::string& unit);
/* Whether the document's rich-text field holds anything besides
 * attachments (SkipAttachmentOnlyFields=Yes); a failure while looking is
 * logged as the field's catastrophe and answers false. */
bool ExportFieldHoldsMoreThanAttachments(export_run& run, export_writer& writer, const ITER_ITEM& item);
/* RTFieldsToFiles= asks for rich-text fields in files of their own. */
bool ExportRichTextToFiles(const export_run& run);
/* The rendering framed for the format and closed. */
void WriteRichTextValue(export_run& run, const export_writer& writer, const ITER_ITEM& item, const char* element,
                        const std::string& text,
                        bool cdata);

/* After a rich-text field: a CSV field cut at its limit either ends the
 * export after this document (RaiseErrorOnFieldSizeLimit=Yes, the error
 * class stays 20034) or is forgiven. */
void ExportCheckFieldLimit(export_run& run);

/* Without an item list, the first exported note's items fill the table. */
void ExportItemsFromNote(export_run& run, NOTEHANDLE note);

/* Item repetition: the item's value as plain UTF-8 text (list entries
 * joined by ";"); false when it has none. */
bool ExportItemRawText(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text);
/* A text value written as a text item's value is (key, escaping, closing). */
void WriteTextItem(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& text,
                   bool lastOfGroup);
/* The related settings (IncludeRelated=, the format document's IterType and
 * IterForm, RestrictRelatedToForm=) and RepeatBy= read into the writer. */
STATUS ExportReadRepeatMode(export_run& run, export_writer& writer);
/* One document's records under item repetition. */
STATUS WriteRepeatedDocument(export_run& run, export_writer& writer);
/* One document's records under chunk repetition: none when the repeat
 * field is missing or holds no such chunk. */
STATUS WriteChunkRepeatedDocument(export_run& run, export_writer& writer);
/* One document's records under attachment repetition. */
STATUS WriteAttachmentRepeatedDocument(export_run& run, export_writer& writer);
/* One document's records under response repetition: one per response taken
 * (at most 1000), or one without a response when none is. */
STATUS WriteResponseRepeatedDocument(export_run& run, export_writer& writer);
/* The chunk of the record for a rich-text item: the record's chunk for the
 * repeat field, else null (the whole item). */
const char* ExportUnitChunk(const export_writer& writer, const char* source);

/* A value of a note item by data type (numbers, texts, times and lists);
 * false when the type gives no value. */
bool ExportTypedValue(export_run& run, ITER_ITEM& item, WORD type, const BYTE* value, DWORD length,
                      export_value& out);

#endif
