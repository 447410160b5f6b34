// "pinWarp" (Pin Warp): bends the frame with up to 20 pins, each pushing the picture near its
// source toward its target with a falloff that reaches across the frame. A pin whose source and
// target coincide (or whose strength is 0) is an anchor: it pushes nothing, holds the picture
// still around it and dilutes the other pins' push; "Pin Edges" keeps the borders from moving.
//
// Per output pixel x (integer position), with the N gathered pins (source p0, effective target p1
// = p0 + strength (target - p0), radius r in units of D = sqrt(W H)):
//
//     w  = (1/N) sum_k (p1_k - p0_k) (1 - |x - p0_k| / D)^(1 / r_k)   (terms where 1 - |x - p0|/D > eps)
//     w *= E(|x - p0_a| / D / r_a) for every anchor a closer than r_a  (E the ease in-out, 0 -> 1)
//     with "Pin Edges": w.x *= g((x - bx0) / W) g((bx1 - x) / W), w.y likewise with H,
//                       g(a) = 1 - (1 - clamp(a / (edge strength + 0.01), 0, 1))^2
//     q  = x - w (clamped into the frame with "Pin Edges")
//     out(x) = bilinear sample of the input at q, transparent black outside its data box.
//
// The CPU's epsilon is 1.1920929e-7, the kernel's 1e-8: they differ only where 1 - d/D lies between
// the two. Nothing is premultiplied or straightened: the warp resamples the input as it comes.
//
// On-screen control (PinWarpOverlay): every enabled pin as a line from its source to its target
// with a circle for its radius; a click on empty canvas switches on the first free pin there and
// drags its target out (Shift: the whole pin, an anchor); handles drag, Shift moves a whole pin
// (Option alone picks the target out of an anchor); the active pin's circle sets its radius,
// Shift alone scaling every other enabled pin's radius alike.
//
// Regions: any output pixel may read anywhere, and the border damping uses the input's data box,
// so the input is asked for everything it has and a tile equals the same part of the whole frame.
// With no pin gathered the input is handed on itself.
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/ScopedRows.h"
#include "framework/UiRules.h"
#include "imaging/SrgbPowers.h"
#include "image/OclEngine.h"
#include "ui/Overlay.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_pinWarp {
namespace {

using geometry::ImagePtr;

constexpr int kPins = 20;

struct Pin {
    bool enable = false;
    Point2D start{0, 0};
    Point2D end{0.1f, 0};
    float strength = 100;  // percent
    float radius = 25;     // percent of D
};

struct Params {
    bool pinEdges = true;
    float edgeStrength = 100;  // percent
    std::array<Pin, kPins> pins{};
};

// A gathered pin as the kernel takes it: 24 bytes.
struct Record {
    float p0x, p0y;
    float p1x, p1y;
    float radius;
    float dummy;
};
static_assert(sizeof(Record) == 24);

std::array<std::string, kPins> const& scopes() {
    static std::array<std::string, kPins> const s = [] {
        std::array<std::string, kPins> names;
        for (int i = 0; i < kPins; ++i) names[std::size_t(i)] = "pin" + std::to_string(i);
        return names;
    }();
    return s;
}

std::array<std::string, kPins> const& labels() {
    static std::array<std::string, kPins> const s = [] {
        std::array<std::string, kPins> names;
        for (int i = 0; i < kPins; ++i) names[std::size_t(i)] = "Pin " + std::to_string(i + 1);
        return names;
    }();
    return s;
}

// The twenty pin groups, each "pinN.enable", "start", "end", "strength", "radius"; "pin0" open.
kit::Bundle<Params> pinRows() {
    kit::Bundle<Params> rows;
    for (std::size_t i = 0; i < kPins; ++i) {
        std::string const& s = scopes()[i];
        rows.push_back(kit::Row<Params>(kit::group(s.c_str(), labels()[i].c_str(),
                                                   i == 0 ? Operator::InitContext::kGroup_Open : Operator::InitContext::kGroup_Collapsed)));
        rows.push_back(kit::scoped(s, "enable", ParamDef(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::pins, i, &Pin::enable));
        rows.push_back(kit::scoped(s, "start", ParamDef::point(Point2D{0, 0}, ParamDef::kFlag_Placement).setLabel("Source"), &Params::pins, i,
                                   &Pin::start));
        rows.push_back(kit::scoped(s, "end", ParamDef::point(Point2D{0.1f, 0}, ParamDef::kFlag_Placement).setLabel("Target"), &Params::pins, i,
                                   &Pin::end));
        rows.push_back(kit::scoped(s, "strength",
                                   ParamDef(100.0, 0.0, 100.0)
                                       .setLabel("Strength")
                                       .setHint("percent of the way from source to target the pin pushes"),
                                   &Params::pins, i, &Pin::strength));
        rows.push_back(kit::scoped(
            s, "radius",
            ParamDef(25.0, 0.0, 100.0)
                .setLabel("Radius")
                .setHint("the pin's reach: its push falls as (1 - d / sqrt(W H))^(100 / value), d the distance"),
            &Params::pins, i, &Pin::radius));
        rows.push_back(kit::Row<Params>(kit::endGroup()));
    }
    return rows;
}

ID const kPinEdges("pinEdges");
ID const kEdgeStrength("edgeStrength");

ID pinParam(int pin, char const* local) { return ID((scopes()[std::size_t(pin)] + "." + local).c_str()); }

class PinWarpOverlay : public Overlay {
public:
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override {
        float const s = viewScale(ctx);
        for (int i = 0; i < kPins; ++i) {
            PinState const pin = read(values, i);
            if (!pin.enabled) continue;
            Point2D const S = screen(ctx, pin.start), T = screen(ctx, pin.end);
            bool const active = i == activePin_;
            canvas.setColor(canvas.getColor(DrawContext::Blue, false));
            canvas.drawLine(S, T, nullptr);
            canvas.setColor(active && activePart_ == kTarget ? canvas.getColor(DrawContext::Red, true) : Pixel{1, 0, 0, 1});
            drawControl(ctx, canvas, PointControl, T, NoHandle);
            canvas.setColor(active && activePart_ == kSource ? canvas.getColor(DrawContext::Red, true) : Pixel{0, 1, 0, 1});
            drawControl(ctx, canvas, PointControl, S, NoHandle);
            if (active || showAllRadii_) {
                canvas.setColor(active && activePart_ == kCircle ? canvas.getColor(DrawContext::Red, true) : Pixel{0, 1, 0, 0.65f});
                canvas.drawCircle(S, circleRadius(ctx, pin.radius, s), DrawContext::Outline, nullptr);
            }
            if (active && !dragging_) {
                Pixel clear = canvas.getColor(DrawContext::Clear, false);
                clear.a = 0.5f;
                canvas.setColor(clear);
                float const k = controlSize(ctx, PointControl);
                Point2D const disc[2] = {S, {k / 2 - 1, k / 2 - 1}};
                canvas.drawPrimitive(DrawContext::Ellipse, disc, 2, DrawContext::Fill, nullptr);
                canvas.setColor(canvas.getColor(DrawContext::White, false));
                char number[10];
                std::snprintf(number, sizeof number, "%d", i + 1);
                canvas.drawText(Point2D{S.x, S.y + 4.5f}, number, 1, 1.5f);
            }
        }
    }

    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        Point2D const m = event.position;
        float const s = viewScale(ctx);
        int found = -1, part = kNothing;
        for (int i = 0; i < kPins && found < 0; ++i) {
            PinState const pin = read(values, i);
            if (!pin.enabled) continue;
            Point2D const S = screen(ctx, pin.start), T = screen(ctx, pin.end);
            bool const hitS = hit(ctx, m, S, PointControl), hitT = hit(ctx, m, T, PointControl);
            if (T == S && hitS) {
                part = event.modifiers == kOption ? kTarget : kSource;
                grab_ = Point2D{m.x - S.x, m.y - S.y};
            } else if (hitT) {
                part = kTarget, grab_ = Point2D{m.x - T.x, m.y - T.y};
            } else if (hitS) {
                part = kSource, grab_ = Point2D{m.x - S.x, m.y - S.y};
            } else if (i == activePin_ && std::fabs(std::hypot(m.x - S.x, m.y - S.y) - circleRadius(ctx, pin.radius, s)) <= 12.0f) {
                part = kCircle, grab_ = Point2D{0, 0};
                showAllRadii_ = event.modifiers == kShiftAlone;
            }
            if (part != kNothing) found = i;
        }
        activePart_ = part;
        if (found >= 0) activePin_ = found;
        return true;
    }

    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (activePart_ == kNothing) {
            activePin_ = -1;
            int free = -1;
            for (int i = 0; i < kPins && free < 0; ++i)
                if (!values.getValue(pinParam(i, "enable")).toBool()) free = i;
            if (free < 0) return false;
            Point2D const p = normalised(ctx, event.position);
            values.setValue(pinParam(free, "enable"), Value(true));
            values.setValue(pinParam(free, "strength"), Value(100.0f));
            values.setValue(pinParam(free, "radius"), Value(25.0f));
            values.setValue(pinParam(free, "start"), Value(p));
            values.setValue(pinParam(free, "end"), Value(p));
            activePin_ = free;
            shiftCreated_ = (event.modifiers & kShift) != 0;
            activePart_ = shiftCreated_ ? kSource : kTarget;
            grab_ = Point2D{0, 0};
        } else if (activePart_ == kCircle) {
            showAllRadii_ = event.modifiers == kShiftAlone;
            for (int i = 0; i < kPins; ++i) startRadii_[std::size_t(i)] = values.getValue(pinParam(i, "radius")).toFloat() / 100.0f;
        }
        return true;
    }

    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (activePin_ < 0) return false;
        dragging_ = true;
        Point2D const h{event.position.x - grab_.x, event.position.y - grab_.y};
        if (activePart_ == kCircle) {
            float const s = viewScale(ctx);
            Point2D const S = screen(ctx, kit::detail::readPoint(values.getValue(pinParam(activePin_, "start"))));
            float const d = std::hypot(h.x - S.x, h.y - S.y);
            float R = (d - 24.0f) / s / 0.2f / float(ctx.height);
            R = std::min(R, 1.0f);
            if (!(R >= 0.01f)) R = 0.01f;
            values.setValue(pinParam(activePin_, "radius"), Value(double(R) * 100.0));
            showAllRadii_ = event.modifiers == kShiftAlone;
            if (showAllRadii_) {
                float const from = startRadii_[std::size_t(activePin_)];
                float const ratio = from != 0.0f ? R / from : 0.0f;
                for (int i = 0; i < kPins; ++i) {
                    if (i == activePin_ || !values.getValue(pinParam(i, "enable")).toBool()) continue;
                    float const v = startRadii_[std::size_t(i)] * ratio;
                    values.setValue(pinParam(i, "radius"), Value(v < 0.01f ? 1.0f : std::min(v, 1.0f) * 100.0f));
                }
            }
        } else if (activePart_ == kSource || activePart_ == kTarget) {
            Point2D const q = normalised(ctx, h);
            Point2D const S = kit::detail::readPoint(values.getValue(pinParam(activePin_, "start")));
            Point2D const E = kit::detail::readPoint(values.getValue(pinParam(activePin_, "end")));
            Point2D const delta{E.x - S.x, E.y - S.y};
            bool const both = (event.modifiers & kShift) != 0 || shiftCreated_;
            if (activePart_ == kTarget) {
                if (both) values.setValue(pinParam(activePin_, "start"), Value(Point2D{q.x - delta.x, q.y - delta.y}));
                values.setValue(pinParam(activePin_, "end"), Value(q));
            } else {
                if (both) values.setValue(pinParam(activePin_, "end"), Value(Point2D{q.x + delta.x, q.y + delta.y}));
                values.setValue(pinParam(activePin_, "start"), Value(q));
            }
        }
        return activePart_ != kNothing;
    }

    bool mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        showAllRadii_ = shiftCreated_ = dragging_ = false;
        activePart_ = kNothing;
        return true;
    }

    void leave() override {
        activePin_ = -1;
        activePart_ = kNothing;
    }

