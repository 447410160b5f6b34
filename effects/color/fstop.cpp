// "fstop": exposure in stops, sliders from −5 to 5 with 0 neutral, one stop per unit; the family
// is told in FStop.h.
//
// The CPU rows take eight pixels at a time: the sRGB curve's powers and the exposure's 2^stops in
// double precision (one register of eight doubles where the processor has AVX-512, two of four
// elsewhere: the same operations lane by lane, the same bits), each rounded once to float
// (LanePower.h: never more than a unit in the last place from powf and exp2f, which the family's
// one-pixel rule takes), and the luminance, the zones' weights and the sums with the same float
// operations in the same order as that rule: a pixel within four units of it (one with neutral
// sliders). A channel whose four stops are all 0 skips its 2^stops (exactly 1), without a zone's
// stops its weight is not made (it would be multiplied by 0), and without any zone's a channel's
// 2^stops is the same for every pixel, made once a frame by the same lanes. The last pixels of a
// row take the same lanes, so every pixel gives the same bits whatever the tiles. OpenCL runs the
// family's kernel.
#include "effects/color/LanePower.h"
#include "framework/PixelLanes.h"
#include "ops/colour/FStop.h"

namespace fxx::op_fstop {
namespace {

using kit::lanes::Floats;
using kit::lanes::Quad;

// One frame's exposure on eight lanes.
struct Lanes {
    color::fstop::Exposure e;
    bool scaled[3];  // red, green, blue: some stop of the channel is not 0
    bool zoned[3];   // shadows, midtones, highlights: some channel's stop of the zone is not 0
    bool flat;       // no zone: each channel's 2^stops is gain[channel]
    Floats gain[3] = {};

    explicit Lanes(color::fstop::Exposure const& x) : e(x) {
        auto any = [](Pixel const& s, int c) { return (c == 0 ? s.r : c == 1 ? s.g : s.b) != 0.0f; };
        for (int c = 0; c < 3; ++c)
            scaled[c] = any(e.stops[0], c) || any(e.stops[1], c) || any(e.stops[2], c) || any(e.stops[3], c);
        for (int z = 0; z < 3; ++z) zoned[z] = any(e.stops[z + 1], 0) || any(e.stops[z + 1], 1) || any(e.stops[z + 1], 2);
        // Without a zone every pixel of a channel has the same stops, so the same 2^stops: made
        // once, by the same lanes from the same sum.
        flat = !zoned[0] && !zoned[1] && !zoned[2];
        for (int k = 0; k < 3; ++k) {
            Floats const zero{};
            Floats const stops = ((channelStop(e.stops[0], k) + channelStop(e.stops[1], k) * zero) +
                                  channelStop(e.stops[2], k) * zero) +
                                 channelStop(e.stops[3], k) * zero;
            if (flat && scaled[k]) exp2<false>(stops, gain[k]);
        }
    }
    static float channelStop(Pixel const& s, int k) { return k == 0 ? s.r : k == 1 ? s.g : s.b; }

    // In two halves of four doubles, or (Wide) in one vector of eight: the same bits.
    template <bool Wide>
    [[gnu::always_inline]] static void power(Floats const& x, double p, Floats& out) {
        if constexpr (Wide) {
            lanePower::WideDoubles const a = __builtin_convertvector(x, lanePower::WideDoubles);
            lanePower::WideDoubles r;
            lanePower::powerOf<lanePower::WideDoubles, lanePower::WideWords>(a, p, r);
            out = __builtin_convertvector(r, Floats);
        } else {
            lanePower::inHalves(x, out, [p](lanePower::Doubles const& a, lanePower::Doubles& r) LANES_INLINE {
                lanePower::powerOf<lanePower::Doubles, lanePower::Words>(a, p, r);
            });
        }
    }
    // As powf gives them where the series does not reach: 0 and infinity (NaN comes out NaN).
    [[gnu::always_inline]] static void finish(Floats const& a, Floats& r) {
        Floats const zero{}, inf = zero + INFINITY;
        r = a == zero ? zero : r;
        r = a == inf ? inf : r;
        r = a != a ? a : r;
    }
    template <bool Wide>
    [[gnu::always_inline]] static void decode(Floats const& v, Floats& out) {
        Floats const a = (v + 0.055f) / 1.055f;
        Floats r;
        power<Wide>(a, double(2.4f), r);
        finish(a, r);
        out = v < 0.04045f ? v / 12.92f : r;
    }
    template <bool Wide>
    [[gnu::always_inline]] static void encode(Floats const& v, Floats& out) {
        Floats r;
        power<Wide>(v, double(0.41666666f), r);
        finish(v, r);
        // Below the knee (negative values too) the straight line; powf of a negative is NaN.
        out = v < 0.003130805f ? v * 12.92f : 1.055f * r - 0.055f;
    }
    template <bool Wide>
    [[gnu::always_inline]] static void exp2(Floats const& y, Floats& out) {
        if constexpr (Wide) {
            lanePower::WideDoubles const a = __builtin_convertvector(y, lanePower::WideDoubles);
            lanePower::WideDoubles r;
            lanePower::exp2Of<lanePower::WideDoubles, lanePower::WideWords>(a, r);
            out = __builtin_convertvector(r, Floats);
        } else {
            lanePower::inHalves(y, out, [](lanePower::Doubles const& a, lanePower::Doubles& r) LANES_INLINE {
                lanePower::exp2Of<lanePower::Doubles, lanePower::Words>(a, r);
            });
        }
        out = y != y ? y : out;
    }
    // smoothRamp and smhCurve of colorEngine.h on lanes (fmax and fmin as selections: a NaN
    // luminance counts as 0 either way).
    [[gnu::always_inline]] static void ramp(float e0, float e1, Floats const& x, Floats& out) {
        Floats const zero{};
        float const d = e1 - e0;
        Floats t;
        if (d != 0.0f) {
            t = (x - e0) * (1.0f / d);
            t = t > zero ? t : zero;
            t = t < 1.0f ? t : zero + 1.0f;
        } else {
            t = x > e0 ? zero + 1.0f : zero;
        }
        out = t * t * (3.0f - 2.0f * t);
    }
    [[gnu::always_inline]] static void weight(Point2D zone, Floats l, Floats& out) {
        Floats const zero{};
        l = l > zero ? l : zero;
        l = l < 1.0f ? l : zero + 1.0f;
        Floats below, above;
        ramp(zone.x - zone.y * 0.6666f, zone.x, l, below);
        ramp(zone.x, zone.x + zone.y * 0.6666f, l, above);
        out = l < zone.x ? below : 1.0f - above;
    }

