// Every engine operation on the OpenCL engine against the CPU engine, over the pixel formats and
// channel layouts the CPU engine defines, from the same input pixels.
//
// Tolerance: transfers and copies are exact. Where pixels are computed, 8- and 16-bit results may
// differ by one code value (the device rounds halves to even when it stores), half results by one
// unit in the last place, float results by 1e-5 relative (the device divides with relaxed
// precision).
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::OclOperations_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using F = Image::Format;
using M = Image::ChannelMask;
using Field = FrameField;

// The tests loop over this table, often nested, to cover the grid of formats. A format added here
// also needs a case in formatName, valueAt and close; without one they fall through to "?", 0 and
// false.
F const kFormats[] = {Image::kFormat_UInt8, Image::kFormat_UInt16, Image::kFormat_Float, Image::kFormat_Half};

char const* formatName(F f) {
    switch (f) {
    case Image::kFormat_UInt8: return "uint8";
    case Image::kFormat_UInt16: return "uint16";
    case Image::kFormat_Float: return "float";
    case Image::kFormat_Half: return "half";
    }
    return "?";
}

// compare runs an operation once per engine, and each run builds its inputs here again, so equal
// arguments have to give equal pixels. The requested alpha type passes through alphaFor, which
// fits it to the mask, so the image may carry a different one.
ImagePtr patterned(F format, M mask, Box const& dod, std::uint32_t seed, Image::AlphaType alpha = Image::ALPHA_STRAIGHT) {
    ImagePtr image(new Image(test::descriptor(format, mask, dod, Image::alphaFor(mask, alpha))));
    test::fillPattern(*image, seed);
    return image;
}

// One side of a comparison: the engine, and how a host input reaches it.
struct Side {
    // Held by reference: the engine has to outlive the Side, which compare builds as a temporary
    // for a single call.
    Engine& engine;
    bool device;
    // On the CPU side the host image itself is handed on, so an operation that works in place
    // changes the very image the lambda made. Lambdas therefore call patterned afresh and never
    // share an input between the two runs.
    ImagePtr in(ImagePtr const& host) const { return device ? test::toDevice(host) : host; }
};
using Op = std::function<ImagePtr(Side const&)>;

// Gives the stored number without scaling it to 0..1: a byte of 200 comes back as 200.0f. Each
// 16-bit integer and each half fits a float exactly, so nothing is lost before the comparison. The
// index c counts components in storage order.
float valueAt(Image const& image, int x, int y, int c) {
    switch (image.format) {
    case Image::kFormat_UInt8: return test::component<std::uint8_t>(image, x, y, c);
    case Image::kFormat_UInt16: return test::component<std::uint16_t>(image, x, y, c);
    case Image::kFormat_Float: return test::component<float>(image, x, y, c);
    case Image::kFormat_Half: return float(test::component<Imath::half>(image, x, y, c));
    }
    return 0;
}

// Decides whether one component matches, a from the CPU and b from the device. Equal values and
// pairs of NaN match even when exact is set; a NaN against a number fails, because every
// comparison with the NaN difference is false.
bool close(F format, float a, float b, bool exact) {
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    if (exact) return false;
    float const d = std::fabs(a - b);
    switch (format) {
    case Image::kFormat_UInt8:
    // Values are raw codes here, so 200 against 201 passes and 200 against 202 fails.
    case Image::kFormat_UInt16: return d <= 1.0f;
    // One step of a normal half is at most 1/1024 of its magnitude: near 1.5 the step is about
    // 0.00098 and the allowance 0.00146, which admits one step but not two. The added 6e-8 covers
    // values near zero, where the step stays at about 5.96e-8 and a relative bound would shrink to
    // nothing.
    case Image::kFormat_Half: return d <= std::max(std::fabs(a), std::fabs(b)) * (1.0f / 1024.0f) + 6e-8f;
    // Relative above 1 and absolute below it: 1000 may be off by 0.01, while 0.001 may still be
    // off by 0.00001.
    case Image::kFormat_Float: return d <= 1e-5f * std::max(1.0f, std::fabs(a));
    }
    return false;
}

