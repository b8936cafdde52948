#include "scan/shown_name.h"

#include "files/messages.h"

#include <vector>

namespace {

// The bytes of the character at `at`: a whole UTF-8 sequence, or a lone byte
// where none begins there. Names are cut and escaped a character at a time,
// so that no cut falls inside a character or an escape.
std::size_t character_size(const std::string& name, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(name[at]);
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + size > name.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < size; ++i) {
        if ((static_cast<unsigned char>(name[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return size;
}

}  // namespace

std::string shown_name(const std::string& name)
{
    const std::string whole = printable_name(name);
    if (whole.size() <= longest_shown_name) {
        return whole;
    }
    // The characters from either end, escaped, up to about half the room
    // each.
    constexpr std::size_t half = (longest_shown_name - 3) / 2;
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t size = character_size(name, at);
        characters.push_back(printable_name(name.substr(at, size)));
        at += size;
    }
    std::string head;
    std::size_t first = 0;
    while (first < characters.size() && head.size() + characters[first].size() <= half) {
        head += characters[first++];
    }
    std::string tail;
    std::size_t last = characters.size();
    while (last > first && tail.size() + characters[last - 1].size() <= half) {
        tail.insert(0, characters[--last]);
    }
    return head + "\u2026" + tail;
}
