// The stage record of the Film Stocks pixel pass and its CPU rows (FilmStocksStages.h).
#include "effects/filmlook/FilmStocksStages.h"

#include <cmath>
#include <utility>

#include "core/Curves.h"
#include "framework/PixelRows.h"

namespace fxx::filmstocks {

namespace {

// The midtone control's two point sets, in 1/255, for lifting (A) and lowering (B) the middle.
constexpr float kMidtonesUp[6][2] = {{0, 0}, {7, 60}, {31, 160}, {70, 210}, {121, 231}, {255, 255}};
constexpr float kMidtonesDown[6][2] = {{0, 0}, {85, 8}, {178, 36}, {218, 70}, {245, 166}, {255, 255}};

// The curve set a frData value holds: parsed from text, taken from a custom value, or none.
boost::intrusive_ptr<Curves> curvesOf(Value const& v) {
    if (v.type() == Value::kType_String) {
        boost::intrusive_ptr<Curves> c(new Curves);
        c->fromString(v.toString());
        return c;
    }
    if (v.type() == Value::kType_Custom) return boost::intrusive_ptr<Curves>(dynamic_cast<Curves*>(v.custom().get()));
    return nullptr;
}

// The four tone controls (-1..1) as curves, each empty (the identity) while its control is 0.
struct ToneCurves {
    FCurve contrast, shadows, midtones, highlights;
};

ToneCurves toneCurves(float con, float sh, float mid, float hi) {
    ToneCurves t;
    if (con != 0.0f) {
        float const d = con * 0.0625f;
        t.contrast = FCurve{{0, 0}, {0.25f + d, 0.25f - d}, {0.75f - d, 0.75f + d}, {1, 1}};
    }
    if (sh != 0.0f) {
        float const d = sh * 0.0625f;
        t.shadows = FCurve{{0, 0}, {0.25f - d, 0.25f + d}, {0.5f, 0.5f}, {0.55f, 0.55f}, {0.65f, 0.65f}, {1, 1}};
    }
    if (mid != 0.0f) {
        float const w = std::fabs(mid);
        auto const& table = mid > 0.0f ? kMidtonesUp : kMidtonesDown;
        constexpr float kDiagonal[5] = {0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f};
        std::vector<Point2D> points;
        for (int k = 0; k < 5; ++k)
            points.push_back(Point2D{w * table[k][0] / 255.0f + (1.0f - w) * kDiagonal[k],
                                     w * table[k][1] / 255.0f + (1.0f - w) * kDiagonal[k]});
        points.push_back(Point2D{1, 1});
        t.midtones = FCurve(points);
    }
    if (hi != 0.0f) {
        float const d = hi * 0.0625f;
        t.highlights = FCurve{{0, 0}, {0.35f, 0.35f}, {0.45f, 0.45f}, {0.5f, 0.5f}, {0.75f - d, 0.75f + d}, {1, 1}};
    }
    return t;
}

// y raised to e; a spline that dips below 0 near black meets a fractional exponent at 0 instead of
// filling the table with NaN.
float raised(float y, float e) { return e == 1.0f ? y : std::pow(std::fmax(y, 0.0f), e); }

// The film response: the three tables, or false when every curve is the identity.
bool responseTables(ops::FilmStocks::Params const& p, StageParams& s) {
    bool on = false;
    float const strength[4] = {p.frRGB / 100.0f + 1.0f, p.frRed / 100.0f + 1.0f, p.frGrn / 100.0f + 1.0f,
                               p.frBlu / 100.0f + 1.0f};
    FCurve curve[4];
    float exponent[4] = {1, 1, 1, 1};
    if (boost::intrusive_ptr<Curves> const set = curvesOf(p.frData)) {
        for (int k = 0; k < 4; ++k) {
            curve[k] = set->curve(Curves::Curve(k));
            std::vector<Point2D> const& points = curve[k].points();
            if (!points.empty()) {
                // The strength scales the curve's distance from the diagonal.
                for (int j = 0; j < int(points.size()); ++j) {
                    Point2D const q = points[std::size_t(j)];
                    float const x = q.x / 100.0f;
                    curve[k].setPoint(j, Point2D{x, q.y / 100.0f * strength[k] + x * (1.0f - strength[k])});
                }
                on = true;
            } else {
                exponent[k] = 1.0f - (strength[k] - 1.0f) / 2.0f;
                if (exponent[k] != 1.0f) on = true;
            }
        }
    }
    float const con = p.ccCon / 100.0f, sh = p.ccShadows / 100.0f, mid = p.ccMidtones / 100.0f, hi = p.ccHighlights / 100.0f;
    ToneCurves const tone = toneCurves(con, sh, mid, hi);
    if (con != 0.0f || sh != 0.0f || mid != 0.0f || hi != 0.0f) on = true;
    if (!on) return false;
    for (int i = 0; i < kLutSize; ++i) {
        float y = tone.contrast(float(i) / float(kLutSize - 1));
        y = tone.highlights(tone.midtones(tone.shadows(y)));
        y = raised(y, exponent[0]);
        float const v = curve[0](y);
        for (int c = 0; c < 3; ++c)
            s.luts[std::size_t(c * kLutSize + i)] = raised(curve[c + 1](v), exponent[c + 1]);
    }
    return true;
}

// One row body per combination of stages (and, for the colour correction, of the matrix-only case).
template <std::int32_t kStages, bool kMatrixOnly>
Pixel apply(StageParams const& s, Pixel p) {
    if constexpr ((kStages & kBlackAndWhite) != 0) {
        float const v = (p.r * s.bw.r + p.g * s.bw.g + p.b * s.bw.b) / s.bw.a;
        p.r = p.g = p.b = v;
    }
    if constexpr ((kStages & kResponse) != 0) {
        float const* t = s.luts.data();
        p.r = sampleLUT(t, kLutSize, p.r);
        p.g = sampleLUT(t + kLutSize, kLutSize, p.g);
        p.b = sampleLUT(t + 2 * kLutSize, kLutSize, p.b);
    }
    if constexpr ((kStages & kColourCorrection) != 0) {
        if constexpr (kMatrixOnly) {
            p = transform(s.matrix, p);
        } else {
            if (s.saturation.r != 0.0f || s.saturation.g != 0.0f || s.saturation.b != 0.0f) p = saturate(p, s.saturation);
            p = transform(s.matrix, p);
            if (s.gamma.r != 1.0f || s.gamma.g != 1.0f || s.gamma.b != 1.0f) {
                // Beyond white along the tangent where an exponent steepens the curve.
                auto const power = [](float v, float e) {
                    float const x = std::fmax(v, 0.0f);
                    return kit::beyondWhite(x, e, std::pow(x, e));
                };
                p.r = power(p.r, s.gamma.r);
                p.g = power(p.g, s.gamma.g);
                p.b = power(p.b, s.gamma.b);
            }
        }
    }
    if constexpr ((kStages & kFilter) != 0) p = gel(p, s.gelColor, s.gelHighlights);
    return p;
}

using Pass = void (*)(char const*, StageParams const&, Image const&, Image&, Box const&);

template <std::int32_t kStages, bool kMatrixOnly>
void rows(char const* op, StageParams const& s, Image const& src, Image& dst, Box const& box) {
    kit::mapPixels(op, src, dst, box, [&s](Pixel const& p) { return apply<kStages, kMatrixOnly>(s, p); });
}

template <bool kMatrixOnly, std::int32_t... kStages>
constexpr std::array<Pass, sizeof...(kStages)> passes(std::integer_sequence<std::int32_t, kStages...>) {
    return {&rows<kStages, kMatrixOnly>...};
}

}  // namespace

StageParams colourStages(ops::FilmStocks::Params const& p) {
    StageParams s;
    if (p.bwEnable) {
        s.bw = Pixel{p.bwRed / 100.0f, p.bwGrn / 100.0f, p.bwBlu / 100.0f, 0.0f};
        s.bw.a = s.bw.r + s.bw.g + s.bw.b;
        if (s.bw.a == 0.0f) s.bw = Pixel{1, 1, 1, 3};
        s.stages |= kBlackAndWhite;
    }
    if (responseTables(p, s)) s.stages |= kResponse;

    float const t = p.ccTemp / 100.0f * 0.15f, cm = p.ccCyanMagenta / 100.0f * 0.15f;
    float const k = p.ccBri / 100.0f + 1.0f, sat = p.ccMasSat / 100.0f, g = p.ccMasGam / 100.0f + 1.0f;
    // An exponent below 0 (a master and a channel gamma both near their tops) would raise black to
    // infinity and turn the tones over: it stops at the flat curve, kMinGamma.
    auto exponent = [g](float channel) { return std::max(kMinGamma, 2.0f - g * (channel / 100.0f + 1.0f)); };
    s.gamma = Pixel{exponent(p.ccRedGam), exponent(p.ccGrnGam), exponent(p.ccBluGam), 1.0f};
    s.saturation = Pixel{p.ccRedSat / 100.0f, p.ccGrnSat / 100.0f, p.ccBluSat / 100.0f, 0.0f};
    Matrix m;
    m.m[0] = (p.ccRed / 100.0f + 1.0f) * k * (1.0f + cm) * (1.0f - t);
    m.m[5] = (p.ccGrn / 100.0f + 1.0f) * k * (1.0f - cm);
    m.m[10] = (p.ccBlu / 100.0f + 1.0f) * k * (1.0f + std::fabs(cm)) * (1.0f + t);
    // The gains first, the saturation second.
    s.matrix = sat != 0.0f ? Matrix::saturationMatrix(sat) * m : m;
    s.stages |= kColourCorrection;
    s.matrixOnly = s.saturation == Pixel{0, 0, 0, 0} && s.gamma == Pixel{1, 1, 1, 1};

    float const opacity = p.fOpacity / 100.0f;
    if (opacity != 0.0f) {
        s.gelColor = Pixel{p.fColor.r, p.fColor.g, p.fColor.b, opacity};
        s.gelHighlights = p.fHighlights / 100.0f;
        s.stages |= kFilter;
    }
    return s;
}

void runCpu(char const* op, StageParams const& s, Image const& src, Image& dst, Box const& box) {
    static constexpr auto kFull = passes<false>(std::make_integer_sequence<std::int32_t, 16>{});
    static constexpr auto kMatrix = passes<true>(std::make_integer_sequence<std::int32_t, 16>{});
    (s.matrixOnly ? kMatrix : kFull)[std::size_t(s.stages & 15)](op, s, src, dst, box);
}

}  // namespace fxx::filmstocks
