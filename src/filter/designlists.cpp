/* The REST router's response stage for the lists it writes itself: the
 * folders, views, forms, pages and subforms of a database and the rich-text
 * items of a document, in JSON, XML or CSV, after the format negotiation and
 * the database and document checks, from which a DELETE of a document goes
 * on to the deletion stage. Other targets are declined. */
#include "filter/filter.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/time.h>
#include <vadav/view.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "session/config.h"
#include "filter/router_internal.h"
#include "jsonrpc/database.h"
#include "session/dates.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

// EnsureResponseBuffer allocates exactly this many bytes, and the deletion stage passes
// REST_ANSWER_BUFFER_SIZE for the same block, so the two sizes must stay equal.
constexpr DWORD kAnswerBufferSize = REST_ANSWER_BUFFER_SIZE;
/* Rows are handed to the result cache once the answer buffer passes this. */
constexpr size_t kFlushAt = 900;
/* Texts read from a design note, with their terminators. */
constexpr WORD kFlagsSize = 16;
constexpr WORD kTextSize = 132;
/* Room for a stored text of kTextSize bytes in UTF-8 and escaped whole. */
constexpr DWORD kEscapedUTF8Size = 6 * kTextSize;
constexpr DWORD kEscapedLinkSize = 1024;
/* Characters "$Flags" of a form may not hold for the form list. */
constexpr const char* kNotPlainForm = "UWgiKv#@|:";

dsapi_request_context* RequestOf(FILTER_CONTEXT* context) {
    return static_cast<dsapi_request_context*>(context->privateContext);
}

/* One request's list writer: rows go into the answer buffer and from there
 * into the "KorbaneResult" cache. */
struct ListStage : ResponseStageBase {
    // Bytes of the answer buffer not yet handed to the cache. It stays below kAnswerBufferSize,
    // since the byte at this index holds the terminator.
    size_t used = 0;
    bool first_row = true;
    bool cut = false; /* a portion of the answer could not be kept */
    // The name of the last row written, by which a repeated neighbour is left out. Both lists skip
    // empty names, so the initial empty value never suppresses a row.
    std::string previous;

    // A failure is only remembered in cut, and the buffer is emptied all the same, so the rows
    // after it still find room; Answer turns the mark into an error at the end. The count is
    // passed as a WORD, so the buffer must not grow beyond what that type can count.
    void Flush() {
        if (used && !RenderActOnTextCommon(context, state->response_buffer, (WORD)used)) cut = true;
        used = 0;
        state->response_buffer[0] = '\0';
    }

    void Append(std::string_view text) {
        // The comparison is >= because the terminator needs the last byte: a text that would bring
        // used to exactly kAnswerBufferSize no longer fits.
        if (used + text.size() >= kAnswerBufferSize) Flush();
        // The flush above has left used at 0, so each portion starts at the head of the buffer.
        // The loop ends with a rest that fits together with its terminator, and used is 0 again
        // for the copy below.
        while (text.size() >= kAnswerBufferSize) { /* never for rows of bounded fields */
            size_t portion = kAnswerBufferSize - 1;
            memcpy(state->response_buffer, text.data(), portion);
            used = portion;
            Flush();
            text.remove_prefix(portion);
        }
        memcpy(state->response_buffer + used, text.data(), text.size());
        used += text.size();
        state->response_buffer[used] = '\0';
    }

    // To be called after the row's Append, as it settles the comma and the duplicate test for the
    // next row. A row that ends at byte 900 stays in the buffer; one that ends at 901 is flushed.
    void EndRow(const std::string& name) {
        previous = name;
        first_row = false;
        if (used > kFlushAt) Flush();
    }

    /* Sends the list, or 500 when memory ran out while it was kept: a list
     * with rows missing must not pass for the whole list. */
    DWORD Answer() {
        // The last portion can fail like any other, so the flush has to come before cut is looked
        // at.
        Flush();
        ReleaseDatabase();
        if (cut) {
            // Portions kept before the failure are dropped, so that they cannot turn up in front
            // of the error answer.
            session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
            return ServerFaultHandled(context, kNoMemory, "Unable to keep the answer to '%s'",
                                      state->url_copy);
        }
        WriteClientKorbaneResult(context, nullptr, state->result_kind, state->result_file_name);
        return 1;
    }

