/* Small writers the renderers share: one UTF-8 character as a numeric
 * reference, a line break in the current flavour, the end of an automatic
 * link, the CSS text of a border record and a list of note UNIDs. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/bytes.h"
#include "render/render_internal.h"
#include "session/lmbcs.h"

namespace {

// The position of a name is the style number it stands for, so the order must not change, and the
// length must match the bound that StyleName checks.
const char* const kBorderStyles[9] = {"none",  "solid",  "double", "inset", "outset",
                                      "ridge", "groove", "dotted", "dashed"};

const char* StyleName(WORD style) { return style < 9 ? kBorderStyles[style] : "solid"; }

}  // namespace

// Adds the raw bytes, each step shifted by six bits, and then takes off the sum that the UTF-8
// marker bits made, one constant for each length. C3 A9 gives 0x30C0 + 0xA9 = 0x3169, less 0x3080
// is 0xE9. Null, empty, cut-off and five- or six-byte input gives 0.
DWORD u8_toucs(const BYTE* bytes, int available) {
    static const DWORD kOffsets[4] = {0, 0x3080, 0xE2080, 0x3C82080};
    if (!bytes || available <= 0) return 0;
    BYTE lead = bytes[0];
    int trailing = lead < 0xC0   ? 0
                   : lead < 0xE0 ? 1
                   : lead < 0xF0 ? 2
                   : lead < 0xF8 ? 3
                   : lead < 0xFC ? 4
                                 : 5;
    // Must come before the loop and the table lookup: it keeps the reads inside the available
    // bytes and the index inside the four offsets.
    if (trailing >= available || trailing > 3) return 0;
    DWORD value = 0;
    for (int i = 0; i <= trailing; i++) {
        if (i) value <<= 6;
        value += bytes[i];
    }
    return value - kOffsets[trailing];
}

// The caller provides at least 15 bytes. The result points at the terminating zero, so the caller
// can go on writing there or take the length from it. Codes below 32, including the 0 of a failed
// decode, become a question mark.
char* OutputUTFCharacter(const BYTE* bytes, int available, char* out) {
    DWORD code = u8_toucs(bytes, available);
    int n = code > 31 ? snprintf(out, 15, "&#%lu;", (unsigned long)code) : snprintf(out, 15, "?");
    return out + (n < 0 ? 0 : n);
}

// ASCII goes through escape, where a null result means the character stays as it is; a null escape
// changes nothing. Other characters are copied as UTF-8 or written as numeric references,
// depending on the page.
std::string PageTextOfUtf8(const xml_properties_info* ctx, std::string_view utf8,
                           const char* (*escape)(unsigned char)) {
    /* A page its flush translates (Translation=) holds LMBCS until then. */
    const bool stored = ctx->render_flags_1 & RF1_TRANSLATION;
    const bool asIs = stored || ctx->output_csid == NLS_CS_UTF8;
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        /* A run of ASCII that stays as it is goes in one append. */
        size_t plain = at;
        while (plain < utf8.size() && (unsigned char)utf8[plain] < 0x80 &&
               !(escape && escape((unsigned char)utf8[plain])))
            plain++;
        out.append(utf8.data() + at, plain - at);
        if ((at = plain) == utf8.size()) break;
        const unsigned char c = (unsigned char)utf8[at];
        if (c < 0x80) {
            const char* escaped = escape ? escape(c) : nullptr;
            if (escaped)
                out += escaped;
            else
                out += (char)c;
            at++;
            continue;
        }
        // Takes the first byte and the continuation bytes after it. Starting at one makes sure the
        // loop moves on even when the byte is malformed.
        size_t n = 1;
        while (at + n < utf8.size() && ((unsigned char)utf8[at + n] & 0xC0) == 0x80) n++;
        if (asIs) {
            out.append(utf8, at, n);
        } else {
            char reference[16];
            out.append(reference, OutputUTFCharacter((const BYTE*)utf8.data() + at, (int)n, reference));
        }
        at += n;
    }
    // The conversion comes last because the escaping above works on UTF-8.
    return stored ? TextToLMBCS(out) : out;
}

