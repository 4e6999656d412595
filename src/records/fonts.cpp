/* Font strings: ParseFontString reads face, size, colour, attribute and
 * highlight words into a font_spec; the overrides and filters apply and test
 * it; CalculateFontStringInternal writes a FONTID back as font text. */
#include "records/fonts.h"

#include <ctype.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "base/bytes.h"
#include "base/status.h"
#include "session/colours.h"
#include "records/rtitem_fields.h"
#include "session/props.h"
#include "session/words.h"

// Turns font wording into changes of a FONTID's bytes, and a FONTID back into wording.
// ParseFontString hands its two texts to ParseOneFont, which fills a font_spec with values and a
// font_apply_flags with the switches that tell the apply and filter functions which values count,
// so the two must travel together. An override replaces the attribute byte first, then adds bits,
// then removes bits. The last reading is kept per thread in tLastRead, so a repeated request is
// copied instead of parsed. The way back runs through CalculateFontStringExt into
// CalculateFontStringInternal, which takes face names from the same kind of item table the parser
// searches.
const char ConstDarkGreenUnderline[] = "DARKGREEN +UNDERLINE";
const char ConstBlueUnderline[] = "BLUE +UNDERLINE";
const char ConstRedBold[] = "RED +BOLD";
const char ConstBlueBold[] = "BLUE +BOLD";
const char ConstHighlight[] = "Highlight";
const char ConstDefaultCD[] = "default.cd";
const char ConstBlue[] = "BLUE";

// Compares addresses, not characters: a caller's own copy of "BLUE" gives false, as does null. A
// constant added above must also be listed here to be recognised.
bool IsSharedStyleText(const char* text) {
    for (const char* shared : {ConstDarkGreenUnderline, ConstBlueUnderline, ConstRedBold, ConstBlueBold,
                               ConstHighlight, ConstDefaultCD, ConstBlue})
        if (text == shared) return true;
    return false;
}

