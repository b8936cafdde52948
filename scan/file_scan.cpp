#include "file_scan.h"

#include "data_window.h"
#include "record_reading.h"
#include "record_stream/kept_output.h"
#include "record_stream/record_format.h"
#include "record_stream/record_rules.h"
#include "resync.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// The bit pattern of -1.0: no rec17 seen yet, as skerrow's duplicate rule has
// it.
constexpr std::uint64_t no_rec17_yet = 0xBFF0000000000000;

file_scan result;
bool salvaging = false;
bool damage_met = false;
std::uint64_t last_rec17_time = no_rec17_yet;

// A whole record is taken only once a few after it are whole too, or the
// file ends: a damage after it may show that a length was damaged and the
// records from there on read across whole records. Past the first damage the
// last records_held records may be so shown; before it only the last one, as
// skerrow's copy holds the rest.
struct held_record {
    std::uint64_t offset;
    std::uint64_t size;
    unsigned type;
};
constexpr std::size_t records_held = 4;
// A ring: the oldest record held is held_at(0).
held_record held[records_held];
std::size_t held_first = 0;
std::size_t held_count = 0;
// How many records held last, one after another, are short (at most
// short_record_size bytes): the short record path walks on from them.
std::size_t short_records_held = 0;

held_record& held_at(std::size_t i)
{
    return held[(held_first + i) % records_held];
}

// At a damage the records held, and a rec17 cut off there, are copied out of
// the window, which the search moves on.
std::vector<unsigned char> before_damage;

