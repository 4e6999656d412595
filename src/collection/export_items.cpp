/* The export item list: "Subject,Body=Text{S200},@Created,#DBName" into item
 * records, with output names made valid per format, type letters, chunk
 * options in brackets, and the error texts a caller shows to the user. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/handles.h"
#include "base/status.h"
#include "chunk/vocabulary.h"
#include "collection/export.h"
#include "session/caches.h"
#include "session/html_tags.h"
#include "session/lmbcs.h"
#include "session/pool.h"

namespace {

// Passed with __LINE__ to the pool's allocation calls in SetItemText.
constexpr const char* kItemsFile = "export_items.cpp";

// Compares ranges instead of calling isalpha, so the answer does not depend on the locale and
// bytes beyond ASCII are never letters here.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
/* A byte of a UTF-8 character beyond ASCII: part of a name, as letters are. */
bool BeyondASCII(char c) { return (unsigned char)c >= 0x80; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes only spaces, at both ends. A text of nothing but spaces becomes empty, since both
// positions meet at its end.
std::string TrimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.substr(begin, end - begin);
}

/* The error text goes to the user through the result cache with HTTP 400. */
WORD ReportListError(LSXLsiSession* session, const std::string& text) {
    // Without a session there is nowhere to leave the text, and the caller learns only the status.
    if (session) {
        session->CopyToCachedStuff((DWORD)text.size(), CACHE_KORBANE_RESULT, text.data(), CACHE_KIND_TEXT);
        session->result_status = 400;
    }
    return (WORD)kBadArgument;
}

/* How one entry of the list was cut out of the text. */
struct entry_bounds {
    size_t start = 0;
    // Zero means not set yet; ScanEntry relies on this to keep the first end it finds.
    size_t end = 0;         /* end of the entry text (before "=", "," or the end) */
    // The value npos means that the entry has no type letters.
    size_t letters = std::string::npos; /* position after "{" */
    bool formula = false;
    bool special = false;
    // Separates a name that was given but is empty from no name at all; only the latter gets a
    // default.
    bool has_output = false;
    std::string output;     /* given output name */
    size_t next = 0;        /* where the next entry begins */
};

/* A special-name entry: "#Name" or "!Name", with "=" for an output name. */
void ScanSpecial(const std::string& text, size_t start, entry_bounds& entry) {
    // Commas and equals signs inside quotes or square brackets belong to the name. A quote after a
    // backslash does not open or close a quoted part. Type letters are not looked for, so braces
    // remain part of the text.
    bool quoted = false;
    int brackets = 0;
    size_t equals = std::string::npos, pos = start + 1;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"' && text[pos - 1] != '\\') quoted = !quoted;
        if (quoted) continue;
        if (c == '[') ++brackets;
        else if (c == ']' && brackets > 0) --brackets;
        else if (brackets == 0 && c == ',') break;
        else if (brackets == 0 && c == '=') equals = pos;
    }
    // The last "=" outside quotes and brackets divides name and output: "#a=b=c" gives the source
    // "#a=b" and the output name "c".
    entry.special = true;
    // Steps over the comma, or stays at the end of the text, where the caller's loop stops.
    entry.next = pos < text.size() ? pos + 1 : pos;
    if (equals != std::string::npos) {
        entry.end = equals;
        entry.has_output = true;
        entry.output = TrimBlanks(text.substr(equals + 1, pos - equals - 1));
    } else {
        entry.end = pos;
    }
}

/* An item or formula entry; false with *errorAt on a character that an
 * identifier may not hold. */
