// "variStar": glints of a chosen number of spokes on the bright parts of a picture. The "extract"
// child's matte M of the highlights (its "position" and "range" shown under "matte.", 90 and 15
// by default; premultiplied, so M carries their colour) is convolved by the "fft" child with a
// star drawn by the path renderer into a one-channel kernel (variStar.h) of half sizes
// sy = H size / 100 and sx = sy / pixel aspect x rx / ry, turned by "angle", with "spokes"
// needles. With k = sy / 10 for stars smaller than 10 pixels (else 1) and u = brightness / 100 k,
// the convolution is normalised to strength u (the child's "scale" 1 / u) and the "colorBlend"
// child lays the glints onto the source by "blend", "color", "underSource" and the amount 100 u.
// Both children work on the source's channels, or only on the colour (mask 14) when the host works
// in straight alpha and "affectAlpha" (offered by hosts with capability bit 25) is off.
//
// A star that covers nothing ("spokes" not an integer reads as 0, or a size too small to cover a
// pixel) or a brightness of 0 adds no glints: the convolution is skipped (its kernel would weigh
// nothing) and the glints are transparent black.
//
// Outputs: "output" the result (a "size" of exactly 0 hands the input on, no matte made);
// "matte" M unpremultiplied; "stars" the glints with the source's alpha ("copyChannel" child).
// Any other identifier renders "output". No input gives no output.
//
// Regions: the source is read around the request by the star's reach (ceil(sx), ceil(sy)); every
// output lies within the source.
//
// Engines: those of the children (the colour blend's engines differ in the alpha that Add gives
// where "channelMask" is not 14).
#include "ops/generator/variStar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/Caps.h"
#include "framework/Composite.h"
#include "imaging/blocks/copyChannel.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/fft.h"
#include "ops/matte/extract.h"
#include "ui/KernelShape.h"
#include "ui/ZPath.h"

namespace fxx::op_variStar {
namespace {

using kit::ImagePtr;

enum class Output { Result, Matte, Stars };

ID const kMatte("matte");

// Hosts with capability bit 25 offer "affectAlpha".
bool offersAffectAlpha(Host const* host) { return hostHas(host, HostCap::Bit25); }

ParamDef affectAlphaFor(ParamDef def, Host const* host) {
    if (!offersAffectAlpha(host)) def.addFlags(ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal);
    return def;
}

struct Params {
    ops::ColorBlend::Mode blend = ops::ColorBlend::kScreen;
    float brightness = 200;
    Value spokes;
    float size = 20;
    float angle = 0;
    Pixel color{1, 1, 1, 1};
    bool affectAlpha = false;
    float underSource = 0;

    // An integer (or a menu position); any other value draws no star.
    int spokeCount() const {
        return spokes.type() == Value::kType_Int || spokes.type() == Value::kType_UInt ? spokes.toInt() : 0;
    }
};

class VariStarOperator : public kit::Composite<VariStarOperator, Params> {
public:
    static constexpr char kName[] = "variStar";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        starRows<Params>(),
        kit::group("alpha", "Alpha"),
        kit::perHost(kit::param("affectAlpha", ParamDef(false).setLabel("Affect Alpha"), &Params::affectAlpha), affectAlphaFor),
        kit::param("underSource", ParamDef(0.0, 0.0, 100.0).setLabel("Star Under Source"), &Params::underSource),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, colorBlend_, fft_);  // nothing forwarded
        copyChannel_.init(ctx);
        return Composite::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, {String("position"), String("range")}, {.position = 90, .range = 15});
    }

    // A size of exactly 0 hands "output" on as it came, no matte made.
    bool handOn(Params const& p, ID const& output) const { return outputOf(output) == Output::Result && p.size == 0.0f; }

    // The request grown by the star's reach; every output lies within the source.
    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        return starReach(roi, halfSizes(p.size, out));
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        Output const which = outputOf(s.output);

        EvalContext matte = s.over(which == Output::Matte ? s.box : reads(p, s.in, s.box, s.request()));
        extract_(s.in, {.premultiply = which != Output::Matte}).input(s.src).run(matte);
        if (which == Output::Matte || !matte.image) {
            s.ctx.image = matte.image;
            return;
        }

        Point2D const half = halfSizes(p.size, s.request());
        float const u = starStrength(kName, half, p.brightness);
        float const angle = p.angle;  // images arrive top row first: the star is not mirrored
        ImagePtr const star = starKernel(half.x, half.y, p.spokeCount(), angle);
        std::int32_t mask = std::int32_t(s.src->channelMask);
        if (s.request().straightAlpha() && !(offersAffectAlpha(s.request().host) && p.affectAlpha)) mask = Image::kChannelMask_RGB;

        EvalContext glints = s.over(s.box);
        if (u > 0.0f && coversAny(*star)) {
            fft_(s.in, {.scale = 1.0f / u, .channelMask = Value(mask)}).input(matte.image).input(ID("kernel"), star).run(glints);
        } else {
            // No glints: nothing to convolve with, or nothing to show.
            glints.image = s.engine.create(kit::floatDescriptor(*matte.image, s.box.intersect(matte.image->dod)), Image::kType_Engine);
            s.engine.clear(*glints.image);
        }
        if (which == Output::Stars) {
            copyChannel_(s.in).input(ID(ops::CopyChannel::kSource), s.src).input(ID(ops::CopyChannel::kDest), glints.image).run(s.ctx);
            return;
        }
        colorBlend_(s.in, {.mode = Value(std::int32_t(p.blend)), .amount = u * 100.0f, .color = p.color, .channelMask = Value(mask), .underSource = p.underSource})
            .input(ID("background"), s.src)
            .input(ID("foreground"), glints.image)
            .run(s.ctx);
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("stars")) return Output::Stars;
        return Output::Result;
    }

    kit::Child<ops::Extract> extract_{"matte"};  // "position" and "range" forwarded under "matte."
    // Their headers' Params do not yet hold their declared defaults ("mode", "channelMask").
    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::Fft> fft_;
    kit::Child<ops::CopyChannel> copyChannel_;
};

kit::Registration<VariStarOperator> const registration("Vari-Star", caps::kEngines);

}  // namespace

Point2D halfSizes(float size, Operator::OutputContext const& out) {
    float const sy = float(out.size.height) * size / 100.0f;
    float const sx = sy / out.pixelAspect * out.downsample.x / out.downsample.y;
    return Point2D{sx >= 0.0f ? sx : 0.0f, sy >= 0.0f ? sy : 0.0f};
}

Box starReach(Box const& roi, Point2D half) {
    return roi.grown(int(std::ceil(std::min(half.x, kLargestSide))), int(std::ceil(std::min(half.y, kLargestSide))));
}

float starStrength(char const* op, Point2D half, float brightness) {
    if (2.0f * std::ceil(std::max(half.x, half.y)) + 1.0f > kLargestSide)
        kit::fail(op, "a star of half size " + std::to_string(half.x) + " x " + std::to_string(half.y) +
                          " pixels is larger than " + std::to_string(int(kLargestSide)) + " pixels");
    float const k = half.y < 10.0f ? half.y / 10.0f : 1.0f;
    return brightness / 100.0f * k;
}

ImagePtr starKernel(float sx, float sy, int spokes, float degrees) {
    ImagePtr const star = blankKernel(Point2D{sx, sy});
    if (spokes <= 0) return star;

    ZPath path;
    float const step = 6.2831855f / float(spokes), notch = std::max(0.01f, float(spokes) * 0.01f / 10.0f);
    float const quarter = 3.1415927f / 2.0f;
    for (int i = 0; i < spokes; ++i) {
        float const tip = float(i) * step - quarter, between = tip + step / 2.0f;
        ZPoint const p{std::cos(tip), std::sin(tip)}, q{notch * std::cos(between), notch * std::sin(between)};
        if (i == 0) path.AddMoveTo(p);
        else path.AddLineTo(p);
        path.AddLineTo(q);
    }
    path.AddClose();
    path.AddEnd();
    drawKernelShape(*star, path, Point2D{sx, sy}, degrees);
    return star;
}

}  // namespace fxx::op_variStar
