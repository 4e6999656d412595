/* Headings as paragraphs of their own (their text bold in the heading's
 * size), horizontal rules with width, height, shade and colours, and the
 * renderer's pass-through spans as pass-through regions. */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vadav/cdrecords.h>

#include "import/blocks.h"
#include "import/css.h"
#include "import/headings.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/chunkproc.h"
#include "session/colours.h"

namespace {

// Point sizes for h1 to h6, used when the import has no configured size from 1 to 64 for the
// level.
const BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
const char kPassthruClass[] = "VadavPassthruHTML";
const WORD kPassthruBegin = 0xFFCC, kPassthruEnd = 0xFFCD, kRule = 0xFFC9;
/* Longest rule colour text kept. */
const size_t kColourText = 29;

// The tests run left to right, so no character after the terminator is read. The digit test
// rejects "hr", and the last test rejects longer names such as "h1x".
bool IsHeadingNode(const Node* n) {
    return n && n->element && (n->element[0] == 'h' || n->element[0] == 'H') && n->element[1] >= '1' &&
           n->element[1] <= '6' && !n->element[2];
}

STATUS Emit(HTMLImportContext* context, WORD signature, const void* record, DWORD length) {
    return CopyCDUpdatedToRec(static_cast<char*>(const_cast<void*>(record)), signature, length, context);
}

/* Copies at most kColourText characters of [from, to). */
void CopyColour(char* out, const char* from, const char* to) {
    // out needs kColourText + 1 bytes, for the terminator after the longest text kept.
    size_t n = (size_t)(to - from);
    if (n > kColourText) n = kColourText;
    std::memcpy(out, from, n);
    out[n] = 0;
}

/* "linear-gradient(direction, first, second)": the two colour texts. */
void GradientColours(const char* value, char* first, char* second) {
    // Set before the first return, so second is valid on every path; first is written only when a
    // first colour is found, so the caller has to initialise it.
    std::strcpy(second, "#000000");
    const char* p = std::strchr(value, ',');
    if (!p) return;
    ++p;
    while (*p == ' ') ++p;
    const char* start = p;
    const char* after = nullptr;
    // An rgb() colour has commas of its own, so it ends at its bracket and not at the next comma.
    // "linear-gradient(top, rgb(1,2,3), #ffffff)" gives "rgb(1,2,3)" and then "#ffffff". The
    // three-letter test also takes rgba().
    if (strncasecmp(p, "rgb", 3) == 0) {
        const char* close = std::strchr(p, ')');
        if (close) {
            const char* q = close + 1;
            while (*q == ' ') ++q;
            if (*q == ',') {
                CopyColour(first, start, close + 1);
                after = q + 1;
            }
        }
    } else if (const char* comma = std::strchr(p, ',')) {
        // Blanks between the colour and its comma are not part of the colour.
        const char* end = comma;
        while (end > start && end[-1] == ' ') --end;
        CopyColour(first, start, end);
        after = comma + 1;
    }
    const char* q = after ? after : start;
    while (*q == ' ') ++q;
    const char* end = nullptr;
    if (strncasecmp(q, "rgb", 3) == 0) {
        const char* close = std::strchr(q, ')');
        if (close) end = close + 1;
    } else {
        // A space is tried first so that a colour stop is left off: "blue 80%)" gives "blue".
        end = std::strchr(q, ' ');
        if (!end) end = std::strchr(q, ';');
        if (!end) end = std::strchr(q, ')');
    }
    if (end) CopyColour(second, q, end);
}

/* A heading whose text the preset font shows as the page does: no style
 * of its own and no element inside (a colour, a link, a span's font would
 * be lost to the preset). */
bool OnlyPlainText(const Node* heading) {
    if (FindAttrValuePtr(const_cast<Node*>(heading), "style")) return false;
    // A heading without children passes, as there is nothing in it the preset could lose.
    for (const Node* n = heading->content; n; n = n->next)
        if (n->type != TextNode) return false;
    return true;
}

}  // namespace

