/* Border mapping: an element's frame (thickness per side, style, colour,
 * shadow, outer margins of images, paddings) and a table cell's border
 * colour and style as property strings for the record builders. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "import/css.h"
#include "base/numbers.h"
#include "import/queries.h"
#include "import/styles.h"
#include "session/html_tags.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* A node with a tag row carries that row's name: the rows decide without
 * comparing names. */
bool NameIs(const Node* node, const tag_row* row, const char* name) {
    // A missing node or a node without an element name matches nothing, so callers may pass a
    // parent or child without testing it first.
    if (!node || !node->element) return false;
    // Row pointers are compared when the node has a row; the name comparison, case aside, is only
    // for nodes without one.
    return node->tag ? node->tag == row : strcasecmp(node->element, name) == 0;
}

/* The names an element and its ancestors declare (StyleNamesAbove), asked
 * once for all of a frame's lookups: a name none of them declares is found
 * in no style of the element or of those above it. */
struct declared_names {
    // Zero means that neither the node nor an ancestor declares a style name, which makes Has
    // false for every name.
    unsigned long long bits;
    // A shared bit means only that a lookup may find something. No shared bit means that it
    // cannot, so the lookup can be left out.
    bool Has(const char* name) const { return bits && (bits & StyleNameBits(name)); }
};

declared_names NamesOf(HTMLImportContext* c, Node* node) {
    return {StyleNamesAbove(node, c->css_rules, c->css_rules_2)};
}

/* FindStyleValue of the element or of one above it. */
const char* Find(HTMLImportContext* c, const declared_names& names, Node* node, const char* name,
                 DWORD* allocated) {
    *allocated = 0;
    // With the flag cleared first, a skipped lookup gives null and 0, which FreeStyleValue
    // accepts. Callers can therefore release the result without asking whether a lookup took
    // place.
    return names.Has(name) ? FindStyleValue(node, name, allocated, c->css_rules, c->css_rules_2) : nullptr;
}

/* A lookup's text with its release; kind is StyleAttrElem's source kind. */
struct looked_up {
    looked_up(HTMLImportContext* c, const declared_names& names, Node* node, const char* property,
              const char* attribute, bool walkUp) {
        // The text may belong to the tree or a rule, or be a copy to free; allocated tells which,
        // and the destructor passes both on. Copying is deleted because two objects would release
        // the same text. The text is valid only while this object lives, so whatever must last
        // longer is copied out.
        text = StyleAttrElemDeclared(node, property, attribute, nullptr, nullptr, nullptr, nullptr, kind,
                                     walkUp, &allocated, c->css_rules, c->css_rules_2, names.Has(property));
    }
    ~looked_up() { FreeStyleValue(text, allocated); }
    looked_up(const looked_up&) = delete;
    looked_up& operator=(const looked_up&) = delete;
    DWORD allocated = 0;
    BYTE kind[2] = {0, 0};
    const char* text = nullptr;
};

/* A length in inches: a per-cent value counts its number as inches. */
float Inches(HTMLImportContext* c, const char* text) {
    // Absent or empty text gives 0, which the callers treat as nothing to write, since they emit
    // an item only above 0.
    if (!text || !*text) return 0.0f;
    return strchr(text, '%') ? strtof(text, nullptr) : CalculatedMarginFloat(c, text, 0.0f);
}

int Pixels(HTMLImportContext* c, float inches) {
    float pixel = c->pixel_factor > 0.0f ? c->pixel_factor : 15.0f;
    // There are 1440 units to the inch, and pixel_factor is the number of units in a pixel. With
    // the fallback of 15, half an inch is 720 / 15 = 48 pixels and a whole inch is 96.
    double value = (double)inches * 1440.0 / pixel;
    /* inches came from pixels through a float: a hair below a whole number is that number */
    value += 1e-4;
    return value > 2e9 ? 2000000000 : Saturate<int>(value);
}

