// What our learning library's models (outside/mlplugin) are worth on pictures nobody here made,
// and what they cost at 4K: each model is called through the learning host as the effects call it
// (fxx::MLPluginHost, its input callback serving the pictures), in its real mode. The data comes
// from Debian packages through scripts/make-learning-data (run it first; nothing is downloaded).
//
// Depth (target 9, Depth Map ML and the depth stages that embed it): Spearman's rank correlation
// of the estimate with the true disparity, over the pixels whose disparity is known, beside the
// ground-plane prior alone (the row: lower is nearer) and two cues left out of the model (the dark
// channel's haze, He, Sun and Tang 2009, nearer where it is darker; edge sharpness, Zhuo and Sim
// 2011, nearer where sharper). Scenes: Middlebury's Motorcycle (2014) as python3-skimage ships it
// and Middlebury's Aloe (2006) as opencv-doc ships it, two independent ground truths.
//
// DeNoise ML (target 1): Gaussian noise of deviation sigma (seeded) added to four photographs
// shipped with python3-skimage (astronaut, coffee, chelsea, the motorcycle), the RMSE of the
// noisy and of the denoised colour against the clean picture, averaged over the four, for each
// model, and the time of the four calls. And through the effect, photograph by photograph, the
// four and opencv-doc's fur close-up (baboon), clean and noisy: the clean ones must come back
// within 0.001 of themselves, the noisy ones nearer the clean picture than they went in.
//
// License Plate ML on a street photograph with a plate drawn in (tests/support/PlatePicture.h)
// and on the photograph alone: the boxes OpenCV's plate cascade finds called on its own, the
// effect's matte over the middle of each, and its largest value away from them.
//
// Frame Fixer ML and Retimer ML (target 5): the frame halfway between two against the true middle
// frame (the mean absolute error of R, G, B on the 0 .. 255 scale), beside a plain blend of the
// two: a textured pan and zoom (crops of a photograph), a flat disc jumping 10 to 120 pixels over
// a flat background (with the intersection over union of the disc's pixels, those nearer the
// disc's colour than the background's, with the true disc, and the largest difference from the
// background outside it), a flat square jumping over a photograph, and a real clip: frames 100 and
// 102 of opencv-doc's vtest.avi, 101 held out.
//
// Timed (4K, the motorcycle enlarged to 3840 x 2160): the depth call beside a frame copy (float
// RGBA; the bound: 10 copies), each denoiser model on the picture with noise of 0.02 (the bound:
// 1 s on 7 threads, --threads=7), and the frame between two frames of a 12-pixel pan.
//
//   scripts/make-learning-data && build-rel/bench/learning_quality_bench --threads=7
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/OpBench.h"
#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "bench/PeerBench.h"
#include "image/Image.h"
#include "ml/host/MLOperator.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/PlatePicture.h"

#include <opencv2/objdetect.hpp>

