/*
 * Builds test corpora of typed binary records, damages them in controlled ways and scores salvage
 * output against the known truth. A known_file comes from generate_known_file, which draws records
 * from a seeded splitmix64 stream, or from known_file_from, which cuts a run of records out of a
 * real data file. Each record keeps its offset, its size and whether it is expected to survive
 * (kept). damage_known_file applies sorted edits and records the result as pieces that map damaged
 * offsets back to original ones. measure_salvage re-parses the salvage with record_size, finds
 * each record in the damaged bytes and uses the pieces to classify it.
 */
#include "scan_corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// splitmix64, so that a seed gives the same corpus everywhere.
struct random_bytes {
    // Generator state; the same starting value always yields the same sequence.
    std::uint64_t state;

    // Each call advances state by one fixed increment, then mixes it with two xor-shift-multiply
    // rounds and a final xor-shift.
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Value in [0, n) by modulo, so n must be nonzero.
    std::size_t below(std::size_t n)
    {
        return static_cast<std::size_t>(next() % n);
    }

    // Each char is the low byte of one draw, so n bytes cost n draws.
    std::string bytes(std::size_t n)
    {
        std::string out(n, '\0');
        for (char& c : out) {
            c = static_cast<char>(next());
        }
        return out;
    }
};

// Four-byte header: a random byte, a little-endian 16-bit length in bytes 1 and 2, and the type in
// byte 3. Length bits above 16 are dropped.
std::string header(random_bytes& random, unsigned length, unsigned type)
{
    return {static_cast<char>(random.next()), static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
            static_cast<char>(type)};
}

// One record of the mix; `time` is the last rec17 time, moved on here.
std::string make_record(random_bytes& random, double& time, bool& repeats)
{
    // Every type here is sized by record_size from byte 1 alone.
    static const unsigned sized_types[] = {3, 5, 7, 8, 9, 10, 11, 15, 16, 19, 20, 21, 101};
    const std::size_t pick = random.below(100);
    repeats = false;
    if (pick < 42) {
        const unsigned type = sized_types[random.below(13)];
        // The body is 0..251 bytes for types 5 and 16 and 1..251 for the rest, so body+4 is at
        // most 255 and fits the one size byte.
        const std::size_t body = (type == 5 || type == 16 ? 0 : 1) + random.below(type == 5 || type == 16 ? 252 : 251);
        // A random high length byte that record_size ignores for these types. Example: body 10
        // with noise 0x3700 gives length 0x370E, written as bytes 0x0E and 0x37.
        const auto noise = static_cast<unsigned>(random.below(256)) << 8;
        return header(random, static_cast<unsigned>(body + 4) | noise, type) + random.bytes(body);
    }
    if (pick < 62) {
        // Picks 42..56 give types 0 to 2 with an 80-byte body (84 in all), and picks 57..61 give
        // type 6 with 160 (164). Their size is fixed, so the length field is random.
        const unsigned type = pick < 57 ? static_cast<unsigned>(random.below(3)) : 6;
        return header(random, static_cast<unsigned>(random.below(0x10000)), type) + random.bytes(type == 6 ? 160 : 80);
    }
    if (pick < 68) {
        const unsigned type = pick < 66 ? 12 : 102;
        // One time in twenty the body may reach 65531, so body+4 still fits in 16 bits.
        const std::size_t body = random.below(20) == 0 ? 1 + random.below(65531) : 1 + random.below(2000);
        return header(random, static_cast<unsigned>(body + 4), type) + random.bytes(body);
    }
    // Only type-17 records can repeat. A repeat keeps the previous time; otherwise time moves on
    // by 250 to 2000 in steps of 250.
    repeats = random.below(10) == 0;
    if (!repeats) {
        time += 250.0 * static_cast<double>(1 + random.below(8));
    }
    std::string record = header(random, static_cast<unsigned>(random.below(0x10000)), 17);
    char time_bytes[8];
    std::memcpy(time_bytes, &time, sizeof time_bytes);
    record.append(time_bytes, sizeof time_bytes);
    // Header (4) + time (8) + 8 random bytes + the block-count byte make the 21 bytes record_size
    // expects. The count is usually 0..30, but one time in twenty it can be up to 255.
    const std::size_t blocks = random.below(20) == 0 ? random.below(256) : random.below(31);
    record += random.bytes(8) + static_cast<char>(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
        const bool extended = random.below(10) < 3;
        std::string bytes = random.bytes(48 + (extended ? 24 : 0));
        // Bit 0 of a block's second byte marks a 72-byte extended block, as record_size reads it;
        // about 30% of blocks get it.
        bytes[1] = static_cast<char>((static_cast<unsigned char>(bytes[1]) & 0xFE) | (extended ? 1 : 0));
        record += bytes;
    }
    return record;
}

