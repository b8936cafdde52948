// The progress line: drawn on a terminal during a long run and erased, so
// that the terminal then shows just what it would have shown without it;
// never anywhere else. It never wraps, whatever the terminal's width.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifndef _WIN32

namespace fs = std::filesystem;

// A data file of 1.6 MiB.
bytes long_data_file()
{
    bytes data;
    while (data.size() < 1600 * 1024) {
        data += fixed_record(1) + sized_record(9, 30) + rec17(7.0 * static_cast<double>(data.size()), {true});
    }
    return data;
}

// Feeds feed.dat into the FIFO site1.dat in six pieces over about three
// seconds: a long run, whatever the machine.
std::string slow_feed()
{
    return "(for i in 0 1 2 3 4 5; do dd if=feed.dat bs=300K skip=$i count=1 status=none; sleep 0.5; done"
           " >site1.dat &) && ";
}

class progress_test : public in_temp_dir {
protected:
    // site1.dat as a FIFO through which the data file comes slowly.
    void SetUp() override
    {
        in_temp_dir::SetUp();
        expected_copy = long_data_file();
        write_file("feed.dat", expected_copy);
        ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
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

// What a terminal `columns` wide shows of `output`, on one that moves the
// cursor to the next line as soon as a character fills its last column, so
// that a line as wide as the terminal leaves a row behind when redrawn.
std::vector<std::string> screen_at(const std::string& output, std::size_t columns)
{
    std::string wrapped;
    std::size_t column = 0;
    for (const char c : output) {
        wrapped += c;
        column = c == '\r' || c == '\n' ? 0 : column + 1;
        if (column == columns) {
            wrapped += '\n';
            column = 0;
        }
    }
    return screen(wrapped);
}

// The pieces of `output` between carriage returns and line ends: each line
// drawn or erased over another.
std::vector<std::string> pieces(const std::string& output)
{
    std::vector<std::string> found(1);
    for (const char c : output) {
        if (c == '\r' || c == '\n') {
            found.emplace_back();
        } else {
            found.back() += c;
        }
    }
    return found;
}

std::string with_commas(std::size_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// The progress lines drawn, without their trailing blanks, and the width of
// each piece that draws or erases one, blanks included, in order.
struct progress_pieces {
    std::vector<std::string> lines;
    std::vector<std::size_t> widths;
};

progress_pieces progress_in(const std::string& output, const std::string& name)
{
    progress_pieces found;
    for (const std::string& piece : pieces(output)) {
        const bool line = piece.rfind(name + ": ", 0) == 0;
        if (line) {
            found.lines.push_back(piece.substr(0, piece.find_last_not_of(' ') + 1));
        }
        if (line || (!piece.empty() && piece.find_first_not_of(' ') == std::string::npos)) {
            found.widths.push_back(piece.size());
        }
    }
    return found;
}

bool any_matches(const std::vector<std::string>& lines, const std::string& pattern)
{
    const std::regex expression(pattern);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return std::regex_match(line, expression); });
}

// skerrow-scan, which draws the same line.
std::string skerrow_scan_exe()
{
    return SKERROW_SCAN_EXE;
}

struct terminal_case {
    bool scan;  // skerrow-scan, else skerrow
    unsigned columns;
    bool size_known;  // a data file read slowly, else a FIFO fed slowly
};

void PrintTo(const terminal_case& c, std::ostream* out)
{
    *out << (c.scan ? "skerrow-scan" : "skerrow") << " at " << c.columns << " columns, "
         << (c.size_known ? "size known" : "a FIFO");
}

class progress_width_test : public in_temp_dir, public ::testing::WithParamInterface<terminal_case> {};

// What the line must say: in 80 columns everything known; in 40 the
// percentage and the time left, or the bytes read where the size is not
// known, with the rate where it fits. Thousands are separated as the report
// separates them.
std::string expected_line(const terminal_case& c, const std::string& name, std::size_t size)
{
    const std::string count = R"(\d{1,3}(,\d{3})+)";
    const std::string rate = R"(\d+(\.\d)? (B|KiB|MiB|GiB)/s)";
    if (c.size_known && c.columns >= 80) {
        return name + R"(: \d+%, )" + count + " of " + with_commas(size) + " bytes, " + rate + R"(, \d+:\d\d left)";
    }
    if (c.size_known) {
        return name + R"(: \d+%(, )" + rate + R"()?, \d+:\d\d left)";
    }
    return name + ": " + count + " bytes read" + (c.columns >= 80 ? ", " + rate : "(, " + rate + ")?");
}

TEST_P(progress_width_test, fits_the_terminal_and_leaves_nothing_on_it)
{
    const terminal_case c = GetParam();
    const bytes data = long_data_file();
    std::string slowly;
    if (c.size_known) {
        if (std::system("strace -o /dev/null true 2>/dev/null") != 0) {
            GTEST_SKIP() << "needs strace, which makes the reads of the data file slow";
        }
        write_file("site1.dat", data);
        slowly = UNDER_STRACE("-o /dev/null -e trace=read -e inject=read:delay_exit=300000 -P '") +
                 (dir / "site1.dat").string() + "' ";
    } else {
        write_file("feed.dat", data);
        ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    }
    const std::string program = c.scan ? "'" + skerrow_scan_exe() + "' site1.dat" : "'" SKERROW_EXE "' site1";
    const std::string columns = std::to_string(c.columns);
    // COLUMNS sets the width of skerrow-scan's report, not the progress line's.
    const std::string command = (c.size_known ? "" : slow_feed()) + "script -qfec \"stty cols " + columns +
                                " rows 24 && COLUMNS=" + columns + " " + slowly + program +
                                "\" /dev/null >terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_file("terminal.txt");

    const std::string name = c.scan ? "skerrow-scan" : "Skerrow";
    const progress_pieces progress = progress_in(shown, name);
    ASSERT_FALSE(progress.lines.empty()) << "no progress line in: " << shown;
    EXPECT_TRUE(any_matches(progress.lines, expected_line(c, name, data.size())))
        << "no line like " << expected_line(c, name, data.size()) << " in: " << shown;
    EXPECT_LT(*std::max_element(progress.widths.begin(), progress.widths.end()), c.columns) << shown;

    std::string expected = console_header("site1.dat", "site1Skerrow.dat");
    if (c.scan) {
        if (!c.size_known) {
            fs::remove("site1.dat");
            fs::rename("feed.dat", "site1.dat");
        }
        ASSERT_EQ(std::system(("COLUMNS=" + columns + " '" + skerrow_scan_exe() + "' site1.dat >report.txt").c_str()),
                  0);
        expected = read_file("report.txt");
    } else {
        EXPECT_TRUE(read_file("site1Skerrow.dat") == data);
    }
    EXPECT_EQ(screen_at(shown, c.columns), screen_at(expected, c.columns));
}

INSTANTIATE_TEST_SUITE_P(terminals, progress_width_test,
                         ::testing::Values(terminal_case{false, 40, true}, terminal_case{false, 80, true},
                                           terminal_case{false, 40, false}, terminal_case{false, 80, false},
                                           terminal_case{true, 40, true}, terminal_case{true, 80, true},
                                           terminal_case{true, 40, false}, terminal_case{true, 80, false}),
                         [](const auto& info) {
                             const terminal_case& c = info.param;
                             return std::string(c.scan ? "skerrow_scan_" : "skerrow_") + std::to_string(c.columns) +
                                    (c.size_known ? "_columns_size_known" : "_columns_fifo");
                         });

// Rows cut to `columns`, as a terminal narrowed to that width shows them.
std::vector<std::string> cut_to(std::vector<std::string> rows, std::size_t columns)
{
    for (std::string& row : rows) {
        row.erase(std::min(row.size(), columns));
        row.erase(row.find_last_not_of(' ') + 1);
    }
    return rows;
}

// A terminal narrowed from 80 to 40 columns during the run: the lines drawn
// after it fit the new width, and the line is erased without wrapping.
TEST_F(progress_test, follows_a_terminal_narrowed_during_the_run)
{
    // The feed runs on the terminal, to narrow it between its fifth and sixth
    // pieces.
    write_file("feed.sh", "for i in 0 1 2 3 4 5; do dd if=feed.dat bs=300K skip=$i count=1 status=none;"
                          " if [ $i = 4 ]; then stty cols 40 </dev/tty; fi; sleep 0.5; done >site1.dat\n");
    const std::string command = "script -qfec \"stty cols 80 rows 24; sh feed.sh & COLUMNS=80 '" + skerrow_scan_exe() +
                                "' site1.dat\" /dev/null >terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_file("terminal.txt");
    const progress_pieces progress = progress_in(shown, "skerrow-scan");
    ASSERT_GE(progress.lines.size(), 2U) << "no progress lines in: " << shown;
    EXPECT_GT(progress.lines.front().size(), 39U) << "drawn at 80 columns: " << progress.lines.front();
    // The last line drawn, with the blanks over the one before, and its
    // erasure.
    EXPECT_LT(progress.widths[progress.widths.size() - 2], 40U) << shown;
    EXPECT_LT(progress.widths.back(), 40U) << shown;
    fs::remove("site1.dat");
    fs::rename("feed.dat", "site1.dat");
    ASSERT_EQ(std::system(("COLUMNS=80 '" + skerrow_scan_exe() + "' site1.dat >report.txt").c_str()), 0);
    EXPECT_EQ(cut_to(screen(shown), 40), cut_to(screen(read_file("report.txt")), 40));
}

#endif

}  // namespace
