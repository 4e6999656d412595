// tolvo-admin "design": forms, views and agents from a JSON description.
//
//   { "forms":  [ { "name": "Order|order", "flags": "",
//                   "fields": [ { "name": "Qty", "type": "number", "kind": "editable",
//                                 "default": "1",
//                                 "translation": "...", "validation": "...",
//                                 "description": "..." } ] } ],
//     "views":  [ { "name": "By Status|bystatus", "selection": "SELECT Form = \"Order\"",
//                   "flat": false, "flags": "",
//                   "columns": [ { "title": "Status", "item": "Status", "formula": "...",
//                                  "sort": "ascending" | "descending", "categorized": true,
//                                  "width": 10 } ] } ],
//     "agents": [ { "name": "Stamp", "formula": "FIELD Done := 1" } ] }
//
// Field types: text, textlist, number, numberlist, time, timelist, richtext,
// names, authors, readers. Kinds: editable (default), computed,
// computedwhencomposed, computedfordisplay. Elements are created in this order; the first
// failure stops the command (elements already created stay).
#include "design_cmd.h"

#include "config_admin.h"
#include "session/lmbcs.h"

#include <vadav/agent.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: tolvo-admin design [--data DIR] PATH FILE.json   (FILE - reads standard input)\n";

// Reads in blocks until end of input or until more than 16 MiB is held. The size is tested after
// each append, so the result can exceed the limit by up to one 8192-byte block.
std::string ReadAll(FILE* f) {
    std::string s;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
        if (s.size() > 16 * 1024 * 1024) break;
    }
    return s;
}

// Null when the key is absent or its value is not a string, which callers treat alike. The pointer
// belongs to the JSON tree and is valid only until cJSON_Delete.
const char* Str(const cJSON* obj, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(v) && v->valuestring ? v->valuestring : nullptr;
}

/* A JSON file's texts are UTF-8; names, titles and formulas go to the store
 * in the engine's LMBCS, converted once here. */
void TextsToLMBCS(cJSON* node) {
    // Siblings are walked by the loop and nested arrays and objects by recursion. Only values are
    // converted, not keys, so lookups by key still work. Setting a value may move its buffer, so
    // this has to run before Str hands out pointers.
    for (cJSON* e = node; e; e = e->next) {
        if (cJSON_IsString(e) && e->valuestring) cJSON_SetValuestring(e, TextToLMBCS(e->valuestring).c_str());
        if (e->child) TextsToLMBCS(e->child);
    }
}

// Only a JSON true counts: a missing key, the number 1 or the string "true" all give false.
bool Bool(const cJSON* obj, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(obj, key));
}

struct FieldType {
    const char* word;
    WORD type;
    WORD flags;
};
// The words are matched without regard to case, and a match replaces both the type and the flags
// CreateForm starts with. "names", "authors" and "readers" are all text lists told apart by their
// flags alone; 0x0085 and 0x0094 each contain the 0x0084 of "names".
const FieldType kTypes[] = {
    {"text", TYPE_TEXT, 0x0080},
    {"textlist", TYPE_TEXT_LIST, 0x0080},
    {"number", TYPE_NUMBER, 0},
    {"numberlist", TYPE_NUMBER_RANGE, 0},
    {"time", TYPE_TIME, 0},
    {"date", TYPE_TIME, 0},
    {"timelist", TYPE_TIME_RANGE, 0},
    {"richtext", TYPE_COMPOSITE, 0x0080},
    {"names", TYPE_TEXT_LIST, 0x0084},
    {"authors", TYPE_TEXT_LIST, 0x0085},
    {"readers", TYPE_TEXT_LIST, 0x0094},
};

/* Names in a message are the store's LMBCS: the terminal reads UTF-8. */
int Fail(const std::string& what, STATUS st) { return tolvo::config::Report(stderr, st, TextFromLMBCS(what)); }

