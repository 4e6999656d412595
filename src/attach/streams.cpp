/* Attachments, image records and image resources streamed out as base64 or
 * raw text lines into files, buffers and named caches. */
#include "attach/streams.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <vadav/attach.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "attach/filewalk.h"
#include "base/heap.h"
#include "base/status.h"
#include "session/caches.h"
#include "session/outbuf.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

// Lines encoded per read of the temporary file: 512 * 57 = 29184 bytes, or 512 * 51 = 26112 in
// mode 2.
constexpr DWORD kPortionLines = 512;
constexpr DWORD kExportRun = 4096;

// These two functions must stay matched, because three input bytes make four characters: 51 bytes
// fill 68 and 57 fill 76. Both input sizes divide by 3, so a full line ends with no bits pending.
DWORD LineCharacters(WORD mode) { return mode == 2 ? 68 : 76; }
DWORD LineInputBytes(WORD mode) { return mode == 2 ? 51 : 57; }

// Clears everything first, so callers set session, fp and out afterwards. Modes 0 and 3 end lines
// with CR LF, the others with LF; lineEnd points at a literal and is not freed.
void StartState(base64_stream_state* s, WORD mode) {
    memset(s, 0, sizeof *s);
    strcpy(s->cacheName, "n/a");
    s->mode = mode;
    s->lineEnd = (mode == 0 || mode == 3) ? "\r\n" : "\n";
    s->lineEndLength = WORD(strlen(s->lineEnd));
}

/* The line built so far, with its blank and end, to the destination. */
void WriteLine(base64_stream_state* s) {
    // The longest case is mode 3: 76 characters and CR LF, at most doubled by two-character
    // escapes, make 156 and a NUL.
    char text[200];
    size_t n = 0;
    if (s->mode == 2) text[n++] = ' ';
    memcpy(text + n, s->line, s->linePosition);
    n += s->linePosition;
    memcpy(text + n, s->lineEnd, s->lineEndLength);
    n += s->lineEndLength;
    text[n] = '\0';
    if (s->mode == 3) {
        JSONifyBase64Buffer(text);
        // Escaping can lengthen the text, so the length is measured again.
        n = strlen(text);
    }
    s->linePosition = 0;
    // The first destination that is set wins: file, then buffer, then the session's cache.
    if (s->fp) {
        // Only the first write failure is recorded, and encoding goes on; the callers see it in
        // writeStatus, not in a return value.
        if (fwrite(text, 1, n, s->fp) != n && !s->writeStatus) s->writeStatus = kFileIO;
        s->count += DWORD(n);
    } else if (s->out) {
        // The NUL is copied along and overwritten by the next line, so the buffer is terminated
        // after each line and must have one character beyond the final count.
        memcpy(s->out + s->count, text, n + 1);
        s->count += DWORD(n);
    } else if (s->session) {
        s->session->CopyToCachedStuff(DWORD(n), s->cacheName, text, 0);
        s->count += DWORD(n);
    }
}

// Writes the line as soon as it is full, so linePosition is below the line width between calls and
// line cannot overflow.
void PutCharacter(base64_stream_state* s, char c) {
    s->line[s->linePosition++] = c;
    s->lastCharacter = BYTE(c);
    if (s->linePosition == LineCharacters(s->mode)) WriteLine(s);
}

/* Completes the stream: the pending bits, the padding and the last line. */
void FinishStream(base64_stream_state* s) {
    // Can only be 0, 2 or 4, since whole bytes go in and six bits at a time come out.
    const DWORD pending = s->pendingBits;
    s->endBits = pending;
    if (pending) {
        // Fills up with zero bits to complete the last character. A single byte 0x4D has given the
        // value 19 and left the bits 01; shifted they are 0x100 with 10 bits pending, and the
        // value becomes 16.
        s->accumulator <<= 8;
        s->pendingBits += 8;
        s->lastValue = (s->accumulator >> (s->pendingBits - 6)) & 63;
        s->pendingBits = 0;
        PutCharacter(s, alphabet[s->lastValue]);
        PutCharacter(s, '=');
        // Two pending bits mean one byte in the last group and need two '='; four mean two bytes
        // and need one.
        if (pending == 2) PutCharacter(s, '=');
    }
    // A line that the padding just filled has already been written, so no empty line follows.
    if (s->linePosition) WriteLine(s);
}

