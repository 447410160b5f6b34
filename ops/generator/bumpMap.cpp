// "bumpMap": the input lit as a relief whose height is its luma. The luma map L (0.299 r + 0.587 g
// + 0.114 b of every pixel), softened by a "channelBlur" child when "smoothness" is not 0 (alpha
// size s W / 20 by s H / 20 of the frame, s = smoothness / 100), gives the slopes
//
//     dx = (L(x + 1, y) - L(x, y)) height,  dy = (L(x, y + 1) - L(x, y)) height
//
// (backward differences in the region's last column and row; 0 across a region one pixel wide or
// high, which has no neighbour inside it) and the normal N = (-dx, -dy, 1) / |...| on both engines.
// Each pixel with surface colour S (the input, or "color" without "useTexColor") is
//
//     amb + diff NL + highlight max(N.H, 0)^shininess        (NL > 0; amb alone otherwise)
//
// amb = S ambient, diff = S x light colour x I x diffuse, highlight = S x (light colour x I (1 - w) + w)
// x specular (w = "whiteInSpec", percentages / 100, I = "intensity" / 100), with the alpha of S.
// Lights ("lightType"): a point at "lightXY", "lightZ" (NL = N.-T, T the unit ray from the light to
// the pixel, H = unit(-T + z)); a distance light from the direction of that position seen from the
// origin (NL = N.L, H = unit(L + z)); a spot at the point light's place aimed at "spotXY", whose
// diffuse and specular terms are weighted by the cone factor of the ray (ops/generator/ReliefLight.h
// has the units and the cone). Nothing is clamped. Intensity 0 renders nothing: eval answers false
// without evaluating the input.
//
// Regions: the request within the input; the lights are placed in the region's own units and the
// slopes read only inside it, so tiles are lit as frames of their own. Engines: the kernels of
// program "bumpMap" and the CPU rows agree within 1e-5.
#include <cmath>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "ops/filter/channelBlur.h"
#include "ops/generator/ReliefLight.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_bumpMap {
namespace {

using kit::ImagePtr;
using relief::Vec3;

enum class LightType { Point, Distance, Spot };
// How a layer is laid under the relief ("layerPattern": declared, not read here).
enum class LayerPattern { None, Tile, Mirror };

struct Params {
    float height = 50;
    float smoothness = 0;
    LightType lightType = LightType::Point;
    Point2D lightXY;
    float lightZ = 10;
    float intensity = 40;
    Pixel lightColor{1, 1, 1, 1};
    Point2D spotXY;
    float coneAngle = 90;
    float coneFeather = 50;
    bool useTexColor = true;
    Pixel color{1, 1, 1, 1};
    float whiteInSpec = 25;
    float ambient = 25;
    float diffuse = 25;
    float specular = 25;
    float shininess = 5;
};

// The values every pixel shares, formed once per render.
struct Light {
    LightType type;
    Vec3 pos, spotDir;
    relief::Cone cone;
    Pixel specular, diffuse;
    float ambient, height, shininess;
};

Light lightOf(Params const& p, float w, float h) {
    Light l;
    l.type = p.lightType;
    l.pos = relief::placed(p.lightXY, p.lightZ, w, h);
    Vec3 const spot{(p.spotXY.x + 0.5f) * w, (p.spotXY.y + 0.5f) * h, 0.0f};
    l.spotDir = relief::normalised(Vec3{spot.x - l.pos.x, spot.y - l.pos.y, -l.pos.z});
    if (l.type == LightType::Distance) l.pos = relief::normalised(l.pos);
    l.cone = relief::coneOf(p.coneAngle, p.coneFeather);
    float const i = p.intensity * 0.01f, wh = p.whiteInSpec * 0.01f;
    float const c[4] = {p.lightColor.r, p.lightColor.g, p.lightColor.b, p.lightColor.a};
    float s[4], d[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = (c[k] * i * (1.0f - wh) + wh) * p.specular * 0.01f;
        d[k] = c[k] * i * p.diffuse * 0.01f;
    }
    l.specular = Pixel{s[0], s[1], s[2], s[3]};
    l.diffuse = Pixel{d[0], d[1], d[2], d[3]};
    l.ambient = p.ambient * 0.01f;
    l.height = p.height;
    l.shininess = p.shininess;
    return l;
}

// The lit colour of a surface pixel with normal n at (x, y, 0); the alpha is S's.
Pixel shade(Light const& l, Vec3 const& n, Pixel const& s, float x, float y) {
    float const amb[3] = {s.r * l.ambient, s.g * l.ambient, s.b * l.ambient};
    float const diff[3] = {s.r * l.diffuse.r, s.g * l.diffuse.g, s.b * l.diffuse.b};
    float const highlight[3] = {s.r * l.specular.r, s.g * l.specular.g, s.b * l.specular.b};
    float nl, nh, e = 1.0f;
    if (l.type == LightType::Distance) {
        nl = relief::dot(n, l.pos);
        nh = relief::dot(n, relief::normalised(l.pos + Vec3{0, 0, 1}));
    } else {
        Vec3 const t = relief::normalised(Vec3{x, y, 0.0f} - l.pos);
        nl = relief::dot(n, -t);
        nh = relief::dot(n, relief::normalised(-t + Vec3{0, 0, 1}));
        if (l.type == LightType::Spot) e = relief::smoothstep(l.cone.cosOuter, l.cone.cosInner, relief::dot(l.spotDir, t));
    }
    if (!(nl > 0.0f)) return Pixel{amb[0], amb[1], amb[2], s.a};
    float const sp = std::pow(std::max(nh, 0.0f), l.shininess);
    float o[3];
    for (int k = 0; k < 3; ++k)
        o[k] = l.type == LightType::Spot ? amb[k] + diff[k] * (e * nl) + highlight[k] * (sp * e) : diff[k] * nl + amb[k] + highlight[k] * sp;
    return Pixel{o[0], o[1], o[2], s.a};
}

class BumpMapOperator : public kit::Filter<BumpMapOperator, Params> {
public:
    static constexpr char kName[] = "bumpMap";
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable")),
        kit::param("layerScaleXYScale", ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{1000, 1000}).setLabel("Layer Scale XY")),
        kit::param("layerPattern", kit::menu(LayerPattern::None, {"None", "Tile", "Mirror"}).setLabel("Layer Pattern")),
        kit::param("useAlpha", ParamDef::boolean(false).setLabel("Use Alpha")),
        kit::param("height", ParamDef(50.0f, -100.0f, 100.0f).setLabel("Bump Height"), &Params::height),
        kit::param("smoothness", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Smoothness"), &Params::smoothness),
        kit::param("lightType", kit::menu(LightType::Point, {"Point", "Distance", "Spot"}).setLabel("Light Type"), &Params::lightType),
        kit::param("lightXY", ParamDef::point(Point2D{0, 0}).setLabel("Light XY"), &Params::lightXY),
        kit::param("lightZ", ParamDef(10.0f, 0.0f, 500.0f).setLabel("Light Z"), &Params::lightZ),
        kit::param("intensity", ParamDef(40.0f, 0.0f, 1000.0f).setLabel("Light Intensity"), &Params::intensity),
        kit::param("lightcolor", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Light Color"), &Params::lightColor),
        kit::param("spotXY", ParamDef::point(Point2D{0, 0}).setLabel("Spot XY"), &Params::spotXY),
        kit::param("coneAngle", ParamDef(90.0f, 0.0f, 180.0f).setLabel("Spotlight Angle"), &Params::coneAngle),
        kit::param("coneFeather", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Spotlight Falloff"), &Params::coneFeather),
        kit::param("useTexColor", ParamDef::boolean(true).setLabel("Use Texture Color"), &Params::useTexColor),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("whiteInSpec", ParamDef(25.0f, 0.0f, 100.0f).setLabel("White in Specular"), &Params::whiteInSpec),
        kit::param("ambient", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Ambient"), &Params::ambient),
        kit::param("diffuse", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Diffuse Intensity"), &Params::diffuse),
        kit::param("specular", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Specular"), &Params::specular),
        kit::param("shininess", ParamDef(5.0f, 0.0f, 100.0f).setLabel("Shininess"), &Params::shininess),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Filter::init(ctx);
    }

    // Intensity 0 lights nothing: no output, and the input is not evaluated.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (params(in).intensity * 0.01f == 0.0f) return false;
        return Filter::eval(output, in, ctx);
    }

    void render(kit::Frame<Params> const& f) const {
        Box const& r = f.box;
        float const w = float(r.width()), h = float(r.height());
        Light const l = lightOf(f.p, w, h);
        // The luma map: a float RGBA picture of the region, the height in every channel.
        ImagePtr luma = f.engine.create(Image::Descriptor{f.src->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                          Image::ALPHA_PREMULT, r},
                                        Image::kType_Engine);
        if (f.ocl())
            geometry::launch(kName, f.engine, "bumpMap.makeLumaMap", r, luma, f.src);
        else
            kit::mapPixels(kName, *f.src, *luma, r, [](Pixel p) {
                float const v = kit::luminance(p);
                return Pixel{v, v, v, v};
            });
        float const s = f.p.smoothness * 0.01f;
        if (s != 0.0f) {
            Size const frame = f.output().size;
            f.ctx.image = luma;
            blur_(f.in, {.red = {}, .green = {}, .blue = {}, .alpha = {s * float(frame.width) / 20.0f, s * float(frame.height) / 20.0f}}).input(luma).run(f.ctx);
            if (f.ctx.image) luma = f.engine.ready(f.ctx.image);
            f.ctx.image = f.out;
        }
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "bumpMap.renderBumpMap"))
                .args(f.out, f.src, luma, l.height, int(l.type), l.specular, l.diffuse, l.ambient, l.cone.cosOuter,
                      l.cone.cosInner, l.shininess, relief::four(l.spotDir), relief::four(l.pos), Point4D{},
                      f.p.useTexColor, f.p.color)
                .execute(r);
            return;
        }
        Image const& src = *f.src;
        Image const& map = *luma;
        Image& out = *f.out;
        int const channels = std::min(Image::channelCount(out.channelMask), 4);
        auto height = [&](int x, int y) {
            float v[4];
            geometry::readAsFour(map, x, y, v);
            return v[3];
        };
        Parallel::forEachRow(r.y0, r.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(out.pixel(r.x0, y));
            for (int x = r.x0; x < r.x1; ++x, row += Image::channelCount(out.channelMask)) {
                float const here = height(x, y);
                float dx = 0.0f, dy = 0.0f;
                if (r.width() > 1) dx = x + 1 < r.x1 ? height(x + 1, y) - here : here - height(x - 1, y);
                if (r.height() > 1) dy = y + 1 < r.y1 ? height(x, y + 1) - here : here - height(x, y - 1);
                Vec3 const n = relief::normalised(Vec3{-dx * l.height, -dy * l.height, 1.0f});
                float sv[4];
                geometry::readAsFour(src, x, y, sv);
                Pixel const surface = f.p.useTexColor ? Pixel{sv[0], sv[1], sv[2], sv[3]} : f.p.color;
                Pixel const o = shade(l, n, surface, float(x), float(y));
                float const v[4] = {o.r, o.g, o.b, o.a};
                std::copy(v, v + channels, row);
            }
        });
    }

private:
    kit::Child<ops::ChannelBlur> blur_;
};

kit::Registration<BumpMapOperator> const registration("BumpMap", caps::kEngines);

}  // namespace
}  // namespace fxx::op_bumpMap
