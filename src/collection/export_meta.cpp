/* The opening of each exported document: the JSON object with the identity
 * members of its flavour, the XML start tag with the same facts as
 * attributes and the RSS guid, or the metadata columns of a CSV row. */
#include <string.h>

#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "collection/export_writer.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"

namespace {

// The member name the document's UNID gets in JSON. Flavours without a case of their own, watson
// among them, take the plain name. The XML start tag uses its own fixed attribute names and
// doesn't come through here.
const char* UNIDKey(export_flavour f) {
    switch (f) {
        case export_flavour::cloudant:
        case export_flavour::mongodb:
            return "_id";
        case export_flavour::videda:
            return "@unid";
        case export_flavour::salesforce:
            return "VadavUNID__c";
        default:
            return "UNID";
    }
}

// Groups the flavours as UNIDKey does. A flavour given its own UNID name there needs a case here
// too, or its parent falls back to the default name.
const char* ParentKey(export_flavour f) {
    switch (f) {
        case export_flavour::cloudant:
        case export_flavour::mongodb:
            return "_id_parent";
        case export_flavour::videda:
            return "@parentunid";
        case export_flavour::salesforce:
            return "VadavParentUNID__c";
        default:
            return "PARENTUNID";
    }
}

/* One JSON member; the value is escaped here so every member parses. */
void Member(export_run& run, export_writer& writer, std::string& out, const char* key, std::string_view value) {
    // The comma goes before a member and not after it, so optional members can be skipped without
    // leaving a stray one. The flag lives in the writer and is false once one member is out.
    if (!writer.first_member) out += ", ";
    out += writer.indent;
    out += '"';
    AppendJSONEscaped(out, key);
    out += "\":\"";
    AppendJSONEscaped(out, value);
    out += '"';
    writer.first_member = false;
    ExportClaimKey(writer, key);
    (void)run;
}

/* A text item, at most limit LMBCS bytes, cut on a whole character: the
 * platform cuts on the byte, which could split a character in two. */
std::string ItemText(NOTEHANDLE note, const char* name, WORD limit) {
    constexpr WORD kLongestCharacter = 8; /* a surrogate pair in group 0x14 is 6 */
    // The read reaches past the limit by one longest character, so a cut made by the platform
    // falls beyond the part that is kept. With a limit of 16 the buffer has 25 bytes.
    std::string buffer(limit + kLongestCharacter + 1u, '\0');
    WORD n = NSFItemGetText(note, name, buffer.data(), (WORD)buffer.size());
    // The text ends at the first null within the length reported. The limit counts LMBCS bytes, so
    // the UTF-8 returned can be longer than limit.
    const size_t whole = LMBCSWholeCharacters(std::string_view(buffer.data(), strnlen(buffer.data(), n)), limit);
    return LMBCSToUTF8(buffer.data(), whole);
}

// Takes items that aren't plain text as well; the entries of a list are joined with commas. An
// empty result lets JSONOpening leave out "@readers".
std::string ItemAsText(NOTEHANDLE note, const char* name) {
    std::string buffer(2049, '\0');
    WORD n = NSFItemConvertToText(note, name, buffer.data(), 2049, ',');
    return LMBCSToUTF8(buffer.data(), strnlen(buffer.data(), n));
}

// Tries the ISO form in the run's date mode first and falls back to the platform's own text form.
// If that yields no length either, the result is empty and both openings leave the date out.
std::string DateText(const export_run& run, const TIMEDATE& time) {
    char text[DATE_TEXT_SIZE + 48] = "";
    WORD length = 0;
    if (ConvertTIMEDATEToISODate(&time, text, &length, run.date_mode) && length) return std::string(text, length);
    // The ISO attempt may have changed length, and the return below relies on it.
    length = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, 81, &length);
    return std::string(text, strnlen(text, length));
}

struct note_facts {
    NOTEID id = 0;
    std::string created, modified;
};

// Both openings take their dates from here. The created date is the Note time of the originator
// id, not an item of the document.
note_facts Facts(const export_run& run, NOTEHANDLE note) {
    note_facts facts;
    ORIGINATORID oid{};
    TIMEDATE modified{};
    NSFNoteGetInfo(note, _NOTE_ID, &facts.id);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
    facts.created = DateText(run, oid.Note);
    facts.modified = DateText(run, modified);
    return facts;
}

// The parts are joined with nothing between them, so the directory must end in its own slash:
// "a/", "b" and ".html" give "a/b.html".
std::string LinkPath(const export_run& run, const export_writer& writer) {
    return writer.link_directory + run.export_name + writer.link_extension;
}

// One of the two is enough. With neither, the path would be the bare export name, and no link path
// is written.
bool LinkOptions(const export_writer& writer) {
    return !writer.link_directory.empty() || !writer.link_extension.empty();
}

