// "swishPan", the Swish Pan: fxx::SwishPan (SwishPan.h) on the roll of SwishRoll.h.
//
// Engines: every picture step runs in a child on the evaluation's engine ("dve", "alphaComposite",
// "fill", "directionalBlur", "colorCorrect"); CPU and OpenCL agree within those children's
// tolerances (1e-4 of full scale on float pictures with the blur, 1e-5 without).
#include "transitions/pans/SwishPan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "ops/composite/compositeRows.h"
#include "ops/geometry/DVE.h"
#include "image/Engine.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/pans/SwishRoll.h"

namespace fxx {

namespace {

ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);

struct NoParams {};

// Declared before the directions.
kit::Decl<NoParams> const& headDecl() {
    static kit::Decl<NoParams> const decl{
        kit::param("background", ParamDef::input(ID("background")).setLabel(String("Layer to Reveal"))),
        kit::param("percentDone", ParamDef(50.0, 0.0, 100.0, ParamDef::kFlag_ReportChanges)
                                      .setLabel(String("Percent Done"))
                                      .setHint("the completion, percent, in the Manual animation mode")),
    };
    return decl;
}

using PanValues = SwishPan::PanValues;

// The strip parameters after the directions, with the defaults a subclass may override.
kit::Decl<PanValues> stripDecl(PanValues const& d) {
    return kit::Decl<PanValues>{
        kit::param("rollSpeed",
                   ParamDef(d.rollSpeed, 1, 10)
                       .setLabel(String("Roll Speed"))
                       .setHint("how many times each clip repeats along the strip that rolls past"),
                   &PanValues::rollSpeed),
        kit::param("separation",
                   ParamDef(d.separation, 0.0f, 100.0f)
                       .setLabel(String("Separation"))
                       .setHint("percent of a frame left as a gap between the clips on the strip"),
                   &PanValues::separation),
        kit::param("useColoredBackground",
                   ParamDef::boolean(d.useColoredBackground, ParamDef::kFlag_ReportChanges)
                       .setLabel(String("Use Colored Background")),
                   &PanValues::useColoredBackground),
        kit::param("backgroundColor", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel(String("Background Color")),
                   &PanValues::backgroundColor),
        kit::param("expandEdge", ParamDef::boolean(d.expandEdge).setLabel(String("Expand Edge")), &PanValues::expandEdge),
    };
}

// What every render reads (the pan's own defaults: a value is always there when declared).
kit::Decl<PanValues> const& readDecl() {
    static kit::Decl<PanValues> const decl = stripDecl(PanValues{});
    return decl;
}

StringList const& hiddenBlurParams() {
    static StringList const ids{String("angle"),  String("scaleX"), String("scaleY"), String("scaleR"),
                                String("scaleG"), String("scaleB"), String("scaleA"), String("premultiply")};
    return ids;
}

// The frame: the box of the output size.
Box frameBox(Operator::OutputContext const& out) { return Box(0, 0, out.size.width, out.size.height); }

// Where a picture with data box `dod`, moved by `shift` frame units of a frame of `frame` pixels,
// has pixels that are not transparent black: its moved box, widened by the resampling filter's
// reach and one pixel for the rounding of a fractional move.
Box movedBox(Box const& dod, Point2D shift, Size frame) {
    double const dx = double(shift.x) * frame.width, dy = double(shift.y) * frame.height;
    int const reach = DVE::kFilterReach + 1;
    return Box(std::int32_t(std::floor(dod.x0 + dx)), std::int32_t(std::floor(dod.y0 + dy)),
               std::int32_t(std::ceil(dod.x1 + dx)), std::int32_t(std::ceil(dod.y1 + dy)))
        .grown(reach, reach);
}

using ImagePtr = boost::intrusive_ptr<Image>;

std::atomic<bool> canvasRowsOn{true};

// One element as "dve" hands it on when it moves the clip by whole pixels on the CPU: the clip's
// pixels at (x - dx, y - dy), transparent black elsewhere; `straight` as the composite reads its
// alpha state (the clip itself when it does not move, else a copy marked premultiplied).
struct Moved {
    Image const* clip;
    int dx, dy;
    bool straight;
};

// A float RGBA host picture, premultiplied or opaque, with pixels: what the rows below read in place.
bool readsInPlace(Image const& image) {
    return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA &&
           (image.alphaType == Image::ALPHA_PREMULT || image.alphaType == Image::ALPHA_OPAQUE) && !image.dod.isEmpty() &&
           !dynamic_cast<kit::StraightView const*>(&image);
}

// The whole-pixel move of `shift` frame units of a frame of `frame` pixels, when it is one.
bool wholePixels(Point2D shift, Size frame, int& dx, int& dy) {
    double const x = double(shift.x) * frame.width, y = double(shift.y) * frame.height;
    if (x != std::trunc(x) || y != std::trunc(y) || std::fabs(x) > 1e8 || std::fabs(y) > 1e8) return false;
    dx = int(x), dy = int(y);
    return true;
}

// A pixel's bits (float RGBA).
struct PixelBits {
    std::uint32_t r, g, b, a;
};
PixelBits bitsOf(float const* p) {
    PixelBits q;
    std::memcpy(&q, p, sizeof q);
    return q;
}
// Opaque with plain colours: alpha exactly one, colours finite and of positive sign (not -0).
bool plainOpaque(PixelBits const& p) { return p.a == 0x3F800000u && p.r < 0x7F800000u && p.g < 0x7F800000u && p.b < 0x7F800000u; }
// Transparent black: +0 in every channel.
bool clearPixel(PixelBits const& p) { return (p.r | p.g | p.b | p.a) == 0; }

// n pixels of `fg` laid over `bg` into `out` as ops::alphaCompositeNormalRow lays them, with the
// pixels where one layer is transparent black and the other opaque with plain colours copied from
// the opaque one: there the compositor's premultiplied arithmetic gives that pixel to the bit
// (every straightening and premultiplying divides or multiplies by one or leaves +0, every product
// in the composite and the two mixes is by 0 or 1 or of +0, and every sum adds +0), for any finite
// mix; a transparent foreground at any finite opacity, an opaque one at full opacity without the
// background's alpha. Straight compositing (preserveRGB) always composites. `out` may be `fg`.
// A laid canvas is mostly such pixels: a clip beside transparent black, or the canvas so far beside
// a clip's rows of zeros.
void layNormalRow(float const* fg, float const* bg, float* out, int n, ops::NormalRow const& how) {
    bool const finite = std::isfinite(how.opacity) && std::isfinite(how.mix) && !how.preserveRGB;
    bool const fgKept = finite && how.opacity == 1.0f && !how.useBackgroundAlpha;
    // 0: the compositor's; 1: the foreground's pixel; 2: the background's.
    auto taken = [&](int i) {
        if (!finite) return 0;
        PixelBits const f = bitsOf(fg + 4 * std::ptrdiff_t(i)), b = bitsOf(bg + 4 * std::ptrdiff_t(i));
        if (clearPixel(f) && plainOpaque(b)) return 2;
        if (fgKept && clearPixel(b) && plainOpaque(f)) return 1;
        return 0;
    };
    int i = 0, kind = n > 0 ? taken(0) : 0;
    while (i < n) {
        // Each pixel's kind is found once: the one that ends a run starts the next.
        int j = i + 1, next = kind;
        while (j < n && (next = taken(j)) == kind) ++j;
        std::ptrdiff_t const at = 4 * std::ptrdiff_t(i);
        std::size_t const bytes = std::size_t(j - i) * 4 * sizeof(float);
        if (kind == 0) ops::alphaCompositeNormalRow(fg + at, bg + at, out + at, j - i, how);
        else if (float const* from = kind == 1 ? fg : bg; from != out) std::memcpy(out + at, from + at, bytes);
        i = j;
        kind = next;
    }
}

// The canvas over `canvas` as the children lay it (each element placed by "dve", then laid under
// the canvas so far by "alphaComposite" at Normal, the first under a transparent canvas of the
// clips' alpha state `blankStraight`), made in one pass of rows while they are in the cache: the
// compositor's own rows over the clips' rows read in place (a whole-pixel move copies pixels, so
// the placed element is the clip's row, moved), the same bits.
// With `premultiplied` the canvas comes premultiplied as the engine premultiplies it (colour times
// alpha), for a reader that premultiplies it first.
ImagePtr layRows(Engine& engine, std::vector<Moved> const& moved, Image::Descriptor const& canvas, bool blankStraight,
                 bool straightOutput, bool premultiplied) {
    Image::Descriptor d = canvas;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = premultiplied ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT;  // the compositor gives straight
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data || out->type != Image::kType_Host) return nullptr;
    ops::AlphaComposite::Params const normal{.mode = kit::BlendMode::Normal};
    std::vector<ops::NormalRow> how;
    for (std::size_t k = 0; k < moved.size(); ++k)
        how.push_back(ops::normalRowOf(normal, straightOutput, k == 0 ? blankStraight : true, moved[k].straight));
    Box const& box = d.dod;
    int const width = box.width();
    std::vector<float> const zeros(std::size_t(width) * 4, 0.0f);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* const row = out->row<float>(y);
        for (std::size_t k = 0; k < moved.size(); ++k) {
            Moved const& m = moved[k];
            Box const& c = m.clip->dod;
            // The element's columns on this row (none off its rows), within the canvas.
            int x0 = box.x0, x1 = box.x0;
            if (y - m.dy >= c.y0 && y - m.dy < c.y1) {
                x0 = std::clamp(c.x0 + m.dx, box.x0, box.x1);
                x1 = std::clamp(c.x1 + m.dx, x0, box.x1);
            }
            float const* const under = k == 0 ? zeros.data() : row;
            auto lay = [&](int from, int to, float const* element) {
                if (from >= to) return;
                std::ptrdiff_t const at = std::ptrdiff_t(from - box.x0) * 4;
                layNormalRow(under + at, element, row + at, to - from, how[k]);
            };
            if (k == 0) {
                // Nothing over nothing composes to transparent black (+0 in every channel).
                std::fill(row, row + std::ptrdiff_t(x0 - box.x0) * 4, 0.0f);
                std::fill(row + std::ptrdiff_t(x1 - box.x0) * 4, row + std::ptrdiff_t(width) * 4, 0.0f);
            } else {
                lay(box.x0, x0, zeros.data());
                lay(x1, box.x1, zeros.data());
            }
            if (x0 < x1)
                lay(x0, x1, m.clip->row<float const>(y - m.dy) + std::ptrdiff_t(x0 - m.dx - c.x0) * 4);
        }
        if (premultiplied)
            for (float* p = row; p < row + std::ptrdiff_t(width) * 4; p += 4) {
                float const a = p[3];
                p[0] *= a, p[1] *= a, p[2] *= a;
            }
    });
    return out;
}