// Rejection-samples a type byte outside the format's known types, so the loop ends on the first
// draw such as 4 or 13.
unsigned type_outside_format(random_bytes& random)
{
    for (;;) {
        const auto type = static_cast<unsigned>(random.below(256));
        const bool in_format = type <= 3 || (type >= 5 && type <= 12) || type == 15 || type == 16 || type == 17 ||
                               (type >= 19 && type <= 21) || type == 101 || type == 102;
        if (!in_format) {
            return type;
        }
    }
}

// Types whose size comes from the length bytes rather than from a fixed size or from type-17
// blocks.
bool sized_by_length(unsigned type)
{
    return type == 3 || type == 5 || (type >= 7 && type <= 12) || type == 15 || type == 16 ||
           (type >= 19 && type <= 21) || type == 101 || type == 102;
}

// One change of the original: `removed` bytes from `at` replaced by `added`.
struct edit {
    std::size_t at;
    std::size_t removed;
    std::string added;
};

// The first record that starts at or after `from`.
std::size_t record_from(const known_file& file, std::size_t from)
{
    // Record offsets ascend, so lower_bound applies; the result is records.size() when no record
    // starts at or after from.
    const auto found =
        std::lower_bound(file.records.begin(), file.records.end(), from,
                         [](const known_record& record, std::size_t offset) { return record.offset < offset; });
    return static_cast<std::size_t>(found - file.records.begin());
}

edit make_edit(const known_file& file, damage_kind_made kind, std::size_t from, std::size_t to, random_bytes& random)
{
    // at is uniform in [from, to), so to must exceed from; the length is 1..4096.
    const std::size_t at = from + random.below(to - from);
    const std::size_t length = 1 + random.below(4096);
    switch (kind) {
    case damage_kind_made::replaced:
        return {at, length, random.bytes(length)};
    case damage_kind_made::zeroed:
        return {at, length, std::string(length, '\0')};
    case damage_kind_made::inserted:
        return {at, 0, random.bytes(length)};
    case damage_kind_made::deleted:
        return {at, length, ""};
    case damage_kind_made::type_byte: {
        // The byte changed is byte 3 of the first record starting at or after at, not at itself.
        const known_record& record = file.records[record_from(file, at)];
        return {record.offset + 3, 1, std::string(1, static_cast<char>(type_outside_format(random)))};
    }
    default: {
        // Walks forward to the first record sized by its length bytes; if there is none, the last
        // record is used anyway.
        std::size_t index = record_from(file, at);
        while (index + 1 < file.records.size() &&
               !sized_by_length(static_cast<unsigned char>(file.bytes[file.records[index].offset + 3]))) {
            ++index;
        }
        const std::size_t offset = file.records[index].offset + 1;
        const auto old_byte = static_cast<unsigned char>(file.bytes[offset]);
        // XOR with 1..255 always changes the low length byte, so the record's parsed size changes.
        return {offset, 1, std::string(1, static_cast<char>(old_byte ^ (1 + random.below(255))))};
    }
    }
}

