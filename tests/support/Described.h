#pragma once
// The rows of `fxservice --describe EFFECT --format tsv` (host/fxservice/Describe.h), the one form
// of the description that tests read: a header line, one line a row, "#note" lines.
#include <optional>
#include <string>
#include <vector>

namespace fxx::test {

struct DescribedRow {
    std::string id, kind, defaultText, range, meaning, driven, hostIdText, group, flags;
    int hostId = 0;                  // 0 for a row without one (the on-screen control)
    std::vector<std::string> items;  // a choice's menu
    std::optional<double> lo, hi;    // the limits of a number, an integer or a size
    bool hidden() const { return flags.find("hidden") != std::string::npos; }
};

struct DescribedNote {
    std::string subject, parameter, text;  // parameter: a "gap" note's
};

struct Described {
    std::vector<DescribedRow> rows;
    std::vector<DescribedNote> notes;
    std::string header;  // the first line
    // The row of an identifier, or null.
    DescribedRow const* row(std::string const& id) const;
    // The effect's own rows (host identifiers 101 to 2000).
    std::vector<DescribedRow> own() const;
};

// Reads the tab-separated text; rows whose column count is wrong are skipped.
Described readDescribed(std::string const& tsv);

}  // namespace fxx::test
