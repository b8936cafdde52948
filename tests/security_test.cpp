// What a run opens to another local user, and what it keeps of the copy it
// replaces, tried as an administrator and a hostile user would: links laid
// in a shared folder, a second user (through setpriv, as root), access
// control lists, extended attributes, sticky, append-only and bind-mounted
// copies, a copy name that leads to a pipe, and failures injected with
// strace.
#include "records.h"
#include "run_skerrow.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes earlier_copy = fixed_record(0) + sized_record(9, 12);
const bytes records = fixed_record(1) + sized_record(3, 40) + rec17(250.0, {true, false}) + sized_record(12, 300);
const std::vector<std::string> data_file_and_copy{"site1.dat", "site1Skerrow.dat"};

// Users and groups that exist nowhere else, for files the runs do not own.
constexpr int other_user = 34567;
constexpr int other_group = 7000;
constexpr int runner = 65534;
const std::string as_runner = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

struct stat status_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

class security_test : public in_temp_dir {
protected:
    // Tests that change owners, mount or switch users need root. A test that
    // calls this returns when IsSkipped().
    void need_root()
    {
        if (geteuid() != 0 || !shell("command -v setpriv >/dev/null")) {
            GTEST_SKIP() << "needs root and setpriv";
        }
        // The other user must reach the folder.
        fs::permissions(dir, fs::perms::all);
    }
};

// The kernel's protections of sticky folders, each at 0 or 1, saved when a
// test begins and restored when it ends, however it ends.
const char* const protections[] = {"fs.protected_symlinks", "fs.protected_regular", "fs.protected_fifos"};

class sticky_test : public security_test {
protected:
    void SetUp() override
    {
        security_test::SetUp();
        for (const char* protection : protections) {
            saved.push_back(shell_output(std::string("sysctl -n ") + protection));
        }
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (!saved[i].empty()) {
                shell(std::string("sysctl -q -w ") + protections[i] + "=" + saved[i]);
            }
        }
        security_test::TearDown();
    }

    // Sets the three protections to the bits of `setting` (0 to 7).
    static bool set_protections(int setting)
    {
        std::string command = "sysctl -q -w";
        for (int i = 0; i < 3; ++i) {
            command += std::string(" ") + protections[i] + "=" + ((setting >> i) & 1 ? "1" : "0");
        }
        return shell(command);
    }

    // A sticky folder that everyone may write to, as /tmp, owned by `owner`.
    void make_shared_folder(const std::string& owner = "0")
    {
        fs::create_directory("shared");
        fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
        ASSERT_TRUE(shell("chown " + owner + " shared"));
    }

private:
    std::vector<std::string> saved;
};

// What another user lays under the copy's name in a sticky folder that
// everyone may write to, for a run as root to follow or fill.
struct laid_case {
    const char* name;
    std::string lay;  // run in the folder as the other user, %d standing for the test's folder
    std::string reason;
};

void PrintTo(const laid_case& c, std::ostream* out)
{
    *out << c.name;
}

class laid_test : public sticky_test, public ::testing::WithParamInterface<laid_case> {};

const std::string through_link = "it leads through a link that another user laid in a sticky folder";
const std::string belongs_to_another = "it belongs to another user, in a sticky folder";

// The run applies the kernel's rule itself, whatever the kernel's settings:
// a link, file or FIFO that belongs neither to the runner nor to the
// folder's owner is refused, nothing is written, made or waited for, and
// the root's file that a link leads to stays as it was.
TEST_P(laid_test, is_refused_whatever_the_kernel_s_protections)
{
    const laid_case& c = GetParam();
    need_root();
    if (IsSkipped()) {
        return;
    }
    make_shared_folder();
    write_file("secret", earlier_copy);
    chmod("secret", 0600);
    write_file("shared/x.dat", records);
    chmod("shared/x.dat", 0600);
    std::string lay = c.lay;
    if (lay.find("%d") != std::string::npos) {
        lay.replace(lay.find("%d"), 2, dir.string());
    }
    ASSERT_TRUE(shell(as_runner + "sh -c 'cd shared && umask 0 && " + lay + "'"));
    const std::vector<std::string> laid = files_in("shared");
    for (int setting = 0; setting < 8; ++setting) {
        ASSERT_TRUE(set_protections(setting));
        const run_result run = run_skerrow({"shared/x"}, "timeout 10 ");
        EXPECT_EQ(run.status, 20) << setting;
        EXPECT_EQ(run.err, "Skerrow: cannot open shared/xSkerrow.dat: " + c.reason + "\n") << setting;
        EXPECT_EQ(files_in("shared"), laid) << setting;
        EXPECT_EQ(read_file("secret"), earlier_copy) << setting;
        EXPECT_EQ(status_of("secret").st_mode & 07777, 0600U) << setting;
        EXPECT_EQ(files_in("."), (std::vector<std::string>{"secret", "shared"})) << setting;
    }
}

