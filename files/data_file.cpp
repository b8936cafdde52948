#include "files/data_file.h"

#include "files/messages.h"

namespace {

// What the file is, when it is not one the tool reads; nullptr when it is.
const char* refused_kind(file_kind kind)
{
    switch (kind) {
    case file_kind::regular:
    case file_kind::fifo:
        return nullptr;
    case file_kind::directory:
        return "a directory";
    case file_kind::device:
        return "a device";
    case file_kind::socket:
        return "a socket";
    case file_kind::other:
        break;
    }
    return "a special file";
}

// The data file as `opened` found it, refused where it holds no records;
// named `name` in what is said.
data_file taken(const opened_input& opened, const std::string& name)
{
    if (opened.reason != nullptr) {
        say("cannot open " + printable_name(name) + ": " + opened.reason);
        return {nullptr, {}, unknown_length, 0, 0, std::string("cannot open: ") + opened.reason};
    }
    if (opened.error != 0) {
        say_failure("open", name, opened.error);
        return {nullptr, {}, unknown_length, 0, 0, "cannot open: " + error_text(opened.error)};
    }
    const char* const kind = refused_kind(opened.kind);
    if (kind != nullptr) {
        say(printable_name(name) + " is " + kind + ", not a data file");
        return {nullptr, {}, unknown_length, 0, 0, std::string(kind) + ", not a data file"};
    }
    return {opened.stream, opened.identity, opened.kind == file_kind::regular ? opened.size : unknown_length,
            opened.mode,   opened.group,    ""};
}

}  // namespace

data_file open_data_file(const std::string& path)
{
    return taken(open_input(path), path);
}

data_file open_standard_input_as_data_file()
{
    return taken(open_standard_input(), "standard input");
}
