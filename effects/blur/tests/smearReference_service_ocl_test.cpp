// The smears against what they stand for: every smear effect rendered by the service program on the
// test card and two photographs (320 x 180, 8-bit files), in float and in 8 bits, against its path
// taken with 1024 samples (at least four times the effects' own counts) by a plain loop here: the
// documented path of each effect and dissolve worked out from its settings, bilinear taps by the
// edge rule in double, equal weights, the prism ramp of 1024 colours. Per pixel the distance is the
// largest of its channels (premultiplied; 8-bit in code values); its 99.9th percentile and its
// maximum over the frame are held at or below those of the sample sums the smears took before they
// were measured against this (the table's bounds, as those renders printed them). OpenCL renders
// the same pictures within 2e-3 of the CPU in float, and the turning smears' and the tinted zooms'
// tiles give the frame.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/blur/tests/ServiceRun.h"
#include "host/fxservice/FramePixels.h"
#include "host/fxservice/TestCard.h"

namespace fxx::smearReference_service_ocl_test {
namespace {

using test::Picture;

constexpr int kWidth = 320, kHeight = 180;
constexpr int kReferenceSamples = 1024;
// The transitions render frame 11 of a clip of 25: completion 11 / 24, before the middle (so that
// the eased completion is below a half) and near it (the smears are long).
constexpr int kFrame = 11, kFrames = 25;
constexpr double kCompletion = double(kFrame) / (kFrames - 1), kPrevious = double(kFrame - 1) / (kFrames - 1);

// The ease curves in double (an independent root search on the Bezier's x), the peak of an in/mid/
// out easing and the dissolve ramp, as the dissolves document them.
double curveY(double p1x, double p1y, double p2x, double p2y, double x) {
    auto bez = [](double a, double b, double t) {
        return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) (bez(p1x, p2x, 0.5 * (lo + hi)) < x ? lo : hi) = 0.5 * (lo + hi);
    return bez(p1y, p2y, 0.5 * (lo + hi));
}
double peakAt(double in, double mid, double k) {
    double const a = in / 100, b = mid / 100, x = 2 * k;  // the in curve over the first half
    return curveY(a >= 0 ? a : 0, a >= 0 ? 0 : -a, b >= 0 ? 1 - b : 1, b >= 0 ? 1 : 1 + b, x);
}
double rampAt(double duration, double k) {
    double const d = duration / 100, lo = (1 - d) / 2;
    return std::clamp((k - lo) / d, 0.0, 1.0);
}
double depthScale(double s) {
    return s > 0 ? 1 + s : 1 / (1 - s);
}

// One smear of the picture: about the frame-relative centre, from the start transform to the end
// one (angles in degrees, scales as factors), the prism tint at `prism` (0..1) with the default
// colours, the edge mode at the frame's edges (0 transparent, 1 repeat, 2 reflect).
struct Pass {
    double angle0 = 0, angle1 = 0, scale0 = 1, scale1 = 1;
    double prism = 0;
    int edge = 2;
    double cx = 0, cy = 0;
};

long fold(long k, long n, int mode) {
    if (k >= 0 && k < n) return k;
    if (mode == 0) return -1;
    if (mode == 1) return k < 0 ? 0 : n - 1;
    long r = k % (2 * n);
    if (r < 0) r += 2 * n;
    return r < n ? r : 2 * n - 1 - r;
}

// The tint of each of n samples: the ramp over n colours from blue over green to red, each channel
// divided by the ramp's sum where that exceeds 1; mixed with the plain share 1 / n by the weight.
std::vector<std::array<double, 4>> factorsOf(int n, double prism) {
    double const colours[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    int const m = n / 2;
    std::vector<std::array<double, 4>> out(static_cast<std::size_t>(n));
    for (int c = 0; c < 3; ++c) {
        auto ramp = [&](int i) {
            return i < m ? colours[0][c] + (colours[1][c] - colours[0][c]) * i / m
                         : colours[1][c] + (colours[2][c] - colours[1][c]) * (i - m) / (n - m - 1);
        };
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += ramp(i);
        for (int i = 0; i < n; ++i) {
            double const tint = sum > 1 ? ramp(i) / sum : ramp(i);
            out[std::size_t(i)][std::size_t(c)] = (tint - 1.0 / n) * prism + 1.0 / n;
        }
    }
    for (auto& f : out) f[3] = 1.0 / n;
    return out;
}

Picture smear(Picture const& src, Pass const& p) {
    int const w = src.box.width(), h = src.box.height();
    Picture out(src.box, 4);
    double const cx = (p.cx + 0.5) * w, cy = (p.cy + 0.5) * h;
    auto const factors = factorsOf(kReferenceSamples, p.prism);
    auto rows = [&](int y0, int step) {
        for (int y = y0; y < h; y += step)
            for (int i = 0; i < kReferenceSamples; ++i) {
                double const t = double(i) / (kReferenceSamples - 1);
                double const phi = -(p.angle0 + (p.angle1 - p.angle0) * t) * M_PI / 180;
                double const s = p.scale0 + (p.scale1 - p.scale0) * t;
                double const c = std::cos(phi) / s, sn = std::sin(phi) / s;
                for (int x = 0; x < w; ++x) {
                    double const dx = x - cx, dy = y - cy;
                    double const sx = cx + c * dx - sn * dy, sy = cy + sn * dx + c * dy;
                    double const fx = std::floor(sx), fy = std::floor(sy), ax = sx - fx, ay = sy - fy;
                    long const cols[2] = {fold(long(fx), w, p.edge), fold(long(fx) + 1, w, p.edge)};
                    long const rws[2] = {fold(long(fy), h, p.edge), fold(long(fy) + 1, h, p.edge)};
                    double const wx[2] = {1 - ax, ax}, wy[2] = {1 - ay, ay};
                    for (int k = 0; k < 4; ++k) {
                        double v = 0;
                        for (int b = 0; b < 2; ++b)
                            for (int a = 0; a < 2; ++a)
                                if (cols[a] >= 0 && rws[b] >= 0)
                                    v += wx[a] * wy[b] * src.at(int(cols[a]), int(rws[b]), k);
                        out.at(x, y, k) += factors[std::size_t(i)][std::size_t(k)] * v;
                    }
                }
            }
    };
    int const threads = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) pool.emplace_back(rows, k, threads);
    for (std::thread& t : pool) t.join();
    return out;
}

Picture mixed(Picture const& a, Picture const& b, double x) {
    Picture out(a.box, 4);
    for (std::size_t i = 0; i < out.v.size(); ++i) out.v[i] = (1 - x) * a.v[i] + x * b.v[i];
    return out;
}

// An effect's case: its settings, whether it is a transition (rendered at kFrame of the clip, the
// same picture on both sides), and its reference from the picture.
struct Case {
    char const* name;
    char const* effect;
    std::vector<std::string> settings;
    bool transition;
    std::function<Picture(Picture const&)> reference;
};

// Radial Blur: "Blur" spreads from 1 / S to S (S = |0.74 r / 2| + 1), "Zoom" from 1 to 1 + 0.74 r,
// turning from 0 to the rotation (r the radial amount over 100).
// The Spin Blur Dissolve at peak p: out 2 theta to theta, in -2 theta to -theta (theta = 360 p).
// The Crash Zoom Dissolve before the middle: depth s = 1.5 p (in: -1.5 (2 - p)), start scale g(s),
// end scale half way towards the previous frame's (away from it for the incoming zoom out).
std::vector<Case> const& cases() {
    double const spinPeak = peakAt(75, -75, kCompletion), spinRamp = rampAt(10, kCompletion);
    double const crashPrevious = peakAt(75, -75, kPrevious);
    double const smearPeak = peakAt(50, -20, kCompletion), prismPeak = peakAt(0, 0, kCompletion);
    double const glowPeak = peakAt(-45, 25, kCompletion);
    static std::vector<Case> const all = {
        {"radialBlur",
         "radialBlur",
         {},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1 / 1.074, 1.074});
         }},
        {"radialZoomTurn",
         "radialBlur",
         {"blurMode=Zoom", "rotationAmount=30"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 30, 1, 1.148});
         }},
        {"smearBlur",
         "smearBlur",
         {},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1.02, 0.98});
         }},
        {"smearHalfTurn",
         "smearBlur",
         {"transform.scaleStart=100", "transform.scaleEnd=100", "transform.angleEnd=180"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 180, 1, 1});
         }},
        // Transparent beyond the frame: the corners turn out of it, their alpha falls.
        {"smearTurnTransparent",
         "smearBlur",
         {"transform.scaleStart=100", "transform.scaleEnd=100", "transform.angleEnd=150", "edgeMode=Transparent",
          "transform.centerStart=0.1,-0.05"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 150, 1, 1, 0, 0, 0.1, -0.05});
         }},
        // Far zooms, whose samples lie more than a source pixel apart at the corners.
        {"zoomOutFar",
         "smearBlur",
         {"transform.scaleStart=100", "transform.scaleEnd=25"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1, 0.25});
         }},
        {"zoomInFar",
         "smearBlur",
         {"transform.scaleStart=100", "transform.scaleEnd=400", "edgeMode=Repeat"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1, 4, 0, 1});
         }},
        {"prismBlur",
         "prismBlur",
         {},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1.02, 0.98, 1});
         }},
        {"prismTwoTurns",
         "prismBlur",
         {"transform.angleStart=720", "transform.angleEnd=360", "transform.scaleStart=100", "transform.scaleEnd=100"},
         false,
         [](Picture const& p) {
             return smear(p, {720, 360, 1, 1, 1});
         }},
        {"spinDissolve",
         "dissolveSpinBlurTransition",
         {},
         true,
         [=](Picture const& p) {
             double const theta = 360 * spinPeak;
             return mixed(smear(p, {2 * theta, theta}), smear(p, {-2 * theta, -theta}), spinRamp);
         }},
        {"crashZoomDissolve",
         "dissolveCrashZoomTransition",
         {},
         true,
         [=](Picture const& p) {
             double const s = 1.5 * spinPeak, sp = 1.5 * crashPrevious;
             double const s2 = -1.5 * (2 - spinPeak), s2p = -1.5 * (2 - crashPrevious);
             double const g = depthScale(s), g2 = depthScale(s2);
             Pass const out{0, 0, g, g + 0.5 * ((1 + sp) - g)}, in{0, 0, g2, g2 + 0.5 * (g2 - 1 / (1 - s2p))};
             return mixed(smear(p, out), smear(p, in), spinRamp);
         }},
        {"smearDissolve",
         "dissolveSmearBlurTransition",
         {},
         true,
         [=](Picture const& p) {
             return smear(p, {0, 0, 1 + 0.02 * smearPeak, 1 - 0.02 * smearPeak});
         }},
        // The Atmospheric Glow Dissolve's prism alone (its other stages off, the glow at no
        // intensity): the prism's transforms applied by the peak.
        {"glowDissolvePrism",
         "dissolveAtmosphericGlow",
         {"atmosphericGlow.rays.enable=false", "atmosphericGlow.smoke.enable=false",
          "atmosphericGlow.grain.enable=false", "atmosphericGlow.orbs.enable=false",
          "atmosphericGlow.vignette.enable=false", "atmosphericGlow.glow.glowIntensity=0"},
         true,
         [=](Picture const& p) {
             return smear(p, {0, 0, 1 + 0.02 * glowPeak, 1 - 0.02 * glowPeak, 1});
         }},
        // Walks of 88 and 29 pixels at this size (the prism's 102 % to 98 % walks 88 at 4K): the
        // long paths' counts, which short paths at this size never reach.
        {"prismLong",
         "prismBlur",
         {"transform.scaleStart=124", "transform.scaleEnd=76"},
         false,
         [](Picture const& p) {
             return smear(p, {0, 0, 1.24, 0.76, 1});
         }},
        {"glowDissolvePrismLong",
         "dissolveAtmosphericGlow",
         {"atmosphericGlow.rays.enable=false", "atmosphericGlow.smoke.enable=false",
          "atmosphericGlow.grain.enable=false", "atmosphericGlow.orbs.enable=false",
          "atmosphericGlow.vignette.enable=false", "atmosphericGlow.glow.glowIntensity=0",
          "atmosphericGlow.prism.amount=400"},
         true,
         [=](Picture const& p) {
             return smear(p, {0, 0, 1 + 0.08 * glowPeak, 1 - 0.08 * glowPeak, 1});
         }},
        {"prismDissolve",
         "dissolvePrismTransition",
         {},
         true,
         [=](Picture const& p) {
             return smear(p, {0, 0, 1, depthScale(0.4 * prismPeak), 1});
         }},
        // The Mosaic Dissolve's prism alone (no blur; tiles of size 0 lie under a pixel: none), in
        // its Blend style: the smear of the user's path (150 % to 175 % about the middle) laid
        // over the plain dissolve by the peak. Its long form starts at 58 %: a walk of 211 pixels
        // at this size, as the default path walks at 4K.
        {"mosaicDissolvePrism",
         "dissolveMosaic",
         {"channelBlur.blur=0", "mosaic.size=0"},
         true,
         [=](Picture const& p) {
             return mixed(p, smear(p, {0, 0, 1.5, 1.75, 1}), prismPeak);
         }},
        {"mosaicDissolvePrismLong",
         "dissolveMosaic",
         {"channelBlur.blur=0", "mosaic.size=0", "prism.transform.scaleStart=58"},
         true,
         [=](Picture const& p) {
             return mixed(p, smear(p, {0, 0, 0.58, 1.75, 1}), prismPeak);
         }},
    };
    return all;
}

