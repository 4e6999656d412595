/* Basic record builders: each writes one fixed-layout CD record (or a short
 * fixed sequence) in host form through the record sink. */
#include "records/builders.h"

#include <cstring>
#include <initializer_list>

#include "base/bytes.h"
#include "base/status.h"
#include "session/session.h"

namespace {

// Fixed-size records are filled by byte offset in a zeroed local array and handed to the sink
// through Store, while a text run is built directly inside a record node and handed over whole. A
// captured envelope is replayed node by node, with the stored text or a newly generated one in the
// middle. The context carries the output as well as the paragraph templates, which are filled in
// place and not written to the sink here. ItemTextHeader yields a header that GenerateCDText
// accepts. Records leave in call order, so a caller must pair its begin and end brackets itself.
STATUS Store(const BYTE* record, WORD signature, DWORD length, cd_generation_context* context) {
    return CopyCDUpdated(record, signature, length, context);
}

// Signature and length come from the node's own fields, not from the bytes of its data.
STATUS StoreNode(const record_storage* node, cd_generation_context* context) {
    return CopyCDUpdated(node->data, node->record_type, node->record_length, context);
}

/* Writes the envelope; with a new text (replace) the stored text records are
 * left out and the new one written where the first stood. */
STATUS ReplayEnvelope(record_storage* envelope, bool replace, const char* text, WORD length,
                      const void* header, cd_generation_context* context) {
    // For BEGIN, text a, text b, X, text c, END, a plain replay writes BEGIN, a, X, c, END, and a
    // replacement writes BEGIN, new text, X, END.
    STATUS status = kOK;
    bool began = false;
    record_storage* node = envelope;
    for (; node && node->record_type != SIG_CD_TEXT && node->record_type != SIG_CD_END; node = node->next) {
        if (node->record_type == SIG_CD_BEGIN) began = true;
        status = StoreNode(node, context);
    }
    bool end_written = false;
    if (replace) {
        // When the walk stopped at a CDEND, the new text still goes in front of it, so it lands
        // inside the bracket.
        status = GenerateCDText(text, length, header, context);
    } else if (node) {
        status = StoreNode(node, context);
        end_written = node->record_type == SIG_CD_END;
    }
    // Without a BEGIN before the first text, nothing after that text is written. A CDEND that was
    // just stored must not go out twice.
    if (!began || !node || end_written) return status;

    // Texts directly behind the first are passed over in both modes; a later text, after some
    // other record, is dropped only when replacing.
    record_storage* next = node->next;
    if (node->record_type == SIG_CD_TEXT)
        while (next && next->record_type == SIG_CD_TEXT) next = next->next;
    else
        next = node; /* the walk stopped at the CDEND, which is still to be written */
    for (; next && next->record_type != SIG_CD_END; next = next->next)
        if (!(replace && next->record_type == SIG_CD_TEXT)) status = StoreNode(next, context);
    if (next) status = StoreNode(next, context);
    return status;
}

}  // namespace

void PrepareParagraphTemplates(cd_generation_context* context) {
    if (!context) return;
    BYTE* pab = context->pabdef_template;
    // The writes below leave gaps, such as bytes 6 to 13 and 24 to 71, which must read as zero.
    std::memset(pab, 0, PABDEF_TEMPLATE_SIZE);
    ByteWriter w(pab, PABDEF_TEMPLATE_SIZE);
    w.U16(SIG_CD_PABDEFINITION);
    w.U16(PABDEF_TEMPLATE_SIZE);
    w.U16(1); /* PABID */
    w.Seek(14);
    w.U16(1440); /* left margin */
    w.U16(0);
    w.U16(1440); /* first-line left margin */
    w.U16(0);    /* tabs */
    w.U16(720);  /* the first tab stop */
    /* The margin words: offsets and percentages of left, first-line and right. */
    w.Seek(72);
    for (WORD word : {1440, 0, 1440, 0, 0, 100}) w.U16(word);
    BYTE* ref = context->pabref_template;
    // This signature takes one byte with the length in the next, unlike the definition's two
    // words. The PABID at offset 2 must match the one in the definition above.
    ref[0] = (BYTE)SIG_CD_PABREFERENCE;
    ref[1] = 4;
    PutU16(ref, 4, 2, 1);
}

void ItemTextHeader(OrvekRTItem* item, BYTE header[CDTEXT_HEADER_SIZE]) {
    static const BYTE fallback[CDTEXT_HEADER_SIZE] = {0x85, 0xFF, 8, 0, FONT_FACE_SWISS, 0, 0, 10};
    rtitem_fields* fields = ItemFields(item);
    // An item without internal fields gets the fallback too.
    std::memcpy(header, fields && fields->internal ? fields->internal->text_template : fallback,
                CDTEXT_HEADER_SIZE);
}

STATUS GenerateCDText(const char* text, int length, const void* header, cd_generation_context* context) {
    // The sign is checked before the cast to DWORD, since a negative length would turn into a huge
    // one. An empty text may come with a null pointer.
    if (!context || !context->output.session || length < 0 || (length > 0 && !text) ||
        (DWORD)length + CDTEXT_HEADER_SIZE > SINK_RECORD_MAX)
        return kBadArgument;
    // Five bytes of text give a total of 13 and a room of 14; the record length stays 13 and byte
    // 13 is the zero pad.
    DWORD total = (DWORD)length + CDTEXT_HEADER_SIZE;
    /* Made in the room of the node that is to hold it (an even room, zero
     * behind the record), which the sink takes as it is. */
    const DWORD room = (total + 1) & ~1u;
    record_storage* node = NewRecordNode(room);
    if (!node) return kNoMemory;
    BYTE* record = reinterpret_cast<BYTE*>(node + 1);
    if (header) {
        std::memcpy(record, header, CDTEXT_HEADER_SIZE);
    } else {
        std::memset(record, 0, CDTEXT_HEADER_SIZE);
        record[4] = 1;  /* Face */
        record[7] = 10; /* PointSize */
    }
    // Signature and length are written after the header copy, so of a caller's header only the
    // font bytes 4 to 7 survive.
    PutU16(record, total, 0, SIG_CD_TEXT);
    PutU16(record, total, 2, (WORD)total);
    if (length > 0) std::memcpy(record + CDTEXT_HEADER_SIZE, text, (size_t)length);
    if (room > total) record[total] = 0;
    node->record_type = SIG_CD_TEXT;
    node->record_length = total;
    node->data = reinterpret_cast<char*>(record);
    node->flags = RECORD_OWNS_DATA;
    return CopyCDUpdatedNode(node, total, context);
}

// record_signature says whether this is a BEGIN or an END; signature names the kind of record
// being bracketed and goes in the last word.
static STATUS GenerateBracket(WORD record_signature, WORD signature, WORD version,
                              cd_generation_context* context) {
    BYTE record[6] = {(BYTE)record_signature, 6};
    PutU16(record, sizeof record, 2, version);
    PutU16(record, sizeof record, 4, signature);
    return Store(record, record_signature, sizeof record, context);
}

STATUS GenerateCDBegin(WORD signature, WORD version, cd_generation_context* context) {
    return GenerateBracket(SIG_CD_BEGIN, signature, version, context);
}

STATUS GenerateCDEnd(WORD signature, WORD version, cd_generation_context* context) {
    return GenerateBracket(SIG_CD_END, signature, version, context);
}

STATUS GenerateLinkEnd(cd_generation_context* context, WORD signature, DWORD /*flag*/) {
    BYTE record[2] = {(BYTE)signature, 2};
    Store(record, signature, sizeof record, context);
    return GenerateCDEnd(signature, 0, context);
}

STATUS GenerateSectionEnd(cd_generation_context* context, WORD signature, DWORD flag) {
    return GenerateLinkEnd(context, signature, flag);
}

STATUS GenerateTabLabel(WORD flags, const char* label, WORD length, cd_generation_context* context) {
    BYTE record[TABLE_LABEL_RECORD_SIZE] = {};
    PutU16(record, sizeof record, 0, SIG_CD_TABLELABEL);
    PutU16(record, sizeof record, 2, TABLE_LABEL_RECORD_SIZE);
    if (length > TABLE_LABEL_MAX) length = TABLE_LABEL_MAX;
    // At the full 127 bytes the label ends at byte 130, so byte 131 stays zero and the flags at
    // 138 are not touched. A null label leaves the field all zero.
    if (label && length) std::memcpy(record + 4, label, length);
    PutU16(record, sizeof record, 138, flags);
    return Store(record, SIG_CD_TABLELABEL, sizeof record, context);
}

STATUS GenerateCDColorValue(BYTE signature, DWORD rgb, WORD flags, cd_generation_context* context) {
    BYTE record[COLOR_RECORD_SIZE] = {signature, COLOR_RECORD_SIZE};
    PutU16(record, sizeof record, 2, (WORD)(flags | 0x0001));
    // The low byte goes first: 0x00112233 is stored as 0x33, 0x22, 0x11. The top byte of rgb is
    // dropped and byte 7 stays zero.
    record[4] = (BYTE)(rgb & 0xFF);
    record[5] = (BYTE)((rgb >> 8) & 0xFF);
    record[6] = (BYTE)((rgb >> 16) & 0xFF);
    return Store(record, signature, sizeof record, context);
}

STATUS GenerateTableCellData(BYTE signature, DWORD value1, DWORD value2, cd_generation_context* context) {
    BYTE record[TABLE_CELL_DATA_SIZE] = {signature, TABLE_CELL_DATA_SIZE};
    PutU16(record, sizeof record, 2, 2);
    PutU16(record, sizeof record, 4, 0x0083);
    // Bytes 6 to 11 stay zero from the initialiser; the two values fill the record exactly to its
    // end at 20.
    PutU32(record, sizeof record, 12, value1);
    PutU32(record, sizeof record, 16, value2);
    return Store(record, signature, sizeof record, context);
}

STATUS GenerateTextEnvelope(const void* /*ignored*/, record_storage* envelope,
                            cd_generation_context* context) {
    if (!envelope) return kOK;
    // Text, length and header are read only when replacing, so empty values will do here.
    return ReplayEnvelope(envelope, false, nullptr, 0, nullptr, context);
}

STATUS GenerateTextEnvelopeData(const char* text, WORD length, const void* header, record_storage* envelope,
                                cd_generation_context* context) {
    if (!envelope) return GenerateCDText(text, length, header, context);
    return ReplayEnvelope(envelope, true, text, length, header, context);
}
