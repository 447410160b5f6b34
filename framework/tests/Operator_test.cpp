#include "framework/Operator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "framework/OperatorManager.h"
#include "core/ProgressManager.h"
#include "image/Image.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::Operator_test {
namespace {

// A function-local static, built on first use. Blur operators released by other tests write here
// too, so entries pile up across tests.
std::vector<std::string>& journal() {
    static std::vector<std::string> entries;
    return entries;
}

// A single-input filter with grouped parameters; eval hands its input through.
class TestBlur : public FilterOperator {
public:
    static Operator* create() { return new TestBlur; }
    // The id can still be read here because base class members are destroyed only after this body
    // has run.
    ~TestBlur() override { journal().push_back("~TestBlur " + id.str()); }

    // Declares parameters only: the input and output ports come from FilterOperator's init, which
    // adds them before calling this.
    void initParameters(InitContext& ctx) override {
        ctx.addParameter(ID("radius"), ParamDef(5.0f, 0.0f, 100.0f));
        // The group adds no prefix to what it holds. Parameters carry their full identifier, and
        // membership comes only from lying between beginGroup and endGroup.
        ctx.beginGroup(ID("quality"), String("Quality"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("quality.iterations"), ParamDef(3, 1, 8));
        ctx.endGroup();
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        // The input is evaluated into a context of its own that carries the same output settings,
        // and only the image is handed back. An input without an image leaves null, so eval
        // returns false.
        EvalContext input;
        input.output = ctx.output;
        in.eval(ID("input"), input);
        ctx.image = input.image;
        return ctx.image != nullptr;
    }
    void cleanup() override { journal().push_back("cleanup " + id.str()); }
};

// A generator: an output only, parameters in nested groups, an unbounded domain.
class TestGradient : public Operator {
public:
    static Operator* create() { return new TestGradient; }

    bool init(InitContext& ctx) override {
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        ctx.addInput(ID("matte"), PortDef::alpha(String()).setLabel(String("Matte")).setOptional(true));
        ctx.beginGroup(ID("gradient"), String("Gradient"), InitContext::kGroup_Open);
        ctx.addParameter(ID("gradient.amount"), ParamDef::percent(50.0f));
        // The unsigned default picks the enum form of ParamDef. It is an index into the list, so 1
        // means "Radial".
        ctx.addParameter(ID("gradient.shape"), ParamDef(1u, StringList{"Linear", "Radial", "Conical"}));
        ctx.beginGroup(ID("gradient.colors"), String("Colors"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("gradient.colors.start"), ParamDef::color(Pixel{0, 0, 0, 1}));
        // Changed as a local copy first, because flags and label have to be set before the
        // definition is handed to addParameter.
        ParamDef end = ParamDef::color(Pixel{1, 1, 1, 1});
        end.flags |= ParamDef::kFlag_ReportChanges;
        end.label = "End Color";
        ctx.addParameter(ID("gradient.colors.end"), end);
        ctx.endGroup();
        // Closes the outer group. The center parameter comes after this and therefore belongs to
        // no group.
        ctx.endGroup();
        ctx.addParameter(ID("center"), ParamDef::point(Point2D{0.5f, 0.5f}));
        ctx.setValue(ID("gradient.amount"), Value(75.0f));
        ctx.connect(ID("matte"), ID("output"));
        return true;
    }
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        // Must be set before the base call, whose result depends on the domain: an empty one makes
        // prepare return false.
        out.dod = Box::infiniteBox();
        return Operator::prepare(output, in, out);
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        // Both parameters are read before anything is tested, so each eval makes exactly two
        // reads, even when it then stops.
        float amount = in.getParam(ID("gradient.amount")).toFloat();
        std::int32_t shape = in.getEnum(ID("gradient.shape"), StringList{"Linear", "Radial", "Conical"});
        // An unknown shape name arrives as -1 from this form of getEnum and is refused here.
        if (amount <= 0 || shape < 0 || ctx.aborted()) return false;
        ctx.image = new Image;
        return true;
    }
};

Operator::Definition const blurDefinition(ID("testBlur"), String("Test Blur"), &TestBlur::create, 0x4000003);
Operator::Definition const gradientDefinition(ID("testGradient"), String("Test Gradient"), &TestGradient::create, 0x3);

// An input context over a table of parameter values, a current time, input images and domains; it
// records every question it is asked.
class TableInputContext : public Operator::InputContext {
public:
    // An input without a table entry leaves out.dod as the caller had it.
    void prepare(ID const& input, Operator::OutputContext& out) const override {
        asked.push_back("prepare " + input.str());
        auto it = dods.find(input);
        if (it != dods.end()) out.dod = it->second;
    }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        asked.push_back("eval " + input.str());
        auto it = images.find(input);
        ctx.image = it == images.end() ? nullptr : it->second;
    }
    // Records the time exactly as asked, before kCurrentTime is replaced by now, so tests can see
    // the marker itself. A function entry takes precedence over a plain value, and an identifier
    // in neither table gives an empty Value.
    Value getParam(ID const& id, double time) const override {
        times.push_back(time);
        asked.push_back("getParam " + id.str());
        double t = time == kCurrentTime ? now : time;
        if (auto f = functions.find(id); f != functions.end()) return Value(f->second(t));
        auto it = params.find(id);
        return it == params.end() ? Value() : it->second;
    }
    // Answers with a default box whatever the dods table holds; only the question is of interest.
    Box getDOD(ID const& input, double) const override {
        asked.push_back("getDOD " + input.str());
        return Box();
    }
    bool outputDodResizingEnabled() const override { return true; }
    // A steady context says that its table's values are the same at every time.
    bool paramVaries(ID const& id) const override { return !steady || functions.count(id) > 0; }

