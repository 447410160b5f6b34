// "pickwellFilter" (the effect "Pickwell"): turns the region chosen with the "pickwell" child (its
// parameters under "pcfo.", but for "pcMode" and "applyPC", which stay inside) into the output.
// The child's matte m of the straight input (r, g, b, a), by "outputMode":
//
//   0 "B-W Matte"        (m, m, m, 1)
//   1 "Alpha Channel"    (r, g, b, m)
//   2 "Multiply Alpha"   (r, g, b, a m)
//   3 "Screen Alpha"     (r, g, b, 1 - (1 - a)(1 - m))
//   4 "Stencil Alpha"    (r, g, b, a (1 - m))
//   5 "Mask Unchosen Pixels", or any mode with "pcfo.viewMaskMatte": the child's own "output"
//
// Nothing is clamped. The matte comes from the child's "matte" run with "pcMode" 1 ("On"), or 2
// for mode 5, given the input as "background", the matte layer ("matteLayer", when
// "pcfo.matte.channel" is not "None"), the planar tracker's matte ("pcfo.quireMatte") and, for the
// host-mask shape, the host's mask ("pcfo.aeMatte"). A mode past 5 is an error naming the mode.
// The child's generated shapes and gradient need no input; its learned depth stage
// ("pcfo.depth.enable") adds no matte without a learning library.
//
// Regions: the output covers the input's and the matte's data boxes within the domain and the
// request; the input and the matte layer are asked for what the child's matte reads of them, the
// tracker's and host's mattes for what its mask's dilation and feather read.
// Outside an image's data box its nearest edge pixel is read, on both engines. Engines: program
// "pickwell" (kernels/pickwell.cl) and the CPU rows compute the same formulas (1e-6 apart); the
// CPU reads 8-bit or float mattes, any other format made float first.
#include <algorithm>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/Filter.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/mattePostProcess.h"
#include "tracking/pickwell/pickwell.h"

namespace fxx::op_pickwellFilter {
namespace {

using kit::ImagePtr;
using ops::Pickwell;

enum class Mode { BWMatte, AlphaChannel, MultiplyAlpha, ScreenAlpha, StencilAlpha, MaskUnchosen };

struct Params {
    Mode mode = Mode::BWMatte;
};

ID const kLaunch("pcfo.quireLaunch"), kShape("pcfo.mask.shape");
ID const kInputId("input"), kMatteLayer("matteLayer"), kQuireMatte("pcfo.quireMatte"), kHostMatte("pcfo.aeMatte");
ID const kBackground("background"), kForeground("foreground"), kMatte("matte");
ID const kChildQuire("mask.quireMatte"), kChildHost("mask.aeMatte");

// The planar tracker cannot be launched from a host named "Cadenzo": its button is hidden there.
ParamDef launchFor(ParamDef def, Host const* host) {
    if (host && host->name() == ID("Cadenzo")) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}

// The output modes' kernels, by mode.
char const* const kKernels[] = {"pickwell.BW", "pickwell.Alpha", "pickwell.Multiply", "pickwell.Screen", "pickwell.Stencil"};

// One output pixel from the straight input s and the matte value m.
template <Mode M>
inline void pick(float const* s, float m, float* o) {
    if constexpr (M == Mode::BWMatte) {
        o[0] = o[1] = o[2] = m;
        o[3] = 1.0f;
        return;
    } else {
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
        if constexpr (M == Mode::AlphaChannel) o[3] = m;
        else if constexpr (M == Mode::MultiplyAlpha) o[3] = s[3] * m;
        else if constexpr (M == Mode::ScreenAlpha) o[3] = 1.0f - (1.0f - s[3]) * (1.0f - m);
        else o[3] = s[3] * (1.0f - m);
    }
}

// The rows of one mode and one matte format (T: std::uint8_t read as byte / 255, or float).
template <Mode M, class T>
void pickRows(Image const& input, Image const& matte, Image& out, Box const& box) {
    auto const clampTo = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi - 1); };
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        int const iy = clampTo(y, input.dod.y0, input.dod.y1), my = clampTo(y, matte.dod.y0, matte.dod.y1);
        float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float const* s = reinterpret_cast<float const*>(input.pixel(clampTo(x, input.dod.x0, input.dod.x1), iy));
            T const v = *reinterpret_cast<T const*>(matte.pixel(clampTo(x, matte.dod.x0, matte.dod.x1), my));
            float m;
            if constexpr (std::is_same_v<T, std::uint8_t>) m = float(v) / 255.0f;
            else m = v;
            pick<M>(s, m, o);
        }
    });
}

