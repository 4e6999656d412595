/* What the tree alteration builds: download-link URLs, new elements
 * and attributes, attachment list nodes, and the link of mode 3 that an
 * attachment nothing refers to gets at the body's end. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <vadav/database.h>
#include <vadav/env.h>

#include "import/alter.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"
#include "base/heap.h"

namespace {

/* The icon every attachment link shows. */
const char kAttachmentIcon[] = "/icons/fileatt.gif";

// The copy comes from malloc because ReplaceAttributeValue releases attribute values with
// std::free. Null means no memory, and the callers test for it.
char* CopyValue(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

/* The database's path as a URL part: "/" for backslashes, "%20" for
 * blanks. An "&" stays as it is: the printer escapes attribute values. */
std::string PathForURL(const char* path) {
    // Built byte by byte: "mail\my db.nsf" becomes "mail/my%20db.nsf".
    std::string out;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\')
            out += '/';
        else if (*p == ' ')
            out += "%20";
        else
            out += *p;
    }
    return out;
}

// The text need not end in a NUL, since only length bytes are read. The field must have room for
// ATTACHMENT_NAME_SIZE bytes, the last one kept for the NUL.
void CutName(char* field, const char* text, size_t length) {
    if (length > ATTACHMENT_NAME_SIZE - 1) length = ATTACHMENT_NAME_SIZE - 1;
    std::memcpy(field, text, length);
    field[length] = 0;
}

}  // namespace

// A missing path, item or field name leaves its segment empty, so the count of slashes stays the
// same and the name still follows the last one.
bool DownloadLinkURL(chunkproc_info* generation, const char* path, const char* name, char* out) {
    rtitem_fields* item = generation ? ItemFields(generation->generation.item) : nullptr;
    char unid[UNID_TEXT_SIZE];
    UNIDStringFromNote(item ? item->note_handle : NULLHANDLE, unid);
    const int written = std::snprintf(out, ALTER_TEXT_SIZE, "xsp/.vurerider/videda/OpenAttachment/%s/%s/%s/%s",
                                      path ? path : "", unid, item && item->field_name ? item->field_name : "",
                                      name);
    // snprintf returns the length the whole text needs, even when it cut it: 4095 just fits with
    // its NUL, 4096 does not.
    if (written >= 0 && written < ALTER_TEXT_SIZE) return true;
    out[0] = 0;
    AddInLogMessageText("HTML alteration: the download link of '%.64s' is longer than %d bytes and is left out",
                        kNotFound, name, ALTER_TEXT_SIZE - 1);
    return false;
}

Node* NewAlterElement(const char* name) {
    Node* node = NewNode();
    if (!node) return nullptr;
    node->type = StartTag;
    node->element = CopyValue(name);
    node->tag = LookupTag(name);
    if (!node->element) {
        FreeNode(node);
        return nullptr;
    }
    return node;
}

// Both strings are copied, so the caller keeps its own. The element's list changes only once both
// copies exist.
bool PrependAttribute(Node* node, const char* name, const char* value) {
    AttVal* attribute = NewAttribute();
    if (!attribute) return false;
    attribute->delim = '"';
    attribute->attribute = CopyValue(name);
    attribute->value = CopyValue(value);
    if (!attribute->attribute || !attribute->value) {
        FreeAttribute(attribute);
        return false;
    }
    // Each call puts its attribute first, so a run of calls ends up in reverse order: src, border,
    // alt is listed as alt, border, src.
    attribute->next = node->attributes;
    node->attributes = attribute;
    return true;
}

bool ReplaceAttributeValue(AttVal* attribute, const char* value) {
    // Copying before freeing leaves the old value in place on failure, and lets the new value be
    // taken from the old one.
    char* copy = CopyValue(value);
    if (!copy) return false;
    std::free(attribute->value);
    attribute->value = copy;
    return true;
}

Node* NewAttachmentIcon(chunkproc_info*, const char* alt) {
    Node* icon = NewAlterElement("img");
    if (!icon) return nullptr;
    if (!PrependAttribute(icon, "src", kAttachmentIcon) || !PrependAttribute(icon, "border", "0") ||
        !PrependAttribute(icon, "alt", alt)) {
        FreeNode(icon);
        return nullptr;
    }
    return icon;
}

attachment_chain_node* NewAlterChainNode(HTMLImportContext* ctx, const char* name, size_t name_length,
                                         const char* second) {
    auto* node = new (kCounted) attachment_chain_node();
    if (!node) return nullptr;
    CutName(node->file_name_converted, name, name_length);
    // The conversion reads the cut copy, so both forms stand for the same shortened name.
    ConvertToLMBCS(ctx->session, node->file_name_converted, 0xFFFF, node->file_name, ATTACHMENT_NAME_SIZE,
                   ctx->source_csid);
    if (second && second[0]) {
        CutName(node->short_name_converted, second, std::strlen(second));
        ConvertToLMBCS(ctx->session, node->short_name_converted, 0xFFFF, node->short_name, ATTACHMENT_NAME_SIZE,
                       ctx->source_csid);
    }
    return node;
}

// The link is built completely before the body is touched: a failure sets the context's status and
// leaves the tree unchanged.
void AppendAttachmentLink(chunkproc_info* generation, HTMLImportContext* ctx, Node* body) {
    auto** slot = static_cast<attachment_chain_node**>(generation->pointer_operand1);
    attachment_chain_node* attachment = slot ? *slot : nullptr;
    if (!attachment) return;
    // Set before the steps that can fail, so the attachment counts as referenced even when its
    // link is refused.
    attachment->referenced = 1;
    rtitem_fields* item = ItemFields(generation->generation.item);
    char canonical[MAXPATH + 1] = "";
    char expanded[MAXPATH + 1] = "";
    if (item && item->db_handle) NSFDbPathGet(item->db_handle, canonical, expanded);
    char url[ALTER_TEXT_SIZE];
    if (!DownloadLinkURL(generation, PathForURL(canonical).c_str(), attachment->file_name_converted, url)) {
        ctx->convert_status = kNotFound;
        return;
    }
    const char* second = attachment->short_name_converted;
    Node* rule = NewAlterElement("hr");
    Node* link = NewAlterElement("a");
    Node* icon = NewAttachmentIcon(generation, second);
    // Nothing is linked to anything else yet, so on failure each of the three is freed separately.
    if (!rule || !link || !icon || !PrependAttribute(link, "href", url) || !PrependAttribute(link, "title", second) ||
        !PrependAttribute(link, "class", "xspLinkFileDownload")) {
        FreeNode(rule);
        FreeNode(link);
        FreeNode(icon);
        ctx->convert_status = kNoMemory;
        return;
    }
    // NewAlterElement makes a start tag, but a rule has no content and no end tag.
    rule->type = StartEndTag;
    // The icon becomes the link's content, then the rule and the link go in after whatever the
    // body already holds, in that order.
    InsertNodeAtEnd(link, icon);
    InsertNodeAtEnd(body, rule);
    InsertNodeAtEnd(body, link);
}
