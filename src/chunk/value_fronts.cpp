/* Values of a chunk read and written without the property table: its text,
 * HTML attributes, encoded content, the current target's and a table's
 * properties, cell colour and borders, fonts in use, statistics, counts of
 * targets and digests. Each clears the session places its answer comes back
 * in and makes one engine call (GetCount one per target). */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/nls.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/colours.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Puts a plain method in front of engine operations that leave their answers in the session. The
// usual order is to clear the answer places, call AlterRichText with an operation and its
// operands, then copy or return what was left. Clearing comes first because an operation that
// finds nothing may leave its place untouched, and an old answer would then pass for a new one.
// Methods that return char* hand out the session's own scratch buffer, so the caller must use or
// copy the text before the session is used again.
constexpr WORD kGetText = 9, kSetText = 10, kEncoded = 2825, kTargetProperties = 2436, kTableProperties = 2414,
               kSetCellColor = 2394, kSetBorders = 2393, kGetBorder = 2407, kFontInUse = 2368, kStatistic = 77,
               kProbe = 1, kHtmlRead = 2421, kHtmlWrite = 2422, kRichTextDigest = 81, kTextDigest = 80;
constexpr DWORD kTextProperty = 2332, kExistsProbe = 2315, kRichTextMD5 = 2651, kTextMD5 = 2650;
/* The longest result text the engine leaves. */
constexpr DWORD kResultMax = 65341;
constexpr WORD kEncodedDefault = 4096, kEncodedSmallest = 128;
constexpr WORD kTableType = 1;
constexpr size_t kDigestSlot = 66;

void ClearResult(LSXLsiSession* session) {
    session->scratch[0] = 0;
    session->scratch_length = 0;
}

