/*
 * Turns effect parameters into working settings and supplies the stages a lens blur is assembled
 * from: drawing and cutting the iris, breaking it up with noise, slicing depth into layers, gamma,
 * highlight boost and the focus views. For a depth blur, compositeZLayers drives the others:
 * buildZLayers gives the slices, and for each blurred one renderIrisKernel leaves a kernel in
 * ctx.image, makeNoisyIris roughens it and the convolution child applies it before the slice is
 * blended over the result so far. Several stages use ctx.image as their way to hand over a result,
 * so it has to be picked up before the next stage runs. The CPU row loops share three scratch
 * buffers per thread, and a helper's result in them lasts until that slot is used again.
 */
#include "effects/blur/lens/LensBlurStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/SrgbPowers.h"

namespace fxx::lensblur {

namespace {

char const kName[] = "lensBlur";

ID const kOutput("output", -1, true);
ID const kKernel("kernel", -1, true);

bool onDevice(Engine const& engine) { return engine.type() == Engine::kType_OpenCL; }

// The cast is unchecked, so the image must hold floats in memory the CPU can read.
float* fpx(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

// A host float copy of the image (its channels kept), through a private CPU engine.
ImagePtr hostFloat(ImagePtr const& image, Engine& engine, CpuEngine& cpu) {
    if (!image) return image;
    return cpu.convert(engine.download(image), Image::kFormat_Float, Image::ChannelMask(0));
}

// The box of both images; an empty one yields to the other.
Box overlap(Box const& a, Box const& b) {
    // An empty box counts here as "no limit", where a plain intersection would come out empty. The
    // result can therefore lie outside the other image, which is why callers clip it again to the
    // box they write.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a.intersect(b);
}

// The four components a host float image holds at (x, y), read as a kernel reads them: one
// channel as its value in all four, zero outside the data box.
Pixel readOrZero(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return Pixel{};
    float const* p = fpx(image, x, y);
    // With more than one channel, four floats per pixel are assumed.
    if (Image::channelCount(image.channelMask) == 1) return Pixel{p[0], p[0], p[0], p[0]};
    return Pixel{p[0], p[1], p[2], p[3]};
}

// The first component at (x, y) clamped into the data box, as a clamp-to-edge read gives it.
float readClamped(Image const& image, int x, int y) {
    // The data box must not be empty: the clamp's upper bound would fall below its lower one,
    // which std::clamp does not allow. Callers test the box first.
    x = std::clamp(x, image.dod.x0, image.dod.x1 - 1);
    y = std::clamp(y, image.dod.y0, image.dod.y1 - 1);
    return *fpx(image, x, y);
}

ImagePtr createHost(CpuEngine& cpu, Image::Descriptor const& d) { return cpu.create(d, Image::kType_Host); }

}  // namespace

// ---- settings ----

StringList const& outputViewNames() {
    // A name's position is the view number that outputViewOf returns and that the stages compare
    // with the kView constants, so the order here has to stay in step with those constants.
    static StringList const names{String("output"),       String("iris"),         String("zMap"),
                                  String("focusMap"),     String("noise"),        String("noisyIris"),
                                  String("maskedLayer"),  String("blurredLayer"), String("blendedLayer"),
                                  String("maskDefocusedPixels"), String("unfilteredNoise")};
    return names;
}

// Looks the name up by position, so "focusMap" gives 3. A name not in the list falls back to the
// normal output.
int outputViewOf(ID const& output) {
    StringList const& names = outputViewNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (output.str() == names[i].str()) return int(i);
    return kViewOutput;
}

// Converts menu units to working units, mostly percent to fractions, so that the later stages do
// no such scaling themselves. Nothing is clamped here: stages that need a bounded value, such as
// viewLayer or zmapChannel, clamp it where they use it.
LensBlurSettings settingsFrom(ID const& output, LensBlurParams const& p) {
    LensBlurSettings s;
    s.outputId = output;
    s.outputView = outputViewOf(output);
    s.viewLayer = p.viewLayer;
    float const scale = p.irisScale / 100;
    // Two percentages multiply: an overall scale of 50 with an axis at 100 gives 0.5 * 1 * 0.23 =
    // 0.115 for that axis.
    s.irisScale = Point2D{scale * p.irisScaleXY.x / 100 * 0.23f, scale * p.irisScaleXY.y / 100 * 0.23f};
    s.blurAlpha = p.blurAlpha;
    s.gamma = p.gamma;
    // An integer shape is a menu index: 0 gives 2 sides, which generate() draws as an ellipse, 1
    // gives a triangle, and so on. A shape value of another type also gets 2, the ellipse.
    bool const index = p.shape.type() == Value::kType_Int || p.shape.type() == Value::kType_UInt;
    s.sides = index ? p.shape.toInt() + 2 : 2;
    s.curvature = p.curvature;
    s.rotation = p.rotation;
    s.bokeh = p.bokeh / 100;
    s.bokehShading = p.bokehShading / 100;
    s.zmapType = p.zmapType;
    s.zmapChannel = p.zmapChannel;
    s.zmapInvert = p.zmapInvert;
    s.smoothness = p.smoothness;
    s.focalPoint = p.focalPoint / 100;
    s.depthOfField = p.depthOfField / 100;
    s.zGamma = p.zGamma;
    s.nearScale = p.nearScale / 100;
    s.farScale = p.farScale / 100;
    s.useObscuration = p.useObscuration;
    s.noiseIntensity = p.noiseIntensity / 100;
    float const n = p.noiseScale / 100 * 4;
    float const t = p.noiseStretch / 100;
    // The sign of the stretch picks the axis to enlarge, and the other keeps n. With n = 4, a
    // stretch of 50 gives (6, 4) and one of -50 gives (4, 6).
    s.noiseScale = t >= 0 ? Point2D{n * (1 + t), n} : Point2D{n, n * (1 - t)};
    s.noiseBlur = p.noiseBlur / 100 * 50;
    s.noiseSeed = p.noiseSeed;
    s.highlightMode = p.highlightMode;
    s.highlightBoost = p.highlightBoost / 100;
    s.highlightThreshold = p.highlightThreshold / 100;
    s.suppressThreshold = p.suppressThreshold / 100;
    s.boostSoften = p.boostSoften / 100;
    s.applyMode = p.applyMode;
    s.applyMix = p.applyMix / 100;
    return s;
}

// ---- the iris ----

std::vector<Gradient::Stop> irisProfile(float bokeh, float bokehShading) {
    // Builds the iris brightness along the gradient from a cubic Bezier curve: X, with controls p0
    // to p3, gives positions, and Y, with controls 1, 1, 0, 0, gives levels. A negative bokeh is
    // brightest at position 0 and falls off towards 1; a positive one is mirrored, so it rises
    // towards 1. The stops returned are in ascending order and run from exactly 0 to exactly 1.
    auto grey = [](float v) { return Pixel{v, v, v, v}; };
    std::vector<Gradient::Stop> const flat{{0, grey(1)}, {1, grey(1)}};
    float const b = std::fabs(bokeh);
    if (b < 0.01f) return flat;
    float const h = 0.8f * bokehShading + 0.2f;
    float const p0 = 2 * std::max(0.0f, 0.5f - b);
    // For bokeh 0.5 and shading 0, h is 0.2, p0 is 0, p3 is 2 - 0.5 - 0.15 = 1.35, p1 is 0.27 and
    // p2 is 1.08. The curve may run past the 0 to 1 range, which is why the stops are clipped
    // below.
    float const p3 = 2 - b - 0.75f * h;
    float const p1 = p0 + (p3 - p0) * h;
    float const p2 = p3 - (p3 - p0) * h;
    std::vector<Gradient::Stop> stops;
    for (int i = 0; i < 32; ++i) {
        // The parameter runs backwards for a positive bokeh, because the position is then 1 - X,
        // and so the samples still come out in rising order.
        float const w = bokeh < 0 ? float(i) / 31 : 1 - float(i) / 31;
        float const u = 1 - w;
        float const X = p0 * u * u * u + 3 * p1 * u * u * w + 3 * p2 * u * w * w + p3 * w * w * w;
        float const Y = u * u * u + 3 * u * u * w;
        stops.push_back({bokeh < 0 ? X : 1 - X, grey(Y)});
    }
    // The trimming and interpolation below rely on ascending positions. The stable sort keeps
    // samples of equal position in the order of the curve.
    std::stable_sort(stops.begin(), stops.end(),
                     [](Gradient::Stop const& a, Gradient::Stop const& c) { return a.position < c.position; });
    auto mix = [](Pixel const& a, Pixel const& c, float t) {
        return Pixel{a.r + (c.r - a.r) * t, a.g + (c.g - a.g) * t, a.b + (c.b - a.b) * t, a.a + (c.a - a.a) * t};
    };
    while (stops.size() >= 2 && stops[1].position <= 0) stops.erase(stops.begin());
    // A single stop left means the whole curve lies on one side of the range, with no pair to
    // interpolate between, so the flat profile is used.
    if (stops.size() < 2) return flat;
    while (stops.size() >= 2 && stops[stops.size() - 2].position >= 1) stops.pop_back();
    if (stops.size() < 2) return flat;
    // After the trimming the second stop lies above 0 and the last but one below 1, so neither
    // division below can be by zero. A stop outside the range is replaced by the colour at the
    // boundary: positions -0.1 and 0.1 are mixed with t = 0.5. A gap at an end is filled by
    // repeating the nearest colour.
    float const q0 = stops[0].position, q1 = stops[1].position;
    if (q0 < 0)
        stops[0] = {0, mix(stops[0].color, stops[1].color, -q0 / (q1 - q0))};
    else if (q0 > 0)
        stops.insert(stops.begin(), {0, stops[0].color});
    // Taken only now, since the insertion at the front may have moved the last stop.
    std::size_t const last = stops.size() - 1;
    float const qm = stops[last - 1].position, qn = stops[last].position;
    if (qn > 1)
        stops[last] = {1, mix(stops[last - 1].color, stops[last].color, (1 - qm) / (qn - qm))};
    else if (qn < 1)
        stops.push_back({1, stops[last].color});
    return stops;
}

// Builds the outline as a polygon for more than two sides, otherwise as an ellipse of four curves,
// then sizes the gradient's bounds from the collected corner points and renders the path with the
// irisProfile stops.
void IrisGenerator::generate() {
    float const pi = 3.1415927f, twoPi = 6.2831855f;
    float const rx = radius.x, ry = radius.y;
    Path path;
    std::vector<Point2D> corners;
    if (sides > 2) {
        float const theta0 = rotation * pi / 180;
        for (int k = 0; k < sides; ++k) {
            // The corners are evenly spaced by angle, the first at (0, -ry) when the rotation is
            // 0. Four sides give steps of 90 degrees.
            float const theta = float(k) * (twoPi / float(sides)) + theta0;
            Point2D const p = transform(Point2D{rx * std::sin(theta), -ry * std::cos(theta)});
            if (k == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
            corners.push_back(p);
        }
    } else {
        // Each pass adds a quarter of the ellipse and starts where the previous one ended. At i =
        // 0 the curve runs from (0, ry) to (rx, 0) through the controls (a rx, b ry) and (b rx, a
        // ry); the following passes turn the same quarter by -90 degrees each.
        float const a = 0.53370088f, b = 1.0139158f;
        path.moveTo(transform(Point2D{0, ry}));
        for (int i = 0; i < 4; ++i) {
            float const theta = float(i) * (-pi / 2);
            float const sg = std::sin(theta), kp = std::cos(theta);
            Point2D const c1 = transform(Point2D{rx * (a * kp - b * sg), ry * (b * kp + a * sg)});
            Point2D const c2 = transform(Point2D{rx * (b * kp - a * sg), ry * (a * kp + b * sg)});
            Point2D const end = transform(Point2D{rx * kp, ry * sg});
            path.curveTo(c1, c2, end);
            corners.push_back(end);
        }
    }
    path.close();
    // The bounds are a circle's box: its centre is the mean of the corners and its radius their
    // mean distance from that centre. For a regular polygon this is the circle through its
    // corners, so position 1 of the profile falls on them.
    float cx = 0, cy = 0;
    for (Point2D const& p : corners) cx += p.x, cy += p.y;
    cx /= float(corners.size());
    cy /= float(corners.size());
    float r = 0;
    for (Point2D const& p : corners) r += std::hypot(p.x - cx, p.y - cy);
    r /= float(corners.size());
    setStencilBounds(cx - r, cy - r, cx + r, cy + r);
    // A shape with a radius under one pixel renders nothing, though its bounds have been set by
    // then.
    if (r < 1) return;
    render(path, Gradient(irisProfile(bokeh, bokehShading)));
}

// Draws the iris at `scale` times the set size and cuts it to a centred square kernel. On true,
// ctx.image holds the kernel with its box starting at (0, 0). On false there is nothing to
// convolve with, and ctx.image holds whatever the drawing left, which is not a kernel.
bool renderIrisKernel(LensBlurSettings const& s, Operator::EvalContext& ctx, float scale) {
    Engine& engine = *ctx.output.engine;
    IrisGenerator iris;
    iris.sides = s.sides;
    iris.rotation = s.rotation;
    iris.radius = Point2D{scale * s.irisScale.x, scale * s.irisScale.y};
    iris.bokeh = s.bokeh;
    iris.bokehShading = s.bokehShading;
    iris.setSize(ctx.output.size);
    iris.setPixelAspect(ctx.output.pixelAspect);
    iris.setPosition(Point2D{0, 0});
    iris.setScale(Point2D{1, 1});
    iris.setRotate(0);
    iris.setBlur(Point2D{0, 0});
    // Drawn through a copy of the context over the whole domain instead of the requested region,
    // so the kernel does not depend on which tile is being rendered and the caller's region stays
    // as it was.
    Operator::EvalContext c = ctx;
    c.output.roi = ctx.output.dod;
    iris.eval(c);
    ctx.image = c.image;
    Box e = iris.extents();
    if (e.isEmpty() || !c.image) return false;
    // The extents count from the rendered box's corner; the kernel is cut in frame pixels.
    Box const drawnOn = c.image->dod;
    e = Box(e.x0 + drawnOn.x0, e.y0 + drawnOn.y0, e.x1 + drawnOn.x0, e.y1 + drawnOn.y0);
    ImagePtr k = engine.convert(engine.ready(c.image),
                                onDevice(engine) ? Image::Format(ctx.output.format) : Image::kFormat_Float,
                                Image::kChannelMask_A);
    // The half width is the largest distance from the centre to an edge of the iris, so the square
    // covers it on all sides and has an odd side with a true middle pixel. A centre of 50 with
    // extents 40 to 60 gives w = 10, a cut from 40 to 61 and a kernel 21 pixels wide.
    int const cx = (k->dod.x0 + k->dod.x1) / 2, cy = (k->dod.y0 + k->dod.y1) / 2;
    int const w = std::max({std::abs(cx - e.x0), std::abs(cx - e.x1), std::abs(cy - e.y0), std::abs(cy - e.y1)});
    Box const cut(cx - w, cy - w, cx + w + 1, cy + w + 1);
    ImagePtr kernel = engine.copyPadded(k, cut);
    offsetImageBox(*kernel, Point{-(cx - w), -(cy - w)});
    // The convolution centres a kernel on the middle of its size.
    kernel->size = Size{2 * w + 1, 2 * w + 1};
    ctx.image = kernel;
    return true;
}

// Multiplies the noisy iris by the clean one and scales the product so that its peak is 1. The
// clean iris acts as a mask: where it is zero the result is zero, so blurring the noise cannot
// widen the shape. Both images must be host floats.
ImagePtr normalizeNoisyIris(ImagePtr const& kernel, ImagePtr const& noisy) {
    Box const region = overlap(kernel->dod, noisy->dod);
    CpuEngine cpu;
    ImagePtr result = createHost(cpu, kernel->descriptor());
    clear(*result, result->dod, Image::kChannelMask_RGBA);
    // Clipped again because overlap() returns the noise's box when the kernel's is empty, and the
    // writes below must stay inside the result.
    Box const r = region.intersect(result->dod);
    std::mutex lock;
    float m = 0;
    Parallel::forEachBand(r.y0, r.y1, [&](int y0, int y1) {
        // Each band keeps its own peak and takes the lock once at its end, so the threads do not
        // contend for it on every pixel.
        float bandMax = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                float p = readOrZero(*kernel, x, y).r * readOrZero(*noisy, x, y).r;
                p = p > 1 ? 1 : (p < 0 ? 0 : p);
                *fpx(*result, x, y) = p;
                bandMax = std::max(bandMax, p);
            }
        std::lock_guard<std::mutex> guard(lock);
        m = std::max(m, bandMax);
    });
    // Noise that erased the whole kernel leaves nothing to scale: the clean kernel stays.
    if (!(m > 0)) return kernel;
    // The products were clamped to at most 1, so this factor is at least 1: a peak of 0.25 is
    // scaled by 4.
    float const scale = 1 / m;
    Parallel::forEachRow(r.y0, r.y1, [&](int y) {
        for (int x = r.x0; x < r.x1; ++x) *fpx(*result, x, y) *= scale;
    });
    return result;
}

// Skips the blur only when both radii are negligible; a radius on one axis alone still runs it.
// The work is done in a copy of the context, which leaves the caller's ctx.image untouched.
ImagePtr blurImage(ImagePtr image, Point2D radius, Children const& c, Operator::InputContext const& in,
                   Operator::EvalContext const& ctx) {
    if (radius.x < 0.05f && radius.y < 0.05f) return image;
    Operator::EvalContext e = ctx;
    e.output.roi = image->dod;
    c.pyramidBlur(in, {.radius = radius}).input(image).run(e);
    return e.image;
}

// Darkens the iris with noise, blurs the result and lets normalizeNoisyIris restore its shape and
// peak. `kernel` is an in-out argument: it is replaced by the converted image the noise was
// applied to, so the caller's pointer changes as well.
ImagePtr makeNoisyIris(ImagePtr& kernel, LensBlurSettings const& s, Children const& c,
                       Operator::InputContext const& in, Operator::EvalContext& ctx) {
    Engine& engine = *ctx.output.engine;
    Operator::EvalContext nc = ctx;
    // The noise is made over the kernel's own box, so that the two line up pixel for pixel.
    nc.output.dod = kernel->dod;
    nc.output.roi = kernel->dod;
    c.bicubicNoise(in, {.scale = s.noiseScale, .seed = std::int32_t(s.noiseSeed)})
        .run(s.outputView == kViewUnfilteredNoise ? ID("unfilteredNoise") : kOutput, nc);
    ImagePtr const n = engine.ready(nc.image);
    float const g = 2 * s.noiseIntensity;
    kernel = engine.convert(engine.ready(kernel),
                            onDevice(engine) ? Image::Format(ctx.output.format) : Image::kFormat_Float,
                            Image::ChannelMask(0));
    ImagePtr const k = kernel;
    if (onDevice(engine)) {
        ImagePtr target = engine.create(k->descriptor(), Image::kType_Device);
        if (n) {
            ocl::runKernel(kit::kernel(kName, engine, "image.multiplyAndScale"), k->dod, target, k, n, g,
                           std::int32_t(1));
        } else {
            engine.copy(*k, *target, k->dod);
        }
        ImagePtr const b = blurImage(target, Point2D{s.noiseBlur, s.noiseBlur}, c, in, ctx);
        // The peak search and scaling run on the CPU in this branch too, so both images are
        // brought to the host and the result is uploaded again.
        CpuEngine cpu;
        return engine.upload(normalizeNoisyIris(hostFloat(k, engine, cpu), hostFloat(b, engine, cpu)));
    }
    Box const region = n ? overlap(k->dod, n->dod) : k->dod;
    ImagePtr target = engine.create(k->descriptor(), Image::kType_Engine);
    clear(*target, target->dod, Image::kChannelMask_RGBA);
    Box const r = region.intersect(target->dod);
    Parallel::forEachRow(r.y0, r.y1, [&](int y) {
        for (int x = r.x0; x < r.x1; ++x) {
            float const v0 = n ? readOrZero(*n, x, y).r * g : 0.0f;
            // The noise takes light away: f is 1 minus the scaled noise, held within 0 to 1. An
            // intensity of 50 % gives g = 1, so noise of 0.3 leaves 0.7 of the kernel. Without a
            // noise image f is 1 and the kernel passes unchanged.
            float const f = v0 < 0 ? 1 : (v0 > 1 ? 0 : 1 - v0);
            float const v = f * readOrZero(*k, x, y).r;
            *fpx(*target, x, y) = v > 1 ? 1 : (v < 0 ? 0 : v);
        }
    });
    ImagePtr const b = blurImage(target, Point2D{s.noiseBlur, s.noiseBlur}, c, in, ctx);
    CpuEngine cpu;
    return normalizeNoisyIris(k, hostFloat(b, engine, cpu));
}

// ---- depth layers and gamma ----

std::vector<ZLayer> buildZLayers(LensBlurSettings const& s) {
    // Slices the depth axis, measured as 1 minus the map's value, from its top down to its bottom:
    // slices above the focal range, one sharp slice, then those below it. Without a depth map a
    // single unblurred layer covers everything. The list is not empty in the other case either: a
    // focal range wholly outside 0 to 1 leaves a side of full length, which gets at least one
    // slice. compositeZLayers relies on that.
    if (s.zmapType == 0) return {ZLayer{2, 1, -1, 0}};
    float const lo = s.focalPoint - s.depthOfField * 0.5f, hi = s.focalPoint + s.depthOfField * 0.5f;
    float const loC = std::clamp(lo, 0.0f, 1.0f), hiC = std::clamp(hi, 0.0f, 1.0f);
    // A and B are the lengths of the axis below and above the focal range. A side shorter than
    // 0.01 is dropped and gets no blurred slice.
    float const A = loC >= 0.01f ? loC : 0.0f;
    float const B = hiC <= 0.99f ? 1 - hiC : 0.0f;
    int const n = s.smoothness >= 2 ? s.smoothness : 1;
    float const step = 1.0f / float(n);
    // The slice count is rounded up and the step then shortened so that the slices fit exactly: a
    // side of 0.4 with a step of 0.25 becomes two slices of 0.2.
    int const cB = int(std::ceil(B / step)), cA = int(std::ceil(A / step));
    float const stepB = cB > 0 ? B / float(cB) : 0.0f, stepA = cA > 0 ? A / float(cA) : 0.0f;
    bool const inRange = hi >= 0 && lo <= 1;
    int const total = cB + cA + (inRange ? 1 : 0);
    std::vector<ZLayer> layers;
    // J is the upper end of a slice's fade, L the level from which it has full weight and K its
    // lower end. With focal point 0.5, depth of field 0.2, smoothness 2 and both scales 1, the
    // slices (J, L, K, blur) are (2, 1, 0.6, 0.4), (1, 0.6, 0, 0) and (0.4, 0, -1, 0.4).
    // Neighbours overlap on purpose, so that one fades into the next.
    float J = 2, L = 1;
    for (int j = 0; j < total; ++j) {
        float K, blur, nextJ;
        if (j < cB) {
            K = L - stepB;
            blur = (L - hi) * s.farScale;
            nextJ = L;
        } else if (j == cB && inRange) {
            K = A - stepA;
            blur = 0;
            nextJ = A;
        } else {
            K = L - stepA;
            blur = std::max(0.0f, (lo - L) * s.nearScale);
            nextJ = L;
        }
        // The last slice is stretched below 0, as the first begins above 1, so the ends of the
        // depth range are not lost to rounding.
        if (j == total - 1) K = -1;
        layers.push_back(ZLayer{J, L, K, blur});
        L = K;
        J = nextJ;
    }
    return layers;
}

namespace {

// A row's scratch of at least n floats, one of three per thread.
std::vector<float>& rowBuffer(int which, int n) {
    // Buffers only grow, and their contents carry over between calls. A reference stays usable
    // across calls for other slots, but two uses of the same slot on one thread overwrite each
    // other.
    thread_local std::vector<float> buffers[3];
    std::vector<float>& b = buffers[which];
    if (b.size() < std::size_t(n)) b.resize(std::size_t(n));
    return b;
}

// max(v, 0)^gamma of the colour of a row of `width` RGBA pixels, three floats a pixel in a scratch
// of the thread: the powers eight at a time with the library's bits, the alpha left out.
float* colourPowers(float const* row, int width, float gamma) {
    // Occupies slots 0 and 1, so a row passed in may sit in slot 2 but not in these. The pointer
    // returned is into slot 1 and lasts until this thread's next call.
    std::vector<float>& bases = rowBuffer(0, 3 * width);
    std::vector<float>& powers = rowBuffer(1, 3 * width);
    for (int x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k) bases[std::size_t(3 * x + k)] = std::max(row[4 * x + k], 0.0f);
    srgb::powersOf(gamma, bases.data(), powers.data(), 3 * width);
    return powers.data();
}

// The colour rows eight pixels at a time: the bases of a block laid out as eight reds, eight
// greens and eight blues (the powers are taken value by value, so any order gives the same ones)
// and the powers put back from that order; the pixels past the last whole block as colourPowers
// lays them, after the blocks. Built for AVX2, where the powers' lanes run.
#define LENS_LANES __attribute__((target("avx2")))
namespace lanes = kit::lanes;

bool rowLanesOn() {
    // Both conditions are needed: the powers must be running in lanes, and the processor must have
    // AVX2, as the functions marked LENS_LANES contain instructions that fault without it. The
    // answer is fixed at first use.
    static bool const on = srgb::powerLanesOn() && __builtin_cpu_supports("avx2");
    return on;
}

// std::max(v, 0.0f) lane by lane: (v < 0) ? 0 : v.
LENS_LANES inline void nonNegative(lanes::Floats const& v, float* to) {
    lanes::Floats const zero{};
    // Written as a "less than zero" test so that a NaN passes through, just as it does in the
    // scalar std::max(v, 0.0f), and the two paths agree.
    lanes::Floats const m = v < zero ? zero : v;
    std::memcpy(to, &m, sizeof m);
}

// Bases of the straightened colour (a pixel whose alpha cannot divide 0) of a premultiplied row,
// its alpha (0 where it cannot divide) kept in `alphas` for the whole blocks and written to o for
// the pixels after them; or with `straighten` false, of the colour as it is, the row's alpha so.
LENS_LANES void rowBases(float const* s, int width, bool straighten, float* bases, float* alphas, float* o) {
    // Whole blocks of eight come first: a width of 21 gives 16 pixels in lanes and 5 in the scalar
    // loop. putPowers must split the row in the same way.
    int const full = width / 8 * 8;
    for (int x = 0; x < full; x += 8) {
        lanes::Quad q;
        lanes::load(s + 4 * x, q);
        lanes::Floats const zero{};
        lanes::Floats alpha = q.a;
        if (straighten) {
            auto const divides = q.a >= 0.0001f;
            // The division runs in all eight lanes and the selection follows, so the infinities or
            // NaNs of a zero alpha are discarded.
            q.r = divides ? q.r / q.a : zero;
            q.g = divides ? q.g / q.a : zero;
            q.b = divides ? q.b / q.a : zero;
            alpha = divides ? q.a : zero;
        }
        float* const b = bases + 3 * x;
        nonNegative(q.r, b);
        nonNegative(q.g, b + 8);
        nonNegative(q.b, b + 16);
        // Alpha is held in scratch because putPowers stores whole pixels, alpha included, over the
        // block.
        std::memcpy(alphas + x, &alpha, sizeof alpha);
    }
    for (int x = full; x < width; ++x) {
        float const a = s[4 * x + 3];
        bool const divides = !straighten || a >= 0.0001f;
        for (int k = 0; k < 3; ++k) bases[3 * x + k] = std::max(divides ? (straighten ? s[4 * x + k] / a : s[4 * x + k]) : 0.0f, 0.0f);
        // Written after the pixel's colour has been read, because s and o can be the same row when
        // straightGamma works in place.
        o[4 * x + 3] = divides ? a : 0.0f;
    }
}

// The powers of rowBases' layout into the colour of o, the whole blocks' alphas beside them,
// eight pixels a store.
LENS_LANES void putPowers(float const* powers, float const* alphas, int width, float* o) {
    int const full = width / 8 * 8;
    for (int x = 0; x < full; x += 8) {
        float const* const p = powers + 3 * x;
        lanes::Quad q;
        std::memcpy(&q.r, p, sizeof q.r);
        std::memcpy(&q.g, p + 8, sizeof q.g);
        std::memcpy(&q.b, p + 16, sizeof q.b);
        std::memcpy(&q.a, alphas + x, sizeof q.a);
        lanes::store(o + 4 * x, q);
    }
    // Only colour is written for the leftover pixels: rowBases has already put their alpha in o.
    for (int x = full; x < width; ++x)
        for (int k = 0; k < 3; ++k) o[4 * x + k] = powers[3 * x + k];
}

// A row of RGBA pixels to its gamma'd colour in o through the lanes (straightened first when
// `straighten`); the alpha as rowBases writes it.
void gammaRowLanes(float const* s, int width, float gamma, bool straighten, float* o) {
    std::vector<float>& bases = rowBuffer(0, 3 * width);
    std::vector<float>& powers = rowBuffer(1, 3 * width);
    std::vector<float>& alphas = rowBuffer(2, width);
    // The whole row is read into scratch before putPowers writes any colour, which is what allows
    // o to be the same row as s.
    rowBases(s, width, straighten, bases.data(), alphas.data(), o);
    srgb::powersOf(gamma, bases.data(), powers.data(), 3 * width);
    putPowers(powers.data(), alphas.data(), width, o);
}

}  // namespace

// Raises the colour to the power gamma, with negative values taken as 0. A gamma of 1 or a null
// image returns the argument itself, not a copy, so the caller must not assume it owns a new
// image.
ImagePtr applyGamma(ImagePtr image, Engine& engine, float gamma) {
    if (gamma == 1.0f || !image) return image;
    if (image->clMem) {
        ImagePtr out = engine.create(image->descriptor(), Image::kType_Engine);
        ocl::runKernel(kit::kernel(kName, engine, "lensBlur.gamma"), image->dod, out, image, gamma);
        return out;
    }
    if (image->format != Image::kFormat_Float) image = engine.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
    ImagePtr out = engine.create(image->descriptor(), Image::kType_Host);
    int const channels = Image::channelCount(image->channelMask);
    // Alpha is left out only for four-channel images. In any other layout every channel gets the
    // power, which is what lets prepareZLayer apply its gamma to a one-channel depth map.
    int const colour = channels == 4 ? 3 : channels;
    Box const b = image->dod;
    int const width = b.width();
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float const* s = image->row<float>(y);
        float* d = out->row<float>(y);
        if (colour == channels) {
            std::vector<float>& bases = rowBuffer(0, width * channels);
            for (int i = 0; i < width * channels; ++i) bases[std::size_t(i)] = std::max(s[i], 0.0f);
            srgb::powersOf(gamma, bases.data(), d, width * channels);
            return;
        }
        if (rowLanesOn()) return gammaRowLanes(s, width, gamma, false, d);
        float* const powers = colourPowers(s, width, gamma);
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) d[4 * x + k] = powers[3 * x + k];
            d[4 * x + 3] = s[4 * x + 3];
        }
    });
    return out;
}

