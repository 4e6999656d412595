/* The element a paragraph opens: old-style alignment divisions in the
 * font-tag form, a style attribute with the paragraph's CSS text when styles
 * move inline, or a reference to the page's paragraph class; each with the
 * paragraph's border, alignment and small-font line height. */
#include <string.h>
#include <strings.h>

#include "render/loop_internal.h"

namespace {

// Builds the opening tag of a paragraph in a fixed buffer and pushes the matching closing tag on
// the context's XML stack. WriteXMLParagraphElement gathers the paragraph's definition and border
// into an element and hands it to one of three forms, chosen by the context's flags; the inline
// form falls back to EmptyStyleVariant when there is no CSS text worth writing. The forms share
// the context's style buffer, filled by BorderText, and its clear_pending request, which must be
// written once and then reset. A restored CSS rule takes precedence over the usual p or div in the
// inline and class forms.
#define RF2_MOVE_STYLES_INLINE 0x1
#define RF4_USE_P_TAGS 0x100
#define RF4_ALLOW_EMPTY_DIVS 0x200
#define RF4_SUPPRESS_DIV_INFO 0x400
#define RF4_CHECK_PARA_IDS 0x4000
#define RF5_EPUB 0x200

struct element {
    xml_properties_info* ctx;
    WORD mapped;
    // When false, the font-tag form justifies as 0 and the class form writes left alignment and no
    // pabid class.
    bool found;
    const record_storage* definition;
    const record_storage* border;
    const char* tag; /* p or div */
    // Set once a class attribute is in the tag, so that ClassForm does not add a second one for
    // the pabid class.
    bool class_written = false;
};

const char* Or(const char* text) { return text ? text : ""; }
bool UsePTags(const xml_properties_info* ctx) { return (ctx->render_flags_4 & RF4_USE_P_TAGS) != 0; }
bool Epub(const xml_properties_info* ctx) { return (ctx->render_flags_5 & RF5_EPUB) != 0; }
// Bit 0x4000 of the word at offset 68 marks right-to-left text; a missing definition counts as
// left-to-right.
bool Rtl(const record_storage* d) { return d && (RecordBytes(d).U16Or(68, 0) & 0x4000); }
WORD Justify(const record_storage* d) { return d ? RecordBytes(d).U16Or(6, 0) : 0; }

// Looks ahead for the paragraph's border record. Text, a begin record, another paragraph reference
// or a table start ends the search, because a border beyond them does not belong to this
// paragraph.
const record_storage* FindBorder(const record_storage* reference) {
    for (const record_storage* r = reference->next; r; r = r->next) {
        const WORD s = Sig(r);
        if (s == 0xFFFC) return r;
        if (s == SIG_CD_TEXT || s == SIG_CD_BEGIN || s == SIG_CD_PABREFERENCE || s == SIG_CD_TABLEBEGIN ||
            s == SIG_CD_NESTEDTABLEBEGIN)
            return nullptr;
    }
    return nullptr;
}

/* The border text in the context's style text ("" without a border). */
const char* BorderText(element& e) {
    xml_properties_info* ctx = e.ctx;
    const char* text = "";
    if (e.border) {
        // The border text is left in ctx->out.style, so the returned pointer is into a shared
        // buffer and should be used before that buffer is written again.
        CalculateXMLBorderString((const BYTE*)e.border->data, e.border->record_length, ctx);
        if (strlen(ctx->out.style) > 1) text = ctx->out.style;
    }
    // Without border text the buffer is emptied first, or earlier style text would precede the
    // clear. The request itself is left set; resetting it is the caller's task once the text is in
    // a tag.
    if (ctx->clear_pending) {
        if (!text[0]) {
            reset_shift(&ctx->out, 2, 0);
            ctx->out.style[0] = '\0';
        }
        strcat_shift(&ctx->out, 2, "clear:both;");
        text = ctx->out.style;
    }
    return text;
}

// Writes a style attribute of its own, so it suits only a tag that has no other style attribute.
void WithClear(xml_properties_info* ctx, bounded_text& out) {
    if (!ctx->clear_pending) return;
    out.Put(" style=\"clear:both;\"");
    ctx->clear_pending = 0;
}

/* The element of a restored style rule; false when the rule names none. */
bool RuleElement(element& e, bounded_text& out, bool clear) {
    _CSSRules* rule = e.ctx->paragraph_css_rule;
    if (!rule || !rule->selector || !rule->selector->name || !rule->selector->name[0]) return false;
    const char* name = rule->selector->name;
    const _attribmatch* a = rule->selector->attribs;
    if (a && a->name && strcasecmp(a->name, "class") == 0 && a->value && a->value[0]) {
        // The tag is left open, without ">", so that the caller can still add spacing and
        // alignment.
        out.PutAll("<", name, " class=\"", a->value, "\"");
        e.class_written = true;
        if (clear) WithClear(e.ctx, out);
    } else {
        out.PutAll("<", name);
    }
    // The four extra bytes hold "</", ">" and the NUL around a name of up to XMLSTACK_TAG_SIZE
    // characters; snprintf cuts a longer one.
    char closing[XMLSTACK_TAG_SIZE + 4];
    snprintf(closing, sizeof closing, "</%s>", name);
    PushXMLStack(e.ctx, closing);
    return true;
}

/* The class a restored rule without element gives, or null. */
const char* RuleClass(const xml_properties_info* ctx) {
    _CSSRules* rule = ctx->paragraph_css_rule;
    if (!rule || !rule->selector || (rule->selector->name && rule->selector->name[0])) return nullptr;
    const _attribmatch* a = rule->selector->attribs;
    return a && a->name && strcasecmp(a->name, "class") == 0 && a->value && a->value[0] ? a->value : nullptr;
}

// One attribute serves two opposite sides, so the larger value wins: top 5 and bottom 8 give
// vspace="8". When both are zero the attribute is left out.
void BorderSpacing(element& e, bounded_text& out) {
    if (!e.border || Epub(e.ctx)) return;
    const ByteView b = RecordBytes(e.border);
    const WORD top = b.U16Or(36, 0), left = b.U16Or(38, 0), bottom = b.U16Or(40, 0), right = b.U16Or(42, 0);
    if (top + bottom > 0) {
        out.Put(" vspace=\"");
        out.PutNumber(top > bottom ? top : bottom);
        out.Put('"');
    }
    if (left + right > 0) {
        out.Put(" hspace=\"");
        out.PutNumber(left > right ? left : right);
        out.Put('"');
    }
}

// False for a paragraph that directly follows a definition standing first in the record list, or
// that has no record before it.
bool AlignmentAllowed(const element& e) {
    const record_storage* p = e.ctx->current_record->prev;
    return e.definition && p && !(Sig(p) == SIG_CD_PABDEFINITION && !p->prev);
}

void Alignment(element& e, bounded_text& out) {
    /* a book states alignment in the paragraph's style text only */
    if (Epub(e.ctx) || !AlignmentAllowed(e)) return;
    // Codes 0 and 1 mean the start and end side, so right-to-left text swaps them: code 0 gives
    // 'right'. Codes 2 and 3 do not depend on direction, and other codes write nothing.
    const bool rtl = Rtl(e.definition);
    switch (Justify(e.definition)) {
        case 0:
            out.Put(rtl ? " align='right'" : " align='left'");
            break;
        case 1:
            out.Put(rtl ? " align='left'" : " align='right'");
            break;
        case 3:
            out.Put(" align='center'");
            break;
        case 2:
            out.Put(" align='justify'");
            break;
        default:
            break;
    }
}

STATUS FontTagForm(element& e, bounded_text& out) {
    xml_properties_info* ctx = e.ctx;
    // An open p is closed before the early return below, so this happens even when no new element
    // is written.
    if (TagOnXMLStack(ctx, "</p>", 1)) PopXMLStack(ctx, "</p>", 1, 1, 0, 0, 0);
    const record_storage* p = ctx->current_record->prev;
    if (!ctx->pab_nodes || !e.definition || !p || (Sig(p) == SIG_CD_PABDEFINITION && !p->prev)) return kOK;
    const bool rtl = Rtl(e.definition);
    const WORD justify = e.found ? Justify(e.definition) : 0;
    const char* closing = "</div>";
    if (justify == 0) {
        const bool p = UsePTags(ctx);
        const char* name = p ? "p" : "div";
        // The p form turns right-to-left only for a found paragraph; the div form goes by the
        // definition alone.
        if (p ? (e.found && rtl) : rtl) {
            out.Format("<%s style='direction: rtl;", name);
            // The last argument tells whether a style attribute is already open: true adds to it,
            // false lets the call write its own.
            SmallFontLineHeight(ctx, out, true);
            // The style attribute opened above is still open here; both endings close its quote, a
            // book with the alignment as CSS, other output with an align attribute.
            out.Put(Epub(ctx) ? "text-align:right;'>" : "' align='right'>");
        } else {
            out.Put((ctx->render_flags_4 & RF4_ALLOW_EMPTY_DIVS) || Epub(ctx) ? (p ? "<p" : "<div")
                                                                                : (p ? "<p align='left'" : "<div align='left'"));
            SmallFontLineHeight(ctx, out, false);
            out.Put(">");
        }
        closing = p ? "</p>" : "</div>";
    } else if (justify == 1) {
        out.Put("<div align='right'");
        if (rtl) {
            out.Put(" style='direction: rtl;");
            SmallFontLineHeight(ctx, out, true);
            out.Put("'>");
        } else {
            SmallFontLineHeight(ctx, out, false);
            out.Put(">");
        }
    } else if (justify == 3 || justify == 2) {
        out.Put(justify == 3 ? "<div align='center'" : "<div align='justify'");
        out.Put(rtl ? " style='direction: rtl;'>" : ">");
    } else {
        // An unknown justification gets a break instead of an element, and nothing is pushed on
        // the stack.
        return AddBRElement(ctx, 1, 0);
    }
    // Markup that did not fit is reported as kNoMemory instead of being appended half-written.
    STATUS status = out.cut() ? kNoMemory : Append(ctx, out.data());
    PushXMLStack(ctx, closing);
    if (!status && justify == 0) status = AddBRElement(ctx, 0, 0);
    return status;
}

/* The position of a default left margin in C, or null. Asked for every
 * paragraph: only a letter m starts a comparison. */
const char* DefaultMargin(const xml_properties_info* ctx, const char* c) {
    // Only the first left margin in the text is looked at. The property name with its blank is 13
    // characters and the whole default 20, which is why InlineForm continues at m + 20.
    const char* m = c;
    while (*m && !((*m | 0x20) == 'm' && strncasecmp(m, "margin-left: ", 13) == 0)) m++;
    if (!*m) return nullptr;
    // The default depends on the place: 1.00in inside a table, 0.00in outside, so the same margin
    // can be dropped in one and kept in the other.
    const char* wanted = ctx->table_level ? "margin-left: 1.00in;" : "margin-left: 0.00in;";
    return strncasecmp(m, wanted, 20) == 0 ? m : nullptr;
}

// True when the text record that follows leads up to a table or hotspot: at most seven records
// after it are examined, and another text record ends the search.
bool BeforeObject(const record_storage* next) {
    if (!IsTextSig(Sig(next))) return false;
    int count = 0;
    for (const record_storage* r = next->next; r && count < 7 && !IsTextSig(Sig(r)); r = r->next, count++) {
        const WORD s = Sig(r);
        if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN ||
            s == SIG_CD_V4HOTSPOTBEGIN)
            return true;
        if (s == SIG_CD_BEGIN && (InnerSig(r) == SIG_CD_PRETABLEBEGIN || InnerSig(r) == SIG_CD_V4HOTSPOTBEGIN))
            return true;
    }
    return false;
}

