/* A mail message read into a note: a message file from its first line, or
 * the first message of a mailbox (its "From " line opens it, the next
 * "From " line ends it, and one ">" is taken from quoted ">From " lines).
 * The address and subject headers become the note's mail items (their
 * words decoded, stored as LMBCS); every delimiter of a multipart body one
 * MIME_PART item "Body" as the MIME writer stores them (its own delimiter
 * as boundary text, its whole header block, its body; a body beyond the
 * part buffer in a file object of the note), and a message of one part
 * one body part. The file is read whole before the note is touched; a
 * failed write leaves the stored note as it was. */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "session/dates.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr size_t kLineMax = 65340;
constexpr size_t kBoundaryMax = 131;
const char kBodyItem[] = "Body";

struct alias {
    const char* header;
    const char* item;
};
const alias kAliases[] = {{"Bcc", "BlindCopyTo"}, {"Cc", "CopyTo"},        {"From", "Principal"},
                          {"Sender", "From"},     {"Subject", "Subject"}, {"To", "SendTo"}};

/* The items that hold one entry per address. */
bool AddressList(const std::string& item) {
    return item == "SendTo" || item == "CopyTo" || item == "BlindCopyTo";
}

/* The addresses of an address header: split at the commas between them
 * (not those inside quotes, comments or angle brackets), each trimmed,
 * before their encoded words are decoded. */
std::vector<std::string> SplitAddresses(const std::string& value) {
    std::vector<std::string> out;
    std::string one;
    bool quoted = false;
    int comment = 0, angle = 0;
    auto flush = [&]() {
        const size_t from = one.find_first_not_of(" \t\r\n"), to = one.find_last_not_of(" \t\r\n");
        if (from != std::string::npos) out.push_back(one.substr(from, to - from + 1));
        one.clear();
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            one += c;
            one += value[++i];
            continue;
        }
        if (c == '"' && !comment) quoted = !quoted;
        else if (!quoted && c == '(') ++comment;
        else if (!quoted && c == ')' && comment) --comment;
        else if (!quoted && !comment && c == '<') ++angle;
        else if (!quoted && !comment && c == '>' && angle) --angle;
        else if (c == ',' && !quoted && !comment && !angle) {
            flush();
            continue;
        }
        one += c;
    }
    flush();
    return out;
}

bool Begins(const std::string& text, const char* what) {
    return strncasecmp(text.c_str(), what, strlen(what)) == 0;
}

/* The physical lines of one message, without their line ends. */
class message_lines {
public:
    explicit message_lines(FILE* file) : file_(file) {}

    /* The next line; false at the end of the file or of the message.
     * `end` receives the line's own end ("\r\n", "\n", or "" at the end of
     * the file). */
    bool Next(std::string* line, std::string* end) {
        if (ended_ || !Read(line, end)) return false;
        if (mbox_ && line->compare(0, 5, "From ") == 0) {
            ended_ = true;
            return false;
        }
        if (mbox_ && (*line)[0] == '>') {
            const size_t from = line->find_first_not_of('>');
            if (from != std::string::npos && line->compare(from, 5, "From ") == 0) line->erase(0, 1);
        }
        return true;
    }
    /* After a mailbox's "From " line: the next one ends the message, and
     * one ">" is taken from quoted ones. */
    void StartMailbox() { mbox_ = true; }

private:
    bool Read(std::string* line, std::string* end) {
        line->clear();
        end->clear();
        int c;
        bool any = false, cut = false;
        while ((c = getc(file_)) != EOF) {
            any = true;
            if (c == '\n') {
                *end = "\n";
                break;
            }
            if (line->size() < kLineMax) line->push_back((char)c);
            else cut = true;
        }
        if (!any) return false;
        if (!line->empty() && line->back() == '\r') {
            line->pop_back();
            end->insert(0, "\r");
        }
        if (cut)
            AddInLogMessageText("Korbane Tolvo: a line of the message was longer than %u characters and was cut", 0,
                                (unsigned)kLineMax);
        return true;
    }

