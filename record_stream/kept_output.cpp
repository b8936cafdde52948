#include "kept_output.h"

#include <cerrno>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/uio.h>
#endif

namespace {

std::FILE* cleaned_copy = nullptr;
int write_error = 0;

// The runs of kept bytes, in the order they go to the cleaned copy. On POSIX
// systems they are handed to the system by one gathered write. Windows has
// none: there they are copied into output_buffer, which goes to the system
// by WriteFile whenever it fills. (Its failures name their reason; the C
// runtime's writes say "Invalid argument" for a full disk under Wine.)
#ifdef _WIN32
struct kept_run {
    void* iov_base;
    std::size_t iov_len;
};
constexpr std::size_t max_kept_runs = 1024;
unsigned char output_buffer[std::size_t{256} * 1024];
std::size_t buffered = 0;
#else
using kept_run = iovec;
constexpr std::size_t max_kept_runs = IOV_MAX;
#endif
kept_run kept_runs[max_kept_runs];
std::size_t kept_run_count = 0;
const unsigned char* kept_start = nullptr;  // the start of the open run

// The system takes about as long over each run of a gathered write as over
// copying a few hundred bytes, so a run in the input buffer shorter than
// short_run_size is copied to staging instead, where it joins the staged bytes
// around it in one run. 1 KiB was set from that cost per run, not measured
// against other sizes. 64 KiB of staging holds the short records of a quarter
// of a block; a larger staging buffer was measured no faster.
constexpr std::size_t short_run_size = 1024;
constexpr std::size_t staging_capacity = std::size_t{64} * 1024;
unsigned char staged_bytes[staging_capacity + short_record_size];
unsigned char* staged_from = staged_bytes;  // the staged bytes not yet in a run

int error_or_eio()
{
    return errno != 0 ? errno : EIO;
}

#ifdef _WIN32

int errno_of(DWORD windows_error)
{
    switch (windows_error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    default:
        return EIO;
    }
}

void write_buffered()
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(cleaned_copy)));
    std::size_t done = 0;
    // A full disk takes what fits and fails only the write after.
    while (done < buffered && write_error == 0) {
        DWORD written = 0;
        if (WriteFile(file, output_buffer + done, static_cast<DWORD>(buffered - done), &written, nullptr) == 0) {
            write_error = errno_of(GetLastError());
        } else if (written == 0) {
            write_error = EIO;
        }
        done += written;
    }
    buffered = 0;
}

void write_runs(kept_run* runs, std::size_t count)
{
    for (std::size_t i = 0; i < count && write_error == 0; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(runs[i].iov_base);
        std::size_t left = runs[i].iov_len;
        while (left > 0 && write_error == 0) {
            const std::size_t room = sizeof output_buffer - buffered;
            const std::size_t take = left < room ? left : room;
            std::memcpy(output_buffer + buffered, bytes, take);
            buffered += take;
            bytes += take;
            left -= take;
            if (buffered == sizeof output_buffer) {
                write_buffered();
            }
        }
    }
}

#else

void write_runs(kept_run* runs, std::size_t count)
{
    while (count > 0 && write_error == 0) {
        const ssize_t written = writev(fileno(cleaned_copy), runs, static_cast<int>(count));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            write_error = written < 0 ? error_or_eio() : EIO;
            return;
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
}

#endif

// Writes out the runs that the table holds, so that it can be filled again,
// and staging too once all of it has been written.
void write_kept_runs()
{
    write_runs(kept_runs, kept_run_count);
    kept_run_count = 0;
    if (staged_from == staged_end) {
        staged_from = staged_bytes;
        staged_end = staged_bytes;
    }
}

void add_kept_run(const unsigned char* start, std::size_t size)
{
    if (kept_run_count == max_kept_runs) {
        write_kept_runs();
    }
    // The runs are only ever read from: the cast is for the system's type.
    kept_runs[kept_run_count++] = {const_cast<unsigned char*>(start), size};
}

// The bytes staged since the last run make one more.
void end_staged_run()
{
    if (staged_end != staged_from) {
        add_kept_run(staged_from, static_cast<std::size_t>(staged_end - staged_from));
        staged_from = staged_end;
    }
}

void stage(const unsigned char* start, std::size_t size)
{
    if (size > static_cast<std::size_t>(staged_bytes + staging_capacity - staged_end)) {
        end_staged_run();
        write_kept_runs();
    }
    std::memcpy(staged_end, start, size);
    staged_end += size;
}

// Ends the open run in the input buffer, if there is one.
void end_kept_run()
{
    if (kept_end == nullptr) {
        return;
    }
    const auto size = static_cast<std::size_t>(kept_end - kept_start);
    if (size < short_run_size) {
        stage(kept_start, size);
    } else {
        end_staged_run();
        add_kept_run(kept_start, size);
    }
    kept_end = nullptr;
}

}  // namespace

const unsigned char* kept_end = nullptr;
unsigned char* staged_end = staged_bytes;
unsigned char* const staged_limit = staged_bytes + staging_capacity - short_record_size;

void begin_output(std::FILE* stream)
{
    cleaned_copy = stream;
}

void keep_input_bytes(const unsigned char* start, std::size_t n)
{
    end_kept_run();
    if (n <= short_record_size) {
        stage(start, n);
    } else {
        kept_start = start;
        kept_end = start + n;
    }
}

bool write_kept()
{
    end_kept_run();
    end_staged_run();
    write_kept_runs();
    return write_error == 0;
}

int finish_output()
{
    if (write_kept()) {
#ifdef _WIN32
        write_buffered();
#endif
        // Flushed and checked here, not left to the close: some C runtimes
        // report a close as successful when its final flush wrote short.
        errno = 0;
        if (write_error == 0 && std::fflush(cleaned_copy) != 0) {
            write_error = error_or_eio();
        }
    }
    return write_error;
}

int output_error()
{
    return write_error;
}
