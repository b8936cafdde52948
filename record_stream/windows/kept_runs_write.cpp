/*
 * Gathers the kept runs into one static 256 KiB buffer and, whenever it fills, writes it straight
 * to the Windows handle under the FILE. Both functions share output_buffer and buffered, and
 * write_held_runs writes out whatever is left. Each returns 0 or an errno value.
 */
#include "record_stream/kept_runs_write.h"

#include "files/windows/wide_names.h"

#include <cerrno>
#include <cstring>
#include <io.h>
#include <windows.h>

namespace {

unsigned char output_buffer[std::size_t{256} * 1024];
std::size_t buffered = 0;

}  // namespace

int write_held_runs(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    std::size_t done = 0;
    int error = 0;
    // A full disk takes what fits and fails only the write after.
    while (done < buffered && error == 0) {
        DWORD written = 0;
        // The DWORD cast holds because buffered never exceeds the buffer's 256 KiB.
        if (WriteFile(handle, output_buffer + done, static_cast<DWORD>(buffered - done), &written, nullptr) == 0) {
            error = errno_of(GetLastError());
        } else if (written == 0) {
            error = EIO;
        }
        done += written;
    }
    // The buffer is emptied even after a failure, so any bytes not written are dropped.
    buffered = 0;
    return error;
}

int write_runs(std::FILE* file, kept_run* runs, std::size_t count)
{
    int error = 0;
    for (std::size_t i = 0; i < count && error == 0; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(runs[i].iov_base);
        std::size_t left = runs[i].iov_len;
        while (left > 0 && error == 0) {
            const std::size_t room = sizeof output_buffer - buffered;
            const std::size_t take = left < room ? left : room;
            std::memcpy(output_buffer + buffered, bytes, take);
            buffered += take;
            bytes += take;
            left -= take;
            // The buffer is written only when full, so a short run waits there for the next call.
            if (buffered == sizeof output_buffer) {
                error = write_held_runs(file);
            }
        }
    }
    return error;
}
