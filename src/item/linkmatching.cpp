/* Link matching on an item: the keyword tables built from a reference view's
 * documents (or taken from the session's cache), the options read, and the
 * engine's matching passes run over the item's records, which are written
 * back once after the last pass. */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <stdlib.h>

#include <new>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/list.h>
#include <vadav/env.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "item/rtitem.h"
#include "item/services.h"
#include "records/fields.h"
#include "session/dbaccess.h"
#include "session/linkmatch.h"
#include "session/props.h"
#include "session/selection.h"
#include "session/session.h"

namespace {

// Collects keywords from the documents of a view and runs the item's matching passes against them.
// LinkMatching checks its arguments, starts the formulas, then either reuses the session's keyword
// tables or has TakeKeywords fill new ones, and finally calls the chunk service until a pass
// matches nothing. Formulas, database and properties are kept in the session during a call, and
// matching_call releases them on return. The tables can outlive the call: their keys and time are
// stored only at the end, and failures clear the time so that the next call builds afresh.
constexpr WORD kLinkMode = 2386, kCollectMode = 2804;
constexpr DWORD kCollectionSize = 65406;
// An upper bound, so that text which keeps matching cannot hold the call forever; the loop ends
// earlier at the first pass without a match.
constexpr WORD kMostPasses = 50;
constexpr WORD kValueTextSize = 65341;
constexpr const char* kViewFlags = "-G40n^";

// Ties a mode number to the method name shown in messages. A number not in the table is run as
// link matching.
struct mode_name {
    WORD mode;
    const char* name;
};
constexpr mode_name kModeNames[] = {{2386, "LinkMatching"},     {2801, "AppendMatching"},
                                    {2802, "HighlightMatching"}, {2803, "InsertMatching"},
                                    {2804, "KeywordMatching"},   {2805, "PopupMatching"},
                                    {2806, "ReplaceMatching"}};

// Decided by the first character alone: "Subject" is a field name, "@Trim(Subject)" a formula. A
// leading blank makes the text a field name.
bool IsFormula(const char* text) { return text && (text[0] == '"' || text[0] == '@' || text[0] == '('); }
bool Empty(const char* text) { return !text || !*text; }

/* A formula compiled and started; 0 or the compiler's status. */
STATUS StartFormula(const char* text, HCOMPUTE* compute) {
    *compute = 0;
    ScopedMemory code;
    WORD codeLength = 0, line = 0, column = 0, offset = 0, length = 0;
    STATUS error = 0;
    // The formula's length is passed as a WORD, hence the cap at 0xFFFF.
    STATUS status = NSFFormulaCompile(nullptr, 0, text, WORD(strnlen(text, 0xFFFF)), code.Out(), &codeLength, &error,
                                      &line, &column, &offset, &length);
    // The compiler's own error says what is wrong with the formula, so it goes before the general
    // status of the call.
    if (status) return error ? error : status;
    LockedBlock locked(code.get());
    if (!locked) return kNoMemory;
    return NSFComputeStart(0, locked.get(), compute);
}

/* Local date and hour of a time. */
void LocalHour(const TIMEDATE& when, TIME* out) {
    *out = TIME{};
    out->GM = when;
    TimeGMToLocalZone(out);
}

// Compares the clock hour, not a span of sixty minutes: 10:01 and 10:59 are the same hour, 10:59
// and 11:01 are not.
bool SameHour(const TIMEDATE& a, const TIMEDATE& b) {
    TIME x, y;
    LocalHour(a, &x);
    LocalHour(b, &y);
    return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour;
}

// Leaves room for the terminator: a text of 63 characters fits a field of 64, one of 64 does not.
// Null counts as empty.
bool Fits(const char* text, size_t size) { return strnlen(text ? text : "", size) < size; }

/* What one call holds, released on every way out. */
struct matching_call {
    LSXLsiSession* session;
    _internal_SESS* in;
    HCOMPUTE keyword_formula = 0;
    char* collection = nullptr;
    // The session's fields are set back to zero as well as released, because the session outlives
    // the call and a later early return runs this again. The tables are not released here, as they
    // may be kept for the next call.
    ~matching_call() {
        if (keyword_formula) NSFComputeStop(keyword_formula);
        if (in->match_value_formula) NSFComputeStop(in->match_value_formula);
        if (in->match_properties_formula) NSFComputeStop(in->match_properties_formula);
        in->match_value_formula = in->match_properties_formula = 0;
        if (in->match_properties) ORVEK_FREE(session, in->match_properties);
        in->match_properties = nullptr;
        if (in->match_database) NSFDbClose(in->match_database);
        in->match_database = NULLHANDLE;
        session->CloseViewCollection();
        if (collection) ORVEK_FREE(session, collection);
    }
};

/* Destroys the session's tables and forgets the cache. */
void DropTables(LSXLsiSession* session) {
    _internal_SESS* in = session->internal;
    delete in->link_matcher;
    in->link_matcher = nullptr;
    // A zero time marks the cache as empty; the reuse test in LinkMatching refuses it.
    memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
}

/* The keywords of one document's value text added to the tables; false once
 * they are full. */
bool TakeKeywords(link_matching_info* lm, const char* value, size_t valueLength, NOTEID id, WORD minLength,
                  bool wordBoundaries, WORD* listIndex, bool* fullLogged, LSXLsiSession* session) {
    if (valueLength <= minLength) return true;
    const char* end = value + valueLength;
    // Values are separated by the byte 0x60, the same one LinkMatching has the field text joined
    // with. With a minimum of 3, "Alpha`Be`Gamma" gives Alpha and Gamma.
    for (const char* word = value; word <= end;) {
        const char* stop = static_cast<const char*>(memchr(word, 0x60, size_t(end - word)));
        if (!stop) stop = end;
        size_t n = size_t(stop - word);
        // Only the part used is shortened; stop still marks the real end, so the rest of a long
        // value is skipped and not taken as another keyword.
        if (n > LINK_MATCHING_KEYWORD_MAX) n = LINK_MATCHING_KEYWORD_MAX;
        auto alnum = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        };
        bool take = n >= minLength && n > 0;
        // With word boundaries on, a keyword must begin and end with an ASCII letter or digit:
        // "C++" is passed over, "A+B" is taken.
        if (take && wordBoundaries && (!alnum(word[0]) || !alnum(word[n - 1]))) take = false;
        if (take) {
            // The keyword's number over all the lists; buffer1 and note_ids are indexed by it, so
            // all three must grow together.
            const WORD k = lm->keyword_count;
            bool added = k < LINK_MATCHING_MAX_KEYWORDS;
            // Runs until the keyword is stored or there is no further list. The list's present
            // number of entries is the position to add at, which keeps the keywords in the order
            // of their numbers.
            while (added) {
                const DHANDLE list = lm->handles[*listIndex];
                WORD size = 0, entries = 0;
                if (void* locked = OSLockObject(list)) {
                    entries = ListGetNumEntries(locked, FALSE);
                    OSUnlockObject(list);
                }
                /* A list that cannot grow (full) hands over to the next. */
                if (!ListAddEntry(list, FALSE, &size, entries, word, WORD(n))) break;
                if (*listIndex + 1 >= LINK_MATCHING_HANDLES ||
                    ListAllocate(0, 0, FALSE, &lm->handles[*listIndex + 1], nullptr, nullptr)) {
                    added = false;
                    break;
                }
                // The caller holds the index, so keywords of later documents carry on in this list
                // and do not try the full ones again.
                ++*listIndex;
            }
            if (!added) {
                if (!*fullLogged)
                    AddInLogMessageText("%s: LinkMatching keyword tables are full; further keywords are left out", 0,
                                        session->product_name);
                *fullLogged = true;
                return false;
            }
            const char c = word[0];
            // Notes the first letter in lower case: 'A' is 0x41 and becomes 0x61. For a keyword
            // that starts with anything else the entry keeps the 0 it was cleared to.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) lm->buffer1[k] = char(c | 0x20);
            lm->note_ids[k] = id;
            lm->keyword_count = WORD(k + 1);
            // 0 stands for no keyword yet, so the first one sets the value.
            if (!lm->shortest_keyword || n < lm->shortest_keyword) lm->shortest_keyword = WORD(n);
        }
        word = stop + 1;
    }
    return true;
}

}  // namespace