    FILE* file_;
    bool mbox_ = false, ended_ = false;
};

/* Logical lines: a header with its continuation lines (the lines that
 * begin with a blank or a tab). */
class header_reader {
public:
    explicit header_reader(message_lines& lines) : lines_(lines) {}

    /* The next logical line, folded lines joined by one blank; the text
     * kept at most kLineMax characters. */
    bool GetMIMEString(std::string* logical) {
        logical->clear();
        std::string line;
        if (!Take(&line)) return false;
        *logical = line;
        if (line.empty()) return true; /* the end of a header block */
        while (Take(&line)) {
            if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
                PushBack(line);
                break;
            }
            const size_t text = line.find_first_not_of(" \t");
            if (text == std::string::npos) continue;
            if (logical->size() + 1 + line.size() - text <= kLineMax) *logical += " " + line.substr(text);
        }
        return true;
    }
    /* The next physical line; its own line end in end(). */
    bool Take(std::string* line) {
        if (hasPending_) {
            hasPending_ = false;
            *line = pending_;
            end_ = pendingEnd_;
            return true;
        }
        return lines_.Next(line, &end_);
    }
    const std::string& end() const { return end_; }
    void PushBack(const std::string& line) {
        pending_ = line;
        pendingEnd_ = end_;
        hasPending_ = true;
    }

private:
    message_lines& lines_;
    std::string pending_, pendingEnd_, end_;
    bool hasPending_ = false;
};

/* The boundary= value of a header line ("" when none), at most 131 characters. */
std::string Boundary(const std::string& line) {
    const char* at = stristr(line.c_str(), "boundary=");
    if (!at) return "";
    at += 9;
    std::string value;
    char mark = 0;
    if (*at == '"' || *at == '\'') mark = *at++;
    for (; *at && value.size() < kBoundaryMax; at++) {
        if (mark ? *at == mark : (*at == ';' || *at == ' ' || *at == '\t')) break;
        value += *at;
    }
    return value;
}

/* True when a Content-Type line names a multipart type, whatever blanks
 * (none, or tabs) stand after its colon. */
bool Multipart(const std::string& contentType) {
    const size_t colon = contentType.find(':');
    const size_t kind = colon == std::string::npos ? colon : contentType.find_first_not_of(" \t", colon + 1);
    return kind != std::string::npos && strncasecmp(contentType.c_str() + kind, "multipart/", 10) == 0;
}

/* True when the part's bytes, line ends included, are kept as they came:
 * its headers declare the binary transfer encoding, or it carries a file
 * (whose 7bit, 8bit or quoted-printable lines end as the sender wrote
 * them). The message's words are stored with CR LF line ends. */
bool KeptAsItCame(const std::string& headers) {
    if (MimeFilePart(headers)) return true;
    const size_t cte = MimeFind(headers, "Content-Transfer-Encoding:");
    if (cte == std::string::npos) return false;
    const size_t value = headers.find_first_not_of(" \t", cte + 26);
    return value != std::string::npos && strncasecmp(headers.c_str() + value, "binary", 6) == 0;
}

/* A body's lines up to `stop` (a line it answers true for is pushed back):
 * joined by CR LF, or for a part kept as it came by each line's own end. */
template <class Stop>
std::string BodyLines(header_reader& reader, bool binary, Stop stop, std::string* lastEnd = nullptr) {
    std::string body, physical, end;
    bool first = true;
    while (reader.Take(&physical)) {
        if (stop(physical)) {
            reader.PushBack(physical);
            break;
        }
        if (!first) body += binary ? end : "\r\n";
        body += physical;
        end = reader.end();
        first = false;
    }
    if (lastEnd) *lastEnd = end;
    return body;
}

