/* Field set-up: the five field records filled from a field call's arguments
 * and property string. The CDFIELD's variable part (formulas, name,
 * description, choices) is read into texts, changed, and written back whole,
 * never past its buffer. */
#include "records/fields.h"
#include "base/numbers.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"
#include "records/fonts.h"
#include "records/recprops.h"
#include "records/records_internal.h"
#include "session/props.h"
#include "session/session.h"

namespace {

using Text = std::string;

/* The CDFIELD's variable part, in its stored order. */
struct field_parts {
    // The strings serve as counted byte buffers. Compiled formulas and the choices can contain
    // zero bytes, so use size() and data() here, not C string functions.
    Text default_formula, translation, validation, name, description, choices;
};

/* Offsets of the CDFIELD's length words, in the order of its parts. */
constexpr size_t kPartLengths[6] = {24, 26, 30, 32, 34, 36};

// The parts have no offsets of their own, so each start is the sum of the lengths before it: with
// a default formula of 10 bytes and the next two parts empty, the name starts at CDFIELD_FIXED +
// 10. A length that leaves the buffer gives false, with the earlier parts already filled.
bool ReadField(const BYTE* r, field_parts* parts) {
    ByteView record(r, FIELD_RECORD_SIZE);
    Text* texts[6] = {&parts->default_formula, &parts->translation, &parts->validation, &parts->name,
                      &parts->description,     &parts->choices};
    size_t at = CDFIELD_FIXED;
    for (int i = 0; i < 6; ++i) {
        WORD length = record.U16Or(kPartLengths[i], 0);
        if (!record.Has(at, length)) return false;
        texts[i]->assign(reinterpret_cast<const char*>(r) + at, length);
        at += length;
    }
    return true;
}

// The total is checked before the first write, so parts that do not fit leave the record as it
// was. The same check keeps each length within a WORD, which the casts below depend on. Writing
// all parts again is needed because a change in one moves those after it.
bool WriteField(BYTE* r, const field_parts& parts) {
    const Text* texts[6] = {&parts.default_formula, &parts.translation, &parts.validation, &parts.name,
                            &parts.description,     &parts.choices};
    size_t total = CDFIELD_FIXED;
    for (const Text* t : texts) total += t->size();
    if (total > FIELD_RECORD_SIZE || total > 0xFFFF) return false;
    ByteWriter w(r, FIELD_RECORD_SIZE, CDFIELD_FIXED);
    for (int i = 0; i < 6; ++i) {
        PutU16(r, FIELD_RECORD_SIZE, kPartLengths[i], (WORD)texts[i]->size());
        w.Bytes(texts[i]->data(), texts[i]->size());
    }
    PutU16(r, FIELD_RECORD_SIZE, 2, (WORD)total);
    return w.ok();
}

// Yes and No are not opposites, as other text matches neither. Code that tests both leaves a
// setting alone for such text, while code that tests only Yes takes it as no.
bool Yes(const Text& v) { return strcasecmp(v.c_str(), "YES") == 0; }
bool No(const Text& v) { return strcasecmp(v.c_str(), "NO") == 0; }
bool Same(const Text& v, const char* word) { return strcasecmp(v.c_str(), word) == 0; }
// A null text counts as not starting with the prefix, so optional arguments can be passed without
// a test.
bool Starts(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}
bool EndsNoCase(const Text& v, const char* suffix) {
    size_t n = std::strlen(suffix);
    return v.size() >= n && strcasecmp(v.c_str() + v.size() - n, suffix) == 0;
}

/* The five records of one call, with the state the steps share. */
struct setup {
    // The five pointers are borrowed from the chunk, and each has to address FIELD_RECORD_SIZE
    // bytes, the bound that the accessors below use for all of them.
    BYTE* field;
    BYTE* ext;
    BYTE* ext2;
    BYTE* control;
    BYTE* idname;
    const char* props;
    DWORD create;
    bool multiple;
    // Set by steps that change the CDEXTFIELD, so that the last step of a change gives the record
    // its signature and a least length. ext2_keys does the same for the CDEXT2FIELD.
    bool ext_needed = false;
    bool ext2_keys = false;

    // The offset is checked against the buffer size, not the record's own length word, so fields
    // beyond a short record read whatever the buffer holds.
    WORD Word(BYTE* r, size_t at) const { return ByteView(r, FIELD_RECORD_SIZE).U16Or(at, 0); }
    DWORD Dword(BYTE* r, size_t at) const { return ByteView(r, FIELD_RECORD_SIZE).U32Or(at, 0); }
    void SetWord(BYTE* r, size_t at, WORD v) { PutU16(r, FIELD_RECORD_SIZE, at, v); }
    void SetDword(BYTE* r, size_t at, DWORD v) { PutU32(r, FIELD_RECORD_SIZE, at, v); }
    void SetByte(BYTE* r, size_t at, BYTE v) { PutU8(r, FIELD_RECORD_SIZE, at, v); }
    BYTE Byte(BYTE* r, size_t at) const { return ByteView(r, FIELD_RECORD_SIZE).U8Or(at, 0); }

