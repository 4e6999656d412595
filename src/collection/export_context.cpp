/* The export item context: its allocation, the field definitions of a
 * format document, the scan of a sample note's items, the rich-text marks
 * of listed items, and the release of what the records own. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>
#include <string>
#include <type_traits>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/status.h"
#include "collection/export.h"
#include "session/html_tags.h"
#include "session/lmbcs.h"
#include "session/pool.h"

namespace {

// Fills and recycles the record table that tells an export which items to write and under what
// names. A context is taken from a one-place store or allocated, then filled from numbered
// definitions on a format document or by a scan callback that keeps the main group sorted by name.
// Records own their session-allocated texts and their compute handle, so they are released before
// the context is zeroed and stored again. Both the release and the zeroing rely on records being
// filled from the front, since the first untouched record past the count ends their walk.
constexpr const char* kContextFile = "export_context.cpp";

// Blank and the control codes 9 to 13 (tab to carriage return), tested by value so that the locale
// plays no part.
bool IsTrimmed(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Text made up of blanks gives an empty string. For a definition's Name item that matters: an
// empty name ends the reading of definitions.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

/* A text item of the note, at most limit characters; zero bytes become blanks. */
std::string ReadText(NOTEHANDLE note, const std::string& name, WORD limit) {
    // The extra byte is for the closing zero, which NSFItemGetText counts in the buffer size: a
    // limit of 63 passes 64.
    std::string buffer(limit + 1u, '\0');
    WORD length = NSFItemGetText(note, name.c_str(), &buffer[0], WORD(limit + 1));
    // Cuts the buffer to the length reported, so a missing item reads as an empty string.
    buffer.resize(length);
    for (char& c : buffer)
        if (!c) c = ' ';
    return buffer;
}

// Tells a formula from a plain item name with options in brackets. A quote, "@" or "(" decides at
// once, even inside brackets; an arithmetic sign counts only outside them. "Price*2" is a formula,
// while "Body[Paragraph 1-2]" is not, as its "-" stands at bracket depth 1. A "]" with no "["
// before it is ignored.
bool LooksLikeFormula(const std::string& text) {
    int brackets = 0;
    for (char c : text) {
        if (c == '"' || c == '@' || c == '(') return true;
        if (c == '[') ++brackets;
        else if (c == ']' && brackets > 0) --brackets;
        else if (brackets == 0 && (c == '+' || c == '*' || c == '/' || c == '-')) return true;
    }
    return false;
}

// Gives a started compute handle, or 0 when the text is too long for a WORD length or does not
// compile or start. The handle passes to the caller; once stored in a record, it is ended by
// FreeRecord.
HCOMPUTE Compile(const std::string& formula) {
    FORMULAHANDLE compiled = 0;
    WORD length = 0;
    STATUS error = 0;
    if (formula.size() > 0xFFFF ||
        NSFFormulaCompile(nullptr, 0, formula.data(), (WORD)formula.size(), &compiled, &length, &error, nullptr,
                          nullptr, nullptr, nullptr))
        return 0;
    HCOMPUTE compute = 0;
    void* body = OSLockObject(compiled);
    if (body && NSFComputeStart(COMPUTE_NOFLAGS, body, &compute)) compute = 0;
    if (body) OSUnlockObject(compiled);
    OSMemFree(compiled);
    return compute;
}

/* Type words of a field definition; false when the text is not one. */
bool ApplyTypeWord(const std::string& type, ITER_ITEM& item) {
    // The whole text must match, in either case. The number words "Integer" and "Salary" differ in
    // one point: only "Integer" also raises the minimum to 0.
    static const struct {
        const char* word;
        DWORD flags;
    } kWords[] = {{"Array", ITEM_ARRAY},     {"Boolean", ITEM_BOOLEAN}, {"Date", ITEM_DATE},
                  {"Time", ITEM_TIME},       {"Integer", ITEM_NUMBER},  {"Object", ITEM_OBJECT},
                  {"Salary", ITEM_NUMBER},   {"Trimmed", ITEM_TRIMMED}, {"Literal", ITEM_LITERAL}};
    for (const auto& w : kWords) {
        if (strcasecmp(type.c_str(), w.word) != 0) continue;
        item.flags |= w.flags;
        if (strcasecmp(w.word, "Integer") == 0) item.minimum = 0;
        return true;
    }
    return false;
}

