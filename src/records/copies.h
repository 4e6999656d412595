/* Copies of rich text between items: the records of one item written over
 * another through the record sink, note links resolved, and the attached
 * files and OLE objects they name carried to the target note; and the image
 * lists of the exports (image resources named, attached images, the images
 * of a copy with their web addresses). */
#ifndef TOLVO_RECORDS_COPIES_H
#define TOLVO_RECORDS_COPIES_H

#include <string>
#include <vector>

#include <vadav/types.h>

#include "records/records.h"
#include "records/sink.h"

/* Error detail of a rewritten record that found no memory. */
#define COPY_NO_MEMORY_DETAIL 20021
/* Room of an image list entry's name and of the address base. */
#define IMAGE_NAME_SIZE 132

/* One image of a list; nodes are made with new, names with new[], and both
 * belong to the caller. */
struct image_list_entry {
    DWORD ordinal;  /* CopyRTImages: records seen before the image header */
    DWORD resource; /* 1: names an image resource */
    DWORD size;     /* UseAttachmentImages: the attachment's size */
    char* text;     /* an attachment's name, or a base64 image (from character 16) handed in */
    char name[IMAGE_NAME_SIZE]; /* a resource's name, or an image's web address */
    WORD tag;
    image_list_entry* next;
};

/* The state of one copy or image listing. */
struct rtcopy_context {
    LSXLsiSession* session;
    cd_generation_context generation;
    OrvekRTItem* source;
    OrvekRTItem* target; /* null for a listing */
    DWORD same_note;     /* no font merge, no attachments carried */
    DWORD list_wanted;
    DWORD paragraph_pending; /* inside a graphic's run */
    DWORD definition_one;    /* a paragraph definition of id 1 went to the target */
    DWORD images_found;
    image_list_entry* list_head;
    char address_base[IMAGE_NAME_SIZE];
    DWORD records_seen;
    DWORD records_written;
    DWORD byte_offset;
    WORD list_tag;
    /* The target note's items before the copy: its items of the name, and
     * its attachments and OLE information, so that a failed copy takes
     * back what it added and a saved one removes what it replaced. */
    std::vector<BLOCKID> old_items;
    std::vector<BLOCKID> old_attachments;
    /* Within one note: the attachments and OLE objects the copy names,
     * which the old items' removal leaves alone. */
    std::vector<std::string> named_by_copy;
};

/* Replaces the target item's rich text by a copy of the source item's.
 * Between notes (same_note 0) the source note's fonts are merged into the
 * target's table and the attached files and OLE objects that copied
 * hotspots and OLE records name are carried over (through unique temporary
 * files, removed again). Doclinks and note-link resources whose link index
 * does not resolve are left out. The target's items, and the attachments
 * its old rich text names, go only once the copy is saved: after a failure
 * the target note is as it was. 0; 257 for a source item of the name that
 * is not rich text (source error detail 20026); 263; or the status of the
 * sink, a file, an attach or the save. `reserved` has no effect. */
STATUS CopyRTItem(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, DWORD reserved);
STATUS CopyRTItem_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

/* ---- Image lists ---- */

/* Appends to *list an entry for every image resource (resource link of
 * type 3, class 19) the item's rich text names, a formula name evaluated on
 * the item's note; cut at its first "|", at most 131 characters, and not
 * twice with one tag. 0; 257 for an item of the name that is not rich text
 * (error detail 20026); 263; or a formula's compile status. */
STATUS ListRTImages(OrvekRTItem* item, image_list_entry** list, WORD tag);
STATUS ListRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
/* Appends an entry for every attachment of the note named *.jpg, *.jpeg,
 * *.gif or *.png (any case); *found (may be null) becomes 1 when one is
 * added. 1028 without a list pointer, else the status that ended the scan
 * (546 normally). */
STATUS UseAttachmentImages(NOTEHANDLE note, DWORD* found, image_list_entry** list);
/* Copies the source item into the target like CopyRTItem (no attachments
 * carried, the target's attachments kept), framing every graphic with a
 * paragraph before it and an empty text after its run. With a list only
 * the graphics are copied, the images of the entries' base64 texts written
 * first (through the graphic writer, records/services.h; an entry that is
 * no image is left out), and every image's web address goes into its entry. *found (may be
 * null) becomes 1 when an image header was listed. 0, or a status as
 * CopyRTItem; 257 when an address does not fit its entry. */
STATUS CopyRTImages(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, DWORD* found,
                    image_list_entry** list);
STATUS CopyRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
/* Frees a list and its entries' texts. */
void FreeImageList(image_list_entry* list);

/* ---- Internals shared by the copy walkers ---- */

/* The context for a copy into target (the generation context prepared, the
 * first output item open); null with *status set. Free with FreeCopyContext. */
rtcopy_context* NewCopyContext(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, STATUS* status);
void FreeCopyContext(rtcopy_context* context);
/* Walks every item of the source's name in the source note with the walker;
 * 546 and 1540 count as success. */
STATUS WalkSourceItems(rtcopy_context* context, OneCDRecordCallback walker);
/* Closes the copy: on success the chain is saved over the target's items
 * (remove_attachments: with the attachments the old items name); the output
 * is released in every case, and what a failed copy attached is detached. */
STATUS FinishCopy(rtcopy_context* context, STATUS status, bool remove_attachments);
/* Carries the attachment or OLE object a stored record names from the
 * source note to the target note. 0 when there is nothing to carry. */
STATUS CarryAttachment(rtcopy_context* context, const char* record, WORD signature, DWORD length);
/* Copies the attached file of that name (found ignoring case; none: 0,
 * nothing copied) from one note to another under the same name, through a
 * unique temporary file removed after. */
STATUS CarryAttachedFile(NOTEHANDLE from, NOTEHANDLE to, const std::string& name);
/* An OLE object carried from one note to another. */
struct ole_carry {
    OrvekRTItem* item;      /* converts the source's OLE information to host form */
    NOTEHANDLE from, to;
    const char* field_name; /* the target item the object belongs to */
    bool described_only;    /* without its "$OLEOBJINFO" in the source the object stays behind */
};
/* Copies the object of that name (its "$OLEOBJINFO" description found by the
 * exact file-object name) through a unique temporary file, removed after.
 * 0 when there is nothing to carry; after a failure the target note holds
 * nothing of it. */
STATUS CarryOleObject(const ole_carry& carry, const std::string& name);
/* Takes back the note's items of the name that the old list does not hold
 * (detach: attachments, else plain items). */
void TakeBackNewItems(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& old, bool detach);
/* The attachment or OLE object a host-form hotspot or OLE record names
 * (empty for other records). */
std::string NamedAttachment(const char* record, WORD signature, DWORD length);
/* The file a cell's background record (a named image element, plain name)
 * names, carried like a file hotspot's: a mail's picture is kept as the
 * note's file of that name. 0 for other records, for a name the source
 * holds no file of (an image resource), and when the target has it already. */
STATUS CarryBackgroundPicture(NOTEHANDLE from, NOTEHANDLE to, const char* record, WORD signature, DWORD length);
/* The note's items of the name, in order. */
std::vector<BLOCKID> NoteItemsNamed(NOTEHANDLE note, const char* name);
bool SameBlock(const BLOCKID& a, const BLOCKID& b);

#endif
