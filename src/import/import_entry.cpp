/* The three entry points of the HTML import (text in memory, a file, the
 * item's own loaded records): context, option copy, style sheet, parse,
 * conversion and clean-up; and the chunk engine's way in. */
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <exception>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "attach/files.h"
#include "attach/zip.h"
#include "session/zipstore.h"
#include "chunk/chunk.h"
#include "records/chunkproc.h"
#include "import/blocks.h"
#include "import/css.h"
#include "import/entry.h"
#include "import/images.h"
#include "import/parser.h"
#include "import/regions.h"
#include "import/tables.h"
#include "import/walk.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "records/rtitem_fields.h"
#include "records/scans.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Turns HTML from memory, a file, a zip entry or an item's own records into rich-text records. An
// entry point fills an HTMLImportContext, has the parser hang its tree on it, registers it so that
// records reaching the state's output are diverted into its list, and hands it to Convert; CleanUp
// then releases what the context holds. The context carries the state between these steps, so
// registration has to precede conversion and CleanUp comes last. Attachments and notes marked for
// deletion go only after a successful conversion. ImportHTMLForChunk picks the entry point by the
// kind of source.
constexpr WORD kChunkUnreadable = 20029;
/* The parser's own switches: the caller's options never reach it. */
const char kParserOptions[] = "indent";

/* A zeroed copy of the options: 1024 bytes (2048 for the body import), or
 * the length plus 201 (plus 1401) beyond 800 characters; " indent" added for
 * the body import. */
char* CopyOptions(LSXLsiSession* session, const char* options, bool body) {
    const size_t length = options ? std::strlen(options) : 0;
    size_t size = body ? 2048 : 1024;
    // The larger size leaves 200 characters and the NUL free behind the text: 900 characters take
    // 1101 bytes, or 2301 for the body import. Up to 800 characters the fixed size already leaves
    // more than that.
    if (length > 800) size = length + (body ? 1401 : 201);
    char* copy = static_cast<char*>(ORVEK_ALLOC(session, size, TRUE));
    if (!copy) return nullptr;
    // Copies no terminator; the zero fill of the allocation supplies it, and the strncat below
    // relies on it too.
    if (options) std::memcpy(copy, options, length);
    if (body) std::strncat(copy, " indent", size - std::strlen(copy) - 1);
    return copy;
}

HTMLImportContext* NewContext(LSXLsiSession* session) {
    return static_cast<HTMLImportContext*>(ORVEK_ALLOC(session, sizeof(HTMLImportContext), TRUE));
}

// Leaves the code in the chunk for its owner to read beside the returned status; without a state
// or a chunk it does nothing.
void SetChunkError(chunkproc_info* state, WORD code) {
    if (state && state->chunk) state->chunk->error_detail = code;
}

/* "UseStyleSheet=": a file resource of the item's database, read as the
 * requesting user; a missing or empty sheet is passed over. */
void LoadStyleSheet(HTMLImportContext* context, chunkproc_info* state, const char* options) {
    // The extra byte holds the NUL behind a value of the greatest length.
    char name[PROPERTY_MAX_VALUE + 1] = "";
    if (!options || !ExtractProperty_s(options, "UseStyleSheet=", name, PROPERTY_MAX_VALUE) || !name[0]) return;
    // The item being written to supplies the server and the database path, so the option names
    // only the resource, not where it lies.
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    if (!item || !context->session) return;
    OrvekRTItem sheet(context->session);
    sheet.ConnectFileResource(item->server, item->file_path, name, nullptr);
    if (!sheet.is_connected) return;
    char* text = nullptr;
    DWORD size = 0;
    if (RetrieveAllText(sheet.note_handle, "$FileData", &text, &size, 0, 1, 0, 0) == 0 && text && size) {
        // 65535 bytes are still read, 65536 are not. A sheet left out does not fail the import:
        // the function returns no status and the conversion goes on without its rules.
        if (size < 65536) {
            ParseAndLoadCSS(context, nullptr, text, size);
        } else {
            AddInLogMessageText("HTML import: style sheet %s is 64 KB or larger and is not read", 0,
                                LoggedText(name).c_str());
        }
    }
    // Reached whether or not the text was read, parsed or refused; text starts as null, which free
    // accepts.
    free(text);
}

