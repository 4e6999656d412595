/* Paragraph mapping: the lookup that climbs from a node through its
 * ancestors (style attributes first, then rules, HTML attributes and
 * implying element names), margins added up along the tree, and the
 * paragraph property string of an element. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cmath>
#include <string>

#include <vadav/env.h>

#include "import/blocks.h"
#include "import/css.h"
#include "base/numbers.h"
#include "import/queries.h"
#include "import/styles.h"
#include "session/session.h"

namespace {

/* False only where two first bytes rule out a case-blind match of the names
 * (ASCII bytes folded; any other byte is left to strcasecmp). */
inline bool MayMatchFirst(unsigned char a, unsigned char b) {
    if (a >= 128 || b >= 128) return true;
    if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + ('a' - 'A'));
    if (b >= 'A' && b <= 'Z') b = (unsigned char)(b + ('a' - 'A'));
    return a == b;
}

bool NameIn(const Node* node, std::initializer_list<const char*> names) {
    if (!node || !node->element) return false;
    for (const char* name : names)
        if (MayMatchFirst((unsigned char)node->element[0], (unsigned char)name[0]) &&
            strcasecmp(node->element, name) == 0)
            return true;
    return false;
}

/* A node with a tag row carries that row's (lower-case) name: the rows
 * decide without comparing names. */
bool Is(const Node* n, const tag_row* row, const char* name) {
    if (n && n->element && n->tag) return n->tag == row;
    return NameIn(n, {name});
}
bool IsCell(const Node* n) {
    if (n && n->element && n->tag) return n->tag == tag_td || n->tag == tag_th;
    return NameIn(n, {"td", "th"});
}
bool BlockFamily(const Node* n) {
    if (n && n->element && n->tag)
        return n->tag == tag_div || n->tag == tag_p || n->tag == tag_blockquote || n->tag == tag_center;
    return NameIn(n, {"div", "p", "blockquote", "center"});
}
bool TableFamily(const Node* n) {
    if (n && n->element && n->tag)
        return n->tag == tag_td || n->tag == tag_th || n->tag == tag_tr || n->tag == tag_table;
    return NameIn(n, {"td", "th", "tr", "table"});
}

/* The climb's bounds, fixed by its starting node: a block element stays
 * among block elements, a table element among table elements. */
struct climb {
    explicit climb(Node* start) : block(BlockFamily(start)), table(TableFamily(start)) {}
    bool block, table;

    /* The ancestor after level within the bounds, or null. */
    Node* Above(Node* level) const {
        Node* parent = level->parent;
        if (!parent) return nullptr;
        if (block && !BlockFamily(parent)) return nullptr;
        if (table && !TableFamily(parent)) return nullptr;
        return parent;
    }
};

char* CopyName(const char* name) { return strdup(name); }

/* The element whose paragraph string is worked out, with the names it and
 * its ancestors declare (asked once for all of the string's lookups). */
struct para_element {
    HTMLImportContext* c;
    Node* node;
    unsigned long long above;
    bool May(unsigned long long bits) const { return (above & bits) != 0; }
};

/* The bits of the names the paragraph string looks up (StyleNameBits). */
struct para_names {
    unsigned long long bottom, top, line, width, indent, right, left, padding;
};

const para_names& ParaNames() {
    static const para_names names = {StyleNameBits("margin-bottom"), StyleNameBits("margin-top"),
                                     StyleNameBits("line-height"),   StyleNameBits("width"),
                                     StyleNameBits("text-indent"),   StyleNameBits("margin-right"),
                                     StyleNameBits("margin-left"),   StyleNameBits("padding-left")};
    return names;
}

/* A value looked up with the context's stores, released by the holder. */
struct found_value {
    found_value(const para_element& at, const char* name, unsigned long long bits, bool walkUp) {
        /* Declared nowhere above, with no attribute or name to ask: nothing
         * answers (the climb is left to tracing, which writes its lines). */
        if (!at.May(bits) && debug_level.load() < 4) return;
        text = StyleAttrElemDeclared(at.node, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, walkUp,
                                     &allocated, at.c->css_rules, at.c->css_rules_2, at.May(bits));
    }
    ~found_value() { FreeStyleValue(text, allocated); }
    found_value(const found_value&) = delete;
    found_value& operator=(const found_value&) = delete;
    DWORD allocated = 0;
    const char* text = nullptr;
};

