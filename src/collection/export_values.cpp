/* Typed item values of the export: texts, Boolean words, numbers with
 * their bounds, times and the lists of each, turned into the value text
 * that the writing step escapes and frames. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <vadav/time.h>

#include "base/bytes.h"
#include "base/numbers.h"
#include "collection/export_writer.h"
#include "session/dates.h"
#include "session/ids.h"
#include "session/outbuf.h"
#include "session/props.h"

namespace {

// Turns the stored bytes of one item into the text, type and entry count of an export_value.
// ExportTypedValue reads the bytes through a ByteReader and chooses the conversion by type. Single
// numbers pass through Bounded, which can change the item's bounds and write to the collection's
// log, while Boolean items become words through ExportBooleanWord. List entries are joined with
// separators that depend on the output format, so the later framing step has to know the same
// separators. ExportJSONNumbers works apart from this, on number text already joined by commas.
bool OneOf(std::string_view text, const char* letters) {
    return text.size() == 1 && strchr(letters, text[0]) != nullptr;
}

bool Contains(const std::string& text, const char* word) { return stristr(text.c_str(), word) != nullptr; }

/* Position of the first case-insensitive hit, or npos. */
size_t Find(const std::string& text, const char* word) {
    const char* hit = stristr(text.c_str(), word);
    return hit ? (size_t)(hit - text.c_str()) : std::string::npos;
}

// Writes nothing without a collection, an open log file and a log level other than 0. The clamping
// in Bounded happens either way.
void LogBound(export_run& run, const ITER_ITEM& item, double before, double bound, const char* side) {
    OrvekCollection* collection = run.collection;
    if (!collection || !collection->log_file || collection->log_level == 0) return;
    fprintf(collection->log_file, "%s field '%s' value of %f %s of %f. Adjusted.\n", run.export_name.c_str(),
            item.source ? item.source : "", before, side, bound);
}

/* Clamps the number into the item's bounds (resetting unusable bounds). */
double Bounded(export_run& run, ITER_ITEM& item, double number) {
    // A maximum of 0 counts as not set, and a minimum that is not below the maximum makes the pair
    // unusable. The reset is stored in the item, so later values see it too.
    if (item.maximum == 0 || !(item.minimum < item.maximum)) {
        item.minimum = -9999999.0;
        item.maximum = EXPORT_NO_MAXIMUM;
        return number;
    }
    // A minimum of -9999999 or a maximum of 9999999 and beyond means no limit on that side. With
    // bounds 1 and 10, 0.5 becomes 1 and 12 becomes 10; a NaN fails both comparisons and passes
    // unchanged.
    if (number < item.minimum && item.minimum > -9999999.0) {
        LogBound(run, item, number, item.minimum, "below minimum");
        return item.minimum;
    }
    if (number > item.maximum && item.maximum < 9999999.0) {
        LogBound(run, item, number, item.maximum, "above maximum");
        return item.maximum;
    }
    return number;
}

std::string Number(double value) { return RoundTripNumber(value); }

}  // namespace

std::string ExportJSONNumbers(std::string_view text) {
    /* A value that is not finite ("nan", "inf") is no JSON number: null instead. */
    std::string out;
    size_t start = 0;
    // Running while start equals the size gives a last empty token after a trailing comma, and one
    // for empty text. So "1,nan,3" becomes "1,null,3", and "" becomes "null".
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view token = text.substr(start, end - start);
        // This checks characters, not number grammar: e and E are allowed for exponents, while the
        // letters of "nan" and "inf" are not.
        const bool finite = !token.empty() && token.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
        if (start) out += ',';
        if (finite)
            out += token;
        else
            out += "null";
        start = end + 1;
    }
    return out;
}

