#pragma once
// Stable parameter identifiers. The host stores an effect instance's parameter values in its
// projects under numeric identifiers, so a parameter's identifier never changes once given,
// whatever happens to the order or the set of declarations. Each owner (an effect, or a group the
// host layer attaches to effects: "maskAndTrackHosted", "pulsewindHosted", "compareModeHosted")
// has a numbering (DiskIDInfo) in the process-wide table s_opDiskIDMaps, and a DiskIDMap reads it
// with a base and a choice of numbering.
//
// The table is built when the service is loaded from the data file host/tables/param-ids.txt
// (ParamIdTable.cpp). A parameter the table lacks gets a fresh identifier at run time, kept for the
// rest of the process. Look-ups and run-time insertions are serialised by one lock, so driver
// initialisations may run on several threads.
#include <cstdint>
#include <map>

#include "core/ID.h"
#include "core/String.h"

namespace fxx {

struct DiskIDInfo {
    struct MapValue {
        std::int32_t id[2] = {0, 0};  // in numbering 0 and 1; -1: none in that numbering
        std::int32_t count = 1;       // consecutive identifiers taken from id
        String type = String("none");  // the kind's name; descriptive only
    };

    std::int32_t next = 0;  // the first id neither numbering has given
    std::map<ID, MapValue> params;
};

class DiskIDMap {
public:
    enum Host : std::int32_t {
        kHostGeneric = 0,  // counts every declaration, group ends included
        kHostFxPlug4 = 1,  // the numbering of the FxPlug 4 layer
    };

    DiskIDMap(DiskIDInfo& info, std::int32_t base, Host host);

    // The host identifier of the parameter: base + its id (+ offset). A parameter without an entry
    // gets the map's next id, taking `count` ids; the entry stays for the rest of the process.
    std::int32_t getDiskID(ID const& id, std::int32_t count, std::int32_t offset);
    // Adds an entry with both ids `value` unless the parameter has one.
    void setDiskID(ID const& id, std::int32_t value);

    DiskIDInfo& info() const { return *info_; }
    std::int32_t base() const { return base_; }
    std::int32_t next() const { return next_; }
    Host host() const { return host_; }

private:
    DiskIDInfo* info_;
    std::int32_t base_;
    std::int32_t next_;
    Host host_;
};

// Owner identifier -> numbering.
using DiskIDMaps = std::map<ID, DiskIDInfo>;
extern DiskIDMaps s_opDiskIDMaps;

// The owner's map; an owner the table lacks gets an empty numbering.
DiskIDMap getDiskIDMap(ID const& owner, std::int32_t base, DiskIDMap::Host host);

}  // namespace fxx
