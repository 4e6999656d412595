/* The export engine's driver: one run record from the arguments, then the
 * steps in order (options, destinations, database, items, discovery,
 * header, documents, trailer) and the clean-up on every way out. */
#include <string.h>

#include <exception>
#include <new>

#include <vadav/time.h>

#include <memory>

#include "base/heap.h"
#include "base/status.h"
#include "collection/export.h"

namespace {

// Turns the raw arguments into fields of the run. Null text arguments become empty strings, so
// later steps can test for empty alone.
void FillArguments(export_run& run, OrvekCollection* collection, const char* path, const char* richTextFormat,
                   const char* itemList, const char* linkedItemList, WORD format, const char* properties,
                   WORD propertiesLength, char* outputBuffer, int toFile, const UNID* onlyDocument) {
    run.collection = collection;
    run.session = collection->session;
    run.has_path = path && *path;
    if (run.has_path) run.path = path;
    run.rich_text_format = richTextFormat ? richTextFormat : "";
    run.item_list = itemList ? itemList : "";
    // A lone "*" counts as no list: it reaches the later steps just as null or "" does.
    if (run.item_list == "*") run.item_list.clear();
    run.linked_item_list = linkedItemList ? linkedItemList : "";
    run.format = format;
    if (properties) {
        // A length of zero means the text is NUL-terminated. Otherwise the length is an upper
        // bound and an earlier NUL still ends the text: with 10 given, "A=1" followed by a NUL
        // yields 3 characters.
        size_t length = propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties);
        run.options.assign(properties, length);
    }
    run.to_file = toFile != 0;
    if (onlyDocument) {
        run.has_only_document = true;
        run.only_document = *onlyDocument;
    }
    if (outputBuffer) {
        run.buffer = outputBuffer;
        // Marks the buffer as the caller's, not the run's.
        run.own_buffer = false;
    }
    run.debug_level = CheckDebugLevel(run.session);
    OSCurrentTIMEDATE(&run.start_time);
    run.last_report = run.document_time = run.start_time;
}

// Each step relies on what earlier ones left in the run, so the order matters. Run drops the
// returned status; what outlasts the run is last_error on the collection.
STATUS RunSteps(export_run& run) {
    STATUS status = ExportReadOptions(run);
    if (!status) status = ExportReadFormatDocument(run);
    if (status) return status;
    ExportReadSelection(run);
    // Sorted before any destination is opened, using the same options text the run was given.
    if (run.sort) run.collection->SortCollection(nullptr, nullptr, nullptr, run.options.c_str());
    status = ExportOpenDestinations(run);
    if (status) return status;
    if (ExportCheckDatabase(run)) return kOK; /* nothing to write; last error unchanged */
    run.items = NewExportItemContext(run.session, run.format);
    if (!run.items) {
        run.collection->last_error = (WORD)kNoMemory;
        return kNoMemory;
    }
    // Has to follow the creation of the context that holds the flag, and is set before the items
    // are prepared.
    if (ExportOptionBool(run, "SystemFields", false)) run.items->system_fields = 1;
    status = ExportPrepareItems(run);
    if (status) {
        // An error already recorded is kept; the step's status only fills an empty last_error.
        if (!run.collection->last_error) run.collection->last_error = (WORD)status;
        return status;
    }
    status = ExportDiscover(run);
    if (status) return status;
    status = ExportWriteHeader(run);
    if (status) {
        if (!run.collection->last_error) run.collection->last_error = (WORD)status;
        return status;
    }
    /* Every further CSV file starts like the first: MIME block, byte order
     * mark and title line. */
    if ((run.format & EXPORT_FORMAT_CSV) && run.to_file && run.rows_per_file && run.buffer)
        run.title_line_copy.assign(run.buffer, strlen(run.buffer));
    // Must stay behind the copy above, which reads the title line out of the buffer.
    ExportFlush(run);
    // Gives back no status, so the trailer is attempted whatever happened to the documents.
    ExportDocumentLoop(run);
    status = ExportWriteTrailer(run);
    if (status && !run.collection->last_error) run.collection->last_error = (WORD)status;
    return status;
}

/* A CSV of no rows: what an export writes before its first document. */
STATUS TitleLineSteps(export_run& run) {
    // Unlike RunSteps, this reads no format document or selection, checks no database, and ends
    // once the header is written.
    STATUS status = ExportReadOptions(run);
    if (!status) status = ExportOpenDestinations(run);
    if (status) return status;
    run.items = NewExportItemContext(run.session, run.format);
    if (!run.items) {
        run.collection->last_error = (WORD)kNoMemory;
        return kNoMemory;
    }
    status = ExportPrepareItems(run);
    if (!status) status = ExportWriteHeader(run);
    if (status && !run.collection->last_error) run.collection->last_error = (WORD)status;
    return status;
}

// The frame shared by both entry points; steps selects what is done inside it. A null collection
// returns at once, as there is nowhere to record an error.
void Run(OrvekCollection* collection, const char* path, const char* richTextFormat, const char* itemList,
         const char* linkedItemList, WORD format, const char* properties, WORD propertiesLength,
         char* outputBuffer, int toFile, const UNID* onlyDocument, QueryLinkDataCallback queryLinkData,
         CollActOnTextCallback actOnText, STATUS (*steps)(export_run&)) {
    if (!collection) return;
    // A null callback leaves the collection's present one in place; one given here stays set after
    // the run.
    if (queryLinkData) collection->QueryLinkData = queryLinkData;
    if (actOnText) collection->ActOnText = actOnText;
    collection->EntriesProcessed = 0;
    // Declared ahead of release, so it is destroyed after it: the clean-up still has a live record
    // to work on.
    std::unique_ptr<export_run> run(new (kCounted) export_run());
    if (!run) {
        collection->last_error = (WORD)kNoMemory;
        return;
    }
    /* Released on every way out; after an exception nothing more is
     * written (a flush could throw again while the first unwinds). */
    struct Release {
        export_run& run;
        ~Release() {
            if (std::uncaught_exceptions()) {
                // Output is switched off and the file closed and cleared first, so that
                // ExportCleanUp finds neither to write to.
                run.event_output = false;
                if (run.file) fclose(run.file);
                run.file = nullptr;
            }
            ExportCleanUp(run);
        }
    } release{*run};
    // Filled only once release exists, so an exception while copying the strings also passes
    // through the clean-up.
    FillArguments(*run, collection, path, richTextFormat, itemList, linkedItemList, format, properties,
                  propertiesLength, outputBuffer, toFile, onlyDocument);
    steps(*run);
}

}  // namespace

// Runs with no path, no caller's buffer and to_file false; the null link callback keeps whichever
// the collection has.
void ExportCSVTitleLine(OrvekCollection* collection, const char* itemList, const char* properties,
                        WORD propertiesLength, CollActOnTextCallback actOnText) {
    Run(collection, nullptr, "HTML", itemList, nullptr, EXPORT_FORMAT_CSV, properties, propertiesLength, nullptr, 0,
        nullptr, nullptr, actOnText, TitleLineSteps);
}

void ExportCollection(OrvekCollection* collection, const char* path, const char* richTextFormat,
                      const char* itemList, const char* linkedItemList, WORD format, const char* properties,
                      WORD propertiesLength, char* outputBuffer, int toFile, const UNID* onlyDocument,
                      QueryLinkDataCallback queryLinkData, CollActOnTextCallback actOnText) {
    Run(collection, path, richTextFormat, itemList, linkedItemList, format, properties, propertiesLength,
        outputBuffer, toFile, onlyDocument, queryLinkData, actOnText, RunSteps);
}