private:
    static constexpr int kNothing = 0, kCircle = 4, kSource = 17, kTarget = 18;
    static constexpr std::uint32_t kShift = 0x1, kShiftAlone = 1, kOption = 4;

    struct PinState {
        bool enabled = false;
        Point2D start{0, 0}, end{0, 0};
        float radius = 0, strength = 0;  // fractions
    };

    static PinState read(UiDefinition::UpdateContext const& values, int i) {
        PinState p;
        p.enabled = values.getValue(pinParam(i, "enable")).toBool();
        if (!p.enabled) return p;
        p.start = kit::detail::readPoint(values.getValue(pinParam(i, "start")));
        p.end = kit::detail::readPoint(values.getValue(pinParam(i, "end")));
        p.radius = values.getValue(pinParam(i, "radius")).toFloat() / 100.0f;
        p.strength = values.getValue(pinParam(i, "strength")).toFloat() / 100.0f;
        return p;
    }

    static Point2D screen(OverlayContext const& ctx, Point2D p) {
        return project(ctx, Point2D{(p.x + 0.5f) * float(ctx.width), (p.y + 0.5f) * float(ctx.height)});
    }
    static Point2D normalised(OverlayContext const& ctx, Point2D m) {
        Point2D const image = unproject(ctx, m);
        return Point2D{image.x / float(ctx.width) - 0.5f, image.y / float(ctx.height) - 0.5f};
    }
    static float viewScale(OverlayContext const& ctx) {
        Point2D const a = project(ctx, Point2D{1, 1}), b = project(ctx, Point2D{0, 0});
        return std::hypot(a.x - b.x, a.y - b.y);
    }
    static float circleRadius(OverlayContext const& ctx, float radius, float s) { return radius * 0.2f * float(ctx.height) * s + 24.0f; }

    int activePin_ = -1;
    int activePart_ = kNothing;
    Point2D grab_{0, 0};
    std::array<float, kPins> startRadii_{};
    bool shiftCreated_ = false;
    bool dragging_ = false;
    bool showAllRadii_ = false;
};

