/*
 * Checks that an operator gives the same picture however its output is cut up and whichever engine
 * renders it. For each case and format expectEnginesAgree builds one Harness, renders the whole
 * frame on the CPU as the reference, holds tiles against it, and then compares OpenCL renders with
 * CPU ones. The flat, pixelAt and near helpers serve tests that work out expected pixels by hand;
 * they read and write floats.
 */
#include "tests/support/LayerTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/support/OperatorHarness.h"

namespace fxx::test {

namespace {

char const* formatName(Image::Format f) {
    switch (f) {
    case Image::kFormat_UInt8: return "8-bit";
    case Image::kFormat_Half: return "half";
    default: return "float";
    }
}

// One step of the output format (for half, just below 2).
double stepOf(Image::Format f) {
    switch (f) {
    case Image::kFormat_UInt8: return 1.0 / 255.0;
    case Image::kFormat_Half: return 1.0 / 512.0;
    // Float adds no rounding allowance, which leaves the table's tolerance alone.
    default: return 0.0;
    }
}

Harness harnessFor(EngineTable const& table, EngineCase const& c, Image::Format format) {
    Harness h(table.op.c_str());
    for (auto const& [id, value] : c.params) h.param(id.c_str(), value);
    auto const cpu = cpuEngine();
    // Inputs get seeds 11, 12 and so on, so they differ from each other but are the same pattern
    // in each case and format.
    std::uint32_t seed = 11;
    for (EngineInput const& in : table.inputs) {
        ImagePtr p = picture(table.frame, seed++, in.dod, in.mask);
        p = cpu->convert(p, format, in.mask);
        // Changes the label and not the pixels, which stay premultiplied.
        if (in.mask == Image::kChannelMask_RGBA) p->alphaType = in.alpha;
        h.input(in.id.c_str(), p);
    }
    return h;
}

// The data box stays the whole frame and the region alone shrinks to roi.
Request requestFor(EngineTable const& table, EngineCase const& c, Box const& roi) {
    Request r = Request::tile(table.frame, roi);
    r.flags = c.flags;
    return r;
}

}  // namespace

ImagePtr flat(Box const& dod, Pixel const& value, Image::AlphaType alpha, Image::ChannelMask mask) {
    // The picture's size reaches to the far corner of the box, at least 1 each way: Box(-4, -2,
    // 50, 47) gives 50 by 47, and a box ending left of zero still gets a width of 1.
    ImagePtr image(new Image(Image::Descriptor{Size{std::max(dod.x1, 1), std::max(dod.y1, 1)}, Image::kFormat_Float,
                                               mask, Image::alphaFor(mask, alpha), dod}));
    int const n = Image::channelCount(mask);
    float const v[4] = {value.r, value.g, value.b, value.a};
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            for (int c = 0; c < n; ++c) reinterpret_cast<float*>(image->pixel(x, y))[c] = v[c];
    return image;
}

Pixel pixelAt(Image const& image, int x, int y) {
    int const n = Image::channelCount(image.channelMask);
    // Tested before the address is formed, since there are no pixels outside the data box.
    if (n == 0 || !image.dod.contains(x, y)) return Pixel{};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    if (n == 1) return Pixel{p[0], p[0], p[0], p[0]};
    if (n == 2) return Pixel{p[0], p[1], 0.0f, 1.0f};
    return Pixel{p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(Pixel const& got, Pixel const& want, double tolerance) {
    float const g[4] = {got.r, got.g, got.b, got.a}, w[4] = {want.r, want.g, want.b, want.a};
    // The negated comparison makes a NaN in either pixel fail, as NaN <= tolerance is false.
    for (int c = 0; c < 4; ++c)
        if (!(std::fabs(double(g[c]) - double(w[c])) <= tolerance)) {
            std::ostringstream s;
            s << "(" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << ") is not (" << w[0] << ", " << w[1]
              << ", " << w[2] << ", " << w[3] << ")";
            return ::testing::AssertionFailure() << s.str();
        }
    return ::testing::AssertionSuccess();
}

void expectEnginesAgree(EngineTable const& table) {
    Box const frame(0, 0, table.frame.width, table.frame.height);
    int const w = table.frame.width, h = table.frame.height;
    // The default 67 by 45 frame gives nine tiles, with columns 23, 23 and 21 wide and rows 17, 17
    // and 11 high.
    std::vector<Box> tiles;
    for (int y = 0; y < h; y += 17)
        for (int x = 0; x < w; x += 23) tiles.push_back(Box(x, y, std::min(w, x + 23), std::min(h, y + 17)));
    // Strips of one to five rows starting at row 20, so a frame needs at least 25 rows to contain
    // them.
    for (int rows = 1; rows <= 5; ++rows) tiles.push_back(Box(1, 20, w - 2, 20 + rows));
    // For 67 by 45 this is Box(13, 11, 46, 26), away from every edge of the frame.
    Box const inner(w / 5, h / 4, w / 5 + w / 2, h / 4 + h / 3);

    auto const cpu = cpuEngine();
    for (EngineCase const& c : table.cases)
        for (Image::Format format : table.formats) {
            SCOPED_TRACE(table.op + " " + c.name + " " + formatName(format));
            Harness const hn = harnessFor(table, c, format);
            Result const whole = hn.eval(requestFor(table, c, frame), *cpu);
            for (Box const& tile : tiles) {
                Result const part = hn.eval(requestFor(table, c, tile), *cpu);
                // A failed ASSERT leaves the whole function, so the remaining cases and formats
                // don't run.
                ASSERT_EQ(bool(part.image), bool(whole.image));
                if (!whole.image) continue;
                EXPECT_LE(maxDifference(*part.image, *whole.image, tile), 1e-6)
                    << "tile " << tile.x0 << "," << tile.y0 << " " << tile.x1 << "," << tile.y1;
            }
            for (Box const& roi : {frame, inner}) {
                // The frame's CPU result is reused; the inner region is rendered on the CPU again.
                Result const want = roi == frame ? whole : hn.eval(requestFor(table, c, roi), *cpu);
                Result const got = hn.eval(requestFor(table, c, roi), openclEngine());
                EXPECT_EQ(got.ok, want.ok);
                ASSERT_EQ(bool(got.image), bool(want.image));
                if (!want.image) continue;
                // Checked separately because maxDifference reads pixels outside a data box as 0
                // and could miss a box of the wrong size.
                EXPECT_EQ(got.image->dod, want.image->dod);
                EXPECT_EQ(got.image->channelMask, want.image->channelMask);
                // With the default tolerance and half a step, 8-bit allows 0.00001 + 0.5 / 255,
                // about 0.00197.
                EXPECT_LE(maxDifference(*got.image, *want.image, roi), table.tolerance + table.steps * stepOf(format))
                    << "region " << roi.x0 << "," << roi.y0 << " " << roi.x1 << "," << roi.y1;
            }
        }
}

}  // namespace fxx::test
