/* Attribute records read back as property text (identity, timer, table,
 * image-map, rule, caption, alternate text, layer records). */
#include "records/attrtext.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "session/colours.h"
#include "records/fonts.h"
#include "records/records.h"
#include "session/csslength.h"

namespace {

// Turns the attribute records of rich text into property text such as Key='value'. Each Calculate
// function checks the record's signature and length, reads fields at fixed byte offsets and
// appends to the caller's buffer through Out, returning 0 whether or not it wrote anything. The
// selector is either the index of one property or the ATTR_ALL value of its group. Where a done
// array is taken, it is shared state: a key marked by one record is skipped in the next, so the
// order of calls decides which record supplies it. The buffer must hold NUL-ended text on entry,
// because new text goes after it.
constexpr size_t kIdnameFixed = 26;
constexpr DWORD kRuleColour = 0x1, kRuleGradient = 0x2, kRuleFit = 0x4, kRuleNoShadow = 0x8;
constexpr WORD kAutoCellWidth = 0x0001, kEmbossed = 0x0004, kExtruded = 0x0008;
constexpr WORD kLeftTop = 0x0080, kTop = 0x0100, kLeft = 0x0200, kAltColumns = 0x0400, kAltRows = 0x0800,
               kRightTop = 0x2000, kRight = 0x4000;
// All seven style bits together, 0x6F80. Each bit also means a style of its own, so a test for
// solid must compare the masked flags with the whole value.
constexpr WORD kSolid = kLeftTop | kTop | kLeft | kAltColumns | kAltRows | kRightTop | kRight;
constexpr DWORD kPreAutoWidth = 0x1, kPreShadow = 0x4, kPreWindowWidth = 0x40, kPreShowTabs = 0x80,
                kPreTabsLeft = 0x100, kPreTabsBottom = 0x200, kPreTabsRight = 0x400;
// A static_assert in the positioning function ties this to sizeof(LENGTH_VALUE); the length check
// for box sizes relies on it.
constexpr size_t kLengthValueSize = 24;

/* Appends to a bounded text: never past size - 1, always NUL-ended. */
class Out {
public:
    // A null text gets size 0, which turns every Put into a no-op. Text already present is kept
    // and continued; if no NUL is found within size - 1 bytes, one is set at the last place and
    // the buffer counts as full.
    Out(char* text, size_t size) : text_(text), size_(text ? size : 0) {
        used_ = size_ ? strnlen(text_, size_ - 1) : 0;
        if (size_) text_[used_] = '\0';
    }
    __attribute__((format(printf, 2, 3))) void Put(const char* format, ...) {
        // Stops when only the NUL still fits. Adding to used_ rather than subtracting from size_
        // keeps the test right for size 0.
        if (used_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text_ + used_, size_ - used_, format, args);
        va_end(args);
        // A failed format may have left part of its output, so the text is ended again where it
        // stood before.
        if (n < 0) {
            text_[used_] = '\0';
            return;
        }
        // vsnprintf returns the length it wanted, not the length it wrote. With size 16, 10 used
        // and 9 wanted, only 5 characters fit and used_ becomes 15, the place of the NUL.
        used_ += size_t(n) < size_ - used_ ? size_t(n) : size_ - used_ - 1;
    }
    char* text() { return text_; }
    size_t size() const { return size_; }

private:
    char* text_;
    size_t size_;
    size_t used_ = 0;
};

/* Whether a key is wanted: its own index, or all and the flag clear. */
bool Want(WORD selector, WORD index, WORD all, const DWORD* done) {
    // The flag counts before the selector: a key marked done is refused even when it is asked for
    // by its own index. A null array means no key was written yet.
    if (done && done[index]) return false;
    return selector == index || selector == all;
}
void Done(DWORD* done, WORD index) {
    if (done) done[index] = 1;
}

/* "Key=value " or the value alone. */
void KeyValue(Out& out, const char* key, const char* value, BOOL valueOnly) {
    if (valueOnly)
        out.Put("%s", value);
    else
        out.Put("%s=%s ", key, value);
}

/* The hex form of a palette index, or rgb() of a DWORD colour. */
void TableColourText(DWORD value, char* text) {
    // Value 0 is not looked up and comes out as rgb(0,0,0). The search starts at index 1, and a
    // colour that matches no palette entry takes the rgb() form as well. The text needs
    // COLOR_TEXT_SIZE bytes.
    if (value) {
        for (WORD i = 1; i < PALETTE_COLORS; ++i)
            if (RGB_TABLE[i] == value) {
                CalculateColorString(i, text, COLOR_FORM_HEX);
                return;
            }
    }
    snprintf(text, COLOR_TEXT_SIZE, "rgb(%d,%d,%d)", RGB_RED(value), RGB_GREEN(value), RGB_BLUE(value));
}

length_value_info LengthAt(ByteView r, size_t at) {
    length_value_info v{};
    v.flags = r.U16Or(at + offsetof(LENGTH_VALUE, Flags), 0);
    // The double is copied bytewise because its place in the record need not be aligned. When the
    // record ends too soon, the value stays 0.
    if (r.Has(at + offsetof(LENGTH_VALUE, Length), sizeof(double)))
        memcpy(&v.value, r.data() + at + offsetof(LENGTH_VALUE, Length), sizeof(double));
    v.unit = r.U8Or(at + offsetof(LENGTH_VALUE, Units), 0);
    return v;
}

void PutLength(Out& out, const char* key, ByteView r, size_t at) {
    char length[64] = "";
    length_value_info v = LengthAt(r, at);
    FormatLengthValue(&v, length, sizeof length);
    out.Put("%s='%s' ", key, length);
}

/* A text between the delimiter its bytes allow. */
void PutQuoted(Out& out, const char* key, const char* text, size_t n) {
    const char d = ChooseDelimiter(text, int(n));
    out.Put("%s=%c%.*s%c ", key, d, int(n), text, d);
}

}  // namespace