template <Mode M>
void pickRows(Image const& input, Image const& matte, Image& out, Box const& box) {
    if (matte.format == Image::kFormat_UInt8) pickRows<M, std::uint8_t>(input, matte, out, box);
    else pickRows<M, float>(input, matte, out, box);
}

class PickwellFilterOperator : public kit::Op<PickwellFilterOperator, Params> {
public:
    static constexpr char kName[] = "pickwellFilter";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matteLayer", "Matte Layer"),
        kit::input("pcfo.quireMatte", PortDef::alpha(String("Quire Matte"))),
        kit::output("output", "Output"),
        kit::param("outputMode",
                   kit::menu(Mode::BWMatte, {"B-W Matte", "Alpha Channel", "Multiply Alpha", "Screen Alpha", "Stencil Alpha",
                                             "Mask Unchosen Pixels"})
                       .setLabel("Output"),
                   &Params::mode),
        kit::perHost(kit::param("pcfo.quireLaunch", ParamDef::button(String("Quire Mask..."))), launchFor),
        kit::group("pcfo", "Pickwell", InitContext::kGroup_Collapsed),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    // Every "pickwell" parameter under "pcfo." but the mode and where it applies, which each run
    // sets; the matte's channel shown as "Luma".
    void initChildren(InitContext& ctx) {
        pickwell_.adapter()
            .ignore(pickwell_.ids(&ops::Pickwell::Params::mode, &ops::Pickwell::Params::apply))
            .defaults(kit::under("matte", kit::Typed<ops::MattePostProcess>::defaults(
                                              {.channel = ops::MattePostProcess::Channel::Luma})))
            .params();
        pickwell_.init(ctx);
    }

