// The hosted Pickwell ("pickwellHosted") and the whole mask-and-track set ("maskAndTrackHosted"):
// what the host sees of them, how the hosted one hands its inputs and the output asked for to the
// Pickwell, and where its UI definition sends changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Host.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::pickwellHosted_test {
namespace {

using test::ImagePtr;

// The plug-in host's answers: its name, and feature 5 (no group of the adaptor's own).
class PluginHost : public Host {
public:
    ID name() const override { return ID("fxplug"); }
    std::uint32_t flags() const override { return 0x1; }
    bool supports(std::int32_t feature) const override { return feature == 0 || feature == 1 || feature == 5; }
    std::int32_t integerInfo() const override { return 0; }
};

test::RecordingInitContext declared(char const* id) {
    static PluginHost const host;
    test::RecordingInitContext ctx;
    ctx.hostPtr = &host;
    test::Harness h(id);
    h.op().init(ctx);
    EXPECT_EQ(ctx.openGroups(), 0u) << id;
    return ctx;
}

std::vector<std::string> idsOf(test::RecordingInitContext const& ctx) {
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    return ids;
}

// The button first, on the context itself; then the group "_pc" holding the Pickwell's own
// declarations, each under "_pc.", all but "applyPC"; the tracker's matte a port of parents only.
TEST(PickwellHosted, TheHostSeesTheButtonThenThePickwellUnderItsGroup) {
    test::RecordingInitContext const hosted = declared("pickwellHosted");
    std::vector<std::string> const ids = idsOf(hosted);
    std::vector<std::string> expected{"_pc.launchQuire"};
    for (std::string const& id : idsOf(declared("pickwell")))
        if (id != "applyPC") expected.push_back("_pc." + id);
    EXPECT_EQ(ids, expected);
    ASSERT_FALSE(hosted.parameters.empty());
    EXPECT_TRUE(hosted.parameters[0].groups.empty());
    EXPECT_EQ(hosted.parameters[0].definition.type, ParamDef::kType_Button);
    EXPECT_EQ(hosted.parameters[0].definition.label, String("Quire Mask..."));
    ASSERT_FALSE(hosted.groups.empty());
    EXPECT_EQ(hosted.groups[0].id, ID("_pc"));
    EXPECT_EQ(hosted.groups[0].label, String("Pickwell / Quire"));
    EXPECT_EQ(hosted.groups[0].mode, Operator::InitContext::kGroup_Open);
    for (std::size_t i = 1; i < hosted.parameters.size(); ++i)
        EXPECT_EQ(hosted.parameters[i].groups.front(), ID("_pc")) << ids[i];

    std::vector<std::string> ports;
    for (auto const& p : hosted.inputs) ports.push_back(p.id.str());
    EXPECT_EQ(ports, (std::vector<std::string>{"input", "matte", "matteLayer", "mask.quireMatte"}));
    EXPECT_EQ(hosted.inputs[3].definition.portFlags & (PortDef::kFlag_Optional | PortDef::kFlag_HostHidden),
              PortDef::kFlag_Optional | PortDef::kFlag_HostHidden);
}

// The whole set: the hosted Pickwell, then the parameter-track part over five placeholder tracks,
// each with its switch and all ten offsets in a group of its own.
TEST(PickwellHosted, TheMaskAndTrackSetHoldsFivePlaceholderTracks) {
    test::RecordingInitContext const set = declared("maskAndTrackHosted");
    std::vector<std::string> const ids = idsOf(set);
    std::vector<std::string> expected = idsOf(declared("pickwellHosted"));
    expected.insert(expected.end(), {"_paramTrack.launchQuire", "_paramTrack.smooth"});
    for (int t = 0; t < 5; ++t) {
        std::string const track = "_paramTrack.trk" + std::to_string(t) + ".";
        expected.push_back(track + "use");
        for (char const* o : {"offset_x", "offset_y", "offset_tl_x", "offset_tl_y", "offset_tr_x", "offset_tr_y",
                              "offset_br_x", "offset_br_y", "offset_bl_x", "offset_bl_y"})
            expected.push_back(track + o);
    }
    EXPECT_EQ(ids, expected);
    auto const* use = set.parameter(ID("_paramTrack.trk4.use"));
    ASSERT_TRUE(use);
    EXPECT_EQ(use->definition.label, String("dummy Uses Quire"));
    EXPECT_FALSE(use->definition.defaultValue.toBool());
    auto const offsets = std::find_if(set.groups.begin(), set.groups.end(),
                                      [](auto const& g) { return g.id == ID("_paramTrack.trk2.offset"); });
    ASSERT_NE(offsets, set.groups.end());
    EXPECT_EQ(offsets->label, String("dummy Offset"));

    // It renders nothing: its evaluation leaves the context alone and succeeds; its preparation
    // fails only for an empty request.
    test::Harness h("maskAndTrackHosted");
    test::Result const r = h.eval(test::Request::whole({8, 8}), *test::cpuEngine());
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
    EXPECT_TRUE(h.prepare(test::Request::whole({8, 8})).first);
    test::Request nothing = test::Request::whole({8, 8});
    nothing.dod = Box();
    EXPECT_FALSE(h.prepare(nothing).first);
}

// An input context that records which inputs are evaluated.
class Recording : public OpAdapter::ExecContext {
public:
    using OpAdapter::ExecContext::ExecContext;
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        evaluated.push_back(input.str());
        OpAdapter::ExecContext::eval(input, ctx);
    }
    mutable std::vector<std::string> evaluated;
};

TEST(PickwellHosted, WithoutABackgroundNothingElseIsEvaluated) {
    test::Harness h("pickwellHosted");
    boost::intrusive_ptr<Engine> const cpu = test::cpuEngine();
    for (bool background : {false, true}) {
        Recording in(h.adapter());
        in.setParam(ID("_pc.pcMode"), Value(std::int32_t(1)));
        if (background) in.setInput(ID("background"), test::picture({16, 12}, 3));
        in.setInput(ID("foreground"), test::picture({16, 12}, 4));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(test::Request::whole({16, 12}), cpu.get());
        EXPECT_EQ(in.evalOp(ID("output"), ctx), background);
        std::vector<std::string> const expected =
            background ? std::vector<std::string>{"background", "foreground", "matte", "mask.quireMatte", "mask.aeMatte"}
                       : std::vector<std::string>{"background"};
        EXPECT_EQ(in.evaluated, expected);
    }
}

// The output asked for is the Pickwell's of that name: "matte" its selection matte, "output" the
// effect's result through that matte over the source, Post-Effect: bg + (fg − bg) m.
TEST(PickwellHosted, ItEvaluatesThePickwellsOutputOfTheSameName) {
    Size const frame{48, 32};
    ImagePtr const source = test::picture(frame, 11), result = test::picture(frame, 12);
    boost::intrusive_ptr<Engine> const cpu = test::cpuEngine();
    test::Request const whole = test::Request::whole(frame);
    auto settings = [](test::Harness& h, std::string const& prefix) {
        h.param((prefix + "pcMode").c_str(), Value(std::int32_t(1)))
            .param((prefix + "mask.shape").c_str(), Value(std::int32_t(2)))
            .param((prefix + "mask.feather").c_str(), Value(60.0f))
            .param((prefix + "mask.scale").c_str(), Value(50.0f));
    };
    test::Harness pickwell("pickwell"), hosted("pickwellHosted");
    settings(pickwell, "");
    settings(hosted, "_pc.");
    pickwell.input("background", source);
    hosted.input("background", source);
    test::Result const byHand = pickwell.eval(whole, *cpu, "matte");
    test::Result const matte = hosted.eval(whole, *cpu, "matte");
    ASSERT_TRUE(byHand.ok && matte.ok && byHand.image && matte.image);
    EXPECT_EQ(test::maxDifference(*byHand.image, *matte.image, whole.roi), 0.0);

    hosted.input("foreground", result).input("matte", matte.image);
    test::Result const out = hosted.eval(whole, *cpu, "output");
    ASSERT_TRUE(out.ok && out.image);
    double worst = 0;
    bool partly = false;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const m = *reinterpret_cast<float const*>(matte.image->pixel(x, y));
            partly = partly || (m > 0.01f && m < 0.99f);
            auto const* s = reinterpret_cast<float const*>(source->pixel(x, y));
            auto const* f = reinterpret_cast<float const*>(result->pixel(x, y));
            auto const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
            for (int c = 0; c < 4; ++c) worst = std::max(worst, double(std::fabs(o[c] - (s[c] + (f[c] - s[c]) * m))));
        }
    EXPECT_TRUE(partly) << "the feathered ellipse chooses some pixels in part";
    EXPECT_LE(worst, 1e-6);
}

// Changes and updates under "_pc" reach the Pickwell's rules without the prefix; others none.
TEST(PickwellHosted, ItsDefinitionPassesOnWhatLiesUnderItsGroup) {
    test::Harness h("pickwellHosted");
    UiDefinition const& ui = *h.op().uiDef();
    test::RecordingUiContext ctx;
    ctx.values = {{ID("_pc.pcMode"), Value(std::int32_t(0))}, {ID("_pc.mask.shape"), Value(std::int32_t(3))},
                  {ID("_pc.mask.roundness"), Value(100.0f)}};
    ui.changed(ID("_pc.mask.shape"), ctx);
    EXPECT_EQ(ctx.values[ID("_pc.mask.roundness")].toFloat(), 0.0f) << "Rectangle";
    ctx.transcript.clear();
    ui.changed(ID("_pc.pcMode"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update _pc.*"), ctx.transcript.end());
    for (char const* id : {"_pc.launchQuire", "_pc.intensity"}) ui.update(ID(id), ctx);
    EXPECT_TRUE(ctx.enabled[ID("_pc.launchQuire")]) << "the tracker stays at hand with the mode Off";
    EXPECT_FALSE(ctx.enabled[ID("_pc.intensity")]);
    ctx.transcript.clear();
    ui.changed(ID("_paramTrack.smooth"), ctx);
    ui.update(ID("_paramTrack.trk0.use"), ctx);
    ui.update(ID("_pc"), ctx);
    EXPECT_TRUE(ctx.transcript.empty());
}

}  // namespace
}  // namespace fxx::pickwellHosted_test