    /* 0 when the request goes on to the list; else the DSAPI code of the
     * answer given (or of leaving the request to the server). */
    DWORD Checks(bool* answered);
    // Both list writers count on Checks having returned with *answered false: the database is
    // open, the answer buffer exists and, for the item list, the note is open.
    DWORD ItemList();
    DWORD DesignList();
};

/* The database and document checks the lists need before they are written. */
DWORD ListStage::Checks(bool* answered) {
    *answered = true;
    // A database object already in the state is used again; otherwise the database is opened here.
    // *answered is true from the start, so every early return below counts as the final answer.
    if (!state->database_object)
        state->database_object = std::make_unique<OrvekDatabase>(session, nullptr, state->database_path);
    OrvekDatabase* db = state->database_object.get();
    // The configuration is looked up again by path. The lookup may leave session->current_db null,
    // which is why it is tested again further down before its flags are read.
    if (!db->configuration && session->current_db) {
        session->current_db = session->ValidKorbaneDB(state->database_path);
        db->configuration = session->current_db;
    }
    /* A database that could not be opened for a server fault is no missing one. */
    if (ServerFault(db->error_code)) {
        // Copied out first, because db must not be read any more once the database is released.
        STATUS status = db->error_code;
        ReleaseDatabase();
        return ServerFaultHandled(context, status, "Unable to open database '%s'", state->database_path);
    }
    WORD mode = 0;
    // The order matters: the mode is asked for only with a handle, and its bit is tested only
    // after the call succeeded. Each of the three failures gives the same 404.
    if (!db->db_handle || NSFDbModeGet(db->db_handle, &mode) != kOK || !(mode & 0x1)) {
        ReleaseDatabase();
        Debug("Korbane Tolvo: Invalid database '%s'", state->database_path);
        return HTTPErrorCodeHandled(context, 404, "Invalid or missing database '%s'", state->database_path,
                                    1);
    }
    korbane_db* configured = session->current_db;
    // Either switch is enough to pass here. The deletion stage is stricter and asks for
    // KORBANE_REST together with KORBANE_DELETE_DOCS.
    if (!configured || !(configured->flags & (KORBANE_REST | KORBANE_RPC))) {
        Debug("Korbane Tolvo: DB '%s' not enabled for REST or RPC calls", state->database_path);
        return Refuse(403, "Database '%s' not enabled for REST or RPC calls", state->database_path);
    }
    // Server faults have left above, so this catches the remaining error codes of a database that
    // nevertheless has a handle.
    if (db->error_code) {
        Debug("Did not handle '%s' due to dbstr '%s'", state->url_copy, state->database_path);
        return Refuse(404, "Unable to open database: %s", state->database_path);
    }
    // The deletion leaves before a note is opened or the answer buffer is taken, since its stage
    // does both in its own order. *answered is still true, so its code is returned unchanged, even
    // when it leaves the request to the server.
    if (RequestOf(context)->method == DSAPI_METHOD_DELETE && state->resource_class == 1)
        return RESTDeletionStage(context, state);
    state->system_fields_allowed = (configured->flags & KORBANE_SYSTEM_FIELDS) ? 1 : 0;
    const WORD kind = state->request_kind;
    const bool view = state->resource_class == 4 || state->resource_class == 5;
    // The kinds that address a single note. It stays open after this function, because ItemList
    // reads its items through CurrentNoteHandle. The design lists and batches skip this block.
    if (kind == REST_KIND_ITEM_LIST || kind == REST_KIND_DOCUMENT || kind == REST_KIND_RTITEM ||
        kind == REST_KIND_VIEW || kind == REST_KIND_CHUNK || kind == REST_KIND_CHUNK_PROPERTY) {
        state->status = db->OpenNote(&state->document_unid);
        // A server fault says nothing about whether the document exists, so it is kept apart from
        // the 404 below.
        if (ServerFault(state->status)) {
            ReleaseDatabase();
            return ServerFaultHandled(context, state->status, "Unable to open document '%s'",
                                      state->unid_text);
        }
        if (state->status != kOK) {
            Debug("Did not handle '%s' due to UNID '%s'", state->url_copy, state->unid_text);
            return Refuse(404, "Unable to open document with invalid UNID: %s", state->unid_text);
        }
        WORD noteClass = 0;
        NSFNoteGetInfo(db->CurrentNoteHandle(), _NOTE_CLASS, &noteClass);
        // The view class is tested as a bit, so a view whose class also carries NOTE_CLASS_PRIVATE
        // passes. The document test further down compares for equality and admits no additional
        // bits.
        if (view && !(noteClass & NOTE_CLASS_VIEW)) {
            ReleaseDatabase();
            Debug("Korbane Tolvo: UNID '%s' does not represent a %s", state->unid_text,
                  resource_class_table[state->resource_class].singular);
            return HTTPErrorCodeHandled(context, 403, "UNID '%s' is not a valid view or folder", state->unid_text, 1);
        }
        if (view) {
            NSFItemGetText(db->CurrentNoteHandle(), "$TITLE", state->view_name, 131);
            if (char* bar = strchr(state->view_name, '|')) *bar = '\0';
        } else if (noteClass != NOTE_CLASS_DOCUMENT) {
            ReleaseDatabase();
            Debug("Korbane Tolvo: UNID '%s' does not represent a document", state->unid_text);
            return HTTPErrorCodeHandled(context, 403, "Unable to use UNID '%s' as it is not a document",
                                        state->unid_text, 1);
        }
    }
    // Only renderings take these query options. They are first checked as a whole and then
    // applied, so a refused request has none of them applied.
    if (kind != REST_KIND_ITEM_LIST && !(kind >= REST_KIND_FOLDERS && kind <= REST_KIND_SUBFORMS)) {
        const std::string unusable = UnusableTextOption(RequestOf(context), session, state);
        if (!unusable.empty()) {
            Debug("Korbane Tolvo: Did not handle '%s' as a text of its query cannot be taken", state->url_copy);
            return Refuse(400, "%s", unusable.c_str());
        }
        ApplyLateQueryOptions(RequestOf(context), session, state);
    }
    // Taken last, so that the refusals above need no buffer. On failure the helper has already
    // dropped the database object, and the request goes to the server with *answered still true.
    if (!EnsureResponseBuffer(context, state)) return DSAPI_NOT_HANDLED;
    AppendOutputOptions(state);
    *answered = false;
    // The 0 alone tells the caller nothing; RESTResponseStage goes by *answered.
    return 0;
}

