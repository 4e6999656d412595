/* Lists: ul and ol become paragraphs whose definitions carry a list style
 * (bullets, numbers, letters, check boxes) from CSS, the type attribute,
 * check-list classes and images, or the nesting depth; items of one list
 * share their definition and the text after a list goes back to the
 * definition in force before it. */
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <vadav/cdrecords.h>

#include "import/blocks.h"
#include "import/css.h"
#include "import/lists.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/chunkproc.h"

namespace {

bool Has(const char* text, const char* word) { return text && strcasestr(text, word) != nullptr; }

/* The bits of the names a list looks up (StyleNameBits), worked out once. */
struct list_names {
    unsigned long long image, type, style, bottom, top, line, left, padding, border;
};

const list_names& ListNames() {
    static const list_names names = {StyleNameBits("list-style-image"), StyleNameBits("list-style-type"),
                                     StyleNameBits("list-style"),       StyleNameBits("margin-bottom"),
                                     StyleNameBits("margin-top"),       StyleNameBits("line-height"),
                                     StyleNameBits("margin-left"),      StyleNameBits("padding-left"),
                                     StyleNameBits("border-left-width")};
    return names;
}

/* FindStyleValue of the context's stores at one node, not asked where
 * neither the node nor an ancestor declares the name. A list asks several
 * names of the same nodes: the names declared above a node are asked once
 * (nothing changes the tree or the rules meanwhile). */
struct node_styles {
    node_styles(HTMLImportContext* c, Node* n) : context(c), node(n) {}
    HTMLImportContext* context;
    Node* node;
    bool known = false;
    unsigned long long above = 0;

