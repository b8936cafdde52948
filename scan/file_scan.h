// One pass over a data file: what it holds, where it is damaged, and (when
// asked) the salvage, every whole record found by skerrow's rules.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct tally {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

// What was wrong where whole records stopped: the kinds of skerrow's damage
// line.
enum class damage_kind {
    stray_bytes,       // 1 to 3 bytes at the end of the file
    cut_off,           // a record cut off by the end of the file
    malformed_length,  // a length that no record of its type can have
    unknown_type,      // a type outside the format
    // A whole record read across whole records that follow it: its length
    // (a rec17's block count or blocks) was damaged. The header where the
    // reading then stopped was never one of the file's.
    overran_records,
};

// Why records before a damage are left out.
enum class left_out_reason {
    // A length was damaged, and they were read across whole records.
    swallowed_records,
    // Past the first damage, a header that no record of the file had (a type
    // outside the format, and no length leading to where records resume)
    // shows that the damage began before it: most likely inside the record
    // before it, which is then damaged itself or read from damaged bytes.
    damaged_bytes,
};

struct damaged_stretch {
    // The stretch's first byte: where whole records stop, or the start of the
    // records before the damage that are left out (record_before_left_out).
    std::uint64_t start;
    // Where the damage was seen, what was wrong there and the type in its
    // header (none for stray bytes); for overran_records the record that
    // overran, at `start`. start <= damage < resume.
    std::uint64_t damage;
    damage_kind kind;
    unsigned type;
    // Whether the records before the damage from `start` on (left_out_records
    // of them, the first of type left_out_type) are left out, and why.
    bool record_before_left_out;
    left_out_reason left_out_why;
    unsigned left_out_type;
    unsigned left_out_records;
    // Where whole records resume; the file's length where none do.
    bool resumes;
    std::uint64_t resume;
    // Of a rec17 cut off by the end of the file inside its blocks: its whole
    // blocks and the bytes up to the end of its last whole piece, and whether
    // those pieces are kept (it does not repeat the time of the rec17 kept
    // before it), as skerrow's copy keeps them.
    unsigned whole_blocks;
    std::uint64_t whole_piece_bytes;
    bool whole_pieces_kept;
};

// Records of type 0 made only of zero bytes, one after another: valid
// records, but how a crash or a bad block usually shows.
struct zero_run {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t records;
};

struct rec17_times {
    std::uint64_t count = 0;
    double first = 0;
    double last = 0;
    // Whether no rec17 time is below the one before it, and where the first
    // that is lies.
    bool rising = true;
    std::uint64_t first_fall_back = 0;
    // The time before the first that falls back, and that one's own.
    double fall_back_from = 0;
    double fall_back_to = 0;
    // How many times are below the one before them.
    std::uint64_t fall_backs = 0;
};

// At most this many damaged stretches and zero runs are listed; the rest are
// counted.
constexpr std::size_t most_listed = 10000;

struct file_scan {
    std::uint64_t size = 0;
    // Whole records found, by type, and the rec17 records among them that
    // repeat the time of the rec17 kept before them.
    tally by_type[256];
    tally duplicate_rec17;
    rec17_times times;
    std::vector<damaged_stretch> stretches;
    std::uint64_t stretch_count = 0;
    std::uint64_t damaged_bytes = 0;
    std::vector<zero_run> zero_runs;
    std::uint64_t zero_run_count = 0;
    // What skerrow's cleaned copy holds, and the salvage: whole records
    // kept, and bytes with the pieces of a rec17 cut off inside its blocks.
    tally cleaned_copy;
    tally salvage;
    // The whole records of skerrow's cleaned copy by type (the pieces of a
    // rec17 cut off are in cleaned_copy alone). The salvage's are told by
    // salvage_of_type.
    tally cleaned_copy_by_type[256];
    // The system's reason for a failed read, or 0.
    int read_error = 0;
};

// The salvage's whole records of one type: those found, less a type left
// out and the rec17 records that repeat a time.
tally salvage_of_type(const file_scan& scan, unsigned type);

// Scans the data file, opened for binary reading by the caller, who closes
// it. With `salvaging`, the records of the salvage go to the output begun
// with begin_output (kept_output.h), and are all handed to it on return but
// for finish_output.
file_scan scan_data_file(std::FILE* data_file, bool salvaging);
