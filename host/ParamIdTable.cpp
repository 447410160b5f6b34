/*
 * Turns the tab-separated identifier table into owners with their rows, writes it back in the same
 * form, and flattens it into the maps used for look-ups. Parsing is line by line: an owner line
 * makes its owner current, and the rows after it go to that owner, so the order of lines matters.
 * A bad line is reported and skipped, and reading goes on. When the program is loaded, the
 * embedded text takes this path once, filling s_opDiskIDMaps and leaving its problems in
 * g_tableErrors.
 */
#include "host/ParamIdTable.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace fxx {

namespace {

// The fields are views into the line, so the text must outlive them. Empty fields are kept: a line
// with n tabs gives n + 1 fields, and a leading tab gives an empty first field, by which parse
// knows a row.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// The whole text must be one number that fits 32 bits: "12x", "+3" and " 3" are refused, while
// "-1" is read, so callers check the range.
bool readInt(std::string_view text, std::int32_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "<key> <n>".
bool readKeyed(std::string_view field, std::string_view key, std::int32_t& value) {
    // The size test makes sure a character follows the space, which also keeps field[key.size()]
    // in bounds: with "next", "next 5" passes and "next " does not.
    if (field.size() <= key.size() + 1 || field.substr(0, key.size()) != key || field[key.size()] != ' ') return false;
    return readInt(field.substr(key.size() + 1), value);
}

bool plainName(std::string_view text) {
    if (text.empty()) return false;
    // Names must not hold a character that would break the line format when written back. The cast
    // keeps bytes from 0x80 up, negative where char is signed, from being taken for control
    // characters.
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\r' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The largest next an owner line may announce, 1048576.
constexpr std::int32_t kMaxId = 1 << 20;
constexpr std::int32_t kMaxCount = 16;

}  // namespace

ParamIdTable::Row const* ParamIdTable::Owner::find(ID const& parameter) const {
    for (Row const& r : rows)
        if (r.parameter == parameter) return &r;
    return nullptr;
}

// Passing null for errors drops the messages but skips the same lines.
ParamIdTable ParamIdTable::parse(std::string_view text, std::vector<std::string>* errors) {
    ParamIdTable table;
    auto fail = [&](std::size_t line, std::string const& what) {
        if (errors) errors->push_back("line " + std::to_string(line) + ": " + what);
    };
    // Points into the table's vector, which may move its elements when an owner is added. It is
    // therefore taken again from add at each owner line.
    Owner* owner = nullptr;
    std::set<std::string> seenParameters;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string_view> f = splitTabs(line);
        if (f[0] == "owner") {
            // Cleared before the checks, so rows under a refused owner line are reported as
            // outside an owner instead of joining the previous one.
            owner = nullptr;
            std::int32_t next = 0, entries = 0;
            if (f.size() != 5 || !plainName(f[1]) || !readKeyed(f[2], "next", next) ||
                !readKeyed(f[3], "entries", entries) || (f[4] != "complete" && f[4] != "partial" && f[4] != "afresh") || next < 0 ||
                next > kMaxId || entries < 0) {
                fail(lineNumber, "malformed owner line");
                continue;
            }
            ID name{std::string(f[1])};
            if (table.find(name)) {
                fail(lineNumber, "owner " + std::string(f[1]) + " appears twice");
                continue;
            }
            owner = &table.add(name);
            owner->next = next;
            owner->entries = entries;
            // An afresh owner is complete too: "afresh" sets both flags, "complete" the first
            // alone, "partial" neither.
            owner->complete = f[4] != "partial";
            owner->afresh = f[4] == "afresh";
            // Parameter names need to be unique within one owner only.
            seenParameters.clear();
            continue;
        }
        // A row starts with a tab, so its first field is empty and five more follow.
        if (!f[0].empty() || f.size() != 6) {
            fail(lineNumber, "malformed line");
            continue;
        }
        if (!owner) {
            fail(lineNumber, "row outside an owner");
            continue;
        }
        Row row;
        // A row must end at or below its owner's next: with next 10, id 7 and count 3 pass (7 + 3
        // = 10), id 8 and count 3 do not. Only the second numbering may hold -1, for no
        // identifier.
        if (!plainName(f[1]) || !readInt(f[2], row.id[0]) || !readInt(f[3], row.id[1]) || !readInt(f[4], row.count) ||
            !plainName(f[5]) || row.id[0] < 0 || row.id[1] < -1 || row.count < 1 || row.count > kMaxCount ||
            row.id[0] + row.count > owner->next || row.id[1] + row.count > owner->next) {
            fail(lineNumber, "malformed row");
            continue;
        }
        // Names are recorded after the row has passed its checks, so a malformed row does not
        // block a later good one of the same name. Of two good rows, the first wins.
        if (!seenParameters.insert(std::string(f[1])).second) {
            fail(lineNumber, "parameter " + std::string(f[1]) + " appears twice in " + owner->name.str());
            continue;
        }
        row.parameter = ID(std::string(f[1]));
        row.type = String(std::string(f[5]));
        owner->rows.push_back(row);
    }
    // Runs after all lines are read, because skipped rows also make the count fall short. A
    // mismatch is reported but the owner stays in the table; partial owners are expected to lack
    // rows and are not checked.
    for (Owner const& o : table.owners_)
        if (o.complete && std::int32_t(o.rows.size()) != o.entries)
            if (errors)
                errors->push_back("owner " + o.name.str() + ": " + std::to_string(o.rows.size()) + " rows, " +
                                  std::to_string(o.entries) + " entries announced");
    return table;
}

// The header lines start with #, so parse skips them when it reads the result back.
std::string ParamIdTable::write() const {
    std::string out =
        "# Stable parameter identifiers, per owner (an effect, or a group the host layer attaches to effects).\n"
        "# The host keeps parameter values in its projects under base + id, so an id is never changed or\n"
        "# given twice: rows are only ever added (scripts/gen-param-ids), never edited or removed.\n"
        "#\n"
        "# owner<TAB>name<TAB>next N<TAB>entries N<TAB>complete|partial|afresh\n"
        "# <TAB>parameter<TAB>id in numbering 0<TAB>id in numbering 1 (-1: none)<TAB>count<TAB>type\n"
        "#\n"
        "# A partial owner lists only the rows known so far; the generator numbers its other declarations\n"
        "# around them when its operator exists. An afresh owner's recorded history could not be placed\n"
        "# from its declarations: they were numbered from 0 in declaration order, next kept where the\n"
        "# history left it (the ids between are retired); from then on it only gains rows at next.\n";
    // Pointers are sorted, which leaves owners_ untouched and copies no rows.
    std::vector<Owner const*> sorted;
    for (Owner const& o : owners_) sorted.push_back(&o);
    std::sort(sorted.begin(), sorted.end(), [](Owner const* a, Owner const* b) { return a->name < b->name; });
    for (Owner const* o : sorted) {
        // afresh is tested first because such an owner has complete set as well and would
        // otherwise lose its mark.
        out += "owner\t" + o->name.str() + "\tnext " + std::to_string(o->next) + "\tentries " +
               std::to_string(o->entries) + "\t" + (o->afresh ? "afresh" : o->complete ? "complete" : "partial") + "\n";
        for (Row const& r : o->rows) {
            // Appended one field at a time: GCC 12 at -O3 misreads the temporaries of a chain of + here
            // as a copy beyond any object's size.
            for (std::string const& field : {r.parameter.str(), std::to_string(r.id[0]), std::to_string(r.id[1]),
                                             std::to_string(r.count), r.type.str()}) {
                out += '\t';
                out += field;
            }
            out += '\n';
        }
    }
    return out;
}

// Keeps what a look-up needs: next and the rows. The entry count and the complete and afresh marks
// are dropped, and an owner without rows still gets its map entry with next.
DiskIDMaps ParamIdTable::toDiskIDMaps() const {
    DiskIDMaps maps;
    for (Owner const& o : owners_) {
        DiskIDInfo& info = maps[o.name];
        info.next = o.next;
        for (Row const& r : o.rows) {
            DiskIDInfo::MapValue v;
            v.id[0] = r.id[0];
            v.id[1] = r.id[1];
            v.count = r.count;
            v.type = r.type;
            info.params[r.parameter] = v;
        }
    }
    return maps;
}

ParamIdTable::Owner const* ParamIdTable::find(ID const& owner) const {
    for (Owner const& o : owners_)
        if (o.name == owner) return &o;
    return nullptr;
}

// Gives access for changes in place. The pointer holds until the next add, which may move the
// owners.
ParamIdTable::Owner* ParamIdTable::find(ID const& owner) {
    for (Owner& o : owners_)
        if (o.name == owner) return &o;
    return nullptr;
}

// Inserts at the sorted place: b goes between a and c. Existing names are not looked for, so call
// find first, as parse does. The returned reference is valid until the next add.
ParamIdTable::Owner& ParamIdTable::add(ID const& owner) {
    Owner o;
    o.name = owner;
    auto at = std::upper_bound(owners_.begin(), owners_.end(), o,
                               [](Owner const& a, Owner const& b) { return a.name < b.name; });
    return *owners_.insert(at, std::move(o));
}

}  // namespace fxx

// The data file, compiled in by the build (tables/Embed.cmake).
namespace fxx::detail {
extern char const kParamIdTableText[];
extern std::size_t const kParamIdTableTextSize;
}  // namespace fxx::detail

namespace fxx {

namespace {

// Must stay defined above s_opDiskIDMaps: variables of one source file are initialised in order,
// and loadTable writes here while that map is being built.
std::vector<std::string> g_tableErrors;

DiskIDMaps loadTable() {
    return ParamIdTable::parse(paramIdTableText(), &g_tableErrors).toDiskIDMaps();
}

}  // namespace

// The size is passed explicitly, so the text needs no terminating zero.
std::string_view paramIdTableText() { return std::string_view(detail::kParamIdTableText, detail::kParamIdTableTextSize); }

std::vector<std::string> const& paramIdTableErrors() { return g_tableErrors; }

// Filled during static initialisation. Initialisers in other source files have no fixed order
// relative to it and must not count on its contents.
DiskIDMaps s_opDiskIDMaps = loadTable();

}  // namespace fxx
