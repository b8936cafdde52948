/*
 * Splits text into lines on newlines and returns the first line that begins with a given start, or
 * an empty string if none does.
 */
#include "text_lines.h"

#include <sstream>

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string line_starting(const std::string& text, const std::string& start)
{
    for (const std::string& line : lines_of(text)) {
        // Compare clips its count to the line's length, so a line shorter than start never
        // matches.
        if (line.compare(0, start.size(), start) == 0) {
            return line;
        }
    }
    return "";
}
