/* Record form conversion for loading and saving: the item's converters for
 * records they take, and a two-part conversion for the long records (64,383
 * bytes and more) that they refuse, so that such records survive a load and
 * a save unchanged. */
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records_internal.h"

namespace {

bool Reserve(record_conversion* conversion, DWORD size) {
    if (conversion->big_size >= size) return true;
    char* grown = static_cast<char*>(std::realloc(conversion->big, size));
    if (!grown) return false;
    conversion->big = grown;
    conversion->big_size = size;
    return true;
}

}  // namespace

STATUS ConvertRecordForm(record_conversion* conversion, bool to_host, char* record, WORD signature,
                         char** out, DWORD* length) {
    rtitem_fields* item = ItemFields(conversion ? conversion->item : nullptr);
    record_form_scratch* scratch = item && item->internal ? &item->internal->record_form : nullptr;
    if (!scratch) {
        *out = record;
        return kOK;
    }
    /* Most saved records (text, paragraphs, references) read the same in
     * both forms: the saver copies them from where they are. A load keeps
     * converting into the scratch, since its callers may rework the result. */
    if (!to_host && SavedAsItIs(signature, *length)) {
        *out = record;
        return kOK;
    }
    auto convert = to_host ? ConvertFromCanonicalData : ConvertToCanonicalData;
    /* A record shorter than its fixed part cannot be converted: it is damaged. */
    WORD fixed =
        to_host ? CanonicalLength(signature, (WORD)*length) : NonCanonicalLength(signature, (WORD)*length);
    if (*length <= 0xFFFF && *length < fixed) return kBrokenStructure;
    if (*length < RECORD_CONVERT_LIMIT) {
        DWORD converted_length = *length;
        char* converted = convert(scratch, record, signature, &converted_length);
        if (!converted) return kNoMemory;
        *out = converted;
        *length = converted_length;
        return kOK;
    }

    /* A long record: its head holds the fixed part and whatever the converter
     * reads behind it; the rest is data that both forms carry unchanged. */
    const DWORD head = RECORD_CONVERT_LIMIT - 1;
    DWORD total = *length;
    DWORD head_length = head;
    char* converted = convert(scratch, record, signature, &head_length);
    if (!converted) return kNoMemory;
    DWORD new_length = head_length + (total - head);
    if (!Reserve(conversion, new_length + 1)) return kNoMemory;
    std::memcpy(conversion->big, converted, head_length);
    std::memcpy(conversion->big + head_length, record + head, total - head);

    /* Word-form records keep the length at offset 2; long-form records at
     * offset 4 in host form and 2 in canonical form. Byte-form records are
     * never this long. */
    BYTE form = static_cast<BYTE>(record[1]);
    if (form == 0xFF) {
        if (new_length > 0xFFFF) return kBrokenStructure;
        PutU16(conversion->big, conversion->big_size, 2, (WORD)new_length);
    } else if (form == 0x00) {
        PutU32(conversion->big, conversion->big_size, to_host ? 4 : 2, new_length);
    } else {
        return kBrokenStructure;
    }
    *out = conversion->big;
    *length = new_length;
    return kOK;
}

void FreeConversion(record_conversion* conversion) {
    if (!conversion) return;
    std::free(conversion->big);
    conversion->big = nullptr;
    conversion->big_size = 0;
}
