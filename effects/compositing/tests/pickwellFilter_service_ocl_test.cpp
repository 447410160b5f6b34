// Pickwell through the service program: every generated shape, every gradient type and every
// matte type (the matte layer bound with --layer) on the built-in test card and on an image file,
// on both engines, which agree; tiles that divide the frame and tiles that do not equal the whole
// frame; a rectangle and a ramp as "B-W Matte" against their geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::pickwellFilter_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

class PickwellService : public test::ChartServiceTest {};

struct Setting {
    char const* name;
    std::vector<std::string> sets;
    bool layer = false;  // the matte layer bound to the file
};

TEST_F(PickwellService, ShapesGradientsAndMattesRenderOnBothEnginesAndInTiles) {
    std::vector<Setting> const settings{
        {"circle", {"pcfo.mask.shape=Circle", "pcfo.mask.scale=60"}},
        {"ellipse", {"pcfo.mask.shape=Ellipse", "pcfo.mask.feather=30", "pcfo.mask.center=0.1,-0.1"}},
        {"rectangle", {"pcfo.mask.shape=Rectangle", "pcfo.mask.roundness=0", "pcfo.mask.invert=true", "pcfo.mask.opacity=70"}},
        {"roundedRectangle",
         {"pcfo.mask.shape=Rounded Rectangle", "pcfo.mask.rotation=20", "pcfo.mask.feather=15", "pcfo.mask.bias=30",
          "pcfo.mask.scaleX=150"}},
        {"circular", {"pcfo.gradient.type=Circular", "pcfo.gradient.radius=20", "pcfo.gradient.aspect=150"}},
        {"linear", {"pcfo.gradient.type=Linear", "pcfo.gradient.direction=Right to Left", "pcfo.gradient.falloff=80"}},
        {"strip", {"pcfo.gradient.type=Strip", "pcfo.gradient.angle=15", "pcfo.gradient.invert=true"}},
        {"levels", {"pcfo.matte.channel=Luma", "pcfo.matte.type=Levels", "pcfo.matte.blackLevel=20"}, true},
        {"threshold", {"pcfo.matte.channel=Red", "pcfo.matte.type=Threshold", "pcfo.matte.blur=5"}, true},
        {"range", {"pcfo.matte.channel=Green", "pcfo.matte.type=Range", "pcfo.matte.rangeFrom=30"}, true},
        {"slice", {"pcfo.matte.channel=Blue", "pcfo.matte.type=Slice", "pcfo.matte.choke=1"}, true},
        {"key", {"pcfo.matte.channel=Key"}, true},
        {"together",
         {"pcfo.mask.shape=Ellipse", "pcfo.gradient.type=Linear", "pcfo.matte.channel=Luma", "pcfo.matte.type=Threshold",
          "pcfo.intensity=150", "outputMode=Multiply Alpha"},
         true},
    };
    for (Setting const& s : settings) {
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
            std::vector<std::string> arguments = {"--render", "pickwellFilter", "--engine", engine};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            ASSERT_TRUE(render(arguments));  // the test card
            arguments.insert(arguments.end(), {"-i", *input_});
            if (s.layer) arguments.insert(arguments.end(), {"--layer", "pcfo.matte.matteLayer=" + *input_});
            byEngine[e] = render(arguments);
            ASSERT_TRUE(byEngine[e]);
            ASSERT_EQ(byEngine[e]->dod, source_->dod);
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = arguments;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_LE(test::scaledDifference(*tiles, *byEngine[e]), 1e-6) << tile;
            }
        }
        // The shapes are drawn on the host and the blurs and curves computed in float on both.
        EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), 1e-4) << s.name;
    }
}

// "B-W Matte" shows the selection (m, m, m, 1): a rectangle of half the frame's width and height
// about its centre, 1 inside and 0 outside away from its edge; the top-to-bottom ramp 1 - y / H.
TEST_F(PickwellService, TheMatteIsTheGeometryItDescribes) {
    Box const frame = source_->dod;
    double const W = frame.width(), H = frame.height();
    ImagePtr const rectangle = render({"--render", "pickwellFilter", "-i", *input_, "--engine", "cpu", "--set",
                                       "pcfo.matte.channel=None", "--set", "pcfo.mask.shape=Rectangle", "--set",
                                       "pcfo.mask.roundness=0", "--set", "pcfo.mask.scale=50"});
    ImagePtr const ramp = render({"--render", "pickwellFilter", "-i", *input_, "--engine", "cpu", "--set",
                                  "pcfo.matte.channel=None", "--set", "pcfo.gradient.type=Linear"});
    ASSERT_TRUE(rectangle && ramp);
    int checked = 0;
    for (int y = frame.y0; y < frame.y1; ++y)
        for (int x = frame.x0; x < frame.x1; ++x) {
            float const* r = reinterpret_cast<float const*>(rectangle->pixel(x, y));
            float const* g = reinterpret_cast<float const*>(ramp->pixel(x, y));
            double const u = std::fabs(x + 0.5 - W / 2), v = std::fabs(y + 0.5 - H / 2);
            double const hx = W / 4, hy = H / 4;
            bool const in = u < hx - 1.5 && v < hy - 1.5, out = u > hx + 1.5 || v > hy + 1.5;
            if (in || out) {
                ++checked;
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(r[c], in ? 1.0 : 0.0, 1e-6) << x << "," << y;
            }
            ASSERT_NEAR(r[3], 1.0, 1e-6);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(g[c], 1 - y / H, 2e-5) << x << "," << y;
        }
    EXPECT_GT(checked, int(W * H / 2));
}

// The Pickwell group the host attaches to an effect, in "View Matte Source": the frame is the
// picture the matte is made from (the matte layer when one is bound, else the effect's source),
// not the selection that "View Mask / Matte" shows; alike in tiles.
TEST_F(PickwellService, ViewMatteSourceShowsThePictureTheMatteIsMadeFrom) {
    ImagePtr matte = test::picture(source_->size, 12);
    for (int y = 0; y < matte->dod.y1; ++y)
        for (int x = 0; x < matte->dod.x1; ++x) reinterpret_cast<float*>(matte->pixel(x, y))[3] = 1.0f;
    std::string const layer = file("matteSource.png");
    ASSERT_TRUE(ImageFile::save(matte, String(layer), "PNG", 100));
    ImagePtr const layerPicture = readPremultiplied(layer);
    ASSERT_TRUE(layerPicture);
    std::vector<std::string> const base = {"--render", "multiBlur", "-i", *input_, "--engine", "cpu", "--set", "blur=20"};
    for (bool const bound : {false, true}) {
        SCOPED_TRACE(bound ? "matte layer" : "no matte layer");
        std::vector<std::string> arguments = base;
        if (bound) arguments.insert(arguments.end(), {"--layer", "_pc.matte.matteLayer=" + layer});
        std::vector<std::string> viewSource = arguments;
        viewSource.insert(viewSource.end(), {"--set", "_pc.pcMode=View Matte Source"});
        Image const& want = bound ? *layerPicture : *source_;
        for (char const* tile : {"", "32", "50x30"}) {
            std::vector<std::string> tiled = viewSource;
            if (*tile) tiled.insert(tiled.end(), {"--tile", tile});
            ImagePtr const shown = render(tiled);
            ASSERT_TRUE(shown);
            EXPECT_LE(test::maxDifference(*shown, want, source_->dod), 1e-6) << tile;
        }
        std::vector<std::string> viewMatte = arguments;
        viewMatte.insert(viewMatte.end(), {"--set", "_pc.pcMode=On", "--set", "_pc.viewMaskMatte=1"});
        ImagePtr const selection = render(viewMatte);
        ASSERT_TRUE(selection);
        EXPECT_GT(test::maxDifference(*selection, want, source_->dod), 0.1);
    }
}

}  // namespace
}  // namespace fxx::pickwellFilter_service_ocl_test
