/* Images taken out of rich text: the image run of a record chain written to
 * a file or a buffer, an image resource written to a file, an image resource
 * design element made from a run, and the sizes of image resources. */
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "attach/graphics.h"
#include "attach/streams.h"
#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "item/rtitem.h"
#include "records/graphic_size.h"
#include "session/image_headers.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

// Finds image data in record chains and hands it out as files, buffers or strings, and builds
// image resource notes from a run. In a chain, FindImageRun locates the header, FirstSegment the
// first segment, and SegmentData each segment's bytes; bitmap runs go to the GIF converter
// instead. For stored resources, ResourceRecords owns a temporary item and the records loaded
// through it: MakeItem must succeed first, then comes a connect call where one is needed, then
// Load. The loaded nodes may be used only while that object lives.
constexpr WORD kSigText = 0xFF85, kSigParagraph = 129, kSigPabReference = 131;
constexpr DWORD kResourceItemMax = 49022;
constexpr const char* kImageData = "$ImageData";
/* File resources: CDFILEHEADER and CDFILESEGMENT, whose bytes start at 20 (host form). */
constexpr WORD kSigFileHeader = 97, kSigFileSegment = 96;
constexpr size_t kFileSegmentData = 20;

/* The image bytes of a segment node, bounded by its record. */
ByteView SegmentData(const record_storage* node) {
    const ByteView record(node->data, node->record_length);
    // The data size stands at offset 8 of the host record, and a record too short to hold it
    // counts as having no data.
    const WORD size = record.U16Or(8, 0);
    const ByteView data = record.From(ORVEK_IMAGE_SEGMENT_DATA);
    // The smaller of the stated size and the bytes present wins: a 112-byte record stating 500
    // bytes gives 112 - 12 = 100.
    return ByteView(data.data(), size < data.size() ? size : data.size());
}

/* The first segment after an image header (one extension passed over). */
record_storage* FirstSegment(record_storage* header) {
    if (!header || header->record_type != SIG_CD_IMAGEHEADER) return nullptr;
    record_storage* next = header->next;
    if (next && next->record_type == ORVEK_SIG_IMAGEHEADER_EXT) next = next->next;
    // A second extension, or any other record in this place, means there is no image data to read.
    return next && next->record_type == SIG_CD_IMAGESEGMENT ? next : nullptr;
}

/* The segments' bytes from first on to a file: 0, 1028 refused, 0xFFFF. */
STATUS WriteSegmentsToFile(record_storage* first, const char* path, bool confined) {
    bool refused = false;
    FILE* file = OpenImageFile(path, confined, &refused);
    if (!file) return refused ? kNotFound : 0xFFFF;
    bool ok = true;
    for (record_storage* n = first; n && n->record_type == SIG_CD_IMAGESEGMENT; n = n->next) {
        // A failed write is remembered rather than returned at once, so the file is still closed
        // below.
        const ByteView data = SegmentData(n);
        if (data.size() && fwrite(data.data(), 1, data.size(), file) != data.size()) ok = false;
    }
    if (fclose(file) != 0) ok = false;
    return ok ? kOK : kFileIO;
}

STATUS GraphicFromRun(OrvekRTItem* item, const char* path, record_storage* node, bool confined) {
    record_storage* run = FindImageRun(node);
    // A header that ends the chain has no data after it.
    if (!run || !run->next) return kNotFound;
    // A bitmap run is written as a GIF whatever the extension in path says.
    if (run->record_type == SIG_CD_BITMAPHEADER) return GIFFileFromBitmapRecords(item, path, run, confined);
    record_storage* first = FirstSegment(run);
    if (!first) return kNotFound;
    return WriteSegmentsToFile(first, path, confined);
}

/* The records of an image resource design note, loaded through an item. */
class ResourceRecords {
public:
    explicit ResourceRecords(LSXLsiSession* session) : session_(session) {}
    ~ResourceRecords() {
        // The body was loaded through the item, so it is released before the item is deleted.
        if (body_) DeleteBodyContext(session_, body_);
        delete item_;
    }
    ResourceRecords(const ResourceRecords&) = delete;
    ResourceRecords& operator=(const ResourceRecords&) = delete;

