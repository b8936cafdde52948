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
// std::to_chars with three fixed decimals rounds the same way, but measured on
// a file of 2 million duplicates (4 million rec17 records without blocks) it
// doubled the tool's processor time, from 0.08 s to 0.17 s.
std::size_t format_time(double value, char* text);
