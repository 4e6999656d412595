/* The Brund form of a section: the section division (an empty paragraph
 * division just written is reused), the header in one of eleven styles with
 * its title, twisty and font, and the content division with the style's
 * border; the hotspot end closes both divisions. */
#include <stdarg.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "session/colours.h"
#include "render/loop_sections.h"

namespace {

#define RF4_USE_P_TAGS 0x100
#define RF4_LOG_IMPROVEMENTS_BIT 0x8000
#define RF6_SUPPRESS_SECTION_LINES 0x2

// The first failure is kept and later calls go on appending, so the header functions need no
// checks of their own; WriteBrundSection returns the status at the end. Text passes through printf
// formatting, so a literal percent sign in a format must be doubled.
class emitter {
public:
    explicit emitter(xml_properties_info* ctx) : ctx_(ctx) {}
    // The attribute counts the hidden object argument as the first, which makes the format number
    // 2 and the values start at 3.
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[2048];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n < 0) return Fail(kBadArgument);
        PageMoveToEnd(ctx_);
        // vsnprintf returns the full length without the terminator, so only a value below the
        // buffer size means that nothing was cut: 2047 fits, 2048 does not.
        if ((size_t)n < sizeof text) return Fail(Append(ctx_, text));
        /* A long caption part: formatted again into a block of its size. */
        std::vector<char> longer((size_t)n + 1);
        // The first formatting used up the argument list, so it has to be started again before the
        // second.
        va_start(args, format);
        vsnprintf(longer.data(), longer.size(), format, args);
        va_end(args);
        Fail(Append(ctx_, longer.data()));
    }
    void Fail(STATUS s) {
        if (!status && s) status = s;
    }
    STATUS status = kOK;

private:
    xml_properties_info* ctx_;
};

/* Whether the page after at holds only tags (no text the reuse would drop). */
bool OnlyTagsAfter(const char* at) {
    // The scan begins behind the end of the tag at hand, so its own attributes are not taken for
    // text.
    const char* gt = strchr(at, '>');
    for (const char* p = gt ? gt + 1 : at; *p;) {
        if (*p == '<') {
            const char* end = strchr(p, '>');
            // A tag without its end counts as text, and so does an entity such as &nbsp;, which
            // keeps the division from being reused.
            if (!end) return false;
            p = end + 1;
        } else if (*p == ' ' || *p == '\r' || *p == '\n') {
            p++;
        } else {
            return false;
        }
    }
    return true;
}

/* The section division: the last start tag of the page is reused when it
 * is an empty paragraph or division, else a new division is appended. */
void SectionDivision(xml_properties_info* ctx, const section_bar& s, emitter& emit) {
    const bool p = (ctx->render_flags_4 & RF4_USE_P_TAGS) != 0;
    const char* closing = p ? "</p>" : "</div>";
    // The open paragraph or division is closed before the search, so the page may now end with the
    // very element to be reused.
    if (TagOnXMLStack(ctx, closing, 0)) PopXMLStack(ctx, closing, 1, 0, 0, 0, 0);
    PageMoveToEnd(ctx);
    char* page = ctx->page_buffer;
    const char* align = AlignUsingPABID(ctx, ctx->current_pabid, 0);
    // The walk goes backwards from one tag start to the next. Span tags and the closing tag are
    // stepped over: in "<div><span></span></div>" it passes three tags and stops at the "<div".
    // Text between them is noticed only there, by OnlyTagsAfter.
    for (DWORD end = PageLength(ctx); end > 0;) {
        DWORD at = end;
        while (at > 0 && page[at - 1] != '<') at--;
        if (at == 0) break;
        const char* tag = page + at - 1;
        if (!strncmp(tag, "<span", 5) || !strncmp(tag, "</span", 6) || !strncmp(tag, p ? "</p" : "</div", p ? 3 : 5)) {
            end = at - 1;
            continue;
        }
        if (!OnlyTagsAfter(tag)) break;
        // The paragraph is cut off from its "<" and a division takes its place, so its attributes
        // are lost. The space in the comparison means that a bare "<p>" is not reused.
        if (p && !strncmp(tag, "<p ", 3)) {
            PageSetLength(ctx, at - 1);
            PageMoveToEnd(ctx);
            emit("<div class='RTSection%u' id='sctn%d'%s>", (unsigned)s.style, s.n, align);
            return;
        }
        if (!p && !strncmp(tag, "<div", 4)) {
            const char* gt = strchr(tag, '>');
            const char* cls = strstr(tag, "class=");
            // A division that already has a class is left alone, since a second class attribute in
            // the same tag would be invalid.
            if (!gt || (cls && cls < gt)) break;
            // Cutting at the ">" also drops the closing tag behind it, which opens the division
            // again and keeps its attributes. "<div align='right'></div>" becomes "<div
            // align='right'" and then receives the class and id.
            PageSetLength(ctx, (DWORD)(gt - page));
            PageMoveToEnd(ctx);
            emit(" class='RTSection%u' id='sctn%d'%s>", (unsigned)s.style, s.n, align);
            return;
        }
        break;
    }
    emit("<div class='RTSection%u' id='sctn%d'%s>", (unsigned)s.style, s.n, align);
}

