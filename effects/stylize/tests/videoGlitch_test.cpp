// "videoGlitch": the event timing seen through the frames a stage changes (a start every interval,
// the duration, start at 0), the flicker against its definition in double precision, the shift's
// rows as shifted copies of source rows (every edge mode), the shift pattern the same in tiles,
// the block damage drawn on the threads as on one, the background colour, the UI rules, and the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "effects/stylize/MosquitoPatterns.h"
#include "effects/stylize/tests/GlitchReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::videoGlitch_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<char const*, Value>>;

Size const kFrame{64, 48};
Box const kAll(0, 0, 64, 48);

// Only the named groups on; every random variation off unless set.
Settings only(std::initializer_list<char const*> groups) {
    Settings s = {{"enableBlockDamage", Value(false)}, {"enableShift", Value(false)}, {"enableShake", Value(false)},
                  {"enableFlicker", Value(false)},     {"intensityRandomness", Value(0.0f)}};
    for (char const* g : groups) {
        std::string const name = g;
        char const* const enable = name == "shift"         ? "enableShift"
                                   : name == "shake"       ? "enableShake"
                                   : name == "blockDamage" ? "enableBlockDamage"
                                                           : "enableFlicker";
        for (auto& [id, v] : s)
            if (std::string(id) == enable) v = Value(true);
    }
    return s;
}

test::Result glitch(Settings const& s, ImagePtr const& input, double frame = 0, double duration = 60,
                    Request r = Request::whole(kFrame)) {
    Harness h("videoGlitch");
    for (auto const& [id, v] : s) h.param(id, v);
    h.input("input", input);
    r.time = frame;
    r.duration = duration;
    r.frameRate = 25;
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// A straight opaque picture whose every pixel differs from its neighbours.
ImagePtr source() {
    ImagePtr image = test::flat(kAll, Pixel{0, 0, 0, 1}, Image::ALPHA_STRAIGHT);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = 0.05f + 0.9f * float(x) / kFrame.width;
            p[1] = 0.1f + 0.8f * float(y) / kFrame.height;
            p[2] = 0.5f + 0.4f * std::sin(0.7f * float(x) + 1.3f * float(y));
            p[3] = 1;
        }
    return image;
}

bool same(Image const& a, Image const& b) { return test::maxDifference(a, b, kAll) == 0.0; }

// The picture with its rows at decreasing addresses (as the host's tiles are read in place), its
// memory held by `store`.
ImagePtr upsideDownInMemory(Image const& picture, ImagePtr& store) {
    store = new Image(picture.descriptor());
    int const h = picture.dodHeight();
    std::size_t const row = std::size_t(picture.dodWidth()) * std::size_t(picture.pixelBytes);
    for (int y = 0; y < h; ++y)
        std::memcpy(store->data + std::ptrdiff_t(h - 1 - y) * store->rowBytes, picture.row<std::uint8_t>(picture.dod.y0 + y), row);
    return new Image(picture.descriptor(), store->data + std::ptrdiff_t(h - 1) * store->rowBytes, -store->rowBytes);
}

TEST(VideoGlitch, EventsStartEveryIntervalAndLastItsDuration) {
    // Interval 20, duration 35 %, no randomness: events at 0, 20, 40 lasting round(20 x 0.35) = 7
    // frames, active on frames n to n + 7. Flicker at full strength throughout an event shows them.
    ImagePtr const input = source();
    Settings s = only({"flicker"});
    s.insert(s.end(), {{"intervalRandomness", Value(0.0f)}, {"durationRandomness", Value(0.0f)},
                       {"glitchInterval", Value(20.0f)}, {"glitchDuration", Value(35.0f)},
                       {"flicker.minimumIntensity", Value(100.0f)}, {"glitchIntensity", Value(100.0f)},
                       {"flicker.intensity", Value(100.0f)}, {"flicker.intensityRandomness", Value(0.0f)}});
    for (int f = 0; f < 50; ++f) {
        bool const active = f % 20 <= 7;
        test::Result const r = glitch(s, input, f, 60);
        ASSERT_TRUE(r.ok && r.image) << f;
        EXPECT_EQ(!same(*r.image, *input), active) << f;
    }
    // Without "Start at 0" frame 0 still starts one (no randomness: every multiple of the interval).
    s.push_back({"startAtZero", Value(false)});
    EXPECT_FALSE(same(*glitch(s, input, 3, 60).image, *input));
    // "Intensity Threshold" at 0 never triggers: the intensity never rises from below 0.
    s.push_back({"triggerMode", Value(std::int32_t(1))});
    s.push_back({"triggerThreshold", Value(0.0f)});
    for (int f : {0, 3, 21}) EXPECT_TRUE(same(*glitch(s, input, f, 60).image, *input)) << f;
}

