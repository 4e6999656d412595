/* Placeholders of export templates and formulas: "$$Name" variables filled
 * from a note's items, "@ChunkStr(name)" and "@ChunkNum(name)" filled from
 * the current chunk's properties, and the chunk selection test built on
 * them. All work in place within the caller's capacity. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/numbers.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/export.h"

namespace {

// Fills placeholders in templates and formulas with values from a note or a chunk. ReplaceIterVars
// and ReplaceIterChunkVars each copy the text into a string, splice values in from left to right
// within the limit Room gives, and put the result back with Store. IterChunkMatches lets the
// second of them expand a copy of its formula, then compiles and evaluates that copy. Chunk
// properties are read through the ExportChunkProperties table, not by direct calls.
WORD ChunkPropertyText(OrvekRTChunk* chunk, const char* name, char* out, WORD maxLength) {
    return chunk->GetPropertyText(name, out, WORD(maxLength < 0xFFFF ? maxLength + 1 : maxLength));
}
double ChunkPropertyNumber(OrvekRTChunk* chunk, const char* name) { return chunk->GetPropertyNumber(name); }

}  // namespace

// Either pointer may be replaced or null. Without a text function a property reads as empty, and
// without a number function as 0.
export_chunk_properties ExportChunkProperties = {ChunkPropertyText, ChunkPropertyNumber};

namespace {

constexpr size_t kNameCap = 63;
// One more byte is passed as the buffer size for the ending zero, 65342 in all, which still fits a
// WORD.
constexpr WORD kValueCap = 65341;

bool Escaping(WORD format) { return !(format & (EXPORT_FORMAT_HTML_TEMPLATE | EXPORT_FORMAT_PLAIN_TEMPLATE)); }

/* The value escaped for a formula string or script text. */
std::string Escape(const std::string& value, int plain, size_t capacity) {
    std::string out;
    for (char c : value) {
        // The limit is tested before each character, so an escape of several bytes can run
        // slightly past it; callers trim the result again.
        if (out.size() >= capacity) break;
        unsigned char u = (unsigned char)c;
        // A zero byte is treated as a line break, like a line feed. The plain form writes two
        // backslashes and an n, so a reader that unescapes once gets a backslash and an n as text.
        // Carriage returns are dropped below, so a CR LF pair gives one break.
        if (u == 0 || u == '\n') out += plain ? "\\\\n" : "<br>";
        else if (u == '\t') out += "\\\\t";
        else if (u == '"' || u == '/' || u == '\\') {
            out += '\\';
            out += c;
        } else if ((u >= 1 && u <= 8) || u == 12 || u == 13) continue;
        else out += c;
    }
    return out;
}

std::string ZerosToLineFeeds(std::string value) {
    for (char& c : value)
        if (!c) c = '\n';
    return value;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

/* Writes the result back into the caller's buffer; its length. */
WORD Store(const std::string& text, char* out, WORD capacity) {
    // The capacity must be at least 1, or the subtraction wraps around. Both callers return early
    // at 0, because no length is below it.
    size_t n = text.size() < (size_t)capacity ? text.size() : (size_t)capacity - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
    return (WORD)n;
}

/* Room left for an inserted value (and its extra characters). */
size_t Room(const std::string& text, WORD capacity, size_t extra) {
    // One byte is kept for the ending zero. With 90 bytes of text, 2 extra and a capacity of 100,
    // 93 are used and 7 remain; a full buffer gives 0 instead of wrapping.
    size_t used = text.size() + extra + 1;
    return used >= capacity ? 0 : capacity - used;
}

}  // namespace

WORD ReplaceIterVars(LSXLsiSession*, NOTEHANDLE note, char* text, WORD capacity, WORD format, int plain) {
    if (!text) return 0;
    size_t length = strnlen(text, capacity);
    // Text with no ending zero within the capacity is left as it is, and so is any text when there
    // is no note.
    if (length >= capacity || !note) return (WORD)length;
    std::string s(text, length);
    size_t i = 0;
    while (i + 1 < s.size()) {
        if (s[i] != '$' || s[i + 1] != '$') {
            ++i;
            continue;
        }
        size_t end = i + 2;
        while (end < s.size() && IsAlnum(s[end]) && end - i < kNameCap) ++end;
        // A "$$" without a name stays in the text. Advancing by one character lets "$$$A" still
        // match "$$A" from its second character.
        if (end == i + 2) {
            ++i;
            continue;
        }
        std::string name = s.substr(i, end - i);
        // The placeholder is removed before the lookup, so one without a value vanishes. The index
        // then stays put, and the text that moved up is examined next.
        s.erase(i, end - i);
        std::string value(kValueCap + 1u, '\0');
        // An item whose name includes the "$$" is tried first and its text is not escaped.
        // Otherwise the name without it is used, with any item type converted to text and several
        // values parted by semicolons.
        WORD n = NSFItemGetText(note, name.c_str(), &value[0], kValueCap + 1);
        bool escape = false;
        if (n == 0) {
            n = NSFItemConvertToText(note, name.c_str() + 2, &value[0], kValueCap + 1, ';');
            escape = Escaping(format);
        }
        value.resize(n);
        if (value.empty()) continue;
        value = escape ? Escape(value, plain, kValueCap) : ZerosToLineFeeds(value);
        value.resize(std::min(value.size(), Room(s, capacity, 0)));
        s.insert(i, value);
        if (s.size() + 1 >= capacity) break;
        // Skipping the inserted value keeps placeholders inside it from being expanded.
        i += value.size();
    }
    return Store(s, text, capacity);
}

