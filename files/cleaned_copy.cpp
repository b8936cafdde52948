#include "files/cleaned_copy.h"

#include "files/messages.h"
#include "files/signals.h"

#include <cerrno>
#include <string>

namespace {

// Written in place: there is no new file to put anywhere.
bool in_place = false;

std::FILE* write_in_place(const std::string& path)
{
    std::FILE* stream = nullptr;
    const int error = open_in_place(stream);
    if (error != 0) {
        say_failure("open", path, error);
        close_output_name();
        return nullptr;
    }
    in_place = true;
    return stream;
}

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
            keep_metadata();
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

}  // namespace

std::FILE* open_cleaned_copy(const std::string& path, const file_identity& input)
{
    in_place = false;
    output_name found{};
    int error = open_output_name(path, found);
    if (error != 0) {
        say_failure("open", path, error);
        close_output_name();
        return nullptr;
    }
    if (found.exists && same_file(found.identity, input)) {
        say(printable_name(path) + " is the data file itself; it is left as it is");
        close_output_name();
        return nullptr;
    }
    if (found.exists && found.kind != file_kind::regular) {
        return write_in_place(path);
    }
    const char* const forbidden = found.exists ? replacement_forbidden() : nullptr;
    if (forbidden != nullptr) {
        say(printable_name(path) + " is written in place, not all or nothing: " + forbidden);
        return write_in_place(path);
    }
    std::FILE* stream = nullptr;
    error = create_new_copy(stream);
    if (error != 0) {
        say_failure("create a new file beside", path, error);
        discard_cleaned_copy(nullptr);
        return nullptr;
    }
    return stream;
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
