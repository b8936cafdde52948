/*
 * Checks a file_scan against what its report promises and returns the first promise broken, as a
 * sentence naming the stretch and its offsets, or an empty string when all hold. The stretches are
 * walked in file order first, then the bytes by type are summed against the file's size.
 */
#include "scan_promises.h"

namespace {

std::string at(std::size_t index, const damaged_stretch& stretch)
{
    return "damaged stretch " + std::to_string(index) + " (" + std::to_string(stretch.start) + ", damage " +
           std::to_string(stretch.damage) + ", resume " + std::to_string(stretch.resume) + ")";
}

}  // namespace

std::string broken_promise(const file_scan& scan)
{
    // The resume of the stretch before; a stretch starting earlier overlaps it. Zero lets the
    // first stretch start anywhere.
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < scan.stretches.size(); ++i) {
        const damaged_stretch& stretch = scan.stretches[i];
        if (stretch.start < previous_end) {
            return at(i, stretch) + " begins before the one before it ends, at " + std::to_string(previous_end);
        }
        if (stretch.damage < stretch.start || stretch.resume <= stretch.damage) {
            return at(i, stretch) + " does not hold its damage";
        }
        if (!stretch.resumes && stretch.resume != scan.size) {
            return at(i, stretch) + " resumes nowhere, but does not end with the file, at " + std::to_string(scan.size);
        }
        previous_end = stretch.resume;
    }
    std::uint64_t record_bytes = 0;
    for (const tally& type : scan.by_type) {
        record_bytes += type.bytes;
    }
    // E.g. 900 bytes of records by type and 100 damaged bytes must make a file of 1,000.
    if (record_bytes + scan.damaged_bytes != scan.size) {
        return std::to_string(record_bytes) + " bytes of whole records and " + std::to_string(scan.damaged_bytes) +
               " damaged bytes, in a file of " + std::to_string(scan.size);
    }
    return "";
}
