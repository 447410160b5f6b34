// "borders" (the effect "Borders"): a frame laid around the picture, either a plain band of
// "color" ("Custom": "size" percent of the frame's smaller side) or one of eleven stored frames
// ("Border 1" to "Border 11", resources/images/Borders/Border.NN.fxi: red holds the frame's
// brightness, alpha its coverage), stretched over the output and turned by "orientation" (a
// further 90 degrees on a landscape frame). The frame's matte K can be roughened ("roughness": the
// noise of "fractalNoise" eats into K where K blurred by the roughness is low, the noise's scale and
// lacunarity drawn from "randomize") and softened ("softness": K blurred); the picture S' inside is
// the input through "dve" (the "Transform" group: scale, rotate, offset / 10, edge mode). Then
//
//   custom:  "compositeColor" of S' with the colour through K
//   stored:  t = clamp((K - 0.5) 2, 0, 1) v (v the coverage); rgb = S'.rgb (1 - t) + g t (g the
//            brightness, 1 - red inverted), alpha = t + (1 - t) S'.a
//
// A custom band of size 0 is the transformed input. The three draws of the roughness come from a
// generator of this file's own with the sequence of the C library's srand/rand (seed
// trunc(randomize / 1000 x 32768)), so renders on several threads never share one.
//
// Regions: the output covers the request (the input's data box when unbounded); the mattes are
// made over what the blurs read around it, so tiles equal the whole frame. Engines: the kernels of
// the program "border" and the CPU rows take the same steps (within 1e-5); the stored frame is
// stretched on the host for both (kernels/border.cl says why); the children run on the
// evaluation's engine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "image/ResourceManager.h"
#include "imaging/EdgeMode.h"
#include "imaging/Scaler.h"
#include "ops/colour/compositeColor.h"
#include "ops/filter/blur.h"
#include "ops/generator/fractalNoise.h"
#include "ops/geometry/dve.h"

