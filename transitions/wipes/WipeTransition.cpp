#include "transitions/wipes/WipeTransition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "framework/PixelRows.h"
#include "image/Engine.h"
#include "imaging/Blur.h"
#include "ops/filter/BlurSupport.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "ops/colour/invert.h"

namespace fxx {

namespace {

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kMatte("matte", -1, true);

// What the base reads of a wipe's parameters; a parameter the wipe does not declare reads as the
// row's default (no softness, no borders) or, for the two optional ones, as no value.
struct WipeValues {
    bool invertWipe = false;
    float blur = 0;
    float blurX = 100;
    float blurY = 100;
    bool bordersEnabled = false;
    Value animateStroke;  // declared by some wipes only
    ShapeGenerator::StrokeJoin strokeJoin = ShapeGenerator::kJoinMiter;  // declared by some wipes only
};

kit::Decl<WipeValues> const& wipeValues() {
    static kit::Decl<WipeValues> const decl{
        kit::param("invertWipe", ParamDef::boolean(false), &WipeValues::invertWipe),
        kit::param("blur", ParamDef(0.0f), &WipeValues::blur),
        kit::param("blurX", ParamDef(100.0f), &WipeValues::blurX),
        kit::param("blurY", ParamDef(100.0f), &WipeValues::blurY),
        kit::param("borders.enable", ParamDef::boolean(false), &WipeValues::bordersEnabled),
        kit::param("animateStroke", ParamDef(), &WipeValues::animateStroke),
        kit::menuOr("stroke_join", WipeTransition::strokeJoinMenu(), &WipeValues::strokeJoin, ShapeGenerator::kJoinMiter),
    };
    return decl;
}

// One border's parameters under its scope.
kit::Decl<WipeTransition::Border> const& borderValues() {
    using B = WipeTransition::Border;
    static kit::Decl<B> const decl{
        kit::param("stroke", ParamDef(0.0f), &B::stroke),
        kit::param("softness", ParamDef(0.0f), &B::softness),
        kit::param("offset", ParamDef(0.0f), &B::offset),
        kit::param("opacity", ParamDef(100.0f), &B::opacity),
        kit::menuOr("clip", kit::menu(WipeTransition::ClipEdge::Off, Transition::borderClipList()), &B::clip,
                    WipeTransition::ClipEdge::Outside),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}), &B::color),
    };
    return decl;
}

// The pixels a Gaussian of these sizes needs around a region so that a tile gets the same values
// as the whole frame.
Box grownForBlur(Box const& box, Point2D const& size) {
    return box.grown(blursize::gaussianReach(size.x), blursize::gaussianReach(size.y));
}

// The box of the samples of the image's data box that are not zero (any set bit: a float -0
// counts, which only keeps more); empty when all are. One-channel 8-bit or float images.
Box setBox(Image const& image) {
    Box const& d = image.dod;
    int const unit = image.pixelBytes;
    std::size_t const bytes = std::size_t(d.width()) * std::size_t(unit);
    // Each row's first and last set sample, counted from the data box's left (none: first = width).
    std::vector<std::pair<int, int>> spans(std::size_t(d.height()));
    Parallel::forEachRow(d.y0, d.y1, [&](int y) {
        std::uint8_t const* p = image.pixel(d.x0, y);
        std::size_t i = 0, j = bytes;
        for (; i + 8 <= bytes; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w != 0) break;
        }
        while (i < bytes && p[i] == 0) ++i;
        std::pair<int, int>& span = spans[std::size_t(y - d.y0)];
        if (i == bytes) {
            span = {d.width(), 0};
            return;
        }
        for (; j >= i + 8; j -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + j - 8, 8);
            if (w != 0) break;
        }
        while (j > i && p[j - 1] == 0) --j;
        span = {int(i) / unit, int(j - 1) / unit + 1};
    });
    Box set(d.x1, d.y1, d.x0, d.y0);
    for (int y = d.y0; y < d.y1; ++y) {
        auto const [first, end] = spans[std::size_t(y - d.y0)];
        if (first >= end) continue;
        set.x0 = std::min(set.x0, d.x0 + first);
        set.x1 = std::max(set.x1, d.x0 + end);
        set.y0 = std::min(set.y0, y);
        set.y1 = std::max(set.y1, y + 1);
    }
    return set.x0 < set.x1 ? set : Box();
}

}  // namespace

