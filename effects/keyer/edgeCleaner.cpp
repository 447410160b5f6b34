// "edgeCleaner": refines the alpha of keyed footage along its edges. With A the straightened input
// and U the straightened "unkeyed" layer (A without one):
//   guide  = U with alpha 1 (the "fill" child);
//   O      = A's alpha (the "getAlpha" child);
//   a      = O, or with "enableTemporal" O combined with the alphas P and N of the previous and
//            next frame: a^3 (1 - m) + m sqrt(a), m = max(P, N) (one missing: the other for both;
//            both missing: O unchanged);
//   G      = the "guidedFilter" child of a guided by the guide, radius r_y = H radius 0.6 / 1000
//            (r_x = r_y / pixel aspect x render scale x / render scale y), guide strength
//            "edgeSensitivity", at most twofold downsampling, "Reflect" edges, "Smoother", no
//            autoscale; radii both below a quarter pixel leave a as it is;
//   F      = O + s (clamp(gain(G, k), 0, 1) - O), s = strength / 100, k = (1 - 0.95 alphaContrast /
//            100) / 2, with Schlick's gain curve (gain(t, 0.5) = t); F = G itself when s >= 0.999
//            and k is within 0.001 of 0.5;
//   output = A with alpha F (the "setAlpha" child). The outputs "alpha" (F), "guide" and
//            "prevFrame" (the previous frame as it comes, or A without temporal smoothing or
//            without that frame) show the stages.
//
// Regions: everything runs over what the guided filter reads for the request (asked of it through
// its pass), within the input, and every input ("input", "unkeyed", the neighbouring frames) is
// asked for that, so tiles equal the whole frame. With radii of two pixels or more the guided
// filter works on a reduced grid that follows the region it computes; so that a tile gets the
// grid of the whole frame, the cleaner then asks for the whole input and filters all of it: on the
// CPU only the boxes about the alpha's edges, where the pixels read an alpha other than 0 or 1
// within the filter's margin (elsewhere the filter gives the alpha back). The output covers the
// request within the input.
//
// Engines: the children's, and the kernels "guidedFilter.modulateAlpha" and
// "guidedFilter.combineAlpha" on OpenCL (the same arithmetic as the CPU rows here, within 1e-5, the
// guided filter's own tolerance aside). A missing kernel is an OpenCL error naming it, so the host
// renders again on the CPU.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/keyer/edgeCleaner.h"
#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "image/OclKernel.h"
#include "ops/colour/fill.h"
#include "ops/filter/guidedFilter.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/setAlpha.h"
#include "imaging/GuidedFilter.h"
#include "imaging/ScratchImage.h"
#include "ops/filter/BlurSupport.h"

