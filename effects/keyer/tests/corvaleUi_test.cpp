// The keyer core's UI definition: the analysis of a green-screen frame, the fine-tuning sliders
// against the engine's own routines called with the documented slider mapping, the enabling
// rules, the key state the UI reads, and the engine pixels of pictures of every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/keyer/corvale.h"
#include "effects/keyer/tests/CorvaleTesting.h"
#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "tests/support/Cases.h"

namespace fxx::corvaleUi_test {
namespace {

using corvale_testing::dataValue;
using corvale_testing::FrameUiContext;
using corvale_testing::spheres;
using corvale_testing::storedData;

UiDefinition const& ui() {
    // One operator is created on the first call and kept until the program ends, so the reference
    // handed out stays usable in every test.
    static boost::intrusive_ptr<Operator> const op(Operator::create("corvale"));
    return *op->uiDef();
}

// A green screen with a reddish subject in its middle.
boost::intrusive_ptr<Image> greenScreen() {
    Size const size{64, 48};
    boost::intrusive_ptr<Image> image(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                  Image::ALPHA_STRAIGHT, Box(0, 0, 64, 48)}));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The strict bounds leave columns 21 to 43 and rows 13 to 35, so 23 x 23 pixels of
            // subject, about 17 percent of the frame, with screen on all four sides.
            bool const subject = x > 20 && x < 44 && y > 12 && y < 36;
            // A repeating pattern of 0 to 10 / 400 keeps the screen from being perfectly flat: its
            // green runs from 0.75 to 0.775 and its red from 0.1 to 0.125, while its blue stays at
            // 0.15.
            float const n = float((x * 7 + y * 13) % 11) / 400.0f;
            float const p[4] = {subject ? 0.8f : 0.1f + n, subject ? 0.45f : 0.75f + n, subject ? 0.35f : 0.15f, 1.0f};
            std::memcpy(image->row<float>(y) + 4 * x, p, sizeof p);
        }
    return image;
}

// Call this before setting a test's own values: it assigns its four entries unconditionally and
// would overwrite them.
void baseValues(test::RecordingUiContext& ctx) {
    ctx.values[ID("lockSample")] = Value(false);
    ctx.values[ID("sampleMode")] = Value(std::int32_t(0));
    ctx.values[ID("corvaleData")] = dataValue(boost::intrusive_ptr<corvale::CorvaleData>(new corvale::CorvaleData));
    ctx.values[ID("backgroundColor")] = Value(Pixel{0, 0, 0, 0});
}

// Only the start of a transcript line is compared, so the written value doesn't matter, but an id
// that begins with another id would match as well.
bool wrote(test::RecordingUiContext const& ctx, char const* id) {
    std::string const prefix = std::string("setValue ") + id;
    return std::any_of(ctx.transcript.begin(), ctx.transcript.end(),
                       [&](std::string const& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(CorvaleUi, AnalysisOfAGreenScreenWritesTheKey) {
    FrameUiContext ctx;
    baseValues(ctx);
    ctx.foreground = greenScreen();
    ui().changed(ID("autoAnalyze"), ctx);
    corvale::CorvaleData const* data = storedData(ctx);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->isDefault());
    Pixel const bg = ctx.values[ID("backgroundColor")].toPixel();
    // The tolerance tells the screen from the whole picture. Averaging every pixel would give a
    // green of about 0.709 and a red of about 0.23, which fails this check and the next, so the
    // subject has to be left out.
    EXPECT_NEAR(bg.g, 0.76f, 0.05f);
    EXPECT_LT(bg.r, 0.2f);
    EXPECT_EQ(bg.a, 1.0f);
    EXPECT_EQ(ctx.values[ID("sampleMode")].toInt(), 2);
    EXPECT_EQ(ctx.transcript.back(), "update autoAnalyze");
}

struct NoAnalysis {
    char const* name;
    bool locked, frame;
};

// Each case removes one condition: the first has a frame but a locked sample, the second is
// unlocked but has no frame.
NoAnalysis const kNoAnalysis[] = {{"locked", true, true}, {"noForeground", false, false}};

int const noAnalysis = test::cases("CorvaleUi", "NothingWrittenWithoutAnalysis", kNoAnalysis, [](NoAnalysis const& c) {
    FrameUiContext ctx;
    baseValues(ctx);
    ctx.values[ID("lockSample")] = Value(c.locked);
    if (c.frame) ctx.foreground = greenScreen();
    ui().changed(ID("autoAnalyze"), ctx);
    EXPECT_FALSE(wrote(ctx, "corvaleData"));
    EXPECT_FALSE(wrote(ctx, "sampleMode"));
    // The control is refreshed last even when the analysis is refused, just as after a successful
    // one.
    EXPECT_EQ(ctx.transcript.back(), "update autoAnalyze");
});

// The sliders map -100..100 to 0..1 for the engine's fine-tuning routines, on the documented
// records, and only in "Custom".
struct TuneCase {
    char const* name;
    char const* slider;
    float value;
    // The slider position as the engine takes it, (value + 100) / 200: -40 gives 0.3 and 60 gives
    // 0.8.
    float x;
    std::int32_t mode;
};

TuneCase const kTune[] = {
    {"spillLow", "custom.spill", -100, 0.0f, 14},       {"spillMid", "custom.spill", 0, 0.5f, 14},
    {"spillHigh", "custom.spill", 100, 1.0f, 14},       {"transparency", "custom.transparency", -40, 0.3f, 14},
    {"detail", "custom.detail", 60, 0.8f, 14},          {"notCustom", "custom.spill", 100, 1.0f, 4},
};

int const tune = test::cases("CorvaleUi", "FineTuning", kTune, [](TuneCase const& c) {
    initKeyerEngine();
    auto data = spheres(6000, 20000, 40000);
    // Elements 1 and 2 each get a radius of their own, which helps to show a result stored under
    // the wrong index. Both values keep the order inner, middle, outer: 6000 < 22000 < 40000 and
    // 20000 < 35000 < 40000.
    data->elements[1].middle.fill(22000);
    data->elements[2].outer.fill(35000);
    Pixel const backing{0.1f, 0.7f, 0.2f, 1};
    test::RecordingUiContext ctx;
    baseValues(ctx);
    ctx.values[ID("sampleMode")] = Value(c.mode);
    ctx.values[ID("corvaleData")] = dataValue(data);
    ctx.values[ID("backgroundColor")] = Value(backing);
    ctx.values[ID(c.slider)] = Value(c.value);

    // The reference: the same records, the colour registered, the routine called with x.
    CorvaleKeyState ref;
    // The backing colour and the data go in first, because the records R0, R1 and R2 are built
    // from this state.
    ref.backgroundColor = backing;
    ref.corvaleData = data;
    buildKeyerRecords(ref);
    corvale::pixeli const colour{30000, 30000, 20000, 65535};
    // The colour is registered once, against R0, before any tuning routine runs; the calls on R1
    // and R2 have no registration of their own.
    ASSERT_EQ(corvale::corvale_registtuneaxis(colour, &ref.R0), 1);
    std::string const s = c.slider;
    if (s == "custom.spill") {
        // Each slider reaches its own set of records: spill changes R0 and R2, transparency all
        // three, detail R0 and R1.
        corvale::corvale_modify_color(&ref.R0, 1, c.x), corvale::corvale_modify_color(&ref.R2, 1, c.x);
    } else if (s == "custom.transparency") {
        for (auto* r : {&ref.R0, &ref.R1, &ref.R2}) corvale::corvale_modify_high(r, 1, c.x);
    } else {
        corvale::corvale_modify_low(&ref.R0, 1, c.x), corvale::corvale_modify_low(&ref.R1, 1, c.x);
    }

    // The handler runs after the reference is complete, since both start from the same data
    // object.
    ui().changed(ID(c.slider), ctx);
    if (c.mode != 14) {
        EXPECT_FALSE(wrote(ctx, "corvaleData"));
        return;
    }
    corvale::CorvaleData const* out = storedData(ctx);
    ASSERT_TRUE(out);
    corvale::fixcoef const* records[3] = {&ref.R0, &ref.R1, &ref.R2};
    for (int e = 0; e < 3; ++e) {
        // The reference records pass through the same conversion to stored form, so both sides
        // carry the same rounding.
        corvale::CorvaleDataElement expected;
        expected.fromFixcoef(*records[e]);
        EXPECT_TRUE(out->elements[e] == expected) << e;
    }
    // This is stricter than the loop above: the element whose record the slider skips must equal
    // the original input, so the trip through the engine's record may not alter it.
    if (s == "custom.spill") {
        EXPECT_TRUE(out->elements[1] == data->elements[1]);
    }
    if (s == "custom.detail") {
        EXPECT_TRUE(out->elements[2] == data->elements[2]);
    }
});

struct EnableCase {
    char const* name;
    char const* id;
    std::vector<std::pair<char const*, Value>> values;
    bool enabled;
};

EnableCase const kEnable[] = {
    {"analyzeUnlocked", "autoAnalyze", {{"lockSample", Value(false)}}, true},
    {"analyzeLocked", "autoAnalyze", {{"lockSample", Value(true)}}, false},
    {"sampleModeLocked", "sampleMode", {{"lockSample", Value(true)}}, false},
    {"colorSolid", "spill.color", {{"spill.mode", Value(std::int32_t(1))}}, true},
    {"colorComplement", "spill.color", {{"spill.mode", Value(std::int32_t(0))}}, false},
    {"amountNone", "spill.amount", {{"spill.mode", Value(std::int32_t(3))}}, false},
    {"amountSoftened", "spill.amount", {{"spill.mode", Value(std::int32_t(2))}}, true},
    {"strengthOff", "adjustLight.strength", {{"adjustLight.enable", Value(false)}}, false},
    {"strengthOn", "adjustLight.strength", {{"adjustLight.enable", Value(true)}}, true},
    {"blurOff", "hybrid.blur", {{"hybrid.enable", Value(false)}}, false},
    {"erodeOn", "hybrid.erode", {{"hybrid.enable", Value(true)}}, true},
    {"sliderCustom", "custom.detail", {{"sampleMode", Value(std::int32_t(14))}}, true},
    {"sliderSponge", "custom.spill", {{"sampleMode", Value(std::int32_t(4))}}, false},
};

int const enable = test::cases("CorvaleUi", "EnablingRules", kEnable, [](EnableCase const& c) {
    test::RecordingUiContext ctx;
    // The context holds nothing but the listed values, so each rule is tested on the one parameter
    // it is given.
    for (auto const& [id, v] : c.values) ctx.values[ID(id)] = v;
    ui().update(ID(c.id), ctx);
    // Without this check the disabled cases would pass even if no rule ran, because the lookup
    // below creates a missing entry as false.
    ASSERT_TRUE(ctx.enabled.count(ID(c.id)));
    EXPECT_EQ(ctx.enabled[ID(c.id)], c.enabled);
});

TEST(CorvaleUi, KeyStateReadsSoftenedAsNoneAndForeignDataAsDefault) {
    test::RecordingUiContext ctx;
    ctx.values[ID("spill.mode")] = Value(std::int32_t(2));
    ctx.values[ID("spill.amount")] = Value(70.0f);
    // A number stands where key data belongs; reading it must give a null pointer and zeroed
    // shapes, not a failure.
    ctx.values[ID("corvaleData")] = Value(3.0f);
    CorvaleKeyState s = readKeyState(ctx);
    EXPECT_EQ(s.spillMode, 3);
    EXPECT_EQ(s.spillCode, 3);
    EXPECT_EQ(s.spillAmount, 0.0f);
    EXPECT_FALSE(s.corvaleData);
    for (float v : s.R0.shape_out) EXPECT_EQ(v, 0.0f);
    // With this view the same stored values read differently: the code becomes 1 and the amount 70
    // / 100 = 0.7, where the first read gave 3 and 0.
    ctx.values[ID("viewMode")] = Value(std::int32_t(1));
    s = readKeyState(ctx);
    EXPECT_EQ(s.spillCode, 1);
    EXPECT_FLOAT_EQ(s.spillAmount, 0.7f);
}

TEST(CorvaleUi, WriteBackTruncatesTheBackingColour) {
    test::RecordingUiContext ctx;
    // Each channel is scaled by 65536, truncated and capped at 65535, then divided by 65535: 0.1
    // gives 6553.6, so 6553, and 1.0 is capped and returns as exactly 1. The alpha of 0.3 is
    // replaced by 1.
    ctx.values[ID("backgroundColor")] = Value(Pixel{0.5f, 1.0f, 0.1f, 0.3f});
    writeKeyerData(readKeyState(ctx), ctx);
    Pixel const c = ctx.values[ID("backgroundColor")].toPixel();
    EXPECT_FLOAT_EQ(c.r, 32768.0f / 65535.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 6553.0f / 65535.0f);
    EXPECT_EQ(c.a, 1.0f);
    // Key data is stored although the context held none before.
    EXPECT_TRUE(storedData(ctx));
}

// Engine pixels through the engine's conversion: each component v of the picture's float form
// becomes trunc(min(v x 65536, 65535)).
struct PixeliCase {
    char const* name;
    Image::Format format;
    Image::ChannelMask mask;
};

PixeliCase const kPixeli[] = {
    {"float", Image::kFormat_Float, Image::kChannelMask_RGBA},
    {"half", Image::kFormat_Half, Image::kChannelMask_RGBA},
    {"bytes", Image::kFormat_UInt8, Image::kChannelMask_RGBA},
    {"rgbFloat", Image::kFormat_Float, Image::kChannelMask_RGB},
};

int const pixeli = test::cases("CorvaleUi", "PixeliImage", kPixeli, [](PixeliCase const& c) {
    CpuEngine engine;
    boost::intrusive_ptr<Image> source = greenScreen();
    source->dod = Box(0, 0, 64, 1);  // one row: the calling thread converts it alone
    source = engine.convert(source, c.format, c.mask);
    // The expected values come from the already converted picture, so the precision lost in bytes
    // or half floats counts on both sides.
    boost::intrusive_ptr<Image> const floats = engine.convert(source, Image::kFormat_Float, Image::kChannelMask_RGBA);
    boost::intrusive_ptr<Image> const p = toPixeliImage(source);
    ASSERT_EQ(p->format, Image::kFormat_UInt16);
    ASSERT_EQ(p->dod, source->dod);
    if (c.mask != Image::kChannelMask_RGBA) {
        EXPECT_EQ(p->alphaType, Image::ALPHA_OPAQUE);
    }
    std::vector<corvale::pixeli> const rows = toPixeliRows(*source);
    for (int x = 0; x < 64; ++x) {
        float const* f = floats->row<float>(0) + 4 * x;
        std::uint16_t const* o = p->row<std::uint16_t>(0) + 4 * x;
        for (int k = 0; k < 4; ++k) {
            double const v = double(f[k]) * 65536.0;
            // The limits come before the cast, since a value outside the 16-bit range has no
            // defined conversion: 1.0 scales to 65536 and must end as 65535.
            std::uint16_t const expected = v <= 0 ? 0 : std::uint16_t(std::min(std::floor(v), 65535.0));
            EXPECT_EQ(o[k], expected) << x << " " << k;
        }
        EXPECT_EQ(rows[x].g, o[1]);
    }
});

}  // namespace
}  // namespace fxx::corvaleUi_test