::testing::AssertionResult agree(ImagePtr const& cpu, ImagePtr const& ocl, bool exact) {
    // Two null results count as agreement, so an operation that both engines decline passes; a
    // single null is a failure.
    if (!cpu || !ocl) return (cpu || ocl) ? ::testing::AssertionFailure() << "one result is null" : ::testing::AssertionSuccess();
    std::ostringstream out;
    // The header differences are gathered into one message, so a failing case shows all of them at
    // once.
    if (cpu->format != ocl->format || cpu->channelMask != ocl->channelMask) out << "format or mask differs; ";
    if (!(cpu->dod == ocl->dod))
        out << "dod (" << cpu->dod.x0 << "," << cpu->dod.y0 << "," << cpu->dod.x1 << "," << cpu->dod.y1 << ") vs (" << ocl->dod.x0
            << "," << ocl->dod.y0 << "," << ocl->dod.x1 << "," << ocl->dod.y1 << "); ";
    if (!(cpu->size == ocl->size)) out << "size differs; ";
    if (cpu->alphaType != ocl->alphaType) out << "alpha " << cpu->alphaType << " vs " << ocl->alphaType << "; ";
    // Leaves before any pixel is read: the loop below walks both images with the CPU image's dod
    // and mask, and would index outside a result of another shape.
    if (!out.str().empty()) return ::testing::AssertionFailure() << out.str();
    // valueAt reads pixels straight from memory, which only works for a host image.
    if (ocl->type != Image::kType_Host) return ::testing::AssertionFailure() << "not downloaded";
    int const n = Image::channelCount(cpu->channelMask);
    int bad = 0;
    for (int y = cpu->dod.y0; y < cpu->dod.y1; ++y)
        for (int x = cpu->dod.x0; x < cpu->dod.x1; ++x)
            for (int c = 0; c < n; ++c) {
                // Coordinates are those of the dod, not offsets from its corner, so x and y may be
                // negative.
                float const a = valueAt(*cpu, x, y, c), b = valueAt(*ocl, x, y, c);
                if (close(cpu->format, a, b, exact)) continue;
                // The increment sits in the condition, so bad goes on counting after the fourth
                // mismatch while the message stays short.
                if (bad++ < 4) out << "(" << x << "," << y << ")[" << c << "] cpu " << a << " ocl " << b << "; ";
            }
    if (bad) return ::testing::AssertionFailure() << bad << " components differ: " << out.str();
    return ::testing::AssertionSuccess();
}

// Runs the operation on both engines and compares the results in host memory.
void compare(std::string const& what, Op const& op, bool exact = false) {
    SCOPED_TRACE(what);
    // The reference engine is made anew for each comparison, whereas the OpenCL engine is the one
    // the fixture hands out to all tests.
    CpuEngine cpu;
    OclEngine& ocl = test::oclEngine();
    // The operation runs twice, first for the reference and then for the device, so a lambda must
    // not keep state from one call to the next.
    ImagePtr const expected = op(Side{cpu, false});
    // agree accepts host images only, so the device result is brought back first. Some operations
    // return an image that is already on the host.
    ImagePtr const got = test::toHost(op(Side{ocl, true}));
    // A non-fatal expectation: the caller's loops go on through the remaining combinations after a
    // mismatch.
    EXPECT_TRUE(agree(expected, got, exact));
}

std::string name(char const* op, F f, M m) {
    return std::string(op) + " " + formatName(f) + " mask " + std::to_string(unsigned(m));
}

// Four components, colour only, alpha alone, one colour channel and the two-component layout: each
// can take another path through an engine.
M const kMasks[] = {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kChannelMask_A, Image::kChannelMask_R,
                    Image::kChannelMask_Dual};