WORD OrvekRTItem::LinkMatching(const char* server, const char* filePath, const char* viewname,
                               const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewname, fieldname, fieldname2, properties, kLinkMode);
}

// Returns 0, a class error for bad arguments or formulas, or the status of the step that failed.
// Formula and engine failures also go to last_status. The tables come from the cache or from the
// view; the passes then run on the target chunk, or on the item's default one when target is null.
WORD OrvekRTItem::LinkMatching(const char* server, const char* filePath, const char* viewname,
                               const char* fieldname, const char* fieldname2, const char* properties, WORD mode,
                               OrvekRTChunk* target) {
    rtitem_fields* f = ItemFields(this);
    if (!f || !f->session || !f->session->internal) return kBadArgument;
    LSXLsiSession* session = f->session;
    _internal_SESS* in = session->internal;
    const char* name = "LinkMatching";
    bool known = false;
    for (const mode_name& m : kModeNames)
        if (m.mode == mode) {
            name = m.name;
            known = true;
        }
    if (!known) mode = kLinkMode;
    // Empty texts become null here, so the code below needs to test for null only.
    if (Empty(fieldname2)) fieldname2 = nullptr;
    if (Empty(properties)) properties = nullptr;
    if (!server) server = "";

    // Made before anything is acquired, so each return from here on releases what the call holds
    // by then.
    matching_call call{session, in};
    if (mode == kCollectMode) {
        call.collection = static_cast<char*>(ORVEK_ALLOC(session, kCollectionSize, TRUE));
        if (!call.collection) return kNoMemory;
    }
    char* message = session->message_buffer;
    // For arguments that cannot be used: posts the message with the method's name filled in and
    // clears the cache time, so the next call does not reuse the tables.
    auto refuse = [&](const char* format, WORD status) {
        snprintf(message, SESSION_MESSAGE_SIZE, format, name);
        OrvekPostMessage(message);
        memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
        return status;
    };
    if (Empty(filePath)) return refuse("RAVIK: %s method passed an invalid database filepath.", kClassBadArgument);
    if (Empty(viewname)) return refuse("RAVIK: %s method passed an invalid view name.", kClassBadArgument);
    if (Empty(fieldname)) return refuse("RAVIK: %s missing reference fieldname.", kClassBadArgument);

    if (IsFormula(fieldname)) {
        if (STATUS status = StartFormula(fieldname, &call.keyword_formula)) {
            f->last_status = status;
            AddInLogMessageText("RAVIK: %s keyword formula failed to compile", status, name);
            return refuse(mode == kLinkMode ? "RAVIK: %s URL fieldname formula failed to compile."
                                            : "RAVIK: %s result fieldname formula failed to compile.",
                          kClassBadArgument);
        }
    }
    in->match_value_formula = 0;
    if (fieldname2)
        if (STATUS status = StartFormula(fieldname2, &in->match_value_formula)) {
            f->last_status = status;
            return refuse("RAVIK: %s properties formula failed to compile.", kClassExport);
        }
    in->match_properties = nullptr;
    in->match_properties_formula = 0;
    // Properties are either a formula, started here, or plain text, copied into the session. With
    // a formula match_properties stays null, so the options read from it below keep their
    // defaults.
    if (properties && IsFormula(properties)) {
        if (STATUS status = StartFormula(properties, &in->match_properties_formula)) {
            f->last_status = status;
            return refuse("RAVIK: %s properties formula failed to compile.", kClassExport);
        }
    } else if (properties) {
        const size_t n = strlen(properties);
        in->match_properties = static_cast<char*>(ORVEK_ALLOC(session, n + 1, FALSE));
        if (!in->match_properties) return kNoMemory;
        memcpy(in->match_properties, properties, n + 1);
    }

    WORD minLength = 3;
    char value[PROPERTY_MAX_VALUE + 1];
    if (in->match_properties && ExtractProperty(in->match_properties, "MinLength=", value)) {
        long n = strtol(value, nullptr, 10);
        // "5" gives 5; "0", a negative number or text without a number gives 1; anything above 132
        // goes back to 3.
        minLength = n <= 0 ? 1 : n > 132 ? 3 : WORD(n);
    }

    /* The cache answers only the same keys, for the same user, within the hour. */
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // The keys are stored in fixed fields. One that does not fit would be cut, and a different
    // long key with the same beginning could then match it.
    const bool cacheable = Fits(server, sizeof in->link_key1) && Fits(filePath, sizeof in->link_key2) &&
                           Fits(viewname, sizeof in->link_key3) && Fits(fieldname, sizeof in->link_key4) &&
                           Fits(fieldname2, sizeof in->link_key5);
    const bool timed = in->link_matching_time.Innards[0] || in->link_matching_time.Innards[1];
    link_matching_info* lm = in->link_matcher;
    // The server is not required to be nonempty, since an empty one is a valid key. Server, path,
    // view and field names compare without regard to case, the user name exactly. The list and id
    // handles are tested too, as the tables are useless without them.
    bool reuse = f->cache_link_matching && lm && timed && in->link_key2[0] && in->link_key3[0] &&
                 in->link_key4[0] && strcasecmp(server, in->link_key1) == 0 &&
                 strcasecmp(filePath, in->link_key2) == 0 && strcasecmp(viewname, in->link_key3) == 0 &&
                 strcasecmp(fieldname, in->link_key4) == 0 &&
                 strcasecmp(fieldname2 ? fieldname2 : "", in->link_key5) == 0 &&
                 strcmp(session->user_name, in->link_key_user) == 0 && lm->handles[0] && lm->further_handle;
    if (reuse && !SameHour(in->link_matching_time, now)) reuse = false;
    if (!reuse) {
        // Frees the lists but keeps the matcher object, which the build below fills again.
        if (lm) lm->ReleaseLists();
        in->link_key2[0] = in->link_key3[0] = in->link_key4[0] = in->link_key5[0] = in->link_key_user[0] = '\0';
        memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
    }

    if (STATUS status = OpenDB(session, server, filePath, &in->match_database)) {
        // Set back to null so that matching_call does not close a database that was not opened.
        in->match_database = NULLHANDLE;
        f->last_status = status;
        memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
        return status;
    }
    // For failures once the database is open: half-built tables must not be found by the next
    // call, so they are dropped together with the sorted ids.
    auto fail = [&](STATUS status) {
        f->last_status = status;
        DropTables(session);
        session->ReleaseSortedIdList();
        return status;
    };

    if (reuse) {
        NSFDbReplicaInfoGet(in->match_database, &in->match_replica_info);
        // The view is not looked up again; its OID is the one stored with the cached tables.
        memcpy(&in->match_view_oid, in->link_matching_data, sizeof in->match_view_oid);
    } else {
        DHANDLE table = NULLHANDLE;
        STATUS status = ViewSelection(session, in->match_database, viewname, nullptr, nullptr, &table, 1);
        // The documents are taken from the session's sorted_IdList below, not from this ID table,
        // so the table goes at once, before the status is looked at.
        if (table) IDDestroyTable(table);
        if (status) return fail(status);
        // Stored in the session right away, so that fail finds and deletes it.
        if (!lm) lm = in->link_matcher = new (kCounted) link_matching_info(session);
        if (!lm) return fail(kNoMemory);
        if (!lm->buffer1) lm->buffer1 = static_cast<char*>(ORVEK_ALLOC(session, LINK_MATCHING_MAX_KEYWORDS, TRUE));
        if (!lm->buffer1) return fail(kNoMemory);
        // The buffer is kept between builds, and TakeKeywords writes only the entries that start
        // with a letter; old letters would otherwise remain.
        memset(lm->buffer1, 0, LINK_MATCHING_MAX_KEYWORDS);
        if ((status = OSMemAlloc(BLK_MEM_ALLOC, LINK_MATCHING_ID_BLOCK, &lm->further_handle)) != 0) {
            lm->further_handle = 0;
            return fail(status);
        }
        // Stays locked while the tables live, since note_ids points into the block.
        lm->note_ids = static_cast<NOTEID*>(OSLockObject(lm->further_handle));
        if (!lm->note_ids) return fail(kNoMemory);
        // Only the first list is made here; TakeKeywords adds others as they fill up.
        if ((status = ListAllocate(0, 0, FALSE, &lm->handles[0], nullptr, nullptr)) != 0) {
            lm->handles[0] = 0;
            return fail(status);
        }
        lm->shortest_keyword = 0;
        lm->keyword_count = 0;

        // The setting comes from the chunk the passes will run on; without one, word boundaries do
        // not matter.
        WORD* boundaries = ItemChunks().word_boundaries(target ? target : f->default_chunk);
        const bool wordBoundaries = boundaries && *boundaries;
        const NOTEID* ids = in->sorted_IdList;
        const WORD count = ids ? in->sorted_IdList_count : 0;
        WORD listIndex = 0;
        bool fullLogged = false;
        char* text = static_cast<char*>(ORVEK_ALLOC(session, kValueTextSize + 1u, TRUE));
        if (!text) return fail(kNoMemory);
        for (WORD i = 0; i < count; ++i) {
            bool seen = false;
            // A view can show a document in several places, and its keywords should go in once: of
            // the ids 8, 12, 8 the last is skipped.
            for (WORD j = 0; j < i && !seen; ++j) seen = ids[j] == ids[i];
            if (seen) continue;
            ScopedNote doc;
            // A document that cannot be opened is left out and does not fail the call.
            if (NSFNoteOpen(in->match_database, ids[i], 0, doc.Out())) continue;
            size_t n = 0;
            if (call.keyword_formula) {
                text[0] = '\0';
                WORD type = 0;
                // A formula that fails on a document gives it an empty text, and so no keywords.
                if (CopyComputedValueToBuffer(session, doc.get(), nullptr, 0, call.keyword_formula, &type, text,
                                              kValueTextSize, FALSE, 0, FALSE))
                    text[0] = '\0';
                n = strnlen(text, kValueTextSize);
            } else {
                n = NSFItemConvertToText(doc.get(), fieldname, text, kValueTextSize, 0x60);
            }
            // Full tables end the reading, but the keywords taken so far are still used.
            if (!TakeKeywords(lm, text, n, ids[i], minLength, wordBoundaries, &listIndex, &fullLogged, session))
                break;
        }
        ORVEK_FREE(session, text);

        // Needed only when no value formula is given. Each step runs only if the one before
        // succeeded, so the first failure is the status reported.
        if (!fieldname2) {
            NOTEID viewId = 0;
            status = NSFDbReplicaInfoGet(in->match_database, &in->match_replica_info);
            if (!status) status = NIFFindDesignNoteExt(in->match_database, viewname, NOTE_CLASS_VIEW, kViewFlags,
                                                       &viewId, 0);
            if (!status) status = NSFDbGetNoteInfo(in->match_database, viewId, &in->match_view_oid, nullptr, nullptr);
            if (status) return fail(status);
        }
    }

    /* Options and the used flags of this call. */
    if (lm->buffer2) ORVEK_FREE(session, lm->buffer2);
    // Made anew for each call, also with cached tables, and sized by their keyword count. The
    // extra entry keeps the size above zero when there are no keywords.
    lm->buffer2 = static_cast<char*>(ORVEK_ALLOC(session, DWORD(lm->keyword_count + 1u) * sizeof(DWORD), TRUE));
    if (!lm->buffer2) return fail(kNoMemory);
    lm->match_kind = 1;
    if (in->match_properties && ExtractProperty(in->match_properties, "MatchText=", value)) {
        // Only the beginning of the value is compared, so "Substring" gives 4 as "Substr" does;
        // any other text leaves 1. ReplaceExtra is read last because it overwrites the value
        // buffer.
        if (strncasecmp(value, "Starts", 6) == 0) lm->match_kind = 2;
        if (strncasecmp(value, "Ends", 4) == 0) lm->match_kind = 3;
        if (strncasecmp(value, "Substr", 6) == 0) lm->match_kind = 4;
        if (ExtractProperty(in->match_properties, "ReplaceExtra=", value))
            lm->replace_extra = strcasecmp(value, "Yes") == 0;
    }
    // Always on when keywords are collected; in the other modes the property can turn it on.
    lm->single_match = mode == kCollectMode;
    if (in->match_properties && ExtractProperty(in->match_properties, "SingleMatch=", value) &&
        strcasecmp(value, "Yes") == 0)
        lm->single_match = 1;

    /* The passes, on records kept in the item between them. */
    f->last_status = 0;
    const item_chunks_service& ops = ItemChunks();
    OrvekRTChunk* chunk = target ? target : f->default_chunk;
    const WORD cacheRecords = f->cache_records, autoMerge = f->auto_merge_text;
    WORD* wildcards = ops.text_wildcards(chunk);
    const WORD savedWildcards = wildcards ? *wildcards : 0;
    // Holds the records in the item and puts off merging text while the passes run; both settings
    // are put back afterwards.
    f->cache_records = 1;
    f->auto_merge_text = 0;
    DWORD* matched = ops.matched_flag(chunk);
    if (chunk && matched) {
        for (WORD pass = 0; pass < kMostPasses; ++pass) {
            *matched = 0;
            ops.alter(chunk, 2386, mode, fieldname2, call.collection);
            // If two passes match and the third does not, alter has run three times; the last run
            // is what shows that nothing is left.
            if (!*matched) break;
        }
    }
    f->auto_merge_text = autoMerge;
    if (wildcards) *wildcards = savedWildcards;
    WORD status = 0;
    // The merge put off during the passes is done once here, before cache_records is put back, so
    // its result goes out with the same write.
    if (mode != kCollectMode && f->auto_merge_text && chunk)
        ops.alter(chunk, 49, 0, nullptr, nullptr);
    f->cache_records = cacheRecords;
    // Tests the restored setting: a caller who keeps records cached writes them later, otherwise
    // they are written now. Collecting keywords writes nothing.
    if (mode != kCollectMode && !f->cache_records) status = Commit();

    /* Kept for the next call only when built now and the item asks for it. */
    if (reuse || !f->cache_link_matching || !cacheable) {
        // Reused tables are dropped as well, so a build serves at most one later call: the first
        // builds, the second reuses, the third builds again.
        DropTables(session);
    } else {
        // The time was taken before the build, so the hour counts from the start of the call, not
        // from its end.
        in->link_matching_time = now;
        snprintf(in->link_key1, sizeof in->link_key1, "%s", server);
        snprintf(in->link_key2, sizeof in->link_key2, "%s", filePath);
        snprintf(in->link_key3, sizeof in->link_key3, "%s", viewname);
        snprintf(in->link_key4, sizeof in->link_key4, "%s", fieldname);
        snprintf(in->link_key5, sizeof in->link_key5, "%s", fieldname2 ? fieldname2 : "");
        snprintf(in->link_key_user, sizeof in->link_key_user, "%s", session->user_name);
        memcpy(in->link_matching_data, &in->match_view_oid, sizeof in->link_matching_data);
    }
    session->ReleaseSortedIdList();

    if (mode == kCollectMode) {
        const size_t n = strnlen(call.collection, kCollectionSize - 1);
        // The collection is released when the call returns, so the result is handed over in the
        // session's scratch buffer, cut if needed to leave room for the terminator.
        const size_t room = n < SESSION_SCRATCH_SIZE ? n : SESSION_SCRATCH_SIZE - 1;
        memcpy(session->scratch, call.collection, room);
        session->scratch[room] = '\0';
        session->scratch_length = WORD(room);
    }
    return status;
}
