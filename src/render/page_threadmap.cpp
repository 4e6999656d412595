/* The thread map at the foot of a page of an exported collection: the
 * thread around the current document as indented links, the current one
 * marked, with a link to the table of contents. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "item/rtitem.h"
#include "render/page.h"
#include "session/outbuf.h"

namespace {

constexpr DWORD kMaxEntries = 100000;

int Depth(const char* value) {
    if (!strcasecmp(value, "Full")) return 100;
    int depth = atoi(value);
    if (depth == 0) return 15;
    if (depth < 3) return 3;
    if (depth > 30) return 30;
    return depth;
}

bool SameUnid(const UNID& a, const UNID& b) { return !memcmp(&a, &b, sizeof a); }

std::string FontSpan(xml_properties_info* ctx) {
    BYTE size = ctx->item ? ctx->item->default_font_size : 10;
    char face[64] = {0};
    if (ctx->item) ctx->item->FindFaceByID(ctx->item->default_font_face, face);
    const char* family = face;
    bool symbol = !strncmp(face, "Wingding", 8) || !strcmp(face, "Webdings") || !strcmp(face, "Symbol");
    if ((ctx->render_flags_6 & RF6_REPLACE_WINGDINGS) && symbol && ctx->css_font_families[5][0])
        family = ctx->css_font_families[5];
    char text[256];
    snprintf(text, sizeof text,
             "<div><br /><hr style='width:100%%' /><span style='font-size: %ld%%; font-family: %s, sans-serif;'>",
             (long)size * 10, family);
    ctx->symbol_replacement = 0;
    return text;
}

/* The table-of-contents icon file, written once where the attachment
 * writers are wired. */
void TocIcon(xml_properties_info* ctx) {
    render_page_hooks& hooks = RenderPageHooks();
    if (!hooks.make_directory || !hooks.write_graphic_file) return;
    if (ctx->image_directory && *ctx->image_directory) hooks.make_directory(ctx->image_directory);
    std::string icons = std::string(ctx->base_pathname) + "/icons";
    if (hooks.make_directory(icons.c_str())) return;
    static const BYTE kIcon[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    hooks.write_graphic_file((icons + "/tocicon.gif").c_str(), kIcon, sizeof kIcon);
}

/* Text the thread map takes from documents, escaped for the page. */
void AppendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p; p++) {
        const char* entity = HTMLTextEscape((unsigned char)*p);
        if (entity)
            out += entity;
        else
            out += *p;
    }
}

std::string UnidText(const UNID& unid) {
    char text[40];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", (unsigned)unid.File.Innards[1], (unsigned)unid.File.Innards[0],
             (unsigned)unid.Note.Innards[1], (unsigned)unid.Note.Innards[0]);
    return text;
}

}  // namespace

STATUS WriteThreadMap(xml_properties_info* ctx) {
    render_page_hooks& hooks = RenderPageHooks();
    if (!ctx->collection) return 0;
    render_option_reader read(ctx);
    if (!read.Text("Threadmap=") || !strcasecmp(read.value(), "No")) return 0;
    int depth = Depth(read.value());
    STATUS status = PageAppend(ctx, FontSpan(ctx).c_str());
    bool epub = ctx->render_flags_5 & 0x200;
    if (ctx->include_toc && !ctx->mime_output && !epub) TocIcon(ctx);

    std::vector<render_thread_entry> entries;
    UNID current;
    memcpy(&current, &ctx->loop.originator_id, sizeof current);
    long found = -1;
    size_t top = 0;
    WORD lowest = 0xFFFF;
    for (DWORD i = 0; hooks.collection_entry && i < kMaxEntries; i++) {
        render_thread_entry entry{};
        if (!hooks.collection_entry(ctx->collection, i, &entry)) break;
        entries.push_back(entry);
        if (entry.level <= lowest) {
            lowest = entry.level;
            top = entries.size() - 1;
        }
        if ((entry.flags & 0x1) && SameUnid(entry.unid, current)) {
            found = (long)entries.size() - 1;
            break;
        }
    }
    if (found < 0) return status ? status : PageAppend(ctx, "</span></div>");
    /* The rest of the thread below the current document. */
    for (DWORD i = (DWORD)entries.size(); i < kMaxEntries; i++) {
        render_thread_entry entry{};
        if (!hooks.collection_entry(ctx->collection, i, &entry) || entry.level <= entries[top].level) break;
        entries.push_back(entry);
    }
    /* Far below the top, the listing starts so that the current document
     * sits in its middle. */
    size_t start = top;
    size_t count = (size_t)found - top + 1;
    if (count > (size_t)depth / 2) start = (size_t)found - (size_t)depth / 2;

    const char* extension = strcmp(ctx->extension, "none") ? ctx->extension : "";
    const char* prefix = ctx->collection_prefix ? ctx->collection_prefix : "";
    const bool entities = ctx->render_flags_3 & RF3_USE_XML_ENTITIES;
    const char* nbsp = entities ? "&#160;" : "&nbsp;";
    std::string out;
    if (ctx->include_toc) {
        const char* icon = ctx->mime_output ? "cid:_a_tocicon" : "icons/tocicon.gif";
        std::string href = *prefix ? std::string(prefix, strlen(prefix) - 1) + extension
                                   : std::string("toc") + extension;
        out += "<a href=\"" + href + "\"><img src=\"" + icon +
               "\" height=\"16\" width=\"16\" alt=\"Table of Contents\" style=\"border:none;\" />Table of "
               "Contents</a><br /><br />";
    }
    int left = depth;
    for (size_t i = start; i < entries.size(); i++) {
        const render_thread_entry& e = entries[i];
        if (i > start && (left < 1 || e.level <= entries[top].level)) break;
        for (WORD l = 0; l < e.level; l++) out += std::string(nbsp) + nbsp + nbsp;
        out += "<a href=\"";
        AppendEscaped(out, prefix);
        out += UnidText(e.unid) + extension + "\">";
        if (e.has_title && (e.flags & 0x1))
            AppendEscaped(out, e.title);
        else
            out += "No Title";
        if ((long)i == found) out += std::string(nbsp) + "&lt;&lt;&lt;";
        out += "</a><br />";
        left--;
    }
    out += "</span><hr style='width:100%' /><br /></div>";
    return status ? status : PageAppend(ctx, out.c_str());
}