namespace {

/* The item's private record, whose font table names the faces; null without one. */
const _internal_RTITEM* ItemTable(OrvekRTItem* item) {
    const rtitem_fields* fields = ItemFields(item);
    return fields ? fields->internal : nullptr;
}
// Caps the stored count at the array size, so a record claiming more faces than RTITEM_FONT_FACES
// cannot send the loops past font_faces.
WORD FaceCount(const _internal_RTITEM* table) {
    return table->font_face_count < RTITEM_FONT_FACES ? table->font_face_count : RTITEM_FONT_FACES;
}

// One attribute word and the bits it stands for; ParseOneFont picks CheckAlphaToken or
// CheckAlphaStart by the whole field.
struct attribute_word {
    const char* word;
    bool whole; /* else only the start must not touch a letter */
    BYTE bits;
};
// The entries with false also accept longer forms, which lets the parser read back
// "Strikethrough", "Shadowed", "Embossed" and "Extruded" as CalculateFontStringInternal writes
// them.
const attribute_word kAttributeWords[] = {
    {"BOLD", true, ISBOLD},         {"ITALIC", false, ISITALIC},    {"UNDERLINE", false, ISUNDERLINE},
    {"STRIKE", false, ISSTRIKEOUT}, {"SUPERSCRIPT", true, ISSUPER}, {"SUBSCRIPT", true, ISSUB},
    {"EMBOSS", false, ISEMBOSS},    {"EXTRUDE", false, ISEXTRUDE},  {"SHADOW", false, ISSHADOW},
};

struct extended_word {
    const char* word;
    WORD bits;
};
// SYSTEMCOLOR carries two bits, and ParseOneFont compares against exactly this pair when the word
// is removed, so both places must change together.
const extended_word kExtendedWords[] = {
    {"HIGHLIGHTYELLOW", HIGHLIGHT_YELLOW},
    {"HIGHLIGHTPINK", HIGHLIGHT_PINK},
    {"HIGHLIGHTBLUE", HIGHLIGHT_BLUE},
    {"SYSTEMCOLOR", COLOR_VALUE_FLAGS_SYSTEMCOLOR | COLOR_VALUE_FLAGS_ISRGB},
};

// The four With functions rebuild the FONTID from its parts with one byte exchanged; the other
// three keep their values.
FONTID WithFace(FONTID f, BYTE v) {
    return FONTID_MAKE(v, FONTID_ATTRIB(f), FONTID_COLOR(f), FONTID_SIZE(f));
}
FONTID WithAttrib(FONTID f, BYTE v) {
    return FONTID_MAKE(FONTID_FACE(f), v, FONTID_COLOR(f), FONTID_SIZE(f));
}
FONTID WithColor(FONTID f, BYTE v) {
    return FONTID_MAKE(FONTID_FACE(f), FONTID_ATTRIB(f), v, FONTID_SIZE(f));
}
FONTID WithSize(FONTID f, BYTE v) {
    return FONTID_MAKE(FONTID_FACE(f), FONTID_ATTRIB(f), FONTID_COLOR(f), v);
}

// Plain range test, so a negative char is simply no digit; isdigit would need a cast to unsigned
// char first.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/* The start of "RGB" or "RGBA" standing before a number, with blanks and an
 * opening parenthesis allowed between (RGB0,0,255; rgb(0,0,255)); else null. */
const char* RGBWordBefore(const char* text, const char* digits) {
    // Steps back from the digit over blanks and parentheses. For "RGB(0,0,255)" digits is at
    // offset 4, q stops at 3, and the three characters before it match, so offset 0 is returned.
    // The match is in capitals, hence the caller passes the upper-cased buffer.
    const char* q = digits;
    while (q > text && (q[-1] == ' ' || q[-1] == '(')) --q;
    if (q - text >= 4 && strncmp(q - 4, "RGBA", 4) == 0) return q - 4;
    if (q - text >= 3 && strncmp(q - 3, "RGB", 3) == 0) return q - 3;
    return nullptr;
}

/* The longest face name of the table found in the text; earlier wins ties. */
const CDFACE* LongestFaceIn(const char* text, OrvekRTItem* item) {
    const _internal_RTITEM* table = ItemTable(item);
    if (!table) return nullptr;
    const CDFACE* best = nullptr;
    size_t bestLength = 0;
    // With "Arial" and "Arial Narrow" in the table and the text "ARIAL NARROW 12", the second name
    // wins with 12 characters over 5, in either table order. The strict growth in length also
    // passes over empty names, which would otherwise be found in every text.
    for (WORD i = 0; i < FaceCount(table); ++i) {
        const CDFACE& face = table->font_faces[i];
        // strnlen because a name may fill the whole field without a terminator; the std::string
        // made from it gives stristr the terminator it needs.
        size_t length = strnlen(face.Name, MAXFACESIZE);
        if (length <= bestLength) continue;
        std::string name(face.Name, length);
        if (stristr(text, name.c_str())) {
            best = &face;
            bestLength = length;
        }
    }
    return best;
}

// Reads one text into a pair that the caller has zeroed, since values are mostly added with OR and
// switches are only ever set. The steps run on one buffer in a fixed order: generic families,
// upper-casing, table face, numbers and colour, attributes, highlights, and PLAIN last.
void ParseOneFont(const char* text, OrvekRTItem* item, font_spec& fspec, font_apply_flags& apply) {
    // A private copy, because the text is upper-cased in place; characters past the limit are
    // ignored.
    char buf[FONT_STRING_READ_LIMIT + 1];
    size_t length = strnlen(text, FONT_STRING_READ_LIMIT);
    memcpy(buf, text, length);
    buf[length] = '\0';

    /* Generic CSS families, in lower case only. */
    if (strstr(buf, "sans-serif")) {
        fspec.face = FONT_FACE_SWISS;
        apply.face = 1;
    } else if (strstr(buf, "serif") || strstr(buf, "cursive") || strstr(buf, "fantasy")) {
        fspec.face = FONT_FACE_ROMAN;
        apply.face = 1;
    } else if (strstr(buf, "monospace")) {
        fspec.face = FONT_FACE_TYPEWRITER;
        apply.face = 1;
    }

    // Must follow the lower-case family tests and come before the searches for capital words. The
    // cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
    for (char* p = buf; *p; ++p) *p = (char)toupper((unsigned char)*p);

    // Runs after the generic families so that a real face wins: "Arial, sans-serif" gives Arial's
    // id if the table has it, and the swiss face otherwise.
    if (const CDFACE* face = LongestFaceIn(buf, item)) {
        fspec.face = face->Face;
        apply.face = 1;
    }

    /* Numbers: COLORn is the palette colour, others the size; the cursor ends
     * where a colour text may follow. */
    const char* cursor = buf;
    // scan is where the next number is looked for, cursor where a colour text may begin. They part
    // when a number after a comma is skipped, which moves scan alone. Without any number cursor
    // stays at the start, so the whole text is offered as a colour.
    const char* scan = buf;
    bool colorNumber = false;
    for (;;) {
        const char* p = scan;
        while (*p && !IsDigit(*p) && *p != '#') ++p;
        if (!*p) break;
        // A hex colour starts here; going on would read its digits as a point size.
        if (*p == '#') {
            cursor = p;
            break;
        }
        // Stops at the colour word itself, so in "10 RGB(0,0,255)" the size is 10 and the
        // components are not taken for sizes.
        if (const char* word = RGBWordBefore(buf, p)) {
            cursor = word;
            break;
        }
        const char* end = p;
        DWORD value = 0;
        // Capping at 0xFFFF in each round keeps the next multiplication within a DWORD, however
        // many digits follow.
        for (; IsDigit(*end); ++end)
            if ((value = value * 10 + (DWORD)(*end - '0')) > 0xFFFF) value = 0xFFFF;
        scan = end;
        // A number directly after a comma belongs to a list and is neither size nor colour number.
        if (p > buf && p[-1] == ',') continue;
        // "COLOR300" is capped to 255, the largest value the byte can hold. A number outside 1 to
        // 200 without that word sets no size, yet the cursor still moves past it.
        if (p - buf >= 5 && strncmp(p - 5, "COLOR", 5) == 0) {
            fspec.color = (BYTE)(value > 255 ? 255 : value);
            apply.color = 1;
            colorNumber = true;
        } else if (value >= 1 && value <= 200) {
            fspec.size = (BYTE)value;
            apply.size = 1;
        }
        cursor = end;
    }

    // An explicit COLORn wins over any colour text. In "ARIAL 12 DARKBLUE" the cursor stands
    // behind 12, so " DARKBLUE" is what gets parsed; a text ending in its size leaves nothing to
    // parse.
    if (!colorNumber && *cursor) {
        WORD index = fspec.color;
        DWORD rgb = 0;
        // Zero is success; on any other result the colour switch stays off and the override leaves
        // the colour alone.
        if (ParseColorString(cursor, &index, &rgb, nullptr) == 0) {
            fspec.color = (BYTE)(index > 255 ? 255 : index);
            fspec.rgb = rgb;
            apply.color = 1;
        }
    }

    for (const attribute_word& w : kAttributeWords) {
        const char* p = w.whole ? CheckAlphaToken(buf, w.word) : CheckAlphaStart(buf, w.word);
        if (!p) continue;
        // The sign must touch the word. "+BOLD" adds, "-BOLD" removes, but in "+ BOLD" the
        // character before the word is a blank, so it counts as unsigned and replaces the whole
        // attribute byte.
        char sign = p > buf ? p[-1] : '\0';
        if (sign == '+') {
            fspec.add_attributes |= w.bits;
            apply.add_attributes = 1;
            /* A position added takes the effect bit away (no emboss/extrude). */
            if (w.bits == ISSUPER || w.bits == ISSUB) {
                fspec.remove_attributes |= ISEFFECT;
                apply.remove_attributes = 1;
            }
        } else if (sign == '-') {
            fspec.remove_attributes |= w.bits;
            apply.remove_attributes = 1;
        } else {
            // Unsigned words collect: "BOLD ITALIC" gives a replacement byte holding both bits.
            fspec.attributes |= w.bits;
            apply.attributes = 1;
        }
    }

    for (const extended_word& w : kExtendedWords) {
        const char* p = CheckAlphaStart(buf, w.word);
        if (!p) continue;
        char sign = p > buf ? p[-1] : '\0';
        if (sign == '-') {
            fspec.remove_extended |= w.bits;
            /* Removing the system colour keeps the RGB bit. */
            WORD clear = w.bits == (COLOR_VALUE_FLAGS_SYSTEMCOLOR | COLOR_VALUE_FLAGS_ISRGB)
                             ? COLOR_VALUE_FLAGS_SYSTEMCOLOR
                             : w.bits;
            fspec.color_value.Flags &= (WORD)~clear;
            apply.remove_extended = 1;
        } else {
            // The bits go into both add_extended and the colour flags, whatever the sign; the
            // switches decide which of them the apply and filter functions look at.
            fspec.add_extended |= w.bits;
            fspec.color_value.Flags |= w.bits;
            if (sign == '+')
                apply.add_extended = 1;
            else
                apply.extended = 1;
        }
    }

    // Last, because it overrides unsigned attribute words and highlights read before. The added
    // bits stay, so "PLAIN +BOLD" clears the byte and then sets bold. Highlights are also put in
    // the remove mask, since ApplyFontOverrideExt merges extended flags instead of replacing them.
    if (CheckAlphaToken(buf, "PLAIN")) {
        fspec.attributes = 0;
        apply.attributes = 1;
        fspec.color_value.Flags &= (WORD)~HIGHLIGHT_ALL;
        apply.extended = 1;
        fspec.remove_extended |= HIGHLIGHT_ALL;
        apply.remove_extended = 1;
    }
}

/* Narrows a remove mask so that an effect is never broken into a position
 * bit, nor a position bit removed through an effect the font lacks. */
BYTE NarrowRemoveMask(BYTE a, BYTE r) {
    // The first matching case decides, and just the conflicting bits leave the mask. With a = 0x10
    // and r = 0x91 the second test returns 0x01: bold may go, the position bit stays. With a =
    // 0x90 and r = 0x90 no case matches, so the effect is removed whole.
    if ((a & 0xA0) == 0x20 && (r & 0xA0) == 0xA0) return r & (BYTE)~0xA0;
    if ((a & 0x90) == 0x10 && (r & 0x90) == 0x90) return r & (BYTE)~0x90;
    if ((a & 0xB0) == 0x80) {
        if ((r & 0x90) == 0x90) return r & (BYTE)~0x90;
        if ((r & 0xA0) == 0xA0) return r & (BYTE)~0xA0;
    }
    if ((a & 0x90) == 0x90) {
        if ((r & 0x90) == 0x10) return r & (BYTE)~0x10;
        if ((r & 0xB0) == 0x80) return r & (BYTE)~0x80;
        if ((r & 0xA0) == 0xA0) return r & (BYTE)~0xA0;
    }
    if ((a & 0xA0) == 0xA0) {
        if ((r & 0xA0) == 0x20) return r & (BYTE)~0x20;
        if ((r & 0xB0) == 0x80) return r & (BYTE)~0x80;
        if ((r & 0x90) == 0x90) return r & (BYTE)~0x90;
    }
    return r;
}

// Leaves a blank behind each part; CalculateFontStringInternal drops the last one.
void AppendPart(std::string& out, const char* text) {
    out += text;
    out += ' ';
}

/* The last font texts read on this thread, the item's faces and the colour
 * preference they were read with, and what they gave: an import asks the
 * same link font for every link, and a reading depends on nothing else. */
struct read_font {
    // Without this an empty first text could match the zero lengths before anything has been read.
    bool valid = false;
    DWORD preference = 0;
    size_t first_length = 0, second_length = 0;
    // Neither text is stored with a terminator; the two lengths mark where they end.
    char first[FONT_STRING_READ_LIMIT];
    char second[FONT_STRING_READ_LIMIT];
    bool has_table = false;
    WORD face_count = 0;
    CDFACE faces[RTITEM_FONT_FACES];
    font_spec fspec[2];
    font_apply_flags apply[2];
};
// One entry per thread, so no lock is needed, and a different request simply overwrites it.
thread_local read_font tLastRead;

/* Whether text, as ParseOneFont reads it (nothing when null or empty), is the one kept. */
bool SameText(const char* text, const char* kept, size_t keptLength, size_t* length) {
    *length = text ? strnlen(text, FONT_STRING_READ_LIMIT) : 0;
    // The length is written even when the texts differ, as ParseFontString stores it after
    // parsing. Two texts alike in their first 99 characters count as the same, which fits what
    // ParseOneFont reads.
    return *length == keptLength && memcmp(text ? text : "", kept, keptLength) == 0;
}

}  // namespace

