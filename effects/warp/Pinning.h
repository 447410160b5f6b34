#pragma once
// Pinning: holds parts of the picture in place while an effect displaces the rest. The group
// "pinningG" (`pinningRows`) holds the mode menu "pin", the fade width "pinwidth" (percent of the
// region) and two pin points, each a frame-relative position ((0, 0) the frame's centre, +-0.5
// its edges), a strength, a range (pixels at full resolution) and the share of the range that is
// fully held ("center" %).
//
// For a pixel centred at p displaced by d, `pinningEdges` gives the sample position
// (p.x + d'.x kx, p.y + d'.y ky), d' = d x `pinningPoints`(p): the pin points' scale starts at 1
// and each point subtracts its strength inside its inner zone, smoothly less out to its range.
// The axis factors fade the displacement toward the region's edges (linear for "Pin Edges",
// smoothstep otherwise) or its centre, each measured from the region's own edges and centre (a
// region that does not start at 0, an input smaller than the frame, fades at its own edges rather
// than by its distance from the frame's origin). The region is the whole frame's work region, so
// a tile pins as the whole frame does. Modes above 8 act as "No Pin".
#include <xmmintrin.h>

#include <array>
#include <cmath>

#include "core/Geometry.h"
#include "framework/Kit.h"

namespace fxx {

enum class PinMode : std::int32_t { NoPin, Edges, Center, Left, Top, Right, Bottom, Horiz, Vertical };

// A pin point ready for rendering: pixels, strength as entered, inner share of the range.
struct PinPoint {
    float radius = 0;
    float strength = 0;
    float centerSm = 0;
    Point2D pos;
};

// The group's values as the user set them.
struct Pinning {
    struct Point {
        Point2D pos;
        float strength = 1;
        float range = 0;   // pixels at full resolution
        float center = 25; // percent of the range
    };
    std::int32_t mode = std::int32_t(PinMode::Edges);
    float width = 50;  // percent
    Point points[2] = {{{-0.25f, -0.25f}}, {{0.25f, 0.25f}}};
};

namespace pinning {

inline StringList const& menu() {
    static StringList const items{String("No Pin"),    String("Pin Edges"), String("Pin Center"),
                                  String("Pin Left"),  String("Pin Top"),   String("Pin Right"),
                                  String("Pin Bottom"), String("Pin Horiz"), String("Pin Vertical")};
    return items;
}

template <class P, class F>
kit::Row<P> row(char const* id, ParamDef def, Pinning P::*group, F store) {
    kit::Row<P> r(kit::param(id, std::move(def)));
    r.read = [group, store](P& p, Value const& v, ParamDef const&, char const*) { store(p.*group, v); };
    return r;
}

template <class P>
kit::Row<P> withLimits(kit::Row<P> r, float lo, float hi) {
    r.def.setLimits(Value(lo), Value(hi));
    return r;
}

}  // namespace pinning

// The group's rows, read into `group` of the Params. The menu is read as an integer (a value off
// it acts as "No Pin"), numbers as floats whatever number they hold, a point holding one number
// as that number on both axes. `mode`: the menu's default (the field's default in `group` must
// be the same).
template <class P>
kit::Bundle<P> pinningRows(Pinning P::*group, PinMode mode = PinMode::Edges) {
    using pinning::withLimits;
    using pinning::row;
    auto const f = [](Value const& v) { return kit::detail::readFloat(v); };
    kit::Bundle<P> rows{
        kit::group("pinningG", "Pinning", Operator::InitContext::kGroup_Collapsed),
        row<P>("pin", ParamDef(std::uint32_t(mode), pinning::menu()).setLabel("Pin"), group,
               [](Pinning& g, Value const& v) { g.mode = v.toInt(); }),
        row<P>("pinwidth",
               ParamDef(50.0f, 1.0f, 100.0f)
                   .setLabel("Pin Width")
                   .setHint("percent of the region over which the displacement fades toward what is pinned"),
               group, [f](Pinning& g, Value const& v) { g.width = f(v); }),
    };
    for (int k = 0; k < 2; ++k) {
        Pinning const defaults;
        rows.push_back(row<P>(k == 0 ? "pin1" : "pin2",
                              ParamDef::point(defaults.points[k].pos).setLabel(k == 0 ? "Pin Point1" : "Pin Point2"), group,
                              [k](Pinning& g, Value const& v) { g.points[k].pos = kit::detail::readPoint(v); }));
        rows.push_back(withLimits(
            row<P>(k == 0 ? "strength1" : "strength2",
                   ParamDef(1.0f, -1.0f, 1.0f)
                       .setLabel(k == 0 ? "Point 1 Strength" : "Point 2 Strength")
                       .setHint("how much of the displacement the point holds back: 1 all, 0 none, below 0 it adds"),
                   group, [k, f](Pinning& g, Value const& v) { g.points[k].strength = f(v); }),
            -2.0f, 2.0f));
        rows.push_back(withLimits(row<P>(k == 0 ? "range1" : "range2",
                                         ParamDef(0.0f, 0.0f, 320.0f)
                                             .setLabel(k == 0 ? "Point 1 Range" : "Point 2 Range")
                                             .setHint("the point's reach, in pixels at full resolution"),
                                         group, [k, f](Pinning& g, Value const& v) { g.points[k].range = f(v); }),
                                  0.0f, 1000.0f));
        rows.push_back(row<P>(k == 0 ? "center1" : "center2",
                              ParamDef(25.0f, 0.0f, 100.0f)
                                  .setLabel(k == 0 ? "Point 1 Center %" : "Point 2 Center %")
                                  .setHint("percent of the range held fully"),
                              group, [k, f](Pinning& g, Value const& v) { g.points[k].center = f(v); }));
    }
    rows.push_back(kit::endGroup());
    return rows;
}

// The two pin points in pixels: ranges times the horizontal render scale, positions on the frame.
inline std::array<PinPoint, 2> getPinPoints(Pinning const& g, Operator::OutputContext const& out) {
    std::array<PinPoint, 2> pins;
    float const W = float(out.size.width), H = float(out.size.height);
    for (int k = 0; k < 2; ++k) {
        Pinning::Point const& p = g.points[k];
        pins[k] = PinPoint{p.range * out.downsample.x, p.strength, p.center * 0.01f,
                           Point2D{(p.pos.x + 0.5f) * W, (p.pos.y + 0.5f) * H}};
    }
    return pins;
}

// One pin point's part taken from the scale s of a displacement at p.
[[gnu::always_inline]] inline void pinPoint(Point2D p, PinPoint const& pin, float& s) {
    float const dx = p.x - pin.pos.x, dy = p.y - pin.pos.y;
    float const dist = std::sqrt(dx * dx + dy * dy);
    float const inner = pin.radius * pin.centerSm;
    if (dist < inner) {
        s -= pin.strength;
    } else if (dist < pin.radius && pin.radius > inner) {
        float u = (dist - inner) / (pin.radius - inner);
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
        s -= pin.strength * (1.0f - u * u * (3.0f - 2.0f * u));
    }
}

// The pin points' scale of a displacement at p.
inline float pinningPoints(Point2D p, std::array<PinPoint, 2> const& pins) {
    float s = 1.0f;
    for (PinPoint const& pin : pins) pinPoint(p, pin, s);
    return s;
}

inline float pinSmooth(float v) {
    float const u = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return u * u * (3.0f - 2.0f * u);
}

// The weighting of one render, its constants formed once: the region's fade widths and centre,
// and the pin points that can touch a pixel (a point of radius 0, or not a number, never does).
// Every per-pixel step is pinningEdges's own, in the same order, so its positions are those of
// pinningEdges to the bit.
class PinPlan {
public:
    PinPlan() : PinPlan(std::int32_t(PinMode::NoPin), Box(), 1.0f, {}) {}
    PinPlan(std::int32_t mode, Box const& region, float pinWidth, std::array<PinPoint, 2> const& pins)
        : mode_(PinMode(mode)),
          w_(float(region.width())),
          h_(float(region.height())),
          ew_(w_ * pinWidth * 0.5f),
          eh_(h_ * pinWidth * 0.5f),
          x0_(float(region.x0)),
          y0_(float(region.y0)),
          cx_((float(region.x0) + float(region.x1)) * 0.5f),
          cy_((float(region.y0) + float(region.y1)) * 0.5f),
          diagonal_(std::sqrt(ew_ * ew_ + eh_ * eh_)) {
        for (PinPoint const& pin : pins)
            if (!(pin.radius == 0.0f || pin.radius != pin.radius)) pins_[count_++] = pin;
    }

