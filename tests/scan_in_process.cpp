/*
 * Runs the scan on a byte string by writing it to a temporary file, with the salvage sent to a
 * second temporary file that is read back into a string once the output is finished.
 */
#include "scan_in_process.h"

#include "record_stream/kept_output.h"

#include <cstdio>
#include <stdexcept>

namespace {

std::FILE* file_holding(const std::string& bytes)
{
    std::FILE* const file = std::tmpfile();
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        throw std::runtime_error("cannot write a temporary file");
    }
    std::rewind(file);
    return file;
}

}  // namespace

scan_and_salvage scan_bytes(const std::string& data_file)
{
    std::FILE* const input = file_holding(data_file);
    std::FILE* const output = std::tmpfile();
    if (output == nullptr) {
        throw std::runtime_error("cannot create a temporary file");
    }
    begin_output(output);
    scan_and_salvage result{scan_data_file(input, true), {}};
    // Called before the output file is rewound and read back; the scan runs between begin_output
    // and this call.
    finish_output();
    std::fclose(input);
    std::rewind(output);
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, output)) > 0) {
        result.salvage.append(buffer, got);
    }
    std::fclose(output);
    return result;
}
