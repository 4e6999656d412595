/* Layout regions: a relatively positioned div for the region and one
 * absolutely positioned div per field, graphic and text element, with twips
 * turned into pixels; the elements' content through the field, keyword,
 * graphic, hotspot and text-run renderers. */
#include "render/controls.h"
#include "render/controls_internal.h"
#include "render/loop_internal.h"

namespace {

/* Pixels of a twips value (1/15, rounded down). */
DWORD Px(DWORD twips) { return twips * 3 / 45; }
/* Horizontal positions of the region, field and graphic elements count from
 * the page margin. */
constexpr DWORD kMargin = 1440;

bool IsElementSig(WORD s) {
    return s == SIG_CD_LAYOUTFIELD || s == SIG_CD_LAYOUTGRAPHIC || s == SIG_CD_LAYOUTTEXT;
}
// An element has no end record of its own: its content runs until a paragraph, the next element or
// the end of the layout. ReadElement and FirstContent share this test, so both see the same range
// of records.
bool EndsElement(const record_storage* r) {
    const WORD s = Sig(r);
    return s == SIG_CD_PARAGRAPH || IsElementSig(s) || s == SIG_CD_LAYOUTEND;
}

/* One element record with what the walk needs of it. */
struct layout_element {
    record_storage* record;
    ByteView b;
    // In twips, read as unsigned 16-bit values and held in 32 bits, so that adding the region's
    // offset in Placement cannot wrap.
    DWORD left, top, width, height;
    FONTID font;
    // Background bits, which the three kinds test with different masks: see Field, Graphic and
    // Text.
    WORD back;
    BYTE red, green, blue;
    DWORD flags;
    bool hidden;
};

// The paragraph id sits at offset 2 in a reference but at offset 4 in a definition.
bool HiddenParagraph(const xml_properties_info* ctx, const record_storage* r) {
    if (Sig(r) == SIG_CD_PABREFERENCE) return PABIDIsHidden(ctx, RecordBytes(r).U16Or(2, 0));
    if (Sig(r) == SIG_CD_PABDEFINITION) return PABIDIsHidden(ctx, RecordBytes(r).U16Or(4, 0));
    return false;
}

layout_element ReadElement(const xml_properties_info* ctx, record_storage* r) {
    layout_element e{};
    e.record = r;
    e.b = RecordBytes(r);
    e.left = e.b.U16Or(4, 0);
    e.top = e.b.U16Or(6, 0);
    e.width = e.b.U16Or(8, 0);
    e.height = e.b.U16Or(10, 0);
    e.font = e.b.U32Or(12, 0);
    e.back = e.b.U16Or(18, 0);
    e.red = e.b.U8Or(20, 0);
    e.green = e.b.U8Or(21, 0);
    e.blue = e.b.U8Or(22, 0);
    e.flags = e.b.U32Or(24, 0);
    // One hidden paragraph among the content hides the whole element, so this must be known before
    // its div is opened.
    for (const record_storage* m = r->next; m && !EndsElement(m); m = m->next)
        if (HiddenParagraph(ctx, m)) e.hidden = true;
    return e;
}

/* The first of the element's records that pick accepts. */
template <typename Pick>
record_storage* FirstContent(const layout_element& e, Pick pick) {
    // Starts after the element record itself and gives null when nothing matches before the
    // element ends.
    for (record_storage* m = e.record->next; m && !EndsElement(m); m = m->next)
        if (pick(m)) return m;
    return nullptr;
}

bool Inner(const record_storage* r, WORD inner) { return Sig(r) == SIG_CD_BEGIN && InnerSig(r) == inner; }

// Walks the record chain once. The region's div stays open while the element divs are written
// inside it, and writing and content rendering keep separate statuses.
class layout_walk {
public:
    layout_walk(xml_properties_info* ctx, WORD nesting) : ctx_(ctx), nesting_(nesting) {}

    // The walk follows its own pointer, not current_record, which the content renderers may move.
    // Content records therefore come by here again and fall through to the default case.
    STATUS Run(record_storage* layout) {
        record_storage* r = layout;
        for (; r && Sig(r) != SIG_CD_LAYOUTEND; r = r->next) {
            switch (Sig(r)) {
                case SIG_CD_LAYOUT:
                    Region(r);
                    break;
                case SIG_CD_LAYOUTFIELD:
                    Field(ReadElement(ctx_, r));
                    break;
                case SIG_CD_LAYOUTGRAPHIC:
                    Graphic(ReadElement(ctx_, r));
                    break;
                case SIG_CD_LAYOUTTEXT:
                    Text(ReadElement(ctx_, r));
                    break;
                default:
                    break;
            }
        }
        while (open_ > 0) Close();
        // Replaces whatever position the elements left behind: the caller goes on after the
        // layout's end record, or gets null when the chain ran out first.
        ctx_->current_record = r ? r->next : nullptr;
        ctx_->loop.at_cell_start = 0;
        // A failed write takes precedence over a content renderer's status.
        return page_ != kOK ? page_ : status_;
    }

private:
    // After the first failure nothing more is written, so page_ keeps the status of that failure.
    void Put(const char* text) {
        if (page_ == kOK) page_ = Append(ctx_, text);
    }
    // Leaves the style attribute open: the caller adds its declarations and must then finish both
    // the attribute and the tag.
    void Open(const char* cls) {
        open_++;
        char text[96];
        snprintf(text, sizeof text, "<div class=\"%s\" style=\"%s", cls, StyleOpen());
        Put(text);
    }
    void Close() {
        Put("</div>");
        if (open_ > 0) open_--;
    }
    const char* StyleOpen() const { return ctx_->inline_style_open ? ctx_->inline_style_open : ""; }
    const char* StyleClose() const { return ctx_->inline_style_close ? ctx_->inline_style_close : ""; }
    bool Outlook() const { return (ctx_->render_flags_5 & 0x2) != 0; }

    void Region(record_storage* r) {
        ByteView b = RecordBytes(r);
        // Kept for the text elements that follow, whose horizontal position is offset by it.
        region_left_ = b.U16Or(2, 0);
        char text[256];
        Open("RTLayout");
        // Guards the unsigned subtraction below, which would wrap for a region left of the margin.
        // A left of 1800 gives 360 twips, that is 24px.
        if (region_left_ < kMargin)
            Put("position:relative;top:0px;left:0px;z-index:1; ");
        else {
            snprintf(text, sizeof text, "position:relative;top:0px;left:%upx;z-index:1; ",
                     (unsigned)Px(region_left_ - kMargin));
            Put(text);
        }
        Put(b.U32Or(8, 0) & 0x8 ? "background-color:rgb(240,240,240);"
                                : "background-color:rgb(255,255,255);");
        snprintf(text, sizeof text, "width:%upx;height:%upx; %s\">", (unsigned)Px(b.U16Or(4, 0)),
                 (unsigned)Px(b.U16Or(6, 0)), StyleClose());
        Put(text);
    }

    /* Style steps 1 to 3 for the three kinds. */
    void Placement(const layout_element& e, bool text) {
        char out[160];
        const bool outlook = !text && Outlook();
        // Text elements add the region's offset while the other kinds do not. With a region at
        // 1800, a left of 2160 gives 2520 twips or 168px for text, but 720 twips or 48px for a
        // field. Below the margin, text keeps its own left and the others go to 0.
        const DWORD left = text ? (e.left < kMargin ? Px(e.left) : Px(e.left + region_left_ - kMargin))
                                : (e.left < kMargin ? 0 : Px(e.left - kMargin));
        // In this mode the top is left to the flow and the height is omitted, so the box can grow
        // with its content.
        if (outlook)
            snprintf(out, sizeof out, "position:absolute;top:auto;left:%upx;z-index:2;", (unsigned)left);
        else
            snprintf(out, sizeof out, "position:absolute;top:%upx;left:%upx;z-index:2; ", (unsigned)Px(e.top),
                     (unsigned)left);
        Put(out);
        if (outlook)
            snprintf(out, sizeof out, "width:%upx;", (unsigned)Px(e.width));
        else
            snprintf(out, sizeof out, "width:%upx;height:%upx; ", (unsigned)Px(e.width),
                     (unsigned)Px(e.height));
        Put(out);
        FontStyle(e.font);
    }

    /* The style declarations of the element's font, from the markup the
     * font string builds (not written); the closing tags it registered for
     * that markup are dropped again. */
    void FontStyle(FONTID font) {
        // Remembers the top of the tag stack, so that only the tags pushed for this font are
        // popped below.
        xmlstack_node* mark = ctx_->tag_stack;
        // Emptied first, so that an earlier element's style is not picked up if no markup is built
        // for this font.
        ctx_->font_markup[0] = '\0';
        CalculateXMLFontString(&font, nullptr, nullptr, ctx_, 1, 0, 0, 0, 0);
        PopXMLStackToPointToBuffer(ctx_, mark, nullptr, 0);
        char value[PROPERTY_MAX_VALUE + 1] = "";
        if (ExtractProperty_s(ctx_->font_markup, "style=", value, PROPERTY_MAX_VALUE) && value[0]) {
            Put(" ");
            Put(value);
            Put(" ");
        }
    }

    void Alignment(const layout_element& e) {
        // Centre wins over right when both flags are set, and likewise left-to-right over
        // right-to-left below.
        if (e.flags & LAYOUT_FLAG_CENTER)
            Put("text-align:center; ");
        else if (e.flags & LAYOUT_FLAG_RIGHT)
            Put("text-align:right; ");
        if (e.flags & LAYOUT_FLAG_VCENTER) Put("vertical-align:middle; ");
        if (e.flags & LAYOUT_FLAG_LTR)
            Put("direction: ltr;");
        else if (e.flags & LAYOUT_FLAG_RTL)
            Put("direction: rtl;");
    }

    void Colour(const layout_element& e) {
        char out[64];
        snprintf(out, sizeof out, "background-color:rgb(%d,%d,%d); ", e.red, e.green, e.blue);
        Put(out);
    }