    // While false, paramVaries answers true for every parameter, so integration has to go step by
    // step.
    bool steady = false;
    double now = 0;
    ValueMap params;
    std::map<ID, float (*)(double)> functions;
    std::map<ID, boost::intrusive_ptr<Image>> images;
    std::map<ID, Box> dods;
    // Mutable because the context's methods are const and still have to record their calls.
    mutable std::vector<std::string> asked;
    mutable std::vector<double> times;
};

struct FixedProgress : ProgressManager {
    bool aborted() const override { return stop; }
    bool stop = false;
};

// A host whose flag word can be changed between calls and which supports feature 5 alone.
struct TestHost : Host {
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return word; }
    bool supports(std::int32_t feature) const override { return feature == 5; }
    std::int32_t integerInfo() const override { return -1; }
    std::uint32_t word = 0;
};

TEST(Operator, CreatedByIdentifierAndInitialised) {
    boost::intrusive_ptr<Operator> gradient(Operator::create("testGradient"));
    ASSERT_TRUE(gradient);
    EXPECT_NE(dynamic_cast<TestGradient*>(gradient.get()), nullptr);
    test::RecordingInitContext ctx;
    EXPECT_TRUE(gradient->init(ctx));
    // The digit after a group's label is its mode: 0 for open, 1 for collapsed. The order matches
    // the calls in TestGradient::init one for one.
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{
                                  "addOutput output",
                                  "addInput matte",
                                  "beginGroup gradient Gradient 0",
                                  "addParameter gradient.amount",
                                  "addParameter gradient.shape",
                                  "beginGroup gradient.colors Colors 1",
                                  "addParameter gradient.colors.start",
                                  "addParameter gradient.colors.end",
                                  "endGroup",
                                  "endGroup",
                                  "addParameter center",
                                  "setValue gradient.amount 75.000000",
                                  "connect matte output",
                              }));
    EXPECT_EQ(ctx.openGroups(), 0u);

    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].definition.channelMask, std::uint32_t(Image::kChannelMask_A));
    EXPECT_EQ(ctx.inputs[0].definition.label, "Matte");
    EXPECT_TRUE(ctx.inputs[0].definition.isOptional());
    EXPECT_EQ(ctx.outputs[0].definition.channelMask, std::uint32_t(Image::kChannelMask_RGBA));

    auto const* amount = ctx.parameter(ID("gradient.amount"));
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->groups, (std::vector<ID>{ID("gradient")}));
    EXPECT_EQ(amount->definition.type, ParamDef::kType_Float);
    EXPECT_EQ(amount->definition.flags, ParamDef::kFlag_Percent);
    EXPECT_EQ(amount->definition.sliderMax.toFloat(), 1.0f);

    auto const* shape = ctx.parameter(ID("gradient.shape"));
    EXPECT_EQ(shape->definition.type, ParamDef::kType_Enum);
    EXPECT_EQ(shape->definition.items, (StringList{"Linear", "Radial", "Conical"}));
    EXPECT_EQ(shape->definition.defaultValue.toInt(), 1);
    // TestGradient sets no flags on this parameter, so the flag comes from the enum form of
    // ParamDef.
    EXPECT_EQ(shape->definition.flags, ParamDef::kFlag_NotAnimatable);

    auto const* end = ctx.parameter(ID("gradient.colors.end"));
    // Enclosing groups are listed from the outermost inwards.
    EXPECT_EQ(end->groups, (std::vector<ID>{ID("gradient"), ID("gradient.colors")}));
    EXPECT_EQ(end->definition.label, "End Color");
    EXPECT_EQ(end->definition.flags, ParamDef::kFlag_ReportChanges);
    EXPECT_TRUE(ctx.parameter(ID("center"))->groups.empty());

    ASSERT_EQ(ctx.groups.size(), 2u);
    EXPECT_EQ(ctx.groups[1].mode, Operator::InitContext::kGroup_Collapsed);
    EXPECT_EQ(ctx.groups[1].parents, (std::vector<ID>{ID("gradient")}));
}

