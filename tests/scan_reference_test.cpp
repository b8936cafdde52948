// The streaming scanner against the plain reading of the same rules
// (reference_salvage.cpp): the salvage's bytes and every damaged stretch must
// be the same, and the report must keep its promises (scan_promises.h), on
// damaged files of every kind, on random bytes and on zeros.
#include "records.h"
#include "reference_salvage.h"
#include "scan_corpus.h"
#include "scan_in_process.h"
#include "scan_promises.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void expect_same(const std::string& data, const std::string& what)
{
    const scan_and_salvage scanned = scan_bytes(data);
    EXPECT_EQ(broken_promise(scanned.scan), "") << what;
    const reference_salvage_result reference = reference_salvage(data);
    EXPECT_TRUE(scanned.salvage == reference.salvage) << what << ": the salvage has " << scanned.salvage.size()
                                                      << " bytes, the reference " << reference.salvage.size();
    ASSERT_EQ(scanned.scan.stretches.size(), reference.stretches.size()) << what;
    for (std::size_t i = 0; i < reference.stretches.size(); ++i) {
        const damaged_stretch& got = scanned.scan.stretches[i];
        const reference_stretch& expected = reference.stretches[i];
        EXPECT_EQ(got.start, expected.start) << what << ", stretch " << i;
        EXPECT_EQ(got.damage, expected.damage) << what << ", stretch " << i;
        EXPECT_EQ(got.resume, expected.resume) << what << ", stretch " << i;
        EXPECT_EQ(got.resumes, expected.resumes) << what << ", stretch " << i;
        EXPECT_EQ(got.record_before_left_out ? got.left_out_records : 0U, expected.left_out_records)
            << what << ", stretch " << i;
    }
}

TEST(scan_reference_test, damaged_files_of_every_kind)
{
    for (unsigned kind = 0; kind <= static_cast<unsigned>(damage_kind_made::close_pair); ++kind) {
        for (std::uint64_t seed = 0; seed < 12; ++seed) {
            const known_file original = generate_known_file(7000 + seed, 300);
            const damaged_known_file damaged =
                damage_known_file(original, static_cast<damage_kind_made>(kind), 9000 + seed);
            expect_same(damaged.bytes, "kind " + std::to_string(kind) + ", seed " + std::to_string(seed));
        }
    }
}

TEST(scan_reference_test, random_bytes_zeros_and_records_among_them)
{
    const known_file records = generate_known_file(42, 200);
    const known_file noise_source = generate_known_file(43, 30);
    const std::string zeros(3000, '\0');
    const std::string cases[] = {
        noise_source.bytes.substr(7),
        zeros,
        zeros + records.bytes,
        records.bytes.substr(0, 5000) + zeros + records.bytes.substr(5000),
        noise_source.bytes.substr(3, 2000) + records.bytes + noise_source.bytes.substr(11, 900),
        records.bytes.substr(0, 20000) + noise_source.bytes.substr(5, 333) + zeros.substr(0, 500) +
            records.bytes.substr(20100),
        std::string(),
        std::string("\x01\x02", 2),
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        expect_same(cases[i], "case " + std::to_string(i));
    }
}

// The scanner's state is a file's own: a second file scanned in the same
// process, with four zero bytes where the first had a long zeroed stretch,
// reads as the reference reads it.
TEST(scan_reference_test, each_file_starts_afresh)
{
    restart_filler();
    const bytes damage = bare_header(4, 9) + filler(6);
    bytes records;
    for (unsigned i = 0; i < 10; ++i) {
        records += sized_record(8, 10 + i);
    }
    expect_same(damage + bytes(3000, '\0') + records, "a zeroed stretch");
    expect_same(damage + bytes(4, '\0') + filler(80) + records, "a record of type 0 where the zeros were");
}

}  // namespace