bool ScanEntry(const std::string& text, size_t start, entry_bounds& entry, size_t* errorAt) {
    // Walks the entry once and finds its end, whether it is a formula, and where its type letters
    // begin. Braces, parentheses and brackets hide their content, so a comma inside them does not
    // end the entry.
    size_t pos = start;
    int parens = 0, brackets = 0;
    bool inLetters = false;
    bool endsAtEquals = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        // Everything up to "}" is skipped here; ReadTypeLetters reads it later from the saved
        // position.
        if (inLetters) {
            if (c == '}') inLetters = false;
            continue;
        }
        // Only one of the two counters is ever above zero, because inside one kind the other is
        // not counted. A bracket within a function call therefore cannot upset the balance.
        if (parens > 0 || brackets > 0) {
            if (c == '"' && parens > 0) {
                // Jumps to the closing quote, so parentheses in a string are not counted. An
                // unclosed string takes the rest of the text, and the scan ends there.
                size_t close = text.find('"', pos + 1);
                pos = close == std::string::npos ? text.size() - 1 : close;
            } else if (c == '(' && parens > 0) ++parens;
            else if (c == ')' && parens > 0) --parens;
            else if (c == '[' && brackets > 0) ++brackets;
            else if (c == ']' && brackets > 0) --brackets;
            continue;
        }
        if (c == ',') break;
        // An equals sign introduces an output name only if a letter or a character beyond ASCII
        // follows and no ":" precedes it. So "@x:=Subject" keeps its assignment and "a+b=1" its
        // comparison.
        if (c == '=' && pos + 1 < text.size() && (IsLetter(text[pos + 1]) || BeyondASCII(text[pos + 1])) &&
            (pos == 0 || text[pos - 1] != ':')) {
            endsAtEquals = true;
            break;
        }
        if (c == '{') {
            // Only the first brace gives the letters and the end of the entry; later ones are
            // merely skipped.
            if (entry.letters == std::string::npos) {
                entry.letters = pos + 1;
                if (entry.end == 0) entry.end = pos;
            }
            inLetters = true;
            continue;
        }
        if (c == '"') {
            entry.formula = true;
            size_t close = text.find('"', pos + 1);
            pos = close == std::string::npos ? text.size() - 1 : close;
            continue;
        }
        if (c == '(') {
            entry.formula = true;
            ++parens;
            continue;
        }
        if (c == '[') {
            ++brackets;
            continue;
        }
        // Any of these characters makes the entry a formula, the hyphen included: "first-name" is
        // computed as a difference and not read as an item.
        if (c == '+' || c == '*' || c == '/' || c == '-' || c == '@') {
            entry.formula = true;
            continue;
        }
        // Tested only until something marks the entry as a formula, so order counts: "a<b+c" is
        // refused at "<", while "a+b<c" passes.
        if (!entry.formula && !IsLetter(c) && !IsDigit(c) && !BeyondASCII(c) && c != '$' && c != '_' && c != '.') {
            *errorAt = pos;
            return false;
        }
    }
    // Here pos is at the comma, the equals sign or the end of the text.
    size_t stop = pos;
    if (entry.end == 0 || entry.end > stop) entry.end = stop;
    if (entry.letters != std::string::npos && entry.letters > stop) entry.letters = std::string::npos;
    if (endsAtEquals) {
        // In "Body=Text{S200},@Created" the entry stops at 4 and the comma is at 15. The output is
        // "Text{S200}", the letters begin at 10 and the next entry at 16. The braces stay in the
        // output name for now; NormaliseOutputName cuts it at "{".
        size_t comma = text.find(',', stop + 1);
        size_t outEnd = comma == std::string::npos ? text.size() : comma;
        entry.has_output = true;
        entry.output = TrimBlanks(text.substr(stop + 1, outEnd - stop - 1));
        entry.next = comma == std::string::npos ? text.size() : comma + 1;
        /* Type letters may follow the output name. */
        size_t brace = text.find('{', stop + 1);
        // Letters written before the equals sign take precedence, and a brace belonging to a later
        // entry is ignored.
        if (entry.letters == std::string::npos && brace < outEnd) entry.letters = brace + 1;
    } else {
        entry.next = stop < text.size() ? stop + 1 : stop;
    }
    while (entry.end > start && text[entry.end - 1] == ' ') --entry.end;
    return true;
}

/* The type letters after "{" (at most three read). */
void ReadTypeLetters(const std::string& text, size_t letters, ITER_ITEM& item) {
    // Without a closing brace the rest of the text is taken as the word.
    size_t end = text.find('}', letters);
    std::string word = text.substr(letters, (end == std::string::npos ? text.size() : end) - letters);
    bool helpers = false;
    // The limit counts characters, not letters, so digits use it up too: in "AS200" the loop sees
    // "A", "S" and "2". The number itself is read in full by atol, which starts right after its
    // letter.
    for (size_t i = 0; i < word.size() && i < 3; ++i) {
        switch (toupper((unsigned char)word[i])) {
        case 'A': item.flags |= ITEM_ARRAY; break;
        case 'B': item.flags |= ITEM_BOOLEAN; break;
        case 'C': item.flags |= ITEM_CDATA; break;
        case 'H': item.flags |= ITEM_LETTER_H; helpers = true; break;
        case 'M': item.flags |= ITEM_LETTER_M; helpers = true; break;
        case 'O': item.flags |= ITEM_OBJECT; break;
        // Means store only, unless an H or M came before it in the same word.
        case 'P': if (!helpers) item.flags |= ITEM_STORE_ONLY; break;
        case 'R': item.flags |= ITEM_LETTER_R; break;
        case 'X': item.flags |= ITEM_LETTER_X; break;
        case 'S':
        case 'T': {
            // S and T both trim to the length that follows; S sets one flag more.
            if (toupper((unsigned char)word[i]) == 'S') item.flags |= ITEM_LETTER_S;
            item.flags |= ITEM_TRIMMED;
            long length = atol(word.c_str() + i + 1);
            // A negative length becomes 0, and one above EXPORT_MAX_LENGTH is cut to it.
            item.length = length < 0 ? 0 : (DWORD)(length > EXPORT_MAX_LENGTH ? EXPORT_MAX_LENGTH : length);
            break;
        }
        case 'N': {
            item.flags |= ITEM_NUMBER;
            // The number is a minimum, optionally followed by ";" and a maximum: "N1;5" gives 1 to
            // 5. A missing maximum, or one of 0, means no upper limit.
            double minimum = atof(word.c_str() + i + 1);
            size_t semi = word.find(';', i);
            double maximum = semi == std::string::npos ? 0 : atof(word.c_str() + semi + 1);
            if (maximum == 0) maximum = EXPORT_NO_MAXIMUM;
            // Bounds in the wrong order are exchanged, so "N10;5" is also read as 5 to 10. Equal
            // bounds such as "N5;5" leave no range, and both limits are removed below.
            if (minimum > maximum) std::swap(minimum, maximum);
            if (maximum != 0 && minimum < maximum) {
                item.minimum = minimum;
                item.maximum = maximum;
            } else {
                item.minimum = EXPORT_NO_MINIMUM;
                item.maximum = EXPORT_NO_MAXIMUM;
            }
            break;
        }
        default: break;
        }
    }
}

