/* The tree alteration's driver and its link rules: the context prepared as
 * for a conversion, the walk over every node, attachment captions of texts
 * made into download links, and download links collected (mode 1), marked
 * against the item's chain (mode 4) or pointed at a new name (mode 5). */
#include "import/alter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "import/css.h"
#include "import/parser.h"
#include "import/queries.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/ids.h"
#include "session/props.h"
#include "session/session.h"

namespace {

const char kOpenAttachment[] = "xsp/.vurerider/videda/OpenAttachment";
const char kFilePart[] = "/$File/";

/* The first attribute of the name that has a value. */
AttVal* ValuedAttribute(Node* node, const char* name) {
    for (AttVal* a = node->attributes; a; a = a->next)
        if (a->attribute && a->value && strcasecmp(a->attribute, name) == 0) return a;
    return nullptr;
}

/* The alt of the element's first child when that is an img. */
const char* IconAlt(Node* link) {
    Node* child = link->content;
    if (!child || !child->element || strcasecmp(child->element, "img") != 0) return nullptr;
    AttVal* alt = ValuedAttribute(child, "alt");
    return alt ? alt->value : nullptr;
}

/* A second name counts when it is not empty, holds a "." and differs from
 * the name within 255 characters. */
const char* UsableSecondName(const char* second, const char* name) {
    if (!second || !second[0] || !std::strchr(second, '.')) return "";
    if (std::strncmp(second, name, ATTACHMENT_NAME_SIZE - 1) == 0) return "";
    return second;
}

void AppendToList(attachment_chain_node** head, attachment_chain_node* node) {
    attachment_chain_node** slot = head;
    while (*slot) slot = &(*slot)->next;
    *slot = node;
}

/* Mode 1: the link's attachment joins the list; false without memory. */
bool CollectLink(chunkproc_info* generation, HTMLImportContext* ctx, Node* link, const char* name) {
    auto** head = static_cast<attachment_chain_node**>(generation->pointer_operand1);
    if (!head) return true;
    AttVal* title = ValuedAttribute(link, "title");
    const char* second = title ? title->value : IconAlt(link);
    attachment_chain_node* node = NewAlterChainNode(ctx, name, std::strlen(name), UsableSecondName(second, name));
    if (!node) return false;
    AppendToList(head, node);
    return true;
}

/* Mode 4: chain nodes of the link's name (and second name) are marked. */
void MarkLink(chunkproc_info* generation, Node* link, const char* href_name) {
    rtitem_fields* item = ItemFields(generation->generation.item);
    if (!item || !item->internal) return;
    char name[ATTACHMENT_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", href_name);
    char second[ATTACHMENT_NAME_SIZE];
    std::snprintf(second, sizeof second, "%s", UsableSecondName(IconAlt(link), name));
    for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next) {
        if (std::strcmp(n->file_name_converted, name) != 0) continue;
        bool marked = n->short_name_converted[0] ? std::strcmp(n->short_name_converted, second) == 0
                                                 : !second[0] || std::strcmp(second, n->file_name_converted) == 0;
        if (marked) n->referenced = 1;
    }
}

/* Mode 5: a link to the old name points at the new one. */
void RenameLink(chunkproc_info* generation, HTMLImportContext* ctx, AttVal* href) {
    const char* old_name = static_cast<const char*>(generation->pointer_operand1);
    const char* new_name = static_cast<const char*>(generation->pointer_operand2);
    if (!old_name || !new_name) return;
    const char* value = href->value;
    const char* name = nullptr;
    if (stristr(value, kOpenAttachment)) {
        name = std::strrchr(value, '/') + 1;
    } else if (const char* part = stristr(value, kFilePart)) {
        name = part + std::strlen(kFilePart);
    }
    if (!name || strcasecmp(name, old_name) != 0) return;
    std::string renamed(value, (size_t)(name - value));
    renamed += new_name;
    if (renamed.size() >= ALTER_TEXT_SIZE) {
        ctx->convert_status = kNotFound;
        AddInLogMessageText("HTML alteration: the renamed link to '%s' is too long and is left as it was", kNotFound,
                            old_name);
        return;
    }
    if (!ReplaceAttributeValue(href, renamed.c_str())) ctx->convert_status = kNoMemory;
}

struct caption_found {
    DWORD open;       /* the "(" */
    DWORD name;       /* first character of the name */
    DWORD name_end;   /* the closing delimiter */
    DWORD after;      /* first character after it */
};

/* The first caption of the text [start, end), when there is one. Each
 * form remembers where its next closing delimiter lies, so a text full of
 * openings without one is read once. */
bool FindAttachmentCaption(const char* text, DWORD start, DWORD end, caption_found* out) {
    static const struct {
        const char* open;
        const char* close;
        DWORD room;
    } kForms[] = {{"((", "))", 0}, {"(See attached file: '", "')", 22}, {"(Attached file: '", "')", 18}};
    constexpr DWORD kNone = 0xFFFFFFFFu;
    DWORD next_close[3] = {0, 0, 0}; /* 0: not searched yet; kNone: there is none */
    for (DWORD p = start; p + 4 < end; ++p) {
        for (int f = 0; f < 3; ++f) {
            const auto& form = kForms[f];
            const DWORD open = (DWORD)std::strlen(form.open);
            if (next_close[f] == kNone) continue;
            if (form.room ? p + form.room > end : p + open > end) continue;
            if (std::memcmp(text + p, form.open, open) != 0) continue;
            if (next_close[f] < p + open) {
                next_close[f] = kNone;
                for (DWORD q = p + open; q + 2 <= end; ++q)
                    if (text[q] == form.close[0] && text[q + 1] == form.close[1]) {
                        next_close[f] = q;
                        break;
                    }
                if (next_close[f] == kNone) continue;
            }
            const DWORD q = next_close[f];
            *out = {p, p + open, q, q + 2};
            return true;
        }
    }
    return false;
}

/* Mode 1, a text: its first caption becomes a download link that follows
 * the text, the rest of the text a new text after the link. False when
 * memory ran out. */
bool ConvertCaption(chunkproc_info* generation, HTMLImportContext* ctx, Node* text) {
    Lexer* lexer = ctx->lexer;
    if (!lexer || !lexer->lexbuf || text->start >= text->end || text->end > lexer->lexsize) return true;
    caption_found found;
    if (!FindAttachmentCaption(lexer->lexbuf, text->start, text->end, &found)) return true;
    const DWORD length = found.name_end - found.name;
    if (length < 2) return true;
    std::string name(lexer->lexbuf + found.name, length);
    if (name.find('\0') != std::string::npos) return true;
    rtitem_fields* item = ItemFields(generation->generation.item);
    char url[ALTER_TEXT_SIZE];
    if (!DownloadLinkURL(generation, item ? item->file_path : nullptr, name.c_str(), url)) {
        ctx->convert_status = kNotFound;
        return true;
    }
    Node* link = NewAlterElement("a");
    Node* icon = NewAttachmentIcon(generation, name.c_str());
    Node* rest = found.after < text->end ? NewNode() : nullptr;
    attachment_chain_node* entry = NewAlterChainNode(ctx, name.data(), name.size(), "");
    if (!link || !icon || (found.after < text->end && !rest) || !entry || !PrependAttribute(link, "href", url)) {
        FreeNode(link);
        FreeNode(icon);
        FreeNode(rest);
        delete entry;
        return false;
    }
    InsertNodeAtEnd(link, icon);
    /* The link follows the text rather than hanging below it, where
     * neither the printer nor the conversion would meet it. */
    InsertNodeAfterElement(text, link);
    if (auto** head = static_cast<attachment_chain_node**>(generation->pointer_operand1))
        AppendToList(head, entry);
    else
        delete entry;
    if (rest) {
        rest->start = found.after;
        rest->end = text->end;
        InsertNodeAfterElement(link, rest);
    }
    /* The blank before the caption goes with it. */
    text->end = found.open > text->start ? found.open - 1 : text->start;
    return true;
}

/* The element rules; false when the walk goes on with the next sibling
 * without the node's children. *stop: the sibling row ends here. */
bool AlterElement(chunkproc_info* generation, HTMLImportContext* ctx, Node* node, bool* stop) {
    const WORD mode = generation->operation;
    const char* element = node->element;
    if (strcasecmp(element, "a") == 0 && (mode == ALTER_COLLECT || mode == ALTER_MARK || mode == ALTER_RENAME)) {
        AttVal* href = ValuedAttribute(node, "href");
        if (!href) return true;
        if (mode == ALTER_RENAME) {
            RenameLink(generation, ctx, href);
            return false;
        }
        const char* name = DownloadLinkName(href->value);
        if (!name) return true;
        if (mode == ALTER_MARK) {
            MarkLink(generation, node, name);
        } else if (!CollectLink(generation, ctx, node, name)) {
            *stop = true;
        }
        return true;
    }
    if (mode != ALTER_CID_IMAGES) return true;
    if (strcasecmp(element, "img") == 0) return !AlterCidImage(generation, ctx, node);
    static const char* const kBackgrounds[] = {"table", "th", "tr", "td", "div", "p"};
    for (const char* name : kBackgrounds)
        if (strcasecmp(element, name) == 0) return !AlterCidAttributes(generation, ctx, node);
    return true;
}

/* What follows an element's children. */
void FinishElement(chunkproc_info* generation, HTMLImportContext* ctx, Node* node) {
    if (!IsElement(node) || !node->element) return;
    if (generation->operation == ALTER_ADD_LINK && strcasecmp(node->element, "body") == 0)
        AppendAttachmentLink(generation, ctx, node);
    if (debug_level.load() >= 5)
        AddInLogMessageText("POSTPROCESS (RecurseAlter) StartTag done with %s", 0, node->element);
}

float FactorFrom(const char* props, const char* key, float low, float high, float fallback) {
    char value[PROPERTY_MAX_VALUE + 1];
    if (!props || !ExtractProperty(props, key, value)) return fallback;
    const double number = std::atof(value);
    return number < low || number > high ? fallback : (float)number;
}

}  // namespace

