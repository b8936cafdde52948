// A plain second reading of the record copy, to test the tool's tuned copy
// loop against: the whole run of skerrow on one data file, worked out in
// memory, record by record, with no regard for speed.
#pragma once

#include <string>

struct reference_result {
    std::string output;   // the cleaned copy's bytes
    std::string console;  // what skerrow prints after its header
    int status = 0;       // 1 at an unknown record type, else 0
    // Whether the copy went through the whole data file; when it did not,
    // skerrow says on standard error what it cut away.
    bool read_to_end = false;
};

// What a run of skerrow on a data file holding `data_file` gives. Each call
// is a run of its own: nothing is remembered from one call to the next.
reference_result reference_copy(const std::string& data_file);
