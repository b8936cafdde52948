// The Windows side of the command line, the standard streams, the data file
// and error texts. Names are UTF-8 within the tool, taken from the UTF-16
// command line and handed to the system as the UTF-16 it holds them in,
// never through the functions for narrow names: those use the ANSI code page
// where the manifest's UTF-8 does not apply (before Windows 10 1903), with
// best-fit look-alikes, and take no more than 260 characters under Wine.
#include "files/platform.h"
#include "files/windows/wide_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <windows.h>

const char* const path_separators = "/\\:";
const char* const error_line_end = "\r\n";
const char* const null_device = "NUL";
const char* const usage_reference = "see \"Usage\" in skerrow's README";

std::wstring wide(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), length);
    return text;
}

std::string narrow(const std::wstring& text)
{
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), name.data(), length, nullptr, nullptr);
    return name;
}

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** const wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_arguments == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(narrow(wide_arguments[i]));
    }
    LocalFree(wide_arguments);
    return arguments;
}

// "/?" and "/h" are how Windows programs are asked for help; a path that
// starts at the root ("/data/x") has a further separator.
bool looks_like_option(const std::string& argument)
{
    return argument.rfind('-', 0) == 0 ||
           (argument.rfind('/', 0) == 0 && argument.find_first_of("/\\", 1) == std::string::npos);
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
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    // A pipe whose reader has gone: Windows says no data, Wine not connected.
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

std::string error_text(int error)
{
    // Not a reason the C runtime gives: another program holds the file open
    // without sharing it, or a rename waited for one that it held, and no
    // longer.
    if (error == EBUSY) {
        return "it is in use by another program";
    }
    return std::strerror(error);
}

namespace {

HANDLE handle_of(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A console shows UTF-8 bytes right only when each character reaches it in
// one write and its output code page is UTF-8, which the C runtime's streams
// and other programs cannot be relied on for; as UTF-16 the text shows as it
// is whatever the code page, which is left as it was.
int write_to_console(HANDLE console, const std::string& text)
{
    const std::wstring characters = wide(text);
    DWORD written = 0;
    if (WriteConsoleW(console, characters.data(), static_cast<DWORD>(characters.size()), &written, nullptr) == 0) {
        return errno_of(GetLastError());
    }
    return 0;
}

}  // namespace

void write_error_line(const std::string& text)
{
    const std::string line = text + "\r\n";
    const HANDLE handle = handle_of(stderr);
    if (is_console(handle)) {
        write_to_console(handle, line);
    } else {
        // Unbuffered, the C runtime's stream may hand it over in pieces.
        _write(_fileno(stderr), line.data(), static_cast<unsigned>(line.size()));
    }
}

int write_standard_output(const std::string& text)
{
    const HANDLE handle = handle_of(stdout);
    errno = 0;
    if (is_console(handle)) {
        // What the stream holds (removal messages) goes first.
        return std::fflush(stdout) == 0 ? write_to_console(handle, text) : errno != 0 ? errno : EIO;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int write_standard_error(const std::string& text)
{
    const HANDLE handle = handle_of(stderr);
    if (is_console(handle)) {
        return write_to_console(handle, text);
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stderr) == text.size()) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

// The C runtime tells a pipe whose reader has gone as EINVAL, keeping the
// system's own reason, from the write that failed, beside it.
int standard_output_failure(int error)
{
    return error == EINVAL && errno_of(static_cast<DWORD>(_doserrno)) == EPIPE ? EPIPE : error;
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

file_kind kind_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information)
{
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
        return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::directory
                                                                              : file_kind::regular;
    case FILE_TYPE_PIPE:
        return file_kind::fifo;
    case FILE_TYPE_CHAR:
        return file_kind::device;
    default:
        return file_kind::other;
    }
}

void begin_console_streams()
{
    // A text-mode stream would turn each "\r\n" into "\r\r\n". The lines on
    // standard error carry their own CR LF too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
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

namespace {

// A data file open at `file`, which the stream takes over where it is a
// regular file or a pipe.
opened_input opened_at(HANDLE file)
{
    opened_input opened{nullptr, file_kind::other, {}, 0, 0, 0, 0, nullptr};
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    opened.kind = kind_of(file, information);
    opened.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    opened.identity = identity_of(file);
    if (opened.kind != file_kind::regular && opened.kind != file_kind::fifo) {
        CloseHandle(file);
        return opened;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    opened.stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "rb");
    if (opened.stream == nullptr) {
        opened.error = errno;
        if (descriptor < 0) {
            CloseHandle(file);
        } else {
            _close(descriptor);
        }
    }
    return opened;
}

}  // namespace

opened_input open_input(const std::string& path)
{
    // Opened as a folder would be too, so that a folder is told as one; others
    // may go on reading, writing, renaming and removing the file meanwhile.
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        opened_input opened{nullptr, file_kind::other, {}, 0, 0, 0, 0, nullptr};
        opened.error = errno_of(GetLastError());
        return opened;
    }
    return opened_at(file);
}

opened_input open_standard_input()
{
    HANDLE file = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    if (DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &file, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
        0) {
        opened_input opened{nullptr, file_kind::other, {}, 0, 0, 0, 0, nullptr};
        opened.error = errno_of(GetLastError());
        return opened;
    }
    return opened_at(file);
}
