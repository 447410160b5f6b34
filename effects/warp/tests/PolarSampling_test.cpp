// Polar Warp's CPU render against the per-pixel mapping and per-tap loop it replaced, to the bit:
// that mapping made every step of every pixel with the library's remainders, and that loop weighed
// every column and row of a footprint through the filter table's function pointer and walked the
// output row by row; the render makes a column's and a row's offsets once, finds the remainders
// exactly in double, calls the same kernels in place, skips the distances where they are 0,
// addresses the taps inside the source directly and walks the output in blocks. Every filter,
// every wrap setting on both axes (so every edge mode), turned, moved, swirled and repeated rings,
// RGBA, RGB and one-channel sources, a source whose data box is smaller than the frame, even and
// odd frames, the whole frame and tiles, with the eight-pixel paths on and off. Beside it, the
// kernels are 0 at every float distance beyond the reach the sampler gives them, their four-lane
// forms give their values, the remainders are std::fmod's, and eight pixels mapped or sampled
// together are the pixels mapped or sampled one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/warp/PolarSampling.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::PolarSampling_test {
namespace {

using namespace polarwarp;

// The mapping as it was: every step made for every pixel, the remainders by std::fmod.
bool mappingAsItWas(Setup const& s, int x, int y, Mapped& m) {
    float const x0 = float(s.crop.x0), y0 = float(s.crop.y0), x1 = float(s.crop.x1), y1 = float(s.crop.y1);
    float const w = x1 - x0, h = y1 - y0, ringW = s.Ro - s.Ri;
    float const dx = (float(x) - s.offset.x - s.center.x) / s.stretch.x;
    float const dy = (float(y) - s.offset.y - s.center.y) / s.stretch.y;
    float const px = s.cosA * dx - s.sinA * dy, py = s.sinA * dx + s.cosA * dy;
    float const r = std::sqrt(px * px + py * py);
    float const rs = r / s.swirlR;
    float const theta = rs * rs * s.swirl;

    float const rtex = std::max(r, 1.0f);
    float const circleLen = kTwoPi * rtex / s.n;
    float const size0x = std::min(std::ceil(w / circleLen) * 0.5f, kMaxFootprint);
    float const size0y = std::min(std::ceil(h / std::fabs(ringW)) * 2.0f, kMaxFootprint);
    float const sizeX = std::min(std::max(size0x, 1.0f), 30.0f), sizeY = std::min(std::max(size0y, 1.0f), 30.0f);
    m.fscaleX = sizeX, m.fscaleY = sizeY;
    m.fsizeX = tapsFor(s.S, sizeX), m.fsizeY = tapsFor(s.S, sizeY);
    if (s.wrapY == 0) {
        float const filterR = std::sqrt(float(m.fsizeX) * float(m.fsizeX) + float(m.fsizeY) * float(m.fsizeY));
        if (!(r >= s.Ri && r <= s.Ro + filterR)) return false;
    }
    if (!(r > 0.0f)) {
        m.tpx = 0.0f, m.tpy = y1 - 1.0f;
        m.mode = s.wrapX != 0 && s.wrapY != 0 ? EdgeMode::Reflect : EdgeMode::Transparent;
        return true;
    }
    float ux = px / r, uy = py / r;
    float rho;
    bool flip = false;
    if (s.wrapY == 0) {
        rho = r - s.Ri;
    } else if (r >= s.Ri) {
        rho = std::fmod(r - s.Ri, ringW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((r - s.Ri) / ringW)) & 1) != 0;
    } else {
        float const startR = s.Ri - std::ceil(s.Ri / ringW) * ringW;
        rho = std::fmod(r - startR, ringW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((s.Ri - r) / ringW)) & 1) == 0;
    }
    if (theta != 0.0f) {
        float const c = std::cos(theta), sn = std::sin(theta);
        float const nx = c * ux - sn * uy, ny = sn * ux + c * uy;
        ux = nx, uy = ny;
    }
    uy = std::min(std::max(uy, -1.0f), 1.0f);
    float const t = rho / ringW;
    m.tpy = (s.reverse || flip) ? y0 + h * t : y0 + h * (1.0f - t);
    if (m.tpy >= y1) m.tpy = y1 - 1.0f;
    float const phi = ux < 0.0f ? std::acos(uy) : kTwoPi - std::acos(uy);
    if (s.wrapX != 0) {
        std::int64_t const k = std::int64_t(std::trunc(phi / s.D));
        float const f = std::fmod(phi, s.D) / s.D;
        m.tpx = s.wrapX == 2 && (k & 1) ? x1 - f * w : x0 + f * w;
        if (ux >= 0.0f && m.tpx >= x1) m.tpx = x1 - 1.0f;
    } else if (phi < s.D) {
        m.tpx = x0 + w * phi / s.D;
    } else {
        if (sizeX == 30.0f) m.fscaleX = size0x, m.fsizeX = tapsFor(s.S, size0x);
        if (sizeY == 30.0f) m.fscaleY = size0y, m.fsizeY = tapsFor(s.S, size0y);
        float const refx = -s.sinA, refy = s.cosA;
        float const side = ux < 0.0f ? refx * uy - refy * ux : ux * refy - uy * refx;
        if (side > 0.0f) {
            float const e = phi - s.D;
            if (e >= s.D) return false;
            m.tpx = x0 + w * (e / s.D + 1.0f);
            if (m.tpx > x1 + float(m.fsizeX)) return false;
        } else {
            m.tpx = x0 - w * std::acos(uy) / s.D;
            if (m.tpx < x0 - float(m.fsizeX)) return false;
        }
    }
    float const fx = float(m.fsizeX), fy = float(m.fsizeY);
    bool const nearX = m.tpx <= x0 + fx || m.tpx >= x1 - fx;
    if (s.wrapX == 0 && s.n == 1.0f && nearX && m.tpy >= y0 && m.tpy < y1) m.mode = EdgeMode::Wrap;
    else if (s.wrapX == 0 && nearX) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 0) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 2) m.mode = EdgeMode::Reflect;
    else m.mode = std::fabs(px) <= fx && std::fabs(py) <= fy ? EdgeMode::Repeat : EdgeMode::Wrap;
    return true;
}

