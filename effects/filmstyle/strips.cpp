// "twoStrip" and "threeStrip", the Two Strip and Three Strip: footage recoloured from per-channel
// colour records. On the straightened input S (r, g, b, a), each colour channel v with the other
// two u1, u2 and its intensity i (percent / 100) gives a record
//
//   v > 1: v;  else d = 1 - (v - (u1 + u2) / 2), 0 when d < i, else (d - i) / (1 - i)
//
// (1 on neutral grey, below 1 where the channel dominates, above where it is missing), at most
// (2 - i) / (1 - i), the largest record colours within 0 and 1 give: a record multiplies two
// channels, so a bright sample's own record (65504 of grey made 65504^3) or a dark channel beside
// bright ones (d growing with them) would raise the picture by a power of itself. The records
// are softened per channel by "channelBlur" ("red.smooth" ... "blue.smooth", alpha untouched): R.
// Then, with t = "opacity" / 100,
//
//   three-strip: r' = r R_g R_b, g' = g R_r R_b, b' = b R_r R_g;  two-strip: b' = g' = g R_r R_b
//   out = t (r', g', b') + (1 - t) (r, g, b), alpha a;  a record outside R's box counts as 0,
//
// and "colorCorrect" (its ten basic controls the user's under "cc.", two-strip's blue -10) corrects
// it. The outputs "red", "green" and "blue" are the blurred records alone, one channel each, taken
// out by "getChannel" (no opacity or correction). Opacity 0 hands "output" the input untouched.
//
// Regions: the records are made over what the channel blur reads for the request (asked of it),
// within the input, so tiles equal the whole frame; the output is the request within the input.
// Engines: kernels "lorrik.stripPrep", "lorrik.twoStrip", "lorrik.threeStrip" or the same rules on
// CPU rows eight pixels at a time (equal to float rounding).
#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/ImagePlane.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/getChannel.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/channelBlur.h"

namespace fxx::op_strips {
namespace {

using kit::ImagePtr;

struct Params {
    float opacity = 100;
    float redIntensity = 0, redSmooth = 3, greenIntensity = 0, greenSmooth = 3, blueIntensity = 0, blueSmooth = 3;
};

ID const kRed("red"), kGreen("green"), kBlue("blue");

// The largest record of a channel of intensity i (a NaN record stays NaN).
float recordCeiling(float i) { return (2.0f - i) / (1.0f - i); }

float record(float v, float u1, float u2, float i) {
    float const ceiling = recordCeiling(i);
    if (v > 1.0f) return v > ceiling ? ceiling : v;
    float const d = (u1 + u2) * 0.5f - v + 1.0f;
    float const r = d < i ? 0.0f : (d - i) / (1.0f - i);
    return r > ceiling ? ceiling : r;
}

// record in lanes: the same operations in the same order, so both give the same bits.
[[gnu::always_inline]] inline void recordLanes(kit::lanes::Floats const& v, kit::lanes::Floats const& u1,
                                               kit::lanes::Floats const& u2, float i, kit::lanes::Floats& out) {
    kit::lanes::Floats const zero{};
    float const ceiling = recordCeiling(i);
    kit::lanes::Floats const d = (u1 + u2) * 0.5f - v + 1.0f;
    kit::lanes::Floats const kept = d < i ? zero : (d - i) / (1.0f - i);
    kit::lanes::Floats const r = v > 1.0f ? v : kept;
    out = r > ceiling ? zero + ceiling : r;
}

ParamDef slider(float value, float max, std::uint32_t flags, char const* label, char const* hint) {
    return ParamDef(value, 0.0f, max, flags).setLabel(label).setHint(hint);
}

constexpr char kIntensity[] =
    "percent cut from the bottom of the channel's record: below it 0, the rest stretched back to 1";
constexpr char kSmooth[] =
    "softens the channel's record: a Gaussian of sigma half the value thousandths of the frame height";

template <bool kThree>
class StripOperator : public kit::Composite<StripOperator<kThree>, Params> {
    using Base = kit::Composite<StripOperator<kThree>, Params>;

public:
    using InitContext = Operator::InitContext;
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    static constexpr char const* kName = kThree ? "threeStrip" : "twoStrip";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    // On the CPU both passes straighten the source as they read it (no straightened copy first).
    static constexpr bool kAlphaAsItReads = true;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("red", PortDef::alpha(String("Red"))),
        kit::output("green", PortDef::alpha(String("Green"))),
        kit::output("blue", PortDef::alpha(String("Blue"))),
        kit::param("opacity", slider(100, 100, 0, "Opacity", "percent of the recoloured picture mixed over the input"),
                   &Params::opacity),
        kit::group("strips", "Strips"),
        kit::param("red.intensity", slider(0, 90, 0x10, "Red Intensity", kIntensity), &Params::redIntensity),
        kit::param("red.smooth", slider(3, 50, 0x10, "Red Smooth", kSmooth), &Params::redSmooth),
        kit::param("green.intensity", slider(0, 90, 0x20, "Green Intensity", kIntensity), &Params::greenIntensity),
        kit::param("green.smooth", slider(3, 50, 0x20, "Green Smooth", kSmooth), &Params::greenSmooth),
        kit::param("blue.intensity", slider(0, 90, 0x40, "Blue Intensity", kIntensity), &Params::blueIntensity),
        kit::param("blue.smooth", slider(3, 50, 0x40, "Blue Smooth", kSmooth), &Params::blueSmooth),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, channel_);
        return Base::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        cc_.adapter().params(colorcorrect::baseParams());
        if (!kThree) cc_.adapter().defaults(kit::Typed<ops::ColorCorrect>::defaults({.blue = -10}));
        cc_.init(ctx);
    }

