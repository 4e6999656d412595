/* Appliers of property strings to identity, border and table records. Values
 * that do not parse leave the field as it was; nothing is reported. */
#include "records/recprops.h"
#include "records/records_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "records/chunkproc.h"
#include "session/colours.h"
#include "session/csslength.h"
#include "session/props.h"

// Names are matched through Same, so case does not matter. IMAGE and GRAPHIC share the value 10,
// so a stored 10 does not tell which of the two was written.
const border_style_choice BorderStyleChoices[12] = {
    {"NONE", 0},   {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},   {"OUTSET", 4}, {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

namespace {

// Whole-text comparison without regard to case, whereas Starts accepts anything that follows the
// given prefix.
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
bool Starts(const std::string& a, const char* b) { return strncasecmp(a.c_str(), b, std::strlen(b)) == 0; }
// Inches to twips at 1,440 to the inch, with the fraction dropped: "0.5" gives 720. Text without a
// leading number, zero and negative values give 0; the negated test also catches NaN. Anything
// from 65535 up is held at 65535, so "50" (72000) does not wrap.
WORD Twips(const std::string& inches) {
    double v = std::atof(inches.c_str()) * 1440.0;
    if (!(v > 0)) return 0;
    return v >= 65535.0 ? (WORD)65535 : (WORD)v;
}
// Reads the leading integer and ignores what follows it, so "5px" gives 5 and text without a
// number gives 0.
WORD Whole(const std::string& text) { return (WORD)std::atoi(text.c_str()); }

/* A COLOR_VALUE at `at`: the RGB flag added, then red, green and blue. */
void SetColorValue(BYTE* r, DWORD size, size_t at, DWORD rgb) {
    // The flags word is read before it is rewritten so that bits already set survive. The three
    // colour bytes follow directly: for offset 36 they are bytes 38, 39 and 40.
    ByteWriter w(r, size, at);
    w.U16((WORD)(ByteView(r, size).U16Or(at, 0) | COLOR_FLAGS_RGB));
    w.U8(RGB_RED(rgb));
    w.U8(RGB_GREEN(rgb));
    w.U8(RGB_BLUE(rgb));
}

// Edits a local copy of the flags word at byte 12 and stores it once at the end, so properties
// that are absent leave their bits alone.
void ApplyTableBegin(BYTE* r, DWORD size, const char* props) {
    WORD flags = ByteView(r, size).U16Or(12, 0);
    std::string v;
    if (PropertyText(props, "TableWidth=", &v) && Starts(v, "FIT")) flags |= 0x0001;
    // RowDisplay decides alone when it is present: any value but BASIC sets 0x0040. TabSide counts
    // only in its absence, since naming a side for tabs implies a tabbed table.
    if (PropertyText(props, "RowDisplay=", &v)) {
        if (Same(v, "BASIC"))
            flags &= (WORD)~0x0040;
        else
            flags |= 0x0040;
    } else if (PropertyText(props, "TabSide=", &v)) {
        flags |= 0x0040;
    }
    // The two style bits exclude each other, so both are cleared first; a style outside the two
    // groups leaves them clear.
    if (PropertyText(props, "CellBorderStyle=", &v)) {
        flags &= (WORD)~0x000C;
        if (Starts(v, "Groove") || Starts(v, "Emboss"))
            flags |= 0x0004;
        else if (Starts(v, "Ridge") || Starts(v, "Extrude"))
            flags |= 0x0008;
    }
    // SOLID is the union of the bits of the seven styles listed below it. A style adds its bits to
    // those already set: TOP on a record holding 0x0200 gives 0x0300.
    if (PropertyText(props, "TableColorStyle=", &v)) {
        static const struct {
            const char* name;
            WORD bits;
        } styles[] = {{"NONE", 0},
                      {"SOLID", 0x6F80},
                      {"ALTERNATING_ROWS", 0x0800},
                      {"ALTERNATING_COLUMNS", 0x0400},
                      {"LEFT_TOP", 0x0080},
                      {"LEFT", 0x0200},
                      {"RIGHT_TOP", 0x2000},
                      {"RIGHT", 0x4000},
                      {"TOP", 0x0100}};
        for (const auto& s : styles)
            if (Same(v, s.name)) {
                // Zero bits mark NONE. Adding zero would change nothing, so the whole group is
                // cleared instead.
                if (s.bits == 0)
                    flags &= (WORD)~0x6F80;
                else
                    flags |= s.bits;
                break;
            }
    }
    PutU16(r, size, 12, flags);
}

// The flags at byte 4 are gathered in a local and stored last, but the viewer at byte 20 is
// written at once because the TabSide step reads it back. The init argument marks a new record:
// several clearing steps are skipped for it, and some defaults are filled in.
void ApplyPreTable(BYTE* r, DWORD capacity, const char* props, BOOL init) {
    const ByteView record(r, capacity);
    DWORD flags = record.U32Or(4, 0);
    std::string v, t, side;
    const bool hasSide = PropertyText(props, "TabSide=", &side);
    if (PropertyText(props, "RowDisplay=", &v)) {
        // -1 means that no viewer was recognised, and byte 20 then stays as it is.
        int viewer = -1;
        bool clearTabs = false;
        if (Same(v, "BASIC"))
            viewer = 0, clearTabs = true;
        else if (Same(v, "TABBED"))
            viewer = 4, clearTabs = true;
        else if (Same(v, "TABBED_PROGRAMMABLE"))
            viewer = 5, flags |= 0x88;
        else if (Same(v, "PROGRAMMABLE"))
            viewer = 5, flags |= 0x8, clearTabs = true;
        else if (Same(v, "CAPTIONS"))
            viewer = 8, clearTabs = true;
        else if (Same(v, "ANIMATED")) {
            // Set before the transition is looked at, so an existing record loses 0x80 even when
            // the transition is unknown and the viewer is kept. Without a transition the viewer is
            // 1.
            clearTabs = true;
            if (!PropertyText(props, "Transition=", &t))
                viewer = 1;
            else if (Same(t, "ADVANCE_ON_CLICK"))
                viewer = 1;
            else if (Same(t, "CONTINUALLY"))
                viewer = 2;
            else if (Same(t, "ONCE"))
                viewer = 3;
            else if (Same(t, "ONCE_ON_CLICK"))
                viewer = 6;
        }
        if (viewer >= 0) PutU8(r, capacity, 20, (BYTE)viewer);
        // TABBED_PROGRAMMABLE does not ask for this, since it has just set 0x80 as part of 0x88.
        if (clearTabs && !init) flags &= ~(DWORD)0x80;
    } else if (hasSide && !(flags & 0x80)) {
        // A side without RowDisplay makes the table tabbed (4). With 0x80 set the viewer is left
        // alone, because TABBED_PROGRAMMABLE pairs that flag with viewer 5.
        PutU8(r, capacity, 20, 4);
    }
    // A side matters only with tabs: after RowDisplay=CAPTIONS on an existing record the viewer is
    // 8 and 0x80 is clear, so TabSide is ignored.
    if (hasSide && (record.U8Or(20, 0) == 4 || (flags & 0x80))) {
        DWORD bit = Same(side, "Left") ? 0x100 : Same(side, "Bottom") ? 0x200 : Same(side, "Right") ? 0x400 : 0;
        // Top has no bit of its own, so it is tested by name to tell it from an unknown side. On
        // an existing record Top clears 0x700, while an unknown side changes nothing.
        if (bit || Same(side, "Top")) {
            if (!init) flags &= ~(DWORD)0x700;
            flags |= bit;
        }
    }
    if (PropertyText(props, "BorderEffects=", &v)) {
        if (Same(v, "DROP_SHADOW"))
            flags |= 0x4;
        else
            flags &= ~(DWORD)0x4;
    }
    WORD index = 0;
    DWORD rgb = 0;
    if (PropertyText(props, "CellBorderColor=", &v) &&
        ParseColorString(v.c_str(), &index, &rgb, nullptr) == 0) {
        // The flag follows whether the colour is nonzero: black clears 0x20, yet its colour value
        // is still stored.
        if (rgb)
            flags |= 0x20;
        else
            flags &= ~(DWORD)0x20;
        SetColorValue(r, capacity, 36, rgb);
    } else if (init) {
        // Reached when the colour is absent or does not parse; only the word at 36 is set.
        PutU16(r, capacity, 36, 1);
    }
    // These defaults must come before the two explicit colours, which overwrite them. With
    // TableColorStyle=TOP and only TableColor given, byte 28 keeps 0x808080 and byte 32 takes the
    // given colour.
    if (init && PropertyText(props, "TableColorStyle=", &v) && !Same(v, "NONE")) {
        PutU32(r, capacity, 32, 0xC0C0C0);
        PutU32(r, capacity, 28, 0x808080);
    }
    if (PropertyText(props, "TableColor=", &v))
        PutU32(r, capacity, 32, TranslateColorToDWORD(v.c_str(), nullptr));
    if (PropertyText(props, "TableBodyColor=", &v))
        PutU32(r, capacity, 28, TranslateColorToDWORD(v.c_str(), nullptr));
    if (PropertyText(props, "MinRowHeight=", &v)) PutU16(r, capacity, 22, Twips(v));
    if (PropertyText(props, "TableName=", &v) && capacity >= PRETABLE_FIXED_SIZE) {
        /* The name (even length, zero pad counted) is cut to the record's room. */
        size_t room = capacity - PRETABLE_FIXED_SIZE;
        size_t n = v.size();
        // The pad byte must fit too: with 7 bytes of room a 7-character name is cut to 6, while
        // with 8 bytes it stays whole and is padded to 8.
        if (n + (n & 1) > room) n = room & ~(size_t)1;
        if (n > 0xFFF0) n = 0xFFF0;
        std::memcpy(r + PRETABLE_FIXED_SIZE, v.data(), n);
        if (n & 1) r[PRETABLE_FIXED_SIZE + n++] = 0;
        // Both lengths include the pad: a 5-character name stores 6 here and 54 as the record
        // length.
        PutU16(r, capacity, 42, (WORD)n);
        PutU16(r, capacity, 2, (WORD)(PRETABLE_FIXED_SIZE + n));
    }
    if (PropertyText(props, "TableWidth=", &v)) {
        if (Starts(v, "FIT")) {
            flags |= 0x1;
            if (Same(v, "FIT_TO_WINDOW")) flags |= 0x40;
        } else if (!init) {
            // A width that is not one of the FIT values removes both fit bits, but only from an
            // existing record.
            flags &= ~(DWORD)0x41;
        }
    }
    PutU32(r, capacity, 4, flags);
}

// The indent and the equal-tabs word are stored before the font is parsed, so they stay changed
// when a font status is returned. The font fields, from byte 48 on, are touched only when the word
// at 40 is above 13.
WORD ApplyDataExtension(chunkproc_info* info, BYTE* r, DWORD size, const char* props, BOOL init) {
    const ByteView record(r, size);
    std::string v;
    if (PropertyText(props, "TabIndent=", &v)) PutU16(r, size, 14, Twips(v));
    if (PropertyText(props, "TabsEqual=", &v)) PutU16(r, size, 12, Same(v, "YES") ? 1 : 0);
    if (record.U16Or(40, 0) > 13 && PropertyText(props, "TabFont=", &v)) {
        // A new record needs this base font first, because the override below is applied on top of
        // whatever byte 48 holds.
        if (init) PutU32(r, size, 48, FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));
        font_spec scratch[2];
        font_apply_flags scratchApply[2];
        // With an info the parse overwrites its font scratch; without one, local arrays serve.
        // Only entry 0 is applied here.
        font_spec* fspec = info ? info->font_override : scratch;
        font_apply_flags* apply = info ? info->font_override_apply : scratchApply;
        WORD status =
            ParseFontString(v.c_str(), nullptr, info ? info->generation.item : nullptr, fspec, apply);
        if (status) return status;
        FONTID font = record.U32Or(48, 0);
        DWORD rgb = 0;
        WORD extended = 0;
        ApplyFontOverride(&font, &rgb, &extended, &fspec[0], &apply[0]);
        // A size of zero becomes 10; face, attributes and colour are kept.
        if (FONTID_SIZE(font) == 0)
            font = FONTID_MAKE(FONTID_FACE(font), FONTID_ATTRIB(font), FONTID_COLOR(font), 10);
        PutU32(r, size, 48, font);
        // A nonzero RGB from the font string wins; zero counts as not given, and the palette entry
        // of the font's colour is used. If that colour is outside the palette, rgb stays as
        // ApplyFontOverride left it.
        if (!fspec[0].rgb && FONTID_COLOR(font) < PALETTE_COLORS)
            rgb = RGB_TABLE[FONTID_COLOR(font)];
        else if (fspec[0].rgb)
            rgb = fspec[0].rgb;
        PutU16(r, size, 56, 1);
        ByteWriter color(r, size, 58);
        color.U8(RGB_RED(rgb));
        color.U8(RGB_GREEN(rgb));
        color.U8(RGB_BLUE(rgb));
        color.U8(0);
    }
    return 0;
}

}  // namespace

// Collects all six texts as copies first and writes the record only afterwards, so earlier may
// point at the same buffer as record. Each text comes from the properties, else from the earlier
// record, else is empty. A buffer shorter than the fixed part is left untouched.
WORD ApplyPropertiesToIDNAMERecord(LSXLsiSession*, BYTE* record, DWORD capacity, const BYTE* earlier,
                                   const char* prefix, const char* props, const char* extra) {
    static const char* const keys[6] = {
        "HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="};
    if (!record || capacity < IDNAME_FIXED_SIZE) return 0;
    std::string pre = prefix ? prefix : "";
    std::string texts[6];
    WORD result = 0;
    size_t earlierOffset = IDNAME_FIXED_SIZE;
    for (int i = 0; i < 6; ++i) {
        /* The earlier record's texts are read as its fixed part declares them. */
        WORD earlierLength = earlier ? LoadU16(earlier + 4 + 2 * i) : 0;
        std::string v;
        bool present = PropertyText(props, (pre + keys[i]).c_str(), &v);
        // The last text is also accepted under the shorter key, with the same prefix.
        if (!present && i == 5) present = PropertyText(props, (pre + "Name=").c_str(), &v);
        if (present) {
            // A nonempty value counts as a change even if it equals the old text; an empty one
            // counts only when the record declared a nonzero length.
            if (!v.empty() || ByteView(record, capacity).U16Or(4 + 2 * i, 0) != v.size()) result = 1;
            texts[i] = v;
        } else if (earlierLength) {
            texts[i].assign((const char*)earlier + earlierOffset, earlierLength);
        } else {
            texts[i].clear();
        }
        // The extra text joins the HTMLOther text after a space, whether that text was given,
        // inherited or empty.
        if (i == 4 && extra && *extra) {
            texts[i] += ' ';
            texts[i] += extra;
            result = 1;
        }
        // The earlier texts lie end to end, so the offset moves on even when a text was replaced:
        // with lengths 3 and 5 the second starts at 29 and the third at 34.
        earlierOffset += earlierLength;
    }
    /* Texts are cut to the room the caller's buffer has. */
    size_t room = capacity - IDNAME_FIXED_SIZE;
    // Keeps the total length within the 16-bit length field at byte 2.
    if (room > 0xFFFF - IDNAME_FIXED_SIZE) room = 0xFFFF - IDNAME_FIXED_SIZE;
    size_t at = IDNAME_FIXED_SIZE;
    for (int i = 0; i < 6; ++i) {
        // Room goes to the texts in key order: with 10 bytes of room, texts of 6 and 8 bytes are
        // stored as 6 and 4, and the rest become empty.
        size_t n = texts[i].size() < room ? texts[i].size() : room;
        std::memcpy(record + at, texts[i].data(), n);
        PutU16(record, capacity, 4 + 2 * i, (WORD)n);
        at += n;
        room -= n;
    }
    PutU16(record, capacity, 2, (WORD)at);
    return result;
}

// The record must have 60 bytes, as no capacity is passed. Style is applied before the widths, so
// explicit thicknesses still take effect after style NONE has zeroed them.
WORD ApplyPropertiesToBorderRecord(LSXLsiSession*, WORD signature, BYTE* r, const char* props, BOOL init) {
    if (signature != SIG_CD_BORDERINFO || !r) return 0;
    if (init) {
        PutU16(r, BORDERINFO_SIZE, 26, 12);
        for (size_t at = 10; at <= 16; at += 2) PutU16(r, BORDERINFO_SIZE, at, 0);
    }
    std::string v;
    if (PropertyText(props, "BorderStyle=", &v))
        for (const border_style_choice& c : BorderStyleChoices)
            if (Same(v, c.name)) {
                PutU16(r, BORDERINFO_SIZE, 8, c.value);
                if (c.value == 0)
                    for (size_t at = 10; at <= 16; at += 2) PutU16(r, BORDERINFO_SIZE, at, 0);
                break;
            }
    static const struct {
        const char* key;
        size_t at;
    } widths[] = {{"BorderThicknessTop=", 10},
                  {"BorderThicknessLeft=", 12},
                  {"BorderThicknessBottom=", 14},
                  {"BorderThicknessRight=", 16}};
    /* A side without a width of its own takes the common one, read once. */
    std::string common;
    // -1 means not looked up yet, 0 absent, 1 present. When every side has its own width the
    // common key is never searched.
    int hasCommon = -1;
    for (const auto& w : widths) {
        bool present = PropertyText(props, w.key, &v);
        if (!present) {
            if (hasCommon < 0) hasCommon = PropertyText(props, "BorderThickness=", &common) ? 1 : 0;
            if (hasCommon) v = common, present = true;
        }
        if (present) PutU16(r, BORDERINFO_SIZE, w.at, CalculatedPXSize(v.c_str(), 0));
    }
    static const struct {
        const char* key;
        size_t at;
    } outer[] = {{"OuterTop=", 36}, {"OuterLeft=", 38}, {"OuterBottom=", 40}, {"OuterRight=", 42}};
    for (const auto& o : outer)
        if (PropertyText(props, o.key, &v)) PutU16(r, BORDERINFO_SIZE, o.at, CalculatedPXSize(v.c_str(), 0));
    if (PropertyText(props, "BorderEffects=", &v)) {
        std::string s;
        if (Same(v, "DROP_SHADOW")) {
            PutU16(r, BORDERINFO_SIZE, 24, (WORD)(ByteView(r, BORDERINFO_SIZE).U16Or(24, 0) | 0x0001));
            // Without BorderShadow an existing record keeps its shadow width and a new one gets
            // 12. Effects other than DROP_SHADOW and NONE change neither the flag nor the width.
            if (PropertyText(props, "BorderShadow=", &s))
                PutU16(r, BORDERINFO_SIZE, 26, Whole(s));
            else if (init)
                PutU16(r, BORDERINFO_SIZE, 26, 12);
        } else if (Same(v, "NONE")) {
            PutU16(r, BORDERINFO_SIZE, 24, (WORD)(ByteView(r, BORDERINFO_SIZE).U16Or(24, 0) & ~0x0001));
            PutU16(r, BORDERINFO_SIZE, 26, 0);
        }
    }
    WORD index = 0;
    DWORD rgb = 0;
    if (PropertyText(props, "BorderColor=", &v) && ParseColorString(v.c_str(), &index, &rgb, nullptr) == 0)
        SetColorValue(r, BORDERINFO_SIZE, 44, rgb);
    static const struct {
        const char* key;
        size_t at;
    } padding[] = {{"PaddingTop=", 28}, {"PaddingLeft=", 30}, {"PaddingBottom=", 32}, {"PaddingRight=", 34}};
    for (const auto& p : padding)
        if (PropertyText(props, p.key, &v)) PutU16(r, BORDERINFO_SIZE, p.at, Whole(v));
    return 0;
}

// Defaults are written before the flags are read, so the 0x4 of a new record is carried into the
// final store unless FitToWindow=No removes it.
WORD ApplyPropertiesToHRuleRecord(LSXLsiSession*, WORD signature, BYTE* r, const char* props, BOOL init) {
    if (signature != SIG_CD_HORIZONTALRULE || !r) return 0;
    const DWORD size = HORIZONTALRULE_SIZE;
    if (init) {
        PutU16(r, size, 0, SIG_CD_HORIZONTALRULE);
        PutU16(r, size, 2, HORIZONTALRULE_SIZE);
        PutU32(r, size, 4, 0x4);
        PutU16(r, size, 8, 100);
        PutU16(r, size, 10, 7);
    }
    DWORD flags = ByteView(r, size).U32Or(4, 0);
    std::string v;
    if (PropertyText(props, "FitToWindow=", &v)) {
        if (Same(v, "Yes"))
            flags |= 0x4;
        else if (Same(v, "No"))
            flags &= ~(DWORD)0x4;
    }
    if (PropertyText(props, "No3DShadow=", &v)) {
        if (Same(v, "Yes"))
            flags |= 0x8;
        else if (Same(v, "No"))
            flags &= ~(DWORD)0x8;
    }
    // Each colour is stored as an index word, and its bit tells whether it is in use. The value
    // "none" stores 0xFFFF and clears the bit; text that does not parse leaves both as they were.
    static const struct {
        const char* key;
        size_t at;
        DWORD bit;
    } colours[] = {{"Color=", 12, 0x1}, {"GradientColor=", 14, 0x2}};
    for (const auto& c : colours) {
        if (!PropertyText(props, c.key, &v)) continue;
        WORD index = 0;
        DWORD rgb = 0;
        if (Same(v, "none")) {
            PutU16(r, size, c.at, 0xFFFF);
            flags &= ~c.bit;
        } else if (ParseColorString(v.c_str(), &index, &rgb, nullptr) == 0) {
            PutU16(r, size, c.at, index);
            flags |= c.bit;
        }
    }
    PutU32(r, size, 4, flags);
    return 0;
}

WORD ApplyPropertiesToGraphicRecord(LSXLsiSession*, WORD, BYTE*, const char*) { return 0; }

// Chooses the applier by signature. Only the data extension uses info and can return a nonzero
// status; the border applier is not given the capacity and relies on a full-size record.
WORD ApplyPropertiesToTableRecord(LSXLsiSession* session, chunkproc_info* info, WORD signature, BYTE* record,
                                  DWORD capacity, const char* props, BOOL init) {
    if (!record) return 0;
    switch (signature) {
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
            ApplyTableBegin(record, capacity, props);
            return 0;
        case SIG_CD_PRETABLEBEGIN:
            ApplyPreTable(record, capacity, props, init);
            return 0;
        case SIG_CD_TABLEDATAEXTENSION:
            return ApplyDataExtension(info, record, capacity, props, init);
        case SIG_CD_BORDERINFO:
            return ApplyPropertiesToBorderRecord(session, signature, record, props, init);
        default:
            return 0;
    }
}
