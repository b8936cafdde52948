// The first pass with the bytes of a 64-bit word compared at once (SWAR). The
// comparisons keep to the low seven bits of each byte and test the eighth
// alone, so that no carry crosses from one byte to the next.
#include "scan/type_candidates.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t each_byte(unsigned value)
{
    return 0x0101010101010101ULL * value;
}

constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The eight bytes from `bytes` on, the first in the lowest bits.
std::uint64_t word_at(const unsigned char* bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return little_endian_host ? word : __builtin_bswap64(word);
}

// The top bit of each byte of `word` that is below 22, or one of 100 to 102
// (whose bits, XORed with 100's, are below 3): each sum's top bit is clear
// just where the low seven bits are below the bound.
std::uint64_t may_be_types(std::uint64_t word)
{
    const std::uint64_t low = word & each_byte(0x7F);
    const std::uint64_t not_short = low + each_byte(0x80 - below_all_short_types);
    const std::uint64_t not_long = (low ^ each_byte(near_long_types)) + each_byte(0x80 - near_long_types_count);
    return ~((not_short & not_long) | word) & each_byte(0x80);
}

// The byte that the lowest bit of `marks`, laid over as below, stands for.
std::uint32_t position_of(std::uint64_t marks)
{
    const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(marks));
    return 8 * (bit & 7) + (bit >> 3);
}

}  // namespace

unsigned type_candidates(const unsigned char* types, std::uint32_t first, std::uint32_t* at)
{
    // The eight words' marks are laid over one another, word w's shifted
    // down by 7 - w, so that bit 8k + w stands for byte k of word w: eight
    // shifts, where gathering each word's bits into a byte of their own would
    // take a multiplication each.
    std::uint64_t marks = 0;
    for (unsigned word = 0; word < 8; ++word) {
        marks |= may_be_types(word_at(types + 8 * word)) >> (7 - word);
    }
    // Past the last mark, the top bit stands for none.
    constexpr std::uint64_t no_mark = std::uint64_t{1} << 63;
    unsigned count = 0;
    for (unsigned i = 0; i < type_candidates_written; ++i) {
        at[i] = first + position_of(marks | no_mark);
        count += marks != 0 ? 1 : 0;
        marks &= marks - 1;
    }
    for (; marks != 0; marks &= marks - 1) {
        at[count++] = first + position_of(marks);
    }
    return count;
}
