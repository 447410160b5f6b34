// "copyChannel": a copy of "dest" in which one channel is replaced by one channel of "source".
//
// The output has the source's form (size, format, channel mask, alpha state) over the requested
// region clipped to both inputs, and the destination's pixels with component "dstChannel" taken
// from component "srcChannel" of the source; values move as stored, nothing is premultiplied or
// clamped. Without "dest" the output is the source as it was evaluated; without "source" it is
// the ready destination. A one-channel image reads its value in every component, on both engines.
// The gradient-domain solver copies its unsolved channels with it; effects give a picture the
// alpha of another (the defaults).
#include <algorithm>
#include <cstdint>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::op_copyChannel {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

enum class Channel { Red, Green, Blue, Alpha };

StringList const& channelItems() {
    static StringList const items{String("Red"), String("Green"), String("Blue"), String("Alpha")};
    return items;
}

struct Params {
    Channel src = Channel::Alpha;
    Channel dst = Channel::Alpha;
};

class CopyChannelOperator : public kit::Op<CopyChannelOperator, Params> {
public:
    static constexpr char kName[] = "copyChannel";
    static inline kit::Decl<Params> const kDecl{
        kit::input("source", PortDef::rgba(String())),
        kit::input("dest", PortDef::alpha(String())),
        kit::output("output", ""),
        kit::param("srcChannel", kit::menu(Channel::Alpha, channelItems()), &Params::src),
        kit::param("dstChannel", kit::menu(Channel::Alpha, channelItems()), &Params::dst),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("dest"), out);
        in.prepare(ID("source"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = ctx.output.engine;
        if (!engine) fail("an evaluation needs an engine");
        in.eval(ID("dest"), ctx);
        ImagePtr const dest = engine->ready(ctx.image);
        in.eval(ID("source"), ctx);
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
        if (engine->type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "image.mergeChannel"))
                .args(*ctx.image, *source, *dest, int(p.dst), int(p.src))
                .execute(box);
        else
            copyHost(*source, *dest, *ctx.image, box, int(p.src), int(p.dst));
        return true;
    }

private:
    static void copyHost(Image const& source, Image const& dest, Image& out, Box const& box, int from, int to) {
        for (Image const* image : {&source, &dest, static_cast<Image const*>(&out)})
            if (image->format != Image::kFormat_Float || !image->data) fail("host images must hold float pixels");
        int const sc = Image::channelCount(source.channelMask), dc = Image::channelCount(dest.channelMask);
        int const oc = std::min(4, Image::channelCount(out.channelMask));
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* s = reinterpret_cast<float const*>(source.pixel(box.x0, y));
            float const* d = reinterpret_cast<float const*>(dest.pixel(box.x0, y));
            float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, s += sc, d += dc, o += oc) {
                float v[4];
                for (int c = 0; c < 4; ++c) v[c] = d[dc == 4 ? c : 0];
                v[to] = s[sc == 4 ? from : 0];
                std::copy(v, v + oc, o);
            }
        });
    }
};

kit::Registration<CopyChannelOperator> const registration("Copy Channel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_copyChannel
