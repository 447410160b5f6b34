// "superLED" (the effect "Super LED"): the input shown as a lit LED display. A grid of square,
// round or polygonal LED cells is laid over the frame (layoutGrid), each cell takes the mean colour
// of the source under it (cellColoursCpu), blinking and dead LEDs come from merged Perlin noise
// maps (makeNoiseMap), and every output pixel stamps a small shape texture of one LED
// (shapeTextureCpu) into its cell, with the gap colour between the LEDs (drawLedGridCpu). The
// result is blended over the source ("alphaComposite", by the effect's blend menu).
//
// LED size and gap are given for a frame 1920 pixels wide at full resolution; a render so small
// that one such pixel falls below half a pixel is done at an enlarged working resolution and
// brought back (readSettings, scaleImageCpu).
//
// Engines: on the CPU the LED grid, the resampling to and from the working resolution and the
// edge-blurred composite run on host float pictures (LedPasses.cpp); on OpenCL the same steps run
// as kernels of the program "superLED" on device float pictures (LedKernels.cpp), and the fade map
// is brought to the grid by the texture transform's kernel. The children (fade map, tint, flicker,
// noise, glitch, glow, key light, prism, colour correction, smoke, blend, transform) run on the
// engine of the render. Both engines follow one rule for every step (superLED.h) and agree to
// float rounding.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/Log.h"
#include "effects/blur/prismBlur.h"
#include "effects/filmlook/filmGlow.h"
#include "effects/gradient_tint/vyxTint.h"
#include "effects/lights/KeyLight.h"
#include "effects/stylize/superLED/LedValues.h"
#include "effects/stylize/superLED/superLED.h"
#include "effects/stylize/videoGlitch.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/tint.h"
#include "ops/composite/alphaComposite.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/generator/flicker.h"
#include "ops/generator/perlinNoise.h"
#include "ops/generator/smoke.h"
#include "ops/geometry/dve.h"
#include "ops/geometry/gradient.h"
#include "tracking/pickwell/mattePostProcess.h"
#include "tracking/pickwell/pickwell.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::superled {

namespace {

using InitContext = Operator::InitContext;


class UiDef;

class SuperLEDOp : public kit::Op<SuperLEDOp, Settings> {
public:
    static constexpr char kName[] = "superLED";
    static inline kit::Decl<Settings> const& kDecl = settingsTable();

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("matte")) {
            pickwell_.init(ctx);
            boxBlur_.init(ctx);
        } else if (name == ID("gradient")) {
            gradient_.forward(ctx);
        } else if (name == ID("vyxTint")) {
            vyxTint_.init(ctx);
        } else if (name == ID("keyLight")) {
            ScopedInitContextDelegate scoped(ID("keyLight"), ctx, true);
            // A gentler light than the block's own; nothing to show when Key Light is not there.
            ValueMap shown;
            if (OperatorManager::get().operatorFactory(ID(ops::KeyLight::kName)))
                shown[kit::Typed<ops::KeyLight>::id(&ops::KeyLight::Params::strength)] = Value(20.0);
            keyLight_.params().defaults(shown).init(ID(ops::KeyLight::kName), scoped);
        } else if (name == ID("flicker")) {
            flicker_.init(ctx);
        } else if (name == ID("filmGlow")) {
            filmGlow_.init(ctx);
        } else if (name == ID("videoGlitch")) {
            videoGlitch_.init(ctx);
        } else if (name == ID("prismBlur")) {
            prismBlur_.init(ctx);
        } else if (name == ID("smoke")) {
            smoke_.adapter().group(ID("smoke"), InitContext::kGroup_Open);
            smoke_.forward(ctx, {.brightness = 15, .coherence = 60, .fogOpacity = 35});
        } else if (name == ID("postcc")) {
            colorCorrect_.adapter().params(colorcorrect::baseParams());
            colorCorrect_.init(ctx);
        } else if (name == ID("dve")) {
            dve_.init(ctx);
        } else if (name == ID("alphaComposite")) {
            composite_.init(ctx);
        } else if (name == ID("perlinNoise")) {
            noise_.init(ctx);
        }
    }

    UiDefinition const* uiDef() const override;

    // The input is read over the whole frame (with the request): the grid is laid over the frame.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override { return wholeOf(out); }
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext wide = out;
        wide.roi = wholeOf(out);
        in.prepare(kit::kInputId, wide);
        out.dod = wide.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    static Box wholeOf(OutputContext const& out) {
        Box const frame(0, 0, out.size.width, out.size.height);
        return out.roi.isInfinite() || frame.isEmpty() ? out.roi : frame.unite(out.roi);
    }

    // The child UI definitions that the effect's groups hand on to (null where a child is missing).
    UiDefinition const* childUi(int which) const {
        OpAdapter const* adapters[4] = {&keyLight_, &filmGlow_.adapter(), &videoGlitch_.adapter(), &dve_.adapter()};
        auto const& op = adapters[which]->op();
        return op ? op->uiDef() : nullptr;
    }