namespace fxx::op_edgeCleaner {
namespace {

using kit::ImagePtr;

using Params = ops::EdgeCleaner::Params;

ID const kUnkeyed("unkeyed"), kGuideInput("background"), kMatte("matte");
ID const kAlphaPort("alpha"), kGuidePort("guide"), kPrevFramePort("prevFrame");

// The rows of a band the guided filter is cut to around an alpha edge: tall enough that the
// filter's margin above and below adds little, short enough that a slanting edge's band stays
// narrow.
constexpr int kBandRows = 64;

// Schlick's bias-based gain: g = 0.5 leaves t as it is, smaller values push t towards 0 and 1.
float gainCurve(float t, float g) {
    g = std::min(g, 0.9999f);
    if (t < 0.5f) return t * g / (1.0f - 2.0f * t - g + 4.0f * t * g);
    float const q = 1.0f - 2.0f * g - 2.0f * t + 3.0f * t * g;
    return q / (q + t * g - g);
}

// gainCurve eight at a time: each lane's branch chosen, the same operations.
[[gnu::always_inline]] inline void gainOf(kit::lanes::Floats const& t, float g, kit::lanes::Floats& out) {
    g = std::min(g, 0.9999f);
    kit::lanes::Floats const low = t * g / (1.0f - 2.0f * t - g + 4.0f * t * g);
    kit::lanes::Floats const q = 1.0f - 2.0f * g - 2.0f * t + 3.0f * t * g;
    out = t < kit::lanes::Floats{} + 0.5f ? low : q / (q + t * g - g);
}

// One row of the guide (the straight colour, alpha 1) and, unless a is null, the straight alpha
// from n RGBA pixels, straightened as they are read when asked; eight at a time, the rest one by one.
FXX_CLONES void guideAlphaRow(float const* in, float* g, float* a, int n, bool straighten) {
    namespace lanes = kit::lanes;
    int i = 0;
    for (; i + lanes::kLanes <= n; i += lanes::kLanes, in += 4 * lanes::kLanes, g += 4 * lanes::kLanes) {
        lanes::Quad q;
        lanes::load(in, q);
        if (straighten) lanes::straighten(q);
        if (a) std::memcpy(a + i, &q.a, sizeof q.a);
        q.a = lanes::Floats{} + 1.0f;
        lanes::store(g, q);
    }
    for (; i < n; ++i, in += 4, g += 4) {
        Pixel v = kit::pixels::load<4>(in);
        if (straighten) v = kit::straightened(v);
        if (a) a[i] = v.a;
        v.a = 1.0f;
        kit::pixels::store<4>(g, v);
    }
}

// The straight alpha of n RGBA pixels, as straightening them when asked leaves it (0 where the
// alpha is too small to divide by, or NaN).
FXX_CLONES void alphaRow(float const* in, float* a, int n, bool straighten) {
    for (int i = 0; i < n; ++i) {
        float const v = in[4 * i + 3];
        a[i] = straighten && !(v >= 0.0001f) ? 0.0f : v;
    }
}

// The modulated alpha o + s (clamp(gain(g, k), 0, 1) - o), or g itself.
float modulated(float g, float o, bool modulates, float strength, float k) {
    if (!modulates) return g;
    float const c = std::fmin(std::fmax(gainCurve(g, k), 0.0f), 1.0f);
    return o + strength * (c - o);
}

// One row of the output: n RGBA pixels (straightened as they are read when asked) with the
// modulated alpha. The clamp in lanes chooses as the library's fmin and fmax do (NaN gives 0); it
// may differ from them only in the sign of a zero, which the sum with o (never -0) takes away.
FXX_CLONES void cleanedRow(float const* in, float const* gs, float const* os, float* out, int n, bool straighten,
                           bool modulates, float strength, float k) {
    namespace lanes = kit::lanes;
    int i = 0;
    for (; i + lanes::kLanes <= n; i += lanes::kLanes, in += 4 * lanes::kLanes, gs += lanes::kLanes, os += lanes::kLanes,
                                   out += 4 * lanes::kLanes) {
        lanes::Quad q;
        lanes::load(in, q);
        if (straighten) lanes::straighten(q);
        lanes::Floats g, o;
        std::memcpy(&g, gs, sizeof g);
        std::memcpy(&o, os, sizeof o);
        if (modulates) {
            lanes::Floats const zero{};
            lanes::Floats c;
            gainOf(g, k, c);
            c = c > zero ? c : zero;
            c = c < zero + 1.0f ? c : zero + 1.0f;
            q.a = o + strength * (c - o);
        } else {
            q.a = g;
        }
        lanes::store(out, q);
    }
    for (; i < n; ++i, in += 4, ++gs, ++os, out += 4) {
        Pixel v = kit::pixels::load<4>(in);
        if (straighten) v = kit::straightened(v);
        v.a = modulated(*gs, *os, modulates, strength, k);
        kit::pixels::store<4>(out, v);
    }
}

// The radii in pixels.
Point2D radiusOf(Params const& p, Operator::OutputContext const& out) {
    float const y = float(out.size.height) * (p.radius * 0.6f / 1000.0f);
    return Point2D{y / out.pixelAspect * out.downsample.x / out.downsample.y, y};
}

// A one-channel opaque image over the box, of the model's size and format.
ImagePtr alphaLike(Engine& engine, Image const& model, Box const& box) {
    Image::Descriptor d = kit::outputDescriptor(model, box);
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    return engine.create(d, Image::kType_Engine);
}

// The value of a one- or four-channel float host image at (x, y), or at its nearest edge pixel.
float edgeValue(Image const& image, int channels, int x, int y) {
    x = std::clamp(x, image.dod.x0, image.dod.x1 - 1);
    y = std::clamp(y, image.dod.y0, image.dod.y1 - 1);
    float const* p = kit::pixels::at(image, channels, x, y);
    return channels == 4 ? p[3] : p[0];
}

class EdgeCleanerOperator : public kit::Composite<EdgeCleanerOperator, Params> {
public:
    static constexpr auto& kName = ops::EdgeCleaner::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // on the CPU its own rows straighten as they read
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("unkeyed", PortDef::rgba(String("Unkeyed")).setOptional(true)),
        kit::output("output", "Output"),
        kit::output("alpha", "Alpha"),
        kit::output("guide", "Guide"),
        kit::output("prevFrame", "Prev Frame"),
        kit::param("unkeyed", ParamDef::input(kUnkeyed, ParamDef::kFlag_PathImage).setLabel("Unkeyed")),
        kit::param("radius",
                   ParamDef(4.0f, 0.0f, 200.0f)
                       .setLabel("Cleaning Radius")
                       .setHint("the cleaning filter's radius: 0.6 x value thousandths of the frame height"),
                   &Params::radius),
        kit::param("enableTemporal", ParamDef::boolean(false).setLabel("Temporal Smoothing"), &Params::enableTemporal),
        kit::param("strength",
                   ParamDef(90.0f, 0.0f, 100.0f)
                       .setLabel("Strength")
                       .setHint("percent of the cleaned alpha used in place of the keyed one"),
                   &Params::strength),
        kit::param("alphaContrast",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Alpha Contrast")
                       .setHint("percent: hardens the cleaned alpha's edge (a gain curve, 0 none)"),
                   &Params::alphaContrast),
        kit::param("edgeSensitivity",
                   ParamDef(90.0f, 0.0f, 100.0f)
                       .setLabel("Edge Sensitivity")
                       .setHint("percent: how closely the cleaned alpha follows the picture's edges (the guided "
                                "filter's strength)"),
                   &Params::edgeSensitivity),
    };

    bool init(InitContext& ctx) override {
        if (!guided_.init(ctx)) fail("the building block \"guidedFilter\" must be registered");
        kit::create(ctx, getAlpha_, setAlpha_, fill_);
        return Composite::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui(UiDefinition::kType_Default);
        return &ui;
    }

    // What the guided filter reads for the request; everything when it may reduce its grid.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return mayReduce(p, out) ? Box::infiniteBox() : guidedPass(in, p, out).reads(out, roi);
    }

    // The layer and, with temporal smoothing, the neighbouring frames are asked for what the input is.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext request = out;
        request.roi = reads(p, in, out.roi, out);
        in.prepareCopy(kUnkeyed, request);
        if (p.enableTemporal) {
            for (double offset : {-1.0, 1.0}) {
                OutputContext other = request;
                other.time += offset;
                in.prepareCopy(kit::kInputId, other);
            }
        }
        return Composite::prepare(output, in, out);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        Engine& engine = s.engine;
        ImagePtr const S = s.src;  // straight, or on the CPU a view to straighten as it is read (s.read)
        auto straightSource = [&] { return s.converted(); };
        Box const box = s.box;
        if (s.output == kPrevFramePort) {
            ImagePtr const previous = p.enableTemporal ? fetchFrame(s, -1.0) : nullptr;
            s.ctx.image = previous ? previous : straightSource();
            return;
        }
        if (box.isEmpty()) {  // a request beside the input: an empty picture, nothing runs
            s.ctx.image = engine.create(kit::outputDescriptor(*S, box), Image::kType_Engine);
            return;
        }
        bool const whole = mayReduce(p, s.request());
        Box const work = whole ? S->dod : reads(p, s.in, box, s.request()).intersect(S->dod);
        ImagePtr U = kit::evalInput(s.in, s.ctx, kUnkeyed);
        // On the CPU one pass of the cleaner's own straightens the input as it reads it and gives
        // both the guide (opaque: the guided filter takes it as it is) and the alpha, the guide
        // from the unkeyed layer instead when one comes as a layer of the input's own extent in
        // float RGBA (the host's usual case); the last pass modulates the alpha and puts it back.
        // The same values as the children's passes (below) to the bit, but where the filter runs
        // only about the alpha's edges (edgeBandsFiltered): within the rounding of its sums there.
        bool const fused = !s.ocl() && S->channelMask == Image::kChannelMask_RGBA && s.output != kGuidePort &&
                           (!U || (U->data && U->format == Image::kFormat_Float &&
                                   U->channelMask == Image::kChannelMask_RGBA && U->dod == S->dod));
        ImagePtr const A = fused ? S : straightSource();
        if (!fused) U = U ? engine.straighten(U) : A;

        // The guide: the unkeyed picture made opaque.
        auto guide = [&](Box const& over) {
            return fill_(s.in, {.color = Pixel{1.0f, 1.0f, 1.0f, 1.0f}, .channelMask = Image::kChannelMask_A})
                .input(U)
                .render(s.ctx, over);
        };
        if (s.output == kGuidePort) {
            s.ctx.image = guide(box);
            return;
        }

        ImagePtr O, guideImage;
        if (fused) {
            guideAndAlpha(s, *S, U.get(), work, guideImage, O);
        } else {
            O = alphaOf(s, A, work);
            guideImage = guide(work);
        }
        ImagePtr const a = p.enableTemporal ? combineTemporal(s, O) : O;
        Box const region = whole ? work : box;
        ImagePtr G = fused ? edgeBandsFiltered(s, p, *a, *guideImage, region) : nullptr;
        if (!G) G = guidedPass(s.in, p, s.request()).input(a).input(kGuideInput, guideImage).render(s.ctx, region);
        if (!G) fail("the guided filter gave no picture");
        G = engine.ready(G);

        float const strength = p.strength * 0.01f;
        float const k = (1.0f - 0.95f * (p.alphaContrast * 0.01f)) * 0.5f;
        bool const modulates = !(strength >= 0.999f && std::fabs(k - 0.5f) <= 0.001f);
        if (fused && s.output != kAlphaPort) {
            // setAlpha's rule for a straight input, (r, g, b, m), with m the modulated alpha.
            Box const region = box.intersect(S->dod).intersect(G->dod);
            Image::Descriptor d = kit::outputDescriptor(*S, region);
            d.alphaType = Image::ALPHA_STRAIGHT;
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            if (!region.isEmpty()) {
                if (kit::pixels::channelsOf(kName, *G, region) != 1 || kit::pixels::channelsOf(kName, *O, region) != 1 ||
                    kit::pixels::channelsOf(kName, *out, region) != 4)
                    fail("the guided filter's alpha has other channels than one");
                bool const straighten = (s.read == kit::AlphaRead::Straighten);
                Parallel::forEachRow(region.y0, region.y1, [&](int y) {
                    cleanedRow(kit::pixels::at(*S, 4, region.x0, y), kit::pixels::at(*G, 1, region.x0, y),
                               kit::pixels::at(*O, 1, region.x0, y), kit::pixels::at(*out, 4, region.x0, y), region.width(),
                               straighten, modulates, strength, k);
                });
            }
            s.ctx.image = out;
            return;
        }
        ImagePtr F = G;
        if (modulates) {
            Box const over = G->dod.intersect(box);
            F = alphaLike(engine, *G, over);
            if (s.ocl())
                ocl::Kernel::Runner(kit::kernel(kName, engine, "guidedFilter.modulateAlpha"))
                    .args(*F, *G, *O, strength, k)
                    .executePadded(over);
            else
                kit::mapPixels(kName, *G, *O, *F, over, [strength, k](Pixel g, Pixel o) {
                    float const v = modulated(g.r, o.r, true, strength, k);
                    return Pixel{v, v, v, v};
                });
        }
        if (s.output == kAlphaPort) {
            s.ctx.image = F;
            return;
        }
        ImagePtr const out = setAlpha_(s.in).input(A).input(kMatte, F).render(s.ctx, box);
        if (!out) fail("the alpha could not be set");
        s.ctx.image = out;
    }