char ChooseDelimiter(const char* text, int length) {
    // Only bytes before a NUL are searched, the same ones that "%.*s" prints. A null text or a
    // length of 0 or less takes the single quote.
    size_t n = (text && length > 0) ? strnlen(text, size_t(length)) : 0;
    // The first candidate missing from the text wins, so "it's" is put between double quotes. The
    // tilde is the last resort when all three occur, and is not itself looked for.
    for (char candidate : {'\'', '"', '|'})
        if (!n || !memchr(text, candidate, n)) return candidate;
    return '~';
}

// The record has six WORD lengths from byte 4 on, and the six texts lie one after another from
// byte 26 in the same order. The keys take the six indexes from base upwards, and prefix, if
// given, goes before each key name.
WORD CalculateAttributesIDNAMEString(const char* record, WORD signature, DWORD length, char* text, size_t size,
                                     WORD selector, const char* prefix, WORD base, WORD all, DWORD* done,
                                     BOOL valueOnly) {
    ByteView r(record, length);
    if ((signature != SIG_CD_IDNAME && signature != SIG_CD_CELL_IDNAME) || !r.Has(0, kIdnameFixed)) return 0;
    // One marked key out of the six is enough to skip the whole record, so two such records never
    // mix their texts under one done array.
    for (WORD i = 0; i < 6; ++i)
        if (done && done[base + i]) return 0;
    static const char* const kKeys[6] = {"HTMLId", "HTMLClass", "HTMLStyle", "HTMLTitle", "HTMLOther", "HTMLName"};
    Out out(text, size);
    size_t at = kIdnameFixed;
    for (WORD i = 0; i < 6; ++i) {
        size_t n = r.U16Or(4 + 2 * i, 0);
        /* A text running past the record is cut to it. */
        const size_t start = at < length ? at : length;
        if (n > length - start) n = length - start;
        // The position moves by the stored length, not the cut one. In a record of 40 bytes with
        // lengths 10 and 20, the second text starts at 36 and is cut to 4; the position is then
        // 56, so the third starts at 40 with nothing left.
        at += r.U16Or(4 + 2 * i, 0);
        const WORD index = WORD(base + i);
        // An empty text is written only when its own index is asked for. With the all selector it
        // is left out and stays unmarked.
        if (selector != index && !(selector == all && n)) continue;
        if (valueOnly)
            out.Put("%.*s", int(n), record + start);
        else
            out.Put("%s%s='%.*s' ", prefix ? prefix : "", kKeys[i], int(n), record + start);
        Done(done, index);
    }
    return 0;
}