namespace {

std::string TimeText(const TIMEDATE& time, WORD dateMode, bool iso) {
    char text[DATE_TEXT_SIZE + 48] = "";
    WORD length = 0;
    // If the ISO form is not wanted, fails or comes back empty, the platform's text is used. The
    // length is reset first so that nothing from the failed attempt remains.
    if (iso && ConvertTIMEDATEToISODate(&time, text, &length, dateMode) && length) return std::string(text, length);
    length = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, 81, &length);
    return std::string(text, strnlen(text, length));
}

// A lone semicolon inside an entry does not match the JSON separator.
const char* Joint(const export_run& run) { return IsJSON(run) ? "];[" : ";"; }

/* Text list entries, each as value text, joined for the format. */
bool TextList(export_run& run, const ITER_ITEM& item, const BYTE* value, DWORD length, export_value& out) {
    ByteReader reader(value, length);
    const WORD count = reader.U16();
    std::vector<WORD> lengths(count);
    // All the lengths stand before the texts, which follow without gaps: "ab" and "c" are stored
    // as count 2, lengths 2 and 1, then "abc". A table that is cut short fails the whole list.
    for (WORD& n : lengths) n = reader.U16();
    if (!reader.ok()) return false;
    std::string joint = Joint(run);
    const bool cdata = IsXML(run) && run.use_cdata && (item.flags & ITEM_CDATA);
    if (IsXML(run) && run.separate_list_entries && cdata) {
        // Tags inside a CDATA section would be plain text, so entries there are parted by a single
        // mark character instead.
        joint = std::string(1, EXPORT_CDATA_ENTRY_JOINT);
    } else if (IsXML(run) && run.separate_list_entries) {
        const std::string element = ExportElementName(run, item);
        // Each joint closes one element and opens the next. For element Color, "red" and "blue"
        // become red, a closing tag, a line break, an opening tag and blue; the outermost pair is
        // not added here.
        joint = "</" + element + ">\n<" + element + ">";
    }
    for (WORD i = 0; i < count; i++) {
        const BYTE* text = reader.Span(lengths[i]);
        if (!text) break;
        if (i) out.text += joint;
        std::string entry = ExportTextValue((const char*)text, lengths[i], (item.flags & ITEM_CDATA) != 0);
        // The mark is removed from the entry's own text, so each one left in the result is a
        // border between entries.
        if (cdata) entry.erase(std::remove(entry.begin(), entry.end(), EXPORT_CDATA_ENTRY_JOINT), entry.end());
        out.text += entry;
        // The limit is tested after appending, so the text can exceed it by part of the last
        // entry.
        if (out.text.size() > EXPORT_MAX_LENGTH) break;
    }
    out.entries = count;
    return true;
}

}  // namespace

// Tests run from clear to vague and the first hit decides, so "yes, no" is true. Text without a
// known word is judged by its letters: no "f" means true, so "2" is true. "off" has an "f" but no
// positive hit and is false; in "tariff" the "t" comes before the "f", which makes it true.
const char* ExportBooleanWord(std::string_view view) {
    const std::string text(view);
    if (text.empty()) return "false";
    if (OneOf(text, "1tTyY")) return "true";
    if (Contains(text, "yes") || Contains(text, "true")) return "true";
    if (OneOf(text, "0fFnN")) return "false";
    if (Contains(text, "no") || Contains(text, "false")) return "false";
    const size_t f = Find(text, "f");
    size_t positive = std::string::npos;
    for (const char* word : {"t", "y", "pos", "certain"}) {
        positive = Find(text, word);
        if (positive != std::string::npos) break;
    }
    if (f == std::string::npos) return "true";
    if (positive == std::string::npos) return "false";
    return f < positive ? "false" : "true";
}

