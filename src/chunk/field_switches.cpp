/* Operations 71 and 72: the rich-text fields of a form's design switched to
 * a browser editor (renamed with "_EF" when switched on) or from MIME to
 * rich-text storage. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/status.h"
#include "chunk/field_ops.h"
#include "item/rtitem.h"
#include "session/session.h"

namespace {

// Edits CDFIELD and CDEXTFIELD records one at a time, as a walk over a form's rich text hands them
// in. The editor switch needs two records in order: the extension's flag is remembered in the
// walk's state, and the CDFIELD after it is set up for the editor and, when switching on, handed
// back longer through out. The MIME change needs one record and is made in place. Both find the
// field's name through the same span check.
constexpr DWORD kEditorFlag = 0x00010000, kFlag40 = 0x00000040;
constexpr WORD kMimePart = 25, kCompositeRichText = 1;
constexpr char kEditorSuffix[4] = {'_', 'E', 'F', '\0'};

/* Where a CDFIELD's name starts, and its length; false when the record is
 * too short for them. */
bool NameSpan(const char* record, DWORD length, size_t* at, WORD* nameLength) {
    ByteView v(record, length);
    WORD dv = 0, it = 0, iv = 0, name = 0;
    if (v.U16(offsetof(CDFIELD, DVLength), &dv) || v.U16(offsetof(CDFIELD, ITLength), &it) ||
        v.U16(offsetof(CDFIELD, IVLength), &iv) || v.U16(offsetof(CDFIELD, NameLength), &name))
        return false;
    *at = sizeof(CDFIELD) + dv + it + iv;
    *nameLength = name;
    // Callers rely on this bound: they may read nameLength bytes from at, and length less the
    // name's end cannot fall below zero.
    return *at + name <= length;
}

}  // namespace

STATUS EditorSwitchRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    /* A CDEXTFIELD's flag is kept from it to the CDFIELD that follows; a
     * walk starts without one. */
    DWORD& pending = s->editor_switch_pending;
    if (s->record_counter <= 1) pending = 0;
    const bool on = s->operand1 != 0;
    if (signature == SIG_CD_EXT_FIELD) {
        DWORD flags2 = 0;
        if (ByteView(record, length).U32(offsetof(CDEXTFIELD, Flags2), &flags2)) return 0;
        // Noted when switching off too: the CDFIELD then keeps its name and length, but its editor
        // is still set up.
        pending = (flags2 & kEditorFlag) != 0 ? 1 : 0;
        if (pending && on) flags2 &= ~kEditorFlag;
        if (on) flags2 &= ~kFlag40;
        PutU32(record, length, offsetof(CDEXTFIELD, Flags2), flags2);
        MarkItemModified(s);
        return 0;
    }
    if (signature != SIG_CD_FIELD || !pending) return 0;
    // Spent on this field, so a later CDFIELD without an extension record of its own is not
    // switched as well.
    pending = 0;
    size_t at = 0;
    WORD nameLength = 0;
    if (!NameSpan(record, length, &at, &nameLength)) return 0;
    const char* name = record + at;
    if (on) {
        // The suffix counts its zero byte: the 4 bytes of Body become 8, Body_EF and a zero, and
        // whatever follows the name moves up by 4.
        const DWORD grown = length + sizeof kEditorSuffix;
        // The header keeps the record's length in 16 bits.
        if (grown > 0xFFFF) return kBadArgument;
        std::unique_ptr<BYTE[]> block(new (kCounted) BYTE[grown]);
        if (!block) return kNoMemory;
        const size_t nameEnd = at + nameLength;
        memcpy(block.get(), record, nameEnd);
        memcpy(block.get() + nameEnd, kEditorSuffix, sizeof kEditorSuffix);
        memcpy(block.get() + nameEnd + sizeof kEditorSuffix, record + nameEnd, length - nameEnd);
        nameLength = WORD(nameLength + sizeof kEditorSuffix);
        StoreU16(block.get() + 2, WORD(grown));
        StoreU16(block.get() + offsetof(CDFIELD, NameLength), nameLength);
        // The block now belongs to out; name has to point into it, as record still holds the old
        // name.
        out->block = std::move(block);
        out->data = out->block.get();
        out->length = grown;
        name = reinterpret_cast<const char*>(out->block.get()) + at;
        NSFItemAppendTextList(s->note_handle, "$Fields", name, nameLength, FALSE);
    }
    OrvekRTItem* item = s->generation.item;
    const STATUS status = item ? item->SetupAlternateEditor("CKeditor", name, nameLength, "VornquillDefault")
                               : STATUS(kBadArgument);
    char* message = s->session->message_buffer;
    const size_t copied = nameLength < SESSION_MESSAGE_SIZE ? nameLength : SESSION_MESSAGE_SIZE - 1;
    memcpy(message, name, copied);
    message[copied] = '\0';
    MarkItemModified(s);
    return status;
}

void NotMimeRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature != SIG_CD_FIELD) return;
    ByteView v(record, length);
    WORD dataType = 0;
    size_t at = 0;
    WORD nameLength = 0;
    if (v.U16(offsetof(CDFIELD, DataType), &dataType) || dataType != kMimePart) return;
    if (!NameSpan(record, length, &at, &nameLength) || !s->text_operand1 || nameLength != s->operand1) return;
    // Equal lengths already keep Body from matching BodyText; this refuses a text that ends before
    // the count given.
    if (strnlen(s->text_operand1, nameLength) < nameLength ||
        strncasecmp(record + at, s->text_operand1, nameLength) != 0)
        return;
    PutU16(record, length, offsetof(CDFIELD, DataType), kCompositeRichText);
    MarkItemModified(s);
}
