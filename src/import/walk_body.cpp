/* The body walk: every node in document order, a start handling chosen by
 * its tag, its children, then the end handling. Text, style, script, line
 * breaks, pop-up titles, blocks and headings are handled here, the other
 * elements by their own files; a caption's children are ordinary content. */
#include <strings.h>

#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "import/blocks.h"
#include "import/body.h"
#include "import/css.h"
#include "import/headings.h"
#include "import/images.h"
#include "import/inputs.h"
#include "import/lists.h"
#include "import/queries.h"
#include "import/regions.h"
#include "import/styles.h"
#include "import/tables.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/hotspots.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

/* Paragraph text beyond which a br starts a new paragraph. */
const int kLongParagraph = 16000;

bool IsHeading(const Node* n) {
    return n->tag == tag_h1 || n->tag == tag_h2 || n->tag == tag_h3 || n->tag == tag_h4 || n->tag == tag_h5 ||
           n->tag == tag_h6;
}

bool IsTextRecord(const record_storage* r) {
    return r && (r->record_type == SIG_CD_TEXT || r->record_type == SIG_CD_BIDI_TEXT);
}

void LineBreak(chunkproc_info* state, HTMLImportContext* context, Node* br) {
    if ((int)context->paragraph_text_size > kLongParagraph) {
        context->convert_status = WriteParagraphBreak(state, context);
        context->convert_status = WriteEmptyText(state, context);
        context->paragraph_text_size = 0;
        return;
    }
    Node* parent = br->parent;
    const bool quiet = (parent && parent->tag == tag_span && parent->parent && parent->parent->tag == tag_div &&
                        !br->next && !parent->next) ||
                       (parent && parent->tag == tag_div && !br->next) ||
                       (br->next && br->next->tag && (br->next->tag->model & CM_PARAGRAPH_BLOCK));
    if (!quiet) {
        context->convert_status = WriteLineBreak(state, context);
        return;
    }
    if (context->insert_after && !IsTextRecord(context->insert_after))
        context->convert_status = WriteEmptyText(state, context);
}

/* The title with "&nbsp;", "&#13;" and "&#10;" as blank, CR and LF. */
std::string PopupText(const char* title) {
    std::string out;
    while (*title) {
        if (strncasecmp(title, "&nbsp;", 6) == 0) {
            out += ' ';
            title += 6;
        } else if (strncasecmp(title, "&#13;", 5) == 0) {
            out += '\r';
            title += 5;
        } else if (strncasecmp(title, "&#10;", 5) == 0) {
            out += '\n';
            title += 5;
        } else {
            out += *title++;
        }
    }
    return out;
}

void Popup(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    const char* title = FindAttrValuePtr(node, "title");
    if (!title) return;
    /* The hotspot takes its pop-up text from the session's scratch text,
     * in the item's LMBCS. */
    const std::string page_text = PopupText(title);
    std::string text = ImportTextAsLMBCS(context, page_text.data(), page_text.size());
    text.resize(LMBCSWholeCharacters(text, HOTSPOT_TEXT_MAX));
    LSXLsiSession* session = state->session;
    const size_t length = text.size() < SESSION_SCRATCH_SIZE ? text.size() : SESSION_SCRATCH_SIZE - 1;
    std::memcpy(session->scratch, text.data(), length);
    session->scratch_length = (WORD)length;
    BYTE kind[2] = {0, 0}; /* the source kind and a zero byte */
    DWORD allocated = 0;
    const char* border = StyleAttrElem(node, "border-left-width", "border", nullptr, nullptr, nullptr, nullptr, kind,
                                       FALSE, &allocated, context->css_rules, context->css_rules_2);
    const bool bordered = border && atoi(border) > 0;
    FreeStyleValue(border, allocated);
    context->convert_status =
        bordered ? GenerateHotspot(1, 4, nullptr, 0, "LeaveHotspotUnfinished='Yes' AddBorder='yes'", 0, state)
                 : GenerateHotspot(1, 12, nullptr, 0, "LeaveHotspotUnfinished='Yes'", 0, state);
    std::memset(session->scratch, 0, length ? length : 100);
    session->scratch_length = 0;
}

/* Nothing stands on the current line yet: the records before the insertion
 * point, past empty runs and brackets, end a paragraph start, a table or a
 * line break. */
bool AtLineStart(const HTMLImportContext* context) {
    const record_storage* r = context->insert_after ? context->insert_after : context->tail;
    for (int seen = 0; r && seen < 64; r = r->prev, ++seen) {
        const WORD s = r->record_type;
        if (IsTextRecord(r)) {
            if (r->record_length <= 8) continue;
            return r->data[r->record_length - 1] == '\0';
        }
        if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION ||
            s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND)
            return true;
        if (s != SIG_CD_BEGIN && s != SIG_CD_END && s != SIG_CD_COLOR && s != SIG_CD_ANCHOR) return false;
    }
    return r == nullptr;
}

/* A definition list's term and description each begin a line (the words of
 * "<dt>one</dt><dd>def</dd>" never run together), and so does text after a
 * list item. */
