#include "copy_records.h"

#include "duplicate_rec17.h"
#include "record_format.h"
#include "record_streams.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What becomes of a record, by its type.
enum class disposition { copy, drop, rec17, stop };

// Walks a rec17 piece by piece to find its end. The record is kept whole, or,
// when the input ends inside its blocks, as far as its pieces are whole. A
// duplicate is walked the same way, to stay in step, but nothing of it is
// kept. False when the copy must end.
bool copy_rec17()
{
    const unsigned char* record = input_window(record_header_size + rec17_fixed_size);
    if (record == nullptr) {
        return false;
    }
    const unsigned block_count = record[record_header_size + rec17_block_count_offset];
    const bool keep = !is_duplicate_rec17(record + record_header_size);
    // The record's bytes up to the end of its last whole piece. The input
    // buffer holds the largest rec17 whole, so the record stays in the
    // window as it grows, though a refill may move it.
    std::size_t whole = record_header_size + rec17_fixed_size;
    for (unsigned i = 0; i < block_count; ++i) {
        record = input_window(whole + rec17_block_size);
        if (record == nullptr) {
            input_consume(whole, keep);
            return false;
        }
        const bool has_extension = (record[whole + rec17_flags_offset] & rec17_has_extension_bit) != 0;
        const std::size_t piece = rec17_block_size + (has_extension ? rec17_extension_size : 0);
        if (input_window(whole + piece) == nullptr) {
            // The block is whole, its extension is not.
            input_consume(whole + rec17_block_size, keep);
            return false;
        }
        whole += piece;
    }
    input_consume(whole, keep);
    return true;
}

[[noreturn]] void stop_at_unknown_record()
{
    std::fputs("Unknown record encountered, program stopped\n", stdout);
    close_output();
    std::exit(EXIT_FAILURE);
}

}  // namespace

void copy_records()
{
    for (;;) {
        const unsigned char* header = input_window(record_header_size);
        if (header == nullptr) {
            return;
        }
        // The body rule and disposition of each type. Every case only sets
        // them, so the compiler can look them up in tables instead of
        // branching on the type.
        disposition action = disposition::copy;
        std::size_t fixed_body = 0;  // 0 where record_length gives the size
        bool two_byte_length = false;
        bool empty_allowed = false;
        switch (header[record_type_offset]) {
        case 0:
        case 1:
        case 2:
            fixed_body = short_fixed_body_size;
            break;
        case 6:
            fixed_body = long_fixed_body_size;
            break;
        case 3:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 15:
        case 19:
        case 20:
        case 21:
            break;
        case 5:
        case 16:
            empty_allowed = true;
            break;
        case 12:
            two_byte_length = true;
            break;
        case 17:
            action = disposition::rec17;
            break;
        case 101:
            action = disposition::drop;
            break;
        case 102:
            action = disposition::drop;
            two_byte_length = true;
            break;
        default:
            action = disposition::stop;
            break;
        }
        if (action == disposition::rec17) {
            if (!copy_rec17()) {
                return;
            }
            continue;
        }
        if (action == disposition::stop) {
            stop_at_unknown_record();
        }
        std::size_t record_size = record_header_size + fixed_body;
        if (fixed_body == 0) {
            record_size =
                header[record_length_low_offset] + (two_byte_length ? 256U * header[record_length_high_offset] : 0U);
            // A length below the header's own size, or an empty body where
            // none may be, makes the record malformed: the copy ends.
            if (record_size < record_header_size + (empty_allowed ? 0 : 1)) {
                return;
            }
        }
        if (input_window(record_size) == nullptr) {
            return;
        }
        input_consume(record_size, action == disposition::copy);
    }
}