/* The title's font closes: its "</span>" (its "</font>" in the font-tag
 * form) above every cell, division, paragraph and link. */
void CloseTitleSpan(xml_properties_info* ctx) {
    for (const char* tag : {"</span>", "</font>"}) {
        // TagOnXMLStackBefore is given three limits at a time, so two calls cover the five
        // enclosing tags. A span opened outside the current cell or link must stay open.
        if (TagOnXMLStackBefore(ctx, tag, "</td>", "</th>", "</div>") &&
            TagOnXMLStackBefore(ctx, tag, "</p>", "</a>", nullptr)) {
            PageMoveToEnd(ctx);
            PopXMLStack(ctx, tag, 1, 0, 0, 0, 0);
            // At most one tag is closed for each title; going on could close a font opened further
            // out.
            break;
        }
    }
    PageMoveToEnd(ctx);
}

void Font(xml_properties_info* ctx, const section_bar& s, emitter& emit) {
    PageMoveToEnd(ctx);
    // A local copy is passed because the section is const here. The result goes through Fail, so
    // an earlier error is not replaced by this one.
    const FONTID font = s.font;
    emit.Fail(CalculateXMLFontString(&font, nullptr, nullptr, ctx, 0, 0, 0, 0, 0));
    PageMoveToEnd(ctx);
}

// The pointers are borrowed. The title and the split parts point into the caption buffer of
// WriteBrundSection or to literals, so this must not outlive that call.
struct header_texts {
    const char* title;   /* the caption or its first part */
    const char* right;   /* style 10: the second part */
    const char* middle;  /* style 10: the third part */
    const char* colour;
    const char* nbsp;
};

void Title(xml_properties_info* ctx, const section_bar& s, const header_texts& t, emitter& emit) {
    // With flag 0x4000 the title gets its own id and is hidden while the contents show, unless the
    // pseudo form is used. Section 3, expanded and not pseudo, gives display:none with id sctnt3c.
    if (s.flags & 0x4000)
        emit("<span style=\"display:%s;\" id=\"sctnt%dc\">%s</span>", s.expanded && !s.pseudo ? "none" : "inline", s.n,
             t.title);
    else
        emit("%s", t.title);
    (void)ctx;
}

const char* Sign(const section_bar& s, const header_texts& t) {
    // An expanded section with flag 0x4000 hides its title, so a blank stands in place of the
    // triangle too. Otherwise the sign points down when expanded and right when collapsed.
    if (s.expanded && (s.flags & 0x4000)) return t.nbsp;
    return s.expanded ? "&#x25BC;" : "&#x25B6;";
}