// The text is escaped in place, so size must cover the escaped form and its terminator, not just
// the plain text. That is why design titles, comments and aliases pass kEscapedUTF8Size: 6 * 132 =
// 792 bytes.
std::string JSONBounded(const char* text, DWORD size) {
    std::vector<char> buffer(size, '\0');
    SessionCopyText(buffer.data(), size, text);
    JSONifyBuffer(buffer.data(), size);
    return buffer.data();
}

std::string CSVField(std::string_view text) {
    std::string out;
    AppendCSVField(out, text);
    return out;
}

std::string XMLText(std::string_view text) {
    std::string out;
    AppendXMLEscaped(out, text);
    return out;
}

// Walks the items of the note that Checks opened and writes one row for each addressable rich-text
// item. Every row goes through Append and then EndRow, which keeps the comma, the duplicate test
// and the flushing in step.
DWORD ListStage::ItemList() {
    const DWORD kind = state->result_kind;
    const char* header = kind == RESULT_KIND_CSV   ? "ITEM,TYPE,URL\n"
                         : kind == RESULT_KIND_XML ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n"
                                                   : "[";
    Append(header);
    const bool systemFields = session->current_db && (session->current_db->flags & KORBANE_SYSTEM_FIELDS);
    NOTEHANDLE note = state->database_object->CurrentNoteHandle();

    BLOCKID item{};
    WORD type = 0;
    // A null name of length 0 asks for items of any name. The next item is found from the block ID
    // of the current one, and as this happens in the loop header, an item skipped with continue
    // still moves the walk on.
    for (STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr); st == kOK;
         st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, nullptr, nullptr)) {
        if (type != TYPE_COMPOSITE) continue;
        char name[kTextSize] = {0};
        WORD nameLength = 0;
        NSFItemQuery(note, item, name, kTextSize, &nameLength, nullptr, nullptr, nullptr, nullptr);
        // The reported length is not trusted as an index: 5 puts the terminator at name[5], while
        // 132 or more puts it at name[131], the last byte of the array.
        name[nameLength < kTextSize ? nameLength : kTextSize - 1] = '\0';
        if (name[0] == '$' && !systemFields) continue;
        /* The name as a path addresses it, in UTF-8 like the rest of the answer. */
        const std::string addressed = AddressableItemName(name);
        // One rich-text field can be stored as several items of the same name. Items named Body,
        // Body and Remarks in this order give two rows, as the second Body equals the row before
        // it.
        if (addressed.empty() || previous == addressed) continue;
        const std::string shown = TextFromLMBCS(addressed);

        // The path parts are URL-encoded here, once for all formats. The finished link is then
        // escaped again below by the rules of CSV, XML or JSON.
        std::string link = "/" + URLFromPath(state->database_path) + "/api/tolvo/documents/" +
                           state->unid_text + "/rtitems/" + URLFromPath(shown.c_str());
        std::string row;
        if (kind == RESULT_KIND_CSV) {
            row = CSVField(shown) + ",richtext," + CSVField(link) + "\n";
        } else if (kind == RESULT_KIND_XML) {
            row = "<item type=\"richtext\" href=\"" + XMLText(link) + "\">" + XMLText(shown) + "</item>";
        } else {
            // The comma goes in front of each row but the first, so the closing bracket never
            // follows one and skipped items leave no gap.
            row = std::string(first_row ? "" : ",") + "{\"item\":\"" + JSONBounded(shown.c_str(), kTextSize) +
                  "\",\"type\":\"richtext\", \"@href\":\"" + JSONBounded(link.c_str(), kEscapedLinkSize) +
                  "\"}";
        }
        Append(row);
        // The stored form of the name is remembered, not the UTF-8 one, because the duplicate test
        // above compares before the conversion.
        EndRow(addressed.c_str());
    }
    if (kind == RESULT_KIND_XML) Append("</items>\n");
    if (kind == RESULT_KIND_JSON) Append("]");
    state->status = 0;
    return Answer();
}

