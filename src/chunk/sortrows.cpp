/* The four comparators of the sort step: pinned rows first, then the keys,
 * then the order in the item, so rows with equal keys keep their order. */
#include "chunk/sortrows.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/nls.h>

DWORD sort_international_flags = 0;

namespace {

const sort_entry& Row(const void* p) { return *static_cast<const sort_entry*>(p); }

double Number(const sort_entry& row) {
    if (!row.sort_key) return 0;
    std::string key(row.sort_key, strnlen(row.sort_key, row.key_length));
    /* "nan" reads as a number that no other equals or orders against: the
     * sort would lose its order, so it counts as a text that is no number. */
    const double value = strtod(key.c_str(), nullptr);
    return isnan(value) ? 0 : value;
}

int Keys(const sort_entry& a, const sort_entry& b, bool numeric) {
    if (numeric) {
        double x = Number(a), y = Number(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return IntlTextCompare(a.sort_key ? a.sort_key : "", a.sort_key ? a.key_length : 0,
                           b.sort_key ? b.sort_key : "", b.sort_key ? b.key_length : 0,
                           sort_international_flags);
}

int Compare(const void* pa, const void* pb, bool numeric, bool reverse) {
    const sort_entry& a = Row(pa);
    const sort_entry& b = Row(pb);
    bool pinnedA = a.title_row != 0, pinnedB = b.title_row != 0;
    if (pinnedA != pinnedB) return pinnedA ? -1 : 1;
    if (!pinnedA) {
        int order = Keys(a, b, numeric);
        if (order) return reverse ? -order : order;
    }
    return a.first_record < b.first_record ? -1 : a.first_record > b.first_record ? 1 : 0;
}

}  // namespace

int cmpsort(const void* a, const void* b) { return Compare(a, b, false, false); }
int cmpsortr(const void* a, const void* b) { return Compare(a, b, false, true); }
int cmpsortn(const void* a, const void* b) { return Compare(a, b, true, false); }
int cmpsortnr(const void* a, const void* b) { return Compare(a, b, true, true); }

sort_comparator ChooseSortComparator(const char* options) {
    bool numeric = options && strcasestr(options, "NUMERIC");
    bool reverse = options && strcasestr(options, "REVERSE");
    return numeric ? (reverse ? cmpsortnr : cmpsortn) : (reverse ? cmpsortr : cmpsort);
}
