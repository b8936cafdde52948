#include "resync.h"

#include "data_window.h"
#include "record_reading.h"

namespace {

// A chain that stops short of chain_records passes only where the file ends
// with it.
bool ends_at_the_end(record_check stop, unsigned whole_records)
{
    if (stop == record_check::end_of_file) {
        return whole_records >= chain_records_ending_at_end;
    }
    if (stop == record_check::cut_off || stop == record_check::stray_bytes) {
        return whole_records >= chain_records_before_a_cut_at_end;
    }
    return false;
}

// Whether the records from `offset` on end one exactly at `end`, where
// another chain goes on.
bool merges_at(std::uint64_t offset, std::uint64_t end)
{
    while (offset < end) {
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            return false;
        }
        offset += record.size;
    }
    return offset == end;
}

// The earliest chain from `from` on, below `before`.
chain_test earliest_chain(std::uint64_t& offset, std::uint64_t before)
{
    for (; offset < before; ++offset) {
        keep_from(offset);
        const chain_test chain = chain_from(offset);
        if (chain.accepted) {
            return chain;
        }
        if (window_at_end() && offset >= window_bytes_read()) {
            break;
        }
    }
    return {false, 0, 0};
}

// A record read from damaged bytes can span whole records whose chain falls
// in step with its own at its end; the chain is taken from the first of
// them.
std::uint64_t first_unswallowed(std::uint64_t start, std::uint64_t& end)
{
    for (std::uint64_t inside = start + 1; inside < end; ++inside) {
        if (merges_at(inside, end)) {
            start = inside;
            end = chain_from(inside).first_record_end;
            inside = start;
        }
    }
    return start;
}

bool vouched_for(const damage_seen& damage, std::uint64_t start)
{
    for (const std::uint64_t end : damage.announced_ends) {
        if (end != 0 && end == start) {
            return true;
        }
    }
    return false;
}

}  // namespace

chain_test chain_from(std::uint64_t offset)
{
    chain_test chain{false, 0, 0};
    while (chain.whole_records < chain_records) {
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            chain.accepted = ends_at_the_end(record.check, chain.whole_records);
            return chain;
        }
        offset += record.size;
        if (chain.whole_records++ == 0) {
            chain.first_record_end = offset;
        }
    }
    chain.accepted = true;
    return chain;
}

damage_seen see_damage(bool has_record_before, std::uint64_t record_before, std::uint64_t damage)
{
    damage_seen seen{has_record_before, record_before, damage, {}};
    std::size_t available = 0;
    const unsigned char* const header = window_bytes(damage, max_rec17_size, available);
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
    // First inside the record before the damage, kept in the window the while.
    std::uint64_t start = damage.has_record_before ? damage.record_before + 1 : damage.damage + 1;
    chain_test chain{false, 0, 0};
    if (damage.has_record_before) {
        keep_from(damage.record_before);
        for (; start < damage.damage; ++start) {
            chain = chain_from(start);
            if (chain.accepted) {
                break;
            }
        }
    }
    const bool swallowed = chain.accepted;
    if (!chain.accepted) {
        start = damage.damage + 1;
        chain = earliest_chain(start, UINT64_MAX);
        if (!chain.accepted) {
            return {false, 0, false};
        }
    }
    std::uint64_t end = chain.first_record_end;
    start = first_unswallowed(start, end);
    // Unless the damaged header vouches for it, the chain's first record may
    // be bytes that just happen to end where records resume.
    return {true, vouched_for(damage, start) ? start : end, swallowed};
}