// The distances of a render from its reference.
struct Distance {
    double floatP999, floatMax, codesP999, codesMax;
};

// The bounds: the distances the renders gave before the smears were measured against their
// reference (equal samples along every path), as this test printed them, plus a millionth for
// their rounding; the picture names as pictures() makes them. Prism Blur's two turns (720 to 360
// degrees) rendered its input then (0.82 of full scale from its reference on the test card: the
// host held the start angle at 360): its bounds are the distances of the mended turn. The long
// prisms' bounds are the distances of those same equal sample sums on their paths, and so are the
// Mosaic Dissolve's.
struct Bound {
    char const* name;
    char const* picture;
    Distance bound;
};
std::vector<Bound> const kBounds = {
    {"radialBlur", "card", {0.007633, 0.008276, 2, 2}},
    {"radialBlur", "leuvenA", {0.003149, 0.005728, 1, 2}},
    {"radialBlur", "baboon", {0.002784, 0.003551, 1, 1}},
    {"radialZoomTurn", "card", {0.003072, 0.003439, 1, 1}},
    {"radialZoomTurn", "leuvenA", {0.001716, 0.002157, 1, 1}},
    {"radialZoomTurn", "baboon", {0.001741, 0.002153, 1, 1}},
    {"smearBlur", "card", {0.014028, 0.019249, 4, 5}},
    {"smearBlur", "leuvenA", {0.007869, 0.016496, 2, 5}},
    {"smearBlur", "baboon", {0.005638, 0.007501, 2, 2}},
    {"smearHalfTurn", "card", {0.007167, 0.00901, 2, 3}},
    {"smearHalfTurn", "leuvenA", {0.002973, 0.005866, 1, 2}},
    {"smearHalfTurn", "baboon", {0.004467, 0.006173, 1, 2}},
    {"smearTurnTransparent", "card", {0.004532, 0.005679, 1.61, 2.06}},
    {"smearTurnTransparent", "leuvenA", {0.003812, 0.004798, 1.33, 2}},
    {"smearTurnTransparent", "baboon", {0.003889, 0.004798, 1.45, 2}},
    {"zoomOutFar", "card", {0.012895, 0.019486, 3, 5}},
    {"zoomOutFar", "leuvenA", {0.005771, 0.008162, 2, 2}},
    {"zoomOutFar", "baboon", {0.00618, 0.009545, 2, 3}},
    {"zoomInFar", "card", {0.003468, 0.004758, 1, 1}},
    {"zoomInFar", "leuvenA", {0.002488, 0.003132, 1, 1}},
    {"zoomInFar", "baboon", {0.002708, 0.003027, 1, 1}},
    {"prismBlur", "card", {0.038226, 0.038908, 10, 10}},
    {"prismBlur", "leuvenA", {0.018194, 0.027175, 5, 7}},
    {"prismBlur", "baboon", {0.009696, 0.012977, 3, 4}},
    {"prismTwoTurns", "card", {0.025208, 0.038292, 7, 10}},
    {"prismTwoTurns", "leuvenA", {0.011679, 0.019192, 3, 5}},
    {"prismTwoTurns", "baboon", {0.016338, 0.019832, 4, 5}},
    {"spinDissolve", "card", {0.005112, 0.006986, 2, 2}},
    {"spinDissolve", "leuvenA", {0.002198, 0.002898, 1, 1}},
    {"spinDissolve", "baboon", {0.003369, 0.005484, 1, 2}},
    {"crashZoomDissolve", "card", {0.001201, 0.001806, 1, 1}},
    {"crashZoomDissolve", "leuvenA", {0.001019, 0.001564, 1, 1}},
    {"crashZoomDissolve", "baboon", {0.0009, 0.001175, 1, 1}},
    {"smearDissolve", "card", {0.014745, 0.022885, 4, 6}},
    {"smearDissolve", "leuvenA", {0.007543, 0.01419, 2, 4}},
    {"smearDissolve", "baboon", {0.006047, 0.008724, 2, 3}},
    {"prismDissolve", "card", {0.009993, 0.010865, 3, 3}},
    {"prismDissolve", "leuvenA", {0.005685, 0.006279, 2, 2}},
    {"prismDissolve", "baboon", {0.004633, 0.006107, 1, 2}},
    {"glowDissolvePrism", "card", {0.038452, 0.040482, 9, 11}},
    {"glowDissolvePrism", "leuvenA", {0.018254, 0.025988, 5, 7}},
    {"glowDissolvePrism", "baboon", {0.009605, 0.012509, 3, 3}},
    {"prismLong", "card", {0.007962, 0.008486, 2, 3}},
    {"prismLong", "leuvenA", {0.004599, 0.005264, 1, 2}},
    {"prismLong", "baboon", {0.004396, 0.005324, 1, 2}},
    {"glowDissolvePrismLong", "card", {0.015932, 0.016896, 4, 5}},
    {"glowDissolvePrismLong", "leuvenA", {0.009321, 0.010876, 3, 3}},
    {"glowDissolvePrismLong", "baboon", {0.005998, 0.007938, 2, 2}},
    {"mosaicDissolvePrism", "card", {0.006358, 0.008243, 2, 2}},
    {"mosaicDissolvePrism", "leuvenA", {0.004953, 0.007308, 1, 2}},
    {"mosaicDissolvePrism", "baboon", {0.004022, 0.005895, 1, 2}},
    {"mosaicDissolvePrismLong", "card", {0.012785, 0.017679, 3, 5}},
    {"mosaicDissolvePrismLong", "leuvenA", {0.006627, 0.008997, 2, 3}},
    {"mosaicDissolvePrismLong", "baboon", {0.006174, 0.008701, 2, 2}},
};

struct Spread {
    double p999, max;
};
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[std::size_t(0.999 * double(v.size() - 1))], v.back()};
}

// Per pixel the largest channel's distance; an 8-bit render in code values of the reference
// rounded as the file rounds it (straight colour, then alpha).
std::vector<double> distances(Picture const& got, Picture const& want, bool codes) {
    std::vector<double> out;
    for (int y = want.box.y0; y < want.box.y1; ++y)
        for (int x = want.box.x0; x < want.box.x1; ++x) {
            double worst = 0;
            double const a = want.at(x, y, 3);
            double const qa = std::round(std::clamp(a, 0.0, 1.0) * 255) / 255;
            for (int c = 0; c < 4; ++c) {
                double w = want.at(x, y, c);
                if (codes) w = c == 3 ? qa : (a > 0 ? std::round(std::clamp(w / a, 0.0, 1.0) * 255) / 255 * qa : 0);
                worst = std::max(worst, std::abs(got.at(x, y, c) - w) * (codes ? 255 : 1));
            }
            // Code values to a hundredth: the files' codes over 255 read back within float rounding.
            out.push_back(codes ? std::round(worst * 100) / 100 : worst);
        }
    return out;
}

class SmearReference : public test::PictureServiceTest {
protected:
    // The test card and the two photographs at the frame's size, as 8-bit files; their names.
    static std::vector<std::pair<std::string, std::string>> pictures() {
        std::vector<std::pair<std::string, std::string>> out;
        IOSurfaceRef const card = fxservice::testCard(kCVPixelFormatType_128RGBAFloat, kWidth, kHeight);
        fxservice::FrameRows const rows(card, false);
        cv::Mat bgr(kHeight, kWidth, CV_8UC3);
        std::vector<float> row(std::size_t(kWidth) * 4);
        for (int y = 0; y < kHeight; ++y) {
            rows.premultipliedFloat(y, row.data());
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    bgr.at<cv::Vec3b>(y, x)[2 - c] =
                        cv::saturate_cast<std::uint8_t>(std::lround(row[std::size_t(4 * x + c)] * 255));
        }
        std::string const cardFile = file("card.png");
        EXPECT_TRUE(cv::imwrite(cardFile, bgr));
        out.emplace_back("card", cardFile);
        for (char const* photo : {"leuvenA", "baboon"}) {
            cv::Mat const full = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + photo + ".jpg");
            if (full.empty()) {
                ADD_FAILURE() << photo << ".jpg (opencv-doc) is missing";
                continue;
            }
            // The middle of the photograph at the frame's shape, scaled down by area.
            int const h = std::min(full.rows, full.cols * kHeight / kWidth), w = h * kWidth / kHeight;
            cv::Mat small;
            cv::resize(full(cv::Rect((full.cols - w) / 2, (full.rows - h) / 2, w, h)), small, cv::Size(kWidth, kHeight),
                       0, 0, cv::INTER_AREA);
            std::string const name = file(std::string(photo) + ".png");
            EXPECT_TRUE(cv::imwrite(name, small));
            out.emplace_back(photo, name);
        }
        return out;
    }

    static std::vector<std::string> arguments(Case const& c, std::string const& input, char const* engine,
                                              char const* depth) {
        std::vector<std::string> a = {"--render", c.effect, "-i", input, "--engine", engine, "--depth", depth};
        if (c.transition)
            a.insert(a.end(), {"--layer", "background=" + input, "--clip", "0-" + std::to_string(kFrames - 1),
                               "--frame", std::to_string(kFrame)});
        for (std::string const& s : c.settings) a.insert(a.end(), {"--set", s});
        return a;
    }
};

