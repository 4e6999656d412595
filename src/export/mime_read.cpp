/* Reading a stored MIME message back: the body of the MIME part item of a
 * wanted content type, its transfer encoding removed, line ends and tabs
 * made HTML-friendly, bytes its character set cannot carry written as
 * entities and the text converted to UTF-8 when the part is in another
 * character set (and then labelled UTF-8). Every decoder reads a counted span and writes into a buffer
 * that grows: nothing is read or written past an end. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/base64.h"
#include "attach/files.h"
#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "render/entities.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"

namespace {

constexpr size_t kAttachmentNameMax = 2047;
constexpr size_t kCharsetNameMax = 20;


class part_decoder {
public:
    /* converted: the text is in another character set and converted after
     * decoding; plain text is then escaped after that conversion, since a
     * "<" or "&" byte may be half of a character there (ISO-2022-JP "!<") */
    part_decoder(NOTEHANDLE note, int imagesAllowed, bool sequences, bool plain, bool converted)
        : note_(note), imagesAllowed_(imagesAllowed != 0), sequences_(sequences), plain_(plain),
          escapeNow_(plain && !converted) {}

    STATUS QuotedPrintable(const std::string& in);
    STATUS Base64(const std::string& in);
    STATUS Plain(const std::string& in);
    void Binary(const std::string& in);
    std::string& out() { return out_; }
    /* Where the decoder wrote markup of its own into the text: (offset, length). */
    const std::vector<std::pair<size_t, size_t>>& markup() const { return markup_; }

private:
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    /* A byte that starts a UTF-8 sequence (in byte-sequence mode): copied, the
     * following bytes then copied whatever they are. */
    bool Starts(unsigned char b) {
        if (!sequences_) return false;
        if (b >= 0xC2 && b <= 0xDF) following_ = 1;
        else if (b >= 0xE0 && b <= 0xEF) following_ = 2;
        else if (b >= 0xF0 && b <= 0xF4) following_ = 3;
        else return false;
        out_ += (char)b;
        return true;
    }
    bool Inside(unsigned char b) {
        if (!following_) return false;
        following_--;
        out_ += (char)b;
        return true;
    }
    void Entity(unsigned char b) {
        const char* name = EntityName(b);
        char text[16];
        if (name) out_ += std::string("&") + name + ";";
        else {
            snprintf(text, sizeof text, "&#%u;", (unsigned)b);
            out_ += text;
        }
    }
    /* The outside-image check at in[i] ("s"): false when the part refers to
     * an outside image that may not be loaded. */
    bool Images(const std::string& in, size_t i, bool qp) {
        if (approved_ || (in[i] != 's' && in[i] != 'S') || in.size() - i <= 11) return true;
        if (strncasecmp(in.data() + i, "src=", 4) != 0) return true;
        size_t at = i + 4;
        if (qp && strncasecmp(in.data() + at, "3D", 2) == 0) at += 2;
        if (at < in.size() && (in[at] == '"' || in[at] == '\'')) at++;
        if (in.size() - at >= 4 && strncasecmp(in.data() + at, "cid:", 4) == 0) return true;
        char ok[4] = "";
        if (imagesAllowed_ || (NSFItemGetText(note_, "$DelayedImagesOK", ok, sizeof ok) && strcasecmp(ok, "ok") == 0)) {
            approved_ = true;
            return true;
        }
        return false;
    }
    /* The BOM where a sequence could start: dropped. */
    bool Bom(const std::string& in, size_t i) const {
        return sequences_ && !following_ && in.size() - i >= 3 && (unsigned char)in[i] == 0xEF &&
               (unsigned char)in[i + 1] == 0xBB && (unsigned char)in[i + 2] == 0xBF;
    }
    /* One decoded byte of the base64 and plain decoders. */
    bool Byte(const std::string& in, size_t& i, bool tabs) {
        const unsigned char b = (unsigned char)in[i];
        if (Inside(b)) return true;
        if (Bom(in, i)) {
            i += 2;
            return true;
        }
        if (Starts(b)) return true;
        if (b == '\r') {
            out_ += ' ';
            if (plain_) Markup("<br />");
            else out_ += '\0';
            if (!tabs) out_ += '\0';
            if (i + 1 < in.size() && in[i + 1] == '\n') i++;
            return true;
        }
        if (tabs && b == '\t') {
            out_ += "   ";
            return true;
        }
        /* only in UTF-8 text: elsewhere 0xA0 may be half of a character
         * (Shift_JIS, GBK) and the conversion reads it */
        if (!tabs && sequences_ && b == 0xA0) {
            out_ += "&nbsp;";
            return true;
        }
        if (sequences_ && b >= 0x80) {
            Entity(b);
            return true;
        }
        if (!Images(in, i, false)) return false;
        Put(b);
        return true;
    }
    /* One byte of text: plain text becomes HTML text, its markup escaped
     * (here, or after the conversion). */
    void Put(unsigned char b) {
        const char* escaped = escapeNow_ && b < 0x80 ? HTMLTextEscape(b) : nullptr;
        if (escaped) out_ += escaped;
        else out_ += (char)b;
    }
    void Markup(const char* text) {
        markup_.emplace_back(out_.size(), strlen(text));
        out_ += text;
    }

    NOTEHANDLE note_;
    bool imagesAllowed_, sequences_, plain_, escapeNow_;
    bool approved_ = false;
    int following_ = 0;
    std::string out_;
    std::vector<std::pair<size_t, size_t>> markup_;
};