// Sends images to the device and back, first in their ordinary layout and then in host layouts
// with unusual strides, and expects the pixels unchanged.
TEST(OclOperations, uploadThenDownloadGivesTheSameBytes) {
    OclEngine& ocl = test::oclEngine();
    for (F f : kFormats)
        for (M m : kMasks) {
            SCOPED_TRACE(name("round trip", f, m));
            // The region is 37 by 23 and starts at (-3, 5), so code that ignores the origin, or
            // expects it to be zero or positive, puts pixels in the wrong place.
            ImagePtr host = patterned(f, m, Box(-3, 5, 34, 28), 7);
            ImagePtr device = ocl.upload(host);
            EXPECT_EQ(device->type, Image::kType_Device);
            // An image that is already where it is wanted comes back as the same object, not as a
            // copy. The next line checks the same for download.
            EXPECT_EQ(ocl.upload(device), device);
            EXPECT_EQ(ocl.download(host), host);
            ImagePtr back = test::toHost(device);
            EXPECT_TRUE(agree(host, back, true));
            EXPECT_TRUE(test::samePixels(*host, *back, host->dod));
        }
    // Rows at decreasing addresses, and rows with a gap after them, keep their pixels in place.
    for (F f : kFormats) {
        SCOPED_TRACE(formatName(f));
        Box const dod(2, 1, 19, 12);
        ImagePtr source = patterned(f, Image::kChannelMask_RGBA, dod, 11);
        // Each row is followed by 24 unused bytes. For 8-bit RGBA the 17 pixels take 68 bytes,
        // which makes a stride of 92.
        int const stride = source->dodWidth() * source->pixelBytes + 24;
        // Both layouts below point into this vector, so it has to outlive them and must not be
        // resized while they are in use.
        std::vector<std::uint8_t> block(std::size_t(stride) * std::size_t(source->dodHeight()));
        // Starts at the last row of the block and steps back. With 11 rows of 92 bytes the top
        // image row lies at offset 920, the next at 828 and the last at 0.
        ImagePtr upward(new Image(source->descriptor(), block.data() + std::size_t(stride) * (source->dodHeight() - 1), -stride));
        ImagePtr padded(new Image(source->descriptor(), block.data(), stride));
        // The two layouts share the same bytes, so each one is filled and checked completely
        // before the other is touched.
        for (ImagePtr const& layout : {upward, padded}) {
            ocl.convert(*source, *layout);  // a host copy in the odd layout
            ImagePtr back = test::toHost(ocl.upload(layout));
            EXPECT_TRUE(test::samePixels(*source, *back, dod));
            // Wipes what the host copy left behind; otherwise the second check would pass even if
            // the download wrote nothing.
            std::fill(block.begin(), block.end(), 0);
            ocl.convert(*ocl.upload(source), *layout);
            // The host may look at the block only after the device has finished writing it, so
            // finish comes before the comparison.
            ocl.finish();
            EXPECT_TRUE(test::samePixels(*source, *layout, dod));
        }
    }
}

// Pairs the CPU conversion leaves undone have no reference to compare with.
bool cpuConverts(F from, M fromMask, F to, M toMask) {
    int const a = Image::channelCount(fromMask), b = Image::channelCount(toMask);
    // Two-component images convert only among themselves: Dual to Dual goes on to the checks
    // below, RGBA to Dual stops here.
    if ((a == 2) != (b == 2)) return false;
    // Within one format only the widening of one channel to four is left out, and only for uint16
    // and half: A to RGBA is compared in float and uint8.
    if (from == to) return !(a == 1 && b == 4 && (from == Image::kFormat_UInt16 || from == Image::kFormat_Half));
    // Together with the line above, this leaves float as the only other format that is compared
    // when converting into uint16.
    if (to == Image::kFormat_UInt16 && (from == Image::kFormat_UInt8 || from == Image::kFormat_Half)) return false;
    // From uint8 to half three pairs remain: A to A, A to RGBA and RGBA to RGBA. RGB to RGBA, for
    // instance, is skipped.
    if (from == Image::kFormat_UInt8 && to == Image::kFormat_Half)
        return (fromMask == Image::kChannelMask_A && (toMask == Image::kChannelMask_A || toMask == Image::kChannelMask_RGBA)) ||
               (fromMask == Image::kChannelMask_RGBA && toMask == Image::kChannelMask_RGBA);
    // The CPU converts the meaningless fourth component of a colour-only float image into 16 bits.
    if (from == Image::kFormat_Float && to == Image::kFormat_UInt16 && fromMask == Image::kChannelMask_RGB) return false;
    return true;
}

