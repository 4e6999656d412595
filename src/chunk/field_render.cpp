/* Operation 88: a form's fields rendered with a document's values. Each
 * field group is replaced by what a reader of the document sees (a keyword
 * list, a combo or list box, a control, or the value as text) followed by an
 * identity record that names the field; rich-text and MIME fields stay for
 * the rendering of the note to fill. */
#include <stddef.h>
#include <string.h>

#include <string>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/field_groups.h"
#include "chunk/field_ops.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/fields.h"
#include "records/hotspots.h"
#include "records/records.h"
#include "records/sink.h"
#include "session/session.h"

namespace {

constexpr WORD kKeywordField = 0x0200, kInterfaceBits = 0xC000, kCheckBoxes = 0x4000, kRadioButtons = 0x8000;
constexpr DWORD kComboBox = 0x40000000, kListBox = 0x80000000;
constexpr DWORD kColorControl = 0x00100000, kTimeZoneControl = 0x00000800;
constexpr WORD kRichText = 0x0001, kMimePart = 25, kText = 0x0500, kTextList = 0x0501;
constexpr WORD kControlHotspot = 35, kControlStyle = 8;
constexpr DWORD kBoxPlaceholderFlags = 0x440A;
constexpr char kFieldClass[] = "videda-field";

bool BeginsField(const char* record, WORD signature, DWORD length) {
    if (signature != SIG_CD_BEGIN) return false;
    const WORD begun = ByteView(record, length).U16Or(offsetof(CDBEGINRECORD, Signature), 0);
    return begun == SIG_CD_FIELD || begun == SIG_CD_EMBEDDEDCTL;
}

bool Triggers(const char* record, WORD signature, DWORD length) {
    return signature == SIG_CD_FIELD || signature == SIG_CD_EXT_FIELD || signature == SIG_CD_EXT2_FIELD ||
           BeginsField(record, signature, length);
}

/* The group from the current record on: its records up to the CDEND that
 * closes it, or up to the text or paragraph that follows an unbracketed one
 * (last: its last field record then). */
field_group Gather(record_storage* first, record_storage** end) {
    field_group g;
    *end = nullptr;
    for (record_storage* n = first; n; n = n->next) {
        const WORD signature = n->record_type;
        if (signature == SIG_CD_END) {
            const WORD ended = EndedSignature(n);
            if (ended == SIG_CD_FIELD || ended == SIG_CD_EMBEDDEDCTL) {
                *end = n;
                g.last = n;
                break;
            }
            continue;
        }
        if (signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT || signature == SIG_CD_PARAGRAPH) break;
        switch (signature) {
            case SIG_CD_FIELD:
                /* A second CDFIELD is the next field's: unbracketed fields
                 * may follow one another with nothing between. */
                if (g.field) return g;
                g.field = n;
                break;
            case SIG_CD_EMBEDDEDCTL:
                g.control = n;
                break;
            case SIG_CD_EXT_FIELD:
                g.ext = n;
                break;
            case SIG_CD_EXT2_FIELD:
                g.ext2 = n;
                break;
            default:
                continue;
        }
        g.last = n;
    }
    return g;
}

/* The field's name: its length bytes after the three formulas. */
std::string FieldName(const record_storage* field) {
    const size_t at = sizeof(CDFIELD) + FieldWord16(field, offsetof(CDFIELD, DVLength)) +
                      FieldWord16(field, offsetof(CDFIELD, ITLength)) + FieldWord16(field, offsetof(CDFIELD, IVLength));
    const size_t length = FieldWord16(field, offsetof(CDFIELD, NameLength));
    if (at + length > field->record_length) return std::string();
    return std::string(field->data + at, length);
}

void SetTemplateFont(chunkproc_info* s, DWORD font) {
    if (rtitem_fields* fields = ItemFields(s->generation.item))
        StoreU32(fields->internal->text_template + offsetof(CDTEXT, FontID), font);
}

/* A keyword field rendered as its keyword record, in a combo or list box
 * when its extension asks for one. */
STATUS RenderKeywords(const field_group& g, NOTEHANDLE document, chunkproc_info* s) {
    LSXLsiSession* session = s->session;
    const DWORD ext1 = FieldWord32(g.ext, offsetof(CDEXTFIELD, Flags1));
    const bool box = (ext1 & (kComboBox | kListBox)) != 0;
    if (box) WriteControlBoxStart(s);
    if (FieldWord16(g.field, offsetof(CDFIELD, TextValueLength))) {
        const std::string value(session->scratch, session->scratch_length);
        WriteKeywordList(g, value, document, s);
        session->scratch_length = 0;
        session->scratch[0] = '\0';
    }
    if (box) WriteControlBoxEnd(g, kBoxPlaceholderFlags, (ext1 & kComboBox) ? 1 : 2, s);
    return 0;
}

/* Text fields: the value, in a text control when the field has one. It
 * stays LMBCS, as every text the records hold: the page it is rendered
 * into writes it in the page's character set. */
void RenderText(const field_group& g, chunkproc_info* s) {
    LSXLsiSession* session = s->session;
    if (!g.control) return;
    const std::string props = ControlSizeProperties("TextCtl='yes' ", g.control);
    GenerateHotspot(kControlHotspot, kControlStyle, session->scratch, (WORD)strnlen(session->scratch, session->scratch_length),
                    props.c_str(), (WORD)props.size(), s);
    session->scratch_length = 0;
    session->scratch[0] = '\0';
}

/* The value as text and the identity record naming the field, in a text
 * bracket. */
STATUS WriteValueAndIdentity(const field_group& g, const std::string& name, chunkproc_info* s) {
    LSXLsiSession* session = s->session;
    cd_generation_context* c = &s->generation;
    const DWORD font = FieldWord32(g.field, offsetof(CDFIELD, FontID));
    GenerateCDBegin(SIG_CD_TEXT, 0, c);
    SetTemplateFont(s, font);
    rtitem_fields* fields = ItemFields(c->item);
    GenerateCDText(session->scratch, session->scratch_length, fields ? fields->internal->text_template : nullptr, c);

    const size_t classLength = sizeof kFieldClass - 1;
    const DWORD length = DWORD(sizeof(CDIDNAME) + classLength + name.size() + 1) & ~DWORD(1);
    std::string record(length, '\0');
    BYTE* r = reinterpret_cast<BYTE*>(&record[0]);
    StoreU16(r, SIG_CD_IDNAME);
    StoreU16(r + 2, WORD(length));
    StoreU16(r + offsetof(CDIDNAME, wClassLen), WORD(classLength));
    StoreU16(r + offsetof(CDIDNAME, wNameLen), WORD(name.size()));
    memcpy(r + sizeof(CDIDNAME), kFieldClass, classLength);
    memcpy(r + sizeof(CDIDNAME) + classLength, name.data(), name.size());
    if (STATUS status = CopyCDUpdated(r, SIG_CD_IDNAME, length, c)) return status;
    return GenerateCDEnd(SIG_CD_TEXT, 0, c);
}

/* The records of a group that follows a section's bar go on as they are,
 * unrendered: the current one by the tail, the rest here. */
STATUS PassGroup(record_storage* last, chunkproc_info* s, record_out* out) {
    if (!last || last == s->current_node) return 0;
    STATUS status = CopyCDUpdated(out->data, s->current_node->record_type, out->length, &s->generation);
    for (record_storage* n = s->current_node->next; !status && n; n = n->next) {
        status = CopyCDUpdated(n->data, n->record_type, n->record_length, &s->generation);
        if (n == last) break;
    }
    out->length = 0;
    s->current_node = last;
    return status;
}

}  // namespace

