#include "resync.h"

#include "chain_search.h"
#include "data_window.h"
#include "record_reading.h"

namespace {

// The search past a damage moves the window on this many offsets at a time.
constexpr std::uint64_t search_block = std::uint64_t{64} * 1024;

// Rule 1 is applied again to the chain it finds, this many times at most.
constexpr unsigned most_spanning_records = 16;

bool announces(const damage_seen& damage, std::uint64_t offset)
{
    for (const std::uint64_t end : damage.announced_ends) {
        if (end != 0 && end == offset) {
            return true;
        }
    }
    return false;
}

// The earliest chain from `offset` on to the end of the file, the window
// moving on with the search.
chain_test earliest_chain_past(std::uint64_t& offset, chain_ends ends)
{
    for (;;) {
        keep_from(offset);
        const std::uint64_t block_end = offset + search_block;
        const chain_test chain = earliest_chain(offset, block_end, ends);
        if (chain.accepted || offset < block_end) {
            return chain;
        }
    }
}

// Rule 1 over the first chain_records records of the chain from `start`:
// the earliest offset inside one of them where a reading begins that holds a
// chain and at least two records more than the chain over the same bytes
// (one more is as likely a record's own bytes read as a record that ends
// where it ends); `start` where there is none.
std::uint64_t reading_inside(std::uint64_t start, chain_ends ends)
{
    std::uint64_t record_start = start;
    for (unsigned record = 0; record < chain_records; ++record) {
        const record_seen seen = record_at(record_start);
        if (seen.check != record_check::whole) {
            break;
        }
        const std::uint64_t record_end = record_start + seen.size;
        for (std::uint64_t inside = record_start + 1; inside < record_end; ++inside) {
            const chain_test inner = earliest_chain(inside, record_end, ends);
            if (!inner.accepted) {
                break;
            }
            const readings_compared compared = compare_readings(record_start, inside, inner.end);
            if (compared.records_b >= compared.records_a + 2) {
                return inside;
            }
        }
        record_start = record_end;
    }
    return start;
}

// Whether the records from `start` step onto `end`, rather than over it or
// into damage before it.
bool steps_onto(std::uint64_t start, std::uint64_t end)
{
    std::uint64_t offset = start;
    while (offset < end) {
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            return false;
        }
        offset += record.size;
    }
    return offset == end;
}

// The first end the damaged header announces past `start` where a chain
// begins that the chain from `start` steps over (0 where there is none).
std::uint64_t announced_end_stepped_over(const damage_seen& damage, std::uint64_t start, chain_ends ends)
{
    std::uint64_t first = 0;
    for (const std::uint64_t end : damage.announced_ends) {
        if (end > start && (first == 0 || end < first) && chain_from(end, ends).accepted && !steps_onto(start, end)) {
            first = end;
        }
    }
    return first;
}

// Where the first two records of the chain from `start` end, or the chain's
// end before them.
struct first_two_records {
    std::uint64_t end[2];
};

first_two_records first_two_of_chain(std::uint64_t start)
{
    first_two_records records{{start, start}};
    std::uint64_t offset = start;
    for (std::uint64_t& end : records.end) {
        const record_seen record = record_at(offset);
        offset += record.check == record_check::whole ? record.size : 0;
        end = offset;
    }
    return records;
}

// Where a reading that begins inside the first two records of the chain
// from `start` falls in step with it within one or two records, at the end
// of one of those two: the chain's record there (the first such reading's);
// 0 where none does.
std::uint64_t where_readings_agree(std::uint64_t start)
{
    const first_two_records records = first_two_of_chain(start);
    for (std::uint64_t inside = start + 1; inside < records.end[1]; ++inside) {
        std::uint64_t offset = inside;
        for (unsigned record = 0; record < 2 && inside != records.end[0]; ++record) {
            const record_seen seen = record_at(offset);
            if (seen.check != record_check::whole) {
                break;
            }
            offset += seen.size;
            if (offset == records.end[0] || offset == records.end[1]) {
                return offset;
            }
        }
    }
    return 0;
}

resume_point resume_at(std::uint64_t offset, std::uint64_t chain_start, const damage_seen& damage)
{
    const bool swallowed = chain_start < damage.damage;
    return {true, offset, swallowed, swallowed ? chain_start : 0, announces(damage, offset)};
}

}  // namespace

void begin_resync()
{
    begin_chains();
    begin_chain_search();
}

damage_seen see_damage(bool has_record_before, std::uint64_t record_before, std::uint64_t damage, bool cut_off)
{
    damage_seen seen{has_record_before, record_before, damage, cut_off, {}};
    std::size_t available = 0;
    const unsigned char* const header = held_bytes(damage, max_rec17_size, available);
    if (available < record_header_size) {
        return seen;
    }
    const unsigned length_low = header[record_length_low_offset];
    const unsigned length = length_low | unsigned{header[record_length_high_offset]} << 8;
    seen.announced_ends[0] = length_low >= record_header_size ? damage + length_low : 0;
    seen.announced_ends[1] = length >= record_header_size ? damage + length : 0;
    seen.announced_ends[2] = damage + record_header_size + short_fixed_body_size;
    seen.announced_ends[3] = damage + record_header_size + long_fixed_body_size;
    // Read as a rec17: the walk of its blocks, where the bytes hold them.
    std::uint64_t size = rec17_head_size;
    const unsigned block_count = available >= rec17_head_size ? header[rec17_head_size - 1] : 0;
    for (unsigned block = 0; block < block_count && size + rec17_block_size <= available; ++block) {
        const bool extended = (header[size + rec17_flags_offset] & rec17_has_extension_bit) != 0;
        size += rec17_block_size + (extended ? rec17_extension_size : 0);
    }
    seen.announced_ends[4] = size <= available ? damage + size : 0;
    return seen;
}

resume_point find_resume(const damage_seen& damage)
{
    const chain_ends ends = damage.cut_off ? chain_ends::whole_only : chain_ends::anywhere;
    // The earliest chain: inside the records before the damage first, kept in
    // the window the while, then past it.
    std::uint64_t start = damage.has_record_before ? damage.record_before + 1 : damage.damage;
    if (damage.has_record_before) {
        keep_from(damage.record_before);
    }
    chain_test chain = earliest_chain(start, damage.damage, ends);
    if (!chain.accepted) {
        start = damage.damage + 1;
        chain = earliest_chain_past(start, ends);
        if (!chain.accepted) {
            return {false, 0, false, 0, false};
        }
    }
    // Rule 1, up to a start that the damaged header announces (rule 2).
    for (unsigned round = 0; round < most_spanning_records && !announces(damage, start); ++round) {
        const std::uint64_t inside = reading_inside(start, ends);
        if (inside == start) {
            break;
        }
        start = inside;
        chain = chain_from(start, ends);
    }
    // Rule 2.
    if (announces(damage, start)) {
        return resume_at(start, start, damage);
    }
    const std::uint64_t stepped_over = announced_end_stepped_over(damage, start, ends);
    if (stepped_over != 0) {
        return resume_at(stepped_over, stepped_over, damage);
    }
    const std::uint64_t agreed = where_readings_agree(start);
    return resume_at(agreed != 0 ? agreed : chain.first_record_end, start, damage);
}