private:
    struct Run;
    bool render(ID const& output, InputContext const& in, EvalContext& ctx) const;
    ImagePtr makeNoiseMap(InputContext const& in, EvalContext const& ctx, int kind, LedGrid const& g, Box const& box) const;

    kit::Child<ops::FilmGlow> filmGlow_;
    kit::Child<ops::Flicker> flicker_;
    OpAdapter keyLight_;  // forwarded under "keyLight" with its own Params, which it exports to nobody
    kit::Child<ops::VideoGlitch> videoGlitch_;
    kit::Child<ops::Smoke> smoke_{"smoke", true};
    kit::Child<ops::PrismBlur> prismBlur_;
    kit::Child<ops::ColorCorrect> colorCorrect_{"postcc", true};
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Dve> dve_{"textureDve", true};
    kit::Child<ops::VyxTint> vyxTint_;
    kit::Child<ops::PerlinNoise> noise_;
    kit::Child<ops::Gradient> gradient_{"superLED.fadeMap.grad", true};
    kit::Child<ops::Pickwell> pickwell_;
    kit::Child<ops::ChannelBoxBlur> boxBlur_;
};

// Enabling rules of the effect's own parameters; the key light's, glow's, glitch's and transform's
// groups are handed to those children's definitions under their scope.
class UiDef : public UiDefinition {
public:
    explicit UiDef(SuperLEDOp const& op) : UiDefinition(kType_Default) {
        char const* const groups[4] = {"keyLight", "filmGlow", "videoGlitch", "textureDve"};
        for (int i = 0; i < 4; ++i)
            if (UiDefinition const* child = op.childUi(i)) children_.push_back({ID(groups[i]), child});
        for (char const* id : {"filmGlow.enable", "flicker.enable", "keyLight.enable", "smoke.enable", "prismBlur.enable",
                               "postcc.enable", "textureDve.enable", "videoGlitch.lineShift", "superLED.fadeMap.enable"})
            addDisabler(ID(id));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("superLED.ledShapeType")) {
            ctx.update(ID("superLED.polygonSide"));
        } else if (id == ID("superLED.edgeFadeOn")) {
            ctx.update(ID("superLED.edgeFadeAmt"));
            ctx.update(ID("superLED.edgeFadeWidth"));
        } else if (id == ID("superLED.gapFillType")) {
            ctx.update(ID("superLED.gapFillColor"));
        } else if (id == ID("videoGlitch.enableShake")) {
            ctx.update(ID("videoGlitch.shake.*"));
        } else if (id == ID("superLED.fadeMap.srctype")) {
            ctx.update(ID("superLED.fadeMap.matte.*"));
            ctx.update(ID("superLED.fadeMap.grad.*"));
        } else if (id == ID("superLED.fadeMap.matte.channel")) {
            ctx.update(ID("superLED.fadeMap.matte.usePostFlickerSrc"));
        }
        for (auto const& [group, child] : children_)
            if (String(id.base()) == String(group)) {
                ScopedChangeContext scoped(group, ctx);
                child->changed(ID(id.suffix()), scoped);
            }
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        auto whole = [&](char const* name) { return readInt(ctx.getValue(ID(name))); };
        auto on = [&](char const* name) { return readBool(ctx.getValue(ID(name))); };
        String const parent = id.lastBase();
        if (id == ID("superLED.polygonSide")) ctx.setEnabled(id, whole("superLED.ledShapeType") == 2);
        if (id == ID("superLED.edgeFadeAmt") || id == ID("superLED.edgeFadeWidth")) ctx.setEnabled(id, on("superLED.edgeFadeOn"));
        if (parent == String("superLED.fadeMap.matte"))
            ctx.setEnabled(id, on("superLED.fadeMap.enable") && whole("superLED.fadeMap.srctype") == 0);
        if (id == ID("superLED.fadeMap.matte.usePostFlickerSrc")) ctx.setEnabled(id, whole("superLED.fadeMap.matte.channel") != 4);
        if (parent == String("superLED.fadeMap.grad"))
            ctx.setEnabled(id, on("superLED.fadeMap.enable") && whole("superLED.fadeMap.srctype") == 1);
        if (id == ID("superLED.gapFillColor")) {
            Value const v = ctx.getValue(ID("superLED.gapFillType"));
            ctx.setEnabled(id, isNumber(v) && v.type() != Value::kType_Bool && v.toInt() == 1);
        }
        for (auto const& [group, child] : children_)
            if (String(id.base()) == String(group)) {
                ScopedUpdateContext scoped(group, ctx);
                child->update(ID(id.suffix()), scoped);
            }
        UiDefinition::update(id, ctx);
    }

    Overlay* overlay() const override { return new ScopedOverlayProxy(ID("textureDve"), ID("textureDve"), true); }

private:
    std::vector<std::pair<ID, UiDefinition const*>> children_;
};

UiDefinition const* SuperLEDOp::uiDef() const {
    // Built once from the first instance's children (their definitions live as long as the process).
    static UiDef const* const definition = new UiDef(*this);
    return definition;
}

// A float copy of a picture (RGBA unless another mask is given, 0 keeping its own) where the engine
// computes the LED passes: host memory on the CPU, the device on OpenCL.
ImagePtr onEngine(Engine& engine, ImagePtr const& image, Image::ChannelMask mask = Image::kChannelMask_RGBA) {
    ImagePtr const f = engine.convert(image, Image::kFormat_Float, mask);
    return engine.type() == Engine::kType_OpenCL ? engine.upload(f) : engine.download(f);
}

// A new float picture of the descriptor with straight alpha, where the engine computes: on the
// CPU a host image the engine recycles where it keeps a cache (a 4K LED frame's fresh memory cost
// its drawing a page fault every 4 KB). Every pass fills its whole picture, so what a recycled
// one held is never read.
ImagePtr engineImage(Engine& engine, Image::Descriptor d, Image::ChannelMask mask = Image::kChannelMask_RGBA) {
    d.format = Image::kFormat_Float;
    d.channelMask = mask;
    d.alphaType = Image::alphaFor(mask, Image::ALPHA_STRAIGHT);
    return engine.create(d, Image::kType_Engine);
}

ImagePtr SuperLEDOp::makeNoiseMap(InputContext const& in, EvalContext const& ctx, int kind, LedGrid const& g, Box const& box) const {
    if (!noise_.exists()) return nullptr;
    Engine& engine = *ctx.output.engine;
    NoiseRuns const n = noiseRuns(g, kind, ctx.output.time, ctx.output.frameRate);
    ImagePtr maps[3];
    for (int r = 0; r < 3; ++r) {
        ops::PerlinNoise::Params p;
        p.detail = 0, p.amplitude = 100, p.offset = n.offset[r], p.seed = n.seed[r], p.zpos = r == 2 ? n.zpos : 0.0f;
        EvalContext c = kit::childEval(ctx, box);
        c.output.dod = box;
        Operator::ScopedInputContextDelegate const scoped(ID("perlinNoise"), in);
        noise_(scoped, p).run(c);
        if (!c.image) return nullptr;
        maps[r] = onEngine(engine, c.image, Image::ChannelMask(0));
    }
    Image::Descriptor d = maps[2]->descriptor();
    d.dod = box;
    ImagePtr const out = engineImage(engine, d, Image::kChannelMask_A);
    if (engine.type() == Engine::kType_OpenCL)
        combineNoiseMapsGpu(engine, *maps[0], *maps[1], *maps[2], *out);
    else
        combineNoiseMapsCpu(*maps[0], *maps[1], *maps[2], *out);
    return out;
}

