/* A chunk's graphic and file-hotspot properties read record by record
 * (sizes, ratio, unit, length, format, extension, offset, storage kind,
 * digests, alternate text, attachment sizes); the move of a graphic's image
 * records into a CD storage attachment and back; bitmaps rewritten as GIF
 * images; and display sizes reset from the image's own size. Every field is
 * read through the bounded codec: a record too short for a field answers
 * nothing from it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/attach.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/md5.h"
#include "base/bytes.h"
#include "base/status.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/graphic_size.h"
#include "records/transforms.h"
#include "session/image_headers.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

/* Operation codes. */
constexpr WORD kHeight = 29, kWidth = 31, kFormat = 50, kOffset = 51, kRatio = 52, kUnit = 53, kFileSize = 66,
               kStorageGet = 67, kStorageSet = 68, kGraphicMD5 = 78, kAttachmentMD5 = 79, kLength = 86,
               kExtension = 90, kAltText = 91, kHeightPx = 92, kWidthPx = 93, kUnitAbbrev = 94, kToGif = 2807,
               kResetSize = 2827;
/* The property ID under which FileSize reads the attached-from names. */
constexpr DWORD kOriginalNames = 2621;

/* CDGRAPHIC (host form). */
constexpr size_t kDestWidth = 8, kDestHeight = 10, kResize = 24, kVersion = 26, kGraphicFlags = 27;
// When this bit is set, the destination width and height are pixels. When it is clear they are
// counted in 1440ths of an inch, so the readers divide by 1440 for inches or by 15 for pixels at
// 96 to the inch.
constexpr BYTE kDestInPixels = 0x01;
/* CDBITMAPHEADER, CDIMAGEHEADER, record 0x0052, CDBITMAPSEGMENT. */
constexpr size_t kBitmapWidth = 24, kBitmapHeight = 26, kImageType = 8, kImageWidth = 10, kImageHeight = 12,
                 kImageDataSize = 16, kSegCount = 20, kPngDataSize = 16, kBitmapSegmentSize = 18;
/* CDSTORAGELINK. */
constexpr size_t kLinkType = 4, kLinkDataLength = 10, kLinkData = 24;
// For an object link, the data after the fixed part is the name of an attachment in the note. The
// digest and the move to inline accept only that type.
constexpr WORD kLinkObject = 1, kLinkUrl = 4;
/* Resource records (CDRESOURCE layout). */
constexpr size_t kResourceFlags = 4, kResourceType = 8, kResourceClass = 10, kResourceNameLength = 12,
                 kResourceServerHint = 14, kResourceFileHint = 16, kResourceName = 36;
// With this bit the resource is given by a formula and not by a fixed name, so OffsetRecord and
// GraphicDigestRecord do not use the name to answer.
constexpr DWORD kResourceByFormula = 0x1;
constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kImageClass = CDRESOURCE_CLASS_IMAGE;
/* Hotspot begins. */
constexpr size_t kHotspotType = 4, kHotspotDataLength = 12, kHotspotData = 16;
/* CDALTTEXT. */
constexpr size_t kAltTextLength = 4, kAltTextData = 12, kAltTextMax = 255;

