/*
 * Runs the tool under test and gathers what it leaves behind. run_skerrow and run_other_build go
 * through run_program, which runs the tool to its end with standard output and error sent to two
 * files in the current folder, then reads and removes them. On POSIX, start_skerrow forks a shell
 * that execs the tool with its output on a pipe, read_output_until lets a test wait for a given
 * line, and finish_skerrow drains the pipe, reaps the process and reads an error file kept in the
 * temp folder. Statuses follow the shell's convention, 128 plus the signal number for a killed
 * run. in_temp_dir gives each test a fresh folder and returns to the old one afterwards.
 */
#include "run_skerrow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Both names are relative, so they land in the test's own folder; run_program removes them right
// after reading, so a files_in listing never shows them.
constexpr const char* stdout_file = "skerrow.stdout";
constexpr const char* stderr_file = "skerrow.stderr";

#ifdef _WIN32

// Starts the tool directly, not through cmd.exe (which takes at most 8191
// characters), with its standard output and error in files.
int run_tool(const char* program, const std::vector<std::string>& args, const std::string&, bool output_closed)
{
    // _spawnv joins argv into one command line, so each argument is put in double quotes to keep
    // spaces inside it from splitting it.
    std::vector<std::string> quoted{"\"" + std::string(program) + "\""};
    for (const std::string& arg : args) {
        quoted.push_back("\"" + arg + "\"");
    }
    std::vector<const char*> argv;
    for (const std::string& arg : quoted) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);

    // Flushed first, so that the test's own buffered output is not written into the tool's files
    // once descriptors 1 and 2 point there.
    std::fflush(stdout);
    std::fflush(stderr);
    // The test's descriptors are kept here and put back after the run, so the test's later output
    // reaches its console again.
    const int saved_out = _dup(1);
    const int saved_err = _dup(2);
    const int out = _open(stdout_file, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    const int err = _open(stderr_file, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    // With output_closed the tool starts with no standard output at all, for tests of how it
    // behaves when writing there fails.
    if (output_closed) {
        _close(1);
    } else {
        _dup2(out, 1);
    }
    _dup2(err, 2);
    _close(out);
    _close(err);
    // -1 means the tool never started; under Wine that happens now and then
    // and says nothing about the tool, so the start is tried again.
    intptr_t status = -1;
    int spawn_error = 0;
    // At most three tries; spawn_error holds errno from the last one for the message below.
    for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
        status = _spawnv(_P_WAIT, program, argv.data());
        spawn_error = errno;
    }
    _dup2(saved_out, 1);
    _dup2(saved_err, 2);
    _close(saved_out);
    _close(saved_err);
    if (status == -1) {
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(spawn_error));
    }
    return static_cast<int>(status);
}

#else

