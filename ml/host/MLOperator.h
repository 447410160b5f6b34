#pragma once
// The base of the learning-based operators: the child "scale" that fits the minimum-version
// picture, the once-per-process choice of the library folder, the model menu and the render
// state that every pass of the library starts from.
//
// A learning-based operator source keeps one host (learningHost over a MLPluginHost subclass of
// its own), initialised once with its library target; each call starts from learning::stateFor
// (the command, the target, and pixels for a render) and runs through learning::call, which logs
// a failure once; learning::MinimumVersion is the picture shown where learning renders are not
// allowed.
#include <atomic>
#include <mutex>
#include <string>

#include "core/Export.h"
#include "core/Intrusive.h"
#include "core/Value.h"
#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "ml/host/MLPluginHost.h"

namespace fxx {

class FXX_EXPORT MLOperator : public Operator {
public:
    enum ErrorMessage : int { kError_MinimumVersion = 0 };

    using Operator::Operator;

    // Creates the child "scale"; subclasses call it last in their own init.
    bool init(InitContext& ctx) override;

    // The first call in the process fixes the library folder to "$(ML)" when the context offers
    // resources; later calls do nothing.
    static void initMLPath(InitContext const& ctx);
    // The display names of the host's models, or "Not Supported" when learning rendering is not
    // allowed, the context offers no resources or the library lists no model for the target.
    static StringList getModelNames(InitContext const& ctx, MLPluginHost const& host);
    // The model menu "modelNum" ("Model"), its default the item `initial` (clamped to the menu),
    // after the library folder is fixed: hostOf makes the operator's host, which reads that folder.
    static void addModelMenu(InitContext& ctx, MLPluginHost& (*hostOf)(InitContext const*), std::uint32_t initial = 0);
    // Message 0: the minimum-version picture fitted into the frame, left in ctx. Always false.
    bool renderErrorImage(InputContext const& in, EvalContext& ctx, ErrorMessage message) const;
    // The same through a "scale" child of the caller's own: learning operators written on the
    // operator kit derive from its bases, not from this class, and create one in their init.
    static bool renderErrorImage(OpAdapter const& scale, InputContext const& in, EvalContext& ctx,
                                 ErrorMessage message);
    // A fresh render state for this pass; `out` is adapted to frame geometry when de-interlacing
    // fields (see the .cpp).
    static MLPluginHost::RenderState setupState(InputContext const& in, OutputContext& out,
                                                boost::intrusive_ptr<Image> const& input,
                                                boost::intrusive_ptr<Image> const& output);

    // Value readers shared by the learning operators: an integer-like value (else 0); a menu index
    // (integers as they are, floating values truncated, booleans 0 or 1, else 0); a floating value.
    static std::int32_t intValue(Value const& v);
    static std::int32_t indexValue(Value const& v);
    static double floatValue(Value const& v);

protected:
    OpAdapter scale_;
};

// The item lists every learning operator shares: "deInterlace" ("Off", "Field Double",
// "Interpolate": fxx::DeInterlaceMode 0, 1, 2) and the retimer's frame rates ("Same", "8", "12",
// "15", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60").
FXX_EXPORT StringList const& deInterlaceItems();
FXX_EXPORT StringList const& frameRateItems();

namespace learning {

// The minimum-version picture a learning operator shows in place of its render where learning
// renders are not allowed: its child "scale", created once in the operator's init.
class FXX_EXPORT MinimumVersion {
public:
    void init(Operator::InitContext const& ctx);
    // The picture fitted into the frame, left in ctx. Always false.
    bool render(Operator::InputContext const& in, Operator::EvalContext& ctx) const;

private:
    OpAdapter scale_;
};

// The render state of one call of the library: setupState's, with the command and the target,
// and for a render the image callbacks handing pixels.
FXX_EXPORT MLPluginHost::RenderState stateFor(ML::Plugin::HostCallMode command, ML::Plugin::Target target,
                                              Operator::InputContext const& in, Operator::OutputContext& out,
                                              boost::intrusive_ptr<Image> const& input = {},
                                              boost::intrusive_ptr<Image> const& output = {});

// Runs the library on `state`; true when it succeeds. Any other answer but a cancel is logged as
// "Error: <op>::<step> - err code <status><suffix>".
FXX_EXPORT bool call(MLPluginHost& host, MLPluginHost::RenderState& state, char const* op, char const* step,
                     char const* suffix = "");

}  // namespace learning

// Where a picture scaled about a centre lands, per axis: with the size s scaled to
// trunc(s x scale + 0.5), the offset s c - scaled c (c the centre's coordinate, 0.5 the middle),
// rounded half away from zero: (1920, 1080) at 2 about the middle moves by (-960, -540).
FXX_EXPORT Point calcOffset(Size const& size, float scale, Point2D const& centre);
// The offset of the part `area` keeps of `box` scaled by `scale` (its low corner rounded down, its
// high one up): (scaled width - kept width) x centre x, likewise y, rounded half away from zero;
// the kept part is area and scaled box together, the scaled box when the area is empty.
FXX_EXPORT Point calcOffset(Box const& area, Box const& box, float scale, Point2D const& centre);

// The one library host of a learning operator source: H is the source's own MLPluginHost
// subclass, constructed (the library loaded) on first use and initialised once for `target` by
// whichever caller comes first, with the log level of its init context when it passes one
// (init does, prepare and eval pass none). The flag is tested again under the source's lock, so
// render threads that start together initialise it once.
template <class H>
H& learningHost(ML::Plugin::Target target, Operator::InitContext const* ctx) {
    static H host;
    static std::atomic<bool> initialised{false};
    static std::mutex mutex;
    if (!initialised.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!initialised.load(std::memory_order_relaxed)) {
            if (ctx) host.setLogLevel(ctx->logLevel());
            host.initialize(target);
            initialised.store(true, std::memory_order_release);
        }
    }
    return host;
}

}  // namespace fxx
