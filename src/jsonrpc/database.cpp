/* OrvekDatabase: opening a configured database for one request and
 * switching its current document; OrvekDocument's note handling. The
 * ownership chain database -> document -> item and chunk ends here. */
#include "jsonrpc/database.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/agent.h>
#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/view.h>
#include <vadav/note.h>

#include <new>

#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/collection.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/props.h"
#include "session/session.h"

// Keeps one configured database open for a request, with at most one current document that holds
// an open note and, on demand, a rich-text item and chunk. Teardown runs from the inside out:
// chunk and item, then the note, then the database handle, because each depends on the one after
// it. A zero handle stands for "not open", and the methods test the handle before they use it.
// Agent output and property values are formed in the session's scratch, so the next such call
// overwrites the previous result.
OrvekDocument::OrvekDocument(LSXLsiSession* s, OrvekDatabase* db, NOTEHANDLE note)
    : session(s), database(db), note_handle(note) {
    if (db && db->db_handle && note) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        memcpy(&unid, &oid, sizeof unid); /* the UNID is the OID's first 16 bytes */
    } else {
        error_code = kBadArgument;
    }
}

// The members' initializers have already set item, chunk and note handle to null, so OpenNote
// finds nothing to drop or close here.
OrvekDocument::OrvekDocument(LSXLsiSession* s, OrvekDatabase* db, const UNIVERSALNOTEID* id)
    : session(s), database(db) {
    if (!db || !db->db_handle || !id) {
        error_code = kBadArgument;
        return;
    }
    OpenNote(id);
    // Stored even when the open failed, so the OpenNote without arguments can try the same note
    // again.
    unid = *id;
}

// Item and chunk go first, while the note they were connected to is still open.
OrvekDocument::~OrvekDocument() {
    DropItemAndChunk();
    if (note_handle) NSFNoteClose(note_handle);
    note_handle = NULLHANDLE;
}

// Destroying the item's default chunk here as well would free it twice, hence the comparison. Both
// pointers are null on return, so a repeated call does nothing.
void OrvekDocument::DropItemAndChunk() {
    /* The item's own "Everything" chunk goes with the item. */
    if (chunk && !(item && item->default_chunk == chunk)) DestroyRTChunk(chunk);
    chunk = nullptr;
    if (item) DestroyRTItem(item);
    item = nullptr;
}

// Reopens the note by the stored UNID, for example after CloseNote, which leaves the UNID in
// place. A note already open is kept, with its item and chunk.
WORD OrvekDocument::OpenNote() {
    if (note_handle) {
        error_code = 0;
        return 0;
    }
    if (!database || !database->db_handle) return error_code = kBadArgument;
    error_code = NSFNoteOpenByUNID(database->db_handle, &unid, 0, &note_handle);
    return error_code;
}

// Replaces the open note. The old one is closed before the arguments are checked, so a null id or
// a failed open leaves the document with no note rather than the earlier one.
WORD OrvekDocument::OpenNote(const UNIVERSALNOTEID* id) {
    /* An item or chunk of the old note must not outlive it. */
    DropItemAndChunk();
    if (note_handle) NSFNoteClose(note_handle);
    note_handle = NULLHANDLE;
    if (!database || !database->db_handle || !id) return error_code = kBadArgument;
    error_code = NSFNoteOpenByUNID(database->db_handle, id, 0, &note_handle);
    // OrvekDatabase::OpenNote judges success by this handle, so it must be zero after a failure.
    if (error_code) note_handle = NULLHANDLE;
    return error_code;
}

// Unlike the destructor, this keeps the result of the close in error_code. The handle is cleared
// even if the close failed, so it is not closed a second time.
void OrvekDocument::CloseNote() {
    error_code = 0;
    DropItemAndChunk();
    if (note_handle) error_code = NSFNoteClose(note_handle);
    note_handle = NULLHANDLE;
}