WORD CalculateTableAttributesTIMERINFOString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done, BOOL valueOnly) {
    ByteView r(record, length);
    DWORD interval = 0;
    // The interval is the DWORD at byte 4; a record too short to hold it writes nothing.
    if (signature != SIG_CD_TIMERINFO || r.U32(4, &interval) != kOK) return 0;
    if (!Want(selector, 2, ATTR_ALL_TABLE, done)) return 0;
    Out out(text, size);
    if (valueOnly)
        out.Put("%lu", (unsigned long)interval);
    else
        out.Put("RowCycleMilliseconds=%lu ", (unsigned long)interval);
    Done(done, 2);
    return 0;
}

WORD CalculateAreaElementAttributesString(const record_storage* node, char* text, size_t size, WORD selector) {
    if (!node || node->record_type != SIG_CD_AREAELEMENT) return 0;
    ByteView r(node->data, node->record_length);
    if (!r.Has(0, 12)) return 0;
    Out out(text, size);
    // The shape codes 2, 3 and 4 have names of their own, and any other code reads as a rectangle.
    // There is no done array here, so each call writes again what its selector asks for.
    if (selector == 6 || selector == ATTR_ALL_AREA) {
        const WORD shape = r.U16Or(8, 0);
        out.Put("Shape=%s ", shape == 2 ? "circle" : shape == 3 ? "polygon" : shape == 4 ? "default" : "rectangle");
    }
    if (selector == 7 || selector == ATTR_ALL_AREA) out.Put("TabIndex=%d ", int(r.U16Or(10, 0)));
    return 0;
}

WORD CalculateMapElementAttributesString(const record_storage* node, char* text, size_t size, WORD selector) {
    if (!node || node->record_type != SIG_CD_MAPELEMENT) return 0;
    ByteView r(node->data, node->record_length);
    constexpr size_t kName = 36;
    // The name follows a fixed part of 36 bytes. This check must come before the subtraction
    // below, which would otherwise wrap for a shorter record.
    if (!r.Has(0, kName) || (selector != 0 && selector != ATTR_ALL_MAP)) return 0;
    size_t n = r.U16Or(8, 0);
    if (n > node->record_length - kName) n = node->record_length - kName;
    Out out(text, size);
    out.Put("MapName='%.*s' ", int(n), node->data + kName);
    return 0;
}

