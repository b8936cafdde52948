/*
 * Writes the salvage under a temporary name, the path plus the process id and ".tmp", then
 * flushes, syncs, closes and renames it over the path, or removes it on any failure. The paths and
 * the stream are shared file-scope state, so open_salvage must come first, then either
 * commit_salvage or discard_salvage.
 */
#include "salvage_output.h"

#include "scan_messages.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::string final_path;
std::string temporary_path;
std::FILE* stream = nullptr;

// A failing call may leave errno at 0, so EIO is given then; callers clear errno just before each
// call.
int error_or_eio()
{
    return errno != 0 ? errno : EIO;
}

int sync_stream()
{
#ifdef _WIN32
    return _commit(_fileno(stream)) == 0 ? 0 : error_or_eio();
#else
    return fsync(fileno(stream)) == 0 ? 0 : error_or_eio();
#endif
}

}  // namespace

std::FILE* open_salvage(const std::string& path)
{
    final_path = path;
    temporary_path = path + "." + std::to_string(getpid()) + ".tmp";
    errno = 0;
    stream = std::fopen(temporary_path.c_str(), "wb");
    if (stream == nullptr) {
        say_failure("create", temporary_path, error_or_eio());
    }
    return stream;
}

bool commit_salvage()
{
    errno = 0;
    int error = std::fflush(stream) == 0 ? 0 : error_or_eio();
    if (error == 0) {
        error = sync_stream();
    }
    errno = 0;
    const int close_error = std::fclose(stream) == 0 ? 0 : error_or_eio();
    stream = nullptr;
    // The first failure is kept: a flush or sync error outranks the close's.
    if (error == 0) {
        error = close_error;
    }
#ifdef _WIN32
    // Windows' rename does not replace an existing file, so the old one is removed first.
    std::remove(final_path.c_str());
#endif
    errno = 0;
    if (error == 0 && std::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
        error = error_or_eio();
    }
    if (error != 0) {
        std::remove(temporary_path.c_str());
        say_failure("write", final_path, error);
        return false;
    }
    return true;
}

void discard_salvage()
{
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    std::remove(temporary_path.c_str());
}