namespace {

using fxx::ID;
using fxx::Image;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;
using peerbench::threads;

std::string const kData = FXX_LEARNING_DATA;

bool const library = [] {
    fxx::MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    return true;
}();

// ---- the data ----

// A binary PPM as float RGB in 0 .. 1; empty when it does not read.
cv::Mat readPpm(std::string const& name) {
    std::ifstream in(kData + "/" + name + ".ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, top = 0;
    if (!(in >> magic >> w >> h >> top) || magic != "P6" || top != 255 || w <= 0 || h <= 0) return {};
    in.get();
    cv::Mat bytes(h, w, CV_8UC3);
    if (!in.read(reinterpret_cast<char*>(bytes.data), std::streamsize(bytes.total() * 3))) return {};
    cv::Mat rgb;
    bytes.convertTo(rgb, CV_32FC3, 1.0 / 255);
    return rgb;
}

// A little-endian one-channel PFM (bottom row first) as float rows, top first.
cv::Mat readPfm(std::string const& name) {
    std::ifstream in(kData + "/" + name + ".pfm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    double scale = 0;
    if (!(in >> magic >> w >> h >> scale) || magic != "Pf" || scale >= 0 || w <= 0 || h <= 0) return {};
    in.get();
    cv::Mat m(h, w, CV_32F);
    for (int y = h - 1; y >= 0; --y)
        if (!in.read(reinterpret_cast<char*>(m.ptr<float>(y)), std::streamsize(w) * 4)) return {};
    return m;
}

bool have(benchmark::State& state, cv::Mat const& m, char const* what) {
    if (!m.empty()) return true;
    state.SkipWithError((std::string(what) + " missing: run scripts/make-learning-data").c_str());
    return false;
}

// An opaque float RGBA matrix of an RGB one.
cv::Mat rgbaOf(cv::Mat const& rgb) {
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return rgba;
}

// ---- the library through the host ----

// The host of one target, serving `frames` as the input at times 0, 1, ... (the last one past the
// end), as the effects' input contexts serve theirs.
struct Call : fxx::Operator::InputContext {
    std::vector<cv::Mat> mats;  // float RGBA, kept alive under the images
    std::vector<ImagePtr> frames;
    opbench::Rig rig;
    fxx::MLPluginHost host;
    ML::Plugin::Target target;
    explicit Call(ML::Plugin::Target t) : target(t) { host.initialize(t); }

    void serve(std::vector<cv::Mat> rgba) {
        mats = std::move(rgba);
        frames.clear();
        for (cv::Mat& m : mats) frames.push_back(opbench::Rig::wrap(m));
    }
    void prepare(ID const&, fxx::Operator::OutputContext&) const override {}
    void eval(ID const&, fxx::Operator::EvalContext& e) const override {
        e.image = frames[std::size_t(std::clamp(int(std::lround(e.output.time)), 0, int(frames.size()) - 1))];
    }
    Value getParam(ID const&, double = fxx::kCurrentTime) const override { return Value(); }
    fxx::Box getDOD(ID const&, double = fxx::kCurrentTime) const override { return frames[0]->dod; }
    bool outputDodResizingEnabled() const override { return false; }

    // One render call at frame 0 (or at `position` between frames 0 and 1): its picture, float
    // with one channel or four over the first frame's box; empty when the library failed.
    cv::Mat run(int model, int channels, double position = 0.0) {
        ImagePtr const& first = frames[0];
        fxx::Operator::EvalContext ctx;
        ctx.output.engine = rig.engine.get();
        ctx.output.roi = ctx.output.dod = first->dod;
        ctx.output.size = first->size;
        ctx.output.duration = double(std::max<std::size_t>(frames.size(), 2));
        ctx.output.frameRate = 25;
        Image::Descriptor d = first->descriptor();
        if (channels == 1) d.channelMask = Image::kChannelMask_A, d.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr const out = new Image(d);
        fxx::MLPluginHost::RenderState s = fxx::MLOperator::setupState(*this, ctx.output, first, out);
        s.eval = &ctx;
        s.command = ML::Plugin::kRender;
        s.target = target;
        s.phase = 4;
        s.modelNum = model;
        s.floatParam400 = position;
        s.frameIndexMode = target == ML::Plugin::kTarget_Interpolation ? 0 : 1;
        s.channelFormat = channels == 1 ? ML::Image::kAlpha : ML::Image::kRGBA;
        if (host.main(&s) != ML::kSuccess) return {};
        return cv::Mat(out->dodHeight(), out->dodWidth(), channels == 1 ? CV_32F : CV_32FC4, out->data,
                       std::size_t(out->rowBytes))
            .clone();
    }
};

// ---- depth ----

// Spearman's rank correlation of two float planes over the pixels where `truth` is finite (ties
// take their mean rank).
double spearman(cv::Mat const& estimate, cv::Mat const& truth) {
    std::vector<float> e, t;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x)
            if (std::isfinite(truth.at<float>(y, x))) e.push_back(estimate.at<float>(y, x)), t.push_back(truth.at<float>(y, x));
    auto const ranks = [](std::vector<float> const& v) {
        std::vector<std::size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
        std::vector<double> r(v.size());
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i;
            while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
            for (std::size_t k = i; k <= j; ++k) r[order[k]] = 0.5 * double(i + j);
            i = j + 1;
        }
        return r;
    };
    std::vector<double> const a = ranks(e), b = ranks(t);
    double const ma = std::accumulate(a.begin(), a.end(), 0.0) / double(a.size());
    double const mb = std::accumulate(b.begin(), b.end(), 0.0) / double(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return ab / std::sqrt(aa * bb);
}

cv::Mat rowPrior(cv::Size size) {
    cv::Mat m(size, CV_32F);
    for (int y = 0; y < size.height; ++y) m.row(y).setTo(float(y));
    return m;
}

// The dark channel (the smallest of R, G, B over a 15 x 15 window), negated: darker is nearer.
cv::Mat darkChannel(cv::Mat const& rgb) {
    std::vector<cv::Mat> c;
    cv::split(rgb, c);
    cv::Mat low = cv::min(cv::min(c[0], c[1]), c[2]);
    cv::erode(low, low, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    return -low;
}

// Zhuo and Sim's defocus: at Canny edges the blur sigma = s0 / sqrt(R^2 - 1), R the ratio of the
// gradient to that of the picture blurred by s0 = 1; spread by normalised Gaussian averaging over
// a twentieth of the width; negated: sharper is nearer.
cv::Mat sharpness(cv::Mat const& rgb) {
    cv::Mat grey, blurred, edges;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(), 1.0);
    cv::Mat g8;
    grey.convertTo(g8, CV_8U, 255);
    cv::Canny(g8, edges, 40, 100);
    auto const magnitude = [](cv::Mat const& m) {
        cv::Mat gx, gy, out;
        cv::Sobel(m, gx, CV_32F, 1, 0);
        cv::Sobel(m, gy, CV_32F, 0, 1);
        cv::magnitude(gx, gy, out);
        return out;
    };
    cv::Mat const g1 = magnitude(grey), g2 = magnitude(blurred);
    cv::Mat sigma(grey.size(), CV_32F, cv::Scalar(0)), weight(grey.size(), CV_32F, cv::Scalar(0));
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            float const r = g1.at<float>(y, x) / std::max(g2.at<float>(y, x), 1e-6f);
            if (!edges.at<std::uint8_t>(y, x) || r <= 1.01f) continue;
            sigma.at<float>(y, x) = std::min(5.0f, 1.0f / std::sqrt(r * r - 1.0f));
            weight.at<float>(y, x) = 1;
        }
    double const spread = grey.cols / 20.0;
    cv::GaussianBlur(sigma, sigma, cv::Size(), spread);
    cv::GaussianBlur(weight, weight, cv::Size(), spread);
    return -sigma / cv::max(weight, 1e-6f);
}

void BM_DepthQuality(benchmark::State& state) {
    struct Scene {
        char const* name;
        char const* source;
    };
    Scene const scenes[] = {{"motorcycle", "Middlebury 2014 Motorcycle, python3-skimage"},
                            {"aloe", "Middlebury 2006 Aloe, opencv-doc"}};
    Call call(ML::Plugin::kTarget_Depth);
    for (auto _ : state) {
        std::printf("\nDepth: Spearman's rank correlation with the true disparity (known pixels)\n");
        std::printf("  %-12s %-44s %9s %8s %9s %8s %8s\n", "scene", "source", "pixels", "model", "row prior", "haze", "sharp");
        for (Scene const& scene : scenes) {
            cv::Mat const rgb = readPpm(scene.name), truth = readPfm(scene.name);
            if (!have(state, rgb, scene.name) || !have(state, truth, scene.name)) return;
            call.serve({rgbaOf(rgb)});
            cv::Mat const depth = call.run(0, 1);
            if (depth.empty()) return state.SkipWithError("the library gave no depth");
            int known = 0;
            for (auto it = truth.begin<float>(); it != truth.end<float>(); ++it) known += std::isfinite(*it);
            std::printf("  %-12s %-44s %9d %8.4f %9.4f %8.4f %8.4f\n", scene.name, scene.source, known,
                        spearman(depth, truth), spearman(rowPrior(truth.size()), truth), spearman(darkChannel(rgb), truth),
                        spearman(sharpness(rgb), truth));
        }
    }
}

// ---- denoising ----

void BM_DenoiseQuality(benchmark::State& state) {
    std::vector<cv::Mat> photos;
    for (char const* name : {"astronaut", "coffee", "chelsea", "motorcycle"}) {
        photos.push_back(readPpm(name));
        if (!have(state, photos.back(), name)) return;
    }
    Call call(ML::Plugin::kTarget_Denoise);
    char const* const models[] = {"Light", "Strong"};
    for (auto _ : state) {
        std::printf("\nDeNoise ML: RMSE of R, G, B against the clean picture, mean of four photographs\n");
        std::printf("  %6s %-8s %10s %10s %8s %9s\n", "sigma", "model", "before", "after", "change", "seconds");
        for (double const sigma : {0.0, 0.01, 0.02, 0.04, 0.08})
            for (int model = 0; model < 2; ++model) {
                double before = 0, after = 0, seconds = 0;
                std::mt19937 rng(11);
                for (cv::Mat const& clean : photos) {
                    cv::Mat noisy = clean.clone();
                    std::normal_distribution<float> noise(0.0f, float(sigma));
                    if (sigma > 0)
                        for (auto it = noisy.begin<cv::Vec3f>(); it != noisy.end<cv::Vec3f>(); ++it)
                            for (int c = 0; c < 3; ++c) (*it)[c] += noise(rng);
                    call.serve({rgbaOf(noisy)});
                    auto const start = std::chrono::steady_clock::now();
                    cv::Mat const out = call.run(model, 4);
                    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    if (out.empty()) return state.SkipWithError("the library did not denoise");
                    cv::Mat rgb;
                    cv::cvtColor(out, rgb, cv::COLOR_RGBA2RGB);
                    auto const rmse = [&](cv::Mat const& m) {
                        cv::Mat d = m - clean;
                        return std::sqrt(cv::mean(d.mul(d))[0] / 3 + cv::mean(d.mul(d))[1] / 3 + cv::mean(d.mul(d))[2] / 3);
                    };
                    before += rmse(noisy) / 4;
                    after += rmse(rgb) / 4;
                }
                std::printf("  %6.3f %-8s %10.5f %10.5f %+7.1f%% %9.3f\n", sigma, models[model], before, after,
                            before > 0 ? 100.0 * (after - before) / before : 0.0, seconds);
            }
    }
}

// ---- the effects through the headless host ----

// One effect instance over a clip of pictures, rendered whole at one frame in float RGBA, as the
// service renders it (the learning library in its real mode).
struct EffectRun {
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    explicit EffectRun(char const* effect) {
        instance = host.createInstance(std::string("SLX_") + effect);
        if (!instance || !instance->addParameters()) instance.reset();
        if (instance) instance->timeline().setFrameRate(25, 1);
    }
    void set(char const* parameter, fxx::headless::ParameterValue const& value) {
        auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        instance->parameters().setConstant(std::uint32_t(effect->driver()->findParam(ID(parameter))->hostId), value);
    }
    // Opaque float RGB pictures as the clip; frame `at` rendered, as float RGB (empty on failure).
    cv::Mat render(std::vector<cv::Mat> const& rgb, int at) {
        if (!instance) return {};
        std::vector<fxx::headless::HostImage> clip;
        for (cv::Mat const& m : rgb) {
            fxx::headless::HostImage h(m.cols, m.rows);
            for (int y = 0; y < m.rows; ++y)
                for (int x = 0; x < m.cols; ++x) {
                    cv::Vec3f const p = m.at<cv::Vec3f>(y, x);
                    float* q = h.at(x, y);
                    q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 1;
                }
            clip.push_back(std::move(h));
        }
        instance->setClip(fxx::headless::Clip::sequence(std::move(clip)));
        instance->timeline().effectDuration = CMTimeMake(std::int64_t(rgb.size()), 25);
        fxx::headless::RenderRequest request;
        request.time = instance->timeline().frameTime(at);
        fxx::headless::RenderResult const r = instance->render(request);
        if (!r.ok) return {};
        cv::Mat out(r.image.height, r.image.width, CV_32FC3);
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                float const* q = r.image.at(x, y);
                out.at<cv::Vec3f>(y, x) = cv::Vec3f(q[0], q[1], q[2]);
            }
        return out;
    }
};

