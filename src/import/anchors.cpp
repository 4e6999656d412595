/* Named anchors of the body walk: an a element's name, and the id of any
 * other element that an in-page link of the document names, each written
 * once as an anchor record where its element begins, so that every "#x"
 * of the page finds its target on the rendered page. */
#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "import/link_request.h"
#include "import/queries.h"
#include "import/walk.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"
#include "session/ids.h"
#include "session/lmbcs.h"

struct import_anchors {
    std::unordered_set<std::string> linked;   /* "#x" targets of the document's links */
    std::unordered_set<std::string> written;  /* names already written as anchors */
};

namespace {

const WORD kAnchorSignature = 0xFFCB;

/* name: lower case letters. Asked of every element several times: the
 * first letter rules most names out before the comparison. */
bool IsElement(const Node* n, const char* name) {
    return n && (n->type == StartTag || n->type == StartEndTag) && n->element && (n->element[0] | 0x20) == name[0] &&
           strcasecmp(n->element, name) == 0;
}

/* The table's inner parts: an anchor there would stand outside any cell. */
bool InsideTableGrid(const Node* n) {
    for (const char* name : {"tr", "thead", "tbody", "tfoot", "colgroup", "col", "caption"})
        if (IsElement(n, name)) return true;
    return false;
}

}  // namespace

void GatherInPageTargets(HTMLImportContext* context, Node* first) {
    ReleaseInPageTargets(context);
    auto* anchors = new import_anchors;
    context->anchors = anchors;
    /* Each tree from first on, depth first without recursion (a tree may
     * be deep). */
    for (Node* top = first; top; top = top->next) {
        for (Node* n = top; n;) {
            if (IsElement(n, "a")) {
                const char* href = FindAttrValuePtr(n, "href");
                /* As written, and as a browser reads it (a name beyond ASCII
                 * percent-encoded). */
                if (href && href[0] == '#' && href[1]) {
                    anchors->linked.emplace(href + 1);
                    if (std::strchr(href + 1, '%')) anchors->linked.emplace(PercentDecoded(href + 1));
                }
            }
            if (n->content) {
                n = n->content;
                continue;
            }
            while (n != top && !n->next) n = n->parent;
            n = n == top ? nullptr : n->next;
        }
    }
}

void ReleaseInPageTargets(HTMLImportContext* context) {
    delete context->anchors;
    context->anchors = nullptr;
}

STATUS WriteNamedAnchor(chunkproc_info* state, HTMLImportContext* context, const std::string& page_name) {
    if (context->anchors) context->anchors->written.insert(page_name);
    /* The record holds the name in the item's LMBCS. */
    std::string name = ImportTextAsLMBCS(context, page_name.data(), page_name.size());
    name.resize(LMBCSWholeCharacters(name, 0xFFF0));
    const size_t length = name.size();
    std::vector<BYTE> record(12 + length + (length & 1), 0);
    StoreU16(record.data(), kAnchorSignature);
    StoreU16(record.data() + 2, (WORD)record.size());
    StoreU16(record.data() + 4, (WORD)length);
    std::memcpy(record.data() + 12, name.data(), length);
    STATUS status = CopyCDUpdated(reinterpret_cast<char*>(record.data()), kAnchorSignature, (DWORD)record.size(),
                                  &state->generation);
    STATUS text = WriteEmptyText(state, context);
    return status ? status : text;
}

STATUS WriteIdAnchor(chunkproc_info* state, HTMLImportContext* context, Node* node, bool before_content) {
    import_anchors* anchors = context->anchors;
    /* Without attributes there is no id: most nodes end here, and most
     * others without an id. */
    if (!anchors || !node || !node->attributes || anchors->linked.empty()) return kOK;
    const char* id = FindAttrValuePtr(node, "id");
    if (!id || !*id || InsideTableGrid(node)) return kOK;
    /* A table's anchor stands before it; any other element's where its
     * content begins (a cell's in the cell, a heading's in its paragraph). */
    if (before_content != IsElement(node, "table")) return kOK;
    const std::string name = id;
    if (!anchors->linked.count(name) || anchors->written.count(name)) return kOK;
    return WriteNamedAnchor(state, context, name);
}

void InPageLinkDocument(chunkproc_info* state, char* unid) {
    if (std::strcmp(unid, kNoUNID) != 0 && unid[0]) return;
    rtitem_fields* item = ItemFields(state->generation.item);
    NOTEHANDLE note = item ? item->note_handle : NULLHANDLE;
    if (!note) return;
    /* A note not saved yet has no identity: it takes the one its first
     * save would give it, so that the link names this very document. */
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    const bool none = !oid.File.Innards[0] && !oid.File.Innards[1] && !oid.Note.Innards[0] && !oid.Note.Innards[1];
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (none && db && NSFDbGenerateOID(db, &oid) == NOERROR) NSFNoteSetInfo(note, _NOTE_OID, &oid);
    UNIDStringFromNote(note, unid);
}
