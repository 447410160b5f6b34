// "colorEngine": grades the colour of its input in four tonal ranges, master (the whole picture)
// and three soft luminance bands, shadows, midtones and highlights. Every range has hue,
// saturation, brightness, contrast, gamma, temperature, cyan/magenta and red, green and blue gain
// and bias; the bands also a position and a width ("<group>.<parameter>", such as "master.hue" or
// "midtones.pos"). The pixel arithmetic is in colorEngine.h.
//
// Per frame each range's parameters become one colour matrix, in this order: the channel gains
// (brightness, gains, temperature moving red and blue apart, cyan/magenta, which raises blue for
// both signs), then hue and saturation about the luma axis, then contrast about 0.5, then the
// biases. A range whose matrix is exactly the identity and whose gamma is 0 is off; with every
// range off the input itself is the output, untouched.
//
// Otherwise the output is straight (colour un-premultiplied, the input's alpha) over the request
// within the input's data box. The CPU runs the master rows alone when no band is on; OpenCL runs
// program "colorEngine". They agree to float rounding (the tests hold them to 1e-5).
//
// The outputs "shadows", "midtones" and "highlights" are the bands' weights as one-channel mattes,
// made by an "extract" child from the uncorrected input's luminance with the band's position and
// width (the weight in the colour output is taken after the master correction).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "ops/colour/colorEngine.h"
#include "ops/matte/extract.h"

namespace fxx::colorengine {

namespace {

#if defined(__SSE4_1__)
// Four-pixel rows for float RGBA images: four pixels at a time, one register per channel. Every
// operation is the scalar one of colorEngine.h, in the same order, so the results are the same to
// the bit; the rare pixels brighter than 1, whose curve is a power, are finished one by one.

struct Quad {
    __m128 r, g, b, a;
};

Quad load(float const* p) {
    Quad q{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)};
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    return q;
}

void store(float* p, Quad q) {
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    _mm_storeu_ps(p, q.r);
    _mm_storeu_ps(p + 4, q.g);
    _mm_storeu_ps(p + 8, q.b);
    _mm_storeu_ps(p + 12, q.a);
}

__m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
__m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
__m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
__m128 splat(float v) { return _mm_set1_ps(v); }

__m128 luminance4(Quad const& q) {
    return add(add(mul(splat(0.299f), q.r), mul(splat(0.587f), q.g)), mul(splat(0.114f), q.b));
}

struct MatrixLanes {
    __m128 m[12];  // entries 0, 4, 8, 12 (red), 1, 5, 9, 13 (green), 2, 6, 10, 14 (blue)

    explicit MatrixLanes(Matrix const& matrix) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) m[4 * c + k] = splat(matrix.m[4 * k + c]);
    }

    __m128 row(int c, Quad const& p) const {
        return add(add(add(mul(p.r, m[4 * c]), mul(p.g, m[4 * c + 1])), mul(p.b, m[4 * c + 2])), m[4 * c + 3]);
    }
    Quad apply(Quad const& p) const { return Quad{row(0, p), row(1, p), row(2, p), p.a}; }
};

struct CurveLanes {
    float gamma;
    __m128 g, omg, omgSquared, fourG, inverse;

    explicit CurveLanes(float gamma)
        : gamma(gamma), g(splat(gamma)), omg(splat(1.0f - gamma)), omgSquared(splat((1.0f - gamma) * (1.0f - gamma))),
          fourG(splat(4.0f * gamma)), inverse(splat(-(1.0f / gamma))) {}

    __m128 quadratic(__m128 x) const {
        __m128 const d = add(omgSquared, mul(fourG, x));
        __m128 const s = _mm_sqrt_ps(_mm_max_ps(d, _mm_setzero_ps()));
        __m128 const c = mul(sub(add(omg, mul(g, x)), s), inverse);
        return _mm_blendv_ps(c, x, _mm_cmplt_ps(x, _mm_setzero_ps()));
    }

