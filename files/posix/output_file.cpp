// The POSIX steps of the cleaned copy's life. The copy's name is walked one
// entry at a time (files/posix/name_walk.cpp), and everything after works
// from what the walk opened: the file found is opened again through its
// descriptor, never by its name, and the new copy is made and renamed in the
// open folder that holds the name, so that a long path, or the folder being
// renamed meanwhile, plays no part.
#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/metadata.h"
#include "files/posix/name_walk.h"
#include "files/posix/reopen.h"
#include "files/posix/signal_cleanup.h"
#include "files/signals.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The folder that holds the name (opened to be read where it may be, so that
// it can be flushed), and the name in it.
int folder = -1;
std::string name;
// The file that stands under the name (O_PATH), or -1; and, for a regular
// file, the same opened for writing, which proves the run may write it and
// which its metadata is read from.
int entry = -1;
struct stat entry_status {};
int writable = -1;
// The run's own descriptor that the name leads to (a duplicate), written
// through as it stands; -1 when the name leads to none.
int descriptor = -1;

// The new copy, which the stream writes through a duplicate of it. Unnamed
// (O_TMPFILE) until it is put in place; else, or while it is linked in,
// named temporary_name in the folder.
int new_copy = -1;
std::string temporary_name;

// Tries at a temporary name that no other file has. The names end in random
// letters, so that another user cannot take them all beforehand.
constexpr int max_name_attempts = 100;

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
        entry_status.st_uid != user) {
        return "its folder is sticky and the file belongs to another user";
    }
    if ((about_folder.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
        return "its folder is immutable";
    }
    if ((about_folder.stx_attributes & STATX_ATTR_APPEND) != 0) {
        return "its folder is append-only";
    }
    struct statx about_target {};
    const bool knows_mounts = statx(entry, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &about_target) == 0 &&
                              (about_target.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    const bool other_device = makedev(about_folder.stx_dev_major, about_folder.stx_dev_minor) != entry_status.st_dev;
    if (knows_mounts ? (about_target.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 : other_device) {
        return "it is a mount point";
    }
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return "its folder may not be written to";
    }
    return nullptr;
}

// Bytes that another user cannot guess ahead, to take the name first. The
// name is made with O_EXCL, so a guessed one only costs another attempt:
// where the system gives no random bytes (getrandom blocked by a filter, an
// old kernel), the clock's nanoseconds serve.
void unguessable_bytes(unsigned char* bytes, std::size_t count)
{
    if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) {
        return;
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto mixed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30);
    for (std::size_t i = 0; i < count; ++i) {
        mixed = mixed * 6364136223846793005U + 1442695040888963407U;
        bytes[i] = static_cast<unsigned char>(mixed >> 56);
    }
}

// The target's name with the process id, random letters and ".tmp"
// appended, so that a user who finds it (after the process was killed) knows
// what it is; a name too long for the file system to take the ending is cut
// short first.
std::string temporary_name_for()
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    unguessable_bytes(random, sizeof random);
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

// The plan for a file open on one of the run's descriptors: written there as
// it stands, as a shell's "> /dev/stdout" writes it, never emptied, renamed
// over or replaced, so that the earlier lines of a log opened with ">>" stay.
output_name plan_for_descriptor()
{
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || flags < 0) {
        return {output_plan::refuse, errno, nullptr, {}};
    }
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) {
        return {output_plan::refuse, EBADF, nullptr, {}};
    }
    return {output_plan::in_place, 0, nullptr, identity_of(status)};
}

// The plan for the file that stands under the name. Only a regular file is
// replaced; it is opened for writing at once (no other kind is, before the
// copy begins), since renaming needs no right to the file replaced and the
// run must not replace a file that it may not write.
output_name plan_for_entry()
{
    if (fstat(entry, &entry_status) != 0) {
        return {output_plan::refuse, errno, nullptr, {}};
    }
    const file_identity found = identity_of(entry_status);
    if (!S_ISREG(entry_status.st_mode)) {
        return {output_plan::in_place, 0, nullptr, found};
    }
    writable = reopen(entry, O_WRONLY);
    if (writable < 0) {
        const int error = errno;
        return {output_plan::refuse, error, proc_missing(error) ? no_proc_reason : nullptr, found};
    }
    const char* const refused = rename_refused();
    return {refused != nullptr ? output_plan::in_place : output_plan::replace, 0, refused, found};
}

// A device number as the kernel gives it in /proc and to ioctl, in the
// encoding that glibc's makedev shares below 4096 major numbers.
dev_t kernel_device(unsigned long encoded)
{
    return makedev((encoded >> 8) & 0xfff, (encoded & 0xff) | ((encoded >> 12) & 0xfff00));
}

