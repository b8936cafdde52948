// A disk that fills up while the cleaned copy is written, in the middle of the
// copy or only at its final flush: status 30 with the system's reason, and
// what the cleaned copy's name held before is kept.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes earlier_copy = fixed_record(0) + sized_record(9, 12);

bytes records_of_size(std::size_t size)
{
    bytes out;
    while (out.size() < size) {
        out += fixed_record(2) + sized_record(7, 100);
    }
    return out;
}

struct full_disk_case {
    const char* name;
    std::size_t data_file_size;
    // Bytes left free on the disk once the data file is on it.
    std::size_t room;
};

void PrintTo(const full_disk_case& c, std::ostream* out)
{
    *out << c.name;
}

class full_disk_test : public in_temp_dir, public ::testing::WithParamInterface<full_disk_case> {
protected:
    // A folder on a file system of 1 MiB: mounted here when the tests run as
    // root on Linux; on Windows, under Wine, packaging/test-windows mounts one
    // and names it in SKERROW_TEST_SMALL_DISK.
    void SetUp() override
    {
        in_temp_dir::SetUp();
#ifdef _WIN32
        const char* small = std::getenv("SKERROW_TEST_SMALL_DISK");
        if (small == nullptr) {
            GTEST_SKIP() << "needs a small disk, which packaging/test-windows mounts when run as root";
        }
        disk = fs::u8path(small);
#else
        fs::create_directory("small");
        if (std::system("mount -t tmpfs -o size=1m tmpfs small 2>/dev/null") != 0) {
            GTEST_SKIP() << "needs to mount a small tmpfs, which takes root";
        }
        mounted = true;
        disk = fs::absolute("small");
#endif
    }

    void TearDown() override
    {
        if (!disk.empty()) {
            for (const fs::directory_entry& entry : fs::directory_iterator(disk)) {
                fs::remove(entry.path());
            }
        }
        if (mounted) {
            EXPECT_EQ(std::system("umount small"), 0);
        }
        in_temp_dir::TearDown();
    }

    fs::path disk;
    bool mounted = false;
};

TEST_P(full_disk_test, earlier_copy_survives)
{
    const full_disk_case& c = GetParam();
    const bytes input = records_of_size(c.data_file_size);
    write_file(disk / "site1.dat", input);
    write_file(disk / "site1Skerrow.dat", earlier_copy);
    // The disk is filled, and then `room` bytes are freed. (The free space
    // that the system reports is not always that of this file system.)
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const bytes chunk(4096, 'f');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush()) {
        }
    }
    const std::uintmax_t filled = fs::file_size(disk / "filler");
    ASSERT_GT(filled, c.room);
    fs::resize_file(disk / "filler", filled - c.room);

    const std::string base = (disk / "site1").u8string();
    const run_result run = run_skerrow({base});
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.out, console_header(base + ".dat", base + "Skerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: cannot write " + base + "Skerrow.dat: No space left on device\n");
    EXPECT_EQ(read_file(disk / "site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(read_file(disk / "site1.dat"), input);
    EXPECT_EQ(files_in(disk), (std::vector<std::string>{"filler", "site1.dat", "site1Skerrow.dat"}));
}

// The copies are kept in a buffer of 256 KiB on Windows, and in one block of
// the data file, 256 KiB, elsewhere: a smaller copy meets the full disk only
// when the run ends.
INSTANTIATE_TEST_SUITE_P(disks, full_disk_test,
                         ::testing::Values(full_disk_case{"mid_copy", 600000, 400000},
                                           full_disk_case{"at_the_final_flush", 100000, 40000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
