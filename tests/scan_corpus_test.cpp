// The salvage on a corpus of damaged files whose records are known: it must
// find again at least 99.5 % of the records that the damage left intact (and
// that skerrow keeps) for each kind of damage, and 99.8 % of all, and take
// at most 1 record per 100 damages from damaged bytes, for each kind and for
// all (records beginning in zeroed bytes aside: the scan reports those as
// runs of zero records; and before the first damage the salvage is skerrow's
// copy, whatever it holds). Between two damages close together, the
// records the first one did not reach must be found again as the others
// are: two damages must not merge into one stretch. Every file's report
// must keep its promises (scan_promises.h). The table it prints is in
// docs/reliability.md.
#include "scan_corpus.h"
#include "scan_in_process.h"
#include "scan_promises.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct kind_case {
    damage_kind_made kind;
    const char* name;
};

const kind_case kinds[] = {
    {damage_kind_made::replaced, "bytes replaced"},
    {damage_kind_made::zeroed, "bytes zeroed"},
    {damage_kind_made::inserted, "bytes inserted"},
    {damage_kind_made::deleted, "bytes deleted"},
    {damage_kind_made::type_byte, "type byte changed"},
    {damage_kind_made::length_byte, "length byte changed"},
    {damage_kind_made::several, "several damages"},
    {damage_kind_made::cut_at_end, "cut at the end"},
    {damage_kind_made::close_pair, "two damages 8 to 400 records apart"},
};

// SKERROW_SCAN_CORPUS_FROM names a whole data file made elsewhere (by
// bench/generate_data_file, say) whose runs of 1,000 records are damaged
// instead of the test's own mix: recovery on files that were not made with
// the salvage's rules in mind.
std::string corpus_source()
{
    const char* const path = std::getenv("SKERROW_SCAN_CORPUS_FROM");
    if (path == nullptr) {
        return "";
    }
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

known_file original_file(const std::string& source, std::uint64_t seed, std::size_t index)
{
    return source.empty() ? generate_known_file(seed, 1000) : known_file_from(source, index, 1000);
}

std::size_t files_per_kind()
{
    const char* const files = std::getenv("SKERROW_SCAN_CORPUS_FILES");
    return files != nullptr && std::atoi(files) > 0 ? static_cast<std::size_t>(std::atoi(files)) : 150;
}

void add_to(salvage_measure& sum, const salvage_measure& one)
{
    sum.intact_kept += one.intact_kept;
    sum.found_again += one.found_again;
    sum.false_records += one.false_records;
    sum.zero_records += one.zero_records;
    sum.false_in_cleaned_copy += one.false_in_cleaned_copy;
    sum.false_before_damage += one.false_before_damage;
    sum.damaged_bodies += one.damaged_bodies;
    sum.damages += one.damages;
    sum.between_kept += one.between_kept;
    sum.between_found += one.between_found;
}

// Records that never were records of the file, past the first damage: taken
// at a resync, or read from damaged bytes before a later damage showed.
double false_per_100_damages(const salvage_measure& measure)
{
    const auto false_records = static_cast<double>(measure.false_records + measure.false_before_damage);
    return 100.0 * false_records / static_cast<double>(measure.damages);
}

TEST(scan_corpus_test, salvage_finds_intact_records_and_few_false_ones)
{
    const std::size_t files = files_per_kind();
    const std::string source = corpus_source();
    salvage_measure all;
    std::printf("| damage | damages | intact records | found again | recall | false at a resync | "
                "false before a later damage | false per 100 damages | in skerrow's copy | zero records | "
                "damaged records | between two damages, found again |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const kind_case& kind : kinds) {
        salvage_measure sum;
        for (std::size_t i = 0; i < files; ++i) {
            const std::uint64_t seed = 1000 * static_cast<std::uint64_t>(kind.kind) + i;
            const known_file original = original_file(source, seed, i);
            if (original.records.empty()) {
                break;
            }
            const damaged_known_file damaged = damage_known_file(original, kind.kind, seed);
            const scan_and_salvage scanned = scan_bytes(damaged.bytes);
            EXPECT_EQ(broken_promise(scanned.scan), "") << kind.name << ", file " << i;
            std::vector<std::size_t> resumes;
            for (const damaged_stretch& stretch : scanned.scan.stretches) {
                resumes.push_back(stretch.resume);
            }
            const salvage_measure one = measure_salvage(
                original, damaged, scanned.salvage,
                scanned.scan.stretches.empty() ? damaged.bytes.size() : scanned.scan.stretches[0].start, resumes);
            add_to(sum, one);
        }
        const double recall = 100.0 * static_cast<double>(sum.found_again) / static_cast<double>(sum.intact_kept);
        const double false_rate = false_per_100_damages(sum);
        const std::string between =
            sum.between_kept == 0 ? "" : std::to_string(sum.between_found) + " of " + std::to_string(sum.between_kept);
        std::printf("| %s | %zu | %zu | %zu | %.2f %% | %zu | %zu | %.2f | %zu | %zu | %zu | %s |\n", kind.name,
                    sum.damages, sum.intact_kept, sum.found_again, recall, sum.false_records, sum.false_before_damage,
                    false_rate, sum.false_in_cleaned_copy, sum.zero_records, sum.damaged_bodies, between.c_str());
        EXPECT_GE(recall, 99.5) << kind.name;
        EXPECT_LE(false_rate, 1.0) << kind.name;
        add_to(all, sum);
    }
    const double recall = 100.0 * static_cast<double>(all.found_again) / static_cast<double>(all.intact_kept);
    std::printf("| all | %zu | %zu | %zu | %.2f %% | %zu | %zu | %.2f | | | | |\n", all.damages, all.intact_kept,
                all.found_again, recall, all.false_records, all.false_before_damage, false_per_100_damages(all));
    EXPECT_GE(recall, 99.8);
    const double between = 100.0 * static_cast<double>(all.between_found) / static_cast<double>(all.between_kept);
    EXPECT_GE(between, 99.5);
    EXPECT_LE(false_per_100_damages(all), 1.0);
}

}  // namespace