WORD ParseFontString(const char* first, const char* second, OrvekRTItem* item, font_spec fspec[2],
                     font_apply_flags apply[2]) {
    if (!first) return kNotFound;
    read_font& last = tLastRead;
    const _internal_RTITEM* table = ItemTable(item);
    const WORD faces = table ? FaceCount(table) : 0;
    size_t firstLength, secondLength;
    // Both comparisons are made before the condition below; inside its && chain the second could
    // be skipped and leave secondLength unset.
    const bool sameFirst = SameText(first, last.first, last.first_length, &firstLength);
    const bool sameSecond = SameText(second, last.second, last.second_length, &secondLength);
    // The faces are compared by content and not by item, so another item with the same table can
    // reuse the reading. Without a table faces is 0, and memcmp compares nothing.
    if (last.valid && sameFirst && sameSecond && last.preference == global_client_preference && last.has_table == (table != nullptr) && last.face_count == faces &&
        memcmp(last.faces, table ? table->font_faces : last.faces, faces * sizeof(CDFACE)) == 0) {
        memcpy(fspec, last.fspec, sizeof last.fspec);
        memcpy(apply, last.apply, sizeof last.apply);
        return 0;
    }
    // ParseOneFont relies on zeroed pairs, and a missing or empty second text leaves pair 1 with
    // all switches off.
    memset(fspec, 0, 2 * sizeof(font_spec));
    memset(apply, 0, 2 * sizeof(font_apply_flags));
    if (*first) ParseOneFont(first, item, fspec[0], apply[0]);
    if (second && *second) ParseOneFont(second, item, fspec[1], apply[1]);
    last.valid = true;
    last.preference = global_client_preference;
    last.first_length = firstLength;
    memcpy(last.first, first, firstLength);
    last.second_length = secondLength;
    if (secondLength) memcpy(last.second, second, secondLength);
    last.has_table = table != nullptr;
    last.face_count = faces;
    if (faces) memcpy(last.faces, table->font_faces, faces * sizeof(CDFACE));
    // A copy is kept, because the caller's fspec may later be written by ApplyFontOverrideExt.
    memcpy(last.fspec, fspec, sizeof last.fspec);
    memcpy(last.apply, apply, sizeof last.apply);
    return 0;
}