TEST(VideoGlitch, FlickerFollowsItsDefinition) {
    // Envelope 1 (full intensity, minimum 100), no randomness: b = 1.0 x 0.8, z = -0.5 x 0.75.
    ImagePtr const input = source();
    Settings s = only({"flicker"});
    s.insert(s.end(), {{"flicker.minimumIntensity", Value(100.0f)}, {"glitchIntensity", Value(100.0f)},
                       {"flicker.intensity", Value(100.0f)}, {"flicker.intensityRandomness", Value(0.0f)},
                       {"flicker.brightnessRandomness", Value(0.0f)}, {"flicker.saturationRandomness", Value(0.0f)}});
    double const b = 0.8, z = -0.375, factor = (b + 1.01) / (1.01 - b);
    // The flicker of `under` against the formula.
    auto const check = [&](Image const& got, Image const& under) {
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const p = test::pixelAt(under, x, y);
                double c[3] = {p.r * factor, p.g * factor, p.b * factor};
                int order[3] = {0, 1, 2};
                std::sort(order, order + 3, [&](int i, int j) { return c[i] < c[j]; });
                double const mn = c[order[0]], mid = c[order[1]], mx = c[order[2]];
                Pixel const q = test::pixelAt(got, x, y);
                EXPECT_EQ(q.a, p.a);
                if (!(mx > 0.00001) || !((mx - mn) / mx > 0.00001)) {  // only brightened
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs((&q.r)[k] - c[k]) / std::max(1.0, c[k]));
                    continue;
                }
                double const sat = (mx - mn) / mx, mf = (mid - mn) / (mx - mn), newSat = std::clamp(sat + z, 0.0, 1.0);
                double const newMin = mx - mx * newSat;
                c[order[0]] = newMin;
                c[order[1]] = mx * mf - (mf - 1) * newMin;
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs((&q.r)[k] - c[k]) / std::max(1.0, c[k]));
            }
        EXPECT_LT(worst, 1e-5);
    };
    test::Result const r = glitch(s, input, 2, 60);
    ASSERT_TRUE(r.ok && r.image);
    check(*r.image, *input);
    // After the shake (which flickers the rows of its last step as it writes them): the flicker
    // of the shaken frame, with and without motion blur.
    for (int blur : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "after the shake, blur " << blur);
        Settings t = s;
        t.insert(t.end(), {{"enableShake", Value(true)}, {"shake.intensity", Value(100.0f)},
                           {"shake.minimumIntensity", Value(100.0f)}, {"shake.intensityRandomness", Value(0.0f)},
                           {"shake.amount", Value(30.0f)}, {"shake.rgbSplit", Value(70.0f)},
                           {"shake.motionBlur", Value(std::int32_t(blur))}});
        test::Result const both = glitch(t, input, 2, 60);
        t.push_back({"enableFlicker", Value(false)});
        test::Result const shaken = glitch(t, input, 2, 60);
        ASSERT_TRUE(both.ok && both.image && shaken.ok && shaken.image);
        EXPECT_FALSE(same(*shaken.image, *input));
        check(*both.image, *shaken.image);
    }
    // No brightness and no saturation: nothing changes.
    s.push_back({"flicker.brightness", Value(0.0f)});
    s.push_back({"flicker.saturation", Value(0.0f)});
    EXPECT_TRUE(same(*glitch(s, input, 2, 60).image, *input));
}

// Where row y of the output came from: a source row and a shift such that every pixel is the
// source's at (x + shift) resolved by the edge mode, alpha possibly reduced; -1 when none fits.
int sourceRowOf(Image const& out, Image const& in, int y, int mode, int& shift) {
    auto resolve = [&](int v) -> int {
        int const w = kFrame.width;
        if (v >= 0 && v < w) return v;
        switch (mode) {
        case 0: return -1;
        case 1: return ((v % w) + w) % w;
        case 2: {
            int const period = 2 * w - 2, t = ((v % period) + period) % period;
            return t < w ? t : period - t;
        }
        default: return std::clamp(v, 0, w - 1);
        }
    };
    for (int sy = 0; sy < kFrame.height; ++sy)
        for (int k = -3 * kFrame.width; k <= 3 * kFrame.width; ++k) {
            bool fits = true;
            for (int x = 0; x < kFrame.width && fits; ++x) {
                Pixel const got = test::pixelAt(out, x, y);
                int const sx = resolve(x + k);
                Pixel const want = sx < 0 ? Pixel{0, 0, 0, 0} : test::pixelAt(in, sx, sy);
                fits = got.r == want.r && got.g == want.g && got.b == want.b;
            }
            if (fits) {
                shift = k;
                return sy;
            }
        }
    return -1;
}

TEST(VideoGlitch, ShiftedRowsAreShiftedSourceRows) {
    ImagePtr const input = source();
    for (std::int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        Settings s = only({"shift"});
        s.insert(s.end(), {{"shift.minimumIntensity", Value(100.0f)}, {"glitchIntensity", Value(100.0f)},
                           {"shift.intensity", Value(100.0f)}, {"shift.intensityRandomness", Value(0.0f)},
                           {"shift.density", Value(60.0f)}, {"shift.amount", Value(150.0f)}, {"shift.skew", Value(40.0f)},
                           {"shift.lineDuplication", Value(100.0f)}, {"shift.lineDrop", Value(50.0f)},
                           {"edgeHandling", Value(mode)}});
        test::Result const r = glitch(s, input, 1, 60);
        ASSERT_TRUE(r.ok && r.image);
        int shifted = 0, repeated = 0;
        for (int y = 0; y < kFrame.height; ++y) {
            int shift = 0;
            int const from = sourceRowOf(*r.image, *input, y, mode, shift);
            ASSERT_GE(from, 0) << "row " << y;
            EXPECT_LE(from, y);
            shifted += shift != 0;
            repeated += from != y;
            // Only even rows are ever made partly transparent.
            float const a = test::pixelAt(*r.image, 20, y).a;
            if (y % 2 == 1 || a == 1.0f) continue;
            EXPECT_NEAR(a, 0.5f, 1e-6) << "row " << y;
        }
        EXPECT_GT(shifted, 0);
        EXPECT_GT(repeated, 0);
    }
}

