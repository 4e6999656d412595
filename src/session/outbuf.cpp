/* Cursor writers and tag composers over the render context's output buffers,
 * and the shared escapers (XML/HTML, JSON, CSV, base64 lines). */
#include "session/outbuf.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Buffers are numbered from 1 in every call here: 1 attributes, 2 style, 3 page, so buffer n has
// its size at index n - 1.
const size_t kSizes[3] = {OUTBUF_ATTR_SIZE, OUTBUF_STYLE_SIZE, OUTBUF_PAGE_SIZE};

/* Every writer leaves the last byte of a buffer at 0, so the text in a buffer
 * always ends inside it. */
struct Slot {
    char* cursor = nullptr;
    size_t room = 0; /* bytes from the cursor to the end of the buffer */
    // Points into the context's cursor array, so a writer that adds to it moves the cursor the
    // next call starts from.
    DWORD* offset = nullptr;
    char* base = nullptr;
    WORD* cut = nullptr;
    WORD bit = 0;

    /* Marks a cut in the buffer's sticky bit; returns whether all fitted. */
    bool Fitted(bool fitted) const {
        // The bit is set on a cut and left alone otherwise, so one cut stays visible after later
        // writes that fit.
        if (!fitted) *cut |= bit;
        return fitted;
    }
};

/* Taken for every write of a rendering: made in place in each writer. */
[[gnu::always_inline]] inline bool GetSlot(xml_output_buffers* ctx, WORD buffer, Slot* slot) {
    if (!ctx || buffer < 1 || buffer > 3) return false;
    const size_t size = OutputBufferLimit(ctx, buffer);
    slot->cut = &ctx->cut;
    slot->bit = OutputCutBit(buffer);
    slot->base = OutputBuffer(ctx, buffer);
    slot->offset = &ctx->cursor[buffer - 1];
    // A cursor at or past the limit, as after page_limit was lowered, is pulled back to the last
    // byte. Room is then at least 1, which the room - 1 in the writers relies on, since size_t
    // would wrap at 0.
    if (*slot->offset >= size) *slot->offset = (DWORD)size - 1;
    slot->cursor = slot->base + *slot->offset;
    slot->room = size - *slot->offset;
    return true;
}

/* Copies text at dest (room bytes available), cut so the terminator fits;
 * the bytes copied, *fitted false when the text was cut. */
size_t CopyCut(char* dest, size_t room, const char* text, bool* fitted) {
    if (room == 0) {
        *fitted = !*text;
        return 0;
    }
    // One byte is kept for the terminator: with room 5, "abcde" is stored as "abcd" and counts as
    // cut because text[4] is not the NUL.
    size_t n = strnlen(text, room - 1);
    memcpy(dest, text, n);
    dest[n] = '\0';
    *fitted = text[n] == '\0';
    return n;
}

/* printf into the room at the cursor; false when the text was cut (or could
 * not be formatted). */
bool FormatAt(const Slot& slot, const char* format, va_list args) {
    int n = vsnprintf(slot.cursor, slot.room, format, args);
    // vsnprintf returns the length the whole text would have had, so a result equal to room
    // already means that the last character was lost.
    return n >= 0 && (size_t)n < slot.room;
}

// Measures what really stands at the cursor instead of trusting a formatted length, so it is right
// after a cut too. With room 10 and a text of 12 characters, 9 are stored and the offset grows by
// 9, onto the buffer's last byte.
void MoveToEnd(Slot* slot) { *slot->offset += (DWORD)strnlen(slot->cursor, slot->room - 1); }