    Quad apply(Quad const& p) const {
        if (gamma == 0.0f) return p;
        int const bright = _mm_movemask_ps(_mm_cmpgt_ps(luminance4(p), splat(1.0f)));
        Quad const out{quadratic(p.r), quadratic(p.g), quadratic(p.b), p.a};
        return bright ? powerLanes(p, out, bright) : out;
    }

    // The lanes brighter than 1 through the power branch, one by one.
    Quad powerLanes(Quad const& in, Quad const& out, int lanes) const {
        alignas(16) float v[4][4], res[4][4];
        _mm_store_ps(v[0], in.r), _mm_store_ps(v[1], in.g), _mm_store_ps(v[2], in.b), _mm_store_ps(v[3], in.a);
        _mm_store_ps(res[0], out.r), _mm_store_ps(res[1], out.g), _mm_store_ps(res[2], out.b);
        for (int lane = 0; lane < 4; ++lane) {
            if (!(lanes & (1 << lane))) continue;
            Pixel const q = computeGamma(Pixel{v[0][lane], v[1][lane], v[2][lane], v[3][lane]}, gamma);
            res[0][lane] = q.r, res[1][lane] = q.g, res[2][lane] = q.b;
        }
        return Quad{_mm_load_ps(res[0]), _mm_load_ps(res[1]), _mm_load_ps(res[2]), out.a};
    }
};

// One side of a band's weight: the ramp from e0 to e1 (constants of the frame).
struct RampLanes {
    bool step;  // no width
    __m128 e0, inverse;

    RampLanes(float e0, float e1) : step(e1 - e0 == 0.0f), e0(splat(e0)), inverse(splat(1.0f / (e1 - e0))) {}

    __m128 operator()(__m128 x) const {
        __m128 const one = splat(1.0f);
        __m128 const t = step ? _mm_and_ps(_mm_cmpgt_ps(x, e0), one)
                              : _mm_min_ps(_mm_max_ps(mul(sub(x, e0), inverse), _mm_setzero_ps()), one);
        return mul(mul(t, t), sub(splat(3.0f), mul(splat(2.0f), t)));
    }
};

struct BandLanes {
    bool on;
    MatrixLanes matrix;
    CurveLanes curve;
    __m128 position;
    RampLanes below, above;

    explicit BandLanes(RangeTransform const& r)
        : on(r.enabled), matrix(r.matrix), curve(r.gamma), position(splat(r.position)),
          below(r.position - r.range * 0.6666f, r.position), above(r.position, r.position + r.range * 0.6666f) {}

    __m128 weight(__m128 l) const {
        l = _mm_min_ps(_mm_max_ps(l, _mm_setzero_ps()), splat(1.0f));
        __m128 const lower = _mm_cmplt_ps(l, position);
        if (below.step || above.step) return _mm_blendv_ps(sub(splat(1.0f), above(l)), below(l), lower);
        // Each lane needs one side only: the ramp's ends chosen per lane, one ramp computed.
        __m128 const e0 = _mm_blendv_ps(above.e0, below.e0, lower);
        __m128 const inverse = _mm_blendv_ps(above.inverse, below.inverse, lower);
        __m128 const t = _mm_min_ps(_mm_max_ps(mul(sub(l, e0), inverse), _mm_setzero_ps()), splat(1.0f));
        __m128 const s = mul(mul(t, t), sub(splat(3.0f), mul(splat(2.0f), t)));
        return _mm_blendv_ps(sub(splat(1.0f), s), s, lower);
    }

    Quad apply(Quad const& p, __m128 l) const {
        if (!on) return p;
        __m128 const v = weight(l), w = sub(splat(1.0f), v);
        Quad const t = matrix.apply(curve.apply(p));
        return Quad{add(mul(t.r, v), mul(p.r, w)), add(mul(t.g, v), mul(p.g, w)), add(mul(t.b, v), mul(p.b, w)), p.a};
    }
};

// RowSteps on four pixels: the same operations as kit::straightened and tinted.
struct StepLanes {
    bool straighten, tinted;
    __m128 tint[3], keep;

    explicit StepLanes(RowSteps const& s)
        : straighten(s.straighten), tinted(s.tinted), tint{splat(s.tint.r), splat(s.tint.g), splat(s.tint.b)},
          keep(splat(1.0f - s.tint.a)) {}

