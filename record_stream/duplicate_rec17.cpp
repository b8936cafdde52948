#include "duplicate_rec17.h"

#include "format_time.h"
#include "record_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The time of the last rec17 whose rec17_fixed was read whole. Its starting
// value, -1.0, means that none has been seen: while it holds exactly that bit
// pattern (whether from the start or from a rec17 timed -1.0), the next rec17
// is not tested.
constexpr std::uint64_t no_rec17_yet = 0xBFF0000000000000ULL;
double last_rec17_time = -1.0;

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Little-endian, whatever the host's byte order. Spelt out, the compiler
// makes it one load on a little-endian host.
double read_time(const unsigned char* rec17_fixed)
{
    const unsigned char* b = rec17_fixed + rec17_time_offset;
    const std::uint64_t bits = std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
                               std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
                               std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
    double time;
    std::memcpy(&time, &bits, sizeof time);
    return time;
}

// Writes "Removing duplicate time rec17, time: %10.3f\r\n" with the time
// divided by 1000.
void say_removal(double time)
{
    static constexpr char prefix[] = "Removing duplicate time rec17, time: ";
    char line[sizeof prefix - 1 + format_time_capacity + 2];
    std::memcpy(line, prefix, sizeof prefix - 1);
    std::size_t length = sizeof prefix - 1;
    length += format_time(time / 1000.0, line + length);
    line[length++] = '\r';
    line[length++] = '\n';
    std::fwrite(line, 1, length, stdout);
}

}  // namespace

bool is_duplicate_rec17(const unsigned char* rec17_fixed)
{
    const double time = read_time(rec17_fixed);
    // IEEE equality: 0.0 equals -0.0, and a NaN time is never a duplicate nor
    // makes the next rec17 one.
    const bool is_duplicate = bits_of(last_rec17_time) != no_rec17_yet && time == last_rec17_time;
    last_rec17_time = time;
    if (is_duplicate) {
        say_removal(time);
    }
    return is_duplicate;
}