    // Opacity 0 hands the input on, for "output" only: the records are always made.
    bool handOn(Params const& p, ID const& output) const { return output == kit::kOutputId && p.opacity / 100.0f == 0.0f; }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        Engine& engine = s.engine;
        ImagePtr const src = s.src;
        // The records over what the blur reads for the region, within the input.
        Box const recordsBox = s.box.isEmpty() ? s.box : reads(p, s.in, s.box, s.request()).intersect(src->dod);
        Pixel const i{p.redIntensity / 100.0f, p.greenIntensity / 100.0f, p.blueIntensity / 100.0f, 1.0f};
        float const t = p.opacity / 100.0f;
        if (s.output == kit::kOutputId) {
            if (ImagePtr const fused = fusedCpu(s, recordsBox, i, t)) {
                cc_(s.in).input(fused).run(s.ctx);
                if (!s.ctx.image) this->fail("the colour correction gave no picture");
                return;
            }
        }
        ImagePtr const records = engine.create(kit::outputDescriptor(*src, recordsBox), Image::kType_Engine);
        if (!recordsBox.isEmpty()) {
            if (s.ocl())
                ocl::Kernel::Runner(kit::kernel(kName, engine, "lorrik.stripPrep")).args(*src, *records, i).execute(recordsBox);
            else
                recordRows(*src, *records, recordsBox, i, s.read);
        }
        blur(s.in, p).input(records).run(s.ctx);
        if (!s.ctx.image) this->fail("the channel blur gave no picture");
        if (s.output != kit::kOutputId) {
            using Channel = ops::GetChannel::Channel;
            Channel const c = s.output == kRed ? Channel::Red : s.output == kGreen ? Channel::Green : Channel::Blue;
            channel_(s.in, {.channel = c}).input(s.ctx.image).run(s.ctx);
            return;
        }
        ImagePtr const blurred = engine.ready(s.ctx.image);
        ImagePtr const out = engine.create(kit::outputDescriptor(*src, s.box), Image::kType_Engine);
        if (!s.box.isEmpty()) {
            if (s.ocl())
                ocl::Kernel::Runner(kit::kernel(kName, engine, kThree ? "lorrik.threeStrip" : "lorrik.twoStrip"))
                    .args(*src, *blurred, *out, t)
                    .execute(s.box);
            else
                recolourRows(*src, *blurred, *out, s.box, t, s.read);
        }
        cc_(s.in).input(out).run(s.ctx);
        if (!s.ctx.image) this->fail("the colour correction gave no picture");
    }

