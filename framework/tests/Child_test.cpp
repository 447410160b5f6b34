// Typed children (kit::Child) and the composed family base (kit::Composite): a pass writes every
// Params field through the child's own table, forwarded parameters keep the user's values, a Params
// struct whose defaults drift from the declarations is refused, and the base's prologue (no input,
// hand on, the region) holds for a composed leaf.
#include "framework/Composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "framework/PixelRows.h"
#include "tests/support/Cases.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::Child_test {
namespace {

// What a parent sees of the probe child: its name and Params, no kit.
struct Gain {
    static constexpr char kName[] = "childGainProbe";
    enum class Mode { Multiply, Add };
    struct Params {
        float gain = 2;
        Mode mode = Mode::Multiply;
        Point2D size{3, 4};
    };
};

// The gain probes' rows.
kit::Decl<Gain::Params> const& gainRows() {
    using Params = Gain::Params;
    static kit::Decl<Params> const rows{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("gain", ParamDef(2.0f, 0.0f, 10.0f), &Params::gain),
        kit::param("mode", kit::menu(Gain::Mode::Multiply, {"Multiply", "Add"}), &Params::mode),
        kit::param("size", ParamDef::point(Point2D{3, 4}), &Params::size),
    };
    return rows;
}

// out = in x gain (Multiply) or in + gain (Add), colour and alpha alike.
class GainOperator : public kit::Filter<GainOperator, Gain::Params> {
public:
    static constexpr auto& kName = Gain::kName;
    static inline kit::Decl<Params> const& kDecl = gainRows();
    void cpu(kit::Frame<Params> const& f) const {
        float const g = f.p.gain;
        bool const add = f.p.mode == Gain::Mode::Add;
        kit::mapLayers(kName, *f.out, f.box,
                       [g, add](Pixel const& v) {
                           return add ? Pixel{v.r + g, v.g + g, v.b + g, v.a + g} : Pixel{v.r * g, v.g * g, v.b * g, v.a * g};
                       },
                       kit::pixelsOf(f.src));
    }
    void ocl(kit::Frame<Params> const&) const { fail("no kernel"); }
};
kit::Registration<GainOperator> const gainRegistration("Child Gain Probe", caps::kEngines);

// A block whose Params default (gain 1) is not its declared default (2).
struct Drifted {
    static constexpr char kName[] = "childDriftedProbe";
    struct Params {
        float gain = 1;
    };
};
class DriftedOperator : public kit::Filter<DriftedOperator, Drifted::Params> {
public:
    static constexpr auto& kName = Drifted::kName;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output(),
                                                kit::param("gain", ParamDef(2.0f, 0.0f, 10.0f), &Params::gain)};
    void render(kit::Frame<Params> const&) const {}
};
kit::Registration<DriftedOperator> const driftedRegistration("Child Drifted Probe", caps::kEngines);

// A composed leaf: the input through the gain child at "amount" (Add), then through a second gain
// child whose parameters the user sets under "look.", shown with a gain of 3.
struct ComposedParams {
    float amount = 0.5f;
    bool bypass = false;
};
class ComposedOperator : public kit::Composite<ComposedOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childComposedProbe";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(0.5f, 0.0f, 1.0f), &Params::amount),
        kit::param("bypass", ParamDef::boolean(false), &Params::bypass),
        kit::children(),
    };
    bool init(InitContext& ctx) override {
        kit::create(ctx, add_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) { look_.forward(ctx, {.gain = 3}); }
    bool handOn(Params const& p) const { return p.bypass; }
    void render(kit::Scene<Params> const& s) const {
        add_(s.in, {.gain = s.p.amount, .mode = Gain::Mode::Add}).input(s.src).run(s.ctx);
        look_(s.in, {.gain = 9}).input(s.ctx.image).run(s.ctx);  // the user's "look.gain" wins
    }

private:
    kit::Child<Gain> add_;
    kit::Child<Gain> look_{"look"};
};
kit::Registration<ComposedOperator> const composedRegistration("Child Composed Probe", caps::kEngines);