// How far each filter weighs, in footprints (the Catmull-Rom's outer lobes are held to 0; the
// Gaussian and the sinc cut at their supports). "Bilinear" renders with the triangle's filter.
float const kReaches[8] = {1.0f, 1.0f, 1.5f, 2.0f, 1.0f, 1.25f, 2.0f, 4.0f};

// A filter's weight at distance d: the table row's function, 0 beyond the filter's reach.
double weightOf(Setup const& s, float d) {
    if (std::fabs(d) > kReaches[s.filter]) return 0.0;
    return s.record->kernel(double(d), s.record->data);
}

// The sample tap by tap: every weight through the table row's pointer, taps in rows and columns,
// every column and row within the filter's reach of the place on both sides (a walk two pixels
// wider than the reach each way, every tap tested).
template <int N>
void tapByTap(Setup const& s, EdgeSampler const& es, Mapped const& m, float* out) {
    int const px = int(std::trunc(m.tpx)), py = int(std::trunc(m.tpy));
    int const hx = int(std::ceil(kReaches[s.filter] * m.fscaleX)) + 2, hy = int(std::ceil(kReaches[s.filter] * m.fscaleY)) + 2;
    int const left = int(std::floor(m.tpx)) - hx, top = int(std::floor(m.tpy)) - hy;
    float sum[N] = {};
    float wsum = 0.0f;
    static thread_local std::vector<float> wx(2 * kMaxTaps);
    static thread_local std::vector<std::ptrdiff_t> columns(2 * kMaxTaps);
    int const nx = 2 * hx + 1;
    for (int i = 0; i < nx; ++i) {
        wx[i] = float(weightOf(s, (float(left + i) - m.tpx) / m.fscaleX));
        columns[i] = edgetaps::column(es, left + i, m.mode);
    }
    for (int j = top; j <= top + 2 * hy; ++j) {
        float const wy = float(weightOf(s, (float(j) - m.tpy) / m.fscaleY));
        if (wy == 0.0f) continue;
        std::uint8_t const* const row = edgetaps::row(es, j, m.mode);
        for (int i = 0; i < nx; ++i) {
            if (wx[i] == 0.0f) continue;
            float v[N];
            edgetaps::fetch<N>(es, row, columns[i], v);
            float const k = wx[i] * wy;
            for (int c = 0; c < N; ++c) sum[c] += v[c] * k;
            wsum += k;
        }
    }
    if (wsum != 0.0f) {
        for (int c = 0; c < N; ++c) out[c] = sum[c] / wsum;
    } else {
        edgesampling::fetch<N>(es, px, py, m.mode, out);
    }
}

