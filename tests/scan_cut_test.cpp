// A data file that is only cut off: at every cut point the salvage is
// skerrow's cleaned copy, byte for byte, and the scan says that the file is
// cut off there, whatever the bytes of the record cut in two hold.
#include "records.h"
#include "reference_copy.h"
#include "scan_corpus.h"
#include "scan_in_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every kind of record: the fixed sizes, bodies sized by one and by two
// length bytes, empty bodies, the types left out, and rec17 records with and
// without blocks and extensions, one of them repeating the time before it.
bytes every_kind_of_record()
{
    restart_filler();
    bytes data = fixed_record(0) + fixed_record(1) + fixed_record(2) + fixed_record(6);
    for (const unsigned type : {3U, 7U, 8U, 9U, 10U, 11U, 15U, 19U, 20U, 21U}) {
        data += sized_record(type, 5 + type);
    }
    data += sized_record(5, 0) + sized_record(16, 0) + sized_record(5, 40) + sized_record(16, 33);
    data += sized_record(12, 300) + sized_record(101, 20) + sized_record(102, 280);
    data += rec17(1000.0) + rec17(2000.0, {true, false, true}) + rec17(2000.0, {false, true});
    data += rec17(3000.0, {false, false}) + sized_record(7, 12);
    return data;
}

void expect_cut_everywhere(const std::string& whole, const std::string& what)
{
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string data = whole.substr(0, cut);
        const scan_and_salvage scanned = scan_bytes(data);
        const reference_result copy = reference_copy(data);
        const std::string at = what + ", cut at " + std::to_string(cut);
        ASSERT_TRUE(scanned.salvage == copy.output)
            << at << ": the salvage has " << scanned.salvage.size() << " bytes, skerrow's copy " << copy.output.size();
        EXPECT_EQ(scanned.scan.cleaned_copy.bytes, copy.output.size()) << at;
        const std::size_t stretches = scanned.scan.stretches.size();
        ASSERT_LE(stretches, 1U) << at;
        if (stretches == 0) {
            continue;
        }
        const damaged_stretch& stretch = scanned.scan.stretches[0];
        EXPECT_TRUE(stretch.kind == damage_kind::cut_off || stretch.kind == damage_kind::stray_bytes) << at;
        EXPECT_FALSE(stretch.resumes) << at;
        EXPECT_FALSE(stretch.record_before_left_out) << at;
        EXPECT_EQ(stretch.resume, cut) << at;
    }
}

TEST(scan_cut_test, every_kind_of_record_cut_at_every_offset)
{
    expect_cut_everywhere(every_kind_of_record(), "every kind of record");
}

// Bodies of random bytes, in which chains can begin by chance.
TEST(scan_cut_test, random_bodies_cut_at_every_offset)
{
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        expect_cut_everywhere(generate_known_file(seed, 30).bytes, "seed " + std::to_string(seed));
    }
}

}  // namespace