// Sixteen format pairs times eight mask pairs give 128 candidates, less those cpuConverts rejects.
TEST(OclOperations, convertMatchesTheCpuForEveryFormatPair) {
    struct Masks {
        M from, to;
    } const masks[] = {
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA}, {Image::kChannelMask_RGB, Image::kChannelMask_RGBA},
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGB},  {Image::kChannelMask_RGBA, Image::kChannelMask_A},
        {Image::kChannelMask_A, Image::kChannelMask_A},       {Image::kChannelMask_A, Image::kChannelMask_RGBA},
        {Image::kChannelMask_R, Image::kChannelMask_RGBA},    {Image::kChannelMask_Dual, Image::kChannelMask_Dual},
    };
    for (F from : kFormats)
        for (F to : kFormats)
            for (Masks const& m : masks) {
                if (!cpuConverts(from, m.from, to, m.to)) continue;
                // All pairs run with the tolerance of close, including those whose format does not
                // change.
                compare(name("convert", from, m.from) + " to " + name("", to, m.to), [&](Side const& s) {
                    return s.engine.convert(s.in(patterned(from, m.from, Box(1, 2, 40, 25), 3)), to, m.to);
                });
            }
}

// Source and destination get different seeds, so a pixel written outside the requested area, or
// left out inside it, shows up as a mismatch.
TEST(OclOperations, copiesClearsAndPadsMatchTheCpu) {
    for (F f : kFormats)
        for (M m : kMasks) {
            compare(name("copy", f, m), [&](Side const& s) {
                ImagePtr src = s.in(patterned(f, m, Box(0, 0, 40, 30), 1));
                ImagePtr dst = s.in(patterned(f, m, Box(5, 3, 50, 40), 2));
                // The box begins left of and above the destination's corner (5, 3). Only x 5..35
                // and y 3..25 lie in the box and both images, so the clipping is compared along
                // with the copied pixels.
                s.engine.copy(*src, *dst, Box(2, 2, 35, 25));
                return dst;
            }, true);
            compare(name("clear", f, m), [&](Side const& s) {
                ImagePtr image = s.in(patterned(f, m, Box(-4, 3, 31, 20), 5));
                // Works in place, so the lambda returns the image it passed in.
                s.engine.clear(*image);
                return image;
            }, true);
            // The three boxes surround the source on all sides, lie wholly inside it, and overlap
            // only its far corner, x 30..40 and y 25..30.
            for (Box const& box : {Box(-5, -3, 45, 33), Box(10, 10, 20, 15), Box(30, 25, 60, 50)})
                compare(name("copyPadded", f, m), [&](Side const& s) {
                    return s.engine.copyPadded(s.in(patterned(f, m, Box(0, 0, 40, 30), 4)), box);
                }, true);
            compare(name("copyPadded into", f, m), [&](Side const& s) {
                ImagePtr dst = s.in(patterned(f, m, Box(-10, -10, 30, 20), 6));
                // This form writes into an image that already has content. The box reaches five
                // rows below the destination, which ends at 20, and begins left of and above the
                // source, so copying, padding and clipping meet in one call.
                s.engine.copyPadded(s.in(patterned(f, m, Box(0, 0, 40, 30), 4)), dst, Box(-8, -5, 25, 25));
                return dst;
            }, true);
        }
    // Between host and device in both directions.
    for (F f : kFormats) {
        // Only the source goes through s.in; the destination stays on the host for both engines.
        // The CPU run is then an ordinary host copy and serves as the reference.
        compare(name("copy to host", f, Image::kChannelMask_RGBA), [&](Side const& s) {
            ImagePtr src = s.in(patterned(f, Image::kChannelMask_RGBA, Box(0, 0, 40, 30), 1));
            ImagePtr dst = patterned(f, Image::kChannelMask_RGBA, Box(5, 3, 50, 40), 2);
            s.engine.copy(*src, *dst, Box(2, 2, 35, 25));
            return dst;
        }, true);
        compare(name("copy from host", f, Image::kChannelMask_RGBA), [&](Side const& s) {
            ImagePtr src = patterned(f, Image::kChannelMask_RGBA, Box(0, 0, 40, 30), 1);
            ImagePtr dst = s.in(patterned(f, Image::kChannelMask_RGBA, Box(5, 3, 50, 40), 2));
            s.engine.copy(*src, *dst, Box(2, 2, 35, 25));
            return dst;
        }, true);
    }
}

