// Checks of rendered pages beside the HTML checker: bytes the declared
// character set allows, and links that name a host made from a local path.
#ifndef TOLVO_TEST_PAGE_CHECKS_H
#define TOLVO_TEST_PAGE_CHECKS_H

#include <string>

namespace tolvo::test {

// "" when every byte is allowed by the page's declared character set: a
// page that does not declare UTF-8 writes every character beyond ASCII as a
// reference, so it holds ASCII only; a UTF-8 page holds well-formed UTF-8.
// Otherwise where the first bad byte is, with its surroundings.
inline std::string BadByte(const std::string& page) {
    // XHTML without an encoding in its XML declaration is UTF-8.
    const bool xml = page.find("xmlns=\"http://www.w3.org/1999/xhtml\"") != std::string::npos;
    const bool utf8 = (xml && page.substr(0, page.find('>') + 1).find("encoding=") == std::string::npos) ||
                      page.find("charset=utf-8") != std::string::npos ||
                      page.find("charset=UTF-8") != std::string::npos ||
                      page.find("encoding=\"UTF-8\"") != std::string::npos ||
                      page.find("encoding=\"utf-8\"") != std::string::npos;
    for (size_t i = 0; i < page.size(); i++) {
        const unsigned char c = (unsigned char)page[i];
        if (c < 0x80) continue;
        const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        bool ok = utf8 && more > 0 && i + more < page.size();
        for (int k = 1; ok && k <= more; k++) ok = ((unsigned char)page[i + k] & 0xC0) == 0x80;
        if (!ok) return "byte " + std::to_string(c) + " at " + std::to_string(i) + ": " +
                        page.substr(i > 60 ? i - 60 : 0, 120);
        i += more;
    }
    return "";
}

// "" when no href or src begins with "//" (a browser reads what follows as
// a host); otherwise the first such attribute.
inline std::string HostFromPath(const std::string& page) {
    for (const char* attribute : {"href=\"//", "src=\"//", "href='//", "src='//"}) {
        const size_t at = page.find(attribute);
        if (at != std::string::npos) return page.substr(at, 80);
    }
    return "";
}

}  // namespace tolvo::test

#endif
