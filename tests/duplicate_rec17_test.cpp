// Removal of a rec17 that repeats the time of the rec17 before it.
#include "records.h"
#include "reference_copy.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A NaN time compares unequal to every time, itself included, so a NaN is never removed and a
// rec17 after it is not removed either. In {7, NaN, NaN, 7} nothing goes, while in {7, NaN, 7, 7}
// only the last 7 goes, because only the time just before counts.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// files_of checks each time against this marker and writes a type 3 record of 20 in its place. So
// an infinite time can never be tried as a rec17 in these cases.
constexpr double other_record = std::numeric_limits<double>::infinity();

// `removed` needs one entry for each time, because files_of reads removed[i] for every i.
// `shown_times` holds one text per removal, in file order.
struct time_sequence_case {
    const char* name;
    // rec17 times in file order; `other_record` stands for a type 3 record.
    std::vector<double> times;
    // Which of the records above are removed.
    std::vector<bool> removed;
    // The number each removal message shows.
    std::vector<std::string> shown_times;
};

void PrintTo(const time_sequence_case& c, std::ostream* out)
{
    *out << c.name;
}

std::string removal_message(const std::string& shown_time)
{
    // The shown number is the stored time divided by 1000, ten wide with three decimals. For
    // example, 1234567.8 gives "  1234.568". Each message ends in CRLF.
    return "Removing duplicate time rec17, time: " + shown_time + "\r\n";
}

// A time of -1 is never removed, and the next time after it is compared again, as {-1, 5, 5}
// shows. 0.0 and -0.0 are equal under ==, and the message shows the repeat's own sign.
const time_sequence_case time_sequence_cases[] = {
    {"first_is_never_a_duplicate", {250.0}, {false}, {}},
    {"repeat_with_other_record_between", {250.0, other_record, 250.0}, {false, false, true}, {"     0.250"}},
    {"three_in_a_row", {250.0, 250.0, 250.0}, {false, true, true}, {"     0.250", "     0.250"}},
    {"only_the_previous_counts", {250.0, 400.0, 250.0}, {false, false, false}, {}},
    {"zero_equals_negative_zero", {0.0, -0.0}, {false, true}, {"    -0.000"}},
    {"minus_one_is_never_tested", {-1.0, -1.0}, {false, false}, {}},
    {"after_minus_one_not_tested", {5.0, -1.0, -1.0, -1.0}, {false, false, false, false}, {}},
    {"tested_again_after_minus_one", {-1.0, 5.0, 5.0}, {false, false, true}, {"     0.005"}},
    {"nan_is_never_equal", {7.0, nan, nan, 7.0}, {false, false, false, false}, {}},
    {"nan_between_equal_times", {7.0, nan, 7.0, 7.0}, {false, false, false, true}, {"     0.007"}},
    {"wide_time_printed_whole", {1e12, 1e12}, {false, true}, {"1000000000.000"}},
    {"time_rounded_to_three_decimals", {1234567.8, 1234567.8}, {false, true}, {"  1234.568"}},
    {"negative_time", {-2500.0, -2500.0}, {false, true}, {"    -2.500"}},
};

// A case's data file, and the cleaned copy and the messages it must give.
struct time_sequence_files {
    bytes input;
    bytes output;
    std::string messages;
};

// The input is every record joined in order. The expected output drops just the removed records,
// byte for byte, and the messages follow shown_times.
time_sequence_files files_of(const time_sequence_case& c)
{
    time_sequence_files files;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        const bytes record = c.times[i] == other_record ? sized_record(3, 20) : rec17(c.times[i], {true, false});
        files.input += record;
        if (!c.removed[i]) {
            files.output += record;
        }
    }
    for (const std::string& shown : c.shown_times) {
        files.messages += removal_message(shown);
    }
    return files;
}

class duplicate_rec17_test : public in_temp_dir, public ::testing::WithParamInterface<time_sequence_case> {};

TEST_P(duplicate_rec17_test, removes_repeated_times)
{
    const time_sequence_files files = files_of(GetParam());
    write_file("site1.dat", files.input);
    const run_result run = run_skerrow({"site1"});
    // Removing duplicates still ends with status 0. The messages come right after the header that
    // names the data file and its cleaned copy.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + files.messages);
    EXPECT_TRUE(read_file("site1Skerrow.dat") == files.output) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(times, duplicate_rec17_test, ::testing::ValuesIn(time_sequence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference copy, which the property test and the fuzzer take for right,
// is held to the same worked cases.
class reference_copy_times : public ::testing::TestWithParam<time_sequence_case> {};

// The reference copy returns only the removal messages, with no header.
TEST_P(reference_copy_times, removes_repeated_times)
{
    const time_sequence_files files = files_of(GetParam());
    const reference_result reference = reference_copy(files.input);
    EXPECT_EQ(reference.status, 0);
    EXPECT_EQ(reference.console, files.messages);
    EXPECT_TRUE(reference.output == files.output) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(times, reference_copy_times, ::testing::ValuesIn(time_sequence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class duplicate_rec17_walk_test : public in_temp_dir {};

// Only the time is compared, so a repeat with different block flags is still dropped. All of it
// goes, and the record after it is copied untouched. The later rec17 at 300 stays because the last
// rec17 time seen was 250.
TEST_F(duplicate_rec17_walk_test, duplicate_is_skipped_whole_and_the_next_record_copied)
{
    const bytes first = rec17(250.0, {false});
    const bytes after = sized_record(12, 300) + rec17(300.0);
    write_file("site1.dat", first + rec17(250.0, {false, true, false}) + rec17(250.0) + after);
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + removal_message("     0.250") +
                           removal_message("     0.250"));
    EXPECT_TRUE(read_file("site1Skerrow.dat") == first + after);
}

// A duplicate whose last block is cut to 30 bytes is still reported and dropped. The run ends with
// status 0, and the copy holds just the first rec17.
TEST_F(duplicate_rec17_walk_test, duplicate_cut_off_leaves_nothing)
{
    const bytes first = rec17(250.0, {true});
    write_file("site1.dat",
               first + rec17_head(250.0, 3) + rec17_block(true) + rec17_extension() + rec17_block(false).substr(0, 30));
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + removal_message("     0.250"));
    EXPECT_TRUE(read_file("site1Skerrow.dat") == first);
}

}  // namespace