TEST(VideoGlitch, TheShiftPatternIsTheSameInTiles) {
    ImagePtr const input = source();
    Settings s = only({"shift", "flicker"});
    s.insert(s.end(), {{"shift.minimumIntensity", Value(100.0f)}, {"glitchIntensity", Value(90.0f)},
                       {"shift.intensity", Value(100.0f)}, {"shift.lineDuplication", Value(100.0f)},
                       {"flicker.minimumIntensity", Value(80.0f)}});
    test::Result const whole = glitch(s, input, 3, 60);
    ASSERT_TRUE(whole.image);
    for (Box const tile : {Box(0, 0, 64, 20), Box(0, 20, 64, 48), Box(10, 7, 50, 31)}) {
        test::Result const part = glitch(s, input, 3, 60, Request::tile(kFrame, tile));
        ASSERT_TRUE(part.image);
        EXPECT_EQ(part.image->dod, tile);
        EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile), 0.0);
    }
}

// A group at full strength on the frames of its events (envelope 1), events every 20 frames
// lasting 7, no randomness anywhere.
Settings fullStrength(char const* group) {
    Settings s = only({group});
    std::string const g = group;
    s.insert(s.end(), {{"intervalRandomness", Value(0.0f)}, {"durationRandomness", Value(0.0f)},
                       {"glitchIntensity", Value(100.0f)}});
    // The settings hold names by pointer: the group's names live as long as the program.
    static std::set<std::string> names;
    auto name = [&](char const* what) { return names.insert(g + what).first->c_str(); };
    s.insert(s.end(), {{name(".intensity"), Value(100.0f)}, {name(".minimumIntensity"), Value(100.0f)},
                       {name(".intensityRandomness"), Value(0.0f)}});
    return s;
}

// The shake at envelope 1 against its mapping written out again in double precision: every edge
// mode, a split, skew and rotation; points within 1e-3 of a pixel boundary are not compared.
TEST(VideoGlitch, ShakeFollowsItsDefinition) {
    ImagePtr const input = source();
    glitch_reference::ShakeSettings k;
    k.amount = 0.3, k.x = 0.5, k.y = 0.6, k.split = 0.7, k.skew = 0.2, k.rotate = 0.15;
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        Settings s = fullStrength("shake");
        s.insert(s.end(), {{"shake.amount", Value(30.0f)}, {"shake.x", Value(50.0f)}, {"shake.y", Value(60.0f)},
                           {"shake.rgbSplit", Value(70.0f)}, {"shake.skew", Value(20.0f)}, {"shake.rotate", Value(15.0f)},
                           {"edgeHandling", Value(std::int32_t(mode))}});
        test::Result const r = glitch(s, input, 2, 60);
        ASSERT_TRUE(r.ok && r.image);
        // Rows at decreasing addresses read the same pixels (the vector rows too).
        ImagePtr store;
        test::Result const flipped = glitch(s, upsideDownInMemory(*input, store), 2, 60);
        ASSERT_TRUE(flipped.ok && flipped.image);
        EXPECT_TRUE(same(*flipped.image, *r.image));
        std::vector<char> ambiguous;
        std::vector<double> const want = glitch_reference::shaken(
            *input, k, 1.0, kFrame.width, kFrame.height, 1, mode, ambiguous);
        int compared = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const got = test::pixelAt(*r.image, x, y);
                for (int c = 0; c < 4; ++c) {
                    std::size_t const at = (std::size_t(y) * kFrame.width + std::size_t(x)) * 4 + std::size_t(c);
                    if (ambiguous[at]) continue;
                    ++compared;
                    ASSERT_NEAR((&got.r)[c], want[at], 1e-6) << x << "," << y << " channel " << c;
                }
            }
        EXPECT_GT(compared, kFrame.width * kFrame.height * 4 * 9 / 10);
    }
}

