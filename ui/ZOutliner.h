#pragma once
// Turns a path into the outline of its stroke: a path of straight segments which, filled with
// the non-zero rule, paints every pixel within half the stroke width of the input. The input is
// flattened (24 segments per curve), every segment is offset to both sides, consecutive segments
// are joined (miter, bevel, round), open subpaths get caps (butt, round, square), and a dash
// pattern may cut the path first.
//
// A closed input (its last element is a close) strokes every subpath that ends on its start as a
// ring: one subpath along the inner offsets, across, and back along the outer ones. Everything
// else is stroked open, with a cap at both ends. Arcs of round joins and caps keep their chords
// within a hundredth of the half width.
//
// Set cap, join, miterLimit and dash before ComputeOutline; the outline stays valid until the next
// ComputeOutline or the outliner's end.
#include <vector>

#include "ui/ZSketcher.h"

namespace fxx {

class ZOutliner : public ZSketcher {
public:
    enum Cap : int { kCapButt = 0, kCapRound = 1, kCapSquare = 2 };  // other values: no cap
    enum Join : int { kJoinMiter = 0, kJoinBevel = 1, kJoinRound = 2 };  // other values: round

    // Alternating on and off lengths starting with an on length, entered `phase` into the
    // pattern. The pattern runs on across subpaths and every dash is an open subpath of its own.
    // A pattern without a positive total (or with a negative or non-finite length) strokes solid.
    struct Dash {
        float phase = 0;
        float const* lengths = nullptr;
        int count = 0;
    };

    ZOutliner();
    ~ZOutliner() override;

    void MoveTo(ZPoint p) override;
    // Repeated points are dropped.
    void LineTo(ZPoint p) override;
    void Close() override;

    // The outline of `path` for the half width; empty for a half width that is not positive.
    virtual ZPath const& ComputeOutline(ZPath const& path, float halfWidth);

    ZPath const& Outline() const { return outline_; }
    // The flattened input of the last ComputeOutline: one move per subpath, lines, one end.
    ZPath const& FlatPath() const { return flat_; }

    int cap = kCapButt;
    int join = kJoinMiter;
    // Above this ratio of miter length to half width a miter join becomes a bevel (0 bevels every
    // corner).
    float miterLimit = 0;
    Dash const* dash = nullptr;  // not owned; null strokes solid

    // Points of the outline's sides, in double precision.
    struct Vec {
        double x = 0, y = 0;
    };
    using Side = std::vector<Vec>;

protected:

    void CreateDashed(ZPath const& flat, ZPath& out, Dash const& pattern) const;
    void Stroke(ZPath const& flat, bool closed);
    // The join at p1 between p0 -> p1 and p1 -> p2, appended to both sides.
    void RenderSeg(Side& a, Side& b, Vec p0, Vec p1, Vec p2) const;
    // The cap at pb, facing away from pa.
    void RenderCap(Side& out, Vec pa, Vec pb) const;
    // Points of the arc around c from offset s to offset e; radius > 0 sweeps clockwise (y-up).
    void StrokeArc(Side& out, Vec c, Vec s, Vec e, double radius) const;
    static void add_point(Side& out, double x, double y) { out.push_back(Vec{x, y}); }

    ZPath flat_;
    ZPath dashed_;
    ZPath outline_;
    Side sideA_;  // offsets towards -n
    Side sideB_;  // offsets towards +n
    double halfWidth_ = 0;
    double arcTolerance_ = 0;
};

}  // namespace fxx
