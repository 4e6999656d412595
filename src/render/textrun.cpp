/* Text runs: one text record, or consecutive text records of one font,
 * written into the page with their font markup and run style mappings,
 * every character translated and escaped, line breaks and tabs as markup,
 * and addresses in running text turned into links. */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <vadav/env.h>

#include "base/bytes.h"
#include "render/render_internal.h"
#include "session/session.h"

namespace {

// Two record types carry text in the same layout. The second one differs in that ProcessXMLText
// asks for right-to-left font markup for it.
bool IsText(const record_storage* r) {
    return r && (r->record_type == SIG_CD_TEXT || r->record_type == 0xFFE4);
}

// Sequence numbers bound the rendering: a record behind last_record is treated like the end of the
// list, and without a last_record there is no bound.
bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

/* Records after which a run no longer counts as alone in its paragraph. */
bool IsObject(WORD signature) {
    switch (signature) {
        case 0x00A3:
        case 0x00CF:
        case 0x00A4:
        case 0x00A5:
        case 0x00D0:
        case 0x00D1:
        case 0x00AE:
        case 0x00AA:
        case 0x007F:
        case 0xFFC9:
        case 0x0099:
        case 0x00DD:
        case 0xFF91:
        case 0xFF92:
            return true;
        default:
            return false;
    }
}

// The text follows an 8-byte header, so a record of 20 bytes holds 12 of text. A record without
// data or with only its header counts as empty.
DWORD TextLength(const record_storage* r) {
    return r->record_length > 8 && r->data ? r->record_length - 8 : 0;
}

// Compared as one number: two records belong to the same run only if all four bytes of their fonts
// agree.
FONTID FontOf(const record_storage* r) { return ByteView(r->data, r->record_length).U32Or(4, 0); }

/* The first byte of the text that continues r's run (empty texts of its
 * font passed over), -1 when the run ends with r. */
int FollowingByte(const xml_properties_info* ctx, const record_storage* r) {
    // Computed text replaces the record's own and is written by itself, so what is stored in the
    // next record does not continue it.
    if (ctx->loop.computed_text) return -1;
    const record_storage* next = r->next;
    while (InRange(ctx, next) && IsText(next) && !TextLength(next) && FontOf(next) == FontOf(r)) next = next->next;
    if (!InRange(ctx, next) || !IsText(next) || FontOf(next) != FontOf(r)) return -1;
    // Reading byte 8 is allowed here because the records passed over were the empty ones; this one
    // has at least one byte of text.
    return ((const BYTE*)next->data)[8];
}

/* Inner signature of a BEGIN or END record. */
WORD Inner(const record_storage* r) { return ByteView(r->data, r->record_length).U16Or(4, 0); }

bool PrecededByTextInParagraph(const record_storage* t) {
    for (const record_storage* r = t->prev; r && r->record_type != SIG_CD_PABREFERENCE; r = r->prev)
        if (IsText(r) && TextLength(r)) return true;
    return false;
}

/* The first object record after the run before any text, or null. */
const record_storage* NextObjectBeforeText(const record_storage* t, bool* textAfter) {
    *textAfter = false;
    // An object that comes before any text ends the search with textAfter still false, even if
    // text follows it later in the paragraph.
    for (const record_storage* r = t->next; r && r->record_type != SIG_CD_PABREFERENCE; r = r->next) {
        if (IsText(r) && TextLength(r)) {
            *textAfter = true;
            return nullptr;
        }
        if (IsObject(r->record_type)) return r;
    }
    return nullptr;
}

/* Only empty text, END, colour and text-effect records before the next paragraph record. */
bool ParagraphEndsAfter(const record_storage* last) {
    // Running out of records gives false: a break counts as the paragraph's last one only when a
    // paragraph record really follows.
    for (const record_storage* r = last->next; r; r = r->next) {
        if (r->record_type == SIG_CD_PARAGRAPH) return true;
        if ((IsText(r) && !TextLength(r)) || r->record_type == SIG_CD_END || r->record_type == SIG_CD_COLOR ||
            r->record_type == SIG_CD_TEXTEFFECT)
            continue;
        return false;
    }
    return false;
}

bool ReadColour(const record_storage* r, COLOR_VALUE* colour) {
    ByteView d(r->data, r->record_length);
    // The flags word and four components take bytes 2 to 7. A shorter record leaves the colour
    // untouched, so the caller can go on to look for another.
    if (!d.Has(2, 6)) return false;
    colour->Flags = d.U16Or(2, 0);
    colour->Component1 = d.U8Or(4, 0);
    colour->Component2 = d.U8Or(5, 0);
    colour->Component3 = d.U8Or(6, 0);
    colour->Component4 = d.U8Or(7, 0);
    return true;
}

/* Asked for every plain character of a run, so answered by a switch; the
 * terminator counts as an address character, as it always has. */
bool URLCharacter(BYTE c) {
    if (isalnum(c)) return true;
    switch (c) {
        case '\0': case '_': case '-': case '#': case ',': case '.': case '?': case '!':
        case '=': case '/': case '\\': case '%': case '@': case '\'': case ';': case '&':
            return true;
        default:
            return false;
    }
}

/* A sentence's mark after an address ("see x.org/a." "x.org/b, and"): the
 * characters from at on are such marks up to the end of the text or a
 * character that ends the address. The mark then stays out of the link. */
bool TrailsURL(const BYTE* text, DWORD at, DWORD length) {
    auto mark = [](BYTE c) { return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == '\''; };
    // In "x.org/a.b" the dot is followed by an address character and stays in the link; in
    // "x.org/a?!" the marks run to the end of the text, so the link closes before the first of
    // them.
    if (!mark(text[at])) return false;
    while (at < length && mark(text[at])) at++;
    return at >= length || text[at] == '\0' || !URLCharacter(text[at]);
}

/* The first letters of the schemes an automatic link starts with. */
constexpr bool SchemeLetter(BYTE c) { return c == 'h' || c == 'H' || c == 'm' || c == 'M' || c == 's' || c == 'S'; }

/* The scheme of an address that starts here, or null. */
const char* SchemeAt(const BYTE* text, DWORD left, bool linkOpen) {
    static const char* const kSchemes[4] = {"http://", "https://", "mailto:", "skype:"};
    // With at least 11 bytes left, the first two letters and the character behind the longest
    // scheme, 8 bytes long, can be read without a further check. Shorter remainders are left as
    // plain text.
    if (left < 11) return nullptr;
    /* asked at most letters of running text: the first two letters sort out
     * nearly every word before a comparison */
    const BYTE first = text[0] | 0x20, second = text[1] | 0x20;
    for (const char* scheme : kSchemes) {
        if (first != (BYTE)scheme[0] || second != (BYTE)scheme[1]) continue;
        size_t n = strlen(scheme);
        // While a link is already open, the web and mail schemes are passed over and only "skype:"
        // is still recognised.
        if (linkOpen && scheme[0] != 's') continue;
        if (left > n && strncasecmp((const char*)text, scheme, n) == 0 && isalnum(text[n])) return scheme;
    }
    return nullptr;
}

/* What each byte is to the loop over plain characters: a letter or sign
 * written as it is, a byte that needs more than that, a blank, or the first
 * letter of a scheme. */
constexpr BYTE kBlank = 1, kSchemeLetter = 2, kStop = 3; /* 0: plain; in the order the loop passes them */
// Filled in at compile time, so that the inner loop of Write makes one table lookup per byte. The
// order of the kinds matters: the loop passes whatever lies below a threshold.
struct RunBytes {
    BYTE kind[256] = {};
    constexpr RunBytes() {
        for (int k = 0; k < 256; k++) {
            // The range 32 to 125 is the same one Write takes as single-byte characters; anything
            // outside it needs its length worked out, a translation or markup. The four signs
            // inside it need an escape.
            if (k < 32 || k > 125 || k == '"' || k == '&' || k == '<' || k == '>')
                kind[k] = kStop;
            else if (k == ' ')
                kind[k] = kBlank;
            else if (SchemeLetter(BYTE(k)))
                kind[k] = kSchemeLetter;
        }
    }
};
constexpr RunBytes kRunByte;

/* The state of one run's characters. */
struct RunWriter {
    xml_properties_info* ctx = nullptr;
    const void* lmbcs = nullptr;
    // Chooses how a tab is written: 0 as one blank, 1 or 2 as that many marks, and larger widths
    // as spaces up to the next tab stop.
    WORD tabWidth = 0;
    bool preserve = false;
    bool typewriter = false;
    // The position since the last tab stop, not since the start of the line; it stays below
    // tabWidth.
    WORD column = 0;
    const record_storage* first = nullptr; /* the run's first and last records */
    // Must be set before each Write, because LineBreak looks behind this record to see whether the
    // paragraph ends.
    const record_storage* last = nullptr;
    int following = -1; /* the first byte of the text that continues the run, -1 for none */

