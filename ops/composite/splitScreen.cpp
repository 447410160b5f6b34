// "splitScreen": "foreground" on one side of a straight line across the frame, "background" on the
// other. "split" 0 ("Veritcal", the stored spelling) puts the line at "wipe" percent of the frame
// width with the foreground right of it; any other value (a name of no item included) puts it at
// "wipe" percent of the height with the foreground below. A pixel lies on the foreground's side
// when its centre does (x + 0.5 >= wipe / 100 x width), so wipe 0 shows only the foreground and
// wipe 100 only the background. The line depends on the frame's size alone, never on the region
// asked for or the pixel aspect.
//
// The split is a hard one-channel 8-bit matte over the request (0 or 1, in host memory), and the
// "lerp" child at amount 100 joins the two pictures through it, so each side is its picture's own
// pixels, on either engine. Pictures reach the child as they come (a missing one is the lerp's
// affair: the other is handed on).
//
// Regions: what it writes of a region it reads of both pictures at the same place.
#include "core/Parallel.h"
#include "framework/Layers.h"
#include "framework/Child.h"
#include "framework/UiDefinition.h"
#include "ops/composite/lerp.h"
#include "ops/composite/splitScreen.h"

namespace fxx::op_splitScreen {
namespace {

using kit::ImagePtr;

StringList const& splitItems() {
    static StringList const items{String("Veritcal"), String("Horizontal")};
    return items;
}

using Params = ops::SplitScreen::Params;

class SplitScreenOperator : public kit::Op<SplitScreenOperator, Params> {
public:
    static constexpr auto& kName = ops::SplitScreen::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("wipe", ParamDef(50.0, 0.0, 100.0).setLabel("Wipe"), &Params::wipe),
        kit::param("split", kit::menu(ops::SplitScreen::kVertical, splitItems(), ParamDef::kFlag_NotAnimatable).setLabel("Split"), &Params::split),
    };

    bool init(InitContext& ctx) override {
        lerp_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDefinition const def;
        return &def;
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext fg = out, bg = out;
        in.prepare(kit::kForegroundId, fg);
        in.prepare(kit::kBackgroundId, bg);
        out.dod = fg.dod.unite(bg.dod);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine& engine = engineOf(ctx);
        ImagePtr const fg = kit::evalInput(in, ctx, kit::kForegroundId);
        ImagePtr const bg = kit::evalInput(in, ctx, kit::kBackgroundId);
        Size const frame = ctx.output.size;
        Box const region = kit::regionOf(ctx.output.roi, Box(0, 0, frame.width, frame.height));
        Image::Descriptor const d{frame, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, region};
        ImagePtr const matte = engine.create(d, Image::kType_Host);
        if (!region.isEmpty()) draw(*matte, p, frame);
        lerp_(in, {.amount = 100.0f}).input(kit::kForegroundId, fg).input(kit::kBackgroundId, bg).input(kit::kMatteId, matte).run(ctx);
        return true;
    }

private:
    // 255 on the foreground's side of the line, 0 on the other, over the matte's data box.
    static void draw(Image& matte, Params const& p, Size frame) {
        bool const vertical = ParamHelper::getEnum(p.split, splitItems()) == ops::SplitScreen::kVertical;
        float const line = p.wipe * 0.01f * float(vertical ? frame.width : frame.height);
        Box const box = matte.dod;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            std::uint8_t* row = matte.row<std::uint8_t>(y);
            for (int x = box.x0; x < box.x1; ++x)
                row[x - box.x0] = float(vertical ? x : y) + 0.5f >= line ? 255 : 0;
        });
    }

    kit::Child<ops::Lerp> lerp_;
};

kit::Registration<SplitScreenOperator> const registration("Split Screen", caps::kBlock);

}  // namespace
}  // namespace fxx::op_splitScreen
