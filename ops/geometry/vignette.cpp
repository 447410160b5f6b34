// "vignette": one soft closed shape, anywhere between a rectangle (roundness 0) and an ellipse
// (roundness 100), optionally wobbled by noise, as a one-channel matte: 1 inside, 0 outside,
// anti-aliased along the edge, then softened by a Gaussian whose size follows the frame height
// ("blur", "Softness": thousandths of the frame height; the default 100 blurs over a tenth).
//
// The shape lives in shape space (the unit square about the origin) and reaches pixels through
// the shape generator (ui/ShapeGenerator.h): scaled, turned by "rotation", one unit the frame
// height, centred at ("pos" + 0.5) x frame. With "useFrameAspect" and aspect 0 it spans "size"
// percent of the frame's width and height; without it, a square or circle of that fraction of the
// frame height as displayed. "aspect" below 0 widens it by (1 - aspect / 100), above 0 makes it
// taller by (1 + aspect / 100). Its outline is 200 points of S(t) = X(t) + r (K(t) - X(t)), X
// the closed X-spline through the square's corners with shape r / 2 and K the circle of radius
// 0.5; with "distortion" each point moves along the outline's normal by improved Perlin noise
// sampled at the point ("dist_size" scales the lattice, "dist_offset" picks a slice). The
// normal's x is multiplied by "aspect" / 100, so at aspect 0 points move only vertically.
//
// Regions: the matte covers the request (the frame when unbounded); it is drawn as 8-bit coverage
// over the request grown by the blur's reach (within the frame grown by the blur's size, where a
// whole frame's blur starts: fxx::Blur::drawnFor, so a tile gets the whole frame's pixels) and,
// when the blur has a size, turned into float, blurred and cut back to the request. Without blur the result is that 8-bit matte. Everything is
// computed in host memory; on the OpenCL engine the result is uploaded. "input" is evaluated and
// its pixels never reach the matte.
#include <cmath>
#include <cstdint>

#include "core/Curves.h"
#include "imaging/Blur.h"
#include "imaging/PerlinNoise.h"
#include "ops/geometry/GeometrySupport.h"
#include "ui/ShapeGenerator.h"
#include "ops/geometry/vignette.h"

namespace fxx::op_vignette {
namespace {

using kit::ImagePtr;

using Params = ops::Vignette::Params;

// What the generator is built from: the parameters as fractions, the frame and the render's
// scales and origin.
struct Shape {
    Size frame;
    Point2D position;
    float outputAspect = 1;  // horizontal over vertical render scale
    float roundness = 1;
    float size = 0.9f;
    float aspect = 0;
    float rotation = 0;  // degrees
    float distortion = 0;
    float distortionSize = 0.5f;
    float distortionOffset = 0;
    float pixelAspect = 1;
    bool useFrameAspect = true;
    Image::Origin origin = Image::kOrigin_Top;
};

// The outline's 200 points, each joined to the next, around the closed outline.
constexpr int kSides = 4, kStepsPerSide = 50;

class VignetteGenerator : public ShapeGenerator {
public:
    explicit VignetteGenerator(Shape const& s) : s_(s) {
        static XSpline::Point const kPoints[4] = {{-0.5f, -0.5f, -1}, {0.5f, -0.5f, -1}, {0.5f, 0.5f, -1}, {-0.5f, 0.5f, -1}};
        XSpline::Point points[4];
        for (int k = 0; k < 4; ++k) points[k] = XSpline::Point{kPoints[k].x, kPoints[k].y, s.roundness * 0.5f};
        spline_.init(points, 4);
        s_.distortion *= 2.0f;
        s_.distortionSize *= 8.0f;

        float const frameFactor =
            s.useFrameAspect ? float(s.frame.width) / float(s.frame.height) * s.pixelAspect : 1.0f;
        Point2D scale{frameFactor * s.size / s.outputAspect, s.size};
        if (s.aspect < 0) scale.x *= 1.0f - s.aspect;
        if (s.aspect > 0) scale.y *= 1.0f + s.aspect;
        Point2D position = s.position;
        float rotation = s.rotation;
        if (s.origin == Image::kOrigin_Bottom) {
            position.y = -position.y;
            rotation = -rotation;
        }
        setSize(s.frame);
        setPosition(position);
        setRotate(rotation);
        setOffset(Point2D{0, 0});
        setScale(scale);
        setPixelAspect(s.pixelAspect);
    }

    void generate() override {
        Path path;
        Point2D next;
        for (int side = 0; side < kSides; ++side) {
            for (int j = 0; j < kStepsPerSide; ++j) {
                float const t = float(side) + float(j) / float(kStepsPerSide);
                Point2D p = j == 0 ? outline(t) : next;
                next = outline(t + 1.0f / float(kStepsPerSide));
                if (s_.distortion != 0.0f) p = distorted(p, next);
                Point2D const pixel = transform(p);
                if (side == 0 && j == 0)
                    path.moveTo(pixel);
                else
                    path.lineTo(pixel);
            }
        }
        path.close();
        render(path, Pixel{1, 1, 1, 1});
    }

private:
    // S(t) for t in [0, 4]: the spline blended toward the circle by the roundness.
    Point2D outline(float t) const {
        Point2D const x = spline_.eval(t);
        float const theta = (t * 0.25f * 360.0f - 45.0f) * 3.1415927f / 180.0f;
        Point2D const k{0.5f * std::sin(theta), -0.5f * std::cos(theta)};
        float const r = s_.roundness;
        return Point2D{x.x + r * (k.x - x.x), x.y + r * (k.y - x.y)};
    }

