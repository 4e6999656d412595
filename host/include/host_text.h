// Texts across the host's edge: what comes from or goes to the outside (URLs,
// the Authorization header, the log) is UTF-8; what the store holds (names,
// item texts) is LMBCS. Each text is converted once, where it crosses.
#ifndef TOLVO_HOST_TEXT_H
#define TOLVO_HOST_TEXT_H

#include <string>
#include <string_view>

namespace tolvo::host {

// The stored form of a UTF-8 text; "" when it is not well-formed UTF-8 or
// longer than 16 KB (names and item names are far shorter).
std::string ToLmbcs(std::string_view utf8);
// A stored text in UTF-8; "" when it cannot be read or is longer than 16 KB.
std::string ToUtf8(std::string_view lmbcs);
// A stored name as the log shows it: in UTF-8, or, when it does not convert,
// its ASCII with '?' for every other byte (control characters are the log
// line's own care).
std::string LoggedName(std::string_view lmbcs);
// The text with '?' for every byte beyond ASCII.
std::string AsciiOnly(std::string_view text);

}  // namespace tolvo::host

#endif