TEST_F(SmearReference, EverySmearIsNoFartherFromItsReferenceThanTheSampleSumsWere) {
    auto const pics = pictures();
    for (Case const& c : cases()) {
        for (auto const& [picture, input] : pics) {
            SCOPED_TRACE(std::string(c.name) + " on " + picture);
            Picture const source = test::readPicture(input);
            Picture const want = c.reference(source);
            Picture const onFloat = render(arguments(c, input, "cpu", "float"), "float.png");
            Picture const on8 = render(arguments(c, input, "cpu", "8"), "eight.png");
            ASSERT_EQ(onFloat.box, want.box);
            ASSERT_EQ(on8.box, want.box);
            Spread const f = spreadOf(distances(onFloat, want, false)), b = spreadOf(distances(on8, want, true));
            std::printf("{\"%s\", \"%s\", {%.6f, %.6f, %.2f, %.2f}},\n", c.name, picture.c_str(), f.p999, f.max, b.p999,
                        b.max);
            auto const bound = std::find_if(kBounds.begin(), kBounds.end(), [&](Bound const& k) {
                return c.name == std::string(k.name) && picture == k.picture;
            });
            if (bound == kBounds.end()) {
                ADD_FAILURE() << "no bound";
                continue;
            }
            EXPECT_LE(f.p999, bound->bound.floatP999);
            EXPECT_LE(f.max, bound->bound.floatMax);
            EXPECT_LE(b.p999, bound->bound.codesP999);
            EXPECT_LE(b.max, bound->bound.codesMax);
            Picture const onOcl = render(arguments(c, input, "opencl", "float"), "ocl.png");
            ASSERT_EQ(onOcl.box, want.box);
            EXPECT_LE(test::maxDifference(onOcl, onFloat, want.box), 2e-3);
        }
    }
}

