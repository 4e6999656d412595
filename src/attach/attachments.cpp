/* Attachments of a note: "$FILE" items and their objects created from a
 * buffer or a cache, looked up by stored name, extracted, copied and removed. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "attach/filewalk.h"
#include "attach/files.h"
#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "records/transforms.h"
#include "base/status.h"
#include "session/caches.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr WORD kObjectClass = 1;      /* NSFDbAllocObject: a document's object */
constexpr WORD kMemoryBlock = 0x8000; /* OSMemAlloc block type */
constexpr DWORD kCopyPortion = 16384;

STATUS Masked(STATUS status) { return STATUS(status & 0x3FFF); }

/* length bytes written into the object at offset from a fresh block. */
STATUS WriteObjectPortion(DBHANDLE db, DWORD rrv, const void* data, DWORD offset, DWORD length) {
    if (!length) return kOK;
    DHANDLE handle = NULLHANDLE;
    if (STATUS status = OSMemAlloc(kMemoryBlock, length, &handle)) return status;
    void* block = OSLockObject(handle);
    if (!block) {
        OSMemFree(handle);
        return kNoMemory;
    }
    if (data)
        memcpy(block, data, length);
    else
        memset(block, 0, length);
    OSUnlockObject(handle);
    STATUS status = NSFDbWriteObject(db, rrv, handle, offset, length);
    OSMemFree(handle);
    return status;
}

/* A new object of size bytes with its "$FILE" item; the object id in *rrv. */
STATUS NewAttachment(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD size, DWORD* rrv) {
    if (STATUS status = NSFDbAllocObject(db, size, kObjectClass, 0, rrv)) return Masked(status);
    FILEOBJECT object{};
    object.Header.ObjectType = OBJECT_FILE;
    object.Header.RRV = *rrv;
    object.FileNameLength = WORD(strlen(name));
    object.FileSize = size;
    OSCurrentTIMEDATE(&object.FileCreated);
    object.FileModified = object.FileCreated;
    STATUS status = AppendFileObjectItem(note, object, name, object.FileNameLength);
    if (status) NSFDbFreeObject(db, *rrv);
    return Masked(status);
}

/* The first "$FILE" whose stored name matches (full length, case ignored). */
STATUS FindEntry(NOTEHANDLE note, const char* name, size_t length, file_entry* found) {
    return WalkFileItems(note, [&](const file_entry& e) {
        if (!SameFileName(e.name, name, length)) return FileWalkStep::kNext;
        *found = e;
        return FileWalkStep::kStop;
    });
}

/* Reads an attachment's whole object (the note's database). */
STATUS ReadObject(NOTEHANDLE note, const file_entry& e, std::string* bytes) {
    return ReadAttachmentBytes(note, e.item, bytes, 0xFFFFFFFFu);
}

/* A cache segment's attachment: the stored name equals the text, or the
 * text less one trailing byte (a NUL the producer counted). */
bool CacheNameMatches(const std::string& stored, const char* text, DWORD used) {
    if (used != stored.size() && used != stored.size() + 1) return false;
    return strncasecmp(stored.c_str(), text, stored.size()) == 0;
}

/* The bytes a segment of kind 1 or 2 stands for; false when the source note
 * has no such attachment or it cannot be read (logged). */
bool SegmentAttachment(LSXLsiSession* session, NOTEHANDLE source, const cachedstuff_info* seg,
                       const char* name, std::string* bytes) {
    file_entry found;
    STATUS status = WalkFileItems(source, [&](const file_entry& e) {
        if (!CacheNameMatches(e.name, seg->data, seg->used)) return FileWalkStep::kNext;
        found = e;
        return FileWalkStep::kStop;
    });
    if (status) return false;
    if ((status = ReadObject(source, found, bytes)) != kOK) {
        LogAttachmentReadError(session, status, name, source);
        return false;
    }
    if (seg->kind == CACHE_KIND_ENTRY2) {
        std::string text(Base64StreamLengthFromBuffer(bytes->data(), DWORD(bytes->size()), 0, 1) + 1, '\0');
        DWORD n =
            GenerateBase64StreamFromBuffer(session, &text[0], reinterpret_cast<const BYTE*>(bytes->data()),
                                           DWORD(bytes->size()), nullptr, 0, 1);
        text.resize(n);
        bytes->swap(text);
    }
    return true;
}

}  // namespace

