// The data file, opened for reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens the data file for binary reading. Only a regular file or a FIFO is
// taken: a directory, a device or a socket holds no records to copy (a device
// such as /dev/zero would never end). Returns nullptr, having said why on
// standard error, when the file cannot be opened or is not taken.
std::FILE* open_data_file(const std::string& path);

// A length that cannot be known (a pipe that failed).
constexpr std::uint64_t unknown_length = UINT64_MAX;

// The data file's size when it is a regular file, else unknown_length.
std::uint64_t regular_file_size(std::FILE* data_file);

// The length of the data file, read up to where the copy stopped: its size
// for a file, and for a pipe the bytes read so far and those that are still
// to come, read and counted here. unknown_length when that cannot be known.
std::uint64_t data_file_length(std::FILE* data_file);
