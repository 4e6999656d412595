/* The records that open a collapsible section: a paragraph of its own, the
 * section's hotspot, the bar with its title, border, expand rules and colour,
 * and the first paragraph of the section's body. The section's end comes from
 * GenerateSectionEnd. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/status.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/services.h"
#include "session/colours.h"
#include "records/fonts.h"
#include "records/rtitem_fields.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Writes the records that open a section, through CopyCDUpdated and the Generate helpers.
// GenerateSectionBegin runs the steps in a fixed order: OpenParagraph, an empty text, OpenHotspot,
// then BarFont and BarStyle to settle the bar's look, WriteBar, the bar's end and OpenBody. The
// steps share the state's generation context: OpenParagraph puts the new paragraph id into its
// pabref_template, and OpenBody refers to the same paragraph through it. The first non-zero status
// ends the sequence, and records written before it are not taken back.
constexpr const char* kSectionParagraph = "Justify='Left' ShiftLeftOffset='-0.25in' ";
// Part of every bar's flags, because WriteBar writes a colour record after each bar.
constexpr DWORD kColourPresent = 0x04000000;
// Clears bits 28 to 30, where the border style goes, and keeps bit 31. Styles run from 0 to 7, so
// three bits are enough.
constexpr DWORD kStyleMask = 0x8FFFFFFF;
constexpr int kStyleShift = 28;
// Lies above kSubKindsWithRecord, so WriteBar's one comparison also leaves out the border kind
// record for bars without a sub-kind.
constexpr DWORD kNoSubKind = 9999;
constexpr DWORD kDefaultStyle = 1, kSubKindStyle = 7, kHighestPlainStyle = 6;
constexpr DWORD kSubKindPostReply = 3, kPostReplyExtra = 16, kSubKindsWithRecord = 5;
constexpr DWORD kExpanded = 0x2, kPreviewOnly = 0x4, kEditorsOnly = 0x1, kPostReplyFlag = 0x10;
constexpr DWORD kFixedStyle = 0x8000, kBorderInvisible = 0x1000, kTitleHiddenExpanded = 0x4000;
/* The section's hotspot begin: 16 bytes, type 12, flags 8. */
constexpr WORD kHotspotBeginSize = 16, kSectionHotspotType = 12;
constexpr DWORD kSectionHotspotFlags = 8;
/* The bar: header, flags, FONTID and palette colour word, then the title. */
constexpr size_t kBarTitle = sizeof(CDBAR) + 2;
// Longer titles are cut here, which keeps the bar's length within its 16-bit length word.
constexpr size_t kLongestTitle = 4096;
/* The border kind record of the styles with sub-kinds. */
constexpr BYTE kBorderKindSignature = 98, kBorderKindSize = 16;

// Without any properties the defaults give the flags 0x14000000: the colour bit and style 1
// shifted to bit 28.
struct bar_style {
    DWORD flags = kColourPresent;
    DWORD style = kDefaultStyle;
    DWORD sub_kind = kNoSubKind;
};

