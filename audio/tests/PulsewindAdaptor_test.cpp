/*
 * Runs the adaptor's declaration step against a recording context, then checks what was declared:
 * ids, types, flags, menu items, default corners and the exact order of groups and parameters. No
 * audio is decoded and no picture drawn. One test repeats the declaration under two host names,
 * since one flag depends on the host. Another skips init and evaluates values with a null graph,
 * which must come back as they went in.
 */
#include "audio/PulsewindAdaptor.h"

#include <gtest/gtest.h>

#include "core/Host.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::PulsewindAdaptor_test {

namespace {

// A host that differs from another only by its name: the remaining answers are constants, so a
// difference in the declared parameters can come only from name(). It keeps the pointer, not the
// characters, so the string must outlive it, as the literals used here do.
class NamedHost : public fxx::Host {
public:
    explicit NamedHost(char const* name) : name_(name) {}
    fxx::ID name() const override { return fxx::ID(name_); }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t) const override { return true; }
    std::int32_t integerInfo() const override { return 0; }

private:
    char const* name_;
};

}  // namespace

TEST(PulsewindAdaptor, DeclaresItsGroupWithTheAudioSource) {
    for (char const* hostName : {"fxplug", "ae"}) {
        NamedHost host(hostName);
        fxx::test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        fxx::PulsewindAdaptor adaptor;
        EXPECT_TRUE(adaptor.init(ctx, fxx::StringList{fxx::String("Brightness")}));
        EXPECT_EQ(ctx.openGroups(), 0u);
        // Fatal, because groups[0] is read next.
        ASSERT_GE(ctx.groups.size(), 1u);
        EXPECT_EQ(ctx.groups[0].id, "_br");
        auto const* audio = ctx.parameter(fxx::ID("_br.audioPath"));
        auto const* watch = ctx.parameter(fxx::ID("_br.watchFolder"));
        ASSERT_NE(audio, nullptr);
        ASSERT_NE(watch, nullptr);
        EXPECT_EQ(audio->definition.type, fxx::ParamDef::kType_Path);
        EXPECT_TRUE(audio->definition.flags & fxx::ParamDef::kFlag_PathAudio);
        EXPECT_EQ(audio->definition.pathExtensions(), "aif,aiff,wav,mp3");
        EXPECT_TRUE(watch->definition.flags & fxx::ParamDef::kFlag_PathWatchFolder);
        // Hidden is expected under "ae" and not under "fxplug". The cast reduces the masked bit to
        // true or false, so it compares with a bool whichever bit the flag is.
        EXPECT_EQ(bool(watch->definition.flags & fxx::ParamDef::kFlag_Hidden), std::string(hostName) == "ae");
        EXPECT_NE(ctx.parameter(fxx::ID("_br.enabled")), nullptr);
    }
}

TEST(PulsewindAdaptor, WithoutAGraphValuesPassUnchanged) {
    fxx::PulsewindAdaptor adaptor;
    fxx::ID const id("brightness");
    fxx::ParamDef const def(0.5f, 0.0f, 1.0f);
    // The definition describes a float from 0 to 1, yet a point and a boolean must pass through it
    // too, neither converted nor clamped.
    for (fxx::Value v : {fxx::Value(0.25), fxx::Value(fxx::Point2D{0.1f, 0.2f}), fxx::Value(true)}) {
        fxx::GEN3::AudioReactor::GraphEvalContext ctx{3.0, &v, &id, &def};
        fxx::Value out = adaptor.evaluateGraph(nullptr, ctx);
        EXPECT_EQ(out.type(), v.type());
        EXPECT_EQ(out.toString(), v.toString());
    }
    EXPECT_NE(adaptor.uiDef(), nullptr);
}

TEST(PulsewindAdaptor, DeclaresTheWholeGroupInItsOrderWithTheEffectsMenu) {
    fxx::test::RecordingInitContext ctx;
    fxx::PulsewindAdaptor adaptor;
    fxx::StringList labels;
    // Only commas split, so "Mist Blur X" stays one label, spaces included.
    labels.split("Mist Brightness,Mist Blur X,Mist Blur Y,Gamma", ',');
    ASSERT_TRUE(adaptor.init(ctx, labels));
    std::vector<std::string> expected{"beginGroup _br Pulsewind 1", "addParameter _br.enabled", "addParameter _br.audioPath",
                                      "addParameter _br.watchFolder", "addParameter _br.channel", "addParameter _br.delay",
                                      "addParameter _br.showGraph", "beginGroup _br.samplers Audio Samplers 0"};
    // Each letter adds 13 entries: the apply parameter, which stands outside its options group,
    // the group's begin, ten parameters and its end. The stems end in a dot, so "falloff.mode."
    // with B gives "_br.sampler.falloff.mode.B".
    for (char letter : {'A', 'B', 'C'}) {
        std::string const l(1, letter);
        expected.push_back("addParameter _br.sampler.apply." + l);
        expected.push_back("beginGroup _br.audioApplyOptions." + l + " Audio Apply Options " + l + " 1");
        for (char const* stem : {"audioEffectOnParam.", "audioOutput.range.", "audioOutput.min.", "audioOutput.max.",
                                 "audioOutput.applyStrength.", "falloff.mode.", "falloff.time.", "mode.", "corner.1.",
                                 "corner.2."})
            expected.push_back(std::string("addParameter _br.sampler.") + stem + l);
        expected.push_back("endGroup");
    }
    // Ends "_br.samplers", so the spectrum and graph groups are its siblings inside "_br".
    expected.push_back("endGroup");
    expected.push_back("beginGroup _br.audioSpectrumOptions Audio Spectrum Options 1");
    for (char const* name : {"freqResolution", "scale", "subBassBoost", "bassBoost", "midBoost", "trebleBoost", "minDB",
                             "lowBand", "highBand", "smoother"})
        expected.push_back(std::string("addParameter _br.spectrum.") + name);
    expected.push_back("endGroup");
    expected.push_back("beginGroup _br.audioGraphOptions Audio Graph Options 1");
    for (char const* name : {"opacity", "topLeftCorner", "bottomRightCorner"})
        expected.push_back(std::string("addParameter _br.graph.") + name);
    expected.push_back("endGroup");
    // Ends "_br" itself.
    expected.push_back("endGroup");
    EXPECT_EQ(ctx.transcript, expected);

    auto const* apply = ctx.parameter(fxx::ID("_br.sampler.apply.B"));
    ASSERT_NE(apply, nullptr);
    // "Unused" takes entry 0, which moves the labels up by one: "Mist Brightness" is entry 1 and
    // "Gamma" entry 4.
    EXPECT_EQ(apply->definition.items.join(','), "Unused,Mist Brightness,Mist Blur X,Mist Blur Y,Gamma");
    struct Point {
        char const* id;
        float x, y;
    };
    for (Point const& p : {Point{"_br.sampler.corner.1.A", -0.5f, 0}, Point{"_br.sampler.corner.2.C", 0.2f, 0.5f},
                           Point{"_br.graph.topLeftCorner", -0.495f, -0.495f}}) {
        auto const* param = ctx.parameter(fxx::ID(p.id));
        ASSERT_NE(param, nullptr) << p.id;
        fxx::Point2D const v = param->definition.defaultValue.toPoint();
        EXPECT_FLOAT_EQ(v.x, p.x) << p.id;
        EXPECT_FLOAT_EQ(v.y, p.y) << p.id;
    }
}

}  // namespace fxx::PulsewindAdaptor_test
