// Preloaded into skerrow by the tests, this makes the file system look like
// one without unnamed files (O_TMPFILE), as some network and FUSE file
// systems are, so that the named temporary file is tested too.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

using openat_call = int (*)(int, const char*, int, ...);

int open_unless_unnamed(int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto real = reinterpret_cast<openat_call>(dlsym(RTLD_NEXT, "openat"));
    return real(folder, path, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_unless_unnamed(folder, path, flags, mode);
}

// The same call under its large-file name.
extern "C" int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));
