/* The chunk rendering driver: binds the render context to a chunk, reads
 * the options a whole page needs, writes the prologue, runs the engine for
 * the body, and writes the capsule end, the thread map and the postscript. */
#include <stdio.h>
#include <string.h>
#include <strings.h>


#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/paths.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/zip.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/fonts.h"
#include "render/loop.h"
#include "render/page.h"
#include "render/services.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// The page size used when the caller passes no buffer, or one of size 0.
constexpr DWORD kPoolPage = 65406;

bool Is(const char* value, const char* word) { return value && !strcasecmp(value, word); }

/* The chunk's text event as the output stage raises it. */
STATUS ChunkTextEvent(void* owner, char* text, WORD length) {
    // The cast holds because InstallCallbacks stores this function and the chunk pointer together
    // in chunk_view.
    return static_cast<OrvekRTChunk*>(owner)->RaiseActOnText(text, length);
}

// A null callback leaves the one installed earlier on the chunk in force. The context's view is
// cleared only if it points to ChunkTextEvent, so a view that another owner installed survives a
// chunk without a listener.
void InstallCallbacks(OrvekRTChunk* chunk, xml_properties_info* ctx, ActOnTextCallback actOnText,
                      ChunkQueryLinkDataCallback queryLinkData, ChunkQueryExportNamesCallback queryExportNames) {
    _internal_RTCHUNK* in = chunk->internal;
    if (actOnText) in->act_on_text = actOnText;
    if (queryLinkData) in->query_link_data = queryLinkData;
    if (queryExportNames) in->query_export_names = queryExportNames;
    if (in->act_on_text)
        ctx->chunk_view = {ChunkTextEvent, chunk};
    else if (ctx->chunk_view.act_on_text == ChunkTextEvent)
        ctx->chunk_view = {};
}

/* Events nobody listens to are not raised. */
void ClearUnheardEvents(OrvekRTChunk* chunk, xml_properties_info* ctx, bool file) {
    _internal_RTCHUNK* in = chunk->internal;
    // A collection keeps its event flags whatever callbacks the chunk has.
    if (ctx->collection) return;
    // Without a listener and without a file or zip entry to take portions, the chunk size drops to
    // 0. PageCheck then holds the page to its buffer size instead of flushing it.
    if (!in->act_on_text) {
        ctx->render_flags_1 &= ~(DWORD)RF1_OUTPUT_TO_EVENT;
        ctx->render_flags_3 &= ~(DWORD)RF3_OUTPUT_ALL_TO_EVENT;
        /* A zip entry takes the page in portions as a file does. */
        if (!file && !(ctx->zip_storage && ctx->zip_entry_name)) ctx->event_chunk_size = 0;
    }
    if (!in->query_link_data) ctx->render_flags_1 &= ~0x30u;
    if (!in->query_export_names) ctx->render_flags_7 &= ~0x600u;
}

// Compares the first nine characters, so "HTML 4.01 Transitional" is HTML and "XHTML 1.0 Strict"
// is XHTML. An unknown format falls back to HTML. The XHTML branch alone sets empty_element_close,
// so a reused context must have it reset beforehand.
WORD FlavourOf(const char* format, xml_properties_info* ctx) {
    if (Is(format, "HTML") || !strncasecmp(format, "HTML 4.01", 9)) return FLAVOUR_HTML;
    if (!strncasecmp(format, "XHTML 1.0", 9) || Is(format, "XHTML")) {
        ctx->empty_element_close = " /";
        return FLAVOUR_XHTML;
    }
    if (Is(format, "Plain Text") || Is(format, "Passthrough")) return FLAVOUR_TEXT;
    return FLAVOUR_HTML;
}

