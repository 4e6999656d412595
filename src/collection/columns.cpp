/* View columns: the visible columns of a view's "$ViewFormat" as a list of
 * descriptors, and as the item list of an export. */
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "collection/export.h"
#include "session/lmbcs.h"

namespace {

// GetColumnDataFromView zeroes this many bytes through its untyped viewData pointer, so a caller's
// block must hold at least 16.
constexpr size_t kViewDataSize = 16;
constexpr size_t kNameMax = 63;
constexpr size_t kMinimumBuffer = 32;
constexpr const char* kViewPattern = "-G40n^";

// Overwrites the session's single message buffer, cutting a longer text to its size, so an earlier
// message is lost. The session must not be null. The format attribute has the compiler check the
// arguments against the format string.
__attribute__((format(printf, 2, 3))) void Post(LSXLsiSession* session, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(session->message_buffer, sizeof session->message_buffer, format, args);
    va_end(args);
    OrvekPostMessage(session->message_buffer);
}

// A private view hides a shared one of the same name, because the second lookup runs only when the
// first fails. On failure the status is that of the second lookup.
STATUS FindViewNote(DBHANDLE db, const char* name, NOTEID* id) {
    if (NIFFindPrivateDesignNote(db, name, NOTE_CLASS_VIEW, id) == kOK) return kOK;
    return NIFFindDesignNoteExt(db, name, NOTE_CLASS_VIEW, kViewPattern, id, 0);
}

/* Copies count bytes into a field of 64, cut to 63 characters. */
void CopyName(char* field, const BYTE* bytes, size_t count) {
    // The source bytes carry no NUL of their own, so one is added after the last byte copied: a
    // count of 80 copies 63 bytes and puts the NUL at index 63, and a count of 5 puts it at index
    // 5.
    size_t n = count < kNameMax ? count : kNameMax;
    memcpy(field, bytes, n);
    field[n] = '\0';
}

/* The source text of a compiled formula as a pool copy; null when the
 * bytes are not a whole compiled formula. */
char* Decompile(LSXLsiSession* session, ByteView compiled) {
    DWORD total = 0;
    if (compiled.U32(4, &total) != kOK || total > compiled.size()) return nullptr;
    ScopedMemory text;
    WORD length = 0;
    if (NSFFormulaDecompile(compiled.data(), FALSE, text.Out(), &length) != kOK) return nullptr;
    LockedBlock locked(text.get());
    if (!locked || locked.size() < length) return nullptr;
    return ORVEK_COPY(session, locked.as<char>(), length);
}

}  // namespace

void CleanupReportColumns(LSXLsiSession* session, report_column* list) {
    while (report_column* column = list) {
        // The link is read before the column is freed. A null list frees nothing, so callers may
        // pass whatever they have built so far.
        list = column->next;
        if (column->formula) ORVEK_FREE(session, column->formula);
        if (column->constant) ORVEK_FREE(session, column->constant);
        ORVEK_FREE(session, column);
    }
}

