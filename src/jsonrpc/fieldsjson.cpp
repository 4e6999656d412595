/* Fields appended from JSON: the node and mode chosen, the entries walked
 * in order, each written at once as a paragraph, a table row or a table
 * column, through the chunk engine's operations. */
#include "jsonrpc/fieldsjson.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <vadav/item.h>
#include <vadav/nls.h>

#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "jsonrpc/jsondata.h"
#include "records/builders.h"
#include "records/fields.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The engine's operations the entries are written with. */
constexpr WORD kSetText = 10;
constexpr WORD kTextProperty = 2332;
// kRecordRowsMax is the last row number, not a count of records: further records start at row 3,
// so at most 198 of them follow the first.
constexpr size_t kVerticalMax = 254, kHorizontalMax = 20, kRecordRowsMax = 200;
constexpr size_t kNameMax = 63, kValueMax = 131, kItemTextMax = 2048, kFontMax = 63, kItemsMax = 4095;
// Equal to kHorizontalMax, so the widest horizontal table still has a slot for the text of its
// last column.
constexpr size_t kColumnTexts = 20;

enum class Layout { kPlain, kVertical, kHorizontal };

/* One field as it is written. */
struct Entry {
    std::string label;  /* without its suffix */
    std::string field;
    std::string type = "Text";
    std::string edit = "Editable";
    // Formulas and choices; an empty string means none and reaches the chunk as a null pointer
    // with length 0.
    std::string dv, it, iv, choices, description;
    // Points into the caller's JSON tree, so an entry must not outlive it; null for an item the
    // record lacks.
    const cJSON* value = nullptr; /* record mode: the member */
};

// One entry of "Items=": name finds the member in a record, title becomes the label and the field
// name. Without a title of its own it takes the name.
struct Item {
    std::string name;
    std::string title;
};

// Takes UTF-8 and gives LMBCS text limited to max; null gives an empty string. The returned count
// sets the length, so nothing here relies on a terminator.
std::string Lmbcs(const char* text, size_t max) {
    if (!text) return {};
    std::vector<char> out(max * 3 + 1);
    const WORD n = ConvertToLMBCS(nullptr, text, 0xFFFF, out.data(), (WORD)(max + 1), NLS_CS_UTF8);
    return std::string(out.data(), n);
}

std::string Label(const std::string& name, bool capitalize) {
    char label[kNameMax + 1];
    const WORD n = JSONNameToLabel(name.c_str(), capitalize, label, sizeof label);
    return std::string(label, n);
}

/* The first key present gives the font; present but empty, or none: the default. */
std::string Font(const char* first, const char* firstKey, const char* second, const char* secondKey,
                 const char* third, const char* thirdKey, const char* fallback) {
    char value[kFontMax + 1] = {0};
    const struct {
        const char* properties;
        const char* key;
    } order[] = {{first, firstKey}, {second, secondKey}, {third, thirdKey}};
    // The order of the table is the order of the search. A key that is found ends it even with an
    // empty value, so a later "Font=" is not looked at then.
    for (const auto& o : order) {
        if (o.properties && ExtractProperty_s(o.properties, o.key, value, kFontMax))
            return value[0] ? value : fallback;
    }
    return fallback;
}

// cJSON_GetObjectItem ignores case, so "FieldName" also finds "fieldname". A member that is not a
// string counts as absent; the text stays owned by the tree.
const char* StringMember(const cJSON* object, const char* name) {
    const cJSON* m = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(m) && m->valuestring ? m->valuestring : nullptr;
}

// Leaves out members with an empty name or one starting with "@". RecordEntries and RecordCount
// both use it for a record's own members, which keeps their results in step.
bool Shown(const cJSON* m) { return m->string && m->string[0] && m->string[0] != '@'; }