// Each pin's controls follow its checkbox; "Edge Strength" follows "Pin Edges"; the pins' control.
class UiDef : public kit::UiRules {
public:
    UiDef()
        : UiRules({{kEdgeStrength, {kPinEdges}, [](UpdateContext const& c) { return c.getValue(kPinEdges).toBool(); }}}) {
        for (std::string const& s : scopes()) addEnabler(ID((s + ".enable").c_str()));
    }
    Overlay* overlay() const override { return new PinWarpOverlay; }
};

constexpr float kEpsilonCpu = 1.1920929e-7f;

// The ease in-out from 0 at u = 0 to 1 at u = 1.
inline float ease(float u) {
    float const v = 2.0f * u;
    if (v < 1.0f) return 0.5f * v * v * v;
    float const t = v - 2.0f;
    return 0.5f * (t * t * t + 2.0f);
}

inline float edgeGain(float a, float s) {
    float const c = std::min(std::max(a / s, 0.0f), 1.0f);
    return 1.0f - (1.0f - c) * (1.0f - c);
}

struct Setup {
    std::vector<Record> pins;
    float W = 0, H = 0, D = 0;
    bool pinEdges = true;
    float edgeStrength = 1;
    Box bounds;  // the input's data box
};

// d / D of pin r at pixel (px, py), d the pixel's distance from the pin's start; the pin's
// nearness is 1 less that.
inline float distance(Setup const& s, Record const& r, float px, float py) { return std::hypot(px - r.p0x, py - r.p0y) / s.D; }

