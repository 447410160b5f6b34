// "corvale": the keyer core. Keys a foreground against a coloured backing with the Corvale keyer
// engine and renders the processed foreground with the matte in alpha. Not an effect of its own:
// the studio keyer creates it by identifier and sets its view, hybrid settings and backing colour.
//
// The key lives in "corvaleData" (CorvaleData.h): element e gives record Re, with the backing colour
// of "backgroundColor" and the replacement colour of "spill.color", each channel c as
// trunc(min(c x 65536, 65535)), negatives and NaN 0. Flags: the classic key (0x10000), "Complement"
// 0x2|0x10, "Solid Color" and "None" 0x2, "Softened BG" neither; Adjust Light 0x80000 with the
// strength trunc(strength/100 x 255 x 255) in R0.
//
// Views ("viewMode"; values outside 0..4 render as view 0):
//   0 Final Composite, 4 Primary Matte: the key (R0, or with "hybrid.enable" the R2 key's blurred
//     and eroded matte laid over the R1 key), colour pulled back to the foreground by "Amount"
//     (skipped from 0.999 up), alpha = matte x foreground alpha; "None": the foreground's colour.
//   1 Processed FG: the key's colour, the foreground's alpha.
//   2 Adjusted Light: the engine's lighting-corrected foreground, the foreground's alpha.
//   3 Hybrid Matte: the R2 matte blurred and eroded, grey, the foreground's alpha.
// A foreground without alpha (mask 14) takes the key's alpha alone. All-zero data, or "None" in
// view 1, hands on the straightened foreground. Without a background "Softened BG" is "None".
//
// Engines: on the CPU the engine keys host buffers in 0..65535 (v x 65536 in, v / 65535 out); on
// OpenCL the program "corvale" computes the same classic key from a device copy of the record.
// They agree within 2e-3 of full scale (the engine decides on colours rounded to 16 bits, the
// kernel on the exact float). Both soften alike, with the same children on either engine: the
// "Softened BG" plate is the background through a 30-pixel "pyramidBlur" box (the CPU key takes
// it as given rather than defocusing it again: the defocus counts zeros beyond the frame and
// darkens its edges), and the hybrid key keys with R2, box-blurs that matte ("channelBoxBlur"),
// chokes and erodes it and lays it over the R1 key, where the engine's own hybrid routine would
// defocus (dark corners), truncate the blur to whole pixels and derive shapes of its own.
//
// Regions: the plain key is per pixel: both inputs are asked for the request alone. Adjust Light
// reads the whole frame and the blurs reach far, so with any of them both inputs are asked whole
// and the key runs over the foreground's whole data box; the result is cut to the request, and
// tiles equal the whole frame. The background is brought onto the foreground's box with its edge
// pixels repeated, so the engine never reads outside an image.
#include "effects/keyer/corvale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "core/Mutex.h"
#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/filter/pyramidBlur.h"

