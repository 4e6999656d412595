/* The first pass of a sort: by occurrences (operation 2), one row per
 * occurrence of the chunk with its first and last record and the first key
 * of the kind asked for (text, section title, OLE file name, button text);
 * by table rows (operation 11), one row per row of the chunk's table with
 * the key of its wanted column (text, section title or row label). The rows
 * go to the chunk for the sort step. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

constexpr DWORD kBarColourPresent = 0x04000000;
constexpr size_t kBarFixed = 12, kBarFixedWithColour = 14, kButtonText = sizeof(CDBUTTON);

enum class key_kind { text, section, ole_file, button };

key_kind KindOf(const char* kind) {
    if (!kind) return key_kind::text;
    if (strncasecmp(kind, "SECTION", 7) == 0) return key_kind::section;
    if (strncasecmp(kind, "OLEFileName", 11) == 0) return key_kind::ole_file;
    if (strncasecmp(kind, "BUTTON", 6) == 0) return key_kind::button;
    return key_kind::text;
}

/* The key's bytes in the record: its offset and length; false for none. */
bool KeyOf(const char* record, WORD signature, DWORD length, key_kind kind, size_t* at, size_t* n) {
    ByteView r(record, length);
    switch (kind) {
        case key_kind::text:
            if (signature != SIG_CD_TEXT || length <= sizeof(CDTEXT)) return false;
            *at = sizeof(CDTEXT);
            *n = length - sizeof(CDTEXT);
            if (*n > SORT_KEY_MAX) *n = SORT_KEY_MAX;
            return true;
        case key_kind::section: {
            if (signature != SIG_CD_BAR) return false;
            const DWORD flags = r.U32Or(offsetof(CDBAR, Flags), 0);
            *at = (flags & kBarColourPresent) ? kBarFixedWithColour : kBarFixed;
            if (*at >= length) return false;
            /* The title runs to its terminating zero. */
            *n = strnlen(record + *at, length - *at);
            return *n > 0;
        }
        case key_kind::ole_file:
            if (signature != SIG_CD_OLEBEGIN || length < sizeof(CDOLEBEGIN)) return false;
            *at = sizeof(CDOLEBEGIN);
            *n = r.U16Or(offsetof(CDOLEBEGIN, AttachNameLength), 0);
            if (*n > length - *at) *n = length - *at;
            return *n > 0;
        case key_kind::button:
            if (signature != SIG_CD_BUTTON || length <= kButtonText) return false;
            *at = kButtonText;
            *n = strnlen(record + kButtonText, length - kButtonText);
            return *n > 0;
    }
    return false;
}

/* Rows of the row sort: room for 255 at first, then twice as many each time. */
constexpr DWORD kFirstRoom = 255;
DWORD Room(DWORD count) {
    DWORD room = kFirstRoom;
    while (room < count) room *= 2;
    return room;
}

/* Room for one row more in the rows array, which doubles when full. */
STATUS MakeRoom(chunkproc_info* s) {
    const DWORD count = s->sort_count;
    if (count >= 0xFFFF) return kValueTooBig;
    if (!s->sort_entries || count == Room(count)) {
        const DWORD room = s->sort_entries ? Room(count + 1) : kFirstRoom;
        const DWORD capped = room > 0xFFFF ? 0xFFFF : room;
        auto* rows = static_cast<sort_entry*>(ORVEK_ALLOC(s->session, sizeof(sort_entry) * capped, TRUE));
        if (!rows) return kNoMemory;
        if (count) memcpy(rows, s->sort_entries, sizeof(sort_entry) * count);
        if (s->sort_entries) s->session->OrvekDeallocPtr(s->sort_entries);
        s->sort_entries = rows;
    }
    return 0;
}

STATUS AddRow(chunkproc_info* s) {
    const DWORD count = s->sort_count;
    if (STATUS status = MakeRoom(s)) return status;
    s->sort_entries[count] = sort_entry{};
    s->sort_entries[count].first_record = s->sort_entries[count].last_record = s->record_counter;
    s->sort_count = WORD(count + 1);
    s->done_once = 0;
    return 0;
}

STATUS TakeKey(chunkproc_info* s, const char* bytes, size_t n) {
    /* An empty key stays unset (it sorts as empty text). */
    s->done_once = 1;
    if (!n) return 0;
    char* key = static_cast<char*>(ORVEK_ALLOC(s->session, n + 1, FALSE));
    if (!key) return kNoMemory;
    memcpy(key, bytes, n);
    key[n] = 0;
    sort_entry& row = s->sort_entries[s->sort_count - 1];
    row.sort_key = key;
    row.key_length = WORD(n);
    return 0;
}

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

}  // namespace