TEST(Operator, FilterDeclaresItsPortsBeforeItsParameters) {
    boost::intrusive_ptr<Operator> blur(Operator::create("testBlur"));
    test::RecordingInitContext ctx;
    blur->init(ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"addInput input", "addOutput output", "addParameter radius",
                                                        "beginGroup quality Quality 1", "addParameter quality.iterations",
                                                        "endGroup"}));
    EXPECT_EQ(ctx.inputs[0].definition.label, "Input");
    EXPECT_EQ(ctx.inputs[0].definition.channelMask, 15u);
    EXPECT_EQ(ctx.outputs[0].definition.label, "Output");
    EXPECT_EQ(ctx.outputs[0].definition.channelMask, 15u);
    auto const* iterations = ctx.parameter(ID("quality.iterations"));
    // The three integers of ParamDef(3, 1, 8) are the default, the lower and the upper end, in
    // that order.
    EXPECT_EQ(iterations->definition.sliderMin.toInt(), 1);
    EXPECT_EQ(iterations->definition.sliderMax.toInt(), 8);
}

TEST(Operator, PrepareAndEvalWithFrameworkDefaults) {
    boost::intrusive_ptr<Operator> gradient(Operator::create("testGradient"));
    TableInputContext in;
    // Differs from the kCurrentTime marker, so the time checks below would notice if the current
    // time had been put in its place.
    in.now = 12;
    in.params[ID("gradient.amount")] = Value(40.0f);
    in.params[ID("gradient.shape")] = Value("Conical");

    Operator::OutputContext out;
    // A fresh context has an empty domain, so prepare succeeds below only because the gradient
    // sets one.
    EXPECT_TRUE(out.dod.isEmpty());
    EXPECT_EQ(out.downsample, (Point2D{1, 1}));
    EXPECT_EQ(out.field, Operator::OutputContext::kField_None);
    out.roi = Box(0, 0, 64, 32);
    EXPECT_TRUE(gradient->prepare(ID("output"), in, out));
    EXPECT_TRUE(out.dod.isInfinite());
    // TestGradient has no computeROI of its own, so this is the base answer: the requested region,
    // unchanged.
    EXPECT_EQ(gradient->computeROI(ID("matte"), in, out), Box(0, 0, 64, 32));

    Operator::EvalContext ctx;
    // Carries what prepare filled in over to evaluation, as eval sees only the EvalContext.
    ctx.output = out;
    EXPECT_FALSE(ctx.aborted());
    EXPECT_TRUE(gradient->eval(ID("output"), in, ctx));
    EXPECT_TRUE(ctx.image);
    // Reads without a time ask for the current one: the smallest positive normal double.
    ASSERT_EQ(in.times.size(), 2u);
    for (double t : in.times) {
        EXPECT_EQ(t, std::numeric_limits<double>::min());
        EXPECT_EQ(t, 2.2250738585072014e-308);
    }

    FixedProgress progress;
    progress.stop = true;
    Operator::EvalContext stopped;
    // Without a progress manager aborted() is false, as checked above; with one, it follows the
    // manager's answer.
    stopped.progress = &progress;
    EXPECT_TRUE(stopped.aborted());
    // Amount 40 and shape index 2 are both acceptable, so the abort alone accounts for the false
    // result.
    EXPECT_FALSE(gradient->eval(ID("output"), in, stopped));
}