// The push at pixel (px, py), pin k's nearness t[k * stride], its power f[k * stride] (the power
// taken only where the nearness is above kEpsilonCpu) and its distance over D, d[k * stride].
inline Point2D push(Setup const& s, float px, float py, float const* t, float const* f, float const* d, std::ptrdiff_t stride) {
    float wx = 0.0f, wy = 0.0f;
    float const n = float(s.pins.size());
    for (std::size_t k = 0; k < s.pins.size(); ++k) {
        Record const& r = s.pins[k];
        if (t[std::ptrdiff_t(k) * stride] > kEpsilonCpu) {
            float const fk = f[std::ptrdiff_t(k) * stride];
            wx += (r.p1x - r.p0x) * fk;
            wy += (r.p1y - r.p0y) * fk;
        }
    }
    wx /= n, wy /= n;
    for (std::size_t k = 0; k < s.pins.size(); ++k) {
        Record const& r = s.pins[k];
        if (r.p1x != r.p0x || r.p1y != r.p0y) continue;
        float const t = d[std::ptrdiff_t(k) * stride];
        if (t < r.radius) {
            float const e = ease(t / r.radius);
            wx *= e, wy *= e;
        }
    }
    if (s.pinEdges) {
        float const k = s.edgeStrength + 0.01f;
        wx *= edgeGain((px - float(s.bounds.x0)) / s.W, k) * edgeGain((float(s.bounds.x1) - px) / s.W, k);
        wy *= edgeGain((py - float(s.bounds.y0)) / s.H, k) * edgeGain((float(s.bounds.y1) - py) / s.H, k);
    }
    return Point2D{wx, wy};
}