STATUS SortRowKeyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    ByteView r(record, length);
    if (IsCell(signature)) {
        if (!s->chunk_table_level) s->chunk_table_level = s->table_level;
        if (s->sort_count && s->chunk_table_level > 0) s->sort_entries[s->sort_count - 1].last_record = s->record_counter;
        if (s->table_level != s->chunk_table_level || !r.Has(0, sizeof(CDTABLECELL))) return 0;
        const BYTE column = r.U8Or(offsetof(CDTABLECELL, Column), 0);
        s->current_column = column;
        if (column == 0) {
            if (s->sort_count) s->sort_entries[s->sort_count - 1].last_record = s->record_counter - 1;
            if (STATUS status = AddRow(s)) return status;
        }
        if (!s->sort_count) return 0;
        /* The row is counted in the walk: the cell's own row number is one
         * byte and starts again at 0 after 256 rows. */
        const DWORD row = s->sort_count - 1u;
        s->target_row = row;
        sort_entry& current = s->sort_entries[s->sort_count - 1];
        if (s->operand2 && (row == 0 || row < s->operand3)) current.title_row = 1;
        return 0;
    }
    if (!s->sort_count || s->chunk_table_level <= 0) return 0;
    if (IsTableEnd(signature) && s->table_level + 1 == s->chunk_table_level) {
        /* The end of the sorted table (the walk has left its level): its last
         * row ends before it, and nothing after it belongs to a row. */
        s->sort_entries[s->sort_count - 1].last_record = s->record_counter - 1;
        s->chunk_table_level = -1;
        return 0;
    }
    /* A row runs to the last record inside it. */
    s->sort_entries[s->sort_count - 1].last_record = s->record_counter;
    if (s->done_once || s->table_level != s->chunk_table_level) return 0;
    const char* kind = s->text_operand2 ? s->text_operand2 : "TEXT";
    const bool wantedColumn = s->operand1 == 0 || s->current_column == s->operand1;
    const bool labels = strncasecmp(kind, "TABLABEL", 8) == 0 || strncasecmp(kind, "ROWLABEL", 8) == 0;
    size_t at = 0, n = 0;
    if (signature == SIG_CD_TEXT && !labels && strncasecmp(kind, "SECTION", 7) != 0) {
        if (!wantedColumn || length <= sizeof(CDTEXT)) return 0;
        n = length - sizeof(CDTEXT);
        if (n > SORT_KEY_MAX) n = SORT_KEY_MAX;
        if (s->operand2 && s->target_row == 0) n = 0;
        return TakeKey(s, record + sizeof(CDTEXT), n);
    }
    if (signature == SIG_CD_BAR && KeyOf(record, signature, length, KindOf(kind), &at, &n))
        return TakeKey(s, record + at, n);
    if (signature == SIG_CD_TABLELABEL && labels && wantedColumn && length > 4) {
        n = strnlen(record + 4, length - 4);
        return n ? TakeKey(s, record + 4, n) : 0;
    }
    return 0;
}

STATUS SortRowAtStart(chunkproc_info* s) {
    const WORD count = s->sort_count;
    if (STATUS status = MakeRoom(s)) return status;
    sort_entry* rows = s->sort_entries;
    rows[count] = sort_entry{};
    rows[count].first_record = rows[count].last_record = s->record_counter;
    s->sort_count = WORD(count + 1);
    s->done_once = 0;
    return 0;
}

STATUS SortKeyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (!s->sort_count) return 0;
    /* The row ends at the last record inside the occurrence: a record that
     * ends it from outside starts the next row, and rows must not share it
     * or the sorted copy writes it twice. */
    s->sort_entries[s->sort_count - 1].last_record = s->record_counter;
    if (s->done_once) return 0;
    size_t at = 0, n = 0;
    if (!KeyOf(record, signature, length, KindOf(s->text_operand2), &at, &n)) return 0;
    char* key = static_cast<char*>(ORVEK_ALLOC(s->session, n + 1, FALSE));
    if (!key) return kNoMemory;
    memcpy(key, record + at, n);
    key[n] = 0;
    sort_entry& row = s->sort_entries[s->sort_count - 1];
    row.sort_key = key;
    row.key_length = WORD(n);
    s->done_once = 1;
    return 0;
}

void FreeSortEntries(LSXLsiSession* session, sort_entry* rows, WORD count) {
    if (!rows) return;
    for (WORD i = 0; i < count; ++i)
        if (rows[i].sort_key) session->OrvekDeallocPtr(rows[i].sort_key);
    session->OrvekDeallocPtr(rows);
}

void HandOverSortRows(chunkproc_info* s, STATUS status) {
    _internal_RTCHUNK* kept = s->chunk ? s->chunk->internal : nullptr;
    /* Rows of an earlier pass go either way: a failed pass leaves none to sort. */
    if (kept) {
        FreeSortEntries(s->session, kept->sort_rows, kept->sort_count);
        kept->sort_rows = nullptr;
        kept->sort_count = 0;
    }
    if (!status && kept) {
        kept->sort_rows = s->sort_entries;
        kept->sort_count = s->sort_count;
    } else {
        FreeSortEntries(s->session, s->sort_entries, s->sort_count);
    }
    s->sort_entries = nullptr;
    s->sort_count = 0;
}
