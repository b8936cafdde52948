// The progress line: drawn on a terminal during a long run and erased, so
// that the terminal then shows just what it would have shown without it;
// never anywhere else.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifndef _WIN32

class progress_test : public in_temp_dir {
protected:
    // site1.dat as a FIFO through which a data file of 1.6 MiB comes in six
    // pieces over about three seconds: a long run, whatever the machine.
    void SetUp() override
    {
        in_temp_dir::SetUp();
        bytes data;
        while (data.size() < 1600 * 1024) {
            data += fixed_record(1) + sized_record(9, 30) + rec17(7.0 * static_cast<double>(data.size()), {true});
        }
        expected_copy = data;
        write_file("feed.dat", data);
        ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    }

    static std::string slow_feed()
    {
        return "(for i in 0 1 2 3 4 5; do dd if=feed.dat bs=300K skip=$i count=1 status=none; sleep 0.5; done"
               " >site1.dat &) && ";
    }

    bytes expected_copy;
};

TEST_F(progress_test, is_drawn_on_a_terminal_and_erased)
{
    // script gives the tool a terminal for standard output and error, and
    // copies what it shows to its own standard output.
    const std::string command = slow_feed() + "script -qfec \"'" SKERROW_EXE "' site1\" /dev/null >terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_file("terminal.txt");
    EXPECT_NE(shown.find("Skerrow: "), std::string::npos) << "no progress line in: " << shown;
    EXPECT_NE(shown.find(" bytes read"), std::string::npos) << shown;
    EXPECT_EQ(screen(shown), screen(console_header("site1.dat", "site1Skerrow.dat")));
    EXPECT_TRUE(read_file("site1Skerrow.dat") == expected_copy);
}

TEST_F(progress_test, is_never_drawn_elsewhere)
{
    const run_result run = run_skerrow({"site1"}, slow_feed());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file("site1Skerrow.dat") == expected_copy);
}

#endif

}  // namespace
