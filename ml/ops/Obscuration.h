#pragma once
// The family base of the effects that hide what a learning detector finds (Witness Protection ML:
// faces; License Plate ML: plates). The whole frame runs through one obscuration pipeline of
// children (blur, mosaic, brightness and contrast, tint, HDR clamp, blend with the source), and the
// obscured frame is mixed into the source only where the detection child's matte says (the
// detection runs first, and a premultiplied render whose host matte is all zeros hands on the
// source itself, which is what the mix gives, without making the obscured frame; where the matte
// is not all zeros the obscured picture is made over the box of each part of its pixels that are
// not, the mix taking the source elsewhere, unless the mosaic runs, whose cells span the frame;
// the mix itself runs over those boxes alone, on the CPU in the same pass that copies the source
// around them).
// Outputs: "output" (the obscured picture), "matte" (the detection matte; with detection off, the
// obscured picture itself) and "overlay" (the source with the detections tinted green at half
// strength, detected whatever the switch).
//
// The leaf names its detection: the group and scope of the child's parameters ("faceDetection",
// "licensePlateML") with its "enable" switch, the labels of its outputs, the child (initChildren at
// the table's kit::children() row) and how the child is run (detect, prepareDetection).
//
// Own pixel work, on the working picture in place over the evaluation box:
//   contrast fade (contrast < 0): p' = (1 - v) p + v q, q = (g, g, g, 1), v = S^2 with S = contrast
//     / 100, g = 0.1 beta for beta >= 0, else (B + 1)^2 (B = brightness / 100, beta as
//     ops::WitnessProtection::tone maps it);
//   HDR clamp ("clampHDR"): R, G, B into [0, 1], alpha untouched.
// The blur of a wide Gaussian is made at a reduced scale on the CPU (ml/ops/ReducedBlur.h: within
// 1e-3 of the blur child's, which OpenCL renders run).
// On the CPU in row bands; on OpenCL the kernels "mosaic.compositeWithColor" and
// "mosaic.clampColor", which also limit the fade's R, G, B to at most 1. A stage whose kernel the
// OpenCL engine cannot supply is skipped, so CPU and OpenCL agree (within 1e-5, or the reduced
// blur's 1e-3 where a wide blur runs) only while those stages change nothing or the kernels exist.
//
// Regions: the detection and the blur read around every pixel; the effect is rendered as whole
// frames (the host's tiles each compute the whole frame's detections).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Audio.h"
#include "core/Parallel.h"
#include "ops/filter/mosaic.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/Layers.h"
#include "framework/OperatorManager.h"
#include "framework/UiRules.h"
#include "image/AlphaRows.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "ml/ops/MatteFeather.h"
#include "ml/ops/ReducedBlur.h"
#include "ml/ops/ZeroMatte.h"
#include "ml/ops/witnessProtection.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/colour/gel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/composite.h"
#include "ops/composite/lerp.h"
#include "ops/filter/blur.h"