// The four taps of one output pixel: the first tap's column and row, the bilinear weights.
struct Taps {
    int x0, y0;
    float w[4];  // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
};

// The taps of pixel (x, y) from its push.
inline Taps tapsOf(Setup const& s, float x, float y, Point2D w) {
    float qx = x - w.x, qy = y - w.y;
    if (s.pinEdges) {
        qx = std::min(std::max(qx, 0.0f), s.W - 1.0f);
        qy = std::min(std::max(qy, 0.0f), s.H - 1.0f);
    }
    float const fx0 = std::floor(qx), fy0 = std::floor(qy);
    float const fx = qx - fx0, fy = qy - fy0;
    return Taps{int(fx0), int(fy0), {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy}};
}

__attribute__((target("avx2"))) inline __m256 edgeGainEight(__m256 a, __m256 s) {
    // std::max(v, 0) and std::min(m, 1), NaN kept as they keep it.
    __m256 const c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), _mm256_div_ps(a, s)));
    __m256 const u = _mm256_sub_ps(_mm256_set1_ps(1.0f), c);
    return _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(u, u));
}

// The taps of pixels x to x + 7 of row y in lanes, pin k's nearness, power and distance over D at
// t, f and d [k * stride], gy the row's own edge gain: each lane's arithmetic that of push and
// tapsOf in the same order (a pin out of reach adds zero, which leaves a push that is never -0 as
// it is), so the same bits.
__attribute__((target("avx2"))) void tapsEight(Setup const& s, int x, float y, float const* t, float const* f,
                                               float const* d, std::ptrdiff_t stride, float gy, Taps* out) {
    __m256 const px = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    __m256 wx = _mm256_setzero_ps(), wy = _mm256_setzero_ps();
    __m256 const epsilon = _mm256_set1_ps(kEpsilonCpu);
    for (std::size_t k = 0; k < s.pins.size(); ++k) {
        Record const& r = s.pins[k];
        std::ptrdiff_t const at = std::ptrdiff_t(k) * stride;
        __m256 const reach = _mm256_cmp_ps(_mm256_loadu_ps(t + at), epsilon, _CMP_GT_OQ);
        __m256 const fk = _mm256_loadu_ps(f + at);
        wx = _mm256_add_ps(wx, _mm256_and_ps(reach, _mm256_mul_ps(_mm256_set1_ps(r.p1x - r.p0x), fk)));
        wy = _mm256_add_ps(wy, _mm256_and_ps(reach, _mm256_mul_ps(_mm256_set1_ps(r.p1y - r.p0y), fk)));
    }
    __m256 const n = _mm256_set1_ps(float(s.pins.size()));
    wx = _mm256_div_ps(wx, n), wy = _mm256_div_ps(wy, n);
    for (std::size_t k = 0; k < s.pins.size(); ++k) {
        Record const& r = s.pins[k];
        if (r.p1x != r.p0x || r.p1y != r.p0y) continue;
        __m256 const tk = _mm256_loadu_ps(d + std::ptrdiff_t(k) * stride), radius = _mm256_set1_ps(r.radius);
        __m256 const within = _mm256_cmp_ps(tk, radius, _CMP_LT_OQ);
        // ease(tk / radius)
        __m256 const v = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_div_ps(tk, radius));
        __m256 const rise = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), v), v);
        __m256 const u = _mm256_sub_ps(v, _mm256_set1_ps(2.0f));
        __m256 const settle =
            _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(u, u), u), _mm256_set1_ps(2.0f)));
        __m256 const e = _mm256_blendv_ps(settle, rise, _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_LT_OQ));
        wx = _mm256_blendv_ps(wx, _mm256_mul_ps(wx, e), within);
        wy = _mm256_blendv_ps(wy, _mm256_mul_ps(wy, e), within);
    }
    __m256 qx = _mm256_sub_ps(px, wx), qy;
    if (s.pinEdges) {
        __m256 const k = _mm256_set1_ps(s.edgeStrength + 0.01f), W = _mm256_set1_ps(s.W);
        __m256 const gx = _mm256_mul_ps(edgeGainEight(_mm256_div_ps(_mm256_sub_ps(px, _mm256_set1_ps(float(s.bounds.x0))), W), k),
                                        edgeGainEight(_mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(float(s.bounds.x1)), px), W), k));
        qx = _mm256_sub_ps(px, _mm256_mul_ps(wx, gx));
        qy = _mm256_sub_ps(_mm256_set1_ps(y), _mm256_mul_ps(wy, _mm256_set1_ps(gy)));
        qx = _mm256_min_ps(_mm256_set1_ps(s.W - 1.0f), _mm256_max_ps(_mm256_setzero_ps(), qx));
        qy = _mm256_min_ps(_mm256_set1_ps(s.H - 1.0f), _mm256_max_ps(_mm256_setzero_ps(), qy));
    } else {
        qy = _mm256_sub_ps(_mm256_set1_ps(y), wy);
    }
    __m256 const fx0 = _mm256_floor_ps(qx), fy0 = _mm256_floor_ps(qy);
    __m256 const fx = _mm256_sub_ps(qx, fx0), fy = _mm256_sub_ps(qy, fy0);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const gx = _mm256_sub_ps(one, fx), hy = _mm256_sub_ps(one, fy);
    alignas(32) std::int32_t i0[8], j0[8];
    alignas(32) float w00[8], w10[8], w01[8], w11[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i0), _mm256_cvttps_epi32(fx0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(j0), _mm256_cvttps_epi32(fy0));
    _mm256_store_ps(w00, _mm256_mul_ps(gx, hy));
    _mm256_store_ps(w10, _mm256_mul_ps(fx, hy));
    _mm256_store_ps(w01, _mm256_mul_ps(gx, fy));
    _mm256_store_ps(w11, _mm256_mul_ps(fx, fy));
    for (int l = 0; l < 8; ++l) out[l] = Taps{i0[l], j0[l], {w00[l], w10[l], w01[l], w11[l]}};
}

