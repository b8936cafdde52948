#include "chain_search.h"

#include "data_window.h"
#include "record_stream/record_format.h"
#include "record_stream/record_rules.h"
#include "type_candidates.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// On random bytes the search tries every offset of the file, so it looks at
// the offsets of a block of the window in passes, each exactly what
// chain_from would find of them, at a fraction of its cost, and only the few
// offsets that pass them all go to chain_from, in order:
//
// 1. A type byte that is not part of the format begins no record: on random
//    bytes 92 offsets in 100 (type_candidates.h).
// 2. Where a type is one of the format's, its record must be whole and the
//    headers of the three records after it must be records' too (up to a
//    rec17, whose end takes pass 3), or no chain begins: on random bytes 996
//    candidates in 1,000 stop there. The candidates of 1 KiB are taken in one
//    loop, each written to the end of its list and counted only where it
//    passes, so that the processor has little to guess but whether the next
//    header is a record's.
// 3. A rec17's end takes a walk over its blocks, 127 on random bytes, each
//    step waiting for the one before. The walks of a block's rec17
//    candidates are taken several at once, a step of each in turn, so that
//    the processor makes the steps of one while it waits for another's.
//
// Their plain twin is trying chain_from at every offset, as
// tests/reference_salvage.cpp does; the tests compare the two.