WORD OrvekDocument::ConnectRTItem(const char* itemName, int createFlag) {
    if (!itemName || !*itemName) {
        DropItemAndChunk();
        return 0;
    }
    // Reuse needs both the same note and the same name, ignoring case: "Body" then "BODY" keeps
    // the item. The current chunk then stays as it is, even if it is not the default one, and
    // createFlag has no effect.
    if (item && item->note_handle == note_handle && item->field_name && strcasecmp(item->field_name, itemName) == 0)
        return 0;
    DropItemAndChunk();
    OrvekRTItem* created = new (kCounted) OrvekRTItem(session);
    if (!created) return kNoMemory;
    WORD status = created->ConnectBackend(note_handle, itemName, createFlag);
    // The item is taken over only once it is connected and has its default chunk. A connection
    // that reports 0 but has no chunk counts as kNoMemory, so a non-null item set here starts with
    // a usable chunk.
    if (status != 0 || !created->default_chunk) {
        delete created;
        return status ? status : kNoMemory;
    }
    item = created;
    // Borrowed from the item, not a second owner; DropItemAndChunk and DefineRTChunk compare the
    // two pointers before destroying anything.
    chunk = item->default_chunk;
    return 0;
}

// Switches between the item's shared default chunk and one owned by the document. After a special
// definition, an empty one destroys that chunk and points back to the default. When a definition
// fails, the chunk is null but the item stays connected.
WORD OrvekDocument::DefineRTChunk(const char* definition) {
    if (!definition || !*definition) definition = "Everything";
    if (!item) {
        WORD status = ConnectRTItem("Body", 1);
        if (status) return status;
        if (!item) return kNoMemory;
    }
    // The default chunk is spared because the item still points to it and will hand it out again.
    if (chunk && chunk != item->default_chunk) DestroyRTChunk(chunk);
    chunk = nullptr;
    if (strcasecmp(definition, "Everything") == 0) {
        if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
        chunk = item->default_chunk;
    } else {
        chunk = item->DefineChunk(definition);
    }
    return chunk ? 0 : kNotFound;
}

// Opens the agent, makes a run context, sends its output to memory, sets the document and runs it.
// Each step needs the one before, and what was opened is released in reverse order on failure too.
WORD OrvekDocument::RunAgent(const char* agentName, const char* properties) {
    if (!agentName || !*agentName) return kNotFound;
    if (!note_handle || !database || !database->db_handle) return 0;
    DBHANDLE db = database->db_handle;
    NOTEID agentId = 0;
    STATUS status = NIFFindDesignNote(db, agentName, NOTE_CLASS_FILTER, &agentId);
    if (status != kOK) return status;
    char querySave[8] = {0};
    // One byte of the array is held back for the terminator, so up to seven characters of the
    // value fit.
    if (properties && ExtractProperty_s(properties, "QuerySave=", querySave, sizeof querySave - 1) &&
        strcasecmp(querySave, "yes") == 0) {
        char saveOptions[4] = {0};
        NSFItemGetText(note_handle, "SaveOptions", saveOptions, sizeof saveOptions);
        // Only the exact text "0" leads to removal; other values stay. The length 11 is that of
        // "SaveOptions" without its terminator. The item is taken out of the open note, and no
        // update of the note is made here.
        if (NSFItemIsPresent(note_handle, "SaveOptions", 11) && strcmp(saveOptions, "0") == 0)
            NSFItemDelete(note_handle, "SaveOptions", 11);
    }
    HAGENT agent = 0;
    status = AgentOpen(db, agentId, &agent);
    if (status != kOK) return status;
    HAGENTCTX run = 0;
    status = AgentCreateRunContext(agent, nullptr, 1, &run);
    if (status == kOK) {
        status = AgentRedirectStdout(run, AGENT_REDIR_MEMORY);
        // The handle comes from the database's current document, so the agent works on whichever
        // note is current there.
        if (status == kOK) status = AgentSetDocumentContext(run, database->CurrentNoteHandle());
        if (status == kOK) {
            status = AgentRun(agent, run, NULLHANDLE, 0);
            // The output is fetched even when the run failed, so text written before the failure
            // still reaches the scratch. The returned status remains that of AgentRun, whatever
            // the query gives.
            ScopedMemory output; /* the caller's copy of the output */
            DWORD length = 0;
            // Emptied first, so a run without output does not leave the text of an earlier call.
            session->scratch[0] = '\0';
            session->scratch_length = 0;
            if (AgentQueryStdoutBuffer(run, output.Out(), &length) == kOK && output) {
                // Declared after the memory handle and so destroyed before it: the lock must end
                // before the block is released.
                LockedBlock text(output.get());
                const char* bytes = text ? text.as<char>() : "";
                // At most 65210 bytes are read, and none if the lock failed.
                DWORD n = text ? (length < 65210 ? length : 65210) : 0;
                std::string converted;
                for (DWORD i = 0; i < n; ++i) {
                    // One byte becomes four: "a", line feed, "b" grows from 3 bytes to the 6 of
                    // "a<br>b". Replacing NUL also keeps the result a plain C string whose length
                    // matches scratch_length.
                    if (bytes[i] == '\n' || bytes[i] == '\0') converted += "<br>";
                    else converted += bytes[i];
                }
                /* The widened text is cut to the scratch. */
                if (converted.size() >= SESSION_SCRATCH_SIZE) converted.resize(SESSION_SCRATCH_SIZE - 1);
                memcpy(session->scratch, converted.data(), converted.size());
                session->scratch[converted.size()] = '\0';
                session->scratch_length = (WORD)converted.size();
            }
        }
        AgentDestroyRunContext(run);
    }
    AgentClose(agent);
    return status;
}