// "Smooth" motion blur (a step of 8 pixels) over a vertical jolt of 19.5 pixels takes 3 steps:
// the average of the picture moved by 1/3, 2/3 and all of it. "Off" takes the last alone.
TEST(VideoGlitch, SmoothShakeOverTwentyPixelsTakesThreeSteps) {
    ImagePtr const input = source();
    // The common jolt's vertical draw of the event at frame 0 (seed bytes 0).
    double const R = PhiloxRandFloatBipolar(glitch_reference::counter(0, 0, 0xd, 0x20));
    ASSERT_GT(std::fabs(R), 0.05);
    // dy = R x y x A, A = H x amount x 0.5 at envelope 1 and y = 0.4.
    double const amount = 19.5 / (std::fabs(R) * 0.4 * kFrame.height * 0.5);
    glitch_reference::ShakeSettings k;
    k.amount = amount, k.y = 0.4;
    for (auto [blur, steps] : {std::pair{0, 1}, std::pair{1, 3}}) {
        SCOPED_TRACE(blur);
        Settings s = fullStrength("shake");
        s.insert(s.end(), {{"shake.amount", Value(float(amount * 100))}, {"shake.rgbSplit", Value(0.0f)},
                           {"shake.motionBlur", Value(std::int32_t(blur))}, {"edgeHandling", Value(std::int32_t(3))}});
        test::Result const r = glitch(s, input, 2, 60);
        ASSERT_TRUE(r.ok && r.image);
        // Rows at decreasing addresses read the same pixels (the vector rows too).
        ImagePtr store;
        test::Result const flipped = glitch(s, upsideDownInMemory(*input, store), 2, 60);
        ASSERT_TRUE(flipped.ok && flipped.image);
        EXPECT_TRUE(same(*flipped.image, *r.image));
        std::vector<char> ambiguous;
        std::vector<double> const want = glitch_reference::shaken(
            *input, k, 1.0, kFrame.width, kFrame.height, steps, 3, ambiguous);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const got = test::pixelAt(*r.image, x, y);
                for (int c = 0; c < 4; ++c) {
                    std::size_t const at = (std::size_t(y) * kFrame.width + std::size_t(x)) * 4 + std::size_t(c);
                    if (!ambiguous[at]) {
                        ASSERT_NEAR((&got.r)[c], want[at], 2e-6) << x << "," << y << " channel " << c;
                    }
                }
            }
    }
}

// A premultiplied picture whose alphas include 0, values about the straightening's 0.0001 limit
// and NaN (which straighten to all zero), beside the same picture straightened by the formula
// (colour over an alpha of at least 0.0001, else the pixel all zero) and marked straight.
std::pair<ImagePtr, ImagePtr> premultipliedAndStraight() {
    ImagePtr const straight = source();
    ImagePtr premultiplied = test::flat(kAll, Pixel{0, 0, 0, 0}, Image::ALPHA_PREMULT);
    ImagePtr straightened = test::flat(kAll, Pixel{0, 0, 0, 0}, Image::ALPHA_STRAIGHT);
    float const alphas[] = {1.0f, 0.5f, 0.0f, 0.25f, 0.00005f, 0.0001f, 0.0002f, 0.9f, std::nanf(""), 0.03f, 1.0f};
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const a = alphas[std::size_t(x * 7 + y * 3) % std::size(alphas)];
            float const* c = reinterpret_cast<float const*>(straight->pixel(x, y));
            float* p = reinterpret_cast<float*>(premultiplied->pixel(x, y));
            p[0] = c[0] * a, p[1] = c[1] * a, p[2] = c[2] * a, p[3] = a;
            if (std::isnan(a)) p[0] = p[1] = p[2] = 0.3f;
            float* q = reinterpret_cast<float*>(straightened->pixel(x, y));
            if (a >= 0.0001f)
                for (int k = 0; k < 4; ++k) q[k] = k == 3 ? a : p[k] / a;
        }
    return {premultiplied, straightened};
}

bool sameBits(Image const& a, Image const& b) {
    if (a.dod != b.dod) return false;
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        if (std::memcmp(a.pixel(a.dod.x0, y), b.pixel(b.dod.x0, y), std::size_t(a.dodWidth()) * 16) != 0) return false;
    return true;
}

// The shift at full strength, every row shifted by the same amount.
void withFullShift(Settings& s) {
    s.insert(s.end(), {{"enableShift", Value(true)}, {"shift.intensity", Value(100.0f)},
                       {"shift.minimumIntensity", Value(100.0f)}, {"shift.intensityRandomness", Value(0.0f)}});
}

// The glitch of the premultiplied picture, with its rows as they lie and at decreasing addresses,
// has the bits of `want`.
void expectPremultipliedGives(Settings const& s, ImagePtr const& premultiplied, Image const& want) {
    test::Result const got = glitch(s, premultiplied, 2, 60);
    ASSERT_TRUE(got.ok && got.image);
    EXPECT_TRUE(sameBits(*got.image, want));
    ImagePtr store;
    test::Result const flipped = glitch(s, upsideDownInMemory(*premultiplied, store), 2, 60);
    ASSERT_TRUE(flipped.ok && flipped.image);
    EXPECT_TRUE(sameBits(*flipped.image, want));
}

