/*
 * Reduces a finished scan to one verdict, gives each verdict its word, and sums a run's verdicts
 * into one line. verdict_of checks in a fixed order: damage first, then zero runs, then size. So a
 * file that has both damage and zero runs is damaged, and verdict_of never returns unreadable.
 * summary_line relies on the verdict values running from 0 to verdict_kinds - 1.
 */
#include "scan/verdict.h"

#include "scan/report_words.h"

verdict verdict_of(const file_scan& scan)
{
    // Damage is checked first, so it outweighs any runs of zero records.
    if (scan.stretch_count > 0) {
        return verdict::damaged;
    }
    if (scan.zero_run_count > 0) {
        return verdict::suspect;
    }
    // An empty file has no stretches and no zero runs, so it reaches this line.
    return scan.size == 0 ? verdict::empty : verdict::whole;
}

const char* verdict_name(verdict found)
{
    switch (found) {
    case verdict::whole:
        return "whole";
    case verdict::empty:
        return "empty";
    case verdict::suspect:
        return "suspect";
    case verdict::damaged:
        return "damaged";
    // Unreadable has no word of its own in the switch. It, and any value outside the enum, falls
    // through to the return below.
    case verdict::unreadable:
        break;
    }
    return "unreadable";
}

std::string summary_line(const verdict_tally& tally)
{
    std::uint64_t files = 0;
    std::string each;
    // The verdicts are walked in enum order, so the words always come as whole, empty, suspect,
    // damaged, unreadable. For example, counts {2, 0, 1, 0, 0} give "3 files: 2 whole, 1 suspect".
    for (std::size_t kind = 0; kind < verdict_kinds; ++kind) {
        files += tally.files[kind];
        // Verdicts with a count of zero are skipped. With all counts zero, nothing follows the
        // colon.
        if (tally.files[kind] > 0) {
            each += std::string(each.empty() ? "" : ", ") + with_commas(tally.files[kind]) + " " +
                    verdict_name(static_cast<verdict>(kind));
        }
    }
    return counted(files, "file") + ": " + each + "\n";
}