template <int N>
void rowByRow(Setup const& s, Image const& src, Image& dst, Box const& box) {
    EdgeSampler const es = edgeSampler(src, s.crop, EdgeMode::Transparent);
    for (int y = box.y0; y < box.y1; ++y) {
        float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, o += N) {
            Mapped m;
            if (!mappingAsItWas(s, x, y, m)) {
                for (int c = 0; c < N; ++c) o[c] = 0.0f;
                continue;
            }
            tapByTap<N>(s, es, m, o);
        }
    }
}

// The settings, each rendered with every filter.
struct Setting {
    char const* name;
    Params p;
};
std::vector<Setting> settings() {
    std::vector<Setting> all;
    for (Wrap wx : {Wrap::No, Wrap::Tile, Wrap::Reflect})
        for (Wrap wy : {Wrap::No, Wrap::Tile, Wrap::Reflect}) {
            Params p;
            p.wrapX = wx, p.wrapY = wy;
            p.innerR = 15, p.outerR = 70, p.angle = 20, p.angleRepeats = wx == Wrap::No ? 1.0f : 2.0f;
            all.push_back({"wraps", p});
        }
    Params d;
    all.push_back({"defaults", d});
    Params gap;
    gap.wrapX = Wrap::No, gap.angleRepeats = 2.5f, gap.angle = -50;
    all.push_back({"gapOfTwoCopies", gap});
    Params twisted;
    twisted.innerR = 80, twisted.outerR = 10, twisted.offsetR = 100, twisted.stretch = {150, 70}, twisted.centerXY = {0.1f, -0.2f};
    twisted.swirling = 90, twisted.swirlingR = 40, twisted.wrapY = Wrap::Reflect;
    all.push_back({"reversedStretchedSwirled", twisted});
    Params inside;
    inside.innerR = -30, inside.wrapX = Wrap::No, inside.angleRepeats = 0.7f;
    all.push_back({"innerBelowZero", inside});
    Params moved;
    moved.centerXY = {0.23f, -0.11f}, moved.angle = 37, moved.stretch = {80, 120}, moved.angleRepeats = 3, moved.wrapX = Wrap::Reflect;
    moved.offsetR = -40, moved.outerR = 45;
    all.push_back({"movedTurnedReflected", moved});
    Params swirled;
    swirled.swirling = -200, swirled.swirlingR = 25, swirled.angle = 135, swirled.centerXY = {-0.3f, 0.2f}, swirled.innerR = 5;
    all.push_back({"swirledOffCentre", swirled});
    return all;
}