// Works on a copy of the FONTID and stores it at the end. The return value is 0 for null arguments
// too, so it does not tell whether anything was applied.
WORD ApplyFontOverride(FONTID* font, DWORD* rgb, WORD* extended, const font_spec* fspec,
                       const font_apply_flags* apply) {
    if (!font || !fspec || !apply) return 0;
    FONTID f = *font;
    if (apply->face) f = WithFace(f, fspec->face);
    if (apply->size) f = WithSize(f, fspec->size);
    if (apply->color) {
        f = WithColor(f, fspec->color);
        if (rgb) *rgb = fspec->rgb;
    }
    if (apply->extended && extended)
        *extended = fspec->color_value.Flags & COLOR_VALUE_FLAGS_APPLICATION_MASK;
    // Order matters: "ITALIC +BOLD" first sets the byte to italic, then adds bold, whatever the
    // font had before. A bit both added and removed ends up cleared.
    if (apply->attributes) f = WithAttrib(f, fspec->attributes);
    if (apply->add_attributes) f = WithAttrib(f, FONTID_ATTRIB(f) | fspec->add_attributes);
    if (apply->remove_attributes) f = WithAttrib(f, FONTID_ATTRIB(f) & (BYTE)~fspec->remove_attributes);
    *font = f;
    return 0;
}

