// "flare_randomSpikes": bundles of very thin needles crossing at the element's position. Each of
// "count" bundles takes a half length w = 0.25 + 0.75 u and a direction theta = 360 u degrees, then
// twenty needles at directions phi spread evenly at random over a window of w x 45 degrees around
// theta, each a rhombus with tips w from the centre along phi + 90 degrees, 2 x 0.002 wide at the
// centre, filled with the grey level 0.1 + 0.9 u into a one-channel mask by the shape generator
// (one local unit scale / 200 x H pixels, x widened by aspect x horizontal / vertical render scale,
// turned by "angle"). The mask is softened by the child "blur" ("blur" its size) and coloured by
// color x brightness / 100 over the background (FlareElement::colorize).
//
// The draws u come from a generator of 31-bit outputs seeded with fmod(randomize x 100, 32768)
// truncated (NaN counts 0) and owned by the render: per bundle w, theta, then per needle phi and
// its grey, 42 draws a bundle, so n + 1 bundles draw the first n as n does. A stored count is
// capped at 10; not an integer, or below 1, draws nothing.
#include "effects/flare/FlareElement.h"
#include "effects/flare/Needles.h"

namespace fxx::op_flare_randomSpikes {
namespace {

constexpr int kMaxCount = 10;

struct Params {
    Point2D pos;
    float brightness = 75;
    Pixel color;
    float scale = 100;
    float aspect = 1;
    float angle = 0;
    Value count;
    float blur = 4;
    float randomize = 0;
};

class FlareRandomFanGenerator : public flare::NeedleGenerator {
public:
    FlareRandomFanGenerator(int count, float randomize) : count_(count), randomize_(randomize) {}

    void generate() override {
        flare::NeedleDraws u(randomize_);
        float const pi = 3.1415927f;
        for (int b = 0; b < count_; ++b) {
            float const w = 0.25f + 0.75f * u();
            float const theta = u() * 360.0f * pi / 180.0f;
            float const hw = w * 45.0f * pi / 180.0f * 0.5f, lo = theta - hw, span = (hw + theta) - lo;
            for (int i = 0; i < 20; ++i) {
                float const phi = lo + u() * span;
                float const g = 0.1f + 0.9f * u();
                needle(w, phi, g);
            }
        }
    }

private:
    int count_;
    float randomize_;
};

class FlareRandomFanOperator : public flare::SoftenedElement<FlareRandomFanOperator, Params> {
public:
    static constexpr char kName[] = "flare_randomSpikes";
    static constexpr bool kMakesImage = false;
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(4), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("blur", ParamDef(4.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
    };

    // Both engines: the needles drawn on the host, the colouring on the engine.
    void draw(flare::Frame<Params> const& f) const {
        Params const& p = f.p;
        OutputContext const& out = f.output();
        int const count = flare::countOf(p.count, kMaxCount);
        FlareRandomFanGenerator generator(count, p.randomize);
        Point2D const scale{p.aspect * out.downsample.x / out.downsample.y * p.scale / 200.0f, p.scale / 200.0f};
        if (!flare::drawNeedles(f, generator, count, scale, out.pixelAspect)) return;
        Box const cover = soften(f);
        float const k = p.brightness / 100.0f;
        colorize(f.background, f.ctx, Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k}, f.mode, cover);
    }
};

kit::Registration<FlareRandomFanOperator> const registration("Random Spikes", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_randomSpikes
