/* What the record loop's files share: the state of one call of the loop, the
 * outcome of a record's handling, the record readers, and the handlers of
 * the record groups (paragraphs and lists, sections, pass-through, tables). */
#ifndef TOLVO_RENDER_LOOP_INTERNAL_H
#define TOLVO_RENDER_LOOP_INTERNAL_H

#include <string>

#include "base/bytes.h"
#include "render/loop.h"
#include "render/render_internal.h"

/* One call of the loop: its bracket, depth and mode, and the switch a
 * paragraph at the start of a cell sets. */
struct loop_call {
    WORD nested;
    WORD level;
    int mode;
    DWORD first_paragraph_of_cell;
    bool delivery_failed; /* a run's flush failed: the rendering ends with its status */
    bool Nested() const { return nested && level; }
};

/* What the loop does after a record's handling. */
enum loop_next {
    kLoopPageTest, /* the page test, then the end test */
    kLoopEndTest,  /* the end test only */
    kLoopReturn,   /* a nested call returns 0 */
};

inline WORD Sig(const record_storage* r) { return r ? r->record_type : 0; }
inline ByteView RecordBytes(const record_storage* r) { return ByteView(r->data, r->record_length); }
/* The signature a BEGIN or END record brackets. */
inline WORD InnerSig(const record_storage* r) { return r ? RecordBytes(r).U16Or(4, 0) : 0; }
inline bool IsTextSig(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
inline bool IsCellSig(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
inline bool IsTableEndSig(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
inline bool IsTableBeginSig(WORD s) {
    return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_PRETABLEBEGIN;
}
/* Whether the record before current_record is an END closing the call's bracket. */
bool PreviousEndClosesCall(const xml_properties_info* ctx, const loop_call& call);
/* Appends and moves the write position to the end of the page text. */
inline STATUS Append(xml_properties_info* ctx, const char* text) { return PageAppend(ctx, text); }
/* The list of the current table level, bounded. */
inline WORD TableLevel(const xml_properties_info* ctx) {
    return ctx->table_level < RENDER_TABLE_LEVELS ? ctx->table_level : RENDER_TABLE_LEVELS - 1;
}

/* ---- Paragraphs ---- */
/* The definition entry of the current paragraph (pab_node_mark), or null. */
const record_storage* CurrentDefinition(const xml_properties_info* ctx);
/* The small-font line height for the run after current_record, in
 * declaration form ("line-height:4px;") or attribute form. */
void SmallFontLineHeight(xml_properties_info* ctx, bounded_text& out, bool declaration);
inline bool IsBulletedDef(const record_storage* d) { return d && (RecordBytes(d).U16Or(62, 0) & 0x0400); }
inline bool IsNumberedDef(const record_storage* d) { return d && (RecordBytes(d).U16Or(62, 0) & 0x1000); }
inline WORD IndentOf(const record_storage* d) { return RecordBytes(d).U16Or(18, 0); }
/* The numbering a numbered definition shows (decimal, letters or roman
 * numerals, in the second flag word): lists of two numberings are two lists. */
inline WORD NumberingOf(const record_storage* d) { return RecordBytes(d).U16Or(68, 0) & (0x0002 | 0x0800 | 0x1000); }
inline WORD DefPabid(const record_storage* d) { return RecordBytes(d).U16Or(4, 0); }

/* A paragraph-definition reference: the block closing, lists and the
 * paragraph's element. */
loop_next StartXMLParagraph(xml_properties_info* ctx, loop_call& call, STATUS* status);
/* The block closing at a paragraph start; true when the reference was
 * passed and the paragraph start ends (an empty paragraph in a list). */
bool CloseXMLBlockAtParagraph(xml_properties_info* ctx, const loop_call& call, WORD mapped);
void CloseXMLBlockForHidden(xml_properties_info* ctx);
/* The list closing (part of the block closing); true as above. */
bool CloseXMLListsAtParagraph(xml_properties_info* ctx, WORD mapped);
/* A list paragraph: list opening and the item. */
STATUS WriteXMLListParagraph(xml_properties_info* ctx, WORD mapped, const record_storage* definition,
                             bool numbered);
/* The opening tag of a new list and the item's "<li" (none before a table). */
STATUS WriteXMLListOpening(xml_properties_info* ctx, WORD mapped, bool numbered);
STATUS WriteXMLListItem(xml_properties_info* ctx, WORD mapped, const record_storage* definition, bool numbered);
/* The p or div element of a paragraph that is no list paragraph. */
STATUS WriteXMLParagraphElement(xml_properties_info* ctx, WORD mapped, bool found);
/* Closes the lists a table cell left open (down to the cell). */
void CloseXMLListsInCell(xml_properties_info* ctx);

/* A section bar (the record is passed by the loop). */
STATUS WriteXMLSection(xml_properties_info* ctx, const loop_call& call);
/* The section markup a hotspot end closes. */
void CloseXMLSectionAtHotspotEnd(xml_properties_info* ctx);

/* Pass-through HTML from an HTML begin record; moves past what it wrote. */
STATUS WriteXMLPassthruHTML(xml_properties_info* ctx, const loop_call& call);
/* A text run written as pass-through text ("[<...]"); moves past it. */
STATUS WriteXMLPassthruText(xml_properties_info* ctx, const loop_call& call);
STATUS WriteXMLAnchor(xml_properties_info* ctx);

/* Table begins, cells and ends met by the loop. */
loop_next HandleXMLTableRecord(xml_properties_info* ctx, loop_call& call, STATUS* status);

/* The longest attachment name a gallery placeholder "<[name]>" holds. */
constexpr size_t kPlaceholderNameLimit = 254;
/* The note's attachment of that stored name as one base64 text without line
 * breaks (a data URL holds none); empty with the lookup's status when it
 * cannot be read. */
std::string AttachmentBase64(xml_properties_info* ctx, const char* name, STATUS* status);
/* Appends text to the page, handing full pages on where the rendering does. */
STATUS AppendLong(xml_properties_info* ctx, const std::string& text);

#endif
