// The layer effects' rules through the service program, on both engines: "Stencil" of Alpha
// Composite on pixels whose answer its definition gives; the composites that choose between their
// layers or take a hue from one, on two photographs in 8-bit frames (where the host hands OpenCL
// the layer at half precision), agreeing within the engines' tolerance; Holdout Composite's screen
// beyond the unit range and Math Composite's hue of a grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/LayerTests.h"
#include "tests/support/ServiceTest.h"

namespace fxx::layerRules_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

char const* const kEngines[] = {"cpu", "opencl"};

class LayerRules : public test::ServiceTest {
protected:
    // A flat straight colour as an 8-bit PNG of 16 x 12.
    static std::string flatFile(Pixel const& straight, std::string const& name) {
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        ImagePtr const bytes =
            cpu->convert(test::flat(Box(0, 0, 16, 12), straight, Image::ALPHA_STRAIGHT), Image::kFormat_UInt8, Image::kChannelMask_RGBA);
        std::string const path = file(name);
        EXPECT_TRUE(ImageFile::save(bytes, String(path), "PNG", 0));
        return path;
    }

    // The render of the arguments on an engine as a float EXR file (premultiplied), or null.
    static ImagePtr renderFloat(std::vector<std::string> arguments, char const* engine) {
        std::string const out = file(std::string("float-") + engine + ".exr");
        arguments.insert(arguments.end(), {"--engine", engine, "--depth", "float"});
        if (!run(arguments, out)) return nullptr;
        return ImageFile::readEXR(String(out), nullptr);
    }

    // The render in 8-bit frames as a PNG file, read back as its bytes (premultiplied floats).
    static ImagePtr renderBytes(std::vector<std::string> arguments, char const* engine) {
        std::string const out = file(std::string("bytes-") + engine + ".png");
        arguments.insert(arguments.end(), {"--engine", engine, "--depth", "8"});
        if (!run(arguments, out)) return nullptr;
        return readPremultiplied(out);
    }
};

// F = (1, 0, 0, 128/255) over B = (0, 0, 1, 1), and an opaque F over B = (0, 1, 0, 33/255): the
// background cut by the foreground's alpha, premultiplied (B.rgb Ba Fa, Ba Fa), with RGB
// compositing and without; not "Under" (alpha 0.75 for the first), and a faint background stays
// faint (not opaque).
TEST_F(LayerRules, StencilCutsTheBackgroundByTheForegroundsAlphaOnBothEngines) {
    struct Case {
        Pixel f, b;
    };
    Case const cases[] = {{{1, 0, 0, 128 / 255.0f}, {0, 0, 1, 1}}, {{0.8f, 0.4f, 0.2f, 1}, {0, 1, 0, 33 / 255.0f}}};
    int n = 0;
    for (Case const& c : cases) {
        std::string const fg = flatFile(c.f, "stencil-fg-" + std::to_string(n) + ".png");
        std::string const bg = flatFile(c.b, "stencil-bg-" + std::to_string(n) + ".png");
        ++n;
        float const a = c.b.a * c.f.a;
        Pixel const want{c.b.r * a, c.b.g * a, c.b.b * a, a};
        for (char const* rgb : {"false", "true"})
            for (char const* engine : kEngines) {
                SCOPED_TRACE(std::string("case ") + std::to_string(n) + ", rgbCompositing=" + rgb + ", " + engine);
                ImagePtr const out = renderFloat({"--render", "alphaComposite", "-i", fg, "--layer", "background=" + bg, "--set",
                                                  "mode=Stencil", "--set", std::string("rgbCompositing=") + rgb},
                                                 engine);
                ASSERT_TRUE(out);
                EXPECT_TRUE(test::near(test::pixelAt(*out, 8, 6), want, 2e-3));
            }
    }
}

