// What a run leaves under the cleaned copy's name: the whole new copy, or,
// after any failure or interruption, whatever stood there before, and never
// another file beside it.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const bytes earlier_copy = fixed_record(0) + sized_record(9, 12);
const std::vector<std::string> data_file_and_copy{"site1.dat", "site1Skerrow.dat"};

// Records that are all copied, at least `size` bytes of them: the cleaned
// copy equals the data file.
bytes copied_records(std::size_t size)
{
    bytes records;
    while (records.size() < size) {
        records += sized_record(12, 5000) + fixed_record(2) + rec17(static_cast<double>(records.size()), {true});
    }
    return records;
}

class replacement_test : public in_temp_dir {};

TEST_F(replacement_test, earlier_copy_is_replaced_whole)
{
    const bytes input = copied_records(600000);
    write_file("site1.dat", input);
    write_file("site1Skerrow.dat", earlier_copy);
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), input);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// Renaming needs no right to the file replaced; the run still refuses a
// cleaned copy that the user may not write to.
TEST_F(replacement_test, copy_the_user_may_not_write_is_left_alone)
{
    write_file("site1.dat", copied_records(100));
    write_file("site1Skerrow.dat", earlier_copy);
    fs::permissions("site1Skerrow.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::string as_user;
#ifndef _WIN32
    if (geteuid() == 0) {
        // Root may write to any file: the run is made by another user, in a
        // folder that user may write to.
        if (std::system("command -v setpriv >/dev/null") != 0) {
            GTEST_SKIP() << "needs setpriv to run as another user than root";
        }
        fs::permissions(".", fs::perms::all);
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
#else
    if (std::ofstream("site1Skerrow.dat", std::ios::app)) {
        GTEST_SKIP() << "a read-only file can be written here (Wine run as root)";
    }
#endif
    const run_result run = run_skerrow({"site1"}, as_user);
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: cannot open site1Skerrow.dat: Permission denied\n");
    EXPECT_EQ(read_file("site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

#ifndef _WIN32

// The copy keeps the permission bits of the file it replaces; a new one has
// the data file's, less the umask, as cp gives a new file: it is never
// readable by more users than the data file.
struct mode_case {
    const char* name;
    const char* umask;
    int data_mode;
    int earlier_mode;  // -1: no earlier copy
    int expected_mode;
};

void PrintTo(const mode_case& c, std::ostream* out)
{
    *out << c.name;
}

class mode_test : public in_temp_dir, public ::testing::WithParamInterface<mode_case> {};

TEST_P(mode_test, copy_has_expected_permission_bits)
{
    const mode_case& c = GetParam();
    write_file("site1.dat", copied_records(100));
    ASSERT_EQ(chmod("site1.dat", static_cast<mode_t>(c.data_mode)), 0);
    if (c.earlier_mode >= 0) {
        write_file("site1Skerrow.dat", earlier_copy);
        ASSERT_EQ(chmod("site1Skerrow.dat", static_cast<mode_t>(c.earlier_mode)), 0);
    }
    const run_result run = run_skerrow({"site1"}, std::string("umask ") + c.umask + "; ");
    EXPECT_EQ(run.status, 0);
    struct stat copy {};
    ASSERT_EQ(stat("site1Skerrow.dat", &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, static_cast<mode_t>(c.expected_mode));
    EXPECT_EQ(read_file("site1Skerrow.dat"), read_file("site1.dat"));
}

INSTANTIATE_TEST_SUITE_P(modes, mode_test,
                         ::testing::Values(mode_case{"new_copy", "022", 0644, -1, 0644},
                                           mode_case{"new_copy_private_umask", "077", 0644, -1, 0600},
                                           mode_case{"new_copy_of_a_private_file", "022", 0600, -1, 0600},
                                           mode_case{"new_copy_of_a_group_file", "002", 0660, -1, 0660},
                                           mode_case{"new_copy_umask_and_data_file", "027", 0666, -1, 0640},
                                           mode_case{"new_copy_drops_special_bits", "022", 06755, -1, 0755},
                                           mode_case{"kept_from_earlier", "022", 0644, 0640, 0640},
                                           mode_case{"kept_against_umask", "077", 0644, 0664, 0664},
                                           mode_case{"kept_over_a_private_file", "022", 0600, 0644, 0644}),
                         [](const auto& info) { return std::string(info.param.name); });

// Through symbolic links the copy replaces the file they lead to, beside which
// its temporary file went; the links stay.
TEST_F(replacement_test, file_behind_links_is_replaced)
{
    const bytes input = copied_records(1000);
    write_file("site1.dat", input);
    fs::create_directory("elsewhere");
    write_file("elsewhere/copy.dat", earlier_copy);
    fs::create_symlink("elsewhere/link.dat", "site1Skerrow.dat");
    fs::create_symlink("copy.dat", "elsewhere/link.dat");
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink("site1Skerrow.dat"));
    EXPECT_TRUE(fs::is_symlink("elsewhere/link.dat"));
    EXPECT_EQ(read_file("elsewhere/copy.dat"), input);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"elsewhere", "site1.dat", "site1Skerrow.dat"}));
    EXPECT_EQ(files_in("elsewhere"), (std::vector<std::string>{"copy.dat", "link.dat"}));
}

TEST_F(replacement_test, dangling_link_gets_its_file)
{
    const bytes input = copied_records(1000);
    write_file("site1.dat", input);
    fs::create_directory("elsewhere");
    fs::create_symlink("elsewhere/copy.dat", "site1Skerrow.dat");
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink("site1Skerrow.dat"));
    EXPECT_EQ(read_file("elsewhere/copy.dat"), input);
    EXPECT_EQ(files_in("elsewhere"), (std::vector<std::string>{"copy.dat"}));
}

// Something other than a regular file cannot be replaced by a rename: it is
// written in place.
TEST_F(replacement_test, fifo_is_written_in_place)
{
    const bytes input = copied_records(300000);
    write_file("site1.dat", input);
    ASSERT_EQ(mkfifo("site1Skerrow.dat", 0600), 0);
    background_run started = start_skerrow({"site1"});
    const bytes copy = read_file("site1Skerrow.dat");
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(copy, input);
    EXPECT_TRUE(fs::is_fifo("site1Skerrow.dat"));
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// The data file is a FIFO, so that the run waits in the middle of the copy
// for the test to act.
struct fifo_run {
    background_run started;
    int data;  // the FIFO's writing end
};

// Starts a run on a FIFO as site1.dat (after `shell_prefix`, which may set
// signals to be ignored), feeds it `first` and returns once the cleaned
// copy's file is open.
fifo_run start_on_fifo(const bytes& first, const std::string& shell_prefix = "")
{
    EXPECT_EQ(mkfifo("site1.dat", 0600), 0);
    fifo_run run{start_skerrow({"site1"}, "", shell_prefix), -1};
    run.data = open("site1.dat", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(run.data, 0);
    feed(run.data, first);
    // The names are printed once both files are open.
    read_output_until(run.started, "Truncated data located in file:  site1Skerrow.dat \r\n");
    return run;
}

// The files beside the data file and the copy.
std::vector<std::string> others_in_folder()
{
    std::vector<std::string> others;
    for (const std::string& name : files_in(".")) {
        if (name != "site1.dat" && name != "site1Skerrow.dat") {
            others.push_back(name);
        }
    }
    return others;
}

struct signal_case {
    const char* name;
    int signal_number;
};

void PrintTo(const signal_case& c, std::ostream* out)
{
    *out << c.name;
}

class signal_test : public in_temp_dir, public ::testing::WithParamInterface<signal_case> {};

TEST_P(signal_test, earlier_copy_survives_and_nothing_is_left)
{
    const signal_case& c = GetParam();
    write_file("site1Skerrow.dat", earlier_copy);
    // More than one block of the tool's input, so that part of the copy is
    // written before the signal. The new copy has no name meanwhile: no
    // other user can open it, and even SIGKILL leaves nothing behind.
    fifo_run run = start_on_fifo(copied_records(400000));
    EXPECT_EQ(others_in_folder(), std::vector<std::string>{});
    ASSERT_EQ(kill(run.started.pid, c.signal_number), 0);
    const run_result result = finish_skerrow(run.started);
    close(run.data);
    EXPECT_EQ(result.status, 128 + c.signal_number);
    EXPECT_EQ(result.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(others_in_folder(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(signals, signal_test,
                         ::testing::Values(signal_case{"interrupt", SIGINT}, signal_case{"terminate", SIGTERM},
                                           signal_case{"hang_up", SIGHUP}, signal_case{"quit", SIGQUIT},
                                           signal_case{"alarm", SIGALRM}, signal_case{"user_1", SIGUSR1},
                                           signal_case{"user_2", SIGUSR2}, signal_case{"virtual_alarm", SIGVTALRM},
                                           signal_case{"profiling", SIGPROF}, signal_case{"cpu_limit", SIGXCPU},
                                           signal_case{"abort", SIGABRT}, signal_case{"trap", SIGTRAP},
                                           signal_case{"kill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run started to ignore SIGHUP, as under nohup, goes on after one.
TEST_F(replacement_test, ignored_hang_up_stays_ignored)
{
    write_file("site1Skerrow.dat", earlier_copy);
    const bytes input = copied_records(400000);
    const std::size_t half = input.size() / 2;
    fifo_run run = start_on_fifo(input.substr(0, half), "trap '' HUP; ");
    ASSERT_EQ(kill(run.started.pid, SIGHUP), 0);
    feed(run.data, input.substr(half));
    close(run.data);
    const run_result result = finish_skerrow(run.started);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), input);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// Two runs that write the same cleaned copy at once, each from a data file of
// its own (the second reaches the copy through a link): each writes a whole
// copy, and the one that ends last leaves its own.
TEST_F(replacement_test, two_runs_on_one_copy_never_mix)
{
    const bytes first_input = copied_records(600000);
    const bytes second_input = copied_records(300000);
    fs::create_directory("first");
    fs::create_directory("second");
    fs::create_symlink("../first/siteSkerrow.dat", "second/siteSkerrow.dat");
    ASSERT_EQ(mkfifo("first/site.dat", 0600), 0);
    ASSERT_EQ(mkfifo("second/site.dat", 0600), 0);
    // The FIFOs are opened close-on-exec: a run must not hold the other's
    // open, or it would never see its end.
    background_run first = start_skerrow({"first/site"});
    const int first_data = open("first/site.dat", O_WRONLY | O_CLOEXEC);
    background_run second = start_skerrow({"second/site"});
    const int second_data = open("second/site.dat", O_WRONLY | O_CLOEXEC);
    // Both have their copy open before either writes to it.
    read_output_until(first, "siteSkerrow.dat \r\n");
    read_output_until(second, "siteSkerrow.dat \r\n");
    feed(first_data, first_input);
    close(first_data);
    const run_result first_run = finish_skerrow(first);
    feed(second_data, second_input);
    close(second_data);
    const run_result second_run = finish_skerrow(second);
    EXPECT_EQ(first_run.status, 0);
    EXPECT_EQ(second_run.status, 0);
    EXPECT_EQ(read_file("first/siteSkerrow.dat"), second_input);
    EXPECT_EQ(files_in("first"), (std::vector<std::string>{"site.dat", "siteSkerrow.dat"}));
    EXPECT_EQ(files_in("second"), (std::vector<std::string>{"site.dat", "siteSkerrow.dat"}));
}

#else

// What the tests above need, and Windows (or Wine) lacks.
TEST_F(replacement_test, permission_bits)
{
    SKIP_WITHOUT_POSIX("permission bits");
}

TEST_F(replacement_test, links)
{
    SKIP_WITHOUT_POSIX("symbolic links");
}

TEST_F(replacement_test, write_failures_and_fifos)
{
    SKIP_WITHOUT_POSIX("FIFOs");
}

TEST_F(replacement_test, signals_and_two_runs)
{
    SKIP_WITHOUT_POSIX("POSIX signals and FIFOs that hold a run mid-copy");
}

#endif

}  // namespace
