/* The filter's wiring, made once at start (FilterInit, and every tool, test,
 * bench and fuzz target before it uses the library): the stages the REST
 * router hands accepted requests to, and the services a lower floor calls on
 * a higher one, each set here from the function that does the work and
 * checked complete before anything runs. Everything else calls by name. */
#include "filter/filter.h"

#include <stdio.h>

#include <string>

#include "chunk/chunk.h"
#include "chunk/services.h"
#include "collection/collection.h"
#include "collection/services.h"
#include "export/export.h"
#include "filter/docjson.h"
#include "filter/router_internal.h"
#include "import/entry.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "item/services.h"
#include "jsonrpc/fieldsjson.h"
#include "jsonrpc/services.h"
#include "jsonrpc/templates.h"
#include "records/services.h"
#include "render/loop.h"
#include "render/render.h"
#include "render/services.h"
#include "attach/graphics.h"
#include "session/services.h"

namespace {

/* The item written as a web archive (MIME, HTML) into the open file. */
STATUS WriteWebArchive(OrvekRTItem* item, const char* path, FILE* file) {
    // The call takes a writable char*, so it gets 64 zeroed bytes owned here; they live until the
    // function returns, past the call that uses them.
    std::string props(64, '\0');
    SaveAsMimeInternal(item, path, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, nullptr, 1, 1,
                       nullptr, nullptr, nullptr, nullptr, 0, 0, file, nullptr, nullptr);
    // The result of the call itself is not used: the outcome is read from the item, so a caller of
    // the service sees whatever status the item holds after the writing.
    return item->last_status;
}

/* One row per service: its name, the setter called with the service (or,
 * left out, with an empty one), and whether every entry is set. */
struct service_row {
    // Doubles as the key for leaving a service out and as the answer when it is incomplete. It
    // points at a string literal, so a returned name stays valid for the whole run.
    const char* name;
    void (*set)(bool leaveOut);
    // Reads the service back through its getter, so what is checked is what callers will get and
    // not what was passed to the setter.
    bool (*complete)();
};

// Leaving out yields T{}, whose function pointers are all null, which is the state that complete()
// reports. Most rows name T because a braced list gives nothing to deduce it from; the "chunks of
// an item" row deduces it from the value ItemChunkOps returns.
template <class T>
T Given(bool leaveOut, const T& service) {
    return leaveOut ? T{} : service;
}

// The order of rows decides which name is returned when several are incomplete. A new service
// needs its own row, and a new entry in a service needs a term in that row's check, or an unset
// pointer goes unnoticed until it is called.
const service_row kServices[] = {
    {"session objects",
     [](bool out) {
         // The braces fill the members by position: a next and destroy pair for items, then
         // chunks, then collections, then the function that releases render options. Reordering
         // the struct's members means reordering this list.
         SetSessionObjects(Given<session_objects_service>(out, {{RTItemNextLink, DestroyRTItem},
                                                                {RTChunkNextLink, DestroyRTChunk},
                                                                {CollectionNextLink, DestroyCollection},
                                                                CleanupXMLProperties}));
     },
     [] {
         const session_objects_service& s = SessionObjects();
         return s.items.next && s.items.destroy && s.chunks.next && s.chunks.destroy && s.collections.next &&
                s.collections.destroy && s.release_render_options;
     }},
    {"chunks of an item", [](bool out) { SetItemChunks(Given(out, ItemChunkOps())); },
     [] {
         const item_chunks_service& s = ItemChunks();
         return s.define && s.item_of && s.reset_everything && s.empty_detached && s.append_text && s.alter &&
                s.matched_flag && s.word_boundaries && s.text_wildcards;
     }},
    {"MIME conversion",
     [](bool out) {
         SetMimeConversion(Given<mime_conversion_service>(
             out, {ConvertMimeBodyToRichText, WriteMimeBodyFiles, SynchronizeMimeAttachments,
                   ConvertHTMLItemToRichText}));
     },
     [] {
         const mime_conversion_service& s = MimeConversion();
         return s.to_rich_text && s.files_to_disk && s.synchronize_attachments && s.from_html_item;
     }},
    {"chunk engine for the builders",
     [](bool out) { SetBuilderEngine(Given<builder_engine_service>(out, {ApplyParagraphString, AppendChunkRecords})); },
     [] { return BuilderEngine().apply_paragraph_string && BuilderEngine().append_records; }},
    {"graphic writer", [](bool out) { SetGraphicWriter(Given<graphic_writer_service>(out, {WriteBase64Image})); },
     [] { return GraphicWriter().write_base64 != nullptr; }},
    {"output text",
     [](bool out) {
         SetOutputText(
             Given<output_text_service>(out, {CopyTranslatedTextToBufferCSID2, ExtractSessionTextList}));
     },
     [] { return OutputText().translate_text && OutputText().extract_text_list; }},
    {"rendering for the engine",
     [](bool out) { SetChunkRendering(Given<chunk_rendering_service>(out, {RenderChunkRecords})); },
     [] { return ChunkRendering().render != nullptr; }},
    {"HTML import", [](bool out) { SetHTMLImport(Given<html_import_service>(out, {ImportHTMLForChunk})); },
     [] { return HTMLImport().import != nullptr; }},
    {"JSON writers",
     [](bool out) {
         SetJSONWriters(
             Given<json_writers_service>(out, {ReplaceTextWithJSONInternal, AppendFieldsWithJSONInternal}));
     },
     [] { return JSONWriters().replace_text && JSONWriters().append_fields; }},
    {"archive writers",
     [](bool out) { SetArchiveWriters(Given<archive_writers_service>(out, {WriteWebArchive, RunCollectionArchive})); },
     [] { return ArchiveWriters().web_archive && ArchiveWriters().run; }},
    {"style sheets", [](bool out) { SetStyleSheets(Given<style_sheets_service>(out, {LoadStyleSheetResource})); },
     [] { return StyleSheets().load != nullptr; }},
    {"document JSON", [](bool out) { SetDocumentJSON(Given<document_json_service>(
                         out, {[](OrvekDatabase* db, const cJSON* member, const char* name, DWORD* changed) {
                             return UpdateRESTItemFromJSON(db, member, name, changed);
                         }})); },
     [] { return DocumentJSON().write_item != nullptr; }},
};

}  // namespace

