// The smear family's path, sample count, regions, declarations and evaluation (SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "effects/blur/BlurRegions.h"
#include "framework/UiRules.h"

namespace fxx::smear {

namespace {

constexpr float kPi = 3.14159265358979f;
// A smear's samples need lie no closer than this many source pixels (samplesTaken).
constexpr double kTakenApart = 0.4;
// A prism's tinted samples, times the count's 4 smoothness^2 (samplesTaken): this many per source
// pixel of the smear's longest walk over its first kTintedKnee pixels, where a short walk's few
// samples each weigh a large share; beyond, one every kTintedApart pixels of the walk, as long as
// that is fewer (a long walk's many samples stand as near the smear's integral 0.9 pixels apart).
constexpr double kTintedPerPixel = 1.25;
constexpr double kTintedKnee = 16;
constexpr double kTintedApart = 0.9;

Point2D lerp(Point2D a, Point2D b, float t) { return Point2D{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// A scale pair: the factor times the per-axis factors, each held to [0.01, 100].
Point2D scaleOf(float scale, Point2D xy) {
    auto one = [&](float v) { return std::clamp(scale / 100.0f * (v / 100.0f), 0.01f, 100.0f); };
    return Point2D{one(xy.x), one(xy.y)};
}

bool usable(Box const& b) { return !b.isEmpty() && !b.isInfinite(); }

// The bounding box of a and b, either of which may be empty.
Box unite(Box const& a, Box const& b) {
    if (b.isEmpty()) return a;
    if (a.isEmpty()) return b;
    return Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
}

// An angle of the path: the host's slider spans a turn each way, its limits ten turns. A path may
// turn more than once (720 to 360 degrees is a whole turn); the host's limits for an angle declared
// without a range, a turn each way, held 720 at 360 and left the path nothing to turn.
ParamDef pathAngle(char const* label) {
    ParamDef def = ParamDef::angle(0.0f).setLabel(label);
    def.minimum = Value(-3600.0f);
    def.maximum = Value(3600.0f);
    def.sliderMin = Value(-360.0f);
    def.sliderMax = Value(360.0f);
    return def;
}

ID const kLockCenter("transform.lockCenter");
ID const kCenterEnd("transform.centerEnd");
ID const kEdgeMode("edgeMode");

}  // namespace

Matrix Path::operator()(float t) const {
    Point2D const ce = lerp(centre0, centre1, t);
    float const angle = angle0 + (angle1 - angle0) * t;
    Point2D const s = lerp(scale0, scale1, t);
    Point2D const o = lerp(offset0, offset1, t);
    float const w = float(width), h = float(height);
    Point2D const cp{(ce.x + 0.5f) * w, (ce.y + 0.5f) * h};
    Point2D const sp{std::max(s.x, 0.001f), std::max(s.y, 0.001f)};
    float const phi = -angle * kPi / 180.0f;
    float const a = t * turns;
    Point2D const d{a * spiral.x * std::cos(2 * kPi * a), a * spiral.y * std::sin(2 * kPi * a)};
    Matrix m;
    m.translate(Point4D{-o.x * w, -o.y * h, 0, 0});
    m.translate(Point4D{cp.x, cp.y, 0, 0});
    m.scale(Point4D{renderScale.x, renderScale.y, 1, 1});
    m.rotate(phi);
    m.scale(Point4D{1 / renderScale.x, 1 / renderScale.y, 1, 1});
    m.scale(Point4D{1 / sp.x, 1 / sp.y, 1, 1});
    m.translate(Point4D{-cp.x, -cp.y, 0, 0});
    m.translate(Point4D{d.x, d.y, 0, 0});
    return m;
}

template <class P>
Path pathOf(P const& p, Operator::OutputContext const& out) {
    float const k = float(p.xformScale / 100.0);
    auto scaled = [k](Point2D s) { return Point2D{k * (s.x - 1) + 1, k * (s.y - 1) + 1}; };
    auto times = [k](Point2D v) { return Point2D{v.x * k, v.y * k}; };
    Path path;
    path.centre0 = times(p.centerStart);
    path.centre1 = times(p.lockCenter ? p.centerStart : p.centerEnd);
    path.angle0 = p.angleStart * k;
    path.angle1 = p.angleEnd * k;
    path.scale0 = scaled(scaleOf(p.scaleStart, p.scaleStartXY));
    path.scale1 = scaled(scaleOf(p.scaleEnd, p.scaleEndXY));
    path.offset0 = times(p.positionStart);
    path.offset1 = times(p.positionEnd);
    // The spiral is not scaled by the global transform.
    path.turns = p.spiralTurns;
    float const y = float(out.size.height) * p.spiralDistance / 1000.0f;
    path.spiral = Point2D{y / out.pixelAspect * out.downsample.x / out.downsample.y, y};
    path.width = out.size.width;
    path.height = out.size.height;
    path.renderScale = out.downsample;
    return path;
}

template <class P>
int numSamples(Path const& path, P const& p, int minSamples) {
    float length = 100;
    if (p.smoothMode == SmoothMode::Automatic) {
        // A 16 x 16 grid walked along 16 steps of the path, each step moving a point on from where
        // the last one left it; the longest walk, clamped to the frame.
        float const w = float(path.width), h = float(path.height);
        std::array<Point2D, 256> points;
        std::array<float, 256> walked{};
        for (int j = 0; j < 16; ++j)
            for (int k = 0; k < 16; ++k) points[std::size_t(j * 16 + k)] = Point2D{k / 16.0f * w, j / 16.0f * h};
        for (int m = 0; m < 16; ++m) {
            Matrix const step = path(float(m) / 15.0f);
            for (std::size_t i = 0; i < points.size(); ++i) {
                Point2D q = step.transform(points[i]);
                q.x = std::clamp(q.x, 0.0f, w);
                q.y = std::clamp(q.y, 0.0f, h);
                walked[i] += std::hypot(points[i].x - q.x, points[i].y - q.y);
                points[i] = q;
            }
        }
        float const longest = *std::max_element(walked.begin(), walked.end());
        length = std::min(std::ceil(longest), 200.0f);
    }
    float const s = float(p.smoothness / 100.0);
    double const extra = 4.0 * double(s) * double(s) * double(length);
    return minSamples + int(std::clamp(std::trunc(extra), 0.0, 1000.0));
}

// The 16 straight steps a point of the frame walks along the path.
struct Walk {
    explicit Walk(Path const& path) {
        for (int m = 0; m < 16; ++m) steps[std::size_t(m)] = path(float(m) / 15.0f);
    }
    // The source pixels point p walks, each step from where the one before left it.
    double operator()(Point2D p) const {
        double walked = 0;
        Point2D at;
        for (int m = 0; m < 16; ++m) {
            Point2D const q = steps[std::size_t(m)].transform(p);
            if (m > 0) walked += std::hypot(double(q.x) - at.x, double(q.y) - at.y);
            at = q;
        }
        return walked;
    }
    // The longest walk of a 16 x 16 grid of the frame, its far edges included.
    double longest(Path const& path) const {
        float const w = float(path.width), h = float(path.height);
        double length = 0;
        for (int j = 0; j < 16; ++j)
            for (int k = 0; k < 16; ++k) {
                double const walked = (*this)(Point2D{k / 15.0f * w, j / 15.0f * h});
                if ((j == 0 && k == 0) || length < walked) length = walked;
            }
        return length;
    }
    std::array<Matrix, 16> steps;
};

// A prism's tinted samples (its count found automatically; a manual count is the user's) for a
// walk of `length` source pixels: the count's rule over the walk itself instead of the grid's
// compounded one (a prism of 102 % to 98 % walks 88 pixels at 4K, its count's grid 343, held at
// 200), an odd number so that the ramp turns to its middle colour at the middle of the path as it
// does under many samples. Weighed by the trapezoid rule with the ramp summed under it, these
// stand closer to the smear's integral than n equal shares, whose first and last tints (about
// four times a share at the ends of a three-colour ramp) weigh a share too many.
template <class P>
int tintedTaken(double length, P const& p, int n, int minSamples) {
    double const s = double(float(p.smoothness / 100.0));  // as numSamples takes it
    double const walk = std::ceil(length);
    double const perWalk = std::min(kTintedPerPixel * std::min(walk, 200.0),
                                    std::max(kTintedPerPixel * std::min(walk, kTintedKnee), walk / kTintedApart));
    double const t = minSamples + std::trunc(4.0 * s * s * perWalk);
    int const odd = std::max(minSamples, int(std::min(t, double(n)))) | 1;
    return odd < n ? odd : n;
}

// Whether a prism takes its tinted count cell by cell (render): its count found automatically,
// along a path that does not turn (its samples' walks straight lines, whose error the cells' rule
// weighs; a turn bends them, the more the shorter the walk).
template <class P>
bool tintedCells(Path const& path, P const& p, int n) {
    bool const straight = path.angle0 == path.angle1 && (path.turns == 0 || (path.spiral.x == 0 && path.spiral.y == 0));
    return n > 2 && straight && p.prismWeight != 0 && p.smoothMode == SmoothMode::Automatic;
}

// The samples a path of n counted takes, `length` its longest walk (Walk::longest).
template <class P>
int samplesTaken(double length, P const& p, int n, int minSamples) {
    if (n <= 2 || !std::isfinite(length)) return n;
    if (p.prismWeight != 0 && p.smoothMode != SmoothMode::Automatic) return n;
    if (p.prismWeight != 0) return tintedTaken(length, p, n, minSamples);
    double const taken = std::ceil(std::max(length / kTakenApart, std::sqrt(double(n) * length))) + 1;
    return taken < n ? std::max(minSamples, int(taken)) : n;
}

template <class P>
std::optional<SmearSpin> ringsOf(Path const& path, P const& p, int n) {
    bool const turnsOnly =
        path.scale0.x == path.scale1.x && path.scale0.y == path.scale1.y && path.offset0.x == path.offset1.x &&
        path.offset0.y == path.offset1.y && path.centre0.x == path.centre1.x && path.centre0.y == path.centre1.y &&
        (path.turns == 0 || (path.spiral.x == 0 && path.spiral.y == 0)) && path.angle0 != path.angle1;
    if (!turnsOnly || p.falloff != 0 || p.prismWeight != 0) return std::nullopt;
    float const w = float(path.width), h = float(path.height);
    SmearSpin spin;
    spin.centre = Point2D{(path.centre0.x + 0.5f) * w, (path.centre0.y + 0.5f) * h};
    spin.origin = Point2D{spin.centre.x - path.offset0.x * w, spin.centre.y - path.offset0.y * h};
    spin.axes = path.renderScale;
    spin.inward = Point2D{path.renderScale.x * std::max(path.scale0.x, 0.001f),
                          path.renderScale.y * std::max(path.scale0.y, 0.001f)};
    spin.phi0 = -double(path.angle0) * kPi / 180;
    spin.phi1 = -double(path.angle1) * kPi / 180;
    if (!spinRingsPay(spin, n, Box(0, 0, path.width, path.height))) return std::nullopt;
    return spin;
}

Box domainOf(Path const& path, int n, Box const& dod) {
    if (!usable(dod)) return dod;
    Box all;
    for (int i = 0; i < n; ++i) all = unite(all, path(positionOf(i, n)).invert() * dod);
    return all;
}

Box readsOf(Path const& path, int n, Box const& roi) {
    if (!usable(roi)) return roi;
    Box all;
    for (int i = 0; i < n; ++i) all = unite(all, path(positionOf(i, n)) * roi);
    return all.isEmpty() || all.isInfinite() ? all : all.grown(1, 1);
}

namespace {

// The taps [a, b) of one axis folded into [f0, f1) (f1 > f0, a < b): an interval, since a fold
// moves a tap by at most one from its neighbour's; its ends are the ends' images or an edge of
// the frame where the taps turn there.
std::pair<std::int32_t, std::int32_t> foldAxis(std::int32_t a, std::int32_t b, std::int32_t f0, std::int32_t f1,
                                               SmearEdgeMode mode) {
    if (a >= f0 && b <= f1) return {a, b};
    if (mode == SmearEdgeMode::Repeat) return {std::clamp(a, f0, f1 - 1), std::clamp(b - 1, f0, f1 - 1) + 1};
    std::int64_t const w = std::int64_t(f1) - f0, period = 2 * w, length = std::int64_t(b) - a;
    if (length >= period) return {f0, f1};
    auto residue = [&](std::int64_t k) { return ((k - f0) % period + period) % period; };
    auto fold = [&](std::int64_t k) {
        std::int64_t const r = residue(k);
        return r < w ? f0 + r : f0 + period - 1 - r;
    };
    std::int64_t const first = residue(a);
    auto reaches = [&](std::int64_t r) { return ((r - first) % period + period) % period < length; };
    std::int64_t lo = std::min(fold(a), fold(std::int64_t(b) - 1)), hi = std::max(fold(a), fold(std::int64_t(b) - 1));
    if (reaches(0) || reaches(period - 1)) lo = f0;
    if (reaches(w - 1) || reaches(w)) hi = f1 - 1;
    return {std::int32_t(lo), std::int32_t(hi + 1)};
}

}  // namespace

Box foldedInto(Box const& reads, Box const& frame, SmearEdgeMode mode) {
    if (mode == SmearEdgeMode::Transparent || !usable(frame) || !usable(reads)) return reads;
    auto const [x0, x1] = foldAxis(reads.x0, reads.x1, frame.x0, frame.x1, mode);
    auto const [y0, y1] = foldAxis(reads.y0, reads.y1, frame.y0, frame.y1, mode);
    return Box(x0, y0, x1, y1);
}

template <class Params>
kit::Decl<Params> declaration(bool smear, bool grouped) {
    std::uint32_t const prismFlags = smear ? ParamDef::kFlag_Hidden : 0;
    kit::Bundle<Params> leading{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("smoothMode", kit::menu(SmoothMode::Automatic, {"Automatic", "Manual"}).setLabel("Smooth Mode"),
                   &Params::smoothMode),
        kit::param("smoothness",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Smoothness")
                       .setHint("percent: samples along the path beyond the least, 4 x (value / 100)^2 x its length in "
                                "pixels (100 in Manual)"),
                   &Params::smoothness),
        kit::param("prism.weight",
                   ParamDef(smear ? 0.0f : 100.0f, 0.0f, 100.0f, prismFlags)
                       .setLabel("Weight")
                       .setHint("percent of the prism's colours tinting the samples along the path"),
                   &Params::prismWeight),
    };
    kit::Bundle<Params> colours;
    if (!smear) colours.push_back(kit::group("colors", "Prism Colors", Operator::InitContext::kGroup_Collapsed));
    colours.push_back(kit::param("prism.color1", ParamDef::color(Pixel{0, 0, 1, 1}, prismFlags).setLabel("Short Color"),
                                 &Params::color1));
    colours.push_back(kit::param("prism.color2", ParamDef::color(Pixel{0, 1, 0, 1}, prismFlags).setLabel("Mid Color"),
                                 &Params::color2));
    colours.push_back(kit::param("prism.color3", ParamDef::color(Pixel{1, 0, 0, 1}, prismFlags).setLabel("Long Color"),
                                 &Params::color3));
    if (!smear) colours.push_back(kit::endGroup());

    std::uint32_t const xyFlags = ParamDef::kFlag_GangedScale | (smear ? 0 : ParamDef::kFlag_Hidden);
    kit::Bundle<Params> transform;
    if (grouped) transform.push_back(kit::group("transform", "Transformation"));
    kit::Bundle<Params> const rows{
        kit::param("transform.xformScale",
                   ParamDef(100.0, 0.0, 400.0)
                       .setLabel("Global Transform")
                       .setHint("percent of the start and end transforms applied; 0 none"),
                   &Params::xformScale),
        kit::param("transform.lockCenter",
                   ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Lock Center Start/End"),
                   &Params::lockCenter),
        kit::param("transform.centerStart", ParamDef::point(Point2D{0, 0}).setLabel("Center Start"),
                   &Params::centerStart),
        kit::param("transform.centerEnd", ParamDef::point(Point2D{0, 0}).setLabel("Center End"), &Params::centerEnd),
        kit::param(
            "transform.scaleStart",
            ParamDef(102.0f, 0.01f, 1000.0f).setLabel("Scale Start").setHint("percent scale at the path's start"),
            &Params::scaleStart),
        kit::param("transform.scaleStartXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}, xyFlags).setLabel("Scale Start"),
                   &Params::scaleStartXY),
        kit::param("transform.scaleEnd",
                   ParamDef(98.0f, 0.01f, 1000.0f).setLabel("Scale End").setHint("percent scale at the path's end"),
                   &Params::scaleEnd),
        kit::param("transform.scaleEndXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}, xyFlags).setLabel("Scale End"),
                   &Params::scaleEndXY),
        kit::param("transform.angleStart", pathAngle("Angle Start"), &Params::angleStart),
        kit::param("transform.angleEnd", pathAngle("Angle End"), &Params::angleEnd),
        kit::param("transform.positionStart", ParamDef::point(Point2D{0, 0}).setLabel("Offset Start"),
                   &Params::positionStart),
        kit::param("transform.positionEnd", ParamDef::point(Point2D{0, 0}).setLabel("Offset End"),
                   &Params::positionEnd),
    };
    transform.insert(transform.end(), rows.begin(), rows.end());
    if (grouped) transform.push_back(kit::endGroup());

    kit::Bundle<Params> trailing{
        kit::param("spiralTurns",
                   ParamDef(0.0f, 0.0f, 10.0f, ParamDef::kFlag_Hidden)
                       .setLabel("Spiral Turns")
                       .setHint("turns of a spiral laid along the path"),
                   &Params::spiralTurns),
        kit::param("spiralDistance",
                   ParamDef(0.0f, 0.0f, 200.0f, ParamDef::kFlag_Hidden)
                       .setLabel("Spiral Distance")
                       .setHint("the spiral's radius at the path's end, in thousandths of the frame height"),
                   &Params::spiralDistance),
        kit::param(
            "falloff",
            ParamDef(0.0f, -100.0f, 100.0f)
                .setLabel("Falloff")
                .setHint(
                    "percent: the samples weigh 1 - value / 100 at the path's start and 1 + value / 100 at its end"),
            &Params::falloff),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"),
                   &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the blended result mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
        kit::param("edgeMode",
                   kit::menu(EdgeMode::Reflect, {"Transparent", "Repeat", "Reflect"}).setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::param("draft", ParamDef::boolean(false, ParamDef::kFlag_Hidden).setLabel("Draft Rendering"),
                   &Params::draft),
    };
    return kit::Decl<Params>{leading, colours, transform, trailing};
}

UiDefinition const& uiDefinition() {
    static kit::UiRules const ui{
        {kCenterEnd, {kLockCenter}, [](UiDefinition::UpdateContext const& c) { return !c.getValue(kLockCenter).toBool(); }},
        {kEdgeMode, {kAllowResizing}, [](UiDefinition::UpdateContext const& c) { return !c.outputDodResizingEnabled(); }},
    };
    return ui;
}

template <class P>
void render(kit::Scene<P> const& s, kit::Child<ops::AlphaComposite> const& composite, int minSamples,
            bool foldsAtFrame, bool cells) {
    P const& p = s.p;
    Box const domain = s.request().dod;
    Box const region = domain.isEmpty() ? s.box : s.box.intersect(domain);
    kit::ImagePtr src = s.src;
    if (src->format != Image::kFormat_Float || src->channelMask != Image::kChannelMask_RGBA)
        src = s.engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
    kit::ImagePtr const smeared = s.engine.create(kit::floatDescriptor(*src, region), Image::kType_Engine);

    Path const path = pathOf(p, s.request());
    int const n = numSamples(path, p, minSamples);
    std::optional<SmearSpin> const spin = ringsOf(path, p, n);
    Box const read = spin ? spinReads(*spin, region) : readsOf(path, n, region);
    SmearEdgeMode const chosen = SmearEdgeMode(int(p.edgeMode));
    bool const holds = blurregions::edgeModeHolds(src->dod, domain, domain.isEmpty() ? read : read.intersect(domain));
    SmearEdgeMode edgeMode = holds ? chosen : SmearEdgeMode::Transparent;
    if (foldsAt(s.request(), foldsAtFrame) && usable(domain) && !(domain.contains(src->dod) && domain.contains(read))) {
        // The picture is the frame: the input is cut to it and the samples beyond it fold at its
        // edges, never at the edges of the part of it a tile's input holds (which reads() asked
        // for: everything the folded samples land on).
        if (src->dod != domain) src = s.engine.copyPadded(src, domain);
        edgeMode = chosen;
    }
    float const falloff = p.falloff;
    // Fewer samples than counted stand for the path's integral: weighted by the trapezoid rule (the
    // ends half the others), each share times the count, as the smear divides by it. (A count the
    // path's length does not cut keeps its equal shares. A tinted prism's ramp is summed under the
    // same shares: the plan's trapezoid.)
    auto weightOf = [falloff, n](int taken, float t) {
        float share = 1;
        if (taken > 1 && taken < n) {
            int const i = int(std::lround(t * float(taken - 1)));
            share = float(taken) / float(taken - 1) * (i == 0 || i == taken - 1 ? 0.5f : 1.0f);
        }
        return share * weightAt(falloff, t);
    };
    auto prismOf = [&p, n](int taken) {
        return PrismParams{p.color1, p.color2, p.color3, p.prismWeight / 100.0f, taken > 1 && taken < n};
    };
    // The longest walk of a 16 x 16 grid of the frame (its far edges included) along the path,
    // each point along 16 straight steps from its own start: the smear's length in source pixels.
    Walk const walkOf(path);
    double const longest = spin || n <= 2 ? 0.0 : walkOf.longest(path);
    int const taken = spin ? n : samplesTaken(longest, p, n, minSamples);
    // Cells only where the frame's own count already stands for the integral by the trapezoid
    // rule (fewer than counted); a count held at the counted one keeps its equal shares.
    if (cells && !region.isEmpty() && !spin && taken < n && tintedCells(path, p, n)) {
        // A tinted prism's samples, as many as the frame's longest walk L takes (M), stand as near
        // the smear's integral as it needs there; a cell whose corners walk at most w takes
        // m = 1 + (M - 1) sqrt(w / L) (made odd, at most M). The trapezoid rule's error on the
        // ramp times the picture along a straight walk is about h^2 (|f''| + |f'| / w), samples
        // h = w / (m - 1) source pixels apart and f the picture along the walk: the picture's own
        // bends, and the ramp's slope (one ramp over the walk, however short) times the picture's.
        // Under that m, h^2 = H^2 w / L and h^2 / w = H^2 / L, H = L / (M - 1) the longest walk's:
        // neither term exceeds that walk's. (A walk in proportion, m - 1 = (M - 1) w / L, keeps h
        // but lets the second term grow as w falls: up to 2.7 times as far from the integral on the
        // 320 x 180 pictures of the reference tests.) A point's walk, a sum of lengths of affine
        // maps of it, is convex: no point of the cell walks farther than its farthest corner.
        Box const frame(0, 0, path.width, path.height);
        int const most = taken;
        SmearCells cells;
        // Neighbouring cells share their corners: each corner walked once.
        std::unordered_map<std::uint64_t, double> walks;
        auto walkAt = [&walkOf, &walks](int x, int y) {
            std::uint64_t const key = std::uint64_t(std::uint32_t(x)) << 32 | std::uint32_t(y);
            auto const [at, added] = walks.try_emplace(key, 0.0);
            if (added) at->second = walkOf(Point2D{float(x), float(y)});
            return at->second;
        };
        cells.steps = [&walkAt, &frame, most, longest, minSamples](Box const& cell) {
            Box const c = cell.intersect(frame).isEmpty() ? cell : cell.intersect(frame);
            double length = 0;
            for (int x : {c.x0, c.x1})
                for (int y : {c.y0, c.y1}) {
                    double const walked = walkAt(x, y);
                    if (!std::isfinite(walked)) return most;
                    length = std::max(length, walked);
                }
            if (!(length < longest) || most <= minSamples) return most;
            int const m = int(std::ceil(1 + (most - 1) * std::sqrt(length / longest))) | 1;
            return std::clamp(m, minSamples, most);
        };
        cells.weight = weightOf;
        cells.prism = prismOf;
        if (s.ocl())
            oclSmear(s.ctx, *src, *smeared, region, cells, edgeMode, p.draft, path);
        else
            cpuSmear(s.ctx, *src, *smeared, region, cells, edgeMode, p.draft, path);
    } else if (!region.isEmpty()) {
        SmearWeight const weight = [weightOf, taken](float t) { return weightOf(taken, t); };
        PrismParams const prism = prismOf(taken);
        if (spin && s.ocl())
            oclSpinSmear(s.ctx, *src, *smeared, region, *spin, edgeMode, p.draft);
        else if (spin)
            cpuSpinSmear(s.ctx, *src, *smeared, region, *spin, edgeMode, p.draft);
        else if (s.ocl())
            oclSmear(s.ctx, *src, *smeared, region, taken, edgeMode, p.draft, path, weight, prism);
        else
            cpuSmear(s.ctx, *src, *smeared, region, taken, edgeMode, p.draft, path, weight, prism);
    }

    s.ctx.output.roi = region;
    // "None" at full mix lays the smear itself over the input (the composite's lerps towards it
    // by one move it by a rounding at most): the smear goes on as it is, without a pass over the
    // frame that reads both pictures and writes a third.
    if (p.applyMode == kit::BlendMode::None && p.applyMix * 0.01f == 1.0f && !region.isEmpty()) {
        s.ctx.image = smeared;
        return;
    }
    composite(s.in, {.mode = p.applyMode, .mix = p.applyMix})
        .input(kit::kForegroundId, smeared)
        .input(kit::kBackgroundId, s.src)
        .run(s.ctx);
}

// The two forms' Params: the smear forms' and the prism forms'.
template Path pathOf(ops::SmearBlur::Params const&, Operator::OutputContext const&);
template Path pathOf(ops::PrismBlur::Params const&, Operator::OutputContext const&);
template int numSamples(Path const&, ops::SmearBlur::Params const&, int);
template int numSamples(Path const&, ops::PrismBlur::Params const&, int);
template std::optional<SmearSpin> ringsOf(Path const&, ops::SmearBlur::Params const&, int);
template std::optional<SmearSpin> ringsOf(Path const&, ops::PrismBlur::Params const&, int);
template kit::Decl<ops::SmearBlur::Params> declaration(bool, bool);
template kit::Decl<ops::PrismBlur::Params> declaration(bool, bool);
template void render(kit::Scene<ops::SmearBlur::Params> const&, kit::Child<ops::AlphaComposite> const&, int, bool,
                     bool);
template void render(kit::Scene<ops::PrismBlur::Params> const&, kit::Child<ops::AlphaComposite> const&, int, bool,
                     bool);

}  // namespace fxx::smear
