/* Text lists in memory handles (layout in list.h): allocation, insertion and
 * removal of entries, and reading entries from a locked list. */
#include <vadav/list.h>
#include <vadav/memory.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

WORD Word(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
void SetWord(BYTE* p, WORD w) {
    p[0] = (BYTE)w;
    p[1] = (BYTE)(w >> 8);
}

/* Reads a list out of a handle; false when the bytes are not a list. */
bool Load(DHANDLE h, BOOL prefix, std::vector<std::string>* entries) {
    DWORD size = 0;
    if (h == NULLHANDLE || OSMemGetSize(h, &size)) return false;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
    if (!p) return false;
    size_t off = prefix ? 2 : 0;
    bool ok = size >= off + 2;
    if (ok) {
        WORD n = Word(p + off);
        size_t pos = off + 2 + 2 * (size_t)n;
        ok = pos <= size;
        for (WORD i = 0; ok && i < n; ++i) {
            WORD len = Word(p + off + 2 + 2 * i);
            if (pos + len > size) {
                ok = false;
                break;
            }
            entries->emplace_back(reinterpret_cast<const char*>(p + pos), len);
            pos += len;
        }
    }
    OSUnlockObject(h);
    return ok;
}

size_t SizeOf(const std::vector<std::string>& entries, BOOL prefix) {
    size_t s = (prefix ? 2 : 0) + 2 + 2 * entries.size();
    for (const auto& e : entries) s += e.size();
    return s;
}

STATUS Store(DHANDLE h, BOOL prefix, const std::vector<std::string>& entries, WORD* pListSize) {
    size_t size = SizeOf(entries, prefix);
    if (size > MAXLISTSIZE || entries.size() > 0xFFFF) return ERR_LIST_FULL;
    STATUS st = OSMemRealloc(h, (DWORD)size);
    if (st) return st;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    if (!p) return ERR_INVALID_HANDLE;
    size_t off = 0;
    if (prefix) {
        SetWord(p, TYPE_TEXT_LIST);
        off = 2;
    }
    SetWord(p + off, (WORD)entries.size());
    size_t pos = off + 2 + 2 * entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        SetWord(p + off + 2 + 2 * i, (WORD)entries[i].size());
        if (!entries[i].empty()) std::memcpy(p + pos, entries[i].data(), entries[i].size());
        pos += entries[i].size();
    }
    OSUnlockObject(h);
    if (pListSize) *pListSize = (WORD)size;
    return 0;
}

}  // namespace

extern "C" {

STATUS ListAllocate(WORD listEntries, WORD textSize, BOOL fPrefixDataType, DHANDLE* rethList, void** retpList,
                    WORD* retListSize) {
    if (!rethList) return ERR_BAD_PARAM;
    *rethList = NULLHANDLE;
    if (retpList) *retpList = nullptr;
    // textSize is room the caller expects to need; the block holds the list
    // exactly and grows as entries are added.
    if ((size_t)(fPrefixDataType ? 2 : 0) + 2 + 2 * (size_t)listEntries + textSize > MAXLISTSIZE)
        return ERR_LIST_FULL;
    size_t size = (fPrefixDataType ? 2 : 0) + 2 + 2 * (size_t)listEntries;
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, (DWORD)size, &h);
    if (st) return st;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    if (!p) {
        OSMemFree(h);
        return ERR_MEMORY;
    }
    std::memset(p, 0, size);
    size_t off = 0;
    if (fPrefixDataType) {
        SetWord(p, TYPE_TEXT_LIST);
        off = 2;
    }
    SetWord(p + off, listEntries);
    if (retpList)
        *retpList = p;
    else
        OSUnlockObject(h);
    *rethList = h;
    if (retListSize) *retListSize = (WORD)size;
    return 0;
}

STATUS ListAddEntry(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize, WORD entryNumber, const char* text,
                    WORD textSize) {
    if (!text && textSize) return ERR_BAD_PARAM;
    std::vector<std::string> entries;
    if (!Load(hList, fPrefixDataType, &entries)) return ERR_INVALID_HANDLE;
    if (entryNumber > entries.size()) return ERR_BAD_PARAM;
    if (entries.size() >= 0xFFFF || SizeOf(entries, fPrefixDataType) + 2 + textSize > MAXLISTSIZE)
        return ERR_LIST_FULL;
    entries.insert(entries.begin() + entryNumber, std::string(text ? text : "", textSize));
    return Store(hList, fPrefixDataType, entries, pListSize);
}

STATUS ListRemoveEntry(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize, WORD entryNumber) {
    std::vector<std::string> entries;
    if (!Load(hList, fPrefixDataType, &entries)) return ERR_INVALID_HANDLE;
    if (entryNumber >= entries.size()) return ERR_BAD_PARAM;
    entries.erase(entries.begin() + entryNumber);
    return Store(hList, fPrefixDataType, entries, pListSize);
}

STATUS ListRemoveAllEntries(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize) {
    std::vector<std::string> entries;
    if (!Load(hList, fPrefixDataType, &entries)) return ERR_INVALID_HANDLE;
    entries.clear();
    return Store(hList, fPrefixDataType, entries, pListSize);
}

STATUS ListGetText(const void* pList, BOOL fPrefixDataType, WORD entryNumber, char** retTextPointer,
                   WORD* retTextLength) {
    if (!pList) return ERR_BAD_PARAM;
    const BYTE* p = static_cast<const BYTE*>(pList) + (fPrefixDataType ? 2 : 0);
    WORD n = Word(p);
    if (entryNumber >= n) return ERR_BAD_PARAM;
    size_t pos = 2 + 2 * (size_t)n;
    for (WORD i = 0; i < entryNumber; ++i) pos += Word(p + 2 + 2 * i);
    if (retTextPointer) *retTextPointer = const_cast<char*>(reinterpret_cast<const char*>(p + pos));
    if (retTextLength) *retTextLength = Word(p + 2 + 2 * entryNumber);
    return 0;
}

WORD ListGetNumEntries(const void* pList, BOOL fPrefixDataType) {
    if (!pList) return 0;
    return Word(static_cast<const BYTE*>(pList) + (fPrefixDataType ? 2 : 0));
}

WORD ListGetSize(const void* pList, BOOL fPrefixDataType) {
    if (!pList) return 0;
    const BYTE* p = static_cast<const BYTE*>(pList) + (fPrefixDataType ? 2 : 0);
    WORD n = Word(p);
    size_t s = (fPrefixDataType ? 2 : 0) + 2 + 2 * (size_t)n;
    for (WORD i = 0; i < n; ++i) s += Word(p + 2 + 2 * i);
    return s > 0xFFFF ? 0xFFFF : (WORD)s;
}

}  // extern "C"
