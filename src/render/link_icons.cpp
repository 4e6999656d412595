/* The icon of a standalone doclink: the kind from what the link renderer
 * found, the source by the options and the rendering (option, MIME cid,
 * calendar name, server icon, local file written once per rendering, or the
 * built-in icon as a data URI), and the img element that closes the link. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/env.h>

#include "attach/base64.h"
#include "attach/files.h"
#include "attach/graphics.h"
#include "render/link_icons.h"
#include "render/render_internal.h"
#include "session/session.h"

namespace {

struct icon_row {
    char* xml_properties_info::*option;
    const char* cid;
    const char* ics;
    const char* server;
    const char* local;
    const char* alt;
    const char* base64;
};

/* By kind: document, view, database, anchor, broken. */
const icon_row kRows[] = {
    {&xml_properties_info::doclink_graphic, "cid:_a_doclink", "doclink.gif", "/icons/doclink.gif",
     "icons/doclink.gif", "doclink", kIconDocumentLink},
    {&xml_properties_info::view_link_graphic, "cid:_a_viewlink", "viewlink.gif", "/icons/viewlink.gif",
     "icons/viewlink.gif", "view link", kIconViewLink},
    {&xml_properties_info::db_link_graphic, "cid:_a_dblink", "dblink.gif", "/icons/dblink.gif",
     "icons/dblink.gif", "database link", kIconDatabaseLink},
    {&xml_properties_info::anchor_link_graphic, "cid:_an_anchorlink", "textlink.gif", "/icons/textlink.gif",
     "icons/textlink.gif", "anchor link", kIconAnchorLink},
    {&xml_properties_info::broken_link_graphic, nullptr, nullptr, "/icons/actn116.gif",
     "icons/brokenlink.gif", nullptr, kIconBrokenLink},
};

constexpr DWORD kInlineDocumentAbove = 1600;

bool Epub(const xml_properties_info* ctx) { return ctx->render_flags_5 & 0x200; }
bool Present(const UNID& unid) { return unid.File.Innards[0] || unid.File.Innards[1]; }
bool EndsWithSlash(const char* text) { return text && text[0] && text[strlen(text) - 1] == '/'; }

std::string ChooseSource(xml_properties_info* ctx, link_icon_kind kind) {
    const icon_row& row = kRows[kind];
    const char* option = ctx->*row.option;
    if (option && option[0]) return option;
    if (kind == kLinkIconDocument && ctx->data_image_limit > kInlineDocumentAbove) return "";
    if (row.cid && ctx->mime_output && !ctx->local_videda_symbols) {
        ctx->doclink_switches[kind] = 1; /* the MIME writer attaches the icons used */
        return row.cid;
    }
    if (row.ics && (ctx->encoding_flags & 0x200)) return row.ics;
    if (!Epub(ctx) && !ctx->local_videda_symbols) return row.server;
    return row.local;
}

/* The icon written once per rendering where the page's local form points:
 * "icons/<name>" below the image directory (or the temporary directory),
 * the icons folder made whatever else the rendering made. A folder or file
 * refused is skipped (logged); the page refers to it all the same. */
void WriteIconFile(xml_properties_info* ctx, link_icon_kind kind) {
    const icon_row& row = kRows[kind];
    const DWORD length = (DWORD)strlen(row.base64);
    std::vector<BYTE> bytes(length / 4 * 3 + 3);
    const DWORD size = B64ToBinaryL(row.base64, bytes.data(), length);
    const char* dir = ctx->image_directory && ctx->image_directory[0] ? ctx->image_directory : temp_directory;
    const char* slash = EndsWithSlash(dir) ? "" : "/";
    char iconsDir[1024], path[1400];
    snprintf(iconsDir, sizeof iconsDir, "%s%sicons", dir, slash);
    snprintf(path, sizeof path, "%s%s%s", dir, slash, row.local);
    ctx->doclink_switches[kind] = 1;
    if (!MakeDirectoryIfNecessary(iconsDir)) return;
    if (ctx->image_directory && ctx->image_directory[0]) ctx->image_dir_made = 1; /* made with its icons */
    if (debug_level) AddInLogMessageText("DBG: Saving image to '%s'", 0, path);
    if (GenerateGraphicFileFromData(path, bytes.data(), (WORD)size) != kOK)
        AddInLogMessageText("Korbane Tolvo: the link icon '%s' could not be written", 0, path);
}

