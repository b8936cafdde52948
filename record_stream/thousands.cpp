/*
 * Inserts a comma before each group of three digits from the right, so 1234567 becomes 1,234,567.
 */
#include "thousands.h"

std::string with_commas(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}