INSTANTIATE_TEST_SUITE_P(
    laid, laid_test,
    ::testing::Values(laid_case{"link_to_a_file", "ln -s %d/secret xSkerrow.dat", through_link},
                      laid_case{"link_to_nowhere", "ln -s %d/job xSkerrow.dat", through_link},
                      laid_case{"link_to_a_link", "ln -s %d/secret a && ln -s a xSkerrow.dat", through_link},
                      laid_case{"link_to_standard_output", "ln -s /dev/stdout xSkerrow.dat", through_link},
                      laid_case{"file", "printf mine > xSkerrow.dat", belongs_to_another},
                      laid_case{"fifo", "mkfifo xSkerrow.dat", belongs_to_another}),
    [](const auto& info) { return std::string(info.param.name); });

// A link that another user laid in a sticky folder is not followed on the
// way to a folder either: neither the data file nor its copy is reached
// through it (the kernel would let the data file be read, and the copy made
// where the link leads).
TEST_F(sticky_test, a_link_to_a_folder_is_refused_on_the_way)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    make_shared_folder();
    fs::create_directory("private");
    write_file("private/x.dat", records);
    ASSERT_TRUE(shell(as_runner + "ln -s " + (dir / "private").string() + " shared/sub"));
    ASSERT_TRUE(set_protections(0));
    const run_result run = run_skerrow({"shared/sub/x"});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.err, "Skerrow: cannot open shared/sub/x.dat: " + through_link + "\n");
    EXPECT_EQ(files_in("private"), std::vector<std::string>{"x.dat"});
}

// What the runner or the folder's owner laid there is theirs to lay: a
// link of the folder's owner is followed, and a file of the runner's
// replaced, with every protection off or on.
TEST_F(sticky_test, what_the_runner_or_the_folder_s_owner_laid_is_used)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    make_shared_folder(std::to_string(runner));
    write_file("shared/x.dat", records);
    write_file("shared/y.dat", records);
    write_file("shared/ySkerrow.dat", earlier_copy);
    ASSERT_TRUE(shell(as_runner + "sh -c 'cd shared && printf mine > theirs && ln -s theirs xSkerrow.dat'"));
    for (int setting : {0, 7}) {
        ASSERT_TRUE(set_protections(setting));
        const run_result through_link = run_skerrow({"shared/x"});
        const run_result own_file = run_skerrow({"shared/y"});
        EXPECT_EQ(through_link.status, 0) << through_link.err;
        EXPECT_EQ(read_file("shared/theirs"), records);
        EXPECT_TRUE(fs::is_symlink("shared/xSkerrow.dat"));
        EXPECT_EQ(own_file.status, 0) << own_file.err;
        EXPECT_EQ(read_file("shared/ySkerrow.dat"), records);
        write_file("shared/theirs", "mine");
    }
}

// A link that another user lays after the run found nothing under the
// copy's name is never followed: the new copy is put under the name in its
// place, and nothing is made where the link leads.
TEST_F(sticky_test, a_link_laid_after_the_name_was_found_free_is_not_followed)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    make_shared_folder();
    write_file("shared/x.dat", records);
    chmod("shared/x.dat", 0600);
    ASSERT_TRUE(set_protections(0));
    const std::string job = (dir / "job").string();
    const std::string preload = std::string("LD_PRELOAD=") + NAME_RACES + " SKERROW_TEST_LINK_TO=" + job +
                                " SKERROW_TEST_LINK_OWNER=" + std::to_string(other_user) +
                                " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS; export LD_PRELOAD "
                                "SKERROW_TEST_LINK_TO SKERROW_TEST_LINK_OWNER ASAN_OPTIONS; ";
    const run_result run = run_skerrow({"shared/x"}, preload);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists("job"));
    EXPECT_FALSE(fs::is_symlink("shared/xSkerrow.dat"));
    EXPECT_EQ(read_file("shared/xSkerrow.dat"), records);
    EXPECT_EQ(status_of("shared/xSkerrow.dat").st_uid, 0U);
    EXPECT_EQ(status_of("shared/xSkerrow.dat").st_mode & 07777, 0600U);
}