bool SameFileName(const std::string& stored, const char* name, size_t length) {
    return name && stored.size() == length && strncasecmp(stored.c_str(), name, length) == 0;
}

bool ReadFileEntry(const char* value, DWORD length, file_entry* entry) {
    const DWORD fixed = sizeof(WORD) + ODSLength(_FILEOBJECT);
    if (length < fixed) return false;
    void* at = const_cast<char*>(value + sizeof(WORD));
    ODSReadMemory(&at, _FILEOBJECT, &entry->object, 1);
    const DWORD room = length - fixed;
    const DWORD n = entry->object.FileNameLength <= room ? entry->object.FileNameLength : room;
    entry->name.assign(value + fixed, n);
    return true;
}

STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data,
                                         DWORD size) {
    if (!name || (!data && size)) return kBadArgument;
    DWORD rrv = 0;
    if (STATUS status = NewAttachment(db, note, name, size, &rrv)) return status;
    return Masked(WriteObjectPortion(db, rrv, data, 0, size));
}

STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target,
                                        NOTEHANDLE source, const char* name, const char* cacheName) {
    if (!session || !name || !cacheName) return kBadArgument;
    if (session->LengthOfCachedStuff(cacheName) == 0) return kItemNotFound;
    /* The portions in order: text segments as they are, attachments resolved.
     * The object is exactly as long as they are together. */
    std::vector<std::string> portions;
    DWORD total = 0;
    for (cachedstuff_info* seg = session->GetNextCache(cacheName, nullptr); seg;
         seg = session->GetNextCache(cacheName, seg)) {
        if (!seg->used) continue;
        std::string portion;
        if (seg->kind == CACHE_KIND_TEXT)
            portion.assign(seg->data, seg->used);
        else if (seg->kind == CACHE_KIND_ENTRY1 || seg->kind == CACHE_KIND_ENTRY2)
            SegmentAttachment(session, source, seg, name, &portion);
        if (portion.size() > 0xFFFFFFFFu - total) return kValueTooBig;
        total += DWORD(portion.size());
        portions.push_back(std::move(portion));
    }
    DWORD rrv = 0;
    if (STATUS status = NewAttachment(db, target, name, total, &rrv)) return status;
    DWORD offset = 0;
    STATUS status = kOK;
    for (const std::string& portion : portions) {
        if ((status = WriteObjectPortion(db, rrv, portion.data(), offset, DWORD(portion.size())))) break;
        offset += DWORD(portion.size());
    }
    return Masked(status);
}

STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char* name, TIMEDATE* created, TIMEDATE* modified,
                                     DWORD* size) {
    if (!note || !name || (!created && !modified && !size)) return kOK;
    const size_t length = strlen(name);
    bool found = false;
    STATUS status = WalkFileItems(note, [&](const file_entry& e) {
        if (SameFileName(e.name, name, length)) {
            found = true;
            if (created) *created = e.object.FileCreated;
            if (modified) *modified = e.object.FileModified;
            if (size) *size = e.object.FileSize;
        }
        return FileWalkStep::kNext; /* the last match wins */
    });
    return found ? kOK : status;
}

STATUS FileCompressionFromInternal(DBHANDLE, NOTEHANDLE note, const char* name, WORD* compression) {
    if (!compression) return kOK;
    if (!name) return kBadArgument;
    file_entry e;
    STATUS status = FindEntry(note, name, strlen(name), &e);
    if (!status) *compression = e.object.CompressionType;
    return status;
}

STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char* name, WORD length, char* out) {
    if (!name) return kBadArgument;
    file_entry e;
    STATUS status = FindEntry(note, name, length ? length : strlen(name), &e);
    if (!status && out) {
        memcpy(out, e.name.data(), e.name.size());
        out[e.name.size()] = '\0';
    }
    return status;
}

int FileAttachmentExistsFromInternal(NOTEHANDLE note, char* name, int takeFirst, int translate) {
    if (!name) return 0;
    char translated[256];
    const char* compared = name;
    size_t length = strlen(name);
    if (translate) {
        length = ConvertToLMBCS(nullptr, name, 0xFFFF, translated, sizeof translated, NLS_CS_UTF8);
        compared = translated;
    }
    int result = 0;
    std::string first;
    bool haveFirst = false;
    WalkFileItems(note, [&](const file_entry& e) {
        if (!haveFirst) {
            first = e.name;
            haveFirst = true;
        }
        if (!SameFileName(e.name, compared, length)) return FileWalkStep::kNext;
        result = 1;
        return FileWalkStep::kStop;
    });
    if (!result && length == 0 && takeFirst && haveFirst) {
        const size_t n = first.size() < 255 ? first.size() : 255;
        memcpy(name, first.data(), n);
        name[n] = '\0';
        result = 1;
    }
    return result;
}

STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size, int objectSize) {
    if (!size) return kOK;
    if (!name) return kBadArgument;
    file_entry e;
    STATUS status = FindEntry(note, name, strlen(name), &e);
    if (status) return status;
    if (!objectSize) {
        *size = e.object.FileSize;
        return kOK;
    }
    return NSFDbGetObjectSize(db, e.object.Header.RRV, e.object.Header.ObjectType, size, nullptr, nullptr);
}

STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char* out) {
    return WalkFileItems(note, [&](const file_entry& e) {
        if (out) sprintf(out, "%.*s", int(e.name.size()), e.name.c_str());
        return FileWalkStep::kStop;
    });
}

int NonSystemAttachmentsExist(DBHANDLE, NOTEHANDLE note) {
    int result = 0;
    WalkFileItems(note, [&](const file_entry& e) {
        if (IsSystemAttachment(e.name) || IsEmptyAttachment(e)) return FileWalkStep::kNext;
        result = 1;
        return FileWalkStep::kStop;
    });
    return result;
}

STATUS ReportAttachmentSizes(NOTEHANDLE note, void*, void*) {
    return WalkFileItems(note, [&](const file_entry& e) {
        AddInLogMessageText("'%.*s' with %ld bytes", 0, int(e.name.size() < 63 ? e.name.size() : 63),
                            e.name.c_str(), long(e.object.FileSize));
        return FileWalkStep::kNext;
    });
}

STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char* directory, char* path) {
    if (!directory || !path) return kBadArgument;
    file_entry first;
    STATUS status = WalkFileItems(note, [&](const file_entry& e) {
        first = e;
        return FileWalkStep::kStop;
    });
    if (status) return status;
    /* A stored name is only ever a file name inside the directory. */
    const std::string base = StoredBaseName(first.name);
    if (base.empty()) return kNotFound;
    sprintf(path, "%s%s", directory, base.c_str());
    status = ExtractItemToConfinedFile(note, first.item, path);
    return status == kBadPath ? kNotFound : status;
}

STATUS ExtractFileGivenName(NOTEHANDLE note, const char* name, const char* path) {
    if (!name) return kBadArgument;
    if (ConfineOutputPath(path, nullptr, 0)) {
        AddInLogMessageText("Attachment '%.256s' not written: the path '%.512s' is refused", 0, name,
                            path ? path : "");
        return kNotFound;
    }
    file_entry e;
    STATUS status = FindEntry(note, name, strlen(name), &e);
    if (status) return status;
    status = ExtractItemToConfinedFile(note, e.item, path);
    return status == kBadPath ? kNotFound : status;
}

STATUS ExtractItemToConfinedFile(NOTEHANDLE note, BLOCKID item, const char* path) {
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(path, &status, kCreateReplace);
    if (!file) return status;
    struct sink {
        FILE* file;
        static STATUS Write(const BYTE* bytes, DWORD length, void* context) {
            FILE* f = static_cast<sink*>(context)->file;
            return fwrite(bytes, 1, length, f) == length ? kOK : kFileIO;
        }
    } to{file};
    status = NSFNoteExtractWithCallback(note, item, nullptr, 0, &sink::Write, &to);
    if (fclose(file) != 0 && !status) status = kFileIO;
    if (status) {
        /* Removing a name never follows a link. */
        char resolved[PATH_MAX];
        if (!ConfineOutputPath(path, resolved, sizeof resolved)) unlink(resolved);
    }
    return status;
}

STATUS ExtractFileToBuffer(NOTEHANDLE note, const char* name, char** buffer, DWORD* size, int deleteAfter) {
    if (!buffer || !name) return kBadArgument;
    *buffer = nullptr;
    file_entry e;
    STATUS status = FindEntry(note, name, strlen(name), &e);
    if (status) return status;
    std::string bytes;
    if ((status = ReadObject(note, e, &bytes)) != kOK) {
        LogAttachmentReadError(nullptr, status, name, note);
        return status;
    }
    /* The buffer holds what was read, not what the FILEOBJECT declares. */
    char* out = new (kCounted) char[bytes.size() + 1];
    if (!out) return kNoMemory;
    memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    if (size) *size = DWORD(bytes.size());
    *buffer = out;
    if (deleteAfter) NSFItemDeleteByBLOCKID(note, e.item);
    return kOK;
}

STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                             char* newName) {
    if (!name || !newName) return kBadArgument;
    file_entry e;
    STATUS status = FindEntry(source, name, strlen(name), &e);
    if (status == kOK || status == kItemNotFound) {
        if (status) return kNotFound;
    } else {
        return status;
    }
    /* A name free in the target. */
    const char* dot = strrchr(name, '.');
    const std::string extension = dot ? dot : "";
    const std::string stem(name, dot ? size_t(dot - name) : strlen(name));
    std::string chosen = name;
    char stored[ATTACH_COPY_NAME_SIZE];
    if (ExternalFileNameFromInternal(target, chosen.c_str(), 0, stored) == kOK) {
        for (int n = 2; n < 1000; ++n) {
            chosen = strlen(name) < 24 ? stem + "_" + std::to_string(n) + extension
                                       : "att" + std::to_string(n) + extension;
            if (ExternalFileNameFromInternal(target, chosen.c_str(), 0, stored) != kOK) break;
            if (n == 999) chosen = stored;
        }
    }
    snprintf(newName, ATTACH_COPY_NAME_SIZE, "%s", chosen.c_str());

    DWORD objectSize = 0;
    NSFDbGetObjectSize(db, e.object.Header.RRV, e.object.Header.ObjectType, &objectSize, nullptr, nullptr);
    DWORD rrv = 0;
    /* The new object holds what the source's holds (a compressed object is
     * smaller than its FileSize); a declared size alone allocates nothing. */
    if ((status = NSFDbAllocObject(db, objectSize, kObjectClass, 0, &rrv))) return Masked(status);
    FILEOBJECT object = e.object;
    object.Header.RRV = rrv;
    object.FileNameLength = WORD(strlen(newName));
    object.FileCreated = object.FileModified = TIMEDATE{};
    if ((status = AppendFileObjectItem(target, object, newName, object.FileNameLength))) {
        NSFDbFreeObject(db, rrv);
        return Masked(status);
    }
    NSFNoteUpdate(target, 1);
    for (DWORD offset = 0; offset < objectSize && !status;) {
        const DWORD n = objectSize - offset < kCopyPortion ? objectSize - offset : kCopyPortion;
        DHANDLE portion = NULLHANDLE;
        if ((status = NSFDbReadObject(db, e.object.Header.RRV, offset, n, &portion))) {
            LogAttachmentReadError(nullptr, status, name, source);
            break;
        }
        {
            LockedBlock block(portion);
            status = block ? WriteObjectPortion(db, rrv, block.as(), offset, n) : kNoMemory;
        }
        OSMemFree(portion);
        offset += n;
    }
    return status;
}

int RemoveAttachmentByInternal(NOTEHANDLE note, char* name, int takeFirst) {
    if (!name) return 0;
    const size_t length = strlen(name);
    const char* dot = strrchr(name, '.');
    const std::string before(name, dot ? size_t(dot - name) : length);
    const std::string after = dot ? dot + 1 : "";
    bool matched = false;
    file_entry chosen;
    WalkFileItems(note, [&](const file_entry& e) {
        bool match;
        if (!dot) {
            match = SameFileName(e.name, name, length);
        } else {
            match = length <= e.name.size() &&
                    strncasecmp(e.name.c_str(), before.c_str(), before.size()) == 0 &&
                    strcasecmp(e.name.c_str() + e.name.size() - after.size(), after.c_str()) == 0;
        }
        if (!match && length == 0 && takeFirst) {
            const size_t n = e.name.size() < 255 ? e.name.size() : 255;
            memcpy(name, e.name.data(), n);
            name[n] = '\0';
            match = true;
        }
        if (!match) return FileWalkStep::kNext;
        matched = true;
        chosen = e;
        return FileWalkStep::kStop;
    });
    return matched && NSFNoteDetachFile(note, chosen.item) == kOK ? 1 : 0;
}

STATUS RemoveEmptyAttachments(NOTEHANDLE note, int enable) {
    STATUS status = WalkFileItems(
        note,
        [&](const file_entry& e) {
            if (enable && IsEmptyAttachment(e)) NSFNoteDetachFile(note, e.item);
            return FileWalkStep::kNext;
        },
        true);
    return status == kItemNotFound ? kOK : status;
}
