/* Design elements: creation of forms, subforms, pages, shared fields, image
 * and file resources with the items that make them recognised; removal of
 * stored forms from documents; lookups by kind and name; icon helpers. */
#ifndef TOLVO_SESSION_DESIGN_H
#define TOLVO_SESSION_DESIGN_H

#include <vadav/types.h>

class LSXLsiSession;

/* Design flag patterns that find an existing element of each creatable class. */
#define DESIGN_PATTERN_FORM "-U-W"
#define DESIGN_PATTERN_SUBFORM "+U"
#define DESIGN_PATTERN_PAGE "(+-*W"
#define DESIGN_PATTERN_SHARED_FIELD "*"
#define DESIGN_PATTERN_IMAGE_RESOURCE "+i"
#define DESIGN_PATTERN_FILE_RESOURCE "(+g=-/*"

/* className: "Form", "Subform", "Page", "Shared Field", "Image Resource" or
 * "File Resource" (any case). The element name is also the title. Returns 0
 * when the database cannot be opened or the element exists and overwrite is
 * 0 (nothing changes); 259 for another class; else the save's status. */
STATUS CreateDesignNote(LSXLsiSession* session, const char* className, const char* server, const char* path,
                        const char* name, const char* pattern, const char* bodyItem, int overwrite,
                        const char* properties);
/* Brings the database's design index up to date after a design element was
 * saved; its status is not the save's. */
STATUS RefreshDesignCollection(DBHANDLE database);
/* Removes a stored form (and with RemoveFields='yes' its fields) from a note
 * the caller owns and saves. */
STATUS UnstoreFormInternal(LSXLsiSession* session, NOTEHANDLE note, const char* properties,
                           int keepMailFields);

/* Lookups: 1 when the element exists (NoteID stored when noteId is given), 0 otherwise. */
int ViewExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FolderExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FormExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
/* The form of that name: 0 with its NoteID, kNotFound when there is none,
 * or the status of a lookup that failed. */
STATUS FindForm(DBHANDLE db, const char* name, NOTEID* noteId);
int SubformExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int PageExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int ThemeExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int StyleSheetExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FileResourceExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int CustomControlExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int JSLibraryExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId, int serverSide);
int LSLibraryExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int SharedFieldExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
/* A '?' or '!' and what follows (a URL command) is not part of the name.
 * (Its size: ReadImageResourceSize, attach/graphics.h.) */
int ImageResourceExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);

/* Rows "EXT,base64 GIF", null-terminated; row 0 is "DEFAULT". */
extern const char* const file_icon_table[];
/* The base64 GIF of the icon of the file's type (constant text). */
const char* FileIconByExtension(const char* fileName);

/* Font file (fontPath holds 64 bytes) and point size for drawing text into
 * icons; 0 when an out pointer is null, else 1. */
int IconFont(LSXLsiSession* session, const char* text, const char* properties, int useDefaults,
             char* fontPath, DWORD* pointSize);

#endif
