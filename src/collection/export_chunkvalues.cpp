/* Values of rich-text items that name a chunk and a selector: a count of
 * targets ("#"), or chunk properties ("%" numbers, "$" texts), one value or,
 * in JSON and XML with the letters A or O, one member per target of the
 * selection ("Table_1", "Table_2", ...). */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base/numbers.h"
#include "chunk/chunk.h"
#include "collection/export_writer.h"
#include "item/rtitem.h"
#include "records/scans.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

/* More targets than any field holds: counting stops here. */
constexpr long kTargetLimit = 65535;

struct chunk_guard {
    OrvekRTChunk* chunk;
    ~chunk_guard() {
        if (chunk) DestroyRTChunk(chunk);
    }
};

bool Exists(OrvekRTItem& field, const std::string& definition) {
    chunk_guard g{field.DefineChunk(definition.c_str())};
    return g.chunk && g.chunk->Exists();
}

/* Targets "<type> 1", "<type> 2", ... inside the selection (prefix: the
 * selection's definition and "; ", or nothing for the whole item). */
long CountTargets(OrvekRTItem& field, const std::string& prefix, const std::string& type) {
    long n = 0;
    while (n < kTargetLimit && Exists(field, prefix + type + " " + std::to_string(n + 1))) n++;
    return n;
}

/* The last clause of the definition, cut at its first blank. */
std::string TargetName(const std::string& definition) {
    size_t semi = definition.rfind(';');
    std::string clause = semi == std::string::npos ? definition : definition.substr(semi + 1);
    size_t start = clause.find_first_not_of(' ');
    if (start == std::string::npos) return definition;
    clause.erase(0, start);
    size_t blank = clause.find(' ');
    if (blank != std::string::npos) clause.resize(blank);
    return clause;
}

std::string NumberText(double value, bool boolean) {
    if (boolean) return value != 0 ? "true" : "false";
    return RoundTripNumber(value);
}

/* One property of a target (or of the whole item), escaped for the format.
 * Properties come through the chunk-property readers; unset, texts read
 * empty and numbers 0. */
std::string Property(export_run& run, OrvekRTItem& field, const std::string& target, const std::string& name,
                     bool number, bool boolean, bool* isText, bool escape = true) {
    chunk_guard g{target.empty() ? nullptr : field.DefineChunk(target.c_str())};
    OrvekRTChunk* chunk = g.chunk ? g.chunk : field.default_chunk;
    *isText = !number;
    if (number)
        return NumberText(chunk && ExportChunkProperties.number ? ExportChunkProperties.number(chunk, name.c_str()) : 0,
                          boolean);
    char buffer[201] = "";
    if (chunk && ExportChunkProperties.text) ExportChunkProperties.text(chunk, name.c_str(), buffer, 200);
    std::string out;
    const std::string text = LMBCSToUTF8(buffer, strnlen(buffer, 200));
    if (!escape) return text;
    if (IsJSON(run))
        AppendJSONEscaped(out, text);
    else
        AppendXMLText10(out, text);
    if (out.size() > 240) {
        size_t n = 240;
        while (n > 0 && ((unsigned char)out[n] & 0xC0) == 0x80) n--;
        out.resize(n);
    }
    return out;
}

/* Names from the item list as a quoted JSON key or an XML name. */
std::string JSONKey(const std::string& name) {
    std::string out = "\"";
    AppendJSONEscaped(out, name);
    return out + "\"";
}

std::string XMLName(const std::string& name) {
    std::string clean;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (letter || (digit && !clean.empty())) clean += c;
    }
    return clean.empty() ? std::string("Value") : clean.substr(0, 63);
}

/* A parameter text "$name" or "%name" as name and kind. */
void SplitParameter(const char* parameter, std::string& name, bool& number) {
    number = parameter[0] == '%';
    name = parameter[0] == '%' || parameter[0] == '$' ? parameter + 1 : parameter;
}

/* A parameter named as the selector or an earlier parameter: its member
 * (or attribute) would be written twice, so it is left out. */
bool Repeated(const export_run& run, const ITER_ITEM& item, int i) {
    auto key = [&run](const char* text) {
        std::string name;
        bool number;
        SplitParameter(text, name, number);
        return IsJSON(run) ? name : XMLName(name);
    };
    const std::string name = key(item.parameters[i]);
    const std::string selector = item.selector ? item.selector : "";
    if (name == (IsJSON(run) ? selector : XMLName(selector))) return true;
    for (int j = 0; j < i; j++)
        if (key(item.parameters[j]) == name) return true;
    return false;
}

/* One target's members (parameters, then the selector) in JSON or XML. */
void AppendTarget(export_run& run, OrvekRTItem& field, const ITER_ITEM& item, const std::string& targetName, int n,
                  std::string& out) {
    const bool json = IsJSON(run), array = item.flags & ITEM_ARRAY, r = item.flags & ITEM_LETTER_R;
    const std::string target = targetName + " " + std::to_string(n);
    const std::string label = targetName + "_" + std::to_string(n);
    bool start = true, isText = false;
    for (int i = 0; i < EXPORT_PARAMETERS && item.parameters[i]; i++) {
        if (Repeated(run, item, i)) continue;
        std::string name;
        bool number;
        SplitParameter(item.parameters[i], name, number);
        const std::string value = Property(run, field, target, name, number, false, &isText);
        if (json) {
            if (!array && start) out += JSONKey(label) + ": {";
            if (array && !r && start) out += "{";
            if (array && r)
                out += isText ? "\"" + value + "\", " : value + ", ";
            else
                out += JSONKey(name) + ": " + (isText ? "\"" + value + "\"" : value) + ", ";
        } else {
            if (array && start) out += "<" + XMLName(label) + ">";
            out += "<" + XMLName(name) + ">" + value + "</" + XMLName(name) + ">";
        }
        start = false;
    }
    const std::string selector = item.selector ? item.selector : "";
    const bool number = item.selector_kind == 3;
    const std::string value = Property(run, field, target, selector, number, item.flags & ITEM_BOOLEAN, &isText);
    const std::string shown = isText ? "\"" + value + "\"" : value;
    if (json) {
        if (start)
            out += array ? shown : JSONKey(label) + ": " + shown;
        else if (array && r)
            out += shown;
        else
            out += JSONKey(selector) + ": " + shown + "}";
    } else {
        out += "<" + XMLName(selector) + ">" + value + "</" + XMLName(selector) + ">";
        if (array && !start) out += "</" + XMLName(label) + ">";
    }
}