    Quad read(Quad q) const {
        if (!straighten) return q;
        __m128 const divides = _mm_cmpge_ps(q.a, splat(0.0001f));  // NaN: all 0
        return Quad{_mm_and_ps(_mm_div_ps(q.r, q.a), divides), _mm_and_ps(_mm_div_ps(q.g, q.a), divides),
                    _mm_and_ps(_mm_div_ps(q.b, q.a), divides), _mm_and_ps(q.a, divides)};
    }
    Quad finish(Quad const& q) const {
        if (!tinted) return q;
        return Quad{add(mul(q.r, keep), tint[0]), add(mul(q.g, keep), tint[1]), add(mul(q.b, keep), tint[2]), q.a};
    }
};

// The rows of the box, four pixels at a time and the rest one by one.
template <class Four, class One>
void fourFloatRows(Image const& src, Image& dst, Box const& box, Four const& four, One const& one) {
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* in = kit::pixels::at(src, 4, box.x0, y);
        float* out = kit::pixels::at(dst, 4, box.x0, y);
        int x = box.x0;
        for (; x + 4 <= box.x1; x += 4, in += 16, out += 16) store(out, four(load(in)));
        for (; x < box.x1; ++x, in += 4, out += 4) kit::pixels::store<4>(out, one(kit::pixels::load<4>(in)));
    });
}

bool fourFloats(Image const& src, Image const& dst, Box const& box) {
    return kit::pixels::channelsOf("colorEngine", src, box) == 4 && kit::pixels::channelsOf("colorEngine", dst, box) == 4;
}
#endif

#if defined(__x86_64__)
// Eight-pixel rows for processors with AVX2 and sixteen-pixel rows for those with AVX-512 (the
// four-pixel rows stay for the others): one vector of eight or sixteen floats per channel
// (framework/PixelLanes.h), every operation the four-pixel one in the same order and no fused
// multiply-adds (colorEngine.cpp is built without contraction, AVX-512 having them), so every width
// gives the same bits. Vectors travel by reference only.
namespace eight {

using kit::lanes::Floats;
using kit::lanes::Quad;
using Ints = int __attribute__((vector_size(32)));

// Built for AVX2 and inlined into its rows only.
#define EIGHT_INLINE __attribute__((always_inline, target("avx2")))

EIGHT_INLINE inline bool any(Ints const& m) { return _mm256_movemask_ps(__m256(m)) != 0; }

EIGHT_INLINE inline void squareRoot(Floats const& v, Floats& out) { out = Floats(_mm256_sqrt_ps(__m256(v))); }
EIGHT_INLINE inline void straightened(Quad& q) { kit::lanes::straighten(q); }
using kit::lanes::kLanes;
using kit::lanes::load;
using kit::lanes::luminance;
using kit::lanes::store;
using kit::lanes::Window;

bool avx2() {
    static bool const has = __builtin_cpu_supports("avx2");
    return has;
}

bool fourFloats(Image const& src, Image const& dst, Box const& box) {
    return kit::pixels::channelsOf("colorEngine", src, box) == 4 && kit::pixels::channelsOf("colorEngine", dst, box) == 4;
}

#define ROWS_INLINE EIGHT_INLINE
#define ROWS_TARGET "avx2"
#include "ops/colour/colorEngineLanes.inc"
#undef ROWS_TARGET
#undef ROWS_INLINE
#undef EIGHT_INLINE
}  // namespace eight

namespace sixteen {

constexpr int kLanes = 16;
using Floats = float __attribute__((vector_size(64)));
using Ints = int __attribute__((vector_size(64)));
struct Quad {
    Floats r, g, b, a;
};

// Built for AVX-512 and inlined into its rows only.
#define SIXTEEN_INLINE __attribute__((always_inline, target("avx512f")))

SIXTEEN_INLINE inline bool any(Ints const& m) { return _mm512_test_epi32_mask(__m512i(m), __m512i(m)) != 0; }

// kit::lanes' luminance, clamp, window, straightening, loads and stores on sixteen lanes: the same
// operations.
SIXTEEN_INLINE inline void luminance(Quad const& q, Floats& l) { l = (0.299f * q.r + 0.587f * q.g) + 0.114f * q.b; }

SIXTEEN_INLINE inline void clamp01(Floats& v) {
    Floats const zero{}, one = zero + 1.0f;
    v = v > zero ? v : zero;
    v = v < one ? v : one;
}

class Window {
public:
    Window(float position, float range)
        : position_(Floats{} + position), below_(position - range * 0.6666f, position),
          above_(position, position + range * 0.6666f) {}

