#pragma once
// The input context of a band of rows whose 8-bit rows the host hands (kit::BandBytes), for tests
// of a pixel-local filter's road from the host's bytes against the same rows widened, rendered and
// narrowed; and frames of bytes to hand it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/Kit.h"
#include "framework/RowRuns.h"
#include "image/PixelMath.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// The input context of a band of rows whose 8-bit rows the host hands (kit::BandBytes): bytes R,
// G, B, A (premultiplied) over the band's input rows, read as v / 255; the output's rows narrowed
// as the host narrows a result in the state written (colour times alpha unless premultiplied or
// opaque, then rounded). Its "input" is the same rows widened, for an evaluation that takes them.
// When it lends its bytes (BandBytes::inputBytes, outputBytes), it holds them as the host does:
// alpha, red, green, blue.
class ByteBand final : public Operator::InputContext, public kit::BandOfRuns, public kit::BandBytes {
public:
    ByteBand(Operator::InputContext const& render, std::vector<std::uint8_t> const& frame, Size size, Box reads,
             Box request, bool lends = false)
        : render_(render), frame_(frame), size_(size), reads_(reads), request_(request),
          out_(std::size_t(request.width()) * std::size_t(request.height()) * 4, 0),
          writes_(std::size_t(request.width()) * std::size_t(request.height()), 0) {
        if (!lends) return;
        lentIn_.resize(frame.size());
        for (std::size_t k = 0; k < frame.size(); k += 4) {
            lentIn_[k] = frame[k + 3];
            for (std::size_t c = 0; c < 3; ++c) lentIn_[k + 1 + c] = frame[k + c];
        }
        lentOut_.assign(out_.size(), 0);
    }
    void prepare(ID const& input, Operator::OutputContext& out) const override { render_.prepare(input, out); }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input == "input") {
            ctx.image = widened(frame_, size_, reads_);
            return;
        }
        render_.eval(input, ctx);
    }
    Value getParam(ID const& id, double time) const override { return render_.getParam(id, time); }
    Box getDOD(ID const& input, double time) const override { return render_.getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return render_.outputDodResizingEnabled(); }
    Box bandWhole(ID const&) const override { return Box(); }  // a band of a pixel-local operator
    kit::BandBytes const* bandBytes() const override { return this; }

    Box bytesInput() const override { return reads_; }
    void readRow(int x, int y, int n, float* to) const override {
        EXPECT_TRUE(reads_.contains(Box(x, y, x + n, y + 1))) << "a read beside the band's rows";
        for (int i = 0; i < 4 * n; ++i) to[i] = float(frame_[(std::size_t(y) * std::size_t(size_.width) + std::size_t(x)) * 4 + std::size_t(i)]) / 255.0f;
    }
    void writeRow(int x, int y, int n, float const* row, int alpha) const override {
        for (int i = 0; i < n; ++i, row += 4) {
            ASSERT_TRUE(request_.contains(x + i, y)) << "a write beside the band's request";
            std::size_t const k = std::size_t(y - request_.y0) * std::size_t(request_.width()) + std::size_t(x + i - request_.x0);
            ++writes_[k];
            narrow(row, alpha, &out_[4 * k]);
        }
    }

    std::uint8_t const* inputBytes(int x, int y) const override {
        if (lentIn_.empty()) return nullptr;
        EXPECT_TRUE(reads_.contains(x, y)) << "lent bytes beside the band's rows";
        return &lentIn_[(std::size_t(y) * std::size_t(size_.width) + std::size_t(x)) * 4];
    }
    std::uint8_t* outputBytes(int x, int y) const override {
        if (lentOut_.empty()) return nullptr;
        EXPECT_TRUE(request_.contains(x, y)) << "lent bytes beside the band's request";
        std::size_t const k = std::size_t(y - request_.y0) * std::size_t(request_.width()) + std::size_t(x - request_.x0);
        return &lentOut_[4 * k];
    }

    // What the host writes for a result pixel in that alpha state.
    static void narrow(float const* p, int alpha, std::uint8_t* to) {
        bool const premultiply = alpha != Image::ALPHA_OPAQUE && alpha != Image::ALPHA_PREMULT;
        for (int c = 0; c < 4; ++c) to[c] = pixel::q8(premultiply && c < 3 ? p[c] * p[3] : p[c]);
    }
    // The frame's bytes over a box, widened: the band's picture of floats.
    static ImagePtr widened(std::vector<std::uint8_t> const& frame, Size size, Box const& box) {
        ImagePtr image = test::flat(box, Pixel{0, 0, 0, 0}, Image::ALPHA_PREMULT);
        image->size = size;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    reinterpret_cast<float*>(image->pixel(x, y))[c] =
                        float(frame[(std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4 + std::size_t(c)]) / 255.0f;
        return image;
    }

    std::uint8_t const* out(int x, int y) const {
        return &out_[(std::size_t(y - request_.y0) * std::size_t(request_.width()) + std::size_t(x - request_.x0)) * 4];
    }
    int writes(int x, int y) const {
        return writes_[std::size_t(y - request_.y0) * std::size_t(request_.width()) + std::size_t(x - request_.x0)];
    }
    // Success when every pixel of the request was written once, as the host narrows `want`'s pixel
    // there; else the first pixel that was not. Where the band lends its bytes, a pixel not written
    // as a row is the lent output's (its bytes' first write unseen: the lent output starts at 0).
    ::testing::AssertionResult wroteOnceAs(Image const& want) const {
        for (int y = request_.y0; y < request_.y1; ++y)
            for (int x = request_.x0; x < request_.x1; ++x) {
                bool const lent = !lentOut_.empty() && writes(x, y) == 0;
                if (writes(x, y) != 1 && !lent)
                    return ::testing::AssertionFailure() << x << ", " << y << " written " << writes(x, y) << " times";
                std::uint8_t expected[4];
                narrow(reinterpret_cast<float const*>(want.pixel(x, y)), want.alphaType, expected);
                std::uint8_t const* const o = lent ? outputBytes(x, y) : nullptr;
                std::uint8_t const rgba[4] = {o ? o[1] : std::uint8_t(0), o ? o[2] : std::uint8_t(0),
                                              o ? o[3] : std::uint8_t(0), o ? o[0] : std::uint8_t(0)};
                std::uint8_t const* got = lent ? rgba : out(x, y);
                for (int c = 0; c < 4; ++c)
                    if (got[c] != expected[c])
                        return ::testing::AssertionFailure() << x << ", " << y << " component " << c << ": "
                                                             << int(got[c]) << " against " << int(expected[c]);
            }
        return ::testing::AssertionSuccess();
    }

private:
    Operator::InputContext const& render_;
    std::vector<std::uint8_t> const& frame_;
    Size size_;
    Box reads_, request_;
    mutable std::vector<std::uint8_t> out_;
    mutable std::vector<int> writes_;
    std::vector<std::uint8_t> lentIn_;           // the frame as the host holds it, when lent
    mutable std::vector<std::uint8_t> lentOut_;  // the request's bytes so, when lent
};

// A frame of premultiplied bytes R, G, B, A: alpha anywhere from 0 to 255 (every third pixel
// opaque), or opaque throughout.
inline std::vector<std::uint8_t> byteFrame(Size size, bool opaque) {
    std::vector<std::uint8_t> bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
    std::uint32_t seed = 77;
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
        seed = seed * 1664525u + 1013904223u;
        std::uint32_t const a = opaque || k % 12 == 0 ? 255 : seed >> 24;
        bytes[k + 3] = std::uint8_t(a);
        for (std::size_t c = 0; c < 3; ++c) bytes[k + c] = std::uint8_t(((seed >> (8 * c)) & 255) * a / 255);
    }
    return bytes;
}

}  // namespace fxx::test
