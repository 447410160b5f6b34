// "harrisShutter" (the effect "Harris Shutter"): a frame rebuilt from three colour records taken at
// different moments. Channel i (red, green, blue) comes from its own layer ("<channel>.source", the
// input of the same name) or, without one, from the effect's input, at the time t + offset_i
// (frames, clamped below at 0, where it may be the current frame itself; "red.offset" -5 and
// "blue.offset" 5 by default). With I the input (premultiplied unless the host works in straight
// alpha), S_i the channel's source and a_i = "<channel>.amount":
//
//   X = I with channel i replaced by channel i of S_i (for every channel whose amount is not 0),
//       alpha = sum of alpha(S_i) a_i / 300              ("accumulate" at a_i 0.33333332)
//   X straightened; each colour channel times a_i / 100 ("colorEngine" gains a_i - 100)
//   output = X over I                                     ("alphaComposite", Normal)
//
// A channel of amount 0 keeps I's channel (then multiplied by 0) and adds no alpha. The outputs
// "red", "green", "blue" are that channel of its source alone (a black fill of I when there is
// none). A layer of another size is fitted inside the frame. Each shifted time of the input is
// evaluated once per frame, shared by the channels that ask for it.
//
// Hosts that offer file sources (HostCap::Bit28) get "<channel>.path" (an image file, loaded through
// the resource manager's texture cache at the full frame size) instead of the layer and the offset;
// a file source has no alpha and counts as opaque in the sum. An empty or unreadable path gives no
// channel image.
//
// Regions and engines: the children's. On the CPU, when every source covers the frame as the input
// does, X is made in one pass with the children's arithmetic (assembled) instead of a copy per
// channel, alpha and sum.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/PixelRows.h"
#include "image/ResourceManager.h"
#include "imaging/Channels.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/fill.h"
#include "ops/colour/getChannel.h"
#include "ops/colour/setChannels.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "ops/generator/accumulate.h"
#include "ops/geometry/scale.h"
#include "ops/matte/getAlpha.h"

