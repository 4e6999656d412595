/* Loading the configuration database: the view "Servers" is read once with
 * its indentation levels (servers, their databases, their forms and views),
 * this server's part goes into pool blocks on the session; the lookups. */
#include "session/config.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/paths.h>
#include <vadav/view.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "session/dbaccess.h"
#include "session/props.h"
#include "session/session.h"

namespace {

const char* const kConfigFile = OrvekBaseName(__FILE__);
constexpr WORD kFreeFormLine = 3804;
constexpr WORD kFreeViewLine = 3811;
constexpr WORD kFreeDbLine = 3814;
constexpr WORD kSwitchTextSize = 65; /* 64 characters and the NUL */

struct Entry {
    NOTEID id;
    WORD level;
};

/* The item as text, several values joined by ','. */
void SwitchText(NOTEHANDLE note, const char* item, char* text) {
    text[0] = '\0';
    NSFItemConvertToText(note, item, text, kSwitchTextSize, ',');
}

bool Equals(NOTEHANDLE note, const char* item, const char* word) {
    char text[kSwitchTextSize];
    SwitchText(note, item, text);
    return strcasecmp(text, word) == 0;
}

/* The value holds the word as one of its entries (separated by ',', ';' or
 * blanks; case ignored): "RESTX" or "NoREST" enable nothing. */
bool HasWord(const char* text, const char* word) {
    const size_t n = strlen(word);
    for (const char* p = text; *p;) {
        while (*p == ',' || *p == ';' || *p == ' ') ++p;
        const char* end = p + strcspn(p, ",; ");
        if ((size_t)(end - p) == n && strncasecmp(p, word, n) == 0) return true;
        p = end;
    }
    return false;
}

/* REST, RPC, Node and Python: switches of databases, forms and views. */
DWORD AccessSwitches(NOTEHANDLE note) {
    DWORD flags = 0;
    char text[kSwitchTextSize];
    SwitchText(note, "TolvoEnabled", text);
    if (HasWord(text, "REST")) flags |= KORBANE_REST;
    if (HasWord(text, "RPC")) flags |= KORBANE_RPC;
    SwitchText(note, "PowerEnabled", text);
    if (HasWord(text, "Node")) flags |= KORBANE_NODE;
    if (HasWord(text, "Python")) flags |= KORBANE_PYTHON;
    return flags;
}

/* Create, update, delete and system fields: databases and forms. */
DWORD DocumentSwitches(NOTEHANDLE note) {
    DWORD flags = 0;
    if (Equals(note, "CreateDocs", "CreateDocs")) flags |= KORBANE_CREATE_DOCS;
    if (Equals(note, "UpdateDocs", "UpdateDocs")) flags |= KORBANE_UPDATE_DOCS;
    if (Equals(note, "DeleteDocs", "DeleteDocs")) flags |= KORBANE_DELETE_DOCS;
    if (Equals(note, "SystemFieldsAllowed", "SystemFields")) flags |= KORBANE_SYSTEM_FIELDS;
    return flags;
}

/* The UNID of a design note of the configured database, zero when none;
 * the status of a server fault in looking for it, else 0. */
STATUS DesignUNID(DBHANDLE db, const char* name, WORD noteClass, UNIVERSALNOTEID* unid) {
    memset(unid, 0, sizeof *unid);
    NOTEID id = 0;
    ORIGINATORID oid;
    if (!db) return kOK;
    STATUS status = NIFFindDesignNote(db, name, noteClass, &id);
    if (status == kOK) status = NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr);
    if (status == kOK) {
        unid->File = oid.File;
        unid->Note = oid.Note;
    }
    return ServerFault(status) ? status : kOK;
}

bool SameUNID(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return memcmp(&a, &b, sizeof a) == 0; }

bool ZeroUNID(const UNIVERSALNOTEID& a) {
    static const UNIVERSALNOTEID zero = {};
    return SameUNID(a, zero);
}

