// Fixture of the MIME tests: notes with files and MIME part items, the
// item written to files of the temporary directory, and every message file
// read by two independent mail parsers (tests/export/mime_check.sh).
#ifndef TOLVO_TESTS_EXPORT_MIME_FIXTURE_H
#define TOLVO_TESTS_EXPORT_MIME_FIXTURE_H

#include <algorithm>
#include <set>
#include <sstream>

#include <cjson/cJSON.h>

#include <vadav/cdrecords.h>

#include "export/mime_internal.h"
#include "export_fixture.h"

namespace tolvo::test {

// What the two parsers read of a message file (mime_check.sh); the test
// fails when either refuses it or they disagree.
inline std::string Mail(const std::string& path, bool withHtml = false) {
    const std::string command = std::string(withHtml ? "MIME_CHECK_HTML=1 " : "") + "bash '" + SourceDir() +
                                "/tests/export/mime_check.sh' '" + path + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "the parsers could not be started";
        return out;
    }
    char portion[4096];
    size_t n;
    while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out.append(portion, n);
    std::ifstream in(path, std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pclose(pipe), 0) << out << "\n--- the message:\n" << message;
    return out;
}

// What Python's mail package reads of a message file under its policies
// default and compat32 (tests/export/mail_policies.py).
inline std::string BothPolicies(const std::string& path) {
    const std::string command = "python3 '" + SourceDir() + "/tests/export/mail_policies.py' '" + path + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char portion[4096];
    for (size_t n; pipe && (n = fread(portion, 1, sizeof portion, pipe)) > 0;) out.append(portion, n);
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << out;
    return out;
}

// The lines of a parsers' reading that begin with the word.
inline std::set<std::string> Lines(const std::string& read, const std::string& word) {
    std::set<std::string> kept;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(word + " ", 0) == 0) kept.insert(line);
    return kept;
}

// The parsers' reading (with the HTML) of several message files in one run
// of each parser, one reading per file (each file holds one message).
inline std::vector<std::string> MailEach(const std::vector<std::string>& paths) {
    std::string command = "MIME_CHECK_HTML=1 bash '" + SourceDir() + "/tests/export/mime_check.sh'";
    for (const std::string& path : paths) command += " '" + path + "'";
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char portion[4096];
    for (size_t n; pipe && (n = fread(portion, 1, sizeof portion, pipe)) > 0;) out.append(portion, n);
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << out.substr(0, 4000);
    std::vector<std::string> each;
    for (size_t at = out.find("message 1\n"); at != std::string::npos;) {
        const size_t next = out.find("message 1\n", at + 1);
        each.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    EXPECT_EQ(each.size(), paths.size()) << out.substr(0, 4000);
    each.resize(paths.size());
    return each;
}

// The inline HTML of a message file as the strict parser decodes it.
inline std::string HtmlPart(const std::string& path) {
    const std::string read = Mail(path, true);
    const size_t at = read.find("htmltext ");
    if (at == std::string::npos) return "";
    const size_t end = read.find('\n', at);
    cJSON* text = cJSON_Parse(read.substr(at + 9, end == std::string::npos ? end : end - at - 9).c_str());
    const std::string html = cJSON_IsString(text) ? text->valuestring : "";
    cJSON_Delete(text);
    return html;
}

// "" when broken is the page with line ends added only where they leave the
// markup as it was: in text beside a blank or a tag's end or start, inside a
// tag beside a blank, never in a quoted value or a comment; else where not.
inline std::string OnlyHarmlessLineEnds(const std::string& broken, const std::string& page) {
    size_t i = 0, j = 0;
    bool inTag = false, comment = false;
    char quote = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < broken.size() && j < page.size()) {
        if (broken[i] == page[j]) {
            const char c = page[j];
            if (comment) {
                comment = !(c == '>' && j >= 2 && page.compare(j - 2, 2, "--") == 0);
            } else if (quote) {
                if (c == quote) quote = 0;
            } else if (inTag) {
                if (c == '"' || c == '\'') quote = c;
                inTag = c != '>';
            } else if (c == '<') {
                (page.compare(j + 1, 3, "!--") == 0 ? comment : inTag) = true;
            }
            i++;
            j++;
            continue;
        }
        if (broken[i] != '\n') return "differs at " + page.substr(j, 40);
        const char prev = j ? page[j - 1] : ' ', next = page[j];
        const bool harmless = !comment && !quote &&
                              (inTag ? blank(prev) || blank(next)
                                     : prev == '>' || next == '<' || blank(prev) || blank(next));
        if (!harmless) return "a line end inside " + page.substr(j ? j - 1 : 0, 40);
        i++;
    }
    if (broken.substr(i).find_first_not_of('\n') != std::string::npos || j != page.size())
        return "the ends differ";
    return "";
}

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A message file's text with its line ends (CR LF) read as LF; fails on a
// bare LF, which a message file never holds.
inline std::string LfText(const std::string& path) {
    std::string text = FileText(path);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << path << ": a bare LF at " << i;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

inline size_t LongestLine(const std::string& text) {
    size_t longest = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t cr = end > start && text[end - 1] == '\r' ? 1 : 0;  // CR LF is one line end
        longest = std::max(longest, end - start - cr);
        start = end + 1;
    }
    return longest;
}

// The cid: references of a message's HTML (and of the calendar's ALTREP)
// that name no part it carries, from the parsers' reading of its file (with
// the HTML) and the file's text; each message of an mbox on its own.
inline std::vector<std::string> UncarriedIn(const std::string& read, const std::string& raw) {
    std::vector<std::string> missing;
    size_t message = read.find("message ");
    while (message != std::string::npos) {
        const size_t next = read.find("\nmessage ", message + 1);
        const std::string one = read.substr(message, next == std::string::npos ? std::string::npos : next - message);
        std::string html;
        const size_t at = one.find("htmltext ");
        if (at != std::string::npos) {
            cJSON* text = cJSON_Parse(one.substr(at + 9, one.find('\n', at) - at - 9).c_str());
            html = cJSON_IsString(text) ? text->valuestring : "";
            cJSON_Delete(text);
        }
        const std::string* const sources[] = {&html, &raw};
        for (const std::string* source : sources) {
            for (size_t c = source->find("cid:"); c != std::string::npos; c = source->find("cid:", c + 4)) {
                if (source == &raw && raw.compare(c > 7 ? c - 8 : 0, 8, "ALTREP=\"") != 0) continue;
                const size_t end = source->find_first_of("\"' >)\r\n", c + 4);
                const std::string id = source->substr(c + 4, end - c - 4);
                // an inline part, or an attachment the message carries under that id
                if (one.find("inline " + id + " ") == std::string::npos &&
                    raw.find("Content-ID: <" + id + ">") == std::string::npos) {
                    missing.push_back(id);
                }
            }
        }
        message = next == std::string::npos ? next : next + 1;
    }
    return missing;
}

inline std::vector<std::string> Uncarried(const std::string& path) {
    return UncarriedIn(Mail(path, true), FileText(path));
}

// A GIF of one white pixel.
inline Bytes GifBytes() {
    return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x2C, 0, 0, 0, 0,
            1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
}

inline STATUS CountMimeBody(WORD, WORD, char* name, WORD nameLength, void*, DWORD, void* context) {
    if (std::string(name, nameLength) == "MimeBody") ++*static_cast<int*>(context);
    return 0;
}

// A file hotspot's data: internal name, display name.
inline std::string Names(const std::string& internal, const std::string& display) {
    return internal + std::string(1, '\0') + display + std::string(1, '\0');
}

class MimeExport : public ExportTest {
protected:
    // A saved note whose attachments (internal name, contents) are attached.
    OrvekRTItem* NoteWithFiles(const std::vector<Stored>& stored, const RichText& body,
                               const std::vector<std::pair<std::string, std::string>>& files) {
        OrvekRTItem* item = Note(stored, body);
        for (const auto& [name, contents] : files) {
            const std::string path = data.file("tmp/source-" + name);
            std::ofstream(path, std::ios::binary) << contents;
            EXPECT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        return item;
    }

    // The item written to a new file of the temporary directory.
    std::string Export(OrvekRTItem* item, const std::string& name, std::string props = "") {
        const std::string path = data.file("tmp/" + name);
        props.resize(props.size() + 64, '\0');
        ExportToMIME(item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_status, 0);
        return path;
    }
};

class MimeRead : public MimeExport {
protected:
    // A note whose "Parts" items are MIME body parts of these headers and bodies.
    NOTEHANDLE Parts(const std::vector<std::pair<std::string, std::string>>& parts) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        notes.push_back(note);
        for (const auto& [headers, body] : parts) {
            const std::vector<char> value =
                MimePartValue(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers + "\r\n\r\n", body);
            EXPECT_EQ(NSFItemAppend(note, 0, "Parts", 5, TYPE_MIME_PART, value.data(), (DWORD)value.size()), 0);
        }
        return note;
    }
    // The extraction's status and text (NULs shown as "|"); its character set hint in charset_hint.
    std::string charset_hint;
    std::pair<WORD, std::string> Extract(NOTEHANDLE note, const char* type, int images = 0) {
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        const WORD status =
            ExtractMimePart(note, "Parts", type, images, &buffer, &length, nullptr, &charset_hint);
        std::string text(buffer ? (const char*)buffer : "", buffer ? length : 0);
        for (char& c : text) {
            if (!c) c = '|';
        }
        if (buffer) {
            EXPECT_EQ(buffer[length], 0);
        }
        delete[] buffer;
        return {status, text};
    }
};


}  // namespace tolvo::test

#endif
