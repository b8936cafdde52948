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

    // Digits from the last: three decimals, then at least one more.
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + thousandths % 10);
        thousandths /= 10;
    } while (thousandths != 0 || count < 4);

    const std::size_t length = (negative ? 1 : 0) + count + 1;
    std::size_t at = 0;
    for (; at + length < 10; ++at) {
        text[at] = ' ';
    }
    if (negative) {
        text[at++] = '-';
    }
    while (count > 3) {
        text[at++] = digits[--count];
    }
    text[at++] = '.';
    while (count > 0) {
        text[at++] = digits[--count];
    }
    text[at] = '\0';
    return at;
}
