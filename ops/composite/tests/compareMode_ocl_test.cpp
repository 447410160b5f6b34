// "compareMode" on the OpenCL engine gives the CPU's view, pixel for pixel: its children move
// pictures by whole pixels and join them through a hard matte.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "tests/support/OclFixture.h"

namespace fxx::compareMode_ocl_test {

using fxx::ID;
using fxx::Image;
using fxx::Value;

namespace {

// Evaluates the same comparison view once on the CPU engine and once on the OpenCL engine and
// requires equal floats. The inputs are ramps whose red follows x and whose green follows y, so a
// picture displaced by a single pixel changes the values. For the OpenCL pass the inputs are
// uploaded first and the result is brought back to the host before its pixels are read.
boost::intrusive_ptr<Image> ramp(int w, int h, fxx::Box dod, float base) {
    Image::Descriptor const d{fxx::Size{w, h}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, dod};
    boost::intrusive_ptr<Image> image(new Image(d));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            // The steps of 1/64 and the bases used here are exact in float, so the inputs add no
            // rounding of their own. Blue holds only the base, which tells the original from the
            // input.
            p[0] = base + float(x) / 64.0f, p[1] = float(y) / 64.0f, p[2] = base, p[3] = 1.0f;
        }
    return image;
}

}  // namespace

TEST(CompareModeOpenCL, TheViewAgreesWithTheCpu) {
    fxx::OclEngine& ocl = fxx::test::oclEngine();
    boost::intrusive_ptr<fxx::Engine> cpu(new fxx::CpuEngine(nullptr));
    fxx::OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("compareMode"), nullptr));
    struct Case {
        std::int32_t mode;
        float wipe, rightOffset;
        boost::intrusive_ptr<Image> original;
    };
    // The originals include one smaller than the frame and one whose data box starts away from the
    // origin. A wipe of 35 on 24 columns puts the line at 8.4, inside a column, so both engines
    // must assign that column to the same side. The last case has no original.
    std::vector<Case> const cases{{1, 40, 30, ramp(24, 10, fxx::Box(0, 0, 24, 10), 0.25f)},
                                  {2, 35, 0, ramp(10, 6, fxx::Box(0, 0, 10, 6), 0.5f)},
                                  {2, 60, 0, ramp(24, 10, fxx::Box(2, 1, 14, 7), 0.5f)},
                                  {3, 50, 0, nullptr}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        boost::intrusive_ptr<Image> views[2];
        for (int engine = 0; engine < 2; ++engine) {
            fxx::Engine& e = engine ? static_cast<fxx::Engine&>(ocl) : *cpu;
            boost::intrusive_ptr<Image> input = ramp(24, 10, fxx::Box(0, 0, 24, 10), 0.0f);
            boost::intrusive_ptr<Image> original = c.original;
            // Both pictures have to be on the device for this pass; the absent original stays
            // null.
            if (engine) {
                input = fxx::test::toDevice(input);
                if (original) original = fxx::test::toDevice(original);
            }
            fxx::OpAdapter::ExecContext ctx(adapter);
            ctx.setInput(ID("input"), input).setInput(ID("original"), original);
            ctx.setParam(ID("mode"), Value(std::uint32_t(c.mode)))
                .setParam(ID("screen.wipe"), Value(c.wipe))
                .setParam(ID("screen.rightOffset"), Value(c.rightOffset));
            fxx::Operator::EvalContext eval;
            eval.output.engine = &e;
            eval.output.size = fxx::Size{24, 10};
            eval.output.roi = eval.output.dod = fxx::Box(0, 0, 24, 10);
            ASSERT_TRUE(ctx.evalOp(ID("output"), eval));
            ASSERT_TRUE(eval.image);
            views[engine] = engine ? fxx::test::toHost(eval.image) : eval.image;
        }
        // Checked before the pixels, so a differing data box is reported as such and not as a
        // wrong colour.
        ASSERT_EQ(views[1]->dod, views[0]->dod);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 24; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(reinterpret_cast<float const*>(views[1]->pixel(x, y))[k],
                              reinterpret_cast<float const*>(views[0]->pixel(x, y))[k])
                        << x << "," << y;
    }
}

}  // namespace fxx::compareMode_ocl_test