namespace fxx::obscuration {

using ImagePtr = boost::intrusive_ptr<Image>;

struct Params {
    bool detect = true;  // "<scope>.enable"
    float blurAmt = 50;
    float size = 0;
    Point2D sizeXY{100, 100};
    float scramble = 0;
    std::int32_t scrambleSeed = 0;
    double brightness = 0;
    double contrast = 0;
    Pixel color{0.84f, 0.193f, 0.26f, 1.0f};
    float opacity = 0;
    bool solidTint = false;
    kit::BlendMode applyMode = kit::BlendMode::None;
    float applyMix = 100;
    bool clampHDR = true;
};

// The bit the host keeps with the brightness slider's stored word.
inline constexpr std::uint32_t kBrightnessWord = 0x100;

// The ports: the picture, and the two secondary outputs under the leaf's labels.
inline kit::Bundle<Params> ports(char const* matteLabel, char const* overlayLabel) {
    return {kit::input("input", "Input"), kit::output(), kit::output("matte", PortDef::rgba(String(matteLabel))),
            kit::output("overlay", PortDef::rgba(String(overlayLabel)))};
}

// The detection group: its switch, then the child's forwarded parameters.
inline kit::Bundle<Params> detectionRows(char const* scope, char const* label) {
    std::string const enable = std::string(scope) + ".enable";
    return {
        kit::group(scope, label, Operator::InitContext::kGroup_Open),
        kit::param(enable.c_str(), ParamDef::boolean(true).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::detect),
        kit::children(), kit::endGroup()};
}

// The obscuration group.
inline kit::Bundle<Params> obscurationRows() {
    ParamDef seed(std::int32_t(0), std::int32_t(0), std::int32_t(10000));
    seed.flags = seed.flags & ~ParamDef::kFlag_NotAnimatable;
    return {
        kit::group("obscuration", "Obscuration Effect", Operator::InitContext::kGroup_Open),
        kit::param(
            "blurAmt",
            ParamDef(50.0f, 0.0f, 100.0f)
                .setLabel("Blur Amount")
                .setHint(
                    "blurs the obscured picture: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::blurAmt),
        kit::param("size",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Mosaic Size")
                       .setHint("the mosaic's tile: (value + 3) / 1000 x 0.54 of the picture's width and height (x "
                                "Mosaic Size X, Y); 0 none"),
                   &Params::size),
        kit::param("sizeXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{300, 300}, ParamDef::kFlag_GangedScale)
                       .setLabel("Mosaic Size"),
                   &Params::sizeXY),
        kit::param("scramble",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Mosaic Scramble")
                       .setHint("percent of the cells down the grid a mosaic cell's picture may move, at random"),
                   &Params::scramble),
        kit::param(
            "scrambleSeed",
            seed.setLabel("Mosaic Scramble Seed").setHint("picks the scramble's random moves: each number another"),
            &Params::scrambleSeed),
        kit::param("brightness",
                   ParamDef(0.0, -100.0, 100.0, kBrightnessWord)
                       .setLabel("Brightness")
                       .setHint("brightens the obscured picture on a steep curve (Grade brightness 178 at 50, 10000 at "
                                "100) or darkens it (-150 at -100)"),
                   &Params::brightness),
        kit::param("contrast",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("raises the obscured picture's contrast on a steep curve (Grade contrast 103 at 50, "
                                "10000 at 100); below 0 fades it toward a grey"),
                   &Params::contrast),
        kit::param("color", ParamDef::color(Pixel{0.84f, 0.193f, 0.26f, 1.0f}).setLabel("Tint Color"), &Params::color),
        kit::param("opacity",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Tint Amount")
                       .setHint("percent of the tint colour laid over the obscured picture"),
                   &Params::opacity),
        kit::param("solidTint", ParamDef::boolean(false).setLabel("Solid Tint"), &Params::solidTint),
        kit::param("applyMode",
                   kit::menu(kit::BlendMode::None, kit::blendModeItems(), ParamDef::kFlag_ReportChanges)
                       .setLabel("Blend Mode"),
                   &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the obscured picture mixed over the source; 0 gives the source back"),
                   &Params::applyMix),
        kit::param("clampHDR", ParamDef::boolean(true).setLabel("Clamp HDR Details"), &Params::clampHDR),
        kit::endGroup(),
    };
}

// The UI rules: the detection switch disables the rest of its group; "Blend Mix" is enabled only
// for blend modes from "Normal" on.
class Ui : public kit::UiRules {
public:
    explicit Ui(char const* scope)
        : UiRules({{ID("applyMix"), {ID("applyMode")}, [](UpdateContext const& c) {
                        return c.getValue(ID("applyMode")).toInt() >= 2;
                    }}}) {
        addDisabler(ID(ID(scope), ID("enable")));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        UiRules::update(id, ctx);
    }
};

// The working picture to change in place: every stage makes a picture of its own, but one that
// hands its input on (a blur of 0, a neutral correction) may hand on the source itself.
inline ImagePtr ownPicture(Operator::EvalContext& ctx, ImagePtr const& src) {
    Engine& engine = *ctx.output.engine;
    ImagePtr w = engine.convert(ctx.image, Image::kFormat_Float, Image::kChannelMask_RGBA);
    if (w == src) {
        ImagePtr copy =
            engine.create(w->descriptor(), Image::Type(engine.isGPU() ? Image::kType_Device : Image::kType_Host));
        engine.copy(*w, *copy, w->dod);
        w = copy;
    }
    ctx.image = w;
    return w;
}

inline void fade(Operator::EvalContext& ctx, ImagePtr const& src, ops::WitnessProtection::Tone const& tone) {
    if (!ctx.image) return;
    Box const box = ctx.output.roi.intersect(ctx.image->dod);
    if (auto kernel = OclEngine::getKernel(ctx.output.engine, ID("mosaic.compositeWithColor"))) {
        ImagePtr const w = ownPicture(ctx, src);
        ocl::Kernel::Runner(kernel).args(w, w, tone.fadeColor, tone.fadeWeight).execute(box);
        return;
    }
    if (dynamic_cast<OclEngine*>(ctx.output.engine)) return;  // no kernel: the stage is skipped
    ImagePtr const w = ownPicture(ctx, src);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* p = w->row<float>(y) + std::ptrdiff_t(box.x0 - w->dod.x0) * 4;
        for (int x = box.x0; x < box.x1; ++x, p += 4) ops::WitnessProtection::fadePixel(p, tone);
    });
}

inline void clamp(Operator::EvalContext& ctx, ImagePtr const& src) {
    if (!ctx.image) return;
    Box const box = ctx.output.roi.intersect(ctx.image->dod);
    if (auto kernel = OclEngine::getKernel(ctx.output.engine, ID("mosaic.clampColor"))) {
        ImagePtr const w = ownPicture(ctx, src);
        ocl::Kernel::Runner(kernel).args(w, w).execute(box);
        return;
    }
    if (dynamic_cast<OclEngine*>(ctx.output.engine)) return;
    ImagePtr const w = ownPicture(ctx, src);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* p = w->row<float>(y) + std::ptrdiff_t(box.x0 - w->dod.x0) * 4;
        for (int x = box.x0; x < box.x1; ++x, p += 4) ops::WitnessProtection::clampPixel(p);
    });
}

inline Box wholeFrame(Operator::OutputContext const& out) {
    if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
    return Box(0, 0, out.size.width, out.size.height);
}