/* Reads up to KORBANE_MAX_ENTRIES entries (note ID and indentation level). */
STATUS ReadEntries(HCOLLECTION collection, std::vector<Entry>* entries) {
    COLLECTIONPOSITION position;
    memset(&position, 0, sizeof position);
    ScopedMemory buffer;
    WORD bufferLength = 0;
    DWORD returned = 0;
    WORD signal = 0;
    STATUS status = NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT,
                                   KORBANE_MAX_ENTRIES, READ_MASK_NOTEID | READ_MASK_INDENTLEVELS,
                                   buffer.Out(), &bufferLength, nullptr, &returned, &signal);
    if (status) return status;
    if (!buffer) return kOK;
    LockedBlock block(buffer.get());
    /* Each entry: note ID (4 bytes) and indentation level (2). */
    ByteReader reader(block.get(), bufferLength < block.size() ? bufferLength : block.size());
    for (DWORD i = 0; i < returned; ++i) {
        Entry e;
        e.id = reader.U32();
        e.level = reader.U16();
        if (!reader.ok()) return kRecordDamaged; /* fewer entries than announced */
        entries->push_back(e);
    }
    return kOK;
}

/* The entry of this server: the first level-0 document naming it, else the
 * last one whose name begins with '*'; -1 when none. A server fault in
 * opening a note ends the search (-1, the fault in *last): the entry that
 * could not be read might have been this server's. */
long FindServerEntry(DBHANDLE db, const std::vector<Entry>& entries, const char* server, STATUS* last) {
    long wildcard = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].level != 0) continue;
        ScopedNote note;
        *last = NSFNoteOpen(db, entries[i].id, 0, note.Out());
        if (ServerFault(*last)) return -1;
        if (*last) continue;
        char name[MAXPATH] = {0};
        NSFItemGetText(note.get(), "ServerName", name, sizeof name);
        if (strcasecmp(name, server) == 0) return (long)i;
        if (name[0] == '*') wildcard = (long)i;
    }
    return wildcard;
}

/* Lists keep the configuration database's order. */
template <class Node>
void Append(Node** head, Node* node) {
    while (*head) head = &(*head)->next;
    *head = node;
}

/* Frees a list of forms or views; `line` names the list in the pool's reports. */
template <class Node>
void FreeList(LSXLsiSession* session, WORD line, Node* list) {
    while (list) {
        Node* next = list->next;
        OrvekDeallocatePtr(session, line, kConfigFile, list);
        list = next;
    }
}

class Loader {
public:
    Loader(LSXLsiSession* session, DBHANDLE configDb) : session_(session), config_(configDb) {}

    /* A server fault ends the load with its status: an entry passed over
     * for it would leave a database, form or view silently unconfigured. */
    STATUS Run(const std::vector<Entry>& entries, size_t first) {
        for (size_t i = first; i < entries.size() && entries[i].level != 0; ++i) {
            ScopedNote note;
            last_ = NSFNoteOpen(config_, entries[i].id, 0, note.Out());
            if (ServerFault(last_)) return last_;
            if (last_) continue;
            if (entries[i].level == 1)
                AddDatabase(note.get());
            else if (entries[i].level == 2 && current_)
                AddFormOrView(note.get());
            if (fault_) return fault_;
        }
        return last_;
    }

private:
    void CloseCurrent() { currentDb_.Close(); }

    void AddDatabase(NOTEHANDLE note) {
        CloseCurrent();
        current_ = nullptr;
        char path[KORBANE_PATH_SIZE] = {0};
        NSFItemGetText(note, "DBPath", path, sizeof path);
        if (!path[0]) return;
        /* A database that does not open is skipped with the forms and views
         * under it, wherever it stands: it does not fail the load. */
        ScopedDatabase db;
        STATUS status = NSFDbOpen(path, db.Out());
        if (status) {
            if (ServerFault(status)) fault_ = status;
            return;
        }
        korbane_db* entry = (korbane_db*)ORVEK_ALLOC(session_, sizeof(korbane_db), TRUE);
        if (!entry) {
            fault_ = kNoMemory;
            return;
        }
        for (char* c = path; *c; ++c)
            if (*c == '\\') *c = '/';
        SessionCopyText(entry->path, sizeof entry->path, path);
        DBREPLICAINFO replica;
        status = NSFDbReplicaInfoGet(db.get(), &replica);
        if (status == kOK) entry->replica_id = replica.ID;
        char info[NSF_INFO_SIZE] = {0};
        STATUS infoStatus = NSFDbInfoGet(db.get(), info);
        if (infoStatus == kOK) NSFDbInfoParse(info, INFOPARSE_TITLE, entry->title, sizeof entry->title);
        if (ServerFault(status) || ServerFault(infoStatus))
            fault_ = ServerFault(status) ? status : infoStatus;

        DWORD flags = AccessSwitches(note) | DocumentSwitches(note);
        if (Equals(note, "Discoverable", "Discoverable")) flags |= KORBANE_DISCOVERABLE;
        if (Equals(note, "FormsAllowed", "All")) flags |= KORBANE_ALL_FORMS;
        if (Equals(note, "ViewsAllowed", "All")) flags |= KORBANE_ALL_VIEWS;
        if (Equals(note, "DesignAllowed", "All")) flags |= KORBANE_DESIGN;
        entry->flags = (WORD)flags;

        Append(&session_->configuration, entry);
        current_ = entry;
        /* Kept open for the UNIDs of the forms and views that follow. */
        currentDb_ = std::move(db);
    }

