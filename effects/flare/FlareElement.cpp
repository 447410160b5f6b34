#include "effects/flare/FlareElement.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "effects/flare/Lanes.h"
#include "framework/PixelLanes.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx {

namespace {

using ImagePtr = FlareElement::ImagePtr;
using BlendMode = FlareElement::BlendMode;
using namespace kit::pixelmath;

struct Common {
    BlendMode blend = BlendMode::Screen;
};

kit::Decl<Common> const& common() {
    static kit::Decl<Common> const decl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("element", "Element"),
        kit::param("blend", kit::menu(BlendMode::Screen, FlareElement::blendModes()).setLabel("Blend"), &Common::blend),
    };
    return decl;
}

Engine& engineOf(Operator::EvalContext const& ctx, char const* op) {
    return kit::engineOf(op, ctx);
}

// Screen above 1 keeps the larger value rather than folding it back.
inline float screen(float f, float b) { return flare::maxOf(flare::maxOf(f, b), f + b - f * b); }
inline Pixel screen(Pixel const& f, Pixel const& b) {
    return Pixel{screen(f.r, b.r), screen(f.g, b.g), screen(f.b, b.b), screen(f.a, b.a)};
}

// The lays over a background eight pixels at a time, with the one-pixel rules' operations in their
// order (kit::lanes): maxOf lane by lane where it is an ordered pick or a pair of equal bits, and
// the one-pixel rule for every pixel of the eight where a lane holds a tie of zeros of two signs or
// a NaN, which maxOf hands to the library.
using Floats = kit::lanes::Floats;
using Quad = kit::lanes::Quad;
using Ints = std::int32_t __attribute__((vector_size(sizeof(Floats))));

[[gnu::always_inline]] inline void maxLanes(Floats const& x, Floats const& y, Ints& odd, Floats& out) {
    Ints const above = x > y, below = x < y, same = Ints(x) == Ints(y);
    odd |= ~(above | below | same);
    out = above ? x : y;
}
[[gnu::always_inline]] inline void screenLanes(Floats const& f, Floats const& b, Ints& odd, Floats& out) {
    Floats larger;
    maxLanes(f, b, odd, larger);
    maxLanes(larger, f + b - f * b, odd, out);
}
// The pixels of `odd`'s lanes of o made by the one-pixel rule from the lanes of p and q.
template <class One>
[[gnu::always_inline]] inline void oddPixels(Ints const& odd, Quad const& p, Quad const& q, Quad& o, One const& one) {
    for (int l = 0; l < kit::lanes::kLanes; ++l) {
        if (!odd[l]) continue;
        Pixel const v = one(Pixel{p.r[l], p.g[l], p.b[l], p.a[l]}, Pixel{q.r[l], q.g[l], q.b[l], q.a[l]});
        o.r[l] = v.r, o.g[l] = v.g, o.b[l] = v.b, o.a[l] = v.a;
    }
}
// Two layers by the one-pixel rule, eight pixels at a time by `four` where the lanes run.
template <class Four, class One>
void layBoth(char const* op, Image& out, Box const& box, Four const& four, One const& one, ImagePtr const& a,
             ImagePtr const& b) {
    if (flare::lanesOn())
        kit::lanes::mapLayerQuads(op, out, box, four, one, kit::pixelsOf(a), kit::pixelsOf(b));
    else
        kit::mapLayers(op, out, box, one, kit::pixelsOf(a), kit::pixelsOf(b));
}

// flare::straightenedPremultiplied's operations on one pixel: each colour divided by the alpha and
// multiplied by it again, the alpha kept; all +0 where the alpha is below 0.0001 or NaN.
inline Pixel straightenedPixel(Pixel const& p) {
    if (!(p.a >= 0.0001f)) return Pixel{0.0f, 0.0f, 0.0f, 0.0f};
    return Pixel{p.r / p.a * p.a, p.g / p.a * p.a, p.b / p.a * p.a, p.a};
}
// The same on eight pixels, lane by lane (the lanes straightenPremultiplyLanes takes, in vectors
// of one channel).
[[gnu::always_inline]] inline Quad straightenedQuad(Quad const& q) {
    Ints const kept = q.a >= 0.0001f;  // false for NaN
    Floats const zero{};
    return Quad{kept ? q.r / q.a * q.a : zero, kept ? q.g / q.a * q.a : zero, kept ? q.b / q.a * q.a : zero,
                kept ? q.a : zero};
}

