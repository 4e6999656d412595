/* Structure stripped from a chunk with its content left in place: form
 * fields (2430, all or by name), hotspots (2389), links (2390) and sections
 * (2391). Records further on that belong to what goes are marked on their
 * nodes and withheld when the walk reaches them. */
#include <stddef.h>
#include <string.h>

#include <string>

#include <vadav/cdrecords.h>

#include <vadav/nls.h>

#include "base/bytes.h"
#include "records/fields.h"
#include "chunk/engine.h"
#include "session/session.h"
#include "session/textsearch.h"

namespace {

// Each of the three entry points takes one record of a chunk's walk, finds its node in
// s->current_node and withholds it by setting out->length to 0. The decision falls at the first
// record of a structure: the code looks ahead along the node chain, and marks the later nodes that
// must go with it. When the walk reaches those nodes, the test for RECORD_MARKED at the top of
// each entry point withholds them, so the records must come in chain order. ModifyFieldRecord also
// captures a field's records in the chunk's buffers and has GenerateField write the field anew,
// while RemoveFieldsRecord and StripRecord only take records away.
constexpr WORD kRemoveHotspots = 2389, kRemoveLinks = 2390;

bool IsFieldSignature(WORD s) {
    return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_EMBEDDEDCTL;
}
bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN ||
           s == SIG_CD_HOTSPOTBEGIN_ALT;
}
bool IsHotspotEnd(WORD s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND; }
bool IsLinkResource(WORD s) { return s == SIG_CD_HREF || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
bool IsLink(WORD s) { return s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2; }

// The signature named at offset 4 of a BEGIN or END record. A null node, another record type or a
// short record gives 0, so callers can compare the result without testing the node first.
WORD Bracketed(const record_storage* n) {
    return n && (n->record_type == SIG_CD_BEGIN || n->record_type == SIG_CD_END)
               ? ByteView(n->data, n->record_length).U16Or(4, 0)
               : 0;
}
// Reads without a null test, so the caller must hold a node. A record too short for the field
// gives 0, which is none of the hotspot types tested below.
WORD HotspotType(const record_storage* n) { return ByteView(n->data, n->record_length).U16Or(4, 0); }
DWORD HotspotFlags(const record_storage* n) { return ByteView(n->data, n->record_length).U32Or(8, 0); }
WORD ResourceType(const record_storage* n) { return ByteView(n->data, n->record_length).U16Or(8, 0); }

void Mark(record_storage* n) { n->flags |= RECORD_MARKED; }

/* The nodes after `from` up to and including the next CDENDRECORD marked
 * (to the chain's end when there is none). */
void MarkThroughEnd(record_storage* from) {
    // The search starts behind `from`, so the caller drops or marks that record itself. The first
    // END closes the run, whatever signature it names.
    for (record_storage* n = from ? from->next : nullptr; n; n = n->next) {
        Mark(n);
        if (n->record_type == SIG_CD_END) return;
    }
}

/* The bracket of the record at hand dropped through its END: also when the
 * END lies past the chunk's end, it is not copied (the walk skips through). */
void DropThroughEnd(record_storage* from, chunkproc_info* s) {
    MarkThroughEnd(from);
    for (record_storage* n = from ? from->next : nullptr; n; n = n->next)
        if (n->record_type == SIG_CD_END) {
            // The limit only rises: one set earlier that reaches further is kept. Without an END
            // in the chain it stays as it was.
            if (n->sequence > s->skip_through) s->skip_through = n->sequence;
            return;
        }
}

/* The field's name from its CDFIELD (host form); false when the record is short. */
bool FieldName(const record_storage* field, const char** name, WORD* length) {
    ByteView view(field->data, field->record_length);
    WORD d = 0, t = 0, v = 0, n = 0;
    // The name lies behind a 40-byte head and three other texts, whose lengths stand at offsets
    // 24, 26 and 30. With lengths 4, 6 and 0 the name starts at 40 + 10 = 50, and a name of 5
    // bytes needs a record of at least 55.
    if (view.U16(24, &d) || view.U16(26, &t) || view.U16(30, &v) || view.U16(32, &n)) return false;
    const DWORD at = 40u + d + t + v;
    if (at + n > field->record_length) return false;
    *name = reinterpret_cast<const char*>(field->data) + at;
    *length = n;
    return true;
}

/* Whether the pattern (wildcards on, case and accents ignored) covers the whole name. */
bool NameMatches(chunkproc_info* s, const char* name, WORD nameLength, const char* pattern, WORD patternLength) {
    if (!nameLength) return false;
    NLS_PINFO nls = s->session->internal ? (NLS_PINFO)s->session->internal->charset_info : nullptr;
    WORD matched = patternLength;
    LONG found = SearchBuffer(name, nameLength, pattern, patternLength, 1, 0, 0, 0, 0, &matched, nls);
    // A hit at position 0 is not enough, since the pattern may cover only the front of the name: 4
    // bytes matched in a name of 8 is refused.
    return found == 0 && matched == nameLength;
}

// Indexed by the event type less 1, so the order must stay: type 1 is "OnClick", type 15 is
// "Header" and type 21, the last, is "OnSelect".
constexpr const char* kEventNames[] = {
    "OnClick",  "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
    "OnKeyPress", "OnKeyDown", "OnKeyUp",   "OnFocus",   "OnBlur",      "OnLoad",      "OnUnload",
    "Header",   "OnSubmit",   "OnReset",     "OnChange",  "OnError",     "OnHelp",      "OnSelect"};
// The longest result text, prefix included. It must stay within a WORD, as scratch_length is one.
constexpr WORD kResultMost = 65340;

/* A record copied into one of the chunk's field-record buffers. */
bool Capture(chunkproc_info* s, int slot, const record_storage* node) {
    BYTE* buffer = s->chunk_data ? s->chunk_data->field_records[slot] : nullptr;
    // A missing buffer or a record too large for it gives false before the buffer is touched.
    // Callers then let the record stay.
    if (!buffer || !node || node->record_length > FIELD_RECORD_SIZE) return false;
    // Cleared in full first, so that no tail of a longer earlier record remains behind a shorter
    // one.
    memset(buffer, 0, FIELD_RECORD_SIZE);
    memcpy(buffer, node->data, node->record_length);
    return true;
}

/* The JavaScript events after the field: the last one's text in the result
 * text, cut on a whole character. */
void JavaScriptEvents(chunkproc_info* s, const record_storage* field) {
    LSXLsiSession* session = s->session;
    // Only the unbroken run of events and blob parts right behind the field is read. Each event
    // that yields text overwrites the scratch text, which is why the last one remains.
    for (const record_storage* n = field->next;
         n && (n->record_type == SIG_CD_EVENT || n->record_type == SIG_CD_BLOBPART); n = n->next) {
        if (n->record_type != SIG_CD_EVENT) continue; /* an event's blob */
        ByteView event(n->data, n->record_length);
        const record_storage* blob = n->next;
        // Text comes only from an event with the value 4 at offset 10 whose very next record is a
        // blob part; others are passed over and leave the scratch text alone.
        if (event.U16Or(10, 0) != 4 || !blob || blob->record_type != SIG_CD_BLOBPART) continue;
        const WORD type = event.U16Or(8, 0);
        std::string text = "JavaScript:";
        text += type >= 1 && type <= 21 ? kEventNames[type - 1] : "UNDEFINED_EVENT";
        text += ':';
        const WORD blobLength = ByteView(blob->data, blob->record_length).U16Or(6, 0);
        // The text starts 18 bytes into the blob record. The smaller of the stated length and the
        // bytes present counts: a record of 118 bytes that states 200 gives 100.
        const DWORD available = blob->record_length > 18 ? blob->record_length - 18 : 0;
        DWORD take = blobLength < available ? blobLength : available;
        if (text.size() + take > kResultMost) {
            // What the prefix leaves free: "JavaScript:OnClick:" has 19 bytes, so 65340 - 19 =
            // 65321 bytes of script fit.
            const WORD room = WORD(kResultMost - text.size());
            NLS_PINFO nls = session->internal ? (NLS_PINFO)session->internal->charset_info : nullptr;
            const BYTE* data = reinterpret_cast<const BYTE*>(blob->data) + 18;
            WORD chars = 0, bytes = 0;
            // The characters in the first `room` bytes are counted, then taken back one by one
            // until their byte length fits, so a multibyte character at the cut is left out whole.
            // If the count fails, the text is cut at the byte limit.
            if (NLS_string_chars(data, room, &chars, nls) == NLS_SUCCESS) {
                while (chars && NLS_string_bytes(data, chars, &bytes, nls) == NLS_SUCCESS && bytes > room) --chars;
                take = chars ? bytes : 0;
            } else {
                take = room;
            }
        }
        text.append(reinterpret_cast<const char*>(blob->data) + 18, take);
        memcpy(session->scratch, text.data(), text.size());
        session->scratch[text.size()] = '\0';
        session->scratch_length = WORD(text.size());
    }
}

bool IsFieldExtension(WORD s) { return s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_EMBEDDEDCTL; }

// Any signature that is not one of the first two lands in the embedded control's slot, so call
// this only for a signature that IsFieldExtension accepts.
int ExtensionSlot(WORD s) {
    return s == SIG_CD_EXT_FIELD ? FIELD_SLOT_EXTFIELD : s == SIG_CD_EXT2_FIELD ? FIELD_SLOT_EXT2FIELD
                                                                                : FIELD_SLOT_EMBEDDEDCTL;
}

/* The CDFIELD that a field's leading records (its bracket's begin and its
 * extension records) stand in front of; null when another record comes first. */
const record_storage* FieldAhead(const record_storage* node) {
    // The search begins with the node itself. For BEGIN (of a field), EXT_FIELD, FIELD it returns
    // the third node from any of the three; a text record in between makes it return null.
    for (const record_storage* n = node; n; n = n->next) {
        if (n->record_type == SIG_CD_FIELD) return n;
        const bool leading =
            IsFieldExtension(n->record_type) || (n->record_type == SIG_CD_BEGIN && IsFieldSignature(Bracketed(n)));
        if (!leading) return nullptr;
    }
    return nullptr;
}

/* Whether field modification rebuilds that field: its buffers were made and
 * its name matches the operation's pattern (any name without one). */
bool Rebuilt(chunkproc_info* s, const record_storage* field) {
    // The size test is the one Capture makes. Leading records ask here before they are withheld,
    // so they are not taken away for a field whose own record could not be captured afterwards.
    if (!field || field->record_length > FIELD_RECORD_SIZE || !s->chunk_data ||
        !s->chunk_data->field_records[FIELD_SLOT_FIELD])
        return false;
    const char* pattern = s->text_operand1;
    if (!pattern || !*pattern) return true;
    const WORD patternLength = WORD(OperandLength(pattern, s->operand1));
    const char* name = nullptr;
    WORD nameLength = 0;
    return FieldName(field, &name, &nameLength) && NameMatches(s, name, nameLength, pattern, patternLength);
}

/* The buffers hold the records of one field: those of another are emptied
 * when the next field's records begin. */
void EnterGroup(chunkproc_info* s, const record_storage* field) {
    // The group is known by the address of its CDFIELD node. Leading records and the field itself
    // all pass that same node, so what was captured ahead of the field is still there when the
    // field is reached.
    if (s->field_group == field) return;
    s->field_group = field;
    s->field_bracket_withheld = 0;
    // Zeroing the first 4 bytes, the record's head, is enough to empty a buffer. The field's own
    // slot is left out because Capture overwrites it whole. Callers have passed Rebuilt, which
    // tests chunk_data for null.
    for (int slot : {FIELD_SLOT_EXTFIELD, FIELD_SLOT_EXT2FIELD, FIELD_SLOT_EMBEDDEDCTL, FIELD_SLOT_IDNAME})
        if (BYTE* buffer = s->chunk_data->field_records[slot]) memset(buffer, 0, 4);
}

}  // namespace

