#include "format_time.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

std::size_t format_time(double value, char* text)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const auto biased_exponent = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    // value = ±mantissa / 2^shift
    int shift = 1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased_exponent;
    }
    if (biased_exponent == 0x7FF || shift <= 0) {
        // Infinite, NaN, or at least 2^52: left to printf.
        return static_cast<std::size_t>(std::snprintf(text, format_time_capacity, "%10.3f", value));
    }

    // The value in thousandths, rounded to nearest, halfway cases to even.
    // mantissa * 1000 < 2^63, so nothing overflows; from a shift of 64 on the
    // value is below a two-thousandth and rounds to zero.
    const std::uint64_t scaled = mantissa * 1000;
    std::uint64_t thousandths = 0;
    if (shift < 64) {
        thousandths = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (thousandths & 1) != 0)) {
            ++thousandths;
        }
    }

    // Written from the last digit back: three decimals, the point, then the
    // whole part two digits at a time.
    static constexpr char digit_pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Below 2^52 the text is at most 21 characters. It is built at the end of
    // the first half of `digits` and copied out 24 characters at a time, past
    // its end, which is faster than copying its exact length.
    constexpr std::size_t longest = 24;
    char digits[2 * longest];
    char* const end = digits + longest;
    char* at = end;
    std::uint64_t whole = thousandths / 1000;
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    *--at = static_cast<char>('0' + fraction % 10);
    at -= 2;
    std::memcpy(at, digit_pairs + 2 * (fraction / 10), 2);
    *--at = '.';
    while (whole >= 100) {
        at -= 2;
        std::memcpy(at, digit_pairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole >= 10) {
        at -= 2;
        std::memcpy(at, digit_pairs + 2 * whole, 2);
    } else {
        *--at = static_cast<char>('0' + whole);
    }
    if (negative) {
        *--at = '-';
    }

    const auto length = static_cast<std::size_t>(end - at);
    const std::size_t padding = length < 10 ? 10 - length : 0;
    std::memset(text, ' ', 10);
    std::memcpy(text + padding, at, longest);
    text[padding + length] = '\0';
    return padding + length;
}