/* The node that describes the fields. */
const cJSON* SelectNode(const cJSON* root, const char* properties) {
    const cJSON* node = root;
    char path[256] = {0};
    if (!properties || !ExtractProperty_s(properties, "ChildOf=", path, sizeof path - 1) || !path[0]) return node;
    // strtok cuts path in place and keeps its position in static state, so nothing called in this
    // loop may use strtok itself. "a.b/c" gives the segments a, b and c.
    for (char* segment = strtok(path, "./\\"); segment; segment = strtok(nullptr, "./\\")) {
        // An array on the way is entered through its first object: in {"data":[{"x":{}}]} the path
        // "data.x" reaches x without naming an index.
        if (cJSON_IsArray(node) && cJSON_IsObject(node->child)) node = node->child;
        const cJSON* next = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, segment) : nullptr;
        // A segment that is not found is passed over and the search goes on from the same node, so
        // a wrong path ends at the deepest node it did reach.
        if (next) node = next;
    }
    while (cJSON_IsArray(node) && node->child && !cJSON_IsObject(node->child)) node = node->child;
    return node;
}

/* The record mode's field type of a value. */
void TypeOf(const cJSON* value, Entry* e) {
    // The type matters only to AppendField, that is in a design element; values written as text
    // are judged by ValueText instead. Strings, arrays and null keep the default "Text".
    if (cJSON_IsBool(value)) {
        e->type = "Radio button";
        e->choices = "true,false";
        // The default value is a formula, so the quotes belong to it: they make false a text
        // constant there.
        e->dv = "\"false\"";
    } else if (cJSON_IsNumber(value)) {
        e->type = "Number";
    } else if (cJSON_IsObject(value)) {
        // {"type":"richtext"} becomes a "Rich Text" field; an object with another type, or none,
        // stays "Text".
        const char* type = StringMember(value, "type");
        if (type && (strcasecmp(type, "richtext") == 0 || strcasecmp(type, "html") == 0 ||
                     strcasecmp(type, "multipart") == 0))
            e->type = "Rich Text";
    }
}

/* The entries of one record, in order: its members, and the members of a
 * member holding an object (of these the first passed over when it is
 * "type" or holds an object). */
std::vector<Entry> RecordEntries(const cJSON* record) {
    std::vector<Entry> out;
    for (const cJSON* m = record ? record->child : nullptr; m; m = m->next) {
        if (!Shown(m)) continue;
        const std::string name = Lmbcs(m->string, kNameMax);
        if (!cJSON_IsObject(m)) {
            Entry e;
            e.label = Label(name, true);
            e.field = name;
            e.value = m;
            TypeOf(m, &e);
            out.push_back(std::move(e));
            continue;
        }
        const std::string parent = Label(name, true);
        for (const cJSON* c = m->child; c; c = c->next) {
            // The test applies to the first child only, hence the comparison with m->child; an
            // object's leading "type" describes the object and is no field.
            if (c == m->child && ((c->string && strcasecmp(c->string, "type") == 0) || cJSON_IsObject(c))) continue;
            const std::string childName = Lmbcs(c->string, kNameMax);
            Entry e;
            e.label = parent;
            // The limits fit the label into 63 characters. A parent of 57 grows to 59, which
            // leaves 4 for the child's label. The ")" is added up to a length of 61, so the cut
            // below cannot remove it; a longer label is cut without one.
            if (e.label.size() < 58) e.label += " (";
            e.label += Label(childName, false);
            if (e.label.size() <= 61) e.label += ")";
            if (e.label.size() > kNameMax) e.label.resize(kNameMax);
            // The field of a nested member is named by its path: city inside address gives
            // "address.city", cut to 63 characters.
            e.field = (name + "." + childName).substr(0, kNameMax);
            e.value = c;
            TypeOf(c, &e);
            out.push_back(std::move(e));
        }
    }
    return out;
}

/* The number of fields of a record in a table. */
size_t RecordCount(const cJSON* record) {
    size_t n = 0;
    for (const cJSON* m = record->child; m; m = m->next) {
        if (!Shown(m)) continue;
        if (!cJSON_IsObject(m)) {
            ++n;
            continue;
        }
        // An object counts by its plain members and not for itself:
        // {"id":1,"address":{"type":"x","city":"y"}} gives 2, one for id and one for city.
        for (const cJSON* c = m->child; c; c = c->next)
            if (!cJSON_IsObject(c) && !(c->string && strcasecmp(c->string, "type") == 0)) ++n;
    }
    return n;
}

