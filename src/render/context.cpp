/* The render context: its allocation and page binding, the page writers,
 * the reset between renderings and the release of what it owns. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <vadav/database.h>

#include "base/heap.h"
#include "base/sanitizer.h"
#include "render/page.h"
#include "render/render_internal.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

const char kFile[] = "context.cpp";

void Release(LSXLsiSession* session, char*& text) {
    if (text) OrvekDeallocatePtr(session, __LINE__, kFile, text);
    text = nullptr;
}

/* The thread's spare context block. A context is large (its page alone is
 * 64 KB) and a book renders one after another, while the session pool gives
 * its free blocks back between books: the block of the last context is kept
 * for the next rather than taken from the heap and touched afresh. A block
 * taken from it is constructed as a new one is, so nothing of the last
 * rendering survives. One block a thread, freed when the thread ends. */
struct SpareContext {
    void* block = nullptr;
    ~SpareContext() {
        if (block) TOLVO_UNPOISON(block, sizeof(xml_properties_info));
        ::operator delete(block);
    }
};
thread_local SpareContext tSpareContext;
static_assert(alignof(xml_properties_info) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a plain block holds a context");

void FreeContext(xml_properties_info* ctx) {
    ctx->~xml_properties_info();
    if (!tSpareContext.block) {
        tSpareContext.block = ctx;
        /* Unreadable while kept, as a freed block is. */
        TOLVO_POISON(ctx, sizeof *ctx);
    } else
        ::operator delete(ctx);
}

}  // namespace

/* ---- The page ---- */

STATUS PageAppendAtEnd(xml_properties_info* ctx, const char* text, size_t n) {
    return strcatn_shift(&ctx->out, 3, text, n) ? kOK : kNoMemory;
}

STATUS PageAppendBytes(xml_properties_info* ctx, const char* bytes, size_t count) {
    while (count) { /* strncpy_shift takes a 16-bit count */
        WORD n = count > 0xFFFF ? 0xFFFF : (WORD)count;
        if (!strncpy_shift(&ctx->out, 3, bytes, n)) return kNoMemory;
        bytes += n;
        count -= n;
    }
    return kOK;
}

STATUS PageAppendNumber(xml_properties_info* ctx, long long value) {
    return numcat_shift(&ctx->out, 3, value) ? kOK : kNoMemory;
}

void PageMoveToEnd(xml_properties_info* ctx) {
    DWORD capacity = PageCapacity(ctx);
    DWORD at = ctx->out.cursor[2];
    /* mostly asked where the page already ends */
    if (capacity == 0 || at >= capacity || !ctx->page_buffer[at]) return;
    ctx->out.cursor[2] = at + (DWORD)strnlen(ctx->page_buffer + at, capacity - 1 - at);
}

void PageSetLength(xml_properties_info* ctx, DWORD length) {
    DWORD capacity = PageCapacity(ctx);
    if (capacity == 0) return;
    if (length >= capacity) length = capacity - 1;
    /* Every page writer ends what it writes with a zero byte and the page is
     * read only up to its length, so one zero at the end is enough: the
     * bytes behind it (the last page's) are never read. */
    ctx->page_buffer[length] = '\0';
    ctx->out.cursor[2] = length;
    ctx->page_buffer_used = (WORD)length;
}

void PageClear(xml_properties_info* ctx) { PageSetLength(ctx, 0); }

page_since::page_since(xml_properties_info* ctx, size_t limit)
    : ctx_(ctx), mark_(PageMark(ctx)), from_(mark_.offset), limit_(limit), next_(ctx->page_watches) {
    ctx->page_watches = this;
}

page_since::~page_since() {
    for (page_since** at = &ctx_->page_watches; *at; at = &(*at)->next_)
        if (*at == this) {
            *at = next_;
            break;
        }
}

std::string page_since::Text() const {
    std::string text = kept_;
    const DWORD length = PageLength(ctx_);
    if (from_ < length && text.size() < limit_)
        text.append(ctx_->page_buffer + from_, std::min<size_t>(length - from_, limit_ - text.size()));
    return text;
}