// Outside sticky folders too, a link of another user leads only to what
// that user owns: laid in a folder of their own, it neither has root's
// file written over as the copy nor read into a copy, whatever the
// protections; a link of theirs to their own file is followed.
TEST_F(sticky_test, another_user_s_link_leads_only_to_what_they_own)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    const std::string owned_elsewhere = "it leads through another user's link to what that user does not own";
    fs::create_directory("private");
    write_file("private/secret", earlier_copy);
    chmod("private/secret", 0600);
    write_file("private/y.dat", records);
    chmod("private/y.dat", 0600);
    fs::create_directory("theirs");
    ASSERT_TRUE(shell("chown " + std::to_string(runner) + " theirs"));
    write_file("theirs/x.dat", records);
    const std::string private_folder = (dir / "private").string();
    ASSERT_TRUE(shell(as_runner + "sh -c 'cd theirs && ln -s " + private_folder + "/secret xSkerrow.dat && ln -s " +
                      private_folder +
                      "/y.dat y.dat && printf mine > own_copy && ln -s own z.dat && ln -s own_copy zSkerrow.dat'"));
    write_file("theirs/own", records);
    ASSERT_TRUE(shell("chown " + std::to_string(runner) + " theirs/own"));
    for (int setting : {0, 7}) {
        ASSERT_TRUE(set_protections(setting));
        const run_result copy_through_link = run_skerrow({"theirs/x"});
        EXPECT_EQ(copy_through_link.status, 20) << setting;
        EXPECT_EQ(copy_through_link.err, "Skerrow: cannot open theirs/xSkerrow.dat: " + owned_elsewhere + "\n");
        EXPECT_EQ(read_file("private/secret"), earlier_copy);
        const run_result data_through_link = run_skerrow({"theirs/y"});
        EXPECT_EQ(data_through_link.status, 20) << setting;
        EXPECT_EQ(data_through_link.err, "Skerrow: cannot open theirs/y.dat: " + owned_elsewhere + "\n");
        EXPECT_EQ(files_in("theirs"), (std::vector<std::string>{"own", "own_copy", "x.dat", "xSkerrow.dat", "y.dat",
                                                                "z.dat", "zSkerrow.dat"}));
        const run_result their_own = run_skerrow({"theirs/z"});
        EXPECT_EQ(their_own.status, 0) << their_own.err;
        EXPECT_TRUE(fs::is_symlink("theirs/zSkerrow.dat"));
        EXPECT_EQ(read_file("theirs/own_copy"), records);
        write_file("theirs/own_copy", "mine");
    }
    EXPECT_EQ(files_in("private"), (std::vector<std::string>{"secret", "y.dat"}));
}

// /dev/stdout and /proc/self/fd/N lead to the run's own descriptors, which
// are not another user's to lead to either: through their link, root's
// log on standard output does not receive the copy, and root's standard
// input is not read into a copy that they may read.
TEST_F(sticky_test, another_user_s_link_to_the_run_s_descriptors_is_refused)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    const std::string owned_elsewhere = "it leads through another user's link to what that user does not own";
    write_file("secret", records);
    chmod("secret", 0600);
    fs::create_directory("theirs");
    ASSERT_TRUE(shell("chown " + std::to_string(runner) + " theirs"));
    write_file("theirs/x.dat", records);
    ASSERT_TRUE(shell(as_runner + "sh -c 'cd theirs && umask 0 && ln -s /dev/stdout xSkerrow.dat && "
                                  "ln -s /proc/self/fd/0 in.dat && printf mine > inSkerrow.dat'"));
    for (int setting : {0, 7}) {
        ASSERT_TRUE(set_protections(setting));
        const run_result to_output = run_skerrow({"theirs/x"});
        EXPECT_EQ(to_output.status, 20) << setting;
        EXPECT_EQ(to_output.err, "Skerrow: cannot open theirs/xSkerrow.dat: " + owned_elsewhere + "\n");
        EXPECT_EQ(to_output.out.find(records), std::string::npos) << setting;
        const run_result from_input = run_skerrow({"theirs/in"}, "exec <secret; ");
        EXPECT_EQ(from_input.status, 20) << setting;
        EXPECT_EQ(from_input.err, "Skerrow: cannot open theirs/in.dat: " + owned_elsewhere + "\n");
        EXPECT_EQ(read_file("theirs/inSkerrow.dat"), "mine");
    }
    EXPECT_EQ(files_in("theirs"), (std::vector<std::string>{"in.dat", "inSkerrow.dat", "x.dat", "xSkerrow.dat"}));
}

// Another user's FIFO in a sticky folder is not opened as the data file,
// whatever the protections: the run would wait for a writer of theirs that
// may never come. Their regular file there is read, as any file is.
TEST_F(sticky_test, another_user_s_fifo_is_not_waited_for)
{
    need_root();
    if (IsSkipped()) {
        return;
    }
    make_shared_folder();
    write_file("shared/y.dat", records);
    ASSERT_TRUE(shell("chown " + std::to_string(runner) + " shared/y.dat"));
    ASSERT_TRUE(shell(as_runner + "mkfifo shared/x.dat"));
    for (int setting : {0, 7}) {
        ASSERT_TRUE(set_protections(setting));
        const run_result fifo = run_skerrow({"shared/x"}, "timeout 10 ");
        EXPECT_EQ(fifo.status, 20) << setting;
        EXPECT_EQ(fifo.err, "Skerrow: cannot open shared/x.dat: " + belongs_to_another + "\n");
        const run_result file = run_skerrow({"shared/y"});
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(read_file("shared/ySkerrow.dat"), records);
    }
    EXPECT_EQ(files_in("shared"), (std::vector<std::string>{"x.dat", "y.dat", "ySkerrow.dat"}));
}

