// skerrow-scan's scan and salvage run in the test's own process, on bytes.
#pragma once

#include "scan/file_scan.h"

#include <string>

struct scan_and_salvage {
    file_scan scan;
    std::string salvage;
};

scan_and_salvage scan_bytes(const std::string& data_file);
