/* Image maps: a picture's map written as a map element before its img, one
 * area per area record with its shape, link, alternate text and target;
 * stored texts are percent-encoded (links) or escaped (alt, target, the
 * map's name) in the page's character set. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "records/rtitem_fields.h"
#include "render/images.h"
#include "render/links.h"
#include "render/loop_internal.h"

namespace {

// AreaAttributes turns an HREF record into a link only when its word at offset 8 holds this value;
// other HREF records are passed over.
constexpr WORD kUrlLink = 1;

// The same two signatures end an area's attributes and the walk over the whole map, so a loop that
// goes on to another area must first step past the one that closed the last.
bool EndsArea(WORD s) { return s == SIG_CD_END || s == SIG_CD_PARAGRAPH; }

int32_t I32(const record_storage* r, DWORD at) { return (int32_t)RecordBytes(r).U32Or(at, 0); }

/* The stored text at offset from (length at lengthAt), bounded by the record. */
std::string StoredText(const record_storage* r, DWORD lengthAt, DWORD from) {
    // The length is only the record's claim and is cut to the bytes present: from 28 in a 40-byte
    // record with a length of 20 gives 12 bytes.
    const DWORD length = RecordBytes(r).U16Or(lengthAt, 0);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
    if (from >= r->record_length) return "";
    return std::string(r->data + from, length < r->record_length - from ? length : r->record_length - from);
}

void Shape(std::string& out, const record_storage* area) {
    char part[96];
    switch (RecordBytes(area).U16Or(8, 0)) {
        case 1:
            snprintf(part, sizeof part, " shape=\"rect\" coords=\"%ld,%ld,%ld,%ld\"", (long)I32(area, 32),
                     (long)I32(area, 36), (long)I32(area, 40), (long)I32(area, 44));
            out += part;
            break;
        case 2: {
            const long left = I32(area, 32), top = I32(area, 36), right = I32(area, 40),
                       bottom = I32(area, 44);
            // The circle is derived from its bounding box, with the radius taken from the
            // horizontal side alone: left 10, top 20, right 50, bottom 60 gives centre 30,40 and
            // radius 20.
            const long x = (left + right) / 2, y = (top + bottom) / 2;
            snprintf(part, sizeof part, " shape=\"circle\" coords=\"%ld,%ld,%ld\"", x, y, right - x);
            out += part;
            break;
        }
        case 3: {
            out += " shape=\"poly\" coords=\"";
            const WORD points = RecordBytes(area).U16Or(32, 0);
            // Stops at the stored count or at the last point that lies wholly in the record, 8
            // bytes each from offset 34: a 50-byte record yields two points even if it claims
            // nine.
            for (WORD i = 0; i < points && 34 + (DWORD)i * 8 + 8 <= area->record_length; i++) {
                snprintf(part, sizeof part, "%s%ld,%ld", i ? "," : "", (long)I32(area, 34 + i * 8),
                         (long)I32(area, 38 + i * 8));
                out += part;
            }
            out += "\"";
            break;
        }
        case 4:
            out += " shape=\"default\"";
            break;
        default:
            break;
    }
}

/* The attributes of the records after an area; returns where they stop. */
const record_storage* AreaAttributes(const xml_properties_info* ctx, const record_storage* area,
                                     std::string& out) {
    // Whether the alt text stays depends on the link, which may come after it, so its place in out
    // is remembered and the decision waits until the records end.
    bool alt = false, href = false;
    size_t altAt = 0, altLength = 0;
    const record_storage* r = area->next;
    for (; r && !EndsArea(Sig(r)); r = r->next) {
        if (Sig(r) == SIG_CD_HREF && RecordBytes(r).U16Or(8, 0) == kUrlLink) {
            const ByteView rec = RecordBytes(r);
            // The address follows 28 fixed bytes and two other texts whose lengths stand at 14 and
            // 16: lengths 5 and 3 put it at 36.
            const std::string url = StoredText(r, 12, 28 + rec.U16Or(14, 0) + rec.U16Or(16, 0));
            // Skipping here leaves href false, so an area with a refused address also loses its
            // alt text below.
            if (!LinkSchemeAllowed(url)) continue; /* a script address is no link */
            char encoded[4096];
            bounded_text link(encoded, sizeof encoded);
            AppendUrlPart(link, url.data(), url.size(), SessionLMBCS(ctx->session));
            out += " href=\"" + std::string(encoded) + "\"";
            href = true;
        } else if (Sig(r) == SIG_CD_ALTTEXT) {
            altAt = out.size();
            out += " alt=\"" + PageText(ctx, StoredText(r, 4, 12), XMLCharEscape) + "\"";
            altLength = out.size() - altAt;
            alt = true;
        } else if (Sig(r) == SIG_CD_TARGET) {
            const std::string target = StoredText(r, 4, 12);
            if (IsValidTarget(ctx, target.data(), (WORD)target.size())) {
                out += " target=\"" + PageText(ctx, target, XMLCharEscape) + "\"";
            }
        }
    }
    /* An area with a link always carries an alt text (empty without one);
     * one without a link may carry none. */
    if (href && !alt) out += " alt=\"\"";
    // Text is only ever appended after altAt, so the span is still exact here and a target written
    // behind it survives.
    if (!href && alt) out.erase(altAt, altLength);
    return r;
}

}  // namespace