const char* XMLEntity(unsigned char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

/* JSON strings may not hold raw control characters: each becomes its short
 * escape (\n, \r, \t, \b, \f) or \u00XX. */
const char* JSONEscapeOf(unsigned char c) {
    // Indexed by the character's own value, so the order of the entries matters. Seven bytes hold
    // the longest escape, six characters, and its NUL.
    static const char kControls[32][7] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001A", "\\u001B", "\\u001C", "\\u001D", "\\u001E", "\\u001F"};
    if (c < 0x20) return kControls[c];
    switch (c) {
        case '"':
            return "\\\"";
        // JSON allows the slash to stand unescaped as well; escaped, a "</" in a text does not
        // come out as such when the JSON is put inside a script element.
        case '/':
            return "\\/";
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

/* In-place escaping through a scratch copy; reserve is the room the longest
 * replacement needs. True when the whole text was escaped. */
bool EscapeInPlace(char* text, DWORD size, const char* (*escape)(unsigned char), size_t reserve) {
    // size is that of the whole buffer behind text, terminator included. When the scratch copy
    // cannot be allocated, the text stays unescaped and the result is false.
    if (size == 0 || !text || !*text) return true;
    char* scratch = static_cast<char*>(malloc(size));
    if (!scratch) return false;
    size_t out = 0;
    scratch[0] = '\0';
    const char* p = text;
    for (; *p; p++) {
        // The stop comes before the character is looked at, so plain text is cut early too: with
        // size 10 and reserve 6, four plain characters are kept and the fifth ends the loop. A
        // replacement is thus taken whole or not at all.
        if (out + reserve >= size) break;
        const char* rep = escape((unsigned char)*p);
        if (rep) {
            size_t n = strlen(rep);
            if (out + n >= size) break;  // a long escape that no longer fits
            memcpy(scratch + out, rep, n);
            out += n;
        } else {
            scratch[out++] = *p;
        }
        scratch[out] = '\0';
    }
    const bool whole = *p == '\0';
    // out stays below size through both checks, so the copy with its terminator fits the caller's
    // buffer.
    memcpy(text, scratch, out + 1);
    free(scratch);
    return whole;
}

void EscapeToFile(const char* text, FILE* file, const char* (*escape)(unsigned char)) {
    if (!file || !text || !*text) return;
    char stage[512];
    size_t used = 0;
    for (const char* p = text; *p; p++) {
        const char* rep = escape((unsigned char)*p);
        if (rep) {
            size_t n = strlen(rep);
            memcpy(stage + used, rep, n);
            used += n;
        } else {
            stage[used++] = *p;
        }
        if (used > 500) {
            fwrite(stage, 1, used, file);
            used = 0;
        }
    }
    if (used) fwrite(stage, 1, used, file);
}

// Copies unescaped stretches in one piece. For a"b with the JSON escaper, the quote at index 1
// first flushes "a", then its escape is added, and the "b" from run = 2 is written after the loop.
// The length comes from the view, so a NUL inside is passed to the escaper like any other byte.
void AppendEscaped(std::string& out, std::string_view text, const char* (*escape)(unsigned char)) {
    size_t run = 0; /* the characters from here on are written as they are */
    for (size_t i = 0; i < text.size(); i++) {
        const char* rep = escape((unsigned char)text[i]);
        if (!rep) continue;
        out.append(text.data() + run, i - run);
        out += rep;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

// The buffers start zeroed, which gives the last byte its 0 from the start. A page_limit of 0
// means that the page buffer's full size counts.
xml_output_buffers::xml_output_buffers(WORD flavour)
    : attr{}, style{}, page{}, cursor{0, 0, 0}, html_flavour(flavour), cut(0), page_limit(0) {}

char* OutputBuffer(xml_output_buffers* ctx, WORD buffer) {
    if (!ctx) return nullptr;
    switch (buffer) {
        case 1:
            return ctx->attr;
        case 2:
            return ctx->style;
        case 3:
            return ctx->page;
        default:
            return nullptr;
    }
}

// Goes through GetSlot, so it may also pull a stored offset back inside the buffer. Null for a
// null context or a buffer number outside 1 to 3.
char* OutputCursor(xml_output_buffers* ctx, WORD buffer) {
    Slot slot;
    return GetSlot(ctx, buffer, &slot) ? slot.cursor : nullptr;
}

size_t OutputBufferSize(WORD buffer) { return buffer >= 1 && buffer <= 3 ? kSizes[buffer - 1] : 0; }

size_t OutputBufferLimit(const xml_output_buffers* ctx, WORD buffer) {
    size_t size = OutputBufferSize(buffer);
    // The limit can only narrow the page buffer; 0 or a value beyond the array's size leaves the
    // array's size in force.
    if (ctx && buffer == 3 && ctx->page_limit && ctx->page_limit < size) size = ctx->page_limit;
    return size;
}

void reset_shift(xml_output_buffers* ctx, WORD buffer, DWORD clearLength) {
    Slot slot;
    if (!GetSlot(ctx, buffer, &slot)) return;
    *slot.offset = 0;
    // A clearLength of 0 or beyond the limit empties the text by its first byte alone and leaves
    // the bytes behind it. The sticky cut bit is not touched in either case.
    if (clearLength >= 1 && clearLength <= OutputBufferLimit(ctx, buffer))
        memset(slot.base, 0, clearLength);
    else
        slot.base[0] = '\0';
}

// The stay writers leave the cursor where it is, so the text remains readable there, for
// CombineXMLTag for instance, and the next copy overwrites it. Null text or an unknown buffer
// writes nothing and returns true, as in the other writers.
bool strcpy_stay(xml_output_buffers* ctx, WORD buffer, const char* text) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    bool fitted;
    CopyCut(slot.cursor, slot.room, text, &fitted);
    return slot.Fitted(fitted);
}

bool strcat_stay(xml_output_buffers* ctx, WORD buffer, const char* text) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    // Bounded by room - 1, so at least one byte is left for CopyCut's terminator even when the
    // buffer is full.
    size_t used = strnlen(slot.cursor, slot.room - 1);
    bool fitted;
    CopyCut(slot.cursor + used, slot.room - used, text, &fitted);
    return slot.Fitted(fitted);
}

bool strncpy_stay(xml_output_buffers* ctx, WORD buffer, const char* text, WORD length) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    size_t n = length < slot.room - 1 ? length : slot.room - 1;
    // strncpy pads a shorter text with zeros up to n but adds no terminator when the text fills n;
    // what stood behind it stays. n is at most room - 1, so the buffer's last 0 survives.
    strncpy(slot.cursor, text, n);
    // Counts the characters really there, not the length asked for: length 8 with room 5 and the
    // text "ab" still fits.
    return slot.Fitted(strnlen(text, length) <= n);
}

bool sprintf_stay(xml_output_buffers* ctx, WORD buffer, const char* format, ...) {
    Slot slot;
    if (!format || !GetSlot(ctx, buffer, &slot)) return true;
    va_list args;
    va_start(args, format);
    bool fitted = FormatAt(slot, format, args);
    va_end(args);
    return slot.Fitted(fitted);
}

// Leaves the cursor on the new terminator, so a following shift writer continues the text
// directly.
bool strcpy_shift(xml_output_buffers* ctx, WORD buffer, const char* text) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    bool fitted;
    *slot.offset += (DWORD)CopyCut(slot.cursor, slot.room, text, &fitted);
    return slot.Fitted(fitted);
}

bool strcat_shift(xml_output_buffers* ctx, WORD buffer, const char* text) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    /* nearly always nothing stands at the cursor */
    size_t used = *slot.cursor ? strnlen(slot.cursor, slot.room - 1) : 0;
    bool fitted;
    // Text left at the cursor by a stay writer is kept and passed over as well: "ab" from
    // strcpy_stay followed by "cd" here moves the offset by 4.
    size_t n = CopyCut(slot.cursor + used, slot.room - used, text, &fitted);
    *slot.offset += (DWORD)(used + n);
    return slot.Fitted(fitted);
}