// The user's "look." values with the gain scaled by "amount" (a transition scaling a child by its
// peak): read through the child's table, one field changed, the rest the user's.
class ScaledOperator : public kit::Composite<ScaledOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childScaledProbe";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(0.5f, 0.0f, 1.0f), &Params::amount),
        kit::children(),
    };
    void initChildren(InitContext& ctx) { look_.forward(ctx, {.gain = 3}); }
    void render(kit::Scene<Params> const& s) const {
        Gain::Params g = look_.read(s.in);
        g.gain *= s.p.amount;
        look_.changed(s.in, g).input(s.src).run(s.ctx);
    }

private:
    kit::Child<Gain> look_{"look"};
};
kit::Registration<ScaledOperator> const scaledRegistration("Child Scaled Probe", caps::kEngines);

// Hands "output" on untouched while "bypass" is on, but still renders "plain"; reads two pixels
// around the request and keeps the request as it was asked (kKeepsRequest).
class PerOutputOperator : public kit::Composite<PerOutputOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childPerOutputProbe";
    static constexpr bool kKeepsRequest = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("plain", "Plain"),
        kit::param("amount", ParamDef(0.5f, 0.0f, 1.0f), &Params::amount),
        kit::param("bypass", ParamDef::boolean(false), &Params::bypass),
    };
    bool init(InitContext& ctx) override {
        kit::create(ctx, add_);
        return Composite::init(ctx);
    }
    bool handOn(Params const& p, ID const& output) const { return p.bypass && output == kit::kOutputId; }
    Box reads(Params const&, InputContext const&, Box const& roi, OutputContext const&) const { return roi.grown(2, 2); }
    void render(kit::Scene<Params> const& s) const {
        add_(s.in, {.gain = s.p.amount, .mode = Gain::Mode::Add}).input(s.src).run(s.ctx);
    }

private:
    kit::Child<Gain> add_;
};
kit::Registration<PerOutputOperator> const perOutputRegistration("Child Per Output Probe", caps::kEngines);

// Shows its gain child's "gain" as its own (a shown row): a parent sets the grandchild's gain
// through the shower's Params, the identifier written in the shower alone.
struct Shower {
    static constexpr char kName[] = "childShowerProbe";
    struct Params {
        float gain = 2;
    };
};
class ShowerOperator : public kit::Composite<ShowerOperator, Shower::Params> {
public:
    static constexpr auto& kName = Shower::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children(),
        kit::shown("gain", ParamDef(2.0f, 0.0f, 10.0f), &Params::gain),
    };
    void initChildren(InitContext& ctx) {
        gain_.adapter().params(StringList{String("gain")});
        gain_.init(ctx);
    }
    void render(kit::Scene<Params> const& s) const { gain_(s.in).input(s.src).run(s.ctx); }

private:
    kit::Child<Gain> gain_;
};
kit::Registration<ShowerOperator> const showerRegistration("Child Shower Probe", caps::kEngines);

class ShowerParentOperator : public kit::Composite<ShowerParentOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childShowerParentProbe";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(0.5f, 0.0f, 1.0f), &Params::amount),
    };
    bool init(InitContext& ctx) override {
        kit::create(ctx, shower_);
        return Composite::init(ctx);
    }
    void render(kit::Scene<Params> const& s) const { shower_(s.in, {.gain = s.p.amount * 4}).input(s.src).run(s.ctx); }

private:
    kit::Child<Shower> shower_;
};
kit::Registration<ShowerParentOperator> const showerParentRegistration("Child Shower Parent Probe", caps::kEngines);

// The gain child at "amount" (Add) created by the base from the leaf's innerChildren().
class InnerOperator : public kit::Composite<InnerOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childInnerProbe";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(0.5f, 0.0f, 1.0f), &Params::amount),
    };
    auto innerChildren() { return std::tie(add_); }
    void render(kit::Scene<Params> const& s) const {
        add_(s.in, {.gain = s.p.amount, .mode = Gain::Mode::Add}).input(s.src).run(s.ctx);
    }

private:
    kit::Child<Gain> add_;
};
kit::Registration<InnerOperator> const innerRegistration("Child Inner Probe", caps::kEngines);

struct Impostor {
    static constexpr char kName[] = "childGainProbe";
    struct Params {
        float gain = 2;
    };
};
struct Unregistered {
    static constexpr char kName[] = "childNotRegistered";
    using Params = Gain::Params;
};

