// "sltBlur": the SLT Blur effect: a variable box blur whose radius at each pixel is the maximum
// radius times the matte there (the layer "matte", its first channel clamped to [0, 1]). Each pass
// blurs along the rows of its source through running sums of the row (summed line tables), so a
// window costs two reads whatever its width, and writes the result transposed; two passes blur
// both axes and give the picture back in its own orientation.
//
// Radius: "radius" (thousandths of the frame height, no pixel-aspect correction) times 0.7^q for
// quality q, times "radiusXY" / 100 per axis. "Box" runs one horizontal-then-vertical iteration,
// every other quality two. Per pixel with R = pass radius x matte: below 0.05 pixels the pixel
// passes; otherwise K = floor(R), f = R - K and the result blends the box averages of widths
// 2K + 1 and 2K + 3 by f. Outside a line, "Transparent" counts zeros and "Repeat" copies of the
// end pixels; every position of a window counts, so transparent edges fade.
//
// Without a matte layer the matte is 1 everywhere: the blur is the radius over the whole frame, a
// plain box blur, made by the separable passes. (Standing in the input for it, as a host does for
// a required layer, made the blur follow the picture's own brightness.) Under a matte layer a
// pixel's radius is its own, and a radius that varies from pixel to pixel breaks a separable blur
// into streaks along its second axis (each column gathering rows blurred by other radii: the sharp
// rows outside a soft matte streak down into it, the more the larger the radius); so there each
// pixel takes the window of its own radii on both axes at once, from a summed area table
// (effects/blur/SltArea.h, program "sltArea"), which under a constant matte is the separable blur.
// Both engines compute the same sums in the same order (program "sltBlur" on OpenCL, launched one
// work item per row; 1e-4 of full scale apart). Radii below 0.05 pixels pass the input untouched.
//
// Regions: the output covers the request within the input. Each pass reads its lines over the
// region widened by its radius and a pixel (within its source), and the first iteration is made
// over the region the second reads, so a tile gets the whole frame's pixels; it asks the input and
// the matte for the request grown by all of that.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <immintrin.h>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/Buffer.h"
#include "image/OclKernel.h"
#include "imaging/FiniteLanes.h"
#include "effects/blur/SltArea.h"
#include "effects/blur/sltBlur.h"

namespace fxx::op_sltBlur {
namespace {

using kit::ImagePtr;
using Quality = ops::SltBlur::Quality;
using EdgeMode = ops::SltBlur::EdgeMode;

ID const kMatte("matte", -1, true);

using Params = ops::SltBlur::Params;

// The pass radii in pixels, in single precision as the passes use them.
Point2D radiiOf(Params const& p, Operator::OutputContext const& out) {
    float const k = float(p.radius) * std::pow(0.7f, float(int(p.quality)));
    float const h = float(out.size.height) / 1000.0f;
    return Point2D{k * (h * (p.radiusXY.x * 0.01f)), k * (h * (p.radiusXY.y * 0.01f))};
}
int iterationsOf(Params const& p) { return p.quality == Quality::Box ? 1 : 2; }
bool blurs(float r) { return r >= 0.05f; }
// How far a pass's windows reach beyond the pixel: floor(r) + 1 pixels (none when it only moves).
int reachOf(float r) { return blurs(r) && std::isfinite(r) ? int(std::floor(r)) + 1 : 0; }

Box transposed(Box const& b) { return b.isEmpty() || b.isInfinite() ? b : Box(b.y0, b.x0, b.y1, b.x1); }

// ---- the CPU passes ----------------------------------------------------------------------------

struct Pass {
    float radius;
    bool blurAlpha;
    EdgeMode edgeMode;
    bool everywhere = false;  // no matte layer: the matte is 1 over its box, never read
};

// Four floats of a pixel, with the arithmetic of the kernel's float4, worked in one SSE register:
// each lane's product and sum round on their own, as four scalar operations in the same order.
struct F4 {
    float r, g, b, a;
};
inline __m128 load(F4 const& p) { return _mm_loadu_ps(&p.r); }

// Pixel (x, y) of a four-float host image, which must hold it.
inline F4 const& at(Image const& image, int x, int y) { return *reinterpret_cast<F4 const*>(image.pixel(x, y)); }

// One row of the pass: pixels [x0, x1) of the line (the row's pixels [l0, l0 + n)) into `out`.
// The arithmetic is the kernel's, in the same order: the running sums of the line, then at each
// pixel the two box averages from them and their blend.
void blurRow(F4 const* line, int n, int l0, int x0, int x1, float const* matteRow, std::ptrdiff_t matteStep, int mx0,
             int mx1, Pass const& pass, F4* sums, F4* out) {
    __m128 acc = _mm_setzero_ps();
    for (int k = 0; k < n; ++k) {
        acc = _mm_add_ps(acc, imaging::finite(load(line[k])));  // a bad sample sums as 0, not along the line
        _mm_storeu_ps(&sums[k].r, acc);
    }
    __m128 const first = imaging::finite(load(line[0])), last = imaging::finite(load(line[n - 1]));
    __m128 const total = load(sums[n - 1]);
    bool const transparent = pass.edgeMode == EdgeMode::Transparent;
    // The running sum through position k of the line extended by the edge mode.
    auto sum = [&](int k) -> __m128 {
        if (k < 0) return transparent ? _mm_setzero_ps() : _mm_mul_ps(first, _mm_set1_ps(float(k + 1)));
        if (k >= n) return transparent ? total : _mm_add_ps(total, _mm_mul_ps(last, _mm_set1_ps(float(k - n + 1))));
        return load(sums[k]);
    };
    // The matte's columns within [x0, x1); outside them the radius is 0 and the pixel passes.
    // Without a matte layer (pass.everywhere: a matte of 1 over its box, never read) every pixel
    // there takes the whole radius.
    bool const everywhere = pass.everywhere;
    int const m0 = matteRow ? std::clamp(mx0, x0, x1) : x1, m1 = matteRow ? std::clamp(mx1, m0, x1) : x1;
    for (int x = x0; x < m0; ++x) out[x - x0] = line[x - l0];
    for (int x = m1; x < x1; ++x) out[x - x0] = line[x - l0];
    float const radius = pass.radius;
    // A window's width and weights depend on its whole pixels K alone: neighbours of one K (a
    // whole frame without a matte, a matte that changes slowly) share them instead of dividing
    // anew; only the blend f follows the radius from pixel to pixel.
    float previous = std::numeric_limits<float>::quiet_NaN();
    int K = -1;
    __m128 w0 = _mm_setzero_ps(), w1 = w0, fv = w0;
    for (int x = m0; x < m1; ++x) {
        int const i = x - l0;
        float const r = everywhere ? radius : radius * std::clamp(matteRow[(x - mx0) * matteStep], 0.0f, 1.0f);
        if (!(r >= 0.05f)) {
            out[x - x0] = line[i];
            continue;
        }
        if (r != previous) {
            previous = r;
            int const k = int(std::floor(r));
            fv = _mm_set1_ps(r - float(k));
            if (k != K) {
                K = k;
                w0 = _mm_set1_ps(1.0f / float(2 * K + 1));
                w1 = _mm_set1_ps(1.0f / float(2 * K + 3));
            }
        }
        // Windows inside the line read the sums straight.
        bool const inside = i - K - 2 >= 0 && i + K + 1 < n;
        __m128 const hi0 = inside ? load(sums[i + K]) : sum(i + K);
        __m128 const lo0 = inside ? load(sums[i - K - 1]) : sum(i - K - 1);
        __m128 const hi1 = inside ? load(sums[i + K + 1]) : sum(i + K + 1);
        __m128 const lo1 = inside ? load(sums[i - K - 2]) : sum(i - K - 2);
        __m128 const d0 = _mm_mul_ps(_mm_sub_ps(hi0, lo0), w0);
        __m128 const d1 = _mm_mul_ps(_mm_sub_ps(hi1, lo1), w1);
        __m128 const v = _mm_add_ps(d0, _mm_mul_ps(_mm_sub_ps(d1, d0), fv));
        _mm_storeu_ps(&out[x - x0].r, v);
        if (!pass.blurAlpha) out[x - x0].a = line[i].a;
    }
}

// The rows of `region` (source coordinates) blurred along x and written transposed into target.
// Rows go in groups of eight through a scratch block, so that the transposed writes fill whole
// cache lines (eight pixels of one target row).
// The matte is 1 over `matteBox` when `matte` is null (no matte layer), else matte over its own box.
// `acrossMatte`: the matte stands in the picture's orientation, not the source's: the source's
// (x, y) reads its (y, x), down its columns (a group's eight rows share the cache lines they
// read), and matteBox is its box transposed; that spares the pass a transposed copy of it.
void blurRowsCpu(Image const& source, Image const* matte, Box const& matteBox, Image& target, Box const& region,
                 Pass pass, bool acrossMatte = false) {
    pass.everywhere = matte == nullptr;
    static float const one = 1.0f;
    constexpr int kGroup = 8;
    int const reach = reachOf(pass.radius);
    int const l0 = std::max(region.x0 - reach, source.dod.x0), l1 = std::min(region.x1 + reach, source.dod.x1);
    int const n = l1 - l0, width = region.width();
    if (n <= 0 || width <= 0) return;
    bool const aligned = reinterpret_cast<std::uintptr_t>(target.data) % 16 == 0 && target.rowBytes % 16 == 0;
    std::ptrdiff_t const matteStep = matte && acrossMatte ? std::ptrdiff_t(matte->rowBytes) / std::ptrdiff_t(sizeof(float)) : 1;
    Parallel::forEachBand(region.y0, region.y1, [&](int y0, int y1) {
        std::vector<F4> sums(static_cast<std::size_t>(n));
        std::vector<F4> block(static_cast<std::size_t>(width) * kGroup);
        for (int yg = y0; yg < y1; yg += kGroup) {
            int const rows = std::min(kGroup, y1 - yg);
            for (int j = 0; j < rows; ++j) {
                int const y = yg + j;
                bool const outside = y < matteBox.y0 || y >= matteBox.y1;
                float const* const matteRow =
                    outside  ? nullptr
                    : !matte ? &one
                             : reinterpret_cast<float const*>(acrossMatte ? matte->pixel(y, matteBox.x0) : matte->pixel(matteBox.x0, y));
                blurRow(&at(source, l0, y), n, l0, region.x0, region.x1, matteRow, matteStep, matteBox.x0, matteBox.x1,
                        pass, sums.data(), block.data() + std::size_t(j) * std::size_t(width));
            }
            // Streamed past the caches: the target is far larger than they are and is read only
            // by the next pass, so its lines are written without being fetched first.
            for (int x = 0; x < width; ++x) {
                float* out = reinterpret_cast<float*>(target.pixel(yg, region.x0 + x));
                F4 const* in = block.data() + std::size_t(x);
                if (aligned)
                    for (int j = 0; j < rows; ++j) _mm_stream_ps(out + 4 * j, load(in[std::size_t(j) * std::size_t(width)]));
                else
                    for (int j = 0; j < rows; ++j) _mm_storeu_ps(out + 4 * j, load(in[std::size_t(j) * std::size_t(width)]));
            }
        }
        _mm_sfence();  // the streamed lines seen by whichever thread reads them next
    });
}

// The region of target (x, y) = source (y, x), whole pixels of the source's size (four floats
// for the picture, one for the matte); zero where the source has none.
void transposeCpu(Image const& source, Image& target, Box const& region) {
    std::size_t const bytes = std::size_t(Image::pixelSize(source.format, source.channelMask));
    Parallel::forEachRow(region.y0, region.y1, [&](int y) {
        auto* row = static_cast<unsigned char*>(target.pixel(region.x0, y));
        for (int x = region.x0; x < region.x1; ++x, row += bytes) {
            if (source.dod.contains(y, x))
                std::memcpy(row, source.pixel(y, x), bytes);
            else
                std::memset(row, 0, bytes);
        }
    });
}

class SltBlurOperator : public kit::Op<SltBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::SltBlur::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setOptional(true)),
        kit::output(),
        kit::param("matte", ParamDef::input(kMatte, ParamDef::kFlag_NotAnimatable).setLabel("Matte")),
        kit::param("radius",
                   ParamDef(15.0, 0.0, 1000.0)
                       .setLabel("Blur Radius")
                       .setHint("the largest box radius, in thousandths of the frame height (0.7 x that a pass beyond "
                                "Box), times the matte"),
                   &Params::radius),
        kit::param("radiusXY", ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{1000, 1000}).setLabel("Blur Radius"),
                   &Params::radiusXY),
        kit::param("quality",
                   kit::menu(Quality::Box, {"Box", "Pyramid", "Pyramid+Box", "Gaussian"}, ParamDef::kFlag_NotAnimatable)
                       .setLabel("Blur Quality"),
                   &Params::quality),
        kit::param("edgeMode",
                   kit::menu(EdgeMode::Repeat, {"Transparent", "Repeat"}, ParamDef::kFlag_NotAnimatable)
                       .setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::param("blurAlpha", ParamDef::boolean(true, ParamDef::kFlag_NotAnimatable).setLabel("Blur Alpha"),
                   &Params::blurAlpha),
    };

    // The input and the matte, over the request grown by every pass's reach.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), out.roi, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Box const request = out.roi;
        out.roi = reads(p, request, out);
        OutputContext matte = out;
        in.prepare(kit::kInputId, out);
        in.prepare(kMatte, matte);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Point2D const r = radiiOf(p, ctx.output);
        if (!blurs(r.x) && !blurs(r.y)) return true;
        kit::detail::Setup s = kit::detail::beginFilter(kName, ctx, kit::AlphaRule::Premultiplied, true);
        ctx.image = s.src;
        Engine& engine = *s.engine;
        ImagePtr matte = kit::evalInput(in, ctx, kMatte);
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        bool const layer = matte != nullptr;  // a matte layer: each pixel's own radius (SltArea.h)
        // Without a matte layer the CPU passes take the radius over the input's box without
        // making (and transposing) a matte of ones.
        Box const matteBox = matte ? matte->dod : s.src->dod;
        if (!matte && ocl) matte = fullMatte(engine, *s.src);
        if (matte && (matte->format != Image::kFormat_Float || matte->channelMask != Image::kChannelMask_A))
            matte = engine.convert(matte, Image::kFormat_Float, Image::kChannelMask_A);
        ImagePtr src = s.src;
        if (src->format != Image::kFormat_Float || src->channelMask != Image::kChannelMask_RGBA)
            src = engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
        ImagePtr const out = engine.create(kit::floatDescriptor(*src, s.box), Image::kType_Engine);
        ctx.image = out;
        if (s.box.isEmpty()) return true;

        // The iterations' regions, last first: each earlier one covers what the next reads.
        int const iterations = iterationsOf(p);
        std::vector<Box> regions(std::size_t(iterations), s.box);
        for (int i = iterations - 2; i >= 0; --i)
            regions[std::size_t(i)] = grownByPasses(regions[std::size_t(i) + 1], r).intersect(src->dod);
        for (int i = 0; i < iterations; ++i) {
            Box const region = regions[std::size_t(i)];
            ImagePtr const target = i == iterations - 1
                                        ? out
                                        : engine.create(kit::floatDescriptor(*src, region), Image::kType_Engine);
            if (layer)
                underMatte(engine, ocl, src, matte, target, region, r, p);
            else
                iterate(engine, ocl, src, matte, matteBox, target, region, r, p);
            src = target;
        }
        return true;
    }

private:
    // The matte without a layer: 1 over the input, so that the blur is the radius everywhere.
    static ImagePtr fullMatte(Engine& engine, Image const& like) {
        Box const box = like.dod;
        ImagePtr const m(new Image(
            Image::Descriptor{like.size, Image::kFormat_Float, Image::kChannelMask_A, like.alphaType, box}));
        Parallel::forEachRow(box.y0, box.y1, [&](int y) { std::fill_n(m->row<float>(y), box.width(), 1.0f); });
        return engine.type() == Engine::kType_OpenCL ? engine.upload(m) : m;
    }

    static Box grownByPasses(Box const& b, Point2D const& r) {
        return b.isEmpty() || b.isInfinite() ? b : b.grown(reachOf(r.x), reachOf(r.y));
    }

    static Box reads(Params const& p, Box const& roi, OutputContext const& out) {
        Point2D const r = radiiOf(p, out);
        if (!blurs(r.x) && !blurs(r.y)) return roi;
        Box b = roi;
        for (int i = 0; i < iterationsOf(p); ++i) b = grownByPasses(b, r);
        return b;
    }

    // One iteration under a matte layer into `target` over `region`: each pixel's window of its own
    // radii on both axes, from the summed area table of the source over the region grown by the
    // windows' reach (within the source).
    static void underMatte(Engine& engine, bool ocl, ImagePtr const& src, ImagePtr const& matte, ImagePtr const& target,
                           Box const& region, Point2D const& r, Params const& p) {
        if (!ocl) {
            sltarea::blur(*src, matte.get(), matte->dod, *target, region,
                          {r.x, r.y, p.blurAlpha, p.edgeMode == EdgeMode::Repeat});
            return;
        }
        int const ax = sltarea::reachOf(r.x), ay = sltarea::reachOf(r.y);
        Box const box = Box(region.x0 - ax, region.y0 - ay, region.x1 + ax, region.y1 + ay).intersect(src->dod);
        if (box.isEmpty()) return;
        boost::intrusive_ptr<Buffer> const sums =
            engine.createBuffer(std::uint64_t(box.width()) * std::uint64_t(box.height()) * 32, 1);
        ocl::runKernel1D(kit::kernel(kName, engine, "sltArea.rowSums"), box, src, sums);
        ocl::runKernel(kit::kernel(kName, engine, "sltArea.columnSums"), Box(0, 0, box.width(), 0), box, sums);
        ocl::runKernel(kit::kernel(kName, engine, "sltArea.areaBlur"), region, target, src, matte, sums, box, r.x, r.y,
                       p.blurAlpha, int(p.edgeMode));
    }

    // One iteration into `target` over `region`: rows blurred along x into a transposed picture
    // over the rows the vertical pass reads, then that picture's rows (the columns) blurred back.
    static void iterate(Engine& engine, bool ocl, ImagePtr const& src, ImagePtr const& matte, Box const& matteBox,
                        ImagePtr const& target,
                        Box const& region, Point2D const& r, Params const& p) {
        Box const rows = Box(region.x0, region.y0 - reachOf(r.y), region.x1, region.y1 + reachOf(r.y)).intersect(src->dod);
        Image::Descriptor d = kit::floatDescriptor(*src, transposed(rows));
        d.size = Size{src->size.height, src->size.width};
        ImagePtr const across = engine.create(d, Image::kType_Engine);
        Pass const h{r.x, p.blurAlpha, p.edgeMode}, v{r.y, p.blurAlpha, p.edgeMode};
        auto transposedMatte = [&] {
            Image::Descriptor md = kit::floatDescriptor(*matte, transposed(rows));
            md.size = d.size;
            return engine.create(md, Image::kType_Engine);
        };
        if (!ocl) {
            if (blurs(r.x))
                blurRowsCpu(*src, matte.get(), matteBox, *across, rows, h);
            else
                transposeCpu(*src, *across, transposed(rows));
            if (blurs(r.y)) {
                if (!matte) {  // ones over the rows within the matte's box, as transposed
                    blurRowsCpu(*across, nullptr, transposed(rows.intersect(matteBox)), *target, transposed(region), v);
                    return;
                }
                // The transposed matte over the rows, zero beyond the matte: the matte itself within
                // its box, and beyond it no matte row (the pixels pass, as a radius of 0 has them).
                blurRowsCpu(*across, matte.get(), transposed(rows.intersect(matte->dod)), *target, transposed(region), v,
                            true);
            } else {
                transposeCpu(*across, *target, region);
            }
            return;
        }
        kit::OclKernelPtr const pass = kit::kernel(kName, engine, "sltBlur.sltBlurPass");
        kit::OclKernelPtr const transpose = kit::kernel(kName, engine, "sltBlur.transposePass");
        // One running-sum segment per row of a pass, as long as the longest line of either pass.
        auto segment = [](Box const& b, float radius) {
            return std::uint64_t(b.height()) * std::uint64_t(b.width() + 2 * reachOf(radius));
        };
        std::uint64_t const entries = std::max(segment(rows, r.x), segment(transposed(region), r.y));
        boost::intrusive_ptr<Buffer> const sums = engine.createBuffer(std::max<std::uint64_t>(entries, 1) * 16, 1);
        if (blurs(r.x))
            ocl::runKernel1D(pass, rows, across, src, matte, sums, r.x, p.blurAlpha, int(p.edgeMode));
        else
            ocl::runKernel(transpose, transposed(rows), across, src);
        if (blurs(r.y)) {
            ImagePtr const matteT = transposedMatte();
            ocl::runKernel(transpose, transposed(rows), matteT, matte);
            ocl::runKernel1D(pass, transposed(region), target, across, matteT, sums, r.y, p.blurAlpha, int(p.edgeMode));
        } else {
            ocl::runKernel(transpose, region, target, across);
        }
    }
};

kit::Registration<SltBlurOperator> const registration("SLT Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_sltBlur