/* What one design note gives its row. */
struct design_row {
    // The texts are held in UTF-8 but not yet escaped, since each output format escapes them in
    // its own way. The title is without its alias part.
    std::string title, alias, comment, unid, modified;
    bool is_private = false, calendar = false, html = false;
};

/* The alias: after the title's first '|', up to the first character that
 * is none of ASCII letters and digits, blank and $ _ ( ) / [ ] -. */
/* The "|" that ends a stored (LMBCS) title: a character of its own, never a
 * byte inside another character ("簡" holds one); null when none. */
template <typename Text>
Text* TitleBar(Text* title) {
    // A template so that it serves both callers: AliasOf searches a const text, while DesignList
    // needs a writable pointer to cut the title at the bar.
    const size_t at = LMBCSFind(title, '|');
    return at == std::string_view::npos ? nullptr : title + at;
}

// For "Orders|ord-all|oa" the result is "ord-all": the second bar is not among the accepted
// characters and ends the alias. A title without a bar, or with nothing usable right after it,
// gives an empty alias.
std::string AliasOf(const char* title) {
    const char* bar = TitleBar(title);
    if (!bar) return "";
    std::string alias;
    for (const char* p = bar + 1; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        // The test for ASCII comes first because isalnum may accept higher bytes in some locales.
        // strchr would also match a terminator, but the loop condition has already stopped there.
        if (!(c < 0x80 && (isalnum(c) || strchr(" $_()/[]-", c)))) break;
        alias += (char)c;
    }
    return alias;
}

/* The note's modification time as text ("" when it has none); the status
 * of reading it. */
STATUS ModifiedText(DBHANDLE db, const UNID& unid, std::string* out) {
    // Cleared before anything can fail, so the caller has an empty text and not an old one
    // whenever the status is not kOK.
    out->clear();
    TIMEDATE modified{};
    NOTEID id = 0;
    ORIGINATORID oid{};
    WORD noteClass = 0;
    STATUS status = NSFDbGetNoteInfoByUNID(db, &unid, &id, &oid, &modified, &noteClass);
    if (status != kOK) return status;
    char text[81] = {0};
    WORD length = 0;
    // The ISO form is preferred. If that conversion fails or gives nothing, the general date text
    // takes its place, and if this leaves the buffer empty too, the result is "".
    if (!ConvertTIMEDATEToISODate(&modified, text, &length, ISODATE_EXTENDED) || !text[0])
        ConvertTIMEDATEToText(nullptr, nullptr, &modified, text, sizeof text, &length);
    *out = text;
    return kOK;
}

// The entries are copied out of the collection's buffers, so the collection is closed before
// DesignList opens the first note.
struct design_entry {
    UNID unid;
    WORD note_class;
};

