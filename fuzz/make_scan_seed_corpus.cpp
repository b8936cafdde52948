// Writes the seed corpus of skerrow-scan's salvage: a small data file damaged
// in each way the corpus test knows (bytes replaced, zeroed, inserted or
// deleted, a type or length byte changed, several damages, a cut at the end),
// each with whole records after the damage to resync on.
//
//   make_scan_seed_corpus DIR
#include "../tests/scan_corpus.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_scan_seed_corpus DIR\n");
        return 2;
    }
    const char* const names[] = {"replaced",  "zeroed",      "inserted", "deleted",
                                 "type_byte", "length_byte", "several",  "cut_at_end"};
    for (unsigned kind = 0; kind < 8; ++kind) {
        const known_file original = generate_known_file(100 + kind, 60);
        const damaged_known_file damaged = damage_known_file(original, static_cast<damage_kind_made>(kind), 200 + kind);
        const std::string path = std::string(argv[1]) + "/" + names[kind] + ".dat";
        std::FILE* const file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(damaged.bytes.data(), 1, damaged.bytes.size(), file) != damaged.bytes.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
