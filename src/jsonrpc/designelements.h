/* Design elements made by the session: a form, subform, page, shared field,
 * image or file resource created in a database and handed back as a
 * rich-text item connected to its body; and the default form's name. */
#ifndef TOLVO_JSONRPC_DESIGNELEMENTS_H
#define TOLVO_JSONRPC_DESIGNELEMENTS_H

class LSXLsiSession;
class OrvekRTItem;

/* kind: "Form", "Image Resource", "Page", "Shared Field", "Subform" or "File
 * Resource" (any case). "URLEncode=Yes" makes "\\" "/", " " "+" and ":" "_"
 * in the name; "Overwrite=Yes" (or a property string without "=", which is
 * then the source file) reuses an element of that name, its body cleared.
 * Image and file resources take "SourceFile=" (or that bare path), read only
 * from the folders files are read from (an image's, which the chunk's file
 * import reads, only from the import folder, also as a name relative to
 * it): another path is refused with a log line before anything is made. An image resource gets the picture from the
 * file in place of its earlier one; a file resource is connected only with a
 * source file and saved unless "OverrideSave=Yes". A new item the caller
 * deletes, or null (unknown kind, no database, a failed create or connect). */
OrvekRTItem* CreateDesignElement(LSXLsiSession* session, const char* kind, const char* server, const char* database,
                                 const char* name, const char* properties);
OrvekRTItem* CreateForm(LSXLsiSession* session, const char* server, const char* database, const char* name,
                        const char* properties);
OrvekRTItem* CreateSubform(LSXLsiSession* session, const char* server, const char* database, const char* name,
                           const char* properties);
OrvekRTItem* CreatePage(LSXLsiSession* session, const char* server, const char* database, const char* name,
                        const char* properties);
OrvekRTItem* CreateSharedField(LSXLsiSession* session, const char* server, const char* database, const char* name,
                               const char* properties);
OrvekRTItem* CreateImageResource(LSXLsiSession* session, const char* server, const char* database,
                                 const char* name, const char* properties);
OrvekRTItem* CreateFileResource(LSXLsiSession* session, const char* server, const char* database, const char* name,
                                const char* properties);

/* The name of the database's default form (at most 63 characters) in the
 * session's scratch, or null when there is none or the database does not
 * open. */
const char* GetDefaultForm(LSXLsiSession* session, const char* server, const char* database);

#endif
