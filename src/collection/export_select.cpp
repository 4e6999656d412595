/* Which documents an export writes and in which order: exclusions and the
 * resume point, the database check, the discovery pass over the first
 * documents, and the document loop with its form filter, buffer limit and
 * progress lines. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/handles.h"
#include "base/status.h"
#include "collection/export.h"
#include "collection/export_writer.h"
#include "session/formulatext.h"
#include "session/ids.h"
#include "session/pool.h"

namespace {

constexpr DWORD kOpenFlags = 0x02000000;
// Counts accepted UNIDs, so malformed fields in the list use up no place, while a repeated UNID
// takes one each time.
constexpr size_t kMaxExcluded = 86;
// Tested between documents, not while one is being written: the document that crosses the limit
// has already been written when the next entry finds the buffer too full.
constexpr size_t kBufferLimit = 61310;

void Report(const std::string& text, STATUS status) {
    OrvekPostMessage(text.c_str());
    // The text goes in as an argument and not as the format, so a percent sign in a path is logged
    // as it stands.
    AddInLogMessageText("%s", status, text.c_str());
}

bool SameUnid(const UNID& a, const UNID& b) { return memcmp(&a, &b, sizeof a) == 0; }

bool IsExcluded(const export_run& run, const UNID& unid) {
    for (const UNID& e : run.excluded)
        if (SameUnid(e, unid)) return true;
    return false;
}

/* A view entry's form filter passes the note (other entries pass all). */
bool PassesFormFilter(const orvek_collection* entry, NOTEHANDLE note) {
    // An empty form name in the view means no filter, and so does an entry without a view.
    if (!(entry->flags & ENTRY_VIEW) || !entry->view || !entry->view->form[0]) return true;
    char form[64] = {0};
    // A note without a Form item leaves the buffer empty, and since the wanted name is not empty
    // here, such a note is rejected.
    NSFItemGetText(note, "Form", form, sizeof form);
    return strlen(form) == strlen(entry->view->form) && strcasecmp(form, entry->view->form) == 0;
}

bool HasFormFilter(const orvek_collection* entry) {
    return entry && (entry->flags & ENTRY_VIEW) && entry->view && entry->view->form[0];
}

/* The entry's database made current; its handle, or 0. */
DBHANDLE EntryDatabase(OrvekCollection* c, orvek_collection* entry) {
    // This changes which database is current in the collection, so the slot is read only after the
    // call has succeeded.
    if (!c->GetAvailableDatabase(&entry->link.File, 1)) return 0;
    return c->db_handles[c->current_slot];
}

// Goes from UNID to note ID in the given database, then opens by that ID. Either step failing
// gives 0, with the status passed through ExportLookupStatus. The caller owns the handle; both
// callers hand it straight to a ScopedNote.
NOTEHANDLE OpenEntryNote(export_run& run, DBHANDLE db, const orvek_collection* entry, bool responses) {
    NOTEID id = 0;
    NOTEHANDLE note = 0;
    if (ExportLookupStatus(run, NSFDbGetNoteInfoByUNID(db, &entry->link.Note, &id, nullptr, nullptr, nullptr)))
        return 0;
    if (ExportLookupStatus(run, NSFNoteOpenExt(db, id, kOpenFlags | (responses ? OPEN_RESPONSE_ID_TABLE : 0),
                                               &note)))
        return 0;
    return note;
}

std::string Target(const export_run& run, const char* lead) {
    std::string text = std::string(lead) + " " + ExportFormatName(run.format) + " file";
    if (run.has_path) text += " '" + run.path + "'";
    return text;
}

