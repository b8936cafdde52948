// Randomized streams of records, whole and damaged, against what must hold
// for every input: the cleaned copy is the input's records in order, less
// types 101 and 102 and duplicate rec17 records, up to where the copy stops;
// of a record that is not whole only the whole pieces of a kept rec17 are
// written; the status is 1 exactly when an unknown type was met, else 0.
#include "records.h"
#include "reference_copy.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct record {
    bytes data;
    // Offsets within data where a piece of a rec17 ends; a whole record of
    // any other type is one piece.
    std::vector<std::size_t> piece_ends;
    bool dropped = false;  // type 101 or 102
    bool is_rec17 = false;
    double time = 0.0;
    bool ends_copy = false;  // malformed
    bool unknown = false;
};

class stream_maker {
public:
    explicit stream_maker(std::uint32_t seed) : rng(seed) {}

    std::vector<record> make()
    {
        std::vector<record> records;
        const unsigned count = below(40);
        for (unsigned i = 0; i < count; ++i) {
            records.push_back(make_record(records, all_kinds));
        }
        return records;
    }

    // A stream of whole records of at least `size` bytes, long enough to
    // cross the boundaries of the blocks the tool reads and to fill its
    // buffers of kept runs. `tiny_percent` of the records are tiny (4 to 21
    // bytes, the most runs), the others whole records of every kind, so that
    // the tool turns often between copying runs in place and staging short
    // records. Of the tiny records `tiny_dropped_percent` are left out, which
    // sets how short the runs are.
    std::vector<record> make_long(std::size_t size, unsigned tiny_percent, unsigned tiny_dropped_percent)
    {
        std::vector<record> records;
        std::size_t total = 0;
        while (total < size) {
            records.push_back(below(100) < tiny_percent ? make_tiny_record(records, tiny_dropped_percent)
                                                        : make_record(records, whole_kinds));
            total += records.back().data.size();
        }
        return records;
    }

private:
    unsigned below(unsigned n)
    {
        return static_cast<unsigned>(rng() % n);
    }

    double pick_time(const std::vector<record>& so_far)
    {
        for (auto it = so_far.rbegin(); it != so_far.rend(); ++it) {
            if (it->is_rec17 && below(3) == 0) {
                return it->time;  // a repeat of the previous rec17's time
            }
        }
        static const double special[] = {-1.0, 0.0, -0.0, std::nan(""), 62.5, 1e300};
        return below(5) == 0 ? special[below(6)] : 250.0 * below(20);
    }

    // Kinds below whole_kinds are whole records; the rest are unknown types
    // and impossible lengths.
    static constexpr unsigned whole_kinds = 95;
    static constexpr unsigned all_kinds = 100;

    record make_rec17(const std::vector<record>& so_far, bool without_blocks)
    {
        record r;
        r.is_rec17 = true;
        r.time = pick_time(so_far);
        const unsigned block_count = without_blocks ? 0 : below(10) == 0 ? below(256) : below(5);
        r.data = rec17_head(r.time, block_count);
        r.piece_ends.push_back(r.data.size());
        for (unsigned i = 0; i < block_count; ++i) {
            const bool extended = below(2) == 0;
            r.data += rec17_block(extended);
            r.piece_ends.push_back(r.data.size());
            if (extended) {
                r.data += rec17_extension();
                r.piece_ends.push_back(r.data.size());
            }
        }
        return r;
    }

    record make_tiny_record(const std::vector<record>& so_far, unsigned dropped_percent)
    {
        static const unsigned kept_types[] = {3, 5, 12, 16, 21};
        const bool dropped = below(100) < dropped_percent;
        if (!dropped && below(8) == 0) {
            return make_rec17(so_far, true);
        }
        record r;
        const unsigned type = dropped ? 101 + below(2) : kept_types[below(5)];
        const bool may_be_empty = type == 5 || type == 16;
        r.data = sized_record(type, (may_be_empty ? 0 : 1) + below(17));
        r.dropped = dropped;
        r.piece_ends.push_back(r.data.size());
        return r;
    }

    record make_record(const std::vector<record>& so_far, unsigned kinds)
    {
        static const unsigned sized_types[] = {3, 5, 7, 8, 9, 10, 11, 12, 15, 16, 19, 20, 21, 101, 102};
        record r;
        const unsigned kind = below(kinds);
        if (kind < 35) {
            const unsigned type = sized_types[below(15)];
            const bool may_be_empty = type == 5 || type == 16;
            const bool two_byte = type == 12 || type == 102;
            r.data = sized_record(type, (may_be_empty ? 0 : 1) + below(two_byte && below(4) == 0 ? 2000 : 200));
            r.dropped = type >= 101;
        } else if (kind < 50) {
            static const unsigned fixed_types[] = {0, 1, 2, 6};
            r.data = fixed_record(fixed_types[below(4)]);
        } else if (kind < whole_kinds) {
            r = make_rec17(so_far, false);
        } else if (kind < 98) {
            static const unsigned unknown_types[] = {4, 13, 14, 18, 22, 50, 100, 103, 200, 255};
            r.data = bare_header(unknown_types[below(10)], 4 + below(8)) + filler(below(8));
            r.unknown = true;
        } else {
            // A length that no record can have ends the copy.
            static const unsigned length_types[] = {3, 7, 12, 101, 102, 5};
            const unsigned type = length_types[below(6)];
            r.data = bare_header(type, type == 5 ? below(4) : below(5)) + filler(20);
            r.ends_copy = true;
        }
        if (r.piece_ends.empty()) {
            r.piece_ends.push_back(r.data.size());
        }
        return r;
    }

