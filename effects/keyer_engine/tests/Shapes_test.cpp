// Vector shapes: editing through the flat interface, interpolation, and the text format read back
// by its reader, including files that the writer never produces.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "effects/keyer_engine/CorvaleShapes.h"

using namespace fxx::corvale;

namespace shapes_test {

// A stream holding the given text, positioned at its start.
FILE* streamOf(std::string const& text) {
    FILE* f = std::tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    return f;
}

Shape* makeShape(std::initializer_list<std::array<float, 3>> points) {
    Shape* s = allocateShape();
    setInverted(s, false);
    setAlpha(s, 1.0f);
    setBlurRadius(s, 0.0f);
    setCompMode(s, 0);
    for (auto const& p : points) addPoint(s, getNumPoints(s), p[0], p[1], p[2] != 0.0f);
    return s;
}

}  // namespace shapes_test

using namespace shapes_test;

TEST(ShapeFile, WriterOutputReadsBackEveryField) {
    Shape* s = allocateShape();
    setInverted(s, true);
    setAlpha(s, 0.3333333f);
    setBlurRadius(s, 0.0123456f);
    setCompMode(s, 2);
    float const xs[] = {0.1234567f, 0.5f, 0.9f, -0.25f}, ys[] = {0.7654321f, 0.1f, 0.95f, 1.5f};
    bool const corners[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) addPoint(s, i, xs[i], ys[i], corners[i]);
    FILE* f = std::tmpfile();
    saveShape(s, f);
    saveShape(s, f);  // two shapes on one stream read back in order
    std::rewind(f);
    for (int copy = 0; copy < 2; ++copy) {
        Shape* r = loadShape(f);
        ASSERT_NE(r, nullptr) << copy;
        EXPECT_TRUE(isInverted(r));
        EXPECT_EQ(getCompMode(r), 2);
        EXPECT_NEAR(getAlpha(r), 0.333333, 1e-6);
        EXPECT_NEAR(getBlurRadius(r), 0.012346, 1e-6);
        ASSERT_EQ(getNumPoints(r), 4);
        for (int i = 0; i < 4; ++i) {
            float x = 0, y = 0;
            bool corner = false;
            getPoint(r, i, &x, &y, &corner);
            EXPECT_NEAR(x, xs[i], 5e-7 + 1e-7) << i;
            EXPECT_NEAR(y, ys[i], 5e-7 + 1e-7) << i;
            EXPECT_EQ(corner, corners[i]) << i;
            EXPECT_EQ(r->pointKind[size_t(i)], corners[i] ? 3 : 1);
        }
        freeShape(r);
    }
    EXPECT_EQ(loadShape(f), nullptr);  // the stream is used up
    std::fclose(f);
    freeShape(s);
}

TEST(ShapeFile, ReaderCases) {
    struct Case {
        char const* text;
        bool loads;
        int points;
        bool inverted;
    } const cases[] = {
        {"2\n0.5\n0\n0\n3\n0 0 3\n1 0 3\n0 1 3\n", true, 3, true},   // any non-zero reads inverted
        {"0\n0.5\n0\n0\n0\n", false, 0, false},                       // a count of 0 reads as nothing
        {"0\n0.5\n0\n0\n-4\n", true, 0, false},                       // a negative count: no points
        {"0\n0.5\n0\n0\n3\n0 0 3\n1 0 3\n", false, 0, false},         // ends inside the points
        {"0\n0.5\n0\n0\n", false, 0, false},                          // ends inside the header
        {"", false, 0, false},
        {"0\n0.5\n0\n0\n2147483647\n0 0 1\n", false, 0, false},       // a count the file does not hold
        {"0x1\nnot a number\n0\n7\n1\n0.5 0.5 010\n", true, 1, true}, // hex and octal as %i reads them
    };
    for (auto const& c : cases) {
        FILE* f = streamOf(c.text);
        Shape* s = loadShape(f);
        std::fclose(f);
        EXPECT_EQ(s != nullptr, c.loads) << c.text;
        if (!s) continue;
        EXPECT_EQ(getNumPoints(s), c.points) << c.text;
        EXPECT_EQ(isInverted(s), c.inverted) << c.text;
        freeShape(s);
    }
    FILE* f = streamOf("0x1\nnot a number\n0\n7\n1\n0.5 0.5 010\n");
    Shape* s = loadShape(f);
    std::fclose(f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pointKind[0], 8);
    EXPECT_EQ(getAlpha(s), 0.0f);  // a line that does not convert reads as 0
    EXPECT_EQ(getCompMode(s), 7);
    // An inverted value other than 1 is written back as 1.
    FILE* out = std::tmpfile();
    saveShape(s, out);
    std::rewind(out);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "1\n");
    std::fclose(out);
    freeShape(s);
}