/* The formula's first text, at most 256 characters; empty on failure. */
std::string ComputeText(const std::string& formula, NOTEHANDLE note) {
    FORMULAHANDLE compiled = 0;
    WORD length = 0;
    STATUS error = 0;
    // The formula's length is passed as a WORD, so a text over 65535 bytes is refused before the
    // cast could shorten it.
    if (formula.size() > 0xFFFF || NSFFormulaCompile(nullptr, 0, formula.data(), (WORD)formula.size(), &compiled,
                                                     &length, &error, nullptr, nullptr, nullptr, nullptr))
        return "";
    HCOMPUTE compute = 0;
    void* body = OSLockObject(compiled);
    // A failed lock becomes an error status, so the compiled formula is still freed below and
    // evaluation is never tried without a body.
    STATUS status = body ? NSFComputeStart(COMPUTE_NOFLAGS, body, &compute) : kNoMemory;
    if (body) OSUnlockObject(compiled);
    OSMemFree(compiled);
    if (status) return "";
    DHANDLE result = 0;
    WORD resultLength = 0;
    status = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    NSFComputeStop(compute);
    if (status || !result) return "";
    std::string out;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(result));
    // A result begins with a two-byte type word and its text follows. A length of 2 or less
    // therefore holds no text and leaves the output empty, as does a type other than text or text
    // list.
    if (p && resultLength > 2) {
        WORD type = 0;
        memcpy(&type, p, 2);
        if (type == TYPE_TEXT) out.assign(reinterpret_cast<const char*>(p + 2), resultLength - 2u);
        else if (type == TYPE_TEXT_LIST) {
            text_list_entries list = ReadTextList(p + 2, resultLength - 2u);
            if (!list.entries.empty()) out.assign(list.entries[0].first, list.entries[0].second);
        }
    }
    if (p) OSUnlockObject(result);
    OSMemFree(result);
    // Assigning from the C string cuts the text at its first zero byte, so the 256 limit is
    // applied to what is left.
    out = out.c_str();
    return out.substr(0, 256);
}

/* UniqueIDFormula= (to file) names the document's side files: the text
 * after its last backslash or "/" when something follows, cut to 63. The
 * files themselves still pass the one path check when written. */
std::string ExportNameOf(const export_run& run, NOTEHANDLE note) {
    std::string formula;
    // The UNID text is the name whenever the formula can't supply one: output not going to a file,
    // option missing or empty, or, below, an empty result. run.unid_text must therefore be set for
    // this document before the call.
    if (!run.to_file || !ExportOption(run, "UniqueIDFormula", formula) || formula.empty()) return run.unid_text;
    std::string value = ComputeText(formula, note);
    if (value.empty()) return run.unid_text;
    size_t cut = value.rfind('\\');
    // A slash is looked for only when there is no backslash: "out/a.b" gives "a.b", but "x\y/z"
    // gives "y/z". In "out\" nothing follows the separator, so the whole text stays.
    if (cut == std::string::npos) cut = value.rfind('/');
    if (cut != std::string::npos && cut + 1 < value.size()) value = value.substr(cut + 1);
    return value.substr(0, 63);
}

/* Seconds between two times from their ticks (hundredths). */
float Seconds(const TIMEDATE& from, const TIMEDATE& to) {
    // Both tick counts become signed before the subtraction, so an earlier second time gives a
    // negative result instead of wrapping. Ticks 1500 and 1750 give 2.5.
    return (float)((double)((long)TimeExtractTicks(&to) - (long)TimeExtractTicks(&from)) / 100.0);
}

/* The progress line every ReportInterval= documents. */
void ReportProgress(export_run& run, DWORD processed) {
    OrvekCollection* c = run.collection;
    const orvek_collection* first = c->first_entry;
    // The filter wording is used only while fewer documents were written than the collection
    // counts; once the numbers agree, the plain wording is used. Only the first entry's view is
    // looked at.
    bool filtered = first && c->EntriesProcessed < c->Count && (first->flags & ENTRY_VIEW) && first->view &&
                    (first->view->key[0] || first->view->form[0]);
    // With both a key and a form set, the line names the key.
    const char* by = first && first->view && first->view->key[0] ? "key" : "form";
    const export_writer* writer = static_cast<const export_writer*>(run.writer_state);
    // Under these two modes rows and documents differ in number, so the lines further down report
    // rows_written as well. Without a writer the document wording is used.
    bool repeats = writer && (writer->repeat == export_repeat::chunk || writer->repeat == export_repeat::item);
    const char* format = ExportFormatName(run.format);
    unsigned long n = processed, count = c->Count, done = c->EntriesProcessed, rows = run.rows_written;
    char line[400];
    if (!repeats && filtered) {
        snprintf(line, sizeof line, "%lu of %lu rows in view, %lu documents written to %s. Only those matching %s were exported.",
                 n, count, done, format, by);
    } else if (!repeats) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        snprintf(line, sizeof line, "%lu of %lu written to %s after %3.2f total seconds, %3.2f seconds this interval", n,
                 count, format, (double)Seconds(run.start_time, now), (double)Seconds(run.last_report, now));
        // Moved on only here, because this is the one line that quotes the time since the last
        // report.
        run.last_report = now;
    } else if (filtered) {
        snprintf(line, sizeof line, "%lu of %lu rows in view, %lu documents processed. %lu rows written to %s (only those matching %s).",
                 n, count, done, rows, format, by);
    } else {
        snprintf(line, sizeof line, "%lu of %lu processed. %lu rows written to %s", n, count, rows, format);
    }
    Report(line, 0);
}

}  // namespace

