/* Chunk repetition of an export: the repeat field's chunks of the repeat
 * chunk definition numbered 1, 2, ... up to their count give one record each
 * (those a chunk selection refuses, or that repeat the one before, are passed
 * over), with the chunk's place in the record and the repeat field rendered
 * as that chunk only. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <exception>
#include <string>

#include <vadav/env.h>

#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/export_writer.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

/* More chunks than any field holds: the count stops here whatever happens. */
constexpr DWORD kChunkLimit = 65535;

void DestroyChunk(OrvekRTChunk* chunk) {
    if (chunk) DestroyRTChunk(chunk);
}

/* How many units the field gives: its targets of the repeat chunk counted
 * (the text before the last "*", else the whole name). A name holding a
 * range ("Paragraph 1-*" gives "Paragraph 1-2", "Paragraph 1-3", ...) names
 * a chunk for every number; the count, bounded by the field's own targets,
 * is where its units end. */
DWORD RepeatCount(OrvekRTItem& field, const std::string& repeat) {
    const size_t star = repeat.rfind('*');
    const long count = field.default_chunk->GetCount(repeat.substr(0, star).c_str());
    return count < 1 ? 0 : std::min<DWORD>(DWORD(count), kChunkLimit);
}

/* "Table *" with 2 gives "Table 2"; "Section" gives "Section 2". */
std::string UnitChunkName(const std::string& repeat, DWORD n) {
    const size_t star = repeat.rfind('*');
    if (star == std::string::npos) return repeat + " " + std::to_string(n);
    return repeat.substr(0, star) + std::to_string(n) + repeat.substr(star + 1);
}

/* Whether chunk n of the field exists and passes the chunk selection; the
 * definition it was read as goes to *definition. */
bool ChunkWanted(export_run& run, export_writer& writer, OrvekRTItem& field, const std::string& name, bool* exists,
                 std::string* definition) {
    OrvekRTChunk* chunk = field.DefineChunk(name.c_str());
    *exists = chunk && chunk->Exists();
    definition->assign(chunk && chunk->definition ? chunk->definition : "");
    bool wanted = *exists;
    if (wanted && !writer.chunk_selection.empty())
        wanted = IterChunkMatches(run.session, chunk, writer.note, writer.chunk_selection.c_str(), run.format,
                                  run.plain_text, run.csid);
    DestroyChunk(chunk);
    return wanted;
}

/* The repeat field and the chunk name as the output writes them: the
 * options hold them in LMBCS. */
std::string FieldForOutput(const export_writer& writer) {
    return LMBCSToUTF8(writer.repeat_field.data(), writer.repeat_field.size());
}
std::string ChunkForOutput(const export_writer& writer) {
    return LMBCSToUTF8(writer.unit_chunk.data(), writer.unit_chunk.size());
}

/* The chunk's place: CSV columns before the metadata, XML attributes of the
 * start tag, a JSON member after the opening ones. */
void WriteUnitPlace(export_run& run, export_writer& writer) {
    if (!writer.repeat_info) return;
    const std::string field = FieldForOutput(writer), chunk = ChunkForOutput(writer);
    std::string out;
    if (IsCSV(run)) {
        const char sep = run.separator.empty() ? ',' : run.separator[0];
        AppendExportCSVText(out, field, sep, false);
        out += run.separator;
        AppendExportCSVText(out, chunk, sep, false);
        out += run.separator;
        Put(run, out);
    } else if (IsJSON(run)) {
        if (writer.member_pending) out += ",";
        out += writer.indent + "\"";
        if (run.flavour == export_flavour::videda) out += '@';
        out += "chunkdef\":{\"rtfield\":\"";
        ExportClaimKey(writer, run.flavour == export_flavour::videda ? "@chunkdef" : "chunkdef");
        AppendJSONEscaped(out, field);
        out += "\", \"target\": \"";
        AppendJSONEscaped(out, chunk);
        out += "\"}";
        writer.member_pending = true;
        Put(run, out);
    }
}

