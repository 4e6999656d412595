/* The rendering stage of the REST router, after the database and document
 * checks: a rich-text item or chunk as HTML or XHTML through the chunk's HTML
 * generator, its output flowing into the "KorbaneResult" cache; chunk
 * properties refused in those formats. The collection exports (documents,
 * views, batches, and items in JSON, CSV or XML) are not in this build. */
#include "filter/filter.h"

#include <string.h>

#include <string>

#include <vadav/env.h>

#include "base/status.h"
#include "chunk/chunk.h"
#include "filter/router_internal.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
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
    DWORD Run();
};

DWORD RenderStage::ItemAsHTML() {
    OrvekDocument* document = state->database_object->current_document;
    WORD status = document->ConnectRTItem(state->item_name, 1);
    OrvekRTChunk* chunk = document->item ? document->item->default_chunk : nullptr;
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
    if (!kept) {
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name);
    return 1;
}

DWORD RenderStage::Run() {
    const WORD kind = state->request_kind;
    if (kind == REST_KIND_BATCH) {
        Debug("Adding collection with fieldname='%s' and matchvalue='%s'", state->item_name, state->batch_id);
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
    return NotServed();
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