// Fills the fields that the discovery pass and the document loop test for each entry, so it has to
// run before them. A missing option leaves its field as it was, apart from the buffer limit
// switch, which then becomes false.
void ExportReadSelection(export_run& run) {
    std::string value;
    if (ExportOption(run, "ExcludeUNIDs", value)) {
        size_t pos = 0;
        // The bound includes the end of the text, so an empty field after a trailing comma is
        // still visited, then dropped by the length test.
        while (pos <= value.size()) {
            size_t comma = value.find(',', pos);
            std::string field = value.substr(pos, (comma == std::string::npos ? value.size() : comma) - pos);
            UNID unid{};
            // Fields are not trimmed: a blank after a comma makes 33 characters, and that UNID is
            // ignored without a message.
            if (field.size() == 32 && IsHexText(field.c_str(), 32) && run.excluded.size() < kMaxExcluded &&
                UNIDFromUNIDString(&unid, field.c_str(), 0, 0, 0))
                run.excluded.push_back(unid);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    if (ExportOption(run, "ResumeAfterUNID", value)) {
        UNID unid{};
        if (value.size() == 32 && IsHexText(value.c_str(), 32) && UNIDFromUNIDString(&unid, value.c_str(), 0, 0, 0)) {
            run.has_resume_point = true;
            run.resume_after = unid;
        }
    }
    // Text that isn't a number gives 0, which turns the progress lines off, since the interval is
    // tested before it is used as a divisor.
    if (ExportOption(run, "ReportInterval", value)) run.report_interval = (DWORD)strtoul(value.c_str(), nullptr, 10);
    run.raise_on_buffer_limit = ExportOptionBool(run, "RaiseErrorOnBufferLimit", false);
}

// Only the first entry's database is tried here. Those of later entries are opened when the loops
// reach them, and an entry whose database can't be had is skipped there.
STATUS ExportCheckDatabase(export_run& run) {
    OrvekCollection* c = run.collection;
    if (!c->first_entry) {
        if (run.debug_level) Report(Target(run, "No documents selected for"), 0);
        return kItemNotFound;
    }
    bool named = c->slot_count > 0 || (c->first_entry->flags & ENTRY_DOCUMENT);
    if (!named) {
        std::string text = Target(run, "Failed to create") + " - missing filepath";
        Report(text, kBadArgument);
        if (c->log_file) fprintf(c->log_file, "--------------------------------------------------\n%s", text.c_str());
        c->last_error = (WORD)kNoMemory;
        return kNoMemory;
    }
    if (!EntryDatabase(c, c->first_entry)) {
        Report(Target(run, "Error opening database for"), kBadArgument);
        if (c->log_file) fprintf(c->log_file, "--------------------------------------------------\nDatabase handle is NULL\n");
        return kItemNotFound;
    }
    return kOK;
}

STATUS ExportDiscover(export_run& run) {
    OrvekCollection* c = run.collection;
    orvek_collection* first = c->first_entry ? c->first_entry->GetNext(1, 1) : nullptr;
    bool allItems = run.item_list.empty() || run.item_list == "*";
    bool filtered = HasFormFilter(first);
    // Documents are read ahead only when there is something to learn: the fields of an export of
    // all items, or whether a form filter matches at all.
    bool scan = first && (allItems || (!run.has_only_document && filtered));
    DWORD visited = 0, matched = 0;
    for (orvek_collection* entry = scan ? first : nullptr; entry; entry = entry->GetNext(0, 1)) {
        DBHANDLE db = EntryDatabase(c, entry);
        if (!db || IsExcluded(run, entry->link.Note)) continue;
        ++visited;
        /* Closed on every way out, an exception out of the item scan included. */
        ScopedNote scoped(OpenEntryNote(run, db, entry, false));
        const NOTEHANDLE note = scoped.get();
        if (note && PassesFormFilter(entry, note)) {
            // With all items wanted, the scan passes each item of the note to ListOfFieldsRoutine
            // together with run.items; otherwise the items already listed only have their types
            // checked against the note.
            if (allItems && !run.format_document && run.items)
                ExportLookupStatus(run, NSFItemScan(note, ListOfFieldsRoutine, run.items));
            else if (run.items) CheckItemsForTypes(note, run.items);
            ++matched;
        }
        // The pass samples the collection: it ends at the 100th match, at the first one for a
        // single object, or at the 10001st visited document. Excluded entries and those without a
        // database don't count as visited.
        if (matched > 99 || (run.single_object && matched == 1) || visited > 10000) break;
    }
    if (run.report_interval && visited && visited % run.report_interval == 0 && visited % 1000 == 0) {
        unsigned long v = visited, count = c->Count, m = matched, rows = run.rows_written;
        char line[300];
        if (first && (first->flags & ENTRY_VIEW) && first->view && (first->view->key[0] || first->view->form[0]))
            snprintf(line, sizeof line,
                     "%lu of %lu rows in view, %lu documents processed, %lu rows written (only those matching %s).", v,
                     count, m, rows, first->view->key[0] ? "key" : "form");
        else
            snprintf(line, sizeof line, "%lu of %lu documents, %lu checked, %lu rows written.", v, count, m, rows);
        OrvekPostMessage(line);
    }
    if (visited % 1000 && ControlBreak && ControlBreak()) {
        c->last_error = (WORD)kBadArgument;
        OrvekPostMessage("RAVIK: Interrupted by user!");
        if (run.file) {
            if (c->log_file) fprintf(c->log_file, "Interrupted by user.\n");
            return kBadArgument;
        }
    }
    if (!first || (filtered && matched == 0)) {
        std::string text = Target(run, "No documents found to add to");
        Report(text, kBadArgument);
        if (c->log_file) fprintf(c->log_file, "%s\n", text.c_str());
        c->last_error = (WORD)kItemNotFound;
        return kItemNotFound;
    }
    return kOK;
}

namespace {

/* The databases the loop reads under one read hold each, let go every
 * kHeldDocuments documents so that no snapshot is kept long. */
constexpr DWORD kHeldDocuments = 1000;

// Shared by all entries of one document loop. Whatever is still held when the loop ends, by an
// exception too, is let go by the destructor.
class ReadHolds {
public:
    ReadHolds() = default;
    // A copy would release the same holds a second time.
    ReadHolds(const ReadHolds&) = delete;
    ReadHolds& operator=(const ReadHolds&) = delete;
    ~ReadHolds() { Release(); }
    void Hold(DBHANDLE db) {
        for (DBHANDLE held : held_)
            if (held == db) return;
        // Recorded only when the hold was granted, so each one is matched by a single release.
        // After a refusal the next document from that database asks again.
        if (VadavDbHoldReads(db, TRUE) == kOK) held_.push_back(db);
    }
    void Release() {
        for (DBHANDLE db : held_) VadavDbHoldReads(db, FALSE);
        held_.clear();
    }

private:
    std::vector<DBHANDLE> held_;
};

}  // namespace

/* One entry of the loop: false when the loop ends. */
static bool ExportEntry(export_run& run, orvek_collection* entry, DWORD* processed, ReadHolds& holds) {
    OrvekCollection* c = run.collection;
    const UNID& unid = entry->link.Note;
    // Returning true here means skip this entry and go on; false would end the loop.
    if (run.has_only_document && !SameUnid(unid, run.only_document)) return true;
    if (run.single_object && *processed >= 1) return false;
    if (IsExcluded(run, unid)) return true;
    if (run.has_resume_point) {
        // The resume document itself is skipped too: finding it clears the flag, and writing
        // begins with the entry after it.
        if (SameUnid(unid, run.resume_after)) run.has_resume_point = false;
        return true;
    }
    DBHANDLE db = EntryDatabase(c, entry);
    if (!db) return true;
    if (run.write_position > kBufferLimit || strlen(run.buffer) > kBufferLimit) {
        // Without event output the buffer can't be emptied on the way, so the loop ends, leaving
        // either error class 20035 or a message. With it, the buffer is flushed and the same
        // document goes on.
        if (!run.event_output) {
            if (run.raise_on_buffer_limit) c->error_class = 20035;
            else OrvekPostMessage("RAVIK: Collection output buffer size cutoff - additional documents skipped");
            return false;
        }
        WORD threshold = run.event_threshold;
        // The threshold is zero only for this flush and is put back before the document is
        // written.
        run.event_threshold = 0;
        ExportFlush(run);
        run.event_threshold = threshold;
    }
    ++*processed;
    if (*processed % 1000 == 0) OrvekFreeUpExcess(run.session, 1, 4096);
    // Released before Hold, so the current database is taken again at once: document 1000 is
    // already read under a new hold, which lasts through document 1999.
    if (*processed % kHeldDocuments == 0) holds.Release();
    holds.Hold(db);
    /* Closed on every way out, an exception out of the document's writing included. */
    ScopedNote scoped(OpenEntryNote(run, db, entry, run.responses_wanted));
    const NOTEHANDLE note = scoped.get();
    if (note && !PassesFormFilter(entry, note)) return true;
    char text[UNID_TEXT_SIZE] = {0};
    UNIDStringFromUNID(&unid, text);
    run.unid_text = text;
    // Without an open note there is nothing to evaluate the formula on, so the UNID text serves as
    // the name.
    run.export_name = note ? ExportNameOf(run, note) : run.unid_text;
    if (c->log_file && c->log_level) {
        if (run.export_name != run.unid_text)
            fprintf(c->log_file, "%s: About to process as '%s'\n", text, run.export_name.c_str());
        else
            fprintf(c->log_file, "%s: About to process\n", text);
        // Flushed so that the line is in the log before work on the document starts.
        fflush(c->log_file);
    }
    if (*processed % 100 == 0 && AddInShouldTerminate()) return false;
    // Item types are checked on the first 100 processed documents only, and only when the export
    // has an item list.
    if (note && run.items && *processed <= 100 && !run.item_list.empty()) CheckItemsForTypes(note, run.items);
    if (note && ExportRollOver(run)) return false;
    if (note) {
        // Counts opened notes that passed the filter, while processed also includes rejected and
        // unopened ones. The two can differ in the progress lines.
        ++c->EntriesProcessed;
        c->document_error_mark = 0;
    }
    // Also called with a note of 0 when the document could not be opened; the entry is still
    // passed along.
    STATUS status = ExportWriteDocument(run, entry, note);
    scoped.Close();
    // The second test adds a closing line: with an interval of 100 and a count of 250, reports
    // come at 100, 200 and 250.
    if (run.report_interval && c->last_entry && (*processed % run.report_interval == 0 || *processed >= c->Count))
        ReportProgress(run, *processed);
    return status == kOK && !run.overflowed;
}

// Returns kOK however the loop ended. An early stop shows only in what was left behind in the run
// and the collection, such as error_class or overflowed.
STATUS ExportDocumentLoop(export_run& run) {
    OrvekCollection* c = run.collection;
    DWORD processed = 0;
    ReadHolds holds;
    for (orvek_collection* entry = c->first_entry ? c->first_entry->GetNext(1, 1) : nullptr; entry;
         entry = entry->GetNext(0, 1))
        if (!ExportEntry(run, entry, &processed, holds)) break;
    return kOK;
}
