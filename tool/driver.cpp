#include "tool/driver.h"

#include "files/cleaned_copy.h"
#include "files/data_file.h"
#include "files/messages.h"
#include "files/platform.h"
#include "files/signals.h"
#include "files/standard_descriptors.h"
#include "record_stream/copy_records.h"
#include "record_stream/input_buffer.h"
#include "record_stream/kept_output.h"
#include "record_stream/progress.h"
#include "tool/console.h"
#include "tool/damage_report.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* version = "Version 1.00";

constexpr int status_copied = 0;
constexpr int status_unknown_record = 1;
constexpr int status_no_argument = 10;
constexpr int status_open_failed = 20;
constexpr int status_io_failed = 30;

// Readies the process: closed standard descriptors, signals and the console.
// Returns false, having said why, when the null device cannot be opened.
bool begin_run()
{
    const int descriptor_error = fill_closed_standard_descriptors();
    if (descriptor_error != 0) {
        say_failure("open", null_device, descriptor_error);
        return false;
    }
    if (standard_output_was_closed()) {
        console_failed(EBADF);
    }
    take_over_signals();
    begin_console();
    return true;
}

// Ends the run: a failure of standard output fails a run that would
// otherwise have succeeded, after the cleaned copy is in place.
int end_run(int status)
{
    const int console_error = flush_console();
    end_console();
    if (console_error == 0) {
        return status;
    }
    say_failure("write", "standard output", console_error);
    return status == status_copied || status == status_unknown_record ? status_io_failed : status;
}

struct file_names {
    std::string input_path;
    std::string output_path;
};

// Everything from the first ".dat" on is dropped: "site1", "site1.dat" and
// "site1.dat.bak" all name site1.dat. A first ".dat" in a folder's name
// earns a note on which file is read: "my.data/x.dat" reads my.dat.
file_names names_from(const std::string& argument)
{
    const std::size_t suffix = argument.find(".dat");
    const std::string base_name = argument.substr(0, suffix);
    const file_names names{base_name + ".dat", base_name + "Skerrow.dat"};
    const std::size_t last_separator = argument.find_last_of(path_separators);
    if (suffix != std::string::npos && last_separator != std::string::npos && suffix < last_separator) {
        say("note: " + printable_name(argument) + " is read as " + printable_name(names.input_path) +
            " (a name ends at its first \".dat\")");
    }
    return names;
}

// A name as a console line shows it: on a terminal a name must not drive
// it; to a file or a pipe the line keeps the name's bytes as they are.
std::string console_name(const std::string& name)
{
    return is_terminal(stdout) ? printable_name(name) : name;
}

copy_outcome copy_data_file(const data_file& input, std::FILE* cleaned_copy)
{
    begin_input(input.stream);
    begin_output(cleaned_copy);
    if (is_terminal(stderr)) {
        begin_progress("Skerrow", input.size == unknown_length ? 0 : input.size);
    }
    const copy_outcome outcome = copy_records();
    erase_progress();
    return outcome;
}

// The data file's length as far as the run knows it without looking again:
// the bytes read, where the copy read to the end, else the size it had when
// it was opened. A pipe is never read on only to count what is left.
std::uint64_t known_length(const data_file& input, const copy_outcome& outcome)
{
    const bool read_to_end =
        outcome.end == copy_end::whole_file || outcome.end == copy_end::stray_bytes || outcome.end == copy_end::cut_off;
    if (read_to_end) {
        return input_bytes_read();
    }
    return input.size != unknown_length && input.size >= input_bytes_read() ? input.size : unknown_length;
}

}  // namespace

int run_skerrow(int argc, char** argv)
{
    if (!begin_run()) {
        return status_io_failed;
    }
    const std::vector<std::string> arguments = command_line_arguments(argc, argv);
    if (arguments.size() < 2) {
        write_console(std::string("\r\nQuorvex File Fixup Program, ") + version + "\r\n");
        write_console("Syntax: Skerrow data_filename\r\n");
        return end_run(status_no_argument);
    }
    write_console(std::string("\r\nQuorvex File Truncation Program, ") + version + "\r\n\r\n");
    const file_names names = names_from(arguments[1]);

    const data_file input = open_data_file(names.input_path);
    if (input.stream == nullptr && looks_like_option(arguments[1])) {
        say(std::string("skerrow takes no options; it is called as \"skerrow data_filename\" (") + usage_reference +
            ")");
    }
    write_console("Quorvex Data File...: " + console_name(names.input_path) + "\r\n");
    // The cleaned copy is only begun once the data file is known to be
    // readable, so a run that cannot read it leaves an earlier copy alone.
    std::FILE* const cleaned_copy = input.stream != nullptr ? open_cleaned_copy(names.output_path, input) : nullptr;
    write_console("Truncated data located in file:  " + console_name(names.output_path) + " \r\n");
    // The names are out before a long copy begins.
    flush_console();
    if (cleaned_copy == nullptr) {
        if (input.stream != nullptr) {
            std::fclose(input.stream);
        }
        return end_run(status_open_failed);
    }

    const copy_outcome outcome = copy_data_file(input, cleaned_copy);
    std::fclose(input.stream);
    if (outcome.end == copy_end::unknown_type) {
        write_console("Unknown record encountered, program stopped\n");
    }
    // After a failed read the records read before it are the salvage: they
    // replace an earlier copy all the same.
    const int status = outcome.end == copy_end::unknown_type  ? status_unknown_record
                       : outcome.end == copy_end::read_failed ? status_io_failed
                                                              : status_copied;
    if (!put_cleaned_copy_in_place(cleaned_copy, finish_output(), names.output_path)) {
        return end_run(status_io_failed);
    }
    // What the copy left out of the data file, told once the copy stands.
    const std::string damage = damage_report(printable_name(names.input_path), outcome, known_length(input, outcome));
    if (!damage.empty()) {
        flush_console();
        say(damage);
    }
    return end_run(status);
}
