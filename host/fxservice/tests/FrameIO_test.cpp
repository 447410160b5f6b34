// Picture files written from frames and read into frames: every format and depth against an
// independent reader or writer (libvips, OpenEXR) and a direct computation of the samples.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <fstream>

#include "core/System.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/OutOfStepExr.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameIO_test {

using fxservice::Depth;
using fxservice::FileKind;
using fxservice::OutputFormat;
using fxtest::Pixels;

namespace {

constexpr OSType kBytes = kCVPixelFormatType_32BGRA;
constexpr OSType kHalf = kCVPixelFormatType_64RGBAHalf;
constexpr OSType kFloat = kCVPixelFormatType_128RGBAFloat;

// Straight colour and alpha of a smooth test picture; colour above 1 where `bright`.
std::array<float, 4> straight(int x, int y, bool opaque, bool bright) {
    float const a = opaque ? 1.0f : 0.5f + 0.5f * float((x * 7 + y * 3) % 11) / 10.0f;
    float const r = 0.1f + 0.8f * float(x) / 47.0f, g = 0.2f + 0.6f * float(y) / 23.0f, b = 0.5f;
    return {bright && x > 30 ? r * 3.0f : r, g, b, a};
}

std::array<float, 4> premultiplied(std::array<float, 4> s) { return {s[0] * s[3], s[1] * s[3], s[2] * s[3], s[3]}; }

fxservice::SurfaceFor fresh(OSType format) {
    return [format](int w, int h) { return IOSurfaceCreate({std::size_t(w), std::size_t(h), format}); };
}

char const* nameOf(OSType f) { return f == kBytes ? "8-bit" : f == kHalf ? "half" : "float"; }

}  // namespace

// Each writer's file, read by an independent reader, holds the frame's pixels: straight colour for
// PNG and TIFF (8 or 16 bits, alpha only when the picture has any), colour over black for JPEG,
// premultiplied half or float samples for EXR, which keeps values above 1.
TEST(FrameWrite, FilesHoldTheFramesPixelsInTheirOwnTerms) {
    fxx::test::TempDir dir;
    int const w = 48, h = 24;
    struct Case {
        char const* file;
        Depth depth;
        bool asked;
    } const cases[] = {{"a.png", Depth::k8, false},  {"b.png", Depth::k16, true},  {"c.tif", Depth::k8, true},
                       {"d.tif", Depth::kFloat, false}, {"e.jpg", Depth::k8, false}, {"f.exr", Depth::kHalf, true},
                       {"g.exr", Depth::kFloat, true}, {"h.exr", Depth::kFloat, false}};
    for (OSType const format : {kBytes, kHalf, kFloat}) {
        for (bool const opaque : {false, true}) {
            bool const bright = format != kBytes;
            IOSurfaceRef const frame =
                fxtest::makeFrame(format, w, h, [&](int x, int y) { return premultiplied(straight(x, y, opaque, bright)); });
            // The frame's own samples are the reference (an 8-bit frame has rounded them already).
            Pixels const source = fxtest::framePixels(frame);
            for (Case const& c : cases) {
                SCOPED_TRACE(std::string(c.file) + " from " + nameOf(format) + (opaque ? " opaque" : " with alpha"));
                std::string const path = dir.file(c.file);
                std::optional<OutputFormat> const out = fxservice::outputFormatOf(path, c.depth, c.asked, nullptr);
                ASSERT_TRUE(out);
                std::string error;
                ASSERT_TRUE(fxservice::writeFrame(frame, path, *out, &error)) << error;
                if (out->kind == FileKind::kExr) {
                    Pixels const got = fxtest::exrRead(path);
                    ASSERT_EQ(got.width, w);
                    double worst = 0;
                    for (std::size_t i = 0; i < got.values.size(); ++i) {
                        double const want = out->exrFloat ? source.values[i] : double(float(Imath::half(float(source.values[i]))));
                        worst = std::max(worst, std::fabs(got.values[i] - want));
                    }
                    EXPECT_EQ(worst, 0.0);
                    continue;
                }
                Pixels const got = fxtest::vipsRead(path);
                ASSERT_EQ(got.width, w);
                ASSERT_EQ(got.height, h);
                bool const jpeg = out->kind == FileKind::kJpeg;
                ASSERT_EQ(got.channels, jpeg || opaque ? 3 : 4);
                // JPEG codes colour coarsely where it changes from pixel to pixel (alpha) or jumps
                // (the bright part): its samples are compared on the smooth opaque picture only.
                if (jpeg && (!opaque || bright)) continue;
                double const scale = out->sixteen && !jpeg ? 65535.0 : 255.0;
                // Rounding alone (straightened 8-bit frames round to 8 bits first), or the JPEG
                // coding of a smooth picture.
                double const tolerance = jpeg ? 6.0 : (format == kBytes ? 0.5 / 255.0 * scale : 0.5) + 1e-4 * scale / 255.0;
                double worst = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        double const a = source.at(x, y, 3);
                        for (int ch = 0; ch < got.channels; ++ch) {
                            double want = ch == 3 ? a : jpeg ? source.at(x, y, ch) : source.at(x, y, ch) / a;
                            want = std::min(1.0, std::max(0.0, want)) * scale;
                            worst = std::max(worst, std::fabs(got.at(x, y, ch) - want));
                        }
                    }
                EXPECT_LE(worst, tolerance);
            }
        }
    }
}