// With the all selector, settings at their default are left out; asked for alone, they are written
// as 'No' or 'none'. A caller that wants one value therefore gets an answer, unless its done flag
// is already set.
WORD CalculateHRuleAttributesString(const record_storage* node, char* text, size_t size, WORD selector,
                                    DWORD* done) {
    if (!node || node->record_type != SIG_CD_HORIZONTALRULE) return 0;
    ByteView r(node->data, node->record_length);
    if (!r.Has(0, 16)) return 0;
    constexpr WORD all = ATTR_ALL_HRULE;
    const DWORD flags = r.U32Or(4, 0);
    const WORD width = r.U16Or(8, 0), height = r.U16Or(10, 0), colour = r.U16Or(12, 0), gradient = r.U16Or(14, 0);
    Out out(text, size);
    if (Want(selector, 0, all, done)) {
        if (flags & kRuleFit)
            out.Put("FitToWindow='Yes' ");
        else if (selector == 0)
            out.Put("FitToWindow='No' ");
    }
    if (Want(selector, 7, all, done)) {
        if (flags & kRuleNoShadow)
            out.Put("No3DShadow='Yes' ");
        else if (selector == 7)
            out.Put("No3DShadow='No' ");
    }
    char value[COLOR_TEXT_SIZE] = "";
    if (Want(selector, 8, all, done)) {
        if (flags & kRuleColour) {
            const record_storage* next = node->next;
            // The colour may be given in full by a CDCOLOR record right after the rule. Its length
            // is checked first, because the whole structure is read through a cast below.
            const bool colourNext = next && next->record_type == SIG_CD_COLOR && next->record_length >= sizeof(CDCOLOR);
            const WORD colourFlags = colourNext ? ByteView(next->data, next->record_length).U16Or(2, 0) : 0;
            // The system and no-colour flags go before the colour itself. Without a colour record
            // behind the rule, the palette index in the rule is all there is to go by.
            if (colourNext && (colourFlags & COLOR_VALUE_FLAGS_SYSTEMCOLOR))
                strcpy(value, "system");
            else if (colourNext && (colourFlags & COLOR_VALUE_FLAGS_NOCOLOR))
                strcpy(value, "none");
            else if (colourNext)
                CalculateColorStringExt(colour, reinterpret_cast<const CDCOLOR*>(next->data), value, COLOR_FORM_HEX);
            else
                CalculateColorString(colour, value, COLOR_FORM_HEX);
            out.Put("Color='%s' ", value);
        } else if (selector == 8) {
            out.Put("Color='none' ");
        }
        // Marked even when no colour was written, so a later record under the same done array adds
        // none either.
        Done(done, 8);
    }
    if (Want(selector, 9, all, done)) {
        if (flags & kRuleGradient) {
            // The gradient colour comes from the palette index alone and reuses the buffer of the
            // rule colour, which has been written out by then.
            CalculateColorString(gradient, value, COLOR_FORM_HEX);
            out.Put("GradientColor='%s' ", value);
        } else if (selector == 9) {
            out.Put("GradientColor='none' ");
        }
        Done(done, 9);
    }
    if (Want(selector, 10, all, done)) {
        // The same field has two meanings: a percentage when the rule fits the window, otherwise a
        // measure divided by 1440, so that 2160 gives '1.5'.
        if (flags & kRuleFit)
            out.Put("Width='%d%%' ", int(width));
        else
            out.Put("Width='%3.1f' ", width / 1440.0);
    }
    if (Want(selector, 11, all, done)) out.Put("Height='%3.1f' ", height / 1440.0);
    return 0;
}

// Reads its choices from the flag word at byte 12. It shares key indexes with
// CalculateTableAttributesPRETABLEString; when that function ran first with the same done array,
// the keys it marked stand and are not written here.
WORD CalculateTableAttributesTABLEBEGINString(const char* record, WORD signature, DWORD length, char* text,
                                              size_t size, WORD selector, DWORD* done, BOOL valueOnly) {
    ByteView r(record, length);
    WORD flags = 0;
    if ((signature != SIG_CD_TABLEBEGIN && signature != SIG_CD_NESTEDTABLEBEGIN) || r.U16(12, &flags) != kOK)
        return 0;
    constexpr WORD all = ATTR_ALL_TABLE;
    Out out(text, size);
    if (Want(selector, 0, all, done)) {
        KeyValue(out, "TableWidth", (flags & kAutoCellWidth) ? "FIT_WITH_MARGINS" : "FIXED", valueOnly);
        Done(done, 0);
    }
    if (Want(selector, 1, all, done)) {
        KeyValue(out, "RowDisplay", "BASIC", valueOnly);
        Done(done, 1);
    }
    if (Want(selector, 6, all, done)) {
        // The order of the tests matters. Solid needs all seven bits and goes first, since any
        // single test would match it too. After that the first bit found wins, so kLeft and kTop
        // together give "Left".
        const char* style = (flags & kSolid) == kSolid ? "Solid"
                            : (flags & kAltRows)       ? "Alternating_Rows"
                            : (flags & kAltColumns)    ? "Alternating_Columns"
                            : (flags & kLeftTop)       ? "Left_Top"
                            : (flags & kLeft)          ? "Left"
                            : (flags & kRightTop)      ? "Right_Top"
                            : (flags & kRight)         ? "Right"
                            : (flags & kTop)           ? "Top"
                                                       : "NONE";
        KeyValue(out, "TableColorStyle", style, valueOnly);
        Done(done, 6);
    }
    if (Want(selector, 4, all, done)) {
        if (flags & kEmbossed)
            KeyValue(out, "CellBorderStyle", "GROOVE", valueOnly);
        else if (flags & kExtruded)
            KeyValue(out, "CellBorderStyle", "RIDGE", valueOnly);
        else if (selector == 4)
            KeyValue(out, "CellBorderStyle", "SOLID", valueOnly);
        Done(done, 4);
    }
    if (Want(selector, 5, all, done)) {
        // The colour is the same for every record of this kind, so it serves as the value when no
        // earlier record marked key 5.
        KeyValue(out, "CellBorderColor", "RGB0,0,0", valueOnly);
        Done(done, 5);
    }
    return 0;
}

