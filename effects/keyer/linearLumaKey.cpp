// "linearLumaKey": makes pixels transparent by one value per pixel, its luma (0.299 r + 0.587 g +
// 0.114 b) or one of its colour channels ("keyFrom"), against "threshold" (t = threshold / 100):
//   Key Out Brighter keeps values below t, Key Out Darker values from t on, Key Out Similar removes
//   values within d = similarity / 100 of t, Key Out Dissimilar keeps only those; a ramp of
//   s = softness / 100 blends each edge, and a value of 1 or more is always keyed out (from 1 less
//   eight float steps on: white of partial alpha comes back from the devices' straightening, which
//   divides approximately, a step or two below 1, and must key out there as it does on the CPU).
// The key factor k multiplies the alpha of the keyed pixels, inside or outside a rectangle or an
// oval ("All": everywhere); every other pixel is copied, transparent under "Crop". Program
// "linearLumaKey", kernel "linearLuma". The region, the regions read and the stages after the key
// (post blur, gamma, alpha offset, choke, the views) are the linear keys' family base (LinearKey.h).
//
// Engines: the same steps in single precision on both; CPU = OpenCL within 1e-6 (the luma and the
// ramps' divisions), but for values within rounding of a threshold.
#include "effects/keyer/LinearKey.h"
#include "image/OclKernel.h"

namespace fxx::op_linearLumaKey {
namespace {

enum class Output { Key, KeyInvert, Matte, MatteInvert, Gel, GelInvert };
enum class KeyFrom { Luma, Red, Green, Blue };
enum class KeyType { Brighter, Darker, Similar, Dissimilar };

struct Params : keyer::Finishing {
    KeyFrom keyFrom = KeyFrom::Luma;
    Output output = Output::Key;
    KeyType keyType = KeyType::Darker;
    float threshold = 40;
    float similarity = 15;
    float softness = 2;
};

ID const kKeyType("keyType"), kSimilarity("similarity");

// ---- the key factor, step for step as the kernel's ----

// The least value keyed out as white: 1 - 2^-21.
constexpr float kWhite = 1.0f - 1.0f / 2097152.0f;

float limited(float k) { return k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k); }

float brighter(float v, float t, float s) {
    if (v < t) return 1.0f;
    if (s == 0.0f) return 0.0f;
    if (v < std::min(t + s, 1.0f)) return limited((t + s - v) / s);
    return 0.0f;
}

float darker(float v, float t, float s) {
    if (v < std::max(t - s, 0.0f)) return 0.0f;
    if (s == 0.0f) return 1.0f;
    if (v < t) return limited((v - (t - s)) / s);
    return 1.0f;
}

float similar(float v, float t, float s, float d) {
    float const lo = t - d, hi = t + d;
    if (v < lo) return 1.0f;
    float e = std::min(t, lo + s);
    if (s != 0.0f && v < e) return limited((lo + s - v) / s);
    if (v < hi - s) {
        e = std::min(1.0f, hi - s);
        if (v < e) return 0.0f;
    }
    if (s != 0.0f) {
        e = std::min(1.0f, hi);
        if (v < e) return limited((v - (hi - s)) / s);
    }
    return v > e ? 1.0f : 0.0f;
}

float dissimilar(float v, float t, float s, float d) {
    float const lo = t - d, hi = t + d;
    if (v < lo) return 0.0f;
    if (s != 0.0f && v < std::min(t, lo + s)) return limited((v - lo) / s);
    if (v < hi - s && v < std::min(1.0f, hi - s)) return 1.0f;
    if (s != 0.0f && v < std::min(1.0f, hi)) return limited((hi - v) / s);
    return 0.0f;
}

// The values of one render's key.
struct Key {
    KeyType type;
    KeyFrom from;
    float t, s, d;