    std::mt19937 rng;
};

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct expectation {
    bytes output;
    std::string messages;
    int status = 0;
};

// What the copy of `input` (the records, cut after `length` bytes) must give.
expectation expect(const std::vector<record>& records, std::size_t length)
{
    expectation e;
    double last_time = -1.0;
    std::size_t start = 0;
    for (const record& r : records) {
        if (start + 4 > length) {
            break;  // end of input inside a header
        }
        if (r.unknown) {
            e.messages += "Unknown record encountered, program stopped\n";
            e.status = 1;
            break;
        }
        if (r.ends_copy) {
            break;
        }
        const std::size_t available = length - start;
        bool duplicate = false;
        if (r.is_rec17 && available >= r.piece_ends.front()) {
            duplicate = bits_of(last_time) != bits_of(-1.0) && r.time == last_time;
            last_time = r.time;
            if (duplicate) {
                char line[512];  // room for the widest double
                std::snprintf(line, sizeof line, "Removing duplicate time rec17, time: %10.3f\r\n", r.time / 1000.0);
                e.messages += line;
            }
        }
        std::size_t whole = 0;
        for (const std::size_t end : r.piece_ends) {
            if (end <= available) {
                whole = end;
            }
        }
        if (!r.dropped && !duplicate) {
            e.output += r.data.substr(0, whole);
        }
        if (whole < r.data.size()) {
            break;
        }
        start += r.data.size();
    }
    return e;
}

class property_test : public in_temp_dir {
protected:
    // Runs the tool on the records cut after `length` bytes and checks what
    // it gives against the rules and against the reference copy.
    static void check_stream(const std::vector<record>& records, std::size_t length, const std::string& context)
    {
        bytes input;
        for (const record& r : records) {
            input += r.data;
        }
        input.resize(length);
        const expectation e = expect(records, length);

        write_file("site1.dat", input);
        const run_result run = run_skerrow({"site1.dat"});
        const bytes output = read_file("site1Skerrow.dat");
        ASSERT_EQ(run.status, e.status) << context;
        ASSERT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + e.messages) << context;
        ASSERT_TRUE(output == e.output) << context << ": cleaned copy differs";

        const reference_result reference = reference_copy(input);
        if (reference.read_to_end) {
            ASSERT_EQ(run.err, "") << context;
        } else {
            ASSERT_TRUE(is_damage_line(run.err, "site1.dat")) << context << ": " << run.err;
        }
        ASSERT_EQ(run.status, reference.status) << context << ": status differs from the reference";
        ASSERT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + reference.console)
            << context << ": console differs from the reference";
        ASSERT_TRUE(output == reference.output) << context << ": cleaned copy differs from the reference";
    }

    static std::size_t total_size(const std::vector<record>& records)
    {
        std::size_t size = 0;
        for (const record& r : records) {
            size += r.data.size();
        }
        return size;
    }
};

std::uint32_t property_seed()
{
    const char* seed_text = std::getenv("SKERROW_PROPERTY_SEED");
    return seed_text != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10)) : 20261211;
}

TEST_F(property_test, random_streams_copy_by_the_rules)
{
    const std::uint32_t seed = property_seed();
    const char* count_text = std::getenv("SKERROW_PROPERTY_STREAMS");
    const int streams = count_text != nullptr ? std::atoi(count_text) : 2000;
    stream_maker maker(seed);
    std::mt19937 cut_rng(seed);
    for (int i = 0; i < streams; ++i) {
        const std::vector<record> records = maker.make();
        const std::size_t size = total_size(records);
        // Half of the streams are cut off at a random byte.
        const std::size_t length = cut_rng() % 2 == 0 || size == 0 ? size : cut_rng() % size;
        check_stream(records, length, "seed " + std::to_string(seed) + ", stream " + std::to_string(i));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(property_test, long_streams_copy_by_the_rules)
{
    const std::uint32_t seed = property_seed();
    stream_maker maker(seed);
    std::mt19937 size_rng(seed);
    static const unsigned tiny_percent[] = {0, 100, 70};
    static const unsigned tiny_dropped_percent[] = {2, 8, 30};
    for (int i = 0; i < 18; ++i) {
        const unsigned tiny = tiny_percent[i % 3];
        const std::vector<record> records =
            maker.make_long((1U << 20) + size_rng() % (2U << 20), tiny, tiny_dropped_percent[i / 3 % 3]);
        const std::size_t size = total_size(records);
        const std::size_t length = i % 4 < 2 ? size : size_rng() % size;
        check_stream(records, length,
                     "seed " + std::to_string(seed) + ", long stream " + std::to_string(i) + ", " +
                         std::to_string(tiny) + "% tiny");
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