// The three bare codes are read with the same field layout as SIG_CD_HREF. The stop lists further
// down repeat these four signatures, so a signature added here has to go into them as well.
bool IsResource(WORD s) { return s == SIG_CD_HREF || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
bool IsHotspotBegin(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }
bool IsImageSizeRecord(WORD s) { return s == SIG_CD_BITMAPHEADER || s == SIG_CD_IMAGEHEADER; }

// The view borrows the node's data and copies nothing, so it must not outlive the node.
ByteView View(const record_storage* n) { return ByteView(n->data, n->record_length); }

/* The first node after `from` whose signature is in the set, or null. */
template <size_t N>
record_storage* Lookahead(const record_storage* from, const WORD (&set)[N]) {
    // The search starts behind `from`, so a node never finds itself, and a null `from` gives null.
    // The nearest node in the chain wins; the order of the signatures in the set has no effect.
    for (record_storage* n = from ? from->next : nullptr; n; n = n->next)
        for (WORD s : set)
            if (n->record_type == s) return n;
    return nullptr;
}

/* A resource record naming an image resource (type 3, class 19). */
struct image_resource {
    // True once type and class match, even when the name does not fit in the record. Callers
    // therefore test `name` separately before they use it.
    bool named = false;
    bool by_formula = false;
    // Points into the node's own data and has no terminator that can be relied on. Use it together
    // with `name_length`, and only while the node lives.
    const char* name = nullptr;
    WORD name_length = 0;
};
// A null node or one of another signature gives the default result with `named` false, so callers
// can pass whatever Lookahead returned, including a text record that merely ended the search.
image_resource ReadImageResource(const record_storage* n) {
    image_resource r;
    if (!n || !IsResource(n->record_type)) return r;
    const ByteView v = View(n);
    if (v.U16Or(kResourceType, 0) != kNamedElement || v.U16Or(kResourceClass, 0) != kImageClass) return r;
    r.named = true;
    r.by_formula = (v.U32Or(kResourceFlags, 0) & kResourceByFormula) != 0;
    // Two hints of variable length stand between the fixed part and the name. With a server hint
    // of 4 bytes and a file hint of 6, the name starts at 36 + 4 + 6 = 46.
    const size_t at = kResourceName + v.U16Or(kResourceServerHint, 0) + v.U16Or(kResourceFileHint, 0);
    const WORD length = v.U16Or(kResourceNameLength, 0);
    // The start is compared first, so the subtraction cannot wrap below zero. A name that runs
    // past the record leaves `name` null while `named` stays true.
    if (at <= v.size() && length <= v.size() - at) {
        r.name = n->data + at;
        r.name_length = length;
    }
    return r;
}

/* The image resource a header with no segments of its own stands for. */
image_resource ResourceAfter(const record_storage* header, bool withStorageLink) {
    // Text or the end of a hotspot ends the search, so a resource that follows later text is not
    // credited to this header. Those stops are not resources, and ReadImageResource answers "not
    // named" for them.
    static const WORD kStops[] = {SIG_CD_TEXT, SIG_CD_HOTSPOTEND, SIG_CD_HREF, 0xFF71, 0xFF78, 0xFF5A};
    static const WORD kStopsOrLink[] = {SIG_CD_TEXT, SIG_CD_HOTSPOTEND, SIG_CD_HREF,
                                        0xFF71,      0xFF78,            0xFF5A,      SIG_CD_STORAGELINK};
    // With the link in the set, a storage link met before a resource ends the search without a
    // name. Without it, the search passes over the link and can still reach a resource behind it.
    return ReadImageResource(withStorageLink ? Lookahead(header, kStopsOrLink) : Lookahead(header, kStops));
}

/* A hotspot begin of a file attachment: its names in the note and attached from. */
struct file_hotspot {
    bool file = false;
    std::string name;     /* in the note */
    std::string original; /* attached from, when the data holds it */
    // The length the record claims, not the bytes actually present. Zero tells the callers that
    // the hotspot carries no names.
    WORD data_length = 0;
};
// The hotspot's data is read as two zero-terminated names, the one in the note first. For "a.txt",
// a zero, "b.txt" and a zero, the claimed length is 12; the first name takes 5 bytes, and the
// second starts at byte 6. Other signatures and hotspot types come back with `file` false.
file_hotspot ReadFileHotspot(const char* record, WORD signature, DWORD length) {
    file_hotspot h;
    if (!IsHotspotBegin(signature)) return h;
    const ByteView v(record, length);
    const WORD type = v.U16Or(kHotspotType, 0);
    if (type != 4 && type != 10) return h;
    h.file = true;
    h.data_length = v.U16Or(kHotspotDataLength, 0);
    const ByteView data = v.From(kHotspotData);
    // The claimed length is cut to what the record holds, so neither name is read past its end,
    // even when a terminator is absent.
    const size_t n = h.data_length < data.size() ? h.data_length : data.size();
    const char* p = reinterpret_cast<const char*>(data.data());
    const size_t first = strnlen(p, n);
    h.name.assign(p, first);
    // `original` stays empty when nothing follows the first name's terminator. The test also keeps
    // n - first - 1 from wrapping.
    if (first + 1 < n) h.original.assign(p + first + 1, strnlen(p + first + 1, n - first - 1));
    return h;
}

// Cuts the text to the buffer and ends it with a zero in every case. `size` must be at least 1,
// since the last byte is kept for the terminator.
void Put(char* out, size_t size, const char* text, size_t n) {
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}
// The session has two result buffers. Format, extension, offset, storage kind and digests go to
// message_buffer, while sizes, ratio, unit and alternate text go to work_text through PutName or
// Put. FileSizeRecord fills both.
void PutMessage(chunkproc_info* s, const char* text) {
    Put(s->session->message_buffer, SESSION_MESSAGE_SIZE, text, strlen(text));
}
void PutName(chunkproc_info* s, const char* text) { Put(s->session->work_text, SESSION_WORK_TEXT_SIZE, text, strlen(text)); }

// The note of the chunk's item comes first; the note in the state serves only when there is no
// chunk, no item fields or no handle in them.
NOTEHANDLE ItemNote(const chunkproc_info* s) {
    rtitem_fields* f = s->chunk ? ItemFields(s->chunk->item) : nullptr;
    return f && f->note_handle ? f->note_handle : s->note_handle;
}
DBHANDLE ItemDatabase(const chunkproc_info* s) {
    rtitem_fields* f = s->chunk ? ItemFields(s->chunk->item) : nullptr;
    return f ? f->db_handle : NULLHANDLE;
}

/* ---- Sizes, ratio and unit ---- */

void SizeRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const bool height = s->operation == kHeight || s->operation == kHeightPx;
    const bool pixels = s->operation == kHeightPx || s->operation == kWidthPx;
    const ByteView v(record, length);
    char text[32];
    switch (signature) {
        case SIG_CD_GRAPHIC: {
            // Without the resize mark the stored dimensions do not count, and the answer is left
            // to the image header that follows.
            if (!v.U16Or(kResize, 0)) return;
            const WORD dest = v.U16Or(height ? kDestHeight : kDestWidth, 0);
            // The pixel flag decides before the requested unit does: a size stored in pixels is
            // given as a whole number even for the plain operations. A stored 2880 without the
            // flag gives "2.000" in inches, or 2880 / 15 = 192 in pixels.
            if (v.U8Or(kGraphicFlags, 0) & kDestInPixels)
                snprintf(text, sizeof text, "%ld", long(dest));
            else if (pixels)
                snprintf(text, sizeof text, "%ld", long(dest / 15));
            else
                snprintf(text, sizeof text, "%5.3f", double(float(dest / 1440.0)));
            PutName(s, text);
            // A zero dimension is written but not final, so a later image header can replace it
            // with its own size.
            if (dest) s->done_once = 1;
            return;
        }
        case SIG_CD_BITMAPHEADER:
        case SIG_CD_IMAGEHEADER: {
            const bool bitmap = signature == SIG_CD_BITMAPHEADER;
            const WORD value = v.U16Or(bitmap ? (height ? kBitmapHeight : kBitmapWidth)
                                              : (height ? kImageHeight : kImageWidth),
                                       0);
            if (!value) return;
            snprintf(text, sizeof text, "%ld", long(value));
            PutName(s, text);
            s->done_once = 1;
            return;
        }
        case SIG_CD_IMAGESEGMENT: {
            WORD w = 0, h = 0;
            // Reached only when no earlier record gave an answer. Both values start at 0, so "0"
            // is the answer if the image data yields no size.
            GetDimensionsFromRecords(s->current_node, &w, &h);
            snprintf(text, sizeof text, "%ld", long(height ? h : w));
            PutName(s, text);
            s->done_once = 1;
            return;
        }
        default:
            return;
    }
}