// False means the bytes ended too early for a type that needs them. An unknown type is no failure:
// it gives an empty text and true.
bool ExportTypedValue(export_run& run, ITER_ITEM& item, WORD type, const BYTE* value, DWORD length,
                      export_value& out) {
    out.type = type;
    out.entries = 1;
    ByteReader reader(value, length);
    switch (type) {
        case TYPE_TEXT: {
            out.text = ExportTextValue((const char*)value, length, (item.flags & ITEM_CDATA) != 0);
            if (item.flags & ITEM_BOOLEAN) {
                // The word is taken from the raw value, not from the text prepared above. The
                // Boolean flag wins when the number flag is set too.
                out.text = ExportBooleanWord(LMBCSToUTF8((const char*)value, strnlen((const char*)value, length)));
                out.bare = true;
            } else if (item.flags & ITEM_NUMBER) {
                // The stored value has no ending zero, which atof needs, so it is copied first.
                // Text without a number reads as 0 and is then clamped: "abc" with bounds 1 and 10
                // gives 1.
                const std::string raw((const char*)value, strnlen((const char*)value, length));
                out.text = Number(Bounded(run, item, atof(raw.c_str())));
                out.bare = true;
            }
            return true;
        }
        case TYPE_NUMBER: {
            double number = 0;
            reader.Bytes(&number, sizeof number);
            if (!reader.ok()) return false;
            // Bounds are applied before the Boolean test, so a 0 with a minimum of 1 becomes 1 and
            // reads as "true".
            number = Bounded(run, item, number);
            if (item.flags & ITEM_BOOLEAN)
                out.text = number == 0 ? "false" : "true";
            else
                out.text = Number(number);
            out.bare = true;
            return true;
        }
        case TYPE_NUMBER_RANGE: {
            const WORD entries = reader.U16();
            reader.U16(); /* range pairs are not written */
            for (WORD i = 0; i < entries && reader.ok(); i++) {
                double number = 0;
                reader.Bytes(&number, sizeof number);
                if (!reader.ok()) break;
                if (i) out.text += ',';
                out.text += Number(number);
            }
            out.entries = entries;
            out.bare = true;
            // A range with fewer numbers than its count fails, even though out.text already holds
            // those read.
            return reader.ok();
        }
        case TYPE_TIME: {
            TIMEDATE time{};
            reader.Bytes(&time, sizeof time);
            if (!reader.ok()) return false;
            out.text = TimeText(time, run.date_mode, true);
            return true;
        }
        case TYPE_TIME_RANGE: {
            const WORD entries = reader.U16();
            const WORD pairs = reader.U16();
            for (WORD i = 0; i < entries && reader.ok(); i++) {
                TIMEDATE time{};
                reader.Bytes(&time, sizeof time);
                if (!reader.ok()) break;
                if (i) out.text += Joint(run);
                // Times in a list use the platform's text form; the ISO form is tried just for
                // single times.
                out.text += TimeText(time, run.date_mode, false);
            }
            // The pairs are stored after all single times. Their text is joined by a plain
            // semicolon in every format, and they are not counted in entries.
            for (WORD i = 0; i < pairs && reader.ok(); i++) {
                TIMEDATE_PAIR pair{};
                reader.Bytes(&pair, sizeof pair);
                if (!reader.ok()) break;
                char text[164] = "";
                WORD n = 0;
                ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &n);
                if (!out.text.empty()) out.text += ';';
                out.text.append(text, strnlen(text, n));
            }
            out.entries = entries;
            return true;
        }
        case TYPE_TEXT_LIST:
            return TextList(run, item, value, length, out);
        case TYPE_NOTEREF_LIST: {
            const WORD entries = reader.U16();
            for (WORD i = 0; i < entries && reader.ok(); i++) {
                UNIVERSALNOTEID unid{};
                reader.Bytes(&unid, sizeof unid);
                if (!reader.ok()) break;
                char text[UNID_TEXT_SIZE];
                if (i) out.text += Joint(run);
                out.text += UNIDStringFromUNID(&unid, text);
            }
            out.entries = entries;
            // Several references in JSON are reported as a text list; a single one keeps its own
            // type.
            if (IsJSON(run) && entries > 1) out.type = TYPE_TEXT_LIST;
            return true;
        }
        default:
            out.text.clear();
            return true;
    }
}
