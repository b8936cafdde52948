// The record stream filter's one pass over the data file.
#pragma once

#include <cstdint>

// How the copy ended.
enum class copy_end {
    whole_file,        // the data file was read to its end
    stray_bytes,       // 1 to 3 bytes after the last whole record
    cut_off,           // a record cut off by the end of the data file
    malformed_length,  // a record whose length no record of its type can have
    unknown_type,      // a record type outside the format
    read_failed,       // reading the data file failed
    write_failed,      // writing the cleaned copy failed
};

struct copy_outcome {
    copy_end end;
    // Where the copy stopped in the data file: the first byte of the record
    // (or the stray bytes) not copied whole; the data file's length after
    // whole_file.
    std::uint64_t offset;
    // The type of the record at `offset`, where a whole header lies there.
    unsigned record_type;
    // Of a rec17 cut off inside its blocks: how many of its bytes, and how
    // many of its blocks, are in the cleaned copy (none of a duplicate).
    std::uint64_t record_bytes_kept;
    unsigned rec17_blocks_kept;
    // The system's reason after read_failed or write_failed.
    int error;
};

// Copies the records of the data file (begin_input) to the cleaned copy
// (begin_output), from the first byte to the first record that the data file
// does not hold whole or that is not part of the format. Records of types 101
// and 102 are left out, and so is a rec17 that repeats the time of the rec17
// before it, with a removal message on standard output. The removal messages
// are all out when it returns; what is kept may still be held back until
// finish_output.
copy_outcome copy_records();