/* Everything the entry allocated, in the order the import frees it. */
void CleanUp(HTMLImportContext* context, bool owned) {
    // Kept in a local because the last step may free the context that holds it.
    LSXLsiSession* session = context->session;
    FreeTreeAndLexer(context->root, context->lexer);
    // Pointers are cleared as they are released because a context the caller passed in outlives
    // this call and must not keep stale ones.
    context->root = nullptr;
    context->lexer = nullptr;
    ReleaseImportOptions(context);
    ORVEK_FREE(session, context->options);
    context->options = nullptr;
    delete context->css_rules;
    delete context->css_rules_2;
    context->css_rules = context->css_rules_2 = nullptr;
    // Has to come before the context itself is freed, or the output would go on diverting records
    // into released memory.
    UnregisterImportContext(context);
    ORVEK_FREE(session, context->doclink_text);
    context->doclink_text = nullptr;
    ReleaseDefinitionIndex(context);
    ReleaseImportTables(context);
    ReleaseInPageTargets(context);
    free(context->removals);
    context->removals = nullptr;
    context->removals_length = 0;
    DropImageDeletions(context);
    ReleaseChosenNotes(context);
    // Only a context the import allocated is freed; a caller's own stays allocated, emptied of
    // what was released above.
    if (owned) ORVEK_FREE(session, context);
}

/* Attachments the body's end found unreferenced leave the note only after
 * the records are written: a failed import keeps them. */
void RemoveAttachments(HTMLImportContext* context, chunkproc_info* state) {
    rtitem_fields* item = ItemFields(state->generation.item);
    if (!item || !item->note_handle) return;
    // Steps through names packed end to end, so removals_length must count each NUL: "a.gif" and
    // "b.gif" make 12 bytes, read at 0 and 6, and the loop ends at 12.
    for (DWORD at = 0; at < context->removals_length;) {
        char* name = context->removals + at;
        at += (DWORD)std::strlen(name) + 1;
        RemoveAttachmentByInternal(item->note_handle, name, 0);
    }
}

/* The conversion's answer: 1 (warnings) is success, 2 (errors) is 257. */
STATUS Convert(HTMLImportContext* context, chunkproc_info* state) {
    WORD result = ProcessParsedHTML(kParserOptions, state, context);
    if (result == 1) result = kOK;
    // Returns before the deletions, as does any other failing status further down, so the note
    // keeps its attachments and images when the conversion fails.
    if (result == 2) return kBadArgument;
    if (result == kOK) {
        RemoveAttachments(context, state);
        RunImageDeletions(context);
        DeleteChosenNotes(context, state);
    }
    return result;
}

}  // namespace