std::string errorOf(auto&& call) {
    try {
        call();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "no error";
}

TEST(Child, APassWritesEveryFieldThroughTheChildsTable) {
    kit::Child<Gain> child;
    ASSERT_TRUE(child.init(static_cast<Host const*>(nullptr)));
    kit::Pass const pass = child({.mode = Gain::Mode::Add});
    EXPECT_FLOAT_EQ(pass.getParam(ID("gain")).toFloat(), 2.0f);  // left out: the default member value
    EXPECT_EQ(pass.getParam(ID("mode")).toInt(), 1);
    EXPECT_EQ(pass.getParam(ID("size")).toPoint(), (Point2D{3, 4}));
    // What the child reads back is what the parent wrote.
    Gain::Params const back = GainOperator::kDecl.read(pass, "test");
    EXPECT_EQ(back.mode, Gain::Mode::Add);
}

TEST(Child, DriftedDefaultsAndForeignParamsAreRefused) {
    kit::Child<Drifted> drifted;
    EXPECT_NE(errorOf([&] { drifted.init(static_cast<Host const*>(nullptr)); }).find("Params default of \"gain\""),
              std::string::npos);
    // A header naming another operator than the one registered under its name.
    kit::Child<Impostor> impostor;
    EXPECT_EQ(errorOf([&] { impostor.init(static_cast<Host const*>(nullptr)); }),
              "childGainProbe: does not read the Params its header declares");
    EXPECT_FALSE(kit::Child<Unregistered>().init(static_cast<Host const*>(nullptr)));
}

TEST(Composite, ForwardedParametersAreTheUsersAndThePrologueHolds) {
    test::RecordingInitContext declared;
    boost::intrusive_ptr<Operator> const op(Operator::create("childComposedProbe"));
    ASSERT_TRUE(op && op->init(declared));
    ParamDef const* shown = nullptr;
    for (auto const& p : declared.parameters)
        if (p.id == ID("look.gain")) shown = &p.definition;
    ASSERT_TRUE(shown);
    EXPECT_FLOAT_EQ(shown->defaultValue.toFloat(), 3.0f);

    auto cpu = test::cpuEngine();
    Size const frame{8, 6};
    test::ImagePtr const in = test::flat(Box(0, 0, 8, 6), Pixel{0.25f, 0.5f, 0.125f, 1});
    test::Harness h("childComposedProbe");
    h.input("input", in).param("amount", Value(0.5f)).param("look.gain", Value(2.0f));
    test::Result const r = h.eval(test::Request::tile(frame, Box(1, 1, 5, 4)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(1, 1, 5, 4));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 2, 2), Pixel{1.5f, 2.0f, 1.25f, 3.0f}, 1e-6));  // (v + 0.5) x 2

    h.param("bypass", Value(true));  // handed on untouched
    EXPECT_EQ(h.eval(test::Request::whole(frame), *cpu).image, in);
    h.clearInputs();  // no input, no output
    test::Result const none = h.eval(test::Request::whole(frame), *cpu);
    EXPECT_FALSE(none.ok || none.image);
}

TEST(Child, ChangesAreTheFieldsThatDiffer) {
    EXPECT_TRUE(kit::Typed<Gain>::defaults({}).empty());
    ValueMap const changed = kit::Typed<Gain>::changes({.gain = 4}, {.gain = 4, .mode = Gain::Mode::Add, .size = {3, 5}});
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed.at(ID("mode")).toInt(), 1);
    EXPECT_EQ(changed.at(ID("size")).toPoint(), (Point2D{3, 5}));
}

// A block one of whose Params fields its table does not write.
struct Unwritten {
    static constexpr char kName[] = "childUnwrittenProbe";
    struct Params {
        float gain = 2;
        float spare = 0;
    };
};
class UnwrittenOperator : public kit::Filter<UnwrittenOperator, Unwritten::Params> {
public:
    static constexpr auto& kName = Unwritten::kName;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output(),
                                                kit::param("gain", ParamDef(2.0f, 0.0f, 10.0f), &Params::gain)};
    void render(kit::Frame<Params> const&) const {}
};
kit::Registration<UnwrittenOperator> const unwrittenRegistration("Child Unwritten Probe", caps::kEngines);

