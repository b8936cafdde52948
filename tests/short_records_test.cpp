// Files made mostly of short records, which the scanner walks by its short
// record path: what it counts and salvages must be what a plain count of the
// records gives, and what the reference salvage holds. The plain build
// (SKERROW_SHORT_RECORD_FAST_PATH=OFF) runs the same tests over the general
// reading alone, the short record path's plain twin.
#include "records.h"
#include "reference_salvage.h"
#include "scan_in_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

struct counted_file {
    bytes data;
    bytes kept;  // skerrow's copy of it
    tally by_type[256];
    tally duplicates;
    rec17_times times;
};

class short_record_file {
public:
    explicit short_record_file(std::uint64_t seed) : state(seed) {}

    counted_file make(std::size_t records)
    {
        restart_filler();
        for (std::size_t i = 0; i < records; ++i) {
            add_one();
        }
        return file;
    }

private:
    unsigned next(unsigned below)
    {
        state = state * 6364136223846793005U + 1442695040888963407U;
        return static_cast<unsigned>((state >> 33) % below);
    }

    void add(const bytes& record, unsigned type, bool kept)
    {
        file.by_type[type].records += 1;
        file.by_type[type].bytes += record.size();
        file.data += record;
        if (kept) {
            file.kept += record;
        }
    }

    void add_rec17(double time, const bytes& record)
    {
        rec17_times& times = file.times;
        const bool duplicate = times.count > 0 && time == last_time;
        if (times.count > 0 && times.rising && time < times.last) {
            times.rising = false;
            times.first_fall_back = file.data.size();
        }
        times.first = times.count == 0 ? time : times.first;
        times.last = time;
        ++times.count;
        last_time = time;
        if (duplicate) {
            file.duplicates.records += 1;
            file.duplicates.bytes += record.size();
        }
        add(record, 17, !duplicate);
    }

    // Mostly short records of every short kind, in no order; now and then a
    // long one (a record of zero bytes, a rec17 with blocks, a type 12 of
    // 300 bytes), so that the scan leaves the short record path and comes
    // back to it.
    void add_one()
    {
        static const unsigned short_types[] = {3, 5, 7, 8, 9, 10, 11, 12, 15, 16, 19, 20, 21, 101, 102};
        const unsigned pick = next(40);
        if (pick == 0) {
            add(bytes(84, '\0'), 0, true);
        } else if (pick == 1) {
            const double time = time_after();
            add_rec17(time, rec17(time, {true, false}));
        } else if (pick == 2) {
            add(sized_record(12, 296), 12, true);
        } else if (pick < 10) {
            const double time = time_after();
            add_rec17(time, rec17(time));
        } else {
            const unsigned type = short_types[next(sizeof short_types / sizeof short_types[0])];
            const unsigned least = type == 5 || type == 16 ? 0 : 1;
            add(sized_record(type, least + next(28 - least)), type, type != 101 && type != 102);
        }
    }

    // Times that mostly rise, now and then repeat or fall back, and once in
    // a while are no number.
    double time_after()
    {
        const unsigned pick = next(20);
        if (pick == 0) {
            return std::nan("");
        }
        time += pick < 4 ? 0.0 : pick == 4 ? -7.5 : 1.25;
        return time;
    }

    std::uint64_t state;
    counted_file file{};
    double time = 100.0;
    double last_time = 0;
};

TEST(short_records_test, counts_and_salvage_are_those_of_each_record)
{
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const counted_file file = short_record_file(seed).make(40000);
        const scan_and_salvage scanned = scan_bytes(file.data);
        const std::string what = "seed " + std::to_string(seed);
        EXPECT_TRUE(scanned.scan.stretches.empty()) << what;
        for (unsigned type = 0; type < 256; ++type) {
            EXPECT_EQ(scanned.scan.by_type[type].records, file.by_type[type].records) << what << ", type " << type;
            EXPECT_EQ(scanned.scan.by_type[type].bytes, file.by_type[type].bytes) << what << ", type " << type;
        }
        EXPECT_EQ(scanned.scan.duplicate_rec17.records, file.duplicates.records) << what;
        EXPECT_EQ(scanned.scan.duplicate_rec17.bytes, file.duplicates.bytes) << what;
        const rec17_times& times = scanned.scan.times;
        EXPECT_EQ(times.count, file.times.count) << what;
        EXPECT_EQ(times.first, file.times.first) << what;
        EXPECT_TRUE(times.last == file.times.last || (std::isnan(times.last) && std::isnan(file.times.last))) << what;
        EXPECT_EQ(times.rising, file.times.rising) << what;
        EXPECT_EQ(times.first_fall_back, file.times.first_fall_back) << what;
        EXPECT_EQ(scanned.scan.salvage.bytes, file.kept.size()) << what;
        EXPECT_TRUE(scanned.salvage == file.kept) << what;
        EXPECT_EQ(scanned.scan.cleaned_copy.bytes, file.kept.size()) << what;
    }
}

// Damage among short records: the salvage and every damaged stretch are the
// reference's, whichever reading walked the records before the damage.
TEST(short_records_test, damage_among_short_records_reads_as_the_reference_reads_it)
{
    const counted_file file = short_record_file(7).make(30000);
    const std::size_t third = file.data.size() / 3;
    const bytes cases[] = {
        file.data.substr(0, third) + bytes(1, '\x04') + file.data.substr(third + 1),
        file.data.substr(0, third) + filler(300) + file.data.substr(third, third) + bytes(500, '\0') +
            file.data.substr(2 * third),
        file.data.substr(0, third) + file.data.substr(third + 77),
        file.data.substr(0, file.data.size() - 5),
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const scan_and_salvage scanned = scan_bytes(cases[i]);
        const reference_salvage_result reference = reference_salvage(cases[i]);
        EXPECT_TRUE(scanned.salvage == reference.salvage) << "case " << i;
        ASSERT_EQ(scanned.scan.stretches.size(), reference.stretches.size()) << "case " << i;
        for (std::size_t j = 0; j < reference.stretches.size(); ++j) {
            EXPECT_EQ(scanned.scan.stretches[j].start, reference.stretches[j].start) << "case " << i;
            EXPECT_EQ(scanned.scan.stretches[j].resume, reference.stretches[j].resume) << "case " << i;
        }
    }
}

}  // namespace
