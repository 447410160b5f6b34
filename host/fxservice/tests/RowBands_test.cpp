// 8-bit tiles of pixel-local effects rendered in bands of rows on the CPU (host/TileImage.h): every
// effect whose operator says it is pixel-local at the settings tried gives the same bytes banded
// (bands one after another and bands at once, bands that do not divide the height, one row a
// band, a frame one row high, a tile of a larger frame, rows wider than a run of an effect's rule
// over the 8-bit rows, bands widened to floats) as rendered whole. The Mosaic, whose
// output rows read the rows of their cells, renders in bands of whole cell rows the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/Kit.h"
#include "framework/Layers.h"
#include "framework/OperatorManager.h"
#include "framework/RowRuns.h"
#include "host/Driver.h"
#include "host/DriverExecContext.h"
#include "host/FilterSet.h"
#include "host/TileImage.h"
#include "host/fxservice/Effects.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"
#include "host/fxservice/tests/VariedPicture.h"
#include "image/CpuEngine.h"
#include "outside/headless/HostImage.h"

namespace fxx::RowBands_test {

using fxx::headless::HostImage;

namespace {

// Restores the route's rule when a test ends.
struct BandsRule {
    explicit BandsRule(FxxPlug4::RowBands bands) : previous(FxxPlug4::setRowBands(bands)) {}
    ~BandsRule() { FxxPlug4::setRowBands(previous); }
    FxxPlug4::RowBands previous;
};

// Whether the effect's operator says it is pixel-local for its current settings.
bool pixelLocal(fxservice::EffectSession& session, Size frame) {
    FxxPlug4::xFxRenderInfo info;
    info.size = frame;
    FxxPlug4::DriverExecContext const exec(session.driver, nullptr, &session.instance->apiManager(), &info, nullptr, 0,
                                           FxxPlug4::kPrecisionDisabled);
    Operator::OutputContext out;
    out.size = frame;
    out.roi = Box(0, 0, frame.width, frame.height);
    return session.driver->op->pixelLocal(kit::kOutputId, exec, out);
}

// The runs of rows the effect's operator renders in for its current settings on the CPU over the
// whole frame (kit::RowRuns); none when it renders whole.
std::vector<kit::RowRun> rowRuns(fxservice::EffectSession& session, Size frame) {
    FxxPlug4::xFxRenderInfo info;
    info.size = frame;
    FxxPlug4::DriverExecContext const exec(session.driver, nullptr, &session.instance->apiManager(), &info, nullptr, 0,
                                           FxxPlug4::kPrecisionDisabled);
    boost::intrusive_ptr<Engine> const cpu(new CpuEngine(nullptr));
    Operator::OutputContext out;
    out.size = frame;
    out.roi = Box(0, 0, frame.width, frame.height);
    out.engine = cpu.get();
    std::vector<kit::RowRun> runs;
    if (!kit::rowRunsOf(*session.driver->op, kit::kOutputId, exec, out, out.roi, runs)) runs.clear();
    return runs;
}

struct Shape {
    int width, height;
    int tileWidth = 0, tileHeight = 0;
    double scale = 1.0;
};

// The frame rendered in 8-bit tiles in bands by each rule (and the rules `more`) and whole: the
// same bytes. The first render of the frame is banded, so that whatever the effect keeps for the
// frame is made there. With `opaque` every pixel of the picture has an alpha of 1.
void expectBandsMeetTheWhole(fxservice::EffectSession& session, Shape const& shape,
                             std::vector<FxxPlug4::RowBands> const& more = {}, bool opaque = false,
                             HostImage const* given = nullptr) {
    fxx::headless::HostImage picture = given ? *given : fxtest::variedPremultipliedPicture(shape.width, shape.height);
    if (opaque)
        for (std::size_t k = 3; k < picture.pixels.size(); k += 4) picture.pixels[k] = 1.0f;
    session.instance->setClip(fxx::headless::Clip::still(picture, 100));
    fxx::headless::RenderRequest request;
    request.format = kCVPixelFormatType_32BGRA;
    request.tileWidth = shape.tileWidth;
    request.tileHeight = shape.tileHeight;
    request.renderScale = shape.scale;
    auto render = [&](FxxPlug4::RowBands bands) {
        BandsRule const rule(bands);
        fxx::headless::RenderResult r = session.instance->render(request);
        EXPECT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.locksLeft, 0u);
        EXPECT_EQ(r.readOnlyViolations, 0u);
        return r.image;
    };
    std::vector<FxxPlug4::RowBands> rules{FxxPlug4::RowBands{.rows = 7}, FxxPlug4::RowBands{.rows = 7, .parallel = false},
                                          FxxPlug4::RowBands{.rows = 1}, FxxPlug4::RowBands{}};
    rules.insert(rules.end(), more.begin(), more.end());
    std::vector<HostImage> banded;
    banded.push_back(render(rules[0]));
    HostImage const whole = render({.rows = -1});
    for (std::size_t i = 1; i < rules.size(); ++i) banded.push_back(render(rules[i]));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE("rows " + std::to_string(rules[i].rows) + (rules[i].parallel ? " at once" : " in turn") +
                     (rules[i].bytes ? "" : ", floats"));
        ASSERT_EQ(banded[i].pixels.size(), whole.pixels.size());
        std::size_t differ = 0;
        for (std::size_t k = 0; k < whole.pixels.size(); ++k) differ += banded[i].pixels[k] != whole.pixels[k];
        EXPECT_EQ(differ, 0u) << "values that differ between the banded and the whole picture";
    }
}

}  // namespace

