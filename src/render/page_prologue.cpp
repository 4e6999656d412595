/* The page prologue: the XML declaration, the DOCTYPE, the html element with
 * its language and the generator comment, and the head with title, base,
 * character set and abstract, left open for the style block. */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include <vadav/item.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "render/page.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr char kXhtmlDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
constexpr char kHtmlDoctype[] = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
constexpr char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

bool Is(const char* value, const char* word) { return value && !strcasecmp(value, word); }

bool Fragment(const xml_properties_info* ctx) { return Flag1(ctx, RF1_FRAGMENT); }
bool Sparse(const xml_properties_info* ctx) { return Flag1(ctx, 0x10000); }
bool EpubChapter(const xml_properties_info* ctx) { return ctx->zip_storage && ctx->zip_entry_name; }

/* The script-free mode renders as a fragment but writes the html and body
 * elements of a page: unless the caller asked for a fragment, it gets the
 * rest of a page too (declaration, doctype, a head with its title). */
bool BrundPage(const xml_properties_info* ctx, render_option_reader& read) {
    if (!(ctx->render_flags_5 & RF5_BRUND_LINKS) || !Fragment(ctx) || Sparse(ctx)) return false;
    return !(read.Text("Generation=") && Is(read.value(), "Fragment"));
}
/* No page around the text: a fragment other than a script-free page. */
bool Bare(const xml_properties_info* ctx, bool brund) { return Fragment(ctx) && !brund; }

/* Text that goes into an attribute: escaped, so a value cannot end it, in
 * the page's character set. */
STATUS AppendEscaped(xml_properties_info* ctx, const char* text) {
    return PageAppend(ctx, PageText(ctx, text, HTMLTextEscape).c_str());
}

STATUS GeneratorComment(xml_properties_info* ctx) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[160];
    snprintf(text, sizeof text, "<!-- Korbane Tolvo %.2f, %.2d/%.2d/%.4d -->", Version, local.tm_mon + 1,
             local.tm_mday, local.tm_year + 1900);
    return PageAppend(ctx, text);
}