    void AddFormOrView(NOTEHANDLE note) {
        char name[KORBANE_NAME_SIZE] = {0};
        if (NSFItemGetText(note, "FormName", name, sizeof name) && name[0]) {
            korbane_form* form = (korbane_form*)ORVEK_ALLOC(session_, sizeof(korbane_form), TRUE);
            if (!form) {
                fault_ = kNoMemory;
                return;
            }
            SessionCopyText(form->name, sizeof form->name, name);
            NSFItemGetText(note, "QueryOpenAgent", form->query_open_agent, sizeof form->query_open_agent);
            NSFItemGetText(note, "QuerySaveAgent", form->query_save_agent, sizeof form->query_save_agent);
            form->flags = AccessSwitches(note) | DocumentSwitches(note);
            if (Equals(note, "CallerAgents", "CallerAgentsAllowed")) form->flags |= KORBANE_CALLER_AGENTS;
            fault_ = DesignUNID(currentDb_.get(), name, NOTE_CLASS_FORM, &form->unid);
            Append(&current_->forms, form);
            return;
        }
        if (NSFItemGetText(note, "ViewName", name, sizeof name) && name[0]) {
            korbane_view* view = (korbane_view*)ORVEK_ALLOC(session_, sizeof(korbane_view), TRUE);
            if (!view) {
                fault_ = kNoMemory;
                return;
            }
            SessionCopyText(view->name, sizeof view->name, name);
            view->flags = (WORD)AccessSwitches(note);
            fault_ = DesignUNID(currentDb_.get(), name, NOTE_CLASS_VIEW, &view->unid);
            Append(&current_->views, view);
        }
    }

    LSXLsiSession* session_;
    DBHANDLE config_;
    ScopedDatabase currentDb_;
    korbane_db* current_ = nullptr;
    STATUS last_ = kOK;
    STATUS fault_ = kOK; /* a server fault met while adding an entry */
};

}  // namespace