/* An RFC 5322 date ("Thu, 03 Dec 2026 09:30:00 +0100", the weekday and
 * the seconds optional) as ISO 8601 text; "" when it is not one. */
std::string IsoDate(const std::string& date) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const size_t comma = date.find(',');
    const std::string rest = comma == std::string::npos ? date : date.substr(comma + 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = "", zone[8] = "";
    if (sscanf(rest.c_str(), " %d %3s %d %d:%d:%d %7s", &day, month, &year, &hour, &minute, &second, zone) < 7) {
        second = 0;
        if (sscanf(rest.c_str(), " %d %3s %d %d:%d %7s", &day, month, &year, &hour, &minute, zone) < 6) return "";
    }
    int m = 0;
    while (m < 12 && strcasecmp(month, kMonths[m]) != 0) m++;
    if (m == 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return "";
    if (year < 100) year += year < 50 ? 2000 : 1900;
    std::string offset = "Z";
    if ((zone[0] == '+' || zone[0] == '-') && strlen(zone) == 5)
        offset = std::string(zone, 3) + ":" + std::string(zone + 3, 2);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year % 10000, m + 1, day, hour, minute,
             second > 59 ? 59 : second);
    return text + offset;
}

struct stored_part {
    DWORD flags;
    BYTE type;
    std::string boundary, headers, body;
};

struct parsed_message {
    std::vector<std::pair<std::string, std::string>> items; /* note item, value */
    std::string date;                                        /* the Date header's value */
    std::vector<stored_part> parts;
};

/* The header block of a part, up to the blank line after it: the logical
 * lines, each ended by CR LF, and the part's Content-Type line. */
std::string HeaderBlock(header_reader& reader, std::string* contentType) {
    std::string block, line;
    while (reader.GetMIMEString(&line) && !line.empty()) {
        if (Begins(line, "Content-Type:")) *contentType = line;
        block += line + "\r\n";
    }
    return block + "\r\n";
}

/* Whether the file holds anything but blanks and line ends; it is read
 * again from its start either way. */
bool HoldsText(FILE* file) {
    int c;
    while ((c = getc(file)) != EOF && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')) {
    }
    const bool text = c != EOF;
    rewind(file);
    return text;
}

/* Reads the message: an mbox's first (after its "From " line) or a
 * message file from its first line; false with the reason when it holds
 * nothing to import. */
