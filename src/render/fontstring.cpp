/* The markup that opens a text run in its font: presentational tags (font,
 * basefont, b, i, u, strike, sup, sub) or a span with CSS declarations,
 * written only where the font changes from the page's base font and the
 * previous run, with every closing tag pushed on the tag stack. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "session/colours.h"
#include "render/render_internal.h"

namespace {

// Builds the opening markup of a text run and, unless the caller asks for building alone, appends
// it to the page. CalculateXMLFontString clears the symbol mode, sends the run through tag mode or
// span mode, and records its font for the next run's comparison. Both modes weigh the run against
// the base font, span mode also against the previous run, and both push the closing tag of an
// element they leave open. Span declarations go through a memo in the context, whose entries go
// stale, like the cached face names, when run_face_mark moves on.
constexpr WORD kButton = SIG_CD_BUTTON;
// With all four bits set there is nothing left to write, so the entry point skips both modes,
// except for a button record, which still needs its box.
constexpr WORD kSuppressAll =
    RF3_SUPPRESS_FACE | RF3_SUPPRESS_SIZE | RF3_SUPPRESS_ATTRIBUTES | RF3_SUPPRESS_COLOR;

/* The markup being built, in the context's font markup buffer. */
class Markup : public bounded_text {
public:
    // The text lives in the context, not in this object, so a build-only caller finds the result
    // in font_markup until the next run is built over it.
    explicit Markup(xml_properties_info* ctx) : bounded_text(ctx->font_markup, RENDER_MARKUP_SIZE) {}
};

// A FONTID packs four bytes; splitting it lets two runs be compared part by part, so that a change
// of size alone doesn't repeat the face or colour.
struct RunFont {
    BYTE face, attributes, color, size;
    explicit RunFont(FONTID f)
        : face(FONTID_FACE(f)), attributes(FONTID_ATTRIB(f)), color(FONTID_COLOR(f)), size(FONTID_SIZE(f)) {}
    // Bit 0x10 counts as superscript while 0x80 is clear: 0x10 passes, but 0x90 fails here and is
    // treated as a shadow style in Declarations. Subscript works the same way with 0x20 and 0xA0.
    bool superscript() const { return (attributes & 0x90) == 0x10; }
    bool subscript() const { return (attributes & 0xA0) == 0x20; }
};

/* The inline style's braces are unset until the options are read. */
const char* Or(const char* text) { return text ? text : ""; }

// Accepts null, so callers can pass a run's optional colour straight in.
bool HasRGB(const COLOR_VALUE* c) { return c && (c->Flags & COLOR_VALUE_FLAGS_ISRGB); }

void PutDecimal(Markup& m, long value) { m.PutNumber(value); }

