/* Form fields in rich text as read-only controls: a text field's value
 * (in a disabled input with "OpenFormElement=" or inside an embedded
 * control), a keyword field's choices as a disabled select or a fieldset of
 * checkboxes or radio buttons; rich-text fields write nothing. During an
 * in-place conversion the field's records may be copied instead. */
#include <vadav/item.h>

#include "records/chunkproc.h"
#include "records/fields.h"
#include "records/sink.h"
#include "render/controls_internal.h"
#include "render/loop_internal.h"
#include "session/session.h"

namespace {

// Turns the records of one form field into HTML, or copies them during an in-place conversion.
// RenderXMLField gathers the records into a field_group, moves the context's position past them
// and lets a field_writer put the markup on the page. Texts and choices are views into the record
// bytes, so those must stay in place while the writer runs. The writer keeps the first error and
// appends nothing more after it.
bool IsMemberSig(WORD s) {
    return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_FIELDHINT ||
           s == SIG_CD_EMBEDDEDCTL || s == SIG_CD_COLOR;
}

/* One field's records. */
struct field_group {
    record_storage* first = nullptr; /* the first member */
    record_storage* last = nullptr;  /* the last member */
    record_storage* after = nullptr; /* the record after the group (after its END) */
    bool bracketed = false;
    record_storage* field = nullptr;
    record_storage* ext = nullptr;
    record_storage* ext2 = nullptr;
    record_storage* control = nullptr;
    record_storage* hint = nullptr;
};

// Accepts two shapes: members between BEGIN and END, or a bare run of member records. Any other
// record gives an empty group, for which nothing is rendered.
field_group ReadGroup(record_storage* current) {
    field_group g;
    if (Sig(current) == SIG_CD_BEGIN) {
        g.bracketed = true;
        record_storage* r = current->next;
        g.first = r;
        for (; r && Sig(r) != SIG_CD_END; r = r->next) g.last = r;
        // BEGIN directly followed by END, or by nothing, has no members.
        if (!g.last) g.first = nullptr;
        // Without an END the group reaches to the end of the list and nothing follows it.
        g.after = r ? r->next : nullptr;
    } else if (IsMemberSig(Sig(current))) {
        g.first = g.last = current;
        // An IDNAME record may continue a bare run but cannot start one.
        for (record_storage* r = current->next; r && (IsMemberSig(Sig(r)) || Sig(r) == SIG_CD_IDNAME);
             r = r->next)
            g.last = r;
        g.after = g.last->next;
    }
    // Stops at g.last, since the list goes on past the group. Of several field records the first
    // counts; of the other kinds, the last.
    for (record_storage* r = g.first; r; r = r->next) {
        switch (Sig(r)) {
            case SIG_CD_FIELD:
                if (!g.field) g.field = r;
                break;
            case SIG_CD_EXT_FIELD:
                g.ext = r;
                break;
            case SIG_CD_EXT2_FIELD:
                g.ext2 = r;
                break;
            case SIG_CD_EMBEDDEDCTL:
                g.control = r;
                break;
            case SIG_CD_FIELDHINT:
                g.hint = r;
                break;
            default:
                break;
        }
        if (r == g.last) break;
    }
    return g;
}

/* The texts of a field record: name and the choices list. */
struct field_texts {
    std::string_view name;
    ByteView choices;
};

field_texts ReadTexts(const record_storage* field) {
    ByteView b = RecordBytes(field);
    field_texts t;
    // The name lies behind the fixed 40 bytes and the parts whose lengths stand at 24, 26 and 30.
    // With lengths 4, 6 and 0 it starts at 50; a name of 5 bytes and a following part of 10 put
    // the choices at 65. Lengths missing from a short record count as 0.
    size_t at = 40 + (size_t)b.U16Or(24, 0) + b.U16Or(26, 0) + b.U16Or(30, 0);
    const size_t nameLength = b.U16Or(32, 0);
    if (b.Has(at, nameLength)) t.name = std::string_view((const char*)b.data() + at, nameLength);
    at += nameLength + b.U16Or(34, 0);
    const size_t listLength = b.U16Or(36, 0);
    ByteView rest = b.From(at);
    // A list length of 0, or one that reaches the record's end or beyond, takes all that remains;
    // ReadChoiceList does its own bounds checks.
    t.choices = listLength && listLength < rest.size() ? ByteView(rest.data(), listLength) : rest;
    return t;
}

/* The choices of a text list (count, lengths, texts), as far as they lie
 * inside it. */
std::vector<std::string_view> ReadChoiceList(ByteView list) {
    std::vector<std::string_view> out;
    const size_t n = list.U16Or(0, 0);
    // The texts follow the count and the table of lengths. For two entries of 3 and 2 bytes they
    // start at 6, the first at 6 to 8 and the second at 9 to 10.
    size_t text = 2 + 2 * n;
    for (size_t i = 0; i < n; i++) {
        WORD length = 0;
        // A bad entry ends the list, because the places of later texts depend on its length. The
        // entries before it are kept.
        if (list.U16(2 + 2 * i, &length) != kOK || !list.Has(text, length)) break;
        out.emplace_back((const char*)list.data() + text, length);
        text += length;
    }
    return out;
}

bool OpenForm(const xml_properties_info* ctx) { return (ctx->render_flags_2 & 0x10000) != 0; }
const char* Closer(const xml_properties_info* ctx) {
    return ctx->empty_element_close ? ctx->empty_element_close : "";
}

// The signs of an embedded control are a hotspot of that type just before the group, a hotspot
// begin inside it, or a control record among the members.
bool EmbeddedMark(const record_storage* current, const field_group& g) {
    const record_storage* p = current->prev;
    if (Sig(p) == SIG_CD_V4HOTSPOTBEGIN && RecordBytes(p).U16Or(4, 0) == HOTSPOTREC_TYPE_EMBEDDEDCTL)
        return true;
    if (Sig(current) == SIG_CD_BEGIN && InnerSig(current) == SIG_CD_V4HOTSPOTBEGIN) return true;
    return g.control != nullptr;
}

/* In-place conversion: the page so far goes out; mode 2 copies the
 * field's records to the output rich text. True when the call ends here. */
bool InPlace(xml_properties_info* ctx, record_storage* current, const field_group& g, STATUS* status) {
    const WORD mode = ctx->rich_text_output;
    if (mode != 1 && mode != 2) return false;
    // The page holds what came before this field and must reach the output ahead of the field's
    // own records.
    if (PageLength(ctx)) {
        *status = FlushXMLPage(ctx, 0, 0);
        PageClear(ctx);
    }
    // Mode 1, or a missing target, falls back to normal rendering, with the position not yet
    // moved.
    if (mode != 2 || !RichTextTarget(ctx)) return false;
    cd_generation_context* out = &RichTextTarget(ctx)->generation;
    record_storage* from = g.bracketed ? current : g.first;
    // In a bracketed group the record before "after" is the END, which is copied along with the
    // BEGIN. When nothing follows the group, "to" is null and the copy runs to the end of the
    // list.
    record_storage* to = g.bracketed ? (g.after ? g.after->prev : nullptr) : g.last;
    for (record_storage* r = from; r && *status == kOK; r = r->next) {
        *status = CopyCDUpdated(r->data, Sig(r), r->record_length, out);
        if (r == to) break;
    }
    // Leaves the position by the same rule as RenderXMLField does for a rendered field.
    ctx->current_record = g.bracketed ? g.after : g.last;
    return true;
}

class field_writer {
public:
    field_writer(xml_properties_info* ctx, const field_group& g, bool embedded)
        : ctx_(ctx), g_(g), e_(embedded), texts_(ReadTexts(g.field)) {}

    STATUS Run() {
        ByteView b = RecordBytes(g_.field);
        const WORD flags = b.U16Or(4, 0), type = b.U16Or(6, 0);
        // Other field types, rich text among them, succeed without output.
        if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return kOK;
        if (flags & 0x0200)
            Keywords(flags);
        else
            Text();
        return status_;
    }

private:
    // Does nothing after an error, so callers can chain pieces without testing each one.
    void Put(const std::string& text) {
        if (status_ == kOK) status_ = PageAppend(ctx_, text.c_str());
    }

    void Text() {
        LSXLsiSession* session = ctx_->session;
        // The value is exchanged through the session's scratch. It is emptied first, so that
        // without a note the field shows as empty instead of with an earlier value.
        session->scratch_length = 0;
        session->scratch[0] = '\0';
        NOTEHANDLE note = ItemNote(ctx_);
        if (note)
            ComputeFieldValueToFormulaString(session, ctx_->chunk_state, note, g_.field, nullptr, g_.ext2, 0);
        // An EPUB 2 page gets the bare value even when form elements are asked for.
        const bool input = (OpenForm(ctx_) || e_) && !Epub2Page(ctx_); /* else the value alone */
        const std::string name = EscapedText(texts_.name);
        if (input) {
            ByteView hint = g_.hint ? RecordBytes(g_.hint) : ByteView();
            const WORD hintLength = hint.U16Or(4, 0);
            // The hint text starts at byte 16 of its record and is used only if its whole length
            // lies inside.
            if (hintLength && hint.Has(16, hintLength))
                Put("<input name=\"" + name + "\" placeholder=\"" +
                    EscapedText(std::string_view((const char*)hint.data() + 16, hintLength)) + "\" value=\"");
            else
                Put("<input name=\"" + name + "\" value=\"");
        }
        // A length that does not fit the scratch counts as no value, so nothing is read past the
        // buffer.
        const DWORD length = session->scratch_length < sizeof session->scratch ? session->scratch_length : 0;
        if (length && status_ == kOK)
            status_ = CopyTranslatedText(ctx_, session->scratch, length, nullptr, 0, 0, 0, 1, 1);
        if (!input) return;
        // Begins with the quote that closes the value attribute opened above; the value itself was
        // copied in between.
        std::string end = "\" disabled=\"disabled\"";
        if (OpenForm(ctx_)) end += e_ ? " class=\"videda-field\"" : " class=\"videda-field notes-style\"";
        ByteView control = g_.control ? RecordBytes(g_.control) : ByteView();
        // Width and height stand at 10 and 12 of the control record. A width of 0, which is also
        // the result without a control, leaves out the whole style.
        const WORD width = control.U16Or(10, 0);
        if (width) {
            end += " style=\"" + std::string(e_ ? "" : "color:inherit;") +
                   "width:" + std::to_string(ControlPx(width)) +
                   "px;height:" + std::to_string(ControlPx(control.U16Or(12, 0))) + "px;\"";
        }
        Put(end + Closer(ctx_) + ">");
    }

    void Keywords(WORD flags) {
        const DWORD ext = g_.ext ? RecordBytes(g_.ext).U32Or(4, 0) : 0;
        // Three bits hold the number of columns less one, so the result is 1 to 8 and the modulo
        // below never divides by 0. An ext value of 0x04000000 gives 2 + 1 = 3 columns.
        const DWORD columns = ((ext >> 25) & 0x7) + 1;
        const std::string name = EscapedText(texts_.name);
        const std::string cls = OpenForm(ctx_) ? " class=\"videda-field\"" : "";
        const bool marks = Epub2Page(ctx_);
        // Written before the choices are read, so a field without choices still gets its hidden
        // input.
        if (OpenForm(ctx_) && !marks)
            Put("<input name=\"%Surrogate_" + name + "\" type=\"hidden\" value=\"1\"" + Closer(ctx_) + ">");
        std::vector<std::string_view> choices = ReadChoiceList(texts_.choices);
        if (choices.empty()) return;
        // Either bit makes buttons, and 0x4000 makes them checkboxes; with 0x8000 alone they are
        // radio buttons.
        const bool buttons = (flags & 0xC000) != 0;
        if (marks) {
            Marks(flags, choices, columns, cls);
            return;
        }
        const std::string e2 = buttons ? "fieldset" : "select";
        Put("<" + e2 + " name=\"" + name + "\" style=\"display:inline-block;\" disabled=\"disabled\"" + cls +
            ((ext & 0x80000000) ? " multiple=\"multiple\"" : "") + ">");
        // Built once ahead of the loop, so the note is asked for the number of entries a single
        // time.
        const Stored stored(ItemNote(ctx_), texts_.name);
        DWORD written = 0;
        for (std::string_view text : choices) {
            const Choice choice(text, stored);
            const std::string_view label = choice.label, value = choice.value;
            const bool chosen = choice.chosen;
            const size_t bar = choice.bar;
            if (buttons) {
                Put(std::string("<label><input disabled=\"disabled\"") +
                    (chosen ? " checked=\"checked\"" : "") + cls + " type=\"" +
                    ((flags & 0x4000) ? "checkbox" : "radio") + "\" name=\"" + name + "\" value=\"" +
                    EscapedText(value) + "\"" + Closer(ctx_) + ">" + EscapedText(label) + "</label>");
            } else if (bar == std::string_view::npos) {
                // Without a bar the label is also the value, and an option's text serves as its
                // value in HTML.
                Put(std::string("<option") + (chosen ? " selected=\"selected\"" : "") + ">" +
                    EscapedText(label) + "</option>");
            } else {
                Put("<option value=\"" + EscapedText(value) + "\"" +
                    (chosen ? " selected=\"selected\"" : "") + ">" + EscapedText(label) + "</option>");
            }
            /* a line break is content only a fieldset may hold */
            if (buttons && ++written % columns == 0 && status_ == kOK) status_ = AddBRElement(ctx_, 0, 0);
        }
        Put("</" + e2 + ">");
    }

    /* The choices as marks and labels (buttons) or the chosen labels
     * (a list), in a span: a page without form controls. */
    void Marks(WORD flags, const std::vector<std::string_view>& choices, DWORD columns, const std::string& cls) {
        const bool buttons = (flags & 0xC000) != 0;
        Put("<span style=\"display:inline-block;\"" + cls + ">");
        const Stored stored(ItemNote(ctx_), texts_.name);
        DWORD written = 0;
        bool listed = false;
        for (std::string_view text : choices) {
            const Choice choice(text, stored);
            const std::string_view label = choice.label;
            const bool chosen = choice.chosen;
            if (buttons) {
                // The first argument is true for radio buttons and false for checkboxes.
                Put(std::string(ChoiceMark(!(flags & 0x4000), chosen)) + EscapedText(label));
                if (++written % columns == 0 && status_ == kOK) status_ = AddBRElement(ctx_, 0, 0);
            } else if (chosen) {
                // Chosen labels are joined with commas, as in "Red, Blue"; the others leave no
                // trace.
                Put((listed ? ", " : "") + EscapedText(label));
                listed = true;
            }
        }
        Put("</span>");
    }

    /* The field's stored values, which decide the chosen entries. */
    struct Stored {
        Stored(NOTEHANDLE n, std::string_view name)
            : note(n), item(name), entries(n ? NSFItemGetTextListEntries(n, item.c_str()) : 0) {}
        // Members are initialised in the order declared here. The entry count is read with the
        // item name, so item must stay before entries.
        NOTEHANDLE note;
        std::string item;
        WORD entries;
    };

    /* One keyword choice "label|value" (or a label that is its value). */
    struct Choice {
        // The first bar splits the text: "Red|1" has label "Red" and value "1", and "A|b|c" has
        // value "b|c". An empty value is never chosen. Here too the declaration order matters,
        // since label and value need bar, and chosen needs value.
        Choice(std::string_view text, const Stored& stored)
            : bar(text.find('|')),
              label(bar == std::string_view::npos ? text : text.substr(0, bar)),
              value(bar == std::string_view::npos ? text : text.substr(bar + 1)),
              chosen(stored.note && !value.empty() && Chosen(stored.note, stored.item, stored.entries, value)) {}
        size_t bar;
        std::string_view label, value;
        bool chosen;
    };

    static bool Chosen(NOTEHANDLE note, const std::string& item, WORD entries, std::string_view value) {
        for (WORD i = 0; i < entries; i++) {
            char entry[257] = "";
            const WORD n = NSFItemGetTextListEntry(note, item.c_str(), i, entry, 256);
            // The value is a view without a terminator, so the lengths must agree before n bytes
            // are compared. Case is ignored: a stored "red" chooses "Red", but "Reddish" does not.
            if (n == value.size() && strncasecmp(entry, value.data(), n) == 0) return true;
        }
        return false;
    }

    xml_properties_info* ctx_;
    // A reference, so the group must outlive the writer; RenderXMLField holds both as locals.
    const field_group& g_;
    bool e_;
    field_texts texts_;
    STATUS status_ = kOK;
};

}  // namespace

STATUS RenderXMLField(xml_properties_info* ctx, WORD) {
    record_storage* current = ctx ? ctx->current_record : nullptr;
    if (!current) return kBadArgument;
    const field_group g = ReadGroup(current);
    STATUS status = kOK;
    if (InPlace(ctx, current, g, &status)) return status;
    /* An unbracketed group ends on its last member, which the loop passes. */
    if (g.bracketed)
        ctx->current_record = g.after;
    else if (g.last)
        ctx->current_record = g.last;
    reset_shift(&ctx->out, 1, 0);
    reset_shift(&ctx->out, 2, 0);
    PageMoveToEnd(ctx);
    // A group without a field record writes nothing, yet its records have been passed by then.
    if (g.field) {
        field_writer writer(ctx, g, EmbeddedMark(current, g));
        status = writer.Run();
    }
    // Cleared even when the field gave no output or failed.
    ctx->loop.at_cell_start = 0;
    return status;
}
