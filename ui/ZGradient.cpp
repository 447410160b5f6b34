/*
 * Turns a sorted list of colour stops into a lookup table. The SetColor overloads edit only the
 * stops and mark the table stale, and Prepare calls Update when that mark is set, so Prepare has
 * to run before the table is read after an edit. Update fills the part before the first stop, then
 * walks the stops in order and lets each one write the span up to its successor.
 */
#include "ui/ZGradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fxx {

namespace {

// trunc(p x 1023), kept within 64 bits for any finite position.
std::int64_t indexOf(float position) {
    // Converting a double outside the 64-bit range to an integer is undefined, hence the clamp
    // before the cast. Position 0.5 gives 511.5 and so entry 511.
    double const v = std::clamp(double(position) * 1023.0, -1e15, 1e15);
    return std::int64_t(v);
}

// tau runs from 0 (from) to 255 (to), and the division rounds the change toward zero. From 200 to
// 100 at tau 128 the change is -12800 / 255 = -50, giving 150.
int channel(int from, int to, int tau) { return from + ((to - from) * tau) / 255; }

Pixel32 mix(Pixel32 a, Pixel32 b, int tau) {
    Pixel32 r;
    r.a = std::uint8_t(channel(a.a, b.a, tau));
    r.r = std::uint8_t(channel(a.r, b.r, tau));
    r.g = std::uint8_t(channel(a.g, b.g, tau));
    r.b = std::uint8_t(channel(a.b, b.b, tau));
    return r;
}

double bezier(double s, double x0, double x1, double x2, double x3) {
    double const t = 1 - s;
    return t * t * t * x0 + 3 * t * t * s * x1 + 3 * t * s * s * x2 + s * s * s * x3;
}

}  // namespace

ZGradient::ZGradient() = default;
ZGradient::ZGradient(ZGradient const& other) : table_(other.table_), stops_(other.stops_), dirty_(true) {}

ZGradient& ZGradient::operator=(ZGradient const& other) {
    table_ = other.table_;
    stops_ = other.stops_;
    dirty_ = true;
    return *this;
}

ZGradient::~ZGradient() = default;

void ZGradient::SetColor(Stop const& stop) {
    // A NaN compares false with everything and would break the order that lower_bound relies on.
    if (std::isnan(stop.position)) return;
    auto it = std::lower_bound(stops_.begin(), stops_.end(), stop.position,
                               [](Stop const& s, float p) { return s.position < p; });
    if (it != stops_.end() && it->position == stop.position) {
        *it = stop;
    } else {
        stops_.insert(it, stop);
    }
    dirty_ = true;
}

void ZGradient::SetColor(Pixel32 color, float position, float handle) {
    SetColor(Stop{position, handle, handle, color});
}

void ZGradient::SetColor(Pixel32 color, float position, float handle1, float handle2) {
    SetColor(Stop{position, handle1, handle2, color});
}

void ZGradient::Clear() {
    stops_.clear();
    table_.fill(Pixel32{});
    // The zero table already matches an empty stop list, so no rebuild is due.
    dirty_ = false;
}

void ZGradient::Prepare() {
    if (dirty_) Update();
}

void ZGradient::Update() {
    // Lowered first so that the early returns below also leave the table marked as current.
    dirty_ = false;
    std::stable_sort(stops_.begin(), stops_.end(), [](Stop const& a, Stop const& b) { return a.position < b.position; });
    if (stops_.empty()) {
        table_.fill(Pixel32{});
        return;
    }
    if (stops_.size() == 1) {
        table_.fill(stops_.front().color);
        return;
    }
    constexpr std::int64_t kLast = kEntries - 1;
    Stop const& first = stops_.front();
    // A first stop at 0.25 fills entries 0 to 255. One beyond 1 is cut to the last entry and fills
    // the whole table.
    if (first.position > 0) {
        std::int64_t const e = std::min(indexOf(first.position), kLast);
        for (std::int64_t k = 0; k <= e; ++k) table_[k] = first.color;
    }
    for (std::size_t i = 0; i < stops_.size(); ++i) {
        Stop const& s = stops_[i];
        if (!(s.position >= 0 && s.position <= 1)) continue;
        std::int64_t const i0 = indexOf(s.position);
        if (i + 1 == stops_.size() || stops_[i + 1].position < 0) {
            for (std::int64_t k = i0; k <= kLast; ++k) table_[k] = s.color;
            continue;
        }
        Stop const& next = stops_[i + 1];
        std::int64_t const i1 = indexOf(next.position);
        std::int64_t const e = std::min(i1, kLast);
        // Two stops falling on the same entry have no span between them; skipping also avoids
        // dividing by zero below. The later stop then writes from that entry on.
        if (i1 == i0 || e < i0) continue;
        bool const linear = s.handle1 == 0.5f && s.handle2 == 0.5f;
        double const p0 = s.position, p1 = next.position, delta = p1 - p0;
        // Both handles are fractions of the gap measured from this stop, since p1 - (1 - handle2)
        // * delta equals p0 + handle2 * delta. The lower bound of 1/1023 keeps x1 off p0 and x2
        // off p1.
        double const x1 = p0 + std::max(1.0 / 1023, double(s.handle1)) * delta;
        double const x2 = p1 - std::max(1.0 / 1023, 1.0 - double(s.handle2)) * delta;
        for (std::int64_t k = i0; k <= e; ++k) {
            int tau;
            if (linear) {
                // Divides by the full distance even when the loop is cut at the table end, so a
                // next stop beyond 1 is only partly reached. From entry 0 to 1023, entry 511 gets
                // 511 * 255 / 1023 = 127.
                tau = int(((k - i0) * 255) / (i1 - i0));
            } else {
                double const target = double(k) / 1023;
                double param;
                if (x1 == p0 && x2 == p1) {
                    param = (target - p0) / delta;
                } else {
                    // Bisection for X(param) = target: at most nine evaluations, then the middle of
                    // what is left.
                    double lo = 0, hi = 1;
                    param = 0.5;
                    for (int n = 0; n < 9; ++n) {
                        double const x = bezier(param, p0, x1, x2, p1);
                        // Within one table step of the target is close enough.
                        if (std::fabs(x - target) < 1.0 / 1023) break;
                        if (x < target) {
                            lo = param;
                        } else {
                            hi = param;
                        }
                        param = (lo + hi) / 2;
                    }
                }
                tau = int(std::clamp(param, 0.0, 1.0) * 255);
            }
            table_[k] = mix(s.color, next.color, tau);
        }
    }
}

}  // namespace fxx
