// A chain: records that read whole one after another from an offset, the
// scan's evidence that records begin there.
//
// Past a damage the scan looks for where whole records resume. Random bytes
// rarely pass as a chain: of the 2^32 values of a record header, a share
// header_pass_rate (about 0.0772, worked out from the format's table below)
// is a type of the format with a legal length, and the header of the record
// after it lies at an offset of its own, so random bytes pass a chain of n
// records with probability header_pass_rate^n. chain_records is the least n
// for which random bytes pass at most once in 2^29 offsets (512 MiB): 8, at
// 1.26e-9 an offset. Near the end of the file a shorter chain is taken when
// it ends exactly at the end (at least 2 records: 0.0772 times the chance
// that a random record ends exactly there, under 0.005 a damage) or in a
// record cut off by the end (at least 5 whole records: 2.7e-6 an offset);
// not after a record that the end of the file cuts off, whose own header
// says that the file was cut there (see chain_ends).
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
static_assert(chain_records == 8);

// Records of type 0 made only of zero bytes pass at every offset of a zeroed
// stretch, so they do not count in a chain; a chain may pass through at most
// this many of them.
constexpr std::uint64_t zero_record_size = record_header_size + short_fixed_body_size;
constexpr std::uint64_t most_zero_records_in_chain = 4 * max_record_size / zero_record_size;

// Whether the shorter chains at the end of the file are taken.
enum class chain_ends {
    anywhere,
    // Only whole chains: past a record cut off by the end of the file.
    whole_only,
};

// How a chain from an offset went.
struct chain_test {
    bool accepted;
    unsigned whole_records;
    // The end of its first record (of its first zero record, where it begins
    // in zero bytes), and the end of its last.
    std::uint64_t first_record_end;
    std::uint64_t end;
};

// The chain of whole records from `offset`, up to chain_records of them.
chain_test chain_from(std::uint64_t offset, chain_ends ends);

// The records of the reading from `a` and of the one from `b` over the same
// bytes: each counted up to where they fall in step (a record of each
// begins at one offset), one of them meets a byte that is no whole record,
// or the one behind reaches `until`.
struct readings_compared {
    unsigned records_a;
    unsigned records_b;
};

readings_compared compare_readings(std::uint64_t a, std::uint64_t b, std::uint64_t until);

// Where the zero bytes from `offset` on end, looking no further than `most`
// bytes: `offset` itself where the byte there is not zero. Each stretch is
// counted once, however many of its offsets ask, so that a search meeting it
// at every one of them stays linear.
std::uint64_t zero_bytes_end(std::uint64_t offset, std::uint64_t most);

// Zero bytes from an offset that begin no chain there: more zero records
// than a chain may pass through.
constexpr std::uint64_t zero_bytes_beginning_no_chain = (most_zero_records_in_chain + 1) * zero_record_size;

// Forgets what was learnt of the last file: called as a file's scan begins.
void begin_chains();