namespace fxx {

using namespace corvale_keyer;
using corvale::fixcoef;
using corvale::pixelf;

std::uint16_t keyerChannel(float v) {
    float const s = v * 65536.0f;
    if (!(s > 0.0f)) return 0;
    return std::uint16_t(std::int32_t(std::min(s, 65535.0f)) & 0xffff);
}

namespace {
// toKeyerRange, inlined into the row loops.
inline float keyerRange(float v) {
    float const s = v * 65536.0f;
    return s > 0.0f ? std::min(s, 65535.0f) : 0.0f;
}
}  // namespace

float toKeyerRange(float v) {
    return keyerRange(v);
}

namespace {
bool engineReady = false;
int const hardwareCount = int(std::max(1u, std::thread::hardware_concurrency()));
}  // namespace

void initKeyerEngine() {
    if (__atomic_load_n(&engineReady, __ATOMIC_ACQUIRE)) return;
    static Mutex mutex;
    mutex.lock();
    if (!engineReady) {
        corvale::gen_axtable();
        corvale::setCorvaleRenderThreads(hardwareCount);
        __atomic_store_n(&engineReady, true, __ATOMIC_RELEASE);
    }
    mutex.unlock();
}

void buildKeyerRecords(CorvaleKeyState& s) {
    corvale::CorvaleData const blank;
    corvale::CorvaleData const& data = s.corvaleData ? *s.corvaleData : blank;
    s.R0 = data.elements[0].toFixcoef();
    s.R2 = data.elements[2].toFixcoef();
    s.R1 = data.elements[1].toFixcoef();
    float const centre[3] = {float(keyerChannel(s.backgroundColor.r)), float(keyerChannel(s.backgroundColor.g)),
                             float(keyerChannel(s.backgroundColor.b))};
    std::uint16_t const replace[4] = {keyerChannel(s.spillColor.r), keyerChannel(s.spillColor.g),
                                      keyerChannel(s.spillColor.b), keyerChannel(s.spillColor.a)};
    std::uint32_t flags = s.R0.flags;
    flags &= ~(corvale::CF_EXTMASK | corvale::CF_RT | corvale::CF_RTPLUS | corvale::CF_CLASSIC1 | corvale::CF_ADJUST);
    switch (s.spillMode) {
    case kComplement: flags |= corvale::CF_SOLIDBG | corvale::CF_NOBG; break;
    case kSolidColor:
    case kNone: flags = (flags & ~corvale::CF_NOBG) | corvale::CF_SOLIDBG; break;
    case kSoftenedBG: flags &= ~(corvale::CF_SOLIDBG | corvale::CF_NOBG); break;
    default: break;
    }
    flags |= corvale::CF_CLASSIC1;
    if (s.adjustLightEnable) {
        flags |= corvale::CF_ADJUST;
        s.R0.adjust_strength = std::int32_t(s.adjustLightStrength * 255.0f * 255.0f);
    }
    flags &= ~corvale::CF_GRAIN;
    for (fixcoef* r : {&s.R0, &s.R1, &s.R2}) {
        std::copy(centre, centre + 3, r->center);
        std::copy(replace, replace + 4, r->bg_color);
        r->flags = flags;
    }
}

void resolveSpillCode(CorvaleKeyState& s) {
    if (s.viewMode == kProcessedFG) {
        s.spillCode = useSrcAlpha;
    } else if (s.spillMode == kNone) {
        s.spillCode = useSrcRGBAMultByDestAlpha;
        s.spillAmount = 0;
    } else {
        s.spillCode = multiplyBySrcAlpha;
    }
}

namespace op_corvale {
namespace {

using kit::ImagePtr;

using Params = ops::Corvale::Params;

ID const kForeground("foreground"), kBackground("background");

StringList const& viewItems() {
    static StringList const items{"Final Composite", "Processed FG", "Adjusted Light", "Hybrid Matte", "Primary Matte"};
    return items;
}
StringList const& replaceItems() {
    static StringList const items{"Complement", "Solid Color", "Softened BG", "None"};
    return items;
}
StringList const& sampleItems() {
    static StringList const items{"Manual Sample BG", "Manual Sample BG Basic", "Clean BG Noise", "Clean FG Noise",
                                  "Matte Sponge", "Spill Sponge", "Make FG Transparent", "Restore Detail",
                                  "Spill+", "Spill-", "Matte+", "Matte-", "Detail+", "Detail-", "Custom",
                                  "Preview Samples"};
    return items;
}

// "Sampling Mode" is hidden from hosts without feature 0; the fine-tuning sliders are shown only to
// hosts with capability bit 25 or 29.
ParamDef sampleModeFor(ParamDef def, Host const* host) {
    if (!(host && host->hasFeature(0))) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}
ParamDef fineTuneFor(ParamDef def, Host const* host) {
    if (!hostHas(host, HostCap::Bit25 | HostCap::Bit29)) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}

std::uint32_t constexpr kShownFlags = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;

ParamDef slider(char const* label, char const* hint) {
    ParamDef d(0.0f, -100.0f, 100.0f, kShownFlags);
    return d.setLabel(label).setHint(hint);
}

// The key with its state, images and records for one render.
struct Job {
    CorvaleKeyState s;
    ImagePtr fg, bg;      // straightened, float RGBA, on the render's engine
    bool softened = false;  // bg is the softened background plate ("Softened BG")
    bool fgHasAlpha = true;
    Box box;              // the region written
    Box keyBox;           // the region keyed: the box, or the foreground's whole data box
};

// A frame of the keyer's pixels over a box, rows without gaps as the engine takes them: a float
// RGBA picture of the engine's (its allocator recycles the memory from frame to frame), or memory
// of its own when the engine's rows are not packed.
struct KeyerFrame {
    ImagePtr image;
    std::unique_ptr<pixelf[]> own;
    pixelf* p = nullptr;

