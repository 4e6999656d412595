/* The session object: construction and start, the ordered teardown, the
 * live-object lists, the session's read-only properties, the name space and
 * the small services (versions, clean-up after an error, debug level). */
#include "session/session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <vadav/env.h>
#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/view.h>

#include "base/heap.h"
#include "base/status.h"
#include "session/config.h"
#include "session/linkmatch.h"
#include "session/props.h"
#include "session/services.h"
#include "session/zipstore.h"

// Builds, starts and tears down the session, and holds its live-object lists, property access and
// small clean-up services. The constructor makes the private block and calls
// InitializeGlobalVariables, which can be run again to reset texts and request values; Start then
// fills the process-wide version, temporary directory and debug level. Live objects are chained
// through their own next pointers, reached by the functions given to SetSessionObjects, so those
// must be set before an object is added. The destructor deletes these objects first, then what the
// private block caches, and the pool and the block itself last.
double Version = SESSION_VERSION;
double compiledVersion = 0;
char temp_directory[257];
WORD temp_directory_len;
std::atomic<WORD> debug_level{0};
WORD (*ControlBreak)(void) = nullptr;

namespace {

/* The session's own pool blocks are tagged with this file's name and fixed
 * line tags (the tags of pool.h). */
const char* const kSessionFile = OrvekBaseName(__FILE__);
constexpr WORD kPrimeTag = 497;       /* the free block the pool starts with */
constexpr WORD kDeallocPtrTag = 8145; /* frees through OrvekDeallocPtr */
constexpr WORD kItemsListTag = 2;     /* the request's items list */
constexpr WORD kLinkBuffer1Tag = 3;   /* the link matcher's two buffers */
constexpr WORD kLinkBuffer2Tag = 4;
// An upper bound for the table scan, which normally ends at the row with the null name.
constexpr int kMaxPropRows = 999;
// Leaves room in the 257 bytes of temp_directory for an added slash and the terminator.
constexpr size_t kTempDirMax = 255;

// Names match in any case. Null is returned for a null or unknown name, which callers must test.
const prop_info* FindSessionProperty(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < kMaxPropRows && sess_prop_table[i].name; ++i)
        if (strcasecmp(sess_prop_table[i].name, name) == 0) return &sess_prop_table[i];
    return nullptr;
}

/* Pushes at the head; the object's own next link comes from its class. */
template <class T>
void PushLive(T*& head, T* object, const live_list_ops<T>& ops) {
    if (!object) return;
    *ops.next(object) = head;
    // The head moves after the object's link is set; the other way round, the object would point
    // to itself. For the same reason an object must not be added twice: pushing the current head
    // again would close the list into a ring.
    head = object;
}

template <class T>
void UnlinkLive(T*& head, T* object, const live_list_ops<T>& ops) {
    if (!object) return;
    // Walks the addresses of the links, not the objects, so the head needs no special case. To
    // take B out of A, B, C, link is the address of A's next pointer, which then receives C. An
    // object that is not on the list changes nothing.
    for (T** link = &head; *link; link = ops.next(*link)) {
        if (*link == object) {
            *link = *ops.next(object);
            *ops.next(object) = nullptr;
            return;
        }
    }
}

/* Deletes every object of a list. A deleter that does not take its object
 * off the list must not make this loop forever. */
template <class T>
void DeleteLive(T*& head, const live_list_ops<T>& ops, bool unlinkFirst) {
    while (T* object = head) {
        // Must be read first, because UnlinkLive clears the link and destroy ends the object.
        T* following = *ops.next(object);
        if (unlinkFirst) UnlinkLive(head, object, ops);
        ops.destroy(object);
        // Compares the pointer's value without touching the deleted object.
        if (head == object) head = following;
    }
}

/* Takes a variable's value; false when it is missing or empty. */
bool NonEmptyEnv(const char* name, char* out, size_t size) {
    // On false the output is left as it was, so the caller can try the next variable.
    const char* value = getenv(name);
    if (!value || !*value) return false;
    SessionCopyText(out, size, value);
    return true;
}

}  // namespace

