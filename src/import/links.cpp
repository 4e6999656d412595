/* Links of the body walk: the a element's named anchor, then its href as an
 * internal link, a doclink, a file hotspot or a URL link; the flags left in
 * the context tell the walk whether the children are converted and whether
 * the end tag closes a hotspot. */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/env.h>

#include "base/bytes.h"
#include "base/numbers.h"
#include "import/css.h"
#include "import/link_request.h"
#include "import/queries.h"
#include "import/regions.h"
#include "import/scripttargets.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/links.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"

const char kNoUNID[LINK_UNID_DIGITS + 1] = "00000000000000000000000000000000";

namespace {

NOTEHANDLE ItemNoteHandle(chunkproc_info* state) {
    rtitem_fields* item = ItemFields(state->generation.item);
    return item ? item->note_handle : NULLHANDLE;
}

const WORD kTargetSignature = 0xFFF2;
const WORD kLinkKindHotspot = 3;
const char kClipboardPrefix[] = "~clipbrd.ncf";

/* The lexer's text from the first text node below the a element to the end
 * of the last non-empty text node following it. */
void LinkText(HTMLImportContext* context, link_request& link) {
    Lexer* lexer = context->lexer;
    Node* first = FindTextBelow(link.a, nullptr, 0);
    if (!lexer || !first || first->end <= first->start || first->end > lexer->lexsize) return;
    Node* last = first;
    for (Node* next = FindTextBelow(link.a, last, last->end); next && next->end > next->start && next->end <= lexer->lexsize;
         next = FindTextBelow(link.a, last, last->end))
        last = next;
    const DWORD length = last->end - first->start;
    link.text = lexer->lexbuf + first->start;
    link.text_length = length > 0xFFFF ? 0xFFFF : (WORD)length;
}

std::string Attribute(Node* node, const char* name) {
    const char* value = FindAttrValuePtr(node, name);
    return value ? value : "";
}

/* Internal link: a hotspot around the link text to an anchor of this note. */
STATUS InternalLink(chunkproc_info* state, HTMLImportContext* context, link_request& link) {
    if (!link.text || !link.text_length) return kNoMemory;
    std::string text = ImportTextAsLMBCS(context, link.text, link.text_length);
    text.resize(LMBCSWholeCharacters(text, 0xFFFF));
    /* The fragment as a browser matches it: decoded, in the item's LMBCS as
     * the named anchor it goes to. */
    const std::string anchor = ImportTextAsLMBCS(context, link.anchor.data(), link.anchor.size());
    InPageLinkDocument(state, link.document_unid);
    STATUS status = WriteStagedLink(state, kLinkKindHotspot, ReplicaText(state, context), DefaultViewUNID(state, context),
                                    link.document_unid, text.c_str(), "*NONE*", anchor.c_str(), text.c_str(),
                                    (WORD)text.size(), nullptr, context);
    context->link_open = 0;
    context->suppress_text = 1;
    return status;
}

/* "%dpt" of a CSS font size, for the link's font text. */
std::string PointSize(chunkproc_info* state, HTMLImportContext* context, const char* value) {
    const double number = std::atof(value);
    int points;
    if (std::strstr(value, "px"))
        points = Saturate<int>(std::floor(0.77 * number + 0.5));
    else if (std::strstr(value, "em"))
        points = std::max(2, Saturate<int>(std::floor(context->base_point_size * number + 0.5)));
    else if (std::strstr(value, "pt"))
        points = std::atoi(value);
    else if (std::strstr(value, "pc"))
        points = std::max(2, Saturate<int>(std::floor(12 * number + 0.5)));
    else if (std::isalpha((unsigned char)value[0]))
        points = PointSizeFromCSSConstant(context, value, FONTID_SIZE(TemplateFont(state)));
    else
        points = std::atoi(value);
    return " " + std::to_string(points) + "pt";
}

/* The link's font text, kept for the runs of its content. */
void LinkFont(chunkproc_info* state, HTMLImportContext* context, Node* a) {
    auto style = [&](const char* name) {
        DWORD allocated = 0;
        const char* value = FindStyleValue(a, name, &allocated, context->css_rules, context->css_rules_2);
        std::string out = value ? value : "";
        FreeStyleValue(value, allocated);
        return out;
    };
    std::string font = style("color").substr(0, 63);
    if (font.empty()) font = "Blue";
    const std::string decoration = style("text-decoration");
    if (decoration.empty()) {
        font += " +Underline";
    } else if (strcasecmp(decoration.c_str(), "none") == 0) {
        font += " -Underline -Strikethrough";
    } else {
        const bool underline = strcasestr(decoration.c_str(), "underline") != nullptr;
        if (underline) font += " +Underline";
        if (strcasestr(decoration.c_str(), "line-through")) {
            font += " +Strikethrough";
            if (context->link_open && !underline) font += " -Underline";
        }
    }
    const std::string size = style("font-size");
    if (!size.empty()) font += PointSize(state, context, size.c_str());
    const std::string italic = style("font-style"), weight = style("font-weight");
    if (strcasecmp(italic.c_str(), "normal") == 0)
        font += " -italic";
    else if (strcasecmp(italic.c_str(), "italic") == 0)
        font += " +italic";
    if (strcasecmp(weight.c_str(), "normal") == 0 || strcasecmp(weight.c_str(), "lighter") == 0)
        font += " -bold";
    else if (strcasecmp(weight.c_str(), "bold") == 0)
        font += " +bold";
    SessionCopyText(context->font_color_text, sizeof context->font_color_text, font.c_str());
}

/* The target record of a URL link. */
STATUS Target(chunkproc_info* state, const std::string& target) {
    const size_t length = target.size() > 0xFFE0 ? 0xFFE0 : target.size();
    std::vector<BYTE> record(((12 + length + 1) + 1) & ~size_t(1), 0);
    StoreU16(record.data(), kTargetSignature);
    StoreU16(record.data() + 2, (WORD)(length + 12));
    StoreU16(record.data() + 4, (WORD)length);
    std::memcpy(record.data() + 12, target.data(), length);
    return CopyCDUpdated(reinterpret_cast<char*>(record.data()), kTargetSignature, DWORD((length + 12 + 1) & ~size_t(1)),
                         &state->generation);
}

/* The length of a URL's scheme and its ':' ("http:", "C:"), 0 without one. */
size_t SchemeLength(const std::string& url) {
    if (url.empty() || !std::isalpha((unsigned char)url[0])) return 0;
    for (size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return i + 1;
        if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

/* A path with its "." and ".." segments taken out; ".." never climbs
 * above the root. */
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    size_t at = 0;
    const bool rooted = !path.empty() && path[0] == '/';
    if (rooted) at = 1;
    bool endsAsFolder = false;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string segment = path.substr(at, slash - at);
        const bool last = slash == path.size();
        if (segment == ".") {
            endsAsFolder = last;
        } else if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            endsAsFolder = last;
        } else {
            kept.push_back(segment);
            endsAsFolder = false;
        }
        at = slash + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (endsAsFolder && !kept.empty()) out += '/';
    return out;
}

/* Where the path of a URL ends: at its query or fragment. */
size_t PathEnd(const std::string& url, size_t from) {
    const size_t end = url.find_first_of("?#", from);
    return end == std::string::npos ? url.size() : end;
}

}  // namespace

