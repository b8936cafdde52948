// The search's first pass against its plain twin: a loop over the bytes.
#include "scan/type_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> plain_candidates(const unsigned char* types)
{
    std::vector<unsigned char> at;
    for (unsigned i = 0; i < type_candidates_looked_at; ++i) {
        const unsigned type = types[i];
        if (type < below_all_short_types ||
            (type >= near_long_types && type < near_long_types + near_long_types_count)) {
            at.push_back(static_cast<unsigned char>(i));
        }
    }
    return at;
}

void expect_same(const unsigned char* types, const char* what)
{
    unsigned char at[type_candidates_looked_at];
    const unsigned count = type_candidates(types, at);
    std::vector<unsigned char> found(at, at + count);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, plain_candidates(types)) << what;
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
