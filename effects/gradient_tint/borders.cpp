// "borders" (the effect "Borders"): a frame laid around the picture, either a plain band of
// "color" ("Custom": "size" percent of the frame's smaller side) or one of eleven stored frames
// ("Border 1" to "Border 11", resources/images/Borders/Border.NN.fxi: red holds the frame's
// brightness, alpha its coverage), stretched over the output and turned by "orientation" (a
// further 90 degrees on a landscape frame). The frame's matte K can be roughened ("roughness": the
// noise of "fractalNoise" eats into K where K blurred by the roughness is low, the noise's scale and
// lacunarity drawn from "randomize") and softened ("softness": K blurred); the picture S' inside is
// the input through "dve" (the "Transform" group: scale, rotate, offset / 10, edge mode). Then
//
//   custom:  "compositeColor" of S' with the colour through K
//   stored:  t = clamp((K - 0.5) 2, 0, 1) v (v the coverage); rgb = S'.rgb (1 - t) + g t (g the
//            brightness, 1 - red inverted), alpha = t + (1 - t) S'.a
//
// A custom band of size 0 is the transformed input. The three draws of the roughness come from a
// generator of this file's own with the sequence of the C library's srand/rand (seed
// trunc(randomize / 1000 x 32768)), so renders on several threads never share one.
//
// Regions: the output covers the request (the input's data box when unbounded); the mattes are
// made over what the blurs read around it, so tiles equal the whole frame. Engines: the kernels of
// the program "border" and the CPU rows take the same steps (within 1e-5); the stored frame is
// stretched on the host for both (kernels/border.cl says why); the children run on the
// evaluation's engine.
//
// Speed (CPU): the stretch samples the frame four pixels at a time with the bilinear sampler's
// own float steps, only the two bytes it reads; the noise is made only over the tiles where the
// roughened matte can show it (matte not 0, blurred matte below 1: the frame's band), since
// elsewhere the edge rule gives the same whatever the noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <smmintrin.h>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "effects/gradient_tint/borders.h"
#include "framework/Child.h"
#include "framework/KeptLast.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/PixelRows.h"
#include "framework/UiDefinition.h"
#include "framework/UiFields.h"
#include "image/OclKernel.h"
#include "image/PixelMath.h"
#include "image/ResourceManager.h"
#include "imaging/EdgeMode.h"
#include "ops/colour/compositeColor.h"
#include "ops/filter/blur.h"
#include "ops/generator/fractalNoise.h"
#include "ops/geometry/dve.h"