    bool FlushDue() const { return PageDue(ctx, 0); }
    STATUS Flush() { return FlushXMLPage(ctx, 0, 0); }
    // Does nothing when no automatic link is open, so each branch that ends an address may call it
    // without asking first.
    STATUS CloseURL() { return ctx->auto_url_text ? FinishOutTextURL(ctx) : kOK; }
    STATUS LineBreak(DWORD length, DWORD at);
    STATUS Tab(const BYTE* text, DWORD length);
    STATUS StartURL(const char* scheme);
    STATUS Write(const BYTE* text, DWORD length);
    void Advance(DWORD count) {
        // With width 8, column 6 and 5 more characters, the column becomes 11 % 8 = 3. Narrower
        // widths do not use the column, so it stays 0.
        if (tabWidth > 2) column = (WORD)((column + count) % tabWidth);
    }
    void ClearListMarker() { ctx->loop.list_markers[ctx->loop.list_depth % RENDER_LIST_LEVELS] = 0; }
};

// The usual result is one break. When the break is the last thing in its paragraph, something
// extra goes out first, so that the line it makes stays visible.
STATUS RunWriter::LineBreak(DWORD length, DWORD at) {
    STATUS status = CloseURL();
    ClearListMarker();
    if (!status && at + 1 == length && ParagraphEndsAfter(last)) {
        /* A break that ends the paragraph would collapse: keep the line. */
        if (length > 1) {
            // Together with the break at the end of the function this makes two: one ends the
            // text's line, the other keeps the empty line after it.
            status = AddBRElement(ctx, 1, 0);
        } else {
            // The text is this break alone, so what stands before the run decides. After a
            // hotspot's end come a non-breaking space and two breaks, after non-empty text two
            // breaks, and otherwise a non-breaking space and one break.
            const record_storage* before = first->prev;
            const bool afterHotspot =
                (before && before->record_type == SIG_CD_END && Inner(before) == 0x00AE) ||
                (before && before->prev && before->prev->record_type == SIG_CD_END &&
                 Inner(before->prev) == 0x00AE);
            if (afterHotspot) {
                status = PageAppend(ctx, ctx->nbsp_text);
                if (!status) status = AddBRElement(ctx, 1, 0);
            } else if (IsText(before) && TextLength(before)) {
                status = AddBRElement(ctx, 1, 0);
            } else {
                status = PageAppend(ctx, ctx->nbsp_text);
            }
        }
    }
    return status ? status : AddBRElement(ctx, 1, 0);
}

// Closes an open address first, then chooses by width. Spaces written for a stop depend on the
// column that Advance has kept, so each character written must be counted there.
STATUS RunWriter::Tab(const BYTE* text, DWORD length) {
    STATUS status = CloseURL();
    if (status) return status;
    const WORD w = tabWidth;
    if (w == 0) return PageAppend(ctx, " ");
    auto repeat = [&](const char* entity, int count) {
        STATUS s = kOK;
        for (int k = 0; k < count && !s; k++) s = PageAppend(ctx, entity);
        return s;
    };
    if (w <= 2) {
        const bool roundtrip = ctx->render_flags_1 & RF1_SUPPORT_ROUNDTRIP;
        if (roundtrip && (status = PageAppend(ctx, "<kbd class='VadavTab'>"))) return status;
        if ((status = repeat("&#819;", w))) return status;
        return roundtrip ? PageAppend(ctx, "</kbd>") : kOK;
    }
    // In a mail header a text that begins with one of four labels gets a fixed number of em
    // spaces, more after the short "To:" than after "Subject:". The minimum length keeps the
    // comparison inside the text; other texts go on to the tab stops.
    if (ctx->loop.mail_header) {
        struct header {
            const char* name;
            DWORD minimum;
            int count;
        } const headers[] = {{"From:", 6, 5}, {"Date:", 6, 5}, {"To:", 4, 6}, {"Subject:", 8, 4}};
        for (const header& h : headers)
            if (length >= h.minimum && strncmp((const char*)text, h.name, strlen(h.name)) == 0)
                return repeat("&#8195;", h.count);
    }
    const int c = column;
    // At least two en spaces are written. With width 8, column 3 gives 8-3 = 5; column 7 would
    // give just 1, so the tab runs on to the stop after it: 16-7 = 9. Either way the column is
    // then at a stop.
    status = repeat("&#8194;", w - c > 1 ? w - c : 2 * w - c);
    column = 0;
    return status;
}

/* The stored non-breaking space, with or without its group byte. */
bool IsNonBreakingSpace(const BYTE* ch, WORD bytes) {
    return (bytes == 1 && ch[0] == 0xFF) || (bytes == 2 && ch[0] == 0x01 && ch[1] == 0xFF);
}

STATUS RunWriter::StartURL(const char* scheme) {
    const DWORD portion = ctx->event_chunk_size;
    STATUS status = kOK;
    // When pages go out in portions, what is already written is sent first, so the link has more
    // room in its page. Portions below 1024 flush on any content; one of 4096 flushes once more
    // than 2049 bytes are used.
    if (portion && PageHandedOn(ctx) &&
        ((portion < 1024 && PageLength(ctx)) || PageLength(ctx) > (portion + 2) / 2))
        status = Flush();
    if (status) return status;
    char extra[PROPERTY_MAX_VALUE + 1] = {0};
    // The schemes come from the lower-case table, so 'h' covers both web schemes. Configured extra
    // parameters go into these links and not into mail or skype ones.
    const bool web = scheme[0] == 'h';
    if (web &&
        ExtractMarkedProperty(ctx->option_keys, ctx->option_key_lengths, ctx->option_count,
                              "ExtraURLHotspotParams=", extra) &&
        !(status = PageAppend(ctx, "<a "))) {
        status = PageAppend(ctx, extra);
        if (!status) status = PageAppend(ctx, " href=\"");
    } else if (!status) {
        status = PageAppend(ctx, "<a href=\"");
    }
    if (status) return status;
    // Marks where the address starts in the page, so it must be taken after the opening quote and
    // before the scheme. Being non-null is also how the rest of the code knows that a link is
    // open.
    ctx->auto_url_text = WritePos(ctx);
    return PageAppend(ctx, scheme);
}

// Each pass first tries to write a stretch of plain characters in one go, then handles a single
// character by the branches below. The order of these branches matters: special characters come
// before the blank, escape and scheme tests.
STATUS RunWriter::Write(const BYTE* text, DWORD length) {
    const DWORD f1 = ctx->render_flags_1;
    const bool xmlEntities = ctx->render_flags_3 & RF3_USE_XML_ENTITIES;
    STATUS status = kOK;
    for (DWORD at = 0; at < length && !status;) {
        const BYTE c = text[at];
        WORD bytes = c >= 32 && c <= 125 ? 1 : CharacterBytes(lmbcs, text + at, length - at);
        // Read afresh for each character, since the branches below open and close links as they
        // go.
        const bool urlOpen = ctx->auto_url_text != nullptr;
        if (urlOpen && bytes == 1 && c == '\0') {
            /* A break inside an address wrapped over lines goes; one before a
             * word, a blank or the run's end (in this text or the next one
             * of the run) is a break. */
            const int next = at + 1 < length ? text[at + 1] : following;
            if (next >= 0 && !(next == ' ' || next == '\0' || isalnum(next))) {
                at++;
                continue;
            }
        }
        /* Plain characters go in one portion, up to the point the page is due:
         * blanks with them where a blank is written as itself, and the
         * first letters of schemes where no address starts there. */
        if (bytes == 1 && !ctx->symbol_replacement) {
            // Skipped altogether under a symbol replacement, where even ordinary letters may stand
            // for something else and must be looked up one by one.
            DWORD end = at;
            if (!urlOpen) {
                /* the bytes that always pass (blanks too where they are
                 * written as they are) in a loop of their own */
                const BYTE passing = preserve ? kBlank : kSchemeLetter;
                for (;;) {
                    while (end < length && kRunByte.kind[text[end]] < passing) end++;
                    if (end >= length) break;
                    if (preserve && text[end] == ' ') {
                        /* a lone blank between two characters is written as
                         * itself there too (the blank branch below) */
                        if (typewriter || end + 1 >= length || text[end + 1] == ' ' ||
                            (end > 0 && text[end - 1] == ' '))
                            break;
                        end++;
                        continue;
                    }
                    if (kRunByte.kind[text[end]] != kSchemeLetter) break;
                    // A scheme letter stops the stretch only where an address really begins; the
                    // single-character part below then opens the link. Other words with h, m or s
                    // just pass.
                    if ((f1 & RF1_MAKE_URL_HOTSPOTS) &&
                        SchemeAt(text + end, length - end, ctx->loop.link_open || ctx->loop.open_link_text[0]))
                        break;
                    end++;
                }
            } else {
                while (end < length) {
                    const BYTE k = text[end];
                    const BYTE kind = kRunByte.kind[k];
                    if (kind == kStop || kind == kBlank) break;
                    // Stops before a character that cannot be in an address and before a
                    // sentence's closing marks. The single-character part then closes the link
                    // before writing that character.
                    if (!URLCharacter(k) || TrailsURL(text, end, length)) break;
                    end++;
                }
            }
            if (end > at) {
                if (ctx->event_chunk_size && PageHandedOn(ctx)) {
                    DWORD mark = FlushMark(ctx), used = PageLength(ctx);
                    // The stretch is cut so that it passes the flush mark by one byte at most.
                    // With the mark at 100 and 90 used, 30 characters become 11; with no room left
                    // one still goes out, so the loop moves on.
                    DWORD room = mark > used ? mark - used : 0;
                    if (end - at > room + 1) end = at + room + 1;
                }
                status = PageAppendBytes(ctx, (const char*)text + at, end - at);
                Advance(end - at);
                at = end;
                if (!status && FlushDue()) status = Flush();
                continue;
            }
        }
        /* An automatic link ends where a non-breaking space begins, as at a blank. */
        if (urlOpen && IsNonBreakingSpace(text + at, bytes)) {
            // Needed here because the branches for special and multi-byte characters do not close
            // a link themselves, as the blank's branch does.
            status = CloseURL();
            if (status) break;
        }
        char special[48];
        // Zero means that the character has no special form and the branches below must deal with
        // it; ordinary ASCII falls through this way unless a symbol replacement applies.
        size_t specialLength = SpecialCharacterText(ctx, text + at, bytes, xmlEntities, special);
        if (specialLength) {
            status = PageAppendBytes(ctx, special, specialLength);
            // One character is one column, however many bytes its entity or translation takes.
            Advance(1);
        } else if (bytes > 1 || c >= 128) {
            // No entity and no translation was found, so the stored bytes go out unchanged.
            status = PageAppendBytes(ctx, (const char*)text + at, bytes);
            Advance(1);
        } else if (c == ' ') {
            status = CloseURL();
            // In "a  b" both blanks become non-breaking, the first for its successor and the
            // second for its predecessor; the one in "a b" stays a blank. A blank at the end of
            // the text is kept too, as its successor cannot be seen here.
            const bool nbsp = preserve && (typewriter || at + 1 >= length || text[at + 1] == ' ' ||
                                           (at > 0 && text[at - 1] == ' '));
            if (!status) status = PageAppend(ctx, nbsp ? ctx->nbsp_text : " ");
            Advance(1);
        } else if (c == '\0') {
            status = LineBreak(length, at);
            Advance(1);
        } else if (c == '\t') {
            // Gets the whole text, because mail labels are looked for at its start. No Advance
            // follows: Tab sets the column itself.
            status = Tab(text, length);
        } else if (const char* escape = HTMLTextEscape(c)) {
            // An ampersand belongs to addresses with parameters, so it is written escaped inside
            // the link. Any other escaped character ends the address.
            if (c != '&') status = CloseURL();
            if (!status) status = PageAppend(ctx, escape);
            Advance(1);
        } else if (const char* scheme = (f1 & RF1_MAKE_URL_HOTSPOTS) && !urlOpen
                                            ? SchemeAt(text + at, length - at,
                                                       ctx->loop.link_open || ctx->loop.open_link_text[0])
                                            : nullptr) {
            status = StartURL(scheme);
            Advance((DWORD)strlen(scheme));
            at += (DWORD)strlen(scheme);
            continue;
        } else {
            if (urlOpen && (!URLCharacter(c) || TrailsURL(text, at, length))) status = CloseURL();
            if (!status) status = PageAppendBytes(ctx, (const char*)text + at, 1);
            Advance(1);
        }
        at += bytes;
        // Asked after a whole character, so a page is not handed on with half of a multi-byte
        // character or entity in it.
        if (!status && FlushDue()) status = Flush();
    }
    return status;
}

/* Opens and closes the item's run style mappings around a run of this font. */
STATUS ApplyRunMappings(xml_properties_info* ctx, FONTID font) {
    render_loop_state& loop = ctx->loop;
    STATUS status = kOK;
    // Goes from the innermost mapping outwards. Closing one also closes the tags above it on the
    // stack, so the count drops to its index and forgets the mappings opened after it; those that
    // still fit the font are opened again by the second loop.
    for (int i = (int)loop.open_run_mapping_count - 1; i >= 0; i--) {
        const render_style_mapping* m = loop.open_run_mappings[i];
        if (FontNotFiltered(font, &m->filter, &m->filter_apply)) continue;
        if (m->closing) PopXMLStack(ctx, m->closing, 1, 1, 0, 0, 0, &status);
        loop.open_run_mapping_count = (WORD)i;
    }
    for (const render_style_mapping* m = ItemStyleMappings(ctx); m && !status; m = m->next) {
        // Takes mappings that match by font alone; those that also match by paragraph are not a
        // run's business.
        if (!(m->match & STYLE_MATCH_FONT) || (m->match & STYLE_MATCH_PARAGRAPH)) continue;
        // The list of open mappings has a fixed size; once it is full, further mappings are not
        // opened, since there would be no place to remember closing them.
        if (loop.open_run_mapping_count >= RENDER_RUN_MAPPINGS) break;
        bool open = false;
        for (WORD i = 0; i < loop.open_run_mapping_count; i++) open = open || loop.open_run_mappings[i] == m;
        if (open || !FontNotFiltered(font, &m->filter, &m->filter_apply)) continue;
        if (m->opening) status = PageAppend(ctx, m->opening);
        if (m->closing) PushXMLStack(ctx, m->closing);
        loop.open_run_mappings[loop.open_run_mapping_count++] = m;
    }
    return status;
}

/* The run's font markup; markup that only repeats what stands right before
 * it is taken back, with the tags it pushed. */
STATUS FontMarkup(xml_properties_info* ctx, FONTID font, const COLOR_VALUE* colour, bool rtl, bool lone) {
    return FontMarkupOnce(ctx, &font, colour, nullptr, 0, rtl, lone);
}

STATUS DisabledNote(xml_properties_info* ctx) {
    char* note = ctx->loop.disabled_note;
    // Without one of these flags the note is left waiting in the loop state. Once written it is
    // cleared, so it appears after one run only.
    if (!note[0] || !((ctx->render_flags_5 & RF5_BRUND_LINKS) || (ctx->render_flags_2 & RF2_MODE_ORDINARY)))
        return kOK;
    const bool italic = TagOnXMLStack(ctx, "</i>", 0);
    STATUS status = italic ? kOK : PageAppend(ctx, "<i>");
    if (!status) status = PageAppend(ctx, note);
    if (!status && !italic) status = PageAppend(ctx, "</i>");
    note[0] = '\0';
    return status;
}

/* "&name;" into out (48 bytes); entity names are far shorter. */
size_t EntityText(const char* name, char* out) {
    // At most 44 bytes of name plus '&', ';' and the terminator make 47, which fits the callers'
    // 48.
    const size_t n = strnlen(name, 44);
    out[0] = '&';
    memcpy(out + 1, name, n);
    out[n + 1] = ';';
    out[n + 2] = '\0';
    return n + 2;
}

}  // namespace