    template <bool Wide>
    [[gnu::always_inline]] void eight(Quad const& in, Quad& out) const {
        Quad c = in;
        if (!e.linear) {
            decode<Wide>(in.r, c.r);
            decode<Wide>(in.g, c.g);
            decode<Wide>(in.b, c.b);
        }
        Floats const l = (0.299f * c.r + 0.587f * c.g) + 0.114f * c.b;
        Floats w[3] = {};
        for (int z = 0; z < 3; ++z)
            if (zoned[z]) weight(e.zone[z], l, w[z]);
        Floats* ch[3] = {&c.r, &c.g, &c.b};
        Floats g[3];
        for (int k = 0; k < 3; ++k) {
            g[k] = Floats{} + 1.0f;
            if (!scaled[k]) continue;
            if (flat) {
                g[k] = gain[k];
                *ch[k] = *ch[k] * gain[k];
                continue;
            }
            auto stop = [k](Pixel const& s) { return channelStop(s, k); };
            Floats const stops = ((stop(e.stops[0]) + stop(e.stops[1]) * w[0]) + stop(e.stops[2]) * w[1]) + stop(e.stops[3]) * w[2];
            exp2<Wide>(stops, g[k]);
            *ch[k] = *ch[k] * g[k];
        }
        if (!e.linear) {
            encode<Wide>(c.r, out.r);
            encode<Wide>(c.g, out.g);
            encode<Wide>(c.b, out.b);
            // A channel whose linear value went past a float (FStop.h, farEncoded).
            Floats const* const from[3] = {&in.r, &in.g, &in.b};
            Floats* const to[3] = {&out.r, &out.g, &out.b};
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < kit::lanes::kLanes; ++i)
                    if (std::isinf((*to[k])[i]) && std::isfinite((*from[k])[i]))
                        (*to[k])[i] = color::fstop::farEncoded((*from[k])[i], g[k][i]);
        } else {
            out.r = c.r, out.g = c.g, out.b = c.b;
        }
        out.a = in.a;
    }

    // One pixel through the same lanes (in the first).
    Pixel one(Pixel p) const {
        Quad q{Floats{p.r}, Floats{p.g}, Floats{p.b}, Floats{p.a}}, o;
        eight<false>(q, o);
        return Pixel{o.r[0], o.g[0], o.b[0], o.a[0]};
    }
};


class FStopOperator : public color::FStopBase<FStopOperator> {
public:
    static constexpr char kName[] = "fstop";
    static constexpr color::SliderRange kRange{-5.0f, 5.0f, 0.0f};
    static constexpr float kScale = 1.0f;
    // The rows below read the input as Frame::read says (each pixel straightened as it is read on
    // the CPU: no straightened frame first).
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<color::FStopParams> const kDecl = rows();

    void render(kit::Frame<color::FStopParams> const& f) const {
        if (f.ocl()) return FStopBase::render(f);
        Lanes const lanes(exposureOf(f.p));
#if defined(__x86_64__)
        if (lanePower::wideLanes() && !f.box.isEmpty() && kit::pixels::channelsOf(kName, *f.src, f.box) == 4 &&
            kit::pixels::channelsOf(kName, *f.out, f.box) == 4) {
            kit::detail::mapImageRows(kName, {f.src.get()}, *f.out, f.box, &lanePower::wideRow<Lanes>, &lanes, f.read);
            return;
        }
#endif
        kit::lanes::mapQuads(
            kName, *f.src, *f.out, f.box, [&](Quad const& in, Quad& out) LANES_INLINE { lanes.eight<false>(in, out); },
            [&](Pixel p) { return lanes.one(p); }, f.read);
    }
};

kit::Registration<FStopOperator> const registration("F-Stop", caps::kBlock | Cap::Tag30);

}  // namespace
}  // namespace fxx::op_fstop
