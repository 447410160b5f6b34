// The drawing, caching and compositing of the framing-mask operators (Masks.h).
#include "ops/geometry/Masks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/HashBuilder.h"
#include "image/ResourceManager.h"
#include "image/TextureCache.h"
#include "imaging/Scaler.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::masks {

namespace detail {
extern std::uint8_t const kLabelAtlas[];  // generated from resources/images/Masks/labels.pgm
}  // namespace detail

// One byte of coverage per atlas pixel, in rows of kAtlasWidth; Canvas::label scales it by the
// ink's alpha.
std::uint8_t const* labelAtlas() {
    return detail::kLabelAtlas;
}

// The rectangle a label occupies in the atlas, right and bottom exclusive: label 0 is 74 wide and
// 35 high. Labels 1 and 2 share one picture. An index outside the table gives an empty box, which
// Canvas::label takes as nothing to draw.
Box labelRect(std::int32_t label) {
    static Box const rects[] = {
        {2, 1, 76, 36},      {2, 38, 76, 73},     {2, 38, 76, 73},     {2, 75, 76, 110},
        {74, 75, 148, 110},  {149, 75, 223, 110}, {224, 75, 298, 110}, {2, 109, 76, 144},
        {81, 109, 155, 144}, {2, 143, 246, 173},  {2, 175, 246, 203},  {2, 208, 246, 236},
    };
    return label >= 0 && label < std::int32_t(std::size(rects)) ? rects[label] : Box();
}

namespace {

static_assert(Image::kFormat_UInt8 == 0);

// A colour component as a byte: 0 below 0 (and for NaN), 255 above 1, else rounded.
std::uint8_t toByte(float v) {
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // instead of reaching the integer cast.
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) return 255;
    // 0.5 gives floor(128.0) = 128, and 1 gives floor(255.5) = 255, so the cast cannot overflow.
    return std::uint8_t(std::floor(v * 255.0f + 0.5f));
}

// A colour in the canvas's byte order (B, G, R) with its alpha byte.
struct Ink {
    std::uint8_t c[3];
    std::uint8_t a;
};

Ink inkOf(float r, float g, float b, float a) {
    return Ink{{toByte(b), toByte(g), toByte(r)}, toByte(a)};
}

// Draws into an 8-bit, four-channel image whose data box starts at (0, 0), with row 0 as the top.
// Every call blends over what is already there, so the pixels must be cleared first and the order
// of calls shows in the result. The image is held by reference and must outlive the canvas.
class Canvas {
public:
    explicit Canvas(Image& image) : image_(image), w_(image.dod.x1), h_(image.dod.y1) {}

