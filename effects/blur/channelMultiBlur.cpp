// "channelMultiBlur": the Channel Blur effect (and the blur that "channelYUVMultiBlur",
// "directionalBlur" and the dissolves drive). One amount ("blur", thousandths of the frame height)
// times a horizontal and a vertical scale times a scale per channel gives each of red, green, blue
// and alpha its own radius; "channelBoxBlur" blurs for the box and pyramid qualities,
// "channelBlur" for the Gaussian. The effect does no pixel arithmetic of its own.
//
// Alpha: the input is premultiplied when "premultiply" is on, straightened when it is off, and the
// result keeps that state.
//
// Regions: it reads what the chosen child reads (asked through the child's pass); the domain grows
// by the largest radius in pixels, rounded up. The edge mode reaches "channelBoxBlur" only while the
// input covers the output's domain wherever the child reads; otherwise outside the input is
// transparent.
//
// On the CPU, for the box and pyramid qualities of a straight float RGBA host picture that is to
// be premultiplied, the premultiplication runs in the blur's first pass as it reads each row,
// with the same arithmetic (the same bits), rather than as a pass over the whole picture first.
#include <algorithm>
#include <vector>

#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "framework/Composite.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/channelBlur.h"
#include "core/Parallel.h"
#include "imaging/SeparableBlur.h"

namespace fxx::op_channelMultiBlur {
namespace {

using channelblur::Quality;
using Params = ops::ChannelMultiBlur::Params;

// One channel's radius pair in thousandths of the frame height.
Point2D radius(Params const& p, float channelScale) {
    float const c = channelScale * 0.01f;
    return Point2D{p.blur * (p.scaleX * 0.01f) * c, p.blur * (p.scaleY * 0.01f) * c};
}

class ChannelMultiBlurOperator : public kit::Composite<ChannelMultiBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelMultiBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // "premultiply" decides
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelblur::rows<Params>({{"scaleR", "Blur Red", &Params::scaleR},
                                   {"scaleG", "Blur Green", &Params::scaleG},
                                   {"scaleB", "Blur Blue", &Params::scaleB},
                                   {"scaleA", "Blur Alpha", &Params::scaleA}},
                                  400.0f, edgeModeNames()),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, boxBlur_, gaussian_);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (p.quality == Quality::Gaussian) return gaussian(in, p).reads(out, roi);
        return box(in, p, p.edgeMode).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        Point2D largest;
        for (float c : {p.scaleR, p.scaleG, p.scaleB, p.scaleA}) {
            Point2D const px = blursize::toPixels(radius(p, c), out, 1.0f);
            largest = Point2D{std::max(largest.x, px.x), std::max(largest.y, px.y)};
        }
        return dod.grown(blursize::reachOf(largest.x), blursize::reachOf(largest.y));
    }

    void render(kit::Scene<Params> const& s) const {
        Box const domain = s.request().dod;
        Box const read = reads(s.p, s.in, s.request().roi, s.request()).intersect(domain);
        EdgeMode const edgeMode =
            blurregions::edgeModeHolds(s.src->dod, domain, read) ? s.p.edgeMode : EdgeMode::Transparent;
        if (premultipliedAsRead(s, edgeMode)) return;
        kit::ImagePtr const image = s.engine.convertAlphaType(s.src, s.p.premultiply);
        if (s.p.quality == Quality::Gaussian) {
            gaussian(s.in, s.p).input(image).run(s.ctx);
            return;
        }
        box(s.in, s.p, edgeMode).input(image).run(s.ctx);
    }