// Saves the state EndHeading puts back, works out the heading's size, then derives a paragraph
// definition from the current one and starts a paragraph with it. The node must be named h1 to h6,
// because its second character is used as an index without a check.
void BeginHeading(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    // "h3" gives 2, which picks 12 from kHeadingSizes.
    const int level = node->element[1] - '1';
    const FONTID font = TemplateFont(state);
    context->heading_restore_size = FONTID_SIZE(font);
    context->heading_restore_bold = (FONTID_ATTRIB(font) & ISBOLD) != 0;
    // With style rules loaded the heading could be styled from outside its own markup, so the
    // preset is used only when there are none.
    if (!context->css_rules && !context->css_rules_2 && OnlyPlainText(node)) context->preset_font_set = 1;
    context->heading_saved_rgb = context->text_color_rgb;
    context->preset_font = font;
    // In a run of headings only the first saves the paragraph id. EndHeading leaves it alone when
    // another heading follows, so the text after h1, h2 still returns to the style from before h1.
    if (!IsHeadingNode(node->prev)) context->heading_saved_pabid = context->paragraph_id;
    const FONTID configured = context->heading_fonts[level];
    if (FONTID_SIZE(configured) >= 1 && FONTID_SIZE(configured) <= 64) {
        context->heading_point_size = FONTID_SIZE(configured);
    } else {
        context->heading_point_size = kHeadingSizes[level];
    }
    // Bold and the heading's size go into the preset only; the template font itself is not changed
    // here.
    if (context->preset_font_set)
        context->preset_font = FONTID_MAKE(FONTID_FACE(font), FONTID_ATTRIB(font) | ISBOLD, FONTID_COLOR(font),
                                           context->heading_point_size);
    char text[4096];
    CalculateParagraphSettingFromHTML(context, node, text, sizeof text);
    paragraph_change change;
    ParseImportParagraph(state, context, text, &change);
    BYTE definition[92];
    // The changes are made on a copy, because pabdef must not change until it is known whether the
    // result gets a new id or an existing one.
    std::memcpy(definition, context->pabdef, sizeof definition);
    ApplyParagraphChange(context, definition, change);
    // The record the new ones will follow: the insertion point when one is set, else the end of
    // the list.
    const record_storage* last = context->insert_after ? context->insert_after : context->tail;
    WORD id;
    STATUS status = kOK;
    /* Also as the import's first record: the heading's alignment and
     * spacing need a paragraph of their own, not the one the item holds. */
    if (!IsRecord(last, SIG_CD_PARAGRAPH)) {
        BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        status = Emit(context, SIG_CD_PARAGRAPH, paragraph, 2);
    }
    // An equal definition already written is reused through its id, stored at byte 4 of the
    // record, so repeated headings do not add a definition each.
    if (const record_storage* equal = FindEqualDefinition(context, definition)) {
        std::memcpy(&id, equal->data + 4, 2);
    } else {
        id = NextParagraphId(state);
        // The id has to be in the definition before it is written, since EmitParagraphStart refers
        // to it by that id.
        SetDefinitionId(definition, id);
        status = EmitDefinition(context, definition);
    }
    std::memcpy(context->pabdef, definition, sizeof definition);
    // Needed for the reused case too: the local copy still carries the id of the definition it was
    // derived from.
    SetDefinitionId(context->pabdef, id);
    STATUS ref = EmitParagraphStart(context, id, false);
    // An error from the paragraph start wins over the status kept from the steps before it.
    context->convert_status = ref ? ref : status;
    context->paragraph_text_size = 0;
}

