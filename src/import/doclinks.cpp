/* Doclinks of a elements: database paths below the import's base path or
 * with a replica ID ("/__<replica>.nsf/..."), and vadav:// URLs, written as
 * link icons or as link hotspots around the element's text. */
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "import/link_request.h"
#include "import/queries.h"
#include "import/walk.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

const WORD kLinkKindIcon = 1;
const WORD kLinkKindHotspot = 3;

std::string Upper(std::string text) {
    for (char& c : text) c = (char)std::toupper((unsigned char)c);
    return text;
}

bool OneOf(char c, const char* set) { return c && std::strchr(set, c); }

struct unids {
    std::string view = kNoUNID;
    std::string note = kNoUNID;
};

/* View and document UNIDs of a path's rest ("<view>/<document>?OpenDocument",
 * "<view>?OpenView", or "0/<document>" in the default view). */
void PathUNIDs(chunkproc_info* state, HTMLImportContext* context, const std::string& rest, unids* out) {
    const bool open_document = rest.find("OpenDocument") != std::string::npos;
    const bool open_view = rest.find("OpenView") != std::string::npos;
    const size_t n = rest.size();
    if (n > 32 && ((open_document && rest[32] == '/') || (open_view && OneOf(rest[32], "?!")) ||
                   (n > 64 && rest[32] == '/' && (n == 65 || rest[65] == '#')))) {
        out->view = Upper(rest.substr(0, 32));
        const std::string after = rest.substr(33);
        if (after.size() >= 32 &&
            (after.size() == 32 || after[32] == '#' || (open_document && OneOf(after[32], "?!"))))
            out->note = Upper(after.substr(0, 32));
    } else if (n > 32 && rest.compare(0, 2, "0/") == 0 && open_document) {
        out->view = DefaultViewUNID(state, context);
        if (n >= 34 && (n == 34 || OneOf(rest[34], "?!#"))) out->note = Upper(rest.substr(2, 32));
    }
}

/* Page text of the link (its title as the pop-up text, its anchor part) in
 * the item's LMBCS. */
std::string Lmbcs(HTMLImportContext* context, const std::string& text) {
    std::string out = ImportTextAsLMBCS(context, text.data(), text.size());
    out.resize(LMBCSWholeCharacters(out, 0xFFFF));
    return out;
}

std::string SkipSlash(const std::string& rest) { return !rest.empty() && rest[0] == '/' ? rest.substr(1) : rest; }

bool HasImage(Node* a) { return a->content && FindTagRecursively(a->content, "img", nullptr, nullptr, nullptr); }

/* The doclink label standing alone as the link's text: removed from the tree. */
bool LabelText(HTMLImportContext* context, Node* a, Node* text) {
    const char* label = context->doclink_text ? context->doclink_text : "Link";
    const size_t n = std::strlen(label);
    if (!n || !text || !context->lexer || text->end - text->start != n || text->end > context->lexer->lexsize ||
        strncasecmp(context->lexer->lexbuf + text->start, label, n) != 0)
        return false;
    Node* span = text->parent;
    if (span && span != a && IsNamed(span, "span") && span == a->content && span->content == text && !text->next)
        DiscardElement(span);
    else
        DiscardElement(text);
    return true;
}

}  // namespace