// Like the other header functions, this begins by finishing the start tag that WriteBrundSection
// left open and ends by closing the header division. The row holds the sign, the title, the middle
// part and the right part, in that order.
void Style10(xml_properties_info* ctx, const section_bar& s, const header_texts& t, emitter& emit) {
    const char* c = t.colour;
    emit(" style=\"margin-top:2px;\">");
    emit("<table class='sctnht' style='width:100%%; border-spacing:0;border-collapse:collapse;'>");
    emit("<tr style='vertical-align:middle;'><td ");
    emit("style='width:16px;padding:0.0000in 0.0403in; border-color:%s;border-style:solid none solid solid; "
         "border-width:1px 0 1px 1px;'>",
         c);
    Font(ctx, s, emit);
    if (s.css)
        emit("<span style=\"color:%s;\" id=\"sctnc%dc\">%s</span>", c, s.n, Sign(s, t));
    else
        emit("<span style=\"color:%s;\">%s</span>", c, (s.flags & 0x4000) ? t.nbsp : "&#x25BC;");
    // The font must be closed inside the cell that opened it, before the "</td>" is written.
    CloseTitleSpan(ctx);
    emit.Fail(AddBRElement(ctx, 0, 0));
    emit("</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid solid none; ",
         c);
    emit("border-width:1px 1px 1px 0;'>");
    Font(ctx, s, emit);
    Title(ctx, s, t, emit);
    CloseTitleSpan(ctx);
    // The text goes in as an argument because its "53%" would otherwise be read as a conversion.
    emit("%s", "</td><td width='53%' style='padding: 0.0000in 0.0403in; ");
    emit("border: 1px solid %s; border-right: none;vertical-align:middle;' ", c);
    emit("bgcolor='#e0f1ff'>");
    // The percent bit wins over the point bit when both are set. The choice affects only the
    // middle part; the right part stays at 10pt.
    const char* size = (ctx->render_flags_5 & RF5_RELATIVE_PERCENT) ? "100%"
                       : (ctx->render_flags_5 & RF5_RELATIVE_PT) ? "1em"
                                                                 : "10pt";
    emit("<span style='font-size: %s; color: rgb(66,66,130); font-family: sans-serif; '>%s", size, t.middle);
    emit("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid %s;border-left:none;"
         "vertical-align:middle;' ",
         c);
    emit("bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
         "sans-serif; '>%s",
         t.right);
    emit("</span></div></td></tr></table>");
    emit("</div>");
}

/* Characters of the caption for the underline's width (at least 16). */
unsigned CaptionCharacters(xml_properties_info* ctx, const section_bar& s, const char* translated) {
    unsigned chars = 0;
    // With flag 0x2000 the length of the translated text plus one is used. Otherwise the original
    // caption is walked by character, so a character of two bytes counts once.
    if (s.flags & 0x2000) {
        chars = (unsigned)strlen(translated) + 1;
    } else {
        const void* nls = SessionLMBCS(ctx->session);
        for (DWORD at = 0; s.caption && at < s.caption_length; chars++)
            at += CharacterBytes(nls, (const BYTE*)s.caption + at, s.caption_length - at);
    }
    return chars < 16 ? 16 : chars;
}

void Style8And9(xml_properties_info* ctx, const section_bar& s, const header_texts& t, const char* translated,
                emitter& emit) {
    const bool rtl = ctx->paragraph_rtl == 1;
    emit(">");
    const FONTID font = s.font;
    // The font markup is read back from the context and copied, because the style 9 layout needs
    // the same CSS in both of its cells.
    CalculateXMLFontString(&font, nullptr, nullptr, ctx, 1, 0, ctx->paragraph_rtl, 0, 1);
    char css[RENDER_MARKUP_SIZE];
    snprintf(css, sizeof css, "%s", ctx->font_markup);
    emit("<table class='RTSection%u' cellspacing='0' cellpadding='0' style=\"border:none;padding:0;border-spacing:0;"
         "width:40%%;",
         (unsigned)s.style);
    // This also ends the table's style attribute, so it has to be written for left-to-right text
    // too, with an empty string.
    emit("%s\">", rtl ? "direction: rtl;text-align: right;" : "");
    emit("<tr><td bgcolor='%s' style='%sborder: none; background-color:%s;'>&#x25BC;", t.colour, css, t.colour);
    Title(ctx, s, t, emit);
    CloseTitleSpan(ctx);
    emit("</td>");
    // The second cell is only a shape: a thick bottom border meeting a 30px transparent side
    // border gives a slanted edge. The transparent side is on the left for right-to-left text.
    if (s.style == 9) {
        // Longer captions get a thicker border. The minimum of 16 characters gives (16/60 + 1) *
        // 1.5 = 1.9em, and 60 characters give 3.0em.
        const float width = (float)((CaptionCharacters(ctx, s, translated) / 60.0 + 1) * 1.5);
        emit("<td style=\"%swidth:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\"></td></tr>"
             "</table></div>",
             css, (double)width, t.colour, rtl ? "left" : "right");
    } else {
        // Style 8 has no second cell, so the row, the table and the header division end here.
        emit("</tr></table></div>");
    }
}

