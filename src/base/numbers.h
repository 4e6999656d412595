/* Numbers between doubles and text. Whole numbers from measured or parsed
 * doubles: lengths come from outside text and stored records, so a value can
 * be anything, and converting one beyond the target's range (or NaN) is
 * undefined: it is held to the range here, and NaN gives 0. Numbers written
 * out as text: the one writer, whose text reads back as the same double. */
#ifndef TOLVO_BASE_NUMBERS_H
#define TOLVO_BASE_NUMBERS_H

#include <stdio.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

template <typename T>
inline T Saturate(double v) {
    static_assert(std::is_integral_v<T>, "a whole-number type");
    if (!(v == v)) return 0;
    if (v <= (double)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (v >= (double)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return (T)v;
}

/* Room for any text RoundTripNumber writes, with its NUL. */
#define ROUND_TRIP_NUMBER_SIZE 32

/* A number as the shortest text that reads back as the same double ("%g"
 * keeps six digits, so a client that writes a read value back would change
 * it): whole numbers below 10^15 in plain digits (1000000, not 1e+06), any
 * other in the shorter of plain and exponent form (12345.67, 1.5e+300,
 * 1e-07). Not finite: "nan", "inf", "-inf", which callers writing JSON
 * replace. out holds ROUND_TRIP_NUMBER_SIZE bytes; the text ends in a NUL
 * and its end is returned. */
inline char* RoundTripNumber(double value, char* out) {
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        const int n = snprintf(out, ROUND_TRIP_NUMBER_SIZE, "%lld", (long long)value);
        return out + n;
    }
    const auto done = std::to_chars(out, out + ROUND_TRIP_NUMBER_SIZE - 1, value);
    char* end = done.ec == std::errc() ? done.ptr : out;
    *end = 0;
    return end;
}

inline std::string RoundTripNumber(double value) {
    char text[ROUND_TRIP_NUMBER_SIZE];
    return std::string(text, RoundTripNumber(value, text));
}

#endif
