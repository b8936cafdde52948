// The POSIX side of the standard streams, the data file and error texts.
#include "files/platform.h"
#include "files/posix/file_status.h"
#include "files/posix/name_walk.h"
#include "files/posix/reopen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

namespace {

// What the data file's status says of it.
opened_input looked_at(const struct stat& status)
{
    opened_input opened{nullptr, kind_of(status.st_mode), identity_of(status), 0, 0, 0, 0, nullptr};
    opened.size = static_cast<std::uint64_t>(status.st_size);
    opened.mode = status.st_mode & 07777;
    opened.group = status.st_gid;
    return opened;
}

bool readable_kind(file_kind kind)
{
    return kind == file_kind::regular || kind == file_kind::fifo;
}

// The data file open for reading at `descriptor`, which the stream takes
// over: a descriptor of the run's own (standard input, /dev/fd/N), read from
// where it stands. Closed where it is no file to read.
opened_input opened_on(int descriptor)
{
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        opened_input failed{nullptr, file_kind::other, {}, 0, errno, 0, 0, nullptr};
        if (descriptor >= 0) {
            close(descriptor);
        }
        return failed;
    }
    opened_input opened = looked_at(status);
    opened.stream = readable_kind(opened.kind) ? fdopen(descriptor, "rb") : nullptr;
    if (opened.stream == nullptr) {
        opened.error = readable_kind(opened.kind) ? errno : 0;
        close(descriptor);
    }
    return opened;
}

// The data file at `place`, an O_PATH descriptor of its name's last entry:
// only a regular file or a FIFO is opened, through the descriptor.
opened_input opened_at(int place)
{
    struct stat status {};
    if (fstat(place, &status) != 0) {
        opened_input failed{nullptr, file_kind::other, {}, 0, errno, 0, 0, nullptr};
        close(place);
        return failed;
    }
    opened_input opened = looked_at(status);
    if (!readable_kind(opened.kind)) {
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

}  // namespace

opened_input open_input(const std::string& path)
{
    // The name is walked as the copy's is, so that the rules on links hold
    // for it too: the data file is read into a copy that others may read.
    const walk_end end = walk_name(path, walk_for::reading);
    if (end.folder >= 0) {
        close(end.folder);
    }
    if (end.error != 0 || end.refusal != nullptr) {
        return {nullptr, file_kind::other, {}, 0, end.error, 0, 0, end.refusal};
    }
    return end.descriptor >= 0 ? opened_on(end.descriptor) : opened_at(end.entry);
}

opened_input open_standard_input()
{
    return opened_on(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}
