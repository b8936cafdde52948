// The write half of a run: the cleaned copy. Kept bytes go to it in runs: a
// run that lies whole in the input buffer is handed to the system from there,
// while short records and short runs are first copied together into a staging
// buffer. All runs of a block go to the system together, before the input
// buffer is refilled.
#pragma once

#include <cstddef>
#include <cstdio>

// The cleaned copy, opened for binary writing by the caller, who closes it.
void begin_output(std::FILE* cleaned_copy);

// A record of at most this many bytes is staged by copying this many bytes,
// whatever its size: two 16-byte moves, with no length to wait for. 32 covers
// the tiny records (4 to 21 bytes) and a rec17 without blocks (21).
constexpr std::size_t short_record_size = 32;

// The state below belongs to the write half; elsewhere it is only read and
// moved through the functions of this header.
//
// The end of the open run of kept bytes in the input buffer; nullptr while
// none is open.
extern const unsigned char* kept_end;
// Where the next staged byte goes, and how far short records may be staged.
extern unsigned char* staged_end;
extern unsigned char* const staged_limit;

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

// Ends the open run of kept bytes in the input buffer, if there is one, so
// that records can be staged after it.
void end_kept_run();

// Staging short records straight from the copy loop, which holds the staging
// position in a register meanwhile: begin_staging gives it, end_staging takes
// it back before anything else is kept. Each record goes in as
// short_record_size bytes, and the position moves on by its size only if it
// is kept. There is room for staging_room() bytes of records; none while a
// run is open in the input buffer, which must end first.
inline unsigned char* begin_staging()
{
    return staged_end;
}

inline void end_staging(unsigned char* staged)
{
    staged_end = staged;
}

inline std::size_t staging_room()
{
    // Longer pieces may have filled staging past staged_limit.
    if (kept_end != nullptr || staged_end >= staged_limit) {
        return 0;
    }
    return static_cast<std::size_t>(staged_limit - staged_end);
}

// Hands everything kept so far to the system, so that the input buffer can be
// refilled. False when writing the cleaned copy has failed, now or before:
// after a failed write nothing more is written.
bool write_kept();

// Writes out everything kept and flushes the cleaned copy's stream. Returns
// the system's reason for the first failed write or flush, or 0.
int finish_output();

// The system's reason for the first failed write; 0 while none failed.
int output_error();