// One evaluation's stages (the operator keeps nothing between renders).
struct SuperLEDOp::Run {
    SuperLEDOp const& op;
    Operator::InputContext const& in;
    EvalContext& ctx;
    Settings const& s;
    Engine& engine;

    bool gpu() const { return engine.type() == Engine::kType_OpenCL; }
    // A float RGBA copy where this engine computes, and a new picture there.
    ImagePtr own(ImagePtr const& image) const { return onEngine(engine, image); }
    ImagePtr make(Image::Descriptor const& d, Image::ChannelMask mask = Image::kChannelMask_RGBA) const {
        return engineImage(engine, d, mask);
    }
    ImagePtr ready(ImagePtr const& image) const { return image ? engine.upload(image) : image; }
    ScopedInputContextDelegate scoped(char const* scope) const { return ScopedInputContextDelegate(ID(scope), in); }

    // The flicker, coloured by the hue, saturation and brightness, over the context's picture.
    void flicker() const {
        Settings::Flicker const& f = s.flicker;
        if (!f.enable) return;
        float const hh = f.hue - std::floor(f.hue), sat = f.saturation, v = f.brightness;
        int const sector = int(std::floor(6 * hh));
        float const fr = 6 * hh - float(sector), pp = v * (1 - sat), q = v * (1 - sat * fr), t = v * (1 - sat * (1 - fr));
        float r, g, b;
        switch (sector) {
        case 0: r = v, g = t, b = pp; break;
        case 1: r = q, g = v, b = pp; break;
        case 2: r = pp, g = v, b = t; break;
        case 3: r = pp, g = q, b = v; break;
        case 4: r = t, g = pp, b = v; break;
        default: r = v, g = pp, b = q; break;
        }
        ops::Flicker::Params p;
        p.speed = f.speed;
        p.type = f.flickerType == 1 ? ops::Flicker::Type::Spiky : ops::Flicker::Type::Smooth;
        p.flickerRandomness = f.flickerRandomness;
        p.intensityRandomness = f.intensityRandomness;
        p.seed = f.seed;
        p.red = r * 100, p.green = g * 100, p.blue = b * 100, p.amount = 100;
        auto const sc = scoped("flicker");
        op.flicker_(sc, p).input(ready(ctx.image)).run(ctx);
    }

    // The LED frame of the prepared source (a float picture where the engine computes), into the
    // context. The steps are the same on both engines; each runs its engine's pass.
    void leds(ImagePtr const& source, ImagePtr const& fadeMap, Box const& layout) const {
        LedGrid g = layoutGrid(s, layout);
        Image::Descriptor od = source->descriptor();
        od.dod = ctx.output.roi;
        ImagePtr const out = make(od);
        // LEDs larger than any frame (values far beyond the parameters' ranges) are drawn as LEDs of
        // no size: their texture could not be made.
        auto usable = [](float v) { return v > 0.0f && v < 65536.0f; };
        if (!usable(g.ledSize.x) || !usable(g.ledSize.y) || g.columns <= 0 || g.rows <= 0) {
            if (!usable(g.ledSize.x) || !usable(g.ledSize.y)) g.ledSize = Point2D{};
            if (gpu())
                fillSize0Gpu(engine, g, *source, *out);
            else
                fillSize0Cpu(g, *source, *out);
            ctx.image = out;
            return;
        }
        ImagePtr blink, dead;
        Box const cellBox(source->dod.x0, source->dod.y0, source->dod.x0 + g.columns, source->dod.y0 + g.rows);
        if (g.blinkIntensity > 0.0f && g.blinkLeds > 0.0f) {
            // The blink map is read at the cells' own pixels only, clamped into its box: the noise
            // (a function of the pixel and the frame) over the evaluation box within the cells reads
            // as the whole box does, for one pixel per LED instead of a frame.
            Box const read = ctx.output.dod.intersect(cellBox);
            blink = op.makeNoiseMap(in, ctx, 0, g, read.isEmpty() ? ctx.output.dod : read);
        }
        if (g.deadLeds > 0.0f) dead = op.makeNoiseMap(in, ctx, 1, g, cellBox);
        Image::Descriptor td = source->descriptor();
        td.dod = shapeTextureBox(g);
        ImagePtr const texture = make(td);
        Image::Descriptor cd = source->descriptor();
        cd.dod = cellBox;
        ImagePtr cells;
        if (gpu()) {
            shapeTextureGpu(engine, g, ctx.output.downsample, *texture);
            cells = cellColoursGpu(engine, g, *source, blink.get(), cellBox);
        } else {
            shapeTextureCpu(g, ctx.output.downsample, *texture);
            cells = make(cd);
            cellColoursCpu(g, *source, blink.get(), *cells);
        }
        if (dead) {
            ImagePtr const alive = make(cd);
            if (gpu())
                applyDeadLedsGpu(engine, *dead, *cells, *alive);
            else
                applyDeadLedsCpu(g, *dead, *cells, *alive);
            cells = alive;
        }
        ImagePtr fade;
        if (fadeMap) {
            // The CPU reads the first float of each value, OpenCL the alpha: one-channel on the
            // device, four equal channels on the host.
            ImagePtr const m = gpu() ? onEngine(engine, fadeMap, Image::ChannelMask(0)) : own(fadeMap);
            Image::Descriptor fd = m->descriptor();
            fd.dod = Box(m->dod.x0, m->dod.y0, m->dod.x0 + g.columns, m->dod.y0 + g.rows);
            fade = make(fd, gpu() ? m->channelMask : Image::kChannelMask_RGBA);
            if (gpu())
                resampleToLedGridGpu(engine, g, *m, *fade);
            else
                resampleToLedGridCpu(g, *m, *fade);
        }
        if (s.filmGlow.enable || s.videoGlitch.enable) {
            if (gpu())
                spreadCellsGpu(engine, g, *cells, *out);
            else
                spreadCellsCpu(g, *cells, *out);
            ctx.image = out;
            glitch();
            glow(g, cells, fade, texture);
            if (s.filmGlow.glowUnderLED > 0) composite(nullptr);
        } else {
            if (gpu())
                drawLedGridGpu(engine, g, *cells, *texture, fade.get(), *out);
            else
                drawLedGridCpu(g, *cells, *texture, fade.get(), *out);
            ctx.image = out;
        }
        if (s.keyLightEnable && op.keyLight_.op()) {
            auto const sc = scoped("keyLight");
            OpAdapter::ExecContext ec(op.keyLight_, sc);
            ec.setInput(kit::kInputId, ctx.image);
            ec.evalOp(kit::kOutputId, ctx);
        }
        ctx.image = engine.straighten(ctx.image);
    }