// Where a composite chooses between its layers by comparing lumas, or takes a hue from a layer,
// the layer's last bits decide; the host hands OpenCL the layer at half precision in 8-bit frames.
// The coffee photograph over the astronaut, conformed to 320 x 180: the engines within 2 code
// values everywhere.
TEST_F(LayerRules, ChoicesAndHuesAgreeOnBothEnginesOnPhotographs) {
    std::string const data = "/usr/lib/python3/dist-packages/skimage/data/";
    ASSERT_TRUE(std::ifstream(data + "coffee.png").good()) << "python3-skimage's photographs are missing";
    struct Case {
        char const* effect;
        std::vector<std::string> sets;
    };
    Case const cases[] = {
        {"nonAdditiveMix", {"mix=50"}},
        {"nonAdditiveMix", {"mix=70", "blackClip=20"}},
        {"alphaComposite", {"mode=Lighter"}},
        {"alphaComposite", {"mode=Saturation"}},
        {"mathComposite", {"type=Darker Color", "blackClip=30", "channels=RGBA"}},
        {"mathComposite", {"type=Saturation"}},
    };
    for (Case const& c : cases) {
        std::vector<std::string> arguments = {"--render", c.effect,           "-i",       data + "coffee.png", "--layer",
                                              "background=" + data + "astronaut.png", "--size", "320x180"};
        std::string name = c.effect;
        for (std::string const& s : c.sets) arguments.insert(arguments.end(), {"--set", s}), name += " " + s;
        SCOPED_TRACE(name);
        ImagePtr const a = renderBytes(arguments, "cpu"), b = renderBytes(arguments, "opencl");
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->dod, b->dod);
        int apart = 0;
        for (int y = a->dod.y0; y < a->dod.y1; ++y)
            for (int x = a->dod.x0; x < a->dod.x1; ++x) {
                Pixel const p = test::pixelAt(*a, x, y), q = test::pixelAt(*b, x, y);
                for (int k = 0; k < 4; ++k) apart += std::fabs((&p.r)[k] - (&q.r)[k]) > 2.5f / 255.0f;
            }
        EXPECT_EQ(apart, 0);
    }
}

// Holdout Composite's "Screen" is never darker than either layer, also beyond the unit range: a
// white foreground at level 150 screened over grey (nothing held out) is 1.5, where g + h - g h
// alone would give 1.25. Math Composite's "Hue" of a grey foreground is the grey of the
// background's value, alpha the background's ("RGBA").
TEST_F(LayerRules, ScreenBeyondOneAndTheHueOfAGreyOnBothEngines) {
    std::string const white = flatFile(Pixel{1, 1, 1, 1}, "white.png");
    std::string const grey = flatFile(Pixel{0.5f, 0.5f, 0.5f, 1}, "grey.png");
    std::string const green = flatFile(Pixel{0.2f, 0.8f, 0.4f, 0.6f}, "green.png");
    for (char const* engine : kEngines) {
        SCOPED_TRACE(engine);
        ImagePtr const screen = renderFloat({"--render", "holdoutComposite", "-i", white, "--layer", "background=" + grey, "--set",
                                             "type=Screen", "--set", "level=150", "--set", "opacity=0"},
                                            engine);
        ASSERT_TRUE(screen);
        EXPECT_NEAR(test::pixelAt(*screen, 8, 6).r, 1.5f, 2e-3);
        ImagePtr const hue = renderFloat({"--render", "mathComposite", "-i", grey, "--layer", "background=" + green, "--set", "type=Hue",
                                          "--set", "channels=RGBA"},
                                         engine);
        ASSERT_TRUE(hue);
        // Straight (0.8, 0.8, 0.8) at the background's alpha 0.6 (153/255), premultiplied.
        float const a = 153 / 255.0f, v = 204 / 255.0f;
        EXPECT_TRUE(test::near(test::pixelAt(*hue, 8, 6), Pixel{v * a, v * a, v * a, a}, 2e-3));
    }
}

}  // namespace
}  // namespace fxx::layerRules_service_ocl_test
