/* Keyword records: the choices of a keyword field as read-only radio
 * buttons, checkboxes, options of a select, or the chosen values as
 * disabled text inputs, each with its label. Choices are read only as far as
 * the record holds them. */
#include <string.h>

#include <vector>

#include "render/controls_internal.h"
#include "render/loop_internal.h"

namespace {

// Turns a keyword record into read-only markup for its choices. RenderKeywordRecord picks the
// record and builds a keyword_writer, whose constructor reads the flags, size and colours; Run
// then reads the choices, opens a wrapper for the select modes, writes the choices one by one and
// closes what it opened. The select and choice modes decide which choices appear and as what
// element, and on pages without form controls plain marks take the place of inputs. The choices
// are views into the record's bytes, so the record has to stay in place while they are written.
struct keyword_choice {
    std::string_view label, value;
    bool chosen;
};

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// "Red | r" gives the label "Red" and the value "r". Without a bar, or with the bar in first
// place, the whole text serves as both.
keyword_choice SplitChoice(std::string_view text, bool chosen) {
    keyword_choice c{text, text, chosen};
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos || bar == 0) return c;
    c.label = TrimRight(text.substr(0, bar));
    std::string_view value = TrimLeft(text.substr(bar + 1));
    if (!value.empty()) c.value = value;
    return c;
}

/* The choices that lie inside the record; a choice of length 0 is kept so
 * that the numbering of the others stays. */
std::vector<keyword_choice> ReadChoices(ByteView b, WORD* count) {
    // The record keeps three runs one after another: a flag byte per choice, a length word per
    // choice, then the texts back to back. For 3 choices the flags start at byte 12, the lengths
    // at 17 and the texts at 23.
    std::vector<keyword_choice> choices;
    // The count handed back is the one the record states, which can be higher than the number of
    // choices actually read.
    const size_t n = b.U16Or(8, 0);
    *count = (WORD)n;
    size_t text = 14 + 3 * n;
    for (size_t i = 0; i < n; i++) {
        WORD length = 0;
        // Each text starts where the one before ended, so after a length or text outside the
        // record the later ones cannot be placed and reading stops.
        if (b.U16(14 + n + 2 * i, &length) != kOK || !b.Has(text, length)) break;
        const bool chosen = b.U8Or(12 + i, 0) == '1';
        choices.push_back(SplitChoice(std::string_view((const char*)b.data() + text, length), chosen));
        text += length;
    }
    return choices;
}

bool InnerText(const record_storage* r) { return Sig(r) == SIG_CD_BEGIN && IsTextSig(InnerSig(r)); }

/* The colour and background records of the choices' font: right after the
 * record (the background also one further), or inside a following text
 * group up to its END. */
void FindColours(const record_storage* k, const record_storage** colour, const record_storage** back) {
    const record_storage* n = k->next;
    if (InnerText(n)) {
        // Within the group the first record of each kind wins, and the search does not go past the
        // END.
        for (const record_storage* r = n->next; r && Sig(r) != SIG_CD_END; r = r->next) {
            if (Sig(r) == SIG_CD_COLOR && !*colour) *colour = r;
            if (Sig(r) == SIG_CD_LAYER_BACKGROUND_COLOR && !*back) *back = r;
        }
        // Once a text group follows, records behind it are not considered, even if the group held
        // no colour.
        return;
    }
    // Handles a colour followed by a background as well as either one alone.
    if (Sig(n) == SIG_CD_COLOR) *colour = n;
    const record_storage* second = n ? n->next : nullptr;
    if (Sig(n) == SIG_CD_LAYER_BACKGROUND_COLOR)
        *back = n;
    else if (Sig(second) == SIG_CD_LAYER_BACKGROUND_COLOR)
        *back = second;
}

// Copies the colour that follows the two signature bytes into out and returns out, which the
// caller must keep alive as long as the pointer. An absent or too short record gives null.
const COLOR_VALUE* ColourOf(const record_storage* r, COLOR_VALUE* out) {
    if (!r || !RecordBytes(r).Has(2, sizeof *out)) return nullptr;
    memcpy(out, r->data + 2, sizeof *out);
    return out;
}

// Serves one record and one Run: the constructor settles everything that holds for all choices,
// while k_count_, frame_ and status_ change as the choices are written.
class keyword_writer {
public:
    keyword_writer(xml_properties_info* ctx, record_storage* k, bool mainLoop, WORD select, WORD choice)
        : ctx_(ctx), k_(k), main_(mainLoop), select_(select), choice_(choice), b_(RecordBytes(k)) {
        flags_ = b_.U16Or(10, 0);
        // Three flag bits hold the number of columns less one: flags of 0x0004 give (4 >> 1) + 1 =
        // 3, and the range is 1 to 8.
        columns_ = ((flags_ & 0x000E) >> 1) + 1;
        const record_storage* n = k->next;
        /* A select holds options only: no framed buttons inside one. */
        box_ = Sig(n) != SIG_CD_PLACEHOLDER && Sig(k->prev) != SIG_CD_V4HOTSPOTBEGIN && select != 1 &&
               select != 2;
        if (Sig(n) == SIG_CD_PLACEHOLDER) sizing_ = n;
        // When no frame is drawn, the size record may also stand second or third behind the
        // keyword. A framed record gets no size.
        for (int i = 0; !box_ && !sizing_ && n && i < 3; i++, n = n->next)
            if (Sig(n) == SIG_CD_PLACEHOLDER) sizing_ = n;
        if (sizing_) {
            ByteView s = RecordBytes(sizing_);
            width_ = ControlPx(s.U16Or(12, 0));
            heightTwips_ = s.U16Or(14, 0);
            // Computed as double, so a height below 60 goes negative instead of wrapping around as
            // an unsigned number.
            height_ = ControlPx((double)heightTwips_ - 60);
        }
        FindColours(k, &colour_, &back_);
    }

    STATUS Run() {
        WORD n = 0;
        std::vector<keyword_choice> choices = ReadChoices(b_, &n);
        const char* e2 = marks_ ? "span" : (flags_ & 0x8001) ? "fieldset" : "select";
        char text[512];
        bool opened = false;
        // Just these select modes get a wrapping element; opened remembers it, so the end tag is
        // written only for a start tag.
        if (n && (select_ == 1 || select_ == 2)) {
            opened = true;
            if (marks_) {
                snprintf(text, sizeof text, "<span style=\"display:inline-block;\"%s>", FormClass(ctx_));
            } else if (!sizing_) {
                snprintf(text, sizeof text, "<%s style=\"display:inline-block;\" disabled=\"disabled\"%s>",
                         e2, FormClass(ctx_));
            } else if (select_ == 2) {
                e2 = "select"; /* the element it opens is the one it closes */
                // The number of visible rows comes from the height: 1020 twips give (1020 + 60) /
                // 360 = 3.
                snprintf(
                    text, sizeof text,
                    "<select style=\"display:inline-block;width:%dpx;\" size=\"%d\" disabled=\"disabled\" "
                    "multiple=\"multiple\"%s>",
                    width_, (int)((heightTwips_ + 60) / 360), FormClass(ctx_));
            } else {
                snprintf(
                    text, sizeof text,
                    "<%s style=\"display:inline-block;width:%dpx;height:%dpx;\" disabled=\"disabled\"%s>", e2,
                    width_, height_, FormClass(ctx_));
            }
            Put(text);
        }
        // The position is passed even for choices that end up skipped, so the option numbers
        // follow the record.
        for (size_t i = 0; i < choices.size(); i++) Choice(choices[i], i, i + 1 == choices.size());
        // The frame is opened by the first choice written, so with no such choice there is nothing
        // to close.
        if (frame_) Put("</div>");
        if (opened) {
            snprintf(text, sizeof text, "</%s>", e2);
            Put(text);
        }
        ctx_->loop.at_cell_start = 0;
        return status_;
    }

private:
    // After the first failure nothing more is appended, and Run returns that first status; callers
    // need not check each write.
    void Put(const char* text) {
        if (status_ == kOK) status_ = PageAppend(ctx_, text);
    }
    void Put(const std::string& text) { Put(text.c_str()); }
    // Starting the count anew begins the next row of columns.
    void Break() {
        if (status_ == kOK) status_ = AddBRElement(ctx_, 0, 0);
        k_count_ = 0;
    }
    void LineBreakRule() {
        if (select_ == 1 || select_ == 2) return; /* a select holds no breaks */
        // Called before a choice is written. With 3 columns the break comes before the fourth and
        // seventh choice; with 1 column, before each but the first.
        if (k_count_ && (columns_ == 1 || k_count_ == columns_)) Break();
    }
    std::string Suffix() const {
        if (!sizing_) return " />";
        return " style=\"width:" + std::to_string(width_) + "px;height:" + std::to_string(height_) +
               "px;\" />";
    }
    std::string Input(const char* type, const std::string& name, const keyword_choice& c,
                      bool checked) const {
        // Leaves the span open, as the other form leaves its label element open; Label writes the
        // matching end tag.
        if (marks_) return "<span>" + std::string(ChoiceMark(strcmp(type, "radio") == 0, checked));
        std::string s = "<label><input disabled=\"disabled\"";
        s += FormClass(ctx_);
        s += " type=\"" + std::string(type) + "\" name=\"" + name + "\" value=\"" + EscapedText(c.value) +
             "\"";
        if (checked) s += " checked=\"checked\"";
        return s + Suffix();
    }
    // Complete in itself, with its end tag, so choices written this way must not go through Label.
    std::string Option(const keyword_choice& c, bool selected) const {
        if (marks_) return "<span>" + std::string(ChoiceMark(false, selected)) + EscapedText(c.value) + "</span> ";
        return std::string("<option ") + (selected ? "selected=\"selected\" " : "") + "value=\"" +
               EscapedText(c.value) + "\">" + EscapedText(c.value) + "</option>";
    }

    void Choice(const keyword_choice& c, size_t i, bool last) {
        // An empty choice writes nothing and takes no column, but its number stays used.
        if (c.label.empty() && c.value.empty()) return;
        const std::string option = "option" + std::to_string(i + 1);
        bool labelled = true;
        if (box_) {
            // k_count_ falls back to 0 after each row, so frame_ is needed to keep a second frame
            // from being opened.
            if (!k_count_ && !frame_) {
                frame_ = true;
                // Frame bits of 0 give a grey background with a border, 0x20 gives neither, and
                // the other values give a border on a transparent background.
                const WORD frame = flags_ & 0x0030;
                std::string div = "<div style=\"display:inline-block;vertical-align:text-top;";
                div += frame == 0 ? "background:#f0f0f0" : "background:transparent";
                div += ";position:relative;text-indent:0;top:auto;left:auto;width:auto;padding:2px;";
                div += frame == 0x20 ? "border:none" : "border:1px solid #a0a0a0";
                Put(div + "\">");
            } else {
                LineBreakRule();
            }
            // The record's sequence number in the name joins its radio buttons into one group and
            // separates them from those of other records.
            Put(Input(flags_ & 0x0001 ? "radio" : "checkbox", "grp" + std::to_string(k_->sequence), c,
                      c.chosen));
        } else if (main_) {
            // Choice modes 0 and 1 show the chosen values alone; the other modes show them all.
            if (choice_ == 0 ? !c.chosen : (choice_ == 1 && !c.chosen)) return;
            LineBreakRule();
            Put(choice_ == 0 ? Input("text", option, c, false) : Input("checkbox", option, c, c.chosen));
        } else if (choice_ == 1 || choice_ == 2) {
            if (choice_ == 1 && !c.chosen) return;
            LineBreakRule();
            if (select_ == 2) {
                Put(Option(c, choice_ == 1 || c.chosen));
                labelled = false;
            } else {
                Put(Input("checkbox", option, c, c.chosen));
            }
        } else {
            // In the remaining modes the unchosen values are left out and the value stands without
            // a label.
            if (!c.chosen) return;
            LineBreakRule();
            labelled = false;
            if (select_ == 1 || select_ == 2) {
                Put(Option(c, true));
            } else if (marks_) {
                Put("<span>" + EscapedText(c.value) + "</span>");
            } else {
                std::string s = "<input disabled=\"disabled\"";
                s += FormClass(ctx_);
                Put(s + " type=\"text\" name=\"" + option + "\" value=\"" + EscapedText(c.value) + "\"" +
                    Suffix());
            }
        }
        // Counted only after something was written, so skipped choices leave no gaps in the
        // columns.
        k_count_++;
        if (labelled) Label(c, last);
    }