namespace fxx::op_borders {
namespace {

using kit::ImagePtr;

StringList const& itemList() {
    static StringList const items = [] {
        StringList list{String("Custom")};
        char name[32];
        for (int n = 1; n <= 11; ++n) {
            std::snprintf(name, sizeof name, "Border %d", n);
            list.push_back(String(name));
        }
        return list;
    }();
    return items;
}

StringList const& orientationList() {
    static StringList const items{String("0 Degrees"), String("90 Degrees"), String("180 Degrees"), String("270 Degrees")};
    return items;
}

using Params = ops::Borders::Params;

// The C library's srand/rand sequence (the additive feedback generator of degree 31), kept per
// call: draws made here never interleave with anyone else's.
class Draws {
public:
    explicit Draws(std::uint32_t seed) {
        std::int32_t r[34];
        r[0] = std::int32_t(seed == 0 ? 1 : seed);
        for (int i = 1; i < 31; ++i) {
            std::int64_t const hi = r[i - 1] / 127773, lo = r[i - 1] % 127773;
            std::int64_t word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            r[i] = std::int32_t(word);
        }
        for (int i = 31; i < 34; ++i) r[i] = r[i - 31];
        for (int i = 0; i < 34; ++i) state_[i] = std::uint32_t(r[i]);
        n_ = 34;
        for (int i = 34; i < 344; ++i) next();
    }
    // One draw, 0 to 2^31 - 1.
    std::int32_t draw() { return std::int32_t(next() >> 1); }

private:
    std::uint32_t next() {
        std::uint32_t const v = state_[(n_ - 31) % 34] + state_[(n_ - 3) % 34];
        state_[n_ % 34] = v;
        ++n_;
        return v;
    }
    std::uint32_t state_[34];
    long n_ = 0;
};

float* floatAt(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

// The roughened matte at one pixel: the noise n eats into the matte k where k blurred (b) is low.
inline float edgeRule(float k, float b, float n) {
    return k == 0.0f ? 0.0f : std::clamp(k - std::clamp(std::clamp(n, 0.0f, 1.0f) * (1.0f - b) * 5.0f, 0.0f, 1.0f), 0.0f, 1.0f);
}

// Whether the noise can change edgeRule at (k, b): not where the matte is 0, nor where the blurred
// matte is 1 or more (the noise's share is then 0 or below and clamps to 0, whatever the noise).
inline bool noiseShows(float k, float b) { return !(k == 0.0f) && !(b >= 1.0f && b <= std::numeric_limits<float>::max()); }

// What the first pass of the roughened matte leaves where the noise shows; no rule gives it.
constexpr float kNoiseWanted = -2.0f;

// Boxes of whole tiles of `image` over `box` holding every kNoiseWanted pixel: runs of marked
// tiles along each row of tiles, consecutive rows with the same runs taken together (a frame's
// band becomes a box at the top, one at each side and one at the bottom).
std::vector<Box> wantedBoxes(Image const& image, Box const& box) {
    constexpr int kTile = 32;
    int const cols = (box.width() + kTile - 1) / kTile, rows = (box.height() + kTile - 1) / kTile;
    std::vector<std::uint8_t> marks(std::size_t(box.height()) * std::size_t(cols), 0);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* row = floatAt(image, box.x0, y);
        std::uint8_t* mark = marks.data() + std::size_t(y - box.y0) * std::size_t(cols);
        for (int c = 0; c < cols; ++c) {
            int const end = std::min(box.width(), (c + 1) * kTile);
            bool any = false;
            for (int i = c * kTile; i < end; ++i) any |= row[i] == kNoiseWanted;
            mark[c] = any;
        }
    });
    std::vector<Box> boxes;
    std::vector<std::pair<int, int>> open, runs;  // column runs [c0, c1) of the rows of tiles being joined
    int openFrom = 0;
    auto close = [&](int untilRow) {
        for (auto const& [c0, c1] : open)
            boxes.push_back(Box(box.x0 + c0 * kTile, box.y0 + openFrom * kTile, std::min(box.x1, box.x0 + c1 * kTile),
                                std::min(box.y1, box.y0 + untilRow * kTile)));
    };
    for (int r = 0; r <= rows; ++r) {
        runs.clear();
        if (r < rows) {
            std::vector<std::uint8_t> tile(std::size_t(cols), 0);
            for (int y = r * kTile; y < std::min(box.height(), (r + 1) * kTile); ++y)
                for (int c = 0; c < cols; ++c) tile[std::size_t(c)] |= marks[std::size_t(y) * std::size_t(cols) + std::size_t(c)];
            for (int c = 0; c < cols;) {
                if (!tile[std::size_t(c)]) {
                    ++c;
                    continue;
                }
                int const c0 = c;
                while (c < cols && tile[std::size_t(c)]) ++c;
                runs.emplace_back(c0, c);
            }
        }
        if (runs != open) {
            close(r);
            open = runs;
            openFrom = r;
        }
    }
    return boxes;
}

// A one-channel float work image over the box.
ImagePtr workImage(Engine& engine, Image const& like, Box const& box) {
    Image::Descriptor const d{like.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    return engine.create(d, Image::kType_Engine);
}

// byte / 255 for every byte: the sampler's conversion of a frame byte, and the frame's 8-bit
// brightness and coverage turned back into floats, looked up rather than divided.
struct ByteFloats {
    float v[256];
    ByteFloats() {
        for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
    }
};
ByteFloats const& byteFloats() {
    static ByteFloats const table;
    return table;
}

// One axis of fxx::sampleBilinearClamped at u over [e0, e1): the two clamped indices relative to
// e0 and their weights, with the same float steps (the coordinate pulled to within four pixels of
// the box, NaN to its low end, then floored).
struct Tap {
    int k0, k1;
    float w0, w1;
};
inline Tap tapAt(float u, int e0, int e1) {
    float const lo = float(e0) - 4.0f, hi = float(e1) + 4.0f;
    float const p = !(u >= lo) ? lo : (u > hi ? hi : u);
    float const fl = std::floor(p);
    float const f = p - fl;
    int const i = int(fl);
    auto clampIndex = [&](int k) { return k < e0 ? e0 : (k >= e1 ? e1 - 1 : k); };
    return Tap{clampIndex(i) - e0, clampIndex(i + 1) - e0, 1.0f - f, f};
}

// tapAt for four coordinates, step for step.
struct Taps4 {
    __m128i k0, k1;
    __m128 w0, w1;
};
inline Taps4 tapsAt(__m128 u, int e0, int e1) {
    __m128 const lo = _mm_set1_ps(float(e0) - 4.0f), hi = _mm_set1_ps(float(e1) + 4.0f);
    __m128 const held = _mm_blendv_ps(u, hi, _mm_cmpgt_ps(u, hi));
    __m128 const p = _mm_blendv_ps(lo, held, _mm_cmpge_ps(u, lo));  // NaN fails the comparison
    __m128 const fl = _mm_floor_ps(p);
    __m128 const f = _mm_sub_ps(p, fl);
    __m128i const i = _mm_cvttps_epi32(fl);
    __m128i const first = _mm_set1_epi32(e0), last = _mm_set1_epi32(e1 - 1);
    Taps4 t;
    t.k0 = _mm_sub_epi32(_mm_min_epi32(_mm_max_epi32(i, first), last), first);
    t.k1 = _mm_sub_epi32(_mm_min_epi32(_mm_max_epi32(_mm_add_epi32(i, _mm_set1_epi32(1)), first), last), first);
    t.w0 = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    t.w1 = f;
    return t;
}

// The four words of a corner as their red and alpha bytes over 255.
struct Corner4 {
    __m128 red, alpha;
};
inline Corner4 corner4(__m128i words) {
    __m128 const scale = _mm_set1_ps(255.0f);
    __m128i const red = _mm_and_si128(_mm_srli_epi32(words, 16), _mm_set1_epi32(255));
    return Corner4{_mm_div_ps(_mm_cvtepi32_ps(red), scale), _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(words, 24)), scale)};
}