// Does in one pass what straightening followed by applyGamma does in two. The single pass needs
// premultiplied RGBA floats on the host, a box that is not empty and a gamma other than 1; other
// input takes the two steps.
ImagePtr straightGamma(ImagePtr image, Engine& engine, float gamma) {
    bool const premultiplied = image && image->channelMask == Image::kChannelMask_RGBA &&
                               (image->alphaType == Image::ALPHA_UNKNOWN || image->alphaType == Image::ALPHA_PREMULT);
    if (!premultiplied || gamma == 1.0f || image->clMem || image->format != Image::kFormat_Float || image->dod.isEmpty())
        return applyGamma(engine.straighten(image), engine, gamma);
    Image::Descriptor d = image->descriptor();
    d.alphaType = Image::ALPHA_STRAIGHT;
    // A picture nobody else holds is rewritten where it lies: a fresh 4K frame costs more to touch
    // than this pass.
    bool const own = image->referenceCount() == 1 && image->data && !image->isShared();
    ImagePtr out = own ? image : engine.create(d, Image::kType_Host);
    // Needed for the in-place case, where the descriptor d, with its straight alpha type, is not
    // used.
    out->alphaType = Image::ALPHA_STRAIGHT;
    Box const b = image->dod;
    int const width = b.width();
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float const* s = image->row<float>(y);
        float* o = out->row<float>(y);
        if (rowLanesOn()) return gammaRowLanes(s, width, gamma, true, o);
        // The straightened row first (the engine's rule: a pixel whose alpha cannot divide is 0),
        // each pixel read before its alpha is written.
        std::vector<float>& straight = rowBuffer(2, 4 * width);
        for (int x = 0; x < width; ++x) {
            float const a = s[4 * x + 3];
            bool const divides = a >= 0.0001f;
            for (int k = 0; k < 3; ++k) straight[std::size_t(4 * x + k)] = divides ? s[4 * x + k] / a : 0.0f;
            o[4 * x + 3] = divides ? a : 0.0f;
        }
        float const* const powers = colourPowers(straight.data(), width, gamma);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) o[4 * x + k] = powers[3 * x + k];
    });
    return out;
}