// The ratio is width over height of the image itself; the display size in the graphic record plays
// no part. An image of 300 by 200 gives "1.5000". A header with a zero side is passed over, so a
// later record can still answer.
void RatioRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const ByteView v(record, length);
    WORD w = 0, h = 0;
    if (signature == SIG_CD_BITMAPHEADER) {
        w = v.U16Or(kBitmapWidth, 0);
        h = v.U16Or(kBitmapHeight, 0);
        if (!w || !h) return;
    } else if (signature == SIG_CD_IMAGEHEADER) {
        w = v.U16Or(kImageWidth, 0);
        h = v.U16Or(kImageHeight, 0);
        if (!w || !h) return;
    } else if (signature == SIG_CD_IMAGESEGMENT) {
        GetDimensionsFromRecords(s->current_node, &w, &h);
    } else {
        return;
    }
    char text[32];
    /* Image data that gives no height has no ratio: "0". */
    if (h)
        snprintf(text, sizeof text, "%5.4f", double(float(double(w) / double(h))));
    else
        snprintf(text, sizeof text, "0");
    PutName(s, text);
    s->done_once = 1;
}

// A graphic without a resize mark or with a zero height is passed over, as SizeRecord does for the
// height, so that the unit comes from a record further on. Sizes read from the image are in
// pixels, which is why only the graphic case can change `pixels`.
void UnitRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const ByteView v(record, length);
    bool pixels = true;
    switch (signature) {
        case SIG_CD_GRAPHIC:
            if (!v.U16Or(kResize, 0) || !v.U16Or(kDestHeight, 0)) return;
            pixels = (v.U8Or(kGraphicFlags, 0) & kDestInPixels) != 0;
            break;
        case SIG_CD_BITMAPHEADER:
            if (!v.U16Or(kBitmapHeight, 0)) return;
            break;
        case SIG_CD_IMAGEHEADER:
            if (!v.U16Or(kImageHeight, 0)) return;
            break;
        case SIG_CD_IMAGESEGMENT:
            break;
        default:
            return;
    }
    const bool abbrev = s->operation == kUnitAbbrev;
    PutName(s, pixels ? (abbrev ? "px" : "pixels") : (abbrev ? "in" : "inches"));
    s->done_once = 1;
}

