/* Database and note access as the requesting web user: opening databases by
 * server and path, notes by NoteID, UNID or design-element name (optionally
 * as a renamed copy), the default form name, icon-note switches and the
 * local path of a replica. Plain functions over Vadav handles. */
#ifndef TOLVO_SESSION_DBACCESS_H
#define TOLVO_SESSION_DBACCESS_H

#include <vadav/note.h>
#include <vadav/types.h>

class LSXLsiSession;

/* Whether the session's engine helpers keep quiet: while its
 * suppress_messages is set they do not compose the messages they would post. */
bool MessagesSuppressed(const LSXLsiSession* session);

/* Buffer size GetDefaultFormName needs. */
#define DEFAULT_FORM_NAME_SIZE 64
/* Longest name a design-element copy gets. */
#define DESIGN_COPY_NAME_MAX 63

/* Stamps the request's user (and the server, when it differs) in the text
 * list "KorbaneAuthors" when the request's flags ask for it; else 0. */
STATUS AppendKorbaneAuthorsItem(LSXLsiSession* session, NOTEHANDLE note);

/* server null, empty or beginning with a blank: the local database. */
STATUS OpenDB(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* retDb);
/* designName non-null: the NoteID comes from the design lookup (pattern "*"
 * looks among shared fields, any other among forms). copyName non-empty:
 * the returned handle is an unsaved copy under a free name. */
STATUS OpenNoteInDB(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, const char* designName,
                    const char* pattern, const char* copyName, NOTEHANDLE* retNote, WORD openFlags,
                    int decrypt, ENCRYPTION_KEY* retKey);
STATUS OpenNoteByUNIDInDB(LSXLsiSession* session, DBHANDLE db, UNIVERSALNOTEID unid, NOTEHANDLE* retNote,
                          WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey);
/* On failure nothing stays open and both handles are 0. */
STATUS OpenNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteId,
                const char* designName, const char* pattern, const char* copyName, DBHANDLE* retDb,
                NOTEHANDLE* retNote, WORD openFlags, int decrypt, ENCRYPTION_KEY* retKey);
STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path, UNIVERSALNOTEID unid,
                      DBHANDLE* retDb, NOTEHANDLE* retNote, WORD openFlags, int decrypt,
                      ENCRYPTION_KEY* retKey);
/* Closes the note, then the database (either may be 0); returns 0. */
STATUS CloseNote(DBHANDLE db, NOTEHANDLE note);

/* buffer holds DEFAULT_FORM_NAME_SIZE bytes; the first $TITLE entry. */
STATUS GetDefaultFormName(DBHANDLE db, char* buffer);
STATUS GetDefaultFormNameByPath(LSXLsiSession* session, const char* server, const char* path, char* buffer);

/* Icon-note switches; any failure gives the default. */
WORD RESTDbAPIEnabled(DBHANDLE db, WORD defaultValue);
int AdvancedHTMLGenarationEnabled(DBHANDLE db, int defaultValue);

/* retPath holds MAXPATH bytes. When no local database has the replica ID,
 * the path is "__" + 16 hexadecimal digits + ".nsf" and the status is not 0. */
STATUS FindFilepathFromReplica(LSXLsiSession* session, const DBID* replicaId, char* retPath);

#endif
