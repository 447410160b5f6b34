// "range": a matte of the pixels whose luminance lies in a band. "rangeFrom" and "rangeTo" are the
// band's edges and "softness" the width of a linear ramp just inside each edge, all in percent of
// the luminance scale; the softness is limited to half the band.
//
//   L <= low or L >= high                 0
//   low + soft <= L <= high - soft        1
//   low < L < low + soft                  (L - low) / soft
//   high - soft < L < high                (high - L) / soft
//   anything else (L not a number)        0
//
// L is 0.299 r + 0.587 g + 0.114 b of the input as it comes (a one-channel input's own value). A
// colour input gives an opaque grey matte (v, v, v, 1), a one-channel input a one-channel matte,
// over the request within the input's data box. The CPU rows and program "range" compute the same
// values (to float rounding).
#include <algorithm>
#include <cmath>

#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/range.h"

namespace fxx::op_range {
namespace {

using Params = ops::Range::Params;

// The band in luminance units.
struct Band {
    float low, high, soft;

    static Band of(Params const& p) {
        Band b{p.from * 0.01f, p.to * 0.01f, p.softness * 0.01f};
        float const half = std::fabs(b.high - b.low) * 0.5f;
        b.soft = b.soft < 0.0f ? 0.0f : std::min(b.soft, half);
        return b;
    }

    float value(float l) const {
        float const lowInner = low + soft, highInner = high - soft;
        if (l <= low || l >= high) return 0.0f;
        if (l >= lowInner && l <= highInner) return 1.0f;
        if (l > low && l < lowInner) return (l - low) / std::clamp(lowInner - low, 0.0f, 1.0f);
        if (l > highInner && l < high) return (high - l) / std::clamp(high - highInner, 0.0f, 1.0f);
        return 0.0f;
    }
};

class RangeOperator : public kit::Filter<RangeOperator, Params> {
public:
    static constexpr auto& kName = ops::Range::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("rangeFrom", ParamDef(0.0f, -50.0f, 150.0f).setLabel("Range From"), &Params::from),
        kit::param("rangeTo", ParamDef(100.0f, -50.0f, 150.0f).setLabel("Range To"), &Params::to),
        kit::param("softness", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Softness"), &Params::softness),
    };

    void cpu(kit::Frame<Params> const& f) const {
        Band const band = Band::of(f.p);
        if (Image::channelCount(f.src->channelMask) == 1) {
            kit::mapPixels(kName, *f.src, *f.out, f.box, [band](Pixel const& p) {
                float const v = band.value(p.r);
                return Pixel{v, v, v, v};
            });
            return;
        }
        kit::mapPixels(kName, *f.src, *f.out, f.box, [band](Pixel const& p) {
            float const v = band.value(kit::luminance(p));
            return Pixel{v, v, v, 1.0f};
        });
    }

    void ocl(kit::Frame<Params> const& f) const {
        Band const band = Band::of(f.p);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "range.range"))
            .args(f.src, f.out, band.low, band.high, band.soft)
            .executePadded(f.box);
    }
};

kit::Registration<RangeOperator> const registration("Range", caps::kBlock);

}  // namespace
}  // namespace fxx::op_range
