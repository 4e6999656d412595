/* The markup of lists: the ol or ul opening tag with its type, class and
 * margins, and the li item with its type, spacing and the font of its first
 * run where that differs from the page's base font. */
#include <string.h>

#include "session/colours.h"
#include "render/loop_internal.h"
#include "render/page.h"

namespace {

// The digit after RF names the render_flags word a bit is tested in, so the two LIST_MODE bits are
// different switches: one belongs to render_flags_2, the other to render_flags_5.
#define RF2_MOVE_STYLES_INLINE 0x1
#define RF2_LIST_MODE 0x800
#define RF4_USE_P_TAGS 0x100
#define RF5_LIST_MODE 0x4000
#define RF5_XPAGE 0x100

// Stands in an empty text for a null one, so optional style texts can be joined or looked at by
// their first character without a test at each use.
const char* Or(const char* text) { return text ? text : ""; }

/* The text after "list-style-type: " in C, or null. */
const char* ListStyleValue(const char* c) {
    // 17 is the length of "list-style-type: ", so the result points at the value itself.
    // WriteXMLListItem steps back by the same 17 to get the whole declaration; the two numbers
    // must change together.
    const char* at = c ? strstr(c, "list-style-type: ") : nullptr;
    return at ? at + 17 : nullptr;
}

// Decides whether the list's type is also written as an attribute. A null value gives false, so
// the callers may hand the value to OrderedType and BulletType without a test of their own.
bool TypeWanted(const xml_properties_info* ctx, const char* value) {
    /* a book's list type is the list-style-type of its style text */
    if (ctx->render_flags_5 & 0x200) return false;
    return value && (Flag1(ctx, RF1_STANDARD_FONT_TAGS) || (ctx->render_flags_5 & RF5_LIST_MODE) ||
                     (ctx->render_flags_2 & RF2_LIST_MODE));
}

// A prefix test is needed because the value is not cut off at its semicolon: it runs on to the end
// of the style text.
bool Starts(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

// Null means the value is none of the five ordered kinds. The list opening then writes no type,
// while the list item takes the value for a bullet.
const char* OrderedType(const char* v) {
    if (Starts(v, "decimal")) return " type=\"1\"";
    if (Starts(v, "upper-alpha")) return " type=\"A\"";
    if (Starts(v, "lower-alpha")) return " type=\"a\"";
    if (Starts(v, "upper-roman")) return " type=\"I\"";
    if (Starts(v, "lower-roman")) return " type=\"i\"";
    return nullptr;
}

// Whatever is neither square nor circle is written as a disc. With a real list image in list mode,
// a circle also gets the class "unchecked" and a disc "checked"; a square gets no class.
void BulletType(const xml_properties_info* ctx, const char* v, const char* c, bounded_text& out) {
    /* "url('')" only resets an image an earlier list showed: no check box. */
    const char* image = c ? strstr(c, "list-style-image:") : nullptr;
    const bool images = (ctx->render_flags_2 & RF2_LIST_MODE) && image && !Starts(image, "list-style-image: url('')");
    if (Starts(v, "square")) {
        out.Put(" type=\"square\"");
    } else if (Starts(v, "circle")) {
        out.Put(" type=\"circle\"");
        if (images) out.Put(" class=\"unchecked\"");
    } else {
        out.Put(" type=\"disc\"");
        if (images) out.Put(" class=\"checked\"");
    }
}

// Hands the collected markup to the page and empties the buffer for the next piece. Text that did
// not fit is dropped whole with kNoMemory, so half a tag is never appended.
STATUS Flush(xml_properties_info* ctx, bounded_text& out) {
    STATUS status = out.cut() ? kNoMemory : Append(ctx, out.data());
    out.Truncate(0);
    return status;
}

/* The first run after the reference: its font (a text effect before it
 * wins), its colour record, and whether it is right-to-left text. */
struct item_font {
    const record_storage* text = nullptr;
    // Four bytes packed into one number, from the lowest: face, attributes, colour, size.
    // 0x0A020401 is size 10, colour 2, attributes 4, face 1.
    DWORD font = 0;
    const record_storage* colour = nullptr;
};

// Walks forward from the reference to the first text run. The font of the last text effect met on
// the way replaces the run's own. If no run follows, text stays null and ItemFont writes nothing.
item_font FirstRun(const record_storage* reference) {
    item_font f;
    bool effect = false;
    for (const record_storage* r = reference->next; r; r = r->next) {
        if (Sig(r) == SIG_CD_TEXTEFFECT) {
            f.font = RecordBytes(r).U32Or(4, 0);
            effect = true;
        } else if (IsTextSig(Sig(r))) {
            f.text = r;
            if (!effect) f.font = RecordBytes(r).U32Or(4, 0);
            // Only a colour record directly after the run belongs to it.
            if (Sig(r->next) == SIG_CD_COLOR) f.colour = r->next;
            break;
        }
    }
    return f;
}

BYTE FontByte(DWORD font, int i) { return (BYTE)(font >> (8 * i)); }

// Besides writing the family, this records in symbol_replacement the kind RunFaceName reports for
// the face, so the call changes the rendering's state as well as the markup.
void FamilyText(xml_properties_info* ctx, BYTE face, bounded_text& out) {
    WORD kind = 0;
    const char* text = RunFaceName(ctx, face, &kind);
    ctx->symbol_replacement = kind;
    out.PutAll("font-family: ", text, "; ");
}

// Writes only the declarations in which the first run differs from the base font, or which a force
// switch demands. It may also set force_direction, which affects the items written later.
void ItemFont(xml_properties_info* ctx, const record_storage* reference, bounded_text& out) {
    const item_font f = FirstRun(reference);
    if (!f.text) return;
    const DWORD base = ctx->base_font;
    const bool forced = ctx->force_font_face || ctx->force_font_size || ctx->force_font_color;
    if (f.font == base && !f.colour && !forced) return;
    // A span is already on the stack and the run keeps the current font, so the item needs no font
    // of its own. A colour record, bidirectional text or a forced direction still has to be
    // written.
    if (TagOnXMLStack(ctx, "</span>", 1) && f.font == ctx->current_font && !f.colour &&
        Sig(f.text) == SIG_CD_TEXT && !ctx->loop.force_direction)
        return;
    const ByteView k = f.colour ? RecordBytes(f.colour) : ByteView(nullptr, 0);
    const WORD kflags = f.colour ? k.U16Or(2, 0) : 0;
    const BYTE size = FontByte(f.font, 3), colour = FontByte(f.font, 2);
    // Relative sizes take 10 points as the unit: size 12 becomes "120%" or "1.2em", and otherwise
    // "12pt". The percent form wins when both relative switches are set.
    if (ctx->force_font_size || size != FontByte(base, 3) || (ctx->render_flags_5 & RF5_RELATIVE_PT)) {
        if (ctx->render_flags_5 & RF5_RELATIVE_PERCENT)
            out.Format("font-size: %ld%%; ", (long)(size / 10.0 * 100.0));
        else if (ctx->render_flags_5 & RF5_RELATIVE_PT)
            out.Format("font-size: %3.1fem; ", (double)(size / 10.0f));
        else
            out.PutAll("font-size: ", std::to_string(size).c_str(), "pt; ");
    }
    // The top three bits of the colour record's flags choose a highlight. They are tested from the
    // highest down, so one background is written even if several are set; the rgba form is used
    // where the CSS3 switch allows it.
    if (kflags & 0xE000) {
        const bool rgba = ctx->css3_features & 0x1;
        out.Put("background: ");
        if (kflags & 0x8000)
            out.Put(rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;");
        else if (kflags & 0x4000)
            out.Put(rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;");
        else
            out.Put(rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;");
    }
    if (ctx->force_font_color || colour != FontByte(base, 2)) {
        out.Put("color: ");
        const BYTE red = k.U8Or(4, 0), green = k.U8Or(5, 0), blue = k.U8Or(6, 0);
        // The record's own colour counts only with flag 0x1. If its three parts are all zero while
        // the font's colour number is not, the colour number is used instead: number 5 with 0, 0,
        // 0 is written from number 5, not as black.
        if ((kflags & 0x1) && (colour == 0 || red || green || blue)) {
            out.Put("rgb(");
            out.PutNumber(red);
            out.Put(',');
            out.PutNumber(green);
            out.Put(',');
            out.PutNumber(blue);
            out.Put(')');
        } else {
            char text[COLOR_TEXT_SIZE] = {0};
            CalculateColorString(colour, text, 1);
            out.Put(text);
        }
        out.Put("; ");
    }
    const BYTE attributes = FontByte(f.font, 1);
    if (attributes != FontByte(base, 1)) {
        // Both bits are tested first because underline and line-through must share one
        // declaration: of two text-decoration declarations in a style, the later would replace the
        // earlier.
        if ((attributes & 0x0C) == 0x0C)
            out.Put("text-decoration: underline line-through; ");
        else if (attributes & 0x04)
            out.Put("text-decoration: underline; ");
        else if (attributes & 0x08)
            out.Put("text-decoration: line-through; ");
    }
    if ((ctx->force_font_face || FontByte(f.font, 0) != FontByte(base, 0)) && !(ctx->render_flags_3 & RF3_SUPPRESS_FACE))
        FamilyText(ctx, FontByte(f.font, 0), out);
    // Once an item was written right to left, force_direction stays set here, so a later
    // left-to-right item that gets this far states its direction explicitly.
    if (Sig(f.text) == SIG_CD_BIDI_TEXT || ctx->paragraph_rtl == 1) {
        out.Put("direction: rtl;");
        ctx->loop.force_direction = 1;
    } else if (ctx->loop.force_direction) {
        out.Put("direction: ltr;");
    }
}

void Spacing(const xml_properties_info* ctx, const record_storage* d, bounded_text& out) {
    const ByteView b = RecordBytes(d);
    const WORD line = b.U16Or(8, 0), before = b.U16Or(10, 0), after = b.U16Or(12, 0);
    const bool p = ctx->render_flags_4 & RF4_USE_P_TAGS;
    if (line) out.Put(line == 2 ? "line-height: 200%; " : "line-height: 150%; ");
    if (before)
        out.Put(before == 2 ? "margin-top: 1em; " : "margin-top: 0.5em; ");
    else if (p)
        out.Put("margin-top: 0em; ");
    if (after)
        out.Put(after == 2 ? "margin-bottom: 1em; " : "margin-bottom: 0.5em; ");
    else if (p)
        out.Put("margin-bottom: 0em; ");
}

bool IsTableStart(const record_storage* r) {
    auto start = [](WORD x) {
        return x == SIG_CD_PRETABLEBEGIN || x == SIG_CD_TABLEBEGIN || x == SIG_CD_NESTEDTABLEBEGIN ||
               x == SIG_CD_GRAPHIC;
    };
    return start(Sig(r)) || (Sig(r) == SIG_CD_BEGIN && start(InnerSig(r)));
}

}  // namespace

// Writes the opening tag only; pushing the closing tag and recording the level is left to
// WriteXMLListParagraph. The style attribute is opened first, then filled by the nesting margins,
// the line height and the paragraph's style text, and closed last.
STATUS WriteXMLListOpening(xml_properties_info* ctx, WORD mapped, bool numbered) {
    char text[RENDER_MARKUP_SIZE];
    bounded_text out(text, sizeof text);
    const char* c = ParagraphCssText(ctx, mapped);
    const char* value = ListStyleValue(c);
    const bool xpageLists = (ctx->render_flags_2 & RF2_LIST_MODE) && (ctx->render_flags_5 & RF5_XPAGE);
    PageMoveToEnd(ctx);
    out.Put(numbered ? "<ol" : "<ul");
    if (TypeWanted(ctx, value)) {
        if (numbered) {
            if (const char* t = OrderedType(value)) out.Put(t);
        } else {
            BulletType(ctx, value, c, out);
        }
    }
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS) || (!numbered && xpageLists)) {
        out.Put(">");
        return Flush(ctx, out);
    }
    /* The opener stays after the write position: the nesting margins go
     * inside its style attribute. */
    if (ctx->render_flags_2 & RF2_MOVE_STYLES_INLINE) {
        if (numbered && xpageLists) out.Put(" class=\"videda-par-list\" ");
        out.PutAll(" style=\"", Or(ctx->inline_style_open));
    } else {
        out.Put(" class=\"pabid");
        out.PutNumber(mapped);
        out.Put("\" style=\"");
    }
    // This piece does not go through Flush, so the overflow test is made here.
    if (out.cut()) return kNoMemory;
    const DWORD start = PageLength(ctx);
    // The page length at which the style attribute's content begins; it is compared at the end to
    // see whether anything was written into it.
    const DWORD styleStart = start + (DWORD)out.size();
    if (!strcat_stay(&ctx->out, 3, out.data())) return kNoMemory;
    out.Truncate(0);
    // A result of 0 means the nesting was handled there; the class form below then leaves out its
    // own padding and the style text.
    const bool nested = HandleSpecialListNesting(ctx, ctx->current_record, c) == 0;
    PageMoveToEnd(ctx);
    if (ctx->render_flags_2 & RF2_MOVE_STYLES_INLINE) {
        SmallFontLineHeight(ctx, out, true);
        out.Put(Or(c));
        out.PutAll(Or(ctx->inline_style_close), "\">");
        return Flush(ctx, out);
    }
    if (!nested) {
        if (ctx->table_level || ctx->layer_level)
            out.PutAll("margin-left: 0.0in; padding-left: 0.25in; ", Or(c));
        else
            out.PutAll("padding-left: 0.25in; ", Or(c));
    }
    SmallFontLineHeight(ctx, out, true);
    STATUS status = Flush(ctx, out);
    if (status) return status;
    // The 8 taken back are the characters of the attribute's start, from its leading space to its
    // opening quote. If the tag began at 100 and reads <ul class="pabid7" style=", its content
    // starts at 126; cutting to 118 leaves the class, and the bracket closes the tag.
    if (PageLength(ctx) == styleStart) {
        /* nothing followed: the attribute goes again */
        PageSetLength(ctx, styleStart - 8);
        PageMoveToEnd(ctx);
        return Append(ctx, ">");
    }
    return Append(ctx, "\">");
}

STATUS WriteXMLListItem(xml_properties_info* ctx, WORD mapped, const record_storage* d, bool numbered) {
    const record_storage* reference = ctx->current_record;
    if (IsTableStart(reference->next)) return kOK;
    char text[RENDER_MARKUP_SIZE];
    bounded_text out(text, sizeof text);
    PageMoveToEnd(ctx);
    out.Put("<li");
    const char* c = ParagraphCssText(ctx, mapped);
    // The modulo keeps the index inside the stack array.
    const record_storage* inner = ctx->loop.list_depth ? ctx->loop.list_stack[(ctx->loop.list_depth - 1) % RENDER_LIST_LEVELS] : nullptr;
    const bool same = inner && d && IndentOf(inner) == IndentOf(d) && (IsNumberedDef(inner) || IsBulletedDef(inner)) &&
                      (IsNumberedDef(d) || IsBulletedDef(d));
    // A blank bulleted paragraph keeps its line but shows no bullet. A blank numbered one does not
    // come this way.
    if (!numbered && OnlySpacesAndTabsToEndOfParagraph(reference)) {
        out.Put(" style=\"list-style-type: none;\">");
        return Flush(ctx, out);
    }
    // Only an item at the innermost list's own indent gets type and style. Passing this test also
    // proves the definition is not null, which Spacing relies on.
    if (!(ctx->loop.list_depth && same)) {
        out.Put(">");
        return Flush(ctx, out);
    }
    const char* value = ListStyleValue(c);
    // The value decides here, not the numbered argument: ordered kinds are tried first and the
    // rest are treated as bullets.
    if (TypeWanted(ctx, value)) {
        if (const char* t = OrderedType(value))
            out.Put(t);
        else
            BulletType(ctx, value, c, out);
    }
    if (((ctx->render_flags_2 & RF2_LIST_MODE) && (ctx->render_flags_5 & RF5_XPAGE) && ctx->mime_output) ||
        Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
        out.Put(">");
        return Flush(ctx, out);
    }
    const size_t attribute = out.size();
    // Stepping back 17 characters includes the property name again, and the copy runs from there
    // to the end of the style text; what stands before it is not repeated on the item.
    out.PutAll(" style=\"", Or(ctx->inline_style_open), value ? value - 17 : "");
    const size_t styleStart = out.size();
    Spacing(ctx, d, out);
    ItemFont(ctx, reference, out);
    // With no list type, no inline style start and nothing from spacing or font, the buffer is cut
    // back to before the attribute, leaving a plain <li>.
    if (out.size() == styleStart && !value && !Or(ctx->inline_style_open)[0])
        out.Truncate(attribute);
    else
        out.PutAll(Or(ctx->inline_style_close), "\"");
    out.Put(">");
    return Flush(ctx, out);
}