STATUS GenerateCDRecordsFromHTMLInline(const char* html, DWORD length, const char* options, chunkproc_info* state,
                                       HTMLImportContext* context, WORD phase) {
    if (!state || !state->session) return kBadArgument;
    LSXLsiSession* session = state->session;
    // Must be settled before the next line fills in context, since afterwards a passed context and
    // a new one look the same.
    const bool owned = context == nullptr;
    if (owned && !(context = NewContext(session))) return kNoMemory;
    // Phase 2 keeps the context as it comes, so the caller must already have set its session and
    // its parsed tree. The other phases wipe it, and whatever a caller stored there before is
    // lost.
    if (phase != 2) {
        std::memset(static_cast<void*>(context), 0, sizeof *context);
        context->session = session;
    }
    /* An exception (the heap refusing) leaves nothing of the parse behind,
     * the records converted so far included; every other way out cleans up
     * below. */
    struct Unwound {
        HTMLImportContext* context;
        bool owned;
        ~Unwound() {
            // The destructor also runs on each ordinary return, possibly after the context was
            // freed; the count is then 0 and the pointer is not touched.
            if (!std::uncaught_exceptions()) return;
            // Comes first because CleanUp may free the context whose list this empties.
            DropImportRecords(context);
            CleanUp(context, owned);
        }
    } unwound{context, owned};
    if (phase != 2) {
        if (!(context->options = CopyOptions(session, options, false))) {
            if (owned) ORVEK_FREE(session, context);
            return kNoMemory;
        }
        STATUS status = LoadAndParseHTMLInline(html, length, kParserOptions, 1, context, state);
        // Only a real import marks the chunk; a phase 1 check reports through its status alone.
        if (status == kUnusable && phase == 0) SetChunkError(state, kChunkUnreadable);
        // Phase 1 ends in here even when the parse succeeded, so the tree it built is gone
        // afterwards and cannot serve a later phase 2 call.
        if (phase == 1 || status) {
            FreeNode(context->root);
            context->root = nullptr;
            FreeLexer(context->lexer);
            context->lexer = nullptr;
            ORVEK_FREE(session, context->options);
            context->options = nullptr;
            if (phase == 1) {
                DeInitHTMLExtract();
                if (owned) ORVEK_FREE(session, context); /* nobody else holds it */
                return status;
            }
            /* The text template font is set whatever the parse gave. */
            ReadImportOptions(context, state, options, ImportEntry::kInline);
            CleanUp(context, owned);
            DeInitHTMLExtract();
            return status;
        }
    }
    STATUS status = ReadImportOptions(context, state, options, ImportEntry::kInline);
    /* A MIME body's inline images, which its cid: references name. */
    if (!context->image_packets && state->chunk && state->chunk->internal)
        context->image_packets = state->chunk->internal->image_packets;
    if (!status) {
        // From here on records go to the context's list; CleanUp ends this on success and failure
        // alike.
        RegisterImportContext(context, &state->generation);
        LoadStyleSheet(context, state, options);
        status = Convert(context, state);
    }
    CleanUp(context, owned);
    return status;
}

STATUS GenerateCDRecordsFromHTMLFile(const char* path, const char* options, chunkproc_info* state) {
    if (!state || !state->session) return kBadArgument;
    LSXLsiSession* session = state->session;
    HTMLImportContext* context = NewContext(session);
    if (!context) return kNoMemory;
    context->session = session;
    WORD current = 0;
    // The paragraph id is the two bytes at offset 2 of the current paragraph reference; memcpy
    // reads them without assuming alignment.
    std::memcpy(&current, state->current_pabref + 2, 2);
    context->paragraph_id = current;
    STATUS status = kOK;
    if (!(context->options = CopyOptions(session, options, false)))
        status = kNoMemory;
    else
        status = ReadImportOptions(context, state, options, ImportEntry::kFile);
    if (!status) {
        RegisterImportContext(context, &state->generation);
        LoadStyleSheet(context, state, options);
        /* The file's own folder (its links followed) is the base of what it names. */
        char resolved[4096];
        // 0 means the path was accepted, and the resolved form replaces it. Otherwise the given
        // path stays and LoadAndParseHTML decides on it. The buffer is declared outside the if
        // because path points into it until the conversion is done.
        if (path && !ConfineInputPath(path, resolved, sizeof resolved)) path = resolved;
        status = LoadAndParseHTML(path, options, context);
        if (!status) {
            const char* slash = path ? std::strrchr(path, '\\') : nullptr;
            if (!slash && path) slash = std::strrchr(path, '/');
            if (slash) {
                // The separator is kept, so that a name can be appended directly:
                // "/data/import/a.html" gives the 13 characters "/data/import/".
                const size_t n = (size_t)(slash - path) + 1;
                // Strictly less leaves room for the NUL. A longer folder is not cut short;
                // base_path then stays as the options left it.
                if (n < sizeof context->base_path) {
                    std::memcpy(context->base_path, path, n);
                    context->base_path[n] = 0;
                }
            }
            status = Convert(context, state);
        } else {
            // The paths that parse but never reach Convert make this call themselves, here as in
            // the other entry points.
            DeInitHTMLExtract();
        }
    }
    CleanUp(context, true);
    return status;
}