void BeginLine(chunkproc_info* state, HTMLImportContext* context) {
    if (!AtLineStart(context)) context->convert_status = WriteLineBreak(state, context);
}

/* Elements without a conversion of their own: their children are converted
 * as ordinary content. */
bool PassedThrough(const Node* n) {
    return IsNamed(n, "caption");
}

/* Elements a browser lays out as blocks that have no conversion of their
 * own (most unknown to the tag table): their content, and what follows
 * them, begins a line. */
bool LineBlock(const Node* n) {
    static const char* const kNames[] = {"address", "article", "aside",  "details", "dialog", "figcaption",
                                         "figure",  "footer",  "header", "hgroup",  "main",   "nav",
                                         "search",  "section", "summary"};
    constexpr size_t kShortest = 3, kLongest = 10;
    if (!n || (n->type != StartTag && n->type != StartEndTag) || !n->element) return false;
    /* Asked two or three times for every element: most names are ruled out
     * by their length or first letter before any comparison. */
    const size_t length = strnlen(n->element, kLongest + 1);
    if (length < kShortest || length > kLongest) return false;
    const char first = (char)tolower((unsigned char)n->element[0]);
    for (const char* name : kNames)
        if (name[0] == first && strcasecmp(n->element, name) == 0) return true;
    return false;
}

/* Text or an inline element: what a line holds (a block begins its own). */
bool Inline(const Node* n) { return n && (n->type == TextNode || !n->tag || (n->tag->model & CM_INLINE)); }

/* Text or an inline element right after such a block begins a line. */
void AfterLineBlock(chunkproc_info* state, HTMLImportContext* context, const Node* n) {
    if (LineBlock(n->prev) && Inline(n)) BeginLine(state, context);
}

/* Such a block whose content begins inline begins a line. */
void StartLineBlock(chunkproc_info* state, HTMLImportContext* context, const Node* n) {
    if (LineBlock(n) && Inline(n->content) && !LineBlock(n->content)) BeginLine(state, context);
}

void StartElement(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD depth);

void Start(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD depth) {
    AfterLineBlock(state, context, node);
    StartLineBlock(state, context, node);
    if (!node->element || !node->tag) {
        if (node->element && IsNamed(node, "v:imagedata") && debug_level.load() >= 3)
            AddInLogMessageText("HTML import: %s converted as plain content", 0, node->element);
        /* An element the tag table does not know (section, article, nav,
         * header) is still the target of the page's links to its id. */
        if (node->element)
            if (STATUS anchor = WriteIdAnchor(state, context, node, false)) context->convert_status = anchor;
        return;
    }
    if (debug_level.load() >= 3) AddInLogMessageText("StartTag in with %s", 0, node->element);
    context->in_style = 0;
    if (STATUS anchor = WriteIdAnchor(state, context, node, true)) context->convert_status = anchor;
    StartElement(state, context, node, depth);
    if (STATUS anchor = WriteIdAnchor(state, context, node, false)) context->convert_status = anchor;
}

void StartElement(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD depth) {
    const tag_row* tag = node->tag;
    if (tag == tag_br) {
        LineBreak(state, context, node);
    } else if (tag == tag_style) {
        const char* type = FindAttrValuePtr(node, "type");
        if (!type || !*type || strcasecmp(type, "text/css") == 0) context->in_style = 1;
    } else if (tag == tag_script) {
        context->skip_children = 1;
    } else if (tag == tag_font) {
        BeginFont(state, context, node);
    } else if (tag == tag_body) {
        BeginBody(state, context, node);
    } else if (tag == tag_a) {
        BeginLink(state, context, node, depth);
    } else if (IsTableElement(node)) {
        ImportTableStart(state, context, node, depth);
    } else if (tag == tag_div || tag == tag_p || tag == tag_pre || tag == tag_blockquote || tag == tag_center) {
        if (ListItemBlock(state, context, node, true)) return;
        if (SectionClassEndsStart(context, node)) return;
        SetBlockDirection(context, node);
        if (BeginLayer(state, context, node, depth) || BeginSection(state, context, node) == 2) return;
        context->convert_status = BeginBlockParagraph(state, context, node);
    } else if (tag == tag_ul || tag == tag_ol) {
        BeginList(state, context, node);
    } else if (tag == tag_li) {
        BeginListItem(state, context, node);
    } else if (IsHeading(node)) {
        BeginHeading(state, context, node);
    } else if (tag == tag_span) {
        BeginPassthru(context, node);
    } else if (tag == tag_img || tag == tag_v_imagedata) {
        if (context->skip_next_image)
            context->skip_next_image = 0; /* the open link stands for its icon */
        else
            context->convert_status = ImportHTMLGraphic(state, context, node, depth + 1);
    } else if (tag == tag_hr) {
        HorizontalRule(state, context, node);
    } else if (tag == tag_input || tag == tag_textarea || IsNamed(node, "select")) {
        context->convert_status = ImportHTMLInput(state, context, node, depth + 1);
    } else if (tag == tag_dl) {
        context->convert_status = WriteLineBreak(state, context);
    } else if (IsNamed(node, "dt") || IsNamed(node, "dd")) {
        BeginLine(state, context);
    } else if (tag == tag_abbr || tag == tag_acronym) {
        Popup(state, context, node);
    } else if (PassedThrough(node)) {
        if (debug_level.load() >= 1)
            AddInLogMessageText("HTML import: %s converted as plain content", 0, node->element);
    }
}

