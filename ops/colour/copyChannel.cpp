// "copyChannel": a copy of "dest" in which one channel is replaced by one channel of "source".
//
// The output has the source's form (size, format, channel mask, alpha) over the requested box
// clipped to both inputs, and the destination's content with component dstChannel taken from
// component srcChannel of the source; values move as stored, nothing is premultiplied or
// clamped. A channel outside 0..3 replaces nothing. Without "dest" the output is the source as it
// was evaluated; without "source" it is the destination. One-channel images read their value in
// every component, as the device kernel reads them.
#include <algorithm>
#include <cstdint>

#include "core/Exception.h"
#include "framework/Operator.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx {
namespace {

class CopyChannelOperator : public Operator {
public:
    static Operator* create() { return new CopyChannelOperator; }

    static StringList const& itemList() {
        static StringList const items = [] {
            StringList l;
            for (char const* name : {"Red", "Green", "Blue", "Alpha"}) l.push_back(String(name));
            return l;
        }();
        return items;
    }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("source"), PortDef::rgba(String()));
        ctx.addInput(ID("dest"), PortDef::alpha(String()));
        ctx.addOutput(ID("output"), PortDef::rgba(String()));
        ctx.addParameter(ID("srcChannel"), ParamDef(std::uint32_t(3), itemList()));
        ctx.addParameter(ID("dstChannel"), ParamDef(std::uint32_t(3), itemList()));
        return Operator::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("dest"), out);
        in.prepare(ID("source"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Engine* engine = ctx.output.engine;
        if (!engine) throw Exception("copyChannel: the evaluation has no engine");
        in.eval(ID("dest"), ctx);
        boost::intrusive_ptr<Image> const dest = engine->ready(ctx.image);
        in.eval(ID("source"), ctx);
        if (!dest) return true;
        boost::intrusive_ptr<Image> const source = engine->ready(ctx.image);
        if (!source) {
            ctx.image = dest;
            return true;
        }
        int const from = in.getEnum(ID("srcChannel"), itemList());
        int const to = in.getEnum(ID("dstChannel"), itemList());
        Box const box = ctx.output.roi.intersect(source->dod).intersect(dest->dod);
        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
        d.dod = box;
        boost::intrusive_ptr<Image> const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL) {
            OclEngine::KernelPtr k = OclEngine::getKernel(engine, ID("image.mergeChannel"));
            if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "copyChannel: no kernel image.mergeChannel");
            ocl::Kernel::Runner(k).args(*out, *source, *dest, to, from).execute(box);
            return true;
        }
        copyHost(*source, *dest, *out, box, from, to);
        return true;
    }

private:
    static void copyHost(Image const& source, Image const& dest, Image& out, Box const& box, int from, int to) {
        for (Image const* image : {&source, &dest, static_cast<Image const*>(&out)})
            if (image->format != Image::kFormat_Float || !image->data)
                throw Exception("copyChannel: host images must hold float pixels");
        int const sc = Image::channelCount(source.channelMask), dc = Image::channelCount(dest.channelMask);
        int const oc = Image::channelCount(out.channelMask);
        bool const replace = from >= 0 && from <= 3 && to >= 0 && to <= 3;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* s = reinterpret_cast<float const*>(source.pixel(box.x0, y));
            float const* d = reinterpret_cast<float const*>(dest.pixel(box.x0, y));
            float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, s += sc, d += dc, o += oc) {
                float v[4];
                for (int c = 0; c < 4; ++c) v[c] = d[dc == 4 ? c : 0];
                if (replace) v[to] = s[sc == 4 ? from : 0];
                std::copy(v, v + std::min(oc, 4), o);
            }
        });
    }
};

}  // namespace
}  // namespace fxx

namespace {
fxx::Operator::Definition const copyChannelDefinition(fxx::ID("copyChannel"), fxx::String("Copy Channel"),
                                                      &fxx::CopyChannelOperator::create, 0x4000003);
}  // namespace
