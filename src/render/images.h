/* What the picture renderer's files share: the records a picture's scan
 * remembers, the source writer of pictures stored in the rich text, and the
 * offset of a record inside its item value. */
#ifndef TOLVO_RENDER_IMAGES_H
#define TOLVO_RENDER_IMAGES_H

#include <string>

#include "records/records.h"
#include "render/render.h"

/* The last record of each kind among a picture's records. */
struct image_scan {
    record_storage* graphic = nullptr;
    record_storage* image_header = nullptr;
    record_storage* bitmap_header = nullptr;
    record_storage* caption = nullptr;
    record_storage* alt_text = nullptr;
    record_storage* wrap = nullptr;
    record_storage* valign = nullptr;
    record_storage* storage_link = nullptr;
    record_storage* map = nullptr;
    record_storage* idname = nullptr;
    record_storage* border = nullptr;
    WORD image_type = 1; /* as StoredImageKind reads it */
    bool png_header = false; /* a PNG header record follows the image header */
};

/* The byte offset, in the item value, of the record after node: the type
 * word and every record back to the holder's first (odd lengths padded). */
WORD CalculateImageOffsetWord(const body_item* holder, const record_storage* node);

/* The src value after " src=\"" of a picture stored in the rich text, with
 * its closing quote: data URI, server URL, MIME cid or written file. */
STATUS WriteEmbeddedImageSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath);

/* The image map of node (an image-map record, or a BEGIN of one), or null. */
record_storage* FindImageMap(record_storage* node);
/* The map's name, as its map element and the picture's usemap give it. */
void ImageMapName(const xml_properties_info* ctx, const record_storage* map, std::string& out);
/* The map element with its areas, before the picture; 0 or a page write's status. */
STATUS WriteImageMap(xml_properties_info* ctx, record_storage* node);

/* The src of the picture's first named image-resource reference, when it
 * has one (true; *status the writes' status): server URL, data URI or cid. */
bool WriteImageResourceSource(xml_properties_info* ctx, const char* relativePath, bool altRecord,
                              STATUS* status);

/* The file name a book gives the picture of a stored (LMBCS) image name,
 * below "imageres/": the name up to "|", as UTF-8, each character a book's
 * file name may not hold (controls, / \ " * : < > ? |, a last ".") or a
 * reader would take for a fragment or an escape (# %) as "_", and ".gif"
 * added to a name without an extension; "" for no name. The
 * page, the manifest and the archive's entry all name the picture by it,
 * each reference percent-encoded as BookImageHref gives it. */
std::string BookImageName(const std::string& stored);
std::string BookImageHref(const std::string& stored);

#endif
