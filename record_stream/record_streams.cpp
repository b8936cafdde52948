#include "record_streams.h"

#include "record_format.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace {

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;
std::string input_name;
std::string output_name;

// The system's reason for the first failed read or write; 0 while none failed.
int input_error = 0;
int output_error = 0;

// Room for one block and, in front of it, the unread tail of the last block
// (less than one record), and after it the bytes that may be looked at past
// the end of what was read.
constexpr std::size_t input_block_size = std::size_t{256} * 1024;
constexpr std::size_t input_capacity = input_block_size + max_record_size;
unsigned char input_buffer[input_capacity + input_over_read];

// The runs of kept bytes, in the order they go to the cleaned copy. On POSIX
// systems they are handed to the system by one gathered write; Windows has
// none, so there each goes through the output stream's buffer.
#ifdef _WIN32
struct kept_run {
    void* iov_base;
    std::size_t iov_len;
};
constexpr std::size_t max_kept_runs = 1024;
char output_buffer[std::size_t{256} * 1024];
#else
using kept_run = iovec;
constexpr std::size_t max_kept_runs = IOV_MAX;
#endif
kept_run kept_runs[max_kept_runs];
std::size_t kept_run_count = 0;
const unsigned char* kept_start = nullptr;  // the start of the open run

// The system takes about as long over each run of a gathered write as over
// copying a few hundred bytes, so a run in the input buffer shorter than this
// is copied to staged_bytes instead, where it joins the staged bytes around it
// in one run.
constexpr std::size_t short_run_size = 1024;
constexpr std::size_t staging_capacity = std::size_t{64} * 1024;
unsigned char staged_bytes[staging_capacity + input_over_read];
unsigned char* staged_from = staged_bytes;  // the staged bytes not yet in a run

int error_or_eio()
{
    return errno != 0 ? errno : EIO;
}

#ifdef _WIN32

void write_runs(kept_run* runs, std::size_t count)
{
    for (std::size_t i = 0; i < count && output_error == 0; ++i) {
        if (std::fwrite(runs[i].iov_base, 1, runs[i].iov_len, output_stream) != runs[i].iov_len) {
            output_error = error_or_eio();
        }
    }
}

#else

void write_runs(kept_run* runs, std::size_t count)
{
    while (count > 0 && output_error == 0) {
        const ssize_t written = writev(fileno(output_stream), runs, static_cast<int>(count));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            output_error = written < 0 ? error_or_eio() : EIO;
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
// and staged_bytes too once all of it has been written. After a failed write
// nothing more is written.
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

// Writes out every kept byte, so that the input buffer can be reused.
void write_kept_bytes()
{
    end_kept_run();
    end_staged_run();
    write_kept_runs();
}

void say_failure(const char* what, const std::string& name, int error)
{
    std::fprintf(stderr, "Skerrow: cannot %s %s: %s\n", what, name.c_str(), std::strerror(error));
}

}  // namespace

const unsigned char* input_next = input_buffer;
const unsigned char* input_end = input_buffer;
const unsigned char* kept_end = nullptr;
unsigned char* staged_end = staged_bytes;
unsigned char* const staged_limit = staged_bytes + staging_capacity - input_over_read;

bool open_input(const char* path)
{
    input_name = path;
    input_stream = std::fopen(path, "rb");
    if (input_stream == nullptr) {
        return false;
    }
    // Unbuffered: each block is read by one system call straight into
    // input_buffer.
    std::setvbuf(input_stream, nullptr, _IONBF, 0);
    return true;
}

bool open_output(const char* path)
{
    output_name = path;
    output_stream = std::fopen(path, "wb");
#ifdef _WIN32
    if (output_stream != nullptr) {
        std::setvbuf(output_stream, output_buffer, _IOFBF, sizeof output_buffer);
    }
#endif
    return output_stream != nullptr;
}

bool refill_input(std::size_t n)
{
    write_kept_bytes();
    // After a failed write nothing more is written, so the copy ends.
    if (output_error != 0) {
        return false;
    }
    if (input_error == 0 && std::feof(input_stream) == 0) {
        const auto tail = static_cast<std::size_t>(input_end - input_next);
        std::memmove(input_buffer, input_next, tail);
        input_next = input_buffer;
        input_end = input_buffer + tail + std::fread(input_buffer + tail, 1, input_capacity - tail, input_stream);
        if (std::ferror(input_stream) != 0) {
            input_error = error_or_eio();
        }
    }
    return static_cast<std::size_t>(input_end - input_next) >= n;
}

void keep_input_bytes(const unsigned char* start, std::size_t n)
{
    end_kept_run();
    if (n <= input_over_read) {
        stage(start, n);
    } else {
        kept_start = start;
        kept_end = start + n;
    }
}

bool close_input()
{
    std::fclose(input_stream);
    input_stream = nullptr;
    if (input_error != 0) {
        say_failure("read", input_name, input_error);
        return false;
    }
    return true;
}

bool close_output()
{
    write_kept_bytes();
    if (std::fclose(output_stream) != 0 && output_error == 0) {
        output_error = error_or_eio();
    }
    output_stream = nullptr;
    if (output_error == 0) {
        return true;
    }
    // The copy may end inside a record. Only a regular file is removed: never
    // a device, nor the file that a link points to.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(output_name, ignored))) {
        std::filesystem::remove(output_name, ignored);
    }
    say_failure("write", output_name, output_error);
    return false;
}