template <int N>
void expectSameBits(test::ImagePtr const& src, Size frame, char const* what) {
    Box const whole(0, 0, frame.width, frame.height);
    std::vector<Box> const boxes = {whole, Box(37, 11, 90, 50), Box(0, 0, 23, 9), Box(frame.width - 10, frame.height - 12, frame.width, frame.height)};
    Image::ChannelMask const mask = N == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
    test::ImagePtr const want = test::picture(frame, 1, Box(), mask), got = test::picture(frame, 2, Box(), mask);
    for (Setting const& setting : settings())
        for (int f = 0; f < 8; ++f) {
            Params p = setting.p;
            p.filter = Filter(f);
            Setup s = makeSetup(p, 0.0, 0.0, Point2D{1, 1}, 1.0f, whole, int(src->channelMask));
            for (Box const& box : boxes) {
                rowByRow<N>(s, *src, *want, box);
                for (bool lanes : {false, true}) {
                    renderBox<N>(s, *src, *got, box, lanes);
                    for (int y = box.y0; y < box.y1; ++y)
                        ASSERT_EQ(std::memcmp(want->pixel(box.x0, y), got->pixel(box.x0, y), std::size_t(box.width()) * N * sizeof(float)), 0)
                            << what << " " << setting.name << " wrap " << int(p.wrapX) << int(p.wrapY) << " filter " << f << " lanes " << lanes
                            << " row " << y << " of box " << box.x0 << "," << box.y0;
                }
            }
        }
}

TEST(PolarSampling, SamplerGivesTheBitsOfTheTapByTapLoop) {
    Size const frame{120, 72};
    expectSameBits<4>(test::picture(frame, 11), frame, "rgba");
    expectSameBits<4>(test::picture(frame, 12, Box(), Image::kChannelMask_RGB), frame, "rgb");
    expectSameBits<4>(test::picture(frame, 13, Box(18, 12, 100, 57)), frame, "smallerDataBox");
    expectSameBits<1>(test::picture(frame, 14, Box(), Image::kChannelMask_A), frame, "alpha");
    Size const odd{121, 67};
    expectSameBits<4>(test::picture(odd, 15), odd, "oddRgba");
    expectSameBits<4>(test::picture(odd, 16, Box(-7, 5, 90, 80)), odd, "oddDataBoxPastTheFrame");
}

// Eight pixels mapped together are the pixels mapPlace maps, field by field: every setting whose
// axes both wrap, over frames small and large (where the radius's quotient by the ring passes the
// remainders' hand-over to the library), at every row and column, the centre's pixel included.
TEST(PolarSampling, EightPixelsMapAsOne) {
    if (!lanesSupported()) GTEST_SKIP() << "no AVX2";
    std::vector<Setting> all = settings();
    Params thin;  // rings a hundredth of a pixel wide, offsets stretched 10^4 times: quotients past 2^20
    thin.innerR = 0, thin.outerR = 1e-4f, thin.stretch = {0.01f, 0.01f}, thin.wrapY = Wrap::Reflect, thin.angle = 10;
    all.push_back({"hairRings", thin});
    int mapped = 0;
    for (Size const frame : {Size{121, 67}, Size{640, 360}})
        for (Setting const& setting : all) {
            polarwarp::Setup s = makeSetup(setting.p, 0.0, 0.0, Point2D{1, 1}, 1.0f, Box(0, 0, frame.width, frame.height), 0xF);
            Frame const f = frameOf(s);
            if (!mapsEight(s, f)) continue;
            std::vector<float> dx(std::size_t(frame.width + 8));
            for (int x = 0; x < int(dx.size()); ++x) dx[std::size_t(x)] = columnOffset(s, x);
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; x += 8) {
                    Mapped got[8];
                    bool inside[8];
                    mapEight(s, f, dx.data() + x, rowOffset(s, y), got, inside);
                    for (int l = 0; l < 8; ++l) {
                        Mapped want;
                        bool const in = mapPlace(s, f, dx[std::size_t(x + l)], rowOffset(s, y), want);
                        ASSERT_EQ(inside[l], in) << setting.name << " at " << x + l << "," << y;
                        if (!in) continue;
                        ++mapped;
                        ASSERT_TRUE(std::memcmp(&want.tpx, &got[l].tpx, sizeof(float)) == 0 && std::memcmp(&want.tpy, &got[l].tpy, sizeof(float)) == 0 &&
                                    want.fscaleX == got[l].fscaleX && want.fscaleY == got[l].fscaleY && want.fsizeX == got[l].fsizeX &&
                                    want.fsizeY == got[l].fsizeY && want.mode == got[l].mode)
                            << setting.name << " " << frame.width << "x" << frame.height << " at " << x + l << "," << y;
                    }
                }
        }
    EXPECT_GT(mapped, 0);
}