// pixel::q8 of four sums, over 255 again.
inline __m128 requantised(__m128 v) {
    __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    q = _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(q), _mm_castsi128_ps(_mm_set1_epi32(255)), _mm_cmpgt_ps(v, _mm_set1_ps(1.0f))));
    q = _mm_and_si128(q, _mm_castps_si128(_mm_cmpge_ps(v, _mm_setzero_ps())));  // below 0 and NaN give 0
    return _mm_div_ps(_mm_cvtepi32_ps(q), _mm_set1_ps(255.0f));
}

std::uint32_t wordAt(std::uint8_t const* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The frame's red (brightness, inverted on request) and alpha (coverage) over the columns
// [x0, x1) of row y: per pixel what fxx::sampleBilinearClamped gives for those two bytes at the
// matrix's point, without the two channels nobody reads; four pixels at a time with the same float
// steps in every lane, so the result is the same to the bit.
void stretchRow(Image const& frame, Matrix const& m, bool invert, int y, int x0, int x1, float* l, float* a) {
    float const* const in = byteFloats().v;
    Box const& c = frame.dod;
    if (c.isEmpty() || !frame.data) {
        std::fill(l, l + (x1 - x0), invert ? 1.0f : 0.0f);
        std::fill(a, a + (x1 - x0), 0.0f);
        return;
    }
    std::uint8_t const* origin = frame.pixel(c.x0, c.y0);
    std::ptrdiff_t const rowBytes = frame.rowBytes;
    float const fy = float(y);
    int x = x0;
    {
        __m128 const m4y = _mm_set1_ps(m.m[4] * fy), m5y = _mm_set1_ps(m.m[5] * fy), m7y = _mm_set1_ps(m.m[7] * fy);
        __m128 const m0 = _mm_set1_ps(m.m[0]), m1 = _mm_set1_ps(m.m[1]), m3 = _mm_set1_ps(m.m[3]);
        __m128 const m8 = _mm_set1_ps(m.m[8]), m9 = _mm_set1_ps(m.m[9]), m11 = _mm_set1_ps(m.m[11]);
        __m128 const m12 = _mm_set1_ps(m.m[12]), m13 = _mm_set1_ps(m.m[13]), m15 = _mm_set1_ps(m.m[15]);
        __m128 const half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
        // The frame's matrices have the bottom row (0, 0, 0, 1): w is then exactly 1 for every
        // pixel of a finite row, and dividing by it changes nothing.
        bool const affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f && std::isfinite(fy);
        for (; x + 4 <= x1; x += 4, l += 4, a += 4) {
            __m128 const fx = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3)));
            __m128 qx = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, fx), m4y), m8), m12);
            __m128 qy = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m1, fx), m5y), m9), m13);
            if (!affine) {
                __m128 const w = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m3, fx), m7y), m11), m15);
                qx = _mm_div_ps(qx, w);
                qy = _mm_div_ps(qy, w);
            }
            qx = _mm_sub_ps(qx, half);
            qy = _mm_sub_ps(qy, half);
            Taps4 const tx = tapsAt(qx, c.x0, c.x1), ty = tapsAt(qy, c.y0, c.y1);
            alignas(16) std::int32_t kx0[4], kx1[4], ky0[4], ky1[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(kx0), tx.k0);
            _mm_store_si128(reinterpret_cast<__m128i*>(kx1), tx.k1);
            _mm_store_si128(reinterpret_cast<__m128i*>(ky0), ty.k0);
            _mm_store_si128(reinterpret_cast<__m128i*>(ky1), ty.k1);
            alignas(16) std::uint32_t v00[4], v10[4], v01[4], v11[4];
            for (int j = 0; j < 4; ++j) {
                std::uint8_t const* r0 = origin + std::ptrdiff_t(ky0[j]) * rowBytes;
                std::uint8_t const* r1 = origin + std::ptrdiff_t(ky1[j]) * rowBytes;
                v00[j] = wordAt(r0 + 4 * kx0[j]);
                v10[j] = wordAt(r0 + 4 * kx1[j]);
                v01[j] = wordAt(r1 + 4 * kx0[j]);
                v11[j] = wordAt(r1 + 4 * kx1[j]);
            }
            auto load = [](std::uint32_t const* v) { return corner4(_mm_load_si128(reinterpret_cast<__m128i const*>(v))); };
            Corner4 const c00 = load(v00), c10 = load(v10), c01 = load(v01), c11 = load(v11);
            __m128 const w00 = _mm_mul_ps(tx.w0, ty.w0), w10 = _mm_mul_ps(tx.w1, ty.w0);
            __m128 const w01 = _mm_mul_ps(tx.w0, ty.w1), w11 = _mm_mul_ps(tx.w1, ty.w1);
            auto sum = [&](__m128 p00, __m128 p10, __m128 p01, __m128 p11) {
                return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, p00), _mm_mul_ps(w10, p10)), _mm_mul_ps(w01, p01)), _mm_mul_ps(w11, p11));
            };
            __m128 const v = requantised(sum(c00.red, c10.red, c01.red, c11.red));
            _mm_storeu_ps(l, invert ? _mm_sub_ps(one, v) : v);
            _mm_storeu_ps(a, requantised(sum(c00.alpha, c10.alpha, c01.alpha, c11.alpha)));
        }
    }
    for (; x < x1; ++x) {
        float const fx = float(x);
        float const w = m.m[3] * fx + m.m[7] * fy + m.m[11] + m.m[15];
        float const qx = (m.m[0] * fx + m.m[4] * fy + m.m[8] + m.m[12]) / w - 0.5f;
        float const qy = (m.m[1] * fx + m.m[5] * fy + m.m[9] + m.m[13]) / w - 0.5f;
        Tap const tx = tapAt(qx, c.x0, c.x1), ty = tapAt(qy, c.y0, c.y1);
        float const w00 = tx.w0 * ty.w0, w10 = tx.w1 * ty.w0, w01 = tx.w0 * ty.w1, w11 = tx.w1 * ty.w1;
        std::uint8_t const* r0 = origin + std::ptrdiff_t(ty.k0) * rowBytes;
        std::uint8_t const* r1 = origin + std::ptrdiff_t(ty.k1) * rowBytes;
        std::uint8_t const* p00 = r0 + 4 * tx.k0;
        std::uint8_t const* p10 = r0 + 4 * tx.k1;
        std::uint8_t const* p01 = r1 + 4 * tx.k0;
        std::uint8_t const* p11 = r1 + 4 * tx.k1;
        float const red = w00 * in[p00[2]] + w10 * in[p10[2]] + w01 * in[p01[2]] + w11 * in[p11[2]];
        float const alpha = w00 * in[p00[3]] + w10 * in[p10[3]] + w01 * in[p01[3]] + w11 * in[p11[3]];
        float const v = in[pixel::q8(red)];
        *l++ = invert ? 1.0f - v : v;
        *a++ = in[pixel::q8(alpha)];
    }
}

