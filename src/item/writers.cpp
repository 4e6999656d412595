/* The item values the item writes from nothing: the blank rich-text item (one
 * empty paragraph in the item's default font) and the file-resource item (a
 * file header and the data in segments of 10,240 bytes). Both are built in
 * canonical form (packed little-endian fields) in one Vadav memory block and
 * appended before the items they replace are removed. */
#include <cstring>

#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "item/item_internal.h"

namespace {

/* Margin words stored after a CDPABDEFINITION: offsets and percentages of the
 * left, first-line and right margins. */
const WORD kBlankMarginWords[6] = {1440, 0, 1440, 0, 0, 100};

}  // namespace

WORD OrvekRTItem::CreateBlankRichTextItem() {
    if (!note_handle || !field_name || !internal) return kBadArgument;
    const WORD pabLength = (WORD)(ODSLength(_CDPABDEFINITION) + sizeof kBlankMarginWords);
    const WORD refLength = ODSLength(_CDPABREFERENCE);
    const WORD textLength = ODSLength(_CDTEXT);
    const DWORD size = 2 + pabLength + refLength + textLength;

    ScopedMemory block;
    STATUS status = OSMemAlloc(BLK_MEM_ALLOC, size, block.Out());
    if (status) return status;
    {
        LockedBlock locked(block.get());
        if (!locked) return kNoMemory;
        ByteWriter w(locked.get(), size);
        w.U16(TYPE_COMPOSITE);
        w.U16(SIG_CD_PABDEFINITION);
        w.U16(pabLength);
        w.U16(1);    /* PABID */
        w.Zeros(8);  /* justification, line spacing, spacing before and after */
        w.U16(1440); /* left margin */
        w.U16(0);    /* right margin */
        w.U16(1440); /* first-line left margin */
        w.U16(0);    /* tabs */
        w.U16(720);  /* the first tab stop */
        w.Zeros(2 * (MAXTABS - 1));
        w.U16(0x0100); /* flags */
        w.U32(0);      /* tab types */
        w.U16(0x0494); /* flags 2 */
        for (WORD word : kBlankMarginWords) w.U16(word);
        w.U8((BYTE)SIG_CD_PABREFERENCE);
        w.U8((BYTE)refLength);
        w.U16(1);
        w.U16(SIG_CD_TEXT);
        w.U16(textLength);
        w.Bytes(internal->text_template + 4, 4); /* the default FONTID */
        if (!w.ok() || w.offset() != size) return kBadArgument;
    }
    status = AppendReplacing(note_handle, field_name, 0, block.get(), size);
    if (status == kOK) block.Release(); /* the note took the block */
    return status;
}

WORD OrvekRTItem::CreateFileResourceRichTextItemFromBuffer(const char* extension, const char* data,
                                                           DWORD size) {
    if (!note_handle || !field_name || (size && !data)) return kBadArgument;
    const size_t extensionLength = extension ? std::strlen(extension) : 0;
    const DWORD segments = (size + FILE_SEGMENT_DATA - 1) / FILE_SEGMENT_DATA;
    const WORD headerLength = ODSLength(_CDFILEHEADER);
    const WORD segmentLength = ODSLength(_CDFILESEGMENT);
    /* Everything must fit the one value block: what does not is refused
     * before anything is written. */
    uint64_t total = 2 + headerLength + extensionLength + (extensionLength & 1);
    for (DWORD i = 0; i < segments; ++i) {
        DWORD part = i + 1 < segments ? FILE_SEGMENT_DATA : size - i * FILE_SEGMENT_DATA;
        total += segmentLength + part + (part & 1);
    }
    if (extensionLength > 0xFFFF || total > FILE_RESOURCE_BLOCK) return kBadArgument;

    ScopedMemory block;
    STATUS status = OSMemAlloc(BLK_MEM_ALLOC, FILE_RESOURCE_BLOCK, block.Out());
    if (status) return status;
    DWORD written = 0;
    {
        LockedBlock locked(block.get());
        if (!locked) return kNoMemory;
        ByteWriter w(locked.get(), FILE_RESOURCE_BLOCK);
        w.U16(TYPE_COMPOSITE);
        w.U16(SIG_CD_FILEHEADER);
        w.U32((DWORD)(headerLength + extensionLength + (extensionLength & 1)));
        w.U16((WORD)extensionLength);
        w.U32(size);
        w.U32(segments);
        w.U32(0); /* flags */
        w.U32(0); /* reserved */
        w.Bytes(extension, extensionLength);
        if (extensionLength & 1) w.U8(0);
        for (DWORD i = 0; i < segments; ++i) {
            DWORD part = i + 1 < segments ? FILE_SEGMENT_DATA : size - i * FILE_SEGMENT_DATA;
            w.U16(SIG_CD_FILESEGMENT);
            w.U32(segmentLength + part);
            w.U16((WORD)part);
            w.U16((WORD)(part + (part & 1)));
            w.U32(0);
            w.U32(0);
            w.Bytes(data + i * FILE_SEGMENT_DATA, part);
            if (part & 1) w.U8(0);
        }
        if (!w.ok()) return kBadArgument;
        written = (DWORD)w.offset();
    }
    status = AppendReplacing(note_handle, field_name, 0, block.get(), written);
    if (status) return status;
    block.Release(); /* the note took the block */
    NUMBER fileSize = (NUMBER)size;
    return NSFItemSetNumber(note_handle, "$FileSize", &fileSize);
}
