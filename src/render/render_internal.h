/* What the renderer's files share: the page writers (bounded by the page
 * size, 263 when text is cut), the context's output scratch, the readers of
 * the objects being rendered, and the option readers over the marked pairs. */
#ifndef TOLVO_RENDER_RENDER_INTERNAL_H
#define TOLVO_RENDER_RENDER_INTERNAL_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "base/status.h"
#include "render/render.h"
#include "session/props.h"

/* ---- The page ---- */
inline DWORD PageLength(const xml_properties_info* ctx) { return ctx->out.cursor[2]; }
inline char* WritePos(xml_properties_info* ctx) { return ctx->page_buffer + ctx->out.cursor[2]; }
/* The bytes the page may hold, terminator included. */
inline DWORD PageCapacity(const xml_properties_info* ctx) { return ctx->page_buffer_size; }

/* Text of n bytes (no zero byte among them) at the page's end. Text that
 * already stands at the cursor is kept and the new text goes after it, as
 * strcat_shift writes; that and a page too full to take the text whole go
 * the long way, PageAppendAtEnd. Asked for by every writer of the page: the
 * common case is made in line, and a literal's length is known there. */
STATUS PageAppendAtEnd(xml_properties_info* ctx, const char* text, size_t n);
inline STATUS PageAppendText(xml_properties_info* ctx, const char* text, size_t n) {
    xml_output_buffers& out = ctx->out;
    const size_t at = out.cursor[2];
    const size_t limit = out.page_limit && out.page_limit < OUTBUF_PAGE_SIZE ? out.page_limit : OUTBUF_PAGE_SIZE;
    if (at + n < limit && !out.page[at]) {
        memcpy(out.page + at, text, n);
        out.page[at + n] = '\0';
        out.cursor[2] = DWORD(at + n);
        return kOK;
    }
    return PageAppendAtEnd(ctx, text, n);
}
inline STATUS PageAppend(xml_properties_info* ctx, const char* text) {
    return text ? PageAppendText(ctx, text, strlen(text)) : kOK;
}
STATUS PageAppendBytes(xml_properties_info* ctx, const char* bytes, size_t count);
/* A number in decimal, without a format. */
STATUS PageAppendNumber(xml_properties_info* ctx, long long value);
/* Texts and numbers in a row, as one format of "%s" and "%d" wrote them;
 * the first failure's status. */
inline STATUS PageAppendPortion(xml_properties_info* ctx, const char* text) { return PageAppend(ctx, text); }
inline STATUS PageAppendPortion(xml_properties_info* ctx, const std::string& text) {
    return PageAppend(ctx, text.c_str());
}
inline STATUS PageAppendPortion(xml_properties_info* ctx, int value) { return PageAppendNumber(ctx, value); }
inline STATUS PageAppendPortion(xml_properties_info* ctx, unsigned value) { return PageAppendNumber(ctx, value); }
template <typename... Portions>
STATUS PageAppendAll(xml_properties_info* ctx, const Portions&... portions) {
    STATUS status = kOK;
    ((status = status ? status : PageAppendPortion(ctx, portions)), ...);
    return status;
}
/* Moves the write position to the end of the text (the first NUL after it). */
void PageMoveToEnd(xml_properties_info* ctx);
/* Makes the page hold length bytes (of any value) followed by a zero byte. */
void PageSetLength(xml_properties_info* ctx, DWORD length);
/* Empties the page; write position and fill 0. */
void PageClear(xml_properties_info* ctx);

/* A place in the page that knows whether it still names the same byte: a
 * flush hands the page on and starts it anew, so an offset taken before it
 * names another byte, or none, after it. */
struct page_mark {
    DWORD offset;
    DWORD flushes;
};
inline page_mark PageMark(const xml_properties_info* ctx) { return {PageLength(ctx), ctx->page_flushes}; }
/* No flush came since the mark and the page still reaches it: the bytes from
 * its offset on are those written since, and may be taken back. */
inline bool PageMarkHolds(const xml_properties_info* ctx, page_mark mark) {
    return mark.flushes == ctx->page_flushes && mark.offset <= PageLength(ctx);
}

/* What was written to the page since a place, also when a flush handed part
 * of it on meanwhile: while it lives, every flush gives it the bytes it is
 * about to hand on (the first `limit` of them are kept). */