STATUS EmptyStyleVariant(element& e, bounded_text& out) {
    xml_properties_info* ctx = e.ctx;
    // Returning here writes no tag and pushes no closing tag, so the paragraph gets no element of
    // its own.
    if (!(ctx->render_flags_4 & RF4_ALLOW_EMPTY_DIVS) && !e.border) return kOK;
    // Must run while clear_pending is still set, since the text it returns then includes the
    // clear; that is why the border branches below do not call WithClear.
    const char* border = BorderText(e);
    const char* open = Or(ctx->inline_style_open);
    const char* close = Or(ctx->inline_style_close);
    const char* rule = RuleClass(ctx);
    if (!RuleElement(e, out, true)) {
        if (UsePTags(ctx)) {
            if (rule) {
                out.PutAll("<p class=\"", rule, "\"");
                WithClear(ctx, out);
            } else if (strlen(border) > 1) {
                out.PutAll("<p style=\"", open, border, close, "\"");
            } else {
                out.Put("<p");
            }
            PushXMLStack(ctx, "</p>");
        } else {
            if (rule) {
                out.PutAll("<div class=\"", rule, "\"");
                // The clear and the line height share one style attribute, as HTML parsers ignore
                // a repeated attribute on the same tag.
                if (ctx->clear_pending) {
                    out.Put(" style=\"clear:both;");
                    SmallFontLineHeight(ctx, out, true);
                    out.Put("\"");
                } else {
                    SmallFontLineHeight(ctx, out, false);
                }
            } else if (strlen(border) > 1) {
                out.PutAll("<div style=\"", open, border);
                SmallFontLineHeight(ctx, out, true);
                out.PutAll(close, "\"");
            } else {
                out.Put("<div");
                // Ahead of a table or hotspot the small-font line height is replaced by the normal
                // one, and the loop's switch is reset to match.
                if (BeforeObject(ctx->current_record->next)) {
                    out.Put(" style=\"line-height:normal;\"");
                    ctx->loop.line_height_set = 0;
                } else {
                    SmallFontLineHeight(ctx, out, false);
                }
            }
            PushXMLStack(ctx, "</div>");
        }
        // The border branches wrote the clear without resetting the request; left set, it would be
        // repeated on the next element.
        ctx->clear_pending = 0;
    }
    BorderSpacing(e, out);
    Alignment(e, out);
    out.Put(">");
    return kOK;
}