bool Is(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

// Fills in the style, the sub-kind and extra flags from a BorderStyle value, which is either "#"
// with a number or a name. Flags are only added. A value that matches nothing leaves the defaults
// in place.
void ReadBorderStyle(const char* value, bar_style* b) {
    struct named {
        const char* name;
        DWORD style, sub_kind, flags;
    };
    static const named kNamed[] = {
        {"None", 1, kNoSubKind, kFixedStyle},
        {"PostReply", kSubKindStyle, kSubKindPostReply, kFixedStyle | kPostReplyFlag},
        {"Single", 2, kNoSubKind, kFixedStyle},
        {"Double", 3, kNoSubKind, 0},
        {"Triple", 4, kNoSubKind, 0},
        {"Shadow", 0, kNoSubKind, 0},
        {"Box", 0, kNoSubKind, 0},
        {"Caption", 6, kNoSubKind, 0},
        {"WindowCaption", 6, kNoSubKind, 0},
        {"Gradient", kSubKindStyle, 0, 0},
        {"TAB", kSubKindStyle, 1, 0},
        {"DIAGTAB", kSubKindStyle, 2, 0},
    };
    if (value[0] == '#') {
        const DWORD n = DWORD(strtoul(value + 1, nullptr, 10));
        b->flags |= kExpanded;
        // Numbers above 6 fold into style 7 with the rest as sub-kind: "#9" gives style 7,
        // sub-kind 2, the same pair as DIAGTAB. "#12" gives sub-kind 5, which is too high for a
        // border kind record. Text without digits reads as 0.
        b->style = n > kHighestPlainStyle ? kSubKindStyle : n;
        if (n > kHighestPlainStyle) b->sub_kind = n - kSubKindStyle;
        if (n <= 2) b->flags |= kFixedStyle;
        return;
    }
    for (const named& n : kNamed)
        if (Is(value, n.name)) {
            b->style = n.style;
            b->sub_kind = n.sub_kind;
            b->flags |= n.flags;
            return;
        }
    // A prefix is enough here, unlike the table's names, which must match in full.
    if (strncasecmp(value, "TWO", 3) == 0) b->style = 5;
}

/* The bar's flags and border from the operation's property string. */
bar_style BarStyle(const char* props) {
    bar_style b;
    // The property string may be null or empty; the bar then keeps its defaults.
    if (props && *props) {
        char value[PROPERTY_MAX_VALUE + 1];
        if (ExtractProperty(props, "BorderStyle=", value)) ReadBorderStyle(value, &b);
        struct expand {
            const char* key;
            DWORD expand_bit, collapse_bit;
        };
        static const expand kExpand[] = {{"ExpandPreview=", 0x20, 0x200},
                                         {"ExpandEditing=", 0x40, 0x400},
                                         {"ExpandReading=", 0x10, 0x100},
                                         {"ExpandPrinting=", 0x80, 0x800}};
        for (const expand& e : kExpand)
            if (ExtractProperty(props, e.key, value)) {
                // A value other than these two sets neither bit, so neither behaviour is recorded
                // for that mode.
                if (Is(value, "Auto-Expand")) b.flags |= e.expand_bit;
                if (Is(value, "Auto-Collapse")) b.flags |= e.collapse_bit;
            }
        struct yes {
            const char* key;
            DWORD bit;
        };
        static const yes kYes[] = {{"Expanded=", kExpanded},
                                   {"BorderInvisible=", kBorderInvisible},
                                   {"PreviewOnly=", kPreviewOnly},
                                   {"EditorsOnly=", kEditorsOnly},
                                   {"TitleHiddenExpanded=", kTitleHiddenExpanded}};
        // These can set a bit but not clear one: "Expanded=No" leaves the expanded bit that a "#"
        // border style has already set.
        for (const yes& y : kYes)
            if (ExtractProperty(props, y.key, value) && Is(value, "Yes")) b.flags |= y.bit;
    }
    // The style goes in last, over whatever the three bits held. PostReply, for example, has the
    // flags 0x04008010 and style 7, which gives 0x74008010.
    b.flags = (b.flags & kStyleMask) | (b.style << kStyleShift);
    return b;
}

/* Steps 1 to 3: a paragraph, a definition under a new PABID, its reference
 * and an empty text. */
STATUS OpenParagraph(chunkproc_info* s, OrvekRTItem* item, WORD* pabid) {
    cd_generation_context* g = &s->generation;
    BYTE def[PABDEF_TEMPLATE_SIZE];
    // The paragraph string is applied to a copy, so the context's own definition template keeps
    // its settings for later paragraphs.
    memcpy(def, g->pabdef_template, sizeof def);
    if (STATUS status = BuilderEngine().apply_paragraph_string(item, kSectionParagraph, def)) return status;
    SetLastPABID(s);
    // Ids are 16 bits wide; one more after 0xFFFF would wrap to 0, which the sink takes as "no id
    // yet".
    if (s->highest_pabid == 0xFFFF) return kValueTooBig;
    *pabid = ++s->highest_pabid;
    StoreU16(def + offsetof(CDPABDEFINITION, PABID), *pabid);
    // The length is taken from the definition itself. One that is shorter than the structure or
    // longer than the buffer is replaced by the full template size, so the copy stays within def.
    WORD length = LoadU16(def + offsetof(CDPABDEFINITION, Header.Length));
    if (length > PABDEF_TEMPLATE_SIZE || length < sizeof(CDPABDEFINITION)) length = PABDEF_TEMPLATE_SIZE;
    // Changed in the shared template and not in a copy: OpenBody writes this template again so
    // that the body's paragraph uses the same definition.
    StoreU16(g->pabref_template + offsetof(CDPABREFERENCE, PABID), *pabid);
    STATUS status = CopyCDUpdated(s->paragraph_template, SIG_CD_PARAGRAPH, sizeof s->paragraph_template, g);
    if (!status) status = CopyCDUpdated(def, SIG_CD_PABDEFINITION, length, g);
    if (!status)
        status = CopyCDUpdated(g->pabref_template, SIG_CD_PABREFERENCE, sizeof g->pabref_template, g);
    return status;
}

// Writes a text record without characters, which carries only the font header of the item.
STATUS WriteItemText(OrvekRTItem* item, cd_generation_context* g) {
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(item, header);
    return GenerateCDText("", 0, header, g);
}

/* Steps 5 and 6: the section's hotspot opened. */
STATUS OpenHotspot(cd_generation_context* g) {
    // The bracket's begin has to precede the hotspot record. No matching end is written in this
    // function or its caller, since the section's body still follows.
    if (STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, g)) return status;
    static_assert(sizeof(CDHOTSPOTBEGIN) == kHotspotBeginSize, "the host form of a hotspot begin");
    // Zeroed so that the fields not set below, such as the length of trailing data, read as 0.
    BYTE record[kHotspotBeginSize] = {};
    StoreU16(record, SIG_CD_V4HOTSPOTBEGIN);
    StoreU16(record + 2, kHotspotBeginSize);
    StoreU16(record + offsetof(CDHOTSPOTBEGIN, Type), kSectionHotspotType);
    StoreU32(record + offsetof(CDHOTSPOTBEGIN, Flags), kSectionHotspotFlags);
    return CopyCDUpdated(record, SIG_CD_V4HOTSPOTBEGIN, sizeof record, g);
}

