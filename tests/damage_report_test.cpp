// What the tool tells on standard error about what the repair cut away, and
// its notes on how it reads its argument.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const bytes a = fixed_record(1);      // 84 bytes
const bytes b = sized_record(9, 30);  // 34 bytes
const bytes whole = a + b;            // 118 bytes

struct damage_case {
    const char* name;
    bytes input;
    int status;
    // The line after "Skerrow: site1.dat: "; empty for none at all.
    std::string line;
};

void PrintTo(const damage_case& c, std::ostream* out)
{
    *out << c.name;
}

// 21 bytes of head, 72 bytes for one block with its extension, and 20 bytes of the next block make
// 113. The two rec17 cases below count from these figures.
const bytes cut_rec17 = rec17_head(5.0, 3) + rec17_block(true) + rec17_extension() + rec17_block(false).substr(0, 20);

// Each "last N bytes" runs from the damage to the end of the file, whole records after it
// included. For example, in malformed_length, 84 bytes precede the damage, and 4 + 10 + 34 = 48
// bytes follow it. The copy keeps nothing after the damage, not even b.
const damage_case damage_cases[] = {
    {"whole_file", whole + rec17(1.0, {true}), 0, ""},
    {"empty_file", "", 0, ""},
    {"one_stray_byte", whole + "x", 0,
     "1 stray byte at byte 118 after the last whole record; the last 1 byte is not in the cleaned copy"},
    {"three_stray_bytes", whole + "xyz", 0,
     "3 stray bytes at byte 118 after the last whole record; the last 3 bytes are not in the cleaned copy"},
    {"cut_off_in_body", whole + sized_record(7, 100).substr(0, 50), 0,
     "a type 7 record at byte 118 is cut off by the end of the file; the last 50 bytes are not in the cleaned copy"},
    {"dropped_type_cut_off", whole + sized_record(101, 100).substr(0, 9), 0,
     "a type 101 record at byte 118 is cut off by the end of the file; the last 9 bytes are not in the cleaned copy"},
    {"malformed_length", a + bare_header(3, 2) + filler(10) + b, 0,
     "a type 3 record at byte 84 has a length that no record of its type can have; the last 48 bytes are not in "
     "the cleaned copy"},
    {"unknown_type", a + bare_header(4, 8) + b, 1,
     "a record of type 4, which is not part of the format, at byte 84 stopped the copy; the last 38 bytes are not "
     "in the cleaned copy"},
    {"unknown_type_first", bare_header(200, 4), 1,
     "a record of type 200, which is not part of the format, at byte 0 stopped the copy; the last 4 bytes are not "
     "in the cleaned copy"},
    {"rec17_cut_in_its_head", whole + rec17_head(5.0, 3).substr(0, 12), 0,
     "a type 17 record at byte 118 is cut off by the end of the file; the last 12 bytes are not in the cleaned "
     "copy"},
    // Its head and its first block with the extension are kept: 21 + 72
    // bytes of the 113 that follow byte 118.
    {"rec17_cut_in_its_blocks", whole + cut_rec17, 0,
     "a type 17 record at byte 118 is cut off by the end of the file inside its blocks; the cleaned copy keeps 1 of "
     "its blocks; the last 20 bytes are not in the cleaned copy"},
    // A duplicate leaves nothing of itself.
    {"duplicate_rec17_cut_in_its_blocks", rec17(5.0) + cut_rec17, 0,
     "a type 17 record at byte 21 is cut off by the end of the file inside its blocks; the cleaned copy keeps 0 of "
     "its blocks; the last 113 bytes are not in the cleaned copy"},
};

class damage_test : public in_temp_dir, public ::testing::WithParamInterface<damage_case> {};

TEST_P(damage_test, one_line_says_what_was_cut_away)
{
    const damage_case& c = GetParam();
    write_file("site1.dat", c.input);
    // Given without ".dat", the name still has the suffix added, which the expected line's
    // "site1.dat" shows.
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.line.empty() ? "" : "Skerrow: site1.dat: " + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(kinds, damage_test, ::testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class argument_note_test : public in_temp_dir {};

TEST_F(argument_note_test, name_cut_inside_a_folder_name_is_noted)
{
    write_file("my.dat", a);
    // Only my.dat exists. The run succeeds by reading it, and the note says so.
    const run_result run = run_skerrow({"my.data/x.dat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("my.dat", "mySkerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: note: my.data/x.dat is read as my.dat (a name ends at its first \".dat\")\n");
}

TEST_F(argument_note_test, name_cut_in_its_last_part_is_not_noted)
{
    write_file("site1.dat", a);
    // Each of these names cuts or keeps the suffix within the last part of the path, so no note is
    // written.
    for (const char* argument : {"site1.dat.bak", "site1", "./site1.dat"}) {
        const run_result run = run_skerrow({argument});
        EXPECT_EQ(run.status, 0) << argument;
        EXPECT_EQ(run.err, "") << argument;
    }
}

// Where each system's users look up how a program is called, and how they
// ask a program for help.
#ifdef _WIN32
const char* const usage_reference = "see \"Usage\" in skerrow's README";
// On Windows, the "/" forms are taken as option-like too.
const std::vector<std::string> option_arguments{"--help", "-h", "/?", "/h"};
#else
const char* const usage_reference = "see man skerrow";
const std::vector<std::string> option_arguments{"--help", "-h"};
#endif

// No "<argument>.dat" exists, so the run fails to open it with status 20. The hint comes after the
// open failure, at the end of standard error.
TEST_F(argument_note_test, option_like_argument_gets_a_hint)
{
    const std::string hint =
        std::string("Skerrow: skerrow takes no options; it is called as \"skerrow data_filename\" (") +
        usage_reference + ")\n";
    for (const std::string& argument : option_arguments) {
        const run_result run = run_skerrow({argument});
        EXPECT_EQ(run.status, 20) << argument;
        EXPECT_EQ(run.out, console_header(argument + ".dat", argument + "Skerrow.dat"));
        ASSERT_GE(run.err.size(), hint.size()) << argument;
        // rfind at position 0 returning 0 checks that the first line starts with the cannot-open
        // text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1).rfind("Skerrow: cannot open " + argument + ".dat: ", 0), 0U)
            << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint);
    }
}

// A name that looks like an option is still read when its data file exists, and gets no hint.
TEST_F(argument_note_test, option_like_name_of_a_data_file_is_read)
{
    write_file("-v.dat", a);
    const run_result run = run_skerrow({"-v"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("-vSkerrow.dat"), a);
}

}  // namespace
