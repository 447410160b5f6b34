#pragma once
// What the effect benchmarks on one 3840 x 2160 frame share: the frame as the host road takes it
// (premultiplied 8-bit B, G, R, A) and as float RGBA, a road per effect with float tiles, and an
// effect or block driven as a parent drives a child (bench/OpBench.h), one per name.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "framework/OpAdapter.h"

namespace effectframes {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
inline fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    ImagePtr bytes;  // premultiplied 8-bit B, G, R, A, as the road takes its pictures
    cv::Mat floats;  // the same as float RGBA
    ImagePtr matte;  // its alpha, one float channel
    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                                  Image::ALPHA_PREMULT, kFrame};
        bytes = new Image(d);
        floats.create(kHeight, kWidth, CV_32FC4);
        matte = new Image(Image::Descriptor{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A,
                                            Image::ALPHA_OPAQUE, kFrame});
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* p = bytes->row<std::uint8_t>(y);
            float* f = floats.ptr<float>(y);
            float* m = matte->row<float>(y);
            for (int x = 0; x < kWidth; ++x, p += 4, f += 4) {
                std::uint8_t const a = std::uint8_t(160 + (x + y) % 96);
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % (a + 1u));
                p[3] = a;
                f[0] = p[2] / 255.0f, f[1] = p[1] / 255.0f, f[2] = p[0] / 255.0f, f[3] = a / 255.0f;
                m[x] = f[3];
            }
        }
    }
};

inline Frames& frames() {
    static Frames f;
    return f;
}

// The effect through the host road with float RGBA tiles (made once, kept for the run).
inline benchsupport::HostRoad& roadFor(char const* effect) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
}

// A frame copy through the road: "gels" at opacity 0 hands its source on untouched, so this is the
// road's import and export alone, the yardstick of the effects' budgets.
inline benchsupport::HostRoad& copyRoad() {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("gels");
        h.instance->parameters().setConstant(h.hostId("opacity"), 0.0);
        return h;
    }();
    return road;
}

struct Child {
    opbench::Rig rig;
    fxx::OpAdapter adapter;
    ImagePtr input = opbench::Rig::wrap(frames().floats);
    explicit Child(char const* id) { adapter.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr)); }
};

// Renders the operator `id` over the frame on every iteration, after one untimed render, `set`
// giving its inputs and parameters; one child per `key`.
template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set,
           std::uint32_t mask = Image::kChannelMask_RGBA) {
    static std::map<std::string, Child*> children;
    Child*& c = children[key];
    if (!c) c = new Child(id);
    auto const once = [&] { c->rig.render(c->adapter, kFrame, mask, [&](fxx::OpAdapter::ExecContext& ec) { set(ec, *c); }); };
    once();  // untimed: the allocator then recycles the images, as the host's does after its first frame
    for (auto _ : state) once();
}

}  // namespace effectframes