TEST(Child, FieldsNameTheRowsTheChildsTableWritesThemAs) {
    // In the order given, whatever the field's kind (a point, a menu at its first item, a number).
    StringList const ids = kit::Child<Gain>::ids(&Gain::Params::size, &Gain::Params::mode, &Gain::Params::gain);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], String("size"));
    EXPECT_EQ(ids[1], String("mode"));
    EXPECT_EQ(ids[2], String("gain"));
    EXPECT_EQ(kit::Typed<Gain>::id(&Gain::Params::mode), ID("mode"));
    // A field no row writes, or a child nothing registers, is an error naming the child.
    EXPECT_EQ(errorOf([] { kit::Typed<Unwritten>::ids(&Unwritten::Params::spare); }).rfind("childUnwrittenProbe: writes no parameter", 0),
              0u);
    EXPECT_EQ(errorOf([] { kit::Typed<Unregistered>::ids(&Unregistered::Params::gain); }), "childNotRegistered: is not registered");
}

// A block with rows its parents set only where they mean to (optional fields: a camera, an order
// that is otherwise a fixed value) and a value kept as it is stored.
struct Placed {
    static constexpr char kName[] = "childPlacedProbe";
    enum class Order : std::int32_t { First, Second };
    struct Params {
        float gain = 2;
        std::optional<Point2D> camera{};
        std::optional<Order> order{};
        Value stored{};
    };
};
class PlacedOperator : public kit::Filter<PlacedOperator, Placed::Params> {
public:
    static constexpr auto& kName = Placed::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("gain", ParamDef(2.0f, 0.0f, 10.0f), &Params::gain),
        kit::param("camera", ParamDef::point(Point2D{0, 0}), &Params::camera),
        kit::setValue("order", Placed::Order::First, &Params::order),
        kit::param("stored", ParamDef(std::int32_t(0), std::int32_t(0), std::int32_t(10)), &Params::stored),
    };
    void render(kit::Frame<Params> const&) const {}
};
kit::Registration<PlacedOperator> const placedRegistration("Child Placed Probe", caps::kEngines);

TEST(Child, AnEmptyOptionalFieldLeavesItsRowUnset) {
    // Fields of every kind name their rows: optionals, a fixed value's field, a stored value.
    StringList const ids = kit::Typed<Placed>::ids(&Placed::Params::camera, &Placed::Params::order, &Placed::Params::stored);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], String("camera"));
    EXPECT_EQ(ids[1], String("order"));
    EXPECT_EQ(ids[2], String("stored"));

    kit::Child<Placed> child;
    child.adapter().value(ID("camera"), Value(Point2D{5, 6}));  // the inside value a pass must not hide
    ASSERT_TRUE(child.init(static_cast<Host const*>(nullptr)));
    kit::Pass const plain = child({.gain = 3});
    EXPECT_EQ(plain.getParam(ID("camera")).toPoint(), (Point2D{5, 6}));
    EXPECT_EQ(plain.getParam(ID("order")).toInt(), 0);  // the fixed value
    Placed::Params const back = PlacedOperator::kDecl.read(plain, "test");
    EXPECT_EQ(back.camera, (Point2D{5, 6}));
    EXPECT_EQ(back.order, Placed::Order::First);

    kit::Pass const placed = child({.camera = Point2D{1, 2}, .order = Placed::Order::Second});
    EXPECT_EQ(placed.getParam(ID("camera")).toPoint(), (Point2D{1, 2}));
    Value const order = placed.getParam(ID("order"));
    EXPECT_EQ(order.type(), Value::kType_Int);  // written as the fixed value is
    EXPECT_EQ(order.toInt(), 1);

    // A change to an optional is a change; leaving it empty is none.
    EXPECT_TRUE(kit::Typed<Placed>::changes({.camera = Point2D{1, 2}}, {}).empty());
    EXPECT_EQ(kit::Typed<Placed>::changes({}, {.order = Placed::Order::First}).size(), 1u);
}