    float factor(float v) const {
        if (!(v < kWhite)) return 0.0f;
        switch (type) {
        case KeyType::Brighter: return brighter(v, t, s);
        case KeyType::Darker: return darker(v, t, s);
        case KeyType::Similar: return similar(v, t, s, d);
        case KeyType::Dissimilar: return dissimilar(v, t, s, d);
        }
        return 0.0f;
    }
    float value(Pixel const& p) const {
        switch (from) {
        case KeyFrom::Luma: return kit::luminance(p);
        case KeyFrom::Red: return p.r;
        case KeyFrom::Green: return p.g;
        case KeyFrom::Blue: return p.b;
        }
        return 0.0f;
    }
};

// ---- the same eight values at a time: each lane takes the first case of the one-value form that
// holds, the same operations, so the bits of one at a time ----

using kit::lanes::Floats;

[[gnu::always_inline]] inline void limitedOf(Floats const& k, Floats& o) {
    Floats const zero{};
    o = k < zero ? zero : (k > zero + 1.0f ? zero + 1.0f : k);
}

[[gnu::always_inline]] inline void factorOf(Key const& k, Floats const& v, Floats& r) {
    Floats const zero{}, one = zero + 1.0f;
    float const t = k.t, s = k.s;
    Floats ramp;
    r = zero;  // a type outside the menu keys out, as factor() does
    switch (k.type) {
    case KeyType::Brighter:
        limitedOf((t + s - v) / s, ramp);
        r = s == 0.0f ? zero : (v < zero + std::min(t + s, 1.0f) ? ramp : zero);
        r = v < zero + t ? one : r;
        break;
    case KeyType::Darker:
        limitedOf((v - (t - s)) / s, ramp);
        r = s == 0.0f ? one : (v < zero + t ? ramp : one);
        r = v < zero + std::max(t - s, 0.0f) ? zero : r;
        break;
    case KeyType::Similar: {
        float const lo = t - k.d, hi = t + k.d;
        auto const low = v < zero + (hi - s);
        auto const gap = low & (v < zero + std::min(1.0f, hi - s));
        if (s != 0.0f) {
            float const e = std::min(1.0f, hi);
            limitedOf((v - (hi - s)) / s, ramp);
            r = v < zero + e ? ramp : (v > zero + e ? one : zero);
            r = gap ? zero : r;
            limitedOf((lo + s - v) / s, ramp);
            r = v < zero + std::min(t, lo + s) ? ramp : r;
        } else {
            Floats const e = low ? zero + std::min(1.0f, hi - s) : zero + std::min(t, lo + s);
            r = v > e ? one : zero;
            r = gap ? zero : r;
        }
        r = v < zero + lo ? one : r;
        break;
    }
    case KeyType::Dissimilar: {
        float const lo = t - k.d, hi = t + k.d;
        r = zero;
        if (s != 0.0f) {
            limitedOf((hi - v) / s, ramp);
            r = v < zero + std::min(1.0f, hi) ? ramp : r;
        }
        r = (v < zero + (hi - s)) & (v < zero + std::min(1.0f, hi - s)) ? one : r;
        if (s != 0.0f) {
            limitedOf((v - lo) / s, ramp);
            r = v < zero + std::min(t, lo + s) ? ramp : r;
        }
        r = v < zero + lo ? zero : r;
        break;
    }
    }
    r = v < zero + kWhite ? r : zero;
}

ParamDef chokeDef() {
    ParamDef d =
        ParamDef(0.0f, -30.0f, 30.0f)
            .setLabel("Choke")
            .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)");
    d.setLimits(Value(-100.0f), Value(100.0f));
    return d;
}

class LinearLumaKeyOperator : public keyer::LinearKey<LinearLumaKeyOperator, Params> {
public:
    static constexpr char kName[] = "linearLumaKey";
    static inline kit::Decl<Params> const kDecl{
        keyer::keyPorts<Params>(),
        kit::param("keyFrom", kit::menu(KeyFrom::Luma, {"Luma", "Red", "Green", "Blue"}).setLabel("Channel"), &Params::keyFrom),
        keyer::viewRows(&Params::output, keyer::outputItems(false)),
        kit::param("keyType",
                   kit::menu(KeyType::Darker, {"Key Out Brighter", "Key Out Darker", "Key Out Similar", "Key Out Dissimilar"},
                             ParamDef::kFlag_ReportChanges)
                       .setLabel("Key Type"),
                   &Params::keyType),
        kit::param("threshold", ParamDef(40.0f, -100.0f, 200.0f).setLabel("Threshold")
            .setHint("percent of the keyed value (luma or a channel) where the key turns"), &Params::threshold),
        kit::param("similarity", ParamDef(15.0f, 0.0f, 100.0f).setLabel("Similarity")
            .setHint("percent either side of the threshold, for Key Out Similar and Dissimilar"), &Params::similarity),
        kit::param("softness", ParamDef(2.0f, 0.0f, 100.0f).setLabel("Softness")
            .setHint("percent: the ramp that blends each edge of the key"), &Params::softness),
        keyer::finishingRows<Params>(chokeDef()),
    };

    // "similarity" for the two key types that read it, "gelColor" for the gel views.
    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{
            {kSimilarity, {kKeyType}, [](UiDefinition::UpdateContext const& c) {
                 int const v = c.getValue(kKeyType).toInt();
                 return v == 2 || v == 3;
             }},
            keyer::gelColorRule(),
        };
        return &ui;
    }

    void key(kit::Scene<Params> const& s, keyer::KeyRegion const& g, Image& image, Box const& box) const {
        Params const& p = s.p;
        Key const k{p.keyType, p.keyFrom, p.threshold * 0.01f, p.softness * 0.01f, p.similarity * 0.01f};
        if (s.ocl())
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "linearLumaKey.linearLuma"))
                .args(*s.src, image, int(g.inside), int(g.oval), Point2D{g.cx, g.cy}, Point{g.left, g.top},
                      Point{g.right, g.bottom}, int(k.type), int(k.from), g.halfHeight2, g.halfWidth,
                      int(g.makeTransparent), k.s, k.t, k.d)
                .execute(box);
        else
            keyer::keyRows(
                kName, *s.src, (s.read == kit::AlphaRead::Straighten), image, box, g,
                [&k](Pixel const& p) { return p.a * k.factor(k.value(p)); },
                [&k](kit::lanes::Quad const& q, Floats& a) LANES_INLINE {
                    Floats v{};  // a channel outside the menu reads 0, as value() does
                    switch (k.from) {
                    case KeyFrom::Luma: kit::lanes::luminance(q, v); break;
                    case KeyFrom::Red: v = q.r; break;
                    case KeyFrom::Green: v = q.g; break;
                    case KeyFrom::Blue: v = q.b; break;
                    }
                    Floats f;
                    factorOf(k, v, f);
                    a = q.a * f;
                });
    }
};

kit::Registration<LinearLumaKeyOperator> const registration("Linear Luma key", caps::kEngines);

}  // namespace
}  // namespace fxx::op_linearLumaKey