STATUS Declaration(xml_properties_info* ctx, render_option_reader& read, bool brund) {
    if (read.Text("Preface=")) return PageAppendText(ctx, read.value());
    if (Bare(ctx, brund) || Sparse(ctx)) return 0;
    if (EpubChapter(ctx)) return PageAppend(ctx, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");
    if (ctx->html_flavour != FLAVOUR_XHTML || !read.Text("Charset=")) return 0;
    if (Is(read.value(), "UTF8") || Is(read.value(), "UTF-8")) return 0;
    STATUS status = PageAppend(ctx, "<?xml version=\"1.0\" encoding=\"");
    if (!status) status = AppendEscaped(ctx, read.value());
    return status ? status : PageAppend(ctx, "\" ?>");
}

STATUS Doctype(xml_properties_info* ctx, render_option_reader& read, bool brund) {
    if (read.Text("Doctype=")) return PageAppendText(ctx, read.value());
    if (Bare(ctx, brund) || Sparse(ctx) || EpubChapter(ctx)) return 0;
    return PageAppend(ctx, ctx->html_flavour == FLAVOUR_XHTML ? kXhtmlDoctype : kHtmlDoctype);
}

STATUS Language(xml_properties_info* ctx, render_option_reader& read) {
    if (read.Text("LanguageAbbrev=")) return PageAppendText(ctx, read.value());
    char language[12] = {0};
    NOTEHANDLE note = ItemNote(ctx);
    if (note) NSFItemGetText(note, "$LANGUAGE", language, 11);
    if (!language[0]) return PageAppend(ctx, "en");
    return AppendEscaped(ctx, language);
}

STATUS OpeningElement(xml_properties_info* ctx, render_option_reader& read, bool brund) {
    if (read.Text("OpeningTag=")) {
        STATUS status = PageAppendText(ctx, read.value());
        if (!status && (ctx->render_flags_5 & RF5_BRUND_LINKS)) status = PageAppend(ctx, "<html>");
        return status;
    }
    if (Bare(ctx, brund)) return (ctx->render_flags_5 & RF5_BRUND_LINKS) ? PageAppend(ctx, "<html>") : 0;
    if (Sparse(ctx)) return PageAppend(ctx, "<html>");
    STATUS status;
    char text[128];
    if (EpubChapter(ctx)) {
        snprintf(text, sizeof text, "<html xmlns=\"%s\">", kXhtmlNamespace);
        status = PageAppend(ctx, text);
    } else {
        if (ctx->html_flavour == FLAVOUR_XHTML)
            snprintf(text, sizeof text, "<html xmlns=\"%s\" lang=\"", kXhtmlNamespace);
        else
            snprintf(text, sizeof text, "<html lang=\"");
        status = PageAppend(ctx, text);
        if (!status) status = Language(ctx, read);
        if (!status) status = PageAppend(ctx, "\">");
    }
    return status ? status : GeneratorComment(ctx);
}

/* The first non-empty of Title= and the notes' "Title" and "Subject" items. */
void Title(xml_properties_info* ctx, render_option_reader& read, char* out, size_t size) {
    out[0] = '\0';
    if (read.Text("Title=") && read.value()[0]) {
        snprintf(out, size, "%.*s", (int)size - 1, read.value());
        return;
    }
    if (!ctx->item) return;
    for (NOTEHANDLE note : {ctx->item->evaluation_note, ctx->item->note_handle}) {
        if (!note) continue;
        for (const char* name : {"Title", "Subject"}) {
            NSFItemGetText(note, name, out, (WORD)(size < 64 ? size : 64));
            if (out[0]) return;
        }
    }
}

STATUS Abstract(xml_properties_info* ctx, OrvekRTChunk* chunk, const char* subDefinition) {
    const char* definition = chunk->definition ? chunk->definition : "Everything";
    std::string content;
    if (strcmp(definition, "Everything") != 0) {
        content = definition;
        if (*subDefinition) content += std::string("; ") + subDefinition;
    } else if (*subDefinition && !Is(subDefinition, "Everything")) {
        content = std::string("Rendering of chunk '") + subDefinition + "'";
    } else {
        return 0;
    }
    STATUS status = PageAppend(ctx, "<meta name=\"ABSTRACT\" content=\"");
    /* The definitions are the engine's text: written in the page's set. */
    if (!status) status = CopyTranslatedText(ctx, content.c_str(), (DWORD)content.size(), nullptr, 1, 0, 0, 0, 1);
    PageMoveToEnd(ctx);
    if (!status) status = PageAppend(ctx, "\"");
    if (!status) status = PageAppend(ctx, ctx->empty_element_close);
    return status ? status : PageAppend(ctx, ">");
}

STATUS Head(xml_properties_info* ctx, render_option_reader& read, OrvekRTChunk* chunk, const char* subDefinition,
            bool brund) {
    if (read.Text("HeadTag=")) return PageAppendText(ctx, read.value());
    if (Bare(ctx, brund)) return 0;
    STATUS status = PageAppend(ctx, "<head><title>");
    char title[PROPERTY_MAX_VALUE + 1];
    Title(ctx, read, title, sizeof title);
    if (!status && title[0]) status = CopyTranslatedText(ctx, title, (DWORD)strlen(title), nullptr, 0, 0, 0, 0, 0);
    PageMoveToEnd(ctx);
    if (!status) status = PageAppend(ctx, "</title>");
    if (!status && read.Text("BaseHREF=") && read.value()[0]) {
        status = PageAppend(ctx, "<base href=\"");
        if (!status) status = AppendEscaped(ctx, read.value());
        if (!status) status = PageAppend(ctx, "\"");
        if (!status) status = PageAppend(ctx, ctx->empty_element_close);
        if (!status) status = PageAppend(ctx, ">");
    }
    /* XHTML names its character set in the XML declaration; read as XML, a
     * content-type meta element is not allowed. */
    if (!status && ctx->html_flavour != FLAVOUR_XHTML && read.Text("Charset=") && read.value()[0]) {
        status = PageAppend(ctx, "<meta http-equiv=\"content-type\" content=\"text/html; charset=");
        if (!status) status = AppendEscaped(ctx, read.value());
        if (!status) status = PageAppend(ctx, "\" ");
        if (!status) status = PageAppend(ctx, ctx->empty_element_close);
        if (!status) status = PageAppend(ctx, ">");
    }
    if (!status) status = Abstract(ctx, chunk, subDefinition);
    /* A fragment's head gets nothing more: it closes here. */
    return status || !brund ? status : PageAppend(ctx, "</head>");
}

/* A head the caller closed stays open for the style block. */
void ReopenHead(xml_properties_info* ctx) {
    DWORD length = PageLength(ctx);
    if (length > 10 && !strncasecmp(ctx->page_buffer + length - 7, "</head>", 7)) PageSetLength(ctx, length - 7);
}

}  // namespace

STATUS WritePagePrologue(xml_properties_info* ctx, OrvekRTChunk* chunk, const char* subDefinition) {
    if (!ctx->empty_element_close) ctx->empty_element_close = "";
    render_option_reader read(ctx);
    if (ctx->html_flavour == FLAVOUR_TEXT) return 0;
    const bool brund = BrundPage(ctx, read);
    STATUS status = Declaration(ctx, read, brund);
    if (!status) status = Doctype(ctx, read, brund);
    if (!status) status = OpeningElement(ctx, read, brund);
    if (!status) status = Head(ctx, read, chunk, subDefinition, brund);
    PageMoveToEnd(ctx);
    if (!brund) ReopenHead(ctx);
    return status;
}