/* The attachment's base64, read through the defective-attachment path: a
 * temporary file of the session's temporary directory, removed however the
 * reading ends. False when the file could not be made or read. */
bool EncodeThroughTemporaryFile(NOTEHANDLE note, BLOCKID item, base64_stream_state* s) {
    char pattern[PATH_MAX];
    const char* folder = temp_directory[0] ? temp_directory : "/tmp/";
    const size_t folderLength = strlen(folder);
    // The separator is added only when the folder does not end in one.
    snprintf(pattern, sizeof pattern, "%s%sQXXXXXX", folder,
             folderLength && folder[folderLength - 1] == '/' ? "" : "/");
    int fd = mkstemp(pattern);
    if (fd < 0) return false;
    // mkstemp is used for its unique name and creates the file; the extraction takes a path, so
    // the descriptor is not needed.
    close(fd);
    bool done = false;
    if (NSFNoteExtractFileExt(note, item, pattern, nullptr, 256) == kOK) {
        if (FILE* file = fopen(pattern, "rb")) {
            AddInLogMessageText("%s: Defect detected! Attachment with incorrect compression size.", 0,
                                EngineTitle(s->session));
            const DWORD portionSize = kPortionLines * LineInputBytes(s->mode);
            std::string portion(portionSize, '\0');
            size_t n;
            // A short read does no harm, because the bits left over are carried in the state to
            // the next portion. The stream is not completed here; EncodeAttachment does that.
            while ((n = fread(&portion[0], 1, portionSize, file)) > 0)
                GenerateBase64StreamFromAttachment_Fragment(reinterpret_cast<const BYTE*>(portion.data()),
                                                            DWORD(n), s);
            AddInLogMessageText("%s: Defect corrected! Attachment compression size fixed.", 0,
                                EngineTitle(s->session));
            fclose(file);
            done = true;
        }
    }
    // Runs on success and failure alike, after the file has been closed.
    unlink(pattern);
    return done;
}

/* The whole encoding of one found attachment into the state. */
DWORD EncodeAttachment(NOTEHANDLE note, const file_entry& e, void* key, base64_stream_state* s) {
    // An empty attachment produces no text at all, not even a line end.
    if (e.object.FileSize == 0) return 0;
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    // Uncompressed attachments are read into memory whole, which allows the faster encoding by
    // full lines.
    if (e.object.CompressionType == 0) {
        std::string bytes;
        STATUS status = ReadAttachmentBytes(note, e.item, &bytes, 0xFFFFFFFFu);
        if (status) {
            LogAttachmentReadError(s->session, status, e.name.c_str(), note);
            return s->count;
        }
        const DWORD unit = LineInputBytes(s->mode);
        // Rounded down to whole lines: 130 bytes in mode 0 give 114 for the fast path and 16 for
        // the last line.
        const DWORD whole = DWORD(bytes.size()) / unit * unit;
        const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
        GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(data, whole, s);
        // Called even when nothing is left over, because it also completes the stream.
        GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(data + whole, DWORD(bytes.size()) - whole,
                                                                   s);
        return s->count;
    }
    DWORD stored = 0;
    NSFDbGetObjectSize(db, e.object.Header.RRV, e.object.Header.ObjectType, &stored, nullptr, nullptr);
    // A compressed object that takes at least as much room as the file itself goes through the
    // temporary file first.
    bool done = e.object.FileSize <= stored && EncodeThroughTemporaryFile(note, e.item, s);
    // False comes back only before any byte was encoded, so the direct extraction starts on an
    // untouched state and cannot repeat output.
    if (!done) {
        STATUS status = NSFNoteExtractWithCallback(note, e.item, static_cast<ENCRYPTION_KEY*>(key), 0,
                                                   GenerateBase64StreamFromAttachment_Fragment, s);
        if (status && status != kItemNotFound) return status;
    }
    FinishStream(s);
    return s->count;
}

// Takes the first matching attachment and stops the walk. When there is none, found keeps its old
// content and kItemNotFound is turned into kNotFound; other errors pass through.
STATUS FindByName(NOTEHANDLE note, const char* name, file_entry* found) {
    const size_t length = strlen(name);
    STATUS status = WalkFileItems(note, [&](const file_entry& e) {
        if (!SameFileName(e.name, name, length)) return FileWalkStep::kNext;
        *found = e;
        return FileWalkStep::kStop;
    });
    return status == kItemNotFound ? kNotFound : status;
}