// Leading records arrive first and are captured and withheld; the CDFIELD then sets off
// GenerateField with everything collected. While the chunk has an event code, all records pass
// unchanged.
STATUS ModifyFieldRecord(WORD signature, chunkproc_info* s, record_out* out) {
    record_storage* node = s->current_node;
    if (!node || (s->chunk && s->chunk->event_code)) return 0;
    /* Records ahead of the rebuilt field, or behind it and marked there. */
    if (node->flags & RECORD_MARKED) {
        out->length = 0;
        return 0;
    }
    switch (signature) {
        case SIG_CD_FIELD: {
            if (!Rebuilt(s, node)) return 0;
            EnterGroup(s, node);
            if (!Capture(s, FIELD_SLOT_FIELD, node)) return 0;
            /* Its own HTML attributes follow it (after its events), and its
             * bracket's end after them: taken and withheld with it. */
            record_storage* n = node->next;
            while (n && (n->record_type == SIG_CD_EVENT || n->record_type == SIG_CD_BLOBPART)) n = n->next;
            // The attributes record is optional. It is marked only once captured; one that does
            // not fit its buffer stays in the chunk.
            if (n && n->record_type == SIG_CD_IDNAME && Capture(s, FIELD_SLOT_IDNAME, n)) {
                Mark(n);
                n = n->next;
            }
            // The END goes only when this field's BEGIN was withheld before, so that the brackets
            // left in the chunk still pair up.
            if (n && s->field_bracket_withheld && n->record_type == SIG_CD_END && IsFieldSignature(Bracketed(n)))
                Mark(n);
            if (s->chunk) s->chunk->link_kind = 0;
            JavaScriptEvents(s, node);
            STATUS status = GenerateField(s->text_operand1, s->text_operand2, 1, "Modify", s);
            MarkItemModified(s);
            if (s->chunk) s->chunk->link_kind = s->chunk->event_code = 0;
            // The old field record is withheld whatever status GenerateField gives, and that
            // status goes back to the caller.
            out->length = 0;
            return status;
        }
        case SIG_CD_EXT_FIELD:
        case SIG_CD_EXT2_FIELD:
        case SIG_CD_EMBEDDEDCTL: {
            const record_storage* field = FieldAhead(node);
            if (!Rebuilt(s, field)) return 0;
            EnterGroup(s, field);
            // Withheld only if the copy succeeded; otherwise the extension record passes as it is.
            if (Capture(s, ExtensionSlot(signature), node)) out->length = 0;
            return 0;
        }
        case SIG_CD_BEGIN: {
            if (!IsFieldSignature(Bracketed(node))) return 0;
            // The search starts behind this record, because the BEGIN at hand is already known to
            // belong to a field.
            const record_storage* field = FieldAhead(node->next);
            if (!Rebuilt(s, field)) return 0;
            EnterGroup(s, field);
            // Kept until the CDFIELD arrives, which then marks the matching END.
            s->field_bracket_withheld = 1;
            out->length = 0;
            return 0;
        }
        default:
            /* Other fields' HTML attributes, brackets and every other record stay. */
            return 0;
    }
}

