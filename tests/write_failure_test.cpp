// A write of the cleaned copy that fails, wherever in the copy and however:
// status 30 with the system's reason, whatever stood under the copy's name
// kept as it was, nothing else left beside it, and no word of what the copy
// left out of the data file, since the copy does not stand.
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
        out += sized_record(12, 5000) + fixed_record(2) + rec17(static_cast<double>(out.size()), {true});
    }
    return out;
}

enum class failure_kind {
    size_limit,   // the shell's file size limit (ulimit -f)
    device_full,  // the copy's name is a link to /dev/full, written in place
    full_disk,    // a file system of 1 MiB with `room` bytes free
    injected,     // a failed system call, through strace
};

struct write_failure_case {
    const char* name;
    failure_kind kind;
    std::string shell_prefix;
    std::size_t data_file_size;
    bool unknown_record_at_end;
    bool earlier_copy;
    std::size_t room;
    std::string reason;
};

void PrintTo(const write_failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class write_failure_test : public in_temp_dir, public ::testing::WithParamInterface<write_failure_case> {
protected:
    void TearDown() override
    {
        if (mounted) {
            EXPECT_EQ(std::system("umount small"), 0);
        }
        in_temp_dir::TearDown();
    }

    // The folder where the data file and its copy go, arranged to fail.
    // Returns false when that cannot be done here.
    bool arrange(const write_failure_case& c, std::string& skip_reason)
    {
        switch (c.kind) {
        case failure_kind::size_limit:
        case failure_kind::device_full:
        case failure_kind::injected:
            return posix_only(c, skip_reason);
        case failure_kind::full_disk:
            return small_disk(skip_reason);
        }
        return false;
    }

    bool posix_only(const write_failure_case& c, std::string& skip_reason)
    {
#ifdef _WIN32
        static_cast<void>(c);
        skip_reason = "needs file size limits, /dev/full and strace, which Windows does not offer";
        return false;
#else
        if (c.kind == failure_kind::injected && std::system("strace -o /dev/null true 2>/dev/null") != 0) {
            skip_reason = "needs strace";
            return false;
        }
        disk = ".";
        return true;
#endif
    }

    // A file system of 1 MiB: mounted here when the tests run as root on
    // Linux; on Windows, under Wine, packaging/test-windows mounts one and
    // names it in SKERROW_TEST_SMALL_DISK.
    bool small_disk(std::string& skip_reason)
    {
#ifdef _WIN32
        const char* small = std::getenv("SKERROW_TEST_SMALL_DISK");
        if (small == nullptr) {
            skip_reason = "needs a small disk, which packaging/test-windows mounts when run as root";
            return false;
        }
        disk = fs::u8path(small);
        for (const fs::directory_entry& entry : fs::directory_iterator(disk)) {
            fs::remove(entry.path());
        }
#else
        fs::create_directory("small");
        if (std::system("mount -t tmpfs -o size=1m tmpfs small 2>/dev/null") != 0) {
            skip_reason = "needs to mount a small tmpfs, which takes root";
            return false;
        }
        mounted = true;
        disk = fs::absolute("small");
#endif
        return true;
    }

    // Fills the disk, then frees `room` bytes. (The free space that the
    // system reports is not always that of this file system.)
    void leave_room(std::size_t room)
    {
        {
            std::ofstream filler(disk / "filler", std::ios::binary);
            const bytes chunk(4096, 'f');
            while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush()) {
            }
        }
        const std::uintmax_t filled = fs::file_size(disk / "filler");
        ASSERT_GT(filled, room);
        fs::resize_file(disk / "filler", filled - room);
    }

    fs::path disk;
    bool mounted = false;
};

