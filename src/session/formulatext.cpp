/* Text lists joined into one text, and compiled formulas rewritten so that
 * they evaluate outside an editing session. */
#include "session/formulatext.h"

#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"

namespace {

struct formula_name {
    const char* name;
    DWORD bits;
};
/* In this order; @IsDocBeingEdited is true with either of its two bits. */
const formula_name kFormulaNames[6] = {
    {"@IsNewDoc", 0x2},          {"@IsDocBeingLoaded", 0x4}, {"@IsDocBeingRecalculated", 0x8},
    {"@IsDocBeingMailed", 0x10}, {"@IsDocBeingSaved", 0x20}, {"@IsDocBeingEdited", 0x30}};

// Compares without regard to case. pos must not lie past the end of text: the subtraction is
// unsigned and would wrap to a huge remainder.
bool At(const std::string& text, size_t pos, const char* word) {
    size_t n = strlen(word);
    return text.size() - pos >= n && strncasecmp(text.c_str() + pos, word, n) == 0;
}

}  // namespace

text_list_entries ReadTextList(const void* list, DWORD size) {
    text_list_entries out;
    ByteReader read(list, size);
    WORD count = read.U16();
    std::vector<WORD> lengths;
    // Stops once a read fails, so a count larger than the list does not go on collecting lengths.
    for (WORD i = 0; i < count && read.ok(); i++) lengths.push_back(read.U16());
    for (WORD length : lengths) {
        const BYTE* entry = read.Span(length);
        if (!entry) {
            out.damaged = true;
            break;
        }
        out.entries.emplace_back((const char*)entry, length);
    }
    // Catches a list that ends within its count or lengths, where the entry loop may have had
    // nothing to reject.
    if (!read.ok()) out.damaged = true;
    return out;
}

WORD ExtractTextList(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum) {
    if (!out) return 0;
    // Ends the text before the other checks, so every early return leaves an empty one; out needs
    // one byte even when maximum is 0.
    out[0] = '\0';
    if (!list || maximum == 0) return 0;
    text_list_entries list_ = ReadTextList(list, listSize);
    if (list_.damaged) return kRecordDamaged & 0x3FFF;
    if (!separator) separator = ";";
    const size_t separatorLength = *separator ? strlen(separator) : 1;
    // Keeps maximum - separatorLength above zero in the loop below.
    if (separatorLength >= maximum) return 0;
    size_t used = 0;
    for (const auto& entry : list_.entries) {
        // Room for the separator is held back for each entry. With maximum 10 and ";", "abc"
        // brings used to 4 and "defg" to 9; dropping the last separator leaves "abc;defg" with its
        // zero at out[8].
        if (used + entry.second > (size_t)maximum - separatorLength) break;
        memcpy(out + used, entry.first, entry.second);
        used += entry.second;
        memcpy(out + used, separator, separatorLength); /* an empty separator is one zero byte */
        used += separatorLength;
    }
    // Each entry was followed by a separator, so the last one is taken off; with no entries used
    // is 0 and stays 0.
    used = used >= separatorLength ? used - separatorLength : 0;
    out[used] = '\0';
    return (WORD)used;
}

DWORD ReviseCompiledFormula(const char* fieldName, DWORD mask, BOOL selection, char* buffer, DWORD length,
                            DWORD capacity) {
    if (!(mask & 0xBF) || !buffer || length == 0) return length;
    ScopedMemory source;
    WORD sourceLength = 0;
    if (NSFFormulaDecompile(buffer, selection, source.Out(), &sourceLength) != kOK) return length;
    LockedBlock locked(source.get());
    if (!locked) return length;
    std::string text(locked.as<char>(), sourceLength);
    locked.Unlock();

    bool replaced = false;
    std::string out;
    out.reserve(text.size() + 64);
    // With mask 0x8A and the field Subject, @If(@IsNewDoc; @ThisValue; @ThisName) becomes
    // @If(@Yes; Subject; "Subject"). Replacements go to out and are not scanned again.
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] != '@') {
            out += text[pos++];
            continue;
        }
        // Without bit 0x80 or a field name, both names stay in the text as they are.
        if ((mask & 0x80) && fieldName && *fieldName) {
            if (At(text, pos, "@ThisName")) {
                out += '"';
                out += fieldName;
                out += '"';
                pos += 9;
                replaced = true;
                continue;
            }
            if (At(text, pos, "@ThisValue")) {
                out += fieldName;
                pos += 10;
                replaced = true;
                continue;
            }
        }
        const formula_name* match = nullptr;
        for (const formula_name& f : kFormulaNames)
            if (!match && At(text, pos, f.name)) match = &f;
        if (match) {
            // Any shared bit is enough: mask 0x10 gives @Yes for @IsDocBeingEdited (0x30) and @No
            // for @IsDocBeingSaved (0x20).
            out += (mask & match->bits) ? "@Yes" : "@No";
            pos += strlen(match->name);
            replaced = true;
        } else {
            out += text[pos++];
        }
    }
    // The compiler takes the text length as a WORD, so a longer text would be cut by the cast.
    if (!replaced || out.size() > 0xFFFF) return length;

    ScopedMemory compiled;
    WORD compiledLength = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errorLength = 0;
    if (NSFFormulaCompile(nullptr, 0, out.c_str(), (WORD)out.size(), compiled.Out(), &compiledLength, &error,
                          &line, &column, &offset, &errorLength) != kOK ||
        compiledLength == 0 || compiledLength > capacity)
        return length;
    LockedBlock result(compiled.get());
    if (!result) return length;
    memcpy(buffer, result.get(), compiledLength);
    return compiledLength;
}
