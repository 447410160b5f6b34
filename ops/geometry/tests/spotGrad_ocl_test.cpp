// "spotGrad" on the OpenCL engine against the double-precision reference, to 1e-5: the defaults,
// an eased, widened, moved and inverted spot, a lower render scale and another pixel aspect.
#include <gtest/gtest.h>

#include "ops/geometry/tests/MatteReference.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::spotGrad_ocl_test {
namespace {

using test::Request;

// Draws each spot on the OpenCL engine and compares every pixel with what spotAt gives for the
// same SpotCase. The case feeds both the operator's parameters and the reference, as do the render
// scale and pixel aspect, so both sides describe one picture. The first failed assertion ends the
// test, leaving later regions and cases unrun.
TEST(SpotGradOcl, FollowsTheReference) {
    struct Case {
        test::matte::SpotCase spot;
        Point2D renderScale{1, 1};
        float pixelAspect = 1;
    };
    // Members left out of a row keep their initialisers. The first row's SpotCase defaults are
    // still set explicitly below, so the operator's own defaults for these parameters are not what
    // it checks.
    Case const cases[] = {
        {{}},
        {{Point2D{0.2f, -0.1f}, 180, 20, 60, 40, true}},
        {{Point2D{-0.1f, 0.2f}, 60, 10, 150, 100}, {0.5f, 0.5f}},
        {{Point2D{0, 0}, 100, 50, 50, 70}, {1, 1}, 1.5f},
    };
    for (Case const& c : cases) {
        Size const frame{int(160 * c.renderScale.x), int(90 * c.renderScale.y)};
        test::Harness h("spotGrad");
        h.param("position", Value(c.spot.position))
            .param("aspect", Value(c.spot.aspect))
            .param("radius", Value(c.spot.radius))
            .param("falloffRadius", Value(c.spot.falloffRadius))
            .param("falloff", Value(c.spot.falloff))
            .param("invert", Value(c.spot.invert));
        // The second region starts off the origin, 9,4 to 147,83 in a 160 x 90 frame, so mistaking
        // tile coordinates for frame coordinates would shift the spot.
        for (Box const roi : {Box(0, 0, frame.width, frame.height), Box(9, 4, frame.width - 13, frame.height - 7)}) {
            Request r = Request::tile(frame, roi);
            r.renderScale = c.renderScale;
            r.pixelAspect = c.pixelAspect;
            test::Result const got = h.eval(r, test::openclEngine());
            ASSERT_TRUE(got.ok && got.image);
            ASSERT_EQ(got.image->dod, roi);
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x)
                    ASSERT_NEAR(*reinterpret_cast<float const*>(got.image->pixel(x, y)),
                                test::matte::spotAt(c.spot, frame.width, frame.height, c.renderScale.x, c.renderScale.y,
                                                    c.pixelAspect, x, y),
                                1e-5)
                        << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace fxx::spotGrad_ocl_test
