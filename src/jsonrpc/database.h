/* The database object behind the REST and JSON-RPC interfaces: one
 * configured database opened for one request, owning its current document
 * (the note the request names) and its collection. */
#ifndef TOLVO_JSONRPC_DATABASE_H
#define TOLVO_JSONRPC_DATABASE_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekDatabase;
class OrvekRTItem;
class OrvekRTChunk;
class OrvekCollection;
struct korbane_db;

#define ORVEK_SERVER_NAME_MAX 131
#define ORVEK_FILE_PATH_MAX 255

/* One open note of the database object's database. Owns its connected item
 * and defined chunk (none until the rich-text layer connects them). */
class OrvekDocument {
public:
    /* Around a note the caller opened; the document closes it. */
    OrvekDocument(LSXLsiSession* session, OrvekDatabase* database, NOTEHANDLE note);
    /* Opens the note by UNID; the outcome is in error_code. */
    OrvekDocument(LSXLsiSession* session, OrvekDatabase* database, const UNIVERSALNOTEID* unid);
    ~OrvekDocument();
    OrvekDocument(const OrvekDocument&) = delete;
    OrvekDocument& operator=(const OrvekDocument&) = delete;

    WORD OpenNote();
    WORD OpenNote(const UNIVERSALNOTEID* unid);
    void CloseNote();
    /* Connects (createFlag 1: creates) the named rich-text item of the note,
     * its "Everything" chunk becoming the document's chunk; an item already
     * connected under that name stays. No name: drops item and chunk. 0 or a
     * status (the document is then left without item). */
    WORD ConnectRTItem(const char* itemName, int createFlag);
    /* Defines the document's chunk on its item ("Body" connected first when
     * there is none); empty means "Everything". 0 or a status. */
    WORD DefineRTChunk(const char* definition);
    /* Runs the named agent on the open note; its output, each line feed and
     * NUL as "<br>", is left in the session's scratch. With QuerySave='yes'
     * a "SaveOptions" of "0" is removed first. 1028 without a name; 0
     * without an open note; else the status of the last step. */
    WORD RunAgent(const char* agentName, const char* properties);
    /* Adds the note to the named folder or removes it: 0 or a status (1028
     * for no name, no open note or no such folder). */
    WORD AddToFolder(const char* folderName);
    WORD RemoveFromFolder(const char* folderName);

    /* Properties of the document (doc_prop_table: Authors and Readers, both
     * read-only texts the object answers itself, empty). GetPropertyText
     * empties the buffer and returns the length written (0); setting either
     * posts "Unable to set read-only property" and changes nothing; the
     * number forms answer 0. */
    WORD GetPropertyText(const char* name, char* buffer, WORD maxLength);
    WORD SetPropertyText(const char* name, const char* value, WORD valueLength);
    double GetPropertyNumber(const char* name);
    WORD SetPropertyNumber(const char* name, double value);

    WORD error_code = 0;
    WORD error_class = 0;
    LSXLsiSession* session;
    OrvekRTItem* item = nullptr;
    OrvekRTChunk* chunk = nullptr;
    OrvekDatabase* database;
    UNIVERSALNOTEID unid{};
    NOTEHANDLE note_handle = NULLHANDLE;

private:
    void DropItemAndChunk();
    WORD ChangeFolder(const char* folderName, bool add);
};

class OrvekDatabase {
public:
    /* Opens the database on this server when the path is configured; the
     * outcome is in error_code (kBadArgument when not configured, else OpenDB's). */
    OrvekDatabase(LSXLsiSession* session, const char* server, const char* filePath);
    ~OrvekDatabase();
    OrvekDatabase(const OrvekDatabase&) = delete;
    OrvekDatabase& operator=(const OrvekDatabase&) = delete;

    /* The current document's note handle, 0 without one. */
    NOTEHANDLE CurrentNoteHandle() const;
    /* Whether a handle a request names is a note this request holds open:
     * the current document's, or the one its connected item is bound to.
     * Never for 0. */
    bool HoldsNote(DWORD handle) const;
    /* Makes the note with that UNID the current document: 0 when it is open,
     * else the document's error code. */
    WORD OpenNote(const UNIVERSALNOTEID* unid);
    /* Deletes the current document (closing its note); returns 0. */
    WORD CloseNote();

    /* Properties of the database (db_prop_table: DefaultForm, FilePath,
     * Server and Title, read-only texts). GetPropertyText writes the value,
     * cut to maxLength bytes, and returns its length (0 and error 6411 while
     * the database is not open); setting posts "Unable to set read-only
     * property" and changes nothing; the number forms answer 0. */
    WORD GetPropertyText(const char* name, char* buffer, WORD maxLength);
    WORD SetPropertyText(const char* name, const char* value, WORD valueLength);
    double GetPropertyNumber(const char* name);
    WORD SetPropertyNumber(const char* name, double value);

    WORD error_code = 0;
    WORD error_class = 0;
    LSXLsiSession* session;
    OrvekCollection* collection = nullptr;
    OrvekDocument* current_document = nullptr;
    char server_name[ORVEK_SERVER_NAME_MAX + 1] = {0};
    char file_path[ORVEK_FILE_PATH_MAX + 1] = {0};
    DBHANDLE db_handle = NULLHANDLE;
    korbane_db* configuration = nullptr;
};

#endif