STATUS part_decoder::QuotedPrintable(const std::string& in) {
    size_t i = in.size() > 9 && strncasecmp(in.c_str(), "=EF=BB=BF", 9) == 0 ? 9 : 0;
    for (; i < in.size(); i++) {
        const unsigned char b = (unsigned char)in[i];
        if (b == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
            /* a soft line break (a bare LF one too) */
            i += in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n' ? 2 : 1;
            continue;
        }
        if (b == '=' && i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
            const unsigned char v = (unsigned char)(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
            i += 2;
            if (Inside(v) || Starts(v)) continue;
            if (v == 0xA0 && sequences_) out_ += "&nbsp;";
            else if (sequences_ && v >= 0x80) Entity(v);
            else if (v == '\r' && i + 3 < in.size() && in[i + 1] == '=' && in[i + 2] == '0' && in[i + 3] == 'A') {
                out_ += '\0';
                i += 3;
            } else Put((unsigned char)v);
            continue;
        }
        if (Inside(b)) continue;
        if (b == '\r') {
            out_ += ' ';
            out_ += '\0';
            if (i + 1 < in.size() && in[i + 1] == '\n') i++;
            continue;
        }
        if (b == '\t') {
            out_ += "   ";
            continue;
        }
        if (!Images(in, i, true)) return kOutsideImages;
        Put(b);
    }
    out_ += '\0';
    return kOK;
}

STATUS part_decoder::Base64(const std::string& in) {
    std::vector<BYTE> bytes(in.size() * 3 / 4 + 4);
    const DWORD n = B64ToBinaryL(in.data(), bytes.data(), (DWORD)in.size());
    const std::string decoded((const char*)bytes.data(), n < bytes.size() ? n : bytes.size());
    for (size_t i = 0; i < decoded.size(); i++)
        if (!Byte(decoded, i, false)) return kOutsideImages;
    out_ += '\0';
    return kOK;
}

STATUS part_decoder::Plain(const std::string& in) {
    for (size_t i = 0; i < in.size(); i++)
        if (!Byte(in, i, true)) return kOutsideImages;
    out_ += '\0';
    return kOK;
}

void part_decoder::Binary(const std::string& in) {
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '\r') {
            out_ += '\0';
            if (i + 1 < in.size() && in[i + 1] == '\n') i++;
        } else {
            out_ += in[i];
        }
    }
    out_ += '\0';
}

/* The declared character set as the hint "Charset='name'"; the byte-sequence mode. */
bool Charset(const std::string& headers, std::string* hint) {
    hint->clear();
    const size_t at = MimeFind(headers, "charset=");
    if (at == std::string::npos || headers.size() - at < 8) return true;
    size_t i = at + 8;
    char mark = 0;
    if (i < headers.size() && (headers[i] == '"' || headers[i] == '\'')) mark = headers[i++];
    std::string name;
    while (i < headers.size() && name.size() < kCharsetNameMax) {
        const char c = headers[i++];
        if (c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '>' || c == '<' || (!mark && c == ' ')) break;
        name += c;
    }
    *hint = "Charset='" + name + "'";
    const std::string lower = [&] {
        std::string l = name;
        for (char& c : l) c = (char)tolower((unsigned char)c);
        return l;
    }();
    return lower.find("ascii") != std::string::npos ||
           (lower.find("utf") != std::string::npos && lower.find("16") == std::string::npos);
}

/* The text, in the part's character set, as UTF-8 (the zero bytes that
 * stood for line ends dropped); false when the set cannot be loaded. With
 * plain, the text between the decoder's markup is escaped once converted,
 * and the markup kept as it is. */
