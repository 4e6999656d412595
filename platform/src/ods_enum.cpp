// Record enumerators: EnumCompositeBuffer, EnumCompositeMemory and
// EnumCompositeFile walk canonical CD records and hand each one to a walker;
// ODSReadRecordHeader decodes one record header.
#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/memory.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

WORD ReadWord(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
DWORD ReadDword(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

}  // namespace

extern "C" {

STATUS ODSReadRecordHeader(const void* p, DWORD available, WORD* signature, DWORD* length, WORD* headerSize) {
    if (!p || !signature || !length) return ERR_ODS_TYPE;
    const BYTE* b = static_cast<const BYTE*>(p);
    if (available < 2) return ERR_CD_DAMAGED;
    WORD word = ReadWord(b);
    WORD size;
    DWORD len;
    WORD sig;
    switch (word & 0xFF00) {
        case 0x0000: /* long form */
            size = ODS_LSIG_SIZE;
            if (available < size) return ERR_CD_DAMAGED;
            sig = word;
            len = ReadDword(b + 2);
            break;
        case 0xFF00: /* word form */
            size = ODS_WSIG_SIZE;
            if (available < size) return ERR_CD_DAMAGED;
            sig = word;
            len = ReadWord(b + 2);
            break;
        default: /* byte form: length in the high byte */
            size = ODS_BSIG_SIZE;
            sig = word & 0x00FF;
            len = word >> 8;
            break;
    }
    if (len < size) return ERR_CD_DAMAGED;
    *signature = sig;
    *length = len;
    if (headerSize) *headerSize = size;
    return NOERROR;
}

STATUS EnumCompositeMemory(const void* data, DWORD length, ActionRoutinePtr ActionRoutine, void* vContext) {
    if (!ActionRoutine || (!data && length)) return ERR_ODS_TYPE;
    const BYTE* p = static_cast<const BYTE*>(data);
    DWORD pos = 0;
    if (length >= 2 && ReadWord(p) == TYPE_COMPOSITE) pos = 2;
    while (length - pos >= 2) {
        WORD sig = 0;
        DWORD len = 0;
        STATUS st = ODSReadRecordHeader(p + pos, length - pos, &sig, &len, nullptr);
        if (st == NOERROR && len > length - pos) st = ERR_CD_DAMAGED;
        if (st != NOERROR) {
            // Where the next record starts cannot be known: the walk ends here.
            AddInLogMessageText("Damaged CD record at offset %lu of %lu: walk ended", NOERROR,
                                (unsigned long)pos, (unsigned long)length);
            return ERR_CD_DAMAGED;
        }
        st = ActionRoutine(reinterpret_cast<char*>(const_cast<BYTE*>(p + pos)), sig, len, vContext);
        if (st != NOERROR) return st;
        pos += len + (len & 1);
        if (pos > length) pos = length;
    }
    return NOERROR;
}

STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine,
                           void* vContext) {
    if (!ActionRoutine || ISNULLBLOCKID(ItemValue)) return ERR_ODS_TYPE;
    DWORD size = 0;
    if (OSMemGetSize(ItemValue.pool, &size) != NOERROR || ItemValue.block > size ||
        ItemValueLength > size - ItemValue.block)
        return ERR_ODS_TYPE;
    void* value = OSLockBlock(ItemValue);
    if (!value) return ERR_ODS_TYPE;
    // An item value leads with its type word; only composite values hold records.
    if (ItemValueLength < 2 || ReadWord(static_cast<const BYTE*>(value)) != TYPE_COMPOSITE) {
        OSUnlockBlock(ItemValue);
        return ERR_ODS_TYPE;
    }
    STATUS st = EnumCompositeMemory(value, ItemValueLength, ActionRoutine, vContext);
    OSUnlockBlock(ItemValue);
    return st;
}

STATUS EnumCompositeFile(const char* FileName, ActionRoutinePtr ActionRoutine, void* vContext) {
    if (!FileName || !*FileName || !ActionRoutine) return ERR_ODS_TYPE;
    FILE* f = std::fopen(FileName, "rb");
    if (!f) return ERR_NOT_FOUND;
    std::vector<BYTE> bytes;
    BYTE buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > 0x7FFFFFFF) {
            std::fclose(f);
            return ERR_CD_DAMAGED;
        }
    }
    std::fclose(f);
    return EnumCompositeMemory(bytes.data(), DWORD(bytes.size()), ActionRoutine, vContext);
}

}  // extern "C"