// Does the work of ApplyFontOverride on a full colour value and also reports what must be written.
// The colour flags are settled before the colour itself, because the colour step asks whether the
// system bit is still set.
WORD ApplyFontOverrideExt(FONTID* font, COLOR_VALUE* color, DWORD* colorIndicator, DWORD* effectIndicator,
                          font_spec* fspec, const font_apply_flags* apply) {
    // Cleared before the null check, so an early return still leaves defined indicators.
    if (colorIndicator) *colorIndicator = 0;
    if (effectIndicator) *effectIndicator = 0;
    if (!font || !fspec || !apply) return 0;
    const WORD kSystem = COLOR_VALUE_FLAGS_SYSTEMCOLOR;
    const WORD kSystemRGB = COLOR_VALUE_FLAGS_SYSTEMCOLOR | COLOR_VALUE_FLAGS_ISRGB;
    FONTID f = *font;
    if (apply->face) f = WithFace(f, fspec->face);
    if (apply->size) f = WithSize(f, fspec->size);

    if (color) {
        if (apply->extended) {
            // Merged into the run's flags, unlike ApplyFontOverride, which replaces them; clearing
            // is left to the remove step below.
            color->Flags |= fspec->color_value.Flags & COLOR_VALUE_FLAGS_APPLICATION_MASK;
            if (fspec->color_value.Flags & kSystem) color->Flags |= kSystemRGB;
        }
        if (apply->add_extended) {
            color->Flags |= fspec->add_extended & COLOR_VALUE_FLAGS_APPLICATION_MASK;
            if (fspec->add_extended & kSystem) color->Flags |= kSystemRGB;
        }
        if (apply->remove_extended) {
            color->Flags &= (WORD) ~(fspec->remove_extended & COLOR_VALUE_FLAGS_APPLICATION_MASK);
            // Takes away the system bit alone; the RGB bit stays, since the components may still
            // hold a colour.
            if (fspec->remove_extended & kSystem) color->Flags &= (WORD)~kSystem;
        }
    }

    if (apply->color) {
        f = WithColor(f, fspec->color);
        if (color) {
            bool specSystem = ((fspec->add_extended | fspec->color_value.Flags) & kSystem) != 0;
            // Palette colour 0 with no RGB needs no colour value, so the RGB bit is dropped and
            // the FONTID's palette colour is what remains.
            if (fspec->color == 0 && fspec->rgb == 0 && !(color->Flags & kSystem)) {
                color->Flags &= (WORD)~COLOR_VALUE_FLAGS_ISRGB;
            } else if (fspec->color == 0 || fspec->rgb != 0) {
                if (fspec->rgb != 0 || specSystem)
                    color->Flags =
                        (WORD)((color->Flags | COLOR_VALUE_FLAGS_ISRGB) & ~COLOR_VALUE_FLAGS_NOCOLOR);
                if (!specSystem) color->Flags &= (WORD)~kSystem;
                // With rgb 0x00FF0000 the components become 0, 0 and 255, which is blue, since red
                // sits in the lowest byte.
                color->Component1 = RGB_RED(fspec->rgb);
                color->Component2 = RGB_GREEN(fspec->rgb);
                color->Component3 = RGB_BLUE(fspec->rgb);
                color->Component4 = 0;
            }
        }
    }

    DWORD indicator = 0;
    if (color) {
        indicator = color->Flags != 0;
    } else {
        // No colour value came in, so the answer rests on the fspec: bits asked for and not
        // removed again, or an RGB.
        if ((fspec->add_extended | fspec->color_value.Flags) & (WORD)~fspec->remove_extended) indicator = 1;
        if (fspec->rgb != 0) {
            indicator = 1;
            // Fills the caller's fspec with the value to write as a new colour record, which is
            // why fspec is not const here.
            fspec->color_value.Flags = COLOR_VALUE_FLAGS_ISRGB;
            fspec->color_value.Component1 = RGB_RED(fspec->rgb);
            fspec->color_value.Component2 = RGB_GREEN(fspec->rgb);
            fspec->color_value.Component3 = RGB_BLUE(fspec->rgb);
            fspec->color_value.Component4 = 0;
        }
    }
    if (colorIndicator) *colorIndicator = indicator;

    if (apply->attributes) f = WithAttrib(f, fspec->attributes);
    if (apply->add_attributes) f = WithAttrib(f, FONTID_ATTRIB(f) | fspec->add_attributes);
    if (apply->remove_attributes) {
        // The mask is narrowed against the attributes after replacing and adding, so it is judged
        // by the bits the font really has at this point.
        BYTE a = FONTID_ATTRIB(f);
        f = WithAttrib(f, a & (BYTE)~NarrowRemoveMask(a, fspec->remove_attributes));
    }
    if (effectIndicator) *effectIndicator = (FONTID_ATTRIB(f) & ISEFFECT) ? 1 : 0;
    *font = f;
    return 0;
}

