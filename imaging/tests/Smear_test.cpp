#include "imaging/Smear.h"

#include "core/ProgressManager.h"
#include "image/Image.h"
#include "tests/support/ImageFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <string>
#include <vector>

// The reference warps the source once per sample (double precision, straight from the documented
// sampling and edge rules), tints and weights each copy and adds the copies up.
namespace fxx::Smear_test {
namespace {

using test::component;
using test::descriptor;
using test::GuardedImage;
using Px = std::array<double, 4>;

Box const kSource(3, 2, 29, 21);
Box const kDest(-6, -4, 40, 30);
Box const kBox(-4, -3, 37, 27);  // reaches past the source on every side

double uniform(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

void fillRandom(Image& image, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < 4; ++c) test::setComponent<float>(image, x, y, c, float(uniform(rng, -0.25, 1.25)));
}

// Index along an axis [e0, e1) under an edge mode, or kNoTap for a zero tap.
constexpr long kNoTap = LONG_MIN;

long edge(long k, long e0, long e1, SmearEdgeMode mode) {
    if (k >= e0 && k < e1) return k;
    long w = e1 - e0;
    switch (mode) {
    case SmearEdgeMode::Transparent: return kNoTap;
    case SmearEdgeMode::Repeat: return k < e0 ? e0 : e1 - 1;
    case SmearEdgeMode::Reflect: {
        // The mirrored sequence ... 1, 0 | 0, 1, ... w-1 | w-1, w-2 ... repeats every 2w.
        long r = (k - e0) % (2 * w);
        if (r < 0) r += 2 * w;
        return r < w ? e0 + r : e0 + (2 * w - 1 - r);
    }
    }
    return kNoTap;
}

Px pixelAt(Image const& src, long i, long j, SmearEdgeMode mode) {
    long x = edge(i, src.dod.x0, src.dod.x1, mode), y = edge(j, src.dod.y0, src.dod.y1, mode);
    if (x == kNoTap || y == kNoTap) return {0, 0, 0, 0};
    Px p;
    for (int c = 0; c < 4; ++c) p[std::size_t(c)] = component<float>(src, int(x), int(y), c);
    return p;
}

Px refSample(Image const& src, double sx, double sy, SmearEdgeMode mode, bool draft) {
    if (draft) return pixelAt(src, long(std::floor(sx + 0.5)), long(std::floor(sy + 0.5)), mode);
    double i = std::floor(sx), j = std::floor(sy), fx = sx - i, fy = sy - j;
    Px a = pixelAt(src, long(i), long(j), mode), b = pixelAt(src, long(i) + 1, long(j), mode);
    Px c = pixelAt(src, long(i), long(j) + 1, mode), d = pixelAt(src, long(i) + 1, long(j) + 1, mode);
    Px r;
    for (std::size_t k = 0; k < 4; ++k)
        r[k] = (1 - fx) * (1 - fy) * a[k] + fx * (1 - fy) * b[k] + (1 - fx) * fy * c[k] + fx * fy * d[k];
    return r;
}

double channel(Pixel const& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a; }

// The ramp of max(steps, 3) colours, the tint of each sample and the rescaling by the ramp's sum.
std::vector<Px> refTints(int steps, PrismParams const& prism) {
    int count = steps >= 2 ? steps : 1;
    int n = std::max(steps, 3), m = n / 2, mid = count / 2;
    std::vector<Px> tints(static_cast<std::size_t>(count));
    for (int c = 0; c < 3; ++c) {
        double c1 = channel(prism.color1, c), c2 = channel(prism.color2, c), c3 = channel(prism.color3, c);
        auto ramp = [&](int j, int turn) { return j < turn ? c1 + (c2 - c1) * j / m : c2 + (c3 - c2) * (j - turn) / (n - m - 1); };
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += ramp(j, m);
        for (int i = 0; i < count; ++i) {
            double t = ramp(i, mid);
            if (1 / sum < 1) t /= sum;
            tints[std::size_t(i)][std::size_t(c)] = t;
        }
    }
    return tints;
}

// The smear written out: one warped, tinted, weighted copy per sample, `taken` of them added up.
std::vector<Px> refSmear(Image const& src, Box const& box, int steps, SmearEdgeMode mode, bool draft,
                         std::function<Matrix(float)> const& transform, std::function<float(float)> const& weight,
                         PrismParams const& prism, int taken = -1) {
    int count = steps >= 2 ? steps : 1;
    if (taken < 0) taken = count;
    std::vector<Px> tints = refTints(steps, prism);
    std::vector<Px> out(std::size_t(box.width()) * box.height(), Px{0, 0, 0, 0});
    double s = 1.0 / count;
    for (int i = 0; i < taken; ++i) {
        float t = count >= 2 ? float(i) / float(count - 1) : 0.0f;
        Matrix m = transform(t);
        double w = weight(t);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double q = x * double(m[3]) + y * double(m[7]) + m[11] + m[15];
                double sx = (x * double(m[0]) + y * double(m[4]) + m[8] + m[12]) / q;
                double sy = (x * double(m[1]) + y * double(m[5]) + m[9] + m[13]) / q;
                Px p = refSample(src, sx, sy, mode, draft);
                Px& o = out[std::size_t(y - box.y0) * box.width() + (x - box.x0)];
                for (std::size_t c = 0; c < 3; ++c)
                    o[c] += w * ((tints[std::size_t(i)][c] * p[c] - p[c] * s) * prism.weight + p[c] * s);
                o[3] += w * p[3] * s;
            }
    }
    return out;
}

Matrix affine(float a, float b, float c, float d, float tx, float ty) {
    Matrix m;
    m[0] = a;
    m[1] = b;
    m[4] = c;
    m[5] = d;
    m[12] = tx;
    m[13] = ty;
    return m;
}

// A zoom by k about (cx, cy), which stays in place.
Matrix zoomAbout(float k, float cx, float cy) { return affine(k, 0, 0, k, cx * (1 - k), cy * (1 - k)); }

PrismParams const kPrism{{0.9f, 0.1f, 0.3f, 1}, {0.2f, 0.8f, 0.1f, 1}, {0.1f, 0.3f, 0.9f, 1}, 0.7f};
PrismParams const kNoPrism{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.0f};

struct Path {
    char const* name;
    std::function<Matrix(float)> transform;
    bool exactPositions;  // positions are exact in float, so draft rounding is well defined
};

std::vector<Path> const& paths() {
    static std::vector<Path> const p = {
        {"straight", [](float t) { return affine(1, 0, 0, 1, -9.75f + 22.5f * t, 3.25f - 8.0f * t); }, true},
        {"zoom", [](float t) { return affine(1 - 0.5f * t, 0, 0, 1 - 0.5f * t, 8 * t, 6 * t); }, true},
        {"spin",
         [](float t) {
             float a = 0.6f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 16 - 16 * c + 12 * s, 12 - 16 * s - 12 * c);
         },
         false},
        {"projective",
         [](float t) {
             Matrix m = affine(1.1f, 0.05f, -0.1f, 0.95f, 2 - 3 * t, 1 + 2 * t);
             m[3] = 0.004f * t;
             m[7] = -0.003f;
             return m;
         },
         false},
    };
    return p;
}

void expectSmear(Image const& dst, std::vector<std::uint8_t> const& before, Box const& box,
                 std::vector<Px> const& expected, double tolerance) {
    std::size_t index = 0;
    for (int y = dst.dod.y0; y < dst.dod.y1; ++y)
        for (int x = dst.dod.x0; x < dst.dod.x1; ++x, index += 16) {
            if (!box.contains(x, y)) {
                ASSERT_EQ(std::memcmp(dst.pixel(x, y), before.data() + index, 16), 0) << "written at " << x << "," << y;
                continue;
            }
            Px const& e = expected[std::size_t(y - box.y0) * box.width() + (x - box.x0)];
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(component<float>(dst, x, y, c), e[std::size_t(c)], tolerance)
                    << "at " << x << "," << y << " c" << c;
        }
}

TEST(Smear, EqualsTheSumOfWarpedTintedWeightedCopies) {
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    fillRandom(*src, 1);
    auto falloff = [](float t) { return 0.4f + 1.2f * t; };
    for (Path const& path : paths())
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (bool draft : {false, true}) {
                if (draft && !path.exactPositions) continue;
                for (int steps : {0, 2, 5, 9}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " draft " << draft
                                                    << " steps " << steps);
                    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
                    fillRandom(*dst, 2);  // the first sample is stored, not added
                    std::vector<std::uint8_t> before = test::snapshot(*dst);
                    Operator::EvalContext ctx;
                    cpuSmear(ctx, *src, *dst, kBox, steps, mode, draft, path.transform, falloff, kPrism);
                    EXPECT_TRUE(dst.guardsIntact());
                    expectSmear(*dst, before, kBox,
                                refSmear(*src, kBox, steps, mode, draft, path.transform, falloff, kPrism), 2e-5);
                }
            }
}

