// How the data file and the copy's name are opened: a FIFO as cat opens it,
// names that lead to the run's own descriptors written where those stand,
// the real reason for a name that cannot be written, names shown on a
// terminal, and a system without /proc.
#include "files/cleaned_copy.h"
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes records = fixed_record(1) + sized_record(3, 40) + rec17(250.0, {true, false}) + sized_record(12, 300);
const std::vector<std::string> data_file_and_copy{"site1.dat", "site1Skerrow.dat"};

class opening_test : public in_temp_dir {};

// A FIFO as the data file, with its writer first (a shell's
// "producer > x.dat & skerrow x") or last: each run reads what the writer
// wrote and ends, none waits for a writer that never comes.
struct fifo_case {
    const char* name;
    std::string prefix;  // starts the writer, which writes 60 bytes and closes
};

void PrintTo(const fifo_case& c, std::ostream* out)
{
    *out << c.name;
}

class fifo_test : public opening_test, public ::testing::WithParamInterface<fifo_case> {};

TEST_P(fifo_test, no_run_waits_for_ever)
{
    const bytes small = sized_record(3, 56);
    ASSERT_EQ(small.size(), 60U);
    write_file("small", small);
    ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    int hung = 0;
    for (int run_number = 0; run_number < 20; ++run_number) {
        const run_result run = run_skerrow({"site1"}, GetParam().prefix + "timeout 10 ");
        hung += run.status == 124 ? 1 : 0;
        EXPECT_EQ(run.status, 0) << run_number << run.err;
        EXPECT_EQ(read_file("site1Skerrow.dat"), small) << run_number;
        shell("wait");
    }
    EXPECT_EQ(hung, 0);
}