// layBoth with the layer `kUnder` (0 for a, 1 for b) straightened and premultiplied again as each
// pixel is read, where `straightens` says so: the lay of straightenedPremultiplied(that layer)
// without the pass that makes it.
template <int kUnder, class Four, class One>
void layOverStraightened(char const* op, Image& out, Box const& box, Four const& four, One const& one, ImagePtr const& a,
                         ImagePtr const& b, bool straightens) {
    if (!straightens) return layBoth(op, out, box, four, one, a, b);
    auto const four2 = [four](Quad const& p, Quad const& q, Quad& o) LANES_INLINE {
        if constexpr (kUnder == 0)
            four(straightenedQuad(p), q, o);
        else
            four(p, straightenedQuad(q), o);
    };
    auto const one2 = [one](Pixel p, Pixel q) {
        if constexpr (kUnder == 0)
            return one(straightenedPixel(p), q);
        else
            return one(p, straightenedPixel(q));
    };
    layBoth(op, out, box, four2, one2, a, b);
}

}  // namespace

StringList FlareElement::blendModes() {
    static StringList const items{String("Add"), String("Screen")};
    return items;
}

FlareElement::BlendMode FlareElement::readBlend(InputContext const& in, char const* op) { return common().read(in, op).blend; }

bool FlareElement::init(InitContext& ctx) {
    fill_.init(ctx);
    common().declare(ctx);
    return true;
}

bool FlareElement::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    if (output == kit::kOutputId) in.prepare(kit::kInputId, out);
    if (out.dod.isEmpty()) {
        out.dod = Box::infiniteBox();
        out.channelMask = Image::kChannelMask_RGBA;
    }
    return Operator::prepare(output, in, out);
}

bool FlareElement::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    if (output == kit::kOutputId) {
        in.eval(kit::kInputId, ctx);
        if (ctx.image) {
            Engine& engine = engineOf(ctx, identifier());
            // An element that reads its background only by rows straightens and premultiplies
            // each row again as it reads it: the one-pass conversion's operations without its copy.
            ImagePtr const given = engine.ready(ctx.image);
            if (flare::straightensAsRead() && premultipliesBackground(ctx.output) && given &&
                flare::straightensAsItLays(engine, *given) && readsBackgroundByRows(in)) {
                ctx.image = given;
                renderStraightening(in, ctx);
                return true;
            }
            // The render premultiplies what it is given: both conversions in one pass, same bits.
            ctx.image = premultipliesBackground(ctx.output) ? flare::straightenedPremultiplied(engine, given)
                                                           : engine.straighten(given);
        }
    } else {
        ctx.image = nullptr;
    }
    render(in, ctx);
    return true;
}

ImagePtr FlareElement::backgroundOf(ImagePtr const& input, EvalContext& ctx) const {
    if (!input) return nullptr;
    Engine& engine = engineOf(ctx, identifier());
    bool const premultiplied = premultipliesBackground(ctx.output);
    ImagePtr const given = premultiplied ? flare::straightenedPremultiplied(engine, engine.ready(input))
                                         : engine.straighten(engine.ready(input));
    // What render does with the background it is handed.
    ImagePtr const background = engine.ready(given);
    return premultiplied ? engine.premultiply(background) : background;
}

void FlareElement::evalLaid(InputContext const& in, ImagePtr const& alone, EvalContext& ctx) const {
    BlendMode const mode = readBlend(in, identifier());
    // Where backgroundOf would straighten and premultiply the input in a pass of its own
    // (flare::straightenedPremultiplied's), the lay does it as it reads each pixel: the same
    // operations on the same pixels without the band's copy.
    in.eval(kit::kInputId, ctx);
    ImagePtr const given = ctx.image;
    Engine& engine = engineOf(ctx, identifier());
    bool const straightens =
        flare::straightensAsRead() && given && premultipliesBackground(ctx.output) && flare::straightensAsItLays(engine, *given);
    ImagePtr const background = straightens ? given : backgroundOf(given, ctx);
    ctx.image = alone;
    // The band within the background is the element's to lay, whatever part of it the image alone
    // holds (the image the whole region's when it is not cut).
    if (background) layOver(background, ctx, mode, ctx.output.roi.intersect(background->dod), straightens);
}

namespace {
// The box where both layers of a lay are taken to have pixels: where both have them within the
// request, or the cover given within it (each layer transparent black outside its data box).
Box layBox(Box const& roi, Box const& top, Box const& under, Box const& cover) {
    if (cover.isEmpty()) return roi.intersect(top).intersect(under);
    return roi.intersect(cover.unite(top.intersect(under)));
}
}  // namespace

void FlareElement::layColorized(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover,
                                bool straightens) const {
    if (!background || !ctx.image) return;
    char const* const op = identifier();
    Engine& engine = engineOf(ctx, op);
    ImagePtr const f = engine.ready(ctx.image);
    ImagePtr const bg = engine.ready(background);
    Box const box = layBox(ctx.output.roi, f->dod, bg->dod, cover);
    Image::Descriptor const d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                              Image::alphaFor(bg->channelMask, straightens ? Image::ALPHA_PREMULT : bg->alphaType), box};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    ctx.image = out;
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) kit::fail(op, "laying a coloured image over a band runs on the CPU only");
    // colorize's own sums, with the colour times the intensity already made.
    if (mode == BlendMode::Add) {
        auto const one = [](Pixel b, Pixel c) { return b + c; };
        layOverStraightened<0>(op, *out, box, [](Quad const& b, Quad const& c, Quad& o) LANES_INLINE {
            o.r = b.r + c.r, o.g = b.g + c.g, o.b = b.b + c.b, o.a = b.a + c.a;
        }, one, bg, f, straightens);
    } else {
        auto const one = [](Pixel b, Pixel c) { return screen(c, b); };
        layOverStraightened<0>(op, *out, box, [one](Quad const& b, Quad const& c, Quad& o) LANES_INLINE {
            Ints odd{};
            screenLanes(c.r, b.r, odd, o.r);
            screenLanes(c.g, b.g, odd, o.g);
            screenLanes(c.b, b.b, odd, o.b);
            screenLanes(c.a, b.a, odd, o.a);
            oddPixels(odd, b, c, o, one);
        }, one, bg, f, straightens);
    }
}

void FlareElement::blend(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover,
                         bool straightens) const {
    if (!background || !ctx.image) return;
    char const* const op = identifier();
    Engine& engine = engineOf(ctx, op);
    ImagePtr const fg = engine.ready(ctx.image);
    ImagePtr const bg = engine.ready(background);
    Box const box = layBox(ctx.output.roi, fg->dod, bg->dod, cover);
    Image::Descriptor const d{bg->size, Image::kFormat_Float, bg->channelMask,
                              Image::alphaFor(bg->channelMask, straightens ? Image::ALPHA_PREMULT : bg->alphaType), box};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    ctx.image = out;
    if (box.isEmpty()) return;
    if (straightens && engine.type() != Engine::kType_CPU) kit::fail(op, "a background straightened as it is laid is the CPU's");
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(op, engine, "flare.blend")).args(fg, bg, out, std::int32_t(mode)).execute(box);
        return;
    }
    // The alpha of either mode is the screen of the two alphas (the kernel clamps their sum for Add).
    if (mode == BlendMode::Add) {
        auto const one = [](Pixel f, Pixel b) { return Pixel{f.r + b.r, f.g + b.g, f.b + b.b, f.a + b.a - f.a * b.a}; };
        layOverStraightened<1>(op, *out, box, [](Quad const& f, Quad const& b, Quad& o) LANES_INLINE {
            o.r = f.r + b.r, o.g = f.g + b.g, o.b = f.b + b.b, o.a = f.a + b.a - f.a * b.a;
        }, one, fg, bg, straightens);
    } else {
        auto const one = [](Pixel f, Pixel b) {
            Pixel s = screen(f, b);
            s.a = f.a + b.a - f.a * b.a;
            return s;
        };
        layOverStraightened<1>(op, *out, box, [one](Quad const& f, Quad const& b, Quad& o) LANES_INLINE {
            Ints odd{};
            screenLanes(f.r, b.r, odd, o.r);
            screenLanes(f.g, b.g, odd, o.g);
            screenLanes(f.b, b.b, odd, o.b);
            o.a = f.a + b.a - f.a * b.a;
            oddPixels(odd, f, b, o, one);
        }, one, fg, bg, straightens);
    }
}

void FlareElement::colorize(ImagePtr const& background, EvalContext& ctx, Pixel const& color, BlendMode mode,
                           Box const& cover) const {
    char const* const op = identifier();
    if (!ctx.image) kit::fail(op, "colorize needs the element's intensity image");
    Engine& engine = engineOf(ctx, op);
    ImagePtr const m = engine.ready(ctx.image);
    ImagePtr const bg = background ? engine.ready(background) : nullptr;
    Box box = ctx.output.roi.intersect(m->dod);
    if (bg) box = layBox(ctx.output.roi, m->dod, bg->dod, cover);
    // The colour and the background are in the working form, so the result is too (marking it
    // straight would have the next element multiply its colour by alpha a second time).
    Image::AlphaType const alpha = bg ? Image::alphaFor(bg->channelMask, bg->alphaType)
                                      : ctx.output.straightAlpha() ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT;
    Image::Descriptor const d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, box};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    ctx.image = out;
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(op, engine, "flare.colorize"))
            .args(bg ? bg : m, m, out, std::int32_t(flare::blendCode(bg != nullptr, mode)), color)
            .execute(box);
        return;
    }
    if (!bg)
        kit::mapLayers(op, *out, box, [color](float v) { return color * v; }, kit::channelOf(m, 0));
    else if (mode == BlendMode::Add)
        kit::mapLayers(op, *out, box, [color](Pixel b, float v) { return b + color * v; }, kit::pixelsOf(bg),
                       kit::channelOf(m, 0));
    else
        kit::mapLayers(op, *out, box, [color](Pixel b, float v) { return screen(color * v, b); }, kit::pixelsOf(bg),
                       kit::channelOf(m, 0));
}

namespace flare {

bool straightensAsItLays(Engine const& engine, Image const& image) {
    return engine.type() == Engine::kType_CPU && image.data && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA && !image.dod.isEmpty() &&
           (image.alphaType == Image::ALPHA_PREMULT || image.alphaType == Image::ALPHA_UNKNOWN);
}

ImagePtr straightenedPremultiplied(Engine& engine, ImagePtr const& image) {
    if (!image || !straightensAsItLays(engine, *image)) return engine.premultiply(engine.straighten(image));
    Box const box = image->dod;
    Image::Descriptor const d{image->size, image->format, image->channelMask, Image::ALPHA_PREMULT, box};
    ImagePtr const result = engine.create(d, Image::kType_Engine);
    if (!result || !result->data) return engine.premultiply(engine.straighten(image));
    int const width = box.width();
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        straightenedRow(reinterpret_cast<float const*>(image->pixel(box.x0, y)),
                        reinterpret_cast<float*>(result->pixel(box.x0, y)), width);
    });
    result->alphaType = Image::ALPHA_PREMULT;
    return result;
}

void straightenedRow(float const* s, float* o, int pixels) {
    int x = 0;
    if (lanesOn()) {
        x = straightenPremultiplyLanes(s, o, pixels);
        s += 4 * x, o += 4 * x;
    }
    for (; x < pixels; ++x, s += 4, o += 4) {
        float const a = s[3];
        if (!(a >= 0.0001f)) {  // what straightening cannot divide is all +0 (NaN too)
            o[0] = o[1] = o[2] = o[3] = 0.0f;
            continue;
        }
        for (int c = 0; c < 3; ++c) o[c] = s[c] / a * a;
        o[3] = a;
    }
}

boost::intrusive_ptr<Buffer> uploadRecords(char const* op, Engine& engine, void const* data, std::size_t bytes) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail(op, "triangle records go to the OpenCL engine only");
    if (bytes == 0) kit::fail(op, "no records to upload");
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(bytes, CL_MEM_READ_ONLY);
    cl_int const status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(op) + ": clEnqueueWriteBuffer");
    return buffer;
}

kit::Pass Softener::pass(char const* op, Operator::InputContext const& in, float size) const {
    if (!blur_.exists()) kit::fail(op, "the building block \"blur\" is not available");
    return blur_(in, {.size = Point2D{size, size}});
}

bool Softener::prepare(char const* op, Operator::InputContext const& in, Operator::OutputContext& out, float size) const {
    Box const roi = out.roi;
    pass(op, in, size).prepareOp(kit::kOutputId, out);
    out.roi = roi;
    return true;
}

Box Softener::reach(char const* op, Operator::InputContext const& in, float size, Box const& box,
                    Operator::OutputContext const& out) const {
    if (size == 0.0f || box.isEmpty()) return box;
    return pass(op, in, size).reads(out, box);
}

void Softener::soften(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx,
                      ImagePtr const& image, float size) const {
    pass(op, in, size).input(image).run(ctx);
}

Box drawnRegion(Operator::OutputContext const& out, Image const* background) {
    if (!out.roi.isInfinite()) return out.roi;
    if (background) return background->dod;
    return Box(0, 0, out.size.width, out.size.height);
}

PastLay::PastLay(Beyond const& beyond, float const (&past)[4], bool screen, int x0, int x1)
    : beyond_(beyond), past_{past[0], past[1], past[2], past[3]}, screen_(screen), x0_(x0), x1_(x1) {
    if (beyond_.on())
        for (int x = x0; x < x1; ++x) row_.insert(row_.end(), past, past + 4);
}

bool PastLay::row(float qy, float const* b, float*& o, int& x0, int& x1) const {
    if (!beyond_.on() || !b) return false;
    if (beyond_.row(qy)) {
        lay(b, o, x0_, x1_);
        return true;
    }
    lay(b, o, x0_, beyond_.first());
    lay(b, o, beyond_.last(), x1_);
    x0 = beyond_.first(), x1 = beyond_.last();
    o += std::ptrdiff_t(x0 - x0_) * 4;
    return false;
}

void PastLay::lay(float const* b, float* o, int x0, int x1) const {
    std::ptrdiff_t const at = std::ptrdiff_t(x0 - x0_) * 4;
    int const done = lanesOn() ? layLanes(b + at, row_.data() + at, screen_, o + at, x1 - x0) : 0;
    for (int x = x0 + done; x < x1; ++x) {
        std::ptrdiff_t const i = std::ptrdiff_t(x - x0_) * 4;
        layPixel(b + i, past_, screen_, o + i);
    }
}

namespace {
std::atomic<bool> gCutsBlurs{true};
std::atomic<bool> gStraightensAsRead{true};
}  // namespace

bool straightensAsRead() { return gStraightensAsRead.load(std::memory_order_relaxed); }
bool setStraightensAsRead(bool on) { return gStraightensAsRead.exchange(on); }

bool cutsBlurs() { return gCutsBlurs.load(std::memory_order_relaxed); }
bool setCutsBlurs(bool cut) { return gCutsBlurs.exchange(cut); }

Box drawnBox(Image const& image, Box const& box) {
    Box const within = box.intersect(image.dod);
    if (within.isEmpty() || !image.data) return Box();
    std::size_t const bytes = std::size_t(within.width()) * std::size_t(image.pixelBytes);
    std::mutex lock;
    Box found;
    Parallel::forEachBand(within.y0, within.y1, [&](int first, int end) {
        Box mine;
        for (int y = first; y < end; ++y) {
            std::uint8_t const* row = image.pixel(within.x0, y);
            std::size_t lo = 0, hi = bytes;
            auto const zeroWord = [row](std::size_t at) {
                std::uint64_t w;
                std::memcpy(&w, row + at, sizeof w);
                return w == 0;
            };
            while (lo + 8 <= hi && zeroWord(lo)) lo += 8;
            while (lo < hi && row[lo] == 0) ++lo;
            if (lo == hi) continue;
            while (hi - lo >= 8 && zeroWord(hi - 8)) hi -= 8;
            while (row[hi - 1] == 0) --hi;
            int const pixel = image.pixelBytes;
            Box const span(within.x0 + int(lo / std::size_t(pixel)), y, within.x0 + int((hi - 1) / std::size_t(pixel)) + 1, y + 1);
            mine = mine.unite(span);
        }
        if (mine.isEmpty()) return;
        std::lock_guard const hold(lock);
        found = found.unite(mine);
    });
    return found;
}

Image::Descriptor elementDescriptor(Operator::OutputContext const& out, Box const& box) {
    return Image::Descriptor{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                             out.straightAlpha() ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT, box};
}

}  // namespace flare
}  // namespace fxx
