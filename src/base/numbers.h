/* Whole numbers from measured or parsed doubles. Lengths come from outside
 * text and stored records, so a value can be anything, and converting one
 * beyond the target's range (or NaN) is undefined: it is held to the range
 * here, and NaN gives 0. */
#ifndef TOLVO_BASE_NUMBERS_H
#define TOLVO_BASE_NUMBERS_H

#include <limits>
#include <type_traits>

template <typename T>
inline T Saturate(double v) {
    static_assert(std::is_integral_v<T>, "a whole-number type");
    if (!(v == v)) return 0;
    if (v <= (double)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (v >= (double)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return (T)v;
}

#endif