// What BarFont settles for WriteBar. With parse_failed set, WriteBar takes the caller's default
// colour and zero flags in place of rgb and flags.
struct bar_colour {
    WORD palette = 0;
    DWORD rgb = 0;
    WORD flags = 0;
    bool parse_failed = false;
};

/* Step 3's font and colour of the bar. */
FONTID BarFont(chunkproc_info* s, rtitem_fields* fields, const DWORD* font_id, DWORD default_colour,
               const char* props, bar_colour* c) {
    BYTE* text_template = fields ? fields->internal->text_template : nullptr;
    // The caller's font stays in the item's text template until OpenBody puts the default font
    // there.
    if (font_id && text_template) StoreU32(text_template + offsetof(CDTEXT, FontID), *font_id);
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(s->generation.item, header);
    FONTID font = font_id ? *font_id : LoadU32(header + offsetof(CDTEXT, FontID));
    char value[PROPERTY_MAX_VALUE + 1];
    // A BorderColor property comes before the default colour. The default is used only when the
    // caller also gave a font; with neither, rgb stays 0.
    if (props && ExtractProperty(props, "BorderColor=", value) && *value) {
        if (ParseColorString(value, &c->palette, &c->rgb, &c->flags)) c->parse_failed = true;
    } else if (font_id) {
        c->rgb = default_colour;
    }
    DWORD rgb = 0;
    WORD extended = 0;
    ApplyFontOverride(&font, &rgb, &extended, &s->font_override[0], &s->font_override_apply[0]);
    // Zero means that the override brought no colour, so the colour chosen above stays. The
    // override's flags likewise replace the earlier ones only when they are non-zero.
    if (rgb) {
        c->rgb = rgb;
        if (extended) c->flags = extended;
    }
    return font;
}