namespace {

constexpr std::size_t looked_at_once = std::size_t{64} * 1024;

// What the passes need of a type's row of the format's table, in one word:
// its record's size by its header is size_base plus record_length masked by
// length_mask, and a smaller size than shortest_size is no record's (no size
// is enough for a type outside the format).
struct header_rule {
    std::uint16_t size_base;
    std::uint16_t length_mask;
    std::uint32_t shortest_size;
};

struct header_rules {
    header_rule of_type[256];
    bool in_format[256];
};

constexpr header_rules make_header_rules()
{
    header_rules rules{};
    for (unsigned type = 0; type < 256; ++type) {
        rules.of_type[type] = {static_cast<std::uint16_t>(format_rules.size_base[type]),
                               static_cast<std::uint16_t>(format_rules.length_mask[type]),
                               static_cast<std::uint32_t>(format_rules.shortest_size[type])};
        rules.in_format[type] = format_rules.fate[type] != record_fate::stop;
    }
    return rules;
}

constexpr header_rules rules = make_header_rules();

constexpr bool types_fit_the_first_pass()
{
    for (unsigned type = 0; type < 256; ++type) {
        const bool passes =
            type < below_all_short_types || (type >= near_long_types && type < near_long_types + near_long_types_count);
        if (rules.in_format[type] && !passes) {
            return false;
        }
    }
    return true;
}
static_assert(types_fit_the_first_pass(), "the first pass must pass every type of the format");

// The size that a header gives its record (a rec17's without its blocks), or
// 0 where it is no record's header.
std::size_t size_by_header(const unsigned char* record)
{
    const header_rule rule = rules.of_type[record[record_type_offset]];
    const unsigned length = record[record_length_low_offset] | unsigned{record[record_length_high_offset]} << 8;
    const std::size_t size = rule.size_base + (length & rule.length_mask);
    // 0 where it is too short, without a branch: on damaged bytes it is
    // anyone's guess.
    return size & (std::size_t{0} - std::size_t{size >= rule.shortest_size});
}

// The step of a rec17 walk from a block, by the block's flags byte: a load
// rather than arithmetic, in the walks' loop.
struct block_steps {
    unsigned char by_flags[256];
};

constexpr block_steps make_block_steps()
{
    block_steps steps{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        const bool extended = (flags & rec17_has_extension_bit) != 0;
        steps.by_flags[flags] = static_cast<unsigned char>(rec17_block_size + (extended ? rec17_extension_size : 0));
    }
    return steps;
}

constexpr block_steps block_step_by_flags = make_block_steps();

std::size_t block_step(const unsigned char* block)
{
    return block_step_by_flags.by_flags[block[rec17_flags_offset]];
}

bool zero_header(const unsigned char* record)
{
    return (record[0] | record[1] | record[2] | record[3]) == 0;
}

// Passes 2 and 3 near the end of the file, guarded: whether a chain may begin
// at `record` in `bytes`, of which `held` are read: no, where its header is
// no record's, or where its whole record and the next header are held and
// that header is no record's. (A chain may end with the file after two
// records, so no header past them is asked for.)
bool may_begin_chain(const unsigned char* bytes, std::size_t record, std::size_t held)
{
    std::size_t end = record + size_by_header(bytes + record);
    if (end == record) {
        return false;
    }
    if (bytes[record + record_type_offset] == rec17_type && end <= held) {
        for (unsigned block = bytes[record + rec17_head_size - 1]; block > 0 && end <= held; --block) {
            end = end + rec17_block_size <= held ? end + block_step(bytes + end) : held + 1;
        }
    }
    return end + record_header_size > held || size_by_header(bytes + end) != 0;
}

// Offsets in a block, with room for all of them (made when the first block
// is passed over), so that each is written without a check and counted only
// where it is kept.
struct block_offsets {
    std::vector<std::uint32_t> at;
    std::size_t count;
};

void add(block_offsets& offsets, std::size_t offset)
{
    offsets.at[offsets.count++] = static_cast<std::uint32_t>(offset);
}

// The offsets of a block that pass the passes, which chain_from then tries,
// and the rec17 candidates that pass 2 leaves to pass 3.
block_offsets passing;
block_offsets rec17_candidates;

// Bytes read past the offsets of a block, so that the first three records
// from any of them, and the header after them, lie in the window but at the
// end of the file.
constexpr std::size_t read_past_block = 3 * max_record_size + record_header_size;

// Whether the records from a candidate may begin a chain, by the headers
// after its record, which ends at `first_end`: those of the three records
// after it must be records' headers, up to the first rec17 among them, whose
// end takes a walk. Most candidates stop at the first.
inline bool headers_pass(const unsigned char* bytes, std::size_t first_end)
{
    const std::size_t second = size_by_header(bytes + first_end);
    if (second == 0) {
        return false;
    }
    if (bytes[first_end + record_type_offset] == rec17_type) {
        return true;
    }
    const std::size_t third_at = first_end + second;
    const std::size_t third = size_by_header(bytes + third_at);
    return third != 0 &&
           (bytes[third_at + record_type_offset] == rec17_type || size_by_header(bytes + third_at + third) != 0);
}

// What pass 2 has found of a block: where a header of zero bytes ends what
// the passes look at, and how many entries the two lists hold, counted here
// where the compiler can keep them in registers.
struct pass_two {
    std::size_t looked_at;
    std::size_t rec17s;
    std::size_t passing;
};

// Pass 2 over the candidate at `record`, of a block whose records and next
// headers all lie in `bytes`: rec17 candidates are left to pass 3.
void check_candidate(const unsigned char* bytes, std::size_t record, pass_two& found)
{
    const unsigned char* const header = bytes + record;
    const bool zeros = zero_header(header);
    const bool rec17 = header[record_type_offset] == rec17_type;
    found.looked_at = zeros && record < found.looked_at ? record : found.looked_at;
    rec17_candidates.at[found.rec17s] = static_cast<std::uint32_t>(record);
    found.rec17s += rec17 ? 1 : 0;
    // The headers after it are read whether it is a record or not (its own
    // then read again): a type outside the format is as likely as not here.
    const std::size_t size = size_by_header(header);
    const bool passes = !zeros & !rec17 & (size != 0) & headers_pass(bytes, record + size);
    passing.at[found.passing] = static_cast<std::uint32_t>(record);
    found.passing += passes ? 1 : 0;
}

// Pass 3's walks over the blocks of rec17 candidates, several at a time.
struct rec17_walks {
    static constexpr std::size_t lanes = 8;
    std::size_t record[lanes];
    std::size_t block[lanes];
    unsigned blocks_left[lanes];
};

void begin_walk(rec17_walks& walks, std::size_t lane, const unsigned char* bytes, std::size_t record)
{
    walks.record[lane] = record;
    walks.block[lane] = record + rec17_head_size;
    walks.blocks_left[lane] = bytes[record + record_header_size + rec17_block_count_offset];
}

void end_walk(const rec17_walks& walks, std::size_t lane, const unsigned char* bytes)
{
    if (headers_pass(bytes, walks.block[lane])) {
        add(passing, walks.record[lane]);
    }
}

void walk_to_end(rec17_walks& walks, std::size_t lane, const unsigned char* bytes)
{
    for (; walks.blocks_left[lane] > 0; --walks.blocks_left[lane]) {
        walks.block[lane] += block_step(bytes + walks.block[lane]);
    }
}

// Steps every lane as far as the nearest end of a walk, each lane's steps
// free of the others': the lane whose walk ended.
std::size_t step_all_lanes(rec17_walks& walks, const unsigned char* bytes)
{
    unsigned steps = walks.blocks_left[0];
    for (std::size_t lane = 1; lane < rec17_walks::lanes; ++lane) {
        steps = walks.blocks_left[lane] < steps ? walks.blocks_left[lane] : steps;
    }
    for (unsigned step = 0; step < steps; ++step) {
        for (std::size_t lane = 0; lane < rec17_walks::lanes; ++lane) {
            walks.block[lane] += block_step(bytes + walks.block[lane]);
        }
    }
    std::size_t ended = rec17_walks::lanes;
    for (std::size_t lane = rec17_walks::lanes; lane-- > 0;) {
        walks.blocks_left[lane] -= steps;
        ended = walks.blocks_left[lane] == 0 ? lane : ended;
    }
    return ended;
}

// Pass 3 over the rec17 candidates of a block whose records and next headers
// all lie in `bytes`: a lane for each of several walks, a new walk taking the
// lane of one that ended, the last few walks one by one.
void walk_rec17s(const unsigned char* bytes, const block_offsets& rec17s)
{
    rec17_walks walks;
    std::size_t next = 0;
    if (rec17s.count >= rec17_walks::lanes) {
        for (std::size_t lane = 0; lane < rec17_walks::lanes; ++lane) {
            begin_walk(walks, lane, bytes, rec17s.at[next++]);
        }
        std::size_t ended = step_all_lanes(walks, bytes);
        for (; next < rec17s.count; ended = step_all_lanes(walks, bytes)) {
            end_walk(walks, ended, bytes);
            begin_walk(walks, ended, bytes, rec17s.at[next++]);
        }
        for (std::size_t lane = 0; lane < rec17_walks::lanes; ++lane) {
            walk_to_end(walks, lane, bytes);
            end_walk(walks, lane, bytes);
        }
    }
    for (; next < rec17s.count; ++next) {
        begin_walk(walks, 0, bytes, rec17s.at[next]);
        walk_to_end(walks, 0, bytes);
        end_walk(walks, 0, bytes);
    }
}

// Drops the offsets from `from` on.
void drop_from(block_offsets& offsets, std::size_t from)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < offsets.count; ++i) {
        offsets.at[kept] = offsets.at[i];
        kept += offsets.at[i] < from ? 1 : 0;
    }
    offsets.count = kept;
}

