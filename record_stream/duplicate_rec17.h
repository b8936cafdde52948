#pragma once

#include "record_format.h"

#include <cstddef>
#include <cstdint>

// last_rec17_time, the time of the last rec17 whose rec17_fixed was read
// whole, as its bit pattern: rec17_times[last_rec17_time]. Its starting value
// is that of -1.0, which means that none has been seen: while it holds
// exactly that pattern (whether from the start or from a rec17 timed -1.0),
// the next rec17 is not tested. The other slot takes what lies in the place
// of a rec17's time in records of other types, so that the copy loop can
// remember a time for every record without branching on its type.
constexpr std::size_t last_rec17_time = 1;
extern std::uint64_t rec17_times[2];

// Decides whether the rec17 whose rec17_fixed lies whole at `rec17_fixed`
// repeats the time of the rec17 before it, reports it if so, and remembers
// its time for the next one. The reports are gathered until
// write_removal_messages hands them to standard output.
bool is_duplicate_rec17(const unsigned char* rec17_fixed);

// Writes the removal messages gathered so far to standard output. A failed
// write does not stop the copy: removal_messages_error gives its reason, or 0.
void write_removal_messages();
int removal_messages_error();

// For the copy loop, which meets rec17 records among others in an order that
// the processor cannot guess and so must not branch on the type: a cheap test
// that a time may repeat the last one (it has the same magnitude), and a way
// to remember a rec17's time that keeps the last one for any other record.
// Both take the bit pattern that lies where a rec17's time would be. When
// may_repeat_last_rec17_time is false for a rec17, it is no duplicate and
// remember_rec17_time stands for is_duplicate_rec17.
inline bool may_repeat_last_rec17_time(std::uint64_t time_bits)
{
    return ((time_bits ^ rec17_times[last_rec17_time]) << 1) == 0;
}

inline void remember_rec17_time(std::uint64_t time_bits, bool is_rec17)
{
    rec17_times[is_rec17 ? last_rec17_time : 0] = time_bits;
}
