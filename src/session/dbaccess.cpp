/* Database and note access: databases are opened with a names list of the
 * requesting user so that the access control list decides; notes by NoteID,
 * UNID or design-element name, and renamed design-element copies. */
#include "session/dbaccess.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/paths.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kNoteOpenAlways = 0x0100;
constexpr WORD kDefaultFormId = SPECIAL_ID_NOTE | NOTE_CLASS_FORM;
constexpr WORD kIconNoteId = SPECIAL_ID_NOTE | NOTE_CLASS_ICON;
constexpr int kMaxCopyNumber = 9998;

void LoadStatusText(STATUS status, char* buffer, WORD size) {
    buffer[0] = '\0';
    OSLoadString(NULLHANDLE, status, buffer, size);
}

WORD DesignClassFor(const char* pattern) {
    return pattern && strcmp(pattern, "*") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
}

/* Replaces the hide letters 'w' and 'n' among the first 64 characters of
 * $Flags by the one given. */
void PutDesignFlag(NOTEHANDLE note, char letter) {
    char flags[66] = {0};
    NSFItemGetText(note, "$Flags", flags, 65);
    std::string kept;
    for (size_t i = 0; flags[i] && i < 64; ++i)
        if (flags[i] != 'w' && flags[i] != 'n') kept.push_back(flags[i]);
    kept.push_back(letter);
    NSFItemSetText(note, "$Flags", kept.c_str(), MAXWORD);
}

bool PropertyIsYes(const char* props, const char* key, char* buffer) {
    return props && ExtractProperty(props, key, buffer) && strcasecmp(buffer, "Yes") == 0;
}

/* The copy's name: the copy name when no form-class element of the pattern
 * has it, else the first free of the name followed by 1, 2, ... */
void ChooseCopyName(DBHANDLE db, const char* copyName, const char* pattern, bool htmlMode, char* chosen) {
    snprintf(chosen, DESIGN_COPY_NAME_MAX + 1, "%s", copyName);
    if (!htmlMode) return;
    NOTEID existing = 0;
    if (NIFFindDesignNoteExt(db, chosen, NOTE_CLASS_FORM, pattern, &existing, 0) != kOK) return;
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        std::string candidate = std::string(copyName) + std::to_string(n);
        snprintf(chosen, DESIGN_COPY_NAME_MAX + 1, "%s", candidate.c_str());
        if (NIFFindDesignNoteExt(db, chosen, NOTE_CLASS_FORM, pattern, &existing, 0) != kOK) return;
    }
}

void DecryptIfSealed(NOTEHANDLE note, int decrypt, ENCRYPTION_KEY* key) {
    if (!decrypt) return;
    BOOL isSigned = FALSE, isSealed = FALSE;
    NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed);
    if (isSealed) NSFNoteDecrypt(note, 0, key);
}

}  // namespace

STATUS OpenDB(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* retDb) {
    if (retDb) *retDb = NULLHANDLE;
    if (!path || !path[0]) {
        OrvekPostMessage("RAVIK: Invalid database name");
        return kNotFound;
    }
    if (!session || !retDb) return kBadParam;

    char full[MAXPATH + 1] = {0};
    if (server && server[0] && server[0] != ' ') {
        STATUS status = OSPathNetConstruct(nullptr, server, path, full);
        if (status) {
            LoadStatusText(status, session->error_text, sizeof session->error_text);
            OrvekPostMessage("RAVIK: Invalid server-database name");
            return status;
        }
    } else {
        /* A path cut to fit would name another database. */
        if (strlen(path) >= MAXPATH) {
            LoadStatusText(kBadPath, session->error_text, sizeof session->error_text);
            OrvekPostMessage("RAVIK: Invalid database name");
            return kBadPath;
        }
        snprintf(full, sizeof full, "%s", path);
    }

    /* Never the server's own identity on behalf of a request (only the
     * administration tool sets server_identity), nor a names list short of
     * the user's groups (a group's deny entry would not apply): a names list
     * that cannot be built fails the open. */
    ScopedMemory names;
    STATUS status = kOK;
    if (session->server_identity) {
        status = NSFDbOpen(full, retDb);
    } else if ((status = NSFBuildNamesList(session->user_name, 0, names.Out())) == kOK) {
        LockedBlock list(names.get());
        if (list)
            list.as<NAMES_LIST>()->Authenticated =
                NAMES_LIST_AUTHENTICATED | NAMES_LIST_PASSWORD_AUTHENTICATED;
        status = NSFDbOpenExtended(full, 0, names.get(), nullptr, retDb, nullptr, nullptr);
    }
    names.Close();
    if (status) {
        *retDb = NULLHANDLE;
        OrvekPostMessage("RAVIK: Unable to open database.");
        LoadStatusText(status, session->error_text, sizeof session->error_text);
        return status;
    }
    /* A member of a remote procedure call reaches no database the router
     * would refuse it, whatever path it names. */
    if (session->rpc_databases_only && !session->server_identity && !session->EnabledForRPC(*retDb)) {
        NSFDbClose(*retDb);
        *retDb = NULLHANDLE;
        snprintf(session->error_text, sizeof session->error_text,
                 "Database '%s' not enabled for Remote Procedure Calls", path);
        AddInLogMessageText("Korbane Tolvo: %s", 0, session->error_text);
        return kNoAccess;
    }
    return kOK;
}