    // Blends the rectangle (right and bottom exclusive), clipped to the canvas, with the ink.
    void fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, Ink const& ink) {
        // Clipping happens in 64 bits, before the casts to int below, so rectangles reaching far
        // outside the canvas neither overflow nor address a pixel that does not exist.
        left = std::max<std::int64_t>(left, 0), top = std::max<std::int64_t>(top, 0);
        right = std::min<std::int64_t>(right, w_), bottom = std::min<std::int64_t>(bottom, h_);
        if (left >= right || top >= bottom) return;
        unsigned const A = ink.a, keep = 255 - A;
        for (std::int64_t y = top; y < bottom; ++y) {
            std::uint8_t* p = image_.pixel(int(left), int(y));
            for (std::int64_t x = left; x < right; ++x, p += 4) {
                // Integer blend that truncates: ink 255 at alpha 128 over 0 gives 255 * 128 / 255
                // = 128. Products stay within 255 * 255, and the result fits a byte.
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((ink.c[k] * A + p[k] * keep) / 255);
                p[3] = std::uint8_t((255 * A + p[3] * keep) / 255);
            }
        }
    }

    // A horizontal bar from a to b at row y and a vertical one from a to b at column x, of half-width k.
    void hbar(std::int64_t a, std::int64_t b, std::int64_t y, std::int64_t k, Ink const& ink) {
        // The bar is 2k thick and runs k past both ends, so bars meeting at a corner fill it
        // squarely: a = 10, b = 20, y = 5, k = 1 covers columns 9 to 20 and rows 4 to 5. With k =
        // 0 the rectangle has no height and nothing is drawn.
        fill(std::min(a, b) - k, y - k, std::max(a, b) + k, y + k, ink);
    }
    void vbar(std::int64_t a, std::int64_t b, std::int64_t x, std::int64_t k, Ink const& ink) {
        fill(x - k, std::min(a, b) - k, x + k, std::max(a, b) + k, ink);
    }

    // The label with its lower left corner at (x, y), clipped to the canvas: each pixel takes the
    // atlas pixel at the same place of the label.
    void label(std::int32_t index, std::int64_t x, std::int64_t y, Ink const& ink) {
        Box const r = labelRect(index);
        if (r.isEmpty()) return;
        std::int64_t const w = r.width(), h = r.height();
        std::int64_t const left = x, top = y - h;
        std::int64_t const x0 = std::max<std::int64_t>(left, 0), y0 = std::max<std::int64_t>(top, 0);
        std::int64_t const x1 = std::min<std::int64_t>(left + w, w_), y1 = std::min<std::int64_t>(top + h, h_);
        unsigned const A = ink.a;
        std::uint8_t const* atlas = labelAtlas();
        for (std::int64_t j = y0; j < y1; ++j) {
            // The atlas position keeps the clipped offset: a label placed at x = -10 starts at
            // canvas column 0 with the label's column 10.
            std::uint8_t const* cover =
                atlas + std::size_t(r.y0 + (j - top)) * kAtlasWidth + std::size_t(r.x0 + (x0 - left));
            std::uint8_t* p = image_.pixel(int(x0), int(j));
            for (std::int64_t i = x0; i < x1; ++i, ++cover, p += 4) {
                unsigned const E = *cover * A / 255;
                if (E == 0) continue;
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((p[k] * (255 - E) + ink.c[k] * E) / 255);
                p[3] = std::uint8_t((p[3] * (255 - E) + A * E) / 255);
            }
        }
    }

    // Swaps rows pairwise from the outside in; with an odd height the middle row stays, as for 5
    // rows 0 and 4, then 1 and 3 trade places.
    void flip() {
        std::size_t const bytes = std::size_t(w_) * 4;
        for (int r = 0; r < h_ / 2; ++r)
            std::swap_ranges(image_.pixel(0, r), image_.pixel(0, r) + bytes, image_.pixel(0, h_ - 1 - r));
    }

private:
    Image& image_;
    std::int32_t w_, h_;
};

}  // namespace

Style styleOf(StyleParams const& p) {
    Value const& t = p.reticleThickness;
    // A thickness that does not hold an integer counts as 0: the mask outlines keep their minimum
    // width, while safe-area marks and the centre cross vanish.
    std::int32_t const thickness = t.type() == Value::kType_Int || t.type() == Value::kType_UInt ? t.toInt() : 0;
    return Style{p.maskColor, Pixel{p.reticleColor.r, p.reticleColor.g, p.reticleColor.b, p.reticleOpacity / 100.0f},
                 thickness, p.aspectCenter};
}

