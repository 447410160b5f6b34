// "chromaticAberration", the Chromatic Aberration: each of red, green and blue bent by a lens of its
// own, so that the colour planes drift apart towards the edges of the picture. Per channel c with
// "c.amount" A, "c.squeeze" s, curvatures lx, ly and centre (px, py) in percent of the frame, the
// channel is taken out of the picture ("getChannel"), warped by "lensDistortion" with k = -A / 5000
// (its "amount" -A / 500), squeeze s, curvatures lx, ly, centre (px / 100, py / 100) and the edge
// mode Transparent (a channel that samples outside the picture becomes 0 there), and written back
// ("setChannel"). Alpha is never touched; colour is taken as it comes. Channels whose amount is 0
// are skipped, and with all three at 0 the input itself is the result.
//
// Regions: a lens reads the whole input while it bends one channel, so every channel is taken out
// of the whole input and only the write-back is limited to the request: a tile then samples
// exactly what the whole frame samples. Engines are the children's (the lens kernel and rows agree
// to float rounding of the positions).
#include <array>

#include "framework/ScopedRows.h"
#include "effects/diffusion_lens/lensDistortion.h"
#include "framework/Child.h"
#include "ops/colour/getChannel.h"
#include "ops/colour/setChannel.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_chromaticAberration {
namespace {

using kit::ImagePtr;

struct ChannelLens {
    float amount = 0, squeeze = 1, asymetricX = 0, asymetricY = 0, posX = 0, posY = 0;
};

struct Params {
    std::array<ChannelLens, 3> channels;
};

char const* const kChannels[3] = {"red", "green", "blue"};

kit::Bundle<Params> channelGroup(int c, char const* label) {
    std::string const s = kChannels[c];
    auto row = [&](char const* id, ParamDef def, float ChannelLens::*field) {
        return kit::scoped(s, id, std::move(def), &Params::channels, std::size_t(c), field);
    };
    return {
        kit::Row<Params>(kit::group(kChannels[c], label)),
        row("amount", ParamDef(0.0, -100.0, 100.0).setLabel("Distortion"), &ChannelLens::amount),
        row("squeeze", ParamDef(1.0, 0.1, 10.0).setLabel("Anamorphic Squeeze"), &ChannelLens::squeeze),
        row("asymetricX", ParamDef(0.0, -5.0, 5.0).setLabel("Curvature X"), &ChannelLens::asymetricX),
        row("asymetricY", ParamDef(0.0, -5.0, 5.0).setLabel("Curvature Y"), &ChannelLens::asymetricY),
        row("posX", ParamDef(0.0, -100.0, 100.0).setLabel("Center X"), &ChannelLens::posX),
        row("posY", ParamDef(0.0, -100.0, 100.0).setLabel("Center Y"), &ChannelLens::posY),
        kit::Row<Params>(kit::endGroup()),
    };
}

// The lens child's settings for one channel.
ops::LensDistortion::Params lensOf(ChannelLens const& c) {
    return {.amount = c.amount / -500.0f,
            .squeeze = c.squeeze,
            .asymetricX = c.asymetricX,
            .asymetricY = c.asymetricY,
            .center = Point2D{c.posX / 100.0f, c.posY / 100.0f},
            .edgeMode = EdgeMode::Transparent};
}

bool active(ChannelLens const& c) { return c.amount / -500.0f != 0.0f; }

bool anyActive(Params const& p) { return active(p.channels[0]) || active(p.channels[1]) || active(p.channels[2]); }

class ChromaticAberrationOperator : public kit::Op<ChromaticAberrationOperator, Params> {
public:
    static constexpr char kName[] = "chromaticAberration";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelGroup(0, "Red/Cyan"),
        channelGroup(1, "Green/Magnenta"),
        channelGroup(2, "Blue/Yellow"),
    };

    bool init(InitContext& ctx) override {
        getChannel_.init(ctx);
        setChannel_.init(ctx);
        lens_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return anyActive(params(in)) ? geometry::everything() : out.roi;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (!anyActive(p)) {
            in.prepare(kit::kInputId, out);
            return Operator::prepare(output, in, out);
        }
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), true);
        for (ChannelLens const& c : p.channels)
            if (active(c)) lens_(in, lensOf(c)).prepareCopyOp(kit::kOutputId, out);
        getChannel_(in).prepareCopyOp(kit::kOutputId, out);
        setChannel_(in).prepareCopyOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!anyActive(p)) {
            in.eval(kit::kInputId, ctx);
            return true;
        }
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return true;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        // Every channel comes out of the whole source: the ones written back before it are others.
        ImagePtr const source = engine->ready(ctx.image);
        ImagePtr picture = source;
        Box const whole = source->dod;
        for (int i = 0; i < 3; ++i) {
            ChannelLens const& c = p.channels[std::size_t(i)];
            if (!active(c)) continue;
            auto const channel = ops::GetChannel::Channel(i);
            Box const roi = ctx.output.roi;
            ctx.output.roi = whole;
            getChannel_(in, {.channel = channel}).input(source).run(ctx);
            ctx.output.roi = roi;
            if (!ctx.image) fail("no channel came out of the picture");
            lens_(in, lensOf(c)).input(ctx.image).run(ctx);
            ImagePtr const warped = ctx.image;
            setChannel_(in, {.channel = channel}).input(picture).input(ID("matte"), warped).run(ctx);
            picture = ctx.image;
        }
        return true;
    }

private:
    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::SetChannel> setChannel_;
    kit::Child<ops::LensDistortion> lens_;
};

kit::Registration<ChromaticAberrationOperator> const registration("Chromatic Aberration", caps::kEngines);

}  // namespace
}  // namespace fxx::op_chromaticAberration
