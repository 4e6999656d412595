/* Text ordering for formulas, views and sorting: the platform's collation
 * (IntlTextCompare); case and accents count only when asked to. */
#include "formula_eval.h"

#include <vadav/nls.h>

namespace vadav::formula {

int CollateText(const std::string& a, const std::string& b, bool caseSensitive) {
    WORD la = (WORD)(a.size() > 0xFFFE ? 0xFFFE : a.size());
    WORD lb = (WORD)(b.size() > 0xFFFE ? 0xFFFE : b.size());
    /* A comparison costs with the texts' length: long texts sorted over and
     * over must use up the budget too. */
    Spend(kCollationWork + ((uint64_t)la + lb) / 8);
    int c = IntlTextCompare(a.data(), la, b.data(), lb,
                            caseSensitive ? (INTL_CASE_SENSITIVE | INTL_ACCENT_SENSITIVE) : 0);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace vadav::formula
