/* Doclink rewriting (2362): the links of a chunk selected by target and
 * texts, their values replaced, and every link touched written again as a
 * self-contained record that carries its NOTELINK. With operand1 2828 (the
 * repair) every link is written again with its values unchanged. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/links.h"
#include "records/records.h"
#include "session/session.h"

namespace {

constexpr DWORD kRepair = 2828;
constexpr WORD kSigResourceB = 0xFF71, kSigResourceC = 0xFF78, kSigResourceD = 0xFF5A;
constexpr DWORD kLinkFixed = 44, kResourceFixed = 28;

bool IsResource(WORD s) { return s == SIG_CD_HREF || s == kSigResourceB || s == kSigResourceC || s == kSigResourceD; }

/* A text up to its length or its first NUL. */
std::string Text(const char* at, DWORD room) { return std::string(at, strnlen(at, room)); }

struct link_values {
    NOTELINK link;
    std::string comment, hint, anchor;
    bool has_anchor = false;
};

bool Takes(const char* flags, int i, bool repair) { return !repair && flags[i] == 'Y'; }

bool Matches(const link_values& v, bool repair, const LSXLsiSession* session) {
    const doclink_filter& f = session->doclinks.from;
    if (Takes(f.from_doclink, 0, repair) && memcmp(&v.link.File, &f.link.File, sizeof v.link.File)) return false;
    if (Takes(f.from_doclink, 1, repair) && memcmp(&v.link.View, &f.link.View, sizeof v.link.View)) return false;
    if (Takes(f.from_doclink, 2, repair) && memcmp(&v.link.Note, &f.link.Note, sizeof v.link.Note)) return false;
    auto same = [](const std::string& a, const char* b, bool caseMatters) {
        const size_t n = b ? strlen(b) : 0;
        return a.size() == n && (caseMatters ? memcmp(a.data(), b, n) == 0 : strncasecmp(a.data(), b, n) == 0);
    };
    if (Takes(f.from_doclink, 3, repair) && !same(v.comment, f.from_popup, true)) return false;
    if (Takes(f.from_doclink, 4, repair) && !same(v.hint, f.from_hint, false)) return false;
    if (Takes(f.from_doclink, 5, repair) && !same(v.anchor, f.from_anchor, false)) return false;
    return true;
}

void Replace(link_values& v, bool repair, LSXLsiSession* session) {
    const doclink_replacement& r = session->doclinks.to;
    const NOTELINK& to = session->internal->replacement_notelink;
    if (Takes(r.to_doclink, 0, repair)) v.link.File = to.File;
    if (Takes(r.to_doclink, 1, repair)) v.link.View = to.View;
    if (Takes(r.to_doclink, 2, repair)) v.link.Note = to.Note;
    if (Takes(r.to_doclink, 3, repair)) v.comment = r.to_popup ? r.to_popup : "";
    if (Takes(r.to_doclink, 4, repair)) v.hint = r.to_hint ? r.to_hint : "";
    if (Takes(r.to_doclink, 5, repair)) {
        v.anchor = r.to_anchor ? r.to_anchor : "";
        v.has_anchor = true;
    }
}

bool Zero(const UNID& u) {
    static const UNID none{};
    return memcmp(&u, &none, sizeof u) == 0;
}

void Hand(std::string& bytes, record_out* out) {
    if (bytes.size() & 1) bytes += '\0';
    out->block.reset(new BYTE[bytes.size()]);
    memcpy(out->block.get(), bytes.data(), bytes.size());
    out->data = out->block.get();
    out->length = DWORD(bytes.size());
}

STATUS LinkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, bool repair,
                  record_out* out, bool mark = true) {
    if (signature == SIG_CD_LINKEXPORT2 && repair) return 0;
    const DWORD start = signature == SIG_CD_LINKEXPORT2 ? kLinkFixed : 6;
    /* A record whose texts run past its length passes unchanged. */
    if (length < start) return 0;
    link_values v;
    DWORD at = start;
    v.comment = Text(record + at, length - at);
    at += DWORD(v.comment.size()) + 1;
    if (at > length) return 0;
    v.hint = Text(record + at, length - at);
    at += DWORD(v.hint.size()) + 1;
    if (at > length) return 0;
    if (at < length) {
        v.anchor = Text(record + at, length - at);
        v.has_anchor = !v.anchor.empty();
    }
    if (signature == SIG_CD_LINKEXPORT2) {
        memcpy(&v.link, record + 4, sizeof v.link);
    } else {
        const WORD index = ByteView(record, length).U16Or(4, 0);
        if (!s->note_handle || GetNotelinkUsingLinkID(s->note_handle, &v.link, index, 1, 1)) return 0;
    }
    if (!Matches(v, repair, s->session)) return 0;
    Replace(v, repair, s->session);
    const DWORD size = 46 + DWORD(v.comment.size() + v.hint.size() + v.anchor.size()) + (v.has_anchor ? 1 : 0);
    if (size > 0xFFFF) return kNoRoom;
    std::string bytes(size, '\0');
    StoreU16(reinterpret_cast<BYTE*>(&bytes[0]), SIG_CD_LINKEXPORT2);
    StoreU16(reinterpret_cast<BYTE*>(&bytes[2]), WORD(size));
    memcpy(&bytes[4], &v.link, sizeof v.link);
    size_t p = kLinkFixed;
    memcpy(&bytes[p], v.comment.data(), v.comment.size());
    p += v.comment.size() + 1;
    memcpy(&bytes[p], v.hint.data(), v.hint.size());
    p += v.hint.size() + 1;
    if (v.has_anchor) memcpy(&bytes[p], v.anchor.data(), v.anchor.size());
    Hand(bytes, out);
    if (mark) MarkItemModified(s);
    return 0;
}

