#include "chain_search.h"

#include "data_window.h"
#include "record_stream/record_format.h"
#include "record_stream/record_rules.h"

#include <cstring>

// Two passes over offsets before chain_from, each exactly what chain_from
// would find, at a fraction of its cost:
//
// 1. A type byte that is not part of the format begins no record: on random
//    bytes 92 offsets in 100. Eight type bytes are compared at once, as the
//    bytes of one 64-bit word (SWAR: SIMD within a register), with the
//    format's type numbers: all below 22, or 101 and 102 (checked below from
//    the table). The few other numbers below 22 are turned away by the table.
//    The comparisons keep to the low seven bits of each byte and test the
//    eighth alone, so that no carry crosses from one byte to the next.
// 2. Where a type is one of the format's, its record must be whole and the
//    header after it must be a record's too, or no chain begins: on random
//    bytes 99 candidates in 100 stop there, read straight from the window.
//
// Their plain twin is trying chain_from at every offset, as
// tests/reference_salvage.cpp does; the tests compare the two.

namespace {

constexpr std::size_t looked_at_once = std::size_t{64} * 1024;

struct format_types {
    bool in_format[256];
};

constexpr format_types make_format_types()
{
    format_types types{};
    for (unsigned type = 0; type < 256; ++type) {
        types.in_format[type] = format_row(type).fate != record_fate::stop;
    }
    return types;
}

constexpr format_types known_types = make_format_types();

constexpr unsigned below_all_short_types = 22;
constexpr unsigned first_long_type = 101;
constexpr unsigned last_long_type = 102;

constexpr bool types_fit_the_word_test()
{
    for (unsigned type = 0; type < 256; ++type) {
        const bool passes_test = type < below_all_short_types || (type >= first_long_type && type <= last_long_type);
        if (known_types.in_format[type] && !passes_test) {
            return false;
        }
    }
    return true;
}
static_assert(types_fit_the_word_test(), "the word test must pass every type of the format");

constexpr std::uint64_t each_byte(unsigned value)
{
    return 0x0101010101010101ULL * value;
}

// The eight bytes from `bytes` on, the first in the lowest bits whatever the
// host's byte order; the compiler makes it one load on a little-endian host.
std::uint64_t word_at(const unsigned char* bytes)
{
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
        word |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return word;
}

// The top bit of each byte of `word` that may be a type of the format.
std::uint64_t may_be_types(std::uint64_t word)
{
    constexpr std::uint64_t top_bits = each_byte(0x80);
    const std::uint64_t low = word & each_byte(0x7F);
    const std::uint64_t below_short = ~(low + each_byte(0x80 - below_all_short_types));
    const std::uint64_t below_long_end = ~(low + each_byte(0x80 - (last_long_type + 1)));
    const std::uint64_t from_long_start = low + each_byte(0x80 - first_long_type);
    return (below_short | (below_long_end & from_long_start)) & ~word & top_bits;
}

unsigned first_marked_byte(std::uint64_t marks)
{
    return static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
}

// The size that a header gives its record (a rec17's without its blocks), or
// 0 where it is no record's header.
std::size_t size_by_header(const unsigned char* record)
{
    const unsigned type = record[record_type_offset];
    const unsigned length = record[record_length_low_offset] | unsigned{record[record_length_high_offset]} << 8;
    const std::size_t size = format_rules.size_base[type] + (length & format_rules.length_mask[type]);
    return size >= format_rules.shortest_size[type] ? size : 0;
}

// The size of the rec17 at `record`, its blocks walked where the `left`
// bytes from it hold them; more than `left` where they do not.
std::size_t rec17_size(const unsigned char* record, std::size_t left)
{
    std::size_t size = rec17_head_size;
    const unsigned block_count = left >= size ? record[record_header_size + rec17_block_count_offset] : 0;
    for (unsigned block = 0; block < block_count; ++block) {
        if (size + rec17_block_size > left) {
            return left + 1;
        }
        const bool extended = (record[size + rec17_flags_offset] & rec17_has_extension_bit) != 0;
        size += rec17_block_size + (extended ? rec17_extension_size : 0);
    }
    return size;
}

// Whether a chain may begin at `record`, with `left` bytes of the window from
// there: no, where its header is no record's, or where the window holds its
// whole record and the next header, and that header is no record's.
bool may_begin_chain(const unsigned char* record, std::size_t left)
{
    std::size_t size = size_by_header(record);
    if (size != 0 && record[record_type_offset] == rec17_type) {
        size = rec17_size(record, left);
    }
    if (size == 0) {
        return false;
    }
    return size + record_header_size > left || size_by_header(record + size) != 0;
}

bool zero_header(const unsigned char* record)
{
    return (record[0] | record[1] | record[2] | record[3]) == 0;
}

}  // namespace

std::size_t next_format_type(const unsigned char* types, std::size_t from, std::size_t count)
{
    std::size_t i = from;
    while (i < count) {
        if (i + 8 <= count) {
            const std::uint64_t marks = may_be_types(word_at(types + i));
            if (marks == 0) {
                i += 8;
                continue;
            }
            i += first_marked_byte(marks);
        }
        if (known_types.in_format[types[i]]) {
            return i;
        }
        ++i;
    }
    return count;
}

chain_test earliest_chain(std::uint64_t& offset, std::uint64_t before, chain_ends ends)
{
    while (offset < before) {
        std::size_t available = 0;
        const unsigned char* const bytes = held_bytes(offset, looked_at_once, available);
        if (available < record_header_size) {
            break;
        }
        const std::uint64_t headers = available - (record_header_size - 1);
        const auto count = static_cast<std::size_t>(before - offset < headers ? before - offset : headers);
        std::size_t i = next_format_type(bytes + record_type_offset, 0, count);
        while (i < count && !zero_header(bytes + i) && !may_begin_chain(bytes + i, available - i)) {
            i = next_format_type(bytes + record_type_offset, i + 1, count);
        }
        offset += i;
        if (i == count) {
            continue;
        }
        if (zero_header(bytes + i)) {
            // Offsets further than zero_bytes_beginning_no_chain from the end
            // of their zero bytes begin no chain.
            const std::uint64_t zeros_end = zero_bytes_end(offset, 2 * zero_bytes_beginning_no_chain);
            if (zeros_end - offset >= zero_bytes_beginning_no_chain) {
                offset = zeros_end - zero_bytes_beginning_no_chain + 1;
                continue;
            }
        }
        const chain_test chain = chain_from(offset, ends);
        if (chain.accepted) {
            return chain;
        }
        ++offset;
    }
    if (offset > before) {
        offset = before;
    }
    return {false, 0, 0, 0};
}