class BordersOperator : public kit::Op<BordersOperator, Params> {
public:
    static constexpr auto& kName = ops::Borders::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("border", "Border"),
        kit::param("type", ParamDef(1u, itemList(), ParamDef::kFlag_ReportChanges).setLabel("Type"), &Params::type),
        kit::param("orientation", ParamDef(0u, orientationList()).setLabel("Orientation"), &Params::orientation),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::param("size",
                   ParamDef(2.0, 0.0, 40.0)
                       .setLabel("Size")
                       .setHint("with Custom, the band's width: percent of the frame's smaller side"),
                   &Params::size),
        kit::param("color", ParamDef::color(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param(
            "softness",
            ParamDef(2.0, 0.0, 50.0)
                .setLabel("Softness")
                .setHint("softens the frame's edge: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::softness),
        kit::param("roughness",
                   ParamDef(2.0, 0.0, 20.0)
                       .setLabel("Roughness")
                       .setHint("roughens the frame's edge with noise, over a blur of sigma 0.625 x value thousandths "
                                "of the frame height"),
                   &Params::roughness),
        kit::param(
            "randomize",
            ParamDef(0.0, 0.0, 100.0).setLabel("Randomize").setHint("picks the roughness's noise: each step another"),
            &Params::randomize),
        kit::endGroup(),
        kit::group("dve", "Transform"),
        kit::param(
            "dve.scale",
            ParamDef(100.0, 90.0, 110.0).setLabel("Scale").setHint("percent size of the picture inside the frame"),
            &Params::scale),
        kit::param("dve.rotate",
                   ParamDef(0.0, -5.0, 5.0).setLabel("Rotate").setHint("degrees the picture inside the frame turns"),
                   &Params::rotate),
        kit::param("dve.offset", ParamDef::point(Point2D{}).setLabel("Offset"), &Params::offset),
        kit::param("dve.edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, fractalNoise_, dve_, compositeColor_);
        return Op::init(ctx);
    }

    // The input over what the transform reads for the request.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return dve_(in, transform(params(in), out)).reads(out, out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext source = out;
        source.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, source);
        float const r = std::max(p.roughness, p.softness);
        blur_(in, {.size = Point2D{r, r}}).prepareCopyOp(kit::kOutputId, out);
        fractalNoise_(in).prepareCopyOp(kit::kOutputId, out);
        compositeColor_(in).prepareCopyOp(kit::kOutputId, out);
        dve_(in, transform(p, out)).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ImagePtr const source = engine.ready(ctx.image);
        OutputContext const& out = ctx.output;
        Box const box = kit::regionOf(out.roi, source->dod);
        bool const ocl = engine.type() == Engine::kType_OpenCL;

        // The regions the mattes need: the softening blur reads around the output, the roughening
        // blur around that.
        Box const roughBox = p.softness != 0.0f ? blur_(in, {.size = Point2D{p.softness, p.softness}}).reads(out, box).unite(box) : box;
        Box const baseBox =
            p.roughness != 0.0f ? blur_(in, {.size = Point2D{p.roughness, p.roughness}}).reads(out, roughBox).unite(roughBox) : roughBox;

        ImagePtr matte, brightness, coverage;
        bool const custom = p.type == 0;
        if (custom) {
            double const s = p.size / 100.0;
            if (s == 0.0) return transformed(in, ctx, p, source);
            int const W = out.size.width, H = out.size.height;
            Box crop(0, 0, W, H);
            if (W > 0 && H > 0) {
                double const sx = out.downsample.x, sy = out.downsample.y;
                double const e = s * std::min(H / sy, (W / sx) * out.pixelAspect);
                int const ix = int(sx * e), iy = int(sy * e);
                crop = Box(ix, iy, W - ix, H - iy);
            }
            matte = workImage(engine, *source, baseBox);
            if (ocl) {
                ocl::Kernel::Runner(kit::kernel(kName, engine, "border.border")).args(*matte, crop).execute(baseBox);
            } else {
                Parallel::forEachRow(baseBox.y0, baseBox.y1, [&](int y) {
                    float* row = floatAt(*matte, baseBox.x0, y);
                    for (int x = baseBox.x0; x < baseBox.x1; ++x)
                        *row++ = x >= crop.x0 && x < crop.x1 && y >= crop.y0 && y < crop.y1 ? 0.0f : 1.0f;
                });
            }
        } else {
            if (!stretch(engine, ctx, p, *source, baseBox, brightness, coverage)) return false;
            matte = coverage;
        }

        // A stored frame's matte is the same from render to render while what it is made of stays
        // (the stretch, the roughening, the softening, the region and the output's scale): on
        // the CPU the last one is kept with the stretch.
        MatteKey const matteKey{stretchKey(engine, p, out, *source, baseBox), box, p.roughness, p.softness, p.randomize,
                                out.downsample, out.pixelAspect, out.rowOrder, out.interlaced};
        bool const keepsMatte = !custom && !ocl;
        if (!keepsMatte || !keptMatte_.find(matteKey, matte)) {
            if (p.roughness != 0.0f) {
                ImagePtr const blurred = blur_(in, {.size = Point2D{p.roughness, p.roughness}}).input(matte).render(ctx, roughBox);
                Draws draws(std::uint32_t(std::trunc((p.randomize / 1000.0f) * 32768.0f)));
                float const r1 = float(draws.draw()), r2 = float(draws.draw());
                draws.draw();  // the increment's draw, which it does not use
                float const twoTo31 = 1.0f / 2147483648.0f;
                ops::FractalNoise::Params const noiseValues{.scale = r1 * twoTo31 * 10.0f + 100.0f,
                                                            .lacunarity = r2 * twoTo31 * 2.0f + 1.0f,
                                                            .increment = 0.02f,
                                                            .octaves = 3.0f,
                                                            .amplitude = 1.0f};
                ImagePtr const rough = workImage(engine, *source, roughBox);
                if (ocl) {
                    ImagePtr const noise = fractalNoise_(in, noiseValues).render(ctx, roughBox);
                    ocl::Kernel::Runner(kit::kernel(kName, engine, "border.edge"))
                        .args(*engine.ready(matte), *engine.ready(blurred), *engine.ready(noise), *rough)
                        .execute(roughBox);
                } else {
                    roughEdge(in, ctx, noiseValues, engine.ready(matte), engine.ready(blurred), *rough, roughBox);
                }
                matte = rough;
            }
            if (p.softness != 0.0f) matte = blur_(in, {.size = Point2D{p.softness, p.softness}}).input(matte).render(ctx, box);
            if (!matte) fail("the frame's matte could not be made");
            matte = engine.ready(matte);
            if (keepsMatte) keptMatte_.keep(matteKey, matte);
        }

        ImagePtr const picture = transformedPicture(in, ctx, p, source);
        if (!picture) return false;
        if (custom) {
            compositeColor_(in, {.color = p.color}).input(picture).input(ID("matte"), matte).run(ctx);
            return true;
        }
        ImagePtr const result = engine.create(kit::outputDescriptor(*picture, box), Image::kType_Engine);
        if (ocl) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "border.apply"))
                .args(*picture, *brightness, *matte, *coverage, *result)
                .execute(box);
        } else {
            kit::mapLayers(
                kName, *result, box,
                [](Pixel s, float g, float k, float v) {
                    float const t = std::clamp((k - 0.5f) * 2.0f, 0.0f, 1.0f) * v;
                    return Pixel{s.r * (1.0f - t) + g * t, s.g * (1.0f - t) + g * t, s.b * (1.0f - t) + g * t, t + (1.0f - t) * s.a};
                },
                kit::pixelsOf(picture), kit::channelOf(brightness, 0), kit::channelOf(matte, 0), kit::channelOf(coverage, 0));
        }
        ctx.image = result;
        return true;
    }

