/* The head walk: style sheets into the import's rule store, the title into
 * the item named by "TitleField=", meta elements as note items when
 * "StoreMetaData=Yes", the base element's href as the base of the page's
 * links. It stops at the head (or the body). */
#include <strings.h>

#include <cstring>
#include <string>

#include <vadav/env.h>
#include <vadav/item.h>

#include "chunk/chunk.h"
#include "import/css.h"
#include "import/link_request.h"
#include "import/queries.h"
#include "import/walk.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* Longest title stored. */
const DWORD kTitleMax = 1024;

NOTEHANDLE ItemNote(chunkproc_info* state) {
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    return item ? item->note_handle : NULLHANDLE;
}

const char* NodeText(HTMLImportContext* context, Node* node, DWORD* length) {
    Lexer* lexer = context->lexer;
    *length = 0;
    if (!lexer || !node || node->end <= node->start || node->end > lexer->lexsize) return "";
    *length = node->end - node->start;
    return lexer->lexbuf + node->start;
}

void StoreTitle(chunkproc_info* state, HTMLImportContext* context, Node* title) {
    char field[PROPERTY_MAX_VALUE + 1] = "";
    if (!context->options || !ExtractProperty_s(context->options, "TitleField=", field, PROPERTY_MAX_VALUE) ||
        !field[0])
        return;
    NOTEHANDLE note = ItemNote(state);
    if (!note) return;
    DWORD length = 0;
    const char* text = NodeText(context, title->content, &length);
    /* The item holds LMBCS, cut to whole characters. */
    if (length > 4 * kTitleMax) length = 4 * kTitleMax;
    std::string value = ImportTextAsLMBCS(context, text, length);
    value.resize(LMBCSWholeCharacters(value, kTitleMax));
    NSFItemSetText(note, field, value.c_str(), (WORD)value.size());
}

void StoreMeta(chunkproc_info* state, HTMLImportContext* context, Node* meta) {
    const char* name = FindAttrValuePtr(meta, "name");
    if (!name || !*name || !context->options) return;
    char store[16] = "";
    if (!ExtractProperty_s(context->options, "StoreMetaData=", store, sizeof store - 1) || strcasecmp(store, "Yes"))
        return;
    const char* content = FindAttrValuePtr(meta, "content");
    NOTEHANDLE note = ItemNote(state);
    if (!content || !*content || !note) return;
    /* The item holds every content of its name, the first one too (an
     * empty item would lose it), in LMBCS. */
    const std::string item = ImportTextAsLMBCS(context, name, std::strlen(name));
    std::string value = ImportTextAsLMBCS(context, content, std::strlen(content));
    if (value.size() > 0xFFF0) value.resize(0xFFF0);
    if (NSFItemInfo(note, item.c_str(), (WORD)item.size(), nullptr, nullptr, nullptr, nullptr) != 0)
        NSFItemCreateTextList(note, item.c_str(), value.c_str(), (WORD)value.size());
    else
        NSFItemAppendTextList(note, item.c_str(), value.c_str(), (WORD)value.size(), FALSE);
}

/* The page's base element: its href (resolved against the caller's base)
 * becomes the base of the page's relative links. */
void PageBase(HTMLImportContext* context, Node* base) {
    const char* href = FindAttrValuePtr(base, "href");
    if (!href || !*href) return;
    const std::string resolved = ResolveImportHref(context->link_base, href);
    SessionCopyText(context->link_base, sizeof context->link_base, resolved.c_str());
}

void LoadCSS(HTMLImportContext* context, const char* text, DWORD length) {
    context->convert_status = ParseAndLoadCSS(context, nullptr, text, (WORD)length);
}

}  // namespace

/* The style sheet the chunk carries into the rule store. Its length is
 * read as 16 bits: a longer text is cut at 65535 bytes rather than wrapped
 * to its low bits (which would keep a meaningless head of it). */
void LoadChunkStyleSheet(chunkproc_info* state, HTMLImportContext* context) {
    const _internal_RTCHUNK* chunk = state && state->chunk ? state->chunk->internal : nullptr;
    if (chunk && chunk->style_sheet_text && chunk->style_sheet_length) {
        const DWORD length = chunk->style_sheet_length < 0xFFFF ? chunk->style_sheet_length : 0xFFFF;
        if (length < chunk->style_sheet_length)
            AddInLogMessageText("The chunk's style sheet of %lu bytes is read up to 65535 bytes", 0,
                                (unsigned long)chunk->style_sheet_length);
        ParseAndLoadCSS(context, nullptr, chunk->style_sheet_text, length);
    }
    context->convert_status = kOK;
}

void RecurseOnParsedHTMLHead(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD level) {
    if (level == 1) LoadChunkStyleSheet(state, context);
    if (level == 1 && context->session) CheckDebugLevel(context->session);
    for (; node; node = node->next) {
        context->skip_children = 0;
        if (node->type == CommentTag || node->type == ProcInsTag) {
            context->skip_children = 1;
        } else if (node->type == TextNode) {
            DWORD length = 0;
            const char* text = NodeText(context, node, &length);
            if (length && (!context->in_head || context->in_style)) {
                if (context->in_style) {
                    LoadCSS(context, text, length);
                } else if (!context->suppress_text) {
                    context->convert_status = ImportHTMLText(state, context, node);
                    context->insert_after = context->last_added;
                }
            }
        } else if ((node->type == StartTag || node->type == StartEndTag) && node->element && node->tag) {
            if (debug_level.load() > 2) AddInLogMessageText("StartTag in with %s", 0, node->element);
            context->in_style = 0;
            if (node->tag == tag_style) {
                const char* type = FindAttrValuePtr(node, "type");
                if (!type || strcasecmp(type, "text/css") == 0) context->in_style = 1;
            } else if (node->tag == tag_link) {
                context->convert_status = ImportHTMLStylesheet(state, context, node, nullptr);
            } else if (node->tag == tag_head) {
                if (node->content) context->in_head = 1;
            } else if (node->tag == tag_script) {
                context->skip_children = 1;
            } else if (IsNamed(node, "title")) {
                StoreTitle(state, context, node);
            } else if (node->tag == tag_meta) {
                StoreMeta(state, context, node);
            } else if (IsNamed(node, "base")) {
                PageBase(context, node);
            }
        }
        if (node->content && !context->skip_children) RecurseOnParsedHTMLHead(state, context, node->content, level + 1);
        if (node->tag == tag_head) context->in_head = 0;
        if (node->tag == tag_head || node->tag == tag_body) break;
        if (node->next && node->next->tag == tag_body) break;
    }
    if (level == 1) context->in_head = 0;
}
