// The Windows steps of the cleaned copy's life: the new copy is a file of its
// own beside the one it replaces, put in place by MoveFileExW.
#include "files/platform.h"
#include "files/signals.h"
#include "files/windows/signal_cleanup.h"
#include "files/windows/wide_names.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

namespace {

std::string target_path;
// The copy goes to standard output, where it stands.
bool on_standard_output = false;
bool target_exists = false;
bool target_regular = false;
// The attributes of the file replaced that its copy keeps.
DWORD kept_attributes = 0;
constexpr DWORD attributes_to_keep =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Where the copy is written before it replaces target_path; empty when it is
// written in place, or once it is renamed or removed.
std::wstring temporary_path;

// Tries at a temporary name that no other file has; a name can only be taken
// by a file left behind by an earlier process with the same id.
constexpr int max_name_attempts = 100;
// The longest file name (one part of a path) that common file systems take.
constexpr std::size_t max_file_name = 255;
// A rename over a file that another program has open fails; virus scanners,
// the search indexer, sync clients and other runs' own checks hold it for
// moments, so the rename is tried again for this long, with pauses growing
// to the longest.
constexpr DWORD rename_patience_ms = 5000;
constexpr DWORD longest_pause_ms = 500;

// Every sharing flag: the tool's own looks at a file never stand in the way
// of another program, nor of another run's rename.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The target's name with the process id and ".tmp" appended, so that a user
// who finds it (after the process was killed) knows what it is; a name too
// long to take the ending is cut short first.
std::string temporary_name(int attempt)
{
    std::string ending = "." + std::to_string(_getpid());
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

// Creates the file, which must not exist yet. It may be removed while open,
// as an ending signal does while the copy goes on.
int create_new_file(const std::wstring& path, int& descriptor)
{
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        const int error = errno;
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        return error;
    }
    return 0;
}

// Opens the file for `access` and closes it at once. Returns the system's
// error, or ERROR_SUCCESS.
DWORD try_open(const std::wstring& path, DWORD access, file_identity* identity)
{
    const HANDLE handle = CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (identity != nullptr) {
        *identity = identity_of(handle);
    }
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

// Why a rename over the target failed for good. A file that this run may
// remove, and so replace, but could not is held open by another program.
int rename_failure(DWORD reason)
{
    if (reason != ERROR_ACCESS_DENIED && reason != ERROR_SHARING_VIOLATION) {
        return errno_of(reason);
    }
    return try_open(wide(target_path), DELETE, nullptr) == ERROR_ACCESS_DENIED ? EACCES : EBUSY;
}

// The file that a symbolic link leads to, by its full name; the copy then
// replaces that file and the link stays, as on Linux. Any other name is
// left as it is.
std::string followed(const std::string& path)
{
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring final_name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, final_name.data(), static_cast<DWORD>(final_name.size()), 0);
    if (length >= final_name.size()) {
        final_name.resize(length);
        length = GetFinalPathNameByHandleW(file, final_name.data(), static_cast<DWORD>(final_name.size()), 0);
    }
    CloseHandle(file);
    if (length == 0 || length >= final_name.size()) {
        return path;
    }
    final_name.resize(length);
    return narrow(final_name);
}

}  // namespace

output_name open_output_name(const std::string& path)
{
    on_standard_output = false;
    target_path = followed(path);
    const std::wstring name = wide(target_path);
    struct _stat64 status {};
    target_exists = _wstat64(name.c_str(), &status) == 0;
    target_regular = (status.st_mode & S_IFMT) == S_IFREG;
    if (!target_exists) {
        return {output_plan::create, 0, nullptr, {}};
    }
    file_identity identity{};
    const DWORD looked = try_open(name, FILE_READ_ATTRIBUTES, &identity);
    if (looked != ERROR_SUCCESS) {
        return {output_plan::refuse, errno_of(looked), nullptr, {}};
    }
    kept_attributes = GetFileAttributesW(name.c_str()) & attributes_to_keep;
    // Renaming needs no right to the file it replaces; writing to it in place
    // did, and a file that the user may not write to (read-only among them)
    // stays as it is. A program that holds the file without letting others
    // write it does not make it unwritable: the rename waits for it.
    const DWORD opened = try_open(name, GENERIC_WRITE, nullptr);
    if (opened != ERROR_SUCCESS && opened != ERROR_SHARING_VIOLATION) {
        return {output_plan::refuse, errno_of(opened), nullptr, {}};
    }
    return {target_regular ? output_plan::replace : output_plan::in_place, 0, nullptr, identity};
}

