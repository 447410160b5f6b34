#pragma once
// The text form of the stable parameter identifier table (host/tables/param-ids.txt), read when
// the service is loaded into s_opDiskIDMaps and rewritten by the generator.
//
//   # a comment                                         (comments and blank lines are ignored)
//   owner <TAB> <owner> <TAB> next <n> <TAB> entries <n> <TAB> complete|partial|afresh
//   <TAB> <parameter> <TAB> <id 0> <TAB> <id 1> <TAB> <count> <TAB> <type>
//
// An owner's rows follow its owner line. "complete": every declaration of the owner has its row.
// "partial": only some rows are known yet (with the owner's next and its number of entries); the
// generator numbers the rest when the owner's operator exists. "afresh": complete, but numbered
// from its declarations alone because its recorded history could not be placed from them (next
// stays where the history left it, the ids below it that no row holds are retired). Ids are never
// changed or reused: the generator only adds rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ID.h"
#include "core/String.h"
#include "host/DiskIDMap.h"

namespace fxx {

class ParamIdTable {
public:
    struct Row {
        ID parameter;
        std::int32_t id[2] = {0, 0};
        std::int32_t count = 1;
        String type;
        bool operator==(Row const&) const = default;
    };

    struct Owner {
        ID name;
        std::int32_t next = 0;
        std::int32_t entries = 0;
        bool complete = false;  // every declaration has its row (also when afresh)
        bool afresh = false;
        std::vector<Row> rows;  // declaration order

        Row const* find(ID const& parameter) const;
    };

    // Reads the text; malformed lines are skipped and described in errors ("line 12: ...").
    static ParamIdTable parse(std::string_view text, std::vector<std::string>* errors);
    // The text form: a header comment, then the owners in identifier order.
    std::string write() const;
    // The numberings for the look-up.
    DiskIDMaps toDiskIDMaps() const;

    Owner const* find(ID const& owner) const;
    Owner* find(ID const& owner);
    // Adds an owner (kept in identifier order); returns it.
    Owner& add(ID const& owner);

    std::vector<Owner> const& owners() const { return owners_; }

private:
    std::vector<Owner> owners_;
};

// The table compiled into the service (the data file as it was at build time).
std::string_view paramIdTableText();
// Problems found reading it when the service was loaded; empty for a sound table.
std::vector<std::string> const& paramIdTableErrors();

}  // namespace fxx
