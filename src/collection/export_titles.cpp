/* Titles and categories of a collection's entries: from formulas or item
 * names, escaped for markup and cut without splitting a character
 * reference, with the category list grouping entries in order of first
 * appearance. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <string_view>

#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/numbers.h"
#include "base/status.h"
#include "collection/export.h"
#include "session/dates.h"
#include "session/formulatext.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/props.h"

namespace {

// Gives collection entries a title and up to two category texts, and chains entries that share the
// same pair of categories. SetTitleAndCats gathers its settings in a title_job and compiles the
// formulas once, before any note is opened. A setting holding a double quote, @ or opening
// parenthesis is taken as a formula; other text is an item name. For each note, ValueOf fetches
// the text, and Convert and CutTitle bring it to its stored form and size. Compute handles started
// by Prepare stay open across the whole pass, so each later exit has to go through StopAll.
bool IsFormula(const std::string& text) { return text.find_first_of("\"@(") != std::string::npos; }

/* A prepared computation of text; 0 with the message reported on failure. */
STATUS Prepare(const std::string& text, const char* what, HCOMPUTE* compute) {
    // The compiler takes its length as a WORD, so a text above 65535 bytes is refused before the
    // cast could shorten it. The wording in problem follows the stage reached: compiling first,
    // then starting the computation.
    FORMULAHANDLE compiled = 0;
    WORD length = 0;
    STATUS error = 0;
    STATUS status = text.size() > 0xFFFF ? kValueTooBig
                                         : NSFFormulaCompile(nullptr, 0, text.data(), (WORD)text.size(), &compiled,
                                                             &length, &error, nullptr, nullptr, nullptr, nullptr);
    const char* problem = "failed to compile";
    if (!status) {
        void* body = OSLockObject(compiled);
        status = body ? NSFComputeStart(COMPUTE_NOFLAGS, body, compute) : kNoMemory;
        if (body) OSUnlockObject(compiled);
        OSMemFree(compiled);
        problem = "may be corrupted";
    }
    if (status) {
        std::string message = std::string("RAVIK: ") + what + " formula '" + text + "' " + problem + ".";
        OrvekPostMessage(message.c_str());
        AddInLogMessageText("%s", status, message.c_str());
    }
    return status;
}

/* The formula's result as text, by result type. */
std::string Evaluate(HCOMPUTE compute, NOTEHANDLE note, WORD dateMode) {
    DHANDLE result = 0;
    WORD length = 0;
    // A failed evaluation and one without a result both give an empty text, which the caller
    // treats like an empty item.
    if (NSFComputeEvaluate(compute, note, &result, &length, nullptr, nullptr, nullptr) || !result) return "";
    std::string out;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(result));
    if (p && length >= 2) {
        WORD type = 0;
        memcpy(&type, p, 2);
        const BYTE* value = p + 2;
        // The result starts with a two-byte type, so size counts only the value behind it. Each
        // fixed-size branch checks size before copying, and memcpy is used because the value need
        // not be aligned.
        DWORD size = length - 2u;
        char text[256] = {0};
        if (type == TYPE_TIME && size >= sizeof(TIMEDATE)) {
            TIMEDATE when;
            memcpy(&when, value, sizeof when);
            WORD n = 0;
            // When the ISO conversion returns 0, the platform's own date text is used instead,
            // ended by hand at the length it reports.
            if (!ConvertTIMEDATEToISODate(&when, text, &n, dateMode)) {
                WORD m = 0;
                ConvertTIMEDATEToText(nullptr, nullptr, &when, text, 80, &m);
                text[m] = 0;
            }
            out = text;
        } else if (type == TYPE_NUMBER && size >= sizeof(double)) {
            double d;
            memcpy(&d, value, sizeof d);
            RoundTripNumber(d, text);
            out = text;
        } else if (type == TYPE_NUMBER_RANGE && size >= 4 + sizeof(double)) {
            double d;
            // Two WORD counts, four bytes in all, stand before the numbers of a range. Only the
            // first number becomes the text.
            memcpy(&d, value + 4, sizeof d);
            RoundTripNumber(d, text);
            out = text;
        } else if (type == TYPE_TEXT) {
            out.assign(reinterpret_cast<const char*>(value), size);
            while (!out.empty() && out.back() == 0) out.pop_back();
            // Zero bytes at both ends are dropped and inner ones become spaces, so the bytes 0, A,
            // 0, B, 0 give "A B".
            size_t lead = out.find_first_not_of('\0');
            out = lead == std::string::npos ? "" : out.substr(lead);
            for (char& c : out)
                if (!c) c = ' ';
        } else if (type == TYPE_TEXT_LIST) {
            std::string joined(65342, '\0');
            // The test fails only for a return above 65342, the size of the buffer; the text then
            // stays empty. Any larger WORD has its top bits set, so the first half of the test
            // cannot let it through.
            WORD n = ExtractTextList(value, size, &joined[0], ";", 65342);
            if (!(n & 0xC000) || n <= 65342) out = joined.c_str();
        }
    }
    if (p) OSUnlockObject(result);
    OSMemFree(result);
    return out;
}

/* Cut to at most 62 characters; a cut that meets the ";" of a character
 * reference takes the whole reference. */
std::string CutTitle(std::string text) {
    // With 60 plain characters followed by "&lt;" the size is 64. Removing the ";" finds the "&"
    // at 60 and resizes to 60, so the result can be shorter than 62.
    while (text.size() > 62) {
        char last = text.back();
        text.pop_back();
        if (last == ';') {
            size_t amp = text.rfind('&');
            if (amp != std::string::npos) text.resize(amp);
        }
    }
    return text;
}

/* The first 63 bytes (whole characters) of a stored value for output: in the character set
 * given, held to 62 bytes at a whole UTF-8 character; else with markup
 * escaped (CutTitle holds it to 62 without a cut reference). */
std::string Convert(const std::string& value, WORD csid) {
    std::string cut = value.substr(0, LMBCSWholeCharacters(value, 63));
    if (csid) {
        std::string out;
        // Text that cannot be converted is returned in its original character set, already cut to
        // whole characters.
        if (!LMBCSInCharacterSet(cut.data(), cut.size(), csid, out)) return cut;
        if (csid == NLS_CS_UTF8 && out.size() > 62) {
            // Conversion can lengthen the text. The loop steps back while the byte at end is a
            // continuation byte: with a two-byte character at 61 and 62, end moves to 61 and the
            // character is dropped whole.
            size_t end = 62;
            while (end > 0 && ((unsigned char)out[end] & 0xC0) == 0x80) end--;
            out.resize(end);
        }
        return out;
    }
    std::string out;
    AppendXMLEscaped(out, cut);
    return out;
}

// Settings and compute handles of one SetTitleAndCats call. A zero handle makes ValueOf read the
// matching text as an item name, and a csid of 0 makes Convert escape markup instead of changing
// the character set.
struct title_job {
    std::string title, category1, category2;
    HCOMPUTE title_formula = 0, category1_formula = 0, category2_formula = 0;
    bool allow_blanks = true;
    WORD csid = 0;
    WORD date_mode = 0;
};

/* A title item's text: the platform cuts on the byte, so a few more are read
 * and the text is cut after its last whole character within 63 bytes. */
constexpr size_t kTitleRead = 63 + 8;

// The reported length is capped at kTitleRead, 71 bytes, and the text also ends at its first zero
// byte, so reading stays inside the caller's buffer.
std::string WholeTitleText(const char* text, WORD n) {
    const std::string_view read(text, strnlen(text, n < kTitleRead ? n : kTitleRead));
    return std::string(read.substr(0, LMBCSWholeCharacters(read, 63)));
}

// A prepared formula takes precedence over the item name. Several values of an item are joined by
// commas. Formula results come back at full length and are shortened later by Convert.
std::string ValueOf(NOTEHANDLE note, HCOMPUTE formula, const std::string& itemName, const title_job& job) {
    if (formula) return Evaluate(formula, note, job.date_mode);
    if (itemName.empty()) return "";
    char text[kTitleRead + 1] = {0};
    WORD n = NSFItemConvertToText(note, itemName.c_str(), text, sizeof text, ',');
    return WholeTitleText(text, n);
}

// Each handle is zeroed after it is stopped, so a second call does nothing. Handles that were not
// prepared are skipped, which lets this run after a partly failed preparation.
void StopAll(title_job& job) {
    for (HCOMPUTE* c : {&job.title_formula, &job.category1_formula, &job.category2_formula}) {
        if (*c) NSFComputeStop(*c);
        *c = 0;
    }
}

// Missing properties, a missing key and an empty value all give "", so callers cannot tell them
// apart.
std::string Option(const char* properties, const char* key) {
    char value[256] = {0};
    if (!properties || !ExtractProperty_s(properties, key, value, 255)) return "";
    return value;
}

}  // namespace

