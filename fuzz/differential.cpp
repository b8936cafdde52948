// Runs skerrow on one data file in this process and checks it against the
// reference copy: the exit status, every byte written to standard output and
// every byte of the cleaned copy must be the same, and the data file must be
// left as it was. A difference is told on standard error and ends the program
// with abort(), which AFL++ records as a crash. Standard error of the tool is
// not compared.
//
//   skerrow_differential CASE.dat
//
// The cleaned copy is made beside CASE.dat, as skerrow makes it.
#include "tests/reference_copy.h"
#include "tool/driver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

// What the run must give, worked out before it starts.
std::string input_path;
std::string output_path;
std::string input;
reference_result reference;
std::string expected_console;

// Standard output of the tool goes to captured_stdout; saved_stdout keeps
// where it went before.
std::FILE* captured_stdout = nullptr;
int saved_stdout = -1;

bool read_file(const std::string& path, std::string& contents)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool capture_stdout()
{
    captured_stdout = std::tmpfile();
    if (captured_stdout == nullptr) {
        return false;
    }
    std::fflush(stdout);
    saved_stdout = dup(STDOUT_FILENO);
    return saved_stdout >= 0 && dup2(fileno(captured_stdout), STDOUT_FILENO) >= 0;
}

// Puts standard output back and returns what the tool wrote to it.
std::string end_capture()
{
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    // The captured file shares its offset with the tool's standard output.
    std::rewind(captured_stdout);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, captured_stdout)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(captured_stdout);
    return text;
}

// Up to 32 bytes from `offset`, with the bytes that are not printable escaped.
std::string excerpt(const std::string& bytes, std::size_t offset)
{
    std::string text;
    for (std::size_t i = offset; i < bytes.size() && i < offset + 32; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

bool same_bytes(const char* what, const std::string& tool, const std::string& expected)
{
    if (tool == expected) {
        return true;
    }
    std::size_t offset = 0;
    while (offset < tool.size() && offset < expected.size() && tool[offset] == expected[offset]) {
        ++offset;
    }
    std::fprintf(stderr,
                 "%s differs from byte %zu on: skerrow gave %zu bytes, the reference %zu\n"
                 "  skerrow:   \"%s\"\n  reference: \"%s\"\n",
                 what, offset, tool.size(), expected.size(), excerpt(tool, offset).c_str(),
                 excerpt(expected, offset).c_str());
    return false;
}

bool same_file(const char* what, const std::string& path, const std::string& expected)
{
    std::string contents;
    if (!read_file(path, contents)) {
        std::fprintf(stderr, "%s %s cannot be read\n", what, path.c_str());
        return false;
    }
    return same_bytes(what, contents, expected);
}

void check_run(int status)
{
    const std::string console = end_capture();
    bool same = status == reference.status;
    if (!same) {
        std::fprintf(stderr, "exit status differs: skerrow %d, the reference %d\n", status, reference.status);
    }
    // Every difference is told, not only the first.
    same &= same_bytes("standard output", console, expected_console);
    same &= same_file("cleaned copy", output_path, reference.output);
    same &= same_file("data file, which must be left as it was,", input_path, input);
    if (!same) {
        std::fprintf(stderr, "skerrow and the reference copy differ on %s\n", input_path.c_str());
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: skerrow_differential CASE.dat\n");
        return 2;
    }
    // The names the tool derives from its argument: everything from the
    // first ".dat" on is dropped.
    std::string base_name = argv[1];
    base_name = base_name.substr(0, base_name.find(".dat"));
    input_path = base_name + ".dat";
    output_path = base_name + "Skerrow.dat";
    if (!read_file(input_path, input)) {
        std::fprintf(stderr, "skerrow_differential: cannot read %s\n", input_path.c_str());
        return 2;
    }
    reference = reference_copy(input);
    expected_console = "\r\nQuorvex File Truncation Program, Version 1.00\r\n\r\nQuorvex Data File...: " + input_path +
                       "\r\nTruncated data located in file:  " + output_path + " \r\n" + reference.console;

    // A copy left by an earlier run must not stand in for one the tool failed
    // to make.
    std::remove(output_path.c_str());
    if (!capture_stdout()) {
        std::perror("skerrow_differential: cannot capture standard output");
        return 2;
    }
    char tool_name[] = "skerrow";
    char* tool_argv[] = {tool_name, argv[1], nullptr};
    check_run(run_skerrow(2, tool_argv));
    return 0;
}
