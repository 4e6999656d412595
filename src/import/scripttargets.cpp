/* Script addresses of imported HTML (see scripttargets.h). */
#include "import/scripttargets.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t kLongestScheme = 16;  /* "javascript:" and "data:" are shorter */
constexpr size_t kLongestType = 32;

/* Reads an address a character at a time as a browser sees it: character
 * references decoded (with or without their ";"), the named ones that
 * stand for a blank, a line end or a colon too. 0 at the end. */
class AddressReader {
public:
    explicit AddressReader(const char* text) : p_(text) {}

    unsigned long Next() {
        if (!*p_) return 0;
        if (*p_ != '&') return static_cast<unsigned char>(*p_++);
        if (p_[1] == '#') return Numeric();
        static const struct {
            const char* name;
            unsigned long value;
        } kNamed[] = {{"Tab;", '\t'}, {"NewLine;", '\n'}, {"colon;", ':'}, {"nbsp;", 0xA0}};
        for (const auto& named : kNamed) {
            const size_t n = std::strlen(named.name);
            if (std::strncmp(p_ + 1, named.name, n) == 0) {
                p_ += 1 + n;
                return named.value;
            }
        }
        return static_cast<unsigned char>(*p_++);
    }

private:
    unsigned long Numeric() {
        const char* q = p_ + 2;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex) ++q;
        unsigned long value = 0;
        const char* digits = q;
        for (;; ++q) {
            const char c = *q;
            int digit = c >= '0' && c <= '9' ? c - '0' : -1;
            if (hex && digit < 0 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) digit = (c | 0x20) - 'a' + 10;
            if (digit < 0) break;
            if (value < 0x110000) value = value * (hex ? 16 : 10) + unsigned(digit);
        }
        if (q == digits) return static_cast<unsigned char>(*p_++);  /* "&#" alone */
        if (*q == ';') ++q;
        p_ = q;
        return value;
    }

    const char* p_;
};

bool Skipped(unsigned long c) { return c <= 0x20 || c == 0x7F || c == 0xA0; }

unsigned long Lower(unsigned long c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

/* The next characters up to a stop character (not kept), blanks and control
 * characters skipped, lower-cased; false when longer than `most`. */
bool ReadUntil(AddressReader& in, const char* stops, size_t most, std::string* out, unsigned long* stop) {
    for (unsigned long c = in.Next();; c = in.Next()) {
        if (c == 0 || (c < 0x80 && std::strchr(stops, int(c)))) {
            *stop = c;
            return true;
        }
        if (Skipped(c)) continue;
        if (c >= 0x80 || out->size() == most) return false;
        out->push_back(char(Lower(c)));
    }
}

}  // namespace

bool IsScriptTarget(const char* url) {
    if (!url) return false;
    AddressReader in(url);
    std::string scheme;
    unsigned long stop = 0;
    if (!ReadUntil(in, ":/?#", kLongestScheme, &scheme, &stop) || stop != ':') return false;
    if (scheme == "javascript" || scheme == "vbscript") return true;
    if (scheme != "data") return false;
    /* Of data: only plain text and pictures other than SVG are kept: any
     * other type may be one a browser runs (HTML, SVG, script types). */
    std::string type;
    if (!ReadUntil(in, ";,", kLongestType, &type, &stop)) return true;
    if (type.empty() || type == "text/plain") return false;
    return type.compare(0, 6, "image/") != 0 || type == "image/svg+xml";
}
