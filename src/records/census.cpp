/* Content kinds of rich text: those a rendered copy cannot reproduce, and the
 * census of content whose rendering this system improves. */
#include <string.h>

#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records_internal.h"
#include "records/scans.h"
#include "session/session.h"

namespace {

// Tells the two uses of hotspot type 1 apart: with this bit set in Flags the record counts as
// computed text, without it as a popup. ForbiddenKind and CountHotspot both rely on it.
constexpr DWORD kComputedText = 0x00040000;

bool IsHotspotBegin(WORD signature) {
    return signature == SIG_CD_V5HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN ||
           signature == SIG_CD_V4HOTSPOTBEGIN;
}

bool IsResourceLink(WORD signature) {
    return signature == 0xFF5A || signature == 0xFF5B || signature == 0xFF71 || signature == 0xFF78 ||
           signature == SIG_CD_HREF;
}

bool IsColour(WORD signature) {
    return signature == SIG_CD_LAYER_BACKGROUND_COLOR || signature == SIG_CD_COLOR ||
           signature == SIG_CD_TABLECELL_COLOR;
}

/* ---- Content kinds ---- */

bool Selected(const char* kinds, char digit, bool plus) {
    // '*' and '+' have their special meaning only as the first character, while digits match
    // anywhere. So "+9" selects the kinds passed with plus set (digits 3 and 4) and also layout
    // regions.
    return kinds[0] == '*' || (kinds[0] == '+' && plus) || strchr(kinds, digit) != nullptr;
}

/* The name of the first selected kind the record is, or null. */
const char* ForbiddenKind(const char* kinds, const char* record, WORD signature, DWORD length) {
    // A signature that matches here is settled at once: an unselected OLE object gives null
    // without any later test.
    if (signature == SIG_CD_OLEBEGIN) return Selected(kinds, '4', true) ? "OLE object" : nullptr;
    if (signature == SIG_CD_LAYOUT) return Selected(kinds, '9', false) ? "Layout region" : nullptr;
    if (signature == SIG_CD_PRETABLEBEGIN) {
        const auto table = ReadCanonical<CDPRETABLEBEGIN>(record, length, _CDPRETABLEBEGIN);
        // A ViewerType of 0 is never reported, not even when the kinds start with '*'.
        return table.ViewerType != 0 && Selected(kinds, '2', false) ? "Tabbed or Animated table" : nullptr;
    }
    if (!IsHotspotBegin(signature)) return nullptr;
    const auto hotspot = ReadCanonical<CDHOTSPOTBEGIN>(record, length, _CDHOTSPOTBEGIN);
    const WORD type = hotspot.Type;
    const bool computed = (hotspot.Flags & kComputedText) != 0;
    // Types 3 and 2 share the digit 3, so selecting one selects both; only the returned name
    // differs.
    if (type == 3 && Selected(kinds, '3', true)) return "Button";
    if (type == 2 && Selected(kinds, '3', true)) return "Action Hotspot";
    if ((type == 12 || type == 7 || type == 13) && Selected(kinds, '6', false)) return "Section";
    // Type 22 is a popup whatever its computed bit says; type 1 is one only while that bit is
    // clear.
    if (((type == 1 && !computed) || type == 22) && Selected(kinds, '7', false)) return "Popup";
    if (type == 1 && computed && Selected(kinds, '8', false)) return "Computed Text";
    return nullptr;
}

/* The walk stops once something is found. */
STATUS FindForbidden(char* record, WORD signature, DWORD length, void* context) {
    // The callback returns kOK whether or not it matched, so the answer is read from found.
    // kBadArgument serves here as the signal that ends the walk, not as an error.
    IncludesForbiddenContent_OneCDRecord(record, signature, length, context);
    return static_cast<forbidden_content_info*>(context)->found ? kBadArgument : kOK;
}

/* ---- Census ---- */

void Count(likely_improvement_info* info, int k) {
    const char* s = info->switches;
    // Character k of the switches turns counter k off when it is 'N': "YYN" silences counter 2
    // alone. A null string, or one too short to reach k, leaves the counter on.
    if (s && size_t(k) < strlen(s) && s[k] == 'N') return;
    ++info->counters[k];
}

bool AllEqual(WORD a, WORD b, WORD c, WORD d) { return a == b && b == c && c == d; }

void CountCell(likely_improvement_info* info, const char* record, DWORD length) {
    const auto cell = ReadCanonical<CDTABLECELL>(record, length, _CDTABLECELL);
    if (cell.Flags & 0x10) Count(info, 23);
    // The flag chooses which packed field holds the four border widths: 4 bits each in v42Border,
    // 2 bits each in Border. A v42Border of 0x1111 unpacks to 1, 1, 1, 1 and is not counted;
    // 0x1110 unpacks to 0, 1, 1, 1 and raises counter 1.
    const bool unequal = (cell.Flags & CDTABLECELL_USE_V42BORDERS)
                             ? !AllEqual(cell.v42Border & 0xF, (cell.v42Border >> 4) & 0xF,
                                         (cell.v42Border >> 8) & 0xF, (cell.v42Border >> 12) & 0xF)
                             : !AllEqual(cell.Border & 3, (cell.Border >> 2) & 3, (cell.Border >> 4) & 3,
                                         (cell.Border >> 6) & 3);
    if (unequal) Count(info, 1);
}

void CountBorder(likely_improvement_info* info, const char* record, DWORD length) {
    // Depends on the begin and end records seen before this one, so records must arrive in
    // document order.
    if (!info->in_graphic && !info->in_pretable) return;
    const auto b = ReadCanonical<CDBORDERINFO>(record, length, _CDBORDERINFO);
    const bool framed = b.InnerWidthTop || b.InnerWidthLeft || b.InnerWidthBottom || b.InnerWidthRight ||
                        b.OuterWidthTop || b.OuterWidthLeft || b.OuterWidthBottom || b.OuterWidthRight;
    // Four widths of 1 with style 0 or 1 are plain. Widths 1, 1, 0, 1 count as styled because they
    // differ, and 2, 2, 2, 2 because they exceed 1.
    const bool styled =
        (b.BorderStyle != 0 && b.BorderStyle != 1) ||
        !AllEqual(b.BorderWidthTop, b.BorderWidthLeft, b.BorderWidthBottom, b.BorderWidthRight) ||
        b.BorderWidthTop > 1 || b.BorderWidthLeft > 1 || b.BorderWidthBottom > 1 || b.BorderWidthRight > 1;
    // One border in a graphic can raise both 8 and 9; in a table it raises 10 once at most.
    if (info->in_graphic) {
        if (framed) Count(info, 8);
        if (styled) Count(info, 9);
    } else if (styled || framed) {
        Count(info, 10);
    }
}

void CountHotspot(likely_improvement_info* info, const char* record, DWORD length) {
    const auto hotspot = ReadCanonical<CDHOTSPOTBEGIN>(record, length, _CDHOTSPOTBEGIN);
    const WORD type = hotspot.Type;
    const bool computed = (hotspot.Flags & kComputedText) != 0;
    // The order matters: the popup branch takes type 1 without the computed bit, so the plain type
    // 1 test after it sees computed text only.
    if (type == 3)
        Count(info, 6);
    else if ((type == 1 && !computed) || type == 22)
        Count(info, 12);
    else if (type == 1)
        Count(info, 16);
    else if (type == 2)
        Count(info, 7);
    else if (type == 28 || type == 35)
        Count(info, 18);
}

}  // namespace