INSTANTIATE_TEST_SUITE_P(fifos, fifo_test,
                         ::testing::Values(fifo_case{"writer_first", "cat small > site1.dat & sleep 0.05; "},
                                           fifo_case{"writer_last", "(sleep 0.05; cat small > site1.dat) & "}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy's name that leads to one of the run's own descriptors is written
// through that descriptor where it stands, as a shell's "> /dev/stdout"
// writes it: a log opened with ">>" keeps its earlier lines, and nothing is
// renamed over it.
struct descriptor_case {
    const char* name;
    std::string link;          // what the copy's name leads to
    std::string redirections;  // of the run
    bool console_in_log;       // whether standard output goes to the log
};

void PrintTo(const descriptor_case& c, std::ostream* out)
{
    *out << c.name;
}

class descriptor_test : public opening_test, public ::testing::WithParamInterface<descriptor_case> {};

const std::string earlier_line = "EARLIER LOG LINE\n";

TEST_P(descriptor_test, is_written_where_it_stands)
{
    const descriptor_case& c = GetParam();
    write_file("site1.dat", records);
    write_file("log", earlier_line);
    struct stat before {};
    ASSERT_EQ(stat("log", &before), 0);
    fs::create_symlink("/dev/stdout", "stdout-link");
    fs::create_symlink(c.link, "site1Skerrow.dat");
    background_run started = start_skerrow({"site1"}, c.redirections);
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::string console = c.console_in_log ? console_header("site1.dat", "site1Skerrow.dat") : "";
    EXPECT_EQ(read_file("log"), earlier_line + console + records);
    struct stat after {};
    ASSERT_EQ(stat("log", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(fs::is_symlink("site1Skerrow.dat"));
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"log", "site1.dat", "site1Skerrow.dat", "stdout-link"}));
}

INSTANTIATE_TEST_SUITE_P(descriptors, descriptor_test,
                         ::testing::Values(descriptor_case{"dev_stdout", "/dev/stdout", ">>log", true},
                                           descriptor_case{"proc_self_fd", "/proc/self/fd/1", ">>log", true},
                                           descriptor_case{"link_to_a_link", "stdout-link", ">>log", true},
                                           descriptor_case{"dev_stderr", "/dev/stderr", ">/dev/null 2>>log", false},
                                           descriptor_case{"dev_fd", "/dev/fd/3", ">/dev/null 3>>log", false},
                                           descriptor_case{"thread_self_fd", "/proc/thread-self/fd/3",
                                                           ">/dev/null 3>>log", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every refusal of the copy's name names its real reason, and leaves
// nothing behind.
struct refusal_case {
    const char* name;
    std::string link;          // what the copy's name leads to
    std::string redirections;  // of the run
    std::string reason;
};

void PrintTo(const refusal_case& c, std::ostream* out)
{
    *out << c.name;
}

class refusal_test : public opening_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refusal_test, names_the_real_reason)
{
    const refusal_case& c = GetParam();
    write_file("site1.dat", records);
    write_file("file", "mine");
    fs::create_symlink(c.link, "site1Skerrow.dat");
    background_run started = start_skerrow({"site1"}, c.redirections);
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.err, "Skerrow: cannot open site1Skerrow.dat: " + c.reason + "\n");
    EXPECT_EQ(read_file("file"), "mine");
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"file", "site1.dat", "site1Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    refusals, refusal_test,
    ::testing::Values(refusal_case{"missing_folder", "/nonexistent-skerrow/no/such/folder/out", "",
                                   "No such file or directory"},
                      refusal_case{"missing_folder_here", "no/such/out", "", "No such file or directory"},
                      refusal_case{"folder_wanted", "out/", "", "Is a directory"},
                      refusal_case{"file_as_a_folder", "file/out", "", "Not a directory"},
                      refusal_case{"file_with_a_separator", "file/", "", "Not a directory"},
                      refusal_case{"folder", ".", "", "Is a directory"},
                      refusal_case{"link_loop", "site1Skerrow.dat", "", "Too many levels of symbolic links"},
                      refusal_case{"read_only_descriptor", "/dev/stdin", "</dev/null", "Bad file descriptor"},
                      refusal_case{"closed_descriptor", "/dev/fd/7", "", "No such file or directory"},
                      refusal_case{"no_descriptor_of_the_run", "/proc/self/exe", "",
                                   "it leads through /proc to a file that is none of this run's descriptors"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder reached through /proc is a folder like any other.
TEST_F(opening_test, a_folder_through_proc_is_walked)
{
    write_file("site1.dat", records);
    fs::create_directory("elsewhere");
    fs::create_symlink("/proc/self/cwd/elsewhere/copy.dat", "site1Skerrow.dat");
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("elsewhere/copy.dat"), records);
}

// On a terminal the names in the console lines and on standard error are
// shown escaped: no name drives the terminal or forges a line. To a pipe
// the console lines keep the name's bytes.
const std::string hostile_name = "evil\x1b]0;PWNED\a\x1b[2J\nfake line\x9b"
                                 "1m\xe2\x80\xae"
                                 "txt";
const std::string hostile_shown = "evil\\x1b]0;PWNED\\x07\\x1b[2J\\nfake line\\x9b1m\\xe2\\x80\\xaetxt";

TEST_F(opening_test, names_on_a_terminal_are_escaped)
{
    if (!shell("command -v script >/dev/null")) {
        GTEST_SKIP() << "needs script (util-linux)";
    }
    write_file("name", hostile_name);
    write_file("run", std::string("exec '") + SKERROW_EXE + "' \"$(cat name)\"\n");
    const std::string screen_bytes = shell_output("script -qec 'sh run' /dev/null");
    for (const std::string acting : {"\x1b", "\a", "\x9b", "\xe2\x80\xae", "\nfake"}) {
        EXPECT_EQ(screen_bytes.find(acting), std::string::npos) << screen_bytes;
    }
    EXPECT_NE(screen_bytes.find("Quorvex Data File...: " + hostile_shown + ".dat\r"), std::string::npos)
        << screen_bytes;
    EXPECT_NE(screen_bytes.find("Truncated data located in file:  " + hostile_shown + "Skerrow.dat \r"),
              std::string::npos)
        << screen_bytes;
    EXPECT_NE(screen_bytes.find("Skerrow: cannot open " + hostile_shown + ".dat: No such file or directory"),
              std::string::npos)
        << screen_bytes;
}

TEST_F(opening_test, names_to_a_pipe_keep_their_bytes)
{
    background_run started = start_skerrow({hostile_name});
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header(hostile_name + ".dat", hostile_name + "Skerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: cannot open " + hostile_shown + ".dat: No such file or directory\n");
}

// Without /proc no file can be opened again through its descriptor: the
// data file is refused rather than opened twice by its name, which could
// reach another file (a device) the second time.
TEST_F(opening_test, without_proc_the_data_file_is_refused)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers read their options through /proc";
#endif
    if (geteuid() != 0 || !shell("command -v unshare >/dev/null && unshare -m true 2>/dev/null")) {
        GTEST_SKIP() << "needs root and unshare";
    }
    write_file("site1.dat", records);
    const run_result run = run_skerrow({"site1"}, "unshare -m sh -c 'umount -l /proc && exec \"$0\" \"$@\"' ");
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.err, "Skerrow: cannot open site1.dat: /proc is not mounted, and files are opened only through it\n");
    EXPECT_EQ(files_in("."), std::vector<std::string>{"site1.dat"});
}

}  // namespace

namespace {

// The name of a new pseudo-terminal's terminal end, kept open at `master`.
std::string new_terminal(int& master)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "no terminal";
    }
    return ptsname(master);
}

// What copy_would_mix and copy_on_standard_output_would_mix tell in a child
// process whose standard output and error are opened on `out` and `err`
// (as "/dev/null", "|" for a pipe, or "tty1" and "tty2" for two
// terminals, which stand for their names in `names` too): one letter for
// each question, y or n.
std::string mixing_answers(const std::string& out, const std::string& err, const std::vector<std::string>& names)
{
    int answers[2];
    int held_pipe[2];
    int masters[2] = {-1, -1};
    const std::string terminals[2] = {new_terminal(masters[0]), new_terminal(masters[1])};
    if (pipe(answers) != 0 || pipe(held_pipe) != 0) {
        return "no pipe";
    }
    const auto path_of = [&terminals](const std::string& name) {
        return name == "tty1" ? terminals[0] : name == "tty2" ? terminals[1] : name;
    };
    const auto open_on = [&](const std::string& name) {
        return name == "|" ? held_pipe[1] : open(path_of(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0600);
    };
    const pid_t child = fork();
    if (child == 0) {
        dup2(open_on(out), 1);
        dup2(open_on(err), 2);
        std::string told;
        for (const std::string& name : names) {
            const mixing mixed = name == "-" ? copy_on_standard_output_would_mix(2) : copy_would_mix(path_of(name), 1);
            told += mixed == mixing::mixed ? 'y' : mixed == mixing::apart ? 'n' : '?';
        }
        write(answers[1], told.data(), told.size());
        _exit(0);
    }
    close(answers[1]);
    close(held_pipe[0]);
    close(held_pipe[1]);
    std::string told(names.size(), '?');
    const ssize_t got = read(answers[0], told.data(), told.size());
    close(answers[0]);
    waitpid(child, nullptr, 0);
    for (const int master : masters) {
        if (master >= 0) {
            close(master);
        }
    }
    return got == static_cast<ssize_t>(told.size()) ? told : "no answer";
}

}  // namespace

// Whether a copy and a report would mix in one file, pipe or terminal: the
// question that skerrow-scan asks before it writes a salvage where its
// report goes.
TEST_F(opening_test, a_copy_mixes_with_a_report_only_in_the_same_file_pipe_or_terminal)
{
    write_file("other", "");
    fs::create_symlink("/dev/stdout", "stdout-link");
    // Standard output on a log, standard error on another file.
    EXPECT_EQ(
        mixing_answers("log", "errors", {"log", "other", "/dev/stdout", "stdout-link", "/dev/stderr", "new", "-"}),
        "ynyynnn");
    // Both on one pipe, and the salvage on standard output.
    EXPECT_EQ(mixing_answers("|", "|", {"/dev/stdout", "/proc/self/fd/2", "log", "-"}), "yyny");
    // A device mixes nothing.
    EXPECT_EQ(mixing_answers("/dev/null", "/dev/null", {"/dev/null", "/dev/stdout", "-"}), "nnn");
    // A terminal mixes what reaches it with the report drawn there, and
    // nothing on another terminal or a device.
    EXPECT_EQ(mixing_answers("tty1", "tty1", {"tty1", "/dev/stdout", "-", "tty2", "/dev/null"}), "yyynn");
    EXPECT_EQ(mixing_answers("tty1", "tty2", {"tty2", "-"}), "nn");
    EXPECT_EQ(mixing_answers("tty1", "errors", {"-"}), "n");
}

// A copy on standard output (skerrow-scan's --salvage=-) is written where
// standard output stands, as a copy through /dev/stdout is; standard output
// on the data file itself is refused before anything is written.
TEST_F(opening_test, a_copy_on_standard_output_is_written_where_it_stands)
{
    write_file("site1.dat", records);
    write_file("log", earlier_line);
    for (const char* output : {"log", "site1.dat"}) {
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(output, O_WRONLY | O_APPEND);
            const int err = open("errors", O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(err, 2);
            const data_file input = open_data_file("site1.dat");
            std::FILE* const copy = open_cleaned_copy_on_standard_output(input);
            const bool written = copy != nullptr &&
                                 std::fwrite(records.data(), 1, records.size(), copy) == records.size() &&
                                 put_cleaned_copy_in_place(copy, 0, "standard output");
            _exit(written ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), std::string(output) == "log" ? 0 : 1) << output;
    }
    EXPECT_EQ(read_file("log"), earlier_line + records);
    EXPECT_EQ(read_file("site1.dat"), records);
    EXPECT_EQ(read_file("errors"), "Skerrow: standard output is the data file itself; it is left as it is\n");
}
