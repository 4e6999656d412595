/* The data of a chunk's first image or attachment handed out: base64 or raw
 * in the session's result text (2825), an image's segments as one entry of
 * a zip store (73), and each file attachment as an entry under a folder of
 * a zip store (76). The result text is never written past its size: every
 * length is worked out before anything is encoded. */
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "attach/base64.h"
#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/streams.h"
#include "attach/zip.h"
#include "base/bytes.h"
#include "base/status.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kImageToZip = 73, kAttachmentsToZip = 76;  // the rest is the encoded value (2825)
constexpr WORD kRawEncoding = 2, kLineEncoding = 1;

/* CDIMAGEHEADER, record 0x0052, CDIMAGESEGMENT, hotspot begins. */
constexpr size_t kImageDataSize = 16, kSegCount = 20, kPngSegCount = 8, kSegmentDataSize = 8, kSegmentData = 12;
constexpr size_t kHotspotType = 4, kHotspotDataLength = 12, kHotspotData = 16;
/* Resource records naming an image resource. */
constexpr size_t kResourceType = 8, kResourceClass = 10;
constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kImageClass = CDRESOURCE_CLASS_IMAGE;

bool IsResource(WORD s) { return s == SIG_CD_HREF || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
bool IsHotspotBegin(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }

NOTEHANDLE ItemNote(const chunkproc_info* s) {
    rtitem_fields* f = s->chunk ? ItemFields(s->chunk->item) : nullptr;
    return f && f->note_handle ? f->note_handle : s->note_handle;
}

zipstorage* ZipOperand(const chunkproc_info* s) {
    return reinterpret_cast<zipstorage*>(const_cast<char*>(s->text_operand2));
}

void EmptyResult(chunkproc_info* s) {
    s->session->scratch_length = 0;
    s->session->scratch[0] = '\0';
}

/* The names a hotspot's data holds: in the note, and attached from. */
void HotspotNames(const char* record, DWORD length, std::string* name, std::string* original) {
    const ByteView v(record, length);
    const ByteView data = v.From(kHotspotData);
    const WORD declared = v.U16Or(kHotspotDataLength, 0);
    const size_t n = declared < data.size() ? declared : data.size();
    const char* p = reinterpret_cast<const char*>(data.data());
    const size_t first = strnlen(p, n);
    name->assign(p, first);
    original->clear();
    if (first + 1 < n) original->assign(p + first + 1, strnlen(p + first + 1, n - first - 1));
}

/* ---- 2825 ---- */

void EncodeGraphic(chunkproc_info* s) {
    const ByteView header(s->current_node->data, s->current_node->record_length);
    const DWORD maximum = s->operand1, encoding = s->operand3;
    const DWORD size = header.U32Or(kImageDataSize, 0);
    LSXLsiSession* session = s->session;
    EmptyResult(s);
    if (encoding == kRawEncoding && maximum > size) {
        const DWORD copied =
            GenerateGraphicBinaryFromCDRecords(s->current_node, reinterpret_cast<BYTE*>(session->scratch), size);
        session->scratch_length = WORD(copied);
        return;
    }
    const WORD mode = encoding == kLineEncoding ? 4 : 0;
    const int breaks = encoding == kLineEncoding ? 1 : 0;
    if (maximum <= Base64StreamLengthFromLength(size, mode, breaks)) return;
    const DWORD written =
        GenerateBase64StreamFromCDRecords(session, session->scratch, s->current_node, nullptr, mode, breaks);
    session->scratch_length = written < SESSION_SCRATCH_SIZE ? WORD(written) : 0;
    if (!session->scratch_length) session->scratch[0] = '\0';
}

void EncodeAttachment(const char* record, DWORD length, chunkproc_info* s) {
    std::string name, original;
    HotspotNames(record, length, &name, &original);
    EmptyResult(s);
    const WORD mode = WORD(s->operand3);
    DWORD size = 0;
    rtitem_fields* f = s->chunk ? ItemFields(s->chunk->item) : nullptr;
    /* The encoding must fit the result text: its length is known from the
     * attachment's size before a byte is encoded. */
    if (FileSizeFromInternal(f ? f->db_handle : NULLHANDLE, ItemNote(s), name.c_str(), &size, 0)) return;
    if (Base64AttachmentStreamLength(size, mode) > s->operand1) return;
    const DWORD written =
        GenerateBase64StreamFromAttachment(s->session, ItemNote(s), s->session->scratch, name.c_str(), nullptr,
                                           nullptr, mode);
    if (written > s->operand1) {
        EmptyResult(s);
        return;
    }
    s->session->scratch_length = WORD(written);
}

/* ---- 73 ---- */

/* The segments of the run after `from` (N of them at most) as one entry. */
void AddSegments(chunkproc_info* s, record_storage* from, DWORD count) {
    zipstorage* zip = ZipOperand(s);
    const char* entry = s->text_operand1;
    /* An image taken from an image resource has no data of its own here. */
    for (const record_storage* n = from->next; n; n = n->next) {
        const WORD sig = n->record_type;
        if (sig == SIG_CD_TEXT || sig == SIG_CD_HOTSPOTEND) break;
        if (IsResource(sig)) {
            const ByteView r(n->data, n->record_length);
            if (r.U16Or(kResourceType, 0) == kNamedElement && r.U16Or(kResourceClass, 0) == kImageClass) return;
            break;
        }
    }
    DWORD left = count;
    bool open = false;
    for (const record_storage* n = from->next; n && n->record_type == SIG_CD_IMAGESEGMENT && left > 0;
         n = n->next, --left) {
        const ByteView seg(n->data, n->record_length);
        const ByteView data = seg.From(kSegmentData);
        WORD bytes = seg.U16Or(kSegmentDataSize, 0);
        if (bytes > data.size()) bytes = WORD(data.size());
        OrvekAddToZipFile(zip, entry, data.data() ? data.data() : reinterpret_cast<const BYTE*>(""), bytes,
                          left == count, left == 1, 0);
        open = left != 1;
    }
    /* A run shorter than its header says still closes its entry. */
    if (open) OrvekAddToZipFile(zip, entry, "", 0, FALSE, TRUE, 0);
}

void ImageToZipRecord(WORD signature, chunkproc_info* s) {
    record_storage* node = s->current_node;
    if (signature == SIG_CD_BITMAPHEADER) {
        s->done_once = 1; /* a Vadav bitmap is not exported */
        return;
    }
    if (signature != SIG_CD_IMAGEHEADER || !node) return;
    const DWORD segments = ByteView(node->data, node->record_length).U32Or(kSegCount, 0);
    if (segments) {
        AddSegments(s, node, segments);
        s->done_once = 1;
        return;
    }
    record_storage* png = node->next;
    if (!png || png->record_type != SIG_CD_PNGHEADER) return;
    const DWORD count = ByteView(png->data, png->record_length).U32Or(kPngSegCount, 0);
    if (count) AddSegments(s, png, count);
    s->done_once = 1;
}

/* ---- 76 ---- */

}  // namespace