// The device that the name /dev/tty stands for: the run's controlling
// terminal, the seventh field of /proc/self/stat (the fifth after the
// command's name, whose parentheses may hold any byte); 0 when there is none
// or it cannot be told.
dev_t controlling_terminal()
{
    std::FILE* about = std::fopen("/proc/self/stat", "re");
    if (about == nullptr) {
        return 0;
    }
    char line[1024] = {};
    const std::size_t got = std::fread(line, 1, sizeof line - 1, about);
    std::fclose(about);
    const char* const after_name = std::strrchr(line, ')');
    unsigned long terminal = 0;
    if (got == 0 || after_name == nullptr || std::sscanf(after_name + 1, " %*c %*d %*d %*d %lu", &terminal) != 1) {
        return 0;
    }
    return kernel_device(terminal);
}

// What a file found by a name or a descriptor is, for telling whether two
// writers meet there: a character device is the device it stands for,
// whatever node names it (/dev/pts/3, a node made with mknod). `terminal` is
// the device that an open descriptor is a terminal of, or 0: a descriptor
// opened through /dev/tty stays on the terminal that was the controlling one
// then, which the kernel tells, where the name /dev/tty stands for the
// controlling terminal now.
file_identity found_identity(const struct stat& status, dev_t terminal)
{
    if (!S_ISCHR(status.st_mode)) {
        return identity_of(status);
    }
    dev_t device = terminal != 0 ? terminal : status.st_rdev;
    if (device == makedev(5, 0)) {
        const dev_t own_terminal = controlling_terminal();
        device = own_terminal != 0 ? own_terminal : device;
    }
    // No file system has this device number: a device is never taken for a
    // file.
    constexpr std::uint64_t devices = UINT64_MAX;
    return {devices, static_cast<std::uint64_t>(device)};
}

}  // namespace

output_name open_output_name(const std::string& path)
{
    close_output_name();
    walk_end end = walk_name(path, walk_for::writing);
    folder = end.folder;
    name = end.name;
    entry = end.entry;
    descriptor = end.descriptor;
    if (end.error != 0 || end.refusal != nullptr) {
        return {output_plan::refuse, end.error, end.refusal, {}};
    }
    if (descriptor >= 0) {
        return plan_for_descriptor();
    }
    // A folder that may be read can be flushed after the rename, and shows
    // its default access control list.
    const int readable = reopen(folder, O_RDONLY | O_DIRECTORY);
    if (readable >= 0) {
        close(folder);
        folder = readable;
    }
    if (entry < 0) {
        return {output_plan::create, 0, nullptr, {}};
    }
    return plan_for_entry();
}

output_name open_standard_output()
{
    close_output_name();
    descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        return {output_plan::refuse, errno, nullptr, {}};
    }
    return plan_for_descriptor();
}

int open_in_place(std::FILE*& stream)
{
    int& writer = descriptor >= 0 ? descriptor : writable;
    if (writer < 0) {
        // A FIFO or a device, opened only now: a FIFO waits for its reader
        // here, as a shell's redirection would.
        writer = reopen(entry, O_WRONLY);
        if (writer < 0) {
            return errno;
        }
    }
    if (descriptor < 0 && S_ISREG(entry_status.st_mode) && ftruncate(writer, 0) != 0) {
        return errno;
    }
    stream = fdopen(writer, "wb");
    if (stream == nullptr) {
        return errno;
    }
    // The stream owns it now.
    writer = -1;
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

void keep_metadata(unsigned data_file_mode, unsigned data_file_group)
{
    if (writable >= 0) {
        copy_metadata(writable, new_copy, name);
    } else {
        give_new_file_mode(new_copy, data_file_mode, data_file_group);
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
        if (entry < 0 && link_new_copy(name) == 0) {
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
    close_and_forget(writable);
    close_and_forget(descriptor);
    close_and_forget(entry);
    close_and_forget(folder);
}

file_found file_at(const std::string& path)
{
    // Walked as a copy's name is, so that a name that leads to one of the
    // run's descriptors (/dev/fd/4) is told by that descriptor.
    walk_end end = walk_name(path, walk_for::writing);
    file_found found{false, file_kind::other, {}, false};
    struct stat status {};
    if (end.descriptor >= 0) {
        found = file_on(end.descriptor);
    } else if (end.entry >= 0 && fstat(end.entry, &status) == 0) {
        found = {true, kind_of(status.st_mode), found_identity(status, 0), false};
    }
    close_and_forget(end.descriptor);
    close_and_forget(end.entry);
    close_and_forget(end.folder);
    return found;
}

file_found file_on(int open_descriptor)
{
    struct stat status {};
    if (fstat(open_descriptor, &status) != 0) {
        return {false, file_kind::other, {}, false};
    }
    unsigned int terminal = 0;
    const bool is_terminal = isatty(open_descriptor) == 1;
    if (is_terminal && ioctl(open_descriptor, TIOCGDEV, &terminal) != 0) {
        terminal = 0;
    }
    return {true, kind_of(status.st_mode), found_identity(status, kernel_device(terminal)), is_terminal};
}
