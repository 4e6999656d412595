// The host's one pair of conversions between UTF-8 and the store's LMBCS.
#include "host_text.h"

#include <vadav/nls.h>

namespace tolvo::host {

namespace {

constexpr size_t kMaxText = 0x3FFF;  // three bytes out for each in still fit a WORD

std::string Translate(WORD mode, std::string_view text) {
    if (text.empty() || text.size() > kMaxText) return "";
    std::string out(text.size() * 3 + 1, '\0');
    const WORD n = OSTranslate(mode, text.data(), WORD(text.size()), out.data(), WORD(out.size()));
    out.resize(n);
    return out;
}

}  // namespace

std::string ToLmbcs(std::string_view utf8) {
    std::string lmbcs = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8);
    // The translation puts a substitute for bytes that are not UTF-8; such a
    // text would name what nobody typed.
    if (lmbcs.empty() || Translate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs) != utf8) return "";
    return lmbcs;
}

std::string ToUtf8(std::string_view lmbcs) { return Translate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs); }

std::string LoggedName(std::string_view lmbcs) {
    std::string utf8 = ToUtf8(lmbcs);
    return utf8.empty() ? AsciiOnly(lmbcs) : utf8;
}

std::string AsciiOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

}  // namespace tolvo::host