TEST(ShapeEditing, PointsCountsAndIndices) {
    Shape* s = makeShape({{0.1f, 0.2f, 1}, {0.3f, 0.4f, 1}, {0.5f, 0.6f, 0}, {0.7f, 0.8f, 1}, {0.9f, 1.0f, 1}});
    ASSERT_EQ(getNumPoints(s), 5);
    addPoint(s, 2, 0.55f, 0.65f, true);  // in place
    addPoint(s, -1, 0.0f, 0.0f, false);   // negative appends
    EXPECT_EQ(getNumPoints(s), 6);
    float x = -1, y = -1;
    bool corner = false;
    getPoint(s, 2, &x, &y, &corner);
    EXPECT_EQ(x, 0.55f);
    EXPECT_EQ(y, 0.65f);
    EXPECT_TRUE(corner);
    // Past the points, or before them: nothing is written.
    for (int i : {6, 7, -1, 1 << 30}) {
        x = y = 42.0f;
        getPoint(s, i, &x, &y, &corner);
        EXPECT_EQ(x, 42.0f) << i;
        EXPECT_EQ(y, 42.0f) << i;
    }
    setNumPoints(s, 3);
    EXPECT_EQ(getNumPoints(s), 3);
    getPoint(s, 1, &x, &y, &corner);
    EXPECT_EQ(x, 0.3f);
    setNumPoints(s, -2);  // nothing
    EXPECT_EQ(getNumPoints(s), 3);
    setNumPoints(s, 5);
    getPoint(s, 4, &x, &y, &corner);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_TRUE(corner);  // a placeholder of kind 0 reads as a corner
    EXPECT_EQ(s->pointKind.size(), 5u);
    EXPECT_EQ(s->pointY.size(), 5u);
    // Null shapes do nothing and read as nothing.
    EXPECT_EQ(getNumPoints(nullptr), 0);
    EXPECT_FALSE(isInverted(nullptr));
    EXPECT_EQ(getAlpha(nullptr), 0.0f);
    setNumPoints(nullptr, 3);
    addPoint(nullptr, 0, 1, 1, true);
    saveShape(nullptr, nullptr);
    EXPECT_EQ(loadShape(nullptr), nullptr);
    freeShape(s);
}

TEST(ShapeEditing, CopyAndAnimate) {
    Shape* a = makeShape({{0.0f, 0.0f, 1}, {1.0f, 0.0f, 1}, {0.0f, 1.0f, 0}});
    Shape* b = makeShape({{0.4f, 0.8f, 0}, {0.2f, 0.4f, 0}, {0.8f, 0.2f, 1}});
    setAlpha(a, 0.2f);
    setAlpha(b, 0.6f);
    setCompMode(a, 3);
    setBlurRadius(b, 0.7f);
    Shape* out = makeShape({{9, 9, 1}, {9, 9, 1}, {9, 9, 1}, {9, 9, 1}});
    animateShape(a, b, &out, 0.25f);
    ASSERT_EQ(getNumPoints(out), 3);
    EXPECT_FLOAT_EQ(getAlpha(out), 0.6f * 0.75f + 0.2f * 0.25f);
    EXPECT_EQ(getCompMode(out), 3);
    EXPECT_EQ(getBlurRadius(out), 0.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(out->pointX[size_t(i)], 0.25f * a->pointX[size_t(i)] + 0.75f * b->pointX[size_t(i)]);
        EXPECT_FLOAT_EQ(out->pointY[size_t(i)], 0.25f * a->pointY[size_t(i)] + 0.75f * b->pointY[size_t(i)]);
        EXPECT_EQ(out->pointKind[size_t(i)], a->pointKind[size_t(i)]);
    }
    // Different counts: alpha only.
    addPoint(b, 3, 0.5f, 0.5f, true);
    animateShape(a, b, &out, 0.5f);
    EXPECT_EQ(out->pointX, a->pointX);
    EXPECT_FLOAT_EQ(getAlpha(out), 0.4f);
    Shape* none = nullptr;
    animateShape(a, b, &none, 0.5f);
    animateShape(a, nullptr, &out, 0.5f);
    // A copy replaces every point of a longer destination.
    copyShape(a, b);
    EXPECT_EQ(b->pointX, a->pointX);
    EXPECT_EQ(b->pointKind, a->pointKind);
    EXPECT_EQ(getAlpha(b), getAlpha(a));
    copyShape(nullptr, b);
    copyShape(a, nullptr);
    freeShape(a);
    freeShape(b);
    freeShape(out);
}