// Files written by other means read into each tile format with premultiplied colour: 8-bit and
// 16-bit PNG with alpha, 16-bit TIFF, JPEG, and EXR (premultiplied already, values above 1 kept in
// deeper frames).
TEST(FrameRead, FilesOfOtherWritersBecomePremultipliedFrames) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    int const w = 40, h = 20;
    auto vipsSave = [&](std::string const& path, int bits, int bands, char const* options) {
        std::vector<std::uint16_t> words;
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::array<float, 4> const s = straight(x, y, false, false);
                for (int c = 0; c < bands; ++c) {
                    words.push_back(std::uint16_t(std::lround(s[std::size_t(c)] * 65535.0f)));
                    bytes.push_back(std::uint8_t(std::lround(s[std::size_t(c)] * 255.0f)));
                }
            }
        void const* data = bits == 16 ? static_cast<void const*>(words.data()) : bytes.data();
        VipsImage* image = vips_image_new_from_memory(data, std::size_t(w * h * bands) * std::size_t(bits / 8), w, h, bands,
                                                      bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        image->Type = bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
        int const failed = vips_image_write_to_file(image, (path + options).c_str(), nullptr);
        g_object_unref(image);
        ASSERT_EQ(failed, 0) << vips_error_buffer();
    };
    vipsSave(dir.file("p8.png"), 8, 4, "");
    vipsSave(dir.file("p16.png"), 16, 4, "");
    vipsSave(dir.file("t16.tif"), 16, 4, "");
    vipsSave(dir.file("j.jpg"), 8, 3, "[Q=100]");
    vipsSave(dir.file("g.jpg"), 8, 1, "[Q=100]");  // grey: its one sample is the red of the picture
    fxtest::exrWrite(dir.file("e.exr"), w, h, [](int x, int y) { return premultiplied(straight(x, y, false, true)); });
    fxtest::exrWrite(dir.file("f.exr"), w, h, [](int x, int y) { return premultiplied(straight(x, y, false, true)); }, true);
    struct Case {
        char const* file;
        double step;  // the file's quantisation of straight colour
        bool deeper;
        bool exr;
    } const cases[] = {{"p8.png", 1 / 255.0, false, false}, {"p16.png", 1 / 65535.0, true, false},
                       {"t16.tif", 1 / 65535.0, true, false}, {"j.jpg", 3 / 255.0, false, false},
                       {"g.jpg", 3 / 255.0, false, false},
                       {"e.exr", 0.0, true, true}, {"f.exr", 0.0, true, true}};
    for (Case const& c : cases) {
        EXPECT_EQ(fxservice::deeperThan8Bits(dir.file(c.file)), c.deeper) << c.file;
        for (OSType const format : {kBytes, kHalf, kFloat}) {
            SCOPED_TRACE(std::string(c.file) + " into " + nameOf(format));
            std::string error;
            IOSurfaceRef const frame = fxservice::readFrame(dir.file(c.file), format, fresh(format), &error);
            ASSERT_TRUE(frame) << error;
            Pixels const got = fxtest::framePixels(frame);
            ASSERT_EQ(got.width, w);
            ASSERT_EQ(got.height, h);
            double tolerance = c.step + (format == kBytes ? 0.5 / 255.0 : format == kHalf ? 1.0 / 1024.0 : 1e-6);
            double worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bool const jpeg = c.file[0] == 'j' || c.file[0] == 'g';
                    std::array<float, 4> s = straight(x, y, c.exr ? false : jpeg, c.exr);
                    if (c.file[0] == 'g') s[1] = s[2] = s[0];
                    if (c.exr) {
                        // e.exr holds half samples, f.exr floats; an 8-bit frame cannot hold values
                        // above 1, a half frame holds halves.
                        std::array<float, 4> const p = premultiplied(s);
                        for (int ch = 0; ch < 4; ++ch) {
                            double want = c.file[0] == 'e' || format == kHalf ? float(Imath::half(p[std::size_t(ch)]))
                                                                               : p[std::size_t(ch)];
                            if (format == kBytes) want = std::min(1.0, want);
                            worst = std::max(worst, std::fabs(got.at(x, y, ch) - want));
                        }
                        continue;
                    }
                    for (int ch = 0; ch < 4; ++ch) {
                        double const want = ch == 3 ? s[3] : s[std::size_t(ch)] * s[3];
                        worst = std::max(worst, std::fabs(got.at(x, y, ch) - want));
                    }
                }
            EXPECT_LE(worst, tolerance * 1.0001);
        }
    }
}