/* Compiles a formula entry into a prepared computation; 0 when it fails. */
HCOMPUTE CompileEntry(const std::string& text) {
    const std::string formula = TextToLMBCS(text);
    // The compiler takes the length as a WORD, so a longer formula is refused here instead of
    // being passed with a cut length.
    if (formula.empty() || formula.size() > 0xFFFF) return 0;
    FORMULAHANDLE compiled = 0;
    WORD length = 0;
    STATUS error = 0;
    if (NSFFormulaCompile(nullptr, 0, formula.data(), (WORD)formula.size(), &compiled, &length, &error, nullptr,
                          nullptr, nullptr, nullptr))
        return 0;
    HCOMPUTE compute = 0;
    void* body = OSLockObject(compiled);
    // A failed start may have touched the handle, so it is set back to 0, which callers read as
    // failure.
    if (body && NSFComputeStart(COMPUTE_NOFLAGS, body, &compute)) compute = 0;
    // The compiled formula is unlocked and freed on success and failure alike; only the
    // computation handle leaves this function.
    if (body) OSUnlockObject(compiled);
    OSMemFree(compiled);
    return compute;
}

// Ignores case and asks for at least one character after the parenthesis, so a formula that breaks
// off at "@ChunkStr(" does not count.
bool HasChunkVariable(const std::string& formula) {
    for (const char* name : {"@chunkstr(", "@chunknum("}) {
        const char* at = stristr(formula.c_str(), name);
        if (at && at[strlen(name)]) return true;
    }
    return false;
}

}  // namespace

// Decodes the UTF-8 character at the given position, which must lie inside the text, and sets
// *size to the bytes it takes. A malformed or cut-off sequence yields 0xFFFD with size 1, so a
// caller that advances by *size always moves on and resumes at the next byte.
unsigned ExportNameCharacter(std::string_view text, size_t at, size_t* size) {
    const unsigned char c = (unsigned char)text[at];
    // A continuation byte, 0xC0 and 0xC1 cannot begin a character and get length 1, which leads to
    // the replacement value below.
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (c < 0x80 || length == 1 || at + length > text.size()) {
        *size = 1;
        return c < 0x80 ? c : 0xFFFD;
    }
    // The shift leaves just the payload bits of the lead byte. For "é", C3 A9, the mask is 0x1F
    // and gives 3; the loop then makes (3 << 6) | 0x29, which is 0xE9.
    unsigned point = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = (unsigned char)text[at + k];
        if ((next & 0xC0) != 0x80) {
            *size = 1;
            return 0xFFFD;
        }
        point = (point << 6) | (next & 0x3F);
    }
    *size = length;
    return point;
}

/* Letters that may start an XML name and further characters a name may hold,
 * beyond ASCII, as XML 1.0 first listed them: the later, wider rule is not
 * read by every parser (expat refuses "€" or an emoji in a name). */
static const unsigned kNameStart[][2] = {
    {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x131}, {0x134, 0x13E}, {0x141, 0x148}, {0x14A, 0x17E}, {0x180, 0x1C3},
    {0x1CD, 0x1F0}, {0x1F4, 0x1F5}, {0x1FA, 0x217}, {0x250, 0x2A8}, {0x2BB, 0x2C1}, {0x386, 0x386}, {0x388, 0x38A},
    {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3CE}, {0x3D0, 0x3D6}, {0x3DA, 0x3DA}, {0x3DC, 0x3DC}, {0x3DE, 0x3DE},
    {0x3E0, 0x3E0}, {0x3E2, 0x3F3}, {0x401, 0x40C}, {0x40E, 0x44F}, {0x451, 0x45C}, {0x45E, 0x481}, {0x490, 0x4C4},
    {0x4C7, 0x4C8}, {0x4CB, 0x4CC}, {0x4D0, 0x4EB}, {0x4EE, 0x4F5}, {0x4F8, 0x4F9}, {0x531, 0x556}, {0x559, 0x559},
    {0x561, 0x586}, {0x5D0, 0x5EA}, {0x5F0, 0x5F2}, {0x621, 0x63A}, {0x641, 0x64A}, {0x671, 0x6B7}, {0x6BA, 0x6BE},
    {0x6C0, 0x6CE}, {0x6D0, 0x6D3}, {0x6D5, 0x6D5}, {0x6E5, 0x6E6}, {0x905, 0x939}, {0x93D, 0x93D}, {0x958, 0x961},
    {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9}, {0x9DC, 0x9DD},
    {0x9DF, 0x9E1}, {0x9F0, 0x9F1}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33},
    {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C}, {0xA5E, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xA8B}, {0xA8D, 0xA8D},
    {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD}, {0xAE0, 0xAE0},
    {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28}, {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB36, 0xB39}, {0xB3D, 0xB3D},
    {0xB5C, 0xB5D}, {0xB5F, 0xB61}, {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C},
    {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB5}, {0xBB7, 0xBB9}, {0xC05, 0xC0C}, {0xC0E, 0xC10},
    {0xC12, 0xC28}, {0xC2A, 0xC33}, {0xC35, 0xC39}, {0xC60, 0xC61}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8},
    {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCDE, 0xCDE}, {0xCE0, 0xCE1}, {0xD05, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD28},
    {0xD2A, 0xD39}, {0xD60, 0xD61}, {0xE01, 0xE2E}, {0xE30, 0xE30}, {0xE32, 0xE33}, {0xE40, 0xE45}, {0xE81, 0xE82},
    {0xE84, 0xE84}, {0xE87, 0xE88}, {0xE8A, 0xE8A}, {0xE8D, 0xE8D}, {0xE94, 0xE97}, {0xE99, 0xE9F}, {0xEA1, 0xEA3},
    {0xEA5, 0xEA5}, {0xEA7, 0xEA7}, {0xEAA, 0xEAB}, {0xEAD, 0xEAE}, {0xEB0, 0xEB0}, {0xEB2, 0xEB3}, {0xEBD, 0xEBD},
    {0xEC0, 0xEC4}, {0xF40, 0xF47}, {0xF49, 0xF69}, {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100},
    {0x1102, 0x1103}, {0x1105, 0x1107}, {0x1109, 0x1109}, {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C},
    {0x113E, 0x113E}, {0x1140, 0x1140}, {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155},
    {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165}, {0x1167, 0x1167}, {0x1169, 0x1169},
    {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175}, {0x119E, 0x119E}, {0x11A8, 0x11A8}, {0x11AB, 0x11AB},
    {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA}, {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0},
    {0x11F9, 0x11F9}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45},
    {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D},
    {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2126, 0x2126}, {0x212A, 0x212B},
    {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA},
    {0x3105, 0x312C}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}};
