#include "tool/cleaned_copy.h"

#include "tool/failure_messages.h"
#include "tool/signals.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::FILE* stream = nullptr;
// The file that the copy replaces, or that it is written to in place.
std::string target_path;
// Where the copy is written before it replaces target_path; empty when it is
// written in place, or once it is renamed or removed.
std::string temporary_path;

// As many symbolic links as Linux follows in one name.
constexpr int max_link_hops = 40;
// Tries at a temporary name that no other file has; a name can only be taken
// by a file left behind by an earlier process with the same id.
constexpr int max_name_attempts = 100;
// The longest file name (one part of a path) that common file systems take.
constexpr std::size_t max_file_name = 255;

#ifdef _WIN32

using file_status = struct _stat64;
constexpr const char* path_separators = "/\\:";

// Names are UTF-8 (the manifest's code page), and go to the system as the
// UTF-16 it holds them in: its functions for narrow names take no more than
// 260 characters under Wine.
std::wstring wide(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), length);
    return text;
}

int status_of(const std::string& path, file_status& status)
{
    return _wstat64(wide(path).c_str(), &status);
}

bool is_regular(const file_status& status)
{
    return (status.st_mode & S_IFMT) == S_IFREG;
}

int errno_of(DWORD windows_error)
{
    switch (windows_error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

int process_id()
{
    return _getpid();
}

int check_writable(const std::string& path)
{
    const int descriptor = _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        return errno;
    }
    _close(descriptor);
    return 0;
}

// Creates the file, which must not exist yet. It may be removed while open,
// as an ending signal does while the copy goes on.
int create_new_file(const std::string& path, int& descriptor)
{
    const HANDLE handle =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        const int error = errno;
        CloseHandle(handle);
        DeleteFileW(wide(path).c_str());
        return error;
    }
    return 0;
}

// A file that Windows lets this run write to has no permission bits that
// its copy must keep.
int keep_owner_and_mode(int, const file_status&)
{
    return 0;
}

std::FILE* stream_on(int descriptor)
{
    return _fdopen(descriptor, "wb");
}

void close_descriptor(int descriptor)
{
    _close(descriptor);
}

int sync_stream(std::FILE* file)
{
    return _commit(_fileno(file)) == 0 ? 0 : errno;
}

int rename_over(const std::string& from, const std::string& to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : errno_of(GetLastError());
}

void remove_file(const std::string& path)
{
    DeleteFileW(wide(path).c_str());
}

#else

using file_status = struct stat;
constexpr const char* path_separators = "/";

int status_of(const std::string& path, file_status& status)
{
    return stat(path.c_str(), &status);
}

bool is_regular(const file_status& status)
{
    return S_ISREG(status.st_mode);
}

int process_id()
{
    return static_cast<int>(getpid());
}

int check_writable(const std::string& path)
{
    // Non-blocking, in case the file has become a FIFO since it was looked at.
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    close(descriptor);
    return 0;
}

int create_new_file(const std::string& path, int& descriptor)
{
    // With the access rights of any new file: the process's umask applies.
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    return descriptor < 0 ? errno : 0;
}

// The copy keeps the permission bits of the file it replaces, and its owner
// and group where the run may set them (as root may). A copy that has another
// owner than the file does not keep the set-user-ID and set-group-ID bits.
int keep_owner_and_mode(int descriptor, const file_status& replaced)
{
    const bool owner_kept = fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0;
    mode_t mode = replaced.st_mode & 07777;
    if (!owner_kept) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    return fchmod(descriptor, mode) == 0 ? 0 : errno;
}

std::FILE* stream_on(int descriptor)
{
    return fdopen(descriptor, "wb");
}

void close_descriptor(int descriptor)
{
    close(descriptor);
}

int sync_stream(std::FILE* file)
{
    return fsync(fileno(file)) == 0 ? 0 : errno;
}

int rename_over(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const std::string& path)
{
    unlink(path.c_str());
}

#endif

// Follows symbolic links from `name` to the name of what they lead to. The
// copy then replaces that file, and the links stay as they are.
int follow_links(const std::string& name, std::string& target)
{
    // Names are UTF-8 wherever they come from (on Windows by the manifest's
    // code page); a path made from a plain narrow string would take them for
    // the local code page.
    fs::path path = fs::u8path(name);
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            target = path.u8string();
            return 0;
        }
        const fs::path link = fs::read_symlink(path, error);
        if (error) {
            return error.value();
        }
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return ELOOP;
}

// The target's name with the process id and ".tmp" appended, so that a user
// who finds it (after the process was killed) knows what it is; a name too
// long to take the ending is cut short first.
std::string temporary_name(int attempt)
{
    std::string ending = "." + std::to_string(process_id());
    if (attempt > 0) {
        ending += "-" + std::to_string(attempt);
    }
    ending += ".tmp";
    const std::size_t separator = target_path.find_last_of(path_separators);
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    std::string name = target_path;
    if (name.size() - name_start + ending.size() > max_file_name) {
        name.resize(name_start + max_file_name - ending.size());
    }
    return name + ending;
}

// Creates the temporary file beside the target. An ending signal that comes
// once it exists removes it.
int create_temporary_file(int& descriptor)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_path = temporary_name(attempt);
        hold_signals();
        error = create_new_file(temporary_path, descriptor);
        if (error == 0) {
            remove_on_signal(temporary_path.c_str());
        }
        release_signals();
    }
    return error;
}

}  // namespace

std::FILE* open_cleaned_copy(const std::string& output_path)
{
    int error = follow_links(output_path, target_path);
    if (error != 0) {
        say_failure("open", output_path, error);
        return nullptr;
    }
    file_status replaced{};
    const bool replaces = status_of(target_path, replaced) == 0;
    if (replaces && !is_regular(replaced)) {
        stream = std::fopen(output_path.c_str(), "wb");
        if (stream == nullptr) {
            say_failure("open", output_path, errno);
        }
        return stream;
    }
    // Renaming needs no right to the file it replaces; writing to it in place
    // did, and a file that the user may not write to stays as it is.
    error = replaces ? check_writable(target_path) : 0;
    if (error != 0) {
        say_failure("open", output_path, error);
        return nullptr;
    }
    int descriptor = -1;
    error = create_temporary_file(descriptor);
    if (error != 0) {
        say_failure("create", temporary_path, error);
        temporary_path.clear();
        return nullptr;
    }
    error = replaces ? keep_owner_and_mode(descriptor, replaced) : 0;
    if (error == 0) {
        stream = stream_on(descriptor);
        error = stream == nullptr ? errno : 0;
    }
    if (error != 0) {
        close_descriptor(descriptor);
        say_failure("create", temporary_path, error);
        discard_cleaned_copy();
    }
    return stream;
}

int sync_cleaned_copy()
{
    return temporary_path.empty() ? 0 : sync_stream(stream);
}

int close_cleaned_copy()
{
    errno = 0;
    const int error = std::fclose(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
    stream = nullptr;
    return error;
}

int put_cleaned_copy_in_place()
{
    if (temporary_path.empty()) {
        return 0;
    }
    int error = EINTR;
    hold_signals();
    if (!signal_held()) {
        error = rename_over(temporary_path, target_path);
        if (error == 0) {
            remove_on_signal(nullptr);
            temporary_path.clear();
        }
    }
    release_signals();
    return error;
}

void discard_cleaned_copy()
{
    if (temporary_path.empty()) {
        return;
    }
    remove_file(temporary_path);
    hold_signals();
    remove_on_signal(nullptr);
    release_signals();
    temporary_path.clear();
}
