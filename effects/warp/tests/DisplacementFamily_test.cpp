// What the displacement family shares so far: the routing UI definition and the map stage as the
// "displace" building block uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/Log.h"
#include "ops/geometry/DisplacementMap.h"
#include "ops/geometry/DisplacementUi.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::DisplacementFamily_test {
namespace {

// A child definition that records what reaches it and speaks back through the context.
class Child : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        seen.push_back("changed " + id.str());
        ctx.setEnabled(ID("y"), false);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        seen.push_back("update " + id.str());
        ctx.setVisible(ID("z"), true);
    }
    mutable std::vector<std::string> seen;
};

bool has(std::vector<std::string> const& lines, std::string const& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RoutingUiDef, UpdateWithoutRoutesEnablesTheParameterOnly) {
    UiDef const def;
    test::RecordingUiContext ctx;
    def.update(ID("bluramt"), ctx);
    EXPECT_EQ(ctx.transcript, std::vector<std::string>{"setEnabled bluramt 1"});
    def.changed(ID("bluramt"), ctx);
    EXPECT_EQ(ctx.transcript.size(), 1u);
}

// A change of P.x reaches the route's child as x; what the child asks for comes back under P.
TEST(RoutingUiDef, RoutesByTheFirstComponent) {
    Child p, other, unscoped;
    UiDef const def({{String("P"), &p}, {String("Q"), &other}, {String(), &unscoped}, {String("P"), &p}});
    test::RecordingUiContext ctx;
    def.changed(ID("P.x"), ctx);
    EXPECT_EQ(p.seen, (std::vector<std::string>{"changed x", "changed x"}));  // both routes, in order
    EXPECT_TRUE(other.seen.empty());
    EXPECT_TRUE(unscoped.seen.empty());
    EXPECT_TRUE(has(ctx.transcript, "setEnabled P.y 0"));
    def.update(ID("P.x"), ctx);
    EXPECT_TRUE(has(ctx.transcript, "setEnabled P.x 1"));
    EXPECT_TRUE(has(ctx.transcript, "setVisible P.z 1"));
    // Without a dot the first component is empty: only the route with the empty prefix.
    def.changed(ID("amount"), ctx);
    EXPECT_EQ(unscoped.seen, std::vector<std::string>{"changed "});
    EXPECT_EQ(other.seen.size(), 0u);
}

// An input context holding parameter values only.
class Params : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext& ctx) const override { ctx.image = nullptr; }
    Value getParam(ID const& id, double) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
    ValueMap values;
};

class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// The log lines the stage writes while it runs.
std::string stage(ValueMap const& values, boost::intrusive_ptr<Image>& map) {
    Collect handler;
    std::unique_ptr<Log> own;
    if (!Log::instance()) own = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
    Log::instance()->addHandler(&handler);
    Params params;
    params.values = values;
    OpAdapter stretch, blur, afterBlur;
    Operator::EvalContext ec;
    boost::intrusive_ptr<Image> const like = map;
    prepareDisplacementMap(params, stretch, blur, afterBlur, ec, Point2D{64, 48}, like, map);
    Log::instance()->removeHandler(&handler);
    EXPECT_EQ(ec.image, nullptr);  // no step wrote a result
    return handler.text_;
}

struct StageCase {
    char const* name;
    ValueMap values;
    char const* logged;  // part of the line, or "" for silence
};
void PrintTo(StageCase const& c, std::ostream* os) { *os << c.name; }

class MapStage : public ::testing::TestWithParam<StageCase> {};

// The map comes back as the same image whatever the parameters; a step that would run (through an
// empty child slot, or not built) says so on an "ERROR: " line.
TEST_P(MapStage, KeepsTheMapAndNamesWhatItSkips) {
    StageCase const& c = GetParam();
    boost::intrusive_ptr<Image> map(new Image(4, 4, Image::kFormat_Float, Image::kChannelMask_RGBA));
    Image const* const before = map.get();
    std::string const log = stage(c.values, map);
    EXPECT_EQ(map.get(), before);
    if (*c.logged == 0) {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_EQ(log.rfind("ERROR: prepareDisplacementMap: ", 0), 0u) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapStage,
    ::testing::Values(StageCase{"noParameters", {}, ""},
                      StageCase{"centreMapNoBlurEqualLevels",
                                {{ID("mapBehavior"), Value(0)}, {ID("bluramt"), Value(0.0f)},
                                 {ID("whitelevel"), Value(40.0f)}, {ID("blacklevel"), Value(40.0f)}, {ID("gamma"), Value(2.0f)}},
                                ""},
                      StageCase{"stretchWithAnEmptySlot", {{ID("mapBehavior"), Value(1)}}, "no stretch operator"},
                      StageCase{"blurWithAnEmptySlot", {{ID("bluramt"), Value(15.0f)}}, "no blur operator"},
                      StageCase{"tile", {{ID("mapBehavior"), Value(2)}}, "tiling"},
                      StageCase{"levels", {{ID("whitelevel"), Value(73.0f)}, {ID("blacklevel"), Value(26.0f)}}, "levels"}));

}  // namespace
}  // namespace fxx::DisplacementFamily_test
