/* Answer units of the Watson flavour with a format document: each record
 * ends with an "answer_units" array holding the filled FormatBody (first
 * record of a document) and FormatIteration (every record) templates, or,
 * when the format document asks for HTML or plain-text templates, naming
 * the document's own .htm or .txt file, which holds them instead. */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>

#include "base/status.h"
#include "collection/export_writer.h"
#include "session/outbuf.h"
#include "session/outpaths.h"

namespace {

constexpr size_t kTemplateSize = 65406;
constexpr size_t kTemplateLimit = 65341;

bool HTMLTemplates(const export_run& run) { return (run.format & EXPORT_FORMAT_HTML_TEMPLATE) != 0; }
bool PlainTemplates(const export_run& run) {
    return !HTMLTemplates(run) && (run.format & EXPORT_FORMAT_PLAIN_TEMPLATE) != 0;
}

/* A text item of a note (LMBCS), at most size - 1 bytes. */
std::string ItemText(NOTEHANDLE note, const char* name, size_t size) {
    if (!note) return "";
    std::vector<char> text(size, '\0');
    WORD n = NSFItemGetText(note, name, text.data(), (WORD)(size > 0xFFFF ? 0xFFFF : size));
    return std::string(text.data(), strnlen(text.data(), n < size ? n : size));
}

/* A title the format document names by item: that item of the note, as
 * UTF-8; fallback when either gives no text. */
std::string Title(const export_run& run, NOTEHANDLE note, const char* key, const char* fallback) {
    const std::string item = ItemText(run.format_document, key, 257);
    const std::string title = item.empty() ? "" : ItemText(note, item.c_str(), 257);
    return title.empty() ? fallback : LMBCSToUTF8(title.data(), title.size());
}

/* The heading tag a format document item names: none for "none", else lower case. */
std::string Heading(const export_run& run, const char* key, const char* fallback) {
    std::string tag = ItemText(run.format_document, key, 33);
    if (tag.empty()) return fallback;
    if (strcasecmp(tag.c_str(), "none") == 0) return "";
    for (char& c : tag) c = (char)tolower((unsigned char)c);
    /* A tag name only: the text goes between angle brackets. */
    std::string clean;
    for (char c : tag)
        if (isalnum((unsigned char)c)) clean += c;
    return clean;
}

/* The template filled from the note's $$ variables, as UTF-8 text. */
std::string Filled(const export_run& run, const std::string& source, NOTEHANDLE note, bool plain) {
    if (source.empty()) return "";
    std::vector<char> work(kTemplateSize, '\0');
    memcpy(work.data(), source.data(), source.size() < kTemplateSize - 1 ? source.size() : kTemplateSize - 1);
    /* Values come in unescaped; the unit escapes the whole text once. */
    WORD n = ReplaceIterVars(run.session, note, work.data(), (WORD)kTemplateLimit,
                             EXPORT_FORMAT_HTML_TEMPLATE, plain ? 1 : 0);
    std::string text(work.data(), strnlen(work.data(), n));
    for (char& c : text)
        if (!c) c = '\n';
    return LMBCSToUTF8(text.data(), text.size());
}

/* The text of a JSON unit: line breaks as "<br>" (or "\\n" as text in plain
 * exports), tabs as "\\t", quotes, slashes and backslashes escaped; other
 * control characters that JSON cannot carry raw as \u00XX or dropped. */
std::string UnitText(const std::string& text, bool plain) {
    std::string out;
    for (char c : text) {
        if (out.size() >= kTemplateLimit) break;
        const unsigned char u = (unsigned char)c;
        if (u == '\n') {
            out += plain ? "\\\\n" : "<br>";
        } else if (u == '\t') {
            out += "\\\\t";
        } else if (u == '"' || u == '/' || u == '\\') {
            out += '\\';
            out += c;
        } else if ((u >= 1 && u <= 8) || u == 12 || u == 13) {
            continue;
        } else if (u < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04X", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string JSONText(const std::string& text) {
    std::string out;
    AppendJSONEscaped(out, text);
    return out;
}

std::string HTMLText(const std::string& text) {
    std::string out;
    AppendXMLText10(out, text);
    return out;
}

/* One JSON answer unit. */
std::string Unit(const std::string& id, const std::string& type, const std::string& title, const std::string& text,
                 bool plain) {
    return "{\"id\":\"" + JSONText(id) + "\", \"type\":\"" + JSONText(type) +
           "\",\"parent_id\":\"\",\"title\":\"" + JSONText(title) +
           "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"" + UnitText(text, plain) +
           "\"}]}";
}

/* The document's own file, written whole: page start, headings and the
 * filled templates. False when the path is refused or the file not written. */
bool WriteDocumentFile(export_run& run, const std::string& path, const std::string& content) {
    char resolved[EXPORT_PATH_SIZE];
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved)) return false;
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(resolved, &status, kCreateReplace);
    if (!file) return false;
    const bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
    if (fclose(file) != 0 || !written) {
        unlink(resolved);
        return false;
    }
    (void)run;
    return true;
}

void WriteTemplateFile(export_run& run, export_writer& writer, const std::string& path) {
    const bool html = HTMLTemplates(run);
    const std::string body = Filled(run, writer.body_template, writer.note, run.plain_text);
    const std::string iteration = Filled(run, writer.iteration_template, writer.note, run.plain_text);
    std::string page;
    const std::string title = Title(run, writer.note, "DocTitle", "No title");
    if (html)
        page += "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta "
                "content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>" +
                HTMLText(title) + "</title>\n</head>\n<body>\n";
    else
        page += title + "\n\n";
    auto section = [&](const char* titleKey, const char* headingKey, const char* heading, const std::string& text) {
        if (text.empty()) return;
        const std::string t = Title(run, writer.note, titleKey, "no-title");
        if (!html) {
            page += t + "\n\n";
        } else {
            const std::string tag = Heading(run, headingKey, heading);
            page += tag.empty() ? HTMLText(t) + "\n" : "<" + tag + ">" + HTMLText(t) + "</" + tag + ">\n";
        }
        page += text;
    };
    section("BodyTitle", "BodyHdr", "h1", body);
    section("IterationTitle", "IterHdr", "h2", iteration);
    if (html) page += "</body></html>\n";
    if (!WriteDocumentFile(run, path, page))
        AddInLogMessageText("Korbane Tolvo: the page of %s not written to '%s': the path is refused or cannot be "
                            "written; choose an output folder the server may write to",
                            0, writer.unid_text.c_str(), path.c_str());
}

}  // namespace

