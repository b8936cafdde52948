#include "scan/scan_driver.h"

#include "record_stream/kept_output.h"
#include "record_stream/progress.h"
#include "scan/file_scan.h"
#include "scan/json_report.h"
#include "scan/salvage_output.h"
#include "scan/scan_messages.h"
#include "scan/text_report.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef SKERROW_VERSION
#define SKERROW_VERSION "unknown"
#endif

namespace {

// As cmp and grep have them.
constexpr int status_whole = 0;
constexpr int status_damaged = 1;
constexpr int status_trouble = 2;

const char* const usage_text =
    "Usage: skerrow-scan [OPTIONS] FILE...\n"
    "Tells what Quorvex data files hold: records by type, rec17 times, damaged\n"
    "stretches and where whole records resume, runs of zero records, and what\n"
    "skerrow's cleaned copy and a salvage would hold. Only reads the files.\n"
    "\n"
    "  --json             one JSON object per file, one a line\n"
    "  --salvage=OUTPUT   (one FILE) write every whole record found, by skerrow's\n"
    "                     rules, to OUTPUT, replaced all or nothing\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 every file whole, 1 damage found (with --salvage, the salvage\n"
    "is in place), 2 trouble (usage, a file that cannot be read, a failed write).\n"
    "See man skerrow-scan.\n";

struct options {
    bool json = false;
    bool salvage = false;
    std::string salvage_path;
    std::vector<std::string> files;
};

enum class parse_end { run, help, version, usage_error };

parse_end parse_options(int argc, char** argv, options& chosen)
{
    static const option long_options[] = {{"json", no_argument, nullptr, 'j'},
                                          {"salvage", required_argument, nullptr, 's'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {nullptr, 0, nullptr, 0}};
    opterr = 1;
    for (int option = 0; (option = getopt_long(argc, argv, "hV", long_options, nullptr)) != -1;) {
        if (option == 'j') {
            chosen.json = true;
        } else if (option == 's') {
            chosen.salvage = true;
            chosen.salvage_path = optarg;
        } else if (option == 'h') {
            return parse_end::help;
        } else if (option == 'V') {
            return parse_end::version;
        } else {
            return parse_end::usage_error;
        }
    }
    chosen.files.assign(argv + optind, argv + argc);
    if (chosen.files.empty()) {
        say("no data file given");
        return parse_end::usage_error;
    }
    if (chosen.salvage && chosen.files.size() != 1) {
        say("--salvage takes exactly one data file");
        return parse_end::usage_error;
    }
    if (chosen.salvage && chosen.salvage_path.empty()) {
        say("--salvage needs a file name");
        return parse_end::usage_error;
    }
    return parse_end::run;
}

bool standard_error_is_a_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Only a regular file or a FIFO holds records: a directory or a device (such
// as /dev/zero, which never ends) is refused. `size` is 0 where not known.
std::FILE* open_data_file(const std::string& path, std::uint64_t& size)
{
    errno = 0;
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        say_failure("open", path, errno != 0 ? errno : EIO);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))) {
        say(printable_name(path) + " is not a data file (neither a regular file nor a FIFO)");
        std::fclose(file);
        return nullptr;
    }
    size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    return file;
}

bool names_same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), error);
}

// Writes the report to standard output; false when that fails.
bool report(const options& chosen, const std::string& name, const file_scan& scan)
{
    const std::string text = chosen.json ? json_report(name, scan) : text_report(name, scan, terminal_width());
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// The scan of one file: its status.
int scan_one(const options& chosen, const std::string& name)
{
    std::uint64_t size = 0;
    std::FILE* const data_file = open_data_file(name, size);
    if (data_file == nullptr) {
        return status_trouble;
    }
    std::FILE* salvage = nullptr;
    if (chosen.salvage) {
        if (names_same_file(name, chosen.salvage_path)) {
            say(printable_name(chosen.salvage_path) + " is the data file itself; it is left as it is");
        } else {
            salvage = open_salvage(chosen.salvage_path);
        }
        if (salvage == nullptr) {
            std::fclose(data_file);
            return status_trouble;
        }
        begin_output(salvage);
    }
    if (standard_error_is_a_terminal()) {
        begin_progress(size);
    }
    const file_scan scan = scan_data_file(data_file, chosen.salvage);
    erase_progress();
    std::fclose(data_file);
    if (scan.read_error != 0) {
        say_failure("read", name, scan.read_error);
        if (salvage != nullptr) {
            discard_salvage();
        }
        return status_trouble;
    }
    if (!report(chosen, name, scan)) {
        say_failure("write", "standard output", errno != 0 ? errno : EIO);
        if (salvage != nullptr) {
            discard_salvage();
        }
        return status_trouble;
    }
    if (salvage != nullptr) {
        const int write_error = finish_output();
        if (write_error != 0) {
            discard_salvage();
            say_failure("write", chosen.salvage_path, write_error);
            return status_trouble;
        }
        if (!commit_salvage()) {
            return status_trouble;
        }
    }
    return scan.stretch_count == 0 ? status_whole : status_damaged;
}

}  // namespace

int run_skerrow_scan(int argc, char** argv)
{
    options chosen;
    switch (parse_options(argc, argv, chosen)) {
    case parse_end::help:
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? status_whole : status_trouble;
    case parse_end::version:
        std::fputs("skerrow-scan " SKERROW_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? status_whole : status_trouble;
    case parse_end::usage_error:
        std::fputs("Try 'skerrow-scan --help'.\n", stderr);
        return status_trouble;
    case parse_end::run:
        break;
    }
    int status = status_whole;
    for (const std::string& name : chosen.files) {
        const int file_status = scan_one(chosen, name);
        status = file_status > status ? file_status : status;
    }
    return status;
}