STATUS IncludesForbiddenContent_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* info = static_cast<forbidden_content_info*>(context);
    if (const char* name = ForbiddenKind(info->kinds, record, signature, length)) {
        // A caller that wants the name must provide room for the longest one, "Tabbed or Animated
        // table", which takes 25 bytes with its terminator.
        if (info->found_name) memcpy(info->found_name, name, strlen(name) + 1);
        info->found = 1;
    }
    return kOK;
}

// Returns 1 when a selected kind was found and 0 when not; kBadArgument and kNoMemory come back
// through the same value.
STATUS IncludesForbiddenContent(OrvekRTItem* item, const char* kinds, char* found_name) {
    rtitem_fields* fields = ItemFields(item);
    if (!kinds || !*kinds || !fields || !fields->field_name) return kBadArgument;
    forbidden_content_info info{kinds, found_name, 0};
    STATUS status =
        WalkBodyItems(fields->session, fields->note_handle, fields->field_name, FindForbidden, &info);
    if (status == kNoMemory) return kNoMemory;
    // kBadArgument is also what FindForbidden returns to stop the walk, so only found separates a
    // match from a real failure.
    if (status == kBadArgument && !info.found) fields->error_detail = 20026;
    return info.found ? 1 : 0;
}

STATUS LikelyImprovementWithRendering_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* info = static_cast<likely_improvement_info*>(context);
    switch (signature) {
        case SIG_CD_BEGIN: {
            const WORD begun = ReadCanonical<CDBEGINRECORD>(record, length, _CDBEGINRECORD).Signature;
            // Both flags are set afresh by each begin record, so at most one holds, and a begin of
            // another kind clears both. There is no nesting depth.
            info->in_graphic = begun == SIG_CD_GRAPHIC;
            info->in_pretable = begun == SIG_CD_PRETABLEBEGIN;
            return kOK;
        }
        case SIG_CD_END:
            info->in_graphic = info->in_pretable = 0;
            return kOK;
        case SIG_CD_LINK2:
        case SIG_CD_LINKEXPORT2:
            Count(info, 0);
            return kOK;
        case SIG_CD_TABLECELL:
            CountCell(info, record, length);
            return kOK;
        case SIG_CD_PRETABLEBEGIN: {
            const auto table = ReadCanonical<CDPRETABLEBEGIN>(record, length, _CDPRETABLEBEGIN);
            if (table.ViewerType == 8)
                Count(info, 22);
            else if (table.ViewerType == 4 || (table.ViewerType == 5 && (table.Flags & 0x80)))
                Count(info, 2);
            // Tested apart from the viewer type, so one table can raise 24 besides 22 or 2.
            if (table.MinRowHeight) Count(info, 24);
            return kOK;
        }
        case SIG_CD_HORIZONTALRULE:
            Count(info, 3);
            return kOK;
        case SIG_CD_LAYOUT:
            Count(info, 5);
            return kOK;
        case SIG_CD_BORDERINFO:
            CountBorder(info, record, length);
            return kOK;
        case SIG_CD_BAR: {
            const DWORD flags = ReadCanonical<CDBAR>(record, length, _CDBAR).Flags;
            // The style sits in bits 28 to 30. Flags of 0x10000000 give style 1 and raise 14;
            // 0x10002000 has the same style but raises 15 because 0x2000 is set.
            const DWORD style = (flags >> 28) & 7;
            Count(info, !(flags & 0x2000) && (style == 1 || style == 2) ? 14 : 15);
            return kOK;
        }
        case 0x62:
            // A record too short to hold the word at offset 4 reads as 0 and is not counted.
            if (ByteView(record, length).U16Or(4, 0) == 0x0080) Count(info, 15);
            return kOK;
        case SIG_CD_KEYWORD:
            Count(info, 18);
            return kOK;
        case SIG_CD_PABDEFINITION: {
            const auto pab = ReadCanonical<CDPABDEFINITION>(record, length, _CDPABDEFINITION);
            // The three tests are independent, so one definition can raise 19, 20 and 17 together,
            // but 19 only once even with both of its bits set.
            if ((pab.Flags & 0x8000) || (pab.Flags2 & 0x0001)) Count(info, 19);
            if (pab.Flags & 0x0800) Count(info, 20);
            if (pab.Flags2 & 0x0002) Count(info, 17);
            return kOK;
        }
        case SIG_CD_STORAGELINK:
            Count(info, 21);
            return kOK;
        default:
            break;
    }
    if (IsHotspotBegin(signature)) {
        CountHotspot(info, record, length);
    } else if (IsResourceLink(signature)) {
        const WORD type = ReadCanonical<CDRESOURCE>(record, length, _CDRESOURCE).Type;
        if (type == CDRESOURCE_TYPE_NOTELINK) Count(info, 0);
        if (type == CDRESOURCE_TYPE_NAMEDELEMENT) Count(info, 11);
    } else if (IsColour(signature)) {
        const WORD flags = ReadCanonical<CDCOLOR>(record, length, _CDCOLOR).Color.Flags;
        // A colour with both properties raises both counters; 23 is shared with the table cells of
        // CountCell.
        if (flags & 0xF000) Count(info, 13);
        if (flags & COLOR_VALUE_FLAGS_HASGRADIENT) Count(info, 23);
    }
    return kOK;
}

