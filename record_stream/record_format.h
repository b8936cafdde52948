// The Quorvex data file: a plain sequence of records from its first byte to
// its last, each a 4-byte header followed by a body. No file header, no
// trailer, no padding. Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// record_header:
//
//   byte 0   not interpreted
//   byte 1   record_length, low byte: the whole record's length, header
//            included, for the types whose body it sizes
//   byte 2   record_length, high byte: counted by the two-byte-length types
//            only, otherwise not interpreted
//   byte 3   record_type
constexpr std::size_t record_header_size = 4;
constexpr std::size_t record_length_low_offset = 1;
constexpr std::size_t record_length_high_offset = 2;
constexpr std::size_t record_type_offset = 3;

// What becomes of a record in the cleaned copy.
enum class record_fate {
    copy,   // copied whole, or not at all when the file does not hold it whole
    drop,   // read and left out
    rec17,  // copied piece by piece, unless it repeats the last rec17's time
    stop,   // not part of the format: the copy stops before it
};

// The fixed bodies of types 0, 1, 2 and of type 6.
constexpr std::size_t short_fixed_body_size = 80;
constexpr std::size_t long_fixed_body_size = 160;

// How a record's body length is found: a fixed size, or record_length less
// the header, of which `length_mask` keeps the bytes that count. A length
// below the header's own, or an empty body where `may_be_empty` is false,
// makes the record malformed.
struct body_length {
    std::size_t fixed_size;
    unsigned length_mask;
    bool may_be_empty;
};

constexpr body_length fixed_body(std::size_t size)
{
    return {size, 0, true};
}
constexpr body_length length_in_byte_1 = {0, 0x00FF, false};
constexpr body_length length_in_byte_1_may_be_empty = {0, 0x00FF, true};
constexpr body_length length_in_bytes_1_and_2 = {0, 0xFFFF, false};
// A type outside the format has no body length: no size makes it whole.
constexpr body_length no_body_length = {0, 0, false};

// The format's table: each known type's body length and fate, as the switch
// on record_type in format_row spells it out, one case group per row.
//
//   record_type       body length                       empty body   fate
//   0, 1, 2           80, fixed                         -            copy
//   3                 record_length byte 1 - 4          no           copy
//   5                 record_length byte 1 - 4          yes          copy
//   6                 160, fixed                        -            copy
//   7, 8, 9, 10, 11   record_length byte 1 - 4          no           copy
//   12                record_length bytes 1, 2 - 4      no           copy
//   15                record_length byte 1 - 4          no           copy
//   16                record_length byte 1 - 4          yes          copy
//   17 (rec17)        rec17 layout, below               -            rec17
//   19, 20, 21        record_length byte 1 - 4          no           copy
//   101               record_length byte 1 - 4          no           drop
//   102               record_length bytes 1, 2 - 4      no           drop
//   any other         -                                 -            stop

// rec17, the record that carries a time. Its record_length plays no part in
// finding its end:
//
//   rec17_fixed       17 bytes: time (a little-endian IEEE-754 double),
//                     8 bytes not interpreted, block_count (0 to 255)
//   block_count times:
//     rec17_block     48 bytes; bit 0 of byte 1 is has_extension
//     rec17_extension 24 bytes, only after a block with has_extension set
//
// A rec17 with time 250.0 and two blocks, the first with an extension:
//
//   00 15 00 11                     header (length bytes not consulted)
//   00 00 00 00 00 40 6F 40         time = 250.0
//   xx xx xx xx xx xx xx xx  02     not interpreted, block_count = 2
//   xx 01 xx ... (48 bytes)         block 0, has_extension
//   xx ... (24 bytes)               its extension
//   xx 02 xx ... (48 bytes)         block 1: bit 0 clear (bit 1 means nothing)
//
// 4 + 17 + (48 + 24) + 48 = 141 bytes in all.
constexpr unsigned rec17_type = 17;
constexpr std::size_t rec17_fixed_size = 17;
constexpr std::size_t rec17_time_offset = 0;
constexpr std::size_t rec17_block_count_offset = 16;
constexpr std::size_t rec17_block_size = 48;
constexpr std::size_t rec17_flags_offset = 1;
constexpr unsigned rec17_has_extension_bit = 0x01;
constexpr std::size_t rec17_extension_size = 24;
// A rec17 up to its blocks: the whole of one without blocks.
constexpr std::size_t rec17_head_size = record_header_size + rec17_fixed_size;
// Up to its blocks a rec17 is sized like a record with a fixed body; its
// blocks are walked one by one.
constexpr body_length rec17_layout = fixed_body(rec17_fixed_size);

// The bit pattern of the time in a rec17_fixed. Little-endian, whatever the
// host's byte order; spelt out, the compiler makes it one load on a
// little-endian host.
inline std::uint64_t rec17_time_bits(const unsigned char* rec17_fixed)
{
    const unsigned char* b = rec17_fixed + rec17_time_offset;
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
           std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
           std::uint64_t{b[7]} << 56;
}

// A row of the format's table.
struct format_row_of_type {
    body_length body;
    record_fate fate;
};

// The format's table, the one place it is written down: skerrow's copy loop
// and skerrow-scan both take every type's rule from here.
constexpr format_row_of_type format_row(unsigned record_type)
{
    switch (record_type) {
    case 0:
    case 1:
    case 2:
        return {fixed_body(short_fixed_body_size), record_fate::copy};
    case 3:
        return {length_in_byte_1, record_fate::copy};
    case 5:
        return {length_in_byte_1_may_be_empty, record_fate::copy};
    case 6:
        return {fixed_body(long_fixed_body_size), record_fate::copy};
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        return {length_in_byte_1, record_fate::copy};
    case 12:
        return {length_in_bytes_1_and_2, record_fate::copy};
    case 15:
        return {length_in_byte_1, record_fate::copy};
    case 16:
        return {length_in_byte_1_may_be_empty, record_fate::copy};
    case rec17_type:
        return {rec17_layout, record_fate::rec17};
    case 19:
    case 20:
    case 21:
        return {length_in_byte_1, record_fate::copy};
    case 101:
        return {length_in_byte_1, record_fate::drop};
    case 102:
        return {length_in_bytes_1_and_2, record_fate::drop};
    default:
        return {no_body_length, record_fate::stop};
    }
}

// The largest record the format can describe: a two-byte record_length of
// 65,535 (a body of 65,531 bytes). A rec17 with 255 extended blocks is
// shorter (18,381 bytes).
constexpr std::size_t max_record_size = 0xFFFF;
constexpr std::size_t max_rec17_size = rec17_head_size + 255 * (rec17_block_size + rec17_extension_size);
static_assert(max_rec17_size <= max_record_size);
