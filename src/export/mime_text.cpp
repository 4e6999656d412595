/* Safe header texts of the MIME writer, the transfer encodings of its part
 * bodies and the MIME_PART item codec its writer and readers share. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "attach/base64.h"
#include "base/status.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "session/ids.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

constexpr size_t kWordBytes = 39; /* 52 base64 characters: a word of 64, which a line of 76 holds after a short header name */
// The 76 columns include the "=" of a soft line break, so QuotedPrintableText fills a line with at
// most 75 characters of text.
constexpr size_t kQpLine = 76;
constexpr size_t kLineLimit = 998;

bool Ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string Base64(const std::string& bytes) {
    // The buffer has 8 bytes to spare over the computed length, and the string is cut to the count
    // the generator returns, so none of the filler zeros get into a header.
    std::vector<char> out(Base64StreamLengthFromLength((DWORD)bytes.size(), 0, 0) + 8, '\0');
    const DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), (const BYTE*)bytes.data(),
                                                   (DWORD)bytes.size(), nullptr, 0, 0);
    return std::string(out.data(), n);
}

}  // namespace

// Cuts the text into pieces of up to 39 bytes and wraps each as a word that decodes on its own.
// Fifty ASCII bytes give two words, of 39 and 11 bytes; empty text gives an empty string.
std::string MimeEncodedWords(const std::string& utf8) {
    std::string out;
    size_t at = 0;
    while (at < utf8.size()) {
        // If a three-byte character covers bytes 38 to 40, end starts at 39, steps back to 38, and
        // the character opens the next word. The end > at + 1 test below leaves at least one byte
        // in each word, so the outer loop advances even over a run of stray continuation bytes.
        size_t end = at + kWordBytes < utf8.size() ? at + kWordBytes : utf8.size();
        /* never between the bytes of one character */
        while (end < utf8.size() && end > at + 1 && ((unsigned char)utf8[end] & 0xC0) == 0x80) end--;
        // The blank is where MimeHeaderLine may fold, and MimeDecodedHeader drops it again, so it
        // doesn't become part of the text.
        if (!out.empty()) out += ' ';
        out += "=?UTF-8?B?" + Base64(utf8.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* The text of one encoded word "=?charset?B|Q?text?=" at `at` as UTF-8, and
 * its end in *end; false when none starts there. */
bool EncodedWord(const std::string& value, size_t at, std::string* utf8, size_t* end) {
    // The caller passes an offset inside the value, since compare throws for one past the end.
    // Both outputs are written only on success.
    if (value.compare(at, 2, "=?") != 0) return false;
    const size_t q1 = value.find('?', at + 2);
    // Exactly one character, the encoding letter, must stand between the second and the third
    // question mark.
    if (q1 == std::string::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return false;
    // The search starts after the third "?", because Q text may begin with "=". In
    // "=?UTF-8?Q?=41?=" q1 is 7, and a search from 9 would take the "?=" there as the end; from 10
    // it finds the one at 13 and the text is "=41".
    const size_t close = value.find("?=", q1 + 3);
    if (close == std::string::npos) return false;
    std::string charset = value.substr(at + 2, q1 - at - 2);
    const size_t star = charset.find('*'); /* a language after "*" */
    if (star != std::string::npos) charset.resize(star);
    const char kind = (char)toupper((unsigned char)value[q1 + 1]);
    const std::string text = value.substr(q1 + 3, close - q1 - 3);
    // An encoded word has no blanks inside, so a match that spans one is ordinary text that
    // happens to contain the same marks.
    if (text.find_first_of(" \t") != std::string::npos || (kind != 'B' && kind != 'Q')) return false;
    std::string bytes;
    if (kind == 'B') {
        // Four base64 characters carry three bytes, so 8 characters need 6 and get a buffer of 10.
        // The count returned is capped at the buffer size before it is used as a length.
        std::vector<BYTE> out(text.size() * 3 / 4 + 4);
        const DWORD n = B64ToBinaryL(text.data(), out.data(), (DWORD)text.size());
        bytes.assign((const char*)out.data(), n < out.size() ? n : out.size());
    } else {
        for (size_t i = 0; i < text.size(); i++) {
            // In Q text an underscore stands for a blank, which may not appear there itself. An
            // "=" without two hex digits after it is kept as a plain character.
            if (text[i] == '_') bytes += ' ';
            else if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                bytes += (char)(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
                i += 2;
            } else bytes += text[i];
        }
    }
    const WORD csid = CSIDFromString(charset.c_str(), 0);
    // Rejecting the word for an unknown character set makes MimeDecodedHeader copy its raw
    // characters, so the text stays visible instead of being decoded wrongly.
    if (!csid) return false;
    if (csid == NLS_CS_UTF8 || csid == NLS_CS_ASCII) {
        *utf8 = bytes;
    } else {
        // Other character sets take two steps, first to LMBCS and then to UTF-8.
        const std::string lmbcs = TextToLMBCS(bytes, csid);
        *utf8 = ExportUtf8(nullptr, lmbcs.c_str(), lmbcs.size());
    }
    *end = close + 2;
    return true;
}

}  // namespace

// Decodes leniently: an "=" that starts neither a soft break nor a hex pair stays in the text, so
// "=ZZ" comes out unchanged. Hard line ends are copied as they are.
std::string QuotedPrintableDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        /* a soft line break: "=" and the line end, blanks before it allowed */
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) j++;
        if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
            // The index is left on the last character of the line end, "\n" for a CRLF pair, and
            // the loop's own increment steps past it.
            i = text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n' ? j + 1 : j;
            continue;
        }
        // An "=" at the very end, with or without blanks after it, is a soft break with no next
        // line and is dropped.
        if (j >= text.size()) break;
        if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += (char)(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

// Returns the value of the first parameter with this name, matched without regard to case. A
// missing parameter and an empty one both give an empty string.
std::string MimeParameter(const std::string& headers, const char* name) {
    const std::string key = std::string(name) + "=";
    for (size_t at = MimeFind(headers, key.c_str()); at != std::string::npos;
         at = MimeFind(headers, key.c_str(), at + 1)) {
        /* the name itself, not the end of a longer one */
        if (at && (isalnum((unsigned char)headers[at - 1]) || headers[at - 1] == '-')) continue;
        size_t i = at + key.size();
        std::string value;
        if (i < headers.size() && headers[i] == '"') {
            // A quoted value also ends at a line end, so a missing closing quote can't draw the
            // following header lines into it.
            for (i++; i < headers.size() && headers[i] != '"' && headers[i] != '\r' && headers[i] != '\n'; i++)
                value += headers[i];
        } else {
            // strchr also finds the terminating zero of its set, so a zero byte in the headers
            // ends the value too.
            for (; i < headers.size() && !strchr(" \t;\r\n", headers[i]); i++) value += headers[i];
        }
        return value;
    }
    return std::string();
}

// Prefers the extended forms with "*" and falls back to the plain parameter. All portions are
// joined as bytes first and converted once, because a multibyte character may be split between two
// portions.
std::string MimeFileParameter(const std::string& headers, const char* name) {
    const std::string key = name;
    /* RFC 2231: name*=charset'language'text, or numbered portions name*0*=, name*1=... */
    std::vector<std::pair<int, std::string>> portions;
    std::string charset;
    for (size_t at = MimeFind(headers, (key + "*").c_str()); at != std::string::npos;
         at = MimeFind(headers, (key + "*").c_str(), at + 1)) {
        if (at && (isalnum((unsigned char)headers[at - 1]) || headers[at - 1] == '-')) continue;
        size_t i = at + key.size() + 1;
        int number = 0;
        bool numbered = false;
        while (i < headers.size() && isdigit((unsigned char)headers[i])) {
            number = number * 10 + (headers[i++] - '0');
            numbered = true;
            // Stopping above 999 keeps the number from overflowing. "name*1000=" still passes,
            // while in "name*10000=" the next character is a digit instead of "=" and the
            // parameter is skipped.
            if (number > 999) break;
        }
        // The unnumbered form "name*=" is always percent-encoded; a numbered portion is so only
        // with a second "*", which lets both kinds mix in one value.
        bool encoded = !numbered;
        if (numbered && i < headers.size() && headers[i] == '*') {
            encoded = true;
            i++;
        }
        if (i >= headers.size() || headers[i] != '=') continue;
        /* the value after this "=" */
        const size_t open = i + 1;
        std::string value;
        if (open < headers.size() && headers[open] == '"') {
            for (size_t k = open + 1; k < headers.size() && headers[k] != '"' && headers[k] != '\r' && headers[k] != '\n'; k++)
                value += headers[k];
        } else {
            for (size_t k = open; k < headers.size() && !strchr(" \t;\r\n", headers[k]); k++) value += headers[k];
        }
        if (encoded && (!numbered || number == 0)) {
            // Only the first portion carries the character set and language. "UTF-8'en'caf%C3%A9"
            // leaves "caf%C3%A9" as the value. The split comes before percent decoding, so an
            // encoded apostrophe, "%27", is not taken for a separator. Without two apostrophes the
            // value stays whole.
            const size_t first = value.find('\''), second = first == std::string::npos ? first : value.find('\'', first + 1);
            if (second != std::string::npos) {
                charset = value.substr(0, first);
                value = value.substr(second + 1);
            }
        }
        if (encoded) {
            std::string bytes;
            for (size_t k = 0; k < value.size(); k++) {
                if (value[k] == '%' && k + 2 < value.size() && HexDigit(value[k + 1]) >= 0 && HexDigit(value[k + 2]) >= 0) {
                    bytes += (char)(HexDigit(value[k + 1]) * 16 + HexDigit(value[k + 2]));
                    k += 2;
                } else {
                    bytes += value[k];
                }
            }
            value = bytes;
        }
        portions.emplace_back(number, value);
    }
    if (!portions.empty()) {
        // Portions may stand in the headers in any order, so their numbers decide, not their
        // places.
        std::sort(portions.begin(), portions.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string joined;
        for (const auto& p : portions) joined += p.second;
        // A missing character set counts as UTF-8, and UTF-8 is also the fallback handed to the
        // lookup.
        const WORD csid = charset.empty() ? NLS_CS_UTF8 : CSIDFromString(charset.c_str(), NLS_CS_UTF8);
        if (csid == NLS_CS_UTF8 || csid == NLS_CS_ASCII) return joined;
        const std::string lmbcs = TextToLMBCS(joined, csid);
        return ExportUtf8(nullptr, lmbcs.c_str(), lmbcs.size());
    }
    const std::string plain = MimeParameter(headers, name);
    // A plain parameter may still hold encoded words, such as those MimeFileName makes.
    return MimeDecodedHeader(plain);
}

std::string MimeDecodedHeader(const std::string& value) {
    std::string out;
    size_t at = 0;
    // True while the last thing consumed was an encoded word; only then can the blanks that follow
    // be mere separators.
    bool afterWord = false;
    while (at < value.size()) {
        std::string word;
        size_t end = 0;
        if (EncodedWord(value, at, &word, &end)) {
            out += word;
            at = end;
            afterWord = true;
            continue;
        }
        /* blanks between two encoded words are not text */
        if (afterWord && (value[at] == ' ' || value[at] == '\t')) {
            const size_t next = value.find_first_not_of(" \t", at);
            std::string unused;
            size_t unusedEnd = 0;
            // The next word is decoded here only to learn whether it is valid; the following pass
            // decodes it again for output. Two words holding "A" and "B" with a blank between give
            // "AB", but a blank before plain text is kept.
            if (next != std::string::npos && EncodedWord(value, next, &unused, &unusedEnd)) {
                at = next;
                continue;
            }
        }
        out += value[at++];
        afterWord = false;
    }
    return out;
}

std::string MimeHeaderValue(const std::string& utf8) {
    // Line ends and zero bytes become blanks, so text from outside can't start a header line of
    // its own. Each is replaced singly: "a\r\nb" gets two blanks.
    std::string flat = utf8;
    for (char& c : flat)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return Ascii(flat) ? flat : MimeEncodedWords(flat);
}

// Builds "Name: value" folded at blanks to 76 columns where the words allow it. The result has no
// line end after its last line.
std::string MimeHeaderLine(const std::string& name, const std::string& utf8, const char* lineEnd) {
    constexpr size_t kFold = 76;
    std::string value = MimeHeaderValue(utf8);
    /* a word no line could hold is carried as encoded words, which fold */
    size_t longest = 0;
    // The bound is <= so that an empty value or one ending in a blank still yields a last, empty
    // word; start then passes the size and the loop ends.
    for (size_t start = 0; start <= value.size();) {
        const size_t blank = value.find(' ', start);
        const size_t end = blank == std::string::npos ? value.size() : blank;
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    // The 2 is the colon and the blank. For "Subject" the limit is 998 - 7 - 2 = 989 characters in
    // one word.
    if (longest > kLineLimit - name.size() - 2) {
        // The value is rebuilt from the original text with the same replacements, as encoding an
        // already encoded value would wrap it twice.
        std::string flat = utf8;
        for (char& c : flat)
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
        value = MimeEncodedWords(flat);
    }
    std::string out = name + ":";
    size_t column = out.size();
    for (size_t start = 0; start <= value.size();) {
        const size_t blank = value.find(' ', start);
        const size_t end = blank == std::string::npos ? value.size() : blank;
        const std::string word = value.substr(start, end - start);
        start = end + 1;
        /* a fold before the first word too, when a line of its own holds it */
        const bool first = column == name.size() + 1;
        // After "Subject:" the column is 8; a word of 64 brings it to 73 and stays, and a second
        // one would reach 138 and is folded. A first word too long even for its own line stays
        // beside the name, where a fold would gain nothing.
        if (column + 1 + word.size() > kFold && (!first || word.size() + 1 <= kFold)) {
            out += lineEnd;
            column = 0;
        }
        // The blank comes after the line end, which marks the new line as a continuation of the
        // header. Empty words between double blanks add their blank too, so the spacing survives.
        out += " " + word;
        column += 1 + word.size();
        if (blank == std::string::npos) break;
    }
    return out;
}

/* True when the line is a header field ("Name: value"). */
bool MimeHeaderField(const std::string& line) {
    const size_t colon = line.find(':');
    // The name must be non-empty and, by the loop below, printable ASCII without blanks, so a
    // sentence such as "Note to all: x" is not taken for a field.
    if (colon == 0 || colon == std::string::npos) return false;
    for (size_t i = 0; i < colon; i++)
        if ((unsigned char)line[i] <= 0x20 || (unsigned char)line[i] >= 0x7F) return false;
    return true;
}

// Replaces the bytes that MimeHeaderField refuses in a name, so a non-empty result passes that
// test: "a b:c" becomes "a-b-c". A two-byte character becomes two hyphens.
std::string MimeHeaderName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F || c == ':') c = '-';
    return out;
}

bool MimeNameNeedsWord(const std::string& utf8) {
    // MimeParameter ends a quoted value at the next quote and gives a backslash no special
    // meaning, so names with either are carried as encoded words.
    return !Ascii(utf8) || utf8.find_first_of("\"\\") != std::string::npos;
}

std::string MimeFileName(const std::string& utf8, bool encode) {
    // Both kinds of separator count, so "C:\dir\a.txt" and "dir/a.txt" both give "a.txt". A path
    // ending in a separator leaves nothing, and the name becomes "file".
    const size_t slash = utf8.find_last_of("/\\");
    std::string name = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '_';
    if (name.empty()) name = "file";
    return encode || MimeNameNeedsWord(name) ? MimeEncodedWords(name) : name;
}

std::string MimeContentId(const std::string& text) { return ContentIdText(text); }

std::string QuotedPrintableText(const std::string& body, const char* lineEnd) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    size_t start = 0;
    // With <=, a body ending in a newline gets one more, empty pass. Line ends are written only
    // between lines, so the output ends in one exactly when the body does.
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = body.size();
        size_t stop = end;
        // CRLF and LF line ends are both replaced by lineEnd. A "\r" elsewhere in the line is
        // encoded as "=0D".
        if (stop > start && body[stop - 1] == '\r') stop--;
        size_t column = 0;
        for (size_t i = start; i < stop; i++) {
            const unsigned char c = (unsigned char)body[i];
            // A blank or tab at the end of a line may be stripped in transport, so it is written
            // as "=20" or "=09".
            const bool trailing = (c == ' ' || c == '\t') && i + 1 == stop;
            std::string portion;
            if (c == '=' || c < 0x20 || c >= 0x7F || trailing) {
                if (c == '\t' && !trailing) {
                    portion = "\t";
                } else {
                    portion = "=";
                    portion += hex[c >> 4];
                    portion += hex[c & 15];
                }
            } else {
                portion = std::string(1, (char)c);
            }
            // The portion moves to the next line whole, so an escape is never split. At column 72
            // an escape reaches 75 and fits; at 73 it would reach 76 and leave no room for the
            // "=".
            if (column + portion.size() > kQpLine - 1) {
                out += "=";
                out += lineEnd;
                column = 0;
            }
            out += portion;
            column += portion.size();
        }
        if (last) break;
        out += lineEnd;
        start = end + 1;
    }
    return out;
}