// More samples than one parallel pass takes: the passes add up in the destination.
TEST(Smear, ManySamplesAccumulateAcrossPasses) {
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
    fillRandom(*src, 3);
    fillRandom(*dst, 4);
    std::vector<std::uint8_t> before = test::snapshot(*dst);
    Path const& spin = paths()[2];
    auto weight = [](float t) { return 2 * t; };
    Operator::EvalContext ctx;
    cpuSmear(ctx, *src, *dst, kBox, 300, SmearEdgeMode::Reflect, false, spin.transform, weight, kPrism);
    expectSmear(*dst, before, kBox, refSmear(*src, kBox, 300, SmearEdgeMode::Reflect, false, spin.transform, weight, kPrism),
                1e-4);
}

// A smear of cells: every pixel is the smear of its cell's count (the cell's whole box asked, its
// own weights and prism), the pixels beyond the box untouched; cells of one count are the
// smear of that count to the bit. The box starts inside a cell and ends inside another, across
// three columns and four rows of cells, and reaches past the source.
TEST(Smear, CellsTakeTheirOwnCounts) {
    Box const source(-40, -10, 90, 40), dest(-75, -22, 140, 50), box(-70, -20, 135, 47);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 11);
    auto weight = [](int steps, float t) { return (0.5f + t) * (steps > 3 ? 1.25f : 1.0f); };
    auto prism = [](int steps) {
        PrismParams p = kPrism;
        p.weight = steps > 3 ? 0.7f : 0.3f;
        return p;
    };
    struct Rule {
        char const* name;
        std::function<int(Box const&)> steps;
    };
    std::vector<Rule> const rules = {
        {"by column and row", [](Box const& c) { return 3 + 2 * (((c.x0 / 64) + 5) % 3) + ((c.y0 / 16) + 5) % 2; }},
        {"one far, the rest few", [](Box const& c) { return c.x0 == 64 && c.y0 == 0 ? 41 : 2; }},
        {"one for all", [](Box const&) { return 7; }},
    };
    for (Path const& path : paths())
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Reflect})
            for (Rule const& rule : rules) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " " << rule.name);
                SmearCells const cells{rule.steps, weight, prism};
                GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dest));
                fillRandom(*dst, 12);
                std::vector<std::uint8_t> const before = test::snapshot(*dst);
                Operator::EvalContext ctx;
                cpuSmear(ctx, *src, *dst, box, cells, mode, false, path.transform);
                EXPECT_TRUE(dst.guardsIntact());
                std::vector<Px> want(std::size_t(box.width()) * box.height());
                for (int cy = -32; cy < 64; cy += SmearCells::kHeight)
                    for (int cx = -128; cx < 192; cx += SmearCells::kWidth) {
                        Box const cell(cx, cy, cx + SmearCells::kWidth, cy + SmearCells::kHeight);
                        Box const part = cell.intersect(box);
                        if (part.isEmpty()) continue;
                        int const n = rule.steps(cell);
                        auto const sums = refSmear(*src, part, n, mode, false, path.transform,
                                                   [&](float t) { return weight(n, t); }, prism(n));
                        for (int y = part.y0; y < part.y1; ++y)
                            for (int x = part.x0; x < part.x1; ++x)
                                want[std::size_t(y - box.y0) * box.width() + (x - box.x0)] =
                                    sums[std::size_t(y - part.y0) * part.width() + (x - part.x0)];
                    }
                expectSmear(*dst, before, box, want, 4e-5);
                if (std::string(rule.name) == "one for all") {
                    GuardedImage uniform(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dest));
                    fillRandom(*uniform, 12);
                    cpuSmear(ctx, *src, *uniform, box, 7, mode, false, path.transform,
                             [&](float t) { return weight(7, t); }, prism(7));
                    EXPECT_EQ(std::memcmp(uniform->data, dst->data, std::size_t(dst->rowBytes) * dest.height()), 0);
                }
            }
}

TEST(Smear, IdentityAverageReproducesTheSource) {
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
    fillRandom(*src, 5);
    Operator::EvalContext ctx;
    cpuSmear(ctx, *src, *dst, kBox, 4, SmearEdgeMode::Transparent, false, [](float) { return Matrix(); },
             [](float) { return 1.0f; }, kNoPrism);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(component<float>(*dst, x, y, c), kSource.contains(x, y) ? component<float>(*src, x, y, c) : 0.0f)
                    << x << "," << y;
}

// Sampling known answers on one row of distinct values 10 .. 13 (data box columns 0 .. 3).
TEST(Smear, SamplingRulesOnKnownPositions) {
    Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 1)));
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) test::setComponent<float>(src, x, 0, c, 10.0f + float(x));
    struct Case {
        SmearEdgeMode mode;
        bool draft;
        float sx;
        float expected;
    } const cases[] = {
        {SmearEdgeMode::Transparent, true, 2.5f, 13},  {SmearEdgeMode::Transparent, true, -0.5f, 10},
        {SmearEdgeMode::Transparent, true, -0.6f, 0},  {SmearEdgeMode::Repeat, true, -0.6f, 10},
        {SmearEdgeMode::Repeat, true, -40, 10},        {SmearEdgeMode::Repeat, false, 77.3f, 13},
        {SmearEdgeMode::Reflect, true, -1, 10},        {SmearEdgeMode::Reflect, true, -2, 11},
        {SmearEdgeMode::Reflect, true, 4, 13},         {SmearEdgeMode::Reflect, true, 5, 12},
        {SmearEdgeMode::Reflect, true, 8, 10},         {SmearEdgeMode::Reflect, true, -8, 10},
        {SmearEdgeMode::Transparent, false, -0.5f, 5}, {SmearEdgeMode::Transparent, false, 3.25f, 9.75f},
        {SmearEdgeMode::Transparent, false, 1.25f, 11.25f}, {SmearEdgeMode::Reflect, false, -0.5f, 10},
    };
    for (Case const& c : cases) {
        Image dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 1, 1)));
        Operator::EvalContext ctx;
        float sx = c.sx;
        cpuSmear(ctx, src, dst, dst.dod, 1, c.mode, c.draft, [sx](float) { return affine(1, 0, 0, 1, sx, 0); },
                 [](float) { return 1.0f; }, kNoPrism);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_FLOAT_EQ(component<float>(dst, 0, 0, ch), c.expected)
                << "mode " << int(c.mode) << " draft " << c.draft << " at " << c.sx;
    }
}

// The derived values for the documented sample counts, against hand-worked numbers.
TEST(Smear, PlanPositionsAndTints) {
    PrismParams p{{0.2f, 0.4f, 0.1f, 0}, {0.6f, 0.2f, 0.1f, 0}, {1.0f, 0.6f, 0.1f, 0}, 1};
    struct Case {
        int steps;
        std::vector<float> positions;
        std::vector<Pixel> tints;  // before the rescaling
        Pixel rampSum;
    } const cases[] = {
        {0, {0}, {p.color2}, {1.8f, 1.2f, 0.3f, 0}},
        {1, {0}, {p.color2}, {1.8f, 1.2f, 0.3f, 0}},
        {2, {0, 1}, {p.color1, p.color2}, {1.8f, 1.2f, 0.3f, 0}},
        {4, {0, 1.0f / 3, 2.0f / 3, 1}, {p.color1, {0.4f, 0.3f, 0.1f, 0}, p.color2, p.color3}, {2.2f, 1.5f, 0.4f, 0}},
        {5, {0, 0.25f, 0.5f, 0.75f, 1}, {p.color1, {0.4f, 0.3f, 0.1f, 0}, p.color2, {0.8f, 0.4f, 0.1f, 0}, p.color3},
         {3.0f, 1.9f, 0.5f, 0}},
    };
    for (Case const& c : cases) {
        SmearPlan plan(c.steps, p);
        ASSERT_EQ(plan.numSamples, int(c.positions.size())) << c.steps;
        for (int i = 0; i < plan.numSamples; ++i) {
            EXPECT_FLOAT_EQ(plan.position(i), c.positions[std::size_t(i)]) << c.steps << " " << i;
            Pixel t = plan.tint(i), e = c.tints[std::size_t(i)];
            // Channels whose ramp sums above 1 are divided by the sum; blue (at most 0.5) is not.
            EXPECT_NEAR(t.r, e.r / c.rampSum.r, 1e-6) << c.steps << " " << i;
            EXPECT_NEAR(t.g, c.rampSum.g > 1 ? e.g / c.rampSum.g : e.g, 1e-6) << c.steps << " " << i;
            EXPECT_NEAR(t.b, e.b, 1e-6) << c.steps << " " << i;
        }
    }
}