private:
    // The box blur's pass with the premultiplication taken as its first pass reads the rows (see
    // the top): the radii, the rows and the edges the box blur takes for the premultiplied
    // picture; false where the chain must run.
    bool premultipliedAsRead(kit::Scene<Params> const& s, EdgeMode edgeMode) const {
        if (!isEdgeMode(edgeMode)) edgeMode = EdgeMode::Reflect;  // as the box blur reads its menu
        if (s.ocl() || s.engine.type() != Engine::kType_CPU || !s.p.premultiply) return false;
        if (s.p.quality != Quality::Box && s.p.quality != Quality::Pyramid) return false;
        Image const& src = *s.src;
        if (src.type != Image::kType_Host || !src.data || src.format != Image::kFormat_Float ||
            src.channelMask != Image::kChannelMask_RGBA || src.pixelBytes != 16 || src.dod.isEmpty())
            return false;
        if (src.alphaType != Image::ALPHA_STRAIGHT && src.alphaType != Image::ALPHA_UNKNOWN) return false;
        if (s.ctx.output.format != Image::kFormat_Float) return false;
        Box const box = s.box;
        if (box.isEmpty() || box.isInfinite()) return false;
        imaging::LaneRadii rx, ry;
        float largestX = 0.0f, largestY = 0.0f;
        float const scales[4] = {s.p.scaleR, s.p.scaleG, s.p.scaleB, s.p.scaleA};
        for (int k = 0; k < 4; ++k) {
            Point2D const r = blursize::boxRadius(radius(s.p, scales[k]), s.request(), true);
            rx.r[k] = r.x, ry.r[k] = r.y;
            largestX = std::max(largestX, r.x), largestY = std::max(largestY, r.y);
        }
        if (largestX < imaging::kMinBlurRadius && largestY < imaging::kMinBlurRadius) return false;
        // The rows the box blur's passes run over: the source's (or spanning the box where it reads
        // zero above or below them); rows repeated beyond the source are left to the chain.
        Box const d = src.dod;
        Box rows(box.x0, d.y0, box.x1, d.y1);
        if (!(box.y0 >= d.y0 && box.y1 <= d.y1)) {
            if (edgeMode != EdgeMode::Transparent && largestY >= 0.05f) return false;
            rows = Box(box.x0, std::min(d.y0, box.y0), box.x1, std::max(d.y1, box.y1));
        }
        imaging::MadeRows const premultiplied{imaging::Rect{d.x0, d.y0, d.x1, d.y1}, 4, [&](int y, float* out) {
                                                  float const* in = reinterpret_cast<float const*>(src.pixel(d.x0, y));
                                                  for (int x = d.x0; x < d.x1; ++x, in += 4, out += 4) {
                                                      float const a = in[3];
                                                      out[0] = in[0] * a, out[1] = in[1] * a, out[2] = in[2] * a, out[3] = a;
                                                  }
                                              }};
        imaging::BlurRows const blur(premultiplied,
                                     s.p.quality == Quality::Pyramid ? imaging::LineKernel::Pyramid : imaging::LineKernel::Box,
                                     imaging::Rect{rows.x0, rows.y0, rows.x1, rows.y1},
                                     imaging::Rect{box.x0, box.y0, box.x1, box.y1}, rx, ry, edgeMode);
        if (!blur.ok()) return false;
        Image::Descriptor od = kit::floatDescriptor(src, box);
        od.alphaType = Image::ALPHA_PREMULT;
        kit::ImagePtr const result = s.engine.create(od, Image::kType_Engine);
        if (!result || !result->data || result->pixelBytes != 16) return false;
        // Strips of columns walk down the box, each row stored as it comes.
        constexpr int kStrip = 256;
        int const strips = (box.width() + kStrip - 1) / kStrip;
        Parallel::forEachBand(0, strips, [&](int sb, int se) {
            for (int strip = sb; strip < se; ++strip) {
                int const x0 = box.x0 + strip * kStrip, x1 = std::min(box.x1, x0 + kStrip);
                imaging::BlurRows::Columns columns(blur, x0, x1);
                for (int y = box.y0; y < box.y1; ++y) columns.row(y, reinterpret_cast<float*>(result->pixel(x0, y)));
            }
        });
        s.ctx.image = result;
        return true;
    }

    // Each channel's radius pair, unconverted (the children turn thousandths of the frame height
    // into pixels themselves).
    kit::Pass gaussian(InputContext const& in, Params const& p) const {
        return gaussian_(in, {.red = radius(p, p.scaleR),
                              .green = radius(p, p.scaleG),
                              .blue = radius(p, p.scaleB),
                              .alpha = radius(p, p.scaleA)});
    }
    // Box, Pyramid and Pyramid Smoother are the box blur's own qualities, in its menu's order.
    kit::Pass box(InputContext const& in, Params const& p, EdgeMode edgeMode) const {
        return boxBlur_(in, {.quality = Value(std::int32_t(p.quality)),
                             .red = radius(p, p.scaleR),
                             .green = radius(p, p.scaleG),
                             .blue = radius(p, p.scaleB),
                             .alpha = radius(p, p.scaleA),
                             .edgeMode = Value(std::int32_t(edgeMode))});
    }

    kit::Child<ops::ChannelBoxBlur> boxBlur_;
    kit::Child<ops::ChannelBlur> gaussian_;
};

kit::Registration<ChannelMultiBlurOperator> const registration("Channel Blur",
                                                               caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelMultiBlur
