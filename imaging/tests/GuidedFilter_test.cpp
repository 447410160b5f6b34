// The guided filter against a direct double-precision reference written from the model's
// formulas (box sums per window, edges repeated), against OpenCV's ximgproc guidedFilter away from
// the borders, and the reduction geometry, model choice and refusals.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "core/Exception.h"
#include "image/Image.h"
#include "imaging/GuidedFilter.h"
#include "imaging/Scratch.h"
#include "imaging/Threads.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::GuidedFilter_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;
using ImagePtr = boost::intrusive_ptr<Image>;

ImagePtr floatImage(Box const& dod, Image::ChannelMask mask, std::uint32_t seed) {
    ImagePtr image(new Image(describe(dod, Image::kFormat_Float, mask)));
    fillRandom(*image, seed);
    return image;
}

// ---- reference ------------------------------------------------------------------------------

// A plane of doubles over a box.
struct Plane {
    Box box;
    std::vector<double> v;
    explicit Plane(Box const& b, double fill = 0) : box(b), v(std::size_t(b.width()) * b.height(), fill) {}
    double& at(int x, int y) { return v[std::size_t(y - box.y0) * box.width() + (x - box.x0)]; }
    double at(int x, int y) const { return v[std::size_t(y - box.y0) * box.width() + (x - box.x0)]; }
};

Plane channel(Image const& image, int c, Box const& box) {
    Plane p(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) p.at(x, y) = sample<float>(image, x, y, c);
    return p;
}

Plane map(std::function<double(int, int)> const& f, Box const& box) {
    Plane p(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) p.at(x, y) = f(x, y);
    return p;
}

// Mean over the (2r + 1)^2 window, positions clamped into the box (the Repeat edge mode).
Plane mean(Plane const& p, int r) {
    return map(
        [&](int x, int y) {
            double s = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    s += p.at(std::clamp(x + dx, p.box.x0, p.box.x1 - 1), std::clamp(y + dy, p.box.y0, p.box.y1 - 1));
            return s / double((2 * r + 1) * (2 * r + 1));
        },
        p.box);
}

Plane mul(Plane const& a, Plane const& b) {
    return map([&](int x, int y) { return a.at(x, y) * b.at(x, y); }, a.box);
}

// q = mean(a) I + mean(b) with one guide plane.
Plane guidedOne(Plane const& I, Plane const& p, int r, double eps) {
    Plane mI = mean(I, r), mp = mean(p, r), mII = mean(mul(I, I), r), mIp = mean(mul(I, p), r);
    Plane a = map([&](int x, int y) {
        return (mIp.at(x, y) - mI.at(x, y) * mp.at(x, y)) / (mII.at(x, y) - mI.at(x, y) * mI.at(x, y) + eps);
    }, I.box);
    Plane b = map([&](int x, int y) { return mp.at(x, y) - a.at(x, y) * mI.at(x, y); }, I.box);
    Plane ma = mean(a, r), mb = mean(b, r);
    return map([&](int x, int y) { return ma.at(x, y) * I.at(x, y) + mb.at(x, y); }, I.box);
}

// q = mean(a) . I + mean(b) with the 3 x 3 colour covariance of three guide planes.
Plane guidedColour(std::array<Plane, 3> const& I, Plane const& p, int r, double eps) {
    Box const box = p.box;
    std::array<Plane, 3> mI{mean(I[0], r), mean(I[1], r), mean(I[2], r)};
    Plane mp = mean(p, r);
    std::array<Plane, 3> a{Plane(box), Plane(box), Plane(box)};
    Plane b(box);
    std::array<std::array<Plane const*, 3>, 3> S{};
    std::vector<Plane> keep;
    keep.reserve(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            keep.push_back(mean(mul(I[i], I[j]), r));
            S[i][j] = &keep.back();
        }
    std::array<Plane, 3> cov{mean(mul(I[0], p), r), mean(mul(I[1], p), r), mean(mul(I[2], p), r)};
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double m[3][3], v[3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) m[i][j] = S[i][j]->at(x, y) - mI[i].at(x, y) * mI[j].at(x, y) + (i == j ? eps : 0);
                v[i] = cov[i].at(x, y) - mI[i].at(x, y) * mp.at(x, y);
            }
            double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            double inv[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
                    inv[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
                }
            double bb = mp.at(x, y);
            for (int i = 0; i < 3; ++i) {
                a[i].at(x, y) = inv[i][0] * v[0] + inv[i][1] * v[1] + inv[i][2] * v[2];
                bb -= a[i].at(x, y) * mI[i].at(x, y);
            }
            b.at(x, y) = bb;
        }
    std::array<Plane, 3> ma{mean(a[0], r), mean(a[1], r), mean(a[2], r)};
    Plane mb = mean(b, r);
    return map([&](int x, int y) {
        return mb.at(x, y) + ma[0].at(x, y) * I[0].at(x, y) + ma[1].at(x, y) * I[1].at(x, y) + ma[2].at(x, y) * I[2].at(x, y);
    }, box);
}