// Characters allowed after the first position only, such as combining marks and digits of other
// scripts. Like the table above, it must stay sorted and without overlaps, because InRanges
// searches it by halving.
static const unsigned kNameMore[][2] = {
    {0xB7, 0xB7}, {0x2D0, 0x2D1}, {0x300, 0x345}, {0x360, 0x361}, {0x387, 0x387}, {0x483, 0x486}, {0x591, 0x5A1},
    {0x5A3, 0x5B9}, {0x5BB, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C4}, {0x640, 0x640}, {0x64B, 0x652},
    {0x660, 0x669}, {0x670, 0x670}, {0x6D6, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x6F0, 0x6F9}, {0x901, 0x903},
    {0x93C, 0x93C}, {0x93E, 0x94D}, {0x951, 0x954}, {0x962, 0x963}, {0x966, 0x96F}, {0x981, 0x983}, {0x9BC, 0x9BC},
    {0x9BE, 0x9C4}, {0x9C7, 0x9C8}, {0x9CB, 0x9CD}, {0x9D7, 0x9D7}, {0x9E2, 0x9E3}, {0x9E6, 0x9EF}, {0xA02, 0xA02},
    {0xA3C, 0xA3C}, {0xA3E, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA66, 0xA71}, {0xA81, 0xA83}, {0xABC, 0xABC},
    {0xABE, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACD}, {0xAE6, 0xAEF}, {0xB01, 0xB03}, {0xB3C, 0xB3C}, {0xB3E, 0xB43},
    {0xB47, 0xB48}, {0xB4B, 0xB4D}, {0xB56, 0xB57}, {0xB66, 0xB6F}, {0xB82, 0xB83}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8},
    {0xBCA, 0xBCD}, {0xBD7, 0xBD7}, {0xBE7, 0xBEF}, {0xC01, 0xC03}, {0xC3E, 0xC44}, {0xC46, 0xC48}, {0xC4A, 0xC4D},
    {0xC55, 0xC56}, {0xC66, 0xC6F}, {0xC82, 0xC83}, {0xCBE, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCD}, {0xCD5, 0xCD6},
    {0xCE6, 0xCEF}, {0xD02, 0xD03}, {0xD3E, 0xD43}, {0xD46, 0xD48}, {0xD4A, 0xD4D}, {0xD57, 0xD57}, {0xD66, 0xD6F},
    {0xE31, 0xE31}, {0xE34, 0xE3A}, {0xE46, 0xE4E}, {0xE50, 0xE59}, {0xEB1, 0xEB1}, {0xEB4, 0xEB9}, {0xEBB, 0xEBC},
    {0xEC6, 0xEC6}, {0xEC8, 0xECD}, {0xED0, 0xED9}, {0xF18, 0xF19}, {0xF20, 0xF29}, {0xF35, 0xF35}, {0xF37, 0xF37},
    {0xF39, 0xF39}, {0xF3E, 0xF3F}, {0xF71, 0xF84}, {0xF86, 0xF8B}, {0xF90, 0xF95}, {0xF97, 0xF97}, {0xF99, 0xFAD},
    {0xFB1, 0xFB7}, {0xFB9, 0xFB9}, {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x3005, 0x3005}, {0x302A, 0x302F},
    {0x3031, 0x3035}, {0x3099, 0x309A}, {0x309D, 0x309E}, {0x30FC, 0x30FE}};

// Binary search over pairs of first and last code point, both inclusive. The candidates lie from
// low up to but not including high. A value in a gap ends with low equal to high: 0xD7 falls
// between 0xD6 and 0xD8 and is refused.
static bool InRanges(const unsigned (*ranges)[2], size_t count, unsigned p) {
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (p < ranges[mid][0]) high = mid;
        else if (p > ranges[mid][1]) low = mid + 1;
        else return true;
    }
    return false;
}

