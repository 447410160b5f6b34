#pragma once
// The needles of "flare_spikes" and "flare_randomSpikes": thin rhombi through the element's
// position, drawn by the shape generator into a one-channel mask from draws of a generator that the
// render owns, so one "randomize" gives the same needles on every frame and no two renders share it.
#include <cmath>
#include <cstdint>
#include <random>

#include "effects/flare/FlareElement.h"
#include "ui/ShapeGenerator.h"

namespace fxx::flare {

// The draws of a burst: a generator of 31-bit outputs seeded with fmod(randomize x 100, 32768) in
// float, truncated (NaN counts 0); each draw is an output x 2^-31, in [0, 1).
class NeedleDraws {
public:
    explicit NeedleDraws(float randomize) : rng_(seedOf(randomize)) {}
    float operator()() { return float(rng_() >> 1) * 4.656612873e-10f; }

private:
    static std::uint32_t seedOf(float randomize) {
        float const v = std::fmod(randomize * 100.0f, 32768.0f);
        return v == v ? std::uint32_t(std::int32_t(v)) : 0u;
    }
    std::mt19937 rng_;
};

// A shape generator whose generate() draws needles.
class NeedleGenerator : public ShapeGenerator {
protected:
    // A rhombus with tips `length` from the centre along the direction phi (radians) + 90 degrees,
    // 2 x 0.002 wide at the centre, filled with the grey level.
    void needle(float length, float phi, float grey) {
        float const halfPi = 1.5707964f, piBelow = 3.1415925f, width = 0.0019999999f;
        Path path;
        path.moveTo(transform(Point2D{length * std::cos(phi - halfPi), length * std::sin(phi - halfPi)}));
        path.lineTo(transform(Point2D{width * std::cos(phi), width * std::sin(phi)}));
        path.lineTo(transform(Point2D{length * std::cos(phi + halfPi), length * std::sin(phi + halfPi)}));
        path.lineTo(transform(Point2D{width * std::cos(phi + piBelow), width * std::sin(phi + piBelow)}));
        path.close();
        render(path, Pixel{grey, grey, grey, grey});
    }
};

// The element's one-channel host mask over the box as the context's image, cleared, with the
// needles of `generator` drawn into it when there are any and the frame has a size: centred at
// the Params' "pos", turned by their "angle", at the scale and pixel aspect given. False when the
// box is empty and nothing more is to be drawn.
template <class P>
bool drawNeedles(Frame<P> const& f, NeedleGenerator& generator, int count, Point2D scale, float pixelAspect) {
    Operator::OutputContext const& out = f.output();
    Image::Descriptor const d{out.size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, f.box};
    ImagePtr const mask = f.engine.create(d, Image::kType_Host);
    f.ctx.image = mask;
    if (f.box.isEmpty()) return false;
    clear(*mask, f.box, Image::kChannelMask_RGBA);
    if (count > 0 && out.size.width > 0 && out.size.height > 0) {
        generator.setSize(out.size);
        generator.setPosition(f.p.pos);
        generator.setRotate(f.p.angle);
        generator.setScale(scale);
        generator.setPixelAspect(pixelAspect);
        generator.setOrigin(Image::kOrigin_Top);
        generator.render(*mask, f.box, ShapeGenerator::kBufferMask);
    }
    return true;
}

}  // namespace fxx::flare