// A shake of a premultiplied source straightens each pixel as its rows read it: the same bits as
// the shake of the straightened picture, in every edge mode, with and without motion blur, and
// with the rows at decreasing addresses; so does a shake after the shift, which reads the
// straightened picture.
TEST(VideoGlitch, ShakeOfPremultipliedPixelsIsTheShakeOfTheStraightenedOnes) {
    auto const [premultiplied, straightened] = premultipliedAndStraight();
    for (int mode = 0; mode < 4; ++mode)
        for (int blur : {0, 1})
            for (bool shifted : {false, true}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " blur " << blur << " shifted " << shifted);
                Settings s = fullStrength("shake");
                s.insert(s.end(), {{"shake.amount", Value(30.0f)}, {"shake.rgbSplit", Value(70.0f)},
                                   {"shake.skew", Value(20.0f)}, {"shake.rotate", Value(15.0f)},
                                   {"shake.motionBlur", Value(std::int32_t(blur))}, {"edgeHandling", Value(std::int32_t(mode))}});
                if (shifted) withFullShift(s);
                test::Result const want = glitch(s, straightened, 2, 60);
                ASSERT_TRUE(want.ok && want.image);
                expectPremultipliedGives(s, premultiplied, *want.image);
            }
}

// The block damage of a premultiplied source straightens each pixel as its rows read it (the
// picture laid over and the frozen source alike): the same bits as the damage of the straightened
// picture, with and without the frozen source, in two block blend modes, alone and followed by the
// shift, and with the rows at decreasing addresses.
TEST(VideoGlitch, BlockDamageOfPremultipliedPixelsIsTheDamageOfTheStraightenedOnes) {
    auto const [premultiplied, straightened] = premultipliedAndStraight();
    for (bool freeze : {false, true})
        for (int blend : {0, 1})
            for (bool shifted : {false, true}) {
                SCOPED_TRACE(testing::Message() << "freeze " << freeze << " blend " << blend << " shifted " << shifted);
                Settings s = fullStrength("blockDamage");
                s.insert(s.end(), {{"blockDamage.intensity", Value(60.0f)}, {"blockDamage.blockSize", Value(std::int32_t(1))},
                                   {"blockDamage.freezeSource", Value(freeze)},
                                   {"blockDamage.blendMode", Value(std::int32_t(blend))}});
                if (shifted) withFullShift(s);
                test::Result const want = glitch(s, straightened, 2, 60);
                ASSERT_TRUE(want.ok && want.image);
                EXPECT_GT(test::maxDifference(*want.image, *straightened, kAll), 0.0);
                expectPremultipliedGives(s, premultiplied, *want.image);
            }
}

// The rows eight pixels at a time give the bits of the one-pixel row: the frame rendered whole
// against the same frame in columns narrower than eight pixels (which the one-pixel row renders),
// on straight and premultiplied pictures, in every edge mode, for a turned and split jolt, a pure
// displacement, and with motion blur; jolts far enough that many points leave the picture, some
// by more than its size.
TEST(VideoGlitch, ShakeRowsAtOnceEqualThePixelRow) {
    auto const [premultiplied, straightened] = premultipliedAndStraight();
    struct Jolt {
        float amount, split, skew, rotate;
        int blur;
    };
    for (Jolt const j : {Jolt{30, 70, 20, 15, 0}, Jolt{45, 0, 0, 0, 0}, Jolt{80, 100, 0, 30, 0}, Jolt{30, 40, 10, 15, 1},
                         Jolt{1000, 50, 0, 40, 0}})
        for (int mode = 0; mode < 4; ++mode)
            for (ImagePtr const& input : {straightened, premultiplied}) {
                SCOPED_TRACE(testing::Message() << "amount " << j.amount << " mode " << mode << " premultiplied "
                                                << (input == premultiplied));
                Settings s = fullStrength("shake");
                s.insert(s.end(), {{"shake.amount", Value(j.amount)}, {"shake.x", Value(60.0f)}, {"shake.rgbSplit", Value(j.split)},
                                   {"shake.skew", Value(j.skew)}, {"shake.rotate", Value(j.rotate)},
                                   {"shake.motionBlur", Value(std::int32_t(j.blur))}, {"edgeHandling", Value(std::int32_t(mode))}});
                test::Result const whole = glitch(s, input, 2, 60);
                ASSERT_TRUE(whole.ok && whole.image);
                for (int x0 = 0; x0 < kFrame.width; x0 += 5) {
                    Box const column(x0, 0, std::min(x0 + 5, kFrame.width), kFrame.height);
                    test::Result const part = glitch(s, input, 2, 60, Request::tile(kFrame, column));
                    ASSERT_TRUE(part.ok && part.image);
                    for (int y = 0; y < kFrame.height; ++y)
                        ASSERT_EQ(std::memcmp(part.image->pixel(x0, y), whole.image->pixel(x0, y), std::size_t(column.width()) * 16), 0)
                            << "column " << x0 << " row " << y;
                }
            }
}

TEST(VideoGlitch, MosquitoPatternsFollowTheirFormula) {
    std::uint8_t const* table = mosquitoPatterns();
    for (int p = 0; p < 64; ++p)
        for (int y = 0; y < 256; y += 3)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(int(table[p * 65536 + y * 256 + x]), glitch_reference::mosquito(p, x, y)) << p << ": " << x << "," << y;
    int const stripes[] = {128, 118, 91, 49, 0, 49, 91, 118};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(int(table[6 * 65536 + x]), stripes[x]) << x;
    EXPECT_EQ(int(table[0 * 65536 + 200 * 256 + 77]), 128);
    EXPECT_EQ(int(table[32 * 65536 + 13 * 256 + 250]), 0);
}