    const char* Value(const char* name, unsigned long long bits, DWORD* allocated) {
        *allocated = 0;
        if (!node) return nullptr;
        if (!known) {
            above = StyleNamesAbove(node, context->css_rules, context->css_rules_2);
            known = true;
        }
        if (!(above & bits)) return nullptr;
        return FindStyleValue(node, name, allocated, context->css_rules, context->css_rules_2);
    }
};

/* The list_pabdef entry of a depth: deeper lists share the last entry. */
WORD Slot(WORD depth) { return depth < IMPORT_LIST_LEVELS ? depth : IMPORT_LIST_LEVELS - 1; }

const char* CheckStyle(node_styles& node, node_styles& related, bool related_image) {
    const char* cls = FindAttrValuePtr(node.node, "class");
    if (!cls && related.node) cls = FindAttrValuePtr(related.node, "class");
    if (cls && std::strcmp(cls, "checked") == 0) return "+CHECKED_LIST";
    if (cls && std::strcmp(cls, "unchecked") == 0) return "+UNCHECKED_LIST";
    DWORD allocated = 0;
    const unsigned long long bits = ListNames().image;
    const char* image = node.Value("list-style-image", bits, &allocated);
    if (!image && related.node && related_image) image = related.Value("list-style-image", bits, &allocated);
    const char* style = nullptr;
    if (Has(image, "vwicn201")) style = "+CHECKED_LIST";
    else if (Has(image, "vwicn200")) style = "+UNCHECKED_LIST";
    FreeStyleValue(image, allocated);
    return style;
}

const char* ByDepth(WORD depth) {
    return depth <= 1 ? "+BULLET" : depth == 2 ? "+CIRCLE_LIST" : depth == 3 ? "+SQUARE_LIST" : "+BULLET";
}

/* A list whose items show no marker: its paragraphs keep the list's margins. */
const char* kNoMarker = "-LIST_TYPE";

const char* Unordered(const char* v, WORD depth) {
    if (Has(v, "unchecked")) return "+UNCHECKED_LIST";
    if (Has(v, "checked")) return "+CHECKED_LIST";
    if (Has(v, "none")) return kNoMarker;
    if (Has(v, "disc")) return "+BULLET";
    if (Has(v, "circle")) return "+CIRCLE_LIST";
    if (Has(v, "square")) return "+SQUARE_LIST";
    return ByDepth(depth);
}

const char* Ordered(const char* v) {
    if (!v) return "+NUMBERED_LIST";
    if (Has(v, "none")) return kNoMarker;
    if (Has(v, "decimal")) return "+NUMBERED_LIST";
    if (Has(v, "upper-roman")) return "+UPPER_ROMAN_LIST";
    if (Has(v, "lower-roman")) return "+LOWER_ROMAN_LIST";
    if (Has(v, "upper-latin") || Has(v, "upper-alpha")) return "+UPPER_ALPHA_LIST";
    if (Has(v, "lower-latin") || Has(v, "lower-alpha")) return "+LOWER_ALPHA_LIST";
    if (!std::strcmp(v, "a")) return "+LOWER_ALPHA_LIST";
    if (!std::strcmp(v, "A")) return "+UPPER_ALPHA_LIST";
    if (!std::strcmp(v, "i")) return "+LOWER_ROMAN_LIST";
    if (!std::strcmp(v, "I")) return "+UPPER_ROMAN_LIST";
    return "+NUMBERED_LIST";
}

/* V: CSS list-style-type, else list-style, else the type attribute. */
std::string ListValue(node_styles& node) {
    DWORD allocated = 0;
    const char* v = node.Value("list-style-type", ListNames().type, &allocated);
    if (!v) v = node.Value("list-style", ListNames().style, &allocated);
    std::string out = v ? v : "";
    FreeStyleValue(v, allocated);
    if (!v) {
        const char* type = FindAttrValuePtr(node.node, "type");
        if (type) out = type;
    }
    return out;
}

std::string StyleOf(HTMLImportContext* context, node_styles& list_styles, WORD depth) {
    Node* list = list_styles.node;
    if (list->tag == tag_ul) {
        Node* first = list->content;
        node_styles first_styles(context, first);
        const char* check = CheckStyle(list_styles, first_styles, context->editor_mode && first && first->tag == tag_li);
        if (check) return check;
    }
    const std::string v = ListValue(list_styles);
    if (list->tag == tag_ul) return Unordered(v.empty() ? nullptr : v.c_str(), depth);
    return Ordered(v.empty() ? nullptr : v.c_str());
}

WORD ListAncestors(Node* node) {
    WORD n = 0;
    for (Node* p = node->parent; p; p = p->parent)
        if (p->tag == tag_ul || p->tag == tag_ol) ++n;
    return n;
}

/* What a list's property text is made from besides its style: the spacing
 * the lookups give and its margins. Kept zeroed as a whole: its bytes are
 * part of the memo key. */
struct list_inputs {
    double margin, offset, percent;
    unsigned char spacing[3]; /* 0 none, 1 DOUBLE, 2 '1.5' */
    unsigned char percent_form; /* the left margin in percent */
    unsigned char inch_form;    /* the left margin given as a length: inches to two places */
};

const struct {
    const char* property;
    const char* key;
} kListSpacing[] = {{"margin-bottom", "Below"}, {"margin-top", "Above"}, {"line-height", "InterLine"}};

/* margin-bottom, margin-top and line-height of the list (and of a div or p
 * it ends) as " Below=", " Above=" and " InterLine=" spacing. */
void Spacing(HTMLImportContext* context, node_styles& list_styles, list_inputs& in) {
    const unsigned long long bits[3] = {ListNames().bottom, ListNames().top, ListNames().line};
    Node* list = list_styles.node;
    Node* parent = list->parent;
    const bool last_of_block = parent && !list->next && (parent->tag == tag_div || parent->tag == tag_p);
    node_styles parent_styles(context, last_of_block ? parent : nullptr);
    for (size_t k = 0; k < 3; ++k) {
        const char* property = kListSpacing[k].property;
        float sum = 0;
        bool any = false;
        for (node_styles* n : {&list_styles, &parent_styles}) {
            if (!n->node) continue;
            DWORD allocated = 0;
            const char* v = n->Value(property, bits[k], &allocated);
            if (v && !(std::strcmp(property, "line-height") == 0 && strcasecmp(v, "normal") == 0)) {
                any = true;
                sum += strcasecmp(v, "1.5em") == 0   ? 0.25f
                       : strcasecmp(v, "0.5em") == 0 ? 0.15f
                                                     : CalculatedMarginFloat(context, v, 0.0f);
            }
            FreeStyleValue(v, allocated);
        }
        if (!any) continue;
        if (sum >= 0.25f) in.spacing[k] = 1;
        else if (sum >= 0.1f) in.spacing[k] = 2;
    }
}

/* A value as "%f" prints it. Whole quarters (every list margin) are exact
 * in binary and are written without the formatter. */
void AppendSixPlaces(std::string* text, double value) {
    const double quarters = value * 4.0;
    if (value >= 0 && quarters < 4e9 && quarters == std::floor(quarters)) {
        static const char* const kFractions[4] = {".000000", ".250000", ".500000", ".750000"};
        const unsigned long whole = (unsigned long)quarters;
        *text += std::to_string(whole / 4);
        *text += kFractions[whole % 4];
        return;
    }
    char number[400];
    snprintf(number, sizeof number, "%f", value);
    *text += number;
}

/* The left margin of the list's items from its margin-left, padding-left
 * and border-left-width; without a margin-left one step per enclosing list. */
void Margins(HTMLImportContext* context, node_styles& list_styles, list_inputs& in) {
    Node* list = list_styles.node;
    const double n = ListAncestors(list);
    const bool inTable = context->table_level > 0;
    in.margin = 1.25 + 0.25 * n;
    in.offset = inTable ? 0.25 + 0.25 * n : in.margin;
    DWORD leftAllocated = 0, paddingAllocated = 0, borderAllocated = 0;
    const char* left = list_styles.Value("margin-left", ListNames().left, &leftAllocated);
    if (left) {
        const char* padding = list_styles.Value("padding-left", ListNames().padding, &paddingAllocated);
        const char* border = list_styles.Value("border-left-width", ListNames().border, &borderAllocated);
        const bool leftPercent = std::strchr(left, '%') != nullptr;
        double p = 0.25;
        if (padding && std::strchr(padding, '%') && leftPercent)
            p = atof(padding);
        else if (padding && !std::strchr(padding, '%') && !leftPercent)
            p = CalculatedMarginFloat(context, padding, 0.25f);
        double o = border && atoi(border) != 0 ? 0.5 : p;
        if (leftPercent) {
            in.percent_form = 1;
            in.percent = atof(left) + p;
        } else {
            /* The margins of the list and of every element around it. */
            o = (double)CumulativeMarginFloat(context, list, "margin-left", 2, TRUE) +
                (double)CumulativeMarginFloat(context, list, "padding-left", 2, TRUE);
            const double steps = 0.25 * (n + 1);
            if (o > steps) o -= 0.13;
            if (steps > o) o = steps;
            in.inch_form = 1;
            in.margin = o + 1.0;
            in.offset = inTable ? o : o + 1.0;
        }
        FreeStyleValue(padding, paddingAllocated);
        FreeStyleValue(border, borderAllocated);
    }
    FreeStyleValue(left, leftAllocated);
}

/* The list's property text of its style and the inputs. */
void Format(const std::string& style, const list_inputs& in, std::string* text) {
    *text = style;
    for (size_t k = 0; k < 3; ++k) {
        if (in.spacing[k] == 1) *text += std::string(" ") + kListSpacing[k].key + "=DOUBLE";
        else if (in.spacing[k] == 2) *text += std::string(" ") + kListSpacing[k].key + "='1.5'";
    }
    if (in.percent_form) {
        char buffer[256];
        snprintf(buffer, sizeof buffer, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'",
                 in.percent, in.percent);
        *text += buffer;
        return;
    }
    if (in.inch_form) {
        char buffer[512];
        snprintf(buffer, sizeof buffer,
                 " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin'"
                 " FirstLineLeftMarginOffset='%3.2fin'",
                 in.margin, in.margin, in.offset, in.offset);
        *text += buffer;
        return;
    }
    const std::pair<const char*, double> items[4] = {{" LeftMargin='", in.margin},
                                                     {"' LeftMarginFirst='", in.margin},
                                                     {"' LeftMarginOffset='", in.offset},
                                                     {"' FirstLineLeftMarginOffset='", in.offset}};
    for (const auto& item : items) {
        *text += item.first;
        AppendSixPlaces(text, item.second);
    }
    *text += '\'';
}

/* The list's property text, made once for each set of inputs: the kept
 * one (valid until the next is kept), or the one made in *made. */
const std::string& ListText(HTMLImportContext* context, node_styles& list_styles, std::string* made) {
    const std::string style = StyleOf(context, list_styles, context->list_depth);
    list_inputs in;
    std::memset(&in, 0, sizeof in); /* padding included: the bytes are the key */
    Spacing(context, list_styles, in);
    Margins(context, list_styles, in);
    /* The key: the mark of a list's text, the inputs' bytes and the style. */
    char key[1 + sizeof in + 64];
    const bool keyed = style.size() <= sizeof key - 1 - sizeof in;
    if (keyed) {
        key[0] = 'L';
        std::memcpy(key + 1, &in, sizeof in);
        std::memcpy(key + 1 + sizeof in, style.data(), style.size());
        if (const std::string* known = FindParagraphText(context, std::string_view(key, 1 + sizeof in + style.size())))
            return *known;
    }
    made->reserve(256); /* the spacing and margins follow: grown once */
    Format(style, in, made);
    if (keyed) KeepParagraphText(context, std::string_view(key, 1 + sizeof in + style.size()), *made);
    return *made;
}

/* The definition in force before the outermost list: the one the current
 * paragraph refers to (kept by id, so no search of the whole list). */
record_storage* DefinitionBefore(HTMLImportContext* context) {
    const record_storage* r = FindDefinitionById(context, context->paragraph_id);
    if (!r || r->record_length < 74) return nullptr;
    WORD flags;
    std::memcpy(&flags, r->data + 62, 2);
    if (flags & (0x0400 | 0x1000)) return nullptr;
    return const_cast<record_storage*>(r);
}

/* Inside a table a list's offsets count from the cell: an inch less. */
void LowerCellOffsets(BYTE* definition) {
    for (size_t at : {size_t(72), size_t(76)}) {
        WORD offset;
        std::memcpy(&offset, definition + at, 2);
        if (offset < 1440) continue;
        offset = (WORD)(offset - 1440);
        std::memcpy(definition + at, &offset, 2);
    }
}

/* A list as the first content of a table cell takes the cell's own first
 * paragraph (its definition, its reference and its empty text) rather than
 * leaving it empty above the list: the cell's definition, changed to the
 * list's, is kept as a new one the cell's reference names. */
bool FirstInCell(HTMLImportContext* context, const paragraph_change& change, chunkproc_info* state) {
    record_storage* cell = UntouchedCellParagraph(context);
    if (!cell) return false;
    BYTE definition[92];
    std::memcpy(definition, cell->data, sizeof definition);
    const WORD id = NextParagraphId(state);
    SetDefinitionId(definition, id);
    ApplyParagraphChange(context, definition, change);
    record_storage* made = nullptr;
    context->convert_status = TakeCellParagraph(context, cell, id, definition, &made);
    if (context->convert_status) return false;
    std::memcpy(context->pabdef, definition, sizeof definition);
    context->list_pabdef[Slot(context->list_depth)] = made;
    context->list_item_pending = 1;
    context->paragraph_text_size = 0;
    return true;
}

/* A definition's list style (its flags' bullet, number and list bits)
 * taken away. */
void WithoutListStyle(BYTE* definition) {
    WORD flags, flags2;
    std::memcpy(&flags, definition + 62, 2);
    std::memcpy(&flags2, definition + 68, 2);
    flags &= 0xF801;
    flags2 &= 0xC7FD;
    std::memcpy(definition + 62, &flags, 2);
    std::memcpy(definition + 68, &flags2, 2);
}

/* A paragraph of no list style at the body's margin, for what follows an
 * outermost list (a following li keeps its item pending). */
void ContinuationParagraph(chunkproc_info* state, HTMLImportContext* context, bool item_next) {
    paragraph_change change;
    ParseImportParagraph(state, context,
                         "-LIST_TYPE LeftMargin='1.000000'  FirstLineLeftMargin='1.000000' "
                         "LeftMarginOffset='1.000000' FirstLeftMarginOffset='1.000000'",
                         &change);
    context->convert_status = kOK;
    BYTE definition[92];
    std::memcpy(definition, context->pabdef, sizeof definition);
    ApplyParagraphChange(context, definition, change);
    if (context->table_level > 0) LowerCellOffsets(definition);
    if (!item_next) WithoutListStyle(definition);
    EmitParagraphWithDefinition(state, context, definition, true);
    context->list_item_pending = item_next ? 1 : 0;
}

/* The end of an outermost list with no definition before it (the list
 * opens the body or a block): the content after it, up where the list and
 * the items it ends have no next sibling, continues in a paragraph of no
 * list style at the body's margin. */
void ContinueAfterOutermost(chunkproc_info* state, HTMLImportContext* context, Node* list) {
    Node* e = list;
    while (e && (e->tag == tag_li || e->tag == tag_ol || e->tag == tag_ul) && !e->next) e = e->parent;
    if (!e || !e->next) return;
    Node* next = e->next;
    if (next->tag && (next->tag->model & CM_PARAGRAPH_BLOCK)) return;
    /* A table after the list still gets the paragraph: in the list's last
     * item it would stand inside that item on the page. */
    if (next->tag == tag_div) return;
    ContinuationParagraph(state, context, next->tag == tag_li);
}

bool IsBlankText(const HTMLImportContext* context, const Node* n) {
    const Lexer* lexer = context->lexer;
    if (n->type != TextNode || !lexer || !lexer->lexbuf) return false;
    for (DWORD at = n->start; at < n->end && at < lexer->lexsize; at++)
        if (!std::isspace((unsigned char)lexer->lexbuf[at])) return false;
    return true;
}

/* The li a p or div belongs to, through p and div elements only; else null. */
Node* ItemOf(Node* block) {
    if (block->tag != tag_p && block->tag != tag_div) return nullptr;
    for (Node* up = block->parent; up; up = up->parent) {
        if (up->tag == tag_li) return up;
        if (up->tag != tag_p && up->tag != tag_div) return nullptr;
    }
    return nullptr;
}

/* Nothing but blanks stands before the block in its item. */
bool AtItemStart(HTMLImportContext* context, Node* block, Node* item) {
    for (Node* n = block; n && n != item; n = n->parent)
        for (Node* before = n->prev; before; before = before->prev)
            if (!IsBlankText(context, before)) return false;
    return true;
}

/* The element before a node, blank text passed over. */
Node* ElementBefore(HTMLImportContext* context, Node* node) {
    Node* before = node->prev;
    while (before && before->type == TextNode && IsBlankText(context, before)) before = before->prev;
    return before;
}

}  // namespace

