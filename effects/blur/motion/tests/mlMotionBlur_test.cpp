// The Motion Blur ML effect: its declarations and enabled sets, the settings it reads, the UV-layer
// and learned flows (the latter from the flow store), the direction strategies, the error picture,
// the frames it asks for and its conformance table. Warp references are the warp of FlowRender.h,
// itself held against a naive loop (FlowRender_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "core/ResourceProvider.h"
#include "effects/blur/motion/FlowCache.h"
#include "effects/blur/motion/FlowRender.h"
#include "effects/blur/motion/MotionBlurML.h"
#include "effects/blur/motion/tests/MotionBlurSupport.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/ResourceManager.h"
#include "imaging/DomainTransform.h"
#include "ml/host/MLImage.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"

namespace fxx::mlMotionBlur_test {
namespace {

using test::Clip;
using test::Effect;
using test::ImagePtr;
using test::Request;

// Tests that compare against a reference warp mostly run at this size. At 48 pixels wide,
// uvLayer's full-scale motion is 48 / 1920 * 50 = 1.25 pixels, so the motions used below stay a
// few pixels long at most.
Size const kFrame{48, 32};
Box const kBox(0, 0, 48, 32);

// Initialising this constant runs the lambda, so the table is registered during static
// initialisation, outside any TEST body. Each row is a name and the parameters it overrides; the
// first overrides nothing and so covers the effect's defaults, and the others set sourceMode 1 to
// take their motion from the UV layer.
int const conformance = [] {
    test::Conformance c{"mlMotionBlur",
                        {{"learned_fallback", {}},
                         {"uv_forward", {{"sourceMode", Value(std::int32_t(1))}, {"motionBlur.samples", Value(std::int32_t(9))}}},
                         {"uv_reverse_smooth",
                          {{"sourceMode", Value(std::int32_t(1))},
                           {"motionBlur.direction", Value(std::int32_t(3))},
                           {"motionBlur.uvSmoothness", Value(30.0)},
                           {"motionBlur.edgeMode", Value(std::int32_t(0))}}},
                         {"uv_both_premix", {{"sourceMode", Value(std::int32_t(1))}, {"motionBlur.direction", Value(std::int32_t(1))}}},
                         {"uv_both_mixed", {{"sourceMode", Value(std::int32_t(1))}, {"motionBlur.direction", Value(std::int32_t(0))}}},
                         {"uv_vectors",
                          {{"sourceMode", Value(std::int32_t(1))},
                           {"outputMode", Value(std::int32_t(3))},
                           {"motionBlur.vecDensity", Value(std::int32_t(4))},
                           {"motionBlur.speedScale", Value(40.0)}}},
                         {"uv_speed", {{"sourceMode", Value(std::int32_t(1))}, {"outputMode", Value(std::int32_t(4))}}},
                         {"uv_colorized", {{"sourceMode", Value(std::int32_t(1))}, {"outputMode", Value(std::int32_t(2))}}},
                         {"uv_map_clamped",
                          {{"sourceMode", Value(std::int32_t(1))},
                           {"outputMode", Value(std::int32_t(1))},
                           {"motionBlur.clampDisplace", Value(true)},
                           {"motionBlur.maxDisplace", Value(20.0)}}}}};
    c.inputs = {{"input"}, {"source"}};
    // The flow kernels and the host rows agree to float rounding; the arrows' soft edges to the
    // trigonometry's rounding.
    c.tolerance = 1e-4;
    return test::addConformance(c);
}();

// Each call makes a new engine owned by the returned pointer. Tests that store engine.get() in a
// context must keep that pointer in a local until the last eval, while a temporary as in asFlow
// lasts just to the end of its full expression.
boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// ---- declarations and the user interface ----

TEST(MotionBlurML, DeclaresTheHostsParametersWithTheirDefaults) {
    // The operator is initialised against a recording context instead of a host, so what it
    // declares can be read back in order. The ids are compared as a vector, which means that
    // moving a parameter fails the test just as adding or removing one does.
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("mlMotionBlur"));
    ASSERT_TRUE(op);
    op->init(ctx);
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "sourceMode", "modelNum", "deInterlace", "outputMode", "source", "motionBlur.direction",
                       "motionBlur.mix", "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias",
                       "motionBlur.samples", "motionBlur.suppressLowMotion", "motionBlur.limitMotion", "motionBlur.maxMotion",
                       "motionBlur.edgeMode", "motionBlur.smoothness", "motionBlur.maxDisplace", "motionBlur.clampDisplace",
                       "motionBlur.uvSmoothness", "motionBlur.uvInvertY", "motionBlur.vecDensity", "motionBlur.vecColor",
                       "motionBlur.speedScale"}));
    // "source" is expected twice: as the fifth parameter above and as the second input here.
    ASSERT_EQ(ctx.inputs.size(), 2u);
    EXPECT_EQ(ctx.inputs[1].id.str(), "source");
    // Returns a copy of the recorded definition, so the checks below read it without holding on to
    // the context's entry.
    auto def = [&](char const* id) { return ctx.parameter(ID(id))->definition; };
    EXPECT_EQ(def("modelNum").defaultValue.toInt(), 1);  // the second model
    EXPECT_EQ(def("sourceMode").defaultValue.toInt(), 0);
    EXPECT_EQ(def("outputMode").defaultValue.toInt(), 0);
    EXPECT_EQ(def("motionBlur.direction").defaultValue.toInt(), 2);
    EXPECT_EQ(def("motionBlur.shutterTime").defaultValue.toDouble(), 180);
    // In degrees. With the shutter time of 180 this gives the warps below their usual phase of -90
    // / 360 = -0.25 turns.
    EXPECT_EQ(def("motionBlur.shutterPhase").defaultValue.toDouble(), -90);
    EXPECT_EQ(def("motionBlur.samples").defaultValue.toInt(), 24);
    EXPECT_EQ(def("motionBlur.edgeMode").defaultValue.toInt(), 2);
    EXPECT_EQ(def("motionBlur.vecDensity").defaultValue.toInt(), 16);
    Pixel const red = def("motionBlur.vecColor").defaultValue.toPixel();
    EXPECT_EQ((std::vector<float>{red.r, red.g, red.b, red.a}), (std::vector<float>{1, 0, 0, 1}));
    // Hidden parameters are still read when rendering: the conformance table sets
    // motionBlur.clampDisplace, and the smoothing test turns motionBlur.uvInvertY off.
    for (char const* hidden : {"deInterlace", "motionBlur.clampDisplace", "motionBlur.uvInvertY"})
        EXPECT_TRUE(def(hidden).flags & ParamDef::kFlag_Hidden) << hidden;
    // These four are the parameters whose change must refresh others;
    // ChangesBringTheirDependentsUpToDate lists the dependents of each.
    for (char const* reports : {"sourceMode", "outputMode", "motionBlur.direction", "motionBlur.limitMotion"})
        EXPECT_TRUE(def(reports).flags & ParamDef::kFlag_ReportChanges) << reports;
}

