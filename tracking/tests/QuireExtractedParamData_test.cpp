/*
 * Checks a value that holds tracked points and corner pins per frame: its binary text form, its
 * handling of damaged text, interpolation between frames, and smoothing. Small helpers build the
 * text form byte by byte without using the writer under test, so a test can compare exact bytes or
 * put damage at a known offset. The same helpers feed makeFromString, which supplies the tracks
 * for most of the lookup and smoothing tests. Smoothed results are compared with a separate
 * double-precision calculation rather than with stored numbers.
 */
#include "tracking/QuireExtractedParamData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/Log.h"

namespace fxx::QuireExtractedParamData_test {

namespace {

using fxx::ID;
using fxx::Point2D;
using fxx::QuireExtractedParamData;
using fxx::String;
using fxx::Value;

// Collects log text so that a test can search it. The using declaration keeps the base class's
// other operator<< overloads visible, which the override for char const* would otherwise hide.
struct Capture : fxx::LogHandler {
    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const* text) override {
        lines += text;
        return *this;
    }
    std::string lines;
};

// Both directions pass the length explicitly, because the text form is full of zero bytes and a
// conversion that relied on a terminator would stop at the first one.
std::string bytes(String const& s) { return std::string(s.c_str(), std::size_t(s.length())); }
String text(std::string const& s) { return String::copy(s.data(), std::int32_t(s.size())); }

// Little-endian pieces of a text form, written by hand.
std::string u32(std::uint32_t v) {
    // Shifting fixes the byte order whatever the machine: 0x01020304 gives the bytes 04 03 02 01.
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// An identifier is the tag byte 100, a four-byte length and the characters without a terminator,
// so "p" takes 1 + 4 + 1 = 6 bytes.
std::string id(std::string const& s) { return std::string(1, char(100)) + u32(std::uint32_t(s.size())) + s; }
// A point is the tag byte 8 and two floats, nine bytes in all. The floats are copied as they lie
// in memory, so the expected bytes assume a little-endian machine.
std::string point(float x, float y) {
    std::string out(1, char(8));
    out.append(reinterpret_cast<char const*>(&x), 4);
    out.append(reinterpret_cast<char const*>(&y), 4);
    return out;
}
// The header takes five four-byte pieces, 20 bytes, an offset the damage test relies on. The
// frames are cast to unsigned so that a negative frame keeps its bit pattern.
std::string header(std::uint32_t tracks, std::int32_t first, std::int32_t last) {
    return u32(1) + "MEP1" + u32(tracks) + u32(std::uint32_t(first)) + u32(std::uint32_t(last));
}
// The word after the index gives the kind of track: 0 here, 1 for the corner pin written out in
// the first test.
std::string pointTrack(std::uint32_t index, std::string const& param, std::vector<Point2D> const& samples) {
    std::string out = "TRK1" + u32(index) + u32(0) + id(param) + "POT1" + u32(std::uint32_t(samples.size()));
    for (Point2D p : samples) out += point(p.x, p.y);
    return out;
}

// get_tracked_value returns false when it has found the parameter, hence EXPECT_FALSE. The checks
// do not stop the function, so a failure is reported with its parameter and frame and the caller
// still gets a point to compare.
Point2D lookup(QuireExtractedParamData const& data, char const* param, double frame, float smooth = 0) {
    Value v;
    EXPECT_FALSE(data.get_tracked_value(ID(param), frame, smooth, v)) << param << " at " << frame;
    EXPECT_EQ(v.type(), Value::kType_Point);
    return v.toPoint();
}

TEST(QuireExtractedParamData, TextFormIsExactToTheByte) {
    QuireExtractedParamData empty;
    EXPECT_EQ(bytes(empty.toString()), header(0, 0, 0));
    EXPECT_EQ(bytes(empty.toString()).size(), 20u);

    // Known bytes: the point (0.5, −0.5) and the identifier "center".
    EXPECT_EQ(point(0.5f, -0.5f), std::string("\x08\x00\x00\x00\x3F\x00\x00\x00\xBF", 9));
    // The literal is in two pieces because a hex escape swallows every hex digit after it: in
    // "\x00center" the c and the e would become part of the escape.
    EXPECT_EQ(id("center"), std::string("\x64\x06\x00\x00\x00" "center", 11));

    QuireExtractedParamData data;
    data.setRange(10, 12);
    auto track = std::make_unique<QuireExtractedParamData::PtTrack>(7, 10, 12, ID("center"));
    for (Point2D p : {Point2D{0.5f, -0.5f}, Point2D{0, 0}, Point2D{0.25f, 0.125f}}) track->push_back(p);
    data.append(std::move(track));
    auto pin = std::make_unique<QuireExtractedParamData::CornerPinTrack>(9, 10, 12, ID("tl"), ID("tr"), ID("br"), ID("bl"));
    // Each call adds one frame: a point for each of the four identifiers and a fifth that has
    // none.
    for (int i = 0; i < 3; ++i) pin->push_back({float(i), 0}, {0, float(i)}, {1, 1}, {2, 2}, {3, 3});
    data.append(std::move(pin));

    std::string expected = header(2, 10, 12) +
                           pointTrack(7, "center", {{0.5f, -0.5f}, {0, 0}, {0.25f, 0.125f}}) + "TRK1" + u32(9) +
                           u32(1) + id("tl") + id("tr") + id("br") + id("bl") + "CPT1" + u32(3);
    // Points are added frame by frame but written list by list: first (0, 0), (1, 0), (2, 0), then
    // (0, 0), (0, 1), (0, 2), then three constant lists. The count of 3 in front is the number of
    // frames, so 15 points follow it.
    for (int i = 0; i < 3; ++i) expected += point(float(i), 0);
    for (int i = 0; i < 3; ++i) expected += point(0, float(i));
    for (int k = 1; k <= 3; ++k)
        for (int i = 0; i < 3; ++i) expected += point(float(k), float(k));
    EXPECT_EQ(bytes(data.toString()), expected);

    // Read back: the same text again.
    auto copy = QuireExtractedParamData::makeFromString(text(expected));
    ASSERT_EQ(copy->tracks().size(), 2u);
    EXPECT_EQ(copy->firstFrame(), 10);
    EXPECT_EQ(copy->lastFrame(), 12);
    EXPECT_EQ(copy->tracks()[0]->index, 7u);
    EXPECT_EQ(bytes(copy->toString()), expected);
}

TEST(QuireExtractedParamData, DamagedTextsGiveNoTracks) {
    std::string const good = header(1, 0, 2) + pointTrack(1, "p", {{0, 0}, {1, 1}, {2, 2}});
    struct Case {
        char const* name;
        std::string text;
        char const* message;  // expected in the log, or null for none
        bool keepsRange;      // a wrong version leaves the range alone
    };
    // The track starts after the 20 header bytes, and its mark and index take 8 more, so offset 28
    // is the low byte of the kind.
    std::string badType = good;
    badType[20 + 8] = 5;
    Case const cases[] = {
        {"version 2", u32(2) + good.substr(4), nullptr, true},
        {"main header", u32(1) + "MEPX" + good.substr(8), "unexpected main header", false},
        {"track type", badType, "unexpected track type", false},
        {"sample header", header(1, 0, 2) + "TRK1" + u32(1) + u32(0) + id("p") + "POTX", "PtTrack::read unexpected header", false},
        // A count that promises far more samples than the text holds allocates nothing.
        {"sample count", header(1, 0, 2) + "TRK1" + u32(1) + u32(0) + id("p") + "POT1" + u32(0x7fffffff), nullptr, false},
        {"backwards range", header(1, 5, 2) + pointTrack(1, "p", {{0, 0}}), nullptr, false},
        {"cut short", good.substr(0, good.size() - 3), nullptr, false},
    };
    for (Case const& c : cases) {
        Capture capture;
        // The capture is declared before the log that is given its address, so it is destroyed
        // after it. Both are new in each round, so a message from one case cannot satisfy the
        // next.
        fxx::Log log(&capture);
        QuireExtractedParamData data;
        // A range other than the default lets the check on lastFrame tell a range that was reset,
        // 0, from one that was left alone, 4.
        data.setRange(3, 4);
        data.fromString(text(c.text));
        EXPECT_TRUE(data.empty()) << c.name;
        EXPECT_EQ(data.lastFrame(), c.keepsRange ? 4 : 0) << c.name;
        if (c.message) {
            EXPECT_NE(capture.lines.find(c.message), std::string::npos) << c.name << ": " << capture.lines;
        }
    }
    // Every prefix of a good text reads without harm.
    for (std::size_t n = 0; n < good.size(); ++n) QuireExtractedParamData::makeFromString(text(good.substr(0, n)));

    // A track whose header is wrong is skipped when the next one reads well.
    std::string skipped = header(2, 0, 2) + "XXXX" + pointTrack(1, "p", {{0, 0}, {1, 1}, {2, 2}});
    // The header announces two tracks, and four wrong bytes stand where the first should be.
    // Reading has to go on right after those four bytes to find the good track.
    auto data = QuireExtractedParamData::makeFromString(text(skipped));
    ASSERT_EQ(data->tracks().size(), 1u);
    // Given from outside, every damaged text (one track skipped too) is refused with the reason; a
    // whole one reads.
    for (Case const& c : cases) EXPECT_THROW(data->createFromString(text(c.text)), Exception) << c.name;
    EXPECT_THROW(data->createFromString(text(skipped)), Exception);
    EXPECT_THROW(data->createFromString(text("abc")), Exception);
    EXPECT_EQ(dynamic_cast<QuireExtractedParamData const&>(*data->createFromString(text(good))).tracks().size(), 1u);
}

TEST(QuireExtractedParamData, TrackedValuesInterpolateAndClamp) {
    auto data = QuireExtractedParamData::makeFromString(
        text(header(1, 10, 12) + pointTrack(1, "p", {{0, 0}, {1, 1}, {4, 2}})));
    // The samples belong to frames 10, 11 and 12. Frame 11.25 is a quarter of the way from (1, 1)
    // to (4, 2), which gives (1.75, 1.25). Frame 10.00005 would interpolate to 0.00005, outside
    // the tolerance of 1e-6, so a frame that close to a sample must give the sample itself.
    struct Case {
        double frame;
        Point2D expected;
    };
    Case const cases[] = {
        {10, {0, 0}},       {10.5, {0.5f, 0.5f}},  {10.00005, {0, 0}},  {11.25, {1.75f, 1.25f}},
        {12, {4, 2}},       {30, {4, 2}},          {3, {0, 0}},         {-0.5, {0, 0}},
    };
    for (Case const& c : cases) {
        Point2D const p = lookup(*data, "p", c.frame);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6) << c.frame;
        EXPECT_NEAR(p.y, c.expected.y, 1e-6) << c.frame;
    }
    // A parameter that is not found returns true and must leave the caller's value as it was, so
    // the value starts out as a number.
    Value untouched(3.0);
    EXPECT_TRUE(data->get_tracked_value(ID("other"), 10, 0, untouched));
    EXPECT_EQ(untouched.toDouble(), 3.0);

    QuireExtractedParamData pins;
    auto pin = std::make_unique<QuireExtractedParamData::CornerPinTrack>(1, 0, 1, ID("a"), ID("b"), ID("c"), ID("d"));
    pin->push_back({1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5});
    pin->push_back({1, 1}, {2, 4}, {3, 3}, {4, 4}, {5, 5});
    pins.append(std::move(pin));
    EXPECT_EQ(lookup(pins, "b", 1), (Point2D{2, 4}));
    EXPECT_EQ(lookup(pins, "d", 0), (Point2D{4, 4}));
    // An identifier the corner pin does not hold reads (0, 0) from the track directly.
    EXPECT_EQ(pins.tracks()[0]->get_value_raw(ID("e"), 0).toPoint(), (Point2D{0, 0}));
}

// The smoothing written out plainly in double precision: Gaussian weights cut below 0.01, each
// delta averaged with its neighbours (the first delta never as a left neighbour), the path rebuilt
// forward from the first sample and backward from the last and blended by k / n.
std::vector<Point2D> referenceSmoothing(std::vector<Point2D> const& raw, double s) {
    int const n = int(raw.size());
    std::vector<double> w;
    // The table has at most ceil(1.4 · s) + 1 entries, distance 0 included. For s = 1 that is
    // three: 100, 60.65 and 13.53.
    for (int d = 0; d < int(std::ceil(1.4 * s)) + 1; ++d) {
        double const v = 100 * std::exp(-double(d * d) / (2 * s * s));
        if (d > 0 && v < 0.01) break;
        w.push_back(v);
    }
    // There is one delta fewer than samples, so raw must not be empty: a size of −1 would turn
    // into a huge unsigned number.
    std::vector<double> dx(n - 1), dy(n - 1), sx(n - 1), sy(n - 1);
    for (int i = 0; i + 1 < n; ++i) dx[i] = raw[i + 1].x - raw[i].x, dy[i] = raw[i + 1].y - raw[i].y;
    for (int i = 0; i + 1 < n; ++i) {
        double ax = 0, ay = 0, total = 0;
        for (int j = 0; j + 1 < n; ++j) {
            int const d = std::abs(j - i);
            // Delta 0 counts at i = 0, where it is the centre, and is skipped from i = 1 on. With
            // s = 1, i = 1 averages deltas 1, 2 and 3. The centre itself is never skipped, so
            // total is at least 100 and the division is sound.
            if (d >= int(w.size()) || (j < i && j < 1)) continue;
            ax += w[d] * dx[j], ay += w[d] * dy[j], total += w[d];
        }
        sx[i] = ax / total, sy[i] = ay / total;
    }
    std::vector<Point2D> out(raw);
    for (int k = 1; k + 1 < n; ++k) {
        double fx = raw[0].x, fy = raw[0].y, bx = raw[n - 1].x, by = raw[n - 1].y;
        for (int i = 0; i < k; ++i) fx += sx[i], fy += sy[i];
        for (int i = k; i <= n - 2; ++i) bx -= sx[i], by -= sy[i];
        // If smoothing changed no delta, both paths would meet at raw[k]. The divisor is n, not n
        // − 1: with n = 8 and k = 3 the backward path weighs 0.375. The end samples stay raw
        // because k runs from 1 to n − 2.
        double const e = double(k) / n;
        out[k] = Point2D{float((1 - e) * fx + e * bx), float((1 - e) * fy + e * by)};
    }
    return out;
}

TEST(QuireExtractedParamData, SmoothingFollowsTheGaussianPath) {
    std::vector<Point2D> const zigzag = {{0, 0}, {1, 3}, {2, -1}, {3, 4}, {4, 0}, {5, 5}, {6, 1}, {7, 2}};
    std::vector<Point2D> straight;
    for (int i = 0; i < 8; ++i) straight.push_back({0.5f * i, -0.25f * i});
    auto zig = QuireExtractedParamData::makeFromString(text(header(1, 0, 7) + pointTrack(1, "p", zigzag)));
    auto line = QuireExtractedParamData::makeFromString(text(header(1, 0, 7) + pointTrack(1, "q", straight)));

    auto const& weights = zig->tracks()[0]->get_smoother(ID("p"), 1.0f).weights();
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_NEAR(weights[1], 60.6531, 1e-3);
    EXPECT_NEAR(weights[2], 13.5335, 1e-3);

    std::vector<Point2D> const reference = referenceSmoothing(zigzag, 1.0);
    for (int f = 0; f < 8; ++f) {
        Point2D const p = lookup(*zig, "p", f, 1.0f);
        EXPECT_NEAR(p.x, reference[f].x, 1e-4) << f;
        EXPECT_NEAR(p.y, reference[f].y, 1e-4) << f;
        // Equal deltas stay as they are.
        Point2D const q = lookup(*line, "q", f, 2.0f);
        EXPECT_NEAR(q.x, straight[f].x, 1e-5) << f;
        EXPECT_NEAR(q.y, straight[f].y, 1e-5) << f;
    }
    EXPECT_EQ(lookup(*zig, "p", 0, 1.0f), zigzag[0]);
    EXPECT_EQ(lookup(*zig, "p", 7, 1.0f), zigzag[7]);
    // The smoother keeps the amount of its first use.
    EXPECT_NEAR(lookup(*zig, "p", 3, 5.0f).y, reference[3].y, 1e-4);

    // Amounts that leave one weight give the raw samples.
    auto small = QuireExtractedParamData::makeFromString(text(header(1, 0, 7) + pointTrack(1, "p", zigzag)));
    // This needs a new value because the smoother of zig already holds another amount. For 0.2 the
    // weight at distance 1 is 100 · exp(−12.5), about 0.0004, which is under the cut of 0.01.
    EXPECT_EQ(lookup(*small, "p", 3, 0.2f), zigzag[3]);
    EXPECT_EQ(lookup(*small, "p", 3, 0.00005f), zigzag[3]);
}

}  // namespace

}  // namespace fxx::QuireExtractedParamData_test
