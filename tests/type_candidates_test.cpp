// The search's first pass against its plain twin: a loop over the bytes.
#include "scan/type_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The offsets from `first` as a plain loop finds them.
std::vector<std::uint32_t> plain_candidates(const unsigned char* types, std::uint32_t first)
{
    std::vector<std::uint32_t> at;
    for (unsigned i = 0; i < type_candidates_looked_at; ++i) {
        const unsigned type = types[i];
        if (type < below_all_short_types ||
            (type >= near_long_types && type < near_long_types + near_long_types_count)) {
            at.push_back(first + i);
        }
    }
    return at;
}

// The same offsets, and nothing written past the room promised: entries
// past the count only where the first few are written whatever they hold.
void expect_same(const unsigned char* types, const char* what)
{
    constexpr std::uint32_t first = 70000;
    constexpr std::uint32_t untouched = 0xDEADBEEF;
    std::uint32_t at[type_candidates_looked_at + type_candidates_written + 1];
    std::fill(std::begin(at), std::end(at), untouched);
    const unsigned count = type_candidates(types, first, at);
    std::vector<std::uint32_t> found(at, at + count);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, plain_candidates(types, first)) << what;
    const unsigned written = std::max(count, type_candidates_written);
    EXPECT_TRUE(std::all_of(at + written, std::end(at), [](std::uint32_t entry) { return entry == untouched; }))
        << what;
}

// Every byte value at every position, among neighbours that are candidates
// and neighbours that are not, so that a carry or a borrow from one byte
// into the next would show.
TEST(type_candidates_test, every_value_at_every_position)
{
    for (const unsigned neighbour : {0U, 21U, 22U, 99U, 100U, 102U, 103U, 127U, 128U, 255U}) {
        for (unsigned value = 0; value < 256; ++value) {
            for (unsigned position = 0; position < type_candidates_looked_at; ++position) {
                unsigned char types[type_candidates_looked_at];
                std::fill(types, types + type_candidates_looked_at, static_cast<unsigned char>(neighbour));
                types[position] = static_cast<unsigned char>(value);
                expect_same(types, "a value among neighbours");
            }
        }
    }
}

TEST(type_candidates_test, random_bytes)
{
    std::uint64_t state = 7;
    for (unsigned round = 0; round < 20000; ++round) {
        unsigned char types[type_candidates_looked_at];
        for (unsigned char& type : types) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Many candidates and few, and values near the bounds.
            type = static_cast<unsigned char>(round % 2 == 0 ? state >> 56 : (state >> 58) + 90 * (round % 3));
        }
        expect_same(types, "random bytes");
    }
}

}  // namespace