// ---- interpolation ----

cv::Vec3f const kBackground(0.2f, 0.3f, 0.4f), kDisc(0.9f, 0.6f, 0.1f);

// A 640 x 360 view of the photograph scaled by `zoom` about its centre and moved by (dx, dy).
cv::Mat view(cv::Mat const& photo, double dx, double dy, double zoom) {
    double const s = 0.9 * zoom;
    cv::Mat const m = (cv::Mat_<double>(2, 3) << s, 0, 320 - s * photo.cols / 2 + dx, 0, s, 180 - s * photo.rows / 2 + dy);
    cv::Mat out;
    cv::warpAffine(photo, out, m, cv::Size(640, 360), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    return out;
}

// A moving object: a disc of radius `size` / 2 or a square of side `size`, flat in the disc's
// colour or cut from a texture (the texture moves with it).
struct Sprite {
    bool square = false;
    int size = 48;
    cv::Mat texture;  // float RGB, empty: flat
    bool covers(double dx, double dy) const {
        return square ? std::fabs(dx) < size / 2.0 && std::fabs(dy) < size / 2.0 : std::hypot(dx, dy) <= size / 2.0;
    }
    cv::Vec3f colour(int dx, int dy) const {
        if (texture.empty()) return kDisc;
        return texture.at<cv::Vec3f>(std::clamp(texture.rows / 2 + dy, 0, texture.rows - 1),
                                     std::clamp(texture.cols / 2 + dx, 0, texture.cols - 1));
    }
};

// One frame of a scene: the picture, its background alone, the object's mask and its colour
// (where the mask is set).
struct Frame {
    cv::Mat picture, background, mask, object;
};
Frame place(cv::Mat const& background, Sprite const& s, int cx, int cy) {
    Frame f{background.clone(), background, cv::Mat(background.size(), CV_8U, cv::Scalar(0)),
            cv::Mat(background.size(), CV_32FC3, cv::Scalar(0, 0, 0))};
    for (int y = 0; y < f.picture.rows; ++y)
        for (int x = 0; x < f.picture.cols; ++x)
            if (s.covers(x + 0.5 - cx, y + 0.5 - cy)) {
                f.object.at<cv::Vec3f>(y, x) = f.picture.at<cv::Vec3f>(y, x) = s.colour(x - cx, y - cy);
                f.mask.at<std::uint8_t>(y, x) = 255;
            }
    return f;
}

// Colour distance: the mean absolute difference of R, G, B on the 0 .. 255 scale.
double distance(cv::Vec3f const& p, cv::Vec3f const& q) {
    return 255.0 * (std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2])) / 3;
}
double meanError(cv::Mat const& a, cv::Mat const& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::Scalar const s = cv::mean(d);
    return 255.0 * (s[0] + s[1] + s[2]) / 3;
}

