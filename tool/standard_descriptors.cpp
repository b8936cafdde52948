#include "tool/standard_descriptors.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool output_closed = false;

#ifdef _WIN32

bool is_closed(int descriptor)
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

// Returns 0 or the system's reason for the failure.
int move_descriptor(int from, int to)
{
    const int error = _dup2(from, to) < 0 ? errno : 0;
    _close(from);
    return error;
}

#else

bool is_closed(int descriptor)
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

#endif

}  // namespace

#ifdef _WIN32
const char* const null_device = "NUL";
#else
const char* const null_device = "/dev/null";
#endif

int fill_closed_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (!is_closed(descriptor)) {
            continue;
        }
        output_closed = output_closed || descriptor == 1;
        // The lowest free number is taken, which is this one unless the
        // system does otherwise.
        const int opened = open_null_device(descriptor);
        if (opened < 0) {
            return errno;
        }
        if (opened != descriptor) {
            const int error = move_descriptor(opened, descriptor);
            if (error != 0) {
                return error;
            }
        }
    }
    return 0;
}

bool standard_output_was_closed()
{
    return output_closed;
}