// Any record that opens a field can start the removal: its BEGIN, an extension record or the bare
// CDFIELD. The name stands only in the CDFIELD, so that is looked up ahead before anything is
// dropped.
STATUS RemoveFieldsRecord(WORD signature, chunkproc_info* s, record_out* out) {
    record_storage* node = s->current_node;
    if (!node) return 0;
    if (node->flags & RECORD_MARKED) {
        out->length = 0;
        return 0;
    }
    const bool begin = signature == SIG_CD_BEGIN && IsFieldSignature(Bracketed(node));
    if (!IsFieldSignature(signature) && !begin) return 0;
    record_storage* field = node;
    while (field && field->record_type != SIG_CD_FIELD) field = field->next;
    if (!field) return 0;
    const char* pattern = s->text_operand1;
    if (pattern && *pattern) {
        const WORD patternLength = WORD(OperandLength(pattern, s->operand1));
        const char* name = nullptr;
        WORD nameLength = 0;
        // A field whose name can't be read is kept when a pattern is given; without a pattern the
        // name isn't read at all.
        if (!FieldName(field, &name, &nameLength) || !NameMatches(s, name, nameLength, pattern, patternLength))
            return 0;
    }
    out->length = 0;
    if (node == field) return 0;
    // From a BEGIN, everything through the field's END is marked. From an extension record,
    // marking stops at the CDFIELD: for EXT_FIELD, EXT2_FIELD, FIELD the first is dropped here and
    // the other two are marked.
    for (record_storage* n = node->next; n; n = n->next) {
        Mark(n);
        if (begin ? n->record_type == SIG_CD_END && IsFieldSignature(Bracketed(n)) : n == field) break;
    }
    return 0;
}

