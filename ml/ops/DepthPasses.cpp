#include "ml/ops/DepthPasses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::depth {

namespace {

constexpr char kOp[] = "mlDepthEstimation";

// The kernel `name`, or an OpenCL error naming it (the render is then made again on the CPU).
boost::intrusive_ptr<ocl::Kernel> kernelOf(Engine& engine, char const* name) {
    return OclEngine::requireKernel(engine, ID(name), kOp);
}

bool onDevice(Engine const& engine) {
    return engine.type() == Engine::kType_OpenCL;
}

// The first float of pixel (x, y) of a float host image.
float const* floatAt(Image const& image, int x, int y) {
    return reinterpret_cast<float const*>(image.pixel(x, y));
}

void requireFloat(Image const& image, char const* what) {
    if (image.type != Image::kType_Host || image.format != Image::kFormat_Float || !image.data)
        throw MessageException(std::string(kOp) + ": the " + what + " is not a float host image");
}

int clampInto(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi - 1);
}

// The output pixel of a mode from the source pixel and the matte value.
template <OutputMode M>
void compose(float const* s, float m, float* o) {
    if constexpr (M == OutputMode::BwMatte) {
        o[0] = o[1] = o[2] = m;
        o[3] = 1.0f;
    } else {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        if constexpr (M == OutputMode::AlphaChannel)
            o[3] = m;
        else if constexpr (M == OutputMode::MultiplyAlpha)
            o[3] = s[3] * m;
        else if constexpr (M == OutputMode::ScreenAlpha)
            o[3] = 1.0f - (1.0f - s[3]) * (1.0f - m);
        else
            o[3] = s[3] * (1.0f - m);
    }
}

// The rows of one mode for one matte format (T: bytes read as byte / 255, or floats).
template <OutputMode M, class T>
void composeRows(Image const& source, Image const& matte, Image& out, Box const& roi) {
    Parallel::forEachRow(roi.y0, roi.y1, [&](int y) {
        int const sy = clampInto(y, source.dod.y0, source.dod.y1), my = clampInto(y, matte.dod.y0, matte.dod.y1);
        float* o = reinterpret_cast<float*>(out.pixel(roi.x0, y));
        for (int x = roi.x0; x < roi.x1; ++x, o += 4) {
            float const* s = floatAt(source, clampInto(x, source.dod.x0, source.dod.x1), sy);
            T const v = *reinterpret_cast<T const*>(matte.pixel(clampInto(x, matte.dod.x0, matte.dod.x1), my));
            float m;
            if constexpr (std::is_same_v<T, std::uint8_t>)
                m = float(v) / 255.0f;
            else
                m = v;
            compose<M>(s, m, o);
        }
    });
}

template <OutputMode M>
void composeRows(Image const& source, Image const& matte, Image& out, Box const& roi) {
    if (matte.format == Image::kFormat_UInt8)
        composeRows<M, std::uint8_t>(source, matte, out, roi);
    else
        composeRows<M, float>(source, matte, out, roi);
}

char const* composeKernel(OutputMode mode) {
    switch (mode) {
    case OutputMode::BwMatte: return "pickwell.BW";
    case OutputMode::AlphaChannel: return "pickwell.Alpha";
    case OutputMode::MultiplyAlpha: return "pickwell.Multiply";
    case OutputMode::ScreenAlpha: return "pickwell.Screen";
    case OutputMode::StencilAlpha: return "pickwell.Stencil";
    default: return nullptr;
    }
}

// Transparent black over the box of a host or device image.
void clearBox(Engine& engine, Image& out, Box const& box) {
    if (box.isEmpty()) return;
    if (out.type == Image::kType_Host) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            std::fill_n(reinterpret_cast<float*>(out.pixel(box.x0, y)), std::size_t(box.width()) * 4, 0.0f);
        });
        return;
    }
    ocl::Kernel::Runner(kernelOf(engine, "depth.clear")).args(out).execute(box);
}

}  // namespace

std::array<Pixel, 11> const& heatMapTable() {
    static std::array<Pixel, 11> const table{{{0.6196f, 0.0039f, 0.2588f, 1.0f},
                                              {0.8353f, 0.2431f, 0.3098f, 1.0f},
                                              {0.9569f, 0.4275f, 0.2627f, 1.0f},
                                              {0.9922f, 0.6824f, 0.3804f, 1.0f},
                                              {0.9961f, 0.8784f, 0.5451f, 1.0f},
                                              {1.0f, 1.0f, 0.749f, 1.0f},
                                              {0.902f, 0.9608f, 0.5961f, 1.0f},
                                              {0.6706f, 0.8667f, 0.6431f, 1.0f},
                                              {0.4f, 0.7608f, 0.6471f, 1.0f},
                                              {0.1961f, 0.5333f, 0.7412f, 1.0f},
                                              {0.3686f, 0.3098f, 0.6353f, 1.0f}}};
    return table;
}

Extremes rowExtremes(Image const& depth) {
    requireFloat(depth, "raw depth");
    Box const b = depth.dod;
    int const rows = depth.dodHeight();
    std::vector<float> lows(std::size_t(rows), 1000000.0f), highs(std::size_t(rows), 0.0f);
    int const stride = Image::channelCount(depth.channelMask);
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float low = 1000000.0f, high = 0.0f;
        float const* p = depth.row<float const>(y);
        for (int x = b.x0; x < b.x1; ++x, p += stride) {
            // Comparisons with NaN are false: it changes neither.
            if (*p > high) high = *p;
            if (*p < low) low = *p;
        }
        lows[std::size_t(y - b.y0)] = low;
        highs[std::size_t(y - b.y0)] = high;
    });
    Extremes e;
    for (int i = 0; i < rows; ++i) {
        e.smallest = std::min(e.smallest, lows[std::size_t(i)]);
        e.largest = std::max(e.largest, highs[std::size_t(i)]);
    }
    return e;
}