TEST(Operator, FilterTakesItsInputsDomainAndImage) {
    boost::intrusive_ptr<Operator> blur(Operator::create("testBlur"));
    TableInputContext in;
    boost::intrusive_ptr<Image> source(new Image);
    in.images[ID("input")] = source;
    in.dods[ID("input")] = Box(0, 0, 100, 50);
    Operator::OutputContext out;
    EXPECT_TRUE(blur->prepare(ID("output"), in, out));
    EXPECT_EQ(out.dod, Box(0, 0, 100, 50));
    Operator::EvalContext ctx;
    EXPECT_TRUE(blur->eval(ID("output"), in, ctx));
    EXPECT_EQ(ctx.image, source);
    // A box without width is empty even though its height is 50. The domain left in out by the
    // first call does not help, because the filter takes its input's domain anew each time.
    in.dods[ID("input")] = Box(0, 0, 0, 50);
    EXPECT_FALSE(blur->prepare(ID("output"), in, out));
    EXPECT_EQ(in.asked.front(), "prepare input");
}

TEST(Operator, BasePrepareAndEval) {
    Operator base;
    TableInputContext in;
    Operator::OutputContext out;
    out.dod = Box(0, 0, 0, 10);
    EXPECT_FALSE(base.prepare(ID("output"), in, out));
    out.dod = Box(5, 5, 6, 6);
    EXPECT_TRUE(base.prepare(ID("output"), in, out));
    Operator::EvalContext ctx;
    // The base class makes no image, so an operator that does not override eval reports failure.
    EXPECT_FALSE(base.eval(ID("output"), in, ctx));
    test::RecordingInitContext init;
    EXPECT_TRUE(base.init(init));
    EXPECT_TRUE(init.transcript.empty());
    EXPECT_EQ(base.uiDef(), nullptr);
}

// Whole steps have weight 1 and the final read, made at the end time itself, has the remaining
// weight. For time 2.5 at 50 percent that is 0.5 + 0.5 + 0.5 * 0.5 = 1.25, read at 0, 1 and 2.5.
// For time 3 the last read is at 3, not 2, with full weight. The rate then scales the sum: 1.5 /
// 25 = 0.06 per second, and 1.5 * 30 / 60 = 0.75 per thirtieth. A time of zero or less gives 0
// without a read.
TEST(Operator, IntegratePercentParam) {
    struct Case {
        double time;
        Operator::InputContext::IntegrationRate rate;
        double frameRate;
        double expected;
        std::vector<double> readAt;
    } cases[] = {
        {3, Operator::InputContext::kRate_PerFrame, 0, 1.5, {0, 1, 3}},
        {2.5, Operator::InputContext::kRate_PerFrame, 0, 1.25, {0, 1, 2.5}},
        {0, Operator::InputContext::kRate_PerFrame, 0, 0, {}},
        {-2, Operator::InputContext::kRate_PerFrame, 0, 0, {}},
        {3, Operator::InputContext::kRate_PerSecond, 25, 0.06, {0, 1, 3}},
        {3, Operator::InputContext::kRate_PerThirtiethSecond, 60, 0.75, {0, 1, 3}},
        {3, Operator::InputContext::kRate_PerSecond, 0, 0, {}},  // no frame rate, no time scale
    };
    for (auto const& c : cases) {
        // A new context for each case, so that times holds only the reads of that case.
        TableInputContext in;
        in.params[ID("speed")] = Value(50);  // an integer value is read as a float
        Operator::OutputContext out;
        out.time = c.time;
        out.frameRate = c.frameRate;
        EXPECT_NEAR(in.integratePercentParam(ID("speed"), out, c.rate), c.expected, 1e-6) << c.time << " " << c.rate;
        // Compares the sample times exactly: another way of stepping could give the same sum for a
        // constant and still be wrong for a varying one.
        EXPECT_EQ(in.times, c.readAt) << c.time << " " << c.rate;
    }
    // A varying parameter: the sum of its samples at whole frames, the last one weighted.
    TableInputContext ramp;
    ramp.functions[ID("speed")] = [](double t) { return float(10 * t); };
    Operator::OutputContext out;
    out.time = 4.5;
    // The samples at frames 0 to 3 give 0.6, and the sample at 4.5 adds half of 0.45, together
    // 0.825.
    double reference = 0.01 * (0 + 10 + 20 + 30) + 0.5 * 0.01 * 45;
    EXPECT_NEAR(ramp.integratePercentParam(ID("speed"), out, Operator::InputContext::kRate_PerFrame), reference, 1e-6);
}

