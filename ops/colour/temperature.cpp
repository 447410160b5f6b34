// "temperature": the colour engine ("colorEngine" child) narrowed to colour temperature,
// cyan/magenta and brightness in its master correction and its shadows, midtones and highlights
// bands, with the bands' positions and widths. The child's groups and those eighteen parameters
// are shown as this operator's own, unchanged; every other setting of the child stays neutral.
// Each output ("output", and the bands' mattes "shadows", "midtones", "highlights") is the
// child's output of the same name, over the request as the child makes it.
#include "framework/Filter.h"
#include "framework/Child.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_temperature {
namespace {

struct Params {};

class TemperatureOperator : public kit::Op<TemperatureOperator, Params> {
public:
    static constexpr char kName[] = "temperature";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("shadows", "Shadows"),
        kit::output("midtones", "Midtones"),
        kit::output("highlights", "Highlights"),
        kit::children(),
    };

    void initChildren(InitContext& ctx) {
        static char const* const params[] = {
            "master.temperature",     "master.cyanMagenta",    "master.brightness",   "shadows.pos",
            "shadows.range",          "shadows.temperature",   "shadows.cyanMagenta", "shadows.brightness",
            "midtones.pos",           "midtones.range",        "midtones.temperature", "midtones.cyanMagenta",
            "midtones.brightness",    "highlights.pos",        "highlights.range",    "highlights.temperature",
            "highlights.cyanMagenta", "highlights.brightness",
        };
        colorEngine_.adapter().groups().params(params, std::int32_t(std::size(params)));
        colorEngine_.init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return colorEngine_(in).prepareOp(output, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        colorEngine_(in).input(ctx.image).run(output, ctx);
        return true;
    }

private:
    kit::Child<ops::ColorEngine> colorEngine_;
};

kit::Registration<TemperatureOperator> const registration("Temperature", caps::kBlock);

}  // namespace
}  // namespace fxx::op_temperature
