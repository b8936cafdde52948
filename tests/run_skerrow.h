// Runs the built skerrow as a user would, in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Skips a test that needs what only POSIX systems offer.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX(what) GTEST_SKIP() << "needs " what ", which Windows does not offer"
#else
#define SKIP_WITHOUT_POSIX(what) static_cast<void>(0)
#endif

// A shell prefix that runs the tool under strace with these options, for
// failures injected into its system calls. The leak checker of sanitizer
// builds cannot work under a tracer, and is turned off there.
#define UNDER_STRACE(options) "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 strace -f " options

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// A test that runs in a fresh, empty current directory, removed afterwards.
class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir;

private:
    std::filesystem::path previous_dir;
};

// Runs skerrow with these arguments in the current directory. On POSIX
// systems `shell_prefix` is put before the command (for limits set by the
// shell), and the environment variable SKERROW_TEST_WRAPPER, when set, names
// a program to run it under. With `output_closed` it starts with its standard
// output closed.
run_result run_skerrow(const std::vector<std::string>& args, const std::string& shell_prefix = "",
                       bool output_closed = false);

#ifdef _WIN32
// The same with another build of the tool, such as one without its
// application manifest.
run_result run_other_build(const char* program, const std::vector<std::string>& args);
#else
// A run of skerrow in the background, for tests that act while it runs: its
// standard output comes through a pipe, read as the test needs.
struct background_run {
    int pid;
    int out;  // the pipe's read end; -1 once closed
    std::string out_read;
    std::filesystem::path err_file;  // outside the current directory
};

// Starts skerrow with these arguments through the shell, as
// `shell_prefix exec skerrow ARGS 2>FILE REDIRECTIONS`, so that
// `redirections` can close or replace its standard descriptors. The signals
// that the test process ignores are not ignored in the tool.
background_run start_skerrow(const std::vector<std::string>& args, const std::string& redirections = "",
                             const std::string& shell_prefix = "");

// Reads the run's standard output until `text` has come (or the output ends).
void read_output_until(background_run& run, const std::string& text);

// Closes the test's end of the run's standard output: its further writes there
// fail.
void close_output(background_run& run);

// Waits for the run to end, reading the rest of its output. The status is
// 128 + the signal's number when a signal ended it, as a shell reports it.
run_result finish_skerrow(background_run& run);

// Writes `data` to `descriptor` (a FIFO the tool reads), ignoring a reader
// that has gone. Such a descriptor should be opened close-on-exec, so that
// runs started later do not keep it open.
void feed(int descriptor, const std::string& data);
#endif

#ifndef _WIN32
// Runs `command` through the shell: whether it succeeded, and what it wrote
// to standard output.
bool shell(const std::string& command);
std::string shell_output(const std::string& command);
#endif

// Whether SKERROW_TEST_WRAPPER runs the tool under another program. Such a
// program (valgrind) cannot start with standard error closed.
bool runs_under_wrapper();

// The names in `folder`, sorted.
std::vector<std::string> files_in(const std::filesystem::path& folder);

// What a terminal shows of `output`: each line as the carriage returns in it
// leave it, without trailing blanks.
std::vector<std::string> screen(const std::string& output);

// What skerrow prints for a run on this data file name, before any message
// of the copy itself.
std::string console_header(const std::string& input_path, const std::string& output_path);

void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

// Whether `err` is just the one line on standard error that says what the
// repair cut away from the data file `data_file`.
bool is_damage_line(const std::string& err, const std::string& data_file);