    // The pin points' scale of a displacement at p.
    [[gnu::always_inline]] float points(Point2D p) const {
        float s = 1.0f;
        for (int i = 0; i < count_; ++i) pinPoint(p, pins_[i], s);
        return s;
    }

    // The pin points' scale s and the axis fades (kx, ky) at p.
    [[gnu::always_inline]] void weights(Point2D p, float& s, float& kx, float& ky) const {
        s = points(p);
        // Distances from the region's left and top edges.
        float const lx = p.x - x0_, ty = p.y - y0_;
        float const w = w_, h = h_, ew = ew_, eh = eh_;
        kx = 1.0f, ky = 1.0f;
        switch (mode_) {
        case PinMode::Edges: {
            float k = 1.0f;
            if (lx < ew)
                k = lx / ew;
            else if (lx >= w - ew)
                k = (w - lx) / ew;
            if (ty < eh)
                k *= ty / eh;
            else if (ty >= h - eh)
                k *= (h - ty) / eh;
            kx = ky = k;
            break;
        }
        case PinMode::Center: {
            float const r = std::sqrt((p.x - cx_) * (p.x - cx_) + (p.y - cy_) * (p.y - cy_));
            kx = ky = pinSmooth(r / diagonal_);
            break;
        }
        case PinMode::Left: kx = pinSmooth(lx / ew); break;
        case PinMode::Top: ky = pinSmooth(ty / eh); break;
        case PinMode::Right: kx = pinSmooth((w - lx) / ew); break;
        case PinMode::Bottom: ky = pinSmooth((h - ty) / eh); break;
        case PinMode::Horiz: kx = lx < w * 0.5f ? pinSmooth(lx / ew) : pinSmooth((w - lx) / ew); break;
        case PinMode::Vertical: ky = ty < h * 0.5f ? pinSmooth(ty / eh) : pinSmooth((h - ty) / eh); break;
        default: break;
        }
    }

