// "copyChannel": a copy of "dest" in which one channel is replaced by one channel of "source".
//
// The output has the source's form (size, format, channel mask, alpha state) over the requested
// region clipped to both inputs, and the destination's pixels with component "dstChannel" taken
// from component "srcChannel" of the source; values move as stored, nothing is premultiplied or
// clamped. Without "dest" the output is the source as it was evaluated; without "source" it is
// the ready destination. Every layout is read as a kernel reads it (a one-channel image as its value
// in every component) and the output stored in its own, so both engines agree on every image.
// The gradient-domain solver copies its unsolved channels with it; effects give a picture the
// alpha of another (the defaults).
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/PixelRows.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/blocks/copyChannel.h"

namespace fxx::op_copyChannel {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using channels::Channel;

using Params = ops::CopyChannel::Params;

class CopyChannelOperator : public kit::Op<CopyChannelOperator, Params> {
public:
    static constexpr auto& kName = ops::CopyChannel::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input(ops::CopyChannel::kSource, PortDef::rgba(String())),
        kit::input(ops::CopyChannel::kDest, PortDef::alpha(String())),
        kit::output("output", ""),
        kit::param("srcChannel", kit::menu(Channel::Alpha, channels::items()), &Params::src),
        kit::param("dstChannel", kit::menu(Channel::Alpha, channels::items()), &Params::dst),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID(ops::CopyChannel::kDest), out);
        in.prepare(ID(ops::CopyChannel::kSource), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = &engineOf(ctx);
        in.eval(ID(ops::CopyChannel::kDest), ctx);
        ImagePtr const dest = engine->ready(ctx.image);
        in.eval(ID(ops::CopyChannel::kSource), ctx);
        if (!dest) return true;
        ImagePtr const source = engine->ready(ctx.image);
        if (!source) {
            ctx.image = dest;
            return true;
        }
        Box const box = ctx.output.roi.intersect(source->dod).intersect(dest->dod);
        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
        d.dod = box;
        ctx.image = engine->create(d, Image::kType_Engine);
        if (box.isEmpty()) return true;
        int const from = int(p.src), to = int(p.dst);
        if (engine->type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "image.mergeChannel"))
                .args(*ctx.image, *source, *dest, to, from)
                .execute(box);
        else
            kit::mapPixels(kName, *source, *dest, *ctx.image, box,
                           [from, to](Pixel s, Pixel d) { return channels::withComponent(d, to, channels::component(s, from)); });
        return true;
    }
};

kit::Registration<CopyChannelOperator> const registration("Copy Channel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_copyChannel
