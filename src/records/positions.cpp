/* Position queries over the items of a chunk's item: the cell whose span
 * covers a target cell, and the next record that starts a chunk target. */
#include <string.h>

#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "base/status.h"
#include "records/chunkproc.h"
#include "records/records_internal.h"
#include "records/scans.h"
#include "session/session.h"

namespace {

// Walks the composite items that share a rich-text field's name, counting records with one counter
// that runs on from item to item, so a position is a record's 1-based ordinal in the whole field.
// Each query pairs a driver, which steps through the items, with a per-record callback that keeps
// its progress in the context struct. A callback returns kBadArgument to end the enumeration early
// as well as to signal an error, so the drivers turn that status back into success and the answer
// is read from the context.
constexpr WORD kNotRichTextDetail = 20026;
constexpr DWORD kActionFlag = 0x10;    /* an action hotspot */
constexpr DWORD kUrlLinkFlag = 0x1000; /* a URL link */

/* Target types, as the chunk vocabulary numbers them. */
enum : WORD {
    // Numbering starts at 1 because 0 means that a record is no target.
    kTable = 1,
    kHotspot = 2,
    kButton = 3,
    kSection = 4,
    kFile = 7,
    kDoclink = 8,
    kText = 9,
    kOleObject = 13,
    kAnchor = 14,
    kGraphic = 15,
    kHyperlink = 16,
    kActionHotspot = 17,
    kPopup = 18,
    kField = 19,
    kEvent = 20,
    kSubform = 23,
    kHorizontalRule = 27,
    kLayer = 29,
    kLayout = 30,
    kUrlLink = 31,
    kTaggedText = 39,
    kRTField = 46,
};

// The chunk's own item takes precedence; the generation context's item is the fallback.
OrvekRTItem* StateItem(chunkproc_info* state) {
    if (state->chunk_data && state->chunk_data->item) return state->chunk_data->item;
    return state->generation.item;
}

// Types 2 and 11 are split further by a flag: type 2 with 0x10 set gives 17, without it 2. An
// unlisted type still yields kHotspot, so a hotspot begin record is never passed over as a target.
WORD HotspotTarget(const char* record, DWORD length) {
    const auto hotspot = ReadCanonical<CDHOTSPOTBEGIN>(record, length, _CDHOTSPOTBEGIN);
    switch (hotspot.Type) {
        case 1:
        case 22:
            return kPopup;
        case 2:
            return (hotspot.Flags & kActionFlag) ? kActionHotspot : kHotspot;
        case 3:
            return kButton;
        case 4:
        case 10:
            return kFile;
        case 7:
        case 12:
        case 13:
            return kSection;
        case 11:
            return (hotspot.Flags & kUrlLinkFlag) ? kUrlLink : kHyperlink;
        case 14:
            return kSubform;
        default:
            return kHotspot;
    }
}

WORD TargetType(const char* record, WORD signature, DWORD length) {
    switch (signature) {
        case SIG_CD_TABLEBEGIN:
            return kTable;
        case SIG_CD_LINK2:
        case SIG_CD_LINKEXPORT2:
            return kDoclink;
        case SIG_CD_TEXT:
            // A text record no longer than its fixed header carries no characters and does not
            // count as a target.
            return length > sizeof(CDTEXT) ? kText : 0;
        case SIG_CD_OLEBEGIN:
            return kOleObject;
        case SIG_CD_ANCHOR:
            return kAnchor;
        case SIG_CD_GRAPHIC:
            return kGraphic;
        case SIG_CD_FIELD: {
            const WORD type = ReadCanonical<CDFIELD>(record, length, _CDFIELD).DataType;
            return type == TYPE_COMPOSITE || type == 25 ? kRTField : kField;
        }
        case SIG_CD_EVENT:
            return kEvent;
        case SIG_CD_HORIZONTALRULE:
            return kHorizontalRule;
        case SIG_CD_LAYER:
            return kLayer;
        case SIG_CD_LAYOUT:
            return kLayout;
        case 0x6F:
            return kTaggedText;
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_V4HOTSPOTBEGIN:
            return HotspotTarget(record, length);
        default:
            return 0;
    }
}

}  // namespace

