#pragma once
// "witnessProtection" (ml/ops/witnessProtection.cpp): the mapping of its "brightness" and
// "contrast" to the colour corrector's and the two pixel rules it applies itself, in single
// precision as the effect computes them.
#include <algorithm>
#include <cmath>

#include "core/Geometry.h"

namespace fxx::ops {

struct WitnessProtection {
    static constexpr char kName[] = "witnessProtection";

    struct Tone {
        float brightness = 0;  // beta, handed to "colorCorrect"
        float contrast = 0;    // kappa, handed to "colorCorrect"; below 0 it also fades
        Pixel fadeColor{0, 0, 0, 1};
        float fadeWeight = 0;
    };

    // B = brightness / 100, K = contrast, S = K / 100:
    //   beta = 10000 B^7 + 400 B (1 - B) for B >= 0, else 150 B;
    //   K > 0: beta *= 1 - sqrt(S) when beta >= 0, kappa = K (1 - S) + 10000 S^7; else kappa = K;
    //   the fade (kappa < 0) goes towards (g, g, g, 1), g = 0.1 beta (beta >= 0) else (B + 1)^2,
    //   with the weight S^2.
    static Tone tone(double brightness, double contrast) {
        Tone t;
        float const B = float(brightness) * 0.01f;
        float const K = float(contrast);
        float const S = 0.01f * K;
        float beta = B >= 0 ? 10000.0f * (B * B * B * B * B * B) * B + 400.0f * B * (1.0f - B) : 150.0f * B;
        float kappa = K;
        if (K > 0) {
            if (beta >= 0) beta *= 1.0f - std::sqrt(S);
            kappa = K * (1.0f - S) + 10000.0f * (S * S * S * S * S * S) * S;
        }
        float const g = beta >= 0 ? 0.1f * beta : (B + 1.0f) * (B + 1.0f);
        t.brightness = beta;
        t.contrast = kappa;
        t.fadeColor = Pixel{g, g, g, 1.0f};
        t.fadeWeight = S * S;
        return t;
    }

    static void fadePixel(float* p, Tone const& t) {
        float const v = t.fadeWeight;
        float const q[4] = {t.fadeColor.r, t.fadeColor.g, t.fadeColor.b, t.fadeColor.a};
        for (int c = 0; c < 4; ++c) p[c] = (1.0f - v) * p[c] + v * q[c];
    }

    static void clampPixel(float* p) {
        for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, 1.0f);
    }
};

}  // namespace fxx::ops
