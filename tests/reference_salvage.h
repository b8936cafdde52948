// A plain second reading of skerrow-scan's salvage, to test the streaming
// scanner against: the whole data file in memory, every rule spelt out
// offset by offset, with no regard for speed or memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct reference_stretch {
    std::size_t start;
    std::size_t damage;
    std::size_t resume;  // the file's length where nothing follows
    bool resumes;
    unsigned left_out_records;
};

struct reference_salvage_result {
    std::string salvage;
    std::vector<reference_stretch> stretches;
};

reference_salvage_result reference_salvage(const std::string& data_file);
