// "pulsewindHosted" (Pulsewind Hosted): the Pulsewind group "_br" as an operator of its own. It
// declares the group exactly as the adaptor declares it for an effect (audio/PulsewindAdaptor.h),
// with "Unused" as the only item of the apply menus, and renders nothing: its output is left as it
// is. Its identifier is also the owner under which the host layer keeps the group's stable
// identifiers (base 3001) for every effect that carries Pulsewind. Its UI definition switches
// nothing.
#include "audio/PulsewindAdaptor.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"

namespace fxx::op_pulsewindHosted {
namespace {

struct Params {};

class PulsewindHostedOperator : public kit::Op<PulsewindHostedOperator, Params> {
public:
    static constexpr char kName[] = "pulsewindHosted";
    static inline kit::Decl<Params> const kDecl{kit::children()};

    // A temporary adaptor declares the group; it and its children go before init returns.
    void initChildren(InitContext& ctx) { PulsewindAdaptor().init(ctx, StringList()); }

    UiDefinition const* uiDef() const override {
        static UiDefinition const def;
        return &def;
    }

    bool eval(ID const&, InputContext const&, EvalContext&) const override { return true; }
};

kit::Registration<PulsewindHostedOperator> const registration("Pulsewind Hosted", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pulsewindHosted