WORD CalculateTableAttributesPRETABLEString(const char* record, WORD signature, DWORD length, char* text,
                                            size_t size, WORD selector, DWORD* done, BOOL valueOnly) {
    ByteView r(record, length);
    // The length of 41 covers the last byte read below, the blue part at offset 40.
    if (signature != SIG_CD_PRETABLEBEGIN || !r.Has(0, 41)) return 0;
    constexpr WORD all = ATTR_ALL_TABLE;
    const DWORD flags = r.U32Or(4, 0);
    Out out(text, size);
    if (Want(selector, 0, all, done)) {
        // The window flag counts only along with the auto flag: 0x41 gives FIT_TO_WINDOW, 0x01
        // FIT_WITH_MARGINS, and 0x40 alone is still FIXED.
        const char* width = !(flags & kPreAutoWidth)    ? "FIXED"
                            : (flags & kPreWindowWidth) ? "FIT_TO_WINDOW"
                                                        : "FIT_WITH_MARGINS";
        KeyValue(out, "TableWidth", width, valueOnly);
        Done(done, 0);
    }
    if (Want(selector, 1, all, done)) {
        // Codes 1, 2, 3 and 6 are animated displays that differ in their transition, 4 is tabbed,
        // 5 programmable and 8 captions. Any other code is written as BASIC.
        const BYTE viewer = r.U8Or(20, 0);
        const char* transition = viewer == 1   ? "ADVANCE_ON_CLICK"
                                 : viewer == 2 ? "CONTINUALLY"
                                 : viewer == 3 ? "ONCE"
                                 : viewer == 6 ? "ONCE_ON_CLICK"
                                               : nullptr;
        // The key goes out once, ahead of the branches, and the closing blank once after them, so
        // each branch adds only its value and any extra pair.
        if (!valueOnly) out.Put("RowDisplay=");
        if (transition) {
            if (valueOnly)
                out.Put("ANIMATED");
            else
                out.Put("ANIMATED Transition=%s", transition);
            // The transition has no step of its own and travels with RowDisplay, so its index 3 is
            // marked here along with 1.
            Done(done, 3);
        } else if (viewer == 4) {
            out.Put("TABBED");
            // The first side flag found in the order left, bottom, right is written; with none
            // set, TabSide is left out. The lone value is just TABBED.
            if (!valueOnly)
                out.Put("%s", (flags & kPreTabsLeft)     ? " TabSide=LEFT"
                              : (flags & kPreTabsBottom) ? " TabSide=BOTTOM"
                              : (flags & kPreTabsRight)  ? " TabSide=RIGHT"
                                                         : "");
        } else if (viewer == 5) {
            out.Put("%s", (flags & kPreShowTabs) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE");
        } else {
            out.Put("%s", viewer == 8 ? "CAPTIONS" : "BASIC");
        }
        if (!valueOnly) out.Put(" ");
        Done(done, 1);
    }
    char colour[COLOR_TEXT_SIZE];
    if (Want(selector, 8, all, done)) {
        TableColourText(r.U32Or(28, 0), colour);
        KeyValue(out, "TableBodyColor", colour, valueOnly);
        Done(done, 8);
    }
    if (Want(selector, 7, all, done)) {
        TableColourText(r.U32Or(32, 0), colour);
        KeyValue(out, "TableColor", colour, valueOnly);
        Done(done, 7);
    }
    if (Want(selector, 5, all, done)) {
        const int red = r.U8Or(38, 0), green = r.U8Or(39, 0), blue = r.U8Or(40, 0);
        // Black is passed over with the all selector and key 5 stays unmarked. A
        // CalculateTableAttributesTABLEBEGINString call that follows with the same done array can
        // then still write its RGB0,0,0.
        if (red + green + blue > 0 || selector == 5) {
            if (valueOnly)
                out.Put("RGB%d,%d,%d ", red, green, blue);
            else
                out.Put("CellBorderColor=RGB%d,%d,%d ", red, green, blue);
            Done(done, 5);
        }
    }
    // Without the shadow flag, the key is neither written nor marked unless index 11 itself is
    // asked for, which gives NONE.
    if (Want(selector, 11, all, done) && ((flags & kPreShadow) || selector == 11)) {
        KeyValue(out, "BorderEffects", (flags & kPreShadow) ? "DROP_SHADOW" : "NONE", valueOnly);
        Done(done, 11);
    }
    return 0;
}

// Writes what concerns the tabs: indent, equal width and font. The item is only passed on for the
// making of the font text.
WORD CalculateTableAttributesTABLEDATAEXTENSIONString(const char* record, WORD signature, DWORD length,
                                                      char* text, size_t size, WORD selector, OrvekRTItem* item,
                                                      DWORD* done, BOOL valueOnly) {
    ByteView r(record, length);
    if (signature != SIG_CD_TABLEDATAEXTENSION || !r.Has(0, 42)) return 0;
    constexpr WORD all = ATTR_ALL_TABLE;
    Out out(text, size);
    if (Want(selector, 27, all, done)) {
        const WORD indent = r.U16Or(14, 0);
        // An indent of 0 is left out of the full list but answered as 0.00 when asked for alone.
        // An indent of 360 gives 0.25.
        if (indent || selector == 27) {
            if (valueOnly)
                out.Put("%4.2f", indent / 1440.0);
            else
                out.Put("TabIndent=\"%4.2f\" ", indent / 1440.0);
        }
        Done(done, 27);
    }
    if (Want(selector, 26, all, done)) {
        const WORD equal = r.U16Or(12, 0);
        if (equal || selector == 26) {
            if (valueOnly)
                out.Put("%s", equal ? "Yes" : "No");
            else
                out.Put("TabsEqual=%s ", equal ? "Yes" : "No");
        }
        Done(done, 26);
    }
    if (Want(selector, 28, all, done)) {
        // The font is optional: the WORD at 40 must exceed 13 and the record must reach past the
        // colour at 56. That second test also covers the font id at 48, which lies before the
        // colour.
        if (r.U16Or(40, 0) > 13 && r.Has(56, sizeof(COLOR_VALUE))) {
            // CalculateFontStringInternal takes a CDCOLOR, while the record holds only the bare
            // COLOR_VALUE. A record is therefore put together here, with signature and length in
            // its first two bytes and the colour after them.
            BYTE colour[sizeof(CDCOLOR)] = {BYTE(SIG_CD_COLOR), BYTE(sizeof(CDCOLOR))};
            memcpy(colour + 2, record + 56, sizeof(COLOR_VALUE));
            char font[FONT_TEXT_SIZE] = "";
            CalculateFontStringInternal(r.U32Or(48, 0), reinterpret_cast<const CDCOLOR*>(colour), item, font, 2317);
            if (valueOnly)
                out.Put("%s", font);
            else
                out.Put("TabFont='%s' ", font);
        }
        // Marked even when the record holds no font, so the key is settled by the first record
        // that reaches this point.
        Done(done, 28);
    }
    return 0;
}

namespace {

/* A record of a fixed part of `fixed` bytes whose text (length at byte 4)
 * follows it, written as Name='text' when the selector wants bit `bit`. */
WORD QuotedTextAttribute(const char* record, WORD signature, DWORD length, char* text, size_t size, WORD selector,
                         DWORD* done, WORD wanted, size_t fixed, WORD bit, const char* name) {
    ByteView r(record, length);
    if (signature != wanted || !r.Has(0, fixed) || !Want(selector, bit, ATTR_ALL_GRAPHIC, done)) return 0;
    size_t n = r.U16Or(4, 0);
    // The stored length is cut to the bytes really there. The check for the fixed part above keeps
    // the subtraction from wrapping.
    if (n > length - fixed) n = length - fixed;
    Out out(text, size);
    PutQuoted(out, name, record + fixed, n);
    Done(done, bit);
    return 0;
}

}  // namespace

WORD CalculateGraphicAttributesCAPTIONString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done) {
    return QuotedTextAttribute(record, signature, length, text, size, selector, done, SIG_CD_CAPTION, 32, 1,
                               "Caption");
}

