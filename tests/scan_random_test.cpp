// Random bytes against the resync's chain test: at every offset of a file of
// random bytes the number of chains of k whole records must match the rate
// worked out from the format's table (chain.h), header_pass_rate^k an
// offset, and the scan of the file must accept as few chains as that rate
// says. SKERROW_SCAN_RANDOM_MIB sets the size (8 MiB unless set; the figures
// in docs/skerrow-scan.md are from 64).
#include "scan/chain.h"
#include "scan/data_window.h"
#include "scan_in_process.h"
#include "scan_promises.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string random_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint64_t state = 20261213;
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (std::size_t j = 0; j < 8 && i + j < size; ++j, z >>= 8) {
            bytes[i + j] = static_cast<char>(z);
        }
    }
    return bytes;
}

std::size_t random_size()
{
    const char* const mib = std::getenv("SKERROW_SCAN_RANDOM_MIB");
    return std::size_t{mib != nullptr && std::atoi(mib) > 0 ? static_cast<unsigned>(std::atoi(mib)) : 8U} << 20;
}

TEST(scan_random_test, chains_pass_at_the_computed_rate)
{
    const std::size_t size = random_size();
    const std::string data = random_bytes(size);
    std::FILE* const file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, size, file), size);
    std::rewind(file);
    begin_window(file, false);
    // at_least[k]: offsets from which k or more whole records follow.
    std::uint64_t at_least[chain_records + 1] = {};
    for (std::uint64_t offset = 0; offset < size; ++offset) {
        keep_from(offset);
        const chain_test chain = chain_from(offset, chain_ends::anywhere);
        for (unsigned k = 0; k <= chain.whole_records; ++k) {
            ++at_least[k];
        }
    }
    std::fclose(file);
    std::printf("| records in a row | offsets | computed |\n|---:|---:|---:|\n");
    for (unsigned k = 1; k <= chain_records; ++k) {
        const double expected = static_cast<double>(size) * std::pow(header_pass_rate(), k);
        std::printf("| %u | %llu | %.1f |\n", k, static_cast<unsigned long long>(at_least[k]), expected);
        // Within six standard deviations of a count of rare events, and 1 %.
        if (expected > 20) {
            EXPECT_NEAR(static_cast<double>(at_least[k]), expected, 6 * std::sqrt(expected) + expected / 100) << k;
        }
    }
    const double accepted = static_cast<double>(size) * std::pow(header_pass_rate(), chain_records);
    EXPECT_LE(static_cast<double>(at_least[chain_records]), accepted + 6 * std::sqrt(accepted) + 1);

    // The scan itself: the whole file is one damaged stretch but for chains
    // accepted by chance, each starting a stretch of its own.
    const file_scan scan = scan_bytes(data).scan;
    EXPECT_EQ(broken_promise(scan), "");
    std::printf("scan of %zu MiB of random bytes: %llu damaged stretches, %llu records taken, %.2f chains expected\n",
                size >> 20, static_cast<unsigned long long>(scan.stretch_count),
                static_cast<unsigned long long>(scan.salvage.records), accepted);
    EXPECT_LE(static_cast<double>(scan.stretch_count), 1 + accepted + 6 * std::sqrt(accepted) + 1);
}

}  // namespace
