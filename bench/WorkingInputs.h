#pragma once
// What the effects bench renders each effect on, shared with the test that renders its working
// rows through the service program (tests/service/WorkingRows_test.cpp), so that both see the
// same kind of frame at the same frame number and setting:
//
//   - the working table (effects_bench_working.inc): for each effect whose defaults do little or
//     need a picture of their own, the setting (as `fxservice --set` takes it), the buttons
//     pressed (as `--press` takes them) and the input it works on;
//   - the clips: frames that differ. A clip's frame n is picture n mod kSlots of its kind (the test
//     card moved a few pixels from slot to slot: a moving clip) with its first two pixels of its
//     top and bottom rows stamped with the clip's serial and n, so that no two frames of a run are
//     the same picture and nothing an effect keeps of a frame, by its number or by its pixels,
//     serves another; the layers (a transition's incoming clip, a composite's background, a
//     matte), bound to every image parameter but a few (bindsLayer), are the card mirrored,
//     moving the other way;
//   - the frames timed: a filter from kFirstFrame on (past frame 0, where a retimer reads source
//     frame 0 at every speed and a shake has not moved), a transition from the middle of
//     kTransitionFrames on; each render a frame after the last.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchAudio.h"
#include "host/fxservice/FramePixels.h"
#include "host/fxservice/TestCard.h"
#include "platform/iosurface/IOSurface.h"

