#pragma once
// The garbage engines of tests/support for render tests through the host: CpuEngineSwap makes an
// engine the process context's CPU engine (the one renders on the CPU use) for the life of the
// object.
#include <gtest/gtest.h>

#include <cstring>

#include "host/PluginContext.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/GarbageEngine.h"

namespace hosttest {

using fxx::test::GarbageAllocator;
using fxx::test::GarbageEngine;

class CpuEngineSwap {
public:
    CpuEngineSwap(PluginContext& context, boost::intrusive_ptr<fxx::Engine> engine)
        : context_(context), saved_(context.cpuEngine) {
        context_.cpuEngine = std::move(engine);
    }
    ~CpuEngineSwap() { context_.cpuEngine = saved_; }
    CpuEngineSwap(CpuEngineSwap const&) = delete;
    CpuEngineSwap& operator=(CpuEngineSwap const&) = delete;

private:
    PluginContext& context_;
    boost::intrusive_ptr<fxx::Engine> saved_;
};

// Renders the request once on the zeroed engine, then twice on the recycling one with its idle
// images soiled before each pass: every float of the pictures must have the same bits.
inline void expectRecycledRendersMatch(fxx::headless::EffectInstance& instance, fxx::headless::RenderRequest const& request,
                                       PluginContext& context, GarbageEngine& zeroed, GarbageEngine& recycling) {
    fxx::headless::RenderResult want;
    {
        CpuEngineSwap swap(context, zeroed.engine);
        want = instance.render(request);
        ASSERT_TRUE(want.ok) << want.failure;
    }
    CpuEngineSwap swap(context, recycling.engine);
    for (int pass = 0; pass < 2; ++pass) {
        recycling.allocator.soil();
        fxx::headless::RenderResult const got = instance.render(request);
        ASSERT_TRUE(got.ok) << got.failure;
        ASSERT_EQ(got.image.pixels.size(), want.image.pixels.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.image.pixels.size(); ++i)
            differ += std::memcmp(&got.image.pixels[i], &want.image.pixels[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << "pass " << pass;
    }
}

}  // namespace hosttest
