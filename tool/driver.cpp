#include "tool/driver.h"

#include "record_stream/copy_records.h"
#include "record_stream/input_buffer.h"
#include "record_stream/kept_output.h"
#include "record_stream/progress.h"
#include "tool/cleaned_copy.h"
#include "tool/console.h"
#include "tool/damage_report.h"
#include "tool/data_file.h"
#include "tool/failure_messages.h"
#include "tool/signals.h"
#include "tool/standard_descriptors.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* version = "Version 1.00";

constexpr int status_copied = 0;
constexpr int status_unknown_record = 1;
constexpr int status_no_argument = 10;
constexpr int status_open_failed = 20;
constexpr int status_io_failed = 30;

// The copy replaces what its name leads to, so that must not be the input
// under another name (a link). A name that does not exist yet is never the
// input.
bool names_same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), error);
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

// Says which file is read when the first ".dat" of the argument lies in a
// folder's name, where the name is cut all the same: "my.data/x.dat" reads
// my.dat.
void note_name_cut_in_a_folder(const std::string& argument, std::size_t suffix, const std::string& input_path)
{
#ifdef _WIN32
    const std::size_t last_separator = argument.find_last_of("/\\");
#else
    const std::size_t last_separator = argument.find_last_of('/');
#endif
    if (suffix != std::string::npos && last_separator != std::string::npos && suffix < last_separator) {
        say("note: " + printable_name(argument) + " is read as " + printable_name(input_path) +
            " (a name ends at its first \".dat\")");
    }
}

bool standard_error_is_a_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int run_skerrow(int argc, char** argv)
{
    const int descriptor_error = fill_closed_standard_descriptors();
    if (descriptor_error != 0) {
        say_failure("open", null_device, descriptor_error);
        return status_io_failed;
    }
    if (standard_output_was_closed()) {
        console_failed(EBADF);
    }
    take_over_signals();
    begin_console();
    if (argc < 2) {
        write_console(std::string("\r\nQuorvex File Fixup Program, ") + version + "\r\n");
        write_console("Syntax: Skerrow data_filename\r\n");
        return end_run(status_no_argument);
    }
    write_console(std::string("\r\nQuorvex File Truncation Program, ") + version + "\r\n\r\n");

    // Everything from the first ".dat" on is dropped: "site1", "site1.dat" and
    // "site1.dat.bak" all name site1.dat.
    std::string base_name = argv[1];
    const std::size_t suffix = base_name.find(".dat");
    if (suffix != std::string::npos) {
        base_name.resize(suffix);
    }
    const std::string input_path = base_name + ".dat";
    const std::string output_path = base_name + "Skerrow.dat";
    note_name_cut_in_a_folder(argv[1], suffix, input_path);

    std::FILE* const data_file = open_data_file(input_path);
    if (data_file == nullptr && argv[1][0] == '-') {
        say("skerrow takes no options; it is called as \"skerrow data_filename\" (see man skerrow)");
    }
    write_console("Quorvex Data File...: " + input_path + "\r\n");

    // The cleaned copy is only begun once the data file is known to be
    // readable, so a run that cannot read it leaves an earlier copy alone.
    std::FILE* cleaned_copy = nullptr;
    if (data_file != nullptr) {
        if (names_same_file(input_path, output_path)) {
            say(printable_name(output_path) + " is the data file itself; it is left as it is");
        } else {
            cleaned_copy = open_cleaned_copy(output_path);
        }
    }
    write_console("Truncated data located in file:  " + output_path + " \r\n");
    // The names are out before a long copy begins.
    flush_console();

    if (cleaned_copy == nullptr) {
        if (data_file != nullptr) {
            std::fclose(data_file);
        }
        return end_run(status_open_failed);
    }

    begin_input(data_file);
    begin_output(cleaned_copy);
    if (standard_error_is_a_terminal()) {
        const std::uint64_t size = regular_file_size(data_file);
        begin_progress(size == unknown_length ? 0 : size);
    }
    const copy_outcome outcome = copy_records();
    erase_progress();
    int status = status_copied;
    if (outcome.end == copy_end::unknown_type) {
        write_console("Unknown record encountered, program stopped\n");
        status = status_unknown_record;
    }
    // What the copy left out of the data file, counted only when it ended
    // early: a pipe is read to its end for that.
    const bool ended_early = outcome.end != copy_end::whole_file && outcome.end != copy_end::write_failed;
    const std::string damage =
        ended_early ? damage_report(printable_name(input_path), outcome, data_file_length(data_file)) : "";
    std::fclose(data_file);
    if (!damage.empty()) {
        flush_console();
        say(damage);
    }
    // After a failed read the records read before it are the salvage: they
    // replace an earlier copy all the same.
    if (outcome.end == copy_end::read_failed) {
        status = status_io_failed;
    }

    int write_error = finish_output();
    if (write_error == 0) {
        write_error = sync_cleaned_copy();
    }
    const int close_error = close_cleaned_copy();
    if (write_error == 0) {
        write_error = close_error;
    }
    if (write_error != 0) {
        discard_cleaned_copy();
        say_failure("write", output_path, write_error);
        return end_run(status_io_failed);
    }
    const int rename_error = put_cleaned_copy_in_place();
    if (rename_error != 0) {
        discard_cleaned_copy();
        say_failure("replace", output_path, rename_error);
        return end_run(status_io_failed);
    }
    return end_run(status);
}