// DesignList tells the two failures apart by comparing pointers, so ReadDesignEntries must hand
// out these very constants and not copies of their text.
const char* const kOpenFailed = "Unable to open design collection to create list of %s";
const char* const kReadFailed = "Unable to read design collection to create list of %s";

/* Every entry of the database's design collection. One buffer holds a limited
 * number, so it reads on while the collection signals more. On failure
 * *failure is the error page's message and the status is returned; the
 * collection is closed either way. A design without entries gives none: its
 * lists are empty, not a server error. */
STATUS ReadDesignEntries(DBHANDLE db, std::vector<design_entry>* entries, const char** failure) {
    ScopedCollection collection;
    STATUS status = NIFOpenCollection(db, db, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 0, NULLHANDLE,
                                      collection.Out(), nullptr, nullptr, nullptr, nullptr);
    // The caller looks at *failure and not at the status, so each error return in this function
    // has to set it.
    if (status != kOK) {
        *failure = kOpenFailed;
        return status;
    }
    COLLECTIONPOSITION position{};
    // The first read starts on the first top-level entry itself, which is why its skip count is 0.
    position.Tumbler[0] = 1;
    WORD skipNavigator = 0;
    DWORD skipCount = 0;
    for (;;) {
        ScopedMemory buffer;
        DWORD returned = 0;
        WORD signal = 0;
        // The count asks for as many entries as one buffer takes. The read mask fixes what each
        // entry holds, so a change to it must be matched in the reading loop below.
        status = NIFReadEntries(collection.get(), &position, skipNavigator, skipCount, NAVIGATE_NEXT,
                                0xFFFFFFFF, READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_NOTECLASS,
                                buffer.Out(), nullptr, nullptr, &returned, &signal);
        if (status != kOK) {
            *failure = kReadFailed;
            return status;
        }
        // A read that yields no buffer ends the loop with whatever was gathered so far, which on
        // the first read is nothing.
        if (!buffer) return kOK;
        /* Each entry: note ID (4 bytes), UNID (16), note class (2), packed. */
        LockedBlock block(buffer.get());
        ByteReader reader(block.get(), block.size());
        for (DWORD i = 0; i < returned; ++i) {
            design_entry e;
            // The note ID is not needed, as notes are opened by UNID. An entry takes 4 + 16 + 2 =
            // 22 bytes, so the third one starts at offset 44.
            reader.Skip(4);
            reader.Bytes(&e.unid, sizeof e.unid);
            e.note_class = reader.U16();
            if (!reader.ok()) { /* fewer entries than announced: fail rather than shorten the list */
                *failure = kReadFailed;
                return reader.status();
            }
            entries->push_back(e);
        }
        // The second condition keeps the loop from running forever if more is signalled while no
        // entry comes back.
        if (!(signal & SIGNAL_MORE_TO_DO) || returned == 0) return kOK;
        // After a read the position rests on the last entry returned. Had the first buffer ended
        // with entry 500, the next read would begin there again; skipping one makes it begin with
        // 501.
        skipNavigator = NAVIGATE_NEXT;
        skipCount = 1;
    }
}

