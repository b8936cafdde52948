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
// (less than one record).
constexpr std::size_t input_block_size = std::size_t{256} * 1024;
unsigned char input_buffer[input_block_size + max_record_size];

// The runs of kept bytes, in the order they go to the cleaned copy. A long run
// is written from where it lies in input_buffer. Short runs are copied one
// after the other into staged_bytes and go out as one run: the system takes
// about as long over each run of a gathered write as over copying a few
// hundred bytes. On POSIX systems the runs are handed to the system by one
// gathered write; Windows has none, so there each goes through the output
// stream's buffer.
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
unsigned char* kept_start = nullptr;  // the start of the open run

constexpr std::size_t short_run_size = 1024;
unsigned char staged_bytes[std::size_t{64} * 1024];
std::size_t staged_size = 0;
bool last_run_staged = false;  // the last of kept_runs lies in staged_bytes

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

// Writes out the runs that the table holds, so that it and staged_bytes can be
// filled again. After a failed write nothing more is written.
void write_kept_runs()
{
    write_runs(kept_runs, kept_run_count);
    kept_run_count = 0;
    staged_size = 0;
    last_run_staged = false;
}

void add_kept_run(unsigned char* start, std::size_t size)
{
    const bool staged = size < short_run_size;
    if (staged && last_run_staged && staged_size + size <= sizeof staged_bytes) {
        std::memcpy(staged_bytes + staged_size, start, size);
        staged_size += size;
        kept_runs[kept_run_count - 1].iov_len += size;
        return;
    }
    if (kept_run_count == max_kept_runs || (staged && staged_size + size > sizeof staged_bytes)) {
        write_kept_runs();
    }
    if (staged) {
        unsigned char* copy = staged_bytes + staged_size;
        std::memcpy(copy, start, size);
        staged_size += size;
        start = copy;
    }
    kept_runs[kept_run_count++] = {start, size};
    last_run_staged = staged;
}

// Closes the open run and writes out every run, so that the input buffer can
// be reused.
void flush_kept_runs()
{
    start_kept_run();
    write_kept_runs();
    kept_start = nullptr;
    kept_end = nullptr;
}

void say_failure(const char* what, const std::string& name, int error)
{
    std::fprintf(stderr, "Skerrow: cannot %s %s: %s\n", what, name.c_str(), std::strerror(error));
}

}  // namespace

unsigned char* input_next = input_buffer;
unsigned char* input_end = input_buffer;
unsigned char* kept_end = nullptr;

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
    flush_kept_runs();
    // After a failed write nothing more is written, so the copy ends.
    if (output_error != 0) {
        return false;
    }
    if (input_error == 0 && std::feof(input_stream) == 0) {
        const auto tail = static_cast<std::size_t>(input_end - input_next);
        std::memmove(input_buffer, input_next, tail);
        input_next = input_buffer;
        input_end = input_buffer + tail;
        input_end += std::fread(input_end, 1, sizeof input_buffer - tail, input_stream);
        if (std::ferror(input_stream) != 0) {
            input_error = error_or_eio();
        }
    }
    return static_cast<std::size_t>(input_end - input_next) >= n;
}

void start_kept_run()
{
    const auto size = static_cast<std::size_t>(kept_end - kept_start);
    if (size > 0) {
        add_kept_run(kept_start, size);
    }
    kept_start = input_next;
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
    flush_kept_runs();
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