// Does the work for both folder methods. The folder calls take a table of note IDs, so the one
// note is put into a table of its own. Folders are looked up under the view class, which they
// share with views. A failed lookup of whatever cause is reported as kNotFound.
WORD OrvekDocument::ChangeFolder(const char* folderName, bool add) {
    if (!folderName || !*folderName || !note_handle || !database || !database->db_handle) return kNotFound;
    DBHANDLE db = database->db_handle;
    NOTEID folderId = 0;
    if (NIFFindDesignNote(db, folderName, NOTE_CLASS_VIEW, &folderId) != kOK) return kNotFound;
    ScopedIdTable table;
    STATUS status = IDCreateTable(0, table.Out());
    if (status != kOK) return status;
    NOTEID noteId = 0;
    NSFNoteGetInfo(note_handle, _NOTE_ID, &noteId);
    status = IDInsert(table.get(), noteId, nullptr);
    if (status != kOK) return status;
    return add ? FolderDocAdd(db, NULLHANDLE, folderId, table.get(), 0)
               : FolderDocRemove(db, NULLHANDLE, folderId, table.get(), 0);
}

WORD OrvekDocument::AddToFolder(const char* folderName) { return ChangeFolder(folderName, true); }
WORD OrvekDocument::RemoveFromFolder(const char* folderName) { return ChangeFolder(folderName, false); }

// The handle is set only when the open succeeded; otherwise it stays zero and the property methods
// answer with kDatabaseNotOpen. The server name is stored just to answer the "Server" property.
OrvekDatabase::OrvekDatabase(LSXLsiSession* s, const char* server, const char* filePath) : session(s) {
    if (server) SessionCopyText(server_name, sizeof server_name, server);
    if (!filePath || !*filePath) {
        error_code = kBadArgument;
        return;
    }
    SessionCopyText(file_path, sizeof file_path, filePath);
    // The lookup and the open both use the stored copy of the path, so what is checked is what is
    // opened.
    configuration = s ? s->ValidKorbaneDB(file_path) : nullptr;
    if (!configuration) {
        error_code = kBadArgument;
        return;
    }
    /* Always this server's copy, whatever server name was given. */
    DBHANDLE handle = NULLHANDLE;
    error_code = OpenDB(s, "", file_path, &handle);
    if (error_code == kOK) db_handle = handle;
}