// The tables begin beyond ASCII, so an ASCII letter is refused here and callers have to judge
// those themselves. 0xFFFD is in neither table, which means malformed bytes are replaced in names.
// The middle dot, 0xB7, may follow but not begin a name.
bool ExportNameMayHold(unsigned p, bool first) {
    if (InRanges(kNameStart, sizeof kNameStart / sizeof *kNameStart, p)) return true;
    return !first && InRanges(kNameMore, sizeof kNameMore / sizeof *kNameMore, p);
}

// Replaces the pool copy in a slot. The slot must hold null or an earlier pool copy, since
// anything else would be handed to the deallocator. Empty text leaves null and counts as success,
// so null means no text; false means only that memory ran out.
bool SetItemText(LSXLsiSession* session, char** slot, const std::string& text) {
    if (*slot) OrvekDeallocatePtr(session, __LINE__, kItemsFile, *slot);
    *slot = nullptr;
    if (text.empty()) return true;
    *slot = OrvekAllocatePtrAndCopy(session, __LINE__, kItemsFile, text.c_str(), (DWORD)text.size());
    return *slot != nullptr;
}

// Turns a wanted name into one the format accepts. With objectName given, JSON and XML names are
// first split at the last slash into object and member. Characters that do not fit are replaced,
// not dropped, so "First Name" becomes "First_Name" in all formats.
void NormaliseOutputName(WORD format, const std::string& name, std::string& out, std::string* objectName) {
    std::string rest = name;
    // JSON is recognised by the exact value, XML by its bit; any other value follows the CSV
    // rules.
    bool json = format == EXPORT_FORMAT_JSON, xml = !json && (format & EXPORT_FORMAT_XML);
    if ((json || xml) && objectName) {
        size_t last = rest.rfind('/');
        if (last != std::string::npos) {
            // Only the part directly before the last slash names the object: "a/b/c" gives object
            // "b" and member "c", and "a" is lost. With "addr/city" there is no earlier slash and
            // the object is "addr". The search must not start before position 0, hence the test of
            // last.
            size_t before = last == 0 ? std::string::npos : rest.rfind('/', last - 1);
            size_t from = before == std::string::npos ? 0 : before + 1;
            /* The object's name is a key or element name too: made valid alike. */
            const std::string object = rest.substr(from, last - from);
            objectName->clear();
            // The null last argument keeps the nested call from splitting again, so it goes one
            // level deep.
            if (!object.empty()) NormaliseOutputName(format, object, *objectName, nullptr);
            rest = rest.substr(last + 1);
        }
    }
    out.clear();
    for (size_t i = 0, size = 1; i < rest.size(); i += size) {
        char c = rest[i];
        size = 1;
        if (BeyondASCII(c)) {
            const unsigned point = ExportNameCharacter(rest, i, &size);
            // Decided by the output and not by the position, as the first-character rule applies
            // to what will be written.
            const bool first = out.empty();
            if (ExportNameMayHold(point, first))
                out.append(rest, i, size);
            else
                out += first ? (json ? '$' : xml ? 'M' : '$') : '_';
            continue;
        }
        if (json) {
            // An opening bracket or brace starts options or type letters, which are no part of the
            // name. At position 0 it is replaced like any other unfit character, so the name does
            // not end up empty.
            if (i > 0 && (c == '[' || c == '{')) break;
            bool keep = IsLetter(c) || IsDigit(c) || c == '$' || c == '_';
            out += keep ? c : (i == 0 ? '$' : '_');
        } else if (xml) {
            if (i > 0 && (c == '[' || c == '{')) break;
            // XML reserves names that begin with "xml" in any case, so "xmlData" becomes
            // "MmlData". A first character that is no letter is replaced too: "2nd" gives "Mnd".
            if (i == 0) out += IsLetter(c) && strncasecmp(rest.c_str(), "xml", 3) != 0 ? c : 'M';
            else out += IsLetter(c) || IsDigit(c) || c == ':' || c == '-' || c == '.' ? c : '_';
        } else {
            // CSV titles keep an exclamation mark at any position, the first included.
            if (c == '!') {
                out += c;
                continue;
            }
            if (i == 0) {
                out += IsLetter(c) || c == '$' || c == '_' ? c : '$';
                continue;
            }
            if (c == '[' || c == '{') break;
            out += IsLetter(c) || IsDigit(c) || c == '$' || c == '_' ? c : '_';
        }
    }
    // The character rules let a leading digit through, and a word may be refused as a whole, so
    // the finished name is tested once more and gets a "_" in front if need be.
    if (json && !out.empty() && !ValidJSVarname(out.c_str())) out = "_" + out;
}