// How the frame between a and b (`out`) shows the object, against the true middle m:
//   IoU: the pixels that show the object against those that should. A pixel shows it when it is
//   at least halfway from the background towards the object's colour there, the colour of the
//   object at its middle place, else at its first or last place (where ghosts stand); elsewhere
//   when it is more than 60 from the background. Pixels where the object's colour is within 24
//   of the background's are left out.
//   vacated: of the background pixels at the middle that one of the two frames hides (the
//   object's first and last places), the share with a colour more than 60 from the truth.
struct ObjectScore {
    double iou = 0, vacated = 0;
};
ObjectScore score(Frame const& a, Frame const& m, Frame const& b, cv::Mat const& out) {
    int both = 0, either = 0, hidden = 0, wrong = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            cv::Vec3f const p = out.at<cv::Vec3f>(y, x), bg = m.background.at<cv::Vec3f>(y, x);
            bool const inM = m.mask.at<std::uint8_t>(y, x), inA = a.mask.at<std::uint8_t>(y, x), inB = b.mask.at<std::uint8_t>(y, x);
            Frame const* where = inM ? &m : inA ? &a : inB ? &b : nullptr;
            bool shows = false, counted = true;
            if (where) {
                cv::Vec3f const o = where->object.at<cv::Vec3f>(y, x);
                double const contrast = distance(o, bg);
                counted = contrast > 24;
                shows = distance(p, bg) >= 0.5 * contrast;
            } else {
                shows = distance(p, bg) > 60;
            }
            if (counted) both += shows && inM, either += shows || inM;
            if (!inM && (inA || inB)) {
                ++hidden;
                cv::Vec3f const t = m.picture.at<cv::Vec3f>(y, x);
                double largest = 0;
                for (int c = 0; c < 3; ++c) largest = std::max(largest, 255.0 * std::fabs(double(p[c] - t[c])));
                wrong += largest > 60;
            }
        }
    return {either ? double(both) / either : 1.0, hidden ? double(wrong) / hidden : 0.0};
}