DWORD ListStage::DesignList() {
    const WORD kind = state->request_kind;
    const bool viewList = kind == REST_KIND_FOLDERS || kind == REST_KIND_VIEWS;
    // The name serves as the path segment in the links, as the XML root element and in the
    // messages, so all three change together.
    const char* listName = kind == REST_KIND_FOLDERS ? "folders"
                           : kind == REST_KIND_VIEWS ? "views"
                                                     : resource_class_table[state->resource_class].plural;
    OrvekDatabase* db = state->database_object.get();
    korbane_db* configured = session->current_db;

    std::vector<design_entry> entries;
    const char* failure = nullptr;
    state->status = ReadDesignEntries(db->db_handle, &entries, &failure);
    if (failure) {
        ReleaseDatabase();
        Debug(failure == kOpenFailed ? "Korbane Tolvo: Unable to open design collection to create list of %s"
                                     : "Korbane Tolvo: Unable to read design collection to create list of %s",
              listName);
        return HTTPErrorCodeHandled(context, 500, failure, listName, 1);
    }

    const DWORD format = state->result_kind;
    std::string header;
    if (format == RESULT_KIND_CSV)
        header = viewList ? "TITLE,UNID,ALIAS,COMMENT,MODIFIED,FOLDER,CALENDAR,PRIVATE,HREF\n"
                          : "TITLE,UNID,MODIFIED,PRIVATE,HREF\n";
    else if (format == RESULT_KIND_XML)
        header = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + listName + ">\n";
    else
        header = "[";
    // Written before it is known whether any row follows, so a list without rows is still well
    // formed: "[]" in JSON, or an empty root element in XML.
    Append(header);

    const WORD flags = configured ? configured->flags : 0;
    // Views and folders need KORBANE_ALL_VIEWS or at least one configured view. The other lists
    // need KORBANE_DESIGN, and forms additionally KORBANE_ALL_FORMS or a configured form; listed
    // forms without KORBANE_DESIGN therefore give an empty list.
    bool visit;
    if (viewList)
        visit = (flags & KORBANE_ALL_VIEWS) || (configured && configured->views);
    else if (!configured || (kind == REST_KIND_FORMS && !(flags & KORBANE_ALL_FORMS) && !configured->forms))
        visit = false;
    else
        visit = (flags & KORBANE_DESIGN) != 0;

    if (!visit) entries.clear();
    /* A design note gone or closed to the user since the read is left out;
     * one that could not be read fails the list rather than shorten it. */
    auto failed = [&](STATUS status, const UNID& unid) {
        // Rows may already be in the cache when a later note fails, so they are dropped before the
        // error is answered. The UNID refers into the entries vector and stays valid after the
        // database is released.
        ReleaseDatabase();
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        char unidText[48] = {0};
        UNIDStringFromUNID(&unid, unidText);
        return ServerFaultHandled(context, status, "Unable to read design note '%s'", unidText);
    };
    for (const design_entry& entry : entries) {
        // Pages and subforms are stored with the form class as well; the "$Flags" tests further
        // down tell them apart.
        if (!(entry.note_class & (viewList ? NOTE_CLASS_VIEW : NOTE_CLASS_FORM))) continue;
        STATUS opened = db->OpenNote(&entry.unid);
        if (ServerFault(opened)) return failed(opened, entry.unid);
        if (opened != kOK) continue;
        NOTEHANDLE note = db->CurrentNoteHandle();
        char designFlags[kFlagsSize] = {0}, webFlags[kFlagsSize] = {0};
        char comment[kTextSize] = {0}, title[kTextSize] = {0};
        NSFItemGetText(note, "$Flags", designFlags, kFlagsSize);
        NSFItemGetText(note, "$WebFlags", webFlags, kFlagsSize);
        NSFItemGetText(note, "$Comment", comment, kTextSize);
        // A form's "$TITLE" can be a text list, of which the first entry counts. A view's title,
        // or one without list entries, is read as a single text.
        if (viewList || NSFItemGetTextListEntries(note, "$TITLE") == 0)
            NSFItemGetText(note, "$TITLE", title, kTextSize);
        else
            NSFItemGetTextListEntry(note, "$TITLE", 0, title, kTextSize);
        // Everything needed is in local arrays by now. Closing here, before the filters, means
        // that none of the continue statements below leaves a note open.
        db->CloseNote();

        if (viewList) {
            if (strpbrk(designFlags, "G^")) continue;
            // Both sides are booleans, so this skips on a mismatch: an entry flagged F is dropped
            // from the views, and one without F from the folders.
            if ((kind == REST_KIND_FOLDERS) != (strchr(designFlags, 'F') != nullptr)) continue;
            // Without KORBANE_ALL_VIEWS a view must be configured by its UNID, its title or its
            // alias. For "Orders|ord" the names tried are "Orders" and then "ord"; an empty part
            // after the bar is not looked up.
            if (!(flags & KORBANE_ALL_VIEWS)) {
                const char* bar = TitleBar(title);
                std::string own(title, bar ? (size_t)(bar - title) : strlen(title));
                bool allowed = session->ValidKorbaneView(configured, entry.unid) ||
                               session->ValidKorbaneView(configured, own.c_str()) ||
                               (bar && bar[1] && session->ValidKorbaneView(configured, bar + 1));
                if (!allowed) continue;
            }
        } else if (kind == REST_KIND_PAGES) {
            if (!strchr(designFlags, 'W')) continue;
        } else if (kind == REST_KIND_SUBFORMS) {
            if (!strchr(designFlags, 'U')) continue;
        } else {
            // The set contains both U and W, so the subforms and pages selected by the branches
            // above never appear among the forms.
            if (strpbrk(designFlags, kNotPlainForm)) continue;
            if (!(flags & KORBANE_ALL_FORMS) && !session->ValidKorbaneForm(configured, entry.unid) &&
                !session->ValidKorbaneForm(configured, title))
                continue;
        }

        design_row row;
        /* Stored texts (LMBCS) in UTF-8, like the rest of the answer. */
        row.alias = TextFromLMBCS(AliasOf(title));
        // The title may be cut only now: the view and form checks and AliasOf all needed the text
        // after the bar.
        if (char* bar = TitleBar(title)) *bar = '\0';
        row.title = TextFromLMBCS(title);
        row.comment = TextFromLMBCS(comment);
        char unidText[48] = {0};
        UNIDStringFromUNID(&entry.unid, unidText);
        row.unid = unidText;
        // Only a server fault ends the list. With any other failure the row is still written, with
        // an empty modification time.
        STATUS read = ModifiedText(db->db_handle, entry.unid, &row.modified);
        if (ServerFault(read)) return failed(read, entry.unid);
        row.is_private = (entry.note_class & NOTE_CLASS_PRIVATE) != 0;
        row.calendar = kind == REST_KIND_VIEWS && strchr(designFlags, 'c');
        row.html = strchr(webFlags, 'H') != nullptr;
        // The comparison uses the title without its alias, so "Orders|a" directly followed by
        // "Orders|b" gives one row, the first.
        if (row.title.empty() || row.title == previous) continue;

        const char* priv = row.is_private ? "true" : "false";
        const char* folder = kind == REST_KIND_FOLDERS ? "true" : "false";
        const char* calendar = row.calendar ? "true" : "false";
        const char* contentType = row.html ? "text/html" : "Vadav";
        std::string link =
            "/" + URLFromPath(state->database_path) + "/api/tolvo/" + listName + "/" + row.unid;
        std::string out;
        if (format == RESULT_KIND_CSV) {
            out = CSVField(row.title) + "," + row.unid + ",";
            // The order of the fields must follow the header line above: views and folders have
            // ALIAS and COMMENT after UNID, and FOLDER and CALENDAR after MODIFIED.
            if (viewList) out += CSVField(row.alias) + "," + CSVField(row.comment) + ",";
            out += CSVField(row.modified) + ",";
            if (viewList) out += std::string(folder) + "," + calendar + ",";
            out += std::string(priv) + "," + CSVField(link) + "\n";
        } else if (format == RESULT_KIND_XML) {
            if (viewList) {
                const char* element = kind == REST_KIND_FOLDERS ? "folder" : "view";
                out = std::string("<") + element + " unid=\"" + row.unid + "\" alias=\"" +
                      XMLText(row.alias) + "\" comment=\"" + XMLText(row.comment) + "\" folder=\"" + folder +
                      "\" calendar=\"" + calendar + "\" private=\"" + priv + "\" modified=\"" +
                      XMLText(row.modified) + "\" href=\"" + XMLText(link) + "\">" + XMLText(row.title) +
                      "</" + element + ">\n";
            } else {
                /* These rows are named with the plural, as the list is. */
                out = std::string("<") + listName + " unid=\"" + row.unid + "\" contentType=\"" +
                      contentType + "\" modified=\"" + XMLText(row.modified) + "\" href=\"" + XMLText(link) +
                      "\">" + XMLText(row.title) + "</" + listName + ">";
            }
        } else {
            out = std::string(first_row ? "" : ",") + "{\"@title\":\"" +
                  JSONBounded(row.title.c_str(), kEscapedUTF8Size) + "\",";
            // Alias and comment are left out of the JSON object when empty, whereas CSV and XML
            // keep an empty field or attribute in their place.
            if (!row.alias.empty()) out += "\"@alias\":\"" + JSONBounded(row.alias.c_str(), kEscapedUTF8Size) + "\",";
            if (!row.comment.empty())
                out += "\"@comment\":\"" + JSONBounded(row.comment.c_str(), kEscapedUTF8Size) + "\",";
            if (viewList) {
                if (kind == REST_KIND_VIEWS)
                    out += std::string("\"@folder\":false,\"@calendar\":") + calendar + ",";
                else
                    out += "\"@folder\":true,";
                out += "\"@unid\":\"" + row.unid + "\", \"@modified\": \"" + row.modified +
                       "\", \"@private\": " + priv + ", \"@href\":\"" +
                       JSONBounded(link.c_str(), kEscapedLinkSize) + "\"}";
            } else {
                out += "\"@unid\":\"" + row.unid + "\", \"@contentType\":\"" + contentType +
                       "\", \"@modified\": \"" + row.modified + "\"}";
            }
        }
        Append(out);
        EndRow(row.title);
    }

    if (format == RESULT_KIND_XML)
        Append(std::string("</") + listName + ">\n");
    else if (format == RESULT_KIND_JSON)
        Append("]");
    else if (viewList)
        Append("\n");
    return Answer();
}

}  // namespace

