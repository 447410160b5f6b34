// "rainbow": a spectral ring over a picture. With m the smaller side of the frame, the ring is the
// ellipse of radii inner = radius / 100 and outer = inner + thickness / 100 in units of
// (sx, sy) = (m / pixel aspect x rx / ry, m), stretched by "shape.aspect" (a > 0: x by 1 + a,
// else y by 1 - a), around the frame point "shape.position" (0, 0 the centre). Across the band the
// hue runs from magenta (300) at the inner edge to red (0) at the outer one; the ring holds from
// band = (outer - inner) / 15 inside to band outside it, with hard edges. A crop line through
// (W / 2, offset / 100 H) at "crop.angle" keeps the side above it, faded over softness / 1000 H on
// each side (smoothstep; a softness of 0 is a hard edge, 0 on the line). With "light.displacement"
// d each pixel's position first moves by (L - 0.5) 2 d / 1000 (W, H), L the source's luminance
// there (0 outside the source). Pixels are premultiplied: (colour a, a), a = ring x crop.
//
// The ring is blurred ("blur" child, "light.blur"), confined to the matte when "shape.blend" is
// "Matte" (the "extract" child's "matte.extractOn" measure at "matte.position" and "matte.range",
// blurred by "matte.blur", applied by the "premultiply" child), then laid onto the source: "Normal"
// by the "composite" child (premultiplied, amount at most 100), "Add" and "Screen" by the
// "colorBlend" child (amount unclamped, channel mask 15, "underSource").
//
// Outputs: "output" the result; "matte" the blurred matte alone (no ring drawn); "crop" the crop
// alone as a one-channel matte ("getChannel" child: no ring, matte or blur); "rainbow" the ring
// layer before it meets the source. Any other identifier renders "output". No input gives no output.
//
// Regions: the source is read over what the light blur reads for the request (where the ring is
// drawn and displaced) and what the matte's blur reads; the output's domain is the source's
// widened by those blurs' reach.
//
// Engines: the ring by the kernel "light.rainbow" or the CPU rows, 1e-5 apart but for pixels
// lying on a hard edge within float rounding; everything else by the children.
#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"
#include "imaging/Channels.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/getChannel.h"
#include "ops/composite/colorBlend.h"
#include "ops/generator/rainbow.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_rainbow {
namespace {

using kit::ImagePtr;

using Light = ops::Rainbow::Light;
using Shape = ops::Rainbow::Shape;
enum class Output { Result, Matte, Crop, Ring };

using Measure = ops::Extract::Measure;
using Params = ops::Rainbow::Params;

// The ring's numbers for one frame, single precision as both engines use them; divisions and the
// crop angle's sine and cosine are taken once here, so both engines round the same operations.
struct Ring {
    Point2D disp;      // displacement per unit of luminance offset, pixels
    Point2D centre;    // pixels
    Point2D invScale;  // units per pixel
    float inner = 0, outer = 0, band = 0, invWidth = 0;
    float sinT = 0, cosT = 1, soft = 0;
    Point2D crop;      // a point of the crop line, pixels
};

float const kPi = 3.1415927f;

// "matte.extractOn" as "extract" takes its measure: a number as it is (past the menu's end too:
// "Alpha", or a number of no measure, which measures 0), a measure's name ("Alpha" too), anything
// else Luminance.
kit::Row<Params> measureRow(ParamDef def) {
    kit::Row<Params> row(kit::param("matte.extractOn", std::move(def)));
    row.read = [](Params& p, Value const& v, ParamDef const& d, char const*) {
        if (v.type() == Value::kType_Int || v.type() == Value::kType_UInt) {
            p.extractOn = Measure(v.toInt());
            return;
        }
        StringList names = d.items;
        names.push_back(String("Alpha"));
        std::int32_t const named = ParamHelper::getEnum(v, names);
        p.extractOn = v.type() == Value::kType_String && named >= 0 ? Measure(named) : Measure::Luminance;
    };
    row.write = [](Params const& p) { return Value(std::uint32_t(p.extractOn)); };
    return row;
}

class RainbowOperator : public kit::Composite<RainbowOperator, Params> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr auto& kName = ops::Rainbow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("crop", PortDef::alpha(String("Crop"))),
        kit::output("rainbow", PortDef::alpha(String("Rainbow"))),
        kit::group("light", "Light"),
        kit::param("light.blend",
                   kit::menu(Light::Screen, {"Add", "Screen", "Normal"}, ParamDef::kFlag_ReportChanges).setLabel("Blend"),
                   &Params::light),
        kit::param("light.amount", ParamDef(75.0, 0.0, 500.0).setLabel("Amount"), &Params::amount),
        kit::param("light.displacement", ParamDef(0.0, -100.0, 100.0).setLabel("Displacement"), &Params::displacement),
        kit::param("light.blur", ParamDef(25.0, 0.0, 100.0).setLabel("Blur"), &Params::lightBlur),
        kit::endGroup(),
        kit::group("rainbow", "Rainbow"),
        kit::param("shape.blend",
                   kit::menu(Shape::RainbowOnly, {"Rainbow Only", "Matte"}, ParamDef::kFlag_ReportChanges).setLabel("Blend"),
                   &Params::shape),
        kit::param("shape.position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("shape.radius", ParamDef(40.0, 0.0, 300.0).setLabel("Radius"), &Params::radius),
        kit::param("shape.aspect", ParamDef(0.0, -100.0, 100.0).setLabel("Aspect"), &Params::aspect),
        kit::param("shape.thickness", ParamDef(5.0, 0.1, 50.0).setLabel("Thickness"), &Params::thickness),
        kit::endGroup(),
        kit::group("crop", "Crop"),
        kit::param("crop.offset", ParamDef(50.0, 0.0, 100.0).setLabel("Offset"), &Params::cropOffset),
        kit::param("crop.angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::cropAngle),
        kit::param("crop.softness", ParamDef(5.0, 0.0, 100.0).setLabel("Softness"), &Params::cropSoftness),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        measureRow(kit::menu(Measure::Luminance, op_extract::selectionItems(), ParamDef::kFlag_NotAnimatable).setLabel("Extract On")),
        kit::param("matte.position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::mattePosition),
        kit::param("matte.range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::matteRange),
        kit::param("matte.blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::matteBlur),
        kit::endGroup(),
        kit::group("alpha", "Alpha"),
        kit::param("affectAlpha", ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden).setLabel("Affect Alpha")),
        kit::param("underSource", ParamDef(0.0, 0.0, 100.0).setLabel("Rainbow Under Source"), &Params::underSource),
        kit::endGroup(),
    };

    // The matte's controls while the ring is confined to it; "underSource" unless the blend is
    // "Normal".
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<RainbowOperator>;
        static ID const shape = F::id(&Params::shape);
        static auto const matteUsed = [](UiDefinition::UpdateContext const& c) {
            return F::get(c, &Params::shape) == Shape::Matte;
        };
        static kit::UiRules const ui{
            {F::id(&Params::extractOn), {shape}, matteUsed},
            {F::id(&Params::mattePosition), {shape}, matteUsed},
            {F::id(&Params::matteRange), {shape}, matteUsed},
            {F::id(&Params::matteBlur), {shape}, matteUsed},
            {F::id(&Params::underSource), {F::id(&Params::light)},
             [](UiDefinition::UpdateContext const& c) { return F::get(c, &Params::light) != Light::Normal; }},
        };
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_, composite_, premultiply_, colorBlend_, getChannel_);  // nothing forwarded
        return Composite::init(ctx);
    }

    // What any output reads (the matte's reads count whether or not "output" uses it).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blurReads(p.lightBlur, in, roi, out).unite(blurReads(p.matteBlur, in, roi, out));
    }

