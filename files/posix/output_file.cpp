// The POSIX steps of the cleaned copy's life. Every name is resolved by the
// kernel, never by reading a link and acting on its text alone: the copy's
// name is opened as given, and whatever is replaced is the file that open
// reached. Every later step works relative to the open folder of that file,
// so that a long path, or the folder being renamed meanwhile, plays no part.
#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/metadata.h"
#include "files/posix/signal_cleanup.h"
#include "files/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

// The open of the copy's name: the file the copy replaces, or the one it is
// written to in place; -1 when the name leads to no file.
int target = -1;
struct stat target_status {};

// The folder that holds the target's name (or where the name is to be made),
// and that name.
int folder = -1;
std::string name;
// Why the target cannot be replaced by a rename, when that is seen as the
// name is opened.
const char* forbidden = nullptr;

// The new copy, which the stream writes through a duplicate of it. Unnamed
// (O_TMPFILE) until it is put in place; else, or while it is linked in,
// named temporary_name in the folder.
int new_copy = -1;
std::string temporary_name;

// Tries at opening the name while other runs put their copies there.
constexpr int max_open_attempts = 10;
// As many symbolic links as Linux follows in one name.
constexpr int max_link_hops = 40;
// Tries at a temporary name that no other file has. The names end in random
// letters, so that another user cannot take them all beforehand.
constexpr int max_name_attempts = 100;

void close_and_forget(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
    }
    descriptor = -1;
}

void split_path(const std::string& path, std::string& folder_path, std::string& final_name)
{
    const std::size_t separator = path.find_last_of('/');
    if (separator == std::string::npos) {
        folder_path = ".";
        final_name = path;
        return;
    }
    folder_path = separator == 0 ? "/" : path.substr(0, separator);
    final_name = path.substr(separator + 1);
}