// Each item begins with its own blank, so items can be joined in any order without a separator,
// and a finished string that is not empty starts with a blank.
void AppendItem(std::string& out, const char* key, const std::string& value) {
    out.append(" ").append(key).append("='").append(value).append("'");
}

void AppendPixels(std::string& out, const char* key, int pixels) {
    char item[64];
    snprintf(item, sizeof item, " %s='%d'", key, pixels);
    out += item;
}

// Only "hidden" is translated; any other word passes through in its own spelling and case. The
// result is a string of its own, so it survives the release of the looked-up text.
std::string StyleWord(const char* value) { return strcasecmp(value, "hidden") == 0 ? "none" : value; }

void OuterMargins(HTMLImportContext* c, const declared_names& names, Node* node, std::string& out) {
    static const struct {
        const char *margin, *attribute, *second, *item, *secondItem;
    } kPairs[] = {{"margin-left", "hspace", "margin-right", "OuterLeft", "OuterRight"},
                  {"margin-top", "vspace", "margin-bottom", "OuterTop", "OuterBottom"}};
    for (const auto& pair : kPairs) {
        // walkUp is false: the margins written are the image's own and not those of an element
        // around it.
        looked_up first(c, names, node, pair.margin, pair.attribute, false);
        float inches = first.text ? Inches(c, first.text) : 0.0f;
        if (inches > 0.0f) AppendPixels(out, pair.item, Pixels(c, inches));
        // With source kind 2 the one value serves both sides: half an inch gives OuterLeft='48'
        // and OuterRight='48' at the fallback pixel size, and the second margin is not looked up.
        // With other kinds the opposite side is asked for separately.
        if (first.text && first.kind[0] == 2) {
            if (inches > 0.0f) AppendPixels(out, pair.secondItem, Pixels(c, inches));
            continue;
        }
        looked_up second(c, names, node, pair.second, nullptr, false);
        float more = second.text ? Inches(c, second.text) : 0.0f;
        if (more > 0.0f) AppendPixels(out, pair.secondItem, Pixels(c, more));
    }
}

/* Sides in the order written; returns whether a style was written. */
bool Sides(HTMLImportContext* c, const declared_names& names, Node* node, bool walkUp, const char* b,
           BOOL skipZero, std::string& out, bool* shadow) {
    // The bottom row must stay first, because the shadow test in the loop is tied to kSides[0] and
    // has to run before a thickness is written.
    static const struct {
        const char *width, *style, *item;
    } kSides[] = {{"border-bottom-width", "border-bottom-style", "BorderThicknessBottom"},
                  {"border-top-width", "border-top-style", "BorderThicknessTop"},
                  {"border-left-width", "border-left-style", "BorderThicknessLeft"},
                  {"border-right-width", "border-right-style", "BorderThicknessRight"}};
    bool styled = false;
    for (const auto& side : kSides) {
        looked_up width(c, names, node, side.width, nullptr, walkUp);
        // A bottom and a right width that both read as 12 stand for a drop shadow, not a frame.
        // The function then leaves before any thickness or style is written, and *shadow tells the
        // caller why no style came. If only the bottom is 12, it is treated as an ordinary width.
        if (side.item == kSides[0].item && width.text && atoi(width.text) == 12) {
            looked_up right(c, names, node, "border-right-width", nullptr, walkUp);
            if (right.text && atoi(right.text) == 12) {
                out += " BorderEffects='DROP_SHADOW'";
                *shadow = true;
                return false;
            }
        }
        // A side without a declared width takes the border attribute's text. It does not look for
        // a style, so if all four sides go this way the result is false and the caller searches
        // for the style itself.
        if (!width.text) {
            if (!(skipZero && b[0] == '0')) AppendItem(out, side.item, b);
            continue;
        }
        if (skipZero && width.text[0] == '0') continue;
        // A width that is declared but empty counts as 1.
        AppendItem(out, side.item, width.text[0] ? width.text : "1");
        // One BorderStyle serves the whole frame: it comes from the first side written with a
        // declared width. If bottom is dashed and top dotted, the item says dashed.
        if (styled) continue;
        looked_up style(c, names, node, side.style, nullptr, walkUp);
        AppendItem(out, "BorderStyle", style.text ? StyleWord(style.text) : "SOLID");
        styled = true;
    }
    return styled;
}

