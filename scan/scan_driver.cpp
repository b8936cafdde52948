#include "scan/scan_driver.h"

#include "files/cleaned_copy.h"
#include "files/data_file.h"
#include "files/messages.h"
#include "files/platform.h"
#include "files/signals.h"
#include "files/standard_descriptors.h"
#include "record_stream/kept_output.h"
#include "record_stream/progress.h"
#include "scan/brief_report.h"
#include "scan/file_scan.h"
#include "scan/json_report.h"
#include "scan/text_report.h"
#include "scan/verdict.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#ifndef SKERROW_VERSION
#define SKERROW_VERSION "unknown"
#endif

namespace {

// As cmp and grep have them; over several files the highest wins.
constexpr int status_whole = 0;
constexpr int status_damaged = 1;
constexpr int status_trouble = 2;

// Records of zero bytes are how a crash or a bad block usually shows: a file
// that holds them needs a look as much as a damaged one.
int status_of(verdict found)
{
    switch (found) {
    case verdict::whole:
    case verdict::empty:
        return status_whole;
    case verdict::suspect:
    case verdict::damaged:
        return status_damaged;
    case verdict::unreadable:
        break;
    }
    return status_trouble;
}

const char* const usage_text = "Usage: skerrow-scan [OPTIONS] FILE...\n"
                               "Tells what Quorvex data files hold: records by type, rec17 times, damaged\n"
                               "stretches and where whole records resume, runs of zero records, and what\n"
                               "skerrow's cleaned copy and a salvage would hold. Only reads the files; a\n"
                               "FILE of - is standard input.\n"
                               "\n"
                               "  --brief            one line per file: verdict, size, records, damaged\n"
                               "                     stretches, records the salvage adds, name\n"
                               "  --json             one JSON object per file, one a line\n"
                               "  --salvage=OUTPUT   (one FILE) write every whole record found, by skerrow's\n"
                               "                     rules, to OUTPUT, replaced all or nothing; an OUTPUT of -\n"
                               "                     is standard output, and the report goes to standard error\n"
                               "  -h, --help         this text\n"
                               "  -V, --version      the version\n"
                               "\n"
                               "Exit status: 0 every file whole (or empty), 1 a file damaged or holding\n"
                               "records of zero bytes, 2 trouble (usage, a file that cannot be read, a failed\n"
                               "write). With --salvage, status 0 or 1 means the salvage is in place; after\n"
                               "status 2 it is in place only where a line on standard error says so.\n"
                               "See man skerrow-scan.\n";

enum class report_kind { text, brief, json };

struct options {
    report_kind report = report_kind::text;
    bool salvage = false;
    std::string salvage_path;
    std::vector<std::string> files;
};

enum class parse_end { run, help, version, usage_error };

// The checks of a whole command line, once its options are read.
parse_end check_options(const options& chosen, bool brief_and_json)
{
    const char* const wrong = brief_and_json                ? "--brief and --json are two reports: choose one"
                              : chosen.files.empty()        ? "no data file given"
                              : !chosen.salvage             ? nullptr
                              : chosen.files.size() != 1    ? "--salvage takes exactly one data file"
                              : chosen.salvage_path.empty() ? "--salvage needs a file name"
                                                            : nullptr;
    if (wrong != nullptr) {
        say(wrong);
        return parse_end::usage_error;
    }
    return parse_end::run;
}

parse_end parse_options(int argc, char** argv, options& chosen)
{
    static const option long_options[] = {
        {"brief", no_argument, nullptr, 'b'},         {"json", no_argument, nullptr, 'j'},
        {"salvage", required_argument, nullptr, 's'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0}};
    bool brief = false;
    bool json = false;
    // The lines about a wrong option are skerrow-scan's own, so that they
    // end as its other lines on standard error do.
    opterr = 0;
    for (int option = 0; (option = getopt_long(argc, argv, ":hV", long_options, nullptr)) != -1;) {
        if (option == 'b' || option == 'j') {
            brief = brief || option == 'b';
            json = json || option == 'j';
            chosen.report = option == 'b' ? report_kind::brief : report_kind::json;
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
    return check_options(chosen, brief && json);
}

// What became of one file given.
struct file_outcome {
    verdict found = verdict::unreadable;
    // Why the file was not read to its end.
    std::string failure;
    file_scan scan;
    // Whether a salvage was asked for and could not be written or put in
    // place, and whether it stands in place.
    bool salvage_failed = false;
    bool salvage_in_place = false;
};

void scan_with_progress(const data_file& input, std::FILE* salvage, file_outcome& outcome)
{
    if (salvage != nullptr) {
        begin_output(salvage);
    }
    if (is_terminal(stderr)) {
        begin_progress("skerrow-scan", input.size == unknown_length ? 0 : input.size);
    }
    try {
        outcome.scan = scan_data_file(input.stream, salvage != nullptr);
    } catch (const std::bad_alloc&) {
        // Nothing of the run is left behind: the run ends at once.
        erase_progress();
        std::fclose(input.stream);
        if (salvage != nullptr) {
            discard_cleaned_copy(salvage);
        }
        throw;
    }
    erase_progress();
    std::fclose(input.stream);
}

constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Whether the salvage takes standard output, and the reports go to standard
// error.
bool salvage_on_standard_output(const options& chosen)
{
    return chosen.salvage && chosen.salvage_path == "-";
}

// The salvage's stream: on standard output for "-", where the report then
// goes to standard error. A salvage that would go where the report goes, the
// two mixed in one file or pipe, is refused before anything is written.
std::FILE* open_salvage(const options& chosen, const data_file& input)
{
    const bool on_output = chosen.salvage_path == "-";
    const mixing mixed = on_output ? copy_on_standard_output_would_mix(standard_error)
                                   : copy_would_mix(chosen.salvage_path, standard_output);
    const std::string unknown = mixed == mixing::cannot_tell ? "the system gives them no identity, so " : "";
    if (mixed != mixing::apart && on_output) {
        say(unknown + "the salvage on standard output would mix with the report on standard error; it is not written");
        return nullptr;
    }
    if (mixed != mixing::apart) {
        say(unknown + printable_name(chosen.salvage_path) +
            " is where the report goes, on standard output; the salvage is not written there");
        return nullptr;
    }
    return on_output ? open_cleaned_copy_on_standard_output(input) : open_cleaned_copy(chosen.salvage_path, input);
}

// The scan of one file, and its salvage when asked for. The salvage is begun
// only once the data file is open, and is put in place before anything of
// the file's report is written: a reader of the report that goes away never
// costs the salvage.
file_outcome scan_one(const options& chosen, const std::string& name)
{
    file_outcome outcome;
    const data_file input = name == "-" ? open_standard_input_as_data_file() : open_data_file(name);
    if (input.stream == nullptr) {
        outcome.failure = input.failure;
        return outcome;
    }
    std::FILE* const salvage = chosen.salvage ? open_salvage(chosen, input) : nullptr;
    outcome.salvage_failed = chosen.salvage && salvage == nullptr;
    scan_with_progress(input, salvage, outcome);
    if (outcome.scan.read_error != 0) {
        say_failure("read", name, outcome.scan.read_error);
        outcome.failure = "cannot read: " + error_text(outcome.scan.read_error);
        if (salvage != nullptr) {
            discard_cleaned_copy(salvage);
        }
        return outcome;
    }
    outcome.found = verdict_of(outcome.scan);
    if (salvage != nullptr) {
        outcome.salvage_in_place = put_cleaned_copy_in_place(salvage, finish_output(), chosen.salvage_path);
        outcome.salvage_failed = !outcome.salvage_in_place;
    }
    return outcome;
}

// What the report says of the file: nothing in the text report for a file
// not read, which only standard error tells.
std::string report_of(const options& chosen, const std::string& name, const file_outcome& outcome)
{
    const bool read = outcome.found != verdict::unreadable;
    switch (chosen.report) {
    case report_kind::brief:
        return read ? brief_line(name, outcome.scan) : brief_unreadable_line(name);
    case report_kind::json:
        return read ? json_report(name, outcome.scan) : json_error_report(name, outcome.failure);
    case report_kind::text:
        break;
    }
    return read ? text_report(name, outcome.scan, terminal_width()) : "";
}

// Where the reports go, and their name in what is said.
struct report_stream {
    bool standard_error;
    const char* name;
};

report_stream reports_to(const options& chosen)
{
    return salvage_on_standard_output(chosen) ? report_stream{true, "standard error"}
                                              : report_stream{false, "standard output"};
}

// Writes `text` where the reports go. Returns 0, or the reason it failed.
int write_out(const report_stream& to, const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    if (to.standard_error) {
        return write_standard_error(text);
    }
    if (standard_output_was_closed()) {
        return EBADF;
    }
    // On a Windows console the text goes as the characters it spells.
    const int error = write_standard_output(text);
    if (error != 0) {
        return standard_output_failure(error);
    }
    errno = 0;
    return std::fflush(stdout) == 0 ? 0 : standard_output_failure(errno != 0 ? errno : EIO);
}

// What goes before a file's report: a blank line between two text reports,
// the heading before the first brief line.
std::string before_report(const options& chosen, bool written_before)
{
    switch (chosen.report) {
    case report_kind::text:
        return written_before ? "\n" : "";
    case report_kind::brief:
        return written_before ? "" : brief_heading();
    case report_kind::json:
        break;
    }
    return "";
}

// Writes the file's report. Returns 0, or the reason it failed: memory too
// short to make it is one, told as a failed write is, since the salvage may
// stand.
int report(const options& chosen, const std::string& name, const file_outcome& outcome, bool& written_before)
{
    try {
        const std::string text = report_of(chosen, name, outcome);
        if (text.empty()) {
            return 0;
        }
        const std::string before = before_report(chosen, written_before);
        written_before = true;
        // Apart, so that a long report is not copied once more.
        const int error = write_out(reports_to(chosen), before);
        return error != 0 ? error : write_out(reports_to(chosen), text);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// Every file in turn, and the summary after them; the run's status. A report
// that cannot be written ends the run: nobody reads the reports of the files
// after it.
int scan_files(const options& chosen)
{
    verdict_tally tally;
    int status = status_whole;
    bool written_before = false;
    for (const std::string& name : chosen.files) {
        const file_outcome outcome = scan_one(chosen, name);
        tally.files[static_cast<std::size_t>(outcome.found)] += 1;
        const int file_status = outcome.salvage_failed ? status_trouble : status_of(outcome.found);
        status = file_status > status ? file_status : status;
        const int error = report(chosen, name, outcome, written_before);
        if (error != 0) {
            say_failure("write", reports_to(chosen).name, error);
            if (outcome.salvage_in_place) {
                say("the salvage " + printable_name(chosen.salvage_path) + " is in place all the same");
            }
            return status_trouble;
        }
    }
    const bool summary = chosen.files.size() > 1 && chosen.report != report_kind::json;
    const std::string last = (chosen.report == report_kind::text ? "\n" : "") + summary_line(tally);
    const int error = summary ? write_out(reports_to(chosen), last) : 0;
    if (error != 0) {
        say_failure("write", reports_to(chosen).name, error);
        return status_trouble;
    }
    return status;
}

// Memory set aside as the run begins and given back when memory runs short,
// so that the run has room to unwind, remove what it made and say why: an
// exception takes memory too, and without it the run would abort.
constexpr std::size_t memory_kept_back = std::size_t{256} * 1024;
char* memory_in_reserve = nullptr;

void give_back_reserve()
{
    std::free(memory_in_reserve);
    memory_in_reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// Says that memory ran short, with nothing that takes memory.
void say_out_of_memory()
{
    std::fputs("skerrow-scan: out of memory", stderr);
    std::fputs(error_line_end, stderr);
}

int run(int argc, char** argv)
{
    // The help, the version and the reports end their lines in LF and carry
    // names in UTF-8 on every system; the lines on standard error, a usage
    // error's among them, carry their own line ends.
    begin_console_streams();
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
    return scan_files(chosen);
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
    // Memory too short for a scan ends the run with a line that says so,
    // never with an abort; whatever it had begun is removed first.
    // Not by new, which throws, and so needs memory, where it fails.
    memory_in_reserve = static_cast<char*>(std::malloc(memory_kept_back));
    if (memory_in_reserve == nullptr) {
        say_out_of_memory();
        return status_trouble;
    }
    std::set_new_handler(give_back_reserve);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        say_out_of_memory();
        return status_trouble;
    }
}