bool ToUtf8(std::string& text, WORD csid, bool plain, const std::vector<std::pair<size_t, size_t>>& markup) {
    LoadedCharset set(csid);
    if (!set) return false;
    std::string converted;
    const auto convert = [&](size_t from, size_t to) {
        std::string source;
        source.reserve(to - from);
        for (size_t i = from; i < to; i++)
            if (text[i]) source += text[i];
        if (source.empty()) return;
        const std::string lmbcs = TextToLMBCS(source, csid);
        const std::string utf8 = ExportUtf8(nullptr, lmbcs.c_str(), lmbcs.size());
        if (!plain) {
            converted += utf8;
            return;
        }
        for (char c : utf8) {
            const char* escaped = (unsigned char)c < 0x80 ? HTMLTextEscape((unsigned char)c) : nullptr;
            if (escaped) converted += escaped;
            else converted += c;
        }
    };
    size_t from = 0;
    if (plain) {
        for (const auto& [at, length] : markup) {
            convert(from, at);
            converted.append(text, at, length);
            from = at + length;
        }
    }
    convert(from, text.size());
    text.swap(converted);
    return true;
}

}  // namespace

WORD ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                             const char* contentType, int imagesAllowed, unsigned char** buffer,
                             unsigned int* length, std::string* charsetHint) {
    if (!buffer || !length) return kBadArgument;
    *buffer = nullptr;
    *length = 0;
    LockedValue locked(value);
    if (!locked || valueLength < 2) return kNotFound;
    mime_part_view part;
    if (!ReadMimePartValue(locked.as<BYTE>() + 2, valueLength - 2, &part)) return kNotFound;
    if (part.part_type != MIME_PART_BODY) return kNotFound;
    bool plain = false;
    if (contentType && *contentType) {
        const bool hasHeaders = (part.flags & MIME_PART_HAS_HEADERS) && part.headers.size() > 3;
        if (hasHeaders ? MimeFind(part.headers, contentType) == std::string::npos
                       : strcasecmp(contentType, "text/plain") != 0)
            return kNotFound;
        plain = strcasecmp(contentType, "text/plain") == 0;
    }
    std::string encoding;
    const size_t cte = MimeFind(part.headers, "Content-transfer-encoding");
    if (cte != std::string::npos && part.headers.size() - cte >= 31) {
        for (size_t i = cte + 25; i < part.headers.size(); i++) {
            const char c = part.headers[i];
            if (c == ':' || c == ' ' || c == '\n' || c == '\r') continue;
            const size_t left = part.headers.size() - i;
            if (left >= 16 && strncasecmp(part.headers.data() + i, "quoted-printable", 16) == 0) encoding = "qp";
            else if (left >= 6 && strncasecmp(part.headers.data() + i, "base64", 6) == 0) encoding = "base64";
            else if (left >= 6 && strncasecmp(part.headers.data() + i, "binary", 6) == 0) encoding = "binary";
            if (!encoding.empty()) break;
        }
    }
    std::string ownHint;
    std::string& hint = charsetHint ? *charsetHint : ownHint;
    const bool sequences = Charset(part.headers, &hint);
    std::string body = part.body;
    if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
        const std::string name = body.substr(0, strnlen(body.c_str(), kAttachmentNameMax));
        if (name.find('<') == std::string::npos) {
            char* data = nullptr;
            DWORD size = 0;
            const STATUS status = ExtractFileToBuffer(note, name.c_str(), &data, &size, 0);
            if (status || !data) {
                delete[] data;
                return status ? status : kFileIO;
            }
            body.assign(data, size);
            delete[] data;
        }
    }
    WORD csid = NLS_CS_UTF8;
    if (const char* named = strstr(hint.c_str(), "Charset='")) {
        std::string name = named + 9;
        if (!name.empty() && name.back() == '\'') name.pop_back();
        csid = CSIDFromString(name.c_str(), NLS_CS_UTF8);
    }
    const bool converted = encoding != "binary" && csid != 0 && csid != NLS_CS_UTF8 && csid != NLS_CS_ASCII;
    part_decoder decoder(note, imagesAllowed, sequences, plain, converted);
    STATUS status = kOK;
    if (encoding == "qp") status = decoder.QuotedPrintable(body);
    else if (encoding == "base64") status = decoder.Base64(body);
    else if (encoding == "binary") decoder.Binary(body);
    else status = decoder.Plain(body);
    if (status) return status;
    std::string& text = decoder.out();
    if (encoding != "binary") {
        if (converted) {
            /* converted once, to UTF-8, and labelled as what it now is */
            if (!ToUtf8(text, csid, plain, decoder.markup())) return kBadArgument;
            hint = "Charset='utf-8'";
        } else if (csid == NLS_CS_ASCII) {
            /* ASCII is UTF-8: so labelled, the characters its entities name
             * ("&uuml;", "&#26481;") are read as what they are */
            hint = "Charset='utf-8'";
        }
    }
    unsigned char* out = new (kCounted) unsigned char[text.size() + 2];
    if (!out) return kNoMemory;
    memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    out[text.size() + 1] = 0;
    *buffer = out;
    *length = (unsigned int)text.size();
    return kOK;
}