std::string HrefAsSent(const char* href) {
    /* The parser leaves "&nbsp;" and "&#160;" in attribute values as
     * written; a browser reads them as U+00A0, and sends every character
     * beyond ASCII of a URL's path, query and fragment percent-encoded in
     * UTF-8 (a host name is left as it is). */
    static const char kHex[] = "0123456789ABCDEF";
    const char* scheme = std::strstr(href, "://");
    const char* host = scheme ? scheme + 3 : nullptr;
    const char* encodeFrom = host ? host + std::strcspn(host, "/?#") : href;
    std::string out;
    out.reserve(std::strlen(href));
    for (const char* c = href; *c;) {
        const size_t n =
            *c == '&' && (std::strncmp(c, "&nbsp;", 6) == 0 || std::strncmp(c, "&#160;", 6) == 0) ? 6 : 0;
        if (n && c >= encodeFrom) {
            out += "%C2%A0";
            c += n;
        } else if ((unsigned char)*c >= 0x80 && c >= encodeFrom) {
            out += '%';
            out += kHex[(unsigned char)*c >> 4];
            out += kHex[(unsigned char)*c & 15];
            c++;
        } else {
            out += *c++;
        }
    }
    return out;
}

std::string PercentDecoded(const std::string& text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex(text[i + 1]) : -1;
        const int low = high >= 0 ? hex(text[i + 2]) : -1;
        if (low >= 0) {
            out += (char)(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ResolveImportHref(const std::string& basePath, const std::string& href) {
    if (href.empty() || SchemeLength(href) || href.compare(0, 2, "//") == 0) return href;
    if (basePath.empty()) return href;
    /* The base names the folder the page lives in: a URL ("http://h/d/"),
     * a drive path ("C:/d/") or a path, which is taken from the server's
     * root ("db.nsf" is "/db.nsf"). */
    std::string base = basePath;
    size_t scheme = SchemeLength(base);
    size_t pathStart = scheme;
    if (base.compare(scheme, 2, "//") == 0) {
        pathStart = base.find('/', scheme + 2);
        if (pathStart == std::string::npos) {
            pathStart = base.size();
            base += '/';
        }
    }
    if (pathStart == base.size() || base[pathStart] != '/') base.insert(pathStart, "/");
    const std::string root = base.substr(0, pathStart);
    const size_t baseEnd = PathEnd(base, pathStart);
    std::string basePathPart = base.substr(pathStart, baseEnd - pathStart);
    if (href[0] == '?' || href[0] == '#') return root + basePathPart + href;
    const size_t end = PathEnd(href, 0);
    std::string path = href.substr(0, end);
    if (path[0] != '/') {
        if (basePathPart.back() != '/') basePathPart += '/';
        path = basePathPart + path;
    }
    return root + RemoveDotSegments(path) + href.substr(end);
}

namespace {

/* URL link: the hotspot's start; the walk converts the children as its text.
 * A relative href is resolved as a browser resolves it against the base the
 * caller or the page names (without one it stays relative). */
STATUS URLLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link) {
    const std::string resolved = ResolveImportHref(context->link_base, HrefAsSent(link.href.c_str()));
    const std::string url = ImportTextAsLMBCS(context, resolved.data(), resolved.size());
    if (url.size() > 0xFFFF) return kNoMemory;
    LinkFont(state, context, link.a);
    STATUS status = GenerateURLBeginFromReference(link.text, link.text_length, url.c_str(), (WORD)url.size(), state, 1);
    context->link_open = 1;
    const std::string target = Attribute(link.a, "target");
    if (!target.empty()) status = Target(state, target);
    if (!link.text) status = WriteEmptyText(state, context);
    return status;
}

/* The href as the link it names: the first kind whose test holds. */
STATUS ConvertHref(chunkproc_info* state, HTMLImportContext* context, link_request& link) {
    if (link.href[0] == '#') return InternalLink(state, context, link);
    STATUS status = kOK;
    if (PathDoclink(state, context, link, &status)) return status;
    if (VadavDoclink(state, context, link, &status)) return status;
    if (RIdivaAttachmentLink(state, context, link, &status)) return status;
    if (FileAttachmentLink(state, context, link, &status)) return status;
    if (ImageViewAttachmentLink(state, context, link, &status)) return status;
    return URLLink(state, context, link);
}

}  // namespace

const char* FindNoCase(const std::string& text, const char* part) { return strcasestr(text.c_str(), part); }

bool BeginsNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

const char* ReplicaText(chunkproc_info* state, HTMLImportContext* context) {
    if (!context->link_replica[0]) {
        rtitem_fields* item = ItemFields(state->generation.item);
        DBREPLICAINFO info{};
        if (!item || !item->db_handle || NSFDbReplicaInfoGet(item->db_handle, &info)) return "";
        snprintf(context->link_replica, sizeof context->link_replica, "%08lX%08lX", (unsigned long)info.ID.Innards[1],
                 (unsigned long)info.ID.Innards[0]);
    }
    return context->link_replica;
}

const char* DefaultViewUNID(chunkproc_info* state, HTMLImportContext* context) {
    if (!context->default_view_unid[0]) {
        rtitem_fields* item = ItemFields(state->generation.item);
        UNIDStringFromNoteID(item ? item->db_handle : NULLHANDLE, NOTE_ID_SPECIAL | NOTE_CLASS_VIEW,
                             context->default_view_unid);
        if (!context->default_view_unid[0]) std::memcpy(context->default_view_unid, kNoUNID, sizeof kNoUNID);
    }
    return context->default_view_unid;
}

STATUS WriteStagedLink(chunkproc_info* state, WORD kind, const char* replica, const char* view,
                       const char* note, const char* popup, const char* hint, const char* anchor, const char* text,
                       WORD length, Node* text_node, HTMLImportContext* context) {
    if (!state->chunk_data) return kBadArgument;
    staged_link& link = state->chunk_data->link;
    link = staged_link{kind, replica, view, note, popup, hint, anchor};
    state->operand2 = state->operand3 = state->operand4 = 0;
    STATUS status;
    if (text_node && kind == kLinkKindHotspot) {
        /* The visible text is the text node's run in its own HTML font. */
        status = GenerateLinkBeginFromEventData(text, length, state, 1, 1);
        if (!status) status = ImportHTMLText(state, context, text_node);
        if (!status) status = GenerateLinkEnd(&state->generation, SIG_CD_V4HOTSPOTEND, 0);
    } else {
        status = GenerateLinkFromEventData(text, length, state, 1);
    }
    link = staged_link{};
    return status;
}

STATUS ImportHTMLHotspot(chunkproc_info* state, HTMLImportContext* context, Node* a, WORD /*level*/) {
    if (!state || !context || !a) return kBadArgument;
    link_request link;
    link.a = a;
    LinkText(context, link);
    const char* href = FindAttrValuePtr(a, "href");
    if (href && strncasecmp(href, kClipboardPrefix, sizeof kClipboardPrefix - 1) == 0)
        href += sizeof kClipboardPrefix - 1;
    link.title = Attribute(a, "title");
    UNIDStringFromNote(ItemNoteHandle(state), link.document_unid);
    if (href) {
        const char* hash = std::strchr(href, '#');
        if (hash && hash[1]) {
            link.has_anchor = true;
            link.anchor = PercentDecoded(hash + 1);
        }
    }
    STATUS status = kOK;
    const std::string name = Attribute(a, "name");
    /* The anchor's own text stays on the page: the walk converts it. */
    if (!name.empty()) status = WriteNamedAnchor(state, context, name);
    if (status || !href || (!a->content && !strcasestr(href, "$FILE"))) return status;
    if (IsScriptTarget(href)) return status; /* its text stays, as text */
    /* Classified as written (an attachment's name as the note holds it);
     * an address is written as a browser sends it. */
    link.href = href;
    if (context->import_flags & IMPORT_FLAG_CKEDITOR) {
        if (link.href.compare(0, 6, "../../") == 0)
            link.href.erase(0, 5);
        else if (link.href.compare(0, 3, "../") == 0)
            link.href.erase(0, 2);
    }
    return ConvertHref(state, context, link);
}

void BeginLink(chunkproc_info* state, HTMLImportContext* context, Node* a, WORD depth) {
    if (context->link_open && !(FindAttrValuePtr(a, "name") && !FindAttrValuePtr(a, "href"))) return;
    context->convert_status = ImportHTMLHotspot(state, context, a, (WORD)(depth + 1));
}