WORD ReplaceIterChunkVars(LSXLsiSession*, OrvekRTChunk* chunk, NOTEHANDLE note, char* text, WORD capacity,
                          WORD format, int plain, WORD) {
    if (!text) return 0;
    size_t length = strnlen(text, capacity);
    if (length >= capacity || !note) return (WORD)length;
    std::string s(text, length);
    size_t i = 0;
    while (i + 11 <= s.size()) {
        bool isText = strncasecmp(s.c_str() + i, "@ChunkStr(", 10) == 0;
        bool isNumber = !isText && strncasecmp(s.c_str() + i, "@ChunkNum(", 10) == 0;
        size_t close = (isText || isNumber) ? s.find(')', i + 10) : std::string::npos;
        // A call without a closing parenthesis or with an empty name is left in the text.
        if (close == std::string::npos || close == i + 10) {
            ++i;
            continue;
        }
        size_t nameLength = close - (i + 10);
        bool cut = nameLength > kNameCap;
        if (cut) nameLength = kNameCap;
        std::string name = s.substr(i + 10, nameLength);
        // For a name above 63 characters only the part used is removed: of 70 characters, the last
        // 7 and the parenthesis stay in the text.
        s.erase(i, 10 + nameLength + (cut ? 0 : 1));
        std::string value;
        if (isText) {
            char buffer[200] = {0};
            if (chunk && ExportChunkProperties.text) ExportChunkProperties.text(chunk, name.c_str(), buffer, sizeof buffer - 1);
            value = Escaping(format) ? Escape(buffer, plain, capacity) : ZerosToLineFeeds(buffer);
            // Two bytes are reserved for the quotes, so trimming a long value cannot lose the
            // closing one.
            value.resize(std::min(value.size(), Room(s, capacity, 2)));
            s.insert(i, "\"" + value + "\"");
            i += 1 + value.size();
        } else {
            double number = chunk && ExportChunkProperties.number ? ExportChunkProperties.number(chunk, name.c_str()) : 0;
            value = RoundTripNumber(number);
            value.resize(std::min(value.size(), Room(s, capacity, 0)));
            s.insert(i, value);
            i += value.size();
        }
        if (s.size() + 1 >= capacity) break;
    }
    return Store(s, text, capacity);
}

BOOL IterChunkMatches(LSXLsiSession* session, OrvekRTChunk* chunk, NOTEHANDLE note, const char* formula, WORD format,
                      int plain, WORD csid) {
    // Without a chunk or note nothing matches, while a missing or empty formula selects every
    // chunk. A formula that fails to compile or evaluate selects none.
    if (!chunk || !note) return FALSE;
    if (!formula || !*formula) return TRUE;
    char buffer[512] = {0};
    // At most 255 bytes of the formula are used. The zeroed buffer of 512 ends the copy and leaves
    // room for values to grow.
    strncpy(buffer, formula, 255);
    ReplaceIterChunkVars(session, chunk, note, buffer, 511, format, plain, csid);
    if (!buffer[0]) return TRUE;
    FORMULAHANDLE compiled = 0;
    WORD length = 0;
    STATUS error = 0;
    if (NSFFormulaCompile(nullptr, 0, buffer, (WORD)strlen(buffer), &compiled, &length, &error, nullptr, nullptr,
                          nullptr, nullptr))
        return FALSE;
    HCOMPUTE compute = 0;
    void* body = OSLockObject(compiled);
    STATUS status = body ? NSFComputeStart(COMPUTE_NOFLAGS, body, &compute) : kNoMemory;
    if (body) OSUnlockObject(compiled);
    OSMemFree(compiled);
    if (status) return FALSE;
    DHANDLE result = 0;
    WORD resultLength = 0;
    status = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    // The computation is stopped before the status is looked at, so a failed evaluation releases
    // it too.
    NSFComputeStop(compute);
    if (status || !result) return FALSE;
    BOOL matches = FALSE;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(result));
    if (p && resultLength >= 2) {
        WORD type = 0;
        memcpy(&type, p, 2);
        double number = 0;
        if (type == TYPE_NUMBER && resultLength >= 2 + sizeof(double)) {
            memcpy(&number, p + 2, sizeof number);
            // Any number but 0 matches, NaN included; a range is judged by its first number, which
            // follows the type and two counts. If Level is 3, "@ChunkNum(Level) > 2" expands to "3
            // > 2", evaluates to 1 and matches. Text results do not match.
            matches = number != 0 || isnan(number);
        } else if (type == TYPE_NUMBER_RANGE && resultLength >= 6 + sizeof(double)) {
            memcpy(&number, p + 6, sizeof number);
            matches = number != 0 || isnan(number);
        }
    }
    if (p) OSUnlockObject(result);
    OSMemFree(result);
    return matches;
}