std::vector<std::string> const& allIds() {
    // Repeats the declared ids in their declared order. disabledWith updates just the ids in this
    // list, so a new parameter has to be added here as well, or its enabled state goes unchecked.
    static std::vector<std::string> const ids{
        "sourceMode", "modelNum", "deInterlace", "outputMode", "source", "motionBlur.direction", "motionBlur.mix",
        "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias", "motionBlur.samples",
        "motionBlur.suppressLowMotion", "motionBlur.limitMotion", "motionBlur.maxMotion", "motionBlur.edgeMode",
        "motionBlur.smoothness", "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.uvSmoothness",
        "motionBlur.uvInvertY", "motionBlur.vecDensity", "motionBlur.vecColor", "motionBlur.speedScale"};
    return ids;
}

// The parameters left disabled after updating every one with these values.
std::set<std::string> disabledWith(std::map<std::string, Value> const& values) {
    Effect effect;
    test::RecordingUiContext ctx;
    // The four values that decide what is enabled get their defaults first, so a case lists only
    // what it changes. They go in before the first update, because an update may read any of them.
    ctx.values[ID("sourceMode")] = Value(std::int32_t(0));
    ctx.values[ID("outputMode")] = Value(std::int32_t(0));
    ctx.values[ID("motionBlur.direction")] = Value(std::int32_t(2));
    ctx.values[ID("motionBlur.limitMotion")] = Value(false);
    // Assigned after the defaults so that a case's value replaces the default of the same id.
    for (auto const& [id, v] : values) ctx.values[ID(id)] = v;
    for (std::string const& id : allIds()) effect.adapter.op()->uiDef()->update(ID(id), ctx);
    std::set<std::string> off;
    // Only ids recorded as switched off are collected. An id for which no update set a state has
    // no entry here and so counts as enabled.
    for (auto const& [id, on] : ctx.enabled)
        if (!on) off.insert(id.str());
    return off;
}