// The rings of a turn, the samples of a zoom and a tinted zoom's cells (each of its own count,
// the tiles cutting across them) in tiles, on both engines, give the whole frame.
TEST_F(SmearReference, TilesGiveTheWholeFrame) {
    auto const pics = pictures();
    ASSERT_FALSE(pics.empty());
    std::string const input = pics.front().second;
    for (char const* name :
         {"smearHalfTurn", "smearTurnTransparent", "crashZoomDissolve", "prismLong", "glowDissolvePrism"}) {
        Case const& c =
            *std::find_if(cases().begin(), cases().end(), [&](Case const& k) { return k.name == std::string(name); });
        for (char const* engine : {"cpu", "opencl"}) {
            SCOPED_TRACE(std::string(name) + " on " + engine);
            std::vector<std::string> const whole = arguments(c, input, engine, "float");
            std::vector<std::string> tiled = whole;
            tiled.insert(tiled.end(), {"--tile", "96x56"});
            Picture const a = render(whole, "whole.png"), b = render(tiled, "tiled.png");
            ASSERT_EQ(a.box, b.box);
            EXPECT_LE(test::maxDifference(a, b, a.box), 2.0 / 65535);
        }
    }
}

}  // namespace
}  // namespace fxx::smearReference_service_ocl_test
