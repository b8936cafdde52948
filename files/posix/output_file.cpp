// The POSIX steps of the cleaned copy's life. Every name is resolved by the
// kernel, never by reading a link and acting on its text: the copy's name is
// opened as given, and whatever is replaced is the file that open reached.
// Every later step works relative to the open folder of that file, so that a
// long path, or the folder being renamed meanwhile, plays no part.
#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/metadata.h"
#include "files/posix/signal_cleanup.h"
#include "files/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open of the copy's name: the file the copy replaces, or the one it is
// written to in place.
int target = -1;
struct stat target_status {};
// The target was created here, empty and open to no one, by following a
// link that led nowhere: it is replaced like any other, and removed if the
// copy is not put in place.
bool target_is_placeholder = false;

// The folder that holds the target's name, and that name.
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

// As many symbolic links as Linux follows in one name.
constexpr int max_link_hops = 40;
// Tries at a temporary name that no other file has; a name can only be taken
// by a file left behind by an earlier process with the same id.
constexpr int max_name_attempts = 100;

int close_and_forget(int& descriptor)
{
    const int error = descriptor >= 0 && close(descriptor) != 0 ? errno : 0;
    descriptor = -1;
    return error;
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

// Opens a folder readable where it may be, so that it can be flushed and
// asked for its flags; else only as a place to resolve names in.
int open_folder(int at, const std::string& path)
{
    const int readable = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return readable >= 0 ? readable : openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string link_text(int at, const std::string& link)
{
    std::string text(4096, '\0');
    const ssize_t length = readlinkat(at, link.c_str(), text.data(), text.size());
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

// Finds the folder and name under which the target lies, from the folder and
// name of the path given, through its links. The links' text is only a guide:
// the name found must hold the very file that the kernel opened.
bool locate_target()
{
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat entry {};
        if (name.empty() || fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (!S_ISLNK(entry.st_mode)) {
            return same_file(identity_of(entry), identity_of(target_status));
        }
        std::string folder_path;
        split_path(link_text(folder, name), folder_path, name);
        const int next = open_folder(folder, folder_path);
        close_and_forget(folder);
        folder = next;
        if (folder < 0) {
            return false;
        }
    }
    return false;
}

// A link that leads to no file: the kernel follows it to create the file,
// with its link protection, as a write through the name would. The file is
// made empty and open to no one, and stands for the copy until it is
// replaced.
int create_placeholder(const std::string& path)
{
    hold_signals();
    target = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    int error = target < 0 ? errno : 0;
    if (error == 0 && fstat(target, &target_status) != 0) {
        error = errno;
    }
    // Unless another run made the file meanwhile.
    target_is_placeholder = error == 0 && target_status.st_size == 0 && (target_status.st_mode & 07777) == 0 &&
                            target_status.st_uid == geteuid();
    if (error == 0 && !locate_target()) {
        error = ESTALE;
    }
    if (error == 0 && target_is_placeholder) {
        remove_on_signal(removal_slot::placeholder, folder, name.c_str());
    }
    release_signals();
    return error;
}

// The name does not lead to a file: a new one is to be made there, unless a
// link leads nowhere, when the kernel decides whether it may be followed.
int prepare_new_name(const std::string& path, output_name& found)
{
    struct stat entry {};
    if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        const int error = create_placeholder(path);
        found = {error == 0, file_kind::regular, identity_of(target_status)};
        return error;
    }
    const long longest = fpathconf(folder, _PC_NAME_MAX);
    if (name.empty() || name == "." || name == "..") {
        return EISDIR;
    }
    return longest > 0 && name.size() > static_cast<std::size_t>(longest) ? ENAMETOOLONG : 0;
}

int open_target(const std::string& path)
{
    target = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (target < 0 && errno == ENXIO) {
        // A FIFO that no one reads yet: the copy waits for its reader.
        target = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    return target < 0 ? errno : 0;
}

// Why the file cannot be replaced by a rename that the system would refuse,
// known from its folder: a sticky folder lets only the owners of the file or
// of the folder rename over the file, an append-only or immutable folder
// lets no one, and a file mounted over a name cannot be renamed over.
const char* rename_refused()
{
    struct stat folder_status {};
    fstat(folder, &folder_status);
    const uid_t user = geteuid();
    if ((folder_status.st_mode & S_ISVTX) != 0 && user != 0 && folder_status.st_uid != user &&
        target_status.st_uid != user) {
        return "its folder is sticky and the file belongs to another user";
    }
    int flags = 0;
    if (ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return (flags & FS_IMMUTABLE_FL) != 0 ? "its folder is immutable" : "its folder is append-only";
    }
    struct statx extended {};
    const bool knows_mounts = statx(target, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) == 0 &&
                              (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    if (knows_mounts ? (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                     : folder_status.st_dev != target_status.st_dev) {
        return "it is a mount point";
    }
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return "its folder may not be written to";
    }
    return nullptr;
}

// The target's name with the process id and ".tmp" appended, so that a user
// who finds it (after the process was killed) knows what it is; a name too
// long for the file system to take the ending is cut short first.
std::string temporary_name_for(int attempt)
{
    std::string ending = "." + std::to_string(getpid());
    if (attempt > 0) {
        ending += "-" + std::to_string(attempt);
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
        temporary_name = temporary_name_for(attempt);
        hold_signals();
        new_copy = openat(folder, temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = new_copy < 0 ? errno : 0;
        if (error == 0) {
            remove_on_signal(removal_slot::new_copy, folder, temporary_name.c_str());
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
int link_under_temporary_name()
{
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_name = temporary_name_for(attempt);
        error = link_new_copy(temporary_name);
    }
    if (error != 0) {
        temporary_name.clear();
        return error;
    }
    remove_on_signal(removal_slot::new_copy, folder, temporary_name.c_str());
    return 0;
}

}  // namespace

int open_output_name(const std::string& path, output_name& found)
{
    std::string folder_path;
    split_path(path, folder_path, name);
    int error = open_target(path);
    if (error != 0 && error != ENOENT) {
        return error;
    }
    folder = open_folder(AT_FDCWD, folder_path);
    if (folder < 0) {
        const int folder_error = errno;
        close_output_name();
        return folder_error;
    }
    if (error == ENOENT) {
        found = {false, file_kind::regular, {}};
        return prepare_new_name(path, found);
    }
    if (fstat(target, &target_status) != 0) {
        return errno;
    }
    found = {true, kind_of(target_status.st_mode), identity_of(target_status)};
    if (found.kind == file_kind::regular && !locate_target()) {
        forbidden = "the file it leads to cannot be replaced by its name";
    }
    return 0;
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
    // The stream owns it now, and a file made for the copy stays.
    target = -1;
    hold_signals();
    remove_on_signal(removal_slot::placeholder, -1, nullptr);
    release_signals();
    target_is_placeholder = false;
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
    if (target >= 0 && !target_is_placeholder) {
        copy_metadata(target, new_copy, name);
    } else {
        give_new_file_mode(new_copy);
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
        // directly; else it is linked in beside it and renamed over it.
        const bool linked = target < 0 && link_new_copy(name) == 0;
        if (linked) {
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
    remove_on_signal(removal_slot::new_copy, -1, nullptr);
    remove_on_signal(removal_slot::placeholder, -1, nullptr);
    temporary_name.clear();
    target_is_placeholder = false;
    return 0;
}

int sync_folder()
{
    if (fsync(folder) == 0 || errno == EBADF || errno == EINVAL) {
        return 0;
    }
    return errno;
}

int remove_new_copy(std::string& what)
{
    int error = 0;
    hold_signals();
    if (!temporary_name.empty() && unlinkat(folder, temporary_name.c_str(), 0) != 0 && errno != ENOENT) {
        error = errno;
        what = temporary_name;
    }
    struct stat entry {};
    if (target_is_placeholder && fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(identity_of(entry), identity_of(target_status)) && unlinkat(folder, name.c_str(), 0) != 0 &&
        error == 0) {
        error = errno;
        what = name;
    }
    remove_on_signal(removal_slot::new_copy, -1, nullptr);
    remove_on_signal(removal_slot::placeholder, -1, nullptr);
    release_signals();
    temporary_name.clear();
    target_is_placeholder = false;
    return error;
}

void close_output_name()
{
    close_and_forget(new_copy);
    close_and_forget(target);
    close_and_forget(folder);
    forbidden = nullptr;
}