// Opens a folder readable where it may be, so that it can be flushed; else
// only as a place to resolve names in.
int open_folder(int at, const std::string& path)
{
    const int readable = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return readable >= 0 ? readable : openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string link_text(int link)
{
    std::string text(4096, '\0');
    const ssize_t length = readlinkat(link, "", text.data(), text.size());
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

// Whether the kernel's link protection (fs.protected_symlinks) is off; where
// it cannot be read, it counts as on.
bool link_protection_off()
{
    const int setting = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    char value = '1';
    if (setting >= 0) {
        if (read(setting, &value, 1) != 1) {
            value = '1';
        }
        close(setting);
    }
    return value == '0';
}

// Whether the kernel would follow `link`, which lies in `in`: the walk below
// follows links itself, so it keeps the kernel's link protection too. In a
// sticky folder that others may write to, a link is followed only where it
// belongs to the user who runs the tool or to the folder's owner.
bool may_follow(int link, int in)
{
    struct stat link_status {};
    struct stat folder_status {};
    if (fstat(link, &link_status) != 0 || fstat(in, &folder_status) != 0) {
        return false;
    }
    const bool shared_sticky = (folder_status.st_mode & S_ISVTX) != 0 && (folder_status.st_mode & S_IWOTH) != 0;
    return !shared_sticky || link_status.st_uid == geteuid() || link_status.st_uid == folder_status.st_uid ||
           link_protection_off();
}

// Where the links from the name given end: the folder and name of the last
// entry, and whether a file stands there. The links' text is only a guide,
// read after the kernel has followed the same links: a file found must be the
// very one that the kernel opened. A link is opened before it is read, so
// that its text and owner are those of one link, and is followed only as
// the kernel would follow it (refused).
struct link_end {
    bool found;  // the walk ended at an entry, or where one can be made
    bool exists;
    bool refused;
    struct stat entry;
};

link_end walk_links()
{
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat entry {};
        if (name.empty() || name == "." || name == "..") {
            return {false, false, false, {}};
        }
        if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return {errno == ENOENT, false, false, {}};
        }
        if (!S_ISLNK(entry.st_mode)) {
            return {true, true, false, entry};
        }
        const int link = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat link_status {};
        if (link < 0 || fstat(link, &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
            if (link >= 0) {
                close(link);
            }
            return {false, false, false, {}};
        }
        if (!may_follow(link, folder)) {
            close(link);
            return {false, false, true, {}};
        }
        std::string folder_path;
        split_path(link_text(link), folder_path, name);
        close(link);
        const int next = open_folder(folder, folder_path);
        close_and_forget(folder);
        folder = next;
        if (folder < 0) {
            return {false, false, false, {}};
        }
    }
    return {false, false, false, {}};
}

// Whether the file open at `opened` is an empty file that an open of ours
// that may create it made: with no rights, the runner's, and born no earlier
// than `before` (so that an empty file that stood there before is not taken
// for it). The file that open was to reach went from under the name.
bool made_by_us(int opened, const timespec& before)
{
    struct statx made {};
    if (statx(opened, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &made) != 0) {
        return false;
    }
    const statx_timestamp born = (made.stx_mask & STATX_BTIME) != 0 ? made.stx_btime : made.stx_ctime;
    const bool new_enough =
        born.tv_sec > before.tv_sec || (born.tv_sec == before.tv_sec && born.tv_nsec >= before.tv_nsec);
    return S_ISREG(made.stx_mode) && made.stx_uid == geteuid() && made.stx_size == 0 && made.stx_nlink == 1 &&
           (made.stx_mode & 07777) == 0 && new_enough;
}

// Removes the file open at `made`, found again as the walk finds the target:
// by its device and inode, where the kernel's links led.
void remove_made_file(const std::string& folder_path, int made)
{
    struct stat made_status {};
    folder = open_folder(AT_FDCWD, folder_path);
    if (folder >= 0 && fstat(made, &made_status) == 0) {
        const link_end end = walk_links();
        if (end.exists && same_file(identity_of(end.entry), identity_of(made_status))) {
            unlinkat(folder, name.c_str(), 0);
        }
    }
    close_and_forget(folder);
}

// Opens the name as an open that may create it, for the kernel's protection
// of files and FIFOs in sticky folders (fs.protected_regular,
// fs.protected_fifos), which applies to such opens only. Where it makes a
// file because the one it was to reach went meanwhile, that file is removed
// and ESTALE returned.
int open_as_creating(const std::string& path, const std::string& folder_path, int flags, int& opened)
{
    timespec before{};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    opened = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0);
    if (opened < 0) {
        return errno;
    }
    if (made_by_us(opened, before)) {
        remove_made_file(folder_path, opened);
        close_and_forget(opened);
        return ESTALE;
    }
    return 0;
}

bool same_open_file(int a, int b)
{
    struct stat a_status {};
    struct stat b_status {};
    return fstat(a, &a_status) == 0 && fstat(b, &b_status) == 0 &&
           same_file(identity_of(a_status), identity_of(b_status));
}

// Opens the existing file under the name for writing, as a write that may
// create it would, so that the kernel's protections apply. Neither of the
// first two opens blocks or takes a terminal; where the second reaches
// another file than the first, the name changed between them: ESTALE. A FIFO
// that no one reads yet (ENXIO) has passed the protection, and the copy waits
// for its reader through a third open, which must reach a FIFO.
int open_target(const std::string& path, const std::string& folder_path)
{
    target = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (target < 0 && errno != ENXIO) {
        return errno;
    }
    int checked = -1;
    const int error = open_as_creating(path, folder_path, O_NONBLOCK, checked);
    if (error != 0 && error != ENXIO) {
        return error;
    }
    if (checked >= 0) {
        const bool same = target >= 0 && same_open_file(target, checked);
        close_and_forget(checked);
        return same ? 0 : ESTALE;
    }
    if (target >= 0) {
        return ESTALE;
    }
    const int waited = open_as_creating(path, folder_path, 0, target);
    if (waited != 0) {
        return waited;
    }
    struct stat reached {};
    if (fstat(target, &reached) != 0 || !S_ISFIFO(reached.st_mode)) {
        return ESTALE;
    }
    return 0;
}