bool MessagesSuppressed(const LSXLsiSession* session) {
    return session && session->internal && session->internal->suppress_messages;
}

STATUS OpenNoteInDB(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, const char* designName,
                    const char* pattern, const char* copyName, NOTEHANDLE* retNote, WORD openFlags,
                    int decrypt, ENCRYPTION_KEY* retKey) {
    if (!retNote) return kBadParam;
    *retNote = NULLHANDLE;
    if (!session) return kBadParam;
    if (designName) {
        const char* p = pattern ? pattern : "";
        STATUS status = NIFFindDesignNoteExt(db, designName, DesignClassFor(p), p, &noteId, 0);
        if (status) {
            if (!MessagesSuppressed(session)) {
                snprintf(session->message_buffer, sizeof session->message_buffer,
                         "RAVIK: Unable to find design element '%s'.", designName);
                OrvekPostMessage(session->message_buffer);
            }
            return status;
        }
    }

    ScopedNote note;
    STATUS status = openFlags ? NSFNoteOpenExt(db, noteId, (DWORD)openFlags | kNoteOpenAlways, note.Out())
                              : NSFNoteOpen(db, noteId, kNoteOpenAlways, note.Out());
    if (status) {
        OrvekPostMessage("RAVIK: Unable to find note using NoteID.");
        LoadStatusText(status, session->work_text, 1024);
        OrvekPostMessage(session->work_text);
        return status;
    }
    DecryptIfSealed(note.get(), decrypt, retKey);
    if (!copyName || !copyName[0]) {
        *retNote = note.Release();
        return kOK;
    }

    ScopedNote copy;
    status = NSFNoteCopy(note.get(), copy.Out());
    if (status) return status;
    ORIGINATORID oid;
    STATUS oidStatus = NSFDbGenerateOID(db, &oid);
    if (oidStatus == kOK) NSFNoteSetInfo(copy.get(), _NOTE_OID, &oid);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy.get(), _NOTE_ID, &zero);

    const char* props = session->operation_properties;
    char* value = session->work_text;
    bool htmlMode = true;
    if (props && props[0] && ExtractProperty(props, "DesignToHTML=", value) && strcasecmp(value, "No") != 0)
        htmlMode = false;
    char name[DESIGN_COPY_NAME_MAX + 1];
    ChooseCopyName(db, copyName, pattern ? pattern : "", htmlMode, name);
    if (htmlMode || PropertyIsYes(props, "HideFromWeb=", value))
        PutDesignFlag(copy.get(), 'n');
    else if (PropertyIsYes(props, "HideFromVadav=", value))
        PutDesignFlag(copy.get(), 'w');
    NSFItemSetText(copy.get(), "$TITLE", name, MAXWORD);
    NSFItemSetText(copy.get(), "$$ScriptName", name, MAXWORD);
    /* The copy is handed over even when it got no new OID; the status says so. */
    *retNote = copy.Release();
    return oidStatus;
}

STATUS OpenNoteByUNIDInDB(LSXLsiSession* session, DBHANDLE db, UNIVERSALNOTEID unid, NOTEHANDLE* retNote,
                          WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey) {
    (void)session;
    if (!retNote) return kBadParam;
    *retNote = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpenByUNID(db, &unid, openFlags, &note);
    if (status) {
        OrvekPostMessage("RAVIK: Unable to find note using Universal ID.");
        return status;
    }
    DecryptIfSealed(note, decrypt, retKey);
    *retNote = note;
    return kOK;
}

STATUS OpenNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteId,
                const char* designName, const char* pattern, const char* copyName, DBHANDLE* retDb,
                NOTEHANDLE* retNote, WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey) {
    if (!retDb || !retNote) return kBadParam;
    *retDb = NULLHANDLE;
    *retNote = NULLHANDLE;
    ScopedDatabase db;
    STATUS status = OpenDB(session, server, path, db.Out());
    if (status) return status;
    ScopedNote note;
    status = OpenNoteInDB(session, db.get(), noteId, designName, pattern, copyName, note.Out(), openFlags,
                          decrypt, retKey);
    if (status) return status; /* the note (even a copy without its OID), then the database */
    *retDb = db.Release();
    *retNote = note.Release();
    return kOK;
}

STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path, UNIVERSALNOTEID unid,
                      DBHANDLE* retDb, NOTEHANDLE* retNote, WORD openFlags, int decrypt,
                      ENCRYPTION_KEY* retKey) {
    if (!retDb || !retNote) return kBadParam;
    *retDb = NULLHANDLE;
    *retNote = NULLHANDLE;
    ScopedDatabase db;
    STATUS status = OpenDB(session, server, path, db.Out());
    if (status) return status;
    ScopedNote note;
    status = OpenNoteByUNIDInDB(session, db.get(), unid, note.Out(), openFlags, decrypt, retKey);
    if (status) return status;
    *retDb = db.Release();
    *retNote = note.Release();
    return kOK;
}

STATUS CloseNote(DBHANDLE db, NOTEHANDLE note) {
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
    return kOK;
}

STATUS GetDefaultFormName(DBHANDLE db, char* buffer) {
    if (!db || !buffer) return kBadArgument;
    buffer[0] = '\0';
    NOTEID id = 0;
    STATUS status = NSFDbGetSpecialNoteID(db, kDefaultFormId, &id);
    if (status) return status;
    ScopedNote note;
    status = NSFNoteOpen(db, id, 0, note.Out());
    if (status) return status;
    NSFItemConvertToText(note.get(), "$TITLE", buffer, DEFAULT_FORM_NAME_SIZE, ',');
    if (char* comma = strchr(buffer, ',')) *comma = '\0';
    return kOK;
}

STATUS GetDefaultFormNameByPath(LSXLsiSession* session, const char* server, const char* path, char* buffer) {
    if (!path || !path[0] || !buffer) return kBadArgument;
    buffer[0] = '\0';
    ScopedDatabase db;
    STATUS status = OpenDB(session, server, path, db.Out());
    if (status) return status;
    return GetDefaultFormName(db.get(), buffer);
}

namespace {

/* The icon note's item as text; false when any step fails. */
bool IconItemText(DBHANDLE db, const char* item, char* buffer, WORD size) {
    buffer[0] = '\0';
    NOTEID id = 0;
    if (!db || NSFDbGetSpecialNoteID(db, kIconNoteId, &id) != kOK) return false;
    ScopedNote note;
    if (NSFNoteOpen(db, id, 0, note.Out()) != kOK) return false;
    NSFItemConvertToText(note.get(), item, buffer, size, ',');
    return true;
}

}  // namespace

WORD RESTDbAPIEnabled(DBHANDLE db, WORD defaultValue) {
    char text[3];
    if (!IconItemText(db, "$AllowRESTDbAPI", text, sizeof text) || !text[0]) return defaultValue;
    return (WORD)atoi(text);
}

int AdvancedHTMLGenarationEnabled(DBHANDLE db, int defaultValue) {
    char text[2];
    if (!IconItemText(db, "$AllowPost8HTML", text, sizeof text)) return defaultValue;
    if (text[0] == '1') return 1;
    if (text[0] == '0') return 0;
    return defaultValue;
}

STATUS FindFilepathFromReplica(LSXLsiSession* session, const DBID* replicaId, char* retPath) {
    if (!session || !replicaId || !retPath) return kBadArgument;
    retPath[0] = '\0';
    OSGetDataDirectory(session->message_buffer);
    ScopedDatabase dir;
    STATUS status = NSFDbOpen(session->message_buffer, dir.Out());
    if (status == kOK) status = NSFDbLocateByReplicaID(dir.get(), replicaId, retPath, MAXPATH - 1);
    if (status)
        snprintf(retPath, MAXPATH, "__%08lX%08lX.nsf", (unsigned long)replicaId->Innards[1],
                 (unsigned long)replicaId->Innards[0]);
    return status;
}

STATUS AppendKorbaneAuthorsItem(LSXLsiSession* session, NOTEHANDLE note) {
    if (!session || !note || !(session->request_flags & 0x1)) return kOK;
    BYTE* scratch = reinterpret_cast<BYTE*>(session->scratch);
    memset(scratch, 0, 1000);
    const char* names[2] = {nullptr, nullptr};
    int count = 0;
    if (session->user_name[0]) names[count++] = session->user_name;
    session->work_text[0] = '\0';
    if (SECKFMGetUserName(session->work_text) == kOK && session->work_text[0] &&
        strcmp(session->work_text, session->user_name) != 0)
        names[count++] = session->work_text;
    ByteWriter out(scratch, SESSION_SCRATCH_SIZE);
    out.U16((WORD)count);
    for (int i = 0; i < count; ++i) out.U16((WORD)strlen(names[i]));
    for (int i = 0; i < count; ++i) out.Bytes(names[i], strlen(names[i]));
    if (!out.ok()) return kValueTooBig;
    return NSFItemAppend(note, ITEM_SUMMARY | ITEM_READWRITERS | ITEM_NAMES, "KorbaneAuthors", 14, TYPE_TEXT_LIST,
                         scratch, (DWORD)out.offset());
}
