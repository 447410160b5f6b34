// The transition forms of the smear fold at the frame in every tile on the OpenCL engine too
// (SmearFolds.h).
#include "effects/blur/tests/SmearFolds.h"
#include "tests/support/OclFixture.h"

namespace fxx::prismBlurTransition_ocl_test {
namespace {

TEST(SmearTransitionFormsOnTheDevice, FoldAtTheFrameInEveryTile) {
    test::expectFoldsAtTheFrameInEveryTile("smearBlurTransition", 17, test::oclEngine());
    test::expectFoldsAtTheFrameInEveryTile("prismBlurTransition", 19, test::oclEngine());
}

}  // namespace
}  // namespace fxx::prismBlurTransition_ocl_test
