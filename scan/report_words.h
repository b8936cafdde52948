// The numbers and words of skerrow-scan's reports for people.
#pragma once

#include "record_stream/thousands.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The number, with commas, and the word for what it counts: "1 record",
// "2 records".
std::string counted(std::uint64_t number, const std::string& one, const std::string& many);
std::string counted(std::uint64_t number, const std::string& one);

// `text` with spaces after it, or before it, up to `width` characters.
std::string pad_right(const std::string& text, std::size_t width);
std::string pad_left(const std::string& text, std::size_t width);

// A number as skerrow's removal message writes a time ("%10.3f"), without
// the padding: "0.750", "inf", "-nan".
std::string time_text(double value);
