// "test": the blur child's result at size "softness", with input and parameter read under the
// instance identifier; the conformance table.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::test_test {
namespace {

using test::ImagePtr;
using test::Request;

// Inputs and parameters by identifier.
class Named : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const& id, Operator::EvalContext& ctx) const override {
        // Lookup is by the full identifier, so an operator that leaves out its instance prefix
        // gets a null image here and an empty Value from getParam.
        auto const it = images.find(id);
        ctx.image = it == images.end() ? nullptr : it->second;
    }
    Value getParam(ID const& id, double) const override {
        auto const it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
    std::map<ID, ImagePtr> images;
    std::map<ID, Value> values;
};

// An empty instance means that the input and the parameter are looked up under their bare names.
struct Case {
    char const* name;
    char const* instance;
    Value softness;  // unset: the default 40
    float size;      // what the blur is to be given
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class TestBlur : public ::testing::TestWithParam<Case> {};

TEST_P(TestBlur, IsTheBlurAtItsSoftness) {
    Case const& c = GetParam();
    Size const frame{160, 90};
    ImagePtr const input = test::picture(frame, 7);
    auto cpu = test::cpuEngine();
    // The operator is created and called directly, so that each case can choose the instance
    // identifier; the smart pointer releases it at the end of the test.
    boost::intrusive_ptr<Operator> op(Operator::create("test", ID(c.instance)));
    ASSERT_TRUE(op);
    test::RecordingInitContext declared;
    ASSERT_TRUE(op->init(declared));
    // The instance t1 leads to t1.input and t1.softness; an empty instance adds no dot.
    std::string const prefix = *c.instance ? std::string(c.instance) + "." : std::string();
    Named in;
    in.images[ID((prefix + "input").c_str())] = input;
    // An unset softness stays out of the map. The operator then reads an empty Value and has to
    // fall back on its default, which the first case expects to be 40.
    if (!c.softness.empty()) in.values[ID((prefix + "softness").c_str())] = c.softness;
    Operator::EvalContext ctx;
    // The context holds a plain pointer to the engine. The engine is declared earlier in the test,
    // so it is destroyed after the context.
    ctx.output = test::outputContext(Request::whole(frame), cpu.get());
    EXPECT_TRUE(op->eval(ID("output"), in, ctx));
    ASSERT_TRUE(ctx.image);
    test::Harness blur("blur");
    blur.param("size", Value(c.size)).input("input", input);
    ImagePtr const want = blur.eval(Request::whole(frame), *cpu).image;
    // No tolerance is allowed: the operator must give the very values of a blur at this size. The
    // download makes its image readable for the comparison.
    EXPECT_EQ(test::maxDifference(*cpu->download(ctx.image), *want, want->dod), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TestBlur,
                         ::testing::Values(Case{"defaultSoftness", "", Value(), 40},
                                           Case{"softness12", "", Value(12.0), 12},
                                           Case{"softness0", "", Value(0.0), 0},
                                           Case{"underItsInstance", "t1", Value(25.0), 25}));

int const conformance =
    test::addConformance({"test", {{"defaults", {}}, {"soft", {{"softness", Value(90.0)}}}}, {{"input"}}, 1e-5});

}  // namespace
}  // namespace fxx::test_test
