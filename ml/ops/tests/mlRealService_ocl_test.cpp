// The learning effects through the service program with our learning library in its real mode
// (its models, not its test rules), on scenes whose answer is known by construction: a red box
// standing on the floor in front of a striped wall for depth (Depth Map ML on both engines, Lens
// Blur ML's "Depth Map ML" map graded by focus, Pickwell's depth stage), flat objects jumping over
// a texture and a street photograph for the frame between two (Frame Fixer ML, on both engines for
// a flat background, and Retimer ML) and for Motion Blur ML (also with its next frame edited);
// License Plate ML and Witness Protection ML matting what OpenCV's cascades find on their own in
// photographs; DeNoise ML leaving a clean photograph of fur as it is and taking noise out of it.
// Also the library's test switches: a run started without the service's test option ignores them
// and says so once; one started with it takes them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/ImageFile.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/PlatePicture.h"
#include "tests/support/ServiceTest.h"

namespace fxx::mlRealService_ocl_test {
namespace {

using test::ImagePtr;

class LearningRealService : public test::ServiceTest {
protected:
    static void SetUpTestSuite() {
        for (char const* name : {"FXX_ML_TEST", "FXX_ML_RECORD", "FXX_ML_ANSWER"}) ::unsetenv(name);
        ServiceTest::SetUpTestSuite();
    }

    // A straight float RGBA picture saved as an 8-bit PNG.
    static std::string save(ImagePtr const& p, std::string const& name) {
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        ImagePtr const bytes = cpu->convert(p, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
        std::string const path = file(name);
        EXPECT_TRUE(ImageFile::save(bytes, String(path), "PNG", 0));
        return path;
    }
    static ImagePtr blank(Size size) {
        return ImagePtr(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                    Image::ALPHA_STRAIGHT, Box(0, 0, size.width, size.height)}));
    }

    // 160 x 90: a blue-grey wall striped every 2 pixels over the top 54 rows (far), a floor
    // brightening towards the bottom, and on it a red box, striped too, from x 20 to 70 and y 30
    // to 88 (near).
    static ImagePtr scene() {
        ImagePtr p = blank(Size{160, 90});
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) {
                float* q = p->row<float>(y) + x * 4;
                float const stripe = (x / 2) % 2 == 0 ? 0.1f : 0.0f;
                if (x >= 20 && x < 70 && y >= 30 && y < 88) {
                    q[0] = 0.85f + stripe, q[1] = 0.15f + stripe, q[2] = 0.1f + stripe;
                } else if (y < 54) {
                    q[0] = 0.45f + stripe, q[1] = 0.5f + stripe, q[2] = 0.6f + stripe;
                } else {
                    float const g = float(y - 54) / 36.0f, band = (y / 3) % 2 == 0 ? 0.05f : 0.0f;
                    q[0] = 0.45f + 0.2f * g + band, q[1] = 0.38f + 0.15f * g + band, q[2] = 0.3f + 0.1f * g + band;
                }
                q[3] = 1;
            }
        return p;
    }
    static inline Box const kNear{25, 40, 65, 85}, kFar{100, 5, 150, 35};

    // The render's picture (a float EXR file, premultiplied), or null.
    static ImagePtr render(std::vector<std::string> arguments, std::string const& name) {
        arguments.insert(arguments.end(), {"--depth", "float"});
        std::string const out = file(name);
        if (!run(arguments, out)) return nullptr;
        ImagePtr const image = ImageFile::readEXR(String(out), nullptr);
        EXPECT_TRUE(image) << out;
        if (image) image->alphaType = Image::ALPHA_PREMULT;
        return image;
    }

    static double mean(Image const& p, Box const& b, int c = 0) {
        double sum = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) sum += p.row<float>(y)[x * 4 + c];
        return sum / double(b.width() * b.height());
    }
    // The mean difference of horizontally neighbouring pixels (R, G, B): the stripes' contrast.
    static double detail(Image const& p, Box const& b) {
        double sum = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x + 1 < b.x1; ++x)
                for (int c = 0; c < 3; ++c) sum += std::fabs(p.row<float>(y)[x * 4 + c] - p.row<float>(y)[x * 4 + 4 + c]);
        return sum / double(3 * (b.width() - 1) * b.height());
    }
};