// The row with the null name ends the table. Numbers are answered by the switch in
// GetPropertyNumber, so a new numeric row also needs a case there or it reads as 0.
const prop_info sess_prop_table[] = {
    {"CompiledVersion", PROP_TYPE_NUMBER, SESS_PROP_COMPILEDVERSION, 0, 0, PROP_FLAG_READONLY},
    {"SystemDefinedFaces", PROP_TYPE_TEXT, SESS_PROP_SYSTEMDEFINEDFACES, 0, 0, PROP_FLAG_READONLY},
    {"Version", PROP_TYPE_NUMBER, SESS_PROP_VERSION, 0, 0, PROP_FLAG_READONLY},
    {nullptr, 0, 0, 0, 0, 0},
};

void SessionCopyText(char* destination, size_t size, const char* text) {
    if (!destination || size == 0) return;
    if (!text) text = "";
    // Leaves a byte for the terminator and reads no further than needed: with size 5, "Korbane"
    // becomes "Korb". The two buffers must not overlap.
    size_t n = strnlen(text, size - 1);
    memcpy(destination, text, n);
    destination[n] = '\0';
}

// The text remains in the caller's buffer, mostly the session's message_buffer, until something
// else is written there.
void OrvekPostMessage(const char* text) { (void)text; }

// The cast keeps the low 16 bits, so a setting of 65537 gives level 1.
WORD CheckDebugLevel(LSXLsiSession*) { return (WORD)OSGetEnvironmentLong("KorbaneDebug"); }

/* ---- private block ---- */

void _internal_SESS::InitializeVariables() {
    // Zero stands for "none" in the pointers, handles and counts tested elsewhere. The block must
    // keep to members that may be cleared bytewise; one with a constructor would be overwritten.
    // Non-zero defaults have to follow this line.
    memset(static_cast<void*>(this), 0, sizeof *this);
    keep_locked = 1;
    if (OSGetEnvironmentLong("KitType") == 2) server_kit = 1;
}

/* ---- construction, start, teardown ---- */

LSXLsiSession::LSXLsiSession()
    : last_error(0),
      error_class(0),
      version(SESSION_VERSION),
      scratch_length(0),
      items_list(nullptr),
      result_status(0),
      request_flags(0),
      configuration(nullptr),
      current_db(nullptr),
      rendering_counters{0, 0},
      rtitem_list(nullptr),
      rtchunk_list(nullptr),
      coll_list(nullptr),
      internal(nullptr) {
    SessionCopyText(product_name, sizeof product_name, "Korbane");
    internal = new (kCounted) _internal_SESS;
    // A failed allocation leaves internal null. InitializeGlobalVariables tries once more, and the
    // other methods test for null before they use it.
    if (internal) internal->InitializeVariables();
    InitializeGlobalVariables();
}

// Resets the link keys, work buffers and request values. The pool, the text caches, the open view,
// the ordered list and the live-object lists are left alone, so it is no substitute for the
// teardown.
void LSXLsiSession::InitializeGlobalVariables() {
    if (!internal) {
        internal = new (kCounted) _internal_SESS;
        if (!internal) return;
        internal->InitializeVariables();
    }
    _internal_SESS* in = internal;
    in->charset_info = OSGetLMBCSCLS();
    memset(in->link_key1, 0, sizeof in->link_key1);
    memset(in->link_key2, 0, sizeof in->link_key2);
    memset(in->link_key3, 0, sizeof in->link_key3);
    memset(in->link_key4, 0, sizeof in->link_key4);
    memset(in->link_key5, 0, sizeof in->link_key5);
    memset(in->link_key_user, 0, sizeof in->link_key_user);
    in->link_matching_state = 0;
    in->link_matching_count = 0;
    memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
    // The service frees the block as well as its contents, so the pointer has to be cleared or the
    // destructor would release it again. In a new session it is null and the service is not
    // called.
    if (in->render_options) {
        SessionObjects().release_render_options(this, in->render_options);
        in->render_options = nullptr;
    }
    memset(in->record_buffer, 0, sizeof in->record_buffer);
    memset(in->oneseg_buffer, 0, sizeof in->oneseg_buffer);
    in->shared_status = 0;

    scratch_length = 0;
    memset(scratch, 0, sizeof scratch);
    memset(error_text, 0, sizeof error_text);
    memset(message_buffer, 0, sizeof message_buffer);
    memset(work_text, 0, sizeof work_text);
    memset(config_name, 0, sizeof config_name);
    memset(user_name, 0, sizeof user_name);
    server_identity = 0;
    memset(accept, 0, sizeof accept);
    memset(json_format, 0, sizeof json_format);
    memset(form, 0, sizeof form);
    // The list is a pool copy, so it goes back to the pool before the pointer is dropped.
    if (items_list) OrvekDeallocatePtr(this, kItemsListTag, kSessionFile, items_list);
    items_list = nullptr;
    result_status = 0;
    request_flags = 0;

    // The two settings are read before the first pool block is made, because they decide how
    // blocks are allocated and kept. A missing or zero value leaves the present mode unchanged, so
    // a repeated call does not switch a mode back.
    if (OSGetEnvironmentLong("VornquillReleaseMemory") > 0) in->keep_locked = 0;
    if (OSGetEnvironmentLong("VornquillOldMemoryModel") > 0) in->old_memory_model = 1;

    /* One free segment-sized block, so the first large request reuses it. */
    if (!in->pool_list) {
        // Allocated and given back at once, which leaves it free in the pool. The test on
        // pool_list keeps a repeated call from adding another.
        orvek_allocation* block = OrvekAllocate(this, kPrimeTag, kSessionFile, SESSION_SEGMENT_SIZE, FALSE);
        OrvekDeallocate(this, block);
    }
}