TEST_P(write_failure_test, earlier_copy_survives)
{
    const write_failure_case& c = GetParam();
    std::string skip_reason;
    if (!arrange(c, skip_reason)) {
        GTEST_SKIP() << skip_reason;
    }
    bytes input = records_of_size(c.data_file_size);
    if (c.unknown_record_at_end) {
        input += bare_header(4, 8);
    }
    write_file(disk / "site1.dat", input);
    std::vector<std::string> left{"site1.dat"};
    if (c.kind == failure_kind::device_full) {
        fs::create_symlink("/dev/full", disk / "site1Skerrow.dat");
        left.push_back("site1Skerrow.dat");
    } else if (c.earlier_copy) {
        write_file(disk / "site1Skerrow.dat", earlier_copy);
        left.push_back("site1Skerrow.dat");
    }
    if (c.kind == failure_kind::full_disk) {
        leave_room(c.room);
        left.insert(left.begin(), "filler");
    }

    const std::string base = disk == "." ? "site1" : (disk / "site1").u8string();
    const run_result run = run_skerrow({base}, c.shell_prefix);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.out, console_header(base + ".dat", base + "Skerrow.dat") +
                           (c.unknown_record_at_end ? "Unknown record encountered, program stopped\n" : ""));
    EXPECT_EQ(run.err, "Skerrow: cannot write " + base + "Skerrow.dat: " + c.reason + "\n");
    if (c.kind == failure_kind::device_full) {
        EXPECT_TRUE(fs::is_symlink(disk / "site1Skerrow.dat")) << "the link must not be removed";
    } else if (c.earlier_copy) {
        EXPECT_EQ(read_file(disk / "site1Skerrow.dat"), earlier_copy);
    }
    EXPECT_EQ(read_file(disk / "site1.dat"), input);
    EXPECT_EQ(files_in(disk), left);
}

// The shell's file size limit counts blocks of 512 or 1024 bytes: 40 of them
// are less than the smaller inputs here, which the tool writes out only at
// the end. The copies are kept in a buffer of 256 KiB on Windows, and in one
// block of the data file, 256 KiB, elsewhere: a smaller copy meets a full
// disk only when the run ends.
const std::string too_large = "File too large";
const std::string no_space = "No space left on device";

INSTANTIATE_TEST_SUITE_P(
    failures, write_failure_test,
    ::testing::Values(write_failure_case{"size_limit_mid_copy", failure_kind::size_limit, "ulimit -f 40; ", 1U << 20,
                                         false, true, 0, too_large},
                      write_failure_case{"size_limit_mid_copy_signal_ignored", failure_kind::size_limit,
                                         "ulimit -f 40; trap '' XFSZ; ", 1U << 20, false, true, 0, too_large},
                      write_failure_case{"size_limit_mid_copy_no_earlier_copy", failure_kind::size_limit,
                                         "ulimit -f 100; ", 1U << 20, false, false, 0, too_large},
                      write_failure_case{"size_limit_at_final_flush", failure_kind::size_limit, "ulimit -f 40; ",
                                         100000, false, true, 0, too_large},
                      // Status 1 promises a copy that holds every record before the
                      // unknown one; a copy that could not be written breaks that promise.
                      write_failure_case{"size_limit_at_final_flush_after_unknown_record", failure_kind::size_limit,
                                         "ulimit -f 40; ", 100000, true, true, 0, too_large},
                      write_failure_case{"device_full", failure_kind::device_full, "", 1000, false, false, 0, no_space},
                      write_failure_case{"device_full_after_unknown_record", failure_kind::device_full, "", 1000, true,
                                         false, 0, no_space},
                      write_failure_case{"full_disk_mid_copy", failure_kind::full_disk, "", 600000, false, true, 400000,
                                         no_space},
                      write_failure_case{"full_disk_at_final_flush", failure_kind::full_disk, "", 100000, false, true,
                                         40000, no_space},
                      write_failure_case{"sync_fails", failure_kind::injected,
                                         UNDER_STRACE("-o /dev/null -e inject=fsync:error=EIO "), 100000, false, true,
                                         0, "Input/output error"},
                      write_failure_case{"gathered_write_fails", failure_kind::injected,
                                         UNDER_STRACE("-o /dev/null -e inject=writev:error=ENOSPC "), 600000, false,
                                         true, 0, no_space}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
