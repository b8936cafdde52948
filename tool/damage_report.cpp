#include "tool/damage_report.h"

#include "record_stream/record_format.h"

#include <cstring>

namespace {

std::string number(std::uint64_t n)
{
    return std::to_string(n);
}

std::string record_at(const copy_outcome& outcome)
{
    return "a type " + number(outcome.record_type) + " record at byte " + number(outcome.offset);
}

// What is lost: the data file's bytes from the damage on, less the pieces of
// a rec17 that reached the copy.
std::string lost(const copy_outcome& outcome, std::uint64_t data_file_length)
{
    if (data_file_length == unknown_length || data_file_length < outcome.offset + outcome.record_bytes_kept) {
        return "nothing from there on is in the cleaned copy";
    }
    const std::uint64_t lost_bytes = data_file_length - outcome.offset - outcome.record_bytes_kept;
    return "the last " + number(lost_bytes) + (lost_bytes == 1 ? " byte is" : " bytes are") +
           " not in the cleaned copy";
}

std::string cut_off(const copy_outcome& outcome, std::uint64_t data_file_length)
{
    // A rec17 whose head lies whole is cut off inside its blocks: its whole
    // pieces are kept, unless it is a duplicate.
    if (outcome.record_type == rec17_type && data_file_length != unknown_length &&
        data_file_length - outcome.offset >= rec17_head_size) {
        return record_at(outcome) + " is cut off by the end of the file inside its blocks; the cleaned copy keeps " +
               number(outcome.rec17_blocks_kept) + " of its blocks; " + lost(outcome, data_file_length);
    }
    return record_at(outcome) + " is cut off by the end of the file; " + lost(outcome, data_file_length);
}

}  // namespace

std::string damage_report(const std::string& name, const copy_outcome& outcome, std::uint64_t data_file_length)
{
    const std::string about = name + ": ";
    switch (outcome.end) {
    case copy_end::whole_file:
    case copy_end::write_failed:
        return "";
    case copy_end::stray_bytes: {
        const std::uint64_t stray = data_file_length - outcome.offset;
        return about + number(stray) + (stray == 1 ? " stray byte" : " stray bytes") + " at byte " +
               number(outcome.offset) + " after the last whole record; " + lost(outcome, data_file_length);
    }
    case copy_end::cut_off:
        return about + cut_off(outcome, data_file_length);
    case copy_end::malformed_length:
        return about + record_at(outcome) + " has a length that no record of its type can have; " +
               lost(outcome, data_file_length);
    case copy_end::unknown_type:
        return about + "a record of type " + number(outcome.record_type) +
               ", which is not part of the format, at byte " + number(outcome.offset) + " stopped the copy; " +
               lost(outcome, data_file_length);
    case copy_end::read_failed:
        // A file that fails to read may not know its length either (/proc).
        return "cannot read " + about + std::strerror(outcome.error) + "; the copy stops at byte " +
               number(outcome.offset) + ", " +
               lost(outcome, data_file_length > outcome.offset ? data_file_length : unknown_length);
    }
    return "";
}
