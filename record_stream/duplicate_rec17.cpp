#include "duplicate_rec17.h"

#include "format_time.h"
#include "progress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// While last_rec17_time holds exactly this bit pattern, that of -1.0, no
// rec17 is tested.
constexpr std::uint64_t no_rec17_yet = 0xBFF0000000000000ULL;

// The removal messages go to standard output many lines at a time: handing
// each line to the C library by itself costs more than making it.
char removal_lines[std::size_t{16} * 1024];
std::size_t removal_lines_size = 0;
// The system's reason for the first failed write of the messages.
int write_error = 0;

// Adds "Removing duplicate time rec17, time: %10.3f\r\n" with the time divided
// by 1000.
void say_removal(double time)
{
    static constexpr char prefix[] = "Removing duplicate time rec17, time: ";
    constexpr std::size_t longest_line = sizeof prefix - 1 + format_time_capacity + 2;
    if (sizeof removal_lines - removal_lines_size < longest_line) {
        write_removal_messages();
    }
    char* const line = removal_lines + removal_lines_size;
    std::memcpy(line, prefix, sizeof prefix - 1);
    std::size_t length = sizeof prefix - 1;
    length += format_time(time / 1000.0, line + length);
    line[length++] = '\r';
    line[length++] = '\n';
    removal_lines_size += length;
}

}  // namespace

std::uint64_t rec17_times[2] = {0, no_rec17_yet};

bool is_duplicate_rec17(const unsigned char* rec17_fixed)
{
    const std::uint64_t bits = rec17_time_bits(rec17_fixed);
    double time;
    std::memcpy(&time, &bits, sizeof time);
    const std::uint64_t last_bits = rec17_times[last_rec17_time];
    double last_time;
    std::memcpy(&last_time, &last_bits, sizeof last_time);
    // IEEE equality: 0.0 equals -0.0, and a NaN time is never a duplicate nor
    // makes the next rec17 one.
    const bool is_duplicate = last_bits != no_rec17_yet && time == last_time;
    rec17_times[last_rec17_time] = bits;
    if (is_duplicate) {
        say_removal(time);
    }
    return is_duplicate;
}

void write_removal_messages()
{
    if (removal_lines_size == 0) {
        return;
    }
    erase_progress();
    errno = 0;
    if (std::fwrite(removal_lines, 1, removal_lines_size, stdout) != removal_lines_size && write_error == 0) {
        write_error = errno != 0 ? errno : EIO;
    }
    removal_lines_size = 0;
}

int removal_messages_error()
{
    return write_error;
}
