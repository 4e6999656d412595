/* Value text of the export: stored LMBCS text as UTF-8 and the quoting,
 * escaping and closing of one value in JSON, XML and CSV. Every output
 * parses: the escapes come from session/outbuf.h. */
#include <string.h>

#include <atomic>
#include <mutex>

#include <vadav/nls.h>

#include "collection/export_writer.h"
#include "session/outbuf.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

/* One LMBCS character as UTF-8; U+FFFD when it has no Unicode form. */
void TranslateCharacter(const BYTE* at, WORD bytes, NLS_PINFO utf8, std::string& out) {
    BYTE translated[16];
    WORD n = sizeof translated;
    if (utf8 &&
        NLS_translate(at, bytes, translated, &n, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, utf8) == NLS_SUCCESS &&
        n > 0 && !(n == 1 && translated[0] == '?' && !(bytes == 1 && at[0] == '?'))) {
        out.append((const char*)translated, n);
        return;
    }
    out += kReplacement;
}

/* The UTF-8 form of each single LMBCS byte from 0x80 up, as the translation
 * gives it: worked out once (these are most of the characters outside ASCII
 * in stored text); null while the character set cannot be loaded. */
const std::string* SingleHighBytes() {
    static std::mutex lock;
    static std::string table[128];
    static std::atomic<const std::string*> ready{nullptr};
    if (const std::string* done = ready.load(std::memory_order_acquire)) return done;
    std::lock_guard<std::mutex> guard(lock);
    if (const std::string* done = ready.load(std::memory_order_acquire)) return done;
    NLS_PINFO utf8 = nullptr;
    if (NLS_load_charset(NLS_CS_UTF8, &utf8) != NLS_SUCCESS || !utf8) return nullptr;
    for (int i = 0; i < 128; i++) {
        const BYTE c = (BYTE)(0x80 + i);
        table[i].clear();
        TranslateCharacter(&c, 1, utf8, table[i]);
    }
    NLS_unload_charset(utf8);
    ready.store(table, std::memory_order_release);
    return table;
}

}  // namespace

std::string LMBCSToUTF8(const char* text, size_t length) {
    std::string out;
    AppendLMBCSAsUTF8(out, text, length);
    return out;
}

void AppendLMBCSAsUTF8(std::string& out, const char* text, size_t length) {
    if (!text) return;
    out.reserve(out.size() + length);
    NLS_PINFO utf8 = nullptr;
    bool loaded = false;
    const BYTE* p = (const BYTE*)text;
    for (size_t at = 0; at < length;) {
        const BYTE c = p[at];
        if (c >= 0x20 && c < 0x80) {
            size_t end = at + 1;
            while (end < length && p[end] >= 0x20 && p[end] < 0x80) end++;
            out.append(text + at, end - at);
            at = end;
            continue;
        }
        WORD bytes = 1;
        const WORD rest = (WORD)(length - at > 0xFFF0 ? 0xFFF0 : length - at);
        /* Measured on a zero-padded copy: the value need not be terminated,
         * and a character cut at its end must not be read past it. */
        BYTE window[8] = {0};
        memcpy(window, p + at, rest < 6 ? rest : 6);
        if (NLS_string_bytes(window, 1, &bytes, nullptr) != NLS_SUCCESS || bytes == 0 || bytes > rest) bytes = 1;
        if (c < 0x20 && bytes == 1) {
            out += (char)c; /* a control character of its own */
            at++;
            continue;
        }
        if (bytes == 1 && c >= 0x80) {
            if (const std::string* high = SingleHighBytes()) {
                out += high[c - 0x80];
                at++;
                continue;
            }
        }
        if (!loaded) {
            loaded = true;
            if (NLS_load_charset(NLS_CS_UTF8, &utf8) != NLS_SUCCESS) utf8 = nullptr;
        }
        TranslateCharacter(p + at, bytes, utf8, out);
        at += bytes;
    }
    if (utf8) NLS_unload_charset(utf8);
}

