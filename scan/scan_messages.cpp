/*
 * Builds skerrow-scan's lines on standard error and escapes names for them.
 */
#include "scan_messages.h"

#include <cstdio>
#include <cstring>

void say(const std::string& text)
{
    const std::string line = "skerrow-scan: " + text + "\n";
    // Standard output is flushed first, so buffered report text appears before this line where
    // both reach one terminal.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void say_failure(const char* what, const std::string& name, int error)
{
    say(std::string("cannot ") + what + " " + printable_name(name) + ": " + std::strerror(error));
}

std::string printable_name(const std::string& name)
{
    std::string printable;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            printable += "\\n";
        } else if (c == '\t') {
            printable += "\\t";
        } else if (c == '\r') {
            printable += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            printable += escaped;
        } else {
            printable += c;
        }
    }
    return printable;
}