    KeyerFrame(Engine& engine, Image const& model, Box const& box) {
        int const w = box.width(), h = box.height();
        image = engine.create(
            Image::Descriptor{model.size, Image::kFormat_Float, Image::kChannelMask_RGBA, model.alphaType, box},
            Image::kType_Engine);
        if (image && image->data && image->rowBytes == std::int32_t(sizeof(pixelf)) * w) {
            p = reinterpret_cast<pixelf*>(image->data);
        } else {
            image = nullptr;
            own.reset(new pixelf[std::size_t(w) * std::size_t(h)]);
            p = own.get();
        }
    }
};

// Host float RGBA pixels of an image over a box into the keyer's range: the image's pixels with its
// edge pixels repeated outside its data box.
void keyerPixels(Image const& image, Box const& box, pixelf* out) {
    int const w = box.width(), h = box.height();
    Parallel::forEachRow(0, h, [&](int j) {
        int const y = std::clamp(box.y0 + j, image.dod.y0, image.dod.y1 - 1);
        float const* row = image.row<float>(y);
        pixelf* o = out + std::size_t(j) * w;
        int const inside0 = std::clamp(image.dod.x0 - box.x0, 0, w), inside1 = std::clamp(image.dod.x1 - box.x0, 0, w);
        auto edge = [&](int i) {
            float const* p = row + 4 * (std::clamp(box.x0 + i, image.dod.x0, image.dod.x1 - 1) - image.dod.x0);
            o[i] = {keyerRange(p[0]), keyerRange(p[1]), keyerRange(p[2]), keyerRange(p[3])};
        };
        for (int i = 0; i < inside0; ++i) edge(i);
        float const* p = row + 4 * (box.x0 + inside0 - image.dod.x0);
        for (int i = inside0; i < inside1; ++i, p += 4)
            o[i] = {keyerRange(p[0]), keyerRange(p[1]), keyerRange(p[2]), keyerRange(p[3])};
        for (int i = std::max(inside0, inside1); i < w; ++i) edge(i);
    });
}
std::vector<pixelf> keyerPixels(Image const& image, Box const& box) {
    std::vector<pixelf> out(std::size_t(box.width()) * std::size_t(box.height()));
    keyerPixels(image, box, out.data());
    return out;
}

class CorvaleOperator : public kit::Op<CorvaleOperator, Params> {
public:
    static constexpr auto& kName = ops::Corvale::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::param("viewMode", kit::menu(kFinalComposite, viewItems(), ParamDef::kFlag_NotAnimatable).setLabel("View"),
                   &Params::viewMode),
        kit::param("lockSample", ParamDef::boolean(false, kShownFlags).setLabel("Lock Sample")),
        kit::param("autoAnalyze",
                   ParamDef::button(String("CLICK TO AUTO ANALYZE"), kShownFlags).setLabel("Auto Analyze")),
        kit::perHost(
            kit::param("sampleMode", kit::menu(kManualSampleBG, sampleItems(), kShownFlags).setLabel("Sampling Mode")),
            sampleModeFor),
        kit::group("custom", "Fine Tuning"),
        kit::perHost(kit::param("custom.spill", slider("Spill",
                                                       "with Custom sampling, widens (above 0) or narrows the key's "
                                                       "outer shape about the sampled colour; 0 as sampled")),
                     fineTuneFor),
        kit::perHost(
            kit::param("custom.transparency", slider("Transparency",
                                                     "with Custom sampling, widens (above 0) or narrows the key's "
                                                     "middle shape about the sampled colour; 0 as sampled")),
            fineTuneFor),
        kit::perHost(kit::param("custom.detail", slider("Detail",
                                                        "with Custom sampling, widens (above 0) or narrows the key's "
                                                        "inner shape about the sampled colour; 0 as sampled")),
                     fineTuneFor),
        kit::endGroup(),
        kit::group("adjustLight", "Adjust Light"),
        kit::param("adjustLight.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::adjustLightEnable),
        kit::param("adjustLight.strength",
                   ParamDef(50.0f, 5.0f, 100.0f, ParamDef::kFlag_NotAnimatable)
                       .setLabel("Strength")
                       .setHint("percent strength of the correction of the backing's uneven light"),
                   &Params::adjustLightStrength),
        kit::endGroup(),
        kit::group("spill", "Spill"),
        kit::param("spill.mode",
                   kit::menu(kComplement, replaceItems(), ParamDef::kFlag_ReportChanges).setLabel("Replace Mode"),
                   &Params::spillMode),
        kit::param(
            "spill.color",
            ParamDef::color(Pixel{0.5f, 0.5f, 0.5f, 1.0f}, ParamDef::kFlag_NotAnimatable).setLabel("Replace Color"),
            &Params::spillColor),
        kit::param("spill.amount",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Amount")
                       .setHint("percent of the spill taken away; lower gives back some of the picture's own colour"),
                   &Params::spillAmount),
        kit::endGroup(),
        kit::group("hybrid", "Hybrid"),
        kit::param("hybrid.enable", ParamDef::boolean(false).setLabel("Enable"), &Params::hybridEnable),
        kit::param("hybrid.blur", ParamDef(20.0f, 5.0f, 50.0f).setLabel("Blur"), &Params::hybridBlur),
        kit::param("hybrid.erode", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Erode"), &Params::hybridErode),
        kit::endGroup(),
        kit::param("backgroundColor", ParamDef::color(Pixel{0, 0, 0, 0}).setLabel("BG Color-KF only"),
                   &Params::backgroundColor),
        kit::param("corvaleData",
                   ParamDef::custom(boost::intrusive_ptr<CustomValueType>(new corvale::CorvaleData),
                                    ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden | 0x10)
                       .setLabel("Corvale Data"),
                   &Params::corvaleData),
        kit::param("corvaleSamples",
                   ParamDef::custom(boost::intrusive_ptr<CustomValueType>(new corvale::CorvaleSampleData),
                                    ParamDef::kFlag_Hidden | 0x10)),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, soften_, matteBlur_);
        initKeyerEngine();
        return Op::init(ctx);
    }