/* The HTML attribute codes (names in any case); 0 for another. */
DWORD AttributeCode(const char* name) {
    static const char* const kNames[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
    if (!name) return 0;
    for (DWORD i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (strcasecmp(name, kNames[i]) == 0) return i + 1;
    return 0;
}

DWORD ScopeCode(const char* scope) {
    if (scope && strcasecmp(scope, "Table") == 0) return 1;
    if (scope && strcasecmp(scope, "Cell") == 0) return 2;
    return 0;
}

}  // namespace

// Copies text into a buffer of capacity bytes, terminator included, and returns the bytes copied
// without it. Text that fits is copied whole.
WORD CopyWholeCharacters(const char* text, size_t length, char* out, DWORD capacity) {
    if (!out || !capacity) return 0;
    size_t limit = capacity - 1;
    if (limit > kResultMax) limit = kResultMax;
    if (length > limit) {
        /* Cut where a character ends, never inside one. */
        WORD characters = 0, bytes = 0;
        const BYTE* start = reinterpret_cast<const BYTE*>(text);
        if (NLS_string_chars(start, WORD(limit), &characters, nullptr) == NLS_SUCCESS &&
            NLS_string_bytes(start, characters, &bytes, nullptr) == NLS_SUCCESS) {
            // The count may take in a character that the limit splits. With a limit of 5 and
            // two-byte characters, a count of 3 needs 6 bytes, so one is dropped and 4 bytes are
            // copied. Should the size stop being measurable on the way, nothing is copied.
            while (characters && bytes > limit &&
                   NLS_string_bytes(start, --characters, &bytes, nullptr) == NLS_SUCCESS) {
            }
            length = bytes <= limit ? bytes : 0;
        } else {
            // When the text cannot be measured in characters, the cut falls at the byte limit.
            length = limit;
        }
    }
    if (length) memcpy(out, text, length);
    out[length] = 0;
    return WORD(length);
}

WORD OrvekRTChunk::GetTextValue(const char* subDefinition, char* out, DWORD capacity, int option,
                                const char* optionText) {
    // The caller's buffer is a valid empty string from here on, even if there is no session.
    if (out && capacity) out[0] = 0;
    if (!session) return 0;
    session->message_buffer[0] = 0;
    ClearResult(session);
    // With option 0 the engine gives the first run that has text. Any other value joins the runs,
    // with optionText between them.
    AlterRichText(kGetText, kTextProperty, DWORD(option), 0, 0, optionText, nullptr, subDefinition, nullptr);
    size_t n = session->scratch_length;
    if (n > kResultMax) n = kResultMax;
    return CopyWholeCharacters(session->scratch, n, out, capacity);
}

// Collects the text in a string instead of the session's scratch buffer, so the result limit does
// not apply.
std::string OrvekRTChunk::WholeText() {
    std::string text;
    if (!session || !internal) return text;
    internal->whole_text = &text;
    AlterRichText(kGetText, kTextProperty, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The pointer names a local string, so it must be gone before the return. Otherwise a later
    // read of text would append to a string that no longer exists.
    internal->whole_text = nullptr;
    for (char& c : text)
        if (c == '\0') c = '\n';
    return text;
}

// The length counts characters, not bytes, and 0 means the whole text. Null text is taken as
// empty. A sub-definition is required, and without one nothing is changed and 0 comes back.
WORD OrvekRTChunk::SetTextValue(const char* subDefinition, const char* text, WORD length, const char* secondText) {
    status = 0;
    if (!subDefinition || !*subDefinition) return 0;
    if (!text) text = "";
    const BYTE* start = reinterpret_cast<const BYTE*>(text);
    const WORD available = WORD(strnlen(text, 0xFFFF));
    /* The characters asked for, never past the text's end. */
    WORD bytes = available, characters = 0;
    // The limit in characters is turned into bytes: a length of 3 over two-byte characters gives
    // 6. A length that reaches the text's end, or a failed conversion, leaves the full size.
    if (length && NLS_string_chars(start, available, &characters, nullptr) == NLS_SUCCESS && length < characters &&
        NLS_string_bytes(start, length, &bytes, nullptr) != NLS_SUCCESS)
        bytes = available;
    if (bytes > available) bytes = available;
    return AlterRichText(kSetText, kTextProperty, bytes, 0, 0, text, secondText, subDefinition, nullptr);
}

// An unknown attribute makes no engine call, so the caller gets the empty text just cleared.
char* OrvekRTChunk::GetHTMLValue(const char* attribute, const char* scope) {
    if (!session) return nullptr;
    error_detail = 0;
    ClearResult(session);
    if (const DWORD code = AttributeCode(attribute))
        AlterRichText(kHtmlRead, code, ScopeCode(scope), 0, 0, attribute, nullptr, nullptr, nullptr);
    return session->scratch;
}

void OrvekRTChunk::SetHTMLValue(const char* attribute, const char* value, const char* scope) {
    if (!session) return;
    error_detail = 0;
    ClearResult(session);
    if (const DWORD code = AttributeCode(attribute))
        AlterRichText(kHtmlWrite, code, ScopeCode(scope), 0, 0, attribute, value ? value : "", nullptr, nullptr);
}

// A maximum of 0 means 4096 and one above 65341 is lowered to it, while 1 to 127 is refused with
// null. An empty result is null too, unlike in the other readers, which return empty text.
char* OrvekRTChunk::GetEncodedValue(WORD maximum, WORD which, WORD mode) {
    if (!session) return nullptr;
    error_detail = 0;
    ClearResult(session);
    if (maximum && maximum < kEncodedSmallest) return nullptr;
    const DWORD most = maximum == 0 ? kEncodedDefault : maximum > kResultMax ? kResultMax : maximum;
    AlterRichText(kEncoded, most, which == 1 ? 1 : 0, mode == 1 || mode == 2 ? mode : 0, 0, nullptr, nullptr,
                  nullptr, nullptr);
    return session->scratch_length ? session->scratch : nullptr;
}

namespace {

/* Property names of the target vocabulary whose readers write the value
 * under another key: the name asked for finds the key written. */
const char* WrittenKey(const char* name) {
    static const struct {
        const char* listed;
        const char* written;
    } kKeys[] = {{"UseColor", "Color"}, {"UseGradient", "GradientColor"}, {"TabsIndent", "TabIndent"}};
    for (const auto& k : kKeys)
        if (strcasecmp(name, k.listed) == 0) return k.written;
    return name;
}

}  // namespace

// Without a property name the whole list comes back. With one, its value is picked out of the list
// and put in the list's place.
char* OrvekRTChunk::GetTargetProperties(const char* targetType, const char* propertyName) {
    if (!session) return nullptr;
    session->message_buffer[0] = 0;
    ClearResult(session);
    const WORD type = LookupTargetType(targetType);
    const WORD index = LookupPropertyID(type, propertyName);
    AlterRichText(kTargetProperties, index, type, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!propertyName || !*propertyName) return session->scratch;
    // The list is copied because its buffer is about to receive the single value.
    const std::string list(session->scratch, strnlen(session->scratch, SESSION_SCRATCH_SIZE - 1));
    // The lookup above uses the name asked for, but the search uses the name written, so
    // "UseColor" is found under "Color=".
    const std::string key = std::string(WrittenKey(propertyName)) + "=";
    char value[PROPERTY_MAX_VALUE + 1] = "";
    if (!ExtractProperty(list.c_str(), key.c_str(), value)) value[0] = 0;
    const size_t n = strlen(value);
    memcpy(session->scratch, value, n + 1);
    // The length has to follow the shorter text, as it still holds that of the list.
    session->scratch_length = WORD(n);
    return session->scratch;
}

char* OrvekRTChunk::GetTableProperties(WORD subIndex, int which, const char* subDefinition) {
    if (!session) return nullptr;
    session->message_buffer[0] = 0;
    session->work_text[0] = 0;
    ClearResult(session);
    AlterRichText(kTableProperties, subIndex, DWORD(which), 0, 0, nullptr, nullptr, subDefinition, nullptr);
    return session->scratch;
}

char* OrvekRTChunk::GetTableProperties(const char* propertyName) {
    return GetTableProperties(LookupPropertyID(kTableType, propertyName), 0, nullptr);
}

// The parsed colour travels in staged session fields, while the operands carry the flags and the
// length of the text. A colour that does not parse ends before the engine is called.
WORD OrvekRTChunk::SetCellColor(const char* colour) {
    status = 0;
    if (!session || !session->internal) return status = kBadArgument;
    _internal_SESS* in = session->internal;
    WORD palette = 0, flags = 0;
    DWORD rgb = 0;
    if (!colour || ParseColorString(colour, &palette, &rgb, &flags)) return status = kBadArgument;
    in->staged_cell_color = rgb;
    in->staged_cell_palette = palette;
    AlterRichText(kSetCellColor, flags, DWORD(strlen(colour)), 0, 0, colour, nullptr, nullptr, nullptr);
    // The staged values belong to this one call and must not colour a later operation.
    in->staged_cell_color = 0;
    in->staged_cell_palette = 0;
    return status;
}

WORD OrvekRTChunk::SetCellBorders(const char* top, const char* bottom, const char* left, const char* right) {
    status = 0;
    char code[5] = "NNNN";
    const char* sides[] = {top, bottom, left, right};
    for (int i = 0; i < 4; ++i)
        if (sides[i] && *sides[i]) code[i] = sides[i][0];
    return AlterRichText(kSetBorders, 0, 0, 0, 0, code, nullptr, nullptr, nullptr);
}

char* OrvekRTChunk::GetCellBorder(const char* side) {
    if (!session) return nullptr;
    error_detail = 0;
    ClearResult(session);
    DWORD code = 0;
    // The first letter decides, in either case, and anything else asks with code 0. These codes do
    // not follow the order of the sides in SetCellBorders. The cast keeps bytes above 127 valid
    // for toupper.
    switch (side ? toupper(static_cast<unsigned char>(*side)) : 0) {
        case 'L':
            code = 1;
            break;
        case 'R':
            code = 2;
            break;
        case 'T':
            code = 3;
            break;
        case 'B':
            code = 4;
            break;
        default:
            break;
    }
    AlterRichText(kGetBorder, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return session->scratch;
}

BOOL OrvekRTChunk::FontInUse(const char* font) {
    if (!font || !session) return 0;
    status = 0;
    // The buffer starts as the answer no, so an operation that leaves it alone reports the font as
    // not in use.
    strcpy(session->message_buffer, "0");
    AlterRichText(kFontInUse, 0, 0, 0, 0, font, nullptr, nullptr, nullptr);
    return strcmp(session->message_buffer, "1") == 0 ? 1 : 0;
}

DWORD OrvekRTChunk::GetRichTextStat(WORD statistic) {
    if (!session || !session->internal) return 0;
    session->internal->number_result = 0;
    AlterRichText(kStatistic, statistic, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return session->internal->number_result;
}

// Gives -1 when it cannot count: no session, no type, or a type that does not parse. A type whose
// level has no range gives 0. With occurrences at records 5, 9 and 14, the probes return those
// numbers and then 0, which is not above 14, so the count is 3.
long OrvekRTChunk::GetCount(const char* targetType) {
    if (!targetType || !session || !session->internal || !internal) return -1;
    DWORD simple = 0;
    chunkdef_info* parsed =
        ParseDefinition(session, 0, LastChunkDef(Levels()), (std::string(targetType) + " 1").c_str(), &simple);
    if (!parsed) return -1;
    chunkdef_info* last = LastChunkDef(parsed);
    long found = 0;
    if (last->range_count) {
        const WORD ownType = target_type;
        const WORD ownStatus = status;
        _internal_SESS* in = session->internal;
        // The probe runs with the counted type on the chunk itself, so its own type and status are
        // kept aside and put back after the loop.
        target_type = last->target_type;
        char text[CHUNKDEF_CANONICAL_SIZE];
        /* Occurrence after occurrence, as a sub-definition of the chunk, until
         * one is missing. Each starts after the one before: a place that does
         * not move on (the end of something) is counted once. */
        DWORD previous = 0;
        while (CalculateDefinitionText(parsed, text, sizeof text) > 0) {
            in->number_result = in->last_record_result = 0;
            AlterRichText(kProbe, kExistsProbe, 0, 0, 0, nullptr, nullptr, text, nullptr);
            // The second test ends the loop before the number could wrap to 0.
            if (in->number_result <= previous || last->range_start[0] == 0xFFFFFFFF) break;
            previous = in->number_result;
            found = long(last->range_start[0]);
            for (DWORD i = 0; i < last->range_count && i < CHUNKDEF_MAX_RANGES; ++i) {
                const DWORD old = last->range_start[i];
                last->range_start[i] = old + 1;
                if (last->range_end[i] >= old + 1) last->range_end[i] += 1;
            }
        }
        in->number_result = in->last_record_result = 0;
        target_type = ownType;
        status = ownStatus;
        // The loop usually ends on a miss, which must not stay behind as an error on the item.
        if (rtitem_fields* fields = ItemFields(item)) fields->last_status = 0;
    }
    CleanUpChunkDef(parsed);
    return found;
}

namespace {

// The digest comes back in scratch and is copied to the message buffer, cut to 65 bytes and a
// terminator. On failure the message buffer keeps the zeros set beforehand, so an old digest
// cannot be taken for a new one.
WORD Digest(OrvekRTChunk* chunk, WORD operation, DWORD property) {
    LSXLsiSession* session = chunk->session;
    if (!session) return chunk->status = kBadArgument;
    memset(session->message_buffer, 0, kDigestSlot);
    ClearResult(session);
    const WORD result = chunk->AlterRichText(operation, property, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!result) {
        const size_t n = strnlen(session->scratch, kDigestSlot - 1);
        memcpy(session->message_buffer, session->scratch, n);
        session->message_buffer[n] = 0;
    }
    return result;
}

}  // namespace

WORD OrvekRTChunk::GetRichTextMD5(const char*) { return Digest(this, kRichTextDigest, kRichTextMD5); }

WORD OrvekRTChunk::GetTextMD5(const char*) { return Digest(this, kTextDigest, kTextMD5); }