// True when the body can't go out as it stands: a line is too long, a line looks like a boundary,
// or there is a zero or non-ASCII byte. An empty body needs nothing.
bool MimeBodyNeedsEncoding(const std::string& body, const std::vector<std::string>& boundaries) {
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        // The length includes a "\r" before the newline, so a CRLF line may hold 997 characters of
        // text.
        if (end - start > kLineLimit) return true;
        // Any line that begins with a boundary counts, whatever follows it, which covers the
        // closing form with "--" as well. Empty boundaries are skipped because they would match
        // every line starting with "--".
        if (body.compare(start, 2, "--") == 0)
            for (const std::string& b : boundaries)
                if (!b.empty() && body.compare(start + 2, b.size(), b) == 0) return true;
        start = end + 1;
    }
    for (unsigned char c : body)
        if (c >= 0x80 || c == 0) return true;
    return false;
}

// Lays out the record, boundary, headers and body with no separators. The reader finds the texts
// by the two lengths alone, so boundary and headers must each fit in 16 bits.
std::vector<char> MimePartValue(DWORD flags, BYTE partType, const std::string& boundary,
                                const std::string& headers, const std::string& body) {
    MIME_PART part{};
    part.wVersion = MIME_PART_VERSION;
    part.dwFlags = flags;
    part.cPartType = partType;
    part.wBoundaryLen = (WORD)boundary.size();
    part.wHeadersLen = (WORD)headers.size();
    part.wByteCount = (WORD)(boundary.size() + headers.size() + body.size());
    // This is the size of the record in its stored form, which can differ from sizeof, so both
    // codec functions place the texts by it.
    const WORD record = ODSLength(_MIME_PART);
    std::vector<char> value(record + boundary.size() + headers.size() + body.size());
    void* at = value.data();
    ODSWriteMemory(&at, _MIME_PART, &part, 1);
    char* text = value.data() + record;
    memcpy(text, boundary.data(), boundary.size());
    memcpy(text + boundary.size(), headers.data(), headers.size());
    memcpy(text + boundary.size() + headers.size(), body.data(), body.size());
    return value;
}

