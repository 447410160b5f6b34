// "twoWayKey": makes transparent the pixels whose colour lies near "keyColor", while it protects
// those near "keepColor". For a straight pixel (r, g, b, a), with distances the mean absolute
// difference of the colour channels, limited to 0 to 1:
//   key = distance to the key colour; keep = distance to the keep colour;
//   key += kt - keep when keep < kt (kt = keepSimilarity / 100; the sum is not limited again);
//   k = 0 below T - S, (key - (T - S)) / S up to T, 1 from T on (T = similarity / 100,
//   S = softness / 100 x 2.55, so the top of the slider is 2.55);
//   the keyed pixel is (r, g, b, a k).
// Keyed pixels are those inside or outside a rectangle or an oval ("All": everywhere); every other
// pixel is copied, transparent under "Crop". Program "twoWayKey". The region, the regions read and
// the stages after the key (post blur, gamma, alpha offset, choke, the views; program
// "linearLumaKey") are the linear keys' family base (LinearKey.h).
//
// Engines: the same steps in single precision on both; CPU = OpenCL within 1e-5 (the ramp's
// division), but for distances within rounding of a threshold.
#include "effects/keyer/LinearKey.h"
#include "image/OclKernel.h"

namespace fxx::op_twoWayKey {
namespace {

enum class Output { Key, KeyInvert, Matte, MatteInvert, Gel, GelInvert };

struct Params : keyer::Finishing {
    Output output = Output::Key;
    Pixel keyColor{0.0f, 0.0f, 0.0f, 1.0f};
    float similarity = 15;
    Pixel keepColor{0.0f, 0.0f, 0.0f, 1.0f};
    float keepSimilarity = 0;
    float softness = 2;
};

// The values of one render's key.
struct Key {
    Pixel key, keep;
    float tolerance, softness, keepTolerance;

    static float distance(Pixel const& p, Pixel const& c) {
        float const d = (std::fabs(p.r - c.r) + std::fabs(p.g - c.g) + std::fabs(p.b - c.b)) / 3.0f;
        return std::clamp(d, 0.0f, 1.0f);
    }
    float factor(Pixel const& p) const {
        float keyDiff = distance(p, key);
        float const keepDiff = distance(p, keep);
        if (keepDiff < keepTolerance) keyDiff = keyDiff + keepTolerance - keepDiff;
        float const lower = tolerance - softness;
        if (keyDiff < lower) return 0.0f;
        if (keyDiff < tolerance) return std::clamp((keyDiff - lower) / softness, 0.0f, 1.0f);
        return 1.0f;
    }
};

// The factor of eight pixels: the same operations as one at a time, so the same bits.
[[gnu::always_inline]] inline void distanceOf(kit::lanes::Quad const& q, Pixel const& c, kit::lanes::Floats& d) {
    kit::lanes::Floats dr, dg, db;
    keyer::absOf(q.r - c.r, dr);
    keyer::absOf(q.g - c.g, dg);
    keyer::absOf(q.b - c.b, db);
    keyer::clampOf((dr + dg + db) / 3.0f, 0.0f, 1.0f, d);
}

[[gnu::always_inline]] inline void factorOf(Key const& k, kit::lanes::Quad const& q, kit::lanes::Floats& f) {
    kit::lanes::Floats const zero{};
    kit::lanes::Floats keyDiff, keepDiff, ramp;
    distanceOf(q, k.key, keyDiff);
    distanceOf(q, k.keep, keepDiff);
    keyDiff = keepDiff < zero + k.keepTolerance ? keyDiff + k.keepTolerance - keepDiff : keyDiff;
    float const lower = k.tolerance - k.softness;
    keyer::clampOf((keyDiff - lower) / k.softness, 0.0f, 1.0f, ramp);
    f = keyDiff < zero + lower ? zero : (keyDiff < zero + k.tolerance ? ramp : zero + 1.0f);
}

class TwoWayKeyOperator : public keyer::LinearKey<TwoWayKeyOperator, Params> {
public:
    static constexpr char kName[] = "twoWayKey";
    static inline kit::Decl<Params> const kDecl{
        keyer::keyPorts<Params>(),
        keyer::viewRows(&Params::output, keyer::outputItems(false)),
        kit::param("keyColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Key Color"), &Params::keyColor),
        kit::param("similarity", ParamDef(15.0f, 0.0f, 100.0f).setLabel("Similarity")
            .setHint("percent colour distance from the key colour keyed fully out"), &Params::similarity),
        kit::param("keepColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Keep Color"), &Params::keepColor),
        kit::param("keepSimilarity", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Keep Similarity")
            .setHint("percent colour distance from the keep colour protected from the key"), &Params::keepSimilarity),
        kit::param("softness", ParamDef(2.0f, 0.0f, 100.0f).setLabel("Softness")
            .setHint("the ramp from keyed to kept, x 2.55 percent of colour distance"), &Params::softness),
        keyer::finishingRows<Params>(ParamDef(0.0f, -100.0f, 100.0f).setLabel("Choke")
            .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)")),
    };

    // "gelColor" for the gel views.
    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{keyer::gelColorRule()};
        return &ui;
    }

    void key(kit::Scene<Params> const& s, keyer::KeyRegion const& g, Image& image, Box const& box) const {
        Params const& p = s.p;
        Key const k{p.keyColor, p.keepColor, p.similarity * 0.01f, p.softness * 0.01f * 2.55f, p.keepSimilarity * 0.01f};
        if (s.ocl())
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "twoWayKey.twoWayKey"))
                .args(*s.src, image, int(g.inside), int(g.oval), Point2D{g.cx, g.cy}, Point{g.left, g.top},
                      Point{g.right, g.bottom}, g.halfHeight2, g.halfWidth, int(g.makeTransparent), k.softness,
                      k.tolerance, k.keepTolerance, k.key, k.keep)
                .execute(box);
        else
            keyer::keyRows(
                kName, *s.src, (s.read == kit::AlphaRead::Straighten), image, box, g, [&k](Pixel const& p) { return p.a * k.factor(p); },
                [&k](kit::lanes::Quad const& q, kit::lanes::Floats& a) LANES_INLINE {
                    kit::lanes::Floats f;
                    factorOf(k, q, f);
                    a = q.a * f;
                });
    }
};

kit::Registration<TwoWayKeyOperator> const registration("Two Way Key", caps::kEngines);

}  // namespace
}  // namespace fxx::op_twoWayKey
