/* The table renderer's readers and small writers: cell fields, a cell's
 * table records, formatted page text, attribute texts and their keys, and
 * the attributes of table and cell IDNAME records. */
#include <strings.h>

#include "render/table_internal.h"
#include "session/lmbcs.h"

// A null cell gives the structure's default values. Otherwise each field is read at its fixed
// offset with a fallback; for the two spans that is 1, so a cell without them still covers itself.
table_cell_fields ReadTableCell(const record_storage* cell) {
    table_cell_fields c;
    if (!cell) return c;
    const ByteView d = RecordBytes(cell);
    c.row = d.U8Or(2, 0);
    c.column = d.U8Or(3, 0);
    c.left = d.U16Or(4, 0);
    c.right = d.U16Or(6, 0);
    c.width_word = d.U16Or(8, 0);
    c.border = d.U8Or(10, 0);
    c.flags = d.U8Or(11, 0);
    c.border_word = d.U16Or(12, 0);
    c.row_span = d.U8Or(14, 1);
    c.column_span = d.U8Or(15, 1);
    c.palette = d.U16Or(16, 0);
    return c;
}

// The mask only selects one of four sides; the width of the field depends on the cell. With flag
// 0x02 each side has 4 bits in border_word, else 2 bits in border. For mask 0x0F00 the shift is 2,
// so border_word 0x0300 gives 3 and border 0x10 gives 1.
WORD TableCellSide(const table_cell_fields& c, WORD mask) {
    const int shift = mask == 0x000F ? 0 : mask == 0x00F0 ? 1 : mask == 0x0F00 ? 2 : 3;
    if (c.flags & 0x02) return (c.border_word >> (4 * shift)) & 0xF;
    return (c.border >> (2 * shift)) & 0x3;
}

void TableRecordsOfCell(const record_storage* cell, record_storage** pretable, record_storage** begin) {
    *pretable = nullptr;
    *begin = nullptr;
    if (!cell) return;
    // A payload already holds both links, so they are handed over as they stand and no walk is
    // needed.
    if (cell->payload) {
        const cell_payload* p = static_cast<const cell_payload*>(cell->payload);
        *pretable = p->pre_table;
        *begin = p->table_begin;
        return;
    }
    // Walking backwards, a table end opens a nested table and its begin closes it. The begin met
    // at depth 0 is the one that holds this cell; if the records run out first, both results stay
    // null.
    int depth = 0;
    record_storage* r = cell->prev;
    for (; r; r = r->prev) {
        if (IsTableEndRecord(r)) depth++;
        if (IsTableBeginRecord(r)) {
            if (depth == 0) break;
            depth--;
        }
    }
    *begin = r;
    for (record_storage* p = r ? r->prev : nullptr; p; p = p->prev) {
        if (Sig(p) == SIG_CD_PRETABLEBEGIN) {
            *pretable = p;
            break;
        }
        // Only these kinds may stand between the pretable record and the table's begin. Any other
        // record ends the search, so the pretable record of an earlier table is not taken.
        if (Sig(p) != SIG_CD_BEGIN && Sig(p) != SIG_CD_BORDERINFO && Sig(p) != SIG_CD_IDNAME &&
            Sig(p) != SIG_CD_TABLEDATAEXTENSION)
            break;
    }
}

STATUS PageFormat(xml_properties_info* ctx, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return kBadArgument;
    // vsnprintf returns the full length without the terminator, so 1023 characters still fit here,
    // while 1024 go to the larger buffer.
    if ((size_t)n < sizeof text) return PageAppend(ctx, text);
    std::string big((size_t)n + 1, '\0');
    // The first pass used up the argument list, so it has to be started again before the second.
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    return PageAppend(ctx, big.c_str());
}

// Stops at the length or at a zero byte, whichever comes first. The apostrophe is handled here
// because WriteIdNameAttributes puts its values in single quotes.
std::string EscapedAttribute(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && text[i]; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\'')
            out += "&#39;";
        else if (const char* e = HTMLTextEscape(c))
            out += e;
        else
            out += (char)c;
    }
    return out;
}

// A plain substring search that ignores case, so "width" is also found in "max-width".
bool HasKey(const std::string& text, const char* key) {
    return !text.empty() && strcasestr(text.c_str(), key) != nullptr;
}

