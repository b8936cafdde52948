// Reading one record of the data file where it lies, by the format's table
// (record_format.h), as skerrow's copy loop reads it.
#pragma once

#include "record_stream/record_format.h"

#include <cstdint>

// What lies at an offset.
enum class record_check {
    whole,             // a record of the format, whole
    end_of_file,       // nothing: the file ends here
    stray_bytes,       // 1 to 3 bytes, then the file ends
    cut_off,           // a record cut off by the end of the file
    malformed_length,  // a length that no record of its type can have
    unknown_type,      // a type outside the format
};

struct record_seen {
    record_check check;
    unsigned type;       // where a whole header lies
    std::uint64_t size;  // of a whole record
    // Of a rec17 cut off inside its blocks: its bytes up to the end of its
    // last whole piece, and its whole blocks.
    std::uint64_t whole_piece_bytes;
    unsigned whole_blocks;
};

record_seen record_at(std::uint64_t offset);

// The time of the rec17 whose first byte is `rec17`, as its bit pattern.
inline std::uint64_t rec17_time_bits_at(const unsigned char* rec17)
{
    return rec17_time_bits(rec17 + record_header_size);
}