/* " name='N.NNin'" as "%3.2f" prints the value. A value whose hundredths
 * are whole (most margins) is written without the formatter: printing it
 * rounds nothing. Four of these go into every block's string, each as one
 * append. */
void AppendInches(std::string& out, const char* name, double value) {
    const double hundredths = value * 100.0;
    const size_t name_length = strlen(name);
    if (value >= 0 && !std::signbit(value) && hundredths < 1e15 && name_length <= 48 &&
        hundredths == double((long long)hundredths)) {
        /* Built backwards from the end: ' ', the name, "='", the units, '.',
         * two digits, "in'". */
        char item[96];
        char* const end = item + sizeof item;
        char* at = end;
        const unsigned long long whole = (unsigned long long)hundredths;
        for (const char c : {'\'', 'n', 'i'}) *--at = c;
        *--at = char('0' + whole % 10);
        *--at = char('0' + whole % 100 / 10);
        *--at = '.';
        unsigned long long units = whole / 100;
        do {
            *--at = char('0' + units % 10);
            units /= 10;
        } while (units);
        *--at = '\'';
        *--at = '=';
        at -= name_length;
        memcpy(at, name, name_length);
        *--at = ' ';
        out.append(at, size_t(end - at));
        return;
    }
    out += ' ';
    out += name;
    char number[400];
    snprintf(number, sizeof number, "='%3.2fin'", value);
    out += number;
}

/* What a block's property text is made from: the lookups' outcomes, the
 * margins they add up to and the element's own facts. The text is a
 * function of these alone, so the walk's many alike blocks share one. Kept
 * zeroed as a whole: its bytes are the memo key. */
struct para_inputs {
    enum : unsigned char { kNoSpacing, kDouble, kOneAndHalf, kAboveDouble };
    enum : unsigned char { kRightWhole, kRightPercent, kRightInches, kRightNone };
    long first_percent_value, right_percent;
    float left, left_offset, first, first_offset, right_inches;
    unsigned char spacing[3];
    unsigned char rtl;
    unsigned char first_percent; /* FirstLeftMarginPercent instead of the two first-line margins */
    unsigned char right;
};

const struct {
    const char* property;
    const char* item;
    float doubled, half;
} kSpacingRows[] = {{"margin-bottom", "Below", 0.25f, 0.1f},
                    {"margin-top", "Above", 0.25f, 0.1f},
                    {"line-height", "InterLine", 0.5f, 0.25f}};

void Spacing(const para_element& at, para_inputs& in) {
    HTMLImportContext* c = at.c;
    Node* node = at.node;
    const para_names& names = ParaNames();
    const unsigned long long bits[3] = {names.bottom, names.top, names.line};
    for (size_t k = 0; k < 3; ++k) {
        const auto& row = kSpacingRows[k];
        found_value v(at, row.property, bits[k], false);
        bool line = row.doubled == 0.5f;
        unsigned char& out = in.spacing[k];
        if (v.text && !(line && strcasecmp(v.text, "normal") == 0)) {
            if (strcmp(v.text, "1.5em") == 0) {
                out = para_inputs::kDouble;
            } else if (strcmp(v.text, "0.5em") == 0) {
                out = para_inputs::kOneAndHalf;
            } else {
                float inches = CalculatedMarginFloat(c, v.text, 0.0f);
                if (inches >= row.doubled)
                    out = para_inputs::kDouble;
                else if (line ? inches >= row.half : inches > row.half)
                    out = para_inputs::kOneAndHalf;
            }
        } else if (strcmp(row.item, "Above") == 0 && Is(node, tag_p, "p") && !IsCell(node->parent)) {
            const char* cls = FindAttrValuePtr(node, "class");
            if (!cls || strcasecmp(cls, "MsoNormal") != 0) out = para_inputs::kAboveDouble;
        }
    }
}

/* The Justify value: the align attribute, else text-align, else what the
 * block takes from the elements around it as a browser inherits it (their
 * text-align, their align attribute but a table's, which places the table;
 * a center element and a header cell centre), else left; a looked-up value
 * is copied to *held. */
const char* Justify(const para_element& at, std::string* held) {
    HTMLImportContext* c = at.c;
    static const unsigned long long kAlign = StyleNameBits("text-align");
    for (Node* node = at.node; node && node->tag != tag_body && node->tag != tag_html; node = node->parent) {
        if (node != at.node && node->tag == tag_center) return "center";
        const char* align = node->tag == tag_table ? nullptr : FindAttrValuePtr(node, "align");
        if (align && *align) return align;
        DWORD allocated = 0;
        const char* text =
            at.May(kAlign) ? FindStyleValue(node, "text-align", &allocated, c->css_rules, c->css_rules_2) : nullptr;
        if (text) {
            *held = text;
            FreeStyleValue(text, allocated);
            return held->c_str();
        }
        if (node == at.node && Is(node, tag_center, "center")) return "center";
        if (node != at.node && node->tag == tag_th) return "center";
    }
    return "left";
}

