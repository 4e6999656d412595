/* CSS and HTML lengths in pixels and inches by the import's unit factors,
 * HTML font sizes and CSS size keywords in points, the nearest palette
 * colour, and a text node's bytes translated to LMBCS. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/nls.h>

#include "import/styles.h"
#include "session/colours.h"
#include "session/lmbcs.h"

namespace {

// Points for HTML sizes 1 to 7, taken slot by slot wherever the context is null or its own entry
// is 0.
const BYTE kDefaultSizes[7] = {8, 10, 12, 14, 18, 24, 32};
// Searched in this order with strstr, so the first unit in the list that occurs in the text wins,
// not the one that stands first in the text.
const char* const kUnits[] = {"in", "cm", "mm", "pt", "pc", "px", "em", "ex"};

BYTE Points(const HTMLImportContext* context, int n) {
    if (n < 1) n = 1;
    if (n > 7) n = 7;
    BYTE size = context ? context->html_sizes[n - 1] : 0;
    return size ? size : kDefaultSizes[n - 1];
}

BYTE BaseSize(const HTMLImportContext* context) {
    return context && context->base_point_size ? context->base_point_size : 10;
}

// Zero, negative and NaN factors fail the comparison and give the default, so no division by
// Pixel() can be by zero.
float Factor(float value, float def) { return value > 0.0f ? value : def; }
// 1440ths of an inch per pixel: the default 15 makes 1440 / 15 = 96 pixels to the inch. The other
// factors are inches per unit.
float Pixel(const HTMLImportContext* c) { return Factor(c ? c->pixel_factor : 0.0f, 15.0f); }
float Em(const HTMLImportContext* c) { return Factor(c ? c->em_factor : 0.0f, 0.15f); }
float Cm(const HTMLImportContext* c) { return Factor(c ? c->cm_factor : 0.0f, 1.0f / 2.54f); }
float Mm(const HTMLImportContext* c) { return Factor(c ? c->mm_factor : 0.0f, 1.0f / 25.4f); }
float Pt(const HTMLImportContext* c) { return Factor(c ? c->pt_factor : 0.0f, 1.0f / 72.0f); }

/* The current HTML size of a point size. */
int HTMLSizeOf(const HTMLImportContext* context, BYTE points) {
    // Starting at 1 gives a size smaller than the whole table HTML size 1. Otherwise the last
    // entry not above it wins: with the defaults, 13 points is size 3 (12 points).
    int n = 1;
    for (int i = 1; i <= 7; i++)
        if (Points(context, i) <= points) n = i;
    return n;
}

/* A plain number: first and last characters digits. */
bool PlainNumber(const char* text) {
    // Only the two end characters are tested, so "-5", "50%" and "12 " are refused and the callers
    // fall back to their default.
    size_t n = strlen(text);
    return n && isdigit((unsigned char)text[0]) && isdigit((unsigned char)text[n - 1]);
}

/* Truncation to 16 bits as the value wraps; out-of-range values give 0. */
WORD Wrap(float value) {
    // Written as a negation so that NaN is caught too; converting such a float to an integer would
    // be undefined. Within the range the low 16 bits remain: 70000 becomes 4464.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    return (WORD)(long)value;
}

}  // namespace

// Fills only what is unset, with the same values the accessors above fall back on, so results are
// the same whether or not this has run.
void SetImportStyleDefaults(HTMLImportContext* context) {
    if (!context) return;
    if (context->pixel_factor <= 0.0f) context->pixel_factor = 15.0f;
    if (context->em_factor <= 0.0f) context->em_factor = 0.15f;
    if (context->cm_factor <= 0.0f) context->cm_factor = 1.0f / 2.54f;
    if (context->mm_factor <= 0.0f) context->mm_factor = 1.0f / 25.4f;
    if (context->pt_factor <= 0.0f) context->pt_factor = 1.0f / 72.0f;
    if (!context->base_point_size) context->base_point_size = 10;
    for (int i = 0; i < 7; i++)
        if (!context->html_sizes[i]) context->html_sizes[i] = kDefaultSizes[i];
}