output_name open_standard_output()
{
    on_standard_output = true;
    return {output_plan::in_place, 0, nullptr, identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(1)))};
}

int open_in_place(std::FILE*& stream)
{
    if (on_standard_output) {
        const int descriptor = _dup(1);
        stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
        if (stream == nullptr && descriptor >= 0) {
            _close(descriptor);
        }
        return stream == nullptr ? errno : 0;
    }
    stream = _wfopen(wide(target_path).c_str(), L"wb");
    return stream == nullptr ? errno : 0;
}

int create_new_copy(std::FILE*& stream)
{
    int descriptor = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_path = wide(temporary_name(attempt));
        hold_signals();
        error = create_new_file(temporary_path, descriptor);
        if (error == 0) {
            remove_on_signal(temporary_path.c_str());
        }
        release_signals();
    }
    if (error != 0) {
        temporary_path.clear();
        return error;
    }
    stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        error = errno;
        _close(descriptor);
        return error;
    }
    return 0;
}

// A file that Windows lets this run write to has no permission bits that
// its copy must keep; a hidden or system file stays one.
void keep_metadata(unsigned)
{
    if (kept_attributes != 0 && !temporary_path.empty()) {
        SetFileAttributesW(temporary_path.c_str(), kept_attributes);
    }
}

int sync_copy(std::FILE* stream)
{
    if (temporary_path.empty()) {
        return 0;
    }
    return _commit(_fileno(stream)) == 0 ? 0 : errno;
}

int close_copy(std::FILE* stream)
{
    errno = 0;
    return std::fclose(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
}

// Called with the signals held; they are let in while the run waits.
int put_copy_in_place()
{
    const std::wstring target = wide(target_path);
    DWORD pause = 10;
    for (DWORD waited = 0;; waited += pause, pause = std::min(2 * pause, longest_pause_ms)) {
        if (MoveFileExW(temporary_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
            0) {
            remove_on_signal(nullptr);
            temporary_path.clear();
            return 0;
        }
        const DWORD reason = GetLastError();
        const bool held_open = reason == ERROR_ACCESS_DENIED || reason == ERROR_SHARING_VIOLATION;
        if (!held_open || waited >= rename_patience_ms) {
            return rename_failure(reason);
        }
        release_signals();
        Sleep(pause);
        hold_signals();
    }
}

int sync_folder()
{
    return 0;
}

int remove_new_copy(std::string& what)
{
    if (temporary_path.empty()) {
        return 0;
    }
    remove_on_signal(nullptr);
    const bool removed = DeleteFileW(temporary_path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    const int error = removed ? 0 : errno_of(GetLastError());
    if (!removed) {
        what = temporary_name(0);
    }
    temporary_path.clear();
    return error;
}

void close_output_name() {}

// Only a file on a disk has an identity to compare; a pipe or a console is
// told as nothing found.
file_found file_at(const std::string& path)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {false, file_kind::other, {}};
    }
    const bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
    const file_found found{on_disk, file_kind::regular, identity_of(file)};
    CloseHandle(file);
    return found;
}

file_found file_on(int descriptor)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    const bool on_disk = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
    return {on_disk, file_kind::regular, on_disk ? identity_of(file) : file_identity{}};
}