    // The point moved along the outline's normal by the noise at the point.
    Point2D distorted(Point2D p, Point2D next) const {
        float const dx = next.x - p.x, dy = next.y - p.y;
        float const length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f)) return p;  // no direction to move along
        float const z = s_.distortionSize;
        float const n = noise_.noise(p.x * z, p.y * z, s_.distortionOffset);
        float const d = s_.distortion;
        return Point2D{p.x + d * n * s_.aspect * (-dy / length) / 10.0f, p.y + d * n * (dx / length) / 10.0f};
    }

    PerlinNoise noise_;
    XSpline spline_;
    Shape s_;
};

class VignetteOperator : public kit::Op<VignetteOperator, Params> {
public:
    static constexpr auto& kName = ops::Vignette::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("roundness",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Roundness").setHint("percent: 0 a rectangle, 100 an ellipse"),
                   &Params::roundness),
        kit::param("size",
                   ParamDef(90.0, 0.0, 250.0)
                       .setLabel("Size")
                       .setHint("percent of the frame's width and height the shape spans"),
                   &Params::size),
        kit::param(
            "aspect",
            ParamDef(0.0, -50.0, 50.0)
                .setLabel("Aspect Ratio")
                .setHint("below 0 widens the shape by 1 - value / 100, above 0 makes it taller by 1 + value / 100"),
            &Params::aspect),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel("Rotation"), &Params::rotation),
        kit::param(
            "distortion",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Distortion")
                .setHint(
                    "percent: the edge moves along its normal by noise, at 100 by up to a fifth of the shape's size"),
            &Params::distortion),
        kit::param("dist_size",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Distortion Size")
                       .setHint("the wobble's fineness: value / 100 x 8 noise cells across the shape"),
                   &Params::distSize),
        kit::param("dist_offset",
                   ParamDef(0.0, 0.0, 300.0)
                       .setLabel("Randomize")
                       .setHint("moves through the wobble's noise: each 100 is a noise cell on, another wobble"),
                   &Params::distOffset),
        kit::param("blur", ParamDef::gangedBlur(100.0f, 0.0f, 300.0f).setLabel("Softness"), &Params::blur),
        kit::param("useFrameAspect", ParamDef::boolean(true, ParamDef::kFlag_Hidden).setLabel("Use Frame Aspect"),
                   &Params::useFrameAspect),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        Params const p = params(in);
        Engine& engine = geometry::engineOf(kName, ctx);
        OutputContext const& out = ctx.output;
        Size const frame = out.size;
        Box const roi = out.roi.isInfinite() ? Box(0, 0, frame.width, frame.height) : out.roi;
        float const h = float(frame.height), outputAspect = out.downsample.x / out.downsample.y;
        Blur blur(outputAspect * p.blur.x * h / (1000.0f * out.pixelAspect), p.blur.y * h / 1000.0f);
        bool const blurs = blur.x != 0.0f || blur.y != 0.0f;
        Box const region = roi.isEmpty() ? roi : blur.drawnFor(roi, Box(0, 0, frame.width, frame.height));

        // The coverage of the shape in 8 bits over the region.
        Image::Descriptor const coverage{Size{region.width(), region.height()}, Image::kFormat_UInt8,
                                         Image::kChannelMask_A, Image::ALPHA_OPAQUE, region};
        ImagePtr matte = engine.create(coverage, Image::kType_Host);
        if (!region.isEmpty() && frame.width > 0 && frame.height > 0) {
            clear(*matte, region, Image::kChannelMask_RGBA);
            VignetteGenerator generator(shapeOf(p, out));
            generator.setOrigin(Image::kOrigin_Top);
            generator.setOutputAspect(outputAspect);
            generator.render(*matte, region, ShapeGenerator::kBufferMask);
        }
        ImagePtr result = blurs ? soften(engine, blur, *matte, frame, roi) : matte;
        ctx.image = engine.type() == Engine::kType_OpenCL ? engine.upload(result) : result;
        return true;
    }

private:
    static Shape shapeOf(Params const& p, OutputContext const& out) {
        Shape s;
        s.frame = out.size;
        s.position = p.pos;
        s.outputAspect = out.downsample.x / out.downsample.y;
        s.roundness = p.roundness / 100.0f;
        s.size = p.size / 100.0f;
        s.aspect = p.aspect / 100.0f;
        s.rotation = p.rotation;
        s.distortion = p.distortion / 100.0f;
        s.distortionSize = p.distSize / 100.0f;
        s.distortionOffset = p.distOffset / 100.0f;
        s.pixelAspect = out.pixelAspect;
        s.useFrameAspect = p.useFrameAspect;
        s.origin = Image::kOrigin_Top;
        return s;
    }

    // The 8-bit coverage blurred in float, over the request: rows of the whole region in a float
    // scratch image, columns of the request only, straight into the result.
    static ImagePtr soften(Engine& engine, Blur& blur, Image const& matte, Size frame, Box const& roi) {
        Box const region = matte.dod;
        Image::Descriptor const values{matte.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, region};
        ImagePtr const work = engine.create(values, Image::kType_Host);
        ImagePtr const result =
            engine.create(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, roi},
                          Image::kType_Host);
        if (!roi.isEmpty()) blur.blur(matte, *work, *result, region, roi);
        return result;
    }
};

kit::Registration<VignetteOperator> const registration("Vignette", caps::kEngines);

}  // namespace
}  // namespace fxx::op_vignette
