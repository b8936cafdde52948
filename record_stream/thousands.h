// Numbers as the programs show them to people.
#pragma once

#include <cstdint>
#include <string>

// The number with its thousands separated by commas: "1,234,567".
std::string with_commas(std::uint64_t number);