// Undoes BeginHeading's font changes, then starts a paragraph in the earlier style if what follows
// does not bring its own. It relies on the heading_ fields that BeginHeading filled.
void EndHeading(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    if (context->preset_font_set) {
        context->preset_font_set = 0;
        context->preset_rgb = 0;
        context->text_color_rgb = context->heading_saved_rgb;
    }
    context->heading_point_size = 0;
    // Read again and not taken from the saved state, so that face and colour stay as they are now;
    // only bold and size go back.
    const FONTID font = TemplateFont(state);
    BYTE attrib = FONTID_ATTRIB(font);
    // Bold is cleared only if the font was not bold before the heading.
    if (!context->heading_restore_bold) attrib &= (BYTE)~ISBOLD;
    SetTemplateFont(state, FONTID_MAKE(FONTID_FACE(font), attrib, FONTID_COLOR(font), context->heading_restore_size));
    Node* next = node->next;
    // No paragraph is started for these followers or at the end of the siblings.
    // heading_saved_pabid stays set on this path, which the next heading of a run depends on.
    if (!next || next->tag == tag_div || next->tag == tag_p || next->tag == tag_blockquote ||
        next->tag == tag_table || next->tag == tag_center || IsHeadingNode(next))
        return;
    /* Text after the heading goes back to the style before it. */
    WORD id = context->heading_saved_pabid ? context->heading_saved_pabid : context->paragraph_id;
    if (const record_storage* r = FindDefinitionById(context, id)) {
        // Cleared first because the record may be shorter than 92 bytes, and the rest would
        // otherwise keep the heading's values.
        std::memset(context->pabdef, 0, sizeof context->pabdef);
        std::memcpy(context->pabdef, r->data, r->record_length < 92 ? r->record_length : 92);
    }
    context->convert_status = EmitParagraphStart(context, id, true);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
    // 0 stands for nothing saved; the id then falls back to the current paragraph_id.
    context->heading_saved_pabid = 0;
}

void HorizontalRule(chunkproc_info* state, HTMLImportContext* context, Node* node) {
    const char* cls = FindAttrValuePtr(node, "class");
    // A prefix test, so any class text beginning with RTSection leaves the element without a rule.
    if (cls && std::strncmp(cls, "RTSection", 9) == 0) return;
    WriteEmptyText(state, context);
    char colour[kColourText + 1] = "", gradient_colour[kColourText + 1] = "";
    bool gradient = false;
    DWORD allocated = 0;
    // The same allocated variable serves every lookup in this function, so each value has to be
    // released before the next lookup overwrites it.
    const char* background = FindStyleValue(node, "background", &allocated, context->css_rules, context->css_rules_2);
    if (background && strcasestr(background, "linear-gradient(")) {
        gradient = true;
        GradientColours(background, colour, gradient_colour);
    }
    FreeStyleValue(background, allocated);
    /* Without CSS the rule's HTML attributes count, as a browser reads them:
     * color, size (its height in pixels) and width. */
    if (!gradient) {
        const char* v = FindStyleValue(node, "background-color", &allocated, context->css_rules, context->css_rules_2);
        const char* attribute = v ? nullptr : FindAttrValuePtr(node, "color");
        // The colour is copied out because v is released on the next line.
        if (const char* c = v ? v : attribute) CopyColour(colour, c, c + std::strlen(c));
        FreeStyleValue(v, allocated);
    }
    // 0x4 marks the width as a percentage, so the default is 100 percent. Further down 0x2 is
    // added for a gradient and 0x8 for noshade.
    DWORD flags = 0x5;
    WORD width = 100, height = 25, palette = 0, gradient_palette = 0xFFFF;
    const char* h = FindStyleValue(node, "height", &allocated, context->css_rules, context->css_rules_2);
    const char* size = h ? nullptr : FindAttrValuePtr(node, "size");
    // atoi stops at the unit: "4px" with a pixel_factor of 15 gives 60. The fraction is dropped.
    if (const char* v = h ? h : size) height = (WORD)(int)((float)atoi(v) * context->pixel_factor);
    FreeStyleValue(h, allocated);
    const char* w = FindStyleValue(node, "width", &allocated, context->css_rules, context->css_rules_2);
    const char* given = w ? w : FindAttrValuePtr(node, "width");
    // "50%" is stored as 50 with 0x4 left set; "200px" is scaled by pixel_factor and clears the
    // bit.
    if (given && std::strchr(given, '%')) {
        width = (WORD)atoi(given);
    } else if (given) {
        width = (WORD)(int)((float)atoi(given) * context->pixel_factor);
        flags &= ~0x4u;
    }
    FreeStyleValue(w, allocated);
    const char* noshade = FindAttrValuePtr(node, "noshade");
    if (noshade && strcasecmp(noshade, "noshade") == 0) flags |= 0x8;
    WORD index = 0, colour_flags = 0;
    DWORD rgb = 0;
    BYTE colour_record[14] = {(BYTE)SIG_CD_COLOR, 14};
    // The empty text is never parsed. If the main colour fails, the gradient is dropped with it
    // and the plain rule is written.
    const bool coloured = colour[0] && ParseColorString(colour, &index, &rgb, &colour_flags) == 0;
    if (coloured) {
        palette = index;
        if (gradient) {
            colour_flags |= 0x10;
            flags |= 0x2;
            WORD g_index = 0, g_flags = 0;
            DWORD g_rgb = 0;
            // GradientColours supplies black when it finds no second colour, so the white fallback
            // is for a text that was found but cannot be parsed.
            if (ParseColorString(gradient_colour, &g_index, &g_rgb, &g_flags) == 0) {
                gradient_palette = g_index;
            } else {
                gradient_palette = 1;
                g_rgb = 0xFFFFFF;
            }
            colour_record[8] = (BYTE)g_flags;
            colour_record[9] = (BYTE)(g_flags >> 8);
            colour_record[10] = (BYTE)g_rgb;
            colour_record[11] = (BYTE)(g_rgb >> 8);
            colour_record[12] = (BYTE)(g_rgb >> 16);
        }
        // Stored after the gradient block, which may have added 0x10. The colour goes in low byte
        // first: 0x112233 becomes 33, 22, 11.
        colour_record[2] = (BYTE)colour_flags;
        colour_record[3] = (BYTE)(colour_flags >> 8);
        colour_record[4] = (BYTE)rgb;
        colour_record[5] = (BYTE)(rgb >> 8);
        colour_record[6] = (BYTE)(rgb >> 16);
    }
    // Signature low byte first, then the length, then 4 bytes of flags and four 2-byte values: 4 +
    // 4 + 8 = 16.
    BYTE rule[16] = {(BYTE)kRule, (BYTE)(kRule >> 8), 16, 0};
    std::memcpy(rule + 4, &flags, 4);
    std::memcpy(rule + 8, &width, 2);
    std::memcpy(rule + 10, &height, 2);
    std::memcpy(rule + 12, &palette, 2);
    std::memcpy(rule + 14, &gradient_palette, 2);
    if (coloured) {
        // The colour record belongs to the rule only by standing between a begin and an end record
        // of the rule's signature, so the order of these four calls matters.
        GenerateCDBeginToRec(kRule, 1, context);
        Emit(context, kRule, rule, 16);
        Emit(context, SIG_CD_COLOR, colour_record, 14);
        context->convert_status = GenerateCDEndToRec(kRule, 1, context);
    } else {
        context->convert_status = Emit(context, kRule, rule, 16);
    }
    WriteEmptyText(state, context);
}