STATUS FontMarkupOnce(xml_properties_info* ctx, const FONTID* font, const COLOR_VALUE* colour,
                      const COLOR_VALUE* background, DWORD alwaysSize, bool rtl, bool lone) {
    const DWORD before = PageLength(ctx);
    // The stack's top is remembered so that exactly the tags pushed by the new markup can be
    // dropped again.
    const xmlstack_node* top = ctx->tag_stack;
    STATUS status = CalculateXMLFontString(font, colour, background, ctx, 0, alwaysSize, rtl, lone, 0);
    if (status) return status;
    const DWORD written = PageLength(ctx) - before;
    // If the page ends in "<b>" and the new markup is "<b>" too, its 3 bytes equal the 3 before
    // them and are cut off. The length test keeps the comparison from reaching back before the
    // start of the page.
    if (written && before >= written &&
        memcmp(ctx->page_buffer + before - written, ctx->page_buffer + before, written) == 0) {
        /* what it registered goes with it, or its closing tags would be written alone */
        PageSetLength(ctx, before);
        PopXMLStackToPointToBuffer(ctx, top, nullptr, 0);
    }
    return kOK;
}

// Tries the symbol replacement, then a named entity, then the translation. Returns the number of
// bytes put into out, which must hold 48; 0 leaves the character to the caller.
size_t SpecialCharacterText(xml_properties_info* ctx, const BYTE* ch, WORD bytes, bool xmlEntities,
                            char* out) {
    // Comes before the ASCII test, because a replacement can apply to bytes below 128.
    if (bytes == 1 && ctx->symbol_replacement) {
        const char* name = lookupSymbolReplacement(ch[0], ctx->symbol_replacement, !xmlEntities);
        if (name) return EntityText(name, out);
    }
    if (bytes == 1 && ch[0] < 128) return 0;
    // UTF-8 output with XML entities asks for no named entity and goes straight to the
    // translation. In other cases with XML entities, the numeric form is preferred when the lookup
    // supplied one.
    if (!(xmlEntities && ctx->output_csid == NLS_CS_UTF8)) {
        char numeric[ENTITY_NUMERIC_SIZE];
        const char* name =
            lookupExtended(SessionLMBCS(ctx->session), ch, bytes, xmlEntities ? numeric : nullptr);
        if (name) return EntityText(xmlEntities && numeric[0] ? numeric : name, out);
    }
    return TranslatedCharacterText(ctx, ch, bytes, out);
}