// Four formats, two masks, seven modes and seven flag sets make 392 comparisons; the trace text
// names the combination that failed.
TEST(OclOperations, swizzleMatchesTheCpuForEveryModeAndFlag) {
    // Each flag is tried alone, then two combinations, and last no flag at all, which leaves the
    // channel order of the mode as the only effect.
    int const flagSets[] = {Engine::SWIZZLE_FLAGS_FLIP,
                            Engine::SWIZZLE_FLAGS_PREMUL,
                            Engine::SWIZZLE_FLAGS_UNPREMUL,
                            Engine::SWIZZLE_FLAGS_OPACIFY,
                            Engine::SWIZZLE_FLAGS_PREMUL | Engine::SWIZZLE_FLAGS_FLIP,
                            Engine::SWIZZLE_FLAGS_UNPREMUL | Engine::SWIZZLE_FLAGS_OPACIFY,
                            0};
    for (F f : kFormats)
        for (M m : {Image::kChannelMask_RGBA, Image::kChannelMask_RGB})
            for (int mode = 0; mode <= 6; ++mode)
                for (int flags : flagSets)
                    compare(name("swizzle", f, m) + " mode " + std::to_string(mode) + " flags " + std::to_string(flags),
                            [&](Side const& s) {
                                // The region is 27 by 17 inside an image of 33 by 21, so the
                                // result has to start at the region's corner and not at the
                                // image's.
                                return s.engine.swizzle(s.in(patterned(f, m, Box(0, 0, 33, 21), 8)), Box(3, 2, 30, 19),
                                                        Engine::SwizzleMode(mode), flags);
                            });
    // Images without four components only move whole pixels.
    for (F f : kFormats)
        for (M m : {Image::kChannelMask_A, Image::kChannelMask_Dual})
            for (int flags : {int(Engine::SWIZZLE_FLAGS_FLIP), int(Engine::SWIZZLE_FLAGS_PREMUL)})
                compare(name("swizzle", f, m) + " flags " + std::to_string(flags), [&](Side const& s) {
                    // This region reaches beyond the image on the left and at the bottom, so the
                    // treatment of the area without source pixels is compared too.
                    return s.engine.swizzle(s.in(patterned(f, m, Box(0, 0, 33, 21), 8)), Box(-3, 2, 30, 40),
                                            Engine::SWIZZLE_RGBA_BGRA, flags);
                });
    // The alpha-state conversions built on it, from an unknown alpha state.
    for (F f : kFormats) {
        // agree also compares alphaType, so the state recorded on the result is checked as well as
        // its pixels.
        compare(name("premultiply", f, Image::kChannelMask_RGBA), [&](Side const& s) {
            return s.engine.premultiply(s.in(patterned(f, Image::kChannelMask_RGBA, Box(0, 0, 20, 20), 9, Image::ALPHA_UNKNOWN)));
        });
        compare(name("straighten", f, Image::kChannelMask_RGBA), [&](Side const& s) {
            return s.engine.straighten(s.in(patterned(f, Image::kChannelMask_RGBA, Box(0, 0, 20, 20), 9, Image::ALPHA_UNKNOWN)));
        });
        compare(name("opacify", f, Image::kChannelMask_RGBA), [&](Side const& s) {
            return s.engine.opacify(s.in(patterned(f, Image::kChannelMask_RGBA, Box(0, 0, 20, 20), 9, Image::ALPHA_PREMULT)));
        });
    }
}

