/*
 * Checks a shape rasterizer through subclasses whose generate() is called back during a render,
 * where it maps shape-space points to pixels and fills paths. Most tests set the frame size and
 * placement first, then render into an image surrounded by guard pixels, and compare single pixels
 * or transformed points with values worked out by hand. The last test runs the whole evaluation,
 * including blur, and compares it with OpenCV and with the imaging blur applied directly.
 */
#include "ui/ShapeGenerator.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "image/CpuEngine.h"
#include "imaging/Blur.h"
#include "imaging/Gradient.h"
#include "ui/tests/AreaOracle.h"

namespace fxx::ShapeGenerator_test {
namespace {

class Generator : public ShapeGenerator {
public:
    // Run by generate(), so it can be exchanged between two renders of the same generator.
    std::function<void(Generator&)> body;
    void generate() override {
        // Calling an empty std::function would throw; with this check, a generator without a body
        // simply draws nothing.
        if (body) body(*this);
    }
    // A closed polygon of shape-space points, mapped through transform.
    Path polygon(std::vector<Point2D> const& points) const {
        // Needs at least one point, since points[0] is read unconditionally. It is meant to be
        // called from within body, because transform depends on the box being rendered.
        Path p;
        p.moveTo(transform(points[0]));
        for (std::size_t k = 1; k < points.size(); ++k) p.lineTo(transform(points[k]));
        p.close();
        return p;
    }
};

// An 8-bit image over `box` with guard pixels around it that must stay untouched.
struct Guarded {
    // The image borrows its pixels from `bytes`, so that vector must not be resized, and a copy of
    // this struct would still point into the original's buffer.
    Guarded(Box box, Image::ChannelMask mask, std::uint8_t fill = 0) : box(box) {
        int const bpp = Image::channelCount(mask);
        int const w = box.width() + 2 * kGuard, h = box.height() + 2 * kGuard;
        // The whole buffer gets the guard value first, and the loop below then overwrites the
        // inner part. A 4 by 4 mask has 12 by 12 = 144 bytes.
        bytes.assign(std::size_t(w) * h * bpp, 0xA5);
        Image::Descriptor d{Size{box.x1, box.y1}, Image::kFormat_UInt8, mask, Image::ALPHA_STRAIGHT, box};
        // Skips kGuard rows and kGuard pixels: 4 * 12 + 4 = 52 bytes for that 4 by 4 mask. The row
        // stride includes the guards, so a write past the end of a row lands in the fence and not
        // in the next row.
        image.reset(new Image(d, bytes.data() + (std::size_t(kGuard) * w + kGuard) * bpp, w * bpp));
        // Filled row by row, as one memset over the whole area would run through the guards
        // between the rows.
        for (int y = box.y0; y < box.y1; ++y) std::memset(image->pixel(box.x0, y), fill, std::size_t(box.width()) * bpp);
    }
    bool fenceIntact() const {
        int const bpp = image->pixelBytes, w = box.width() + 2 * kGuard;
        for (int y = 0; y < box.height() + 2 * kGuard; ++y) {
            for (int x = 0; x < w; ++x) {
                // x and y count from the corner of the buffer here, guards included, and not from
                // the origin of the image.
                bool const inside = x >= kGuard && x < w - kGuard && y >= kGuard && y < box.height() + kGuard;
                for (int c = 0; c < bpp && !inside; ++c) {
                    if (bytes[(std::size_t(y) * w + x) * bpp + c] != 0xA5) return false;
                }
            }
        }
        return true;
    }
    // Takes image coordinates, so for a box starting at (60, 30) the first pixel is at(60, 30).
    std::uint8_t at(int x, int y, int c = 0) const { return image->pixel(x, y)[c]; }

    static constexpr int kGuard = 4;
    Box box;
    std::vector<std::uint8_t> bytes;
    boost::intrusive_ptr<Image> image;
};

// The frame is 1920 by 1080 with its centre at (960, 540). One unit is 1080 pixels, so 0.5 gives
// 960 + 540 = 1500; fit makes it 1920 across. A pixel aspect of 2 halves the horizontal distance
// to 270, and an output aspect of 2 doubles it to 1080. Turning (0.1, 0) by 90 degrees moves it
// 108 pixels down.
TEST(ShapeGenerator, ShapeSpaceToPixels) {
    struct Case {
        char const* name;
        std::function<void(Generator&)> setup;
        Point2D p;
        Point2D expected;
    } const cases[] = {
        {"unit is the frame height", [](Generator&) {}, {0.5f, 0}, {1500, 540}},
        {"fit", [](Generator& g) { g.setFit(true); }, {0.5f, 0}, {1920, 540}},
        {"pixel aspect", [](Generator& g) { g.setPixelAspect(2); }, {0.5f, 0}, {1230, 540}},
        {"output aspect", [](Generator& g) { g.setOutputAspect(2); }, {0.5f, 0}, {2040, 540}},
        {"rotate", [](Generator& g) { g.setRotate(90); }, {0.1f, 0}, {960, 648}},
        {"origin at the bottom", [](Generator& g) { g.setOrigin(Image::kOrigin_Bottom); }, {0, 0.25f}, {960, 270}},
        {"bottom origin keeps the turn towards growing rows", [](Generator& g) {
             // The flipped origin negates y, yet the expected result equals that of the plain
             // rotate case: 540 + 108 = 648.
             g.setOrigin(Image::kOrigin_Bottom);
             g.setRotate(90);
         }, {0.1f, 0}, {960, 648}},
        {"position and scale", [](Generator& g) {
             // Scale acts on the point, while position is a fraction of each frame side: x = 960 +
             // 0.1 * 2 * 1080 + 0.25 * 1920 = 1656 and y = 540 + 0.2 * 0.5 * 1080 - 0.25 * 1080 =
             // 378.
             g.setPosition({0.25f, -0.25f});
             g.setScale({2, 0.5f});
         }, {0.1f, 0.2f}, {1656, 378}},
        {"offset", [](Generator& g) { g.setOffset({7, -3}); }, {0, 0}, {967, 537}},
        {"unpinned corners", [](Generator& g) {
             // The corners run clockwise on screen from the upper left, and at these default
             // places the pin must change nothing.
             Point2D const c[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
             g.setCornerPin(c);
         }, {0.5f, 0}, {1500, 540}},
        {"pinned lower left", [](Generator& g) {
             g.setFit(true);
             // The lower left corner moves in from -0.5 to -0.3, so it lands at 960 - 0.3 * 1920 =
             // 384.
             Point2D const c[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.3f, 0.5f}};
             g.setCornerPin(c);
         }, {-0.5f, 0.5f}, {384, 1080}},
        {"pinned middle", [](Generator& g) {
             g.setFit(true);
             // The centre takes a quarter of each corner's shift, here 0.25 * 0.2 * 1920 = 96
             // pixels.
             Point2D const c[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.3f, 0.5f}};
             g.setCornerPin(c);
         }, {0, 0}, {960 + 0.25f * 0.2f * 1920, 540}},
    };
    for (Case const& c : cases) {
        Generator g;
        g.setSize(Size{1920, 1080});
        c.setup(g);
        // A NaN fails EXPECT_NEAR, so a body that was never called cannot pass unnoticed.
        Point2D got{NAN, NAN};
        g.body = [&](Generator& self) { got = self.transform(c.p); };
        // A tiny image is enough: the mapping follows the size set on the generator, and a box
        // starting at (0, 0) adds no shift.
        Guarded target(Box(0, 0, 4, 4), Image::kChannelMask_A);
        g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
        EXPECT_NEAR(got.x, c.expected.x, 1e-2) << c.name;
        EXPECT_NEAR(got.y, c.expected.y, 1e-2) << c.name;
    }
}

TEST(ShapeGenerator, RenderedBoxShiftsTheOffset) {
    Generator g;
    g.setSize(Size{200, 100});
    Point2D got;
    g.body = [&](Generator& self) { got = self.transform({0, 0}); };
    Guarded target(Box(60, 30, 140, 70), Image::kChannelMask_A);
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
    // Transformed points count from the corner of the rendered box, so the frame centre (100, 50)
    // becomes (40, 20).
    EXPECT_EQ(got, (Point2D{100 - 60, 50 - 30}));
}

TEST(ShapeGenerator, FillsPathsAndKeepsTheirExtents) {
    Generator g;
    g.setSize(Size{64, 32});
    // With fit, a coordinate v becomes (v + 0.5) times the frame side: -0.375 gives 8 of 64 across
    // and 4 of 32 down.
    g.setFit(true);
    g.body = [](Generator& self) {
        // Pixel rectangles [8, 24) x [4, 12) and [40, 56) x [20, 28), and one outside the image.
        self.render(self.polygon({{-0.375f, -0.375f}, {-0.125f, -0.375f}, {-0.125f, -0.125f}, {-0.375f, -0.125f}}),
                    Pixel{1, 1, 1, 1});
        EXPECT_EQ(self.extents(), Box(8, 4, 24, 12));
        // Starts at (2 + 0.5) * 64 = 160, far to the right of the image, and so must not widen the
        // extents.
        self.render(self.polygon({{2, 2}, {3, 2}, {3, 3}}), Pixel{1, 1, 1, 1});
        EXPECT_EQ(self.extents(), Box(8, 4, 24, 12));
        self.render(self.polygon({{0.125f, 0.125f}, {0.375f, 0.125f}, {0.375f, 0.375f}, {0.125f, 0.375f}}),
                    Pixel{1, 1, 1, 0.5f});
        // The extents are one box around everything drawn, including the empty space between the
        // two rectangles.
        EXPECT_EQ(self.extents(), Box(8, 4, 56, 28));
    };
    Guarded target(Box(0, 0, 64, 32), Image::kChannelMask_A);
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
    EXPECT_EQ(target.at(10, 5), 255);
    EXPECT_EQ(target.at(50, 25), 128);  // alpha 0.5 converts to 128
    EXPECT_EQ(target.at(30, 16), 0);
    EXPECT_TRUE(target.fenceIntact());
    // The next render starts with empty extents.
    g.body = nullptr;
    // The same generator renders again without a body, so extents left over from the first render
    // would show here.
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
    EXPECT_TRUE(g.extents().isEmpty());
}

TEST(ShapeGenerator, ColourImagesAreClearedAndFilled) {
    Generator g;
    g.setSize(Size{16, 16});
    g.setFit(true);
    g.body = [](Generator& self) {
        // The left half of the frame, columns 0 to 7.
        self.render(self.polygon({{-0.5f, -0.5f}, {0, -0.5f}, {0, 0.5f}, {-0.5f, 0.5f}}), Pixel{1.2f, 0.5f, -1, 1});
    };
    // The non-zero fill makes clearing visible: without it column 12, outside the shape, would
    // still hold 0x77.
    Guarded target(Box(0, 0, 16, 16), Image::kChannelMask_RGBA, 0x77);
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferColor);
    // Stored blue, green, red, alpha; channels clamp, 0.5 rounds to 128.
    EXPECT_EQ(target.at(3, 3, 0), 0);
    EXPECT_EQ(target.at(3, 3, 1), 128);
    EXPECT_EQ(target.at(3, 3, 2), 255);
    EXPECT_EQ(target.at(3, 3, 3), 255);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(target.at(12, 3, c), 0) << c;  // cleared
    EXPECT_TRUE(target.fenceIntact());
}

