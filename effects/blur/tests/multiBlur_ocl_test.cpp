// The Blur effect "multiBlur" on the OpenCL engine against the CPU engine, for every quality and
// edge mode, on whole frames, tiles and inputs smaller than the output.
#include <gtest/gtest.h>

#include "effects/blur/multiBlur.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/OclFixture.h"
#include "tests/support/TypedValues.h"

namespace fxx::multiBlur_ocl_test {
namespace {

using test::Drive;
using test::Picture;

// Both engines run the same arithmetic; they differ by float rounding.
constexpr double kEngines = 3e-5;

Size const kFrame{160, 120};
Box const kWhole(0, 0, 160, 120);

struct Case {
    char const* name;
    Box input;
    Box roi;
};

Case const kCases[] = {
    Case{"wholeFrame", kWhole, kWhole},
    Case{"tile", kWhole, Box(64, 40, 128, 80)},
    Case{"smallerInput", Box(12, 9, 150, 111), kWhole}};

int const agreement =
    test::cases("MultiBlurOcl", "AgreesWithTheCpuEngineForEveryQualityAndEdgeMode", kCases, [](Case const& c) {
        test::ImagePtr input = test::pattern(c.input, kFrame, 29);
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        for (int quality = 0; quality < 4; ++quality)
            for (int edgeMode = 0; edgeMode < 3; ++edgeMode) {
                SCOPED_TRACE(::testing::Message() << "quality " << quality << " edge mode " << edgeMode);
                Drive blur("multiBlur");
                test::TypedValues<ops::MultiBlur>::set(blur, {.quality = ops::MultiBlur::Quality(quality), .blur = 55,
                                                              .scale = Point2D{120, 70}, .edgeMode = EdgeMode(edgeMode)});
                auto const onCpu = blur.eval({c.roi, kWhole, kFrame}, *cpu, input);
                auto const onOcl = blur.eval({c.roi, kWhole, kFrame}, test::oclEngine(), input);
                ASSERT_TRUE(onOcl.image);
                EXPECT_EQ(onOcl.image->type, Image::kType_Device);
                test::ImagePtr const result = test::toHost(onOcl.image);
                ASSERT_EQ(result->dod, onCpu.image->dod);
                EXPECT_LT(test::maxDifference(test::pictureOf(*result), test::pictureOf(*onCpu.image), c.roi),
                          kEngines);
            }
    });

}  // namespace
}  // namespace fxx::multiBlur_ocl_test
