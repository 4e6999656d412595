/* Sorting a collection by category 1, category 2 and title, each key with
 * its own order, case and numeric options; entries are relinked in place
 * with a bounded number of passes. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "collection/export.h"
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

int Compare(const sort_key& key, const char* a, const char* b) {
    if (key.skip) return 0;
    if (key.numeric) {
        double x = atof(a), y = atof(b);
        return x > y ? 1 : x < y ? -1 : 0;
    }
    return key.case_sensitive ? strcmp(a, b) : strcasecmp(a, b);
}

bool OutOfOrder(const sort_key& key, int comparison) {
    return key.descending ? comparison < 0 : comparison > 0;
}

const char* TitleOf(const orvek_collection* e) { return e->annotation ? e->annotation->title : ""; }

/* Bubble sort of a singly linked chain by relinking; next() gives the link
 * field, swapAfter decides neighbours. Returns the new head and sets *tail. */
template <typename Node, typename Next, typename Wrong>
Node* BubbleSort(Node* head, Node** tail, DWORD count, Next next, Wrong wrong) {
    unsigned long long limit = (unsigned long long)count * count, passes = 0;
    bool swapped = true;
    while (swapped && passes < limit) {
        swapped = false;
        ++passes;
        Node** link = &head;
        while (*link && next(*link)) {
            Node* a = *link;
            Node* b = next(a);
            if (wrong(a, b)) {
                next(a) = next(b);
                next(b) = a;
                *link = b;
                swapped = true;
            }
            link = &next(*link);
        }
    }
    Node* last = head;
    while (last && next(last)) last = next(last);
    *tail = last;
    return head;
}

}  // namespace

WORD OrvekCollection::SortCollection(const char* title, const char* category1, const char* category2,
                                     const char* properties) {
    SetTitleAndCats(title, category1, category2, properties);
    if (last_error) return 0;
    char value[16] = {0};
    if (properties && ExtractProperty_s(properties, "Sort=", value, sizeof value - 1) && strcasecmp(value, "Yes") != 0)
        return 1;
    sort_key titleKey = ReadKey(properties, "TitleSort="), first = ReadKey(properties, "Cat1Sort="),
             second = ReadKey(properties, "Cat2Sort=");
    auto titleWrong = [&](orvek_collection* a, orvek_collection* b) {
        return OutOfOrder(titleKey, Compare(titleKey, TitleOf(a), TitleOf(b)));
    };
    if (!first_category) {
        first_entry = BubbleSort(first_entry, &last_entry, Count,
                                 [](orvek_collection* e) -> orvek_collection*& { return e->next; }, titleWrong);
        return 1;
    }
    first_category = BubbleSort(
        first_category, &last_category, Count, [](category_info* c) -> category_info*& { return c->next; },
        [&](category_info* a, category_info* b) {
            int c = Compare(first, a->category1, b->category1);
            if (c) return OutOfOrder(first, c);
            return OutOfOrder(second, Compare(second, a->category2, b->category2));
        });
    for (category_info* c = first_category; c; c = c->next) {
        if (titleKey.skip || !c->first_entry) continue;
        c->first_entry = BubbleSort(
            c->first_entry, &c->last_entry, Count,
            [](orvek_collection* e) -> orvek_collection*& { return e->annotation->next_in_category; }, titleWrong);
    }
    /* The list becomes the categories' entries in order. Entries without a
     * category leave the list; they are freed here, not lost. */
    orvek_collection* dropped = nullptr;
    for (orvek_collection* e = first_entry; e;) {
        orvek_collection* following = e->next;
        if (!e->annotation || !e->annotation->category) {
            e->next = dropped;
            dropped = e;
        }
        e = following;
    }
    while (dropped) {
        orvek_collection* following = dropped->next;
        delete dropped;
        dropped = following;
    }
    orvek_collection* head = nullptr;
    orvek_collection** link = &head;
    DWORD kept = 0;
    for (category_info* c = first_category; c; c = c->next)
        for (orvek_collection* e = c->first_entry; e; e = e->annotation->next_in_category) {
            *link = e;
            link = &e->next;
            ++kept;
        }
    *link = nullptr;
    first_entry = head;
    last_entry = nullptr;
    for (orvek_collection* e = head; e; e = e->next) last_entry = e;
    Count = kept;
    return 1;
}