double as_double(std::uint64_t bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Compared as skerrow compares them: as doubles, after a first rec17.
bool repeats_time(std::uint64_t last, std::uint64_t time)
{
    return last != no_rec17_yet && as_double(time) == as_double(last);
}

void note_rec17_time(std::uint64_t offset, std::uint64_t time_bits)
{
    rec17_times& times = result.times;
    const double time = as_double(time_bits);
    if (times.count > 0 && time < times.last) {
        if (times.rising) {
            times.rising = false;
            times.first_fall_back = offset;
            times.fall_back_from = times.last;
            times.fall_back_to = time;
        }
        ++times.fall_backs;
    }
    if (times.count++ == 0) {
        times.first = time;
    }
    times.last = time;
}

bool is_zero_record(const unsigned char* bytes, std::uint64_t size, unsigned type)
{
    return type == 0 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
           std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// Where the last zero record ends, whether its run is listed or not.
std::uint64_t zero_run_end = 0;

void note_zero_record(std::uint64_t offset, std::uint64_t size)
{
    const bool goes_on = result.zero_run_count > 0 && zero_run_end == offset;
    zero_run_end = offset + size;
    if (!goes_on && result.zero_run_count++ < most_listed) {
        result.zero_runs.push_back({offset, size, 1});
    } else if (goes_on && result.zero_run_count <= most_listed) {
        result.zero_runs.back().length += size;
        ++result.zero_runs.back().records;
    }
}

void keep(const unsigned char* bytes, std::uint64_t size)
{
    result.salvage.bytes += size;
    if (salvaging) {
        keep_bytes(bytes, size);
    }
}

// Takes a whole record into the scan, and into the salvage by skerrow's
// rules.
void take_record(std::uint64_t offset, const unsigned char* bytes, std::uint64_t size, unsigned type)
{
    result.by_type[type].records += 1;
    result.by_type[type].bytes += size;
    const record_fate fate = format_row(type).fate;
    bool kept = fate == record_fate::copy;
    if (fate == record_fate::rec17) {
        const std::uint64_t time = rec17_time_bits_at(bytes);
        note_rec17_time(offset, time);
        kept = !repeats_time(last_rec17_time, time);
        last_rec17_time = time;
        if (!kept) {
            result.duplicate_rec17.records += 1;
            result.duplicate_rec17.bytes += size;
        }
    }
    if (is_zero_record(bytes, size, type)) {
        note_zero_record(offset, size);
    }
    if (kept) {
        result.salvage.records += 1;
        keep(bytes, size);
    }
}

const unsigned char* bytes_at(std::uint64_t offset, std::uint64_t size)
{
    std::size_t available = 0;
    return held_bytes(offset, static_cast<std::size_t>(size), available);
}

// Takes the oldest held record, from `bytes` or from the window.
void take_oldest_held(const unsigned char* bytes = nullptr)
{
    const held_record oldest = held_at(0);
    take_record(oldest.offset, bytes != nullptr ? bytes : bytes_at(oldest.offset, oldest.size), oldest.size,
                oldest.type);
    held_first = (held_first + 1) % records_held;
    --held_count;
}

void hold(std::uint64_t offset, std::uint64_t size, unsigned type)
{
    if (held_count == records_held) {
        take_oldest_held();
    }
    held_at(held_count++) = {offset, size, type};
    short_records_held = size <= short_record_size ? short_records_held + 1 : 0;
}

// The short record path. On files of short records every record costs the
// same work however few bytes it holds, and the general reading above
// (record_at, then take_record four records later) branches on the type at
// every step: types 17, 101 and 102 fall among the others in no order the
// processor could guess, and each wrong guess costs about as much as a
// record. So records of at most short_record_size bytes that lie whole in the
// window, with that many bytes after them, are walked here, as skerrow's copy
// walks them (copy_records.cpp): the rule as numbers looked up by the type
// (record_rules.h), the time read from every record and counted only for a
// rec17, each record staged for the salvage as short_record_size bytes with
// staging moved on by its size only if it is kept. Records are held and taken
// as hold() holds and takes them. Off (SKERROW_SHORT_RECORD_FAST_PATH), every
// record takes the general reading, against which the tests compare it.
#ifndef SKERROW_SHORT_RECORD_FAST_PATH
#define SKERROW_SHORT_RECORD_FAST_PATH 1
#endif
constexpr bool short_record_path = SKERROW_SHORT_RECORD_FAST_PATH != 0;

// A short record's size is its byte 1, or, for a rec17 without blocks, its
// fixed size (copy_records.cpp says why): the step to the next needs no rule.
static_assert(rec17_head_size <= short_record_size);

// A quiet NaN.
constexpr std::uint64_t no_time = 0x7FF8000000000000;

// The size of the record at `record` where it is a short record of the format
// (a rec17 only without blocks), else 0. The bytes up to short_record_size
// past it are read whatever its size.
std::size_t short_record_size_at(const unsigned char* record)
{
    const unsigned type = record[record_type_offset];
    const unsigned length = record[record_length_low_offset] | unsigned{record[record_length_high_offset]} << 8;
    const std::size_t size = format_rules.size_base[type] + (length & format_rules.length_mask[type]);
    const unsigned block_count = record[rec17_head_size - 1] & format_rules.block_count_mask[type];
    return size >= format_rules.shortest_size[type] && size <= short_record_size && block_count == 0 ? size : 0;
}

// a where `mask` is all ones, b where it is zero: a choice by the type made
// without a branch, which the processor would have to guess.
std::uint64_t pick(std::uint64_t mask, std::uint64_t a, std::uint64_t b)
{
    return (a & mask) | (b & ~mask);
}

std::uint64_t mask_of(bool condition)
{
    return 0 - std::uint64_t{condition};
}

// The step from a short record to the next, from its type byte itself, as
// skerrow's copy takes it (copy_records.cpp): byte 1, or the size of a rec17
// without blocks. Taken from the rules, each step would wait for the
// table.
std::size_t short_record_step(const unsigned char* record)
{
    return pick(mask_of(record[record_type_offset] == rec17_type), rec17_head_size, record[record_length_low_offset]);
}

// What take_record counts, for the short record path: kept in locals while
// it walks, which the compiler can hold in registers. The time of the last
// rec17 is both times.last and last_rec17_time, which differ only before the
// first rec17.
struct short_take {
    rec17_times times;
    std::uint64_t last_time;  // last_rec17_time
    tally duplicates;
    tally salvage;
    unsigned char* staged;
};

short_take begin_short_take()
{
    short_take take{result.times, last_rec17_time, result.duplicate_rec17, result.salvage, nullptr};
    if (salvaging) {
        end_kept_run();
    }
    take.staged = begin_staging();
    return take;
}

void end_short_take(short_take& take)
{
    end_staging(take.staged);
    if (take.times.count > 0) {
        take.times.last = as_double(take.last_time);
    }
    result.times = take.times;
    last_rec17_time = take.last_time;
    result.duplicate_rec17 = take.duplicates;
    result.salvage = take.salvage;
}

// take_record for the short record at `record` (whole, with
// short_record_size bytes after it in the window). Nothing here branches on
// the type: what only a rec17 counts is counted as nothing for the others,
// whose time is taken as a NaN, below no time and repeating none, so that
// the tests of a time fail as the processor guesses they will.
void take_short_record(short_take& take, const unsigned char* record, std::uint64_t size)
{
    const unsigned type = record[record_type_offset];
    result.by_type[type].records += 1;
    result.by_type[type].bytes += size;
    const std::uint64_t rec17 = mask_of(format_rules.fate[type] == record_fate::rec17);
    const std::uint64_t time_bits = pick(rec17, rec17_time_bits_at(record), no_time);
    const double time = as_double(time_bits);
    rec17_times& times = take.times;
    const bool falls_back = (times.count != 0) & (time < as_double(take.last_time));
    if (falls_back && times.rising) {
        times.rising = false;
        times.first_fall_back = window_offset + static_cast<std::uint64_t>(record - window_start);
        times.fall_back_from = as_double(take.last_time);
        times.fall_back_to = time;
    }
    times.fall_backs += falls_back ? 1 : 0;
    if (times.count == 0 && rec17 != 0) {
        times.first = time;
    }
    times.count += rec17 & 1;
    // As repeats_time, without a branch.
    const std::uint64_t duplicate = mask_of((take.last_time != no_rec17_yet) & (time == as_double(take.last_time)));
    take.last_time = pick(rec17, time_bits, take.last_time);
    take.duplicates.records += duplicate & 1;
    take.duplicates.bytes += duplicate & size;
    const std::uint64_t kept = format_rules.kept_mask[type] & ~duplicate;
    take.salvage.records += kept & 1;
    take.salvage.bytes += kept & size;
    if (salvaging && take.staged < staged_limit) {
        std::memcpy(take.staged, record, short_record_size);
        take.staged += kept & size;
    } else if (salvaging && (kept & size) != 0) {
        // Staging is full: the write half writes it out.
        end_staging(take.staged);
        keep_bytes(record, size);
        take.staged = begin_staging();
    }
}

// The short record path pays for itself only over a stretch of short
// records: it is taken where at least this many follow. On files of mixed
// records it then leaves the shorter stretches to the general reading.
constexpr std::size_t least_short_records_walked = 8;

bool short_records_follow(const unsigned char* record, const unsigned char* end)
{
    for (std::size_t i = 0; i < least_short_records_walked; ++i, record += short_record_step(record)) {
        if (record >= end || short_record_size_at(record) == 0) {
            return false;
        }
    }
    return true;
}

// Walks the short records from `offset` on while they lie in the window with
// short_record_size bytes after them, and returns the offset where the
// general reading goes on. They are held and taken as hold() holds and takes
// them: each record walked is held, and the one records_held before it,
// which lies whole right before it with the others held, is taken.
std::uint64_t walk_short_records(std::uint64_t offset)
{
    if (!short_record_path || held_count != records_held || short_records_held < records_held ||
        offset + short_record_size >= window_offset + window_held) {
        return offset;
    }
    const unsigned char* const start = window_start + (offset - window_offset);
    const unsigned char* const end = window_start + window_held - short_record_size;
    if (!short_records_follow(start, end)) {
        return offset;
    }
    // Records are held one after another, up to `offset`.
    assert(held_at(records_held - 1).offset + held_at(records_held - 1).size == offset);
    // The records from the one taken next to the one walked next are held:
    // their sizes in a ring, the oldest's at `oldest`.
    const unsigned char* taken = start - (offset - held_at(0).offset);
    std::uint64_t taken_offset = held_at(0).offset;
    std::size_t held_sizes[records_held];
    for (std::size_t i = 0; i < records_held; ++i) {
        held_sizes[i] = held_at(i).size;
    }
    std::size_t oldest = 0;
    const unsigned char* record = start;
    short_take take = begin_short_take();
    while (record < end && short_record_size_at(record) != 0) {
        const std::size_t step = short_record_step(record);
        take_short_record(take, taken, held_sizes[oldest]);
        taken += held_sizes[oldest];
        taken_offset += held_sizes[oldest];
        held_sizes[oldest] = step;
        oldest = (oldest + 1) % records_held;
        record += step;
    }
    end_short_take(take);
    held_first = 0;
    held_count = 0;
    short_records_held = records_held;
    for (const unsigned char* next = taken; next < record;
         next += held_sizes[oldest], oldest = (oldest + 1) % records_held) {
        held_at(held_count++) = {taken_offset + static_cast<std::uint64_t>(next - taken), held_sizes[oldest],
                                 next[record_type_offset]};
    }
    return offset + static_cast<std::uint64_t>(record - start);
}

// skerrow's cleaned copy as far as the records taken: the salvage so far.
void note_cleaned_copy_so_far()
{
    result.cleaned_copy = result.salvage;
    for (unsigned type = 0; type < 256; ++type) {
        result.cleaned_copy_by_type[type] = salvage_of_type(result, type);
    }
}

// What skerrow's cleaned copy holds: everything up to the first damage, the
// last record before it included, and the whole pieces of a rec17 cut off
// there.
void note_cleaned_copy(const unsigned char* last, const record_seen& damage, const unsigned char* damaged)
{
    note_cleaned_copy_so_far();
    std::uint64_t last_time = last_rec17_time;
    if (held_count > 0) {
        const held_record record = held_at(held_count - 1);
        const record_fate fate = format_row(record.type).fate;
        bool kept = fate == record_fate::copy;
        if (fate == record_fate::rec17) {
            kept = !repeats_time(last_time, rec17_time_bits_at(last));
            last_time = rec17_time_bits_at(last);
        }
        if (kept) {
            result.cleaned_copy.records += 1;
            result.cleaned_copy.bytes += record.size;
            result.cleaned_copy_by_type[record.type].records += 1;
            result.cleaned_copy_by_type[record.type].bytes += record.size;
        }
    }
    if (damage.whole_piece_bytes > 0 && !repeats_time(last_time, rec17_time_bits_at(damaged))) {
        result.cleaned_copy.bytes += damage.whole_piece_bytes;
    }
}

damage_kind kind_of(record_check check)
{
    switch (check) {
    case record_check::stray_bytes:
        return damage_kind::stray_bytes;
    case record_check::cut_off:
        return damage_kind::cut_off;
    case record_check::malformed_length:
        return damage_kind::malformed_length;
    default:
        return damage_kind::unknown_type;
    }
}

void list_stretch(const damaged_stretch& stretch)
{
    result.damaged_bytes += stretch.resume - stretch.start;
    if (result.stretch_count++ < most_listed) {
        result.stretches.push_back(stretch);
    }
}

// The held records from the first one that a chain beginning at `from`
// overlaps are left out, or else the last one where it is doubted; the others
// are taken from `copied`, whose first byte is the first held record's.
void decide_held(const resume_point& resume, bool doubt_last, const unsigned char* copied, damaged_stretch& stretch)
{
    const std::uint64_t first = held_count > 0 ? held_at(0).offset : 0;
    std::size_t kept = held_count;
    while (resume.swallowed && kept > 0 && held_at(kept - 1).offset + held_at(kept - 1).size > resume.swallowed_from) {
        --kept;
    }
    stretch.left_out_why = left_out_reason::swallowed_records;
    if (kept == held_count && doubt_last && kept > 0) {
        --kept;
        stretch.left_out_why = left_out_reason::damaged_bytes;
    }
    if (kept < held_count) {
        stretch.start = held_at(kept).offset;
        stretch.record_before_left_out = true;
        stretch.left_out_type = held_at(kept).type;
        stretch.left_out_records = static_cast<unsigned>(held_count - kept);
    }
    held_count = kept;
    while (held_count > 0) {
        take_oldest_held(copied + (held_at(0).offset - first));
    }
}

// The damage at `offset`: the records held are decided, the stretch listed,
// and the offset where the scan goes on returned (the file's length where
// nothing follows).
std::uint64_t pass_damage(std::uint64_t offset, const record_seen& damage)
{
    // Before the first damage only the last record may have swallowed
    // records: skerrow's copy holds the ones before it.
    while (!damage_met && held_count > 1) {
        take_oldest_held();
    }
    // Whatever the salvage holds of the copy made at the last damage goes out
    // before the copy is made again.
    if (salvaging) {
        write_kept();
    }
    const std::uint64_t from = held_count > 0 ? held_at(0).offset : offset;
    const std::uint64_t copied = offset - from + damage.whole_piece_bytes;
    const unsigned char* const window = bytes_at(from, copied);
    before_damage.assign(window, window + copied);
    const unsigned char* const damaged = before_damage.data() + (offset - from);
    const bool first_damage = !damage_met;
    if (first_damage) {
        note_cleaned_copy(damaged - (held_count > 0 ? held_at(held_count - 1).size : 0), damage, damaged);
        damage_met = true;
    }
    damaged_stretch stretch{offset, offset, kind_of(damage.check), damage.type, false, {}, 0, 0, false, 0, 0, 0, false};
    resume_point resume{false, 0, false, 0, false};
    if (damage.check != record_check::stray_bytes) {
        resume = find_resume(see_damage(held_count > 0, from, offset, damage.check == record_check::cut_off));
    }
    const bool doubt_last = !first_damage && damage.check == record_check::unknown_type && !resume.announced;
    decide_held(resume, doubt_last, before_damage.data(), stretch);
    if (stretch.record_before_left_out && stretch.left_out_why == left_out_reason::swallowed_records) {
        stretch.damage = stretch.start;
        stretch.kind = damage_kind::overran_records;
        stretch.type = stretch.left_out_type;
    }
    if (!resume.found && damage.whole_piece_bytes > 0) {
        stretch.whole_blocks = damage.whole_blocks;
        stretch.whole_piece_bytes = damage.whole_piece_bytes;
        stretch.whole_pieces_kept = !repeats_time(last_rec17_time, rec17_time_bits_at(damaged));
        if (stretch.whole_pieces_kept) {
            keep(damaged, damage.whole_piece_bytes);
        }
    }
    stretch.resumes = resume.found;
    stretch.resume = resume.found ? resume.offset : window_bytes_read();
    list_stretch(stretch);
    return stretch.resume;
}

}  // namespace

tally salvage_of_type(const file_scan& scan, unsigned type)
{
    if (format_row(type).fate == record_fate::drop) {
        return {};
    }
    if (type == rec17_type) {
        return {scan.by_type[type].records - scan.duplicate_rec17.records,
                scan.by_type[type].bytes - scan.duplicate_rec17.bytes};
    }
    return scan.by_type[type];
}

file_scan scan_data_file(std::FILE* data_file, bool salvage)
{
    result = file_scan{};
    salvaging = salvage;
    damage_met = false;
    last_rec17_time = no_rec17_yet;
    held_first = 0;
    held_count = 0;
    short_records_held = 0;
    zero_run_end = 0;
    begin_window(data_file, salvage);
    begin_resync();
    std::uint64_t offset = 0;
    for (;;) {
        offset = walk_short_records(offset);
        keep_from(held_count > 0 ? held_at(0).offset : offset);
        const record_seen record = record_at(offset);
        if (record.check == record_check::whole) {
            hold(offset, record.size, record.type);
            offset += record.size;
        } else if (record.check == record_check::end_of_file || window_error() != 0) {
            break;
        } else {
            offset = pass_damage(offset, record);
        }
    }
    while (held_count > 0) {
        take_oldest_held();
    }
    if (!damage_met) {
        note_cleaned_copy_so_far();
    }
    result.size = window_bytes_read();
    result.read_error = window_error();
    if (salvaging) {
        write_kept();
    }
    return result;
}
