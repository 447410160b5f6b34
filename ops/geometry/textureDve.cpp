// "textureDve": maps a texture into the frame under a 2D transform (fit, corner pin, anchor,
// scale, shear, rotation, position), after cropping it, optionally moving each sample by the
// luminance of "displaceSource", and resamples it with one of eight filters and four edge modes.
//
// The forward map F takes texture pixels into the frame; its steps, first to act first: centre
// the texture; fit it ("Stretch" per axis, "Fit Inside" / "Fit Outside" by the smaller / larger
// ratio, "None" at its own size; any other value stretches); corner-pin the frame quad onto
// "cp1".."cp4" (skipped at the default pins, so the identity stays exact); anchor; undo the
// render scale (x / pixel aspect); scale ("scale" / 100, a component below 2^-23 in magnitude
// raised to it with its sign, so F stays invertible); shear; rotate; redo the render scale;
// move to the frame centre; position. Output pixel (x, y) samples the texture at F^-1 (x, y)
// (no half-pixel offset) after moving by 2 (L - 0.5) x ("displacement" / 1000) x frame size, L
// the luma of "displaceSource" at (x, y) (0 outside it). A singular F samples at (x, y).
//
// Sampling (imaging/EdgeSampling.h): taps over the filter's support, resolved by the edge
// mode within the crop box (the texture's data box when the crop leaves nothing), zero outside
// the texture's pixels, alpha 1 for an RGB texture. One-channel textures come out clamped to
// [0, 1] on the CPU; two-channel ones are filtered as two floats.
//
// Engines: the CPU through the edge-mode samplers with the filter table's weights in double;
// OpenCL through program "transform" with the same windows and its own float weights: one rule,
// within 1e-4 ("Bilinear" the triangle one pixel wide, a bilinear read, on both; without
// "displaceSource" nothing displaces). The kernel falls back to a linear read where no tap has weight, and does
// not clamp one-channel results.
//
// Regions: the output covers the request (the texture's data box when unbounded). Where a sample
// lands depends on the texture's size, so the texture is asked for everything it has;
// "displaceSource" only for the request.
//
// On-screen control: TextureDveOverlay (corner pins, position, anchor, scale, shear, rotation).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/TextureDveOverlay.h"
#include "ops/geometry/textureDve.h"

namespace fxx::op_textureDve {
namespace {

using geometry::ImagePtr;

using Params = ops::TextureDve::Params;
using Filter = ops::TextureDve::Filter;
using Fit = ops::TextureDve::Fit;

StringList const& filterItems() {
    static StringList const items{String("Bilinear"), String("Triangle"), String("Quadratic"), String("Cubic"),
                                  String("Catmull-Rom"), String("Gaussian"), String("Mitchell"), String("Sinc")};
    return items;
}
// The filter table's names, by position in the list.
char const* const kFilterNames[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};

StringList const& fitItems() { return TextureDveOverlay::fitItems(); }

Point2D const kDefaultPins[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};

// A corner pin's row: read into its place in Params::cp.
kit::Row<Params> pin(char const* id, char const* label, int k) {
    kit::Row<Params> row(kit::param(id, ParamDef::point(kDefaultPins[k], ParamDef::kFlag_Placement).setLabel(label)));
    row.read = [k](Params& p, Value const& v, ParamDef const&, char const*) { p.cp[k] = kit::detail::readPoint(v); };
    return row;
}

// Everything a render derives from the parameters and the texture.
struct Plan {
    Matrix S;          // output pixel -> texture pixel
    Box box;           // where the edge mode acts
    Point2D disp;      // displacement vector, pixels
    int filter = 4;    // position in the list
    EdgeMode mode = EdgeMode::Transparent;
};

Plan plan(Params const& p, Image const& texture, Operator::OutputContext const& out) {
    float const W = float(out.size.width), H = float(out.size.height);
    float const iw = float(texture.size.width), ih = float(texture.size.height);
    float const rx = out.downsample.x / out.pixelAspect, ry = out.downsample.y;
    auto nonZero = [](float s) {
        float const tiny = 1.1920929e-07f;
        return std::fabs(s) < tiny ? std::copysign(tiny, s) : s;
    };
    float const sx = nonZero(p.scale.x / 100.0f), sy = nonZero(p.scale.y / 100.0f);
    float const theta = p.rotate * 3.1415927f / 180.0f;
    Point2D const shear{p.shear.x * 3.1415927f / -180.0f, p.shear.y * 3.1415927f / -180.0f};

    Plan r;
    Matrix F;
    F.translate(Point4D{p.position.x * W, p.position.y * H, 0, 0});
    F.translate(Point4D{W / 2, H / 2, 0, 0});
    F.scale(Point4D{rx, ry, 1, 0});
    F.rotate(theta);
    F = F * Matrix::shearMatrix(shear);
    F.scale(Point4D{sx, sy, 1, 0});
    F.scale(Point4D{1 / rx, 1 / ry, 1, 0});
    F.translate(Point4D{-p.anchor.x / 100 * iw, -p.anchor.y / 100 * ih, 0, 0});
    if (!(p.cp[0] == kDefaultPins[0] && p.cp[1] == kDefaultPins[1] && p.cp[2] == kDefaultPins[2] &&
          p.cp[3] == kDefaultPins[3])) {
        Point2D const from[4] = {{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}};
        Point2D to[4];
        for (int k = 0; k < 4; ++k) to[k] = Point2D{p.cp[k].x * W, p.cp[k].y * H};
        F = F * Matrix::warpMatrix(from, to);
    }
    if (p.fit != Fit::None) {
        float fx = W / iw, fy = H / ih;
        if (p.fit == Fit::Inside) fx = fy = std::min(fx, fy);
        if (p.fit == Fit::Outside) fx = fy = std::max(fx, fy);
        F.scale(Point4D{fx, fy, 1, 0});
    }
    F.translate(Point4D{-iw / 2, -ih / 2, 0, 0});
    r.S = F.invert();

    Box const crop(geometry::saturate(p.left / 100 * iw), geometry::saturate(p.top / 100 * ih),
                   geometry::saturate((1 - p.right / 100) * iw), geometry::saturate((1 - p.bottom / 100) * ih));
    r.box = crop.isEmpty() ? texture.dod : crop;
    float const d = p.displacement / 1000;
    r.disp = Point2D{d * W, d * H};
    // "Bilinear" reads bilinearly: the triangle one pixel wide, on both engines (a box of one
    // pixel would be a nearest read, one of two pixels would move a whole-pixel read by half).
    r.filter = int(p.filter) == 0 ? 1 : int(p.filter);
    r.mode = p.edgeMode;
    return r;
}

// The texture point for output position (x, y); without a projective row the division by w
// (exactly 1) is left out, the same points.
template <bool Affine>
inline Point2D through(Matrix const& S, float x, float y) {
    if constexpr (Affine) return Point2D{S[0] * x + S[4] * y + S[12], S[1] * x + S[5] * y + S[13]};
    float const w = S[3] * x + S[7] * y + S[15];
    return Point2D{(S[0] * x + S[4] * y + S[12]) / w, (S[1] * x + S[5] * y + S[13]) / w};
}

class TextureDveOperator : public kit::Op<TextureDveOperator, Params> {
public:
    static constexpr int kSpan = 64;  // columns walked per row before the next row (see forEachSpan)
    static constexpr int kBatch = 8;  // inside pixels of a row summed side by side (alignedRows)

    static constexpr auto& kName = ops::TextureDve::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::input("displaceSource", ""),
        kit::output("output", ""),
        kit::group("crop", "Crop", InitContext::kGroup_Collapsed),
        kit::param(
            "top",
            ParamDef(0.0f, 0.0f, 100.0f).setLabel("Top").setHint("percent of the picture's height cut away at the top"),
            &Params::top),
        kit::param("bottom",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Bottom")
                       .setHint("percent of the picture's height cut away at the bottom"),
                   &Params::bottom),
        kit::param("left",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Left")
                       .setHint("percent of the picture's width cut away at the left"),
                   &Params::left),
        kit::param("right",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Right")
                       .setHint("percent of the picture's width cut away at the right"),
                   &Params::right),
        kit::endGroup(),
        kit::group("cp", "Corner Pin", InitContext::kGroup_Collapsed),
        pin("cp1", "Upper-Left", 0),
        pin("cp2", "Upper-Right", 1),
        pin("cp3", "Lower-Right", 2),
        pin("cp4", "Lower-Left", 3),
        kit::endGroup(),
        kit::param("position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("scale", ParamDef::gangedScale(100.0f, 0.0f, 500.0f).setLabel("Scale"), &Params::scale),
        kit::param("rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("shear", ParamDef(Point2D{0, 0}, Point2D{-50, -50}, Point2D{50, 50}, ParamDef::kFlag_GangedScale).setLabel("Shear"),
                   &Params::shear),
        kit::param("anchor",
                   ParamDef(Point2D{0, 0}, Point2D{-100, -100}, Point2D{100, 100}, ParamDef::kFlag_GangedScale).setLabel("Anchor"),
                   &Params::anchor),
        kit::param("displacement",
                   ParamDef(0.0f, -100.0f, 100.0f, ParamDef::kFlag_Hidden)
                       .setLabel("Displacement")
                       .setHint("moves the picture by the displace source's luma, by up to value / 1000 of the frame "
                                "size either way"),
                   &Params::displacement),
        kit::menuOr("filter", kit::menu(Filter::CatmullRom, filterItems()).setLabel("Filter"), &Params::filter,
                    Filter::Mitchell),
        kit::menuOr("edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode,
                    EdgeMode::Wrap),
        kit::menuOr("fit", kit::menu(Fit::Inside, fitItems(), ParamDef::kFlag_Hidden).setLabel("Fit"), &Params::fit,
                    Fit::Stretch),
    };

    UiDefinition const* uiDef() const override;

    Box computeROI(ID const& input, InputContext const&, OutputContext const& out) const override {
        return input == ID("displaceSource") ? out.roi : geometry::everything();
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (p.displacement != 0.0f) geometry::prepareInput(in, ID("displaceSource"), out, out.roi, false);
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), false);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ImagePtr const texture = engine.ready(ctx.image);
        ImagePtr const disp = p.displacement != 0.0f ? kit::evalInput(in, ctx, ID("displaceSource")) : ImagePtr();
        Plan const r = plan(p, *texture, ctx.output);
        Box const region = kit::regionOf(ctx.output.roi, texture->dod);
        ImagePtr const out = geometry::makeOutput(engine, ctx, *texture, texture->size, region);
        if (engine.type() == Engine::kType_OpenCL)
            ocl(engine, r, texture, disp, out, region);
        else
            cpu(r, *texture, disp.get(), *out, region);
        return true;
    }

private:
    static void ocl(Engine& engine, Plan const& r, ImagePtr const& texture, ImagePtr const& disp, ImagePtr const& out,
                    Box const& region) {
        float const support = float(filt_find(kFilterNames[r.filter])->support);
        // Without "displaceSource" nothing displaces (the CPU's rule: the texture's own luma is not
        // a displacement source).
        geometry::launch(kName, engine, "transform.transform", region, texture, disp ? disp : texture, out, r.box, r.S,
                         int(r.mode), r.filter, Point2D{1, 1}, Point2D{support, support}, int(texture->channelMask),
                         disp ? r.disp : Point2D{0, 0});
    }

    // One row loop per layout, filter and kind of map, the filter's kernel compiled into it.
    template <int N, bool Affine, class Weigher>
    static void rows(Plan const& r, FilteredSampler const& f, Weigher const& weigher, Image const* disp, Image& out,
                     Box const& region) {
        geometry::forEachSpan(region, kSpan, [&](int y, int x0, int x1) {
            float* o = reinterpret_cast<float*>(out.pixel(x0, y));
            for (int x = x0; x < x1; ++x, o += N) {
                float px = float(x), py = float(y);
                if (disp) {
                    float d[4];
                    geometry::readAsFour(*disp, x, y, d);
                    float const luma = 0.299f * d[0] + 0.587f * d[1] + 0.114f * d[2];
                    px = px + 2.0f * (luma - 0.5f) * r.disp.x;
                    py = py + 2.0f * (luma - 0.5f) * r.disp.y;
                }
                filteredSample<N>(f, weigher, through<Affine>(r.S, px, py), o);
                if constexpr (N == 1) o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
            }
        });
    }

    // A window weighed at the coordinate `at`: its taps, whether it was kept (not too wide), whether
    // it lies within the edge mode's box and the texture along its axis, and its taps of weight
    // other than 0 in order (offsets in floats along a row, weights), as filteredSample sums them.
    // `sum` and `magnitude` are the sums of the weights and of their magnitudes (in double), for
    // zeroSum's sign test; `finite` whether every weight is.
    struct Window {
        float at = 0.0f;
        bool weighed = false, kept = false, inside = false, outside = false, finite = false;
        // Finite weights whose sum is positive, at least half their magnitudes' and that
        // magnitude within 1e-10 .. 1e10: for two such windows zeroSum's test holds (see there).
        bool settled = false;
        unsigned stamp = 0;  // counts the weighings, for the batches' kept taps (BatchTaps)
        edgesampling::Taps taps;
        int count = 0;
        double sum = 0.0, magnitude = 0.0;
        int offset[edgesampling::Taps::kMax];
        float weight[edgesampling::Taps::kMax];
    };

    // `outside`: a Transparent window with no tap in both the box and the texture, every tap zero.
    template <int N, class Weigher>
    static void weighWindow(Window& w, Weigher const& weigher, float at, float scale, int lo, int hi, int dodLo, int dodHi,
                            bool transparent) {
        w.at = at;
        w.weighed = true;
        ++w.stamp;
        w.kept = edgesampling::taps(weigher, at, scale, w.taps);
        int const first = w.taps.first, last = w.taps.first + w.taps.count;
        w.inside = w.kept && w.taps.count > 0 && first >= lo && last <= hi && first >= dodLo && last <= dodHi;
        w.outside = w.kept && transparent && (last <= std::max(lo, dodLo) || first >= std::min(hi, dodHi));
        w.count = 0;
        w.sum = w.magnitude = 0.0;
        w.finite = true;
        if (w.kept)
            for (int j = 0; j < w.taps.count; ++j)
                if (w.taps.w[j] != 0.0f) {
                    float const v = w.taps.w[j];
                    w.offset[w.count] = N * j, w.weight[w.count++] = v;
                    w.finite = w.finite && std::isfinite(v);
                    w.sum += double(v);
                    w.magnitude += std::fabs(double(v));
                }
        w.settled = w.finite && w.sum > 0.0 && w.sum >= 0.5 * w.magnitude && w.magnitude >= 1e-10 && w.magnitude <= 1e10;
    }

    // The filtered samples of K pixels on one row of taps whose windows lie inside the box and the
    // texture: each pixel's sum in filteredSample's order (rows, then its columns of weight other
    // than 0), the K sums side by side so that they overlap in the processor.
    template <int N, int K>
    static void insideSums(Image const& texture, Window const& row, Window const* const* columns, float* const* out) {
        __m128 acc[K];
        float sum[K][N] = {};
        float total[K] = {};
        for (int q = 0; q < K; ++q) acc[q] = _mm_setzero_ps();
        int common = columns[0]->count;
        for (int q = 1; q < K; ++q) common = std::min(common, columns[q]->count);
        auto add = [&](int q, float const* line, int k, float wy) {
            float const w = columns[q]->weight[k] * wy;
            if constexpr (N == 4)
                acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(line + columns[q]->offset[k])));
            else
                for (int c = 0; c < N; ++c) sum[q][c] += w * line[columns[q]->offset[k] + c];
            total[q] += w;
        };
        for (int i = 0; i < row.taps.count; ++i) {
            float const wy = row.taps.w[i];
            if (wy == 0.0f) continue;
            float const* lines[K];
            for (int q = 0; q < K; ++q)
                lines[q] = reinterpret_cast<float const*>(texture.pixel(columns[q]->taps.first, row.taps.first + i));
            for (int k = 0; k < common; ++k)
                for (int q = 0; q < K; ++q) add(q, lines[q], k, wy);
            for (int q = 0; q < K; ++q)
                for (int k = common; k < columns[q]->count; ++k) add(q, lines[q], k, wy);
        }
        bool const rgb = N == 4 && texture.channelMask == Image::kChannelMask_RGB;
        for (int q = 0; q < K; ++q) {
            if constexpr (N == 4) {
                _mm_storeu_ps(sum[q], acc[q]);
                if (rgb) sum[q][3] = total[q];
            }
            float const divisor = total[q] == 0.0f ? 1.0f : total[q];
            for (int c = 0; c < N; ++c) out[q][c] = sum[q][c] / divisor;
        }
    }

    // The taps of a batch of eight pixels' columns as the lane sums read them, kept for the next
    // rows of the band that batch the same columns as they were weighed: lane q's float offset
    // from the first column's first tap (at), whether it has a k-th tap (on: all ones or 0) and
    // its weight (w, 0 past its taps). With one channel base[k] >= 0 where the eight k-th taps lie
    // within eight floats that a texture row holds from base[k] on (at then counts from there).
    struct BatchTaps {
        Window const* columns[kBatch] = {};
        unsigned stamps[kBatch] = {};
        int widest = 0, first = 0;
        int base[edgesampling::Taps::kMax];
        alignas(32) int at[edgesampling::Taps::kMax][kBatch];
        alignas(32) int on[edgesampling::Taps::kMax][kBatch];
        alignas(32) float w[edgesampling::Taps::kMax][kBatch];
    };

    // `t` for the batch of `columns` (N floats a pixel), made again unless it holds them.
    template <int N>
    static BatchTaps const& batchTaps(BatchTaps& t, Image const& texture, Window const* const* columns) {
        bool same = true;
        for (int q = 0; q < kBatch; ++q) same = same && t.columns[q] == columns[q] && t.stamps[q] == columns[q]->stamp;
        if (same) return t;
        t.widest = 0;
        for (int q = 0; q < kBatch; ++q) {
            t.columns[q] = columns[q];
            t.stamps[q] = columns[q]->stamp;
            t.widest = std::max(t.widest, columns[q]->count);
        }
        t.first = columns[0]->taps.first;
        int const held = N * (texture.dod.x1 - t.first);  // floats of a texture row from the first column
        for (int k = 0; k < t.widest; ++k) {
            int lo = 1 << 30, hi = -1;
            for (int q = 0; q < kBatch; ++q) {
                bool const used = k < columns[q]->count;
                t.at[k][q] = used ? N * (columns[q]->taps.first - t.first) + columns[q]->offset[k] : 0;
                t.on[k][q] = used ? -1 : 0;
                t.w[k][q] = used ? columns[q]->weight[k] : 0.0f;
                if (used) lo = std::min(lo, t.at[k][q]), hi = std::max(hi, t.at[k][q]);
            }
            t.base[k] = -1;
            if (N == 1 && hi >= 0 && hi - lo < 8 && lo >= 0 && lo + 8 <= held) {
                t.base[k] = lo;
                for (int q = 0; q < kBatch; ++q) t.at[k][q] = t.on[k][q] ? t.at[k][q] - lo : 0;
            }
        }
        return t;
    }

    // insideSums<1, 8> with the eight pixels as the lanes of a vector: lane q adds, for each of the
    // row's taps, its column's taps of weight other than 0 in order, then, up to the widest of the
    // eight, a zero weight times a zero it does not read; those add an exact 0 to sums that began
    // at +0 (and so are never -0), which leaves them as they were. Each pixel's sum and total are
    // insideSums' to the bit. A magnification's neighbours share their taps' columns: where a
    // tap's eight samples lie within eight floats, one load and a permutation of its lanes read
    // what the gather reads.
    __attribute__((target("avx2"))) static void laneSums(Image const& texture, Window const& row, BatchTaps const& t,
                                                         float* const* out) {
        __m256 sum = _mm256_setzero_ps(), total = _mm256_setzero_ps();
        for (int i = 0; i < row.taps.count; ++i) {
            float const wy = row.taps.w[i];
            if (wy == 0.0f) continue;
            float const* const line = reinterpret_cast<float const*>(texture.pixel(t.first, row.taps.first + i));
            __m256 const vy = _mm256_set1_ps(wy);
            for (int k = 0; k < t.widest; ++k) {
                __m256 const w = _mm256_mul_ps(_mm256_load_ps(t.w[k]), vy);
                __m256i const index = _mm256_load_si256(reinterpret_cast<__m256i const*>(t.at[k]));
                __m256 const active = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<__m256i const*>(t.on[k])));
                __m256 const v = t.base[k] >= 0
                                     ? _mm256_and_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(line + t.base[k]), index), active)
                                     : _mm256_mask_i32gather_ps(_mm256_setzero_ps(), line, index, active, 4);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(w, v));
                total = _mm256_add_ps(total, w);
            }
        }
        // The division, the total of 0 read as 1 and the clamp to [0, 1] (a NaN kept, -0 kept) in
        // the lanes, each a correctly rounded or exact step as the scalar's.
        __m256 const one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
        __m256 const divisor = _mm256_blendv_ps(total, one, _mm256_cmp_ps(total, zero, _CMP_EQ_OQ));
        __m256 const v = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_div_ps(sum, divisor)));
        if (contiguous(out)) {
            _mm256_storeu_ps(out[0], v);
            return;
        }
        alignas(32) float values[8];
        _mm256_store_ps(values, v);
        for (int q = 0; q < 8; ++q) out[q][0] = values[q];
    }

    // Whether the batch's eight outputs follow each other in one row (N floats apart).
    template <int N = 1>
    static bool contiguous(float* const* out) {
        for (int q = 1; q < kBatch; ++q)
            if (out[q] != out[0] + N * q) return false;
        return true;
    }

    // insideSums<4, 8> with two pixels to a vector of eight lanes: lane group q adds, for each of
    // the row's taps, its column's taps of weight other than 0 in order, the product of the
    // column's weight and the row's (made in eight lanes, as the scalar makes it) times the pixel;
    // up to the widest of the eight a lane group past its own taps keeps its sum (a selection, not
    // a sum) and its total adds the zero product, which leaves a total that began at +0 as it was.
    // Each pixel's sums and total are insideSums' to the bit.
    __attribute__((target("avx2"))) static void pairSums(Image const& texture, Window const& row, BatchTaps const& t,
                                                         float* const* out) {
        constexpr int K = kBatch, P = K / 2;
        __m256 acc[P];
        for (int h = 0; h < P; ++h) acc[h] = _mm256_setzero_ps();
        __m256 total = _mm256_setzero_ps();
        __m256i const spread[P] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                                   _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
        for (int i = 0; i < row.taps.count; ++i) {
            float const wy = row.taps.w[i];
            if (wy == 0.0f) continue;
            float const* const line = reinterpret_cast<float const*>(texture.pixel(t.first, row.taps.first + i));
            __m256 const vy = _mm256_set1_ps(wy);
            for (int k = 0; k < t.widest; ++k) {
                __m256 const w = _mm256_mul_ps(_mm256_load_ps(t.w[k]), vy);
                total = _mm256_add_ps(total, w);
                int const* const a = t.at[k];
                __m256i const on = _mm256_load_si256(reinterpret_cast<__m256i const*>(t.on[k]));
                // unrolled, so that the four sums stay in registers rather than round memory
#pragma GCC unroll 4
                for (int h = 0; h < P; ++h) {
                    __m256 const v = _mm256_loadu2_m128(line + a[2 * h + 1], line + a[2 * h]);
                    __m256 const sum = _mm256_add_ps(acc[h], _mm256_mul_ps(_mm256_permutevar8x32_ps(w, spread[h]), v));
                    acc[h] = _mm256_blendv_ps(acc[h], sum, _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(on, spread[h])));
                }
            }
        }
        // Each pair's division in the lanes (with RGB the total in the alpha lanes first), a total
        // of 0 read as 1, correctly rounded as the scalar's.
        __m256 const divisor =
            _mm256_blendv_ps(total, _mm256_set1_ps(1.0f), _mm256_cmp_ps(total, _mm256_setzero_ps(), _CMP_EQ_OQ));
        bool const rgb = texture.channelMask == Image::kChannelMask_RGB;
        for (int h = 0; h < P; ++h) {
            __m256 const sums = rgb ? _mm256_blend_ps(acc[h], _mm256_permutevar8x32_ps(total, spread[h]), 0x88) : acc[h];
            __m256 const v = _mm256_div_ps(sums, _mm256_permutevar8x32_ps(divisor, spread[h]));
            _mm256_storeu2_m128(out[2 * h + 1], out[2 * h], v);
        }
    }

    // The sample of a window whose taps all read zero: zero over the sum of its weights (made in
    // filteredSample's order), as filteredSample gives it.
    // The sample is 0 over the total: +0 unless the total is below 0 (-0) or NaN. Where the exact
    // total (the product of the windows' sums) exceeds the bound on the rounding of the float
    // sums (at most m * 2^-24 of the sum of the m products' magnitudes, each product's rounding
    // and underflow included), the float total is above 0 too and the sample is +0 without the
    // m products; the bound is doubled for the doubles' own rounding.
    // Two settled windows pass the test without the doubles: their products of magnitudes are
    // within 1e-20 .. 1e20 and the product of their sums at least a quarter of it, while m is at
    // most 40 x 40 + 1 and the bound below 2e-4 of the magnitudes' product plus 2^-128.
    static_assert(edgesampling::Taps::kMax <= 40, "the settled windows' bound counts at most 40 taps");
    template <int N>
    static void zeroSum(Window const& row, Window const& column, float* out) {
        if (row.settled && column.settled) {
            for (int c = 0; c < N; ++c) out[c] = 0.0f;
            return;
        }
        if (row.finite && column.finite) {
            double const m = double(row.count) * double(column.count) + 1.0;
            double const bound = 2.0 * (m * 0x1p-24 * row.magnitude * column.magnitude + m * 0x1p-140);
            if (row.magnitude * column.magnitude < 1e30 && row.sum * column.sum > bound) {
                for (int c = 0; c < N; ++c) out[c] = 0.0f;
                return;
            }
        }
        float total = 0.0f;
        for (int i = 0; i < row.taps.count; ++i) {
            float const wy = row.taps.w[i];
            if (wy == 0.0f) continue;
            for (int k = 0; k < column.count; ++k) total += column.weight[k] * wy;
        }
        float const divisor = total == 0.0f ? 1.0f : total;
        for (int c = 0; c < N; ++c) out[c] = 0.0f / divisor;
    }

    // The rows of a map that moves each axis on its own (no rotation, shear, perspective or
    // displacement): a pixel's texture row depends on its row alone and its texture column on its
    // column alone, so each row's window is weighed once a row and each column's once for every
    // row of a band, rather than both for every pixel; where both lie inside the texture, up to
    // eight pixels are summed side by side. A window is weighed again wherever its point is not the
    // one it was weighed at, so every sample is filteredSample's, to the bit.
    template <int N, class Weigher>
    static void alignedRows(Plan const& r, FilteredSampler const& f, Weigher const& weigher, Image& out, Box const& region) {
        using namespace edgesampling;
        Image const& texture = *f.source->image;
        Box const& box = f.source->box;
        Box const& dod = texture.dod;
        bool const transparent = f.source->mode == EdgeMode::Transparent;
        static bool const avx2 = __builtin_cpu_supports("avx2");
        Parallel::forEachBand(region.y0, region.y1, [&](int b, int e) {
            Window columns[kSpan];
            BatchTaps batches[kSpan / kBatch];
            float columnAt[kSpan];
            bool columnFinite[kSpan];
            Window row;
            for (int x0 = region.x0; x0 < region.x1; x0 += kSpan) {
                int const x1 = int(std::min<std::int64_t>(std::int64_t(x0) + kSpan, region.x1));
                for (Window& c : columns) c.weighed = false;
                // A column's texture point is the same on every row (the row adds S[4] y, a zero
                // of either sign, which moves no point nor its taps), as a row's is along it.
                for (int x = x0; x < x1; ++x) {
                    float const px = through<true>(r.S, float(x), float(b)).x;
                    columnFinite[x - x0] = std::isfinite(px);
                    columnAt[x - x0] = pullIn(px);
                }
                for (int y = b; y < e; ++y) {
                    // Pixels whose windows lie inside, kept until kBatch are summed side by side.
                    float* pending[kBatch];
                    Window const* pendingColumns[kBatch];
                    int waiting = 0;
                    auto finish = [](float* o) {
                        if constexpr (N == 1) o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                    };
                    auto flush = [&] {
                        int k = 0, finished = 0;  // laneSums clamps its own pixels
                        for (; k + 8 <= waiting; k += 8) {
                            if constexpr (N == 1 || N == 4)
                                if (avx2) {
                                    // a batch's slot by its first column's eighth of the span
                                    BatchTaps& slot = batches[((pendingColumns[k] - columns) >> 3) & 7];
                                    BatchTaps const& taps = batchTaps<N>(slot, texture, pendingColumns + k);
                                    if constexpr (N == 1)
                                        laneSums(texture, row, taps, pending + k), finished = k + 8;
                                    else
                                        pairSums(texture, row, taps, pending + k);
                                    continue;
                                }
                            insideSums<N, 8>(texture, row, pendingColumns + k, pending + k);
                        }
                        if (k + 4 <= waiting) insideSums<N, 4>(texture, row, pendingColumns + k, pending + k), k += 4;
                        if (k + 2 <= waiting) insideSums<N, 2>(texture, row, pendingColumns + k, pending + k), k += 2;
                        if (k < waiting) insideSums<N, 1>(texture, row, pendingColumns + k, pending + k);
                        for (int q = finished; q < waiting; ++q) finish(pending[q]);
                        waiting = 0;
                    };
                    float* o = reinterpret_cast<float*>(out.pixel(x0, y));
                    float const py = through<true>(r.S, float(x0), float(y)).y;
                    if (!std::isfinite(py)) {
                        for (int x = x0; x < x1; ++x, o += N)
                            for (int c = 0; c < N; ++c) o[c] = 0.0f;
                        continue;
                    }
                    float const rowAt = pullIn(py);
                    bool rowReady = false;
                    for (int x = x0; x < x1; ++x, o += N) {
                        if (!columnFinite[x - x0]) {
                            for (int c = 0; c < N; ++c) o[c] = 0.0f;
                            continue;
                        }
                        if (!rowReady) {
                            rowReady = true;
                            if (!row.weighed || row.at != rowAt)
                                weighWindow<N>(row, weigher, rowAt, f.rowScale, box.y0, box.y1, dod.y0, dod.y1, transparent);
                        }
                        Point2D const p{columnAt[x - x0], rowAt};
                        Window& column = columns[x - x0];
                        if (row.kept && (!column.weighed || column.at != p.x))
                            weighWindow<N>(column, weigher, p.x, f.columnScale, box.x0, box.x1, dod.x0, dod.x1, transparent);
                        if (row.kept && column.kept && (row.outside || column.outside)) {
                            zeroSum<N>(row, column, o);
                            finish(o);
                        } else if (!(row.inside && column.inside)) {
                            sumTaps<N>(f, p, row.taps, column.taps, row.kept && column.kept, o);
                            finish(o);
                        } else {
                            pending[waiting] = o;
                            pendingColumns[waiting++] = &column;
                            if (waiting == kBatch) flush();
                        }
                    }
                    if (waiting) flush();
                }
            }
        });
    }

    static void cpu(Plan const& r, Image const& texture, Image const* disp, Image& out, Box const& region) {
        EdgeSampler const source = edgeSampler(texture, r.box, r.mode);
        FilteredSampler const f{&source, filt_find(kFilterNames[r.filter]), 1.0f, 1.0f};
        Image const* const moves = disp && (r.disp.x != 0.0f || r.disp.y != 0.0f) ? disp : nullptr;
        bool const affine = r.S[3] == 0.0f && r.S[7] == 0.0f && r.S[15] == 1.0f;
        geometry::byChannels(out, [&]<int N>() {
            edgesampling::withWeigher(*f.filter, [&](auto const& weigher) {
                if (affine && !moves && r.S[1] == 0.0f && r.S[4] == 0.0f)
                    alignedRows<N>(r, f, weigher, out, region);
                else if (affine)
                    rows<N, true>(r, f, weigher, moves, out, region);
                else
                    rows<N, false>(r, f, weigher, moves, out, region);
            });
        });
    }
};

// The on-screen control (TextureDveOverlay.h). The host reaches it only through the effects that
// show this block's parameters under a prefix, so the registration carries no overlay capability.
class UiDef : public UiDefinition {
public:
    Overlay* overlay() const override { return new TextureDveOverlay(ID()); }
};

UiDefinition const* TextureDveOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<TextureDveOperator> const registration("Texture DVE", caps::kEngines);

}  // namespace
}  // namespace fxx::op_textureDve