void BeginPassthru(HTMLImportContext* context, Node* span) {
    // A span nested in a pass-through span writes nothing, so a region gets a single begin record.
    if (context->in_passthru) return;
    const char* cls = FindAttrValuePtr(span, "class");
    // The whole class text has to match; a list holding further names does not count.
    if (!cls || std::strcmp(cls, kPassthruClass) != 0) return;
    context->in_passthru = 1;
    BYTE record[8] = {(BYTE)kPassthruBegin, (BYTE)(kPassthruBegin >> 8), 8};
    context->convert_status = Emit(context, kPassthruBegin, record, 8);
}

void EndPassthru(HTMLImportContext* context, Node* span) {
    const char* cls = FindAttrValuePtr(span, "class");
    if (!context->in_passthru || !cls || std::strcmp(cls, kPassthruClass) != 0) return;
    context->in_passthru = 0;
    // An enclosing pass-through span keeps the region open: the flag is set again and no end
    // record is written until the outermost one closes, which pairs with the single begin record.
    for (Node* p = span->parent; p; p = p->parent) {
        const char* outer = p->tag == tag_span ? FindAttrValuePtr(p, "class") : nullptr;
        if (outer && std::strcmp(outer, kPassthruClass) == 0) context->in_passthru = 1;
    }
    if (context->in_passthru) return;
    BYTE record[8] = {(BYTE)kPassthruEnd, (BYTE)(kPassthruEnd >> 8), 8};
    context->convert_status = Emit(context, kPassthruEnd, record, 8);
}
