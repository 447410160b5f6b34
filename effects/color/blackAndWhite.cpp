// "blackAndWhite" (the effect "Black and White"): black-and-white film behind a coloured lens
// filter. Red, green and blue are mixed into one grey by the weights of the "filter" preset, the
// grey is scaled by the brightness gain 1 + brightness / 100 and spread about 0.5 by the contrast
// k = 1 + contrast / 100 (v -> k v + (1 - k) / 2); the mix, gain and contrast are one colour matrix
// per frame. The colour engine's tone curve of strength gamma / 100 (ops/colour/colorEngine.h)
// bends each pixel before the mix. Alpha is kept; nothing is clamped. A filter value that is no
// preset mixes nothing (the identity), brightness, contrast and gamma still apply.
//
// The input is premultiplied unless the host works in straight alpha; the output is written over
// the request within the input's data box; without the curve the CPU takes several pixels at a
// time (the same bits as one at a time). A band of 8-bit rows that the host hands is rendered from them,
// a few pixels at a time through the same rows (kit::mapByteRows, framework/ByteRows.h), its opaque
// pixels without the curve straight from byte to byte, the same bytes as the band widened, rendered
// and narrowed. Engines: the CPU rows and the kernel
// "color.blackAndWhite" take the same steps (within 1e-5 of full scale).
#include "core/Matrix.h"

#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"
#include "effects/color/blackAndWhite.h"
#include "effects/color/blackAndWhite_avx2.h"

namespace fxx::op_blackAndWhite {
namespace {

using Params = ops::BlackAndWhite::Params;
using Filter = ops::BlackAndWhite::Filter;

StringList const& filterItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* item : {"Normal", "Red", "Green", "Blue", "Yellow", "Orange"}) list.push_back(String(item, -1, true));
        return list;
    }();
    return items;
}

// The grey weights of a preset: the luminance weights times the filter's gains (Yellow 1.06,
// 1.06, 0; Orange 1.6, 0.8, 0), or one channel as it is.
Matrix mixOf(Filter filter) {
    switch (filter) {
    case Filter::Normal: return Matrix::grayMatrix(Pixel{0.299f, 0.587f, 0.114f, 0});
    case Filter::Red: return Matrix::grayMatrix(Pixel{1, 0, 0, 0});
    case Filter::Green: return Matrix::grayMatrix(Pixel{0, 1, 0, 0});
    case Filter::Blue: return Matrix::grayMatrix(Pixel{0, 0, 1, 0});
    case Filter::Yellow: return Matrix::grayMatrix(Pixel{0.299f * 1.06f, 0.587f * 1.06f, 0, 0});
    case Filter::Orange: return Matrix::grayMatrix(Pixel{0.299f * 1.6f, 0.587f * 0.8f, 0, 0});
    case Filter::None: break;
    }
    return Matrix();
}

Matrix matrixOf(Params const& p) {
    Matrix m = mixOf(p.filter);
    float const gain = 1.0f + p.brightness / 100.0f;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row) m.m[4 * column + row] *= gain;
    float const c = p.contrast / 100.0f;
    if (c != 0.0f) m = Matrix::contrastMatrix(c) * m;
    return m;
}

// The CPU rows: the curve and the matrix pixel by pixel; without the curve the matrix alone, four
// pixels a register as they lie where the machine has AVX-512, two where it has AVX2 (eight at a
// time in lanes elsewhere),
// the same products summed in the same order as the one-pixel rule, so the same bits.
struct Rows {
    Matrix m;
    float g;

    Pixel one(Pixel p) const { return colorengine::xformMatrix(m, colorengine::computeGamma(p, g)); }

    // colorengine::xformMatrix on eight pixels.
    [[gnu::always_inline]] void matrixQuad(kit::lanes::Quad const& p, kit::lanes::Quad& o) const {
        o.r = p.r * m.m[0] + p.g * m.m[4] + p.b * m.m[8] + m.m[12];
        o.g = p.r * m.m[1] + p.g * m.m[5] + p.b * m.m[9] + m.m[13];
        o.b = p.r * m.m[2] + p.g * m.m[6] + p.b * m.m[10] + m.m[14];
        o.a = p.a;
    }

    void operator()(float const* in, float* out, int n) const {
        auto const pixel = [this](Pixel p) { return one(p); };
        if (g != 0.0f) return kit::pixelRun(in, out, n, pixel);
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) {
            int done = __builtin_cpu_supports("avx512f") ? matrixQuads(m, in, out, n) : 0;
            done += matrixPairs(m, in + 4 * done, out + 4 * done, n - done);
            return kit::pixelRun(in + 4 * done, out + 4 * done, n - done, pixel);
        }
#endif
        kit::lanes::quadRun(
            in, out, n, [this](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE { matrixQuad(q, o); }, pixel);
    }

};

class BlackWhiteOperator : public kit::RowFilter<BlackWhiteOperator, Params> {
public:
    static constexpr auto& kName = ops::BlackAndWhite::kName;
    static constexpr bool kAlphaAsItReads = true;  // premultiplied pixel by pixel as the rule reads it
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // a matrix (and a curve) of each pixel alone
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::menuOr("filter", kit::menu(ops::BlackAndWhite::Filter::Normal, filterItems()).setLabel("Filter"),
                    &Params::filter, ops::BlackAndWhite::Filter::None),
        kit::param("brightness",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Brightness")
                       .setHint("percent gain of the grey: -100 black, 100 twice as bright"),
                   &Params::brightness),
        kit::param("contrast",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the grey v becomes k v + (1 - k) 0.5 with k = 1 + value / 100"),
                   &Params::contrast),
        kit::param("gamma",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Gamma")
                       .setHint("percent strength of the tone curve: 50 lifts 0.5 to 0.74, -50 lowers it to 0.26"),
                   &Params::gamma),
    };

    // The CPU rule over runs of a row (framework/ByteRows.h): the rows of a whole render, and of a
    // band rendered from the host's 8-bit rows.
    Rows rowRule(Params const& p, Image const&, OutputContext const&) const { return Rows{matrixOf(p), p.gamma / 100.0f}; }

    // The rule's road from a band's bytes (kit::mapByteLanes): without the curve, opaque pixels
    // sixteen at a time through the matrix where the processor has AVX-512, eight where it has
    // AVX2, with the products and sums of the rule's own rows.
    auto byteLanes(Rows const& rows) const {
        bool on = rows.g == 0.0f;
#if !defined(__x86_64__)
        on = false;
#endif
        return [m = rows.m, on](std::uint8_t const* from, std::uint8_t* to, int n) { return on ? matrixBytes(m, from, to, n) : 0; };
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.ocl()) {
            auto const one = [&rows](Pixel p) { return rows.one(p); };
            return kit::mapPixels(kName, f, "color.blackAndWhite", one, rows.m, rows.g);
        }
        kit::mapRows(kName, *f.src, *f.out, f.box, rows, f.read);
    }
};

kit::Registration<BlackWhiteOperator> const registration("Black and White", caps::kBlock);

}  // namespace
}  // namespace fxx::op_blackAndWhite