// The canvas of layRows when every drawn element moves by whole pixels and every clip is read in
// place, over the canvas `canvas` describes (the clips' layout; its alpha state the transparent
// canvas's), for a request `out`; null where the children must lay it.
ImagePtr canvasInRows(std::vector<SwishRollElement> const& elements, SwishRoll const& roll, float t,
                      Image::Descriptor const& canvas, Operator::OutputContext const& out, Engine& engine,
                      bool premultiplied) {
    if (!SwishPan::canvasRows() || engine.type() != Engine::kType_CPU || out.straightAlpha() ||
        canvas.format != Image::kFormat_Float || canvas.channelMask != Image::kChannelMask_RGBA)
        return nullptr;
    std::vector<Moved> moved;
    for (SwishRollElement const& e : elements) {
        if (!e.image || !e.render) continue;
        Image const& clip = *e.image;
        int dx = 0, dy = 0;
        if (!readsInPlace(clip) || !wholePixels(roll.preCompShift(e, t), out.size, dx, dy)) return nullptr;
        // Unmoved, "dve" hands the clip itself on where the canvas holds it, else a copy of its
        // pixels over the canvas, marked premultiplied.
        bool const still = dx == 0 && dy == 0;
        moved.push_back(Moved{&clip, dx, dy, still && canvas.dod.contains(clip.dod) && kit::isStraight(clip)});
    }
    if (moved.empty()) return nullptr;
    Image::Descriptor d = canvas;
    d.size = out.size;  // the compositor's output is the request's size; eval sizes the canvas
    bool const blankStraight = canvas.alphaType == Image::ALPHA_OPAQUE || canvas.alphaType == Image::ALPHA_STRAIGHT;
    return layRows(engine, moved, d, blankStraight, out.straightAlpha(), premultiplied);
}

