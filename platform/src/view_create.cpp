/* Writing view design notes for the admin tool, samples and tests: "$TITLE",
 * "$Flags", "$Formula" with merged column formulas, "$ViewFormat" and
 * "$Collation" in the layouts of view.h. */
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Handle {
    DHANDLE h = NULLHANDLE;
    ~Handle() {
        if (h) OSMemFree(h);
    }
};

STATUS Compile(const std::string& text, const std::string& name, Handle* out) {
    WORD len = 0;
    STATUS err = 0;
    if (text.size() > 0xFFFF || name.size() > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
    return NSFFormulaCompile(name.empty() ? nullptr : name.c_str(), (WORD)name.size(), text.data(),
                             (WORD)text.size(), &out->h, &len, &err, nullptr, nullptr, nullptr, nullptr);
}

std::vector<BYTE> Bytes(DHANDLE h) {
    DWORD size = 0;
    OSMemGetSize(h, &size);
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
    std::vector<BYTE> v(p, p + size);
    OSUnlockObject(h);
    return v;
}

}  // namespace

extern "C" STATUS VadavCreateView(DBHANDLE db, const char* title, const char* selection,
                                  const VADAV_VIEW_COLUMN* columns, WORD columnCount, WORD tableFlags,
                                  const char* designFlags, NOTEID* retNoteID) {
    if (!title || !*title || (columnCount && !columns)) return ERR_BAD_PARAM;
    std::vector<std::string> names;
    for (WORD i = 0; i < columnCount; ++i) {
        std::string n = columns[i].itemName ? columns[i].itemName : "";
        if (n.empty()) n.append(1, '$').append(std::to_string(i));
        names.push_back(n);
    }
    Handle merged;
    STATUS st = Compile(selection ? selection : "", "", &merged);
    if (st) return st;
    std::vector<std::vector<BYTE>> columnFormulas(columnCount);
    for (WORD i = 0; i < columnCount; ++i) {
        st = NSFFormulaSummaryItem(merged.h, names[i].c_str(), (WORD)names[i].size());
        if (st) return st;
        const char* f = columns[i].formula;
        if (!f || !*f) continue;
        Handle col;
        st = Compile(f, names[i], &col);
        if (st) return st;
        columnFormulas[i] = Bytes(col.h);
        st = NSFFormulaMerge(col.h, merged.h);
        if (st) return st;
    }

    // Stored forms through the ODS conversions (layouts in view.h).
    VIEW_TABLE_FORMAT table{};
    table.Header.Version = VIEW_FORMAT_VERSION;
    table.Header.Flags = VIEW_CLASS_TABLE;
    table.Columns = columnCount;
    table.Flags = tableFlags;
    std::vector<VIEW_COLUMN_FORMAT> formats(columnCount);
    std::vector<VIEW_COLUMN_FORMAT2> formats2(columnCount);
    size_t variable = 0;
    for (WORD i = 0; i < columnCount; ++i) {
        VIEW_COLUMN_FORMAT& cf = formats[i];
        cf.Signature = VIEW_COLUMN_FORMAT_SIGNATURE;
        cf.Flags1 = columns[i].flags1;
        cf.ItemNameSize = (WORD)names[i].size();
        cf.TitleSize = (WORD)(columns[i].title ? std::strlen(columns[i].title) : 0);
        cf.FormulaSize = (WORD)columnFormulas[i].size();
        cf.DisplayWidth = columns[i].displayWidth ? columns[i].displayWidth : 10;
        cf.FontID = 0x0A000001;  // Swiss 10 point
        cf.FormatDataType = 2;   // text
        cf.ListSep = 0x3004;
        formats2[i].Signature = VIEW_COLUMN_FORMAT2_SIGNATURE;
        variable += (size_t)cf.ItemNameSize + cf.TitleSize + cf.FormulaSize;
    }
    VIEW_TABLE_FORMAT2 table2{};
    table2.Length = VIEW_TABLE_FORMAT2_SIZE;
    table2.BackgroundColor = 1;
    table2.TitleFont = 0x0A000101;
    table2.TotalsFont = 0x0A000001;
    size_t total = VIEW_TABLE_FORMAT_SIZE + (size_t)columnCount * VIEW_COLUMN_FORMAT_SIZE + variable +
                   VIEW_TABLE_FORMAT2_SIZE + (size_t)columnCount * VIEW_COLUMN_FORMAT2_SIZE;
    if (total > 65000) return ERR_VALUE_TOO_BIG;
    std::vector<BYTE> format(total);
    void* at = format.data();
    ODSWriteMemory(&at, _VIEW_TABLE_FORMAT, &table, 1);
    if (columnCount) ODSWriteMemory(&at, _VIEW_COLUMN_FORMAT, formats.data(), columnCount);
    BYTE* p = static_cast<BYTE*>(at);
    for (WORD i = 0; i < columnCount; ++i) {
        p = std::copy(names[i].begin(), names[i].end(), p);
        if (columns[i].title) p = std::copy(columns[i].title, columns[i].title + formats[i].TitleSize, p);
        p = std::copy(columnFormulas[i].begin(), columnFormulas[i].end(), p);
    }
    at = p;
    ODSWriteMemory(&at, _VIEW_TABLE_FORMAT2, &table2, 1);
    if (columnCount) ODSWriteMemory(&at, _VIEW_COLUMN_FORMAT2, formats2.data(), columnCount);

    std::vector<BYTE> collation;
    WORD sorted = 0;
    std::string sortedNames;
    for (WORD i = 0; i < columnCount; ++i)
        if (columns[i].flags1 & VCF1_M_Sort) ++sorted;
    if (sorted) {
        size_t size = 6 + 7 * (size_t)sorted;
        for (WORD i = 0; i < columnCount; ++i)
            if (columns[i].flags1 & VCF1_M_Sort) size += names[i].size();
        collation.push_back((BYTE)size);
        collation.push_back((BYTE)(size >> 8));
        collation.push_back((BYTE)sorted);
        collation.push_back((BYTE)(sorted >> 8));
        collation.push_back(0);
        collation.push_back('D');
        WORD offset = 0;
        for (WORD i = 0; i < columnCount; ++i) {
            if (!(columns[i].flags1 & VCF1_M_Sort)) continue;
            collation.push_back((columns[i].flags1 & VCF1_M_SortDescending) ? 0x09 : 0x08);
            collation.push_back('f');
            collation.push_back((columns[i].flags1 & VCF1_M_SortCategorize) ? 7 : 0);
            collation.push_back((BYTE)offset);
            collation.push_back((BYTE)(offset >> 8));
            collation.push_back((BYTE)names[i].size());
            collation.push_back((BYTE)(names[i].size() >> 8));
            offset = (WORD)(offset + names[i].size());
            sortedNames += names[i];
        }
        collation.insert(collation.end(), sortedNames.begin(), sortedNames.end());
    }

    NOTEHANDLE note = NULLHANDLE;
    st = NSFNoteCreate(db, &note);
    if (st) return st;
    WORD cls = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    std::vector<BYTE> formulaBytes = Bytes(merged.h);
    std::string flags = designFlags ? designFlags : "";
    if (!st) st = NSFItemSetTextSummary(note, "$TITLE", title, (WORD)std::strlen(title), TRUE);
    if (!st) st = NSFItemSetTextSummary(note, "$Flags", flags.c_str(), (WORD)flags.size(), TRUE);
    if (!st)
        st = NSFItemAppend(note, ITEM_SUMMARY, "$Formula", 8, TYPE_FORMULA, formulaBytes.data(),
                           (DWORD)formulaBytes.size());
    if (!st)
        st = NSFItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, format.data(),
                           (DWORD)format.size());
    if (!st && !collation.empty())
        st = NSFItemAppend(note, ITEM_SUMMARY, "$Collation", 10, TYPE_COLLATION, collation.data(),
                           (DWORD)collation.size());
    if (!st) st = NSFNoteUpdate(note, 0);
    if (!st && retNoteID) NSFNoteGetInfo(note, _NOTE_ID, retNoteID);
    NSFNoteClose(note);
    return st;
}