private:
    // Whether the guided filter may work on a reduced grid: at most twofold, for radii of two
    // pixels or more.
    static bool mayReduce(Params const& p, OutputContext const& out) {
        Point2D const r = radiusOf(p, out);
        return std::min(r.x, r.y) >= 2.0f;
    }

    // The guided filter's pass: the radius in pixels, the settings the cleaner gives it.
    kit::Pass guidedPass(InputContext const& in, Params const& p, OutputContext const& out) const {
        Point2D const r = radiusOf(p, out);
        return guided_(in, {.radius = r,
                            .guideStrength = p.edgeSensitivity * 0.01f * 100.0f,
                            .quality = GuideQuality::Smoother,
                            .maxDownsampling = Value(std::int32_t(2)),
                            .edgeMode = EdgeMode::Reflect,
                            .autoScale = false});
    }

    // The guided filter of the alpha a by the guide over the region as the child gives it, run only
    // where it can change a: over the boxes whose pixels read (within the filter's margin) an alpha
    // other than 0 or 1, or both. Elsewhere the filter of a constant alpha of 0 or 1 is that
    // constant (its covariance with the guide is 0, its mean the constant), and a is copied. The
    // boxes are bands of rows cut to their active columns, filtered on the pool's threads at once;
    // the filter's grid is the frame's, so each box gets the whole region's pixels (within the
    // rounding of its own running sums). Null, for the child over the whole region, where the boxes
    // would cover half of it or more, where the child hands a on untouched, or where the pictures
    // are not one-channel and RGBA float.
    ImagePtr edgeBandsFiltered(kit::Scene<Params> const& s, Params const& p, Image const& a, Image const& guide,
                               Box const& region) const {
        Point2D const r = radiusOf(p, s.request());
        Point2D const radius{blursize::usable(r.x), blursize::usable(r.y)};
        Box const data = a.dod.intersect(guide.dod);
        if ((radius.x < 0.25f && radius.y < 0.25f) || region.isEmpty() || !data.contains(region) ||
            kit::pixels::layoutOf(kName, a) != 1 || kit::pixels::channelsOf(kName, guide, data) != 4)
            return nullptr;
        // What the child reads around a region: every output pixel depends on the alpha that near.
        Box const grown = guidedPass(s.in, p, s.request()).reads(s.request(), region);
        kit::Reach const m{grown.x1 - region.x1, grown.y1 - region.y1};
        std::vector<Box> const boxes = activeBoxes(a, region, data, m);
        // Boxes that with their margins cover half the region or more: the whole region at once.
        std::int64_t covered = 0;
        for (Box const& b : boxes) {
            Box const over = b.grown(m.x, m.y).intersect(data);
            covered += std::int64_t(over.width()) * over.height();
        }
        if (2 * covered >= std::int64_t(region.width()) * region.height()) return nullptr;
        ImagePtr const G = alphaLike(s.engine, a, region);
        Box const& domain = s.ctx.output.dod;
        float const s01 = p.edgeSensitivity * 0.01f;
        float const eps = std::max(float((1.0 - double(s01)) * 0.1 + 0.0001), 0.0001f);
        Parallel::forEachTask(int(boxes.size()), [&](int i) {
            Parallel::Inline const inline_;
            Box const& b = boxes[std::size_t(i)];
            Box const over = b.grown(m.x, m.y).intersect(data);
            Box const frame = !domain.isEmpty() && !domain.isInfinite() ? domain : over;
            ImagePtr const source = scratchCopy(a, over), guideCopy = scratchCopy(guide, over);
            ImagePtr const target = imaging::ScratchImage::make(source->descriptor());
            guidedFilter(*source, *target, *guideCopy, over, radius, eps, EdgeMode::Reflect, 2, GuideQuality::Smoother,
                         frame);
            for (int y = b.y0; y < b.y1; ++y)
                std::memcpy(kit::pixels::at(*G, 1, b.x0, y), kit::pixels::at(*target, 1, b.x0, y),
                            sizeof(float) * std::size_t(b.width()));
        });
        // The rest of each row: the alpha as it is.
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            int x = region.x0;
            auto copy = [&](int to) {
                if (to > x)
                    std::memcpy(kit::pixels::at(*G, 1, x, y), kit::pixels::at(a, 1, x, y), sizeof(float) * std::size_t(to - x));
            };
            for (Box const& b : boxes) {
                if (y < b.y0 || y >= b.y1) continue;
                copy(b.x0);
                x = b.x1;
            }
            copy(region.x1);
        });
        return G;
    }

    // A copy of the picture over the box (within its pixels) in scratch memory.
    static ImagePtr scratchCopy(Image const& image, Box const& box) {
        Image::Descriptor d = image.descriptor();
        d.size = Size{box.width(), box.height()};
        d.dod = box;
        ImagePtr const copy = imaging::ScratchImage::make(d);
        copyPadded(image, *copy, box);
        return copy;
    }

    // The boxes of the region whose pixels see, within the margin, an alpha other than 0 or 1, or
    // both: bands of kBandRows rows, each cut to its runs of such columns (runs closer than two
    // margins joined, as a box filters its margin again), left to right.
    static std::vector<Box> activeBoxes(Image const& a, Box const& region, Box const& data, kit::Reach const& m) {
        int const bands = (region.height() + kBandRows - 1) / kBandRows;
        std::vector<std::vector<Box>> found(static_cast<std::size_t>(bands));
        Parallel::forEachTask(bands, [&](int band) {
            int const y0 = region.y0 + band * kBandRows, y1 = std::min(y0 + kBandRows, region.y1);
            Box const seen = Box(region.x0 - m.x, y0 - m.y, region.x1 + m.x, y1 + m.y).intersect(data);
            // Per column of what the band's pixels see: how many columns up to it hold a value
            // other than 0, and other than 1.
            std::vector<int> notZero(std::size_t(seen.width()) + 1, 0), notOne(std::size_t(seen.width()) + 1, 0);
            std::vector<unsigned char> flags(std::size_t(seen.width()), 0);
            for (int y = seen.y0; y < seen.y1; ++y) {
                float const* v = kit::pixels::at(a, 1, seen.x0, y);
                for (int i = 0; i < seen.width(); ++i)
                    flags[std::size_t(i)] |= (v[i] != 0.0f ? 1 : 0) | (v[i] != 1.0f ? 2 : 0);
            }
            for (int i = 0; i < seen.width(); ++i) {
                notZero[std::size_t(i) + 1] = notZero[std::size_t(i)] + (flags[std::size_t(i)] & 1);
                notOne[std::size_t(i) + 1] = notOne[std::size_t(i)] + (flags[std::size_t(i)] >> 1);
            }
            auto active = [&](int x) {
                std::size_t const lo = std::size_t(std::max(x - m.x, seen.x0) - seen.x0);
                std::size_t const hi = std::size_t(std::min(x + m.x + 1, seen.x1) - seen.x0);
                return notZero[hi] > notZero[lo] && notOne[hi] > notOne[lo];
            };
            std::vector<Box>& out = found[std::size_t(band)];
            for (int x = region.x0; x < region.x1; ++x) {
                if (!active(x)) continue;
                int end = x + 1;
                while (end < region.x1 && active(end)) ++end;
                if (!out.empty() && x - out.back().x1 < 2 * m.x) out.back().x1 = end;
                else out.push_back(Box(x, y0, end, y1));
                x = end;
            }
        });
        std::vector<Box> boxes;
        for (auto const& band : found) boxes.insert(boxes.end(), band.begin(), band.end());
        return boxes;
    }

    // The input at the evaluation time plus `offset` frames, ready for the engine; null when the
    // host has none.
    static ImagePtr fetchFrame(kit::Scene<Params> const& s, double offset) {
        EvalContext at = s.ctx;
        at.image = nullptr;
        at.output.time += offset;
        s.in.eval(kit::kInputId, at);
        return at.image ? s.engine.ready(at.image) : nullptr;
    }

    // The guide (the straight colour with alpha 1, marked opaque: of the unkeyed layer U when there
    // is one, straightened as "fill" gets it, else of the input) and the straight alpha (as
    // "getAlpha" takes it from the straightened input) over the box, in one pass over each.
    static void guideAndAlpha(kit::Scene<Params> const& s, Image const& S, Image const* U, Box const& over,
                              ImagePtr& guide, ImagePtr& alpha) {
        Image::Descriptor d = kit::outputDescriptor(S, over);
        d.alphaType = Image::ALPHA_OPAQUE;
        guide = s.engine.create(d, Image::kType_Engine);
        alpha = alphaLike(s.engine, S, over);
        if (over.isEmpty()) return;
        kit::pixels::channelsOf(kName, S, over);
        kit::pixels::channelsOf(kName, *guide, over);
        kit::pixels::channelsOf(kName, *alpha, over);
        bool const straighten = (s.read == kit::AlphaRead::Straighten);
        if (U) {
            kit::pixels::channelsOf(kName, *U, over);
            bool const straightenU = U->alphaType == Image::ALPHA_UNKNOWN || U->alphaType == Image::ALPHA_PREMULT;
            Parallel::forEachRow(over.y0, over.y1, [&](int y) {
                guideAlphaRow(kit::pixels::at(*U, 4, over.x0, y), kit::pixels::at(*guide, 4, over.x0, y), nullptr,
                              over.width(), straightenU);
                alphaRow(kit::pixels::at(S, 4, over.x0, y), kit::pixels::at(*alpha, 1, over.x0, y), over.width(),
                         straighten);
            });
            return;
        }
        Parallel::forEachRow(over.y0, over.y1, [&](int y) {
            guideAlphaRow(kit::pixels::at(S, 4, over.x0, y), kit::pixels::at(*guide, 4, over.x0, y),
                          kit::pixels::at(*alpha, 1, over.x0, y), over.width(), straighten);
        });
    }

    ImagePtr alphaOf(kit::Scene<Params> const& s, ImagePtr const& image, Box const& over) const {
        ImagePtr const alpha = getAlpha_(s.in).input(image).render(s.ctx, over);
        if (!alpha) fail("the alpha could not be taken");
        return s.engine.ready(alpha);
    }

    // The alpha combined with the previous and the next frame's alphas.
    ImagePtr combineTemporal(kit::Scene<Params> const& s, ImagePtr const& a) const {
        ImagePtr P = fetchFrame(s, -1.0), N = fetchFrame(s, 1.0);
        if (!P && !N) return a;
        Box const over = a->dod;
        if (P) P = alphaOf(s, P, over);
        if (N) N = alphaOf(s, N, over);
        if (!P) P = N;
        if (!N) N = P;
        ImagePtr const out = alphaLike(s.engine, *a, over);
        if (over.isEmpty()) return out;
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "guidedFilter.combineAlpha"))
                .args(*out, *a, *P, *N)
                .executePadded(over);
            return out;
        }
        int const ca = kit::pixels::layoutOf(kName, *a), cp = kit::pixels::layoutOf(kName, *P),
                  cn = kit::pixels::layoutOf(kName, *N), co = kit::pixels::layoutOf(kName, *out);
        Parallel::forEachRow(over.y0, over.y1, [&](int y) {
            float* o = kit::pixels::at(*out, co, over.x0, y);
            for (int x = over.x0; x < over.x1; ++x, o += co) {
                float const v = edgeValue(*a, ca, x, y);
                float const m = std::max(edgeValue(*P, cp, x, y), edgeValue(*N, cn, x, y));
                o[0] = v * v * v * (1.0f - m) + m * std::sqrt(v);
            }
        });
        return out;
    }

    kit::Child<ops::GuidedFilter> guided_;
    kit::Child<ops::GetAlpha> getAlpha_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<EdgeCleanerOperator> const registration("Edge Cleaner", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_edgeCleaner