    void glitch() const {
        Settings::VideoGlitch const& v = s.videoGlitch;
        if (!v.enable) return;
        using VG = ops::VideoGlitch;
        VG::Params p;
        p.glitchIntensity = v.glitchIntensity;
        p.glitchInterval = v.glitchInterval;
        p.glitchDuration = v.glitchDuration;
        p.curve[VG::kShift].minimumIntensity = v.minimumIntensity;
        p.curve[VG::kShift].intensityRandomness = v.intensityRandomness;
        p.shift.amount = v.shiftAmount;
        p.shift.density = v.density;
        p.shift.runLength = v.runLength;
        p.globalSeed = v.seed;
        p.curve[VG::kShake].enabled = v.enableShake;
        p.curve[VG::kShake].minimumIntensity = v.shakeMinimumIntensity;
        p.curve[VG::kShake].intensityRandomness = v.shakeIntensityRandomness;
        p.shake.amount = v.shakeAmount;
        p.shake.x = v.shakeX;
        p.shake.y = v.shakeY;
        p.shake.rgbSplit = v.shakeRgbSplit;
        auto const sc = scoped("videoGlitch");
        op.videoGlitch_(sc, p).input(ctx.image).run(ctx);
    }

    // The fade map's matte into the context: the gradient, or the pickwell's matte of `source`
    // blurred by the matte blur (not blurred for the fade-map output). Returns the blurred source
    // (null when none was made).
    ImagePtr fadeMatte(ImagePtr const& source, bool fadeOutput) const {
        Settings::FadeMap const& fm = s.fadeMap;
        if (fm.srcType == 1) {
            op.gradient_(in).run(ctx);
            return nullptr;
        }
        ImagePtr blurred;
        if (!fadeOutput) {
            if (fm.matteBlur > 0) {
                ops::ChannelBoxBlur::Params b;
                b.red = b.green = b.blue = b.alpha = Point2D{fm.matteBlur, fm.matteBlur};
                op.boxBlur_(in, b).input(source).run(ctx);
                blurred = ctx.image;
            } else {
                blurred = source;
            }
        }
        ops::Pickwell::Params p;
        p.mode = ops::Pickwell::kOn;
        // The matte is the pickwell's matte stage's, which it shows under "matte.".
        using Matte = ops::MattePostProcess;
        op.pickwell_(in, p)
            .input(ID("background"), source)
            .params(kit::under("matte", kit::Typed<Matte>::changes({}, {.channel = Matte::Channel(fm.matteChannel + 1),
                                                                        .blackLevel = fm.blackLevel,
                                                                        .whiteLevel = fm.whiteLevel,
                                                                        .blur = fm.matteBlur})))
            .run(ID("matte"), ctx);
        return blurred;
    }

    // The LEDs over the processed picture, with transparent gaps for the glow, the glow laid over
    // them drawn again with the gap colour.
    void glow(LedGrid& g, ImagePtr const& cells, ImagePtr const& fade, ImagePtr const& texture) const {
        ImagePtr const P = own(ctx.image);
        auto drawOver = [&] {
            ImagePtr const L = make(P->descriptor());
            if (gpu())
                drawLedsOverImageGpu(engine, g, *P, *cells, *texture, fade.get(), *L);
            else
                drawLedsOverImageCpu(g, *P, *cells, *texture, fade.get(), *L);
            return L;
        };
        Pixel const gap = g.gapColor;
        g.gapColor = Pixel{};
        ImagePtr const L0 = drawOver();
        g.gapColor = gap;
        ctx.image = L0;
        Settings::FilmGlow const& f = s.filmGlow;
        if (!f.enable) return;
        auto const sc = scoped("filmGlow");
        // The glow's pass values are its glow pass's, which it shows as its own.
        op.filmGlow_(sc, {.intensity = f.glowIntensity})
            .params(kit::Typed<ops::FilmGlowSub>::changes({}, {.view = ops::FilmGlow::View::Output,
                                                               .color = f.glowColor,
                                                               .radius = f.glowRadius,
                                                               .radiusXY = f.glowRadiusXY,
                                                               .threshold = f.glowThreshold,
                                                               .fromAlpha = f.glowFromAlpha,
                                                               .underSource = f.glowUnderLED,
                                                               .edgeMode = EdgeMode(f.edgeMode),
                                                               .rgb = f.rgbScaleEnable,
                                                               .redScale = f.redScale,
                                                               .redScaleXY = f.redScaleXY,
                                                               .greenScale = f.greenScale,
                                                               .greenScaleXY = f.greenScaleXY,
                                                               .blueScale = f.blueScale,
                                                               .blueScaleXY = f.blueScaleXY}))
            .input(ctx.image)
            .run(ctx);
        if (f.glowIntensity <= 0) return;
        ImagePtr const G = ctx.image;
        ImagePtr const L1 = drawOver();
        ctx.image = G;
        composite(L1);
    }

