/*
 * Opens the data file and finds its length. open_data_file accepts only a regular file or a FIFO,
 * checking the stream it has already opened rather than the path. data_file_length takes the size
 * from that status for a regular file. For a pipe it reads the rest of the stream, so nothing more
 * can be read from it afterwards.
 */
#include "tool/data_file.h"

#include "record_stream/input_buffer.h"
#include "tool/failure_messages.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

#ifdef _WIN32
using file_status = struct _stat64;

int status_of(std::FILE* file, file_status* status)
{
    return _fstat64(_fileno(file), status);
}
#else
using file_status = struct stat;

int status_of(std::FILE* file, file_status* status)
{
    return fstat(fileno(file), status);
}
#endif

// What the file is, when it is not one the tool reads; nullptr when it is.
const char* refused_kind(const file_status& status)
{
    const auto type = status.st_mode & S_IFMT;
    // A FIFO is taken even though it has no size, because its data ends when the writer closes it.
    if (type == S_IFREG || type == S_IFIFO) {
        return nullptr;
    }
    if (type == S_IFDIR) {
        return "a directory";
    }
    if (type == S_IFCHR) {
        return "a device";
    }
#ifndef _WIN32
    if (type == S_IFBLK) {
        return "a device";
    }
    if (type == S_IFSOCK) {
        return "a socket";
    }
#endif
    return "a special file";
}

}  // namespace

std::FILE* open_data_file(const std::string& path)
{
    std::FILE* const data_file = std::fopen(path.c_str(), "rb");
    if (data_file == nullptr) {
        say_failure("open", path, errno);
        return nullptr;
    }
    file_status status{};
    // The type is checked on the opened stream, so it describes the very file that will be read.
    if (status_of(data_file, &status) != 0) {
        say_failure("read", path, errno);
        std::fclose(data_file);
        return nullptr;
    }
    const char* const kind = refused_kind(status);
    if (kind != nullptr) {
        say(printable_name(path) + " is " + kind + ", not a data file");
        std::fclose(data_file);
        return nullptr;
    }
    return data_file;
}

std::uint64_t regular_file_size(std::FILE* data_file)
{
    file_status status{};
    if (status_of(data_file, &status) == 0 && (status.st_mode & S_IFMT) == S_IFREG) {
        return static_cast<std::uint64_t>(status.st_size);
    }
    return unknown_length;
}

std::uint64_t data_file_length(std::FILE* data_file)
{
    const std::uint64_t size = regular_file_size(data_file);
    if (size != unknown_length) {
        return size;
    }
    // Pipe bytes already taken by the input buffer are counted by input_bytes_read; for example,
    // 100 read plus 50 drained here gives 150.
    std::uint64_t length = input_bytes_read();
    static char rest[std::size_t{64} * 1024];
    std::size_t got;
    while ((got = std::fread(rest, 1, sizeof rest, data_file)) > 0) {
        length += got;
    }
    // A read error leaves the count partial, so no length is claimed.
    return std::ferror(data_file) != 0 ? unknown_length : length;
}