namespace {

/* The texts of an item's options before they become pool copies. */
struct item_options {
    std::string chunk_definition, selector, default_text, start_marker, end_marker;
    std::string parameters[EXPORT_PARAMETERS];
    WORD parameter_count = 0;
    // Set by ReadOptions: 1 for a definition without selector, 2 for "#", 3 for "%" and 4 for "$".
    WORD kind = 0;
};

/* The options between "[" (at open) and its closing bracket; false with the
 * error text 3 when a parameter does not begin with "%" or "$". */
bool ReadOptions(const std::string& text, size_t entryStart, size_t open, size_t entryEnd, item_options& o,
                 std::string& error, bool fieldDefinition = false) {
    // A "]" closes the options only at the end of the entry or before "{" or ",". Other closing
    // brackets belong to the option text. If none qualifies, the options run to the end of the
    // entry.
    size_t close = std::string::npos;
    for (size_t pos = open + 1; pos < entryEnd; ++pos) {
        if (text[pos] != ']') continue;
        char after = pos + 1 < entryEnd ? text[pos + 1] : 0;
        if (after == 0 || after == '{' || after == ',') {
            close = pos;
            break;
        }
    }
    if (close == std::string::npos) close = entryEnd;
    std::string options = text.substr(open + 1, close - open - 1);
    size_t colon = options.find(':'), gt = options.find('>');
    // Whichever of ":" and ">" comes first decides. "[Title:none]" gives the definition "Title"
    // and the default text "none"; a colon after ">" is part of the markers.
    if (colon != std::string::npos && (gt == std::string::npos || gt > colon)) {
        std::string rest = options.substr(colon + 1);
        if (!rest.empty() && rest[0] != ']') o.default_text = rest;
        options.resize(colon);
    } else if (gt != std::string::npos && gt + 1 < options.size() && options[gt + 1] != ']') {
        std::string markers = options.substr(gt + 1);
        options.resize(gt);
        size_t second = markers.find('>');
        size_t lt = second == std::string::npos ? std::string::npos : markers.find('<', second + 1);
        if (lt == std::string::npos) {
            // Without a "<" behind a second ">" the whole rest is the start marker:
            // "Title>Summary" gives "Summary".
            o.start_marker = markers;
        } else {
            o.start_marker = markers.substr(0, lt);
            std::string end = markers.substr(lt + 1);
            size_t next = end.find('<');
            if (next != std::string::npos) end.resize(next);
            if (!end.empty() && end[0] != ']') o.end_marker = end;
        }
    }
    size_t marker = std::string::npos;
    if (fieldDefinition) {
        /* Field definitions look for "#", then "$", then "%", anywhere. */
        for (char wanted : {'#', '$', '%'})
            if (marker == std::string::npos) marker = options.find(wanted);
    }
    // Entries of an item list take the first of the three signs, whichever it is, within the first
    // 200 characters. Field definitions instead prefer "#" over "$" over "%" wherever they stand.
    for (size_t i = 0; !fieldDefinition && i < options.size() && i < 200; ++i) {
        char c = options[i];
        if (c == ']' || c == '<' || c == '>' || c == ':') break;
        if (c == '$' || c == '%' || c == '#') {
            marker = i;
            break;
        }
    }
    if (marker == std::string::npos) {
        o.chunk_definition = TrimBlanks(options);
        o.kind = 1;
    } else {
        // A definition may stand before the sign, so one entry can carry both a definition and a
        // selector.
        o.chunk_definition = TrimBlanks(options.substr(0, marker));
        o.selector = options.substr(marker + 1);
        o.kind = options[marker] == '$' ? 4 : options[marker] == '%' ? 3 : 2;
        size_t selectorColon = o.selector.find(':', 1);
        if (selectorColon != std::string::npos) {
            std::string rest = o.selector.substr(selectorColon + 1);
            if (!rest.empty() && o.default_text.empty()) o.default_text = rest;
            o.selector.resize(selectorColon);
        }
        o.selector = TrimBlanks(o.selector);
    }
    if (o.selector.size() > 2) {
        // Parameters follow the first ";" unless "]" or "=" comes earlier. From "#Table;%a;$b" the
        // selector is "Table" and the parameters are "%a" and "$b", each with its sign. Parameters
        // beyond EXPORT_PARAMETERS are not read.
        size_t semi = o.selector.find_first_of(";]=", 2);
        if (semi != std::string::npos && o.selector[semi] == ';') {
            std::string list = o.selector.substr(semi + 1);
            o.selector.resize(semi);
            size_t pos = 0;
            while (o.parameter_count < EXPORT_PARAMETERS && pos <= list.size()) {
                while (pos < list.size() && list[pos] == ' ') ++pos;
                char first = pos < list.size() ? list[pos] : 0;
                // A field definition ends its parameters quietly here, whereas an item list is
                // refused with an error text.
                if ((first != '%' && first != '$') && fieldDefinition) break;
                if (first != '%' && first != '$') {
                    /* Position of the closing bracket, counted from 1. */
                    size_t offending = open + 1 + marker + 1 + semi + 1 + pos;
                    char shown[512];
                    // The quoted part runs from the start of the entry; snprintf cuts it when the
                    // buffer is full.
                    snprintf(shown, sizeof shown,
                             "Syntax error in item list at position %d with - expected '$' or '%%' but found "
                             "'%c' while parsing:\n\n%.*s",
                             (int)(close + 1), first ? first : ' ',
                             (int)((offending < text.size() ? offending + 1 : text.size()) - entryStart),
                             text.c_str() + entryStart);
                    error = shown;
                    return false;
                }
                size_t end = list.find_first_of(";]=", pos);
                o.parameters[o.parameter_count++] =
                    list.substr(pos, (end == std::string::npos ? list.size() : end) - pos);
                if (end == std::string::npos || list[end] != ';') break;
                pos = end + 1;
            }
        }
    }
    return true;
}

/* Options (UTF-8) into the record's texts (LMBCS, as every stored text)
 * and flags; false without memory. */
bool StoreOptions(LSXLsiSession* session, const item_options& o, ITER_ITEM& item) {
    // The results are gathered with &=, so the remaining texts are still stored after one fails,
    // and the caller learns of it at the end.
    bool ok = true;
    if (!o.chunk_definition.empty() || !o.selector.empty()) {
        WORD kind = o.kind;
        if (!o.chunk_definition.empty()) {
            ok &= SetItemText(session, &item.chunk_definition, TextToLMBCS(o.chunk_definition));
            item.flags |= ITEM_CHUNK_DEFINITION;
        }
        if (!o.selector.empty()) ok &= SetItemText(session, &item.selector, TextToLMBCS(o.selector));
        for (WORD i = 0; i < o.parameter_count; ++i) ok &= SetItemText(session, &item.parameters[i], TextToLMBCS(o.parameters[i]));
        // Several parameters need a container for their values, so an entry that asked for neither
        // array nor object becomes an object. This reads flags set by the type letters, which must
        // therefore be read before.
        if (o.parameter_count && !(item.flags & (ITEM_ARRAY | ITEM_OBJECT))) item.flags |= ITEM_OBJECT;
        item.flags |= ITEM_RICH_TEXT | ITEM_TYPE_KNOWN;
        // A "%" selector that exactly matches a known target type is treated as if it had been
        // written with "#".
        if (kind == 3 && LookupTargetTypeExact(o.selector.c_str())) kind = 2;
        if (kind == 1 && !o.chunk_definition.empty()) {
            item.flags |= ITEM_CHUNK_DEFINITION;
        } else if (kind == 2 && !o.selector.empty()) {
            item.flags |= ITEM_SELECTOR_TYPE;
        } else if (!o.selector.empty()) {
            item.flags |= ITEM_HAS_SELECTOR;
            if (kind == 3) item.flags |= ITEM_SELECTOR_PERCENT;
            // A "$" selector must not carry the percent flag, even if the record had it before.
            if (kind == 4) item.flags &= ~ITEM_SELECTOR_PERCENT;
        }
        // Stores the kind after the change above, not the one read from the text.
        item.selector_kind = kind;
    }
    if (!o.default_text.empty()) ok &= SetItemText(session, &item.default_text, TextToLMBCS(o.default_text));
    if (!o.end_marker.empty()) ok &= SetItemText(session, &item.end_marker, TextToLMBCS(o.end_marker));
    if (!o.start_marker.empty()) ok &= SetItemText(session, &item.start_marker, TextToLMBCS(o.start_marker));
    return ok;
}

/* The key of a record for the JSON duplicate check. */
const char* RecordKey(const ITER_ITEM& item) {
    // A member of an object is represented by the object's name, since that is the key at the
    // outer level.
    return item.object_name ? item.object_name : item.output_name ? item.output_name : item.source;
}

/* A member's key inside its object. */
const char* MemberKey(const ITER_ITEM& item) { return item.output_name ? item.output_name : item.source; }

}  // namespace