    // The input and the matte layer over what the child's matte reads of its source for the
    // request (its smoothing, choke, dilation and blur), the tracker's and the host's mattes over
    // what the child's mask reads of them (its dilation and feather).
    Box computeROI(ID const& id, InputContext const& in, OutputContext const& out) const override {
        if (id == kQuireMatte || id == kHostMatte)
            return child(in, Pickwell::kOn).computeROI(id == kQuireMatte ? kChildQuire : kChildHost, out).unite(out.roi);
        if (id != kInputId && id != kMatteLayer) return out.roi;
        return child(in, Pickwell::kOn).computeROI(kBackground, out).unite(out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        for (ID const& id : {kInputId, kMatteLayer, kQuireMatte}) {
            OutputContext o = out;
            o.roi = computeROI(id, in, out);
            in.prepare(id, o);
            if (id == kInputId) out.dod = o.dod;
        }
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        // The user's values of the child.
        Pickwell::Params const user = pickwell_.read(in);
        bool const layered =
            pickwell_.readThrough<ops::MattePostProcess>(in, "matte").channel != ops::MattePostProcess::Channel::None;
        Engine& engine = engineOf(ctx);
        EvalContext const reads = kit::childEval(ctx, computeROI(kInputId, in, ctx.output));
        ImagePtr const input = kit::evalInput(in, reads, kInputId);
        if (!input) {
            ctx.image = nullptr;
            return false;
        }
        ImagePtr const source = engine.straighten(input);
        EvalContext const masks = kit::childEval(ctx, computeROI(kQuireMatte, in, ctx.output));
        ImagePtr const hostMask =
            user.shape == Pickwell::kHostMask ? straight(engine, kit::evalInput(in, masks, kHostMatte)) : nullptr;
        ImagePtr const layer = layered ? straight(engine, kit::evalInput(in, reads, kMatteLayer)) : nullptr;
        EvalContext q = masks;
        in.eval(kQuireMatte, q);
        std::int32_t const pcMode = p.mode == Mode::MaskUnchosen ? Pickwell::kMaskUnchosen : Pickwell::kOn;

        EvalContext m = ctx;
        m.image = nullptr;
        bool const made = child(in, pcMode)
                              .setInput(kBackground, source)
                              .setInput(kChildQuire, q.image)
                              .setInput(kChildHost, hostMask)
                              .setInput(kMatte, layer)
                              .evalOp(kMatte, m);
        ImagePtr const matte = m.image;
        if (!made || !matte || ctx.aborted()) return false;
        if (user.view || p.mode == Mode::MaskUnchosen) {
            child(in, pcMode).setInput(kBackground, source).setInput(kForeground, source).setInput(kMatte, matte).evalOp(
                ID("output"), ctx);
            return true;
        }
        render(p, engine, source, matte, ctx);
        return true;
    }

private:
    // A run of the child over the user's "pcfo." values with the mode set (a parameter kept inside).
    kit::Pass child(InputContext const& in, std::int32_t mode) const {
        Pickwell::Params q = pickwell_.read(in);
        q.mode = mode;
        return pickwell_.changed(in, q);
    }

    static ImagePtr straight(Engine& engine, ImagePtr const& image) { return image ? engine.straighten(image) : nullptr; }

    // The output box, the image over it and its pixels for modes 0 to 4.
    void render(Params const& p, Engine& engine, ImagePtr const& source, ImagePtr matte, EvalContext& ctx) const {
        Box u = source->dod.isEmpty() ? matte->dod : matte->dod.isEmpty() ? source->dod : source->dod.unite(matte->dod);
        // Within the domain, and within the request: the sources reach around it for the child.
        Box box = u.isEmpty() || ctx.output.dod.isEmpty() ? Box() : u.intersect(ctx.output.dod);
        if (!ctx.output.roi.isEmpty()) box = box.intersect(ctx.output.roi);
        ImagePtr const out = engine.create(kit::outputDescriptor(*source, box), Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, kKernels[int(p.mode)])).args(out, source, matte).executePadded(box);
            return;
        }
        if (matte->format != Image::kFormat_UInt8 && matte->format != Image::kFormat_Float)
            matte = engine.convert(matte, Image::kFormat_Float, matte->channelMask);
        switch (p.mode) {
            case Mode::BWMatte: return pickRows<Mode::BWMatte>(*source, *matte, *out, box);
            case Mode::AlphaChannel: return pickRows<Mode::AlphaChannel>(*source, *matte, *out, box);
            case Mode::MultiplyAlpha: return pickRows<Mode::MultiplyAlpha>(*source, *matte, *out, box);
            case Mode::ScreenAlpha: return pickRows<Mode::ScreenAlpha>(*source, *matte, *out, box);
            default: return pickRows<Mode::StencilAlpha>(*source, *matte, *out, box);
        }
    }

    kit::Child<Pickwell> pickwell_{"pcfo", true};
};

// "pcfo.quireLaunch" chooses the planar tracker's shape before the child's own rules see the
// press; the child's parameters follow the child's rules.
class PickwellFilterUi final : public UiDefinition {
public:
    PickwellFilterUi() : UiDefinition(kType_Default) {}
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kLaunch) ctx.setValue(kShape, Value(Pickwell::kQuireSpline));
        getPickwellUiDef().scopedChanged(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (!id.base().empty()) getPickwellUiDef().scopedUpdate(id, ctx);
    }
};

UiDefinition const* PickwellFilterOperator::uiDef() const {
    static PickwellFilterUi const ui;
    return &ui;
}

kit::Registration<PickwellFilterOperator> const registration("Pickwell Filter", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pickwellFilter
