// "lensDistortion", the Lens Distortion: the input bent by a radial lens model about a movable
// centre. With k = "amount" / 10, s = "squeeze", lx, ly the curvatures, and the output pixel
// (x, y) measured from the lens centre in half frame diagonals (LensModel below),
//
//     u' = u (1 + k u^2 + k (1 + lx) v^2)
//     v' = v (1 + (k / s) v^2 + (k / s) (1 + ly) u^2)
//
// the pixel samples the input at (u', v') taken back to input pixels: k > 0 takes every pixel from
// farther out (the picture is compressed towards its edges), k < 0 from nearer the centre (it is
// stretched). The squeeze weakens or strengthens the vertical equation only; each curvature scales
// its equation's cross term (the other axis's coordinate), so curvatures of -1 leave each axis
// pulled by its own coordinate alone. The centre pixel never moves. The frame is measured in full-resolution, square
// pixel units (the render scale and the pixel aspect taken out), so the lens keeps its shape at
// every render scale. "amount" 0 hands the input back untouched.
//
// Both equations have one form, written for the other axis with the coordinates exchanged: the
// axis's own coordinate squared times its coefficient (k, or k / s vertically), and the other
// axis's squared times that coefficient and its curvature. So "Curvature Y" scales the cross term
// u^2 of the vertical equation, as "Curvature X" scales v^2 of the horizontal one. Putting the
// vertical curvature on v^2 instead ((k / s) u^2 + (k / s)(1 + ly) v^2) would have it scale the
// axis's own pull and leave the cross term fixed: a frame turned a quarter with its curvatures
// swapped would not give the turned picture, and curvatures of -1 would not leave each axis to
// its own coordinate (tests/lensDistortion_test.cpp checks both).
//
// Sampling: bilinear, the taps at whole pixel positions (no half-pixel offset), each tap fetched by
// "edgeMode" against the input's data box (Transparent zero, Repeat clamped, Reflect mirrored with
// the edge pixel doubled, Wrap tiled); an RGB input reads alpha 1. A position that is not a finite
// number (a squeeze of 0 from a parent) reads zero. The output covers the request, whatever the
// input's box.
//
// Regions: where a pixel reads depends on the lens, and the edge modes fold any position back into
// the input, so the input is asked for everything it has (a tile then samples exactly what the
// whole frame samples). Engines: the kernel "lens.distortion" takes the same taps with the same
// weights as the CPU rows, so the two agree to float rounding of the positions (1e-4 of full scale
// on the test pictures). In a band whose 8-bit rows the host hands (kit::BandBytes; the lens asks
// for one band of the whole request, reading the whole input), the taps are read from the input's
// bytes and widened as the host widens them (byte / 255) and each span of output is narrowed as
// it is made: the same floats blended in the same order, so the bytes of the float road, without
// a frame of floats made on either side (a frame of floats is four times the bytes the taps
// stride through).
#include <smmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/diffusion_lens/LensModel.h"
#include "effects/diffusion_lens/lensDistortion.h"
#include "framework/RowRuns.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_lensDistortion {
namespace {

using Params = ops::LensDistortion::Params;

using lens::LensModel;
using lens::Taps;

// The taps of a source by edge mode, N floats each.
struct Source {
    EdgeSampler s;
    bool rgb;  // an RGB source: alpha read as 1
};

// Coordinate v of the axis [lo, lo + n) resolved by the mode (n > 0); false when nothing is read
// (Transparent outside). A fold of one period is taken directly, farther ones by the remainder.
template <EdgeMode M>
inline bool resolveAxis(int& v, int lo, int n) {
    if (v >= lo && v < lo + n) return true;
    if constexpr (M == EdgeMode::Repeat) {
        v = v < lo ? lo : lo + n - 1;
        return true;
    } else if constexpr (M == EdgeMode::Reflect) {
        int const hi = lo + n;
        int const once = v < lo ? 2 * lo - 1 - v : 2 * hi - 1 - v;
        if (once >= lo && once < hi) {
            v = once;
            return true;
        }
        std::int64_t m = (std::int64_t(v) - lo) % (2 * std::int64_t(n));
        if (m < 0) m += 2 * std::int64_t(n);
        v = int(m < n ? lo + m : lo + 2 * std::int64_t(n) - 1 - m);
        return true;
    } else if constexpr (M == EdgeMode::Wrap) {
        std::int64_t m = (std::int64_t(v) - lo) % n;
        if (m < 0) m += n;
        v = int(lo + m);
        return true;
    } else {
        return false;
    }
}

template <int N, EdgeMode M>
void rows(Source const& src, Image& out, Box const& R, LensModel const& m) {
    Image const& image = *src.s.image;
    // The taps resolve within the data box (the sampler's box is the image's own).
    Box const S = src.s.box.intersect(image.dod);
    int const w = S.width(), h = S.height();
    geometry::forEachSpan(R, 64, [&](int y, int x0, int x1) {
        float* o = reinterpret_cast<float*>(out.pixel(x0, y));
        LensModel::Row const row = m.row(y);
        for (int x = x0; x < x1; ++x, o += N) {
            float px, py;
            if (!m.at(row, x, px, py)) {
                for (int c = 0; c < N; ++c) o[c] = 0.0f;
                continue;
            }
            Taps const t(px, py);
            int const i = t.i, j = t.j;
            float const w00 = t.w00, w10 = t.w10, w01 = t.w01, w11 = t.w11;
            if (i >= S.x0 && i + 1 < S.x1 && j >= S.y0 && j + 1 < S.y1) {
                float const* a = reinterpret_cast<float const*>(image.pixel(i, j));
                float const* b = reinterpret_cast<float const*>(image.pixel(i, j + 1));
                if constexpr (N == 4) {
                    // The four taps as vectors: each lane's arithmetic that of the scalar blend.
                    __m128 r = _mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(a));
                    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(a + 4)));
                    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(b)));
                    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(b + 4)));
                    _mm_storeu_ps(o, r);
                    if (src.rgb) o[3] = ((w00 + w10) + w01) + w11;
                } else {
                    for (int c = 0; c < N; ++c) o[c] = t.blend(a[c], a[N + c], b[c], b[N + c]);
                }
                continue;
            }
            // Taps beyond the box: each axis resolved once, zero where nothing is read.
            int xs[2] = {i, i + 1}, ys[2] = {j, j + 1};
            bool const okx0 = w > 0 && resolveAxis<M>(xs[0], S.x0, w), okx1 = w > 0 && resolveAxis<M>(xs[1], S.x0, w);
            bool const oky0 = h > 0 && resolveAxis<M>(ys[0], S.y0, h), oky1 = h > 0 && resolveAxis<M>(ys[1], S.y0, h);
            float const zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            auto tap = [&](bool ok, int tx, int ty) {
                return ok ? reinterpret_cast<float const*>(image.pixel(tx, ty)) : zero;
            };
            float const* p00 = tap(okx0 && oky0, xs[0], ys[0]);
            float const* p10 = tap(okx1 && oky0, xs[1], ys[0]);
            float const* p01 = tap(okx0 && oky1, xs[0], ys[1]);
            float const* p11 = tap(okx1 && oky1, xs[1], ys[1]);
            for (int c = 0; c < N; ++c) o[c] = t.blend(p00[c], p10[c], p01[c], p11[c]);
            if constexpr (N == 4)
                if (src.rgb)
                    o[3] = ((w00 * float(p00 != zero) + w10 * float(p10 != zero)) + w01 * float(p01 != zero)) +
                           w11 * float(p11 != zero);
        }
    });
}

