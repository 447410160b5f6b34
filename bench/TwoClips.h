#pragma once
// The two clips of the transition benchmarks: 3840 x 2160 premultiplied 8-bit B, G, R, A pictures
// of noise under an alpha ramp (what the host hands over), the same as float frames (what the
// transitions compute on), and an 8-bit frame for the result the host gets back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bench/RecyclingAllocator.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"

namespace benchsupport {

struct TwoClips {
    static constexpr int kWidth = 3840;
    static constexpr int kHeight = 2160;

    RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    boost::intrusive_ptr<fxx::Image> bytes[2];
    boost::intrusive_ptr<fxx::Image> floats[2];
    boost::intrusive_ptr<fxx::Image> out;

    explicit TwoClips(unsigned seed) {
        fxx::Image::Descriptor d{fxx::Size{kWidth, kHeight}, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGBA,
                                 fxx::Image::ALPHA_PREMULT, fxx::Box(0, 0, kWidth, kHeight)};
        std::mt19937 rng(seed);
        for (int i = 0; i < 2; ++i) {
            bytes[i] = new fxx::Image(d);
            for (int y = 0; y < kHeight; ++y) {
                std::uint8_t* p = bytes[i]->row<std::uint8_t>(y);
                for (int x = 0; x < kWidth; ++x, p += 4) {
                    std::uint8_t const a = std::uint8_t(128 + (x + y + 40 * i) % 128);
                    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % (a + 1u));
                    p[3] = a;
                }
            }
        }
        out = new fxx::Image(d);
        d.format = fxx::Image::kFormat_Float;
        for (int i = 0; i < 2; ++i) {
            floats[i] = new fxx::Image(d);
            engine.convert(*bytes[i], *floats[i]);
        }
    }
};

// The clips of one benchmark program, made on first use.
template <unsigned Seed>
TwoClips& clipsOf() {
    static TwoClips clips(Seed);
    return clips;
}

// The host road's own work around one render, timed: both 8-bit clips to float, a float frame back
// to 8 bits.
inline void timeRoadConversions(benchmark::State& state, TwoClips& f) {
    for (auto _ : state) {
        f.engine.convert(*f.bytes[0], *f.floats[0]);
        f.engine.convert(*f.bytes[1], *f.floats[1]);
        f.engine.convert(*f.floats[0], *f.out);
        benchmark::ClobberMemory();
    }
}

using ChildParams = std::vector<std::pair<char const*, fxx::Value>>;
using ChildInputs = std::vector<std::pair<char const*, boost::intrusive_ptr<fxx::Image>>>;

// One child by identifier over the whole float frame of the clips, at `frame` of 25 when given;
// its result.
struct ClipChild {
    fxx::OpAdapter adapter;
    int frame;
    explicit ClipChild(char const* id, int frame = -1) : frame(frame) {
        adapter.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
    }
    boost::intrusive_ptr<fxx::Image> run(fxx::Engine& engine, ChildParams const& params, ChildInputs const& inputs) const {
        fxx::OpAdapter::ExecContext ec(adapter);
        for (auto const& [name, value] : params) ec.setParam(fxx::ID(name), value);
        for (auto const& [name, image] : inputs) ec.setInput(fxx::ID(name), image);
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{TwoClips::kWidth, TwoClips::kHeight};
        ctx.output.dod = ctx.output.roi = fxx::Box(0, 0, TwoClips::kWidth, TwoClips::kHeight);
        ctx.output.engine = &engine;
        if (frame >= 0) {
            ctx.output.time = frame;
            ctx.output.duration = 25;
            ctx.output.frameRate = 25;
        }
        ec.evalOp(fxx::ID("output"), ctx);
        return ctx.image;
    }
};

}  // namespace benchsupport
