// The audio visualiser: its declarations and UI rules, the arithmetic of its audio request and
// markers, and renders on the CPU against an oracle built from the spectrum's and the drawing's
// own references (the spectrum checked against a direct transform, the drawing against a naive
// evaluation, in their tests).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "AudioVisRender.h"
#include "audio/vis/AudioDraw.h"
#include "audio/vis/AudioSpectrum.h"
#include "audio/vis/AudioVisPlan.h"
#include "core/Host.h"
#include "core/ResourceProvider.h"
#include "framework/Caps.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/ResourceManager.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "ui/Overlay.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::audioVis_test {
namespace {

// A host reduced to a name and flags, the two things the declaration tests vary. The name is kept
// as a pointer, so the string has to outlive the host; the tests pass literals.
class NamedHost : public Host {
public:
    NamedHost(char const* name, std::uint32_t flags) : name_(name), flags_(flags) {}
    ID name() const override { return ID(name_); }
    std::uint32_t flags() const override { return flags_; }
    // Every capability query is answered with no, so what the operator declares can depend on
    // nothing here but the name and the flags.
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    char const* name_;
    std::uint32_t flags_;
};

// The operator together with the context that recorded its init, so that a test can read the
// declarations and then ask the same operator for its UI definition.
struct Declared {
    boost::intrusive_ptr<Operator> op;
    test::RecordingInitContext ctx;
};

// Creates and initialises the operator against the given host, which may be null. The context
// keeps the host's address, so the host has to outlive the result. A failed init is reported but
// still returns the object, and the caller's own checks then run on whatever was recorded.
std::unique_ptr<Declared> declare(Host const* host) {
    auto d = std::make_unique<Declared>();
    d->op.reset(Operator::create("audioVis"));
    d->ctx.hostPtr = host;
    // The scope is open while init runs and closes when this function returns.
    Operator::InitScope scope(*d->op);
    EXPECT_TRUE(d->op->init(d->ctx));
    return d;
}

TEST(AudioVis, DeclaresItsParametersAndGroups) {
    NamedHost const fxplug("fxplug", 1);
    auto const d = declare(&fxplug);
    test::RecordingInitContext const& c = d->ctx;
    // Zero open groups after init means that each group begun was also ended; one left open would
    // swallow the parameters declared after it.
    EXPECT_EQ(c.openGroups(), 0u);
    ASSERT_EQ(c.inputs.size(), 2u);
    EXPECT_EQ(c.inputs[1].id, ID("audio"));
    EXPECT_EQ(c.inputs[1].definition.dataType, PortDef::kDataType_Audio);
    struct Row {
        char const* id;
        Value value;
    };
    // Defaults are compared as text, which lets one table hold strings, indices, floats and
    // booleans. A default of another type that prints the same would pass too.
    for (Row const& r : {Row{"av.audioPath", Value(String("audio"))}, Row{"domain", Value(std::uint32_t(1))},
                         Row{"displayStyle", Value(std::uint32_t(1))}, Row{"resolution", Value(std::uint32_t(2))},
                         Row{"waveform.duration", Value(33.0f)}, Row{"spectrum.highBand", Value(2000.0f)},
                         Row{"background.mode", Value(std::uint32_t(2))}, Row{"gradient.enable", Value(true)}}) {
        auto const* p = c.parameter(ID(r.id));
        ASSERT_TRUE(p) << r.id;
        EXPECT_EQ(p->definition.defaultValue.toString().str(), r.value.toString().str()) << r.id;
    }
    // The spectrum group is "audioOptions" although its parameters start with "spectrum.".
    EXPECT_EQ(c.parameter(ID("spectrum.minDB"))->groups.back(), ID("audioOptions"));
    EXPECT_EQ(c.parameter(ID("gradient.grad.ul"))->groups.back(), ID("gradient.grad"));
    EXPECT_EQ(c.parameter(ID("background.gradient.grad.ll"))->groups.back(), ID("background.gradient.grad"));
    // The group cannot be derived from the id: "color1.color" sits in the group
    // "background.gradient.gradient", while the corner "grad.ll" above sits in one named like its
    // own prefix.
    EXPECT_EQ(c.parameter(ID("background.gradient.color1.color"))->groups.back(), ID("background.gradient.gradient"));
    // Forwarded children: everything of "mirror", "polarWarp" and "dveV2" but "filter", the glow
    // without its matte and view, the ten basic colour corrections.
    EXPECT_TRUE(c.parameter(ID("mirror.angle")));
    EXPECT_TRUE(c.parameter(ID("polarWarp.angle")));
    EXPECT_FALSE(c.parameter(ID("polarWarp.filter")));
    EXPECT_TRUE(c.parameter(ID("dve.rotate")));
    EXPECT_FALSE(c.parameter(ID("dve.filter")));
    EXPECT_TRUE(c.parameter(ID("filmGlow.glowRadius")));
    EXPECT_EQ(c.parameter(ID("filmGlow.glowRadius"))->definition.defaultValue.toFloat(), 25.0f);
    EXPECT_FALSE(c.parameter(ID("filmGlow.view")));
    EXPECT_FALSE(c.parameter(ID("filmGlow.matteLayer")));
    EXPECT_TRUE(c.parameter(ID("cc.blue")));
    EXPECT_FALSE(c.parameter(ID("cc.tintAmount")));
    // Hidden, keeping their defaults.
    EXPECT_TRUE(c.parameter(ID("taper.amount"))->definition.flags & ParamDef::kFlag_Hidden);
    // The flag is tested as a bit, so other flags may be set beside it.
    EXPECT_TRUE(c.parameter(ID("peakHold.falloff.mode"))->definition.flags & ParamDef::kFlag_Hidden);
}

TEST(AudioVis, HostsHideTheSourceParameters) {
    struct Case {
        char const* name;
        std::uint32_t flags;
        bool path, folder, channel;
    };
    // The booleans say what is hidden, not what is shown. The first two hosts share a name and
    // differ in flags alone, which turns nothing hidden into all three hidden; the third, with no
    // flags, hides the watch folder but keeps the path and the channel.
    for (Case const& k : {Case{"fxplug", 1, false, false, false}, Case{"fxplug", 0x20000000, true, true, true},
                          Case{"ae", 0, false, true, false}}) {
        SCOPED_TRACE(k.name);
        NamedHost const host(k.name, k.flags);
        auto const d = declare(&host);
        auto hidden = [&](char const* id) { return (d->ctx.parameter(ID(id))->definition.flags & ParamDef::kFlag_Hidden) != 0; };
        EXPECT_EQ(hidden("av.audioPath"), k.path);
        EXPECT_EQ(hidden("av.watchFolder"), k.folder);
        EXPECT_EQ(hidden("channel"), k.channel);
    }
}

// The enabled set after an update of every declared parameter, over these values.
std::map<ID, bool> enabledSet(Declared const& d, ValueMap const& changes) {
    // Defaults go in first and the changes over them, so a case names just what differs from a
    // fresh effect. Each declared parameter is then updated once, in the order of declaration. The
    // result holds the ids whose enabled state was set during those updates; an id missing from it
    // was not decided by any rule.
    test::RecordingUiContext ui;
    for (auto const& p : d.ctx.parameters) ui.values[p.id] = p.definition.defaultValue;
    for (auto const& [id, v] : changes) ui.values[id] = v;
    // The definition comes from the operator itself, so the declared object has to stay alive
    // while it is used.
    UiDefinition const* def = d.op->uiDef();
    EXPECT_TRUE(def);
    for (auto const& p : d.ctx.parameters) def->update(p.id, ui);
    return ui.enabled;
}

// Both lists need the id to be present in the map: a parameter that no rule touches fails whether
// it is expected on or off.
TEST(AudioVis, UiRules) {
    auto const d = declare(nullptr);
    struct Case {
        char const* name;
        ValueMap values;
        std::vector<char const*> on, off;
    };
    auto idx = [](int i) { return Value(std::uint32_t(i)); };
    // Several cases set a switch whose group is overruled by another choice. In "waveform" peak
    // hold is switched on, yet its switch and its settings are expected off because the domain is
    // 0; in "bars" the dot style is 2, yet the roundness stays on because the display style is 0.
    std::vector<Case> const cases = {
        {"fresh",
         {},
         {"spectrum.lowBand", "peakHold.enable", "gradient.color1.color", "roundness", "width", "height", "density", "dotStyle",
          "background.color", "background.applyMode", "mirror.enable", "dve.enable"},
         {"waveform.style", "waveform.duration", "peakHold.scale", "peakHold.color", "background.gradient.color1.color",
          "background.gradient.grad.type", "taper.relative", "mirror.angle", "dve.rotate", "filmGlow.glowRadius"}},
        {"bars",
         {{ID("displayStyle"), idx(0)}, {ID("dotStyle"), idx(2)}},
         {"roundness", "width"},
         {"dotStyle", "taper.enable", "taper.relative", "height", "density"}},
        {"dots of circles",
         {{ID("dotStyle"), idx(2)}, {ID("peakHold.enable"), Value(true)}},
         {"height", "density", "peakHold.scale", "peakHold.scaleY"},
         {"roundness", "width", "peakHold.scaleX"}},
        {"waveform",
         {{ID("domain"), idx(0)}, {ID("peakHold.enable"), Value(true)}},
         {"waveform.style", "waveform.offset"},
         {"peakHold.enable", "peakHold.scale", "peakHold.color", "spectrum.minDB"}},
        {"background none",
         {{ID("background.mode"), idx(0)}},
         {"background.mode"},
         {"background.color", "background.applyMode", "background.gradient.color2.color"}},
        {"background source", {{ID("background.mode"), idx(1)}}, {"background.applyMode"}, {"background.color", "background.gradient.grad.ul"}},
        {"background gradient", {{ID("background.mode"), idx(3)}}, {"background.gradient.grad.ul", "background.applyMode"}, {"background.color"}},
        {"looks on",
         {{ID("mirror.enable"), Value(true)}, {ID("dve.enable"), Value(true)}, {ID("taper.enable"), Value(true)}},
         {"mirror.angle", "dve.rotate", "taper.relative"},
         {"filmGlow.glowRadius"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recording context is filled for every case, so no value or enabled state carries
        // over from the case before; the declared operator is shared.
        std::map<ID, bool> const e = enabledSet(*d, c.values);
        for (char const* id : c.on) EXPECT_TRUE(e.count(ID(id)) && e.at(ID(id))) << id << " should be enabled";
        for (char const* id : c.off) EXPECT_TRUE(e.count(ID(id)) && !e.at(ID(id))) << id << " should be disabled";
    }
}

TEST(AudioVis, ChangesAskForTheDependentUpdates) {
    auto const d = declare(nullptr);
    test::RecordingUiContext ui;
    // Both changes write to one transcript, so the order of the two calls is part of what is
    // compared below.
    d->op->uiDef()->changed(ID("domain"), ui);
    d->op->uiDef()->changed(ID("displayStyle"), ui);
    std::vector<std::string> updates;
    // Just the entries that begin with "update " count, and those 7 characters are cut off to
    // leave the id or the pattern.
    for (std::string const& t : ui.transcript)
        if (t.rfind("update ", 0) == 0) updates.push_back(t.substr(7));
    std::vector<std::string> const want = {"waveform.*", "spectrum.*", "peakHold.*", "dotStyle", "taper.*"};
    // The first five updates have to match in order, and more may follow. Taking the smaller of
    // the two sizes keeps the range inside the list when fewer arrived, and the comparison then
    // fails on the length.
    EXPECT_EQ(std::vector<std::string>(updates.begin(), updates.begin() + std::min(updates.size(), want.size())), want);
    // The definition hands out a raw pointer, which the test owns from here on.
    std::unique_ptr<Overlay> const overlay(d->op->uiDef()->overlay());
    auto const* proxy = dynamic_cast<ScopedOverlayProxy const*>(overlay.get());
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->prefix(), ID("dve"));
    EXPECT_TRUE(proxy->target());
    // The transform control acts only while the global transform is on.
    test::RecordingUiContext off, on;
    // Two contexts that differ in this one value show that the proxy reads the switch from the
    // context it is given.
    off.values[ID("dve.enable")] = Value(false);
    on.values[ID("dve.enable")] = Value(true);
    EXPECT_FALSE(proxy->isEnabled(off));
    EXPECT_TRUE(proxy->isEnabled(on));
}

TEST(AudioVis, RequestArithmetic) {
    // Frequency, 25 fps, N 64: one frame of 1764 samples, step 27, starting at the render time.
    audiovis::RequestPlan const f = audiovis::plan(true, 50, 25, 1.0 / 25, 0, 0, 64);
    // One frame is 44100 / 25 = 1764 samples. Spread over 64 columns that is 27.56, cut to a step
    // of 27, so 64 steps cover 1728 samples and the last 36 lie past them. The time is 50 / 25 = 2
    // s.
    EXPECT_EQ(f.window, 1764);
    EXPECT_EQ(f.step, 27);
    EXPECT_EQ(f.samples, 1764);
    EXPECT_NEAR(f.time, 2.0, 1e-6);
    // Waveform 10 ms, N 512: 512 samples, step 1, starting 5 ms before the render time.
    audiovis::RequestPlan const w = audiovis::plan(false, 50, 25, 0.010, 0, 0, 512);
    // 10 ms is 441 samples, fewer than the 512 columns, so the window grows to 512 to give each
    // column a sample of its own. The start is still centred on the 10 ms asked for, 2 - 0.005 =
    // 1.995, and not on the longer window, which would give about 1.9942.
    EXPECT_EQ(w.window, 512);
    EXPECT_EQ(w.step, 1);
    EXPECT_EQ(w.r, 0);
    EXPECT_NEAR(w.start, 1.995, 1e-6);
    // Peak hold 0.5 s at 25 fps: 12 frames held, 13 windows from 0.5 s early.
    audiovis::RequestPlan const h = audiovis::plan(true, 50, 25, 1.0 / 25, 0, 0.5, 64);
    // 0.5 s at 25 frames per second is 12.5 frames, cut to 12, and the current frame makes 13
    // windows. The request starts the full 0.5 s early, at 2 - 0.5 = 1.5 s, and not 12 frames
    // early, which would be 1.52 s.
    EXPECT_EQ(h.held, 12);
    EXPECT_EQ(h.copies, 13);
    EXPECT_EQ(h.samples, 13 * 1764);
    EXPECT_NEAR(h.time, 1.5, 1e-6);
    // The waveform's start moves back onto a multiple of step.
    audiovis::RequestPlan const m = audiovis::plan(false, 7, 25, 0.033, 0.0011, 0, 64);
    // The shift has to be non-zero here or the case would show nothing, and it stays below one
    // step. The r samples are added to the request, so moving the start back does not shorten the
    // window.
    EXPECT_GT(m.r, 0);
    EXPECT_LT(m.r, m.step);
    EXPECT_EQ((std::int64_t(std::trunc(double(m.start) * 44100)) - m.r) % m.step, 0);
    EXPECT_EQ(m.samples, m.window + m.r);
}

TEST(AudioVis, WaveformSamplePositions) {
    std::vector<float> s(100);
    // Every sample equals its index, so a column's mean reads directly as the position it was
    // taken from.
    for (int i = 0; i < 100; ++i) s[std::size_t(i)] = float(i);
    // Shifted (r ≠ 0): column 0 is the mean of samples step − 1, step, step + 1; else of 0, 0, 1.
    std::vector<float> const a = audiovis::waveformValues(s.data(), 100, 100.0 / 44100, 44100, 8, 10, true);
    // With a step of 10, column 0 averages samples 9, 10 and 11, and column 7 averages 79, 80 and
    // 81, which still fit in the 100 samples.
    EXPECT_FLOAT_EQ(a[0], 10.0f);
    EXPECT_FLOAT_EQ(a[7], 80.0f);
    std::vector<float> const b = audiovis::waveformValues(s.data(), 100, 100.0 / 44100, 44100, 8, 10, false);
    // Unshifted, column 0 is centred on sample 0, and its missing left neighbour is replaced by
    // sample 0 itself: (0 + 0 + 1) / 3. Column 1 is then centred on sample 10, where the shifted
    // call had column 0.
    EXPECT_FLOAT_EQ(b[0], 1.0f / 3);
    EXPECT_FLOAT_EQ(b[1], 10.0f);
}

TEST(AudioVis, SolidTestAndMarkers) {
    // The cases sit on both sides of the limits: 256 against 64 with all else equal, 1.0 against
    // 0.99 in the fourth argument at 128, and 0.01 instead of 0 in the second argument, which is
    // enough to refuse even at 256.
    EXPECT_TRUE(audiovis::solid(256, 0, 1.0f, 0.5f, 0, 0));
    EXPECT_FALSE(audiovis::solid(64, 0, 1.0f, 0.5f, 0, 0));
    EXPECT_TRUE(audiovis::solid(128, 0, 1.0f, 1.0f, 1, 0));
    EXPECT_FALSE(audiovis::solid(128, 0, 1.0f, 0.99f, 1, 0));
    EXPECT_FALSE(audiovis::solid(256, 0.01f, 1.0f, 1.0f, 0, 0));
    std::vector<float> held = {0.5f, 0.9f, 0.0f}, cur = {0.5f, 0.5f, 0.0f};
    // The held values are changed in place. The first equals the current value, 0.5 of 64 units =
    // 32, and drops by one to 31 / 64. The last is zero in both lists and has to stay zero instead
    // of falling to -1 / 64.
    audiovis::placeMarkers(held, cur, 1.0f, 64);
    EXPECT_FLOAT_EQ(held[0], 31.0f / 64);  // one unit below the top cell
    EXPECT_FLOAT_EQ(held[1], 0.9f);        // higher: where it was held
    EXPECT_FLOAT_EQ(held[2], 0.0f);
}

TEST(AudioVis, MissingAudioMessages) {
    EXPECT_EQ(audiovis::missingAudioMessage(4, String("/a/b.wav"), String("/w")).str(),
              "External file not found at the previous location:\n<ls=1.0><i>/a/b.wav</i></ls>\n"
              "External file not found in the watch folder:\n<ls=1.0><i>/w</i></ls>\n"
              "Please reselect the external file or set the Watch Folder to an alternate search path.");
    // This status names no file, so the empty path and folder leave no trace in the text.
    EXPECT_EQ(audiovis::missingAudioMessage(2, String(), String()).str(), "Please select an audio layer");
    // A status without a message gives an empty string even when a path and a folder are passed.
    EXPECT_EQ(audiovis::missingAudioMessage(9, String("x"), String("y")).length(), 0);
}

// The size 192 × 108 is repeated as plain numbers in the loops and the drawing parameters below,
// so it cannot change here alone. A test that compares the output with its source keeps one
// picture for both.
boost::intrusive_ptr<Image> sourceFrame() { return test::picture({192, 108}, 3); }

// Reads one component, 0 to 3 for red, green, blue and alpha, without a bounds check. The picture
// has to be four-channel float, as renderVis returns it; another format would be read as nonsense.
float at(Image const& im, int x, int y, int c) { return reinterpret_cast<float const*>(im.pixel(x, y))[c]; }

TEST(AudioVisRender, LayerOverTransparentBlackMatchesTheOracle) {
    // "None", no gradient, a plain colour: the frame is the drawing premultiplied, pixel for pixel
    // the drawing function over the spectrum the spectrum operator gives for this frame.
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Audio> const audio = audiovis::test::tones(1.0, {{200, 0.4}, {900, 0.2}});
    Pixel const colour{1.0f, 0.5f, 0.25f, 1.0f};
    // The display style goes both into the effect's parameters and into the choice of the
    // reference kernel, so each pass compares like with like.
    for (int display : {0, 1, 2}) {
        SCOPED_TRACE(display);
        ValueMap const v{{ID("background.mode"), Value(std::uint32_t(0))},
                         {ID("gradient.enable"), Value(false)},
                         {ID("color"), Value(colour)},
                         {ID("displayStyle"), Value(std::uint32_t(display))}};
        boost::intrusive_ptr<Image> const out = audiovis::test::renderVis(v, audio, sourceFrame(), *cpu, 10);
        ASSERT_TRUE(out);
        // The request at frame 10 starts at 0.4 s; the host's answer here is the whole second from 0,
        // so the spectrum's window starts 0.4 s into it.
        ops::AudioFFT::Params q;
        // The boosts are set to the neutral factor 1. The other fields keep the operator's own
        // defaults, so the comparison also depends on the visualiser passing on the same values
        // for them.
        q.subBassBoost = q.bassBoost = q.midBoost = q.trebleBoost = 1.0f;
        // Frame 10 at 25 per second is 0.4 s, and 0.4 × 44100 = 17640 is the offset of the
        // window's first sample in the one-second tone.
        std::vector<float> const bands = audiofft::analyse(q, 44100, audio->data(), audio->descriptor.sampleCount, 17640);
        // The count has to be asserted before drawing, because the parameters below announce 32
        // values behind a bare pointer; a shorter list would be read past its end.
        ASSERT_EQ(bands.size(), 32u);
        audiovis::DrawParams d;
        // This points into the list of bands, which therefore has to live, unresized, until the
        // last pixel is shaded.
        d.values = bands.data();
        d.samples = 32;
        d.imageSize[0] = 192;
        d.imageSize[1] = 108;
        // Width and height restate the effect's defaults as the drawing receives them, the width
        // scaled by 1.02. A change of either default has to be made here as well.
        d.width = 0.5f * 1.02f;
        d.height = 0.25f;
        d.color = colour;
        d.showPeak = display == 2 ? 1.0f : 0.0f;
        audiovis::Kernel const& k = audiovis::kernel(audiovis::kernelName(1, 0, display, 0, false));
        double worst = 0;
        int drawn = 0;
        for (int y = 0; y < 108; ++y)
            for (int x = 0; x < 192; ++x) {
                Pixel const p = audiovis::shadePixel(k, d, float(x), float(y));
                // The drawing function returns straight colour, while renderVis returns
                // premultiplied colour, so the reference is multiplied by its alpha before the
                // comparison.
                float const want[4] = {p.r * p.a, p.g * p.a, p.b * p.a, p.a};
                for (int c = 0; c < 4; ++c) worst = std::max(worst, double(std::fabs(at(*out, x, y, c) - want[c])));
                drawn += p.a > 0.5f;
            }
        EXPECT_LT(worst, 1e-5);
        // A blank output would agree with a blank reference; more than 100 covered pixels rule
        // that out.
        EXPECT_GT(drawn, 100);
    }
}

// The pre-transform moves the layer before it turns it about the frame's centre: position
// (0.25, 0) then a quarter turn lands where the turn followed by a move of R·P (a quarter of the
// width, downwards) lands, which the global transform (the move after the turns) gives. The two
// differ where the turned layer left the frame before the global move brought it back, so rows
// from the moved top edge on (and the filter's reach of 2) are compared.
TEST(AudioVisRender, ThePreTransformMovesBeforeItTurns) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Audio> const audio = audiovis::test::tones(1.0, {{200, 0.4}, {900, 0.2}});
    ValueMap base{{ID("background.mode"), Value(std::uint32_t(0))}, {ID("localDVE.rotate"), Value(90.0f)}};
    ValueMap pre = base, global = base, after = base;
    pre[ID("localDVE.position")] = Value(Point2D{0.25f, 0});
    global[ID("dve.enable")] = Value(true);
    // Positions are fractions of the frame, of its width in x and of its height in y. A quarter of
    // the width is 48 pixels, and the quarter turn makes that a vertical move, so it is written as
    // 48 / 108 of the height.
    global[ID("dve.position")] = Value(Point2D{0, 0.25f * 192 / 108});
    after[ID("dve.enable")] = Value(true);
    // The counter-example: the same (0.25, 0) applied after the turn moves the layer sideways
    // instead of down, and has to give a different picture.
    after[ID("dve.position")] = Value(Point2D{0.25f, 0});
    boost::intrusive_ptr<Image> const a = audiovis::test::renderVis(pre, audio, sourceFrame(), *cpu, 10);
    boost::intrusive_ptr<Image> const b = audiovis::test::renderVis(global, audio, sourceFrame(), *cpu, 10);
    boost::intrusive_ptr<Image> const c = audiovis::test::renderVis(after, audio, sourceFrame(), *cpu, 10);
    ASSERT_TRUE(a && b && c);
    double worst = 0, drawn = 0, moved = 0;
    // Row 48 is the top edge moved down by a quarter of the width; starting 3 rows below it clears
    // the filter's reach of 2 with one row to spare.
    for (int y = 48 + 3; y < 108; ++y)
        for (int x = 0; x < 192; ++x)
            for (int k = 0; k < 4; ++k) {
                worst = std::max(worst, double(std::fabs(at(*a, x, y, k) - at(*b, x, y, k))));
                // Alpha is added once for each of the four components, so a fully covered pixel
                // counts 4 and the limit of 50 means about 13 such pixels.
                drawn += at(*a, x, y, 3);
                moved += std::fabs(at(*a, x, y, k) - at(*c, x, y, k));
            }
    EXPECT_LT(worst, 1e-4);
    EXPECT_GT(drawn, 50.0);
    EXPECT_GT(moved, 50.0);  // the order matters
}

TEST(AudioVisRender, NoSpectrumGivesTheBackgroundAlone) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Audio> const audio = audiovis::test::tones(1.0, {{300, 0.5}});
    boost::intrusive_ptr<Image> const src = sourceFrame();
    Pixel const solid{0.2f, 0.4f, 0.6f, 1.0f};
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        // Equal low and high bands leave an empty frequency range, so there is no column to draw
        // although the audio itself is loud.
        ValueMap const v{{ID("spectrum.lowBand"), Value(500.0f)}, {ID("spectrum.highBand"), Value(500.0f)},
                         {ID("background.mode"), Value(std::uint32_t(mode))}, {ID("background.color"), Value(solid)}};
        boost::intrusive_ptr<Image> const out = audiovis::test::renderVis(v, audio, src, *cpu);
        ASSERT_TRUE(out);
        double worst = 0;
        // Every third row and column is enough for a flat or copied background, and 108 and 192
        // both divide by 3, which gives 36 × 64 sampled pixels.
        for (int y = 0; y < 108; y += 3)
            for (int x = 0; x < 192; x += 3)
                for (int c = 0; c < 4; ++c) {
                    // Mode 1 expects the source, mode 2 the colour, and modes 0 and 3 transparent
                    // black, so the gradient background is not drawn here either. The colour is
                    // read as four floats in a row starting at its red; its alpha is 1, so
                    // straight and premultiplied values are the same.
                    float const want = mode == 1 ? at(*src, x, y, c) : mode == 2 ? (&solid.r)[c] : 0.0f;
                    worst = std::max(worst, double(std::fabs(at(*out, x, y, c) - want)));
                }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(AudioVisRender, WithoutSamplesTheSourceIsHandedOn) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Image> const src = sourceFrame();
    for (bool empty : {false, true}) {
        // Two ways of having no samples: a null answer leaves the input "audio" unset, while a
        // default-constructed buffer is set as the input but holds nothing.
        boost::intrusive_ptr<Audio> const answer = empty ? boost::intrusive_ptr<Audio>(new Audio) : nullptr;
        boost::intrusive_ptr<Image> const out = audiovis::test::renderVis({}, answer, src, *cpu);
        ASSERT_TRUE(out);
        double worst = 0;
        for (int y = 0; y < 108; ++y)
            for (int x = 0; x < 192; ++x)
                for (int c = 0; c < 4; ++c) worst = std::max(worst, double(std::fabs(at(*out, x, y, c) - at(*src, x, y, c))));
        // Exact equality is asked for, since any blending or filtering on the way would leave at
        // least rounding differences.
        EXPECT_EQ(worst, 0.0);
    }
}

TEST(AudioVisRender, AStatusDrawsItsMessageOverTheSource) {
    FileResourceProvider provider;
    // The manager is built on the provider and declared after it, so it is destroyed first.
    ResourceManager resources{provider, String(test::sourceRoot() + "/resources")};
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Image> const src = sourceFrame();
    Audio::Descriptor d;
    // The answer carries a status and a path but no samples. What separates it from the empty
    // buffer of the previous test, which hands the source on unchanged, is the status and its
    // message.
    d.status = 3;
    d.message = String("/a/b.wav");
    boost::intrusive_ptr<Audio> const answer(new Audio(d));
    boost::intrusive_ptr<Image> const out = audiovis::test::renderVis({}, answer, src, *cpu, 10, &resources);
    ASSERT_TRUE(out);
    int changed = 0;
    // Looking at green alone is enough to count changed pixels, and the threshold of 1e-3 keeps
    // rounding out of the count.
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x) changed += std::fabs(at(*out, x, y, 1) - at(*src, x, y, 1)) > 1e-3f;
    EXPECT_GT(changed, 100);  // the message's picture over the source
}

TEST(AudioVisRender, BlendModeAndSpectrumChildSettings) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    boost::intrusive_ptr<Audio> const audio = audiovis::test::tones(2.0, {{300, 0.5}});
    // The spies are in place before the render, since they report the calls made while it runs,
    // along with the values of the parameters named here.
    test::ChildSpy composite("alphaComposite", {"mode"});
    test::ChildSpy fft("audio_fft", {"resolution", "bassBoost", "highBand"});
    ValueMap const v{{ID("background.applyMode"), Value(std::uint32_t(22))},
                     {ID("resolution"), Value(std::uint32_t(3))},
                     {ID("spectrum.bassBoost"), Value(250.0f)},
                     {ID("spectrum.highBand"), Value(4000.0f)},
                     {ID("peakHold.enable"), Value(true)}};
    // Frame 30 is at 1.2 s, so the look-back of 0.5 s begins at 0.7 s and stays inside the
    // two-second tone.
    ASSERT_TRUE(audiovis::test::renderVis(v, audio, sourceFrame(), *cpu, 30));
    auto const calls = composite.calls();
    ASSERT_FALSE(calls.empty());
    // The menu index and the child's mode are different numbers: index 22 arrives as 23, so the
    // index cannot be passed straight through. The last composite call is the one examined.
    EXPECT_EQ(calls.back().at("mode").toInt(), 23);  // "Stencil" is blend mode 23
    // Peak hold 0.5 s at 25 fps: the spectrum runs 12 + 2 times, with the visualiser's settings.
    auto const runs = fft.calls();
    // This is one run more than the 13 windows that the request plan counts for the same hold time
    // and frame rate. The count is asserted first because front() needs a list that is not empty.
    ASSERT_EQ(runs.size(), 14u);
    EXPECT_EQ(runs.front().at("resolution").toInt(), 3);
    // The boost is a percentage on the visualiser and a factor on the child, 250 / 100 = 2.5,
    // while the resolution index and the band limit pass unchanged.
    EXPECT_FLOAT_EQ(runs.front().at("bassBoost").toFloat(), 2.5f);
    EXPECT_FLOAT_EQ(runs.front().at("highBand").toFloat(), 4000.0f);
}

}  // namespace
}  // namespace fxx::audioVis_test
