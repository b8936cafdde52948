// Reading a report's text line by line, for the tests.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> lines_of(const std::string& text);

// The first line that begins with `start`, or "" where none does.
std::string line_starting(const std::string& text, const std::string& start);