// Takes length as given and does not look for a NUL, so length bytes of text must be readable. A
// zero byte inside would be copied and the cursor moved past it.
bool strcatn_shift(xml_output_buffers* ctx, WORD buffer, const char* text, size_t length) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    size_t used = *slot.cursor ? strnlen(slot.cursor, slot.room - 1) : 0;
    const size_t room = slot.room - used; /* at least 1: the last byte is a terminator */
    const size_t n = length < room ? length : room - 1;
    memcpy(slot.cursor + used, text, n);
    slot.cursor[used + n] = '\0';
    *slot.offset += (DWORD)(used + n);
    return slot.Fitted(n == length);
}

bool strncpy_shift(xml_output_buffers* ctx, WORD buffer, const char* text, WORD length) {
    Slot slot;
    if (!text || !GetSlot(ctx, buffer, &slot)) return true;
    size_t n = length < slot.room - 1 ? length : slot.room - 1;
    /* strncpy's result (the text up to a zero byte, zeros to n, a
     * terminator) in one pass over the text: the page writers send every
     * run through here */
    const size_t copied = strnlen(text, n);
    memcpy(slot.cursor, text, copied);
    // The memset runs through index n, which covers both the padding and the terminator; n is at
    // most room - 1, so it ends inside the buffer.
    if (copied == n)
        slot.cursor[copied] = '\0';
    else
        memset(slot.cursor + copied, 0, n - copied + 1);
    *slot.offset += (DWORD)copied;
    // text[n] is read only when n characters were copied and n is below length, so the read stays
    // within the stated length. With room 5 and length 9, "abcd" fits and "abcde" is cut.
    return slot.Fitted(copied < n || n >= length || text[n] == '\0');
}