const char* DownloadLinkName(const char* href) {
    if (!href) return nullptr;
    if (stristr(href, kOpenAttachment)) return std::strrchr(href, '/') + 1;
    if (const char* part = stristr(href, kFilePart)) return part + std::strlen(kFilePart);
    return nullptr;
}

void RecurseAlterParsedHTML(chunkproc_info* generation, HTMLImportContext* ctx, Node* first, WORD) {
    if (!generation || !ctx) return;
    /* Iterative: the parents whose children are being walked. */
    std::vector<Node*> parents;
    Node* node = first;
    while (node) {
        ctx->skip_children = 0;
        bool children = true;
        bool stop = false;
        switch (node->type) {
        case CommentTag:
        case ProcInsTag:
            ctx->skip_children = 1;
            break;
        case TextNode:
            if (generation->operation == ALTER_COLLECT) stop = !ConvertCaption(generation, ctx, node);
            break;
        case StartTag:
        case StartEndTag:
            if (node->element) children = AlterElement(generation, ctx, node, &stop);
            break;
        default:
            break;
        }
        if (!stop && children && node->content && !ctx->skip_children) {
            parents.push_back(node);
            node = node->content;
            continue;
        }
        if (!stop && children) FinishElement(generation, ctx, node);
        Node* next = stop ? nullptr : node->next;
        while (!next && !parents.empty()) {
            Node* parent = parents.back();
            parents.pop_back();
            FinishElement(generation, ctx, parent);
            next = parent->next;
        }
        node = next;
    }
}

