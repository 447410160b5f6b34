#pragma once
// What the rings' tests share: a picture with detail at every scale and the turns they take.
#include <cmath>
#include <random>
#include <vector>

#include "image/Image.h"
#include "imaging/SmearSpin.h"
#include "tests/support/ImageFixture.h"

namespace fxx::test {

// A picture with detail at every scale: noise over smooth waves and hard-edged blocks.
inline void fillPicture(Image& image, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                float const wave = 0.5f + 0.3f * std::sin(0.13f * x * (c + 1) + 0.07f * y);
                float const block = ((x / 9 + y / 7 + c) % 3 == 0) ? 0.4f : 0.0f;
                test::setComponent<float>(image, x, y, c, wave + block + noise(rng));
            }
}

struct Turn {
    char const* name;
    SmearSpin spin;
    SmearEdgeMode mode;
};

inline std::vector<Turn> turns() {
    SmearSpin whole;  // a whole turn and a little more about the middle
    whole.centre = whole.origin = Point2D{48, 36};
    whole.phi0 = 0, whole.phi1 = 6.6;
    SmearSpin part = whole;  // a third of a turn about a point off the middle, read shifted
    part.centre = Point2D{40, 30};
    part.origin = Point2D{44, 27};
    part.phi0 = -0.4, part.phi1 = 1.7;
    SmearSpin squeezed = whole;  // a render at half height (the axes) and a path scale of 80 %
    squeezed.axes = Point2D{1, 0.5f};
    squeezed.inward = Point2D{0.8f, 0.4f};
    squeezed.phi1 = -2.5;
    SmearSpin twice = whole;  // two turns and more: the arcs beyond 512 pixels take a sample a pixel
    twice.phi1 = 14;
    SmearSpin many = whole;  // eleven turns from 1.3: the arcs beyond 2500 samples lerp their means
    many.phi0 = 1.3, many.phi1 = 71.3;
    return {{"whole turn, reflect", whole, SmearEdgeMode::Reflect},
            {"two turns, reflect", twice, SmearEdgeMode::Reflect},
            {"eleven turns, reflect", many, SmearEdgeMode::Reflect},
            {"third, transparent", part, SmearEdgeMode::Transparent},
            {"squeezed, repeat", squeezed, SmearEdgeMode::Repeat}};
}

}  // namespace fxx::test