// The host's 8-bit rows of a band's input (alpha, red, green, blue, premultiplied), a row's first
// byte a row, over the box `box`.
struct ByteSource {
    std::vector<std::uint8_t const*> rows;
    Box box;
    std::uint8_t const* at(int x, int y) const { return rows[std::size_t(y - box.y0)] + 4 * std::ptrdiff_t(x - box.x0); }
};

// A pixel's four bytes as the floats the host widens them to: red, green, blue, alpha, each its
// byte / 255 (a division, rounded as the host's).
inline __m128 widened(std::uint32_t argb) {
    __m128i const v = _mm_shuffle_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(argb))), _MM_SHUFFLE(0, 3, 2, 1));
    return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f));
}
inline __m128 widenedAt(std::uint8_t const* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return widened(v);
}

// rows<4, M> from the band's bytes into its output's bytes: each span's floats, the same as rows
// makes of the widened picture, narrowed by the host as they are made.
constexpr int kByteSpan = 64;  // the columns of a span of output, narrowed at once

template <EdgeMode M>
void byteRows(ByteSource const& src, kit::BandBytes const& bytes, Box const& R, LensModel const& m) {
    Box const S = src.box;
    int const w = S.width(), h = S.height();
    geometry::forEachSpan(R, kByteSpan, [&](int y, int x0, int x1) {
        alignas(16) float span[4 * kByteSpan];
        float* o = span;
        LensModel::Row const row = m.row(y);
        for (int x = x0; x < x1; ++x, o += 4) {
            float px, py;
            if (!m.at(row, x, px, py)) {
                _mm_store_ps(o, _mm_setzero_ps());
                continue;
            }
            Taps const t(px, py);
            int const i = t.i, j = t.j;
            __m128 const w00 = _mm_set1_ps(t.w00), w10 = _mm_set1_ps(t.w10), w01 = _mm_set1_ps(t.w01),
                         w11 = _mm_set1_ps(t.w11);
            __m128 p00, p10, p01, p11;
            if (i >= S.x0 && i + 1 < S.x1 && j >= S.y0 && j + 1 < S.y1) {
                std::uint8_t const *a = src.at(i, j), *b = src.at(i, j + 1);
                p00 = widenedAt(a), p10 = widenedAt(a + 4), p01 = widenedAt(b), p11 = widenedAt(b + 4);
            } else {
                // Taps beyond the box: each axis resolved once, zero where nothing is read.
                int xs[2] = {i, i + 1}, ys[2] = {j, j + 1};
                bool const okx0 = w > 0 && resolveAxis<M>(xs[0], S.x0, w), okx1 = w > 0 && resolveAxis<M>(xs[1], S.x0, w);
                bool const oky0 = h > 0 && resolveAxis<M>(ys[0], S.y0, h), oky1 = h > 0 && resolveAxis<M>(ys[1], S.y0, h);
                p00 = okx0 && oky0 ? widenedAt(src.at(xs[0], ys[0])) : _mm_setzero_ps();
                p10 = okx1 && oky0 ? widenedAt(src.at(xs[1], ys[0])) : _mm_setzero_ps();
                p01 = okx0 && oky1 ? widenedAt(src.at(xs[0], ys[1])) : _mm_setzero_ps();
                p11 = okx1 && oky1 ? widenedAt(src.at(xs[1], ys[1])) : _mm_setzero_ps();
            }
            // Each lane's arithmetic that of the scalar blend (Taps::blend).
            __m128 r = _mm_mul_ps(w00, p00);
            r = _mm_add_ps(r, _mm_mul_ps(w10, p10));
            r = _mm_add_ps(r, _mm_mul_ps(w01, p01));
            r = _mm_add_ps(r, _mm_mul_ps(w11, p11));
            _mm_store_ps(o, r);
        }
        bytes.writeRow(x0, y, x1 - x0, span, Image::ALPHA_PREMULT);
    });
}