STATUS LoadKorbaneConfiguration(LSXLsiSession* session, const char* path) {
    if (!session || !path || !path[0]) return kOK;
    /* A configuration database that cannot be opened (a name mistyped, a
     * file gone) is the load's failure, said by name: taken for an empty
     * configuration, it would refuse every database with nothing saying why.
     * The configuration in force stays as it is. */
    ScopedDatabase db;
    STATUS status = OpenDB(session, "", path, db.Out());
    if (status) {
        AddInLogMessageText("Korbane Tolvo: Configuration database '%s' (vadav.ini KorbaneConfigurationDB) "
                            "cannot be opened",
                            status, path);
        return status;
    }
    db.Close();

    char server[MAXUSERNAME] = {0};
    SECKFMGetUserName(server);
    status = NSFDbOpen(path, db.Out());
    if (status) {
        AddInLogMessageText("Failed to load Korbane Configuration database '%s'", status, path);
        return status;
    }
    NOTEID viewId = 0;
    status = NIFFindDesignNoteExt(db.get(), "Servers", NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
    if (status) {
        AddInLogMessageText("Failed to find 'Servers' view in Korbane Configuration database '%s'", status,
                            path);
        return status;
    }
    CleanupKorbaneConfiguration(session);

    /* Declared after the database, so it closes first. */
    ScopedCollection collection;
    status = NIFOpenCollection(db.get(), db.get(), viewId, 0, NULLHANDLE, collection.Out(), nullptr, nullptr,
                               nullptr, nullptr);
    if (status) {
        AddInLogMessageText("Failed to open collection in Korbane Configuration database '%s'", status, path);
        return status;
    }
    std::vector<Entry> entries;
    status = ReadEntries(collection.get(), &entries);
    if (status) {
        AddInLogMessageText("Failed to read collection in Korbane Configuration database '%s'", status, path);
        return status;
    }
    STATUS last = kOK;
    if (!entries.empty()) {
        long serverEntry = FindServerEntry(db.get(), entries, server, &last);
        if (serverEntry >= 0) {
            Loader loader(session, db.get());
            STATUS loaded = loader.Run(entries, (size_t)serverEntry + 1);
            /* The loader's calls come after the server search. */
            if (((size_t)serverEntry + 1 < entries.size() && entries[serverEntry + 1].level != 0) ||
                ServerFault(loaded))
                last = loaded;
        }
    }
    return last;
}

STATUS LoadConfiguredKorbaneConfiguration(LSXLsiSession* session) {
    char name[SESSION_CONFIG_NAME_MAX + 1] = {0};
    OSGetEnvironmentString("KorbaneConfigurationDB", name, sizeof name);
    SessionCopyText(session->config_name, SESSION_CONFIG_NAME_MAX + 1, name);
    if (!name[0]) return kOK;
    STATUS status = LoadKorbaneConfiguration(session, name);
    if (status != kOK)
        AddInLogMessageText(
            "%s: Processing disabled because Korbane configuration database '%s' did not load successfully.",
            status, "Korbane", name);
    else
        AddInLogMessageText("Korbane Tolvo: Configuration database '%s' loaded successfully.", 0, name);
    return status;
}

void CleanupKorbaneConfiguration(LSXLsiSession* session) {
    if (!session) return;
    korbane_db* db = session->configuration;
    while (db) {
        FreeList(session, kFreeFormLine, db->forms);
        FreeList(session, kFreeViewLine, db->views);
        korbane_db* next = db->next;
        OrvekDeallocatePtr(session, kFreeDbLine, kConfigFile, db);
        db = next;
    }
    session->configuration = nullptr;
}

/* ---- lookups ---- */

korbane_db* LSXLsiSession::ValidKorbaneDB(const char* path) {
    if (!path || !path[0]) return nullptr;
    for (korbane_db* db = configuration; db; db = db->next)
        if (strcasecmp(db->path, path) == 0) return db;
    return nullptr;
}

korbane_db* LSXLsiSession::ValidKorbaneDB(TIMEDATE replicaId) {
    for (korbane_db* db = configuration; db; db = db->next)
        if (memcmp(&db->replica_id, &replicaId, sizeof replicaId) == 0) return db;
    return nullptr;
}

bool LSXLsiSession::EnabledForRPC(DBHANDLE handle) {
    char path[MAXPATH + 1] = {0};
    if (!handle || NSFDbPathGet(handle, path, nullptr) != kOK) return false;
    const korbane_db* db = ValidKorbaneDB(path);
    return db && (db->flags & KORBANE_RPC);
}

korbane_db* LSXLsiSession::ValidKorbaneDB(DBHANDLE handle) {
    DBID id;
    if (!handle || NSFDbIDGet(handle, &id) != kOK) return nullptr;
    return ValidKorbaneDB(id);
}

namespace {

/* Forms and views alike: by name (never empty, never longer than a stored
 * name) or by the UNID of the design note (never zero). */
template <class Node>
Node* FindByName(Node* list, const char* name) {
    if (!name || !name[0] || strlen(name) >= KORBANE_NAME_SIZE) return nullptr;
    for (Node* e = list; e; e = e->next)
        if (strcasecmp(e->name, name) == 0) return e;
    return nullptr;
}

template <class Node>
Node* FindByUNID(Node* list, const UNIVERSALNOTEID& unid) {
    if (ZeroUNID(unid)) return nullptr;
    for (Node* e = list; e; e = e->next)
        if (SameUNID(e->unid, unid)) return e;
    return nullptr;
}

}  // namespace

korbane_form* LSXLsiSession::ValidKorbaneForm(korbane_db* db, const char* name) {
    return db ? FindByName(db->forms, name) : nullptr;
}

korbane_form* LSXLsiSession::ValidKorbaneForm(korbane_db* db, UNIVERSALNOTEID unid) {
    return db ? FindByUNID(db->forms, unid) : nullptr;
}

korbane_view* LSXLsiSession::ValidKorbaneView(korbane_db* db, const char* name) {
    return db ? FindByName(db->views, name) : nullptr;
}

korbane_view* LSXLsiSession::ValidKorbaneView(korbane_db* db, UNIVERSALNOTEID unid) {
    return db ? FindByUNID(db->views, unid) : nullptr;
}
