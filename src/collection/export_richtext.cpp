/* Rich-text and MIME items in an export: the item rendered through its
 * default chunk as XHTML or plain text, then framed for the format (a JSON
 * object of type html, a CDATA section, a CSV field). A failure anywhere in
 * the rendering leaves the item empty and the export goes on. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <strings.h>

#include <exception>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/export_writer.h"
#include "collection/services.h"
#include "item/rtitem.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/pool.h"

namespace {

constexpr size_t kCSVFieldLimit = 32666;
constexpr WORD kFieldCut = EXPORT_FIELD_CUT_CLASS;

/* The run's render properties without the output encoding: the engine
 * escapes the rendering itself, once, for its format. */
std::string RenderProperties(const export_run& run) {
    std::string properties = run.render_properties;
    for (const char* encoding : {"JSON='Yes' ", "CSV='Yes' "})
        if (properties.rfind(encoding, 0) == 0) properties.erase(0, strlen(encoding));
    return properties;
}

void LogCatastrophe(export_run& run, export_writer& writer, const char* source) {
    tolvo::CountCaughtRefusal();
    OrvekCollection* collection = run.collection;
    if (collection) collection->document_error_mark = 42;
    if (collection && collection->log_file && collection->log_level) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        char when[DATE_TEXT_SIZE + 48] = "";
        if (ConvertTIMEDATEToRelativeTime(&now, when))
            fprintf(collection->log_file, "%s (%s): Catastrophic error while generating HTML for %s field at %d\n",
                    writer.unid_text.c_str(), when, source, __LINE__);
        else
            fprintf(collection->log_file, "%s: Catastrophic error while generating HTML for %s field at %d\n",
                    writer.unid_text.c_str(), source, __LINE__);
    }
    AddInLogMessageText(
        "Korbane Tolvo: Catastrophic error while generating HTML for %s field. Operation aborted. "
        "[Line %d]",
        kBadArgument, LoggedText(source).c_str(), __LINE__);
    AddInLogMessageText("[INF]UNID: %s", 0, writer.unid_text.c_str());
    AddInIdle();
}

/* Every portion of one rendering, whichever callback the renderer raises. */
thread_local std::string* rendering_sink = nullptr;

WORD CollectChunkPortion(OrvekRTChunk*, const char* text, WORD length) {
    if (rendering_sink && text) rendering_sink->append(text, length);
    return 0;
}

WORD CollectCollectionPortion(OrvekCollection*, char* text, WORD length) {
    if (rendering_sink && text) rendering_sink->append(text, length);
    return 0;
}

/* Puts the collection's ActOnText back however the rendering ends. */
struct sink_scope {
    OrvekCollection* collection;
    CollActOnTextCallback saved;
    std::string* saved_sink;
    sink_scope(OrvekCollection* c, std::string* sink)
        : collection(c), saved(c ? c->ActOnText : nullptr), saved_sink(rendering_sink) {
        rendering_sink = sink;
        if (collection) collection->ActOnText = CollectCollectionPortion;
    }
    ~sink_scope() {
        if (collection) collection->ActOnText = saved;
        rendering_sink = saved_sink;
    }
};

/* The item's own chunk "Plain Text" asks for the whole item as plain text. */
bool PlainTextChunk(const ITER_ITEM& item) {
    return item.chunk_definition && strcasecmp(item.chunk_definition, "Plain Text") == 0;
}

/* The part of the item rendered: the record's chunk for the repeat field,
 * else the item's own chunk definition; null for the whole item. */
const char* SubDefinition(const export_writer& writer, const ITER_ITEM& item, const char* source) {
    if (const char* unit = ExportUnitChunk(writer, source)) return unit;
    if (!item.chunk_definition || !*item.chunk_definition || PlainTextChunk(item)) return nullptr;
    return strcasecmp(item.chunk_definition, "Everything") == 0 ? nullptr : item.chunk_definition;
}

/* The run's render properties for a page of its own: a file export renders
 * values as fragments, but a field file is a whole page. */
