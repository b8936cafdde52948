#include "file_scan.h"

#include "data_window.h"
#include "record_reading.h"
#include "resync.h"
#include "record_stream/kept_output.h"
#include "record_stream/record_format.h"

#include <algorithm>
#include <cstring>

namespace {

// The bit pattern of -1.0: no rec17 seen yet, as skerrow's duplicate rule has
// it.
constexpr std::uint64_t no_rec17_yet = 0xBFF0000000000000;

file_scan result;
bool salvaging = false;
bool damage_met = false;
std::uint64_t last_rec17_time = no_rec17_yet;

// A whole record is taken only once the one after it is whole too, or the
// file ends: a damage right after it may show that its length was damaged.
struct held_record {
    bool held;
    std::uint64_t offset;
    std::uint64_t size;
    unsigned type;
};
held_record holding{};

// At a damage the record before it, and a rec17 cut off there, are copied
// out of the window, which the search moves on.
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
    if (times.count > 0 && times.rising && time < times.last) {
        times.rising = false;
        times.first_fall_back = offset;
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

void note_zero_record(std::uint64_t offset, std::uint64_t size)
{
    if (!result.zero_runs.empty()) {
        zero_run& last = result.zero_runs.back();
        if (last.offset + last.length == offset) {
            last.length += size;
            ++last.records;
            return;
        }
    }
    if (result.zero_run_count++ < most_listed) {
        result.zero_runs.push_back({offset, size, 1});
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
    return window_bytes(offset, static_cast<std::size_t>(size), available);
}

// Takes the held record, from `bytes` or from the window.
void take_held_record(const unsigned char* bytes = nullptr)
{
    if (holding.held) {
        take_record(holding.offset, bytes != nullptr ? bytes : bytes_at(holding.offset, holding.size), holding.size,
                    holding.type);
        holding.held = false;
    }
}

// What skerrow's cleaned copy holds: everything up to the first damage, the
// record before it included, and the whole pieces of a rec17 cut off there.
void note_cleaned_copy(const unsigned char* held, const record_seen& damage, const unsigned char* damaged)
{
    result.cleaned_copy = result.salvage;
    std::uint64_t last = last_rec17_time;
    if (holding.held) {
        const record_fate fate = format_row(holding.type).fate;
        bool kept = fate == record_fate::copy;
        if (fate == record_fate::rec17) {
            kept = !repeats_time(last, rec17_time_bits_at(held));
            last = rec17_time_bits_at(held);
        }
        if (kept) {
            result.cleaned_copy.records += 1;
            result.cleaned_copy.bytes += holding.size;
        }
    }
    if (damage.whole_piece_bytes > 0 && !repeats_time(last, rec17_time_bits_at(damaged))) {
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

// The damage at `offset`: the record before it is decided, the stretch
// listed, and the offset where the scan goes on returned (the file's length
// where nothing follows).
std::uint64_t pass_damage(std::uint64_t offset, const record_seen& damage)
{
    // The record before the damage and the pieces of a rec17 cut off there,
    // out of the window. Whatever the salvage holds of the copy made at the
    // last damage goes out first.
    if (salvaging) {
        write_kept();
    }
    const std::uint64_t from = holding.held ? holding.offset : offset;
    const std::uint64_t copied = offset - from + damage.whole_piece_bytes;
    const unsigned char* const window = bytes_at(from, copied);
    before_damage.assign(window, window + copied);
    const unsigned char* const held = before_damage.data();
    const unsigned char* const damaged = held + (offset - from);
    if (!damage_met) {
        note_cleaned_copy(held, damage, damaged);
        damage_met = true;
    }
    damaged_stretch stretch{offset, offset, kind_of(damage.check), damage.type, false, 0, false, 0};
    resume_point resume{false, 0, false};
    if (damage.check != record_check::stray_bytes) {
        resume = find_resume(see_damage(holding.held, holding.offset, offset));
    }
    if (resume.record_before_swallowed) {
        stretch.start = holding.offset;
        stretch.record_before_left_out = true;
        stretch.left_out_type = holding.type;
        holding.held = false;
    }
    take_held_record(held);
    if (!resume.found && damage.whole_piece_bytes > 0 && !repeats_time(last_rec17_time, rec17_time_bits_at(damaged))) {
        keep(damaged, damage.whole_piece_bytes);
    }
    stretch.resumes = resume.found;
    stretch.resume = resume.found ? resume.offset : window_bytes_read();
    list_stretch(stretch);
    return stretch.resume;
}

}  // namespace

file_scan scan_data_file(std::FILE* data_file, bool salvage)
{
    result = file_scan{};
    salvaging = salvage;
    damage_met = false;
    last_rec17_time = no_rec17_yet;
    holding = held_record{};
    begin_window(data_file, salvage);
    std::uint64_t offset = 0;
    for (;;) {
        keep_from(holding.held ? holding.offset : offset);
        const record_seen record = record_at(offset);
        if (record.check == record_check::whole) {
            take_held_record();
            holding = {true, offset, record.size, record.type};
            offset += record.size;
        } else if (record.check == record_check::end_of_file || window_error() != 0) {
            break;
        } else {
            offset = pass_damage(offset, record);
        }
    }
    take_held_record();
    if (!damage_met) {
        result.cleaned_copy = result.salvage;
    }
    result.size = window_bytes_read();
    result.read_error = window_error();
    if (salvaging) {
        write_kept();
    }
    return result;
}