void Style7(xml_properties_info* ctx, const section_bar& s, const header_texts& t, emitter& emit) {
    const char* c = t.colour;
    // The fade follows the reading direction, with the full colour on the side where the text
    // starts.
    const char* direction = ctx->paragraph_rtl == 1 ? "to left" : "to right";
    emit(">");
    emit("<table class='RTSection%u' cellspacing='0' cellpadding='0' style='width:95%%;border:none;padding:0;"
         "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td",
         (unsigned)s.style);
    // The colour normally fades to white. White itself would show no gradient, so it fades to
    // black instead; the comparison ignores the case of the hex digits.
    if (strcasestr(c, "ffffff"))
        emit(" bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\">", c, direction,
             c, c);
    else
        emit("  bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\">", c, direction,
             c, c);
    Font(ctx, s, emit);
    if (s.css)
        emit("<span id=\"sctnc%dc\">%s</span>", s.n, Sign(s, t));
    else
        emit("%s", (s.flags & 0x4000) ? t.nbsp : "&#x25BC;");
    Title(ctx, s, t, emit);
    CloseTitleSpan(ctx);
    emit("</td></tr></table>");
    emit("</div>");
}

// The index is the style number. Each entry is used as a printf format with the colour as its one
// argument, so an entry must hold exactly one %s, and it must end the header's start tag.
const char* const kHeaderStyles[7] = {
    " style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">",
    " style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
    " style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
    " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;\">",
    " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
    " style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
    " style=\"background-color:%s;\">",
};

// The style must be 0 to 6 to index the table. The bar's own bits give 0 to 7 and a style record
// gives 7 to 10, and the caller has already sent 7 and above elsewhere.
void Style0To6(xml_properties_info* ctx, const section_bar& s, const header_texts& t, emitter& emit) {
    if (s.style == 1 && (ctx->render_flags_6 & RF6_SUPPRESS_SECTION_LINES))
        emit(">");
    else
        emit(kHeaderStyles[s.style], t.colour);
    Font(ctx, s, emit);
    // Sign is not used here: an expanded section keeps its triangle even with flag 0x4000. Without
    // CSS sections the sign is fixed and has no id.
    if (s.css)
        emit("<span style=\"color:%s;\" id=\"sctnc%dc\">%s</span>", t.colour, s.n,
             s.expanded ? "&#x25BC;" : "&#x25B6;");
    else
        emit("<span style=\"color:%s;\">&#x25BC;</span>", t.colour);
    Title(ctx, s, t, emit);
    CloseTitleSpan(ctx);
    emit("</div>");
}

// Entries are indexed by style and continue a style attribute that ContentDivision has already
// opened, so each also closes the quote and the tag. Style 7 is null because its margins depend on
// the text direction and are written separately.
const char* const kContentBorders[11] = {
    "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; border-width:1px 0 "
    "1px 0;\" >",
    nullptr,
    "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px "
    "0;margin-bottom:8px;\" >",
    "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; "
    "border-width:0px 0 1px 0;\" >",
};

// The division is left open for the section's contents. Its id, such as sctn3c for section 3,
// differs from the outer division's sctn3, so the contents can be shown or hidden apart from the
// header.
void ContentDivision(xml_properties_info* ctx, const section_bar& s, const char* colour, emitter& emit) {
    if (s.css)
        emit("<div class='sctnc%u' id='sctn%dc' style=\"display:%s;", (unsigned)s.style, s.n,
             s.expanded ? "block" : "none");
    else
        emit("<div class='sctnc%u' id='sctn%dc' style=\"", (unsigned)s.style, s.n);
    if (s.style == 7) {
        const bool rtl = ctx->paragraph_rtl == 1;
        // The two numbers are the right and left margins, so the 50px gap falls at the end of the
        // line: on the right normally, on the left for right-to-left text.
        emit("border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px 0px;"
             "border-width:0px 0px 1px 0px;\" >",
             colour, rtl ? 0 : 50, rtl ? 50 : 0);
    } else if (s.style == 1 && (ctx->render_flags_6 & RF6_SUPPRESS_SECTION_LINES)) {
        emit("border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >");
    } else {
        emit(kContentBorders[s.style], colour);
    }
}

/* Style 10's caption parts: title---right---middle. */
bool SplitCaption(char* caption, const char** right, const char** middle) {
    *right = *middle = "";
    // The caption is cut in place and the parts point into it. "Sales---North---Total" leaves
    // "Sales" as title, with "North" on the right and "Total" in the middle.
    char* cut = strstr(caption, "---");
    // Without a separator the whole caption stays the title and both other parts are empty
    // strings, not null, so they can be printed.
    if (!cut) return false;
    *cut = '\0';
    *right = cut + 3;
    char* second = strstr(cut + 3, "---");
    // With one separator the right part is already set and will be shown, but the result is false
    // because the split is not complete.
    if (!second) return false;
    *second = '\0';
    *middle = second + 3;
    return true;
}

}  // namespace