void normalizeDepth(Engine& engine, ImagePtr const& depth, Image& map, Normalization const& n) {
    if (!depth) return;
    Box const box = depth->dod.intersect(map.dod);
    if (box.isEmpty()) return;
    if (onDevice(engine)) {
        ImagePtr const src = engine.ready(depth);
        ocl::Kernel::Runner(kernelOf(engine, "depth.normalizeDepth"))
            .args(src, map, n.start, n.end, n.absolute, int(n.useAbsolute), 0)
            .execute(box);
        return;
    }
    requireFloat(*depth, "raw depth");
    requireFloat(map, "depth map");
    float const lo = std::min(n.start, n.end), hi = std::max(n.start, n.end);
    float const span = n.end - n.start;
    int const stride = Image::channelCount(depth->channelMask);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* d = floatAt(*depth, box.x0, y);
        float* o = reinterpret_cast<float*>(map.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, d += stride, o += 4) {
            float v;
            if (n.useAbsolute) {
                v = *d * n.absolute;
            } else {
                float const k = std::min(std::max(*d, lo), hi);
                v = span == 0.0f ? 0.0f : (k - n.start) / span;
            }
            o[0] = o[1] = o[2] = v;
            o[3] = 1.0f;
        }
    });
}

ImagePtr heatMap(Engine& engine, ImagePtr const& map) {
    if (!map || map->dod.isEmpty()) return map;
    if (onDevice(engine)) {
        ImagePtr const coloured = engine.create(map->descriptor(), Image::kType_Engine);
        ocl::Kernel::Runner(kernelOf(engine, "depth.heatMap")).args(map, coloured).execute(map->dod);
        return coloured;
    }
    requireFloat(*map, "depth map");
    auto const& table = heatMapTable();
    Box const b = map->dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* p = map->row<float>(y);
        for (int x = b.x0; x < b.x1; ++x, p += 4) {
            // A NaN depth (from a NaN pixel of the input) reads as 0: clamping keeps a NaN, and its
            // table index would be anything.
            float const t = p[0] > 0.0f ? std::min(p[0], 1.0f) : 0.0f;
            float const s = t * 10.0f;
            int const i = int(s);
            int const j = std::min(i + 1, 10);
            float const f = s - float(i);
            Pixel const& a = table[std::size_t(i)];
            Pixel const& c = table[std::size_t(j)];
            p[0] = a.r * (1.0f - f) + c.r * f;
            p[1] = a.g * (1.0f - f) + c.g * f;
            p[2] = a.b * (1.0f - f) + c.b * f;
            p[3] = 1.0f;
        }
    });
    return map;
}

void extractMatte(Engine& engine, Image const& map, Image& matte, Box const& roi) {
    Box const box = roi.intersect(map.dod).intersect(matte.dod);
    if (box.isEmpty()) return;
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kernelOf(engine, "depth.extract")).args(map, matte).execute(box);
        return;
    }
    requireFloat(map, "depth map");
    requireFloat(matte, "depth matte");
    int const stride = Image::channelCount(matte.channelMask);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* p = floatAt(map, box.x0, y);
        float* m = reinterpret_cast<float*>(matte.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, p += 4, m += stride) *m = p[0];
    });
}

void composeOutput(Engine& engine, OutputMode mode, Image const& source, Image const& matte, Image& out,
                   Box const& roi) {
    Box const box = roi.intersect(out.dod);
    if (box.isEmpty()) return;
    char const* kernelName = composeKernel(mode);
    if (!kernelName || source.dod.isEmpty() || matte.dod.isEmpty()) return clearBox(engine, out, box);
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kernelOf(engine, kernelName)).args(out, source, matte).executePadded(box);
        return;
    }
    requireFloat(source, "source");
    requireFloat(out, "output");
    if (Image::channelCount(source.channelMask) != 4 || Image::channelCount(out.channelMask) != 4)
        throw MessageException(std::string(kOp) + ": the source and the output must be RGBA");
    if (matte.type != Image::kType_Host || !matte.data || Image::channelCount(matte.channelMask) != 1 ||
        (matte.format != Image::kFormat_Float && matte.format != Image::kFormat_UInt8))
        throw MessageException(std::string(kOp) + ": the depth matte is not a one-channel float or 8-bit host image");
    switch (mode) {
    case OutputMode::BwMatte: return composeRows<OutputMode::BwMatte>(source, matte, out, box);
    case OutputMode::AlphaChannel: return composeRows<OutputMode::AlphaChannel>(source, matte, out, box);
    case OutputMode::MultiplyAlpha: return composeRows<OutputMode::MultiplyAlpha>(source, matte, out, box);
    case OutputMode::ScreenAlpha: return composeRows<OutputMode::ScreenAlpha>(source, matte, out, box);
    case OutputMode::StencilAlpha: return composeRows<OutputMode::StencilAlpha>(source, matte, out, box);
    default: return clearBox(engine, out, box);
    }
}

}  // namespace fxx::depth