ParamDef WipeTransition::strokeJoinMenu() {
    return kit::menu(ShapeGenerator::kJoinMiter, strokeJoinList()).setLabel(String("Join"));
}

WipeTransition::~WipeTransition() = default;

UiDefinition const* WipeTransition::uiDef() const {
    static WipeInOutOverlay::UiDef const definition(3);
    return &definition;
}

// ---- declarations ----

std::vector<kit::AnyRow> WipeTransition::baseRows() {
    return {
        kit::param("background", ParamDef::input(ID("background")).setLabel(String("Layer to Reveal"))),
        kit::param("percentDone", ParamDef(50.0, 0.0, 100.0, ParamDef::kFlag_ReportChanges)
                                      .setLabel(String("Percent Done"))
                                      .setHint("the completion, percent, in the Manual animation mode")),
        kit::param("invertWipe", ParamDef::boolean(false).setLabel(String("Invert Wipe"))),
    };
}

std::vector<kit::AnyRow> WipeTransition::softnessRows(float softness, bool directional) {
    std::uint32_t const hidden = directional ? 0 : ParamDef::kFlag_Hidden;
    return {
        kit::param("blur", ParamDef(softness, 0.0f, 300.0f)
                               .setLabel(String("Softness"))
                               .setHint("the wipe edge's softness, in thousandths of the frame height")),
        kit::param("blurX", ParamDef(100.0f, 0.0f, 200.0f, hidden)
                                .setLabel(String("Softness X"))
                                .setHint("percent of the softness across")),
        kit::param("blurY", ParamDef(100.0f, 0.0f, 200.0f, hidden)
                                .setLabel(String("Softness Y"))
                                .setHint("percent of the softness down")),
    };
}

std::vector<kit::AnyRow> WipeTransition::roughnessRows(float roughness) {
    return {
        kit::param("distortion", ParamDef(roughness, 0.0f, 100.0f).setLabel(String("Roughness"))),
        kit::param("dist_size", ParamDef(50.0f, 0.0f, 100.0f).setLabel(String("Roughness Size"))),
        kit::param("dist_offset", ParamDef(0.0f, 0.0f, 300.0f).setLabel(String("Randomize Roughness"))),
    };
}

std::vector<kit::AnyRow> WipeTransition::borderRows(std::initializer_list<Border> borders,
                                                    std::vector<kit::AnyRow> const& wide) {
    std::vector<kit::AnyRow> rows{
        kit::group("borders", "Borders"),
        kit::param("borders.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel(String("Enable All"))),
    };
    rows.insert(rows.end(), wide.begin(), wide.end());
    int n = 0;
    for (Border const& b : borders) {
        std::string const scope = "border" + std::to_string(++n);
        auto id = [&](char const* name) { return scope + "." + name; };
        rows.push_back(kit::group(scope.c_str(), ("Border " + std::to_string(n)).c_str()));
        rows.push_back(kit::param(id("stroke").c_str(),
                                  ParamDef(b.stroke, 0.0f, 200.0f)
                                      .setLabel(String("Thickness"))
                                      .setHint("the border's thickness, in thousandths of the frame height")));
        rows.push_back(kit::param(id("softness").c_str(),
                                  ParamDef(b.softness, 0.0f, 100.0f)
                                      .setLabel(String("Softness"))
                                      .setHint("the border's softness, in thousandths of the frame height")));
        rows.push_back(kit::param(
            id("offset").c_str(),
            ParamDef(b.offset, -100.0f, 100.0f)
                .setLabel(String("Offset"))
                .setHint("percent of the wipe's travel the border moves from the edge (Clip Edge Off only)")));
        rows.push_back(kit::param(id("opacity").c_str(), ParamDef(b.opacity, 0.0f, 100.0f)
                                                             .setLabel(String("Opacity"))
                                                             .setHint("percent opacity of the border's colour")));
        rows.push_back(kit::param(id("clip").c_str(),
                                  kit::menu(b.clip, borderClipList()).setLabel(String("Clip Edge"))));
        rows.push_back(kit::param(id("color").c_str(), ParamDef::color(b.color).setLabel(String("Color"))));
        rows.push_back(kit::endGroup());
    }
    rows.push_back(kit::endGroup());
    return rows;
}

bool WipeTransition::init(InitContext& ctx) { return init(ctx, EasingPtr(new TransitionEasingInOut(0, 0)), 100); }

bool WipeTransition::init(InitContext& ctx, EasingPtr easingObject, float percent) {
    Transition::init(ctx, std::move(easingObject), percent);
    WipeTransition::initOperators(ctx);
    Transition::initOperators(ctx, InitContext::kGroup_Collapsed);
    addCompositeAnimationTuning(ctx);
    return true;
}

void WipeTransition::initOperators(InitContext& ctx) {
    initParameters(ctx);
    invertAdapter.init(ID(ops::Invert::kName), ctx);
    lerpChild.init(ctx);
    setAlphaChild.init(ctx);
    alphaCompositeChild.init(ctx);
    initWipeOperators(ctx);
}

void WipeTransition::initParameters(InitContext&) {}

// ---- rendering ----

bool WipeTransition::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    bool const result = Transition::prepare(output, in, out);
    OpAdapter::ExecContext(invertAdapter, in).prepareCopyOp(kOutput, out);
    return result;
}

