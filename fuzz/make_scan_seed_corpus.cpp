// Writes the seed corpus of skerrow-scan's salvage: a small data file damaged
// in each way the corpus test knows (bytes replaced, zeroed, inserted or
// deleted, a type or length byte changed, several damages, a cut at the end,
// two damages close together), each with whole records after the damage to
// resync on; and one of short records, which the scanner walks by its short
// record path, with a damage among them.
//
//   make_scan_seed_corpus DIR
#include "../tests/records.h"
#include "../tests/scan_corpus.h"

#include <cstdio>
#include <string>

namespace {

bool write_seed(const std::string& path, const std::string& bytes)
{
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

// Short records of every short kind (a rec17 without blocks, its time now
// repeated, now falling back; types 101 and 102 among them), a damage, and
// short records again.
std::string short_records()
{
    restart_filler();
    std::string records;
    const unsigned types[] = {3, 17, 5, 101, 8, 17, 12, 16, 17, 102, 20, 9};
    const double times[] = {10.0, 10.0, 12.5, 11.0};
    for (unsigned i = 0; i < 60; ++i) {
        const unsigned type = types[i % (sizeof types / sizeof types[0])];
        records += type == 17 ? rec17(times[i % 4]) : sized_record(type, 1 + i % 20);
        if (i == 30) {
            records += bare_header(4, 9) + filler(13);
        }
    }
    return records;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_scan_seed_corpus DIR\n");
        return 2;
    }
    const char* const names[] = {"replaced",    "zeroed",  "inserted",   "deleted",   "type_byte",
                                 "length_byte", "several", "cut_at_end", "close_pair"};
    for (unsigned kind = 0; kind <= static_cast<unsigned>(damage_kind_made::close_pair); ++kind) {
        const known_file original = generate_known_file(100 + kind, 60);
        const damaged_known_file damaged = damage_known_file(original, static_cast<damage_kind_made>(kind), 200 + kind);
        if (!write_seed(std::string(argv[1]) + "/" + names[kind] + ".dat", damaged.bytes)) {
            return 1;
        }
    }
    return write_seed(std::string(argv[1]) + "/short_records.dat", short_records()) ? 0 : 1;
}
