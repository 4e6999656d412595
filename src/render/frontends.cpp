/* The public ways to render a chunk: each takes a render context (the
 * session's kept one, a new kept one, or a private one), gives it the
 * defaults of its kind of output, runs the rendering driver once and takes
 * the result: a new block (GenerateHTML), the caller's buffer, stream or an
 * attached page file (MIME), a zip entry (EPUB), or the design in place. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <exception>

#include <vadav/attach.h>
#include <vadav/database.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/transforms.h"
#include "render/loop.h"
#include "render/render_internal.h"
#include "session/caches.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

const char kFile[] = "frontends.cpp";
/* The largest pool block: the whole page and its terminator fit. */
constexpr DWORD kResultBlock = 65406;
const char kFragment[] = "Generation=Fragment ";
const char kLines[] = "MaxLineLength=72 ";

enum front_kind { kHtml, kMime, kEpub, kDesign };

/* The session's kept context (reset), a new kept one when the properties
 * ask for it, or a private one. *kept tells which; *fresh a new block. */
xml_properties_info* TakeContext(LSXLsiSession* session, const char* properties, bool* kept, bool* fresh) {
    _internal_SESS* in = session->internal;
    *fresh = false;
    if (in && in->render_options) {
        *kept = true;
        ResetXMLProperties(session, in->render_options);
        return in->render_options;
    }
    char scratch[PROPERTY_SCRATCH_SIZE] = {0};
    *kept = properties && ExtractPropertyBOOL(properties, "CacheContext=", scratch, FALSE);
    xml_properties_info* ctx = NewXMLProperties(session);
    if (!ctx) return nullptr;
    *fresh = true;
    if (in) in->render_options = *kept ? ctx : nullptr;
    return ctx;
}

void SetDefaults(xml_properties_info* ctx, front_kind kind, int mime) {
    ctx->force_font_size = 1;
    ctx->render_flags_1 |= 0x1 | 0x200 | 0x4000;
    ctx->render_flags_2 |= 0x2000 | 0x8000;
    if (kind == kEpub) {
        ctx->render_flags_1 |= 0x400;
        ctx->render_flags_3 |= 0x800;
        ctx->render_flags_5 |= 0x200 | 0x400 | 0x1000;
        ctx->render_flags_6 |= 0x100;
        if (!ctx->max_line_length) ctx->max_line_length = 72;
        snprintf(ctx->extension, sizeof ctx->extension, ".xhtml");
        ctx->nbsp_text = "&#160;";
        return;
    }
    ctx->force_font_face = 1;
    ctx->render_flags_1 |= 0x40 | 0x8000;
    ctx->render_flags_1 &= ~(DWORD)0x8;
    ctx->render_flags_2 |= 0x4000;
    ctx->render_flags_3 |= 0x8;
    ctx->render_flags_4 |= 0x200;
    ctx->render_flags_5 |= 0x20 | 0x40;
    if (kind == kHtml || kind == kDesign) ctx->render_flags_2 |= 0x1;
    if ((kind == kMime && mime) || kind == kDesign) ctx->render_flags_1 |= 0x2;
    if (kind == kMime && mime) ctx->render_flags_5 |= 0x100;
    if (kind == kDesign) ctx->data_image_limit = 0xFFFFFFFF;
}

void CloseImageDatabase(OrvekRTChunk* chunk, xml_properties_info* ctx) {
    if (chunk->error_detail == 0 && !(ctx->render_flags_1 & 0x4) && ctx->image_server_db) {
        NSFDbClose(ctx->image_server_db);
        ctx->image_server_db = NULLHANDLE;
    }
}

/* A kept context is reset and stays; a private one goes. */
void GiveBack(LSXLsiSession* session, xml_properties_info* ctx, bool kept) {
    if (kept)
        ResetXMLProperties(session, ctx);
    else
        ReleaseXMLProperties(session, ctx);
}

/* A heap failure that unwinds a rendering (the request's guard answers it)
 * still gives a private context back; a kept one stays the session's, reset
 * when it is next taken. */
class context_hold {
  public:
    context_hold(OrvekRTChunk* chunk, xml_properties_info* ctx, bool kept)
        : chunk_(chunk), ctx_(ctx), kept_(kept), unwinding_(std::uncaught_exceptions()) {}
    context_hold(const context_hold&) = delete;
    context_hold& operator=(const context_hold&) = delete;
    ~context_hold() {
        if (std::uncaught_exceptions() == unwinding_) return;
        if (chunk_->internal) chunk_->internal->render_context = nullptr;
        CloseImageDatabase(chunk_, ctx_);
        if (!kept_) ReleaseXMLProperties(chunk_->session, ctx_);
    }

