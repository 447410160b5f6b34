// The modal transform sampler on the OpenCL engine: the same taps and weights as the CPU loops,
// to 1e-4, in every layout, edge mode and filter.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "ops/geometry/TransformModal.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/OclFixture.h"

namespace fxx::TransformModal_ocl_test {
namespace {

using test::geo::ImagePtr;

ImagePtr run(Engine& engine, ImagePtr const& src, Box const& region, Matrix const& inverse, bool draft, int mode, bool alphaOne) {
    Image::Descriptor d = src->descriptor();
    d.dod = region;
    ImagePtr const source = engine.ready(src);
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    transformModal(engine, source, out, region, inverse, draft, mode, alphaOne);
    ImagePtr const host = engine.download(out);
    engine.finish();
    return host;
}

struct Case {
    char const* name;
    Image::ChannelMask mask;
    int mode;
    bool draft;
    bool alphaOne = false;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class TransformModalOcl : public ::testing::TestWithParam<Case> {};

TEST_P(TransformModalOcl, EqualsTheCpuLoops) {
    Case const& c = GetParam();
    ImagePtr const src = test::geo::noise({40, 30}, Box(3, 2, 34, 26), c.mask, 8);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (float degrees : {33.0f, -120.0f, 7.5f}) {
        Matrix M;
        M.translate(Point4D{20, 14, 0, 0});
        M.rotate(degrees * 3.1415927f / 180);
        M.scale(Point4D{1.3f, 0.8f, 1, 0});
        M.translate(Point4D{-17, -12, 0, 0});
        Box const region(-30, -25, 70, 55);
        ImagePtr const want = run(*cpu, src, region, M.invert(), c.draft, c.mode, c.alphaOne);
        ImagePtr const got = run(test::oclEngine(), src, region, M.invert(), c.draft, c.mode, c.alphaOne);
        // In draft a position within float rounding of a half pixel may round either way on the
        // two engines (the kernel may fuse its multiply-adds): such pixels are left out.
        Matrix const m = M.invert();
        double worst = 0;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float const px = m[0] * float(x) + m[4] * float(y) + m[12], py = m[1] * float(x) + m[5] * float(y) + m[13];
                auto tie = [](float v) { return std::fabs(v - std::floor(v) - 0.5f) < 1e-4f; };
                if (c.draft && (tie(px) || tie(py))) continue;
                worst = std::max(worst, test::geo::maxDiff(*got, *want, Box(x, y, x + 1, y + 1)));
            }
        EXPECT_LT(worst, 1e-4) << degrees;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransformModalOcl,
    ::testing::Values(Case{"fourTransparent", Image::kChannelMask_RGBA, 0, false},
                      Case{"fourRepeat", Image::kChannelMask_RGBA, 1, false},
                      Case{"fourReflect", Image::kChannelMask_RGBA, 2, false},
                      Case{"fourTransparentDraft", Image::kChannelMask_RGBA, 0, true},
                      Case{"fourRepeatDraft", Image::kChannelMask_RGBA, 1, true},
                      Case{"fourReflectDraft", Image::kChannelMask_RGBA, 2, true},
                      Case{"fourWrap", Image::kChannelMask_RGBA, 3, false},
                      Case{"fourWrapDraft", Image::kChannelMask_RGBA, 3, true},
                      Case{"oneTransparent", Image::kChannelMask_A, 0, false}, Case{"oneRepeat", Image::kChannelMask_A, 1, false},
                      Case{"oneReflectDraft", Image::kChannelMask_A, 2, true},
                      Case{"rgbAlphaOne", Image::kChannelMask_RGB, 0, false, true},
                      Case{"outOfListMode", Image::kChannelMask_RGBA, 6, false}));

}  // namespace
}  // namespace fxx::TransformModal_ocl_test