// Reads the first three characters as separate letters, so "ANT" gives an array of trimmed
// numbers. Other characters are passed over. It runs after ApplyTypeWord has failed, because
// "Date" read as letters would set the array and trimmed flags.
void ApplyTypeLetters(const std::string& type, ITER_ITEM& item) {
    for (size_t i = 0; i < type.size() && i < 3; ++i) {
        switch (toupper((unsigned char)type[i])) {
        case 'A': item.flags |= ITEM_ARRAY; break;
        case 'B': item.flags |= ITEM_BOOLEAN; break;
        // H and M win over P in either order: "PH" sets store-only and clears it again, and in
        // "HP" the P finds H set and does nothing. They also clear the store-only flag that a "$$"
        // name was given beforehand.
        case 'H': item.flags = (item.flags | ITEM_LETTER_H) & ~ITEM_STORE_ONLY; break;
        case 'M': item.flags = (item.flags | ITEM_LETTER_M) & ~ITEM_STORE_ONLY; break;
        case 'O': item.flags |= ITEM_OBJECT; break;
        case 'P':
            if (!(item.flags & (ITEM_LETTER_H | ITEM_LETTER_M))) item.flags |= ITEM_STORE_ONLY;
            break;
        case 'R': item.flags |= ITEM_LETTER_R; break;
        case 'S': item.flags |= ITEM_LETTER_S | ITEM_TRIMMED; break;
        case 'T': item.flags |= ITEM_TRIMMED; break;
        case 'X': item.flags |= ITEM_LETTER_X; break;
        case 'N':
            item.flags |= ITEM_NUMBER;
            item.minimum = -9999999.0;
            item.maximum = EXPORT_NO_MAXIMUM;
            break;
        default: break;
        }
    }
}

// Releases what the record owns and sets each pointer and the handle to zero, so a second call on
// the same record finds nothing to free. Flags, lengths and limits stay as they were.
void FreeRecord(LSXLsiSession* session, ITER_ITEM& item) {
    char** texts[] = {&item.source,        &item.object_name,   &item.output_name,   &item.chunk_definition,
                      &item.selector,      &item.parameters[0], &item.parameters[1], &item.parameters[2],
                      &item.parameters[3], &item.parameters[4], &item.default_text,  &item.end_marker,
                      &item.start_marker};
    for (char** text : texts) {
        if (*text) OrvekDeallocatePtr(session, __LINE__, kContextFile, *text);
        *text = nullptr;
    }
    if (item.formula) NSFComputeStop(item.formula);
    item.formula = 0;
}

}  // namespace

/* The context is large (four groups of a thousand records) and an export
 * uses a few records of it. It starts zeroed, and the one an export lets go
 * is zeroed again where it was written and kept for the next export: an
 * export neither maps nor zeroes half a megabyte. One is kept at most; an
 * export inside another takes a new one. */
static_assert(std::is_trivially_default_constructible_v<ConvertContext13> &&
              std::is_trivially_destructible_v<ConvertContext13>);