damaged_known_file apply_edits(const known_file& file, std::vector<edit> edits)
{
    // Sorted so that the edits replay front to back over the original.
    std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at < b.at; });
    damaged_known_file damaged{{}, {}, static_cast<unsigned>(edits.size())};
    std::size_t original = 0;
    for (const edit& change : edits) {
        // An edit starting inside bytes the previous edit removed is moved to where that removal
        // ended, so original bytes are never copied twice.
        const std::size_t at = std::max(change.at, original);
        damaged.pieces.push_back({damaged.bytes.size(), at - original, true, original, false});
        damaged.bytes += file.bytes.substr(original, at - original);
        // Only non-empty all-zero additions are marked zero-filled, so deletions never are.
        const bool zeros = !change.added.empty() && change.added.find_first_not_of('\0') == std::string::npos;
        damaged.pieces.push_back({damaged.bytes.size(), change.added.size(), false, 0, zeros});
        damaged.bytes += change.added;
        // Clamped so that a removal past the end only truncates.
        original = std::min(at + change.removed, file.bytes.size());
    }
    // The tail piece is pushed even when empty. Pieces therefore start at damaged offset 0 and
    // cover damaged.bytes in order.
    damaged.pieces.push_back({damaged.bytes.size(), file.bytes.size() - original, true, original, false});
    damaged.bytes += file.bytes.substr(original);
    return damaged;
}

// A size of the record at `at`, by the format, or 0 where none fits.
std::size_t record_size(const std::string& bytes, std::size_t at)
{
    // Also returns 0 when at equals the size; at must not exceed it.
    if (bytes.size() - at < 4) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned type = byte(3);
    std::size_t size = 0;
    if (type <= 2) {
        size = 84;
    } else if (type == 6) {
        size = 164;
    } else if (type == 12 || type == 102) {
        // Two-byte little-endian size: bytes 0x10 and 0x02 give 528.
        size = byte(1) + 256U * byte(2);
    } else if (type == 17) {
        if (bytes.size() - at < 21) {
            return 0;
        }
        size = 21;
        // Each block must have 48 bytes left before its flag byte is read. Example: two blocks
        // flagged 1 then 0 give 21+72+48 = 141.
        for (unsigned block = 0; block < byte(20); ++block) {
            if (bytes.size() - at < size + 48) {
                return 0;
            }
            size += (byte(size + 1) & 1) != 0 ? 72 : 48;
        }
    } else {
        size = byte(1);
    }
    // A size that runs past the data gives 0, as does a zero length byte; callers treat 0 as no
    // record.
    return size <= bytes.size() - at ? size : 0;
}

const file_piece* piece_at(const damaged_known_file& damaged, std::size_t offset)
{
    // upper_bound finds the first piece starting after offset, and the one before it holds offset.
    // Among empty pieces that share a start, the last wins, so the non-empty piece after them is
    // chosen.
    const auto found = std::upper_bound(damaged.pieces.begin(), damaged.pieces.end(), offset,
                                        [](std::size_t at, const file_piece& piece) { return at < piece.offset; });
    return found == damaged.pieces.begin() ? nullptr : &*(found - 1);
}

// Two damages with 8 to 400 whole records between them: the second lies in
// a record that far after the last record the first one touched.
damaged_known_file damage_close_pair(const known_file& file, random_bytes& random)
{
    const std::size_t size = file.bytes.size();
    const edit first = make_edit(file, static_cast<damage_kind_made>(random.below(6)), size / 10, size / 2, random);
    // Counting starts at the first record after the bytes the first edit removed, or just after
    // its position when it removed none.
    const std::size_t first_between = record_from(file, first.at + std::max<std::size_t>(first.removed, 1));
    // At least 10 records must follow first_between, so that room/2 is nonzero.
    const std::size_t room = file.records.size() - first_between - 8;
    // 8 plus 0..392 gives 8 to 400 records before the chosen one.
    const std::size_t index = first_between + 8 + random.below(std::min<std::size_t>(393, room / 2));
    const known_record& record = file.records[index];
    const edit second = make_edit(file, static_cast<damage_kind_made>(random.below(6)), record.offset,
                                  record.offset + record.size, random);
    damaged_known_file damaged = apply_edits(file, {first, second});
    damaged.first_between = first_between;
    // Counts records from first_between that end at or before second.at. For type and length kinds
    // that is a record start, which may lie after the chosen record.
    while (first_between + damaged.between < file.records.size() &&
           file.records[first_between + damaged.between].offset + file.records[first_between + damaged.between].size <=
               second.at) {
        ++damaged.between;
    }
    return damaged;
}

}  // namespace