    UiDefinition const* uiDef() const override;

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return readsWhole(state(in, true)) ? Box::infiniteBox() : out.roi;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext request = out;
        request.roi = computeROI(output, in, out);
        OutputContext background = request;
        in.prepare(kForeground, request);
        in.prepare(kBackground, background);
        out.dod = request.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        initKeyerEngine();
        Engine* const engine = &engineOf(ctx);
        Job job;
        job.fg = layer(kForeground, in, ctx, job.fgHasAlpha);
        if (!job.fg) return false;
        bool bgAlpha = true;
        job.bg = layer(kBackground, in, ctx, bgAlpha);
        if (job.bg && job.bg->dod.isEmpty()) job.bg = nullptr;
        job.s = state(in, job.bg != nullptr);
        buildKeyerRecords(job.s);
        job.s.hybridBlur *= ctx.output.downsample.x;

        Box const roi = kit::regionOf(ctx.output.roi, job.fg->dod);
        job.box = roi.intersect(job.fg->dod);
        bool const data = job.s.corvaleData && !job.s.corvaleData->isDefault();
        if ((job.s.spillMode == kNone && job.s.viewMode == kProcessedFG) || !data || job.box.isEmpty()) {
            ctx.image = job.box == job.fg->dod ? job.fg : engine->copyPadded(job.fg, job.box);
            return true;
        }
        job.keyBox = readsWhole(job.s) ? job.fg->dod : job.box;
        if (corvale::corvcoef_begin(&job.s.R0) < 0) fail("the keyer engine refused the key record");
        struct Finish {
            fixcoef* r;
            ~Finish() { corvale::corvcoef_finish(r); }
        } const finish{&job.s.R0};
        if (!job.fgHasAlpha) job.s.spillCode = mmNone;
        // "Softened BG": the background softened once, by the same blur on both engines, before
        // any key mixes towards it.
        if (job.bg && (job.s.R0.flags & (corvale::CF_SOLIDBG | corvale::CF_NOBG)) == 0) {
            job.bg = softenedBackground(job.bg, in, ctx);
            job.softened = true;
        }
        ctx.image = engine->type() == Engine::kType_OpenCL ? renderOpenCL(job, in, ctx) : renderCpu(job, in, ctx);
        return true;
    }

private:
    // The key state of this render: the parameters, the replace mode without a background, the
    // spill code; out-of-range views are view 0.
    CorvaleKeyState state(InputContext const& in, bool hasBackground) const {
        Params const p = params(in);
        CorvaleKeyState s;
        s.viewMode = p.viewMode >= kFinalComposite && p.viewMode <= kPrimaryMatte ? p.viewMode : kFinalComposite;
        s.spillMode = p.spillMode;
        s.spillColor = p.spillColor;
        s.spillAmount = p.spillAmount / 100.0f;
        s.adjustLightEnable = p.adjustLightEnable;
        s.adjustLightStrength = p.adjustLightStrength / 100.0f;
        s.hybridEnable = p.hybridEnable;
        s.hybridBlur = p.hybridBlur;
        s.hybridErode = p.hybridErode / 100.0f;
        s.backgroundColor = p.backgroundColor;
        if (!hasBackground && s.spillMode == kSoftenedBG) s.spillMode = kNone;
        resolveSpillCode(s);
        if (auto custom = p.corvaleData.custom())
            s.corvaleData = dynamic_cast<corvale::CorvaleData*>(custom.get());
        return s;
    }

    // Whether the render reads beyond the pixel it writes: Adjust Light (the whole frame), the
    // softened background and the hybrid matte's blur.
    static bool readsWhole(CorvaleKeyState const& s) {
        return s.adjustLightEnable || s.viewMode == kAdjustedLight || s.viewMode == kHybridMatte ||
               (s.hybridEnable && s.viewMode != kAdjustedLight) || s.spillMode == kSoftenedBG;
    }

    // An input straightened, float RGBA, on the render's engine; whether it had an alpha channel.
    static ImagePtr layer(ID const& id, InputContext const& in, EvalContext const& ctx, bool& hasAlpha) {
        EvalContext c = ctx;
        c.image = nullptr;
        in.eval(id, c);
        if (!c.image) return nullptr;
        Engine& engine = *ctx.output.engine;
        ImagePtr image = engine.ready(c.image);
        hasAlpha = image->channelMask == Image::kChannelMask_RGBA;
        image = engine.straighten(image);
        if (image->format != Image::kFormat_Float || image->channelMask != Image::kChannelMask_RGBA)
            image = engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
        return image;
    }

    static Image::Descriptor outputOver(Image const& fg, Box const& box) {
        return Image::Descriptor{fg.size, Image::kFormat_Float, Image::kChannelMask_RGBA, fg.alphaType, box};
    }

    ImagePtr softenedBackground(ImagePtr const& bg, InputContext const& in, EvalContext const& ctx) const;
    ImagePtr renderCpu(Job& job, InputContext const& in, EvalContext const& ctx) const;
    ImagePtr renderOpenCL(Job& job, InputContext const& in, EvalContext const& ctx) const;
    ImagePtr renderKeyOpenCL(Job const& job, fixcoef const& record, EvalContext const& ctx) const;
    ImagePtr defocusMask(ImagePtr const& image, float blur, float erode, InputContext const& in,
                         EvalContext const& ctx) const;
    ImagePtr adjustLightOpenCL(ImagePtr const& image, fixcoef& record, Box const& box, Engine& engine) const;

    kit::Child<ops::PyramidBlur> soften_;
    kit::Child<ops::ChannelBoxBlur> matteBlur_;
};

// ---- CPU ----

kit::OclKernelPtr corvaleKernel(Engine& engine, char const* name) {
    return kit::kernel(CorvaleOperator::kName, engine, name);
}

// The background softened for "Softened BG": a box of 30 pixels at full size, on either engine.
ImagePtr CorvaleOperator::softenedBackground(ImagePtr const& bg, InputContext const& in, EvalContext const& ctx) const {
    EvalContext soft = kit::childEval(ctx, bg->dod);
    float const r = ctx.output.downsample.x * 30.0f;
    soften_(in, {.quality = ops::PyramidBlur::Quality::Box, .radius = {r, r}, .autoScale = false}).input(bg).run(soft);
    return soft.image ? ctx.output.engine->ready(soft.image) : bg;
}

// The hybrid key's mask from a keyed image (0..1): its alpha box-blurred by the blur ("channelBoxBlur",
// colour untouched), then choked by the blur (a -> (a - 1) x blur x 0.05 + a) and eroded
// ((a - erode) / (1 - erode)), clamped; the same steps on both engines.
ImagePtr CorvaleOperator::defocusMask(ImagePtr const& image, float blur, float erode, InputContext const& in,
                                      EvalContext const& ctx) const {
    if (blur == 0.0f && erode == 0.0f) return image;
    Engine& engine = *ctx.output.engine;
    ImagePtr src = image;
    if (blur > 0.0f) {
        EvalContext c = kit::childEval(ctx, image->dod);
        matteBlur_(in, {.quality = Value(std::int32_t(0)),
                        .red = {0, 0},
                        .green = {0, 0},
                        .blue = {0, 0},
                        .alpha = {blur, blur},
                        .autoScale = false})
            .input(image)
            .run(c);
        if (c.image) src = engine.ready(c.image);
    }
    ImagePtr const out = engine.create(image->descriptor(), Image::kType_Engine);
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(corvaleKernel(engine, "corvale.erode")).args(*out, src, blur, erode).executePadded(out->dod);
        return out;
    }
    if (src->format != Image::kFormat_Float || src->channelMask != Image::kChannelMask_RGBA)
        src = engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
    Box const b = out->dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* o = out->row<float>(y);
        for (int x = b.x0; x < b.x1; ++x, o += 4) {
            int const sx = std::clamp(x, src->dod.x0, src->dod.x1 - 1), sy = std::clamp(y, src->dod.y0, src->dod.y1 - 1);
            float const* p = reinterpret_cast<float const*>(src->pixel(sx, sy));
            float a = p[3];
            if (blur > 0.0f) a = (a - 1.0f) * (blur * 0.05f) + a;
            if (erode != 0.0f) {
                float const k = 1.0f - erode == 0.0f ? 0.0f : 1.0f / (1.0f - erode);
                a = (a - erode) * k;
            }
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = std::clamp(a, 0.0f, 1.0f);
        }
    });
    return out;
}