/* The image bytes after an image header (extension passed over); false when
 * the chain does not start with the expected records. */
bool ImageBytes(record_storage* header, std::string* bytes) {
    record_storage* first = nullptr;
    if (!ImageDataOfHeader(header, nullptr, &first) || !first || first->record_type != ORVEK_SIG_IMAGESEGMENT)
        return false;
    bytes->clear();
    // The image ends at the first record of another type; segments are appended in chain order.
    for (record_storage* n = first; n && n->record_type == ORVEK_SIG_IMAGESEGMENT; n = n->next) {
        // Records too short for the segment header are passed over, which also keeps room from
        // wrapping below zero.
        if (n->record_length < ORVEK_IMAGE_SEGMENT_DATA) continue;
        DWORD size = 0;
        // Two bytes are copied into a zeroed DWORD. The size they give is then limited to the room
        // in the record, so the append stays inside it.
        memcpy(&size, n->data + 8, 2);
        const DWORD room = n->record_length - ORVEK_IMAGE_SEGMENT_DATA;
        bytes->append(n->data + ORVEK_IMAGE_SEGMENT_DATA, size < room ? size : room);
    }
    return true;
}

/* Room for the base64 text of n bytes in the buffer layouts (line ends,
 * blanks and the JSON escapes of mode 3 counted at their most). */
DWORD BufferStreamBound(DWORD n, WORD mode, int breaks) {
    // For 100 bytes e is 4 * 34 = 136. Without breaks that is the whole bound, doubled in mode 3.
    const DWORD e = 4 * ((n + 2) / 3);
    if (!breaks) return mode == 3 ? 2 * e : e;
    // Counts lines of 72 characters, rounded up: 136 give 2. The bound is then 136 + 6 + 1 = 143,
    // or 272 + 8 + 1 = 281 in mode 3.
    const DWORD lines = (e + 71) / 72;
    return (mode == 3 ? 2 * e + lines * 4 : e + lines * 3) + 1;
}

// Appends to the CACHE_ACTONTEXT cache. Empty pieces are dropped here, so callers need not test
// for them.
STATUS CacheText(LSXLsiSession* session, const char* text, size_t length) {
    if (length) session->CopyToCachedStuff(DWORD(length), CACHE_ACTONTEXT, text, 0);
    return kOK;
}

/* Writes CR LF line ends as LF; runs of 4096 bytes without one unchanged. */
template <class Write>
void ExportLines(const BYTE* portion, DWORD length, Write write) {
    // start marks the first byte not yet written. For "a", CR, LF, "b" the writes are "a", LF and,
    // after the loop, "b".
    DWORD start = 0;
    // Stops one byte early because each step looks at the following byte; the last one goes out
    // with the remainder below.
    for (DWORD i = 0; i + 1 < length; ++i) {
        if (portion[i] == '\r' && portion[i + 1] == '\n') {
            write(reinterpret_cast<const char*>(portion + start), i - start);
            write("\n", 1);
            start = i + 2;
            ++i;
        } else if (i + 1 - start >= kExportRun) {
            write(reinterpret_cast<const char*>(portion + start), i + 1 - start);
            start = i + 1;
        }
    }
    if (start < length) write(reinterpret_cast<const char*>(portion + start), length - start);
}

template <class Escape>
void EscapeToCache(LSXLsiSession* session, const char* text, const char* name, Escape escape) {
    if (!session || !text || !name || !*text || !*name) return;
    // Text is gathered and passed on once it exceeds 500 characters, which avoids a cache call for
    // each character.
    std::string block;
    for (const char* p = text; *p; ++p) {
        // A null from escape means that the character stays as it is. The cast keeps bytes above
        // 127 from becoming negative.
        if (const char* rep = escape(static_cast<unsigned char>(*p)))
            block += rep;
        else
            block += *p;
        if (block.size() > 500) {
            CacheText(session, block.data(), block.size());
            block.clear();
        }
    }
    CacheText(session, block.data(), block.size());
}

}  // namespace