// The caller owns the returned list and frees it with CleanupReportColumns. Null can mean bad
// arguments, a missing view, an unreadable format, no memory, or a view without usable columns.
// Only lack of memory is reported through fault; the lookup and format failures leave a message in
// the session instead.
report_column* GetColumnDataFromView(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                                     void* viewData, int withFormulas, STATUS* fault) {
    if (fault) *fault = kOK;
    if (!session || !database || !viewName || !viewName[0] || !viewData) return nullptr;
    NOTEID viewId = 0;
    STATUS status = FindViewNote(database, viewName, &viewId);
    if (status && strchr(viewName, ';')) {
        std::string name = viewName;
        // Semicolons turn into commas one at a time from the left, with a new lookup after each:
        // "A;B;C" is tried as "A,B;C" and then as "A,B,C". The loop ends at the first name found
        // or when no semicolon is left.
        for (size_t at = name.find(';'); status && at != std::string::npos; at = name.find(';')) {
            name[at] = ',';
            status = FindViewNote(database, name.c_str(), &viewId);
        }
    }
    if (status) {
        if (fault && ERR(status) == kNoMemory) *fault = status;
        Post(session, "%s: Unable to find specified view '%s' in database.", session->product_name, viewName);
        return nullptr;
    }
    ScopedNote note;
    status = NSFNoteOpen(database, viewId, 0, note.Out());
    if (status != kOK) {
        if (fault && ERR(status) == kNoMemory) *fault = status;
        Post(session, "%s: Unable to find specified view note for '%s' in database.", session->product_name,
             viewName);
        return nullptr;
    }
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note.get(), "$ViewFormat", 11, nullptr, &type, &value, &length) != kOK ||
        type != TYPE_VIEW_FORMAT) {
        Post(session, "%s: Unable to open specified view selection formula.", session->product_name);
        return nullptr;
    }
    memset(viewData, 0, kViewDataSize);
    // The format view and the name, title, formula and constant pointers taken from it below point
    // into this locked value, so the lock must stay in scope until the column loop is done.
    LockedValue locked(value);
    /* After the type word: the header, read again as the table format's
     * first bytes, the column formats, then each column's texts. */
    ByteView format = ByteView(locked.as<BYTE>(), locked ? length : 0).From(sizeof(WORD));
    VIEW_FORMAT_HEADER header{};
    VIEW_TABLE_FORMAT table{};
    // One check of the larger table format also covers the header, which is read from the same
    // first bytes.
    bool readable = format.Has(0, ODSLength(_VIEW_TABLE_FORMAT));
    void* at = const_cast<BYTE*>(format.data());
    if (readable) {
        ODSReadMemory(&at, _VIEW_FORMAT_HEADER, &header, 1);
        at = const_cast<BYTE*>(format.data());
        ODSReadMemory(&at, _VIEW_TABLE_FORMAT, &table, 1);
    }
    if (!readable || header.Version != VIEW_FORMAT_VERSION ||
        (header.Flags & VIEW_CLASS_MASK) != VIEW_CLASS_TABLE) {
        Post(session, "%s: View format incompatible.", session->product_name);
        return nullptr;
    }
    size_t offset = ODSLength(_VIEW_TABLE_FORMAT);
    size_t columnSize = ODSLength(_VIEW_COLUMN_FORMAT);
    if (!format.Has(offset, (size_t)table.Columns * columnSize)) {
        Post(session, "%s: View format incompatible.", session->product_name);
        return nullptr;
    }
    // The fixed-size column records lie together, and the texts of all columns follow after the
    // last record. This offset moves through the texts while the records are reached by index.
    size_t variable = offset + (size_t)table.Columns * columnSize;
    report_column* first = nullptr;
    report_column** tail = &first;
    for (WORD i = 0; i < table.Columns; ++i) {
        VIEW_COLUMN_FORMAT column{};
        at = const_cast<BYTE*>(format.data() + offset + i * columnSize);
        ODSReadMemory(&at, _VIEW_COLUMN_FORMAT, &column, 1);
        size_t sizes =
            (size_t)column.ItemNameSize + column.TitleSize + column.FormulaSize + column.ConstantValueSize;
        // The four sizes are checked as one sum before a pointer is formed from them. Columns
        // already built are freed on failure, so a partial list does not reach the caller.
        if (!format.Has(variable, sizes)) {
            CleanupReportColumns(session, first);
            Post(session, "%s: View format incompatible.", session->product_name);
            return nullptr;
        }
        // The texts lie back to back. With sizes 4, 6, 20 and 0 the title starts at 4, the formula
        // at 10, and the next column's name at 30.
        const BYTE* name = format.data() + variable;
        const BYTE* title = name + column.ItemNameSize;
        ByteView formula(title + column.TitleSize, column.FormulaSize);
        const BYTE* constant = formula.data() + column.FormulaSize;
        // Must come before the skip below: a column left out of the list still has texts, and the
        // next column's texts start after them.
        variable += sizes;
        if ((column.Flags1 & (VCF1_M_Icon | VCF1_M_Response)) || (column.Flags2 & VCF2_M_SubtotalCode))
            continue;
        report_column* descriptor =
            static_cast<report_column*>(ORVEK_ALLOC(session, sizeof(report_column), TRUE));
        if (!descriptor) {
            if (fault) *fault = kNoMemory;
            CleanupReportColumns(session, first);
            return nullptr;
        }
        *tail = descriptor;
        // Appending through the last next pointer keeps the view's column order. The new
        // descriptor's own next is not set here, so the end of the list depends on the block
        // starting out zeroed.
        tail = &descriptor->next;
        CopyName(descriptor->item_name, name, column.ItemNameSize);
        CopyName(descriptor->title, title, column.TitleSize);
        descriptor->font_id = column.FontID;
        descriptor->display_width = (WORD)(column.DisplayWidth * 4);
        if (withFormulas && column.FormulaSize) descriptor->formula = Decompile(session, formula);
        if (withFormulas && column.ConstantValueSize)
            descriptor->constant =
                ORVEK_COPY(session, reinterpret_cast<const char*>(constant), column.ConstantValueSize);
    }
    return first;
}