ImagePtr drawCanvas(Layout const& layout, Style const& style, bool bottomOrigin) {
    std::int32_t const W = layout.size.width, H = layout.size.height;
    if (W <= 0 || H <= 0) return nullptr;
    Image::Descriptor const d{layout.size, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, W, H)};
    ImagePtr const image(new Image(d));
    for (int y = 0; y < H; ++y) std::memset(image->pixel(0, y), 0, std::size_t(W) * 4);
    Canvas canvas(*image);

    std::int64_t const t = style.thickness;
    Ink const reticle = inkOf(style.reticle.r, style.reticle.g, style.reticle.b, style.reticle.a);
    Ink const shadow = inkOf(0.0f, 0.0f, 0.0f, 0.5f * style.reticle.a);

    // All shading comes before any line or label, so that no area's shade dims the reticle of
    // another.
    for (MaskArea const& m : layout.masks) {  // shading outside each area
        if (!(m.opacity > 0.0f)) continue;
        Ink const shade = inkOf(style.maskColor.r, style.maskColor.g, style.maskColor.b, m.opacity);
        canvas.fill(0, 0, W, m.y0, shade);
        canvas.fill(0, m.y1, W, H, shade);
        // The side bands span only the area's own rows, since the two fills above already took the
        // full-width bands; overlapping them would blend the corners twice.
        canvas.fill(0, m.y0, m.x0, m.y1, shade);
        canvas.fill(m.x1, m.y0, W, m.y1, shade);
    }
    // Outlines are at least 2 pixels thick: t = 0 to 3 gives h = 1, t = 5 gives 2.
    std::int64_t const h = std::max<std::int64_t>(t, 2) / 2;
    for (MaskArea const& m : layout.masks) {  // outlines: top, right, bottom, left
        canvas.hbar(m.x0, m.x1, m.y0, h, reticle);
        canvas.vbar(m.y0, m.y1, m.x1, h, reticle);
        canvas.hbar(m.x0, m.x1, m.y1, h, reticle);
        canvas.vbar(m.y0, m.y1, m.x0, h, reticle);
    }
    // No minimum here, unlike the outlines: a thickness of 1 or less draws no marks and no cross.
    std::int64_t const k = t / 2;
    for (Box const& s : layout.safeAreas) {  // corner marks, then the centre ticks
        std::int64_t const x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
        // Marks are a tenth of the shorter side: a 1000 x 500 area gives L = 50, and ticks
        // reaching 25 to each side of the middle.
        std::int64_t const L = std::min((x1 - x0) / 10, (y1 - y0) / 10), half = L / 2;
        std::int64_t const xc = (x0 + x1) / 2, yc = (y0 + y1) / 2;
        canvas.hbar(x0, x0 + L, y0, k, reticle);
        canvas.vbar(y0, y0 + L, x0, k, reticle);
        canvas.hbar(x1 - L, x1, y0, k, reticle);
        canvas.vbar(y0, y0 + L, x1, k, reticle);
        canvas.hbar(x0, x0 + L, y1, k, reticle);
        canvas.vbar(y1 - L, y1, x0, k, reticle);
        canvas.hbar(x1 - L, x1, y1, k, reticle);
        canvas.vbar(y1 - L, y1, x1, k, reticle);
        canvas.hbar(xc - half, xc + half, y0, k, reticle);
        canvas.hbar(xc - half, xc + half, y1, k, reticle);
        canvas.vbar(yc - half, yc + half, x0, k, reticle);
        canvas.vbar(yc - half, yc + half, x1, k, reticle);
    }
    // The shadow, black at half the reticle's opacity, goes first and 2 pixels right and down, so
    // the label itself stays on top.
    auto label = [&](std::int32_t index, std::int64_t x, std::int64_t y) {
        canvas.label(index, x + 2, y + 2, shadow);
        canvas.label(index, x, y, reticle);
    };
    for (MaskArea const& m : layout.masks) label(m.label, m.x0 + t, m.y1 - t);
    for (LabelSpot const& l : layout.labels) label(l.label, l.x + t, l.y - t);
    if (style.centerCross) {
        // The arm length follows the smaller canvas side: 1920 x 1080 gives min(115, 64) / 2 = 32
        // pixels each way from the centre.
        std::int64_t const a = std::min(std::int64_t(float(W / 10) * 0.6f), std::int64_t(float(H / 10) * 0.6f)) / 2;
        for (Point const& c : layout.centers) {
            canvas.hbar(c.x - a, c.x + a, c.y, k, reticle);
            canvas.vbar(c.y - a, c.y + a, c.x, k, reticle);
        }
    }
    // Last, because everything above places rows from the top; the label glyphs turn over together
    // with the layout.
    if (bottomOrigin) canvas.flip();
    return image;
}