class page_since {
public:
    explicit page_since(xml_properties_info* ctx, size_t limit = std::string::npos);
    ~page_since();
    page_since(const page_since&) = delete;
    page_since& operator=(const page_since&) = delete;

    /* No flush came since: all of it is in the page, from Start() on. */
    bool Holds() const { return PageMarkHolds(ctx_, mark_); }
    DWORD Start() const { return mark_.offset; }
    /* All that was written since (at most `limit` bytes). */
    std::string Text() const;
    /* The flush's call, before the page is handed on. */
    void Keep();
    page_since* next() const { return next_; }

private:
    xml_properties_info* ctx_;
    page_mark mark_;
    DWORD from_; /* where its bytes begin in the page: the mark, 0 after a flush */
    size_t limit_;
    std::string kept_;
    page_since* next_;
};

/* Text built in a fixed buffer (the output scratch, a line, font markup):
 * what does not fit is not written and cut() says so. The text stays
 * terminated; it may hold zero bytes of its own. */
class bounded_text {
public:
    bounded_text(char* out, size_t capacity) : out_(out), capacity_(capacity) {
        if (capacity_) out_[0] = '\0';
    }
    void Put(const char* bytes, size_t n) {
        if (n >= capacity_ - used_) {
            cut_ = true;
            return;
        }
        memcpy(out_ + used_, bytes, n);
        used_ += n;
        out_[used_] = '\0';
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    void Put(char c) { Put(&c, 1); }
    /* A number in decimal, without a format. */
    void PutNumber(long long value) {
        char text[OUTBUF_NUMBER_SIZE];
        Put(text, size_t(DecimalDigits(value, text) - text));
    }
    /* Several texts in a row, as one Format of "%s%s..." wrote them. */
    template <typename... Texts>
    void PutAll(const Texts*... texts) {
        (Put(texts), ...);
    }
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char part[512];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(part, sizeof part, format, args);
        va_end(args);
        if (n < 0 || (size_t)n >= sizeof part)
            cut_ = true;
        else
            Put(part, (size_t)n);
    }
    /* Keeps the first n bytes. */
    void Truncate(size_t n) {
        if (n < used_) used_ = n;
        out_[used_] = '\0';
    }
    /* Measures again after others appended to the terminated text. */
    void Sync() { used_ = strnlen(out_, capacity_ - 1); }
    char* data() const { return out_; }
    size_t size() const { return used_; }
    bool cut() const { return cut_; }

private:
    char* out_;
    size_t capacity_;
    size_t used_ = 0;
    bool cut_ = false;
};

/* The context's output scratch (RENDER_SCRATCH_SIZE bytes), made on first
 * use; null without memory. */
char* RenderScratch(xml_properties_info* ctx);

/* ---- Flags ---- */
inline bool Flag1(const xml_properties_info* ctx, DWORD bit) { return (ctx->render_flags_1 & bit) != 0; }
#define RF1_FORCE_PARAGRAPHS 0x1
#define RF1_FRAGMENT 0x2
#define RF1_IMAGE_DB_NOT_OPENED 0x4
#define RF1_STANDARD_FONT_TAGS 0x8
#define RF1_ADD_NEWLINES_CRLF 0x400
#define RF1_ADD_NEWLINES_NL 0x800
#define RF1_WAI_COMPLIANT 0x200
#define RF1_PRESERVE_SPACES 0x40
#define RF1_TRANSLATION 0x1000
#define RF1_OUTPUT_TO_EVENT 0x2000
#define RF1_MAKE_URL_HOTSPOTS 0x8000
#define RF1_SUPPORT_ROUNDTRIP 0x40000
#define RF2_EXTENDED_SPECIALS_OFF 0x400
#define RF2_MODE_ORDINARY 0x800
#define RF2_RESPECT_HIDDEN 0x2000
#define RF2_TABBED_TABLES_CSS 0x100
#define RF3_OUTPUT_ALL_TO_EVENT 0x1
#define RF3_USE_XML_ENTITIES 0x800
#define RF3_SUPPRESS_FACE 0x1000
#define RF3_SUPPRESS_SIZE 0x2000
#define RF3_SUPPRESS_ATTRIBUTES 0x4000
#define RF3_SUPPRESS_COLOR 0x8000
#define RF4_HYBRID_FONT_TAGS 0x1000
#define RF4_LOG_IMPROVEMENTS 0x8000
#define RF4_ADD_FONT_COLOR 0x10000
#define RF5_BRUND_LINKS 0x80
#define RF5_RELATIVE_PT 0x400
#define RF5_RELATIVE_PERCENT 0x1000
#define RF6_RENDER_BEGIN 0x10
#define RF6_REPLACE_WINGDINGS 0x2000
#define RF6_TEXT_BUTTONS 0x8000
#define RF7_IMAGE_UNID_FOLDER 0x1