std::string PageText(const xml_properties_info* ctx, std::string_view lmbcs, const char* (*escape)(unsigned char)) {
    // The text is already in the form such a page holds, so it skips the round trip through UTF-8.
    // The copy ends at the first zero byte, if there is one.
    if ((ctx->render_flags_1 & RF1_TRANSLATION) && !escape) return std::string(lmbcs.data(), strnlen(lmbcs.data(), lmbcs.size()));
    return PageTextOfUtf8(ctx, TextFromLMBCS(lmbcs), escape);
}

STATUS PageAppendText(xml_properties_info* ctx, const char* lmbcs) {
    return PageAppend(ctx, PageText(ctx, lmbcs ? lmbcs : "").c_str());
}

// A pending clear is used up only when clearAllowed is set; otherwise a plain break is written and
// the clear waits for a later call.
STATUS AddBRElement(xml_properties_info* ctx, DWORD clearAllowed, int tight) {
    PageMoveToEnd(ctx);
    const bool html = ctx->html_flavour == FLAVOUR_HTML;
    STATUS status;
    if (ctx->clear_pending && clearAllowed) {
        // This form uses the clear attribute and has no style, so tight has no effect here.
        if (ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS)
            status = PageAppend(ctx, html ? "<br clear=\"all\">" : "<br clear=\"all\"/>");
        else
            status = sprintf_shift(&ctx->out, 3,
                                   html ? "<br style=\"clear:both;%s\">" : "<br style=\"clear:both;%s\"/>",
                                   tight ? "line-height:1px;" : "")
                         ? kOK
                         : kNoMemory;
        if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
        ctx->clear_pending = 0;
    } else {
        status = sprintf_shift(&ctx->out, 3, html ? "<br%s>" : "<br%s />",
                               tight ? " style=\"line-height:1px;\"" : "")
                     ? kOK
                     : kNoMemory;
    }
    return status;
}

STATUS FinishOutTextURL(xml_properties_info* ctx) {
    char* start = ctx->auto_url_text;
    // Forgotten before anything can return, so a second call does nothing.
    ctx->auto_url_text = nullptr;
    if (!start) return kOK;
    PageMoveToEnd(ctx);
    char* end = WritePos(ctx);
    if (start < ctx->page_buffer || start > end) return kOK;
    /* The address was written escaped; it is also the link's text. A long
     * one is closed all the same, so the markup stays well formed. */
    std::string address(start, end);
    // From here the address comes from the copy, not from the page buffer that these appends write
    // to.
    STATUS status = PageAppend(ctx, "\">");
    if (!status) status = PageAppendBytes(ctx, address.data(), address.size());
    if (!status) status = PageAppend(ctx, "</a>");
    return status;
}