// Pass 1 takes this many chunks of 64 offsets before pass 2 takes their
// candidates: where one loop over many candidates ends is easier guessed
// than where each chunk's does, and a header of zero bytes, where the
// passes stop, is passed by no more than these.
constexpr std::size_t chunks_at_once = 16;
constexpr std::size_t offsets_at_once = chunks_at_once * type_candidates_looked_at;

// Pass 1 over the `length` offsets from `start`, of the `count` from `types`
// that the block has: their candidates, in `at`. The type bytes of the
// block's last chunk, where it is shorter than 64, are taken from a copy that
// ends in bytes that are no candidate.
std::size_t candidates_from(const unsigned char* types, std::size_t start, std::size_t length, std::size_t count,
                            std::uint32_t* at)
{
    std::size_t found = 0;
    for (std::size_t chunk = start; chunk < start + length; chunk += type_candidates_looked_at) {
        unsigned char last_types[type_candidates_looked_at];
        const unsigned char* chunk_types = types + chunk;
        if (count - chunk < type_candidates_looked_at) {
            std::memset(last_types, 0xFF, sizeof last_types);
            std::memcpy(last_types, chunk_types, count - chunk);
            chunk_types = last_types;
        }
        found += type_candidates(chunk_types, static_cast<std::uint32_t>(chunk), at + found);
    }
    return found;
}