// A value the context says is the same at every time is integrated in closed form: the sum of the
// steps (read one by one from a context that cannot tell) up to rounding, and at any frame with
// one read.
TEST(Operator, IntegratePercentParamOfASteadyValueTakesItsClosedForm) {
    using IC = Operator::InputContext;
    struct Case {
        double time, frameRate;
        IC::IntegrationRate rate;
        float speed;
    } cases[] = {
        {0, 25, IC::kRate_PerFrame, 50},       {0.5, 25, IC::kRate_PerFrame, 50},     {1, 25, IC::kRate_PerFrame, 37.3f},
        {1.25, 30, IC::kRate_PerSecond, 12.5f}, {7, 24, IC::kRate_PerThirtiethSecond, 25},
        {99.75, 29.97, IC::kRate_PerSecond, -3.1f}, {1234, 60, IC::kRate_PerThirtiethSecond, 100},
        {-3, 25, IC::kRate_PerFrame, 50},       {4321.5, 25, IC::kRate_PerFrame, 0.7f},
    };
    for (auto const& c : cases) {
        Operator::OutputContext out;
        out.time = c.time;
        out.frameRate = c.frameRate;
        // Same value in both, but only the second context says it does not vary, so the two calls
        // take different paths to one result.
        TableInputContext stepped, steady;
        stepped.params[ID("speed")] = steady.params[ID("speed")] = Value(c.speed);
        steady.steady = true;
        double const reference = stepped.integratePercentParam(ID("speed"), out, c.rate);
        double const closed = steady.integratePercentParam(ID("speed"), out, c.rate);
        // The tolerance grows with the result but never drops below 1e-12. At time 1234 the result
        // is 617, which allows about 6e-10 of rounding from the long sum.
        EXPECT_NEAR(closed, reference, 1e-12 * std::max(1.0, std::abs(reference))) << c.time;
        // At most one rather than exactly one, since times of zero or less need no read.
        EXPECT_LE(steady.times.size(), 1u) << c.time;
    }
    // Far frames: one read, and the steps' value times the time.
    TableInputContext steady;
    steady.steady = true;
    steady.params[ID("speed")] = Value(25.0f);
    Operator::OutputContext out;
    // Two to the power of 31, one more than a signed 32-bit frame count can hold and far too many
    // steps to read singly. The expected result is 0.25 * 2147483648 = 536870912.
    out.time = 2147483648.0;
    EXPECT_NEAR(steady.integratePercentParam(ID("speed"), out, IC::kRate_PerFrame), 0.25 * out.time, 1e-3);
    EXPECT_EQ(steady.times.size(), 1u);
    // A varying value is still read step by step, even in a steady context.
    steady.functions[ID("speed")] = [](double t) { return float(10 * t); };
    out.time = 4.5;
    EXPECT_NEAR(steady.integratePercentParam(ID("speed"), out, IC::kRate_PerFrame),
                0.01 * (0 + 10 + 20 + 30) + 0.5 * 0.01 * 45, 1e-6);
}

TEST(Operator, PrepareCopyLeavesTheCallersContext) {
    TableInputContext in;
    in.dods[ID("matte")] = Box(1, 2, 3, 4);
    Operator::OutputContext out;
    out.dod = Box(0, 0, 10, 10);
    out.roi = Box(0, 0, 5, 5);
    out.time = 7;
    // The input is asked through a copy, so the domain the table gives for matte never reaches
    // out.
    in.prepareCopy(ID("matte"), out);
    EXPECT_EQ(out.dod, Box(0, 0, 10, 10));
    EXPECT_EQ(out.roi, Box(0, 0, 5, 5));
    EXPECT_EQ(out.time, 7);
    EXPECT_EQ(in.asked, (std::vector<std::string>{"prepare matte"}));
}