WORD AlterParsedHTML(const char* options, chunkproc_info* generation, HTMLImportContext* ctx) {
    if (!ctx) return kBadArgument;
    const char* props = ctx->options ? ctx->options : "";
    ctx->pixel_factor = FactorFrom(options, "PixelMultiplier=", 1.0f, 99.0f, 15.0f);
    ctx->em_factor = FactorFrom(props, "EMMultiplier=", 0.05f, 1.0f, 0.15f);
    ctx->cm_factor = 1.0f / 2.54f;
    ctx->mm_factor = 1.0f / 25.4f;
    ctx->pt_factor = 1.0f / 72.0f;
    char value[PROPERTY_MAX_VALUE + 1];
    ctx->suppress_black_background =
        ExtractProperty(props, "SuppressBlackBackground=", value) && strcasecmp(value, "Yes") == 0 ? 1 : 0;
    value[0] = 0;
    if (!ExtractProperty(props, "charset=", value)) FindCharsetFromMeta(ctx->root, value);
    ctx->source_csid = value[0] ? CSIDFromString(value, 171) : 171;

    if (generation && !html_settings.only_errors && ctx->lexer && ctx->lexer->errors == 0) {
        ctx->convert_status = kOK;
        RecurseAlterParsedHTML(generation, ctx, ctx->root, 1);
    }
    delete ctx->css_rules;
    delete ctx->css_rules_2;
    ctx->css_rules = ctx->css_rules_2 = nullptr;
    if (html_settings.total_errors) return 2;
    if (html_settings.total_warnings) return 1;
    return ctx->convert_status;
}
