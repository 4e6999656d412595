/* Options of an export read before its documents: the marked option pairs,
 * the JSON flavour and single-object mode, dates, character set, list and
 * CDATA switches, and the property string handed to rich-text renderings. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "collection/export.h"
#include "collection/export_writer.h"
#include "session/ids.h"
#include "session/props.h"

namespace {

// Compares the whole value, ignoring case: "yes" matches "Yes", "yes please" doesn't. Contains,
// below, accepts the word anywhere in the value.
bool Is(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0; }

bool Contains(const std::string& value, const char* word) { return stristr(value.c_str(), word) != nullptr; }

// Three sources in falling order: the JSONFormat option, a run with an only document, then the
// switches named after each flavour. If none decides, run.flavour keeps the value it came with.
void ReadFlavour(export_run& run) {
    std::string value;
    bool chosen = false;
    if (ExportOption(run, "JSONFormat", value) && !value.empty()) {
        chosen = true;
        // The first match wins, so the order counts: a value holding both "Cloud" and "Note"
        // selects cloudant. A value that matches nothing clears chosen and goes on to the single
        // switches, not to the only-document default.
        if (Contains(value, "Cloud")) run.flavour = export_flavour::cloudant;
        else if (Contains(value, "Videda") || Contains(value, "Note")) run.flavour = export_flavour::videda;
        else if (Contains(value, "salesforce")) run.flavour = export_flavour::salesforce;
        else if (Contains(value, "mongo")) run.flavour = export_flavour::mongodb;
        else if (Contains(value, "watson")) run.flavour = export_flavour::watson;
        else chosen = false;
    } else if (run.has_only_document) {
        run.flavour = export_flavour::videda;
        chosen = true;
    }
    if (chosen) return;
    static const struct {
        const char* key;
        export_flavour flavour;
    } kKeys[] = {{"Cloudant", export_flavour::cloudant},
                 {"Videda", export_flavour::videda},
                 {"MongoDB", export_flavour::mongodb},
                 {"Salesforce", export_flavour::salesforce},
                 {"Watson", export_flavour::watson}};
    // With several switches set to Yes, the earlier table entry wins: Cloudant comes before
    // Videda.
    for (const auto& k : kKeys) {
        if (ExportOption(run, k.key, value, 10) && Is(value, "Yes")) {
            run.flavour = k.flavour;
            return;
        }
    }
}

// Needs the flavour settled first. The videda flavour has its metadata on unless the option says
// No, while XML needs an explicit Yes. In other cases the switches stay as they were.
void ReadMetadataSwitches(export_run& run) {
    std::string value;
    bool given = ExportOption(run, "VidedaMetadata", value);
    if (run.flavour == export_flavour::videda) {
        // An absent option leaves given false, so on becomes true. The stale or empty value isn't
        // looked at then.
        bool on = !(given && Is(value, "No"));
        run.videda_metadata = run.include_unid = run.include_parent_unid = run.omit_empty_parent = on;
    }
    if ((run.format & EXPORT_FORMAT_XML) && given && Is(value, "Yes"))
        run.videda_metadata = run.include_unid = run.include_parent_unid = true;
}

/* A CSV export writes its text in the set it names; a set it cannot write is
 * refused, never written as another or as "?" alone (false). */
bool ReadCharacterSet(export_run& run) {
    std::string value;
    // JSON ignores the option. CSV checks it strictly, and the remaining formats pass a non-empty
    // name on to CSIDFromString.
    const bool named = ExportOption(run, "Charset", value);
    if (run.format & EXPORT_FORMAT_JSON) {
        run.csid = 171;
    } else if (run.format & EXPORT_FORMAT_CSV) {
        std::string label;
        if (!ExportCSVCharacterSet(named ? value.c_str() : nullptr, &run.csid, &label)) {
            char text[PROPERTY_MAX_VALUE + 64];
            snprintf(text, sizeof text, kCSVCharacterSetRefusal, value.c_str());
            OrvekPostMessage(text);
            AddInLogMessageText("%s", kNotSupported, text);
            // The status is left on the collection as well, when there is one; ExportReadOptions
            // returns the same one to its caller.
            if (run.collection) run.collection->last_error = (WORD)kNotSupported;
            return false;
        }
    } else if (named && !value.empty() && !Is(value, "XHTML")) {
        run.csid = CSIDFromString(value.c_str(), 32);
    } else {
        run.csid = (run.format & EXPORT_FORMAT_XML) ? 171 : 0;
    }
    return true;
}

void ReadSeparator(export_run& run) {
    std::string value;
    // An absent or empty option keeps the separator already in the run. A value that isn't one of
    // the three words is used literally, up to 11 bytes: ";" stays ";".
    if (!ExportOption(run, "Separator", value) || value.empty()) return;
    if (Is(value, "comma")) run.separator = ",";
    else if (Is(value, "caret")) run.separator = "^";
    else if (Is(value, "tab")) run.separator = "\t";
    else run.separator = value.substr(0, 11);
}

}  // namespace