// With "expandEdge", for a request `request` shifted by `m` pixels onto the frame, where the
// feature runs on the canvas (`canvas` its context, its domain the whole canvas): where the shifted
// request reads it (`featured`); and `drawn`, where the feature reads the canvas, which is laid
// there alone (about a frame and the blur's reach, of a canvas two frames and a gap long): nothing
// beyond it reaches the frame.
void featureBoxes(SwishPan const& pan, Operator::InputContext const& in, Operator::OutputContext const& canvas, Box const& request,
                  Point2D m, Box& featured, Box& drawn) {
    Matrix back;
    back.translate(Point4D{-m.x, -m.y, 0, 0});
    featured = (back * request).grown(DVE::kFilterReach, DVE::kFilterReach).intersect(canvas.dod);
    drawn = featured.isEmpty() ? canvas.dod : pan.featureReads(in, canvas, featured).unite(featured).intersect(canvas.dod);
    if (drawn.isEmpty()) drawn = canvas.dod;
}

// "panDirection"; a value outside the menu pans left.
struct Direction {
    Transition::PanDirection direction = Transition::kPan_Left;
};
kit::Decl<Direction> const& directionRow() {
    static kit::Decl<Direction> const row{
        kit::menuOr("panDirection",
                    kit::menu(Transition::kPan_Left, Transition::panDirectionList()).setLabel(String("Pan Direction")),
                    &Direction::direction, Transition::kPan_Left),
    };
    return row;
}

}  // namespace

