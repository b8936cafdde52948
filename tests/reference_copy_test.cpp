// The reference copy itself, where it can go wrong in ways that no run of the
// tool shows: the property test calls it thousands of times in one process,
// and it makes its messages with snprintf into storage of its own.
#include "records.h"
#include "reference_copy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(reference_copy_test, each_call_starts_afresh)
{
    const bytes data = rec17(250.0, {true});
    reference_copy(data);
    const reference_result second = reference_copy(data);
    EXPECT_EQ(second.console, "");
    EXPECT_TRUE(second.output == data);
}

TEST(reference_copy_test, widest_removal_message_is_whole)
{
    const double widest = -std::numeric_limits<double>::max();
    const reference_result result = reference_copy(rec17(widest) + rec17(widest));
    // -DBL_MAX / 1000 is about -1.798e305: 306 digits before the point.
    const std::string start = "Removing duplicate time rec17, time: -";
    const std::string end = ".000\r\n";
    ASSERT_EQ(result.console.size(), start.size() + 306 + end.size());
    EXPECT_EQ(result.console.substr(0, start.size() + 15), start + "179769313486231");
    EXPECT_EQ(result.console.substr(result.console.size() - end.size()), end);
}

}  // namespace
