// "template": the skeleton of an operator of this system: two inputs, parameters of several kinds,
// a group filled with a child's parameters ("colorCorrect"'s eight under "cc"), two children run
// through execution contexts, a kernel and CPU row bands. Its output is a copy of the working
// image (what "background" delivers) over the request within that image; its own parameters
// are not read and the children's images are dropped.
//
// The second child comes from "child-operator", which names no registered operator: its empty
// slot is skipped. Without a background there is no output. The CPU copy moves whole pixels of
// the image's own size, and the kernel "template.copy" copies the same pixels: the engines
// agree exactly.
#include <cstring>

#include "ops/colour/colorCorrect.h"
#include "framework/Child.h"
#include "framework/OpAdapter.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_template {
namespace {

struct Params {};

// The second child's slot: an identifier no operator is registered under (no table or header holds
// it), so the slot stays empty and every use of it is skipped.
ID const kEmptySlot("child-operator", -1, true);

class TemplateOperator : public kit::Op<TemplateOperator, Params> {
public:
    static constexpr char kName[] = "template";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur")),
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity")),
        kit::group("cc", "Color-Correct"),
        kit::children(),
        kit::endGroup(),
        kit::param("clipBlack", ParamDef(0.0, 0.0, 100.0).setLabel("Black Clip")),
        kit::param("clipWhite", ParamDef(0.0, 0.0, 100.0).setLabel("White Clip")),
    };

    bool init(InitContext& ctx) override {
        child_.init(kEmptySlot, ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        static char const* const cc_ids[] = {"hue", "saturation", "brightness", "contrast",
                                             "gamma", "red",        "green",      "blue"};
        colorCorrect_.adapter().params(cc_ids, 8);
        colorCorrect_.init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("foreground"), out);
        in.prepare(ID("background"), out);
        if (child_.op()) OpAdapter::ExecContext(child_, in).prepareOp(kit::kOutputId, out);
        colorCorrect_(in).prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("foreground"), ctx);
        in.eval(ID("background"), ctx);
        if (!ctx.image) return true;  // no background: no output
        Engine& engine = geometry::engineOf(kName, ctx);
        kit::ImagePtr const work = engine.ready(ctx.image);
        colorCorrect_(in).input(work).run(ctx);
        if (child_.op())
            OpAdapter::ExecContext(child_, in)
                .setInput(kit::kInputId, work)
                .evalOp(kit::kOutputId, ctx);

        Box const box = ctx.output.roi.intersect(work->dod);
        Image::Descriptor d = kit::outputDescriptor(*work, box);
        d.size = work->size;
        kit::ImagePtr const output = engine.create(d, Image::kType_Engine);
        ctx.image = output;
        if (box.isEmpty()) return true;
        if (engine.type() == Engine::kType_OpenCL) {
            geometry::launch(kName, engine, "template.copy", box, work, output);
            return true;
        }
        Image const& w = *work;
        Image& o = *output;
        std::size_t const bytes = std::size_t(w.pixelBytes) * std::size_t(box.width());
        Parallel::forEachRow(box.y0, box.y1, [&](int y) { std::memcpy(o.pixel(box.x0, y), w.pixel(box.x0, y), bytes); });
        return true;
    }

private:
    OpAdapter child_;  // a slot by identifier: nothing is registered under it
    kit::Child<ops::ColorCorrect> colorCorrect_;  // eight parameters the user's, the rest at their defaults
};

kit::Registration<TemplateOperator> const registration("Template", caps::kEngines);

}  // namespace
}  // namespace fxx::op_template