STATUS GenerateCDRecordsFromHTMLBodyContext(body_context* body, body_context* start, const char* options,
                                            chunkproc_info* state) {
    if (!state || !state->session) return kBadArgument;
    LSXLsiSession* session = state->session;
    HTMLImportContext* context = NewContext(session);
    if (!context) return kNoMemory;
    context->session = session;
    STATUS status = kOK;
    if (!(context->options = CopyOptions(session, options, true)))
        status = kNoMemory;
    else
        status = ReadImportOptions(context, state, options, ImportEntry::kBody);
    if (!status) {
        RegisterImportContext(context, &state->generation);
        LoadStyleSheet(context, state, options);
        // Takes the context's copy of the options, the one with " indent" added, and not the
        // caller's text.
        status = LoadAndParseHTMLFromBodyContext(body, start, context->options, context);
        // Runs on the parsed document, so it follows the load; its failure ends the import before
        // anything is converted.
        if (!status) status = ReadBodyEditorGroup(context, state, options);
        if (!status)
            status = Convert(context, state);
        else
            DeInitHTMLExtract();
    }
    CleanUp(context, true);
    return status;
}

// Kinds 1 to 4 are a file path, the name of a zip entry, HTML text and the item's loaded records;
// any other kind succeeds without doing anything. Kinds 2 and 4 read state directly, so it must
// not be null.
STATUS ImportHTMLForChunk(WORD kind, const char* source, const char* options, chunkproc_info* state) {
    switch (kind) {
        case 1:
            return GenerateCDRecordsFromHTMLFile(source, options, state);
        case 2: {
            zipstorage* store = state->session->internal->zip_store;
            char path[4096];
            SessionCopyText(path, sizeof path, source ? source : "");
            zip_item_storage* entry = store ? OrvekFindMatchingZipItem(store, path, 1) : nullptr;
            if (!entry) {
                SetChunkError(state, kChunkUnreadable);
                return kUnusable;
            }
            // Unpacks only an entry that has no data yet. The result is not looked at, because the
            // test below catches a failed unpacking by the missing data.
            if (!zip_item_storage::GetData(entry)) OrvekUnzipFile(store, entry, 1, 1);
            /* An empty entry has nothing to read (a length of 0 would read to a NUL). */
            if (!zip_item_storage::GetData(entry) || !entry->size1) {
                SetChunkError(state, kChunkUnreadable);
                return kUnusable;
            }
            return GenerateCDRecordsFromHTMLInline(zip_item_storage::GetData(entry), entry->size1, options, state,
                                                   nullptr, 0);
        }
        case 3:
            // Length 0 makes the loader read up to the NUL, so the source must be terminated.
            return GenerateCDRecordsFromHTMLInline(source, 0, options, state, nullptr, 0);
        case 4:
            return GenerateCDRecordsFromHTMLBodyContext(state->chain, state->chain, options, state);
        default:
            return kOK;
    }
}

STATUS AppendHTML(OrvekRTItem* item, const char* html, const char* options) {
    rtitem_fields* fields = ItemFields(item);
    // An item without a default chunk counts as not connected too, since the text is handed to
    // that chunk.
    if (!fields || !fields->default_chunk) return kNotConnected;
    if (!html) return kUnusable;
    return fields->default_chunk->AlterRichText(2448, 3, 0, 0, 0, html, options ? options : "", nullptr, nullptr);
}
