/*
 * Builds test record bytes: every record opens with the four-byte header from header, and bodies
 * come from filler. filler's seed is shared by all builders, so a fixture's bytes depend on
 * earlier draws unless restart_filler runs first; quiet records use fixed bytes and leave the seed
 * alone.
 */
#include "records.h"

#include <cstdint>
#include <cstring>

namespace {

unsigned filler_seed = 1;

bytes header(unsigned type, unsigned length_low, unsigned length_high)
{
    // Byte 1 holds the length's low byte, byte 2 its high byte, and byte 3 the type.
    return {static_cast<char>(0xA5), static_cast<char>(length_low), static_cast<char>(length_high),
            static_cast<char>(type)};
}

}  // namespace

bytes filler(std::size_t n)
{
    bytes out(n, '\0');
    for (char& c : out) {
        filler_seed = filler_seed * 1103515245U + 12345U;
        // Keeps bits 16 to 23 of the seed, since the low bits of this generator repeat quickly.
        c = static_cast<char>(filler_seed >> 16);
    }
    return out;
}

void restart_filler()
{
    filler_seed = 1;
}

bytes bare_header(unsigned type, unsigned length_low, unsigned length_high)
{
    return header(type, length_low, length_high);
}

bytes sized_record(unsigned type, unsigned body_size)
{
    // The length counts the four header bytes: for a 300-byte type 12 body, 304 gives bytes 0x30
    // and 0x01.
    const unsigned length = body_size + 4;
    const bool two_byte_length = type == 12 || type == 102;
    return header(type, length & 0xFF, two_byte_length ? length >> 8 : 0x77) + filler(body_size);
}

bytes fixed_record(unsigned type)
{
    // Bytes 0x09 and 0x01 announce 265, which matches neither the 84-byte nor the 164-byte record.
    return header(type, 0x09, 0x01) + filler(type == 6 ? 160 : 80);
}

bytes rec17_head(double time, unsigned block_count)
{
    std::uint64_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    // 0x15 is 21: the header plus the 17 fixed bytes.
    bytes out = header(17, 0x15, 0x00);
    for (int i = 0; i < 8; ++i, bits >>= 8) {
        out += static_cast<char>(bits & 0xFF);
    }
    // The block count goes in as one byte, so a count above 255 wraps.
    return out + filler(8) + static_cast<char>(block_count);
}

bytes rec17_block(bool extended)
{
    bytes out = filler(48);
    // 0xFF and 0xFE differ only in bit 0, the extension bit.
    out[1] = static_cast<char>(extended ? 0xFF : 0xFE);
    return out;
}

bytes rec17_extension()
{
    return filler(24);
}

bytes rec17(double time, const std::vector<bool>& extended_blocks)
{
    bytes out = rec17_head(time, static_cast<unsigned>(extended_blocks.size()));
    for (const bool extended : extended_blocks) {
        out += rec17_block(extended);
        if (extended) {
            out += rec17_extension();
        }
    }
    return out;
}

bytes quiet_header(unsigned type, unsigned length)
{
    return header(type, length, 0x77);
}

bytes quiet_record(unsigned type, unsigned body_size)
{
    return quiet_header(type, 4 + body_size) + bytes(body_size, '\x04');
}

bytes quiet_records(unsigned count)
{
    bytes records;
    for (unsigned i = 0; i < count; ++i) {
        records += quiet_record(8, 20 + i);
    }
    return records;
}