namespace {

/* The escapes of every byte, taken once from the escapers of
 * session/outbuf.h: a value's characters are looked up, not asked for. */
struct EscapeTables {
    const char* text[256];      /* HTMLTextEscape, a tab as a blank */
    const char* json[2][256];   /* ExportJSONCharEscape(c, textItem) */
    const char* key[256];       /* JSONCharEscape, as AppendJSONEscaped writes keys */
    const char* text_json[256]; /* a text item's value: text, then json[1] over what that gave */
    std::string composed[256];  /* what text_json points to */
    size_t longest_key = 1;     /* the longest escape of key, json[1] and text_json */
    size_t longest_json = 1;
    size_t longest_text_json = 1;
};

size_t Longest(const char* const* escapes) {
    size_t longest = 1;
    for (int c = 0; c < 256; c++)
        if (escapes[c] && strlen(escapes[c]) > longest) longest = strlen(escapes[c]);
    return longest;
}

void FillEscapes(EscapeTables& t) {
    for (int c = 0; c < 256; c++) {
        t.text[c] = c == '\t' ? " " : HTMLTextEscape((unsigned char)c);
        t.json[0][c] = ExportJSONCharEscape((unsigned char)c, false);
        t.json[1][c] = ExportJSONCharEscape((unsigned char)c, true);
        t.key[c] = JSONCharEscape((unsigned char)c);
    }
    for (int c = 0; c < 256; c++) {
        const char single[2] = {(char)c, 0};
        const std::string_view first = t.text[c] ? std::string_view(t.text[c]) : std::string_view(single, 1);
        std::string& both = t.composed[c];
        for (char b : first) {
            const char* rep = t.json[1][(unsigned char)b];
            if (rep)
                both += rep;
            else
                both += b;
        }
        t.text_json[c] = both == std::string_view(single, 1) ? nullptr : both.c_str();
    }
    t.longest_key = Longest(t.key);
    t.longest_json = Longest(t.json[1]);
    t.longest_text_json = Longest(t.text_json);
}

const EscapeTables& Escapes() {
    static EscapeTables tables;
    static const bool filled = (FillEscapes(tables), true);
    (void)filled;
    return tables;
}

/* JSON: the text put with each byte's escape from the table (null: the byte
 * as it is); longest: the table's longest escape. Where the buffer has room
 * for every byte at its longest, written straight into it; else each run of
 * plain bytes and each escape put in turn (the buffer handed on when full). */
void PutEscaped(export_run& run, std::string_view text, const char* const* escapes, size_t longest) {
    if (IsJSON(run) && run.buffer && !run.overflowed && run.write_position + 1 < run.buffer_size &&
        text.size() <= (run.buffer_size - 1 - run.write_position) / longest) {
        char* out = run.buffer + run.write_position;
        for (const char c : text) {
            const char* rep = escapes[(unsigned char)c];
            if (!rep) {
                *out++ = c;
                continue;
            }
            while (*rep) *out++ = *rep++;
        }
        run.write_position = (size_t)(out - run.buffer);
        run.buffer[run.write_position] = 0;
        return;
    }
    size_t from = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char* rep = escapes[(unsigned char)text[i]];
        if (!rep) continue;
        if (i > from) Put(run, text.substr(from, i - from));
        Put(run, rep);
        from = i + 1;
    }
    Put(run, text.substr(from));
}

/* Printable ASCII reads the same in LMBCS and UTF-8: no translation. */
bool PrintableASCII(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] >= 0x80) return false;
    return true;
}

/* Stored text without its leading and trailing NULs, as UTF-8: as stored
 * when printable ASCII, else translated into scratch (inner NULs blanks). */
std::string_view StoredTextAsUTF8(const char* text, size_t length, std::string& scratch) {
    size_t start = 0;
    while (start < length && text[start] == '\0') start++;
    while (length > start && text[length - 1] == '\0') length--;
    std::string_view utf8(text + start, length - start);
    if (PrintableASCII(utf8.data(), utf8.size())) return utf8;
    scratch.clear();
    if (memchr(utf8.data(), '\0', utf8.size())) {
        std::string stored(utf8);
        for (char& c : stored)
            if (c == '\0') c = ' ';
        AppendLMBCSAsUTF8(scratch, stored.data(), stored.size());
    } else {
        AppendLMBCSAsUTF8(scratch, utf8.data(), utf8.size());
    }
    return scratch;
}

}  // namespace

