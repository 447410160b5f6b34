/*
 * Runs the alpha and view passes that follow a linear key, as per-pixel rules over a clipped box.
 * Each pass that runs sizes a new image to the part of the box its inputs cover, then hands a
 * kernel name and an equivalent lambda to kit::mapPixels. The source is not modified, so passes
 * chain by feeding one result to the next.
 */
#include "effects/keyer/KeyPasses.h"

#include <algorithm>
#include <cmath>

#include "framework/PixelMap.h"

namespace fxx::keyer {

namespace {

// A new image over the box, described as the source is (alpha state copied for RGBA, else opaque).
ImagePtr over(Engine& engine, Image const& src, Box const& box) {
    return engine.create(kit::outputDescriptor(src, box), Image::kType_Engine);
}

// Values in args go to the kernel, while the lambda captures its own copies; a parameter must be
// given in both places or the two engines would differ.
template <class Rule, class... Args>
ImagePtr mapped(char const* op, Engine& engine, ImagePtr const& src, Box const& box, char const* kernel,
                Rule const& rule, Args const&... args) {
    Box const b = box.intersect(src->dod);
    ImagePtr out = over(engine, *src, b);
    kit::mapPixels(op, engine, *src, *out, b, kernel, rule, args...);
    return out;
}

// An alpha rule on the CPU's one-channel matte: the rule's alpha becomes the value.
template <class Rule, class... Args>
ImagePtr alphaRule(char const* op, Engine& engine, ImagePtr const& src, Box const& box, char const* kernel,
                   Rule const& rule, Args const&... args) {
    if (src->channelMask != Image::kChannelMask_A || engine.type() == Engine::kType_OpenCL)
        return mapped(op, engine, src, box, kernel, rule, args...);
    // The rules change only p.a, so the result is spread over all four channels and the single
    // stored value is the new alpha whichever channel is kept.
    return mapped(op, engine, src, box, kernel, [&rule](Pixel p) {
        float const a = rule(p).a;
        return Pixel{a, a, a, a};
    });
}

}  // namespace

float effectiveGamma(float g) {
    // Zero counts as positive: it becomes 0.0001, an exponent of 10000, which sends an alpha of
    // 0.5 to 0 and leaves 1 at 1.
    if (g >= 0.0f && g < 0.0001f) return 0.0001f;
    if (g < 0.0f && g > -0.0001f) return -0.0001f;
    return g;
}

ImagePtr applyGamma(char const* op, Engine& engine, ImagePtr const& src, Box const& box, float gamma) {
    float const g = effectiveGamma(gamma);
    return alphaRule(
        op, engine, src, box, "linearLumaKey.applyGamma",
        [g](Pixel p) {
            // With g = 2 an alpha of 0.25 becomes 0.5; with g = 0.5 it becomes 0.0625.
            p.a = std::pow(p.a, 1.0f / g);
            return p;
        },
        g);
}

ImagePtr addAlphaOffset(char const* op, Engine& engine, ImagePtr const& src, Box const& box, float offset) {
    return alphaRule(
        op, engine, src, box, "linearLumaKey.addAlphaOffset",
        [offset](Pixel p) {
            // Only the side moved towards is limited: +0.3 takes 0.8 to 1, but -0.1 takes 1.2 to
            // about 1.1.
            p.a = offset > 0.0f ? std::min(1.0f, p.a + offset) : std::max(0.0f, p.a + offset);
            return p;
        },
        offset);
}

ImagePtr alphaMap(char const* op, Engine& engine, ImagePtr const& src, Box const& box) {
    Box const b = box.intersect(src->dod);
    Image::Descriptor d = kit::outputDescriptor(*src, b);
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    kit::mapPixels(op, engine, *src, *out, b, "linearLumaKey.makeAlphaMap",
                   [](Pixel p) { return Pixel{p.a, p.a, p.a, p.a}; });
    return out;
}

ImagePtr maskAlpha(char const* op, Engine& engine, ImagePtr const& src, ImagePtr const& matte, Box const& box) {
    // Clipped to both data boxes, so each written pixel has a colour and a matte value to read.
    Box const b = box.intersect(src->dod).intersect(matte->dod);
    Image::Descriptor d = kit::outputDescriptor(*src, b);
    d.channelMask = Image::kChannelMask_RGBA;
    // The colour is copied without being multiplied by the new alpha, so the source's alpha type
    // is carried over.
    d.alphaType = src->alphaType;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    kit::mapPixels(op, engine, *src, *matte, *out, b, "linearLumaKey.maskAlpha", [](Pixel p, Pixel m) {
        p.a = m.r;
        return p;
    });
    return out;
}

ImagePtr view(char const* op, Engine& engine, ImagePtr const& src, Box const& box, View v, Pixel const& gel) {
    switch (v) {
    // Hands back the source itself, neither copied nor clipped to the box.
    case View::Key: return src;
    case View::KeyInvert:
        return mapped(op, engine, src, box, "linearLumaKey.invertAlpha", [](Pixel p) {
            p.a = 1.0f - p.a;
            return p;
        });
    case View::Matte:
        return mapped(op, engine, src, box, "linearLumaKey.drawMaskAE", [](Pixel p) { return Pixel{p.a, p.a, p.a, 1.0f}; });
    case View::MatteInvert:
        return mapped(op, engine, src, box, "linearLumaKey.drawMaskAEinvert", [](Pixel p) {
            float const a = 1.0f - p.a;
            return Pixel{a, a, a, 1.0f};
        });
    case View::Gel:
        return mapped(op, engine, src, box, "linearLumaKey.setColorChannels",
                      [gel](Pixel p) { return Pixel{gel.r, gel.g, gel.b, p.a}; }, gel);
    case View::GelInvert:
        return mapped(op, engine, src, box, "linearLumaKey.setColorChannelsInvert",
                      [gel](Pixel p) { return Pixel{gel.r, gel.g, gel.b, 1.0f - p.a}; }, gel);
    case View::KeepColor:
    case View::MaskTransparent:
        return mapped(op, engine, src, box, "linearLumaKey.makeRubyMask", [](Pixel s) {
            // A pixel (0.2, 0.4, 0.6) with alpha 0 gives m = 0.5 and comes out as (0.6, 0.2, 0.3,
            // 1); at alpha 1, m is 0 and the colour is unchanged.
            float const m = (1.0f - s.a) * 0.5f;
            return Pixel{s.r + m * (1.0f - s.r), s.g + m * (0.0f - s.g), s.b + m * (0.0f - s.b), 1.0f + m * (1.0f - 1.0f)};
        });
    }
    // Reached only by a value outside the enum, which can arise because LinearKey casts the leaf's
    // output value to View.
    kit::fail(op, "no such view");
}

}  // namespace fxx::keyer