    void EndStyle() {
        Put(StyleClose());
        Put("\">");
    }

    // A hidden field writes nothing, yet still moves current_record to its content.
    void Field(const layout_element& e) {
        if (!e.hidden) {
            Open("RTLayoutFld");
            Placement(e, false);
            // Bit 0 makes a field transparent, whereas in graphics and text it asks for the
            // colour.
            if (e.back & 0xD) Put("background-color:transparent; ");
            Alignment(e);
            EndStyle();
        }
        // The first match in chain order decides the renderer: text ahead of a field record is
        // rendered as text.
        record_storage* content = FirstContent(e, [](const record_storage* m) {
            const WORD s = Sig(m);
            return IsTextSig(s) || s == SIG_CD_KEYWORD || s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD ||
                   s == SIG_CD_EXT2_FIELD || Inner(m, SIG_CD_FIELD);
        });
        if (content) {
            // Set before the calls, since the text and field renderers are handed just the context
            // and no record.
            ctx_->current_record = content;
            if (!e.hidden) {
                if (IsTextSig(Sig(content)))
                    status_ = ProcessXMLText(ctx_, SIG_CD_LAYOUT, 1);
                else if (Sig(content) == SIG_CD_KEYWORD)
                    status_ = RenderKeywordRecord(ctx_, content, 0, 2);
                else
                    status_ = ProcessXMLField(ctx_, SIG_CD_LAYOUTFIELD);
            }
        }
        if (!e.hidden) Close();
    }

    void Graphic(const layout_element& e) {
        if (e.hidden) return;
        Open("RTLayoutImg");
        Placement(e, false);
        // Transparency wins over colour: a value of 0x5 gives a transparent background.
        if (e.back & 0xC)
            Put("background-color:transparent; ");
        else if (e.back & 0x1)
            Colour(e);
        EndStyle();
        record_storage* content = FirstContent(e, [](const record_storage* m) {
            const WORD s = Sig(m);
            return IsTextSig(s) || s == SIG_CD_GRAPHIC || s == SIG_CD_V4HOTSPOTBEGIN ||
                   Inner(m, SIG_CD_GRAPHIC) || Inner(m, SIG_CD_V4HOTSPOTBEGIN);
        });
        if (content) {
            ctx_->current_record = content;
            const WORD s = Sig(content);
            if (IsTextSig(s))
                status_ = ProcessXMLText(ctx_, SIG_CD_LAYOUT, 1);
            else if (s == SIG_CD_GRAPHIC || Inner(content, SIG_CD_GRAPHIC))
                status_ = ProcessXMLGraphic(ctx_, SIG_CD_LAYOUTGRAPHIC, (WORD)(nesting_ + 1));
            else
                status_ = ProcessXMLHotspot(ctx_, SIG_CD_LAYOUTGRAPHIC, (WORD)(nesting_ + 1));
        }
        Close();
    }

    void Text(const layout_element& e) {
        if (!e.hidden) {
            Open("RTLayoutTxt");
            Placement(e, true);
            if ((e.back & 0x1) && !(e.back & 0xC)) Colour(e);
            Alignment(e);
            if ((e.flags & LAYOUT_FLAG_BORDER) && !(e.flags & LAYOUT_FLAG_NOBORDER))
                Put("border:1px solid black;");
            EndStyle();
            // Text can follow the 44 fixed bytes inside the element record itself.
            if (e.record->record_length > 44 && page_ == kOK)
                page_ = CopyTranslatedText(ctx_, e.record->data + 44, (WORD)(e.record->record_length - 44),
                                           nullptr, 0, 0, 0, 1, 0);
        }
        record_storage* text = FirstContent(e, [](const record_storage* m) { return IsTextSig(Sig(m)); });
        if (text) {
            ctx_->current_record = text;
            // The separate text record, less its 8 leading bytes, is used when the element record
            // is exactly 44 bytes long. The test above needs more than 44, so the text is never
            // written from both places.
            if (!e.hidden && text->record_length > 8 && e.record->record_length == 44 && page_ == kOK)
                page_ =
                    CopyTranslatedText(ctx_, text->data + 8, text->record_length - 8, nullptr, 0, 0, 0, 1, 0);
        }
        if (!e.hidden) Close();
    }

    xml_properties_info* ctx_;
    WORD nesting_;
    int open_ = 0;
    // Stays 0 until a region record has been read.
    DWORD region_left_ = 0;
    STATUS status_ = kOK; /* the last content renderer's */
    STATUS page_ = kOK;   /* the first write that did not fit */
};

}  // namespace

// Does nothing, and leaves current_record where it is, unless that record starts a layout.
STATUS RenderXMLLayout(xml_properties_info* ctx, WORD nestingLevel) {
    if (!ctx || Sig(ctx->current_record) != SIG_CD_LAYOUT) return kOK;
    layout_walk walk(ctx, nestingLevel);
    return walk.Run(ctx->current_record);
}