/* rgb(r,g,b) with the components in decimal, or #rrggbb in lower-case hex. */
void WriteComponents(const COLOR_VALUE* c, bool css, char* out) {
    const int parts[3] = {c->Component1, c->Component2, c->Component3};
    // Components 255, 0, 16 give rgb(255,0,16) in this form and #ff0010 in the other. The longest
    // result, rgb(255,255,255), takes 16 characters and a terminator, which the caller's buffer
    // must hold, as no size is passed.
    if (css) {
        memcpy(out, "rgb(", 4);
        out += 4;
        for (int i = 0; i < 3; i++) {
            out = DecimalDigits(parts[i], out);
            *out++ = i < 2 ? ',' : ')';
        }
        *out = '\0';
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    *out++ = '#';
    for (int part : parts) {
        *out++ = kHex[(part >> 4) & 0xF];
        *out++ = kHex[part & 0xF];
    }
    *out = '\0';
}

/* The run's colour as CSS (css) or tag text. */
void ColourText(const RunFont& font, const COLOR_VALUE* colour, bool css, char* out) {
    // The record's RGB value wins over the font's colour index, with one exception: 0,0,0 beside a
    // nonzero index yields to the index. Index 2 with 0,0,0 is therefore written from index 2,
    // while index 0 with 0,0,0 is written as black from the components.
    if (HasRGB(colour) &&
        !(font.color != 0 && !colour->Component1 && !colour->Component2 && !colour->Component3)) {
        WriteComponents(colour, css, out);
        return;
    }
    CalculateColorString(font.color, out, css ? COLOR_FORM_RGB : COLOR_FORM_HEX);
}

/* The face as it is written (RunFaceName); a symbol face sets the replacement mode. */
void FaceText(xml_properties_info* ctx, const RunFont& font, char* out, size_t size) {
    // Stays 0 for an ordinary face, in which case the replacement mode is left as it was rather
    // than cleared; the clearing is done once per run in CalculateXMLFontString.
    WORD kind = 0;
    const char* face = RunFaceName(ctx, font.face, &kind);
    if (kind) ctx->symbol_replacement = kind;
    // Must come before the copy: with a size of 0, size - 1 would wrap to a huge limit. A face
    // longer than the buffer is cut to size - 1 characters.
    if (!size) return;
    const size_t n = strnlen(face, size - 1);
    memcpy(out, face, n);
    out[n] = '\0';
}

/* Asked of the tag stack for every run: the tags' bits, worked out once. */
struct RunTagBits {
    DWORD b = XMLStackTagBit("</b>"), strong = XMLStackTagBit("</strong>"), i = XMLStackTagBit("</i>"),
          em = XMLStackTagBit("</em>"), u = XMLStackTagBit("</u>"), strike = XMLStackTagBit("</strike>"),
          s = XMLStackTagBit("</s>"), sup = XMLStackTagBit("</sup>"), sub = XMLStackTagBit("</sub>"),
          span = XMLStackTagBit("</span>");
};
const RunTagBits& Bits() {
    // Built on the first call and shared by all later ones, so the tag texts are looked up once
    // per process.
    static const RunTagBits bits;
    return bits;
}

/* The tag is open: by its bit, or by its text where it has none. */
bool IsOpen(const xml_properties_info* ctx, DWORD bit, const char* tag) {
    // A bit of 0 means the tag has none of its own, so the slower search by text has to answer
    // instead.
    return bit ? TagBitsOnXMLStack(ctx, bit) : TagOnXMLStack(ctx, tag, 0);
}

// Opens a tag for each attribute that is set and not already open, so runs sharing bold don't nest
// it. Span mode leaves out underline and strikeout here because Declarations writes them as
// text-decoration.
void AttributeTags(xml_properties_info* ctx, Markup& m, BYTE attributes, bool spanMode) {
    const bool strong =
        (ctx->render_flags_1 & RF1_WAI_COMPLIANT) || (ctx->render_flags_4 & RF4_HYBRID_FONT_TAGS);
    /* in line: the closing tags' bits are worked out here */
    auto open = [&](const char* tag, const char* close) __attribute__((always_inline)) {
        // Tag and closing tag are handled as a pair, so the stack closes the elements in the
        // reverse of the order they were opened.
        m.Put(tag);
        PushXMLStack(ctx, close);
    };
    const RunTagBits& k = Bits();
    // Both spellings are checked, because bold may already be open as either b or strong,
    // whichever of them this run would choose.
    if ((attributes & ISBOLD) && !IsOpen(ctx, k.b, "</b>") && !IsOpen(ctx, k.strong, "</strong>"))
        strong ? open("<strong>", "</strong>") : open("<b>", "</b>");
    if ((attributes & ISITALIC) && !IsOpen(ctx, k.i, "</i>") && !IsOpen(ctx, k.em, "</em>"))
        strong ? open("<em>", "</em>") : open("<i>", "</i>");
    if (!spanMode) {
        if ((attributes & ISUNDERLINE) && !IsOpen(ctx, k.u, "</u>")) open("<u>", "</u>");
        if ((attributes & ISSTRIKEOUT) && !IsOpen(ctx, k.strike, "</strike>") && !IsOpen(ctx, k.s, "</s>"))
            open("<strike>", "</strike>");
    }
    if ((attributes & 0x90) == 0x10 && !IsOpen(ctx, k.sup, "</sup>")) open("<sup>", "</sup>");
    if ((attributes & 0xA0) == 0x20 && !IsOpen(ctx, k.sub, "</sub>")) open("<sub>", "</sub>");
}

void TagMode(xml_properties_info* ctx, Markup& m, const RunFont& font, const RunFont& base,
             const COLOR_VALUE* colour, DWORD alwaysSize, DWORD rightToLeft) {
    const DWORD f3 = ctx->render_flags_3;
    // Sizes are compared after conversion to HTML steps, so two point sizes that fall on the same
    // step cause no size attribute unless one is forced.
    const WORD htmlSize = HTMLSizeFromPointSize(ctx, font.size);
    // Here a colour passed in counts whatever its flags say, unlike in Declarations, which asks
    // for an RGB value; ColourText then falls back to the font's index if there is none.
    const bool colourOn =
        !(f3 & RF3_SUPPRESS_COLOR) && (font.color != base.color || colour || ctx->force_font_color);
    const bool faceOn = !(f3 & RF3_SUPPRESS_FACE) && (font.face != base.face || ctx->force_font_face);
    const bool sizeOn = !(f3 & RF3_SUPPRESS_SIZE) && (htmlSize != HTMLSizeFromPointSize(ctx, base.size) ||
                                                      ctx->force_font_size || alwaysSize);
    if (colourOn || faceOn || sizeOn) {
        // Written for the page's base font in a whole page, not a fragment. It is an empty
        // element, so it ends with a slash and pushes no closing tag, unlike font.
        const bool basefont = (ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS) &&
                              !(ctx->render_flags_1 & RF1_FRAGMENT) && ctx->loop.writing_base_font;
        m.Put(basefont ? "<basefont" : "<font");
        // Shared by colour and face in turn, so each must be put into the markup before the other
        // is built.
        char text[COLOR_TEXT_SIZE + 64];
        if (colourOn) {
            ColourText(font, colour, false, text);
            m.Put(" color='");
            m.Put(text);
            m.Put('\'');
        }
        if (sizeOn) {
            m.Put(" size='");
            PutDecimal(m, htmlSize);
            m.Put('\'');
        }
        if (faceOn) {
            FaceText(ctx, font, text, sizeof text);
            m.Put(" face='");
            m.Put(text);
            m.Put('\'');
        }
        // No code here clears right_to_left once it is set. After a right-to-left run, a later
        // font tag therefore has to state ltr explicitly to switch the direction back.
        if (rightToLeft) {
            m.Put(" dir='rtl'");
            ctx->loop.right_to_left = 1;
        } else if (ctx->loop.right_to_left) {
            m.Put(" dir='ltr'");
        }
        if (basefont) {
            m.Put("/>");
        } else {
            m.Put(">");
            PushXMLStack(ctx, "</font>");
        }
    }
    // Measured against the item's default attributes, not the base font's as in span mode. It
    // stands outside the font tag's condition, so a run that changes nothing but bold gets its b
    // without a font tag.
    if (font.attributes != ItemDefaultAttributes(ctx) && !(f3 & RF3_SUPPRESS_ATTRIBUTES))
        AttributeTags(ctx, m, font.attributes, false);
}

/* Closes into the markup the attribute tags the previous run had and this one has not. */
void CloseDroppedAttributes(xml_properties_info* ctx, Markup& m, const RunFont& font,
                            const RunFont& previous) {
    // The pop writes straight into the buffer behind m, so m must take up the new length before
    // anything else is put; otherwise the next text would land on the closing tag.
    auto pop = [&](const char* tag) __attribute__((always_inline)) {
        bool done = PopXMLStackToBuffer(ctx, tag, 1, 1, m.data(), RENDER_MARKUP_SIZE, 0, 0, 0);
        m.Sync();
        return done;
    };
    // The second pop runs when the first found nothing to close, which covers bold opened as
    // strong. Underline and strikeout need no step here, since span mode doesn't open tags for
    // them.
    if ((previous.attributes & ISBOLD) && !(font.attributes & ISBOLD) && !pop("</b>")) pop("</strong>");
    if ((previous.attributes & ISITALIC) && !(font.attributes & ISITALIC) && !pop("</i>")) pop("</em>");
    if (previous.superscript() && !font.superscript()) pop("</sup>");
    if (previous.subscript() && !font.subscript()) pop("</sub>");
}

void FontSizePt(Markup& m, int points) {
    m.Put("font-size:");
    PutDecimal(m, points);
    m.Put("pt; ");
}

// Besides writing text, this may set symbol_replacement and right_to_left and raise
// improvement_count. MemoDeclarations skips this function on a hit, so a new side effect must be
// replayed or excluded there, and a new input from the context must join its key.
void Declarations(xml_properties_info* ctx, Markup& m, const RunFont& font, const RunFont& base,
                  const COLOR_VALUE* colour, const COLOR_VALUE* background, DWORD alwaysSize,
                  DWORD rightToLeft, DWORD noDecoration) {
    const DWORD f3 = ctx->render_flags_3;
    const bool small = font.superscript() || font.subscript();
    if (!(f3 & RF3_SUPPRESS_SIZE) && font.size) { /* a stored size of 0 sets none */
        // A run in the base size needs no declaration unless it is raised or lowered, when it
        // shrinks to four fifths, cut to a whole point: 12 becomes 9.
        if (font.size == base.size && !ctx->force_font_size && !alwaysSize) {
            if (small) FontSizePt(m, (int)(0.8 * base.size));
        } else if ((ctx->render_flags_5 & RF5_RELATIVE_PT) && (ctx->render_flags_5 & RF5_RELATIVE_PERCENT)) {
            m.Put("font-size:");
            PutDecimal(m, (long)font.size * 100 / 10);
            m.Put("%; ");
        } else if (ctx->render_flags_5 & RF5_RELATIVE_PT) {
            /* tenths of an em, as "%3.1f" of size / 10 wrote them */
            m.Put("font-size:");
            PutDecimal(m, font.size / 10);
            m.Put('.');
            PutDecimal(m, font.size % 10);
            m.Put("em; ");
        } else {
            FontSizePt(m, small ? (int)(0.8 * font.size) : (int)font.size);
        }
    }
    const bool rgba = ctx->css3_features & 0x1;
    // Yellow goes before pink and pink before blue when several flags are set. RF3_SUPPRESS_COLOR
    // has no say here, as it governs the text colour below.
    if (colour && (colour->Flags & (HIGHLIGHT_YELLOW | HIGHLIGHT_PINK | HIGHLIGHT_BLUE))) {
        m.Put("background:");
        if (colour->Flags & HIGHLIGHT_YELLOW)
            m.Put(rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;");
        else if (colour->Flags & HIGHLIGHT_PINK)
            m.Put(rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;");
        else
            m.Put(rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;");
    }
    if (!(f3 & RF3_SUPPRESS_COLOR) && (font.color != base.color || HasRGB(colour) || ctx->force_font_color)) {
        char text[COLOR_TEXT_SIZE];
        ColourText(font, colour, true, text);
        m.Put("color:");
        m.Put(text);
        m.Put("; ");
    }
    // Written from the components directly, without ColourText's exception for black, so a
    // background of 0,0,0 comes out as rgb(0,0,0).
    if (background && !(background->Flags & COLOR_VALUE_FLAGS_NOCOLOR)) {
        char text[COLOR_TEXT_SIZE];
        WriteComponents(background, true, text);
        m.Put("background-color: ");
        m.Put(text);
        m.Put(';');
    }
    if (!(f3 & RF3_SUPPRESS_ATTRIBUTES)) {
        const BYTE a = font.attributes;
        if (a != base.attributes) {
            if (!noDecoration) {
                // Both lines go into one declaration because a second text-decoration would
                // override the first instead of adding to it. Inside a link, a run with neither
                // gets none, which removes the browser's own underline.
                if ((a & ISUNDERLINE) && (a & ISSTRIKEOUT))
                    m.Put("text-decoration:underline line-through; ");
                else if (a & ISUNDERLINE)
                    m.Put("text-decoration:underline; ");
                else if (a & ISSTRIKEOUT)
                    m.Put("text-decoration:line-through; ");
                else if (ctx->loop.link_open)
                    m.Put("text-decoration:none; ");
            }
            // Bit 0x80 marks a shadow style, and the bits beside it choose which: 0x90 takes the
            // first form with two shadows, 0xA0 the second, and 0x80 with neither 0x10 nor 0x20
            // the third. MemoDeclarations repeats this test, so the two must change together.
            const bool shadow = (a & 0x90) == 0x90 || (a & 0xA0) == 0xA0 || (a & 0xB0) == 0x80;
            if ((ctx->css3_features & 0x2) && shadow) {
                const char* grey = (a & 0xB0) == 0x80 ? (rgba ? "rgba(0,0,0,.3)" : "#888888")
                                                      : (rgba ? "rgba(0,0,0,.4)" : "#888888");
                if ((a & 0x90) == 0x90)
                    m.PutAll("text-shadow:2px 0px 2px ", grey, ",-1px 1px 1px ", grey, ";");
                else if ((a & 0xA0) == 0xA0)
                    m.PutAll("text-shadow: -2px -1px 1px ", grey, ";");
                else
                    m.PutAll("text-shadow:2px 2px 1px ", grey, ";");
                if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
            }
        } else if (ctx->loop.link_open && !(a & ISUNDERLINE)) {
            m.Put("text-decoration:none;");
        }
    }
    // The symbol mode is set from within FaceText, so a run whose face is not declared here leaves
    // it untouched.
    if (!(f3 & RF3_SUPPRESS_FACE) && (font.face != base.face || ctx->force_font_face)) {
        char face[RENDER_TEXT_256];
        FaceText(ctx, font, face, sizeof face);
        m.Put("font-family: ");
        m.Put(face);
        m.Put(';');
    }
    if (rightToLeft) {
        m.Put("direction:rtl;");
        ctx->loop.right_to_left = 1;
    } else if (ctx->loop.right_to_left) {
        m.Put("direction:ltr;");
    }
}

/* The declarations of a run without a background of its own, as an
 * earlier run in the same state wrote them when all they are written from
 * is the same: nearly every run of a page repeats one of a few. Not kept
 * where writing them counts an improvement or marks the page right-to-left. */
void MemoDeclarations(xml_properties_info* ctx, Markup& m, FONTID fontId, const COLOR_VALUE* colour,
                      const COLOR_VALUE* background, DWORD alwaysSize, DWORD rightToLeft, DWORD noDecoration) {
    const RunFont font(fontId), base(ctx->base_font);
    const BYTE a = font.attributes;
    // Runs that would count an improvement or set the right-to-left flag have to be written
    // afresh, since replaying stored text would lose those effects. A background is not part of
    // the key, so it too goes past the memo.
    const bool shadow = (a & 0x90) == 0x90 || (a & 0xA0) == 0xA0 || (a & 0xB0) == 0x80;
    if (background || rightToLeft || ((ctx->css3_features & 0x2) && shadow)) {
        Declarations(ctx, m, font, base, colour, background, alwaysSize, rightToLeft, noDecoration);
        return;
    }
    /* a run's own colour by its value: the pointer is the record's */
    const DWORD colourKey = colour ? 0x1000000u | colour->Flags : 0;
    const DWORD components = colour ? (DWORD)colour->Component1 | (DWORD)colour->Component2 << 8 |
                                          (DWORD)colour->Component3 << 16
                                    : 0;
    // Holds what Declarations and RunFaceName decide by, with a final 1 that marks a filled entry.
    // The item's pointer takes two places; it is shifted by 16 twice because one shift by 32 is
    // undefined where pointers have 32 bits. css3_features must stay below 0x10000, or it would
    // mix with the two loop flags.
    const DWORD key[15] = {ctx->run_face_mark,
                           (DWORD)(uintptr_t)ctx->item,
                           (DWORD)((uintptr_t)ctx->item >> 16 >> 16),
                           fontId,
                           ctx->base_font,
                           alwaysSize,
                           noDecoration,
                           ctx->render_flags_3,
                           ctx->render_flags_5,
                           ctx->render_flags_6,
                           ctx->css3_features | (ctx->loop.link_open ? 0x10000u : 0) |
                               (ctx->loop.right_to_left ? 0x20000u : 0),
                           (ctx->force_font_size ? 1u : 0) | (ctx->force_font_face ? 2u : 0) |
                               (ctx->force_font_color ? 4u : 0),
                           colourKey,
                           components,
                           1};
    /* looked for among all; a new one takes a free or stale place, else one by its hash */
    constexpr size_t kValid = sizeof key / sizeof key[0] - 1;
    xml_properties_info::run_declarations_memo* place = nullptr;
    for (auto& memo : ctx->run_declarations) {
        // The font is compared first as a cheap way to pass over most entries before the whole key
        // is checked.
        if (memo.key[kValid] && memo.key[3] == fontId && memcmp(memo.key, key, sizeof key) == 0) {
            // Stored text that no longer fits is not put; the run is written anew below, where m
            // notes that it was cut.
            if (m.size() + memo.length >= RENDER_MARKUP_SIZE) break;
            m.Put(memo.text, memo.length);
            // The stored text names a replaced symbol face, so the mode that FaceText would have
            // set must be set again.
            if (memo.kind) ctx->symbol_replacement = memo.kind;
            return;
        }
        // An entry with another run_face_mark can't match again while the mark moves forward, so
        // its place is free to reuse. The search goes on regardless, as a match may lie further
        // along.
        if (!place && (!memo.key[kValid] || memo.key[0] != key[0])) place = &memo;
    }
    if (!place) {
        constexpr size_t kSlots = sizeof ctx->run_declarations / sizeof ctx->run_declarations[0];
        // Reached when all places hold current entries. The top byte of the product, reduced to
        // the number of slots, picks the one to replace.
        const DWORD hash = (fontId + components + colourKey) * 2654435761u;
        place = &ctx->run_declarations[(hash >> 24) % kSlots];
    }
    auto& memo = *place;
    const size_t start = m.size();
    // Cleared for the call so that a nonzero value afterwards must come from this run and can be
    // stored with it. If none was set, the earlier value is put back.
    const WORD symbols = ctx->symbol_replacement;
    ctx->symbol_replacement = 0;
    Declarations(ctx, m, font, base, colour, background, alwaysSize, rightToLeft, noDecoration);
    const WORD kind = ctx->symbol_replacement;
    if (!kind) ctx->symbol_replacement = symbols;
    const size_t length = m.size() - start;
    // Marked empty before the text is replaced, and the key is copied last, so an early return
    // leaves an unusable entry instead of an old key over unsuitable text. Cut or overlong text is
    // not kept, as a replay would repeat the damage.
    memo.key[kValid] = 0;
    if (m.cut() || length >= sizeof memo.text) return;
    memcpy(memo.text, m.data() + start, length);
    memo.length = (WORD)length;
    memo.kind = kind;
    memcpy(memo.key, key, sizeof key);
}

/* Span mode: a span (or a button's box) with CSS declarations, then tags
 * for bold, italic, superscript and subscript. */
void SpanMode(xml_properties_info* ctx, Markup& m, FONTID fontId, const COLOR_VALUE* colour,
              const COLOR_VALUE* background, DWORD alwaysSize, DWORD rightToLeft, DWORD noDecoration,
              DWORD styleOnly, STATUS* status) {
    const RunFont font(fontId), base(ctx->base_font), current(ctx->current_font);
    const DWORD f3 = ctx->render_flags_3;
    // An open span can't take on a new font, so it is closed when face, colour or size changes.
    // Any colour passed in counts as a change, because the previous run's colour value isn't kept
    // for comparison.
    if (!styleOnly && IsOpen(ctx, Bits().span, "</span>")) {
        bool differs = (!(f3 & RF3_SUPPRESS_FACE) && font.face != current.face) ||
                       (!(f3 & RF3_SUPPRESS_COLOR) && (font.color != current.color || colour)) ||
                       (!(f3 & RF3_SUPPRESS_SIZE) && font.size != current.size);
        if (differs) PopXMLStack(ctx, "</span>", 1, 1, 0, 0, 0, status);
    }
    // A table's font replaces the run's own: it becomes the current font and nothing is written.
    // CalculateXMLFontString tests the same override afterwards so as not to overwrite it.
    if (ctx->loop.table_font_override) {
        ctx->current_font = ctx->loop.table_font_override;
        return;
    }
    const bool forced = ctx->force_font_size || ctx->force_font_face || ctx->force_font_color;
    // No new span is needed in two cases: the run is in the plain base font with nothing forced,
    // or the span still open was written for this very font.
    const bool unchanged = (fontId == ctx->base_font && !colour && !forced && !alwaysSize) ||
                           (TagOnXMLStack(ctx, "</span>", 1) && fontId == ctx->current_font && !colour &&
                            !rightToLeft && !ctx->loop.right_to_left);
    /* The previous run's attribute tags close before anything new opens. */
    if (!styleOnly) CloseDroppedAttributes(ctx, m, font, current);
    if (!unchanged) {
        // Remembers where the span starts, so that it can be taken back whole if no declaration
        // follows.
        const size_t mark = m.size();
        const record_storage* record = ctx->current_record;
        const WORD signature = record ? record->record_type : 0;
        const bool button = signature == kButton && background;
        /* an EPUB 2 page holds no form controls: its button is a span */
        const bool spanButton = button && Epub2Page(ctx);
        if (spanButton) {
            m.Put("<span ");
        } else if (button) {
            /* a book's page has no bgcolor attribute: the span's style holds the colour */
            const bool book = ctx->render_flags_5 & 0x200;
            m.Put(!(ctx->render_flags_6 & RF6_TEXT_BUTTONS) ? "<button disabled=\"disabled\" type=\"button\" "
                  : book                                  ? "<div class='buttonbg'><span "
                                                          : "<div class='buttonbg' bgcolor='#e4e4e4'><span ");
        } else if (!styleOnly) {
            m.Put("<span ");
        }
        // The length is bounded by the array, so a tag that fills it without a terminator is still
        // read within its limits.
        if ((button || !styleOnly) && ctx->loop.language_span_open && ctx->loop.language_tag[0]) {
            m.Put("lang=\"");
            m.Put(ctx->loop.language_tag, strnlen(ctx->loop.language_tag, sizeof ctx->loop.language_tag));
            m.Put("\" ");
        }
        if (button) {
            m.Put("style=\"");
            m.Put(Or(ctx->inline_style_open));
            m.Put("background-color:#e4e4e4;");
            // Taken from offset 4 of the record; a record too short for it gives 0, and the button
            // then gets no border radius.
            WORD flags = ByteView(record->data, record->record_length).U16Or(4, 0);
            if (flags & 0x1000)
                m.Put("border-radius: 6px;");
            else if (flags & 0x2000)
                m.Put("border-radius: 0px;");
        } else if (!styleOnly) {
            m.Put("style=\"");
            m.Put(Or(ctx->inline_style_open));
        }
        MemoDeclarations(ctx, m, fontId, colour, background, alwaysSize, rightToLeft, noDecoration);
        // The bare opening, <span style=", is 13 characters long, so with an empty
        // inline_style_open and no declarations the total stays under 15 and the span is dropped.
        // A single font-size:8pt; with its trailing space is exactly 15 and survives even in
        // style-only mode. Nothing has been pushed yet, so the stack needs no undoing.
        if (m.size() - mark < 15) {
            m.Truncate(mark);
        } else if (!styleOnly) {
            m.Put(Or(ctx->inline_style_close));
            m.Put('"');
            if (button) {
                m.Put(">");
                if (spanButton) {
                    PushXMLStack(ctx, "</span>");
                } else if (ctx->render_flags_6 & RF6_TEXT_BUTTONS) {
                    // The div goes on first and the span on top of it, so that the span inside
                    // closes before its box.
                    PushXMLStack(ctx, "</div>");
                    PushXMLStack(ctx, "</span>");
                } else {
                    PushXMLStack(ctx, "</button>");
                }
            } else if (signature == 0xFFF7 && background) {
                m.Put(" />");
            } else {
                m.Put(">");
                PushXMLStack(ctx, "</span>");
            }
        }
    }
    // A style-only caller gets the bare declarations; tags would not belong inside its attribute.
    if (styleOnly) return;
    // Repeats the colour as a font tag inside the span, for text records alone. It is pushed after
    // the span and so closes before it.
    if ((ctx->render_flags_4 & RF4_ADD_FONT_COLOR) && ctx->current_record &&
        (ctx->current_record->record_type == SIG_CD_TEXT || ctx->current_record->record_type == 0xFFE4) &&
        (font.color != base.color || ctx->force_font_color)) {
        char text[COLOR_TEXT_SIZE];
        ColourText(font, colour, false, text);
        m.Put("<font color='");
        m.Put(text);
        m.Put("'>");
        PushXMLStack(ctx, "</font>");
    }
    if (font.attributes != base.attributes && !(f3 & RF3_SUPPRESS_ATTRIBUTES))
        AttributeTags(ctx, m, font.attributes, true);
}

}  // namespace

void ForgetRunFaceNames(xml_properties_info* ctx) {
    // Raising the mark makes all cached names stale without touching them. When the counter wraps
    // to 0, old marks could match again, so the texts are dropped and counting restarts at 1.
    if (++ctx->run_face_mark == 0) {
        for (auto& entry : ctx->run_face_names) entry.text = nullptr;
        ctx->run_face_mark = 1;
    }
}

/* Asked for every run in a face other than the page's: the item's font
 * table and the five face names are searched once per face and rendering. */
const char* RunFaceName(xml_properties_info* ctx, BYTE face, WORD* kind) {
    auto& entry = ctx->run_face_names[face];
    const bool symbols = (ctx->render_flags_6 & RF6_REPLACE_WINGDINGS) != 0;
    // A hit needs the same item, mark and replacement setting, since face numbers belong to one
    // item's font table. The returned pointer may lead into the entry itself, so it holds only
    // until that entry is refilled.
    if (entry.text && entry.mark == ctx->run_face_mark && entry.item == ctx->item && entry.symbols == symbols) {
        *kind = entry.kind;
        return entry.text;
    }
    char name[MAXFACESIZE + 1] = {0};
    ItemFaceName(ctx, face, name);
    // Copies the full size of entry.name, which must therefore not exceed the local array; the
    // terminator is then set in case the name fills it.
    memcpy(entry.name, name, sizeof entry.name);
    entry.name[sizeof entry.name - 1] = '\0';
    const char* text = entry.name;
    WORD k = 0;
    if (symbols) {
        // Wingdings 2 gives 2, Wingdings 3 gives 3 and plain Wingdings gives 1. Comparing 8
        // letters lets all of them through, and the digit then tells them apart.
        if (strncasecmp(name, "Wingding", 8) == 0)
            k = strchr(name, '2') ? 2 : strchr(name, '3') ? 3 : 1;
        else if (strcasecmp(name, "Webdings") == 0)
            k = 4;
        else if (strcasecmp(name, "Symbol") == 0)
            k = 5;
        if (k) text = ctx->css_font_families[5];
    }
    // The list ends at its first empty face, and the first match wins. A replaced symbol face is
    // looked up by its replacement, the family at index 5, which lies outside the five searched
    // here.
    for (int i = 0; i < 5 && ctx->font_faces[i][0]; i++) {
        if (strcasecmp(text, ctx->font_faces[i]) == 0) {
            text = ctx->css_font_families[i];
            break;
        }
    }
    entry.text = text;
    entry.item = ctx->item;
    entry.mark = ctx->run_face_mark;
    entry.kind = k;
    entry.symbols = symbols;
    *kind = k;
    return text;
}

STATUS CalculateXMLFontString(const FONTID* font, const COLOR_VALUE* color, const COLOR_VALUE* background,
                              xml_properties_info* ctx, DWORD buildOnly, DWORD alwaysSize, DWORD rightToLeft,
                              DWORD noDecoration, DWORD styleOnly) {
    // Without a context or a font there is nothing to build, and that counts as success.
    if (!ctx || !font) return kOK;
    Markup m(ctx);
    // Reset for each run, so that text in an ordinary face doesn't inherit the symbol mode of the
    // run before it.
    ctx->symbol_replacement = 0;
    STATUS status = kOK;
    const bool button = ctx->current_record && ctx->current_record->record_type == kButton;
    if ((ctx->render_flags_3 & kSuppressAll) != kSuppressAll || button) {
        // Either flag selects tag mode, which takes no background, noDecoration or styleOnly;
        // those arguments matter in span mode alone.
        if (ctx->render_flags_1 & (RF1_STANDARD_FONT_TAGS) || (ctx->render_flags_4 & RF4_HYBRID_FONT_TAGS))
            TagMode(ctx, m, RunFont(*font), RunFont(ctx->base_font), color, alwaysSize, rightToLeft);
        else
            SpanMode(ctx, m, *font, color, background, alwaysSize, rightToLeft, noDecoration, styleOnly,
                     &status);
    }
    // In span mode with a table font set, current_font keeps the value SpanMode gave it; otherwise
    // the next run is compared with this one.
    if (!(ctx->loop.table_font_override && !(ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS) &&
          !(ctx->render_flags_4 & RF4_HYBRID_FONT_TAGS)))
        ctx->current_font = *font;
    // Markup that didn't fit is reported as kNoMemory and not appended, as a tag cut in the middle
    // would spoil the page.
    if (m.cut()) status = kNoMemory;
    if (!buildOnly && !status && m.size()) status = PageAppendText(ctx, m.data(), m.size());
    return status;
}