// The charset is loaded at first need and kept in the context. In the UTF-8 case the bytes in out
// have no terminator, so callers must go by the returned length.
size_t TranslatedCharacterText(xml_properties_info* ctx, const BYTE* ch, WORD bytes, char* out) {
    if (!ctx->lmbcs_charset && NLS_load_charset(NLS_CS_UTF8, &ctx->lmbcs_charset) != NLS_SUCCESS)
        ctx->lmbcs_charset = nullptr;
    BYTE utf8[16];
    WORD n = sizeof utf8 - 1;
    // A result that starts with '?' counts as a failed translation, since the character would be
    // lost; the fixed cases below or the caller then take over.
    if (ctx->lmbcs_charset &&
        NLS_translate(ch, bytes, utf8, &n, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, ctx->lmbcs_charset) ==
            NLS_SUCCESS &&
        n && utf8[0] != '?') {
        if (ctx->output_csid == NLS_CS_UTF8) {
            memcpy(out, utf8, n);
            return n;
        }
        return (size_t)(OutputUTFCharacter(utf8, n, out) - out);
    }
    // The euro and trademark signs still get their entities when the translation fails; anything
    // else returns 0.
    if (bytes == 3 && ch[0] == 0x14 && ch[1] == 0x20 && ch[2] == 0xAC)
        return (size_t)snprintf(out, 48, "&euro;");
    if (bytes == 2 && ch[0] == 0x01 && ch[1] == 0x76 && !(ctx->render_flags_2 & RF2_EXTENDED_SPECIALS_OFF))
        return (size_t)snprintf(out, 48, "&trade;");
    return 0;
}