STATUS InlineForm(element& e, bounded_text& out) {
    xml_properties_info* ctx = e.ctx;
    const char* c = ParagraphCssText(ctx, e.mapped);
    const char* m = c ? DefaultMargin(ctx, c) : nullptr;
    // Text that ends right after the default margin is handled like no text: outside a table,
    // "margin-left: 0.00in;" has its NUL at m[20].
    if (!c || !c[0] || (m && !m[20])) return EmptyStyleVariant(e, out);
    // Skips the margin and one following blank, so that joining the two sides leaves no double
    // blank.
    const char* rest = m ? m + 20 + (m[20] == ' ' ? 1 : 0) : nullptr;
    const char* border = BorderText(e);
    const char* open = Or(ctx->inline_style_open);
    const char* close = Or(ctx->inline_style_close);
    const char* rule = RuleClass(ctx);
    if (!RuleElement(e, out, true)) {
        const char* name = UsePTags(ctx) ? "p" : "div";
        if (rule) {
            out.PutAll("<", name, " class=\"", rule, "\"");
            WithClear(ctx, out);
        } else if (!m || UsePTags(ctx)) {
            // A p keeps the CSS text whole, default margin included; only a div has the margin
            // taken out.
            out.PutAll("<", name, " style=\"", open, c, border, close, "\"");
        } else if (m == c) {
            out.PutAll("<", name, " style=\"", open, rest, border, close, "\"");
        } else {
            out.PutAll("<", name, " style=\"", open);
            // The margin stands in the middle: outside a table, "color:red; margin-left: 0.00in;
            // x:y" is written as "color:red; " and then "x:y".
            out.Put(c, strnlen(c, size_t(m - c)));
            out.PutAll(rest, border, close, "\"");
        }
        ctx->clear_pending = 0;
        PushXMLStack(ctx, UsePTags(ctx) ? "</p>" : "</div>");
    }
    BorderSpacing(e, out);
    Alignment(e, out);
    out.Put(">");
    return kOK;
}

