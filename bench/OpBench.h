#pragma once
// What the building-block benchmarks share: a CPU engine that recycles its images as the host's
// does, frames wrapped around OpenCV matrices, and one render of a block driven as a parent drives
// it (an OpAdapter child asked for the whole frame).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdint>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "image/ResourceManager.h"

namespace opbench {

struct Rig {
    fxx::CpuEngine::ImageAllocator allocator{std::uint64_t(8) << 30};
    fxx::ImageCache cache{std::uint64_t(2) << 30};
    boost::intrusive_ptr<fxx::CpuEngine> engine{new fxx::CpuEngine(&allocator)};

    // What renders load files through (pictures, gobos), when a benchmark has one.
    fxx::ResourceManager const* resources = nullptr;

    Rig() { engine->setCache(&cache); }

    // A float RGBA matrix seen as a premultiplied image (no copy: the matrix must outlive it).
    static boost::intrusive_ptr<fxx::Image> wrap(cv::Mat& rgba) {
        fxx::Box const box(0, 0, rgba.cols, rgba.rows);
        fxx::Image::Descriptor const d{fxx::Size{rgba.cols, rgba.rows}, fxx::Image::kFormat_Float,
                                       fxx::Image::kChannelMask_RGBA, fxx::Image::ALPHA_PREMULT, box};
        return new fxx::Image(d, rgba.ptr<std::uint8_t>(), int(rgba.step));
    }

    // Renders the child's output (or the one named) over the frame box in float; `set` gives its
    // inputs and parameters.
    template <class Set>
    void render(fxx::OpAdapter& child, fxx::Box const& frame, std::uint32_t channelMask, Set const& set,
                char const* output = "output") {
        fxx::OpAdapter::ExecContext ec(child);
        set(ec);
        fxx::Operator::EvalContext ctx;
        ctx.output.roi = ctx.output.dod = frame;
        ctx.output.size = fxx::Size{frame.width(), frame.height()};
        ctx.output.engine = engine.get();
        ctx.output.channelMask = channelMask;
        ctx.output.format = fxx::Image::kFormat_Float;
        ctx.output.resources = resources;
        ec.evalOp(fxx::ID(output), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
    }
};

}  // namespace opbench
