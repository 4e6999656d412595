/* Output buffers of a render context (cursor writers and tag composers) and
 * the one home of output escaping: XML/HTML entities, JSON string escapes,
 * CSV fields, iCalendar values and base64 lines. Every writer of HTML, XML, JSON or CSV calls
 * these escapers rather than escaping on its own. */
#ifndef TOLVO_SESSION_OUTBUF_H
#define TOLVO_SESSION_OUTBUF_H

#include <stdio.h>

#include <string>
#include <string_view>

#include <vadav/types.h>

#define OUTBUF_ATTR_SIZE 4096
#define OUTBUF_STYLE_SIZE 4096
#define OUTBUF_PAGE_SIZE 65406

/* html_flavour value of HTML 4.01: empty elements get no closing slash. */
#define HTML_FLAVOUR_HTML401 2

/* The three text buffers of a render context with their write cursors:
 * 1 attribute text, 2 style text, 3 the page buffer. The render context
 * embeds one; cursors are offsets so the record may be copied or moved.
 * Every writer stops at the end of its buffer (the text is cut there) and
 * says so: it returns false and sets the buffer's bit in `cut`. */
struct xml_output_buffers {
    char attr[OUTBUF_ATTR_SIZE];
    char style[OUTBUF_STYLE_SIZE];
    char page[OUTBUF_PAGE_SIZE];
    DWORD cursor[3];
    WORD html_flavour;
    /* Sticky: bit n - 1 is set once a writer has cut text in buffer n.
     * reset_shift keeps it, so a renderer can check once, at its end, whether
     * anything it wrote was cut; only the renderer clears it. */
    WORD cut;
    /* Bytes of the page that writers may use, terminator included; 0 or a
     * larger number: the whole page. A renderer whose page is smaller than
     * the buffer sets it, and the writers then cut at it. */
    DWORD page_limit;

    explicit xml_output_buffers(WORD flavour = 0);
    /* For buffers in storage already zeroed (a value-initialised render
     * context, made for every rendering): the texts are not cleared twice. */
    struct zeroed_t {};
    static constexpr zeroed_t zeroed{};
    explicit xml_output_buffers(zeroed_t) : cursor{0, 0, 0}, html_flavour(0), cut(0), page_limit(0) {}
};

/* The bit of buffer n (1-3) in xml_output_buffers::cut. */
constexpr WORD OutputCutBit(WORD buffer) { return buffer >= 1 && buffer <= 3 ? WORD(1u << (buffer - 1)) : 0; }

/* Start of buffer n (1-3) and its cursor; null for another number. */
char* OutputBuffer(xml_output_buffers* ctx, WORD buffer);
char* OutputCursor(xml_output_buffers* ctx, WORD buffer);
size_t OutputBufferSize(WORD buffer);
/* The bytes writers may use in buffer n of this ctx (page_limit counted). */
size_t OutputBufferLimit(const xml_output_buffers* ctx, WORD buffer);

/* Cursor writers. Each returns true when it wrote all it was given, false
 * when it cut the text at the end of the buffer (the cut is also marked in
 * ctx->cut). A bad buffer number or a null text writes nothing and is no
 * cut. Callers that accept the cut may ignore the result. */