// The configuration entry is only let go, not freed, as it came from the session's lookup.
OrvekDatabase::~OrvekDatabase() {
    configuration = nullptr;
    if (collection) {
        DestroyCollection(collection);
        collection = nullptr;
    }
    /* The document's item, chunk and note go before the database closes. */
    delete current_document;
    current_document = nullptr;
    if (db_handle) NSFDbClose(db_handle);
    db_handle = NULLHANDLE;
}

NOTEHANDLE OrvekDatabase::CurrentNoteHandle() const {
    return current_document ? current_document->note_handle : NULLHANDLE;
}

bool OrvekDatabase::HoldsNote(DWORD handle) const {
    // Zero is refused first, since a document without an open note also has handle zero and would
    // otherwise match.
    if (handle == NULLHANDLE || !current_document) return false;
    if (handle == current_document->note_handle) return true;
    const OrvekRTItem* item = current_document->item;
    return item && item->note_handle && handle == item->note_handle;
}

// An existing document is reused, which drops its item and chunk and closes its earlier note. The
// document stays current even when the open fails, so its error code can be read and the next call
// can use it again.
WORD OrvekDatabase::OpenNote(const UNIVERSALNOTEID* unid) {
    if (!current_document) {
        current_document = new OrvekDocument(session, this, unid);
    } else {
        current_document->OpenNote(unid);
    }
    return current_document->note_handle ? 0 : current_document->error_code;
}

// Returns 0 even if the engine could not close the note, as the destructor ignores that result. It
// is harmless without a document.
WORD OrvekDatabase::CloseNote() {
    delete current_document;
    current_document = nullptr;
    return 0;
}