// Hashes the operator's name and then the values in order, so reordering them changes the key. An
// origin of 0 adds nothing and leaves the key of the values alone.
String digest(char const* op, std::vector<Value> const& values, std::int32_t origin) {
    HashBuilder hash;
    hash.add(ID(op));
    for (Value const& v : values) hash.add(v);
    if (origin != 0) hash.add(&origin, sizeof origin);
    return hash.hash().toString();
}

// The input is prepared first, so that the compositor starts from the request as the input left
// it. False means that the resulting domain is empty.
bool prepare(Compositor const& composite, Operator::InputContext const& in, Operator::OutputContext& out) {
    in.prepare(kit::kInputId, out);
    composite(in, {.straight = true}).prepareOp(kit::kOutputId, out);
    return !out.dod.isEmpty();
}

ImagePtr readyInput(char const* op, Operator::EvalContext& ctx) {
    return geometry::engineOf(op, ctx).ready(ctx.image);
}

// Calls `draw` with `closure` only when the cache has no canvas for this key and frame size, so
// whatever else the drawing depends on must be part of e.key. Without resources it draws every
// time. A null result, from an empty canvas size or from `draw`, is not cached and must not be
// passed to overlay, which dereferences the canvas.
ImagePtr cachedCanvas(Evaluation const& e, Operator::EvalContext const& ctx, ImagePtr (*draw)(void const*),
                      void const* closure) {
    if (e.canvasSize.width <= 0 || e.canvasSize.height <= 0) return nullptr;
    Size const frame = ctx.output.size;
    TextureCache* cache = ctx.output.resources ? &ctx.output.resources->textureCache() : nullptr;
    if (cache)
        if (ImagePtr hit = cache->get(e.key, frame, Image::ChannelMask(0))) return hit;
    ImagePtr canvas = draw(closure);
    if (cache && canvas) cache->insert(canvas, e.key, frame, Image::ChannelMask(0));
    return canvas;
}

void overlay(Evaluation const& e, Operator::InputContext const& in, Operator::EvalContext& ctx, ImagePtr const& input,
             ImagePtr canvas) {
    Engine& engine = geometry::engineOf(e.op, ctx);
    bool const ocl = engine.type() == Engine::kType_OpenCL;
    // Read from the image rather than from e.canvasSize, so a canvas that already has the frame's
    // size gets scale 1 and skips the stretch.
    Size const from = canvas->size;  // a cached copy may have been made for this frame already
    canvas = engine.ready(canvas);
    if (!ocl) canvas = engine.convert(canvas, Image::kFormat_Float, Image::ChannelMask(0));

    Size const frame = ctx.output.size;
    if (frame.width <= 0 || frame.height <= 0) {  // no frame to stretch the canvas to
        ctx.image = input;
        return;
    }
    Point2D const scale{float(frame.width) / float(from.width), float(frame.height) / float(from.height)};
    if (scale.x != 1.0f || scale.y != 1.0f) {
        // Stretched per axis onto the request within the input. The target keeps the canvas's
        // four channels (its alpha is what lays it over the input) in float.
        Box const box = ctx.output.roi.intersect(input->dod);
        Image::Descriptor const d{input->size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                  box};
        ImagePtr target = engine.create(d, Image::kType_Engine);
        // The step is the inverse scale, in canvas pixels per output pixel: a 960-wide canvas on a
        // 1920-wide frame has scale 2 and step 0.5.
        Point2D const step{1.0f / scale.x, 1.0f / scale.y}, offset{0.0f, 0.0f};
        if (ocl)
            geometry::launch(e.op, engine, "image.scale_bilinear", box, canvas, target, step, offset);
        else if (!box.isEmpty())
            Scaler::bilinear(*canvas, *target, box, step, offset);
        canvas = std::move(target);
    }
    (*e.composite)(in, {.straight = true}).input(ID("foreground"), canvas).input(ID("background"), input).run(ctx);
}

}  // namespace fxx::masks