STATUS LikelyImprovementWithRendering(NOTEHANDLE note, const char* switches, DWORD* counters) {
    if (!note || !counters) return kBadArgument;
    likely_improvement_info info{};
    info.switches = switches;
    // The totals start from the caller's values, so counters must be initialised and hold the full
    // array; repeated calls add up.
    memcpy(info.counters, counters, sizeof info.counters);
    // Raised at most once per note, for the presence of the item, not for its records.
    if (NSFItemInfo(note, "$Body", 5, nullptr, nullptr, nullptr, nullptr) == kOK) Count(&info, 4);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &valueLength);
    // Any status but kOK ends the loop, including the ordinary end of the items, and the function
    // still returns kOK.
    while (status == kOK) {
        if (type == TYPE_COMPOSITE)
            EnumCompositeBuffer(value, valueLength, LikelyImprovementWithRendering_OneCDRecord, &info);
        status = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &valueLength);
    }
    memcpy(counters, info.counters, sizeof info.counters);
    return kOK;
}

BOOL RenderingImproved(NOTEHANDLE note, const char* switches, DWORD* counts, BOOL countOnly) {
    if (!note) return 0;
    // Starts from zero rather than from counts, so that the result reflects this note alone and
    // not totals gathered earlier.
    DWORD table[LIKELY_IMPROVEMENT_COUNTERS] = {0};
    LikelyImprovementWithRendering(note, switches, table);
    BOOL any = 0;
    for (int i = 0; i < LIKELY_IMPROVEMENT_COUNTERS; ++i) {
        if (!table[i]) continue;
        any = 1;
        // With countOnly set, counts[i] grows by 1 per note that raised the counter: 5 hits add 1,
        // where otherwise they add 5.
        if (counts) counts[i] += countOnly ? 1 : table[i];
    }
    return any;
}
