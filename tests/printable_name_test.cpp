// How a name is shown where it could drive a terminal or forge a line: what
// acts is escaped byte by byte, what shows is kept.
#include "files/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case pairs raw input bytes (`name`) with the exact string `printable_name` must return
// (`shown`); `label` only identifies the case.
struct shown_case {
    const char* label;
    std::string name;
    std::string shown;
};

// GoogleTest finds this overload when it prints a parameter. It prints the label alone, so the raw
// bytes of a hostile name never reach the test log or terminal.
void PrintTo(const shown_case& c, std::ostream* out)
{
    *out << c.label;
}

class printable_name_test : public ::testing::TestWithParam<shown_case> {};

// Exact equality: one extra or missing escape, or a byte escaped where it should show, fails the
// case.
TEST_P(printable_name_test, escapes_what_acts_and_keeps_what_shows)
{
    EXPECT_EQ(printable_name(GetParam().name), GetParam().shown);
}

// The labels become test names, so each must be unique and made of letters, digits and
// underscores. Literals are split after a hex escape because `\x` consumes every following hex
// digit: "\x9b2J" would be read as one escape. Invalid UTF-8 (cut off, overlong, surrogate, past
// the last code point, a lone Latin-1 byte) is escaped byte by byte. A no-break space shows as it
// is, and a backslash is kept undoubled.
INSTANTIATE_TEST_SUITE_P(
    names, printable_name_test,
    ::testing::Values(shown_case{"plain", "site1.dat", "site1.dat"},
                      shown_case{"letters_outside_ascii", u8"données Łódź 数据 📦", u8"données Łódź 数据 📦"},
                      shown_case{"line_ends_and_tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
                      shown_case{"escape_and_bell", "evil\x1b]0;PWNED\a\x1b[2J", "evil\\x1b]0;PWNED\\x07\\x1b[2J"},
                      shown_case{"delete", "a\x7f", "a\\x7f"},
                      // An 8-bit CSI as a byte of its own, and as UTF-8.
                      shown_case{"c1_as_a_lone_byte",
                                 "a\x9b"
                                 "2Jb",
                                 "a\\x9b2Jb"},
                      shown_case{"c1_as_utf8",
                                 "a\xc2\x9b"
                                 "2J\xc2\x85",
                                 "a\\xc2\\x9b2J\\xc2\\x85"},
                      shown_case{"no_break_space_shows",
                                 "a\xc2\xa0"
                                 "b",
                                 "a\xc2\xa0"
                                 "b"},
                      shown_case{"right_to_left_override",
                                 "invoice\xe2\x80\xae"
                                 "fdp.exe",
                                 "invoice\\xe2\\x80\\xaefdp.exe"},
                      shown_case{"isolates_and_marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
                                 "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9\\xe2\\x80\\x8f\\xd8\\x9c"},
                      shown_case{"line_separator",
                                 "a\xe2\x80\xa8"
                                 "b",
                                 "a\\xe2\\x80\\xa8b"},
                      shown_case{"cut_off_character", "a\xe2\x80", "a\\xe2\\x80"},
                      shown_case{"overlong_slash", "a\xc0\xaf", "a\\xc0\\xaf"},
                      shown_case{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      shown_case{"past_the_last_code_point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      shown_case{"latin1_byte_then_ascii", "caf\xe9.dat", "caf\\xe9.dat"},
                      shown_case{"backslash_is_kept", "C:\\data\\x.dat", "C:\\data\\x.dat"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