namespace fxx::op_harrisShutter {
namespace {

using kit::ImagePtr;

struct Params {
    float amountR = 100, amountG = 100, amountB = 100;
    std::int32_t offsetR = -5, offsetG = 0, offsetB = 5;
    String pathR, pathG, pathB;
};

// One channel's values, by index.
struct Channel {
    float amount;
    std::int32_t offset;
    String path;
};
std::array<Channel, 3> channelsOf(Params const& p) {
    return {Channel{p.amountR, p.offsetR, p.pathR}, Channel{p.amountG, p.offsetG, p.pathG}, Channel{p.amountB, p.offsetB, p.pathB}};
}

char const* const kScopes[3] = {"red", "green", "blue"};
char const* const kLabels[3] = {"Red", "Green", "Blue"};

bool fileSources(Host const* host) { return hostHas(host, HostCap::Bit28); }
bool layerSources(Host const* host) { return !fileSources(host); }

// The offsets' reach: the host's integer answer when it has one, else 30 for the host whose word is
// exactly Bit25, else 90.
ParamDef offsetRange(ParamDef def, Host const* host) {
    std::int32_t n = 90;
    if (host) {
        std::int32_t const info = host->integerInfo();
        n = info >= 0 ? info : (host->flags() == std::uint32_t(HostCap::Bit25) ? 30 : 90);
    }
    return ParamDef(def.defaultValue.toInt(), -n, n).setLabel("Offset").setHint(def.hint);
}

kit::Bundle<Params> channelRows(int c, float Params::*amount, std::int32_t Params::*offset, String Params::*path) {
    std::string const g(kScopes[c]);
    auto const id = [&](char const* name) { return g + "." + name; };
    return {
        kit::group(kScopes[c], kLabels[c]),
        kit::forHosts(kit::param(id("source").c_str(), ParamDef::input(ID(kScopes[c]), 0x10).setLabel("Source")),
                      layerSources),
        kit::forHosts(kit::param(id("path").c_str(),
                                 ParamDef::path(String(), String("jpg,jpeg,png,tif,tiff"), ParamDef::kFlag_PathImage)
                                     .addFlags(ParamDef::kFlag_ReportChanges)
                                     .setLabel("Source"),
                                 path),
                      fileSources),
        kit::param(id("amount").c_str(),
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the channel taken from its source and time"),
                   amount),
        kit::forHosts(
            kit::perHost(
                kit::param(id("offset").c_str(),
                           ParamDef(Params{}.*offset, -90, 90)
                               .setLabel("Offset")
                               .setHint("frames the channel is taken from before (below 0) or after the current one"),
                           offset),
                offsetRange),
            layerSources),
        kit::endGroup()};
}

// A channel's layer. Optional on every host: a host hands a required input that nothing is bound
// to as the effect's input at the current frame, and the channel would take that stale frame
// instead of the input at its own time.
kit::AnyRow layerPort(int c) { return kit::input(kScopes[c], PortDef::rgba(String(kLabels[c])).setOptional(true)); }

class HarrisShutterOperator : public kit::Op<HarrisShutterOperator, Params> {
public:
    static constexpr char kName[] = "harrisShutter";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        layerPort(0),
        layerPort(1),
        layerPort(2),
        kit::output("output", "Output"),
        kit::output("red", PortDef::alpha(String("Red"))),
        kit::output("green", PortDef::alpha(String("Green"))),
        kit::output("blue", PortDef::alpha(String("Blue"))),
        channelRows(0, &Params::amountR, &Params::offsetR, &Params::pathR),
        channelRows(1, &Params::amountG, &Params::offsetG, &Params::pathG),
        channelRows(2, &Params::amountB, &Params::offsetB, &Params::pathB),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, scale_, getChannel_, getAlpha_, colorEngine_, alphaComposite_);
        if (!setChannels_.init(ctx) || !accumulate_.init(ctx))
            fail("the building blocks \"setChannels\" and \"accumulate\" must be registered");
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        auto const ch = channelsOf(params(in));
        int const only = channelOf(output);
        in.prepare(kit::kInputId, out);
        if (!fileSources(out.host)) {
            for (int i = 0; i < 3; ++i) {
                if (!((only < 0 && ch[i].amount != 0.0f) || only == i)) continue;
                OutputContext shifted = out;
                shifted.time = shiftedTime(out.time, ch[i].offset);
                in.prepareCopy(ID(kScopes[i]), shifted);
                if (ch[i].offset != 0) in.prepareCopy(kit::kInputId, shifted);
            }
        }
        if (only < 0) setChannels_(in).prepareCopyOp(kit::kOutputId, out);
        else fill_(in).prepareCopyOp(kit::kOutputId, out);
        getChannel_(in).prepareCopyOp(kit::kOutputId, out);
        scale_(in).prepareCopyOp(kit::kOutputId, out);
        colorEngine_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        auto const ch = channelsOf(params(in));
        int const only = channelOf(output);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ImagePtr const input = premultiplied(engine, ctx.image, ctx.output);
        bool const files = fileSources(ctx.output.host);

        ImagePtr alpha, slots[3];
        std::map<long long, ImagePtr> shifted;  // the input at the shifted times of this frame

        // The channels' sources, each shifted time of the input evaluated once.
        ImagePtr sources[3];
        for (int i = 0; i < 3 && !files; ++i) {
            if (ctx.aborted()) return false;
            if (!((only < 0 && ch[i].amount != 0.0f) || only == i)) continue;
            double const time = shiftedTime(ctx.output.time, ch[i].offset);
            EvalContext at = ctx;
            at.image = nullptr;
            at.output.time = time;
            in.eval(ID(kScopes[i]), at);
            if (at.image) {
                sources[i] = premultiplied(engine, at.image, ctx.output);
            } else if (ch[i].offset != 0 && time != ctx.output.time) {  // clamped at 0 it may be the frame itself
                long long const key = (long long)std::floor(time);
                auto found = shifted.find(key);
                if (found == shifted.end()) {
                    EvalContext then = ctx;
                    then.image = nullptr;
                    then.output.time = time;
                    in.eval(kit::kInputId, then);
                    found = shifted.emplace(key, then.image ? premultiplied(engine, then.image, ctx.output) : nullptr).first;
                }
                sources[i] = found->second;
            } else {
                sources[i] = input;
            }
        }

