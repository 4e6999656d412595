/* The alteration of a parsed HTML tree from a note's MIME body before it is
 * printed back or converted: attachment captions and download links
 * collected, referenced attachments marked, links renamed, a link added for
 * an attachment nothing refers to, cid: images written to files. */
#ifndef TOLVO_IMPORT_ALTER_H
#define TOLVO_IMPORT_ALTER_H

#include "import/import.h"

struct attachment_chain_node;

/* Modes: the state's operation code. Pointer operands 1 and 2 are the
 * mode's arguments A and B:
 * 1 collect: A is the address of the head of a list the walk appends to;
 * 3 add a link: A is the address of a pointer to the attachment's node;
 * 4 mark: the item's attachment chain gets its referenced marks;
 * 5 rename: A the old attachment name, B the new one (texts);
 * 6 cid images: A the directory (text), B the image_packet list. */
#define ALTER_COLLECT 1
#define ALTER_ADD_LINK 3
#define ALTER_MARK 4
#define ALTER_RENAME 5
#define ALTER_CID_IMAGES 6

/* Room of every URL, path and value the alteration assembles, NUL included;
 * what does not fit is refused (logged, the element left as it was). */
#define ALTER_TEXT_SIZE 4096

/* Prepares the context's unit factors and character set, alters the tree
 * unless the parser counted errors, and frees the context's style sheets.
 * 2 after parser errors, 1 after warnings, else the context's status. The
 * parser's tables stay built. Its callers are the item's attachment
 * synchronisation and cid-image conversion (filter/mimebody.cpp). */
WORD AlterParsedHTML(const char* options, chunkproc_info* generation, HTMLImportContext* ctx);

/* Walks first, its following siblings and their descendants in the mode of
 * the state's operation code. */
void RecurseAlterParsedHTML(chunkproc_info* generation, HTMLImportContext* ctx, Node* first, WORD depth);

/* ---- Shared by the alteration's files. ---- */

/* The attachment name of a download link's href ("OpenAttachment" URL:
 * after the last "/"; "/$File/" URL: after it), or null. */
const char* DownloadLinkName(const char* href);

/* The download-link URL of an attachment into out (ALTER_TEXT_SIZE bytes);
 * false (logged, out empty) when it does not fit. */
bool DownloadLinkURL(chunkproc_info* generation, const char* path, const char* name, char* out);

/* A new start-tag element; null without memory. */
Node* NewAlterElement(const char* name);
/* Puts an attribute in front of the element's list; false without memory. */
bool PrependAttribute(Node* node, const char* name, const char* value);
/* The attachment icon image: img with src, border "0" and alt. */
Node* NewAttachmentIcon(chunkproc_info* generation, const char* alt);

/* A chain node with name and second name (both cut to 255 characters) and
 * their LMBCS forms in the context's character set; null without memory. */
attachment_chain_node* NewAlterChainNode(HTMLImportContext* ctx, const char* name, size_t name_length,
                                         const char* second);

/* Mode 3: the hr and download link appended to the body. */
void AppendAttachmentLink(chunkproc_info* generation, HTMLImportContext* ctx, Node* body);

/* The suffix of a picture's file named without one, by its image type. */
const char* PictureSuffixOfType(WORD type);

/* Mode 6: an img's cid: source; true when the rule took the element (its
 * children are then not walked). */
bool AlterCidImage(chunkproc_info* generation, HTMLImportContext* ctx, Node* node);
/* Mode 6: background and style cid: references of table, th, tr, td, div and
 * p; true when one was rewritten. */
bool AlterCidAttributes(chunkproc_info* generation, HTMLImportContext* ctx, Node* node);

/* Sets the element's attribute value (a copy; the old one freed); false
 * without memory. */
bool ReplaceAttributeValue(AttVal* attribute, const char* value);

#endif