// An opaque picture of the frame.
ImagePtr opaquePicture(Size frame, std::uint32_t seed) {
    ImagePtr const image = test::picture(frame, seed);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(image->pixel(x, y))[3] = 1.0f;
    return image;
}

// The block damage at envelope 0.5 with the blend mode "None": the damage layer written out from
// its definition (damage runs, levels, patterns from their formula, colours, saturation) over the
// picture, on whole frames, at half scale and on a 1920 x 1080 frame of 30 x 17 = 510 blocks.
TEST(VideoGlitch, BlockDamageFollowsItsDefinition) {
    struct Case {
        char const* name;
        Size frame;
        int blockSize;  // menu index: 4 << index
        float saturation, patternAmount, complexity, colorRandomness;
        int down = 1;
        long blocks = 0;  // the grid's block count, when the case states it
        bool quarters = false;  // channels in steps of a quarter: ties between channels, and zeros
    };
    for (Case const& c : {Case{"eightPixelsTwoLevels", {64, 48}, 1, 200, 80, 60, 50},
                          Case{"fourPixelsOneLevel", {64, 48}, 0, 150, 70, 100, 100},
                          Case{"greyBlocks", {64, 48}, 2, 0, 40, 20, 16},
                          Case{"noPatterns", {64, 48}, 3, 100, 0, 20, 16},
                          Case{"halfScale", {32, 24}, 1, 200, 80, 60, 50, 2},
                          Case{"fullHd", {1920, 1080}, 4, 200, 40, 20, 16, 1, 510},
                          Case{"tiedChannels", {64, 48}, 1, 150, 0, 20, 0, 1, 0, true}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const input = opaquePicture(c.frame, 21);
        if (c.quarters)
            for (int y = 0; y < c.frame.height; ++y)
                for (float* v = reinterpret_cast<float*>(input->pixel(0, y)), *end = v + 4 * c.frame.width; v < end; ++v)
                    *v = std::floor(*v * 4.0f) * 0.25f;
        Settings s = fullStrength("blockDamage");
        s.insert(s.end(), {{"blockDamage.intensity", Value(50.0f)}, {"blockDamage.blockSize", Value(std::int32_t(c.blockSize))},
                           {"blockDamage.saturation", Value(c.saturation)}, {"blockDamage.patternAmount", Value(c.patternAmount)},
                           {"blockDamage.patternComplexity", Value(c.complexity)},
                           {"blockDamage.colorRandomness", Value(c.colorRandomness)}});
        Request r = Request::whole(c.frame);
        r.renderScale = Point2D{1.0f / float(c.down), 1.0f / float(c.down)};
        test::Result const got = glitch(s, input, 2, 60, r);
        ASSERT_TRUE(got.ok && got.image);
        glitch_reference::BlockSettings b;
        b.blockSize = 4 << c.blockSize, b.saturation = c.saturation / 100, b.patternAmount = c.patternAmount / 100;
        b.patternComplexity = c.complexity / 100, b.colorRandomness = c.colorRandomness / 100;
        glitch_reference::Layer const layer =
            glitch_reference::blockLayer(*input, b, 0.5, c.frame.width, c.frame.height, c.down, c.down);
        if (c.blocks) {
            EXPECT_EQ(layer.blocks, c.blocks);
        }
        long drawn = 0;
        for (int y = 0; y < c.frame.height; ++y)
            for (int x = 0; x < c.frame.width; ++x) {
                std::size_t const at = std::size_t(y) * std::size_t(c.frame.width) + std::size_t(x);
                Pixel const want = layer.drawn[at] ? Pixel{float(layer.rgba[at * 4]), float(layer.rgba[at * 4 + 1]),
                                                           float(layer.rgba[at * 4 + 2]), float(layer.rgba[at * 4 + 3])}
                                                   : test::pixelAt(*input, x, y);
                drawn += layer.drawn[at];
                ASSERT_TRUE(test::near(test::pixelAt(*got.image, x, y), want, 2e-5)) << x << "," << y;
            }
        EXPECT_GT(drawn, 0);
        EXPECT_LT(drawn, long(c.frame.width) * c.frame.height);
    }
}

// Nothing damaged (group intensity 0) still lays the transparent layer over the picture: the
// picture comes back; in tiles the damage is the whole frame's.
TEST(VideoGlitch, BlockDamageWithoutStrengthAndInTiles) {
    ImagePtr const input = source();
    Settings s = fullStrength("blockDamage");
    s.push_back({"blockDamage.intensity", Value(0.0f)});
    EXPECT_TRUE(same(*glitch(s, input, 2, 60).image, *input));
    s.back().second = Value(60.0f);
    s.push_back({"blockDamage.blockSize", Value(std::int32_t(1))});
    test::Result const whole = glitch(s, input, 2, 60);
    ASSERT_TRUE(whole.image);
    EXPECT_FALSE(same(*whole.image, *input));
    for (Box const& tile : {Box(5, 3, 37, 29), Box(30, 20, 64, 48)}) {
        test::Result const part = glitch(s, input, 2, 60, Request::tile(kFrame, tile));
        ASSERT_TRUE(part.image);
        EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile), 0.0);
    }
}

