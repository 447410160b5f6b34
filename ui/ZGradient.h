#pragma once
// A 1024-entry colour ramp built from colour stops; entry i is the colour at position i / 1023.
// Colours are 32-bit, not premultiplied. Between a stop and the next the channels (alpha, red,
// green, blue) interpolate in integers; handles of 0.5 and 0.5 on a stop make its transition
// linear, other handles shape it along a cubic curve. Positions outside 0 to 1 start no transition
// but still end the previous one (cut at the end of the table).
#include <array>
#include <vector>

#include "core/Geometry.h"

namespace fxx {

class ZGradient {
public:
    struct Stop {
        float position = 0;  // 0 .. 1 is the ramp
        float handle1 = 0.5f;
        float handle2 = 0.5f;
        Pixel32 color;
    };

    static constexpr int kEntries = 1024;

    ZGradient();
    // Copies the stops and the table; the copy rebuilds on its next Prepare.
    ZGradient(ZGradient const& other);
    ZGradient& operator=(ZGradient const& other);
    virtual ~ZGradient();

    // Inserts the stop in position order, replacing a stop at exactly the same position. A stop
    // whose position is not a number is ignored.
    void SetColor(Stop const& stop);
    void SetColor(Pixel32 color, float position, float handle);
    void SetColor(Pixel32 color, float position, float handle1, float handle2);
    // No stops, a zero table.
    void Clear();
    // Rebuilds the table when stops changed since the last build.
    void Prepare();
    // Rebuilds the table. Entries no stop reaches keep their previous values.
    void Update();

    std::vector<Stop> const& Stops() const { return stops_; }
    std::array<Pixel32, kEntries> const& Table() const { return table_; }
    Pixel32 Entry(int index) const { return table_[index]; }

protected:
    std::array<Pixel32, kEntries> table_{};
    std::vector<Stop> stops_;
    bool dirty_ = false;
};

}  // namespace fxx