TEST_F(LearningRealService, DepthSeesTheNearBoxInFrontOfTheFarWallOnBothEngines) {
    std::string const input = save(scene(), "scene.png");
    ImagePtr const cpu = render({"--render", "mlDepthEstimation", "-i", input, "--engine", "cpu"}, "depth-cpu.exr");
    ImagePtr const ocl = render({"--render", "mlDepthEstimation", "-i", input, "--engine", "opencl"}, "depth-ocl.exr");
    ASSERT_TRUE(cpu && ocl);
    EXPECT_LE(test::maxDifference(*cpu, *ocl, cpu->dod), 1e-5);
    // "Min/Max" maps the nearest estimate to white and the farthest to black.
    EXPECT_GT(mean(*cpu, kNear), 0.7) << mean(*cpu, kNear);
    EXPECT_LT(mean(*cpu, kFar), 0.35) << mean(*cpu, kFar);
}

// Lens Blur ML with the map type "Depth Map ML": the focal point at one end of its range keeps
// the near box sharp and blurs the far wall; at the other end, the reverse.
TEST_F(LearningRealService, LensBlurGradesItsBlurByTheEstimatedDepth) {
    ImagePtr const source = scene();
    std::string const input = save(source, "scene.png");
    ImagePtr const read = readPremultiplied(input);
    ASSERT_TRUE(read);
    double const near = detail(*read, kNear), far = detail(*read, kFar);
    auto const blurred = [&](char const* focus) {
        return render({"--render", "lensBlur", "-i", input, "--set", "zmap.type=1", "--set",
                       std::string("zmap.focalPoint=") + focus},
                      std::string("blur-") + focus + ".exr");
    };
    ImagePtr const nearInFocus = blurred("0"), farInFocus = blurred("100");
    ASSERT_TRUE(nearInFocus && farInFocus);
    EXPECT_GT(detail(*nearInFocus, kNear), 0.8 * near);
    EXPECT_LT(detail(*nearInFocus, kFar), 0.5 * far);
    EXPECT_GT(detail(*farInFocus, kFar), 0.8 * far);
    EXPECT_LT(detail(*farInFocus, kNear), 0.5 * near);
}

TEST_F(LearningRealService, PickwellsDepthStageMattesTheNearBox) {
    std::string const input = save(scene(), "scene.png");
    ImagePtr const off = render({"--render", "pickwellFilter", "-i", input}, "pick-off.exr");
    ImagePtr const on = render({"--render", "pickwellFilter", "-i", input, "--set", "pcfo.depth.enable=true"}, "pick-on.exr");
    ASSERT_TRUE(off && on);
    EXPECT_GT(mean(*on, kNear), mean(*on, kFar) + 0.15) << mean(*on, kNear) << " " << mean(*on, kFar);
    EXPECT_GT(test::maxDifference(*on, *off, on->dod), 0.1);
}

// Frame Fixer ML replacing frame 1 of three, where a flat disc of radius 24 jumps from x 100 to
// x 180: the disc comes out whole at x 140 (its pixels, those nearer the disc's colour than the
// background's, overlap the true disc's by 0.9 or more) and nothing outside it strays more than
// 10 % from the background.
TEST_F(LearningRealService, FrameFixerMovesAFarJumpingDiscWhole) {
    float const bg[3] = {0.2f, 0.3f, 0.4f}, fg[3] = {0.9f, 0.6f, 0.1f};
    auto const disc = [&](double cx) {
        ImagePtr p = blank(Size{320, 180});
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                float* q = p->row<float>(y) + x * 4;
                bool const in = std::hypot(x + 0.5 - cx, y + 0.5 - 90) <= 24;
                for (int c = 0; c < 3; ++c) q[c] = in ? fg[c] : bg[c];
                q[3] = 1;
            }
        return p;
    };
    std::vector<std::string> arguments = {"--render", "mlFrameFixer", "--frame", "1", "--set", "badFrame=1",
                                          "--set", "duration=1"};
    for (double cx : {100.0, 0.0, 180.0})
        arguments.insert(arguments.end(), {"-i", save(disc(cx), "disc-" + std::to_string(int(cx)) + ".png")});
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        std::vector<std::string> a = arguments;
        a.insert(a.end(), {"--engine", engine});
        ImagePtr const out = render(a, std::string("fixed-") + engine + ".exr");
        ASSERT_TRUE(out);
        int both = 0, either = 0;
        double off = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                float const* p = out->row<float>(y) + x * 4;
                double toDisc = 0, toBackground = 0;
                for (int c = 0; c < 3; ++c)
                    toDisc += (p[c] - fg[c]) * (p[c] - fg[c]), toBackground += (p[c] - bg[c]) * (p[c] - bg[c]);
                bool const isDisc = toDisc < toBackground, truth = std::hypot(x + 0.5 - 140, y + 0.5 - 90) <= 24;
                both += isDisc && truth, either += isDisc || truth;
                if (!truth)
                    for (int c = 0; c < 3; ++c) off = std::max(off, std::fabs(double(p[c] - bg[c])));
            }
        EXPECT_GE(double(both) / either, 0.9);
        EXPECT_LE(off, 0.1);
    }
}

