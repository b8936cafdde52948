#include "reference_salvage.h"

#include <algorithm>
#include <cstring>

namespace {

// The rules, as skerrow-scan(1) states them.
constexpr unsigned chain_length = 8;
constexpr unsigned chain_at_end_exactly = 2;
constexpr unsigned chain_before_cut_at_end = 5;
constexpr std::size_t zero_record = 84;
constexpr std::size_t zero_bytes_a_chain_passes = 4 * 65535;
constexpr std::size_t held_before_first_damage = 1;
constexpr std::size_t held_after_first_damage = 4;
constexpr std::size_t nodes_walked = 16;

enum class seen { whole, end, stray, cut, malformed, unknown };

struct record {
    seen what;
    std::size_t size;
    // Of a rec17 cut off inside its blocks: the bytes of its whole pieces.
    std::size_t whole_pieces;
};

unsigned byte_at(const std::string& data, std::size_t offset)
{
    return static_cast<unsigned char>(data[offset]);
}

record rec17_at(const std::string& data, std::size_t at)
{
    const std::size_t left = data.size() - at;
    if (left < 21) {
        return {seen::cut, 0, 0};
    }
    std::size_t size = 21;
    for (unsigned block = 0; block < byte_at(data, at + 20); ++block) {
        if (left < size + 48) {
            return {seen::cut, 0, size};
        }
        const bool extended = (byte_at(data, at + size + 1) & 1) != 0;
        if (extended && left < size + 72) {
            return {seen::cut, 0, size + 48};
        }
        size += extended ? 72 : 48;
    }
    return {seen::whole, size, 0};
}

record record_at(const std::string& data, std::size_t at)
{
    if (at >= data.size()) {
        return {seen::end, 0, 0};
    }
    if (data.size() - at < 4) {
        return {seen::stray, 0, 0};
    }
    const unsigned type = byte_at(data, at + 3);
    const unsigned low = byte_at(data, at + 1);
    std::size_t size = 0;
    std::size_t shortest = 5;
    switch (type) {
    case 0:
    case 1:
    case 2:
        size = 84;
        break;
    case 6:
        size = 164;
        break;
    case 5:
    case 16:
        size = low;
        shortest = 4;
        break;
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 15:
    case 19:
    case 20:
    case 21:
    case 101:
        size = low;
        break;
    case 12:
    case 102:
        size = low + 256 * byte_at(data, at + 2);
        break;
    case 17:
        return rec17_at(data, at);
    default:
        return {seen::unknown, 0, 0};
    }
    if (size < shortest) {
        return {seen::malformed, 0, 0};
    }
    return {size <= data.size() - at ? seen::whole : seen::cut, size, 0};
}

bool zero_record_at(const std::string& data, std::size_t at)
{
    if (data.size() - at < zero_record || at >= data.size()) {
        return false;
    }
    for (std::size_t i = 0; i < zero_record; ++i) {
        if (data[at + i] != '\0') {
            return false;
        }
    }
    return true;
}

struct chain {
    bool accepted;
    std::size_t first_end;
};

chain chain_from(const std::string& data, std::size_t at)
{
    unsigned records = 0;
    std::size_t zero_bytes = 0;
    std::size_t first_end = 0;
    while (records < chain_length) {
        if (zero_record_at(data, at)) {
            zero_bytes += zero_record;
            if (zero_bytes > zero_bytes_a_chain_passes) {
                return {false, first_end};
            }
            at += zero_record;
            first_end = first_end == 0 ? at : first_end;
            continue;
        }
        const record r = record_at(data, at);
        if (r.what != seen::whole) {
            const bool at_end = (r.what == seen::end && records >= chain_at_end_exactly) ||
                                ((r.what == seen::cut || r.what == seen::stray) && records >= chain_before_cut_at_end);
            return {at_end, first_end};
        }
        at += r.size;
        first_end = first_end == 0 ? at : first_end;
        ++records;
    }
    return {true, first_end};
}

std::vector<std::size_t> nodes_of(const std::string& data, std::size_t start)
{
    std::vector<std::size_t> nodes{start};
    while (nodes.size() <= nodes_walked) {
        const record r = record_at(data, nodes.back());
        if (r.what != seen::whole) {
            break;
        }
        nodes.push_back(nodes.back() + r.size);
    }
    return nodes;
}

bool is_node(const std::vector<std::size_t>& nodes, std::size_t at, std::size_t& index)
{
    for (index = 0; index < nodes.size(); ++index) {
        if (nodes[index] == at) {
            return true;
        }
    }
    return false;
}

// After how many records the records from `at` reach one of the nodes (0:
// never), and which.
unsigned join(const std::string& data, const std::vector<std::size_t>& nodes, std::size_t at, std::size_t& index)
{
    for (unsigned records = 1; at < nodes.back(); ++records) {
        const record r = record_at(data, at);
        if (r.what != seen::whole) {
            return 0;
        }
        at += r.size;
        if (is_node(nodes, at, index)) {
            return records;
        }
    }
    return 0;
}

// The first true record of the chain from `start`, and whether two readings
// met there.
std::size_t first_true(const std::string& data, std::size_t start, bool& confirmed)
{
    confirmed = false;
    for (std::size_t round = 0; round < nodes_walked; ++round) {
        const std::vector<std::size_t> nodes = nodes_of(data, start);
        const std::size_t scan_end = nodes[nodes.size() > 2 ? 2 : nodes.size() - 1];
        std::size_t moved_to = 0;
        for (std::size_t inside = start + 1; inside < scan_end && moved_to == 0; ++inside) {
            std::size_t index = 0;
            if (is_node(nodes, inside, index)) {
                continue;
            }
            const unsigned records = join(data, nodes, inside, index);
            if (records == 1 || records == 2) {
                confirmed = true;
                return nodes[index];
            }
            if (records >= 3) {
                moved_to = inside;
            }
        }
        if (moved_to == 0) {
            return start;
        }
        start = moved_to;
    }
    return start;
}

// Where the header at `damage` would end its record under each reading: a
// length in byte 1, in bytes 1 and 2, the two fixed sizes, a rec17's blocks.
std::vector<std::size_t> announced_ends(const std::string& data, std::size_t damage)
{
    std::vector<std::size_t> ends;
    if (data.size() - damage < 4) {
        return ends;
    }
    const unsigned low = byte_at(data, damage + 1);
    const unsigned length = low + 256 * byte_at(data, damage + 2);
    if (low >= 4) {
        ends.push_back(damage + low);
    }
    if (length >= 4) {
        ends.push_back(damage + length);
    }
    ends.push_back(damage + 84);
    ends.push_back(damage + 164);
    std::size_t size = 21;
    if (data.size() - damage < size) {
        return ends;
    }
    for (unsigned block = 0; block < byte_at(data, damage + 20) && damage + size + 48 <= data.size(); ++block) {
        size += (byte_at(data, damage + size + 1) & 1) != 0 ? 72 : 48;
    }
    if (damage + size <= data.size()) {
        ends.push_back(damage + size);
    }
    return ends;
}

bool vouched(const std::string& data, std::size_t damage, std::size_t start)
{
    const std::vector<std::size_t> ends = announced_ends(data, damage);
    return std::find(ends.begin(), ends.end(), start) != ends.end();
}

// The first announced end past `start` where a chain begins and that the
// records from `start` step over; 0 where there is none.
std::size_t announced_end_stepped_over(const std::string& data, std::size_t damage, std::size_t start)
{
    std::size_t first = 0;
    for (const std::size_t end : announced_ends(data, damage)) {
        if (end <= start || (first != 0 && end >= first) || !chain_from(data, end).accepted) {
            continue;
        }
        std::size_t at = start;
        while (at < end && record_at(data, at).what == seen::whole) {
            at += record_at(data, at).size;
        }
        if (at != end) {
            first = end;
        }
    }
    return first;
}

struct held_record {
    std::size_t offset;
    std::size_t size;
};

struct salvage_run {
    const std::string& data;
    reference_salvage_result result;
    std::uint64_t last_time = 0xBFF0000000000000;
    bool damage_met = false;
    std::vector<held_record> held;