/* "Items=": false when absent. */
bool ParseItems(const char* properties, size_t cap, std::vector<Item>* items) {
    std::vector<Item>& out = *items;
    // Zero-filled and one longer than the limit passed on, so the strlen that trims it finds an
    // end.
    std::string text(kItemsMax + 1, '\0');
    if (!properties || !ExtractProperty_s(properties, "Items=", text.data(), kItemsMax)) return false;
    text.resize(strlen(text.c_str()));
    size_t at = 0;
    // With "<=" a text ending in "," takes one more turn with an empty entry, which is skipped; at
    // then passes the size and the loop ends. Skipped entries do not count towards cap.
    while (at <= text.size() && out.size() < cap) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        // Only leading spaces go, so "a, b" gives a and b; spaces before a comma stay part of the
        // entry. An entry of nothing but spaces is emptied and skipped.
        entry.erase(0, entry.find_first_not_of(' ') == std::string::npos ? entry.size() : entry.find_first_not_of(' '));
        if (entry.empty()) continue;
        Item item;
        // "sku=Item No., price" gives the name sku with the title "Item No " (the period turned
        // into a space), then price, which is its own title. "price=" with nothing after it also
        // falls back to the name.
        const size_t eq = entry.find('=');
        item.name = entry.substr(0, eq);
        if (eq != std::string::npos && eq + 1 < entry.size()) {
            item.title = entry.substr(eq + 1);
            // Works byte by byte, so a character of two UTF-8 bytes turns into two spaces. A title
            // taken over from the name does not pass through here.
            for (char& c : item.title) {
                const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == ' ' || c == '_' || c == '-' || c == '(' || c == ')';
                if (!kept) c = ' ';
            }
        } else {
            item.title = item.name;
        }
        out.push_back(std::move(item));
    }
    // True says only that the property is there. With no usable entry the list stays empty, the
    // count is 0 and no table is made.
    return true;
}

// Compares without regard to case and takes the name as it stood in the property, not converted to
// LMBCS, since the tree's keys are UTF-8 too.
const cJSON* MemberNoCase(const cJSON* record, const std::string& name) {
    return cJSON_IsObject(record) ? cJSON_GetObjectItem(record, name.c_str()) : nullptr;
}

/* The texts as the fronts' 20 column slots. */
std::vector<const char*> Columns(const std::vector<const char*>& texts) {
    // The full 20 slots whatever the table's width, unused ones null, because AppendRow hands the
    // array on without a count. The texts are borrowed, not copied.
    std::vector<const char*> columns(kColumnTexts, nullptr);
    for (size_t i = 0; i < texts.size() && i < kColumnTexts; ++i) columns[i] = texts[i];
    return columns;
}

/* A table of rows x columns appended after the chunk, the columns evenly
 * sharing the item's default table width. */
WORD AppendTable(OrvekRTChunk* chunk, WORD rows, WORD columns, const char* properties,
                 const std::vector<const char*>& texts) {
    // The temporary vector lives until the end of this full expression, so its data is valid
    // during the call but must not be kept after it.
    return chunk->AppendTable(rows, columns, 0, properties, Columns(texts).data(), CHUNK_APPEND);
}

/* An empty row added after row `after` of the chunk's table. */
WORD AppendRow(OrvekRTChunk* table, WORD after, const std::vector<const char*>& texts) {
    return table->AppendRow(0, after, Columns(texts).data(), CHUNK_APPEND);
}

// The cell is addressed by subDefinition, as in "Row 2; Column 1", so no ZoomIn and ZoomOut are
// needed around the call.
WORD SetTextValue(OrvekRTChunk* table, const char* subDefinition, const std::string& text, const std::string& font) {
    return table->AlterRichText(kSetText, kTextProperty, (DWORD)text.size(), 0, 0, text.c_str(), font.c_str(),
                                subDefinition, nullptr);
}