bool ListItemBlock(chunkproc_info* state, HTMLImportContext* context, Node* block, bool start) {
    Node* item = ItemOf(block);
    if (!item) return false;
    if (start && !AtItemStart(context, block, item)) {
        /* A paragraph's margins show as a blank line above it. */
        context->convert_status = WriteLineBreak(state, context);
        if (block->tag == tag_p) context->convert_status = WriteLineBreak(state, context);
    }
    return true;
}

void BeginList(chunkproc_info* state, HTMLImportContext* context, Node* list) {
    const char* cls = FindAttrValuePtr(list, "class");
    if (list->tag == tag_ul && cls && strcasecmp(cls, "RTTabUL") == 0) {
        context->skip_children = 1;
        return;
    }
    /* A numbered list right after another is a list of its own, its numbers
     * starting again: an empty paragraph of no list style stands between them
     * (rich text numbers on through list paragraphs that follow each other). */
    if (context->list_depth == 0 && list->tag == tag_ol && ElementBefore(context, list) &&
        ElementBefore(context, list)->tag == tag_ol)
        ContinuationParagraph(state, context, false);
    if (context->list_depth == 0) context->list_pabdef[0] = DefinitionBefore(context);
    if (context->list_depth < 0xFFFF) ++context->list_depth;
    node_styles list_styles(context, list);
    std::string made;
    const std::string& text = ListText(context, list_styles, &made);
    paragraph_change change;
    ParseImportParagraph(state, context, text.c_str(), &change);
    context->convert_status = kOK;
    if (context->table_level > 0 && FirstInCell(context, change, state)) return;
    BYTE definition[92];
    std::memcpy(definition, context->pabdef, sizeof definition);
    const WORD id = NextParagraphId(state);
    SetDefinitionId(definition, id);
    ApplyParagraphChange(context, definition, change);
    if (context->table_level > 0) LowerCellOffsets(definition);
    BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
    CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
    context->list_item_pending = 1;
    context->convert_status = EmitDefinition(context, definition);
    std::memcpy(context->pabdef, definition, sizeof definition);
    context->list_pabdef[Slot(context->list_depth)] = context->last_added;
    EmitParagraphStart(context, id, false);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
}

