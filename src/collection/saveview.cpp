/* Views saved from a definition in memory ("$TITLE", "$Formula",
 * "$ViewFormat", "$Collation"), and the refresh of a database's design
 * index so that a new design element is found by name at once. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"

namespace {

/* The largest "$ViewFormat" a view carries. */
constexpr size_t kViewFormatMax = 65406;
// Marks written into "$Collation": this one closes the header, the next one goes into each
// descriptor. The flag values are combined, so an ascending column gets 0x08 and a descending one
// 0x09.
constexpr BYTE kCollationSignature = 'D';
constexpr BYTE kDescriptorSignature = 'f';
constexpr BYTE kKeyTypeCategory = 7;
constexpr BYTE kDescriptorFlags = 0x08;
constexpr BYTE kDescriptorDescending = 0x01;

/* One column as it is written. */
struct Column {
    // Borrowed from the caller's list, which must outlive the column. The sizes below count bytes
    // without a terminator.
    view_column_definition* definition;
    WORD name_size;
    WORD title_size;
    ScopedMemory compiled; /* null when the column shows its item */
    DWORD compiled_size;
};

// The name may be null, as for the selection formula, but the text may not. Only the status is
// returned; the compiler's detailed error is dropped.
STATUS Compile(const char* name, const char* text, ScopedMemory* out, DWORD* size) {
    size_t nameLength = name ? strlen(name) : 0, textLength = strlen(text);
    // The lengths are passed on as WORDs, so a text over 65535 bytes is refused here rather than
    // cut by the casts.
    if (nameLength > 0xFFFF || textLength > 0xFFFF) return kValueTooBig;
    WORD length = 0;
    STATUS error = 0;
    STATUS status = NSFFormulaCompile(name, (WORD)nameLength, text, (WORD)textLength, out->Out(), &length,
                                      &error, nullptr, nullptr, nullptr, nullptr);
    if (size) *size = length;
    return status;
}

/* Writes count host structures of an ODS type at the writer's place. */
void WriteOds(ByteWriter& writer, BYTE* base, WORD type, const void* host, WORD count) {
    // base must be the start of the writer's own buffer. Zeros first reserves the room and checks
    // the bounds, because ODSWriteMemory then writes through a bare pointer and knows no end of
    // the buffer.
    size_t offset = writer.offset();
    writer.Zeros((size_t)ODSLength(type) * count);
    if (!writer.ok() || !count) return;
    void* at = base + offset;
    ODSWriteMemory(&at, type, host, count);
}

STATUS AppendBlock(NOTEHANDLE note, const char* name, WORD type, const std::vector<BYTE>& bytes) {
    return NSFItemAppend(note, ITEM_SUMMARY, name, (WORD)strlen(name), type, bytes.data(),
                         (DWORD)bytes.size());
}

}  // namespace

