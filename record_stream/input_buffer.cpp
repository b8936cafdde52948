#include "input_buffer.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SKERROW_POISON_INPUT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKERROW_POISON_INPUT 1
#endif
#endif
#ifdef SKERROW_POISON_INPUT
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) static_cast<void>(0)
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) static_cast<void>(0)
#endif

namespace {

std::FILE* data_file = nullptr;
int read_error = 0;

// 256 KiB blocks: larger ones were measured no faster (the system's read
// ahead keeps up), smaller ones cost more system calls per byte. In front of
// a block lies the unread tail of the last one, less than one record, and
// after it the slack of the buffer's promise.
constexpr std::size_t input_block_size = std::size_t{256} * 1024;
constexpr std::size_t input_capacity = input_block_size + max_record_size;
unsigned char input_buffer[input_capacity + input_slack];
const unsigned char* filled_end = input_buffer;
// The data file's offset of input_buffer[0].
std::uint64_t buffer_offset = 0;

void poison_past(const unsigned char* end)
{
    const unsigned char* const guarded = end + input_slack;
    ASAN_POISON_MEMORY_REGION(guarded, static_cast<std::size_t>(input_buffer + sizeof input_buffer - guarded));
    static_cast<void>(guarded);
}

}  // namespace

void begin_input(std::FILE* file)
{
    data_file = file;
    // Unbuffered: each block is read by one system call straight into
    // input_buffer.
    std::setvbuf(data_file, nullptr, _IONBF, 0);
    poison_past(filled_end);
}

unread_input refill_input(unread_input unread)
{
    if (unread.next == nullptr) {
        unread = {input_buffer, input_buffer};
    }
    assert(unread.end == filled_end && unread.next <= unread.end &&
           unread.end - unread.next < std::ptrdiff_t{max_record_size});
    if (read_error != 0 || std::feof(data_file) != 0) {
        return unread;
    }
    ASAN_UNPOISON_MEMORY_REGION(input_buffer, sizeof input_buffer);
    const auto tail = static_cast<std::size_t>(unread.end - unread.next);
    buffer_offset += static_cast<std::size_t>(unread.next - input_buffer);
    std::memmove(input_buffer, unread.next, tail);
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(input_buffer + tail + got, 1, input_capacity - tail - got, data_file);
        if (std::ferror(data_file) == 0) {
            break;
        }
        if (errno != EINTR) {
            read_error = errno != 0 ? errno : EIO;
            break;
        }
        // A signal came first: that is no failure of the data file.
        std::clearerr(data_file);
    }
    filled_end = input_buffer + tail + got;
    poison_past(filled_end);
    return {input_buffer, filled_end};
}

std::uint64_t input_offset(const unsigned char* byte)
{
    return buffer_offset + static_cast<std::uint64_t>(byte - input_buffer);
}

std::uint64_t input_bytes_read()
{
    return input_offset(filled_end);
}

int input_error()
{
    return read_error;
}
