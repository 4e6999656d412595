/* The chunk's named properties, read by name: the property table, its
 * lookup and the getters. The chunk answers its definition, target type and
 * search flags itself; every other answer is the engine's, read back from
 * the session place the row's category names. The getters never run an
 * operation that would write records. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <stdlib.h>

#include <vadav/formula.h>

#include "base/handles.h"
#include "chunk/chunk.h"
#include "session/colours.h"
#include "item/rtitem.h"
#include "session/session.h"

namespace {

// Each read starts by finding the row for a name in a sorted table, and the row then decides
// everything else: which chunk field answers, or which engine operation runs and where its result
// is collected. For an engine property the order is fixed: clear the staging place, run the
// operation, then read that same place, since the category drives both the clearing and the
// reading. The staging places are buffers and counters of the session, so each such read
// overwrites what an earlier one left there. The public getters are thin wrappers that choose text
// or number mode and tidy up the returned length or value.
constexpr WORD kNumber = 3, kText = 5;
constexpr long kRowLimit = 999;

/* Properties the chunk answers itself. */
enum : WORD {
    // These values match the property id column of the table, which the getter switches on;
    // changing one without the other sends the row down the general path.
    kWildcards = 2334,
    kDefinition = 2306,
    kExists = 2315,
    kUnzoomed = 2335,
    kTargetType = 2348,
    kTargetColumn = 2602,
    kTargetRow = 2603,
    kCaseSensitive = 2611,
    kWordBoundaries = 2613,
    kImplied = 2616,
    kAccentSensitive = 2622,
    kTargetNth = 2623,
    kRegularExpression = 2632,
    // From here on the ids are answered through the session. Cell colour, unformatted text, action
    // formula, the table rows and the hotspot probe are named because the getter treats them apart
    // from the general path.
    kCellColor = 2606,
    kUnformattedText = 2610,
    kButtonText = 2303,
    kActionFormula = 2301,
    kTableProperty = 2414,
    kInsideHotspot = 2615,
};

// Engine operation numbers, as they stand in the get column of the table, not property ids.
constexpr WORD kGetText = 9, kGetHideFormula = 24, kGetCellColor = 38;
/* The palette index of a cell without a colour of its own: white. */
constexpr WORD kWhiteIndex = 1;

/* Clears the place where the engine leaves the answer of a category. */
void ClearStaging(LSXLsiSession* session, WORD category) {
    // The caller must have checked that the session has its internal part; it is used here without
    // a test.
    _internal_SESS* in = session->internal;
    switch (category) {
        case 0:
            session->scratch[0] = 0;
            // The length has to go with the text: StagedText trusts a non-zero length over the
            // terminator, so a stale one would bring back old bytes.
            session->scratch_length = 0;
            break;
        case 1:
        case 11:
            session->message_buffer[0] = 0;
            break;
        case 3:
        case 13:
        case 19:
            session->work_text[0] = 0;
            break;
        case 14:
            // Both probe counters are cleared, whichever one the row will read.
            in->probe_counter = 0;
            in->inside_hotspot_counter = 0;
            break;
        case 15:
        case 16:
            in->number_result = 0;
            in->last_record_result = 0;
            break;
        case 18:
            in->record_type_result = 0;
            break;
        case 20:
            in->pabid_result = 0;
            break;
        // Other categories have no staging place here. The search flags, category 17, are answered
        // from the chunk before this is called.
        default:
            break;
    }
}

/* The staged text of a text category and its length (bounded by its buffer). */
const char* StagedText(LSXLsiSession* session, WORD category, size_t* length) {
    switch (category) {
        case 0: {
            // The recorded length comes first because this buffer can hold a compiled formula,
            // which may contain zero bytes that a string scan would stop at. It is cut to one less
            // than the buffer size.
            size_t n = session->scratch_length;
            if (n >= SESSION_SCRATCH_SIZE) n = SESSION_SCRATCH_SIZE - 1;
            // With no recorded length the text is measured up to its terminator, so an operation
            // that stages only a string is still read.
            if (!n) n = strnlen(session->scratch, SESSION_SCRATCH_SIZE - 1);
            *length = n;
            return session->scratch;
        }
        case 1:
        case 11:
            *length = strnlen(session->message_buffer, SESSION_MESSAGE_SIZE - 1);
            return session->message_buffer;
        case 3:
        case 13:
        case 19:
            *length = strnlen(session->work_text, SESSION_WORK_TEXT_SIZE - 1);
            return session->work_text;
        default:
            *length = 0;
            // An unlisted category yields an empty string, not null, so callers can copy the
            // result without a test.
            return "";
    }
}

