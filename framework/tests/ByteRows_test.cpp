// kit::mapByteRows: a band's 8-bit rows through a rule over runs of a row, a run at a time. Every
// pixel of the request is read within the band's input and written once, nothing beside it; the
// rule's eight-pixel steps fall on the pixels they fall on over a whole row of floats (kit::mapRows),
// for runs of several lengths, boxes that no run length divides and boxes that start inside the
// input; and a run that is no multiple of eight is refused.
#include "framework/ByteRows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/PixelMath.h"
#include "tests/support/ImageFixture.h"

namespace fxx::ByteRows_test {
namespace {

// A band's 8-bit rows: R, G, B, A bytes (premultiplied) over the input's box, read as v / 255;
// the output's rows kept as the bytes a picture in the state written gives, each pixel's writes
// counted.
class Bytes final : public kit::BandBytes {
public:
    Bytes(Box input, Box output) : input_(input), output_(output) {
        in_.resize(std::size_t(input.width()) * std::size_t(input.height()) * 4);
        std::uint32_t seed = 2024;
        for (std::size_t k = 0; k < in_.size(); k += 4) {
            seed = seed * 1664525u + 1013904223u;
            std::uint32_t const a = k % 12 == 0 ? 255 : (seed >> 24);
            in_[k + 3] = std::uint8_t(a);
            for (int c = 0; c < 3; ++c) in_[k + std::size_t(c)] = std::uint8_t(((seed >> (8 * c)) & 255) * a / 255);
        }
        out_.assign(std::size_t(output.width()) * std::size_t(output.height()) * 4, 0);
        writes_.assign(std::size_t(output.width()) * std::size_t(output.height()), 0);
    }

    Box bytesInput() const override { return input_; }
    void readRow(int x, int y, int n, float* to) const override {
        EXPECT_TRUE(input_.contains(Box(x, y, x + n, y + 1))) << "a read beside the band's input at " << x << ", " << y;
        for (int i = 0; i < n * 4; ++i) to[i] = float(in(x + i / 4, y)[i % 4]) / 255.0f;
    }
    void writeRow(int x, int y, int n, float const* row, int alpha) const override {
        EXPECT_EQ(alpha, int(Image::ALPHA_PREMULT));
        for (int i = 0; i < n; ++i, row += 4) {
            if (!output_.contains(x + i, y)) {
                ADD_FAILURE() << "a write beside the request at " << x + i << ", " << y;
                continue;
            }
            std::size_t const k = std::size_t(y - output_.y0) * std::size_t(output_.width()) + std::size_t(x + i - output_.x0);
            ++writes_[k];
            for (int c = 0; c < 4; ++c) out_[4 * k + std::size_t(c)] = pixel::q8(row[c]);
        }
    }