// Returns null when every service is complete, else the name of the first incomplete row. With
// leaveOut null all services are filled; WireFilter("HTML import") empties that one row and
// returns "HTML import" if the rows before it are complete. A name that matches no row leaves
// nothing out.
const char* WireFilter(const char* leaveOut) {
    // Each stage goes in by its index constant, so the order of these lines does not matter. They
    // are set on every call, whatever leaveOut says.
    rest_stages[REST_STAGE_CREATE] = RESTCreateStage;
    rest_stages[REST_STAGE_UPDATE] = RESTUpdateStage;
    rest_stages[REST_STAGE_RPC_DATABASE] = RESTRpcDatabaseStage;
    rest_stages[REST_STAGE_RPC_DOCUMENT] = RESTRpcDocumentStage;
    rest_stages[REST_STAGE_RPC_ITEM] = RESTRpcItemStage;
    rest_stages[REST_STAGE_RESPONSE] = RESTResponseStage;

    // The test of leaveOut comes first because a std::string must not be built from null. Names
    // are compared by content, so a caller need not pass the table's own pointer. Each call sets
    // every row again, so a later call with null restores a service left out before.
    for (const service_row& row : kServices) row.set(leaveOut && row.name == std::string(leaveOut));
    // A second pass, so that nothing is checked until all the setters have run.
    for (const service_row& row : kServices)
        if (!row.complete()) return row.name;
    return nullptr;
}

// Lets a caller walk the services without knowing their number: count up from 0 until null comes
// back. With twelve rows, index 11 gives "document JSON" and 12 gives null. Each name can be
// handed to WireFilter as leaveOut.
const char* WiredServiceName(size_t index) {
    return index < sizeof kServices / sizeof kServices[0] ? kServices[index].name : nullptr;
}