    // Has to succeed before item() or Load is used, since both rely on item_.
    bool MakeItem() { return (item_ = new (kCounted) OrvekRTItem(session_)) != nullptr; }
    OrvekRTItem* item() { return item_; }
    /* The first node, or null when nothing was loaded. */
    record_storage* Load(NOTEHANDLE note, const char* name) {
        // Meant to be called once per object: the destructor releases only the body held last.
        // Callers that have connected the item to a resource pass a null note and name; the others
        // pass an open note and the item name.
        body_ = StoreItemsAndRecords(item_, 0, 0, nullptr, 0, 0, note, name);
        return body_ ? body_->first_node : nullptr;
    }

private:
    LSXLsiSession* session_;
    OrvekRTItem* item_ = nullptr;
    body_context* body_ = nullptr;
};

/* The fixed part of a host record; what the record lacks reads as zeros. */
void ReadFixed(const ByteView& record, void* out, size_t size) {
    memset(out, 0, size);
    memcpy(out, record.data(), record.size() < size ? record.size() : size);
}

/* Canonical form of a record of the run, padded to an even length. */
bool CanonicalRecord(const record_storage* n, std::vector<BYTE>* out) {
    // Rebuilds the record from its fields instead of copying it, so signature and length fit the
    // canonical layout. The last branch takes the record for an image segment, so the caller must
    // pass no kinds but the three handled here. False means an empty record.
    out->clear();
    const ByteView record(n->data, n->record_length);
    if (!record.size()) return false;
    if (n->record_type == SIG_CD_GRAPHIC) {
        CDGRAPHIC g;
        ReadFixed(record, &g, sizeof g);
        /* The resource takes the image's own size. */
        g.DestSize.width = g.DestSize.height = 0;
        g.fResize = 0;
        g.Header.Signature = SIG_CD_GRAPHIC;
        g.Header.Length = ODSLength(_CDGRAPHIC);
        out->resize(g.Header.Length);
        void* at = out->data();
        ODSWriteMemory(&at, _CDGRAPHIC, &g, 1);
    } else if (n->record_type == SIG_CD_IMAGEHEADER) {
        CDIMAGEHEADER h;
        ReadFixed(record, &h, sizeof h);
        h.Header.Signature = SIG_CD_IMAGEHEADER;
        h.Header.Length = ODSLength(_CDIMAGEHEADER);
        out->resize(h.Header.Length);
        void* at = out->data();
        ODSWriteMemory(&at, _CDIMAGEHEADER, &h, 1);
    } else {
        CDIMAGESEGMENT s;
        ReadFixed(record, &s, sizeof s);
        const ByteView data = SegmentData(n);
        const WORD fixed = ODSLength(_CDIMAGESEGMENT);
        s.DataSize = WORD(data.size());
        // Sizes come from the bytes really present, not from the old header: with 7 bytes,
        // DataSize is 7, SegSize 8 and the record length fixed + 8. The resize below fills the pad
        // byte with zero.
        s.SegSize = WORD(data.size() + (data.size() & 1));
        s.Header.Signature = SIG_CD_IMAGESEGMENT;
        s.Header.Length = fixed + s.SegSize;
        out->resize(s.Header.Length);
        void* at = out->data();
        ODSWriteMemory(&at, _CDIMAGESEGMENT, &s, 1);
        if (data.size()) memcpy(out->data() + fixed, data.data(), data.size());
    }
    // This pad byte is not counted in Header.Length; it only keeps the next record in the block at
    // an even offset.
    if (out->size() & 1) out->push_back(0);
    return true;
}

STATUS AppendImageData(NOTEHANDLE note, const std::vector<BYTE>& block) {
    return NSFItemAppend(note, 0, kImageData, WORD(strlen(kImageData)), TYPE_COMPOSITE, block.data(),
                         DWORD(block.size()));
}