void Margins(const para_element& at, para_inputs& in) {
    HTMLImportContext* c = at.c;
    Node* node = at.node;
    const para_names& names = ParaNames();
    found_value width(at, "width", names.width, false);
    float w = width.text ? CalculatedMarginFloat(c, width.text, 0.0f) : 0.0f;
    /* A margin declared nowhere above adds nothing at any level. */
    const bool left = at.May(names.left), padding = at.May(names.padding);
    float l0 = left ? CumulativeMarginFloat(c, node, "margin-left", 0, FALSE) : 0.0f;
    float a = 1.0f + (left ? CumulativeMarginFloat(c, node, "margin-left", 2, FALSE) : 0.0f);
    if (c->table_level == 0) l0 += 1.0f;
    if (Is(node, tag_blockquote, "blockquote") && a == 1.0f) {
        a += 0.25f;
        l0 += 0.25f;
    }
    float p0 = padding ? CumulativeMarginFloat(c, node, "padding-left", 0, FALSE) : 0.0f;
    float p2 = padding ? CumulativeMarginFloat(c, node, "padding-left", 2, FALSE) : 0.0f;
    in.left = a + p2;
    in.left_offset = l0 + p0;

    found_value indent(at, "text-indent", names.indent, true);
    if (indent.text && strchr(indent.text, '%')) {
        in.first_percent = 1;
        in.first_percent_value = Saturate<long>(a + strtof(indent.text, nullptr));
    } else {
        float i = indent.text ? CalculatedMarginFloat(c, indent.text, 0.0f) : 0.0f;
        if (c->table_level == 0 && i >= 1.0f) i -= 1.0f;
        in.first = a + p2 + i;
        in.first_offset = l0 + p0 + i;
    }

    found_value right(at, "margin-right", names.right, true);
    in.right = para_inputs::kRightNone;
    if (right.text && strchr(right.text, '%')) {
        long n = strtol(right.text, nullptr, 10);
        if (n > 0) {
            in.right = para_inputs::kRightPercent;
            in.right_percent = 100 - n;
        }
    } else if (right.text) {
        float r = CalculatedMarginFloat(c, right.text, 0.0f);
        if (r - a > 0.01f) {
            in.right = para_inputs::kRightInches;
            in.right_inches = r + 1.0f;
        }
    } else if (w > 0.0f) {
        in.right = para_inputs::kRightInches;
        in.right_inches = a + w;
    } else {
        in.right = para_inputs::kRightWhole;
    }
}

/* The property text of the inputs and the Justify value. */
void Format(const para_inputs& in, const char* justify, std::string& out) {
    out = "-LIST_TYPE";
    for (size_t k = 0; k < 3; ++k) {
        const char* item = kSpacingRows[k].item;
        switch (in.spacing[k]) {
            case para_inputs::kDouble:
                out += std::string(" ") + item + "=DOUBLE";
                break;
            case para_inputs::kOneAndHalf:
                out += std::string(" ") + item + "='1.5'";
                break;
            case para_inputs::kAboveDouble:
                out += " Above='double'";
                break;
            default:
                break;
        }
    }
    out += std::string(" Justify='") + justify + "'";
    out += in.rtl ? " +RTL" : " -RTL";
    AppendInches(out, "LeftMargin", in.left);
    AppendInches(out, "LeftMarginOffset", in.left_offset);
    if (in.first_percent) {
        char item[64];
        snprintf(item, sizeof item, " FirstLeftMarginPercent='%ld%%'", in.first_percent_value);
        out += item;
    } else {
        AppendInches(out, "LeftMarginFirst", in.first);
        AppendInches(out, "FirstLeftMarginOffset", in.first_offset);
    }
    if (in.right == para_inputs::kRightPercent) {
        char item[64];
        snprintf(item, sizeof item, " RightMarginPercent='%ld'", in.right_percent);
        out += item;
    } else if (in.right == para_inputs::kRightInches) {
        AppendInches(out, "RightMarginOffset", in.right_inches);
    } else if (in.right == para_inputs::kRightWhole) {
        out += " RightMarginPercent='100%'";
    }
}

}  // namespace