// If the key is not found, both text and value stay as they were. Otherwise the value is copied
// out when wanted, and the property is removed in a writable copy that then replaces text.
bool TakeKey(std::string& text, const char* key, std::string* value) {
    std::string work = text;
    std::string found(4096, '\0');
    if (!ExtractProperty(work.c_str(), key, &found[0])) return false;
    if (value) *value = found.c_str();
    std::vector<char> edit(text.begin(), text.end());
    edit.push_back('\0');
    EliminateProperty(edit.data(), key);
    text = edit.data();
    return true;
}

void TrimTrailingBlanks(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// Leaves style ready for the next declaration: "color:red " becomes "color:red;". An empty style
// stays empty and gets no lone semicolon.
void AppendDeclarations(std::string& style, const char* text, size_t length) {
    style.append(text, strnlen(text, length));
    TrimTrailingBlanks(style);
    if (!style.empty() && style.back() != ';') style += ';';
}

namespace {

/* The six texts of an IDNAME record (id, class, style, title, extra, name),
 * each bounded by the record, converted from the stored form to UTF-8 (the
 * page writes them in its own set, PageTextOfUtf8). */
struct idname_texts {
    std::string text[6];
};

idname_texts ReadIdName(const record_storage* r) {
    idname_texts t;
    const ByteView d = RecordBytes(r);
    // The six lengths stand at 4 to 14 and the texts follow one another from 26, so lengths 3 and
    // 5 put the first two at 26 and 29.
    size_t at = 26;
    for (int i = 0; i < 6; i++) {
        const WORD length = d.U16Or(4 + 2 * i, 0);
        if (at >= r->record_length) break;
        const size_t take = std::min<size_t>(length, r->record_length - at);
        t.text[i] = TextFromLMBCS(std::string_view(r->data + at, take));
        // The full stated length is added even when the text was cut, so after a cut the next
        // round ends the loop and the remaining texts stay empty.
        at += length;
    }
    return t;
}

}  // namespace

std::string IdNameExtra(const record_storage* idname) {
    std::string extra = ReadIdName(idname).text[4];
    TrimTrailingBlanks(extra);
    return extra;
}

// Returns true if an id or class was written; name and title do not count. The style text is not
// written but added to style, and styleGiven is only ever set, so the caller must clear it
// beforehand.
bool WriteIdNameAttributes(xml_properties_info* ctx, const record_storage* idname, std::string& style,
                           bool* styleGiven) {
    const idname_texts t = ReadIdName(idname);
    bool id = false;
    auto attr = [&](const char* name, const std::string& text) {
        if (text.empty()) return false;
        PageFormat(ctx, " %s='%s'", name, PageTextOfUtf8(ctx, EscapedAttribute(text.data(), text.size())).c_str());
        return true;
    };
    id |= attr("id", t.text[0]);
    attr("name", t.text[5]);
    id |= attr("class", t.text[1]);
    if (!t.text[2].empty()) {
        AppendDeclarations(style, t.text[2].data(), t.text[2].size());
        if (styleGiven) *styleGiven = true;
    }
    attr("title", t.text[3]);
    return id;
}

// With set false the first label at the cell's own level is returned; with set true, the first
// whose flag 0x2 is on. The result is null if there is none.
record_storage* TabLabelOfCell(record_storage* cell, bool set) {
    record_storage* found = nullptr;
    ForCellContent(cell, [&](record_storage* r, int depth) {
        if (depth || Sig(r) != SIG_CD_TABLELABEL) return true;
        if (!set || (RecordBytes(r).U16Or(138, 0) & 0x2)) {
            found = r;
            return false;
        }
        return true;
    });
    return found;
}

void NoteTextFont(table_call& call, const record_storage* text) {
    // A text effect record directly before the text, or before a begin record in front of it,
    // supplies the font in place of the text's own value.
    const record_storage* effect = text->prev;
    if (effect && Sig(effect) == SIG_CD_BEGIN) effect = effect->prev;
    if (effect && Sig(effect) == SIG_CD_TEXTEFFECT)
        call.noted_font = RecordBytes(effect).U32Or(4, 0);
    else
        call.noted_font = RecordBytes(text).U32Or(4, 0);
    call.have_noted_font = true;
}
