/* Text ordering for formulas, views and sorting: the platform's collation
 * (letters by their lower-case form first, case only breaking ties). */
#include "formula_engine.h"

#include <cctype>

namespace vadav::formula {

int CollateText(const std::string& a, const std::string& b, bool caseSensitive) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int tie = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        int lx = std::tolower(x), ly = std::tolower(y);
        if (lx != ly) return lx < ly ? -1 : 1;
        if (x != y && tie == 0) tie = std::islower(x) ? -1 : 1;  // lower case sorts first
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return caseSensitive ? tie : 0;
}

}  // namespace vadav::formula