ImagePtr CorvaleOperator::renderCpu(Job& job, InputContext const& in, EvalContext const& ctx) const {
    Engine& engine = *ctx.output.engine;
    CorvaleKeyState& s = job.s;
    Box const& k = job.keyBox;
    int const w = k.width(), h = k.height();
    KeyerFrame fgFrame(engine, *job.fg, k), result(engine, *job.fg, k);
    keyerPixels(*job.fg, k, fgFrame.p);
    pixelf* const fgK = fgFrame.p;
    pixelf* const out = result.p;
    // The key starts from transparent black wherever a routine leaves a pixel unwritten; the frame
    // key writes every pixel unless it fails before it starts (its first pixel then keeps the mark).
    auto clear = [&](pixelf* p) {
        Parallel::forEachRow(
            0, h, [&](int j) { std::memset(static_cast<void*>(p + std::size_t(j) * w), 0, sizeof(pixelf) * w); });
    };
    std::optional<KeyerFrame> bgK;
    if (job.bg) {
        bgK.emplace(engine, *job.fg, k);
        keyerPixels(*job.bg, k, bgK->p);
    }
    pixelf* const bg = bgK ? bgK->p : nullptr;
    // One record's key into `into`: against the softened plate as it is, else as the engine keys.
    auto keyInto = [&](fixcoef& record, pixelf* into) {
        into[0].a = std::numeric_limits<float>::quiet_NaN();
        if (job.softened)
            corvale::doCorvProcOverPlate_Float(fgK, into, bg, nullptr, w, h, 65535.0f, &record, nullptr);
        else
            corvale::doCorvProc_Float(fgK, into, bg, nullptr, w, h, 65535.0f, &record, nullptr);
        if (std::isnan(into[0].a)) clear(into);
    };
    auto keyWith = [&](fixcoef& record, pixelf* into) {
        corvale::corvcoef_begin(&record);
        struct Finish {
            fixcoef* r;
            ~Finish() { corvale::corvcoef_finish(r); }
        } const finish{&record};
        keyInto(record, into);
    };
    // The R2 key's mask (0..1, over the key box): keyed, then blurred, choked and eroded.
    auto hybridMask = [&]() {
        KeyerFrame a(engine, *job.fg, k);
        keyWith(s.R2, a.p);
        ImagePtr const keyed = engine.create(outputOver(*job.fg, k), Image::kType_Engine);
        Parallel::forEachRow(0, h, [&](int j) {
            float* o = keyed->row<float>(k.y0 + j);
            pixelf const* v = a.p + std::size_t(j) * w;
            for (int i = 0; i < w; ++i, o += 4) {
                o[0] = std::clamp(v[i].r * kFromKeyerRange, 0.0f, 1.0f);
                o[1] = std::clamp(v[i].g * kFromKeyerRange, 0.0f, 1.0f);
                o[2] = std::clamp(v[i].b * kFromKeyerRange, 0.0f, 1.0f);
                o[3] = std::clamp(v[i].a * kFromKeyerRange, 0.0f, 1.0f);
            }
        });
        ImagePtr mask = defocusMask(keyed, s.hybridBlur, s.hybridErode, in, ctx);
        if (mask->format != Image::kFormat_Float || mask->channelMask != Image::kChannelMask_RGBA)
            mask = engine.convert(mask, Image::kFormat_Float, Image::kChannelMask_RGBA);
        return mask;
    };
    auto maskAt = [&](Image const& mask, int j, int i) {
        int const x = std::clamp(k.x0 + i, mask.dod.x0, mask.dod.x1 - 1), y = std::clamp(k.y0 + j, mask.dod.y0, mask.dod.y1 - 1);
        return reinterpret_cast<float const*>(mask.pixel(x, y));
    };
    std::int32_t mode = s.spillCode;
    std::int32_t const ownAlpha = job.fgHasAlpha ? useSrcAlpha : mmNone;
    bool keyed = false;
    switch (s.viewMode) {
    case kAdjustedLight:
        clear(out);
        corvale::generateAdjustLightingSimulatedFG_Float(fgK, out, w, h, &s.R0, nullptr, 65535.0f);
        mode = ownAlpha;
        break;
    case kHybridMatte: {
        ImagePtr const mask = hybridMask();
        Parallel::forEachRow(0, h, [&](int j) {
            pixelf* o = out + std::size_t(j) * w;
            for (int i = 0; i < w; ++i) {
                float const a = maskAt(*mask, j, i)[3] * 65535.0f;
                o[i] = {a, a, a, a};
            }
        });
        mode = ownAlpha;
        break;
    }
    default: {
        if (s.viewMode == kProcessedFG) mode = ownAlpha;
        if (s.hybridEnable) {
            // The R2 key's mask laid over the R1 key: colour R1 + (M - R1) x m, alpha m + R1 x (1 - m).
            ImagePtr const mask = hybridMask();
            keyWith(s.R1, out);
            Parallel::forEachRow(0, h, [&](int j) {
                pixelf* o = out + std::size_t(j) * w;
                for (int i = 0; i < w; ++i) {
                    float const* m = maskAt(*mask, j, i);
                    float const a = m[3];
                    float const b[4] = {o[i].r * kFromKeyerRange, o[i].g * kFromKeyerRange, o[i].b * kFromKeyerRange,
                                        o[i].a * kFromKeyerRange};
                    o[i] = {(b[0] + (m[0] - b[0]) * a) * 65535.0f, (b[1] + (m[1] - b[1]) * a) * 65535.0f,
                            (b[2] + (m[2] - b[2]) * a) * 65535.0f, (a + b[3] * (1.0f - a)) * 65535.0f};
                }
            });
        } else {
            keyInto(s.R0, out);
        }
        keyed = true;
    }
    }

    // Back to 0..1 over the region written, with the mask mode's alpha and the spill pull-back; in
    // place when the key covers just that region.
    ImagePtr const target =
        job.box == k && result.image ? result.image : engine.create(outputOver(*job.fg, job.box), Image::kType_Engine);
    Image const& fg = *job.fg;
    bool const pullBack = keyed && s.spillAmount < 0.999f;
    float const amount = s.spillAmount;
    Box const b = job.box;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* o = target->row<float>(y);
        float const* f = fg.row<float>(y) + 4 * (b.x0 - fg.dod.x0);
        pixelf const* v = out + std::size_t(y - k.y0) * w + (b.x0 - k.x0);
        for (int x = 0; x < b.width(); ++x, o += 4, f += 4, ++v) {
            float c[4] = {v->r * kFromKeyerRange, v->g * kFromKeyerRange, v->b * kFromKeyerRange, v->a * kFromKeyerRange};
            switch (mode) {
            case useSrcAlpha: c[3] = f[3]; break;
            case multiplyBySrcAlpha: c[3] *= f[3]; break;
            case useSrcRGBAMultByDestAlpha:
                c[0] = f[0], c[1] = f[1], c[2] = f[2];
                c[3] *= f[3];
                break;
            default: break;
            }
            for (int i = 0; i < 4; ++i) c[i] = std::clamp(c[i], 0.0f, 1.0f);
            if (pullBack)
                for (int i = 0; i < 3; ++i) c[i] = f[i] + (c[i] - f[i]) * amount;
            std::memcpy(o, c, sizeof c);
        }
    });
    return target;
}