// The order is fixed by the markup: the section division, the header inside it, then the content
// division. The section and content divisions are both still open on return.
STATUS WriteBrundSection(xml_properties_info* ctx, section_bar& s, int styleRecord) {
    emitter emit(ctx);
    if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS_BIT) ctx->improvement_count++;
    char translated[RENDER_MARKUP_SIZE] = {0};
    if (s.caption)
        CopyTranslatedTextToBuffer(ctx, s.caption, s.caption_length, nullptr, translated, sizeof translated, 1, 0,
                                   (s.flags & 0x2000) ? 1 : 0, 0, 0, 0, 0);
    char caption[RENDER_MARKUP_SIZE];
    // Without CSS sections, flag 0x4000 puts the blank text in place of the title. The translated
    // caption is kept apart, since the underline of style 9 is still measured from it.
    snprintf(caption, sizeof caption, "%s", !s.css && (s.flags & 0x4000) ? ctx->nbsp_text : translated);
    // This default remains only when a colour record follows the bar but does not carry a usable
    // RGB value. With no colour record, bits 16 to 23 of the font id pick a palette colour.
    char colour[COLOR_TEXT_SIZE] = "#006400";
    if (s.rgb)
        snprintf(colour, sizeof colour, "#%02x%02x%02x", s.red, s.green, s.blue);
    else if (Sig(s.record->next) != SIG_CD_COLOR)
        CalculateColorString((BYTE)(s.font >> 16), colour, 2);
    // The style record overrides the style in the bar's flags. It must do so before
    // SectionDivision, which writes the style into the class name.
    if (styleRecord >= 0) s.style = styleRecord;

    SectionDivision(ctx, s, emit);
    // The start tag stays open here; the attributes below are added to it and the header function
    // for the style completes it.
    emit("<div id='sctn%dh' ", s.n);
    /* a book's page has no page script to open or close the section */
    const bool scripted = s.css && !s.book;
    if (scripted) {
        if (s.pseudo)
            emit("class='expandCollapseSection_%d ", s.n);
        else
            emit("onclick=\"expandCollapseSection(%d)\" ", s.n); /* XML names are lower case */
    }
    // The pseudo form has already opened the class attribute with its own class, so only the other
    // forms open one here. Both then share the sctnh class that follows.
    if (!(scripted && s.pseudo)) emit("class='");
    // The class joins the colour and the font id: red 0, green 100, blue 0 gives sctnh-006400
    // followed by the id in decimal. Without RGB the colour digits are zeros, whatever colour the
    // header shows.
    if (s.rgb)
        emit("sctnh-%02x%02x%02x%lu' ", s.red, s.green, s.blue, (unsigned long)s.font);
    else
        emit("sctnh-000000%lu'", (unsigned long)s.font);

    header_texts t{caption, "", "", colour, ctx->nbsp_text ? ctx->nbsp_text : "&nbsp;"};
    if (s.style == 10) {
        // The flag is 1 only when both separators were found. The split must come before Style10,
        // which prints the shortened title and the two parts.
        ctx->loop.section_caption_split = SplitCaption(caption, &t.right, &t.middle) ? 1 : 0;
        Style10(ctx, s, t, emit);
    } else if (s.style == 8 || s.style == 9) {
        Style8And9(ctx, s, t, translated, emit);
    } else if (s.style == 7) {
        Style7(ctx, s, t, emit);
    } else {
        Style0To6(ctx, s, t, emit);
    }
    // Depths beyond the stack share its last slot. CloseXMLSectionAtHotspotEnd limits the depth in
    // the same way, and the two must agree for it to find the record.
    const WORD depth = ctx->loop.begin_depth < RENDER_BEGIN_STACK ? ctx->loop.begin_depth : RENDER_BEGIN_STACK - 1;
    // A record in this slot tells the hotspot end that a Brund section is open at this depth; it
    // then writes the two closing divisions and clears the slot.
    ctx->loop.begin_stack[depth] = s.record;
    ContentDivision(ctx, s, colour, emit);
    return emit.status;
}
