// The POSIX side of the standard streams, the data file and error texts.
#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/reopen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const path_separators = "/";
const char* const error_line_end = "\n";
const char* const null_device = "/dev/null";

std::string error_text(int error)
{
    return std::strerror(error);
}

const char* const usage_reference = "see man skerrow";

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool looks_like_option(const std::string& argument)
{
    return argument.rfind('-', 0) == 0;
}

void write_error_line(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int write_standard_output(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int write_standard_error(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stderr) == text.size()) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int standard_output_failure(int error)
{
    return error;
}

// The console takes UTF-8 and the bytes as they are.
void begin_console_streams() {}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

unsigned terminal_columns()
{
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool descriptor_is_closed(int descriptor)
{
    return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

int open_null_device(int descriptor)
{
    return open(null_device, descriptor == 0 ? O_RDONLY : O_WRONLY);
}

// Returns 0 or the system's reason for the failure.
int move_descriptor(int from, int to)
{
    const int error = dup2(from, to) < 0 ? errno : 0;
    close(from);
    return error;
}

opened_input open_input(const std::string& path)
{
    opened_input opened{nullptr, file_kind::other, {}, 0, 0, 0, 0, nullptr};
    const int place = open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat status {};
    if (place < 0 || fstat(place, &status) != 0) {
        opened.error = errno;
        if (place >= 0) {
            close(place);
        }
        return opened;
    }
    opened.kind = kind_of(status.st_mode);
    opened.identity = identity_of(status);
    opened.size = static_cast<std::uint64_t>(status.st_size);
    opened.mode = status.st_mode & 07777;
    opened.group = status.st_gid;
    if (opened.kind != file_kind::regular && opened.kind != file_kind::fifo) {
        close(place);
        return opened;
    }
    const int descriptor = reopen(place, O_RDONLY);
    opened.error = descriptor < 0 ? errno : 0;
    close(place);
    if (descriptor < 0) {
        opened.reason = proc_missing(opened.error) ? no_proc_reason : nullptr;
        return opened;
    }
    opened.stream = fdopen(descriptor, "rb");
    if (opened.stream == nullptr) {
        opened.error = errno;
        close(descriptor);
    }
    return opened;
}

opened_input open_standard_input()
{
    opened_input opened{nullptr, file_kind::other, {}, 0, 0, 0, 0, nullptr};
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.kind = kind_of(status.st_mode);
    opened.identity = identity_of(status);
    opened.size = static_cast<std::uint64_t>(status.st_size);
    opened.mode = status.st_mode & 07777;
    opened.group = status.st_gid;
    if (opened.kind != file_kind::regular && opened.kind != file_kind::fifo) {
        return opened;
    }
    const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    opened.stream = descriptor < 0 ? nullptr : fdopen(descriptor, "rb");
    if (opened.stream == nullptr) {
        opened.error = errno;
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    return opened;
}
