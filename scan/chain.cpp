#include "chain.h"

#include "data_window.h"
#include "record_reading.h"

namespace {

// The zero bytes last counted, [zero_from, zero_to); zero_to is their true
// end where zero_to_is_end.
std::uint64_t zero_from = 0;
std::uint64_t zero_to = 0;
bool zero_to_is_end = false;

// Counts on from zero_to, up to `until` or the first byte that is not zero.
void count_zeros_on(std::uint64_t until)
{
    while (!zero_to_is_end && zero_to < until) {
        const auto asked = static_cast<std::size_t>(until - zero_to);
        std::size_t available = 0;
        const unsigned char* const bytes = held_bytes(zero_to, asked, available);
        std::size_t zeros = 0;
        while (zeros < available && bytes[zeros] == 0) {
            ++zeros;
        }
        zero_to += zeros;
        // A byte that is not zero, or the end of the file.
        zero_to_is_end = zeros < asked;
    }
}

bool starts_with_zeros(std::uint64_t offset)
{
    std::size_t available = 0;
    const unsigned char* const header = held_bytes(offset, record_header_size, available);
    return available == record_header_size && (header[0] | header[1] | header[2] | header[3]) == 0;
}

// A chain that stops short of chain_records passes only where the file ends
// with it.
bool ends_at_the_end(record_check stop, unsigned whole_records, chain_ends ends)
{
    if (ends == chain_ends::whole_only) {
        return false;
    }
    if (stop == record_check::end_of_file) {
        return whole_records >= chain_records_ending_at_end;
    }
    if (stop == record_check::cut_off || stop == record_check::stray_bytes) {
        return whole_records >= chain_records_before_a_cut_at_end;
    }
    return false;
}

}  // namespace

void begin_chains()
{
    zero_from = 0;
    zero_to = 0;
    zero_to_is_end = false;
}

std::uint64_t zero_bytes_end(std::uint64_t offset, std::uint64_t most)
{
    if (offset < zero_from || offset > zero_to || (offset == zero_to && zero_to_is_end)) {
        zero_from = offset;
        zero_to = offset;
        zero_to_is_end = false;
    }
    count_zeros_on(offset + most);
    return zero_to < offset + most ? zero_to : offset + most;
}

chain_test chain_from(std::uint64_t offset, chain_ends ends)
{
    chain_test chain{false, 0, 0, 0};
    std::uint64_t zero_records_passed = 0;
    while (chain.whole_records < chain_records) {
        // Zero bytes are records of type 0 at every offset: they make no
        // chain, but a chain may pass through some of them.
        const std::uint64_t zero_records =
            starts_with_zeros(offset)
                ? (zero_bytes_end(offset, zero_bytes_beginning_no_chain) - offset) / zero_record_size
                : 0;
        if (zero_records > 0) {
            if (chain.first_record_end == 0) {
                chain.first_record_end = offset + zero_record_size;
            }
            zero_records_passed += zero_records;
            if (zero_records_passed > most_zero_records_in_chain) {
                return chain;
            }
            offset += zero_records * zero_record_size;
            continue;
        }
        const record_seen record = record_at(offset);
        if (record.check != record_check::whole) {
            chain.accepted = ends_at_the_end(record.check, chain.whole_records, ends);
            chain.end = offset;
            return chain;
        }
        offset += record.size;
        if (chain.first_record_end == 0) {
            chain.first_record_end = offset;
        }
        ++chain.whole_records;
    }
    chain.accepted = true;
    chain.end = offset;
    return chain;
}

readings_compared compare_readings(std::uint64_t a, std::uint64_t b, std::uint64_t until)
{
    readings_compared compared{0, 0};
    while (a != b) {
        const bool a_behind = a < b;
        const std::uint64_t behind = a_behind ? a : b;
        const record_seen record =
            behind < until ? record_at(behind) : record_seen{record_check::end_of_file, 0, 0, 0, 0};
        if (record.check != record_check::whole) {
            break;
        }
        (a_behind ? a : b) += record.size;
        ++(a_behind ? compared.records_a : compared.records_b);
    }
    return compared;
}