namespace {

/* The letters, digits and "$" of a stored (LMBCS) name, blanks as "_"
 * when blanks is set, in LMBCS. Letters beyond ASCII are judged in UTF-8,
 * where their bytes cannot be taken for ASCII ones. */
std::string NameLetters(const char* stored, bool blanks) {
    const std::string text = TextFromLMBCS(stored);
    std::string out;
    for (size_t i = 0, size = 1; i < text.size(); i += size) {
        const unsigned char c = (unsigned char)text[i];
        // Reset for each character, since only the branch beyond ASCII sets another length. There
        // the whole character is stepped over even when it is dropped.
        size = 1;
        if (c >= 0x80) {
            if (ExportNameMayHold(ExportNameCharacter(text, i, &size), false)) out.append(text, i, size);
        } else if (c == ' ' && blanks) {
            out += '_';
        } else if (isalnum(c) || c == '$') {
            out += (char)c;
        }
    }
    return TextToLMBCS(out);
}

/* "=" and the title's letters, digits, "$" and blanks (as "_"); "" when
 * nothing is left. */
std::string NameFromTitle(const char* title) {
    // "Cost (EUR)" becomes "=Cost_EUR", while a title of punctuation alone gives "", so the entry
    // stays without an output name.
    std::string out = NameLetters(title, true);
    if (!out.empty()) out.insert(0, 1, '=');
    return out;
}

// Blanks are dropped here instead of replaced: "Due Date" becomes "=DueDate".
std::string NameFromItem(const char* name) { return "=" + NameLetters(name, false); }

}  // namespace

// Returns nonzero only for lack of memory. Bad arguments, a view that is not found and a buffer
// below 32 bytes all give 0 with no entries, so callers must look at the buffer as well.
int GenerateItemListFromFromView(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                                 char* buffer, int bufferSize, int skipFormulasWithQuotesOrAssignments) {
    if (!database || !viewName || !buffer) return 0;
    buffer[0] = '\0';
    if (bufferSize < (int)kMinimumBuffer) return 0;
    BYTE viewData[kViewDataSize];
    STATUS fault = kOK;
    report_column* columns = GetColumnDataFromView(session, database, viewName, viewData, 1, &fault);
    if (fault) return fault;
    size_t used = 0;
    int n = 0;
    bool any = false;
    for (report_column* c = columns; c; c = c->next) {
        // Counts skipped columns too, so a generated name such as "=Column3" tells the place in
        // the descriptor list, not in the output.
        ++n;
        std::string entry;
        if (c->formula && c->formula[0]) {
            if (skipFormulasWithQuotesOrAssignments && (strchr(c->formula, '"') || strchr(c->formula, '=')))
                continue;
            // An "=" anywhere counts, in a comparison as well as in ":=". The @Do( ) wrapper keeps
            // it apart from the "=" that introduces the output name.
            bool assigns = strchr(c->formula, '=') != nullptr;
            if (assigns) entry.append("@Do(");
            entry.append(c->formula);
            if (assigns) entry.push_back(')');
            // The title is preferred, then the item name unless it is "$" and a digit, such as
            // "$3", and last the column number. Formula "Qty*2" with title "Total Qty" gives
            // "Qty*2=Total_Qty".
            if (c->title[0])
                entry += NameFromTitle(c->title);
            else if (c->item_name[0] && !(c->item_name[0] == '$' && isdigit((unsigned char)c->item_name[1])))
                entry += NameFromItem(c->item_name);
            else
                entry.append("=Column").append(std::to_string(n));
        } else if (c->constant) {
            entry.push_back('"');
            entry.append(c->constant);
            entry.push_back('"');
        } else if (c->item_name[0]) {
            entry = c->item_name;
        } else {
            continue;
        }
        if (any) entry.insert(0, 1, ',');
        /* Whole entries only: the list ends at the last one that fits. */
        if (used + entry.size() + 1 > (size_t)bufferSize) break;
        memcpy(buffer + used, entry.c_str(), entry.size() + 1);
        used += entry.size();
        any = true;
    }
    CleanupReportColumns(session, columns);
    return 0;
}
