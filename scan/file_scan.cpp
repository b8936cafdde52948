#include "file_scan.h"

#include "data_window.h"
#include "record_reading.h"
#include "record_stream/kept_output.h"
#include "record_stream/record_format.h"
#include "resync.h"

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
held_record held[records_held];
std::size_t held_count = 0;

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
    const held_record oldest = held[0];
    take_record(oldest.offset, bytes != nullptr ? bytes : bytes_at(oldest.offset, oldest.size), oldest.size,
                oldest.type);
    --held_count;
    for (std::size_t i = 0; i < held_count; ++i) {
        held[i] = held[i + 1];
    }
}

void hold(std::uint64_t offset, std::uint64_t size, unsigned type)
{
    if (held_count == records_held) {
        take_oldest_held();
    }
    held[held_count++] = {offset, size, type};
}

// What skerrow's cleaned copy holds: everything up to the first damage, the
// last record before it included, and the whole pieces of a rec17 cut off
// there.
void note_cleaned_copy(const unsigned char* last, const record_seen& damage, const unsigned char* damaged)
{
    result.cleaned_copy = result.salvage;
    std::uint64_t last_time = last_rec17_time;
    if (held_count > 0) {
        const held_record record = held[held_count - 1];
        const record_fate fate = format_row(record.type).fate;
        bool kept = fate == record_fate::copy;
        if (fate == record_fate::rec17) {
            kept = !repeats_time(last_time, rec17_time_bits_at(last));
            last_time = rec17_time_bits_at(last);
        }
        if (kept) {
            result.cleaned_copy.records += 1;
            result.cleaned_copy.bytes += record.size;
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
    const std::uint64_t first = held_count > 0 ? held[0].offset : 0;
    std::size_t kept = held_count;
    while (resume.swallowed && kept > 0 && held[kept - 1].offset + held[kept - 1].size > resume.swallowed_from) {
        --kept;
    }
    stretch.left_out_why = left_out_reason::swallowed_records;
    if (kept == held_count && doubt_last && kept > 0) {
        --kept;
        stretch.left_out_why = left_out_reason::damaged_bytes;
    }
    if (kept < held_count) {
        stretch.start = held[kept].offset;
        stretch.record_before_left_out = true;
        stretch.left_out_type = held[kept].type;
        stretch.left_out_records = static_cast<unsigned>(held_count - kept);
    }
    held_count = kept;
    while (held_count > 0) {
        take_oldest_held(copied + (held[0].offset - first));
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
    const std::uint64_t from = held_count > 0 ? held[0].offset : offset;
    const std::uint64_t copied = offset - from + damage.whole_piece_bytes;
    const unsigned char* const window = bytes_at(from, copied);
    before_damage.assign(window, window + copied);
    const unsigned char* const damaged = before_damage.data() + (offset - from);
    const bool first_damage = !damage_met;
    if (first_damage) {
        note_cleaned_copy(damaged - (held_count > 0 ? held[held_count - 1].size : 0), damage, damaged);
        damage_met = true;
    }
    damaged_stretch stretch{offset, offset, kind_of(damage.check), damage.type, false, {}, 0, 0, false, 0};
    resume_point resume{false, 0, false, 0, false};
    if (damage.check != record_check::stray_bytes) {
        resume = find_resume(see_damage(held_count > 0, from, offset));
    }
    const bool doubt_last = !first_damage && damage.check == record_check::unknown_type && !resume.announced;
    decide_held(resume, doubt_last, before_damage.data(), stretch);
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
    held_count = 0;
    zero_run_end = 0;
    begin_window(data_file, salvage);
    begin_resync();
    std::uint64_t offset = 0;
    for (;;) {
        keep_from(held_count > 0 ? held[0].offset : offset);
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
        result.cleaned_copy = result.salvage;
    }
    result.size = window_bytes_read();
    result.read_error = window_error();
    if (salvaging) {
        write_kept();
    }
    return result;
}
