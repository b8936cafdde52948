// The Windows steps of the cleaned copy's life: the new copy is a file of its
// own beside the one it replaces, put in place by MoveFileExW.
#include "files/platform.h"
#include "files/signals.h"
#include "files/windows/signal_cleanup.h"
#include "files/windows/wide_names.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

namespace {

std::string target_path;
bool target_exists = false;
bool target_regular = false;
// Where the copy is written before it replaces target_path; empty when it is
// written in place, or once it is renamed or removed.
std::wstring temporary_path;

// Tries at a temporary name that no other file has; a name can only be taken
// by a file left behind by an earlier process with the same id.
constexpr int max_name_attempts = 100;
// The longest file name (one part of a path) that common file systems take.
constexpr std::size_t max_file_name = 255;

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
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace

int open_output_name(const std::string& path, output_name& found)
{
    target_path = path;
    struct _stat64 status {};
    target_exists = _wstat64(wide(path).c_str(), &status) == 0;
    target_regular = (status.st_mode & S_IFMT) == S_IFREG;
    found = {target_exists, target_regular ? file_kind::regular : file_kind::other, {}};
    if (!target_exists) {
        return 0;
    }
    // Renaming needs no right to the file it replaces; writing to it in place
    // did, and a file that the user may not write to stays as it is.
    const HANDLE handle =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    found.identity = identity_of(handle);
    CloseHandle(handle);
    return 0;
}

const char* replacement_forbidden()
{
    return nullptr;
}

int open_in_place(std::FILE*& stream)
{
    stream = _wfopen(wide(target_path).c_str(), L"wb");
    return stream == nullptr ? errno : 0;
}

int create_new_copy(std::FILE*& stream)
{
    int descriptor = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < max_name_attempts && error == EEXIST; ++attempt) {
        temporary_path = wide(temporary_name(attempt));
        error = create_new_file(temporary_path, descriptor);
        if (error == 0) {
            remove_on_signal(temporary_path.c_str());
        }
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
// its copy must keep.
void keep_metadata() {}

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

int put_copy_in_place()
{
    if (MoveFileExW(temporary_path.c_str(), wide(target_path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return errno_of(GetLastError());
    }
    remove_on_signal(nullptr);
    temporary_path.clear();
    return 0;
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
