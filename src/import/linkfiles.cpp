/* File hotspots of a elements: an attachment of this document named by a
 * RIdiva attachment URL or a "$File" URL, shown by the element's content,
 * with the attachment list's display names matched to the caption. */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include <vadav/cdrecords.h>

#include "attach/files.h"
#include "base/bytes.h"
#include "import/body.h"
#include "import/link_request.h"
#include "import/queries.h"
#include "import/walk.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/ids.h"
#include "session/lmbcs.h"

namespace {

const WORD kFileHotspotSignature = 0xFFA9;
const WORD kHotspotBegin = 0xFFAD;
const WORD kFileHotspotType = 4;
const DWORD kFileHotspotFlags = 8;
const size_t kCaptionMax = 255;
const char kRIdivaPrefix[] = "xsp/.vurerider/videda/OpenAttachment/";

NOTEHANDLE Note(chunkproc_info* state) {
    rtitem_fields* item = ItemFields(state->generation.item);
    return item ? item->note_handle : NULLHANDLE;
}

std::string Lmbcs(const std::string& text, WORD csid) {
    char out[ATTACHMENT_NAME_SIZE * 3];
    const WORD n = ConvertToLMBCS(nullptr, text.c_str(), (WORD)text.size(), out, sizeof out, csid ? csid : CSID_UTF8);
    return std::string(out, n);
}

/* The note holds an attachment of that internal name (given in UTF-8). */
bool Attached(chunkproc_info* state, const std::string& name) {
    NOTEHANDLE note = Note(state);
    if (!note || name.empty() || name.size() >= ATTACHMENT_NAME_SIZE) return false;
    char buffer[ATTACHMENT_NAME_SIZE];
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return FileAttachmentExistsFromInternal(note, buffer, 0, 1) == 1;
}

/* The attachment a link's last part names: as written, or with its
 * percent escapes decoded (as a browser and the renderer write a name
 * beyond ASCII); "" when the note holds neither. */
std::string AttachedName(chunkproc_info* state, const std::string& written) {
    if (Attached(state, written)) return written;
    const std::string decoded = PercentDecoded(written);
    return decoded != written && Attached(state, decoded) ? decoded : "";
}

std::string TextOf(HTMLImportContext* context, Node* text) {
    Lexer* lexer = context->lexer;
    if (!lexer || text->type != TextNode || text->end <= text->start || text->end > lexer->lexsize) return "";
    return std::string(lexer->lexbuf + text->start, text->end - text->start).substr(0, kCaptionMax);
}

/* The picture of a file link: "alt" as the caption while prefer_alt holds,
 * and an icon attachment named by "src" removed once the records are written. */
void LinkImage(HTMLImportContext* context, Node* img, std::string& caption, bool prefer_alt, WORD icon_csid) {
    context->link_has_image = 1;
    int seen = 0;
    for (AttVal* at = img->attributes; at && seen < 2; at = at->next) {
        if (!at->attribute || !at->value) continue;
        if (strcasecmp(at->attribute, "alt") == 0 && at->value[0]) {
            ++seen;
            if (prefer_alt) caption = std::string(at->value).substr(0, kCaptionMax);
        } else if (strcasecmp(at->attribute, "src") == 0 && std::strlen(at->value) > 9 &&
                   strcasestr(at->value, ".icon.gif")) {
            ++seen;
            const char* slash = std::strrchr(at->value, '/');
            const std::string icon = Lmbcs(slash ? slash + 1 : at->value, icon_csid);
            if (!icon.empty()) MarkForRemoval(context, icon.c_str());
        }
    }
}

/* BEGIN and the file hotspot's begin record; the walk closes it at the end tag. */
STATUS OpenFileHotspot(chunkproc_info* state, HTMLImportContext* context, const std::string& attachment,
                       const std::string& shown) {
    cd_generation_context* g = &state->generation;
    STATUS status = GenerateCDBegin(kHotspotBegin, 0, g);
    const size_t data = attachment.size() + shown.size() + 2;
    if (status || data > 0xFF00) return status ? status : kBadArgument;
    std::vector<BYTE> record(16 + data + (data & 1), 0);
    StoreU16(record.data(), kFileHotspotSignature);
    StoreU16(record.data() + 2, (WORD)(16 + data));
    StoreU16(record.data() + 4, kFileHotspotType);
    StoreU32(record.data() + 8, kFileHotspotFlags);
    StoreU16(record.data() + 12, (WORD)data);
    std::memcpy(record.data() + 16, attachment.c_str(), attachment.size());
    std::memcpy(record.data() + 17 + attachment.size(), shown.c_str(), shown.size());
    status = CopyCDUpdated(reinterpret_cast<char*>(record.data()), kFileHotspotSignature, (DWORD)record.size(), g);
    context->link_open = 1;
    return status;
}

/* The attachment list's node for this attachment and caption, marked used;
 * nodes without a display name take the caption (by_caption: the RIdiva
 * form, which fills them before choosing). */
attachment_chain_node* ChooseNode(chunkproc_info* state, HTMLImportContext* context, const std::string& name,
                                  const std::string& caption, bool by_caption) {
    rtitem_fields* item = ItemFields(state->generation.item);
    if (!item || !item->internal) return nullptr;
    for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next) {
        if (strcasecmp(n->file_name_converted, name.c_str()) != 0) continue;
        if (by_caption && !n->short_name_converted[0]) {
            SessionCopyText(n->short_name_converted, sizeof n->short_name_converted, caption.c_str());
            SessionCopyText(n->short_name, sizeof n->short_name, Lmbcs(caption, context->source_csid).c_str());
        }
        const bool chosen = by_caption ? caption == n->short_name_converted
                                       : (!n->short_name_converted[0] && caption == name) ||
                                             caption == n->short_name_converted;
        if (chosen) {
            n->referenced = 1;
            return n;
        }
    }
    return nullptr;
}

