// "source": an image held in its parameter "image" as its output, with no input port. The parameter
// is read under the operator's instance identifier ("t1.image" for an instance "t1", "image" for a
// child, whose identifier is empty). prepare gives the image's data box and channels (the region
// asked for cut to the data box); with no image the domain is empty and nothing is rendered. On the
// CPU engine the output is the image in float, on OpenCL the image itself.
#include "framework/Kit.h"
#include "image/Engine.h"

namespace fxx::op_source {
namespace {

struct Params {};

ID const kImage("image", -1, true);

class SourceOperator : public kit::Op<SourceOperator, Params> {
public:
    static constexpr char kName[] = "source";
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::rgba(String())),
        kit::param("image", ParamDef(ParamDef::kType_Input, Value(), 0)),
    };

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        boost::intrusive_ptr<Image> const image = held(in);
        if (image) {
            out.dod = image->dod;
            out.channelMask = image->channelMask;
            out.format = Image::kFormat_Float;
            out.roi = out.roi.intersect(image->dod);
        } else {
            out.dod = Box();
            out.channelMask = 0;
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        boost::intrusive_ptr<Image> const image = held(in);
        Engine* engine = ctx.output.engine;
        if (image && engine && engine->type() == Engine::kType_CPU)
            ctx.image = engine->convert(image, Image::kFormat_Float, Image::ChannelMask(0));
        else
            ctx.image = image;
        return true;
    }

private:
    boost::intrusive_ptr<Image> held(InputContext const& in) const {
        Value const v = ScopedInputContextDelegate(id, in).getParam(kImage);
        return boost::dynamic_pointer_cast<Image>(v.object());
    }
};

kit::Registration<SourceOperator> const registration("Source", caps::kEngines);

}  // namespace
}  // namespace fxx::op_source