std::string WholePageProperties(const export_run& run) {
    std::string properties = RenderProperties(run);
    const std::string key = "Generation='";
    for (size_t at = properties.find(key); at != std::string::npos; at = properties.find(key, at)) {
        const size_t end = properties.find('\'', at + key.size());
        properties.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return properties + " Generation='whole'";
}

std::string Render(export_run& run, export_writer& writer, const ITER_ITEM& item, const char* source, bool plain,
                   bool wholePage = false) {
    std::string out;
    OrvekRTItem object(run.session);
    const STATUS connected = object.ConnectBackend(writer.note, source, 1);
    if (connected != 0 || !object.default_chunk) {
        ExportLookupStatus(run, connected);
        return out;
    }
    /* The whole rendering is collected, however long, and framed once. */
    const std::string properties = (wholePage ? WholePageProperties(run) : RenderProperties(run)) +
                                   " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
    sink_scope scope(run.collection, &out);
    char* block = object.default_chunk->GenerateHTML(SubDefinition(writer, item, source), plain ? "Plain Text" : "XHTML", properties.c_str(), 0,
                                                     run.collection, nullptr, CollectChunkPortion, nullptr, nullptr);
    if (block) {
        out += block;
        OrvekDeallocatePtr(run.session, __LINE__, "export_richtext.cpp", block);
    }
    ExportLookupStatus(run, object.default_chunk->status);
    return out;
}

}  // namespace

STATUS ExportFieldFile(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& folder,
                       std::string& unit) {
    const char* source = item.source ? item.source : "";
    unit = run.export_name + "_" + source + ".htm";
    if (!*source || strpbrk(source, "/\\") || strstr(source, "..")) return kNotFound;
    WORD type = 0;
    if (NSFItemInfo(writer.note, source, (WORD)strlen(source), nullptr, &type, nullptr, nullptr) != kOK ||
        (type != TYPE_COMPOSITE && type != TYPE_MIME_PART))
        return kItemNotFound;
    std::string page;
    try {
        ITER_ITEM whole = item;
        whole.chunk_definition = nullptr;
        page = Render(run, writer, whole, source, false, true);
    } catch (...) {
        LogCatastrophe(run, writer, source);
        return kBadArgument;
    }
    const std::string path = folder + unit;
    char resolved[EXPORT_PATH_SIZE];
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved)) return kNotFound;
    /* A file of an earlier export is replaced; anything else is left. */
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(resolved, &status, kCreateReplace);
    if (!file) return status == kBadPath ? kNotFound : status ? status : kFileIO;
    const bool written = fwrite(page.data(), 1, page.size(), file) == page.size();
    if (fclose(file) != 0 || !written) {
        unlink(resolved);
        return kFileIO;
    }
    return kOK;
}

STATUS ExportFieldArchive(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& folder,
                          std::string& unit) {
    const char* source = item.source ? item.source : "";
    unit = run.export_name + "_" + source + ".mht";
    if (!*source || strpbrk(source, "/\\") || strstr(source, "..")) return kNotFound;
    const std::string path = folder + unit;
    char resolved[EXPORT_PATH_SIZE];
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved)) return kNotFound;
    OrvekRTItem object(run.session);
    if (object.ConnectBackend(writer.note, source, 0) != kOK || !object.is_connected) return kItemNotFound;
    /* A file of an earlier export is replaced; anything else is left. */
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(resolved, &status, kCreateReplace);
    if (!file) return status == kBadPath ? kNotFound : status ? status : kFileIO;
    try {
        status = ArchiveWriters().web_archive(&object, resolved, file);
    } catch (...) {
        LogCatastrophe(run, writer, source);
        status = kBadArgument;
    }
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) status = status ? status : kFileIO;
    if (status) unlink(resolved);
    return status;
}

bool ExportFieldHoldsMoreThanAttachments(export_run& run, export_writer& writer, const ITER_ITEM& item) {
    const char* source = item.source ? item.source : "";
    try {
        OrvekRTItem object(run.session);
        if (object.ConnectBackend(writer.note, source, 1) != 0 || !object.default_chunk) return true;
        return object.default_chunk->GetPropertyNumber("OnlyAttachments") != 0;
    } catch (...) {
        LogCatastrophe(run, writer, source);
        return false;
    }
}

bool ExportRichTextToFiles(const export_run& run) {
    std::string value;
    return ExportOption(run, "RTFieldsToFiles", value) && strcasecmp(value.c_str(), "No") != 0;
}

