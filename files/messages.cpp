#include "files/messages.h"

#include "files/platform.h"

namespace {

const char* program_name = "Skerrow";

void escape_byte(unsigned char byte, std::string& out)
{
    constexpr char hex[] = "0123456789abcdef";
    out += '\\';
    switch (byte) {
    case '\n':
        out += 'n';
        break;
    case '\r':
        out += 'r';
        break;
    case '\t':
        out += 't';
        break;
    default:
        out += 'x';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
        break;
    }
}

unsigned char byte_at(const std::string& text, std::size_t at)
{
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
}

bool continuation(unsigned char byte, unsigned char lowest = 0x80, unsigned char highest = 0xBF)
{
    return byte >= lowest && byte <= highest;
}

// The length of the well-formed UTF-8 character at `at`, or 0 where the
// byte there starts none (overlong forms, surrogates and code points past
// U+10FFFF included).
std::size_t character_length(const std::string& text, std::size_t at)
{
    const unsigned char lead = byte_at(text, at);
    const unsigned char second = byte_at(text, at + 1);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(second) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second_fits = lead == 0xE0   ? continuation(second, 0xA0)
                                 : lead == 0xED ? continuation(second, 0x80, 0x9F)
                                                : continuation(second);
        return second_fits && continuation(byte_at(text, at + 2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second_fits = lead == 0xF0   ? continuation(second, 0x90)
                                 : lead == 0xF4 ? continuation(second, 0x80, 0x8F)
                                                : continuation(second);
        return second_fits && continuation(byte_at(text, at + 2)) && continuation(byte_at(text, at + 3)) ? 4 : 0;
    }
    return 0;
}

unsigned long code_point(const std::string& text, std::size_t at, std::size_t length)
{
    constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned long point = byte_at(text, at) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) {
        point = (point << 6) | (byte_at(text, at + i) & 0x3Fu);
    }
    return point;
}

// Characters that act rather than show: the C0 and C1 controls and DEL,
// which drive a terminal or end a line; Unicode's line and paragraph
// separators; and the bidirectional marks, embeddings, overrides and
// isolates, which make a name read otherwise than its bytes go.
bool acts(unsigned long point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           point == 0x2028 || point == 0x2029 || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string printable_name(const std::string& name)
{
    std::string out;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t length = character_length(name, at);
        if (length == 0) {
            // A byte that starts no character is shown alone.
            escape_byte(byte_at(name, at), out);
            ++at;
            continue;
        }
        const bool shown = !acts(code_point(name, at, length));
        for (std::size_t i = at; i < at + length; ++i) {
            if (shown) {
                out += name[i];
            } else {
                escape_byte(byte_at(name, i), out);
            }
        }
        at += length;
    }
    return out;
}

void set_program_name(const char* name)
{
    program_name = name;
}

void say(const std::string& text)
{
    // One write for the whole line, so that the lines of runs sharing a
    // terminal or a log do not interleave.
    write_error_line(std::string(program_name) + ": " + text);
}

void say_failure(const char* what, const std::string& file, int error)
{
    say(std::string("cannot ") + what + " " + printable_name(file) + ": " + error_text(error));
}