// A file that ends early or is no picture gives no frame and one line saying why.
TEST(FrameRead, DamagedAndForeignFilesSayWhy) {
    fxx::test::TempDir dir;
    IOSurfaceRef const frame = fxtest::makeFrame(kFloat, 64, 32, [](int x, int y) { return premultiplied(straight(x, y, false, true)); });
    for (char const* name : {"w.png", "w.jpg", "w.exr"})
        ASSERT_TRUE(fxservice::writeFrame(frame, dir.file(name), *fxservice::outputFormatOf(name, Depth::k8, false, nullptr), nullptr));
    auto cut = [&](char const* from, char const* to, double keep) {
        fxx::StringBuffer const bytes = fxx::System::readFile(fxx::String(dir.file(from)));
        fxx::System::writeFile(fxx::String(dir.file(to)),
                               fxx::StringBuffer::fromData(bytes.ptr(), std::size_t(double(bytes.size()) * keep)));
        return dir.file(to);
    };
    fxx::System::writeFile(fxx::String(dir.file("text.png")), fxx::StringBuffer(fxx::String("this is no picture at all")));
    struct Case {
        std::string path;
        std::string reason;
    } const cases[] = {
        {cut("w.png", "cut.png", 0.6), "truncated PNG file"},
        {cut("w.jpg", "cut.jpg", 0.6), "truncated JPEG file"},
        {cut("w.exr", "cut.exr", 0.6), "damaged EXR file"},
        {dir.file("text.png"), "not a PNG, JPEG, TIFF or EXR file"},
        {dir.file("none.png"), ""},
    };
    for (Case const& c : cases) {
        std::string error;
        EXPECT_FALSE(fxservice::readFrame(c.path, kBytes, fresh(kBytes), &error)) << c.path;
        std::string const expected = c.reason.empty() ? "cannot open " + c.path : "cannot read " + c.path + ": " + c.reason;
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
}

// EXR headers OpenEXR would read out of step with their declared sizes (and then allocate 1.8 GB
// for an attribute the sizes hide) are refused before OpenEXR reads them, in every frame format,
// and through the program's -i: one line each, and the run fails.
TEST(FrameRead, ExrAttributesOutOfStepWithTheirTypesAreRefused) {
    fxx::test::TempDir dir;
    std::string const reason = "damaged EXR file (its headers do not fit the file or the size limits)";
    std::vector<fxx::test::OutOfStepExr> const files = fxx::test::outOfStepExrFiles();
    std::ofstream jobs(dir.file("jobs.txt"));
    std::vector<std::string> said;
    for (fxx::test::OutOfStepExr const& f : files) {
        std::string const path = dir.file(f.name + ".exr");
        fxx::System::writeFile(fxx::String(path), fxx::StringBuffer::fromData(f.bytes.data(), f.bytes.size()));
        for (OSType const format : {kBytes, kHalf, kFloat}) {
            std::string error;
            EXPECT_FALSE(fxservice::readFrame(path, format, fresh(format), &error)) << f.what;
            EXPECT_EQ(error, "cannot read " + path + ": " + reason) << f.what << " in " << nameOf(format);
        }
        jobs << "--render multiBlur -i \"" << path << "\" -o \"" << dir.file("out.png") << "\"\n";
        said.push_back("fxservice: cannot read " + path + ": " + reason + "\nfxservice: line " + std::to_string(said.size() + 1) +
                       ": failed\n");
    }
    jobs.close();
    std::vector<std::string> const cpu = {"FXX_OCL_TYPE=ACCELERATOR"};
    std::string const first = dir.file(files[0].name + ".exr");
    auto const [alone, aloneStatus] = fxtest::runProgram({"--render", "multiBlur", "-i", first, "-o", dir.file("out.png")}, dir.path(), cpu);
    EXPECT_EQ(aloneStatus, 1) << alone;
    EXPECT_EQ(alone, "fxservice: cannot read " + first + ": " + reason + "\n");
    auto const [out, status] = fxtest::runProgram({"--jobs", dir.file("jobs.txt")}, dir.path(), cpu);
    EXPECT_EQ(status, 1) << out;
    for (std::string const& line : said) EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("out.png"))));
}