/* Items of the new resource note, in order; the first failure. */
STATUS FillResourceNote(NOTEHANDLE note, const char* name, record_storage* node) {
    STATUS status = kOK;
    const NUMBER one = 1.0, zero = 0.0;
    // The chain of conditions stops at the first item that cannot be set and returns its status.
    if ((status = NSFItemSetText(note, "$TITLE", name, MAXWORD)) ||
        (status = NSFItemSetText(note, "$ImageNames", name, MAXWORD)) ||
        (status = NSFItemSetText(note, "$Flags", "34CiQP", MAXWORD)) ||
        (status = NSFItemSetNumber(note, "$ImagesWide", &one)) ||
        (status = NSFItemSetNumber(note, "$ImagesHigh", &one)) ||
        (status = NSFItemSetNumber(note, "$ImagesColorize", &zero)))
        return status;
    std::vector<BYTE> block, record;
    block.reserve(kResourceItemMax);
    for (record_storage* n = node; n; n = n->next) {
        const WORD sig = n->record_type;
        // The run ends at the first record of another kind, and what follows it is not copied.
        if (sig != SIG_CD_GRAPHIC && sig != SIG_CD_IMAGEHEADER && sig != SIG_CD_IMAGESEGMENT) break;
        if (!CanonicalRecord(n, &record)) return kRecordDamaged;
        // A record over the limit would not fit even into an empty block, and records are not
        // split.
        if (record.size() > kResourceItemMax) return kValueTooBig;
        // A record that would overflow the block starts the next item: with 40000 bytes gathered
        // and a record of 10000, the sum 50000 exceeds 49022, so the 40000 are appended first.
        // Each item therefore holds whole records.
        if (block.size() + record.size() > kResourceItemMax) {
            if ((status = AppendImageData(note, block))) return status;
            block.clear();
        }
        block.insert(block.end(), record.begin(), record.end());
    }
    // Stores what the loop left over; when nothing was gathered no empty item is appended.
    if (!block.empty() && (status = AppendImageData(note, block))) return status;
    // The lookups by name below search NOTE_CLASS_FORM, so the note needs this class to be found
    // again.
    WORD noteClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    return kOK;
}

}  // namespace

FILE* OpenImageFile(const char* path, bool confined, bool* refused) {
    *refused = false;
    STATUS status = kOK;
    // The two ways differ in how path is treated: with confined set it goes to CreateResolvedFile
    // and the file has to be new, otherwise CreateConfinedFile may replace an earlier file. Only
    // kBadPath counts as a refusal; after other failures the result is null with refused still
    // false.
    FILE* file = confined ? CreateResolvedFile(path, &status, kCreateNew)
                          : CreateConfinedFile(path, &status, kCreateReplace);
    if (status == kBadPath) *refused = true;
    return file;
}

record_storage* FindImageRun(record_storage* node) {
    for (record_storage* n = node; n; n = n->next) {
        const WORD sig = n->record_type;
        if (sig == SIG_CD_BITMAPHEADER || sig == SIG_CD_IMAGEHEADER) return n;
        // Text, a paragraph or a paragraph style reference ends the search, so an image further on
        // in the text is not taken for this node's.
        if (sig == kSigText || sig == kSigParagraph || sig == kSigPabReference) return nullptr;
    }
    return nullptr;
}

STATUS GenerateGraphicFileFromCDRecords(OrvekRTItem* item, const char* path, record_storage* node) {
    return GraphicFromRun(item, path, node, false);
}

STATUS WriteGraphicFileHook(OrvekRTItem* item, const char* path, record_storage* header) {
    return GraphicFromRun(item, path, header, true);
}