// The file found under the copy's name is opened again through its
// descriptor, never by its name: removed in between, it is still the file
// whose metadata the new copy takes.
TEST_F(security_test, a_file_removed_after_it_was_found_is_still_the_copy_s_model)
{
    write_file("site1.dat", records);
    write_file("site1Skerrow.dat", earlier_copy);
    chmod("site1Skerrow.dat", 0640);
    const std::string preload = std::string("LD_PRELOAD=") + NAME_RACES +
                                " SKERROW_TEST_REMOVE_BEFORE_REOPEN=site1Skerrow.dat" +
                                " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS;"
                                " export LD_PRELOAD SKERROW_TEST_REMOVE_BEFORE_REOPEN ASAN_OPTIONS; umask 022; ";
    const run_result run = run_skerrow({"site1"}, preload);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), records);
    EXPECT_EQ(status_of("site1Skerrow.dat").st_mode & 07777, 0640U);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

// What the new copy keeps of the one it replaces, and what it says it could
// not keep, for runners with more and fewer rights.
struct metadata_case {
    const char* name;
    std::string prepare;  // shell commands on the earlier copy, run as root
    std::string runner;   // the shell prefix that runs skerrow
    std::string err;
    std::string expected_facl;  // getfacl's view of the new copy, owner and group lines left out
    int expected_uid;
    int expected_gid;
};

void PrintTo(const metadata_case& c, std::ostream* out)
{
    *out << c.name;
}

class metadata_test : public security_test, public ::testing::WithParamInterface<metadata_case> {};

const std::string facl = "getfacl -cpn site1Skerrow.dat";