double worstOver(Image const& got, int c, Plane const& want, Box const& region) {
    double worst = 0;
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            worst = std::max(worst, std::abs(double(sample<float>(got, x, y, c)) - want.at(x, y)));
    return worst;
}

Box shrink(Box const& b, int d) { return Box(b.x0 + d, b.y0 + d, b.x1 - d, b.y1 - d); }

// ---- geometry and choice --------------------------------------------------------------------

TEST(GuidedFilterGeometry, ReductionFactor) {
    struct Case {
        int maxDown;
        Size size;
        Point2D radius;
        int factor;
    } const cases[] = {
        {4, {1920, 1080}, {20, 20}, 4}, {4, {100, 100}, {20, 20}, 3},  {4, {1920, 1080}, {1.5f, 30}, 1},
        {0, {1920, 1080}, {20, 20}, 1}, {1, {1920, 1080}, {20, 20}, 1}, {8, {1920, 63}, {20, 20}, 1},
        {8, {1920, 64}, {20, 20}, 2},   {8, {1920, 1080}, {3.9f, 9}, 3}, {4, {1920, 1080}, {NAN, 20}, 1},
        {4, {1920, 1080}, {1e30f, 1e30f}, 4},
    };
    for (Case const& c : cases)
        EXPECT_EQ(calcDownsampling(c.maxDown, c.size, c.radius), c.factor)
            << c.maxDown << " " << c.size.width << "x" << c.size.height << " r " << c.radius.x << "," << c.radius.y;
}

TEST(GuidedFilterGeometry, FullHdAtFactorFour) {
    guided::Reduction const r = guided::reduction(Box(0, 0, 1920, 1080), 4, Point2D{20, 20});
    EXPECT_EQ(r.factor, 4);
    EXPECT_EQ(r.reduced, (Size{480, 270}));
    EXPECT_EQ(r.step, 4.0f);
    EXPECT_EQ(r.scale, 0.25f);
    EXPECT_EQ(r.radius, (Point2D{5, 5}));
    EXPECT_EQ(guided::scaleBox(Box(0, 0, 1920, 1080), r.scale), Box(0, 0, 480, 270));
    EXPECT_EQ(guided::scaleBox(Box(3, 5, 1917, 1075), 0.25f), Box(0, 1, 480, 269));
    Box const infinite = Box::infiniteBox();
    EXPECT_TRUE(guided::scaleBox(infinite, 0.25f).isInfinite());
    EXPECT_TRUE(guided::scaleBox(Box(), 0.25f).isEmpty());
    // No reduction: radius under 2, short side under 64, maxDownsampling 1.
    EXPECT_FALSE(guided::reduction(Box(0, 0, 1920, 1080), 4, Point2D{1.9f, 20}).reduces());
    EXPECT_FALSE(guided::reduction(Box(0, 0, 1920, 63), 4, Point2D{20, 20}).reduces());
    EXPECT_FALSE(guided::reduction(Box(0, 0, 1920, 1080), 1, Point2D{20, 20}).reduces());
}

