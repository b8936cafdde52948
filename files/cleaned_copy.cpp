#include "files/cleaned_copy.h"

#include "files/messages.h"
#include "files/signals.h"
#include "files/standard_descriptors.h"

#include <cerrno>
#include <string>

namespace {

// Written in place: there is no new file to put anywhere.
bool in_place = false;
// The data file's permission bits, for a copy that replaces no file.
unsigned data_file_mode = 0;
unsigned data_file_group = 0;

// Flushes, gives the copy its metadata, makes it durable and closes its
// stream, whatever fails. The metadata comes after the last write, which
// would take away a set-user-ID bit or capabilities, and before the sync
// that keeps it.
commit_result make_durable(std::FILE* stream)
{
    commit_result result{commit_step::done, 0};
    errno = 0;
    if (std::fflush(stream) != 0) {
        result = {commit_step::write, errno != 0 ? errno : EIO};
    } else {
        if (!in_place) {
            keep_metadata(data_file_mode, data_file_group);
        }
        const int error = sync_copy(stream);
        if (error != 0) {
            result = {commit_step::sync, error};
        }
    }
    const int close_error = close_copy(stream);
    if (result.failed == commit_step::done && close_error != 0) {
        result = {commit_step::close, close_error};
    }
    return result;
}

std::FILE* refused(const std::string& text)
{
    say(text);
    close_output_name();
    return nullptr;
}

// Opens the copy as `found` says, naming it `path` in what is said.
std::FILE* open_as_planned(const output_name& found, const std::string& path, const data_file& input)
{
    in_place = found.plan == output_plan::in_place;
    data_file_mode = input.mode;
    data_file_group = input.group;
    const bool exists = found.plan == output_plan::in_place || found.plan == output_plan::replace;
    if (exists && same_file(found.identity, input.identity)) {
        return refused(printable_name(path) + " is the data file itself; it is left as it is");
    }
    if (exists && input.size != unknown_length && !identity_known(input.identity)) {
        return refused("the system gives the data file no identity, so " + printable_name(path) +
                       " may be the data file itself; it is left as it is");
    }
    std::FILE* stream = nullptr;
    int error = 0;
    switch (found.plan) {
    case output_plan::refuse:
        return refused("cannot open " + printable_name(path) + ": " +
                       (found.reason != nullptr ? std::string(found.reason) : error_text(found.error)));
    case output_plan::in_place:
        if (found.reason != nullptr) {
            say(printable_name(path) + " is written in place, not all or nothing: " + found.reason);
        }
        error = open_in_place(stream);
        return error == 0 ? stream : refused("cannot open " + printable_name(path) + ": " + error_text(error));
    case output_plan::replace:
    case output_plan::create:
        error = create_new_copy(stream);
        if (error != 0) {
            say_failure("create a new file beside", path, error);
            discard_cleaned_copy(nullptr);
            return nullptr;
        }
        return stream;
    }
    return nullptr;
}

// A regular file, a pipe or a socket mixes what reaches it, and so does the
// terminal that `b` shows on: the salvage's bytes would be drawn among the
// report's lines. /dev/null or another device takes both as it would any
// two writers.
mixing mixes(const file_found& a, const file_found& b)
{
    const bool stream = a.kind == file_kind::regular || a.kind == file_kind::fifo || a.kind == file_kind::socket;
    if (a.exists && b.exists && b.terminal && (a.terminal || a.kind == file_kind::device)) {
        if (identity_known(a.identity) && identity_known(b.identity)) {
            return same_file(a.identity, b.identity) ? mixing::mixed : mixing::apart;
        }
        return a.terminal ? mixing::mixed : mixing::apart;
    }
    if (!a.exists || !b.exists || !stream || a.kind != b.kind) {
        return mixing::apart;
    }
    if (!identity_known(a.identity) || !identity_known(b.identity)) {
        return mixing::cannot_tell;
    }
    return same_file(a.identity, b.identity) ? mixing::mixed : mixing::apart;
}

}  // namespace

std::FILE* open_cleaned_copy(const std::string& path, const data_file& input)
{
    return open_as_planned(open_output_name(path), path, input);
}

std::FILE* open_cleaned_copy_on_standard_output(const data_file& input)
{
    if (standard_output_was_closed()) {
        say_failure("write", "standard output", EBADF);
        return nullptr;
    }
    return open_as_planned(open_standard_output(), "standard output", input);
}

mixing copy_would_mix(const std::string& path, int descriptor)
{
    return mixes(file_at(path), file_on(descriptor));
}

mixing copy_on_standard_output_would_mix(int descriptor)
{
    return mixes(file_on(1), file_on(descriptor));
}

commit_result commit_cleaned_copy(std::FILE* stream)
{
    const commit_result durable = make_durable(stream);
    if (durable.failed != commit_step::done) {
        return durable;
    }
    if (in_place) {
        close_output_name();
        return {commit_step::done, 0};
    }
    hold_signals();
    if (signal_held()) {
        release_signals();
        return {commit_step::interrupted, EINTR};
    }
    const int error = put_copy_in_place();
    if (error != 0) {
        release_signals();
        return {commit_step::rename, error};
    }
    hold_signals_to_the_end();
    const int sync_error = sync_folder();
    if (sync_error != 0) {
        say("the cleaned copy is in place, but its folder could not be flushed to the disk: " + error_text(sync_error));
    }
    close_output_name();
    return {commit_step::done, 0};
}

void discard_cleaned_copy(std::FILE* stream)
{
    if (stream != nullptr) {
        close_copy(stream);
    }
    std::string left;
    const int error = remove_new_copy(left);
    if (error != 0) {
        say_failure("remove", left, error);
    }
    close_output_name();
}

bool put_cleaned_copy_in_place(std::FILE* stream, int write_error, const std::string& path)
{
    const commit_result commit =
        write_error == 0 ? commit_cleaned_copy(stream) : commit_result{commit_step::write, write_error};
    if (commit.failed == commit_step::done) {
        return true;
    }
    // A commit closes the stream whatever fails.
    discard_cleaned_copy(write_error == 0 ? nullptr : stream);
    say_failure(commit.failed == commit_step::rename ? "replace" : "write", path, commit.error);
    return false;
}
