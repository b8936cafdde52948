// The read half of skerrow-scan: the data file, streamed through one buffer
// of bounded size. Unlike skerrow's copy, the scan looks back (into the record
// before a damage) and far ahead (a chain of records), so it asks for bytes by
// their offset in the data file, and says how far back it may still look.
#pragma once

#include "record_stream/record_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The furthest the scan ever reads ahead of the oldest byte it keeps: the
// records held before a damage (file_scan.cpp), one record in whose span a
// chain may begin, and a whole chain of records after that, through zero
// bytes (see chain.h).
constexpr std::size_t window_reach = max_record_size * 20;

// The data file, opened for binary reading by the caller, who closes it.
// With `salvaging`, the bytes kept for the salvage (kept_output.h) are handed
// to the system before the buffer moves, as skerrow's copy does.
void begin_window(std::FILE* data_file, bool salvaging);

// The bytes of the data file from `offset` on: at least `length` of them
// (at most window_reach past the bytes kept), unless the file ends or a read
// fails first; `available` says how many lie at the pointer. The pointer
// stays good until the next call of window_bytes. `offset` must not lie
// before the offset last given to keep_from.
const unsigned char* window_bytes(std::uint64_t offset, std::size_t length, std::size_t& available);

// The state below belongs to the window; elsewhere it is only read, by the
// quick look of held_bytes.
//
// The bytes read and kept: window_start holds the byte at the data file's
// offset window_offset, and window_held bytes from there are read.
extern const unsigned char* window_start;
extern std::uint64_t window_offset;
extern std::size_t window_held;

// window_bytes where the bytes asked for are read already, as they are for
// nearly every record: no call, no refill.
inline const unsigned char* held_bytes(std::uint64_t offset, std::size_t length, std::size_t& available)
{
    const std::uint64_t from_start = offset - window_offset;
    if (from_start + length <= window_held) {
        available = length;
        return window_start + from_start;
    }
    return window_bytes(offset, length, available);
}

// Bytes before `offset` will not be asked for again.
void keep_from(std::uint64_t offset);

// Whether the data file has been read to its end (or a read failed), and its
// length then: the offset of its last byte read, plus one.
bool window_at_end();
std::uint64_t window_bytes_read();

// The system's reason for a failed read, or 0.
int window_error();