namespace benchinputs {

// The picture an effect works on.
enum class Input {
    Card,         // the test card, moving
    GreenScreen,  // a subject (the card in a soft-edged ellipse, green spill about it) before a lit green screen
    Noisy,        // the card with Gaussian noise of deviation 12 of 255, its own in each slot
    Face,         // a photograph of a face (scikit-image's astronaut) on grey, moving
    Plate,        // the card with a licence plate on it (dark glyphs on a light rectangle)
    AlphaEdge,    // the card cut to a soft-edged ellipse, transparent about it: a keyed foreground
};

// One effect's working row: `settings` and `presses` are ';'-separated texts as `--set` and
// `--press` take them; in settings "{frame}" stands for the frame rendered, "{audio}" for a file
// of music (bench/BenchAudio.h) and "{map}" for an ST map's file. `defaultsWork`: no row of its
// own, the defaults on the moving clip are the working row (the test checks the defaults' picture
// against the input).
struct Working {
    char const* id;
    char const* settings;
    char const* presses;
    Input input;
    bool defaultsWork = false;
};
inline Working const kWorking[] = {
#include "bench/effects_bench_working.inc"
};

inline Working const* workingOf(std::string_view id) {
    for (Working const& w : kWorking)
        if (id == w.id) return &w;
    return nullptr;
}

// Whether a render binds the layers' clip to the effect's image parameter: every one but those
// whose picture only takes from what the effect shows (a flare's occluder, a keyer's holdout and
// garbage mattes) and the channel sources of Harris Shutter, which then offsets the moving clip
// itself.
inline bool bindsLayer(std::string_view effect, std::string_view parameter) {
    struct Unbound {
        char const* effect;
        char const* parameter;
    };
    static Unbound const unbound[] = {
        {"lensFlare", "occlusion.source"},   {"corvaleStudio", "holdout.holdoutMatte"},
        {"corvaleStudio", "garbage.garbageMatte"}, {"harrisShutter", "red.source"},
        {"harrisShutter", "green.source"},   {"harrisShutter", "blue.source"},
    };
    for (Unbound const& u : unbound)
        if (effect == u.effect && parameter == u.parameter) return false;
    return true;
}

// The pictures of a clip's kind, picture n mod kSlots at frame n.
constexpr int kSlots = 3;
// A filter's first timed frame.
constexpr std::int64_t kFirstFrame = 8;
// A transition's duration; its first timed frame is the middle one.
constexpr std::int64_t kTransitionFrames = std::int64_t(1) << 20;
// The frames a run of one effect renders before it starts again from its first (a new clip).
constexpr std::int64_t kRunFrames = 4096;

inline std::vector<std::string> parts(std::string_view text, char separator = ';') {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The files a setting may name.
struct Files {
    std::string audio, map;
};

// The setting with its placeholders filled in.
inline std::string expanded(std::string text, std::int64_t frame, Files const& files) {
    auto replace = [&](std::string const& what, std::string const& with) {
        for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
    };
    replace("{frame}", std::to_string(frame));
    replace("{audio}", files.audio);
    replace("{map}", files.map);
    return text;
}

// A picture as premultiplied float R, G, B, A rows, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<float> pixels;
    Picture(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4, 0.0f) {}
    float* at(int x, int y) { return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    float const* at(int x, int y) const {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

inline Picture card(int width, int height) {
    Picture p(width, height);
    IOSurfaceRef const surface = fxservice::testCard(kCVPixelFormatType_128RGBAFloat, width, height);
    fxservice::FrameRows const rows(surface, false);
    for (int y = 0; y < height; ++y) rows.premultipliedFloat(y, p.at(0, y));
    return p;
}

// The slot's move from the picture at rest, in pixels (about 0.4 % of the width and height a slot).
inline cv::Point shiftOf(int slot, int width, int height) {
    return {slot * std::max(2, width / 240), slot * std::max(1, height / 360)};
}

// `base` moved by `by` (what leaves one edge enters at the other).
inline Picture moved(Picture const& base, cv::Point by, bool mirrored = false) {
    Picture p(base.width, base.height);
    for (int y = 0; y < base.height; ++y) {
        int const sy = ((y - by.y) % base.height + base.height) % base.height;
        for (int x = 0; x < base.width; ++x) {
            int sx = ((x - by.x) % base.width + base.width) % base.width;
            if (mirrored) sx = base.width - 1 - sx;
            std::memcpy(p.at(x, y), base.at(sx, sy), 4 * sizeof(float));
        }
    }
    return p;
}

// How much of an ellipse of soft edge about the centre (moved by `by`) covers the pixel: 1 inside,
// 0 outside, a ramp of 8 % of the radius between.
inline float ellipseCover(int x, int y, int width, int height, cv::Point by) {
    float const cx = 0.5f * float(width) + float(by.x), cy = 0.5f * float(height) + float(by.y);
    float const dx = (float(x) - cx) / (0.36f * float(width)), dy = (float(y) - cy) / (0.40f * float(height));
    float const d = std::sqrt(dx * dx + dy * dy), edge = 0.04f;
    return std::clamp((1.0f + edge - d) / (2.0f * edge), 0.0f, 1.0f);
}

inline Picture greenScreen(Picture const& subject, cv::Point by) {
    Picture p(subject.width, subject.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            float const inside = ellipseCover(x, y, p.width, p.height, by);
            float const dx = (float(x) / float(p.width) - 0.5f) * 2.0f, dy = (float(y) / float(p.height) - 0.5f) * 2.0f;
            float const light = 0.9f + 0.1f * std::cos(3.0f * dx) * std::cos(2.0f * dy);
            float const screen[3] = {0.12f * light, 0.72f * light, 0.20f * light};
            float const spill = inside > 0.0f && inside < 1.0f ? 0.15f : 0.0f;
            float* o = p.at(x, y);
            float const* s = subject.at(x, y);
            for (int c = 0; c < 3; ++c) o[c] = screen[c] + (s[c] - screen[c]) * inside;
            o[1] += spill * (1.0f - inside);
            o[3] = 1.0f;
        }
    return p;
}

inline Picture cutOut(Picture const& subject, cv::Point by) {
    Picture p(subject.width, subject.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            float const a = ellipseCover(x, y, p.width, p.height, by);
            for (int c = 0; c < 4; ++c) p.at(x, y)[c] = subject.at(x, y)[c] * a;
        }
    return p;
}

inline void addNoise(Picture& p, int seed) {
    cv::Mat noise(p.height, p.width, CV_32FC3);
    cv::RNG(std::uint64_t(seed)).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12.0 / 255.0));
    for (int y = 0; y < p.height; ++y) {
        float const* n = noise.ptr<float>(y);
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) p.at(x, y)[c] = std::clamp(p.at(x, y)[c] + n[3 * x + c], 0.0f, 1.0f);
    }
}

// An 8-bit B, G, R picture into the picture's pixels (opaque).
inline void fromBgr(cv::Mat const& bgr, Picture& p) {
    for (int y = 0; y < p.height; ++y) {
        cv::Vec3b const* q = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < p.width; ++x) {
            float* o = p.at(x, y);
            o[0] = q[x][2] / 255.0f, o[1] = q[x][1] / 255.0f, o[2] = q[x][0] / 255.0f, o[3] = 1.0f;
        }
    }
}

