// "flare_starFilter": a soft star matte (one 8-bit channel, no colour): count rays of equal length
// around "pos", brightest at the centre and fading along them, softened by a blur. Not a flare
// element (no input, no "blend"): the lens flare skips it, and it is reached by its identifier
// only. "color" and "brightness" are declared and never read.
//
// The outline, in the shape generator's local units (one unit H pixels, x divided by the pixel
// aspect), with l = (rh, rv) / 2, rv = scale / 2 and rh = rv (twice that when "anamorphic"): ray i
// of n at phi = i 2 pi / n - pi / 2 has its tip from phi - h to phi + h on the ellipse of half axes
// l (h = half of "width" percent of the ray period) and a valley at phi + pi / n, innerScale
// percent of the way out; the star is turned by 180 / n + 90 + angle degrees. It is filled with a
// radial ramp from 1 at the centre to 0 at 1 - falloff / 100 of the half extents (rh, rv) x H / 2
// (x times the pixel aspect). The matte is drawn over the request grown by the blur (y = H x blur /
// 1000 pixels, x = y x horizontal / vertical render scale / pixel aspect; fxx::Blur::drawnFor, so
// a tile draws what the whole frame draws around it), blurred by fxx::Blur and cut back to the
// request. The ramp is laid out from the centre's place in the drawn box, so tiles
// meet. Host memory on either engine; a stored count is capped at 100 (below 1 draws nothing).
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "imaging/Blur.h"
#include "imaging/Gradient.h"
#include "ui/ShapeGenerator.h"

namespace fxx::op_flare_starFilter {
namespace {

using kit::ImagePtr;

constexpr int kMaxCount = 100;

struct Params {
    Point2D pos;
    Pixel color;
    float brightness = 1;
    float scale = 2.25f;
    float innerScale = 4.44f;
    float width = 10;
    float falloff = 60.25f;
    float blur = 0;
    float angle = 0;
    Value count;
    bool anamorphic = false;
};

class FlareStarFilterGenerator : public ShapeGenerator {
public:
    FlareStarFilterGenerator(int count, float width, float inner, float fade, Point2D radii)
        : count_(count), width_(width), inner_(inner), fade_(fade), radii_(radii) {}

    void generate() override {
        if (count_ <= 0) return;
        float const n = float(count_);
        float const h = 360.0f / n * 3.1415927f / 180.0f * width_ / 100.0f * 0.5f, delta = 6.2831855f / n;
        Point2D const l{radii_.x * 0.5f, radii_.y * 0.5f};
        Path path;
        for (int i = 0; i < count_; ++i) {
            float const phi = float(i) * delta - 1.5707964f;
            Point2D const p1 = transform(Point2D{std::cos(phi - h) * l.x, std::sin(phi - h) * l.y});
            if (i == 0)
                path.moveTo(p1);
            else
                path.lineTo(p1);
            path.lineTo(transform(Point2D{std::cos(phi) * l.x, std::sin(phi) * l.y}));
            path.lineTo(transform(Point2D{std::cos(phi + h) * l.x, std::sin(phi + h) * l.y}));
            path.lineTo(transform(Point2D{std::cos(phi + delta * 0.5f) * inner_ * l.x, std::sin(phi + delta * 0.5f) * inner_ * l.y}));
        }
        path.close();
        Gradient::Stop const stops[2] = {{0.0f, Pixel{1, 1, 1, 1}}, {fade_, Pixel{0, 0, 0, 0}}};
        render(path, Gradient(stops, 2));
    }

private:
    int count_;
    float width_, inner_, fade_;
    Point2D radii_;
};

class FlareStarFilterOperator : public kit::Op<FlareStarFilterOperator, Params> {
public:
    static constexpr char kName[] = "flare_starFilter";
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::alpha(String())),
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("brightness", ParamDef(1.0, 0.0, 5.0).setLabel("Brightness"), &Params::brightness),
        kit::param("scale", ParamDef(2.25, 0.0, 5.0).setLabel("Scale"), &Params::scale),
        kit::param("innerScale", ParamDef(4.44, 0.0, 10.0).setLabel("Inner Scale"), &Params::innerScale),
        kit::param("width", ParamDef(10.0, 0.1, 50.0).setLabel("Width"), &Params::width),
        kit::param("falloff", ParamDef(60.25, 20.0, 100.0).setLabel("Falloff"), &Params::falloff),
        kit::param("blur", ParamDef(0.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(12), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("anamorphic", ParamDef::boolean(false).setLabel("Anamorphic"), &Params::anamorphic),
    };

    // The building block is declared with the operator as its child; the matte is blurred by
    // fxx::Blur directly.
    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.dod = regionOf(out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        OutputContext const& out = ctx.output;
        Engine* engine = &engineOf(ctx);
        Box const box = regionOf(out);
        float const w = float(out.size.width), h = float(out.size.height), pa = out.pixelAspect;
        int const count = flare::countOf(p.count, kMaxCount);
        float const rv = p.scale * 0.5f, rh = p.anamorphic ? 2.0f * rv : rv;

        float const by = h * flare::softnessOf(p.blur) / 1000.0f, bx = by * out.downsample.x / (pa * out.downsample.y);
        Blur blur(bx, by);
        Box const q = (bx != 0.0f && by != 0.0f) ? blur.drawnFor(box, Box(0, 0, out.size.width, out.size.height)) : box;
        Image::Descriptor const d{out.size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, q};
        ImagePtr const matte = engine->create(d, Image::kType_Host);
        ctx.image = matte;
        if (box.isEmpty()) return true;
        clear(*matte, q, Image::kChannelMask_RGBA);
        if (count > 0 && w > 0.0f && h > 0.0f) {
            FlareStarFilterGenerator generator(count, p.width, p.innerScale / 100.0f, 1.0f - p.falloff / 100.0f, Point2D{rh, rv});
            generator.setSize(out.size);
            generator.setPosition(p.pos);
            generator.setRotate(360.0f / float(count) * 0.5f + 90.0f + p.angle);
            generator.setPixelAspect(pa);
            generator.setOrigin(Image::Origin(out.origin));
            // The ramp's box around the centre, in the drawn box's pixels.
            float const t = w * (p.pos.x + 0.5f) - float(q.x0), v = h * (p.pos.y + 0.5f) - float(q.y0);
            float const hx = rh * h * pa * 0.5f, hy = rv * h * 0.5f;
            generator.setStencilBounds(t - hx, v - hy, t + hx, v + hy);
            generator.render(*matte, q, ShapeGenerator::kBufferMask);
        }
        if (bx != 0.0f || by != 0.0f) {
            ImagePtr const blurred = engine->create(d, Image::kType_Host);
            blur.blur(*matte, *blurred);
            Image::Descriptor const r{out.size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
            ImagePtr const result = engine->create(r, Image::kType_Host);
            copy(*blurred, *result, box, Image::kChannelMask_A);
            ctx.image = result;
        }
        return true;
    }

private:
    // The request, or the frame when the request is unbounded.
    static Box regionOf(OutputContext const& out) {
        return out.roi.isInfinite() ? Box(0, 0, out.size.width, out.size.height) : out.roi;
    }
    kit::Child<ops::Blur> blur_;
};

kit::Registration<FlareStarFilterOperator> const registration("Star Filter", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flare_starFilter