bool WipeTransition::eval(ID const&, InputContext const&, EvalContext&) const { return true; }

void WipeTransition::postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const {
    Transition::postProcess(output, in, ctx);
}

Transition::ImagePtr WipeTransition::wipeShapeMatte(InputContext const&, EvalContext&, ShapeParameters const&) const {
    return nullptr;
}

Point2D WipeTransition::perMille(float length, OutputContext const& out) {
    return blursize::toPixels(Point2D{length, length}, out, 1.0f);
}

bool WipeTransition::inverted(InputContext const& in) const { return wipeValues().read(in, name()).invertWipe; }

Point2D WipeTransition::softness(InputContext const& in, OutputContext const& out) const {
    WipeValues const v = wipeValues().read(in, name());
    float const k = v.blur * 0.01f;
    return Point2D{perMille(v.blurX * k, out).x, perMille(v.blurY * k, out).y};
}

Point2D WipeTransition::settledReach(InputContext const& in, OutputContext const& out) const {
    // The CPU blur's edge lies within 1.7e-4 of its sides three sizes away (2.6e-3 at two); a shape
    // drawn 2.5 sizes past the frame's corners leaves them within 5e-4 of the incoming clip, so the
    // last frame is that clip to float rounding. A wider margin would finish the wipe early (three
    // sizes: the Vignette Wipe's frame is the incoming clip to a code value from 80 % of the way).
    constexpr float kSettled = 2.5f;
    Point2D const size = softness(in, out);
    return Point2D{kSettled * size.x, kSettled * size.y};
}

