// The first pass of the search for chains (chain_search.cpp): a type byte
// that is not part of the format begins no record, and on random bytes 92
// offsets in 100 have one. Every type of the format is below 22 or one of
// 100 to 102 (checked there against the format's table); the few other
// numbers among those are turned away by the table.
//
// One implementation for each processor family, chosen in CMake: SSE2 on
// x86-64 (16 bytes compared at once), and SWAR (SIMD within a register: the
// bytes of a 64-bit word compared at once) everywhere else. The tests compare
// the one built with a plain loop over the bytes.
#pragma once

#include <cstdint>

constexpr unsigned type_candidates_looked_at = 64;
constexpr unsigned below_all_short_types = 22;
constexpr unsigned near_long_types = 100;
constexpr unsigned near_long_types_count = 3;

// The offsets, `first` plus 0 to 63, of the type bytes among the 64 from
// `types` that are below 22 or one of 100 to 102, in `at`, in no set order:
// returns how many. The first type_candidates_written entries of `at` are
// written whatever the bytes hold, those past the count with no meaning, so
// that the loop over the candidates ends where the processor guesses it
// will on most chunks (on random bytes six in 64 are candidates).
constexpr unsigned type_candidates_written = 8;
unsigned type_candidates(const unsigned char* types, std::uint32_t first, std::uint32_t* at);
