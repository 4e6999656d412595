/* The collection C API: opening views and the design collection, reading
 * entries with skip and return navigation into buffers laid out by read
 * mask, and finding entries by name or typed keys. */
#include "core_internal.h"
#include "view_internal.h"

#include <vadav/design.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace vadav::view {
namespace {

// Guards the handle map and g_next, and is also held while a rebuilt collection's contents are
// moved into place.
std::mutex g_mutex;
std::map<HCOLLECTION, std::shared_ptr<Collection>> g_collections;
HCOLLECTION g_next = 1;

// Kept apart from g_mutex, so the write observer can count a change without touching the lock on
// open collections. The counts are keyed by the full path of the database, so all handles onto one
// file share a count.
std::mutex g_changeMutex;
std::map<std::string, unsigned long long> g_changes;

// The initializer runs for its effect of registering the observer. It must stay below
// g_changeMutex and g_changes, because objects in one source file are constructed in order and the
// observer uses both. Whatever note is reported, the whole database's count goes up by one.
const bool g_observing = [] {
    store::AddNoteWriteObserver([](store::Database& db, NOTEID, const store::Note*, bool) -> STATUS {
        std::lock_guard<std::mutex> lock(g_changeMutex);
        ++g_changes[db.fullPath];
        return 0;
    });
    return true;
}();

// Hands out a shared pointer, so a collection closed by another thread stays alive until the call
// using it returns. An unknown handle gives null.
std::shared_ptr<Collection> Find(HCOLLECTION h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_collections.find(h);
    return it == g_collections.end() ? nullptr : it->second;
}

/* -1: before the first entry; size(): past the end. */
int IndexOf(const Collection& c, const COLLECTIONPOSITION& pos) {
    const std::vector<int>* list = &c.top;
    int idx = -1;
    WORD level = pos.Level < MAXTUMBLERLEVELS ? pos.Level : MAXTUMBLERLEVELS - 1;
    for (WORD l = 0; l <= level; ++l) {
        DWORD t = pos.Tumbler[l];
        // A zero below the top level ends the walk early at the parent found so far, so 2, 0 means
        // the same entry as 2.
        if (t == 0) return l == 0 ? -1 : idx;
        if (t > list->size()) return (int)c.entries.size();
        idx = (*list)[t - 1];
        list = &c.entries[idx].children;
    }
    return idx;
}

// The inverse of IndexOf. The index must be a real entry, as it is used without a check. Level is
// one less than the number of tumblers, so entry 2.3 gets Level 1.
void PositionOf(const Collection& c, int idx, COLLECTIONPOSITION* pos) {
    std::memset(pos, 0, sizeof *pos);
    const auto& t = c.entries[idx].tumblers;
    for (size_t i = 0; i < t.size() && i < MAXTUMBLERLEVELS; ++i) pos->Tumbler[i] = t[i];
    pos->Level = (WORD)(t.size() - 1);
    pos->MinLevel = 0;
    pos->MaxLevel = (BYTE)pos->Level;
}

// Top entries have a negative parent and are each other's siblings. The list returned includes the
// entry itself.
const std::vector<int>& Siblings(const Collection& c, int idx) {
    int p = c.entries[idx].parent;
    return p < 0 ? c.top : c.entries[p].children;
}

/* One step from idx; -1 when there is none. */
int Navigate(const Collection& c, int idx, WORD nav, int anchor) {
    int n = (int)c.entries.size();
    if (idx < 0 || idx >= n) return -1;
    switch (nav & NAVIGATE_MASK) {
        case NAVIGATE_CURRENT:
            return -1;  // staying put returns nothing more
        case NAVIGATE_NEXT:
            return idx + 1 < n ? idx + 1 : -1;
        case NAVIGATE_PREV:
            // At index 0 this gives -1, which is already the value for no further entry.
            return idx - 1;
        case NAVIGATE_PARENT:
            return c.entries[idx].parent;
        case NAVIGATE_CHILD:
            return c.entries[idx].children.empty() ? -1 : c.entries[idx].children[0];
        case NAVIGATE_NEXT_PEER:
        case NAVIGATE_PREV_PEER:
        case NAVIGATE_FIRST_PEER:
        case NAVIGATE_LAST_PEER: {
            const auto& sib = Siblings(c, idx);
            size_t at = 0;
            while (at < sib.size() && sib[at] != idx) ++at;
            WORD m = nav & NAVIGATE_MASK;
            // Already being at the target counts as the end. Returning the same index again would
            // make the read loop repeat one entry until returnCount ran out.
            if (m == NAVIGATE_FIRST_PEER) return sib.front() == idx ? -1 : sib.front();
            if (m == NAVIGATE_LAST_PEER) return sib.back() == idx ? -1 : sib.back();
            if (m == NAVIGATE_NEXT_PEER) return at + 1 < sib.size() ? sib[at + 1] : -1;
            return at > 0 ? sib[at - 1] : -1;
        }
        case NAVIGATE_NEXT_MAIN:
        case NAVIGATE_PREV_MAIN: {
            // Climbs to the top-level ancestor first, so the step works from any depth. From
            // 2.3.1, the next main entry is 3 and the previous one is 1, not 2.
            int top = idx;
            while (c.entries[top].parent >= 0) top = c.entries[top].parent;
            size_t at = 0;
            while (at < c.top.size() && c.top[at] != top) ++at;
            if ((nav & NAVIGATE_MASK) == NAVIGATE_NEXT_MAIN)
                return at + 1 < c.top.size() ? c.top[at + 1] : -1;
            return at > 0 ? c.top[at - 1] : -1;
        }
        case NAVIGATE_ALL_DESCENDANTS: {
            // Relies on entries being stored with descendants directly after their ancestor.
            // Starting at 2, the entries 2.1, 2.1.1 and 2.2 have more tumblers than the anchor and
            // are returned; 3 has as many as the anchor and ends the run.
            int next = idx + 1;
            if (next >= n) return -1;
            if (anchor < 0) return next;
            return c.entries[next].tumblers.size() > c.entries[anchor].tumblers.size() ? next : -1;
        }
        case NAVIGATE_NEXT_NONCATEGORY:
            for (int i = idx + 1; i < n; ++i)
                if (!c.entries[i].category) return i;
            return -1;
        case NAVIGATE_PREV_NONCATEGORY:
            for (int i = idx - 1; i >= 0; --i)
                if (!c.entries[i].category) return i;
            return -1;
        // An unrecognized navigator behaves like NAVIGATE_NEXT.
        default:
            return idx + 1 < n ? idx + 1 : -1;
    }
}

template <typename T>
void Put(std::vector<BYTE>& out, T v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Writes the fields of one entry in a fixed order. The buffer holds no field markers, so a caller
// walks it by testing the same mask bits in the same order; moving a line here breaks every such
// reader.
void AppendEntry(const Collection& c, int idx, DWORD mask, std::vector<BYTE>& out) {
    const Entry& e = c.entries[idx];
    if (mask & READ_MASK_NOTEID) Put<DWORD>(out, e.id);
    if (mask & READ_MASK_NOTEUNID) Put(out, e.unid);
    if (mask & READ_MASK_NOTECLASS) Put<WORD>(out, e.noteClass);
    if (mask & READ_MASK_INDEXSIBLINGS) Put<DWORD>(out, (DWORD)Siblings(c, idx).size());
    if (mask & READ_MASK_INDEXCHILDREN) Put<DWORD>(out, (DWORD)e.children.size());
    if (mask & READ_MASK_INDEXDESCENDANTS) Put<DWORD>(out, e.descendants);
    // The word takes its slot even though the value is constant, because the fields after it are
    // found by their offset.
    if (mask & READ_MASK_INDEXANYUNREAD) Put<WORD>(out, 0);
    if (mask & READ_MASK_INDENTLEVELS) Put<WORD>(out, e.indent);
    if (mask & READ_MASK_SCORE) Put<WORD>(out, 0);
    if (mask & READ_MASK_ISUNREAD) Put<WORD>(out, 0);
    if (mask & READ_MASK_INDEXPOSITION) {
        COLLECTIONPOSITION pos;
        PositionOf(c, idx, &pos);
        const BYTE* p = reinterpret_cast<const BYTE*>(&pos);
        // Only the used part of the position is written: four bytes for Level, MinLevel and
        // MaxLevel, then one DWORD per level. An entry at Level 1 takes 4 + 4 * 2 = 12 bytes, not
        // the full structure.
        out.insert(out.end(), p, p + 4 + 4 * (pos.Level + 1));
    }
    if (mask & READ_MASK_SUMMARYVALUES) {
        // ITEM_VALUE_TABLE: Length, Items, one length word per value, the values.
        const BYTE* s = e.summary.data();
        WORD items = (WORD)(s[2] | (s[3] << 8));
        std::vector<BYTE> vt(4);
        std::vector<BYTE> values;
        // In the summary, the values start after the header and one pair of name and value lengths
        // per item. Each value is preceded by its name, which is stepped over and left out of the
        // output.
        size_t pos = sizeof(ITEM_TABLE) + 4 * (size_t)items;
        for (WORD i = 0; i < items; ++i) {
            const BYTE* it = s + sizeof(ITEM_TABLE) + 4 * i;
            WORD nl = (WORD)(it[0] | (it[1] << 8)), vl = (WORD)(it[2] | (it[3] << 8));
            Put<WORD>(vt, vl);
            values.insert(values.end(), s + pos + nl, s + pos + nl + vl);
            pos += nl + vl;
        }
        vt.insert(vt.end(), values.begin(), values.end());
        // The length covers the whole table, header included. Two values of 7 and 10 bytes give 4
        // + 2 * 2 + 17 = 25.
        WORD len = (WORD)vt.size();
        vt[0] = (BYTE)len;
        vt[1] = (BYTE)(len >> 8);
        vt[2] = (BYTE)items;
        vt[3] = (BYTE)(items >> 8);
        out.insert(out.end(), vt.begin(), vt.end());
    }
    if (mask & READ_MASK_SUMMARY) out.insert(out.end(), e.summary.begin(), e.summary.end());
}

// Measures by serializing into a scratch buffer, so the size cannot drift from what AppendEntry
// writes. The cost is that each returned entry is built twice.
size_t EntrySize(const Collection& c, int idx, DWORD mask) {
    std::vector<BYTE> tmp;
    AppendEntry(c, idx, mask, tmp);
    return tmp.size();
}

// The special design id has no view note behind it, so its design is supplied directly and no
// database is looked up. Any other id must load as a view-class note that the current user can
// read.
STATUS OpenDesign(DBHANDLE hViewDB, NOTEID viewNoteID, Design* design) {
    if (viewNoteID == (NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN)) {
        *design = DesignCollectionDesign();
        return 0;
    }
    auto lock = store::StoreLock();
    auto db = store::FindDatabase(hViewDB);
    if (!db || !db->sql) return ERR_INVALID_HANDLE;
    store::Note note;
    note.db = db;
    STATUS st = store::LoadNote(*db, viewNoteID, &note);
    if (st) return st;
    if (!(note.noteClass & NOTE_CLASS_VIEW)) return ERR_NOT_FOUND;
    if (!store::CanRead(*db, note)) return ERR_NOACCESS;
    return LoadDesign(note, design);
}

STATUS Rebuild(Collection& c) {
    auto lock = store::StoreLock();
    auto db = store::FindDatabase(c.dataDb);
    if (!db || !db->sql) return ERR_INVALID_HANDLE;
    c.dataPath = db->fullPath;
    // The count is taken before building. A write counted during the build then leaves builtAt
    // behind, and the next Refresh builds again instead of missing the change.
    c.builtAt = ChangeCount(c.dataPath);
    return Build(*db, c);
}

/* Rebuilds a collection whose database changed since it was built, as the
 * platform's index keeps up with saved and deleted documents. */
STATUS Refresh(Collection& c, bool* changed);

/* Values of a column as texts for name matching. */
bool TextMatches(const formula::Value& v, const std::string& key, WORD flags) {
    bool caseSensitive = !(flags & FIND_CASE_INSENSITIVE);
    for (size_t i = 0; i < v.size(); ++i) {
        std::string t;
        switch (v.kind) {
            case formula::Kind::Text:
                t = v.text[i];
                break;
            case formula::Kind::Number:
                t = formula::NumberToText(v.num[i]);
                break;
            case formula::Kind::Time:
                t = formula::TimeToText(v.time[i]);
                break;
            default:
                continue;
        }
        // A partial match cuts the value to the key's length: for the key "Smi", "Smith" becomes
        // "Smi" and matches. A value shorter than the key is left alone, so it is compared whole.
        if ((flags & FIND_PARTIAL) && t.size() > key.size()) t.resize(key.size());
        if (formula::CollateText(t, key, caseSensitive) == 0) return true;
    }
    return false;
}

// A text key may match any column kind through TextMatches, while number and time keys need a
// column of their own kind. Only the key's first element is used, so a number or time key must not
// be empty. An empty column value matches nothing.
bool ValueMatches(const formula::Value& v, const formula::Value& key, WORD flags) {
    if (key.kind == formula::Kind::Text) return TextMatches(v, key.text.empty() ? "" : key.text[0], flags);
    for (size_t i = 0; i < v.size(); ++i) {
        if (v.kind != key.kind) return false;
        if (v.kind == formula::Kind::Number && v.num[i] == key.num[0]) return true;
        if (v.kind == formula::Kind::Time &&
            formula::TimeSeconds(v.time[i]) == formula::TimeSeconds(key.time[0]))
            return true;
    }
    return false;
}

// Scans all entries and pairs the keys with the sorted columns in design order, ignoring unsorted
// ones. If only columns 1 and 2 are sorted, the first key is tested against column 1. More keys
// than sorted columns can never match.
STATUS FindSpan(const Collection& c, const std::vector<formula::Value>& keys, WORD flags,
                COLLECTIONPOSITION* retPos, DWORD* retMatches) {
    if (retMatches) *retMatches = 0;
    std::vector<size_t> sortedCols;
    for (size_t k = 0; k < c.design.columns.size(); ++k)
        if (c.design.columns[k].sorted()) sortedCols.push_back(k);
    if (keys.empty() || keys.size() > sortedCols.size()) return ERR_NOT_FOUND;
    int first = -1, last = -1;
    for (int i = 0; i < (int)c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        bool all = true;
        // A category row carries only its own column's value, so it matches
        // when the keys end at its column.
        for (size_t k = 0; k < keys.size() && all; ++k)
            all = ValueMatches(e.values[sortedCols[k]], keys[k], flags);
        if (!all) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return ERR_NOT_FOUND;
    if (retPos) PositionOf(c, first, retPos);
    // The count is the length of the span from first to last match. Matches at indexes 4 and 6
    // give 6 - 4 + 1 = 3, with the entry between them included.
    if (retMatches) *retMatches = (DWORD)(last - first + 1);
    return 0;
}

}  // namespace

// A database with no counted write yields 0, which is also what a collection built on it at that
// point records in builtAt.
unsigned long long ChangeCount(const std::string& fullPath) {
    std::lock_guard<std::mutex> lock(g_changeMutex);
    auto it = g_changes.find(fullPath);
    return it == g_changes.end() ? 0 : it->second;
}

namespace {

STATUS Refresh(Collection& c, bool* changed) {
    if (changed) *changed = false;
    // Only the data database is compared. When the view lives in another database, a change there
    // is picked up with the next counted data write or by NIFUpdateCollection.
    if (ChangeCount(c.dataPath) == c.builtAt) return 0;
    // Design and entries are built in a separate object and moved over only after both steps
    // succeed, so a failed refresh leaves the old contents and the old builtAt, and the next call
    // tries again.
    Collection fresh;
    fresh.handle = c.handle;
    fresh.viewDb = c.viewDb;
    fresh.viewNoteId = c.viewNoteId;
    fresh.dataDb = c.dataDb;
    STATUS st = OpenDesign(c.viewDb, c.viewNoteId, &fresh.design);
    if (!st) st = Rebuild(fresh);
    if (st) return st;
    std::lock_guard<std::mutex> lock(g_mutex);
    c.design = std::move(fresh.design);
    c.entries = std::move(fresh.entries);
    c.top = std::move(fresh.top);
    c.dataPath = std::move(fresh.dataPath);
    c.builtAt = fresh.builtAt;
    if (changed) *changed = true;
    return 0;
}

}  // namespace
}  // namespace vadav::view

using namespace vadav;
using namespace vadav::view;

namespace {
std::atomic<DWORD> gCollectionOpens{0};
}

DWORD VadavCollectionOpenCount(void) { return gCollectionOpens.load(); }

STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID viewNoteID, WORD openFlags,
                         DHANDLE hUnreadList, HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote,
                         UNID* retViewUNID, DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList) {
    // Counted before any check, so opens that fail are included.
    ++gCollectionOpens;
    (void)openFlags;
    (void)hUnreadList;
    // The optional outputs are cleared first, so they hold null handles on the error returns that
    // follow.
    if (rethViewNote) *rethViewNote = NULLHANDLE;
    if (rethCollapsedList) *rethCollapsedList = NULLHANDLE;
    if (rethSelectedList) *rethSelectedList = NULLHANDLE;
    if (!rethCollection) return ERR_BAD_PARAM;
    *rethCollection = 0;
    // Without a separate data database, the view's own database supplies the documents.
    if (hDataDB == NULLHANDLE) hDataDB = hViewDB;
    try {
        auto c = std::make_shared<Collection>();
        c->dataDb = hDataDB;
        c->viewDb = hViewDB;
        c->viewNoteId = viewNoteID;
        BuildKey stamp;
        bool keep = false;
        {
            // The lock is confined to this block. OpenDesign and Rebuild below take it themselves.
            auto lock = store::StoreLock();
            auto viewDb = store::FindDatabase(hViewDB);
            auto dataDb = store::FindDatabase(hDataDB);
            if (viewDb && dataDb && viewDb->sql && dataDb->sql)
                keep = BuildStamp(*viewDb, viewNoteID, *dataDb, &stamp);
        }
        // A kept build is used only when a stamp could be made and a build is stored for it.
        // Otherwise the view is built here, and stored under that stamp if there is one.
        if (!keep || !TakeKeptBuild(stamp, c.get())) {
            STATUS st = OpenDesign(hViewDB, viewNoteID, &c->design);
            if (st) return st;
            st = Rebuild(*c);
            if (st) return st;
            if (keep) KeepBuild(stamp, *c);
        }
        STATUS st = 0;
        if (retViewUNID) *retViewUNID = c->design.unid;
        // The design collection has no note to open, so the caller's note handle stays null for
        // it.
        if (rethViewNote && !c->design.designCollection) {
            st = NSFNoteOpen(hViewDB, viewNoteID, 0, rethViewNote);
            if (st) return st;
        }
        // The handle is registered last, after everything that can return an error status, so a
        // failed open leaves no entry in the map.
        std::lock_guard<std::mutex> lock(g_mutex);
        HCOLLECTION h = g_next++;
        // Zero is skipped on wraparound because callers see it as the result of a failed open.
        if (g_next == 0) g_next = 1;
        c->handle = h;
        g_collections[h] = std::move(c);
        *rethCollection = h;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS NIFCloseCollection(HCOLLECTION hCollection) {
    // Declared before the lock, so it is destroyed after the lock is released. If this was the
    // last reference, the collection is torn down without holding up other handle lookups.
    std::shared_ptr<Collection> doomed;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_collections.find(hCollection);
    if (it == g_collections.end()) return ERR_COLLECTION_INVALID;
    doomed = std::move(it->second);
    g_collections.erase(it);
    return 0;
}

// Rebuilds without comparing change counts, unlike Refresh. As there, the collection is replaced
// only once the new build is complete.
STATUS NIFUpdateCollection(HCOLLECTION hCollection) {
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    try {
        Collection fresh;
        fresh.handle = c->handle;
        fresh.dataDb = c->dataDb;
        // The design is read again: a changed view or folder shows at once.
        STATUS st = OpenDesign(c->viewDb, c->viewNoteId, &fresh.design);
        if (st) return st;
        st = Rebuild(fresh);
        if (st) return st;
        std::lock_guard<std::mutex> lock(g_mutex);
        c->design = std::move(fresh.design);
        c->entries = std::move(fresh.entries);
        c->top = std::move(fresh.top);
        c->dataPath = std::move(fresh.dataPath);
        c->builtAt = fresh.builtAt;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS NIFGetEntryCount(HCOLLECTION hCollection, DWORD* retCount) {
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    STATUS st = Refresh(*c, nullptr);
    if (st) return st;
    // Category rows are entries too and are counted along with the documents.
    if (retCount) *retCount = (DWORD)c->entries.size();
    return 0;
}

// Works in three stages: locate the starting entry from the position, step skipCount times with
// one navigator, then collect entries with the other. The position is updated at the end so the
// caller can carry on from it.
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* indexPos, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      DHANDLE* rethBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags) {
    if (rethBuffer) *rethBuffer = NULLHANDLE;
    if (retBufferLength) *retBufferLength = 0;
    if (retNumEntriesSkipped) *retNumEntriesSkipped = 0;
    if (retNumEntriesReturned) *retNumEntriesReturned = 0;
    if (retSignalFlags) *retSignalFlags = 0;
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    if (!indexPos) return ERR_BAD_PARAM;
    bool changed = false;
    STATUS refreshed = Refresh(*c, &changed);
    if (refreshed) return refreshed;
    const Collection& col = *c;
    int n = (int)col.entries.size();
    int cur = IndexOf(col, *indexPos);
    // Fixed before skipping, so a walk over descendants stays bounded by the entry the caller
    // passed in, however far the skip moves.
    int anchor = cur >= 0 && cur < n ? cur : -1;
    DWORD skipped = 0;
    for (; skipped < skipCount; ++skipped) {
        // From before the first entry, the first skip lands on index 0 whatever the navigator.
        // Skipping 3 from there with NAVIGATE_NEXT therefore starts at index 2, while skipping 3
        // from the first entry starts at index 3.
        int next = cur < 0 ? (n ? 0 : -1) : Navigate(col, cur, skipNavigator, anchor);
        if (next < 0) {
            // Running out of entries parks the cursor past the end, so nothing is returned. The
            // skipped count then shows only the steps that succeeded.
            cur = n;
            break;
        }
        cur = next;
    }
    if (cur < 0) cur = n ? 0 : n;  // before the first entry: start at the first
    std::vector<BYTE> buffer;
    // The statistics come once, ahead of the first entry, and their 8 bytes count toward the
    // buffer limit.
    if (returnMask & READ_MASK_COLLECTIONSTATS) {
        Put<DWORD>(buffer, (DWORD)col.top.size());
        Put<DWORD>(buffer, 0);
    }
    DWORD returned = 0;
    int last = -1;
    bool full = false;
    while (returned < returnCount && cur >= 0 && cur < n) {
        size_t size = EntrySize(col, cur, returnMask);
        // The limit applies from the second entry on, so one large entry can still be returned
        // alone and the caller makes progress. It is bounded only by 0xFFFF, the largest length
        // the WORD output can report.
        if (returned > 0 && buffer.size() + size > NIF_BUFFER_LIMIT) {
            full = true;
            break;
        }
        if (buffer.size() + size > 0xFFFF) break;  // one entry that cannot fit at all
        AppendEntry(col, cur, returnMask, buffer);
        last = cur;
        ++returned;
        cur = Navigate(col, cur, returnNavigator, anchor);
    }
    // The position names the last entry returned, not the next one, so a caller continues with a
    // skip count of 1. If nothing was returned it names the entry reached by skipping, and past
    // the end it is left unchanged.
    if (last >= 0)
        PositionOf(col, last, indexPos);
    else if (cur >= 0 && cur < n)
        PositionOf(col, cur, indexPos);
    if (retNumEntriesSkipped) *retNumEntriesSkipped = skipped;
    if (retNumEntriesReturned) *retNumEntriesReturned = returned;
    if (retSignalFlags)
        *retSignalFlags = (WORD)((full ? SIGNAL_MORE_TO_DO : 0) | (changed ? SIGNAL_INDEX_MODIFIED : 0));
    // With an empty mask no buffer is allocated, but the position and counts are still set, which
    // allows pure navigation.
    if (rethBuffer && returned > 0 && !(returnMask == 0)) {
        STATUS st = vadav::core::CopyToNewHandle(buffer.data(), buffer.size(), rethBuffer);
        if (st) return st;
        if (retBufferLength) *retBufferLength = (WORD)buffer.size();
    }
    return 0;
}

STATUS NIFFindByName(HCOLLECTION hCollection, const char* name, WORD findFlags,
                     COLLECTIONPOSITION* retIndexPos, DWORD* retNumMatches) {
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    if (!name) return ERR_BAD_PARAM;
    STATUS st = Refresh(*c, nullptr);
    if (st) return st;
    // A single text key, so only the first sorted column is searched.
    return FindSpan(*c, {formula::Value::Text(name)}, findFlags, retIndexPos, retNumMatches);
}

STATUS NIFFindByKey(HCOLLECTION hCollection, const void* keyBuffer, WORD findFlags,
                    COLLECTIONPOSITION* retIndexPos, DWORD* retNumMatches) {
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    if (!keyBuffer) return ERR_BAD_PARAM;
    STATUS st = Refresh(*c, nullptr);
    if (st) return st;
    const BYTE* p = static_cast<const BYTE*>(keyBuffer);
    // The buffer is an item table: header, a pair of name and value lengths per item, then each
    // name followed by its value. A Length of zero turns the bounds checks off, so the caller must
    // then supply as many bytes as its counts describe.
    WORD length = (WORD)(p[0] | (p[1] << 8)), items = (WORD)(p[2] | (p[3] << 8));
    size_t pos = sizeof(ITEM_TABLE) + 4 * (size_t)items;
    if (length && pos > length) return ERR_BAD_PARAM;
    std::vector<formula::Value> keys;
    for (WORD i = 0; i < items; ++i) {
        const BYTE* it = p + sizeof(ITEM_TABLE) + 4 * i;
        WORD nl = (WORD)(it[0] | (it[1] << 8)), vl = (WORD)(it[2] | (it[3] << 8));
        if (length && pos + nl + vl > length) return ERR_BAD_PARAM;
        // A value starts with a two-byte type word. With one unnamed item of 6 bytes, the value
        // begins at offset 8, its type fills 8 and 9, and 4 bytes of data follow.
        if (vl < 2) return ERR_BAD_PARAM;
        const BYTE* v = p + pos + nl;
        formula::Value key;
        // Empty keys are refused here because ValueMatches reads the first number or time without
        // checking.
        if (!formula::ValueFromItem((WORD)(v[0] | (v[1] << 8)), v + 2, vl - 2, key) || key.size() == 0)
            return ERR_BAD_PARAM;
        keys.push_back(std::move(key));
        pos += nl + vl;
    }
    return FindSpan(*c, keys, findFlags, retIndexPos, retNumMatches);
}

// Finds the first row for the note; a note shown in several places is reported only at the
// earliest. Category rows are passed over, so their id is never compared.
STATUS NIFLocateNote(HCOLLECTION hCollection, COLLECTIONPOSITION* retIndexPos, NOTEID noteID) {
    auto c = Find(hCollection);
    if (!c) return ERR_COLLECTION_INVALID;
    STATUS st = Refresh(*c, nullptr);
    if (st) return st;
    for (int i = 0; i < (int)c->entries.size(); ++i)
        if (!c->entries[i].category && c->entries[i].id == noteID) {
            if (retIndexPos) PositionOf(*c, i, retIndexPos);
            return 0;
        }
    return ERR_NOT_FOUND;
}