namespace {

// The replacement byte must match exactly. For added attributes one common bit is enough, so
// "+BOLD +ITALIC" passes a font that is just bold; for removed ones a single common bit fails it.
bool AttributesPass(BYTE a, const font_spec* fspec, const font_apply_flags* apply) {
    if (apply->attributes && a != fspec->attributes) return false;
    if (apply->add_attributes && !(a & fspec->add_attributes)) return false;
    if (apply->remove_attributes && (a & fspec->remove_attributes)) return false;
    return true;
}

bool FaceSizeColorPass(FONTID font, const font_spec* fspec, const font_apply_flags* apply) {
    if (apply->face && FONTID_FACE(font) != fspec->face) return false;
    if (apply->size && FONTID_SIZE(font) != fspec->size) return false;
    if (apply->color && FONTID_COLOR(font) != fspec->color) return false;
    return true;
}

bool RGBPasses(const COLOR_VALUE* color, const font_spec* fspec) {
    if (!color && fspec->rgb == 0) return true;
    if (color && ((color->Flags ^ fspec->color_value.Flags) & COLOR_VALUE_FLAGS_ISRGB) == 0) return true;
    /* A run without a colour value shows its palette colour, which the
     * palette test has already matched. */
    if (!color) return fspec->color < PALETTE_COLORS && fspec->rgb == RGB_TABLE[fspec->color];
    DWORD rgb = RGB_VALUE(color->Component1, color->Component2, color->Component3);
    if ((color->Flags & COLOR_VALUE_FLAGS_ISRGB) && rgb == fspec->rgb) return true;
    // A colour that is one of the 16 palette entries passes when that entry is the wanted one; the
    // first equal entry decides.
    for (WORD i = 0; i < 16; ++i)
        if (RGB_TABLE[i] == rgb) return i == fspec->color;
    return false;
}

}  // namespace

BOOL FontNotFiltered(FONTID font, const font_spec* fspec, const font_apply_flags* apply) {
    if (!fspec || !apply) return 1;
    return FaceSizeColorPass(font, fspec, apply) && AttributesPass(FONTID_ATTRIB(font), fspec, apply);
}

BOOL FontNotFilteredExt(FONTID font, const COLOR_VALUE* color, const font_spec* fspec,
                        const font_apply_flags* apply) {
    if (!fspec || !apply) return 1;
    // Has to run before RGBPasses, which counts on the palette colour having matched.
    if (!FaceSizeColorPass(font, fspec, apply)) return 0;
    if (apply->color && !RGBPasses(color, fspec)) return 0;
    if (!AttributesPass(FONTID_ATTRIB(font), fspec, apply)) return 0;
    /* A run without a colour value holds no extended bits. */
    WORD flags = color ? color->Flags : 0;
    const WORD mask = COLOR_VALUE_FLAGS_APPLICATION_MASK;
    if (apply->extended && (flags & mask) != (fspec->color_value.Flags & mask)) return 0;
    // Any one of the wanted bits is enough when the run has a colour value; without one the test
    // passes just when no bits are wanted.
    if (apply->add_extended && (color ? !(flags & fspec->add_extended) : fspec->add_extended != 0)) return 0;
    if (apply->remove_extended && (flags & fspec->remove_extended)) return 0;
    return 1;
}

BOOL FontFaceNameByID(OrvekRTItem* item, BYTE id, char* buffer) {
    const _internal_RTITEM* table = ItemTable(item);
    if (!table || !buffer) return 0;
    for (WORD i = 0; i < FaceCount(table); ++i) {
        const CDFACE& face = table->font_faces[i];
        if (face.Face != id) continue;
        size_t length = strnlen(face.Name, MAXFACESIZE);
        size_t start = 0;
        while (start < length && face.Name[start] == ' ') ++start;
        length -= start;
        // Leaves room for the terminator when a name fills its whole field.
        if (length > MAXFACESIZE - 1) length = MAXFACESIZE - 1;
        memcpy(buffer, face.Name + start, length);
        buffer[length] = '\0';
        return 1;
    }
    return 0;
}

