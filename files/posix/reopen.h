// A file looked at through an O_PATH descriptor, opened again to be read or
// written: through /proc/self/fd, the very file the descriptor holds, with
// no second lookup of any name. Opening a name with O_PATH acts on nothing
// (a device is not opened, a FIFO gets no reader or writer), so what a name
// leads to is known before anything acts on it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Why a file cannot be opened again where /proc is not mounted.
constexpr const char* no_proc_reason = "/proc is not mounted, and files are opened only through it";

// The name through which the kernel reaches what `descriptor` holds.
inline std::string descriptor_path(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// Returns the new descriptor, or -1 with errno set.
inline int reopen(int descriptor, int flags)
{
    return open(descriptor_path(descriptor).c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

// Closes a descriptor that may be open, and marks it closed.
inline void close_and_forget(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
    }
    descriptor = -1;
}

// Whether a failed reopen failed for want of /proc.
inline bool proc_missing(int error)
{
    return error == ENOENT && access("/proc/self/fd", F_OK) != 0;
}