// Eight pixels sampled together are the pixels sample gives one at a time, to the bit: every
// group of eight neighbours of a row that shares a footprint, over every setting and each filter
// with a lane form, RGBA and RGB sources and ones whose data box is smaller than the frame (so that
// groups at the source's edges read some taps through the edge rule), on frames small and large.
// Both of sampleEight's ways run: the taps summed together, and a pixel at a time.
template <class K>
void expectEightSampleAsOne(Setup const& s, Image const& src, int width, int height, char const* what, long& together, long& apart) {
    EdgeSampler const es = edgeSampler(src, s.crop, EdgeMode::Transparent);
    Direct const direct(es);
    bool const rgb = src.channelMask == Image::kChannelMask_RGB;
    Frame const f = frameOf(s);
    for (int y = 0; y < height; ++y)
        for (int x0 = 0; x0 + 8 <= width; x0 += 5) {
            Mapped m[8];
            bool inside[8];
            for (int l = 0; l < 8; ++l) inside[l] = mapPlace(s, f, columnOffset(s, x0 + l), rowOffset(s, y), m[l]);
            if (!sameFootprint<K>(m, inside)) continue;
            float got[32], want[32];
            (sampleEight<4, K>(es, direct, rgb, m, got) ? together : apart) += 1;
            for (int l = 0; l < 8; ++l) sample<4, K>(es, direct, rgb, m[l], want + 4 * l);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << what << " at " << x0 << "," << y;
        }
}

TEST(PolarSampling, EightPixelsSampleAsOne) {
    if (!lanesSupported()) GTEST_SKIP() << "no AVX2";
    struct Source {
        char const* name;
        Size frame;
        test::ImagePtr image;
    };
    Size const small{121, 67}, large{640, 360};
    std::vector<Source> const sources = {
        {"rgba", small, test::picture(small, 21)},
        {"rgb", small, test::picture(small, 22, Box(), Image::kChannelMask_RGB)},
        {"smallerDataBox", small, test::picture(small, 23, Box(18, 12, 100, 57))},
        {"largeRgba", large, test::picture(large, 24)},
        {"largeDataBoxPastTheFrame", large, test::picture(large, 25, Box(-7, 5, 600, 380))},
    };
    long together = 0, apart = 0;
    for (Source const& source : sources)
        for (Setting const& setting : settings())
            for (Filter filter : {Filter::Triangle, Filter::Catrom}) {
                Params p = setting.p;
                p.filter = filter;
                polarwarp::Setup s = makeSetup(p, 0.0, 0.0, Point2D{1, 1}, 1.0f, Box(0, 0, source.frame.width, source.frame.height),
                                    int(source.image->channelMask));
                    std::string const what = std::string(source.name) + " " + setting.name + " filter " + std::to_string(int(filter));
                int const w = source.frame.width, h = source.frame.height;
                if (filter == Filter::Triangle) expectEightSampleAsOne<TriangleKernel>(s, *source.image, w, h, what.c_str(), together, apart);
                if (filter == Filter::Catrom) expectEightSampleAsOne<CatromKernel>(s, *source.image, w, h, what.c_str(), together, apart);
                if (HasFatalFailure()) return;
            }
    EXPECT_GT(together, 0);
    EXPECT_GT(apart, 0);
}