/* A page of the item's EPUB 2 book: XHTML 1.1 as the book's reading
 * systems take it (no form controls, no name on a map). A collection's
 * EPUB 3 pages are XHTML5 and keep them. */
inline bool Epub2Page(const xml_properties_info* ctx) {
    return (ctx->render_flags_5 & 0x200) && !ctx->collection;
}

#define ENC_QP 0x1
#define ENC_JSON 0x8
#define ENC_BASE64 0x10
#define ENC_CSV 0x20
#define ENC_CSV_LIMIT 0x40
#define ENC_ICS 0x200
#define ENC_FORMULA 0x1000
#define ENC_ANY 0x123F

/* The portion size beyond which the page is handed on: 3 x ((size + 4) / 4). */
inline DWORD FlushMark(const xml_properties_info* ctx) { return 3 * ((ctx->event_chunk_size + 4) / 4); }
/* Whether a flush before the end hands the page on (to the event, a file,
 * a zip entry, a page file or pass-through rich text); a page that would
 * only stay is not flushed early, nor encoded twice. */
bool PageHandedOn(const xml_properties_info* ctx);
/* A page of adding more bytes is due for the flush sequence. */
inline bool PageDue(const xml_properties_info* ctx, DWORD adding) {
    return ctx->event_chunk_size && PageLength(ctx) + adding > FlushMark(ctx) && PageHandedOn(ctx);
}

/* ---- The rendered objects ---- */
/* The rendered item's face name (from its font table), default attribute
 * byte, and the note formulas are evaluated on (its current note, else its
 * own); without an item: no name, 0, no note. */
BOOL ItemFaceName(const xml_properties_info* ctx, BYTE face, char* out);
/* The face's name as text runs write it: a symbol font (where they are
 * replaced) as the symbol family, with its set in *kind (0 for none), a
 * standard face as its CSS family. Worked out once a rendering per face;
 * ForgetRunFaceNames starts again (a new item or new options). */
const char* RunFaceName(xml_properties_info* ctx, BYTE face, WORD* kind);
void ForgetRunFaceNames(xml_properties_info* ctx);
BYTE ItemDefaultAttributes(const xml_properties_info* ctx);
NOTEHANDLE ItemNote(const xml_properties_info* ctx);
const render_style_mapping* ItemStyleMappings(const xml_properties_info* ctx);
/* A portion of output to the collection's ActOnText (when a collection is
 * exported) or the chunk's; 0 or the status of a failed delivery. */
STATUS RaiseRenderedText(xml_properties_info* ctx, char* text, WORD length);
BOOL CollectionHasActOnText(const xml_properties_info* ctx);
WORD* CollectionTruncationMarker(const xml_properties_info* ctx);
/* The chunk engine's state, whose record output takes pass-through rich text. */
chunkproc_info* RichTextTarget(const xml_properties_info* ctx);

/* The text of a formula's result (type word first): text, a text list joined
 * by ";", a number or a range's first number, times and time pairs. */
std::string FormulaResultText(const BYTE* value, DWORD size);
/* The text of a stored (compiled) formula computed on the rendered note, by
 * its result's data type; the stored bytes up to their first zero when it
 * does not compute. */
std::string CompiledFormulaText(xml_properties_info* ctx, const char* compiled, DWORD length);

/* ---- Character measurement ----
 * Bytes of the character at text (at most available), by the LMBCS or the
 * given information; 1 for a count of 0 or above 5, never more than available. */
WORD CharacterBytes(const void* nls, const BYTE* text, DWORD available);
/* Font markup for a run or a button; markup that only repeats what stands
 * right before it is taken back, with the tags it pushed. */
STATUS FontMarkupOnce(xml_properties_info* ctx, const FONTID* font, const COLOR_VALUE* colour,
                      const COLOR_VALUE* background, DWORD alwaysSize, bool rtl, bool lone);
/* The LMBCS information of the session. */
const void* SessionLMBCS(const LSXLsiSession* session);

/* ---- Output ---- */
/* Drops the CR of each CR LF pair of one-byte characters; the new length
 * (the freed tail is zeroed). */
DWORD CompactLineEnds(const void* nls, char* text, DWORD length);
/* Cuts the page (page_buffer_used bytes) into lines of max_line_length
 * into out (capacity bytes); *length the bytes written. 263 when they do not
 * fit or the line buffer cannot be had. */
STATUS BreakLines(xml_properties_info* ctx, char* out, DWORD capacity, DWORD* length);

/* Marks the context when a script element starts in the bytes delivered to
 * its page's archive entry so far (a start tag may be cut between two
 * deliveries). */
void NoteScripts(xml_properties_info* ctx, const char* bytes, DWORD length);

/* ---- Characters ----
 * How a character that is not plain ASCII (or any character of a symbol
 * font) is written: a symbol or entity reference, or the character in the
 * output character set (a numeric reference unless the output is UTF-8).
 * The text goes to out (48 bytes); its length, 0 for none. */
size_t SpecialCharacterText(xml_properties_info* ctx, const BYTE* ch, WORD bytes, bool xmlEntities,
                            char* out);
size_t TranslatedCharacterText(xml_properties_info* ctx, const BYTE* ch, WORD bytes, char* out);
/* A stored text the page writes as it stands (pass-through markup, an
 * identity record's attribute text), or escaped by escape (an attribute
 * value): its ASCII through escape, its other characters as the text runs
 * write them, UTF-8 in a UTF-8 page, else numeric references; in a page its
 * flush translates (Translation=), LMBCS. PageText takes the text as stored
 * (LMBCS, up to its first NUL) and converts it once (session/lmbcs.h);
 * PageTextOfUtf8 takes it converted already. */
std::string PageText(const xml_properties_info* ctx, std::string_view lmbcs,
                     const char* (*escape)(unsigned char) = nullptr);
std::string PageTextOfUtf8(const xml_properties_info* ctx, std::string_view utf8,
                           const char* (*escape)(unsigned char) = nullptr);
/* An option's markup text (a property string is stored text) appended to
 * the page as PageText writes it. */
STATUS PageAppendText(xml_properties_info* ctx, const char* lmbcs);
/* Closes the item's run style mappings that no longer match the font and
 * opens those that do (as text runs and buttons apply them). */
STATUS ApplyTextRunMappings(xml_properties_info* ctx, FONTID font);

/* ---- Options ----
 * The readers over the context's marked pairs, in the forms the options
 * use: flag (Yes sets, No clears), switch (a yes/no with a default),
 * keyword (a word sets, another clears), text and pool text. */
class render_option_reader {
public:
    explicit render_option_reader(xml_properties_info* context) : ctx(context) {}

    /* The raw value in value(); false when the key is absent. */
    bool Text(const char* key);
    /* A file or folder option: the value in value() in the file system's
     * form (UTF-8), converted out of the option string's LMBCS. */
    bool Path(const char* key);
    const char* value() const { return value_; }
    DWORD Flag(const char* key, DWORD bit, DWORD current);
    BOOL Switch(const char* key, BOOL def);
    DWORD Keyword(const char* key, DWORD bit, DWORD current, const char* setWord, const char* clearWord);
    /* A non-empty value copied into the pool (*field, released first);
     * absent or empty gives null. 263 when the copy failed. */
    STATUS PoolText(const char* key, char** field);
    /* A copy of text into *field (released first); 263 when it failed. */
    STATUS PoolCopy(const char* text, char** field);
    /* Releases *field and sets it to null. */
    void Release(char** field);
    /* A directory or file option that names a path the renderer may write:
     * true when the value (already in its path form) may be used; a path
     * outside the output folders is logged and refused. */
    bool WritablePath(const char* key, const char* path);

    xml_properties_info* ctx;

private:
    char value_[PROPERTY_MAX_VALUE + 1] = {0};
    char scratch_[PROPERTY_SCRATCH_SIZE] = {0};
};

/* The options of files, images, links, fonts and included texts (the HTML
 * and XHTML flavours only). */
STATUS PreprocessFileOptions(render_option_reader& read, int toFile, const char* fileName);


#endif
