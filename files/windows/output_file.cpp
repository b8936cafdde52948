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
#include <windows.h>

namespace {

std::string target_path;
// The target open for writing, for a copy written in place;
// INVALID_HANDLE_VALUE when there is none, or once a stream owns it.
HANDLE target = INVALID_HANDLE_VALUE;
// The copy goes to standard output, where it stands.
bool on_standard_output = false;
bool target_regular = false;
// The attributes of the file replaced that its copy keeps.
DWORD kept_attributes = 0;
constexpr DWORD attributes_to_keep =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Where the copy is written before it replaces target_path; empty when it is
// written in place, or once it is renamed or removed.
std::wstring temporary_path;
// The new copy, when open_output_name made it to learn whether the folder
// takes one: its descriptor until create_new_copy hands it over, or why it
// could not be made.
int new_copy = -1;
int new_copy_error = 0;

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

// Drops the bytes of a last character that `name` holds only part of: its
// UTF-8 lead byte says how many it has.
void cut_to_whole_characters(std::string& name, std::size_t from)
{
    std::size_t lead = name.size();
    while (lead > from && (static_cast<unsigned char>(name[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead == from) {
        return;
    }
    const auto byte = static_cast<unsigned char>(name[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (name.size() - (lead - 1) < length) {
        name.resize(lead - 1);
    }
}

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
        cut_to_whole_characters(name, name_start);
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

// Makes the new copy beside the target, under a temporary name, where an
// ending signal removes it. Returns the system's reason when it cannot.
int make_new_copy()
{
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_path = wide(temporary_name(attempt));
        hold_signals();
        error = create_new_file(temporary_path, new_copy);
        if (error == 0) {
            remove_on_signal(temporary_path.c_str());
        }
        release_signals();
    }
    if (error != 0) {
        temporary_path.clear();
    }
    return error;
}

// Opens the file for `access` and closes it at once. Returns the system's
// error, or ERROR_SUCCESS.
DWORD try_open(const std::wstring& path, DWORD access)
{
    const HANDLE handle = CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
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
    return try_open(wide(target_path), DELETE) == ERROR_ACCESS_DENIED ? EACCES : EBUSY;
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

// Whether the system takes the name for a device (NUL, CON, COM1, LPT1,
// CONIN$, and "nul.txt" where the system reserves such names with any
// ending) or a name in the device namespace (\\.\pipe\...): its full form
// is then \\.\NAME. Such a name has no folder to make a new copy in, and a
// file named after it would be the device again.
bool names_a_device(const std::wstring& name)
{
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(name.c_str(), length, full.data(), nullptr) == 0) {
        return false;
    }
    return full.compare(0, 4, L"\\\\.\\") == 0;
}

// Opens the target for writing, as it stands, creating nothing. Returns the
// system's reason when it cannot be.
DWORD open_target(const std::wstring& name)
{
    target = CreateFileW(name.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    return target == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

void close_target()
{
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
        target = INVALID_HANDLE_VALUE;
    }
}

output_name refused(int error)
{
    return {output_plan::refuse, error, nullptr, {}};
}

// What becomes of the file open at `file`: written in place, unless it is a
// regular file, which is replaced. A folder is no copy's name, as on Linux.
output_name found_at(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    const file_kind kind = kind_of(file, information);
    target_regular = kind == file_kind::regular;
    kept_attributes = information.dwFileAttributes & attributes_to_keep;
    if (kind == file_kind::directory) {
        return refused(EISDIR);
    }
    return {target_regular ? output_plan::replace : output_plan::in_place, 0, nullptr, identity_of(file)};
}

// A device is written in place, as on Linux, or refused at once: where it
// cannot be opened for writing (CON is the console's input or its output by
// the access asked for), or where it fails even an empty write, as the
// console's input (CONIN$) does.
output_name open_device(const std::wstring& name)
{
    const DWORD reason = open_target(name);
    if (target == INVALID_HANDLE_VALUE) {
        // CON, CONIN$ and CONOUT$ where the run has no console, as /dev/tty
        // where it has no terminal.
        return refused(reason == ERROR_INVALID_HANDLE ? ENXIO : errno_of(reason));
    }
    DWORD written = 0;
    if (GetFileType(target) == FILE_TYPE_CHAR && WriteFile(target, "", 0, &written, nullptr) == 0) {
        return refused(errno_of(GetLastError()));
    }
    return found_at(target);
}

// Why a name that leads to no file cannot be given to the new copy, or 0.
// The system tells a name too long for its folder as not found (Wine) or
// as not valid, and takes it only when the copy is put in place: it is
// measured here, before the copy begins, against the longest name that
// common file systems take. A name that ends in a separator is a folder's,
// and that folder is not there.
int new_name_error(DWORD reason)
{
    if (reason != ERROR_FILE_NOT_FOUND && reason != ERROR_INVALID_NAME) {
        return errno_of(reason);
    }
    const std::size_t separator = target_path.find_last_of(path_separators);
    const std::wstring final_name = wide(target_path.substr(separator == std::string::npos ? 0 : separator + 1));
    if (final_name.size() > max_file_name) {
        return ENAMETOOLONG;
    }
    if (final_name.empty()) {
        return ENOENT;
    }
    return reason == ERROR_FILE_NOT_FOUND ? 0 : errno_of(reason);
}

}  // namespace

output_name open_output_name(const std::string& path)
{
    on_standard_output = false;
    target_path = followed(path);
    const std::wstring name = wide(target_path);
    target_regular = false;
    kept_attributes = 0;
    new_copy_error = 0;
    if (names_a_device(name)) {
        return open_device(name);
    }
    const HANDLE looked = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (looked == INVALID_HANDLE_VALUE) {
        const int error = new_name_error(GetLastError());
        return error != 0 ? refused(error) : output_name{output_plan::create, 0, nullptr, {}};
    }
    output_name found = found_at(looked);
    CloseHandle(looked);
    if (found.plan == output_plan::refuse) {
        return found;
    }
    // Renaming needs no right to the file it replaces; writing to it in place
    // did, and a file that the user may not write to (read-only among them)
    // stays as it is. A program that holds the file without letting others
    // write it does not make it unwritable: the rename waits for it.
    const DWORD reason = open_target(name);
    if (target == INVALID_HANDLE_VALUE && reason != ERROR_SHARING_VIOLATION) {
        return refused(errno_of(reason));
    }
    if (found.plan == output_plan::replace) {
        // Whether the folder takes a new file is known for sure only by
        // making one there (a look at its rights misses a server's rights on
        // its share, and Wine grants any open of a folder): the new copy is
        // made here, and create_new_copy hands it over.
        new_copy_error = make_new_copy();
        if (new_copy_error == EACCES) {
            found = {output_plan::in_place, 0, "its folder may not be written to", found.identity};
        }
    }
    return found;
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
        const int error = stream == nullptr ? errno : 0;
        if (stream == nullptr && descriptor >= 0) {
            _close(descriptor);
        }
        return error;
    }
    if (target == INVALID_HANDLE_VALUE) {
        // Another program holds the file and lets no one else write to it.
        return EBUSY;
    }
    if (target_regular && SetEndOfFile(target) == 0) {
        return errno_of(GetLastError());
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(target), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        return errno;
    }
    target = INVALID_HANDLE_VALUE;
    stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int error = errno;
        _close(descriptor);
        return error;
    }
    return 0;
}

int create_new_copy(std::FILE*& stream)
{
    // The copy replaces the target, and never writes to it.
    close_target();
    if (new_copy < 0 && new_copy_error == 0) {
        new_copy_error = make_new_copy();
    }
    if (new_copy_error != 0) {
        return new_copy_error;
    }
    stream = _fdopen(new_copy, "wb");
    if (stream == nullptr) {
        const int error = errno;
        _close(new_copy);
        new_copy = -1;
        return error;
    }
    // The stream owns it now.
    new_copy = -1;
    return 0;
}

// A file that Windows lets this run write to has no permission bits that
// its copy must keep; a hidden or system file stays one.
void keep_metadata(unsigned, unsigned)
{
    if (kept_attributes != 0 && !temporary_path.empty()) {
        SetFileAttributesW(temporary_path.c_str(), kept_attributes);
    }
}

int sync_copy(std::FILE* stream)
{
    // A device or a pipe written in place has nothing to make durable.
    if (temporary_path.empty() && !target_regular) {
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

void close_output_name()
{
    close_target();
    // A new copy made to learn whether its folder takes one, and never
    // handed over: the copy was not begun.
    if (new_copy >= 0) {
        _close(new_copy);
        new_copy = -1;
        std::string left;
        remove_new_copy(left);
    }
}

// Only a file on a disk has an identity to compare; a pipe is told as
// nothing found, and a console as a terminal of no identity (a process has
// one console).
file_found file_at(const std::string& path)
{
    // A device or a named pipe is not opened to be looked at: the look would
    // take a pipe's one instance, or act on the device.
    if (names_a_device(wide(path))) {
        return {false, file_kind::other, {}, false};
    }
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {false, file_kind::other, {}, false};
    }
    const bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
    const file_found found{on_disk, file_kind::regular, identity_of(file), false};
    CloseHandle(file);
    return found;
}

file_found file_on(int descriptor)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    const bool on_disk = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
    DWORD console_mode = 0;
    const bool console = file != INVALID_HANDLE_VALUE && GetConsoleMode(file, &console_mode) != 0;
    return {on_disk || console, console ? file_kind::device : file_kind::regular,
            on_disk ? identity_of(file) : file_identity{}, console};
}
