#pragma once
// A spin's smear by a polar resample: the smear of a path whose every map turns about one point
// (no zoom along it, no shift, no spiral) is, for a pixel at distance rho from the centre, the mean
// of the source along an arc of the circle of radius rho. The source is read on rings about the
// centre (rings half a source pixel apart, samples half a pixel apart along each, two pixels apart
// along a ring whose arcs are 512 pixels long or more), each ring's samples summed into running
// sums along the angle, and a pixel takes the mean over its arc from the sums of the four rings
// about its radius (the integral of each ring's linear interpolant over the arc, exactly, at the
// arc's own ends), laid across the rings by a Catmull-Rom spline. Its cost does not grow with the
// arc: a full turn of a 4K frame reads a few samples a pixel where equal samples along the arc
// would need thousands to stand as close together.
//
// What it stands for: the smear's integral along its path, the limit of the sample sums as their
// count grows (the reference of the smear tests: the same path with at least four times the
// samples). Equal samples stand off it by the ghosts of their spacing: at 68 pixels apart (the
// Spin Blur Dissolve's 203 samples at a 4K frame's corners) 5 code values on 8 % of the frame. The
// rings stand off it by the interpolation across their half-pixel spacing and along each ring:
// within about 0.002 of full scale on the test card and photographs. So a spin takes the rings
// where the samples lie 2 source pixels apart or more at the frame's farthest point (spinRingsPay),
// and the samples where they lie closer.
//
// The two forms, `cpuSpinSmear` and `oclSpinSmear`, take the rings at the same places, read them
// with the same edge rules (a bad source value, an infinity or a NaN, reads as 0) and sum each ring
// in float in the same order (the host finds the positions and angles in double, the kernel in
// float), so that they agree within float rounding; both write every pixel of the box. A tile takes
// the rings and the stretch of each ring its pixels' arcs reach, nothing of the rest: the same
// samples at the same places as the whole frame, the sums of a stretch begun where it begins (a
// window's difference of two sums keeps its rounding within 1e-6 of the mean).
#include "core/Geometry.h"
#include "framework/Operator.h"
#include "imaging/Smear.h"

namespace fxx {

class Image;

// A turn about one point: sample t maps the destination pixel p to the source position
//   q = origin + A R(phi(t)) (p - centre) / inward,    phi(t) = phi0 + (phi1 - phi0) t,
// where R turns by phi (x' = x cos - y sin, y' = x sin + y cos), A scales per axis by `axes` and
// the division by `inward` is per axis. The smear family's paths give inward = axes x scale (the
// render scale times the path's scale) and origin = centre less the offset.
struct SmearSpin {
    Point2D centre;
    Point2D origin;
    Point2D axes{1, 1};
    Point2D inward{1, 1};
    double phi0 = 0, phi1 = 0;  // radians
};

// Whether `steps` equal samples along the spin lie 2 source pixels apart or more at the farthest
// corner of `frame`: there the rings stand closer to the smear than the samples.
bool spinRingsPay(SmearSpin const& spin, int steps, Box const& frame);

// The source pixels the rings of the destination `box` read, bilinear taps included.
Box spinReads(SmearSpin const& spin, Box const& box);

// The spin's smear of `source` over `box` (cut to the destination's data box): four-channel float
// host images (others are left alone), the edge mode at the source's data box, nearest source
// pixels with `draft`. An edge mode outside the three leaves the destination alone. Asks
// `context.aborted()` between the rings' stretches and stops there.
void cpuSpinSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
                  SmearSpin const& spin, SmearEdgeMode edgeMode, bool draft);

// The same on the OpenCL engine ("smearSpin" program), device images; returns once the work is
// enqueued. Another engine and every OpenCL failure throw ocl::Exception.
void oclSpinSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
                  SmearSpin const& spin, SmearEdgeMode edgeMode, bool draft);

// The layout of the rings (both forms): ring k lies at radius k du (in the units of p - centre over
// `inward`) and holds count(k) samples at the angles 2 pi j / count(k); a box's pixels reach, on
// ring k, the samples first(k) .. last(k) (unwrapped: j and j + count(k) are one sample) or the
// whole ring.
class SpinRings {
public:
    SpinRings(SmearSpin const& spin, Box const& box);

    double du() const { return du_; }
    int firstRing() const { return k0_; }
    int lastRing() const { return k1_; }  // inclusive
    int count(int k) const;
    // The samples ring k holds for the box: whole, or the stretch [first, last].
    bool whole(int k) const;
    long first(int k) const;
    long last(int k) const;
    // Where pixel (x, y) lies: its ring coordinate rho / du, and its angle (within the box's span
    // of angles, see middle).
    double ringOf(int x, int y) const;
    double angleOf(int x, int y) const;
    // The pixels of row y that may lie between rings ka and kb (a pixel more each side), within the
    // box: one or two spans [from, to]; their number.
    int rowWithin(int y, int ka, int kb, Box const& box, int spans[2][2]) const;
    // Whether the box takes every angle (the rings whole); else the angle its pixels' angles are
    // taken within a half turn of (their span may cross the turn at pi).
    bool allAngles() const { return allAngles_; }
    double middle() const { return mid_; }
    double lowTurn() const { return lo_; }  // the arc's least and greatest turn, radians
    double highTurn() const { return hi_; }

private:
    SmearSpin spin_;
    double du_ = 0.5;
    int k0_ = 0, k1_ = -1;
    double alpha0_ = 0, alpha1_ = 0;  // the box's angles, about mid_
    double mid_ = 0;
    bool allAngles_ = true;
    double lo_ = 0, hi_ = 0;
};

}  // namespace fxx