// Self: kName, kDecl (ports, detectionRows, obscurationRows), initChildren (creates the detection
// child under the scope), bool detect(in, ctx, src) (the matte into ctx; true when the child gave
// one), void prepareDetection(in, out) (what preparing the child takes, if anything), and
// optionally kWideParts (true where the detections span much of the frame, a plate's).
template <class Self>
class ObscuringEffect : public kit::Op<Self, Params> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using InitContext = Operator::InitContext;

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, colorCorrect_);
        // Without the mosaic block (a process that does not load it) the mosaic stage is skipped.
        if (OperatorManager::get().operatorFactory(ID(ops::Mosaic::kName))) mosaic_.init(ctx);
        kit::create(ctx, alphaComposite_, gel_, composite_, lerp_, compositeColor_, fill_);
        return kit::Op<Self, Params>::init(ctx);
    }

    // Whole frames: the detections of a tile are those of the frame.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override {
        return out.dod.isEmpty() ? out.roi : out.dod;
    }

    // The input is asked for the whole frame, whatever region is rendered.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext request = out;
        request.roi = wholeFrame(out);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        if (this->params(in).detect) self().prepareDetection(in, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = this->params(in);
        EvalContext whole = ctx;
        whole.output.roi = wholeFrame(ctx.output);
        in.eval(kit::kInputId, whole);
        if (!whole.image || !whole.output.engine) return false;
        Engine& engine = *whole.output.engine;
        ImagePtr const src = engine.ready(whole.image);
        if (!src) return false;
        whole.image = src;

        if (output == ID("overlay")) {
            if (self().detect(in, whole, src) && whole.image)
                compositeColor_(in, {.opacity = 50.0f, .color = Pixel{0.3333f, 1.0f, 0.0f, 1.0f}, .invert = false})
                    .input(src)
                    .input(ID("matte"), whole.image)
                    .run(whole);
            finish(ctx, whole);
            return true;  // also when the detection failed: the picture is what it left
        }

        if (!p.detect) {
            obscure(p, in, whole, src);
            return finish(ctx, whole);
        }
        // The detections first: the obscured picture is mixed in only where they are, and is not
        // made where nothing would show it (the matte output, a failed detection, no detection).
        // Parts that span the frame (a plate's) have a blur whose lines read all of it: its block
        // means are then made by the detector's own pass over this picture, if it makes one
        // (ml::FrameBlocks).
        std::unique_ptr<ml::FrameBlocks> const frameBlocks =
            wideParts() && output == kit::kOutputId && fusesReducedBlur(p)
                ? ml::frameBlocksFor(engine, whole.output, src, Point2D{p.blurAmt, p.blurAmt})
                : nullptr;
        // The frame the mix is written in, made now so that the detector's pass over the source
        // copies the source there (ml::FrameBlocks::copy): the mix then writes over the parts alone.
        // The copy skips the box of the last frame's part, which the mix is likely to write over
        // again (it copies what of the box its parts leave).
        ImagePtr const into = frameBlocks ? mixFrame(engine, *src, whole.output) : nullptr;
        if (into) frameBlocks->copy = into.get(), frameBlocks->skip = lastPart_.get();
        bool detected = false;
        ml::MatteParts told;  // where the detector's matte is 0, if it knows (ml/ops/MatteFeather.h)
        {
            ml::OfferedBlocks const offer(frameBlocks.get());
            detected = self().detect(in, whole, src);
        }
        // The detector's matte may be a picture over its parts' reach alone: handed on over the
        // frame, as the lerp (whose output keeps to its matte's data box) takes it.
        if (!detected || !whole.image || output == ID("matte")) {
            if (detected) whole.image = ml::matteOverFrame(engine, whole.image, src->dod);
            return finish(ctx, whole);
        }
        ImagePtr const matte = whole.image;
        whole.image = src;
        std::optional<std::vector<Box>> const shows = showing(*matte, *src, whole.output, told.of(*matte));
        if (into) lastPart_.set(shows && shows->size() == 1 ? shows->front() : Box());
        if (!shows || !shows->empty()) {
            if (shows)
                if (ImagePtr const mixed =
                        mixReducedBlur(p, whole.output, src, *matte, *shows, frameBlocks.get(), into)) {
                    whole.image = mixed;
                    return finish(ctx, whole);
                }
            // Where the matte is 0 the mix is the source exactly, so the obscured picture is made
            // over the parts of the matte alone (the blur still reads around them), unless the
            // mosaic runs, whose grid and cells span the frame.
            ImagePtr const obscured = shows && !mosaics(p) ? obscureParts(p, in, whole, src, *shows) : [&] {
                obscure(p, in, whole, src);
                return whole.image;
            }();
            ImagePtr mixed =
                shows ? mixOnce(engine, Obscured{.picture = obscured.get()}, *src, *matte, *shows) : nullptr;
            if (!mixed && shows && smallParts(*shows, src->dod)) mixed = mixParts(in, whole, obscured, src, matte, *shows);
            whole.image = obscured;
            if (mixed)
                whole.image = mixed;
            else
                mix(in, whole, obscured, src, ml::matteOverFrame(engine, matte, src->dod));
        }
        return finish(ctx, whole);
    }

    // What the leaf prepares for its detection child: nothing unless it says.
    void prepareDetection(InputContext const&, OutputContext const&) const {}