TEST(GuidedFilterGeometry, ModelChoice) {
    using guided::Model;
    unsigned const rgba = Image::kChannelMask_RGBA, rgb = Image::kChannelMask_RGB, a = Image::kChannelMask_A,
                   r = Image::kChannelMask_R;
    struct Case {
        unsigned guide, source;
        GuideQuality q;
        Model model;
        bool luma;
    } const cases[] = {
        {rgba, rgba, GuideQuality::Faster, Model::OneChannelGuide, true},
        {rgb, a, GuideQuality::Faster, Model::OneChannelGuide, true},
        {a, rgba, GuideQuality::Smoother, Model::OneChannelGuide, false},
        {r, rgba, GuideQuality::Normal, Model::OneChannelGuide, false},
        {rgba, rgba, GuideQuality::Normal, Model::ChannelGuide, false},
        {rgba, a, GuideQuality::Normal, Model::ColourGuide, false},
        {rgb, rgba, GuideQuality::Smoother, Model::ColourGuide, false},
        {rgba, rgba, GuideQuality(7), Model::ColourGuide, false},
    };
    for (Case const& c : cases) {
        guided::Choice const got = guided::choose(c.guide, c.source, c.q);
        EXPECT_EQ(got.model, c.model) << c.guide << " " << c.source << " " << int(c.q);
        EXPECT_EQ(got.luma, c.luma) << c.guide << " " << c.source << " " << int(c.q);
    }
}

// ---- pixels ---------------------------------------------------------------------------------

struct ModelCase {
    char const* name;
    Image::ChannelMask guide, source;
    GuideQuality quality;
    bool itself = false;  // the source passed as its own guide (the same image)
};

void PrintTo(ModelCase const& c, std::ostream* os) { *os << c.name; }

class GuidedFilterPixels : public ::testing::TestWithParam<ModelCase> {};

// At full resolution with the Repeat edge mode, every pixel of the destination against the direct
// reference, edges included.
TEST_P(GuidedFilterPixels, MatchesTheDirectReference) {
    ModelCase const c = GetParam();
    Box const dod(-3, 2, 45, 39);
    int const r = 3;
    double const eps = 0.01;
    ImagePtr src = floatImage(dod, c.source, 11), guide = c.itself ? src : floatImage(dod, c.guide, 12);
    ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, c.source)));
    guidedFilter(*src, *dst, *guide, dod, Point2D{float(r), float(r)}, float(eps), EdgeMode::Repeat, 1, c.quality);

    int const sch = Image::channelCount(c.source), gch = Image::channelCount(c.guide);
    guided::Choice const choice = guided::choose(c.guide, c.source, c.quality);
    for (int ch = 0; ch < sch; ++ch) {
        Plane const p = channel(*src, ch, dod);
        Plane want(dod);
        if (choice.model == guided::Model::ColourGuide) {
            want = guidedColour({channel(*guide, 0, dod), channel(*guide, 1, dod), channel(*guide, 2, dod)}, p, r, eps);
        } else if (choice.model == guided::Model::ChannelGuide) {
            want = guidedOne(channel(*guide, ch, dod), p, r, eps);
        } else if (gch == 4) {
            Plane const R = channel(*guide, 0, dod), G = channel(*guide, 1, dod), B = channel(*guide, 2, dod);
            Plane const luma = map([&](int x, int y) {
                return double((0.299f * float(R.at(x, y)) + 0.587f * float(G.at(x, y))) + 0.114f * float(B.at(x, y)));
            }, dod);
            want = guidedOne(luma, p, r, eps);
        } else {
            want = guidedOne(channel(*guide, 0, dod), p, r, eps);
        }
        EXPECT_LT(worstOver(*dst, ch, want, dod), 2e-4) << c.name << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, GuidedFilterPixels,
    ::testing::Values(ModelCase{"mono guide, mono source", Image::kChannelMask_A, Image::kChannelMask_A, GuideQuality::Normal},
                      ModelCase{"mono guide, colour source", Image::kChannelMask_A, Image::kChannelMask_RGBA, GuideQuality::Smoother},
                      ModelCase{"luma guide", Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Faster},
                      ModelCase{"channel guide", Image::kChannelMask_RGB, Image::kChannelMask_RGBA, GuideQuality::Normal},
                      ModelCase{"colour guide, colour source", Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Smoother},
                      ModelCase{"colour guide, mono source", Image::kChannelMask_RGBA, Image::kChannelMask_A, GuideQuality::Normal},
                      ModelCase{"mono source guiding itself", Image::kChannelMask_A, Image::kChannelMask_A, GuideQuality::Normal, true},
                      ModelCase{"colour source guiding itself", Image::kChannelMask_RGBA, Image::kChannelMask_RGBA,
                                GuideQuality::Normal, true}),
    [](auto const& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// The filter's planes come from kept scratch memory, which holds what an earlier call left there:
// with every kept block filled with NaN first, the colour model (the most planes) still matches
// the direct reference everywhere. The frame is large enough that its planes are kept blocks.
TEST(GuidedFilter, PlanesOverLeftOverKeptMemoryMatchTheReference) {
    Box const dod(0, 0, 1024, 520);
    std::size_t const planeBytes = std::size_t(dod.width()) * std::size_t(dod.height()) * sizeof(float);
    imaging::Scratch::releaseCached();
    {
        std::vector<std::unique_ptr<imaging::Scratch>> dirty;
        for (int i = 0; i < 32; ++i) {
            dirty.push_back(std::make_unique<imaging::Scratch>(planeBytes));
            float* f = dirty.back()->floats();
            std::fill(f, f + planeBytes / sizeof(float), std::nanf(""));
        }
    }
    int const r = 2;
    double const eps = 0.01;
    ImagePtr src = floatImage(dod, Image::kChannelMask_A, 21), guide = floatImage(dod, Image::kChannelMask_RGBA, 22);
    ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_A)));
    guidedFilter(*src, *dst, *guide, dod, Point2D{float(r), float(r)}, float(eps), EdgeMode::Repeat, 1,
                 GuideQuality::Smoother);
    imaging::Scratch::releaseCached();
    Plane const want = guidedColour({channel(*guide, 0, dod), channel(*guide, 1, dod), channel(*guide, 2, dod)},
                                    channel(*src, 0, dod), r, eps);
    int unfinished = 0;  // NaN compares false, so it is counted apart from the difference
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) unfinished += std::isfinite(sample<float>(*dst, x, y, 0)) ? 0 : 1;
    EXPECT_EQ(unfinished, 0);
    EXPECT_LT(worstOver(*dst, 0, want, dod), 2e-4);
}

// OpenCV's filter (its own border handling) agrees 2r inside the box, for grey and colour guides.
TEST(GuidedFilter, AgreesWithOpenCvAwayFromTheBorders) {
    int const w = 96, h = 80;
    for (int r : {2, 5}) {
        for (bool colour : {false, true}) {
            SCOPED_TRACE(testing::Message() << "r " << r << (colour ? " colour guide" : " grey guide"));
            Box const dod(0, 0, w, h);
            ImagePtr src = floatImage(dod, Image::kChannelMask_RGBA, 21 + r);
            ImagePtr guide = floatImage(dod, colour ? Image::kChannelMask_RGB : Image::kChannelMask_A, 31 + r);
            ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
            float const eps = 0.02f;
            guidedFilter(*src, *dst, *guide, dod, Point2D{float(r), float(r)}, eps, EdgeMode::Reflect, 1,
                         GuideQuality::Smoother);

            cv::Mat const cvSrc(h, w, CV_32FC4, src->data, std::size_t(src->rowBytes));
            cv::Mat cvGuide;
            if (colour) {
                cv::Mat four(h, w, CV_32FC4, guide->data, std::size_t(guide->rowBytes));
                cv::cvtColor(four, cvGuide, cv::COLOR_BGRA2BGR);  // the first three floats, in order
            } else {
                cvGuide = cv::Mat(h, w, CV_32FC1, guide->data, std::size_t(guide->rowBytes));
            }
            cv::Mat out;
            cv::ximgproc::guidedFilter(cvGuide, cvSrc, out, r, eps);
            double worst = 0;
            for (int y = 2 * r; y < h - 2 * r; ++y)
                for (int x = 2 * r; x < w - 2 * r; ++x)
                    for (int c = 0; c < 4; ++c)
                        worst = std::max(worst, double(std::abs(out.at<cv::Vec4f>(y, x)[c] - sample<float>(*dst, x, y, c))));
            EXPECT_LT(worst, 1e-4);
        }
    }
}

TEST(GuidedFilter, EpsBelowTheFloorActsAsTheFloor) {
    Box const dod(0, 0, 40, 30);
    ImagePtr src = floatImage(dod, Image::kChannelMask_A, 1), guide = floatImage(dod, Image::kChannelMask_A, 2);
    auto run = [&](float eps) {
        ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_A)));
        guidedFilter(*src, *dst, *guide, dod, Point2D{2, 2}, eps, EdgeMode::Repeat, 1, GuideQuality::Normal);
        return std::vector<float>(reinterpret_cast<float*>(dst->data), reinterpret_cast<float*>(dst->data) + 40 * 30);
    };
    std::vector<float> const floor = run(0.0001f);
    EXPECT_EQ(run(0.0f), floor);
    EXPECT_EQ(run(-1.0f), floor);
    EXPECT_EQ(run(0.00005f), floor);
    EXPECT_NE(run(0.01f), floor);
}

// A radius without extent makes every box mean a copy: a = 0, b = p, so the source comes back.
TEST(GuidedFilter, NoRadiusReturnsTheSource) {
    Box const dod(0, 0, 24, 20);
    for (GuideQuality q : {GuideQuality::Faster, GuideQuality::Normal, GuideQuality::Smoother}) {
        ImagePtr src = floatImage(dod, Image::kChannelMask_RGBA, 3), guide = floatImage(dod, Image::kChannelMask_RGBA, 4);
        ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
        guidedFilter(*src, *dst, *guide, dod, Point2D{0.01f, 0.01f}, 0.01f, EdgeMode::Repeat, 4, q);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(sample<float>(*dst, x, y, c), sample<float>(*src, x, y, c), 1e-5) << int(q);
    }
}

// At a reduced resolution a smooth picture comes out close to the full-resolution result, and
// every destination pixel is written.
TEST(GuidedFilter, ReducedResolutionFollowsTheFullResolution) {
    Box const dod(0, 0, 256, 192);
    auto smooth = [&](Image::ChannelMask mask, float phase) {
        ImagePtr image(new Image(describe(dod, Image::kFormat_Float, mask)));
        int ch = Image::channelCount(mask);
        for (int y = 0; y < dod.y1; ++y)
            for (int x = 0; x < dod.x1; ++x)
                for (int c = 0; c < ch; ++c)
                    sample<float>(*image, x, y, c) = 0.5f + 0.4f * std::sin(0.03f * x + phase * (c + 1)) * std::cos(0.02f * y);
        return image;
    };
    struct Case {
        Image::ChannelMask source, guide;
        GuideQuality q;
        bool itself = false;  // the source its own guide: reduced once, its memory taking the coefficients
    } const cases[] = {
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Faster},
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Normal},
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Smoother},
        {Image::kChannelMask_A, Image::kChannelMask_A, GuideQuality::Normal},
        {Image::kChannelMask_A, Image::kChannelMask_RGB, GuideQuality::Smoother},
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, GuideQuality::Normal, true},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "source " << k.source << " guide " << k.guide << " quality " << int(k.q)
                                         << (k.itself ? " guiding itself" : ""));
        int const C = Image::channelCount(k.source);
        ImagePtr src = smooth(k.source, 0.3f), guide = k.itself ? src : smooth(k.guide, 0.7f);
        ImagePtr full(new Image(describe(dod, Image::kFormat_Float, k.source)));
        ImagePtr reduced(new Image(describe(dod, Image::kFormat_Float, k.source)));
        imaging::test::fillValue(*reduced, NAN);
        guidedFilter(*src, *full, *guide, dod, Point2D{8, 8}, 0.01f, EdgeMode::Repeat, 1, k.q);
        guidedFilter(*src, *reduced, *guide, dod, Point2D{8, 8}, 0.01f, EdgeMode::Repeat, 4, k.q);
        double worst = 0;
        for (int y = 16; y < 176; ++y)
            for (int x = 16; x < 240; ++x)
                for (int c = 0; c < C; ++c)
                    worst = std::max(worst, double(std::abs(sample<float>(*full, x, y, c) - sample<float>(*reduced, x, y, c))));
        EXPECT_LT(worst, 0.03);
        for (int y = 0; y < dod.y1; ++y)
            for (int x = 0; x < dod.x1; ++x)
                for (int c = 0; c < C; ++c) ASSERT_TRUE(std::isfinite(sample<float>(*reduced, x, y, c))) << x << "," << y;
    }
}

// The row pass: each destination row is handed on once, over the destination's columns, holding
// the filtered pixels (the direct reference; near it on a reduced grid, a smooth picture), and what
// the pass writes there is what the destination keeps. Full resolution writes its rows pass by
// pass, a reduced grid row by row: both roads, the channel and the colour model.
TEST(GuidedFilter, RowPassSeesEveryFilteredRowOnce) {
    Box const dod(0, 0, 128, 96);
    int const r = 6;
    double const eps = 0.01;
    ImagePtr const src(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    for (int y = 0; y < dod.y1; ++y)
        for (int x = 0; x < dod.x1; ++x)
            for (int c = 0; c < 4; ++c)
                sample<float>(*src, x, y, c) = 0.5f + 0.4f * std::sin(0.05f * x + 0.3f * (c + 1)) * std::cos(0.04f * y);
    struct Case {
        GuideQuality q;
        int maxDownsampling;
        double tolerance;
        int inset;  // the border left out of the comparison
    } const cases[] = {
        {GuideQuality::Normal, 1, 2e-4, 0},
        {GuideQuality::Smoother, 1, 2e-4, 0},
        {GuideQuality::Normal, 4, 0.03, 12},
        {GuideQuality::Smoother, 4, 0.03, 12},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << int(k.q) << " reduction up to " << k.maxDownsampling);
        ImagePtr const dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
        ImagePtr const seen(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
        std::vector<int> handed(std::size_t(dod.height()), 0);  // one slot a row: rows come from several threads
        std::atomic<bool> columns{true};
        GuidedRows const pass = [&](int y, int x0, int x1, float* pixels) {
            ++handed[std::size_t(y - dod.y0)];
            if (x0 != dod.x0 || x1 != dod.x1) columns = false;
            std::memcpy(&sample<float>(*seen, x0, y, 0), pixels, std::size_t(x1 - x0) * 4 * sizeof(float));
            for (int i = 0; i < (x1 - x0) * 4; ++i) pixels[i] = 1.0f - pixels[i];
        };
        guidedFilter(*src, *dst, *src, dod, Point2D{float(r), float(r)}, float(eps), EdgeMode::Repeat, k.maxDownsampling,
                     k.q, Box(), pass);
        EXPECT_TRUE(columns.load());
        for (int n : handed) ASSERT_EQ(n, 1);
        std::array<Plane, 3> const I{channel(*src, 0, dod), channel(*src, 1, dod), channel(*src, 2, dod)};
        Box const inner = shrink(dod, k.inset);
        for (int c = 0; c < 4; ++c) {
            Plane const p = channel(*src, c, dod);
            Plane const want = k.q == GuideQuality::Normal ? guidedOne(p, p, r, eps) : guidedColour(I, p, r, eps);
            EXPECT_LT(worstOver(*seen, c, want, inner), k.tolerance) << "channel " << c;
        }
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(sample<float>(*dst, x, y, c), 1.0f - sample<float>(*seen, x, y, c)) << x << "," << y;
    }
}

// On a reduced grid, the filter's steps in double precision, each written from its definition:
// the picture shrunk bilinearly onto the working grid (working pixel i at full position i down,
// taps clamped), box means of the working radius r (weight 1 within ceil(r) - 1, the fraction
// r - ceil(r) + 1 at ceil(r), over 2r + 1; edges repeated), the fit of each channel guiding itself,
// the means of a and b brought back bilinearly (full pixel x at grid position x up, taps clamped)
// and combined with the full-size picture. Rows that read the same two grid rows (three a grid row
// at a reduction of three) each get their own weights: a noisy picture shows a row's weights
// taken for another's.
TEST(GuidedFilter, ReducedGridFollowsItsStepsExactly) {
    Box const dod(0, 0, 384, 216);
    ImagePtr const src = floatImage(dod, Image::kChannelMask_RGBA, 7);
    Point2D const radius{3.2f, 3.2f};
    double const eps = 0.01;
    guided::Reduction const red = guided::reduction(dod, 4, radius);
    ASSERT_EQ(red.factor, 3);
    Box const grid = guided::scaleBox(dod, red.scale);
    Point2D const up{float(grid.width()) / float(dod.width()), float(grid.height()) / float(dod.height())};
    struct Tap {
        int k0, k1;
        double w0, w1;
    };
    auto tap = [](double u, int e0, int e1) {
        double const fl = std::floor(u);
        return Tap{std::clamp(int(fl), e0, e1 - 1), std::clamp(int(fl) + 1, e0, e1 - 1), 1.0 - (u - fl), u - fl};
    };
    auto bilinear = [&](Plane const& p, double u, double v) {
        Tap const tx = tap(u, p.box.x0, p.box.x1), ty = tap(v, p.box.y0, p.box.y1);
        return tx.w0 * ty.w0 * p.at(tx.k0, ty.k0) + tx.w1 * ty.w0 * p.at(tx.k1, ty.k0) + tx.w0 * ty.w1 * p.at(tx.k0, ty.k1) +
               tx.w1 * ty.w1 * p.at(tx.k1, ty.k1);
    };
    double const r = red.radius.x;
    int const l = int(std::ceil(r));
    auto boxMean = [&](Plane const& p) {
        auto along = [&](Plane const& q, int dx, int dy) {
            return map(
                [&](int x, int y) {
                    double sum = 0;
                    for (int k = -l; k <= l; ++k) {
                        double const w = std::abs(k) < l ? 1.0 : 1.0 - (double(l) - r);
                        sum += w * q.at(std::clamp(x + k * dx, q.box.x0, q.box.x1 - 1), std::clamp(y + k * dy, q.box.y0, q.box.y1 - 1));
                    }
                    return sum / (2.0 * r + 1.0);
                },
                q.box);
        };
        return along(along(p, 1, 0), 0, 1);
    };
    ImagePtr const dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    imaging::test::fillValue(*dst, NAN);
    guidedFilter(*src, *dst, *src, dod, radius, float(eps), EdgeMode::Repeat, 4, GuideQuality::Normal);
    for (int c = 0; c < 4; ++c) {
        Plane const full = channel(*src, c, dod);
        Plane const I = map([&](int i, int j) { return bilinear(full, i * double(red.down.x), j * double(red.down.y)); }, grid);
        Plane const mI = boxMean(I), mII = boxMean(mul(I, I));
        Plane const a = map([&](int x, int y) {
            double const v = mII.at(x, y) - mI.at(x, y) * mI.at(x, y);
            return v / (v + eps);
        }, grid);
        Plane const b = map([&](int x, int y) { return mI.at(x, y) - a.at(x, y) * mI.at(x, y); }, grid);
        Plane const ma = boxMean(a), mb = boxMean(b);
        Plane const want = map([&](int x, int y) {
            double const u = x * double(up.x), v = y * double(up.y);
            return bilinear(mb, u, v) + bilinear(ma, u, v) * full.at(x, y);
        }, dod);
        EXPECT_LT(worstOver(*dst, c, want, dod), 2e-5) << "channel " << c;
    }
}

// The rows of a reduced-grid filter are shared out as threads come free, in chunks that start
// from the frame's first row: on a frame whose rows start off a whole chunk (some rows on the same
// two grid rows then fall in two chunks), the output and the rows handed to a row pass are the
// same bits on one thread as on several, and every row is handed on exactly once.
TEST(GuidedFilter, ReducedGridIsTheSameOnAnyThreadCount) {
    Box const dod(3, 7, 643, 431);
    ImagePtr const src = floatImage(dod, Image::kChannelMask_RGBA, 11);
    Point2D const radius{3.2f, 3.2f};
    ASSERT_EQ(guided::reduction(dod, 4, radius).factor, 3);
    std::vector<float> first, firstSeen;
    for (int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        imaging::ScopedThreadLimit const limit(threads);
        ImagePtr const dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
        imaging::test::fillValue(*dst, NAN);
        std::vector<std::atomic<int>> handed(std::size_t(dod.height()));
        std::vector<float> seen(std::size_t(dod.width()) * std::size_t(dod.height()) * 4, NAN);
        GuidedRows const pass = [&](int y, int x0, int x1, float* pixels) {
            handed[std::size_t(y - dod.y0)].fetch_add(1);
            std::memcpy(&seen[std::size_t(y - dod.y0) * std::size_t(dod.width()) * 4], pixels,
                        std::size_t(x1 - x0) * 4 * sizeof(float));
        };
        guidedFilter(*src, *dst, *src, dod, radius, 0.01f, EdgeMode::Repeat, 4, GuideQuality::Normal, Box(), pass);
        for (auto const& n : handed) ASSERT_EQ(n.load(), 1);
        std::vector<float> out;
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                for (int c = 0; c < 4; ++c) out.push_back(sample<float>(*dst, x, y, c));
        ASSERT_EQ(out, seen);  // the row pass leaves the rows as they are
        if (first.empty()) {
            first = out;
            continue;
        }
        EXPECT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(float)), 0);
    }
}

// A guide that covers only part of the source reads zero elsewhere: there the guide is flat, so
// the colour model gives the source's double box mean.
TEST(GuidedFilter, ColourGuideShorterThanTheSourceReadsZero) {
    Box const dod(0, 0, 64, 48);
    int const r = 2;
    ImagePtr src = floatImage(dod, Image::kChannelMask_RGBA, 5);
    ImagePtr guide = floatImage(Box(0, 0, 20, 16), Image::kChannelMask_RGBA, 6);
    ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    guidedFilter(*src, *dst, *guide, dod, Point2D{float(r), float(r)}, 0.01f, EdgeMode::Repeat, 1,
                 GuideQuality::Smoother);
    Box const far(30, 24, 64, 48);
    for (int c = 0; c < 4; ++c) {
        Plane const twice = mean(mean(channel(*src, c, dod), r), r);
        EXPECT_LT(worstOver(*dst, c, twice, far), 2e-4) << c;
    }
}

// Box means over a box smaller than the images: what lies outside it is zero before any mean reads
// it, so the result does not depend on memory left from earlier work, and inside the box, away
// from its edges, it equals the result over the whole image.
TEST(GuidedFilter, WorkingBoxSmallerThanTheImages) {
    Box const dod(0, 0, 80, 60), box(10, 8, 70, 52);
    int const r = 3;
    ImagePtr src = floatImage(dod, Image::kChannelMask_RGBA, 7), guide = floatImage(dod, Image::kChannelMask_RGBA, 8);
    for (GuideQuality q : {GuideQuality::Faster, GuideQuality::Normal, GuideQuality::Smoother}) {
        auto run = [&](Box const& b, float junk) {
            // Leave junk in freed memory that the filter's working images may receive.
            for (std::size_t bytes : {std::size_t(80 * 60 * 4), std::size_t(80 * 60 * 16)})
                for (int i = 0; i < 32; ++i) {
                    auto* p = static_cast<float*>(std::malloc(bytes));
                    std::fill(p, p + bytes / 4, junk);
                    volatile float sink = p[i];
                    (void)sink;
                    std::free(p);
                }
            ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
            guidedFilter(*src, *dst, *guide, b, Point2D{float(r), float(r)}, 0.01f, EdgeMode::Repeat, 1, q);
            return dst;
        };
        ImagePtr a = run(box, 1e6f), b = run(box, -7.0f), whole = run(dod, 0.0f);
        for (int y = 0; y < dod.y1; ++y)
            for (int x = 0; x < dod.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const va = sample<float>(*a, x, y, c);
                    ASSERT_TRUE(std::isfinite(va));
                    ASSERT_EQ(va, sample<float>(*b, x, y, c)) << x << "," << y;
                    if (shrink(box, 2 * r).contains(x, y)) {
                        ASSERT_NEAR(va, sample<float>(*whole, x, y, c), 1e-5) << x << "," << y;
                    }
                }
    }
}