// Under the trapezoid rule's shares (the ends half, each N / (N - 1)) the tints are the ramp scaled
// so that, so weighed, each channel sums to what it sums to under equal shares: one where the ramp
// sums above 1 (red and green here), else the ramp's own sum (blue, and every channel of a dim
// ramp), as an identity path must give its input back.
TEST(Smear, TrapezoidTintsSumAsEqualShares) {
    PrismParams const bright{{0.2f, 0.4f, 0.1f, 0}, {0.6f, 0.2f, 0.1f, 0}, {1.0f, 0.6f, 0.1f, 0}, 1, true};
    PrismParams const dim{{0, 0, 0.3f, 0}, {0, 0.2f, 0, 0}, {0.1f, 0, 0, 0}, 1, true};
    for (PrismParams const& p : {bright, dim})
        for (int n : {3, 4, 5, 9, 113}) {
            SmearPlan const plan(n, p);
            int const m = n / 2;
            auto ramp = [&](int i, float Pixel::*c) {
                return i < m ? double(p.color1.*c) + (double(p.color2.*c) - p.color1.*c) * i / m
                             : double(p.color2.*c) + (double(p.color3.*c) - p.color2.*c) * (i - m) / (n - m - 1);
            };
            for (float Pixel::*c : {&Pixel::r, &Pixel::g, &Pixel::b}) {
                double sum = 0, shared = 0, weighed = 0;
                for (int i = 0; i < n; ++i) {
                    double const h = double(n) / (n - 1) * (i == 0 || i == n - 1 ? 0.5 : 1.0);
                    sum += ramp(i, c);
                    shared += h * ramp(i, c);
                }
                for (int i = 0; i < n; ++i) {
                    double const h = double(n) / (n - 1) * (i == 0 || i == n - 1 ? 0.5 : 1.0);
                    Pixel const t = plan.tint(i);
                    EXPECT_NEAR(t.*c, ramp(i, c) * std::min(sum, 1.0) / shared, 1e-6) << n << " " << i;
                    weighed += h * t.*c;
                }
                EXPECT_NEAR(weighed, std::min(sum, 1.0), 1e-5) << n;
            }
        }
}

// Callables run on the calling thread, once per sample, transform first; a weight that varies
// along the path scales alpha with the colour.
TEST(Smear, CallablesAndWeights) {
    Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 8, 8)));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) test::setComponent<float>(src, x, y, c, 0.5f);
    Image dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 8, 8)));
    std::vector<std::string> calls;
    Operator::EvalContext ctx;
    cpuSmear(
        ctx, src, dst, dst.dod, 3, SmearEdgeMode::Repeat, false,
        [&](float t) {
            calls.push_back("T" + std::to_string(t));
            return Matrix();
        },
        [&](float t) {
            calls.push_back("W" + std::to_string(t));
            return t < 0.75f ? 1.0f : 4.0f;  // weights 1, 1, 4
        },
        kNoPrism);
    std::vector<std::string> expected = {"T0.000000", "W0.000000", "T0.500000", "W0.500000", "T1.000000", "W1.000000"};
    EXPECT_EQ(calls, expected);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(component<float>(dst, 3, 3, c), 0.5f * 6 / 3) << c;
}

class AbortAfter : public ProgressManager {
public:
    explicit AbortAfter(int n) : left_(n) {}
    bool aborted() const override { return left_-- <= 0; }

private:
    mutable int left_;
};

TEST(Smear, AbortKeepsTheSamplesTaken) {
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    fillRandom(*src, 7);
    Path const& path = paths()[0];
    auto weight = [](float t) { return 1 + t; };
    for (int after : {0, 3, 70}) {
        GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
        fillRandom(*dst, 8);
        std::vector<std::uint8_t> before = test::snapshot(*dst);
        AbortAfter abort(after);
        Operator::EvalContext ctx;
        ctx.progress = &abort;
        int transforms = 0;
        auto counted = [&](float t) {
            ++transforms;
            return path.transform(t);
        };
        cpuSmear(ctx, *src, *dst, kBox, 100, SmearEdgeMode::Repeat, false, counted, weight, kPrism);
        EXPECT_EQ(transforms, after);
        if (after == 0)
            EXPECT_EQ(test::snapshot(*dst), before);
        else
            expectSmear(*dst, before, kBox,
                        refSmear(*src, kBox, 100, SmearEdgeMode::Repeat, false, path.transform, weight, kPrism, after),
                        1e-4);
    }
}

TEST(Smear, LeavesTheDestinationAloneWhenItCannotRun) {
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
    fillRandom(*src, 9);
    fillRandom(*dst, 10);
    std::vector<std::uint8_t> before = test::snapshot(*dst);
    Operator::EvalContext ctx;
    auto id = [](float) { return Matrix(); };
    auto one = [](float) { return 1.0f; };
    cpuSmear(ctx, *src, *dst, kBox, 4, SmearEdgeMode(3), false, id, one, kPrism);  // "Wrap" is no smear mode
    cpuSmear(ctx, *src, *dst, kBox, 4, SmearEdgeMode(-1), true, id, one, kPrism);
    EXPECT_THROW(cpuSmear(ctx, *src, *dst, kBox, 4, SmearEdgeMode::Repeat, false, SmearTransform(), one, kPrism),
                 std::bad_function_call);
    EXPECT_THROW(cpuSmear(ctx, *src, *dst, kBox, 4, SmearEdgeMode::Repeat, false, id, SmearWeight(), kPrism),
                 std::bad_function_call);
    GuardedImage bytes(descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, kSource));
    cpuSmear(ctx, *bytes, *dst, kBox, 4, SmearEdgeMode::Repeat, false, id, one, kPrism);  // float images only
    EXPECT_EQ(test::snapshot(*dst), before);
    EXPECT_TRUE(dst.guardsIntact());

    // A box of fewer rows than threads writes its rows and nothing else.
    Box thin(0, 5, 20, 7);
    cpuSmear(ctx, *src, *dst, thin, 3, SmearEdgeMode::Reflect, false, id, one, kNoPrism);
    expectSmear(*dst, before, thin, refSmear(*src, thin, 3, SmearEdgeMode::Reflect, false, id, one, kNoPrism), 1e-6);
    EXPECT_TRUE(dst.guardsIntact());
}

// A source without pixels reads zero under every edge mode.
TEST(Smear, EmptySourceGivesZero) {
    Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 4)));
    src.dod = Box(2, 0, 2, 4);
    for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect}) {
        GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 5, 5)));
        fillRandom(*dst, 11);
        Operator::EvalContext ctx;
        cpuSmear(ctx, src, *dst, Box(1, 1, 4, 4), 5, mode, false, [](float) { return Matrix(); },
                 [](float) { return 1.0f; }, kPrism);
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x)
                for (int c = 0; c < 4; ++c) EXPECT_EQ(component<float>(*dst, x, y, c), 0.0f);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// A source without memory (no data box, no pixels) over a box wide enough for the eight-lane
// forms, under a path that moves and scales: zero everywhere, and nothing read.
TEST(Smear, EmptySourceWithoutMemoryGivesZeroAcrossTheLanes) {
    Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 0, 0)));
    ASSERT_EQ(src.data, nullptr);
    auto moving = [](float t) {
        Matrix m;
        m.m[0] = m.m[5] = 1.0f + t;
        m.m[12] = -7.0f * t, m.m[13] = 3.0f * t;
        return m;
    };
    for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
        for (bool draft : {false, true}) {
            GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(-4, -3, 37, 12)));
            fillRandom(*dst, 12);
            Operator::EvalContext ctx;
            cpuSmear(ctx, src, *dst, Box(-3, -2, 36, 11), 6, mode, draft, moving, [](float) { return 1.0f; }, kPrism);
            int nonzero = 0;
            for (int y = -2; y < 11; ++y)
                for (int x = -3; x < 36; ++x)
                    for (int c = 0; c < 4; ++c) nonzero += component<float>(*dst, x, y, c) != 0.0f;
            EXPECT_EQ(nonzero, 0) << int(mode) << (draft ? " draft" : "");
            EXPECT_TRUE(dst.guardsIntact());
        }
}

// The smear's sums in float, one sample at a time over the whole box, each sample's arithmetic in
// the order the result is defined (the position x m0 + y m4 + m8 + m12, the taps' weights, the taps
// added from the top left to the bottom right, or a turn's in fused pairs where fusedTurns says,
// the sample times its factor added to the sum): the
// host form accumulates the same samples in the same order, so it equals this bit for bit, however
// it splits the work into bands, tiles and passes. Consecutive samples under one matrix (to the
// bit) within a pass are one sample weighted by their factors summed in order.
float floatTap(Image const& src, long i, long j, SmearEdgeMode mode, int c) {
    long x = edge(i, src.dod.x0, src.dod.x1, mode), y = edge(j, src.dod.y0, src.dod.y1, mode);
    return x == kNoTap || y == kNoTap ? 0.0f : component<float>(src, int(x), int(y), c);
}

// The pixels of dst over box whose bits differ from expected (floatSmear's rows, four floats a
// pixel), or with a bound, whose channels differ by more than it (or are not numbers).
std::size_t differingPixels(Image const& dst, Box const& box, std::vector<float> const& expected, float bound = 0) {
    std::size_t differ = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float const* want = &expected[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * 4];
            float const* got = reinterpret_cast<float const*>(dst.pixel(x, y));
            if (bound == 0) {
                differ += std::memcmp(got, want, 16) != 0;
                continue;
            }
            bool far = false;
            for (int c = 0; c < 4; ++c) far = far || !(std::abs(got[c] - want[c]) <= bound);
            differ += far;
        }
    return differ;
}