bool ExportRichTextValue(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text) {
    text.clear();
    const char* source = item.source ? item.source : "";
    item.flags = (item.flags | ITEM_LETTER_H) & ~ITEM_LETTER_M;
    if (source[0] == '$' || !run.session) return true;
    if (ExportRichTextToFiles(run)) {
        /* The value is the path of the field's own file: a page, or a web
         * archive (the field as a MIME message). */
        if (run.field_files == export_field_files::web_archive) {
            const std::string folder =
                run.attachment_directory.empty() ? run.output_directory : run.attachment_directory;
            std::string unit;
            const STATUS status = ExportFieldArchive(run, writer, item, folder, unit);
            if (status == kOK) {
                text = folder + unit;
            } else {
                AddInLogMessageText("Korbane Tolvo: field %s of %s not written to '%s' as a web archive",
                                    status, LoggedText(source).c_str(), writer.unid_text.c_str(),
                                    (folder + unit).c_str());
            }
            return status == kOK;
        }
        const std::string folder = run.attachment_directory.empty() ? run.output_directory : run.attachment_directory;
        std::string unit;
        const STATUS status = ExportFieldFile(run, writer, item, folder, unit);
        if (status == kOK) {
            text = folder + unit;
        } else {
            AddInLogMessageText(
                "Korbane Tolvo: field %s of %s not written to '%s': the path is refused or cannot "
                "be written; choose an output folder the server may write to",
                status, LoggedText(source).c_str(), writer.unid_text.c_str(), (folder + unit).c_str());
        }
        return status == kOK;
    }
    const bool plain = run.plain_text || (item.flags & (ITEM_TRIMMED | ITEM_LETTER_S)) || PlainTextChunk(item);
    try {
        text = Render(run, writer, item, source, plain);
    } catch (const std::exception&) {
        text.clear();
        LogCatastrophe(run, writer, source);
        return false;
    } catch (...) {
        text.clear();
        LogCatastrophe(run, writer, source);
        return false;
    }
    return true;
}

namespace {

/* Where a text of more than limit bytes is cut: at a whole UTF-8 character,
 * and not inside a tag or a character reference, which a reader would take
 * for broken markup rather than a cut. */
size_t FieldCut(std::string_view text, size_t limit) {
    size_t n = limit;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    const std::string_view kept = text.substr(0, n);
    const size_t open = kept.rfind('<'), close = kept.rfind('>');
    if (open != std::string_view::npos && (close == std::string_view::npos || close < open)) n = open;
    const size_t amp = text.substr(0, n).rfind('&');
    if (amp != std::string_view::npos && n - amp <= 12 && text.substr(amp, n - amp).find(';') == std::string_view::npos)
        n = amp;
    return n;
}

}  // namespace

void WriteRichTextValue(export_run& run, const export_writer& writer, const ITER_ITEM& item, const char* element,
                        const std::string& rendered, bool cdata) {
    std::string out;
    /* JSON and XML are UTF-8 throughout, whatever the rendering let through. */
    const std::string text = IsCSV(run) ? rendered : ExportValidUTF8(rendered);
    const bool plain = run.plain_text || (item.flags & (ITEM_TRIMMED | ITEM_LETTER_S)) || PlainTextChunk(item);
    if (IsJSON(run)) {
        if (!plain) out += "{\"type\":\"html\",\n\"content\":";
        out += '"';
        AppendJSONEscaped(out, text);
        out += '"';
        if (!plain) out += '}';
    } else if (IsXML(run)) {
        if (cdata) {
            AppendCDATAContent(out, text);
            out += "]]>";
        } else {
            AppendXMLText10(out, text);
        }
        out += "</";
        out += element;
        out += ">\n";
    } else {
        /* A CSV field holds at most 32666 characters: the rest is cut (see
         * FieldCut), the cut logged with its document and item (never
         * silent) and marked for the field-limit check. */
        std::string_view field = text;
        if (field.size() > kCSVFieldLimit) {
            field = field.substr(0, FieldCut(field, kCSVFieldLimit));
            AddInLogMessageText("Korbane Tolvo: CSV field '%s' of document %s cut at %u of %u bytes", 0,
                                LoggedText(item.source).c_str(), writer.unid_text.c_str(), (unsigned)field.size(),
                                (unsigned)text.size());
            if (run.collection) run.collection->error_class = kFieldCut;
        }
        AppendExportCSVText(out, field, run.separator.empty() ? ',' : run.separator[0], false);
    }
    Put(run, out);
}

void ExportCheckFieldLimit(export_run& run) {
    OrvekCollection* c = run.collection;
    if (!c || c->error_class != kFieldCut) return;
    if (!ExportOptionBool(run, "RaiseErrorOnFieldSizeLimit", false)) {
        c->error_class = 0; /* cut silently */
        return;
    }
    OrvekPostMessage("CSV field size limit exceeded - field truncated");
}
