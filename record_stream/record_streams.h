// The two files of a run: the data file, only ever read, and the cleaned copy.
// Both are held here for the one pass; the driver opens and closes them and
// copy_records reads the one and writes the other.
//
// The input is read in large blocks into one buffer, where copy_records looks
// at each record in place. Kept bytes go to the cleaned copy in runs: a run
// that lies whole in the input buffer is handed to the system from there,
// while short records and short runs are first copied together into a
// staging buffer. All runs of a block go to the system together before the
// buffer is refilled.
#pragma once

#include <cstddef>

// Opens the data file for binary reading; false (errno set) when it cannot.
bool open_input(const char* path);

// Creates or empties the cleaned copy for binary writing; false (errno set)
// when it cannot.
bool open_output(const char* path);

// The unconsumed bytes of the input buffer: from input_next to input_end. The
// input_over_read bytes after input_end always lie in the buffer too, so a
// short record can be looked at and copied in pieces of a fixed size.
extern const unsigned char* input_next;
extern const unsigned char* input_end;
constexpr std::size_t input_over_read = 32;

// Writes out the runs kept so far, then reads on until n bytes lie
// unconsumed in the buffer (which moves them). False when the input ends (or
// fails) first, or when writing the cleaned copy has failed: the copy ends
// either way.
bool refill_input(std::size_t n);

// The end of the open run of kept bytes in the input buffer; nullptr while
// none is open.
extern const unsigned char* kept_end;

// Staging: while no run is open in the input buffer, the copy loop copies a
// record of at most input_over_read bytes, as input_over_read bytes, to
// staged_end, and moves staged_end on by the record's size if it is kept.
// There is room for that while staged_end is at most staged_limit.
extern unsigned char* staged_end;
extern unsigned char* const staged_limit;

// The end of the stretch of the input buffer from `record` on in which a
// record of at most input_over_read bytes lies whole and, staged, fits in
// staging (a staged record takes no more room than it had in the input).
// Empty while a run is open in the input buffer.
inline const unsigned char* short_record_stretch_end(const unsigned char* record)
{
    // Longer pieces may have filled staging past staged_limit.
    if (kept_end != nullptr || staged_end >= staged_limit || input_end - record <= std::ptrdiff_t{input_over_read}) {
        return record;
    }
    const auto unread = static_cast<std::size_t>(input_end - record) - input_over_read;
    const auto room = static_cast<std::size_t>(staged_limit - staged_end);
    return record + (unread < room ? unread : room);
}

// Keeps n bytes of the input buffer from `start` for the cleaned copy, after
// all bytes kept so far. Bytes right after the open run extend it; anything
// else goes through keep_input_bytes.
void keep_input_bytes(const unsigned char* start, std::size_t n);

inline void keep_bytes(const unsigned char* start, std::size_t n)
{
    if (start == kept_end) {
        kept_end += n;
    } else {
        keep_input_bytes(start, n);
    }
}

// Closes the data file. Returns false, after saying why on standard error,
// when a read failed for a reason other than the end of the input.
bool close_input();

// Writes out what is kept, then closes the cleaned copy. Returns false when
// any write or the close failed; the partial copy is then removed (if it is a
// regular file) and the reason is given on standard error.
bool close_output();