known_file generate_known_file(std::uint64_t seed, std::size_t count)
{
    random_bytes random{seed};
    known_file file;
    double time = 0;
    bool rec17_seen = false;
    for (std::size_t i = 0; i < count; ++i) {
        bool repeats = false;
        const std::string record = make_record(random, time, repeats);
        const auto type = static_cast<unsigned char>(record[3]);
        // Types 101 and 102 are expected to be dropped, and so are type-17 records repeating the
        // previous type-17 time. A repeat before any type-17 record stays kept.
        file.records.push_back(
            {file.bytes.size(), record.size(), type != 101 && type != 102 && !(repeats && rec17_seen)});
        rec17_seen |= type == 17;
        file.bytes += record;
    }
    return file;
}

known_file known_file_from(const std::string& data_file, std::size_t index, std::size_t count)
{
    std::size_t at = 0;
    std::size_t records = 0;
    // Skips index*count records, so index selects the index-th run of count records.
    for (; records < index * count; ++records) {
        const std::size_t size = record_size(data_file, at);
        if (size == 0) {
            // Any record that cannot be sized, in the skip or in the run, yields an empty
            // known_file.
            return {};
        }
        at += size;
    }
    known_file file;
    bool rec17_seen = false;
    std::uint64_t last_time = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = record_size(data_file, at);
        if (size == 0) {
            return {};
        }
        const auto type = static_cast<unsigned char>(data_file[at + 3]);
        bool kept = type != 101 && type != 102;
        if (type == 17) {
            std::uint64_t time = 0;
            std::memcpy(&time, data_file.data() + at + 4, sizeof time);
            double now = 0;
            double before = 0;
            // Times are compared as doubles, matching generate_known_file's rule; 0.0 and -0.0
            // count as equal.
            std::memcpy(&now, &time, sizeof now);
            std::memcpy(&before, &last_time, sizeof before);
            kept = !(rec17_seen && now == before);
            rec17_seen = true;
            last_time = time;
        }
        file.records.push_back({file.bytes.size(), size, kept});
        file.bytes += data_file.substr(at, size);
        at += size;
    }
    return file;
}

damaged_known_file damage_known_file(const known_file& file, damage_kind_made kind, std::uint64_t seed)
{
    random_bytes random{seed};
    const std::size_t size = file.bytes.size();
    if (kind == damage_kind_made::cut_at_end) {
        // Removes the last 1 to size/10 bytes: size 1000 gives at in 900..999. size must be at
        // least 10.
        const std::size_t at = size - 1 - random.below(size / 10);
        return apply_edits(file, {{at, size - at, ""}});
    }
    if (kind == damage_kind_made::close_pair) {
        return damage_close_pair(file, random);
    }
    if (kind != damage_kind_made::several) {
        // A single edit whose position is drawn from the middle 80% of the file.
        return apply_edits(file, {make_edit(file, kind, size / 10, size * 9 / 10, random)});
    }
    // Each in a zone of its own, so that they do not overlap.
    const std::size_t count = 2 + random.below(3);
    std::vector<edit> edits;
    // Example: size 100000 and count 4 give a zone of 20000. Edit i starts in [10000+20000i,
    // 10000+20000i+11808) and removes at most 4096 bytes. zone must exceed 8192.
    const std::size_t zone = size * 8 / 10 / count;
    for (std::size_t i = 0; i < count; ++i) {
        const auto one = static_cast<damage_kind_made>(random.below(6));
        const std::size_t from = size / 10 + i * zone;
        edits.push_back(make_edit(file, one, from, from + zone - 8192, random));
    }
    return apply_edits(file, edits);
}

