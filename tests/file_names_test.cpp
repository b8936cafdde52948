// Any file name works, on every platform alike: the names reach the files as
// the system holds them and go to standard output as UTF-8 bytes.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes good_records = fixed_record(1) + sized_record(9, 30) + rec17(7.0, {true});

struct name_case {
    const char* label;
    std::string name;  // UTF-8
};

void PrintTo(const name_case& c, std::ostream* out)
{
    *out << c.label;
}

class file_name_test : public in_temp_dir, public ::testing::WithParamInterface<name_case> {};

TEST_P(file_name_test, names_reach_the_files_and_the_console_as_they_are)
{
    const std::string& name = GetParam().name;
    write_file(fs::u8path(name + ".dat"), good_records);
    const run_result run = run_skerrow({name});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header(name + ".dat", name + "Skerrow.dat"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(fs::u8path(name + "Skerrow.dat")), good_records);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{name + ".dat", name + "Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(scripts, file_name_test,
                         ::testing::Values(name_case{"latin", u8"données"}, name_case{"polish", u8"Łódź"},
                                           name_case{"greek", u8"Δεδομένα"}, name_case{"cjk", u8"数据"},
                                           name_case{"emoji", u8"📦data"}),
                         [](const auto& info) { return std::string(info.param.label); });

class file_name_guard_test : public in_temp_dir {};

// "Łódź" must never be read as a look-alike that a narrower code page would
// put in its place.
TEST_F(file_name_guard_test, no_look_alike_is_read_instead)
{
    const bytes decoy = sized_record(3, 12);
    const std::string decoy_name = u8"Lódz.dat";
    write_file(fs::u8path(decoy_name), decoy);
    const run_result run = run_skerrow({u8"Łódź"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(read_file(fs::u8path(decoy_name)), decoy);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{decoy_name}));
}

// A cleaned copy name that is a hard link to the data file, under a name
// outside ASCII, is refused, and the data file is left as it was.
TEST_F(file_name_guard_test, hard_link_to_the_data_file_is_refused)
{
    const std::string name = u8"Œuvre";
    write_file(fs::u8path(name + ".dat"), good_records);
    fs::create_hard_link(fs::u8path(name + ".dat"), fs::u8path(name + "Skerrow.dat"));
    const run_result run = run_skerrow({name});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(read_file(fs::u8path(name + ".dat")), good_records);
    EXPECT_EQ(read_file(fs::u8path(name + "Skerrow.dat")), good_records);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{name + ".dat", name + "Skerrow.dat"}));
}

// A path of more than 260 characters, the old limit of Windows paths.
TEST_F(file_name_guard_test, long_path_works)
{
    fs::path folder = fs::current_path();
    while (folder.u8string().size() <= 300) {
        folder /= std::string(40, 'd');
    }
    fs::create_directories(folder);
    write_file(folder / "site1.dat", good_records);
    const std::string name = (folder / "site1").u8string();
    ASSERT_GT(name.size(), 260U);
    const run_result run = run_skerrow({name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(folder / "site1Skerrow.dat"), good_records);
}

}  // namespace
