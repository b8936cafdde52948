// Where whole records resume after a damage.
//
// Past a damage the scan looks, offset by offset, for a chain of records that
// parses whole: records of the format's types with lengths their types can
// have, each rec17 with its whole blocks, one after the other. Random bytes
// rarely pass: of the 2^32 values of a record header, a share
// header_pass_rate (about 0.0772, worked out from the format's table below)
// is a type of the format with a legal length, and the header of the record
// after it lies at an offset of its own, so random bytes pass a chain of n
// records with probability header_pass_rate^n. chain_records is the least n
// for which random bytes pass at most once in 2^29 offsets (512 MiB): 8, at
// 1.26e-9 an offset. Near the end of the file a shorter chain is taken when
// it ends exactly at the end (at least 2 records: 0.0772 times the chance
// that a random record ends exactly there, under 0.005 a damage) or in a
// record cut off by the end (at least 5 whole records: 2.7e-6 an offset).
#pragma once

#include "record_stream/record_format.h"

#include <cstdint>

// The share of random record headers that a chain takes as whole records,
// from the format's table: a fixed size passes every header of its type, a
// length one of the values its type can have.
constexpr double header_pass_rate()
{
    double passing = 0;
    for (unsigned type = 0; type < 256; ++type) {
        const format_row_of_type row = format_row(type);
        if (row.fate == record_fate::stop) {
            continue;
        }
        const double values = row.body.length_mask + 1.0;
        const double too_short = row.body.length_mask == 0 ? 0 : record_header_size + (row.body.may_be_empty ? 0 : 1);
        passing += (values - too_short) / values;
    }
    return passing / 256;
}

constexpr unsigned least_chain_records(double pass_rate, double most_passes_an_offset)
{
    unsigned records = 1;
    for (double passes = pass_rate; passes > most_passes_an_offset; passes *= pass_rate) {
        ++records;
    }
    return records;
}

constexpr unsigned chain_records = least_chain_records(header_pass_rate(), 1.0 / (1U << 29));
constexpr unsigned chain_records_ending_at_end = 2;
constexpr unsigned chain_records_before_a_cut_at_end = 5;
// Records of type 0 made only of zero bytes pass at every offset of a zeroed
// stretch, so they do not count in a chain; a chain may pass through this
// many bytes of them.
constexpr std::uint64_t longest_zero_stretch_in_chain = 4 * max_record_size;
static_assert(chain_records == 8);

// Forgets what the search learnt of the last file: called as a file's scan
// begins.
void begin_resync();

// How a chain from an offset went.
struct chain_test {
    bool accepted;
    unsigned whole_records;
    std::uint64_t first_record_end;
};

// The chain of whole records from `offset`, up to chain_records of them.
chain_test chain_from(std::uint64_t offset);

// What is known of the damage where the scan stopped.
struct damage_seen {
    // The start of the earliest record before the damage whose length may
    // have been damaged (has_record_before is false at the file's first
    // byte), and the damage's offset.
    bool has_record_before;
    std::uint64_t record_before;
    std::uint64_t damage;
    // Where the damaged header would end its record under each reading the
    // format allows (a length in byte 1, in bytes 1 and 2, the fixed sizes, a
    // rec17's blocks): a type byte changed by the damage leaves the record's
    // true end among these. 0 where there is none.
    std::uint64_t announced_ends[5];
};

// Reads what the damaged header announces: to be called while the window
// holds the damage.
damage_seen see_damage(bool has_record_before, std::uint64_t record_before, std::uint64_t damage);

struct resume_point {
    bool found;
    // Where whole records resume, when found.
    std::uint64_t offset;
    // Whether a chain of whole records begins before the damage, inside the
    // records before it, and where: a length was damaged and those records
    // from the one it begins in on were read across whole records, so they
    // are none.
    bool swallowed;
    std::uint64_t swallowed_from;
    // Whether the damaged header announces where records resume: its type
    // byte was damaged, so the records before it are whole.
    bool announced;
};

// Searches from inside the records before the damage. The earliest chain is
// not taken as it stands: a long record read from damaged bytes may hide
// whole records (a chain merging with its own from inside it), and bytes
// just before the true resumption can form a record ending exactly there, so
// its first record is taken only where the damaged header vouches for it.
resume_point find_resume(const damage_seen& damage);
