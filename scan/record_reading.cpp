/*
 * Tells what lies at a file offset: a whole record and its size, or why there is none. Bytes come
 * from held_bytes in one request sized to the largest record that can start there. record_at
 * follows the format table's fate for the header's type, and hands rec17 records to rec17_at,
 * which sizes them by walking their blocks.
 */
#include "record_reading.h"

#include "data_window.h"
#include "record_stream/record_format.h"

namespace {

// The walks multiply the extension size by the flags byte masked with this bit, which adds one
// extension only because the bit's value is 1.
static_assert(rec17_has_extension_bit == 1, "a block's extension is counted by its flag's value");

record_seen rec17_at(std::uint64_t offset)
{
    // The largest rec17 at once: the walk then needs no more reads.
    std::size_t available = 0;
    const unsigned char* const record = held_bytes(offset, max_rec17_size, available);
    if (available < rec17_head_size) {
        return {record_check::cut_off, rec17_type, 0, 0, 0};
    }
    const unsigned block_count = record[record_header_size + rec17_block_count_offset];
    std::size_t size = rec17_head_size;
    // Where even blocks that all had extensions would be held, the walk
    // takes each block's step from its flags without a branch, which the
    // processor could not guess on damaged bytes.
    if (available >= rec17_head_size + block_count * (rec17_block_size + rec17_extension_size)) {
        for (unsigned block = 0; block < block_count; ++block) {
            size +=
                rec17_block_size + rec17_extension_size * (record[size + rec17_flags_offset] & rec17_has_extension_bit);
        }
        return {record_check::whole, rec17_type, size, 0, 0};
    }
    for (unsigned block = 0; block < block_count; ++block) {
        // A block cut short leaves the blocks before it as whole pieces. A block that is whole but
        // lacks its extension counts itself too, so whole_blocks is block + 1 and the pieces end
        // just after its fixed part.
        if (available < size + rec17_block_size) {
            return {record_check::cut_off, rec17_type, 0, size, block};
        }
        const bool extended = (record[size + rec17_flags_offset] & rec17_has_extension_bit) != 0;
        if (extended && available < size + rec17_block_size + rec17_extension_size) {
            return {record_check::cut_off, rec17_type, 0, size + rec17_block_size, block + 1};
        }
        size += rec17_block_size + (extended ? rec17_extension_size : 0);
    }
    return {record_check::whole, rec17_type, size, 0, 0};
}

}  // namespace

record_seen record_at(std::uint64_t offset)
{
    // Enough at once for any record sized by one byte or of a fixed size.
    constexpr std::size_t looked_at_once = record_header_size + 0xFF + 1;
    static_assert(looked_at_once >= record_header_size + long_fixed_body_size);
    std::size_t available = 0;
    const unsigned char* const header = held_bytes(offset, looked_at_once, available);
    // No bytes at all is a clean end of file; fewer than a header's are stray.
    if (available < record_header_size) {
        return {available == 0 ? record_check::end_of_file : record_check::stray_bytes, 0, 0, 0, 0};
    }
    const unsigned type = header[record_type_offset];
    const format_row_of_type row = format_row(type);
    if (row.fate == record_fate::stop) {
        return {record_check::unknown_type, type, 0, 0, 0};
    }
    if (row.fate == record_fate::rec17) {
        return rec17_at(offset);
    }
    std::size_t size = record_header_size + row.body.fixed_size;
    if (row.body.length_mask != 0) {
        const unsigned length = (header[record_length_low_offset] | unsigned{header[record_length_high_offset]} << 8) &
                                row.body.length_mask;
        // The length counts the header as well, so anything shorter cannot be a record; a type
        // that may not be empty needs one body byte more.
        if (length < record_header_size + (row.body.may_be_empty ? 0 : 1)) {
            return {record_check::malformed_length, type, 0, 0, 0};
        }
        size = length;
    }
    // A two-byte length can pass the first request's header + 256 bytes, so a second, larger
    // request is made; the record is cut off only if the file still falls short.
    if (size > available) {
        held_bytes(offset, size, available);
    }
    return {available < size ? record_check::cut_off : record_check::whole, type, size, 0, 0};
}
