#include "scan/json_report.h"

#include "record_stream/record_format.h"
#include "scan/report_words.h"
#include "scan/verdict.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

using json = nlohmann::json;

const char* kind_name(damage_kind kind)
{
    switch (kind) {
    case damage_kind::stray_bytes:
        return "stray_bytes";
    case damage_kind::cut_off:
        return "cut_off";
    case damage_kind::malformed_length:
        return "malformed_length";
    case damage_kind::overran_records:
        return "overran_records";
    default:
        return "unknown_type";
    }
}

json tally_json(const tally& counted)
{
    return {{"records", counted.records}, {"bytes", counted.bytes}};
}

json types_json(const file_scan& scan)
{
    json types = json::array();
    for (unsigned type = 0; type < 256; ++type) {
        const tally& found = scan.by_type[type];
        const tally& copied = scan.cleaned_copy_by_type[type];
        if (found.records == 0 && copied.records == 0) {
            continue;
        }
        const bool dropped = format_row(type).fate == record_fate::drop;
        const bool rec17 = type == rec17_type;
        const tally kept = salvage_of_type(scan, type);
        types.push_back({{"type", type},
                         {"records", found.records},
                         {"bytes", found.bytes},
                         {"kept_records", kept.records},
                         {"left_out_records", dropped ? found.records : 0},
                         {"duplicate_records", rec17 ? scan.duplicate_rec17.records : 0},
                         {"cleaned_copy", tally_json(copied)},
                         {"salvage", tally_json(kept)}});
    }
    return types;
}

// A time as stored; one that JSON has no number for (infinite, NaN) as the
// text report writes it: "inf", "-inf", "nan" or "-nan".
json time_json(double time)
{
    return std::isfinite(time) ? json(time) : json(time_text(time));
}

json times_json(const rec17_times& times)
{
    const bool any = times.count > 0;
    return {{"records", times.count},
            {"first_time", any ? time_json(times.first) : json(nullptr)},
            {"last_time", any ? time_json(times.last) : json(nullptr)},
            {"rising", times.rising},
            {"first_fall_back", times.rising ? json(nullptr) : json(times.first_fall_back)},
            {"fall_back_from", times.rising ? json(nullptr) : time_json(times.fall_back_from)},
            {"fall_back_to", times.rising ? json(nullptr) : time_json(times.fall_back_to)},
            {"fall_backs", times.fall_backs}};
}

json stretch_json(const damaged_stretch& stretch)
{
    json out = {{"start", stretch.start},
                {"damage", stretch.damage},
                {"kind", kind_name(stretch.kind)},
                {"type", stretch.kind == damage_kind::stray_bytes ? json(nullptr) : json(stretch.type)},
                {"resume", stretch.resumes ? json(stretch.resume) : json(nullptr)},
                {"bytes", stretch.resume - stretch.start},
                {"record_before_left_out", nullptr},
                {"rec17_pieces", nullptr}};
    if (stretch.record_before_left_out) {
        const bool swallowed = stretch.left_out_why == left_out_reason::swallowed_records;
        out["record_before_left_out"] = {{"offset", stretch.start},
                                         {"type", stretch.left_out_type},
                                         {"records", stretch.left_out_records},
                                         {"reason", swallowed ? "swallowed_records" : "damaged_bytes"}};
    }
    if (stretch.whole_piece_bytes > 0) {
        out["rec17_pieces"] = {{"blocks", stretch.whole_blocks},
                               {"bytes", stretch.whole_piece_bytes},
                               {"kept", stretch.whole_pieces_kept}};
    }
    return out;
}

std::string hex_of(const std::string& bytes)
{
    std::string hex;
    for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

// What every object begins with: the file's name, exact, and the report's
// version.
json named(const std::string& name)
{
    json out;
    out["file"] = name;
    if (!is_utf8(name)) {
        out["file_hex"] = hex_of(name);
    }
    out["report_version"] = json_report_version;
    return out;
}

json zero_run_json(const zero_run& run)
{
    return {{"offset", run.offset}, {"bytes", run.length}, {"records", run.records}};
}

// One line, all of it ASCII: a name's characters beyond it are written as
// \u escapes, so that no control character or bidirectional override in a
// name reaches a terminal as itself. A name that is not UTF-8 has its
// invalid bytes replaced, as "file_hex" holds them exact.
std::string line_of(const json& out)
{
    return out.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}

}  // namespace

bool is_utf8(const std::string& text)
{
    try {
        static_cast<void>(json(text).dump());
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

std::string json_report(const std::string& name, const file_scan& scan)
{
    json out = named(name);
    out["verdict"] = verdict_name(verdict_of(scan));
    out["size"] = scan.size;
    out["whole"] = scan.stretch_count == 0;
    out["records_by_type"] = types_json(scan);
    out["rec17_times"] = times_json(scan.times);
    out["damaged_stretches"] = nullptr;
    out["damaged_stretch_count"] = scan.stretch_count;
    out["damaged_bytes"] = scan.damaged_bytes;
    out["zero_runs"] = nullptr;
    out["zero_run_count"] = scan.zero_run_count;
    out["cleaned_copy"] = tally_json(scan.cleaned_copy);
    out["salvage"] = tally_json(scan.salvage);
    // The two long arrays, of up to most_listed items each, are written item
    // by item into the line where they stand: held as one document they
    // would take more memory than the whole scan.
    const std::string object = line_of(out);
    const std::string stretches_at = "\"damaged_stretches\":null";
    const std::string runs_at = "\"zero_runs\":null";
    const std::size_t stretches = object.find(stretches_at);
    const std::size_t runs = object.find(runs_at);
    // Each item is made twice, first to measure the line, so that the line
    // is built in one piece of memory and no item is held.
    std::size_t length = object.size();
    for (const damaged_stretch& stretch : scan.stretches) {
        length += stretch_json(stretch).dump().size() + 1;
    }
    for (const zero_run& run : scan.zero_runs) {
        length += zero_run_json(run).dump().size() + 1;
    }
    std::string line;
    line.reserve(length);
    line.append(object, 0, stretches);
    line += "\"damaged_stretches\":[";
    for (std::size_t i = 0; i < scan.stretches.size(); ++i) {
        line += (i == 0 ? "" : ",") + stretch_json(scan.stretches[i]).dump();
    }
    line += "]";
    line.append(object, stretches + stretches_at.size(), runs - stretches - stretches_at.size());
    line += "\"zero_runs\":[";
    for (std::size_t i = 0; i < scan.zero_runs.size(); ++i) {
        line += (i == 0 ? "" : ",") + zero_run_json(scan.zero_runs[i]).dump();
    }
    line += "]";
    line.append(object, runs + runs_at.size(), std::string::npos);
    return line;
}

std::string json_error_report(const std::string& name, const std::string& error)
{
    json out = named(name);
    out["verdict"] = verdict_name(verdict::unreadable);
    out["error"] = error;
    return line_of(out);
}