DWORD GenerateGraphicBinaryFromCDRecords(record_storage* node, BYTE* buffer, DWORD expected) {
    if (!node || !buffer || !expected) return 0;
    record_storage* run = FindImageRun(node);
    // A bitmap run has no image segments, so it gives 0 here instead of being converted.
    record_storage* first = run ? FirstSegment(run) : nullptr;
    if (!first) return 0;
    DWORD total = 0;
    for (record_storage* n = first; n && n->record_type == SIG_CD_IMAGESEGMENT; n = n->next) {
        const ByteView data = SegmentData(n);
        // The subtraction cannot wrap, because total never passes expected. With expected 100 and
        // 60 bytes copied, a segment of 41 is refused, and the copied part is cleared so no
        // partial image is left in the buffer.
        if (data.size() > expected - total) {
            memset(buffer, 0, total);
            return 0;
        }
        if (data.size()) memcpy(buffer + total, data.data(), data.size());
        total += DWORD(data.size());
    }
    // Too few bytes count as a failure just like too many: the caller gets the whole expected size
    // or 0.
    if (total != expected) {
        memset(buffer, 0, total);
        return 0;
    }
    // This zero goes after the data, so buffer has to hold expected + 1 bytes.
    buffer[total] = 0;
    return total;
}

STATUS GenerateGraphicFileFromImageResource(LSXLsiSession* session, const char* server, const char* database,
                                            const char* name, const char* path) {
    ResourceRecords records(session);
    if (!records.MakeItem()) return kNoMemory;
    if (records.item()->ConnectImageResource(server, database, name, nullptr) != 0) return kNotFound;
    // The item is already connected to the resource, so no note or item name is given.
    record_storage* first = records.Load(NULLHANDLE, nullptr);
    record_storage* header = first;
    while (header && header->record_type != SIG_CD_IMAGEHEADER) header = header->next;
    record_storage* segment = FirstSegment(header);
    // Also covers a chain without an image header, as FirstSegment takes null.
    if (!segment) return kNotFound;
    return WriteSegmentsToFile(segment, path, false);
}

// Image and file resources share one shape, a header followed by segments with the data size at
// offset 8. They differ in the connect call, the two signatures and the offset of the first data
// byte, which are chosen up front so one loop serves both.
STATUS ConnectedResourceBytes(LSXLsiSession* session, const char* server, const char* database,
                              const char* name, bool fileResource, std::string* bytes) {
    ResourceRecords records(session);
    if (!records.MakeItem()) return kNoMemory;
    OrvekRTItem* item = records.item();
    const WORD connected = fileResource ? item->ConnectFileResource(server, database, name, nullptr)
                                        : item->ConnectImageResource(server, database, name, nullptr);
    if (connected != 0) return kNotFound;
    record_storage* n = records.Load(NULLHANDLE, nullptr);
    const WORD headerSignature = fileResource ? kSigFileHeader : SIG_CD_IMAGEHEADER;
    const WORD segmentSignature = fileResource ? kSigFileSegment : SIG_CD_IMAGESEGMENT;
    const size_t dataAt = fileResource ? kFileSegmentData : ORVEK_IMAGE_SEGMENT_DATA;
    while (n && n->record_type != headerSignature) n = n->next;
    if (!n) return kNotFound;
    n = n->next;
    // Only image headers may have an extension between them and their segments.
    if (!fileResource && n && n->record_type == ORVEK_SIG_IMAGEHEADER_EXT) n = n->next;
    if (!n || n->record_type != segmentSignature) return kNotFound;
    // Cleared only once a segment has been found, so on the earlier failures the caller's string
    // keeps its content.
    bytes->clear();
    for (; n && n->record_type == segmentSignature; n = n->next) {
        const ByteView record(n->data, n->record_length);
        const WORD size = record.U16Or(8, 0);
        const ByteView data = record.From(dataAt);
        // Bounded as in SegmentData, which is not used here because it assumes the image segment's
        // data offset.
        bytes->append(reinterpret_cast<const char*>(data.data()), size < data.size() ? size : data.size());
    }
    return kOK;
}

