/* The rendering stage of the REST router, after the database and document
 * checks: a rich-text item or chunk as HTML or XHTML through the chunk's HTML
 * generator; documents, items, chunks, chunk properties, a view's documents
 * and batches as JSON, CSV or XML through a collection export. All output
 * flows into the "KorbaneResult" cache; a document as HTML or XHTML is a
 * whole page through the collection's page generator. */
#include "filter/filter.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/collection.h"
#include "filter/router_internal.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

struct RenderStage : ResponseStageBase {
    DWORD NotServed() {
        const char* collection = state->path_segments[1] ? state->path_segments[1] : "";
        Debug("Korbane Tolvo: Invalid resource collection '%s' in '%s'", collection, state->url_copy);
        return Refuse(400, "Invalid resource collection '%s'", collection);
    }
    DWORD ItemAsHTML();
    DWORD Export();
    void Gather(OrvekCollection* collection);
    DWORD Answer();
    DWORD Run();
    /* True when a pool allocation was refused since the stage began: what
     * was rendered may lack a part, so it is not answered as whole. */
    bool MemoryFaulted() const {
        return OrvekMemoryFaults(session) != faults_at_start;
    }
    unsigned long faults_at_start = 0;
};

/* What a collection's caller context points at during an export: the
 * request, and whether a piece of the answer could not be kept. */
struct export_request {
    FILTER_CONTEXT* context;
    bool lost;
    DWORD pieces; /* pieces of the answer handed over */
};

/* The collections' ActOnText callback: each piece into the result cache of
 * the request the collection was made for. */
WORD RenderActOnText2(OrvekCollection* collection, char* text, WORD length) {
    if (!collection || !collection->caller_context || !text) return kOK;
    export_request* request = static_cast<export_request*>(collection->caller_context);
    request->pieces++;
    if (!RenderActOnTextCommon(request->context, text, length)) request->lost = true;
    return kOK;
}

DWORD RenderStage::ItemAsHTML() {
    OrvekDocument* document = state->database_object->current_document;
    WORD status = document->ConnectRTItem(state->item_name, 1);
    OrvekRTChunk* chunk = document->item ? document->item->default_chunk : nullptr;
    /* A body stored as MIME is converted on connecting; one that cannot be
     * (HTML nested too deep, a damaged part) is no want of memory. */
    if (status != 0 && ERR(status) != kNoMemory) {
        Debug("Did not handle '%s': item '%s' could not be read as rich text (status %u)", state->url_copy,
              state->item_name, (unsigned)status);
        return Refuse(500, "Item '%s' could not be read as rich text", state->item_name);
    }
    if (status != 0 || !chunk || !document->item->is_connected) {
        Debug("Did not handle '%s' due to failed memory in rich text connect", state->url_copy);
        return Refuse(500, "Out of memory connecting to rich text in document with UNID '%s'", state->unid_text);
    }
    AppendRenderProperty(state, state->system_fields_allowed ? " SystemFields='yes' " : " SystemFields='no' ");
    char* html = chunk->GenerateHTML(state->chunk_definition, state->format_name, state->render_properties, 0,
                                     nullptr, nullptr, RenderActOnText, nullptr, nullptr);
    ReleaseDatabase();
    bool kept = true;
    if (html) kept = RenderActOnTextCommon(context, html, 0);
    if (html) ORVEK_FREE(session, html);
    if (!kept || MemoryFaulted()) {
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name);
    return 1;
}

/* Fills the request's collection: the one document, the view's documents
 * (with its key) or the batch. */
void RenderStage::Gather(OrvekCollection* collection) {
    const WORD kind = state->request_kind;
    if (kind == REST_KIND_VIEW) {
        collection->AddByView(nullptr, state->database_path, state->unid_text, state->batch_id,
                              state->render_properties);
    } else if (kind == REST_KIND_BATCH) {
        Debug("Adding collection with fieldname='%s' and matchvalue='%s'", state->item_name, state->batch_id);
        char formula[256];
        BuildBatchFormula(state->item_name, state->batch_id, formula, sizeof formula);
        collection->AddByFormula(nullptr, state->database_path, formula, state->render_properties);
        Debug("Added collection with selformula='%s' and got %ld docs", formula, (long)collection->Count);
    } else {
        collection->AddDoc(nullptr, state->database_path, state->unid_text);
    }
}

