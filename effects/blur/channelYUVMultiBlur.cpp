// "channelYUVMultiBlur": the Channel Blur YUV effect: luma, the two chroma components and alpha
// blurred by separate amounts. The straight input is converted to YUV ("convert"), blurred by
// "channelMultiBlur" with the luma, U and V scales in place of red, green and blue, straightened
// and converted back; the output is straight colour. By default the luma is left alone and only
// the colour and the alpha soften. The scales reach 500 % (the channel blur's own stop at 400 %).
//
// Regions: it asks its input for what the channel blur reads (the colour conversions read the
// pixel itself), and its domain grows as the channel blur's does. The YUV pictures between the
// steps are float whatever the output's format, so negative chroma survives.
//
// On the CPU, for the box and pyramid qualities of a float RGBA source, the steps run as fewer
// passes with the same arithmetic in the same order (the same bits): a premultiplied host frame is
// straightened as its rows are read, converted and premultiplied in the same row as the blur's
// first pass takes it, and the blur's columns come out a row at a time, straightened, converted
// back and stored as they come. The
// chain of blocks runs otherwise (OpenCL, the Gaussian, the smoother, other layouts).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "effects/blur/channelYUVMultiBlur.h"
#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "imaging/blocks/convert.h"
#include "ops/filter/BlurSupport.h"
#include "image/ColorConvert.h"
#include "image/PixelMath.h"
#include "imaging/ChannelBlur.h"
#include "imaging/EdgeMode.h"
#include "imaging/Raster.h"
#include "imaging/SeparableBlur.h"

namespace fxx::channelyuv {
namespace {
std::atomic<bool> fused{true};
}
void fuseRows(bool on) { fused.store(on); }
}  // namespace fxx::channelyuv

namespace fxx::op_channelYUVMultiBlur {
namespace {

using Params = ops::ChannelYUVMultiBlur::Params;
using Quality = ops::ChannelMultiBlur::Quality;

// One channel's radius pair in thousandths of the frame height, in the channel blur's arithmetic.
Point2D amountOf(Params const& p, float channelScale) {
    float const c = channelScale * 0.01f;
    return Point2D{p.blur * (p.scaleX * 0.01f) * c, p.blur * (p.scaleY * 0.01f) * c};
}

bool floatRgbaHost(Image const& image) {
    return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA && image.pixelBytes == 4 * int(sizeof(float));
}

// The engines' straightening and premultiplying of n float RGBA pixels (the kit's rules for a
// pixel read as it is stored, the same arithmetic as the engines' passes); out may be in.
// A pixel's three colours divide in one vector (each lane the same single division as alone), two
// pixels to a vector where they can.
using Four = float __attribute__((vector_size(16)));
using Eight = float __attribute__((vector_size(32)));
using EightBits = std::int32_t __attribute__((vector_size(32)));
FXX_CLONES void straightenRow(float const* in, float* out, int n) {
    int x = 0;
    for (; x + 2 <= n; x += 2, in += 8, out += 8) {
        Eight p;
        std::memcpy(&p, in, sizeof p);
        float const a0 = p[3], a1 = p[7];
        Eight const a{a0, a0, a0, a0, a1, a1, a1, a1};
        Eight const least{0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f};
        Eight r = p / a;
        r[3] = a0, r[7] = a1;
        EightBits const lit = a >= least;  // false for a NaN, as below
        EightBits bits;
        std::memcpy(&bits, &r, sizeof bits);
        bits &= lit;
        std::memcpy(out, &bits, sizeof bits);
    }
    for (; x < n; ++x, in += 4, out += 4) {
        Four p;
        std::memcpy(&p, in, sizeof p);
        float const a = p[3];
        Four r{0.0f, 0.0f, 0.0f, 0.0f};
        if (a >= 0.0001f) {  // false for a NaN, as kit::straightened's test
            r = p / a;
            r[3] = a;
        }
        std::memcpy(out, &r, sizeof r);
    }
}

void premultiplyRow(float* row, int n) {
    for (int x = 0; x < n; ++x, row += 4) kit::pixels::store<4>(row, kit::premultiplied(kit::pixels::load<4>(row)));
}

// What the fused rows do to each pixel, as the chain's steps would.
struct Steps {
    bool straightenIn = false;   // the source is a premultiplied frame read as straight
    bool premultiply = false;    // the blur takes premultiplied YUV (and gives it back)
    Image::AlphaType alpha = Image::ALPHA_STRAIGHT;  // the output's

