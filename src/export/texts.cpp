/* Whole texts of any length between LMBCS and another character set, in
 * pieces cut on whole characters: what the one pair of conversions of
 * session/lmbcs.h does for a bounded text. */
#include <string.h>

#include <string>
#include <vector>

#include <vadav/nls.h>

#include "export/export_internal.h"

namespace {

/* Source bytes of one piece: its characters never grow past the 16-bit
 * room of one conversion (an LMBCS character is at most 6 bytes, a UTF-8
 * one 4, another set's at most 4 per byte). */
constexpr size_t kPiece = 8000;

/* Bytes of the character at `at` in the set (null: LMBCS), never past
 * the end of the text. */
size_t CharBytes(const std::string& text, size_t at, NLS_PINFO info, bool utf8) {
    const size_t left = text.size() - at;
    size_t n = 1;
    const unsigned char c = (unsigned char)text[at];
    if (utf8) {
        n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    } else if (!info ? c < 0x20 : c >= 0x80) {
        BYTE window[8] = {0};
        memcpy(window, text.data() + at, left < 6 ? left : 6);
        WORD measured = 0;
        if (NLS_string_bytes(window, 1, &measured, info) == NLS_SUCCESS && measured) n = measured;
    }
    return n > left ? left : n;
}

/* The end of the piece from `at`: at most kPiece bytes, never inside a
 * character of the set. */
size_t PieceEnd(const std::string& text, size_t at, NLS_PINFO info, bool utf8) {
    size_t end = at;
    while (end < text.size() && end - at < kPiece) end += CharBytes(text, end, info, utf8);
    return end;
}

}  // namespace

std::string ExportUtf8(LSXLsiSession* session, const char* lmbcs, size_t length) {
    if (!lmbcs) return std::string();
    const size_t n = length == std::string::npos ? strlen(lmbcs) : strnlen(lmbcs, length);
    const std::string text(lmbcs, n);
    std::string out;
    std::vector<char> target(kPiece * 3 + 8);
    for (size_t at = 0; at < text.size();) {
        const size_t end = PieceEnd(text, at, nullptr, false);
        const std::string piece = text.substr(at, end - at);
        const WORD written = ConvertFromLMBCS(session, piece.c_str(), 0xFFFF, target.data(), (WORD)target.size(),
                                              NLS_CS_UTF8, 0);
        out.append(target.data(), written);
        at = end;
    }
    return out;
}

std::string ImportLmbcs(const std::string& text, WORD csid) {
    LoadedCharset set(csid);
    std::string out;
    std::vector<char> target(kPiece * 6 + 8);
    for (size_t at = 0; at < text.size();) {
        const size_t end = PieceEnd(text, at, set.get(), csid == NLS_CS_UTF8);
        std::string piece = text.substr(at, end - at);
        /* a zero byte ends a conversion: one piece stops before it */
        const size_t zero = piece.find('\0');
        if (zero != std::string::npos) piece.resize(zero);
        if (!piece.empty()) {
            const WORD written =
                ConvertToLMBCS(nullptr, piece.c_str(), 0xFFFF, target.data(), (WORD)target.size(), csid);
            out.append(target.data(), written);
        }
        at = zero == std::string::npos ? end : at + zero + 1;
    }
    return out;
}

size_t LmbcsCut(const std::string& text, size_t most) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t n = CharBytes(text, at, nullptr, false);
        if (at + n > most) break;
        at += n;
    }
    return at;
}