// The remainders the mapping finds in double are std::fmod's, to the bit: the ring's and the
// turn's widths the renders use, quotients from 0 to past where the double step hands over,
// exact multiples and their neighbours, and values near 0.
TEST(PolarSampling, RemaindersAreTheLibrarys) {
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    long differ = 0, tried = 0;
    auto check = [&](float x, float y) {
        float const want = std::fmod(x, y), got = remainderOf(x, y, 1.0 / double(y));
        differ += std::memcmp(&want, &got, sizeof want) != 0;
        ++tried;
    };
    for (float y : {2181.6f, 6.283184f, 6.283184f / 3.0f, 0.01f, 1.0f, 7.5e-4f, 3e30f, 1e-40f}) {
        for (int i = 0; i < 200000; ++i) {
            // Quotients up to about 2^22 on a log scale, so both the double step and the fallback run.
            float const q = std::ldexp(float(next() >> 8) / 16777216.0f, int(next() % 23));
            check(q * y, y);
        }
        for (int k = 0; k < 2000; ++k) {
            float const x = float(k) * y;
            check(x, y);
            check(std::nextafter(x, 0.0f), y);
            check(std::nextafter(x, 1e38f), y);
        }
        check(0.0f, y);
        check(std::numeric_limits<float>::denorm_min(), y);
    }
    EXPECT_EQ(differ, 0) << "of " << tried;
}

// Every float distance from each kernel's reach to beyond its support (and the infinities) weighs 0
// through the table row, so skipping those taps leaves out only taps the loop skipped.
TEST(PolarSampling, KernelsWeighNothingBeyondTheirReach) {
    struct Reach {
        char const* record;
        float reach;
    };
    for (Reach const r : {Reach{"triangle", TriangleKernel::kReach},
                          Reach{"quadratic", QuadraticKernel::kReach}, Reach{"cubic", CubicKernel::kReach},
                          Reach{"catrom", CatromKernel::kReach}, Reach{"mitchell", MitchellKernel::kReach}}) {
        filt_record const* const f = filt_find(r.record);
        ASSERT_NE(f, nullptr) << r.record;
        float const end = float(f->support) + 1.0f;
        long nonZero = 0;
        for (float d = std::nextafter(r.reach, end); d <= end; d = std::nextafter(d, end + 1.0f))
            nonZero += f->kernel(double(d), f->data) != 0.0 || f->kernel(-double(d), f->data) != 0.0;
        EXPECT_EQ(nonZero, 0) << r.record;
        for (double d : {double(end) * 4.0, 1e30, double(std::numeric_limits<float>::infinity())})
            EXPECT_TRUE(f->kernel(d, f->data) == 0.0 && f->kernel(-d, f->data) == 0.0) << r.record << " at " << d;
    }
    // The Gaussian and the sinc never end: the sampler cuts them at their supports, on both sides.
    EXPECT_EQ(GaussianKernel::kReach, float(filt_find("gaussian")->support));
    EXPECT_EQ(SincKernel::kReach, float(filt_find("sinc")->support));
}

// The kernels the sampler calls in place are the table rows' own: the same values everywhere (a
// sweep of float distances over every support). "Bilinear" renders with the triangle's row.
TEST(PolarSampling, KernelsCalledInPlaceAreTheTableRows) {
    char const* const names[] = {"triangle", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};
    double (*const inPlace[])(double) = {TriangleKernel::at, TriangleKernel::at, QuadraticKernel::at, CubicKernel::at,
                                         CatromKernel::at,   GaussianKernel::at, MitchellKernel::at,  SincKernel::at};
    for (int k = 0; k < 8; ++k) {
        Params p;
        p.filter = Filter(k);
        polarwarp::Setup const s = makeSetup(p, 0.0, 0.0, Point2D{1, 1}, 1.0f, Box(0, 0, 16, 16), 15);
        filt_record const* const f = filt_find(names[k]);
        ASSERT_NE(f, nullptr) << names[k];
        EXPECT_EQ(f, s.record) << names[k];
        int differ = 0;
        for (int i = -600000; i <= 600000; ++i) {
            double const d = double(float(i) * 1e-5f);
            double const want = f->kernel(d, f->data), got = inPlace[k](d);
            differ += std::memcmp(&want, &got, sizeof want) != 0;
        }
        EXPECT_EQ(differ, 0) << names[k];
    }
}