// Frame Fixer ML repairing frame 1 of (a, -, b) and Retimer ML at speed 50 showing position 0.5
// of (a, b): the frame halfway between two through each effect.
struct Between {
    EffectRun fixer{"mlFrameFixer"}, retimer{"mlRetimer"};
    Between() {
        if (fixer.instance) fixer.set("badFrame", std::int32_t(1)), fixer.set("duration", std::int32_t(1));
        if (retimer.instance) retimer.set("speed", 50.0);
    }
};

void BM_InterpolationQuality(benchmark::State& state) {
    cv::Mat const astronaut = readPpm("astronaut"), leuven = readPpm("leuven"), baboon = readPpm("baboon");
    std::vector<cv::Mat> clip;
    for (int i = 0; i <= 16; ++i) clip.push_back(readPpm("vtest-" + std::to_string(i)));
    if (!have(state, astronaut, "astronaut") || !have(state, leuven, "leuven") || !have(state, baboon, "baboon") ||
        !have(state, clip[16], "vtest-16"))
        return;
    static Between effects;
    if (!effects.fixer.instance || !effects.retimer.instance) return state.SkipWithError("no learning effects");
    cv::Mat const fur = view(baboon, 0, 0, 1);
    for (auto _ : state) {
        std::printf("\nFrame halfway between two through Frame Fixer ML and Retimer ML, against the true middle:\n"
                    "mean absolute error of R, G, B (0 .. 255) beside a plain blend's; for a moving object the IoU of\n"
                    "the pixels showing it and the share of vacated pixels off by more than 60\n");
        std::printf("  %-44s %8s %8s %8s %7s %7s %8s %8s\n", "motion", "fixer", "retimer", "blend", "IoU", "IoU rt",
                    "vacated", "vac. rt");
        auto const row = [&](std::string const& what, cv::Mat const& a, cv::Mat const& m, cv::Mat const& b,
                             Frame const* fa = nullptr, Frame const* fm = nullptr, Frame const* fb = nullptr) {
            cv::Mat const fixed = effects.fixer.render({a, a, b}, 1), timed = effects.retimer.render({a, b}, 1);
            if (fixed.empty() || timed.empty()) return false;
            std::printf("  %-44s %8.2f %8.2f %8.2f", what.c_str(), meanError(fixed, m), meanError(timed, m),
                        meanError((a + b) * 0.5, m));
            if (fa) {
                ObjectScore const f = score(*fa, *fm, *fb, fixed), r = score(*fa, *fm, *fb, timed);
                std::printf(" %7.3f %7.3f %8.3f %8.3f", f.iou, r.iou, f.vacated, r.vacated);
            }
            std::printf("\n");
            return true;
        };
        auto const object = [&](std::string const& what, std::function<cv::Mat(double)> const& background,
                                Sprite const& sprite, int x0, int jump) {
            Frame const a = place(background(0), sprite, x0, 180), m = place(background(0.5), sprite, x0 + jump / 2, 180),
                        b = place(background(1), sprite, x0 + jump, 180);
            return row(what + " jumping " + std::to_string(jump) + " px", a.picture, m.picture, b.picture, &a, &m, &b);
        };
        auto const still = [](cv::Mat const& photo) { return [photo](double) { return photo; }; };
        cv::Mat const flat(360, 640, CV_32FC3, cv::Scalar(kBackground[0], kBackground[1], kBackground[2]));
        cv::Mat const street = view(leuven, 0, 0, 1), portrait = view(astronaut, 0, 0, 1);
        Sprite const disc{false, 48, {}}, furDisc{false, 64, fur}, square{false, 48, {}}, bigSquare{true, 120, {}};
        Sprite const flatSquare{true, 48, {}};

        for (double const d : {6.0, 20.0})
            if (!row("pan " + std::to_string(int(d)) + " px (photograph)", view(astronaut, 0, 0, 1),
                     view(astronaut, d / 2, d / 4, 1), view(astronaut, d, d / 2, 1)))
                return state.SkipWithError("an effect failed");
        row("zoom 6 % (photograph)", view(astronaut, 0, 0, 1), view(astronaut, 0, 0, 1.03), view(astronaut, 0, 0, 1.06));
        for (int const jump : {10, 40, 80, 120}) object("flat disc, flat background,", still(flat), disc, 200, jump);
        for (int const jump : {40, 80, 120, 160}) object("flat disc over the astronaut,", still(portrait), disc, 200, jump);
        for (int const jump : {40, 80, 120, 160}) object("flat disc over the street,", still(street), disc, 200, jump);
        for (int const jump : {40, 80, 120, 160}) object("fur disc over the street,", still(street), furDisc, 200, jump);
        for (int const jump : {40, 80, 120, 160}) object("fur disc over the astronaut,", still(portrait), furDisc, 200, jump);
        for (int const jump : {10, 40, 80, 120}) object("flat square over the astronaut,", still(portrait), flatSquare, 200, jump);
        for (int const jump : {40, 80, 120}) object("flat 120 px square over the street,", still(street), bigSquare, 200, jump);
        auto const panning = [&](double t) { return view(leuven, 16 * t, 4 * t, 1); };
        for (int const jump : {40, 80, 120}) object("flat disc, street panning 16 px,", panning, disc, 200, jump);
        for (int const gap : {2, 4, 8, 16})
            row("vtest.avi frames 100, " + std::to_string(100 + gap) + " (" + std::to_string(100 + gap / 2) + " held out)",
                clip[0], clip[std::size_t(gap / 2)], clip[std::size_t(gap)]);
    }
}