void End(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    if (debug_level.load() >= 4) AddInLogMessageText("POSTPROCESS StartTag in with %s", 0, node->element);
    const tag_row* tag = node->tag;
    if (tag == tag_a) {
        EndLink(state, context);
    } else if (tag == tag_font) {
        EndFont(state, context, node);
    } else if (tag == tag_body) {
        EndBody(state, context);
    } else if (tag == tag_head) {
        context->in_head = 0;
    } else if (tag == tag_span) {
        EndPassthru(context, node);
    } else if (IsHeading(node)) {
        EndHeading(state, context, node);
    } else if (tag == tag_abbr || tag == tag_acronym) {
        if (FindAttrValuePtr(node, "title")) context->convert_status = GenerateLinkEnd(&state->generation, 174, 1);
    } else if (tag == tag_table) {
        ImportTableEnd(state, context, node);
    } else if (tag == tag_ul || tag == tag_ol) {
        EndList(state, context, node);
    } else if (tag == tag_div || tag == tag_p || tag == tag_pre || tag == tag_blockquote || tag == tag_center) {
        if (ListItemBlock(state, context, node, false)) return;
        if (!(tag == tag_div && EndSection(state, context, node)))
            context->convert_status = EndBlockParagraph(state, context, node);
    } else if (tag == tag_dl) {
        context->convert_status = WriteLineBreak(state, context);
    }
    if (debug_level.load() >= 5) AddInLogMessageText("POSTPROCESS StartTag done with %s", 0, node->element);
}

void Text(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    if (debug_level.load() >= 3) AddInLogMessageText("TextNode in", 0);
    if (!node->end) return;
    if (context->in_head && !context->in_style) return;
    Lexer* lexer = context->lexer;
    if (context->in_style) {
        if (lexer && node->end > node->start && node->end <= lexer->lexsize)
            context->convert_status =
                ParseAndLoadCSS(context, nullptr, lexer->lexbuf + node->start, (WORD)(node->end - node->start));
    } else if (!context->suppress_text) {
        /* Text a list holds after an item stands on a line of its own, as
         * on the page, not at the end of the item. */
        if (node->parent && (node->parent->tag == tag_ul || node->parent->tag == tag_ol) && node->prev &&
            node->prev->tag == tag_li)
            BeginLine(state, context);
        if (node->start < node->end) AfterLineBlock(state, context, node);
        context->convert_status = ImportHTMLText(state, context, node);
        if (node->start < node->end) context->insert_after = context->last_added;
    }
    if (debug_level.load() >= 3) AddInLogMessageText("TextNode out", 0);
}

}  // namespace

void RecurseOnParsedHTML(chunkproc_info* state, HTMLImportContext* context, Node* first, WORD depth) {
    if (depth == 1) {
        LoadChunkStyleSheet(state, context);
        ResetImportTemplate(context);
    }
    if (depth == 1 && context->session) CheckDebugLevel(context->session);
    if (depth == 1) GatherInPageTargets(context, first);
    /* Deeper trees than the parser builds are not walked (no native stack
     * overflow on hostile input). */
    if (depth > HTML_MAX_DEPTH + 8) return;
    for (Node* node = first; node && !context->over_budget; node = node->next) {
        /* The body's children the walk is past go, all but the one before
         * this node, so that a large page holds its records beside only a
         * little of its tree. */
        if (depth == 2) FreeSiblingsBeforePrevious(node);
        context->skip_children = 0;
        if (node->type == CommentTag || node->type == ProcInsTag) {
            context->skip_children = 1;
        } else if (node->type == TextNode) {
            Text(state, context, node);
        } else if (node->type == StartTag || node->type == StartEndTag) {
            Start(state, context, node, depth);
            const int step = TakeTableWalkStep(context, &node);
            if (step == TABLE_WALK_END_SIBLINGS) return;
            if (step == TABLE_WALK_PASS_OVER) continue;
        }
        if (node->content && !context->skip_children) RecurseOnParsedHTML(state, context, node->content, depth + 1);
        if (node->type == StartTag && node->element && node->tag) End(state, context, node);
        /* The walk is past the node: its style memo (rebuilt should a later
         * lookup want it) gives its room to the nodes after it, so a large
         * page holds about as many memos as it is deep. */
        FreeNodeStyleCache(node->style_cache);
        node->style_cache = nullptr;
    }
    if (depth == 1) {
        ReleaseImportTables(context);
        ReleaseInPageTargets(context);
    }
}

void HeadWalk(chunkproc_info* state, HTMLImportContext* context, Node* head) {
    RecurseOnParsedHTMLHead(state, context, head, 1);
}

void BodyWalk(chunkproc_info* state, HTMLImportContext* context, Node* body) {
    RecurseOnParsedHTML(state, context, body, 1);
}

void InstallImportWalks() {
    ImportWalks().head = HeadWalk;
    ImportWalks().body = BodyWalk;
}
