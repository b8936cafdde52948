// The data file, opened for reading.
#pragma once

#include <cstdio>
#include <string>

// Opens the data file for binary reading. Only a regular file or a FIFO is
// taken: a directory, a device or a socket holds no records to copy (a device
// such as /dev/zero would never end). Returns nullptr, having said why on
// standard error, when the file cannot be opened or is not taken.
std::FILE* open_data_file(const std::string& path);