/* A form field after the chunk, built in the chunk's field records. */
WORD AppendField(OrvekRTChunk* chunk, const Entry& e, const std::string& font, const char* properties) {
    return chunk->AppendField(e.field.c_str(), e.type.c_str(), e.edit.c_str(), e.dv.empty() ? nullptr : e.dv.c_str(),
                              (WORD)e.dv.size(), e.it.empty() ? nullptr : e.it.c_str(), (WORD)e.it.size(),
                              e.iv.empty() ? nullptr : e.iv.c_str(), (WORD)e.iv.size(), font.c_str(),
                              e.choices.empty() ? nullptr : e.choices.c_str(), (WORD)e.choices.size(),
                              e.description.c_str(), properties ? properties : "");
}

/* A number in the shortest form that reads back as the same number
 * (12345.678 stays 12345.678, 1234567 stays 1234567). */
std::string NumberShown(double value) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars does
    // not depend on the locale and writes no terminator: the end pointer gives the length, and an
    // error gives an empty string.
    char number[32];
    const auto done = std::to_chars(number, number + sizeof number, value);
    return std::string(number, done.ec == std::errc() ? done.ptr : number);
}

/* A value of a record as text; false for those that show nothing. A list
 * shows its plain entries, separated by ", ". */
bool ValueText(const cJSON* value, std::string* out) {
    // kValueMax applies to each string by itself, so a list of several strings may come out longer
    // than that.
    if (cJSON_IsString(value)) {
        *out = Lmbcs(value->valuestring, kValueMax);
        return true;
    }
    if (cJSON_IsNumber(value)) {
        *out = NumberShown(value->valuedouble);
        return true;
    }
    if (cJSON_IsBool(value)) {
        *out = cJSON_IsTrue(value) ? "True" : "False";
        return true;
    }
    if (cJSON_IsArray(value)) {
        out->clear();
        for (const cJSON* e = value->child; e; e = e->next) {
            std::string entry;
            // Arrays within the array are skipped, which keeps the recursion one level deep;
            // objects and null give false. ["a",[1],null,2] shows "a, 2".
            if (cJSON_IsArray(e) || !ValueText(e, &entry)) continue;
            // Tests the text so far and not the entry's index, so skipped or empty entries at the
            // front leave no leading comma.
            if (!out->empty()) *out += ", ";
            *out += entry;
        }
        return true;
    }
    // Objects and null end here; the caller then writes nothing, as opposed to an empty list,
    // which is true with an empty text.
    return false;
}

// The choices made once for a call, and the writing of single entries by them. Write places the
// label and calls Value for what follows it. The chunk stays the caller's; table is set only for
// the two table layouts and must be there before Write or Title is used with them.
struct Appender {
    OrvekRTChunk* chunk = nullptr;
    const char* properties = nullptr;
    const char* col1 = nullptr;
    const char* col2 = nullptr;
    Layout layout = Layout::kPlain;
    bool design = false;
    bool record = false;
    std::string label_font, value_font;
    OrvekRTChunk* table = nullptr; /* owned */

    Appender() = default;
    // A copy would delete the same table a second time.
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    ~Appender() { delete table; }

    /* The value of an entry after the target. */
    void Value(OrvekRTChunk* target, const Entry& e) {
        // A design element gets a field to be filled in later, so the record's own value is not
        // written; it only shaped the field's type through TypeOf.
        if (design) {
            AppendField(target, e, value_font, col2);
            return;
        }
        std::string text;
        if (record) {
            // A value that shows nothing appends nothing, so its cell or the rest of its line
            // stays empty.
            if (!ValueText(e.value, &text)) return;
        } else {
            // Outside record mode the JSON only names the fields; their values come from the items
            // of that name in the note, several values joined by ",".
            std::vector<char> buffer(kItemTextMax + 1, '\0');
            const NOTEHANDLE note = chunk->item->note_handle;
            const WORD n = note ? NSFItemConvertToText(note, e.field.c_str(), buffer.data(), (WORD)buffer.size(), ',')
                                : 0;
            // A length that would not fit the buffer is taken as no text at all, so the assign
            // cannot read past its end.
            text.assign(buffer.data(), n < buffer.size() ? n : 0);
        }
        target->AppendText(text.c_str(), (WORD)text.size(), value_font.c_str());
    }