    SIXTEEN_INLINE void operator()(Floats const& level, Floats& out) const {
        Floats l = level;
        clamp01(l);
        auto const lower = l < position_;
        Floats t;
        if (below_.step || above_.step) {
            Floats up, down;
            below_.along(l, up);
            above_.along(l, down);
            t = lower ? up : down;
        } else {
            t = (l - (lower ? below_.e0 : above_.e0)) * (lower ? below_.inverse : above_.inverse);
            clamp01(t);
        }
        Floats const s = t * t * (3.0f - 2.0f * t);
        out = lower ? s : 1.0f - s;
    }

private:
    struct Ramp {
        Ramp(float from, float to) : step(to - from == 0.0f), e0(Floats{} + from), inverse(Floats{} + 1.0f / (to - from)) {}
        SIXTEEN_INLINE void along(Floats const& x, Floats& t) const {
            if (step) {
                Floats const zero{};
                t = x > e0 ? zero + 1.0f : zero;
                return;
            }
            t = (x - e0) * inverse;
            clamp01(t);
        }
        bool step;
        Floats e0, inverse;
    };

    Floats position_;
    Ramp below_, above_;
};

SIXTEEN_INLINE inline void straightened(Quad& q) {
    Floats const zero{};
    auto const divides = q.a >= zero + 0.0001f;
    q.r = divides ? q.r / q.a : zero;
    q.g = divides ? q.g / q.a : zero;
    q.b = divides ? q.b / q.a : zero;
    q.a = divides ? q.a : zero;
}

// Sixteen pixels as two eight-pixel loads and stores, each channel's halves joined and split.
SIXTEEN_INLINE inline void join(kit::lanes::Floats const& low, kit::lanes::Floats const& high, Floats& v) {
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
SIXTEEN_INLINE inline void split(Floats const& v, kit::lanes::Floats& low, kit::lanes::Floats& high) {
    low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    high = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

SIXTEEN_INLINE inline void load(float const* p, Quad& q) {
    kit::lanes::Quad a, b;
    kit::lanes::load(p, a);
    kit::lanes::load(p + 4 * kit::lanes::kLanes, b);
    join(a.r, b.r, q.r), join(a.g, b.g, q.g), join(a.b, b.b, q.b), join(a.a, b.a, q.a);
}

SIXTEEN_INLINE inline void store(float* p, Quad const& q) {
    kit::lanes::Quad a, b;
    split(q.r, a.r, b.r), split(q.g, a.g, b.g), split(q.b, a.b, b.b), split(q.a, a.a, b.a);
    kit::lanes::store(p, a);
    kit::lanes::store(p + 4 * kit::lanes::kLanes, b);
}

SIXTEEN_INLINE inline void squareRoot(Floats const& v, Floats& out) {
    out = Floats(_mm512_maskz_sqrt_ps(__mmask16(0xffff), __m512(v)));
}

bool avx512() {
    static bool const has = __builtin_cpu_supports("avx512f");
    return has;
}

#define ROWS_INLINE SIXTEEN_INLINE
#define ROWS_TARGET "avx512f"
#include "ops/colour/colorEngineLanes.inc"
#undef ROWS_TARGET
#undef ROWS_INLINE
#undef SIXTEEN_INLINE
}  // namespace sixteen
#endif

}  // namespace

void masterRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master, RowSteps const& steps) {
    Matrix const m = master.matrix;
    float const g = master.gamma;
    auto const one = [m, g, steps](Pixel p) {
        if (steps.straighten) p = kit::straightened(p);
        Pixel const q = xformMatrix(m, computeGamma(p, g));
        return steps.tinted ? tinted(q, steps.tint) : q;
    };
#if defined(__x86_64__)
    if (!box.isEmpty() && sixteen::avx512() && eight::fourFloats(src, dst, box)) {
        sixteen::Rows const rows{sixteen::MatrixLanes(m), sixteen::CurveLanes(g),
                                 {sixteen::BandLanes({}), sixteen::BandLanes({}), sixteen::BandLanes({})},
                                 sixteen::StepLanes(steps), false};
        sixteen::rowsOf(src, dst, box, rows, one);
        return;
    }
    if (!box.isEmpty() && eight::avx2() && eight::fourFloats(src, dst, box)) {
        eight::Rows const rows{eight::MatrixLanes(m), eight::CurveLanes(g),
                               {eight::BandLanes({}), eight::BandLanes({}), eight::BandLanes({})}, eight::StepLanes(steps),
                               false};
        eight::rowsOf(src, dst, box, rows, one);
        return;
    }
#endif
#if defined(__SSE4_1__)
    if (!box.isEmpty() && fourFloats(src, dst, box)) {
        MatrixLanes const matrix(m);
        CurveLanes const curve(g);
        StepLanes const step(steps);
        fourFloatRows(src, dst, box, [&](Quad const& p) { return step.finish(matrix.apply(curve.apply(step.read(p)))); }, one);
        return;
    }
#endif
    kit::mapPixels("colorEngine", src, dst, box, one);
}

void rangeRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
               RangeTransform const (&bands)[3], RowSteps const& steps) {
    auto const one = [&](Pixel p) {
        if (steps.straighten) p = kit::straightened(p);
        Pixel const q = transformPixel(p, master, bands);
        return steps.tinted ? tinted(q, steps.tint) : q;
    };
#if defined(__x86_64__)
    if (!box.isEmpty() && sixteen::avx512() && eight::fourFloats(src, dst, box)) {
        sixteen::Rows const rows{sixteen::MatrixLanes(master.matrix), sixteen::CurveLanes(master.gamma),
                                 {sixteen::BandLanes(bands[0]), sixteen::BandLanes(bands[1]), sixteen::BandLanes(bands[2])},
                                 sixteen::StepLanes(steps), true};
        sixteen::rowsOf(src, dst, box, rows, one);
        return;
    }
    if (!box.isEmpty() && eight::avx2() && eight::fourFloats(src, dst, box)) {
        eight::Rows const rows{eight::MatrixLanes(master.matrix), eight::CurveLanes(master.gamma),
                               {eight::BandLanes(bands[0]), eight::BandLanes(bands[1]), eight::BandLanes(bands[2])},
                               eight::StepLanes(steps), true};
        eight::rowsOf(src, dst, box, rows, one);
        return;
    }
#endif
#if defined(__SSE4_1__)
    if (!box.isEmpty() && fourFloats(src, dst, box)) {
        MatrixLanes const matrix(master.matrix);
        CurveLanes const curve(master.gamma);
        BandLanes const lanes[3] = {BandLanes(bands[0]), BandLanes(bands[1]), BandLanes(bands[2])};
        StepLanes const step(steps);
        fourFloatRows(src, dst, box,
                      [&](Quad const& read) {
                          Quad const in = step.read(read);
                          Quad p = matrix.apply(curve.apply(in));
                          __m128 const l = luminance4(p);
                          for (BandLanes const& band : lanes) p = band.apply(p, l);
                          p.a = in.a;
                          return step.finish(p);
                      },
                      one);
        return;
    }
#endif
    kit::mapPixels("colorEngine", src, dst, box, one);
}

StringList const& groupIds() {
    static StringList const ids{String("master"), String("shadows"), String("midtones"), String("highlights")};
    return ids;
}

StringList const& groupLabels() {
    static StringList const labels{String("Master"), String("Shadows"), String("Midtones"), String("Highlights")};
    return labels;
}