TEST(Child, AChangeBelowTheTextFormsPrecisionIsAChange) {
    // 0.1 and the next float up print alike with six decimals: still a change the child must get.
    float const next = std::nextafter(0.1f, 1.0f);
    ValueMap const changed = kit::Typed<Gain>::changes({.gain = 0.1f}, {.gain = next});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed.at(ID("gain")).toFloat(), next);
    EXPECT_TRUE(kit::Typed<Gain>::changes({.size = {0.1f, 3}}, {.size = {0.1f, 3}}).empty());
    EXPECT_EQ(kit::Typed<Gain>::changes({.size = {0.1f, 3}}, {.size = {next, 3}}).size(), 1u);
}

TEST(Composite, InnerChildrenAreCreatedByTheBase) {
    auto cpu = test::cpuEngine();
    Size const frame{4, 3};
    test::ImagePtr const in = test::flat(Box(0, 0, 4, 3), Pixel{0.25f, 0.5f, 0.125f, 1});
    test::Harness h("childInnerProbe");
    h.input("input", in).param("amount", Value(0.25f));
    test::Result const r = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 1), Pixel{0.5f, 0.75f, 0.375f, 1.25f}, 1e-6));  // v + 0.25
}

TEST(Child, AScopedChildsUserValuesAreReadAndOneFieldChanged) {
    auto cpu = test::cpuEngine();
    Size const frame{4, 3};
    test::ImagePtr const in = test::flat(Box(0, 0, 4, 3), Pixel{0.25f, 0.5f, 0.125f, 1});
    test::Harness h("childScaledProbe");
    // The user's mode (Add) is kept, the user's gain halved: v + 2.
    h.input("input", in).param("amount", Value(0.5f)).param("look.gain", Value(4.0f)).param("look.mode", Value(std::uint32_t(1)));
    test::Result r = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 1), Pixel{2.25f, 2.5f, 2.125f, 3.0f}, 1e-6));
    // Nothing changed: the user's values as they are (v + 4); the shown default gain 3 otherwise.
    h.param("amount", Value(1.0f));
    r = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 1), Pixel{4.25f, 4.5f, 4.125f, 5.0f}, 1e-6));
    test::Harness shown("childScaledProbe");
    shown.input("input", in).param("amount", Value(0.5f));
    r = shown.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 1), Pixel{0.375f, 0.75f, 0.1875f, 1.5f}, 1e-6));  // v x 1.5
}

TEST(Child, AShownRowIsReadAndWrittenButDeclaredByTheChildAlone) {
    test::RecordingInitContext declared;
    boost::intrusive_ptr<Operator> const op(Operator::create("childShowerProbe"));
    ASSERT_TRUE(op && op->init(declared));
    int gains = 0;
    for (auto const& p : declared.parameters) gains += p.id == ID("gain");
    EXPECT_EQ(gains, 1);  // the child's forwarded declaration, not a second one

    auto cpu = test::cpuEngine();
    Size const frame{4, 3};
    test::ImagePtr const in = test::flat(Box(0, 0, 4, 3), Pixel{0.25f, 0.5f, 0.125f, 1});
    test::Harness h("childShowerParentProbe");
    h.input("input", in).param("amount", Value(1.0f));  // the grandchild's gain 4
    test::Result const r = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 1), Pixel{1.0f, 2.0f, 0.5f, 4.0f}, 1e-6));
}

TEST(Composite, HandOnKnowsTheOutputAndTheRequestCanStayAsAsked) {
    auto cpu = test::cpuEngine();
    Size const frame{8, 6};
    test::ImagePtr const in = test::flat(Box(0, 0, 8, 6), Pixel{0.25f, 0.5f, 0.125f, 1});
    test::Harness h("childPerOutputProbe");
    h.input("input", in).param("bypass", Value(true));
    EXPECT_EQ(h.eval(test::Request::whole(frame), *cpu).image, in);  // "output" handed on
    test::Result const plain = h.eval(test::Request::whole(frame), *cpu, "plain");
    ASSERT_TRUE(plain.ok && plain.image);
    EXPECT_NE(plain.image, in);
    EXPECT_TRUE(test::near(test::pixelAt(*plain.image, 3, 3), Pixel{0.75f, 1.0f, 0.625f, 1.5f}, 1e-6));  // v + 0.5

    // The input is asked over the grown region; the request stays as asked.
    test::Request const tile = test::Request::tile(frame, Box(2, 2, 5, 4));
    EXPECT_EQ(h.computeROI(tile), Box(0, 0, 7, 6));
    auto const [ok, out] = h.prepare(tile);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.roi, Box(2, 2, 5, 4));
}