namespace fxx::op_borders {
namespace {

using kit::ImagePtr;

StringList const& itemList() {
    static StringList const items = [] {
        StringList list{String("Custom")};
        char name[32];
        for (int n = 1; n <= 11; ++n) {
            std::snprintf(name, sizeof name, "Border %d", n);
            list.push_back(String(name));
        }
        return list;
    }();
    return items;
}

StringList const& orientationList() {
    static StringList const items{String("0 Degrees"), String("90 Degrees"), String("180 Degrees"), String("270 Degrees")};
    return items;
}

struct Params {
    std::int32_t type = 1;  // 0: the custom band, n: the stored frame n
    std::int32_t orientation = 0;
    bool invert = false;
    float size = 2;
    Pixel color{1.0f, 1.0f, 1.0f, 1.0f};
    float softness = 2;
    float roughness = 2;
    float randomize = 0;
    float scale = 100;
    float rotate = 0;
    Point2D offset{};
    EdgeMode edgeMode = EdgeMode::Transparent;
};

// The C library's srand/rand sequence (the additive feedback generator of degree 31), kept per
// call: draws made here never interleave with anyone else's.
class Draws {
public:
    explicit Draws(std::uint32_t seed) {
        std::int32_t r[34];
        r[0] = std::int32_t(seed == 0 ? 1 : seed);
        for (int i = 1; i < 31; ++i) {
            std::int64_t const hi = r[i - 1] / 127773, lo = r[i - 1] % 127773;
            std::int64_t word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            r[i] = std::int32_t(word);
        }
        for (int i = 31; i < 34; ++i) r[i] = r[i - 31];
        for (int i = 0; i < 34; ++i) state_[i] = std::uint32_t(r[i]);
        n_ = 34;
        for (int i = 34; i < 344; ++i) next();
    }
    // One draw, 0 to 2^31 - 1.
    std::int32_t draw() { return std::int32_t(next() >> 1); }

private:
    std::uint32_t next() {
        std::uint32_t const v = state_[(n_ - 31) % 34] + state_[(n_ - 3) % 34];
        state_[n_ % 34] = v;
        ++n_;
        return v;
    }
    std::uint32_t state_[34];
    long n_ = 0;
};

// A one-channel float work image over the box.
ImagePtr workImage(Engine& engine, Image const& like, Box const& box) {
    Image::Descriptor const d{like.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    return engine.create(d, Image::kType_Engine);
}

float* floatAt(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

class BordersOperator : public kit::Op<BordersOperator, Params> {
public:
    static constexpr char kName[] = "borders";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("border", "Border"),
        kit::param("type", ParamDef(1u, itemList(), ParamDef::kFlag_ReportChanges).setLabel("Type"), &Params::type),
        kit::param("orientation", ParamDef(0u, orientationList()).setLabel("Orientation"), &Params::orientation),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::param("size", ParamDef(2.0, 0.0, 40.0).setLabel("Size"), &Params::size),
        kit::param("color", ParamDef::color(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("softness", ParamDef(2.0, 0.0, 50.0).setLabel("Softness"), &Params::softness),
        kit::param("roughness", ParamDef(2.0, 0.0, 20.0).setLabel("Roughness"), &Params::roughness),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
        kit::endGroup(),
        kit::group("dve", "Transform"),
        kit::param("dve.scale", ParamDef(100.0, 90.0, 110.0).setLabel("Scale"), &Params::scale),
        kit::param("dve.rotate", ParamDef(0.0, -5.0, 5.0).setLabel("Rotate"), &Params::rotate),
        kit::param("dve.offset", ParamDef::point(Point2D{}).setLabel("Offset"), &Params::offset),
        kit::param("dve.edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, fractalNoise_, dve_, compositeColor_);
        return Op::init(ctx);
    }

    // The input over what the transform reads for the request.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return dve_(in, transform(params(in), out)).reads(out, out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext source = out;
        source.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, source);
        float const r = std::max(p.roughness, p.softness);
        blur_(in, {.size = Point2D{r, r}}).prepareCopyOp(kit::kOutputId, out);
        fractalNoise_(in).prepareCopyOp(kit::kOutputId, out);
        compositeColor_(in).prepareCopyOp(kit::kOutputId, out);
        dve_(in, transform(p, out)).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        if (!ctx.output.engine) fail("an evaluation needs an engine");
        Engine& engine = *ctx.output.engine;
        ImagePtr const source = engine.ready(ctx.image);
        OutputContext const& out = ctx.output;
        Box const box = kit::regionOf(out.roi, source->dod);
        bool const ocl = engine.type() == Engine::kType_OpenCL;

        // The regions the mattes need: the softening blur reads around the output, the roughening
        // blur around that.
        Box const roughBox = p.softness != 0.0f ? blur_(in, {.size = Point2D{p.softness, p.softness}}).reads(out, box).unite(box) : box;
        Box const baseBox =
            p.roughness != 0.0f ? blur_(in, {.size = Point2D{p.roughness, p.roughness}}).reads(out, roughBox).unite(roughBox) : roughBox;

        ImagePtr matte, brightness, coverage;
        bool const custom = p.type == 0;
        if (custom) {
            double const s = p.size / 100.0;
            if (s == 0.0) return transformed(in, ctx, p, source);
            int const W = out.size.width, H = out.size.height;
            Box crop(0, 0, W, H);
            if (W > 0 && H > 0) {
                double const sx = out.downsample.x, sy = out.downsample.y;
                double const e = s * std::min(H / sy, (W / sx) * out.pixelAspect);
                int const ix = int(sx * e), iy = int(sy * e);
                crop = Box(ix, iy, W - ix, H - iy);
            }
            matte = workImage(engine, *source, baseBox);
            if (ocl) {
                ocl::Kernel::Runner(kit::kernel(kName, engine, "border.border")).args(*matte, crop).execute(baseBox);
            } else {
                Parallel::forEachRow(baseBox.y0, baseBox.y1, [&](int y) {
                    float* row = floatAt(*matte, baseBox.x0, y);
                    for (int x = baseBox.x0; x < baseBox.x1; ++x)
                        *row++ = x >= crop.x0 && x < crop.x1 && y >= crop.y0 && y < crop.y1 ? 0.0f : 1.0f;
                });
            }
        } else {
            if (!stretch(engine, ctx, p, *source, baseBox, brightness, coverage)) return false;
            matte = coverage;
        }

        if (p.roughness != 0.0f) {
            ImagePtr const blurred = blur_(in, {.size = Point2D{p.roughness, p.roughness}}).input(matte).render(ctx, roughBox);
            Draws draws(std::uint32_t(std::trunc((p.randomize / 1000.0f) * 32768.0f)));
            float const r1 = float(draws.draw()), r2 = float(draws.draw());
            draws.draw();  // the increment's draw, which it does not use
            float const twoTo31 = 1.0f / 2147483648.0f;
            ImagePtr const noise = fractalNoise_(in, {.scale = r1 * twoTo31 * 10.0f + 100.0f,
                                                      .lacunarity = r2 * twoTo31 * 2.0f + 1.0f,
                                                      .increment = 0.02f,
                                                      .octaves = 3.0f,
                                                      .amplitude = 1.0f})
                                       .render(ctx, roughBox);
            ImagePtr const rough = workImage(engine, *source, roughBox);
            if (ocl) {
                ocl::Kernel::Runner(kit::kernel(kName, engine, "border.edge"))
                    .args(*engine.ready(matte), *engine.ready(blurred), *engine.ready(noise), *rough)
                    .execute(roughBox);
            } else {
                kit::mapLayers(
                    kName, *rough, roughBox,
                    [](float k, float b, float n) {
                        return k == 0.0f ? 0.0f : std::clamp(k - std::clamp(std::clamp(n, 0.0f, 1.0f) * (1.0f - b) * 5.0f, 0.0f, 1.0f), 0.0f, 1.0f);
                    },
                    kit::channelOf(engine.ready(matte), 0), kit::channelOf(engine.ready(blurred), 0), kit::channelOf(engine.ready(noise), 0));
            }
            matte = rough;
        }
        if (p.softness != 0.0f) matte = blur_(in, {.size = Point2D{p.softness, p.softness}}).input(matte).render(ctx, box);
        if (!matte) fail("the frame's matte could not be made");
        matte = engine.ready(matte);

        ImagePtr const picture = transformedPicture(in, ctx, p, source);
        if (!picture) return false;
        if (custom) {
            compositeColor_(in, {.color = p.color}).input(picture).input(ID("matte"), matte).run(ctx);
            return true;
        }
        ImagePtr const result = engine.create(kit::outputDescriptor(*picture, box), Image::kType_Engine);
        if (ocl) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "border.apply"))
                .args(*picture, *brightness, *matte, *coverage, *result)
                .execute(box);
        } else {
            kit::mapLayers(
                kName, *result, box,
                [](Pixel s, float g, float k, float v) {
                    float const t = std::clamp((k - 0.5f) * 2.0f, 0.0f, 1.0f) * v;
                    return Pixel{s.r * (1.0f - t) + g * t, s.g * (1.0f - t) + g * t, s.b * (1.0f - t) + g * t, t + (1.0f - t) * s.a};
                },
                kit::pixelsOf(picture), kit::channelOf(brightness, 0), kit::channelOf(matte, 0), kit::channelOf(coverage, 0));
        }
        ctx.image = result;
        return true;
    }

private:
    // The transform's values: the user's scale, rotation and edge mode, the offset in tenths, and
    // pins that flip the picture for bottom-first rows.
    static ops::Dve::Params transform(Params const& p, OutputContext const& out) {
        ops::Dve::Params d;
        d.position = Point2D{p.offset.x / 10.0f, p.offset.y / 10.0f};
        d.scale = Point2D{p.scale, p.scale};
        d.rotate = p.rotate;
        d.edgeMode = p.edgeMode;
        if (out.origin == 1) {
            Point2D const pins[4] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
            for (int i = 0; i < 4; ++i) d.cp[i] = pins[i];
        }
        return d;
    }