STATUS LSXLsiSession::Start() {
    compiledVersion = Version;

    /* Empty values count as unset: an empty directory would put temporary
     * files at the file system's root. */
    char chosen[MAXENVVALUE + 1] = {0};
    // The first non-empty value wins: the environment setting, then TEMP, then TMP, then "/tmp/".
    if (!OSGetEnvironmentString("$RavikTempDirectory", chosen, sizeof chosen) || !chosen[0]) {
        if (!NonEmptyEnv("TEMP", chosen, sizeof chosen) && !NonEmptyEnv("TMP", chosen, sizeof chosen))
            SessionCopyText(chosen, sizeof chosen, "/tmp/");
    }
    size_t n = strnlen(chosen, kTempDirMax);
    memcpy(temp_directory, chosen, n);
    // "/var/tmp" becomes "/var/tmp/" with n at 9, while "/tmp/" stays at 5. The test for n == 0
    // comes first, so that the byte before the array is not read.
    if (n == 0 || temp_directory[n - 1] != '/') temp_directory[n++] = '/';
    temp_directory[n] = '\0';
    // Counts the final slash but not the terminator, so it is at most 256.
    temp_directory_len = (WORD)n;

    debug_level = CheckDebugLevel(this);
    return kOK;
}

LSXLsiSession::~LSXLsiSession() {
    const session_objects_service& objects = SessionObjects();
    // Live objects go while the private block and the pool still exist, because their destructors
    // call back into the session to leave its lists.
    DeleteLive(rtitem_list, objects.items, false);
    DeleteLive(rtchunk_list, objects.chunks, false);
    // Collections do not leave the list themselves, hence the true: DeleteLive unlinks each one
    // before destroying it.
    DeleteLive(coll_list, objects.collections, true);

    if (!internal) return;
    _internal_SESS* in = internal;
    if (in->zip_store) {
        // Unzipping is stopped before its store is deleted.
        OrvekStopUnzip(in->zip_store);
        delete in->zip_store;
        in->zip_store = nullptr;
    }
    // Has to run before the pool is freed, since the matcher's destructor hands its two buffers
    // back to that pool.
    CleanupCachedLinkMatching();
    CloseViewCollection();
    ReleaseSortedIdList();
    CleanUpCachedStuff(nullptr);
    if (in->render_options) {
        objects.release_render_options(this, in->render_options);
        in->render_options = nullptr;
    }
    if (items_list) {
        OrvekDeallocatePtr(this, kItemsListTag, kSessionFile, items_list);
        items_list = nullptr;
    }
    CleanupKorbaneConfiguration(this);
    // Comes after the releases above, which still return single blocks to the pool, and before
    // internal is deleted, because the pool's list hangs from it.
    OrvekDeallocateAndFreeAll(this, FALSE);
    delete internal;
    internal = nullptr;
}

/* ---- live-object lists ---- */

void LSXLsiSession::AddToRTITEMList(OrvekRTItem* item) { PushLive(rtitem_list, item, SessionObjects().items); }

// Runs from an item's destructor too, also during the teardown, which is why DeleteLive reads the
// head afresh on each pass.
void LSXLsiSession::RemoveFromRTITEMList(OrvekRTItem* item) {
    UnlinkLive(rtitem_list, item, SessionObjects().items);
}