WORD CalculateGraphicAttributesALTTEXTString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done) {
    // Index 0 means the alternate text here but Top in CalculateLayerAttributesPOSITIONINGString,
    // and index 1 is likewise both Caption and Left. One done array passed to both kinds would let
    // the first suppress the second.
    return QuotedTextAttribute(record, signature, length, text, size, selector, done, SIG_CD_ALTTEXT, 12, 0,
                               "AltText");
}

WORD CalculateLayerAttributesPOSITIONINGString(const char* record, WORD signature, DWORD length, char* text,
                                               size_t size, WORD selector, DWORD* done) {
    ByteView r(record, length);
    // The whole structure must be present. The direct copies of the two offsets below have no
    // length check of their own and rest on this one.
    if (signature != SIG_CD_POSITIONING || !r.Has(0, sizeof(CDPOSITIONING))) return 0;
    constexpr WORD all = ATTR_ALL_GRAPHIC;
    Out out(text, size);
    if (Want(selector, 9, all, done)) {
        // The stored DWORD is read as signed, so 0xFFFFFFFF comes out as -1.
        out.Put("ZIndex=%d ", int(r.U32Or(offsetof(CDPOSITIONING, ZIndex), 0)));
        Done(done, 9);
    }
    if (Want(selector, 8, all, done)) {
        const BYTE scheme = r.U8Or(2, 0);
        out.Put("Scheme=%s ", scheme == 1 ? "absolute" : scheme == 2 ? "relative" : scheme == 3 ? "fixed" : "static");
        Done(done, 8);
    }
    double offsets[2];
    // Copied bytewise, as a double inside a record need not be aligned for a direct read.
    memcpy(&offsets[0], record + offsetof(CDPOSITIONING, BrowserLeftOffset), sizeof(double));
    memcpy(&offsets[1], record + offsetof(CDPOSITIONING, BrowserRightOffset), sizeof(double));
    const char* names[2] = {"BrowserLeftOffset", "BrowserRightOffset"};
    for (int i = 0; i < 2; ++i) {
        const WORD index = WORD(10 + i);
        if (!Want(selector, index, all, done)) continue;
        /* Offsets beyond a long's range are no whole number: 0. */
        const double v = offsets[i];
        // The bounds are those of a 32-bit long, so the result is the same where long is wider. A
        // fraction is cut toward zero: 12.9 gives 12 and -12.9 gives -12. A NaN fails both
        // comparisons and gives 0.
        const long whole = (v > -2147483648.0 && v < 2147483648.0) ? long(v) : 0;
        out.Put("%s=%ld ", names[i], whole);
        Done(done, index);
    }
    if (Want(selector, 0, all, done)) {
        PutLength(out, "Top", r, offsetof(CDPOSITIONING, Top));
        Done(done, 0);
    }
    if (Want(selector, 1, all, done)) {
        PutLength(out, "Left", r, offsetof(CDPOSITIONING, Left));
        Done(done, 1);
    }
    static_assert(sizeof(LENGTH_VALUE) == kLengthValueSize, "a length value as the record holds it");
    return 0;
}

WORD CalculateLayerAttributesBOXSIZEString(const char* record, WORD signature, DWORD length, char* text,
                                           size_t size, WORD selector, DWORD* done) {
    ByteView r(record, length);
    // The record has to reach only to the end of the Height value, not to the full size of
    // CDBOXSIZE, so one that ends right there is still read.
    if (signature != SIG_CD_BOXSIZE || !r.Has(0, offsetof(CDBOXSIZE, Height) + kLengthValueSize)) return 0;
    Out out(text, size);
    if (Want(selector, 15, ATTR_ALL_GRAPHIC, done)) {
        PutLength(out, "Width", r, offsetof(CDBOXSIZE, Width));
        Done(done, 15);
    }
    if (Want(selector, 16, ATTR_ALL_GRAPHIC, done)) {
        PutLength(out, "Height", r, offsetof(CDBOXSIZE, Height));
        Done(done, 16);
    }
    return 0;
}
