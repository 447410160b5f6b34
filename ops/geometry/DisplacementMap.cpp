// The displacement family's map stage (contract in DisplacementMap.h); its resampler is in
// DisplacementResample.cpp.
#include "ops/geometry/DisplacementMap.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Clones.h"
#include "core/Log.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "imaging/EdgeSampling.h"
#include "imaging/Raster.h"
#include "imaging/SeparableBlur.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/geometry/DisplacementStages.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"

namespace fxx {
namespace displacementmap {
namespace {

using geometry::ImagePtr;

void skipped(char const* what) {
    if (Log* log = Log::instance()) *log << "ERROR: " << kName << ": " << what << "; the map is used as it is\n";
}

// A numeric parameter as a float whatever number it holds; absent reads 0.
float number(Operator::InputContext const& ctx, char const* id) {
    Value const v = ctx.getParam(ID(id));
    return v.empty() ? 0.0f : v.toFloat();
}

ImagePtr stageImage(Engine& engine, Image const& like, Box const& box) {
    return engine.create(kit::floatDescriptor(like, box), Image::kType_Engine);
}

// The region the stage writes: the request, or the frame when the request is unbounded.
Box stageBox(Operator::EvalContext const& ec, Point2D const& frame) {
    Box const roi = ec.output.roi;
    if (!roi.isInfinite()) return roi;
    return Box(0, 0, int(frame.x), int(frame.y));
}

[[gnu::always_inline]] inline float level(float v, float e, float white, float black) {
    if (v <= black) return 0.0f;
    if (v >= white) return 1.0f;
    float const x = (v - black) / (white - black);
    // Gamma 1 (the defaults): the power is the value itself (the library's pow gives exactly that
    // for every positive float, at the cost of a call a pixel).
    if (e == 1.0f) return std::min(x, std::numeric_limits<float>::max());
    // A negative gamma makes the exponent negative: values near black would become infinite.
    return std::min(std::pow(x, e), std::numeric_limits<float>::max());
}

std::int64_t posMod(std::int64_t v, std::int64_t n) {
    std::int64_t const m = v % n;
    return m < 0 ? m + n : m;
}

void tile(Engine& engine, Image const& like, ImagePtr& map, Box const& box, Box const& T, Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.tiling", box, map, out, T);
    } else {
        Image const& m = *map;
        std::int64_t const w = std::int64_t(T.x1) - T.x0, h = std::int64_t(T.y1) - T.y0;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            int const sy = int(T.y0 + posMod(std::int64_t(y) - T.y0, h));
            for (int x = box.x0; x < box.x1; ++x, o += 4) geometry::readAsFour(m, int(T.x0 + posMod(std::int64_t(x) - T.x0, w)), sy, o);
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

// The threshold of one pixel: each channel of the straightened blur u held within t of the map m.
[[gnu::always_inline]] inline void thresholdPixel(float const m[4], float const u[4], float t, float* o) {
    for (int c = 0; c < 4; ++c) o[c] = u[c] > m[c] + t ? u[c] - t : (u[c] < m[c] - t ? u[c] + t : m[c]);
}

void threshold(Engine& engine, Image const& like, ImagePtr& map, ImagePtr const& U, Box const& box, float t,
               Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.applyThreshold", box, map, U, out, t);
    } else {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float m[4], u[4];
                geometry::readAsFour(*map, x, y, m);
                geometry::readAsFour(*U, x, y, u);
                thresholdPixel(m, u, t, o);
            }
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

// The threshold and then the levels of each pixel in one pass (the CPU's form of the two steps in
// turn, the same arithmetic without the image between them).
void thresholdLevels(Engine& engine, Image const& like, ImagePtr& map, ImagePtr const& U, Box const& box, float t, float e,
                     float white, float black, Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float m[4], u[4];
            geometry::readAsFour(*map, x, y, m);
            geometry::readAsFour(*U, x, y, u);
            thresholdPixel(m, u, t, o);
            for (int c = 0; c < 3; ++c) o[c] = level(o[c], e, white, black);
        }
    });
    ec.image = out;
    map = engine.ready(out);
}

void levels(Engine& engine, Image const& like, ImagePtr& map, Box const& box, float e, float white, float black,
            Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.getGamma", box, map, out, e, white, black);
    } else {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                geometry::readAsFour(*map, x, y, o);
                for (int c = 0; c < 3; ++c) o[c] = level(o[c], e, white, black);
            }
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

// The picture "pyramidBlur" blurs: the map premultiplied unless the host works in straight alpha.
ImagePtr blurSourceOf(Engine& engine, Operator::EvalContext const& ec, ImagePtr const& map) {
    ImagePtr const ready = engine.ready(map);
    return ec.output.straightAlpha() ? ready : engine.premultiply(ready);
}

// The pre-blur "pyramidBlur" makes at its defaults (a pyramid, Reflect, alpha blurred) at
// `radius` pixels over `box`, as rows, where it would run one separable blur straight from its
// source into its output: on the CPU, a float RGBA host source whose rows are the box's and
// whose data box holds something, at a radius that blurs. Null leaves the child to it. Its
// horizontal pass is left to the caller's strips (BlurRows' slices), which read `source`: the
// caller keeps it while the rows live.
std::shared_ptr<imaging::BlurRows> blurAsRows(Engine& engine, Operator::EvalContext const& ec, ImagePtr const& map, Box const& box,
                                              float radius, ImagePtr& source) {
    if (engine.type() != Engine::kType_CPU || box.isEmpty() || box.isInfinite()) return nullptr;
    if (!(radius >= imaging::kMinBlurRadius) || !(radius <= imaging::kMaxBlurRadius)) return nullptr;
    if (dynamic_cast<kit::StraightView const*>(map.get())) return nullptr;
    ImagePtr const src = blurSourceOf(engine, ec, map);
    if (!src || dynamic_cast<kit::StraightView const*>(src.get())) return nullptr;
    Image const& s = *src;
    if (s.type != Image::kType_Host || !s.data || s.format != Image::kFormat_Float || s.channelMask != Image::kChannelMask_RGBA ||
        s.pixelBytes != 4 * int(sizeof(float)) || s.dod.isEmpty() || s.dod.y0 != box.y0 || s.dod.y1 != box.y1)
        return nullptr;
    imaging::Plane const plane =
        imaging::floatPlane(reinterpret_cast<float*>(s.data), s.rowBytes, 4, imaging::Rect{s.dod.x0, s.dod.y0, s.dod.x1, s.dod.y1});
    imaging::Rect const b{box.x0, box.y0, box.x1, box.y1};
    auto rows = std::make_shared<imaging::BlurRows>(imaging::BlurRows::Deferred{}, imaging::LineKernel::Pyramid, plane, b, b,
                                                    imaging::LaneRadii::all(radius), imaging::LaneRadii::all(radius), EdgeMode::Reflect);
    if (!rows->ok()) return nullptr;
    source = src;
    return rows;
}

ops::Dve::Params stretchTo(float sx, float sy) {
    ops::Dve::Params p;
    p.scale = Point2D{sx, sy};
    return p;
}

}  // namespace
}  // namespace displacementmap