    // Each output asks for what it reads and spreads as its blurs do.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        bool const ring = which == Output::Result || which == Output::Ring;
        Box const roi = out.roi;
        Box reads = ring ? blurReads(p.lightBlur, in, roi, out) : roi;
        if (usesMatte(p, which)) reads = reads.unite(blurReads(p.matteBlur, in, roi, out));
        out.roi = reads;
        in.prepare(kit::kInputId, out);
        Box dod = out.dod;
        auto spread = [&](float size) {
            OutputContext copy = out;
            blur_(in, {.size = {size, size}}).prepareOp(kit::kOutputId, copy);
            dod = dod.unite(copy.dod);
        };
        if (ring) spread(p.lightBlur);
        if (usesMatte(p, which)) spread(p.matteBlur);
        out.dod = dod;
        return !out.dod.isEmpty();
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        Output const which = outputOf(s.output);

        ImagePtr matte;
        if (usesMatte(p, which)) {
            EvalContext extracted = s.over(blurReads(p.matteBlur, s.in, s.box, s.request()));
            extract_(s.in, {.selection = p.extractOn, .position = p.mattePosition, .range = p.matteRange}).input(s.src).run(extracted);
            EvalContext blurred = s.over(s.box);
            runBlur(s.in, p.matteBlur, extracted.image, blurred);
            matte = blurred.image;
            if (which == Output::Matte) {
                s.ctx.image = matte;
                return;
            }
        }

