// "flare_spikes": a burst of thin needles through one centre, of random directions, lengths and
// intensities. Each needle is a diamond 2 x 0.002 wide with tips L (0.5 to 1) from the centre along
// the direction theta + 90 degrees, filled with intensity I (0.1 to 1) by the shape generator into
// a one-channel mask (new + old (1 - new) where needles cross). One shape unit is scale / 200 x H
// pixels (horizontally also x horizontal / vertical render scale x aspect / pixel aspect), turned by
// "angle". The mask is softened by the child "blur" ("blur" its size) and coloured by color x
// brightness / 100 over the background (FlareElement::colorize).
//
// The needles come from a generator of 31-bit outputs seeded with fmod(randomize x 100, 32768)
// truncated (NaN counts 0) and owned by the render, so one "randomize" gives one burst on every
// frame, and renders on other threads never share or disturb it. Draws per needle: theta, L, I. A
// stored count is capped at 100; not an integer, or below 1, draws nothing.
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Needles.h"

namespace fxx::op_flare_spikes {
namespace {

constexpr int kMaxCount = 100;

struct Params {
    Point2D pos;
    float brightness = 75;
    Pixel color;
    float scale = 100;
    float aspect = 1;
    float angle = 0;
    Value count;
    float blur = 2;
    float randomize = 0;
};

class SpikeBallGenerator : public flare::NeedleGenerator {
public:
    SpikeBallGenerator(int count, float randomize) : count_(count), randomize_(randomize) {}

    void generate() override {
        flare::NeedleDraws u(randomize_);
        for (int i = 0; i < count_; ++i) {
            float const theta = u() * 360.0f * 3.1415927f / 180.0f;
            float const l = u() * 0.5f + 0.5f;
            float const intensity = u() * 0.89999998f + 0.1f;
            needle(l, theta, intensity);
        }
    }

private:
    int count_;
    float randomize_;
};

class FlareSpikeBallOperator : public flare::SoftenedElement<FlareSpikeBallOperator, Params> {
public:
    static constexpr char kName[] = "flare_spikes";
    static constexpr bool kMakesImage = false;
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(75), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("blur", ParamDef(2.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
    };

    // The needles drawn, softened and coloured: what is drawn does not read the background, which
    // colorize lays under.
    static Banding bandingOf(Params const&) { return Banding::Laid; }

    // Both engines: the needles drawn on the host, the colouring on the engine.
    void draw(flare::Frame<Params> const& f) const {
        Params const& p = f.p;
        OutputContext const& out = f.output();
        int const count = flare::countOf(p.count, kMaxCount);
        SpikeBallGenerator generator(count, p.randomize);
        Point2D const scale{out.downsample.x / out.downsample.y * p.scale / 200.0f, p.scale / 200.0f};
        if (!flare::drawNeedles(f, generator, count, scale, out.pixelAspect / p.aspect)) return;
        Box const cover = soften(f);
        float const k = p.brightness / 100.0f;
        colorize(f.background, f.ctx, Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k}, f.mode, cover);
    }

protected:
    void layOver(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover,
                 bool straightens) const override {
        layColorized(background, ctx, mode, cover, straightens);
    }
};

kit::Registration<FlareSpikeBallOperator> const registration("Spikes", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_spikes