// Cells before the target are skipped, because the target's row and column are known only once its
// own record has been reached. The target cell itself goes on to the span test, so a spanning cell
// can be its own cover.
STATUS RetrieveTargetCell_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* s = static_cast<chunkproc_info*>(context);
    const DWORD n = ++s->record_counter;
    if ((signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL) && n >= s->target_position) {
        const auto cell = ReadCanonical<CDTABLECELL>(record, length, _CDTABLECELL);
        if (n == s->target_position) {
            s->target_row = cell.Row + 1u;
            s->target_column = cell.Column + 1u;
        }
        if (cell.RowSpan < 2 && cell.ColumnSpan < 2) return kOK;
        // The stored row and column are taken as the last ones of the span, and the bounds are
        // 1-based like target_row. With Row 3 and RowSpan 2 the range is 3 to 4; a span of 1 gives
        // a single row.
        const WORD firstRow = WORD(cell.Row - cell.RowSpan + 2), lastRow = WORD(cell.Row + 1);
        const WORD firstColumn = WORD(cell.Column - cell.ColumnSpan + 2), lastColumn = WORD(cell.Column + 1);
        if (s->target_row >= firstRow && s->target_row <= lastRow && s->target_column >= firstColumn &&
            s->target_column <= lastColumn) {
            s->covering_row = lastRow;
            s->covering_column = lastColumn;
            return kBadArgument;
        }
        return kOK;
    }
    // The end of a table after the target stops the walk with covering_row still 0.
    if ((signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) && n > s->target_position)
        return kBadArgument;
    return kOK;
}

// Success does not mean that a cell was found: covering_row and covering_column stay 0 when none
// covers the target, and also when the note has no such item.
STATUS RetrieveTargetCell(DWORD target_position, chunkproc_info* state) {
    if (!state) return kBadArgument;
    rtitem_fields* fields = ItemFields(StateItem(state));
    if (!fields || !fields->field_name) return kBadArgument;
    state->note_handle = fields->note_handle;
    state->record_counter = 0;
    state->target_position = target_position;
    state->target_row = state->target_column = state->covering_row = state->covering_column = 0;
    // Must be cleared first, since the final status test uses it to tell a callback's stop from an
    // item that is not rich text.
    state->generation.error_detail = 0;

    const char* name = fields->field_name;
    const WORD nameLength = WORD(strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(state->note_handle, name, nameLength, &item, &type, &value, &valueLength);
    for (bool firstItem = true; status == kOK; firstItem = false) {
        if (type != TYPE_COMPOSITE) {
            state->generation.error_detail = kNotRichTextDetail;
            status = kBadArgument;
            break;
        }
        status = EnumCompositeBuffer(value, valueLength, RetrieveTargetCell_OneCDRecord, state);
        /* A table that ended without a covering cell lets a later item go on. */
        if (status == kBadArgument && (firstItem || state->covering_row)) break;
        if (status && status != kBadArgument) break;
        status =
            NSFItemInfoNext(state->note_handle, item, name, nameLength, &item, &type, &value, &valueLength);
    }
    // Running out of items and a callback's stop both count as success; kBadArgument survives only
    // with the detail set above.
    if (status == kItemNotFound || (status == kBadArgument && !state->generation.error_detail)) return kOK;
    return status;
}

STATUS FindNextTarget_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* info = static_cast<next_target_info*>(context);
    const DWORD n = ++info->counter;
    // Records past the upper bound are still counted but not examined.
    if (n < info->first || (info->last && n > info->last)) return kOK;
    info->found = TargetType(record, signature, length);
    return info->found ? kBadArgument : kOK;
}

// Returns the target type, or 0 if there is none. With mode set the search lies strictly between
// first and second, so 5 and 9 examine records 6 to 8, and a second of 0 leaves the end open. With
// mode 0 it starts after second and has no end.
WORD FindNextTarget(OrvekRTItem* rtitem, DWORD mode, DWORD first, DWORD second) {
    rtitem_fields* fields = ItemFields(rtitem);
    if (!fields || !fields->field_name || !fields->note_handle) return 0;
    next_target_info info{};
    info.first = (mode ? first : second) + 1;
    info.last = mode && second ? second - 1 : 0;

    const char* name = fields->field_name;
    const WORD nameLength = WORD(strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(fields->note_handle, name, nameLength, &item, &type, &value, &valueLength);
    if (status) return 0;
    while (status == kOK && !info.found) {
        if (type != TYPE_COMPOSITE) return 0;
        status = EnumCompositeBuffer(value, valueLength, FindNextTarget_OneCDRecord, &info);
        if (status) break;
        status =
            NSFItemInfoNext(fields->note_handle, item, name, nameLength, &item, &type, &value, &valueLength);
    }
    if (status == kBadArgument || status == kItemNotFound) status = kOK;
    if (status || !fields->session || !fields->session->internal) return 0;
    // After a hit this is the ordinal of the record found; without one it is the number of records
    // walked.
    fields->session->internal->number_result = info.counter;
    return info.found;
}