void ExportReadTemplates(export_run& run, export_writer& writer) {
    writer.units = run.flavour == export_flavour::watson && run.format_document && IsJSON(run);
    if (!writer.units) return;
    writer.body_template = ItemText(run.format_document, "FormatBody", kTemplateSize);
    writer.iteration_template = ItemText(run.format_document, "FormatIteration", kTemplateSize);
}

void WriteAnswerUnits(export_run& run, export_writer& writer) {
    std::string out = writer.member_pending ? "," : "";
    out += "\"answer_units\":[";
    const bool firstPass = writer.unit_pass == 1;
    if (HTMLTemplates(run) || PlainTemplates(run)) {
        const std::string path = run.output_directory + run.export_name + (HTMLTemplates(run) ? ".htm" : ".txt");
        out += "{\"pathname\":\"" + JSONText(path) + "\"}]}";
        Put(run, out);
        if (firstPass && (!writer.body_template.empty() || !writer.iteration_template.empty()))
            WriteTemplateFile(run, writer, path);
        return;
    }
    const std::string count = std::to_string(writer.unit_pass) + "-" + std::to_string(writer.unit_count);
    bool written = false;
    if (firstPass) {
        const std::string body = Filled(run, writer.body_template, writer.note, run.plain_text);
        if (!body.empty()) {
            out += Unit(writer.unid_text + "-" + count + "-m", "body",
                        Title(run, writer.note, "BodyTitle", "no-title"), body, run.plain_text);
            written = true;
        }
    }
    const std::string iteration = Filled(run, writer.iteration_template, writer.note, run.plain_text);
    if (!iteration.empty()) {
        if (written) out += ",";
        out += Unit(writer.unid_text + "-" + count + "-i", Heading(run, "IterHdr", "h2"),
                    Title(run, writer.note, "IterationTitle", "no-title"), iteration, run.plain_text);
    }
    out += "]}";
    Put(run, out);
}
