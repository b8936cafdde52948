#include "copy_records.h"

#include "duplicate_rec17.h"
#include "input_buffer.h"
#include "kept_output.h"
#include "progress.h"
#include "record_format.h"
#include "record_rules.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef SKERROW_SHORT_RECORD_FAST_PATH
#define SKERROW_SHORT_RECORD_FAST_PATH 1
#endif

namespace {

// Off, every record takes the plain path: the build against which the short
// record path is tested and timed.
constexpr bool short_record_fast_path = SKERROW_SHORT_RECORD_FAST_PATH != 0;

record_rule rule_of(unsigned record_type)
{
    const rule_table& table = format_rules;
    return {table.size_base[record_type], table.length_mask[record_type],      table.shortest_size[record_type],
            table.kept_mask[record_type], table.block_count_mask[record_type], table.fate[record_type]};
}

// A short record's size is its byte 1 (a two-byte length this short has a
// high byte of 0, and no fixed size is this short), or, for a rec17 without
// blocks, its fixed size: the step to the next short record needs no rule.
static_assert(record_header_size + short_fixed_body_size > short_record_size);
static_assert(record_header_size + long_fixed_body_size > short_record_size);
static_assert(rec17_head_size <= short_record_size);

// The copy's end at `at`, where a whole header lies unless the data file
// ended first. The type is read again from there rather than kept from the
// switch: kept, it would take a register that the short record path needs.
copy_outcome ended(copy_end end, const unsigned char* at)
{
    write_removal_messages();
    const bool at_header = end != copy_end::whole_file && end != copy_end::stray_bytes;
    copy_outcome outcome{end, input_offset(at), at_header ? at[record_type_offset] : 0U, 0, 0, 0};
    // Running out of bytes is the data file's end only when nothing failed.
    if (end != copy_end::unknown_type && end != copy_end::malformed_length) {
        if (output_error() != 0) {
            outcome.end = copy_end::write_failed;
            outcome.error = output_error();
        } else if (input_error() != 0) {
            outcome.end = copy_end::read_failed;
            outcome.error = input_error();
        }
    }
    return outcome;
}

bool holds(unread_input in, std::size_t size)
{
    return in.end - in.next >= static_cast<std::ptrdiff_t>(size);
}

// Refills the input buffer, so that the record at in.next lies whole unless
// the data file ends or fails first. Everything kept goes to the system
// before, since the refill moves the buffer, and the removal messages so far
// to standard output, so that they appear block by block as the copy goes on;
// a long run's progress is shown here too.
// After a failed write nothing more is read: the copy ends. The cursor is
// passed in and returned, never held anywhere but in the copy loop's locals,
// so that the compiler can keep it in a register.
unread_input read_on(unread_input in)
{
    write_removal_messages();
    if (!write_kept()) {
        return in;
    }
    in = refill_input(in);
    show_progress(input_bytes_read());
    return in;
}

bool has_extension(const unsigned char* rec17_block)
{
    return (rec17_block[rec17_flags_offset] & rec17_has_extension_bit) != 0;
}

struct rec17_extent {
    unread_input in;          // the input, refilled as the walk needed
    std::size_t whole_bytes;  // up to the end of its last whole piece
    unsigned whole_blocks;
    bool cut_off;
};

// Walks the rec17 at in.next, whose head lies whole, piece by piece to find
// its end. The buffer holds the largest rec17 whole, so the record stays in
// the buffer as it grows, though a refill may move it.
rec17_extent walk_rec17(unread_input in)
{
    const unsigned block_count = in.next[record_header_size + rec17_block_count_offset];
    rec17_extent extent{in, rec17_head_size, 0, false};
    for (; extent.whole_blocks < block_count; ++extent.whole_blocks) {
        // Near the end of the bytes read, more is read for the block and then
        // for its extension; elsewhere the flag alone sets the piece's size.
        const std::size_t whole = extent.whole_bytes;
        if (!holds(extent.in, whole + rec17_block_size + rec17_extension_size)) {
            if (!holds(extent.in, whole + rec17_block_size)) {
                extent.in = read_on(extent.in);
                if (!holds(extent.in, whole + rec17_block_size)) {
                    extent.cut_off = true;
                    return extent;
                }
            }
            if (has_extension(extent.in.next + whole) &&
                !holds(extent.in, whole + rec17_block_size + rec17_extension_size)) {
                extent.in = read_on(extent.in);
                if (!holds(extent.in, whole + rec17_block_size + rec17_extension_size)) {
                    // The block is whole, its extension is not.
                    extent.whole_bytes += rec17_block_size;
                    ++extent.whole_blocks;
                    extent.cut_off = true;
                    return extent;
                }
            }
        }
        extent.whole_bytes += rec17_block_size + (has_extension(extent.in.next + whole) ? rec17_extension_size : 0);
    }
    return extent;
}

// The end of the stretch from in.next on in which a record of at most
// short_record_size bytes lies whole in the buffer and, staged, fits in
// staging (a staged record takes no more room than it had in the buffer).
const unsigned char* short_stretch_end(unread_input in)
{
    const std::size_t room = staging_room();
    if (!short_record_fast_path || room == 0 || in.end - in.next <= std::ptrdiff_t{short_record_size}) {
        return in.next;
    }
    const auto unread = static_cast<std::size_t>(in.end - in.next) - short_record_size;
    return in.next + (unread < room ? unread : room);
}

// Where the short record path may go: a record of at most
// short_record_size bytes, inside the short stretch, and no rec17 with
// blocks (block_count_byte is read whatever the type, under the buffer's
// promise).
bool takes_short_path(bool in_short_stretch, std::size_t size, unsigned block_count_byte, unsigned block_count_mask)
{
    return short_record_fast_path && in_short_stretch && size <= short_record_size &&
           (block_count_byte & block_count_mask) == 0;
}

// Stages the short record at `record` without branching on its type, and
// returns the staging position after it: moved on by kept_size, unless it is
// a duplicate rec17. The rule's fields are passed one by one: a rule whose
// address is taken is one the compiler no longer looks up in tables.
unsigned char* stage_short_record(const unsigned char* record, std::size_t kept_size, bool is_rec17,
                                  unsigned char* staged)
{
    std::memcpy(staged, record, short_record_size);
    const std::uint64_t time_bits = rec17_time_bits(record + record_header_size);
    if ((unsigned{is_rec17} & unsigned{may_repeat_last_rec17_time(time_bits)}) != 0) {
        if (is_duplicate_rec17(record + record_header_size)) {
            kept_size = 0;
        }
    } else {
        remember_rec17_time(time_bits, is_rec17);
    }
    return staged + kept_size;
}

// The step to the next short record, from the type byte itself (see the
// performance notes).
std::size_t short_record_step(unsigned record_type, unsigned length_low)
{
    return record_type == rec17_type ? rec17_head_size : length_low;
}

// Where the copy goes on after a record of the plain path, unless it ends
// there. Returned rather than passed by reference, so that the copy loop's
// cursor never leaves its registers.
struct after_record {
    unread_input in;
    bool copy_goes_on;
};

// The rec17 at in.next, whose head lies whole: kept whole, or as far as its
// pieces are whole when the data file ends inside its blocks; left out with a
// removal message when it repeats the last rec17's time, though walked all
// the same to stay in step. When the copy ends here, `outcome` says how.
after_record copy_rec17(unread_input in, copy_outcome& outcome)
{
    const bool kept = !is_duplicate_rec17(in.next + record_header_size);
    const rec17_extent extent = walk_rec17(in);
    in = extent.in;
    if (kept) {
        keep_bytes(in.next, extent.whole_bytes);
    }
    if (extent.cut_off) {
        outcome = ended(copy_end::cut_off, in.next);
        if (kept) {
            outcome.record_bytes_kept = extent.whole_bytes;
            outcome.rec17_blocks_kept = extent.whole_blocks;
        }
        return {in, false};
    }
    in.next += extent.whole_bytes;
    return {in, true};
}

// The plain path: the record at in.next, `size` bytes long, by its fate. When the copy ends here, `outcome` says how.
after_record copy_record(unread_input in, record_fate fate, std::size_t size, copy_outcome& outcome)
{
    if (!holds(in, size)) {
        in = read_on(in);
        if (!holds(in, size)) {
            outcome = ended(copy_end::cut_off, in.next);
            return {in, false};
        }
    }
    if (fate == record_fate::rec17) {
        return copy_rec17(in, outcome);
    }
    if (fate == record_fate::copy) {
        keep_bytes(in.next, size);
    }
    in.next += size;
    return {in, true};
}

}  // namespace