// The gain probe that may write over its source (kit::Filter's inPlace), and a composed leaf that
// hands its source to it (kHandsSourceOn, kit::Pass::handOver).
struct InPlaceGain {
    static constexpr char kName[] = "childInPlaceGainProbe";
    using Params = Gain::Params;
};
class InPlaceGainOperator : public kit::Filter<InPlaceGainOperator, Gain::Params> {
public:
    static constexpr auto& kName = InPlaceGain::kName;
    static inline kit::Decl<Params> const& kDecl = gainRows();
    bool inPlace(Params const&, OutputContext const&) const { return true; }
    void cpu(kit::Frame<Params> const& f) const {
        float const g = f.p.gain;
        kit::mapLayers(kName, *f.out, f.box, [g](Pixel const& v) { return Pixel{v.r * g, v.g * g, v.b * g, v.a * g}; },
                       kit::pixelsOf(f.src));
    }
    void ocl(kit::Frame<Params> const&) const { fail("no kernel"); }
};
kit::Registration<InPlaceGainOperator> const inPlaceGainRegistration("Child In Place Gain Probe", caps::kEngines);

class HandingOperator : public kit::Composite<HandingOperator, ComposedParams> {
public:
    static constexpr char kName[] = "childHandingProbe";
    static constexpr bool kHandsSourceOn = true;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output()};
    auto innerChildren() { return std::tie(gain_); }
    void render(kit::Scene<Params> const& s) const { gain_(s.in, {.gain = 3}).handOver(std::move(s.src)).run(s.ctx); }

private:
    kit::Child<InPlaceGain> gain_;
};
kit::Registration<HandingOperator> const handingRegistration("Child Handing Probe", caps::kEngines);

struct HandOverCase {
    char const* name;
    bool handOver;  // the caller hands the picture over (else gives it, keeping the context's reference)
    bool keep;      // the caller keeps a reference of its own
};

HandOverCase const kHandOverCases[] = {
    {"handedOverAlone", true, false},
    {"handedOverButKept", true, true},
    {"givenAndKept", false, true},
    {"givenAlone", false, false},
};

// Through a composed leaf that hands its source on, a picture handed over to it and held by
// nothing else is written over by the child (no second picture); one that anything else still
// holds, the caller or a context that may be run again, is left as it was; a handed-over input is
// for one evaluation.
int const handOver = test::cases("Composite", "AHandedOverSourceIsWrittenOverOnlyWhenNothingElseHoldsIt", kHandOverCases,
                                 [](HandOverCase const& c) {
    auto cpu = test::cpuEngine();
    Size const frame{6, 4};
    Pixel const value{0.25f, 0.5f, 0.125f, 1};
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("childHandingProbe"), static_cast<Host const*>(nullptr)));
    OpAdapter::ExecContext ec(adapter);
    test::ImagePtr picture = test::flat(Box(0, 0, 6, 4), value);
    Image const* const at = picture.get();
    test::ImagePtr const kept = c.keep ? picture : nullptr;
    if (c.handOver)
        ec.handOver(ID("input"), std::move(picture));
    else
        ec.setInput(ID("input"), std::move(picture));
    auto run = [&] {
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(test::Request::whole(frame), cpu.get());
        ec.evalOp(ID("output"), ctx);
        return ctx.image;
    };
    test::ImagePtr const first = run();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get() == at, c.handOver && !c.keep);
    EXPECT_TRUE(test::near(test::pixelAt(*first, 2, 1), Pixel{0.75f, 1.5f, 0.375f, 3.0f}, 1e-6));  // v x 3
    if (kept) {
        EXPECT_TRUE(test::near(test::pixelAt(*kept, 2, 1), value, 0));
    }
    test::ImagePtr const second = run();
    if (c.handOver) {
        EXPECT_FALSE(second) << "a handed-over input is read once";
    } else {
        ASSERT_TRUE(second) << "a given input is read again";
        EXPECT_TRUE(test::near(test::pixelAt(*second, 2, 1), Pixel{0.75f, 1.5f, 0.375f, 3.0f}, 1e-6));
    }
});

}  // namespace
}  // namespace fxx::Child_test