private:
    // On the CPU over a whole frame of float RGBA pixels: the records' rows are made as the blur's
    // row pass reads them, and each run of the blurred records is recoloured as the blur stores it
    // (still in the cache), so neither the records nor the recoloured picture takes a pass of its
    // own. The values are those of the steps one after another (the same rules, the channel blur's
    // sigmas and lines, and the order of operations). Null where that road does not apply: then
    // the steps run.
    ImagePtr fusedCpu(kit::Scene<Params> const& s, Box const& recordsBox, Pixel const& i, float t) const {
        if (s.ocl() || s.engine.type() != Engine::kType_CPU || s.box.isEmpty() || recordsBox != s.box) return {};
        Image const& src = *s.src;
        if (src.type != Image::kType_Host || !src.data || src.format != Image::kFormat_Float ||
            src.channelMask != Image::kChannelMask_RGBA || src.pixelBytes != 16 ||
            dynamic_cast<kit::StraightView const*>(&src))
            return {};
        Point2D largest;
        ChannelBlurRadii const sg = ops::ChannelBlur::sigmas(blurParams(s.p), s.request(), largest);
        if (blursize::gaussianLines(s.box, recordsBox, largest) != s.box) return {};
        ImagePtr const out = s.engine.create(kit::outputDescriptor(src, s.box), Image::kType_Engine);
        if (!out || !out->data) return {};
        Box const box = s.box;
        kit::AlphaRead const read = s.read;
        auto const oneRecord = [i, read](Pixel const& stored) { return recordOf(stored, i, read); };
        auto const fourRecords = [i, read](kit::lanes::Quad const& stored, kit::lanes::Quad& o)
                                     LANES_INLINE { recordsOf(stored, i, read, o); };
        auto const oneColour = [t, read](Pixel const& stored, Pixel const& r) { return recolourOf(stored, r, t, read); };
        auto const fourColours = [t, read](kit::lanes::Quad const& stored, kit::lanes::Quad const& r, kit::lanes::Quad& o)
                                     LANES_INLINE { recoloursOf(stored, r, t, read, o); };
        auto make = [&](int y, float* line) {
            kit::lanes::detail::quadRow(reinterpret_cast<float const*>(src.pixel(box.x0, y)), line, box.width(),
                                        fourRecords, oneRecord);
        };
        auto recolour = [&](int y, int x, int n, float* pixels) {
            if (y - 16 >= box.y0) {
                char const* ahead = reinterpret_cast<char const*>(src.pixel(x, y - 16));
                for (int byte = 0; byte < 16 * n; byte += 64) __builtin_prefetch(ahead + byte);
            }
            kit::lanes::detail::quadRow2(reinterpret_cast<float const*>(src.pixel(x, y)), pixels, pixels, n, fourColours,
                                         oneColour);
        };
        float const sx[4] = {sg.red.x, sg.green.x, sg.blue.x, sg.alpha.x};
        float const sy[4] = {sg.red.y, sg.green.y, sg.blue.y, sg.alpha.y};
        imaging::channelGaussianRows(make, imaging::planeOf(*out), imaging::rectOf(box), imaging::rectOf(box), sx, sy,
                                     recolour);
        return out;
    }

    // A pixel's records, and eight pixels' (the same operations in the same order).
    static Pixel recordOf(Pixel const& stored, Pixel const& i, kit::AlphaRead read) {
        Pixel const q = kit::readAs(stored, read);
        return Pixel{record(q.r, q.g, q.b, i.r), record(q.g, q.r, q.b, i.g), record(q.b, q.r, q.g, i.b), q.a};
    }
    [[gnu::always_inline]] static inline void recordsOf(kit::lanes::Quad const& stored, Pixel const& i,
                                                        kit::AlphaRead read, kit::lanes::Quad& o) {
        kit::lanes::Quad q = stored;
        kit::lanes::readAs(q, read);
        recordLanes(q.r, q.g, q.b, i.r, o.r);
        recordLanes(q.g, q.r, q.b, i.g, o.g);
        recordLanes(q.b, q.r, q.g, i.b, o.b);
        o.a = q.a;
    }

    // A pixel recoloured by its blurred records r at opacity t, and eight pixels.
    static Pixel recolourOf(Pixel const& stored, Pixel const& r, float t, kit::AlphaRead read) {
        Pixel const q = kit::readAs(stored, read);
        float const red = q.r * r.g * r.b, green = q.g * r.r * r.b;
        float const blue = kThree ? q.b * r.r * r.g : green;
        return Pixel{t * red + (1 - t) * q.r, t * green + (1 - t) * q.g, t * blue + (1 - t) * q.b, q.a};
    }
    [[gnu::always_inline]] static inline void recoloursOf(kit::lanes::Quad const& stored, kit::lanes::Quad const& r,
                                                          float t, kit::AlphaRead read, kit::lanes::Quad& o) {
        kit::lanes::Quad q = stored;
        kit::lanes::readAs(q, read);
        kit::lanes::Floats const red = q.r * r.g * r.b, green = q.g * r.r * r.b;
        kit::lanes::Floats const blue = kThree ? q.b * r.r * r.g : green;
        o = kit::lanes::Quad{t * red + (1 - t) * q.r, t * green + (1 - t) * q.g, t * blue + (1 - t) * q.b, q.a};
    }

    // The records over the box on the CPU, eight pixels at a time (the one-pixel rule for the rest).
    static void recordRows(Image const& src, Image& records, Box const& box, Pixel const& i, kit::AlphaRead read) {
        auto const one = [i, read](Pixel const& stored) { return recordOf(stored, i, read); };
        auto const four = [i, read](kit::lanes::Quad const& stored, kit::lanes::Quad& o)
                              LANES_INLINE { recordsOf(stored, i, read, o); };
        kit::lanes::mapLayerQuads(kName, records, box, four, one, kit::pixelsOf(src));
    }

    // The recoloured picture over the box on the CPU, eight pixels at a time.
    static void recolourRows(Image const& src, Image const& blurred, Image& out, Box const& box, float t,
                             kit::AlphaRead read) {
        auto const one = [t, read](Pixel const& stored, Pixel const& r) { return recolourOf(stored, r, t, read); };
        auto const four = [t, read](kit::lanes::Quad const& stored, kit::lanes::Quad const& r, kit::lanes::Quad& o)
                              LANES_INLINE { recoloursOf(stored, r, t, read, o); };
        kit::lanes::mapLayerQuads(kName, out, box, four, one, kit::pixelsOf(src), kit::pixelsOf(blurred));
    }

    static ops::ChannelBlur::Params blurParams(Params const& p) {
        return {.red = {p.redSmooth, p.redSmooth}, .green = {p.greenSmooth, p.greenSmooth},
                .blue = {p.blueSmooth, p.blueSmooth}, .alpha = {}};
    }
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, blurParams(p)); }

    kit::Child<ops::ColorCorrect> cc_{"cc", true};
    kit::Child<ops::ChannelBlur> blur_;
    kit::Child<ops::GetChannel> channel_;
};

kit::Registration<StripOperator<false>> const twoStrip("Two Strip", caps::kEngines);
kit::Registration<StripOperator<true>> const threeStrip("Three Strip", caps::kEngines);

}  // namespace
}  // namespace fxx::op_strips