// Returns false for a null value, one shorter than the record, or one whose lengths exceed it. The
// output is filled only after these checks.
bool ReadMimePartValue(const void* value, DWORD length, mime_part_view* out) {
    const WORD record = ODSLength(_MIME_PART);
    if (!value || length < record) return false;
    MIME_PART part{};
    void* at = const_cast<void*>(value);
    if (ODSReadMemory(&at, _MIME_PART, &part, 1) != 0) return false;
    const DWORD texts = length - record;
    // The sum is taken in 32 bits: two lengths of 40000 give 80000 and can't wrap round to a small
    // number that would pass.
    if ((DWORD)part.wBoundaryLen + part.wHeadersLen > texts) return false;
    const char* text = (const char*)value + record;
    out->flags = part.dwFlags;
    out->part_type = part.cPartType;
    out->boundary.assign(text, part.wBoundaryLen);
    out->headers.assign(text + part.wBoundaryLen, part.wHeadersLen);
    /* the byte count is 16 bits: the body is the rest of the value */
    const DWORD bodyStart = (DWORD)part.wBoundaryLen + part.wHeadersLen;
    // With MIME_PART_BODY_IN_DBOBJECT set in the flags, this text is the name of the file object
    // that holds the body, not the body itself.
    out->body.assign(text + bodyStart, texts - bodyStart);
    return true;
}

size_t MimeFind(const std::string& text, const char* what, size_t from) {
    const size_t n = strlen(what);
    // Adding n to i instead of subtracting it from the size avoids unsigned wraparound when the
    // text is shorter than the search word. A start past the end finds nothing, so callers may
    // pass at + 1 unchecked.
    for (size_t i = from; i + n <= text.size(); i++)
        if (strncasecmp(text.data() + i, what, n) == 0) return i;
    return std::string::npos;
}

// Decides whether a part is a file. An attachment disposition or a file name settles it, even for
// a text part; otherwise the content type decides.
bool MimeFilePart(const std::string& headers) {
    const size_t disposition = MimeFind(headers, "Content-Disposition:");
    if (disposition != std::string::npos) {
        // 20 is the length of "Content-Disposition:", as 13 below is that of "Content-Type:".
        const size_t value = headers.find_first_not_of(" \t", disposition + 20);
        if (value != std::string::npos && strncasecmp(headers.c_str() + value, "attachment", 10) == 0) return true;
    }
    if (!MimeFileParameter(headers, "filename").empty() || !MimeFileParameter(headers, "name").empty()) return true;
    const size_t type = MimeFind(headers, "Content-Type:");
    if (type == std::string::npos) return false;
    const size_t value = headers.find_first_not_of(" \t", type + 13);
    if (value == std::string::npos) return false;
    const char* kind = headers.c_str() + value;
    // Tested before the general "text/" rule, which would otherwise exclude calendars. With no
    // name, "image/png" is a file and "text/html" is not.
    if (strncasecmp(kind, "text/calendar", 13) == 0) return true;
    return strncasecmp(kind, "text/", 5) != 0 && strncasecmp(kind, "multipart/", 10) != 0 &&
           strncasecmp(kind, "message/", 8) != 0;
}

// Takes the body by value because a spilled body is replaced by the name of its file object.
// Boundary and headers stay in the item in both cases.
STATUS AppendMimePartItem(NOTEHANDLE note, const std::string& itemName, DWORD flags, BYTE type,
                          const std::string& boundary, const std::string& headers, std::string body, bool spill) {
    if (spill || ODSLength(_MIME_PART) + boundary.size() + headers.size() + body.size() > kMimePartBuffer) {
        /* the body goes to a file object of the note, made in the session's
         * temporary directory and removed on every way out */
        std::string pattern = std::string(temp_directory[0] ? temp_directory : "/tmp/") + "mimeXXXXXX";
        // mkstemp writes the final name over the X characters, so it needs a writable, terminated
        // buffer.
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        const int fd = mkstemp(path.data());
        if (fd < 0) return kFileIO;
        // A short write counts as a failure, so a truncated body is never attached.
        const bool written = write(fd, body.data(), body.size()) == (ssize_t)body.size();
        close(fd);
        // This points into the path buffer, so it is still valid after the file is unlinked, when
        // it becomes the body.
        const char* name = strrchr(path.data(), '/') + 1;
        const STATUS status = written ? NSFNoteAttachFile(note, "$FILE", 5, path.data(), name, 0x0900) : kFileIO;
        // The removal comes before the status check, so a failed attach leaves no temporary file
        // behind.
        unlink(path.data());
        if (status) return status;
        body = name;
        // The flag has to go with the changed body: without it a reader would take the object's
        // name for the text of the part.
        flags |= MIME_PART_BODY_IN_DBOBJECT;
    }
    const std::vector<char> value = MimePartValue(flags, type, boundary, headers, body);
    return NSFItemAppend(note, 3, itemName.c_str(), (WORD)itemName.size(), TYPE_MIME_PART, value.data(),
                         (DWORD)value.size());
}
