// "setChannels": rebuilds an RGBA image channel by channel. Each of the optional inputs "red",
// "green", "blue" and "alpha" that delivers a one-channel image replaces that channel of "input";
// the other channels keep the input's values. Channel inputs that deliver nothing, or an image of
// more than one channel, are left out.
//
// The output covers the request within the data boxes of the input and of every channel image
// used; with no channel replaced, or nothing left of that region, the input image itself is the
// output. Inputs are taken as they come. The CPU rows and program "setChannels" give the same
// values exactly (a channel is copied, not computed).
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/setChannels.h"

namespace fxx::op_setChannels {
namespace {

using kit::ImagePtr;

using Params = ops::SetChannels::Params;

// The channel inputs, in component order.
char const* const kChannels[4] = {"red", "green", "blue", "alpha"};

class SetChannelsOperator : public kit::Op<SetChannelsOperator, Params> {
public:
    static constexpr auto& kName = ops::SetChannels::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("red", PortDef::alpha(String("Red"))),
        kit::input("green", PortDef::alpha(String("Green"))),
        kit::input("blue", PortDef::alpha(String("Blue"))),
        kit::input("alpha", PortDef::alpha(String("Alpha"))),
        kit::output("output", PortDef::rgba()),
    };

    // Every input is asked for the requested region.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        for (char const* channel : kChannels) in.prepareCopy(ID(channel), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const src = engine->ready(ctx.image);
        Box box = ctx.output.roi.intersect(src->dod);
        ImagePtr channels[4];
        bool used[4] = {false, false, false, false};
        for (int i = 0; i < 4; ++i) {
            ImagePtr const c = kit::evalInput(in, ctx, ID(kChannels[i]));
            if (c && c->channelMask == Image::kChannelMask_A) {
                box = box.intersect(c->dod);
                channels[i] = c;
                used[i] = true;
            } else {
                channels[i] = src;  // every kernel argument bound; not read
            }
        }
        if (!(used[0] || used[1] || used[2] || used[3]) || box.isEmpty()) return true;

        ImagePtr const out = engine->create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        ctx.image = out;
        if (engine->type() == Engine::kType_OpenCL) {
            Pixel const amount{used[0] ? 1.0f : 0.0f, used[1] ? 1.0f : 0.0f, used[2] ? 1.0f : 0.0f, used[3] ? 1.0f : 0.0f};
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "setChannels.setChannels"))
                .args(src, channels[0], channels[1], channels[2], channels[3], out, amount)
                .execute(box);
        } else {
            cpu(*src, channels, used, *out, box);
        }
        return true;
    }

private:
    static void cpu(Image const& src, ImagePtr const (&channels)[4], bool const (&used)[4], Image& out, Box const& box) {
        // Layouts checked once; a channel image holds one float per pixel.
        int const cs = kit::pixels::channelsOf(kName, src, box);
        int const cd = kit::pixels::channelsOf(kName, out, box);
        for (int i = 0; i < 4; ++i)
            if (used[i]) kit::pixels::channelsOf(kName, *channels[i], box);
        kit::pixels::withChannels(cs, [&](auto s) {
            kit::pixels::withChannels(cd, [&](auto d) {
                constexpr int S = decltype(s)::value, D = decltype(d)::value;
                Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                    float const* in = kit::pixels::at(src, S, box.x0, y);
                    float* o = kit::pixels::at(out, D, box.x0, y);
                    float const* c[4] = {};
                    for (int i = 0; i < 4; ++i)
                        if (used[i]) c[i] = kit::pixels::at(*channels[i], 1, box.x0, y);
                    for (int x = 0; x < box.width(); ++x, in += S, o += D) {
                        Pixel p = kit::pixels::load<S>(in);
                        if (c[0]) p.r = c[0][x];
                        if (c[1]) p.g = c[1][x];
                        if (c[2]) p.b = c[2][x];
                        if (c[3]) p.a = c[3][x];
                        kit::pixels::store<D>(o, p);
                    }
                });
            });
        });
    }
};

kit::Registration<SetChannelsOperator> const registration("Set Channels", caps::kBlock);

}  // namespace
}  // namespace fxx::op_setChannels