// Collects the chosen parts in a fixed order: attributes, colour, size, face. A bold 12 point
// Arial asked for as FONT_PROPERTY_FONT gives "Bold", the colour text, "12pt" and "Arial"; asked
// for its size alone it gives "12pt".
WORD CalculateFontStringInternal(FONTID font, const CDCOLOR* color, OrvekRTItem* item, char* buffer,
                                 WORD propertyId) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    const bool all = propertyId == FONT_PROPERTY_FONT;
    const BYTE a = FONTID_ATTRIB(font);
    const WORD flags = color ? color->Color.Flags : 0;
    std::string out;

    if (all || propertyId == FONT_PROPERTY_TEXT_ATTRIBUTES) {
        // "Plain" needs both an empty attribute byte and no application flags, so a highlighted
        // run without attributes gets its highlight word instead.
        if (a == 0 && !(flags & COLOR_VALUE_FLAGS_APPLICATION_MASK)) {
            AppendPart(out, "Plain");
        } else {
            static const struct {
                BYTE bits;
                const char* word;
            } kBits[] = {{ISBOLD, "Bold"},           {ISITALIC, "Italic"},
                         {ISUNDERLINE, "Underline"}, {ISSTRIKEOUT, "Strikethrough"},
                         {ISSUPER, "Superscript"},   {ISSUB, "Subscript"}};
            for (const auto& b : kBits)
                if (a & b.bits) AppendPart(out, b.word);
            if (flags & HIGHLIGHT_YELLOW) AppendPart(out, "HighlightYellow");
            if (flags & HIGHLIGHT_PINK) AppendPart(out, "HighlightPink");
            if (flags & HIGHLIGHT_BLUE) AppendPart(out, "HighlightBlue");
            // Compared under a mask, not with a simple &, because the effects share bits: 0x90
            // must not be written as shadowed as well.
            if ((a & 0xB0) == ISSHADOW) AppendPart(out, "Shadowed");
            if ((a & 0x90) == ISEMBOSS) AppendPart(out, "Embossed");
            if ((a & 0xA0) == ISEXTRUDE) AppendPart(out, "Extruded");
        }
    }
    if (all || propertyId == FONT_PROPERTY_COLOR) {
        char text[COLOR_TEXT_SIZE];
        CalculateColorStringExt(FONTID_COLOR(font), color, text, COLOR_FORM_HEX);
        AppendPart(out, text);
    }
    if (all || propertyId == FONT_PROPERTY_POINT_SIZE) {
        out += std::to_string(FONTID_SIZE(font));
        out += "pt ";
    }
    if (all || propertyId == FONT_PROPERTY_FACE) {
        char name[MAXFACESIZE];
        // An id missing from the table, or no table at all, leaves the face out and the other
        // parts stand.
        if (FontFaceNameByID(item, FONTID_FACE(font), name)) AppendPart(out, name);
    }

    if (!out.empty() && out.back() == ' ') out.pop_back();
    // Text longer than 255 characters is cut so that the terminator fits the caller's buffer.
    size_t length = out.size() < FONT_TEXT_SIZE - 1 ? out.size() : FONT_TEXT_SIZE - 1;
    memcpy(buffer, out.data(), length);
    buffer[length] = '\0';
    return 0;
}

WORD CalculateFontString(const char* record, OrvekRTItem* item, char* buffer, WORD propertyId) {
    // No colour value is passed, so highlights do not appear and "Plain" depends on the attribute
    // byte alone.
    return CalculateFontStringExt(record, nullptr, nullptr, item, buffer, propertyId);
}

WORD CalculateFontStringExt(const char* record, const char* second, const CDCOLOR* color, OrvekRTItem* item,
                            char* buffer, WORD propertyId) {
    const char* source = second ? second : record;
    if (!source) {
        if (buffer) buffer[0] = '\0';
        return 0;
    }
    // Reads four bytes at offset 4, so the chosen record must have at least 8 readable bytes.
    return CalculateFontStringInternal(LoadU32(source + 4), color, item, buffer, propertyId);
}