// The operation picks one of three branches; any operation other than the two constants is treated
// as the removal of sections.
STATUS StripRecord(WORD signature, chunkproc_info* s, record_out* out) {
    record_storage* node = s->current_node;
    if (!node) return 0;
    if (node->flags & RECORD_MARKED) {
        out->length = 0;
        return 0;
    }
    const WORD bracketed = Bracketed(node);
    auto drop = [&] { out->length = 0; };

    // Hotspot and link records are judged one at a time, so the text between begin and end passes
    // untouched.
    if (s->operation == kRemoveHotspots) {
        if (IsHotspotBegin(signature) || IsHotspotEnd(signature) || IsLink(signature) || signature == SIG_CD_BAR ||
            signature == SIG_CD_BUTTON || (IsLinkResource(signature) && (ResourceType(node) == 1 ||
                                                                         ResourceType(node) == 2 ||
                                                                         ResourceType(node) == 5))) {
            drop();
        } else if (signature == SIG_CD_BEGIN && IsHotspotBegin(bracketed)) {
            // Only the bracket's BEGIN goes, as the hotspot's content has to stay. The next
            // branch, for bars and links, takes the bracket with all it holds.
            drop();
        } else if (signature == SIG_CD_BEGIN && (bracketed == SIG_CD_BAR || IsLink(bracketed))) {
            drop();
            DropThroughEnd(node, s);
        } else if (signature == SIG_CD_END && (IsHotspotBegin(bracketed) || IsHotspotEnd(bracketed) ||
                                               IsLink(bracketed))) {
            drop();
        } else if (signature == SIG_CD_TARGET || signature == SIG_CD_IDNAME || signature == SIG_CD_CELL_IDNAME) {
            // Targets and names are dropped only if they belong to a hotspot or link. The nearest
            // BEGIN before the record decides; without one the record stays.
            for (const record_storage* n = node->prev; n; n = n->prev)
                if (n->record_type == SIG_CD_BEGIN) {
                    const WORD b = Bracketed(n);
                    if (IsHotspotBegin(b) || IsLink(b)) drop();
                    break;
                }
        }
        return 0;
    }

    if (s->operation == kRemoveLinks) {
        if (IsLink(signature)) {
            drop();
            return 0;
        }
        if (signature == SIG_CD_BEGIN && IsLink(bracketed)) {
            drop();
            DropThroughEnd(node, s);
            return 0;
        }
        // A hotspot is met either at its own begin record or at the BEGIN that wraps it. In the
        // wrapped case `h` is the begin record found further on, and without one nothing is
        // dropped.
        const bool wrapped = signature == SIG_CD_BEGIN && IsHotspotBegin(bracketed);
        if (!IsHotspotBegin(signature) && !wrapped) return 0;
        record_storage* h = node;
        if (wrapped) {
            h = node->next;
            while (h && !IsHotspotBegin(h->record_type)) h = h->next;
            if (!h) return 0;
        }
        /* Whether the hotspot is a link to remove. */
        bool verdict = true;
        // The scan runs to the first hotspot end. Each hotspot begin must have type 11 or 32 and
        // each link resource type 1 or 2. A nonzero operand 1 spares more: type 11 with flag
        // 0x1000, and resources of type 1. A type 11 hotspot with flags 0x1001 is then kept.
        for (record_storage* n = node; n && !IsHotspotEnd(n->record_type); n = n->next) {
            const WORD t = n->record_type;
            if (IsHotspotBegin(t)) {
                const WORD type = HotspotType(n);
                if ((type != 11 && type != 32) || (s->operand1 && type == 11 && (HotspotFlags(n) & 0x1000))) {
                    verdict = false;
                    break;
                }
            } else if (IsLinkResource(t)) {
                const WORD type = ResourceType(n);
                if ((type != 1 && type != 2) || (s->operand1 && type == 1)) {
                    verdict = false;
                    break;
                }
            }
        }
        if (wrapped)
            for (record_storage* n = node->next; n && n != h; n = n->next) Mark(n);
        if (!verdict) return 0;
        // The begin at hand is dropped only once its end has been found. A bare hotspot finishes
        // at its end record; a wrapped one goes on to the END of its bracket, which has to be
        // marked too.
        for (record_storage* n = node->next; n; n = n->next) {
            const WORD t = n->record_type;
            const WORD b = Bracketed(n);
            if (IsHotspotEnd(t)) {
                Mark(n);
                if (!wrapped) {
                    drop();
                    return 0;
                }
            } else if (t == SIG_CD_BEGIN && IsLink(b)) {
                // A link's bracket goes whole. `n` is then moved to its END, so the outer loop
                // resumes behind it. The next branch skips other brackets the same way but without
                // marks, which keeps the names and targets inside them.
                Mark(n);
                MarkThroughEnd(n);
                while (n->next && n->record_type != SIG_CD_END) n = n->next;
            } else if (t == SIG_CD_BEGIN) {
                while (n->next && n->record_type != SIG_CD_END) n = n->next;
            } else if (t == SIG_CD_END && (IsHotspotBegin(b) || IsHotspotEnd(b))) {
                Mark(n);
                drop();
                return 0;
            } else if (IsHotspotBegin(t) || t == SIG_CD_TARGET || t == SIG_CD_IDNAME || t == SIG_CD_CELL_IDNAME ||
                       IsLinkResource(t) || IsLink(t)) {
                Mark(n);
            }
        }
        return 0; /* no end: the begin stays */
    }

    /* Sections. */
    const bool wrapped = signature == SIG_CD_BEGIN && IsHotspotBegin(bracketed);
    if (IsHotspotBegin(signature) || wrapped) {
        record_storage* h = node;
        if (wrapped) {
            h = node->next;
            while (h && !IsHotspotBegin(h->record_type)) h = h->next;
        }
        // Only types 12 and 13 count as sections; other hotspots are left alone.
        if (!h || (HotspotType(h) != 12 && HotspotType(h) != 13)) return 0;
        drop();
        // The section at hand counts as 1. Its begin record `h` is marked below without raising
        // the depth, or it would count twice when wrapped.
        int depth = 1;
        for (record_storage* n = node->next; n; n = n->next) {
            const WORD t = n->record_type;
            const WORD b = Bracketed(n);
            if (n == h) {
                Mark(n);
            } else if (IsHotspotEnd(t)) {
                --depth;
                Mark(n);
                // A bare section is complete here. A wrapped one still has its bracket's END to
                // come, and the loop ends there at depth 0. With one section nested inside, the
                // depth runs 1, 2, 1, 0, so the inner bracket's END does not stop it.
                if (!wrapped && depth == 0) break;
            } else if ((IsHotspotBegin(t) && (HotspotType(n) == 12 || HotspotType(n) == 13))) {
                Mark(n);
                if (n->prev && n->prev->record_type == SIG_CD_BEGIN && IsHotspotBegin(Bracketed(n->prev)))
                    Mark(n->prev);
                ++depth;
            } else if (t == SIG_CD_BEGIN && IsHotspotBegin(b) && n->next && IsHotspotBegin(n->next->record_type) &&
                       (HotspotType(n->next) == 12 || HotspotType(n->next) == 13)) {
                Mark(n); /* the nested section's begin follows */
            } else if (IsHotspotBegin(t) || (t == SIG_CD_BEGIN && IsHotspotBegin(b))) {
                /* Another hotspot inside: passed over whole. */
                while (n->next && !IsHotspotEnd(n->record_type)) n = n->next;
                // `n` stands on the other hotspot's end and moves on over the END of its bracket,
                // if any. Neither is seen by the loop, so they don't lower the depth or get
                // marked.
                if (n->next && n->next->record_type == SIG_CD_END &&
                    (IsHotspotBegin(Bracketed(n->next)) || IsHotspotEnd(Bracketed(n->next))))
                    n = n->next;
            } else if (t == SIG_CD_END && (IsHotspotBegin(b) || IsHotspotEnd(b))) {
                Mark(n);
                if (depth == 0) break;
            } else if (t == SIG_CD_BAR) {
                Mark(n);
            } else if (t == SIG_CD_BEGIN && b == SIG_CD_BAR) {
                Mark(n);
                // The marks cover the bar's bracket through its END, and the loop then continues
                // behind it.
                MarkThroughEnd(n);
                while (n->next && n->record_type != SIG_CD_END) n = n->next;
            }
        }
        return 0;
    }
    // Bars are also dropped when they stand outside a section hotspot, with or without a bracket.
    if (signature == SIG_CD_BAR) {
        drop();
    } else if (signature == SIG_CD_BEGIN && bracketed == SIG_CD_BAR) {
        drop();
        DropThroughEnd(node, s);
    } else if (signature == SIG_CD_END && bracketed == SIG_CD_BAR) {
        drop();
    }
    return 0;
}