        bool const direct = !files && only < 0 && engine.type() != Engine::kType_OpenCL && fitsFrame(*input, *input) &&
                            (!sources[0] || fitsFrame(*sources[0], *input)) &&
                            (!sources[1] || fitsFrame(*sources[1], *input)) && (!sources[2] || fitsFrame(*sources[2], *input));
        Box const frame = ctx.output.roi.intersect(input->dod);
        bool const onePass = direct && !frame.isEmpty();
        if (!onePass) {
            Image::Descriptor sum{input->size, input->format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, input->dod};
            alpha = engine.create(sum, Image::kType_Engine);
            engine.clear(*alpha);
        }
        for (int i = 0; i < 3 && !onePass; ++i) {
            if (ctx.aborted()) return false;
            if (!((only < 0 && ch[i].amount != 0.0f) || only == i)) continue;
            ImagePtr channel, sourceAlpha;
            if (!files) {
                ImagePtr const& source = sources[i];
                if (source) {
                    channel = into(ctx, getChannel_(in, {.channel = channels::Channel(i)}).input(source));
                    sourceAlpha = into(ctx, getAlpha_(in).input(source));
                }
            } else if (!ch[i].path.empty() && ctx.output.resources) {
                ResourceManager const& resources = *ctx.output.resources;
                Size const full{int(ctx.output.size.width / ctx.output.downsample.x), int(ctx.output.size.height / ctx.output.downsample.y)};
                static Image::ChannelMask const masks[3] = {Image::kChannelMask_R, Image::kChannelMask_G, Image::kChannelMask_B};
                ImagePtr const loaded = resources.loadImage(ch[i].path, full, masks[i]);
                if (loaded) channel = engine.ready(loaded);
            }
            if (channel && !(channel->dod == input->dod)) {
                channel = into(ctx, scale_(in, {.mode = ops::Scale::Mode::FitInside}).input(channel));
                if (sourceAlpha) sourceAlpha = into(ctx, scale_(in, {.mode = ops::Scale::Mode::FitInside}).input(sourceAlpha));
            }
            if (only == i) {
                if (channel) ctx.image = channel;
                else fill_(in).input(input).run(ctx);
                return true;
            }
            if (!channel) continue;
            slots[i] = channel;
            // A file source has no alpha of its own: it counts as opaque.
            if (!sourceAlpha)
                sourceAlpha = into(ctx, fill_(in, {.color = Pixel{0, 0, 0, 1}, .channelMask = Image::kChannelMask_A}).input(input));
            ImagePtr const summed = into(ctx, accumulate_(in, {.amount = ch[i].amount * 0.01f * 33.333332f})
                                                  .input(ID("foreground"), sourceAlpha)
                                                  .input(ID("background"), alpha));
            if (summed) alpha = summed;
        }

        bool const unscaled = ch[0].amount == 100.0f && ch[1].amount == 100.0f && ch[2].amount == 100.0f;
        if (onePass && unscaled) {  // nothing between X and the composite: both in the same pass
            ctx.image = assembled(engine, *input, sources, ch, frame, ctx.output.straightAlpha());
            return true;
        }
        if (onePass) {
            ctx.image = assembled(engine, *input, sources, ch, frame);
        } else {
            kit::Pass assemble = setChannels_(in);
            assemble.input(input).input(ID("alpha"), alpha);
            for (int i = 0; i < 3; ++i)
                if (slots[i]) assemble.input(ID(kScopes[i]), slots[i]);
            assemble.run(ctx);
            if (!ctx.image) return false;
            ctx.image = engine.straighten(engine.ready(ctx.image));
        }
        if (!unscaled) {
            ops::ColorEngine::Params gains;
            gains.grades[ops::ColorEngine::Master].redGain = ch[0].amount - 100.0f;
            gains.grades[ops::ColorEngine::Master].greenGain = ch[1].amount - 100.0f;
            gains.grades[ops::ColorEngine::Master].blueGain = ch[2].amount - 100.0f;
            ImagePtr const picture = ctx.image;
            colorEngine_(in, gains).input(picture).run(ctx);
        }
        ImagePtr const result = ctx.image;
        alphaComposite_(in, {.mode = kit::BlendMode::Normal}).input(ID("foreground"), result).input(ID("background"), input).run(ctx);
        return true;
    }

private:
    // A float RGBA host picture over the frame's data box: what the one-pass assembly reads.
    static bool fitsFrame(Image const& image, Image const& frame) {
        return image.channelMask == Image::kChannelMask_RGBA && image.format == Image::kFormat_Float &&
               image.type == Image::kType_Host && image.dod == frame.dod;
    }