bool sprintf_shift(xml_output_buffers* ctx, WORD buffer, const char* format, ...) {
    Slot slot;
    if (!format || !GetSlot(ctx, buffer, &slot)) return true;
    va_list args;
    va_start(args, format);
    bool fitted = FormatAt(slot, format, args);
    va_end(args);
    // Has to follow the formatting, as it measures the text just written; after a cut the cursor
    // rests on the buffer's last byte.
    MoveToEnd(&slot);
    return slot.Fitted(fitted);
}

// Returns the position of the terminator, so that callers can go on writing there. out needs room
// for a sign, 19 digits and the NUL.
char* DecimalDigits(long long value, char* out) {
    char digits[OUTBUF_NUMBER_SIZE];
    int n = 0;
    // Negated as unsigned, because the lowest long long has no positive counterpart and negating
    // it as signed would overflow.
    unsigned long long v = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    // Digits come out last first and are turned round below; the body runs at least once, so 0
    // gives "0".
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) *out++ = '-';
    while (n) *out++ = digits[--n];
    *out = '\0';
    return out;
}

// Writes a fixed width with leading zeros and drops higher digits: 0x1ab gives "01ab" with 4
// digits and "ab" with 2. Returns the position of the terminator.
char* HexDigits(unsigned long long value, int digits, char* out) {
    static const char kHex[] = "0123456789abcdef";
    // More than 16 digits would shift a 64-bit value by 64 or more, which is undefined.
    if (digits > 16) digits = 16;
    for (int i = digits - 1; i >= 0; i--) *out++ = kHex[(value >> (4 * i)) & 0xF];
    *out = '\0';
    return out;
}

char* HundredthsDigits(float value, char* out) {
    /* a float times 100 is exact in a double (24 + 7 bits), so the rounding
     * below sees the value printf rounds: to nearest, a tie to even */
    const double scaled = double(value) * 100.0;
    // Written as a negated test so that NaN, which fails every comparison, goes to snprintf
    // together with negative and very large values.
    if (!(scaled >= 0 && scaled < 1e15)) return out + snprintf(out, OUTBUF_HUNDREDTHS_SIZE, "%4.2f", double(value));
    double whole = floor(scaled);
    const double rest = scaled - whole;
    unsigned long long n = (unsigned long long)whole;
    // 0.125 scales to 12.5, and the even 12 stays, giving 0.12; 0.375 scales to 37.5, and the odd
    // 37 becomes 38, giving 0.38.
    if (rest > 0.5 || (rest == 0.5 && (n & 1))) n++;
    // The last two digits are written separately so that their zeros are kept: n = 1205 gives
    // "12", then ".05".
    out = DecimalDigits((long long)(n / 100), out);
    *out++ = '.';
    *out++ = char('0' + n / 10 % 10);
    *out++ = char('0' + n % 10);
    *out = '\0';
    return out;
}