// Measures and compiles everything first, then fills the note in the order class, title, formula,
// view format, collation, and saves it last. An error before the class is set leaves the note as
// it was; a later one can leave items in the open note, but NSFNoteUpdate has not been called. The
// database handle and the third parameter are not used.
STATUS SaveView(DBHANDLE, NOTEHANDLE note, void*, view_definition* definition) {
    if (!note || !definition || !definition->title) return kBadArgument;
    std::vector<Column> columns;
    WORD position = 0;
    for (view_column_definition* c = definition->first_column; c; c = c->next) {
        // Tested before the increment, since the column count is written as a WORD and position
        // would otherwise wrap to 0.
        if (position == 0xFFFF) return kValueTooBig;
        ++position;
        if (!c->item_name) {
            char name[16];
            snprintf(name, sizeof name, "Item%u", (unsigned)position);
            // The made-up name, "Item1" for the first column, is stored in the definition itself
            // and stays there after the call, even if saving fails.
            c->item_name = strdup(name);
            if (!c->item_name) return kNoMemory;
        }
        size_t nameLength = strlen(c->item_name);
        if (nameLength > 0xFFFF) return kValueTooBig;
        /* A stated title size never reads past the title. */
        size_t titleLength = c->title ? strlen(c->title) : 0;
        // The smaller of both sizes wins: for the title "Subject", a TitleSize of 20 gives 7 and a
        // TitleSize of 3 writes "Sub". A null title has size 0.
        Column column{c, (WORD)nameLength,
                      (WORD)(c->format.TitleSize < titleLength ? c->format.TitleSize : titleLength),
                      ScopedMemory(), 0};
        // Moved because the column owns its compiled formula through a ScopedMemory.
        columns.push_back(std::move(column));
    }

    /* The selection formula with every column merged in, built before the
     * note is touched. */
    ScopedMemory merged;
    STATUS status = Compile(nullptr, definition->selection ? definition->selection : "", &merged, nullptr);
    if (status) return status;
    // The fixed parts only; the loop below adds each column's name, title and formula. The sum
    // must match exactly what is written later, since it becomes the size of the buffer.
    size_t formatSize = ODSLength(_VIEW_TABLE_FORMAT) + ODSLength(_VIEW_TABLE_FORMAT2) +
                        columns.size() * (ODSLength(_VIEW_COLUMN_FORMAT) + ODSLength(_VIEW_COLUMN_FORMAT2));
    for (Column& column : columns) {
        view_column_definition* c = column.definition;
        bool hasFormula = c->formula && c->formula[0];
        if (hasFormula &&
            (status = Compile(c->item_name, c->formula, &column.compiled, &column.compiled_size)))
            return status;
        // Every column's item goes into the selection formula as a summary item; a column with a
        // formula has that merged in as well, so its value is computed under this name.
        status = NSFFormulaSummaryItem(merged.get(), c->item_name, column.name_size);
        if (!status && hasFormula) status = NSFFormulaMerge(column.compiled.get(), merged.get());
        if (status) return status;
        formatSize += (size_t)column.name_size + column.title_size + column.compiled_size;
    }
    /* Refused whole, never cut: a cut format would describe columns it does not hold. */
    if (formatSize > kViewFormatMax) return kBadViewFormat;

    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    status = NSFItemSetText(note, "$TITLE", definition->title, MAXWORD);
    if (status) return status;

    WORD formulaSize = 0;
    status = NSFFormulaGetSize(merged.get(), &formulaSize);
    if (status) return status;
    {
        LockedBlock formula(merged.get());
        // The block may be larger than the formula but not smaller, as formulaSize bytes are read
        // from it.
        if (!formula || formula.size() < formulaSize) return kNoMemory;
        status = NSFItemAppend(note, ITEM_SUMMARY, "$Formula", 8, TYPE_FORMULA, formula.get(), formulaSize);
        if (status) return status;
    }

    /* "$ViewFormat": the table format (its column count the list's), the
     * column formats (their sizes those of what follows), each column's
     * name, title and compiled formula, then the second formats. */
    std::vector<BYTE> format(formatSize);
    ByteWriter writer(format.data(), format.size());
    // A copy, so that setting the column count leaves the caller's definition alone.
    VIEW_TABLE_FORMAT table = definition->table_format;
    table.Columns = (WORD)columns.size();
    WriteOds(writer, format.data(), _VIEW_TABLE_FORMAT, &table, 1);
    std::vector<VIEW_COLUMN_FORMAT> formats;
    std::vector<VIEW_COLUMN_FORMAT2> formats2;
    for (const Column& column : columns) {
        VIEW_COLUMN_FORMAT f = column.definition->format;
        // The sizes in the definition are replaced by the measured ones: a reader steps through
        // the names, titles and formulas below by these numbers alone.
        f.ItemNameSize = column.name_size;
        f.TitleSize = column.title_size;
        f.FormulaSize = (WORD)column.compiled_size;
        formats.push_back(f);
        formats2.push_back(column.definition->format2);
    }
    WriteOds(writer, format.data(), _VIEW_COLUMN_FORMAT, formats.data(), (WORD)formats.size());
    for (const Column& column : columns) {
        writer.Bytes(column.definition->item_name, column.name_size);
        // The title can be null, and then its size is 0.
        if (column.title_size) writer.Bytes(column.definition->title, column.title_size);
        if (column.compiled_size) {
            LockedBlock compiled(column.compiled.get());
            if (!compiled || compiled.size() < column.compiled_size) return kNoMemory;
            writer.Bytes(compiled.get(), column.compiled_size);
        }
    }
    WriteOds(writer, format.data(), _VIEW_TABLE_FORMAT2, &definition->table_format2, 1);
    WriteOds(writer, format.data(), _VIEW_COLUMN_FORMAT2, formats2.data(), (WORD)formats2.size());
    // A single test covers all the writes above, since the writer remembers a failed one.
    if (!writer.ok()) return kBadViewFormat;
    status = AppendBlock(note, "$ViewFormat", TYPE_VIEW_FORMAT, format);
    if (status) return status;

    // Pointers into columns; they hold because columns no longer grows from here on.
    std::vector<const Column*> sorted;
    for (const Column& column : columns)
        if (column.definition->format.Flags1 & VCF1_M_Sort) sorted.push_back(&column);
    // Without a sorted column there is no "$Collation", and the note is saved as it stands.
    if (sorted.empty()) return NSFNoteUpdate(note, 0);

    /* "$Collation": the header, one descriptor per sorted column, their names. */
    size_t collationSize = ODSLength(_COLLATION);
    for (const Column* column : sorted) collationSize += ODSLength(_COLLATE_DESCRIPTOR) + column->name_size;
    // The header stores the total size in a WORD, so a larger item could not be described.
    if (collationSize > 0xFFFF) return kValueTooBig;
    std::vector<BYTE> collation(collationSize);
    ByteWriter out(collation.data(), collation.size());
    COLLATION header{(WORD)collationSize, (WORD)sorted.size(), 0, kCollationSignature};
    WriteOds(out, collation.data(), _COLLATION, &header, 1);
    // Counted from the first name, not from the start of the item: sorted columns "Date" and
    // "Subject" get the offsets 0 and 4.
    WORD nameOffset = 0;
    for (const Column* column : sorted) {
        WORD flags1 = column->definition->format.Flags1;
        COLLATE_DESCRIPTOR descriptor{};
        descriptor.Flags =
            (BYTE)(kDescriptorFlags | ((flags1 & VCF1_M_SortDescending) ? kDescriptorDescending : 0));
        descriptor.signature = kDescriptorSignature;
        descriptor.keytype = (flags1 & VCF1_M_SortCategorize) ? kKeyTypeCategory : 0;
        descriptor.NameOffset = nameOffset;
        descriptor.NameLength = column->name_size;
        WriteOds(out, collation.data(), _COLLATE_DESCRIPTOR, &descriptor, 1);
        nameOffset = (WORD)(nameOffset + column->name_size);
    }
    // In the same order as the descriptors, since their offsets were added up that way.
    for (const Column* column : sorted) out.Bytes(column->definition->item_name, column->name_size);
    if (!out.ok()) return kValueTooBig;
    status = AppendBlock(note, "$Collation", TYPE_COLLATION, collation);
    if (status) return status;
    return NSFNoteUpdate(note, 0);
}

