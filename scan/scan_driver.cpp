#include "scan/scan_driver.h"

#include "files/cleaned_copy.h"
#include "files/data_file.h"
#include "files/messages.h"
#include "files/platform.h"
#include "files/signals.h"
#include "files/standard_descriptors.h"
#include "record_stream/kept_output.h"
#include "record_stream/progress.h"
#include "scan/file_scan.h"
#include "scan/json_report.h"
#include "scan/text_report.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#ifndef SKERROW_VERSION
#define SKERROW_VERSION "unknown"
#endif

namespace {

// As cmp and grep have them.
constexpr int status_whole = 0;
constexpr int status_damaged = 1;
constexpr int status_trouble = 2;

const char* const usage_text = "Usage: skerrow-scan [OPTIONS] FILE...\n"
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
    // The lines about a wrong option are skerrow-scan's own, so that they
    // end as its other lines on standard error do.
    opterr = 0;
    for (int option = 0; (option = getopt_long(argc, argv, ":hV", long_options, nullptr)) != -1;) {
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
            say(std::string(option == ':' ? "a file name is missing after " : "unknown option ") +
                printable_name(argv[optind - 1]));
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

// Writes the report to standard output; false when that fails.
bool report(const options& chosen, const std::string& name, const file_scan& scan)
{
    if (standard_output_was_closed()) {
        errno = EBADF;
        return false;
    }
    const std::string text = chosen.json ? json_report(name, scan) : text_report(name, scan, terminal_width());
    // On a Windows console the text goes as the characters it spells.
    const int error = write_standard_output(text);
    if (error != 0) {
        errno = error;
        return false;
    }
    return std::fflush(stdout) == 0;
}

file_scan scan_with_progress(const data_file& input, bool salvaging)
{
    if (is_terminal(stderr)) {
        begin_progress("skerrow-scan", input.size == unknown_length ? 0 : input.size);
    }
    const file_scan scan = scan_data_file(input.stream, salvaging);
    erase_progress();
    std::fclose(input.stream);
    return scan;
}

// The scan of one file, and its salvage when asked for: the file's status.
// The salvage is only begun once the data file is open, and put in place
// only once the report is out.
int scan_one(const options& chosen, const std::string& name)
{
    const data_file input = open_data_file(name);
    if (input.stream == nullptr) {
        return status_trouble;
    }
    std::FILE* const salvage = chosen.salvage ? open_cleaned_copy(chosen.salvage_path, input) : nullptr;
    if (chosen.salvage && salvage == nullptr) {
        std::fclose(input.stream);
        return status_trouble;
    }
    if (salvage != nullptr) {
        begin_output(salvage);
    }
    const file_scan scan = scan_with_progress(input, salvage != nullptr);
    if (scan.read_error != 0) {
        say_failure("read", name, scan.read_error);
    } else if (!report(chosen, name, scan)) {
        say_failure("write", "standard output", errno != 0 ? errno : EIO);
    } else {
        const int status = scan.stretch_count == 0 ? status_whole : status_damaged;
        return salvage == nullptr || put_cleaned_copy_in_place(salvage, finish_output(), chosen.salvage_path)
                   ? status
                   : status_trouble;
    }
    if (salvage != nullptr) {
        discard_cleaned_copy(salvage);
    }
    return status_trouble;
}

}  // namespace

int run_skerrow_scan(int argc, char** argv)
{
    set_program_name("skerrow-scan");
    const int descriptor_error = fill_closed_standard_descriptors();
    if (descriptor_error != 0) {
        say_failure("open", null_device, descriptor_error);
        return status_trouble;
    }
    take_over_signals();
    // The arguments as UTF-8 whatever the system's code page for narrow
    // text, so that no name reaches the files as a look-alike.
    std::vector<std::string> arguments = command_line_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments) {
        utf8_argv.push_back(argument.data());
    }
    utf8_argv.push_back(nullptr);
    options chosen;
    switch (parse_options(static_cast<int>(arguments.size()), utf8_argv.data(), chosen)) {
    case parse_end::help:
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? status_whole : status_trouble;
    case parse_end::version:
        std::fputs("skerrow-scan " SKERROW_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? status_whole : status_trouble;
    case parse_end::usage_error:
        write_error_line("Try 'skerrow-scan --help'.");
        return status_trouble;
    case parse_end::run:
        break;
    }
    // Reports end their lines in LF and carry names in UTF-8 on every
    // system.
    begin_console_streams();
    int status = status_whole;
    for (const std::string& name : chosen.files) {
        const int file_status = scan_one(chosen, name);
        status = file_status > status ? file_status : status;
    }
    return status;
}