/* ---- Length, format, extension, offset ---- */

void LengthRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const ByteView v(record, length);
    DWORD add = 0;
    if (signature == SIG_CD_IMAGEHEADER)
        add = v.U32Or(kImageDataSize, 0);
    else if (signature == SIG_CD_PNGHEADER)
        add = v.U32Or(kPngDataSize, 0);
    else if (signature == SIG_CD_BITMAPSEGMENT)
        add = v.U16Or(kBitmapSegmentSize, 0);
    // The total builds up in number_result across calls, so it has to be zero before the first
    // record of a run.
    s->session->internal->number_result += add;
}

// One pass serves both operations; `take` picks the format name or the extension and makes the
// answer final. Because it does so at the first match, an image header decides before any storage
// link behind it.
void FormatRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const bool extension = s->operation == kExtension;
    const ByteView v(record, length);
    auto take = [&](const char* format, const char* ext) {
        PutMessage(s, extension ? ext : format);
        s->done_once = 1;
    };
    if (signature == SIG_CD_BITMAPHEADER) return take("Vadav Bitmap", "bmp");
    if (signature == SIG_CD_STORAGELINK && v.U16Or(kLinkType, 0) == kLinkUrl) return take("URL reference", "");
    if (signature == SIG_CD_IMAGEHEADER) {
        const record_storage* next = s->current_node ? s->current_node->next : nullptr;
        /* The names a page gives the picture decide: one table for both. */
        const stored_image_kind kind =
            StoredImageKind(v.U16Or(kImageType, 0), next && next->record_type == SIG_CD_PNGHEADER);
        std::string format = kind.format;
        // A segment count of zero means the header carries no image data itself, so a resource
        // record behind it is looked for. Its kind is added to the format name only; the extension
        // stays that of the header's image type.
        if (v.U32Or(kSegCount, 0) == 0) {
            const image_resource r = ResourceAfter(s->current_node, true);
            if (r.named) format += r.by_formula ? " Image Resource (formula)" : " Image Resource";
        }
        return take(format.c_str(), kind.extension);
    }
    // This is provisional: done_once stays clear, so the next record that is recognised overwrites
    // it. It remains only when none is.
    PutMessage(s, extension ? "" : "Undetermined");
}