namespace {

// The shape wipes' generator: the base's outline, filled or stroked.
class ShapeWipeGenerator : public WipeGenerator {
public:
    using WipeGenerator::WipeGenerator;
    void generate() override { generateWipeShape(); }
};

// The generator of drawShape, placed: centred on `center` (frame units), turned, `scale` shape
// units high and `aspect` times as wide (below 1, 1 / aspect times as high), in frame pixels.
void placeShape(ShapeWipeGenerator& generator, Operator::OutputContext const& out, Point2D center, float rotation,
                float aspect, float scale) {
    float const pa = out.pixelAspect;
    generator.setScale(aspect >= 1 ? Point2D{pa * scale * aspect, scale} : Point2D{pa * scale, scale / aspect});
    if (out.origin == 1) {
        center.y = -center.y;
        rotation = -rotation;
    }
    generator.setPosition(center);
    generator.setRotate(rotation);
    generator.setOrigin(Image::Origin(out.origin));
    // Drawn in frame pixels, the canvas's origin taken off in whole pixels: a tile's canvas gets
    // exactly the whole frame's pixels (moving every point to the canvas would round differently
    // in each, enough to turn a thin border's coverage by a step).
    generator.setTileExact(true);
}

WipeGenerator::Parameters shapeParameters(Operator::OutputContext const& out, WipeTransition::ShapeParameters const& shape,
                                          Point2D center, float rotation, float aspect, float roundness, float scale) {
    WipeGenerator::Parameters g;
    g.size = out.size;
    g.center = center;
    g.roundness = roundness;
    g.scale = scale;
    g.strokeWidth = shape.strokeWidth;
    g.aspect = aspect;
    g.rotation = rotation;
    g.pixelAspect = out.pixelAspect;
    g.origin = out.origin;
    g.strokeJoin = shape.strokeJoin;
    return g;
}

// The outline drawShape draws, in frame pixels relative to its centre, instead of a drawing (the
// generator places its points only while it renders).
class OutlineProbe : public ShapeWipeGenerator {
public:
    using ShapeWipeGenerator::ShapeWipeGenerator;
    void generate() override {
        centre = transform(Point2D{0, 0});
        points.clear();
        for (Point2D const& p : outline()) {
            Point2D const q = transform(p);
            points.push_back(Point2D{q.x - centre.x, q.y - centre.y});
        }
    }
    Point2D centre;
    std::vector<Point2D> points;
};

}  // namespace

void WipeTransition::drawShape(Image& matte, OutputContext const& out, ShapeParameters const& shape, Point2D center,
                               float rotation, float aspect, float roundness, float scale) const {
    ShapeWipeGenerator generator(shapeParameters(out, shape, center, rotation, aspect, roundness, scale));
    placeShape(generator, out, center, rotation, aspect, scale);
    generator.render(matte, matte.dod, ShapeGenerator::kBufferMask);
}