SwishPan::SwishPan(char const* name) : Transition(name) {}

bool SwishPan::canvasRows() { return canvasRowsOn.load(std::memory_order_relaxed); }
void SwishPan::setCanvasRows(bool on) { canvasRowsOn.store(on, std::memory_order_relaxed); }

SwishPan::~SwishPan() = default;

UiDefinition const* SwishPan::uiDef() const {
    static PanInOutOverlay::UiDef const definition;
    return &definition;
}

// ---- declarations ----

bool SwishPan::init(InitContext& ctx) {
    Transition::init(ctx, EasingPtr(new TransitionEasingInOut(30, 30)), 100);
    SwishPan::initOperators(ctx);
    Transition::initOperators(ctx, InitContext::kGroup_Collapsed);
    addCompositeAnimationTuning(ctx);
    return true;
}

void SwishPan::initOperators(InitContext& ctx) {
    headDecl().declare(ctx);
    initPanDirections(ctx);
    stripDecl(panDefaults).declare(ctx);
    dveChild.init(ctx);
    compositeChild.init(ctx);
    // "fill" and "resize" are the transition base's.
    initFeatureOperators(ctx);

    ctx.beginGroup(ID("blur"), String("Blur"), blurGroupMode);
    blurChild.adapter().params().ignore(hiddenBlurParams()).defaults(kit::Typed<ops::DirectionalBlur>::defaults(blurShown));
    blurChild.init(ctx);
    ScopedInitContextDelegate scoped(ID("blur"), ctx, true);
    scoped.addParameter(ID("perpendicularBlur"), ParamDef(0.0, 0.0, 100.0)
                                                    .setLabel(String("Perpendicular Blur"))
                                                    .setHint("percent of the pan's blur applied across the pan"));
    ctx.endGroup();
}

bool SwishPan::initFeatureOperators(InitContext&) { return true; }

bool SwishPan::initPanDirections(InitContext& ctx) {
    directionRow().declare(ctx);
    return true;
}

// ---- rendering ----

Transition::PanDirection SwishPan::panDirection(InputContext const& in) const {
    return directionRow().read(in, name()).direction;
}

SwishPan::PanValues SwishPan::panValues(InputContext const& in) const { return readDecl().read(in, name()); }

Box SwishPan::computeROI(ID const&, InputContext const&, OutputContext const& out) const { return frameBox(out); }

bool SwishPan::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    // The clips are read over the whole frame, whatever the request.
    OutputContext whole = out;
    whole.roi = frameBox(out);
    Transition::prepare(output, in, whole);
    out.dod = region(out);
    return true;
}

void SwishPan::place(InputContext const& in, EvalContext& ctx, ImagePtr const& image, Point2D shift) const {
    // "dve" moves a picture of any size where its pixels stand (a canvas from (0, 0) on).
    dveChild(in, {.position = shift}).input(image).run(ctx);
}

bool SwishPan::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    CompletionValues const values = completionFactors(in, ctx.output).values[0];
    float const t = values.mix;
    Engine& engine = engineOf(ctx);

    // Both clips over the whole frame: the strip moves whole frames past the request.
    ImagePtr fg, bg;
    {
        EvalContext whole = ctx;
        whole.output.roi = whole.output.dod = frameBox(ctx.output);
        // No outgoing clip, or one without pixels: no length to build the strip from, no picture.
        in.eval(kForeground, whole);
        ImagePtr const outgoing = whole.image;
        if (!outgoing || outgoing->dod.isEmpty() || outgoing->size.width <= 0 || outgoing->size.height <= 0) {
            ctx.image = nullptr;
            return true;
        }
        loadInputs(in, whole, fg, bg);
    }
    if (!fg || !bg) {
        ctx.image = nullptr;
        return true;
    }
    fg = engine.premultiply(fg);
    bg = engine.premultiply(bg);

    PanValues const p = panValues(in);
    // At an end the strip rests on that end's clip; over a coloured background a clip with
    // transparency would show the colour, so that case still renders.
    if (End const end = endOf(values); end != End::None && endsAreClips() && !p.useColoredBackground) {
        ctx.image = engine.copyPadded(end == End::Outgoing ? fg : bg, region(ctx.output));
        return true;
    }
    SwishRoll roll(fg, bg, p.separation * 0.01f, p.rollSpeed, panDirection(in), ctx.output.origin);

    // The canvas: two frames and one gap along the axis, transparent.
    EvalContext E = ctx;
    Size const size = roll.expandedSize();
    Box const canvasBox(0, 0, size.width, size.height);
    E.output.roi = E.output.dod = canvasBox;

    // The final shift in pixels of the frame, and the request it serves.
    Point2D const shift = roll.postCompShift(t);
    Point2D const m{shift.x * float(ctx.output.size.width), shift.y * float(ctx.output.size.height)};
    Box const request = region(ctx.output);
    Box featured, drawn = canvasBox;
    if (p.expandEdge) {
        featureBoxes(*this, in, E.output, request, m, featured, drawn);
        E.output.roi = E.output.dod = drawn;
    }
    Image::Descriptor const d{size, fg->format, fg->channelMask,
                              fg->channelMask == Image::kChannelMask_RGBA ? fg->alphaType : Image::ALPHA_OPAQUE,
                              drawn};
    // On the CPU the first element is laid under one row of zeros that stands for every row of the
    // canvas (its rows do not advance): the same transparent pixels the composite would read from a
    // cleared canvas, without clearing and reading two frames of memory. The composite makes the
    // canvas proper.
    ImagePtr zeroRow;
    if (engine.type() == Engine::kType_CPU) {
        Image::Descriptor row = d;
        row.dod = Box(0, 0, size.width, 1);
        zeroRow = engine.create(row, Image::kType_Engine);
        if (zeroRow && zeroRow->type == Image::kType_Host && zeroRow->data) {
            engine.clear(*zeroRow);
            E.image = ImagePtr(new Image(d, zeroRow->data, 0));
        }
    }
    auto clearedCanvas = [&] {
        E.image = engine.create(d, Image::kType_Engine);
        engine.clear(*E.image);
    };
    if (!E.image) clearedCanvas();
    ImagePtr const blank = E.image;

    std::vector<SwishRollElement> const elements = roll.roll(t);
    // Every reader of the canvas premultiplies it first (the blur, else the final shift) unless a
    // coloured background is laid under it: the rows may then hand it on premultiplied.
    bool const premultiplied = featurePremultiplies() && !p.useColoredBackground;
    if (ImagePtr const laid = zeroRow && composesNormally() ? canvasInRows(elements, roll, t, d, E.output, engine, premultiplied)
                                                            : nullptr) {
        E.image = laid;
    } else {
        for (SwishRollElement const& element : elements) {
            if (!element.image || !element.render) continue;
            ImagePtr const previous = E.image;
            EvalContext E2 = E;
            Point2D const at = roll.preCompShift(element, t);
            // The element is resampled only where it lands: beyond its moved box and the filter's
            // reach "dve" gives transparent black, which is what the composite reads outside a
            // layer's data.
            Box const lands = movedBox(element.image->dod, at, ctx.output.size).intersect(drawn);
            // Where it lands nowhere on the canvas laid, one pixel of it (transparent black) stands
            // for it: the composite reads transparent black beyond it.
            E2.output.roi = lands.isEmpty() ? Box(drawn.x0, drawn.y0, drawn.x0 + 1, drawn.y0 + 1) : lands;
            place(in, E2, element.image, at);
            composite(output, in, E, previous, E2.image, values);
        }
    }
    // Nothing laid: the transparent canvas itself goes on.
    if (zeroRow && E.image == blank) clearedCanvas();
    zeroRow = nullptr;

    if (p.useColoredBackground) {
        ImagePtr const canvas = engine.premultiply(E.image);
        fillChild(in, {.color = p.backgroundColor}).input(E.image).run(E);
        compositeChild(in, {.mode = kit::BlendMode::Normal}).input(kBackground, E.image).input(kForeground, canvas).run(E);
    }

    EvalContext E3 = E;
    if (!E3.image) {
        ctx.image = nullptr;
        return true;
    }
    E3.output.dod = E3.image->dod;
    // The children hand the canvas on at the size of the pictures laid on it (the feature's too);
    // "dve" reads a picture within its size, so the canvas gets its own back.
    auto canvasSized = [&] {
        if (!E3.image || E3.image == fg || E3.image == bg || E3.image->size == size) return;
        Image::Descriptor canvas = E3.image->descriptor();
        canvas.size = size;
        E3.image->setDescriptor(canvas);
    };
    canvasSized();
    if (p.expandEdge) {
        // The feature on the canvas, computed where the shifted request reads it.
        E3.output.roi = featured.intersect(E3.output.dod);
        if (!E3.output.roi.isEmpty()) evalFeature(output, in, E3);
        if (!E3.image) {
            ctx.image = nullptr;
            return true;
        }
        canvasSized();
        E3.output.roi = E3.output.dod = request;
        place(in, E3, E3.image, shift);
    } else {
        // Shifted onto the frame (the frame alone: what cropping to it keeps), then the feature on it.
        E3.output.roi = E3.output.dod = frameBox(ctx.output);
        place(in, E3, E3.image, shift);
        E3.output.roi = request;
        evalFeature(output, in, E3);
    }
    ctx.image = E3.image;
    postProcess(output, in, ctx);
    return true;
}