// Answers with the name of a fixed image resource if the graphic stands for one, and otherwise
// with a position: the item number in decimal, a dot and the offset in hexadecimal. Item 2 at
// offset 420 gives "2.1a4".
void OffsetRecord(WORD signature, chunkproc_info* s) {
    record_storage* node = s->current_node;
    if (signature != SIG_CD_GRAPHIC || !node || !node->payload) return;
    auto emptyHeader = [](const record_storage* n) {
        // The default of 1 matters here: a header too short to hold the count is not taken for an
        // empty one.
        return n && n->record_type == SIG_CD_IMAGEHEADER && View(n).U32Or(kSegCount, 1) == 0;
    };
    // The header may be the first or the second node after the graphic; one further away is not
    // considered.
    const record_storage* header = emptyHeader(node->next)                           ? node->next
                                   : node->next && emptyHeader(node->next->next) ? node->next->next
                                                                                     : nullptr;
    if (header) {
        static const WORD kStops[] = {SIG_CD_TEXT, SIG_CD_HREF, 0xFF71, 0xFF78, 0xFF5A};
        const image_resource r = ReadImageResource(Lookahead(header, kStops));
        if (r.named && !r.by_formula && r.name) {
            Put(s->session->message_buffer, SESSION_MESSAGE_SIZE, r.name, r.name_length);
            s->done_once = 1;
            return;
        }
    }
    const record_storage* at = node;
    // The position is taken from the first text or bitmap header, counted from the second node
    // after the graphic. If there is none, or it has no payload, the graphic's own position
    // stands, and that payload was checked on entry.
    for (const record_storage* n = node->next ? node->next->next : nullptr; n; n = n->next)
        if (n->record_type == SIG_CD_TEXT || n->record_type == SIG_CD_BITMAPHEADER) {
            if (n->payload) at = n;
            break;
        }
    const graphic_payload* position = static_cast<const graphic_payload*>(at->payload);
    char text[32];
    snprintf(text, sizeof text, "%d.%x", int(position->item_number), unsigned(position->offset));
    PutMessage(s, text);
    s->done_once = 1;
}

/* ---- Attachments: sizes and digests ---- */

STATUS FileSizeRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const file_hotspot h = ReadFileHotspot(record, signature, length);
    if (!h.file || !h.data_length) return 0;
    const std::string& name =
        s->operand1 == kOriginalNames && h.data_length > h.name.size() + 1 ? h.original : h.name;
    PutMessage(s, name.c_str());
    DWORD size = 0;
    /* A missing attachment (546) ends the count: it adds 0. */
    STATUS status = FileSizeFromInternal(ItemDatabase(s), ItemNote(s), name.c_str(), &size, 0);
    if (status) size = 0;
    char text[32];
    snprintf(text, sizeof text, "%ld", atol(s->session->work_text) + long(size));
    PutName(s, text);
    return status;
}

// The digest comes from whichever source holds the image: a named resource, the inline records or
// a stored object. A bitmap, or a resource given by formula, answers with an empty digest and
// still ends the search.
STATUS GraphicDigestRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    char* digest = s->session->message_buffer;
    const ByteView v(record, length);
    if (signature == SIG_CD_BITMAPHEADER) {
        digest[0] = '\0';
        s->done_once = 1;
        return 0;
    }
    if (signature == SIG_CD_IMAGEHEADER) {
        s->done_once = 1;
        const image_resource r = ResourceAfter(s->current_node, false);
        if (r.named) {
            digest[0] = '\0';
            if (r.by_formula || !r.name) return 0;
            const std::string name(r.name, r.name_length);
            return MD5HashFromImageResource(s->session, ItemDatabase(s), name.c_str(), digest);
        }
        return MD5HashFromCDRecords(s->current_node, digest);
    }
    if (signature == SIG_CD_STORAGELINK && v.U16Or(kLinkType, 0) == kLinkObject) {
        const WORD n = v.U16Or(kLinkDataLength, 0);
        const ByteView data = v.From(kLinkData);
        // A link whose name is missing or cut short gives no answer and leaves done_once clear, so
        // a later graphic may still answer.
        if (!n || data.size() < n) return 0;
        s->done_once = 1;
        const std::string name(reinterpret_cast<const char*>(data.data()), n);
        return MD5HashFromCDStorage(ItemNote(s), digest, name.c_str());
    }
    return 0;
}

// A hotspot without names empties the buffer but does not end the search; the first one with data
// does, whatever status its digest returns.
STATUS AttachmentDigestRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const file_hotspot h = ReadFileHotspot(record, signature, length);
    if (!h.file) return 0;
    if (!h.data_length) {
        s->session->message_buffer[0] = '\0';
        return 0;
    }
    s->done_once = 1;
    return MD5HashFromAttachment(ItemNote(s), s->session->message_buffer, h.name.c_str(), nullptr);
}

void AltTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    const ByteView v(record, length);
    // The end record of the graphic stops the search. Without this, a graphic lacking alternate
    // text would be given the text of a later one.
    if (signature == SIG_CD_END && v.U16Or(4, 0) == SIG_CD_GRAPHIC) {
        s->done_once = 1;
        return;
    }
    if (signature != SIG_CD_ALTTEXT) return;
    const ByteView text = v.From(kAltTextData);
    // The length is limited in turn by the bytes present and by 255, and Put limits it once more
    // to the buffer. A claimed 400 with 300 bytes present gives 300, then 255.
    size_t n = v.U16Or(kAltTextLength, 0);
    if (n > text.size()) n = text.size();
    if (n > kAltTextMax) n = kAltTextMax;
    Put(s->session->work_text, SESSION_WORK_TEXT_SIZE, reinterpret_cast<const char*>(text.data()), n);
    s->done_once = 1;
}

