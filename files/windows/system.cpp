// The Windows side of the standard streams, the data file and error texts.
// Names are UTF-8 (the manifest's code page), and go to the system as the
// UTF-16 it holds them in: its functions for narrow names take no more than
// 260 characters under Wine.
#include "files/platform.h"
#include "files/windows/wide_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const char* const path_separators = "/\\:";
const char* const null_device = "NUL";

std::wstring wide(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), length);
    return text;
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

std::string error_text(int error)
{
    return std::strerror(error);
}

void write_error_line(const std::string& text)
{
    const std::string line = text + "\r\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool descriptor_is_closed(int descriptor)
{
    // -2: the descriptor has no stream, as when the process was started
    // without that standard handle.
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle == -1 || handle == -2;
}

int open_null_device(int descriptor)
{
    return _open(null_device, descriptor == 0 ? _O_RDONLY : _O_WRONLY);
}

int move_descriptor(int from, int to)
{
    const int error = _dup2(from, to) < 0 ? errno : 0;
    _close(from);
    return error;
}

namespace {

// The console's output code page before the run; 0 while it is unchanged.
UINT saved_code_page = 0;

file_kind kind_of(unsigned short mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return file_kind::regular;
    case S_IFIFO:
        return file_kind::fifo;
    case S_IFDIR:
        return file_kind::directory;
    case S_IFCHR:
        return file_kind::device;
    default:
        return file_kind::other;
    }
}

}  // namespace

void begin_console_streams()
{
    // A text-mode stream would turn each "\r\n" into "\r\r\n". The lines on
    // standard error carry their own CR LF too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The names are UTF-8 bytes, as on Linux; a console shows them as such
    // only with its output code page set to UTF-8.
    if (_isatty(_fileno(stdout)) != 0) {
        saved_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

void end_console_streams()
{
    if (saved_code_page != 0) {
        SetConsoleOutputCP(saved_code_page);
    }
}

file_identity identity_of(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
        return {};
    }
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

opened_input open_input(const std::string& path)
{
    opened_input opened{nullptr, file_kind::other, {}, 0, 0};
    std::FILE* const stream = _wfopen(wide(path).c_str(), L"rb");
    if (stream == nullptr) {
        opened.error = errno;
        return opened;
    }
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0) {
        opened.error = errno;
        std::fclose(stream);
        return opened;
    }
    opened.kind = kind_of(status.st_mode);
    opened.size = static_cast<std::uint64_t>(status.st_size);
    opened.identity = identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    if (opened.kind == file_kind::regular || opened.kind == file_kind::fifo) {
        opened.stream = stream;
    } else {
        std::fclose(stream);
    }
    return opened;
}
