#include "progress.h"

#include "terminal_width.h"
#include "thousands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

using progress_clock = std::chrono::steady_clock;

bool enabled = false;
const char* name = "";
std::uint64_t total_size = 0;
progress_clock::time_point next_draw;
// The rate in bytes a second, smoothed, and the draw it was last worked out
// at (at first the start).
double rate = 0;
progress_clock::time_point sampled_at;
std::uint64_t sampled_bytes = 0;
// The length of the line on the terminal; 0 while none is shown.
std::size_t shown_length = 0;

constexpr auto first_draw_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(250);
// About how long the rate takes to follow a change of pace: the time left
// should not jump with every block read, but a disk that slows down, or a
// file that was in the cache only at its start, should show within seconds.
constexpr double rate_memory_seconds = 5;
// A time left beyond this says nothing but that the data has stalled.
constexpr double longest_time_left = 100 * 3600;
constexpr unsigned assumed_columns = 80;

// A part of the line, and when it goes: a line too wide for the terminal
// sheds its parts by rank, 1 first; rank 0 always stays.
struct line_part {
    std::string text;
    int rank;
};

constexpr int part_count = 4;
constexpr int highest_rank = 4;

// Writes `text` to standard error in one go.
void put(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string rate_text(double bytes_a_second)
{
    static const char* const units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
    std::size_t unit = 0;
    while (bytes_a_second >= 1024 && unit + 1 < std::size(units)) {
        bytes_a_second /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit > 0 && bytes_a_second < 99.95 ? "%.1f %s" : "%.0f %s", bytes_a_second,
                  units[unit]);
    return text;
}

// "1:05 left", "1:02:03 left"; empty when the rate gives no useful answer.
std::string time_left_text(std::uint64_t bytes_read)
{
    if (rate <= 0) {
        return "";
    }
    const double seconds = static_cast<double>(total_size - bytes_read) / rate;
    if (seconds >= longest_time_left) {
        return "";
    }
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu left", whole / 60, whole % 60);
    }
    return text;
}

// Follows the pace of the reads since the last draw, the more the longer the
// time it covers; the first time, takes the pace since the start. (No
// std::exp for the weight: the math library alone would add a third of a
// MiB to every run's resident memory.)
void sample_rate(progress_clock::time_point now, std::uint64_t bytes_read)
{
    const double elapsed = std::chrono::duration<double>(now - sampled_at).count();
    const double recent = static_cast<double>(bytes_read - sampled_bytes) / elapsed;
    rate = sampled_bytes == 0 ? recent : rate + (recent - rate) * elapsed / (elapsed + rate_memory_seconds);
    sampled_at = now;
    sampled_bytes = bytes_read;
}

// The parts that go on the line, in their order, with the rank of the name,
// which goes before the time left but after everything else. Once more has
// been read than the data file held when it was opened, its size says
// nothing any more.
int line_parts(std::uint64_t bytes_read, line_part (&parts)[part_count])
{
    const std::string read = with_commas(bytes_read);
    if (total_size == 0 || bytes_read > total_size) {
        parts[0] = {read + " bytes read", 0};
        parts[1] = {rate_text(rate), 1};
        return 2;
    }
    parts[0] = {std::to_string(bytes_read * 100 / total_size) + "%", 0};
    parts[1] = {read + " of " + with_commas(total_size) + " bytes", 1};
    parts[2] = {rate_text(rate), 2};
    parts[3] = {time_left_text(bytes_read), 4};
    return 3;
}

// The line with the parts of a rank above `dropped`.
std::string line_without(const line_part (&parts)[part_count], int name_rank, int dropped)
{
    std::string line;
    for (const line_part& part : parts) {
        if (!part.text.empty() && (part.rank == 0 || part.rank > dropped)) {
            line += (line.empty() ? "" : ", ") + part.text;
        }
    }
    return name_rank > dropped ? name + (": " + line) : line;
}

// The widest line that the terminal shows without wrapping: one column short
// of its width, since on some terminals a character in the last column moves
// the cursor to the next line.
std::size_t room_on_terminal()
{
    const unsigned columns = terminal_columns(2);
    return (columns > 0 ? columns : assumed_columns) - 1;
}

// The line for `bytes_read` that fits in `room`; empty when not even its
// last part does.
std::string fitted_line(std::uint64_t bytes_read, std::size_t room)
{
    line_part parts[part_count]{};
    const int name_rank = line_parts(bytes_read, parts);
    for (int dropped = 0; dropped <= highest_rank; ++dropped) {
        std::string line = line_without(parts, name_rank, dropped);
        if (line.size() <= room) {
            return line;
        }
    }
    return "";
}

}  // namespace

void begin_progress(const char* program_name, std::uint64_t data_file_size)
{
    enabled = true;
    name = program_name;
    total_size = data_file_size;
    const progress_clock::time_point now = progress_clock::now();
    next_draw = now + first_draw_after;
    rate = 0;
    sampled_at = now;
    sampled_bytes = 0;
}

void show_progress(std::uint64_t bytes_read)
{
    if (!enabled) {
        return;
    }
    const progress_clock::time_point now = progress_clock::now();
    if (now < next_draw) {
        return;
    }
    next_draw = now + redraw_every;
    sample_rate(now, bytes_read);
    const std::size_t room = room_on_terminal();
    const std::string line = fitted_line(bytes_read, room);
    if (line.empty()) {
        erase_progress();
        return;
    }
    // Blanks over the rest of a longer line shown before, as far as the
    // terminal reaches now: one narrowed since has cut that line to its
    // width.
    const std::size_t reach = std::min(shown_length, room);
    put("\r" + line + std::string(reach > line.size() ? reach - line.size() : 0, ' '));
    shown_length = line.size();
}

void erase_progress()
{
    if (shown_length == 0) {
        return;
    }
    put("\r" + std::string(std::min(shown_length, room_on_terminal()), ' ') + "\r");
    shown_length = 0;
}
