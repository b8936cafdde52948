// The first pass with SSE2, which every x86-64 processor has: 16 bytes
// compared at once, and their results gathered into 16 bits.
#include "scan/type_candidates.h"

#include <emmintrin.h>

#include <cstdint>

namespace {

// A bit for each of the 16 bytes from `bytes` that is below 22 or one of 100
// to 102, the first byte's lowest. Bytes are unsigned here: x is at most n
// where min(x, n) is x.
unsigned candidates_of_16(const unsigned char* bytes)
{
    const __m128i types = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i short_type = _mm_cmpeq_epi8(_mm_min_epu8(types, _mm_set1_epi8(below_all_short_types - 1)), types);
    const __m128i past_long = _mm_sub_epi8(types, _mm_set1_epi8(static_cast<char>(near_long_types)));
    const __m128i long_type =
        _mm_cmpeq_epi8(_mm_min_epu8(past_long, _mm_set1_epi8(near_long_types_count - 1)), past_long);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(short_type, long_type)));
}

}  // namespace

unsigned type_candidates(const unsigned char* types, std::uint32_t first, std::uint32_t* at)
{
    std::uint64_t marks = 0;
    for (unsigned part = 0; part < 4; ++part) {
        marks |= std::uint64_t{candidates_of_16(types + 16 * part)} << (16 * part);
    }
    // Past the last mark, the top bit stands for none.
    constexpr std::uint64_t no_mark = std::uint64_t{1} << 63;
    unsigned count = 0;
    for (unsigned i = 0; i < type_candidates_written; ++i) {
        at[i] = first + static_cast<std::uint32_t>(__builtin_ctzll(marks | no_mark));
        count += marks != 0 ? 1 : 0;
        marks &= marks - 1;
    }
    for (; marks != 0; marks &= marks - 1) {
        at[count++] = first + static_cast<std::uint32_t>(__builtin_ctzll(marks));
    }
    return count;
}
