/* Graphics named by field-element URLs ("<item>/<index>.<offset hex>?"
 * with "OpenElement" and "FieldElemFormat"): found in the rich text the
 * import came from, or in the named item of another document, and copied
 * record by record with the HTML element's size, alternate text, alignment,
 * spacing and border applied. The source records are left as they are. */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "import/fieldgraphics.h"
#include "import/styles.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/recprops.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"
#include "session/dbaccess.h"
#include "session/props.h"
#include "session/session.h"

namespace {

void Trace(const char* line) {
    if (debug_level.load() >= 3) AddInLogMessageText("%s", 0, line);
}

bool IsBracket(const record_storage* r, WORD kind, WORD signature) {
    if (!r || r->record_type != kind || r->record_length < 6 || !r->data) return false;
    WORD bracketed = 0;
    std::memcpy(&bracketed, r->data + 4, 2);
    return bracketed == signature;
}

bool StopsCase2(const record_storage* r) {
    switch (r->record_type) {
        case SIG_CD_TEXT:
        case SIG_CD_BIDI_TEXT:
        case SIG_CD_PARAGRAPH:
        case 170:
        case 174:
        case SIG_CD_MAPELEMENT:
        case SIG_CD_LARGE_PARAGRAPH:
            return true;
        default:
            return IsBracket(r, SIG_CD_BEGIN, SIG_CD_MAPELEMENT);
    }
}

/* Copies the run around the matching graphic record. */
STATUS CopyRun(graphic_copy& c, record_storage* match) {
    record_storage* graphic = match;
    while (graphic->prev && graphic->record_type != SIG_CD_GRAPHIC) graphic = graphic->prev;
    c.case1 = IsBracket(graphic->prev, SIG_CD_BEGIN, SIG_CD_GRAPHIC);
    STATUS status = kOK;
    if (c.case1) {
        Trace("Looking for graphic record #1");
        record_storage* r = graphic->prev;
        record_storage* end = nullptr;
        for (; r && !status; r = r->next) {
            if (IsBracket(r, SIG_CD_END, SIG_CD_GRAPHIC)) {
                end = r;
                break;
            }
            status = CopyOne(c, r);
        }
        if (!status) status = AppendMissing(c, false);
        if (!status) status = end ? CopyOne(c, end) : GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, c.context);
        return status;
    }
    Trace("Looking for graphic record #3");
    if ((status = GenerateCDBeginToRec(SIG_CD_GRAPHIC, 1, c.context))) return status;
    for (record_storage* r = graphic; r && !status && !StopsCase2(r); r = r->next) status = CopyOne(c, r);
    if (!status) status = AppendMissing(c, true);
    if (!status) status = GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, c.context);
    return status;
}

record_storage* FindGraphic(body_context* body, const std::string& src) {
    const char* item = body->item_name ? body->item_name : "";
    for (record_storage* r = body->first_node; r; r = r->next) {
        if ((r->record_type != SIG_CD_GRAPHIC && r->record_type != SIG_CD_BITMAPHEADER) || !r->payload) continue;
        const graphic_payload* p = static_cast<const graphic_payload*>(r->payload);
        char text[128];
        snprintf(text, sizeof text, "%.64s/%d.%x?", item, (int)p->item_number, (unsigned)p->offset);
        if (strstr(src.c_str(), text)) return r;
    }
    return nullptr;
}

/* The other document's item a URL names, loaded for the search. */
struct other_body {
    LSXLsiSession* session = nullptr;
    NOTEHANDLE note = NULLHANDLE;
    OrvekRTItem* item = nullptr;
    body_context* body = nullptr;
    ~other_body() {
        if (body) DeleteBodyContext(session, body);
        delete item;
        if (note) NSFNoteClose(note);
    }
};

void OpenOther(chunkproc_info* state, HTMLImportContext* context, const std::string& src, other_body& other) {
    Trace("Resolved another way #1");
    const size_t zero = src.find("/0/");
    if (zero == std::string::npos || src.size() < zero + 36 || src[zero + 35] != '/') return;
    const std::string unidText = src.substr(zero + 3, 32);
    std::string name;
    const size_t next = src.find('/', zero + 36);
    if (next != std::string::npos) name = src.substr(zero + 36, std::min<size_t>(next - zero - 36, 31));
    rtitem_fields* item = ItemFields(state->generation.item);
    if (name.empty() || !item || !item->db_handle) return;
    char own[40] = "";
    if (item->note_handle) {
        ORIGINATORID oid;
        std::memset(&oid, 0, sizeof oid);
        NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
        snprintf(own, sizeof own, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
                 (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    }
    const char* itemName = state->item_name ? state->item_name : item->field_name;
    if (strcasecmp(own, unidText.c_str()) == 0 && itemName && strcasecmp(itemName, name.c_str()) == 0) return;
    UNID unid;
    DWORD words[4];
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::memcpy(part, unidText.data() + i * 8, 8);
        part[8] = 0;
        char* end = nullptr;
        words[i] = (DWORD)strtoul(part, &end, 16);
        if (!end || *end) return;
    }
    unid.File.Innards[1] = words[0];
    unid.File.Innards[0] = words[1];
    unid.Note.Innards[1] = words[2];
    unid.Note.Innards[0] = words[3];
    other.session = context->session;
    if (OpenNoteByUNIDInDB(context->session, item->db_handle, unid, &other.note, 0, 0, nullptr)) return;
    other.item = new OrvekRTItem(context->session);
    other.item->ConnectBackend(other.note, name.c_str(), 0);
    if (!ItemFields(other.item)->is_connected) return;
    other.body = StoreItemsAndRecords(other.item, 0, 0, nullptr, 0, 1, NULLHANDLE, nullptr);
}

}  // namespace

STATUS CopyFieldElementGraphic(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                               bool* found) {
    *found = false;
    Trace("Resolved another way");
    body_context* body = context->second_body;
    other_body other;
    const std::string& src = image.src;
    const bool fieldElement = stristr(src.c_str(), "?OpenElement") && stristr(src.c_str(), "FieldElemFormat");
    if (fieldElement && context->base_path[0]) {
        OpenOther(state, context, src, other);
        if (other.body) body = other.body;
    }
    Trace("Resolved another way #2");
    STATUS status = kOK;
    if (fieldElement && body) {
        Trace("Resolved another way #3");
        if (record_storage* match = FindGraphic(body, src)) {
            graphic_copy copy{state, context, &image, false};
            status = CopyRun(copy, match);
            *found = true;
        }
    }
    if (debug_level.load() >= 3) {
        AddInLogMessageText("Resolved another way #4 found=%s", status, *found ? "True" : "False");
        AddInLogMessageText("Resolved another way #7 found=%s", status, *found ? "True" : "False");
    }
    return status;
}
