/* One exported document from start to end: its identity texts, opening,
 * item loop and record end, and its line in the export log. */
#include <stdio.h>
#include <string.h>

#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/handles.h"
#include "base/status.h"
#include "collection/export_writer.h"
#include "session/dates.h"
#include "session/ids.h"
#include "session/session.h"

namespace {

// Stands in when a note has no usable $REF, so parent_text still has the 32 characters of a real
// UNID.
const char kZeroUNID[] = "00000000000000000000000000000000";

/* The parent's UNID text from the note's $REF, or 32 zeros. */
std::string ParentText(NOTEHANDLE note) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, "$REF", 4, &item, &type, &value, &length) != kOK || type != TYPE_NOTEREF_LIST)
        return kZeroUNID;
    // The lock has to last until the UNID has been copied out below.
    LockedValue locked(value);
    /* type word, list header, one UNID */
    if (!locked || length < 2 + 2 + sizeof(UNIVERSALNOTEID)) return kZeroUNID;
    UNIVERSALNOTEID unid;
    memcpy(&unid, locked.as<BYTE>() + 4, sizeof unid);
    char text[UNID_TEXT_SIZE];
    return UNIDStringFromUNID(&unid, text);
}

void LogLine(export_run& run, export_writer& writer) {
    OrvekCollection* collection = run.collection;
    if (!collection || !collection->log_file || collection->log_level == 0) return;
    // Level 1 logs only documents whose mark is 42; higher levels log each one.
    if (collection->log_level == 1 && collection->document_error_mark != 42) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // Ticks are hundredths of a second: 250 become 2.5 and print as "2.50", while exactly 200 stay
    // silent.
    const DWORD ticks = (DWORD)(TimeExtractTicks(&now) - TimeExtractTicks(&run.document_time));
    const float seconds = (float)(ticks / 100.0);
    char interval[64] = "";
    if (seconds > 2.0f) snprintf(interval, sizeof interval, " %3.2f seconds this interval", seconds);
    const char* word = collection->document_error_mark == 0 ? "processed" : "processed with errors";
    char when[DATE_TEXT_SIZE + 48] = "";
    if (ConvertTIMEDATEToRelativeTime(&now, when))
        fprintf(collection->log_file, "%s (%s): %s%s\n", writer.unid_text.c_str(), when, word, interval);
    else
        fprintf(collection->log_file, "%s: %s%s\n", writer.unid_text.c_str(), word, interval);
    // Moved only when a line was written, so an interval also covers the documents skipped since
    // the last one.
    run.document_time = now;
}

/* After a document: a field-limit stop (error class set) or the process's
 * break hook ends the export; nothing more is written, not even a trailer. */
bool Interrupted(export_run& run, export_writer& writer) {
    OrvekCollection* c = run.collection;
    if (!c) return false;
    // The hook may be null, and it is not asked when the error class already ends the export.
    if (c->error_class == 0 && !(ControlBreak && ControlBreak())) return false;
    writer.interrupted = true;
    c->last_error = kBadArgument;
    if (c->error_class == 0) OrvekPostMessage("RAVIK: Interrupted by user!");
    if (c->log_file) {
        fputs("Interrupted by Ctrl-Break.\n", c->log_file);
        fclose(c->log_file);
        // Cleared because LogLine and the trailer's closing lines take a non-null pointer for an
        // open file.
        c->log_file = nullptr;
    }
    return true;
}

}  // namespace

void WriteDocumentEnd(export_run& run, export_writer& writer) {
    // Counts written units, not notes, since a repeat mode may write several per note; a lone JSON
    // object with none gets "null" from the trailer.
    writer.records++;
    writer.unit_pass++;
    if (IsJSON(run) && writer.units)
        WriteAnswerUnits(run, writer);
    else if (IsJSON(run))
        Put(run, writer.indent.empty() ? "}" : "\n}");
    else if (IsXML(run))
        Put(run, "</" + writer.doc_tag + ">\n");
    else
        Put(run, "\n");
    LogLine(run, writer);
}

STATUS ExportWriteDocument(export_run& run, orvek_collection* entry, NOTEHANDLE note) {
    (void)entry;
    export_writer* writer = Writer(run);
    if (!writer) return kNoMemory;
    if (!note) return kOK;
    writer->note = note;
    // Has to precede the pending titles, which are built from the items this note may lend.
    ExportItemsFromNote(run, note);
    ExportWritePendingTitles(run, *writer);
    char unid[UNID_TEXT_SIZE];
    writer->unid_text = run.unid_text.size() == 32 ? run.unid_text : std::string(UNIDStringFromNote(note, unid));
    writer->parent_text = ParentText(note);
    writer->documents++;
    writer->member_pending = false;
    writer->unit_pass = 0;
    writer->unit_count = 1;
    STATUS status = kOK;
    // Item mode with no iterations left falls through to the plain single record at the end.
    if (writer->repeat == export_repeat::item && writer->repeat_items) {
        status = WriteRepeatedDocument(run, *writer);
    } else if (writer->repeat == export_repeat::chunk) {
        status = WriteChunkRepeatedDocument(run, *writer);
    } else if (writer->repeat == export_repeat::attachment) {
        status = WriteAttachmentRepeatedDocument(run, *writer);
    } else if (writer->repeat == export_repeat::response) {
        status = WriteResponseRepeatedDocument(run, *writer);
    } else {
        WriteDocumentOpening(run, *writer);
        if (IsJSON(run)) writer->member_pending = !writer->first_member;
        status = WriteDocumentItems(run, *writer);
        WriteDocumentEnd(run, *writer);
    }
    // Flushed before the break is tested, so a finished document goes out even when the export
    // stops after it.
    ExportFlush(run);
    // The handle belongs to the caller, so the writer must not keep it past this call.
    writer->note = NULLHANDLE;
    // An interruption outranks whatever status the document itself returned.
    if (Interrupted(run, *writer)) return kBadArgument;
    return status;
}