void PutExportJSONTextValue(export_run& run, const char* text, size_t length, bool raw, std::string& scratch) {
    const EscapeTables& escapes = Escapes();
    Put(run, "\"");
    if (text)
        PutEscaped(run, StoredTextAsUTF8(text, length, scratch), raw ? escapes.json[1] : escapes.text_json,
                   raw ? escapes.longest_json : escapes.longest_text_json);
    Put(run, "\"");
}

void PutJSONEscaped(export_run& run, std::string_view text) {
    PutEscaped(run, text, Escapes().key, Escapes().longest_key);
}

std::string ExportTextValue(const char* text, size_t length, bool raw) {
    std::string translated;
    const std::string_view utf8 = StoredTextAsUTF8(text, length, translated);
    if (raw) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    const char* const* escapes = Escapes().text;
    size_t run = 0;
    for (size_t i = 0; i < utf8.size(); i++) {
        const char* rep = escapes[(unsigned char)utf8[i]];
        if (!rep) continue;
        out.append(utf8, run, i - run);
        out += rep;
        run = i + 1;
    }
    out.append(utf8.substr(run));
    return out;
}

void AppendExportJSONText(std::string& out, std::string_view text, bool textItem, bool splitLists) {
    const char* const* escapes = Escapes().json[textItem ? 1 : 0];
    size_t run = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (splitLists && text.compare(i, 3, "];[") == 0) {
            out.append(text.substr(run, i - run));
            out += "\",\"";
            i += 2;
            run = i + 1;
            continue;
        }
        const char* rep = escapes[(unsigned char)text[i]];
        if (!rep) continue;
        out.append(text.substr(run, i - run));
        out += rep;
        run = i + 1;
    }
    out.append(text.substr(run));
}

void AppendExportCSVText(std::string& out, std::string_view text, char separator, bool forceQuotes) {
    if (!forceQuotes && separator == ',' && !CSVNeedsQuotes(text)) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '\0')
            out += "\\r";
        else if (const char* rep = CSVCharEscape((unsigned char)c))
            out += rep;
        else
            out += c;
    }
    out += '"';
}

