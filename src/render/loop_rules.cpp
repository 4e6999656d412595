/* Markup that depends on the governing paragraph's alignment: horizontal
 * rules with their size, colour or gradient, and the break or alignment
 * division written before a table in the font-tag form. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "session/colours.h"
#include "render/loop_internal.h"

namespace {

#define RF5_EPUB 0x200

// This test overrides the font-tag choice in WriteHorizontalRule: with the bit set, the align,
// width, size and noshade attributes are all left out and the rule is described by its style
// alone.
bool Epub(const xml_properties_info* ctx) { return (ctx->render_flags_5 & RF5_EPUB) != 0; }

/* Pixels of a length in twips, truncated. */
int Pixels(WORD twips) { return (int)((DWORD)twips * 96 / 1440); }
/* A rule's height: a rule thinner than a pixel still shows as one. */
int RuleHeight(WORD twips) { return std::max(1, Pixels(twips)); }

/* The definition of the paragraph a record stands in: the nearest reference
 * before it, then the nearest definition before that mapping alike. */
const record_storage* GoverningDefinition(const xml_properties_info* ctx, const record_storage* from) {
    // The search starts before the record, so a reference that is the record itself does not
    // count, and a null record gives no definition.
    const record_storage* r = from ? from->prev : nullptr;
    while (r && Sig(r) != SIG_CD_PABREFERENCE) r = r->prev;
    if (!r) return nullptr;
    // A reference keeps its id at offset 2 and a definition at offset 4. Both pass through
    // ConvertPABIDToMapping, so different raw ids still match when they map to the same value.
    const WORD mapped = ConvertPABIDToMapping(ctx, RecordBytes(r).U16Or(2, 0));
    for (r = r->prev; r; r = r->prev)
        if (Sig(r) == SIG_CD_PABDEFINITION && ConvertPABIDToMapping(ctx, RecordBytes(r).U16Or(4, 0)) == mapped)
            return r;
    // A definition that stands only after the reference is not found. WriteHorizontalRule then
    // writes no align attribute.
    return nullptr;
}

bool RightToLeft(const record_storage* d) { return (RecordBytes(d).U16Or(68, 0) & 0x4000) != 0; }
WORD Justify(const record_storage* d) { return RecordBytes(d).U16Or(6, 0); }

// Values 0 and 1 swap sides in a right-to-left paragraph: 0 gives left normally and right with the
// 0x4000 bit set. Centre is the same both ways, and other values, such as 2, give no attribute.
const char* RuleAlignment(const record_storage* d) {
    const bool rtl = RightToLeft(d);
    switch (Justify(d)) {
        case 0:
            return rtl ? " align='right'" : " align='left'";
        case 1:
            return rtl ? " align='left'" : " align='right'";
        case 3:
            return " align='center'";
        default:
            return "";
    }
}

// The colour may stand directly after the rule or one record further on; anything later is not
// taken as belonging to this rule.
const record_storage* ColourRecord(const record_storage* rule) {
    const record_storage* n = rule->next;
    if (Sig(n) == SIG_CD_COLOR) return n;
    if (n && Sig(n->next) == SIG_CD_COLOR) return n->next;
    return nullptr;
}

/* Opens the style attribute by the rule's colour or gradient; false when
 * none is opened. */
bool OpenRuleStyle(xml_properties_info* ctx, bounded_text& out, DWORD flags, WORD palette,
                   const record_storage* colour) {
    const ByteView c = colour ? RecordBytes(colour) : ByteView(nullptr, 0);
    const WORD cflags = colour ? c.U16Or(2, 0) : 0;
    char first[32], second[32];
    snprintf(first, sizeof first, "rgb(%d,%d,%d)", c.U8Or(4, 0), c.U8Or(5, 0), c.U8Or(6, 0));
    snprintf(second, sizeof second, "rgb(%d,%d,%d)", c.U8Or(10, 0), c.U8Or(11, 0), c.U8Or(12, 0));
    // A gradient needs the rule's 0x2 flag, a colour record and that record's 0x10 bit. Colour
    // flags 0x14 start from transparent white if the css3 bit is set, otherwise from light grey;
    // 0x10 alone runs between the record's own two colours.
    if ((flags & 0x2) && colour && (cflags & 0x10)) {
        if ((ctx->css3_features & 0x1) && (cflags & 0x4))
            out.Format(" style=\"background:linear-gradient(to bottom, rgba(255,255,255,.0), %s);", second);
        else if (cflags & (0x4 | 0x8))
            out.Format(" style=\"background:linear-gradient(to bottom, rgb(240,240,240), %s);", second);
        else
            out.Format(" style=\"background:linear-gradient(to bottom, %s, %s);", first, second);
        // The attribute is left without its closing quote so that the caller can add width and
        // height; true tells the caller to write the quote.
        return true;
    }
    if (flags & 0x1) {
        out.Put(" style=\"background-color:");
        const bool black = c.U8Or(4, 0) == 0 && c.U8Or(5, 0) == 0 && c.U8Or(6, 0) == 0;
        // The palette colour is used without a usable colour record, and also when the record is
        // black but the palette index is not 0. So 0,0,0 with palette 5 takes palette colour 5,
        // while 0,0,0 with palette 0 prints rgb(0,0,0).
        if (!colour || !(cflags & 0x1) || (black && palette != 0)) {
            char text[COLOR_TEXT_SIZE] = {0};
            CalculateColorString(palette, text, 1);
            out.Put(text);
        } else {
            out.Put(first);
        }
        out.Put(";");
        return true;
    }
    // The condition matches the one under which WriteHorizontalRule adds width and height as CSS.
    // The attribute must be open then even without a colour, or those properties would land
    // outside it.
    if (Epub(ctx) || !Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
        out.Put(" style=\"");
        return true;
    }
    return false;
}