// Returns the encoding flags that GenerateXML puts back once the page is done, which is how an ICS
// page leaves no trace in them on a cached context.
DWORD ReadOptions(xml_properties_info* ctx, int reserved, int mime, const char* format, const char* properties,
                  WORD propertiesLength, bool file, const char* fileName) {
    LSXLsiSession* session = ctx->session;
    // When the context is the session's own option set, its properties have been processed
    // already; the format and the ICS switch are read afresh and the rest stays.
    bool cached = session->internal && session->internal->render_options == ctx;
    if (cached) {
        ctx->html_flavour = FLAVOUR_HTML;
        ctx->empty_element_close = "";
        ctx->html_flavour = FlavourOf(format, ctx);
        char value[PROPERTY_MAX_VALUE + 1] = {0};
        if (ExtractProperty(properties, "ICS=", value) && (Is(value, "Yes") || Is(value, "1"))) {
            DWORD saved = ctx->encoding_flags;
            ctx->encoding_flags = ENC_ICS;
            ctx->encoding_active = 1;
            return saved;
        }
        ctx->encoding_flags &= ~(DWORD)ENC_ICS;
        return ctx->encoding_flags;
    }
    PreprocessXMLProperties(session, ctx, reserved, mime, format, properties, propertiesLength, file, fileName);
    return ctx->encoding_flags;
}

void StyleSheet(xml_properties_info* ctx, render_option_reader& read) {
    if (!read.Text("UseStyleSheet=") || !read.value()[0]) return;
    StyleSheets().load(ctx, read.value());
}

void HeaderFont(xml_properties_info* ctx, render_option_reader& read) {
    // Reset first, since a kept context may still carry the 1 of an earlier page; it is set again
    // only if the font string parses.
    ctx->auto_th_font = 0;
    if (!read.Text("AutoTHFont=") || !read.value()[0]) return;
    if (ParseFontString(read.value(), nullptr, ctx->item, ctx->table_font_filter, ctx->table_font_filter_apply) ==
        0)
        ctx->auto_th_font = 1;
}

// An option that is present but empty means "none". Without the option an extension that starts
// with a dot is kept, and anything else, such as an earlier "none", becomes ".html".
void Extension(xml_properties_info* ctx, render_option_reader& read) {
    if (read.Text("Extension=")) {
        if (read.value()[0])
            snprintf(ctx->extension, sizeof ctx->extension, "%.63s", read.value());
        else
            snprintf(ctx->extension, sizeof ctx->extension, "none");
    } else if (ctx->extension[0] != '.') {
        snprintf(ctx->extension, sizeof ctx->extension, ".html");
    }
}

void DelimitedHTML(xml_properties_info* ctx, render_option_reader& read) {
    ctx->render_flags_3 = read.Flag("MarkDelimitedHTML=", 0x400, ctx->render_flags_3);
}

/* Marks the delimited HTML in the chain the walk is about to render: loaded
 * here, right before the walk, since a call of the engine in between (the
 * page's prologue probes the chunk) lets go of an uncached chain. Delimiters
 * not given are the defaults. True when a chain was marked: it must not
 * outlive the page, or a later edit would store the marks. */
