/* Buttons: a button record of a button hotspot as a disabled button element
 * (or a grey text box with "TextButtons=") in the button's font, its caption
 * copied character by character with entities, and the "(disabled)" note. */
#include <vadav/env.h>

#include "render/controls.h"
#include "render/loop_internal.h"
#include "session/session.h"

namespace {

// Messages appear from debug level 3 upwards. The text is passed as an argument to "%s", so a
// percent sign in it is not read as a format.
void Trace(const char* text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

// Looks at r and the one record after it, so two neighbouring colour records are found in either
// order. A null r is accepted. The value is copied out rather than pointed at, and on a miss out
// stays unchanged and the result is null.
const COLOR_VALUE* ColourAt(const record_storage* r, WORD signature, COLOR_VALUE* out) {
    for (int i = 0; i < 2 && r; i++, r = r->next)
        if (Sig(r) == signature && RecordBytes(r).Has(2, sizeof *out)) {
            memcpy(out, r->data + 2, sizeof *out);
            return out;
        }
    return nullptr;
}

// Keeps a pointer to the caption bytes, not a copy, so the record must stay in place until Run
// returns. The column and the first error carry over from character to character.
class caption_writer {
public:
    caption_writer(xml_properties_info* ctx, const BYTE* text, DWORD length, FONTID font)
        : ctx_(ctx), t_(text), n_(length), font_(font) {}

    STATUS Run() {
        const void* lmbcs = SessionLMBCS(ctx_->session);
        const bool xmlEntities = ctx_->render_flags_3 & RF3_USE_XML_ENTITIES;
        // Bytes 0x20 to 0x7D count as one character without a lookup; CharacterBytes measures the
        // others. Text from SpecialCharacterText wins, then single bytes below 0x80 go to One, and
        // what remains is translated. The first error ends the loop.
        for (DWORD at = 0; at < n_ && status_ == kOK;) {
            const BYTE c = t_[at];
            WORD bytes = c >= 0x20 && c <= 0x7D ? 1 : CharacterBytes(lmbcs, t_ + at, n_ - at);
            char out[48];
            size_t special = SpecialCharacterText(ctx_, t_ + at, bytes, xmlEntities, out);
            if (special) {
                Put(out, special);
            } else if (bytes == 1 && c < 0x80) {
                One(c, at);
            } else {
                Put(out, TranslatedCharacterText(ctx_, t_ + at, bytes, out));
            }
            // Counts characters, not bytes, and wraps at the tab width: with width 8, column 7 is
            // followed by 0. Tabs are left out because Tab sets the column itself.
            if (ctx_->tab_width >= 3 && c != '\t') column_ = (WORD)((column_ + 1) % ctx_->tab_width);
            // Asked only between characters, so an entity is never split over two pages.
            if (status_ == kOK && PageDue(ctx_, 0)) {
                status_ = FlushXMLPage(ctx_, 0, 0);
                PageClear(ctx_);
            }
            at += bytes;
        }
        return status_;
    }

private:
    // Does nothing after an error, which lets the other methods chain several calls without
    // checking each one.
    void Put(const char* text, size_t n) {
        if (status_ == kOK && n) status_ = PageAppendBytes(ctx_, text, n);
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    void Repeat(const char* text, int count) {
        for (int i = 0; i < count; i++) Put(text);
    }

    // The escape is asked for first, so a character that has one never reaches the cases below. A
    // zero byte inside the caption becomes a line break element.
    void One(BYTE c, DWORD at) {
        if (const char* e = HTMLTextEscape(c)) {
            Put(e);
        } else if (c == '\0') {
            if (status_ == kOK) status_ = AddBRElement(ctx_, 0, 0);
        } else if (c == '\t') {
            Tab();
        } else if (c == ' ') {
            Blank(at);
        } else {
            Put((const char*)&c, 1);
        }
    }

    // Width 0 gives one blank, and widths 1 and 2 give that many fixed spaces. Only wider tabs use
    // column_, which Run keeps just for widths of 3 and more.
    void Tab() {
        const int w = ctx_->tab_width;
        if (w == 0) return Put(" ");
        if (w <= 2) {
            const bool roundtrip = ctx_->render_flags_1 & RF1_SUPPORT_ROUNDTRIP;
            if (roundtrip) Put("<kbd class='VadavTab'>");
            Repeat("&#8194;", w);
            if (roundtrip) Put("</kbd>");
            return;
        }
        // Compares the start of the whole caption, case-sensitively, with the header names. "To:"
        // followed by a tab and a name gets six wide spaces for that tab, whatever the column.
        if (ctx_->loop.mail_header) {
            struct header {
                const char* name;
                DWORD minimum;
                int count;
            } const headers[] = {{"From:", 6, 5}, {"Date:", 6, 5}, {"To:", 4, 6}, {"Subject:", 8, 4}};
            for (const header& h : headers)
                if (n_ >= h.minimum && strncmp((const char*)t_, h.name, strlen(h.name)) == 0)
                    return Repeat("&#8195;", h.count);
        }
        // Fills up to the next stop, but never with fewer than two spaces. With width 8, column 3
        // gives 5 spaces; column 7 would give 1, so it runs on to the following stop with 9.
        Repeat("&#8194;", w - column_ >= 2 ? w - column_ : 2 * w - column_);
        column_ = 0;
    }

    // With blanks preserved, the one in "a b" stays plain while both in "a  b" become hard spaces.
    // A blank that ends the caption is not single either, so it is hard too. In font face 4 even
    // single blanks are hard.
    void Blank(DWORD at) {
        if (!(ctx_->render_flags_1 & RF1_PRESERVE_SPACES)) return Put(" ");
        const bool single = at + 1 < n_ && t_[at + 1] != ' ' && (at == 0 || t_[at - 1] != ' ');
        if (single && FONTID_FACE(font_) != 4) return Put(" ");
        Put(ctx_->nbsp_text ? ctx_->nbsp_text : "&nbsp;");
    }

    xml_properties_info* ctx_;
    const BYTE* t_;
    DWORD n_;
    FONTID font_;
    WORD column_ = 0;
    STATUS status_ = kOK;
};

/* The button element in the button's font; markup that only repeats what
 * stands right before it is taken back. */
STATUS OpenButton(xml_properties_info* ctx, const record_storage* button, FONTID font) {
    const render_style_mapping* paragraph = ctx->loop.current_style_mapping;
    // Nothing is opened in this case. CloseButton copes with that because it looks for each tag on
    // the stack before popping it.
    if (paragraph && (paragraph->match & STYLE_NO_FONT_MARKUP)) return kOK;
    COLOR_VALUE colour{}, back{};
    const COLOR_VALUE* c = ColourAt(button->next, SIG_CD_COLOR, &colour);
    const COLOR_VALUE* b = ColourAt(button->next, SIG_CD_LAYER_BACKGROUND_COLOR, &back);
    if (!b) { /* the element is opened with or without a background; without one, no colour */
        back.Flags = COLOR_VALUE_FLAGS_NOCOLOR;
        b = &back;
    }
    return FontMarkupOnce(ctx, &font, c, b, 1, false, false);
}

// The note is cleared on every path, written or not, so it cannot turn up again later. Italic tags
// are added only when no italic element is open already.
STATUS WriteNote(xml_properties_info* ctx) {
    char* note = ctx->loop.disabled_note;
    STATUS status = kOK;
    if (note[0] && ((ctx->render_flags_5 & RF5_BRUND_LINKS) || (ctx->render_flags_2 & RF2_MODE_ORDINARY))) {
        const bool italic = TagOnXMLStack(ctx, "</i>", 0);
        if (!italic) status = PageAppend(ctx, "<i>");
        if (!status) status = PageAppend(ctx, note);
        if (!status && !italic) status = PageAppend(ctx, "</i>");
    }
    note[0] = '\0';
    return status;
}

// Inline tags go first, then the element that holds them, which depends on the output mode. Each
// tag is popped only if the stack has it.
void CloseButton(xml_properties_info* ctx) {
    for (const char* tag :
         {"</font>", "</strong>", "</b>", "</em>", "</i>", "</u>", "</s>", "</strike>", "</sup>", "</sub>"})
        if (TagOnXMLStack(ctx, tag, 0)) PopXMLStack(ctx, tag, 1, 1, 0, 0, 0);
    if (Epub2Page(ctx)) {
        if (TagOnXMLStack(ctx, "</span>", 1)) PopXMLStack(ctx, "</span>", 1, 1, 0, 0, 0);
        return;
    }
    if (!(ctx->render_flags_6 & RF6_TEXT_BUTTONS)) {
        if (TagOnXMLStack(ctx, "</button>", 0)) PopXMLStack(ctx, "</button>", 1, 1, 0, 0, 0);
        return;
    }
    if (TagOnXMLStack(ctx, "</span>", 1)) PopXMLStack(ctx, "</span>", 1, 1, 0, 0, 0);
    if (TagOnXMLStack(ctx, "</div>", 1)) PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 0);
}

}  // namespace

STATUS ProcessXMLButton(xml_properties_info* ctx, WORD) {
    if (!ctx) return kOK;
    reset_shift(&ctx->out, 1, 0);
    reset_shift(&ctx->out, 2, 0);
    PageMoveToEnd(ctx);
    Trace("ProcessXMLButton - IN");
    const record_storage* button = ctx->current_record;
    if (Sig(button) != SIG_CD_BUTTON) return kOK;
    ByteView b = RecordBytes(button);
    // The font id is read at offset 12 and the caption begins at 16. A record of 20 bytes thus has
    // 4 caption bytes, and one of 16 or fewer has none.
    const FONTID font = b.U32Or(12, 0);
    STATUS status = ApplyTextRunMappings(ctx, font);
    Trace("ProcessXMLButton - About to check color value");
    if (!status) status = OpenButton(ctx, button, font);
    const DWORD length = b.size() > 16 ? (DWORD)b.size() - 16 : 0;
    // The leading blank sets the note off from a caption; without a caption the longer note stands
    // alone.
    snprintf(ctx->loop.disabled_note, sizeof ctx->loop.disabled_note, "%s",
             length ? " (disabled)" : "(disabled button)");
    const bool textButtons = ctx->render_flags_6 & RF6_TEXT_BUTTONS;
    if (!status && textButtons) status = PageAppend(ctx, "[");
    if (!status && length) {
        caption_writer caption(ctx, b.data() + 16, length, font);
        status = caption.Run();
    }
    if (!status) status = WriteNote(ctx);
    if (!status && textButtons) status = PageAppend(ctx, "]");
    // Runs after an error as well, so the button's tags do not stay on the stack.
    CloseButton(ctx);
    Trace("ProcessXMLButton - OUT");
    ctx->loop.at_cell_start = 0;
    return status;
}