private:
    Self const& self() const { return static_cast<Self const&>(*this); }

    // Where the mix shows anything but the source as it is: the box of a host matte's pixels that
    // are not 0, the matte over all of the source or within it (0 outside its data box), the
    // source premultiplied in a premultiplied render (the mix is then B (1 - 0) + F 0 elsewhere,
    // channel by channel, the source's own values and state); empty where the matte is all zeros,
    // nothing where it cannot be told. The boxes the detector told (`known`) stand for the scan:
    // any box holding the pixels that are not 0 gives the same mix.
    static std::optional<std::vector<Box>> showing(Image const& matte, Image const& src, OutputContext const& out,
                                                   std::optional<std::vector<Box>> known = std::nullopt) {
        if (out.straightAlpha() || src.alphaType != Image::ALPHA_PREMULT || !matte.data ||
            matte.type != Image::kType_Host || matte.format != Image::kFormat_Float ||
            !(matte.dod.intersect(src.dod) == src.dod || src.dod.contains(matte.dod)) || src.dod.isEmpty())
            return std::nullopt;
        std::optional<std::vector<Box>> parts = known ? std::move(known) : ml::firstChannelParts(matte);
        if (parts) *parts = ml::unitedBoxes(std::move(*parts));
        return parts;
    }

    // The obscured picture over the parts alone (each part obscured on its own, the stages being
    // the same at every pixel whatever box they are run over), the rest of their bounding box
    // transparent black, which the mix takes nowhere. Several parts far apart (two faces across a
    // frame) cost what their own areas do, not their bounding box's.
    ImagePtr obscureParts(Params const& p, InputContext const& in, EvalContext& ctx, ImagePtr const& src,
                          std::vector<Box> const& parts) const {
        Box const frame = ctx.output.roi;
        Box all;
        for (Box const& part : parts) all = all.unite(part);
        std::vector<ImagePtr> obscured;
        for (Box const& part : parts.size() > 8 ? std::vector<Box>{all} : parts) {
            ctx.image = src;
            ctx.output.roi = part;
            obscure(p, in, ctx, src);
            obscured.push_back(ctx.image);
        }
        ctx.output.roi = frame;
        if (obscured.size() == 1 || !obscured.back()) return obscured.back();
        Engine& engine = *ctx.output.engine;
        Image::Descriptor d = obscured.front()->descriptor();
        d.dod = all;
        ImagePtr const joined =
            engine.create(d, Image::Type(engine.isGPU() ? Image::kType_Device : Image::kType_Host));
        engine.clear(*joined);
        for (std::size_t i = 0; i < obscured.size(); ++i) {
            if (!obscured[i] || obscured[i]->format != d.format || obscured[i]->channelMask != d.channelMask)
                return nullptr;
            engine.copy(*obscured[i], *joined, parts[i].intersect(obscured[i]->dod));
        }
        return joined;
    }

    void mix(InputContext const& in, EvalContext& ctx, ImagePtr const& obscured, ImagePtr const& src,
             ImagePtr const& matte) const {
        lerp_(in).input(ID("foreground"), obscured).input(ID("background"), src).input(ID("matte"), matte).run(ctx);
    }

    // The mix where the obscured picture is the reduced blur's alone (ml/ops/ReducedBlur.h): a wide
    // blur, clamped as its rows are made, and no stage after it that changes a pixel (no mosaic, a
    // neutral correction, which hands its input on, no fade, no tint, "None" at a full mix, which
    // hands on the clamped straight picture). Each part's rows are then made as the mix reads them,
    // in the cache, with the same operations as the picture obscureParts makes, so the same bits:
    // no picture of the parts is written and read back. Nothing where that is not so, or where the
    // mix cannot run in its one pass (mixOnce). `frame`: the block means of the whole source, when
    // the detector's pass made them.
    ImagePtr mixReducedBlur(Params const& p, OutputContext const& out, ImagePtr const& src, Image const& matte,
                            std::vector<Box> const& parts, ml::FrameBlocks* frame, ImagePtr const& into) const {
        if (!fusesReducedBlur(p) || parts.size() > 8) return nullptr;
        Engine& engine = *out.engine;
        std::vector<ml::ReducedRows> rows;
        for (Box const& part : parts) {
            OutputContext over = out;  // as obscureParts asks for each part
            over.roi = part;
            std::optional<ml::ReducedRows> r =
                ml::reducedBlurRows(engine, over, src, part, Point2D{p.blurAmt, p.blurAmt}, true, true, frame);
            if (!r || r->alphaType != Image::ALPHA_STRAIGHT) return nullptr;
            rows.push_back(std::move(*r));
        }
        bool const copied = frame && into && frame->copy == into.get() && frame->copied.load();
        return mixOnce(engine, Obscured{.rows = &rows}, *src, matte, parts, copied ? into : nullptr,
                       copied ? frame->skip : Box());
    }

    // Whether the obscured picture is the reduced blur's alone where the blur is wide (see
    // mixReducedBlur).
    bool fusesReducedBlur(Params const& p) const {
        ops::WitnessProtection::Tone const tone = ops::WitnessProtection::tone(p.brightness, p.contrast);
        return p.blurAmt != 0 && p.clampHDR && !mosaics(p) && tone.brightness == 0.0f && tone.contrast == 0.0f &&
               p.opacity == 0.0f && p.applyMode == kit::BlendMode::None && p.applyMix == 100.0f;
    }
    // Whether the leaf's detections are wide (Self::kWideParts): their blur's lines span the frame.
    static constexpr bool wideParts() {
        if constexpr (requires { Self::kWideParts; })
            return Self::kWideParts;
        else
            return false;
    }

    // Whether mixing over the parts alone is the cheaper road: the whole mix reads three frames
    // and writes one, the parts' road copies the source once and mixes and copies the parts, so
    // it gains while the parts cover less than a quarter of the frame (a face), and loses on a
    // plate across most of it (measured in the effects bench: 445 to 523 cpu ms the whole mix,
    // 496 to 612 over a plate two thirds of the frame wide).
    static bool smallParts(std::vector<Box> const& parts, Box const& frame) {
        return ml::coveredShare(parts, frame) < 0.25;
    }

    // The mix over the matte's parts alone, laid into a copy of the source: where the matte is 0
    // the mix is the source as it is (see showing), so the frame is written once, not mixed from
    // three full pictures. Nothing when a part's mix does not come back as a picture of the
    // source's own layout over the part (the whole frame is then mixed as one).
    ImagePtr mixParts(InputContext const& in, EvalContext const& ctx, ImagePtr const& obscured, ImagePtr const& src,
                      ImagePtr const& matte, std::vector<Box> const& parts) const {
        std::vector<ImagePtr> mixed;
        for (Box const& part : parts) {
            EvalContext c = ctx;
            c.output.roi = part;
            c.image = obscured;
            mix(in, c, obscured, src, matte);
            if (!c.image || c.image->format != src->format || c.image->channelMask != src->channelMask ||
                c.image->alphaType != src->alphaType || !c.image->dod.contains(part))
                return nullptr;
            mixed.push_back(c.image);
        }
        Engine& engine = *ctx.output.engine;
        Image::Descriptor d = mixed.empty() ? src->descriptor() : mixed.front()->descriptor();
        d.dod = src->dod;
        ImagePtr const out = engine.create(d, Image::Type(engine.isGPU() ? Image::kType_Device : Image::kType_Host));
        engine.copy(*src, *out, src->dod);
        for (std::size_t i = 0; i < parts.size(); ++i) engine.copy(*mixed[i], *out, parts[i]);
        return out;
    }

    // The obscured picture the mix reads over the parts: a picture, or each part's rows of the
    // reduced blur (one a part, in the parts' order, each over its part), made as they are read.
    struct Obscured {
        Image const* picture = nullptr;
        std::vector<ml::ReducedRows> const* rows = nullptr;
    };

    // The picture mixOnce writes the mix of its reduced blur's rows in (the lerp's output over the
    // source, asked for as the engine's own), made before the mix; nothing where that mix cannot
    // run (see showing and mixOnce).
    static ImagePtr mixFrame(Engine& engine, Image const& src, OutputContext const& out) {
        if (engine.isGPU() || out.straightAlpha() || src.alphaType != Image::ALPHA_PREMULT || !src.data ||
            src.type != Image::kType_Host || src.format != Image::kFormat_Float ||
            src.channelMask != Image::kChannelMask_RGBA || src.dod.isEmpty())
            return nullptr;
        ImagePtr const made = engine.create(mixDescriptor(src.descriptor(), src), Image::kType_Engine);
        return made && made->data ? made : nullptr;
    }
    // What the lerp's output takes, over the source: the layout `d` (the obscured picture's,
    // which the reduced blur's rows take from the source).
    static Image::Descriptor mixDescriptor(Image::Descriptor d, Image const& src) {
        d.dod = src.dod;
        d.alphaType = Image::ALPHA_PREMULT;
        return d;
    }

    // The mix on the CPU in one pass over the frame: the source copied but over the parts, where
    // each pixel is the lerp's, B (1 - m) + F m channel by channel with F premultiplied as the lerp
    // premultiplies a straight foreground (colour times alpha) and 0 outside its data box, in the
    // same float operations, so the same bits. The lerp road read three frames, premultiplied the
    // obscured picture into a picture of its own and wrote a fresh frame; this reads the source
    // once and the rest over the parts alone. Nothing where the pictures are not so on the host
    // (OpenCL renders take the lerp).
    // `copied`, when given, is a picture of that layout (mixFrame's) that holds the source already
    // but over `skipped`: the mix is written there, over the parts and what of `skipped` they leave.
    static ImagePtr mixOnce(Engine& engine, Obscured const& obscured, Image const& src, Image const& matte,
                            std::vector<Box> const& parts, ImagePtr const& copied = nullptr,
                            Box const& skipped = Box()) {
        auto const hostRgba = [](Image const* i) {
            return i && i->data && i->type == Image::kType_Host && i->format == Image::kFormat_Float &&
                   i->channelMask == Image::kChannelMask_RGBA;
        };
        Image const* f = obscured.picture;
        std::vector<ml::ReducedRows> const* const made = obscured.rows;
        if (engine.isGPU() || !hostRgba(&src) || src.alphaType != Image::ALPHA_PREMULT || !matte.data ||
            matte.format != Image::kFormat_Float || Image::channelCount(matte.channelMask) != 1 || parts.empty())
            return nullptr;
        if (made ? f || made->size() != parts.size() : !hostRgba(f) || !src.dod.contains(f->dod)) return nullptr;
        // The obscured pixels are of one kind (the rows' too: the same stages made them all).
        int const alpha = made ? made->front().alphaType : f->alphaType;
        if (alpha != Image::ALPHA_STRAIGHT && alpha != Image::ALPHA_PREMULT) return nullptr;
        // The matte is read over the parts alone: it may be a picture over them (a detector's
        // feathered box), 0 beyond.
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!src.dod.contains(parts[i]) || !matte.dod.contains(parts[i]) ||
                (made && (!((*made)[i].box == parts[i]) || (*made)[i].alphaType != alpha)))
                return nullptr;
        bool const premultiplies = alpha == Image::ALPHA_STRAIGHT;
        // What the lerp's output takes, over the source: the obscured picture's layout, which the
        // reduced blur's rows take from the source.
        Image::Descriptor const d = mixDescriptor(f ? f->descriptor() : src.descriptor(), src);
        // Asked for as the engine's own, so a render that offers its destination gets the mix
        // made there (image/OutputOffer.h) and the host copies no frame after it; nothing but
        // this pass and the host read it, row by row, so rows running backwards do no harm.
        bool const held = copied && copied->descriptor() == d && copied->data;
        ImagePtr const out = held ? copied : engine.create(d, Image::kType_Engine);
        if (!out || !out->data) return nullptr;

        Box const b = src.dod;
        // The frame is written past the caches (streamed: nothing reads it before the host, and
        // it is far more than they hold), fenced at the end of each band. The rows over the parts
        // cost more than the rest (the more so where their rows of the reduced blur are made
        // here), so the bands are short ones that whichever thread comes free takes, not equal
        // shares of the frame, whose threads away from the parts would wait on the others.
        Parallel::forEachBandOf(kMixBand, b.y0, b.y1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                std::vector<Box const*> across;  // the parts over this row, left to right (they do not overlap)
                for (Box const& part : parts)
                    if (part.y0 <= y && y < part.y1 && !part.isEmpty()) across.push_back(&part);
                std::sort(across.begin(), across.end(), [](Box const* l, Box const* r) { return l->x0 < r->x0; });
                float const* s = src.row<float>(y);
                float* o = out->row<float>(y);
                // The matte's value at x of a part's row (which lies in the matte's data box).
                auto const m = [&](int x) { return matte.row<float>(y) + (x - matte.dod.x0); };
                bool const fRow = f && f->dod.y0 <= y && y < f->dod.y1;
                // The source's pixels [x0, x1) of the row, where the picture does not hold them
                // already (a picture that holds the source but over `skipped` holds these rows
                // around the parts).
                bool const skippedRow = !skipped.isEmpty() && skipped.y0 <= y && y < skipped.y1;
                auto const copyRun = [&](int x0, int x1) {
                    if (held) {
                        if (!skippedRow) return;
                        x0 = std::max(x0, skipped.x0), x1 = std::min(x1, skipped.x1);
                    }
                    if (x0 < x1)
                        ml::copyPast(s + std::ptrdiff_t(x0 - b.x0) * 4, o + std::ptrdiff_t(x0 - b.x0) * 4,
                                     std::size_t(x1 - x0) * 4);
                };
                int x = b.x0;
                for (Box const* part : across) {
                    copyRun(x, part->x0);
                    auto const at = [&](int px) { return std::ptrdiff_t(px - b.x0) * 4; };
                    if (made) {
                        // The part's row of the reduced blur, made in the cache and mixed from there,
                        // a run at a time (a pixel's value does not depend on the run it is made in).
                        ml::ReducedRows const& rows = (*made)[std::size_t(part - parts.data())];
                        alignas(64) float run[kMixRun * 4];
                        // Rows straightened and clamped as they are made take those steps in the
                        // mix's own registers, not in passes of their own over the run.
                        bool const inMix = rows.straightens && rows.clampColour && premultiplies;
                        for (int r = part->x0; r < part->x1; r += kMixRun) {
                            int const n = std::min(kMixRun, part->x1 - r);
                            if (inMix) {
                                rows.interpolated(y, r, n, run);
                                mixStraightened(s + at(r), run, m(r), o + at(r), n);
                                continue;
                            }
                            rows.row(y, r, n, run);
                            mixPixels(s + at(r), run, m(r), o + at(r), n, premultiplies, true);
                        }
                        x = part->x1;
                        continue;
                    }
                    // Where the obscured picture has data, then (outside it, F = 0) where it has none.
                    int const f0 = fRow ? std::clamp(f->dod.x0, part->x0, part->x1) : part->x1;
                    int const f1 = fRow ? std::clamp(f->dod.x1, f0, part->x1) : part->x1;
                    float const zero[4] = {0, 0, 0, 0};
                    for (x = part->x0; x < f0; ++x)
                        mixPixels(s + at(x), zero, m(x), o + at(x), 1, false, false);
                    if (f0 < f1)
                        mixPixels(s + at(f0), f->row<float>(y) + std::ptrdiff_t(f0 - f->dod.x0) * 4, m(f0),
                                  o + at(f0), f1 - f0, premultiplies, true);
                    for (x = f1; x < part->x1; ++x)
                        mixPixels(s + at(x), zero, m(x), o + at(x), 1, false, false);
                    x = part->x1;
                }
                copyRun(x, b.x1);
            }
            if (ml::streamsFloats()) _mm_sfence();
        });
        return out;
    }

    // The rows of a band of the mix.
    static constexpr int kMixBand = 16;
    // The pixels of a part's row of the reduced blur made and mixed at a time: their 8 KB stay in
    // a core's first cache between the steps (a plate's whole row, 44 KB, did not).
    static constexpr int kMixRun = 512;

    // n pixels of the mix: o = s (1 - w) + F w, F the foreground's pixel (colour times its alpha
    // where `premultiplies`), w the matte's value; `step` whether the foreground moves on a pixel
    // a pixel (else its one pixel serves). Two pixels a register where the processor has AVX2,
    // with the one-pixel loop's operations in its order, so the same bits.
    static void mixPixels(float const* s, float const* f, float const* m, float* o, int n, bool premultiplies,
                          bool step) {
        int i = 0;
        if (pairLanes() && step) {
            auto const [head, streamed] = pairsFrom(o, n);
            for (; i < head; ++i) mixOne(s, f, m, o, i, premultiplies, step);
            auto const run = premultiplies ? (streamed ? mixLanes<true, true, false> : mixLanes<true, false, false>)
                                           : (streamed ? mixLanes<false, true, false> : mixLanes<false, false, false>);
            i += run(s + i * 4, f + i * 4, m + i, o + i * 4, n - i);
        }
        for (; i < n; ++i) mixOne(s, f, m, o, i, premultiplies, step);
    }
    // mixPixels of a foreground straightened (alpharows::straighten) and its colour clamped
    // (ml::clampColours) before it is premultiplied, those steps taken pixel by pixel in the
    // registers (`f` is written over where a pixel takes them one at a time).
    static void mixStraightened(float const* s, float* f, float const* m, float* o, int n) {
        auto const one = [&](int i) {
            alpharows::straighten(f + std::ptrdiff_t(i) * 4, f + std::ptrdiff_t(i) * 4, 1);
            ml::clampColours(f + std::ptrdiff_t(i) * 4, 1);
            mixOne(s, f, m, o, i, true, true);
        };
        int i = 0;
        if (pairLanes()) {
            auto const [head, streamed] = pairsFrom(o, n);
            for (; i < head; ++i) one(i);
            auto const run = streamed ? mixLanes<true, true, true> : mixLanes<true, false, true>;
            i += run(s + i * 4, f + i * 4, m + i, o + i * 4, n - i);
        }
        for (; i < n; ++i) one(i);
    }
    static bool pairLanes() {
        static bool const on = __builtin_cpu_supports("avx2");
        return on;
    }
    // Where the mix's pairs begin on `o`, and whether they stream: from a 32-byte boundary (the
    // pixel before it taken alone), or stored as they are where the pixels lie off one.
    static std::pair<int, bool> pairsFrom(float const* o, int n) {
        auto const at = reinterpret_cast<std::uintptr_t>(o);
        return {(at & 15) == 0 && (at & 31) != 0 ? std::min(n, 1) : 0, (at & 15) == 0};
    }
    static void mixOne(float const* s, float const* f, float const* m, float* o, int i, bool premultiplies, bool step) {
        float F[4];
        std::memcpy(F, f + (step ? std::ptrdiff_t(i) * 4 : 0), sizeof F);
        if (premultiplies)
            for (int c = 0; c < 3; ++c) F[c] *= F[3];
        float const w = m[i], keep = 1.0f - w;
        for (int c = 0; c < 4; ++c) o[i * 4 + c] = s[i * 4 + c] * keep + F[c] * w;
    }
    // The pixels mixed two at a time, streamed to a 32-byte aligned `o` where `Streams`; how many.
    // With `Straightens` each foreground pixel is first straightened and its colour clamped, in
    // the operations of alpharows::straighten's and ml::clampColours' lanes.
    template <bool Premultiplies, bool Streams, bool Straightens>
    __attribute__((target("avx2"))) static int mixLanes(float const* s, float const* f, float const* m, float* o, int n) {
        __m256 const one = _mm256_set1_ps(1.0f);
        __m256 const zero = _mm256_setzero_ps(), least = _mm256_set1_ps(alpharows::kLeastAlpha);
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            __m256 F = _mm256_loadu_ps(f + i * 4);
            if constexpr (Straightens) {
                // c / a, alpha kept, the whole pixel +0 where alpha cannot divide; then the colour
                // into [0, 1] (max(0, v), then min(1, .), each keeping v where it is a NaN).
                __m256 const a = _mm256_permute_ps(F, 0xff);
                __m256 q = _mm256_blend_ps(_mm256_div_ps(F, a), F, 0x88);
                q = _mm256_and_ps(q, _mm256_cmp_ps(a, least, _CMP_GE_OQ));
                F = _mm256_blend_ps(_mm256_min_ps(one, _mm256_max_ps(zero, q)), q, 0x88);
            }
            if constexpr (Premultiplies) F = _mm256_blend_ps(_mm256_mul_ps(F, _mm256_permute_ps(F, 0xff)), F, 0x88);
            __m256 const w = _mm256_set_m128(_mm_set1_ps(m[i + 1]), _mm_set1_ps(m[i]));
            __m256 const keep = _mm256_sub_ps(one, w);
            __m256 const mixed = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(s + i * 4), keep), _mm256_mul_ps(F, w));
            if constexpr (Streams)
                _mm256_stream_ps(o + i * 4, mixed);
            else
                _mm256_storeu_ps(o + i * 4, mixed);
        }
        return i;
    }

    bool mosaics(Params const& p) const {
        return p.size != 0 && (p.sizeXY.x != 0 || p.sizeXY.y != 0) && mosaic_.exists();
    }

    static bool finish(EvalContext& ctx, EvalContext const& whole) {
        ctx.image = whole.image;
        ctx.audio = whole.audio;
        return ctx.image != nullptr;
    }

    void obscure(Params const& p, InputContext const& in, EvalContext& ctx, ImagePtr const& src) const {
        Engine& engine = *ctx.output.engine;
        ops::WitnessProtection::Tone const tone = ops::WitnessProtection::tone(p.brightness, p.contrast);
        // The HDR clamp made as the reduced blur's rows are, where no stage between them changes a
        // pixel (no mosaic, a neutral correction, which hands its input on, no fade, no tint): not
        // a pass of its own over the obscured picture.
        bool const clampsWithBlur = p.clampHDR && !mosaics(p) && tone.brightness == 0.0f && tone.contrast == 0.0f &&
                                    p.opacity == 0.0f;
        ImagePtr clamped;
        if (p.blurAmt != 0) {
            // A wide Gaussian on the CPU at a reduced scale (ml/ops/ReducedBlur.h), straightened as
            // its rows are made, else the child's.
            if (ImagePtr const reduced = ml::reducedBlur(engine, ctx.output, ctx.image, ctx.output.roi,
                                                         Point2D{p.blurAmt, p.blurAmt}, true, clampsWithBlur))
                ctx.image = reduced, clamped = clampsWithBlur ? reduced : nullptr;
            else
                blur_(in, {.size = {p.blurAmt, p.blurAmt}}).input(ctx.image).run(ctx);
            if (ctx.image) ctx.image = engine.straighten(ctx.image);
        }

        if (mosaics(p)) {
            mosaic_(in, {.size = p.size,
                         .scramble = p.scramble,
                         .sizeXY = p.sizeXY,
                         .scrambleSeed = p.scrambleSeed,
                         .applyMode = kit::BlendMode::None})
                .input(ctx.image)
                .run(ctx);
        }

        colorCorrect_(in, {.brightness = tone.brightness, .contrast = tone.contrast}).input(ctx.image).run(ctx);
        if (tone.contrast < 0) fade(ctx, src, tone);

        if (p.opacity != 0) {
            ImagePtr const before = ctx.image;
            if (p.solidTint)
                fill_(in, {.color = p.color}).input(before).run(ctx);
            else
                gel_(in, {.color = p.color, .highlights = 0.0f}).input(before).run(ctx);
            EvalContext matte = ctx;
            matte.image.reset();
            in.eval(ID("matte"), matte);
            composite_(in, {.amount = p.opacity})
                .input(ID("foreground"), ctx.image ? engine.ready(ctx.image) : ctx.image)
                .input(ID("background"), before)
                .input(ID("matte"), matte.image)
                .run(ctx);
        }

        if (p.clampHDR && !(clamped && ctx.image == clamped)) clamp(ctx, src);

        // "None" at a full mix gives the foreground itself, straight (but where its alpha is below
        // 1e-5, which premultiplied is below 1e-5 of its clamped colour): a picture already so
        // over the request skips the stage, a pass over the region.
        Image const* f = ctx.image.get();
        bool const plain = p.applyMode == kit::BlendMode::None && p.applyMix == 100.0f && p.clampHDR && f &&
                           f->alphaType == Image::ALPHA_STRAIGHT && f->format == Image::kFormat_Float &&
                           f->channelMask == Image::kChannelMask_RGBA && f->dod.contains(ctx.output.roi);
        if (!plain)
            alphaComposite_(in, {.mode = p.applyMode, .mix = p.applyMix})
                .input(ID("foreground"), ctx.image)
                .input(ID("background"), src)
                .run(ctx);
    }

    // The box of the part of the last frame whose mix went through mixFrame's picture, if it had
    // one part: frames of a clip find their plate about where the frame before did.
    class LastPart {
    public:
        Box get() const {
            std::lock_guard<std::mutex> const lock(mutex_);
            return box_;
        }
        void set(Box const& b) {
            std::lock_guard<std::mutex> const lock(mutex_);
            box_ = b;
        }

    private:
        mutable std::mutex mutex_;
        Box box_;
    };
    mutable LastPart lastPart_;

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::ColorCorrect> colorCorrect_;
    kit::Child<ops::Mosaic> mosaic_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::Gel> gel_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Lerp> lerp_;
    kit::Child<ops::CompositeColor> compositeColor_;
    kit::Child<ops::Fill> fill_;
};

}  // namespace fxx::obscuration
