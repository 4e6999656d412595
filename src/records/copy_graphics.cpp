/* CopyRTImages: a rich-text copy that frames every graphic with paragraph
 * records and, with an image list, keeps only the graphics, writes the
 * list's images first and gives every image the web address under which
 * the server delivers an image of a rich-text field. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include <vadav/note.h>
#include <vadav/paths.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/status.h"
#include "records/builders.h"
#include "records/copies.h"
#include "records/records_internal.h"
#include "records/services.h"

namespace {

constexpr WORD kTextEffect = 0xFFE4;
/* Bytes an image written from a list takes in the item before its data:
 * the header (32) and, after the data, the segment header and empty text. */
constexpr DWORD kListImageHeader = 32, kListImageRest = 52;

bool EndsGraphicRun(WORD signature) {
    switch (signature) {
        case SIG_CD_TEXT:
        case kTextEffect:
        case SIG_CD_PARAGRAPH:
        case SIG_CD_BEGIN:
        case SIG_CD_END:
        case 0xFFCA:
        case 0xFF7A:
        case 0xFFFC:
            return true;
        default:
            return false;
    }
}

/* An image's web address at the current byte offset; false when it does
 * not fit an entry's name. */
bool ImageAddress(const rtcopy_context* c, const char* format, char* out) {
    const int n = snprintf(out, IMAGE_NAME_SIZE, "%s%d.%lx?OpenElement&amp;FieldElemFormat=%s", c->address_base, 0,
                           (unsigned long)c->byte_offset, format);
    return n >= 0 && n < int(IMAGE_NAME_SIZE);
}

/* The address base: the target database's path below the data directory,
 * the target note's UNID and the item name. */
bool AddressBase(rtcopy_context* c) {
    rtitem_fields* to = ItemFields(c->target);
    std::string text = "/";
    text += to->file_path ? to->file_path : "";
    char data[MAXPATH] = "";
    const WORD n = OSGetDataDirectory(data);
    const char* path = text.c_str();
    if (n > 0 && text.size() >= n && strncasecmp(data, text.c_str(), n) == 0)
        path = text.c_str() + n;
    else if (n > 0 && text.size() >= size_t(n) + 1 && strncasecmp(data, text.c_str() + 1, n) == 0)
        path = text.c_str() + n + 1;
    std::string slashed(path);
    for (char& ch : slashed)
        if (ch == '\\') ch = '/';
    ORIGINATORID oid{};
    NSFNoteGetInfo(to->note_handle, _NOTE_OID, &oid);
    const int written = snprintf(c->address_base, IMAGE_NAME_SIZE, "%s/0/%.8lX%.8lX%.8lX%.8lX/%s/", slashed.c_str(),
                                 (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
                                 (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0],
                                 to->field_name);
    return written >= 0 && written < int(IMAGE_NAME_SIZE);
}

STATUS SinkSmall(rtcopy_context* c, const BYTE* record, DWORD length, WORD signature) {
    ++c->records_written;
    c->byte_offset += length;
    return CopyCDUpdated(record, signature, length, &c->generation);
}

/* The reference to paragraph definition 1 that frames images, with the
 * engine's default definition of that id ahead of it when none went to the
 * target before (a list copy leaves the source's definitions behind, and a
 * source may define no paragraph 1 ahead of its first graphic). */
STATUS ReferToDefinitionOne(rtcopy_context* c) {
    static const BYTE kReference[4] = {BYTE(SIG_CD_PABREFERENCE), 4, 1, 0};
    if (!c->definition_one) {
        PrepareParagraphTemplates(&c->generation);
        const BYTE* definition = c->generation.pabdef_template;
        if (STATUS status = SinkSmall(c, definition, ByteView(definition, PABDEF_TEMPLATE_SIZE).U16Or(2, 0),
                                      SIG_CD_PABDEFINITION))
            return status;
        c->definition_one = 1;
    }
    return SinkSmall(c, kReference, sizeof kReference, SIG_CD_PABREFERENCE);
}

/* The images of the list's entries, written ahead of the copy. */
STATUS WriteListImages(rtcopy_context* c) {
    STATUS status = ReferToDefinitionOne(c);
    for (image_list_entry* e = c->list_head; e && e->text && !status; e = e->next) {
        const size_t length = strlen(e->text);
        DWORD decoded = 0;
        if (length <= 15 || GraphicWriter().write_base64(e->text + 15, DWORD(length - 15), &c->generation, &decoded) ||
            !decoded)
            continue;
        GenerateCDText("", 0, nullptr, &c->generation);
        c->byte_offset += kListImageHeader;
        if (!ImageAddress(c, "gif", e->name)) return kBadArgument;
        c->byte_offset += decoded + kListImageRest + (decoded & 1);
    }
    return status;
}

}  // namespace