    /* The label in the choices' font; the font's markup is closed before
     * the label element. */
    void Label(const keyword_choice& c, bool last) {
        // Remembers the top of the tag stack before the font opens its tags; popping back to it
        // afterwards closes exactly those tags and leaves outer ones open.
        xmlstack_node* mark = ctx_->tag_stack;
        FONTID font = b_.U32Or(4, 0);
        COLOR_VALUE colour, back;
        if (status_ == kOK)
            status_ = CalculateXMLFontString(&font, ColourOf(colour_, &colour), ColourOf(back_, &back), ctx_,
                                             0, 0, 0, 0, 0);
        Put(EscapedText(c.label));
        char closing[256] = "";
        PopXMLStackToPointToBuffer(ctx_, mark, closing, sizeof closing);
        Put(closing);
        Put(marks_ ? "</span>" : "</label>");
        // Puts each choice on a line of its own. The break resets k_count_, so LineBreakRule does
        // not add a second one before the next choice.
        if (choice_ == 2 && !last && k_count_) Break();
    }

    xml_properties_info* ctx_;
    record_storage* k_;
    bool main_;
    WORD select_, choice_;
    ByteView b_;
    WORD flags_ = 0;
    WORD columns_ = 1;
    bool box_ = true;
    bool frame_ = false;
    // Initialised from ctx_, which therefore has to stay declared above it.
    bool marks_ = Epub2Page(ctx_); /* no form controls: marks and labels */
    const record_storage* sizing_ = nullptr;
    const record_storage* colour_ = nullptr;
    const record_storage* back_ = nullptr;
    int width_ = 0, height_ = 0;
    DWORD heightTwips_ = 0;
    // Choices written since the last line break, not in total.
    WORD k_count_ = 0;
    STATUS status_ = kOK;
};

}  // namespace

std::string EscapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast keeps bytes above 127 from reaching the lookup as negative values; a null
        // result means the character is written as it is.
        const char* e = HTMLTextEscape((unsigned char)c);
        if (e)
            out += e;
        else
            out += c;
    }
    return out;
}

// Accepts a given record or, with null, the context's current one. A record of another kind is not
// an error and adds no markup.
STATUS RenderKeywordRecord(xml_properties_info* ctx, record_storage* record, WORD selectMode,
                           WORD choiceMode) {
    if (!ctx) return kBadArgument;
    // Has to be taken before the null record is replaced, since the writer treats the main loop's
    // records differently.
    const bool mainLoop = record == nullptr;
    if (!record) record = ctx->current_record;
    if (!record) return kBadArgument;
    PageMoveToEnd(ctx);
    if (Sig(record) != SIG_CD_KEYWORD) return kOK;
    keyword_writer writer(ctx, record, mainLoop, selectMode, choiceMode);
    return writer.Run();
}

STATUS RenderXMLKeyword(xml_properties_info* ctx, DWORD, DWORD selectMode, DWORD choiceMode) {
    return RenderKeywordRecord(ctx, nullptr, (WORD)selectMode, (WORD)choiceMode);
}