bool numcat_shift(xml_output_buffers* ctx, WORD buffer, long long value) {
    char text[OUTBUF_NUMBER_SIZE];
    DecimalDigits(value, text);
    return strcat_shift(ctx, buffer, text);
}

// Writes one opening tag at the page cursor from the strings passed in. attributes and style go in
// as they are, so they must already be escaped for markup. The closing slash is left out for HTML
// 4.01, where a self-closing br is written as <br>.
bool CombineXMLTagSimple(xml_output_buffers* ctx, const char* name, const char* attributes, const char* style,
                         DWORD selfClosing) {
    Slot slot;
    if (!GetSlot(ctx, 3, &slot)) return true;
    bool fitted = true;
    if (name && *name) {
        bool hasAttributes = attributes && *attributes;
        bool hasStyle = style && *style;
        int n = snprintf(slot.cursor, slot.room, "<%s%s%s%s%s%s%s>", name, hasAttributes ? " " : "",
                         hasAttributes ? attributes : "", hasStyle ? " style=\"" : "", hasStyle ? style : "",
                         hasStyle ? "\"" : "",
                         selfClosing && ctx->html_flavour != HTML_FLAVOUR_HTML401 ? "/" : "");
        fitted = n >= 0 && (size_t)n < slot.room;
    }
    // Runs without a name too: no tag is written then, but the cursor still moves past text a stay
    // writer left there.
    MoveToEnd(&slot);
    return slot.Fitted(fitted);
}

// Takes the attributes and the style from where the cursors of buffers 1 and 2 stand, so they must
// have been put there by stay writers; a shift writer would have moved the cursor past them.
// Neither buffer is emptied here, so the next tag sees the same text until it is overwritten or
// reset.
bool CombineXMLTag(xml_output_buffers* ctx, const char* name, WORD mode) {
    Slot slot;
    if (!name || !*name || !GetSlot(ctx, 3, &slot)) return true;
    const char* attributes = OutputCursor(ctx, 1);
    const char* style = OutputCursor(ctx, 2);
    std::string tag = "<";
    tag += name;
    if (*attributes) {
        tag += ' ';
        tag += attributes;
    }
    if (*style) {
        tag += " style=\"";
        tag += style;
        tag += '"';
    }
    // Mode 1 closes the tag in itself, except in HTML 4.01, where it falls through to a plain ">".
    // Mode 2 writes an empty element with its end tag, and other modes leave the element open.
    if (mode == 1 && ctx->html_flavour != HTML_FLAVOUR_HTML401) {
        tag += "/>";
    } else if (mode == 2) {
        tag += "></";
        tag += name;
        tag += '>';
    } else {
        tag += '>';
    }
    bool fitted;
    CopyCut(slot.cursor, slot.room, tag.c_str(), &fitted);
    MoveToEnd(&slot);
    return slot.Fitted(fitted);
}

bool AddEndingXMLTag(xml_output_buffers* ctx, const char* name) {
    if (!name || !*name) return true;
    return sprintf_shift(ctx, 3, "</%s>", name);
}

// 6 is the length of "&quot;" and "&apos;", the longest entities.
bool XMLifyBuffer(char* text, DWORD size) { return EscapeInPlace(text, size, XMLEntity, 6); }

bool JSONifyBuffer(char* text, DWORD size) { return EscapeInPlace(text, size, JSONEscapeOf, 2); }