const char* StyleAttrElem(Node* node, const char* property, const char* attribute, const char* imply1,
                          const char* imply2, const char* imply3, const char* imply4, BYTE* kind, BOOL walkUp,
                          DWORD* allocated, _CSSSRuleHeader* first, _CSSSRuleHeader* second) {
    const bool declared = node && property && StyleMayBeFound(node, property, first, second);
    return StyleAttrElemDeclared(node, property, attribute, imply1, imply2, imply3, imply4, kind, walkUp, allocated,
                                 first, second, declared);
}

const char* StyleAttrElemDeclared(Node* node, const char* property, const char* attribute, const char* imply1,
                                  const char* imply2, const char* imply3, const char* imply4, BYTE* kind, BOOL walkUp,
                                  DWORD* allocated, _CSSSRuleHeader* first, _CSSSRuleHeader* second, bool declared) {
    if (kind) kind[0] = kind[1] = 0;
    DWORD ignored = 0;
    if (!allocated) allocated = &ignored;
    *allocated = 0;
    if (!node) return nullptr;
    const bool trace = debug_level.load() >= 4;
    if (trace && property && attribute)
        AddInLogMessageText("StyleAttrElem: propname=%s  attrname=%s", 0, property, attribute);
    /* Nothing above declares the property: only attributes and names are left. */
    if (!declared) property = nullptr;
    /* Nothing left to look for: the climb would find nothing (most lookups
     * of a page without styles end here). */
    if (!property && !attribute && !imply1 && !imply2 && !imply3 && !imply4 && !trace) return nullptr;
    const climb bounds(walkUp ? node : nullptr);
    if (property) {
        for (Node* level = node; level; level = walkUp ? bounds.Above(level) : nullptr) {
            if (const char* v = FindStyleValue(level, property, allocated, nullptr, nullptr)) {
                if (kind) kind[0] = 1;
                if (trace) AddInLogMessageText("StyleAttrElem: found propname with value=%s", 0, v);
                return v;
            }
        }
    }
    const char* implied[4] = {imply1, imply2, imply3, imply4};
    for (Node* level = node; level; level = walkUp ? bounds.Above(level) : nullptr) {
        if (trace) AddInLogMessageText("StyleAttrElem: node_->element=%s", 0, level->element ? level->element : "");
        /* The style attributes were searched above; only the rules are left. */
        if (property && (first || second) && !IsSectionContainerDiv(level))
            if (const char* v = FindStyleValueFromCSSRules(level, property, allocated, first, second)) {
                if (kind) kind[0] = 1;
                if (trace) AddInLogMessageText("StyleAttrElem: found propname with value=%s", 0, v);
                return v;
            }
        if (attribute)
            if (const char* v = FindAttrValuePtr(level, attribute)) {
                if (kind) kind[0] = 2;
                if (trace) AddInLogMessageText("StyleAttrElem: found attribute with value=%s", 0, v);
                return v;
            }
        for (int i = 0; i < 4; i++)
            if (implied[i] && level->element &&
                MayMatchFirst((unsigned char)level->element[0], (unsigned char)implied[i][0]) &&
                strcasecmp(level->element, implied[i]) == 0) {
                char* copy = CopyName(implied[i]);
                if (!copy) return nullptr;
                *allocated = 1;
                if (kind) kind[0] = (BYTE)(3 + i);
                return copy;
            }
    }
    return nullptr;
}