        bool const crop = which == Output::Crop;
        Box const box = crop ? s.box : blurReads(p.lightBlur, s.in, s.box, s.request());
        Image::Descriptor const d{s.src->size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
        ImagePtr const ring = s.engine.create(d, Image::kType_Engine);
        draw(ringOf(p, s.request(), crop), s.engine, s.src, ring, box);
        if (crop) {
            getChannel_(s.in, {.channel = channels::Channel::Alpha}).input(ring).run(s.ctx);
            return;
        }

        EvalContext layer = s.over(s.box);
        runBlur(s.in, p.lightBlur, ring, layer);
        if (matte)
            premultiply_(s.in).input(layer.image).input(ID("matte"), matte).run(layer);
        if (which == Output::Ring) {
            s.ctx.image = layer.image;
            return;
        }
        if (p.light == Light::Normal)
            composite_(s.in, {.amount = std::min(p.amount, 100.0f), .premultiplied = true})
                .input(ID("foreground"), layer.image)
                .input(ID("background"), s.src)
                .run(s.ctx);
        else
            colorBlend_(s.in, {.mode = Value(std::int32_t(p.light)),  // Add and Screen are its first two modes
                               .amount = p.amount,
                               .channelMask = Value(std::int32_t(Image::kChannelMask_RGBA)),
                               .underSource = p.underSource})
                .input(ID("foreground"), layer.image)
                .input(ID("background"), s.src)
                .run(s.ctx);
    }

private:
    static bool usesMatte(Params const& p, Output which) {
        return which != Output::Crop && (p.shape == Shape::Matte || which == Output::Matte);
    }

    static Output outputOf(ID const& id) {
        if (id == ID("matte")) return Output::Matte;
        if (id == ID("crop")) return Output::Crop;
        if (id == ID("rainbow")) return Output::Ring;
        return Output::Result;
    }