// A name that leads to no file: a new one is made where its links end, if
// the kernel would follow them (an O_PATH open follows them under the same
// link protection, and creates nothing).
int prepare_new_name(const std::string& path)
{
    const int probe = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        // Another run has put its copy there meanwhile.
        close(probe);
        return ESTALE;
    }
    if (errno != ENOENT) {
        return errno;
    }
    const link_end end = walk_links();
    if (end.refused) {
        return EACCES;
    }
    if (!end.found || end.exists) {
        return ESTALE;
    }
    const long longest = fpathconf(folder, _PC_NAME_MAX);
    return longest > 0 && name.size() > static_cast<std::size_t>(longest) ? ENAMETOOLONG : 0;
}

// Why the file cannot be replaced by a rename that the system would refuse,
// known from its folder: a sticky folder lets only the owners of the file or
// of the folder rename over the file, an append-only or immutable folder
// lets no one, and a file mounted over a name cannot be renamed over.
const char* rename_refused()
{
    struct statx about_folder {};
    statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &about_folder);
    const uid_t user = geteuid();
    if ((about_folder.stx_mode & S_ISVTX) != 0 && user != 0 && about_folder.stx_uid != user &&
        target_status.st_uid != user) {
        return "its folder is sticky and the file belongs to another user";
    }
    if ((about_folder.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
        return "its folder is immutable";
    }
    if ((about_folder.stx_attributes & STATX_ATTR_APPEND) != 0) {
        return "its folder is append-only";
    }
    struct statx about_target {};
    const bool knows_mounts = statx(target, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &about_target) == 0 &&
                              (about_target.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    const bool other_device = makedev(about_folder.stx_dev_major, about_folder.stx_dev_minor) != target_status.st_dev;
    if (knows_mounts ? (about_target.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 : other_device) {
        return "it is a mount point";
    }
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return "its folder may not be written to";
    }
    return nullptr;
}

// The target's name with the process id, random letters and ".tmp"
// appended, so that a user who finds it (after the process was killed) knows
// what it is; a name too long for the file system to take the ending is cut
// short first.
std::string temporary_name_for()
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return "";
    }
    std::string ending = "." + std::to_string(getpid()) + "-";
    for (const unsigned char byte : random) {
        ending += letters[byte % (sizeof letters - 1)];
    }
    ending += ".tmp";
    const long longest = fpathconf(folder, _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : 255;
    std::string start = name;
    if (start.size() + ending.size() > limit) {
        start.resize(limit > ending.size() ? limit - ending.size() : 0);
    }
    return start + ending;
}

// The new copy under a name of its own, for a file system without unnamed
// files: private from the start, and removed by an ending signal.
int create_named_copy()
{
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_name = temporary_name_for();
        hold_signals();
        new_copy = openat(folder, temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = new_copy < 0 ? errno : 0;
        if (error == 0) {
            remove_on_signal(folder, temporary_name.c_str());
        }
        release_signals();
    }
    if (error != 0) {
        temporary_name.clear();
    }
    return error;
}