void prepareDisplacementMap(Operator::InputContext const& ctx, OpAdapter const& dve, OpAdapter const& pyramidBlur,
                            OpAdapter const& unpremultiply, Operator::EvalContext& ec, Point2D const& frameSize,
                            boost::intrusive_ptr<Image> const& like, boost::intrusive_ptr<Image>& map, MapRows* rows) {
    using namespace displacementmap;
    if (!map) return;
    Engine* const engine = ec.output.engine;
    Image const& model = like ? *like : *map;
    Box const box = stageBox(ec, frameSize);
    // The last pass left to the caller's rows: on the CPU, into a picture of four floats a pixel.
    bool const defer = rows && engine && engine->type() != Engine::kType_OpenCL && model.channelMask == Image::kChannelMask_RGBA;
    auto leave = [&](ImagePtr const& blurred, float t, bool withLevels, float e, float white, float black) {
        *rows = MapRows{};
        rows->pending = true;
        rows->map = map;
        rows->blurred = blurred;
        rows->box = box;
        rows->alphaType = Image::alphaFor(model.channelMask, model.alphaType);
        rows->threshold = t;
        rows->levels = withLevels;
        rows->exponent = e;
        rows->white = white;
        rows->black = black;
    };
    float const W = frameSize.x, H = frameSize.y;

    // 1. Fitting, measured on the map's own domain.
    Value const behaviourValue = ctx.getParam(ID("mapBehavior"));
    int const behaviour = behaviourValue.empty() ? 0 : behaviourValue.toInt();
    if (behaviour == 1 || behaviour == 2) {
        Box const D = ctx.getDOD(ID("source"));
        bool const measured = !D.isEmpty() && !D.isInfinite();
        double const mw = measured ? double(D.x1) - D.x0 : 0.0, mh = measured ? double(D.y1) - D.y0 : 0.0;
        if (behaviour == 1) {
            if (!dve.op()) {
                skipped("no stretch operator to fit the map");
            } else if (!engine) {
                skipped("stretching the map needs an engine");
            } else if (measured) {
                float const sx = W < mw ? 100.0f : float(W / mw * 100.0);
                float const sy = H < mh ? 100.0f : float(H / mh * 100.0);
                if (sx != 100.0f || sy != 100.0f) {
                    ValueMap const values = kit::Typed<ops::Dve>::changes({}, stretchTo(sx, sy), dve.op().get());
                    kit::Pass(dve, ID("dve"), ctx, values).input(map).run(ec);
                    if (ec.image) map = engine->ready(ec.image);
                }
            }
        } else if (!engine) {
            skipped("tiling the map needs an engine");
        } else if (measured && !box.isEmpty()) {
            constexpr int kNone0 = std::numeric_limits<int>::max(), kNone1 = std::numeric_limits<int>::min();
            Box T(kNone0, kNone0, kNone1, kNone1);
            if (W >= mw) {
                T.x0 = int(std::trunc((W - mw) * 0.5));
                T.x1 = int(std::trunc(W - T.x0));
            }
            if (H >= mh) {
                T.y0 = int(std::trunc((H - mh) * 0.5));
                T.y1 = int(std::trunc(H - T.y0));
            } else {
                T.y0 = 0;
                T.y1 = int(std::trunc(H));
            }
            if (T.x1 <= T.x0 || T.y1 <= T.y0) T = map->dod;
            if (!T.isEmpty() && !T.isInfinite()) tile(*engine, model, map, box, T, ec);
        }
    }

    // The levels' values, read before the pre-blur, which runs them in its last pass on the CPU.
    float const white = number(ctx, "whitelevel") * 0.01f;
    float const black = number(ctx, "blacklevel") * 0.01f;
    auto exponent = [&ctx] {
        float const g = number(ctx, "gamma");
        return g == 0.0f ? 999.99994f : 1.0f / g;
    };

    // 2. Pre-blur held back by the threshold.
    float const radius = number(ctx, "bluramt") * 0.67f;
    if (radius > 0.0f) {
        if (!pyramidBlur.op()) {
            skipped("no blur operator to pre-blur the map");
        } else if (!unpremultiply.op()) {
            skipped("no unpremultiply operator after the map's pre-blur");
        } else if (!engine) {
            skipped("the map's pre-blur needs an engine");
        } else if (!box.isEmpty()) {
            float const t = number(ctx, "blurThreshold") * 0.01f;
            if (defer) {
                ImagePtr source;
                if (std::shared_ptr<imaging::BlurRows> blur = blurAsRows(*engine, ec, map, box, radius, source)) {
                    // The straightening, threshold and levels then follow in the caller's rows.
                    bool const withLevels = !(white == black);
                    leave(nullptr, t, withLevels, withLevels ? exponent() : 1.0f, white, black);
                    rows->blurRows = std::move(blur);
                    rows->blurSource = source;
                    return;
                }
            }
            ValueMap const values = kit::Typed<ops::PyramidBlur>::changes(
                {}, {.radius = {radius, radius}, .autoScale = false}, pyramidBlur.op().get());
            kit::Pass(pyramidBlur, &ctx, values).input(map).run(ec);
            ImagePtr B = ec.image ? engine->ready(ec.image) : nullptr;
            if (B && defer) {
                // The straightening too: the rows divide as "unpremultiply" does.
                bool const withLevels = !(white == black);
                leave(B, t, withLevels, withLevels ? exponent() : 1.0f, white, black);
                return;
            }
            if (B) {
                kit::Pass(unpremultiply, &ctx, {}).input(B).run(ec);
                ImagePtr const U = ec.image ? engine->ready(ec.image) : B;
                if (engine->type() != Engine::kType_OpenCL && !(white == black)) {
                    thresholdLevels(*engine, model, map, U, box, t, exponent(), white, black, ec);
                    return;  // step 3 is done too
                }
                threshold(*engine, model, map, U, box, t, ec);
            }
        }
    }

    // 3. Levels and gamma.
    if (!(white == black)) {
        if (!engine) {
            skipped("the map's levels need an engine");
        } else if (!box.isEmpty()) {
            if (defer) return leave(nullptr, 0.0f, true, exponent(), white, black);
            levels(*engine, model, map, box, exponent(), white, black, ec);
        }
    }
}