// ---- OpenCL ----

// The device copy of a begun record: flag, centre, replacement colour, shapes and the segment
// tables, packed as the program "corvale" reads them.
struct OpenCLFixCoef {
    std::int32_t flag;
    float center[4];
    float trans[4];
    float shapes[3][corvale::kAxisCount];
    float a[3][corvale::kSegmentCount];
    float b[3][corvale::kSegmentCount];
    float pl[3][corvale::kSegmentCount][4];
};
static_assert(sizeof(OpenCLFixCoef) == 10044, "the program reads a packed record of 10,044 bytes");

OpenCLFixCoef deviceRecord(fixcoef const& r, std::uint32_t flags) {
    OpenCLFixCoef d{};
    d.flag = std::int32_t(flags);
    std::copy(r.center, r.center + 3, d.center);
    for (int i = 0; i < 4; ++i) d.trans[i] = float(r.bg_color[i]) * kFromKeyerRange;
    std::memcpy(d.shapes[0], r.shape_in, sizeof d.shapes[0]);
    std::memcpy(d.shapes[1], r.shape_mid, sizeof d.shapes[1]);
    std::memcpy(d.shapes[2], r.shape_out, sizeof d.shapes[2]);
    std::memcpy(d.a, r.tri_span, sizeof d.a);
    std::memcpy(d.b, r.tri_ncen, sizeof d.b);
    std::memcpy(d.pl, r.tri_plane, sizeof d.pl);
    return d;
}


ImagePtr CorvaleOperator::renderKeyOpenCL(Job const& job, fixcoef const& record, EvalContext const& ctx) const {
    Engine& engine = *ctx.output.engine;
    std::uint32_t flags = record.flags;
    ImagePtr bg = job.bg;
    if (!bg) flags |= corvale::CF_SOLIDBG;
    Box const& box = job.keyBox;
    ImagePtr const out = engine.create(outputOver(*job.fg, box), Image::kType_Engine);
    OpenCLFixCoef const device = deviceRecord(record, flags);
    ImagePtr fg = job.fg;
    if (flags & corvale::CF_ADJUST) fg = adjustLightOpenCL(fg, const_cast<fixcoef&>(record), box, engine);
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) fail("the key record goes to the OpenCL engine only");
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(sizeof device, CL_MEM_READ_ONLY);
    cl_int const status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, sizeof device, &device, 0,
                                               nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "corvale: clEnqueueWriteBuffer");
    if ((flags & 0x12) == 2) bg = nullptr;
    if (bg)
        ocl::Kernel::Runner(corvaleKernel(engine, "corvale.render")).args(*out, fg, bg, buffer).executePadded(box);
    else
        ocl::Kernel::Runner(corvaleKernel(engine, "corvale.renderNoBg")).args(*out, fg, buffer).executePadded(box);
    return out;
}