namespace {

// Holds the one context kept between exports and owns it while it is there; what is left at the
// end of the program is freed by the destructor.
struct spare_context {
    std::atomic<ConvertContext13*> kept{nullptr};
    ~spare_context() { free(kept.exchange(nullptr)); }
};

spare_context& Spare() {
    static spare_context spare;
    return spare;
}

/* A record nothing was ever written into (a context starts zeroed, and is
 * zeroed again where it was written before it is kept). */
bool NeverWritten(const ITER_ITEM& item) {
    // One member that is set is enough. A definition whose formula did not compile has its flags
    // put back to 0, yet its length still marks the record as written.
    if (item.formula || item.flags || item.length || item.minimum != 0 || item.maximum != 0 || item.selector_kind)
        return false;
    for (const char* text : {item.source, item.output_name, item.chunk_definition, item.selector, item.default_text,
                             item.end_marker, item.start_marker, item.object_name})
        if (text) return false;
    for (const char* text : item.parameters)
        if (text) return false;
    return true;
}

/* The records of a group that may have been written: up to the first one
 * past the count that never was (records are filled from the first on). */
WORD WrittenRecords(const export_item_group& group) {
    // Records inside the count are taken without a test. With a count of 3 and copies left in
    // records 3 and 4 by a reading cut short, the result is 5.
    WORD i = 0;
    while (i < EXPORT_GROUP_ITEMS && (i < group.count || !NeverWritten(group.items[i]))) ++i;
    return i;
}

}  // namespace

ConvertContext13* NewExportItemContext(LSXLsiSession* session, WORD format) {
    // The exchange empties the slot in the same step, so two threads cannot be handed the same
    // context.
    auto* context = Spare().kept.exchange(nullptr);
    if (!context) context = static_cast<ConvertContext13*>(calloc(1, sizeof(ConvertContext13)));
    if (!context) {
        tolvo::CountHeapRefusal();
        return nullptr;
    }
    context->session = session;
    context->format = format;
    return context;
}

void FreeExportItemContext(ConvertContext13* context) {
    if (!context) return;
    export_item_group* groups[] = {&context->main, &context->link, &context->parent, &context->response};
    WORD written[4];
    // Measured before the release below, which clears the text pointers: a record past the count
    // that holds nothing but texts would afterwards pass for untouched and escape the count.
    for (int g = 0; g < 4; ++g) written[g] = WrittenRecords(*groups[g]);
    // Needs the session still set, and must come before the memset, which wipes the pointers it
    // frees.
    DeallocateCtxItemsContents(context);
    for (int g = 0; g < 4; ++g) {
        memset(groups[g]->items, 0, written[g] * sizeof(ITER_ITEM));
        groups[g]->count = 0;
    }
    context->session = nullptr;
    context->system_fields = 0;
    context->format = 0;
    ConvertContext13* none = nullptr;
    // Done last, since another thread may take the context as soon as it is in the slot. If the
    // slot is already filled, this context is freed instead.
    if (!Spare().kept.compare_exchange_strong(none, context)) free(context);
}

// Frees the texts and formulas of the four groups but leaves the counts and the other members
// alone. Without a session it refuses, as the texts are handed back through it.
WORD DeallocateCtxItemsContents(ConvertContext13* context) {
    if (!context || !context->session) return (WORD)kBadArgument;
    /* Records are filled from the first on (a reading cut short leaves its
     * copies past the count): past the count, the first record never
     * written ends those that may hold copies, and the rest of the group's
     * thousand is not read. */
    for (export_item_group* group : {&context->main, &context->link, &context->parent, &context->response}) {
        for (WORD i = 0; i < EXPORT_GROUP_ITEMS; ++i) {
            if (i >= group->count && NeverWritten(group->items[i])) break;
            FreeRecord(context->session, group->items[i]);
        }
    }
    OrvekFreeUpExcess(context->session, 1, 4096);
    return 0;
}

// Reads definitions numbered from first up to, but not including, limit, and no further than 999.
// The first one without a name ends the list. *count is set only when the reading completes; with
// no format document, or on an error, it keeps its former value.
WORD ParseIterFieldDefinitions(LSXLsiSession* session, NOTEHANDLE formatDocument, const char* prefix, WORD first,
                               WORD limit, WORD format, WORD* count, ITER_ITEM* records) {
    if (!formatDocument) return 0;
    if (!prefix || !*prefix || strlen(prefix) > 8 || !count || !records) return (WORD)kNotFound;
    WORD written = 0;
    for (WORD n = first; n <= 999 && n < limit && written < EXPORT_GROUP_ITEMS; ++n) {
        std::string base = std::string(prefix) + std::to_string(n);
        std::string name = Trim(ReadText(formatDocument, base + "Name", 63));
        if (name.empty()) break;
        std::string type = Trim(ReadText(formatDocument, base + "Type", 255));
        // A length that is missing, not a number, negative or too large becomes the maximum.
        long length = atol(ReadText(formatDocument, base + "Len", 10).c_str());
        std::string formula = Trim(ReadText(formatDocument, base + "Formula", 2047));
        // With no formula the name stands in for it and goes through the same tests below.
        if (formula.empty()) formula = name;
        ITER_ITEM& item = records[written];
        item.flags = ITEM_LISTED;
        item.minimum = EXPORT_NO_MINIMUM;
        item.maximum = EXPORT_NO_MAXIMUM;
        item.length = length <= 0 || length > EXPORT_MAX_LENGTH ? EXPORT_MAX_LENGTH : (DWORD)length;
        std::string source = name, output;
        bool ok = true;
        if (strcasecmp(type.c_str(), "Literal") == 0) {
            item.flags |= ITEM_LITERAL;
            ok &= SetItemText(session, &item.default_text, formula);
        } else if ((formula[0] == '#' || formula[0] == '!') && formula.size() >= 2) {
            // The special text itself becomes the source, and the definition's name is what the
            // output shows.
            source = formula;
            output = name;
            item.flags |= ITEM_SPECIAL_NAME;
        } else if (LooksLikeFormula(formula)) {
            item.formula = Compile(formula);
            if (!item.formula) {
                // The definition is dropped and written does not advance, so the next one reuses
                // this record: if definition 2 fails, definition 3 lands in record 1.
                item.flags = 0;
                continue;
            }
        } else {
            // The part before "[" is the output name: "Title[...]" gives "Title". The source stays
            // the definition's own name, except for a "$$" name, which is not read as an item and
            // takes this part as its source too.
            output = formula.substr(0, formula.find('['));
            if (name.compare(0, 2, "$$") == 0) source = output;
            ok &= ReadFieldDefinitionOptions(session, formula, item);
        }
        // Set before the type is applied, so that the letters H and M can still take it away.
        if (name.compare(0, 2, "$$") == 0) item.flags |= ITEM_STORE_ONLY;
        if (!ApplyTypeWord(type, item)) ApplyTypeLetters(type, item);
        std::string normal, objectName;
        /* Names are made valid in UTF-8 and kept in LMBCS, as stored. */
        if (!output.empty()) NormaliseOutputName(format, TextFromLMBCS(output), normal, &objectName);
        normal = TextToLMBCS(normal);
        ok &= SetItemText(session, &item.source, source);
        ok &= SetItemText(session, &item.object_name, TextToLMBCS(objectName));
        // An output name equal to the source is stored as empty text, not as a second copy.
        ok &= SetItemText(session, &item.output_name, normal == source ? std::string() : normal);
        if (!ok) return (WORD)kNoMemory;
        ++written;
    }
    *count = written;
    return 0;
}