TEST(OclOperations, channelOperationsMatchTheCpu) {
    for (F from : kFormats)
        for (F to : kFormats)
            for (M toMask : {Image::kChannelMask_RGB, Image::kChannelMask_A, Image::kChannelMask_RGBA}) {
                if (!cpuConverts(from, Image::kChannelMask_RGBA, to, toMask)) continue;
                compare(name("convertToMatch", from, Image::kChannelMask_RGBA) + " to " + name("", to, toMask),
                        [&](Side const& s) {
                            // The model image differs from the input in region and alpha type as
                            // well as in format and mask. If the engines took different properties
                            // from it, the header checks in agree would show it.
                            ImagePtr matching = s.in(patterned(to, toMask, Box(4, 4, 30, 30), 12, Image::ALPHA_PREMULT));
                            return s.engine.convertToMatch(s.in(patterned(from, Image::kChannelMask_RGBA, Box(0, 0, 25, 25), 13)),
                                                           matching);
                        });
            }
    // The CPU moves alpha and single channels between float images.
    for (M dstMask : {Image::kChannelMask_RGBA, Image::kChannelMask_A})
        for (F srcFormat : kFormats)
            for (M srcMask : {Image::kChannelMask_RGBA, Image::kChannelMask_A, Image::kChannelMask_RGB})
                compare(name("copyAlpha from", srcFormat, srcMask) + " into mask " + std::to_string(unsigned(dstMask)),
                        [&](Side const& s) {
                            // The destination is always float while the matte comes in each
                            // format. The images overlap only in x 6..30 and y 0..15, so most of
                            // the destination's border area has to stay as it was.
                            ImagePtr dst = s.in(patterned(Image::kFormat_Float, dstMask, Box(0, 0, 30, 20), 14));
                            s.engine.copyAlpha(dst, s.in(patterned(srcFormat, srcMask, Box(6, -3, 40, 15), 15)));
                            return dst;
                        });
    // All sixteen pairs are tried, a channel onto itself included. Float values are moved without
    // arithmetic, so the comparison is exact.
    for (int d = 0; d < 4; ++d)
        for (int c = 0; c < 4; ++c)
            compare("mergeChannel " + std::to_string(d) + " from " + std::to_string(c), [&](Side const& s) {
                ImagePtr dst = s.in(patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 30, 20), 16));
                s.engine.mergeChannel(dst, s.in(patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(6, -3, 40, 15), 17)),
                                      Engine::ChannelSelector(d), Engine::ChannelSelector(c));
                return dst;
            }, true);
}

// The regions start on rows 0, 5 and -7, because which rows belong to a field depends on the
// parity of the row number. In C++ -7 % 2 is -1, so a parity test that looks for 1 goes wrong on
// negative odd rows.
TEST(OclOperations, interlacingMatchesTheCpu) {
    for (F f : kFormats)
        for (M m : {Image::kChannelMask_RGBA, Image::kChannelMask_A, Image::kChannelMask_Dual})
            for (Field field : {kField_None, kField_Frame,
                                kField_Even, kField_Odd})
                for (Box const& dod : {Box(0, 0, 37, 12), Box(3, 5, 40, 17), Box(-2, -7, 20, 9)}) {
                    std::string const at = " field " + std::to_string(int(field)) + " from row " + std::to_string(dod.y0);
                    for (bool interpolate : {false, true})
                        compare(name("deInterlace", f, m) + at + (interpolate ? " interpolated" : ""), [&](Side const& s) {
                            // Interpolated rows are averages and may round differently on the
                            // device, so the tolerance applies; the run without interpolation
                            // shares it.
                            return s.engine.deInterlace(s.in(patterned(f, m, dod, 18)), field, interpolate);
                        });
                    // Compared exactly, unlike deInterlace: the values have to arrive unaltered.
                    compare(name("reInterlace", f, m) + at, [&](Side const& s) {
                        return s.engine.reInterlace(s.in(patterned(f, m, dod, 19)), field);
                    }, true);
                }
}