    // What the blur of that size reads for a region.
    Box blurReads(float size, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = {size, size}}).reads(out, roi);
    }

    void runBlur(InputContext const& in, float size, ImagePtr const& image, EvalContext& ctx) const {
        blur_(in, {.size = {size, size}}).input(image).run(ctx);
    }

    static Ring ringOf(Params const& p, OutputContext const& out, bool cropOnly) {
        float const w = float(out.size.width), h = float(out.size.height);
        float const m = std::min(w, h);
        Point2D scale{m / out.pixelAspect * out.downsample.x / out.downsample.y, m};
        float const a = p.aspect / 100.0f;
        if (a > 0.0f) scale.x = (a + 1.0f) * scale.x;
        else scale.y = (1.0f - a) * m;
        Ring r;
        float const d = p.displacement / 1000.0f;
        r.disp = Point2D{d * w, d * h};
        r.centre = Point2D{(p.position.x + 0.5f) * w, (p.position.y + 0.5f) * h};
        r.invScale = Point2D{1.0f / scale.x, 1.0f / scale.y};
        r.inner = p.radius / 100.0f;
        r.outer = cropOnly ? r.inner : r.inner + p.thickness / 100.0f;
        r.band = (r.outer - r.inner) / 15.0f;
        r.invWidth = r.outer != r.inner ? 1.0f / (r.outer - r.inner) : 0.0f;
        float const theta = p.cropAngle * kPi / 180.0f;
        r.sinT = std::sin(theta);
        r.cosT = std::cos(theta);
        r.soft = p.cropSoftness / 1000.0f * h;
        r.crop = Point2D{0.5f * w, p.cropOffset / 100.0f * h};
        return r;
    }

    static void draw(Ring const& r, Engine& engine, ImagePtr const& src, ImagePtr const& ring, Box const& box) {
        if (box.isEmpty()) return;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "light.rainbow"))
                .args(src, ring, r.disp, r.centre, r.invScale, Point4D{r.inner, r.outer, r.band, r.invWidth},
                      Point4D{r.sinT, r.cosT, r.crop.x, r.crop.y}, r.soft)
                .execute(box);
            return;
        }
        bool const displaces = r.disp.x != 0.0f || r.disp.y != 0.0f;
        Image const& s = *src;
        int const channels = kit::pixels::layoutOf(kName, s);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = ring->row<float>(y) + std::ptrdiff_t(box.x0 - ring->dod.x0) * 4;
            // The source's columns on this row (none when it has no pixels here).
            bool const rowIn = channels > 0 && y >= s.dod.y0 && y < s.dod.y1;
            int const from = rowIn ? std::clamp(s.dod.x0, box.x0, box.x1) : box.x1;
            int const to = rowIn ? std::clamp(s.dod.x1, from, box.x1) : box.x1;
            auto luminanceAt = [&](int x) {
                if (x < from || x >= to) return 0.0f;
                float const* q = kit::pixels::at(s, channels, x, y);
                Pixel v;
                kit::pixels::withChannels(channels, [&](auto c) { v = kit::pixels::load<decltype(c)::value>(q); });
                return kit::luminance(v);
            };
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float px = float(x), py = float(y);
                if (displaces) {
                    float const k = (luminanceAt(x) - 0.5f) * 2.0f;
                    px += k * r.disp.x;
                    py += k * r.disp.y;
                }
                float colour[3] = {0.0f, 0.0f, 0.0f};
                float inside = 1.0f;
                if (r.inner != r.outer) {
                    float const qx = (px - r.centre.x) * r.invScale.x, qy = (py - r.centre.y) * r.invScale.y;
                    float const dist = std::sqrt(qx * qx + qy * qy);
                    float const t = std::clamp((dist - r.inner) * r.invWidth, 0.0f, 1.0f);
                    hueColour(300.0f - 300.0f * t, colour);
                    inside = dist >= r.inner - r.band && dist <= r.outer + r.band ? 1.0f : 0.0f;
                }
                float const ty = r.sinT * (px - r.crop.x) - r.cosT * (py - r.crop.y);
                float const a = inside * colorengine::smoothRamp(-r.soft, r.soft, ty);
                o[0] = colour[0] * a, o[1] = colour[1] * a, o[2] = colour[2] * a, o[3] = a;
            }
        });
    }

    // The fully saturated colour of a hue in degrees, 0 red through 300 magenta.
    static void hueColour(float hue, float* c) {
        float const h = hue * (1.0f / 60.0f);
        float const s = std::clamp(std::floor(h), 0.0f, 5.0f);
        float const f = h - s;
        switch (int(s)) {
        case 0: c[0] = 1.0f, c[1] = f, c[2] = 0.0f; break;
        case 1: c[0] = 1.0f - f, c[1] = 1.0f, c[2] = 0.0f; break;
        case 2: c[0] = 0.0f, c[1] = 1.0f, c[2] = f; break;
        case 3: c[0] = 0.0f, c[1] = 1.0f - f, c[2] = 1.0f; break;
        case 4: c[0] = f, c[1] = 0.0f, c[2] = 1.0f; break;
        default: c[0] = 1.0f, c[1] = 0.0f, c[2] = 1.0f - f; break;
        }
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Premultiply> premultiply_;
    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::GetChannel> getChannel_;
};

kit::Registration<RainbowOperator> const registration("Rainbow", caps::kEngines);

}  // namespace
}  // namespace fxx::op_rainbow