// Can be called repeatedly: an existing buffer is kept. On failure the database object is given up
// too, because both callers then leave the request to the server.
bool EnsureResponseBuffer(FILTER_CONTEXT* context, rest_request_state* state) {
    if (state->response_buffer) return true;
    DWORD error = 0;
    // A context without an allocation callback is treated like one whose allocation failed.
    void* block = context->AllocMem ? context->AllocMem(context, kAnswerBufferSize, 0, &error) : nullptr;
    if (!block) {
        state->database_object.reset();
        if (debug_level) AddInLogMessageText("Ran out of memory in Korbane Tolvo DSAPI", kNoMemory);
        return false;
    }
    // Zeroed so that the buffer reads as an empty string before the first Append.
    memset(block, 0, kAnswerBufferSize);
    state->response_buffer = static_cast<char*>(block);
    return true;
}

// Sorts the request into list, deletion or rendering, settles the format, and runs the common
// checks. What passes them goes to the render stage or to one of the two list writers; a deletion
// is always answered inside Checks.
DWORD RESTResponseStage(FILTER_CONTEXT* context, rest_request_state* state) {
    const WORD kind = state->request_kind;
    dsapi_request_context* request = RequestOf(context);
    const bool list =
        kind == REST_KIND_ITEM_LIST || (kind >= REST_KIND_FOLDERS && kind <= REST_KIND_SUBFORMS);
    const bool deletion = request->method == DSAPI_METHOD_DELETE && state->resource_class == 1;
    const bool rendering = !list && !deletion &&
                           (kind == REST_KIND_DOCUMENT || kind == REST_KIND_RTITEM || kind == REST_KIND_VIEW ||
                            kind == REST_KIND_BATCH || kind == REST_KIND_CHUNK || kind == REST_KIND_CHUNK_PROPERTY);
    // Declined before anything in the state is touched, so another stage finds the request as it
    // was.
    if (!list && !deletion && !rendering) return REST_STAGE_DECLINED;
    // The values follow the order of the members: base, used, first_row, cut, previous. A member
    // added to ListStage has to be matched here.
    ListStage stage{{context, request->session, state}, 0, true, false, {}};

    NegotiateRESTFormat(request, stage.session, state);
    if (rendering) {
        ComposeRenderProperties(request, stage.session, state);
        /* A collection makes no page, and no rendering stage writes a book:
         * refused rather than answered as JSON under the book's content type. */
        const bool page = state->result_kind == RESULT_KIND_HTML || state->result_kind == RESULT_KIND_XHTML;
        const bool book = state->result_kind == RESULT_KIND_EPUB;
        // These refusals come before Checks, so no database is opened for a format that cannot be
        // delivered.
        if ((kind == REST_KIND_VIEW || kind == REST_KIND_BATCH) && (page || book)) {
            stage.Debug("Korbane Tolvo: Did not handle '%s' as %s format not available for rendering collections",
                        state->url_copy, state->format_name);
            return stage.Refuse(400, "%s format not available for rendering collections", state->format_name);
        }
        if (book) {
            stage.Debug("Korbane Tolvo: Did not handle '%s' as %s format not available for rendering fields",
                        state->url_copy, state->format_name);
            return stage.Refuse(400, "%s format not available for rendering fields", state->format_name);
        }
    }
    bool answered = false;
    DWORD code = stage.Checks(&answered);
    if (answered) return code;
    if (rendering) return RESTRenderStage(context, state);
    // Tested after Checks, so a missing or disabled database is reported as such and not as an
    // unsuitable format. Renderings have already left and are not held to the list formats.
    if (!ListFormatAvailable(state->result_kind))
        return stage.Refuse(406, "Unable to provide output in format specified in Accept header '%s'",
                            stage.session->accept);
    return kind == REST_KIND_ITEM_LIST ? stage.ItemList() : stage.DesignList();
}