// Callback for an item scan, called once per item with the context as its parameter. Returning 0
// lets the scan go on, also for items passed over: "$" names when system fields are not wanted,
// duplicates, and whatever comes once the group is full.
STATUS ListOfFieldsRoutine(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength,
                           void* contextPointer) {
    ConvertContext13* context = static_cast<ConvertContext13*>(contextPointer);
    if (!context || !name || !nameLength) return 0;
    export_item_group& group = context->main;
    std::string itemName(name, nameLength);
    if (group.count >= EXPORT_GROUP_ITEMS || (!context->system_fields && itemName[0] == '$')) return 0;
    WORD place = group.count;
    for (WORD i = 0; i < group.count; ++i) {
        const char* source = group.items[i].source ? group.items[i].source : "";
        // Compares only as many characters as the new name has, hence the length test below:
        // "Body" matches the start of "BodyText" but is no duplicate of it.
        int order = strncasecmp(itemName.c_str(), source, itemName.size());
        if (order == 0 && strlen(source) == itemName.size()) return 0; /* a duplicate */
        if (order < 0) {
            place = i;
            break;
        }
    }
    // Moves the later records up from the end, so that none is overwritten before it is copied.
    for (WORD i = group.count; i > place; --i) group.items[i] = group.items[i - 1];
    ITER_ITEM& item = group.items[place];
    // After the move this slot still holds the same pointers as the record behind it; clearing
    // them keeps two records from owning one text.
    item = ITER_ITEM{};
    // Counted before the texts are set, so a record left half filled by a failed allocation is
    // still within the count when the group is released.
    ++group.count;
    // The value begins with its type word, copied out because the address may not be aligned. A
    // shorter value leaves the type unknown, for CheckItemsForTypes to look up.
    if (valueLength >= 3 && value) {
        WORD type = 0;
        memcpy(&type, value, sizeof type);
        if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) item.flags |= ITEM_RICH_TEXT;
        item.flags |= ITEM_TYPE_KNOWN;
    }
    std::string output;
    if (islower((unsigned char)itemName[0]) && (item.flags & ITEM_RICH_TEXT) && IsThisATag(itemName.c_str())) {
        output = itemName;
        output[0] = (char)toupper((unsigned char)output[0]);
    }
    if ((context->format & EXPORT_FORMAT_XML) && context->format != EXPORT_FORMAT_JSON) {
        /* Made an element name character by character, in UTF-8: a letter
         * beyond ASCII stays, whatever bytes LMBCS gives it. */
        const std::string base = TextFromLMBCS(output.empty() ? itemName : output);
        // Builds the element name one character at a time: "$Total Cost" becomes "_Total-Cost",
        // and "Sub$Total" becomes "Sub.Total", as "$" turns into a dot anywhere but at the start.
        std::string element;
        bool changed = false;
        for (size_t i = 0, size = 1; i < base.size(); i += size) {
            const char c = base[i];
            size = 1;
            if ((unsigned char)c >= 0x80) {
                // Sets size to the bytes the character takes, so the loop steps over it whole and
                // a refused one gives a single "_".
                const unsigned point = ExportNameCharacter(base, i, &size);
                const bool good = ExportNameMayHold(point, i == 0);
                element += good ? base.substr(i, size) : std::string(1, '_');
                changed |= !good;
                continue;
            }
            bool good = isalpha((unsigned char)c) || isdigit((unsigned char)c) || c == '_' ||
                        (i > 0 && (c == '-' || c == '.'));
            element += good ? c : c == '$' && i > 0 ? '.' : c == ' ' && i > 0 ? '-' : '_';
            changed |= !good;
        }
        if (changed) output = TextToLMBCS(element);
    }
    // The source keeps the name as scanned, for finding the item again; only the output name
    // carries the changes.
    bool ok = SetItemText(context->session, &item.source, itemName);
    if (!output.empty()) ok &= SetItemText(context->session, &item.output_name, output);
    return ok ? 0 : kNoMemory;
}

// Settles the types the scan or the definitions left open, by asking the note. An item the note
// lacks, or one of type 0, stays unmarked, so a later call with another note can still settle it.
WORD CheckItemsForTypes(NOTEHANDLE note, ConvertContext13* context) {
    if (!context) return 0;
    for (WORD i = 0; i < context->main.count; ++i) {
        ITER_ITEM& item = context->main.items[i];
        if ((item.flags & (ITEM_TYPE_KNOWN | ITEM_RICH_TEXT)) || !item.source || !*item.source) continue;
        WORD type = 0;
        if (NSFItemInfo(note, item.source, (WORD)strlen(item.source), nullptr, &type, nullptr, nullptr) ||
            type == 0)
            continue;
        if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) item.flags |= ITEM_RICH_TEXT;
        item.flags |= ITEM_TYPE_KNOWN;
    }
    return 0;
}