/* ---- Storage kind and its change ---- */

constexpr WORD kStorageStops[] = {SIG_CD_STORAGELINK, SIG_CD_IMAGESEGMENT, SIG_CD_BITMAPSEGMENT, SIG_CD_GRAPHIC,
                                  SIG_CD_TEXT,        SIG_CD_HOTSPOTEND,   SIG_CD_HREF,          0xFF71,
                                  0xFF78,             0xFF5A};

// Only the first graphic is judged, by the nearest telling record behind it. The set holds
// SIG_CD_GRAPHIC too, so a second graphic ends the search and the answer stays "Undetermined"
// instead of describing the wrong picture.
void StorageKindRecord(WORD signature, chunkproc_info* s) {
    if (signature != SIG_CD_GRAPHIC) return;
    s->done_once = 1;
    const record_storage* n = Lookahead(s->current_node, kStorageStops);
    const char* kind = "Undetermined";
    if (!n) {
    } else if (IsResource(n->record_type)) {
        const image_resource r = ReadImageResource(n);
        kind = !r.named ? "Unknown" : r.by_formula ? "Image Resource (formula)" : "Image Resource";
    } else if (n->record_type == SIG_CD_IMAGESEGMENT || n->record_type == SIG_CD_BITMAPSEGMENT) {
        kind = "Inline";
    } else if (n->record_type == SIG_CD_STORAGELINK) {
        const WORD type = View(n).U16Or(kLinkType, 0);
        kind = type == kLinkObject ? "Storage Link Attachment" : type == kLinkUrl ? "Storage Link URL" : "Storage Link";
    }
    PutMessage(s, kind);
}

// The records that make up a graphic's image data. StorageChangeRecord moves an unbroken run of
// these, and the first record of another kind ends it.
bool IsRunRecord(WORD s) {
    return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_PNGHEADER ||
           s == SIG_CD_BITMAPHEADER || s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_WINMETAHEADER ||
           s == SIG_CD_METAFILE;
}

// The work is done when the graphic is met: its replacement is produced and the records that it
// replaces are marked further down the chain. When the rewrite reaches those, the mark alone drops
// them through `keep`. FinishGraphicStorage has to follow, to settle the objects listed in the
// state.
STATUS StorageChangeRecord(WORD signature, chunkproc_info* s, DWORD* keep) {
    record_storage* node = s->current_node;
    if (signature != SIG_CD_GRAPHIC || !node) {
        if (node && (node->flags & RECORD_MARKED)) *keep = 0;
        return 0;
    }
    const char* mode = s->text_operand1 ? s->text_operand1 : "";
    const bool toInline = strcasecmp(mode, "inline") == 0;
    // Any mode other than "inline" or "storage", in either case of letters, leaves the graphic as
    // it is; so does a missing mode.
    if (!toInline && strcasecmp(mode, "storage") != 0) return 0;
    static const WORD kStops[] = {SIG_CD_PNGHEADER, SIG_CD_STORAGELINK, SIG_CD_IMAGESEGMENT, SIG_CD_BITMAPSEGMENT,
                                  SIG_CD_TEXT,      SIG_CD_HOTSPOTEND,  SIG_CD_HREF,         0xFF71,
                                  0xFF78,           0xFF5A};
    record_storage* found = Lookahead(node, kStops);
    if (!found) return 0;
    if (toInline) {
        if (found->record_type != SIG_CD_STORAGELINK) return 0;
        const ByteView v = View(found);
        if (v.U16Or(kLinkType, 0) != kLinkObject) return 0;
        const WORD n = v.U16Or(kLinkDataLength, 0);
        const ByteView data = v.From(kLinkData);
        if (!n || data.size() < n) return 0;
        const std::string name(reinterpret_cast<const char*>(data.data()), n);
        /* The records kept in the object come back through the sink; the
         * object itself goes only once they are stored. */
        STATUS status = ReadCDStorageRecords(s, name.c_str());
        *keep = 0;
        found->flags |= RECORD_MARKED;
        // A bitmap header directly behind the link is dropped together with it.
        if (found->next && found->next->record_type == SIG_CD_BITMAPHEADER) found->next->flags |= RECORD_MARKED;
        if (!status) {
            // The object is only listed here. Detaching it now would lose the image if a later
            // record made the rewrite fail.
            s->inlined_objects.push_back(name);
            MarkItemModified(s);
        }
        return status;
    }
    const WORD kind = found->record_type;
    // A graphic that already has a storage link, or stands for a resource, stops here and is kept
    // unchanged.
    if (kind != SIG_CD_IMAGESEGMENT && kind != SIG_CD_BITMAPSEGMENT && kind != SIG_CD_PNGHEADER) return 0;
    record_storage* last = nullptr;
    for (record_storage* n = node->next; n && IsRunRecord(n->record_type); n = n->next) {
        last = n;
        if (!n->next) return 0; /* the chain ends inside the run: nothing is stored */
    }
    // Both early returns come before any mark is set and before `keep` is cleared, so a graphic
    // that cannot be moved passes through whole.
    if (!last) return 0;
    char name[CDSTORAGE_NAME_SIZE];
    ChooseCDStorageName(ItemNote(s), name);
    for (record_storage* n = node->next;; n = n->next) {
        n->flags |= RECORD_MARKED;
        if (n == last) break;
    }
    *keep = 0;
    STATUS status = ConvertCDRecordsToCDStorage(s, node, last);
    if (!status) {
        // FinishGraphicStorage uses this list to remove the new objects if a later part of the
        // operation fails.
        s->stored_objects.push_back(name);
        MarkItemModified(s);
    }
    return status;
}

