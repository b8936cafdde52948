#include "resync.h"

#include "data_window.h"
#include "record_reading.h"

namespace {

constexpr std::uint64_t zero_record_size = record_header_size + short_fixed_body_size;

// The zero bytes last found, [zero_from, zero_to), to their true end: the
// search meets the same stretch at each of its offsets.
std::uint64_t zero_from = 0;
std::uint64_t zero_to = 0;

// Zero bytes are counted no further than a chain may pass through them, and
// one record more.
constexpr std::uint64_t zero_bytes_counted = longest_zero_stretch_in_chain + zero_record_size;

// The end of the zero bytes from `offset` on, at most zero_bytes_counted
// past it (`offset` itself where the byte there is not zero).
std::uint64_t zero_bytes_end(std::uint64_t offset)
{
    if (offset >= zero_from && offset < zero_to) {
        return zero_to - offset < zero_bytes_counted ? zero_to : offset + zero_bytes_counted;
    }
    std::uint64_t end = offset;
    while (end - offset < zero_bytes_counted) {
        std::size_t available = 0;
        const unsigned char* const bytes = held_bytes(end, zero_record_size, available);
        std::size_t zeros = 0;
        while (zeros < available && bytes[zeros] == 0) {
            ++zeros;
        }
        end += zeros;
        if (zeros < zero_record_size) {
            // A byte that is not zero, or the end of the file: the true end.
            if (end > offset) {
                zero_from = offset;
                zero_to = end;
            }
            break;
        }
    }
    return end - offset < zero_bytes_counted ? end : offset + zero_bytes_counted;
}

// Whether a record header of zero bytes lies at `offset`: a quick look
// before the zero bytes are counted.
bool starts_with_zeros(std::uint64_t offset)
{
    std::size_t available = 0;
    const unsigned char* const header = held_bytes(offset, record_header_size, available);
    return available == record_header_size && (header[0] | header[1] | header[2] | header[3]) == 0;
}

// Where the records of type 0 made only of zero bytes from `offset` on end:
// `offset` itself where there is none.
std::uint64_t zero_records_end(std::uint64_t offset)
{
    const std::uint64_t zeros = zero_bytes_end(offset);
    return offset + (zeros - offset) / zero_record_size * zero_record_size;
}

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

// Whether each type number is part of the format, from its table.
struct format_types {
    bool in_format[256];
};

constexpr format_types make_format_types()
{
    format_types types{};
    for (unsigned type = 0; type < 256; ++type) {
        types.in_format[type] = format_row(type).fate != record_fate::stop;
    }
    return types;
}

constexpr format_types known_types = make_format_types();

// How many offsets from `offset` on begin no chain because the type byte of
// a header there is not part of the format: on random bytes, 92 in 100. (A
// zero record is of type 0.) Its plain twin is trying chain_from at every
// offset, as reference_salvage.cpp does, which the tests compare with.
std::uint64_t offsets_without_a_type(std::uint64_t offset)
{
    constexpr std::size_t looked_at_once = std::size_t{64} * 1024;
    std::size_t available = 0;
    const unsigned char* const bytes = held_bytes(offset, looked_at_once, available);
    std::size_t skipped = 0;
    while (skipped + record_header_size <= available && !known_types.in_format[bytes[skipped + record_type_offset]]) {
        ++skipped;
    }
    return skipped;
}

// The earliest chain from `from` on, below `before`.
chain_test earliest_chain(std::uint64_t& offset, std::uint64_t before)
{
    for (; offset < before; ++offset) {
        keep_from(offset);
        offset += offsets_without_a_type(offset);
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

// The offsets of the records of the chain from `start`: the first
// chain_nodes_walked of them, zero records one by one.
constexpr std::size_t chain_nodes_walked = 16;

struct chain_nodes {
    std::uint64_t at[chain_nodes_walked + 1];
    std::size_t count;
};

chain_nodes nodes_of_chain(std::uint64_t start)
{
    chain_nodes nodes{{start}, 1};
    while (nodes.count <= chain_nodes_walked) {
        const record_seen record = record_at(nodes.at[nodes.count - 1]);
        if (record.check != record_check::whole) {
            break;
        }
        nodes.at[nodes.count] = nodes.at[nodes.count - 1] + record.size;
        ++nodes.count;
    }
    return nodes;
}

std::size_t node_index(const chain_nodes& nodes, std::uint64_t offset)
{
    for (std::size_t i = 0; i < nodes.count; ++i) {
        if (nodes.at[i] == offset) {
            return i;
        }
    }
    return nodes.count;
}

// How the records from an offset between a chain's records fall in with it:
// after how many records, at which of its records (none when they do not).
struct joining {
    unsigned records;
    std::size_t at_node;
};

joining join_of(const chain_nodes& nodes, std::uint64_t offset)
{
    const std::uint64_t last = nodes.at[nodes.count - 1];
    for (unsigned records = 1; offset < last; ++records) {
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            break;
        }
        offset += record.size;
        const std::size_t index = node_index(nodes, offset);
        if (index < nodes.count) {
            return {records, index};
        }
    }
    return {0, nodes.count};
}

struct chain_start {
    std::uint64_t offset;
    // Whether two ways of reading the bytes before it fall in step there.
    bool confirmed;
};

// The chain from `start` read from its first records' bytes may have fallen
// in step with the true one only after them. Records beginning inside its
// first two records that fall in with it show which: a chain of three or more
// records falling in step inside them is true, and they are bytes read as
// records (a record read from damaged bytes can be long, and swallow dozens
// of whole records); one or two records falling in are as likely to be bytes
// of the record they lie in read as records (a rec17's blocks are no random
// bytes) as that record is to be damaged bytes, so the chain is taken from
// where the two meet.
chain_start first_true_record(std::uint64_t start)
{
    for (unsigned rounds = 0; rounds < chain_nodes_walked; ++rounds) {
        const chain_nodes nodes = nodes_of_chain(start);
        const std::uint64_t scan_end = nodes.at[nodes.count > 2 ? 2 : nodes.count - 1];
        bool moved = false;
        for (std::uint64_t inside = start + 1; inside < scan_end && !moved; ++inside) {
            if (node_index(nodes, inside) < nodes.count) {
                continue;
            }
            const joining join = join_of(nodes, inside);
            if (join.records == 1 || join.records == 2) {
                return {nodes.at[join.at_node], true};
            }
            if (join.records >= 3) {
                start = inside;
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
    }
    return {start, false};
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
std::uint64_t announced_end_stepped_over(const damage_seen& damage, std::uint64_t start)
{
    std::uint64_t first = 0;
    for (const std::uint64_t end : damage.announced_ends) {
        if (end > start && (first == 0 || end < first) && chain_from(end).accepted && !steps_onto(start, end)) {
            first = end;
        }
    }
    return first;
}

}  // namespace

void begin_resync()
{
    zero_from = 0;
    zero_to = 0;
}

chain_test chain_from(std::uint64_t offset)
{
    chain_test chain{false, 0, 0};
    std::uint64_t zero_bytes_passed = 0;
    while (chain.whole_records < chain_records) {
        // Zero bytes are records of type 0 at every offset: they make no
        // chain, but a chain may pass through some of them.
        const std::uint64_t past_zero_records = starts_with_zeros(offset) ? zero_records_end(offset) : offset;
        if (past_zero_records != offset) {
            if (chain.first_record_end == 0) {
                chain.first_record_end = offset + zero_record_size;
            }
            zero_bytes_passed += past_zero_records - offset;
            if (zero_bytes_passed > longest_zero_stretch_in_chain) {
                return chain;
            }
            offset = past_zero_records;
            continue;
        }
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            chain.accepted = ends_at_the_end(record.check, chain.whole_records);
            return chain;
        }
        offset += record.size;
        if (chain.first_record_end == 0) {
            chain.first_record_end = offset;
        }
        ++chain.whole_records;
    }
    chain.accepted = true;
    return chain;
}

damage_seen see_damage(bool has_record_before, std::uint64_t record_before, std::uint64_t damage)
{
    damage_seen seen{has_record_before, record_before, damage, {}};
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
    // First inside the records before the damage, kept in the window the
    // while.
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
    const std::uint64_t swallowed_from = start;
    if (!chain.accepted) {
        start = damage.damage + 1;
        chain = earliest_chain(start, UINT64_MAX);
        if (!chain.accepted) {
            return {false, 0, false, 0, false};
        }
    }
    // A type byte was damaged where the damaged header announces the chain's
    // start, and records resume there. They do too at an end it announces
    // further on where a chain begins that the earliest one steps over: that
    // one was read from the body of the record whose type byte was damaged
    // (a rec17's blocks can read as records), and the records before the
    // damage are whole.
    if (vouched_for(damage, start)) {
        return {true, start, swallowed, swallowed_from, true};
    }
    const std::uint64_t announced = announced_end_stepped_over(damage, start);
    if (announced != 0) {
        return {true, announced, false, 0, true};
    }
    const chain_start first = first_true_record(start);
    if (first.confirmed || vouched_for(damage, first.offset)) {
        return {true, first.offset, swallowed, swallowed_from, vouched_for(damage, first.offset)};
    }
    // Bytes just before where records resume can form a record that ends
    // exactly there: unless the damaged header vouches for it, or two readings
    // of the bytes before it meet there, the chain's first record is not
    // taken.
    const std::uint64_t resume = chain_from(first.offset).first_record_end;
    return {true, resume, swallowed, swallowed_from, vouched_for(damage, resume)};
}
