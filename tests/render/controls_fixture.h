// Records of layout regions, form fields and keyword choices in host form,
// for the layout, field and keyword renderer tests.
#ifndef TOLVO_TESTS_RENDER_CONTROLS_FIXTURE_H
#define TOLVO_TESTS_RENDER_CONTROLS_FIXTURE_H

#include <string>
#include <vector>

#include "fixture_richtext.h"

namespace tolvo::test {

// Stores the low 16 bits of v low byte first, whatever the host's order: 1440 (0x05A0) becomes A0
// 05. The vector's operator[] checks no bounds, so b must already reach past at + 1.
inline void Put16(Bytes& b, size_t at, unsigned v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
inline void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; i++) b[at + i] = BYTE(v >> (8 * i));
}

// A byte-header record of length bytes.
inline Bytes ByteRecord(WORD signature, size_t length) {
    Bytes b(length, 0);
    b[0] = BYTE(signature);
    // The length has one byte here, so a record must stay within 255 bytes; 256 would be stored as
    // 0. For ElementRecord, whose text starts at 44, that leaves 211 bytes of text.
    b[1] = BYTE(length);
    return b;
}
// A word-header record: signature, length word.
inline Bytes WordRecord(WORD signature, size_t length) {
    Bytes b(length, 0);
    Put16(b, 0, signature);
    Put16(b, 2, unsigned(length));
    return b;
}

// A button record with its caption and font.
inline Bytes ButtonRecord(const std::string& caption, FONTID font) {
    Bytes b = WordRecord(SIG_CD_BUTTON, 16 + caption.size());
    // The caption has no length field: it starts at offset 16 and runs to the end of the record,
    // so a reader gets its size as the record length less 16.
    Put32(b, 12, font);
    std::copy(caption.begin(), caption.end(), b.begin() + 16);
    return b;
}

inline Bytes LayoutRecord(WORD left, WORD width, WORD height, DWORD flags = 0) {
    Bytes b = ByteRecord(SIG_CD_LAYOUT, 28);
    Put16(b, 2, left);
    Put16(b, 4, width);
    Put16(b, 6, height);
    Put32(b, 8, flags);
    return b;
}

struct Element {
    WORD left = 0, top = 0, width = 0, height = 0;
    FONTID font = 0;
    WORD back = 0;
    BYTE red = 0, green = 0, blue = 0;
    DWORD flags = 0;
    std::string text;  // a text element's own text
};

inline Bytes ElementRecord(WORD signature, const Element& e) {
    Bytes b = ByteRecord(signature, 44 + e.text.size());
    Put16(b, 4, e.left);
    Put16(b, 6, e.top);
    Put16(b, 8, e.width);
    Put16(b, 10, e.height);
    Put32(b, 12, e.font);
    Put16(b, 18, e.back);
    b[20] = e.red;
    b[21] = e.green;
    b[22] = e.blue;
    Put32(b, 24, e.flags);
    std::copy(e.text.begin(), e.text.end(), b.begin() + 44);
    return b;
}

// A text list as field records hold their choices.
inline Bytes ChoiceList(const std::vector<std::string>& choices) {
    // One count word, one length word per choice, then the texts end to end without terminators.
    // {"A", "Bee|b"} takes 2 + 4 + 6 = 12 bytes, with lengths 1 and 5.
    Bytes b(2 + 2 * choices.size(), 0);
    Put16(b, 0, unsigned(choices.size()));
    for (size_t i = 0; i < choices.size(); i++) Put16(b, 2 + 2 * i, unsigned(choices[i].size()));
    for (const std::string& c : choices) b.insert(b.end(), c.begin(), c.end());
    return b;
}

// A field record: flags, data type, name, choices (keyword fields).
inline Bytes FieldRecord(const std::string& name, WORD dataType, WORD flags = 0,
                         const std::vector<std::string>& choices = {}) {
    // Without choices the list is left out altogether, so its length at offset 36 is 0; ChoiceList
    // would give two bytes holding a count of 0.
    Bytes list = choices.empty() ? Bytes() : ChoiceList(choices);
    Bytes b = WordRecord(SIG_CD_FIELD, 40 + name.size() + list.size());
    Put16(b, 4, flags);
    Put16(b, 6, dataType);
    Put16(b, 32, unsigned(name.size()));
    // The list follows the name with no gap, so a reader finds it at 40 plus the name length
    // stored at 32.
    Put16(b, 36, unsigned(list.size()));
    std::copy(name.begin(), name.end(), b.begin() + 40);
    std::copy(list.begin(), list.end(), b.begin() + 40 + name.size());
    return b;
}

inline Bytes ExtFieldRecord(DWORD flags1) {
    Bytes b = WordRecord(SIG_CD_EXT_FIELD, 20);
    Put32(b, 4, flags1);
    return b;
}

inline Bytes ControlRecord(WORD type, DWORD style = 0, WORD width = 0, WORD height = 0) {
    Bytes b = WordRecord(SIG_CD_EMBEDDEDCTL, 36);
    Put32(b, 4, style);
    Put16(b, 10, width);
    Put16(b, 12, height);
    Put16(b, 16, type);
    return b;
}

inline Bytes HintRecord(const std::string& hint) {
    Bytes b = WordRecord(SIG_CD_FIELDHINT, 16 + hint.size());
    Put16(b, 4, unsigned(hint.size()));
    std::copy(hint.begin(), hint.end(), b.begin() + 16);
    return b;
}

// A keyword record: font, flags, the chosen states ('1'), the choices.
inline Bytes KeywordRecord(WORD flags, const std::string& states, const std::vector<std::string>& choices,
                           FONTID font = 0) {
    const size_t n = choices.size();
    // Each choice costs three fixed bytes, one state and one length word, before the texts. "Red",
    // "Green | g" and "Blue" give 14 + 9 + 16 = 39 bytes.
    size_t length = 14 + 3 * n;
    for (const std::string& c : choices) length += c.size();
    Bytes b = WordRecord(SIG_CD_KEYWORD, length);
    Put32(b, 4, font);
    Put16(b, 8, unsigned(n));
    Put16(b, 10, flags);
    // Choices without a state keep a zero byte and surplus states are dropped, so the states
    // cannot run into the length words at 14 + n.
    for (size_t i = 0; i < n && i < states.size(); i++) b[12 + i] = BYTE(states[i]);
    size_t at = 14 + 3 * n;
    for (size_t i = 0; i < n; i++) {
        Put16(b, 14 + n + 2 * i, unsigned(choices[i].size()));
        std::copy(choices[i].begin(), choices[i].end(), b.begin() + at);
        at += choices[i].size();
    }
    return b;
}

// A control sizing record: width and height in twips, flags.
inline Bytes SizingRecord(WORD width, WORD height, DWORD flags = 0) {
    Bytes b = WordRecord(SIG_CD_PLACEHOLDER, 50);
    Put32(b, 8, flags);
    Put16(b, 12, width);
    Put16(b, 14, height);
    return b;
}

}  // namespace tolvo::test

#endif