// Predicts the length of a whole stream, without its NUL. 100 bytes make 136 characters on 2
// lines: 140 in mode 0, 138 in mode 1 and 140 in mode 2, where the blank is counted. For mode 3
// the result, 280, is an upper bound.
DWORD Base64AttachmentStreamLength(DWORD size, WORD mode) {
    const DWORD e = 4 * ((size + 2) / 3);
    const DWORD lines = (e + LineCharacters(mode) - 1) / LineCharacters(mode);
    if (mode == 3) return 2 * e + lines * 4;
    return e + lines * ((mode == 0 ? 2 : 1) + (mode == 2 ? 1 : 0));
}

// Usable as an extraction callback: all progress is in the state, so portions may be cut at any
// byte. The stream stays open until FinishStream writes the last bits.
STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE* portion, DWORD length, void* state) {
    auto* s = static_cast<base64_stream_state*>(state);
    for (DWORD i = 0; i < length; ++i) {
        s->accumulator = (s->accumulator << 8) | portion[i];
        s->pendingBits += 8;
        // Up to 4 bits carried over plus 8 new ones give one or two characters per byte, leaving
        // fewer than 6.
        while (s->pendingBits > 5) {
            s->pendingBits -= 6;
            s->lastValue = (s->accumulator >> s->pendingBits) & 63;
            PutCharacter(s, alphabet[s->lastValue]);
        }
        // Drops the bits already written, so that only the pending ones are shifted up with the
        // next byte.
        s->accumulator &= (1u << s->pendingBits) - 1;
    }
    return kOK;
}

STATUS GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(const BYTE* portion, DWORD length,
                                                                 base64_stream_state* state) {
    base64_stream_state* s = state;
    /* Only at a line start with nothing pending; otherwise byte by byte. */
    if (s->linePosition || s->pendingBits)
        return GenerateBase64StreamFromAttachment_Fragment(portion, length, s);
    const DWORD unit = LineInputBytes(s->mode);
    for (; length >= unit; portion += unit, length -= unit) {
        char* out = s->line;
        // Fills the line directly, three bytes at a time, without going through PutCharacter.
        for (const BYTE* p = portion; p < portion + unit; p += 3, out += 4) {
            const DWORD v = DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2];
            // v has 24 bits, so its top six need no mask.
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[(v >> 12) & 63];
            out[2] = alphabet[(v >> 6) & 63];
            out[3] = alphabet[v & 63];
        }
        // WriteLine takes the line's length from here, and PutCharacter did not count these
        // characters.
        s->linePosition = LineCharacters(s->mode);
        s->lastCharacter = BYTE(out[-1]);
        WriteLine(s);
    }
    // Less than a line remains. It stays in the state, so a following call goes byte by byte until
    // a line start is reached with no pending bits.
    return length ? GenerateBase64StreamFromAttachment_Fragment(portion, length, s) : kOK;
}

STATUS GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(const BYTE* portion, DWORD length,
                                                                  base64_stream_state* state) {
    // This has to be the last piece of a stream, since the padding follows it; a length of 0 just
    // completes the stream.
    GenerateBase64StreamFromAttachment_Fragment(portion, length, state);
    FinishStream(state);
    return kOK;
}

DWORD GenerateBase64StreamFromAttachment(LSXLsiSession* session, NOTEHANDLE note, char* out, const char* name,
                                         void* decryptionKey, FILE* fp, WORD mode) {
    if (!name || (!out && !fp)) return 0;
    base64_stream_state s;
    StartState(&s, mode);
    s.session = session;
    s.fp = fp;
    // With both destinations given the file wins, and out is left untouched.
    s.out = fp ? nullptr : out;
    // Leaves an empty string when nothing gets written, for instance when the attachment is not
    // found or is empty.
    if (s.out) s.out[0] = '\0';
    file_entry e;
    if (STATUS status = FindByName(note, name, &e)) return status;
    return EncodeAttachment(note, e, decryptionKey, &s);
}