// Single quotes make the shell take every character literally; a quote inside ends the quoting,
// adds an escaped quote and reopens, so it's becomes 'it'\''s'.
std::string quoted(const std::string& arg)
{
    std::string out = "'";
    for (const char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The tool and its arguments, quoted for the shell. SKERROW_TEST_WRAPPER runs
// the tool under another program, such as valgrind.
std::string tool_command(const std::vector<std::string>& args)
{
    const char* wrapper = std::getenv("SKERROW_TEST_WRAPPER");
    // The wrapper is added unquoted, so that it can hold a program together with its own options.
    std::string command = (wrapper != nullptr ? std::string(wrapper) + " " : "") + quoted(SKERROW_EXE);
    for (const std::string& arg : args) {
        command += " " + quoted(arg);
    }
    return command;
}

// For a killed process this gives 128 plus the signal, as the signal tests expect: SIGKILL, 9,
// gives 137.
int shell_status(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int run_tool(const char*, const std::vector<std::string>& args, const std::string& shell_prefix, bool output_closed)
{
    // shell_prefix comes before the command, so it can set a umask, trap signals or run the
    // command as another user; " >&-" closes standard output.
    const std::string command = shell_prefix + tool_command(args) +
                                (output_closed ? std::string(" >&-") : std::string(" >") + stdout_file) + " 2>" +
                                stderr_file;
    return shell_status(std::system(command.c_str()));
}

// Reads what the run's standard output holds next; false at its end.
bool read_more_output(background_run& run)
{
    char buffer[4096];
    ssize_t got;
    do {
        // Retried on EINTR; 0, the end of the pipe once every holder of its writing end has closed
        // it, or an error gives false.
        got = read(run.out, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return false;
    }
    run.out_read.append(buffer, static_cast<std::size_t>(got));
    return true;
}

#endif

}  // namespace

void in_temp_dir::SetUp()
{
    previous_dir = fs::current_path();
    // A random number names the folder; create_directories does not fail if one of that name is
    // already there.
    dir = fs::temp_directory_path() / ("skerrow-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);
}

void in_temp_dir::TearDown()
{
    // Errors in removal are ignored, so files left behind fail no test.
    fs::current_path(previous_dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The tool's lines on standard error end in CR LF on Windows, and in LF
// elsewhere. Checked here for every run, they are then compared alike.
std::string error_lines(std::string err)
{
#ifdef _WIN32
    std::string lines;
    for (std::size_t i = 0; i < err.size(); ++i) {
        // The CR of each CR LF pair is dropped; an LF alone is reported as a failure but still
        // kept.
        if (err[i] == '\r' && i + 1 < err.size() && err[i + 1] == '\n') {
            continue;
        }
        if (err[i] == '\n' && (i == 0 || err[i - 1] != '\r')) {
            ADD_FAILURE() << "a line on standard error ends in LF alone: " << err;
        }
        lines += err[i];
    }
    return lines;
#else
    return err;
#endif
}

namespace {

run_result run_program(const char* program, const std::vector<std::string>& args, const std::string& shell_prefix,
                       bool output_closed)
{
    const int status = run_tool(program, args, shell_prefix, output_closed);
    // Both files are read and then removed before returning, so the next run starts afresh.
    run_result result{status, read_file(stdout_file), error_lines(read_file(stderr_file))};
    fs::remove(stdout_file);
    fs::remove(stderr_file);
    return result;
}

}  // namespace

run_result run_skerrow(const std::vector<std::string>& args, const std::string& shell_prefix, bool output_closed)
{
    return run_program(SKERROW_EXE, args, shell_prefix, output_closed);
}

#ifdef _WIN32

run_result run_other_build(const char* program, const std::vector<std::string>& args)
{
    return run_program(program, args, "", false);
}

#endif

#ifndef _WIN32

background_run start_skerrow(const std::vector<std::string>& args, const std::string& redirections,
                             const std::string& shell_prefix)
{
    // Outside the current directory, whose files the tests count, and one
    // for each run, as runs may overlap.
    static int runs_started = 0;
    // The counter, together with the process id, keeps the error files of overlapping runs apart.
    const fs::path err_file = fs::temp_directory_path() /
                              ("skerrow-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++runs_started));
    // exec makes the shell replace itself with the tool (or its wrapper), so the forked pid is the
    // tool's own and kill reaches it directly; redirections come last and may redirect standard
    // input too.
    const std::string command =
        shell_prefix + "exec " + tool_command(args) + " 2>" + quoted(err_file.string()) + " " + redirections;
    // Close-on-exec, so that a run started later does not hold the pipe open.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1, "", err_file};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The test ignores SIGPIPE at times; the tool must start as a user's
        // shell starts it.
        std::signal(SIGPIPE, SIG_DFL);
        // The pipe's writing end becomes standard output, and both original ends are closed, so
        // only descriptor 1 holds the pipe in the child.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; 127 is the status a shell gives for a command it cannot
        // run.
        _exit(127);
    }
    // Without this close the parent would hold the writing end itself and its reads would never
    // see the end.
    close(out[1]);
    return {static_cast<int>(pid), out[0], "", err_file};
}

void read_output_until(background_run& run, const std::string& text)
{
    // The text is searched in everything read so far, so it may span several reads; the loop also
    // stops at the end of the output.
    while (run.out >= 0 && run.out_read.find(text) == std::string::npos && read_more_output(run)) {
    }
}

void close_output(background_run& run)
{
    if (run.out >= 0) {
        close(run.out);
        run.out = -1;
    }
}

run_result finish_skerrow(background_run& run)
{
    // The pipe is drained before waiting, so a tool blocked on a full pipe can still finish.
    while (run.out >= 0 && read_more_output(run)) {
    }
    close_output(run);
    int raw = 0;
    while (waitpid(run.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    run_result result{shell_status(raw), run.out_read, read_file(run.err_file)};
    fs::remove(run.err_file);
    return result;
}

void feed(int descriptor, const std::string& data)
{
    // With SIGPIPE ignored, writing to a FIFO whose reader is gone fails with EPIPE and ends the
    // loop instead of killing the test; the previous handler is put back afterwards.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(descriptor, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero or failed write stops the loop, leaving the rest of data unwritten.
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    std::signal(SIGPIPE, previous);
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string shell_output(const std::string& command)
{
    // The file is named by the process id in the temp folder; standard error is discarded and the
    // command's status is not checked.
    const std::string file = (fs::temp_directory_path() / ("skerrow-shell-" + std::to_string(getpid()))).string();
    std::system((command + " >" + file + " 2>/dev/null").c_str());
    const std::string text = read_file(file);
    fs::remove(file);
    return text;
}

#endif

bool runs_under_wrapper()
{
    return std::getenv("SKERROW_TEST_WRAPPER") != nullptr;
}

std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Sorted, since a directory iterator's order is unspecified.
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string console_header(const std::string& input_path, const std::string& output_path)
{
    // The console lines end in CR LF, and the copy's name is followed by a space.
    return "\r\nQuorvex File Truncation Program, Version 1.00\r\n\r\n"
           "Quorvex Data File...: " +
           input_path + "\r\nTruncated data located in file:  " + output_path + " \r\n";
}

void write_file(const fs::path& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary);
    file << contents;
}

std::string read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool is_damage_line(const std::string& err, const std::string& data_file)
{
    const std::string start = "Skerrow: " + data_file + ": ";
    const std::size_t end = err.find('\n');
    // True only for a single line: it starts with the prefix, its only newline is the last
    // character, and it holds the phrase.
    return err.compare(0, start.size(), start) == 0 && end == err.size() - 1 &&
           err.find(" not in the cleaned copy") != std::string::npos;
}

// Replays output as a terminal would show it: CR returns to column 0 so later characters
// overwrite, LF starts a new line; "abc\rX" shows as "Xbc". Trailing spaces are trimmed, and a
// line of spaces only becomes empty, since npos plus one is 0.
std::vector<std::string> screen(const std::string& output)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : output) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}