template <int N>
void byMode(Source const& s, Image& out, Box const& R, LensModel const& m, EdgeMode mode) {
    switch (mode) {
    case EdgeMode::Repeat: return rows<N, EdgeMode::Repeat>(s, out, R, m);
    case EdgeMode::Reflect: return rows<N, EdgeMode::Reflect>(s, out, R, m);
    case EdgeMode::Wrap: return rows<N, EdgeMode::Wrap>(s, out, R, m);
    default: return rows<N, EdgeMode::Transparent>(s, out, R, m);
    }
}

class LensDistortionOperator : public kit::Filter<LensDistortionOperator, Params>, public kit::RowRuns {
public:
    static constexpr auto& kName = ops::LensDistortion::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(0.0, -10.0, 100.0)
                       .setLabel("Distortion")
                       .setHint("the lens's strength k = value / 10: a point at r half frame diagonals samples from r "
                                "(1 + k r^2); above 0 the picture is pressed toward its edges, below 0 stretched"),
                   &Params::amount),
        kit::param("squeeze",
                   ParamDef(1.0, 0.1, 10.0)
                       .setLabel("Anamorphic Squeeze")
                       .setHint("the vertical equation's strength is k / value"),
                   &Params::squeeze),
        kit::param("asymetricX",
                   ParamDef(0.0, -5.0, 5.0)
                       .setLabel("Curvature X")
                       .setHint("scales the horizontal equation's cross term by 1 + value (-1 leaves each axis to its "
                                "own coordinate)"),
                   &Params::asymetricX),
        kit::param("asymetricY",
                   ParamDef(0.0, -5.0, 5.0)
                       .setLabel("Curvature Y")
                       .setHint("scales the vertical equation's cross term by 1 + value (-1 leaves each axis to its "
                                "own coordinate)"),
                   &Params::asymetricY),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 10.0f == 0.0f; }

    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        return identity(p, out) ? roi : geometry::everything();
    }

    // On the CPU, one run: the request's rows read the whole input. A host that holds the frame in
    // 8-bit tiles then hands its bytes (eval).
    bool rowRuns(ID const& output, InputContext const& in, OutputContext const& o, Box const& input,
                 std::vector<kit::RowRun>& runs) const override {
        if (output != kit::kOutputId || !o.engine || o.engine->type() != Engine::kType_CPU || o.roi.isEmpty() ||
            o.roi.isInfinite() || input.isEmpty() || identity(params(in), o))
            return false;
        runs.assign(1, kit::RowRun{o.roi.y0, o.roi.y1, input.y0, input.y1});
        return true;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (kit::BandBytes const* bytes = kit::bandBytes(in); bytes && output == kit::kOutputId && renderBytes(*bytes, in, ctx))
            return true;
        return Filter::eval(output, in, ctx);
    }

    // The band's output from its input's bytes (byteRows); false, with nothing done, where the
    // host holds them in another form.
    bool renderBytes(kit::BandBytes const& bytes, InputContext const& in, EvalContext& ctx) const {
        Engine const* engine = ctx.output.engine;
        Params const p = params(in);
        Box const R = ctx.output.roi;
        ByteSource src{{}, bytes.bytesInput()};
        if (!engine || engine->type() != Engine::kType_CPU || identity(p, ctx.output) || R.isEmpty() || R.isInfinite() ||
            src.box.isEmpty())
            return false;
        src.rows.resize(std::size_t(src.box.height()));
        for (int y = src.box.y0; y < src.box.y1; ++y)
            if (!(src.rows[std::size_t(y - src.box.y0)] = bytes.inputBytes(src.box.x0, y))) return false;
        LensModel const m(p, ctx.output);
        switch (p.edgeMode) {
        case EdgeMode::Repeat: byteRows<EdgeMode::Repeat>(src, bytes, R, m); break;
        case EdgeMode::Reflect: byteRows<EdgeMode::Reflect>(src, bytes, R, m); break;
        case EdgeMode::Wrap: byteRows<EdgeMode::Wrap>(src, bytes, R, m); break;
        default: byteRows<EdgeMode::Transparent>(src, bytes, R, m); break;
        }
        ctx.image = nullptr;
        return true;
    }

    void render(kit::Frame<Params> const& f) const {
        LensModel const m(f.p, f.output());
        Image const& S = *f.src;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "lens.distortion"))
                .args(f.src, f.out, Point4D{m.scale.x, m.scale.y, m.centre.x, m.centre.y}, Point4D{m.radius, m.k, m.ks, m.kx},
                      Point4D{m.ky, m.toLens, m.toPixels.x, m.toPixels.y}, int(f.p.edgeMode),
                      int(S.channelMask == Image::kChannelMask_RGB))
                .execute(f.box);
            return;
        }
        Source const s{edgeSampler(S, S.dod, f.p.edgeMode), S.channelMask == Image::kChannelMask_RGB};
        geometry::byChannels(*f.out, [&]<int N>() { byMode<N>(s, *f.out, f.box, m, f.p.edgeMode); });
    }
};

kit::Registration<LensDistortionOperator> const registration("Lens Distortion", caps::kEngines | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_lensDistortion
