#include "scan/verdict.h"

verdict verdict_of(const file_scan& scan)
{
    if (scan.stretch_count > 0) {
        return verdict::damaged;
    }
    if (scan.zero_run_count > 0) {
        return verdict::suspect;
    }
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
    case verdict::unreadable:
        break;
    }
    return "unreadable";
}