namespace {

bool ListedOrAll(const export_run& run, const ITER_ITEM& item) {
    return run.all_items || (item.flags & ITEM_LISTED);
}

void CloseXML(std::string& out, const char* element) {
    out += "</";
    out += element;
    out += ">\n";
}

/* Numbers: quoted under a non-comma separator or letter S/T, and in CSV a
 * list of more than one entry (its commas would make more fields than the
 * header has); such a list is a JSON array. */
void WriteNumber(export_run& run, const ITER_ITEM& item, const char* element, const export_value& value,
                 std::string& out) {
    const bool array = IsJSON(run) && value.type == TYPE_NUMBER_RANGE && value.entries > 1;
    const bool csvList = IsCSV(run) && value.text.find(',') != std::string::npos;
    const bool quoted = (IsCSV(run) && !run.separator.empty() && run.separator[0] != ',') || csvList ||
                        (item.flags & ITEM_TRIMMED) || (IsJSON(run) && !value.bare);
    if (array) out += '[';
    if (quoted) out += '"';
    if (IsXML(run))
        AppendXMLText10(out, value.text);
    else if (IsJSON(run) && !quoted && !(item.flags & ITEM_BOOLEAN))
        out += ExportJSONNumbers(value.text);
    else if (IsJSON(run))
        AppendExportJSONText(out, value.text, true, false);
    else
        out += value.text;
    if (quoted) out += '"';
    if (array) out += ']';
    if (IsXML(run)) CloseXML(out, element);
}

void WriteXMLValue(export_run& run, const ITER_ITEM& item, const char* element, const export_value& value,
                   std::string& out) {
    const bool richText = value.type == TYPE_COMPOSITE || value.type == TYPE_MIME_PART;
    if (run.use_cdata && (item.flags & ITEM_CDATA) && !richText) {
        /* A list's entries each in a section and element of their own. */
        const std::string& text = value.text;
        for (size_t start = 0;;) {
            const size_t joint =
                value.type == TYPE_TEXT_LIST ? text.find(EXPORT_CDATA_ENTRY_JOINT, start) : std::string::npos;
            AppendCDATAContent(out, std::string_view(text).substr(start, joint - start));
            if (joint == std::string::npos) break;
            out += std::string("]]></") + element + ">\n<" + element + "><![CDATA[";
            start = joint + 1;
        }
        out += "]]>";
        CloseXML(out, element);
        return;
    }
    if (richText) {
        CloseXML(out, element);
        return;
    }
    if (ListedOrAll(run, item) || !value.text.empty()) {
        /* Values arrive with markup as entities; only what XML 1.0 cannot
         * hold is taken out here, so nothing is escaped twice. */
        for (char c : value.text)
            if (!XMLForbiddenChar((unsigned char)c)) out += c;
        CloseXML(out, element);
    }
}

void WriteQuoted(export_run& run, const ITER_ITEM& item, const export_value& value, std::string& out) {
    const bool json = IsJSON(run);
    const char separator = run.separator.empty() ? ',' : run.separator[0];
    /* Only a Boolean word or a number goes without quotes: any other text
     * under letters B, N, H or M is quoted like every text, so the output
     * stays whole. */
    const bool bare = value.bare;
    if (!json) {
        if (value.literal || bare) {
            /* Literals, Boolean words and numbers read from text: bare. */
            out += value.text;
            return;
        }
        AppendExportCSVText(out, value.text, separator, false);
        return;
    }
    const bool textList = value.type == TYPE_TEXT_LIST && value.text.find("];[") != std::string::npos;
    const bool timeList = value.type == TYPE_TIME_RANGE && value.entries > 1;
    const bool array = textList || timeList;
    if (array) out += '[';
    if (value.literal) {
        out += value.text;
    } else if (bare) {
        out += (item.flags & ITEM_BOOLEAN) ? value.text : ExportJSONNumbers(value.text);
    } else {
        out += '"';
        AppendExportJSONText(out, value.text, value.type == TYPE_TEXT || value.type == TYPE_TEXT_LIST, array);
        out += '"';
    }
    if (array) out += ']';
}

}  // namespace

std::string ExportValidUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            out += (char)c;
            i++;
            continue;
        }
        /* The sequence's length and the range of its second byte. */
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        size_t good = length ? 1 : 0;
        while (good && good < length && i + good < n) {
            const unsigned char next = (unsigned char)text[i + good];
            if (good == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
            good++;
        }
        if (length && good == length) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            out += kReplacement;
            i += good ? good : 1;
        }
    }
    return out;
}

void WriteExportValue(export_run& run, const ITER_ITEM& item, const char* element, const export_value& value) {
    std::string out;
    const bool richText = value.type == TYPE_COMPOSITE || value.type == TYPE_MIME_PART;
    const bool number = value.type == TYPE_NUMBER || value.type == TYPE_NUMBER_RANGE;
    if (value.text.empty() && !richText && !(item.flags & (ITEM_BOOLEAN | ITEM_NUMBER)) && !value.literal) {
        if (IsJSON(run)) {
            out += "\"\"";
        } else if (IsXML(run)) {
            if (ListedOrAll(run, item)) CloseXML(out, element);
        } else if (!run.separator.empty() && run.separator[0] != ',') {
            out += "\"\"";
        }
    } else if (number) {
        WriteNumber(run, item, element, value, out);
    } else if (IsXML(run)) {
        WriteXMLValue(run, item, element, value, out);
    } else {
        WriteQuoted(run, item, value, out);
    }
    if (IsJSON(run) && value.annotate) out += '}';
    Put(run, out);
}