// Writes the whole run that starts at the current record and moves current_record on to where
// rendering continues. That record may be the text itself or a BEGIN whose text follows it. A null
// current_record on return means that the range is used up.
STATUS ProcessXMLText(xml_properties_info* ctx, WORD signature, DWORD trimBlank) {
    if (!ctx || !ctx->current_record) return kOK;
    if (debug_level > 2)
        AddInLogMessageText("ProcessXMLText - IN record_type=%ld, record_length=%ld", 0,
                            (long)ctx->current_record->record_type, (long)ctx->current_record->record_length);
    record_storage* begin = ctx->current_record->record_type == SIG_CD_BEGIN ? ctx->current_record : nullptr;
    record_storage* t = begin ? begin->next : ctx->current_record;
    while (InRange(ctx, t) && !IsText(t) && t->record_type != SIG_CD_END) t = t->next;
    if (!InRange(ctx, t) || !IsText(t)) {
        // There is no text before the END: nothing is written, and rendering goes on behind that
        // record.
        ctx->current_record = InRange(ctx, t) ? t->next : nullptr;
        return kOK;
    }
    const record_storage* anchor = begin ? begin : t;
    bool textAfter = false;
    const record_storage* object = NextObjectBeforeText(t, &textAfter);
    const bool empty = TextLength(t) == 0;
    if (!empty) ctx->loop.tables.cell_still_empty[ctx->table_level % RENDER_TABLE_LEVELS] = 0;
    // An empty text is lone when no text stands before it in the paragraph and none is met after
    // it before an object. It still gets its font markup; other empty texts get none.
    const bool lone = empty && !PrecededByTextInParagraph(t) && !textAfter;
    STATUS status = kOK;
    if (empty && anchor->prev && anchor->prev->record_type == SIG_CD_PABREFERENCE && object &&
        (object->record_type == 0xA4 || object->record_type == 0xA5 || object->record_type == 0xD0 ||
         object->record_type == 0xD1)) {
        status = AddBRElement(ctx, 1, 0);
        ctx->loop.list_markers[ctx->loop.list_depth % RENDER_LIST_LEVELS] = 0;
    }

    FONTID font = FontOf(t);
    if (!status && !(empty && !lone)) {
        // A text-effect record directly before the text supplies the font instead. The typewriter
        // test further down uses this font too, while the joining of records compares the stored
        // ones.
        if (t->prev && t->prev->record_type == SIG_CD_TEXTEFFECT)
            font = ByteView(t->prev->data, t->prev->record_length).U32Or(4, font);
        status = ApplyRunMappings(ctx, font);
        COLOR_VALUE colour;
        const COLOR_VALUE* runColour = nullptr;
        if (t->prev && t->prev->record_type == SIG_CD_COLOR && ReadColour(t->prev, &colour))
            runColour = &colour;
        // A colour directly before the text wins; otherwise the first readable one between the
        // BEGIN and the text is taken.
        for (const record_storage* r = begin ? begin->next : nullptr; !runColour && r && r != t; r = r->next)
            if (r->record_type == SIG_CD_COLOR && ReadColour(r, &colour)) runColour = &colour;
        const render_style_mapping* style = ctx->loop.current_style_mapping;
        // A style mapping may forbid font markup; the run mappings have been applied by then in
        // either case.
        if (!status && !(style && (style->match & STYLE_NO_FONT_MARKUP)))
            status = FontMarkup(ctx, font, runColour, t->record_type == 0xFFE4, lone);
    }

    RunWriter w;
    w.ctx = ctx;
    w.lmbcs = SessionLMBCS(ctx->session);
    w.tabWidth = ctx->tab_width;
    w.preserve = (ctx->render_flags_1 & RF1_PRESERVE_SPACES) != 0;
    w.typewriter = FONTID_FACE(font) == FONT_FACE_TYPEWRITER;
    w.first = t;
    record_storage* lastUsed = t;
    // One pass per record with text. The same writer serves them all, so the tab column and an
    // open link carry over from record to record.
    for (record_storage* r = t; r && !status;) {
        const BYTE* text = (const BYTE*)r->data + 8;
        DWORD length = TextLength(r);
        if (ctx->loop.computed_text) {
            text = (const BYTE*)ctx->session->scratch;
            // A scratch length that does not fit the buffer is treated as no text.
            length = ctx->session->scratch_length < SESSION_SCRATCH_SIZE ? ctx->session->scratch_length : 0;
        }
        const bool blank =
            trimBlank && OnlySpacesAndTabs((const char*)text, (WORD)(length > 0xFFFF ? 0xFFFF : length));
        if (length && !blank) w.ClearListMarker();
        if (PageDue(ctx, length)) status = w.Flush();
        w.last = r;
        lastUsed = r;
        w.following = FollowingByte(ctx, r);
        if (!status) status = blank ? AddBRElement(ctx, 1, 0) : w.Write(text, length);
        // After a flush the remembered start of the address can lie beyond the write position; it
        // then no longer marks a place in the written page, so the link counts as closed.
        if (ctx->auto_url_text && ctx->auto_url_text > WritePos(ctx)) ctx->auto_url_text = nullptr;
        // Records holding only the header are passed over here, just as FollowingByte does, so
        // both agree on which text comes next. lastUsed moves along, so they are not rendered
        // again.
        while (InRange(ctx, r->next) && IsText(r->next) && r->next->record_length == 8 &&
               FontOf(r->next) == FontOf(r))
            lastUsed = r = r->next;
        record_storage* next = r->next;
        const bool continues =
            !ctx->loop.computed_text && InRange(ctx, next) && IsText(next) && FontOf(next) == FontOf(r);
        // The link stays open while the run continues, so an address split over two records
        // becomes one link.
        if (!status && !continues) status = w.CloseURL();
        if (!status) status = DisabledNote(ctx);
        r = continues ? next : nullptr;
    }

    /* the run's own tags close in this order; their bits are worked out once */
    static const char* const kRunTags[] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                           "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};
    // Built on the first call and shared by later ones, as the tags do not change.
    static const struct RunTagBits {
        DWORD bit[10], all = 0;
        bool walk = false; /* a tag without a bit is looked for */
        RunTagBits() {
            for (int i = 0; i < 10; i++) {
                bit[i] = XMLStackTagBit(kRunTags[i]);
                all |= bit[i];
                walk = walk || !bit[i];
            }
        }
    } kRunBits;
    // One test of the combined mask spares the ten separate questions when none of these tags is
    // open, which requires that each of them has a bit.
    if (kRunBits.walk || TagBitsOnXMLStack(ctx, kRunBits.all)) {
        // Once a step has failed, null is passed instead of the status, because a pop resets the
        // status it is given and would wipe out the error.
        for (int i = 0; i < 10; i++)
            if (kRunBits.bit[i] ? TagBitsOnXMLStack(ctx, kRunBits.bit[i]) : TagOnXMLStack(ctx, kRunTags[i], 0))
                PopXMLStack(ctx, kRunTags[i], 1, 1, 0, 0, 0, status ? nullptr : &status);
    }
    record_storage* after = lastUsed->next;
    // Called for a text record, it moves on to the next END and leaves that as the current record.
    // Called for a BEGIN, it steps over an END that follows directly.
    if (signature == SIG_CD_TEXT || signature == 0xFFE4) {
        while (InRange(ctx, after) && after->record_type != SIG_CD_END) after = after->next;
    } else if (begin && InRange(ctx, after) && after->record_type == SIG_CD_END) {
        after = after->next;
    }
    // The span is closed after the font tags, which may stand inside it.
    static const DWORD kSpanBit = XMLStackTagBit("</span>");
    if (kSpanBit ? TagBitsOnXMLStack(ctx, kSpanBit) : TagOnXMLStack(ctx, "</span>", 0))
        PopXMLStack(ctx, "</span>", 1, 1, 0, 0, 0, status ? nullptr : &status);
    ctx->current_record = InRange(ctx, after) ? after : nullptr;
    ctx->loop.after_object = 0;
    if (debug_level > 2) AddInLogMessageText("ProcessXMLText - OUT", 0);
    return status;
}

// Appends to the string already in out, which must be terminated or is cut at the last byte.
// Returns false when something did not fit; out is terminated in that case as well.
bool CopyTranslatedTextToBufferXML(LSXLsiSession* session, WORD csid, const char* text, WORD length,
                                   char* out, size_t size, DWORD dropLineEnds, DWORD nbspBlanks, DWORD raw) {
    if (!out || size == 0) return false;
    size_t used = strnlen(out, size - 1);
    const void* lmbcs = SessionLMBCS(session);
    NLS_PINFO utf8 = nullptr;
    NLS_load_charset(NLS_CS_UTF8, &utf8);
    bool fitted = true;
    auto put = [&](const char* bytes, size_t n) {
        // A piece goes in whole or not at all, with one byte kept for the terminator: with size 10
        // and 6 used, 3 bytes fit and 4 do not. An entity is therefore not cut in half.
        if (used + n >= size) {
            fitted = false;
            return;
        }
        memcpy(out + used, bytes, n);
        used += n;
    };
    for (WORD at = 0; text && at < length && fitted;) {
        const BYTE c = (BYTE)text[at];
        WORD bytes = c >= 32 && c <= 125 ? 1 : CharacterBytes(lmbcs, (const BYTE*)text + at, length - at);
        if (bytes > 1 || c >= 128) {
            char numeric[ENTITY_NUMERIC_SIZE], portion[48];
            // Named entities are for outputs other than UTF-8; UTF-8 takes the translated bytes.
            // If neither way works, the stored bytes are copied.
            const char* name =
                csid != NLS_CS_UTF8 ? lookupExtended(lmbcs, (const BYTE*)text + at, bytes, numeric) : nullptr;
            BYTE translated[16];
            WORD n = sizeof translated - 1;
            if (name) {
                int k = snprintf(portion, sizeof portion, "&%s;", name);
                put(portion, (size_t)k);
            } else if (utf8 &&
                       NLS_translate((const BYTE*)text + at, bytes, translated, &n,
                                     NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, utf8) == NLS_SUCCESS &&
                       n && translated[0] != '?') {
                if (csid == NLS_CS_UTF8)
                    put((const char*)translated, n);
                else
                    put(portion, (size_t)(OutputUTFCharacter(translated, n, portion) - portion));
            } else {
                put(text + at, bytes);
            }
        } else if (raw) {
            // Raw switches off the escapes, the tab and blank handling and the dropping of line
            // ends, but characters from 128 up have already been converted above.
            put(text + at, 1);
        } else if (const char* escape = HTMLTextEscape(c)) {
            put(escape, strlen(escape));
        } else if (c == '\t') {
            put(" ", 1);
        } else if (c == ' ') {
            nbspBlanks ? put("&#160;", 6) : put(" ", 1);
        } else if ((c == '\r' || c == '\n') && dropLineEnds) {
            /* dropped */
        } else {
            put(text + at, 1);
        }
        at += bytes;
    }
    out[used] = '\0';
    // On false the text ends with the last piece that fitted, because the loop stops at the first
    // one that did not.
    return fitted;
}

STATUS ApplyTextRunMappings(xml_properties_info* ctx, FONTID font) { return ApplyRunMappings(ctx, font); }