// The damaged blocks drawn on the threads, band by band, give the bits of the same render on one
// thread (which draws the whole plan over the frame in one pass), whole and in tiles: block sizes,
// seeds, pattern settings, the frozen source, and render scales, one coarser than the blocks (then
// blocks of neighbouring grid rows land on the same rows, and the later one must win).
TEST(VideoGlitch, BlockDamageOnTheThreadsIsTheDrawingOnOne) {
    struct Case {
        char const* name;
        int blockSize;  // menu index: 4 << index
        std::int32_t seed, globalSeed;
        float complexity, amount;
        bool freeze;
        int down;
    };
    Size const frame{256, 176};  // rendered pixels: eleven bands of rows
    ImagePtr const input = opaquePicture(frame, 5);
    for (Case const& c : {Case{"blocks64", 4, 0, 0, 125, 40, true, 1}, Case{"blocks16", 2, 8, 3, 60, 80, false, 1},
                          Case{"blocks4", 0, 200, 0, 100, 70, true, 1}, Case{"blocks256HalfScale", 6, 17, 9, 100, 100, false, 2},
                          Case{"blocks4EighthScale", 0, 5, 1, 50, 60, true, 8}}) {
        SCOPED_TRACE(c.name);
        Settings s = fullStrength("blockDamage");
        s.insert(s.end(), {{"blockDamage.intensity", Value(60.0f)}, {"blockDamage.blockSize", Value(std::int32_t(c.blockSize))},
                           {"blockDamage.seed", Value(c.seed)}, {"globalSeed", Value(c.globalSeed)},
                           {"blockDamage.patternComplexity", Value(c.complexity)},
                           {"blockDamage.patternAmount", Value(c.amount)}, {"blockDamage.colorRandomness", Value(50.0f)},
                           {"blockDamage.freezeSource", Value(c.freeze)}});
        auto at = [&](Request r) {
            r.renderScale = Point2D{1.0f / float(c.down), 1.0f / float(c.down)};
            return r;
        };
        test::Result serial;
        {
            Parallel::Inline const one;
            serial = glitch(s, input, 2, 60, at(Request::whole(frame)));
        }
        test::Result const threads = glitch(s, input, 2, 60, at(Request::whole(frame)));
        ASSERT_TRUE(serial.ok && serial.image && threads.ok && threads.image);
        EXPECT_TRUE(sameBits(*threads.image, *serial.image));
        EXPECT_GT(test::maxDifference(*serial.image, *input, Box(0, 0, frame.width, frame.height)), 0.0);
        for (Box const& tile : {Box(13, 7, 141, 99), Box(100, 60, 256, 176)}) {
            test::Result const part = glitch(s, input, 2, 60, at(Request::tile(frame, tile)));
            ASSERT_TRUE(part.image);
            EXPECT_EQ(test::maxDifference(*part.image, *serial.image, tile), 0.0) << tile.x0 << "," << tile.y0;
        }
    }
}

// Every stage on (the default settings, strong envelopes): tiles equal the whole frame, and frames
// rendered backwards equal the same frames rendered forwards.
TEST(VideoGlitch, EveryStageTilesAndAnyOrder) {
    ImagePtr const input = source();
    Settings s;
    for (char const* g : {"blockDamage", "shift", "shake", "flicker"})
        for (char const* what : {".minimumIntensity", ".intensity"}) {
            static std::set<std::string> names;
            s.push_back({names.insert(std::string(g) + what).first->c_str(), Value(100.0f)});
        }
    s.push_back({"glitchIntensity", Value(90.0f)});
    s.push_back({"shake.motionBlur", Value(std::int32_t(1))});
    s.push_back({"shake.amount", Value(60.0f)});
    std::vector<ImagePtr> forwards;
    for (int f = 0; f < 8; ++f) forwards.push_back(glitch(s, input, f, 60).image);
    for (int f = 7; f >= 0; --f) {
        ImagePtr const again = glitch(s, input, f, 60).image;
        ASSERT_TRUE(again && forwards[std::size_t(f)]);
        EXPECT_TRUE(same(*again, *forwards[std::size_t(f)])) << f;
    }
    EXPECT_FALSE(same(*forwards[1], *input));
    for (Box const& tile : {Box(0, 0, 30, 20), Box(17, 11, 64, 48)}) {
        test::Result const part = glitch(s, input, 1, 60, Request::tile(kFrame, tile));
        ASSERT_TRUE(part.image);
        EXPECT_EQ(test::maxDifference(*part.image, *forwards[1], tile), 0.0);
    }
}