/* A thickness item whose width is not zero. */
bool HasThickness(const std::string& out) {
    for (size_t at = out.find("BorderThickness"); at != std::string::npos; at = out.find("BorderThickness", at + 1)) {
        // Looks at the first character of each quoted value. One is there to read because the
        // writers replace an empty width by "1" and an empty border attribute by "0".
        size_t quote = out.find('\'', at);
        if (quote != std::string::npos && quote + 1 < out.size() && out[quote + 1] != '0') return true;
    }
    return false;
}

/* The levels above the element are its ancestors: the element's names
 * hold theirs. */
void Paddings(HTMLImportContext* c, const declared_names& names, Node* node, std::string& out) {
    static const struct {
        const char *padding, *margin, *item;
    } kRows[] = {{"padding-left", "margin-left", "PaddingLeft"},
                 {"padding-right", "margin-right", "PaddingRight"},
                 {"padding-top", "margin-top", "PaddingTop"},
                 {"padding-bottom", "margin-bottom", "PaddingBottom"}};
    for (const auto& row : kRows) {
        // Each padding climbs on its own, so the left one may come from the element and the top
        // one from a div further up.
        Node* level = node;
        float inches = 0.0f;
        for (;;) {
            looked_up v(c, names, level, row.padding, nullptr, false);
            // The nearest declared padding ends the climb even when it is zero, so an element's
            // own zero hides its ancestors' paddings and no item is written. A quarter inch on an
            // enclosing div gives 0.25 * 1440 / 15 = 24, thus PaddingLeft='24'.
            if (v.text) {
                inches = Inches(c, v.text);
                break;
            }
            DWORD allocated = 0;
            // A margin on the same side stops the climb at an ancestor, but the element's own
            // margin does not. Beyond that the climb passes only into div, p, center and
            // blockquote parents, so a table cell's padding is not taken over by what it contains.
            const char* margin = level == node ? nullptr : Find(c, names, level, row.margin, &allocated);
            FreeStyleValue(margin, allocated);
            Node* parent = level->parent;
            if (margin || !parent ||
                !(NameIs(parent, tag_div, "div") || NameIs(parent, tag_p, "p") ||
                  NameIs(parent, tag_center, "center") || NameIs(parent, tag_blockquote, "blockquote")))
                break;
            level = parent;
        }
        if (inches > 0.0f) AppendPixels(out, row.item, Pixels(c, inches));
    }
}

std::string CellColour(const char* value) {
    std::string v(value);
    // Cuts a list down to its first colour: "#fff #000" gives "#fff". Without a blank, find
    // returns npos and the whole text is kept.
    if (v[0] == '#') return v.substr(0, v.find(' '));
    // The cut is at the parenthesis and not at a blank, since blanks may stand between the
    // numbers: "rgb(1, 2, 3) red" gives "rgb(1, 2, 3)".
    if (strncasecmp(v.c_str(), "rgb", 3) == 0) return v.substr(0, v.find(')') == std::string::npos ? v.size() : v.find(')') + 1);
    const char* rgb = strcasestr(value, "rgb");
    if (rgb) {
        std::string from(rgb);
        size_t close = from.find(')');
        return close == std::string::npos ? from : from.substr(0, close + 1);
    }
    // Reached only when no "rgb" occurs in the value: "thin #00f solid" gives "#00f". A text with
    // neither form is returned whole, as a colour name is.
    size_t hash = v.find('#');
    if (hash != std::string::npos) {
        std::string from = v.substr(hash);
        return from.substr(0, from.find(' '));
    }
    return v;
}

