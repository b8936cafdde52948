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

}  // namespace

std::string printable_name(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Terminals act on the C1 controls too, which UTF-8 spells C2 80 to
        // C2 9F; other bytes above 7F belong to printable characters.
        const bool c1_control =
            byte == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
        if (byte < 0x20 || byte == 0x7F) {
            escape_byte(byte, out);
        } else if (c1_control) {
            escape_byte(byte, out);
            escape_byte(static_cast<unsigned char>(name[++i]), out);
        } else {
            out += name[i];
        }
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
