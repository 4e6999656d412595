/* The rendering stage of the REST router, after the database and document
 * checks: a rich-text item or chunk as HTML or XHTML through the chunk's HTML
 * generator; documents, items, chunks, chunk properties, a view's documents
 * and batches as JSON, CSV or XML through a collection export. All output
 * flows into the "KorbaneResult" cache. A document as HTML or XHTML is its
 * rendering through its form, as a page of the web server: links, pictures
 * and files at the server's own addresses, nothing written to disk. */
#include "filter/filter.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <vadav/env.h>
#include <vadav/formula.h>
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
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

struct RenderStage : ResponseStageBase {
    DWORD NotServed() {
        const char* collection = state->path_segments[1] ? state->path_segments[1] : "";
        Debug("Korbane Tolvo: Invalid resource collection '%s' in '%s'", collection, state->url_copy);
        return Refuse(400, "Invalid resource collection '%s'", collection);
    }
    DWORD ItemAsHTML();
    DWORD DocumentAsHTML();
    void DefaultTitle(NOTEHANDLE note, NOTEHANDLE form, const char* formName);
    bool PageInto(OrvekRTChunk* chunk);
    DWORD AnswerPage(bool kept);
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
    std::string csv_charset; /* the label of a CSV answer's set */
};

/* What a collection's caller context points at during an export: the
 * request, and whether a portion of the answer could not be kept. */
struct export_request {
    FILTER_CONTEXT* context;
    bool lost;
    DWORD portions; /* portions of the answer handed over */
};

/* The collections' ActOnText callback: each portion into the result cache of
 * the request the collection was made for. */
WORD RenderActOnText2(OrvekCollection* collection, char* text, WORD length) {
    if (!collection || !collection->caller_context || !text) return kOK;
    export_request* request = static_cast<export_request*>(collection->caller_context);
    request->portions++;
    if (!RenderActOnTextCommon(request->context, text, length)) request->lost = true;
    return kOK;
}

/* No documents is an answer too, as JSON's "[]" is: the export's empty XML
 * document, a CSV of its title line (when the items are known); never "No
 * Content". False when the answer could not be kept. */
bool WriteNoDocuments(OrvekCollection* collection, export_request& request, DWORD result, const char* items,
                      const char* properties, WORD length) {
    static const char kEmptyXML[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korbane-results>\n<documents>\n</documents>\n"
        "</korbane-results>\n";
    if (result == RESULT_KIND_CSV) {
        ExportCSVTitleLine(collection, items, properties, length, RenderActOnText2);
        return !request.lost;
    }
    ++request.portions;
    if (result == RESULT_KIND_XML) return RenderActOnTextCommon(request.context, kEmptyXML, (WORD)(sizeof kEmptyXML - 1));
    return RenderActOnTextCommon(request.context, "[]", 2);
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
    /* a note without a subject is titled by its form */
    const NOTEHANDLE note = document->note_handle;
    char form[DEFAULT_FORM_NAME_SIZE] = "";
    NOTEID formId = 0;
    ScopedNote formNote;
    if (note && NSFItemGetText(note, "Form", form, sizeof form - 1) &&
        FindForm(state->database_object->db_handle, form, &formId) == kOK)
        NSFNoteOpen(state->database_object->db_handle, formId, 0, formNote.Out());
    DefaultTitle(note, formNote.get(), form);
    formNote.Close();
    return AnswerPage(PageInto(chunk));
}

/* The chunk as the page of the answer, into the result cache: rendered for
 * the web (the server's own addresses for links, pictures and files;
 * nothing written to disk). False when the page could not be kept whole. */
bool RenderStage::PageInto(OrvekRTChunk* chunk) {
    AppendRenderProperty(state, state->system_fields_allowed ? " SystemFields='yes' " : " SystemFields='no' ");
    char* html = chunk->GenerateHTML(state->chunk_definition, state->format_name, state->render_properties, 0,
                                     nullptr, nullptr, RenderActOnText, nullptr, nullptr);
    bool kept = true;
    if (html) kept = RenderActOnTextCommon(context, html, 0);
    if (html) ORVEK_FREE(session, html);
    return kept && !MemoryFaulted();
}

DWORD RenderStage::AnswerPage(bool kept) {
    ReleaseDatabase();
    if (!kept) {
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name);
    return 1;
}

namespace {

bool HasText(NOTEHANDLE note, const char* name) {
    char text[8] = "";
    return NSFItemGetText(note, name, text, sizeof text) > 0;
}

/* The form's window title computed on the document ("" without one). */
std::string WindowTitle(NOTEHANDLE form, NOTEHANDLE note) {
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(form, "$WindowTitle", 12, nullptr, &type, &value, &length) || type != TYPE_FORMULA ||
        length <= 2)
        return {};
    std::string compiled;
    {
        LockedValue locked(value);
        if (!locked) return {};
        compiled.assign(locked.as<char>() + 2, length - 2);
    }
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, compiled.data(), &compute) != kOK) return {};
    ScopedMemory result;
    WORD resultLength = 0;
    std::string title;
    if (NSFComputeEvaluate(compute, note, result.Out(), &resultLength, nullptr, nullptr, nullptr) == kOK) {
        LockedBlock locked(result.get());
        WORD resultType = 0;
        if (locked && resultLength > 2) memcpy(&resultType, locked.get(), 2);
        if (resultType == TYPE_TEXT) title.assign(locked.as<char>() + 2, resultLength - 2u);
    }
    NSFComputeStop(compute);
    return title;
}

