#pragma once
// A transition effect on the host's render road: the headless host instantiates the effect class,
// the clip under the effect is the outgoing clip, the "background" layer parameter the incoming
// one, and the effect lasts a few frames; frames render whole or in tiles, in float or 8-bit
// tiles, on the CPU or with OpenCL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::test {

using headless::HostImage;

class TransitionOnTheHost {
public:
    // `layer` is the image parameter that feeds the incoming clip ("alphaComposite.background" for
    // a transition whose layer is its child's).
    TransitionOnTheHost(char const* effect, HostImage const& outgoing, HostImage const& incoming, std::int64_t frames,
                        char const* layer = "background") {
        usePrivateFolders();
        instance_ = host_.createInstance(std::string("SLX_") + effect);
        EXPECT_TRUE(instance_->valid());
        EXPECT_TRUE(instance_->addParameters());
        instance_->timeline().setFrameRate(25, 1);
        instance_->timeline().effectDuration = CMTimeMake(frames, 25);
        instance_->setClip(headless::Clip::still(outgoing, 100));
        instance_->bindImageParameter(hostId(layer), headless::Clip::still(incoming, 100));
    }

    // The host identifier of one of the effect's parameters.
    std::uint32_t hostId(char const* id) const {
        FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance_->object().get())->driver();
        auto const* param = driver->findParam(ID(id));
        EXPECT_TRUE(param) << id;
        return param ? std::uint32_t(param->hostId) : 0;
    }

    headless::ParameterStore& parameters() { return instance_->parameters(); }

    HostImage render(std::int64_t frame, bool gpu, OSType format = kCVPixelFormatType_128RGBAFloat, int tile = 0) {
        parameters().setConstant(kGpuRendering, std::int32_t(gpu ? 0 : 3));
        headless::RenderRequest r;
        r.time = instance_->timeline().frameTime(frame);
        r.format = format;
        r.tileWidth = r.tileHeight = tile;
        headless::RenderResult result = instance_->render(r);
        EXPECT_TRUE(result.ok) << result.failure;
        return result.image;
    }

private:
    headless::Host host_;
    std::unique_ptr<headless::EffectInstance> instance_;
};

// Each frame rendered whole and in 16-pixel tiles on each engine, in each format: tiles equal the
// whole frame within `tiles` and OpenCL equals the CPU within `engines` (float tolerances; in
// 8-bit the engines take one step more and the tiles one step).
inline void expectTilesAndEnginesAgree(TransitionOnTheHost& fx, std::vector<std::int64_t> const& frames,
                                       std::vector<OSType> const& formats, double engines, double tiles) {
    for (OSType format : formats) {
        bool const bytes = format == kCVPixelFormatType_32BGRA;
        SCOPED_TRACE(bytes ? "8-bit" : "float");
        double const e = engines + (bytes ? 1.0 / 255 : 0.0), t = bytes ? 1.0 / 255 : tiles;
        for (std::int64_t frame : frames) {
            SCOPED_TRACE(frame);
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(maxDifference(fx.render(frame, false, format, 16), whole), t);
            HostImage const onDevice = fx.render(frame, true, format);
            EXPECT_LE(maxDifference(onDevice, whole), e);
            EXPECT_LE(maxDifference(fx.render(frame, true, format, 16), onDevice), t);
        }
    }
}

}  // namespace fxx::test