    // For the label Active and a boolean of a record: "Active? " in a paragraph, where the value
    // follows on the same line, "Active?" in a vertical table, and plain "Active" as a column
    // heading. Other values get ":" in place of "?".
    std::string Suffixed(const Entry& e) const {
        const bool boolean = record && cJSON_IsBool(e.value);
        switch (layout) {
            case Layout::kPlain:
                return e.label + (boolean ? "? " : ": ");
            case Layout::kVertical:
                return e.label + (boolean ? "?" : ":");
            default:
                return e.label;
        }
    }

    /* Writes the entry at its position (row or column, from 1). */
    void Write(const Entry& e, size_t position) {
        char definition[64];
        const std::string label = Suffixed(e);
        switch (layout) {
            case Layout::kPlain:
                // Label, value and line end go to the chunk in this order, each appended after the
                // last; position has no use here and is passed as 0.
                chunk->AppendText(label.c_str(), (WORD)label.size(), label_font.c_str());
                Value(chunk, e);
                chunk->AppendNewLines(1, 0);
                chunk->item->Commit();
                return;
            case Layout::kVertical:
                snprintf(definition, sizeof definition, "Row %zu; Column 1", position);
                SetTextValue(table, definition, label, label_font);
                snprintf(definition, sizeof definition, "Row %zu; Inside Column 2", position);
                break;
            case Layout::kHorizontal:
                snprintf(definition, sizeof definition, "Row 1; Column %zu", position);
                SetTextValue(table, definition, label, label_font);
                snprintf(definition, sizeof definition, "Row 2; Inside Column %zu", position);
                break;
        }
        // Value appends to the chunk as it stands, so the table is narrowed to the cell first and
        // widened again afterwards, for the next definition counts rows and columns from the whole
        // table. When the cell cannot be reached, its value is left out and there is nothing to
        // undo.
        if (table->ZoomIn(definition)) {
            Value(table, e);
            table->ZoomOut();
        }
        if (layout == Layout::kVertical) chunk->item->Commit();
    }

    /* A title of an item the record lacks, in its label cell. */
    void Title(const std::string& title, size_t position) {
        // The title goes in without the ":" that Write adds, and the value cell is not touched, so
        // later entries keep their rows or columns.
        char definition[64];
        if (layout == Layout::kVertical)
            snprintf(definition, sizeof definition, "Row %zu; Column 1", position);
        else
            snprintf(definition, sizeof definition, "Row 1; Column %zu", position);
        SetTextValue(table, definition, title, label_font);
    }
};

}  // namespace