WORD OrvekCollection::SetTitleAndCats(const char* title, const char* category1, const char* category2,
                                      const char* properties) {
    if (!first_entry) return (WORD)kNotFound;
    // Every entry reached here gets its annotation before any title is written. The later loops
    // follow the plain next links and skip entries without one.
    for (orvek_collection* e = first_entry->GetNext(1, 1); e; e = e->GetNext(0, 1))
        if (!e->Annotate()) return (WORD)kBadArgument;
    title_job job;
    // An argument that is not null wins over the property even when it is empty. The Category2
    // property counts only when the caller passed neither category, and a second category without
    // a first is dropped.
    job.title = title ? title : Option(properties, "Title=");
    job.category1 = category1 ? category1 : Option(properties, "Category1=");
    job.category2 = category2 ? category2 : (!category1 ? Option(properties, "Category2=") : "");
    if (job.category1.empty()) job.category2.clear();
    job.allow_blanks = strcasecmp(Option(properties, "AllowBlanks=").c_str(), "No") != 0;
    std::string charset = Option(properties, "Charset=");
    // A missing Charset or XHTML leaves csid at 0, which selects escaped markup.
    if (!charset.empty() && strcasecmp(charset.c_str(), "XHTML") != 0) job.csid = CSIDFromString(charset.c_str(), 0);
    // Missing or non-numeric text gives 0, and a number outside 0 to 7, such as 9, also falls back
    // to 0.
    long mode = atol(Option(properties, "ISODate=").c_str());
    job.date_mode = mode >= 0 && mode <= 7 ? (WORD)mode : 0;

    bool needTitle = false, needCategory = false;
    for (orvek_collection* e = first_entry; e; e = e->next) {
        if (!e->annotation) continue;
        needTitle |= !e->annotation->title[0];
        needCategory |= !e->annotation->category;
    }
    STATUS status = 0;
    if (needTitle && IsFormula(job.title)) status = Prepare(job.title, "Title", &job.title_formula);
    if (!status && needCategory && IsFormula(job.category1)) {
        status = Prepare(job.category1, "Category", &job.category1_formula);
        if (!status && IsFormula(job.category2)) status = Prepare(job.category2, "Category 2", &job.category2_formula);
    }
    if (status) {
        StopAll(job);
        return (WORD)status;
    }
    DWORD opened = 0;
    for (orvek_collection* e = first_entry; e; e = e->next) {
        if (!e->annotation || !GetAvailableDatabase(&e->link.File, 1) || !db_handles[current_slot]) continue;
        NOTEHANDLE note = 0;
        if (NSFNoteOpenByUNID(db_handles[current_slot], &e->link.Note, 0, &note)) continue;
        // Only notes that opened are counted. If the second of three fails to open, the third
        // becomes "Document 2" when it needs a numbered title.
        ++opened;
        std::string value = ValueOf(note, job.title_formula, job.title, job);
        if (value.empty() && !job.allow_blanks) {
            char text[kTitleRead + 1] = {0};
            WORD n = NSFItemGetText(note, "Title", text, sizeof text);
            if (!n) n = NSFItemGetText(note, "Subject", text, sizeof text);
            if (n)
                value = WholeTitleText(text, n);
            else
                value = "Document " + std::to_string(opened);
        }
        std::string stored = CutTitle(Convert(value, job.csid));
        // Clearing the array first removes the rest of a longer earlier title; the new one has at
        // most 62 bytes.
        memset(e->annotation->title, 0, sizeof e->annotation->title);
        memcpy(e->annotation->title, stored.data(), stored.size());
        std::string first = job.category1.empty() ? "" : Convert(ValueOf(note, job.category1_formula, job.category1, job), job.csid).substr(0, 63);
        std::string second = job.category2.empty() ? "" : Convert(ValueOf(note, job.category2_formula, job.category2, job), job.csid).substr(0, 63);
        NSFNoteClose(note);
        if (first.empty()) continue;
        // Both texts must match, so "A" with "x" and "A" with "y" are separate categories. Nodes
        // already in the collection's list are searched too.
        category_info* node = first_category;
        while (node && (first != node->category1 || second != node->category2)) node = node->next;
        if (node) {
            // The entry is linked behind the category's current last one, which keeps each chain
            // in collection order.
            if (node->last_entry && node->last_entry->annotation) node->last_entry->annotation->next_in_category = e;
            node->last_entry = e;
        } else {
            node = new (kCounted) category_info();
            if (!node) break;
            memcpy(node->category1, first.data(), first.size());
            memcpy(node->category2, second.data(), second.size());
            node->first_entry = node->last_entry = e;
            if (last_category) last_category->next = node;
            else first_category = node;
            last_category = node;
        }
        e->annotation->category = node;
        e->annotation->next_in_category = nullptr;
    }
    StopAll(job);
    return 0;
}
