// "vyxVignette", the Vignette of the film style effects: the frame shaded outside a soft, rounded
// shape. Outside the shape the frame is blurred and a colour (black by default) is laid over it
// with a blend mode and an opacity; inside it the frame stays as it is. Six building blocks run
// in a fixed order,
//   "vignette"      the shape as a matte (its parameters are the effect's, under "vignette."),
//   "invert"        the matte M = 1 - shape: 1 where the frame is shaded,
//   "blur"          the frame blurred by "blur" (thousandths of the frame height per axis), its
//                   radius scaled at each pixel by M; or, with the hidden "sltBlur" switch on,
//   "sltBlur"       the pyramid SLT blur of radius 0.7 x max(bx, by), per axis 100 x b / max
//                   (no blur at all below 0.05),
//   "alphaToColor"  the colour (its alpha replaced by 1) with M as its alpha,
//   "alphaComposite" that layer over the blurred frame at "opacity" in the "applyMode" blend mode.
// On the CPU at "Normal" the last two run as one pass of rows through the compositor's own rows,
// with the same bits. The output "shape" is M alone. Opacity and blur all 0 hand the frame on
// untouched; "shape" is made all the same. Parents (the atmospheric glow) set these parameters
// by identifier, beyond the sliders' ranges too, so values are not held to them; numbers that are
// not finite count as 0, and a blend mode outside the compositor's list is an error naming this
// effect.
//
// Regions: a tile equals the same part of the whole frame. The blurs read around the request, so
// the input is asked for what the chosen blur reads (asked through the child, never restated). The
// Gaussian's matte-driven lines stop at the region it is given, so it runs over the request grown
// by its reach within the input, and its result is cut back to the request. The shape is drawn
// over the whole frame (and whatever else of the input the blur needs of the matte) for every
// region: its default softness spans 0.3 of the frame height, and a region's own edges would
// change it. On the CPU the inverted shape of that box is kept from one render to the next while
// the shape's parameters, the frame, the render's scales and the engine stay the same (the
// picture's pixels never reach it), and each region takes its part of it. The domain is the input's.
//
// Engines: whatever engine the render gives; the children agree across engines within their own
// tolerances (the SLT blur's 1e-4 of full scale is the widest; the others agree within 1e-5).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/blur/sltBlur.h"
#include "effects/filmstyle/vyxVignette.h"
#include "framework/ByteRows.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "framework/OpAdapter.h"
#include "framework/PixelLanes.h"
#include "image/Engine.h"
#include "ops/colour/alphaToColor.h"
#include "ops/colour/invert.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "ops/filter/blur.h"
#include "ops/geometry/vignette.h"

namespace fxx::op_vyxVignette {

// (Outside the file's unnamed namespace, so that its clones are chosen when the program loads.)
// The colour laid at "Normal" over opaque pixels of a band's bytes (alpha, red, green, blue, as
// the host lends them) by the matte m, N at a time: the compositor's premultiplied arithmetic
// for a straight layer (colour c of plain non-negative channels, alpha m in [0, 1]) over an
// opaque background B at a finite opacity o, with every step that keeps its value there left out
// (the background's straightening and premultiplying by one, the products by 1 - 1 = 0 and the sums
// of +0, the blend mix of two equal terms): colour B + ((B (1 - m) + c m) - B) o, alpha
// 1 + ((m + (1 - m)) - 1) o, straightened (alpha below 0.00001 nothing) and narrowed as the host
// narrows a straight result (colour times alpha, clamped, times 255 plus a half, truncated). Each
// byte is widened as the host widens it (its float quotient by 255). Stops before the first N with
// a translucent pixel and before the run's last pixels short of N: the pixels done.
template <int N>
struct Wide {
    typedef double Doubles __attribute__((vector_size(8 * N)));
};

template <int N>
[[gnu::always_inline]] inline int shadeOpaqueRun(std::uint8_t const* in, float const* matte, std::uint8_t* out, int n,
                                                 float const* colour, float opacity) {
    using Floats = typename kit::lanes::Width<N>::Floats;
    using Ints = typename kit::lanes::Width<N>::Ints;
    Ints const low = Ints{} + 0xff;
    Floats const zero{}, one = zero + 1.0f, o = zero + opacity;
    Floats const cr = zero + colour[0], cg = zero + colour[1], cb = zero + colour[2];
    // Whether every lane of a mask is set.
    auto const all = [](Ints const& mask) LANES_INLINE {
        std::uint64_t w[sizeof mask / sizeof(std::uint64_t)];
        std::memcpy(w, &mask, sizeof mask);
        std::uint64_t a = ~std::uint64_t(0);
        for (std::uint64_t const v : w) a &= v;
        return a == ~std::uint64_t(0);
    };
    // A byte's value over 255 as the host widens it: its product by 1 / 255 in double precision
    // rounds to the float quotient for each of the 256 bytes, with no division.
    using Doubles = typename Wide<N>::Doubles;
    // (Vectors in and out through references: returned by value they would change the lambdas'
    // calling convention with the instruction set.)
    auto const widened = [](Ints const& v, Floats& f) LANES_INLINE {
        f = __builtin_convertvector(__builtin_convertvector(v, Doubles) * (1.0 / 255.0), Floats);
    };
    auto const narrowed = [&](Floats const& f, Ints& q) LANES_INLINE {
        Floats v = f >= zero ? f : zero;
        v = v > one ? one : v;
        q = __builtin_convertvector(v * 255.0f + 0.5f, Ints);
    };
    int x = 0;
    for (; x + N <= n; x += N, in += 4 * N, out += 4 * N) {
        Ints p;
        std::memcpy(&p, in, sizeof p);
        if (!all((p & low) == low)) break;
        Floats m;
        std::memcpy(&m, matte + x, sizeof m);
        if (all(m == zero)) {
            // Inside the shape: colour B + ((B + 0) - B) o = B and alpha one, narrowed to its own
            // byte (for each of the 256).
            std::memcpy(out, in, sizeof p);
            continue;
        }
        Floats const t = one - m;
        Floats const a = one + ((m + t) - one) * o;
        Floats br, bg, bb;
        widened((p >> 8) & low, br);
        widened((p >> 16) & low, bg);
        widened((p >> 24) & low, bb);
        Floats r = br + ((br * t + cr * m) - br) * o;
        Floats g = bg + ((bg * t + cg * m) - bg) * o;
        Floats b = bb + ((bb * t + cb * m) - bb) * o;
        Floats sa = a;
        Ints alpha = low;  // one, narrowed
        if (!all(a == one)) {
            auto const none = a < zero + 0.00001f;
            r = none ? zero : r / a;
            g = none ? zero : g / a;
            b = none ? zero : b / a;
            sa = none ? zero : a;
            r *= sa, g *= sa, b *= sa;
            narrowed(sa, alpha);
        }
        Ints qr, qg, qb;
        narrowed(r, qr);
        narrowed(g, qg);
        narrowed(b, qb);
        Ints const result = alpha | (qr << 8) | (qg << 16) | (qb << 24);
        std::memcpy(out, &result, sizeof result);
    }
    return x;
}

// Eight pixels a register where the processor has AVX2; sixteen where it has AVX-512 (the same
// operations lane for lane, so the same bytes), its last eight through the eight-pixel form.
FXX_CLONES int shadeOpaqueEights(std::uint8_t const* in, float const* matte, std::uint8_t* out, int n, float const* colour,
                                 float opacity) {
    return shadeOpaqueRun<8>(in, matte, out, n, colour, opacity);
}
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx512f"))) int shadeOpaqueSixteens(std::uint8_t const* in, float const* matte, std::uint8_t* out,
                                                          int n, float const* colour, float opacity) {
    return shadeOpaqueRun<16>(in, matte, out, n, colour, opacity);
}
#endif
int shadeOpaqueBytes(std::uint8_t const* in, float const* matte, std::uint8_t* out, int n, float const* colour, float opacity) {
    int done = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    static bool const wide = __builtin_cpu_supports("avx512f");
    if (wide) {
        // Stopped before a translucent pixel, or fewer than sixteen left: the eights go on.
        done = shadeOpaqueSixteens(in, matte, out, n, colour, opacity);
        in += 4 * done, matte += done, out += 4 * done;
    }
#endif
    return done + shadeOpaqueEights(in, matte, out, n - done, colour, opacity);
}

namespace {

using kit::ImagePtr;

ID const kShape("shape", -1, true);
ID const kMatte("matte", -1, true);

using Params = ops::VyxVignette::Params;

// The SLT child's settings for a blur, or none when its radius would not blur.
struct SltSettings {
    float radius = 0;
    Point2D radiusXY;
};
bool sltSettings(Point2D const& b, SltSettings& s) {
    float const m = std::max(b.x, b.y);
    s.radius = 0.7f * m;
    if (!(s.radius >= 0.05f)) return false;  // m > 0 below: the division is safe
    s.radiusXY = Point2D{100.0f * b.x / m, 100.0f * b.y / m};
    return true;
}

float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The child that blurs: the Gaussian, the SLT blur, or none when the SLT radius would not blur.
enum class Blurrer { None, Gaussian, Slt };

class VyxVignetteOperator : public kit::Op<VyxVignetteOperator, Params> {
public:
    static constexpr auto& kName = ops::VyxVignette::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("shape", PortDef::alpha(String("Shape"))),
        kit::group("vignette", "Vignette"),
        kit::param("color", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Color"), &Params::color),
        kit::param("opacity",
                   ParamDef(90.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the colour laid over the frame outside the shape"),
                   &Params::opacity),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("shape", "Shape"),
        kit::children(),
        kit::endGroup(),
        // Read as a plain index (a number truncated, a switch 0 or 1), handed on unchanged: the
        // items are the compositor's, in its order.
        kit::param("applyMode", kit::menu(kit::BlendMode::Normal, kit::blendModeItems()).setLabel("Blend Mode"),
                   &Params::mode),
        kit::param("sltBlur",
                   ParamDef::boolean(false, ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden).setLabel("Use SLT Blur"),
                   &Params::slt),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, alphaToColor_, invert_, blur_, sltBlur_, alphaComposite_);
        return Op::init(ctx);
    }

    // In the "shape" group: every parameter of the shape under "vignette.", three with the
    // effect's own definitions (a rounder, wider and softer shape than the block's).
    void initChildren(InitContext& ctx) {
        vignette_.adapter()
            .params()
            .param(vignette_.id(&ops::Vignette::Params::roundness),
                   ParamDef(100.0, 10.0, 100.0).setLabel("Roundness").setHint("percent: 10 nearly a rectangle, 100 an ellipse"))
            .defaults(kit::Typed<ops::Vignette>::defaults({.aspect = 33, .blur = {300, 300}}));
        vignette_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(snapshot(in), out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (output != kShape) out.roi = reads(snapshot(in), out);
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    // Without a blur the picture is the colour laid over each pixel by the shape at its place; the
    // shape is drawn over the whole frame whatever the request, and kept (matteOver).
    bool pixelLocal(ID const& output, InputContext const& in, OutputContext const&) const override {
        if (output == kShape) return false;
        Params const p = snapshot(in);
        Blurrer const blurrer = blurrerFor(p);
        return blurrer == Blurrer::None || (blurrer == Blurrer::Gaussian && p.blur.x == 0.0f && p.blur.y == 0.0f);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output != kShape && fromBytes(in, ctx)) return true;
        Engine* const engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const frame = engine->ready(ctx.image);
        ctx.image = frame;
        Params const p = snapshot(in);
        bool const shapeOnly = output == kShape;
        if (!shapeOnly && p.opacity == 0.0f && p.blur.x == 0.0f && p.blur.y == 0.0f) return true;
        if (!shapeOnly && (p.mode < 0 || std::size_t(p.mode) >= kit::blendModeItems().size()))
            fail("\"applyMode\" " + std::to_string(p.mode) + " is none of the blend modes");

        Box const region = kit::regionOf(ctx.output.roi, frame->dod);
        Blurrer const blurrer = shapeOnly ? Blurrer::None : blurrerFor(p);
        // The region the blur writes, and what it reads of the matte there.
        Box blurred = region, matteBox = region;
        if (blurrer != Blurrer::None) {
            kit::Pass const child = blurPass(blurrer, p, nullptr);
            if (blurrer == Blurrer::Gaussian) blurred = child.reads(ctx.output, region).intersect(frame->dod);
            // Both blurs read their matte only where they have picture: within the input.
            matteBox = child.reads(kMatte, ctx.output, blurred).intersect(frame->dod);
        }

        ImagePtr matte = matteOver(in, ctx, frame, matteBox, shapeOnly, blurrer == Blurrer::None || blurred == region);
        if (shapeOnly) {
            ctx.image = matte;
            return true;
        }
        // A matte in float, so that the colour layer keeps the colour's precision.
        if (matte->format != Image::kFormat_Float) matte = engine->convert(matte, Image::kFormat_Float, Image::ChannelMask(0));

        ImagePtr background = frame;
        if (blurrer != Blurrer::None) {
            EvalContext b = kit::childEval(ctx, blurred);
            blurPass(blurrer, p, &in).input(frame).input(kMatte, matte).run(b);
            if (!b.image) fail("the blur gave no picture");
            background = engine->ready(b.image);
            b.image = nullptr;  // the blurred picture's one holder is `background` (normalInOnePass)
            if (background != frame && !region.contains(background->dod))
                background = engine->copyPadded(background, background->dod.intersect(region));
        }

        // The colour and the blend over the request only (the matte reaches beyond it).
        EvalContext result = kit::childEval(ctx, region);
        if (ImagePtr const shaded = normalInOnePass(p, *engine, *matte, background, background != frame, result, region)) {
            ctx.image = shaded;
            return true;
        }
        alphaToColor_(in, {.color = Pixel{p.color.r, p.color.g, p.color.b, 1.0f}}).input(matte).run(result);
        ImagePtr const layer = result.image;
        alphaComposite_(in, {.mode = kit::BlendMode(p.mode), .opacity = p.opacity})
            .input(ID("foreground"), layer)
            .input(ID("background"), background)
            .run(result);
        ctx.image = result.image;
        return true;
    }

private:
    // In a band whose 8-bit rows the host hands (kit::bandBytes), on the CPU, without a blur, at
    // "Normal" and with the shape kept: each run of the band's rows widened, shaded by the same
    // compositor rows and settings as normalInOnePass and narrowed while it is in the first-level
    // cache, one read of the bytes and one write, no picture made; the same bits (its runs start
    // a multiple of eight pixels from the region's first column, where the compositor's eight-pixel
    // steps start over a whole row). False where the render must take its pictures (the shape not
    // yet drawn for these settings among them: the first band draws it).
    bool fromBytes(InputContext const& in, EvalContext& ctx) const {
        kit::BandBytes const* bytes = kit::bandBytes(in);
        Engine* const engine = ctx.output.engine;
        Box const region = ctx.output.roi;
        if (!bytes || !engine || engine->type() != Engine::kType_CPU || region.isInfinite() || region.isEmpty() ||
            !bytes->bytesInput().contains(region) || !pixelLocal(kit::kOutputId, in, ctx.output))
            return false;
        Params const p = snapshot(in);
        if (p.opacity == 0.0f && p.blur.x == 0.0f && p.blur.y == 0.0f) return false;  // handed on untouched
        ops::AlphaComposite::Params const composite{.opacity = p.opacity};
        if (p.mode != int(kit::BlendMode::Normal) || composite.opacity * 0.01f < 0.001f) return false;
        Box const frameBox(0, 0, ctx.output.size.width, ctx.output.size.height);
        MatteKey const key{vignette_.read(in), ctx.output.size, ctx.output.downsample, ctx.output.pixelAspect,
                           ctx.output.flags, region.unite(frameBox), engine};
        ImagePtr matte;
        {
            std::lock_guard<std::mutex> const lock(keptMutex_);
            if (kept_ && keptKey_ == key) matte = kept_;
        }
        if (!matte || matte->format != Image::kFormat_Float || matte->type != Image::kType_Host || !matte->data ||
            !matte->dod.contains(region) ||
            !(matte->channelMask == Image::kChannelMask_A || matte->channelMask == Image::kChannelMask_RGBA))
            return false;
        ops::NormalRow const how = ops::normalRowOf(composite, ctx.output.straightAlpha(), true, false);
        std::shared_ptr<Plane const> const plane = planeOf(matte);
        Pixel const c{p.color.r, p.color.g, p.color.b, 1.0f};
        float const colour[3] = {c.r, c.g, c.b};
        // The shortened arithmetic of shadeOpaqueBytes holds for plain colours and mattes, in
        // premultiplied compositing.
        bool const lanes = plane->plain && !how.preserveRGB && !how.useBackgroundAlpha && std::isfinite(how.mix) &&
                           std::isfinite(how.opacity) && [&] {
                               for (float const v : colour)
                                   if (!(v >= 0.0f && v <= std::numeric_limits<float>::max())) return false;
                               return true;
                           }();
        int const n = std::min(kit::kByteRun, region.width());
        ctx.image = nullptr;
        Parallel::forEachBand(region.y0, region.y1, [&](int first, int end) {
            alignas(32) float runs[3][4 * kit::kByteRun];
            for (int y = first; y < end; ++y)
                for (int x = region.x0; x < region.x1; x += n) {
                    int const width = std::min(n, region.x1 - x);
                    float const* const m = plane->at(y, x);
                    std::uint8_t const* const from = lanes ? bytes->inputBytes(x, y) : nullptr;
                    std::uint8_t* const to = from ? bytes->outputBytes(x, y) : nullptr;
                    int const done = to ? shadeOpaqueBytes(from, m, to, width, colour, how.opacity) : 0;
                    if (done == width) continue;
                    float* l = runs[0];
                    for (int i = done; i < width; ++i, l += 4) l[0] = c.r, l[1] = c.g, l[2] = c.b, l[3] = c.a * m[i];
                    bytes->readRow(x + done, y, width - done, runs[1]);
                    ops::alphaCompositeNormalRow(runs[0], runs[1], runs[2], width - done, how);
                    bytes->writeRow(x + done, y, width - done, runs[2], int(Image::ALPHA_STRAIGHT));
                }
        });
        return true;
    }

    // The kept matte's values, one float a pixel (its own rows when it has one channel), and
    // whether every one lies in [0, 1].
    struct Plane {
        ImagePtr matte;
        std::vector<float> values;  // when the matte has four channels
        bool plain = true;
        float const* at(int y, int x) const {
            if (values.empty()) return matte->row<float const>(y) + (x - matte->dod.x0);
            return values.data() + std::size_t(y - matte->dod.y0) * std::size_t(matte->dod.width()) + std::size_t(x - matte->dod.x0);
        }
    };
    std::shared_ptr<Plane const> planeOf(ImagePtr const& matte) const {
        {
            std::lock_guard<std::mutex> const lock(keptMutex_);
            if (plane_ && plane_->matte == matte) return plane_;
        }
        auto plane = std::make_shared<Plane>();
        plane->matte = matte;
        Box const d = matte->dod;
        int const channels = matte->channelMask == Image::kChannelMask_A ? 1 : 4;
        if (channels == 4) plane->values.resize(std::size_t(d.width()) * std::size_t(d.height()));
        for (int y = d.y0; y < d.y1; ++y) {
            float const* m = matte->row<float const>(y) + channels - 1;
            for (int x = d.x0; x < d.x1; ++x, m += channels) {
                plane->plain = plane->plain && *m >= 0.0f && *m <= 1.0f;
                if (channels == 4) plane->values[std::size_t(y - d.y0) * std::size_t(d.width()) + std::size_t(x - d.x0)] = *m;
            }
        }
        std::lock_guard<std::mutex> const lock(keptMutex_);
        plane_ = plane;
        return plane;
    }

    // The colour layer and its "Normal" blend in one pass of rows on the CPU, each row of the layer
    // made where the compositor's own rows read it (in the cache) instead of a frame of floats
    // written and read back: the same layer values (the colour, alpha 1 x M) and the same
    // compositor rows and settings the two children run, so the same bits. Null where the
    // children must run (another blend mode, the opacity at which the compositor hands the
    // background on, other engines or layouts). A background made for this render (`made`: the
    // blur's result) that nothing else holds and that covers the region alone is written where it
    // lies: the compositor's rows read each pixel of it before they write that pixel, so the bits
    // are those of a new frame, without one more 4K float frame to fault in and fill.
    static ImagePtr normalInOnePass(Params const& p, Engine& engine, Image const& matte, ImagePtr const& backgroundImage,
                                    bool made, EvalContext const& result, Box const& region) {
        Image const& background = *backgroundImage;
        ops::AlphaComposite::Params const composite{.opacity = p.opacity};
        float const opacity = composite.opacity * 0.01f;
        if (p.mode != int(kit::BlendMode::Normal) || opacity < 0.001f || engine.type() != Engine::kType_CPU ||
            region.isEmpty())
            return nullptr;
        auto floatRows = [&region](Image const& image, Image::ChannelMask mask) {
            return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
                   image.channelMask == mask && image.dod.contains(region) &&
                   !dynamic_cast<kit::StraightView const*>(&image);
        };
        if (!floatRows(background, Image::kChannelMask_RGBA) ||
            !(floatRows(matte, Image::kChannelMask_A) || floatRows(matte, Image::kChannelMask_RGBA)))
            return nullptr;
        ops::NormalRow const how = ops::normalRowOf(composite, result.output.straightAlpha(), true, kit::isStraight(background));
        Image::Descriptor const d{result.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::ALPHA_STRAIGHT, region};
        bool const inPlace = made && background.referenceCount() == 1 && !background.isShared() && !background.clMem &&
                             background.dod == region && background.size == d.size;
        ImagePtr const out = inPlace ? backgroundImage : engine.create(d, Image::kType_Engine);
        if (!out || !out->data) return nullptr;
        Pixel const c{p.color.r, p.color.g, p.color.b, 1.0f};
        int const channels = matte.channelMask == Image::kChannelMask_A ? 1 : 4, width = region.width();
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            thread_local std::vector<float> layer;
            layer.resize(std::size_t(width) * 4);
            float const* m = matte.row<float const>(y) + std::ptrdiff_t(region.x0 - matte.dod.x0) * channels + channels - 1;
            float* l = layer.data();
            for (int x = 0; x < width; ++x, l += 4, m += channels) l[0] = c.r, l[1] = c.g, l[2] = c.b, l[3] = c.a * *m;
            ops::alphaCompositeNormalRow(layer.data(), background.row<float const>(y) + std::ptrdiff_t(region.x0 - background.dod.x0) * 4,
                                         out->row<float>(y), width, how);
        });
        out->alphaType = d.alphaType;
        return out;
    }

    // What the matte depends on: the shape's parameters, the frame and the render's scales, the
    // box it is drawn over and the engine that holds it. The picture's pixels never reach it.
    struct MatteKey {
        ops::Vignette::Params shape;
        Size size;
        Point2D downsample;
        float pixelAspect = 1;
        std::uint32_t flags = 0;
        Box drawn;
        Engine const* engine = nullptr;

        bool operator==(MatteKey const&) const = default;
    };

    // The matte M over matteBox, from the shape drawn over the whole frame whatever the request,
    // so that every region of the frame gets the same shape. The shape and its inversion are the
    // same from frame to frame until something they depend on changes (a softness of 0.3 of the
    // frame height costs more than the rest of the effect), so on the CPU the inverted matte of
    // the whole drawn box is kept and each region takes its part; the matte handed out as the
    // "shape" output is a copy, never the kept one. Where only the colour layer reads it (no blur),
    // `readsWithin` hands on the kept matte itself (it reads the request's rows of it), so a
    // request of a few rows costs no copy of them.
    ImagePtr matteOver(InputContext const& in, EvalContext const& ctx, ImagePtr const& frame, Box const& matteBox,
                       bool shapeOnly, bool readsWithin) const {
        Engine* const engine = ctx.output.engine;
        Box const frameBox(0, 0, ctx.output.size.width, ctx.output.size.height);
        Box const drawn = matteBox.isEmpty() ? matteBox : matteBox.unite(frameBox);
        bool const keeps = !drawn.isEmpty() && engine->type() != Engine::kType_OpenCL;
        if (!keeps) return shapeOf(in, ctx, frame, drawn, matteBox);
        MatteKey const key{vignette_.read(in), ctx.output.size, ctx.output.downsample, ctx.output.pixelAspect,
                           ctx.output.flags, drawn, engine};
        ImagePtr whole;
        {
            std::lock_guard<std::mutex> const lock(keptMutex_);
            if (kept_ && keptKey_ == key) whole = kept_;
        }
        if (!whole) {
            whole = shapeOf(in, ctx, frame, drawn, drawn);
            std::lock_guard<std::mutex> const lock(keptMutex_);
            kept_ = whole;
            keptKey_ = key;
        }
        if (!shapeOnly && (whole->dod == matteBox || (readsWithin && whole->dod.contains(matteBox)))) return whole;
        Image::Descriptor d = whole->descriptor();
        d.dod = matteBox;
        ImagePtr const copy = engine->create(d, whole->type);
        engine->copyPadded(whole, copy, matteBox);
        return copy;
    }

