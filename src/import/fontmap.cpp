/* A span's inline CSS as a rich-text font (face from the family, size,
 * palette colour, underline, strike-through and bold from the first child),
 * with named families defined once per import; and the name='value' list a
 * layer hands to its record builder. */
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "import/css.h"
#include "import/styles.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "session/colours.h"

namespace {

/* The node's own style value (no rule stores); released by the holder. */
struct own_value {
    own_value(Node* node, const char* name) : text(FindStyleValue(node, name, &allocated, nullptr, nullptr)) {}
    ~own_value() { FreeStyleValue(text, allocated); }
    // A copy would hold the same text and release it twice, so copying is ruled out.
    own_value(const own_value&) = delete;
    own_value& operator=(const own_value&) = delete;
    // Must stay declared before text. Members are initialised in declaration order, so the zero is
    // stored first and FindStyleValue then writes the real amount; the other way round the zero
    // would overwrite it.
    DWORD allocated = 0;
    const char* text;
};

BYTE ClampSize(float value) {
    // Written as a negation so that NaN also gives 0. Together with the cap at 255 it keeps the
    // cast in range; the fraction is dropped, so 10.9 gives 10.
    if (!(value > 0.0f)) return 0;
    return value >= 255.0f ? 255 : (BYTE)value;
}

BYTE Rounded(float value) { return ClampSize(value + 0.5f); }

/* The face of a family name: a standard face, else the font-table id,
 * defined in the item when the import has not met the name yet. */
int FaceOf(chunkproc_info* state, HTMLImportContext* context, const char* family) {
    static const struct {
        const char* name;
        int face;
    } kStandard[] = {{"sans-serif", 1},      {"Default Sans Serif", 1},   {"Swiss", 1},
                     {"serif", 0},           {"Default Serif", 0},        {"Roman", 0},
                     {"Default MultiLingual", 2}, {"Courier", 4},         {"Default Monospace", 4},
                     {"Default User Interface", 3}};
    for (const auto& s : kStandard)
        if (strcasecmp(family, s.name) == 0) return s.face;
    // Bounded by the capacity as well as the count. A hit also makes the family the current one
    // through family_index.
    for (int i = 0; i < context->family_count && i < IMPORT_FAMILY_COUNT; i++) {
        if (strcasecmp(context->family_names[i], family) == 0) {
            context->family_index = i;
            return context->family_ids[i];
        }
    }
    OrvekRTItem* item = state ? state->generation.item : nullptr;
    // Without an item nothing can be defined; -1 tells the caller to keep the face it has.
    if (!item) return -1;
    BYTE id = item->DefineFont(family);
    // A full table does not stop the definition: the id is still returned, only not remembered,
    // and family_index stays as it was.
    if (context->family_count < IMPORT_FAMILY_COUNT) {
        int at = context->family_count;
        snprintf(context->family_names[at], IMPORT_FAMILY_NAME_SIZE, "%s", family);
        context->family_ids[at] = id;
        context->family_index = at;
        context->family_count++;
    }
    return id;
}

// Keeps the first family of a list without its quotes and outer blanks: "'Courier New', monospace"
// gives "Courier New". The cut to 32 characters comes before the search for the comma; without a
// comma the whole cut text is kept.
std::string FamilyName(const char* value) {
    std::string name = std::string(value).substr(0, 32);
    name = name.substr(0, name.find(','));
    auto trimmed = [](char c) { return c == ' ' || c == '\'' || c == '"'; };
    while (!name.empty() && trimmed(name.back())) name.pop_back();
    size_t start = 0;
    while (start < name.size() && trimmed(name[start])) start++;
    return name.substr(start);
}

// Units are looked for anywhere in the text and in this order, ahead of size words and
// percentages. 12px gives 0.77 * 12 = 9.24, rounded to 9; 2pc gives 18.48, rounded to 18.
BYTE SizeOf(HTMLImportContext* context, const char* value, BYTE current) {
    float v = strtof(value, nullptr);
    if (strcasestr(value, "px")) return Rounded(0.77f * v);
    if (strcasestr(value, "pt")) return ClampSize(v);
    if (strcasestr(value, "pc")) return Rounded(12.0f * 0.77f * v);
    if (strcasestr(value, "em")) {
        // Relative to the import's base size, or 10 when that is 0, and not to the current size:
        // 1.5em on base 10 gives 15. Results under 2 are raised to 2. "rem" contains "em" and is
        // handled the same way.
        float points = v * (float)(context->base_point_size ? context->base_point_size : 10);
        return points < 2.0f ? 2 : Rounded(points);
    }
    if (isalpha((unsigned char)value[0])) return PointSizeFromCSSConstant(context, value, current);
    // A percentage scales the size the font had on entry: 150% of 10 gives 15.
    if (strchr(value, '%')) return ClampSize(v / 100.0f * (float)current);
    long plain = strtol(value, nullptr, 10);
    return (BYTE)plain;
}

// Looks at the first child only; a child without an element name never matches. With startTagOnly
// the child must also be of type StartTag.
bool FirstChildIs(Node* node, const char* name, bool startTagOnly) {
    Node* child = node->content;
    if (!child || !child->element || strcasecmp(child->element, name) != 0) return false;
    return !startTagOnly || child->type == StartTag;
}

}  // namespace

void CalculateFontIDFromSpan(chunkproc_info* state, HTMLImportContext* context, Node* node, FONTID* font,
                             import_colour* colour, BOOL reset) {
    if (!font || !context || !node) return;
    // Without reset the incoming font is the starting point, so whatever the span does not set is
    // inherited from it.
    if (reset) {
        *font = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10);
        if (colour) *colour = import_colour{};
    }
    BYTE face = FONTID_FACE(*font), attrib = FONTID_ATTRIB(*font), palette = FONTID_COLOR(*font),
         size = FONTID_SIZE(*font);

    own_value family(node, "font-family");
    if (family.text) {
        int found = FaceOf(state, context, FamilyName(family.text).c_str());
        if (found >= 0) face = (BYTE)found;
    }
    own_value fontSize(node, "font-size");
    if (fontSize.text) size = SizeOf(context, fontSize.text, size);
    own_value color(node, "color");
    if (color.text) {
        WORD index = 0, flags = 0;
        DWORD rgb = 0;
        // 0 means the text was parsed; otherwise both the palette index and the caller's colour
        // keep their values.
        if (ParseColorString(color.text, &index, &rgb, &flags) == 0) {
            palette = (BYTE)index;
            if (colour) *colour = import_colour{flags, RGB_RED(rgb), RGB_GREEN(rgb), RGB_BLUE(rgb), 0};
        }
    }
    // The child tags are applied before text-decoration so that a "none" there can still clear
    // what they set.
    if (FirstChildIs(node, "u", true)) attrib |= ISUNDERLINE;
    if (FirstChildIs(node, "s", true) || FirstChildIs(node, "strike", true)) attrib |= ISSTRIKEOUT;
    own_value decoration(node, "text-decoration");
    if (decoration.text) {
        if (strstr(decoration.text, "none")) {
            attrib &= (BYTE) ~(ISUNDERLINE | ISSTRIKEOUT);
        } else {
            if (strstr(decoration.text, "underline")) attrib |= ISUNDERLINE;
            if (strstr(decoration.text, "line-through")) attrib |= ISSTRIKEOUT;
        }
    } else if (FirstChildIs(node, "u", false)) {
        attrib |= ISUNDERLINE;
    }
    if (FirstChildIs(node, "em", false)) attrib |= ISBOLD;
    *font = FONTID_MAKE(face, attrib, palette, size);
}

void CreatePropertiesStringFromArgs(Node* node, const char* const* names, _CSSSRuleHeader* first,
                                    _CSSSRuleHeader* second, char* buffer, size_t size) {
    if (!node || !names || !buffer || !size) return;
    // Appends to what the buffer already holds. The search stops at size - 1, so the terminator
    // written next is inside the buffer even if none was found.
    size_t used = strnlen(buffer, size - 1);
    buffer[used] = '\0';
    for (; *names; names++) {
        DWORD allocated = 0;
        const char* value = FindStyleValue(node, *names, &allocated, first, second);
        if (!value) continue;
        // Picks a quote the value does not contain: it's is written as "it's", and a value with
        // both kinds of quote is put between bars.
        char quote = !strchr(value, '\'') ? '\'' : !strchr(value, '"') ? '"' : '|';
        std::string pair = std::string(*names) + "=" + quote + value + quote + " ";
        FreeStyleValue(value, allocated);
        // A pair that does not fit is dropped whole, and later, shorter ones are still tried. The
        // >= keeps a byte for the NUL: 10 used plus a pair of 5 needs a size of 16.
        if (used + pair.size() >= size) continue;
        memcpy(buffer + used, pair.c_str(), pair.size() + 1);
        used += pair.size();
    }
}
