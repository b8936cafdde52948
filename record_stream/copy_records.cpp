#include "copy_records.h"

#include "duplicate_rec17.h"
#include "record_format.h"
#include "record_streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads on until n bytes lie unconsumed in the input buffer (refill_input).
// The removal messages so far go to standard output first, so that they
// appear block by block as the copy goes on.
bool read_on(std::size_t n)
{
    write_removal_messages();
    return refill_input(n);
}

bool input_holds(std::size_t n)
{
    return static_cast<std::size_t>(input_end - input_next) >= n || read_on(n);
}

// A short record, copied from the input buffer as input_over_read bytes, may
// be a rec17 without blocks, whose rec17_fixed is read wherever a record
// starts; its size is taken from its byte 1 unless it is a rec17, so no
// fixed size may be that short.
static_assert(record_header_size + rec17_fixed_size <= input_over_read);
static_assert(record_header_size + short_fixed_body_size > input_over_read);
static_assert(record_header_size + long_fixed_body_size > input_over_read);

// What becomes of a record, by its type.
enum class disposition { copy, drop, rec17, stop };

// Walks the rec17 at input_next, which has blocks and whose rec17_fixed lies
// in the buffer, piece by piece to find its end. The record is kept whole,
// or, when the input ends inside its blocks, as far as its pieces are whole.
// A duplicate is walked the same way, to stay in step, but nothing of it is
// kept. False when the copy must end.
bool copy_rec17_with_blocks()
{
    const unsigned block_count = input_next[record_header_size + rec17_block_count_offset];
    const bool keep = !is_duplicate_rec17(input_next + record_header_size);
    // The record's bytes up to the end of its last whole piece. The input
    // buffer holds the largest rec17 whole, so the record stays in the buffer
    // as it grows, though a refill may move it.
    std::size_t whole = record_header_size + rec17_fixed_size;
    bool cut_off = false;
    for (unsigned i = 0; i < block_count; ++i) {
        // Near the end of the bytes read, more is read for the block and then
        // for its extension; elsewhere the flag alone sets the piece's size.
        if (static_cast<std::size_t>(input_end - input_next) < whole + rec17_block_size + rec17_extension_size) {
            if (!input_holds(whole + rec17_block_size)) {
                cut_off = true;
                break;
            }
            if ((input_next[whole + rec17_flags_offset] & rec17_has_extension_bit) != 0 &&
                !input_holds(whole + rec17_block_size + rec17_extension_size)) {
                // The block is whole, its extension is not.
                whole += rec17_block_size;
                cut_off = true;
                break;
            }
        }
        const bool has_extension = (input_next[whole + rec17_flags_offset] & rec17_has_extension_bit) != 0;
        whole += rec17_block_size + (has_extension ? rec17_extension_size : 0);
    }
    if (keep) {
        keep_bytes(input_next, whole);
    }
    input_next += whole;
    return !cut_off;
}

[[noreturn]] void stop_at_unknown_record()
{
    write_removal_messages();
    std::fputs("Unknown record encountered, program stopped\n", stdout);
    close_output();
    std::exit(EXIT_FAILURE);
}

}  // namespace