    // The shape drawn over `drawn`, inverted over `box` (within it).
    ImagePtr shapeOf(InputContext const& in, EvalContext const& ctx, ImagePtr const& frame, Box const& drawn,
                     Box const& box) const {
        EvalContext shape = kit::childEval(ctx, drawn);
        vignette_(in).input(frame).run(shape);
        if (!shape.image) fail("the shape gave no matte");
        EvalContext inverted = kit::childEval(ctx, box);
        invert_(in).input(shape.image).run(inverted);
        if (!inverted.image) fail("the inverted shape gave no matte");
        return inverted.image;
    }

    Params snapshot(InputContext const& in) const {
        Params p = params(in);
        p.opacity = finite(p.opacity);
        p.blur = Point2D{finite(p.blur.x), finite(p.blur.y)};
        return p;
    }

    // The child that blurs for these settings.
    static Blurrer blurrerFor(Params const& p) {
        if (!p.slt) return Blurrer::Gaussian;
        SltSettings s;
        return sltSettings(p.blur, s) ? Blurrer::Slt : Blurrer::None;
    }

    // A pass of that child (not None) for these settings, over the parent's context when given.
    kit::Pass blurPass(Blurrer blurrer, Params const& p, InputContext const* in) const {
        if (blurrer == Blurrer::Gaussian) {
            if (in) return blur_(*in, {.size = p.blur});
            return blur_({.size = p.blur});
        }
        SltSettings s;
        sltSettings(p.blur, s);
        ops::SltBlur::Params const slt{
            .radius = s.radius, .radiusXY = s.radiusXY, .quality = ops::SltBlur::Quality::Pyramid};
        if (in) return sltBlur_(*in, slt);
        return sltBlur_(slt);
    }

    // What the input gives the output for the request: what the chosen blur reads.
    Box reads(Params const& p, OutputContext const& out) const {
        if (p.opacity == 0.0f && p.blur.x == 0.0f && p.blur.y == 0.0f) return out.roi;
        Blurrer const blurrer = blurrerFor(p);
        if (blurrer == Blurrer::None) return out.roi;
        return blurPass(blurrer, p, nullptr).reads(out, out.roi);
    }

    kit::Child<ops::AlphaToColor> alphaToColor_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::SltBlur> sltBlur_;
    kit::Child<ops::Vignette> vignette_{"vignette", true};  // every parameter forwarded as "vignette.*"
    // The inverted matte of the last shape drawn on the CPU, and what it was drawn for.
    mutable std::mutex keptMutex_;
    mutable ImagePtr kept_;
    mutable MatteKey keptKey_;
    mutable std::shared_ptr<Plane const> plane_;  // of the kept matte, for the band's bytes
};

kit::Registration<VyxVignetteOperator> const registration("Vyx Vignette", caps::kEngines);

}  // namespace
}  // namespace fxx::op_vyxVignette
