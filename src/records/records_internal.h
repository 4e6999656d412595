/* Internals of the record storage folder: record form conversion around the
 * item's converters, and the character helpers of the loader and the
 * pass-through rewrite. Not included outside src/records/. */
#ifndef TOLVO_RECORDS_RECORDS_INTERNAL_H
#define TOLVO_RECORDS_RECORDS_INTERNAL_H

#include <string.h>

#include <string>
#include <vector>

#include "records/records.h"

/* The item's converters refuse records of this length or more. */
#define RECORD_CONVERT_LIMIT 64383

/* One load's or save's record conversion: longer records are converted in two
 * parts (fixed part through the item's converter, the rest carried over) in
 * a buffer of its own. */
struct record_conversion {
    OrvekRTItem* item; /* null: records pass as they are */
    char* big;
    DWORD big_size;
};

/* Converts a record to host form (to_host) or to canonical form. *out points
 * at the result (valid until the next conversion), *length holds its length.
 * Without an item (or its private record), and on saving a record that reads
 * the same in both forms, the record comes back as it is. 0; 263 when the
 * conversion found no memory; 1027 when the result would not fit its header. */
STATUS ConvertRecordForm(record_conversion* conversion, bool to_host, char* record, WORD signature,
                         char** out, DWORD* length);
void FreeConversion(record_conversion* conversion);
/* A record the saver copies as it is: it reads the same in both forms and
 * is neither shorter than its fixed part (damaged) nor long. */
inline bool SavedAsItIs(WORD signature, DWORD length) {
    bool same = false;
    const WORD fixed = HostFixedLength(signature, (WORD)length, &same);
    return same && length < RECORD_CONVERT_LIMIT && length >= fixed;
}
/* The same, from the facts of RecordSlotFacts taken once for a whole walk. */
inline bool SavedAsItIs(const record_slot_facts* facts, WORD signature, DWORD length) {
    const WORD high = signature >> 8;
    if (high != 0 && high != 0xFF) return SavedAsItIs(signature, length);
    const record_slot_facts& slot = facts[(high ? 256 : 0) + (signature & 0xFF)];
    const WORD fixed = slot.host_length ? slot.host_length : (WORD)length;
    return slot.same && length < RECORD_CONVERT_LIMIT && length >= fixed;
}

/* The value of a key of a property string (at most 4,095 characters): true
 * with the value in *out; false when the key is absent (*out unchanged). */
bool PropertyText(const char* props, const char* key, std::string* out);

/* The replica ID of 16 hexadecimal digits as its low and high words; false
 * (the words unchanged) for any other text. */
bool ReplicaWords(const std::string& text, DWORD* low, DWORD* high);

/* A resource record (CDRESOURCE layout) naming a design element: flags, type
 * and class, then from byte 28 the server hint, the file hint, the 8-byte
 * replica ID (low word first; left out when replica is null) and the name;
 * made even with a zero byte, its header length the even length. */
std::vector<BYTE> NamedResource(WORD signature, DWORD flags, WORD type, WORD resourceClass,
                                const std::string& server, const std::string& file, const DWORD* replica,
                                const std::string& name);

/* Bytes of the LMBCS character at text (at least 1, at most available). */
DWORD LmbcsCharacterBytes(LSXLsiSession* session, const BYTE* text, DWORD available);

/* An LMBCS-to-Unicode translator for one walk. */
struct unicode_translator {
    void* info;
    bool loaded;
};
void OpenUnicodeTranslator(unicode_translator* translator);
void CloseUnicodeTranslator(unicode_translator* translator);
/* The UTF-16 unit of one multi-byte character; false when it is not exactly one unit. */
bool TranslateToUnicodeUnit(unicode_translator* translator, const BYTE* text, DWORD bytes, WORD* unit);

/* 0 when every item of the name is rich text (or there is none), else 257. */
STATUS AllItemsRichText(NOTEHANDLE note, const char* name);

/* The fixed part of a canonical record read into its host structure; bytes
 * the record lacks read as zero. */
template <class T>
T ReadCanonical(const char* record, DWORD length, WORD ods_type) {
    T out{};
    BYTE canonical[256] = {};
    const WORD size = ODSLength(ods_type);
    if (!record || size == 0 || size > sizeof canonical || sizeof(T) < size) return out;
    memcpy(canonical, record, length < size ? length : size);
    void* at = canonical;
    ODSReadMemory(&at, ods_type, &out, 1);
    return out;
}

#endif
