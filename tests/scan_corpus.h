// A corpus of damaged data files whose records are known, to measure how much
// of what a damage left intact skerrow-scan's salvage finds again, and how
// many records it takes from damaged bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct known_record {
    std::size_t offset;
    std::size_t size;
    // Whether skerrow keeps it: not of type 101 or 102, and no rec17 that
    // repeats the time of the rec17 before it.
    bool kept;
};

struct known_file {
    std::string bytes;
    std::vector<known_record> records;
};

// A realistic mix of records, `count` of them, from `seed`.
known_file generate_known_file(std::uint64_t seed, std::size_t count);

// The `index`th run of `count` records of a whole data file made elsewhere
// (its records read by the format), or an empty one where the file holds
// fewer runs: a corpus that was not made with the salvage's rules in mind.
known_file known_file_from(const std::string& data_file, std::size_t index, std::size_t count);

enum class damage_kind_made {
    replaced,     // 1 to 4,096 bytes replaced by random bytes
    zeroed,       // 1 to 4,096 bytes set to zero
    inserted,     // 1 to 4,096 random bytes inserted
    deleted,      // 1 to 4,096 bytes deleted
    type_byte,    // a record's type byte set to a type outside the format
    length_byte,  // byte 1 of a record sized by its length changed
    several,      // 2 to 4 of the kinds above in one file
    cut_at_end,   // the file cut in its last tenth
    close_pair,   // two of the first six kinds, 8 to 400 whole records apart
};

// A stretch of the damaged file: bytes of the original from original_offset
// on, or bytes the damage made (zero_filled when they are zeros).
struct file_piece {
    std::size_t offset;
    std::size_t length;
    bool from_original;
    std::size_t original_offset;
    bool zero_filled;
};

struct damaged_known_file {
    std::string bytes;
    std::vector<file_piece> pieces;
    unsigned damages;
    // Of a close pair: the records of the original that lie whole between
    // the two damages, [first_between, first_between + between).
    std::size_t first_between = 0;
    std::size_t between = 0;
};

// The file damaged in the middle (away from its first and last tenth, but for
// the cut) by one damage of `kind`, or several.
damaged_known_file damage_known_file(const known_file& file, damage_kind_made kind, std::uint64_t seed);

struct salvage_measure {
    std::size_t intact_kept = 0;  // records the damage left intact that skerrow keeps
    std::size_t found_again = 0;  // of those, in the salvage
    // Records in the salvage that never were records of the file: taken
    // where the resync found records resume; read from damaged bytes before a
    // later damage showed (the forward reading cannot tell them from true
    // records); and read so before the first damage, which skerrow's copy
    // holds too.
    std::size_t false_records = 0;
    std::size_t false_before_damage = 0;
    std::size_t false_in_cleaned_copy = 0;
    std::size_t zero_records = 0;  // records in the salvage that begin in zeroed bytes
    // Records in the salvage where a record of the file began, with its
    // header, but with bytes the damage changed after it (its body, or a
    // rec17's blocks and so its length): the format cannot tell them, and
    // skerrow's copy holds them too when they come before the first damage.
    std::size_t damaged_bodies = 0;
    std::size_t damages = 0;
    // Of a close pair: the records between the two damages that skerrow
    // keeps, and of those the ones in the salvage.
    std::size_t between_kept = 0;
    std::size_t between_found = 0;
};

// Compares `salvage` of `damaged` with what `original` held; the salvage is
// skerrow's copy up to `first_damage`, the offset in `damaged` where the
// first damaged stretch starts, and `resumes` are the offsets where the
// resync found records resume.
salvage_measure measure_salvage(const known_file& original, const damaged_known_file& damaged,
                                const std::string& salvage, std::size_t first_damage,
                                const std::vector<std::size_t>& resumes);