// The loop of renderCpu over one pin and the first multiple of eight pixels of row y from column x0:
// d / D, the nearness and the power's base of each, as distance and that loop take them. The
// library's hypotf is the square root of the sum of the squares in double rounded once to float,
// the squares of floats being exact in double: so the same bits. Returns the pixels done.
__attribute__((target("avx2"))) int reachEights(Setup const& s, Record const& r, int x0, float y, int width, float* d, float* t,
                                                float* base) {
    __m256 const p0x = _mm256_set1_ps(r.p0x), D = _mm256_set1_ps(s.D);
    __m256 const one = _mm256_set1_ps(1.0f), epsilon = _mm256_set1_ps(kEpsilonCpu);
    double const dy = double(y - r.p0y);
    __m256d const dy2 = _mm256_set1_pd(dy * dy);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256i const column = _mm256_add_epi32(_mm256_set1_epi32(x0 + i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        __m256 const dx = _mm256_sub_ps(_mm256_cvtepi32_ps(column), p0x);
        __m256d const lo = _mm256_cvtps_pd(_mm256_castps256_ps128(dx)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1));
        __m128 const hl = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(lo, lo), dy2)));
        __m128 const hh = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(hi, hi), dy2)));
        __m256 const dk = _mm256_div_ps(_mm256_set_m128(hh, hl), D);
        __m256 const tk = _mm256_sub_ps(one, dk);
        _mm256_storeu_ps(d + i, dk);
        _mm256_storeu_ps(t + i, tk);
        _mm256_storeu_ps(base + i, _mm256_blendv_ps(one, tk, _mm256_cmp_ps(tk, epsilon, _CMP_GT_OQ)));
    }
    return i;
}