    ImagePtr transformedPicture(InputContext const& in, EvalContext const& ctx, Params const& p, ImagePtr const& source) const {
        EvalContext c = ctx;
        c.image = nullptr;
        dve_(in, transform(p, ctx.output)).input(source).run(c);
        return c.image ? ctx.output.engine->ready(c.image) : nullptr;
    }

    bool transformed(InputContext const& in, EvalContext& ctx, Params const& p, ImagePtr const& source) const {
        ctx.image = transformedPicture(in, ctx, p, source);
        return ctx.image != nullptr;
    }

    // The stored frame's brightness and coverage over the box; false when it cannot be loaded.
    bool stretch(Engine& engine, EvalContext const& ctx, Params const& p, Image const& source, Box const& box,
                 ImagePtr& brightness, ImagePtr& coverage) const {
        OutputContext const& out = ctx.output;
        ResourceManager const* resources = out.resources;
        if (!resources || p.type < 1 || p.type > 11) return false;
        char path[1024];
        std::snprintf(path, sizeof path, "$(IMAGES)/Borders/Border.%02d.fxi", int(p.type));
        ImagePtr const frame = resources->loadImage(resources->buildPath(String(path)), out.size, Image::kChannelMask_RGBA);
        if (!frame) return false;
        float const angle = 90.0f * float(p.orientation) + (out.size.width > out.size.height ? 90.0f : 0.0f);
        float const W = float(out.size.width), H = float(out.size.height);
        Matrix m;
        m.scale(Point4D{float(frame->dod.width()), float(frame->dod.height()), 1.0f, 1.0f});
        m.translate(Point4D{0.5f, 0.5f, 0.0f, 0.0f});
        m.rotate(angle * float(M_PI) / -180.0f);
        m.scale(Point4D{1.0f / W, 1.0f / H, 1.0f, 1.0f});
        if (out.origin == 1) m.scale(Point4D{1.0f, -1.0f, 1.0f, 1.0f});
        m.translate(Point4D{-0.5f * W, -0.5f * H, 0.0f, 0.0f});
        // On the host on both engines (see kernels/border.cl), uploaded for OpenCL.
        Image::Descriptor const d{source.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
        brightness = engine.create(d, Image::kType_Host);
        coverage = engine.create(d, Image::kType_Host);
        bool const invert = p.invert;
        Image const& f = *frame;
        if (f.format != Image::kFormat_UInt8 || Image::channelCount(f.channelMask) != 4) fail("a stored frame is not 8-bit RGBA");
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* l = floatAt(*brightness, box.x0, y);
            float* a = floatAt(*coverage, box.x0, y);
            for (int x = box.x0; x < box.x1; ++x) {
                float const fx = float(x), fy = float(y);
                float const w = m.m[3] * fx + m.m[7] * fy + m.m[11] + m.m[15];
                Point2D const q{(m.m[0] * fx + m.m[4] * fy + m.m[8] + m.m[12]) / w - 0.5f,
                                (m.m[1] * fx + m.m[5] * fy + m.m[9] + m.m[13]) / w - 0.5f};
                Pixel32 const g = sampleBilinearClamped(f, f.dod, q);
                float const v = float(g.r) / 255.0f;
                *l++ = invert ? 1.0f - v : v;
                *a++ = float(g.a) / 255.0f;
            }
        });
        if (engine.type() == Engine::kType_OpenCL) {
            brightness = engine.upload(brightness);
            coverage = engine.upload(coverage);
        }
        return true;
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::FractalNoise> fractalNoise_;
    kit::Child<ops::Dve> dve_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

// "type" switches the band's size and colour (the custom band) against the stored frames'
// orientation and inversion.
UiDefinition const* BordersOperator::uiDef() const {
    class UiDef : public UiDefinition {
    public:
        static StringList const& propList() {
            static StringList const props{String("color"), String("size"), String("orientation"), String("invert")};
            return props;
        }
        void changed(ID const& id, ChangeContext const& ctx) const override {
            if (id == ID("type")) ctx.update(propList(), ID());
        }
        void update(ID const& id, UpdateContext const& ctx) const override {
            bool listed = false;
            for (String const& prop : propList()) listed = listed || id == ID(prop);
            if (!listed) return;
            bool const custom = ParamHelper::getEnum(ctx.getValue(ID("type")), itemList()) == 0;
            ctx.setEnabled(ID("size"), custom);
            ctx.setEnabled(ID("color"), custom);
            ctx.setEnabled(ID("orientation"), !custom);
            ctx.setEnabled(ID("invert"), !custom);
        }
    };
    static UiDef const ui;
    return &ui;
}

kit::Registration<BordersOperator> const registration("Borders", caps::kEngines);

}  // namespace
}  // namespace fxx::op_borders