Transition::ImagePtr WipeTransition::createMatte(InputContext const& in, EvalContext const& ctx, Point2D reach) const {
    Engine& engine = engineOf(ctx);
    Box box = grownForBlur(outputBox(ctx.output), softness(in, ctx.output));
    box = box.unite(grownForBlur(outputBox(ctx.output), reach));
    Image::Descriptor const d{ctx.output.size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    ImagePtr canvas = engine.create(d, Image::kType_Host);
    engine.clear(*canvas);
    return canvas;
}

Transition::ImagePtr WipeTransition::softenedMatte(Engine& engine, ImagePtr const& matte, Point2D size, Size frame,
                                                  Box const& box) {
    ImagePtr const host = engine.download(matte);
    Image const& m = *host;
    bool const kept = Image::channelCount(m.channelMask) == 1 && m.data != nullptr && !box.isEmpty() &&
                      m.dod.contains(box) && (m.format == Image::kFormat_UInt8 || m.format == Image::kFormat_Float);
    if (kept) {
        // The columns are filtered over the kept box only, straight from the canvas's own samples.
        // A shape's canvas is mostly empty, and a line of zeros that starts from rest stays
        // exactly zero: so the lines are run from one zero sample beyond the drawing on each side
        // (or from the kept box's edges, if farther out), where the whole canvas's recursion also
        // stands at rest, and not over the zeros beyond. The sigmas follow the whole canvas's
        // extents, which a shorter line would clamp differently: an axis too short for its sigma
        // is not cut.
        Box const set = setBox(m);
        Box lines = box;
        if (!set.isEmpty()) {
            lines = Box(std::max(m.dod.x0, std::min(box.x0, set.x0 - 1)), std::max(m.dod.y0, std::min(box.y0, set.y0 - 1)),
                        std::min(m.dod.x1, std::max(box.x1, set.x1 + 1)), std::min(m.dod.y1, std::max(box.y1, set.y1 + 1)));
        }
        if (lines.width() < m.dod.width() && float(lines.width()) < 0.5f * size.x) lines.x0 = m.dod.x0, lines.x1 = m.dod.x1;
        if (lines.height() < m.dod.height() && float(lines.height()) < 0.5f * size.y) lines.y0 = m.dod.y0, lines.y1 = m.dod.y1;
        Image::Descriptor const w{frame, Image::kFormat_Float, m.channelMask, Image::ALPHA_OPAQUE, lines};
        Image::Descriptor const d{frame, Image::kFormat_Float, m.channelMask, Image::ALPHA_OPAQUE, box};
        ImagePtr const work = engine.create(w, Image::kType_Host);
        ImagePtr const cropped = engine.create(d, Image::kType_Host);
        Blur(size.x, size.y).blur(m, *work, *cropped, lines, box);
        return cropped;
    }
    ImagePtr const src = engine.convert(host, Image::kFormat_Float, Image::ChannelMask(0));
    ImagePtr const blurred = engine.create(src->descriptor(), Image::kType_Host);
    Blur(size.x, size.y).blur(*src, *blurred);
    Image::Descriptor const d{frame, src->format, src->channelMask,
                              src->channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE,
                              box};
    ImagePtr const cropped = engine.create(d, Image::kType_Host);
    copy(*blurred, *cropped, box, Image::kChannelMask_A);
    return cropped;
}

void WipeTransition::blurMatte(ImagePtr& matte, InputContext const& in, EvalContext& ctx) const {
    Point2D const size = softness(in, ctx.output);
    if (!matte || (size.x == 0 && size.y == 0)) return;
    matte = softenedMatte(engineOf(ctx), matte, size, ctx.output.size, outputBox(ctx.output));
}

void WipeTransition::invertMatte(ImagePtr& matte, InputContext const& in, EvalContext& ctx) const {
    OpAdapter::ExecContext invert(invertAdapter, in);
    invert.setInput(kInput, matte);
    invert.evalOp(kOutput, ctx);
    matte = ctx.image;
}

bool WipeTransition::eval(ID const& output, ImagePtr& foreground, ImagePtr& background, ImagePtr& matte,
                          InputContext const& in, EvalContext& ctx) const {
    if (inverted(in)) std::swap(foreground, background);
    if (foreground && background) {
        lerpChild(in, {.amount = 100}).input(kForeground, foreground).input(kBackground, background).input(kMatte, matte).run(ctx);
    } else {
        ctx.image = foreground;
    }
    postProcess(output, in, ctx);
    return true;
}

float WipeTransition::fade(float width, InputContext const& in, EvalContext const& ctx) const {
    float const b = width * 0.5f;
    if (b == 0) return 1;
    float const r = completionFactors(in, ctx.output).values[0].linear;
    if (r <= b) return r / b;
    if (r >= 1 - b) return (1 - r) / b;
    return 1;
}

void WipeTransition::compositeBorders(std::int32_t count, InputContext const& in, EvalContext& ctx) const {
    WipeValues const v = wipeValues().read(in, name());
    // Borders are laid over a picture: without one (no outgoing clip) there is nothing to lay
    // them on, and nothing to take their layers' size from.
    if (!v.bordersEnabled || !ctx.image) return;
    float e = completionFactors(in, ctx.output).values[0].mix;
    if (v.invertWipe) e = 1 - e;
    Engine& engine = engineOf(ctx);
    OutputContext const& out = ctx.output;
    for (std::int32_t n = 1; n <= count; ++n) {
        ScopedInputContextDelegate scoped(ID("border" + std::to_string(n)), in);
        Border const b = borderValues().read(scoped, name());
        float w = perMille(b.stroke, out).x;
        if (!v.animateStroke.empty()) w = v.animateStroke.toBool() ? w * e : w / 4;
        if (!(w > 0)) continue;
        Point2D const soft = b.softness > 0 ? perMille(b.softness, out) : Point2D{0, 0};
        float const fadeFactor = fade(0.1f, in, ctx);
        Pixel const color{b.color.r, b.color.g, b.color.b, std::clamp(b.opacity * 0.01f * fadeFactor, 0.0f, 1.0f)};
        ImagePtr const backdrop = ctx.image;

        // The border's matte: a stroke along the edge (moved by its offset unless clipped).
        ShapeParameters stroke;
        stroke.strokeWidth = w;
        stroke.offset = b.clip == ClipEdge::Off ? b.offset * 0.01f : 0.0f;
        stroke.strokeJoin = v.strokeJoin;
        stroke.reach = soft;
        ImagePtr matte = wipeShapeMatte(in, ctx, stroke);
        ImagePtr clip;
        if (b.clip != ClipEdge::Off) {
            clip = wipeShapeMatte(in, ctx, ShapeParameters{});
            if (b.clip == ClipEdge::Inside) invertMatte(clip, in, ctx);
        }
        if (soft.x > 0 || soft.y > 0) matte = softenedMatte(engine, matte, soft, out.size, outputBox(out));
        if (clip) {
            lerpChild(in, {.amount = 100}).input(kForeground, matte).input(kBackground, clip).input(kMatte, clip).run(ctx);
            matte = ctx.image;
        }

        // Its colour over clear, through the matte, laid over the backdrop.
        Image const& B = *backdrop;
        Image::Descriptor const d{B.size, B.format, B.channelMask, Image::alphaFor(B.channelMask, B.alphaType), B.dod};
        auto layer = [&](Pixel const& c) {
            fillChild(in, {.color = c}).input(engine.create(d, Image::kType_Engine)).run(ctx);
            return ctx.image;
        };
        ImagePtr const colour = layer(color), clear = layer(Pixel{0, 0, 0, 0});
        lerpChild(in, {.amount = 100}).input(kForeground, colour).input(kBackground, clear).input(kMatte, matte).run(ctx);
        ImagePtr const border = ctx.image;
        alphaCompositeChild(in, {.mode = kit::BlendMode::Normal})
            .input(kBackground, backdrop)
            .input(kForeground, border)
            .run(ctx);
    }
}

float WipeTransition::polarUnitRadius(float aspect, float q, float theta) {
    float const s = std::sin(theta), c = std::cos(theta);
    return aspect < 1 ? q / std::sqrt(q * q * s * s + c * c) : q / std::sqrt(q * q * c * c + s * s);
}

float WipeTransition::maxEllipseDiagonal(Size size, Point2D center, float rotation, float aspect) {
    float const px = center.x + 0.5f, py = center.y + 0.5f;
    float const W = float(size.width), H = float(size.height);
    auto whole = [](float v) { return float(std::int64_t(v + 0.5f)); };
    float const left = whole(px * W), right = whole(std::fabs(1 - px) * W);
    float const near = whole(py * H), far = whole(std::fabs(1 - py) * H);
    float const rho = rotation * std::numbers::pi_v<float> / 180;
    float const k = aspect >= 1 ? aspect : 1 / aspect;
    struct Corner {
        float dx, dy, turn;
    };
    float largest = 0;
    // One diagonal turns with the rotation, the other against it.
    for (Corner c : {Corner{left, near, rho}, Corner{right, far, rho}, Corner{right, near, -rho}, Corner{left, far, -rho}}) {
        float const phi = std::atan2(c.dx, c.dy) + c.turn;
        float const cs = std::cos(phi), sn = std::sin(phi);
        float const g = aspect >= 1 ? std::sqrt(k * k * cs * cs + sn * sn) : std::sqrt(k * k * sn * sn + cs * cs);
        largest = std::max(largest, std::sqrt(c.dx * c.dx + c.dy * c.dy) * g / k);
    }
    return largest;
}

// ---- the shape wipes ----

bool ShapeWipe::init(InitContext& ctx) {
    return WipeTransition::init(ctx, EasingPtr(new TransitionEasingInOut(30, 30)), 100);
}

bool ShapeWipe::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    ImagePtr matte = wipeShapeMatte(in, ctx, ShapeParameters{});
    blurMatte(matte, in, ctx);
    Point2D const size = softness(in, ctx.output);
    if (matte && (size.x != 0 || size.y != 0)) floorMatte(name(), *matte);
    invertMatte(matte, in, ctx);
    ImagePtr foreground, background;
    loadInputs(in, ctx, foreground, background);
    return WipeTransition::eval(output, foreground, background, matte, in, ctx);
}