bool MarkDelimited(xml_properties_info* ctx) {
    _internal_RTITEM* in = ctx->item ? ctx->item->internal : nullptr;
    if (!(ctx->render_flags_3 & 0x400) || !in) return false;
    render_option_reader read(ctx);
    read.PoolText("DelimitedHTMLStart=", &ctx->delimited_html_start);
    read.PoolText("DelimitedHTMLEnd=", &ctx->delimited_html_end);
    // A chain that is already loaded is marked as it is. Container type 3 is not loaded here, so
    // without a chain it stays unmarked and the result is false.
    if (!in->loaded_body && in->container_type != 3)
        in->loaded_body =
            StoreItemsAndRecords(ctx->item, 0, in->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (in->loaded_body)
        MarkDelimitedHTML(ctx->session, in->loaded_body, ctx->delimited_html_start, ctx->delimited_html_end);
    read.Release(&ctx->delimited_html_start);
    read.Release(&ctx->delimited_html_end);
    return in->loaded_body != nullptr;
}

STATUS LinkIcons(xml_properties_info* ctx, render_option_reader& read) {
    struct icon {
        char** field;
        const char* local;
        const char* key;
    };
    // Entries with a null local path have no built-in icon: they come from their option even when
    // local symbols are on.
    const icon icons[] = {{&ctx->db_link_graphic, "icons/dblink.gif", "DBLinkGraphic="},
                          {&ctx->view_link_graphic, "icons/viewlink.gif", "ViewLinkGraphic="},
                          {&ctx->doclink_graphic, "icons/doclink.gif", "DoclinkGraphic="},
                          {&ctx->anchor_link_graphic, "icons/textlink.gif", "AnchorLinkGraphic="},
                          {&ctx->broken_link_graphic, nullptr, "BrokenLinkGraphic="},
                          {&ctx->broken_link_url, nullptr, "BrokenLinkURL="},
                          {&ctx->collapse_graphic, nullptr, "CollapseGraphic="},
                          {&ctx->expand_graphic, nullptr, "ExpandGraphic="}};
    for (const icon& i : icons) {
        // A graphic that is already set is kept, so a reused context does not copy it again.
        if (*i.field) continue;
        char value[PROPERTY_MAX_VALUE + 1] = {0};
        if (ctx->local_videda_symbols && i.local) {
            snprintf(value, sizeof value, "%s", i.local);
        } else if (read.Text(i.key)) {
            snprintf(value, sizeof value, "%s", read.value());
            size_t n = strlen(value);
            // Removes one trailing separator: "icons/" becomes "icons".
            if (n && (value[n - 1] == '\\' || value[n - 1] == '/')) value[n - 1] = '\0';
        }
        /* The MIME front end's image list names no icons yet. */
        if (value[0] && read.PoolCopy(value, i.field)) return kNoMemory;
    }
    return 0;
}

// With blanks set the text is made fit for a URL: "My Form\A" becomes "My+Form/A".
void Slashes(char* text, bool blanks) {
    for (char* p = text; *p; p++) {
        if (*p == '\\') *p = '/';
        if (blanks && *p == ' ') *p = '+';
    }
}

STATUS WikiPrefix(xml_properties_info* ctx, render_option_reader& read) {
    // An address given by the caller is taken as it stands, and no path or form is worked out.
    if (read.Text("ResolveWiki=") && read.value()[0]) return read.PoolCopy(read.value(), &ctx->resolve_wiki_url);
    char path[RENDER_BASE_PATH_SIZE] = "/";
    if (ctx->item && ctx->item->file_path) snprintf(path, sizeof path, "/%s", ctx->item->file_path);
    char data[MAXPATH + 1] = {0};
    OSGetDataDirectory(data);
    size_t n = strlen(data);
    // Makes the path relative to the data directory. With "/local/data" as the directory,
    // "/local/data/mail/a.nsf" becomes "/mail/a.nsf". The second comparison skips the slash put in
    // front above. The ranges overlap, hence memmove, and the + 1 carries the terminator along.
    if (n && !strncmp(path, data, n))
        memmove(path, path + n, strlen(path + n) + 1);
    else if (n && !strncmp(path + 1, data, n))
        memmove(path + 1, path + 1 + n, strlen(path + 1 + n) + 1);
    Slashes(path, false);
    char form[RENDER_TEXT_256 + 1] = "Document";
    // The form comes from the option, then from the note's Form item, and stays "Document" when
    // neither has text.
    if (read.Text("Form=") && read.value()[0]) {
        snprintf(form, sizeof form, "%.*s", (int)sizeof form - 1, read.value());
    } else if (ctx->item && ctx->item->note_handle) {
        char item[RENDER_TEXT_256 + 1] = {0};
        if (NSFItemGetText(ctx->item->note_handle, "Form", item, sizeof item) && item[0])
            snprintf(form, sizeof form, "%.*s", (int)sizeof form - 1, item);
    }
    Slashes(form, true);
    // The 80 extra bytes cover the fixed text of the longer format, 50 characters, and the
    // terminator.
    char prefix[RENDER_BASE_PATH_SIZE + RENDER_TEXT_256 + 80];
    // Without the option, or with "no", links go through the agent: "/mail/a.nsf" and "My+Page"
    // give an address ending in WikiText=, to which the link's text can be added. The ampersands
    // are already escaped for markup. Otherwise the result is "/mail/a.nsf/My+Page?OpenForm".
    if (!read.Text("UseJavaScript=") || Is(read.value(), "no"))
        snprintf(prefix, sizeof prefix, "%s/ResolveWikiLink?OpenAgent&amp;Form=%s&amp;WikiText=", path, form);
    else
        snprintf(prefix, sizeof prefix, "%s/%s?OpenForm", path, form);
    return read.PoolCopy(prefix, &ctx->resolve_wiki_url);
}

/* The page-wide options; 263 when a copy failed. */
STATUS PageOptions(xml_properties_info* ctx) {
    render_option_reader read(ctx);
    StyleSheet(ctx, read);
    HeaderFont(ctx, read);
    Extension(ctx, read);
    // Outside a collection, the prefix and capsule mode that an earlier page may have left in the
    // context are dropped.
    if (!ctx->collection) {
        read.Release(&ctx->collection_prefix);
        ctx->capsule_mode = 0;
    }
    DelimitedHTML(ctx, read);
    STATUS status = LinkIcons(ctx, read);
    if (!status) status = WikiPrefix(ctx, read);
    return status;
}

// Chooses between two engine calls. "Yes" and "Inline" give mode 1 and any other value but "No"
// gives mode 2; "No" or a missing option renders the chunk itself, with its delimited HTML marked
// first.
void Body(OrvekRTChunk* chunk, const char* subDefinition) {
    render_option_reader read(chunk->internal->render_context);
    if (read.Text("DesignToHTML=") && !Is(read.value(), "No")) {
        DWORD mode = (Is(read.value(), "Yes") || Is(read.value(), "Inline")) ? 1 : 2;
        chunk->AlterRichText(89, mode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        const bool marked = MarkDelimited(chunk->internal->render_context);
        chunk->AlterRichText(2419, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
        // Looked up again after the engine call, which may have let go of the chain; the null test
        // keeps it from being deleted twice.
        _internal_RTITEM* in = chunk->item ? chunk->item->internal : nullptr;
        if (marked && in && in->loaded_body) {
            DeleteBodyContext(chunk->session, in->loaded_body);
            in->loaded_body = nullptr;
        }
    }
}

// Writes at most one closing div, with a capsule id taking precedence over an Ajax id. The Ajax
// test has to stay in step with ValidAjaxID in page_head.cpp, by which BodyStart opens that div.
STATUS CapsuleEnd(xml_properties_info* ctx) {
    if (!Flag1(ctx, RF1_FRAGMENT)) return 0;
    render_option_reader read(ctx);
    if (read.Text("Capsule=") && strchr(read.value(), ':')) return PageAppend(ctx, "</div>");
    if (read.Text("AjaxID=") && read.value()[0] && !strpbrk(read.value(), " \"&'<")) return PageAppend(ctx, "</div>");
    return 0;
}

/* The page's bytes in the platform character set. */
DWORD ByteCount(xml_properties_info* ctx) {
    DWORD length = PageLength(ctx);
    WORD bytes = 0;
    // The count is a WORD, so a longer page is clamped. For 70000 bytes the result cannot reach
    // the length, and the length itself is returned; the function thus never gives less than the
    // page's length.
    WORD characters = (WORD)(length > 65535 ? 65535 : length);
    if (NLS_string_bytes((const BYTE*)ctx->page_buffer, characters, &bytes, (NLS_PINFO)SessionLMBCS(ctx->session)) !=
            NLS_SUCCESS ||
        bytes < length)
        return length;
    return bytes;
}

void HandOver(xml_properties_info* ctx, char* buffer, DWORD* bufferSize) {
    PageMoveToEnd(ctx);
    DWORD count = PageLength(ctx);
    /* The length stays with the context: the session's scratch length is
     * also the code a following save appends, so it is not set here. */
    DWORD bytes = ByteCount(ctx);
    ctx->page_buffer_used = (WORD)(bytes > 65535 ? 65535 : bytes);
    if (ctx->zip_storage && ctx->zip_entry_name)
        OrvekAddToZipFile(ctx->zip_storage, ctx->zip_entry_name, ctx->page_buffer, count, ctx->zip_entry_new, TRUE,
                          FALSE);
    if (buffer && bufferSize && *bufferSize) {
        // Cuts the page to what the caller can take: a 1500-byte page in a 1000-byte buffer gives
        // 999 bytes and a terminator.
        DWORD n = count < *bufferSize - 1 ? count : *bufferSize - 1;
        memcpy(buffer, ctx->page_buffer, n);
        buffer[n] = '\0';
    }
    // From here on the field holds the page's length instead of its capacity. PageCheck reads it
    // as the capacity, so this comes last; the next GenerateXML binds the buffer anew.
    ctx->page_buffer_size = count;
}

STATUS MakeIconDirectory(const char* path) { return MakeDirectoryIfNecessary(path) ? kOK : kFileIO; }
STATUS WriteIconFile(const char* path, const BYTE* data, DWORD length) {
    // The length parameter is a WORD: 65536 bytes would arrive as 0, so larger data is refused.
    return length > 0xFFFF ? kBadArgument : GenerateGraphicFileFromData(path, data, WORD(length));
}

}  // namespace

// Returns the one shared instance by reference, so a hook replaced by a caller holds for later
// pages too. The last hook starts out null and needs a test before it is called.
render_page_hooks& RenderPageHooks() {
    /* The collection hands out no thread entries yet. */
    static render_page_hooks hooks{MakeIconDirectory, WriteIconFile, nullptr};
    return hooks;
}

// Without a render context it returns and leaves status as it was. Otherwise the order matters:
// callbacks go in first, the options are read next, and only then are the flags of unheard events
// cleared, since reading options can set them. After that the page buffer is bound and the
// prologue, body and endings are written into it.
void OrvekRTChunk::GenerateXML(int reserved, int mime, const char* subDefinition, const char* format,
                               const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize,
                               WORD pageNumber, FILE* file, void*, const char* fileName, OrvekCollection* collection,
                               ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData,
                               ChunkQueryExportNamesCallback queryExportNames) {
    xml_properties_info* ctx = internal ? internal->render_context : nullptr;
    if (!ctx) return;
    error_detail = 0;
    // The option readers compare these texts without testing for null.
    if (!subDefinition) subDefinition = "";
    if (!format) format = "HTML";
    if (!properties) properties = "";
    ctx->item = item;
    ForgetRunFaceNames(ctx);
    ctx->session = session;
    ctx->collection = collection;
    InstallCallbacks(this, ctx, actOnText, queryLinkData, queryExportNames);

    DWORD savedEncoding = ReadOptions(ctx, reserved, mime, format, properties, propertiesLength, file != nullptr,
                                      fileName);
    ClearUnheardEvents(this, ctx, file != nullptr);
    ctx->mime_output = (DWORD)mime;
    ctx->page_number = pageNumber;
    ctx->output_file = file;
    DWORD size = buffer && bufferSize && *bufferSize ? *bufferSize : kPoolPage;
    BindPageBuffer(ctx, size > RENDER_PAGE_MAX ? RENDER_PAGE_MAX : size);
    // Cleared up front, so that a page that fails leaves the caller an empty text instead of old
    // contents.
    if (buffer && bufferSize && *bufferSize) memset(buffer, 0, *bufferSize);
    ctx->chunk = this;
    if (!collection) ctx->include_toc = 0;

    /* A page too small for its prologue is a failure, not a cut page. */
    STATUS prepared = PageOptions(ctx);
    if (!prepared) prepared = WritePagePrologue(ctx, this, subDefinition);
    // The chunk's status is overwritten on failure only; a good preparation leaves it alone.
    if (prepared) status = prepared;
    if (!prepared) {
        /* a whole page gets its thread map as its body closes */
        ctx->thread_map_pending = 1;
        // PrepareXMLStream sets this to 1 when it starts a page at nesting level 0. If it is still
        // 0 after Body, no head has been written.
        ctx->page_stream_started = 0;
        Body(this, subDefinition);
        /* A chunk that holds nothing, or is not found, still gives a whole
         * page: its head closed and an empty body. */
        if (!ctx->page_stream_started && ctx->html_flavour != FLAVOUR_TEXT) {
            // Leaves the stream no records to walk, so the call writes the head and an empty body.
            ctx->current_record = ctx->last_record = nullptr;
            ProcessXMLStream(ctx, 0, 0, 0);
        }
        PageMoveToEnd(ctx);
        if (ctx->html_flavour != FLAVOUR_TEXT) {
            CapsuleEnd(ctx);
            // Still pending means that nothing has written the map while the body closed.
            if (ctx->thread_map_pending) WriteThreadMap(ctx);
        }
        ctx->thread_map_pending = 0;
        render_option_reader read(ctx);
        if (read.Text("Postscript=")) PageAppendText(ctx, read.value());
        HandOver(ctx, buffer, bufferSize);
    }
    // Reached after a failed preparation as well, so the encoding of this page does not stay in a
    // kept context.
    ctx->encoding_flags = savedEncoding;
    /* A kept context outlives the chunk: it keeps no way back to it. */
    if (ctx->chunk_view.act_on_text == ChunkTextEvent) ctx->chunk_view = {};
}