// The engine's own kernels are shared by every render thread: concurrent operations must not mix
// their arguments.
TEST(OclOperations, concurrentOperationsKeepTheirOwnArguments) {
    // Fetched once on the main thread, before any worker starts; the workers then share this
    // reference.
    OclEngine& ocl = test::oclEngine();
    CpuEngine cpu;
    int const threads = 8;
    std::vector<ImagePtr> inputs, expected;
    for (int t = 0; t < threads; ++t) {
        // Each thread gets its own seed, origin and width, from 40 pixels for thread 0 to 54 for
        // thread 7. If arguments were swapped between threads, the region or the pixels would no
        // longer fit the expected image.
        inputs.push_back(patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(t, 0, 40 + 3 * t, 30), 100 + t));
        expected.push_back(cpu.convert(cpu.premultiply(inputs.back()), Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    }
    // Workers count in their own element and leave the assertions to the main thread. Separate int
    // elements can be written at the same time without a lock.
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                ImagePtr got = ocl.download(ocl.convert(ocl.premultiply(ocl.upload(inputs[t])), Image::kFormat_UInt8,
                                                        Image::kChannelMask_RGBA));
                if (!agree(expected[t], got, false)) ++failures[std::size_t(t)];
            }
        });
    // Joining comes before the counts are read, and before the vectors the workers refer to go
    // away.
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[std::size_t(t)], 0) << "thread " << t;
}

// Where the CPU engine defines no result, a direct formula is the reference.
TEST(OclOperations, channelOperationsOnIntegerImagesFollowTheFormula) {
    OclEngine& ocl = test::oclEngine();
    // 8-bit pixels are stored B, G, R, A: channel 0 (red) is byte 2.
    int const byteOf[4] = {2, 1, 0, 3};
    Box const dod(0, 0, 16, 9);
    for (int d = 0; d < 4; ++d)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE("8-bit mergeChannel " + std::to_string(d) + " from " + std::to_string(c));
            ImagePtr dstHost = patterned(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod, 20);
            ImagePtr srcHost = patterned(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod, 21);
            ImagePtr dst = ocl.upload(dstHost);
            // Changes the device image in place. dstHost keeps the original bytes, from which the
            // expected values are taken.
            ocl.mergeChannel(dst, ocl.upload(srcHost), Engine::ChannelSelector(d), Engine::ChannelSelector(c));
            ImagePtr got = test::toHost(dst);
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x)
                    for (int k = 0; k < 4; ++k) {
                        // With d = 0 and c = 2, byte 2 must equal source byte 0, and bytes 0, 1
                        // and 3 must still be the destination's own.
                        std::uint8_t const want = k == byteOf[d] ? test::component<std::uint8_t>(*srcHost, x, y, byteOf[c])
                                                                 : test::component<std::uint8_t>(*dstHost, x, y, k);
                        // Fatal on purpose of brevity: the first wrong byte ends the test, where a
                        // wrong channel could otherwise print a message for each of 144 pixels.
                        ASSERT_EQ(test::component<std::uint8_t>(*got, x, y, k), want) << x << "," << y << "[" << k << "]";
                    }
        }
    // The alpha of an 8-bit image from a half matte: the matte's value, stored as a byte.
    ImagePtr dstHost = patterned(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod, 22);
    ImagePtr matte = patterned(Image::kFormat_Half, Image::kChannelMask_A, dod, 23);
    ImagePtr dst = ocl.upload(dstHost);
    // The matte is passed as a host image while the destination is on the device, so this call
    // covers mixed locations as well.
    ocl.copyAlpha(dst, matte);
    ImagePtr got = test::toHost(dst);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            // A half can lie outside 0..1, which a byte cannot represent, so the expected value is
            // clamped first.
            float const v = std::clamp(float(test::component<Imath::half>(*matte, x, y, 0)), 0.0f, 1.0f);
            // Correct rounding is never more than half a code away, whichever way ties go: 0.5
            // becomes 127.5, and both 127 and 128 pass. The extra 0.001 absorbs float error.
            EXPECT_NEAR(test::component<std::uint8_t>(*got, x, y, 3), v * 255.0f, 0.5f + 1e-3f);
            EXPECT_EQ(test::component<std::uint8_t>(*got, x, y, 0), test::component<std::uint8_t>(*dstHost, x, y, 0));
        }
}

