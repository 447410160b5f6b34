// "chromaticAberration", the Chromatic Aberration: each of red, green and blue bent by a lens of its
// own, so that the colour planes drift apart towards the edges of the picture. Per channel c with
// "c.amount" A, "c.squeeze" s, curvatures lx, ly and centre (px, py) in percent of the frame, the
// channel is taken out of the picture ("getChannel"), warped by "lensDistortion" with k = -A / 5000
// (its "amount" -A / 500), squeeze s, curvatures lx, ly, centre (px / 100, py / 100) and the edge
// mode Transparent (a channel that samples outside the picture becomes 0 there), and written back
// ("setChannel"). Alpha is never touched; colour is taken as it comes. Channels whose amount is 0
// are skipped, and with all three at 0 the input itself is the result.
//
// Regions: a lens reads the whole input while it bends one channel, so every channel is taken out
// of the whole input and only the write-back is limited to the request: a tile then samples
// exactly what the whole frame samples. Engines: on OpenCL the children's (the lens kernel and rows
// agree to float rounding of the positions). On the CPU a float RGBA picture takes one pass instead:
// each pixel copied and each bent channel sampled by its lens from the source in place, the same
// positions, taps and sums as the children's rows (LensModel.h), so the values are theirs to the
// bit without the channel pictures and a write-back per channel; eight pixels at a time where the
// processor has AVX2 (the taps gathered), four elsewhere.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "effects/diffusion_lens/LensModel.h"
#include "framework/ScopedRows.h"
#include "effects/diffusion_lens/lensDistortion.h"
#include "framework/Child.h"
#include "framework/PixelRows.h"
#include "ops/colour/getChannel.h"
#include "ops/colour/setChannel.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_chromaticAberration {
namespace {

using kit::ImagePtr;

struct ChannelLens {
    float amount = 0, squeeze = 1, asymetricX = 0, asymetricY = 0, posX = 0, posY = 0;
};

struct Params {
    std::array<ChannelLens, 3> channels;
};

char const* const kChannels[3] = {"red", "green", "blue"};

kit::Bundle<Params> channelGroup(int c, char const* label) {
    std::string const s = kChannels[c];
    auto row = [&](char const* id, ParamDef def, float ChannelLens::*field) {
        return kit::scoped(s, id, std::move(def), &Params::channels, std::size_t(c), field);
    };
    return {
        kit::Row<Params>(kit::group(kChannels[c], label)),
        row("amount",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Distortion")
                .setHint("the channel's lens strength k = -value / 5000: above 0 the channel spreads outward, below 0 "
                         "inward"),
            &ChannelLens::amount),
        row("squeeze",
            ParamDef(1.0, 0.1, 10.0)
                .setLabel("Anamorphic Squeeze")
                .setHint("the vertical equation's strength is k / value"),
            &ChannelLens::squeeze),
        row("asymetricX",
            ParamDef(0.0, -5.0, 5.0)
                .setLabel("Curvature X")
                .setHint("scales the horizontal equation's cross term by 1 + value (-1 leaves each axis to its own "
                         "coordinate)"),
            &ChannelLens::asymetricX),
        row("asymetricY",
            ParamDef(0.0, -5.0, 5.0)
                .setLabel("Curvature Y")
                .setHint("scales the vertical equation's cross term by 1 + value (-1 leaves each axis to its own "
                         "coordinate)"),
            &ChannelLens::asymetricY),
        row("posX",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Center X")
                .setHint("the channel's lens centre across, percent of the frame width from its middle (50 the edge)"),
            &ChannelLens::posX),
        row("posY",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Center Y")
                .setHint("the channel's lens centre down, percent of the frame height from its middle (50 the edge)"),
            &ChannelLens::posY),
        kit::Row<Params>(kit::endGroup()),
    };
}

// The lens child's settings for one channel.
ops::LensDistortion::Params lensOf(ChannelLens const& c) {
    return {.amount = c.amount / -500.0f,
            .squeeze = c.squeeze,
            .asymetricX = c.asymetricX,
            .asymetricY = c.asymetricY,
            .center = Point2D{c.posX / 100.0f, c.posY / 100.0f},
            .edgeMode = EdgeMode::Transparent};
}

bool active(ChannelLens const& c) { return c.amount / -500.0f != 0.0f; }

// Whether the lens child leaves its channel alone (its own identity test).
bool lensIdentity(ChannelLens const& c) { return lensOf(c).amount / 10.0f == 0.0f; }

bool anyActive(Params const& p) { return active(p.channels[0]) || active(p.channels[1]) || active(p.channels[2]); }

// One bent channel c of one row, sampled from the source S in place: a pixel's position by the
// lens, then the taps inside the source or zero outside it.
struct BentRow {
    Image const& src;
    Box S;
    lens::LensModel const& m;
    lens::LensModel::Row row;
    int c;

    float value(int x, int y) const {
        return x >= S.x0 && x < S.x1 && y >= S.y0 && y < S.y1 ? reinterpret_cast<float const*>(src.pixel(x, y))[c] : 0.0f;
    }
    float sample(lens::Taps const& t) const {
        if (t.i >= S.x0 && t.i + 1 < S.x1 && t.j >= S.y0 && t.j + 1 < S.y1) {
            float const* a = reinterpret_cast<float const*>(src.pixel(t.i, t.j)) + c;
            float const* e = reinterpret_cast<float const*>(src.pixel(t.i, t.j + 1)) + c;
            return t.blend(a[0], a[4], e[0], e[4]);
        }
        return t.blend(value(t.i, t.j), value(t.i + 1, t.j), value(t.i, t.j + 1), value(t.i + 1, t.j + 1));
    }
    float at(int x) const {
        float px, py;
        return m.at(row, x, px, py) ? sample(lens::Taps(px, py)) : 0.0f;
    }
};

// Whether every tap of the source lies within 2^31 bytes of its first pixel: the eight-lane rows
// address the taps by 32-bit offsets.
bool offsetsFit(Image const& src) {
    std::int64_t const rows = std::int64_t(std::abs(src.rowBytes)) * src.dod.height();
    return rows + std::int64_t(src.dod.width()) * 16 < (std::int64_t(1) << 31);
}

// Lanes of v with below < v < end.
__attribute__((target("avx2"))) inline __m256i inside(__m256i v, __m256i below, __m256i end) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(v, below), _mm256_cmpgt_epi32(end, v));
}

// Pixels [x0, x1) of a bent row into channel c of o (the row's pixel x0 first), eight at a time:
// each lane's position and weights the arithmetic of LensModel::at and Taps, its four taps
// gathered from the source, those outside it zero as BentRow::value reads them, and summed in
// Taps::blend's order (no fused multiply-adds: the values are the scalar rows' to the bit). Eight
// pixels of which one lies beyond the clamped distance are taken one by one. Returns the first
// pixel it left.
__attribute__((target("avx2"))) int bentEight(BentRow const& b, float* o, int x0, int x1) {
    lens::LensModel const& m = b.m;
    Box const S = b.S;
    int const c = b.c;
    auto const base = reinterpret_cast<float const*>(b.src.pixel(S.x0, S.y0));
    __m256 const sx = _mm256_set1_ps(m.scale.x), cx = _mm256_set1_ps(m.centre.x), cy = _mm256_set1_ps(m.centre.y);
    __m256 const tl = _mm256_set1_ps(m.toLens), k = _mm256_set1_ps(m.k), ky = _mm256_set1_ps(m.ky);
    __m256 const hx = _mm256_set1_ps(b.row.hx), hy = _mm256_set1_ps(b.row.hy), v = _mm256_set1_ps(b.row.v);
    __m256 const radius = _mm256_set1_ps(m.radius), tpx = _mm256_set1_ps(m.toPixels.x), tpy = _mm256_set1_ps(m.toPixels.y);
    __m256 const far = _mm256_set1_ps(lens::kFar), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256i const lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), oneI = _mm256_set1_epi32(1);
    __m256i const bx0 = _mm256_set1_epi32(S.x0 - 1), bx1 = _mm256_set1_epi32(S.x1), by0 = _mm256_set1_epi32(S.y0 - 1),
                  by1 = _mm256_set1_epi32(S.y1);
    __m256i const row = _mm256_set1_epi32(b.src.rowBytes), sx0 = _mm256_set1_epi32(S.x0), sy0 = _mm256_set1_epi32(S.y0);
    __m256i const right = _mm256_set1_epi32(16), down = _mm256_set1_epi32(b.src.rowBytes);
    alignas(32) float r[8];
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        __m256 const xs = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
        __m256 const u = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(xs, sx), cx), tl);
        __m256 const u2 = _mm256_mul_ps(u, u);
        __m256 const du = _mm256_mul_ps(u, _mm256_add_ps(_mm256_mul_ps(k, u2), hx));
        __m256 const dv = _mm256_mul_ps(v, _mm256_add_ps(_mm256_mul_ps(ky, u2), hy));
        __m256 const px = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(du, radius), cx), tpx);
        __m256 const py = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(dv, radius), cy), tpy);
        __m256 const near = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(px, absMask), far, _CMP_LE_OQ),
                                          _mm256_cmp_ps(_mm256_and_ps(py, absMask), far, _CMP_LE_OQ));
        if (_mm256_movemask_ps(near) != 0xff) {
            for (int i = 0; i < 8; ++i) o[std::ptrdiff_t(x + i - x0) * 4 + c] = b.at(x + i);
            continue;
        }
        __m256 const fx = _mm256_floor_ps(px), fy = _mm256_floor_ps(py);
        __m256 const ax = _mm256_sub_ps(px, fx), ay = _mm256_sub_ps(py, fy);
        __m256 const nx = _mm256_sub_ps(one, ax), ny = _mm256_sub_ps(one, ay);
        __m256i const i = _mm256_cvttps_epi32(fx), j = _mm256_cvttps_epi32(fy), i1 = _mm256_add_epi32(i, oneI),
                      j1 = _mm256_add_epi32(j, oneI);
        __m256i const inI = inside(i, bx0, bx1), inI1 = inside(i1, bx0, bx1), inJ = inside(j, by0, by1), inJ1 = inside(j1, by0, by1);
        // Byte offsets of the top-left tap; the lanes of taps outside are never read.
        __m256i const at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(j, sy0), row),
                                            _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(i, sx0), 4), _mm256_set1_epi32(c * 4)));
        __m256 const a0 = _mm256_mask_i32gather_ps(zero, base, at, _mm256_castsi256_ps(_mm256_and_si256(inI, inJ)), 1);
        __m256 const a1 = _mm256_mask_i32gather_ps(zero, base, _mm256_add_epi32(at, right), _mm256_castsi256_ps(_mm256_and_si256(inI1, inJ)), 1);
        __m256i const below = _mm256_add_epi32(at, down);
        __m256 const e0 = _mm256_mask_i32gather_ps(zero, base, below, _mm256_castsi256_ps(_mm256_and_si256(inI, inJ1)), 1);
        __m256 const e1 = _mm256_mask_i32gather_ps(zero, base, _mm256_add_epi32(below, right), _mm256_castsi256_ps(_mm256_and_si256(inI1, inJ1)), 1);
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(nx, ny), a0), _mm256_mul_ps(_mm256_mul_ps(ax, ny), a1));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(nx, ay), e0));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(ax, ay), e1));
        _mm256_store_ps(r, sum);
        float* d = o + std::ptrdiff_t(x - x0) * 4 + c;
        for (int l = 0; l < 8; ++l) d[l * 4] = r[l];
    }
    return x;
}

class ChromaticAberrationOperator : public kit::Op<ChromaticAberrationOperator, Params> {
public:
    static constexpr char kName[] = "chromaticAberration";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelGroup(0, "Red/Cyan"),
        channelGroup(1, "Green/Magnenta"),
        channelGroup(2, "Blue/Yellow"),
    };

    bool init(InitContext& ctx) override {
        getChannel_.init(ctx);
        setChannel_.init(ctx);
        lens_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return anyActive(params(in)) ? geometry::everything() : out.roi;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (!anyActive(p)) {
            in.prepare(kit::kInputId, out);
            return Operator::prepare(output, in, out);
        }
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), true);
        for (ChannelLens const& c : p.channels)
            if (active(c)) lens_(in, lensOf(c)).prepareCopyOp(kit::kOutputId, out);
        getChannel_(in).prepareCopyOp(kit::kOutputId, out);
        setChannel_(in).prepareCopyOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!anyActive(p)) {
            in.eval(kit::kInputId, ctx);
            return true;
        }
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return true;
        Engine* engine = &engineOf(ctx);
        // Every channel comes out of the whole source: the ones written back before it are others.
        ImagePtr const source = engine->ready(ctx.image);
        Box const whole = source->dod;
        if (engine->type() != Engine::kType_OpenCL && source->format == Image::kFormat_Float &&
            source->channelMask == Image::kChannelMask_RGBA) {
            ctx.image = inPlace(p, *engine, source, ctx.output);
            return true;
        }
        ImagePtr picture = source;
        for (int i = 0; i < 3; ++i) {
            ChannelLens const& c = p.channels[std::size_t(i)];
            if (!active(c)) continue;
            auto const channel = ops::GetChannel::Channel(i);
            Box const roi = ctx.output.roi;
            ctx.output.roi = whole;
            getChannel_(in, {.channel = channel}).input(source).run(ctx);
            ctx.output.roi = roi;
            if (!ctx.image) fail("no channel came out of the picture");
            lens_(in, lensOf(c)).input(ctx.image).run(ctx);
            ImagePtr const warped = ctx.image;
            setChannel_(in, {.channel = channel}).input(picture).input(ID("matte"), warped).run(ctx);
            picture = ctx.image;
        }
        return true;
    }

private:
    // The CPU's one pass over the request within the source: the source's pixels, each bent
    // channel c taken from the source by its lens with transparent edges, as the lens child's
    // one-channel rows take it from getChannel's copy of c (the same data box).
    static ImagePtr inPlace(Params const& p, Engine& engine, ImagePtr const& source, OutputContext const& output) {
        Box const S = source->dod;
        Box const box = output.roi.intersect(S);
        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, source->alphaType);
        d.dod = box;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return out;
        kit::pixels::channelsOf(kName, *source, box);
        kit::pixels::channelsOf(kName, *out, box);
        struct Bent {
            int c;
            lens::LensModel m;
        };
        std::vector<Bent> bent;
        for (int c = 0; c < 3; ++c) {
            ChannelLens const& L = p.channels[std::size_t(c)];
            if (active(L) && !lensIdentity(L)) bent.push_back({c, lens::LensModel(lensOf(L), output)});
        }
        Image const& src = *source;
        Image& dst = *out;
        static bool const avx2 = __builtin_cpu_supports("avx2");
        bool const eight = avx2 && offsetsFit(src);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
            std::memcpy(o, src.pixel(box.x0, y), std::size_t(box.width()) * 4 * sizeof(float));
            for (Bent const& lensed : bent) {
                BentRow const b{src, S, lensed.m, lensed.m.row(y), lensed.c};
                int const c = b.c;
                lens::LensModel const& m = b.m;
                lens::LensModel::Row const& row = b.row;
                auto const one = [&](int x) { o[std::ptrdiff_t(x - box.x0) * 4 + c] = b.at(x); };
                int x = eight ? bentEight(b, o, box.x0, box.x1) : box.x0;
                // Four pixels' positions and weights at once, each lane's arithmetic that of
                // LensModel::at and Taps (the same products and sums in the same order).
                __m128 const sx = _mm_set1_ps(m.scale.x), cx = _mm_set1_ps(m.centre.x), cy = _mm_set1_ps(m.centre.y);
                __m128 const tl = _mm_set1_ps(m.toLens), k = _mm_set1_ps(m.k), ky = _mm_set1_ps(m.ky);
                __m128 const hx = _mm_set1_ps(row.hx), hy = _mm_set1_ps(row.hy), v = _mm_set1_ps(row.v);
                __m128 const radius = _mm_set1_ps(m.radius), tpx = _mm_set1_ps(m.toPixels.x), tpy = _mm_set1_ps(m.toPixels.y);
                __m128 const far = _mm_set1_ps(lens::kFar), one4 = _mm_set1_ps(1.0f);
                __m128 const absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
                for (; x + 4 <= box.x1; x += 4) {
                    __m128 const xs = _mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3));
                    __m128 const u = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(xs, sx), cx), tl);
                    __m128 const u2 = _mm_mul_ps(u, u);
                    __m128 const du = _mm_mul_ps(u, _mm_add_ps(_mm_mul_ps(k, u2), hx));
                    __m128 const dv = _mm_mul_ps(v, _mm_add_ps(_mm_mul_ps(ky, u2), hy));
                    __m128 const px = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(du, radius), cx), tpx);
                    __m128 const py = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(dv, radius), cy), tpy);
                    __m128 const near = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(px, absMask), far), _mm_cmple_ps(_mm_and_ps(py, absMask), far));
                    if (_mm_movemask_ps(near) != 0xf) {
                        for (int i = 0; i < 4; ++i) one(x + i);
                        continue;
                    }
                    __m128 const fx = _mm_floor_ps(px), fy = _mm_floor_ps(py);
                    __m128 const ax = _mm_sub_ps(px, fx), ay = _mm_sub_ps(py, fy);
                    __m128 const bx = _mm_sub_ps(one4, ax), by = _mm_sub_ps(one4, ay);
                    alignas(16) float w00[4], w10[4], w01[4], w11[4];
                    alignas(16) std::int32_t ii[4], jj[4];
                    _mm_store_ps(w00, _mm_mul_ps(bx, by));
                    _mm_store_ps(w10, _mm_mul_ps(ax, by));
                    _mm_store_ps(w01, _mm_mul_ps(bx, ay));
                    _mm_store_ps(w11, _mm_mul_ps(ax, ay));
                    _mm_store_si128(reinterpret_cast<__m128i*>(ii), _mm_cvttps_epi32(fx));
                    _mm_store_si128(reinterpret_cast<__m128i*>(jj), _mm_cvttps_epi32(fy));
                    for (int i = 0; i < 4; ++i)
                        o[std::ptrdiff_t(x + i - box.x0) * 4 + c] = b.sample(lens::Taps(ii[i], jj[i], w00[i], w10[i], w01[i], w11[i]));
                }
                for (; x < box.x1; ++x) one(x);
            }
        });
        return out;
    }

    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::SetChannel> setChannel_;
    kit::Child<ops::LensDistortion> lens_;
};

kit::Registration<ChromaticAberrationOperator> const registration("Chromatic Aberration", caps::kEngines);

}  // namespace
}  // namespace fxx::op_chromaticAberration