private:
    // The transform's values: the user's scale, rotation and edge mode, the offset in tenths, and
    // pins that flip the picture for bottom-first rows.
    static ops::Dve::Params transform(Params const& p, OutputContext const& out) {
        ops::Dve::Params d;
        d.position = Point2D{p.offset.x / 10.0f, p.offset.y / 10.0f};
        d.scale = Point2D{p.scale, p.scale};
        d.rotate = p.rotate;
        d.edgeMode = p.edgeMode;
        if (out.origin == 1) {
            Point2D const pins[4] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
            for (int i = 0; i < 4; ++i) d.cp[i] = pins[i];
        }
        return d;
    }

    ImagePtr transformedPicture(InputContext const& in, EvalContext const& ctx, Params const& p, ImagePtr const& source) const {
        EvalContext c = ctx;
        c.image = nullptr;
        dve_(in, transform(p, ctx.output)).input(source).run(c);
        return c.image ? ctx.output.engine->ready(c.image) : nullptr;
    }

    bool transformed(InputContext const& in, EvalContext& ctx, Params const& p, ImagePtr const& source) const {
        ctx.image = transformedPicture(in, ctx, p, source);
        return ctx.image != nullptr;
    }

    // The stored frame's brightness and coverage over the box; false when it cannot be loaded.
    bool stretch(Engine& engine, EvalContext const& ctx, Params const& p, Image const& source, Box const& box,
                 ImagePtr& brightness, ImagePtr& coverage) const {
        OutputContext const& out = ctx.output;
        ResourceManager const* resources = out.resources;
        if (!resources || p.type < 1 || p.type > 11) return false;
        char path[1024];
        std::snprintf(path, sizeof path, "$(IMAGES)/Borders/Border.%02d.fxi", int(p.type));
        ImagePtr const frame = resources->loadImage(resources->buildPath(String(path)), out.size, Image::kChannelMask_RGBA);
        if (!frame) return false;
        float const angle = 90.0f * float(p.orientation) + (out.size.width > out.size.height ? 90.0f : 0.0f);
        float const W = float(out.size.width), H = float(out.size.height);
        Matrix m;
        m.scale(Point4D{float(frame->dod.width()), float(frame->dod.height()), 1.0f, 1.0f});
        m.translate(Point4D{0.5f, 0.5f, 0.0f, 0.0f});
        m.rotate(angle * float(M_PI) / -180.0f);
        m.scale(Point4D{1.0f / W, 1.0f / H, 1.0f, 1.0f});
        if (out.origin == 1) m.scale(Point4D{1.0f, -1.0f, 1.0f, 1.0f});
        m.translate(Point4D{-0.5f * W, -0.5f * H, 0.0f, 0.0f});
        // On the host on both engines (see kernels/border.cl), uploaded for OpenCL.
        // The last stretch made is kept (both pictures of it): a frame's border is the same from
        // frame to frame while its settings and size stay, and stretching it was a third of a 4K
        // render. One stretch is kept per instance, on the CPU engine's host images.
        Stretch const key = stretchKey(engine, p, out, source, box);
        std::pair<ImagePtr, ImagePtr> kept;
        if (keptStretch_.find(key, kept)) {
            brightness = kept.first;
            coverage = kept.second;
        } else {
            Image::Descriptor const d{source.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
            brightness = engine.create(d, Image::kType_Host);
            coverage = engine.create(d, Image::kType_Host);
            stretchFrame(*frame, m, p.invert, box, *brightness, *coverage);
            keptStretch_.keep(key, {brightness, coverage});
        }
        if (engine.type() == Engine::kType_OpenCL) {
            brightness = engine.upload(brightness);
            coverage = engine.upload(coverage);
        }
        return true;
    }

    // What a stretch depends on; equal keys give equal pictures.
    struct Stretch {
        Engine const* engine = nullptr;
        ResourceManager const* resources = nullptr;
        std::int32_t type = 0, orientation = 0;
        bool invert = false;
        Size output, source;
        std::int32_t origin = 0;
        Box box;
        bool operator==(Stretch const&) const = default;
    };
    static Stretch stretchKey(Engine const& engine, Params const& p, OutputContext const& out, Image const& source,
                              Box const& box) {
        return Stretch{&engine, out.resources, p.type, p.orientation, p.invert, out.size, source.size, out.origin, box};
    }
    // What a stored frame's matte depends on beyond its stretch.
    struct MatteKey {
        Stretch stretch;
        Box box;
        float roughness = 0, softness = 0, randomize = 0;
        Point2D downsample;
        float pixelAspect = 1;
        std::int32_t rowOrder = 0;
        bool interlaced = false;
        bool operator==(MatteKey const&) const = default;
    };
    // The frame's brightness and coverage over the box, through the matrix.
    void stretchFrame(Image const& f, Matrix const& m, bool invert, Box const& box, Image& brightness, Image& coverage) const {
        if (f.format != Image::kFormat_UInt8 || Image::channelCount(f.channelMask) != 4) fail("a stored frame is not 8-bit RGBA");
        // A band's rows a block of columns at a time: a turned frame is read down its columns, and
        // a block keeps the frame rows it reads in cache across the band's rows.
        constexpr int kColumns = 64;
        Parallel::forEachBand(box.y0, box.y1, [&](int y0, int y1) {
            for (int x0 = box.x0; x0 < box.x1; x0 += kColumns) {
                int const x1 = std::min(box.x1, x0 + kColumns);
                for (int y = y0; y < y1; ++y)
                    stretchRow(f, m, invert, y, x0, x1, floatAt(brightness, x0, y), floatAt(coverage, x0, y));
            }
        });
    }

    // The roughened matte over the box on the CPU: the rule everywhere with the noise at 0, then
    // again with the noise only over the tiles where it can show (the frame's edge), so the noise
    // is not made where the rule would not read it.
    void roughEdge(InputContext const& in, EvalContext const& ctx, ops::FractalNoise::Params const& noiseValues,
                   ImagePtr const& matte, ImagePtr const& blurred, Image& rough, Box const& box) const {
        kit::mapLayers(
            kName, rough, box, [](float k, float b) { return noiseShows(k, b) ? kNoiseWanted : edgeRule(k, b, 0.0f); },
            kit::channelOf(matte, 0), kit::channelOf(blurred, 0));
        for (Box const& wanted : wantedBoxes(rough, box)) {
            ImagePtr const noise = fractalNoise_(in, noiseValues).render(ctx, wanted);
            if (!noise) fail("the frame's noise could not be made");
            kit::mapLayers(
                kName, rough, wanted, [](float k, float b, float n) { return edgeRule(k, b, n); }, kit::channelOf(matte, 0), kit::channelOf(blurred, 0),
                           kit::channelOf(ctx.output.engine->ready(noise), 0));
        }
    }

    mutable kit::KeptLast<Stretch, std::pair<ImagePtr, ImagePtr>> keptStretch_;  // the last stretch
    mutable kit::KeptLast<MatteKey, ImagePtr> keptMatte_;  // the last stored frame's matte on the CPU

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::FractalNoise> fractalNoise_;
    kit::Child<ops::Dve> dve_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

// "type" switches the band's size and colour (the custom band) against the stored frames'
// orientation and inversion.
UiDefinition const* BordersOperator::uiDef() const {
    using F = kit::Fields<BordersOperator>;
    class UiDef : public UiDefinition {
    public:
        static StringList const& propList() {
            static StringList const props{String(F::id(&Params::color)), String(F::id(&Params::size)),
                                          String(F::id(&Params::orientation)), String(F::id(&Params::invert))};
            return props;
        }
        void changed(ID const& id, ChangeContext const& ctx) const override {
            if (id == F::id(&Params::type)) ctx.update(propList(), ID());
        }
        void update(ID const& id, UpdateContext const& ctx) const override {
            bool listed = false;
            for (String const& prop : propList()) listed = listed || id == ID(prop);
            if (!listed) return;
            // "type" as the render reads it: a value it cannot read is the default stored frame.
            bool const custom = F::get(ctx, &Params::type) == 0;
            ctx.setEnabled(F::id(&Params::size), custom);
            ctx.setEnabled(F::id(&Params::color), custom);
            ctx.setEnabled(F::id(&Params::orientation), !custom);
            ctx.setEnabled(F::id(&Params::invert), !custom);
        }
    };
    static UiDef const ui;
    return &ui;
}

kit::Registration<BordersOperator> const registration("Borders", caps::kEngines);

}  // namespace
}  // namespace fxx::op_borders
