/*
 * Converts a path into the outline of its stroke. ComputeOutline passes the outliner itself to the
 * path, MoveTo and LineTo collect the straight pieces in flat_, CreateDashed optionally cuts these
 * into dashes, and Stroke turns each subpath into one closed ring. Stroke gathers offset points in
 * two side lists, A at minus the normal and B at plus the normal, with RenderSeg supplying the
 * joins and RenderCap the ends. The work lists and the result are members, so a new call
 * overwrites the outline returned by the last one.
 */
#include "ui/ZOutliner.h"

#include <cmath>
#include <numbers>

namespace fxx {

namespace {

constexpr double kPi = std::numbers::pi;
// Compared with squared distances, hence the square of 1e-6.
constexpr double kMinDistance2 = 1e-12;  // points closer than 1e-6 count as one
// More dashes than this (a pattern far finer than the path) strokes the path solid instead.
constexpr long kMaxDashes = 1L << 20;

}  // namespace

ZOutliner::ZOutliner() = default;
ZOutliner::~ZOutliner() = default;

void ZOutliner::MoveTo(ZPoint p) {
    ZSketcher::MoveTo(p);
    flat_.AddMoveTo(p);
}

void ZOutliner::LineTo(ZPoint p) {
    // A line to the current point has no direction to offset, so it is dropped.
    if (p == current_) return;
    ZSketcher::LineTo(p);
    flat_.AddLineTo(p);
}

void ZOutliner::Close() { ZSketcher::Close(); }

ZPath const& ZOutliner::ComputeOutline(ZPath const& path, float halfWidth) {
    halfWidth_ = halfWidth;
    // The tolerance is a hundredth of the half width, so the number of steps in a round join or
    // cap depends on its angle and not on the stroke width.
    arcTolerance_ = halfWidth_ / 100;
    outline_.MakeEmpty();
    flat_.MakeEmpty();
    // Written as a negated comparison so that NaN is caught too. The outline was emptied above, so
    // the caller gets an empty path.
    if (!(halfWidth > 0) || !std::isfinite(halfWidth)) return outline_;
    path.Iterate(this);
    flat_.AddEnd();
    if (dash) {
        dashed_.MakeEmpty();
        CreateDashed(flat_, dashed_, *dash);
        // Dashes are open pieces, so they get caps even when the source path is closed.
        Stroke(dashed_, false);
    } else {
        Stroke(flat_, path.IsClosed());
    }
    return outline_;
}

namespace {

ZOutliner::Vec toVec(ZPoint p) { return {double(p.x), double(p.y)}; }

double distance2(ZPoint a, ZPoint b) {
    double const dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

void ZOutliner::Stroke(ZPath const& flat, bool closed) {
    outline_.MakeEmpty();
    auto const& els = flat.Elements();
    std::size_t const n = els.size();
    std::size_t i = 0;
    while (i < n && els[i].kind != ZPath::kEnd) {
        if (els[i].kind != ZPath::kMove) {
            ++i;
            continue;
        }
        ZPoint const S = els[i].point;
        std::size_t const first = i + 1;
        std::size_t end = first;
        while (end < n && els[end].kind == ZPath::kLine) ++end;
        // The outer loop resumes after this run of lines, whatever happens to the subpath below.
        i = end;

        // The first vertex that differs from the start; a subpath without one draws nothing.
        std::size_t li = first;
        while (li < end && distance2(els[li].point, S) <= kMinDistance2) ++li;
        if (li == end) continue;

        sideA_.clear();
        sideB_.clear();
        ZPoint const second = els[li].point;
        // h, l and m are three successive distinct vertices, and each round adds the join at l.
        // Skipping near-duplicates keeps both segment lengths above zero, which RenderSeg and
        // RenderCap divide by.
        ZPoint h = S, l = second;
        for (;;) {
            std::size_t mi = li + 1;
            while (mi < end && distance2(els[mi].point, l) <= kMinDistance2) ++mi;
            if (mi >= end) break;
            ZPoint const m = els[mi].point;
            RenderSeg(sideA_, sideB_, toVec(h), toVec(l), toVec(m));
            h = l;
            l = m;
            li = mi;
        }

        ZPoint const last = els[end - 1].point;
        Side ring;
        // A subpath is joined up only when its last vertex equals the start exactly; otherwise it
        // gets two caps even if the path counts as closed.
        if (!closed || !(last == S)) {
            // Open ring: side A, the end cap, side B backwards, the start cap, then the first
            // point again. For (0, 0) to (10, 0) with half width 1 and butt caps it runs (10, 1),
            // (10, -1), (0, -1), (0, 1), (10, 1).
            RenderCap(sideA_, toVec(h), toVec(l));
            ring.insert(ring.end(), sideA_.begin(), sideA_.end());
            ring.insert(ring.end(), sideB_.rbegin(), sideB_.rend());
            RenderCap(ring, toVec(second), toVec(S));
            ring.push_back(sideA_.front());
        } else {
            // The last join sits at the start point, between the final segment and the first one.
            RenderSeg(sideA_, sideB_, toVec(h), toVec(l), toVec(second));
            // Both sides are loops here. One ring holds them by going round A, crossing to B,
            // going round B backwards and returning along the same crossing, which encloses no
            // area.
            ring.push_back(sideA_.back());
            ring.insert(ring.end(), sideA_.begin(), sideA_.end());
            ring.push_back(sideB_.front());
            ring.insert(ring.end(), sideB_.rbegin(), sideB_.rend());
        }
        outline_.AddMoveTo(ZPoint{float(ring.front().x), float(ring.front().y)});
        for (std::size_t k = 1; k < ring.size(); ++k) outline_.AddLineTo(ZPoint{float(ring[k].x), float(ring[k].y)});
        outline_.AddClose();
    }
}

void ZOutliner::RenderSeg(Side& a, Side& b, Vec p0, Vec p1, Vec p2) const {
    double const w = halfWidth_;
    Vec const d1{p1.x - p0.x, p1.y - p0.y}, d2{p2.x - p1.x, p2.y - p1.y};
    double const l1 = std::hypot(d1.x, d1.y), l2 = std::hypot(d2.x, d2.y);
    Vec const n1{d1.y * w / l1, -d1.x * w / l1}, n2{d2.y * w / l2, -d2.x * w / l2};
    // The sign tells the turn: positive when the path bends toward +n, the B side. A step right
    // followed by a step to smaller y gives a positive value.
    double const g = d2.x * d1.y - d2.y * d1.x;
    // The mean of the two normals points along the bisector. Scaled by u / t it reaches the point
    // where the offset edges meet: for a right angle with w = 1, t is 0.5 and the tip is sqrt(2)
    // away.
    Vec const r{(n1.x + n2.x) / 2, (n1.y + n2.y) / 2};
    double const t = r.x * r.x + r.y * r.y, u = w * w;
    auto add = [](Side& s, double x, double y) { add_point(s, x, y); };

    // Going straight on needs one point per side; the dot product keeps a reversal, whose cross
    // product is also near zero, out of this case.
    if (g * g < kMinDistance2 && d1.x * d2.x + d1.y * d2.y >= 0) {
        add(a, p1.x - n1.x, p1.y - n1.y);
        add(b, p1.x + n1.x, p1.y + n1.y);
        return;
    }
    // An exact reversal has no miter tip (t = 0): its inner offsets never meet and it bevels.
    bool const hasTip = t > 0;
    Vec const tip = hasTip ? Vec{r.x * u / t, r.y * u / t} : Vec{0, 0};
    int kind = join == kJoinMiter || join == kJoinBevel ? join : kJoinRound;
    // u / t is the squared ratio of tip distance to half width, so this compares that ratio with
    // the limit without a root. A right angle has ratio 1.414 and is bevelled for any limit below
    // that.
    if (kind == kJoinMiter && (!hasTip || u > t * double(miterLimit) * miterLimit)) kind = kJoinBevel;
    auto dot = [](Vec p, Vec q) { return p.x * q.x + p.y * q.y; };

    if (g > 0) {
        // B is the inner side, A the outer.
        if (hasTip && dot(Vec{d1.x + tip.x, d1.y + tip.y}, d1) > 0 && dot(Vec{d2.x - tip.x, d2.y - tip.y}, d2) > 0) {
            // Used only while the meeting point lies within the reach of both segments, which the
            // two dot products check.
            add(b, p1.x + tip.x, p1.y + tip.y);
        } else {
            // With a segment too short for the tip, the inner side passes through the vertex
            // itself so that the two offset edges stay connected.
            add(b, p1.x + n1.x, p1.y + n1.y);
            add(b, p1.x, p1.y);
            add(b, p1.x + n2.x, p1.y + n2.y);
        }
        if (kind == kJoinMiter) {
            add(a, p1.x - tip.x, p1.y - tip.y);
        } else if (kind == kJoinBevel) {
            add(a, p1.x - n1.x, p1.y - n1.y);
            add(a, p1.x - n2.x, p1.y - n2.y);
        } else {
            StrokeArc(a, p1, Vec{-n1.x, -n1.y}, Vec{-n2.x, -n2.y}, w);
        }
    } else {
        // The mirror case, with A as the inner side. An exact reversal also comes here, because
        // its g is 0.
        if (hasTip && dot(Vec{d1.x - tip.x, d1.y - tip.y}, d1) > 0 && dot(Vec{d2.x + tip.x, d2.y + tip.y}, d2) > 0) {
            add(a, p1.x - tip.x, p1.y - tip.y);
        } else {
            add(a, p1.x - n1.x, p1.y - n1.y);
            add(a, p1.x, p1.y);
            add(a, p1.x - n2.x, p1.y - n2.y);
        }
        if (kind == kJoinMiter) {
            add(b, p1.x + tip.x, p1.y + tip.y);
        } else if (kind == kJoinBevel) {
            add(b, p1.x + n1.x, p1.y + n1.y);
            add(b, p1.x + n2.x, p1.y + n2.y);
        } else {
            // The negative radius asks StrokeArc for rising angles; its size is still w.
            StrokeArc(b, p1, n1, n2, -w);
        }
    }
}

// Works at pb, facing away from pa, and goes from the -n side to the +n side. That order lets
// Stroke append it after side A and continue with side B.
void ZOutliner::RenderCap(Side& out, Vec pa, Vec pb) const {
    double const w = halfWidth_;
    Vec const d{pb.x - pa.x, pb.y - pa.y};
    double const len = std::hypot(d.x, d.y);
    Vec const n{d.y * w / len, -d.x * w / len};
    Vec const t{d.x * w / len, d.y * w / len};
    switch (cap) {
    case kCapButt:
        add_point(out, pb.x - n.x, pb.y - n.y);
        add_point(out, pb.x + n.x, pb.y + n.y);
        break;
    case kCapRound: {
        add_point(out, pb.x - n.x, pb.y - n.y);
        // A chord spanning angle v strays from the circle by about r * v * v / 8, which gives the
        // step 2 * sqrt(2) * sqrt(tolerance / r). At a hundredth of the radius that is 0.283, so a
        // half circle takes 12 steps.
        int const k = int(std::ceil(kPi / (std::sqrt(arcTolerance_ / w) * 2 * std::numbers::sqrt2)));
        for (int i = 1; i < k; ++i) {
            double const c = std::cos(i * kPi / k), s = std::sin(i * kPi / k);
            add_point(out, pb.x - n.x * c + t.x * s, pb.y - n.y * c + t.y * s);
        }
        add_point(out, pb.x + n.x, pb.y + n.y);
        break;
    }
    case kCapSquare:
        add_point(out, pb.x - n.x + t.x, pb.y - n.y + t.y);
        add_point(out, pb.x + n.x + t.x, pb.y + n.y + t.y);
        break;
    default: break;
    }
}

void ZOutliner::StrokeArc(Side& out, Vec c, Vec s, Vec e, double radius) const {
    double a0 = std::atan2(s.y, s.x), a1 = std::atan2(e.y, e.x);
    // atan2 jumps at half a turn, so a full turn is added where needed to make the angle fall for
    // a positive radius and rise for a negative one. From -170 to 170 degrees falling, the start
    // becomes 190 and the sweep is 20 degrees.
    if (radius > 0) {
        if (a0 < a1) a0 += 2 * kPi;
    } else {
        if (a0 > a1) a1 += 2 * kPi;
    }
    double const rho = std::fabs(radius);
    int const k = int(std::ceil(std::fabs(a1 - a0) / (std::sqrt(arcTolerance_ / rho) * 2 * std::numbers::sqrt2)));
    // Both ends are added from the given vectors rather than from the angles, so they meet the
    // neighbouring edges without trigonometric rounding.
    add_point(out, c.x + s.x, c.y + s.y);
    for (int i = 1; i < k; ++i) {
        double const theta = a0 + i * (a1 - a0) / k;
        add_point(out, c.x + rho * std::cos(theta), c.y + rho * std::sin(theta));
    }
    add_point(out, c.x + e.x, c.y + e.y);
}

void ZOutliner::CreateDashed(ZPath const& flat, ZPath& out, Dash const& pattern) const {
    double period = 0;
    bool usable = pattern.lengths != nullptr && pattern.count > 0;
    for (int k = 0; usable && k < pattern.count; ++k) {
        double const len = pattern.lengths[k];
        if (!(len >= 0) || !std::isfinite(len)) usable = false;
        period += len;
    }
    // A period of 0 must not go on: the phase loop below would never run out of zero lengths.
    // Unusable patterns leave the path solid.
    if (!usable || !(period > 0)) {
        out = flat;
        return;
    }
    // The (index, on) state repeats after one pass over an even count, two over an odd one.
    double const cycle = pattern.count % 2 ? 2 * period : period;
    // With the single length 3 the cycle is 6, so phase 4 starts in a gap with 2 left; reducing by
    // 3 would wrongly start it in a dash.
    double phase = std::isfinite(pattern.phase) ? std::fmod(double(pattern.phase), cycle) : 0;
    // fmod keeps the sign of the phase, so a negative one is moved up by a cycle.
    if (phase < 0) phase += cycle;
    int index = 0;
    bool on = true;
    while (phase >= pattern.lengths[index]) {
        phase -= pattern.lengths[index];
        index = (index + 1) % pattern.count;
        on = !on;
    }
    double remaining = pattern.lengths[index] - phase;

    auto const& els = flat.Elements();
    ZPoint current;
    long dashes = 0;
    for (auto const& e : els) {
        if (e.kind == ZPath::kEnd) break;
        if (e.kind == ZPath::kMove) {
            current = e.point;
            // The pattern runs on across subpaths; a subpath that begins in a gap gets its first
            // move at the next split.
            if (on) out.AddMoveTo(current);
            continue;
        }
        if (e.kind != ZPath::kLine) continue;
        double const x0 = current.x, y0 = current.y;
        double const dx = double(e.point.x) - x0, dy = double(e.point.y) - y0;
        double const length = std::hypot(dx, dy);
        double done = 0;
        // For lengths 4 and 2 on a line of length 10, the splits fall at 4, 6 and 10, and the next
        // gap starts on the following line.
        while (length - done >= remaining) {
            if (++dashes > kMaxDashes) {
                // Replaces the dashes written so far. The count covers the whole path, not one
                // subpath.
                out = flat;
                return;
            }
            done += remaining;
            // Measured from the start of the line each time, so the float rounding of one split
            // does not carry into the next.
            ZPoint const split{float(x0 + dx * done / length), float(y0 + dy * done / length)};
            if (on) {
                out.AddLineTo(split);
            } else {
                out.AddMoveTo(split);
            }
            on = !on;
            index = (index + 1) % pattern.count;
            remaining = pattern.lengths[index];
        }
        // What is left of the current dash or gap continues on the next line, so a dash can bend
        // round a corner.
        remaining -= length - done;
        if (on) out.AddLineTo(e.point);
        current = e.point;
    }
    out.AddEnd();
}

}  // namespace fxx