void copy_records()
{
    // The place in the input is kept in a local, which the compiler can hold
    // in a register, and handed back to input_next around the calls that use
    // it. Up to short_stretch_end, a record of at most input_over_read bytes
    // needs no more checks: it lies whole in the buffer and fits in staging.
    // There the staging position, too, is kept in a local, `staged`, and
    // handed back to staged_end when the stretch is left.
    const unsigned char* record = input_next;
    const unsigned char* short_stretch_end = record;
    unsigned char* staged = staged_end;
    for (;;) {
        // Decided before a refill can move the record: short_stretch_end
        // means nothing in the moved buffer.
        const bool in_short_stretch = record < short_stretch_end;
        if (!in_short_stretch) {
            staged_end = staged;
            if (static_cast<std::size_t>(input_end - record) < record_header_size) {
                input_next = record;
                if (!read_on(record_header_size)) {
                    break;
                }
                record = input_next;
                staged = staged_end;
            }
        }
        // The body rule and disposition of each type. Every case only sets
        // them, so the compiler looks them up in tables instead of branching
        // on the type. A record's size is size_base plus its record_length
        // masked by length_mask, and at least shortest_size; no size is
        // enough for a type outside the format. For the copy of short
        // records, which must not branch on the type either, the disposition
        // is also given as masks: kept_mask keeps all of a size or none of
        // it, and block_count_mask keeps a rec17's block count and nothing of
        // another record's byte in that place.
        disposition action = disposition::copy;
        std::size_t size_base = 0;
        unsigned length_mask = 0xFF;
        std::size_t shortest_size = record_header_size + 1;
        std::size_t kept_mask = ~std::size_t{0};
        unsigned block_count_mask = 0;
        const unsigned type = record[record_type_offset];
        switch (type) {
        case 0:
        case 1:
        case 2:
            size_base = record_header_size + short_fixed_body_size;
            length_mask = 0;
            break;
        case 6:
            size_base = record_header_size + long_fixed_body_size;
            length_mask = 0;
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
            shortest_size = record_header_size;
            break;
        case 12:
            length_mask = 0xFFFF;
            break;
        case rec17_type:
            // Without its blocks, which copy_rec17_with_blocks walks.
            action = disposition::rec17;
            size_base = record_header_size + rec17_fixed_size;
            length_mask = 0;
            block_count_mask = 0xFF;
            break;
        case 101:
            action = disposition::drop;
            kept_mask = 0;
            break;
        case 102:
            action = disposition::drop;
            length_mask = 0xFFFF;
            kept_mask = 0;
            break;
        default:
            action = disposition::stop;
            shortest_size = max_record_size + 1;
            break;
        }
        const unsigned length_low = record[record_length_low_offset];
        const unsigned record_length = length_low | static_cast<unsigned>(record[record_length_high_offset]) << 8;
        const std::size_t size = size_base + (record_length & length_mask);
        if (size < shortest_size) {
            staged_end = staged;
            if (action == disposition::stop) {
                stop_at_unknown_record();
            }
            // A length below the header's own size, or an empty body where
            // none may be, makes the record malformed: the copy ends.
            break;
        }

        // Nothing else branches on the type: where rec17 and dropped records
        // fall among short ones is beyond what the processor can guess, and
        // each wrong guess costs about as much as handling a record. So the
        // block count is read whatever the type, the duplicate rule is asked
        // for every record, and a short record is staged whether it is kept
        // or not, the staging moving on only if it is.
        const unsigned block_count_byte = record[record_header_size + rec17_block_count_offset];
        if (in_short_stretch && size <= input_over_read && (block_count_byte & block_count_mask) == 0) {
            std::memcpy(staged, record, input_over_read);
            std::size_t kept_size = size & kept_mask;
            const std::uint64_t time_bits = rec17_time_bits(record + record_header_size);
            // For the duplicate rule a rec17 is told by block_count_mask, and
            // by its type for the step below: given the one condition for
            // both, the compiler would branch on it.
            const bool has_time = block_count_mask != 0;
            if ((unsigned{has_time} & unsigned{may_repeat_last_rec17_time(time_bits)}) != 0) {
                if (is_duplicate_rec17(record + record_header_size)) {
                    kept_size = 0;
                }
            } else {
                remember_rec17_time(time_bits, has_time);
            }
            staged += kept_size;
            // A short record's size is its byte 1 (a two-byte length this
            // short has a high byte of 0, and no fixed size is this short),
            // or, for a rec17 without blocks, its fixed size. Taken from
            // there rather than from the type's rule, the place of the next
            // record is known sooner: the processor need not wait for the
            // rule to be looked up.
            record += type == rec17_type ? record_header_size + rec17_fixed_size : length_low;
            continue;
        }

        staged_end = staged;
        input_next = record;
        if (!input_holds(size)) {
            break;
        }
        if ((input_next[record_header_size + rec17_block_count_offset] & block_count_mask) != 0) {
            if (!copy_rec17_with_blocks()) {
                break;
            }
        } else {
            const bool duplicate = type == rec17_type && is_duplicate_rec17(input_next + record_header_size);
            if (action != disposition::drop && !duplicate) {
                keep_bytes(input_next, size);
            }
            input_next += size;
        }
        record = input_next;
        staged = staged_end;
        short_stretch_end = short_record_stretch_end(record);
    }
    write_removal_messages();
}