WORD CopyText(const char* text, size_t length, char* out, WORD capacity) {
    return CopyWholeCharacters(text, length, out, capacity);
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// Rows must stay in ascending order of name, ignoring case, because the lookup stops at the first
// name past the one it wants; a row out of place can become unreachable. The null name ends the
// table. Only the name identifies a row: ids repeat, as 2414 does for the table properties and
// 2333 for HideFormula, TextAttributes and TextDirection.
const rtchunk_property rtchunk_prop_table[] = {
    {"AccentSensitive", kNumber, 17, 2622, 0, 0, 0, 1, 1},
    {"ActionFormula", kText, 0, 2301, 20, 21, 0, 1, 1},
    {"AnchorText", kText, 0, 2302, 16, 17, 0, 0, 0},
    {"AttachmentMD5", kText, 1, 2649, 79, 0, 1, 0, 0},
    {"ButtonText", kText, 0, 2303, 22, 23, 0, 0, 0},
    {"Bytes", kNumber, 15, 2653, 83, 0, 1, 0, 0},
    {"BytesOfText", kNumber, 15, 1, 77, 0, 1, 0, 0},
    {"CaseSensitive", kNumber, 17, 2611, 0, 0, 0, 1, 1},
    {"CellBorderColor", kText, 0, 2414, 5, 0, 1, 0, 1},
    {"CellBorderStyle", kText, 0, 2414, 4, 0, 1, 0, 1},
    {"CellColor", kText, 0, 2606, 38, 2394, 0, 0, 1},
    {"CellIsMerged", kNumber, 13, 2601, 2601, 0, 1, 1, 0},
    {"Chars", kNumber, 15, 2, 77, 0, 1, 0, 0},
    {"ComplexText", kNumber, 14, 2644, 2644, 0, 1, 1, 0},
    {"ContainsSomething", kNumber, 14, 2304, 2304, 0, 1, 1, 0},
    {"ContainsText", kNumber, 14, 2305, 2305, 0, 1, 1, 0},
    {"Definition", kText, 0, 2306, 0, 0, 1, 0, 1},
    {"Exists", kNumber, 15, 2315, 2315, 0, 1, 1, 1},
    {"FileName", kText, 1, 2337, 12, 0, 1, 0, 0},
    {"FileSize", kNumber, 19, 2629, 66, 0, 1, 0, 0},
    {"FirstRecord", kNumber, 15, 2316, 1, 0, 1, 1, 0},
    {"Font", kText, 3, 2317, 13, 2363, 0, 0, 1},
    {"FontColor", kText, 3, 2318, 13, 2363, 0, 0, 1},
    {"FontFace", kText, 3, 2319, 13, 2363, 0, 0, 1},
    {"ForbiddenContent", kNumber, 15, 4, 77, 0, 1, 0, 0},
    {"GraphicAltText", kText, 3, 91, 91, 0, 1, 0, 0},
    {"GraphicExt", kText, 1, 90, 90, 0, 1, 0, 0},
    {"GraphicFormat", kText, 1, 2617, 50, 0, 1, 0, 0},
    {"GraphicHeight", kNumber, 19, 2345, 29, 0, 0, 1, 0},
    {"GraphicHeightPX", kNumber, 19, 2345, 92, 0, 0, 1, 0},
    {"GraphicLen", kNumber, 15, 2655, 86, 0, 1, 0, 0},
    {"GraphicMD5", kText, 1, 2648, 78, 0, 1, 0, 0},
    {"GraphicOffset", kText, 1, 2618, 51, 0, 1, 0, 0},
    {"GraphicRatio", kNumber, 19, 2619, 52, 0, 1, 1, 0},
    {"GraphicStorage", kText, 1, 2630, 67, 68, 0, 0, 0},
    {"GraphicUnit", kText, 13, 2620, 53, 0, 1, 0, 0},
    {"GraphicUnitAbbrev", kText, 13, 2620, 94, 0, 1, 0, 0},
    {"GraphicWidth", kNumber, 19, 2346, 31, 0, 0, 1, 0},
    {"GraphicWidthPX", kNumber, 19, 2346, 93, 0, 0, 1, 0},
    {"HideFormula", kText, 0, 2333, 24, 25, 0, 1, 0},
    {"HotspotBorder", kNumber, 11, 2320, 18, 0, 0, 1, 0},
    {"ImageInPixels", kNumber, 11, 2607, 39, 0, 0, 1, 0},
    {"InsideHotspot", kNumber, 14, 2615, 0, 0, 1, 1, 0},
    {"LanguageTag", kText, 3, 2645, 74, 2824, 0, 0, 1},
    {"LastRecord", kNumber, 16, 2321, 1, 0, 1, 1, 0},
    {"LinkAnchorText", kText, 3, 2338, 15, 2362, 0, 0, 1},
    {"LinkHintServer", kText, 3, 2339, 15, 2362, 0, 0, 1},
    {"LinkNoteUniversalID", kText, 3, 2322, 15, 2362, 0, 0, 0},
    {"LinkPopupText", kText, 3, 2340, 15, 2362, 0, 0, 0},
    {"LinkReplicaID", kText, 3, 2323, 15, 2362, 0, 0, 0},
    {"LinkURL", kText, 3, 2341, 15, 2362, 1, 0, 0},
    {"LinkViewUniversalID", kText, 3, 2324, 15, 2362, 0, 0, 0},
    {"ListType", kText, 3, 2659, 14, 0, 1, 0, 0},
    {"MaxRightMargin", kNumber, 19, 2604, 36, 0, 1, 1, 0},
    {"MinLeftMargin", kNumber, 19, 2605, 36, 0, 1, 1, 0},
    {"OLEFileName", kText, 1, 2621, 12, 0, 1, 0, 0},
    {"OnlyAttachments", kNumber, 14, 2647, 2647, 0, 1, 1, 0},
    {"OriginalFileName", kText, 1, 2621, 12, 0, 1, 0, 0},
    {"PABID", kNumber, 20, 2343, 26, 0, 1, 1, 0},
    {"ParagraphStyle", kText, 3, 2327, 14, 2364, 0, 0, 0},
    {"ParagraphType", kText, 3, 2658, 14, 0, 1, 0, 0},
    {"PassthruHTML", kNumber, 11, 2612, 47, 48, 0, 0, 1},
    {"PointSize", kNumber, 19, 2328, 13, 0, 0, 1, 0},
    {"PopupText", kText, 3, 2340, 15, 2362, 0, 0, 0},
    {"RecordType", kNumber, 18, 2330, 0, 0, 1, 1, 0},
    {"RegularExpression", kNumber, 17, 2632, 0, 0, 0, 1, 1},
    {"ResourceName", kText, 1, 2656, 87, 0, 1, 0, 0},
    {"RichTextLen", kNumber, 15, 2653, 83, 0, 1, 0, 0},
    {"RichTextMD5", kText, 0, 2651, 81, 0, 1, 0, 0},
    {"RowCycleMilliseconds", kText, 0, 2414, 2, 0, 1, 0, 1},
    {"RowLabel", kText, 1, 2608, 41, 42, 0, 0, 0},
    {"SearchWordBoundaries", kNumber, 17, 2613, 0, 0, 0, 1, 1},
    {"SectionTitle", kText, 1, 2331, 7, 8, 0, 0, 0},
    {"SetImpliedProperties", kNumber, 17, 2616, 0, 0, 0, 1, 1},
    {"SimpleParagraphStyle", kText, 3, 2614, 14, 2364, 0, 0, 1},
    {"StyleName", kText, 1, 2344, 27, 0, 1, 0, 0},
    {"SubformName", kText, 1, 2657, 87, 0, 1, 0, 0},
    {"TableBodyColor", kText, 0, 2414, 8, 0, 1, 0, 1},
    {"TableBorderEffects", kText, 0, 2414, 11, 0, 1, 0, 1},
    {"TableColor", kText, 0, 2414, 7, 0, 1, 0, 1},
    {"TableColorStyle", kText, 0, 2414, 6, 0, 1, 0, 1},
    {"TableFit", kText, 0, 2414, 0, 0, 1, 0, 1},
    {"TableFitToWindow", kNumber, 11, 2347, 33, 0, 0, 1, 0},
    {"TableType", kText, 0, 2414, 1, 0, 1, 0, 1},
    {"TargetColumn", kNumber, 19, 2602, 0, 0, 1, 1, 1},
    {"TargetFrame", kText, 1, 2609, 43, 44, 0, 0, 0},
    {"TargetNth", kNumber, 19, 2623, 0, 0, 1, 1, 1},
    {"TargetRow", kNumber, 19, 2603, 0, 0, 1, 1, 1},
    {"TargetType", kText, 1, 2348, 0, 0, 1, 0, 1},
    {"Text", kText, 0, 2332, 9, 10, 0, 0, 0},
    {"TextAttributes", kText, 3, 2333, 13, 2363, 0, 0, 0},
    {"TextDirection", kText, 3, 2333, 95, 0, 1, 0, 0},
    {"TextLen", kNumber, 15, 2652, 82, 0, 1, 0, 0},
    {"TextMD5", kText, 0, 2650, 80, 0, 1, 0, 0},
    {"TextWildcards", kNumber, 17, 2334, 0, 0, 0, 1, 1},
    {"UnformattedText", kText, 0, 2610, 9, 10, 0, 0, 1},
    {"UnzoomedDefinition", kText, 0, 2335, 0, 0, 1, 0, 1},
    {"Words", kNumber, 15, 3, 77, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

const rtchunk_property* LookupChunkProperty(const char* name) {
    if (!name) return nullptr;
    // The scan ends at the null row; the row limit is a second bound on it.
    for (const rtchunk_property* row = rtchunk_prop_table; row->name && row - rtchunk_prop_table < kRowLimit;
         ++row) {
        const int order = strcasecmp(row->name, name);
        if (order == 0) return row;
        // The order of the table makes this early exit valid. Looking for "Foo" passes Font,
        // FontColor and FontFace, then meets ForbiddenContent, which sorts after it, and gives up
        // there.
        if (order > 0) return nullptr;
    }
    return nullptr;
}

WORD OrvekRTChunk::GetPropertyInternal(const char* name, char* text, WORD capacity, double* number, WORD mode,
                                       const char* subDefinition) {
    // Emptied before anything can return, so an unknown name or an unanswered property leaves an
    // empty string. GetPropertyText relies on this when it looks at the first character.
    if (text && capacity) text[0] = 0;
    const rtchunk_property* row = LookupChunkProperty(name);
    if (!row) return 0;
    // Text is produced only in mode 0 and with a buffer that has room; otherwise the answers below
    // return 0 and write no text.
    const bool wantText = mode == 0 && text && capacity;
    auto textAnswer = [&](const char* value, size_t length) -> WORD {
        return wantText ? CopyText(value, length, text, capacity) : 0;
    };
    auto numberAnswer = [&](double value, const char* format) -> WORD {
        // The number is stored before the text test, so a caller that passes no buffer still gets
        // its value.
        if (number) *number = value;
        if (!wantText) return 0;
        char buffer[64];
        // The format picks the look of the text: a set flag reads "1.000000" with %f, while a
        // count of 3 reads "3" with %ld, which drops any fraction.
        if (strcmp(format, "%f") == 0)
            snprintf(buffer, sizeof buffer, "%f", value);
        else
            snprintf(buffer, sizeof buffer, "%ld", long(value));
        CopyText(buffer, strlen(buffer), text, capacity);
        // A number answer returns 0 even when it has written text; GetPropertyText then measures
        // the buffer itself.
        return 0;
    };
    // These cases come before the session test, so the flags and definitions can be read from a
    // chunk that has no session.
    switch (row->code) {
        case kAccentSensitive:
            return numberAnswer(AccentSensitive ? 1 : 0, "%f");
        case kCaseSensitive:
            return numberAnswer(CaseSensitive ? 1 : 0, "%f");
        case kRegularExpression:
            return numberAnswer(RegularExpression ? 1 : 0, "%f");
        case kWordBoundaries:
            return numberAnswer(SearchWordBoundaries ? 1 : 0, "%f");
        case kImplied:
            return numberAnswer(SetImpliedProperties ? 1 : 0, "%f");
        case kWildcards:
            return numberAnswer(TextWildcards ? 1 : 0, "%f");
        case kExists:
            return numberAnswer(Exists() ? 1 : 0, "%f");
        case kTargetColumn:
        case kTargetRow:
        case kTargetNth:
            if (session) strcpy(session->work_text, "0");
            return numberAnswer(0, "%f");
        case kDefinition:
            return textAnswer(OrEmpty(definition), strlen(OrEmpty(definition)));
        case kUnzoomed:
            return textAnswer(OrEmpty(unzoomed_definition), strlen(OrEmpty(unzoomed_definition)));
        case kTargetType: {
            const chunkdef_info* level = LastChunkDef(Levels());
            // The target type is named only when the last level of the definition is a "contains"
            // or "start" relation; with any other, or no level, the answer is empty.
            const bool named = level && (level->relation == RELATION_CONTAINS || level->relation == RELATION_START);
            const char* typeName = named ? OrEmpty(LookupTargetTypeName(target_type, "")) : "";
            return textAnswer(typeName, strlen(typeName));
        }
        default:
            break;
    }
    // Without a session there is no engine to ask: number properties answer 0 and text properties
    // stay empty.
    if (!session || !session->internal) return row->value_type == kNumber ? numberAnswer(0, "%ld") : 0;
    _internal_SESS* in = session->internal;
    // Must come before the operation runs. One that finds nothing may leave its place untouched,
    // and the previous property's answer would then be returned as this one's.
    ClearStaging(session, row->category);
    // For these rows the get column is a selector for GetTableProperties, not an engine operation.
    // TableFit has selector 0, which the general path below would take for a missing operation, so
    // they have to leave here.
    if (row->code == kTableProperty) {
        const char* answer = GetTableProperties(row->get_operation, 1, subDefinition);
        return textAnswer(answer, strnlen(answer, SESSION_SCRATCH_SIZE - 1));
    }
    if (row->code == kCellColor) {
        in->staged_cell_color = 0;
        // Preset so that a walk that stages no colour ends up at white through the palette lookup.
        in->staged_cell_palette = kWhiteIndex;
        AlterRichText(kGetCellColor, row->code, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
        DWORD rgb = in->staged_cell_color;
        // An RGB value of 0 counts as not staged, and the palette index decides instead. Indexes
        // above 240 are held at 240, so 300 reads entry 240 and not past it.
        if (!rgb) rgb = RGB_TABLE[in->staged_cell_palette < 241 ? in->staged_cell_palette : 240];
        /* The slots stage a colour change: nothing read is left for one. */
        in->staged_cell_color = 0;
        in->staged_cell_palette = 0;
        char colour[16];
        // The lowest byte is printed first: 0x00332211 becomes "#112233".
        snprintf(colour, sizeof colour, "#%02x%02x%02x", unsigned(rgb & 0xFF), unsigned((rgb >> 8) & 0xFF),
                 unsigned((rgb >> 16) & 0xFF));
        return textAnswer(colour, strlen(colour));
    }
    /* Rows without a get operation of their own are answered by the engine
     * action their property id names (the record type, a hotspot around). */
    const WORD operation = row->code == kUnformattedText ? kGetText : row->get_operation ? row->get_operation : row->code;
    // Keeps a read from changing the item: an operation that would modify is not run, and the
    // property answers 0 or empty text.
    if (OperationModifies(operation, row->code)) return row->value_type == kNumber ? numberAnswer(0, "%ld") : 0;
    // UnformattedText and Text share the get operation; the 1 passed here in place of the property
    // id is what tells them apart.
    const DWORD first = row->code == kUnformattedText ? 1 : row->code;
    AlterRichText(operation, first, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
    /* A probe stops the walk where it finds its answer: that is no failure. */
    if (status == kItemNotFound || status == kNoChange) {
        status = 0;
        // The item keeps its own copy of the last status, so both are cleared, or the harmless
        // stop would still show there. Other status values are left for the caller to see.
        if (rtitem_fields* fields = ItemFields(item)) fields->last_status = 0;
    }
    /* Formulas are stored compiled and answered as their text, as they were set. */
    if (row->code == kActionFormula || row->get_operation == kGetHideFormula) {
        // HideFormula is recognised by its get operation because its property id is shared with
        // the text attribute and text direction rows.
        size_t n = 0;
        const char* compiled = StagedText(session, 0, &n);
        if (!n || !wantText) return 0;
        ScopedMemory source;
        WORD sourceLength = 0;
        STATUS decompiled = NSFFormulaDecompile(compiled, FALSE, source.Out(), &sourceLength);
        LockedBlock locked(decompiled ? NULLHANDLE : source.get());
        if (!decompiled && locked) return textAnswer(locked.as<char>(), sourceLength);
        char failure[SESSION_ERROR_TEXT_SIZE];
        snprintf(failure, sizeof failure, "*** Error: %s", FormulaStatusText(decompiled ? decompiled : kNoMemory));
        return textAnswer(failure, strlen(failure));
    }
    if (row->category <= 10) {
        // Categories up to 10 hold text only. A number call returns without touching the number,
        // so the caller's starting value stands.
        if (!text) return 0;
        size_t n = 0;
        const char* staged = StagedText(session, row->category, &n);
        return textAnswer(staged, n);
    }
    size_t n = 0;
    const char* staged = StagedText(session, row->category, &n);
    switch (row->category) {
        case 11:
        case 13:
            // The staged word becomes a truth value, in any case: "True" gives 1, anything else 0.
            // GraphicUnit is also in this group, so its useful answer is the text.
            if (number) *number = strcasecmp(staged, "TRUE") == 0 ? 1 : 0;
            textAnswer(staged, n);
            return 0;
        case 19:
            // Only the leading number counts: "1.5 in" would give 1.5, and an empty place gives 0.
            if (number) *number = atof(staged);
            textAnswer(staged, n);
            return 0;
        case 14:
            // The probes answer with a counter, so a caller should test for non-zero.
            // InsideHotspot has its own; the other probes share one.
            return numberAnswer(row->code == kInsideHotspot ? in->inside_hotspot_counter : in->probe_counter, "%ld");
        case 15:
            return numberAnswer(in->number_result, "%ld");
        case 16:
            // FirstRecord and LastRecord run the same operation number; the category decides which
            // of the two results is read.
            return numberAnswer(in->last_record_result, "%ld");
        case 18:
            return numberAnswer(in->record_type_result, "%ld");
        case 20:
            return numberAnswer(in->pabid_result, "%ld");
        default:
            return numberAnswer(0, "%ld");
    }
}

WORD OrvekRTChunk::GetPropertyText(const char* name, char* text, WORD capacity, const char* subDefinition) {
    const WORD length = GetPropertyInternal(name, text, capacity, nullptr, 0, subDefinition);
    // Makes up for number answers, which write text but return 0: for "1.000000" the length
    // becomes 8. An empty buffer keeps the length 0.
    if (length == 0 && text && capacity && text[0]) return WORD(strnlen(text, capacity - 1));
    return length;
}

WORD OrvekRTChunk::GetPropertyText(const char* name, char* text, WORD capacity) {
    return GetPropertyText(name, text, capacity, nullptr);
}

double OrvekRTChunk::GetPropertyNumber(const char* name, const char* subDefinition) {
    // The starting 0 is the answer for an unknown name and for text properties that never store a
    // number.
    double value = 0;
    GetPropertyInternal(name, nullptr, 0, &value, 1, subDefinition);
    return value;
}

double OrvekRTChunk::GetPropertyNumber(const char* name) { return GetPropertyNumber(name, nullptr); }