// Performance notes. On files of short records every record costs the same
// work however few bytes it holds, so these set the pace. Each was timed by
// the benchmark (bench/run) side by side with the build before it:
//
// - Records are looked at where they lie in the input buffer, read 256 KiB at
//   a time (input_buffer.h), instead of read piece by piece through 4 KiB
//   stdio buffers: 1 GiB of mixed records from 2.41 s to 0.88 s.
// - Kept bytes go to the system in runs, one gathered write per block, short
//   runs staged together (kept_output.h), instead of through a 256 KiB stdio
//   buffer: mixed records 0.68 s to 0.51 s, 256 MiB of tiny ones 0.56 s to
//   0.30 s.
// - The short record path. Within the short stretch (short_stretch_end) a
//   record of at most short_record_size bytes is staged as that many bytes,
//   and staging moves on by its size only if it is kept. Nothing there
//   branches on the type: types 17, 101 and 102 fall among the others in no
//   order the processor could guess, and each wrong guess costs about as much
//   as a record. So the switch gives the rule as masks too (record_rule), the
//   duplicate rule is asked for every record through a cheap test of the
//   time's magnitude (duplicate_rec17.h), and the next record is found from
//   byte 1 of this one, or the fixed size of a rec17 without blocks, by a test
//   of the type byte itself: taken from the rule, the step would wait for the
//   table lookup. Tiny records 0.30 s to 0.20 s, the step alone about 15 ms.
//   `cmake --preset release -DSKERROW_SHORT_RECORD_FAST_PATH=OFF` builds the
//   plain path alone, to time against with the benchmark's baseline option.
// - Removal messages are gathered and handed to standard output once per
//   block, their number formatted without printf (format_time.h).
copy_outcome copy_records()
{
    unread_input in = nothing_read;
    // Up to stretch_end a record of at most short_record_size bytes needs no
    // more checks. There the staging position is held in `staged`, which the
    // compiler can keep in a register, and handed back to the write half
    // before anything else is kept.
    const unsigned char* stretch_end = nullptr;
    unsigned char* staged = begin_staging();
    copy_outcome outcome{};
    for (;;) {
        // Decided before a refill can move the record: stretch_end means
        // nothing in the moved buffer.
        const bool in_short_stretch = in.next < stretch_end;
        if (!in_short_stretch && !holds(in, record_header_size)) {
            end_staging(staged);
            in = read_on(in);
            if (!holds(in, record_header_size)) {
                return ended(in.next == in.end ? copy_end::whole_file : copy_end::stray_bytes, in.next);
            }
            staged = begin_staging();
        }
        const unsigned char* const record = in.next;
        assert(in.end - record >= std::ptrdiff_t{record_header_size});
        const unsigned record_type = record[record_type_offset];
        const record_rule rule = rule_of(record_type);
        const unsigned length_low = record[record_length_low_offset];
        const unsigned record_length = length_low | unsigned{record[record_length_high_offset]} << 8;
        const std::size_t size = rule.size_base + (record_length & rule.length_mask);
        if (size < rule.shortest_size) {
            end_staging(staged);
            return ended(rule.fate == record_fate::stop ? copy_end::unknown_type : copy_end::malformed_length, record);
        }
        const unsigned block_count_byte = record[record_header_size + rec17_block_count_offset];
        if (takes_short_path(in_short_stretch, size, block_count_byte, rule.block_count_mask)) {
            assert(in.end - record > std::ptrdiff_t{short_record_size});
            staged = stage_short_record(record, size & rule.kept_mask, rule.block_count_mask != 0, staged);
            in.next += short_record_step(record_type, length_low);
            continue;
        }
        end_staging(staged);
        const after_record after = copy_record(in, rule.fate, size, outcome);
        if (!after.copy_goes_on) {
            return outcome;
        }
        in = after.in;
        staged = begin_staging();
        stretch_end = short_stretch_end(in);
    }
}