// How far the host form may lie from floatSmear. A zoom (rows onto rows, columns onto columns) is
// summed in another order than floatSmear's four weighted taps: on the eight-lane forms each source
// row's two taps are lerped along x and the top row's lerp moved towards the bottom row's by the
// fraction along y (zoomLerpRows), and where the processor has AVX-512 and at most four source
// pixels lie across a destination pixel, the two rows are lerped first and then the two columns,
// with fused multiply-adds; a translation takes the shift's own fractions for every pixel (not the
// rounded positions': ShiftsFarOutEqualTheExactSum), which the positions here, below 2^8, round by
// at most 2^-17. Either order moves a sample's value by a few float epsilons of it, so a
// path with such a sample is held within 1e-5 of the float sum (the pictures here and their sums
// stay below 10, so that is within 1e-5 of the sum's size; the eight-lane zooms of these tests lie
// at most 1.9e-6 from it, at a sum of 9.6); every other (turns, projective maps, the sixteen lanes'
// zooms out beyond 400 %, the draft's nearest pixel) to the bit.
constexpr float kZoomBound = 1e-5f;

float boundOf(std::function<Matrix(float)> const& transform, int steps, bool draft,
              SmearLanes lanes = SmearLanes::Widest) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    static bool const wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512dq");
    if (draft || !avx2) return 0;
    bool const sixteen = wide && lanes == SmearLanes::Widest;
    SmearPlan const plan(steps, PrismParams{});
    for (int i = 0; i < plan.numSamples; ++i) {
        Matrix const m = transform(plan.position(i));
        bool const affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
        if (affine && m[1] == 0.0f && m[4] == 0.0f && (!sixteen || std::abs(m[0]) <= 4.0f)) return kZoomBound;
    }
    return 0;
}

// Whether the host form takes a turn's pixels (an affine step with m1 nonzero) with fused
// multiply-adds: where the processor has AVX2 and FMA, each tap column's pair in one FMA, the two
// pairs added, the value times its factor added to the sum in one FMA; elsewhere four products
// added in turn, as every other path.
bool fusedTurns() {
    static bool const fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fused;
}

float pulledIn(float v) {
    constexpr float kFar = 1073741824.0f;
    return !(v >= -kFar) ? -kFar : v > kFar ? kFar : v;
}

std::vector<float> floatSmear(Image const& src, Box const& box, int steps, SmearEdgeMode mode, bool draft,
                              std::function<Matrix(float)> const& transform, std::function<float(float)> const& weight,
                              PrismParams const& prism, bool sampleEach = false) {
    SmearPlan const plan(steps, prism);
    std::vector<float> out(std::size_t(box.width()) * box.height() * 4, 0.0f);
    for (int i = 0; i < plan.numSamples; ++i) {
        float const t = plan.position(i);
        Matrix const m = transform(t);
        Pixel const f = plan.factor(i, weight(t));
        float factor[4] = {f.r, f.g, f.b, f.a};
        // Unless `sampleEach`: the samples after it under the same matrix, up to the end of the
        // smear's pass of 256 samples (the boxes here are small), add their factors to its own.
        for (; !sampleEach && i + 1 < plan.numSamples && (i + 1) % 256 != 0; ++i) {
            float const tn = plan.position(i + 1);
            Matrix const next = transform(tn);
            if (std::memcmp(&next, &m, sizeof(Matrix)) != 0) break;
            Pixel const g = plan.factor(i + 1, weight(tn));
            factor[0] += g.r, factor[1] += g.g, factor[2] += g.b, factor[3] += g.a;
        }
        bool const affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
        bool const fused = !draft && fusedTurns() && affine && m[1] != 0.0f;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float const fx = float(x), fy = float(y);
                float sx = fx * m[0] + fy * m[4] + m[8] + m[12];
                float sy = fx * m[1] + fy * m[5] + m[9] + m[13];
                if (!affine) {
                    float const q = fx * m[3] + fy * m[7] + m[11] + m[15];
                    sx /= q;
                    sy /= q;
                }
                sx = pulledIn(sx);
                sy = pulledIn(sy);
                float* o = &out[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * 4];
                for (int c = 0; c < 4; ++c) {
                    float p;
                    if (draft) {
                        p = floatTap(src, long(std::floor(sx + 0.5f)), long(std::floor(sy + 0.5f)), mode, c);
                    } else {
                        float const i0 = std::floor(sx), j0 = std::floor(sy);
                        float const ax = sx - i0, ay = sy - j0, bx = 1.0f - ax, by = 1.0f - ay;
                        long const i1 = long(i0), j1 = long(j0);
                        float const t00 = floatTap(src, i1, j1, mode, c), t10 = floatTap(src, i1 + 1, j1, mode, c);
                        float const t01 = floatTap(src, i1, j1 + 1, mode, c);
                        float const t11 = floatTap(src, i1 + 1, j1 + 1, mode, c);
                        if (fused) {
                            p = std::fma(bx * ay, t01, (bx * by) * t00) + std::fma(ax * ay, t11, (ax * by) * t10);
                        } else {
                            p = (bx * by) * t00;
                            p = p + (ax * by) * t10;
                            p = p + (bx * ay) * t01;
                            p = p + (ax * ay) * t11;
                        }
                    }
                    o[c] = fused ? std::fma(p, factor[c], o[c]) : o[c] + p * factor[c];
                }
            }
    }
    return out;
}

// One smear of src over box into a destination full of other values, against the float sum to the
// bit, nothing written outside the box.
void expectSmearEqualsTheFloatSum(Image const& src, Box const& box, int steps, SmearEdgeMode mode, bool draft,
                                  Path const& path, std::function<float(float)> const& falloff,
                                  SmearLanes lanes = SmearLanes::Widest) {
    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
    fillRandom(*dst, 22);
    Operator::EvalContext ctx;
    cpuSmear(ctx, src, *dst, box, steps, mode, draft, path.transform, falloff, kPrism, lanes);
    EXPECT_EQ(differingPixels(*dst, box, floatSmear(src, box, steps, mode, draft, path.transform, falloff, kPrism),
                              boundOf(path.transform, steps, draft, lanes)),
              0u);
    EXPECT_TRUE(dst.guardsIntact());
}

// Every path over each box, from each source (rows at increasing and at decreasing addresses; the
// latter only move the offsets, so they skip one sample), under every edge mode, for each count of
// steps and both lane widths, against the float sum.
void expectEveryLaneWidthEqualsTheFloatSum(std::vector<Path> const& paths, std::vector<Box> const& boxes,
                                           std::vector<Image const*> const& sources, std::vector<int> const& stepCounts,
                                           std::function<float(float)> const& falloff) {
    for (Box const& box : boxes)
        for (Image const* src : sources)
            for (Path const& path : paths)
                for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
                    for (int steps : stepCounts) {
                        if (src->rowBytes < 0 && steps == 1) continue;
                        std::vector<float> const expected =
                            floatSmear(*src, box, steps, mode, false, path.transform, falloff, kPrism);
                        for (SmearLanes lanes : {SmearLanes::Widest, SmearLanes::Avx2}) {
                            SCOPED_TRACE(testing::Message() << path.name << " box " << box.x0 << "," << box.y0 << " "
                                                            << box.width() << "x" << box.height() << " mode "
                                                            << int(mode) << " steps " << steps << " rows "
                                                            << src->rowBytes << " lanes " << int(lanes));
                            GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                            Operator::EvalContext ctx;
                            cpuSmear(ctx, *src, *dst, box, steps, mode, false, path.transform, falloff, kPrism, lanes);
                            EXPECT_EQ(differingPixels(*dst, box, expected, boundOf(path.transform, steps, false, lanes)),
                                      0u);
                            EXPECT_TRUE(dst.guardsIntact());
                        }
                    }
}

// A float RGBA source whose rows lie at decreasing addresses (negative row bytes), the first row of
// its data box last in memory.
struct FlippedImage {
    explicit FlippedImage(Box const& box) : memory(std::size_t(box.width()) * box.height() * 4 + 4) {
        int const rowBytes = box.width() * 16;
        auto* last = reinterpret_cast<std::uint8_t*>(memory.data()) + std::ptrdiff_t(box.height() - 1) * rowBytes;
        image = new Image(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box), last, -rowBytes);
    }
    std::vector<float> memory;
    boost::intrusive_ptr<Image> image;
};

// One random float RGBA source in both row orders: in a guarded image, and with its rows at
// decreasing addresses.
struct BothRowOrders {
    BothRowOrders(Box const& box, std::uint32_t seed)
        : guarded(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box)), flipped(box) {
        fillRandom(*guarded, seed);
        fillRandom(*flipped.image, seed);
    }
    std::vector<Image const*> images() const { return {guarded.image.get(), flipped.image.get()}; }
    GuardedImage guarded;
    FlippedImage flipped;
};