TEST(Operator, GetEnumForms) {
    StringList items{"Red", "Green", "Blue"};
    char const* array[] = {"Red", "Green", "Blue"};
    TableInputContext in;
    in.params[ID("blue")] = Value("Blue");
    in.params[ID("cyan")] = Value("Cyan");
    in.params[ID("seven")] = Value(7);
    EXPECT_EQ(in.getEnum(ID("blue"), items), 2);
    // An unknown name gives -1 in the list form but 0 in the array form below, where it looks just
    // like the first item. Code that must notice an unknown name needs the list form.
    EXPECT_EQ(in.getEnum(ID("cyan"), items), -1);
    EXPECT_EQ(in.getEnum(ID("cyan"), array, 3), 0);
    // A number is passed through without a range check: 7 comes back although the list has three
    // items.
    EXPECT_EQ(in.getEnum(ID("seven"), items), 7);
    EXPECT_EQ(in.getEnum(ID("missing"), items), 0);
    // The optional last argument is the time, and it reaches getParam unchanged.
    EXPECT_EQ(in.getEnum(ID("blue"), array, 3, 4.0), 2);
    EXPECT_EQ(in.times.back(), 4.0);
}

TEST(Operator, ScopedInitContextDelegate) {
    TestHost host;
    test::RecordingInitContext inner;
    inner.hostPtr = &host;
    inner.level = 2;
    inner.child = true;
    // Puts "glow." before parameter and port identifiers, including both ends of a connection, and
    // passes the calls on to inner.
    Operator::ScopedInitContextDelegate glow(ID("glow"), inner);
    glow.addParameter(ID("amount"), ParamDef(1.0f))
        .addInput(ID("input"), PortDef::rgba())
        .addOutput(ID("output"), PortDef::rgba())
        .setValue(ID("amount"), Value(2.0f))
        .connect(ID("a"), ID("b"))
        .beginGroup(ID("group"), String("Group"), Operator::InitContext::kGroup_Open)
        .endGroup();
    // The group calls are absent because a delegate drops them unless child groups are enabled.
    EXPECT_EQ(inner.transcript, (std::vector<std::string>{"addParameter glow.amount", "addInput glow.input",
                                                          "addOutput glow.output", "setValue glow.amount 2.000000",
                                                          "connect glow.a glow.b"}));
    // Once enabled, groups are forwarded too, and their identifiers get the same prefix.
    glow.enableChildGroups(true).beginGroup(ID("group"), String("Group"), Operator::InitContext::kGroup_Collapsed);
    glow.endGroup();
    EXPECT_EQ(inner.transcript.back(), "endGroup");
    EXPECT_EQ(inner.groups.back().id, "glow.group");
    EXPECT_EQ(glow.host(), &host);
    EXPECT_EQ(glow.logLevel(), 2);
    EXPECT_FALSE(glow.isChild());  // not forwarded

    test::RecordingInitContext plain;
    // An empty scope adds neither a prefix nor a dot.
    Operator::ScopedInitContextDelegate unscoped(ID(), plain, true);
    unscoped.addParameter(ID("amount"), ParamDef(1.0f));
    EXPECT_EQ(plain.transcript, (std::vector<std::string>{"addParameter amount"}));
}

TEST(Operator, ScopedInputContextDelegate) {
    TableInputContext inner;
    inner.params[ID("glow.amount")] = Value(3);
    // A decoy: a lookup that lost its prefix would find 9 instead of 3.
    inner.params[ID("amount")] = Value(9);
    Operator::ScopedInputContextDelegate glow(ID("glow"), inner);
    EXPECT_EQ(glow.getParam(ID("amount")).toInt(), 3);
    glow.getDOD(ID("input"));
    Operator::OutputContext out;
    glow.prepare(ID("input"), out);
    Operator::EvalContext ctx;
    glow.eval(ID("input"), ctx);
    // Shows which calls carry the scope: parameters, prepare and eval do, whereas getDOD passes
    // its identifier as given.
    EXPECT_EQ(inner.asked,
              (std::vector<std::string>{"getParam glow.amount", "getDOD input", "prepare glow.input", "eval glow.input"}));
    EXPECT_FALSE(glow.hostTransitionEnabled());
    EXPECT_TRUE(glow.outputDodResizingEnabled());
}