    // Source pixels into the blur's (out may not be in).
    void in(float const* src, float* out, int n) const {
        if (straightenIn) straightenRow(src, out, n);
        convertColorRow(ColorConversion::RGB2YUV, straightenIn ? out : src, out, n);
        if (premultiply) premultiplyRow(out, n);
    }
    // The blur's pixels into the output's format: in place in `row` for a float output (`dst` is
    // then `row`), else stored from it into `dst`.
    void out(float* row, std::uint8_t* dst, Image::Format format, int n) const {
        if (premultiply) straightenRow(row, row, n);
        convertColorRow(ColorConversion::YUV2RGB, row, row, n);
        if (format == Image::kFormat_Float) return;
        for (int x = 0; x < n; ++x, row += 4, dst += 4)
            dst[0] = pixel::q8(row[2]), dst[1] = pixel::q8(row[1]), dst[2] = pixel::q8(row[0]), dst[3] = pixel::q8(row[3]);
    }
};

class ChannelYUVMultiBlurOperator : public kit::Composite<ChannelYUVMultiBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelYUVMultiBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // the conversion takes straight colour
    static constexpr bool kAlphaAsItReads = true;  // the fused rows straighten as they read
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelblur::rows<Params>({{"scaleLuma", "Blur Luma (Y)", &Params::scaleLuma},
                                   {"scaleU", "Blur U", &Params::scaleU},
                                   {"scaleV", "Blur V", &Params::scaleV},
                                   {"scaleAlpha", "Blur Alpha", &Params::scaleAlpha}},
                                  500.0f, edgeModeNames()),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        convert_.init(ctx);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur(in, p).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Scene<Params> const& s) const {
        if (fusedRender(s)) return;
        EvalContext& ctx = s.ctx;
        Box const request = ctx.output.roi;
        std::uint32_t const format = ctx.output.format;
        ctx.output.format = Image::kFormat_Float;

        // YUV over what the blur reads.
        ctx.output.roi = reads(s.p, s.in, s.box, ctx.output);
        convert(s, s.converted(), ColorConversion::RGB2YUV);

        ctx.output.roi = s.box;
        blur(s.in, s.p).input(ctx.image).run(ctx);
        if (!ctx.image) return;

        ctx.output.format = format;
        convert(s, s.engine.straighten(ctx.image), ColorConversion::YUV2RGB);
        ctx.output.roi = request;
    }

private:
    // The fused rows (see the top); false where the chain must run.
    bool fusedRender(kit::Scene<Params> const& s) const {
        if (!channelyuv::fused.load(std::memory_order_relaxed) || s.ocl() || s.engine.type() != Engine::kType_CPU)
            return false;
        if (s.p.quality != Quality::Box && s.p.quality != Quality::Pyramid) return false;
        Image const& src = *s.src;
        if (!floatRgbaHost(src) || src.dod.isEmpty()) return false;
        if (s.read != kit::AlphaRead::AsStored && s.read != kit::AlphaRead::Straighten) return false;
        if (src.alphaType != Image::ALPHA_STRAIGHT && src.alphaType != Image::ALPHA_OPAQUE) return false;
        EvalContext& ctx = s.ctx;
        auto const format = Image::Format(ctx.output.format);
        if (format != Image::kFormat_Float && format != Image::kFormat_UInt8) return false;
        Box const box = s.box;
        if (box.isEmpty() || box.isInfinite()) return false;

        // The regions, radii and edge mode of the chain's steps.
        OutputContext out = ctx.output;
        out.format = Image::kFormat_Float;
        Box const yuv = reads(s.p, s.in, box, out).intersect(src.dod);  // what the conversion makes
        if (yuv.isEmpty()) return false;
        Box const domain = ctx.output.dod;
        Box const read = reads(s.p, s.in, box, out).intersect(domain);
        EdgeMode mode = blurregions::edgeModeHolds(yuv, domain, read) ? s.p.edgeMode : EdgeMode::Transparent;
        if (!isEdgeMode(mode)) mode = EdgeMode::Reflect;
        float const scales[4] = {s.p.scaleLuma, s.p.scaleU, s.p.scaleV, s.p.scaleAlpha};
        imaging::LaneRadii rx, ry;
        float largestX = 0.0f, largestY = 0.0f;
        for (int k = 0; k < 4; ++k) {
            Point2D const r = blursize::boxRadius(amountOf(s.p, scales[k]), out, true);
            rx.r[k] = r.x, ry.r[k] = r.y;
            largestX = std::max(largestX, r.x), largestY = std::max(largestY, r.y);
        }
        bool const identity = largestX < imaging::kMinBlurRadius && largestY < imaging::kMinBlurRadius;
        // The blur's rows are the converted picture's (or span the box where it reads zero above or
        // below them); rows repeated beyond the source by the edge mode are left to the chain.
        Box rows(box.x0, yuv.y0, box.x1, yuv.y1);
        if (!identity && !(box.y0 >= yuv.y0 && box.y1 <= yuv.y1)) {
            if (mode != EdgeMode::Transparent && largestY >= 0.05f) return false;
            rows = Box(box.x0, std::min(yuv.y0, box.y0), box.x1, std::max(yuv.y1, box.y1));
        }

        Steps steps;
        steps.straightenIn = s.read == kit::AlphaRead::Straighten;
        steps.premultiply = s.p.premultiply && src.alphaType == Image::ALPHA_STRAIGHT;
        steps.alpha = src.alphaType;
        auto const* srcBase = static_cast<std::uint8_t const*>(src.data);
        auto srcRow = [&](int y, int x0) {
            return reinterpret_cast<float const*>(srcBase + std::ptrdiff_t(y - src.dod.y0) * src.rowBytes +
                                                  std::ptrdiff_t(x0 - src.dod.x0) * 16);
        };

        // An identity blur: the steps pixel by pixel over what the source holds of the box.
        if (identity) {
            Box const b = box.intersect(yuv);
            Image::Descriptor d = kit::outputDescriptor(src, b);
            d.alphaType = Image::alphaFor(src.channelMask, steps.alpha);
            kit::ImagePtr const result = s.engine.create(d, format, Image::kType_Engine);
            if (!result || !result->data) return false;
            if (!b.isEmpty())
                Parallel::forEachBand(b.y0, b.y1, [&](int y0, int y1) {
                    std::vector<float> buffer(std::size_t(b.width()) * 4);
                    for (int y = y0; y < y1; ++y) {
                        std::uint8_t* const dst = result->pixel(b.x0, y);
                        float* const row = format == Image::kFormat_Float ? reinterpret_cast<float*>(dst) : buffer.data();
                        steps.in(srcRow(y, b.x0), row, b.width());
                        steps.out(row, dst, format, b.width());
                    }
                });
            ctx.image = result;
            return true;
        }

        // The blur's source: the converted picture's rows, made as the blur's first pass reads
        // them (never stored whole).
        imaging::MadeRows const converted{imaging::Rect{yuv.x0, yuv.y0, yuv.x1, yuv.y1}, 4,
                                          [&](int y, float* out) { steps.in(srcRow(y, yuv.x0), out, yuv.width()); }};
        imaging::BlurRows const blur(converted,
                                     s.p.quality == Quality::Pyramid ? imaging::LineKernel::Pyramid : imaging::LineKernel::Box,
                                     imaging::Rect{rows.x0, rows.y0, rows.x1, rows.y1},
                                     imaging::Rect{box.x0, box.y0, box.x1, box.y1}, rx, ry, mode);
        if (!blur.ok()) return false;

        Image::Descriptor d = kit::outputDescriptor(src, box);
        d.alphaType = Image::alphaFor(src.channelMask, steps.alpha);
        kit::ImagePtr const result = s.engine.create(d, format, Image::kType_Engine);
        if (!result || !result->data) return false;
        // Strips of columns walk down the box, each row converted back as it comes.
        constexpr int kStrip = 256;
        int const strips = (box.width() + kStrip - 1) / kStrip;
        Parallel::forEachBand(0, strips, [&](int sb, int se) {
            std::vector<float> buffer(std::size_t(kStrip) * 4);
            for (int strip = sb; strip < se; ++strip) {
                int const x0 = box.x0 + strip * kStrip, x1 = std::min(box.x1, x0 + kStrip);
                imaging::BlurRows::Columns columns(blur, x0, x1);
                for (int y = box.y0; y < box.y1; ++y) {
                    std::uint8_t* const dst = result->pixel(x0, y);
                    float* const row = format == Image::kFormat_Float ? reinterpret_cast<float*>(dst) : buffer.data();
                    columns.row(y, row);
                    steps.out(row, dst, format, x1 - x0);
                }
            }
        });
        ctx.image = result;
        return true;
    }

    // The channel blur's pass: Y, U and V stand where red, green and blue are.
    kit::Pass blur(InputContext const& in, Params const& p) const {
        return blur_(in, channelblur::channelBlurOf(p, {p.scaleLuma, p.scaleU, p.scaleV, p.scaleAlpha}, p.edgeMode));
    }

    void convert(kit::Scene<Params> const& s, kit::ImagePtr const& image, ColorConversion mode) const {
        convert_(s.in, {.mode = mode}).input(image).run(s.ctx);
    }

    kit::Child<ops::ChannelMultiBlur> blur_;
    kit::Child<ops::Convert> convert_;
};

kit::Registration<ChannelYUVMultiBlurOperator> const registration("Channel Blur YUV",
                                                                  caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelYUVMultiBlur
