// The OpenCL smear against the host smear on the same case table, from the same pixels.
//
// Tolerance: the programs are built with relaxed maths (contracted multiply-adds, relaxed
// division), so float results may differ by a few units in the last place per sample: 2e-5 per
// sample-weighted unit, absolute. Draft cases use maps whose positions are exact in float, where
// both forms pick the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/Exception.h"
#include "core/ProgressManager.h"
#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/OclKernelArchive.h"
#include "imaging/Smear.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::Smear_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::component;

Box const kSource(3, 2, 61, 45);
Box const kDest(-5, -4, 70, 50);
Box const kBox(-3, -2, 66, 47);  // 69 wide: not a multiple of any work-group size

ImagePtr randomImage(Box const& dod, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod, Image::ALPHA_PREMULT)));
    test::fillPattern(*image, seed);
    return image;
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

struct Path {
    char const* name;
    SmearTransform transform;
    bool exact;  // positions exact in float
};

std::vector<Path> const& paths() {
    static std::vector<Path> const p = {
        {"straight", [](float t) { return affine(1, 0, 0, 1, -12.5f + 25.0f * t, 4.25f - 9.0f * t); }, true},
        {"zoom", [](float t) { return affine(1 - 0.5f * t, 0, 0, 1 - 0.5f * t, 16 * t, 12 * t); }, true},
        {"spin",
         [](float t) {
             float a = 0.5f * t, c = std::cos(a), s = std::sin(a);
             return affine(c, s, -s, c, 32 - 32 * c + 24 * s, 24 - 32 * s - 24 * c);
         },
         false},
        {"projective",
         [](float t) {
             Matrix m = affine(1.05f, 0.04f, -0.08f, 0.97f, 2 - 4 * t, 1 + 3 * t);
             m[3] = 0.003f * t;
             m[7] = -0.002f;
             return m;
         },
         false},
    };
    return p;
}

PrismParams const kPrism{{0.9f, 0.1f, 0.3f, 1}, {0.2f, 0.8f, 0.1f, 1}, {0.1f, 0.3f, 0.9f, 1}, 0.6f};

Operator::EvalContext contextOn(Engine& engine) {
    Operator::EvalContext ctx;
    ctx.output.engine = &engine;
    return ctx;
}

// Runs the OpenCL smear into a device copy of `initial` and brings the result back.
ImagePtr runOcl(Operator::EvalContext& ctx, ImagePtr const& src, ImagePtr const& initial, Box const& box, int steps,
                SmearEdgeMode mode, bool draft, SmearTransform const& transform, SmearWeight const& weight,
                PrismParams const& prism) {
    ImagePtr s = test::toDevice(src), d = test::toDevice(initial);
    oclSmear(ctx, *s, *d, box, steps, mode, draft, transform, weight, prism);
    return test::toHost(d);
}

void expectClose(Image const& got, Image const& want, Box const& box, double tolerance) {
    for (int y = want.dod.y0; y < want.dod.y1; ++y)
        for (int x = want.dod.x0; x < want.dod.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                float a = component<float>(got, x, y, c), b = component<float>(want, x, y, c);
                if (box.contains(x, y))
                    ASSERT_NEAR(a, b, tolerance) << "at " << x << "," << y << " c" << c;
                else
                    ASSERT_EQ(a, b) << "written outside the box at " << x << "," << y;
            }
}

TEST(SmearOcl, MatchesTheHostSmear) {
    OclEngine& engine = test::oclEngine();
    ImagePtr src = randomImage(kSource, 1);
    auto falloff = [](float t) { return 0.3f + 1.4f * t; };
    for (Path const& path : paths())
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect})
            for (bool draft : {false, true}) {
                if (draft && !path.exact) continue;
                for (int steps : {1, 2, 9, 150}) {
                    SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode) << " draft " << draft
                                                    << " steps " << steps);
                    ImagePtr initial = randomImage(kDest, 2);
                    ImagePtr want = randomImage(kDest, 2);
                    Operator::EvalContext cpu;
                    cpuSmear(cpu, *src, *want, kBox, steps, mode, draft, path.transform, falloff, kPrism);
                    Operator::EvalContext ctx = contextOn(engine);
                    ImagePtr got = runOcl(ctx, src, initial, kBox, steps, mode, draft, path.transform, falloff, kPrism);
                    expectClose(*got, *want, kBox, 2e-5 * 2.0);  // the weights reach 1.7
                }
            }
}

