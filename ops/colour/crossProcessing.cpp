// "crossProcessing": the look of film developed in the other kind of chemistry. Each pixel p
// (red, green and blue; alpha kept) goes through
//   c = computeGamma(p, g)          the colour engine's tone curve (ops/colour/colorEngine.h)
//   f = M c                         the channel gains (red, 1, blue), then a saturation s about luma
//   o = a overlay(f, p) + (1 - a) p overlay: 2 p f below p = 0.5, else t - 2 (t - f)(t - p) with
//                                   t = max(f, p, 1)
// with a = "amount" / 100 and the mode's constants:
//   "Print to Slide"  red 1 - 0.7 a, blue 1 + 0.2 a,  s = 0.2 a, g = 0.1 a
//   "Slide to Print"  red 1 - 0.36 a, blue 1 + 0.42 a, s = 0,     g = 0.7 a
// White stays white in red and green and reaches 1.42 in blue (Slide to Print, amount 100); black
// stays black. The input is taken as it comes; the output covers the request within the input's
// data box. An amount of exactly 0 leaves the input itself.
//
// Engines: the CPU rows and the kernel "lorrik.crossProcessing" take the same single-precision
// steps (within 1e-5 of full scale: the power and the square root may differ in their last bits).
#include <algorithm>

#include "core/Matrix.h"
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/crossProcessing.h"

namespace fxx::op_crossProcessing {
namespace {

using Params = ops::CrossProcessing::Params;
using Mode = ops::CrossProcessing::Mode;

// The matrix and the curve's strength of a render.
struct Look {
    Matrix matrix;
    float gamma = 0;
    float a = 0;

    explicit Look(Params const& p) : a(p.amount / 100.0f) {
        bool const toSlide = p.mode == Mode::PrintToSlide;
        matrix.m[0] = 1.0f - (toSlide ? 0.7f : 0.36f) * a;
        matrix.m[10] = 1.0f + (toSlide ? 0.2f : 0.42f) * a;
        float const s = toSlide ? 0.2f * a : 0.0f;
        if (s != 0.0f) matrix = Matrix::saturationMatrix(s) * matrix;  // the gains first
        gamma = (toSlide ? 0.1f : 0.7f) * a;
    }
};

float overlay(float f, float b) {
    if (b < 0.5f) return 2.0f * b * f;
    float const t = std::max({f, b, 1.0f});
    return t - 2.0f * (t - f) * (t - b);
}

Pixel crossProcess(Pixel const& p, Look const& k) {
    Pixel const f = colorengine::xformMatrix(k.matrix, colorengine::computeGamma(p, k.gamma));
    float const w = 1.0f - k.a;
    return Pixel{k.a * overlay(f.r, p.r) + w * p.r, k.a * overlay(f.g, p.g) + w * p.g, k.a * overlay(f.b, p.b) + w * p.b,
                 p.a};
}

class CrossProcessingOperator : public kit::Filter<CrossProcessingOperator, Params> {
public:
    static constexpr auto& kName = ops::CrossProcessing::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("mode", kit::menu(Mode::SlideToPrint, {"Print to Slide", "Slide to Print"}).setLabel("Mode"),
                   &Params::mode),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        Look const k(f.p);
        kit::mapPixels(kName, f, "lorrik.crossProcessing", [&k](Pixel const& p) { return crossProcess(p, k); },
                       k.matrix, k.gamma, k.a);
    }
};

kit::Registration<CrossProcessingOperator> const registration("Cross Processing", caps::kBlock);

}  // namespace
}  // namespace fxx::op_crossProcessing