namespace {
std::atomic<bool> fusedRowsOn{true};
}  // namespace

bool fusedRows() { return fusedRowsOn.load(std::memory_order_relaxed); }
void setFusedRows(bool on) { fusedRowsOn.store(on, std::memory_order_relaxed); }

// One pixel of the stage's last steps with the four channels side by side: every lane takes the
// operations of thresholdPixel, "unpremultiply", level at gamma 1 and the premultiplication, in
// their order (a comparison that fails on NaN fails in each form alike), so the pixels are those
// of the channel-by-channel form.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V4 splat(float v) { return V4{v, v, v, v}; }

namespace {
namespace lanes = kit::lanes;

// What every pixel of a row of the stage's last steps shares.
struct RowSteps {
    bool blurred, straighten, levels, premultiply;
    float threshold, white, black;
};

// Pixels 0 .. n - 1 of the steps at gamma 1 eight at a time, from the map's row m and the
// pre-blur's row u in place (four floats a pixel, u unread without a pre-blur), into o; returns
// how many it wrote (a multiple of eight). Each lane takes MapRows::row's operations on its
// channel in their order, so the same bits.
FXX_CLONES int rowEights(float const* m, float const* u, int n, RowSteps const& s, float* o) {
    using lanes::Floats;
    Floats const zero{}, one = zero + 1.0f, T = zero + s.threshold, K = zero + s.black, Wv = zero + s.white;
    Floats const range = zero + (s.white - s.black), least = zero + 0.0001f, big = zero + std::numeric_limits<float>::max();
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes) {
        lanes::Quad mv, v;
        lanes::load(m + 4 * x, mv);
        v = mv;
        if (s.blurred) {
            lanes::Quad b;
            lanes::load(u + 4 * x, b);
            if (s.straighten) {
                auto const divides = b.a >= least;
                b.r = divides ? b.r / b.a : zero;
                b.g = divides ? b.g / b.a : zero;
                b.b = divides ? b.b / b.a : zero;
                b.a = divides ? b.a : zero;
            }
            auto hold = [&](Floats const& bu, Floats const& bm, Floats& out) LANES_INLINE {
                Floats const above = bm + T, below = bm - T;
                out = bu > above ? bu - T : (bu < below ? bu + T : bm);
            };
            hold(b.r, mv.r, v.r);
            hold(b.g, mv.g, v.g);
            hold(b.b, mv.b, v.b);
            hold(b.a, mv.a, v.a);
        }
        if (s.levels) {
            auto level1 = [&](Floats& c) LANES_INLINE {
                Floats const r = (c - K) / range;
                c = c <= K ? zero : (c >= Wv ? one : (big < r ? big : r));
            };
            level1(v.r);
            level1(v.g);
            level1(v.b);
        }
        if (s.premultiply) v.r = v.r * v.a, v.g = v.g * v.a, v.b = v.b * v.a;
        lanes::store(o + 4 * x, v);
    }
    return x;
}
}  // namespace

void MapRows::row(int y, int x0, int x1, float* o, float const* blurredRow) const {
    using namespace displacementmap;
    Image const& m = *map;
    Image const* const b = blurredRow ? nullptr : blurred.get();
    bool const hasBlur = b || blurredRow;
    // Rows read in place where they hold every pixel asked for (readAsFour's values otherwise).
    auto inPlace = [&](Image const& image) -> float const* {
        bool const inside = image.data && Image::channelCount(image.channelMask) == 4 && y >= image.dod.y0 && y < image.dod.y1 &&
                            x0 >= image.dod.x0 && x1 <= image.dod.x1;
        return inside ? reinterpret_cast<float const*>(image.pixel(x0, y)) : nullptr;
    };
    float const* mr = inPlace(m);
    float const* br = blurredRow ? blurredRow : (b ? inPlace(*b) : nullptr);
    // The pre-blur of a four-channel map (rows of it are only ever made of one).
    bool const straighten = blurredRow || (b && Image::channelCount(b->channelMask) == 4);
    float const t = threshold, e = exponent, w = white, k = black;
    V4 const T = splat(t), zero = splat(0.0f), one = splat(1.0f), big = splat(std::numeric_limits<float>::max());
    V4 const K = splat(k), Wv = splat(w), range = splat(w - k), least = splat(0.0001f);
    I4 const colour = {-1, -1, -1, 0};
    int x = x0;
    if (mr && (!hasBlur || br) && (!levels || e == 1.0f)) {
        // Eight at a time where the rows lie in place.
        RowSteps const steps{hasBlur, straighten, levels, premultiply, t, w, k};
        int const done = rowEights(mr, br, x1 - x0, steps, o);
        x += done, o += 4 * std::ptrdiff_t(done);
    }
    for (; x < x1; ++x, o += 4) {
        V4 mv;
        if (mr) {
            std::memcpy(&mv, mr + 4 * std::ptrdiff_t(x - x0), sizeof mv);
        } else {
            float q[4];
            geometry::readAsFour(m, x, y, q);
            std::memcpy(&mv, q, sizeof mv);
        }
        V4 v = mv;
        if (hasBlur) {
            V4 u;
            if (br) {
                std::memcpy(&u, br + 4 * std::ptrdiff_t(x - x0), sizeof u);
            } else {
                float q[4];
                geometry::readAsFour(*b, x, y, q);
                std::memcpy(&u, q, sizeof u);
            }
            if (straighten) {
                // "unpremultiply": colour over an alpha of at least 0.0001, else nothing.
                V4 const a = splat(u[3]);
                V4 const divided = colour ? u / a : u;
                u = a >= least ? divided : zero;
            }
            V4 const above = mv + T, below = mv - T;
            v = u > above ? u - T : (u < below ? u + T : mv);
        }
        if (levels) {
            if (e == 1.0f) {
                V4 const r = (v - K) / range;
                V4 const lv = v <= K ? zero : (v >= Wv ? one : (big < r ? big : r));
                v = colour ? lv : v;
            } else {
                for (int c = 0; c < 3; ++c) v[c] = level(v[c], e, w, k);
            }
        }
        if (premultiply) v = colour ? v * splat(v[3]) : v;
        std::memcpy(o, &v, sizeof v);
    }
}

}  // namespace fxx
