// "keyer" on the OpenCL engine: the screen key ("taveno.key") equals its CPU rows within 1e-5 on
// both screens and every threshold; an engine without the program raises an OpenCL error naming the
// kernel, so the host renders the frame again on the CPU.
#include <gtest/gtest.h>

#include <string>

#include "core/ResourceProvider.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/OclKernelArchive.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::keyer_ocl_test {
namespace {

using test::Harness;
using test::Request;

Size const kFrame{70, 44};

TEST(KeyerOpenCL, TheScreenKeyEqualsTheCpu) {
    test::ImagePtr const input = test::picture(kFrame, 11, Box(3, 2, 66, 41));
    auto const cpu = test::cpuEngine();
    struct Case {
        std::int32_t screen;
        double foreground, background;
    };
    for (Case c : {Case{0, 0, 50}, Case{1, 0, 50}, Case{0, 30, 20}, Case{1, 20, 60}, Case{0, 50, 25}}) {
        SCOPED_TRACE(testing::Message() << c.screen << " " << c.foreground << " " << c.background);
        Harness h("keyer");
        h.input("input", input)
            .param("primary.selection", Value(c.screen))
            .param("primary.foreground", Value(c.foreground))
            .param("primary.background", Value(c.background));
        for (Box const roi : {Box(0, 0, 70, 44), Box(10, 6, 50, 30)}) {
            test::Result const want = h.eval(Request::tile(kFrame, roi), *cpu, "primary");
            test::Result const got = h.eval(Request::tile(kFrame, roi), test::openclEngine(), "primary");
            ASSERT_TRUE(want.image && got.image);
            ASSERT_EQ(got.image->dod, want.image->dod);
            EXPECT_LE(test::maxDifference(*got.image, *want.image, roi), 1e-5);
        }
    }
}

// An engine whose kernel archive holds program "image" only.
class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

TEST(KeyerOpenCL, AMissingScreenKeyIsAnOpenCLErrorNamingIt) {
    static ImageProgramOnly const programs;
    boost::intrusive_ptr<OclEngine> const engine(new OclEngine(ValueMap(), programs, nullptr));
    ASSERT_TRUE(engine->isAvailable());
    Harness h("keyer");
    h.input("input", test::picture(kFrame, 3));
    try {
        h.eval(Request::whole(kFrame), *engine, "primary");
        ADD_FAILURE() << "keyed without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("taveno.key"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::keyer_ocl_test