DWORD RenderStage::Export() {
    const WORD kind = state->request_kind;
    const bool many = kind == REST_KIND_VIEW || kind == REST_KIND_BATCH;
    OrvekDatabase* database = state->database_object.get();
    const STATUS columns =
        kind == REST_KIND_VIEW && !session->items_list && !state->item_list[0]
            ? GenerateItemListFromFromView(session, database->db_handle, state->view_name, state->item_list, 2040, 0)
            : kOK;
    if (ServerFault(columns))
        return ServerFaultHandled(context, columns, "Columns of view '%s' not read", state->view_name);
    if (columns != kOK) {
        Debug("Korbane Tolvo: Did not handle '%s' because view '%s' could not be read", state->url_copy,
              state->view_name);
        return Refuse(400, "View '%s' could not be read", state->view_name);
    }
    if (!many) {
        AppendRenderProperty(state, " Single='Yes' ");
    } else {
        AppendRenderProperty(state, " Single='No' ");
        if (kind == REST_KIND_VIEW && !state->metadata_none) {
            char base[320];
            snprintf(base, sizeof base, " HREFBase='/%s/api/tolvo/documents/' ",
                     URLFromPath(state->database_path).c_str());
            AppendRenderProperty(state, base);
        }
    }
    if (database->collection) {
        DestroyCollection(database->collection);
        database->collection = nullptr;
    }
    OrvekCollection* collection = new (kCounted) OrvekCollection(session);
    if (!collection) {
        ReleaseDatabase();
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    session->AddToCOLLList(collection);
    database->collection = collection;
    Gather(collection);
    /* The checks found the document: a collection without it failed. */
    if ((!many && collection->Count == 0) || collection->last_error == kNoMemory) {
        const WORD status = collection->last_error ? collection->last_error : (WORD)kNoMemory;
        ReleaseDatabase();
        return ServerFaultHandled(context, status, "Unable to gather the documents of '%s'", state->url_copy);
    }
    AppendRenderProperty(state, state->system_fields_allowed ? " SystemFields='yes' " : " SystemFields='no' ");
    export_request request{context, false, 0};
    collection->caller_context = &request;

    const char* items = session->items_list ? session->items_list : state->item_list;
    const DWORD result = state->result_kind;
    if (!many && (result == RESULT_KIND_HTML || result == RESULT_KIND_XHTML)) {
        AppendRenderProperty(state, " OutputToEvent='16000' OutputAllToEvent='Yes' ");
        collection->GenerateHTML(state->format_name, state->render_properties, 0, nullptr, nullptr, nullptr,
                                 RenderActOnText2, nullptr, nullptr);
        collection->caller_context = nullptr;
        /* the document names a form the database does not hold: no page, the form named */
        if (collection->last_error == kItemNotFound && !request.lost && !MemoryFaulted()) {
            char form[64] = "";
            ScopedNote note;
            UNIVERSALNOTEID unid{};
            if (UNIDFromUNIDString(&unid, state->unid_text, 0, 0, 0) &&
                NSFNoteOpenByUNID(database->db_handle, &unid, 0, note.Out()) == kOK)
                NSFItemGetText(note.get(), "Form", form, sizeof form);
            AddInLogMessageText(
                "Korbane Tolvo: document %s is not rendered: its form '%s' is not in the database",
                kItemNotFound, state->unid_text, LoggedText(form).c_str());
            session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
            return Refuse(500, "The form '%s' of the document is not in the database (546)", form);
        }
        if (request.lost || collection->last_error != 0 || request.pieces == 0 || MemoryFaulted()) {
            const STATUS status = collection->last_error && collection->last_error != kNoMemory
                                      ? collection->last_error
                                      : (STATUS)kNoMemory;
            ReleaseDatabase();
            session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
            return ServerFaultHandled(context, status, "Unable to render '%s' as a page", state->url_copy);
        }
        return Answer();
    }
    if (result == RESULT_KIND_JSON || many) {
        AppendRenderProperty(state, many ? " Generation='Fragment' OutputToEvent='Yes' OutputAllToEvent='Yes' "
                                         : " Generation='Fragment' ");
    }
    const char* properties = state->render_properties;
    const WORD length = (WORD)strlen(properties);
    if (result == RESULT_KIND_CSV) {
        collection->GenerateCSV("HTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    } else if (result == RESULT_KIND_XML) {
        collection->GenerateXML("XHTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    } else if (many && collection->Count == 0) {
        if (!RenderActOnTextCommon(context, "[]", 2)) request.lost = true;
    } else {
        collection->GenerateJSON("HTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    }
    collection->caller_context = nullptr;
    /* A cut answer is no answer: the client would take it for the whole.
     * Nor is none at all from documents that exist (their database could
     * not be opened again, say). */
    const bool none = request.pieces == 0 && collection->Count > 0 && collection->last_error == 0;
    if (request.lost || collection->last_error == kNoMemory || none || MemoryFaulted()) {
        ReleaseDatabase();
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    return Answer();
}

DWORD RenderStage::Answer() {
    ReleaseDatabase();
    WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name);
    return 1;
}

DWORD RenderStage::Run() {
    faults_at_start = OrvekMemoryFaults(session);
    const WORD kind = state->request_kind;
    if (kind == REST_KIND_BATCH) {
        char formula[256];
        if (BuildBatchFormula(state->item_name, state->batch_id, formula, sizeof formula) != kOK) {
            Debug("Korbane Tolvo: Did not handle '%s' as its batch formula is too long", state->url_copy);
            return Refuse(400, "Batch match value too long");
        }
    }
    const bool html = state->result_kind == RESULT_KIND_HTML || state->result_kind == RESULT_KIND_XHTML;
    if (kind == REST_KIND_CHUNK_PROPERTY && html) {
        AddInLogMessageText("Chunk properties not supported except for JSON, CSV, and XML", 0);
        return Refuse(400, "Chunk properties not supported except for JSON, CSV, and XML");
    }
    if ((kind == REST_KIND_RTITEM || kind == REST_KIND_CHUNK) && html) return ItemAsHTML();
    /* One document makes a page; many do not. */
    if (html && kind != REST_KIND_DOCUMENT) return NotServed();
    return Export();
}

}  // namespace

STATUS BuildBatchFormula(const char* itemName, const char* value, char* out, size_t size) {
    std::string formula = std::string("SELECT ") + itemName + "=\"";
    for (const char* p = value; *p; ++p) {
        if (*p == '"' || *p == '\\') formula += '\\';
        formula += *p;
    }
    formula += '"';
    /* Refused whole: a cut formula would select other documents. */
    if (formula.size() > 255 || formula.size() >= size) {
        if (size) out[0] = '\0';
        return kValueTooBig;
    }
    memcpy(out, formula.c_str(), formula.size() + 1);
    return kOK;
}

WORD RenderActOnText(OrvekRTChunk* chunk, const char* text, WORD length) {
    LSXLsiSession* session = chunk ? chunk->session : nullptr;
    if (!session) return kBadArgument;
    if (!text) return kOK;
    DWORD n = length ? length : (DWORD)strlen(text);
    return n == 0 || session->CopyToCachedStuff(n, KORBANE_RESULT_CACHE, text, 0) == n ? kOK : kNoMemory;
}

DWORD RESTRenderStage(FILTER_CONTEXT* context, rest_request_state* state) {
    dsapi_request_context* request = static_cast<dsapi_request_context*>(context->privateContext);
    RenderStage stage{{context, request->session, state}};
    return stage.Run();
}