/* The class of an id-name record after the reference (length 0: none). */
const char* IdNameClass(const xml_properties_info* ctx, int* length) {
    *length = 0;
    if (!(ctx->render_flags_4 & RF4_CHECK_PARA_IDS)) return nullptr;
    for (const record_storage* r = ctx->current_record->next; r; r = r->next) {
        const WORD s = Sig(r);
        // These records start other content or another paragraph, so an id-name record after them
        // is not this paragraph's. A begin record is passed over only when it wraps text.
        if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_PABREFERENCE || s == SIG_CD_GRAPHIC ||
            (s == SIG_CD_BEGIN && InnerSig(r) != SIG_CD_TEXT) || IsTableBeginSig(s) || IsCellSig(s) ||
            IsTableEndSig(s))
            return nullptr;
        if (s != SIG_CD_IDNAME) continue;
        const ByteView b = RecordBytes(r);
        const WORD idLength = b.U16Or(4, 0), classLength = b.U16Or(6, 0);
        // The class follows 26 fixed bytes and the id: with idLength 4 and classLength 6 it
        // occupies bytes 30 to 35. Lengths that reach past the record give no class.
        if (!b.Has(26u + idLength, classLength)) return nullptr;
        *length = classLength;
        // The pointer leads into the record and the text has no promised NUL, so the caller must
        // go by the length.
        return r->data + 26 + idLength;
    }
    return nullptr;
}

