// Preloaded into skerrow by the tests, this plays another user who changes
// what stands under the copy's name at the worst moments, once each:
// - SKERROW_TEST_LINK_TO (with SKERROW_TEST_LINK_OWNER, a user number): a
//   link leading there is laid under the name right after the run has found
//   that nothing stands there (an O_PATH open that finds no file);
// - SKERROW_TEST_REMOVE_BEFORE_CHECK: the file under the name is removed
//   right before the run's open that may create it, which checks the
//   kernel's protection of files in sticky folders;
// - SKERROW_TEST_RENAME_BEFORE_WAIT (a file's path): that file is renamed
//   over the name right before the run's open that waits for a FIFO's
//   reader, once the FIFO has passed the checks.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using open_call = int (*)(const char*, int, ...);

bool link_laid = false;
bool file_removed = false;
bool file_renamed = false;

void lay_link(const char* path)
{
    const char* const target = std::getenv("SKERROW_TEST_LINK_TO");
    const char* const owner = std::getenv("SKERROW_TEST_LINK_OWNER");
    if (link_laid || target == nullptr || owner == nullptr) {
        return;
    }
    link_laid = true;
    const auto user = static_cast<uid_t>(std::atoi(owner));
    if (symlink(target, path) == 0) {
        lchown(path, user, user);
    }
}

int open_in_a_race(const char* path, int flags, mode_t mode)
{
    if ((flags & O_CREAT) != 0 && !file_removed && std::getenv("SKERROW_TEST_REMOVE_BEFORE_CHECK") != nullptr) {
        file_removed = true;
        unlink(path);
    }
    const char* const renamed = std::getenv("SKERROW_TEST_RENAME_BEFORE_WAIT");
    if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_NONBLOCK) == 0 && !file_renamed && renamed != nullptr) {
        file_renamed = true;
        rename(renamed, path);
    }
    const auto real = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, "open"));
    const int result = real(path, flags, mode);
    if (result < 0 && errno == ENOENT && (flags & O_PATH) != 0) {
        lay_link(path);
        errno = ENOENT;
    }
    return result;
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
    return open_in_a_race(path, flags, mode);
}

// The same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
