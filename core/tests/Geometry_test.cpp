#include "core/Geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Log.h"

namespace fxx::Geometry_test {
namespace {

// Collects everything a log writes, as one text.
struct Capture : LogHandler {
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        out += text;
        return *this;
    }
    std::string out;
};

TEST(Box, EmptinessAndConstants) {
    EXPECT_TRUE(Box(0, 0, 0, 10).isEmpty());
    EXPECT_FALSE(Box(5, 5, 6, 6).isEmpty());
    EXPECT_EQ(Box(5, 5, 6, 6).width(), 1);
    EXPECT_TRUE(Box().isEmpty());
    EXPECT_EQ(Box().x0, 2147483647);
    EXPECT_EQ(Box().x1, -2147483647 - 1);
    // An empty box has no size: its corners are the ends of the type, where x1 - x0 overflows.
    EXPECT_EQ(Box().width(), 0);
    EXPECT_EQ(Box().height(), 0);
    EXPECT_EQ(Box(3, 3, 1, 9).width(), 0);
    EXPECT_EQ(Box(3, 3, 1, 9).height(), 6);
    EXPECT_EQ(Box::infiniteBox().width(), 2147483647);
    Box inf = Box::infiniteBox();
    EXPECT_EQ(static_cast<std::uint32_t>(inf.x0), 0xc0000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(inf.y1), 0x3fffffffu);
    EXPECT_TRUE(inf.isInfinite());
    // Any two empty boxes are equal, whatever they hold.
    EXPECT_EQ(Box(0, 0, 0, 10), Box(3, 3, 1, 1));
    EXPECT_NE(Box(0, 0, 1, 1), Box(0, 0, 1, 2));
}

TEST(Box, Intersection) {
    struct Case {
        Box a, b, expected;
    } cases[] = {
        {Box(0, 0, 10, 10), Box(5, 5, 20, 20), Box(5, 5, 10, 10)},
        {Box(0, 0, 10, 10), Box(10, 0, 20, 10), Box()},  // touching edges
        {Box::infiniteBox(), Box(5, 5, 20, 20), Box(5, 5, 20, 20)},
        {Box(5, 5, 20, 20), Box::infiniteBox(), Box(5, 5, 20, 20)},
        {Box(0, 0, 10, 10), Box(), Box()},
        {Box(0, 0, 10, 10), Box(2, -5, 4, 50), Box(2, 0, 4, 10)},
    };
    for (auto const& c : cases) {
        Box r = c.a.intersect(c.b);
        EXPECT_EQ(r, c.expected);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(r.isEmpty());
        } else {
            // Naive oracle: a pixel is in the result exactly when it is in both.
            for (int y = r.y0 - 1; y <= r.y1; ++y)
                for (int x = r.x0 - 1; x <= r.x1; ++x)
                    EXPECT_EQ(r.contains(x, y), c.a.contains(x, y) && c.b.contains(x, y)) << x << "," << y;
        }
    }
}

TEST(Size, ScaleKnownAnswers) {
    using M = Size::AspectRatioMode;
    struct Case {
        Size from, target;
        M mode;
        Size expected;
    } cases[] = {
        {{1920, 1080}, {1000, 1000}, Size::kIgnoreAspectRatio, {1000, 1000}},
        {{1920, 1080}, {1000, 1000}, Size::kKeepAspectRatio, {1000, 562}},
        {{1920, 1080}, {1000, 1000}, Size::kKeepAspectRatioByExpanding, {1777, 1000}},
        {{100, 200}, {50, 50}, Size::kKeepAspectRatio, {25, 50}},
        {{100, 200}, {50, 50}, Size::kKeepAspectRatioByExpanding, {50, 100}},
        {{1920, 1080}, {0, 0}, Size::kIgnoreAspectRatio, {0, 0}},
        {{1920, 1080}, {0, 0}, Size::kKeepAspectRatio, {0, 0}},
        {{1920, 1080}, {0, 0}, Size::kKeepAspectRatioByExpanding, {0, 0}},
        {{1920, 1080}, {0, 10}, Size::kKeepAspectRatio, {0, 0}},
        // No area, no aspect: the target.
        {{0, 1080}, {640, 480}, Size::kKeepAspectRatio, {640, 480}},
        {{1920, 0}, {640, 480}, Size::kKeepAspectRatioByExpanding, {640, 480}},
        // Products beyond 32 bits are computed wide.
        {{2000000000, 1}, {100000, 100000}, Size::kKeepAspectRatio, {100000, 0}},
    };
    for (auto const& c : cases) {
        Size r = c.from.scale(c.target, c.mode);
        EXPECT_EQ(r, c.expected) << c.from.width << "x" << c.from.height << " -> " << c.target.width << "x"
                                 << c.target.height << " mode " << int(c.mode) << " gave " << r.width << "x"
                                 << r.height;
    }
}

TEST(Pixel32, BlueComesFirst) {
    Pixel32 p{255, 0, 0, 255};
    Pixel f = p;
    EXPECT_EQ(f, (Pixel{0, 0, 1, 1}));
    Pixel32 q{0, 51, 102, 0};
    EXPECT_FLOAT_EQ(q.toPixel().r, 0.4f);
    EXPECT_FLOAT_EQ(q.toPixel().g, 0.2f);
}

TEST(Geometry, LogForms) {
    Capture capture;
    Log log(&capture);
    log << Box(0, 0, 1920, 1080) << Box::infiniteBox() << Box() << Point2D{0.5f, 2} << Size{1920, 1080};
    EXPECT_EQ(capture.out,
              "(0,0,1920,1080)"
              "(-1073741824,-1073741824,1073741823,1073741823)"
              "(2147483647,2147483647,-2147483648,-2147483648)"
              "(0.5,2)"
              "(1920,1080)");
}

}  // namespace
}  // namespace fxx::Geometry_test