TEST(ShapeGenerator, RenderStaysInsideTheImageWhateverTheBox) {
    // The whole frame is one shape; the box asks for less, or more, than the image holds.
    struct Case {
        Box box;
        Box drawn;
    } const cases[] = {
        {Box(10, 5, 30, 20), Box(10, 5, 30, 20)},
        {Box(-50, -50, 500, 500), Box(0, 0, 64, 32)},
        {Box(100, 100, 200, 200), Box()},
    };
    for (Case const& c : cases) {
        Generator g;
        g.setSize(Size{64, 32});
        g.setFit(true);
        g.body = [](Generator& self) {
            // Twice the size of the frame, so the shape covers each pixel and only the box decides
            // what is drawn.
            self.render(self.polygon({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}), Pixel{1, 1, 1, 1});
        };
        Guarded target(Box(0, 0, 64, 32), Image::kChannelMask_A);
        g.render(*target.image, c.box, ShapeGenerator::kBufferMask);
        EXPECT_TRUE(target.fenceIntact());
        for (int y = 0; y < 32; ++y) {
            // An empty drawn box contains no pixel, so the request outside the image must leave
            // zeros everywhere.
            for (int x = 0; x < 64; ++x) ASSERT_EQ(target.at(x, y), c.drawn.contains(x, y) ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(ShapeGenerator, GradientFillIsARadialRampOfTheStops) {
    Generator g;
    g.setSize(Size{64, 64});
    g.setFit(true);
    // Opaque in the middle and transparent at the end; in a mask image only this alpha shows.
    Gradient::Stop const stops[2] = {{0, Pixel{1, 1, 1, 1}}, {1, Pixel{1, 1, 1, 0}}};
    Gradient const fade(stops, 2);
    g.body = [&](Generator& self) {
        self.render(self.polygon({{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}), fade);
    };
    Guarded target(Box(0, 0, 64, 64), Image::kChannelMask_A);
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
    EXPECT_EQ(target.at(32, 32), 255);
    // This pixel is 32 away from the centre, the full half width of the shape, where the ramp has
    // reached its last stop.
    EXPECT_EQ(target.at(0, 32), 0);
    // Halfway to the bounds' edge, the ramp entry for position 0.5: 255 - 255 * 512 / 1023.
    EXPECT_NEAR(target.at(48, 32), 127, 1);

    // Stencil bounds make the ramp span a given rectangle instead.
    Generator h;
    h.setSize(Size{64, 64});
    h.setFit(true);
    // The ramp now has a half width of 16 around (32, 32), so it ends at column 48 and is halfway
    // at column 40.
    h.setStencilBounds(16, 16, 48, 48);
    // The body draws through its argument, so the copy works on h and not on g. It refers to
    // `fade`, which lives until the end of the test.
    h.body = g.body;
    Guarded other(Box(0, 0, 64, 64), Image::kChannelMask_A);
    h.render(*other.image, other.image->dod, ShapeGenerator::kBufferMask);
    EXPECT_EQ(other.at(32, 32), 255);
    EXPECT_EQ(other.at(48, 32), 0);
    EXPECT_NEAR(other.at(40, 32), 127, 1);
}

TEST(ShapeGenerator, StrokePathOutlinesAndFills) {
    ShapeGenerator::Path line;
    // These are pixel coordinates: the path does not go through transform, and neither does its
    // outline below.
    line.moveTo({10, 10});
    line.lineTo({50, 10});
    ShapeGenerator::Path const outline =
        ShapeGenerator::strokePath(line, 2, ShapeGenerator::kJoinMiter, ShapeGenerator::kCapButt, 4);
    // The stroke is turned into a closed outline that can be filled like any other path. At width
    // 2 it reaches one pixel to either side of y = 10, and butt caps add no length.
    EXPECT_TRUE(outline.path().IsClosed());
    EXPECT_FALSE(line.empty());
    EXPECT_TRUE(ShapeGenerator::Path().empty());
    Generator g;
    g.setSize(Size{64, 32});
    g.body = [&](Generator& self) { self.render(outline, Pixel{1, 1, 1, 1}); };
    Guarded target(Box(0, 0, 64, 32), Image::kChannelMask_A);
    g.render(*target.image, target.image->dod, ShapeGenerator::kBufferMask);
    // A band 2 pixels high over [10, 50): rows 9 and 10.
    for (int x = 0; x < 64; ++x) {
        for (int y = 7; y < 13; ++y) {
            EXPECT_EQ(target.at(x, y), (x >= 10 && x < 50 && (y == 9 || y == 10)) ? 255 : 0) << x << "," << y;
        }
    }
    // Copies are deep.
    ShapeGenerator::Path copy = outline;
    copy.lineTo({0, 0});
    // Appending to a copy that shared its storage would change the outline too, and the two counts
    // would then be equal.
    EXPECT_NE(copy.path().Count(), outline.path().Count());
}

// A disc of radius 0.3 frame heights; eval renders it over the requested region grown by the blur
// and blurs it. The oracle renders the same disc into the grown region itself and blurs it with
// OpenCV's Gaussian of sigma = size / 2 (rows extended with their end values), and with the
// imaging blur of the expected sizes.
class Disc : public ShapeGenerator {
public:
    void generate() override {
        Path p;
        int const n = 64;
        // i runs up to n inclusive, so the last point repeats the first one before the path is
        // closed.
        for (int i = 0; i <= n; ++i) {
            double const a = 2 * M_PI * i / n;
            Point2D const q = transform(Point2D{float(0.3 * std::cos(a)), float(0.3 * std::sin(a))});
            if (i == 0) {
                p.moveTo(q);
            } else {
                p.lineTo(q);
            }
        }
        p.close();
        render(p, Pixel{1, 1, 1, 1});
    }
};

TEST(ShapeGenerator, EvalBlursTheMatte) {
    struct Case {
        Point2D blur;
        Box roi;
        bool engine;
    } const cases[] = {
        {{0, 0}, Box(20, 10, 300, 170), false},
        {{30, 0}, Box(20, 10, 300, 170), true},    // 5.4 pixels across at a 180-high frame
        {{20, 40}, Box::infiniteBox(), false},     // unbounded request: the frame
    };
    CpuEngine cpu;
    for (Case const& c : cases) {
        Disc disc;
        disc.setSize(Size{320, 180});
        disc.setBlur(c.blur);
        Operator::EvalContext ctx;
        ctx.output.size = Size{320, 180};
        ctx.output.roi = c.roi;
        // Covers evaluation both with and without an engine.
        ctx.output.engine = c.engine ? &cpu : nullptr;
        disc.eval(ctx);
        ASSERT_TRUE(ctx.image);
        Image const& out = *ctx.image;
        Box const outBox = c.roi.isInfinite() ? Box(0, 0, 320, 180) : c.roi;
        EXPECT_EQ(out.format, Image::kFormat_UInt8);
        EXPECT_EQ(out.channelMask, Image::kChannelMask_A);
        // Blur is given in thousandths of the frame height on both axes: 30 gives 5.4 pixels,
        // while 20 and 40 give 3.6 and 7.2.
        float const bx = c.blur.x / 1000 * 180, by = c.blur.y / 1000 * 180;
        int const gx = int(std::ceil(bx)), gy = int(std::ceil(by));
        // Only a blurred axis grows, by the size rounded up. 5.4 pixels across turn columns 20 to
        // 300 into 14 to 306, with the rows unchanged.
        Box const grown(outBox.x0 - (bx > 0 ? gx : 0), outBox.y0 - (by > 0 ? gy : 0), outBox.x1 + (bx > 0 ? gx : 0),
                        outBox.y1 + (by > 0 ? gy : 0));
        EXPECT_EQ(out.dod, (bx > 0 || by > 0) ? outBox : grown);

        // The oracle.
        Disc plain;
        plain.setSize(Size{320, 180});
        // The view below draws straight into this matrix, which therefore has to outlive it.
        cv::Mat matte(grown.height(), grown.width(), CV_8UC1, cv::Scalar(0));
        Image view(Image::Descriptor{Size{320, 180}, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, grown},
                   matte.data, int(matte.step));
        plain.render(view, grown, ShapeGenerator::kBufferMask);
        // Assigning a cv::Mat shares its pixels. The blur goes into a separate matrix, so the
        // matte stays unblurred for the comparison at the end.
        cv::Mat expected = matte;
        if (bx > 0 || by > 0) {
            cv::Mat blurred;
            // An empty kernel size lets OpenCV derive it from the sigmas. An unblurred axis gets a
            // tiny sigma because OpenCV takes a sigmaY of zero to mean the same as sigmaX.
            cv::GaussianBlur(matte, blurred, cv::Size(0, 0), bx > 0 ? bx / 2 : 1e-9, by > 0 ? by / 2 : 1e-9,
                             cv::BORDER_REPLICATE);
            expected = blurred;
        }
        int worst = 0;
        for (int y = outBox.y0; y < outBox.y1; ++y) {
            for (int x = outBox.x0; x < outBox.x1; ++x) {
                // The matrix is indexed from zero but the image by frame position, so in the
                // second case pixel (20, 10) is column 6 of row 0.
                int const want = expected.at<std::uint8_t>(y - grown.y0, x - grown.x0);
                worst = std::max(worst, std::abs(int(out.pixel(x, y)[0]) - want));
            }
        }
        // The recursive Gaussian approximates the true one within about 3 % of the contrast.
        EXPECT_LE(worst, (bx > 0 || by > 0) ? 8 : 0) << c.blur.x << "," << c.blur.y;

        // And it is exactly the imaging blur of those sizes over the grown region, cropped.
        if (bx > 0 || by > 0) {
            Image blurred(view.descriptor());
            // Exact equality holds only if the matte was rendered over the same grown region,
            // since its border pixels feed into the blur.
            Blur(bx, by).blur(view, blurred);
            for (int y = outBox.y0; y < outBox.y1; ++y) {
                for (int x = outBox.x0; x < outBox.x1; ++x) ASSERT_EQ(out.pixel(x, y)[0], blurred.pixel(x, y)[0]);
            }
        }
    }
}

}  // namespace
}  // namespace fxx::ShapeGenerator_test