void ShapeWipe::postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const {
    WipeTransition::postProcess(output, in, ctx);
    compositeBorders(kBorders, in, ctx);
}

Point2D ShapeWipe::flooredReach(InputContext const& in, OutputContext const& out, bool corners) const {
    // The recursive blur's straight edge falls off as e^-x (2 + x) / 4 with x = 3.39 times the
    // distance in sizes: 2.25e-2 at 1.25 sizes, 1.6e-2 at 1.35. An ellipse's curvature adds to it
    // (at most 2.6e-2 at 1.25 sizes, a circle about a tall frame of softness 300, still under the
    // floor); a point inside a corner has the tails of both its sides, twice one.
    float const k = corners ? 1.35f : 1.25f;
    Point2D const size = softness(in, out);
    return Point2D{k * size.x, k * size.y};
}

void ShapeWipe::floorMatte(char const* op, Image& matte) {
    float constexpr lo = kEdgeFloor, gain = 1 / (1 - 2 * kEdgeFloor);
    kit::mapPixels(op, matte, matte, matte.dod, [](Pixel p) {
        auto level = [](float v) { return std::clamp((v - lo) * gain, 0.0f, 1.0f); };
        return Pixel{level(p.r), level(p.g), level(p.b), level(p.a)};
    });
}

float ShapeWipe::shapeAspect(OutputContext const& out, float aspect, bool scaleToImage) {
    float const H = float(out.size.height);
    return scaleToImage ? float(out.size.width) / H * out.pixelAspect * aspect * 0.01f : aspect * 0.01f;
}