StringList const& coreParams() {
    static StringList const ids{String("hue"),         String("saturation"), String("brightness"), String("contrast"),
                                String("gamma"),       String("temperature"), String("cyanMagenta"), String("redGain"),
                                String("greenGain"),   String("blueGain"),    String("redBias"),     String("greenBias"),
                                String("blueBias")};
    return ids;
}

}  // namespace fxx::colorengine

namespace fxx::op_colorEngine {
namespace {

using colorengine::RangeTransform;
using kit::ImagePtr;

using Grade = ops::ColorEngine::Grade;
using Params = ops::ColorEngine::Params;
constexpr int kMaster = ops::ColorEngine::Master, kShadows = ops::ColorEngine::Shadows,
              kMidtones = ops::ColorEngine::Midtones, kHighlights = ops::ColorEngine::Highlights;

// How a host may tint a slider; the definitions carry them, nothing here reads them.
constexpr std::uint32_t kRedSlider = 0x10, kGreenSlider = 0x20, kBlueSlider = 0x40, kHueSlider = 0x200,
                        kTemperatureSlider = 0x400, kTintSlider = 0x800;

// A parameter of the group, read into its field of the group's Grade.
kit::Row<Params> gradeParam(int group, char const* id, ParamDef def, float Grade::*field) {
    std::string const full = colorengine::groupIds()[std::size_t(group)].str() + "." + id;
    kit::Row<Params> row(kit::param(full.c_str(), std::move(def)));
    row.read = [group, field](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.grades[group].*field = kit::detail::read<float>(v, d, name);
    };
    row.write = [group, field](Params const& p) { return kit::detail::write<float>(p.grades[group].*field); };
    return row;
}

// The group's rows: its bracket, the band's position and width, then the core parameters.
kit::Bundle<Params> groupRows(int group) {
    kit::Bundle<Params> rows;
    rows.push_back(kit::group(colorengine::groupIds()[std::size_t(group)].c_str(),
                              colorengine::groupLabels()[std::size_t(group)].c_str()));
    if (group != kMaster) {
        float const pos = float(group - kShadows) * 0.5f * 100.0f;
        float const range = group == kMidtones ? 40.0f : 80.0f;
        rows.push_back(gradeParam(group, "pos", ParamDef(pos, 0.0f, 100.0f).setLabel("Position"), &Grade::pos));
        rows.push_back(gradeParam(group, "range", ParamDef(range, 0.0f, 100.0f).setLabel("Range"), &Grade::range));
    }
    auto number = [&](char const* id, char const* label, double low, double high, float Grade::*field,
                      std::uint32_t slider) {
        rows.push_back(gradeParam(group, id, ParamDef(0.0, low, high).setLabel(label).addFlags(slider), field));
    };
    number("hue", "Hue", -360, 360, &Grade::hue, kHueSlider);
    number("saturation", "Saturation", -100, 200, &Grade::saturation, 0);
    number("brightness", "Brightness", -100, 100, &Grade::brightness, 0);
    number("contrast", "Contrast", -100, 100, &Grade::contrast, 0);
    number("gamma", "Gamma", -100, 100, &Grade::gamma, 0);
    number("temperature", "Temperature", -200, 200, &Grade::temperature, kTemperatureSlider);
    number("cyanMagenta", "Cyan/Magenta", -200, 200, &Grade::cyanMagenta, kTintSlider);
    number("redGain", "Red Gain", -100, 100, &Grade::redGain, kRedSlider);
    number("greenGain", "Green Gain", -100, 100, &Grade::greenGain, kGreenSlider);
    number("blueGain", "Blue Gain", -100, 100, &Grade::blueGain, kBlueSlider);
    number("redBias", "Red Bias", -100, 100, &Grade::redBias, kRedSlider);
    number("greenBias", "Green Bias", -100, 100, &Grade::greenBias, kGreenSlider);
    number("blueBias", "Blue Bias", -100, 100, &Grade::blueBias, kBlueSlider);
    rows.push_back(kit::endGroup());
    return rows;
}

// A range's transform: its matrix, gamma and, for a band, position and width.
RangeTransform transformOf(Grade const& g, bool band) {
    float const s = g.saturation / 100.0f;
    float const brightness = g.brightness / 100.0f + 1.0f;
    float const k = g.contrast / 100.0f;
    float const t = g.temperature / 100.0f;
    float const m = g.cyanMagenta / 100.0f;
    Matrix M;
    M.m[0] = (1.0f + m) * (1.0f - t) * (g.redGain / 100.0f + 1.0f) * brightness;
    M.m[5] = (1.0f - m) * (g.greenGain / 100.0f + 1.0f) * brightness;
    M.m[10] = (1.0f + std::fabs(m)) * (1.0f + t) * (g.blueGain / 100.0f + 1.0f) * brightness;
    // Each later factor acts after the earlier ones (Matrix products apply their right factor
    // first). A NaN counts as a change.
    if (!(g.hue == 0.0f) || !(s == 0.0f)) M = Matrix::hueSaturationMatrix(g.hue, s) * M;
    if (!(k == 0.0f)) M = Matrix::contrastMatrix(k) * M;
    Matrix bias;
    bias.m[12] = g.redBias / 100.0f;
    bias.m[13] = g.greenBias / 100.0f;
    bias.m[14] = g.blueBias / 100.0f;
    M = bias * M;

    RangeTransform r;
    r.matrix = M;
    r.gamma = g.gamma / 100.0f;
    if (band) {
        r.position = g.pos / 100.0f;
        r.range = g.range / 50.0f;
    }
    r.enabled = std::memcmp(M.m, Matrix::kIdentity.m, sizeof M.m) != 0 || !(r.gamma == 0.0f);
    return r;
}

// A band's values as the kernel takes them: (position, range, gamma, enabled).
Pixel bandArgument(RangeTransform const& r) { return Pixel{r.position, r.range, r.gamma, r.enabled ? 1.0f : 0.0f}; }

class ColorEngineOperator : public kit::Op<ColorEngineOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorEngine::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("midtones", PortDef::alpha(String("Midtones"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        groupRows(kMaster),
        groupRows(kShadows),
        groupRows(kMidtones),
        groupRows(kHighlights),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output != kit::kOutputId) extract_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Params const p = params(in);
        if (output != kit::kOutputId) return bandMatte(output, p, ctx);

        RangeTransform const master = transformOf(p.grades[kMaster], false);
        RangeTransform const bands[3] = {transformOf(p.grades[kShadows], true), transformOf(p.grades[kMidtones], true),
                                         transformOf(p.grades[kHighlights], true)};
        bool const anyBand = bands[0].enabled || bands[1].enabled || bands[2].enabled;
        if (!master.enabled && !anyBand) return true;

        Engine* engine = &engineOf(ctx);
        ImagePtr const src = engine->straighten(engine->ready(ctx.image));
        Box const box = ctx.output.roi.intersect(src->dod);
        ImagePtr const out = engine->create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "colorEngine.colorEngine"))
                .args(src, out, master.matrix, master.gamma, bands[0].matrix, bandArgument(bands[0]), bands[1].matrix,
                      bandArgument(bands[1]), bands[2].matrix, bandArgument(bands[2]))
                .execute(box);
        } else if (anyBand) {
            colorengine::rangeRows(*src, *out, box, master, bands);
        } else {
            colorengine::masterRows(*src, *out, box, master);
        }
        return true;
    }

private:
    // The band's weight matte from the child, with the band's position and width as set (the
    // child scales them itself).
    bool bandMatte(ID const& output, Params const& p, EvalContext& ctx) const {
        Grade const& band = p.grades[bandOf(output)];
        extract_({.position = band.pos, .range = band.range}).input(ctx.image).run(ctx);
        return true;
    }

    // The group of a band's output ("shadows", "midtones", "highlights").
    static int bandOf(ID const& output) {
        for (int g = kShadows; g <= kHighlights; ++g)
            if (output == ID(colorengine::groupIds()[std::size_t(g)])) return g;
        fail(std::string("has no output \"") + output.c_str() + "\"");
    }

    kit::Child<ops::Extract> extract_;
};

kit::Registration<ColorEngineOperator> const registration("Color Engine", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorEngine
