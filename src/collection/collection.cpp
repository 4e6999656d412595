/* The collection object: construction and destruction, the event raisers,
 * the UNID lookup, the numeric property pair and the two free ActOnText
 * callbacks. */
#include "collection/collection.h"

#include <string.h>

#include <array>
#include <new>
#include <unordered_set>

#include <vadav/note.h>

#include "base/heap.h"
#include "base/status.h"
#include "collection/export.h"
#include "records/links.h"
#include "session/ids.h"

// Keeps a collection's entries in a singly linked list, with a hash set of UNIDs beside it that
// can settle a failed lookup without a walk. Callbacks are function pointers that start null, and
// the raisers test them before calling. A query callback leaves its answers in fields of the
// collection, which the free functions clear before raising the event and read straight after it.
// The export engine is likewise reached through a pointer, which starts as ExportCollection.
collection_export_engine CollectionExportEngine = ExportCollection;

namespace {

/* OverflowActOnText: what may be written, and where the overflow mark is. */
constexpr size_t kOverflowLimit = 65340;
// Lies above kOverflowLimit, so a position at this offset can only mean overflow, never a full but
// valid buffer.
constexpr size_t kOverflowMark = 65342;

bool SameUnid(const UNID& a, const UNID& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

/* The UNIDs of the document entries ever appended: a lookup that misses
 * here needs no walk of the list. A hit still walks it, so the first entry
 * in list order is found whatever reordering happened since. */
struct OrvekCollection::UnidIndex {
    using Key = std::array<DWORD, 4>;
    // Mixes the four words one after another; the final shift folds high bits into the low ones,
    // so they too affect the result.
    struct Hash {
        size_t operator()(const Key& k) const {
            uint64_t h = 0x9E3779B97F4A7C15ULL;
            for (DWORD w : k) h = (h ^ w) * 0x100000001B3ULL;
            return (size_t)(h ^ (h >> 29));
        }
    };
    // The key holds all four words of the UNID, so equal keys mean the same as SameUnid.
    static Key KeyOf(const UNID& u) {
        return {u.File.Innards[0], u.File.Innards[1], u.Note.Innards[0], u.Note.Innards[1]};
    }
    std::unordered_set<Key, Hash> keys;
    bool broken = false; /* an insert failed: every lookup walks the list */
};

// Starts empty and without limits. The session is only borrowed: the destructor does not delete
// it. Joining the session's list is not done here.
OrvekCollection::OrvekCollection(LSXLsiSession* s)
    : last_error(0),
      error_class(0),
      session(s),
      next_collection(nullptr),
      server_names{},
      db_paths{},
      Count(0),
      MaxToAdd(COLLECTION_NO_LIMIT),
      SkipInitial(0),
      MaxDocs(COLLECTION_NO_LIMIT),
      EntriesProcessed(0),
      current_slot(0),
      first_category(nullptr),
      last_category(nullptr),
      db_handles{},
      saved_handles{},
      replica_ids{},
      slot_count(0),
      form_caches{},
      render_with_form(nullptr),
      answer_kind(0),
      answer_word2(0),
      answer_texts{},
      caller_context(nullptr),
      first_entry(nullptr),
      last_entry(nullptr),
      ActOnResult(nullptr),
      ActOnText(nullptr),
      QueryLinkData(nullptr),
      QueryExportNames(nullptr),
      document_error_mark(0),
      log_file(nullptr),
      log_level(0) {}

// The collection owns its categories, entries, slot strings and form text. The strings are
// released with delete[], so they must come from new[].
OrvekCollection::~OrvekCollection() {
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot) {
        delete[] db_paths[slot];
        delete[] server_names[slot];
        db_paths[slot] = server_names[slot] = nullptr;
        FreeFormCache(slot);
    }
    while (category_info* category = first_category) {
        first_category = category->next;
        delete category;
    }
    last_category = nullptr;
    while (orvek_collection* entry = first_entry) {
        first_entry = entry->next;
        entry->next = nullptr;
        // The categories were deleted just above, so the annotation's pointer would dangle while
        // the entry is being destroyed.
        if (entry->annotation) entry->annotation->category = nullptr;
        delete entry;
    }
    last_entry = nullptr;
    CloseAllDatabases();
    delete[] render_with_form;
    render_with_form = nullptr;
}

// Links the entry at the tail and takes ownership, since the destructor deletes it. The entry must
// not be in a list already, because its next pointer is cleared. Unless it is a view entry, its
// UNID must be final by now: the index key is taken here and not refreshed. Count grows by the
// count given, which need not be 1.
void OrvekCollection::Append(orvek_collection* entry, DWORD count) {
    entry->next = nullptr;
    if (last_entry)
        last_entry->next = entry;
    else
        first_entry = entry;
    last_entry = entry;
    Count += count;
    // View entries stay out of the index; counting them makes ExistsInCollection walk the list
    // instead of trusting a miss.
    if (entry->flags & ENTRY_VIEW) {
        ++view_entries_;
        return;
    }
    if (!index_) index_.reset(new (kCounted) UnidIndex);
    if (!index_) return; /* no index: lookups walk the list */
    if (index_->broken) return;
    try {
        index_->keys.insert(UnidIndex::KeyOf(entry->link.Note));
    } catch (const std::bad_alloc&) {
        // The set now lacks an entry that is in the list, so a miss would no longer prove absence.
        index_->broken = true;
    }
}

// Returns the first entry in list order with this UNID, whatever its replica; null for a null UNID
// or an empty list.
orvek_collection* OrvekCollection::ExistsInCollection(const UNID* unid) {
    if (!unid || !first_entry) return nullptr;
    /* View entries change their UNID as they are read; only without them
     * does a miss in the index settle the question. */
    if (index_ && !index_->broken && !view_entries_ && !index_->keys.count(UnidIndex::KeyOf(*unid)))
        return nullptr;
    for (orvek_collection* e = first_entry; e; e = e->next)
        if (SameUnid(e->link.Note, *unid)) return e;
    return nullptr;
}

// The same UNID may occur under several replica IDs. The search starts at the first UNID match and
// goes on from there: with U in replica 1 and then U in replica 2, asking for replica 2 passes
// over the first and returns the second.
orvek_collection* OrvekCollection::FindEntry(const DBID& replicaId, const UNID& unid) {
    orvek_collection* e = ExistsInCollection(&unid);
    for (; e; e = e->next)
        if (SameUnid(e->link.Note, unid) && memcmp(&e->link.File, &replicaId, sizeof replicaId) == 0)
            return e;
    return nullptr;
}

double OrvekCollection::GetPropertyNumber(const char*) { return 0; }

WORD OrvekCollection::SetPropertyNumber(const char*, double) { return 0; }

/* ---- events ---- */

void OrvekCollection::RaiseActOnResult(OrvekRTItem* item) {
    if (ActOnResult && item) ActOnResult(this, item);
}

// Drops the callback's result; CollectionActOnText is the way to get it back.
void OrvekCollection::RaiseActOnText(char* text, WORD length) {
    if (ActOnText) ActOnText(this, text, length);
}

void OrvekCollection::RaiseQueryExportNames(char* a, char* b, char* c) {
    if (QueryExportNames) QueryExportNames(this, a, b, c);
}

void OrvekCollection::SetActOnText(CollActOnTextCallback callback) { ActOnText = callback; }

namespace {

/* The replica ID of a link's replica text. Doclinks carry "XXXXXXXX:YYYYYYYY"
 * (the high word first, as the 16-digit form writes it); two older forms are
 * read as they always were; any other text gives zero. */
DBID ReplicaFromText(const char* text) {
    DBID id{};
    if (!text) return id;
    size_t length = strlen(text);
    bool colon = strchr(text, ':') != nullptr;
    // The length and the colon together choose the form. Sixteen digits without a colon match no
    // branch and give zero.
    if (length == 16 && colon) {
        id.Innards[0] = HexWord(text + 8);
        id.Innards[1] = HexWord(text);
    } else if (length == 17 && text[8] == ':') {
        // In the 17-character form the colon is at index 8, so the halves start at 0 and 9.
        // "11112222:33334444" puts the first half in Innards[1] and the second in Innards[0].
        id.Innards[0] = HexWord(text + 9);
        id.Innards[1] = HexWord(text);
    } else if (length > 17 && text[0] == '_' && colon) {
        id.Innards[0] = HexWord(text + 10);
        id.Innards[1] = HexWord(text + 2);
    }
    return id;
}

// The cap keeps the length within a WORD: a text of 65536 characters reports 65535, where a plain
// cast would wrap to 0.
WORD TextLength(const char* text) { return text ? (WORD)strnlen(text, 0xFFFF) : 0; }

}  // namespace

// Turns the texts into binary IDs before calling back. A null view or note text leaves that UNID
// all zero, and the callback still gets a valid pointer to it. The first two arguments are
// ignored.
void OrvekCollection::RaiseQueryLinkData(char*, WORD, WORD linkKind, char* replicaText, char* viewUnidText,
                                         char* noteUnidText, char* text1, char* text2, char* text3) {
    if (!QueryLinkData) return;
    DBID replica = ReplicaFromText(replicaText);
    UNID view{}, note{};
    if (viewUnidText) UNIDFromUNIDString(&view, viewUnidText, 0, 0, 0);
    if (noteUnidText) UNIDFromUNIDString(&note, noteUnidText, 0, 0, 0);
    QueryLinkData(this, linkKind, replicaText, TextLength(replicaText), &replica, &view, &note, text1,
                  TextLength(text1), text2, TextLength(text2), text3, TextLength(text3));
}

/* ---- free callbacks ---- */

WORD ActOnTextGenerateMIMEForCollection(OrvekCollection* collection, char* text, WORD length) {
    if (collection && collection->session && text)
        collection->session->CopyToCachedStuff(length, "ActOnText", text, 0);
    return 0;
}

// Appends each piece to the session's export buffer at overflow_position, which starts at the
// buffer's beginning when unset. It returns 0 even on overflow; that shows only in the position.
WORD OverflowActOnText(OrvekCollection* collection, char* text, WORD length) {
    if (!text || !length || !collection || !collection->session || !collection->session->internal) return 0;
    _internal_SESS* in = collection->session->internal;
    char* start = in->export_buffer;
    if (!in->overflow_position) in->overflow_position = start;
    char* at = in->overflow_position;
    size_t written = at >= start ? (size_t)(at - start) : 0;
    // With 65000 bytes written, a piece of 400 would reach 65400, above 65340: nothing of it is
    // copied and the position moves to the mark. From there every later piece fails the same test,
    // so the overflow sticks.
    if (at < start || written + length > kOverflowLimit) {
        in->overflow_position = start + kOverflowMark;
        return 0;
    }
    // A backslash and quote are dropped only at the very start of the buffer: \"abc, 5 bytes long,
    // stores the 3 bytes abc.
    if (written == 0 && length > 1 && text[0] == '\\' && text[1] == '"') {
        memcpy(at, text + 2, length - 2u);
        at += length - 2;
    } else {
        memcpy(at, text, length);
        at += length;
    }
    *at = '\0';
    in->overflow_position = at;
    return 0;
}

/* ---- the session's list ---- */

OrvekCollection** CollectionNextLink(OrvekCollection* collection) { return &collection->next_collection; }

void DestroyCollection(OrvekCollection* collection) {
    // Must come before the delete, or the session's list would keep a pointer to freed memory.
    if (collection->session) collection->session->RemoveFromCOLLList(collection);
    delete collection;
}

// Having no callback counts as success.
STATUS CollectionActOnText(OrvekCollection* collection, char* text, WORD length) {
    return collection->ActOnText ? collection->ActOnText(collection, text, length) : kOK;
}

BOOL CollectionHasActOnText(OrvekCollection* collection) { return collection->ActOnText != nullptr; }

// Places start at 1, and 0 means not found. Entries without flag 0x1 are never matched but still
// take a place: if the second of three lacks it, the third is still 3.
DWORD CollectionDocumentPlace(OrvekCollection* collection, const UNID* note) {
    DWORD place = 0;
    for (orvek_collection* e = collection->first_entry; e; e = e->next) {
        ++place;
        if ((e->flags & 0x1) && memcmp(&e->link.Note, note, sizeof *note) == 0) return place;
    }
    return 0;
}

// The pointer leads into the string stored in page_names, so it is good only while that entry
// stays unchanged and the collection lives.
const char* CollectionDocumentPageName(OrvekCollection* collection, const UNID* note) {
    if (collection->page_names.empty()) return nullptr;
    char text[UNID_TEXT_SIZE];
    const auto found = collection->page_names.find(UNIDStringFromUNID(note, text));
    return found == collection->page_names.end() ? nullptr : found->second.c_str();
}

BOOL CollectionHasQueryLinkData(OrvekCollection* collection) { return collection->QueryLinkData != nullptr; }

// With no callback set, the kind comes back as 0 and the answers as null, because the fields are
// cleared first.
void CollectionQueryLinkData(OrvekCollection* collection, WORD linkKind, char* replicaText, char* viewText,
                             char* noteText, char* text1, char* text2, char* text3, WORD* answerKind,
                             const char* answers[3]) {
    /* an earlier answer is not this one's */
    collection->answer_kind = 0;
    for (int i = 0; i < 3; i++) collection->answer_texts[i] = nullptr;
    char empty[1] = "";
    collection->RaiseQueryLinkData(empty, 0, linkKind, replicaText, viewText, noteText, text1, text2, text3);
    *answerKind = collection->answer_kind;
    for (int i = 0; i < 3; i++) answers[i] = collection->answer_texts[i];
}

// Shares answer_texts with the link data query, so take the results before raising another query.
// Null means no new name was given.
void CollectionQueryExportNames(OrvekCollection* collection, char* kind, char* path, char* url,
                                const char** newPath, const char** newUrl) {
    collection->answer_texts[0] = collection->answer_texts[1] = nullptr; /* an earlier answer is not this one's */
    collection->RaiseQueryExportNames(kind, path, url);
    *newPath = collection->answer_texts[0];
    *newUrl = collection->answer_texts[1];
}
