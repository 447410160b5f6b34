#pragma once
// What the smoke tests share: the package's resources, a resource manager over a folder of the
// test's own, and the naive layer of each engine's sampling rule (every record at every pixel,
// bounds tested per texel) for the records the operator's field places.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ResourceProvider.h"
#include "image/Image.h"
#include "image/ResourceManager.h"
#include "ops/generator/SmokeField.h"
#include "tests/support/TempDir.h"

namespace fxx::test::smoke {

struct Resources {
    FileResourceProvider provider;
    ResourceManager manager;
    explicit Resources(std::string const& root) : manager(provider, String(root.c_str())) {}
};

// The package's resources, as the service finds them.
inline Resources& shipped() {
    static Resources r(sourceRoot() + "/resources");
    return r;
}

// The sprite's first channel at texel (i, j) of its data box, 0 outside.
inline float texel(Image const& sprite, int i, int j) {
    if (i < 0 || j < 0 || i >= sprite.dod.width() || j >= sprite.dod.height()) return 0.0f;
    int const channels = Image::channelCount(sprite.channelMask);
    return sprite.row<float>(sprite.dod.y0 + j)[std::size_t(i) * std::size_t(channels)];
}

// Bilinear with texel centres at integers (both engines' rule).
inline double cpuDensity(Image const& sprite, double qx, double qy) {
    double const fx = std::floor(qx), fy = std::floor(qy);
    int const ix = int(fx), iy = int(fy);
    double const ax = qx - fx, ay = qy - fy;
    return (1 - ax) * (1 - ay) * texel(sprite, ix, iy) + ax * (1 - ay) * texel(sprite, ix + 1, iy) +
           (1 - ax) * ay * texel(sprite, ix, iy + 1) + ax * ay * texel(sprite, ix + 1, iy + 1);
}

// The layer's alpha at (x, y) for the records and the density rule.
template <class Density>
double naiveAlpha(Image const& sprite, std::vector<fxx::smoke::SpriteInfo> const& records, double colourAlpha,
                  float contrast, int x, int y, Density const& density) {
    double sum = 0;
    for (fxx::smoke::SpriteInfo const& r : records) {
        float const fx = float(x), fy = float(y);
        double const qx = r.s[0] * fx + r.s[1] * fy + r.s[2], qy = r.s[3] * fx + r.s[4] * fy + r.s[5];
        sum += r.s[7] * density(sprite, qx, qy);
    }
    double const k2 = 2.0 * contrast;
    double v = std::clamp((sum - 0.5) * k2 + 0.5, 0.0, 1.0);
    if (k2 > 1) v = v * v * (3 - 2 * v);
    return colourAlpha * v;
}

}  // namespace fxx::test::smoke