void LSXLsiSession::AddToRTCHUNKList(OrvekRTChunk* chunk) {
    PushLive(rtchunk_list, chunk, SessionObjects().chunks);
}

void LSXLsiSession::RemoveFromRTCHUNKList(OrvekRTChunk* chunk) {
    UnlinkLive(rtchunk_list, chunk, SessionObjects().chunks);
}

void LSXLsiSession::AddToCOLLList(OrvekCollection* collection) {
    PushLive(coll_list, collection, SessionObjects().collections);
}

// To be called before a collection is deleted outside the session's teardown, or the list would
// keep a pointer to freed memory.
void LSXLsiSession::RemoveFromCOLLList(OrvekCollection* collection) {
    UnlinkLive(coll_list, collection, SessionObjects().collections);
}

/* ---- buffers ---- */

char* LSXLsiSession::GetOneSegBuffer() { return internal ? internal->oneseg_buffer : nullptr; }

BOOL LSXLsiSession::CopyFromOneSegBuffer(DWORD length, void* destination) {
    // An oversized request is refused, not cut: 65404 bytes are copied, 65405 give 0 and leave the
    // destination untouched.
    if (!internal || !destination || length == 0 || length > SESSION_ONESEG_COPY_MAX) return 0;
    memcpy(destination, internal->oneseg_buffer, length);
    return 1;
}

/* ---- properties ---- */

double LSXLsiSession::GetPropertyNumber(const char* name) {
    const prop_info* row = FindSessionProperty(name);
    if (!row) return 0;
    switch (row->property_id) {
        case SESS_PROP_VERSION:
            return Version;
        case SESS_PROP_COMPILEDVERSION:
            return compiledVersion / 1000;
        // Reached by SystemDefinedFaces, a text property without a number. It gives the same 0 as
        // an unknown name.
        default:
            return 0;
    }
}

WORD LSXLsiSession::GetPropertyText(const char*, char* destination, WORD maximum) {
    // Whatever the name, the answer is an empty text of length 0. A null destination or a maximum
    // of 0 is accepted and nothing is written.
    if (destination && maximum) destination[0] = '\0';
    return 0;
}

BOOL LSXLsiSession::SetPropertyNumber(const char* name, double) {
    // A known name is reported in the table's spelling, not the caller's. An unknown one is
    // refused without a message, and both return 0.
    if (const prop_info* row = FindSessionProperty(name)) {
        snprintf(message_buffer, sizeof message_buffer, "%s: Unable to set read-only property '%s'",
                 product_name, row->name);
        OrvekPostMessage(message_buffer);
    }
    return 0;
}

BOOL LSXLsiSession::SetPropertyText(const char* name, const char* text, WORD) {
    // Without a text the name alone decides the answer: 1 if it contains an equals sign, otherwise
    // 0. Nothing is stored.
    if (!text) return name && strchr(name, '=') ? 1 : 0;
    if (const prop_info* row = FindSessionProperty(name)) {
        snprintf(message_buffer, sizeof message_buffer, "%s: Unable to set read-only property '%s'",
                 product_name, row->name);
        OrvekPostMessage(message_buffer);
    }
    return 0;
}

char* LSXLsiSession::GetProperty(const char* properties, const char* name) {
    // Names of 1 to 60 characters without a space are accepted.
    if (!name || !*name || strlen(name) >= 61 || strchr(name, ' ')) return nullptr;
    // The name "Color" is looked for as "Color=". This overwrites work_text, and the answer
    // overwrites scratch, so the property string must lie in neither, and a caller must copy the
    // value before the next call.
    snprintf(work_text, sizeof work_text, "%s=", name);
    memset(scratch, 0, 256);
    if (!ExtractProperty(properties, work_text, scratch)) return nullptr;
    return scratch;
}

/* ---- name space ---- */

void LSXLsiSession::SetQXNameSpace(char* buffer) {
    if (!internal) return;
    // A null buffer keeps the current one and just restarts the count. A given buffer needs 3300 +
    // 4096 = 7396 bytes and stays the caller's.
    if (buffer) {
        internal->name_space = buffer;
        internal->name_space_area = buffer + NAMESPACE_AREA_OFFSET;
    }
    internal->name_space_count = 0;
}