// Paints the slices of buildZLayers in order, each over the result so far and weighted by depth.
// ctx.image is used as scratch on the way; the composite is the return value.
ImagePtr compositeZLayers(ImagePtr const& input, ImagePtr const& depth, LensBlurSettings const& s,
                          Children const& c, Operator::InputContext const& in, Operator::EvalContext& ctx) {
    Engine& engine = *ctx.output.engine;
    std::vector<ZLayer> const layers = buildZLayers(s);
    int const last = int(layers.size()) - 1;
    int const v = std::clamp(s.viewLayer, 0, last);
    // The masked and blurred views show slice v alone, the blended view shows the composite up to
    // and including v, and other views use all slices.
    int first = 0, end = last + 1;
    if (s.outputView == kViewMaskedLayer || s.outputView == kViewBlurredLayer)
        first = v, end = v + 1;
    else if (s.outputView == kViewBlendedLayer)
        end = v + 1;

    ImagePtr out = engine.create(input->descriptor(), Image::kType_Engine);
    for (int i = first; i < end; ++i) {
        ZLayer const& z = layers[std::size_t(i)];
        ImagePtr layer = input;
        // The layer stays the plain input when its blur is zero, when the masked view asks for the
        // unblurred slice, or when no kernel could be drawn.
        if (z.blurScale > 0 && s.outputView != kViewMaskedLayer && renderIrisKernel(s, ctx, z.blurScale)) {
            ImagePtr kernel = ctx.image;
            ImagePtr const noisy = makeNoisyIris(kernel, s, c, in, ctx);
            kit::Pass fft = c.fft(in, {.channelMask = Value(std::int32_t(s.blurAlpha ? Image::kChannelMask_RGBA
                                                                                     : Image::kChannelMask_RGB))});
            fft.input(input).input(kKernel, noisy);
            // Over the whole input, as the single-kernel path does, so a tile's layers are the
            // whole frame's.
            Operator::EvalContext whole = ctx;
            whole.output.dod = input->dod;
            whole.output.roi = input->dod;
            fft.run(whole);
            ctx.image = whole.image;
            if (whole.image) layer = whole.image;
        }
        // Cuts the layer, after its blur, to the pixels whose own depth lies in the slice; the
        // rest become transparent.
        if (s.useObscuration) {
            CpuEngine cpu;
            ImagePtr const l = hostFloat(layer, engine, cpu);
            ImagePtr const d = hostFloat(depth, engine, cpu);
            Image::Descriptor md = l->descriptor();
            md.dod = overlap(l->dod, d->dod);
            ImagePtr masked = createHost(cpu, md);
            bool const hasDepth = !d->dod.isEmpty();
            int const channels = Image::channelCount(l->channelMask);
            Parallel::forEachRow(md.dod.y0, md.dod.y1, [&](int y) {
                for (int x = md.dod.x0; x < md.dod.x1; ++x) {
                    // An empty depth box cannot be clamped into, so the depth then counts as 0,
                    // which makes S equal to 1.
                    float const dv = hasDepth ? readClamped(*d, x, y) : 0.0f;
                    float const S = dv < 0 ? 1 : 1 - std::min(dv, 1.0f);
                    bool const keep = z.nearLimit <= S && S <= z.farLimit;
                    Pixel const p = keep ? readOrZero(*l, x, y) : Pixel{};
                    float* o = fpx(*masked, x, y);
                    float const values[4] = {p.r, p.g, p.b, p.a};
                    for (int k = 0; k < channels; ++k) o[k] = channels == 1 ? p.r : values[k];
                }
            });
            layer = engine.ready(masked);
        }
        if (i == first) {
            // The first layer is laid down without a depth test, so there is something under every
            // pixel that later layers only partly cover.
            engine.copyPadded(layer, out, input->dod);
            continue;
        }
        // The floor of 0.001 caps the ramp's steepness and avoids dividing by zero when the two
        // limits coincide.
        float const rampScale = 1 / std::max(0.001f, z.farLimit - z.rampLimit);
        if (onDevice(engine)) {
            // The kernel reads the previous state and writes a new image: one image in both roles
            // is not allowed everywhere.
            ImagePtr next = engine.create(out->descriptor(), Image::kType_Device);
            ocl::runKernel(kit::kernel(kName, engine, "lensBlur.compositeZLayer"), out->dod, next, out,
                           engine.ready(layer), engine.ready(depth), z.farLimit, z.nearLimit, rampScale);
            out = next;
            continue;
        }
        ImagePtr const d = engine.ready(depth);
        if (d->dod.isEmpty()) continue;
        Box const r = out->dod.intersect(layer->dod);
        int const channels = Image::channelCount(out->channelMask);
        Parallel::forEachRow(r.y0, r.y1, [&](int y) {
            for (int x = r.x0; x < r.x1; ++x) {
                float const zv = 1 - readClamped(*d, x, y);
                if (!(z.nearLimit <= zv && zv < z.farLimit)) continue;
                // Full weight up to rampLimit, then a linear fall to 0 at farLimit. With limits 0
                // and 0.4 the scale is 2.5, so a depth of 0.3 gets (0.4 - 0.3) * 2.5 = 0.25 of
                // this layer and keeps 0.75 of what lies below.
                float const w = zv <= z.rampLimit ? 1.0f : std::clamp((z.farLimit - zv) * rampScale, 0.0f, 1.0f);
                float* o = fpx(*out, x, y);
                float const* l = fpx(*layer, x, y);
                for (int k = 0; k < channels; ++k) o[k] += (l[k] - o[k]) * w;
            }
        });
    }
    return out;
}

