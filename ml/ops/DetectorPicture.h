#pragma once
// The frames a detection operator's library call reads, the same on every engine.
//
// A detector decides by thresholds (a cascade's sums over an 8-bit grey picture, where a value on
// either side of half a code value rounds to another grey), so the last bits of its input decide
// whether a face is found. The host hands an OpenCL render its frames at the device's default
// precision, half floats, where the CPU gets floats. So the library reads its input through
// DetectorInputs, which hands every picture of "input" on as a float picture on the host whose
// values are rounded to half precision there, by the CPU (to nearest, ties to even: what the
// device's half frame already holds, with eleven significant bits, beyond the eight the detector
// reads): one picture for both engines.
#include <boost/intrusive_ptr.hpp>

#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::ml {

// The picture on the host at half precision, as float.
inline boost::intrusive_ptr<Image> atHalfPrecision(boost::intrusive_ptr<Image> const& image, Engine& engine) {
    if (!image) return image;
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    auto const mask = Image::ChannelMask(image->channelMask);
    return cpu->convert(cpu->convert(engine.download(image), Image::kFormat_Half, mask), Image::kFormat_Float, mask);
}

// The context a detector's library call reads its frames through: `wrapped`, but for the pictures
// of "input", which come at half precision (atHalfPrecision).
class DetectorInputs : public Operator::InputContext {
public:
    explicit DetectorInputs(Operator::InputContext const& wrapped) : wrapped_(&wrapped) {}

    void prepare(ID const& input, Operator::OutputContext& out) const override { wrapped_->prepare(input, out); }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        wrapped_->eval(input, ctx);
        if (input == ID("input") && ctx.image && ctx.output.engine) ctx.image = atHalfPrecision(ctx.image, *ctx.output.engine);
    }
    Value getParam(ID const& id, double time = kCurrentTime) const override { return wrapped_->getParam(id, time); }
    bool paramVaries(ID const& id) const override { return wrapped_->paramVaries(id); }
    bool hostTransitionEnabled() const override { return wrapped_->hostTransitionEnabled(); }
    Box getDOD(ID const& input, double time = kCurrentTime) const override { return wrapped_->getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return wrapped_->outputDodResizingEnabled(); }

private:
    Operator::InputContext const* wrapped_;
};

}  // namespace fxx::ml