/* Whether the CDLINK2 inside a bracket is written again, so the bracket
 * names what it holds. */
bool BracketRewritten(const record_storage* node, chunkproc_info* s, bool repair) {
    const bool begin = node->record_type == SIG_CD_BEGIN;
    for (const record_storage* n = begin ? node->next : node->prev; n; n = begin ? n->next : n->prev) {
        if (n->record_type == (begin ? SIG_CD_END : SIG_CD_BEGIN)) return false;
        if (n->record_type != SIG_CD_LINK2) continue;
        record_out probe{n->data, n->record_length, {}, {}};
        return LinkRecord(n->data, SIG_CD_LINK2, n->record_length, s, repair, &probe, false) == 0 &&
               probe.data != n->data;
    }
    return false;
}

STATUS ResourceRecord(const char* record, DWORD length, chunkproc_info* s, bool repair, record_out* out) {
    ByteView view(record, length);
    if (length < kResourceFixed || view.U16Or(8, 0) != 2) return 0;
    const DWORD flags = view.U32Or(4, 0);
    const WORD anchorLength = view.U16Or(12, 0), hintLength = view.U16Or(14, 0), commentLength = view.U16Or(16, 0);
    link_values v;
    DWORD at = kResourceFixed;
    if (at + hintLength + commentLength > length) return 0;
    v.hint.assign(record + at, hintLength);
    at += hintLength;
    v.comment.assign(record + at, commentLength);
    at += commentLength;
    if (flags & 0x2) {
        if (at + sizeof(NOTELINK) > length) return 0;
        memcpy(&v.link, record + at, sizeof v.link);
        at += sizeof(NOTELINK);
    } else {
        WORD index = 0;
        if (view.U16(at, &index) || !s->note_handle || GetNotelinkUsingLinkID(s->note_handle, &v.link, index, 1, 1))
            return 0;
        at += 2;
    }
    if (at + anchorLength > length) return 0;
    v.anchor.assign(record + at, anchorLength);
    if (!Matches(v, repair, s->session)) return 0;
    Replace(v, repair, s->session);
    const DWORD size = kResourceFixed + DWORD(v.hint.size() + v.comment.size()) + sizeof(NOTELINK) +
                       DWORD(v.anchor.size());
    if (size > 0xFFFF) return kNoRoom;
    std::string bytes(record, kResourceFixed);
    bytes += v.hint;
    bytes += v.comment;
    bytes.append(reinterpret_cast<const char*>(&v.link), sizeof v.link);
    bytes += v.anchor;
    BYTE* b = reinterpret_cast<BYTE*>(&bytes[0]);
    StoreU16(b + 2, WORD(size));
    StoreU32(b + 4, flags | 0x2);
    StoreU16(b + 12, WORD(v.anchor.size()));
    StoreU16(b + 14, WORD(v.hint.size()));
    StoreU16(b + 16, WORD(v.comment.size()));
    /* The resource class follows the new target. */
    WORD resourceClass = view.U16Or(10, 0);
    const doclink_replacement& r = s->session->doclinks.to;
    if (Takes(r.to_doclink, 1, repair)) {
        if (Zero(v.link.View) && (resourceClass == 1 || resourceClass == 2)) resourceClass = 5;
        else if (!Zero(v.link.View) && resourceClass == 5) resourceClass = 2;
    }
    if (Takes(r.to_doclink, 2, repair)) {
        if (Zero(v.link.Note) && resourceClass == 1) resourceClass = 2;
        else if (!Zero(v.link.Note) && resourceClass == 2) resourceClass = 1;
    }
    StoreU16(b + 10, resourceClass);
    Hand(bytes, out);
    MarkItemModified(s);
    return 0;
}

}  // namespace

STATUS DoclinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const bool repair = s->operand1 == kRepair;
    if (signature == SIG_CD_LINKEXPORT2 || signature == SIG_CD_LINK2)
        return LinkRecord(record, signature, length, s, repair, out);
    if ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
        ByteView(record, length).U16Or(4, 0) == SIG_CD_LINK2 && s->current_node &&
        BracketRewritten(s->current_node, s, repair)) {
        out->block.reset(new BYTE[length]);
        memcpy(out->block.get(), record, length);
        StoreU16(out->block.get() + 4, SIG_CD_LINKEXPORT2);
        out->data = out->block.get();
        return 0;
    }
    if (IsResource(signature)) return ResourceRecord(record, length, s, repair, out);
    return 0;
}