STATUS FileHotspotFor(chunkproc_info* state, HTMLImportContext* context, const std::string& name,
                      const std::string& caption, bool by_caption) {
    attachment_chain_node* node = ChooseNode(state, context, name, caption, by_caption);
    if (!node) return OpenFileHotspot(state, context, Lmbcs(name, CSID_UTF8), Lmbcs(caption, context->source_csid));
    const char* shown = node->short_name[0] || !by_caption ? node->short_name : node->file_name;
    return OpenFileHotspot(state, context, node->file_name, shown);
}

/* The first img on the chain of first children (text before it passed over). */
Node* FirstChildImage(Node* a) {
    Node* n = a->content;
    while (n) {
        if (n->type == TextNode && n->next) {
            n = n->next;
        } else if (n->tag == tag_img) {
            return n;
        } else {
            n = n->content;
        }
    }
    return nullptr;
}

}  // namespace

bool RIdivaAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                          STATUS* status) {
    const std::string& href = link.href;
    if (!BeginsNoCase(href, kRIdivaPrefix) || href.find('?') != std::string::npos ||
        !link.document_unid[0] || !FindNoCase(href, link.document_unid))
        return false;
    const std::string name = AttachedName(state, href.substr(href.rfind('/') + 1));
    *status = kOK;
    /* Only this note's attachments are looked at: the import's own image
     * parts are not matched by name here yet. */
    if (name.empty()) {
        DiscardChildren(link.a);
        return true;
    }
    std::string caption = link.title.find('.') != std::string::npos ? link.title.substr(0, kCaptionMax) : "";
    if (Node* img = FirstChildImage(link.a)) {
        const bool prefer_alt = caption.empty();
        LinkImage(context, img, caption, prefer_alt, context->source_csid);
    }
    if (caption.empty()) caption = name;
    *status = FileHotspotFor(state, context, name, caption, true);
    return true;
}

bool FileAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                        STATUS* status) {
    const std::string& href = link.href;
    const char* file = FindNoCase(href, "$File/");
    if (!context->auto_attach_files || !file || href.find('?') != std::string::npos || !link.document_unid[0] ||
        !FindNoCase(href, link.document_unid))
        return false;
    const std::string name = AttachedName(state, file + 6);
    if (name.empty()) return false;
    std::string caption = name;
    context->link_has_image = 1;
    for (Node* n = link.a->content; n; n = n->content) {
        if (n->tag == tag_img) {
            LinkImage(context, n, caption, name.compare(0, caption.size(), caption) == 0, CSID_UTF8);
            break;
        }
        if (n->type == TextNode && n->end > n->start) {
            caption = TextOf(context, n);
            break;
        }
    }
    *status = FileHotspotFor(state, context, name, caption, false);
    return true;
}