const char* CellStyle(HTMLImportContext* c, Node* node, const char* value) {
    static const struct {
        const char* word;
        const char* style;
    } kWords[] = {{"solid", "solid"},     {"dashed", "solid"},   {"dotted", "solid"},  {"groove", "emboss"},
                  {"emboss", "emboss"},   {"inset", "emboss"},   {"ridge", "extrude"}, {"extrude", "extrude"},
                  {"outset", "extrude"},  {"none", "none"},      {"hidden", "none"}};
    // The table's order decides, not the order of words in the value: "none solid" gives "solid",
    // because that row is tried first.
    for (const auto& w : kWords)
        if (strcasestr(value, w.word)) return w.style;
    // For a style outside the table, such as "double", the first width found decides: "3px" gives
    // "solid", "0" gives "none". Without any width the answer is "solid".
    for (const char* name : {"border-width", "border-top-width", "border-left-width"}) {
        DWORD allocated = 0;
        const char* width = FindStyleValue(node, name, &allocated, c->css_rules, c->css_rules_2);
        if (!width) continue;
        int pixels = atoi(width);
        FreeStyleValue(width, allocated);
        return pixels < 1 ? "none" : "solid";
    }
    return "solid";
}

bool Holds(const char* buffer, const char* item) { return strstr(buffer, item) != nullptr; }

void AppendTo(char* buffer, size_t size, const std::string& text) {
    // An item goes in whole or not at all, so the buffer never ends in half an item. With size 64
    // and 40 bytes used, 23 more fit with the terminator and 24 do not. A buffer without a
    // terminator counts as full and stays unchanged.
    size_t used = strnlen(buffer, size);
    if (used + text.size() < size) memcpy(buffer + used, text.c_str(), text.size() + 1);
}

}  // namespace

void CalculateBorderSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size, BOOL skipZero) {
    if (!buffer || !size) return;
    // Cleared before the other arguments are tested, so a missing context or node leaves an empty
    // string.
    buffer[0] = '\0';
    if (!context || !node) return;
    const bool trace = debug_level.load() >= 3;
    if (trace) AddInLogMessageText("CalcBorderSetFromHTML: Step 1", 0);
    const bool image = NameIs(node, tag_img, "img");
    const bool walkUp = !image;
    char b[16] = "0";
    // An attribute without a value counts as "1" and an absent one leaves "0". Longer text is cut
    // to 15 characters.
    if (AttVal* border = GetAttrByName(node, "border")) snprintf(b, sizeof b, "%s", border->value ? border->value : "1");
    if (!b[0]) snprintf(b, sizeof b, "0");

    /* Most elements declare no frame: then every lookup below answers none
     * at once. */
    const declared_names names = NamesOf(context, node);
    std::string out;
    if (image) OuterMargins(context, names, node, out);
    DWORD allocated = 0;
    const char* shadowValue = Find(context, names, node, "box-shadow", &allocated);
    if (shadowValue) out += " BorderEffects='DROP_SHADOW'";
    FreeStyleValue(shadowValue, allocated);

    bool shadow = false;
    bool styled = Sides(context, names, node, walkUp, b, skipZero, out, &shadow);
    if (!shadow) {
        for (const char* name : {"border-color", "border-top-color", "border-left-color"}) {
            looked_up colour(context, names, node, name, nullptr, true);
            if (!colour.text) continue;
            AppendItem(out, "BorderColor", colour.text);
            break;
        }
        if (trace) AddInLogMessageText("CalcBorderSetFromHTML: Step 6", 0);
    }
    // Sides gave no style, either because it found the shadow form, which gets the style 'none',
    // or because no side had a declared width to write.
    if (!styled) {
        if (shadow) {
            out += " BorderStyle='none'";
        } else {
            bool found = false;
            for (const char* name : {"border-style", "border-top-style", "border-left-style"}) {
                looked_up style(context, names, node, name, nullptr, true);
                if (!style.text) continue;
                AppendItem(out, "BorderStyle", StyleWord(style.text));
                found = true;
                break;
            }
            // A frame known only by its thickness is solid: border="1" with no style declared
            // gives four thickness items of '1' and then this one.
            if (!found && HasThickness(out)) out += " BorderStyle='SOLID'";
            // Paddings are added only on this path and only when a visible style was written, so
            // this test must follow the style items.
            if (out.find("BorderStyle") != std::string::npos && !stristr(out.c_str(), "NONE"))
                Paddings(context, names, node, out);
            if (trace) AddInLogMessageText("CalcBorderSetFromHTML: Step 7", 0);
        }
    }
    SessionCopyText(buffer, size, out.c_str());
}