    std::uint8_t const* in(int x, int y) const {
        return &in_[(std::size_t(y - input_.y0) * std::size_t(input_.width()) + std::size_t(x - input_.x0)) * 4];
    }
    std::uint8_t const* out(int x, int y) const {
        return &out_[(std::size_t(y - output_.y0) * std::size_t(output_.width()) + std::size_t(x - output_.x0)) * 4];
    }
    int writes(int x, int y) const {
        return writes_[std::size_t(y - output_.y0) * std::size_t(output_.width()) + std::size_t(x - output_.x0)];
    }

private:
    Box input_, output_;
    std::vector<std::uint8_t> in_;
    mutable std::vector<std::uint8_t> out_;
    mutable std::vector<int> writes_;
};

// A rule that shows which of its steps made each pixel: green 1 from the eight-pixel step, 0 from
// the one-pixel step; red, blue and alpha as they came.
struct Marks {
    void operator()(float const* in, float* out, int n) const {
        kit::lanes::quadRun(
            in, out, n,
            [](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE {
                o = q;
                o.g = kit::lanes::Floats{} + 1.0f;
            },
            [](Pixel p) { return Pixel{p.r, 0.0f, p.b, p.a}; });
    }
};

struct Case {
    Box input, box;
    int run;
};

std::string name(Case const& c) {
    return "box " + std::to_string(c.box.x0) + ".." + std::to_string(c.box.x1) + " x " + std::to_string(c.box.y0) + ".." +
           std::to_string(c.box.y1) + " run " + std::to_string(c.run);
}

std::vector<Case> const kCases{
    {Box(0, 0, 7, 3), Box(0, 0, 7, 3), 256},           // narrower than eight: the one-pixel step alone
    {Box(0, 0, 8, 2), Box(0, 0, 8, 2), 8},             // one run a row, exactly
    {Box(0, 0, 45, 4), Box(0, 0, 45, 4), 8},           // runs of eight and a short last one
    {Box(0, 0, 45, 4), Box(3, 1, 44, 4), 24},          // a box inside the input, off its first column
    {Box(-5, 2, 600, 6), Box(-2, 2, 597, 5), 256},     // the default run, two whole and a short last
    {Box(0, 0, 517, 3), Box(0, 0, 517, 3), 256},       // 256 + 256 + 5
    {Box(0, 0, 263, 2), Box(9, 0, 263, 2), 40},        // a run longer than the box's remainder
};

TEST(ByteRows, EveryPixelOfTheBoxIsWrittenOnceWithTheStepsOfAWholeRow) {
    for (Case const& c : kCases) {
        SCOPED_TRACE(name(c));
        Bytes const bytes(c.input, c.box);
        kit::mapByteRows(bytes, c.box, Marks{}, Image::ALPHA_PREMULT, c.run);
        // Over a whole row the eight-pixel step takes the row's first whole groups of eight.
        int const quads = c.box.width() / 8 * 8;
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x) {
                ASSERT_EQ(bytes.writes(x, y), 1) << x << ", " << y;
                std::uint8_t const* o = bytes.out(x, y);
                std::uint8_t const* i = bytes.in(x, y);
                bool const quad = x - c.box.x0 < quads;
                ASSERT_EQ(int(o[1]), quad ? 255 : 0) << x << ", " << y;
                ASSERT_EQ(int(o[0]), int(i[0])) << x << ", " << y;
                ASSERT_EQ(int(o[2]), int(i[2])) << x << ", " << y;
                ASSERT_EQ(int(o[3]), int(i[3])) << x << ", " << y;
            }
    }
}

// The same rule over the widened rows as one picture of floats (kit::mapRows) gives the floats the
// byte road narrowed: the steps and the arithmetic of both roads agree.
TEST(ByteRows, TheBytesRoadMeetsTheRuleOverAPictureOfFloats) {
    auto const mix = [](Pixel p) { return Pixel{0.3f * p.r + 0.6f * p.g - 0.2f, p.b * 1.7f, p.r - p.b, p.a}; };
    auto const rule = [&mix](float const* in, float* out, int n) {
        kit::lanes::quadRun(
            in, out, n,
            [](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE {
                o.r = 0.3f * q.r + 0.6f * q.g - 0.2f;
                o.g = q.b * 1.7f;
                o.b = q.r - q.b;
                o.a = q.a;
            },
            mix);
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(name(c));
        Bytes const bytes(c.input, c.box);
        kit::mapByteRows(bytes, c.box, rule, Image::ALPHA_PREMULT, c.run);
        test::GuardedImage src(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, c.input));
        test::GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, c.box));
        for (int y = c.input.y0; y < c.input.y1; ++y)
            for (int x = c.input.x0; x < c.input.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    reinterpret_cast<float*>(src->pixel(x, y))[k] = float(bytes.in(x, y)[k]) / 255.0f;
        kit::mapRows("test", *src, *dst, c.box, rule);
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(int(bytes.out(x, y)[k]), int(pixel::q8(reinterpret_cast<float const*>(dst->pixel(x, y))[k])))
                        << x << ", " << y << " component " << k;
    }
}

TEST(ByteRows, ARunThatIsNoMultipleOfEightIsRefused) {
    Box const box(0, 0, 20, 2);
    for (int run : {0, 7, 12, -8}) {
        Bytes const bytes(box, box);
        EXPECT_THROW(kit::mapByteRows(bytes, box, Marks{}, Image::ALPHA_PREMULT, run), std::invalid_argument) << run;
    }
}

}  // namespace
}  // namespace fxx::ByteRows_test
