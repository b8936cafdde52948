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
constexpr unsigned spanning_rounds = 16;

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
    std::size_t end;
};

// A chain of chain_length records from `at`; at the end of the file a
// shorter one too, unless only whole chains count.
chain chain_from(const std::string& data, std::size_t at, bool whole_only = false)
{
    unsigned records = 0;
    std::size_t zero_bytes = 0;
    std::size_t first_end = 0;
    while (records < chain_length) {
        if (zero_record_at(data, at)) {
            zero_bytes += zero_record;
            if (zero_bytes > zero_bytes_a_chain_passes) {
                return {false, first_end, at};
            }
            at += zero_record;
            first_end = first_end == 0 ? at : first_end;
            continue;
        }
        const record r = record_at(data, at);
        if (r.what != seen::whole) {
            const bool at_end = (r.what == seen::end && records >= chain_at_end_exactly) ||
                                ((r.what == seen::cut || r.what == seen::stray) && records >= chain_before_cut_at_end);
            return {at_end && !whole_only, first_end, at};
        }
        at += r.size;
        first_end = first_end == 0 ? at : first_end;
        ++records;
    }
    return {true, first_end, at};
}

// The records of the readings from `a` and from `b`, each up to where they
// fall in step, one of them meets a byte that is no whole record, or the one
// behind reaches `until`.
void compare_readings(const std::string& data, std::size_t a, std::size_t b, std::size_t until, unsigned& records_a,
                      unsigned& records_b)
{
    records_a = 0;
    records_b = 0;
    while (a != b) {
        std::size_t& behind = a < b ? a : b;
        unsigned& counted = a < b ? records_a : records_b;
        if (behind >= until || record_at(data, behind).what != seen::whole) {
            return;
        }
        behind += record_at(data, behind).size;
        ++counted;
    }
}

// The first offset inside one of the first chain_length records of the
// chain from `start` where a reading begins that holds a chain, and two
// records more than the chain over the same bytes; `start` where none does.
std::size_t reading_inside(const std::string& data, std::size_t start, bool whole_only)
{
    std::size_t record_start = start;
    for (unsigned record = 0; record < chain_length; ++record) {
        const struct record r = record_at(data, record_start);
        if (r.what != seen::whole) {
            break;
        }
        for (std::size_t inside = record_start + 1; inside < record_start + r.size; ++inside) {
            const chain inner = chain_from(data, inside, whole_only);
            unsigned chain_records = 0;
            unsigned inside_records = 0;
            if (inner.accepted) {
                compare_readings(data, record_start, inside, inner.end, chain_records, inside_records);
            }
            if (inner.accepted && inside_records >= chain_records + 2) {
                return inside;
            }
        }
        record_start += r.size;
    }
    return start;
}

// Where a reading that begins inside the first two records of the chain
// from `start` (at no record's start) reaches the end of one of them within
// one or two records: the first such reading's; 0 where none does.
std::size_t readings_agree(const std::string& data, std::size_t start)
{
    std::size_t ends[2] = {start, start};
    for (std::size_t i = 0, at = start; i < 2; ++i) {
        at += record_at(data, at).what == seen::whole ? record_at(data, at).size : 0;
        ends[i] = at;
    }
    for (std::size_t inside = start + 1; inside < ends[1]; ++inside) {
        if (inside == ends[0]) {
            continue;
        }
        std::size_t at = inside;
        for (unsigned records = 0; records < 2 && record_at(data, at).what == seen::whole; ++records) {
            at += record_at(data, at).size;
            if (at == ends[0] || at == ends[1]) {
                return at;
            }
        }
    }
    return 0;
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
std::size_t announced_end_stepped_over(const std::string& data, std::size_t damage, std::size_t start, bool whole_only)
{
    std::size_t first = 0;
    for (const std::size_t end : announced_ends(data, damage)) {
        if (end <= start || (first != 0 && end >= first) || !chain_from(data, end, whole_only).accepted) {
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
    // Past a record cut off by the end of the file, only whole chains.
    const bool whole_only = what.what == seen::cut;
    std::size_t start = run.held.empty() ? damage + 1 : run.held.front().offset + 1;
    bool found = false;
    if (what.what != seen::stray) {
        while (start < damage && !chain_from(data, start, whole_only).accepted) {
            ++start;
        }
        found = start < damage;
        if (!found) {
            start = damage + 1;
            while (start < data.size() && !chain_from(data, start, whole_only).accepted) {
                ++start;
            }
            found = start < data.size();
        }
    }
    // Where the chain that records resume on begins.
    std::size_t chain_start = start;
    if (found) {
        // A reading inside the chain's first records with two records more
        // than they have over the same bytes shows them read from damaged
        // bytes, unless the damaged header announces the chain's start.
        for (unsigned round = 0; round < spanning_rounds && !vouched(data, damage, start); ++round) {
            const std::size_t inside = reading_inside(data, start, whole_only);
            if (inside == start) {
                break;
            }
            start = inside;
        }
        chain_start = start;
        const std::size_t announced = announced_end_stepped_over(data, damage, start, whole_only);
        if (vouched(data, damage, start)) {
            stretch.resume = start;
        } else if (announced != 0) {
            stretch.resume = announced;
            chain_start = announced;
        } else {
            // The chain's first record is taken only where two readings agree.
            const std::size_t agreed = readings_agree(data, start);
            stretch.resume = agreed != 0 ? agreed : chain_from(data, start, whole_only).first_end;
        }
        stretch.resumes = true;
    }
    std::size_t kept = run.held.size();
    while (found && chain_start < damage && kept > 0 &&
           run.held[kept - 1].offset + run.held[kept - 1].size > chain_start) {
        --kept;
    }
    // A record left out because a chain begins inside it overran whole
    // records: it is the damage.
    if (kept < run.held.size()) {
        stretch.damage = run.held[kept].offset;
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