    // The pinned sample position of the pixel centred at p displaced by d.
    [[gnu::always_inline]] Point2D edges(Point2D d, Point2D p) const {
        float s, kx, ky;
        weights(p, s, kx, ky);
        d.x *= s;
        d.y *= s;
        return Point2D{p.x + d.x * kx, p.y + d.y * ky};
    }

    // edges for four pixels of a row at once: their centres' x and the row's centre y, the
    // displacements (dx, dy) replaced by the sample positions, lane by lane the operations of
    // edges (a row's vertical fade formed once). False, nothing changed, when pin points are held:
    // those take edges a pixel at a time.
    using V4 = float __attribute__((vector_size(16)));
    [[gnu::always_inline]] bool edges4(V4& dx, V4& dy, V4 px, float py) const {
        if (count_ != 0) return false;  // the points' scale is then 1, and d times 1 is d
        V4 const one = {1.0f, 1.0f, 1.0f, 1.0f};
        auto smooth = [one](V4 v) {
            V4 const zero = {};
            V4 const u = v < zero ? zero : (v > one ? one : v);
            return u * u * (V4{3.0f, 3.0f, 3.0f, 3.0f} - V4{2.0f, 2.0f, 2.0f, 2.0f} * u);
        };
        V4 const lx = px - x0_;
        float const ty = py - y0_;
        float const w = w_, h = h_, ew = ew_, eh = eh_;
        V4 kx = one, ky = one;
        switch (mode_) {
        case PinMode::Edges: {
            V4 k = lx < ew ? lx / ew : (lx >= w - ew ? (w - lx) / ew : one);
            if (ty < eh)
                k *= ty / eh;
            else if (ty >= h - eh)
                k *= (h - ty) / eh;
            kx = ky = k;
            break;
        }
        case PinMode::Center: {
            V4 const ex = px - cx_;
            float const ey = py - cy_;
            V4 const r = V4(_mm_sqrt_ps(__m128(ex * ex + ey * ey)));
            kx = ky = smooth(r / diagonal_);
            break;
        }
        case PinMode::Left: kx = smooth(lx / ew); break;
        case PinMode::Top: ky = one * pinSmooth(ty / eh); break;
        case PinMode::Right: kx = smooth((w - lx) / ew); break;
        case PinMode::Bottom: ky = one * pinSmooth((h - ty) / eh); break;
        case PinMode::Horiz: kx = lx < w * 0.5f ? smooth(lx / ew) : smooth((w - lx) / ew); break;
        case PinMode::Vertical: ky = one * (ty < h * 0.5f ? pinSmooth(ty / eh) : pinSmooth((h - ty) / eh)); break;
        default: break;
        }
        dx = px + dx * kx;
        dy = py + dy * ky;
        return true;
    }