class PinWarpOperator : public kit::Op<PinWarpOperator, Params> {
public:
    static constexpr char kName[] = "pinWarp";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("pinEdges", ParamDef(true, ParamDef::kFlag_ReportChanges).setLabel("Pin Edges"), &Params::pinEdges),
        kit::param("edgeStrength",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Edge Strength")
                       .setHint("percent: with Pin Edges, how far in from the borders the movement is damped (value / "
                                "100 + 0.01 of the frame)"),
                   &Params::edgeStrength),
        pinRows(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), true);
        out.roi = out.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return false;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const I = engine.ready(ctx.image);
        Params const p = params(in);
        Setup s;
        s.W = float(ctx.output.size.width), s.H = float(ctx.output.size.height);
        s.D = std::sqrt(s.W * s.H);
        s.pinEdges = p.pinEdges;
        s.edgeStrength = p.edgeStrength * 0.01f;
        s.bounds = I->dod;
        gather(p, s);
        if (s.pins.empty()) {
            ctx.image = I;  // nothing moves
            return true;
        }
        Box const region = kit::regionOf(ctx.output.roi, I->dod).intersect(I->dod);
        ImagePtr const out = geometry::makeOutput(engine, ctx, *I, I->size, region);
        if (region.isEmpty()) return true;
        if (engine.type() == Engine::kType_OpenCL)
            renderOpenCL(engine, s, *I, *out, region);
        else
            renderCpu(s, *I, *out, region);
        return true;
    }