/* ---- Bitmaps to GIF ---- */

STATUS BitmapToGifRecord(WORD signature, chunkproc_info* s, DWORD* keep) {
    record_storage* node = s->current_node;
    switch (signature) {
        case SIG_CD_BITMAPHEADER: {
            /* done_once: the bitmap at hand was converted, its parts go with it. */
            s->done_once = 0;
            // A bitmap header right behind a storage link is left alone, along with the parts that
            // follow it.
            if (!node || (node->prev && node->prev->record_type == SIG_CD_STORAGELINK)) return 0;
            STATUS status = GenerateGIFRecordsFromBitmapRecords(s, node);
            if (status) {
                // A failed conversion is logged and not returned, so the bitmap stays with all its
                // parts and the remaining ones are still tried.
                AddInLogMessageText("%s: Unable to convert bitmap graphic", status, s->session->product_name);
                return 0;
            }
            s->done_once = 1;
            *keep = 0;
            MarkItemModified(s);
            return 0;
        }
        case SIG_CD_BITMAPSEGMENT:
        case SIG_CD_COLORTABLE:
        case SIG_CD_PATTERNTABLE:
        case SIG_CD_TRANSPARENTTABLE:
            if (s->done_once) *keep = 0;
            return 0;
        default:
            s->done_once = 0;
            return 0;
    }
}

/* ---- Display size from the image ---- */

void ResetSizeRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature != SIG_CD_GRAPHIC || length < sizeof(CDGRAPHIC)) return;
    // The mark is cleared first, so when no image header follows directly, the graphic ends
    // without a display size of its own.
    PutU16(record, length, kResize, 0);
    MarkItemModified(s);
    const record_storage* next = s->current_node ? s->current_node->next : nullptr;
    if (!next || !IsImageSizeRecord(next->record_type)) return;
    const ByteView image = View(next);
    const bool bitmap = next->record_type == SIG_CD_BITMAPHEADER;
    const double W = image.U16Or(bitmap ? kBitmapWidth : kImageWidth, 0);
    const double H = image.U16Or(bitmap ? kBitmapHeight : kImageHeight, 0);
    const ByteView g(record, length);
    const WORD w = g.U16Or(kDestWidth, 0), h = g.U16Or(kDestHeight, 0);
    // The pixel flag counts only from version 2 on; in an older record the dimensions are
    // converted from 1440ths of an inch.
    const bool inPixels = g.U8Or(kVersion, 0) > 1 && (g.U8Or(kGraphicFlags, 0) & kDestInPixels);
    auto pixelsOf = [&](WORD dest) { return inPixels ? double(dest) : double(dest) * 96.0 / 1440.0; };
    /* The scale factor is the given dimension over the image's: applied as
     * a product then a quotient, so whole sizes stay whole. */
    double height = H, width = W;
    if (h && !w && H > 0) {
        height = pixelsOf(h);
        width = W * pixelsOf(h) / H;
    } else if (w && !h && W > 0) {
        width = pixelsOf(w);
        height = H * pixelsOf(w) / W;
    }
    // The conversion to WORD drops any fraction. The version and the flag have to be written with
    // the sizes, or the new pixel values would be read as 1440ths of an inch.
    PutU16(record, length, kDestHeight, WORD(height));
    PutU16(record, length, kDestWidth, WORD(width));
    PutU16(record, length, kResize, 1);
    PutU8(record, length, kVersion, 2);
    PutU8(record, length, kGraphicFlags, BYTE(g.U8Or(kGraphicFlags, 0) | kDestInPixels));
}

}  // namespace

