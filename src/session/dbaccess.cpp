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

#include "session/props.h"
#include "session/session.h"

WORD GlobalSuppressMessages = 0;

namespace {

constexpr WORD kNoteOpenAlways = 0x0100;
constexpr WORD kDefaultFormId = SPECIAL_ID_NOTE | NOTE_CLASS_FORM;
constexpr WORD kIconNoteId = SPECIAL_ID_NOTE | NOTE_CLASS_ICON;
constexpr int kMaxCopyNumber = 9998;
constexpr STATUS kBadArgument = 257;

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
    if (NIFFindDesignNoteExt(db, chosen, NOTE_CLASS_FORM, pattern, &existing, 0) != NOERROR) return;
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        char number[8];
        snprintf(number, sizeof number, "%d", n);
        std::string candidate = std::string(copyName) + number;
        snprintf(chosen, DESIGN_COPY_NAME_MAX + 1, "%s", candidate.c_str());
        if (NIFFindDesignNoteExt(db, chosen, NOTE_CLASS_FORM, pattern, &existing, 0) != NOERROR) return;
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
        return ERR_NOT_FOUND;
    }
    if (!session || !retDb) return ERR_BAD_PARAM;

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
            LoadStatusText(ERR_BAD_PATH, session->error_text, sizeof session->error_text);
            OrvekPostMessage("RAVIK: Invalid database name");
            return ERR_BAD_PATH;
        }
        snprintf(full, sizeof full, "%s", path);
    }

    /* Never the server's own identity on behalf of a request, nor a names
     * list short of the user's groups (a group's deny entry would not apply):
     * a names list that cannot be built fails the open. */
    DHANDLE names = NULLHANDLE;
    STATUS status = NSFBuildNamesList(session->user_name, 0, &names);
    if (status == NOERROR) {
        NAMES_LIST* list = (NAMES_LIST*)OSLockObject(names);
        if (list) list->Authenticated = NAMES_LIST_AUTHENTICATED | NAMES_LIST_PASSWORD_AUTHENTICATED;
        status = NSFDbOpenExtended(full, 0, names, nullptr, retDb, nullptr, nullptr);
        if (list) OSUnlockObject(names);
        OSMemFree(names);
    }
    if (status) {
        *retDb = NULLHANDLE;
        OrvekPostMessage("RAVIK: Unable to open database.");
        LoadStatusText(status, session->error_text, sizeof session->error_text);
        return status;
    }
    return NOERROR;
}

STATUS OpenNoteInDB(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, const char* designName,
                    const char* pattern, const char* copyName, NOTEHANDLE* retNote, WORD openFlags,
                    int decrypt, ENCRYPTION_KEY* retKey) {
    if (!retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    if (!session) return ERR_BAD_PARAM;
    if (designName) {
        const char* p = pattern ? pattern : "";
        STATUS status = NIFFindDesignNoteExt(db, designName, DesignClassFor(p), p, &noteId, 0);
        if (status) {
            if (!GlobalSuppressMessages) {
                snprintf(session->message_buffer, sizeof session->message_buffer,
                         "RAVIK: Unable to find design element '%s'.", designName);
                OrvekPostMessage(session->message_buffer);
            }
            return status;
        }
    }

    NOTEHANDLE note = NULLHANDLE;
    STATUS status = openFlags ? NSFNoteOpenExt(db, noteId, (DWORD)openFlags | kNoteOpenAlways, &note)
                              : NSFNoteOpen(db, noteId, kNoteOpenAlways, &note);
    if (status) {
        OrvekPostMessage("RAVIK: Unable to find note using NoteID.");
        LoadStatusText(status, session->work_text, 1024);
        OrvekPostMessage(session->work_text);
        return status;
    }
    DecryptIfSealed(note, decrypt, retKey);
    if (!copyName || !copyName[0]) {
        *retNote = note;
        return NOERROR;
    }

    NOTEHANDLE copy = NULLHANDLE;
    status = NSFNoteCopy(note, &copy);
    if (status) {
        NSFNoteClose(note);
        return status;
    }
    ORIGINATORID oid;
    STATUS oidStatus = NSFDbGenerateOID(db, &oid);
    if (oidStatus == NOERROR) NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);

    const char* props = session->operation_properties;
    char* value = session->work_text;
    bool htmlMode = true;
    if (props && props[0] && ExtractProperty(props, "DesignToHTML=", value) && strcasecmp(value, "No") != 0)
        htmlMode = false;
    char name[DESIGN_COPY_NAME_MAX + 1];
    ChooseCopyName(db, copyName, pattern ? pattern : "", htmlMode, name);
    if (htmlMode || PropertyIsYes(props, "HideFromWeb=", value))
        PutDesignFlag(copy, 'n');
    else if (PropertyIsYes(props, "HideFromVadav=", value))
        PutDesignFlag(copy, 'w');
    NSFItemSetText(copy, "$TITLE", name, MAXWORD);
    NSFItemSetText(copy, "$$ScriptName", name, MAXWORD);
    NSFNoteClose(note);
    *retNote = copy;
    return oidStatus;
}

STATUS OpenNoteByUNIDInDB(LSXLsiSession* session, DBHANDLE db, UNIVERSALNOTEID unid, NOTEHANDLE* retNote,
                          WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey) {
    (void)session;
    if (!retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpenByUNID(db, &unid, openFlags, &note);
    if (status) {
        OrvekPostMessage("RAVIK: Unable to find note using Universal ID.");
        return status;
    }
    DecryptIfSealed(note, decrypt, retKey);
    *retNote = note;
    return NOERROR;
}

STATUS OpenNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteId,
                const char* designName, const char* pattern, const char* copyName, DBHANDLE* retDb,
                NOTEHANDLE* retNote, WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey) {
    if (!retDb || !retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    STATUS status = OpenDB(session, server, path, retDb);
    if (status) return status;
    status = OpenNoteInDB(session, *retDb, noteId, designName, pattern, copyName, retNote, openFlags, decrypt,
                          retKey);
    if (status) {
        if (*retNote) NSFNoteClose(*retNote);
        NSFDbClose(*retDb);
        *retDb = NULLHANDLE;
        *retNote = NULLHANDLE;
    }
    return status;
}

STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path, UNIVERSALNOTEID unid,
                      DBHANDLE* retDb, NOTEHANDLE* retNote, WORD openFlags, int decrypt,
                      ENCRYPTION_KEY* retKey) {
    if (!retDb || !retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    STATUS status = OpenDB(session, server, path, retDb);
    if (status) return status;
    status = OpenNoteByUNIDInDB(session, *retDb, unid, retNote, openFlags, decrypt, retKey);
    if (status) {
        NSFDbClose(*retDb);
        *retDb = NULLHANDLE;
        *retNote = NULLHANDLE;
    }
    return status;
}

STATUS CloseNote(DBHANDLE db, NOTEHANDLE note) {
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
    return NOERROR;
}

STATUS GetDefaultFormName(DBHANDLE db, char* buffer) {
    if (!db || !buffer) return kBadArgument;
    buffer[0] = '\0';
    NOTEID id = 0;
    STATUS status = NSFDbGetSpecialNoteID(db, kDefaultFormId, &id);
    if (status) return status;
    NOTEHANDLE note = NULLHANDLE;
    status = NSFNoteOpen(db, id, 0, &note);
    if (status) return status;
    NSFItemConvertToText(note, "$TITLE", buffer, DEFAULT_FORM_NAME_SIZE, ',');
    if (char* comma = strchr(buffer, ',')) *comma = '\0';
    NSFNoteClose(note);
    return NOERROR;
}

STATUS GetDefaultFormNameByPath(LSXLsiSession* session, const char* server, const char* path, char* buffer) {
    if (!path || !path[0] || !buffer) return kBadArgument;
    buffer[0] = '\0';
    DBHANDLE db = NULLHANDLE;
    STATUS status = OpenDB(session, server, path, &db);
    if (status) return status;
    status = GetDefaultFormName(db, buffer);
    NSFDbClose(db);
    return status;
}

namespace {

/* The icon note's item as text; false when any step fails. */
bool IconItemText(DBHANDLE db, const char* item, char* buffer, WORD size) {
    buffer[0] = '\0';
    NOTEID id = 0;
    if (!db || NSFDbGetSpecialNoteID(db, kIconNoteId, &id) != NOERROR) return false;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return false;
    NSFItemConvertToText(note, item, buffer, size, ',');
    NSFNoteClose(note);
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
    DBHANDLE dir = NULLHANDLE;
    STATUS status = NSFDbOpen(session->message_buffer, &dir);
    if (status == NOERROR) {
        status = NSFDbLocateByReplicaID(dir, replicaId, retPath, MAXPATH - 1);
        NSFDbClose(dir);
    }
    if (status)
        snprintf(retPath, MAXPATH, "__%08lX%08lX.nsf", (unsigned long)replicaId->Innards[1],
                 (unsigned long)replicaId->Innards[0]);
    return status;
}