// The result can take 160 characters and a NUL whatever the input's length, so the caller's buffer
// must hold 161 bytes.
bool JSONifyBase64Buffer(char* text) {
    if (!text || !*text) return true;
    char out[161];
    size_t used = 0;
    const char* p = text;
    // From 158 a two-character escape still fits into the 160; a longer one is caught by the check
    // inside.
    for (; *p && used <= 158; p++) {
        const char* rep = JSONEscapeOf((unsigned char)*p);
        if (rep) {
            size_t n = strlen(rep);
            if (used + n > 160) break;
            memcpy(out + used, rep, n);
            used += n;
        } else {
            out[used++] = *p;
        }
    }
    out[used] = '\0';
    const bool whole = *p == '\0'; /* read before the text is overwritten */
    memcpy(text, out, used + 1);
    return whole;
}

void XMLifyBufferToFile(const char* text, FILE* file) { EscapeToFile(text, file, XMLEntity); }

void JSONifyBufferToFile(const char* text, FILE* file) { EscapeToFile(text, file, JSONEscapeOf); }

// Leaves "&" alone, so entities already in the text are not escaped twice. cut may be null.
char* FixUpLtGt(char* text, DWORD size, bool* cut) {
    if (cut) *cut = false;
    if (!text || !*text || size == 0) return text;
    std::string out;
    const char* p = text;
    for (; *p; p++) {
        const char* rep = *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;" : nullptr;
        size_t n = rep ? strlen(rep) : 1;
        // The 1 is for the terminator, and an entity is taken whole or not at all: with size 6,
        // "a<b" becomes "a&lt;" and counts as cut.
        if (out.size() + n + 1 > size) break;
        if (rep)
            out += rep;
        else
            out += *p;
    }
    if (cut) *cut = *p != '\0';
    memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

// Lays out text that is already base64 in lines. When a file is given it gets everything, the
// output buffer stays untouched and the result is 0; otherwise the result is the number of bytes
// written before the terminator.
DWORD IncludeBase64Stream(void*, char* output, DWORD outputSize, const char* text, DWORD length, FILE* file,
                          WORD mode, DWORD breaks) {
    if ((!output && !file) || !text || length == 0) return 0;
    if (!file && outputSize == 0) return 0;
    // Without breaks this is merely the size of each copying step, as the empty line break joins
    // the pieces again.
    size_t lineLength = 76;
    const char* lineBreak = "";
    if (breaks) {
        switch (mode) {
            case 0:
                lineBreak = "\r\n";
                break;
            case 2:
                lineLength = 72;
                // The blank opens the next line, so lines after the first have 73 characters.
                lineBreak = "\n ";
                break;
            case 3:
                lineBreak = "\r\n";
                break;
            default:
                lineBreak = "\n";
                break;
        }
    }
    DWORD written = 0;
    char line[161 + 8];
    for (DWORD done = 0; done < length;) {
        size_t take = length - done < lineLength ? length - done : lineLength;
        memcpy(line, text + done, take);
        strcpy(line + take, lineBreak);
        done += (DWORD)take;
        // Escapes the line break along with the data. 76 slashes double to 152 and \r\n becomes
        // four characters, 156 in all, which stays under JSONifyBase64Buffer's 160.
        if (mode == 3) JSONifyBase64Buffer(line);
        size_t n = strlen(line);
        if (file) {
            fwrite(line, 1, n, file);
            continue;
        }
        // written stays at or below outputSize - 1, so this cannot wrap and the terminator has its
        // place. A full buffer ends the text in mid-line.
        size_t room = outputSize - 1 - written;
        if (n > room) n = room;
        memcpy(output + written, line, n);
        written += (DWORD)n;
        output[written] = '\0';
        if (written == outputSize - 1) break;
    }
    return file ? 0 : written;
}

// Leaves the apostrophe as it is, since &apos; is not an entity of HTML 4.
const char* HTMLTextEscape(unsigned char c) { return c == '\'' ? nullptr : XMLEntity(c); }

const char* JSONCharEscape(unsigned char c) { return JSONEscapeOf(c); }
const char* XMLCharEscape(unsigned char c) { return XMLEntity(c); }

const char* CSVCharEscape(unsigned char c) { return c == '"' ? "\"\"" : nullptr; }

void AppendXMLEscaped(std::string& out, std::string_view text) { AppendEscaped(out, text, XMLEntity); }

// Replaces byte by byte, so the length stays the same and a character of several bytes becomes as
// many underscores. Different names can end up equal: "a b" and "a_b" both give "a_b".
std::string ContentIdText(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F || strchr("<>\"\\()[],;:&'%#?", c)) c = '_';
    return out;
}