DWORD GenerateBase64StreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note,
                                                const char* cacheName, const char* name, void* decryptionKey,
                                                WORD mode) {
    if (!session || !name) return 0;
    base64_stream_state s;
    StartState(&s, mode);
    s.session = session;
    // A longer name is cut to fit the field; without a name the "n/a" from StartState stays. fp
    // and out are null here, so WriteLine goes to the cache.
    if (cacheName) snprintf(s.cacheName, sizeof s.cacheName, "%s", cacheName);
    file_entry e;
    if (STATUS status = FindByName(note, name, &e)) return status;
    STATUS status = NSFNoteExtractWithCallback(note, e.item, static_cast<ENCRYPTION_KEY*>(decryptionKey), 0,
                                               GenerateBase64StreamFromAttachment_Fragment, &s);
    // kItemNotFound is let through, and the stream is completed with whatever was encoded.
    if (status && status != kItemNotFound) return status;
    FinishStream(&s);
    return s.count;
}

DWORD GenerateBase64StreamFromCDRecords(LSXLsiSession* session, char* out, record_storage* header, FILE* fp,
                                        WORD mode, int breaks) {
    std::string bytes;
    // The size of out is not checked, so the caller must provide room for the whole text.
    if ((!out && !fp) || !ImageBytes(header, &bytes) || bytes.empty()) return 0;
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    DWORD count = GenerateBase64StreamFromBuffer(session, out, data, DWORD(bytes.size()), fp, mode, breaks);
    if (fp) fflush(fp);
    return count;
}

DWORD GenerateBase64StreamFromCDRecordsToCache(LSXLsiSession* session, const char* cacheName,
                                               record_storage* header, WORD mode, int breaks) {
    std::string bytes;
    if (!session || !cacheName || !ImageBytes(header, &bytes) || bytes.empty()) return 0;
    // The text is built in memory first; the extra character leaves room for a NUL beyond the
    // bound.
    std::string text(BufferStreamBound(DWORD(bytes.size()), mode, breaks) + 1, '\0');
    const DWORD n =
        GenerateBase64StreamFromBuffer(session, &text[0], reinterpret_cast<const BYTE*>(bytes.data()),
                                       DWORD(bytes.size()), nullptr, mode, breaks);
    constexpr DWORD kBatch = 32672;
    // Passes the text on in batches: 70000 characters go as 32672, 32672 and 4656.
    for (DWORD at = 0; at < n; at += kBatch)
        session->CopyToCachedStuff(n - at < kBatch ? n - at : kBatch, cacheName, text.data() + at, 0);
    return n;
}

char* GenerateBase64StreamFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* fp,
                                            DWORD* length, DWORD* ownAllocation, const char* prefix,
                                            WORD mode, int breaks) {
    if (!name || !session) return nullptr;
    std::string image;
    if (!ImageResourceBytes(session, db, name, &image)) return nullptr;
    const BYTE* data = reinterpret_cast<const BYTE*>(image.data());
    const size_t prefixLength = prefix ? strlen(prefix) : 0;
    // With a file the result is null on success too, and length and ownAllocation are not set.
    if (fp) {
        if (prefixLength) fwrite(prefix, 1, prefixLength, fp);
        GenerateBase64StreamFromBuffer(session, nullptr, data, DWORD(image.size()), fp, mode, breaks);
        return nullptr;
    }
    /* Sized for the layout actually used (escapes and blanks included). */
    const DWORD bound = BufferStreamBound(DWORD(image.size()), mode, breaks);
    const DWORD size = DWORD(bound + 512 + prefixLength);
    // Large buffers come from the heap, smaller ones from the session's allocator. The flag tells
    // the caller which, and must be handed back to FreeImageResourceStream.
    const DWORD own = size >= 64894 ? 1 : 0;
    if (ownAllocation) *ownAllocation = own;
    char* buffer = own ? new (kCounted) char[size]()
                       : static_cast<char*>(OrvekAllocatePtr(session, __LINE__, __FILE__, size, TRUE));
    if (!buffer) return nullptr;
    if (prefixLength) memcpy(buffer, prefix, prefixLength);
    const DWORD count = GenerateBase64StreamFromBuffer(session, buffer + prefixLength, data,
                                                       DWORD(image.size()), nullptr, mode, breaks);
    // Counts the base64 text only; the prefix in front of it is not included.
    if (length) *length = count;
    return buffer;
}

// ownAllocation must be the value set when the buffer was made, since the two allocators cannot
// free each other's memory.
void FreeImageResourceStream(LSXLsiSession* session, char* buffer, DWORD ownAllocation) {
    if (!buffer) return;
    if (ownAllocation)
        delete[] buffer;
    else
        OrvekDeallocatePtr(session, __LINE__, __FILE__, buffer);
}