// Dispatch is in two stages. The operations of the first switch must see each record, because they
// add up totals, change records or use done_once in their own way. The getters come after the test
// and fall silent once one record has answered.
STATUS GraphicPropertyRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, DWORD* keep) {
    switch (s->operation) {
        case kFileSize:
            return FileSizeRecord(record, signature, length, s);
        case kLength:
            LengthRecord(record, signature, length, s);
            return 0;
        case kStorageSet:
            return StorageChangeRecord(signature, s, keep);
        case kToGif:
            return BitmapToGifRecord(signature, s, keep);
        case kResetSize:
            ResetSizeRecord(record, signature, length, s);
            return 0;
        default:
            break;
    }
    /* The getters below act once, on the first record that answers. */
    if (s->done_once) return 0;
    switch (s->operation) {
        case kHeight:
        case kWidth:
        case kHeightPx:
        case kWidthPx:
            SizeRecord(record, signature, length, s);
            return 0;
        case kRatio:
            RatioRecord(record, signature, length, s);
            return 0;
        case kUnit:
        case kUnitAbbrev:
            UnitRecord(record, signature, length, s);
            return 0;
        case kFormat:
        case kExtension:
            FormatRecord(record, signature, length, s);
            return 0;
        case kOffset:
            OffsetRecord(signature, s);
            return 0;
        case kStorageGet:
            StorageKindRecord(signature, s);
            return 0;
        case kGraphicMD5:
            return GraphicDigestRecord(record, signature, length, s);
        case kAttachmentMD5:
            return AttachmentDigestRecord(record, signature, length, s);
        case kAltText:
            AltTextRecord(record, signature, length, s);
            return 0;
        default:
            return 0;
    }
}

STATUS FinishGraphicStorage(chunkproc_info* s, STATUS status) {
    if (s->operation != kStorageSet) return status;
    NOTEHANDLE note = ItemNote(s);
    if (status) {
        /* Nothing was stored: the objects made for it go, and the marks on
         * the loaded chain with them. */
        for (const std::string& name : s->stored_objects) {
            BLOCKID item{};
            if (FindAttachmentItem(note, name.c_str(), &item, nullptr) == kOK) NSFNoteDetachFile(note, item);
        }
        // A mark left on the loaded chain would make a later storage change drop records that are
        // still in the note.
        for (record_storage* n = s->chain ? s->chain->first_node : nullptr; n; n = n->next)
            n->flags &= WORD(~RECORD_MARKED);
        return status;
    }
    rtitem_fields* fields = s->chunk ? ItemFields(s->chunk->item) : nullptr;
    for (const std::string& name : s->inlined_objects) {
        BLOCKID item{};
        // The evaluation note is searched first when there is one, then the item's note.
        NOTEHANDLE from = fields && fields->evaluation_note ? fields->evaluation_note : note;
        STATUS found = FindAttachmentItem(from, name.c_str(), &item, nullptr);
        // `from` is changed within the call so that the detach below uses the same note in which
        // the item was found.
        if (found && from != note) found = FindAttachmentItem(from = note, name.c_str(), &item, nullptr);
        if (found) continue;
        // A failed detach is logged and the loop goes on to the next object; the image itself is
        // already inline by then.
        if (STATUS detached = NSFNoteDetachFile(from, item)) {
            AddInLogMessageText("%s: The attachment %s stays in the note", detached, s->session->product_name,
                                LoggedText(name).c_str());
        }
    }
    return 0;
}