Transition::ImagePtr ShapeWipe::growShape(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape,
                                          Point2D center, float rotation, float aspect, float roundness,
                                          float factor) const {
    OutputContext const& out = ctx.output;
    float const t = completionFactors(in, out).values[0].mix;
    ImagePtr const canvas = createMatte(in, ctx, shape.reach);
    float const H = float(out.size.height);
    if (!(H > 0) || !(aspect > 0)) return canvas;  // no frame, or no shape, to draw
    // The full size follows the wipe's own softness only: a border's blur (its reach) widens its
    // canvas, not the edge it runs along.
    float const F = fullScale(out, center, rotation, aspect, roundness, flooredReach(in, out, roundness < 1)) * factor;
    float const k = inverted(in) ? t : 1 - t;
    drawShape(*canvas, out, shape, center, rotation, aspect, roundness, F - k * F);
    return canvas;
}

Transition::ImagePtr ShapeWipe::ellipseMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape,
                                             Point2D center, float rotation, float aspect) const {
    return growShape(in, ctx, shape, center, rotation, aspect, 1.0f, shape.offset + 1);
}

float ShapeWipe::fullScale(OutputContext const& out, Point2D center, float rotation, float aspect, float roundness,
                           Point2D reach) const {
    // The outline exactly as drawShape draws it at scale 1, in frame pixels about its centre: at
    // scale r every point of it lies r times as far from the centre.
    OutlineProbe probe(shapeParameters(out, ShapeParameters{}, center, rotation, aspect, roundness, 1.0f));
    placeShape(probe, out, center, rotation, aspect, 1.0f);
    Image::Descriptor const one{Size{1, 1}, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box(0, 0, 1, 1)};
    ImagePtr const spot(new Image(one));
    probe.render(*spot, spot->dod, ShapeGenerator::kBufferMask);
    Point2D const c = probe.centre;
    std::vector<Point2D> const& outline = probe.points;
    if (outline.size() < 3) return 0;
    // The scale at which the outline passes through q: along the ray from the centre through q,
    // q's distance over the outline's farthest crossing (the outline is convex about its centre).
    auto gauge = [&](double qx, double qy) {
        double const dx = qx - c.x, dy = qy - c.y;
        if (dx == 0 && dy == 0) return 0.0;
        double farthest = 0;
        for (std::size_t i = 0; i < outline.size(); ++i) {
            Point2D const a = outline[i], b = outline[(i + 1) % outline.size()];
            double const ex = double(b.x) - a.x, ey = double(b.y) - a.y;
            double const den = dx * ey - dy * ex;
            if (den == 0) continue;
            double const along = (double(a.x) * ey - double(a.y) * ex) / den;  // of the ray
            double const on = (double(a.x) * dy - double(a.y) * dx) / den;     // of the side
            if (along > 0 && on >= 0 && on <= 1) farthest = std::max(farthest, along);
        }
        return farthest > 0 ? 1 / farthest : 0.0;
    };
    // The frame's corners, each grown by a polygon about the reach's ellipse (one that holds it,
    // so the size is never short of it).
    constexpr int kSteps = 32;
    double const pi = std::numbers::pi, widen = 1 / std::cos(pi / kSteps);
    double const W = out.size.width, Hh = out.size.height;
    double largest = 0;
    for (double cx : {0.0, W})
        for (double cy : {0.0, Hh}) {
            if (reach.x <= 0 && reach.y <= 0) {
                largest = std::max(largest, gauge(cx, cy));
                continue;
            }
            for (int j = 0; j < kSteps; ++j) {
                double const a = 2 * pi * j / kSteps;
                largest = std::max(largest, gauge(cx + reach.x * widen * std::cos(a), cy + reach.y * widen * std::sin(a)));
            }
        }
    return float(largest);
}