TEST(Smear, EqualsTheFloatSumSampleBySampleToTheBit) {
    // A box of several tiles and row bands, each row ending in a part of a tile (seven pixels),
    // reaching past the source on every side.
    Box const source(5, 3, 81, 47), box(-7, -5, 96, 58);
    BothRowOrders const sources(source, 21);
    auto falloff = [](float t) { return 1.3f - 0.6f * t; };
    std::vector<Path> const cases = {
        paths()[0],
        {"zoom about the middle",
         [](float t) {
             float const s = 1.04f - 0.08f * t;
             return affine(s, 0, 0, s, 93 * (1 - s), 50 * (1 - s));
         },
         false},
        paths()[2],
        paths()[3],
        // Every sample under one map: the taps are read once for all of them. Reads about 2.3
        // sources across, so that most tiles read beyond the source's edges (folded, repeated,
        // transparent), whole tiles in one mirrored or repeated stretch and others across edges.
        {"still zoom out", [](float) { return affine(2.3f, 0.1f, -0.05f, 2.2f, -60.5f, -40.25f); }, false},
        // Two to three periods of the mirrored source on: whole tiles read the source shifted by one
        // period, others mirrored.
        {"two periods on", [](float t) { return affine(1, 0, 0, 1, 155.5f - 3.0f * t, 0.25f + 2.0f * t); }, false},
        // Half a turn and more about the middle of the box: the tiles are taken ring by ring in
        // groups.
        {"half turn",
         [](float t) {
             float a = 3.3f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 44.5f - 44.5f * c + 26.5f * s, 26.5f - 44.5f * s - 26.5f * c);
         },
         false},
        // The Spin Blur Dissolve's path at its middle: a whole turn back, from 720 to 360 degrees,
        // so that one group's visits reach all round the ring and its angles fall as the runs go on.
        {"whole turn back",
         [](float t) {
             float a = 12.5663706f - 6.28318531f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 44.5f - 44.5f * c + 26.5f * s, 26.5f - 44.5f * s - 26.5f * c);
         },
         false},
    };
    for (Image const* src : sources.images())
        for (Path const& path : cases)
            for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
                for (bool draft : {false, true})
                    for (int steps : {1, 7, 70, 300}) {  // 300: more than one parallel pass takes
                        if (steps == 300 && (draft || mode != SmearEdgeMode::Reflect)) continue;
                        // Rows at decreasing addresses move only the offsets: a few counts suffice.
                        if (src->rowBytes < 0 && (draft || steps == 1 || steps == 300)) continue;
                        SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " draft " << draft
                                                        << " steps " << steps << " rows " << src->rowBytes);
                        expectSmearEqualsTheFloatSum(*src, box, steps, mode, draft, path, falloff);
                    }
}

// Samples under one map are taken once, times their factors summed in order: within rounding of
// sampling each (their count times the float epsilon of the sum, far inside 1e-3 of the float
// frame and a code value of the 8-bit one), on the host and the device alike. Paths still, still
// then moving, and moving in steps that repeat each map, over more than one pass of samples.
TEST(Smear, SamplesUnderOneMapStayWithinRoundingOfSamplingEach) {
    Box const source(0, 0, 64, 40), box(-6, -4, 70, 44);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 71);
    auto falloff = [](float t) { return 1.4f - 0.8f * t; };
    std::vector<Path> const cases = {
        {"still zoom in", [](float) { return affine(0.2494f, 0, 0, 0.2494f, 24, 15); }, false},
        {"still quarter turn", [](float) { return affine(0, 1, -1, 0, 52, -12); }, false},
        {"still, then shifting", [](float t) { return affine(1, 0, 0, 1, t < 0.5f ? 0.0f : 4 * t, 0.5f); }, false},
        {"shifting in steps of two", [](float t) { return affine(1, 0, 0, 1, std::floor(t * 20) * 0.37f, 0); }, false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Reflect})
            for (int steps : {41, 300}) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " steps " << steps);
                std::vector<float> const each = floatSmear(*src, box, steps, mode, false, path.transform, falloff, kPrism, true);
                GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                Operator::EvalContext ctx;
                cpuSmear(ctx, *src, *dst, box, steps, mode, false, path.transform, falloff, kPrism);
                float worst = 0;
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x) {
                        float const* got = reinterpret_cast<float const*>(dst->pixel(x, y));
                        float const* want = &each[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * 4];
                        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
                    }
                EXPECT_LE(worst, float(steps) * 1.2e-7f);
                // The merged runs are the sums the host form equals to the bit.
                EXPECT_EQ(differingPixels(*dst, box, floatSmear(*src, box, steps, mode, false, path.transform, falloff, kPrism),
                                          boundOf(path.transform, steps, false)),
                          0u);
            }
}

// A bad value of the source (an infinity or a NaN, as one bad pixel of a render has) reads as 0:
// the smear equals the float sum over the same source with 0 there, to the bit, so the paths that
// cross it stay numbers, whichever way the taps are read (inside, folded at the edges, far out).
TEST(Smear, ABadSourceValueReadsAsZero) {
    Box const source(5, 3, 81, 47), box(-7, -5, 96, 58);
    GuardedImage bad(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    GuardedImage zeroed(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*bad, 31);
    fillRandom(*zeroed, 31);
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        int x, y, c;
        float v;
    } const values[] = {{40, 20, 0, nan}, {40, 20, 1, nan}, {40, 20, 2, nan}, {5, 3, 3, inf}, {80, 46, 1, -inf}};
    for (Bad const& b : values) {
        test::setComponent<float>(*bad, b.x, b.y, b.c, b.v);
        test::setComponent<float>(*zeroed, b.x, b.y, b.c, 0.0f);
    }
    auto falloff = [](float t) { return 1.2f - 0.4f * t; };
    std::vector<Path> const cases = {
        {"zoom about the bad pixel", [](float t) { return zoomAbout(1.1f - 0.25f * t, 40.5f, 20.5f); }, false},
        {"turn",
         [](float t) {
             float a = 1.5f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 44.5f - 44.5f * c + 26.5f * s, 26.5f - 44.5f * s - 26.5f * c);
         },
         false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (bool draft : {false, true}) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " draft " << draft);
                GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                Operator::EvalContext ctx;
                // The callables still run once per sample, however the bad value is met.
                int calls = 0;
                auto counted = [&](float t) {
                    ++calls;
                    return path.transform(t);
                };
                cpuSmear(ctx, *bad, *dst, box, 40, mode, draft, counted, falloff, kPrism);
                EXPECT_EQ(calls, 40);
                EXPECT_EQ(differingPixels(*dst, box,
                                          floatSmear(*zeroed, box, 40, mode, draft, path.transform, falloff, kPrism),
                                          boundOf(path.transform, 40, draft)),
                          0u);
                EXPECT_TRUE(dst.guardsIntact());
            }
}