private:
    static void gather(Params const& p, Setup& s) {
        for (Pin const& pin : p.pins) {
            float const r = pin.radius / 100.0f;
            if (!pin.enable || !(r > 0.0f)) continue;
            float const k = pin.strength / 100.0f;
            float const x0 = (pin.start.x + 0.5f) * s.W, y0 = (pin.start.y + 0.5f) * s.H;
            float const tx = (pin.end.x + 0.5f) * s.W, ty = (pin.end.y + 0.5f) * s.H;
            Record const rec{x0, y0, x0 + k * (tx - x0), y0 + k * (ty - y0), r, 0.0f};
            bool const anchor = rec.p1x == rec.p0x && rec.p1y == rec.p0y;
            if (anchor || std::hypot(rec.p1x - rec.p0x, rec.p1y - rec.p0y) > kEpsilonCpu) s.pins.push_back(rec);
        }
    }

    static void renderCpu(Setup const& s, Image const& src, Image& dst, Box const& box) {
        int const n = Image::channelCount(src.channelMask) == 1 ? 1 : 4;
        Box const b = src.dod;
        int const width = box.width();
        std::size_t const pins = s.pins.size();
        static bool const lanes = __builtin_cpu_supports("avx2");
        Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
            // Each pin's nearness and power along a row, the powers eight at a time (the library's
            // powf to the bit): the power was most of a pixel's arithmetic.
            std::vector<float> near(pins * std::size_t(width)), power(pins * std::size_t(width)), reach(pins * std::size_t(width));
            std::vector<float> base(static_cast<std::size_t>(width));
            std::vector<Taps> taps(static_cast<std::size_t>(width));
            for (int y = first; y < end; ++y) {
                for (std::size_t k = 0; k < pins; ++k) {
                    float* const t = near.data() + k * std::size_t(width);
                    float* const d = reach.data() + k * std::size_t(width);
                    int i = lanes ? reachEights(s, s.pins[k], box.x0, float(y), width, d, t, base.data()) : 0;
                    for (; i < width; ++i) {
                        d[i] = distance(s, s.pins[k], float(box.x0 + i), float(y));
                        t[i] = 1.0f - d[i];
                        base[std::size_t(i)] = t[i] > kEpsilonCpu ? t[i] : 1.0f;  // beyond its reach: not used
                    }
                    srgb::powersOf(1.0f / s.pins[k].radius, base.data(), power.data() + k * std::size_t(width), width);
                }
                row(s, src, dst, box, b, n, y, near.data(), power.data(), reach.data(), width, taps.data());
            }
        });
    }

    // Row y of the warp, each pin's nearness and power along the row given (stride `width`): first
    // every pixel's taps, then their reads, so that the reads of many pixels are under way at once
    // rather than each waiting on its own position's arithmetic.
    static void row(Setup const& s, Image const& src, Image& dst, Box const& box, Box const& b, int n, int y,
                    float const* near, float const* power, float const* reach, int width, Taps* taps) {
        static bool const lanes = __builtin_cpu_supports("avx2");
        float const fy = float(y);
        float gy = 1.0f;
        if (s.pinEdges) {
            float const k = s.edgeStrength + 0.01f;
            gy = edgeGain((fy - float(s.bounds.y0)) / s.H, k) * edgeGain((float(s.bounds.y1) - fy) / s.H, k);
        }
        for (int x = box.x0; x < box.x1; ++x) {
            std::ptrdiff_t const i = x - box.x0;
            if (lanes && x + 8 <= box.x1) {
                tapsEight(s, x, fy, near + i, power + i, reach + i, width, gy, taps + i);
                x += 7;
            } else {
                taps[i] = tapsOf(s, float(x), fy, push(s, float(x), fy, near + i, power + i, reach + i, width));
            }
        }
        for (int x = box.x0; x < box.x1; ++x) {
            std::ptrdiff_t const i = x - box.x0;
            if (!b.isEmpty()) {
                // The source lines the reads below will want: a pushed row crosses the source's
                // rows, where the processor's own prefetch does not follow.
                int const cx = std::min(std::max(taps[i].x0, b.x0), b.x1 - 1), cy = std::min(std::max(taps[i].y0, b.y0), b.y1 - 1);
                char const* const line = reinterpret_cast<char const*>(src.pixel(cx, cy));
                _mm_prefetch(line, _MM_HINT_T0);
                if (cy + 1 < b.y1) _mm_prefetch(line + src.rowBytes, _MM_HINT_T0);
            }
        }
        float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
        auto read = [&](Taps const& t, int k, int tx, int ty) -> float const* {
            if (t.w[k] == 0.0f || tx < b.x0 || tx >= b.x1 || ty < b.y0 || ty >= b.y1) return nullptr;
            return reinterpret_cast<float const*>(src.pixel(tx, ty));
        };
        for (int i = 0; i < width; ++i, o += n) {
            Taps const& t = taps[i];
            if (n == 4 && t.x0 >= b.x0 && t.x0 < b.x1 - 1 && t.y0 >= b.y0 && t.y0 < b.y1 - 1) {
                // All four taps inside: a tap of weight 0 adds +0 rather than being left out, which
                // leaves the sum (never -0) as it was.
                auto const* const p = reinterpret_cast<char const*>(src.pixel(t.x0, t.y0));
                std::ptrdiff_t const across = reinterpret_cast<char const*>(src.pixel(t.x0 + 1, t.y0)) - p;
                float const* const v[4] = {reinterpret_cast<float const*>(p), reinterpret_cast<float const*>(p + across),
                                           reinterpret_cast<float const*>(p + src.rowBytes),
                                           reinterpret_cast<float const*>(p + src.rowBytes + across)};
                __m128 acc = _mm_setzero_ps();
                for (int k = 0; k < 4; ++k) {
                    __m128 const w = _mm_set1_ps(t.w[k]);
                    acc = _mm_add_ps(acc, _mm_and_ps(_mm_cmpneq_ps(w, _mm_setzero_ps()), _mm_mul_ps(w, _mm_loadu_ps(v[k]))));
                }
                _mm_storeu_ps(o, acc);
                continue;
            }
            float const* const v[4] = {read(t, 0, t.x0, t.y0), read(t, 1, t.x0 + 1, t.y0), read(t, 2, t.x0, t.y0 + 1),
                                       read(t, 3, t.x0 + 1, t.y0 + 1)};
            if (n == 4) {
                // The four channels side by side, each as the one-channel sum below.
                __m128 acc = _mm_setzero_ps();
                for (int k = 0; k < 4; ++k)
                    if (v[k]) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(t.w[k]), _mm_loadu_ps(v[k])));
                _mm_storeu_ps(o, acc);
            } else {
                float acc = 0.0f;
                for (int k = 0; k < 4; ++k)
                    if (v[k]) acc += t.w[k] * v[k][0];
                o[0] = acc;
            }
        }
    }

    static void renderOpenCL(Engine& engine, Setup const& s, Image const& src, Image& dst, Box const& box) {
        auto& ocl = dynamic_cast<OclEngine&>(engine);
        std::size_t const bytes = s.pins.size() * sizeof(Record);
        boost::intrusive_ptr<Buffer> const buffer = ocl.createBuffer(bytes, CL_MEM_READ_ONLY);
        cl_int const status = clEnqueueWriteBuffer(ocl.queue(), buffer->clMem, CL_TRUE, 0, bytes, s.pins.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "pinWarp: clEnqueueWriteBuffer");
        geometry::launch(kName, engine, "pinwarp.pinwarp", box, src, dst, Point2D{s.W, s.H}, buffer, int(s.pins.size()),
                         int(s.pinEdges ? 1 : 0), s.edgeStrength);
    }
};

kit::Registration<PinWarpOperator> const registration("Pin Warp", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_pinWarp
