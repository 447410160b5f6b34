// "smhSelection": a one-channel selection by tone. Each pixel's luminance L (clamped to [0, 1];
// NaN as 0) is looked up in a curve through three weights, "shadows" at L = 0, "midtones" at 0.5
// and "highlights" at 1 (percent): a natural cubic spline (core/Curves.h), not clamped, so between
// its points it may leave [0, 1]. The curve is sampled once per render into 64 entries at i / 63,
// read at L 63 with linear interpolation.
//
// The input is taken as it comes; the output, one channel marked opaque in the input's format,
// covers the request within the input's data box. Engines: the CPU rows and the kernel
// "selection.extractLUT" read the same table at the same position (the table goes to the device
// as a 64 x 1 one-channel image) and agree within float rounding (1e-6).
#include <array>
#include <cmath>

#include "core/Curves.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::op_smhSelection {
namespace {

using kit::ImagePtr;

struct Params {
    float shadows = 100;
    float midtones = 100;
    float highlights = 100;
};

constexpr int kEntries = 64;
using Table = std::array<float, kEntries>;

Table tableOf(Params const& p) {
    FCurve const curve{Point2D{0.0f, p.shadows / 100.0f}, Point2D{0.5f, p.midtones / 100.0f},
                       Point2D{1.0f, p.highlights / 100.0f}};
    Table t;
    for (int i = 0; i < kEntries; ++i) t[std::size_t(i)] = curve(float(i) / float(kEntries - 1));
    return t;
}

float lookUp(Table const& t, float luminance) {
    float const position = std::fmin(std::fmax(luminance, 0.0f), 1.0f) * float(kEntries - 1);
    int const k = int(position);
    if (k >= kEntries - 1) return t[kEntries - 1];
    float const f = position - float(k);
    return t[std::size_t(k)] + (t[std::size_t(k) + 1] - t[std::size_t(k)]) * f;
}

class SmhSelectionOperator : public kit::Filter<SmhSelectionOperator, Params> {
public:
    static constexpr char kName[] = "smhSelection";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("shadows", ParamDef(100.0, 0.0, 100.0).setLabel("Shadows"), &Params::shadows),
        kit::param("midtones", ParamDef(100.0, 0.0, 100.0).setLabel("Midtones"), &Params::midtones),
        kit::param("highlights", ParamDef(100.0, 0.0, 100.0).setLabel("Highlights"), &Params::highlights),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    }

    void render(kit::Frame<Params> const& f) const {
        Table const t = tableOf(f.p);
        if (f.ocl()) {
            Image::Descriptor const d{Size{kEntries, 1}, Image::kFormat_Float, Image::kChannelMask_A,
                                      Image::ALPHA_OPAQUE, Box(0, 0, kEntries, 1)};
            ImagePtr const host(new Image(d, reinterpret_cast<std::uint8_t*>(const_cast<float*>(t.data())),
                                          int(sizeof(float) * kEntries)));
            ImagePtr const table = f.engine.ready(host);
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "selection.extractLUT"))
                .args(f.src, f.out, table)
                .execute(f.box);
            return;
        }
        kit::mapPixels(kName, *f.src, *f.out, f.box, [&t](Pixel const& p) {
            float const v = lookUp(t, kit::luminance(p));
            return Pixel{v, v, v, v};
        });
    }
};

kit::Registration<SmhSelectionOperator> const registration("SMH Selection", caps::kEngines);

}  // namespace
}  // namespace fxx::op_smhSelection