STATUS GenerateGraphicFileFromData(const char* path, const void* data, WORD length) {
    bool refused = false;
    FILE* file = OpenImageFile(path, false, &refused);
    if (!file) return 0xFFFF;
    // With length 0 nothing is written and data is not touched; the result is an empty file and
    // kOK.
    const bool ok = (!length || fwrite(data, 1, length, file) == length);
    return fclose(file) == 0 && ok ? kOK : kFileIO;
}

STATUS GenerateImageResourceFromCDRecords(const char* name, record_storage* node, DBHANDLE db, BOOL replace) {
    // The run must open with a graphic, an image header and a segment in direct succession, so one
    // with a header extension in between gives kNotFound.
    if (!name || !*name || !node || node->record_type != SIG_CD_GRAPHIC || !node->next ||
        node->next->record_type != SIG_CD_IMAGEHEADER || !node->next->next ||
        node->next->next->record_type != SIG_CD_IMAGESEGMENT)
        return kNotFound;
    NOTEID existing = 0;
    const bool found = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &existing, 0) == kOK && existing;
    // An existing resource that may not be replaced is left alone, and this counts as success.
    if (found && !replace) return kOK;

    ScopedNote note;
    STATUS status = NSFNoteCreate(db, note.Out());
    if (status) return status;
    if ((status = FillResourceNote(note.get(), name, node))) return status; /* closed unsaved */
    /* The new resource is stored before the old one goes, so a failed write keeps it. */
    if ((status = NSFNoteUpdate(note.get(), 0))) return status;
    note.Close();
    if (found) NSFNoteDelete(db, existing, 1);
    // The hook is optional; it runs after the old note has been dealt with, so a refresh sees the
    // final state.
    if (auto refresh = SessionHooks().refresh_design_collection) refresh(db);
    return kOK;
}

bool ImageResourceBytes(LSXLsiSession* session, DBHANDLE db, const char* name, std::string* bytes) {
    NOTEID id = 0;
    if (!session || !name || NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &id, 0) != kOK || !id)
        return false;
    ScopedNote note;
    if (NSFNoteOpen(db, id, 0, note.Out())) return false;
    ResourceRecords records(session);
    if (!records.MakeItem()) return false;
    record_storage* header = records.Load(note.get(), kImageData);
    while (header && header->record_type != SIG_CD_IMAGEHEADER) header = header->next;
    record_storage* first = FirstSegment(header);
    if (!first) return false;
    // As above, the output is touched only when there is image data to put in it.
    bytes->clear();
    for (record_storage* n = first; n && n->record_type == SIG_CD_IMAGESEGMENT; n = n->next) {
        const ByteView data = SegmentData(n);
        bytes->append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return true;
}

DWORD Base64StreamLengthFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, WORD mode,
                                          int breaks) {
    NOTEID id = 0;
    if (!session || !name || NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &id, 0) != kOK || !id)
        return 0;
    ScopedNote note;
    if (NSFNoteOpen(db, id, 0, note.Out())) return 0;
    ResourceRecords records(session);
    if (!records.MakeItem()) return 0;
    record_storage* header = records.Load(note.get(), kImageData);
    while (header && header->record_type != SIG_CD_IMAGEHEADER) header = header->next;
    // The length is worked out from the header node by the shared routine; 0 stands for a resource
    // that is missing or has no image header.
    return header ? Base64StreamLengthFromCDRecords(header, mode, breaks) : 0;
}

void ReadImageResourceSize(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, WORD* width, WORD* height) {
    // On this and the other early returns both sizes keep the values the caller put in.
    if (!width || !height || !session) return;
    ScopedNote note;
    if (NSFNoteOpen(db, noteId, 0, note.Out())) return;
    ResourceRecords records(session);
    if (!records.MakeItem()) return;
    record_storage* first = records.Load(note.get(), kImageData);
    if (!first) return;
    WORD w = 0, h = 0;
    GetDimensionsFromRecords(first, &w, &h);
    // Only a size still at 0 is filled in: a caller's 200 by 0 with an image of 400 by 300 becomes
    // 200 by 300, with no scaling to keep the proportions.
    if (*width == 0) *width = w;
    if (*height == 0) *height = h;
}
