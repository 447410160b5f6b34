// "detail": raises or lowers the detail of a picture at three scales without shifting its colours.
// The child "extract" takes the input's luminance (clamped to [0, 1]; of the premultiplied input
// unless the host works in straight alpha); fxx::DomainTransfer splits it into a smooth base and
// coarse, medium and fine bands and weights each band by 1 + its amount; the result replaces the
// luminance of the input in YIQ while I, Q and alpha stay:
//
//   I = 0.595716 r - 0.274453 g - 0.321263 b,  Q = 0.211456 r - 0.522591 g + 0.311135 b
//   r' = Y + 0.9563 I + 0.6210 Q,  g' = Y - 0.2721 I - 0.6473 Q,  b' = Y - 1.1070 I + 1.7046 Q
//
// and, where the matte "matte" (set by parents) has value k, (r, g, b) := k (r', g', b') +
// (1 - k) (r, g, b); the matte reads 0 outside its data box, so there the input passes. Nothing is
// clamped. Amounts: a negative one is divided by 5, then each is multiplied by the render scale's
// vertical factor, so -5 removes its band and +5 multiplies it by 6; coarse = medium = 0 with a
// negative fine takes the one-layer smoothing. All three 0 hand on the input itself. The coarse
// amount's identifier is "course". With "gang" on, changing one amount sets all three.
//
// Regions: the output covers the requested region within the input's data box. prepare asks for
// the input around the request by the largest amount in percent of the frame, at least 40 pixels
// and at least what the filtering reads (fxx::DomainTransfer::detailReach). The domain transform's
// sigmas follow the width of the frame (the output's domain; the region's own width when that is
// unbounded), and the luminance is filtered over the region grown by that reach, so a tile gets the
// pixels the whole frame gets.
//
// Engines: the recombination is "detail.setLuminance" on OpenCL and the same formula in CPU rows;
// the filtering is fxx::DomainTransfer's on either (1e-4 apart: its own agreement).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "framework/ByteLanes.h"
#include "framework/ByteRows.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "core/Clones.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "framework/RowRuns.h"
#include "framework/UiDefinition.h"
#include "image/OclKernel.h"
#include "core/Parallel.h"
#include "imaging/DomainTransform.h"
#include "imaging/ScratchImage.h"
#include "ops/filter/detail.h"
#include "ops/matte/extract.h"

namespace fxx::op_detail {
namespace {

using kit::ImagePtr;

using Params = ops::Detail::Params;

ID const kCoarse("course", -1, true);
ID const kMedium("medium", -1, true);
ID const kFine("fine", -1, true);
ID const kGang("gang", -1, true);
ID const kMatte("matte", -1, true);

constexpr int kMinPad = 40;

// The new luminance Y in YIQ, I and Q kept.
inline Pixel withLuminance(Pixel const& s, float y) {
    float const i = 0.595716f * s.r - 0.274453f * s.g - 0.321263f * s.b;
    float const q = 0.211456f * s.r - 0.522591f * s.g + 0.311135f * s.b;
    return Pixel{y + 0.9563f * i + 0.6210f * q, y - 0.2721f * i - 0.6473f * q, y - 1.1070f * i + 1.7046f * q, s.a};
}

// One row of withLuminance over n pixels and their new luminances: eight pixels at a time in lanes
// (the same operations in the same order, so the same bits), the rest one by one.
FXX_CLONES void luminanceRow(float const* in, float const* y, float* out, int n) {
    namespace lanes = kit::lanes;
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes, in += 4 * lanes::kLanes, y += lanes::kLanes, out += 4 * lanes::kLanes) {
        lanes::Quad s;
        lanes::load(in, s);
        lanes::Floats l;
        std::memcpy(&l, y, sizeof l);
        lanes::Floats const i = 0.595716f * s.r - 0.274453f * s.g - 0.321263f * s.b;
        lanes::Floats const q = 0.211456f * s.r - 0.522591f * s.g + 0.311135f * s.b;
        lanes::Quad const o{l + 0.9563f * i + 0.6210f * q, l - 0.2721f * i - 0.6473f * q, l - 1.1070f * i + 1.7046f * q, s.a};
        lanes::store(out, o);
    }
    for (; x < n; ++x, in += 4, ++y, out += 4) kit::pixels::store<4>(out, withLuminance(kit::pixels::load<4>(in), *y));
}

#if defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline __m256 times(float k, __m256 v) {
    return _mm256_mul_ps(_mm256_set1_ps(k), v);
}

// luminanceRow straight from the input's bytes (alpha, red, green, blue, premultiplied) to the
// output's, eight pixels at a time: each byte widened as the host widens it, the lanes' arithmetic
// of luminanceRow operation for operation (no product fused into a sum there), and each channel
// narrowed as the host narrows a premultiplied row (kit::bytelanes). Returns how many pixels it
// did: the row's whole groups of eight.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) int luminanceBytesAvx2(std::uint8_t const* in,
                                                                                        float const* y,
                                                                                        std::uint8_t* out, int n) {
    namespace bl = kit::bytelanes;
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, y += 8, out += 32) {
        __m256i const p = bl::load8(in);
        __m256 const r = bl::widened8(bl::byteOf8<0>(p)), g = bl::widened8(bl::byteOf8<1>(p)),
                     b = bl::widened8(bl::byteOf8<2>(p));
        __m256 const l = _mm256_loadu_ps(y);
        __m256 const i = _mm256_sub_ps(_mm256_sub_ps(times(0.595716f, r), times(0.274453f, g)), times(0.321263f, b));
        __m256 const q = _mm256_add_ps(_mm256_sub_ps(times(0.211456f, r), times(0.522591f, g)), times(0.311135f, b));
        __m256i const ro = bl::narrowed8(_mm256_add_ps(_mm256_add_ps(l, times(0.9563f, i)), times(0.6210f, q)));
        __m256i const go = bl::narrowed8(_mm256_sub_ps(_mm256_sub_ps(l, times(0.2721f, i)), times(0.6473f, q)));
        __m256i const bo = bl::narrowed8(_mm256_add_ps(_mm256_sub_ps(l, times(1.1070f, i)), times(1.7046f, q)));
        // Each channel's integer is 0 to 255: the pixel's four bytes are its channels shifted in.
        // Alpha goes through unchanged: a byte / 255 narrowed again is that byte (the product
        // with 255 is within an ulp of it, far inside the half a step the rounding allows).
        __m256i const alpha = _mm256_and_si256(p, _mm256_set1_epi32(255));
        __m256i const v = _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(ro, 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(go, 16), _mm256_slli_epi32(bo, 24)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    return x;
}
#endif

// The whole groups of eight of n pixels rebuilt from the input's bytes into the output's, where
// the processor has the lanes for it; returns how many it did (0 where it has not).
int luminanceBytes(std::uint8_t const* in, float const* y, std::uint8_t* out, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kit::bytelanes::avx2()) return luminanceBytesAvx2(in, y, out, n);
#endif
    return 0;
}

// out = withLuminance(src, filtered) over the box, each picture read as kit::mapLayers reads it.
void setLuminance(Image& out, Box const& box, Image const& src, Image const& filtered) {
    std::array<kit::detail::LayerRows, 2> const rows{kit::detail::LayerRows(ops::Detail::kName, kit::pixelsOf(src), box),
                                                     kit::detail::LayerRows(ops::Detail::kName, kit::alphaOf(filtered), box)};
    int const channels = kit::pixels::channelsOf(ops::Detail::kName, out, box);
    if (box.isEmpty() || channels == 0) return;
    kit::detail::mapLayerRows(
        out, channels, box, -1, rows.data(), rows.size(),
        [](void const*, float const* const* in, float* o, int n) { luminanceRow(in[0], in[1], o, n); }, nullptr);
}

// body(y0, y1) over the rows [first, end) in chunks of 16, each taken by whichever thread comes
// free. A row of the luminance's measure or of the rebuild costs what any other does, yet equal
// bands left threads waiting: the pool's workers wake one after another and do not all run at one
// speed, so the first bands done waited on the last (some five of seven threads busy at 4K).
template <class Body>
void forEachRowChunk(int first, int end, Body const& body) {
    constexpr int kRows = 16;
    Parallel::forEachClaim(Parallel::hardwareThreads(), end - first, kRows, [&](auto claim) {
        for (int c0, c1; claim(c0, c1);) body(first + c0, first + c1);
    });
}

// The width the filter's sigmas follow: the frame's (the output's domain), or the region's when
// the domain is unbounded (0, the filter's least sigmas, when both are).
float frameWidth(Operator::OutputContext const& out, Box const& region) {
    for (Box const* b : {&out.dod, &region})
        if (!b->isEmpty() && !b->isInfinite()) return float(b->width());
    return 0.0f;
}

// The amounts as band factors: negative ones fifth as strong, all at the render scale.
struct Gains {
    float coarse, medium, fine;
};
Gains gainsOf(Params const& p, Operator::OutputContext const& out) {
    float const scale = out.downsample.y;
    auto mapped = [scale](float a) { return (a < 0.0f ? a / 5.0f : a) * scale; };
    return {mapped(p.coarse), mapped(p.medium), mapped(p.fine)};
}

// Whether only a negative fine amount is set: the luminance then takes the one-layer smoothing
// rather than the three bands weighted.
bool smoothsOnly(Gains const& g) { return g.coarse == 0.0f && g.medium == 0.0f && g.fine < 0.0f; }

// The luminance `lum` filtered over the box at a frame of that width: the one-layer smoothing
// where only a negative fine amount is set, else the three bands weighted (over `lum` itself
// when it is the caller's own).
ImagePtr filteredLuminance(Engine* engine, Gains const& g, ImagePtr const& lum, Box const& box, float width,
                           bool lumsOwn) {
    DomainTransfer const filter;
    return smoothsOnly(g)
               ? filter.smoothing(engine, lum, box, 1.0f + g.fine, width)
               : filter.boostDetail(engine, lum, box, 1.0f + g.coarse, 1.0f + g.medium, 1.0f + g.fine, width,
                                    lumsOwn);
}

// Ganging: a change of one amount sets all three, unless it comes from that very setting.
class GangUi : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id != kGang && ctx.getValue(kGang).toBool()) {
            static thread_local unsigned depth = 0;
            if (depth++ == 0) {
                Value const v = ctx.getValue(id);
                for (ID const& amount : {kCoarse, kMedium, kFine}) ctx.setValue(amount, v);
            }
            --depth;
        }
        UiDefinition::changed(id, ctx);
    }
};

class DetailOperator : public kit::Filter<DetailOperator, Params> {
public:
    static constexpr auto& kName = ops::Detail::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the child premultiplies its own copy
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setParentOnly()),
        kit::output(),
        kit::param("course",
                   ParamDef(0.0, -5.0, 5.0, ParamDef::kFlag_ReportChanges)
                       .setLabel("Coarse")
                       .setHint("the coarse detail band's gain: above 0 it is multiplied by 1 + value (6 at 5), below "
                                "0 by 1 + value / 5 (gone at -5)"),
                   &Params::coarse),
        kit::param("medium",
                   ParamDef(0.0, -5.0, 5.0, ParamDef::kFlag_ReportChanges)
                       .setLabel("Medium")
                       .setHint("the medium detail band's gain: above 0 it is multiplied by 1 + value (6 at 5), below "
                                "0 by 1 + value / 5 (gone at -5)"),
                   &Params::medium),
        kit::param("fine",
                   ParamDef(0.0, -5.0, 5.0, ParamDef::kFlag_ReportChanges)
                       .setLabel("Fine")
                       .setHint("the fine detail band's gain: above 0 it is multiplied by 1 + value (6 at 5), below 0 "
                                "by 1 + value / 5 (gone at -5)"),
                   &Params::fine),
        kit::param("gang", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Gang")),
    };

    UiDefinition const* uiDef() const override {
        static GangUi const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        extract_.init(ctx);
        return Filter::init(ctx);
    }

    // The largest amount in percent of the frame on each side, at least 40 pixels and at least
    // what the filtering reads.
    kit::Reach margin(Params const& p, OutputContext const& out) const {
        if (identity(p, out)) return {};
        float const a = std::max({std::fabs(p.coarse), std::fabs(p.medium), std::fabs(p.fine)});
        int const reach = DomainTransfer::detailReach(frameWidth(out, out.roi));
        return {std::max({int(std::ceil(a * float(out.size.width) / 100.0f)), kMinPad, reach}),
                std::max({int(std::ceil(a * float(out.size.height) / 100.0f)), kMinPad, reach})};
    }
    bool identity(Params const& p, OutputContext const&) const {
        return p.coarse == 0.0f && p.medium == 0.0f && p.fine == 0.0f;
    }
    // The source is read whole (its luminance) before any pixel is written, and then each pixel
    // before its own is: a source nothing else holds may take the result.
    bool inPlace(Params const&, OutputContext const&) const { return true; }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kMatte, out);
        bool const result = Filter::prepare(output, in, out);
        if (!identity(params(in), out)) {
            OutputContext request = out;
            extract_(in).prepareOp(kit::kOutputId, request);
        }
        return result;
    }

    void render(kit::Frame<Params> const& f) const {
        // The luminance, filtered at the frame's scale over the region and what its pixels read
        // around it.
        float const width = frameWidth(f.output(), f.box.intersect(f.src->dod));
        int const reach = DomainTransfer::detailReach(width);
        Operator::ScopedInputContextDelegate scoped(kMatte, f.in);
        Operator::EvalContext lum(f.ctx);
        lum.image = nullptr;
        lum.output.roi = f.box.grown(reach, reach).intersect(f.src->dod);
        extract_(scoped, {.linear = true}).input(f.src).run(lum);
        if (!lum.image) fail("the luminance gave no picture");
        Box const box = lum.output.roi.intersect(lum.image->dod);
        // The luminance is read no more: the filtered one may be written over it, unless it is
        // the source (a one-channel input handed on), a view of memory not its own or held by
        // anything else.
        bool const lumsOwn = lum.image != f.src && !lum.image->isShared() && lum.image->referenceCount() == 1;
        ImagePtr const filtered =
            f.engine.ready(filteredLuminance(&f.engine, gainsOf(f.p, f.output()), lum.image, box, width, lumsOwn));
        ImagePtr const matte = kit::evalInput(f, kMatte);

        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "detail.setLuminance"))
                .args(f.src, filtered, matte ? matte : filtered, f.out, matte ? 1 : 0)
                .execute(f.box);
            return;
        }
        if (matte)
            kit::mapLayers(kName, *f.out, f.box,
                           [](Pixel const& s, float y, float k) {
                               Pixel const n = withLuminance(s, y);
                               return Pixel{k * n.r + (1.0f - k) * s.r, k * n.g + (1.0f - k) * s.g,
                                            k * n.b + (1.0f - k) * s.b, s.a};
                           },
                           kit::pixelsOf(f.src), kit::alphaOf(filtered), kit::alphaOf(matte));
        else
            setLuminance(*f.out, f.box, *f.src, *filtered);
    }

private:
    kit::Child<ops::Extract> extract_;
};

kit::Registration<DetailOperator> const registration("Detail", caps::kEngines);

}  // namespace
}  // namespace fxx::op_detail

namespace fxx {

bool ops::Detail::renderBytes(Params const& p, kit::BandBytes const& bytes, Operator::EvalContext& ctx,
                              LuminanceRow luminance, void const* rule, LuminanceBytes fromBytes) {
    using namespace op_detail;
    Engine* const engine = ctx.output.engine;
    Box const src = bytes.bytesInput(), R = ctx.output.roi;
    // A host that works in straight alpha has the luminance measured and the colour rebuilt on
    // straight pictures: the band's premultiplied floats are not what the render reads there.
    if (!engine || engine->type() != Engine::kType_CPU || ctx.output.straightAlpha() ||
        (p.coarse == 0.0f && p.medium == 0.0f && p.fine == 0.0f) || R.isEmpty() || R.isInfinite() || src.isEmpty() ||
        !src.contains(R))
        return false;
    // The luminance over the request and what its pixels read around it, into a plane of kept
    // memory, each row measured from the input's row while it is in the cache.
    float const width = frameWidth(ctx.output, R);
    int const reach = DomainTransfer::detailReach(width);
    Box const box = R.grown(reach, reach).intersect(src);
    Image::Descriptor d;
    d.size = ctx.output.size;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    d.dod = box;
    ImagePtr const lum = imaging::ScratchImage::make(d);
    // Columns x0 .. x1 of row y measured, in runs of kit::kByteRun pixels from x0 (x0 - box.x0 a
    // multiple of eight, and kByteRun one: the same pixels go through the rules' eight-pixel
    // steps as a whole row would): each run's floats stay in the first-level cache between the
    // read and the rule, where a 4K row's are four times its size.
    constexpr int kRun = kit::kByteRun;
    std::function<void(int, int, int)> const measure = [&](int x0, int x1, int y) {
        alignas(32) float rgba[4 * kRun];
        for (int x = x0; x < x1; x += kRun) {
            int const n = std::min(kRun, x1 - x);
            float* const to = reinterpret_cast<float*>(lum->pixel(x, y));
            std::uint8_t const* const from = fromBytes ? bytes.inputBytes(x, y) : nullptr;
            int const done = from ? fromBytes(rule, from, to, n) : 0;
            if (done == n) continue;
            bytes.readRow(x + done, y, n - done, rgba);
            luminance(rule, rgba, to + done, n - done);
        }
    };
    // The detail's smoothings, recombined a run at a time below as each output row is rebuilt
    // (the bits boostDetail's recombination gives): written out by the filter's last pass while
    // its lines lie in the cache, they cost less to read back row by row than the recombination
    // costs that pass, where it goes down the columns through the luminance no cache holds. The
    // filter has the luminance measured as its first pass reads it. Where the smoothings cannot
    // be had, the luminance is measured here and the filter recombines them itself.
    Gains const g = gainsOf(p, ctx.output);
    float const coarse = 1.0f + g.coarse, medium = 1.0f + g.medium, fine = 1.0f + g.fine;
    DomainTransfer::DetailLayers const layers =
        smoothsOnly(g)
            ? DomainTransfer::DetailLayers{}
            : DomainTransfer().detailLayers(engine, lum, box, coarse, medium, fine, width, &measure);
    ImagePtr filtered;
    if (!layers.l2) {
        forEachRowChunk(box.y0, box.y1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) measure(box.x0, box.x1, y);
        });
        filtered = engine->ready(filteredLuminance(engine, g, lum, box, width, true));
    }
    // Each output row rebuilt from the input's row and its new luminance, and written.
    forEachRowChunk(R.y0, R.y1, [&](int y0, int y1) {
        alignas(32) float rgba[4 * kRun], out[4 * kRun], y[kRun];
        for (int row = y0; row < y1; ++row)
            for (int x = R.x0; x < R.x1; x += kRun) {
                int const n = std::min(kRun, R.x1 - x);
                float const* l = nullptr;
                if (layers.l2) {
                    auto at = [&](Image const& image) { return reinterpret_cast<float const*>(image.pixel(x, row)); };
                    DomainTransfer::recombineDetailRow(at(*lum), at(*layers.l0), at(*layers.l1), at(*layers.l2), y, n,
                                                       coarse, medium, fine);
                    l = y;
                } else {
                    l = reinterpret_cast<float const*>(filtered->pixel(x, row));
                }
                // Where the host lends the bytes, the run's groups of eight go from byte to byte
                // in lanes (the bytes luminanceRow's lanes would give), the rest through floats.
                std::uint8_t const* const from = bytes.inputBytes(x, row);
                std::uint8_t* const to = from ? bytes.outputBytes(x, row) : nullptr;
                int const done = to ? luminanceBytes(from, l, to, n) : 0;
                if (done == n) continue;
                bytes.readRow(x + done, row, n - done, rgba);
                luminanceRow(rgba, l + done, out, n - done);
                bytes.writeRow(x + done, row, n - done, out, int(Image::ALPHA_PREMULT));
            }
    });
    ctx.image = nullptr;
    return true;
}

}  // namespace fxx