// ---- constant image, Z-layer map, boxes ----

ImagePtr makeConstantImage(ImagePtr& like, Operator::EvalContext const& ctx, float value) {
    // Makes a one-channel image of `value` over the requested region, taking size and format from
    // `like`. The caller's `like` is replaced by its engine-ready form.
    Engine& engine = *ctx.output.engine;
    like = engine.ready(like);
    Image::Descriptor const d{like->size, Image::Format(like->format), Image::kChannelMask_A, Image::ALPHA_OPAQUE,
                              ctx.output.roi};
    ImagePtr result = engine.create(d, Image::kType_Engine);
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "image.fill"))
            .args(result, result, Pixel{value, value, value, value}, std::int32_t(15))
            .executePadded(ctx.output.roi);
        return result;
    }
    Box const b = result->dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* row = result->row<float>(y);
        std::fill(row, row + b.width(), value);
    });
    return result;
}

// Brings the depth input to one channel, then applies its gamma, then inverts it. The order
// matters, as a power taken after the inversion gives other depths. The caller's pointer is moved
// from, and ctx.image is overwritten by the steps that run.
ImagePtr prepareZLayer(ImagePtr& zLayer, LensBlurSettings const& s, Children const& c,
                       Operator::InputContext const& in, Operator::EvalContext& ctx) {
    // The "Channel" menu's measures: Luminance, Alpha, Red, Green, Blue.
    using Measure = ops::Extract::Measure;
    static Measure const kSelection[] = {Measure::Luminance, Measure::Alpha, Measure::Red, Measure::Green,
                                         Measure::Blue};
    ImagePtr z = std::move(zLayer);
    if (z && z->channelMask != Image::kChannelMask_A) {
        // The menu index is clamped because it is used directly as an array subscript.
        c.extract(in, {.selection = kSelection[std::clamp(s.zmapChannel, 0, 4)], .linear = true}).input(z).run(ctx);
        z = ctx.image;
    }
    if (z && !(s.zGamma == 1.0f)) z = applyGamma(z, *ctx.output.engine, s.zGamma);
    if (z && s.zmapInvert) {
        c.invert(in).input(z).run(ctx);
        z = ctx.image;
    }
    return z;
}

// Relabels where the pixels lie without moving any of them. Empty and infinite boxes have no
// position to shift, so they are left alone.
void offsetImageBox(Image& image, Point offset) {
    if (image.dod.isEmpty() || image.dod.isInfinite()) return;
    image.dod = Box(image.dod.x0 + offset.x, image.dod.y0 + offset.y, image.dod.x1 + offset.x, image.dod.y1 + offset.y);
}

// Grows `a` in place and returns it. An empty box is ignored rather than united, since its corner
// coordinates would otherwise stretch the result.
Box& uniteBoxes(Box& a, Box const& b) {
    if (!a.isEmpty()) {
        if (!b.isEmpty())
            a = Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
    } else if (!b.isEmpty()) {
        a = b;
    }
    return a;
}

// ---- focus views ----

float defocusAmount(float z, LensBlurSettings const& s) {
    // Returns 0 in focus and up to 1 fully defocused. With focal point 0.5, depth of field 0.2 and
    // scales of 1, the limits are 0.6 and 0.4: a map value of 0.1 gives d = 0.9 and an amount of
    // 0.3. Inside the range, as at d = 0.5, the second branch gives -0.1, which the last clamp
    // turns into 0.
    float const upper = std::clamp(s.focalPoint + s.depthOfField * 0.5f, 0.0f, 1.0f);
    float const lower = std::clamp(s.focalPoint - s.depthOfField * 0.5f, 0.0f, 1.0f);
    float const d = 1 - std::clamp(z, 0.0f, 1.0f);
    float const amount = d > upper ? (d - upper) * s.farScale : (lower - d) * s.nearScale;
    return std::clamp(amount, 0.0f, 1.0f);
}

// Shows focus as brightness: 1 where the picture stays sharp, 0 where it is fully defocused. Each
// channel of the depth image is evaluated by itself.
ImagePtr renderFocusMap(ImagePtr const& depth, LensBlurSettings const& s, Engine& engine) {
    CpuEngine cpu;
    ImagePtr const z = hostFloat(depth, engine, cpu);
    Image::Descriptor d = z->descriptor();
    if (d.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_OPAQUE;
    ImagePtr result = createHost(cpu, d);
    int const channels = Image::channelCount(z->channelMask);
    Box const b = z->dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        for (int x = b.x0; x < b.x1; ++x) {
            float const* p = fpx(*z, x, y);
            float* o = fpx(*result, x, y);
            for (int k = 0; k < channels; ++k) o[k] = 1 - defocusAmount(p[k], s);
        }
    });
    return engine.ready(result);
}

// Tints the picture towards opaque red by the defocus amount, over the depth map's box rather than
// the input's.
ImagePtr renderDefocusMask(ImagePtr const& input, ImagePtr const& depth, LensBlurSettings const& s,
                           Engine& engine) {
    ImagePtr const premultiplied = engine.premultiply(input);
    CpuEngine cpu;
    ImagePtr const I = hostFloat(premultiplied, engine, cpu);
    ImagePtr const z = hostFloat(depth, engine, cpu);
    Image::Descriptor d = I->descriptor();
    if (d.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_OPAQUE;
    d.dod = z->dod;
    ImagePtr result = createHost(cpu, d);
    int const channels = Image::channelCount(I->channelMask);
    Box const b = z->dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        for (int x = b.x0; x < b.x1; ++x) {
            float const a = defocusAmount(*fpx(*z, x, y), s);
            Pixel const p = readOrZero(*I, x, y);  // transparent where the input has no pixels
            // The mix is done in premultiplied colour, so a transparent pixel becomes (a, 0, 0,
            // a), red at coverage a. An amount of 0.25 turns (0.4, 0.4, 0.4, 1) into (0.55, 0.3,
            // 0.3, 1).
            float const v[4] = {p.r * (1 - a) + a, p.g * (1 - a), p.b * (1 - a), p.a * (1 - a) + a};
            float* o = fpx(*result, x, y);
            if (channels == 1)
                o[0] = v[3];
            else
                for (int k = 0; k < 4; ++k) o[k] = v[k];
        }
    });
    return engine.ready(result);
}

// ---- highlights ----

BoostShape boostShape(LensBlurSettings const& s) {
    // `a` weakens the effect for a very small iris: it is 1 from a mean iris scale of 0.004 up and
    // falls to 0 with the size. It moves the highlight threshold towards 1 and the suppress
    // threshold towards 0, so a threshold of 0.8 with a = 0.5 becomes 0.9.
    float const a = std::min(1.0f, std::sqrt(s.irisScale.x * s.irisScale.y * 100) / 0.04f);
    BoostShape b;
    b.highlightBoost = s.highlightBoost * 3.5f + 1;
    b.highlightThreshold = float(1.0 - (1.0 - double(s.highlightThreshold)) * double(a));
    b.suppressThreshold = s.suppressThreshold * a;
    b.suppressMinLevel = std::max(b.suppressThreshold - s.boostSoften, 0.0f);
    b.boostMaxLevel = std::min(s.boostSoften + b.highlightThreshold, 1.0f);
    // The slope takes the factor from 1 at the threshold to the full boost at boostMaxLevel: 0.8
    // to 0.9 with a boost of 4.5 gives 35, so a level of 0.85 is multiplied by 2.75. Without
    // softening the ramp has no width, and the slope is set to 0 instead of dividing by zero.
    b.boostSlope = b.boostMaxLevel > b.highlightThreshold
                       ? (b.highlightBoost - 1) / (b.boostMaxLevel - b.highlightThreshold)
                       : 0.0f;
    b.suppressSlope =
        b.suppressThreshold > b.suppressMinLevel ? 1 / (b.suppressThreshold - b.suppressMinLevel) : 0.0f;
    return b;
}

// Returns the factor to apply to a level, not the new level. Near-black input returns 1, which
// also keeps the division at the end away from zero.
float channelBoost(float x, BoostShape const& b) {
    if (x <= 0.00001f) return 1;
    float v;
    if (x >= b.suppressThreshold) {
        if (x <= b.highlightThreshold) return 1;
        if (x > b.boostMaxLevel) return b.highlightBoost;
        v = x;
    } else {
        if (x <= b.suppressMinLevel) return 0;
        // Fades in from 0 at suppressMinLevel to the unchanged level at suppressThreshold. With
        // limits 0.2 and 0.4 the slope is 5, so a level of 0.3 becomes 0.15, a factor of 0.5.
        v = x * (x - b.suppressMinLevel) * b.suppressSlope;
    }
    // A suppressed level can still exceed the highlight threshold when the two ranges overlap, so
    // it goes through the boost ramp as well.
    if (v > b.highlightThreshold) {
        if (v > b.boostMaxLevel) return b.highlightBoost;
        v = v * (b.boostSlope * (v - b.highlightThreshold) + 1);
    }
    return v / x;
}

// Applies gamma and the highlight boost together. The boost factor is measured on the colour
// before gamma and applied to the colour after it, so the thresholds refer to the source's own
// levels.
ImagePtr boostHighlights(ImagePtr const& source, LensBlurSettings const& s, Engine& engine) {
    BoostShape const b = boostShape(s);
    if (!b.active()) return applyGamma(source, engine, s.gamma);
    Image::Descriptor d = source->descriptor();
    if (d.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_OPAQUE;
    if (onDevice(engine)) {
        ImagePtr out = engine.create(d, Image::kType_Device);
        ocl::runKernel(kit::kernel(kName, engine, "lensBlur.highlightBoost"), source->dod, out, source, s.gamma,
                       std::int32_t(s.highlightMode), b.highlightBoost, b.boostMaxLevel, b.suppressMinLevel,
                       b.highlightThreshold, b.suppressThreshold, b.boostSlope, b.suppressSlope);
        return out;
    }
    ImagePtr const src = source->format == Image::kFormat_Float
                             ? source
                             : engine.convert(source, Image::kFormat_Float, Image::ChannelMask(0));
    d.format = Image::kFormat_Float;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    Box const box = src->dod;
    int const mode = s.highlightMode;
    float const gamma = s.gamma;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* p = src->row<float>(y);
        float* o = out->row<float>(y);
        // Points into the thread's scratch with three floats a pixel, hence the different strides
        // in the loop. The source row is read as four floats a pixel.
        float const* g = colourPowers(p, box.width(), gamma);
        for (int x = 0; x < box.width(); ++x, p += 4, o += 4, g += 3) {
            float const luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            float f[3];
            if (mode == 2) {
                for (int k = 0; k < 3; ++k) f[k] = channelBoost(p[k], b);
            } else {
                // Mode 2 boosts each channel by its own level, which can shift the hue. The other
                // modes use one factor for all three, from the largest channel in mode 3 and from
                // luma otherwise.
                float const m = mode == 3 ? std::max({p[0], p[1], p[2]}) : luma;
                f[0] = f[1] = f[2] = channelBoost(m, b);
            }
            // Mode 1 adds the same amount to each channel instead of multiplying, so strong
            // highlights drift towards white. With f = 3 and luma 0.9, (0.8, 0.5, 0.5) becomes
            // (2.6, 2.3, 2.3), where multiplying gives (2.4, 1.5, 1.5). Factors of 1 or less still
            // multiply, so suppression works alike in all modes.
            for (int k = 0; k < 3; ++k) o[k] = mode == 1 && f[k] > 1 ? g[k] + (f[k] - 1) * luma : g[k] * f[k];
            o[3] = p[3];
        }
    });
    return out;
}

}  // namespace fxx::lensblur
