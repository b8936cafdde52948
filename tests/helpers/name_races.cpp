// Preloaded into skerrow by the tests, this plays another user who changes
// what stands under the copy's name at the worst moments, once each:
// - SKERROW_TEST_LINK_TO (with SKERROW_TEST_LINK_OWNER, a user number): a
//   link leading there is laid under the name right after the run has found
//   that nothing stands there (an O_PATH look at the name that finds no
//   file);
// - SKERROW_TEST_REMOVE_BEFORE_REOPEN (a file's path): that file is removed
//   right before the run opens the file it found under the name again, for
//   writing, through its descriptor.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);

bool link_laid = false;
bool file_removed = false;

void lay_link(int folder, const char* name)
{
    const char* const target = std::getenv("SKERROW_TEST_LINK_TO");
    const char* const owner = std::getenv("SKERROW_TEST_LINK_OWNER");
    if (link_laid || target == nullptr || owner == nullptr) {
        return;
    }
    link_laid = true;
    const auto user = static_cast<uid_t>(std::atoi(owner));
    if (symlinkat(target, folder, name) == 0) {
        fchownat(folder, name, user, user, AT_SYMLINK_NOFOLLOW);
    }
}

void remove_before_reopen(const char* path, int flags)
{
    const char* const removed = std::getenv("SKERROW_TEST_REMOVE_BEFORE_REOPEN");
    if (removed != nullptr && !file_removed && (flags & O_ACCMODE) == O_WRONLY &&
        std::strncmp(path, "/proc/self/fd/", 14) == 0) {
        file_removed = true;
        unlink(removed);
    }
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    remove_before_reopen(path, flags);
    const auto real = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    const auto real = reinterpret_cast<openat_call>(dlsym(RTLD_NEXT, "openat"));
    const int result = real(folder, path, flags, mode);
    if (result < 0 && errno == ENOENT && (flags & O_PATH) != 0) {
        lay_link(folder, path);
        errno = ENOENT;
    }
    return result;
}

// The same calls under their large-file names.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));