// Passes 1 to 3 over the `count` offsets from `bytes`, `held` bytes of which
// are read: the offsets that pass, in order. Near the end of the file, where
// a record may run past what is held, each candidate takes the guarded
// reading of may_begin_chain. The passes stop at the first header of zero
// bytes, whose zero bytes the caller passes over, and return the number of
// offsets they looked at.
std::size_t pass_over(const unsigned char* bytes, std::size_t count, std::size_t held)
{
    const bool all_held = held >= count + read_past_block;
    const unsigned char* const types = bytes + record_type_offset;
    pass_two found{count, 0, 0};
    for (std::size_t start = 0; start < found.looked_at; start += offsets_at_once) {
        std::uint32_t at[offsets_at_once + type_candidates_written];
        const std::size_t length = count - start < offsets_at_once ? count - start : offsets_at_once;
        const std::size_t candidates = candidates_from(types, start, length, count, at);
        for (std::size_t candidate = 0; candidate < candidates; ++candidate) {
            const std::size_t record = at[candidate];
            if (all_held) {
                check_candidate(bytes, record, found);
            } else if (zero_header(bytes + record)) {
                found.looked_at = record < found.looked_at ? record : found.looked_at;
            } else if (may_begin_chain(bytes, record, held)) {
                passing.at[found.passing++] = static_cast<std::uint32_t>(record);
            }
        }
    }
    const std::size_t looked_at = found.looked_at;
    rec17_candidates.count = found.rec17s;
    passing.count = found.passing;
    drop_from(rec17_candidates, looked_at);
    walk_rec17s(bytes, rec17_candidates);
    drop_from(passing, looked_at);
    std::sort(passing.at.begin(), passing.at.begin() + static_cast<std::ptrdiff_t>(passing.count));
    return looked_at;
}

// The offsets of the data file in [from, to) that pass the passes, rising;
// zeros_at_end where a header of zero bytes lies at `to`. Kept for the next
// search that begins among them: the searches inside a chain's records ask
// for offset after offset of the same stretch.
struct passed_offsets {
    std::uint64_t from;
    std::uint64_t to;
    bool zeros_at_end;
    std::vector<std::uint64_t> passing;
};

passed_offsets passed{0, 0, false, {}};

// Passes over a block of offsets from `offset`, into `passed`.
void pass_over_from(std::uint64_t offset)
{
    passed = {offset, offset, false, std::move(passed.passing)};
    passed.passing.clear();
    std::size_t held = 0;
    const unsigned char* const bytes = held_bytes(offset, looked_at_once + read_past_block, held);
    if (held < record_header_size) {
        return;
    }
    const std::size_t headers = held - (record_header_size - 1);
    const std::size_t count = headers < looked_at_once ? headers : looked_at_once;
    passing.at.resize(looked_at_once);
    rec17_candidates.at.resize(looked_at_once);
    const std::size_t looked_at = pass_over(bytes, count, held);
    passed.to = offset + looked_at;
    passed.zeros_at_end = looked_at < count;
    for (std::size_t i = 0; i < passing.count; ++i) {
        passed.passing.push_back(offset + passing.at[i]);
    }
}

// The first chain among the passed offsets from `offset` on, below `before`:
// `offset` moves to it, or past the passed offsets (or to `before`).
chain_test chain_among_passed(std::uint64_t& offset, std::uint64_t before, chain_ends ends)
{
    for (const std::uint64_t candidate : passed.passing) {
        if (candidate < offset) {
            continue;
        }
        if (candidate >= before) {
            break;
        }
        const chain_test chain = chain_from(candidate, ends);
        if (chain.accepted) {
            offset = candidate;
            return chain;
        }
    }
    offset = passed.to < before ? passed.to : before;
    return {false, 0, 0, 0};
}

// At a header of zero bytes at `offset`: offsets further than
// zero_bytes_beginning_no_chain from the end of their zero bytes begin no
// chain, and are passed over; the others are tried one by one. `offset`
// moves to the chain, or past what was tried.
chain_test chain_in_zeros(std::uint64_t& offset, chain_ends ends)
{
    const std::uint64_t zeros = zero_bytes_end(offset, 2 * zero_bytes_beginning_no_chain) - offset;
    if (zeros >= zero_bytes_beginning_no_chain) {
        offset += zeros - zero_bytes_beginning_no_chain + 1;
        return {false, 0, 0, 0};
    }
    const chain_test chain = chain_from(offset, ends);
    if (!chain.accepted) {
        ++offset;
    }
    return chain;
}

}  // namespace

void begin_chain_search()
{
    passed = {0, 0, false, {}};
}

chain_test earliest_chain(std::uint64_t& offset, std::uint64_t before, chain_ends ends)
{
    while (offset < before) {
        if (offset < passed.from || offset >= passed.to) {
            pass_over_from(offset);
            if (passed.to == offset && !passed.zeros_at_end) {
                break;
            }
        }
        const chain_test chain = chain_among_passed(offset, before, ends);
        if (chain.accepted) {
            return chain;
        }
        if (passed.zeros_at_end && offset == passed.to && offset < before) {
            const chain_test in_zeros = chain_in_zeros(offset, ends);
            if (in_zeros.accepted) {
                return in_zeros;
            }
        }
    }
    if (offset > before) {
        offset = before;
    }
    return {false, 0, 0, 0};
}
