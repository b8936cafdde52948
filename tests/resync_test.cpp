// Where the resync takes records to resume, on fixtures built byte by byte
// where two readings of the bytes after a damage compete.
#include "records.h"
#include "reference_salvage.h"
#include "scan_in_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct resync_case {
    const char* what;
    bytes damaged_record;
    // Bytes that a reading of the damaged record's bytes takes for records.
    std::size_t resume_past_damage;
};

void expect_resume(const resync_case& c, const bytes& tail)
{
    const bytes head = quiet_records(5);
    const bytes data = head + c.damaged_record + tail;
    const scan_and_salvage scanned = scan_bytes(data);
    ASSERT_EQ(scanned.scan.stretches.size(), 1U) << c.what;
    const damaged_stretch& stretch = scanned.scan.stretches[0];
    EXPECT_EQ(stretch.start, head.size()) << c.what;
    EXPECT_EQ(stretch.resume, head.size() + c.resume_past_damage) << c.what;
    EXPECT_FALSE(stretch.record_before_left_out) << c.what;
    EXPECT_TRUE(scanned.salvage == head + data.substr(head.size() + c.resume_past_damage)) << c.what;
    EXPECT_TRUE(scanned.salvage == reference_salvage(data).salvage) << c.what;
}

// A record whose type byte was damaged keeps its length, and whole records
// resume where it announces. Its body can read as a chain of records (a
// rec17's blocks are no random bytes); where that chain steps over the end
// the length announces, and records begin there, the length is believed.
TEST(resync_test, a_damaged_type_byte_is_believed_over_a_chain_in_the_body)
{
    // Eight records, then a header whose record runs 30 bytes past the
    // body's last 8.
    bytes body = quiet_records(8);
    body += quiet_header(8, 30) + bytes(4, '\x04');
    const std::size_t length = 4 + body.size();
    const resync_case c{"a chain in the body stepping over its end", quiet_header(4, length) + body, length};
    expect_resume(c, quiet_records(9));
}

// Records beginning inside the first record of a chain that fall in with it
// after one or two records are as likely bytes of a whole record read as
// records as that record is to be damaged bytes: the chain is taken from
// where the two readings meet, so that neither is taken for records.
TEST(resync_test, readings_that_meet_after_one_or_two_records_are_not_taken)
{
    const bytes damage = quiet_header(4, 200) + bytes(30, '\x04');
    const bytes one_inside = bytes(2, '\x04') + quiet_record(8, 40);
    const bytes two_inside = bytes(2, '\x04') + quiet_record(8, 20) + quiet_record(8, 21);
    const bytes first_of_one = quiet_header(7, 4 + one_inside.size()) + one_inside;
    const bytes first_of_two = quiet_header(7, 4 + two_inside.size()) + two_inside;
    const resync_case cases[] = {
        {"one record falling in", damage + first_of_one, damage.size() + first_of_one.size()},
        {"two records falling in", damage + first_of_two, damage.size() + first_of_two.size()},
    };
    for (const resync_case& c : cases) {
        expect_resume({c.what, c.damaged_record, c.resume_past_damage}, quiet_records(9));
    }
}

}  // namespace

namespace {

// A header read from damaged bytes can announce a record that steps over
// the whole records after it, and over a second damage, and lands where
// records go on: the records it spans hold more records than it is, so they
// are taken, up to the second damage; only the first of them is doubted, as
// at every damage where nothing vouches for it.
TEST(resync_test, a_record_spanning_a_second_damage_is_none)
{
    const bytes head = quiet_records(5);
    const bytes first_damage = quiet_header(4, 10) + bytes(4, '\x04');
    const bytes between = quiet_records(32);
    const bytes second_damage = quiet_header(4, 10) + bytes(6, '\x04');
    const bytes tail = quiet_records(9);
    // Type 12, whose two length bytes reach from its header to the tail, and
    // are no types of the format themselves: no chain begins before it.
    const std::size_t spanned = 4 + between.size() + second_damage.size();
    ASSERT_EQ(spanned, 0x04FEU);
    const bytes spanning = {'\x04', static_cast<char>(spanned & 0xFF), static_cast<char>(spanned >> 8), '\x0c'};
    const bytes data = head + first_damage + spanning + between + second_damage + tail;
    const scan_and_salvage scanned = scan_bytes(data);
    ASSERT_EQ(scanned.scan.stretches.size(), 2U);
    const std::size_t between_at = head.size() + first_damage.size() + spanning.size();
    const std::size_t first_between = quiet_records(1).size();
    EXPECT_EQ(scanned.scan.stretches[0].resume, between_at + first_between);
    EXPECT_EQ(scanned.scan.stretches[1].damage, between_at + between.size());
    EXPECT_TRUE(scanned.salvage == head + between.substr(first_between) + tail);
    EXPECT_TRUE(scanned.salvage == reference_salvage(data).salvage);
}

}  // namespace