// ---- motion blur ----

// Motion Blur ML at its defaults (the flow towards the next frame, 24 samples over a 180 degree
// shutter centred on the frame) on frame 0 of (a, b) where an object moves and nothing else does,
// against the same warp along the true motion (the object's move on its pixels, none elsewhere):
//   inside: the mean error over the object's pixels against that reference, beside the unblurred
//   input's (how much blur there is to make);
//   beyond 4 px: of the pixels farther than 4 px from the object, the share changed by more than
//   2 code values, and the largest change.
cv::Mat trueBlur(cv::Mat const& in, cv::Mat const& mask, cv::Point2f move) {
    cv::Mat out = in.clone();
    constexpr int n = 24;
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            if (!mask.at<std::uint8_t>(y, x)) continue;
            cv::Vec3f sum(0, 0, 0);
            for (int i = 0; i < n; ++i) {
                float const k = 0.25f - 0.5f * float(i) / (n - 1);  // -(phase -1/4) - (1/2) i / (n - 1)
                cv::Mat patch;
                cv::getRectSubPix(in, cv::Size(1, 1), cv::Point2f(float(x) + k * move.x, float(y) + k * move.y), patch);
                sum += patch.at<cv::Vec3f>(0, 0);
            }
            out.at<cv::Vec3f>(y, x) = sum / float(n);
        }
    return out;
}

void BM_MotionBlurQuality(benchmark::State& state) {
    cv::Mat const astronaut = readPpm("astronaut"), leuven = readPpm("leuven"), baboon = readPpm("baboon");
    if (!have(state, astronaut, "astronaut") || !have(state, leuven, "leuven") || !have(state, baboon, "baboon")) return;
    static EffectRun blur("mlMotionBlur");
    if (!blur.instance) return state.SkipWithError("no learning effect");
    cv::Mat const fur = view(baboon, 0, 0, 1);
    for (auto _ : state) {
        std::printf("\nMotion Blur ML at its defaults against the blur along the true motion (0 .. 255)\n");
        std::printf("  %-44s %9s %9s %12s %9s\n", "motion", "inside", "unblurred", "beyond 4 px", "largest");
        auto const row = [&](std::string const& what, cv::Mat const& background, Sprite const& sprite, int jump) {
            Frame a = place(background, sprite, 200, 180), b = place(background, sprite, 200 + jump, 180);
            // The effects keep a frame's flow under its content: each case's first frame is made
            // its own in its first and last rows' first pixel.
            static int cases = 0;
            ++cases;
            for (int y : {0, a.picture.rows - 1}) a.picture.at<cv::Vec3f>(y, 0) = cv::Vec3f(0.01f * float(cases % 100), 0, 0);
            cv::Mat const out = blur.render({a.picture, b.picture}, 0);
            if (out.empty()) return false;
            cv::Mat const reference = trueBlur(a.picture, a.mask, cv::Point2f(float(jump), 0));
            cv::Mat far;
            cv::distanceTransform(255 - a.mask, far, cv::DIST_L2, 5);
            double inside = 0, before = 0, largest = 0;
            int n = 0, outside = 0, changed = 0;
            for (int y = 0; y < out.rows; ++y)
                for (int x = 0; x < out.cols; ++x) {
                    cv::Vec3f const p = out.at<cv::Vec3f>(y, x), q = reference.at<cv::Vec3f>(y, x), i = a.picture.at<cv::Vec3f>(y, x);
                    if (a.mask.at<std::uint8_t>(y, x)) {
                        inside += distance(p, q), before += distance(i, q), ++n;
                    } else if (far.at<float>(y, x) > 4) {
                        double d = 0;
                        for (int c = 0; c < 3; ++c) d = std::max(d, 255.0 * std::fabs(double(p[c] - i[c])));
                        ++outside, changed += d > 2, largest = std::max(largest, d);
                    }
                }
            std::printf("  %-44s %9.2f %9.2f %12.4f %9.1f\n", (what + " moving " + std::to_string(jump) + " px").c_str(),
                        inside / n, before / n, double(changed) / outside, largest);
            return true;
        };
        cv::Mat const flat(360, 640, CV_32FC3, cv::Scalar(kBackground[0], kBackground[1], kBackground[2]));
        Sprite const disc{false, 48, {}}, furDisc{false, 64, fur}, bigSquare{true, 120, {}};
        for (int const jump : {20, 40, 80})
            if (!row("flat disc, flat background,", flat, disc, jump)) return state.SkipWithError("the effect failed");
        row("flat 120 px square, flat background,", flat, bigSquare, 80);
        for (int const jump : {20, 40}) row("flat disc over the astronaut,", view(astronaut, 0, 0, 1), disc, jump);
        for (int const jump : {20, 40}) row("flat disc over the street,", view(leuven, 0, 0, 1), disc, jump);
        for (int const jump : {20, 40}) row("fur disc over the street,", view(leuven, 0, 0, 1), furDisc, jump);
    }
}