TEST(MotionBlurML, EnablesWhatEachSourceOutputAndDirectionUses) {
    std::set<std::string> const vectorsAndSpeed{"motionBlur.vecDensity", "motionBlur.vecColor", "motionBlur.speedScale"};
    // The disabled set is the complete one for the case. It is compared for equality, so a
    // parameter wrongly left enabled fails as surely as one wrongly disabled.
    struct Case {
        char const* name;
        std::map<std::string, Value> values;
        std::set<std::string> disabled;
    };
    // Some cases check that a disabled control takes its dependents with it. "uv source" sets
    // direction to 0, which alone would enable mix, yet mix stays off because direction is off;
    // "motion vectors" turns limitMotion on, yet maxMotion stays off because limitMotion itself is
    // off.
    std::vector<Case> const cases{
        {"defaults",
         {},
         {"motionBlur.mix", "motionBlur.maxMotion", "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.vecDensity",
          "motionBlur.vecColor", "motionBlur.speedScale", "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}},
        {"both enables mix",
         {{"motionBlur.direction", Value(std::int32_t(0))}},
         {"motionBlur.maxMotion", "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.vecDensity",
          "motionBlur.vecColor", "motionBlur.speedScale", "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}},
        {"uv source",
         {{"sourceMode", Value(std::int32_t(1))}, {"motionBlur.direction", Value(std::int32_t(0))}},
         {"modelNum", "motionBlur.direction", "motionBlur.mix", "motionBlur.smoothness", "motionBlur.maxMotion",
          "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.vecDensity", "motionBlur.vecColor",
          "motionBlur.speedScale"}},
        {"limit max motion",
         {{"motionBlur.limitMotion", Value(true)}},
         {"motionBlur.mix", "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.vecDensity", "motionBlur.vecColor",
          "motionBlur.speedScale", "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}},
        {"motion vectors",
         {{"outputMode", Value(std::int32_t(3))}, {"motionBlur.limitMotion", Value(true)}},
         {"motionBlur.mix", "motionBlur.samples", "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias",
          "motionBlur.edgeMode", "motionBlur.limitMotion", "motionBlur.maxMotion", "motionBlur.smoothness",
          "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}},
        {"speed map",
         {{"outputMode", Value(std::int32_t(4))}},
         {"motionBlur.mix", "motionBlur.samples", "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias",
          "motionBlur.edgeMode", "motionBlur.limitMotion", "motionBlur.maxMotion", "motionBlur.maxDisplace",
          "motionBlur.clampDisplace", "motionBlur.vecDensity", "motionBlur.vecColor", "motionBlur.uvSmoothness",
          "motionBlur.uvInvertY"}},
        {"uv map output",
         {{"outputMode", Value(std::int32_t(1))}},
         {"motionBlur.mix", "motionBlur.samples", "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias",
          "motionBlur.edgeMode", "motionBlur.limitMotion", "motionBlur.maxMotion", "motionBlur.suppressLowMotion",
          "motionBlur.vecDensity", "motionBlur.vecColor", "motionBlur.speedScale", "motionBlur.uvSmoothness",
          "motionBlur.uvInvertY"}},
        {"colorized flow",
         {{"outputMode", Value(std::int32_t(2))}},
         {"motionBlur.mix", "motionBlur.samples", "motionBlur.shutterTime", "motionBlur.shutterPhase", "motionBlur.shutterBias",
          "motionBlur.edgeMode", "motionBlur.limitMotion", "motionBlur.maxMotion", "motionBlur.suppressLowMotion",
          "motionBlur.maxDisplace", "motionBlur.clampDisplace", "motionBlur.vecDensity", "motionBlur.vecColor",
          "motionBlur.speedScale", "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}},
    };
    for (Case const& c : cases) EXPECT_EQ(disabledWith(c.values), c.disabled) << c.name;
    (void)vectorsAndSpeed;
}

TEST(MotionBlurML, ChangesBringTheirDependentsUpToDate) {
    Effect effect;
    UiDefinition const* ui = effect.adapter.op()->uiDef();
    // Runs one change against a fresh context and returns the ids it asked to update. The result
    // is a set, so neither the order of the updates nor a repeated one matters.
    auto updatesAfter = [&](char const* id) {
        test::RecordingUiContext ctx;
        ui->changed(ID(id), ctx);
        std::set<std::string> updated;
        // The transcript may hold other kinds of lines, so only those starting with "update "
        // count. That prefix is 7 characters long, and substr(7) leaves the id: "update
        // motionBlur.mix" gives "motionBlur.mix".
        for (std::string const& line : ctx.transcript)
            if (line.rfind("update ", 0) == 0) updated.insert(line.substr(7));
        return updated;
    };
    EXPECT_EQ(updatesAfter("motionBlur.direction"), (std::set<std::string>{"motionBlur.mix"}));
    EXPECT_EQ(updatesAfter("motionBlur.limitMotion"),
              (std::set<std::string>{"motionBlur.maxMotion", "motionBlur.suppressLowMotion"}));
    // The limit, shutter and vector parameters are absent because their enabled state follows
    // outputMode or limitMotion and not the source.
    EXPECT_EQ(updatesAfter("sourceMode"),
              (std::set<std::string>{"modelNum", "motionBlur.direction", "motionBlur.mix", "motionBlur.smoothness",
                                     "motionBlur.uvSmoothness", "motionBlur.uvInvertY"}));
    EXPECT_EQ(updatesAfter("outputMode"),
              (std::set<std::string>{"motionBlur.samples", "motionBlur.shutterTime", "motionBlur.shutterPhase",
                                     "motionBlur.shutterBias", "motionBlur.maxDisplace", "motionBlur.clampDisplace",
                                     "motionBlur.edgeMode", "motionBlur.smoothness", "motionBlur.vecDensity",
                                     "motionBlur.vecColor", "motionBlur.speedScale", "motionBlur.limitMotion",
                                     "motionBlur.maxMotion", "motionBlur.suppressLowMotion"}));
    // A parameter that nothing depends on triggers no update at all.
    EXPECT_TRUE(updatesAfter("motionBlur.mix").empty());
}

// ---- settings read into the warp ----

// A clip of one frame: the picture and a UV layer of a uniform motion.
Clip uniformClip(Size frame, float mx, float my) {
    // One frame is enough for every time: Clip::at answers times past the end with the last
    // picture. The neighbours of a frame are then the frame itself, and the request's duration
    // alone decides whether a time is the first or last one.
    Clip clip;
    clip.frames["input"] = {test::picture(frame, 5)};
    // The layer is float, so motions beyond the nominal scale survive encoding. For mx = 1.5 on a
    // 48-pixel frame the red value is (1.5 / 1.25 + 1) / 2 = 1.1, and reading it back gives 1.5
    // again.
    clip.frames["source"] = {test::uvLayer(frame, [&](int, int) { return std::pair{mx, my}; })};
    clip.values["sourceMode"] = Value(std::int32_t(1));
    return clip;
}

// The warp of the picture along a uniform flow, as the effect should set it up.
ImagePtr warped(Size frame, ImagePtr const& picture, float mx, float my, motionblur::WarpSettings const& s) {
    Box const box(0, 0, frame.width, frame.height);
    // The flow is built directly in pixels, without going through the UV encoding. A mistake in
    // how the effect decodes the layer therefore shows up as a difference from this reference.
    ImagePtr flow(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box}));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(flow->pixel(x, y));
            p[0] = mx, p[1] = my, p[2] = 0, p[3] = 0;
        }
    // The output takes the flow's descriptor: same frame, float RGBA, premultiplied, covering the
    // whole box.
    ImagePtr out(new Image(flow->descriptor()));
    motionblur::warp(*picture, *flow, *out, s);
    return out;
}

TEST(MotionBlurML, ShutterAngleBeyondTwoTurnsGrowsQuadratically) {
    auto const engine = cpu();
    float const mx = 0.25f, my = -0.125f;  // small enough that 17 turns stay near the frame
    // With n = angle / 360, the expected turns follow 1 + (n - 1) squared: 720 degrees is n = 2
    // and gives 2, 1080 is n = 3 and gives 5, 1800 is n = 5 and gives 17. At 720 this equals the
    // plain n, so the growth joins on without a jump.
    for (auto const& [angle, turns] : {std::pair{720.0, 2.0f}, {1080.0, 5.0f}, {1800.0, 17.0f}}) {
        Clip clip = uniformClip(kFrame, mx, my);
        clip.values["motionBlur.shutterTime"] = Value(angle);
        // The sample count must equal s.samples below, since both warps have to take their samples
        // at the same points to agree within the tolerance.
        clip.values["motionBlur.samples"] = Value(std::int32_t(7));
        test::Result const r = Effect().render(clip, Request::whole(kFrame), *engine);
        ASSERT_TRUE(r.ok && r.image);
        motionblur::WarpSettings s;
        s.samples = 7;
        s.shutter = turns;
        // The clip sets no shutterPhase, so the default of -90 degrees applies: -90 / 360. It
        // stays the same for every angle, as only the shutter length grows.
        s.phase = -0.25f;
        ImagePtr const want = warped(kFrame, clip.frames["input"][0], mx, my, s);
        EXPECT_LE(test::maxDifference(*r.image, *want, kBox), 2e-5) << angle;
    }
}

TEST(MotionBlurML, LimitLowMotionIsMeasuredAtAFrameWidthOf1920) {
    // The setting is scaled by width / 1920: 10 becomes 10 * 3840 / 1920 = 20 pixels on the wide
    // frame and 10 * 960 / 1920 = 5 on the narrow one.
    EXPECT_FLOAT_EQ(motionblur::suppressionAt(10, 3840), 20);
    EXPECT_FLOAT_EQ(motionblur::suppressionAt(10, 960), 5);
    auto const engine = cpu();
    // Speed map of a uniform motion of 50 (and 12.5) pixels: (50 - 20) x speedScale / height.
    for (auto const& [width, motion, left] : {std::tuple{3840, 50.0f, 30.0f}, {960, 12.5f, 7.5f}}) {
        // Only the width matters for the threshold, so a height of 4 keeps the wide frame small.
        // The motions scale with the width too: 50 - 20 leaves 30 pixels, and 12.5 - 5 leaves 7.5.
        Size const frame{width, 4};
        Clip clip = uniformClip(frame, motion, 0);
        clip.values["outputMode"] = Value(std::int32_t(4));
        clip.values["motionBlur.suppressLowMotion"] = Value(10.0);
        test::Result const r = Effect().render(clip, Request::whole(frame), *engine);
        ASSERT_TRUE(r.ok && r.image);
        // The motion is uniform, so one pixel in the middle stands for the frame.
        float const* p = reinterpret_cast<float const*>(r.image->pixel(width / 2, 2));
        // The clip sets no speedScale, so the 10 is the effect's default, and 4 is the frame
        // height. The expected values are 30 * 10 / 4 = 75 and 7.5 * 10 / 4 = 18.75.
        EXPECT_NEAR(p[0], left * 10 / 4, 1e-3) << width;
        EXPECT_FLOAT_EQ(p[3], 1.0f);
    }
}

TEST(MotionBlurML, ReverseAtTheFirstAndForwardAtTheLastFrameStartAtMinusTheAngle) {
    auto const engine = cpu();
    float const mx = 1.5f, my = 0.75f;
    struct Case {
        int direction;
        double time;
        float phase, sign;
    };
    // With the default shutter of 180 degrees, minus the angle is -180 / 360 = -0.5 turns. Reverse
    // (3) has no earlier frame at time 0, and forward (2) has no later one at time 4 of 5, so both
    // take that phase. The two cases at time 2 have both neighbours and keep the usual -0.25. The
    // sign depends on the direction alone.
    for (Case const c : {Case{3, 0, -0.5f, 1}, Case{2, 4, -0.5f, -1}, Case{3, 2, -0.25f, 1}, Case{2, 2, -0.25f, -1}}) {
        Clip clip = uniformClip(kFrame, mx, my);
        clip.values["motionBlur.direction"] = Value(std::int32_t(c.direction));
        Request r = Request::whole(kFrame);
        r.time = c.time;
        // Five frames make time 4 the last one. The clip holds a single picture, so nothing but
        // this number tells the effect where the clip ends.
        r.duration = 5;
        test::Result const got = Effect().render(clip, r, *engine);
        ASSERT_TRUE(got.ok && got.image);
        motionblur::WarpSettings s;
        s.phase = c.phase;
        s.sign = c.sign;
        ImagePtr const want = warped(kFrame, clip.frames["input"][0], mx, my, s);
        EXPECT_LE(test::maxDifference(*got.image, *want, kBox), 2e-5) << c.direction << " at " << c.time;
    }
}

// ---- the learned child's frames ----

TEST(MotionBlurML, TheLearnedChildGetsTheNeighbourThatExists) {
    Clip clip;
    // Every frame is a different picture, so an exact match below identifies which frame was
    // served.
    for (int t = 0; t < 5; ++t) clip.frames["input"].push_back(test::picture(kFrame, 10 + t));
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("mlOpticalFlow"), static_cast<Host const*>(nullptr)));
    auto const engine = cpu();
    struct Case {
        int flowMode;
        double current, asked, served;
    };
    // Reverse (3) swaps the frame after the current one for the one before: at 2, a request for 3
    // gets 1. At 0 there is none before, so 1 is served as asked. Forward (2) keeps the next
    // frame, except at the last: at 4, a request for 5 gets 3. The current frame is served
    // unchanged, and a time far past the end, such as 9, gets the last frame.
    for (Case const c : {Case{3, 0, 1, 1}, Case{3, 2, 3, 1}, Case{3, 2, 2, 2}, Case{2, 4, 5, 3}, Case{2, 4, 4, 4},
                         Case{2, 2, 3, 3}, Case{2, 1, 9, 4}}) {
        // A new context for each case, because a context keeps the frames it has fetched and would
        // carry them into the next case.
        motionblur::ExecContextML m(adapter, clip);
        m.flowMode = c.flowMode;
        m.currentTime = c.current;
        m.engine = engine.get();
        Operator::EvalContext r;
        r.output = test::outputContext(Request::whole(kFrame), engine.get());
        r.output.time = c.asked;
        r.output.duration = 5;
        m.eval(ID("input"), r);
        ASSERT_TRUE(r.image);
        // Zero tolerance: serving a frame must not change its pixels, and a neighbouring frame
        // must not pass as close enough.
        EXPECT_EQ(test::maxDifference(*r.image, *clip.frames["input"][std::size_t(c.served)], kBox), 0.0)
            << c.flowMode << " " << c.current << " " << c.asked;
    }
}

TEST(MotionBlurML, NeighbourFramesAreFetchedOnceFittedAndPremultiplied) {
    Clip clip;
    Box const part(8, 4, 30, 20);
    // The picture covers only part of the frame and has straight alpha, so a single fetch
    // exercises both the fitting to the full frame and the premultiplication.
    ImagePtr straight = test::picture(kFrame, 7, part);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    clip.frames["source"] = {straight};
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("mlOpticalFlow"), static_cast<Host const*>(nullptr)));
    auto const engine = cpu();
    motionblur::ExecContextML m(adapter, clip);
    m.engine = engine.get();
    Operator::EvalContext r;
    r.output = test::outputContext(Request::whole(kFrame), engine.get());
    r.output.duration = 1;
    m.eval(ID("source"), r);
    m.eval(ID("source"), r);
    // Clip::eval records each call it gets. Two requests with one record mean that the second was
    // answered from what the context kept.
    EXPECT_EQ(clip.evaluated.size(), 1u);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->dod, kBox);
    // r.image comes from the second request, so the kept picture is the one checked. Outside the
    // original box the fitted frame must be transparent, and inside it each colour is the straight
    // colour times its alpha: 0.8 at alpha 0.5 becomes 0.4.
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* got = reinterpret_cast<float const*>(r.image->pixel(x, y));
            if (!part.contains(x, y)) {
                EXPECT_EQ(got[3], 0.0f);
                continue;
            }
            float const* s = reinterpret_cast<float const*>(straight->pixel(x, y));
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], s[c] * s[3], 1e-6);
        }
    // The boxes: none recorded for "input" reads as the default square, also once the parent has
    // reported an empty one.
    EXPECT_EQ(m.recordedDod(ID("input")), Box(0, 0, 100, 100));
    EXPECT_TRUE(m.recordedDod(ID("source")).isEmpty());
    // The order of these calls matters. The clip has no "input" frames, so the first getDOD passes
    // on the clip's empty box; from then on the same question gets the default square. Swapping
    // the two checks, or adding an earlier getDOD for "input", breaks them.
    EXPECT_TRUE(m.getDOD(ID("input"), 2).isEmpty());
    EXPECT_EQ(m.getDOD(ID("input"), 2), Box(0, 0, 100, 100));
    EXPECT_EQ(m.getDOD(ID("source"), 0), part);
    EXPECT_EQ(m.getDOD(ID("source"), 3), part);
}

