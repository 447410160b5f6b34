// "premultiply": brings "input" into premultiplied form, through "matte" (m, the matte's value; a
// picture with more channels gives its alpha) when a parent connects one. By the input's alpha
// state:
//
//   straight or opaque, no matte     (r a, g a, b a, a)
//   straight or opaque, with matte   a' = a m: (r a', g a', b a', a')
//   premultiplied or unknown, matte  (r m, g m, b m, a m)
//
// Nothing is clamped. Without a matte an input that is premultiplied, opaque or of unknown state
// is handed on itself; without an input there is no output (false). The output takes the input's
// size, format and channels, marked premultiplied (opaque when it is not RGBA).
//
// Regions: the output covers the requested region within the input's data box and the matte's;
// beyond the matte the picture is transparent. A one-channel input reads as four equal channels.
//
// Engines: "image.premultiply", "image.premultiplyWithMatte", "image.multiplyWithMatte"
// (image/kernels/image.cl) and the CPU rows compute the same products (1e-6 apart).
#include <array>
#include <cstring>

#include "core/Clones.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_premultiply {
namespace {

using kit::ImagePtr;

using Params = ops::Premultiply::Params;

ID const kMatte("matte");

class PremultiplyOperator : public kit::Filter<PremultiplyOperator, Params> {
public:
    static constexpr auto& kName = ops::Premultiply::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kMakesOutput = false;  // the input may be handed on
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setParentOnly()),
        kit::output(),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const ok = Filter::prepare(output, in, out);
        in.prepareCopy(kMatte, out);
        return ok;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const matte = kit::evalInput(f, kMatte);
        bool const straight = kit::isStraight(*f.src);
        if (!matte && f.src->alphaType != Image::ALPHA_STRAIGHT) return;  // the input as it came is the output
        Box const region = matte ? f.box.intersect(f.src->dod).intersect(matte->dod) : f.box.intersect(f.src->dod);
        Image::Descriptor d = kit::outputDescriptor(*f.src, region);
        d.alphaType = Image::alphaFor(d.channelMask, Image::ALPHA_PREMULT);
        ImagePtr const out = f.ctx.image = f.engine.create(d, Image::kType_Engine);
        if (region.isEmpty()) return;
        if (f.ocl()) {
            if (!matte)
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.premultiply")).args(f.src, out).execute(region);
            else
                ocl::Kernel::Runner(
                    kit::kernel(kName, f.engine, straight ? "image.premultiplyWithMatte" : "image.multiplyWithMatte"))
                    .args(f.src, matte, out)
                    .execute(region);
            return;
        }
        // Eight pixels at a time with the one-pixel rule's products (the same bits), the rest of
        // each row one by one.
        if (!matte)
            kit::lanes::mapLayerQuads(
                kName, *out, region,
                [](kit::lanes::Quad const& v, kit::lanes::Quad& o) LANES_INLINE { o = {v.r * v.a, v.g * v.a, v.b * v.a, v.a}; },
                [](Pixel const& v) { return Pixel{v.r * v.a, v.g * v.a, v.b * v.a, v.a}; }, kit::pixelsOf(f.src));
        else if (straight)
            withMatte(*out, region, *f.src, *matte, [](auto const& v, auto const& m, auto& o) LANES_INLINE {
                auto const a = v.a * m;
                o = {v.r * a, v.g * a, v.b * a, a};
            });
        else
            withMatte(*out, region, *f.src, *matte, [](auto const& v, auto const& m, auto& o) LANES_INLINE {
                o = {v.r * m, v.g * m, v.b * m, v.a * m};
            });
    }

private:
    // out = rule(pixel, matte value) over the box, each picture transparent black outside its data
    // box (as kit::mapLayers reads them); rule(v, m, o) is written once for a Pixel and a float and
    // for eight pixels' lanes.
    template <class Rule>
    static void withMatte(Image& out, Box const& box, Image const& src, Image const& matte, Rule const& rule) {
        int const channels = kit::pixels::channelsOf(kName, out, box);
        if (channels == 0) return;
        std::array<kit::detail::LayerRows, 2> const rows{kit::detail::LayerRows(kName, kit::pixelsOf(src), box),
                                                         kit::detail::LayerRows(kName, kit::alphaOf(matte), box)};
        kit::detail::mapLayerRows(
            out, channels, box, -1, rows.data(), rows.size(),
            [](void const* r, float const* const* in, float* o, int n) { matteRow(in[0], in[1], o, n, *static_cast<Rule const*>(r)); },
            &rule);
    }

    template <class Rule>
    FXX_CLONES static void matteRow(float const* a, float const* m, float* out, int n, Rule const& rule) {
        int x = 0;
        for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes, a += 4 * kit::lanes::kLanes, m += kit::lanes::kLanes,
                                            out += 4 * kit::lanes::kLanes) {
            kit::lanes::Quad q, o;
            kit::lanes::Floats mv;
            kit::lanes::load(a, q);
            std::memcpy(&mv, m, sizeof mv);
            rule(q, mv, o);
            kit::lanes::store(out, o);
        }
        for (; x < n; ++x, a += 4, ++m, out += 4) {
            Pixel o;
            rule(kit::pixels::load<4>(a), *m, o);
            kit::pixels::store<4>(out, o);
        }
    }
};

kit::Registration<PremultiplyOperator> const registration("Premultiply", caps::kBlock);

}  // namespace
}  // namespace fxx::op_premultiply