TEST(GuidedFilter, RefusesImagesItCannotRead) {
    Box const dod(0, 0, 8, 8);
    ImagePtr rgba = floatImage(dod, Image::kChannelMask_RGBA, 1), mono = floatImage(dod, Image::kChannelMask_A, 2);
    ImagePtr dual(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_Dual)));
    ImagePtr none(new Image(describe(dod, Image::kFormat_Float, Image::ChannelMask(0))));
    ImagePtr bytes(new Image(describe(dod, Image::kFormat_UInt8, Image::kChannelMask_RGBA)));
    struct Case {
        Image* src;
        Image* dst;
        Image* guide;
    } const cases[] = {
        {dual.get(), dual.get(), rgba.get()}, {none.get(), none.get(), rgba.get()}, {rgba.get(), rgba.get(), dual.get()},
        {rgba.get(), rgba.get(), none.get()}, {bytes.get(), bytes.get(), rgba.get()}, {rgba.get(), mono.get(), rgba.get()},
    };
    for (Case const& c : cases) {
        try {
            guidedFilter(*c.src, *c.dst, *c.guide, dod, Point2D{2, 2}, 0.01f, EdgeMode::Repeat, 1, GuideQuality::Normal);
            ADD_FAILURE() << "accepted masks " << c.src->channelMask << ", " << c.dst->channelMask << ", "
                          << c.guide->channelMask;
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("guidedFilter: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace fxx::GuidedFilter_test