// Leaves the object open: no closing brace is written here, so further members can follow. The
// text is built in the writer's scratch string, whose earlier content is lost.
void JSONOpening(export_run& run, export_writer& writer) {
    std::string& out = writer.scratch;
    out.clear();
    if (writer.records > 0) out += ",\n";
    out += '{';
    // Both resets must come before the first claim or member; otherwise the keys and comma state
    // of the previous document would carry over.
    writer.first_member = true;
    writer.document_keys.clear();
    if (writer.units) ExportClaimKey(writer, "answer_units"); /* written after the items */
    const export_flavour f = run.flavour;
    std::string value;
    if (f == export_flavour::salesforce && !run.salesforce_id_item.empty()) {
        std::string id = ItemText(writer.note, run.salesforce_id_item.c_str(), 63);
        if (!id.empty()) Member(run, writer, out, "Id", id);
    }
    // The limit of 159 applies to the option alone; the export name is added after it, again
    // without a slash between.
    if (f == export_flavour::videda && ExportOptionText(run, "HREFBase", value, 159))
        Member(run, writer, out, "@href", value + run.export_name);
    if (run.include_unid || (f == export_flavour::videda && run.videda_metadata))
        Member(run, writer, out, UNIDKey(f), writer.unid_text);
    if (run.videda_metadata) {
        const note_facts facts = Facts(run, writer.note);
        char id[16];
        // Upper-case hexadecimal without leading zeros: 2310 becomes "906". A 32-bit id needs at
        // most eight digits, so it fits.
        snprintf(id, sizeof id, "%lX", (unsigned long)facts.id);
        Member(run, writer, out, "@noteid", id);
        if (!facts.created.empty()) Member(run, writer, out, "@created", facts.created);
        if (!facts.modified.empty()) Member(run, writer, out, "@modified", facts.modified);
        Member(run, writer, out, "@authors", ItemAsText(writer.note, "$UpdatedBy"));
        const std::string readers = ItemAsText(writer.note, "$Readers");
        if (!readers.empty()) Member(run, writer, out, "@readers", readers);
        if (f == export_flavour::videda) {
            const std::string batch = ItemText(writer.note, "$KorbaneBatch", 16);
            if (!batch.empty()) Member(run, writer, out, "@batch", batch);
        }
        Member(run, writer, out, "@form", ItemText(writer.note, "Form", 256));
    }
    if (run.include_parent_unid) Member(run, writer, out, ParentKey(f), writer.parent_text);
    if (LinkOptions(writer)) Member(run, writer, out, "LINKPATH", LinkPath(run, writer));
    Put(run, out);
}

// The value is escaped but the name isn't, so names must be valid XML names as they stand; the
// callers here pass literals.
void Attribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendXMLText10(out, value);
    out += '"';
}

void XMLOpening(export_run& run, export_writer& writer) {
    if (writer.records > 0) ExportFlush(run);
    std::string out = "<" + writer.doc_tag;
    if (run.include_unid) Attribute(out, "unid", writer.unid_text);
    if (run.videda_metadata) {
        const note_facts facts = Facts(run, writer.note);
        char id[16];
        snprintf(id, sizeof id, "%lX", (unsigned long)facts.id);
        Attribute(out, "noteid", id);
        if (!facts.created.empty()) Attribute(out, "created", facts.created);
        if (!facts.modified.empty()) Attribute(out, "modified", facts.modified);
        Attribute(out, "form", ItemText(writer.note, "Form", 256));
    }
    if (run.include_parent_unid) Attribute(out, "parentunid", writer.parent_text);
    // Added as it is, inside the start tag, so it has to bring its own leading space and escaping.
    out += writer.unit_attributes;
    out += ">\n";
    if (LinkOptions(writer)) {
        out += writer.indent + "<linkpath>";
        AppendXMLText10(out, LinkPath(run, writer));
        out += "</linkpath>\n";
    }
    std::string value;
    // Goes in after the start tag and without escaping, so the option can carry elements of its
    // own.
    if (ExportOptionText(run, "DocExtra", value)) out += value;
    if (writer.rss) {
        std::string base, item, guid;
        ExportOptionText(run, "PermalinkBase", base);
        // The Permalink option names an item, and that item's text completes the link. Base "b/"
        // and item text "x" give "b/x", marked as a permalink. If the option or the text is empty,
        // the UNID follows the base instead and the guid is marked false, so that readers don't
        // open it as an address.
        if (ExportOption(run, "Permalink", item, 255) && !item.empty()) guid = ItemText(writer.note, item.c_str(), 63);
        out += guid.empty() ? "<guid isPermaLink=\"false\">" : "<guid isPermaLink=\"true\">";
        AppendXMLText10(out, base);
        AppendXMLText10(out, guid.empty() ? writer.unid_text : guid);
        out += "</guid>\n";
    }
    Put(run, out);
}

// Each column ends with the separator, so the next column can follow directly. A heading row has
// to keep this order: UNID, parent, link path.
void CSVColumns(export_run& run, export_writer& writer) {
    std::string out;
    if (run.include_unid) out += writer.unid_text + run.separator;
    if (run.include_parent_unid) out += writer.parent_text + run.separator;
    if (LinkOptions(writer)) {
        // Only the link path goes through the CSV escaping. That takes a single character, so a
        // longer separator such as "||" is represented by its first one.
        AppendExportCSVText(out, LinkPath(run, writer), run.separator.empty() ? ',' : run.separator[0], false);
        out += run.separator;
    }
    Put(run, out);
}

}  // namespace

void WriteDocumentOpening(export_run& run, export_writer& writer) {
    if (IsJSON(run))
        JSONOpening(run, writer);
    else if (IsXML(run))
        XMLOpening(run, writer);
    else
        CSVColumns(run, writer);
}
