#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using progress_clock = std::chrono::steady_clock;

bool enabled = false;
const char* name = "";
std::uint64_t total_size = 0;
progress_clock::time_point next_draw;
// The length of the line on the terminal; 0 while none is shown.
std::size_t shown_length = 0;

constexpr auto first_draw_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(250);

// Writes `text` to standard error in one go.
void put(const char* text, std::size_t length)
{
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
}

}  // namespace

void begin_progress(const char* program_name, std::uint64_t data_file_size)
{
    enabled = true;
    name = program_name;
    total_size = data_file_size;
    next_draw = progress_clock::now() + first_draw_after;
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
    const auto read = static_cast<unsigned long long>(bytes_read);
    const auto total = static_cast<unsigned long long>(total_size);
    char line[160];
    int length = 0;
    if (total_size >= bytes_read && total_size > 0) {
        length = std::snprintf(line, sizeof line, "\r%s: %llu of %llu bytes read (%llu%%)", name, read, total,
                               read * 100 / total);
    } else {
        length = std::snprintf(line, sizeof line, "\r%s: %llu bytes read", name, read);
    }
    auto drawn = static_cast<std::size_t>(length) - 1;
    // A shorter line than the one shown would leave the end of that one.
    while (drawn < shown_length && drawn + 1 < sizeof line) {
        line[++drawn] = ' ';
    }
    shown_length = drawn;
    put(line, drawn + 1);
}

void erase_progress()
{
    if (shown_length == 0) {
        return;
    }
    char blank[160];
    blank[0] = '\r';
    std::memset(blank + 1, ' ', shown_length);
    blank[shown_length + 1] = '\r';
    put(blank, shown_length + 2);
    shown_length = 0;
}