// Collects and checks all the fields before VadavCreateForm is called, so a bad field leaves no
// half-made form. The field records only borrow their strings from the JSON tree, which the caller
// keeps alive.
int CreateForm(DBHANDLE db, const cJSON* form) {
    const char* name = Str(form, "name");
    if (!name || !*name) return Fail("a form needs a name", ERR_BAD_PARAM);
    std::vector<VADAV_FORM_FIELD> fields;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(form, "fields");
    const cJSON* f = nullptr;
    // A missing "fields" list is null, and the macro then loops zero times: the form is created
    // without fields.
    cJSON_ArrayForEach(f, list) {
        VADAV_FORM_FIELD field{};
        field.name = Str(f, "name");
        if (!field.name || !*field.name)
            return Fail(std::string("form '") + name + "': a field needs a name", ERR_BAD_PARAM);
        const char* type = Str(f, "type");
        // Without a "type" the field gets the same values as the "text" row of kTypes.
        field.dataType = TYPE_TEXT;
        field.flags = 0x0080;
        if (type) {
            bool known = false;
            for (const auto& t : kTypes)
                if (!strcasecmp(type, t.word)) {
                    field.dataType = t.type;
                    field.flags = t.flags;
                    known = true;
                }
            if (!known)
                return Fail(std::string("field '") + field.name + "': unknown type " + type, ERR_BAD_PARAM);
        }
        // The kind's bits are added to those of the type, so this must follow the type lookup,
        // which overwrites the flags. An editable "names" field ends as 0x0084 | 0x0002 = 0x0086,
        // a computed "number" as 0x0108; "computedwhencomposed" adds nothing and is named only so
        // that it is not refused.
        if (const char* kind = Str(f, "kind")) {
            if (!strcasecmp(kind, "editable"))
                field.flags |= 0x0002;
            else if (!strcasecmp(kind, "computed"))
                field.flags |= 0x0108;
            else if (!strcasecmp(kind, "computedfordisplay"))
                field.flags |= 0x0100;
            else if (strcasecmp(kind, "computedwhencomposed"))
                return Fail(std::string("field '") + field.name + "': unknown kind " + kind, ERR_BAD_PARAM);
        } else {
            field.flags |= 0x0002;
        }
        field.defaultFormula = Str(f, "default");
        field.translationFormula = Str(f, "translation");
        field.validationFormula = Str(f, "validation");
        field.description = Str(f, "description");
        fields.push_back(field);
    }
    // The count is passed as a WORD, and the cast below would turn 65536 fields into 0.
    if (fields.size() > 0xFFFF) return Fail("too many fields", ERR_BAD_PARAM);
    STATUS st = VadavCreateForm(db, name, fields.data(), (WORD)fields.size(), Str(form, "flags"), nullptr);
    if (st) return Fail(std::string("form '") + name + "'", st);
    printf("form %s\n", TextFromLMBCS(name).c_str());
    return 0;
}

// Works as CreateForm does: every column is checked before the view is created, and the column
// texts stay owned by the JSON tree.
int CreateView(DBHANDLE db, const cJSON* view) {
    const char* name = Str(view, "name");
    if (!name || !*name) return Fail("a view needs a name", ERR_BAD_PARAM);
    std::vector<VADAV_VIEW_COLUMN> columns;
    const cJSON* c = nullptr;
    cJSON_ArrayForEach(c, cJSON_GetObjectItemCaseSensitive(view, "columns")) {
        VADAV_VIEW_COLUMN col{};
        col.title = Str(c, "title");
        col.itemName = Str(c, "item");
        col.formula = Str(c, "formula");
        const char* sort = Str(c, "sort");
        // A missing "sort" and the word "none" both leave the column unsorted at this point; a
        // word not listed here is refused.
        if (sort) {
            if (!strcasecmp(sort, "ascending"))
                col.flags1 |= VCF1_M_Sort;
            else if (!strcasecmp(sort, "descending"))
                col.flags1 |= VCF1_M_Sort | VCF1_M_SortDescending;
            else if (strcasecmp(sort, "none"))
                return Fail(std::string("view '") + name + "': unknown sort " + sort, ERR_BAD_PARAM);
        }
        // Categorizing brings sorting with it, even when "sort" is absent or "none". The bits are
        // only added, so a descending column stays descending.
        if (Bool(c, "categorized")) col.flags1 |= VCF1_M_Sort | VCF1_M_SortCategorize;
        if (Bool(c, "hidden")) col.flags1 |= VCF1_M_Hidden;
        if (Bool(c, "response")) col.flags1 |= VCF1_M_Response;
        const cJSON* w = cJSON_GetObjectItemCaseSensitive(c, "width");
        // The fraction is dropped, so 12.7 becomes 12. A width that is missing, not a number or
        // out of range leaves displayWidth at the 0 it was initialized with.
        if (cJSON_IsNumber(w) && w->valuedouble > 0 && w->valuedouble < 1000)
            col.displayWidth = (WORD)w->valuedouble;
        // An empty string counts as absent, for the item and for the formula.
        if ((!col.itemName || !*col.itemName) && (!col.formula || !*col.formula))
            return Fail(std::string("view '") + name + "': a column needs an item or a formula",
                        ERR_BAD_PARAM);
        columns.push_back(col);
    }
    if (columns.size() > 0xFFFF) return Fail("too many columns", ERR_BAD_PARAM);
    WORD tableFlags = Bool(view, "flat") ? VIEW_TABLE_FLAG_FLATINDEX : 0;
    STATUS st = VadavCreateView(db, name, Str(view, "selection"), columns.data(), (WORD)columns.size(),
                                tableFlags, Str(view, "flags"), nullptr);
    if (st) return Fail(std::string("view '") + name + "'", st);
    printf("view %s\n", TextFromLMBCS(name).c_str());
    return 0;
}