    // X on the CPU when every source covers the frame as the frame does: the channels taken, the
    // alphas summed and the result straightened in one pass over the box, with the arithmetic of
    // the chain getChannel, getAlpha, accumulate, setChannels and the straightening (each pixel's
    // alpha summed red, green, blue as the accumulations run). Given `straightOutput` (the
    // output's alpha rule), each row of X is laid over the input's in the same pass, as
    // "alphaComposite" at "Normal" lays them (its row function): the output itself.
    static ImagePtr assembled(Engine& engine, Image const& input, ImagePtr const (&sources)[3], std::array<Channel, 3> const& ch,
                              Box const& box, std::optional<bool> straightOutput = std::nullopt) {
        bool use[3];
        float w[3];
        for (int i = 0; i < 3; ++i) {
            use[i] = sources[i] && ch[i].amount != 0.0f;
            float const amount = ch[i].amount * 0.01f * 33.333332f;  // the accumulation's "amount"
            w[i] = amount * 0.01f;
        }
        Image::Descriptor d = kit::outputDescriptor(input, box);
        bool const straighten = d.alphaType == Image::ALPHA_UNKNOWN || d.alphaType == Image::ALPHA_PREMULT;
        if (straighten) d.alphaType = Image::ALPHA_STRAIGHT;
        auto const rule = [use0 = use[0], use1 = use[1], use2 = use[2], w0 = w[0], w1 = w[1], w2 = w[2], straighten](
                              Pixel p, Pixel r, Pixel g, Pixel b) {
                float a = 0.0f;
                if (use0) {
                    p.r = r.r;
                    a = r.a * w0 + a;
                }
                if (use1) {
                    p.g = g.g;
                    a = g.a * w1 + a;
                }
                if (use2) {
                    p.b = b.b;
                    a = b.a * w2 + a;
                }
                p.a = a;
                return straighten ? kit::straightened(p) : p;
        };
        if (straightOutput) {
            Image::Descriptor x = d;
            d.alphaType = Image::ALPHA_STRAIGHT;  // the composite's output
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            if (!out || !out->data) return nullptr;
            // X's alpha state as the composite reads its layer (kit::isStraight).
            bool const xStraight = x.alphaType == Image::ALPHA_OPAQUE || x.alphaType == Image::ALPHA_STRAIGHT;
            ops::NormalRow const how = ops::normalRowOf(ops::AlphaComposite::Params{.mode = kit::BlendMode::Normal}, *straightOutput,
                                                        xStraight, kit::isStraight(input));
            Image const* const rows[3] = {use[0] ? sources[0].get() : &input, use[1] ? sources[1].get() : &input,
                                          use[2] ? sources[2].get() : &input};
            int const width = box.width();
            auto const at = [&box](Image const& image, int y) {
                return image.row<float const>(y) + std::ptrdiff_t(box.x0 - image.dod.x0) * 4;
            };
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                thread_local std::vector<float> layer;
                layer.resize(std::size_t(width) * 4);
                float const* i = at(input, y);
                float const* r = at(*rows[0], y);
                float const* g = at(*rows[1], y);
                float const* b = at(*rows[2], y);
                float* l = layer.data();
                for (int k = 0; k < width; ++k, i += 4, r += 4, g += 4, b += 4, l += 4)
                    kit::pixels::store<4>(l, rule(kit::pixels::load<4>(i), kit::pixels::load<4>(r), kit::pixels::load<4>(g),
                                                  kit::pixels::load<4>(b)));
                ops::alphaCompositeNormalRow(layer.data(), at(input, y), out->row<float>(y) + std::ptrdiff_t(box.x0 - out->dod.x0) * 4,
                                             width, how);
            });
            return out;
        }
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        auto const pick = [&](int i) { return kit::pixelsOf(use[i] ? *sources[i] : input); };
        kit::mapLayers(kName, *out, box, rule, kit::pixelsOf(input), pick(0), pick(1), pick(2));
        return out;
    }

    static int channelOf(ID const& output) {
        for (int i = 0; i < 3; ++i)
            if (output == ID(kScopes[i])) return i;
        return -1;
    }
    static double shiftedTime(double time, std::int32_t offset) { return std::max(time + offset, 0.0); }

    // The picture as the effect works on it: ready, premultiplied unless the host works in straight
    // alpha.
    static ImagePtr premultiplied(Engine& engine, ImagePtr const& image, OutputContext const& out) {
        ImagePtr ready = engine.ready(image);
        return out.straightAlpha() ? ready : engine.premultiply(ready);
    }
    // A child's output, evaluated beside the effect's own picture.
    static ImagePtr into(EvalContext const& ctx, kit::Pass const& pass) {
        EvalContext c = ctx;
        c.image = nullptr;
        pass.run(c);
        return c.image;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Scale> scale_;
    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::GetAlpha> getAlpha_;
    kit::Child<ops::ColorEngine> colorEngine_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::SetChannels> setChannels_;
    kit::Child<ops::Accumulate> accumulate_;
};

kit::Registration<HarrisShutterOperator> const registration("Harris Shutter", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_harrisShutter