// A destination larger than the last-level cache (written past the caches) takes the same sums,
// and a bad value there is still found from them: a zoom (folded at the edges) and a turn
// (transparent beyond them) over a frame of 2048 x 1040 (34 MB) from a source with a NaN and an
// infinity, against the float sum over the source with 0 there.
TEST(Smear, ALargeDestinationTakesTheSameSums) {
    Box const source(100, 50, 2000, 1000), box(0, 0, 2048, 1040);
    GuardedImage bad(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    GuardedImage zeroed(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*bad, 47);
    fillRandom(*zeroed, 47);
    test::setComponent<float>(*bad, 1500, 600, 1, std::numeric_limits<float>::quiet_NaN());
    test::setComponent<float>(*bad, 101, 51, 3, std::numeric_limits<float>::infinity());
    test::setComponent<float>(*zeroed, 1500, 600, 1, 0.0f);
    test::setComponent<float>(*zeroed, 101, 51, 3, 0.0f);
    auto falloff = [](float t) { return 1.1f - 0.3f * t; };
    struct Case {
        Path path;
        SmearEdgeMode mode;
    };
    std::vector<Case> const cases = {
        {{"zoom", [](float t) { return zoomAbout(1.0f - 0.004f * t, 1400.5f, 500.25f); }, false}, SmearEdgeMode::Reflect},
        {{"turn",
          [](float t) {
              float a = 0.002f * t, c = std::cos(a), s = std::sin(a);
              return affine(c, s, -s, c, 1024 - 1024 * c + 520 * s, 520 - 1024 * s - 520 * c);
          },
          false},
         SmearEdgeMode::Transparent},
    };
    for (Case const& u : cases) {
        SCOPED_TRACE(u.path.name);
        GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
        Operator::EvalContext ctx;
        cpuSmear(ctx, *bad, *dst, box, 2, u.mode, false, u.path.transform, falloff, kPrism);
        EXPECT_EQ(differingPixels(*dst, box, floatSmear(*zeroed, box, 2, u.mode, false, u.path.transform, falloff, kPrism),
                                  boundOf(u.path.transform, 2, false)),
                  0u);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// The widest lanes (sixteen pixels a row where the processor has AVX-512) and the eight-lane form
// against the float sum, on the paths that pick their ways of reading taps: a zoom near 100 % (the
// taps as whole loads), zooms in (each four pixels within four columns of a row, one window above
// and one below), a zoom in under one map (its taps read once for many samples), mirrored and
// turned ones (taps scattered), and paths whose tiles read one mirrored or repeated stretch beyond
// the source's edges. The boxes' widths leave tiles of 17 to 64 columns and rows of other lengths.
TEST(Smear, EveryLaneWidthEqualsTheFloatSum) {
    Box const source(2, 1, 71, 30);
    BothRowOrders const sources(source, 41);
    auto falloff = [](float t) { return 1.2f - 0.5f * t; };
    std::vector<Path> const cases = {
        {"zoom near 100 %", [&](float t) { return zoomAbout(1.02f - 0.04f * t, 36.5f, 15.25f); }, false},
        {"zoom in 250 %", [&](float t) { return zoomAbout(0.4f + 0.01f * t, 36.5f, 15.25f); }, false},
        {"zoom in 130 %", [&](float t) { return zoomAbout(0.77f - 0.02f * t, 30.0f, 10.5f); }, false},
        // From 100 % to 140 %: each pair of neighbouring pixels reads its taps from neighbouring
        // columns at first, and more and more pairs from one column as the zoom grows.
        {"zoom 100 % to 140 %", [&](float t) { return zoomAbout(1.0f / (1.0f + 0.4f * t), 33.5f, 14.0f); }, false},
        {"still zoom in", [&](float) { return zoomAbout(0.41f, 20.25f, 12.0f); }, false},
        {"mirrored zoom in", [](float t) { return affine(-0.45f - 0.02f * t, 0, 0, 0.45f, 60.5f, 7.25f); }, false},
        {"turned zoom in",
         [](float t) {
             float const a = 0.3f + 0.2f * t, c = 0.5f * std::cos(a), s = 0.5f * std::sin(a);
             return affine(c, s, -s, c, 30.5f, 2.0f);
         },
         false},
        // Beyond the right edge by about one source width: the tiles there read the mirrored copy
        // or the edge column, whole tiles at a time.
        {"beyond the edge", [](float t) { return affine(0.5f, 0, 0, 1, 100.25f + 4.0f * t, 0.5f - 1.0f * t); }, false},
        {"zoom out", [&](float t) { return zoomAbout(2.5f + 0.03f * t, 36.5f, 15.25f); }, false},
        // Folded about three times each way: a tile's taps cross the mirrored copies' seams, so each
        // column of eight is taken on its own, in one stretch or through the edge rule, and the
        // tiles whose rows cross a seam through the edge rule whole.
        {"zoom out across the seams", [&](float t) { return zoomAbout(3.0f + 0.4f * t, 36.5f, 15.25f); }, false},
    };
    expectEveryLaneWidthEqualsTheFloatSum(cases, {Box(-5, -2, 76, 33), Box(0, 3, 49, 14), Box(7, 0, 24, 9)},
                                          sources.images(), {1, 9}, falloff);
}

// Turns against the float sum: each pixel's two taps of a row lie side by side in memory inside
// the source and in its mirrored copies (read left to right there, or right to left), on one
// repeated edge column, across the edges and beyond them; turns of exactly 0 and 90 degrees, half
// a turn exactly and half a turn as the float sine of pi leaves it (a row's lanes a hair off one
// source row), a whole turn about the middle of a box inside the source (its tiles taken ring by
// ring), a still turn (its taps read once for all the samples), quarter turns mapping the box's
// integer positions onto the source's first and last rows and columns (taps on the data box's
// edges and one past them), and shears that keep rows on rows but turn the columns. Every edge
// mode, both lane widths, rows at increasing and decreasing addresses.
TEST(Smear, TurnsEqualTheFloatSum) {
    Box const source(2, 1, 83, 60);  // 81 x 59
    BothRowOrders const sources(source, 61);
    auto falloff = [](float t) { return 0.9f + 0.4f * t; };
    // Turned by a about (cx, cy) of the box, that point sent to (ux, uy) of the source.
    auto turn = [](float a, float cx, float cy, float ux, float uy) {
        float const c = std::cos(a), s = std::sin(a);
        return affine(c, s, -s, c, ux - (cx * c - cy * s), uy - (cx * s + cy * c));
    };
    float const pi = 3.14159265358979f;
    std::vector<Path> const cases = {
        {"turn inside", [&](float t) { return turn(0.35f + 0.25f * t, 20, 12, 41.5f, 30.25f); }, false},
        {"whole turn about the middle", [&](float t) { return turn(2 * pi * t, 40.5f, 30.5f, 40.5f, 30.5f); }, false},
        {"still turn", [&](float) { return turn(0.4f, 20, 12, 41.5f, 30.25f); }, false},  // one run of every sample
        {"turn in the mirrored copy right",
         [&](float t) { return turn(0.3f - 0.2f * t, 20, 12, 123.5f, 30.25f); }, false},
        {"turn in the mirrored copy above",
         [&](float t) { return turn(-0.25f + 0.1f * t, 20, 12, 41.5f, -28.25f); }, false},
        {"turn two copies on", [&](float t) { return turn(1.2f + 0.1f * t, 20, 12, 204.5f, 90.25f); }, false},
        {"turn across the edges", [&](float t) { return turn(0.8f + 0.5f * t, 20, 12, 8.5f, 4.25f); }, false},
        {"turn far beyond", [&](float t) { return turn(-2.0f - 0.3f * t, 20, 12, 400.5f, -300.25f); }, false},
        {"no turn", [&](float t) { return turn(0.0f, 20, 12, 41.5f + 2 * t, 30.25f); }, false},
        {"quarter turn", [](float t) { return affine(0, 1, -1, 0, 60.25f + 3 * t, 5.5f + 2 * t); }, false},
        {"quarter turn back", [](float t) { return affine(0, -1, 1, 0, 10.75f - t, 50.5f - 2 * t); }, false},
        {"half turn", [](float t) { return affine(-1, 0, 0, -1, 60.5f - 4 * t, 40.25f + t); }, false},
        {"half turn by the float sine", [&](float t) { return turn(pi + 0.01f * t, 20, 12, 41.5f, 30.25f); }, false},
        {"quarter turn onto the last row and column", [](float) { return affine(0, 1, -1, 0, 82, 19); }, false},
        {"quarter turn onto the first row and column", [](float) { return affine(0, 1, -1, 0, 26, 1); }, false},
        // Rows onto rows (m1 = 0) but columns turned: each row's lanes on one source row, apart.
        {"shear along the rows", [](float t) { return affine(0.8f, 0, 0.3f + 0.1f * t, 1.1f, 10.25f, 5.5f); }, false},
        {"shear in the mirrored copy", [](float t) { return affine(0.8f, 0, -0.3f, 1.1f, 100.25f + t, 5.5f); }, false},
    };
    expectEveryLaneWidthEqualsTheFloatSum(cases, {Box(0, 0, 41, 25), Box(3, 2, 36, 19), Box(20, 15, 61, 46)},
                                          sources.images(), {1, 8}, falloff);
}

// Turns of rows far down a frame, about 2^24: there not every row's number is a float (float(y)
// rounds to an even row above 2^24), and the turned column, which counts its rows' numbers up in
// float lanes below it, must take each row's float(y) as the float sum does. Boxes below, across and
// above 2^24, each turned about a point of its own onto the middle of the source (one tile, and a
// box of several with parts of tiles), against the float sum.
TEST(Smear, TurnsFarDownTheFrameEqualTheFloatSum) {
    // Tall enough for a tile's taps to lie inside it by the margin the positions' rounding takes
    // this far down (about 30 rows).
    Box const source(2, 1, 123, 201);
    BothRowOrders const sources(source, 67);
    auto falloff = [](float t) { return 1.1f - 0.3f * t; };
    constexpr int kFar = 1 << 24;
    for (int y0 : {kFar - 40, kFar - 8, kFar + 40}) {
        float const cy = float(y0 + 8);  // a float: y0 + 8 is a multiple of 8
        std::vector<Path> const cases = {
            {"turn far down",
             [cy](float t) {
                 float const a = 0.3f + 0.2f * t, c = std::cos(a), s = std::sin(a);
                 return affine(c, s, -s, c, 61.5f - (8.0f * c - cy * s), 100.25f - (8.0f * s + cy * c));
             },
             false},
        };
        SCOPED_TRACE(testing::Message() << "rows from " << y0);
        expectEveryLaneWidthEqualsTheFloatSum(cases, {Box(0, y0, 16, y0 + 16), Box(-3, y0 - 5, 30, y0 + 21)},
                                              sources.images(), {1, 8}, falloff);
    }
}

// Zooms about the origin on a source and a box around it. Mirrored (m0 < 0), x m0 is -0 where x =
// 0, and x m4 (m4 = 0) is +0 on some rows of a tile and -0 on others, so that the tile's rows
// reach a zero position with either sign (the same fraction and floor); turned over (m5 < 0) as
// well, y m1 gives a row's zero vertical positions both signs across its lanes. At 1000 % the
// column of eight about x = 0 (the box starts at an odd column) reads each pair's taps from one
// column. Under one map the taps are read once for all the run's samples. Every form against the
// float sum.
TEST(Smear, ZoomsAboutTheOriginEqualTheFloatSum) {
    Box const source(-41, -23, 43, 21), box(-21, -6, 25, 11);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 51);
    auto falloff = [](float t) { return 0.8f + 0.5f * t; };
    std::vector<Path> const cases = {
        {"zoom in", [](float t) { return affine(0.3f + 0.1f * t, 0, 0, 0.4f, 0, 0); }, false},
        {"mirrored zoom in", [](float t) { return affine(-0.5f - 0.2f * t, 0, 0, 0.6f, 0, 0); }, false},
        {"half turn, 1000 %", [](float t) { return affine(-0.1f - 0.02f * t, 0, -0.0f, -0.6f, 0, 0); }, false},
        {"still half turn", [](float) { return affine(-0.12f, 0, 0, -0.3f, 0, 0); }, false},
        {"mirrored zoom out", [](float t) { return affine(-1.2f - 0.5f * t, 0, 0, 1.1f, 0, 0); }, false},
        // Four pixels' taps spread over up to seven columns, inside the source.
        {"zoom out to 60 %", [](float t) { return affine(1.5f + 0.2f * t, 0, 0, 0.7f, 0, 0); }, false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (int steps : {1, 9}) {
                std::vector<float> const expected =
                    floatSmear(*src, box, steps, mode, false, path.transform, falloff, kPrism);
                for (SmearLanes lanes : {SmearLanes::Widest, SmearLanes::Avx2}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " steps " << steps
                                                    << " lanes " << int(lanes));
                    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                    Operator::EvalContext ctx;
                    cpuSmear(ctx, *src, *dst, box, steps, mode, false, path.transform, falloff, kPrism, lanes);
                    EXPECT_EQ(differingPixels(*dst, box, expected, boundOf(path.transform, steps, false, lanes)), 0u);
                    EXPECT_TRUE(dst.guardsIntact());
                }
            }
}

// Zooms out whose scale changes far along the path (as the Crash Zoom Dissolve's incoming clip at its
// middle: each tile's samples sweep a long stretch of the source, mirrored several times over), whose
// tiles are taken along the rays from the point the maps keep in place: about the box's middle,
// about a point outside it, and wider across than down. Every tile is summed once, to the bit of
// the float sum, whatever order the threads take them in.
TEST(Smear, ZoomsSweepingFarEqualTheFloatSum) {
    Box const source(0, 0, 160, 96), box(0, 0, 160, 96);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 61);
    auto falloff = [](float t) { return 1.1f - 0.3f * t; };
    auto zoomAbout = [](float kx, float ky, float cx, float cy) {
        return affine(kx, 0, 0, ky, cx * (1 - kx), cy * (1 - ky));
    };
    std::vector<Path> const cases = {
        {"40 % to 17 % about the middle", [&](float t) { return zoomAbout(2.5f + 3.5f * t, 2.5f + 3.5f * t, 80, 48); },
         false},
        {"about a point outside the box",
         [&](float t) { return zoomAbout(2.0f + 4.0f * t, 2.0f + 4.0f * t, -30.5f, 120.25f); }, false},
        {"wider across than down", [&](float t) { return zoomAbout(3.0f + 7.0f * t, 2.0f + 1.0f * t, 70.5f, 40); },
         false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (bool draft : {false, true})
                for (int steps : {7, 70}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " draft " << draft
                                                    << " steps " << steps);
                    expectSmearEqualsTheFloatSum(*src, box, steps, mode, draft, path, falloff);
                }
}

// A zoom's tile takes its runs eight at a time, each column of eight pixels the eight runs in turn
// before the next column: runs of several samples under one map among runs of one, passes whose
// runs are not all zooms (a zoom that starts to turn part way, its chunks run by run), runs left
// over after the last whole chunk, tiles whose columns cross the mirrored copies' seams and tiles
// ending in a part of a column (75 pixels: nine columns of eight and three more). Every edge mode,
// both lane widths, rows at increasing and decreasing addresses, against the float sum.
TEST(Smear, ZoomRunsTakenColumnByColumnEqualTheFloatSum) {
    Box const source(0, 0, 90, 60);
    BothRowOrders const sources(source, 71);
    auto falloff = [](float t) { return 0.9f + 0.4f * t; };
    std::vector<Path> const cases = {
        {"zoom out across the seams", [&](float t) { return zoomAbout(2.2f + 1.5f * t, 40.5f, 30.25f); }, false},
        {"runs under one map", [&](float t) { return zoomAbout(0.7f + 0.1f * std::floor(t * 4), 45, 20.5f); }, false},
        {"a zoom that starts to turn",
         [&](float t) {
             if (t < 0.6f) return zoomAbout(1.1f - 0.2f * t, 44, 28);
             float const a = 0.4f * (t - 0.6f), c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 3.5f, -2.25f);
         },
         false},
    };
    expectEveryLaneWidthEqualsTheFloatSum(cases, {Box(-5, -3, 70, 37), Box(10, 20, 90, 52)},
                                          sources.images(), {12, 41}, falloff);
}

// A smear whose first pass takes 32 maps or more over a source of 4 MB or more reads a copy of the
// source (rows a whole number of 4 KB and 64 bytes long), made then when that pass does not turn:
// zooms out and in over boxes inside the source and across its corner, and a turn (no copy), from
// rows at increasing and at decreasing addresses, against the float sum of the source itself.
TEST(Smear, ZoomsOverALargeSourceEqualTheFloatSum) {
    Box const source(0, 0, 1024, 256);
    BothRowOrders const sources(source, 81);
    auto falloff = [](float t) { return 1.2f - 0.5f * t; };
    std::vector<Path> const cases = {
        {"zoom out sweeping far", [&](float t) { return zoomAbout(2.5f + 0.9f * t, 512, 128.5f); }, false},
        {"zoom in", [&](float t) { return zoomAbout(0.4f - 0.05f * t, 300.25f, 100); }, false},
        {"turn",
         [](float t) {
             float const a = 0.5f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 512 - 512 * c + 128 * s, 128 - 512 * s - 128 * c);
         },
         false},
    };
    expectEveryLaneWidthEqualsTheFloatSum(cases, {Box(400, 100, 470, 141), Box(-6, 230, 60, 262)},
                                          sources.images(), {33}, falloff);
}

// The edge rule far from the source (positions beyond 2^22 pixels from its edges, where the rule
// is taken lane by lane) and a source placed far from the origin, under the same float sum.
TEST(Smear, EqualsTheFloatSumFarFromTheSource) {
    Box const source(1000003, 2000001, 1000041, 2000027), box(999990, 1999990, 1000060, 2000040);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 31);
    auto one = [](float) { return 1.0f; };
    std::vector<Path> const cases = {
        {"far shift", [](float t) { return affine(1, 0, 0, 1, 9.5e6f + 3e5f * t, -4.25e6f); }, false},
        {"wide zoom", [](float t) { return affine(3 + 40 * t, 0, 0, 2 + 30 * t, -2e6f - 8e7f * t, 4e6f); }, false},
        {"near shift", [](float t) { return affine(1, 0, 0, 1, -20.5f + 41 * t, 13.75f - 30 * t); }, true},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect}) {
            SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode));
            expectSmearEqualsTheFloatSum(*src, box, 9, mode, false, path, one);
        }
}