void LSXLsiSession::ClearQXNameSpace() {
    if (!internal) return;
    // Wipes both parts of the buffer but keeps the pointers, so the name space can be filled again
    // at once.
    if (internal->name_space) memset(internal->name_space, 0, NAMESPACE_AREA_OFFSET);
    if (internal->name_space_area) memset(internal->name_space_area, 0, NAMESPACE_AREA_SIZE);
    internal->name_space_count = 0;
}

// Forgets the buffer without freeing it. It must be called before the owner frees the buffer, or
// ClearQXNameSpace would write into freed memory.
void LSXLsiSession::UnsetQXNameSpace() {
    if (!internal) return;
    internal->name_space = nullptr;
    internal->name_space_area = nullptr;
    internal->name_space_count = 0;
    internal->name_space_domain[0] = '\0';
}

/* ---- other services ---- */

void LSXLsiSession::CloseViewCollection() {
    if (!internal || !internal->view_collection) return;
    NIFCloseCollection(internal->view_collection);
    // ViewSelection tests this handle to decide whether to open a view, and the zero also makes a
    // second close do nothing.
    internal->view_collection = NULLHANDLE;
}

void LSXLsiSession::ReleaseSortedIdList() {
    if (!internal) return;
    // Matches the new[] in selection.cpp, and deleting null does nothing. The count has to fall
    // with the pointer, because IDs are stored at the index it gives.
    delete[] internal->sorted_IdList;
    internal->sorted_IdList = nullptr;
    internal->sorted_IdList_count = 0;
}

// Drops the link matcher and the text caches. The open view, the ordered list and the live objects
// survive an error.
void LSXLsiSession::CleanupAfterError() {
    CleanupCachedLinkMatching();
    CleanUpCachedStuff(nullptr);
}

void LSXLsiSession::CleanupCachedLinkMatching() {
    if (!internal) return;
    _internal_SESS* in = internal;
    if (in->link_matcher) {
        delete in->link_matcher; /* its destructor releases handles and buffers once */
        in->link_matcher = nullptr;
    }
    // An empty first byte is enough to empty a key. Keys and build time must go together with the
    // matcher, or a later comparison could take them for a matcher that still exists.
    in->link_key1[0] = in->link_key2[0] = in->link_key3[0] = in->link_key4[0] = '\0';
    in->link_key5[0] = in->link_key_user[0] = '\0';
    memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
    in->link_matching_count = 0;
    in->link_matching_state = 0;
}

WORD LSXLsiSession::JSONScript(...) { return 0; }

double LSXLsiSession::GetOSessionVersion() { return Version; }

double LSXLsiSession::GetOSessionCompiledVersion() { return compiledVersion / 1000; }

void* LSXLsiSession::OrvekAllocPtr(WORD line, const char* file, DWORD size, BOOL zero) {
    return OrvekAllocatePtr(this, line, file, size, zero);
}

// The pointer must come from this session's pool. No line is passed in, so a fixed tag marks these
// frees.
void LSXLsiSession::OrvekDeallocPtr(const void* pointer) {
    OrvekDeallocatePtr(this, kDeallocPtrTag, kSessionFile, pointer);
}

/* ---- owned small types ---- */

link_matching_info::link_matching_info(LSXLsiSession* s)
    : session(s),
      handles{},
      further_handle(0),
      buffer1(nullptr),
      buffer2(nullptr),
      note_ids(nullptr),
      keyword_count(0),
      shortest_keyword(0),
      match_kind(0),
      single_match(0),
      replace_extra(0),
      letter_slots{} {}

// Release may already have run; it nulls what it frees, so a second run does nothing.
link_matching_info::~link_matching_info() { Release(); }

// Frees the lists but keeps the two text buffers. note_ids gets no free of its own here and is
// merely dropped, so no copy of it should be used after this call.
void link_matching_info::ReleaseLists() {
    for (DHANDLE& h : handles) {
        if (h) OSMemFree(h);
        h = 0;
    }
    if (further_handle) OSMemFree(further_handle); /* freed locked */
    further_handle = 0;
    note_ids = nullptr;
    keyword_count = 0;
}

void link_matching_info::Release() {
    ReleaseLists();
    // The buffers are pool memory, unlike the list handles, so the session and its pool must still
    // be alive at this point.
    if (buffer1) OrvekDeallocatePtr(session, kLinkBuffer1Tag, kSessionFile, buffer1);
    if (buffer2) OrvekDeallocatePtr(session, kLinkBuffer2Tag, kSessionFile, buffer2);
    buffer1 = buffer2 = nullptr;
}
