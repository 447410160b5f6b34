#include "audio/PulsewindAdaptor.h"

#include <gtest/gtest.h>

#include "core/Host.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::PulsewindAdaptor_test {

namespace {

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
        ASSERT_EQ(ctx.groups.size(), 1u);
        EXPECT_EQ(ctx.groups[0].id, "_br");
        auto const* audio = ctx.parameter(fxx::ID("_br.audioPath"));
        auto const* watch = ctx.parameter(fxx::ID("_br.watchFolder"));
        ASSERT_NE(audio, nullptr);
        ASSERT_NE(watch, nullptr);
        EXPECT_EQ(audio->definition.type, fxx::ParamDef::kType_Path);
        EXPECT_TRUE(audio->definition.flags & fxx::ParamDef::kFlag_PathAudio);
        EXPECT_EQ(audio->definition.pathExtensions(), "aif,aiff,wav,mp3");
        EXPECT_TRUE(watch->definition.flags & fxx::ParamDef::kFlag_PathWatchFolder);
        EXPECT_EQ(bool(watch->definition.flags & fxx::ParamDef::kFlag_Hidden), std::string(hostName) == "ae");
        EXPECT_NE(ctx.parameter(fxx::ID("_br.enabled")), nullptr);
    }
}

TEST(PulsewindAdaptor, WithoutAGraphValuesPassUnchanged) {
    fxx::PulsewindAdaptor adaptor;
    fxx::ID const id("brightness");
    fxx::ParamDef const def(0.5f, 0.0f, 1.0f);
    for (fxx::Value v : {fxx::Value(0.25), fxx::Value(fxx::Point2D{0.1f, 0.2f}), fxx::Value(true)}) {
        fxx::GEN3::AudioReactor::GraphEvalContext ctx{3.0, &v, &id, &def};
        fxx::Value out = adaptor.evaluateGraph(nullptr, ctx);
        EXPECT_EQ(out.type(), v.type());
        EXPECT_EQ(out.toString(), v.toString());
    }
    EXPECT_NE(adaptor.uiDef(), nullptr);
}

}  // namespace fxx::PulsewindAdaptor_test