STATUS ClassForm(element& e, bounded_text& out) {
    xml_properties_info* ctx = e.ctx;
    int idClassLength = 0;
    const char* idClass = IdNameClass(ctx, &idClassLength);
    const char* border = BorderText(e);
    // The element comes from the first source that has one: the rule's own element, the id-name
    // class, the rule's class, the border as inline style, then a bare tag. With false passed, a
    // pending clear is not written on a rule's element and stays set in the context.
    if (!RuleElement(e, out, false)) {
        const char* name = UsePTags(ctx) ? "p" : "div";
        const char* rule = RuleClass(ctx);
        if (idClass && idClassLength) {
            out.PutAll("<", name, " class=\"");
            out.Put(idClass, strnlen(idClass, size_t(idClassLength)));
            out.Put('"');
            WithClear(ctx, out);
            e.class_written = true;
        } else if (rule) {
            out.PutAll("<", name, " class=\"", rule, "\"");
            WithClear(ctx, out);
            e.class_written = true;
        } else if (strlen(border) > 1) {
            out.PutAll("<", name, " style=\"", Or(ctx->inline_style_open), border);
            SmallFontLineHeight(ctx, out, true);
            out.PutAll(Or(ctx->inline_style_close), "\"");
        } else {
            out.PutAll("<", name);
            SmallFontLineHeight(ctx, out, false);
        }
        PushXMLStack(ctx, UsePTags(ctx) ? "</p>" : "</div>");
        ctx->clear_pending = 0;
    }
    BorderSpacing(e, out);
    // Outside books a paragraph that was not found is stated as left-aligned, without consulting
    // its definition.
    if (!Epub(ctx)) {
        if (!e.found)
            out.Put(" align='left'");
        else
            Alignment(e, out);
    }
    const char* c = ParagraphCssText(ctx, e.mapped);
    // The pabid class is left out when the paragraph has no class of its own to name, the flag
    // suppresses it, another class or a rule already styles the element, or its CSS text is empty.
    // A null CSS text does not suppress it.
    if (!e.found || (ctx->render_flags_4 & RF4_SUPPRESS_DIV_INFO) || e.class_written || ctx->paragraph_css_rule ||
        (c && !c[0]))
        out.Put(">");
    else
        {
        // The number is the mapped one, also used to fetch the CSS text: mapped 3 gives
        // class="pabid3".
        out.Put(" class=\"pabid");
        out.PutNumber(e.mapped);
        out.Put("\">");
    }
    return kOK;
}

}  // namespace

STATUS WriteXMLParagraphElement(xml_properties_info* ctx, WORD mapped, bool found) {
    char text[RENDER_MARKUP_SIZE];
    bounded_text out(text, sizeof text);
    element e{ctx, mapped, found, CurrentDefinition(ctx), FindBorder(ctx->current_record), "div"};
    PageMoveToEnd(ctx);
    STATUS status;
    // This form appends its own markup, because the break it may add has to come after the tag;
    // the other two leave their text in out for the append below.
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) return FontTagForm(e, out);
    if (ctx->render_flags_2 & RF2_MOVE_STYLES_INLINE) {
        status = InlineForm(e, out);
        const record_storage* n = ctx->current_record->next;
        // Only the inline form records that a break is owed when a paragraph record follows
        // directly.
        if (Sig(n) == SIG_CD_PARAGRAPH) ctx->loop.break_owed = 1;
    } else {
        status = ClassForm(e, out);
    }
    if (status) return status;
    // A tag that was cut never reaches the page; the caller gets kNoMemory.
    return out.cut() ? kNoMemory : PageAppendText(ctx, out.data(), out.size());
}