// The cells' form (a count per cell, the grid cut by the box) as the host's cells' form.
TEST(SmearOcl, CellsMatchTheHostCells) {
    OclEngine& engine = test::oclEngine();
    Box const source(-40, -10, 90, 40), dest(-75, -22, 140, 50), box(-70, -20, 135, 47);
    ImagePtr src = randomImage(source, 5);
    SmearCells const cells{[](Box const& c) { return 2 + 3 * (((c.x0 / 64) + 5) % 3) + ((c.y0 / 16) + 5) % 2; },
                           [](int steps, float t) { return (0.5f + t) * (steps > 3 ? 1.25f : 1.0f); },
                           [](int steps) {
                               PrismParams p = kPrism;
                               p.trapezoid = steps > 3;
                               return p;
                           }};
    for (Path const& path : paths())
        for (SmearEdgeMode mode : {SmearEdgeMode::Transparent, SmearEdgeMode::Repeat, SmearEdgeMode::Reflect}) {
            SCOPED_TRACE(testing::Message() << path.name << " mode " << int(mode));
            ImagePtr const initial = randomImage(dest, 6);
            ImagePtr const want = randomImage(dest, 6);
            Operator::EvalContext cpu;
            cpuSmear(cpu, *src, *want, box, cells, mode, false, path.transform);
            Operator::EvalContext ctx = contextOn(engine);
            ImagePtr const s = test::toDevice(src), d = test::toDevice(initial);
            oclSmear(ctx, *s, *d, box, cells, mode, false, path.transform);
            expectClose(*test::toHost(d), *want, box, 2e-5 * 2.0);
        }
}

class AbortAtOnce : public ProgressManager {
public:
    bool aborted() const override { return true; }
};

// Nothing is enqueued for an edge mode outside the three or after an abort; a source without
// pixels gives zero.
TEST(SmearOcl, LeavesTheDestinationAloneOrClearsAsTheHostDoes) {
    OclEngine& engine = test::oclEngine();
    ImagePtr src = randomImage(kSource, 3);
    ImagePtr initial = randomImage(kDest, 4);
    auto id = [](float) { return Matrix(); };
    auto one = [](float) { return 1.0f; };
    Operator::EvalContext ctx = contextOn(engine);
    ImagePtr got = runOcl(ctx, src, initial, kBox, 4, SmearEdgeMode(3), false, id, one, kPrism);
    EXPECT_TRUE(test::samePixels(*got, *initial, kDest));

    AbortAtOnce abort;
    ctx.progress = &abort;
    int calls = 0;
    auto counted = [&](float) {
        ++calls;
        return Matrix();
    };
    got = runOcl(ctx, src, initial, kBox, 4, SmearEdgeMode::Repeat, false, counted, one, kPrism);
    EXPECT_TRUE(test::samePixels(*got, *initial, kDest));
    EXPECT_EQ(calls, 0);
    ctx.progress = nullptr;

    // An empty source data box: the device has no image for it, the host reads zero.
    Image empty(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 0, 0)));
    empty.type = Image::kType_Device;
    ImagePtr d = test::toDevice(initial);
    oclSmear(ctx, empty, *d, kBox, 3, SmearEdgeMode::Reflect, false, id, one, kPrism);
    got = test::toHost(d);
    ImagePtr want = randomImage(kDest, 4);
    Operator::EvalContext cpu;
    cpuSmear(cpu, empty, *want, kBox, 3, SmearEdgeMode::Reflect, false, id, one, kPrism);
    expectClose(*got, *want, kBox, 0);
}

// Errors are exceptions the host layer answers by rendering on the CPU: another engine, and an
// engine whose kernel archive lacks the program.
TEST(SmearOcl, ReportsMissingEngineAndKernel) {
    ImagePtr src = randomImage(kSource, 5);
    ImagePtr dst = randomImage(kDest, 6);
    auto id = [](float) { return Matrix(); };
    auto one = [](float) { return 1.0f; };
    boost::intrusive_ptr<CpuEngine> cpuEngine(new CpuEngine());
    Operator::EvalContext onCpu = contextOn(*cpuEngine);
    EXPECT_THROW(oclSmear(onCpu, *src, *dst, kBox, 4, SmearEdgeMode::Repeat, false, id, one, kPrism), ocl::Exception);

    // The engine's own programs only.
    struct ImageProgramOnly : ResourceProvider {
        StringBuffer load(char const* name) const override {
            return std::strcmp(name, "image.cl") == 0 ? KernelArchive::provider().load(name) : StringBuffer();
        }
    } provider;
    boost::intrusive_ptr<OclEngine> bare(new OclEngine(ValueMap(), provider, nullptr));
    ASSERT_TRUE(bare->isAvailable());
    ImagePtr s = bare->upload(src), d = bare->upload(dst);
    Operator::EvalContext ctx = contextOn(*bare);
    EXPECT_THROW(oclSmear(ctx, *s, *d, kBox, 4, SmearEdgeMode::Repeat, false, id, one, kPrism), ocl::Exception);
    bare->finish();
}

}  // namespace
}  // namespace fxx::Smear_ocl_test
