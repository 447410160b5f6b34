// "null": hands its input on as its output, the same image (none when the input gives none).
#include "framework/Filter.h"

namespace fxx::op_null {
namespace {

struct Params {};

class NullOperator : public kit::Filter<NullOperator, Params> {
public:
    static constexpr char kName[] = "null";
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output("output", "Output")};

    bool identity(Params const&, OutputContext const&) const { return true; }
    void render(kit::Frame<Params> const&) const {}
};

kit::Registration<NullOperator> const registration("Null", caps::kBlock);

}  // namespace
}  // namespace fxx::op_null
