/*
 * Turns counts, padding and times into the words of the reports.
 */
#include "scan/report_words.h"

#include "record_stream/format_time.h"

std::string counted(std::uint64_t number, const std::string& one, const std::string& many)
{
    // Only exactly 1 takes the singular; 0 takes the plural, as in "0 records".
    return with_commas(number) + " " + (number == 1 ? one : many);
}

std::string counted(std::uint64_t number, const std::string& one)
{
    return counted(number, one, one + "s");
}

std::string pad_right(const std::string& text, std::size_t width)
{
    // Text already at or beyond `width` comes back whole, never cut.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string pad_left(const std::string& text, std::size_t width)
{
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string time_text(double value)
{
    char text[format_time_capacity];
    const std::size_t length = format_time(value, text);
    std::size_t start = 0;
    // format_time pads to a fixed width, so the leading spaces are skipped: "     0.750" becomes
    // "0.750".
    while (start < length && text[start] == ' ') {
        ++start;
    }
    return std::string(text + start, length - start);
}