int CalculateCellBorderSettingFromHTML(HTMLImportContext* context, Node* node, char* buffer, size_t size) {
    /* Descends through the children; the tree's depth bounds it. */
    if (!context || !node || !buffer || !size) return 0;
    const bool row = NameIs(node, tag_tr, "tr");
    if (!(NameIs(node, tag_td, "td") || NameIs(node, tag_th, "th") || row ||
          NameIs(node, tag_table, "table"))) {
        // Any other element is only passed through, as a row group is between a table and its
        // rows. The search ends at the first child that completes both items.
        for (Node* child = node->content; child; child = child->next)
            if (CalculateCellBorderSettingFromHTML(context, child, buffer, size)) return 1;
        return 0;
    }
    /* The names the node and its ancestors declare: most cells declare
     * none, and none of the lookups below is asked. */
    const declared_names names = NamesOf(context, node);
    // The buffer is not cleared here and must arrive terminated. Items already in it are kept, so
    // an outer element's colour wins over a cell's, while the cell may still supply a missing
    // style.
    if (names.bits && !Holds(buffer, "CellBorderColor=")) {
        for (const char* name : {"border-color", "border-top-color", "border-left-color",
                                 "border-bottom-color", "border-right-color"}) {
            DWORD allocated = 0;
            const char* v = Find(context, names, node, name, &allocated);
            bool usable = v && *v && strcasecmp(v, "none") != 0;
            // The colour is copied out before the value is released on the next line.
            std::string colour = usable ? CellColour(v) : std::string();
            FreeStyleValue(v, allocated);
            if (!usable) continue;
            // A usable value ends the search even when its colour contains "none" and nothing is
            // written; only an empty or plain "none" value moves on to the next name.
            if (!colour.empty() && colour.find("none") == std::string::npos)
                AppendTo(buffer, size, std::string(" CellBorderColor='").append(colour).append("'"));
            break;
        }
    }
    if (names.bits && !Holds(buffer, "CellBorderStyle=")) {
        for (const char* name : {"border-style", "border-top-style", "border-left-style"}) {
            DWORD allocated = 0;
            const char* v = Find(context, names, node, name, &allocated);
            bool usable = v && *v;
            std::string style = usable ? CellStyle(context, node, v) : std::string();
            FreeStyleValue(v, allocated);
            if (!usable) continue;
            AppendTo(buffer, size, std::string(" CellBorderStyle='").append(style).append("'"));
            break;
        }
    }
    // Asks the buffer itself, since an item may have come from an earlier level or may not have
    // fitted. 1 means that both items are present; after 0 the buffer may still hold one of them.
    bool both = Holds(buffer, "CellBorderColor=") && Holds(buffer, "CellBorderStyle=");
    if (both) return 1;
    /* A table lacking an item takes it from its rows (through their groups),
     * as a row takes it from its cells. */
    if (NameIs(node, tag_table, "table")) {
        // A nested table that is a direct child is skipped.
        for (Node* child = node->content; child; child = child->next)
            if (!NameIs(child, tag_table, "table") &&
                CalculateCellBorderSettingFromHTML(context, child, buffer, size))
                return 1;
        return 0;
    }
    if (row) {
        for (Node* cell = node->content; cell; cell = cell->next)
            if ((NameIs(cell, tag_td, "td") || NameIs(cell, tag_th, "th")) &&
                CalculateCellBorderSettingFromHTML(context, cell, buffer, size))
                return 1;
    }
    return 0;
}
