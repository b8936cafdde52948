// What skerrow-scan's JSON report promises of every file, checked on a
// corpus of damaged files of each kind: the damaged stretches in file order
// and apart; each starting at or before its damage, with whole records
// resuming after the damage; and the bytes of the records found and of the
// stretches making up the file, as the records by type make up skerrow's
// copy and the salvage.
#include "scan/json_report.h"
#include "scan_corpus.h"
#include "scan_in_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace {

using json = nlohmann::json;

constexpr std::size_t files_per_kind = 40;

const damage_kind_made kinds[] = {
    damage_kind_made::replaced, damage_kind_made::zeroed,     damage_kind_made::inserted,
    damage_kind_made::deleted,  damage_kind_made::type_byte,  damage_kind_made::length_byte,
    damage_kind_made::several,  damage_kind_made::cut_at_end, damage_kind_made::close_pair,
};

std::uint64_t number(const json& value)
{
    return value.get<std::uint64_t>();
}

// The stretches in order and apart, each with its damage and where records
// resume where they belong. Returns the bytes of the rec17 pieces kept at the
// first stretch and at the last: skerrow's copy holds the one, the salvage
// the other.
void check_stretches(const json& report, std::uint64_t& first_pieces, std::uint64_t& last_pieces, const char* what)
{
    const json& stretches = report["damaged_stretches"];
    ASSERT_EQ(stretches.size(), number(report["damaged_stretch_count"])) << what;
    std::uint64_t end_of_last = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const json& stretch = stretches[i];
        const std::uint64_t start = number(stretch["start"]);
        const std::uint64_t damage = number(stretch["damage"]);
        const std::uint64_t end = stretch["resume"].is_null() ? number(report["size"]) : number(stretch["resume"]);
        EXPECT_GE(start, end_of_last) << what << ", stretch " << i;
        EXPECT_LE(start, damage) << what << ", stretch " << i;
        EXPECT_GT(end, damage) << what << ", stretch " << i;
        EXPECT_EQ(number(stretch["bytes"]), end - start) << what << ", stretch " << i;
        const json& pieces = stretch["rec17_pieces"];
        const std::uint64_t kept = !pieces.is_null() && pieces["kept"] == true ? number(pieces["bytes"]) : 0;
        first_pieces = i == 0 ? kept : first_pieces;
        last_pieces = kept;
        end_of_last = end;
        bytes += end - start;
    }
    EXPECT_EQ(bytes, number(report["damaged_bytes"])) << what;
}

TEST(scan_report_promises, every_byte_is_a_record_found_or_in_a_damaged_stretch)
{
    for (const damage_kind_made kind : kinds) {
        for (std::size_t i = 0; i < files_per_kind; ++i) {
            const std::uint64_t seed = 7000 + 100 * static_cast<std::uint64_t>(kind) + i;
            const damaged_known_file damaged = damage_known_file(generate_known_file(seed, 300), kind, seed);
            const json report = json::parse(json_report("site.dat", scan_bytes(damaged.bytes).scan));
            const std::string what =
                "kind " + std::to_string(static_cast<int>(kind)) + ", seed " + std::to_string(seed);
            EXPECT_EQ(number(report["size"]), damaged.bytes.size()) << what;
            std::uint64_t first_pieces = 0;
            std::uint64_t last_pieces = 0;
            check_stretches(report, first_pieces, last_pieces, what.c_str());
            std::uint64_t found = 0;
            std::uint64_t copy_records = 0;
            std::uint64_t copy_bytes = 0;
            std::uint64_t salvage_records = 0;
            std::uint64_t salvage_bytes = 0;
            for (const json& type : report["records_by_type"]) {
                found += number(type["bytes"]);
                copy_records += number(type["cleaned_copy"]["records"]);
                copy_bytes += number(type["cleaned_copy"]["bytes"]);
                salvage_records += number(type["salvage"]["records"]);
                salvage_bytes += number(type["salvage"]["bytes"]);
            }
            EXPECT_EQ(found + number(report["damaged_bytes"]), damaged.bytes.size()) << what;
            EXPECT_EQ(copy_records, number(report["cleaned_copy"]["records"])) << what;
            EXPECT_EQ(copy_bytes + first_pieces, number(report["cleaned_copy"]["bytes"])) << what;
            EXPECT_EQ(salvage_records, number(report["salvage"]["records"])) << what;
            EXPECT_EQ(salvage_bytes + last_pieces, number(report["salvage"]["bytes"])) << what;
            EXPECT_EQ(report["whole"], report["damaged_stretch_count"] == 0) << what;
        }
    }
}

}  // namespace