// Where Face takes its photograph (Debian's python3-skimage).
inline std::string const kFacePhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The photograph fitted to the frame's height on mid grey, moved by `by`; nothing without the file.
inline std::optional<Picture> face(int width, int height, cv::Point by) {
    cv::Mat const photo = cv::imread(kFacePhoto, cv::IMREAD_COLOR);
    if (photo.empty()) return std::nullopt;
    int const side = std::min(width, height);
    cv::Mat fitted;
    cv::resize(photo, fitted, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Rect const place((width - side) / 2 + by.x, (height - side) / 2 + by.y, side, side);
    cv::Rect const inside = place & cv::Rect(0, 0, width, height);
    fitted(cv::Rect(inside.x - place.x, inside.y - place.y, inside.width, inside.height)).copyTo(frame(inside));
    Picture p(width, height);
    fromBgr(frame, p);
    return p;
}

// The card with a plate on it, moved by `by`: a light rectangle, a dark border and six glyphs.
inline Picture plate(Picture const& card, cv::Point by) {
    cv::Mat bgr(card.height, card.width, CV_8UC3);
    for (int y = 0; y < card.height; ++y)
        for (int x = 0; x < card.width; ++x) {
            float const* s = card.at(x, y);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<std::uint8_t>(s[2] * 255.0f),
                                                cv::saturate_cast<std::uint8_t>(s[1] * 255.0f),
                                                cv::saturate_cast<std::uint8_t>(s[0] * 255.0f));
        }
    int const w = card.width * 2 / 3, h = w * 46 / 213;
    cv::Rect const r((card.width - w) / 2 + by.x, card.height / 2 - h / 2 + by.y, w, h);
    cv::rectangle(bgr, r, cv::Scalar(235, 235, 235), cv::FILLED);
    cv::rectangle(bgr, r, cv::Scalar(20, 20, 20), std::max(1, h / 23));
    double const scale = 1.28 * w / 213.0;
    cv::putText(bgr, "A123BC", cv::Point(r.x + w * 6 / 213, r.y + h - h * 8 / 46), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(10, 10, 10), std::max(1, int(std::lround(2 * scale))));
    Picture p(card.width, card.height);
    fromBgr(bgr, p);
    return p;
}

// The picture of slot `slot` of a clip of the kind (`layer`: the layers' clip, the card mirrored),
// or nothing when what it is made from is missing (the face's photograph).
inline std::optional<Picture> slotPicture(Input kind, bool layer, int slot, int width, int height) {
    Picture const base = card(width, height);
    cv::Point const by = shiftOf(slot, width, height);
    if (layer) return moved(base, cv::Point(-by.x, by.y), true);
    switch (kind) {
    case Input::Card: return moved(base, by);
    case Input::GreenScreen: return greenScreen(moved(base, by), by);
    case Input::Noisy: {
        Picture p = moved(base, by);
        addNoise(p, 12 + slot);
        return p;
    }
    case Input::Face: return face(width, height, by);
    case Input::Plate: return plate(moved(base, by), by);
    case Input::AlphaEdge: return cutOut(moved(base, by), by);
    }
    return std::nullopt;
}

inline IOSurfaceRef surfaceOf(Picture const& p, OSType format) {
    IOSurfaceRef const out = IOSurfaceCreate({std::size_t(p.width), std::size_t(p.height), format});
    if (!out) return out;
    fxservice::FrameRows const rows(out, true);
    for (int y = 0; y < p.height; ++y) rows.setPremultipliedFloat(y, p.at(0, y));
    return out;
}

// Writes the clip's serial and the frame into the picture's first two pixels of its top and
// bottom rows (opaque; 8-bit codes, exact in every format): whatever part of a frame a cache keys
// by, its first row and its corners hold them.
inline void stamp(IOSurfaceRef const& surface, std::uint32_t serial, std::int64_t frame) {
    std::uint8_t const code[2][3] = {{std::uint8_t(frame), std::uint8_t(frame >> 8), std::uint8_t(frame >> 16)},
                                     {std::uint8_t(serial), std::uint8_t(serial >> 8), std::uint8_t(frame >> 24)}};
    IOSurfaceLock(surface, 0, nullptr);
    auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface));
    std::size_t const rowBytes = IOSurfaceGetBytesPerRow(surface), height = IOSurfaceGetHeight(surface);
    bool const floats = IOSurfaceGetPixelFormat(surface) == kCVPixelFormatType_128RGBAFloat;
    for (std::size_t y : {std::size_t(0), height - 1})
        for (int x = 0; x < 2; ++x) {
            std::uint8_t* p = base + y * rowBytes + std::size_t(x) * IOSurfaceGetBytesPerElement(surface);
            if (floats) {
                float const v[4] = {code[x][0] / 255.0f, code[x][1] / 255.0f, code[x][2] / 255.0f, 1.0f};
                std::memcpy(p, v, sizeof v);
            } else {
                // 'BGRA' pixels are the bytes A, R, G, B.
                p[0] = 255, p[1] = code[x][0], p[2] = code[x][1], p[3] = code[x][2];
            }
        }
    IOSurfaceUnlock(surface, 0, nullptr);
}

// A lens's ST map: red the source column and green the source row (1 at the top) as fractions of
// the frame, of a barrel distortion of 6 % at the corners; float, opaque.
inline Picture stMap(int width, int height) {
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double const u = (x + 0.5) / width - 0.5, v = (y + 0.5) / height - 0.5;
            double const k = 1.0 + 0.12 * (u * u + v * v);
            float* o = p.at(x, y);
            o[0] = float(0.5 + u * k), o[1] = float(0.5 - v * k), o[2] = 0.0f, o[3] = 1.0f;
        }
    return p;
}

}  // namespace benchinputs
