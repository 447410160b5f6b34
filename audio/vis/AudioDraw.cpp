// The CPU twin of the program "audio" (kernels/audio.cl): the same steps in the same order, in
// single precision, so both engines agree but for samples that land on a hard edge.
#include "audio/vis/AudioDraw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::audiovis {

namespace {

// Keeps S / N + kMu above zero for an empty column, and is the smallest half-size a cell can have
// while taper is off.
constexpr float kMu = FLT_MIN;

// std::round (halves away from zero) without the library call it compiles to: the truncation is
// one instruction and the fraction x − trunc(x) is exact, so every float rounds to the same bits.
inline float roundHalfAway(float x) {
    // 2.5 truncates to 2 with a fraction of 0.5 and gives 3, and -2.5 gives -3.
    float const t = std::trunc(x);
    return std::fabs(x - t) >= 0.5f ? t + std::copysign(1.0f, x) : t;
}

// A box with corners rounded by r, r at most the smaller half-size (a radius beyond it would
// shrink the box to a point, where the fully rounded cell is meant).
float sdRoundBox(float px, float py, float bx, float by, float r) {
    r = std::max(std::min(r, std::min(bx, by)), 0.0f);
    // With half-sizes 0.5 and r = 0, the point (0.8, 0.1) gives ex = 0.3, ey = -0.4 and distance
    // 0.3; the point (0.2, 0.1) lies inside and gives -0.3.
    float const ex = std::fabs(px) - bx + r, ey = std::fabs(py) - by + r;
    float const ox = std::max(ex, 0.0f), oy = std::max(ey, 0.0f);
    return std::min(std::max(ex, ey), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
}

// Signed distance to an ellipse with half-axes a and b: finds the nearest rim point by iterating
// on its angle t, then takes the sign from the ellipse equation.
float sdEllipse(float px, float py, float a, float b) {
    // A width of 0 without taper clamps to exactly kMu in coverage(). Such a cell counts as
    // outside, before px / a can blow up.
    if (a == kMu) return 1.0f;
    px = std::fabs(px);
    py = std::fabs(py);
    float t = a * (px - a) < b * (py - b) ? 1.570796327f : 0.0f;
    for (int i = 0; i < 5; ++i) {
        float const ex = a * std::cos(t), ey = b * std::sin(t);
        float const dx = -a * std::sin(t), dy = b * std::cos(t);
        float const qx = px - ex, qy = py - ey;
        // One Newton step towards the angle where the offset from the rim point is perpendicular
        // to the tangent (dx, dy). The first guess is one end of the quarter arc, since px and py
        // are already folded into one quadrant.
        t = t + (qx * dx + qy * dy) / ((qx * ex + qy * ey) + (dx * dx + dy * dy));
    }
    float const rx = px - a * std::cos(t), ry = py - b * std::sin(t);
    float const dist = std::sqrt(rx * rx + ry * ry);
    float const ux = px / a, uy = py / b;
    return ux * ux + uy * uy <= 1.0f ? -dist : dist;
}

// Signed distance to a disc cut by a chord at height h. The cosine of a right angle makes h
// practically 0 and w practically R, so half the disc remains.
float sdHalfCircle(float px, float py, float R) {
    float const h = R * std::cos(1.570796327f);
    float const w = std::sqrt(R * R - h * h);
    px = std::fabs(px);
    // Puts the disc's centre at -R, so the half disc fills -R to 0 of the cell's own y.
    py = py + R;
    // Negative where the arc is the nearest boundary; otherwise the flat edge is nearest for px <
    // w, and its corner beyond that.
    float const s = std::max((h - R) * px * px + w * w * (h + R - 2.0f * py), h * px - w * py);
    if (s < 0.0f) return std::sqrt(px * px + py * py) - R;
    if (px < w) return h - py;
    return std::sqrt((px - w) * (px - w) + (py - h) * (py - h));
}

// Offset of q from the nearest cell centre, with centres g apart and cell numbers limited to
// lo…hi. With g = 1 and limits 0…2, q = 3.3 rounds to 3, is held at 2 and returns 1.3, which is
// outside the last cell.
float repLim(float q, float g, float lo, float hi) { return q - g * std::clamp(roundHalfAway(q / g), lo, hi); }

float smoothEdge(float e0, float e1, float x) {
    float const t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Coverage of one sample point, 0 to 1. It works in units of 1/N of the frame height, relative to
// the centre of column k. S is the column's height in those units, and the sign of v picks the
// side of the midline for Time and TimeBars.
float coverage(Kernel const& K, DrawParams const& a, float Px, float Py, float k, float S, float v) {
    float const W = a.imageSize[0], H = a.imageSize[1], N = a.samples;
    float const Te = a.taperEnabled, Tr = a.taperRelative, Ta = a.taperAxis, Ti = a.taperInvert;
    bool const freq = K.cells == Cells::Freq || K.cells == Cells::FreqBars;
    float zx = Px / H, zy = Py / H;
    // Waveform cells are measured from the middle of the frame, spectrum cells from the bottom.
    if (!freq) zy += 0.5f;
    float const A = W / H;
    float const offsetX = 2.0f * 0.25f * A;
    // Centre of column k, with offsetX being half a column. For W = 200, H = 100 and N = 10,
    // offsetX is 1 and column 3 is centred on 7, which is pixel 70.
    float const xOffset = offsetX * k + offsetX * (k + 1.0f);
    float const yOffset = freq ? 0.5f : 0.0f;
    float const yp = freq ? 1.0f - zy : std::fabs(1.0f - zy);
    float const qA = (yp * (1.0f - Ti) + (1.0f - yp) * Ti) * N - yOffset;
    float const qR = yp * N - yOffset;
    // Taper follows the rounded cell number, not the pixel, so a cell keeps one size over its
    // whole area.
    float const idA = roundHalfAway(qA) / N;
    float const idR = roundHalfAway(qR) / N;
    // Position within the column's own height. For N = 10 and S = 5, cell 4 gives 0.4 / 0.5 = 0.8,
    // so a full relative taper leaves 0.2 of the height.
    float const t = idR / (S / N + kMu);
    float const tR = (t * (1.0f - Ti) + (1.0f - t) * Ti) * Tr;
    float const tA = idA * (1.0f - Tr);
    float const taperY = 1.0f - (tR + tA) * Te;
    float const taperX = 1.0f - (tR + tA) * Te * Ta;
    // Taper stops at a half-size of 0.05, so tapered cells do not vanish.
    float const m = kMu * (1.0f - Te) + 0.05f * Te;
    float const bw = std::clamp(a.width * offsetX * taperX, m, 1.0f);
    float const bh = std::clamp(a.height * taperY, m, 0.5f);

    // Flips y to point up. This has to follow the taper, which reads the unflipped zy.
    zy = 1.0f - zy;
    // Moves the origin to the middle of the bar. With S = 4 and v positive, the half-height 2.5
    // around 2 spans -0.5 to 4.5, the same extent as cells 0 to 4 of Time.
    if (K.cells == Cells::TimeBars) zy += (v >= 0.0f ? -1.0f : 1.0f) * S * 0.5f / N;
    float const qx = zx * N - xOffset, qy = zy * N - yOffset;
    float const g = 1.0f - a.density, sigma = a.showPeak;
    float px = qx, py = qy, bx = bw, by = bh;
    switch (K.cells) {
    // A showPeak of 1 makes both limits equal, leaving just the top cell; at 0 the cells run from
    // the base.
    case Cells::Freq: py = repLim(qy, g, (S - 1.0f) * sigma, S - 1.0f); break;
    // Bars take their height from S and ignore bh. The centre of the first cell is at 0.5, so S =
    // 4 reaches 0.5 + 3.5 = 4.
    case Cells::FreqBars: by = S - 0.5f; break;
    case Cells::Time: py = v >= 0.0f ? repLim(qy, g, S * sigma, S) : repLim(qy, g, -S, -S * sigma); break;
    case Cells::TimeBars: by = S * 0.5f + 0.5f; break;
    case Cells::TimeAbs: py = repLim(qy, g, -S, S); break;
    case Cells::TimeBarsAbs: by = S + 0.5f; break;
    // Folding qy mirrors the single cell, so it appears at both +S and -S.
    case Cells::TimeAbsSingle: py = repLim(std::fabs(qy), g, S, S); break;
    }
    float d = 0;
    switch (K.shape) {
    case Shape::Box: d = sdRoundBox(px, py, bx, by, a.roundness); break;
    case Shape::Ellipse: d = sdEllipse(px, py, bx, by); break;
    // Circles and half circles take their radius from the cell's half-height, so width has no
    // effect on them.
    case Shape::Circle: d = std::sqrt(px * a.par * px * a.par + py * py) - by; break;
    case Shape::HalfCircle: d = sdHalfCircle(px, py, by); break;
    }
    // Distances are in cell units. Soft straddles the outline, giving 0.5 at d = 0, while Solid is
    // full up to the outline and fades over 0.1 outside it.
    float const E = K.edge == Edge::Hard ? (d > 0.0f ? 1.0f : 0.0f)
                    : K.edge == Edge::Soft ? smoothEdge(-0.005f, 0.005f, d)
                                           : smoothEdge(0.0f, 0.1f, d);
    return 1.0f - E;
}

// The names must match what kernelName() assembles, because kernel() finds an entry by its text
// alone.
constexpr std::array<Kernel, 22> kTable{{
    {"audio.freq_rect", Cells::Freq, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.freq_ellipse", Cells::Freq, Shape::Ellipse, Edge::Soft, 0.5f, false},
    {"audio.freq_circle", Cells::Freq, Shape::Circle, Edge::Soft, 0.5f, false},
    {"audio.freq_half_circle", Cells::Freq, Shape::HalfCircle, Edge::Soft, 0.5f, false},
    {"audio.freq_bars_rect", Cells::FreqBars, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.freq_solid", Cells::Freq, Shape::Box, Edge::Solid, 0.0f, true},
    {"audio.time_rect", Cells::Time, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.time_ellipse", Cells::Time, Shape::Ellipse, Edge::Soft, 0.5f, false},
    {"audio.time_circle", Cells::Time, Shape::Circle, Edge::Soft, 0.5f, false},
    {"audio.time_half_circle", Cells::Time, Shape::HalfCircle, Edge::Soft, 0.5f, false},
    {"audio.time_bars_rect", Cells::TimeBars, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.time_solid", Cells::Time, Shape::Box, Edge::Hard, 0.0f, true},
    {"audio.time_abs_rect", Cells::TimeAbs, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.time_abs_ellipse", Cells::TimeAbs, Shape::Ellipse, Edge::Soft, 0.5f, false},
    {"audio.time_abs_circle", Cells::TimeAbs, Shape::Circle, Edge::Soft, 0.5f, false},
    {"audio.time_abs_half_circle", Cells::TimeAbs, Shape::HalfCircle, Edge::Soft, 0.5f, false},
    {"audio.time_abs_single_rect", Cells::TimeAbsSingle, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.time_abs_single_ellipse", Cells::TimeAbsSingle, Shape::Ellipse, Edge::Soft, 0.5f, false},
    {"audio.time_abs_single_circle", Cells::TimeAbsSingle, Shape::Circle, Edge::Soft, 0.5f, false},
    {"audio.time_abs_single_half_circle", Cells::TimeAbsSingle, Shape::HalfCircle, Edge::Soft, 0.5f, false},
    {"audio.time_abs_bars_rect", Cells::TimeBarsAbs, Shape::Box, Edge::Hard, 0.25f, false},
    {"audio.time_abs_solid", Cells::TimeAbs, Shape::Box, Edge::Hard, 0.0f, true},
}};

}  // namespace

std::array<Kernel, 22> const& kernels() { return kTable; }

// The reference points into the static table, so it stays valid for the life of the program.
Kernel const& kernel(ID const& name) {
    for (Kernel const& k : kTable)
        if (name == k.name) return k;
    throw MessageException(std::string("audioVis: the program \"audio\" has no kernel ") + name.c_str());
}

// Solid wins over every style, and bars come next, always as rectangles. A displayStyle of 2
// matters for the absolute waveform alone: (0, 2, 2, 0, false) gives
// "audio.time_abs_single_circle".
ID kernelName(int domain, int dotStyle, int displayStyle, int waveformStyle, bool solid) {
    static char const* const shapes[4] = {"rect", "ellipse", "circle", "half_circle"};
    std::string const shape = shapes[std::clamp(dotStyle, 0, 3)];
    bool const freq = domain == 1, range = waveformStyle == 1;
    if (solid) return ID(freq ? "audio.freq_solid" : range ? "audio.time_solid" : "audio.time_abs_solid");
    if (displayStyle == 0) return ID(freq ? "audio.freq_bars_rect" : range ? "audio.time_bars_rect" : "audio.time_abs_bars_rect");
    if (freq) return ID(("audio.freq_" + shape).c_str());
    if (range) return ID(("audio.time_" + shape).c_str());
    return ID(((displayStyle == 2 ? "audio.time_abs_single_" : "audio.time_abs_") + shape).c_str());
}

// Finds the pixel's column and its height in units, then takes one coverage, or a weighted mean of
// nine.
Pixel shadePixel(Kernel const& K, DrawParams const& a, float x, float y) {
    float const W = a.imageSize[0], H = a.imageSize[1], N = a.samples;
    float const ux = x / W, uy = y / H;
    float const k = std::floor(ux * N);
    // Column k reads values[k - 1], so columns 0 and 1 share the first value; the clamp keeps the
    // index inside the N values.
    int const idx = std::clamp(int(k) - 1, 0, int(N) - 1);
    float const v = a.values[idx] * a.scale;
    float S;
    if (K.cells == Cells::Freq || K.cells == Cells::FreqBars) {
        float const yU = roundHalfAway((1.0f - uy) * N);
        float const fU = roundHalfAway(v * N);
        // An empty spectrum column draws nothing, and S - 1 below never becomes a limit of -1.
        if (fU == 0.0f) return Pixel{0, 0, 0, 0};
        if (!K.solid && yU > fU) return Pixel{0, 0, 0, 0};
        S = fU;
    } else {
        // S may be 0 here: a silent waveform still draws its cell on the midline.
        S = roundHalfAway(N * std::fabs(v));
    }
    Pixel const c = a.color;
    // mix((rgb, 0), (rgb, 1), coverage): the colour as it is and the coverage as alpha.
    auto sample = [&](float cov, bool clampOne) {
        // Alpha carries the coverage, so an uncovered sample still holds the full colour, unlike
        // the all-zero early returns above.
        Pixel r{c.r, c.g, c.b, cov};
        if (clampOne) r = Pixel{std::min(r.r, 1.0f), std::min(r.g, 1.0f), std::min(r.b, 1.0f), std::min(r.a, 1.0f)};
        return r;
    };
    // Edge::Solid is the one case that lets colour components above 1 through.
    if (K.step == 0.0f) return sample(coverage(K, a, x, y, k, S, v), K.edge != Edge::Solid);
    static constexpr float kWeights[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    Pixel sum{0, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float const w = kWeights[i * 3 + j];
            // k, S and v stay those of the pixel's centre, so a sample that strays over a column
            // border is still measured against this column.
            Pixel const s = sample(coverage(K, a, x + float(i - 1) * K.step, y + float(j - 1) * K.step, k, S, v), true);
            sum.r += w * s.r;
            sum.g += w * s.g;
            sum.b += w * s.b;
            sum.a += w * s.a;
        }
    // The weights add up to 16. If the three samples at i = 2 miss, 4 is lost and alpha becomes 12
    // / 16 = 0.75.
    return Pixel{sum.r / 16.0f, sum.g / 16.0f, sum.b / 16.0f, sum.a / 16.0f};
}

void drawCpu(Box const& box, Image& dst, Kernel const& K, DrawParams const& p, bool premultiplied) {
    // The columns rise from the bottom: rows above the tallest are a test a pixel, rows through the
    // cells nine coverages a pixel. Short bands taken by whichever thread comes free keep every
    // thread busy, where equal shares would leave the bottom band's thread working alone.
    constexpr int kBandRows = 8;
    // Bands cover separate rows, so threads write to dst without locking.
    Parallel::forEachBandOf(kBandRows, box.y0, box.y1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = reinterpret_cast<float*>(dst.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x) {
                // Coordinates are those of the whole frame, not of the box, so separate boxes of
                // one frame join up.
                Pixel const c = shadePixel(K, p, float(x), float(y));
                float* o = row + 4 * (x - box.x0);
                float const k = premultiplied ? c.a : 1.0f;
                o[0] = premultiplied ? c.r * k : c.r;
                o[1] = premultiplied ? c.g * k : c.g;
                o[2] = premultiplied ? c.b * k : c.b;
                o[3] = c.a;
            }
        }
    });
}

void draw(Engine& engine, boost::intrusive_ptr<Image> const& dst, Box const& box, Kernel const& k, DrawParams const& p) {
    if (engine.type() != Engine::kType_OpenCL) {
        drawCpu(box, *dst, k, p);
        return;
    }
    auto kernel = kit::kernel("audioVis", engine, k.name);
    auto& ocl = dynamic_cast<OclEngine&>(engine);
    // OpenCL rejects a buffer of size 0, hence at least one float, which p.values must then be
    // able to supply.
    std::size_t const bytes = std::size_t(std::max(p.samples, 1.0f)) * sizeof(float);
    boost::intrusive_ptr<Buffer> const buffer = ocl.createBuffer(bytes, CL_MEM_READ_ONLY);
    // The blocking write lets the caller release p.values as soon as draw() returns.
    cl_int const status = clEnqueueWriteBuffer(ocl.queue(), buffer->clMem, CL_TRUE, 0, bytes, p.values, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "audioVis: clEnqueueWriteBuffer");
    // Arguments are bound by position, so their order must match the kernel's parameters.
    ocl::Kernel::Runner(kernel)
        .args(dst, buffer, Point2D{p.imageSize[0], p.imageSize[1]}, p.par, p.samples, p.width, p.height, p.roundness,
              p.density, p.scale, p.taperEnabled, p.taperRelative, p.taperAxis, p.taperInvert, p.showPeak, p.color)
        .execute(box);
}

}  // namespace fxx::audiovis