// Settles the node, the mode, the layout and the fonts, collects the entries, and only then
// writes. The result is null on each path, so it tells the caller nothing about success.
char* AppendFieldsWithJSONInternal(OrvekRTChunk* chunk, const cJSON* root, const char* properties,
                                   const char* col1Properties, const char* col2Properties) {
    // An empty object or array has no child and ends here too, before anything is written.
    if (!chunk || !chunk->item || !chunk->item->internal || !chunk->internal || !chunk->session ||
        !chunk->session->internal || !root || !(cJSON_IsArray(root) || cJSON_IsObject(root)) || !root->child)
        return nullptr;
    Appender a;
    a.chunk = chunk;
    a.properties = properties;
    a.col1 = col1Properties;
    a.col2 = col2Properties;
    a.design = chunk->item->internal->is_design_element != 0;

    const cJSON* node = SelectNode(root, properties);
    char flag[8] = {0};
    const bool objectArray =
        properties && ExtractProperty_s(properties, "AsObjectArray=", flag, sizeof flag - 1) && strcasecmp(flag, "yes") == 0;
    // An object is a record. An array of objects is a list of field descriptions unless
    // "AsObjectArray=yes" makes it records: [{"FieldName":"Qty"}] is normally a field named Qty,
    // but with it a record whose member FieldName has the value Qty.
    const cJSON* first = nullptr;
    if (cJSON_IsObject(node)) first = node;
    else if (cJSON_IsArray(node) && cJSON_IsObject(node->child) && objectArray) first = node->child;
    a.record = first != nullptr;

    char table[16] = {0};
    // Any value but "no" asks for a table; one that starts with "horiz" makes it horizontal, and
    // others such as "yes" make it vertical.
    if (properties && ExtractProperty_s(properties, "AsTable=", table, sizeof table - 1) && table[0] &&
        strcasecmp(table, "no") != 0)
        a.layout = strncasecmp(table, "horiz", 5) == 0 ? Layout::kHorizontal : Layout::kVertical;
    const bool plain = a.layout == Layout::kPlain;
    // A "TitleFont=" wins over the first column's "TextFont=", and that over the general "Font=";
    // the layout only decides the default.
    a.label_font = Font(properties, "TitleFont=", col1Properties, "TextFont=", properties, "Font=",
                        plain ? "Plain 10pt" : "Bold 10pt");
    a.value_font = Font(properties, "ColumnFont=", col2Properties, "TextFont=", properties, "Font=",
                        plain ? "Plain 10pt" : "-Bold 10pt");
    // Paragraphs are not limited by this: they are written before the count is cut, and "Items="
    // is not read for them.
    const size_t cap = a.layout == Layout::kHorizontal ? kHorizontalMax : kVerticalMax;

    /* The entries, in order; for items, also those a record lacks. */
    std::vector<Entry> entries;
    std::vector<Item> items;
    std::vector<const cJSON*> found; /* per item: its member, or null */
    const bool withItems = a.record && !plain && ParseItems(properties, cap, &items);
    if (a.record && withItems) {
        for (const Item& item : items) {
            const cJSON* m = MemberNoCase(first, item.name);
            // Pushed for a missing member as well, so found, items and entries share one index,
            // which the writing loop relies on.
            found.push_back(m);
            Entry e;
            const std::string title = Lmbcs(item.title.c_str(), kNameMax);
            e.label = Label(title, false);
            e.field = title.substr(0, kNameMax);
            e.value = m;
            if (m) TypeOf(m, &e);
            entries.push_back(std::move(e));
        }
    } else if (a.record) {
        entries = RecordEntries(first);
    } else {
        // A record node was dealt with above, so this is an array of names and descriptions; a
        // plain value as the node gives no entries.
        for (const cJSON* el = cJSON_IsArray(node) || cJSON_IsObject(node) ? node->child : nullptr; el; el = el->next) {
            Entry e;
            if (cJSON_IsString(el)) {
                e.field = Lmbcs(el->valuestring, kNameMax);
                e.label = Label(e.field, true);
            } else if (cJSON_IsObject(el)) {
                const char* name = StringMember(el, "FieldName");
                // A description without a string "FieldName" is skipped and takes up no row or
                // column.
                if (!name) continue;
                e.field = Lmbcs(name, kNameMax);
                const char* text = StringMember(el, "Text");
                e.label = text ? Lmbcs(text, kNameMax) : Label(e.field, true);
                const char* v;
                // The first spelling present wins, "DVFormula" before "formula" before
                // "defaultformula"; members not given leave the entry's defaults in place.
                if ((v = StringMember(el, "DVFormula")) || (v = StringMember(el, "formula")) ||
                    (v = StringMember(el, "defaultformula")))
                    e.dv = v;
                if ((v = StringMember(el, "ITFormula")) || (v = StringMember(el, "inputtranslation"))) e.it = v;
                if ((v = StringMember(el, "IVFormula")) || (v = StringMember(el, "inputvalidation"))) e.iv = v;
                if ((v = StringMember(el, "choices"))) e.choices = v;
                if ((v = StringMember(el, "edittype"))) e.edit = v;
                if ((v = StringMember(el, "fieldtype"))) e.type = v;
                if ((v = StringMember(el, "description"))) e.description = v;
            } else {
                continue;
            }
            entries.push_back(std::move(e));
        }
    }

    if (plain) {
        for (const Entry& e : entries) a.Write(e, 0);
        return nullptr;
    }

    /* The table: its size, then the entries at their positions. */
    size_t count = 0;
    // Items count even when the record lacks them, since they still get a title cell.
    if (withItems) count = items.size();
    else if (a.record) count = RecordCount(first);
    else count = entries.size();
    if (count > cap) count = cap;
    // Must come before AppendTable, so that no table without content is left behind.
    if (count == 0) return nullptr;
    OrvekRTItem* item = chunk->item;
    if (a.layout == Layout::kVertical) {
        // Starts with a single row; the loop below adds the others as it goes. A horizontal table
        // instead starts with its heading row at full width and gets row 2 for the values further
        // down.
        AppendTable(chunk, 1, 2, properties, {col1Properties, col2Properties});
    } else {
        AppendTable(chunk, 1, (WORD)count, properties, std::vector<const char*>(count, col1Properties));
    }
    // The Appender owns this chunk from here on and deletes it on each later return. If it is
    // null, the table already appended stays in the item unfilled.
    a.table = item->DefineChunk("Table 1");
    if (!a.table) return nullptr;
    a.table->GetLastTarget();
    // One text per column, used again for each row of values a horizontal table gets.
    const std::vector<const char*> valueTexts(count, col2Properties);
    if (a.layout == Layout::kHorizontal) {
        AppendRow(a.table, 1, valueTexts);
        item->Commit();
    }

    // The bound on count matters when the cap has cut it: of 25 entries in a horizontal table only
    // the first 20 have a column.
    for (size_t i = 0; i < entries.size() && i < count; ++i) {
        const size_t position = i + 1;
        // The next row is added before this one is filled, and none after the last: with a count
        // of 3, positions 1 and 2 add rows 2 and 3, and position 3 adds nothing.
        if (a.layout == Layout::kVertical && position < count) AppendRow(a.table, (WORD)position, {col1Properties, col2Properties});
        if (withItems && !found[i]) {
            a.Title(Label(Lmbcs(items[i].title.c_str(), kNameMax), false), position);
            continue;
        }
        a.Write(entries[i], position);
    }

    /* Further records of a horizontal table, rows 3 to 200. */
    if (a.layout == Layout::kHorizontal && a.record && !a.design && cJSON_IsArray(node)) {
        // Row 1 holds the headings and row 2 the first record, which the loop above wrote.
        size_t row = 3;
        // The row advances with each element, so one that is not an object leaves an empty row.
        for (const cJSON* record = first->next; record && row <= kRecordRowsMax; record = record->next, ++row) {
            AppendRow(a.table, (WORD)(row - 1), valueTexts);
            std::vector<const cJSON*> values;
            if (withItems) {
                for (const Item& it : items) values.push_back(MemberNoCase(record, it.name));
            } else {
                // Without "Items=" the values go into the columns by position and not by name, so
                // the records need their members in the first one's order; with it they are looked
                // up by name.
                for (const Entry& e : RecordEntries(record)) values.push_back(e.value);
            }
            for (size_t c = 0; c < values.size() && c < count; ++c) {
                std::string text;
                // Skips the cell but not its column, so the values after it stay under their
                // headings.
                if (!values[c] || !ValueText(values[c], &text)) continue;
                char definition[64];
                snprintf(definition, sizeof definition, "Row %zu; Inside Column %zu", row, c + 1);
                SetTextValue(a.table, definition, text, a.value_font);
            }
        }
    }
    return nullptr;
}