// Either output pointer may be null. On false neither is written, so the caller's values survive a
// refusal. No value, an empty one and "XHTML" all mean the default, csid 0 labelled UTF-8.
bool ExportCSVCharacterSet(const char* value, WORD* csid, std::string* label) {
    if (!value || !*value || strcasecmp(value, "XHTML") == 0) {
        if (csid) *csid = 0;
        if (label) *label = "UTF-8";
        return true;
    }
    const WORD named = CSIDFromString(value, 0);
    if (named == 0 || named == NLS_CS_UNICODE || (named > NLS_CS_LMBCS && named <= NLS_CS_LMBCS + 2)) return false;
    if (named != NLS_CS_UTF8 && named != NLS_CS_LMBCS) {
        NLS_PINFO info = nullptr;
        // Loaded only to prove that the set exists on this machine, then released at once. UTF-8
        // and LMBCS skip the test because they need no conversion table here.
        if (NLS_load_charset(named, &info) != NLS_SUCCESS || !info) return false;
        NLS_unload_charset(info);
    }
    if (csid) *csid = named;
    /* UTF-8 and LMBCS leave the text as it is: UTF-8. A name that reached a
     * Windows set only by the number in it is labelled by the set's own name. */
    if (!label) return true;
    // The Windows label is computed from the distance to the first set: NLS_CS_WINDOWS_1250 + 2
    // gives "windows-1252". Other sets keep the name the caller gave.
    if (named == NLS_CS_UTF8 || named == NLS_CS_LMBCS)
        *label = "UTF-8";
    else if (named >= NLS_CS_WINDOWS_1250 && named <= NLS_CS_WINDOWS_1250 + 8)
        *label = "windows-" + std::to_string(1250 + named - NLS_CS_WINDOWS_1250);
    else
        *label = value;
    return true;
}

// CSV is tested before JSON, and a format with neither bit is called XML. The result is a literal
// and must not be freed.
const char* ExportFormatName(WORD format) {
    return (format & EXPORT_FORMAT_CSV) ? "CSV" : (format & EXPORT_FORMAT_JSON) ? "JSON" : "XML";
}

// The key may be given with or without its "=": "Sort" and "Sort=" look up the same name. When the
// option is absent, value keeps its old content. Callers that reuse one string for several options
// must therefore test the result before reading it.
bool ExportOption(const export_run& run, const char* key, std::string& value, WORD maxLength) {
    std::string name = key;
    if (name.empty() || name.back() != '=') name += '=';
    /* Most options are absent and most values short: the value is read on
     * the stack, and only a longer limit than it holds takes the heap. */
    char small[PROPERTY_MAX_VALUE + 1];
    std::string large;
    char* buffer = small;
    if (maxLength > PROPERTY_MAX_VALUE) {
        // One byte more than the limit, for the terminating null.
        large.assign(maxLength + 1u, '\0');
        buffer = &large[0];
    }
    if (!ExtractMarkedProperty_s(run.keys, run.key_lengths, run.key_count, name.c_str(), buffer, maxLength))
        return false;
    value = buffer;
    return true;
}

// The limit counts the bytes before conversion, so the UTF-8 text can come out longer.
bool ExportOptionText(const export_run& run, const char* key, std::string& value, WORD maxLength) {
    if (!ExportOption(run, key, value, maxLength)) return false;
    value = LMBCSToUTF8(value.data(), value.size());
    return true;
}

bool ExportOptionBool(const export_run& run, const char* key, bool def) {
    std::string value;
    if (!ExportOption(run, key, value, 10) || value.empty()) return def;
    // Only the word opposite to the default changes it. An unknown value such as "1" returns true
    // when def is true and false when def is false.
    return def ? !Is(value, "No") : Is(value, "Yes");
}

namespace {
/* Touched only under the filter's busy flag, like every engine call. */
std::set<NOTEHANDLE>& FormatDocuments() {
    static std::set<NOTEHANDLE> documents;
    return documents;
}
}  // namespace

// A null handle is ignored. The set holds a handle once however often it is registered, so a
// single unregister removes it.
void RegisterExportFormatDocument(NOTEHANDLE note) {
    if (note) FormatDocuments().insert(note);
}
void UnregisterExportFormatDocument(NOTEHANDLE note) { FormatDocuments().erase(note); }