// Fills records from the list and returns 0, kNotFound without a list or target, kBadArgument for
// a syntax error or a repeated name, or kNoMemory. *count is written only on success. The array
// needs room for EXPORT_GROUP_ITEMS records, whose text pointers must be null or pool copies,
// because SetItemText releases what it finds. systemFields may be null; it is set to 1 when needed
// but never cleared.
WORD ParseIterItemDefinitions(LSXLsiSession* session, WORD format, const char* itemList, WORD* count,
                              ITER_ITEM* records, int* systemFields) {
    if (!itemList || !*itemList || !count || !records) return (WORD)kNotFound;
    /* Read as UTF-8, whose bytes beyond ASCII never look like the list's
     * punctuation (an LMBCS character's may); the names are stored in
     * LMBCS again. Control characters are dropped. */
    const std::string list = TextFromLMBCS(itemList);
    std::string text;
    // Because of the dropped characters, the positions below count in the filtered text.
    for (char c : list)
        if (((unsigned char)c >= 32 && (unsigned char)c != 127)) text += c;
    WORD written = 0;
    size_t pos = 0;
    // Entries beyond EXPORT_GROUP_ITEMS are left out without an error.
    while (written < EXPORT_GROUP_ITEMS) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        entry_bounds entry;
        entry.start = pos;
        // A lone "#" or "!" at the very end has no name behind it and goes to ScanEntry, which
        // refuses it as an invalid character.
        if ((text[pos] == '#' || text[pos] == '!') && pos + 1 < text.size()) {
            ScanSpecial(text, pos, entry);
        } else {
            size_t errorAt = 0;
            if (!ScanEntry(text, pos, entry, &errorAt)) {
                char head[256];
                // The position is counted from 1, and the identifier is cut at 120 bytes so that
                // the message fits its buffer.
                snprintf(head, sizeof head,
                         "Syntax error in item list at position %d - invalid character in identifier '%.*s' "
                         "while parsing:\n\n",
                         (int)(errorAt + 1), (int)(errorAt + 1 - pos > 120 ? 120 : errorAt + 1 - pos),
                         text.c_str() + pos);
                return ReportListError(session, std::string(head) + list);
            }
        }
        pos = entry.next;
        ITER_ITEM& item = records[written];
        WORD number = WORD(written + 1);
        std::string body = text.substr(entry.start, entry.end - entry.start);
        std::string source, output = entry.output;
        // Assigned, not added, so flags left from an earlier use of the record disappear before
        // letters and options set new ones.
        item.flags = ITEM_LISTED;
        item.minimum = EXPORT_NO_MINIMUM;
        item.maximum = EXPORT_NO_MAXIMUM;
        bool ok = true;
        if (entry.special) {
            source = TrimBlanks(body);
            if (!entry.has_output) output = source;
            item.flags |= ITEM_SPECIAL_NAME;
        } else if (entry.formula) {
            std::string formula = TrimBlanks(body);
            // The number is the place among all entries, not among the formulas: a formula in
            // third place is "Formula3" even if it is the only one.
            std::string numbered = "Formula" + std::to_string(number);
            if (!entry.has_output) output = numbered;
            if (HasChunkVariable(formula)) {
                // A formula with chunk variables is kept as text in the source and is not compiled
                // here.
                source = formula;
                item.flags |= ITEM_CHUNK_FORMULA;
            } else {
                // When compilation fails, the record keeps neither source nor output name, not
                // even a given one. It still takes its place in the array, and no error is
                // returned.
                item.formula = CompileEntry(formula);
                if (item.formula) source = numbered;
                else output.clear();
            }
        } else {
            size_t bracket = body.find('[');
            source = TrimBlanks(body.substr(0, bracket));
            // Tells the caller that at least one listed item has a name beginning with "$".
            if (!source.empty() && source[0] == '$' && systemFields) *systemFields = 1;
            if (!entry.has_output) output = source;
        }
        std::string name, objectName;
        if (!output.empty()) NormaliseOutputName(format, output, name, &objectName);
        // Comes before the options because StoreOptions looks at the array and object flags.
        if (entry.letters != std::string::npos) ReadTypeLetters(text, entry.letters, item);
        if (!entry.special && !entry.formula) {
            size_t open = text.find('[', entry.start);
            // The search runs over the whole text, so a bracket of a later entry has to be
            // excluded here.
            if (open != std::string::npos && open < entry.end) {
                item_options options;
                std::string error;
                if (!ReadOptions(text, entry.start, open, entry.end, options, error))
                    return ReportListError(session, error);
                ok &= StoreOptions(session, options, item);
            }
        }
        // In entries that may carry markup, a name that is also an HTML tag gets a capital first
        // letter, so that it differs from the tag. Names that already begin with a capital are
        // left alone.
        if (!name.empty() && islower((unsigned char)name[0]) &&
            (item.flags & (ITEM_CDATA | ITEM_LETTER_H | ITEM_LETTER_M | ITEM_RICH_TEXT)) &&
            IsThisATag(name.c_str()))
            name[0] = (char)toupper((unsigned char)name[0]);
        ok &= SetItemText(session, &item.source, TextToLMBCS(source));
        ok &= SetItemText(session, &item.object_name, TextToLMBCS(objectName));
        // An output name equal to the source is stored as null, and readers such as RecordKey and
        // TitleLine fall back to the source.
        ok &= SetItemText(session, &item.output_name, name == source ? std::string() : TextToLMBCS(name));
        if (!ok) return (WORD)kNoMemory;
        ++written;
        /* A name written twice is a key, an element or a column a reader
         * cannot tell apart from the first. */
        if (format == EXPORT_FORMAT_JSON || format == EXPORT_FORMAT_XML || format == EXPORT_FORMAT_CSV) {
            // A record without any name has no key and is not compared.
            const char* key = RecordKey(item);
            for (WORD i = 0; key && i + 1 < written; ++i) {
                const char* other = RecordKey(records[i]);
                // Two members of the same object may coexist: "addr/city" and "addr/zip" pass,
                // while a second "addr/city" is refused. Case is ignored.
                if (item.object_name && records[i].object_name) {
                    /* Members of objects: only the same member of one object
                     * would be written twice. */
                    const char* member = MemberKey(item);
                    const char* otherMember = MemberKey(records[i]);
                    if (strcasecmp(item.object_name, records[i].object_name) == 0 && member && otherMember &&
                        strcasecmp(member, otherMember) == 0)
                        return ReportListError(session, "Identifer '" + TextFromLMBCS(item.object_name) + "/" +
                                                            TextFromLMBCS(member) +
                                                            "' may not be used twice in item list.");
                    continue;
                }
                // Reached when at most one of the two is a member, so a plain "addr" also collides
                // with "addr/city".
                if (other && strcasecmp(other, key) == 0)
                    return ReportListError(session, "Identifer '" + TextFromLMBCS(key) +
                                                        "' may not be used twice in item list.");
            }
        }
    }
    *count = written;
    return 0;
}

// Reads the bracketed options of a stored field definition with the same parser as the item list.
// Text without "[" leaves the record as it is and succeeds; false means that memory ran out.
bool ReadFieldDefinitionOptions(LSXLsiSession* session, const std::string& stored, ITER_ITEM& item) {
    const std::string formula = TextFromLMBCS(stored);
    size_t open = formula.find('[');
    if (open == std::string::npos) return true;
    item_options options;
    std::string error;
    // The result can be ignored: with the last argument true, ReadOptions skips the one branch
    // that reports an error.
    ReadOptions(formula, 0, open, formula.size(), options, error, true);
    return StoreOptions(session, options, item);
}
