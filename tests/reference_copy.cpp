#include "reference_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// record_header: byte 0 is not read, bytes 1 and 2 hold record_length
// (byte 2 only for types 12 and 102), byte 3 holds record_type.
constexpr std::size_t header_size = 4;

// rec17: rec17_fixed (time, 8 bytes that are not read, block_count), then
// block_count blocks, each followed by an extension when bit 0 of its byte 1
// is set.
constexpr std::size_t rec17_fixed_size = 17;
constexpr std::size_t block_count_offset = 16;
constexpr std::size_t block_size = 48;
constexpr unsigned has_extension_bit = 0x01;
constexpr std::size_t extension_size = 24;

// The bit pattern of -1.0: while the last rec17 time holds exactly this, no
// rec17 has been seen and the next one is not tested.
constexpr std::uint64_t no_rec17_yet = 0xBFF0000000000000;

// A body length that no record can have.
constexpr long malformed = -1;

int byte_at(const std::string& bytes, std::size_t offset)
{
    return static_cast<unsigned char>(bytes[offset]);
}

// The data file and how far it has been read.
struct data_file_reader {
    const std::string& data;
    std::size_t position = 0;

    // Takes the next `size` bytes as `piece`, or, when the file holds fewer,
    // takes nothing and returns false.
    bool read(std::size_t size, std::string& piece)
    {
        if (data.size() - position < size) {
            return false;
        }
        piece = data.substr(position, size);
        position += size;
        return true;
    }
};

long one_byte_length_body(const std::string& header, bool may_be_empty)
{
    const long body = byte_at(header, 1) - static_cast<long>(header_size);
    return body > 0 || (body == 0 && may_be_empty) ? body : malformed;
}

long two_byte_length_body(const std::string& header)
{
    const long body = byte_at(header, 1) + 256 * byte_at(header, 2) - static_cast<long>(header_size);
    return body > 0 ? body : malformed;
}

// The time of a rec17, a little-endian double, as its bit pattern.
std::uint64_t time_bits(const std::string& rec17_fixed)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 8; i-- > 0;) {
        bits = bits << 8 | byte_at(rec17_fixed, i);
    }
    return bits;
}

double as_double(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string removal_message(double time)
{
    const char* const format = "Removing duplicate time rec17, time: %10.3f\r\n";
    // The widest time prints with over 300 digits.
    std::vector<char> line(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, time / 1000.0)) + 1);
    std::snprintf(line.data(), line.size(), format, time / 1000.0);
    return line.data();
}

// The state of one run.
struct copy_run {
    data_file_reader input;
    reference_result result;
    // The time of the last rec17 whose rec17_fixed was read whole, as its bit
    // pattern.
    std::uint64_t last_rec17_time = no_rec17_yet;
};

// Copies the rec17 whose header has just been read, piece by piece, so that a
// record cut off inside its blocks keeps every piece read whole. A duplicate
// is read all the same, to stay in step, but nothing of it is kept. False
// when the file ends inside the record.
bool copy_rec17(copy_run& run, const std::string& header)
{
    std::string fixed;
    if (!run.input.read(rec17_fixed_size, fixed)) {
        return false;
    }
    const std::uint64_t bits = time_bits(fixed);
    const double time = as_double(bits);
    // IEEE equality: 0.0 equals -0.0, and a NaN is equal to nothing.
    const bool is_duplicate = run.last_rec17_time != no_rec17_yet && time == as_double(run.last_rec17_time);
    run.last_rec17_time = bits;
    if (is_duplicate) {
        run.result.console += removal_message(time);
    }
    // Each piece goes to the cleaned copy as soon as it is read whole.
    const auto keep = [&](const std::string& piece) {
        if (!is_duplicate) {
            run.result.output += piece;
        }
    };
    keep(header + fixed);
    const unsigned block_count = byte_at(fixed, block_count_offset);
    for (unsigned i = 0; i < block_count; ++i) {
        std::string block;
        if (!run.input.read(block_size, block)) {
            return false;
        }
        keep(block);
        if ((byte_at(block, 1) & has_extension_bit) != 0) {
            std::string extension;
            if (!run.input.read(extension_size, extension)) {
                return false;
            }
            keep(extension);
        }
    }
    return true;
}

}  // namespace

reference_result reference_copy(const std::string& data_file)
{
    copy_run run{{data_file}, {}};
    std::string header;
    while (run.input.read(header_size, header)) {
        long body_size = 0;
        bool keep = true;
        switch (byte_at(header, 3)) {
        case 0:
        case 1:
        case 2:
            body_size = 80;
            break;
        case 3:
            body_size = one_byte_length_body(header, false);
            break;
        case 5:
            body_size = one_byte_length_body(header, true);
            break;
        case 6:
            body_size = 160;
            break;
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            body_size = one_byte_length_body(header, false);
            break;
        case 12:
            body_size = two_byte_length_body(header);
            break;
        case 15:
            body_size = one_byte_length_body(header, false);
            break;
        case 16:
            body_size = one_byte_length_body(header, true);
            break;
        case 17:
            if (!copy_rec17(run, header)) {
                return run.result;
            }
            continue;
        case 19:
        case 20:
        case 21:
            body_size = one_byte_length_body(header, false);
            break;
        case 101:
            keep = false;
            body_size = one_byte_length_body(header, false);
            break;
        case 102:
            keep = false;
            body_size = two_byte_length_body(header);
            break;
        default:
            run.result.console += "Unknown record encountered, program stopped\n";
            run.result.status = 1;
            return run.result;
        }
        std::string body;
        if (body_size == malformed || !run.input.read(static_cast<std::size_t>(body_size), body)) {
            return run.result;
        }
        if (keep) {
            run.result.output += header + body;
        }
    }
    run.result.read_to_end = run.input.position == data_file.size();
    return run.result;
}