    // Whether edges8 serves the plan: no pin points, and a mode whose horizontal factor depends on
    // the column alone ("Pin Center" measures the distance to the centre, a pixel at a time).
    bool columnsOnly() const { return count_ == 0 && mode_ != PinMode::Center; }

    // The column part of the horizontal factor of edges4 for the columns x0 .. x1 - 1 into k:
    // "Pin Edges" before the row's part, the horizontal fades, 1 for the other modes. The values
    // of edges4's lanes, formed once a render rather than once a pixel.
    void columnFactors(int x0, int x1, float* k) const {
        V4 const one = {1.0f, 1.0f, 1.0f, 1.0f};
        float const w = w_, ew = ew_;
        for (int x = x0; x < x1; ++x) {
            V4 const px = V4{} + (float(x) + 0.5f);
            V4 const lx = px - x0_;
            V4 kx = one;
            switch (mode_) {
            case PinMode::Edges: kx = lx < ew ? lx / ew : (lx >= w - ew ? (w - lx) / ew : one); break;
            case PinMode::Left: kx = smooth4(lx / ew); break;
            case PinMode::Right: kx = smooth4((w - lx) / ew); break;
            case PinMode::Horiz: kx = lx < w * 0.5f ? smooth4(lx / ew) : smooth4((w - lx) / ew); break;
            default: break;
            }
            k[x - x0] = kx[0];
        }
    }

    // edges4 for any number of lanes F (vectors by reference: the callers' instruction sets
    // differ), with the columns' factors k from columnFactors; only where columnsOnly(). The
    // operations of edges4 lane by lane, so the same positions.
    template <class F>
    [[gnu::always_inline]] void edges8(F& dx, F& dy, F const& px, float py, F const& k) const {
        F const one = F{} + 1.0f;
        float const ty = py - y0_;
        float const h = h_, eh = eh_;
        F kx = k, ky = one;
        switch (mode_) {
        case PinMode::Edges:
            if (ty < eh)
                kx = k * (ty / eh);
            else if (ty >= h - eh)
                kx = k * ((h - ty) / eh);
            ky = kx;
            break;
        case PinMode::Top: ky = one * pinSmooth(ty / eh); break;
        case PinMode::Bottom: ky = one * pinSmooth((h - ty) / eh); break;
        case PinMode::Vertical: ky = one * (ty < h * 0.5f ? pinSmooth(ty / eh) : pinSmooth((h - ty) / eh)); break;
        default: break;
        }
        dx = px + dx * kx;
        dy = py + dy * ky;
    }

    // The factors pinning gives each axis of a displacement at p, (s kx, s ky): exactly (1, 1)
    // where nothing pins, so that p + d times them is p + d itself there.
    [[gnu::always_inline]] Point2D factors(Point2D p) const {
        float s, kx, ky;
        weights(p, s, kx, ky);
        return Point2D{s * kx, s * ky};
    }

private:
    // edges4's smoothstep of four lanes.
    [[gnu::always_inline]] static V4 smooth4(V4 v) {
        V4 const zero = {}, one = {1.0f, 1.0f, 1.0f, 1.0f};
        V4 const u = v < zero ? zero : (v > one ? one : v);
        return u * u * (V4{3.0f, 3.0f, 3.0f, 3.0f} - V4{2.0f, 2.0f, 2.0f, 2.0f} * u);
    }

    PinMode mode_;
    float w_, h_, ew_, eh_, x0_, y0_, cx_, cy_, diagonal_;
    PinPoint pins_[2];
    int count_ = 0;
};

// The pinned sample position of the pixel centred at p displaced by d (a plan made for one pixel).
inline Point2D pinningEdges(std::int32_t mode, Box const& region, Point2D d, Point2D p, float pinWidth,
                            std::array<PinPoint, 2> const& pins) {
    return PinPlan(mode, region, pinWidth, pins).edges(d, p);
}

// The axis factors of one pixel (PinPlan::factors).
inline Point2D pinFactors(std::int32_t mode, Box const& region, Point2D p, float pinWidth, std::array<PinPoint, 2> const& pins) {
    return PinPlan(mode, region, pinWidth, pins).factors(p);
}

// Whether the group pins anything: a fading mode, or a point with a range.
inline bool pinsAnything(Pinning const& g) {
    bool const fades = g.mode >= std::int32_t(PinMode::Edges) && g.mode <= std::int32_t(PinMode::Vertical);
    return fades || g.points[0].range != 0.0f || g.points[1].range != 0.0f;
}

}  // namespace fxx