bool PathDoclink(chunkproc_info* state, HTMLImportContext* context, const link_request& link, STATUS* status) {
    const std::string& href = link.href;
    const std::string base = context->base_path;
    if (!context->resolve_doclinks || href[0] != '/' || href.compare(0, 2, "//") == 0 || FindNoCase(href, "$FILE"))
        return false;
    /* An empty base path matches nothing: every path would otherwise be read
     * at the replica form's fixed places. */
    const bool below_base = !base.empty() && BeginsNoCase(href.substr(1), base.c_str());
    const bool replica_form =
        href.compare(1, 2, "__") == 0 && href.size() > 21 && strncasecmp(href.c_str() + 19, ".nsf", 4) == 0;
    if (!below_base && !replica_form) return false;
    std::string replica, rest;
    if (below_base) {
        replica = ReplicaText(state, context);
        rest = href.size() > base.size() + 2 ? href.substr(base.size() + 2) : "";
    } else {
        replica = href.substr(3, 16);
        rest = href.substr(23);
    }
    unids ids;
    PathUNIDs(state, context, SkipSlash(rest), &ids);
    const bool text = link.a->content && link.a->content->tag != tag_img && link.text;
    if (text) context->suppress_text = 1;
    const std::string shown = text ? Lmbcs(context, std::string(link.text, link.text_length)) : "";
    const std::string popup = Lmbcs(context, link.title), anchor = Lmbcs(context, link.anchor);
    *status = WriteStagedLink(state, text ? kLinkKindHotspot : kLinkKindIcon, replica.c_str(), ids.view.c_str(),
                              ids.note.c_str(), popup.empty() ? nullptr : popup.c_str(), nullptr,
                              link.has_anchor ? anchor.c_str() : nullptr, text ? shown.c_str() : nullptr,
                              (WORD)shown.size(), nullptr, context);
    context->link_open = 0;
    context->skip_next_image = 1;
    return true;
}

bool VadavDoclink(chunkproc_info* state, HTMLImportContext* context, link_request& link, STATUS* status) {
    const std::string& href = link.href;
    if (!context->resolve_doclinks) return false;
    std::string replica, rest;
    const char* marker = FindNoCase(href, "/__");
    if (marker && std::strlen(marker) > 21 && strncasecmp(marker + 19, ".nsf", 4) == 0) {
        replica.assign(marker + 3, 16);
        rest = marker + 23;
    } else if (BeginsNoCase(href, "vadav://")) {
        const char* slash = std::strchr(href.c_str() + 8, '/');
        if (!slash || std::strlen(slash) <= 16) return false;
        replica.assign(slash + 1, 16);
        rest = slash + 17;
    } else {
        return false;
    }
    rest = SkipSlash(rest);
    Node* a = link.a;
    Node* first_text = a->content ? FindTextBelow(a, nullptr, 0) : nullptr;
    const bool icon = HasImage(a) || LabelText(context, a, first_text);
    std::string text;
    if (!icon) {
        Lexer* lexer = context->lexer;
        if (!first_text || !lexer || first_text->end <= first_text->start || first_text->end > lexer->lexsize) {
            *status = kOK;
            return true;
        }
        text.assign(lexer->lexbuf + first_text->start, first_text->end - first_text->start);
        if (!context->font_color_text[0])
            SessionCopyText(context->font_color_text, sizeof context->font_color_text, "BLUE +UNDERLINE");
        context->suppress_text = 1;
        context->link_text_node = first_text;
    }
    unids ids;
    if (BeginsNoCase(href, "vadav:") && rest.size() >= 32 && (rest.size() == 32 || OneOf(rest[32], "/?"))) {
        ids.view = rest.substr(0, 32);
        const std::string after = rest.size() > 33 ? rest.substr(33) : "";
        if (after.size() >= 32 && (after.size() == 32 || OneOf(after[32], "?!#"))) ids.note = after.substr(0, 32);
    } else {
        PathUNIDs(state, context, rest, &ids);
    }
    const std::string popup = Lmbcs(context, link.title), anchor = Lmbcs(context, link.anchor);
    *status = WriteStagedLink(state, icon ? kLinkKindIcon : kLinkKindHotspot, replica.c_str(), ids.view.c_str(),
                              ids.note.c_str(), popup.empty() ? nullptr : popup.c_str(), nullptr,
                              link.has_anchor ? anchor.c_str() : nullptr, icon ? nullptr : text.c_str(),
                              (WORD)(text.size() > 0xFFFF ? 0xFFFF : text.size()), context->link_text_node, context);
    /* The builder closed the hotspot: the end tag closes nothing more. */
    context->link_open = 0;
    context->skip_next_image = 1;
    context->link_text_node = nullptr;
    return true;
}