std::string descriptor_path(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// An unnamed file is linked in through /proc, which every user may do, or
// by its descriptor alone, which takes a privilege.
int link_new_copy(const std::string& link_name)
{
    if (linkat(AT_FDCWD, descriptor_path(new_copy).c_str(), folder, link_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    return linkat(new_copy, "", folder, link_name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Links the unnamed copy in under a temporary name, from which it is renamed.
// Called while the signals are held, which stay held until the rename.
int link_under_temporary_name()
{
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_name = temporary_name_for();
        error = link_new_copy(temporary_name);
    }
    if (error != 0) {
        temporary_name.clear();
        return error;
    }
    remove_on_signal(folder, temporary_name.c_str());
    return 0;
}

// One try at opening the name and finding where it lies. ESTALE when what
// stands under the name changed between the two (another run put its copy
// there): the caller tries again. On the last try a file that cannot be
// found again by its name is written in place.
int open_name_once(const std::string& path, output_name& found, bool last_try)
{
    std::string folder_path;
    split_path(path, folder_path, name);
    int error = open_target(path, folder_path);
    if (error != 0 && error != ENOENT) {
        return error;
    }
    folder = open_folder(AT_FDCWD, folder_path);
    if (folder < 0) {
        return errno;
    }
    if (error == ENOENT) {
        found = {false, file_kind::regular, {}};
        return prepare_new_name(path);
    }
    if (fstat(target, &target_status) != 0) {
        return errno;
    }
    found = {true, kind_of(target_status.st_mode), identity_of(target_status)};
    if (found.kind != file_kind::regular) {
        return 0;
    }
    const link_end end = walk_links();
    if (end.exists && same_file(identity_of(end.entry), found.identity)) {
        return 0;
    }
    if (!last_try) {
        return ESTALE;
    }
    forbidden = "the file it leads to cannot be replaced by its name";
    return 0;
}

}  // namespace

int open_output_name(const std::string& path, output_name& found)
{
    int error = ESTALE;
    for (int attempt = 1; attempt <= max_open_attempts && error == ESTALE; ++attempt) {
        close_output_name();
        error = open_name_once(path, found, attempt == max_open_attempts);
    }
    return error;
}

const char* replacement_forbidden()
{
    if (forbidden == nullptr) {
        forbidden = rename_refused();
    }
    return forbidden;
}

int open_in_place(std::FILE*& stream)
{
    if (fcntl(target, F_SETFL, fcntl(target, F_GETFL) & ~O_NONBLOCK) != 0) {
        return errno;
    }
    if (S_ISREG(target_status.st_mode) && ftruncate(target, 0) != 0) {
        return errno;
    }
    stream = fdopen(target, "wb");
    if (stream == nullptr) {
        return errno;
    }
    // The stream owns it now.
    target = -1;
    return 0;
}

int create_new_copy(std::FILE*& stream)
{
    new_copy = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (new_copy >= 0 && access(descriptor_path(new_copy).c_str(), F_OK) != 0 && geteuid() != 0) {
        // It could not be linked in at the end.
        close_and_forget(new_copy);
    }
    const int error = new_copy >= 0 ? 0 : create_named_copy();
    if (error != 0) {
        return error;
    }
    const int writer = dup(new_copy);
    stream = writer >= 0 ? fdopen(writer, "wb") : nullptr;
    if (stream == nullptr) {
        const int stream_error = errno;
        if (writer >= 0) {
            close(writer);
        }
        return stream_error;
    }
    return 0;
}

void keep_metadata()
{
    if (target >= 0) {
        copy_metadata(target, new_copy, name);
    } else {
        give_new_file_mode(folder, new_copy);
    }
}

int sync_copy(std::FILE* stream)
{
    // A pipe or a device written in place has nothing to make durable.
    if (fsync(new_copy >= 0 ? new_copy : fileno(stream)) == 0 || errno == EINVAL || errno == EROFS) {
        return 0;
    }
    return errno;
}

int close_copy(std::FILE* stream)
{
    errno = 0;
    return std::fclose(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
}

int put_copy_in_place()
{
    if (temporary_name.empty()) {
        // Where nothing stands under the name, the unnamed copy goes there
        // directly; else (another run may have put its copy there meanwhile)
        // it is linked in beside it and renamed over it.
        if (target < 0 && link_new_copy(name) == 0) {
            return 0;
        }
        const int error = link_under_temporary_name();
        if (error != 0) {
            return error;
        }
    }
    if (renameat(folder, temporary_name.c_str(), folder, name.c_str()) != 0) {
        return errno;
    }
    remove_on_signal(-1, nullptr);
    temporary_name.clear();
    return 0;
}

int sync_folder()
{
    // A folder that may not be read opens only as a place (O_PATH), which
    // cannot be flushed alone: its whole file system is.
    if (fsync(folder) == 0) {
        return 0;
    }
    return errno == EBADF && syncfs(new_copy) == 0 ? 0 : errno;
}

int remove_new_copy(std::string& what)
{
    int error = 0;
    hold_signals();
    if (!temporary_name.empty() && unlinkat(folder, temporary_name.c_str(), 0) != 0 && errno != ENOENT) {
        error = errno;
        what = temporary_name;
    }
    remove_on_signal(-1, nullptr);
    release_signals();
    temporary_name.clear();
    return error;
}

void close_output_name()
{
    close_and_forget(new_copy);
    close_and_forget(target);
    close_and_forget(folder);
    forbidden = nullptr;
}