// ---- what the effect renders ----

TEST(MotionBlurML, WithoutAFlowTheFrameIsHandedOn) {
    auto const engine = cpu();
    Clip clip;
    clip.frames["input"] = {test::picture(kFrame, 9)};
    // Not the source layer either, when there is one.
    clip.frames["source"] = {test::picture(kFrame, 11)};
    // No sourceMode is set, so the flow would have to be a learned one, and no test stores a flow
    // for this picture. Each direction must then return the frame bit for bit.
    for (int direction : {0, 1, 2, 3}) {
        clip.values["motionBlur.direction"] = Value(std::int32_t(direction));
        test::Result const r = Effect().render(clip, Request::whole(kFrame), *engine);
        ASSERT_TRUE(r.ok && r.image) << direction;
        EXPECT_EQ(test::maxDifference(*r.image, *clip.frames["input"][0], kBox), 0.0) << direction;
    }
    // Nothing to blur: one sample, or a closed shutter.
    Clip uv = uniformClip(kFrame, 3, 1);
    for (auto const& [id, v] : {std::pair{"motionBlur.samples", Value(std::int32_t(1))}, {"motionBlur.shutterTime", Value(0.0)}}) {
        // A copy for each setting, so that one sample and a closed shutter are tried separately.
        // The copies share the pictures, which rendering must leave untouched for the comparison
        // with uv to hold.
        Clip c = uv;
        c.values[id] = v;
        test::Result const r = Effect().render(c, Request::whole(kFrame), *engine);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(test::maxDifference(*r.image, *uv.frames["input"][0], kBox), 0.0) << id;
    }
}

struct Resources {
    // Declared before the manager because members are constructed in declaration order and the
    // manager's initialiser uses the provider.
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

TEST(MotionBlurML, AMissingUvLayerShowsTheFittedErrorPicture) {
    // Static, so the manager is built once and outlives the request that points to it.
    static Resources resources;
    auto const engine = cpu();
    Clip clip;
    clip.frames["input"] = {test::picture(kFrame, 9)};
    // The UV layer is selected but the clip has no "source" frames, so Clip::at returns null for
    // it. That is the condition that brings up the error picture.
    clip.values["sourceMode"] = Value(std::int32_t(1));
    Request r = Request::whole(kFrame);
    // The effect loads the picture through the request's resource manager, so the test has to
    // supply one.
    r.resources = &resources.manager;
    test::Result const got = Effect().render(clip, r, *engine);
    ASSERT_TRUE(got.ok && got.image);
    ImagePtr const message = resources.manager.loadImage(
        resources.manager.buildPath(String("$(IMAGES)/Error/selectUVMapSource.png")), kFrame, Image::kChannelMask_RGBA);
    ASSERT_TRUE(message);
    // The reference goes through the "scale" effect, whose mode 1 fits the picture into the frame.
    // The loaded image is converted to float RGBA first, the format in which the results are
    // compared.
    test::Harness scale("scale");
    scale.param("mode", Value(std::int32_t(1))).input("input", engine->convert(message, Image::kFormat_Float, Image::kChannelMask_RGBA));
    test::Result const want = scale.eval(Request::whole(kFrame), *engine);
    ASSERT_TRUE(want.image);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, kBox), 1e-6);
    // Guards against a pass by coincidence: the result must differ clearly from the input frame,
    // which is what the effect hands on when it merely lacks a learned flow.
    EXPECT_GT(test::maxDifference(*got.image, *clip.frames["input"][0], kBox), 0.1);
}

TEST(MotionBlurML, SmoothingBlursTheMotionPictureThroughBlur) {
    auto const engine = cpu();
    Clip clip;
    clip.frames["input"] = {test::picture(kFrame, 9)};
    // An ordinary picture serves as the layer. Its detail gives the smoothing something to blur,
    // which a uniform motion would not.
    clip.frames["source"] = {test::picture(kFrame, 4)};
    clip.values["sourceMode"] = Value(std::int32_t(1));
    clip.values["outputMode"] = Value(std::int32_t(1));
    clip.values["motionBlur.uvInvertY"] = Value(false);
    clip.values["motionBlur.uvSmoothness"] = Value(40.0);
    test::Result const got = Effect().render(clip, Request::whole(kFrame), *engine);
    ASSERT_TRUE(got.ok && got.image);
    // The UV map of a UV layer is the layer's red and green (premultiplied), blue 0, alpha 1.
    ImagePtr const layer = clip.frames["source"][0];
    ImagePtr uv(new Image(layer->descriptor()));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* s = reinterpret_cast<float const*>(layer->pixel(x, y));
            float* p = reinterpret_cast<float*>(uv->pixel(x, y));
            // With the inversion off, green g is read as a vertical motion of (2g - 1) in units of
            // the full scale, while the map written out holds it with the sign turned, so green
            // comes out as 1 - g. For example, 0.3 reads as -0.4 and is written as (0.4 + 1) / 2 =
            // 0.7.
            p[0] = s[0], p[1] = 1 - s[1], p[2] = 0, p[3] = 1;
        }
    // The descriptor was copied from the layer, so the alpha type is set here to match the pixels
    // just written; the blur then takes the colours as they are.
    uv->alphaType = Image::ALPHA_PREMULT;
    test::Harness blur("blur");
    // The smoothness setting is turned into the size of the "blur" effect by 1000 / 3240, so 40
    // becomes about 12.35.
    blur.param("size", Value(40.0f * 1000.0f / 3240.0f)).input("input", uv);
    test::Result const want = blur.eval(Request::whole(kFrame), *engine);
    ASSERT_TRUE(want.image);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, kBox), 1e-5);
}

// ---- the learned path from the flow store ----

// A raw learned flow: two float channels per pixel.
ImagePtr rawFlow(Size frame, float mx, float my) {
    ImagePtr image(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_Dual, Image::ALPHA_OPAQUE,
                                               Box(0, 0, frame.width, frame.height)}));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            // A small ripple on top of the given motion makes the flow differ from pixel to pixel,
            // so that reading a neighbouring pixel's motion would show. For (1.5, -0.5), pixel (7,
            // 5) holds 1.5 + 0.05 * 2 = 1.6 and -0.5 - 0.03 * 1 = -0.53.
            p[0] = mx + 0.05f * float(x % 5), p[1] = my - 0.03f * float(y % 4);
        }
    return image;
}

// The same flow as the warp reads it.
ImagePtr asFlow(ImagePtr const& raw) { return motionblur::fourChannelFlowOn(*cpu(), raw); }

// Puts a learned flow from frame t to `other` of a clip of one picture (fingerprint `hash`) in the
// store.
void store(std::string const& hash, long t, long other, Size frame, ImagePtr const& flow) {
    // The store is shared by the whole process, so entries outlive the test that put them there.
    // An entry is found only if the effect builds the same key: the clip must select modelNum 1,
    // and its size and frame must match those given here.
    FlowCache::shared().put(motionblur::flowCacheKey({.frame = t,
                                                      .other = other,
                                                      .width = frame.width,
                                                      .height = frame.height,
                                                      .fingerprint = hash,
                                                      .otherFingerprint = hash,
                                                      .modelNum = 1}),
                            flow);
}

// Seeds the store with the flows of the frame at `time` of a clip of `duration` frames.
struct Seeded {
    ImagePtr forward, reverse;
};
Seeded seed(ImagePtr const& picture, double time, double duration, float salt) {
    // The duration is part of the fingerprint, so a render finds these flows only if its request
    // has the same duration as the one passed here.
    std::string const hash = getImageHash(ML::Ptr<ML::Image>(new MLImageImp(picture)), int(std::lround(duration)));
    long const t = std::lround(time);
    // The two flows differ in size and direction, so a render that picks the wrong one cannot
    // match. The salt changes one component of each.
    Seeded s{rawFlow(kFrame, 1.5f + salt, -0.5f), rawFlow(kFrame, -0.75f, 1.25f + salt)};
    // The clip holds the one picture at every time: both frames of a pair have its fingerprint.
    for (auto const& [other, flow] : {std::pair{t + 1, s.forward}, std::pair{t - 1, s.reverse}})
        store(hash, t, other, kFrame, flow);
    return s;
}

ImagePtr warpOf(ImagePtr const& picture, ImagePtr const& flow, float phase, float sign) {
    // Everything except phase and sign keeps the defaults of WarpSettings, so the clips compared
    // with this must leave the shutter, sample and edge parameters unset.
    motionblur::WarpSettings s;
    s.phase = phase;
    s.sign = sign;
    ImagePtr out(new Image(flow->descriptor()));
    motionblur::warp(*picture, *flow, *out, s);
    return out;
}

TEST(MotionBlurML, BothBlendsTheForwardAndReverseRendersByMix) {
    auto const engine = cpu();
    ImagePtr const picture = test::picture(kFrame, 21);
    Seeded const flows = seed(picture, 3, 8, 0.0f);
    // The forward flow is warped with sign -1 and the reverse one with +1, as in the single
    // directions. Both use the usual phase because frame 3 of 8 has both neighbours.
    ImagePtr const forward = warpOf(picture, asFlow(flows.forward), -0.25f, -1);
    ImagePtr const reverse = warpOf(picture, asFlow(flows.reverse), -0.25f, 1);
    for (double const mix : {0.0, 50.0, 100.0}) {
        Clip clip;
        clip.frames["input"] = {picture};
        clip.values["modelNum"] = Value(std::int32_t(1));
        clip.values["motionBlur.direction"] = Value(std::int32_t(0));
        // Smoothing is switched off so that the stored flow reaches the warp unchanged.
        clip.values["motionBlur.smoothness"] = Value(0.0);
        clip.values["motionBlur.mix"] = Value(mix);
        Request r = Request::whole(kFrame);
        r.time = 3;
        r.duration = 8;
        test::Result const got = Effect().render(clip, r, *engine);
        ASSERT_TRUE(got.ok && got.image);
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    double const f = reinterpret_cast<float const*>(forward->pixel(x, y))[c];
                    double const b = reinterpret_cast<float const*>(reverse->pixel(x, y))[c];
                    // Mix is the share of the reverse render in percent: 0 gives the forward
                    // render alone, 100 the reverse one, and 50 their average. The blend works on
                    // finished renders, unlike BothPreMix, which combines the flows before a
                    // single warp.
                    double const want = b * mix / 100 + f * (1 - mix / 100);
                    worst = std::max(worst, std::fabs(reinterpret_cast<float const*>(got.image->pixel(x, y))[c] - want));
                }
        EXPECT_LE(worst, 2e-5) << mix;
    }
    // If the two renders were alike, every mix would give the same picture and the loop above
    // would prove nothing.
    EXPECT_GT(test::maxDifference(*forward, *reverse, kBox), 0.01);
}

TEST(MotionBlurML, BothPreMixUsesTheForwardFlowAloneAtTheEnds) {
    auto const engine = cpu();
    ImagePtr const picture = test::picture(kFrame, 23);
    // The first frame, one inside and the last of eight. Just the middle one has a neighbour on
    // both sides.
    for (double const time : {0.0, 4.0, 7.0}) {
        Seeded const flows = seed(picture, time, 8, 0.25f);
        Clip clip;
        clip.frames["input"] = {picture};
        clip.values["modelNum"] = Value(std::int32_t(1));
        clip.values["motionBlur.direction"] = Value(std::int32_t(1));
        clip.values["motionBlur.smoothness"] = Value(0.0);
        Request r = Request::whole(kFrame);
        r.time = time;
        r.duration = 8;
        test::Result const got = Effect().render(clip, r, *engine);
        ASSERT_TRUE(got.ok && got.image);
        // At time 7 this is the flow stored under frame 8, one past the end. The expected render
        // uses it unchanged, and only the phase differs from that at time 0.
        ImagePtr flow = asFlow(flows.forward);
        if (time == 4.0) {
            ImagePtr const back = asFlow(flows.reverse);
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) {
                    float* f = reinterpret_cast<float*>(flow->pixel(x, y));
                    float const* b = reinterpret_cast<float const*>(back->pixel(x, y));
                    // The reverse flow points the other way, so it is subtracted to average the
                    // two. With the salt of 0.25 that gives x = (1.75 + 0.75) / 2 = 1.25 and y =
                    // (-0.5 - 1.5) / 2 = -1, and the ripple, equal in both flows, cancels out.
                    f[0] = (f[0] - b[0]) / 2, f[1] = (f[1] - b[1]) / 2;
                }
        }
        float const phase = time == 7.0 ? -0.5f : -0.25f;  // the last frame pairs with the previous one
        ImagePtr const want = warpOf(picture, flow, phase, -1);
        EXPECT_LE(test::maxDifference(*got.image, *want, kBox), 2e-5) << time;
    }
}

// "Smoothness" on a learned flow: the motion smoothed within each moving surface as the domain
// transform smooths the four-channel flow (x, y, 0, 1) guided by itself, then warped. The flows: a
// square moving a little faster than a background that moves as one (only the box around the
// square changes), at two smoothnesses, and a motion that varies everywhere. (The store keeps a
// key's first flow: each case its own picture.)
TEST(MotionBlurML, SmoothnessSmoothsTheLearnedMotionWithinEachSurface) {
    auto const engine = cpu();
    Size const frame{160, 90};
    Box const box(0, 0, frame.width, frame.height);
    struct Case {
        char const* name;
        bool varying;
        double smoothness;
    };
    Case const cases[] = {{"square", false, 50}, {"square-smoother", false, 100}, {"varying", true, 50}};
    int seed = 27;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const picture = test::picture(frame, seed++);
        // The 8 is the duration and must equal r.duration below, or the effect looks for its flow
        // under another fingerprint.
        std::string const hash = getImageHash(ML::Ptr<ML::Image>(new MLImageImp(picture)), 8);
        ImagePtr const raw = rawFlow(frame, 0, 0);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float* p = reinterpret_cast<float*>(raw->pixel(x, y));
                // A square of 40 by 30 pixels. In the varying case its motion is added to
                // rawFlow's ripple and a gradient, with a step of 6 pixels at the edge; in the
                // others it replaces the ripple, leaving two constant motions, (1, -0.4) on (0.3,
                // -0.2).
                bool const square = x >= 60 && x < 100 && y >= 30 && y < 60;
                if (c.varying)
                    p[0] += 0.02f * float(x) + (square ? 6.0f : 0.0f), p[1] += 0.01f * float(y);
                else
                    p[0] = square ? 1.0f : 0.3f, p[1] = square ? -0.4f : -0.2f;
            }
        // A single entry, from frame 3 to 4, is enough because the clip leaves the direction at
        // its default, forward.
        store(hash, 3, 4, frame, raw);
        Clip clip;
        clip.frames["input"] = {picture};
        clip.values["modelNum"] = Value(std::int32_t(1));
        clip.values["motionBlur.smoothness"] = Value(c.smoothness);
        Request r = Request::whole(frame);
        r.time = 3;
        r.duration = 8;
        test::Result const got = Effect().render(clip, r, *engine);
        ASSERT_TRUE(got.ok && got.image);
        // The setting goes through the same 1000 / 3240 factor as the UV smoothness, then 1.25,
        // and is scaled to the frame height. At 90 lines, 50 gives a sigma of about 1.74 pixels
        // and 100 about 3.47.
        float const sigma = float(c.smoothness) * 1000.0f / 3240.0f * 1.25f * float(frame.height) / 1000.0f;
        ImagePtr const smooth = DomainTransfer().apply(engine.get(), asFlow(raw), box, 0, sigma, 1.0f);
        ASSERT_TRUE(smooth);
        ImagePtr const want = warpOf(picture, smooth, -0.25f, -1);
        EXPECT_LE(test::maxDifference(*got.image, *want, box), 1e-4);
        EXPECT_GT(test::maxDifference(*smooth, *asFlow(raw), box), 0.02);  // the smoothing does something
    }
}

// ---- regions ----

TEST(MotionBlurML, AsksForTheWholeFrameAtEveryTimeItReads) {
    Clip clip;
    for (int t = 0; t < 6; ++t) clip.frames["input"].push_back(test::picture(kFrame, 30 + t));
    clip.frames["source"] = clip.frames["input"];
    Effect effect;
    // A tile of 8 by 6 pixels is requested, so a request that merely passed the tile's region on
    // would show in the recorded boxes.
    Operator::OutputContext out = test::outputContext(Request::tile(kFrame, Box(4, 4, 12, 10)), nullptr);
    out.time = 3;
    out.duration = 6;
    EXPECT_TRUE(effect.prepare(clip, out));
    // Collected in a set, since the order of the requests and repeated ones do not matter here.
    std::set<std::string> const asked(clip.prepared.begin(), clip.prepared.end());
    std::string const whole = Clip::boxText(kBox);
    // Both inputs are asked for at frame 3 and at its two neighbours, and the source at frame 0 as
    // well. The source is included although the clip leaves sourceMode unset.
    EXPECT_EQ(asked, (std::set<std::string>{"input 3 " + whole, "source 0 " + whole, "source 3 " + whole,
                                            "input 2 " + whole, "source 2 " + whole, "input 4 " + whole,
                                            "source 4 " + whole}));
    // The region is the whole frame for any tile, because the motion can bring in pixels from
    // outside the tile. Narrowing it would make tiles differ from the full render.
    EXPECT_EQ(test::Harness("mlMotionBlur").computeROI(Request::tile(kFrame, Box(4, 4, 12, 10))), kBox);
}

}  // namespace
}  // namespace fxx::mlMotionBlur_test
