// The number in the duplicate-removal message.
#pragma once

#include <cstddef>

// Room for the widest text that format_time writes: "%10.3f" of the largest
// double, with its sign and the terminating null.
constexpr std::size_t format_time_capacity = 320;

// Writes `value` into `text` exactly as printf's "%10.3f" does with glibc (the
// exact binary value rounded to three decimals, halfway cases to even, the
// sign of a negative zero kept) and returns the length. Without going through
// printf for the values that times take, which is ten times faster.
std::size_t format_time(double value, char* text);