void AppendJSONEscaped(std::string& out, std::string_view text) { AppendEscaped(out, text, JSONEscapeOf); }

// Keeps the characters that URIs leave unreserved and writes each other byte as % and two hex
// digits, so UTF-8 C3 A9 becomes %C3%A9. A blank is "+" or "%20", depending on blankAsPlus.
void AppendQueryEscaped(std::string& out, std::string_view text, bool blankAsPlus) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else if (c == ' ' && blankAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void AppendCSVEscaped(std::string& out, std::string_view text) { AppendEscaped(out, text, CSVCharEscape); }

// Puts a field in quotes when it holds a quote, a comma or a line feed, and doubles the quotes
// inside: a"b becomes "a""b".
void AppendCSVField(std::string& out, std::string_view text) {
    if (text.find_first_of("\",\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out += '"';
    AppendCSVEscaped(out, text);
    out += '"';
}

// Null means that the character stays as it is and an empty string that it is dropped, so callers
// must tell the two apart.
const char* ExportJSONCharEscape(unsigned char c, bool textItem) {
    switch (c) {
        case 0:
        case '\t':
            return " ";
        case '\n':
            // The carriage return is dropped below, so a CR LF pair gives one break.
            return "<br />";
        case 12:
        case 13:
            return "";
        case '&':
            return textItem ? nullptr : "&amp;";
        default:
            break;
    }
    if (c >= 1 && c <= 8) return "";
    return JSONEscapeOf(c);
}

// These are the control characters XML 1.0 does not allow even as character references, which is
// why the writers below drop them instead of escaping them.
bool XMLForbiddenChar(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

void AppendXMLText10(std::string& out, std::string_view text) {
    for (char c : text) {
        if (XMLForbiddenChar((unsigned char)c)) continue;
        const char* rep = XMLEntity((unsigned char)c);
        if (rep)
            out += rep;
        else
            out += c;
    }
}

void AppendCDATAContent(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = (unsigned char)text[i];
        if (XMLForbiddenChar(c)) continue;
        if (c == ']' && text.compare(i, 3, "]]>") == 0) {
            // Ends the section after "]]" and opens a new one that starts with ">", so a reader
            // that joins both sections gets the three characters back. With the loop's own step, i
            // += 2 passes over all three.
            out += "]]]]><![CDATA[>";
            i += 2;
            continue;
        }
        out += (char)c;
    }
}

// Counts a carriage return as well, which AppendCSVField's own test does not.
bool CSVNeedsQuotes(std::string_view text) { return text.find_first_of("\",\n\r") != std::string_view::npos; }

namespace {

// Includes CR and LF, so the parameter and value writers below drop line ends, and a text cannot
// begin a new content line.
bool ICSControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

// Writes a line end as a backslash and n, with CR LF counted once, and puts a backslash before the
// characters that separate values: "a,b" becomes "a\,b".
void AppendICSText(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\r' || c == '\n') {
            out += "\\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += (char)c;
        } else if (!ICSControl(c)) {
            out += (char)c;
        }
    }
}

// Drops double quotes, since a quoted iCalendar parameter value has no plain way to hold one.
void AppendICSParam(std::string& out, std::string_view text) {
    for (char c : text)
        if (c != '"' && !ICSControl((unsigned char)c)) out += c;
}

// Adds no backslashes, so commas and semicolons keep their meaning as separators in the value.
void AppendICSValue(std::string& out, std::string_view text) {
    for (char c : text)
        if (!ICSControl((unsigned char)c)) out += c;
}