    void composite(ImagePtr const& background) const {
        op.composite_(in).input(ID("foreground"), ctx.image).input(ID("background"), background).run(ctx);
    }
};

bool SuperLEDOp::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    // The grid and every stage cover the frame, so that tiles meet: the frame is rendered and the
    // tile asked for cut out of it.
    Box const tile = ctx.output.roi;
    Box const frame = wholeOf(ctx.output);
    ctx.output.roi = frame;
    bool const done = render(output, in, ctx);
    if (done && ctx.image && ctx.output.engine && !(frame == tile) && !tile.isInfinite())
        ctx.image = ctx.output.engine->copyPadded(ctx.image, tile);
    ctx.output.roi = tile;
    return done;
}

bool SuperLEDOp::render(ID const& output, InputContext const& in, EvalContext& ctx) const {
    Settings s;
    readSettings(s, in, ctx);
    Engine* const ready = kit::evalSource(kName, in, ctx);
    if (!ready) return false;  // no input, no output
    Engine& engine = *ready;
    Run const run{*this, in, ctx, s, engine};
    bool const fadeOutput = output == ID("fadeMap");
    Box const requested = s.led.requestedOutputBox;
    auto restore = [&] {
        ctx.output.roi = requested;
        ctx.output.dod = requested;
        ctx.output.size = Size{requested.width(), requested.height()};
        ctx.output.downsample = s.led.requestedRenderScale;
    };
    ImagePtr working = engine.straighten(engine.ready(ctx.image));
    ctx.image = working;
    bool const rescaled = ctx.output.dod.width() != requested.width();
    if (rescaled && !fadeOutput) {
        ImagePtr const src = run.own(working);
        Image::Descriptor d = src->descriptor();
        d.size = ctx.output.size;
        d.dod = ctx.output.dod;
        ImagePtr const w = run.make(d);
        ctx.output.roi = ctx.output.dod;
        Point2D const scale{float(requested.width()) / float(d.size.width), float(requested.height()) / float(d.size.height)};
        if (run.gpu())
            scaleImageGpu(engine, *src, scale, false, *w);
        else
            scaleImageCpu(*src, scale, false, *w);
        working = w;
        ctx.image = working;
    }
    // The layout box: the domain within the picture.
    Box D = ctx.output.dod;
    Box const E = working->dod;
    if (!D.isEmpty()) {
        if (!E.isEmpty()) D = Box(std::max(D.x0, E.x0), std::max(D.y0, E.y0), std::min(D.x1, E.x1), std::min(D.y1, E.y1));
    } else if (!E.isEmpty()) {
        D = E;
    }
    ctx.output.dod = D;

    ImagePtr fadeMap, ledSource = working;
    bool flickered = false;
    Settings::FadeMap const& fm = s.fadeMap;
    if (fadeOutput || fm.enable) {
        if (fm.usePostFlickerSrc && !fadeOutput) {
            run.flicker();
            flickered = true;
        }
        if (fadeOutput) restore();
        ImagePtr const fadeSource = fm.usePostFlickerSrc ? ctx.image : working;
        ImagePtr const blurred = run.fadeMatte(fadeSource, fadeOutput);
        if (fadeOutput) return true;
        fadeMap = ctx.image;
        if (blurred && fm.sharpRgb && fadeSource) {
            ImagePtr const src = run.own(fadeSource), b = run.own(blurred);
            ImagePtr const out = run.make(src->descriptor());
            if (run.gpu())
                edgeBlurredGpu(engine, *src, *b, *out);
            else
                edgeBlurredCpu(*src, *b, *out);
            ledSource = engine.straighten(out);
        } else {
            ledSource = blurred ? blurred : fadeSource;
        }
        ctx.image = ledSource;
    }
    if (!ctx.image) ctx.image = working;
    // Tint (always).
    if (vyxTint_.exists()) {
        // The colour and its opacity are the tint's "tint" child's, which it shows under "color.".
        auto const sc = run.scoped("vyxTint");
        vyxTint_(sc)
            .params(kit::Typed<ops::Tint>::under("color", {.color = s.tint.color, .opacity = s.tint.opacity}))
            .input(ctx.image)
            .run(ctx);
    }
    if (!flickered) run.flicker();
    ImagePtr const source = run.own(engine.straighten(ctx.image));
    source->alphaType = Image::ALPHA_STRAIGHT;
    run.leds(source, fadeMap, D);
    if (s.prismBlur.enable) {
        ops::PrismBlur::Params p;
        p.xformScale = s.prismBlur.amount;
        p.prismWeight = s.prismBlur.weight;
        p.color1 = s.prismBlur.startColor, p.color2 = s.prismBlur.midColor, p.color3 = s.prismBlur.endColor;
        auto const sc = run.scoped("prismBlur");
        prismBlur_(sc, p).input(ctx.image).run(ctx);
    }
    if (s.postccEnable) colorCorrect_(in).input(ctx.image).run(ctx);
    if (s.smokeEnable) smoke_(in).input(ctx.image).run(ctx);
    // The blend "None" at the composite's other defaults gives its foreground, straight, over the
    // two layers' boxes: a straight float LED frame that covers the source's box within the
    // request is that result already, handed on without the frame pass.
    ImagePtr const F = ctx.image;
    kit::BlendMode const mode = kit::BlendMode(blendModeOf(s.applyMode));
    bool const itself = mode == kit::BlendMode::None && F && F->format == Image::kFormat_Float &&
                        F->channelMask == Image::kChannelMask_RGBA && F->alphaType == Image::ALPHA_STRAIGHT &&
                        F->dod.contains(working->dod) && ctx.output.roi.contains(F->dod);
    if (!itself) composite_(in, {.mode = mode}).input(ID("foreground"), F).input(ID("background"), working).run(ctx);
    if (s.textureDve.enable) {
        Settings::TextureDve const& t = s.textureDve;
        ops::Dve::Params p;
        p.cp[0] = t.cp1, p.cp[1] = t.cp2, p.cp[2] = t.cp3, p.cp[3] = t.cp4;
        p.position = t.position;
        p.rotate = t.rotate;
        p.scale = Point2D{t.scaleMultiplier * 0.01f * t.scale.x, t.scaleMultiplier * 0.01f * t.scale.y};
        p.shear = t.shear;
        p.edgeMode = EdgeMode(t.edgeMode);
        dve_(in, p).input(ctx.image).run(ctx);
    }
    if (rescaled) {
        ImagePtr r = ctx.image;
        float const fx = r->dodWidth() >= 1 ? float(working->dodWidth()) / float(requested.width()) : 0.0f;
        float const fy = r->dodHeight() >= 1 ? float(working->dodHeight()) / float(requested.height()) : 0.0f;
        ops::ChannelBoxBlur::Params b;
        b.red = b.green = b.blue = b.alpha = Point2D{1, 1};
        boxBlur_(in, b).input(r).run(ctx);
        if (ctx.image) r = ctx.image;
        restore();
        ImagePtr const hr = run.own(r);
        Image::Descriptor d = hr->descriptor();
        d.size = ctx.output.size;
        d.dod = requested;
        ImagePtr const back = run.make(d);
        if (run.gpu())
            scaleImageGpu(engine, *hr, Point2D{fx, fy}, true, *back);
        else
            scaleImageCpu(*hr, Point2D{fx, fy}, true, *back);
        ctx.image = back;
    }
    return true;
}

kit::Registration<SuperLEDOp> const registration("Super LED", Cap::Cpu | Cap::OpenCL | Cap::Overlay | Cap::Tag25);

}  // namespace

}  // namespace fxx::superled