bool Parse(FILE* file, parsed_message* message, std::string* reason) {
    message_lines lines(file);
    header_reader reader(lines);
    std::string line;
    if (!reader.Take(&line)) {
        *reason = "the file is empty";
        return false;
    }
    if (Begins(line, "From ")) lines.StartMailbox();
    else reader.PushBack(line);
    /* the message headers, to the empty line after them */
    std::string contentType, content;
    bool any = false;
    while (reader.GetMIMEString(&line) && !line.empty()) {
        if (!any && !MimeHeaderField(line)) {
            *reason = "it does not begin with a message's header fields";
            return false;
        }
        any = true;
        if (Begins(line, "Content-Type:")) {
            contentType = line;
            continue;
        }
        if (Begins(line, "Content-")) {
            content += line + "\r\n";
            continue;
        }
        bool matched = false;
        if (strncasecmp(line.c_str(), "Date:", 5) == 0) {
            const size_t value = line.find_first_not_of(" \t", 5);
            message->date = value == std::string::npos ? "" : line.substr(value);
            continue;
        }
        for (const alias& a : kAliases) {
            const size_t n = strlen(a.header);
            if (strncasecmp(line.c_str(), a.header, n) != 0 || line[n] != ':') continue;
            const size_t value = line.find_first_not_of(" \t", n + 1);
            message->items.emplace_back(a.item, value == std::string::npos ? "" : line.substr(value));
            if (debug_level > 2)
                AddInLogMessageText("DBG: Setting value of '%s' because '%s' was found", 0, a.item, a.header);
            matched = true;
            break;
        }
        if (!matched && debug_level > 2)
            AddInLogMessageText("DBG: Unable to find mime field for '%.*s'", 0, 64, line.c_str());
    }
    if (!any) {
        *reason = "it holds no message";
        return false;
    }
    if (!Multipart(contentType)) {
        /* one part: the message's content headers (text/plain when it names
         * no type) and the rest of it as the body */
        const std::string headers =
            (contentType.empty() ? std::string("Content-Type: text/plain; charset=us-ascii") : contentType) + "\r\n" +
            content + "\r\n";
        const bool binary = KeptAsItCame(headers);
        std::string last;
        std::string body = BodyLines(reader, binary, [](const std::string&) { return false; }, &last);
        /* no delimiter follows: the last line's end is the body's own */
        if (binary) body += last;
        message->parts.push_back({MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers, body});
        return true;
    }
    const std::string top = Boundary(contentType);
    if (top.empty()) {
        if (debug_level > 2) AddInLogMessageText("DBG: Missing boundary in '%.*s'", 0, 200, contentType.c_str());
        *reason = "its multipart content type names no boundary";
        return false;
    }
    message->parts.push_back(
        {MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", contentType + "\r\n" + content + "\r\n", "\r\n"});
    std::vector<std::string> open = {top};
    /* a delimiter of an open level: its boundary's index, closing or not */
    auto delimiter = [&](const std::string& text, bool* closing) -> int {
        if (text.compare(0, 2, "--") != 0) return -1;
        for (int i = (int)open.size() - 1; i >= 0; i--) {
            const std::string& b = open[i];
            if (text.compare(2, b.size(), b) != 0) continue;
            const std::string rest = text.substr(2 + b.size());
            const size_t end = rest.find_first_not_of(" \t");
            if (end == std::string::npos) {
                *closing = false;
                return i;
            }
            if (rest.compare(end, 2, "--") == 0) {
                *closing = true;
                return i;
            }
        }
        return -1;
    };
    std::string physical;
    while (!open.empty() && reader.Take(&physical)) {
        bool closing = false;
        const int level = delimiter(physical, &closing);
        if (level < 0) continue; /* a preamble or epilogue line */
        open.resize(level + 1);
        const std::string own = "--" + open.back();
        if (closing) {
            message->parts.push_back({MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "\r\n" + own + "--\r\n", "", ""});
            open.pop_back();
            continue;
        }
        std::string type;
        const std::string headers = HeaderBlock(reader, &type);
        const std::string nested = Multipart(type) ? Boundary(type) : "";
        if (!nested.empty()) {
            message->parts.push_back({MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_PROLOG,
                                      "\r\n" + own + "\r\n", headers, "\r\n"});
            open.push_back(nested);
            continue;
        }
        /* the part's content: every line up to the next delimiter of an open level */
        const std::string body = BodyLines(reader, KeptAsItCame(headers), [&](const std::string& text) {
            bool ignored = false;
            return delimiter(text, &ignored) >= 0;
        });
        message->parts.push_back(
            {MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "\r\n" + own + "\r\n", headers, body});
    }
    if (message->parts.size() == 1) {
        *reason = "no line of it opens a part of its multipart boundary";
        return false;
    }
    return true;
}

}  // namespace

WORD ImportMIMEFile(LSXLsiSession*, DBHANDLE, NOTEHANDLE note, const char* path, DWORD, std::string* reason) {
    if (!path || !*path || !note) return kNotFound;
    char resolved[1024];
    if (ConfineInputPath(path, resolved, sizeof resolved) != 0) {
        AddInLogMessageText("Korbane Tolvo: the MIME file '%s' is not read: the path is refused", kBadPath, path);
        return kBadPath;
    }
    if (NSFItemIsPresent(note, kBodyItem, (WORD)strlen(kBodyItem))) {
        AddInLogMessageText("Korbane Tolvo: the note already has a Body item; the MIME file is not imported", 0);
        return kItemExists;
    }
    FILE* file = fopen(resolved, "r");
    if (!file) return kCannotOpen;
    parsed_message message;
    std::string why;
    /* A folder opens, but reads as an error; a file of nothing but blank
     * lines holds no message. Either is refused before the note is touched. */
    struct stat st;
    bool read = false, unreadable = false;
    if (fstat(fileno(file), &st) != 0) {
        unreadable = true;
        why = "reading it failed";
    } else if (S_ISDIR(st.st_mode)) {
        unreadable = true;
        why = "it is a folder, not a file";
    } else if (!HoldsText(file)) {
        why = st.st_size == 0 ? "the file is empty" : "the file holds only blank lines";
    } else {
        read = Parse(file, &message, &why);
    }
    if (!unreadable && ferror(file)) {
        unreadable = true;
        read = false;
        why = "reading it failed";
    }
    fclose(file);
    if (!read) {
        /* nothing to import is no import: the reason is told (in words: the
         * server has no text for this status), the note untouched */
        AddInLogMessageText("Korbane Tolvo: the MIME file '%s' is not imported: %s", 0, path, why.c_str());
        if (reason) *reason = why;
        return unreadable ? kCannotOpen : kUnusable;
    }
    STATUS status = kOK;
    for (const auto& [item, value] : message.items) {
        /* the value's encoded words decoded and the text stored as LMBCS,
         * cut on a whole character; an address header is a text list of
         * its addresses */
        if (AddressList(item)) {
            NSFItemDelete(note, item.c_str(), (WORD)item.size());
            bool first = true;
            for (const std::string& address : SplitAddresses(value)) {
                std::string text = TextToLMBCS(MimeDecodedHeader(address));
                text.resize(LMBCSWholeCharacters(text, 0xFFFE));
                status = first ? NSFItemCreateTextList(note, item.c_str(), text.data(), (WORD)text.size())
                               : NSFItemAppendTextList(note, item.c_str(), text.data(), (WORD)text.size(), TRUE);
                first = false;
                if (status) break;
            }
            if (status) break;
            continue;
        }
        std::string text = TextToLMBCS(MimeDecodedHeader(value));
        text.resize(LMBCSWholeCharacters(text, 0xFFFE));
        status = NSFItemSetText(note, item.c_str(), text.data(), (WORD)text.size());
        if (status) break;
    }
    /* A mail note as mail readers show it: its form, its sender in From
     * (the Sender header's, else the From header's), its Date as the time
     * it was posted. */
    bool sender = false;
    std::string principal;
    for (const auto& [item, value] : message.items) {
        if (item == "From") sender = true;
        if (item == "Principal") principal = value;
    }
    if (!status && !sender && !principal.empty()) {
        std::string text = TextToLMBCS(MimeDecodedHeader(principal));
        text.resize(LMBCSWholeCharacters(text, 0xFFFE));
        status = NSFItemSetText(note, "From", text.data(), (WORD)text.size());
    }
    if (!status && !NSFItemIsPresent(note, "Form", 4)) status = NSFItemSetText(note, "Form", "Memo", 4);
    TIMEDATE posted{};
    const std::string iso = IsoDate(message.date);
    if (!status && !iso.empty() && ConvertISODateToTIMEDATE(&posted, iso.c_str(), 0))
        status = NSFItemSetTime(note, "PostedDate", &posted);
    for (size_t i = 0; !status && i < message.parts.size(); i++) {
        const stored_part& p = message.parts[i];
        status = AppendMimePartItem(note, kBodyItem, p.flags, p.type, p.boundary, p.headers, p.body);
    }
    if (status) {
        /* nothing half-imported reaches the stored note */
        while (NSFItemDelete(note, kBodyItem, (WORD)strlen(kBodyItem)) == 0) {
        }
        return (WORD)status;
    }
    return (WORD)NSFNoteUpdate(note, UPDATE_FORCE);
}
