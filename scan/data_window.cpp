#include "data_window.h"

#include "record_stream/kept_output.h"
#include "record_stream/progress.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

const unsigned char* window_start = nullptr;
std::uint64_t window_offset = 0;
std::size_t window_held = 0;

namespace {

// Read in 256 KiB blocks, as skerrow's copy reads.
constexpr std::size_t read_block_size = std::size_t{256} * 1024;
constexpr std::size_t window_capacity = window_reach + read_block_size;

std::FILE* data_file = nullptr;
bool salvage_output = false;
std::vector<unsigned char> buffer;
// The data file's offset of buffer[0], and how many bytes from there are
// read.
std::uint64_t buffer_offset = 0;
std::size_t filled = 0;
std::uint64_t kept_offset = 0;
bool at_end = false;
int read_error = 0;

// Where the caller's quick look finds the bytes read.
void publish()
{
    window_start = buffer.data();
    window_offset = buffer_offset;
    window_held = filled;
}

// Drops the bytes before kept_offset and reads on until `wanted` (an offset)
// is read, the buffer is full, or the file ends.
void read_on(std::uint64_t wanted)
{
    if (salvage_output) {
        // The kept runs point into the buffer, which is about to move.
        write_kept();
    }
    const auto dropped = static_cast<std::size_t>(kept_offset - buffer_offset);
    std::memmove(buffer.data(), buffer.data() + dropped, filled - dropped);
    filled -= dropped;
    buffer_offset = kept_offset;
    while (!at_end && buffer_offset + filled < wanted) {
        const std::size_t room = window_capacity - filled;
        const std::size_t ask = room < read_block_size ? room : read_block_size;
        errno = 0;
        const std::size_t got = std::fread(buffer.data() + filled, 1, ask, data_file);
        filled += got;
        if (got == ask) {
            continue;
        }
        if (std::ferror(data_file) != 0 && errno == EINTR) {
            std::clearerr(data_file);
            continue;
        }
        if (std::ferror(data_file) != 0) {
            read_error = errno != 0 ? errno : EIO;
        }
        at_end = true;
    }
    show_progress(buffer_offset + filled);
    publish();
}

}  // namespace

void begin_window(std::FILE* file, bool salvaging)
{
    data_file = file;
    salvage_output = salvaging;
    std::setvbuf(data_file, nullptr, _IONBF, 0);
    // Its bytes are never read before they are read from the file.
    buffer.resize(window_capacity);
    buffer_offset = 0;
    filled = 0;
    kept_offset = 0;
    at_end = false;
    read_error = 0;
    publish();
}

const unsigned char* window_bytes(std::uint64_t offset, std::size_t length, std::size_t& available)
{
    assert(offset >= kept_offset && offset + length - kept_offset <= window_capacity);
    if (offset + length > buffer_offset + filled && !at_end) {
        // Reading a whole block at a time, rather than just what is asked for.
        std::uint64_t wanted = offset + length;
        const std::uint64_t block_end = kept_offset + window_capacity;
        wanted = wanted + read_block_size < block_end ? wanted + read_block_size : block_end;
        read_on(wanted);
    }
    const std::uint64_t end = buffer_offset + filled;
    const std::uint64_t held = offset < end ? end - offset : 0;
    available = held < length ? static_cast<std::size_t>(held) : length;
    return buffer.data() + (offset - buffer_offset);
}

void keep_from(std::uint64_t offset)
{
    if (offset > kept_offset) {
        kept_offset = offset;
    }
}

bool window_at_end()
{
    return at_end;
}

std::uint64_t window_bytes_read()
{
    return buffer_offset + filled;
}

int window_error()
{
    return read_error;
}