    bool repeats(std::size_t rec17) const
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, data.data() + rec17 + 4, sizeof bits);
        double time = 0;
        double last = 0;
        std::memcpy(&time, &bits, sizeof time);
        std::memcpy(&last, &last_time, sizeof last);
        return last_time != 0xBFF0000000000000 && time == last;
    }

    void take(held_record r)
    {
        const unsigned type = byte_at(data, r.offset + 3);
        bool kept = type != 101 && type != 102;
        if (type == 17) {
            kept = !repeats(r.offset);
            std::memcpy(&last_time, data.data() + r.offset + 4, sizeof last_time);
        }
        if (kept) {
            result.salvage += data.substr(r.offset, r.size);
        }
    }

    void hold(held_record r)
    {
        held.push_back(r);
        if (held.size() > (damage_met ? held_after_first_damage : held_before_first_damage)) {
            take(held.front());
            held.erase(held.begin());
        }
    }
};

// The damage at `damage`: returns where records resume, or the file's length.
std::size_t pass_damage(salvage_run& run, std::size_t damage, const record& what)
{
    const std::string& data = run.data;
    while (!run.damage_met && run.held.size() > 1) {
        run.take(run.held.front());
        run.held.erase(run.held.begin());
    }
    const bool first_damage = !run.damage_met;
    run.damage_met = true;
    reference_stretch stretch{damage, damage, data.size(), false, 0};
    std::size_t start = run.held.empty() ? damage + 1 : run.held.front().offset + 1;
    bool found = false;
    bool swallowed = false;
    std::size_t swallowed_from = 0;
    if (what.what != seen::stray) {
        while (start < damage && !chain_from(data, start).accepted) {
            ++start;
        }
        found = start < damage;
        swallowed = found;
        swallowed_from = start;
        if (!found) {
            start = damage + 1;
            while (start < data.size() && !chain_from(data, start).accepted) {
                ++start;
            }
            found = start < data.size();
        }
    }
    if (found) {
        const std::size_t announced = announced_end_stepped_over(data, damage, start);
        bool confirmed = vouched(data, damage, start);
        if (!confirmed && announced != 0) {
            start = announced;
            confirmed = true;
            swallowed = false;
        }
        if (!confirmed) {
            start = first_true(data, start, confirmed);
            confirmed = confirmed || vouched(data, damage, start);
        }
        stretch.resume = confirmed ? start : chain_from(data, start).first_end;
        stretch.resumes = true;
    }
    std::size_t kept = run.held.size();
    while (swallowed && kept > 0 && run.held[kept - 1].offset + run.held[kept - 1].size > swallowed_from) {
        --kept;
    }
    // Past the first damage, a header of a type outside the format that
    // announces no end where records resume: the record before it is doubted.
    const bool doubted =
        !first_damage && what.what == seen::unknown && !(found && vouched(data, damage, stretch.resume));
    if (kept == run.held.size() && doubted && kept > 0) {
        --kept;
    }
    if (kept < run.held.size()) {
        stretch.start = run.held[kept].offset;
        stretch.left_out_records = static_cast<unsigned>(run.held.size() - kept);
    }
    run.held.resize(kept);
    for (const held_record& r : run.held) {
        run.take(r);
    }
    run.held.clear();
    if (!found && what.whole_pieces > 0 && !run.repeats(damage)) {
        run.result.salvage += data.substr(damage, what.whole_pieces);
    }
    run.result.stretches.push_back(stretch);
    return stretch.resume;
}

}  // namespace

reference_salvage_result reference_salvage(const std::string& data_file)
{
    salvage_run run{data_file, {}, 0xBFF0000000000000, false, {}};
    std::size_t at = 0;
    for (;;) {
        const record r = record_at(data_file, at);
        if (r.what == seen::end) {
            break;
        }
        if (r.what == seen::whole) {
            run.hold({at, r.size});
            at += r.size;
        } else {
            at = pass_damage(run, at, r);
            if (at >= data_file.size()) {
                break;
            }
        }
    }
    for (const held_record& r : run.held) {
        run.take(r);
    }
    return run.result;
}
