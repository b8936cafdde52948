// The number in the duplicate-removal message must be what printf's "%10.3f"
// writes, to the byte, for every time.
#include "record_stream/format_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string formatted(double value)
{
    char text[format_time_capacity];
    const std::size_t length = format_time(value, text);
    EXPECT_EQ(length, std::strlen(text)) << value;
    return std::string(text, length);
}

std::string printed(double value)
{
    char text[format_time_capacity];
    std::snprintf(text, sizeof text, "%10.3f", value);
    return text;
}

double from_bits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct format_case {
    double value;
    const char* text;
};

TEST(format_time, writes_the_fixed_texts)
{
    const format_case cases[] = {
        {0.25, "     0.250"},
        {0.0, "     0.000"},
        {-0.0, "    -0.000"},
        {-1e-10, "    -0.000"},        // rounds to zero, keeps its sign
        {from_bits(1), "     0.000"},  // the smallest subnormal
        {0.0625, "     0.062"},        // halfway, to even
        {0.1875, "     0.188"},        // halfway, to even
        {-0.0625, "    -0.062"},
        {0.0015, "     0.002"},        // just above halfway in binary
        {999999.9995, "1000000.000"},  // rounds up into a wider field
        {-2.5, "    -2.500"},
        {123456.789, "123456.789"},
        {-123456.789, "-123456.789"},
        {4503599627370495.5, "4503599627370495.500"},  // the largest value with a fraction
        {4503599627370496.0, "4503599627370496.000"},
        {1e300, nullptr},
        {std::numeric_limits<double>::infinity(), "       inf"},
        {-std::numeric_limits<double>::infinity(), "      -inf"},
    };
    for (const format_case& c : cases) {
        const std::string expected = c.text != nullptr ? c.text : printed(c.value);
        EXPECT_EQ(formatted(c.value), expected) << "value " << c.value;
        EXPECT_EQ(expected, printed(c.value)) << "the C library disagrees on " << c.value;
    }
}

TEST(format_time, agrees_with_printf)
{
    std::mt19937_64 rng(20261211);
    // Every kind of double, and then the values times take: near multiples
    // of a thousandth and of a sixteenth (where halfway cases lie), over
    // every magnitude a field of ten holds and beyond.
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        const double value = from_bits(bits);
        ASSERT_EQ(formatted(value), printed(value)) << "bits " << std::hex << bits;
    }
    for (int i = 0; i < 200000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 60) - 10);
        const double base = std::round(static_cast<double>(rng() % 100000000) * scale) / (i % 2 == 0 ? 1000.0 : 16.0);
        const int steps = static_cast<int>(rng() % 5) - 2;
        double value = base;
        for (int s = 0; s < std::abs(steps); ++s) {
            value = std::nextafter(value, steps > 0 ? INFINITY : -INFINITY);
        }
        value = rng() % 2 == 0 ? value : -value;
        ASSERT_EQ(formatted(value), printed(value)) << "value " << value;
    }
}

}  // namespace