void StyleAttrElemUndeclared(Node* node, attr_elem_lookup* lookups, size_t count, const tag_row* const* answering,
                             size_t answering_count) {
    size_t open = 0;
    bool climbs = false;
    for (size_t k = 0; k < count; ++k) {
        lookups[k].kind = 0;
        lookups[k].value = nullptr;
        ++open;
        climbs = climbs || lookups[k].walkUp;
    }
    const climb bounds(climbs ? node : nullptr);
    for (Node* level = node; level && open; level = climbs ? bounds.Above(level) : nullptr) {
        /* A level without attributes whose row no lookup names answers none. */
        if (answering && level->tag && level->element && !level->attributes) {
            bool answers = false;
            for (size_t i = 0; i < answering_count && !answers; ++i) answers = level->tag == answering[i];
            if (!answers) continue;
        }
        const bool first = level == node;
        for (size_t k = 0; k < count; ++k) {
            attr_elem_lookup& l = lookups[k];
            if (l.kind || (!first && !l.walkUp)) continue;
            if (l.attribute && level->attributes)
                if (const char* v = FindAttrValuePtr(level, l.attribute)) {
                    l.kind = 2;
                    l.value = v;
                    --open;
                    continue;
                }
            if (!level->element || !(l.implied[0] || l.implied[1] || l.implied[2] || l.implied[3])) continue;
            if (l.rows && level->tag) {
                /* A node with a row carries that row's name: the rows decide. */
                for (int i = 0; i < 4; i++)
                    if (l.implied[i] && level->tag == l.rows[i]) {
                        l.kind = (BYTE)(3 + i);
                        l.value = l.implied[i];
                        --open;
                        break;
                    }
                continue;
            }
            for (int i = 0; i < 4; i++)
                if (l.implied[i] && MayMatchFirst((unsigned char)level->element[0], (unsigned char)l.implied[i][0]) &&
                    strcasecmp(level->element, l.implied[i]) == 0) {
                    l.kind = (BYTE)(3 + i);
                    l.value = l.implied[i];
                    --open;
                    break;
                }
        }
    }
}

float CumulativeMarginFloat(HTMLImportContext* context, Node* node, const char* property, WORD level, BOOL stopAtCell) {
    /* Climbs one ancestor per call; the tree's depth bounds it. */
    if (!node || !context) return 0.0f;
    /* Declared nowhere above: every level adds nothing. */
    if (!StyleMayBeFound(node, property, context->css_rules, context->css_rules_2)) return 0.0f;
    DWORD allocated = 0;
    const char* text = StyleAttrElemDeclared(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             FALSE, &allocated, context->css_rules, context->css_rules_2, true);
    if (text) {
        float own = strchr(text, '%') ? 0.075f * strtof(text, nullptr) : CalculatedMarginFloat(context, text, 0.0f);
        FreeStyleValue(text, allocated);
        if (level == 0) return own;
        if (level == 1) return CumulativeMarginFloat(context, node->parent, property, 2, stopAtCell);
        return own + CumulativeMarginFloat(context, node->parent, property, (WORD)(level + 1), stopAtCell);
    }
    if (!IsCell(node)) return CumulativeMarginFloat(context, node->parent, property, level, stopAtCell);
    if (level == 0 || stopAtCell) return 0.0f;
    return CumulativeMarginFloat(context, node->parent, property, (WORD)(level + 1), stopAtCell);
}

int OnlyDefaultParaAttributes(Node* node) {
    if (!node) return 1;
    for (AttVal* a = node->attributes; a; a = a->next) {
        const char* name = a->attribute ? a->attribute : "";
        const char* value = a->value ? a->value : "";
        if (strcmp(name, "dir") == 0 && (!*value || strcmp(value, "ltr") == 0)) continue;
        if (strcmp(name, "align") == 0 && (!*value || strcmp(value, "left") == 0)) continue;
        return 0;
    }
    return 1;
}

void CalculateParagraphSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size) {
    if (!buffer || !size) return;
    buffer[0] = '\0';
    if (!context || !node) return;
    const para_element at{context, node, StyleNamesAbove(node, context->css_rules, context->css_rules_2)};
    para_inputs in;
    memset(&in, 0, sizeof in); /* padding included: the bytes are the key */
    Spacing(at, in);
    std::string held;
    const char* justify = Justify(at, &held);
    in.rtl = context->right_to_left ? 1 : 0;
    Margins(at, in);
    /* The key: the mark of a block's text, the inputs' bytes and the
     * Justify value (a rare long one goes without the memo). */
    char key[1 + sizeof in + 128];
    const size_t justify_length = strlen(justify);
    const bool keyed = justify_length <= sizeof key - 1 - sizeof in;
    const std::string_view key_view(key, 1 + sizeof in + justify_length);
    const std::string* text = nullptr;
    if (keyed) {
        key[0] = 'P';
        memcpy(key + 1, &in, sizeof in);
        memcpy(key + 1 + sizeof in, justify, justify_length);
        text = FindParagraphText(context, key_view);
    }
    std::string made;
    if (!text) {
        made.reserve(512); /* the whole string, grown once */
        Format(in, justify, made);
        if (keyed) KeepParagraphText(context, key_view, made);
        text = &made;
    }
    const size_t length = strnlen(text->c_str(), size - 1);
    memcpy(buffer, text->c_str(), length);
    buffer[length] = '\0';
}