// A flat object jumping over a textured picture (320 x 180): the picture, and the picture with the
// object centred at (cx, 90), a disc of radius 24 or a square of side 60. The texture has detail at
// every scale and no period, as a photograph has, so that no move of the background matches it but
// none. Instead of the texture the backdrop may be the street photograph or a flat blue-grey, and
// the whole scene may be drawn `scale` times larger (frame, object and positions).
struct SceneLayout {
    enum class Shape { Disc, Square } shape = Shape::Disc;
    enum class Backdrop { Texture, Street, Flat } backdrop = Backdrop::Texture;
    int scale = 1;
    Size size() const { return Size{320 * scale, 180 * scale}; }
    bool inside(double cx, int x, int y) const {
        double const dx = (x + 0.5) / scale - cx, dy = (y + 0.5) / scale - 90;
        return shape == Shape::Disc ? std::hypot(dx, dy) <= 24 : std::fabs(dx) <= 30 && std::fabs(dy) <= 30;
    }
};
struct OverTexture {
    static constexpr float kDisc[3] = {0.9f, 0.6f, 0.1f}, kFlat[3] = {0.2f, 0.3f, 0.4f};
    using Layout = SceneLayout;
    using Shape = Layout::Shape;
    using Backdrop = Layout::Backdrop;
    // Value noise: hashed values on grids of 32, 16, 8, 4 and 2 pixels, each interpolated
    // bilinearly, halving in weight from the coarsest; a channel its own hashes.
    static float hash(int x, int y, int c) {
        unsigned h = unsigned(x) * 374761393u + unsigned(y) * 668265263u + unsigned(c) * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
    }
    static float noise(int x, int y, int c) {
        float sum = 0, weight = 0.5f;
        for (int cell = 32; cell >= 2; cell /= 2, weight *= 0.5f) {
            int const i = x / cell, j = y / cell;
            float const fx = float(x % cell) / float(cell), fy = float(y % cell) / float(cell);
            float const top = (1 - fx) * hash(i + cell, j, c) + fx * hash(i + 1 + cell, j, c);
            float const bottom = (1 - fx) * hash(i + cell, j + 1, c) + fx * hash(i + 1 + cell, j + 1, c);
            sum += weight * ((1 - fy) * top + fy * bottom);
        }
        return sum;
    }
    // The street photograph from its top left at 640 x 360, 8-bit B, G, R (empty when it is missing).
    static cv::Mat const& street() {
        static cv::Mat const photo = [] {
            cv::Mat p = cv::imread(test::kStreetPhoto, cv::IMREAD_COLOR);
            return p.empty() ? p : cv::Mat(p(cv::Rect(0, 0, 640, 360)).clone());
        }();
        return photo;
    }
    static ImagePtr picture(double cx, bool withObject = true, Layout const& l = {}) {
        Size const size = l.size();
        ImagePtr p(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_STRAIGHT, Box(0, 0, size.width, size.height)}));
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                float* q = p->row<float>(y) + x * 4;
                bool const in = withObject && l.inside(cx, x, y);
                for (int c = 0; c < 3; ++c)
                    q[c] = in ? kDisc[c]
                         : l.backdrop == Backdrop::Street
                             ? float(street().at<cv::Vec3b>(y * 2 / l.scale, x * 2 / l.scale)[2 - c]) / 255.0f
                         : l.backdrop == Backdrop::Flat ? kFlat[c]
                                                        : 0.1f + 0.8f * noise(x, y, c);
                q[3] = 1;
            }
        return p;
    }
    // The overlap of the pixels showing the object (nearer its colour than the background's) with
    // the true object at `cx`; and of the background pixels the object leaves or is about to cover
    // (`from`, `to`), the share more than 60 code values from the picture.
    static std::pair<double, double> score(Image const& out, double cx, double from, double to, Layout const& l = {}) {
        ImagePtr const background = picture(0, false, l);
        Size const size = l.size();
        int both = 0, either = 0, hidden = 0, wrong = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                float const* p = out.row<float>(y) + x * 4;
                float const* b = background->row<float>(y) + x * 4;
                double toDisc = 0, toBackground = 0, largest = 0;
                for (int c = 0; c < 3; ++c) {
                    toDisc += std::fabs(p[c] - kDisc[c]), toBackground += std::fabs(p[c] - b[c]);
                    largest = std::max(largest, 255.0 * std::fabs(p[c] - b[c]));
                }
                bool const shows = toDisc < toBackground, truth = l.inside(cx, x, y);
                both += shows && truth, either += shows || truth;
                if (!truth && (l.inside(from, x, y) || l.inside(to, x, y))) ++hidden, wrong += largest > 60;
            }
        return {double(both) / either, double(wrong) / hidden};
    }
};

