// The read half of a run: the data file, read in large blocks into one
// buffer, where the copy loop looks at each record in place.
#pragma once

#include "record_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The buffer's promise. The copy loop holds its place as the bytes read and
// not yet consumed, from `next` to `end`:
//
//   input_buffer
//   | consumed | unread                    | slack       | unfilled          |
//              ^next                       ^end          ^end + input_slack
//              | header | time ... block_count |
//              record at next: bytes 0 to 20 may be read once 0 to 3 are
//
// The input_slack bytes after `end` always lie inside the buffer. Once a
// record's header lies whole before `end`, the loop may read the bytes up to
// where a rec17's block count would be, before it knows whether the record is
// whole: that way the reads for a rec17 need no branch on the type. What those
// bytes hold past `end` is left over from an earlier block and decides
// nothing, since such a record is copied only once refill_input has made it
// whole. Every other byte is read only where it is known to lie before `end`.
// Debug builds assert the promise where it is used; sanitizer builds also
// poison the buffer from `end + input_slack` on, so that any other read past
// `end` is caught instead of reading stale bytes.
constexpr std::size_t input_slack = rec17_head_size - record_header_size;

struct unread_input {
    const unsigned char* next;
    const unsigned char* end;
};

// Nothing read yet: where the copy loop starts.
constexpr unread_input nothing_read = {nullptr, nullptr};

// The data file, opened for binary reading by the caller, who closes it.
void begin_input(std::FILE* data_file);

// Moves the unread bytes, less than one record, to the buffer's start and
// reads the data file on behind them until the buffer is full, so that the
// record they begin lies whole unless the data file ends or a read fails
// first. Returns where the unread bytes now lie; anything else pointing into
// the buffer is stale afterwards.
unread_input refill_input(unread_input unread);

// Where in the data file a byte of the buffer lies, counted from 0.
std::uint64_t input_offset(const unsigned char* byte);

// How many bytes of the data file have been read so far.
std::uint64_t input_bytes_read();

// The system's reason for a failed read of the data file; 0 while none
// failed. After a failed read nothing more is read.
int input_error();