    WORD Flags() const { return Word(field, 4); }
    void SetFlags(WORD v) { SetWord(field, 4, v); }
    DWORD Flags1() const { return Dword(ext, 4); }
    void SetFlags1(DWORD v) { SetDword(ext, 4, v); }
    DWORD Flags2() const { return Dword(ext, 8); }
    void SetFlags2(DWORD v) { SetDword(ext, 8, v); }
    // A length word of zero means that there is no control. Step 3 relies on this to switch off
    // the later control steps.
    bool HasControl() const { return Word(control, 2) != 0; }
    DWORD ControlFlags() const { return Dword(control, 4); }
    // Without a control nothing is written, so the type steps can call this unconditionally and an
    // absent record stays empty.
    void SetControlFlags(DWORD v) {
        if (HasControl()) SetDword(control, 4, v);
    }
    bool Key(const char* key, Text* out) const { return PropertyText(props, key, out); }
};

/* Step 7: the type word. */
void ApplyType(setup& s, const char* type) {
    // Without a type word the stored type, flags and delimiters stay as they are.
    if (!type || !*type) return;
    WORD dataType = s.Word(s.field, 6);
    WORD delim = s.Word(s.field, 8);
    Text v;
    auto listDelim = [&]() {
        // 0x3006 is also what ApplyDelimiters reaches from zero for a list: 0x0006 for the input,
        // then 0x3004 for the display. Delimiters that are already stored are kept.
        if (delim == 0) s.SetWord(s.field, 8, 0x3006);
    };
    if (strcasecmp(type, "Number") == 0) {
        s.SetWord(s.field, 6, s.multiple ? 0x0301 : 0x0300);
        if (s.multiple) listDelim();
    } else if (strcasecmp(type, "Date/Time") == 0 || strcasecmp(type, "Date") == 0 ||
               strcasecmp(type, "Time") == 0) {
        s.SetWord(s.field, 6, s.multiple ? 0x0401 : 0x0400);
        if (s.multiple) {
            listDelim();
            s.SetControlFlags(0x04);
        } else {
            // A single date gets 0x01 only when TimeStyle= says Calendar; an absent key or another
            // word gives 0x02.
            s.SetControlFlags(s.Key("TimeStyle=", &v) && Same(v, "Calendar") ? 0x01 : 0x02);
        }
    } else if (Starts(type, "Rich")) {
        s.SetWord(s.field, 6, 0x0001);
        s.SetFlags(0x0080);
        s.SetWord(s.field, 8, 0);
    } else if (strcasecmp(type, "Formula") == 0) {
        s.SetWord(s.field, 6, 0x0600);
    } else if (Starts(type, "Radio")) {
        s.SetWord(s.field, 6, 0x0500);
        // The flags word is replaced as a whole. Its 0x0200 bit is what later makes SetupFieldData
        // build the choices, and the check box, list box, combo, dialog and keyword types set it
        // too.
        s.SetFlags(0x8280);
    } else if (Starts(type, "Check")) {
        s.SetWord(s.field, 6, 0x0501);
        s.SetFlags(0x4280);
    } else {
        bool list = s.multiple || dataType == 0x0501;
        s.SetWord(s.field, 6, list ? 0x0501 : 0x0500);
        if (list) listDelim();
        WORD flags = s.Flags();
        if (strcasecmp(type, "Text") == 0) {
            s.SetFlags(0x0080);
            DWORD control = s.ControlFlags();
            // An absent key clears its bit just as NO does. The control's remaining flags are
            // kept, because the value is read, changed and written back.
            control = s.Key("MultiLine=", &v) && Yes(v) ? control | 0x01 : control & ~0x01u;
            control = s.Key("VertScroll=", &v) && Yes(v) ? control | 0x02 : control & ~0x02u;
            s.SetControlFlags(control);
        } else if (strcasecmp(type, "Names") == 0) {
            // The mask takes off 0xC000, 0x0200, 0x0010 and 0x0001, so a former keyword, author or
            // reader field loses its marks: 0xC280 becomes 0xC284 and then 0x0084. Author keeps
            // 0x0001 and Reader 0x0010 by their own masks.
            s.SetFlags((WORD)((flags | 0x84) & 0x3DEE));
            s.SetFlags2(s.Flags2() & ~0x20u);
        } else if (Starts(type, "Author")) {
            s.SetFlags((WORD)((flags | 0x85) & 0x3DEF));
            s.SetFlags1(s.Flags1() | 0x80040000u);
            s.SetFlags2(s.Flags2() & ~0x20u);
            s.ext_needed = true;
        } else if (Starts(type, "Reader")) {
            s.SetFlags((WORD)((flags | 0x94) & 0x3DFE));
            s.SetFlags1(s.Flags1() | 0x80040000u);
            s.SetFlags2(s.Flags2() & ~0x20u);
            s.ext_needed = true;
        } else if (strcasecmp(type, "Listbox") == 0) {
            s.SetFlags(0x0280);
            // The list box and the combo exclude each other: each sets its own high bit,
            // 0x80000000 or 0x40000000, and clears the other's, so that a field changed from one
            // to the other does not keep both.
            s.SetFlags1((s.Flags1() | 0x80040000u) & ~0x40000000u);
            s.SetFlags2(s.Flags2() & ~0x20u);
            s.SetControlFlags(0x02);
            s.ext_needed = true;
        } else if (Starts(type, "Combo")) {
            s.SetFlags(0xC280);
            s.SetFlags1((s.Flags1() | 0x40040000u) & ~0x80010000u);
            s.SetFlags2(s.Flags2() & ~0x20u);
            s.SetControlFlags(0x01);
            s.ext_needed = true;
        } else if (strcasecmp(type, "Password") == 0) {
            s.SetFlags(0x2080);
            s.SetFlags1(s.Flags1() | 0x80040000u);
            // Password sets the 0x20 bit here, and the names, author, reader, list box and combo
            // branches clear it, so it does not survive a change to one of those.
            s.SetFlags2(s.Flags2() | 0x20u);
            s.SetControlFlags(0x04);
            s.ext_needed = true;
        } else if (Starts(type, "Dialog") || Starts(type, "Keyword")) {
            s.SetFlags(0x0280);
            s.SetFlags1(0);
        }
    }
}

/* Step 8: number formats and currency. */
void ApplyNumberKeys(setup& s) {
    Text v;
    // The attribute and currency keys in this block are read only when NumberFormat= is given as
    // well. The country, the digits and NumberAttribs= are read without it.
    if (s.Key("NumberFormat=", &v)) {
        static const struct {
            const char* word;
            BYTE format;
        } kFormats[] = {{"Currency", 3}, {"Fixed", 1}, {"Scientific", 2}, {"General", 0}};
        for (const auto& f : kFormats)
            if (Same(v, f.word)) s.SetByte(s.field, 11, f.format);
        static const struct {
            const char* key;
            BYTE bit;
        } kAttributes[] = {{"NumberPercent=", 0x04},
                           {"ParensWhenNegative=", 0x02},
                           {"ThousandsPunctuated=", 0x01},
                           {"VaryingDecimal=", 0x08}};
        for (const auto& a : kAttributes)
            if (s.Key(a.key, &v)) {
                // The byte is read again for each key, so the keys add up: 0x04 with
                // ThousandsPunctuated=YES becomes 0x05. Text that is neither YES nor NO changes
                // nothing.
                BYTE attributes = s.Byte(s.field, 12);
                if (Yes(v)) s.SetByte(s.field, 12, attributes | a.bit);
                if (No(v)) s.SetByte(s.field, 12, (BYTE)(attributes & ~a.bit));
            }
        static const struct {
            const char* key;
            BYTE bit;
        } kCurrency[] = {
            {"CurrencySymFollows=", 0x01}, {"CurrencySpaceAfter=", 0x02}, {"CurrencyISOSym=", 0x04}};
        for (const auto& c : kCurrency)
            if (s.Key(c.key, &v)) {
                // Without this mark a changed field's CDEXT2FIELD would not get its signature and
                // length in the last step.
                s.ext2_keys = true;
                s.SetByte(s.ext2, 30, 1);
                BYTE flags = s.Byte(s.ext2, 32);
                if (Yes(v)) s.SetByte(s.ext2, 32, flags | c.bit);
                if (No(v)) s.SetByte(s.ext2, 32, (BYTE)(flags & ~c.bit));
            }
    }
    if (s.Key("ISOCountry=", &v)) {
        s.ext2_keys = true;
        s.SetDword(s.ext2, 40, (DWORD)std::strtoul(v.c_str(), nullptr, 10));
    }
    if (s.Key("NumberDigits=", &v)) s.SetByte(s.field, 10, (BYTE)std::atoi(v.c_str()));
    if (s.Key("NumberAttribs=", &v)) {
        // This comes last and starts from zero, so it replaces what the single keys set in the
        // same byte. The first match decides: a text with both Paren and Percent gives 0x02.
        BYTE attributes = 0;
        if (stristr(v.c_str(), "Punctuated"))
            attributes = 0x01;
        else if (stristr(v.c_str(), "Paren"))
            attributes = 0x02;
        else if (stristr(v.c_str(), "Percent"))
            attributes = 0x04;
        else if (stristr(v.c_str(), "Vary"))
            attributes = 0x08;
        s.SetByte(s.field, 12, attributes);
    }
}

struct word_value {
    const char* word;
    BYTE value;
    bool exact; /* compared with regard to case */
};

/* The value of the first word equal to the text; false when none is. */
bool WordOf(const Text& v, std::initializer_list<word_value> words, BYTE* out) {
    // The words are tried in order, and out is left untouched when none fits, so callers store the
    // byte only after a true result and an unknown word keeps the old format.
    for (const word_value& w : words)
        if (w.exact ? v == w.word : Same(v, w.word)) {
            *out = w.value;
            return true;
        }
    return false;
}

/* Step 9: date and time formats, and the date preferences of CDEXT2FIELD. */
void ApplyDateKeys(setup& s) {
    Text v;
    BYTE b = 0;
    // These words must be compared exactly, as some differ by case alone: YYMMDD is 0 and yyMMDD
    // is 1.
    if (s.Key("DateFormat=", &v) && WordOf(v,
                                           {{"YYMMDD", 0, true},
                                            {"yyMMDD", 1, true},
                                            {"MMDD", 2, true},
                                            {"YYMM", 3, true},
                                            {"YYYYMMDD", 4, true},
                                            {"yyyyMMDD", 5, true},
                                            {"YYYYMM", 6, true}},
                                           &b))
        s.SetByte(s.field, 14, b);
    if (s.Key("TimeFormat=", &v) && WordOf(v, {{"HHMMSS", 0, false}, {"HHMM", 1, true}, {"HH", 2, true}}, &b))
        s.SetByte(s.field, 15, b);
    if (s.Key("TimeZone=", &v) &&
        WordOf(v, {{"NEVER", 0, false}, {"SOMETIMES", 1, true}, {"ALWAYS", 2, true}}, &b))
        s.SetByte(s.field, 16, b);
    if (s.Key("TimeDateDisplay=", &v) &&
        WordOf(v, {{"DATE", 0, false}, {"Date&Time", 2, true}, {"TIME", 1, true}, {"CDATE&TIME", 3, true}},
               &b))
        s.SetByte(s.field, 17, b);

    // Each date preference key runs this, even when its value is then not understood, so the mark
    // at offset 52 and the need for the record follow from the key being present.
    auto preference = [&]() {
        s.ext2_keys = true;
        s.SetDword(s.ext2, 52, 1);
    };
    DWORD flags = s.Dword(s.ext2, 56);
    if (s.Key("Input4DigitYear=", &v)) {
        preference();
        // YES sets the shared 0x8000 bit along with its own, and NO clears only its own: 0x8003
        // with Input4DigitYear=NO becomes 0x8002.
        if (Yes(v)) flags |= 0x8001;
        if (No(v)) flags &= ~0x0001u;
    }
    if (s.Key("InputAlphaMonth=", &v)) {
        preference();
        if (Yes(v)) flags |= 0x8002;
        if (No(v)) flags &= ~0x0002u;
    }
    s.SetDword(s.ext2, 56, flags);
    static const struct {
        const char* key;
        size_t at;
        std::initializer_list<word_value> words;
    } kFormats[] = {
        {"DTYearFormat=",
         65,
         {{"YY", 1, false},
          {"YYYY", 2, false},
          {"GE", 3, false},
          {"GEE", 4, false},
          {"GGE", 5, false},
          {"GGEE", 6, false},
          {"GGGE", 7, false},
          {"GGGEE", 8, false}}},
        {"DTMonthFormat=", 66, {{"M", 1, false}, {"MM", 2, false}, {"MMM", 3, false}, {"MMMM", 4, false}}},
        {"DTDayOfWeekFormat=",
         64,
         {{"WWW", 1, false}, {"WWWW", 2, false}, {"WWWP", 3, false}, {"WWWWP", 4, false}}},
        {"DTDayFormat=", 67, {{"D", 1, false}, {"DD", 2, false}}},
        {"DTDateDisplay=",
         72,
         {{"ALL", 1, false},
          {"YM", 2, false},
          {"WMD", 3, false},
          {"W", 4, false},
          {"M", 5, false},
          {"MD", 6, false},
          {"MDY", 7, false},
          {"D", 8, false},
          {"Y", 9, false}}},
        {"DTTimeDisplay=", 74, {{"ALL", 4, false}, {"HM", 2, false}, {"HMS", 3, false}, {"H", 1, false}}},
    };
    // Each row gives the key, the byte's offset in the CDEXT2FIELD and the accepted words.
    // DTMonthFormat=MMM, for example, stores 3 at offset 66.
    for (const auto& f : kFormats)
        if (s.Key(f.key, &v)) {
            preference();
            if (WordOf(v, f.words, &b)) s.SetByte(s.ext2, f.at, b);
        }
    BYTE special = s.Byte(s.ext2, 73);
    if (s.Key("DTDateToday=", &v)) {
        preference();
        special = Yes(v) ? special | 0x01 : No(v) ? (BYTE)(special & ~0x01) : special;
    }
    if (s.Key("Output4DigitYear=", &v)) {
        preference();
        // Always and OtherCentury use two bits that exclude each other, so choosing one clears the
        // other: 0x02 with OtherCentury becomes 0x04.
        if (Same(v, "Always"))
            special = (BYTE)((special | 0x02) & ~0x04);
        else if (Same(v, "OtherCentury"))
            special = (BYTE)((special | 0x04) & ~0x02);
        else if (No(v))
            special = (BYTE)(special & ~0x02);
    }
    if (s.Key("DTHideCurrentYear=", &v)) {
        preference();
        special = Yes(v) ? special | 0x08 : No(v) ? (BYTE)(special & ~0x08) : special;
    }
    s.SetByte(s.ext2, 73, special);
}

/* Step 10: the kind word. */
void ApplyKind(setup& s, const char* kind) {
    // A null kind keeps the stored kind bits, whereas an empty or unknown one falls through to the
    // last branch and adds 0x8A.
    if (!kind) return;
    // Starting from 0x0080, "Computed for display" gives 0x0180, "Computed" gives 0x0188 and
    // "Computed when composed" leaves 0x0080. The longer kinds are matched by their beginnings,
    // the plain one as a whole.
    WORD flags = s.Flags();
    if (Starts(kind, "Computed when"))
        flags &= (WORD)~0x010A;
    else if (Starts(kind, "Computed for"))
        flags = (WORD)((flags | 0x0100) & ~0x000A);
    else if (strcasecmp(kind, "Computed") == 0)
        flags = (WORD)((flags | 0x0108) & ~0x0002);
    else
        flags |= 0x8A;
    s.SetFlags(flags);
}

/* Step 6: the control's size. */
void ApplyControlSize(setup& s) {
    s.SetFlags2(s.Flags2() | 0x80);
    Text v, unit;
    if (s.Key("Width=", &v)) {
        bool haveUnit = s.Key("Unit=", &unit);
        bool percent;
        // A unit written on the number decides first, then Unit=. With neither, the size does: 20
        // is above 14 and is taken as percent, 5 as inches.
        if (EndsNoCase(v, "in"))
            percent = false;
        else if (EndsNoCase(v, "%"))
            percent = true;
        else
            percent = (haveUnit && Same(unit, "PERCENT")) ||
                      (std::atof(v.c_str()) > 14 && !(haveUnit && Same(unit, "INCH")));
        WORD sizeFlags = s.Word(s.control, 8);
        if (percent) {
            int value = std::atoi(v.c_str());
            // A percentage below 2, which includes text that is no number, becomes 100.
            s.SetWord(s.control, 22, (WORD)(value < 2 ? 100 : value));
            s.SetWord(s.control, 8, sizeFlags | 0x20);
        } else {
            double twips = std::atof(v.c_str()) * 1440.0;
            // The negated test also catches a value that is not a number, which fails every
            // comparison. 5 inches give 7200 twips, an unusable width falls back to 1440, one
            // inch, and Saturate deals with values too large for a WORD.
            s.SetWord(s.control, 10, !(twips >= 2) ? (WORD)1440 : Saturate<WORD>(twips));
            s.SetWord(s.control, 8, (WORD)(sizeFlags & ~0x20));
        }
    }
    if (s.Key("DynamicSize=", &v)) s.SetFlags2(Yes(v) ? s.Flags2() | 0x0200 : s.Flags2() & ~0x0200u);
    if (s.Key("Height=", &v)) {
        double twips = std::atof(v.c_str()) * 1440.0;
        // The same test as for the width, but the fallback is 288 twips, a fifth of an inch.
        s.SetWord(s.control, 12, !(twips >= 2) ? (WORD)288 : Saturate<WORD>(twips));
    }
    if (s.Key("MaxChars=", &v)) s.SetWord(s.control, 18, (WORD)std::atoi(v.c_str()));
    if (s.Key("MaxLines=", &v)) s.SetWord(s.control, 20, (WORD)std::atoi(v.c_str()));
}

/* Step 14: the choices of a keyword field; returns their count. */
STATUS ApplyChoices(setup& s, field_parts& parts, const char* choices, WORD formulaLength, WORD* count) {
    *count = 1;
    Text v;
    // With no choices given, the stored ones stay in parts, and the count of 1 makes
    // ApplyKeywordLayout choose a column value of 0.
    if (!choices) return kOK;
    if (s.Key("ChoiceStyle=", &v) && Same(v, "FORMULA")) {
        std::vector<BYTE> compiled;
        STATUS status = CompileFormula(choices, formulaLength, &compiled);
        if (status) return status;
        // A count word of zero stands before the compiled formula, where a plain list has its
        // number of entries. The count given to the caller stays 1.
        parts.choices.assign(2, '\0');
        parts.choices.append(compiled.begin(), compiled.end());
        return kOK;
    }
    std::vector<Text> entries;
    const char* p = choices;
    while (true) {
        const char* comma = std::strchr(p, ',');
        Text entry = comma ? Text(p, (size_t)(comma - p)) : Text(p);
        // An empty entry ends the list instead of being skipped: "a,b,,c" yields a and b.
        if (entry.empty()) break;
        entries.push_back(entry);
        if (!comma) break;
        p = comma + 1;
    }
    // The layout is a count word, one length word per entry, then the texts without separators.
    // "Red,Blue" gives 2, 3 and 4 as words, then RedBlue, 13 bytes in all.
    Text list(2 + 2 * entries.size(), '\0');
    StoreU16(&list[0], (WORD)entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The address is taken anew on each turn because appending the text may move the string's
        // storage. A length too large for a WORD makes the whole list too large as well, and
        // WriteField then refuses it.
        StoreU16(&list[2 + 2 * i], (WORD)entries[i].size());
        list += entries[i];
    }
    parts.choices = list;
    *count = (WORD)entries.size();
    return kOK;
}

void ApplyKeywordLayout(setup& s, WORD count) {
    Text v;
    DWORD columns;
    if (s.Key("NumberKeywordColumns=", &v)) {
        int n = std::atoi(v.c_str()) - 1;
        // The stored value is the column number less one, held to the three bits at 25: 3 columns
        // store 2, and 0 or 12 columns store 0 or 7.
        columns = (DWORD)std::clamp(n, 0, 7);
    } else {
        // Without the key there is one column per choice up to eight, so 8 choices store 7, while
        // 9 or more fall back to 4, which is five columns. A count of zero is caught before the
        // subtraction could wrap.
        columns = count > 8 ? 4 : count ? (DWORD)(count - 1) : 0;
    }
    DWORD flags1 = (s.Flags1() & ~0x0E000000u) | columns << 25;
    if (s.Key("KeywordBorder=", &v)) {
        // Both border bits are cleared first, so a word other than Single or None leaves neither
        // set.
        flags1 &= ~0x30000000u;
        if (Same(v, "Single"))
            flags1 |= 0x10000000;
        else if (Same(v, "None"))
            flags1 |= 0x20000000;
    }
    s.SetFlags1(flags1);
}

void ApplySwitches(setup& s) {
    Text v;
    static const struct {
        const char* key;
        bool flags1;
        DWORD bit;
    } kExtSwitches[] = {{"HideDelimiters=", false, 0x04},
                        {"RefreshFields=", true, 0x20000},
                        {"RefreshChoices=", false, 0x01},
                        {"DisplayEntryHelper=", true, 0x40000},
                        {"LookupNamesByChar=", true, 0x10000}};
    for (const auto& w : kExtSwitches)
        if (s.Key(w.key, &v)) {
            s.ext_needed = true;
            // An absent key leaves its bit alone, but a present one with a value other than YES
            // clears it. These run after ApplyType, so they override the bits the type chose.
            if (w.flags1)
                s.SetFlags1(Yes(v) ? s.Flags1() | w.bit : s.Flags1() & ~w.bit);
            else
                s.SetFlags2(Yes(v) ? s.Flags2() | w.bit : s.Flags2() & ~w.bit);
        }
    if (s.Key("ChoicesNotInList=", &v)) s.SetFlags(Yes(v) ? s.Flags() | 0xC000 : s.Flags() & (WORD)~0xC000);
    if (s.Key("UseApplet=", &v)) s.SetFlags2(Yes(v) ? s.Flags2() | 0x40 : s.Flags2() & ~0x40u);
    if (s.Key("DefaultField=", &v)) s.SetFlags1(Yes(v) ? s.Flags1() | 0x100000 : s.Flags1() & ~0x100000u);
    if (s.Key("TabOrder=", &v)) s.SetWord(s.field, 28, (WORD)std::atoi(v.c_str()));
    static const struct {
        const char* key;
        WORD bit;
    } kFieldSwitches[] = {{"RestrictToEditor=", 0x0400}, {"SignField=", 0x1000}, {"EncryptField=", 0x2000}};
    for (const auto& w : kFieldSwitches)
        if (s.Key(w.key, &v)) s.SetFlags(Yes(v) ? s.Flags() | w.bit : s.Flags() & (WORD)~w.bit);
}

void ApplyDelimiters(setup& s, bool single) {
    Text input, display;
    bool hasInput = s.Key("InputDelimiters=", &input);
    bool hasDisplay = s.Key("DisplayDelimiter=", &display);
    WORD delim = s.Word(s.field, 8);
    // Either key discards the stored input and display delimiters together, so the half that was
    // not given is filled from the defaults below when the field is a list.
    if (hasInput || hasDisplay) delim = 0;
    static const struct {
        const char* word;
        WORD input;
        WORD display;
    } kWords[] = {{"SPACE", 0x01, 0x1001},
                  {"COMMA", 0x02, 0x2002},
                  {"SEMICOLON", 0x04, 0x3004},
                  {"NEWLINE", 0x08, 0x4008},
                  {"BLANKLINE", 0x10, 0x5010}};
    if (hasInput && !single)
        for (const auto& w : kWords)
            if (stristr(input.c_str(), w.word)) delim |= w.input;
    // The input default has to be settled before the display words are added, because those carry
    // an input bit too. With only DisplayDelimiter=NEWLINE, a list gets 0x0006 and then 0x4008,
    // which makes 0x400E; in the other order the default would be missed.
    if (s.multiple && !(delim & 0x001F)) delim |= 0x0006;
    if (hasDisplay && !single)
        for (const auto& w : kWords)
            if (stristr(display.c_str(), w.word)) delim |= w.display;
    if (s.multiple && !(delim & 0xF000)) delim |= 0x3004;
    s.SetWord(s.field, 8, delim);
}

/* Step 18: the computed-HTML formula kept in the CDEXTFIELD after its names. */
STATUS ApplyComputedHTML(setup& s) {
    Text v;
    if (!s.Key("ComputedHTML=", &v)) return kOK;
    // The formula comes after two name texts whose lengths are at offsets 14 and 16, so its place
    // has to be worked out from them.
    DWORD names = (DWORD)s.Word(s.ext, 14) + s.Word(s.ext, 16);
    std::vector<BYTE> compiled;
    if (!v.empty()) {
        STATUS status = CompileFormula(v.c_str(), (WORD)v.size(), &compiled);
        if (status) return status;
    }
    // An empty value removes the formula: the flag is cleared and the length word ends the record
    // after the names, without wiping the bytes behind it.
    if (compiled.empty()) {
        s.SetFlags2(s.Flags2() & ~0x02u);
        s.SetWord(s.ext, 2, (WORD)(CDEXTFIELD_FIXED + names));
        return kOK;
    }
    // The extra 4 is the formula's own size, stored before it. Names of 12 bytes and a formula of
    // 30 make CDEXTFIELD_FIXED + 46.
    DWORD length = CDEXTFIELD_FIXED + names + 4 + (DWORD)compiled.size();
    if (length > 0xFFFF) return kBadArgument;
    ByteWriter w(s.ext, FIELD_RECORD_SIZE, CDEXTFIELD_FIXED + names);
    w.U32((DWORD)compiled.size());
    w.Bytes(compiled.data(), compiled.size());
    // Tested before the length and the flag are set, so a formula that does not fit is not
    // announced by either.
    if (!w.ok()) return kBadArgument;
    s.SetWord(s.ext, 2, (WORD)length);
    s.SetFlags2(s.Flags2() | 0x02);
    return kOK;
}

}  // namespace

// Creates or changes a field in the chunk's five record buffers. The steps share one setup: fixed
// fields are changed in place, while the texts gather in parts and WriteField puts them back once
// near the end. The order matters, since later steps build on the flags of earlier ones. An error
// return can come after some buffers have been changed.
STATUS SetupFieldData(DWORD create, LSXLsiSession* session, const char* name, const char* type,
                      const char* kind, const char* defaultFormula, WORD defaultLength,
                      const char* translationFormula, WORD translationLength, const char* validationFormula,
                      WORD validationLength, const char* fontText, const char* choices,
                      WORD choicesFormulaLength, const char* description, const char* properties, DWORD,
                      DWORD controlSize, rtchunk_build_data* chunk) {
    if (!chunk) return kBadArgument;
    for (BYTE* buffer : chunk->field_records)
        if (!buffer) return kBadArgument;
    setup s{chunk->field_records[FIELD_SLOT_FIELD],
            chunk->field_records[FIELD_SLOT_EXTFIELD],
            chunk->field_records[FIELD_SLOT_EXT2FIELD],
            chunk->field_records[FIELD_SLOT_EMBEDDEDCTL],
            chunk->field_records[FIELD_SLOT_IDNAME],
            properties ? properties : "",
            create,
            false};
    Text v;
    field_parts parts;
    if (!create && !ReadField(s.field, &parts)) return kBadArgument;

    /* Step 1: one value or several. */
    WORD dataType = s.Word(s.field, 6);
    // These are the list forms that ApplyType writes. An explicit Multiple= overrides them, and
    // single records only an explicit NO, for which ApplyDelimiters ignores the delimiter words.
    s.multiple = !create && (dataType == 0x0301 || dataType == 0x0401 || dataType == 0x0501);
    bool single = false;
    if (s.Key("Multiple=", &v)) {
        if (Yes(v)) s.multiple = true;
        if (No(v)) s.multiple = false, single = true;
    }
    /* Step 2: new records. */
    if (create) {
        s.SetWord(s.field, 0, SIG_CD_FIELD);
        s.SetWord(s.ext, 0, SIG_CD_EXT_FIELD);
        s.SetWord(s.ext, 2, CDEXTFIELD_FIXED);
        s.SetWord(s.ext2, 0, SIG_CD_EXT2_FIELD);
        s.SetWord(s.ext2, 2, CDEXT2FIELD_FIXED);
        // ISOCountry= writes the same place in step 8, so this value holds only when that key is
        // not used.
        s.SetDword(s.ext2, 40, 840);
    }
    /* Step 3: the native control. */
    if (s.Key("OSStyle=", &v) && Same(v, "Vadav")) {
        // Clearing the length makes HasControl false, so the size step and the control flags of
        // the type step do nothing afterwards.
        s.SetWord(s.control, 0, 0);
        s.SetWord(s.control, 2, 0);
        s.SetDword(s.control, 4, 0);
    } else if (create && Same(v, "Native")) {
        s.SetWord(s.control, 0, SIG_CD_EMBEDDEDCTL);
        s.SetWord(s.control, 2, CDEMBEDDEDCTL_SIZE);
        s.SetDword(s.control, 4, 0x80000000u);
    }
    /* Step 4: HTML attributes, the earlier record's texts kept for absent keys. */
    if (stristr(s.props, "FieldHTML")) {
        std::vector<BYTE> earlier;
        // The old record is copied aside because the new one is built in the same buffer. A length
        // word larger than the buffer is cut to its size.
        if (!create && s.Word(s.idname, 0) == SIG_CD_IDNAME)
            earlier.assign(s.idname, s.idname + std::min<size_t>(FIELD_RECORD_SIZE, s.Word(s.idname, 2)));
        if (earlier.size() < IDNAME_FIXED_SIZE) earlier.clear();
        if (!earlier.empty()) {
            /* Texts beyond the earlier record are not read. */
            size_t texts = 0;
            // The six text lengths start at offset 4. If they add up to more than the record
            // holds, the earlier record is dropped whole and absent keys have nothing to fall back
            // on.
            for (int i = 0; i < 6; ++i) texts += LoadU16(earlier.data() + 4 + 2 * i);
            if (IDNAME_FIXED_SIZE + texts > earlier.size()) earlier.clear();
        }
        std::memset(s.idname, 0, IDNAME_FIXED_SIZE);
        s.SetWord(s.idname, 0, SIG_CD_IDNAME);
        s.SetWord(s.idname, 2, IDNAME_FIXED_SIZE);
        ApplyPropertiesToIDNAMERecord(session, s.idname, FIELD_RECORD_SIZE,
                                      earlier.empty() ? nullptr : earlier.data(), "Field", s.props, nullptr);
    }
    /* Step 5: the name. */
    parts.name = name ? name : "";
    /* Step 6: the control's size. */
    if (controlSize && s.HasControl()) ApplyControlSize(s);
    /* Steps 7 to 10. */
    ApplyType(s, type);
    bool number = type && strcasecmp(type, "Number") == 0;
    bool date = type && (strcasecmp(type, "Date/Time") == 0 || strcasecmp(type, "Date") == 0 ||
                         strcasecmp(type, "Time") == 0);
    if (number) ApplyNumberKeys(s);
    if (date) ApplyDateKeys(s);
    // The kind comes after the type because most type words replace the flags: Text sets 0x0080,
    // and "Computed" then makes it 0x0188. The other way round the kind would be lost.
    ApplyKind(s, kind);
    /* Step 11: the three formulas, compiled. */
    const struct {
        const char* text;
        WORD length;
        Text* part;
    } formulas[] = {{defaultFormula, defaultLength, &parts.default_formula},
                    {translationFormula, translationLength, &parts.translation},
                    {validationFormula, validationLength, &parts.validation}};
    for (const auto& f : formulas) {
        // Clearing comes before the test, so a formula that is not passed in is removed from a
        // changed field. A null description, by contrast, keeps the stored one.
        f.part->clear();
        if (!f.text || !f.length) continue;
        std::vector<BYTE> compiled;
        STATUS status = CompileFormula(f.text, f.length, &compiled);
        if (status) return status;
        f.part->assign(compiled.begin(), compiled.end());
    }
    /* Step 12: the font of a changed field. */
    if (!create && fontText) {
        font_spec fspec[2];
        font_apply_flags apply[2];
        // A font text that cannot be parsed leaves the stored font as it is and does not fail the
        // call.
        if (ParseFontString(fontText, nullptr, chunk->item, fspec, apply) == 0) {
            FONTID font = s.Dword(s.field, 20);
            ApplyFontOverride(&font, nullptr, nullptr, &fspec[0], &apply[0]);
            s.SetDword(s.field, 20, font);
        }
    }
    /* Step 13: the description. */
    if (description) parts.description = description;
    /* Steps 14 and 15: keyword choices and their layout. */
    if (s.Flags() & 0x0200) {
        WORD count = 1;
        STATUS status = ApplyChoices(s, parts, choices, choicesFormulaLength, &count);
        if (status) return status;
        ApplyKeywordLayout(s, count);
    }
    /* Steps 16 to 18. */
    ApplySwitches(s);
    ApplyDelimiters(s, single);
    STATUS status = ApplyComputedHTML(s);
    if (status) return status;
    /* Step 19: lengths and signatures. */
    if (!WriteField(s.field, parts)) return kBadArgument;
    if (!create && s.ext_needed) {
        s.SetWord(s.ext, 0, SIG_CD_EXT_FIELD);
        // Only a shorter length is raised, because a larger one covers names or a computed formula
        // that must stay part of the record.
        if (s.Word(s.ext, 2) < CDEXTFIELD_FIXED) s.SetWord(s.ext, 2, CDEXTFIELD_FIXED);
    }
    if (create || s.ext2_keys) {
        s.SetWord(s.ext2, 0, SIG_CD_EXT2_FIELD);
        // The variable part is counted from four length dwords and the four length bytes at 68 to
        // 71. The sum is checked against both the WORD and the buffer before it is stored.
        DWORD length = CDEXT2FIELD_FIXED + s.Dword(s.ext2, 8) + s.Dword(s.ext2, 12) + s.Dword(s.ext2, 16) +
                       s.Dword(s.ext2, 36);
        for (size_t at = 68; at <= 71; ++at) length += s.Byte(s.ext2, at);
        if (length > 0xFFFF || length > FIELD_RECORD_SIZE) return kBadArgument;
        s.SetWord(s.ext2, 2, (WORD)length);
    }
    return kOK;
}