// Called for the map element and again for the picture's usemap, so it must give the same name
// both times; the fallback therefore uses only the replica ID, the field name and the record's
// sequence.
void ImageMapName(const xml_properties_info* ctx, const record_storage* map, std::string& out) {
    const WORD length = RecordBytes(map).U16Or(8, 0);
    if (length) {
        out += PageText(ctx, StoredText(map, 8, 36), XMLCharEscape);
        return;
    }
    const TIMEDATE replica = RenderedReplicaID(ctx);
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    char name[160];
    snprintf(name, sizeof name, "m%08X%08X-%s-%ld", (unsigned)replica.Innards[1],
             (unsigned)replica.Innards[0], f && f->field_name ? f->field_name : "Body", (long)map->sequence);
    AppendXMLEscaped(out, name);
}

record_storage* FindImageMap(record_storage* node) {
    if (!node) return nullptr;
    if (Sig(node) == SIG_CD_MAPELEMENT) return node;
    if (Sig(node) != SIG_CD_BEGIN || InnerSig(node) != SIG_CD_MAPELEMENT) return nullptr;
    // The search ends at the first END, so a map element beyond this BEGIN's own run is not picked
    // up.
    for (record_storage* r = node->next; r && Sig(r) != SIG_CD_END; r = r->next)
        if (Sig(r) == SIG_CD_MAPELEMENT) return r;
    return nullptr;
}

STATUS WriteImageMap(xml_properties_info* ctx, record_storage* node) {
    const record_storage* map = FindImageMap(node);
    if (!map) return kOK;
    PageMoveToEnd(ctx);
    std::string name;
    ImageMapName(ctx, map, name);
    std::string out = Epub2Page(ctx) ? "<map id=\"" + name + "\">" : "<map name=\"" + name + "\" id=\"" + name + "\">";
    const char* closer = ctx->empty_element_close ? ctx->empty_element_close : "";
    // There is no step in the loop header: each path through the body must move r on itself.
    for (const record_storage* r = map->next; r && !EndsArea(Sig(r));) {
        const record_storage* area = nullptr;
        const record_storage* searched = nullptr;
        if (Sig(r) == SIG_CD_AREAELEMENT) {
            area = r;
        } else if (Sig(r) == SIG_CD_BEGIN && InnerSig(r) == SIG_CD_AREAELEMENT) {
            for (searched = r->next; searched && !EndsArea(Sig(searched)); searched = searched->next)
                if (Sig(searched) == SIG_CD_AREAELEMENT) break;
            if (searched && Sig(searched) == SIG_CD_AREAELEMENT) area = searched;
        }
        if (!area) {
            // A BEGIN without an area resumes after the record that ended its search; stopping on
            // that record would end the whole map early.
            if (Sig(r) == SIG_CD_BEGIN && InnerSig(r) == SIG_CD_AREAELEMENT)
                r = searched ? searched->next : nullptr;
            else
                r = r->next;
            continue;
        }
        out += "<area style=\"cursor:pointer;\"";
        Shape(out, area);
        const record_storage* stop = AreaAttributes(ctx, area, out);
        out += closer;
        out += ">";
        // Steps over the END or paragraph that closed this area, which the loop condition would
        // otherwise take for the end of the map.
        r = stop ? stop->next : r->next;
    }
    out += "</map>";
    ctx->loop.at_cell_start = 0;
    return PageAppend(ctx, out.c_str());
}