// The order matters. The pairs are marked first because ExportOption reads only the marks, and the
// flavour comes before the metadata, the Salesforce item and the single-object mode, which depend
// on it.
STATUS ExportReadOptions(export_run& run) {
    run.key_count = MarkPropertyPairs(run.options.c_str(), run.keys, run.key_lengths, PROPERTY_MARK_CAPACITY);
    std::string value;
    if (ExportOption(run, "DirectHandle", value)) {
        const NOTEHANDLE note = (NOTEHANDLE)strtoul(value.c_str(), nullptr, 10);
        // The handle arrives as a decimal number in the option text, so it is used only if it is
        // registered at this moment. Text without digits gives 0 and is passed over silently; an
        // unregistered number is logged, and the export goes on.
        if (note && FormatDocuments().count(note))
            run.format_document = note;
        else if (note)
            AddInLogMessageText("Korbane Tolvo: DirectHandle=%s names no format document of this export; ignored", 0,
                                value.c_str());
    }
    run.sort = ExportOptionBool(run, "Sort", false);
    if (strcasecmp(run.rich_text_format.c_str(), "xhtml") == 0) run.empty_closer = " /";
    if (run.format & EXPORT_FORMAT_JSON) ReadFlavour(run);
    ReadMetadataSwitches(run);
    if (run.flavour == export_flavour::salesforce && ExportOption(run, "SalesforceIDItem", value, 35) &&
        !value.empty())
        run.salesforce_id_item = value;
    run.separate_list_entries = ExportOptionBool(run, "SeparateListEntries", true);
    run.unid_folders = ExportOptionBool(run, "UNIDAsFolder", true);
    // This is the default. Below, JSON flavours other than cloudant can override it with Yes or
    // No, and other values leave it alone.
    run.single_object = run.flavour == export_flavour::videda || run.has_only_document;
    if ((run.format & EXPORT_FORMAT_JSON) && run.flavour != export_flavour::cloudant &&
        ExportOption(run, "Single", value)) {
        if (Is(value, "Yes")) run.single_object = true;
        else if (Is(value, "No")) run.single_object = false;
    }
    if (ExportOption(run, "ISODate", value)) {
        long mode = atol(value.c_str());
        WORD word = (WORD)(unsigned long)mode;
        // Modes 0 to 7 are accepted; 8 falls back to 0, as does text that isn't a number.
        run.date_mode = word <= 7 ? word : 0;
    }
    run.skip_doctype = (run.format & EXPORT_FORMAT_XML) && ExportOption(run, "SkipDoctype", value) && !Is(value, "No");
    // A refused character set ends the reading here, so the options below keep the values the run
    // came with.
    if (!ReadCharacterSet(run)) return kNotSupported;
    run.add_bom = ExportOptionBool(run, "AddBOM", false);
    // Without a path the option has no effect.
    run.md5_as_name = run.has_path && ExportOptionBool(run, "MD5AsName", false);
    if (run.format & EXPORT_FORMAT_CSV) ReadSeparator(run);
    run.rich_text_event = ExportOption(run, "RichTextEvent", value) && !Is(value, "No");
    if (ExportOptionBool(run, "SystemFields", false) && run.items) run.items->system_fields = 1;
    if (ExportOption(run, "RTFieldsToFiles", value) && !value.empty() && !Is(value, "No"))
        run.field_files = Is(value, "MHT") || Is(value, "Web Archive") ? export_field_files::web_archive
                                                                         : export_field_files::html;
    run.skip_extracts = ExportOptionBool(run, "SkipExtracts", true);
    run.use_cdata = (run.format & EXPORT_FORMAT_XML) ? ExportOptionBool(run, "UseCDATA", true) : false;
    // CSV and template formats take all items by default, JSON and XML don't. A non-empty AllItems
    // then decides alone, and anything but Yes turns it off.
    run.all_items = (run.format & (EXPORT_FORMAT_JSON | EXPORT_FORMAT_XML)) ? false : true;
    if (ExportOption(run, "AllItems", value) && !value.empty()) run.all_items = Is(value, "Yes");
    return kOK;
}

/* The property string of every rich-text rendering of the run; needs the
 * destinations settled. */
void ExportBuildRenderProperties(export_run& run) {
    // Built afresh on each call from the format, the run's options and the destinations. It reads
    // md5_as_name, so ExportReadOptions has to run first.
    std::string& out = run.render_properties;
    out.clear();
    // Template formats get no leading format property.
    if (!(run.format & (EXPORT_FORMAT_PLAIN_TEMPLATE | EXPORT_FORMAT_HTML_TEMPLATE))) {
        if (run.format & EXPORT_FORMAT_XML)
            out = "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' ";
        else if (run.format & EXPORT_FORMAT_JSON) out = "JSON='Yes' ";
        else out = "CSV='Yes' ";
    }
    out += run.options;
    if (run.has_path) {
        // With MD5 names, attachments and images go straight into the output directory and the URL
        // directory is empty. Otherwise they go to the attachment directory, and links start with
        // the attachment base plus a slash. The leading space keeps these pairs apart from the
        // options before them.
        if (run.md5_as_name)
            out += " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory='" + run.output_directory +
                   "' ImageDirectory='" + run.output_directory + "' DefaultURLDirectory='' ";
        else
            out += " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory='" +
                   run.attachment_directory + "' ImageDirectory='" + run.attachment_directory +
                   "' DefaultURLDirectory='" + run.attachment_base + "/' ImageUNIDAsPrefix='Yes' ";
    }
    if (run.format & (EXPORT_FORMAT_CSV | EXPORT_FORMAT_XML)) out += " Generation='Fragment'";
    out += " AddNewlines='No'";
}
