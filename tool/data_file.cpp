#include "tool/data_file.h"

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