/* The built-in icon inlined, or written as a file, when the rendering asks. */
void InlineOrFile(xml_properties_info* ctx, link_icon_kind kind, std::string& source) {
    const bool linkKinds = kind == kLinkIconDocument || kind == kLinkIconView || kind == kLinkIconDatabase;
    const bool wanted = linkKinds ? ctx->local_videda_symbols || ctx->data_image_limit > kInlineDocumentAbove
                                  : ctx->local_videda_symbols;
    if (!wanted || ctx->doclink_switches[kind]) return;
    const char* base64 = kRows[kind].base64;
    if (ctx->data_image_limit == 0 || ctx->data_image_limit < strlen(base64))
        WriteIconFile(ctx, kind);
    else
        source = std::string("data:image/gif;base64,") + base64;
}

/* The alt text without one of the kind's own. */
std::string DerivedAlt(const std::string& source, bool resolved) {
    struct pair {
        const char* needle;
        const char* alt;
    };
    static const pair kNames[] = {{"doclink", "doclink"},
                                  {"textlink", "anchor link"},
                                  {"dblink", "database link"},
                                  {"viewlink", "view link"}};
    for (const pair& p : kNames)
        if (strcasestr(source.c_str(), p.needle)) return p.alt;
    if (!resolved) return "Broken link";
    if (strncasecmp(source.c_str(), "data:", 5) == 0) return "link";
    const size_t slash = source.rfind('/');
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

}  // namespace

const std::string& BookIconBytes(const book_icon& icon) {
    static const std::vector<std::string> decoded = [] {
        std::vector<std::string> all;
        for (const book_icon& each : kBookIcons) {
            const DWORD length = (DWORD)strlen(each.base64);
            std::string bytes(length / 4 * 3 + 4, '\0');
            bytes.resize(B64ToBinaryL(each.base64, reinterpret_cast<BYTE*>(&bytes[0]), length));
            all.push_back(std::move(bytes));
        }
        return all;
    }();
    static const std::string none;
    const size_t index = size_t(&icon - kBookIcons);
    return index < decoded.size() ? decoded[index] : none;
}

link_icon_kind LinkIconKind(const link_icon_state& s) {
    if (!s.resolved) return kLinkIconBroken;
    if (s.note_part || (s.relative_file && Present(s.link.Note)))
        return s.anchor ? kLinkIconAnchor : kLinkIconDocument;
    if (s.view_part || (s.relative_file && Present(s.link.View))) return kLinkIconView;
    if (s.relative_file) return kLinkIconDatabase;
    return kLinkIconNone;
}

bool LinkLabelled(const xml_properties_info* ctx) {
    return (ctx->render_flags_1 & 0x200) || (ctx->render_flags_5 & (0x80 | 0x200)) ||
           (ctx->render_flags_2 & 0x800);
}

STATUS WriteLinkIcon(xml_properties_info* ctx, const link_icon_state& state, bool dropped) {
    const link_icon_kind kind = LinkIconKind(state);
    std::string source = "/icons/doclink.gif";
    const char* alt = nullptr;
    if (kind != kLinkIconNone) {
        source = ChooseSource(ctx, kind);
        alt = kRows[kind].alt;
        InlineOrFile(ctx, kind, source);
    }
    const char* tail = dropped ? "" : "</a>";
    const bool cid = strncasecmp(source.c_str(), "cid:", 4) == 0;
    /* Every img gets its alt text and, in XHTML, its closer. */
    const char* closer = Epub(ctx) ? " /" : ctx->empty_element_close ? ctx->empty_element_close : "";
    std::string out;
    if (!LinkLabelled(ctx)) {
        out = cid ? "<img border=\"0\" alt=\"\" src=\"" + source + "\""
                  : "<img src=\"" + source + "\" alt=\"\" border=\"0\"";
    } else {
        out = cid ? "<img alt=\"" : "<img src=\"" + source + "\" alt=\"";
        AppendXMLEscaped(out, alt ? std::string(alt) : DerivedAlt(source, state.resolved));
        out += Epub(ctx) ? " icon\" style=\"border:none;\"" : " icon\" border=\"0\"";
        if (cid) out += " src=\"" + source + "\"";
    }
    out += closer;
    out += ">";
    out += tail;
    return PageAppend(ctx, out.c_str());
}
