// Runs skerrow-scan's scan and salvage on one data file in this process and
// checks them against the plain reading of the same rules
// (tests/reference_salvage.cpp): the salvage's bytes and every damaged
// stretch must be the same, the report must keep its own promises
// (tests/scan_promises.h), and the scan must take no longer than a time in
// proportion to the file's size, so that an input on which it is slower than
// linear shows. A difference is told on standard error and ends the program
// with abort(), which AFL++ records as a crash.
//
//   skerrow_scan_differential CASE
#include "tests/reference_salvage.h"
#include "tests/scan_in_process.h"
#include "tests/scan_promises.h"

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: skerrow_scan_differential CASE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "skerrow_scan_differential: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto scan_began = std::chrono::steady_clock::now();
    const scan_and_salvage scanned = scan_bytes(data);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - scan_began;
    // Under the sanitizers the scan reads a few MB a second; well under
    // these bounds on any input, unless it is slower than linear.
    constexpr double seconds_at_most = 0.25;
    constexpr double seconds_a_byte = 2e-6;
    if (took.count() > seconds_at_most + seconds_a_byte * static_cast<double>(data.size())) {
        std::fprintf(stderr, "the scan of %zu bytes took %.3f s\n", data.size(), took.count());
        std::abort();
    }
    const std::string broken = broken_promise(scanned.scan);
    if (!broken.empty()) {
        std::fprintf(stderr, "the report breaks a promise: %s\n", broken.c_str());
        std::abort();
    }
    const reference_salvage_result reference = reference_salvage(data);
    bool same = scanned.salvage == reference.salvage;
    if (!same) {
        std::fprintf(stderr, "the salvage differs: %zu bytes, the reference %zu\n", scanned.salvage.size(),
                     reference.salvage.size());
    }
    if (scanned.scan.stretches.size() != reference.stretches.size()) {
        std::fprintf(stderr, "%zu damaged stretches, the reference %zu\n", scanned.scan.stretches.size(),
                     reference.stretches.size());
        same = false;
    }
    for (std::size_t i = 0; same && i < reference.stretches.size(); ++i) {
        const damaged_stretch& got = scanned.scan.stretches[i];
        const reference_stretch& expected = reference.stretches[i];
        if (got.start != expected.start || got.damage != expected.damage || got.resume != expected.resume ||
            got.resumes != expected.resumes) {
            std::fprintf(stderr, "stretch %zu: %llu to %llu (damage at %llu), the reference %zu to %zu (%zu)\n", i,
                         static_cast<unsigned long long>(got.start), static_cast<unsigned long long>(got.resume),
                         static_cast<unsigned long long>(got.damage), expected.start, expected.resume, expected.damage);
            same = false;
        }
    }
    if (!same) {
        std::fprintf(stderr, "skerrow-scan and the reference salvage differ on %s\n", argv[1]);
        std::abort();
    }
    return 0;
}