salvage_measure measure_salvage(const known_file& original, const damaged_known_file& damaged,
                                const std::string& salvage, std::size_t first_damage,
                                const std::vector<std::size_t>& resumes)
{
    salvage_measure measure;
    measure.damages = damaged.damages;
    // Maps each original record start to its index, to test whether a salvaged record maps onto a
    // true start.
    std::map<std::size_t, std::size_t> record_at_offset;
    for (std::size_t i = 0; i < original.records.size(); ++i) {
        record_at_offset[original.records[i].offset] = i;
    }
    std::vector<bool> found(original.records.size(), false);
    std::size_t cursor = 0;
    // The salvage is parsed as back-to-back records, and parsing stops at the first one
    // record_size rejects.
    for (std::size_t at = 0; at < salvage.size();) {
        const std::size_t size = record_size(salvage, at);
        if (size == 0) {
            break;
        }
        // Where the salvage took the record from.
        const std::string record = salvage.substr(at, size);
        at += size;
        // The search starts at cursor so that matches keep the salvage's order; the first matching
        // occurrence is taken.
        const std::size_t offset = damaged.bytes.find(record, cursor);
        if (offset == std::string::npos) {
            ++measure.false_records;
            continue;
        }
        // A match before first_damage and outside zero-filled bytes must map to an original record
        // start with the same type byte; otherwise it counts as false_in_cleaned_copy.
        if (offset < first_damage &&
            !(piece_at(damaged, offset) != nullptr && piece_at(damaged, offset)->zero_filled)) {
            // Skerrow's copy: true records, or records it read from damaged bytes.
            cursor = offset + size;
            const file_piece* const piece = piece_at(damaged, offset);
            // A header whose type byte the damage changed is not the file's.
            const std::size_t original_offset =
                piece != nullptr ? piece->original_offset + (offset - piece->offset) : 0;
            const bool original_start = piece != nullptr && piece->from_original &&
                                        record_at_offset.count(original_offset) != 0 &&
                                        original.bytes[original_offset + 3] == record[3];
            if (!original_start) {
                ++measure.false_in_cleaned_copy;
                continue;
            }
        }
        cursor = offset + size;
        const file_piece* const piece = piece_at(damaged, offset);
        // Only matches inside untouched original bytes can map to a record of the original file.
        if (piece != nullptr && piece->from_original) {
            const std::size_t original_offset = piece->original_offset + (offset - piece->offset);
            const auto known = record_at_offset.find(original_offset);
            if (known != record_at_offset.end() && original.bytes[original_offset + 3] == record[3]) {
                // A record counts as found only when its size matches and it lies wholly within
                // one original piece. A true start that runs into changed bytes or has another
                // size counts as damaged_bodies.
                if (original.records[known->second].size == size && offset + size <= piece->offset + piece->length) {
                    found[known->second] = true;
                } else {
                    ++measure.damaged_bodies;
                }
                continue;
            }
        }
        // Other matches go to zero_records in zero-filled bytes, to false_before_damage at offsets
        // not listed in resumes, and to false_records at a listed resume offset.
        if (piece != nullptr && piece->zero_filled) {
            ++measure.zero_records;
        } else if (std::find(resumes.begin(), resumes.end(), offset) == resumes.end()) {
            ++measure.false_before_damage;
        } else {
            ++measure.false_records;
        }
    }
    for (std::size_t i = 0; i < original.records.size(); ++i) {
        const known_record& record = original.records[i];
        const std::size_t end = record.offset + record.size;
        bool intact = false;
        for (const file_piece& piece : damaged.pieces) {
            // A record is intact only when a single original piece covers all of it, so a record
            // cut by any edit is left out.
            intact |= piece.from_original && piece.original_offset <= record.offset &&
                      end <= piece.original_offset + piece.length;
        }
        if (record.kept && intact) {
            ++measure.intact_kept;
            measure.found_again += found[i] ? 1 : 0;
            // The between counts cover records from first_between that end before
            // damage_close_pair's second edit.
            const bool between = i >= damaged.first_between && i < damaged.first_between + damaged.between;
            measure.between_kept += between ? 1 : 0;
            measure.between_found += between && found[i] ? 1 : 0;
        }
    }
    return measure;
}