ImagePtr CorvaleOperator::adjustLightOpenCL(ImagePtr const& image, fixcoef& record, Box const& box,
                                            Engine& engine) const {
    if (record.adjust_grid == 0) return image;
    ImagePtr const host = engine.download(image);
    Box const& k = box;
    int const w = k.width(), h = k.height();
    std::vector<pixelf> fgK = keyerPixels(*host, k);
    std::vector<pixelf> out(fgK.size(), pixelf{0, 0, 0, 0});
    corvale::generateAdjustLightingSimulatedFG_Float(fgK.data(), out.data(), w, h, &record, nullptr, 65535.0f);
    ImagePtr const result(new Image(outputOver(*host, k)));
    Parallel::forEachRow(k.y0, k.y1, [&](int y) {
        float* o = result->row<float>(y);
        pixelf const* v = out.data() + std::size_t(y - k.y0) * w;
        for (int x = 0; x < w; ++x) {
            o[4 * x + 0] = std::clamp(v[x].r * kFromKeyerRange, 0.0f, 1.0f);
            o[4 * x + 1] = std::clamp(v[x].g * kFromKeyerRange, 0.0f, 1.0f);
            o[4 * x + 2] = std::clamp(v[x].b * kFromKeyerRange, 0.0f, 1.0f);
            o[4 * x + 3] = std::clamp(v[x].a * kFromKeyerRange, 0.0f, 1.0f);
        }
    });
    return engine.upload(result);
}

ImagePtr CorvaleOperator::renderOpenCL(Job& job, InputContext const& in, EvalContext const& ctx) const {
    Engine& engine = *ctx.output.engine;
    CorvaleKeyState& s = job.s;
    std::int32_t mode = s.spillCode;
    std::int32_t const ownAlpha = job.fgHasAlpha ? useSrcAlpha : mmNone;
    ImagePtr image;
    auto keyWith = [&](fixcoef& record) {
        corvale::corvcoef_begin(&record);
        struct Finish {
            fixcoef* r;
            ~Finish() { corvale::corvcoef_finish(r); }
        } const finish{&record};
        return renderKeyOpenCL(job, record, ctx);
    };
    switch (s.viewMode) {
    case kAdjustedLight:
        image = adjustLightOpenCL(job.fg, s.R0, job.keyBox, engine);
        mode = ownAlpha;
        break;
    case kHybridMatte: {
        ImagePtr const mask = defocusMask(keyWith(s.R2), s.hybridBlur, s.hybridErode, in, ctx);
        image = engine.create(mask->descriptor(), Image::kType_Engine);
        ocl::Kernel::Runner(corvaleKernel(engine, "corvale.makeMask")).args(*image, mask).executePadded(image->dod);
        mode = ownAlpha;
        break;
    }
    default:
        if (s.viewMode == kProcessedFG) mode = ownAlpha;
        if (!s.hybridEnable) {
            image = renderKeyOpenCL(job, s.R0, ctx);
        } else {
            ImagePtr const mask = defocusMask(keyWith(s.R2), s.hybridBlur, s.hybridErode, in, ctx);
            ImagePtr const key = keyWith(s.R1);
            image = engine.create(key->descriptor(), Image::kType_Engine);
            ocl::Kernel::Runner(corvaleKernel(engine, "corvale.blend")).args(*image, mask, key).executePadded(image->dod);
        }
        if (s.spillAmount < 0.999f) {
            ImagePtr const pulled = engine.create(image->descriptor(), Image::kType_Engine);
            ocl::Kernel::Runner(corvaleKernel(engine, "corvale.lerpRgb"))
                .args(*pulled, image, job.fg, s.spillAmount)
                .executePadded(pulled->dod);
            image = pulled;
        }
        break;
    }
    ImagePtr const out = engine.create(outputOver(*job.fg, job.box), Image::kType_Engine);
    ocl::Kernel::Runner(corvaleKernel(engine, "corvale.applyMaskMode"))
        .args(*out, image, job.fg, mode)
        .executePadded(job.box);
    return out;
}

UiDefinition const* CorvaleOperator::uiDef() const { return corvaleUiDefinition(); }

kit::Registration<CorvaleOperator> const registration("Corvale", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace op_corvale
}  // namespace fxx