void page_since::Keep() {
    kept_ = Text();
    from_ = 0;
}

char* RenderScratch(xml_properties_info* ctx) {
    if (!ctx->scratch)
        ctx->scratch =
            static_cast<char*>(OrvekAllocatePtr(ctx->session, __LINE__, kFile, RENDER_SCRATCH_SIZE, TRUE));
    return ctx->scratch;
}

/* ---- Allocation and binding ---- */

xml_properties_info* NewXMLProperties(LSXLsiSession* session) {
    void* block = tSpareContext.block;
    tSpareContext.block = nullptr;
    if (block) TOLVO_UNPOISON(block, sizeof(xml_properties_info));
    if (!block) block = ::operator new(sizeof(xml_properties_info), kCounted);
    if (!block) return nullptr;
    xml_properties_info* ctx = new (block) xml_properties_info();
    ctx->session = session;
    ctx->page_buffer = ctx->out.page;
    BindPageBuffer(ctx, 0);
    return ctx;
}

void BindPageBuffer(xml_properties_info* ctx, DWORD size) {
    if (!ctx) return;
    if (size == 0 || size > RENDER_PAGE_MAX) size = RENDER_PAGE_MAX;
    ctx->page_buffer = ctx->out.page;
    ctx->page_buffer_size = size;
    ctx->out.page_limit = size;
    PageClear(ctx);
}

/* ---- Reset and clean-up ---- */

void ResetXMLProperties(LSXLsiSession* session, xml_properties_info* ctx) {
    if (!ctx) return;
    if (!session) session = ctx->session;
    if (!ctx->session) ctx->session = session;
    ClearRenderClassTables(ctx);
    ReleaseSharedPabdefs(ctx);
    if (ctx->pab_nodes) OrvekDeallocatePtr(session, __LINE__, kFile, ctx->pab_nodes);
    if (ctx->pabid_map_from) OrvekDeallocatePtr(session, __LINE__, kFile, ctx->pabid_map_from);
    if (ctx->pabid_map_to) OrvekDeallocatePtr(session, __LINE__, kFile, ctx->pabid_map_to);
    ReleaseParagraphIndex(ctx);
    Release(session, ctx->resolve_wiki_url);
    Release(session, ctx->loop.deferred_text);
    Release(session, ctx->zip_entry_name);
    /* A reset forgets the stack and the page file: free and close them
     * rather than lose them. */
    FreeXMLStack(ctx);
    if (ctx->page_file) fclose(ctx->page_file);

    ctx->session = nullptr;
    ctx->current_record = ctx->table_record = ctx->last_record = nullptr;
    ctx->zip_storage = nullptr;
    ctx->zip_entry_new = 0;
    ctx->rich_text_output = 0;
    ctx->max_pab_id = 0;
    memset(&ctx->loop, 0, sizeof ctx->loop);
    ctx->pab_nodes = nullptr;
    ctx->pab_node_count = ctx->pab_node_capacity = ctx->pab_node_mark = ctx->pab_node_saved = 0;
    ctx->pabid_map_from = ctx->pabid_map_to = nullptr;
    ctx->pabid_map_count = 0;
    ctx->hidden_pabid_count = ctx->hide_formula_count = ctx->hide_flag_count = 0;
    memset(ctx->hidden_pabids, 0, sizeof ctx->hidden_pabids);
    memset(ctx->hide_formula_pabids, 0, sizeof ctx->hide_formula_pabids);
    memset(ctx->hide_formula_results, 0, sizeof ctx->hide_formula_results);
    memset(ctx->hide_flag_pabids, 0, sizeof ctx->hide_flag_pabids);
    ctx->page_buffer_size = 0;
    ctx->page_buffer_used = 0;
    ctx->out.cursor[2] = 0;
    ctx->out.page_limit = 0;
    ctx->out.page[0] = '\0';
    ctx->current_font = 0;
    ctx->anchor_ids.clear();
    ctx->attachment_wrapper_close.clear();
    ctx->page_file_count = ctx->attachment_image_count = 0;
    ctx->page_file = nullptr;
    ctx->output_file = nullptr;
    ctx->current_pabid = 0;
    ctx->chunk = nullptr;
    ctx->item = nullptr;
    ctx->collection = nullptr;
}

