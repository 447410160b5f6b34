#pragma once
// What the gradient-domain solver's tests share: a parent input context with nothing to give, a
// progress report that stops at a chosen tile, a solver whose host hook weakens steps on the
// 8-pixel block grid of the image plane as the device kernel "gradientShop.deblock" does, and a smooth test picture.
#include <cmath>
#include <cstdint>

#include "framework/Operator.h"
#include "core/ProgressManager.h"
#include "image/Image.h"
#include "imaging/GradientShop.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::imaging::test {

class NoInputs : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const&, double) const override { return Value(); }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
};

// Lets `allowed` tiles run, then asks to stop; counts the reports.
class StopAfter : public ProgressManager {
public:
    explicit StopAfter(int allowed) : allowed_(allowed) {}
    bool progress(std::int32_t done, std::int32_t total) const override {
        ++calls;
        lastTotal = total;
        return done < allowed_;
    }
    mutable int calls = 0;
    mutable int lastTotal = 0;

private:
    int allowed_;
};

class DeblockShop : public GradientShop {
public:
    void updateGradients(Engine*, Image const&, Image& gx, Image& gy, Box const& tile, EvalData const&) const override {
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                float* dx = reinterpret_cast<float*>(gx.pixel(x, y));
                float* dy = reinterpret_cast<float*>(gy.pixel(x, y));
                if (x % 8 == 0) *dx = *dx * (1.0f - std::exp(-std::fabs(*dx) / 0.15f));
                if (y % 8 == 0) *dy = *dy * (1.0f - std::exp(-std::fabs(*dy) / 0.15f));
            }
    }
};

// Smooth colour waves with blocky steps every 8 pixels, straight alpha below 1.
inline boost::intrusive_ptr<Image> picture(Box const& dod, std::uint32_t seed) {
    Image::Descriptor d = describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA);
    d.alphaType = Image::ALPHA_STRAIGHT;
    boost::intrusive_ptr<Image> image(new Image(d));
    float const f = 0.01f + 0.003f * float(seed % 7);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            float const block = 0.05f * float(((x >> 3) + (y >> 3) + int(seed)) % 3);
            p[0] = 0.4f + 0.3f * std::sin(f * float(x)) * std::cos(0.7f * f * float(y)) + block;
            p[1] = 0.5f + 0.2f * std::cos(1.3f * f * float(x + y)) + block;
            p[2] = 0.3f + 0.25f * std::sin(0.9f * f * float(y)) + 0.5f * block;
            p[3] = 0.5f + 0.4f * std::sin(0.05f * float(x - y));
        }
    return image;
}

}  // namespace fxx::imaging::test