/* Whether the page ends with one of the break forms of its flavour. */
bool EndsWithBreak(const xml_properties_info* ctx) {
    static const char* const kHtml[] = {"<br>", "<br clear=\"all\">", "<br style=\"clear:both;\">"};
    static const char* const kXml[] = {"<br />", "<br clear=\"all\"/>", "<br style=\"clear:both;\"/>"};
    // Every flavour other than FLAVOUR_HTML is compared with the XML spellings. The match is
    // exact, so a space after the break makes the answer false.
    const char* const* endings = ctx->html_flavour == FLAVOUR_HTML ? kHtml : kXml;
    const DWORD n = PageLength(ctx);
    for (int i = 0; i < 3; i++) {
        const size_t len = strlen(endings[i]);
        // The length test comes first so that the comparison never starts before the beginning of
        // the page buffer.
        if (n >= len && memcmp(ctx->page_buffer + n - len, endings[i], len) == 0) return true;
    }
    return false;
}

}  // namespace

STATUS WriteHorizontalRule(xml_properties_info* ctx) {
    const record_storage* rule = ctx->current_record;
    const ByteView b = RecordBytes(rule);
    const DWORD flags = b.U32Or(4, 0);
    const WORD width = b.U16Or(8, 0), height = b.U16Or(10, 0), palette = b.U16Or(12, 0);
    const bool sft = Flag1(ctx, RF1_STANDARD_FONT_TAGS);
    char text[1024];
    bounded_text out(text, sizeof text);
    out.Put("<hr");
    const record_storage* d = GoverningDefinition(ctx, rule);
    if (d && !Epub(ctx)) out.Put(RuleAlignment(d));
    if (sft && !Epub(ctx)) {
        // With flag 0x4 the width is a percentage and is written as it stands. Otherwise it is in
        // twips: 1440 gives 96 pixels. Only the height is raised to at least 1, so a height of 10
        // twips truncates to 0 and shows as 1.
        if (flags & 0x4)
            out.Format(" width=\"%d%%\"", width);
        else
            out.Format(" width=\"%d\"", Pixels(width));
        out.Format(" size=\"%d\"", RuleHeight(height));
    }
    if ((flags & 0x8) && !Epub(ctx) && !ctx->mime_output) out.Put(" noshade='noshade'");
    // This comes after the plain attributes because it may leave a style attribute open; from here
    // to the closing quote only CSS may be added.
    const bool styled = OpenRuleStyle(ctx, out, flags, palette, ColourRecord(rule));
    if (Epub(ctx) || !sft) {
        if (flags & 0x4)
            out.Format("width: %d%%;", width);
        else
            out.Format("width: %dpx;", Pixels(width));
        out.Format("height: %dpx;", RuleHeight(height));
    }
    if (styled) out.Put("\"");
    out.Put(ctx->html_flavour == FLAVOUR_XHTML ? " />" : ">");
    PageMoveToEnd(ctx);
    // Markup that did not fit the buffer is not appended at all, so the page never receives a tag
    // cut in the middle.
    return out.cut() ? kNoMemory : Append(ctx, out.data());
}

STATUS WriteBeforeTable(xml_properties_info* ctx, DWORD firstParagraphOfCell) {
    // A paragraph cannot contain a table in HTML, so an open one is closed first.
    if (TagOnXMLStack(ctx, "</p>", 1)) PopXMLStack(ctx, "</p>", 1, 0, 0, 0, 0);
    PageMoveToEnd(ctx);
    const record_storage* d =
        ctx->pab_nodes && ctx->pab_node_mark < ctx->pab_node_count ? ctx->pab_nodes[ctx->pab_node_mark] : nullptr;
    const bool rtl = d && RightToLeft(d);
    const WORD justify = d ? Justify(d) : 0;
    const char* division = nullptr;
    // With no definition, or plain left alignment, the table needs no division and a break is
    // enough. The break is left out at the start of a cell or when the page already ends with one.
    if (!d || (justify == 0 && !rtl)) {
        if (firstParagraphOfCell || EndsWithBreak(ctx)) return kOK;
        STATUS status = Append(ctx, ctx->html_flavour == FLAVOUR_HTML ? "<br>" : "<br />");
        ctx->table_level_words[TableLevel(ctx)] = 0;
        return status;
    }
    switch (justify) {
        // Only right-to-left paragraphs get here, because the left-to-right case has returned
        // above.
        case 0:
            division = "<div style='direction: rtl;' align='right'>";
            break;
        case 1:
            division = rtl ? "<div style='direction: rtl;' align='left'>" : "<div align='right'>";
            break;
        case 3:
            division = rtl ? "<div align='center' style='direction: rtl;'>" : "<div align='center'>";
            break;
        case 2:
            division = rtl ? "<div align='justify' style='direction: rtl;'>" : "<div align='justify'>";
            break;
        // An unlisted alignment gets a break through AddBRElement. The test for a break already on
        // the page is not made here.
        default: {
            if (firstParagraphOfCell) return kOK;
            STATUS status = AddBRElement(ctx, 0, 0);
            ctx->table_level_words[TableLevel(ctx)] = 0;
            return status;
        }
    }
    STATUS status = Append(ctx, division);
    // The division stays open for the table, so its end tag goes on the XML stack, where a later
    // pop can find and close it.
    PushXMLStack(ctx, "</div>");
    return status;
}