std::string AttachmentEntryName(LSXLsiSession*, const std::string& name, const std::string& original) {
    /* Entry names are UTF-8 (the archive marks them so). The names are cut
     * at '/', '\\' and '.' only once converted: in LMBCS those bytes also
     * stand inside characters beyond ASCII (the second byte of "表"). */
    const std::string stored = TextFromLMBCS(name), shown = TextFromLMBCS(original);
    const size_t cut = stored.find_last_of("/\\");
    std::string base = cut == std::string::npos ? stored : stored.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return std::string();
    const size_t dot = shown.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = shown.substr(dot);
        const size_t own = base.rfind('.');
        if (own == std::string::npos || strncasecmp(base.c_str() + own, extension.c_str(), extension.size()) != 0)
            base += extension;
    }
    /* Without the characters an archive's file names may not hold, nor the
     * two that readers of a book take apart in the links that name the file. */
    for (char& c : base)
        if ((unsigned char)c < 0x20 || c == 0x7F || strchr("\"*:<>?|/\\%#", c)) c = '_';
    return base;
}

namespace {

STATUS AttachmentToZipRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (!IsHotspotBegin(signature)) return 0;
    const ByteView v(record, length);
    const WORD type = v.U16Or(kHotspotType, 0);
    if ((type != 4 && type != 10) || !v.U16Or(kHotspotDataLength, 0)) return 0;
    std::string name, original;
    HotspotNames(record, length, &name, &original);
    char* message = s->session->message_buffer;
    SessionCopyText(message, SESSION_MESSAGE_SIZE, name.c_str());
    const char* folder = s->text_operand1 ? s->text_operand1 : "";
    std::string path = folder;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (*folder && path.back() != '/') path += '/';
    /* The entry lies under the folder, named by the file's last part. */
    const std::string base = AttachmentEntryName(s->session, name, original);
    if (base.empty()) return kNotFound;
    path += base;
    SessionCopyText(message, SESSION_MESSAGE_SIZE, path.c_str());
    zipstorage* zip = ZipOperand(s);
    if (!zip) return 0;
    /* The path comes from the note and the caller: it stays inside the archive. */
    if (!SafeEntryName(path.c_str())) return kNotFound;
    /* a file the body shows more than once is stored once */
    for (const zip_item_storage* e = zip->items; e; e = e->next)
        if (e->name && path == e->name) return 0;
    return ExtractFileToZip(ItemNote(s), name.c_str(), path.c_str(), zip, FALSE);
}

}  // namespace

STATUS EncodedValueRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->operation == kAttachmentsToZip) return AttachmentToZipRecord(record, signature, length, s);
    if (s->done_once) return 0;
    if (s->operation == kImageToZip) {
        ImageToZipRecord(signature, s);
        return 0;
    }
    if (s->operand2 == 0 && signature == SIG_CD_IMAGEHEADER && s->current_node) {
        EncodeGraphic(s);
        s->done_once = 1;
    } else if (s->operand2 == 1 && IsHotspotBegin(signature)) {
        EncodeAttachment(record, length, s);
        s->done_once = 1;
    }
    return 0;
}