/* The whole item's properties as one object: JSON members, or an XML "Obj"
 * element with the parameters as attributes. */
std::string WholeItemObject(export_run& run, OrvekRTItem& field, const ITER_ITEM& item) {
    const bool json = IsJSON(run), array = item.flags & ITEM_ARRAY, r = item.flags & ITEM_LETTER_R;
    std::string out = json ? (array ? "[" : "{") : "";
    bool isText = false, any = false;
    for (int i = 0; i < EXPORT_PARAMETERS && item.parameters[i]; i++) {
        if (Repeated(run, item, i)) continue;
        std::string name;
        bool number;
        SplitParameter(item.parameters[i], name, number);
        const std::string value = Property(run, field, "", name, number, false, &isText);
        if (!json) {
            if (!any) out += "<Obj";
            out += " " + XMLName(name) + "=\"" + value + "\"";
        } else if (array && r) {
            out += isText ? "\"" + value + "\", " : value + ", ";
        } else {
            if (array && !any) out += "{";
            out += JSONKey(name) + ": " + (isText ? "\"" + value + "\"" : value) + ", ";
        }
        any = true;
    }
    const std::string selector = item.selector ? item.selector : "";
    const std::string value =
        Property(run, field, "", selector, item.selector_kind == 3, item.flags & ITEM_BOOLEAN, &isText);
    const std::string shown = isText ? "\"" + value + "\"" : value;
    if (!json)
        out += any ? ">" + value + "</Obj>" : "<Obj>" + value + "</Obj>";
    else if (array && (!any || r))
        out += shown;
    else if (array)
        out += JSONKey(selector) + ": " + shown + "}";
    else
        out += JSONKey(selector) + ": " + shown;
    if (json) out += array ? "]" : "}";
    return out;
}

}  // namespace

bool ExportChunkSelector(const ITER_ITEM& item) {
    return item.selector && *item.selector && item.selector_kind >= 2 && item.selector_kind <= 4;
}

bool ExportChunkValue(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text, bool* bare) {
    text.clear();
    *bare = true;
    const char* source = item.source ? item.source : "";
    OrvekRTItem field(run.session);
    if (!*source || field.ConnectBackend(writer.note, source, 0) != 0 || !field.default_chunk) return true;
    const char* unit = ExportUnitChunk(writer, source);
    std::string definition = unit ? unit : item.chunk_definition ? item.chunk_definition : "";
    if (strcasecmp(definition.c_str(), "Everything") == 0) definition.clear();
    const std::string selector = item.selector;
    const bool missing = !definition.empty() && !Exists(field, definition);
    if (item.selector_kind == 2) {
        /* A count is a number in every format. */
        if (missing) {
            text = "0";
            return true;
        }
        text = std::to_string(CountTargets(field, definition.empty() ? "" : definition + "; ", selector));
        return true;
    }
    const bool number = item.selector_kind == 3, boolean = item.flags & ITEM_BOOLEAN;
    if (strcasecmp(selector.c_str(), "Convertible") == 0) {
        /* Convertible: nothing of the marked kinds in the item. */
        if (missing) {
            *bare = false;
            return true;
        }
        text = NumberText(IncludesForbiddenContent(&field, "+", nullptr) == 0 ? 1 : 0, boolean);
        return true;
    }
    const bool assembled = (IsJSON(run) || IsXML(run)) && (item.flags & (ITEM_ARRAY | ITEM_OBJECT));
    bool isText = false;
    if (missing) {
        *bare = false; /* no such selection: an empty value */
        return true;
    }
    if (!assembled) {
        text = Property(run, field, definition, selector, number, boolean, &isText, false);
        *bare = !isText;
        return true;
    }
    const bool json = IsJSON(run), array = item.flags & ITEM_ARRAY;
    if (definition.empty()) {
        text = WholeItemObject(run, field, item);
        return true;
    }
    const std::string targetName = TargetName(definition);
    const long count = CountTargets(field, "", targetName);
    if (count <= 0) return true;
    std::string out = json ? (array ? "[" : "{") : "";
    for (long n = 1; n <= count; n++) {
        if (json && n > 1) out += ",";
        AppendTarget(run, field, item, targetName, (int)n, out);
    }
    /* Not cut to the item's length: a cut object would not parse. */
    if (json) out += array ? "]" : "}";
    text = out;
    return true;
}

void WriteChunkValue(export_run& run, const char* element, const std::string& text, bool bare, bool assembled) {
    std::string out;
    if (IsJSON(run)) {
        if (bare) {
            out = text.empty() ? std::string("\"\"") : text;
        } else {
            out = "\"";
            AppendJSONEscaped(out, text);
            out += '"';
        }
    } else if (IsXML(run)) {
        if (assembled)
            out = text;
        else
            AppendXMLText10(out, text);
        out += "</";
        out += element;
        out += ">\n";
    } else {
        AppendExportCSVText(out, text, run.separator.empty() ? ',' : run.separator[0], false);
    }
    Put(run, out);
}