// The curve view of a 200 x 120 frame, 60 frames at 25 per second, "Full Effect": 3 seconds
// (ticks every 64 pixels), 60 frames of 3.2 pixels, bands Q = 28 high. Only flicker is on, at full
// strength on its events (frames 0-7, 20-27, 40-47): its dashes sit at the band's bottom (y = 112)
// or 0.8 Q above it (y = 90). The marker of frame 50 is at x = round(3.2 x 50) + 4 = 164.
TEST(VideoGlitch, CurveViewDrawsTheEnvelopes) {
    Size const frame{200, 120};
    ImagePtr const input = opaquePicture(frame, 8);
    Settings s = fullStrength("flicker");
    s.insert(s.end(), {{"glitchInterval", Value(20.0f)}, {"glitchDuration", Value(35.0f)}});
    Pixel const white{1, 1, 1, 1}, black{0, 0, 0, 1}, grid{225 / 255.0f, 225 / 255.0f, 225 / 255.0f, 1},
        border{70 / 255.0f, 140 / 255.0f, 180 / 255.0f, 1}, yellow{1, 1, 0, 1};
    struct Probe {
        int x, y;
        Pixel want;  // black: the picture under the graph when over the effect
        bool covered;
    };
    std::vector<Probe> const probes = {
        {11, 91, white, true},    // frame 2: envelope 1
        {37, 113, white, true},   // frame 10: envelope 0
        {37, 91, black, false},   // above it: nothing
        {37, 60, grid, true},     // the middle quarter line
        {68, 50, grid, true},     // the first second's tick
        {1, 1, border, true},     {198, 118, border, true},
        {164, 50, yellow, true},  // the marker
        {37, 29, black, false},   // the block damage's band: off, nothing drawn
    };
    for (int view : {1, 2}) {
        SCOPED_TRACE(view);
        Settings v = s;
        v.push_back({"curveView", Value(std::int32_t(view))});
        test::Result const r = glitch(v, input, 50, 60, Request::whole(frame));
        ASSERT_TRUE(r.ok && r.image);
        for (Probe const& p : probes) {
            Pixel const want = view == 2 && !p.covered ? test::pixelAt(*input, p.x, p.y) : p.want;
            EXPECT_TRUE(test::near(test::pixelAt(*r.image, p.x, p.y), want, 1e-3)) << p.x << "," << p.y;
        }
    }
}

TEST(VideoGlitch, BackgroundColourShowsThroughTransparency) {
    ImagePtr const clear = test::flat(kAll, Pixel{0.4f, 0.2f, 0.1f, 0.5f}, Image::ALPHA_STRAIGHT);
    Settings s = only({});
    s.push_back({"useBackgroundColor", Value(true)});
    s.push_back({"backgroundColor", Value(Pixel{0, 0, 1, 1})});
    test::Result const r = glitch(s, clear, 30, 60);
    ASSERT_TRUE(r.image);
    Pixel const p = test::pixelAt(*r.image, 5, 5);
    EXPECT_NEAR(p.a, 1.0, 1e-6);
    // Half the picture over the blue: straight colour 0.5 x (0.4, 0.2, 0.1) + 0.5 x (0, 0, 1).
    EXPECT_NEAR(p.r, 0.2, 1e-5);
    EXPECT_NEAR(p.b, 0.55, 1e-5);
    // All stages off: the input as it came.
    EXPECT_TRUE(same(*glitch(only({}), source(), 5, 60).image, *source()));
    // No input: no output.
    Harness h("videoGlitch");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).image);
}

TEST(VideoGlitch, SwitchesGreyTheirGroups) {
    boost::intrusive_ptr<Operator> op(Operator::create("videoGlitch"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    ui->changed(ID("enableShake"), ctx);
    ui->changed(ID("curveView"), ctx);
    ui->changed(ID("useBackgroundColor"), ctx);
    ASSERT_GE(ctx.transcript.size(), 3u);
    EXPECT_EQ(ctx.transcript[0], "update shake.*");
    EXPECT_EQ(ctx.transcript[1], "update curves.*");
    EXPECT_EQ(ctx.transcript[2], "update backgroundColor");
    ctx.values[ID("enableShake")] = Value(false);
    ctx.values[ID("enableShift")] = Value(true);
    ctx.values[ID("curveView")] = Value(std::uint32_t(0));
    ctx.values[ID("useBackgroundColor")] = Value(false);
    for (auto const& [id, enabled] : std::vector<std::pair<char const*, bool>>{{"shake.amount", false},
                                                                               {"shake.intervalSeed", false},
                                                                               {"shift.amount", true},
                                                                               {"curves.timeView", false},
                                                                               {"backgroundColor", false}}) {
        ui->update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled.at(ID(id)), enabled) << id;
    }
    ctx.values[ID("curveView")] = Value(std::uint32_t(2));
    ui->update(ID("curves.timeView"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("curves.timeView")));
}

int const conformance = test::addConformance(
    {"videoGlitch",
     {{"shiftAndFlicker", {{"shift.minimumIntensity", Value(100.0f)}, {"flicker.minimumIntensity", Value(100.0f)},
                           {"shift.lineDuplication", Value(60.0f)}, {"enableBlockDamage", Value(false)},
                           {"enableShake", Value(false)}}},
      {"tiledBackground", {{"shift.minimumIntensity", Value(100.0f)}, {"edgeHandling", Value(std::uint32_t(1))},
                           {"useBackgroundColor", Value(true)}, {"enableFlicker", Value(false)},
                           {"enableBlockDamage", Value(false)}, {"enableShake", Value(false)}}}}});

}  // namespace
}  // namespace fxx::videoGlitch_test
