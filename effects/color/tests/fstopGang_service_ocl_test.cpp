// F-Stop's gangs through the service program, which sets parameters as a user does: each group's
// "gang" switched on and a channel moved, or a channel moved and the gang switched on, on both
// engines. The gang copies within its own group only, so the picture is the exposure formula
// written out in double with the copied values, every channel of the group alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::fstopGang_service_ocl_test {
namespace {

using FStopService = test::ChartServiceTest;

// Exposure in stops per group ("master", then the zones "shadows", "midtones", "highlights") and
// channel, read in linear light ("linear" on).
using Stops = std::array<std::array<double, 3>, 4>;

char const* const kGroups[] = {"master", "shadows", "midtones", "highlights"};

double ramp(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The zone's weight at luminance l (positions 0, 50, 100 and ranges 80, 40, 80 by default).
double weight(int zone, double l) {
    static constexpr double kPos[] = {0, 0.5, 1}, kRange[] = {1.6, 0.8, 1.6};
    double const pos = kPos[zone], range = kRange[zone];
    l = std::clamp(l, 0.0, 1.0);
    return l < pos ? ramp(pos - range * 0.6666, pos, l) : 1 - ramp(pos, pos + range * 0.6666, l);
}

Pixel exposed(Stops const& s, Pixel const& p) {
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    double out[3];
    for (int c = 0; c < 3; ++c) {
        double e = s[0][c];
        for (int z = 0; z < 3; ++z) e += weight(z, l) * s[z + 1][c];
        out[c] = (&p.r)[c] * std::exp2(e);
    }
    return Pixel{float(out[0]), float(out[1]), float(out[2]), p.a};
}

std::vector<test::ChartSetting> gangSettings() {
    std::vector<test::ChartSetting> settings;
    static std::deque<std::string> names;  // the settings hold their names as plain text, which stays put here
    for (int g = 0; g < 4; ++g) {
        std::string const group = kGroups[g];
        // The gang on, then one channel moved: the other two follow.
        Stops follow{};
        follow[g] = {1.5, 1.5, 1.5};
        names.push_back(group + " gang then green");
        settings.push_back({names.back().c_str(), "fstop", {"linear=true", group + ".gang=true", group + ".green=1.5"},
                            [follow](Pixel const& p) { return exposed(follow, p); }});
        // One channel moved, then the gang on: red is copied to green and blue.
        Stops copied{};
        copied[g] = {-2, -2, -2};
        names.push_back(group + " red then gang");
        settings.push_back({names.back().c_str(), "fstop", {"linear=true", group + ".red=-2", group + ".gang=true"},
                            [copied](Pixel const& p) { return exposed(copied, p); }});
        // Without the gang the channels stay apart.
        Stops apart{};
        apart[g] = {0, 1, 0};
        names.push_back(group + " no gang");
        settings.push_back({names.back().c_str(), "fstop", {"linear=true", group + ".green=1"},
                            [apart](Pixel const& p) { return exposed(apart, p); }});
    }
    // Two groups ganged: each copies within itself only.
    Stops both{};
    both[0] = {0.5, 0.5, 0.5};
    both[3] = {-1, -1, -1};
    names.push_back("master and highlights");
    settings.push_back({names.back().c_str(), "fstop",
                        {"linear=true", "master.gang=true", "highlights.gang=true", "master.blue=0.5", "highlights.red=-1"},
                        [both](Pixel const& p) { return exposed(both, p); }});
    return settings;
}

TEST_F(FStopService, EachGangCouplesItsOwnGroupOnBothEngines) {
    expectImageFileOnBothEngines(gangSettings(), 2e-5);
}

}  // namespace
}  // namespace fxx::fstopGang_service_ocl_test