// Frame Fixer ML replacing frame 1 of three and Retimer ML at speed 50 showing position 0.5 of
// two, where a flat object jumps over the texture or the street photograph: the disc 80 pixels
// (x 100 to 180), clear of itself; the square 20 pixels (x 100 to 120), overlapping itself, so
// that the strip it uncovers shows in one frame only on either side, and 6 pixels. The object
// comes out whole halfway and the background it uncovers and is about to cover is the picture's.
TEST_F(LearningRealService, FrameBetweenTwoMovesAnObjectWholeOverATexture) {
    using Shape = OverTexture::Shape;
    using Backdrop = OverTexture::Backdrop;
    if (OverTexture::street().empty()) GTEST_SKIP() << test::kStreetPhoto << " is missing (scripts/setup installs it)";
    struct Jump {
        char const* name;
        OverTexture::Layout layout;
        // From x 100 (of the scene at scale 1) to `to`; the least IoU and the most vacated pixels wrong.
        double to, iou, vacated;
    };
    Jump const jumps[] = {
        {"disc-80-texture", {Shape::Disc, Backdrop::Texture, 1}, 180, 0.97, 0.01},
        {"square-20-texture", {Shape::Square, Backdrop::Texture, 1}, 120, 0.95, 0.02},
        {"square-20-street", {Shape::Square, Backdrop::Street, 2}, 120, 0.95, 0.02},
        {"square-6-street", {Shape::Square, Backdrop::Street, 2}, 106, 0.95, 0.05},  // thin strips: few pixels
        {"disc-40-street", {Shape::Disc, Backdrop::Street, 2}, 140, 0.95, 0.02},
    };
    for (Jump const& j : jumps) {
        std::string const tag = j.name;
        std::string const a = save(OverTexture::picture(100, true, j.layout), "texture-a-" + tag + ".png");
        std::string const b = save(OverTexture::picture(j.to, true, j.layout), "texture-b-" + tag + ".png");
        struct Effect {
            char const* name;
            std::vector<std::string> arguments;
        };
        Effect const effects[] = {
            {"fixer",
             {"--render", "mlFrameFixer", "--frame", "1", "--set", "badFrame=1", "--set", "duration=1", "-i", a,
              "-i", a, "-i", b}},
            {"retimer", {"--render", "mlRetimer", "--frame", "1", "--set", "speed=50", "-i", a, "-i", b}},
        };
        for (Effect const& e : effects) {
            SCOPED_TRACE(std::string(j.name) + " " + e.name);
            ImagePtr const out = render(e.arguments, "between-" + tag + "-" + e.name + ".exr");
            ASSERT_TRUE(out);
            auto const [iou, vacated] = OverTexture::score(*out, (100 + j.to) / 2, 100, j.to, j.layout);
            EXPECT_GE(iou, j.iou);
            EXPECT_LE(vacated, j.vacated);
        }
    }
}

// How far Motion Blur ML's picture `out` of frame 0 (the object of `l` at x 100, read back as
// `first`) is from the blur along a move of `dx` pixels: inside the object the mean difference
// (code values) from 24 samples from a quarter of the move ahead to a quarter behind, drawn here
// directly; and of the pixels farther than 4 pixels from the object, the share changed by more
// than 2 code values.
struct BlurScore {
    double inside, changedOutside;
};
BlurScore blurScore(Image const& out, Image const& first, float dx, SceneLayout const& l = {}) {
    Size const size = l.size();
    int const w = size.width, h = size.height;
    auto const at = [&](float x, float y, int c) {
        x = std::clamp(x, 0.0f, float(w - 1)), y = std::clamp(y, 0.0f, float(h - 1));
        int const x0 = std::min(int(x), w - 2), y0 = std::min(int(y), h - 2);
        float const fx = x - float(x0), fy = y - float(y0);
        auto const v = [&](int i, int j) { return first.row<float>(j)[i * 4 + c]; };
        return (1 - fy) * ((1 - fx) * v(x0, y0) + fx * v(x0 + 1, y0)) + fy * ((1 - fx) * v(x0, y0 + 1) + fx * v(x0 + 1, y0 + 1));
    };
    cv::Mat outside(h, w, CV_8U), far;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) outside.at<std::uint8_t>(y, x) = l.inside(100, x, y) ? 0 : 255;
    cv::distanceTransform(outside, far, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double inside = 0, changed = 0;
    int n = 0, beyond = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const* p = out.row<float>(y) + x * 4;
            if (!outside.at<std::uint8_t>(y, x)) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int i = 0; i < 24; ++i)
                        sum += at(float(x) + dx * (0.25f - 0.5f * float(i) / 23.0f), float(y), c);
                    inside += std::fabs(p[c] - sum / 24);
                }
                ++n;
            } else if (far.at<float>(y, x) > 4) {
                double largest = 0;
                for (int c = 0; c < 3; ++c)
                    largest = std::max(largest, 255.0 * std::fabs(p[c] - first.row<float>(y)[x * 4 + c]));
                ++beyond, changed += largest > 2;
            }
        }
    return {255 * inside / (3 * n), changed / beyond};
}

// Motion Blur ML at its defaults on frame 0 of two where a flat object moves and nothing else
// does: the disc 40 pixels over the texture and over the street photograph, the 120 pixel square
// 80 pixels over flat colour (where any move matches the background, so only the colours can
// keep the motion on the object). The object is blurred along its move, and the picture farther
// than 4 pixels from it is left as it is.
TEST_F(LearningRealService, MotionBlurFollowsTheObjectAndStopsAtItsEdge) {
    using Shape = OverTexture::Shape;
    using Backdrop = OverTexture::Backdrop;
    if (OverTexture::street().empty()) GTEST_SKIP() << test::kStreetPhoto << " is missing (scripts/setup installs it)";
    struct Case {
        char const* name;
        OverTexture::Layout layout;
        double to;  // from x 100 (of the scene at scale 1)
    };
    Case const cases[] = {
        {"disc-40-texture", {Shape::Disc, Backdrop::Texture, 1}, 140},
        {"disc-40-street", {Shape::Disc, Backdrop::Street, 2}, 120},
        {"square-80-flat", {Shape::Square, Backdrop::Flat, 2}, 140},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const tag = c.name;
        std::string const a = save(OverTexture::picture(100, true, c.layout), "blur-a-" + tag + ".png");
        std::string const b = save(OverTexture::picture(c.to, true, c.layout), "blur-b-" + tag + ".png");
        ImagePtr const out = render({"--render", "mlMotionBlur", "--frame", "0", "-i", a, "-i", b},
                                    "blurred-" + tag + ".exr");
        ImagePtr const read = readPremultiplied(a);
        ASSERT_TRUE(out && read);
        BlurScore const score = blurScore(*out, *read, float((c.to - 100) * c.layout.scale), c.layout);
        EXPECT_LE(score.inside, 2.0);  // the unblurred object is 10 or more away
        EXPECT_LE(score.changedOutside, 0.0001);  // a few pixels in 10,000
    }
}

// The same first frame rendered again in the same service process with another next frame (the
// disc moving 40 pixels, then standing still, then 20 pixels): each render follows its own pair,
// not a flow the process kept for the frame when its neighbour was another picture.
TEST_F(LearningRealService, MotionBlurFollowsAnEditedNextFrame) {
    std::string const a = save(OverTexture::picture(100), "edited-a.png");
    ImagePtr const read = readPremultiplied(a);
    ASSERT_TRUE(read);
    for (int const next : {140, 100, 120}) {
        SCOPED_TRACE(next);
        std::string const b = save(OverTexture::picture(next), "edited-b" + std::to_string(next) + ".png");
        ImagePtr const out = render({"--render", "mlMotionBlur", "--frame", "0", "-i", a, "-i", b},
                                    "edited-" + std::to_string(next) + ".exr");
        ASSERT_TRUE(out);
        BlurScore const score = blurScore(*out, *read, float(next - 100));
        EXPECT_LE(score.inside, 2.0);
        EXPECT_LE(score.changedOutside, 0.001);
    }
}

// The boxes OpenCV's cascades find on their own in an 8-bit picture, each called as the library
// scans for its target: plates in the picture as it is with the plate cascade's defaults; faces in
// the picture with its histogram equalised, four neighbours, nothing under 24 pixels.
std::vector<cv::Rect> cascadeFinds(cv::Mat const& bgr, bool plates) {
    cv::CascadeClassifier cascade(std::string("/usr/share/opencv4/haarcascades/") +
                                  (plates ? "haarcascade_russian_plate_number.xml" : "haarcascade_frontalface_default.xml"));
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> found;
    if (plates) {
        cascade.detectMultiScale(grey, found);
    } else {
        cv::equalizeHist(grey, grey);
        cascade.detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(24, 24));
    }
    return found;
}

// License Plate ML on a street photograph with a plate, Witness Protection ML on two photographs
// with frontal faces, at their defaults: the matte covers the middle of every box the cascade
// finds (its mean there 0.9 or more) and is clear farther than a quarter of a box from all of them.
TEST_F(LearningRealService, TheDetectingEffectsMatteWhatTheCascadesFind) {
    cv::Mat const street = test::streetWithPlate();
    ASSERT_FALSE(street.empty()) << test::kStreetPhoto << " is missing";
    std::string const plate = file("plate.png");
    ASSERT_TRUE(cv::imwrite(plate, street));
    struct Case {
        char const* name;
        char const* effect;
        std::string picture;
        bool plates;
    };
    Case const cases[] = {
        {"a plate in a street", "licensePlateML", plate, true},
        {"a footballer", "witnessProtection", "/usr/share/doc/opencv-doc/examples/data/messi5.jpg", false},
        {"a portrait", "witnessProtection", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat const bgr = cv::imread(c.picture, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << c.picture << " is missing";
        std::vector<cv::Rect> const boxes = cascadeFinds(bgr, c.plates);
        ASSERT_FALSE(boxes.empty()) << "the cascade finds nothing to compare";
        if (c.plates) {
            EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](cv::Rect const& r) {
                return (r & test::kPlate).area() >= 0.5 * (r | test::kPlate).area();
            })) << "the cascade does not find the plate drawn";
        }
        ImagePtr const matte =
            render({"--render", c.effect, "-i", c.picture, "--view", "matte"}, std::string("matte-") + c.effect + ".exr");
        ASSERT_TRUE(matte);
        ASSERT_EQ(matte->size.width, bgr.cols);
        for (cv::Rect const& r : boxes) {
            Box const middle(r.x + r.width / 4, r.y + r.height / 4, r.x + 3 * r.width / 4, r.y + 3 * r.height / 4);
            EXPECT_GE(mean(*matte, middle), 0.9) << r;
        }
        double stray = 0;
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x) {
                if (!test::nearAny(boxes, x, y)) stray = std::max(stray, double(matte->row<float>(y)[x * 4]));
            }
        EXPECT_LE(stray, 0.05);
    }
}

// License Plate ML over a clip of two frames, the street upside down and then as it is (the second
// frame's result is made where the host shows it, so what the first left there must not show
// through): where the second frame's matte is 0 its picture is the photograph's own (8-bit values
// over 255), and over the plate's middle, where the matte is 1, the plate's lettering is blurred
// away (the neighbours' contrast under a quarter of the photograph's there).
TEST_F(LearningRealService, ThePlateIsObscuredAndTheRestIsTheFramesOwn) {
    cv::Mat const street = test::streetWithPlate();
    ASSERT_FALSE(street.empty()) << test::kStreetPhoto << " is missing";
    cv::Mat flipped;
    cv::flip(street, flipped, 0);
    std::string const plate = file("clip-plate.png"), upsideDown = file("clip-flipped.png");
    ASSERT_TRUE(cv::imwrite(plate, street));
    ASSERT_TRUE(cv::imwrite(upsideDown, flipped));
    ASSERT_TRUE(run({"--render", "licensePlateML", "-i", upsideDown, "-i", plate, "--frames", "0-1", "--depth", "float",
                     "--engine", "cpu"},
                    file("clip-%04d.exr")));
    ImagePtr const out = ImageFile::readEXR(String(file("clip-0001.exr")), nullptr);
    ImagePtr const matte =
        render({"--render", "licensePlateML", "-i", plate, "--view", "matte", "--engine", "cpu"}, "clip-matte.exr");
    ASSERT_TRUE(out && matte);
    ASSERT_EQ(out->size.width, street.cols);
    ASSERT_EQ(out->size.height, street.rows);
    int mismatched = 0, matted = 0;
    for (int y = 0; y < street.rows; ++y)
        for (int x = 0; x < street.cols; ++x) {
            if (matte->row<float>(y)[x * 4] != 0.0f) {
                ++matted;
                continue;
            }
            cv::Vec3b const bgr = street.at<cv::Vec3b>(y, x);
            float const* o = out->row<float>(y) + x * 4;
            for (int c = 0; c < 3; ++c)
                if (std::fabs(o[c] - float(bgr[2 - c]) / 255.0f) > 1e-6f) ++mismatched;
            if (o[3] != 1.0f) ++mismatched;
        }
    EXPECT_EQ(mismatched, 0);
    ASSERT_GT(matted, 0) << "nothing was detected";
    Box const middle(test::kPlate.x + test::kPlate.width / 4, test::kPlate.y + test::kPlate.height / 4,
                     test::kPlate.x + 3 * test::kPlate.width / 4, test::kPlate.y + 3 * test::kPlate.height / 4);
    ASSERT_GE(mean(*matte, middle), 0.9);
    ImagePtr const source = readPremultiplied(plate);
    ASSERT_TRUE(source);
    EXPECT_LT(detail(*out, middle), 0.25 * detail(*source, middle));
}

// DeNoise ML at both models on a clean photograph of fur (opencv-doc's baboon), whose fine texture
// must not read as noise, and on the same with Gaussian noise: the clean picture comes back within
// 0.001 of itself (the RMSE of R, G, B) and the noisy ones nearer the clean picture than they went
// in. The clean photograph is the reference.
TEST_F(LearningRealService, DenoiseLeavesCleanFurAsItIsAndTakesNoiseOutOfIt) {
    cv::Mat const bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/baboon.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << "opencv-doc's baboon.jpg is missing";
    cv::Mat clean;
    bgr.convertTo(clean, CV_32FC3, 1.0 / 255);
    auto const error = [&](Image const& p) {
        double sum = 0;
        for (int y = 0; y < clean.rows; ++y)
            for (int x = 0; x < clean.cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    double const d = p.row<float>(y)[x * 4 + c] - clean.at<cv::Vec3f>(y, x)[2 - c];
                    sum += d * d;
                }
        return std::sqrt(sum / (3.0 * double(clean.total())));
    };
    for (double const sigma : {0.0, 0.01, 0.04}) {
        SCOPED_TRACE(sigma);
        cv::Mat noisy = bgr.clone();
        if (sigma > 0) {
            cv::Mat noise(bgr.size(), CV_32FC3);
            cv::RNG(23).fill(noise, cv::RNG::NORMAL, 0.0, sigma * 255);
            cv::Mat sum;
            bgr.convertTo(sum, CV_32FC3);
            sum += noise;
            sum.convertTo(noisy, CV_8UC3);
        }
        std::string const input = file("fur-" + std::to_string(int(sigma * 100)) + ".png");
        ASSERT_TRUE(cv::imwrite(input, noisy));
        ImagePtr const in = readPremultiplied(input);
        ASSERT_TRUE(in);
        double const before = error(*in);
        for (char const* model : {"0", "1"}) {
            SCOPED_TRACE(std::string("model ") + model);
            ImagePtr const out = render({"--render", "mlDenoise", "-i", input, "--set", std::string("modelNum=") + model},
                                        "denoised.exr");
            ASSERT_TRUE(out);
            double const after = error(*out);
            if (sigma == 0) {
                EXPECT_LE(after, before + 0.001);
            } else {
                EXPECT_LT(after, before);
            }
        }
    }
}

// At the last frame an index can hold (2^31 - 1) the effects that read a frame's neighbours
// render and end, on both engines: the neighbour past that frame is the frame itself. Each run is
// its own process under a deadline, so a hang fails the case instead of the suite.
TEST_F(LearningRealService, NeighbourReadingEffectsEndAtTheLastFrameAnIndexHolds) {
    std::string const input = save(scene(), "frame.png");
    struct Case {
        char const* effect;
        std::vector<std::string> settings;
    };
    // Witness Protection ML smooths its faces over the frames around the one rendered.
    Case const cases[] = {{"mlMotionBlur", {}},
                          {"mlDenoise", {}},
                          {"licensePlateML", {}},
                          {"witnessProtection", {"--set", "faceDetection.smoothingLevel=4"}}};
    for (Case const& c : cases)
        for (char const* engine : {"cpu", "opencl"}) {
            SCOPED_TRACE(std::string(c.effect) + " on " + engine);
            std::string const out = file(std::string("last-") + c.effect + "-" + engine + ".png");
            std::vector<std::string> arguments = {"60", FXX_SERVICE_PROGRAM, "--render", c.effect, "-i", input,
                                                  "--frame", "2147483647", "--engine", engine, "-o", out};
            arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
            auto const [output, status] = hosttest::runCommand("/usr/bin/timeout", arguments);
            EXPECT_EQ(status, 0) << output;  // 124: the deadline ended it
            ImagePtr const picture = status == 0 ? readPremultiplied(out) : nullptr;
            EXPECT_TRUE(picture && picture->size.width == 160 && picture->size.height == 90);
        }
    // The library's record of the smoothed detection there: the window of eleven frames read.
    std::string const record = file("last-record");
    auto const [output, status] = hosttest::runService(
        {"--ml-test-mode", "--render", "witnessProtection", "-i", input, "--frame", "2147483647", "--set",
         "faceDetection.smoothingLevel=4", "-o", file("last-tested.png")},
        ".", {"FXX_ML_TEST=1", "FXX_ML_RECORD=" + record});
    EXPECT_EQ(status, 0) << output;
    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("command=4 target=6 frame=2147483647"), std::string::npos) << text;
    EXPECT_NE(text.find("window=11 status=0"), std::string::npos) << text;
}