// ---- clean footage and plates, through the effects ----

void BM_DenoisePhotographs(benchmark::State& state) {
    struct Photo {
        char const* name;
        cv::Mat clean;
    };
    std::vector<Photo> photos;
    for (char const* name : {"astronaut", "coffee", "chelsea", "motorcycle", "baboon"}) {
        photos.push_back({std::string(name) == "baboon" ? "baboon (fur)" : name, readPpm(name)});
        if (!have(state, photos.back().clean, name)) return;
    }
    static EffectRun denoise("mlDenoise");
    if (!denoise.instance) return state.SkipWithError("no learning effect");
    for (auto _ : state) {
        std::printf("\nDeNoise ML, photograph by photograph: RMSE of R, G, B against the clean picture (clean: within\n"
                    "0.001 of it asked; noisy: below the input's)\n");
        std::printf("  %-14s %6s %9s %9s %9s  %s\n", "photograph", "sigma", "before", "Light", "Strong", "");
        for (Photo const& photo : photos)
            for (double const sigma : {0.0, 0.01, 0.02, 0.04, 0.08}) {
                cv::Mat noisy = photo.clean.clone();
                std::mt19937 rng(13);
                std::normal_distribution<float> noise(0.0f, float(sigma));
                if (sigma > 0)
                    for (auto it = noisy.begin<cv::Vec3f>(); it != noisy.end<cv::Vec3f>(); ++it)
                        for (int c = 0; c < 3; ++c) (*it)[c] += noise(rng);
                auto const rmse = [&](cv::Mat const& m) {
                    cv::Mat d = m - photo.clean;
                    cv::Scalar const s = cv::mean(d.mul(d));
                    return std::sqrt((s[0] + s[1] + s[2]) / 3);
                };
                double after[2];
                for (int model = 0; model < 2; ++model) {
                    denoise.set("modelNum", std::int32_t(model));
                    cv::Mat const out = denoise.render({noisy}, 0);
                    if (out.empty()) return state.SkipWithError("the effect failed");
                    after[model] = rmse(out);
                }
                double const before = rmse(noisy);
                bool const met = sigma == 0 ? std::max(after[0], after[1]) <= before + 0.001 : std::max(after[0], after[1]) < before;
                std::printf("  %-14s %6.3f %9.5f %9.5f %9.5f  %s\n", photo.name, sigma, before, after[0], after[1],
                            met ? "met" : "NOT MET");
            }
    }
}

void BM_PlateQuality(benchmark::State& state) {
    cv::Mat const plate = fxx::test::streetWithPlate(), street = cv::imread(fxx::test::kStreetPhoto, cv::IMREAD_COLOR);
    if (plate.empty() || street.empty()) return state.SkipWithError("opencv-doc's leuvenA.jpg is missing");
    cv::CascadeClassifier cascade("/usr/share/opencv4/haarcascades/haarcascade_russian_plate_number.xml");
    if (cascade.empty()) return state.SkipWithError("opencv-data's plate cascade is missing");
    static EffectRun effect("licensePlateML");
    if (!effect.instance) return state.SkipWithError("no learning effect");
    // The View menu (host identifier 99) at the output "matte".
    auto* driver = dynamic_cast<SLX_FxxEffect*>(effect.instance->object().get())->driver();
    effect.instance->parameters().setConstant(99, std::int32_t(driver->outputs.at(ID("matte")).index));
    for (auto _ : state) {
        std::printf("\nLicense Plate ML's matte on the boxes OpenCV's plate cascade finds called on its own\n");
        std::printf("  %-34s %-22s %12s %14s\n", "picture", "cascade's box", "matte there", "largest away");
        for (auto const& [what, bgr] : {std::pair<char const*, cv::Mat>{"street with a 260 x 56 plate", plate},
                                        std::pair<char const*, cv::Mat>{"street alone", street}}) {
            cv::Mat grey, rgb;
            cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
            std::vector<cv::Rect> boxes;
            cascade.detectMultiScale(grey, boxes);
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
            rgb.convertTo(rgb, CV_32FC3, 1.0 / 255);
            cv::Mat const matte = effect.render({rgb}, 0);
            if (matte.empty()) return state.SkipWithError("the effect failed");
            double away = 0;
            for (int y = 0; y < matte.rows; ++y)
                for (int x = 0; x < matte.cols; ++x) {
                    if (!fxx::test::nearAny(boxes, x, y)) away = std::max(away, double(matte.at<cv::Vec3f>(y, x)[0]));
                }
            if (boxes.empty()) std::printf("  %-34s %-22s %12s %14.3f\n", what, "none", "", away);
            for (cv::Rect const& r : boxes) {
                cv::Rect const middle(r.x + r.width / 4, r.y + r.height / 4, r.width / 2, r.height / 2);
                std::string const box = std::to_string(r.width) + " x " + std::to_string(r.height) + " at " + std::to_string(r.x) +
                                        ", " + std::to_string(r.y);
                std::printf("  %-34s %-22s %12.3f %14.3f\n", what, box.c_str(), cv::mean(matte(middle))[0], away);
            }
        }
    }
}

