// "motionBlur": the accumulation step of a temporal motion blur (see motionBlur.h for how parents
// drive it). It adds "input" (I) and the running sum "previous" (P), an input parents set without
// it being declared, and for the output id "output" divides by "samples"; for "accum" it only adds:
//
//   out = (I + P) / d,  d = samples for "output", 1 for "accum".
//
// Without P the input itself is the output, whatever the id; without I there is no output
// (false). Each picture reads as transparent black outside its data box; nothing is premultiplied.
//
// Regions: the output covers the requested region within I's data box (pixels only P covers are
// dropped), float, with I's size and channels (alpha state when RGBA, opaque otherwise).
//
// On the CPU the sum is written into P itself when P is an engine's float picture of exactly the
// output's box and channels (the running sum a parent hands back, see motionBlur.h): one
// accumulator for all the samples instead of a fresh frame for each.
//
// Engines: "image.motionBlur" and the CPU rows compute the same sums (1e-6 apart).
#include "ops/filter/motionBlur.h"

#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::op_motionBlur {
namespace {

using kit::ImagePtr;

using Params = ops::MotionBlur::Params;

ID const kPrevious("previous", -1, true);
ID const kAccum("accum", -1, true);

class MotionBlurOperator : public kit::Op<MotionBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::MotionBlur::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::rgba()),
        kit::param("enable", ParamDef::boolean(false, ParamDef::kFlag_NotAnimatable).setLabel("Enable"),
                   &Params::enable),
        kit::param("shutterAngle", ParamDef::angle(180.0f).setLabel("Shutter Angle"), &Params::shutterAngle),
        kit::param("shutterPhase", ParamDef::angle(0.0f).setLabel("Shutter Phase"), &Params::shutterPhase),
        kit::param("samples",
                   ParamDef(std::int32_t(16), 1, 256, ParamDef::kFlag_NotAnimatable)
                       .setLabel("Samples")
                       .setHint("copies along the motion averaged: more is smoother and slower"),
                   &Params::samples),
    };

    static Params read(InputContext const& in) { return kDecl.read(in, kName); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = ctx.output.engine;
        ImagePtr previous;
        {
            EvalContext other(ctx);
            other.image = nullptr;
            in.eval(kPrevious, other);
            previous = other.image;
        }
        in.eval(kit::kInputId, ctx);
        if (!previous) return true;
        if (!ctx.image) return false;
        engine = &engineOf(ctx);
        previous = engine->ready(previous);
        ImagePtr const input = engine->ready(ctx.image);
        Box const box = ctx.output.roi.intersect(input->dod);
        Image::Descriptor const described = kit::floatDescriptor(*input, box);
        bool const cpu = engine->type() != Engine::kType_OpenCL;
        bool const inPlace = cpu && reusable(*previous, *input, described);
        ImagePtr const out = inPlace ? previous : engine->create(described, Image::kType_Engine);
        if (inPlace) out->setDescriptor(described);
        ctx.image = out;
        if (box.isEmpty()) return true;
        float const d = output == kAccum ? 1.0f : samplesOf(p.samples);
        if (!cpu) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "image.motionBlur")).args(input, previous, out, d).execute(box);
            return true;
        }
        kit::mapLayers(kName, *out, box, [d](Pixel const& a, Pixel const& b) {
            return Pixel{(a.r + b.r) / d, (a.g + b.g) / d, (a.b + b.b) / d, (a.a + b.a) / d};
        },
                       kit::pixelsOf(input), kit::pixelsOf(previous));
        return true;
    }

    // Whether the sum can take the output in place: a picture an engine made (not one a caller
    // wrapped around pixels of its own), host float pixels over exactly the output's box and
    // channels, and not the input itself. Each output pixel reads only its own place in it.
    static bool reusable(Image const& previous, Image const& input, Image::Descriptor const& out) {
        return &previous != &input && previous.allocator && previous.data && previous.type == Image::kType_Host &&
               previous.format == Image::kFormat_Float && previous.channelMask == out.channelMask && previous.dod == out.dod;
    }

    // The divisor: the sample count as a float (an integer or a number).
    static float samplesOf(Value const& v) { return v.type() == Value::kType_Int ? float(v.toInt()) : float(v.toDouble()); }
};

kit::Registration<MotionBlurOperator> const registration("Motion Blur", caps::kBlock);

}  // namespace

double Context::getFrameNum(double t, int i) const {
    if (samples < 2) return t;
    double const start = t + shutterPhase / 360.0;
    double const end = start + shutterAngle / 360.0;
    double const f = double(i) / double(samples - 1);
    return start + f * (end - start);
}

Context getContext(Operator::InputContext const& in) {
    Params const p = MotionBlurOperator::read(in);
    Context c;
    c.enable = p.enable;
    if (!p.enable) return c;
    c.shutterAngle = p.shutterAngle;
    c.shutterPhase = p.shutterPhase;
    bool const integer = p.samples.type() == Value::kType_Int || p.samples.type() == Value::kType_UInt;
    c.samples = integer ? p.samples.toInt() : 0;
    return c;
}

}  // namespace fxx::op_motionBlur