STATUS CopyRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* c = static_cast<rtcopy_context*>(context);
    ++c->records_seen;
    record_conversion conversion{c->target, nullptr, 0};
    char* host = nullptr;
    STATUS status = ConvertRecordForm(&conversion, true, record, signature, &host, &length);
    if (status) {
        FreeConversion(&conversion);
        return status;
    }
    if (signature == SIG_CD_GRAPHIC) {
        static const BYTE kParagraph[2] = {BYTE(SIG_CD_PARAGRAPH), 2};
        status = SinkSmall(c, kParagraph, sizeof kParagraph, SIG_CD_PARAGRAPH);
        if (!status) status = ReferToDefinitionOne(c);
        c->paragraph_pending = 1;
    } else if (c->paragraph_pending && EndsGraphicRun(signature)) {
        c->paragraph_pending = 0;
        status = GenerateCDText("", 0, nullptr, &c->generation);
        ++c->records_written;
        c->byte_offset += 8;
    }
    const bool skipped = c->list_wanted && !c->paragraph_pending;
    if (!status && !skipped && signature == SIG_CD_IMAGEHEADER && c->list_wanted) {
        auto* entry = new (kCounted) image_list_entry();
        if (!entry) status = kNoMemory;
        if (entry) {
            entry->ordinal = c->records_seen - 1;
            entry->tag = c->list_tag;
            image_list_entry** at = &c->list_head;
            while (*at) at = &(*at)->next;
            *at = entry;
            c->images_found = 1;
            const WORD type = ByteView(host, length).U16Or(offsetof(CDIMAGEHEADER, ImageType), 0);
            if (!ImageAddress(c, type == CDIMAGETYPE_JPEG ? "jpeg" : "gif", entry->name)) status = kBadArgument;
        }
    }
    if (!status && !skipped) {
        if (signature == SIG_CD_PABDEFINITION &&
            ByteView(host, length).U16Or(offsetof(CDPABDEFINITION, PABID), 0) == 1)
            c->definition_one = 1;
        ++c->records_written;
        c->byte_offset += length;
        status = CopyCDUpdated(host, signature, length, &c->generation);
    }
    FreeConversion(&conversion);
    return status;
}

STATUS CopyRTImages(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, DWORD* found,
                    image_list_entry** list) {
    if (!same_note && ItemFields(target) && ItemFields(source))
        MergeItemFontTables(target, ItemFields(source)->note_handle); /* a failed merge keeps the ids */
    STATUS status = kOK;
    rtcopy_context* c = NewCopyContext(source, target, same_note, &status);
    if (!c) return status;
    c->list_wanted = list != nullptr;
    c->list_head = list ? *list : nullptr;
    c->byte_offset = 2; /* the item's type word */
    if (!AddressBase(c)) status = kBadArgument;
    if (!status && list) status = WriteListImages(c);
    if (!status) status = WalkSourceItems(c, CopyRTImages_OneCDRecord);
    if (list) *list = c->list_head;
    status = FinishCopy(c, status, false);
    if (found && c->images_found) *found = 1;
    FreeCopyContext(c);
    return status;
}