// An EXR whose data window covers part of its display window: the frame spans both windows, the
// samples sit at their place in it, and everything outside the data window is transparent black.
TEST(FrameRead, ExrDataWindowsLandInPlace) {
    fxx::test::TempDir dir;
    Imath::Box2i const display(Imath::V2i(0, 0), Imath::V2i(9, 7));
    Imath::Box2i const data(Imath::V2i(2, 1), Imath::V2i(6, 5));
    Imf::Header header(display, data);
    char const* const names[4] = {"R", "G", "B", "A"};
    for (char const* n : names) header.channels().insert(n, Imf::Channel(Imf::HALF));
    int const dw = 5, dh = 5;
    std::vector<Imath::half> samples(std::size_t(dw * dh * 4));
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c) samples[std::size_t((y * dw + x) * 4 + c)] = Imath::half(c == 3 ? 1.0f : 0.1f * float(x + 2 + c) + float(y + 1));
    {
        Imf::OutputFile file(dir.file("window.exr").c_str(), header);
        Imf::FrameBuffer frame;
        for (int c = 0; c < 4; ++c)
            frame.insert(names[c], Imf::Slice::Make(Imf::HALF, samples.data() + c, data, 8, 8 * std::size_t(dw)));
        file.setFrameBuffer(frame);
        file.writePixels(dh);
    }
    for (OSType const format : {kHalf, kFloat}) {
        SCOPED_TRACE(nameOf(format));
        std::string error;
        IOSurfaceRef const frame = fxservice::readFrame(dir.file("window.exr"), format, fresh(format), &error);
        ASSERT_TRUE(frame) << error;
        Pixels const got = fxtest::framePixels(frame);
        ASSERT_EQ(got.width, 10);
        ASSERT_EQ(got.height, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                bool const inside = x >= 2 && x <= 6 && y >= 1 && y <= 5;
                for (int c = 0; c < 4; ++c) {
                    double const want = !inside ? 0.0 : c == 3 ? 1.0 : double(float(Imath::half(0.1f * float(x + c) + float(y))));
                    EXPECT_EQ(got.at(x, y, c), want) << x << "," << y << " " << c;
                }
            }
    }
}

}  // namespace fxx::FrameIO_test
