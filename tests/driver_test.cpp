// The command line, the file names, the exit statuses and what a failed run
// leaves behind.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// These records copy whole, so every run that succeeds here expects them back unchanged.
const bytes good_records = fixed_record(1) + sized_record(9, 30) + rec17(7.0, {true});

class driver_test : public in_temp_dir {};

// With no argument, the run prints only the usage text, with "\r\n" line ends, and exits with 10.
// The data file is never opened, so no copy is made.
TEST_F(driver_test, no_argument_prints_usage)
{
    write_file("site1.dat", good_records);
    const run_result run = run_skerrow({});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, "\r\nQuorvex File Fixup Program, Version 1.00\r\nSyntax: Skerrow data_filename\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists("site1Skerrow.dat"));
}

// argument is what the run is given. input_path and output_path are the files the run must read
// and write for it.
struct naming_case {
    const char* name;
    std::string argument;
    std::string input_path;
    std::string output_path;
};

void PrintTo(const naming_case& c, std::ostream* out)
{
    *out << c.name;
}

class naming_test : public in_temp_dir, public ::testing::WithParamInterface<naming_case> {};

TEST_P(naming_test, derives_input_and_output_names)
{
    const naming_case& c = GetParam();
    // my.data is made for the suffix_inside_directory case. The others do not use it.
    fs::create_directory("my.data");
    write_file(c.input_path, good_records);
    // The second argument is passed in every case. The expected copy shows it changes nothing.
    const run_result run = run_skerrow({c.argument, "ignored.dat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header(c.input_path, c.output_path));
    EXPECT_EQ(read_file(c.output_path), good_records);
}

// The cases show the suffix match is case-sensitive: "SITE1.DAT" gets ".dat" added. An empty
// argument gives ".dat".
INSTANTIATE_TEST_SUITE_P(
    names, naming_test,
    ::testing::Values(naming_case{"plain", "site1", "site1.dat", "site1Skerrow.dat"},
                      naming_case{"with_suffix", "site1.dat", "site1.dat", "site1Skerrow.dat"},
                      naming_case{"cut_at_first_suffix", "site1.dat.bak", "site1.dat", "site1Skerrow.dat"},
                      naming_case{"suffix_inside_directory", "my.data/x.dat", "my.dat", "mySkerrow.dat"},
                      naming_case{"suffix_case_matters", "SITE1.DAT", "SITE1.DAT.dat", "SITE1.DATSkerrow.dat"},
                      naming_case{"empty_argument", "", ".dat", "Skerrow.dat"},
                      naming_case{"long_name", std::string(240, 'n'), std::string(240, 'n') + ".dat",
                                  std::string(240, 'n') + "Skerrow.dat"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 20000-character name cannot be opened, so the status is 20. The console header still carries
// the name whole.
TEST_F(driver_test, argument_longer_than_any_path_is_printed_whole)
{
    const std::string name(20000, 'x');
    const run_result run = run_skerrow({name});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header(name + ".dat", name + "Skerrow.dat"));
}

TEST_F(driver_test, missing_input_leaves_earlier_copy_untouched)
{
    // An earlier copy is written before the run. A failed open must leave it byte for byte.
    write_file("site1Skerrow.dat", good_records);
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_NE(run.err.find("Skerrow: cannot open site1.dat: "), std::string::npos) << run.err;
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
}

TEST_F(driver_test, missing_input_creates_no_output)
{
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 20);
    EXPECT_FALSE(fs::exists("site1Skerrow.dat"));
}

// A directory in the copy's place cannot be opened for writing. The run fails with 20 and leaves
// the data file as it was.
TEST_F(driver_test, output_that_cannot_be_created)
{
    write_file("site1.dat", good_records);
    fs::create_directory("site1Skerrow.dat");
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_NE(run.err.find("Skerrow: cannot open site1Skerrow.dat: "), std::string::npos) << run.err;
    EXPECT_EQ(read_file("site1.dat"), good_records);
}

TEST_F(driver_test, empty_input_gives_empty_copy)
{
    write_file("site1.dat", "");
    const run_result run = run_skerrow({"site1.dat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    // An empty data file gives an empty copy, and the copy is created rather than skipped.
    EXPECT_TRUE(fs::exists("site1Skerrow.dat"));
    EXPECT_EQ(fs::file_size("site1Skerrow.dat"), 0U);
}

TEST_F(driver_test, output_linked_to_input_is_not_emptied)
{
    SKIP_WITHOUT_POSIX("symbolic links");
    write_file("site1.dat", good_records);
    // The copy's name is a link to the data file. The run refuses with 20 rather than write
    // through the link, and the data file keeps its records.
    fs::create_symlink("site1.dat", "site1Skerrow.dat");
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_NE(run.err.find("Skerrow: site1Skerrow.dat "), std::string::npos) << run.err;
    EXPECT_EQ(read_file("site1.dat"), good_records);
}

// A data file that holds no records to copy is refused before anything is
// written: an earlier copy stays as it was.
struct refused_data_file_case {
    // message is the start expected on standard error. The test also requires it to be the only
    // line.
    const char* name;
    std::string message;
};

void PrintTo(const refused_data_file_case& c, std::ostream* out)
{
    *out << c.name;
}

#ifdef _WIN32
// This does nothing on Windows, where the socket case is skipped before it would be called.
void bind_socket(const char*) {}
#else
void bind_socket(const char* path)
{
    const int socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_descriptor, 0);
    // address starts zeroed, and strncpy copies at most one byte less than sun_path. So the path
    // always ends with a terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    // bind creates the socket file at path. Closing the descriptor afterwards leaves that file in
    // place.
    EXPECT_EQ(bind(socket_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(socket_descriptor);
}
#endif

class refused_data_file_test : public in_temp_dir, public ::testing::WithParamInterface<refused_data_file_case> {};

TEST_P(refused_data_file_test, leaves_earlier_copy_untouched)
{
    const refused_data_file_case& c = GetParam();
    // The case name picks what stands at site1.dat. Any name other than directory or device makes
    // a socket.
    const std::string kind = c.name;
    if (kind == "directory") {
        fs::create_directory("site1.dat");
    } else if (kind == "device") {
        SKIP_WITHOUT_POSIX("/dev/zero");
        fs::create_symlink("/dev/zero", "site1.dat");
    } else {
        SKIP_WITHOUT_POSIX("sockets in the file system");
        bind_socket("site1.dat");
    }
    write_file("site1Skerrow.dat", good_records);
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    // The refusal is the only line on standard error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
    // The directory ends with the two files it started with, so the refused run leaves nothing
    // else behind.
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    kinds, refused_data_file_test,
    ::testing::Values(refused_data_file_case{"directory", "Skerrow: site1.dat is a directory, not a data file\n"},
                      refused_data_file_case{"device", "Skerrow: site1.dat is a device, not a data file\n"},
                      refused_data_file_case{"socket", "Skerrow: site1.dat is a socket, not a data file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading /proc/self/mem from its start fails at once: the records read
// before the failure, none, are the salvage and replace the earlier copy.
TEST_F(driver_test, read_failure_puts_salvage_in_place)
{
    SKIP_WITHOUT_POSIX("/proc/self/mem");
    fs::create_symlink("/proc/self/mem", "site1.dat");
    write_file("site1Skerrow.dat", good_records);
    // The read fails at once, so the run exits with 30. The empty salvage replaces the earlier
    // copy.
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    const std::string told = "Skerrow: cannot read site1.dat: Input/output error; the copy stops at byte 0";
    EXPECT_EQ(run.err.substr(0, told.size()), told) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(read_file("site1Skerrow.dat"), "");
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

// The tool's own lines name files with control characters escaped, while the
// console texts carry the name as it is.
TEST_F(driver_test, names_in_failure_lines_are_escaped)
{
    // The name mixes control bytes with multi-byte sequences. No file of that name exists, so the
    // open fails.
    const std::string name = "a\nb\tc\x1b[2Jd\x7f\xc2\x9b\xc3\xa9";
    const run_result run = run_skerrow({name});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header(name + ".dat", name + "Skerrow.dat"));
    // Windows refuses such a name with another reason.
    const std::string told = "Skerrow: cannot open a\\nb\\tc\\x1b[2Jd\\x7f\\xc2\\x9b\xc3\xa9.dat: ";
    // In the expected text, control bytes and the two bytes before the last pair are escaped one
    // by one, while the last two bytes pass through as they are.
    EXPECT_EQ(run.err.substr(0, told.size()), told) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Standard output closed at the start counts as failed, although the null
// device fills its place so that the cleaned copy cannot take it.
TEST_F(driver_test, closed_output_fails_run_after_copy)
{
    write_file("site1.dat", good_records);
    write_file("site1Skerrow.dat", "earlier copy");
    // The third argument starts the run with standard output closed, as the comment above the test
    // says.
    const run_result run = run_skerrow({"site1"}, "", true);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "Skerrow: cannot write standard output: Bad file descriptor\n");
    // The copy is written in full even though the run fails.
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

#ifndef _WIN32

// A failure of standard output does not stop the copy: it is put in place,
// and then the failure is told and fails the run.
struct console_failure_case {
    const char* name;
    std::string redirections;
    std::string shell_prefix;
    bool closed_after_first_line;
    std::string reason;
};

void PrintTo(const console_failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class console_failure_test : public in_temp_dir, public ::testing::WithParamInterface<console_failure_case> {};

TEST_P(console_failure_test, copy_is_made_and_status_is_30)
{
    const console_failure_case& c = GetParam();
    // Enough duplicates that their removal messages overflow any pipe.
    const bytes first = rec17(1.0, {true});
    // 40000 repeated rec17s, each dropped with a removal message. Those messages are what overflow
    // the pipe.
    bytes input = first;
    for (int i = 0; i < 40000; ++i) {
        input += rec17(1.0);
    }
    input += good_records;
    // The repeats are dropped, so only the first rec17 and the good records remain.
    const bytes expected = first + good_records;
    write_file("site1.dat", input);
    write_file("site1Skerrow.dat", "earlier copy");
    // A pipe whose reader is gone before the run starts.
    int closed_pipe[2];
    ASSERT_EQ(pipe(closed_pipe), 0);
    // With its read end closed, any write to the pipe fails with a broken pipe.
    close(closed_pipe[0]);
    std::string redirections = c.redirections;
    if (redirections == "closed pipe") {
        // The "closed pipe" marker is replaced by the write end's descriptor, given to the shell
        // as ">&fd".
        redirections = ">&" + std::to_string(closed_pipe[1]);
    }
    background_run started = start_skerrow({"site1"}, redirections, c.shell_prefix);
    // The parent's write end is closed once the run has its own copy. After that, only the run
    // holds the pipe open.
    close(closed_pipe[1]);
    // Reading one line and then closing output is the effect of "| head -n 1" in the case below.
    if (c.closed_after_first_line) {
        read_output_until(started, "\n");
        close_output(started);
    }
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "Skerrow: cannot write standard output: " + c.reason + "\n");
    EXPECT_EQ(read_file("site1Skerrow.dat"), expected);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

// Whatever the cause, a failure on standard output gives status 30, with the system's reason at
// the end of the line.
INSTANTIATE_TEST_SUITE_P(
    outputs, console_failure_test,
    ::testing::Values(console_failure_case{"full", ">/dev/full", "", false, "No space left on device"},
                      console_failure_case{"closed_with_input", "<&- >&-", "", false, "Bad file descriptor"},
                      console_failure_case{"closed_pipe", "closed pipe", "", false, "Broken pipe"},
                      console_failure_case{"closed_pipe_sigpipe_ignored", "closed pipe", "trap '' PIPE; ", false,
                                           "Broken pipe"},
                      // skerrow ... | head -n 1
                      console_failure_case{"pipe_closed_after_first_line", "", "", true, "Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard descriptor closed by the caller is taken by the null device, so
// that neither file of the run takes its number.
struct closed_descriptor_case {
    const char* name;
    std::string redirections;
};

void PrintTo(const closed_descriptor_case& c, std::ostream* out)
{
    *out << c.name;
}

class closed_descriptor_test : public in_temp_dir, public ::testing::WithParamInterface<closed_descriptor_case> {};

TEST_P(closed_descriptor_test, copy_holds_only_records)
{
    // Cases that close standard error are skipped when the run goes through a wrapper.
    if (GetParam().redirections.find("2>&-") != std::string::npos && runs_under_wrapper()) {
        GTEST_SKIP() << "the wrapper cannot start with standard error closed";
    }
    write_file("site1.dat", good_records);
    background_run started = start_skerrow({"site1"}, GetParam().redirections);
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
    // No descriptor mix-up leaves an extra file, and the copy holds only the records.
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(descriptors, closed_descriptor_test,
                         ::testing::Values(closed_descriptor_case{"input", "<&-"},
                                           closed_descriptor_case{"error", "2>&-"},
                                           closed_descriptor_case{"input_and_error", "<&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A message written while standard error is closed goes nowhere, and not
// into the cleaned copy (which would take descriptor 2 after the data file
// took 0).
TEST_F(driver_test, closed_error_output_takes_no_message_into_copy)
{
    if (runs_under_wrapper()) {
        GTEST_SKIP() << "the wrapper cannot start with standard error closed";
    }
    // Reading this link fails, so a message would go to standard error if it were open. The empty
    // copy shows that no message landed in it.
    fs::create_symlink("/proc/self/mem", "site1.dat");
    background_run started = start_skerrow({"site1"}, "<&- 2>&-");
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), "");
}

#else

TEST_F(driver_test, console_failures_and_closed_descriptors)
{
    // None of these tests can run on Windows, so this single test only reports that they are
    // skipped.
    SKIP_WITHOUT_POSIX("/dev/full, closed pipes, shell redirections that close descriptors and /proc");
}

#endif

}  // namespace