TEST(RowBands, EveryPixelLocalEffectGivesTheSameBytesInBands) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    FilterSet const* set = FilterSet::instance();
    ASSERT_TRUE(set);
    OperatorManager const& registry = OperatorManager::get();
    // Settings beside the defaults that take other rows of the declared effects.
    std::vector<std::pair<std::string, std::string>> const settings{
        {"blackAndWhite", "gamma=40"}, {"blackAndWhite", "filter=Red"}, {"vyxVignette", "applyMode=Multiply"},
        {"vyxVignette", "sltBlur=1"}, {"curves", "response.rgb=40"}, {"colorCorrect", "gamma=30"},
        {"colorCorrect", "mBrightness=20"}, {"linearColorKey", "region=4"}, {"linearColorKey", "region=2"},
        {"linearColorKey", "gamma=2"}, {"linearLumaKey", "region=1"}};
    std::vector<std::string> declared;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        if (registry.lookupId(f.id).empty() || registry.isStandIn(f.id)) continue;
        std::string const id = f.id.str();
        std::vector<std::string> tried{""};
        for (auto const& [effect, setting] : settings)
            if (effect == id) tried.push_back(setting);
        for (std::string const& setting : tried) {
            std::string error;
            std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, id, &error);
            if (!session) break;  // registered, not built into the service
            if (!setting.empty()) {
                ASSERT_TRUE(fxservice::setParameter(*session, setting, &error)) << error;
            }
            if (!pixelLocal(*session, Size{37, 23})) continue;
            SCOPED_TRACE(id + " " + setting);
            declared.push_back(id + " " + setting);
            // Seven-row bands that leave two rows over; a frame of one row; tiles of a larger frame;
            // rows wider than the runs an effect's rule takes from the 8-bit rows, and tiles of such
            // rows; each also with the bands widened to floats.
            for (Shape const shape : {Shape{37, 23}, Shape{19, 1}, Shape{40, 30, 16, 11}, Shape{531, 9}, Shape{600, 12, 270, 7}}) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
                expectBandsMeetTheWhole(*session, shape, {FxxPlug4::RowBands{.rows = 7, .bytes = false}});
            }
        }
    }
    // The effects that declare it, at the settings that keep it.
    for (char const* expected :
         {"blackAndWhite ", "blackAndWhite gamma=40", "vyxVignette ", "vyxVignette sltBlur=1", "curves response.rgb=40",
          "colorCorrect gamma=30", "colorCorrect mBrightness=20", "linearColorKey ", "linearColorKey region=4",
          "linearColorKey region=2", "linearColorKey gamma=2", "linearLumaKey region=1"})
        EXPECT_NE(std::find(declared.begin(), declared.end(), expected), declared.end()) << expected;
}

// A picture in which each of red, green and blue takes every byte value along each row's first 256
// pixels, opaque but for a few pixels of some rows (alpha 128, premultiplied) and for the odd rows
// of the columns past 256.
HostImage everyByteValue(int w, int h) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            bool const translucent = (y % 8 == 5 && x >= 100 && x < 110) || (x >= 256 && y % 2 == 1);
            int const alpha = translucent ? 128 : 255;
            int const values[3] = {x % 256, (x * 7 + 85 * y) % 256, (255 - x + 37 * y) % 256};
            for (int c = 0; c < 3; ++c) p[c] = float(values[c] * alpha / 255) / 255.0f;
            p[3] = float(alpha) / 255.0f;
        }
    return image;
}

// The roads from a band's own bytes to its output's, for every byte value of each channel, runs
// with translucent pixels among opaque ones and a run that ends a row short of 256 pixels: the
// same bytes as the whole frame of floats and as the bands widened to floats. The colour
// corrector at settings whose every output channel is of its own input channel alone (its curve,
// gains, brightness, contrast and tint) takes opaque runs through tables of each channel's bytes,
// at settings whose matrix mixes channels (hue, saturation) through its curve's table and its
// matrix in lanes of bytes, and with the tonal ranges through its rule; Black
// and White without its curve takes opaque pixels through its matrix in lanes of bytes, and the
// Spill Remover's channel limit (not its classic method) through the limit in lanes of bytes, at
// each screen in either order, at other biases and amounts; the Linear Color Key's opaque keyed
// pixels through its key in lanes of bytes, the rest of each row through its key pass's rows, in
// each matching mode and region; the Vignette's colour laid over opaque pixels in lanes of bytes,
// at its default opacity, at full opacity and at another, in other colours.
TEST(RowBands, TheOpaqueByteRoadsGiveTheWidenedBytes) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    struct Case {
        char const* effect;
        std::vector<std::string> settings;
    };
    std::vector<Case> const cases{
        {"colorCorrect", {"gamma=60"}},
        {"colorCorrect", {"gamma=-45", "brightness=30"}},
        {"colorCorrect", {"contrast=-30", "red=20", "temperature=15"}},
        {"colorCorrect", {"brightness=20", "tintAmount=25"}},
        {"colorCorrect", {"contrast=20", "cyanMagenta=-40", "blue=-60"}},
        {"colorCorrect", {"saturation=30", "gamma=20"}},
        {"colorCorrect", {"hue=40", "saturation=20", "brightness=10", "contrast=15", "gamma=1.3", "tintAmount=30"}},
        {"colorCorrect", {"saturation=-100", "contrast=40"}},
        {"colorCorrect", {"brightness=10", "mBrightness=20"}},
        {"blackAndWhite", {}},
        {"blackAndWhite", {"filter=Red", "brightness=40"}},
        {"blackAndWhite", {"filter=Orange", "contrast=30", "brightness=-20"}},
        {"blackAndWhite", {"filter=Yellow", "gamma=40"}},
        {"spillRemover", {}},
        {"spillRemover", {"screenType=Blue", "bias=20", "amount=70"}},
        {"spillRemover", {"screenType=Red", "biasFixedChannel=1", "bias=80"}},
        {"spillRemover", {"amount=33", "bias=100", "biasFixedChannel=1"}},
        {"spillRemover", {"screenType=Blue", "biasFixedChannel=1", "bias=35", "amount=90"}},
        {"spillRemover", {"screenType=Red", "bias=65"}},
        {"spillRemover", {"removalMethod=Classic Solstice"}},
        {"linearColorKey", {}},
        {"linearColorKey", {"keyColor=0.2,0.8,0.3,1", "similarity=40"}},
        {"linearColorKey", {"region=2", "colorMatching=RGB", "similarity=30"}},
        {"linearColorKey", {"region=3", "outsideregion=1", "colorMatching=LCH"}},
        {"linearColorKey", {"colorMatching=Chroma", "keyColor=0.1,0.2,0.9,1"}},
        {"linearColorKey", {"colorMatching=Hue", "greenWeight=30"}},
        // Keys of lightness 0 or 1, whose hue and saturation terms vanish: their keys from the
        // bytes' lightness alone, groups keyed wholly 1 or 0 written as bytes.
        {"linearColorKey", {"similarity=60", "softness=30"}},
        {"linearColorKey", {"keyColor=1,1,1,1", "similarity=45", "softness=20"}},
        {"linearColorKey", {"lightWeight=40", "similarity=50", "softness=25"}},
        {"linearColorKey", {"colorMatching=Chroma", "similarity=3", "softness=2"}},
        {"linearColorKey", {"colorMatching=Hue", "keyColor=1,1,1,1", "similarity=3", "softness=2"}},
        {"linearColorKey", {"keyColor=0.5,0.5,0.5,1", "similarity=40", "softness=20"}},
        {"vyxVignette", {}},
        {"vyxVignette", {"opacity=100", "color=0.9,0.35,0.05,1"}},
        {"vyxVignette", {"opacity=37", "color=0.2,0.6,1,1"}},
    };
    Shape const shape{301, 64};
    HostImage const picture = everyByteValue(shape.width, shape.height);
    for (Case const& c : cases) {
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, c.effect, &error);
        ASSERT_TRUE(session) << error;
        std::string name = std::string(c.effect) + " ";
        for (std::string const& s : c.settings) {
            ASSERT_TRUE(fxservice::setParameter(*session, s, &error)) << error;
            name += s + " ";
        }
        SCOPED_TRACE(name);
        ASSERT_TRUE(pixelLocal(*session, Size{37, 23}));
        expectBandsMeetTheWhole(*session, shape, {FxxPlug4::RowBands{.rows = 7, .bytes = false}}, false, &picture);
    }
}

// A layer other than the clip: opaque in the left half of each row (the composite's rows take
// opaque groups of pixels without their divisions), premultiplied with alpha from 1/255 to 1 in
// the right half.
HostImage layerPicture(int w, int h) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            int const alpha = 2 * x < w ? 255 : 1 + (x * 31 + y * 47) % 255;
            p[3] = float(alpha) / 255.0f;
            for (int c = 0; c < 3; ++c) p[c] = float((x * 5 + y * 17 + c * 59) % (alpha + 1)) / 255.0f;
        }
    return image;
}

// The Alpha Composite's "background" layer is cut into the same bands as its clip when the layer's
// tile is 8-bit and of the frame's size: the same bytes as whole, for modes in eight-pixel rows and
// not, swapped layers, an opacity and the background's alpha, tiles of a larger frame and a render
// scale. A layer of another size (stretched to the frame) renders whole, the same bytes again.
TEST(RowBands, TheCompositeGivesTheSameBytesWithItsLayerInBands) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    std::vector<std::vector<std::string>> const settings{
        {},
        {"mode=Multiply"},
        {"mode=Screen", "swapFgBg=1"},
        {"mode=Overlay", "opacity=60", "useBackgroundAlpha=1"},
        {"mode=None", "applyMix=35"},
    };
    for (std::vector<std::string> const& setting : settings) {
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "alphaComposite", &error);
        ASSERT_TRUE(session) << error;
        std::string name;
        for (std::string const& s : setting) {
            ASSERT_TRUE(fxservice::setParameter(*session, s, &error)) << error;
            name += s + " ";
        }
        SCOPED_TRACE(name);
        ASSERT_TRUE(pixelLocal(*session, Size{37, 23}));
        FxxPlug4::Driver::Param const* layer = session->driver->findParam(ID("background"));
        ASSERT_TRUE(layer);
        struct Case {
            Shape shape;
            Size layer;
        };
        for (Case const c : {Case{Shape{37, 23}, Size{37, 23}}, Case{Shape{19, 1}, Size{19, 1}},
                             Case{Shape{40, 30, 16, 11}, Size{40, 30}}, Case{Shape{40, 30, 0, 0, 0.5}, Size{40, 30}},
                             Case{Shape{37, 23}, Size{30, 25}}, Case{Shape{40, 30, 16, 11}, Size{16, 11}}}) {
            SCOPED_TRACE(std::to_string(c.shape.width) + "x" + std::to_string(c.shape.height) + " layer " +
                         std::to_string(c.layer.width) + "x" + std::to_string(c.layer.height) + " scale " +
                         std::to_string(c.shape.scale));
            session->instance->bindImageParameter(std::uint32_t(layer->hostId),
                                                  fxx::headless::Clip::still(layerPicture(c.layer.width, c.layer.height), 100));
            expectBandsMeetTheWhole(*session, c.shape);
        }
    }
}

// Every mode of the Alpha Composite from both layers' 8-bit rows (the clip's and the layer's, each
// read once and the result written once): the same bytes as the whole frame of floats, and as the
// bands widened to floats, with the settings that take the other branches of the arithmetic
// (opacity and the background's alpha, swapped layers and a blend mix, straight compositing),
// rows wider than a run of the byte rows, and tiles of a larger frame.
TEST(RowBands, EveryCompositeModeGivesTheSameBytesFromBothLayersBytes) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    std::vector<std::vector<std::string>> const variants{
        {},
        {"opacity=60", "useBackgroundAlpha=1"},
        {"swapFgBg=1", "applyMix=35"},
        {"rgbCompositing=1"},
    };
    StringList const& modes = kit::blendModeItems();
    ASSERT_EQ(modes.size(), 24u);
    for (std::size_t m = 0; m < modes.size(); ++m)
        for (std::size_t v = 0; v < variants.size(); ++v) {
            // Every mode at its defaults; the other variants over every mode in turn.
            if (v != 0 && m % (variants.size() - 1) != v - 1) continue;
            std::string error;
            std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "alphaComposite", &error);
            ASSERT_TRUE(session) << error;
            std::string name = "mode=" + modes[m].str();
            ASSERT_TRUE(fxservice::setParameter(*session, name, &error)) << error;
            for (std::string const& s : variants[v]) {
                ASSERT_TRUE(fxservice::setParameter(*session, s, &error)) << error;
                name += " " + s;
            }
            SCOPED_TRACE(name);
            FxxPlug4::Driver::Param const* layer = session->driver->findParam(ID("background"));
            ASSERT_TRUE(layer);
            for (Shape const shape : {Shape{37, 23}, Shape{600, 12, 270, 7}}) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
                session->instance->bindImageParameter(std::uint32_t(layer->hostId),
                                                      fxx::headless::Clip::still(layerPicture(shape.width, shape.height), 100));
                expectBandsMeetTheWhole(*session, shape, {FxxPlug4::RowBands{.rows = 7, .bytes = false}});
            }
        }
}

// The byte an opaque pixel's channel takes in a mode from the foreground's byte f over the
// background's b, in integers (the rounding of a product by 255 written out: f b / 255 is never a
// half); none for the modes without such a formula.
namespace {
std::function<long(int, int)> byteFormulaOf(std::string const& mode) {
    auto const product = [](int f, int b) { return long((2 * f * b + 255) / 510); };  // round(f b / 255)
    if (mode == "Normal" || mode == "None") return [](int f, int) { return long(f); };
    if (mode == "Under" || mode == "Stencil") return [](int, int b) { return long(b); };
    if (mode == "Lighten") return [](int f, int b) { return long(std::max(f, b)); };
    if (mode == "Darken") return [](int f, int b) { return long(std::min(f, b)); };
    if (mode == "Difference") return [](int f, int b) { return long(std::abs(f - b)); };
    if (mode == "Add") return [](int f, int b) { return long(std::min(f + b, 255)); };
    if (mode == "Subtract") return [](int f, int b) { return long(std::max(b - f, 0)); };
    if (mode == "Multiply") return product;
    if (mode == "Screen") return [product](int f, int b) { return 255 - product(255 - f, 255 - b); };
    if (mode == "Overlay")
        return [product](int f, int b) { return b < 128 ? product(2 * f, b) : 255 - product(2 * (255 - f), 255 - b); };
    return {};
}
}  // namespace

// Every pair of opaque bytes (the foreground's red against the background's, and their green the
// other way round), in eight-pixel groups and one at a time, through every mode of the Alpha
// Composite at full opacity and mix, where the opaque groups of its byte rows narrow the blend
// result without the lerps that leave it within its byte (and twelve modes take opaque runs from
// byte to byte), in premultiplied and straight compositing, and at another opacity and mix: from
// both layers' 8-bit rows the same bytes as the whole frame of floats.
TEST(RowBands, TheCompositeGivesTheSameBytesForEveryPairOfOpaqueBytes) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    // Rows of 263 pixels: each row's last seven (bytes 0 to 6 again) take the one-pixel rule.
    HostImage fg(263, 256), bg(263, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 263; ++x) {
            int const f[3] = {x % 256, y, (x * 3 + y * 5) % 256}, b[3] = {y, x % 256, (x * 5 + y * 3) % 256};
            for (int c = 0; c < 3; ++c) {
                fg.at(x, y)[c] = float(f[c]) / 255.0f;
                bg.at(x, y)[c] = float(b[c]) / 255.0f;
            }
            fg.at(x, y)[3] = bg.at(x, y)[3] = 1.0f;
        }
    std::vector<std::vector<std::string>> const variants{{}, {"rgbCompositing=1"}, {"opacity=60", "applyMix=35"}};
    for (String const& mode : kit::blendModeItems())
        for (std::vector<std::string> const& variant : variants) {
            std::string error;
            std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "alphaComposite", &error);
            ASSERT_TRUE(session) << error;
            std::string name = "mode=" + mode.str();
            ASSERT_TRUE(fxservice::setParameter(*session, name, &error)) << error;
            for (std::string const& s : variant) {
                ASSERT_TRUE(fxservice::setParameter(*session, s, &error)) << error;
                name += " " + s;
            }
            SCOPED_TRACE(name);
            FxxPlug4::Driver::Param const* layer = session->driver->findParam(ID("background"));
            ASSERT_TRUE(layer);
            session->instance->bindImageParameter(std::uint32_t(layer->hostId), fxx::headless::Clip::still(bg, 100));
            session->instance->setClip(fxx::headless::Clip::still(fg, 100));
            fxx::headless::RenderRequest request;
            request.format = kCVPixelFormatType_32BGRA;
            auto render = [&](FxxPlug4::RowBands bands) {
                BandsRule const rule(bands);
                fxx::headless::RenderResult r = session->instance->render(request);
                EXPECT_TRUE(r.ok) << r.failure;
                return r.image;
            };
            HostImage const banded = render({.rows = 7});
            HostImage const whole = render({.rows = -1});
            ASSERT_EQ(banded.pixels.size(), whole.pixels.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < whole.pixels.size(); ++k) differ += banded.pixels[k] != whole.pixels[k];
            EXPECT_EQ(differ, 0u) << "values that differ between the banded and the whole picture";
            // The modes whose opaque runs go from byte to byte, at full opacity and mix: each red
            // byte against the integer formula itself (the foreground's f = x % 256 over b = y).
            auto const formula = byteFormulaOf(mode.str());
            if (!formula || !variant.empty()) continue;
            std::size_t wrong = 0;
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 263; ++x)
                    wrong += std::lround(banded.at(x, y)[0] * 255.0f) != formula(x % 256, y);
            EXPECT_EQ(wrong, 0u) << "red bytes other than the integer formula's";
        }
}

// A blur reads around each pixel: the Vignette with one is not pixel-local, and renders whole.
TEST(RowBands, TheVignetteWithABlurIsNotPixelLocal) {
    fxx::headless::Host host;
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "vyxVignette", &error);
    ASSERT_TRUE(session) << error;
    EXPECT_TRUE(pixelLocal(*session, Size{37, 23}));
    ASSERT_TRUE(fxservice::setParameter(*session, "blur=20", &error)) << error;
    EXPECT_FALSE(pixelLocal(*session, Size{37, 23}));
}

// The Mosaic's bands are whole cell rows: cells that do not divide the frame, a grid moved off
// the centre, cells of other shapes, a frame of one cell row, tiles of a larger frame, a render
// scale below 1 and opaque pictures give the same bytes in bands as whole, both from the band's
// 8-bit rows and from its widened floats. The smoothing's blur and the scramble's moves read other
// cell rows: with them it renders whole.
TEST(RowBands, TheMosaicGivesTheSameBytesInBandsOfCellRows) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    struct Case {
        std::vector<std::string> settings;
        bool banded;
    };
    std::vector<Case> const cases{
        {{}, true},
        {{"size=130"}, true},
        {{"size=90", "shiftXY=37,-23"}, true},
        {{"size=200", "sizeXY=60,300", "applyMode=Multiply", "applyMix=70"}, true},
        {{"size=0"}, true},
        {{"colorSmoothness=10"}, false},
        {{"size=90", "scramble=50"}, false},
    };
    for (Case const& c : cases) {
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "mosaic", &error);
        ASSERT_TRUE(session) << error;
        std::string name;
        for (std::string const& setting : c.settings) {
            ASSERT_TRUE(fxservice::setParameter(*session, setting, &error)) << error;
            name += setting + " ";
        }
        SCOPED_TRACE(name);
        std::vector<kit::RowRun> const runs = rowRuns(*session, Size{37, 23});
        if (!c.banded) {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        // More than one run, each reading at least its own rows.
        ASSERT_GT(runs.size(), 1u);
        for (kit::RowRun const& r : runs) {
            EXPECT_LE(r.from, r.y0);
            EXPECT_GE(r.to, r.y1);
        }
        // Bands of seven rows that end within cells; a frame of one cell row; tiles of a larger
        // frame; half the frame's pixels.
        std::vector<FxxPlug4::RowBands> const floats{{.rows = 7, .bytes = false}, {.bytes = false}};
        for (Shape const shape : {Shape{37, 23}, Shape{19, 1}, Shape{61, 3}, Shape{40, 30, 16, 11}, Shape{53, 41, 53, 17},
                                  Shape{45, 29, 0, 0, 0.5}}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
            expectBandsMeetTheWhole(*session, shape, floats);
        }
        expectBandsMeetTheWhole(*session, Shape{37, 23}, floats, true);
        // Opaque cells of many pixels, whose means are summed from the bytes where the tiles
        // replace the picture.
        expectBandsMeetTheWhole(*session, Shape{160, 90}, floats, true);
    }
}

// The Lens Distortion reads the whole input for every row: on the CPU it renders one band of the
// whole request, from the input's 8-bit bytes where the host hands them. Every edge mode, a lens
// that stretches, one moved off the centre and squeezed, tiles of a larger frame, a render scale
// below 1 and an opaque picture give the bytes of the frame rendered whole (from widened floats)
// and of the band from its floats. Distortion 0 hands the input on, in no band.
TEST(RowBands, TheLensDistortionGivesTheWidenedBytesFromItsInputsBytes) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    std::vector<std::vector<std::string>> const cases{
        {"amount=30"},
        {"amount=30", "edgeMode=1"},
        {"amount=60", "edgeMode=2"},
        {"amount=45", "edgeMode=3"},
        {"amount=-10", "edgeMode=2"},
        {"amount=20", "center=0.3,-0.2", "squeeze=2", "asymetricX=1.5", "asymetricY=-0.5", "edgeMode=3"},
    };
    for (std::vector<std::string> const& settings : cases) {
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "lensDistortion", &error);
        ASSERT_TRUE(session) << error;
        std::string name;
        for (std::string const& setting : settings) {
            ASSERT_TRUE(fxservice::setParameter(*session, setting, &error)) << error;
            name += setting + " ";
        }
        SCOPED_TRACE(name);
        std::vector<kit::RowRun> const runs = rowRuns(*session, Size{37, 23});
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].from, 0);
        EXPECT_EQ(runs[0].to, 23);
        std::vector<FxxPlug4::RowBands> const floats{{.bytes = false}};
        for (Shape const shape : {Shape{37, 23}, Shape{19, 1}, Shape{40, 30, 16, 11}, Shape{45, 29, 0, 0, 0.5}}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
            expectBandsMeetTheWhole(*session, shape, floats);
        }
        expectBandsMeetTheWhole(*session, Shape{37, 23}, floats, true);
        // Every byte in every channel, beside every other byte (opaque, and under alphas from 255
        // down to 1).
        fxx::headless::HostImage every(256, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 256; ++x) {
                float* q = every.at(x, y);
                int const alpha = y < 12 ? 255 : 255 - (x * 11 + y * 37) % 255;
                q[3] = float(alpha) / 255.0f;
                for (int c = 0; c < 3; ++c) q[c] = float((x * (2 * c + 1) + y * 5) % 256 * alpha / 255) / 255.0f;
            }
        expectBandsMeetTheWhole(*session, Shape{256, 24}, floats, false, &every);
    }
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "lensDistortion", &error);
    ASSERT_TRUE(session) << error;
    EXPECT_TRUE(rowRuns(*session, Size{37, 23}).empty());
}

}  // namespace fxx::RowBands_test