void CleanupXMLPropertiesContents(LSXLsiSession* session, xml_properties_info* ctx) {
    if (!ctx) return;
    if (!session) session = ctx->session;
    ResetXMLProperties(session, ctx);
    ctx->session = session;
    for (char** text : {&ctx->option_text,
                        &ctx->image_directory,
                        &ctx->default_subdirectory,
                        &ctx->delimited_html_start,
                        &ctx->delimited_html_end,
                        &ctx->attachment_directory,
                        &ctx->attachment_url_directory,
                        &ctx->image_url_directory,
                        &ctx->resource_path,
                        &ctx->db_resource,
                        &ctx->inplace_image_url_directory,
                        &ctx->inplace_attachment_url_directory,
                        &ctx->link_url_directory,
                        &ctx->attachment_graphic,
                        &ctx->bullet_graphic,
                        &ctx->circle_bullet_graphic,
                        &ctx->square_bullet_graphic,
                        &ctx->check_bullet_graphic,
                        &ctx->open_database_string,
                        &ctx->open_view_string,
                        &ctx->open_document_string,
                        &ctx->open_image_resource_string,
                        &ctx->open_element_string,
                        &ctx->blank_alt_string,
                        &ctx->file_names_field,
                        &ctx->db_link_graphic,
                        &ctx->view_link_graphic,
                        &ctx->doclink_graphic,
                        &ctx->anchor_link_graphic,
                        &ctx->broken_link_url,
                        &ctx->broken_link_graphic,
                        &ctx->collapse_graphic,
                        &ctx->expand_graphic,
                        &ctx->collection_prefix,
                        &ctx->export_stylesheet,
                        &ctx->css_link_1,
                        &ctx->css_link_2,
                        &ctx->css_link_3,
                        &ctx->css_link_4,
                        &ctx->script_link_1,
                        &ctx->script_link_2,
                        &ctx->script_link_3,
                        &ctx->script_link_4,
                        &ctx->onload_script})
        Release(session, *text);
    /* The tab colours and the attached-files message belong to the context
     * only in the modes that read them. */
    if (ctx->render_flags_2 & RF2_TABBED_TABLES_CSS) {
        for (char** text : {&ctx->css_caption_nosel_background, &ctx->css_caption_sel_background,
                            &ctx->css_tab_nosel_background, &ctx->css_tab_nosel_text,
                            &ctx->css_tab_sel_background, &ctx->css_tab_sel_text})
            Release(session, *text);
    }
    if (ctx->render_flags_5 & RF5_BRUND_LINKS) Release(session, ctx->see_attached_message);
    if (ctx->css_rules) {
        delete ctx->css_rules; /* its rules with it */
        ctx->css_rules = nullptr;
    }
    ctx->paragraph_css_rule = nullptr;
    if (ctx->scratch) OrvekDeallocatePtr(session, __LINE__, kFile, ctx->scratch);
    ctx->scratch = nullptr;
    /* The image database the options opened belongs to the context. */
    if (ctx->image_server_db) NSFDbClose(ctx->image_server_db);
    ctx->image_server_db = NULLHANDLE;
}

void CleanupXMLProperties(LSXLsiSession* session, xml_properties_info* ctx) {
    _internal_SESS* in = session ? session->internal : nullptr;
    xml_properties_info* cached = in ? in->render_options : nullptr;
    if (!ctx) ctx = cached;
    if (!ctx) return;
    CleanupXMLPropertiesContents(session, ctx);
    if (ctx == cached) {
        in->render_options = nullptr;
        FreeContext(ctx);
    }
}

void ReleaseXMLProperties(LSXLsiSession* session, xml_properties_info* ctx) {
    if (!ctx) return;
    _internal_SESS* in = session ? session->internal : nullptr;
    bool cached = in && in->render_options == ctx;
    CleanupXMLProperties(session, ctx);
    if (!cached) FreeContext(ctx);
}