// ---- the generator ----

WipeGenerator::WipeGenerator(Parameters const& parameters) : params_(parameters) {
    params_.roughness *= 2;
    params_.roughnessSize *= 8;
    float const s = params_.roundness * 0.5f;
    XSpline::Point const corners[4] = {{-0.5f, -0.5f, s}, {0.5f, -0.5f, s}, {0.5f, 0.5f, s}, {-0.5f, 0.5f, s}};
    spline_.init(corners, 4);
    setSize(params_.size);
    setOffset(params_.offset);
    setPixelAspect(params_.pixelAspect);
}

WipeGenerator::~WipeGenerator() = default;

Point2D WipeGenerator::evalEllipse(float t) const {
    Point2D const s = spline_.eval(t);
    float const theta = (t * 0.25f * 360 - 45) * std::numbers::pi_v<float> / 180;
    Point2D const k{0.5f * std::sin(theta), -0.5f * std::cos(theta)};
    float const r = params_.roundness;
    return Point2D{s.x + r * (k.x - s.x), s.y + r * (k.y - s.y)};
}

std::vector<Point2D> WipeGenerator::outline() const {
    std::vector<Point2D> points;
    points.reserve(4 * kSidePoints);
    for (int side = 0; side < 4; ++side) {
        Point2D p = evalEllipse(float(side));
        for (int i = 1; i <= kSidePoints; ++i) {
            Point2D const q = evalEllipse(float(side) + float(i) / kSidePoints);
            Point2D moved = p;
            if (params_.roughness != 0) {
                float const n = noise_.noise(p.x * params_.roughnessSize, p.y * params_.roughnessSize, params_.roughnessOffset);
                float const dx = q.x - p.x, dy = q.y - p.y, length = std::sqrt(dx * dx + dy * dy);
                if (length > 0) {
                    moved.x += n * params_.aspect * -dy / length * params_.roughness / 10;
                    moved.y += n * dx / length * params_.roughness / 10;
                }
            }
            points.push_back(moved);
            p = q;
        }
    }
    return points;
}

void WipeGenerator::generateWipeShape() {
    std::vector<Point2D> const points = outline();
    Path path;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            path.moveTo(transform(points[i]));
        else
            path.lineTo(transform(points[i]));
    }
    path.close();
    if (params_.strokeWidth > 0) {
        // Mitred, bevelled or rounded; any other value (3 among them) mitred.
        std::int32_t const j = params_.strokeJoin;
        StrokeJoin const join = j == kJoinBevel || j == kJoinRound ? StrokeJoin(j) : kJoinMiter;
        path = strokePath(path, params_.strokeWidth, join, kCapButt, 100);
    }
    render(path, Pixel{1, 1, 1, 1});
}

}  // namespace fxx
