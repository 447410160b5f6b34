// "spotLight": the input lit by one spot light over a flat surface. With T the unit ray from the
// light ("positionXY", "positionZ") to the pixel (x, y, 0) and NL = -T.z (the surface normal is
// (0, 0, 1)), each pixel is
//
//     src ambient + (src.rgb x colour x I x e NL)        (the second term only where NL > 0)
//
// with e the cone factor of T against the unit axis from the light to ("interestXY", "interestZ"),
// I = "intensity" / 100, ambient = "ambient" / 100, and the alpha of src. Units and the cone are
// those of ops/generator/ReliefLight.h (the render region's width and height). Nothing is
// clamped. Intensity 0 renders nothing: eval answers false without evaluating the input.
//
// Regions: the request within the input; the light is placed in the region's own units. Engines:
// the kernel "spotlight.spotlightOp" and the CPU rows agree within 1e-5.
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "ops/generator/ReliefLight.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_spotLight {
namespace {

using relief::Vec3;

struct Params {
    Point2D positionXY;
    float positionZ = 10;
    Point2D interestXY;
    float interestZ = 0;
    float intensity = 100;
    Pixel color{1, 1, 1, 1};
    float coneAngle = 90;
    float coneFeather = 50;
    float ambient = 0;
};

class SpotLightOperator : public kit::Filter<SpotLightOperator, Params> {
public:
    static constexpr char kName[] = "spotLight";
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable")),
        kit::param("positionXY", ParamDef::point(Point2D{0, 0}).setLabel("PositionXY"), &Params::positionXY),
        kit::param("positionZ", ParamDef(10.0f, 0.0f, 100.0f).setLabel("PositionZ"), &Params::positionZ),
        kit::param("interestXY", ParamDef::point(Point2D{0, 0}).setLabel("InterestXY"), &Params::interestXY),
        kit::param("interestZ", ParamDef(0.0f, 0.0f, 100.0f).setLabel("InterestZ"), &Params::interestZ),
        kit::param("intensity", ParamDef(100.0f, 0.0f, 500.0f).setLabel("Intensity"), &Params::intensity),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("coneAngle", ParamDef(90.0f, 0.0f, 180.0f).setLabel("Cone Angle"), &Params::coneAngle),
        kit::param("coneFeather", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Cone Feather"), &Params::coneFeather),
        kit::param("ambient", ParamDef(0.0f, 0.0f, 500.0f).setLabel("Ambient"), &Params::ambient),
    };

    // Intensity 0 lights nothing: no output, and the input is not evaluated.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (params(in).intensity * 0.01f == 0.0f) return false;
        return Filter::eval(output, in, ctx);
    }

    void render(kit::Frame<Params> const& f) const {
        Params const& p = f.p;
        float const w = float(f.box.width()), h = float(f.box.height());
        Vec3 const pos = relief::placed(p.positionXY, p.positionZ, w, h);
        Vec3 const dir = relief::normalised(relief::placed(p.interestXY, p.interestZ, w, h) - pos);
        float const i = p.intensity * 0.01f, ambient = p.ambient * 0.01f;
        Pixel const colour{p.color.r * i, p.color.g * i, p.color.b * i, p.color.a * i};
        relief::Cone const cone = relief::coneOf(p.coneAngle, p.coneFeather);
        if (f.ocl()) {
            geometry::launch(kName, f.engine, "spotlight.spotlightOp", f.box, f.out, f.src, relief::four(pos),
                             relief::four(dir), colour, cone.cosOuter, cone.cosInner, ambient);
            return;
        }
        Box const& r = f.box;
        Image& out = *f.out;
        Image const& src = *f.src;
        int const channels = Image::channelCount(out.channelMask);
        Parallel::forEachRow(r.y0, r.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(out.pixel(r.x0, y));
            for (int x = r.x0; x < r.x1; ++x, row += channels) {
                float s[4];
                geometry::readAsFour(src, x, y, s);
                Vec3 const t = relief::normalised(Vec3{float(x), float(y), 0.0f} - pos);
                float const nl = -t.z;
                float o[4] = {s[0] * ambient, s[1] * ambient, s[2] * ambient, s[3]};
                if (nl > 0.0f) {
                    float const k = relief::smoothstep(cone.cosOuter, cone.cosInner, relief::dot(dir, t)) * nl;
                    o[0] += s[0] * colour.r * k;
                    o[1] += s[1] * colour.g * k;
                    o[2] += s[2] * colour.b * k;
                }
                std::copy(o, o + std::min(channels, 4), row);
            }
        });
    }
};

kit::Registration<SpotLightOperator> const registration("SpotLight", caps::kEngines);

}  // namespace
}  // namespace fxx::op_spotLight
