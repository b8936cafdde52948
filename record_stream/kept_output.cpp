#include "kept_output.h"

#include "kept_runs_write.h"

#include <cerrno>
#include <cstring>

namespace {

std::FILE* cleaned_copy = nullptr;
int write_error = 0;

// The runs of kept bytes, in the order they go to the cleaned copy.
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

// Writes out the runs that the table holds, so that it can be filled again,
// and staging too once all of it has been written.
void write_kept_runs()
{
    if (write_error == 0) {
        write_error = write_runs(cleaned_copy, kept_runs, kept_run_count);
    }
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

}  // namespace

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
        write_error = write_held_runs(cleaned_copy);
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