void SetUnitAttributes(export_run& run, export_writer& writer) {
    writer.unit_attributes.clear();
    if (!IsXML(run) || !writer.repeat_info) return;
    writer.unit_attributes = " chunkrtfield=\"";
    AppendXMLText10(writer.unit_attributes, FieldForOutput(writer));
    writer.unit_attributes += "\" chunktarget=\"";
    AppendXMLText10(writer.unit_attributes, ChunkForOutput(writer));
    writer.unit_attributes += '"';
}

STATUS WriteUnit(export_run& run, export_writer& writer) {
    SetUnitAttributes(run, writer);
    writer.member_pending = false;
    if (IsCSV(run)) WriteUnitPlace(run, writer);
    WriteDocumentOpening(run, writer);
    if (IsJSON(run)) {
        writer.member_pending = !writer.first_member;
        WriteUnitPlace(run, writer);
    }
    writer.unit_attributes.clear();
    STATUS status = WriteDocumentItems(run, writer);
    WriteDocumentEnd(run, writer);
    run.rows_written++;
    return status;
}

void LogCatastrophe(export_run& run, export_writer& writer) {
    tolvo::CountCaughtRefusal();
    if (run.collection) run.collection->document_error_mark = 42;
    AddInLogMessageText(
        "Korbane Tolvo: Catastrophic error while repeating chunks inside %s field.  [Line %d] UNID: "
        "%s. Operation aborted.",
        kBadArgument, LoggedText(writer.repeat_field).c_str(), __LINE__, writer.unid_text.c_str());
    OrvekCollection* c = run.collection;
    if (c && c->log_file && c->log_level)
        fprintf(c->log_file, "%s: Catastrophic error while repeating chunks inside %s field\n",
                writer.unid_text.c_str(), writer.repeat_field.c_str());
}

}  // namespace

const char* ExportUnitChunk(const export_writer& writer, const char* source) {
    if (writer.repeat != export_repeat::chunk || writer.unit_chunk.empty() || !source) return nullptr;
    return strcasecmp(source, writer.repeat_field.c_str()) == 0 ? writer.unit_chunk.c_str() : nullptr;
}

STATUS WriteChunkRepeatedDocument(export_run& run, export_writer& writer) {
    OrvekRTItem field(run.session);
    try {
        if (field.ConnectBackend(writer.note, writer.repeat_field.c_str(), 0) != 0 || !field.default_chunk)
            return kOK; /* no repeat field: no records */
    } catch (...) {
        LogCatastrophe(run, writer);
        return kOK;
    }
    DWORD count = 0;
    try {
        count = RepeatCount(field, writer.repeat_chunk);
    } catch (...) {
        LogCatastrophe(run, writer);
        return kOK;
    }
    STATUS status = kOK;
    std::string previous;
    for (DWORD n = 1; n <= count && status == kOK; n++) {
        const std::string name = UnitChunkName(writer.repeat_chunk, n);
        bool exists = false, wanted = false;
        std::string definition;
        try {
            wanted = ChunkWanted(run, writer, field, name, &exists, &definition);
        } catch (...) {
            LogCatastrophe(run, writer);
            break;
        }
        if (!exists) break;
        /* A name that holds its number already ("Table 1" gives "Table 1 2",
         * read as table 1) names the same chunk for many n, and "Paragraph
         * 5-1" to "Paragraph 5-5" are all paragraph 5: each once only. A
         * definition that could not be written out says nothing of that. */
        const bool repeated = !definition.empty() && definition == previous;
        previous = definition;
        if (repeated || !wanted) continue;
        writer.unit_chunk = name;
        writer.current_repeat = n - 1;
        status = WriteUnit(run, writer);
    }
    writer.unit_chunk.clear();
    writer.current_repeat = 0;
    return status;
}
