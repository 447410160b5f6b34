/*
 * Parses tab-separated text into a Described: the first line is kept as the header, lines starting
 * with a #note field become notes, and lines of exactly nine fields become rows. The lookups then
 * search those rows in file order.
 */
#include "tests/support/Described.h"

#include <cstdlib>
#include <sstream>

namespace fxx::test {

namespace {

// Keeps empty parts, so a line ending in a tab still has its last field and the count of nine
// holds; an empty line gives one empty part.
std::vector<std::string> split(std::string const& line, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t const end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

// The pointer goes into rows and is valid only until that vector changes.
DescribedRow const* Described::row(std::string const& id) const {
    for (DescribedRow const& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

std::vector<DescribedRow> Described::own() const {
    std::vector<DescribedRow> out;
    for (DescribedRow const& r : rows)
        if (r.hostId >= 101 && r.hostId <= 2000) out.push_back(r);
    return out;
}

Described readDescribed(std::string const& tsv) {
    Described d;
    std::istringstream in(tsv);
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        if (first) {
            d.header = line;
            first = false;
            continue;
        }
        std::vector<std::string> f = split(line, '\t');
        if (!f.empty() && f[0] == "#note") {
            DescribedNote n;
            if (f.size() > 1) n.subject = f[1];
            // A gap note carries a parameter before its text; one with only three fields falls
            // through and keeps the third as text.
            if (n.subject == "gap" && f.size() > 3) n.parameter = f[2], n.text = f[3];
            else if (f.size() > 2) n.text = f[2];
            d.notes.push_back(n);
            continue;
        }
        if (f.size() != 9) continue;
        DescribedRow r;
        r.id = f[0], r.kind = f[1], r.defaultText = f[2], r.range = f[3], r.meaning = f[4], r.driven = f[5];
        r.hostIdText = f[6], r.group = f[7], r.flags = f[8];
        r.hostId = std::atoi(r.hostIdText.c_str());
        if (r.kind == "choice") {
            r.items = split(r.range, '|');
        } else if (std::size_t const dots = r.range.find(" .. "); dots != std::string::npos) {
            r.lo = std::atof(r.range.substr(0, dots).c_str());
            // The separator is four characters long: in "0 .. 100" it is found at 1, so the upper
            // bound starts at 5.
            r.hi = std::atof(r.range.substr(dots + 4).c_str());
        }
        d.rows.push_back(r);
    }
    return d;
}

}  // namespace fxx::test