// fp is the FILE that ExportStreamFromAttachment passes through the extraction as context.
STATUS ExportStreamFromAttachment_Fragment(const BYTE* portion, DWORD length, void* fp) {
    FILE* file = static_cast<FILE*>(fp);
    ExportLines(portion, length, [&](const char* text, size_t n) { fwrite(text, 1, n, file); });
    return kOK;
}

STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE* portion, DWORD length, void* session) {
    auto* s = static_cast<LSXLsiSession*>(session);
    ExportLines(portion, length, [&](const char* text, size_t n) { CacheText(s, text, n); });
    return kOK;
}

STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char* name, void* decryptionKey, FILE* fp) {
    // Having no file is treated as nothing to do, and is tested before the name.
    if (!fp) return kOK;
    if (!name) return kBadArgument;
    file_entry e;
    if (STATUS status = FindByName(note, name, &e)) return status;
    return NSFNoteExtractWithCallback(note, e.item, static_cast<ENCRYPTION_KEY*>(decryptionKey), 0,
                                      ExportStreamFromAttachment_Fragment, fp);
}

STATUS ExportStreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                         void* decryptionKey) {
    if (!session || !name) return kBadArgument;
    file_entry e;
    if (STATUS status = FindByName(note, name, &e)) return status;
    return NSFNoteExtractWithCallback(note, e.item, static_cast<ENCRYPTION_KEY*>(decryptionKey), 0,
                                      ExportStreamFromAttachmentToCache_Fragment, session);
}

STATUS ExportFromCache(LSXLsiSession* session, NOTEHANDLE note, FILE* fp, const char* cacheName) {
    if (!session || !fp || !cacheName) return kBadArgument;
    STATUS result = kOK;
    std::string text;
    // Goes through the cache's segments in order. A segment is either text to copy or the name of
    // an attachment whose content is written in its place.
    for (cachedstuff_info* seg = session->GetNextCache(cacheName, nullptr); seg;
         seg = session->GetNextCache(cacheName, seg)) {
        if (!seg->used) continue;
        if (seg->kind == CACHE_KIND_ENTRY1 || seg->kind == CACHE_KIND_ENTRY2) {
            // The name may lack a NUL, so the search for its end is bounded by the used length.
            std::string name(seg->data, strnlen(seg->data, seg->used));
            /* A failure stays the answer: a later copy that works does not clear it. */
            if (seg->kind == CACHE_KIND_ENTRY1) {
                if (STATUS raw = STATUS(ExportStreamFromAttachment(note, name.c_str(), nullptr, fp) & 0x3FFF))
                    result = raw;
            } else {
                // Entries of the second kind go out as base64 in mode 1, with 76 characters a line
                // and LF ends; their outcome does not enter result.
                GenerateBase64StreamFromAttachment(session, note, nullptr, name.c_str(), nullptr, fp, 1);
            }
            continue;
        }
        text.clear();
        // Every CR is dropped, not only those before an LF.
        for (DWORD i = 0; i < seg->used; ++i)
            if (seg->data[i] != '\r') text += seg->data[i];
        // A short write is remembered in result, but the remaining segments are still tried.
        if (!text.empty() && fwrite(text.data(), 1, text.size(), fp) != text.size()) result = kBadArgument;
    }
    return result;
}

void XMLifyBufferToCache(LSXLsiSession* session, const char* text, const char* name) {
    EscapeToCache(session, text, name, XMLCharEscape);
}

/* The one JSON set: control characters become escapes too (a raw tab or
 * other control byte would make the output invalid JSON). */
void JSONifyBufferToCache(LSXLsiSession* session, const char* text, const char* name) {
    EscapeToCache(session, text, name, JSONCharEscape);
}

// Returns the number of bytes taken over, size * count, or 0 when context, session or data is
// missing. Each delivery is appended to the named cache and added to the running total.
size_t WriteMemoryCallbackToCache(const void* data, size_t size, size_t count, cache_write_context* context) {
    if (!context || !context->session || !data) return 0;
    const size_t total = size * count;
    if (total) context->session->CopyToCachedStuff(DWORD(total), context->cacheName, data, context->kind);
    context->total += DWORD(total);
    return total;
}