// ---- 4K timings ----

struct Uhd {
    cv::Mat clean, noisy, panned;  // float RGBA 3840 x 2160
    Uhd() {
        cv::Mat const photo = readPpm("motorcycle");
        if (photo.empty()) return;
        cv::Mat big;
        cv::resize(photo, big, cv::Size(3840, 2160), 0, 0, cv::INTER_CUBIC);
        clean = rgbaOf(big);
        noisy = clean.clone();
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        for (auto it = noisy.begin<cv::Vec4f>(); it != noisy.end<cv::Vec4f>(); ++it)
            for (int c = 0; c < 3; ++c) (*it)[c] += noise(rng);
        cv::Mat const shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, 6);
        cv::warpAffine(clean, panned, shift, clean.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    }
};
Uhd& uhd() {
    static Uhd u;
    return u;
}

void BM_FrameCopy(benchmark::State& state) {
    if (!have(state, uhd().clean, "motorcycle")) return;
    cv::Mat out(uhd().clean.size(), CV_32FC4);
    for (auto _ : state) {
        uhd().clean.copyTo(out);
        benchmark::DoNotOptimize(out.data);
    }
}

void timedCall(benchmark::State& state, ML::Plugin::Target target, std::vector<cv::Mat> const& frames, int model,
               int channels, double position) {
    if (!have(state, uhd().clean, "motorcycle")) return;
    static std::map<int, Call*> calls;
    Call*& call = calls[target];
    if (!call) call = new Call(target);
    call->serve(frames);
    for (auto _ : state)
        if (call->run(model, channels, position).empty()) return state.SkipWithError("the library failed");
}
void BM_Depth(benchmark::State& state) {
    timedCall(state, ML::Plugin::kTarget_Depth, {uhd().clean}, 0, 1, 0);
}
void BM_DenoiseLight(benchmark::State& state) {
    timedCall(state, ML::Plugin::kTarget_Denoise, {uhd().noisy}, 0, 4, 0);
}
void BM_DenoiseStrong(benchmark::State& state) {
    timedCall(state, ML::Plugin::kTarget_Denoise, {uhd().noisy}, 1, 4, 0);
}
void BM_Interpolation(benchmark::State& state) {
    timedCall(state, ML::Plugin::kTarget_Interpolation, {uhd().clean, uhd().panned}, 0, 4, 0.5);
}

}  // namespace

BENCHMARK(BM_DepthQuality)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DenoiseQuality)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InterpolationQuality)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MotionBlurQuality)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DenoisePhotographs)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlateQuality)->Iterations(1)->Unit(benchmark::kSecond);
#define UHD_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
UHD_BENCH(BM_FrameCopy);
UHD_BENCH(BM_Depth);
UHD_BENCH(BM_DenoiseLight);
UHD_BENCH(BM_DenoiseStrong);
UHD_BENCH(BM_Interpolation);

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    // Private user folders for the effects' preferences and log.
    char folder[] = "/tmp/fxx-learning-bench-XXXXXX";
    if (mkdtemp(folder)) {
        std::string const f = folder;
        setenv("HOME", f.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (f + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", f.c_str(), 1);
        setenv("XDG_DATA_HOME", (f + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (f + "/state").c_str(), 1);
    }
    uhd();  // the 4K pictures are made before the first timing
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (4K float RGBA, %d threads):\n", threads);
    peerbench::printLimit(reporter, "depth vs a frame copy", "BM_Depth", "BM_FrameCopy", 10.0);
    std::string const suffix = "/process_time/real_time";
    for (char const* model : {"BM_DenoiseLight", "BM_DenoiseStrong"}) {
        double const ms = reporter.time(model, suffix);
        if (ms >= 0) std::printf("  %-40s %8.1f ms  target <= 1000 ms: %s\n", model, ms, ms <= 1000 ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
