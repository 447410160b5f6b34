// "gradient" on the OpenCL engine against the double-precision projective reference, to 1e-5, for
// every type with pinned corners, sizes and angles, over the frame and a tile.
#include <gtest/gtest.h>

#include "ops/geometry/tests/MatteReference.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::gradient_ocl_test {
namespace {

using test::Request;

// The first two pins name no corners, so the operator and the reference both get the ones
// GradientCase starts with.
TEST(GradientOcl, FollowsTheProjectiveReference) {
    Size const frame{96, 64};
    test::matte::GradientCase const pins[] = {
        {0, 100, 0},
        {0, 50, 0},
        {0, 60, 25, {{-0.3f, -0.4f}, {0.3f, -0.35f}, {0.5f, 0.5f}, {-0.5f, 0.45f}}},
        {0, 170, -120, {{-0.7f, -0.6f}, {0.6f, -0.55f}, {0.65f, 0.7f}, {-0.6f, 0.6f}}},
    };
    // c is a copy because the loop below changes its type, and the table is const.
    for (test::matte::GradientCase c : pins)
        for (int type = 0; type < 6; ++type) {
            c.type = type;
            SCOPED_TRACE(testing::Message() << "type " << type << " size " << c.size << " angle " << c.angle);
            test::Harness h("gradient");
            h.param("type", Value(std::int32_t(type))).param("size", Value(c.size)).param("angle", Value(float(c.angle)));
            // The order has to follow the index order of c.corners, since k picks both the
            // parameter and the corner.
            char const* const ids[4] = {"ul", "ur", "lr", "ll"};
            for (int k = 0; k < 4; ++k) h.param(ids[k], Value(c.corners[k]));
            // The second box starts off the origin. The reference takes frame positions and the
            // full frame size, so a ramp counted from the tile's own corner would differ.
            for (Box const roi : {Box(0, 0, frame.width, frame.height), Box(7, 5, 60, 41)}) {
                test::Result const got = h.eval(Request::tile(frame, roi), test::openclEngine());
                ASSERT_TRUE(got.ok && got.image);
                // This has to hold before the loop, which reads the image at every position of
                // roi.
                ASSERT_EQ(got.image->dod, roi);
                for (int y = roi.y0; y < roi.y1; ++y)
                    for (int x = roi.x0; x < roi.x1; ++x)
                        ASSERT_NEAR(*reinterpret_cast<float const*>(got.image->pixel(x, y)),
                                    test::matte::gradientAt(c, frame.width, frame.height, x, y), 1e-5)
                            << x << "," << y;
            }
        }
}

}  // namespace
}  // namespace fxx::gradient_ocl_test