// Unlike the name, the formula may be an empty string; only a missing one is refused.
int CreateAgent(DBHANDLE db, const cJSON* agent) {
    const char* name = Str(agent, "name");
    const char* formula = Str(agent, "formula");
    if (!name || !*name || !formula) return Fail("an agent needs a name and a formula", ERR_BAD_PARAM);
    STATUS st = VadavCreateAgent(db, name, formula, nullptr);
    if (st) return Fail(std::string("agent '") + name + "'", st);
    printf("agent %s\n", TextFromLMBCS(name).c_str());
    return 0;
}

}  // namespace

int AdminDesignCommand(int argc, char** argv) {
    std::vector<std::string> args;
    const char* dataDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        // The option may stand before, between or after the two positional arguments, and the last
        // one given wins.
        if (!std::strcmp(argv[i], "--data") && i + 1 < argc)
            dataDir = argv[++i];
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    FILE* in = args[1] == "-" ? stdin : fopen(args[1].c_str(), "rb");
    if (!in) {
        fprintf(stderr, "tolvo-admin: cannot read %s\n", args[1].c_str());
        return 1;
    }
    std::string text = ReadAll(in);
    if (in != stdin) fclose(in);
    // The length is passed because the text may hold any bytes. A parse failure gives null, which
    // the object test below rejects and cJSON_Delete accepts.
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        fprintf(stderr, "tolvo-admin: %s is not a JSON object\n", args[1].c_str());
        return 1;
    }
    // Converted once for the whole tree, before any name or formula is read from it; an empty
    // object has no child and is left alone.
    TextsToLMBCS(root->child);
    if (STATUS st = VadavInit(dataDir)) {
        cJSON_Delete(root);
        /* a path, already UTF-8 */
        return tolvo::config::Report(stderr, st,
                                     std::string("data directory ") + (dataDir ? dataDir : "($VADAV_DATA or ./data)"));
    }
    DBHANDLE db = NULLHANDLE;
    STATUS st = NSFDbOpen(args[0].c_str(), &db);
    int rc = 0;
    if (st) {
        rc = tolvo::config::ReportOpen(stderr, st, args[0], "cannot open " + args[0]);
    } else {
        const cJSON* e = nullptr;
        // The macro loops are not broken off: once rc is set, the remaining elements of this and
        // the following lists are walked but not created.
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "forms")) if (!rc) rc =
            CreateForm(db, e);
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "views")) if (!rc) rc =
            CreateView(db, e);
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "agents")) if (!rc) rc =
            CreateAgent(db, e);
        NSFDbClose(db);
    }
    // Freed only after the last create call, since the names and formulas passed to those calls
    // point into this tree.
    cJSON_Delete(root);
    return rc;
}
