/* The document JSON reader: JSON bodies of POST, PUT and PATCH turned into
 * items of notes (one member, one item), documents created one by one or as
 * a batch, updates that replace or patch, and the authors stamp. */
#ifndef TOLVO_FILTER_DOCJSON_H
#define TOLVO_FILTER_DOCJSON_H

#include <vadav/types.h>

#include <stddef.h>

#include <string>

struct cJSON;
class LSXLsiSession;
class OrvekDatabase;

/* Room of the reader's error text (the router's error_text). */
#define REST_ERROR_TEXT_SIZE 256
/* Room of the batch text. */
#define REST_BATCH_TEXT_SIZE 28

/* Writes one member as one item of the database object's current note.
 * itemName null: the member's name; names are LMBCS (ParseDocumentJSON).
 * *changed is set when the note changed. 0, or a status; a value that cannot
 * be stored as given (a text beyond 16000 bytes, a number out of range, a
 * date that does not exist, an object or list entry of no item type) is
 * refused, the reason in *reason when given, and the note left as it was. */
STATUS UpdateRESTItemFromJSON(OrvekDatabase* database, const cJSON* member, const char* itemName,
                              DWORD* changed, std::string* reason = nullptr);

/* Creates the documents of a body (one object, or an array of objects: a
 * batch). The UNID of the last document saved goes to *unid; for a batch its
 * number goes to batchText. badJson is set for a body that is not JSON;
 * errorText (REST_ERROR_TEXT_SIZE) receives a reason to give the client.
 * 0 when every document was saved, else the first failure's status. */
STATUS CreateRESTDocWithJSON(OrvekDatabase* database, const char* body, size_t length, const char* properties,
                             DWORD batchAllowed, UNIVERSALNOTEID* unid, DWORD* badJson, char* batchText,
                             DWORD computeWithForm, const char* computeForm, char* errorText);

/* Writes a JSON object over the database object's current (open) note:
 * replaceAll deletes first the items the object does not name (PUT), else
 * only named members are written (PATCH). Same outputs as creation. */
STATUS UpdateRESTNoteWithJSON(OrvekDatabase* database, const char* body, size_t length, const char* properties,
                              DWORD replaceAll, DWORD* badJson, DWORD computeWithForm, const char* computeForm,
                              char* errorText);

/* The JSON import of the scripting methods (source kinds 1 to 4: URL, file,
 * request body, inline text). One member as one item (objects one level
 * deep as "Outer.Inner", arrays as text lists, unchanged values skipped);
 * 1028 when the item is absent and new items are not allowed. */
STATUS UpdateItemFromJSON(LSXLsiSession* session, NOTEHANDLE note, const cJSON* member, DWORD allowNew,
                          DWORD nested, DWORD* changed);
/* One document per object ("Form=", "ChildOf=" of the properties); *count of
 * those saved. */
STATUS CreateAllWithJSON(LSXLsiSession* session, DBHANDLE db, WORD sourceKind, const char* json,
                         const void* unused, const char* properties, DWORD* count, DWORD* badJson);
/* The documents named by their "@unid" members ("AllowNewItems="). */
STATUS UpdateAllWithJSON(LSXLsiSession* session, DBHANDLE db, WORD sourceKind, const char* json,
                         const void* unused, const char* properties, DWORD* badJson);
/* One open note (or the rich-text item's note, saved through the item): the
 * element whose "@unid" names it, or the root when none carries one; 1028
 * when elements name other notes only (nothing written); kUnreadableJSON
 * (badJson set) or kUnusableJSON for a source that does not parse or
 * cannot be used (JSONInStatus), kUnusableJSON for a root that is no
 * object nor array. */
class OrvekRTItem;
STATUS UpdateNoteWithJSON(LSXLsiSession* session, OrvekRTItem* item, DBHANDLE db, NOTEHANDLE note, WORD sourceKind,
                          const char* json, const char* properties, DWORD replaceAll, DWORD* badJson);

/* The field-error callback of compute-with-form: the field and the phase of
 * the failure, and the last line of the message, into ctx (a text of
 * REST_ERROR_TEXT_SIZE); always 1 (stop). */
WORD CWFCallback(const void* field, WORD phase, STATUS error, DHANDLE text, WORD textLength, void* ctx);

#endif