namespace {

/* The document's property table: code, then the name; both text, read-only. */
const prop_info doc_prop_table[] = {
    {"Authors", PROP_TYPE_TEXT, 2951, 0, 0, PROP_FLAG_READONLY},
    {"Readers", PROP_TYPE_TEXT, 2952, 0, 0, PROP_FLAG_READONLY},
};

// Names match without regard to case. The result points into the static table and is null for an
// unknown name.
const prop_info* FindDocumentProperty(const char* name) {
    if (!name) return nullptr;
    for (const prop_info& row : doc_prop_table)
        if (strcasecmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace

// An unknown name returns before the session is touched, so the scratch keeps its earlier text; a
// known one empties it.
WORD OrvekDocument::GetPropertyText(const char* name, char* buffer, WORD maxLength) {
    if (buffer && maxLength) buffer[0] = '\0';
    if (!FindDocumentProperty(name)) return 0;
    // Nothing is read for either row: the value formed in the scratch is empty.
    session->scratch_length = 0;
    session->scratch[0] = '\0';
    return 0;
}

// The message uses the table's spelling, so setting "authors" reports 'Authors'. An unknown name
// or a null value posts nothing, and the return is 0 in each case.
WORD OrvekDocument::SetPropertyText(const char* name, const char* value, WORD) {
    const prop_info* row = FindDocumentProperty(name);
    if (row && value) {
        snprintf(session->message_buffer, sizeof session->message_buffer, "%s: Unable to set read-only property '%s'",
                 session->product_name, row->name);
        OrvekPostMessage(session->message_buffer);
    }
    return 0;
}

double OrvekDocument::GetPropertyNumber(const char*) { return 0.0; }

namespace {

/* The database's property table: all four texts, read-only. */
const prop_info db_prop_table[] = {
    {"DefaultForm", PROP_TYPE_TEXT, 2901, 0, 0, PROP_FLAG_READONLY},
    {"FilePath", PROP_TYPE_TEXT, 2902, 0, 0, PROP_FLAG_READONLY},
    {"Server", PROP_TYPE_TEXT, 2903, 0, 0, PROP_FLAG_READONLY},
    {"Title", PROP_TYPE_TEXT, 2904, 0, 0, PROP_FLAG_READONLY},
};

const prop_info* FindDatabaseProperty(const char* name) {
    if (!name) return nullptr;
    for (const prop_info& row : db_prop_table)
        if (strcasecmp(row.name, name) == 0) return &row;
    return nullptr;
}

/* The longest database title kept. */
constexpr WORD kTitleMax = 127;

}  // namespace

// The value is formed whole in the session's scratch and then copied, so a caller may pass a null
// buffer and read the scratch. A failed engine call gives an empty text and length 0 without
// setting error_code, which is also not cleared by a later success.
WORD OrvekDatabase::GetPropertyText(const char* name, char* buffer, WORD maxLength) {
    if (buffer && maxLength) buffer[0] = '\0';
    if (!db_handle) {
        error_code = kDatabaseNotOpen;
        error_class = kClassDatabaseNotOpen;
        return 0;
    }
    const prop_info* row = FindDatabaseProperty(name);
    if (!row) return 0;
    char* value = session->scratch;
    session->scratch_length = 0;
    value[0] = '\0';
    switch (row->property_id) {
        case 2901: {
            char form[DEFAULT_FORM_NAME_SIZE] = {0};
            if (GetDefaultFormName(db_handle, form) == kOK) SessionCopyText(value, SESSION_SCRATCH_SIZE, form);
            break;
        }
        case 2902:
            SessionCopyText(value, SESSION_SCRATCH_SIZE, file_path);
            break;
        case 2903:
            SessionCopyText(value, SESSION_SCRATCH_SIZE, server_name);
            break;
        case 2904: {
            char info[NSF_INFO_SIZE] = {0};
            // The parser is given 128 bytes: 127 for the title and one for the terminator, which
            // the next line sets in any case.
            if (NSFDbInfoGet(db_handle, info) == kOK) NSFDbInfoParse(info, INFOPARSE_TITLE, value, kTitleMax + 1);
            value[kTitleMax] = '\0';
            break;
        }
        default:
            break;
    }
    /* Cut to maxLength bytes; the buffer holds maxLength + 1 with the NUL. */
    size_t length = strlen(value);
    // With maxLength 4 the title "Orders" is returned as "Orde" with length 4.
    if (length > maxLength) length = maxLength;
    // The caller may pass the scratch itself as the buffer; the value is then already in place and
    // only needs its terminator.
    if (buffer && buffer != value) memcpy(buffer, value, length);
    if (buffer) buffer[length] = '\0';
    session->scratch_length = (WORD)length;
    return (WORD)length;
}

WORD OrvekDatabase::SetPropertyText(const char* name, const char* value, WORD) {
    if (!db_handle) {
        error_code = kDatabaseNotOpen;
        error_class = kClassDatabaseNotOpen;
        return 0;
    }
    // With a null value the name is only examined for an "=": "Title=X" gives 1 and "Title" gives
    // 0. Nothing is set or posted.
    if (!value) return name && strchr(name, '=') ? 1 : 0;
    if (const prop_info* row = FindDatabaseProperty(name)) {
        snprintf(session->message_buffer, sizeof session->message_buffer, "%s: Unable to set read-only property '%s'",
                 session->product_name, row->name);
        OrvekPostMessage(session->message_buffer);
    }
    return 0;
}

// The result is 0.0 whether or not the database is open, so only the error fields tell the two
// apart.
double OrvekDatabase::GetPropertyNumber(const char*) {
    if (!db_handle) {
        error_code = kDatabaseNotOpen;
        error_class = kClassDatabaseNotOpen;
    }
    return 0.0;
}

// Here the error is also the return value, while SetPropertyText returns 0 for a database that is
// not open.
WORD OrvekDatabase::SetPropertyNumber(const char*, double) {
    if (db_handle) return 0;
    error_code = kDatabaseNotOpen;
    error_class = kClassDatabaseNotOpen;
    return kDatabaseNotOpen;
}

WORD OrvekDocument::SetPropertyNumber(const char*, double) { return 0; }
