// On an OpenCL engine whose kernel archive lacks the geometry programs (it holds program "image"
// only), each building block raises an OpenCL error naming the kernel it needed, so the host
// renders the frame again on the CPU; asked for an empty region it fetches and enqueues nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/ResourceProvider.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::missingKernels_ocl_test {
namespace {

using test::Harness;
using test::Request;

class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

OclEngine& bareEngine() {
    static ImageProgramOnly const programs;
    static OclEngine* const engine = [] {
        auto* e = new OclEngine(ValueMap(), programs, nullptr);
        intrusive_ptr_add_ref(e);
        return e;
    }();
    return *engine;
}

struct Case {
    char const* op;
    char const* kernel;
    std::vector<std::pair<char const*, Value>> params;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.op; }

class MissingKernel : public ::testing::TestWithParam<Case> {};

TEST_P(MissingKernel, IsAnOpenCLErrorNamingItAndEmptyRegionsNeedNone) {
    Case const& c = GetParam();
    ASSERT_TRUE(bareEngine().isAvailable());
    Size const frame{32, 24};
    Harness h(c.op);
    for (auto const& [id, v] : c.params) h.param(id, v);
    auto const picture = test::geo::noise(frame, Box(0, 0, 32, 24), Image::kChannelMask_RGBA, 1);
    h.input("input", picture).input("background", picture);  // "template" copies its background
    try {
        h.eval(Request::whole(frame), bareEngine());
        ADD_FAILURE() << c.op << " ran without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find(c.kernel), std::string::npos) << e.what();
    }
    for (Box const empty : {Box(), Box(4, 6, 20, 6), Box(4, 6, 4, 20)}) {
        test::Result r;
        EXPECT_NO_THROW(r = h.eval(Request::tile(frame, empty), bareEngine())) << empty.x0 << "," << empty.y0;
        if (r.image) {
            EXPECT_TRUE(r.image->dod.isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operators, MissingKernel,
    ::testing::Values(Case{"textureDve", "transform.transform", {}},
                      Case{"rotate", "transformModal.transform", {{"angle", Value(30.0f)}, {"clip", Value(true)}}},
                      Case{"displace", "displace.displace", {{"amount", Value(5.0f)}}},
                      Case{"flip", "ostrel.flip", {}}, Case{"flop", "ostrel.flop", {}},
                      Case{"gradient", "gradient.generate", {{"type", Value(std::int32_t(4))}}},
                      Case{"spotGrad", "gradient.spot", {{"falloff", Value(50.0f)}}},
                      Case{"grid", "ostrel.grid", {}}, Case{"checkerboard", "ostrel.checkerboard", {}},
                      Case{"template", "template.copy", {}}));

// "resize" writes its corner box whatever the request: with corners of one integral column the
// box is empty and nothing is fetched; otherwise the kernel is missing.
TEST(MissingKernel, ResizeNeedsItsKernelForABoxWithPixels) {
    Size const frame{32, 24};
    Harness h("resize");
    h.input("input", test::geo::noise(frame, Box(0, 0, 32, 24), Image::kChannelMask_RGBA, 1));
    h.param("p2", Value(Point2D{20, 10}));
    EXPECT_THROW(h.eval(Request::whole(frame), bareEngine()), ocl::Exception);
    h.param("p1", Value(Point2D{20.2f, 0})).param("p2", Value(Point2D{20.7f, 10}));  // B = (20, 0, 21, 10)
    EXPECT_THROW(h.eval(Request::whole(frame), bareEngine()), ocl::Exception);
    h.param("p1", Value(Point2D{20.0f, 0})).param("p2", Value(Point2D{20.0f, 10}));  // no column
    test::Result r;
    EXPECT_NO_THROW(r = h.eval(Request::whole(frame), bareEngine()));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

}  // namespace
}  // namespace fxx::missingKernels_ocl_test