STATUS RenderFieldRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!Triggers(record, signature, length) || !s->current_node) return 0;
    LSXLsiSession* session = s->session;
    record_storage* end = nullptr;
    const field_group g = Gather(s->current_node, &end);
    session->scratch[0] = '\0';
    session->scratch_length = 0;
    if (!g.field) return 0;
    const std::string name = FieldName(g.field);
    if (EndedSignature(s->current_node->prev) == SIG_CD_BAR) return PassGroup(g.last, s, out);

    const WORD dataType = FieldWord16(g.field, offsetof(CDFIELD, DataType));
    if (dataType == kRichText || dataType == kMimePart) return 0;
    const DWORD font = FieldWord32(g.field, offsetof(CDFIELD, FontID));
    SetTemplateFont(s, font);
    rtitem_fields* fields = ItemFields(s->generation.item);
    const NOTEHANDLE document = s->operand2 ? NOTEHANDLE(s->operand2) : fields ? fields->evaluation_note : NULLHANDLE;
    ComputeFieldValueToFormulaString(session, s, document, g.field, nullptr, g.ext2, 1);

    const WORD flags = FieldWord16(g.field, offsetof(CDFIELD, Flags));
    const DWORD ext1 = FieldWord32(g.ext, offsetof(CDEXTFIELD, Flags1));
    const DWORD ext2 = FieldWord32(g.ext, offsetof(CDEXTFIELD, Flags2));
    const WORD face = flags & kInterfaceBits;
    const bool keywords = (flags & kKeywordField) && g.ext &&
                          ((ext1 & (kComboBox | kListBox)) || face == kCheckBoxes || face == kRadioButtons);
    const bool plain = !(flags & (kKeywordField | kInterfaceBits)) && g.ext;
    if (keywords) {
        RenderKeywords(g, document, s);
    } else if (plain && (ext2 & (kColorControl | kTimeZoneControl))) {
        const std::string value(session->scratch, strnlen(session->scratch, session->scratch_length));
        WriteControlHotspot(g, value, s);
        session->scratch[0] = '\0';
    } else if (dataType == kText || dataType == kTextList) {
        RenderText(g, s);
    }

    /* The group's records give way to what was written for them. */
    out->length = 0;
    const STATUS status = WriteValueAndIdentity(g, name, s);
    for (record_storage* n : {s->current_node, g.field, g.ext, g.ext2, g.control, end})
        if (n) n->flags |= RECORD_MARKED;
    if (end) {
        s->current_node = end;
    } else if (g.last && g.last->sequence > s->current_node->sequence) {
        /* An unbracketed group is rendered once: its later records do not
         * start it again. */
        s->skip_through = g.last->sequence;
    }
    MarkItemModified(s);
    return status;
}
