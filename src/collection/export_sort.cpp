/* Sorting a collection by category 1, category 2 and title, each key with
 * its own order, case and numeric options, texts by the platform's
 * collation; a stable sort, whose entries are relinked in place. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/nls.h>

#include "base/heap.h"
#include "collection/export.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/props.h"

namespace {

struct sort_key {
    bool skip = false;
    bool descending = false;
    bool case_sensitive = false;
    bool numeric = false;
};

sort_key ReadKey(const char* properties, const char* name) {
    sort_key key;
    char value[256] = {0};
    if (!properties || !ExtractProperty_s(properties, name, value, 255)) return key;
    if (stristr(value, "no")) {
        key.skip = true;
        return key;
    }
    key.descending = stristr(value, "desc") != nullptr;
    key.case_sensitive = stristr(value, "case") || stristr(value, "sens");
    key.numeric = stristr(value, "num") != nullptr;
    return key;
}

/* A stored title or category as LMBCS text again, for the collation: it
 * was kept in the export's character set, or with markup as entities. */
std::string Comparable(const char* stored, WORD csid) {
    if (csid) return TextToLMBCS(stored, csid);
    std::string out;
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    for (const char* p = stored; *p;) {
        bool replaced = false;
        if (*p == '&')
            for (const auto& e : kEntities)
                if (strncmp(p, e.entity, strlen(e.entity)) == 0) {
                    out += e.c;
                    p += strlen(e.entity);
                    replaced = true;
                    break;
                }
        if (!replaced) out += *p++;
    }
    return out;
}

/* Texts compare as a view's collation compares them (case and accents
 * count only when the key asks for case); numbers by value. */
int Compare(const sort_key& key, const std::string& a, const std::string& b) {
    if (key.skip) return 0;
    int c = 0;
    if (key.numeric) {
        double x = atof(a.c_str()), y = atof(b.c_str());
        c = x > y ? 1 : x < y ? -1 : 0;
    } else {
        const WORD la = (WORD)std::min<size_t>(a.size(), 0xFFFE), lb = (WORD)std::min<size_t>(b.size(), 0xFFFE);
        c = IntlTextCompare(a.data(), la, b.data(), lb,
                            key.case_sensitive ? (INTL_CASE_SENSITIVE | INTL_ACCENT_SENSITIVE) : 0);
    }
    return key.descending ? -c : c;
}

/* One entry with its keys, made once: a sort compares each many times. */
struct sort_row {
    orvek_collection* entry = nullptr;
    std::string title, category1, category2;
    size_t category = 0; /* the category node's place in the list: equal keys keep nodes apart */
};

}  // namespace

WORD OrvekCollection::SortCollection(const char* title, const char* category1, const char* category2,
                                     const char* properties) {
    SetTitleAndCats(title, category1, category2, properties);
    if (last_error) return 0;
    char value[256] = {0};
    if (properties && ExtractProperty_s(properties, "Sort=", value, 15) && strcasecmp(value, "Yes") != 0)
        return 1;
    const sort_key titleKey = ReadKey(properties, "TitleSort="), first = ReadKey(properties, "Cat1Sort="),
                   second = ReadKey(properties, "Cat2Sort=");
    WORD csid = 0;
    value[0] = 0;
    if (properties && ExtractProperty_s(properties, "Charset=", value, 255) && value[0] &&
        strcasecmp(value, "XHTML") != 0)
        csid = CSIDFromString(value, 0);
    const bool categorised = first_category != nullptr;
    /* A document without a category value is kept, as a view keeps it: in
     * a category of its own whose text is empty. */
    category_info* none = nullptr;
    if (categorised)
        for (orvek_collection* e = first_entry; e; e = e->next) {
            if (!e->annotation || e->annotation->category) continue;
            if (!none) {
                none = new (kCounted) category_info();
                if (!none) return 0;
                last_category->next = none;
                last_category = none;
            }
            if (none->last_entry && none->last_entry->annotation)
                none->last_entry->annotation->next_in_category = e;
            else
                none->first_entry = e;
            none->last_entry = e;
            e->annotation->category = none;
            e->annotation->next_in_category = nullptr;
        }
    std::vector<category_info*> categories;
    for (category_info* c = first_category; c; c = c->next) categories.push_back(c);
    std::vector<sort_row> rows;
    for (orvek_collection* e = first_entry; e; e = e->next) {
        sort_row row;
        row.entry = e;
        row.title = Comparable(e->annotation ? e->annotation->title : "", csid);
        if (const category_info* c = e->annotation ? e->annotation->category : nullptr) {
            row.category1 = Comparable(c->category1, csid);
            row.category2 = Comparable(c->category2, csid);
            row.category = (size_t)(std::find(categories.begin(), categories.end(), c) - categories.begin());
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const sort_row& a, const sort_row& b) {
        if (categorised) {
            if (int c = Compare(first, a.category1, b.category1)) return c < 0;
            if (int c = Compare(second, a.category2, b.category2)) return c < 0;
            if (a.category != b.category) return a.category < b.category;
        }
        return Compare(titleKey, a.title, b.title) < 0;
    });
    /* The list, each category's entries and the category list in the new order. */
    orvek_collection** link = &first_entry;
    last_entry = nullptr;
    for (category_info* c : categories) c->first_entry = c->last_entry = nullptr;
    std::vector<category_info*> ordered;
    for (sort_row& row : rows) {
        *link = row.entry;
        link = &row.entry->next;
        last_entry = row.entry;
        category_info* c = row.entry->annotation ? row.entry->annotation->category : nullptr;
        if (!c) continue;
        if (c->last_entry && c->last_entry->annotation)
            c->last_entry->annotation->next_in_category = row.entry;
        else {
            c->first_entry = row.entry;
            ordered.push_back(c);
        }
        c->last_entry = row.entry;
        row.entry->annotation->next_in_category = nullptr;
    }
    *link = nullptr;
    category_info** next = &first_category;
    for (category_info* c : ordered) {
        *next = c;
        next = &c->next;
    }
    *next = nullptr;
    last_category = ordered.empty() ? nullptr : ordered.back();
    return 1;
}
