// "dot" and "flag": at brightness 100 the input turns black inside the shape (a centred disc of
// diameter a third of the frame height; a rectangle half the height wide and a third high) and
// stays as it was outside, against a supersampled inside test up to the edge pixels; brightness 0
// hands the input object itself on while "shape" still gives the matte; the transform parameters
// are the dve operator's seven, in its order; the conformance tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "framework/OpAdapter.h"
#include "framework/OperatorManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::shapes_test {
namespace {

using test::Request;

Size const kFrame{240, 180};

struct Shape {
    char const* op;
    std::function<double(double, double)> distance;  // signed, frame pixels, centre (120, 90)
};

// Dot: radius 30 (a sixth of 180). Flag: 90 x 60.
Shape const kShapes[] = {
    {"dot", [](double x, double y) { return std::hypot(x - 120, y - 90) - 30; }},
    {"flag", [](double x, double y) { return std::max(std::fabs(x - 120) - 45, std::fabs(y - 90) - 30); }},
};

// The share of the pixel inside the shape, from 8 x 8 samples.
double coverage(Shape const& s, int x, int y) {
    int in = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) in += s.distance(x + (i + 0.5) / 8, y + (j + 0.5) / 8) < 0 ? 1 : 0;
    return in / 64.0;
}

// Pixels whose centre lies more than one pixel inside (or outside) the outline are wholly so;
// the edge pixels between are left to the rasteriser's coverage.
bool wholly(Shape const& s, int x, int y, bool in) {
    double const d = s.distance(x + 0.5, y + 0.5);
    return in ? d < -1 : d > 1;
}

float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

TEST(Shapes, FullBrightnessBlackensTheShapeAndKeepsTheRest) {
    for (Shape const& s : kShapes) {
        SCOPED_TRACE(s.op);
        auto source = test::picture(kFrame, 11);
        test::Harness h(s.op);
        h.param("brightness", Value(100.0)).input("input", source);
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* got = px(*res.image, x, y);
                float const* was = px(*source, x, y);
                if (wholly(s, x, y, true)) {
                    for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], 0.0, 1e-6) << x << "," << y;
                    ASSERT_NEAR(got[3], 1.0, 1e-6) << x << "," << y;
                } else if (wholly(s, x, y, false)) {
                    for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], was[k], 1e-6) << x << "," << y;
                }
            }
    }
}

// The bare matte: full inside, empty outside, its area the shape's; and over exactly the region.
TEST(Shapes, ShapeOutputIsTheMatteEvenAtBrightnessZero) {
    for (Shape const& s : kShapes) {
        SCOPED_TRACE(s.op);
        test::Harness h(s.op);
        h.param("brightness", Value(0.0)).input("input", test::picture(kFrame, 3));
        auto cpu = test::cpuEngine();
        Box const roi(17, 9, 200, 170);
        test::Result res = h.eval(Request::tile(kFrame, roi), *cpu, "shape");
        ASSERT_TRUE(res.ok && res.image);
        EXPECT_EQ(res.image->dod, roi);
        double area = 0, want = 0;
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                double const c = coverage(s, x, y), v = *px(*res.image, x, y);
                if (wholly(s, x, y, true)) {
                    ASSERT_NEAR(v, 1.0, 1e-6) << x << "," << y;
                }
                if (wholly(s, x, y, false)) {
                    ASSERT_NEAR(v, 0.0, 1e-6) << x << "," << y;
                }
                area += v;
                want += c;
            }
        EXPECT_NEAR(area / want, 1.0, 0.01);
    }
}

TEST(Shapes, BrightnessZeroHandsOnTheInputObject) {
    for (Shape const& s : kShapes) {
        SCOPED_TRACE(s.op);
        OpAdapter adapter;
        ASSERT_TRUE(adapter.init(ID(s.op), static_cast<Host const*>(nullptr)));
        auto cpu = test::cpuEngine();
        auto source = cpu->ready(test::picture(kFrame, 5));
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), source).setParam(ID("brightness"), Value(0.0));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        EXPECT_EQ(ctx.image.get(), source.get());
    }
}

// The transform rows are what "dve" declares under the same identifiers, in its order, with its
// definitions.
TEST(Shapes, TransformParametersAreTheDveOperatorsSeven) {
    auto declared = [](char const* op) {
        test::RecordingInitContext ctx;
        std::unique_ptr<Operator> o(OperatorManager::get().create(ID(op)));
        EXPECT_TRUE(o && o->init(ctx));
        return ctx;
    };
    test::RecordingInitContext const dve = declared("dve");
    std::vector<std::string> dveOrder;
    for (auto const& p : dve.parameters)
        for (char const* id : {"cp1", "cp2", "cp3", "cp4", "position", "scale", "rotate"})
            if (p.id == ID(id)) dveOrder.push_back(std::string("dve.") + id);
    ASSERT_EQ(dveOrder.size(), 7u);
    for (char const* op : {"dot", "flag"}) {
        SCOPED_TRACE(op);
        test::RecordingInitContext const shape = declared(op);
        std::vector<std::string> order;
        for (auto const& p : shape.parameters) {
            std::string const id = p.id.c_str();
            if (id.rfind("dve.", 0) != 0) continue;
            order.push_back(id);
            auto const* mine = dve.parameter(ID(id.substr(4).c_str()));
            ASSERT_NE(mine, nullptr);
            Value const& a = p.definition.defaultValue;
            Value const& b = mine->definition.defaultValue;
            EXPECT_EQ(a.type(), b.type()) << id;
            EXPECT_EQ(a.toPoint().x, b.toPoint().x) << id;
            EXPECT_EQ(a.toPoint().y, b.toPoint().y) << id;
            EXPECT_EQ(a.toFloat(), b.toFloat()) << id;
            EXPECT_EQ(std::uint32_t(p.definition.flags), std::uint32_t(mine->definition.flags)) << id;
            EXPECT_EQ(p.definition.type, mine->definition.type) << id;
        }
        EXPECT_EQ(order, dveOrder);
    }
}

int const conformance = [] {
    for (char const* op : {"dot", "flag"}) {
        test::Conformance c{op,
                            {{"defaults", {}},
                             {"full", {{"brightness", Value(100.0)}}},
                             {"moved",
                              {{"brightness", Value(80.0)},
                               {"dve.position", Value(Point2D{0.1f, -0.2f})},
                               {"dve.rotate", Value(30.0f)},
                               {"dve.scale", Value(Point2D{150, 80})}}},
                             {"soft", {{"blur", Value(Point2D{20, 40})}}}}};
        // Tiles draw the coverage the whole frame's blur reads around them (fxx::Blur::drawnFor).
        c.tileTolerance = 1e-5;
        test::addConformance(c);
    }
    return 0;
}();

}  // namespace
}  // namespace fxx::shapes_test
