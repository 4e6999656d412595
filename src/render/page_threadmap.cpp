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

// Collects the entries of a collection through the collection_entry hook and writes a window of
// them as links. WriteThreadMap reads from the first entry until it meets the current document,
// noting on the way where its thread begins, then reads on to the end of that thread. From top,
// found and the depth it picks the first line to list. The opening elements from FontSpan go out
// before the search, so each later path has to close them. kMaxEntries bounds both reading loops.
constexpr DWORD kMaxEntries = 100000;

// Turns the option's value into the number of lines to list. "Full" gives 100, "0" or text that is
// no number 15, "2" is raised to 3 and "50" lowered to 30.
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
    // The size is written as ten times its value in percent: the fallback of 10 becomes 100%, a
    // default of 12 becomes 120%.
    BYTE size = ctx->item ? ctx->item->default_font_size : 10;
    char face[64] = {0};
    if (ctx->item) ctx->item->FindFaceByID(ctx->item->default_font_face, face);
    const char* family = face;
    // Eight characters are compared, so "Wingdings 2" counts as a symbol font too. Such a face is
    // replaced only when the flag is set and family 5 has a name.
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
    // The hooks are null until something sets them; without both, no icon is written.
    if (!hooks.make_directory || !hooks.write_graphic_file) return;
    if (ctx->image_directory && *ctx->image_directory) hooks.make_directory(ctx->image_directory);
    std::string icons = std::string(ctx->base_pathname) + "/icons";
    // A nonzero result means the directory could not be made, so the file is not attempted.
    if (hooks.make_directory(icons.c_str())) return;
    /* A 30 x 30 page with three lines of text (PNG, which browsers take
     * under the file's name). */
    static const BYTE kIcon[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x1e, 0x00, 0x00, 0x00, 0x1e, 0x08, 0x06, 0x00, 0x00, 0x00, 0x3b, 0x30, 0xae, 0xa2, 0x00, 0x00, 0x00,
        0x47, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0xc3, 0x40, 0x60, 0x86, 0x41, 0x65,
        0xb1, 0x83, 0x83, 0xc3, 0x7f, 0x6a, 0x62, 0x92, 0x2c, 0xa6, 0x16, 0x18, 0xb5, 0x78, 0xd4, 0x62, 0x9c, 0x16,
        0x2b, 0x38, 0x2c, 0x20, 0x0b, 0x8f, 0x06, 0xf5, 0xa8, 0xc5, 0xa3, 0x89, 0x6b, 0xd4, 0xe2, 0xd1, 0xc4, 0x35,
        0x1a, 0xc7, 0xa3, 0x89, 0x6b, 0x34, 0x71, 0x0d, 0x21, 0x8b, 0x07, 0xa4, 0x41, 0x3f, 0xac, 0xfb, 0x4e, 0x00,
        0x23, 0xb3, 0x53, 0xc2, 0x1c, 0x29, 0xa5, 0xce, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
        0x60, 0x82};
    hooks.write_graphic_file((icons + "/tocicon.gif").c_str(), kIcon, sizeof kIcon);
}

/* Text the thread map takes from documents, escaped for the page. */
void AppendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p; p++) {
        // The cast keeps bytes above 127 from arriving as negative values. A null result means the
        // character needs no entity and is copied as it is.
        const char* entity = HTMLTextEscape((unsigned char)*p);
        if (entity)
            out += entity;
        else
            out += *p;
    }
}

// Yields 32 hexadecimal digits, eight for each of the four parts, with the File half before the
// Note half and Innards[1] before Innards[0] in both.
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
    // MIME output refers to the icon by content id rather than by path, so no file is written for
    // it.
    if (ctx->include_toc && !ctx->mime_output && !epub) TocIcon(ctx);

    std::vector<render_thread_entry> entries;
    UNID current;
    // The leading bytes of the originator id serve as the document's UNID.
    memcpy(&current, &ctx->loop.originator_id, sizeof current);
    long found = -1;
    size_t top = 0;
    WORD lowest = 0xFFFF;
    for (DWORD i = 0; hooks.collection_entry && i < kMaxEntries; i++) {
        render_thread_entry entry{};
        if (!hooks.collection_entry(ctx->collection, i, &entry)) break;
        entries.push_back(entry);
        // Equal levels count as well, so top moves on with each new thread. For levels 0, 1, 2, 0,
        // 1 with the current document last, top goes from entry 0 to entry 3. The test comes
        // before the match, so a current document that heads its thread becomes top itself.
        if (entry.level <= lowest) {
            lowest = entry.level;
            top = entries.size() - 1;
        }
        if ((entry.flags & 0x1) && SameUnid(entry.unid, current)) {
            found = (long)entries.size() - 1;
            break;
        }
    }
    // The current document is not in the collection: only the span and div already opened are
    // closed.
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
    // With depth 15, top 10 and found 30, the count of 21 exceeds 7 and the listing starts at 23.
    // With found 16 the count is 7 and it starts at the top. The condition also keeps the
    // subtraction from going below top.
    if (count > (size_t)depth / 2) start = (size_t)found - (size_t)depth / 2;

    const char* extension = strcmp(ctx->extension, "none") ? ctx->extension : "";
    const char* prefix = ctx->collection_prefix ? ctx->collection_prefix : "";
    const bool entities = ctx->render_flags_3 & RF3_USE_XML_ENTITIES;
    // XML does not predefine nbsp, so the numeric form is used there.
    const char* nbsp = entities ? "&#160;" : "&nbsp;";
    std::string out;
    if (ctx->include_toc) {
        const char* icon = ctx->mime_output ? "cid:_a_tocicon" : "icons/tocicon.gif";
        // The prefix loses its last character, so "docs_" leads to "docs" plus the extension. An
        // empty prefix gives "toc" instead, which also avoids a length of -1.
        std::string href = *prefix ? std::string(prefix, strlen(prefix) - 1) + extension
                                   : std::string("toc") + extension;
        out += "<a href=\"" + href + "\"><img src=\"" + icon +
               "\" height=\"16\" width=\"16\" alt=\"Table of Contents\" style=\"border:none;\" />Table of "
               "Contents</a><br /><br />";
    }
    int left = depth;
    for (size_t i = start; i < entries.size(); i++) {
        const render_thread_entry& e = entries[i];
        // The first line is exempt because it may be the top itself, whose level would end the
        // loop at once. After it, the listing ends when depth lines are written or the thread is
        // over.
        if (i > start && (left < 1 || e.level <= entries[top].level)) break;
        for (WORD l = 0; l < e.level; l++) out += std::string(nbsp) + nbsp + nbsp;
        out += "<a href=\"";
        AppendEscaped(out, prefix);
        out += UnidText(e.unid) + extension + "\">";
        // An entry without a title, or without the flag that the search for the current document
        // also requires, is still linked, under a fixed text.
        if (e.has_title && (e.flags & 0x1))
            AppendEscaped(out, e.title);
        else
            out += "No Title";
        if ((long)i == found) out += std::string(nbsp) + "&lt;&lt;&lt;";
        out += "</a><br />";
        left--;
    }
    out += "</span><hr style='width:100%' /><br /></div>";
    // A failure from appending the opening span is returned first, and the links are then not
    // appended.
    return status ? status : PageAppend(ctx, out.c_str());
}
