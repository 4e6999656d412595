/* What the conversion of one a element gathers before it writes: href, link
 * text, anchor part, this document's and database's identities, shared by the
 * link kinds (links.cpp, doclinks.cpp, linkfiles.cpp). */
#ifndef TOLVO_IMPORT_LINK_REQUEST_H
#define TOLVO_IMPORT_LINK_REQUEST_H

#include <string>

#include "import/import.h"

/* A UNID as 32 hexadecimal digits, and the text of none. */
#define LINK_UNID_DIGITS 32
extern const char kNoUNID[LINK_UNID_DIGITS + 1];

struct link_request {
    Node* a = nullptr;
    std::string href;        /* after "~clipbrd.ncf" and the editor's "../" prefixes */
    const char* text = nullptr; /* the link text in the lexer's buffer, or null */
    WORD text_length = 0;
    std::string anchor;      /* after the first "#", "%20" as blanks */
    bool has_anchor = false;
    std::string title;       /* empty when none */
    char document_unid[LINK_UNID_DIGITS + 1] = "";
};

/* This database's replica ID as 16 digits (high word first), looked up once
 * per import; empty without one. */
const char* ReplicaText(chunkproc_info* state, HTMLImportContext* context);
/* The database's default view UNID, looked up once per import. */
const char* DefaultViewUNID(chunkproc_info* state, HTMLImportContext* context);
/* The staged link written by the link builder (the fields cleared after). */
STATUS WriteStagedLink(chunkproc_info* state, WORD kind, const char* replica, const char* view,
                       const char* note, const char* popup, const char* hint, const char* anchor, const char* text,
                       WORD length, Node* text_node, HTMLImportContext* context);

/* Doclinks (doclinks.cpp): true when the href is one; the status is left in *status. */
bool PathDoclink(chunkproc_info* state, HTMLImportContext* context, const link_request& link, STATUS* status);
bool VadavDoclink(chunkproc_info* state, HTMLImportContext* context, link_request& link, STATUS* status);

/* Attachments of this document (linkfiles.cpp). */
bool RIdivaAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                          STATUS* status);
bool FileAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                        STATUS* status);
bool ImageViewAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                             STATUS* status);

/* The href as a browser sends it: the space references the parser keeps in
 * attribute values ("&nbsp;", "&#160;") and the characters beyond ASCII of
 * its path, query and fragment percent-encoded in UTF-8. */
std::string HrefAsSent(const char* href);

/* An a element's href resolved against the import's base path as a browser
 * resolves a relative reference: a scheme or "//" kept, "/x" from the
 * base's root, "?q" and "#f" on the base, other paths beside it with "."
 * and ".." segments taken out. A path base counts from the server's root. */
std::string ResolveImportHref(const std::string& basePath, const std::string& href);

/* The text with its percent escapes ("%C3%BC") decoded into their bytes. */
std::string PercentDecoded(const std::string& text);

/* Case-blind search and prefix tests. */
const char* FindNoCase(const std::string& text, const char* part);
bool BeginsNoCase(const std::string& text, const char* prefix);

#endif
