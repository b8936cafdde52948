// The two files of a run: the data file, only ever read, and the cleaned copy.
// Both are held here for the one pass; the driver opens and closes them and
// copy_records reads the one and writes the other.
//
// The input is read in large blocks into one buffer, where copy_records looks
// at each record in place. Consecutive kept pieces of the buffer grow one run
// of kept bytes, and the runs are handed to the system together before the
// buffer is refilled. The calls made for every piece are inline, so the copy
// loop makes a call only where a run ends.
#pragma once

#include <cstddef>

// Opens the data file for binary reading; false (errno set) when it cannot.
bool open_input(const char* path);

// Creates or empties the cleaned copy for binary writing; false (errno set)
// when it cannot.
bool open_output(const char* path);

// Where the copy stands in the input buffer.
extern unsigned char* input_next;  // the first byte not yet consumed
extern unsigned char* input_end;   // the end of the bytes read
extern unsigned char* kept_end;    // the end of the run of kept bytes

// Reads on until n bytes lie unconsumed in the buffer, after writing out the
// runs kept so far. False when the input ends (or fails) first, or when
// writing the cleaned copy has failed: the copy ends either way.
bool refill_input(std::size_t n);

// Ends the run of kept bytes and starts a new one at input_next.
void start_kept_run();

// The next n bytes of the input, not yet consumed, or nullptr when the copy
// cannot get all of them. The pointer is good until the next call to
// input_window.
inline const unsigned char* input_window(std::size_t n)
{
    return static_cast<std::size_t>(input_end - input_next) >= n || refill_input(n) ? input_next : nullptr;
}

// Consumes n bytes that input_window has just made available, for the cleaned
// copy or not.
inline void input_consume(std::size_t n, bool keep)
{
    if (keep && input_next != kept_end) {
        start_kept_run();
    }
    input_next += n;
    if (keep) {
        kept_end = input_next;
    }
}

// Closes the data file. Returns false, after saying why on standard error,
// when a read failed for a reason other than the end of the input.
bool close_input();

// Writes out what is kept, then closes the cleaned copy. Returns false when
// any write or the close failed; the partial copy is then removed (if it is a
// regular file) and the reason is given on standard error.
bool close_output();