void BeginListItem(chunkproc_info* state, HTMLImportContext* context, Node* li) {
    if (context->list_item_pending) {
        context->list_item_pending = 0;
        return;
    }
    Node* parent = li->parent;
    std::string text;
    if (parent && (parent->tag == tag_ul || parent->tag == tag_ol)) {
        node_styles li_styles(context, li), parent_styles(context, parent);
        const char* check = parent->tag == tag_ul ? CheckStyle(li_styles, parent_styles, context->editor_mode) : nullptr;
        if (check) {
            text = check;
        } else {
            std::string v = ListValue(li_styles);
            if (v.empty()) v = ListValue(parent_styles);
            text = parent->tag == tag_ul ? Unordered(v.empty() ? nullptr : v.c_str(), context->list_depth)
                                         : Ordered(v.empty() ? nullptr : v.c_str());
        }
    }
    paragraph_change change;
    ParseImportParagraph(state, context, text.c_str(), &change);
    BYTE definition[92];
    std::memcpy(definition, context->pabdef, sizeof definition);
    ApplyParagraphChange(context, definition, change);
    EmitParagraphWithDefinition(state, context, definition, false);
    context->list_item_pending = 0;
}

void EndList(chunkproc_info* state, HTMLImportContext* context, Node* list) {
    if (context->list_item_pending) {
        context->list_item_pending = 0;
    } else if (context->list_depth <= 1 && context->list_pabdef[0]) {
        const record_storage* before = context->list_pabdef[0];
        const size_t n = before->record_length < 92 ? before->record_length : 92;
        std::memset(context->pabdef, 0, sizeof context->pabdef);
        std::memcpy(context->pabdef, before->data, n);
        WORD id;
        std::memcpy(&id, context->pabdef + 4, 2);
        context->paragraph_id = id;
        Node* next = list->next;
        if (next && !(next->tag && (next->tag->model & CM_PARAGRAPH_BLOCK))) {
            context->convert_status = EmitParagraphStart(context, id, true);
            WriteEmptyText(state, context);
            context->paragraph_text_size = 0;
        }
    } else if (context->list_depth <= 1) {
        ContinueAfterOutermost(state, context, list);
    } else if (context->list_depth > 1) {
        /* Content after a nested list, and the next item of the enclosing
         * list when the nested one ends its item, continue at the enclosing
         * list's level. */
        Node* outer = list->parent;
        while (outer && outer->tag != tag_ul && outer->tag != tag_ol) outer = outer->parent;
        if (outer && context->list_pabdef[Slot(context->list_depth - 1)]) {
            const record_storage* level = context->list_pabdef[Slot(context->list_depth - 1)];
            std::memset(context->pabdef, 0, sizeof context->pabdef);
            std::memcpy(context->pabdef, level->data, level->record_length < 92 ? level->record_length : 92);
            /* What stands after the nested list in the enclosing item goes on
             * that item at its margins, without a bullet or number of its own
             * (blanks before the item's end make no paragraph). */
            Node* next = list->next;
            while (next && IsBlankText(context, next)) next = next->next;
            if (next && next->tag != tag_li) {
                BYTE definition[92];
                std::memcpy(definition, context->pabdef, sizeof definition);
                WithoutListStyle(definition);
                EmitParagraphWithDefinition(state, context, definition, true);
            }
        }
    }
    if (context->list_depth > 0) --context->list_depth;
}
