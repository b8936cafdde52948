#include "record_stream/kept_runs_write.h"

#include <cerrno>
#include <climits>
#include <sys/uio.h>

static_assert(max_kept_runs <= IOV_MAX);

int write_runs(std::FILE* file, kept_run* runs, std::size_t count)
{
    while (count > 0) {
        iovec gathered[max_kept_runs];
        for (std::size_t i = 0; i < count; ++i) {
            gathered[i] = {runs[i].iov_base, runs[i].iov_len};
        }
        const ssize_t written = writev(fileno(file), gathered, static_cast<int>(count));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return written < 0 && errno != 0 ? errno : EIO;
        }
        // A short write goes on from the first byte that was not written.
        auto done = static_cast<std::size_t>(written);
        while (count > 0 && done >= runs->iov_len) {
            done -= runs->iov_len;
            ++runs;
            --count;
        }
        if (count > 0) {
            runs->iov_base = static_cast<unsigned char*>(runs->iov_base) + done;
            runs->iov_len -= done;
        }
    }
    return 0;
}

// Every run went to the system as it was written.
int write_held_runs(std::FILE*)
{
    return 0;
}