  private:
    OrvekRTChunk* chunk_;
    xml_properties_info* ctx_;
    bool kept_;
    int unwinding_;
};

void CommonStart(OrvekRTChunk* chunk) {
    chunk->error_detail = 0;
    LSXLsiSession* session = chunk->session;
    session->scratch[0] = '\0';
    session->message_buffer[0] = '\0';
    session->scratch_length = 0;
}

/* The caller's four link-icon counts and its collapse-icon flag, read
 * before the rendering and handed back after it. The flag carries the
 * section twisties used (section_icon_bits); the broken-link icon's switch
 * stays the rendering's own. */
void CopyDoclinkState(xml_properties_info* ctx, int* four, int* collapse, bool in) {
    for (int i = 0; four && i < 4; i++) {
        if (in)
            ctx->doclink_switches[i] = (DWORD)four[i];
        else
            four[i] = (int)ctx->doclink_switches[i];
    }
    if (in)
        ctx->section_icons = collapse ? (DWORD)*collapse : 0;
    else if (collapse)
        *collapse = (int)ctx->section_icons;
}

void SetOriginator(xml_properties_info* ctx, const ORIGINATORID* oid) {
    if (!oid) return;
    ctx->loop.originator_id = *oid;
    ctx->mime_image_mode = 1;
}

WORD Length(const char* properties, WORD length) {
    return length || !properties ? length : (WORD)strnlen(properties, 0xFFFF);
}

/* The properties with a default option in front when the caller's do not
 * name its key (the option reading would reset the field the front end
 * set); a pool copy the caller releases, or null to use them as they are. */
char* WithDefault(LSXLsiSession* session, const char* properties, WORD* length, const char* key,
                  const char* option) {
    if (strcasestr(properties, key)) return nullptr;
    const size_t prefix = strlen(option);
    const size_t n = prefix + *length + 1;
    if (n - 1 > 0xFFFF) return nullptr;
    char* text = (char*)OrvekAllocatePtr(session, __LINE__, kFile, (DWORD)n, TRUE);
    if (!text) return nullptr;
    memcpy(text, option, prefix);
    memcpy(text + prefix, properties, *length);
    *length = (WORD)(n - 1);
    return text;
}

/* The page file the output stage wrote, attached to the note and removed
 * from disk; its name for the caller. */
void AttachPageFile(OrvekRTChunk* chunk, xml_properties_info* ctx, char* nameOut) {
    fflush(ctx->page_file);
    fclose(ctx->page_file);
    ctx->page_file = nullptr;
    const char* path = ctx->loop.page_file_path;
    const char* name = ctx->loop.page_file_name;
    NOTEHANDLE note = chunk->item ? chunk->item->note_handle : NULLHANDLE;
    STATUS status = note ? NSFNoteAttachFile(note, "$FILE", 5, path, name, 0x0900) : kBadArgument;
    if (!status)
        remove(path);
    else
        OrvekPostMessage("The page file could not be attached to the note; it stays on disk.");
    LSXLsiSession* session = chunk->session;
    if (session->CachedStuffExists(CACHE_ACTONTEXT))
        session->CopyToCachedStuff((DWORD)strlen(name), CACHE_ACTONTEXT, name, 0);
    if (nameOut) snprintf(nameOut, 256, "%s", name);
}

}  // namespace

char* OrvekRTChunk::GenerateHTML(const char* subDefinition, const char* format, const char* properties,
                                 WORD propertiesLength, OrvekCollection* collection, FILE* file,
                                 ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData,
                                 ChunkQueryExportNamesCallback queryExportNames) {
    if (!internal || !session) return nullptr;
    CommonStart(this);
    internal->act_on_text = actOnText;
    internal->query_link_data = queryLinkData;
    internal->query_export_names = queryExportNames;
    if (!subDefinition) subDefinition = "";
    if (!format) format = "HTML";
    if (!properties) properties = "";
    bool kept = false, fresh = false;
    xml_properties_info* ctx = TakeContext(session, properties, &kept, &fresh);
    if (!ctx) return nullptr;
    const context_hold hold(this, ctx, kept);
    SetDefaults(ctx, kHtml, 0);
    propertiesLength = Length(properties, propertiesLength);
    if (kept)
        PreprocessXMLProperties(session, ctx, 0, 0, format, properties, propertiesLength, file != nullptr,
                                nullptr);
    ctx->attachment_image_count = 0;
    ctx->collection = collection;
    internal->render_context = ctx;
    GenerateXML(0, 0, subDefinition, format, properties, propertiesLength, nullptr, nullptr, 0, file, nullptr,
                nullptr, collection, actOnText, queryLinkData, queryExportNames);
    ctx->collection = nullptr;

    char* result = nullptr;
    const DWORD length = ctx->page_buffer ? PageLength(ctx) : 0;
    if (length) {
        result = (char*)OrvekAllocatePtr(session, __LINE__, kFile, kResultBlock, FALSE);
        if (result) {
            const DWORD n = length < kResultBlock - 1 ? length : kResultBlock - 1;
            memcpy(result, ctx->page_buffer, n);
            result[n] = '\0';
        }
    }
    CloseImageDatabase(this, ctx);
    GiveBack(session, ctx, kept);
    internal->render_context = nullptr;
    internal->act_on_text = nullptr;
    internal->query_link_data = nullptr;
    return result;
}