// Leaves the CSS in shift buffer 2 and returns 0 in every case. The text starts with a space,
// which is all a null border gives.
WORD CalculateXMLBorderString(const BYTE* border, DWORD size, xml_properties_info* ctx) {
    reset_shift(&ctx->out, 2, 0);
    strcat_shift(&ctx->out, 2, " ");
    if (!border) return 0;
    ByteView b(border, size);
    const WORD style = b.U16Or(8, 0);
    const WORD top = b.U16Or(10, 0), left = b.U16Or(12, 0), bottom = b.U16Or(14, 0), right = b.U16Or(16, 0);
    const bool shadow = b.U16Or(24, 0) & 0x1;
    const WORD shadowWidth = b.U16Or(26, 0);
    // The offsets are out of sequence because the record holds top, left, bottom, right, while CSS
    // wants top, right, bottom, left.
    const WORD inner[4] = {b.U16Or(28, 0), b.U16Or(34, 0), b.U16Or(32, 0), b.U16Or(30, 0)}; /* t r b l */
    const WORD outer[4] = {b.U16Or(36, 0), b.U16Or(42, 0), b.U16Or(40, 0), b.U16Or(38, 0)};
    const bool rgb = b.U16Or(44, 0) & 0x1;
    const BYTE red = b.U8Or(46, 0), green = b.U8Or(47, 0), blue = b.U8Or(48, 0);
    const bool box = ctx->css3_features & 0x4, rgba = ctx->css3_features & 0x1;
    const bool equal = top == left && top == bottom && top == right;

    // A shadow turns styles 0 and 1 into inset. With unequal widths each side is named separately:
    // style 1 with only a top width gives solid none none none.
    strcat_shift(&ctx->out, 2, "border-style:");
    if (shadow && style <= 1)
        strcat_shift(&ctx->out, 2, "inset");
    else if (style == 0)
        strcat_shift(&ctx->out, 2, "none");
    else if (equal)
        strcat_shift(&ctx->out, 2, StyleName(style));
    else
        sprintf_shift(&ctx->out, 2, "%s %s %s %s", top ? StyleName(style) : "none",
                      right ? StyleName(style) : "none", bottom ? StyleName(style) : "none",
                      left ? StyleName(style) : "none");
    strcat_shift(&ctx->out, 2, ";");

    if (box && shadow) {
        // A shadow width of 6 gives offsets of 3px and a blur of 2px.
        sprintf_shift(&ctx->out, 2, "box-shadow: %dpx %dpx %dpx #888888;", shadowWidth / 2, shadowWidth / 2,
                      shadowWidth / 3);
        if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
    }
    const char* grey = rgba ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
    // Black with a shadow counts as no colour chosen, even when the rgb flag is set: grey is used,
    // or no colour at all when box-shadow draws the shadow.
    if (shadow && red == 0 && green == 0 && blue == 0) {
        if (!box) strcat_shift(&ctx->out, 2, grey);
    } else if (rgb) {
        sprintf_shift(&ctx->out, 2, "border-color:rgb(%d,%d,%d);", red, green, blue);
    } else if (shadow && !box) {
        strcat_shift(&ctx->out, 2, grey);
    }

    // Without box-shadow, thicker right and bottom edges imitate the shadow: an even width of 1
    // becomes 1px 6px 6px 1px. From 12 up the width is kept on all sides.
    if (equal) {
        if (box)
            sprintf_shift(&ctx->out, 2, "border-width: %upx %upx %upx %upx;", top, right, bottom, left);
        else if (shadow && top < 12)
            sprintf_shift(&ctx->out, 2, "border-width: %upx %upx %upx %upx;", top, 6u, 6u, left);
        else
            sprintf_shift(&ctx->out, 2, "border-width:%upx;", top);
    } else if (shadow) {
        if (!box) strcat_shift(&ctx->out, 2, "border-width:0px 6px 6px 0px;");
    } else {
        sprintf_shift(&ctx->out, 2, "border-width: %upx %upx %upx %upx;", top, right, bottom, left);
    }

    // Margin comes first, then padding. Four zeros write nothing, and four equal values shorten to
    // one.
    for (int group = 0; group < 2; group++) {
        const WORD* w = group ? inner : outer;
        const char* name = group ? "padding" : "margin";
        bool same = w[0] == w[1] && w[0] == w[2] && w[0] == w[3];
        if (same && w[0])
            sprintf_shift(&ctx->out, 2, "%s:%upx;", name, w[0]);
        else if (!same && w[0] + w[1] + w[2] + w[3] > 0)
            sprintf_shift(&ctx->out, 2, "%s: %upx %upx %upx %upx;", name, w[0], w[1], w[2], w[3]);
    }
    return 0;
}

// Reads a 16-bit count and then four 32-bit words per entry. Returns the length of the text
// without its last separator.
WORD ExtractNoteRefList(const BYTE* list, DWORD listSize, char* out, size_t size, const char* separator) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!list) return 0;
    if (!separator) separator = ",";
    ByteReader read(list, listSize);
    WORD count = read.U16();
    size_t used = 0, separatorLength = strlen(separator);
    for (WORD i = 0; i < count; i++) {
        DWORD w[4];
        for (DWORD& word : w) word = read.U32();
        // Only whole entries are written, with a byte left for the terminator: with a
        // one-character separator, a size of 34 holds one entry and 33 holds none. A list that
        // ends early keeps the entries already read.
        if (!read.ok() || used + 32 + separatorLength >= size) break;
        // The words of each pair are printed in swapped order, so 1, 2, 3, 4 come out as 2, 1, 4,
        // 3.
        used += (size_t)snprintf(out + used, size - used, "%08lX%08lX%08lX%08lX%s", (unsigned long)w[1],
                                 (unsigned long)w[0], (unsigned long)w[3], (unsigned long)w[2], separator);
    }
    if (used >= separatorLength) used -= separatorLength;
    out[used] = '\0';
    return (WORD)used;
}