// The test switches: in a run without the service's test option the library ignores them (the
// scripted failure does not happen, no record is written, the depth is the model's, not the
// test rule's 2 L - 1) and logs that once however many frames it renders; with the option it
// takes them (the record is written, the depth is the rule's).
TEST_F(LearningRealService, TestSwitchesOnlyInTestMode) {
    std::string const input = save(scene(), "scene.png");
    std::string const record = file("record"), answer = file("answer");
    std::ofstream(answer) << "status 4 2\n";
    std::vector<std::string> const environment = {"FXX_ML_TEST=1", "FXX_ML_RECORD=" + record, "FXX_ML_ANSWER=" + answer};
    std::vector<std::string> arguments = {"--render", "mlDepthEstimation", "-i", input, "-i", input, "--frames", "0-1",
                                          "--depth", "float", "-o", file("normal-%04d.exr")};
    std::remove(file(".fxx.log").c_str());
    auto const [output, status] = hosttest::runService(arguments, ".", environment);
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(std::ifstream(record).good());
    std::string const text = log();
    std::string const line = "stand-in: FXX_ML_TEST, FXX_ML_RECORD, FXX_ML_ANSWER ignored: this run is not in test mode";
    std::size_t const at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
    }
    ImagePtr const depth = ImageFile::readEXR(String(file("normal-0000.exr")), nullptr);
    ASSERT_TRUE(depth);
    EXPECT_GT(mean(*depth, kNear) - mean(*depth, kFar), 0.3);

    // With the option: the record is written and the depth is the rule's, by which the grey wall
    // is nearer (brighter) than the red box.
    arguments.insert(arguments.begin(), "--ml-test-mode");
    arguments.back() = file("tested-%04d.exr");
    auto const [tested, testStatus] = hosttest::runService(arguments, ".", {environment[0], environment[1]});
    EXPECT_EQ(testStatus, 0) << tested;
    std::ifstream in(record);
    std::string first;
    EXPECT_TRUE(std::getline(in, first)) << "no record";
    ImagePtr const rule = ImageFile::readEXR(String(file("tested-0000.exr")), nullptr);
    ASSERT_TRUE(rule);
    EXPECT_LT(mean(*rule, kNear), mean(*rule, kFar));
}

// Witness Protection ML's face matte on photographs in 8-bit frames (skimage's astronaut and
// coffee, filled into the frame): the cascade decides by thresholds, so the detections are the
// same on both engines only when the library is handed the same picture by both; something is
// found on each, so that the comparison shows it.
TEST_F(LearningRealService, WitnessProtectionFindsTheSameFacesOnBothEngines) {
    struct Case {
        char const* photo;
        char const* size;
    };
    Case const cases[] = {{"astronaut.png", "320x180"}, {"coffee.png", "960x540"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.size);
        std::string const photo = std::string("/usr/lib/python3/dist-packages/skimage/data/") + c.photo;
        ASSERT_TRUE(std::ifstream(photo).good()) << photo << " (python3-skimage) is missing";
        ImagePtr matte[2];
        for (int k = 0; k < 2; ++k) {
            char const* const engine = k == 0 ? "cpu" : "opencl";
            std::string const out = file(std::string("faces-") + engine + ".png");
            ASSERT_TRUE(run({"--render", "witnessProtection", "-i", photo, "--size", c.size, "--conform", "fill", "--view",
                             "matte", "--depth", "8", "--engine", engine},
                            out));
            matte[k] = readPremultiplied(out);
            ASSERT_TRUE(matte[k]);
        }
        int found = 0, apart = 0;
        for (int y = matte[0]->dod.y0; y < matte[0]->dod.y1; ++y)
            for (int x = matte[0]->dod.x0; x < matte[0]->dod.x1; ++x) {
                float const a = matte[0]->row<float>(y)[4 * (x - matte[0]->dod.x0)];
                float const b = matte[1]->row<float>(y)[4 * (x - matte[1]->dod.x0)];
                found += a > 0.5f;
                apart += std::fabs(a - b) > 2.5f / 255.0f;
            }
        EXPECT_GT(found, 100);
        EXPECT_EQ(apart, 0) << found << " pixels of the CPU's matte above a half";
    }
}

}  // namespace
}  // namespace fxx::mlRealService_ocl_test