WORD CalculatedSizePixels(HTMLImportContext* context, const char* text, WORD def) {
    if (!text) return def;
    float v = strtof(text, nullptr);
    // Pixels per inch. Lengths with a unit go through inches and lose their fraction in Wrap:
    // "2em" is 2 * 0.15 * 96 = 28.8, stored as 28.
    const float perPixel = 1440.0f / Pixel(context);
    for (const char* unit : kUnits) {
        if (!strstr(text, unit)) continue;
        if (strcmp(unit, "in") == 0) return Wrap(v * perPixel);
        if (strcmp(unit, "cm") == 0) return Wrap(v * Cm(context) * perPixel);
        if (strcmp(unit, "mm") == 0) return Wrap(v * Mm(context) * perPixel);
        if (strcmp(unit, "pt") == 0) return Wrap(v * Pt(context) * perPixel);
        if (strcmp(unit, "pc") == 0) return Wrap(v * Pt(context) * 12.0f * perPixel);
        // Already pixels, so no factor applies; atoi drops a fraction, and "12.7px" gives 12.
        if (strcmp(unit, "px") == 0) return (WORD)atoi(text);
        return Wrap(v * Em(context) * perPixel); /* em, ex */
    }
    if (!PlainNumber(text)) return def;
    int value = atoi(text);
    // PlainNumber has refused a leading sign, so this is mainly about "0", which counts as a size
    // only when the context allows it.
    if (value < 1 && !(context && context->allow_zero_size)) return def;
    return (WORD)value;
}

// The result is in inches; FillControl, for one, multiplies it by 1440.
float CalculatedMarginFloat(HTMLImportContext* context, const char* text, float def) {
    if (!text) return def;
    while (*text == ' ') text++;
    // In a list such as "10px 2em" only the first word counts. Blanks that merely trail the value
    // do not make it a list.
    const char* firstEnd = strchr(text, ' ');
    const char* second = firstEnd;
    while (second && *second == ' ') second++;
    bool oneWord = !second || !*second;
    float v = strtof(text, nullptr);
    for (const char* unit : kUnits) {
        const char* at = strstr(text, unit);
        // A unit in a later word is passed over. "5 2em" therefore finds no unit, is no plain
        // number either, and gives def.
        if (!at || (!oneWord && firstEnd && at >= firstEnd)) continue;
        if (strcmp(unit, "in") == 0) return v;
        if (strcmp(unit, "cm") == 0) return v * Cm(context);
        if (strcmp(unit, "mm") == 0) return v * Mm(context);
        if (strcmp(unit, "pt") == 0) return v * Pt(context);
        if (strcmp(unit, "pc") == 0) return 12.0f * v * Pt(context);
        if (strcmp(unit, "px") == 0) return (float)atoi(text) * Pixel(context) / 1440.0f;
        if (strcmp(unit, "em") == 0) return v * Em(context);
        return 0.5f * v * Em(context); /* ex */
    }
    if (!PlainNumber(text)) return def;
    int value = atoi(text);
    if (value < 1 && !(context && context->allow_zero_size)) return def;
    // A bare number counts as pixels: "48" is 48 * 15 / 1440 = 0.5 inch.
    return (float)value * Pixel(context) / 1440.0f;
}

BYTE PointSizeFromHTMLSize(HTMLImportContext* context, WORD size, char sign, BYTE current) {
    int next;
    if (sign != '+' && sign != '-') {
        next = size;
    } else {
        // A relative step starts from the HTML size nearest below the current points and stops at
        // 1 or 7: 12 points is size 3, and "+2" leads to size 5, 18 points by default.
        int n = HTMLSizeOf(context, current);
        if (sign == '+')
            next = n + size < 8 ? n + size : 7;
        else
            next = n > size ? n - size : 1;
    }
    // Relative steps are already within 1 to 7, so the base size answers only an absolute size of
    // 0 or above 7.
    return next >= 1 && next <= 7 ? Points(context, next) : BaseSize(context);
}

BYTE PointSizeFromCSSConstant(HTMLImportContext* context, const char* value, BYTE current) {
    if (!value || !*value) return current;
    /* The keyword alone: a declaration's value keeps the blanks after it
     * (and may say "!important"). */
    char keyword[16];
    size_t n = 0;
    // Stops at 15 characters to leave room for the terminator; a longer word is cut but still
    // matches no keyword, as all of them are shorter.
    while (n + 1 < sizeof keyword && value[n] && !strchr(" \t\r\n;!", value[n])) {
        keyword[n] = value[n];
        ++n;
    }
    keyword[n] = '\0';
    if (strcasecmp(keyword, "xx-small") == 0) return Points(context, 1);
    if (strcasecmp(keyword, "x-small") == 0) {
        int p1 = Points(context, 1), p2 = Points(context, 2);
        // Halfway between sizes 1 and 2, 9 points for 8 and 10; when they differ by one point or
        // less, size 1 stands.
        return (BYTE)(p2 - p1 > 1 ? p1 + (p2 - p1) / 2 : p1);
    }
    if (strcasecmp(keyword, "small") == 0) return Points(context, 2);
    if (strcasecmp(keyword, "medium") == 0) return Points(context, 3);
    if (strcasecmp(keyword, "large") == 0) return Points(context, 4);
    if (strcasecmp(keyword, "x-large") == 0) return Points(context, 5);
    if (strcasecmp(keyword, "xx-large") == 0) return Points(context, 6);
    if (strcasecmp(keyword, "smaller") == 0) {
        int n = HTMLSizeOf(context, current);
        return n >= 2 ? Points(context, n - 1) : Points(context, 1);
    }
    return current; /* "larger" too: the stored documents were imported so */
}

WORD ClosestRGBMatch(DWORD* colour, BOOL replace) {
    if (!colour) return 0;
    const int r = RGB_RED(*colour), g = RGB_GREEN(*colour), b = RGB_BLUE(*colour);
    WORD best = 0;
    int bestDistance = -1;
    for (WORD i = 0; i < 240; i++) {
        DWORD entry = RGB_TABLE[i];
        // Distance is the sum of the three channel differences. The strict comparison below keeps
        // the lower index on a tie.
        int distance = abs(RGB_RED(entry) - r) + abs(RGB_GREEN(entry) - g) + abs(RGB_BLUE(entry) - b);
        // An exact match returns before the replacement, leaving *colour as it was.
        if (distance == 0) return i;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (replace) *colour = RGB_TABLE[best];
    return best;
}

WORD CopyTranslatedTextNode(HTMLImportContext* context, Node* node, char* buffer, WORD size, const char* def,
                            BOOL trim, WORD skip) {
    if (!buffer || !size) return 0;
    buffer[0] = '\0';
    const char* start = nullptr;
    DWORD length = 0;
    Lexer* lexer = context ? context->lexer : nullptr;
    // The node's offsets are checked against the lexer's buffer before use; a node that fails, or
    // is no text node, is treated as empty and yields def.
    if (node && node->type == TextNode && lexer && node->end >= node->start && node->end <= lexer->lexsize) {
        start = lexer->lexbuf + node->start;
        length = node->end - node->start;
        // A skip that reaches or passes the end of the text is ignored, and the text is taken from
        // its start.
        if (skip && skip < length) {
            start += skip;
            length -= skip;
        }
    }
    if (trim && start) {
        auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
        while (length && blank(start[0])) start++, length--;
        while (length && blank(start[length - 1])) length--;
    }
    // Also reached when trimming leaves nothing. The default is copied untranslated, cut to size -
    // 1 bytes to keep the terminator.
    if (!length) {
        const char* text = def ? def : "";
        size_t n = strnlen(text, size - 1u);
        memcpy(buffer, text, n);
        buffer[n] = '\0';
        return (WORD)n;
    }
    const WORD csid = context && context->source_csid ? context->source_csid : NLS_CS_UTF8;
    // The node's bytes have no terminator of their own in the lexer's buffer, so they are copied
    // to get one; the cut keeps the length below the 0xFFFF passed next.
    const std::string text(start, length > 65534 ? 65534 : length);
    return ConvertToLMBCS(nullptr, text.c_str(), 0xFFFF, buffer, size, csid);
}