void reset_shift(xml_output_buffers* ctx, WORD buffer, DWORD clearLength);
bool strcpy_stay(xml_output_buffers* ctx, WORD buffer, const char* text);
bool strcat_stay(xml_output_buffers* ctx, WORD buffer, const char* text);
bool strncpy_stay(xml_output_buffers* ctx, WORD buffer, const char* text, WORD length);
bool sprintf_stay(xml_output_buffers* ctx, WORD buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool strcpy_shift(xml_output_buffers* ctx, WORD buffer, const char* text);
bool strcat_shift(xml_output_buffers* ctx, WORD buffer, const char* text);
bool strncpy_shift(xml_output_buffers* ctx, WORD buffer, const char* text, WORD length);
/* strcat_shift of a text whose length the caller knows (length bytes, no
 * zero byte among them). */
bool strcatn_shift(xml_output_buffers* ctx, WORD buffer, const char* text, size_t length);
bool sprintf_shift(xml_output_buffers* ctx, WORD buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* The number in decimal at the cursor, as strcat_shift writes text: the
 * writers' numbers go here rather than through a format. */
bool numcat_shift(xml_output_buffers* ctx, WORD buffer, long long value);

/* Numbers as text without a format, for every writer that appends them:
 * DecimalDigits writes value in decimal (a minus sign first when negative)
 * and a terminator at out, which has room for OUTBUF_NUMBER_SIZE bytes;
 * HexDigits writes the low `digits` hex digits of value (lower case, at most
 * 16) and a terminator. Both return the end of what they wrote. */
#define OUTBUF_NUMBER_SIZE 24
char* DecimalDigits(long long value, char* out);
char* HexDigits(unsigned long long value, int digits, char* out);
/* A float as "%4.2f" writes it (the same digits, rounded the same way),
 * without a format: the list styles write one or two a paragraph. out has
 * room for OUTBUF_HUNDREDTHS_SIZE bytes (any float fits); returns the end. */
#define OUTBUF_HUNDREDTHS_SIZE 48
char* HundredthsDigits(float value, char* out);

/* Tag composers: write at cursor 3 and move it to the new end. CombineXMLTag
 * takes the attributes and style from the texts at cursors 1 and 2; mode 1
 * closes an empty element (not in HTML 4.01), mode 2 adds the end tag. They
 * report a cut tag as the cursor writers do. */
bool CombineXMLTagSimple(xml_output_buffers* ctx, const char* name, const char* attributes, const char* style,
                         DWORD selfClosing);
bool CombineXMLTag(xml_output_buffers* ctx, const char* name, WORD mode);
bool AddEndingXMLTag(xml_output_buffers* ctx, const char* name);

/* In-place escapers: text lives in a buffer of size bytes; the result with its
 * terminator never exceeds size (text that does not fit is dropped). They
 * return true when the whole text was escaped, false when it was cut (or,
 * for want of memory, left as it was). */
bool XMLifyBuffer(char* text, DWORD size);
bool JSONifyBuffer(char* text, DWORD size);
/* One base64 line; the text's buffer holds at least 161 bytes. */
bool JSONifyBase64Buffer(char* text);
void XMLifyBufferToFile(const char* text, FILE* file);
void JSONifyBufferToFile(const char* text, FILE* file);
/* Replaces <, > and " by entities in place; text lives in a buffer of size
 * bytes and an entity that would not fit ends the text before it. Returns
 * text; *cut (when given) tells whether the text was cut. */
char* FixUpLtGt(char* text, DWORD size, bool* cut = nullptr);

/* Writes base64 text in lines (mode and breaks pick length and line break;
 * mode 3 also JSON-escapes each line) to the file when given, else to output
 * (outputSize bytes, terminated when there is room). Returns the bytes put
 * into output (0 when writing to a file). */
DWORD IncludeBase64Stream(void* unused, char* output, DWORD outputSize, const char* text, DWORD length,
                          FILE* file, WORD mode, DWORD breaks);

/* One character's escape, for writers that escape as they go (the text
 * runs and the output encodings of the renderer): the replacement text, or
 * null when the character is written as it is. HTMLTextEscape is the text
 * form of the XML set: quotation mark, ampersand and angle brackets (HTML
 * 4.01 has no &apos;, and text leaves the apostrophe alone). JSONCharEscape
 * is JSONifyBuffer's set; CSVCharEscape doubles the quotation mark. */
const char* HTMLTextEscape(unsigned char c);
const char* JSONCharEscape(unsigned char c);
/* XMLifyBuffer's set: the five XML entities, &apos; included. */
const char* XMLCharEscape(unsigned char c);
const char* CSVCharEscape(unsigned char c);

/* Unbounded escapers into a std::string, for writers that build their output
 * in the text cache or a callback: the same replacement sets as above. */
void AppendXMLEscaped(std::string& out, std::string_view text);
void AppendJSONEscaped(std::string& out, std::string_view text);
/* A URL query value: letters, digits and "-._~" as they are, a blank as
 * "+" (blankAsPlus) or "%20", every other byte percent-encoded. */
void AppendQueryEscaped(std::string& out, std::string_view text, bool blankAsPlus);
/* CSV: the text with every quotation mark doubled (the caller writes the
 * enclosing quotes); AppendCSVField quotes the value when it holds a
 * quotation mark, a comma or a line feed and writes it bare otherwise. */
void AppendCSVEscaped(std::string& out, std::string_view text);
void AppendCSVField(std::string& out, std::string_view text);
/* A MIME Content-ID (without its angle brackets) made of a name: every byte
 * a header cannot hold there (controls, blank, non-ASCII, specials) or a
 * link would escape (& ' % # ?) as "_".
 * The MIME writer names a part by it and a page's "cid:" link names the
 * same part by it. */
std::string ContentIdText(std::string_view name);


/* The export engine's value escapes. Every text they write parses: JSON
 * strings hold no raw control character, XML 1.0 text holds none of the
 * characters XML 1.0 forbids (they are dropped, as no reference may carry
 * them), and a CDATA section never holds "]]>".
 * ExportJSONCharEscape: a backslash before quote, slash and backslash; NUL
 * and tab become a blank, a line feed "<br />", codes 1-8, 12 and 13 are
 * dropped (the empty text), 11 and 14-31 become \u00XX; "&" becomes
 * "&amp;" unless textItem. Null: the character as it is. */
const char* ExportJSONCharEscape(unsigned char c, bool textItem);
/* True for a byte XML 1.0 cannot hold in any form (codes 1-8, 11, 12, 14-31
 * and NUL). */
bool XMLForbiddenChar(unsigned char c);
/* Entities for quote, ampersand, apostrophe and angle brackets; the
 * forbidden characters dropped. For text and attribute values alike. */
void AppendXMLText10(std::string& out, std::string_view text);
/* The content of a CDATA section: forbidden characters dropped, every
 * "]]>" split as "]]]]><![CDATA[>" so the section never ends early. */
void AppendCDATAContent(std::string& out, std::string_view text);
/* True when an export's CSV value needs quotes: it holds a quotation mark,
 * a comma, a line feed or a carriage return. */
bool CSVNeedsQuotes(std::string_view text);

/* iCalendar (RFC 5545) values; every stored text a calendar holds passes
 * one of them, so no value can end its line or start another property.
 * A control character is a byte below 32 other than tab, or 127.
 * AppendICSText: a TEXT value: backslash, semicolon and comma get a
 * backslash before them, a line end (CR LF, LF or a lone CR) becomes "\n",
 * other control characters are dropped. A list's entries are escaped one
 * by one and joined by the caller, whose commas stay separators.
 * AppendICSParam: a parameter value the caller puts in quotation marks:
 * parameters have no escapes, so quotation marks and control characters
 * are dropped.
 * AppendICSValue: any other value (an address after "mailto:", a zone
 * name in TZID): control characters are dropped. */
void AppendICSText(std::string& out, std::string_view text);
void AppendICSParam(std::string& out, std::string_view text);
void AppendICSValue(std::string& out, std::string_view text);

#endif