TEST(Operator, ChildrenAndNodes) {
    // Invented addresses, usable only because nodes are stored and compared here. Reading through
    // one would crash the test.
    auto* fakeNode = reinterpret_cast<Node*>(0x1000);
    auto* otherNode = reinterpret_cast<Node*>(0x2000);
    boost::intrusive_ptr<Operator> parent(new Operator(ID("parent")));
    boost::intrusive_ptr<Operator> first(new Operator(ID("blur")));
    boost::intrusive_ptr<Operator> second(new Operator(ID("blur")));
    boost::intrusive_ptr<Operator> grandchild(new Operator(ID("inner")));
    first->addChild(grandchild);
    EXPECT_EQ(parent->addChild(first), first);
    parent->addChild(second);
    // Two children share this identifier, and the one added first is found.
    EXPECT_EQ(parent->child(ID("blur")), first);
    EXPECT_FALSE(parent->child(ID("none")));
    // One reference is held by this test and one by the parent's list.
    EXPECT_EQ(first->referenceCount(), 2);

    parent->setNode(fakeNode);
    // setNode goes down the whole tree, so the grandchild is reached through first.
    EXPECT_EQ(grandchild->node, fakeNode);
    EXPECT_EQ(second->node, fakeNode);
    boost::intrusive_ptr<Operator> late(new Operator(ID("late")));
    // The new operator is handed over directly, and the parent's list ends up as its only owner.
    late->addChild(new Operator(ID("lateChild")));
    // Has to come before late is added: addChild gives the newcomer the node its parent has at
    // that moment.
    parent->setNode(otherNode);
    parent->addChild(late);
    EXPECT_EQ(late->node, otherNode);
    EXPECT_EQ(late->children[0]->node, nullptr);  // addChild does not reach grandchildren
}

TEST(Operator, LastReleaseCleansUpThenDeletesChildrenLastToFirst) {
    journal().clear();
    {
        boost::intrusive_ptr<Operator> parent(Operator::create("testBlur", ID("parent")));
        // The parent holds the only lasting references to a and b, so the end of the block
        // releases all three operators.
        parent->addChild(Operator::create("testBlur", ID("a")));
        parent->addChild(Operator::create("testBlur", ID("b")));
    }
    // For each operator cleanup comes before the destructor, while the object is still a complete
    // TestBlur and the override can be reached. The children go only after the parent's own
    // destructor body has run.
    EXPECT_EQ(journal(), (std::vector<std::string>{"cleanup parent", "~TestBlur parent", "cleanup b", "~TestBlur b",
                                                   "cleanup a", "~TestBlur a"}));
}

TEST(Operator, EvalContextCopiesShareReferences) {
    boost::intrusive_ptr<Image> image(new Image);
    {
        Operator::EvalContext a;
        a.image = image;
        a.output.time = 3;
        Operator::EvalContext b = a;
        EXPECT_EQ(b.image, image);
        EXPECT_EQ(b.output.time, 3);
        // Three holders: the local pointer, a and b.
        EXPECT_EQ(image->referenceCount(), 3);
        Operator::EvalContext c;
        // The move hands b's reference to c, so the count stays at 3; a copy would have made it 4.
        c = std::move(b);
        EXPECT_EQ(image->referenceCount(), 3);
    }
    EXPECT_EQ(image->referenceCount(), 1);
}

TEST(Operator, CopyHostFlags) {
    TestHost host;
    host.word = 0x18 | 0x1;  // bits 3 and 4
    Operator::OutputContext out;
    out.flags = 0x100;
    out.copyHostFlags();  // no host: unchanged
    EXPECT_EQ(out.flags, 0x100u);
    out.host = &host;
    out.copyHostFlags();
    // Host bits 3 and 4 land in bits 0 and 1: 0x18 becomes 0x3 and joins the 0x100 already there.
    // Bit 0 of the host word is not carried over.
    EXPECT_EQ(out.flags, 0x103u);
    host.word = 0x8;
    out.copyHostFlags();
    // Copying clears as well as sets: bit 4 is now off in the host word, so bit 1 goes and 0x103
    // becomes 0x101.
    EXPECT_EQ(out.flags, 0x101u);
    host.word = 0x1;
    out.copyHostFlags();
    EXPECT_EQ(out.flags, 0x100u);
}

// TestHost overrides neither resolvePath, getSuite nor optionalInfo, so these are the base
// answers: the path comes back with its variable unexpanded, and the other two are empty.
// hasFeature follows the supports override, which accepts only 5.
TEST(Host, BaseAnswers) {
    TestHost host;
    EXPECT_EQ(host.resolvePath(String("$(IMAGES)/a.png")), "$(IMAGES)/a.png");
    EXPECT_EQ(host.getSuite("anything"), nullptr);
    EXPECT_FALSE(host.optionalInfo().has_value());
    EXPECT_TRUE(host.hasFeature(5));
    EXPECT_FALSE(host.hasFeature(0));
}

}  // namespace
}  // namespace fxx::Operator_test