bool SwishPan::evalFeature(ID const&, InputContext const& in, EvalContext& ctx) const {
    motionBlur(in, ctx, completionFactors(in, ctx.output).values[0].peak);
    return true;
}

void SwishPan::motionBlur(InputContext const& in, EvalContext& ctx, float strength) const {
    motionBlurPass(in, strength).input(ctx.image).run(ctx);
}

Box SwishPan::motionBlurReads(InputContext const& in, OutputContext const& out, Box const& roi, float strength) const {
    return motionBlurPass(in, strength).reads(out, roi);
}

Box SwishPan::featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const {
    return motionBlurReads(in, out, roi, completionFactors(in, out).values[0].peak);
}

kit::Pass SwishPan::motionBlurPass(InputContext const& in, float strength) const {
    ScopedInputContextDelegate scoped(ID("blur"), in);
    PanDirection const direction = panDirection(in);
    ops::DirectionalBlur::Params p = blurChild.read(in);
    float const B = p.blur;
    float const P = float(scoped.getParam(ID("perpendicularBlur")).toDouble()) * 0.01f * B;
    bool const horizontal = direction == kPan_Left || direction == kPan_Right;
    p.blur = B * strength;
    p.scaleX = horizontal ? B : P;
    p.scaleY = horizontal ? P : B;
    return blurChild.changed(in, p);
}

bool SwishPan::composite(ID const&, InputContext const& in, EvalContext& ctx, ImagePtr const& foreground,
                         ImagePtr const& background, CompletionValues const&) const {
    if (!foreground || !background) {
        ctx.image = foreground;
        return true;
    }
    compositeChild(in, {.mode = kit::BlendMode::Normal}).input(kForeground, foreground).input(kBackground, background).run(ctx);
    return true;
}

}  // namespace fxx

namespace fxx::op_swishPan {
namespace {
kit::Registration<SwishPan> const registration("SwishPan", caps::kTransition);
}  // namespace
}  // namespace fxx::op_swishPan
