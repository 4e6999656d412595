/* Images of the HTML import: an img or v:imagedata element resolved through
 * its source (zip entries, data URLs, server and base-folder files, MIME
 * parts, attachments, image resources, storage links, copies of graphics
 * already in rich text) into graphic records, with its image map. */
#ifndef TOLVO_IMPORT_IMAGES_H
#define TOLVO_IMPORT_IMAGES_H

#include <string>

#include <vadav/types.h>

#include "import/import.h"
#include "records/chunkproc.h"

/* A note or profile an image chose for deletion, deleted only once the
 * import's records are written. */
struct image_deletion {
    DBHANDLE db;
    NOTEID note_id;        /* 0 for a profile */
    std::string profile;   /* the profile's name */
    image_deletion* next;
};

/* The values of one image element the rules read. */
struct image_element {
    Node* node;
    WORD width, height;
    bool width_given, height_given;
    std::string src;
    const char* usemap;
    WORD border_width;
    bool border_given;
    const char* border_text;
    std::string alignment;
    const char* alt; /* in the item's LMBCS (alt_text, or the blank-alt text) */
    std::string alt_text;
    const char* hspace;
    const char* vspace;
};

/* Longest property texts of a storage link (attachment and URL forms) and an
 * attachment name; what does not fit is refused with 1028. */
#define IMAGE_ATTACHMENT_PROPS_SIZE 512
#define IMAGE_URL_PROPS_SIZE 1024
#define IMAGE_ATTACHMENT_NAME_SIZE 2048
/* Alternate texts written with a copied graphic are cut to this. */
#define IMAGE_ALT_TEXT_MAX 256

/* One img or v:imagedata element into the record list; the status of the
 * last record or builder call (0 when nothing was written), 263 without
 * memory. */
STATUS ImportHTMLGraphic(chunkproc_info* state, HTMLImportContext* context, Node* element, WORD depth);

/* The first attachment part whose file name or second name is name
 * (case-sensitive); null for a null or empty name or no match. */
image_packet* ImageAttachmentFromPackets(image_packet* first, const char* name);

/* ---- Steps of the image import (images_*.cpp, fieldgraphics.cpp). ---- */

/* The rule chain for a resolved element; the status of the forms. */
STATUS ResolveImageSource(chunkproc_info* state, HTMLImportContext* context, image_element& image);
/* Form A: image bytes, wrapped with a border record when attributes ask. */
STATUS EmitImageBytes(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                      const BYTE* data, DWORD length, WORD type);
/* Form B: a file read only below folder (symlinks followed, ".." and
 * backslashes refused): nothing and a log line for a refused path. */
STATUS EmitImageFile(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                     const char* folder, const std::string& path, WORD type, const char* alt);
/* A storage link to an attachment of the note being written, and one to a
 * URL fetched later; 1028 and a log line when the property text does not fit. */
STATUS EmitAttachmentLink(chunkproc_info* state, const image_element& image);
STATUS EmitURLLink(chunkproc_info* state, HTMLImportContext* context, image_element& image);
/* Rules 17 to 20: images held as attachments of other notes; *handled is
 * set when one of them applied. */
STATUS ResolveNoteImage(chunkproc_info* state, HTMLImportContext* context, image_element& image, bool* handled);
/* Deletes what the images chose, after the records were written. */
void RunImageDeletions(HTMLImportContext* context);
/* Frees the pending deletions without running them. */
void DropImageDeletions(HTMLImportContext* context);
/* A field-element URL's graphic copied from rich text; *found is set when it
 * was. The status of the last call. */
STATUS CopyFieldElementGraphic(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                               bool* found);
/* The element's usemap areas after the image. */
STATUS ImportImageMap(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                      STATUS status);

#endif
