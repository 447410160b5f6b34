// The Directional Blur effect "directionalBlur": its domain growth turned into the image's axes,
// its blur along the direction against OpenCV's filtering and against the channel blur itself.
#include <gtest/gtest.h>

#include "effects/blur/directionalBlur.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::directionalBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

// The turns sample bilinearly (the engines 1e-4 apart) before and after the channel blur.
int const conformance = test::addConformance({"directionalBlur",
                                              {{"defaults", {}},
                                               {"horizontal", {{"angle", Value(90.0f)}, {"edgeMode", Value(1)}}},
                                               {"vertical_box", {{"angle", Value(0.0f)}, {"quality", Value(0)}}},
                                               {"gaussian_cross", {{"angle", Value(30.0f)}, {"quality", Value(3)},
                                                                   {"scaleY", Value(30.0f)}}},
                                               {"transparent", {{"angle", Value(120.0f)}, {"edgeMode", Value(0)}}}},
                                              {{"input"}},
                                              2e-4});

struct DomainCase {
    char const* name;
    float angle;
    Box dod;
};
void PrintTo(DomainCase const& c, std::ostream* os) { *os << c.name; }

class DirectionalDomain : public ::testing::TestWithParam<DomainCase> {};

// The channel blur grows by 50 / 1000 x 1080 = 54 pixels along x; turned by a that becomes
// ceil(54 |cos a|) across and ceil(54 |sin a|) down.
TEST_P(DirectionalDomain, GrowsByTheBlurTurnedIntoTheImage) {
    DomainCase const& c = GetParam();
    Drive blur("directionalBlur");
    blur.param("angle", Value(c.angle));
    auto [ok, out] = blur.prepare(Request::tile(Size{1920, 1080}, Box(100, 100, 164, 164)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.dod, c.dod);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionalDomain,
                         ::testing::Values(DomainCase{"direction45", 45, Box(-39, -39, 1959, 1119)},
                                           DomainCase{"horizontal", 90, Box(-54, 0, 1974, 1080)},
                                           DomainCase{"vertical", 0, Box(-1, -54, 1921, 1134)},
                                           DomainCase{"direction60", 60, Box(-47, -27, 1967, 1107)}));

Size const kFrame{120, 90};
Box const kWhole(0, 0, 120, 90);

// Direction 90: no turn, exactly the channel blur with the effect's defaults.
TEST(DirectionalBlur, HorizontalIsTheChannelBlurItself) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 3);
    Drive directional("directionalBlur");
    directional.param("angle", Value(90.0f)).param("blur", Value(80.0f));
    Drive channel("channelMultiBlur");
    channel.param("blur", Value(80.0f)).param("scaleY", Value(0.0f));
    channel.param("scaleR", Value(100.0f)).param("scaleG", Value(100.0f)).param("scaleB", Value(100.0f));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(10, 20, 70, 60))}) {
        Operator::EvalContext got = directional.eval(r, *cpu, input);
        Operator::EvalContext want = channel.eval(r, *cpu, input);
        ASSERT_TRUE(got.image && want.image);
        EXPECT_EQ(test::maxDifference(test::pictureOf(*got.image), test::pictureOf(*want.image), r.roi), 0.0);
    }
}

// A blur of no reach (blur or its direction's scales at 0, as a dissolve's ends give it) is not
// turned there and back: the picture comes back as it was, not resampled twice.
TEST(DirectionalBlur, NoReachHandsThePictureOnUnturned) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 5);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (char const* zero : {"blur", "scaleX"}) {
        Drive directional("directionalBlur");
        directional.param("angle", Value(45.0f)).param(zero, Value(0.0f));
        for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(10, 20, 70, 60))}) {
            Operator::EvalContext got = directional.eval(r, *cpu, input);
            ASSERT_TRUE(got.image) << zero;
            EXPECT_EQ(test::maxDifference(test::pictureOf(*got.image), test::pictureOf(*input), r.roi), 0.0) << zero;
        }
    }
}

// Direction 0 turns by 270 degrees and back: a vertical pyramid blur of 50 / 1000 x 90 = 4.5
// pixels, with the edge mode at the frame's ends (the turns resample bilinearly at float
// positions, 1e-4 away from whole pixels).
TEST(DirectionalBlur, VerticalMatchesTheVerticalFilter) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 12);
    Drive directional("directionalBlur");
    directional.param("angle", Value(0.0f)).param("edgeMode", Value(1));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = directional.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const want = test::separableReference(test::pictureOf(*input), kWhole, true, 0, 4.5, EdgeMode::Repeat);
    Picture const got = test::pictureOf(*ctx.image);
    EXPECT_EQ(got.box, kWhole);
    double worst = 0;
    int wx = 0, wy = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(got.read(x, y, c) - want.at(x, y, c)) > worst) worst = std::abs(got.read(x, y, c) - want.at(x, y, c)), wx = x, wy = y;
    EXPECT_LT(worst, 2e-3) << wx << "," << wy;
}

// A turn whose turned frame is many times the target (a strip, a small tile of a large frame) is
// made in pieces, each from the part of the turned picture it reads: the pixels are those of the
// turn made whole, to the running sums' rounding (1e-5; the tiles' tolerance is 1e-3).
struct PiecesCase {
    char const* name;
    Size frame;
    Box roi;  // empty: the whole frame
    std::vector<std::pair<char const*, Value>> params;
};
void PrintTo(PiecesCase const& c, std::ostream* os) { *os << c.name; }

class DirectionalPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(DirectionalPieces, GiveTheWholeTurnsPixels) {
    PiecesCase const& c = GetParam();
    Box const whole(0, 0, c.frame.width, c.frame.height);
    test::ImagePtr input = test::pattern(whole, c.frame, 9);
    Drive directional("directionalBlur");
    for (auto const& [id, v] : c.params) directional.param(id, v);
    Request const r = c.roi.isEmpty() ? Request::whole(c.frame) : Request::tile(c.frame, c.roi);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    bool const was = directionalblur::setTurnsInPieces(false);
    Operator::EvalContext once = directional.eval(r, *cpu, input);
    directionalblur::setTurnsInPieces(true);
    Operator::EvalContext pieces = directional.eval(r, *cpu, input);
    directionalblur::setTurnsInPieces(was);
    ASSERT_TRUE(once.image && pieces.image);
    EXPECT_EQ(pieces.image->dod, once.image->dod);
    EXPECT_LT(test::maxDifference(test::pictureOf(*pieces.image), test::pictureOf(*once.image), r.roi), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectionalPieces,
    ::testing::Values(
        PiecesCase{"strip45", Size{2048, 8}, Box(), {{"blur", Value(400.0f)}}},
        PiecesCase{"strip30Box", Size{2048, 8}, Box(), {{"angle", Value(30.0f)}, {"quality", Value(0)}, {"blur", Value(300.0f)}}},
        PiecesCase{"tall120Transparent", Size{8, 1600}, Box(), {{"angle", Value(120.0f)}, {"edgeMode", Value(0)}}},
        PiecesCase{"tallGaussianCross", Size{12, 1600}, Box(), {{"angle", Value(200.0f)}, {"quality", Value(3)}, {"scaleY", Value(40.0f)}}},
        PiecesCase{"tileOfALargeFrame", Size{1600, 1200}, Box(700, 500, 760, 540), {{"angle", Value(45.0f)}, {"edgeMode", Value(1)}}},
        PiecesCase{"tileAtTheEdgeDraft", Size{1600, 1200}, Box(0, 1150, 90, 1200), {{"angle", Value(300.0f)}, {"draft", Value(true)}}}));

TEST(DirectionalBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("directionalBlur", kFrame);
}

}  // namespace
}  // namespace fxx::directionalBlur_test