/* Steps 7 to 10: the bar opened, with its title, colour and border kind. */
STATUS WriteBar(chunkproc_info* s, const bar_style& style, FONTID font, const bar_colour& c,
                DWORD default_colour) {
    cd_generation_context* g = &s->generation;
    if (STATUS status = GenerateCDBegin(SIG_CD_BAR, 0, g)) return status;
    const char* title = s->text_operand1 ? s->text_operand1 : "";
    const size_t n = strnlen(title, kLongestTitle);
    /* The length word counts the title with its terminating zero. */
    const WORD lengthWord = WORD(kBarTitle + n + 1 + 1);
    // The buffer and the copied length are rounded up to even while the length word keeps the
    // exact count: a title of 5 characters gives 14 + 5 + 2 = 21 in the word and 22 bytes written.
    const DWORD length = (DWORD(lengthWord) + 1) & ~DWORD(1);
    // The block is zero-initialised, which supplies the title's terminating zero and the padding,
    // since only the title's n characters are copied.
    std::unique_ptr<BYTE[]> bar(new (kCounted) BYTE[length]());
    if (!bar) return kNoMemory;
    ByteWriter w(bar.get(), length);
    w.U16(SIG_CD_BAR);
    w.U16(lengthWord);
    w.U32(style.flags);
    w.U32(font);
    w.U16(c.palette);
    memcpy(bar.get() + kBarTitle, title, n);
    if (STATUS status = CopyCDUpdated(bar.get(), SIG_CD_BAR, length, g)) return status;

    const DWORD rgb = c.parse_failed ? default_colour : c.rgb;
    if (STATUS status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), rgb, c.parse_failed ? 0 : c.flags, g))
        return status;
    // Sub-kinds 0 to 4 get this extra record inside the bar's bracket; kNoSubKind and numbers from
    // "#12" upwards do not.
    if (style.sub_kind < kSubKindsWithRecord) {
        BYTE kind[kBorderKindSize] = {kBorderKindSignature, kBorderKindSize};
        StoreU16(kind + 2, 1);
        StoreU16(kind + 4, 0x80);
        // PostReply is stored as 3 + 16 = 19; the other sub-kinds are stored unchanged.
        const DWORD value = style.sub_kind + (style.sub_kind == kSubKindPostReply ? kPostReplyExtra : 0);
        StoreU32(kind + 12, value);
        if (STATUS status = CopyCDUpdated(kind, kBorderKindSignature, sizeof kind, g)) return status;
    }
    return 0;
}

/* Step 12: the body's first paragraph in the plain default font. */
STATUS OpenBody(chunkproc_info* s, rtitem_fields* fields) {
    cd_generation_context* g = &s->generation;
    // Replaces the font that BarFont may have stored, so that the body's text does not take on the
    // bar's font.
    if (fields)
        StoreU32(fields->internal->text_template + offsetof(CDTEXT, FontID),
                 FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));
    STATUS status = WriteItemText(g->item, g);
    if (!status)
        status = CopyCDUpdated(s->paragraph_template, SIG_CD_PARAGRAPH, sizeof s->paragraph_template, g);
    if (!status)
        status = CopyCDUpdated(g->pabref_template, SIG_CD_PABREFERENCE, sizeof g->pabref_template, g);
    // When the node being worked on is not text, an empty text is put after the reference. The
    // sink keeps it, because the reference in between has reset its state for repeated empty
    // texts.
    if (!status && s->current_node && s->current_node->record_type != SIG_CD_TEXT)
        status = WriteItemText(g->item, g);
    return status;
}

}  // namespace

// Returns kBadArgument without a state or session, before anything is written. font_id may be
// null; the bar then takes the font of the item's text header.
STATUS GenerateSectionBegin(chunkproc_info* s, const DWORD* font_id, DWORD default_colour) {
    if (!s || !s->session) return kBadArgument;
    OrvekRTItem* item = s->generation.item;
    rtitem_fields* fields = ItemFields(item);
    // Fields without an internal block count as no fields, so the helpers need to test only one
    // pointer before they reach the text template.
    if (fields && !fields->internal) fields = nullptr;
    const char* props = s->session->operation_properties;

    WORD pabid = 0;
    STATUS status = OpenParagraph(s, item, &pabid);
    if (!status) status = WriteItemText(item, &s->generation);
    if (!status) status = OpenHotspot(&s->generation);
    if (status) return status;

    bar_colour colour;
    const FONTID font = BarFont(s, fields, font_id, default_colour, props, &colour);
    if ((status = WriteBar(s, BarStyle(props), font, colour, default_colour)) != 0) return status;
    // Closes the bar's bracket only; the hotspot's bracket stays open around the body.
    if ((status = GenerateCDEnd(SIG_CD_BAR, 0, &s->generation)) != 0) return status;
    return OpenBody(s, fields);
}