char* OrvekRTChunk::GenerateHTML(const char* subDefinition, const char* format, const char* properties,
                                 WORD propertiesLength) {
    return GenerateHTML(subDefinition, format, properties, propertiesLength, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
}

void OrvekRTChunk::GenerateHTMLToMime(int reserved, int mime, const char* format, const char* properties,
                                      WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD pageNumber,
                                      char* nameOut, FILE* stream, const char* fileName,
                                      OrvekCollection* collection, ActOnTextCallback actOnText,
                                      ChunkQueryLinkDataCallback queryLinkData, int* doclinkState,
                                      int* collapseIcon, void* imageList, const ORIGINATORID* originator,
                                      WORD mimeItemNumber) {
    if (!internal || !session || !bufferSize) return;
    CommonStart(this);
    if (!properties) properties = "";
    const DWORD given = buffer ? *bufferSize : 0;
    bool kept = false, fresh = false;
    xml_properties_info* ctx = TakeContext(session, properties, &kept, &fresh);
    if (!ctx) {
        *bufferSize = 0;
        return;
    }
    const context_hold hold(this, ctx, kept);
    ctx->out.cut &= WORD(~OutputCutBit(3)); /* a kept context's last page may have been cut */
    propertiesLength = Length(properties, propertiesLength);
    if (fresh) {
        SetDefaults(ctx, kMime, mime);
        if (kept)
            PreprocessXMLProperties(session, ctx, reserved, mime, format, properties, propertiesLength,
                                    stream != nullptr, fileName);
    }
    ctx->mime_item_number = mimeItemNumber;
    ctx->image_list = imageList;
    CopyDoclinkState(ctx, doclinkState, collapseIcon, true);
    ctx->mime_note_mode = 1;
    SetOriginator(ctx, originator);
    ctx->attachment_image_count = 0;
    ctx->improvement_count = 0;
    const NOTEHANDLE evaluation = item ? item->evaluation_note : NULLHANDLE;
    internal->render_context = ctx;
    /* A MIME part is a fragment unless the caller says otherwise: the
     * option reading's mode defaults would clear the default set above. */
    char* withFragment = mime ? WithDefault(session, properties, &propertiesLength, "Generation=", kFragment) : nullptr;
    if (withFragment) properties = withFragment;
    GenerateXML(reserved, mime, "", format, properties, propertiesLength, buffer, bufferSize, pageNumber, stream,
                nullptr, fileName, collection, actOnText, queryLinkData);
    if (withFragment) OrvekDeallocatePtr(session, __LINE__, kFile, withFragment);
    if ((ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) && ctx->improvement_count) {
        session->rendering_counters[0]++;
        if (ctx->improvement_count > 5) session->rendering_counters[1]++;
    }
    if (item) item->evaluation_note = evaluation;
    CopyDoclinkState(ctx, doclinkState, collapseIcon, false);

    const DWORD length = ctx->page_buffer ? PageLength(ctx) : 0;
    const bool cut = given && (ctx->out.cut & OutputCutBit(3));
    if (stream) {
        FlushXMLPage(ctx, 0, 0);
        fflush(stream);
    } else if (ctx->page_file) {
        AttachPageFile(this, ctx, nameOut);
    } else if (nameOut) {
        memset(nameOut, 0, 8);
    }
    *bufferSize = cut ? given + 1 : length;
    CloseImageDatabase(this, ctx);
    if (kept) {
        ResetXMLProperties(session, ctx);
    } else {
        ReleaseXMLProperties(session, ctx);
        internal->render_context = nullptr;
    }
}

char* OrvekRTChunk::GenerateHTMLToEPub(zipstorage* zip, const char* entryName, const char* properties,
                                       WORD propertiesLength, char*, DWORD*, OrvekCollection* collection,
                                       ChunkQueryLinkDataCallback queryLinkData, int* doclinkState,
                                       int* collapseIcon, void*, const ORIGINATORID* originator,
                                       WORD mimeItemNumber) {
    static char empty[1] = "";
    if (!internal || !session) return empty;
    CommonStart(this);
    internal->epub_page_scripted = 0;
    if (queryLinkData) internal->query_link_data = queryLinkData;
    xml_properties_info* ctx = NewXMLProperties(session);
    if (!ctx) return empty;
    const context_hold hold(this, ctx, false);
    if (!properties) properties = "";
    propertiesLength = Length(properties, propertiesLength);
    internal->render_context = ctx;
    ctx->zip_storage = zip;
    ctx->zip_entry_name = nullptr;
    render_option_reader copy(ctx);
    copy.PoolCopy(entryName ? entryName : "", &ctx->zip_entry_name);
    ctx->zip_entry_new = 1;
    SetDefaults(ctx, kEpub, 0);
    ctx->mime_item_number = mimeItemNumber;
    /* a collection's book keeps each database's image resources apart */
    if (collection) ctx->export_slot = mimeItemNumber;
    CopyDoclinkState(ctx, doclinkState, collapseIcon, true);
    SetOriginator(ctx, originator);
    ctx->attachment_image_count = 0;
    /* Lines of 72 unless MaxLineLength= says otherwise (read with the options). */
    char* withLines = WithDefault(session, properties, &propertiesLength, "MaxLineLength=", kLines);
    if (withLines) properties = withLines;
    GenerateXML(1, 0, "", "XHTML", properties, propertiesLength, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                collection, nullptr, internal->query_link_data);
    if (withLines) OrvekDeallocatePtr(session, __LINE__, kFile, withLines);
    CopyDoclinkState(ctx, doclinkState, collapseIcon, false);
    internal->epub_page_scripted = ctx->script_delivered;
    CloseImageDatabase(this, ctx);
    ReleaseXMLProperties(session, ctx);
    internal->render_context = nullptr;
    internal->act_on_text = nullptr;
    return empty;
}

WORD OrvekRTChunk::GenerateHTMLForDesignInPlace(const char* properties, WORD propertiesLength) {
    if (!internal || !session) return 0;
    CommonStart(this);
    if (!properties) properties = "";
    bool kept = false, fresh = false;
    xml_properties_info* ctx = TakeContext(session, properties, &kept, &fresh);
    if (!ctx) return 0;
    const context_hold hold(this, ctx, kept);
    propertiesLength = Length(properties, propertiesLength);
    if (fresh) {
        SetDefaults(ctx, kDesign, 0);
        if (kept) PreprocessXMLProperties(session, ctx, 0, 0, "HTML", properties, propertiesLength, 0, nullptr);
    }
    ctx->attachment_image_count = 0;
    ctx->collection = nullptr;
    internal->render_context = ctx;
    GenerateXML(0, 0, "", "HTML", properties, propertiesLength, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    CloseImageDatabase(this, ctx);
    GiveBack(session, ctx, kept);
    internal->render_context = nullptr;
    internal->act_on_text = nullptr;
    internal->query_link_data = nullptr;
    return 0;
}

record_storage* OrvekRTChunk::ConvertInPlaceToHTML(const char* properties) {
    status = 0;
    if (!properties) properties = "DesignToHTML='inline'";
    GenerateHTMLForDesignInPlace(properties, (WORD)strlen(properties));
    if (!item || !item->internal) return nullptr;
    _internal_RTITEM* in = item->internal;
    if (!in->loaded_body)
        in->loaded_body = StoreItemsAndRecords(item, 0, in->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    return in->loaded_body ? in->loaded_body->first_node : nullptr;
}

STATUS RenderChunkRecords(chunkproc_info* state) {
    OrvekRTChunk* chunk = state ? state->chunk : nullptr;
    xml_properties_info* ctx = chunk && chunk->internal ? chunk->internal->render_context : nullptr;
    if (!ctx || !state->render_chain) return kOK;
    ctx->current_record = state->render_chain;
    ctx->last_record = state->render_last;
    /* The engine's state lives for this call only: the context does not keep it. */
    chunkproc_info* saved = ctx->chunk_state;
    ctx->chunk_state = state;
    pab_render_lists lists{};
    RenderPabLists(ctx, &lists);
    ConsolidateParagraphForXML(state, &lists); /* a failed merge renders without it */
    IndexParagraphDefinitions(ctx);
    /* The design rendering (89) writes its pages back into the item as
     * pass-through HTML, in the mode the driver passed. */
    const bool design = state->operation == 89;
    if (design) ctx->rich_text_output = (WORD)state->operand1;
    const int mode = !design && ctx->loop.partial_table ? 1 : 0;
    STATUS status = ProcessXMLStream(ctx, 0, 0, mode);
    ReleaseParagraphIndex(ctx); /* it points into the engine's chain */
    if (design) ctx->rich_text_output = 0;
    ctx->chunk_state = saved;
    ctx->current_record = ctx->last_record = nullptr; /* the engine's chain goes with the call */
    state->render_chain = state->render_last = nullptr;
    return status;
}