TEST(OclOperations, knownAnswers) {
    OclEngine& ocl = test::oclEngine();
    // Builds a one-pixel image from listed components. It stores them as float, so f has to be the
    // float format, and the list must not be longer than the mask's component count.
    auto pixelImage = [](F f, M m, std::vector<float> const& values) {
        ImagePtr image(new Image(test::descriptor(f, m, Box(0, 0, 1, 1), Image::ALPHA_STRAIGHT)));
        for (int c = 0; c < int(values.size()); ++c) test::setComponent<float>(*image, 0, 0, c, values[std::size_t(c)]);
        return image;
    };
    ImagePtr dst = ocl.upload(pixelImage(Image::kFormat_Float, Image::kChannelMask_RGBA, {0.1f, 0.2f, 0.3f, 0.4f}));
    // Blue goes into alpha: 0.7 replaces 0.4 and the other components stay. The values are only
    // moved, so the checks below can ask for equality.
    ocl.mergeChannel(dst, ocl.upload(pixelImage(Image::kFormat_Float, Image::kChannelMask_RGBA, {0.5f, 0.6f, 0.7f, 0.8f})),
                     Engine::kChannel_A, Engine::kChannel_B);
    ImagePtr merged = test::toHost(dst);
    EXPECT_EQ(test::component<float>(*merged, 0, 0, 3), 0.7f);
    EXPECT_EQ(test::component<float>(*merged, 0, 0, 0), 0.1f);

    // A single alpha value widened to RGBA is repeated in the three colours, and the new alpha is
    // 1.
    ImagePtr matte = ocl.convert(ocl.upload(pixelImage(Image::kFormat_Float, Image::kChannelMask_A, {0.25f})),
                                 Image::kFormat_Float, Image::kChannelMask_RGBA);
    ImagePtr rgb = test::toHost(matte);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(test::component<float>(*rgb, 0, 0, c), 0.25f);
    EXPECT_EQ(test::component<float>(*rgb, 0, 0, 3), 1.0f);

    // Dividing by the alpha of 0.5 turns 0.25 into 0.5 and 0.5 into 1.0. The device's division is
    // not exact, hence the small margin.
    ImagePtr straight = ocl.swizzle(ocl.upload(pixelImage(Image::kFormat_Float, Image::kChannelMask_RGBA, {0.25f, 0.5f, 0.0f, 0.5f})),
                                    Box(0, 0, 1, 1), Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_UNPREMUL);
    ImagePtr s = test::toHost(straight);
    EXPECT_NEAR(test::component<float>(*s, 0, 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(test::component<float>(*s, 0, 0, 1), 1.0f, 1e-6f);
    // An alpha this close to zero counts as fully transparent: all four components become 0, where
    // a plain division would give 0.3 / 0.00005 = 6000.
    ImagePtr tiny = test::toHost(ocl.swizzle(ocl.upload(pixelImage(Image::kFormat_Float, Image::kChannelMask_RGBA, {0.3f, 0.3f, 0.3f, 0.00005f})),
                                             Box(0, 0, 1, 1), Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_UNPREMUL));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(test::component<float>(*tiny, 0, 0, c), 0.0f);

    // A field of 1920 x 540 makes a 1920 x 1080 frame; its last odd row averages the last field row
    // with itself.
    ImagePtr field = ocl.upload(patterned(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 1920, 540), 24));
    ImagePtr frame = ocl.deInterlace(field, kField_Even, true);
    EXPECT_EQ(frame->dod, Box(0, 0, 1920, 1080));
    EXPECT_EQ(frame->size, (Size{1920, 1080}));
    ImagePtr frameHost = test::toHost(frame), fieldHost = test::toHost(field);
    for (int x : {0, 700, 1919}) {
        // Frame row 1079 lies below field row 539, at frame row 1078, and has no row after it.
        // Averaging a value with itself returns it exactly, so equality is expected.
        EXPECT_EQ(test::component<float>(*frameHost, x, 1079, 0), test::component<float>(*fieldHost, x, 539, 0));
        float const a = test::component<float>(*fieldHost, x, 0, 0), b = test::component<float>(*fieldHost, x, 1, 0);
        // Frame row 1 lies between field rows 0 and 1, which sit on frame rows 0 and 2, and is
        // their mean.
        EXPECT_FLOAT_EQ(test::component<float>(*frameHost, x, 1, 0), 0.5f * (a + b));
    }
}

}  // namespace
}  // namespace fxx::OclOperations_ocl_test