namespace {

/* True when the item is a body part of the message's words: not a file,
 * not a level's prologue. */
bool WordsPart(BLOCKID value, DWORD valueLength) {
    LockedValue locked(value);
    if (!locked || valueLength < 2) return false;
    mime_part_view part;
    return ReadMimePartValue(locked.as<BYTE>() + 2, valueLength - 2, &part) && part.part_type == MIME_PART_BODY &&
           !MimeFilePart(part.headers);
}

/* True when the text, its NULs left out, ends with the words; read from its
 * end, so that adding many parts costs no more than their length. */
bool EndsWithWords(const std::string& text, const std::string& words) {
    size_t matched = 0;
    for (size_t i = text.size(); i-- > 0 && matched < words.size();) {
        if (!text[i]) continue;
        if (text[i] != words[words.size() - 1 - matched]) return false;
        ++matched;
    }
    return matched == words.size();
}

/* The plain words of every further text part after the first, each in its
 * order as mail readers show them, a blank line between two: a message of
 * several text parts loses none. Parts that cannot be read are passed over. */
void AppendFurtherPlainParts(NOTEHANDLE note, const char* itemName, WORD nameLength, BLOCKID item,
                             std::string& text) {
    static const std::string kLineEnd = " <br />";
    BLOCKID value{};
    WORD type = 0;
    DWORD valueLength = 0;
    for (;;) {
        const STATUS status = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &valueLength);
        if (status && status != kItemNextWarning) break;
        if (type != TYPE_MIME_PART || !WordsPart(value, valueLength)) continue;
        unsigned char* out = nullptr;
        unsigned int n = 0;
        std::string hint;
        if (ExtractMIMEPart_OneItem(note, item, value, valueLength, "text/plain", 1, &out, &n, &hint) == kOK && out) {
            if (!EndsWithWords(text, kLineEnd)) text += kLineEnd;
            text += kLineEnd;
            text.append(reinterpret_cast<const char*>(out), n);
        }
        delete[] out;
    }
}

}  // namespace

WORD ExtractMimePart(NOTEHANDLE note, const char* itemName, const char* contentType, int imagesAllowed,
                     unsigned char** buffer, unsigned int* length, int* plain, std::string* charsetHint) {
    if (!note || !itemName || !buffer || !length) return kBadArgument;
    if (plain) *plain = 0;
    const WORD nameLength = (WORD)strlen(itemName);
    std::string wanted = contentType ? contentType : "";
    for (int pass = 0; pass < 2; pass++) {
        bool skipped = false;
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD valueLength = 0;
        STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength);
        if (status) return 0;
        if (type != TYPE_MIME_PART) return kNotFound;
        for (;;) {
            unsigned char* out = nullptr;
            unsigned int n = 0;
            const WORD one = type == TYPE_MIME_PART
                                 ? ExtractMIMEPart_OneItem(note, item, value, valueLength, wanted.c_str(),
                                                           imagesAllowed, &out, &n, charsetHint)
                                 : (WORD)kNotFound;
            if (one == kOK || one == kItemNotFound) {
                if (one == kOK && strcasecmp(wanted.c_str(), "text/plain") == 0) {
                    std::string text(reinterpret_cast<const char*>(out), n);
                    const size_t first = text.size();
                    AppendFurtherPlainParts(note, itemName, nameLength, item, text);
                    if (text.size() != first) {
                        unsigned char* all = new (kCounted) unsigned char[text.size() + 2];
                        if (!all) {
                            delete[] out;
                            return kNoMemory;
                        }
                        memcpy(all, text.data(), text.size());
                        all[text.size()] = 0;
                        all[text.size() + 1] = 0;
                        delete[] out;
                        out = all;
                        n = (unsigned int)text.size();
                    }
                }
                if (one == kOK) {
                    *buffer = out;
                    *length = n;
                    if (plain) *plain = strcasecmp(wanted.c_str(), "text/plain") == 0;
                }
                return one;
            }
            if (one == kNotFound) skipped = true;
            const BLOCKID previous = item;
            status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
            if (status == kItemNotFound) {
                if (!skipped) return kItemNotFound;
                break;
            }
            if (status && status != kItemNextWarning) return status;
        }
        if (pass == 0 && strcasecmp(wanted.c_str(), "text/html") == 0)
            wanted = "text/plain";
        else
            return kNotFound;
    }
    return kNotFound;
}