// The zooms whose sums take another order (boundOf: a lerp along x of each source row, then along
// y, on the eight-lane forms; rows lerped first, then columns, with fused multiply-adds, through the
// row buffer where the processor has AVX-512): within 1e-5 of the float sum that weights four taps,
// on a sharp picture (blocks of 0 and 1, a few pixels far brighter), whose edges are where the two
// orders of the lerps part most. Zooms in (rows read again by the next row) and out to 25 % (rows
// skipped), about the middle and off it, mirrored, a translation alone and a run of samples under
// one map, under every edge mode, tinted or not, both lane widths; and a tile of the frame (a box
// starting mid-tile, ending in a part of a group of four and of a column of eight) equals the whole
// frame's pixels to the bit, as the host renders a frame in tiles.
TEST(Smear, ZoomRowsStayWithinRoundingOfTheFloatSum) {
    Box const source(0, 0, 96, 40), frame(-9, -5, 105, 45), tile(13, 7, 50, 30);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    for (int y = source.y0; y < source.y1; ++y)
        for (int x = source.x0; x < source.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                float const v = ((x / 3 + y / 2 + c) % 2) ? 1.0f : 0.0f;
                test::setComponent<float>(*src, x, y, c, (x * 7 + y * 3) % 41 == 0 ? 9.0f : v);
            }
    auto falloff = [](float t) { return 1.25f - 0.5f * t; };
    std::vector<Path> const cases = {
        {"zoom in", [](float t) { return zoomAbout(0.5f + 0.3f * t, 48, 20); }, false},
        {"zoom out to 25 %", [](float t) { return zoomAbout(2.5f + 1.5f * t, 48, 20); }, false},
        {"near 100 %, off the middle", [](float t) { return zoomAbout(1.07f - 0.14f * t, 80.5f, -3.25f); }, false},
        {"mirrored", [](float t) { return affine(-0.9f - 0.2f * t, 0, 0, 1.1f, 95.5f, -2); }, false},
        {"translation", [](float t) { return affine(1, 0, 0, 1, 30.3f * t - 11, 4.6f - 9 * t); }, false},
        {"one map", [](float) { return zoomAbout(1.9f, 40.25f, 19.5f); }, false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (PrismParams const& prism : {kPrism, kNoPrism})
                for (SmearLanes lanes : {SmearLanes::Widest, SmearLanes::Avx2}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " prism " << prism.weight
                                                    << " lanes " << int(lanes));
                    std::vector<float> const expected =
                        floatSmear(*src, frame, 23, mode, false, path.transform, falloff, prism);
                    GuardedImage whole(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
                    Operator::EvalContext ctx;
                    cpuSmear(ctx, *src, *whole, frame, 23, mode, false, path.transform, falloff, prism, lanes);
                    EXPECT_EQ(differingPixels(*whole, frame, expected, kZoomBound), 0u);
                    GuardedImage part(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, tile));
                    cpuSmear(ctx, *src, *part, tile, 23, mode, false, path.transform, falloff, prism, lanes);
                    std::size_t differ = 0;
                    for (int y = tile.y0; y < tile.y1; ++y)
                        for (int x = tile.x0; x < tile.x1; ++x)
                            differ += std::memcmp(part->pixel(x, y), whole->pixel(x, y), 16) != 0;
                    EXPECT_EQ(differ, 0u);
                    EXPECT_TRUE(whole.guardsIntact());
                    EXPECT_TRUE(part.guardsIntact());
                }
}

// A zoom's sums in the order the eight-lane forms took them before a sample's factor went into its
// fractions along x: each row's two taps lerped along x, the top row's lerp moved towards the bottom
// row's by the fraction along y, the value times the sample's factor added to the sum. Every sample
// under a map of its own (the zooms below change scale from sample to sample).
std::vector<float> lerpedSmear(Image const& src, Box const& box, int steps, SmearEdgeMode mode,
                               std::function<Matrix(float)> const& transform,
                               std::function<float(float)> const& weight, PrismParams const& prism) {
    SmearPlan const plan(steps, prism);
    std::vector<float> out(std::size_t(box.width()) * box.height() * 4, 0.0f);
    for (int i = 0; i < plan.numSamples; ++i) {
        float const t = plan.position(i);
        Matrix const m = transform(t);
        Pixel const f = plan.factor(i, weight(t));
        float const factor[4] = {f.r, f.g, f.b, f.a};
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float const sx = pulledIn(float(x) * m[0] + float(y) * m[4] + m[8] + m[12]);
                float const sy = pulledIn(float(x) * m[1] + float(y) * m[5] + m[9] + m[13]);
                float const i0 = std::floor(sx), j0 = std::floor(sy);
                float const ax = sx - i0, ay = sy - j0, bx = 1.0f - ax;
                long const i1 = long(i0), j1 = long(j0);
                float* o = &out[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * 4];
                for (int c = 0; c < 4; ++c) {
                    float const top = bx * floatTap(src, i1, j1, mode, c) + ax * floatTap(src, i1 + 1, j1, mode, c);
                    float const bottom =
                        bx * floatTap(src, i1, j1 + 1, mode, c) + ax * floatTap(src, i1 + 1, j1 + 1, mode, c);
                    o[c] = o[c] + (top + ay * (bottom - top)) * factor[c];
                }
            }
    }
    return out;
}