/* A property value in delimiters it does not hold; "" when it holds them all. */
std::string QuotedProperty(const char* key, const std::string& value) {
    for (const char quote : {'\'', '"', '|', '~'})
        if (value.find(quote) == std::string::npos)
            return std::string(" ") + key + quote + value + quote + " ";
    return {};
}

}  // namespace

/* The page's title where the note has none of its own (no "Title", no
 * "Subject"): its form's window title computed on it, else the form's name. */
void RenderStage::DefaultTitle(NOTEHANDLE note, NOTEHANDLE form, const char* formName) {
    if (!note || stristr(state->render_properties, "Title=") || HasText(note, "Title") || HasText(note, "Subject"))
        return;
    const std::string title = form ? WindowTitle(form, note) : std::string();
    const std::string text = title.empty() ? formName : title;
    if (!text.empty()) AppendRenderProperty(state, QuotedProperty("Title=", text).c_str());
}

/* A document as a page: rendered through its form into the rich-text item
 * of a note that is never saved, then as the item routes render an item.
 * Its pictures are given inline: their places in the rendered item are none
 * the server could serve them from. A document whose form the database
 * lacks renders its Body without it. */
DWORD RenderStage::DocumentAsHTML() {
    OrvekDatabase* database = state->database_object.get();
    char native[8] = "";
    if (ExtractProperty_s(state->render_properties, "NativeRender=", native, sizeof native - 1) &&
        strcasecmp(native, "yes") == 0) {
        AddInLogMessageText("Korbane Tolvo: document %s is not rendered: NativeRender=Yes asks for the server's "
                            "own rendering of forms, which this server does not provide",
                            0, state->unid_text);
        return Refuse(501, "Rendering documents with NativeRender=Yes not implemented");
    }
    NOTEHANDLE note = database->CurrentNoteHandle();
    if (!note && database->OpenNote(&state->document_unid) == kOK) note = database->CurrentNoteHandle();
    OrvekDocument* document = database->current_document;
    if (!note || !document) {
        ReleaseDatabase();
        return ServerFaultHandled(context, kNoMemory, "Unable to open document '%s'", state->unid_text);
    }
    char form[DEFAULT_FORM_NAME_SIZE] = "";
    STATUS found = NSFItemGetText(note, "Form", form, sizeof form - 1) ? kOK
                                                                         : GetDefaultFormName(database->db_handle, form);
    NOTEID formId = 0;
    if (!found) found = form[0] ? FindForm(database->db_handle, form, &formId) : kNotFound;
    /* a form that could not be looked up is no form missing */
    if (ServerFault(found)) {
        ReleaseDatabase();
        return ServerFaultHandled(context, found, "Unable to find the form of '%s'", state->url_copy);
    }
    if (found) {
        if (form[0])
            AddInLogMessageText("Korbane Tolvo: document %s is rendered without its form '%s', which is not in "
                                "the database",
                                0, state->unid_text, LoggedText(form).c_str());
        SessionCopyText(state->item_name, sizeof state->item_name, "Body");
        return ItemAsHTML();
    }
    ScopedNote formNote, scratch;
    STATUS status = NSFNoteOpen(database->db_handle, formId, 0, formNote.Out());
    if (!status) status = NSFNoteCreate(database->db_handle, scratch.Out());
    BLOCKID fonts{}, value{};
    WORD type = 0;
    DWORD length = 0;
    /* the Body's faces are named by the document's font table */
    if (!status && NSFItemInfo(note, "$Fonts", 6, &fonts, &type, &value, &length) == kOK)
        status = NSFItemCopy(scratch.get(), fonts);
    /* released before the notes it is bound to, also when a refusal unwinds */
    std::unique_ptr<OrvekRTItem> item(status ? nullptr : new (kCounted) OrvekRTItem(session));
    if (!item) {
        scratch.Close();
        formNote.Close();
        ReleaseDatabase();
        return ServerFaultHandled(context, status ? status : (STATUS)kNoMemory, "Unable to render '%s' as a page",
                                  state->url_copy);
    }
    item->CreateBackend(scratch.get(), "Body", TRUE);
    const WORD rendered = item->RenderNoteBackend(note, formNote.get(), state->render_properties);
    item->evaluation_note = note;
    if (!rendered && item->is_connected && !item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    if (rendered || !item->is_connected || !item->default_chunk) {
        item.reset();
        scratch.Close();
        formNote.Close();
        Debug("Korbane Tolvo: document %s could not be rendered through its form (status %u)", state->unid_text,
              (unsigned)rendered);
        ReleaseDatabase();
        return ServerFaultHandled(context, rendered ? rendered : (STATUS)kNoMemory,
                                  "Unable to render '%s' as a page", state->url_copy);
    }
    if (!stristr(state->render_properties, "DataImages=")) AppendRenderProperty(state, " DataImages='max' ");
    DefaultTitle(note, formNote.get(), form);
    const bool kept = PageInto(item->default_chunk);
    /* item and notes go before the database they belong to */
    item.reset();
    scratch.Close();
    formNote.Close();
    return AnswerPage(kept);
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
    if (state->result_kind == RESULT_KIND_CSV) {
        /* The set the export writes is the one the answer names. */
        char charset[256] = "";
        const bool named = ExtractProperty_s(state->render_properties, "Charset=", charset, sizeof charset - 1);
        if (!ExportCSVCharacterSet(named ? charset : nullptr, nullptr, &csv_charset))
            return Refuse(400, kCSVCharacterSetRefusal, charset);
    }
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
    /* The client's X-Tolvo-Properties named a count that is no number. */
    if (many && collection->last_error == kBadArgument) {
        Debug("Korbane Tolvo: Did not handle '%s' as MaxToAdd= or SkipInitial= is not a number", state->url_copy);
        return Refuse(400, "MaxToAdd= and SkipInitial= take a whole number of documents, 0 to 4294967295");
    }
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
    if (result == RESULT_KIND_JSON || many) {
        AppendRenderProperty(state, many ? " Generation='Fragment' OutputToEvent='Yes' OutputAllToEvent='Yes' "
                                         : " Generation='Fragment' ");
    }
    const char* properties = state->render_properties;
    const WORD length = (WORD)strlen(properties);
    if (many && collection->Count == 0) {
        if (!WriteNoDocuments(collection, request, result, items, properties, length)) request.lost = true;
    } else if (result == RESULT_KIND_CSV) {
        collection->GenerateCSV("HTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    } else if (result == RESULT_KIND_XML) {
        collection->GenerateXML("XHTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    } else {
        collection->GenerateJSON("HTML", items, nullptr, properties, length, nullptr, nullptr, RenderActOnText2);
    }
    /* Rows were counted but none was a document to write (a view read
     * lazily whose rows all have another form): the export found nothing
     * and wrote nothing, which is the answer of no documents. */
    if (many && collection->Count > 0 && request.portions == 0 && collection->last_error == kItemNotFound) {
        collection->last_error = 0;
        if (!WriteNoDocuments(collection, request, result, items, properties, length)) request.lost = true;
    }
    collection->caller_context = nullptr;
    /* A cut answer is no answer: the client would take it for the whole.
     * Nor is none at all from documents that exist (their database could
     * not be opened again, say). */
    const bool none = request.portions == 0 && collection->Count > 0 && collection->last_error == 0;
    if (request.lost || collection->last_error == kNoMemory || none || MemoryFaulted()) {
        ReleaseDatabase();
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'", state->url_copy);
    }
    /* RaiseErrorOnFieldSizeLimit=Yes asked for a cut field to be an error. */
    if (collection->error_class == EXPORT_FIELD_CUT_CLASS && collection->last_error) {
        ReleaseDatabase();
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        return Refuse(500, "CSV field size limit exceeded - field truncated");
    }
    return Answer();
}

DWORD RenderStage::Answer() {
    ReleaseDatabase();
    WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name, false,
                             csv_charset.empty() ? nullptr : csv_charset.c_str());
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
    if (kind == REST_KIND_DOCUMENT && html) return DocumentAsHTML();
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
    RenderStage stage{{context, request->session, state}, 0, {}};
    return stage.Run();
}