TEST_P(metadata_test, copy_keeps_what_it_may_and_grants_nothing_new)
{
    const metadata_case& c = GetParam();
    need_root();
    if (!shell("command -v setfacl >/dev/null && command -v setfattr >/dev/null")) {
        GTEST_SKIP() << "needs setfacl and setfattr (Debian: acl, attr)";
    }
    if (c.runner.find("strace") != std::string::npos && !shell("strace -o /dev/null true 2>/dev/null")) {
        GTEST_SKIP() << "needs strace";
    }
    write_file("site1.dat", records);
    chmod("site1.dat", 0644);
    write_file("site1Skerrow.dat", earlier_copy);
    ASSERT_TRUE(shell(c.prepare)) << c.prepare;
    const std::string xattrs_before = shell_output("getfattr -d -m user. --absolute-names site1Skerrow.dat");
    const run_result run = run_skerrow({"site1"}, c.runner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file("site1Skerrow.dat"), records);
    const struct stat status = status_of("site1Skerrow.dat");
    EXPECT_EQ(static_cast<int>(status.st_uid), c.expected_uid);
    EXPECT_EQ(static_cast<int>(status.st_gid), c.expected_gid);
    EXPECT_EQ(shell_output(facl), c.expected_facl);
    EXPECT_EQ(shell_output("getfattr -d -m user. --absolute-names site1Skerrow.dat"), xattrs_before);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

const std::string other = std::to_string(other_user);
const std::string group = std::to_string(other_group);
const std::string runner_id = std::to_string(runner);

INSTANTIATE_TEST_SUITE_P(
    metadata, metadata_test,
    ::testing::Values(
        // Root keeps everything: owner, group, mode with set-group-ID, the
        // access control list (whose mask is the mode's group bits) and
        // the extended attributes.
        metadata_case{
            "root_keeps_all",
            "chown " + other + ":" + group + " site1Skerrow.dat && chmod 2600 site1Skerrow.dat && " + "setfacl -m u:" +
                runner_id + ":r site1Skerrow.dat && " + "setfattr -n user.origin -v site-1 site1Skerrow.dat",
            "", "", "user::rw-\nuser:65534:r--\ngroup::---\nmask::r--\nother::---\n\n", other_user, other_group},
        // A member of the copy's group keeps the group, though not the
        // owner.
        metadata_case{"group_member_keeps_group",
                      "chown " + other + ":" + group + " site1Skerrow.dat && chmod 0660 site1Skerrow.dat",
                      "setpriv --reuid=65534 --regid=65534 --groups=" + group + " ",
                      "Skerrow: cannot keep the owner of site1Skerrow.dat: Operation not permitted\n",
                      "user::rw-\ngroup::rw-\nother::---\n\n", runner, other_group},
        // One who may write the copy through its access control list alone
        // keeps neither owner nor group: the group's rights go, the list
        // stays, and no right passes to the runner's own group.
        metadata_case{"writer_by_list_loses_group",
                      "chown " + other + ":" + group + " site1Skerrow.dat && chmod 0660 site1Skerrow.dat && " +
                          "setfacl -m u:" + runner_id + ":rw site1Skerrow.dat",
                      as_runner,
                      "Skerrow: cannot keep the owner of site1Skerrow.dat: Operation not permitted\n"
                      "Skerrow: cannot keep the group of site1Skerrow.dat: Operation not permitted; the new copy "
                      "gives its group no rights\n",
                      "user::rw-\nuser:65534:rw-\ngroup::---\nmask::rw-\nother::---\n\n", runner, runner},
        // An access control list that cannot be set leaves the mode: its
        // group bits are the owning group's own rights, not the list's mask,
        // which named users shared.
        metadata_case{"list_that_cannot_be_set",
                      "chmod 0600 site1Skerrow.dat && setfacl -m u:" + other + ":r site1Skerrow.dat",
                      UNDER_STRACE("-o /dev/null -e inject=fsetxattr:error=EOPNOTSUPP "),
                      "Skerrow: cannot keep the access control list of site1Skerrow.dat: Operation not supported; the "
                      "new copy has the mode alone, with the owning group's own rights\n",
                      "user::rw-\ngroup::---\nother::---\n\n", 0, 0},
        // The same where the mask held the owning group to less than its own
        // entry: the group gains nothing.
        metadata_case{"list_that_cannot_be_set_with_a_narrow_mask",
                      "chmod 0640 site1Skerrow.dat && setfacl -m g::rwx,u:" + other + ":r,m::r site1Skerrow.dat",
                      UNDER_STRACE("-o /dev/null -e inject=fsetxattr:error=EOPNOTSUPP "),
                      "Skerrow: cannot keep the access control list of site1Skerrow.dat: Operation not supported; the "
                      "new copy has the mode alone, with the owning group's own rights\n",
                      "user::rw-\ngroup::r--\nother::---\n\n", 0, 0},
        // The new copy is made in a folder whose default list would give
        // another user rights that the replaced file did not.
        metadata_case{"folder_default_list_not_taken",
                      "chmod 0660 site1Skerrow.dat && setfacl -d -m u:" + runner_id + ":rw,m::rw .", "", "",
                      "user::rw-\ngroup::rw-\nother::---\n\n", 0, 0},
        // File capabilities would make new contents privileged.
        metadata_case{"capabilities_not_given", "chmod 0755 site1Skerrow.dat && setcap cap_chown+ep site1Skerrow.dat",
                      "", "Skerrow: the file capabilities of site1Skerrow.dat are not given to the new copy\n",
                      "user::rwx\ngroup::r-x\nother::r-x\n\n", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the rename would be refused, though the user may write the copy,
// the copy is written in place, as a plain write would, and the run says so
// before it begins.
struct in_place_case {
    const char* name;
    std::string prepare;  // as root, in the test's folder
    std::string undo;
    std::string runner;
    std::string reason;
};

void PrintTo(const in_place_case& c, std::ostream* out)
{
    *out << c.name;
}

class in_place_test : public security_test, public ::testing::WithParamInterface<in_place_case> {};

TEST_P(in_place_test, copy_is_written_in_place_and_said_so)
{
    const in_place_case& c = GetParam();
    need_root();
    fs::create_directory("folder");
    write_file("folder/site1.dat", records);
    write_file("folder/site1Skerrow.dat", earlier_copy);
    chmod("folder/site1.dat", 0644);
    if (!shell("cd folder && " + c.prepare + " 2>/dev/null")) {
        shell("cd folder && " + c.undo + " 2>/dev/null");
        GTEST_SKIP() << "cannot prepare: " << c.prepare;
    }
    const ino_t inode = status_of("folder/site1Skerrow.dat").st_ino;
    const run_result run = run_skerrow({"folder/site1"}, c.runner);
    const bytes copy = read_file("folder/site1Skerrow.dat");
    const std::vector<std::string> left = files_in("folder");
    const ino_t inode_after = status_of("folder/site1Skerrow.dat").st_ino;
    shell("cd folder && " + c.undo);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Skerrow: folder/site1Skerrow.dat is written in place, not all or nothing: " + c.reason + "\n");
    EXPECT_EQ(copy, records);
    EXPECT_EQ(inode_after, inode);
    EXPECT_EQ(left, (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    in_place, in_place_test,
    ::testing::Values(
        // The file belongs to the folder's owner, so the run may write it;
        // one of any other user's is refused (laid_test).
        in_place_case{"sticky_folder_other_owner",
                      "chmod 1777 . && chown " + other + " . site1Skerrow.dat && chmod 0666 site1Skerrow.dat", "true",
                      as_runner, "its folder is sticky and the file belongs to another user"},
        in_place_case{"append_only_folder", "chattr +a .", "chattr -a .", "", "its folder is append-only"},
        in_place_case{"append_only_folder_not_readable", "chmod 0333 . && chmod 0666 site1Skerrow.dat && chattr +a .",
                      "chattr -a . && chmod 0755 .", as_runner, "its folder is append-only"},
        in_place_case{"bind_mounted_copy", "printf x > ../other && mount --bind ../other site1Skerrow.dat",
                      "umount site1Skerrow.dat; rm -f ../other", "", "it is a mount point"},
        in_place_case{"folder_the_user_may_not_write", "chmod 0755 . && chmod 0666 site1Skerrow.dat", "true", as_runner,
                      "its folder may not be written to"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new copy is readable by no more users than the data file: it takes
// nothing from its folder's default access control list, which grants a
// user here what the data file does not; and in a set-group-ID folder, whose
// group it takes, it gets no group bits.
TEST_F(security_test, new_copy_is_no_more_readable_than_the_data_file)
{
    if (!shell("command -v setfacl >/dev/null")) {
        GTEST_SKIP() << "needs setfacl (Debian: acl)";
    }
    ASSERT_TRUE(shell("setfacl -d -m u:" + runner_id + ":rw,o::r ."));
    write_file("site1.dat", records);
    fs::permissions("site1.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const run_result run = run_skerrow({"site1"}, "umask 022; ");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(status_of("site1Skerrow.dat").st_mode & 07777, 0640U);
    EXPECT_EQ(shell_output("getfacl -cp site1Skerrow.dat | grep -c '^user:[^:]'"), "0\n");

    if (geteuid() != 0) {
        return;  // the folder's group is another than the runner's: root's
    }
    fs::remove("site1Skerrow.dat");
    ASSERT_TRUE(shell("setfacl -b . && chgrp " + group + " . && chmod g+s ."));
    const run_result in_set_group = run_skerrow({"site1"}, "umask 022; ");
    EXPECT_EQ(in_set_group.status, 0) << in_set_group.err;
    EXPECT_EQ(status_of("site1Skerrow.dat").st_mode & 07777, 0600U);
}

// Runs on one name at once each make a whole copy, also through a link that
// leads nowhere: the one that ends last leaves its copy, with the rights of
// any new file, and nothing else is left.
TEST_F(security_test, many_runs_through_a_dangling_link)
{
    write_file("site1.dat", records);
    fs::create_directory("elsewhere");
    fs::create_symlink("elsewhere/copy.dat", "site1Skerrow.dat");
    const std::string exe = SKERROW_EXE;
    ASSERT_TRUE(shell("umask 022; for i in 1 2 3 4 5 6 7 8; do '" + exe +
                      "' site1 >/dev/null 2>>errors & done; wait; test ! -s errors"));
    fs::remove("errors");
    EXPECT_EQ(read_file("elsewhere/copy.dat"), records);
    EXPECT_EQ(status_of("elsewhere/copy.dat").st_mode & 07777, 0644U);
    EXPECT_EQ(files_in("elsewhere"), std::vector<std::string>{"copy.dat"});
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"elsewhere", "site1.dat", "site1Skerrow.dat"}));
}

// A signal that the caller blocked before the run is not the run's to act
// on: once it is pending, the copy is still put in place.
TEST_F(security_test, signal_blocked_by_the_caller_does_not_stop_the_commit)
{
    write_file("site1Skerrow.dat", earlier_copy);
    ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    sigset_t hang_up;
    sigset_t before;
    sigemptyset(&hang_up);
    sigaddset(&hang_up, SIGHUP);
    sigprocmask(SIG_BLOCK, &hang_up, &before);
    background_run started = start_skerrow({"site1"});
    sigprocmask(SIG_SETMASK, &before, nullptr);
    const int data = open("site1.dat", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    feed(data, records);
    read_output_until(started, "Truncated data located in file:  site1Skerrow.dat \r\n");
    ASSERT_EQ(kill(started.pid, SIGHUP), 0);
    close(data);
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), records);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// A copy name of more than the file system takes is refused at once, before
// any copy is made; a long path is no trouble, as every name is taken
// relative to its open folder.
TEST_F(security_test, names_too_long_are_refused_and_long_paths_work)
{
    const std::string name(250, 'n');
    write_file(name + ".dat", records);
    const run_result too_long = run_skerrow({name});
    EXPECT_EQ(too_long.status, 20);
    EXPECT_EQ(too_long.err, "Skerrow: cannot open " + name + "Skerrow.dat: File name too long\n");
    EXPECT_EQ(files_in("."), std::vector<std::string>{name + ".dat"});

    // A cleaned copy's path of 4,088 bytes, whose temporary name would not
    // fit in a path.
    std::string folder = ".";
    while (folder.size() + 1 + 200 + 1 + 12 <= 4088) {
        folder += "/" + std::string(200, 'd');
    }
    folder += "/" + std::string(4088 - 12 - 1 - folder.size() - 1, 'e');
    ASSERT_EQ(folder.size() + 1 + 12, 4088U);
    fs::create_directories(folder);
    write_file(folder + "/x.dat", records);
    write_file(folder + "/xSkerrow.dat", earlier_copy);
    const run_result long_path = run_skerrow({folder + "/x"});
    EXPECT_EQ(long_path.status, 0);
    EXPECT_EQ(long_path.err, "");
    EXPECT_EQ(read_file(folder + "/xSkerrow.dat"), records);
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"x.dat", "xSkerrow.dat"}));
}

// A copy name that leads to standard output through /dev/stdout writes the
// copy to that pipe, behind the console lines.
TEST_F(security_test, link_to_a_pipe_is_written_in_place)
{
    write_file("site1.dat", records);
    fs::create_symlink("/dev/stdout", "site1Skerrow.dat");
    background_run started = start_skerrow({"site1"});
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat") + records);
    EXPECT_TRUE(fs::is_symlink("site1Skerrow.dat"));
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// A FIFO whose writer goes on after the damage is not read on: the run
// ends at the unknown record, and says it cannot count what follows.
TEST_F(security_test, fifo_is_not_read_past_the_damage)
{
    write_file("head", records + bare_header(4, 8));
    ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    const run_result run =
        run_skerrow({"site1"}, "(cat head; exec cat /dev/zero) > site1.dat 2>/dev/null & timeout 20 ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Skerrow: site1.dat: a record of type 4, which is not part of the format, at byte " +
                           std::to_string(records.size()) +
                           " stopped the copy; nothing from there on is in the cleaned copy\n");
    EXPECT_EQ(read_file("site1Skerrow.dat"), records);
}

bool has_strace()
{
    return shell("command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null");
}

// A failed rename leaves the earlier copy, nothing beside it, and no word of
// a repair that never took place.
TEST_F(security_test, failed_rename_tells_no_damage)
{
    if (!has_strace()) {
        GTEST_SKIP() << "needs strace";
    }
    write_file("site1.dat", records + "xy");
    write_file("site1Skerrow.dat", earlier_copy);
    const run_result run = run_skerrow({"site1"}, UNDER_STRACE("-o /dev/null -e inject=renameat,renameat2:error=EIO "));
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "Skerrow: cannot replace site1Skerrow.dat: Input/output error\n");
    EXPECT_EQ(read_file("site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

// A system that gives no random bytes for the temporary name (getrandom
// blocked by a filter) still gets its copy, under a name of the clock's.
TEST_F(security_test, no_random_bytes_still_name_the_temporary)
{
    if (!has_strace()) {
        GTEST_SKIP() << "needs strace";
    }
    write_file("site1.dat", records);
    write_file("site1Skerrow.dat", earlier_copy);
    for (const char* error : {"ENOSYS", "EPERM", "EAGAIN"}) {
        const run_result run =
            run_skerrow({"site1"}, UNDER_STRACE("-o /dev/null -e inject=getrandom:error=" + std::string(error) + " "));
        EXPECT_EQ(run.status, 0) << error << ": " << run.err;
        EXPECT_EQ(read_file("site1Skerrow.dat"), records) << error;
        EXPECT_EQ(files_in("."), data_file_and_copy) << error;
        write_file("site1Skerrow.dat", earlier_copy);
    }
}

// The damage line counts from what the run read and the size it opened,
// never from a second look: a data file truncated or grown while the copy
// is made sync'd does not change it.
TEST_F(security_test, damage_line_counts_what_was_read)
{
    if (!has_strace()) {
        GTEST_SKIP() << "needs strace";
    }
    const bytes input = records + bare_header(4, 8) + filler(96);
    for (const char* change : {"truncate -s 10 site1.dat", "head -c 5000 /dev/zero >> site1.dat"}) {
        write_file("site1.dat", input);
        const run_result run =
            run_skerrow({"site1"}, std::string("(sleep 0.15; ") + change +
                                       ") & " UNDER_STRACE("-o /dev/null -e inject=fsync:delay_enter=400000 "));
        EXPECT_EQ(run.status, 1) << change;
        EXPECT_EQ(run.err, "Skerrow: site1.dat: a record of type 4, which is not part of the format, at byte " +
                               std::to_string(records.size()) +
                               " stopped the copy; the last 100 bytes are not in the cleaned copy\n")
            << change;
        fs::remove("site1Skerrow.dat");
    }
}

// Everything on a descriptor until its writers have all gone.
std::string read_to_end(int descriptor)
{
    std::string text;
    char buffer[65536];
    pollfd readable{descriptor, POLLIN, 0};
    while (poll(&readable, 1, 10000) > 0) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// From the moment the copy is in place a signal no longer says "the earlier
// copy stands": it waits for the run to end with its own status and its last
// lines. The run is held right after the rename by a full pipe on standard
// error, where the damage line goes, and the signal comes meanwhile.
TEST_F(security_test, signal_after_the_rename_keeps_the_status)
{
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        write_file("site1.dat", records + "xy");
        write_file("site1Skerrow.dat", earlier_copy);
        ASSERT_EQ(mkfifo("errors", 0600), 0);
        const int errors = open("errors", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(errors, 0);
        background_run started = start_skerrow({"site1"}, "2>&3", "exec 3>errors; head -c 65536 /dev/zero >&3; ");
        for (int waited = 0; waited < 400 && read_file("site1Skerrow.dat") != records; ++waited) {
            usleep(10000);
        }
        usleep(50000);
        ASSERT_EQ(kill(started.pid, signal_number), 0);
        usleep(50000);
        const std::string err = read_to_end(errors);
        close(errors);
        const run_result run = finish_skerrow(started);
        EXPECT_EQ(run.status, 0) << signal_number;
        EXPECT_EQ(err.substr(65536), "Skerrow: site1.dat: 2 stray bytes at byte " + std::to_string(records.size()) +
                                         " after the last whole record; the last 2 bytes are not in the cleaned "
                                         "copy\n");
        EXPECT_EQ(read_file("site1Skerrow.dat"), records);
        fs::remove("errors");
        EXPECT_EQ(files_in("."), data_file_and_copy);
    }
}

// The data file is looked at before anything acts on it: a device, a
// terminal among them, is found to be one through O_PATH descriptors, its
// name walked entry by entry, and never opened, not even without blocking.
TEST_F(security_test, a_device_as_the_data_file_is_never_opened)
{
    if (!has_strace()) {
        GTEST_SKIP() << "needs strace";
    }
    for (const char* device : {"/dev/ptmx", "/dev/tty", "/dev/null"}) {
        fs::create_symlink(device, "site1.dat");
        const std::string trace = (dir.parent_path() / ("trace-" + std::to_string(getpid()))).string();
        const run_result run = run_skerrow({"site1"}, UNDER_STRACE("-e trace=open,openat -o ") + trace + " ");
        const std::string opens = read_file(trace);
        fs::remove(trace);
        EXPECT_EQ(run.status, 20) << device;
        EXPECT_EQ(run.err, "Skerrow: site1.dat is a device, not a data file\n") << device;
        const std::string last_entry = "\"" + fs::path(device).filename().string() + "\"";
        for (const std::string& line : lines_of(opens)) {
            if (line.find("\"site1.dat\"") != std::string::npos || line.find(last_entry) != std::string::npos) {
                EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
            }
        }
        EXPECT_NE(opens.find(last_entry), std::string::npos) << opens;
        EXPECT_EQ(opens.find("/proc/self/fd/"), std::string::npos) << opens;
        fs::remove("site1.dat");
    }
}

// After the rename the folder is flushed, so that the new name survives a
// crash of the system.
TEST_F(security_test, folder_is_flushed_after_the_rename)
{
    if (!has_strace()) {
        GTEST_SKIP() << "needs strace";
    }
    write_file("site1.dat", records);
    write_file("site1Skerrow.dat", earlier_copy);
    const std::string trace = (dir.parent_path() / ("trace-" + std::to_string(getpid()))).string();
    const run_result run = run_skerrow({"site1"}, UNDER_STRACE("-e trace=renameat,renameat2,fsync -o ") + trace + " ");
    const std::string calls = read_file(trace);
    fs::remove(trace);
    EXPECT_EQ(run.status, 0);
    const std::size_t rename = calls.find("rename");
    ASSERT_NE(rename, std::string::npos) << calls;
    EXPECT_NE(calls.find("fsync(", rename), std::string::npos) << calls;
}

// On a file system without unnamed files the new copy has a name of its own
// while it is made: private to the runner, and removed by a signal.
TEST_F(security_test, named_new_copy_is_private_and_removed_on_a_signal)
{
    const std::string preload =
        std::string("LD_PRELOAD=") + NO_UNNAMED_FILES +
        " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS; export LD_PRELOAD ASAN_OPTIONS; ";
    write_file("site1Skerrow.dat", earlier_copy);
    ASSERT_EQ(mkfifo("site1.dat", 0600), 0);
    background_run started = start_skerrow({"site1"}, "", preload);
    const int data = open("site1.dat", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    feed(data, records);
    read_output_until(started, "Truncated data located in file:  site1Skerrow.dat \r\n");
    std::vector<std::string> files = files_in(".");
    ASSERT_EQ(files.size(), 3U);
    const std::string temporary = files[2];
    // Named after the copy and the process, with random letters that no
    // other user can foresee.
    const std::string start = "site1Skerrow.dat." + std::to_string(started.pid) + "-";
    EXPECT_EQ(temporary.rfind(start, 0), 0U) << temporary;
    EXPECT_EQ(temporary.size(), start.size() + 6 + 4) << temporary;
    EXPECT_EQ(status_of(temporary).st_mode & 07777, 0600U);
    ASSERT_EQ(kill(started.pid, SIGTERM), 0);
    const run_result run = finish_skerrow(started);
    close(data);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(read_file("site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(files_in("."), data_file_and_copy);

    fs::remove("site1.dat");
    write_file("site1.dat", records);
    const run_result whole = run_skerrow({"site1"}, preload);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), records);
    EXPECT_EQ(files_in("."), data_file_and_copy);
}

}  // namespace