// A radial blur's zoom at its usual sample count (201 samples from 100 % to 114.8 %, about the
// middle and off it), a zoom out and a mirrored one, tinted with a falloff, on the eight-lane forms:
// whichever form takes a pixel (the column form, the edge rule's eight, four and one at a time, a
// tile's tail), a sample's factor taken into its fractions moves its value by float rounding only,
// so the sums stay within 1e-5 of the same lerps taken in the former order on a sharp picture (0, 1
// and 9), far within the 1e-3 allowed of a smear's pixels.
TEST(Smear, ZoomFactorsInTheFractionsStayWithinRoundingOfTheLerpedSums) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no eight-lane forms";
    Box const source(0, 0, 90, 52), frame(-7, -4, 99, 57);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    for (int y = source.y0; y < source.y1; ++y)
        for (int x = source.x0; x < source.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                float const v = ((x / 2 + y / 3 + c) % 2) ? 1.0f : 0.0f;
                test::setComponent<float>(*src, x, y, c, (x * 5 + y * 7) % 37 == 0 ? 9.0f : v);
            }
    auto falloff = [](float t) { return 1.5f - t; };
    struct Case {
        char const* name;
        int steps;
        std::function<Matrix(float)> transform;
    };
    std::vector<Case> const cases = {
        {"radial, middle", 201, [](float t) { return zoomAbout(1.0f / (1.0f + 0.148f * t), 45, 26); }},
        {"radial, off the middle", 201, [](float t) { return zoomAbout(1.0f / (1.0f + 0.148f * t), 70.5f, 9.25f); }},
        {"zoom out", 40, [](float t) { return zoomAbout(1.5f + 1.2f * t, 40, 30); }},
        {"mirrored", 40, [](float t) { return affine(-0.95f - 0.1f * t, 0, 0, 1.05f, 89.5f, -1.5f); }},
    };
    for (Case const& k : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect}) {
            SCOPED_TRACE(testing::Message() << k.name << " mode " << int(mode));
            GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
            Operator::EvalContext ctx;
            cpuSmear(ctx, *src, *dst, frame, k.steps, mode, false, k.transform, falloff, kPrism, SmearLanes::Avx2);
            EXPECT_EQ(differingPixels(*dst, frame, lerpedSmear(*src, frame, k.steps, mode, k.transform, falloff, kPrism),
                                      kZoomBound),
                      0u);
            EXPECT_TRUE(dst.guardsIntact());
        }
}

// Translations (a straight smear, a swish's pan) take the shift's own fractions, the same for every
// pixel, where the float sum rounds each pixel's position: far from the origin (x about 10^5, where
// a float position rounds to 1/128 of a pixel) the smear still equals the sum written out in double
// within the rounding of its float sums, under every edge mode (reading beyond the source's edges by
// more than a period of its mirrored copies), along x with rows or a fraction of a row across or
// none, moving or under one map, tinted or not, in one pass of samples and in two.
TEST(Smear, ShiftsFarOutEqualTheExactSum) {
    Box const source(100003, 51, 100074, 88), box(99981, 40, 100097, 101);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 83);
    auto falloff = [](float t) { return 1.2f - 0.5f * t; };
    std::vector<Path> const cases = {
        {"along x", [](float t) { return affine(1, 0, 0, 1, -150.37f + 300.6f * t, 0); }, false},
        {"along x, a fraction across", [](float t) { return affine(1, 0, 0, 1, 30.6f - 140.2f * t, -12.3f); }, false},
        {"along x, rows across", [](float t) { return affine(1, 0, 0, 1, 80.1f - 60.15f * t, 17); }, false},
        {"one shift", [](float) { return affine(1, 0, 0, 1, 3.25f, -1.5f); }, false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (PrismParams const& prism : {kPrism, kNoPrism})
                for (int steps : {1, 7, 70, 300}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " prism " << prism.weight
                                                    << " steps " << steps);
                    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                    fillRandom(*dst, 84);
                    std::vector<std::uint8_t> const before = test::snapshot(*dst);
                    Operator::EvalContext ctx;
                    cpuSmear(ctx, *src, *dst, box, steps, mode, false, path.transform, falloff, prism);
                    EXPECT_TRUE(dst.guardsIntact());
                    expectSmear(*dst, before, box, refSmear(*src, box, steps, mode, false, path.transform, falloff, prism),
                                1e-5);
                }
}

// A translation's pixels do not depend on the box the smear is asked for (the host renders a frame
// in tiles, each a box of its own): boxes starting at every column of a block of eight, of widths
// that leave every part of one, equal the whole box's pixels to the bit, where the taps straddle the
// source's edges and its mirrored copies' seams and where they run backwards through a copy.
TEST(Smear, ShiftsOverAnyBoxEqualTheWholeToTheBit) {
    Box const source(0, 0, 45, 29), frame(-20, -9, 77, 40);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, source));
    fillRandom(*src, 91);
    auto falloff = [](float t) { return 0.8f + 0.4f * t; };
    std::vector<Path> const cases = {
        {"along x", [](float t) { return affine(1, 0, 0, 1, -70.3f + 141.7f * t, 0); }, false},
        {"along x, a fraction across", [](float t) { return affine(1, 0, 0, 1, 50.45f - 99.1f * t, 9.6f); }, false},
        {"back along x, rows across", [](float t) { return affine(1, 0, 0, 1, 95.2f - 181.3f * t, -31); }, false},
    };
    for (Path const& path : cases)
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect}) {
            SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode));
            GuardedImage whole(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
            Operator::EvalContext ctx;
            cpuSmear(ctx, *src, *whole, frame, 41, mode, false, path.transform, falloff, kPrism);
            for (int x0 = -19; x0 <= -12; ++x0)
                for (int width : {1, 9, 37, 70}) {
                    Box const part =
                        Box(x0 + width / 3, -4 + width % 5, x0 + width / 3 + width, 13 + width % 7).intersect(frame);
                    GuardedImage tile(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, part));
                    cpuSmear(ctx, *src, *tile, part, 41, mode, false, path.transform, falloff, kPrism);
                    std::size_t differ = 0;
                    for (int y = part.y0; y < part.y1; ++y)
                        for (int x = part.x0; x < part.x1; ++x)
                            differ += std::memcmp(tile->pixel(x, y), whole->pixel(x, y), 16) != 0;
                    EXPECT_EQ(differ, 0u) << "box " << part.x0 << "," << part.y0 << " " << part.width() << "x"
                                          << part.height();
                    EXPECT_TRUE(tile.guardsIntact());
                }
        }
}

}  // namespace
}  // namespace fxx::Smear_test
