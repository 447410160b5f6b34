#pragma once
// The displacement effects' case table, shared by the CPU and OpenCL test programs: each case
// renders an effect on a 1920 x 1080 frame whose input and map cover a small box, and states the
// field the effect's definition gives, written here in double precision (known answers where the
// definitions give them: -9.6, 2.4, +-10.18, 20 degrees a unit). The picture must then be the
// engine's resampler rule over that field (WarpOracle.h).
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "effects/warp/tests/WarpOracle.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::warptest {

using Field = std::function<std::optional<std::array<double, 2>>(int, int)>;

Size const kBig{1920, 1080};
Box const kBox(900, 500, 964, 548);
double const kPi = 3.14159265358979323846;

inline test::ImagePtr flat(Box const& box, float r, float g, float b, float a) {
    Image::Descriptor const d{kBig, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    test::ImagePtr im(new Image(d));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float* p = reinterpret_cast<float*>(im->pixel(x, y));
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return im;
}

inline Px mapAt(Image const& map, int x, int y) {
    if (!map.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(map.pixel(x, y));
    return {p[0], p[1], p[2], p[3]};
}

inline double luma(Px const& m) { return 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]; }

inline std::array<double, 2> centre(int x, int y) { return {x + 0.5, y + 0.5}; }

// Pin Edges: linear fades over pinWidth / 2 of the box's width and height from each of its edges.
inline std::array<double, 2> edgesPinned(std::array<double, 2> p, std::array<double, 2> s, double pinWidth) {
    double const w = kBox.width(), h = kBox.height(), ew = w * pinWidth * 0.5, eh = h * pinWidth * 0.5;
    double const fromLeft = p[0] - kBox.x0, fromRight = kBox.x1 - p[0], fromTop = p[1] - kBox.y0, fromBottom = kBox.y1 - p[1];
    double const kx = std::min({fromLeft / ew, fromRight / ew, 1.0}), ky = std::min({fromTop / eh, fromBottom / eh, 1.0});
    return {p[0] + s[0] * kx * ky, p[1] + s[1] * kx * ky};
}

struct EffectCase {
    std::string name;
    char const* effect;
    std::vector<std::pair<char const*, Value>> params;
    test::ImagePtr input, map;  // map null: the input is the map
    int edgeMode;               // the resampler's code
    std::function<Field(Image const& map)> field;
};

inline void PrintTo(EffectCase const& c, std::ostream* os) { *os << c.name; }

// The map stage off: no pre-blur, equal levels.
inline std::vector<std::pair<char const*, Value>> stageOff(std::vector<std::pair<char const*, Value>> more) {
    std::vector<std::pair<char const*, Value>> p{{"bluramt", Value(0.0f)}, {"blacklevel", Value(0.0f)}, {"whitelevel", Value(0.0f)},
                                                 {"pin", Value(0)}};
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

inline Field shifted(double sx, double sy) {
    return [sx, sy](int x, int y) -> std::optional<std::array<double, 2>> { return std::array<double, 2>{x + 0.5 + sx, y + 0.5 + sy}; };
}

inline std::vector<EffectCase> effectCases() {
    test::ImagePtr const picture = test::picture(kBig, 21, kBox);
    test::ImagePtr const mapPicture = test::picture(kBig, 34, kBox);
    double const W = 1920;
    std::vector<EffectCase> cases;
    // Displacement Map: luminance against 0.5, dX = dY = 10 x 100 x 1e-5 x 1920 = 19.2 per unit.
    cases.push_back({"displacementOpaqueWhite", "displacement", stageOff({}), picture, flat(kBox, 1, 1, 1, 1), 3,
                     [](Image const&) { return shifted(-9.6, -9.6); }});
    cases.push_back({"displacementHalfWhite", "displacement", stageOff({}), picture, flat(kBox, 0.5f, 0.5f, 0.5f, 0.5f), 3,
                     [](Image const&) { return shifted(2.4, 2.4); }});
    cases.push_back({"displacementGrey", "displacement", stageOff({{"edgeMode", Value(0)}}), picture, flat(kBox, 0.5f, 0.5f, 0.5f, 1), 0,
                     [](Image const&) { return shifted(0, 0); }});
    // Red horizontally, alpha vertically, other amounts and levels, a picture map, pinned edges
    // and a pin point.
    cases.push_back({"displacementChannels", "displacement",
                     stageOff({{"channelX", Value(0)}, {"channelY", Value(3)}, {"amountX", Value(30.0f)}, {"amountY", Value(-20.0f)},
                               {"refLevelX", Value(40.0f)}, {"refLevelY", Value(60.0f)}, {"amount", Value(50.0f)},
                               {"edgeMode", Value(2)}}),
                     picture, mapPicture, 2, [W](Image const& map) -> Field {
                         return [&map, W](int x, int y) -> std::optional<std::array<double, 2>> {
                             Px const m = mapAt(map, x, y);
                             double const a = m[3];
                             if (!(a > 0)) return std::nullopt;
                             double const dX = 30 * 50 * 1e-5 * W, dY = -20 * 50 * 1e-5 * W;
                             return std::array<double, 2>{x + 0.5 + (0.4 - m[0] * a) * dX * a, y + 0.5 + (0.6 - m[3] * a) * dY * a};
                         };
                     }});
    cases.push_back({"displacementPinnedEdges", "displacement",
                     {{"bluramt", Value(0.0f)}, {"blacklevel", Value(0.0f)}, {"whitelevel", Value(0.0f)}, {"pinwidth", Value(30.0f)}},
                     picture, mapPicture, 3, [W](Image const& map) -> Field {
                         return [&map, W](int x, int y) -> std::optional<std::array<double, 2>> {
                             Px const m = mapAt(map, x, y);
                             double const a = m[3], v = luma(m) * a, k = 10 * 100 * 1e-5 * W;
                             if (!(a > 0)) return std::nullopt;
                             return edgesPinned(centre(x, y), {(0.5 - v) * k * a, (0.5 - v) * k * a}, 0.3);
                         };
                     }});
    // Vector Displacement: (0.5, 0.5, 1, 1) moves by -0.5 x 28.8 x (cos 135, sin 135).
    double const c135 = std::cos(135 * kPi / 180), s135 = std::sin(135 * kPi / 180);
    cases.push_back({"vectorBlueOnly", "vectorDisplace", stageOff({}), picture, flat(kBox, 0.5f, 0.5f, 1, 1), 3,
                     [=](Image const&) { return shifted(-0.5 * 28.8 * c135, -0.5 * 28.8 * s135); }});
    cases.push_back({"vectorPicture", "vectorDisplace",
                     stageOff({{"rDir", Value(30.0f)}, {"gDisp", Value(-25.0f)}, {"bRefLevel", Value(20.0f)}, {"edgeMode", Value(0)}}),
                     picture, mapPicture, 0, [W](Image const& map) -> Field {
                         return [&map, W](int x, int y) -> std::optional<std::array<double, 2>> {
                             Px const m = mapAt(map, x, y);
                             if (!(m[3] > 0)) return std::nullopt;
                             double const dir[3] = {30, 180, 135}, disp[3] = {10, -25, 15}, ref[3] = {0.5, 0.5, 0.2};
                             double sx = 0, sy = 0;
                             for (int c = 0; c < 3; ++c) {
                                 double const amount = (ref[c] - m[c]) * disp[c] * 100 * 1e-5 * W, t = dir[c] * kPi / 180;
                                 sx += std::cos(t) * amount, sy += std::sin(t) * amount;
                             }
                             return std::array<double, 2>{x + 0.5 + sx * m[3], y + 0.5 + sy * m[3]};
                         };
                     }});
    // Polar Displacement about (932, 524): "aDis" 10 turns 20 degrees a unit, so an opaque black
    // map (luminance 0 against 0.5) turns every pixel by 10 degrees.
    Point2D const ctr{932.0f / 1920.0f - 0.5f, 524.0f / 1080.0f - 0.5f};
    cases.push_back({"polarTurn", "polarDisplace",
                     stageOff({{"rDis", Value(0.0f)}, {"aDis", Value(10.0f)}, {"center", Value(ctr)}}), picture, flat(kBox, 0, 0, 0, 1), 3,
                     [](Image const&) -> Field {
                         return [](int x, int y) -> std::optional<std::array<double, 2>> {
                             double const t = 10 * kPi / 180, px = x + 0.5 - 932, py = y + 0.5 - 524;
                             return std::array<double, 2>{932 + std::cos(t) * px - std::sin(t) * py, 524 + std::sin(t) * px + std::cos(t) * py};
                         };
                     }});
    // Radial by red, angular by luminance, a swirl over the work region's width (64).
    cases.push_back({"polarSwirl", "polarDisplace",
                     stageOff({{"aDis", Value(-6.0f)}, {"swirling", Value(40.0f)}, {"center", Value(ctr)}, {"edgeMode", Value(2)}}),
                     picture, mapPicture, 2, [W](Image const& map) -> Field {
                         return [&map, W](int x, int y) -> std::optional<std::array<double, 2>> {
                             Px const m = mapAt(map, x, y);
                             if (!(m[3] > 0)) return std::nullopt;
                             double const Sr = W * 10 * 100 * 1e-5, Sa = 100 * -6 * 0.02 * kPi / 180;
                             double px = x + 0.5 - 932, py = y + 0.5 - 524;
                             double const L = std::hypot(px, py), radial = (0.5 - m[0]) * Sr;
                             double const p1x = px + radial * px / L, p1y = py + radial * py / L;
                             double const va = luma(m), t = (0.5 - va) * Sa;
                             double qx = std::cos(t) * p1x - std::sin(t) * p1y, qy = std::sin(t) * p1x + std::cos(t) * p1y;
                             double const r = std::hypot(p1x, p1y) / 64;
                             double const f = -(r * r * 40 * (0.5 - va));  // Sa < 0 reverses the swirl
                             double const sx = std::cos(f) * qx - std::sin(f) * qy, sy = std::sin(f) * qx + std::cos(f) * qy;
                             return std::array<double, 2>{x + 0.5 + (sx + 932 - (x + 0.5)) * m[3], y + 0.5 + (sy + 524 - (y + 0.5)) * m[3]};
                         };
                     }});
    return cases;
}

// Renders the case on the engine over the box, or a tile of it, and compares with the rule.
inline void checkEffectCase(EffectCase const& c, Engine& engine, bool gpu, Box const& tile, double tolerance) {
    test::Harness h(c.effect);
    for (auto const& [id, v] : c.params) h.param(id, v);
    h.input("input", c.input);
    if (c.map) h.input("source", c.map);
    test::Result const r = h.eval(test::Request::tile(kBig, tile), engine);
    ASSERT_TRUE(r.ok && r.image) << c.name;
    Image const& map = c.map ? *c.map : *c.input;
    Field const field = c.field(map);
    Box const region = tile.intersect(kBox);
    EXPECT_LT(displacedDifference(*c.input, *r.image, kBox, region, field, c.edgeMode, gpu), tolerance) << c.name;
}

// Known answers, written without the resampler's rule: a neutral map (opaque grey, Displacement
// Map's reference level) gives the input back to rounding, and an opaque white map moves the
// picture by -9.6 pixels on both axes (-0.5 x 19.2): pixel (x, y) is the input's bilinear read at
// its centre less 9.6, the frame tiled ("Tile" edges). The largest differences, in that order.
inline std::array<double, 2> knownShifts(Engine& engine) {
    test::ImagePtr const picture = test::picture(kBig, 21, kBox);
    std::array<double, 2> worst{0, 0};
    int k = 0;
    for (float level : {0.5f, 1.0f}) {
        test::Harness h("displacement");
        for (auto const& [id, v] : stageOff({})) h.param(id, v);
        h.input("input", picture);
        h.input("source", flat(kBox, level, level, level, 1));
        test::Result const r = h.eval(test::Request::tile(kBig, kBox), engine);
        if (!r.ok || !r.image) return {1e9, 1e9};
        double const shift = level == 0.5f ? 0.0 : -9.6;
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                // Tiled over the box: a place within it, the four pixels around it wrapped.
                double const qx = x + 0.5 + shift - 0.5, qy = y + 0.5 + shift - 0.5;
                double const fx0 = std::floor(qx), fy0 = std::floor(qy), fx = qx - fx0, fy = qy - fy0;
                auto at = [&](double X, double Y, int c) {
                    int const w = kBox.width(), hh = kBox.height();
                    int const xi = kBox.x0 + int(posMod(std::int64_t(X) - kBox.x0, w)), yi = kBox.y0 + int(posMod(std::int64_t(Y) - kBox.y0, hh));
                    return double(reinterpret_cast<float const*>(picture->pixel(xi, yi))[c]);
                };
                float const* o = reinterpret_cast<float const*>(r.image->pixel(x, y));
                for (int c = 0; c < 4; ++c) {
                    double const want = (1 - fy) * ((1 - fx) * at(fx0, fy0, c) + fx * at(fx0 + 1, fy0, c)) +
                                        fy * ((1 - fx) * at(fx0, fy0 + 1, c) + fx * at(fx0 + 1, fy0 + 1, c));
                    worst[std::size_t(k)] = std::max(worst[std::size_t(k)], std::fabs(o[c] - want));
                }
            }
        ++k;
    }
    return worst;
}

}  // namespace fxx::warptest