// Four distances through a kernel's lane form.
template <class K>
FXX_POLAR_LANES void fourLanes(double const* x, double* w) {
    _mm256_storeu_pd(w, K::lanes(_mm256_loadu_pd(x)));
}

// The lane forms give the kernels' values to the bit: the sweep above, the ends of every branch
// and their neighbours, the infinities and NaN.
TEST(PolarSampling, KernelLanesAreTheKernels) {
    if (!lanesSupported()) GTEST_SKIP() << "no AVX2";
    std::vector<double> xs = {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300};
    for (double end : {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0})
        for (double d : {end, std::nextafter(end, -3.0), std::nextafter(end, 3.0), double(std::nextafter(float(end), -3.0f)),
                         double(std::nextafter(float(end), 3.0f))})
            xs.push_back(d);
    for (int i = -300000; i <= 300000; ++i) xs.push_back(double(float(i) * 1e-5f));
    while (xs.size() % 4) xs.push_back(0.5);
    auto check = [&](char const* name, double (*at)(double), void (*lanes)(double const*, double*)) {
        int differ = 0;
        for (std::size_t i = 0; i < xs.size(); i += 4) {
            double w[4];
            lanes(&xs[i], w);
            for (int l = 0; l < 4; ++l) {
                double const want = at(xs[i + std::size_t(l)]);
                differ += std::memcmp(&want, &w[l], sizeof want) != 0;
            }
        }
        EXPECT_EQ(differ, 0) << name;
    };
    check("triangle", TriangleKernel::at, fourLanes<TriangleKernel>);
    check("catrom", CatromKernel::at, fourLanes<CatromKernel>);
}

template <class K>
FXX_POLAR_LANES void fourNear(double const* x, double* w) {
    _mm256_storeu_pd(w, K::near(_mm256_loadu_pd(x)));
}

// The forms for distances within the reach give the kernels' values to the bit there: a sweep of
// float distances from -reach to reach, and the 50000 floats on each side of both ends, of the
// kernel's branch ends between them and of 0.
TEST(PolarSampling, KernelLanesNearAreTheKernels) {
    if (!lanesSupported()) GTEST_SKIP() << "no AVX2";
    struct Near {
        char const* name;
        float reach;
        double (*at)(double);
        void (*near)(double const*, double*);
    };
    for (Near const k : {Near{"triangle", TriangleKernel::kReach, TriangleKernel::at, fourNear<TriangleKernel>},
                         Near{"catrom", CatromKernel::kReach, CatromKernel::at, fourNear<CatromKernel>}}) {
        std::vector<double> xs;
        for (int i = -400000; i <= 400000; ++i) xs.push_back(double(k.reach) * double(float(i) / 400000.0f));
        for (float end : {-k.reach, -0.5f, 0.0f, 0.5f, k.reach}) {
            float below = end, above = end;
            for (int i = 0; i < 50000; ++i) {
                below = std::nextafter(below, -3.0f), above = std::nextafter(above, 3.0f);
                xs.push_back(double(below)), xs.push_back(double(above));
            }
            xs.push_back(double(end));
        }
        std::erase_if(xs, [&](double x) { return !(x >= -double(k.reach) && x <= double(k.reach)); });
        while (xs.size() % 4) xs.push_back(0.0);
        int differ = 0;
        for (std::size_t i = 0; i < xs.size(); i += 4) {
            double w[4];
            k.near(&xs[i], w);
            for (int l = 0; l < 4; ++l) {
                double const want = k.at(xs[i + std::size_t(l)]);
                differ += std::memcmp(&want, &w[l], sizeof want) != 0;
            }
        }
        EXPECT_EQ(differ, 0) << k.name << " over " << xs.size() << " distances";
    }
}

}  // namespace
}  // namespace fxx::PolarSampling_test
