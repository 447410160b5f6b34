/*
 * Runs a per-pixel rule, passed as a row function and an untyped pointer, over the rows of float
 * host images. The layout checks come first and raise errors naming the operator; the rows are
 * then split into bands, each with its own scratch. mapImageRows serves pictures that must hold
 * the whole box and widens, converts and narrows in short pieces. mapLayerRows serves pictures
 * that may miss part of it, asking a LayerRows for each row as an in-place pointer, shared zeros
 * or gathered scratch. The rule itself only ever writes four floats a pixel.
 */
#include "framework/PixelRows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "framework/Kit.h"
#include "image/AlphaRows.h"

namespace fxx::kit::pixels {

// Pixels must be tightly packed because the row code steps by the channel count: two channels need
// pixelBytes of 8, four need 16. A padded pixel would pass the format test and then be read out of
// step.
int layoutOf(char const* op, Image const& image) {
    if (image.type != Image::kType_Host || image.data == nullptr)
        fail(op, "the CPU path needs its images in host memory");
    if (image.format != Image::kFormat_Float) fail(op, "the CPU path needs 32-bit float images");
    int const channels = Image::channelCount(image.channelMask);
    if (image.pixelBytes != channels * int(sizeof(float))) fail(op, "an image's pixels are not packed floats");
    return channels;
}

// An empty box returns the count before any check, so that result says nothing about the image's
// memory or format. The data box test is what lets pixels::at index without bounds checks.
int channelsOf(char const* op, Image const& image, Box const& box) {
    if (box.isEmpty()) return Image::channelCount(image.channelMask);
    int const channels = layoutOf(op, image);
    if (!image.dod.contains(box)) fail(op, "the region reaches beyond an image's data box");
    return channels;
}

}  // namespace fxx::kit::pixels

namespace fxx::kit::detail {

namespace {
void straightenRow(float const* in, int n, float* out);
}  // namespace

// The view is unwrapped first, so the emptiness and layout checks below apply to the stored
// picture. Leaving early keeps channels_ at 0, which row() takes as "answer with zeros".
LayerRows::LayerRows(char const* op, Image const* image, Box const& box, int stride, int component)
    : image_(image), box_(box), width_(box.width()), stride_(stride), component_(std::clamp(component, 0, 3)) {
    // A straightened view: its stored premultiplied pixels, straightened as they are gathered.
    if (auto const* view = dynamic_cast<StraightView const*>(image_)) {
        image_ = view->stored().get();
        straighten_ = true;
    }
    // No picture, no pixels or no channels: transparent black everywhere.
    if (!image_ || image_->dod.isEmpty() || Image::channelCount(image_->channelMask) == 0) return;
    channels_ = pixels::layoutOf(op, *image_);
    inPlace_ = !straighten_ && ((stride_ == 4 && channels_ == 4) || (stride_ == 1 && channels_ == 1));
    bool const spansRows = image_->dod.x0 <= box.x0 && image_->dod.x1 >= box.x1;
    bool const meetsRows = image_->dod.y0 < box.y1 && image_->dod.y1 > box.y0;
    // Must agree with the in-place test in row(): a row gathered while scratchSize() is 0 would
    // write into memory the band gave to something else.
    needsScratch_ = meetsRows && !(inPlace_ && spansRows);
}

// With box columns 0 to 10, a data box of 3 to 8 and stride 4, floats 0 to 11 and 32 to 39 are
// zeroed and five pixels land from float 12. The pointer returned always stands for the box's
// first column.
float const* LayerRows::row(int y, float* scratch, float const* zeros) const {
    if (channels_ == 0 || y < image_->dod.y0 || y >= image_->dod.y1) return zeros;
    Box const& d = image_->dod;
    if (inPlace_ && d.x0 <= box_.x0 && d.x1 >= box_.x1)
        return image_->row<float const>(y) + std::ptrdiff_t(box_.x0 - d.x0) * channels_;
    // Gather: zeros outside the data box, the kernel's four-float read (or one component of it) inside.
    int const from = std::max(box_.x0, d.x0), to = std::min(box_.x1, d.x1);
    // The row exists but lies wholly left or right of the box; going on would give a negative
    // count.
    if (from >= to) return zeros;
    std::fill(scratch, scratch + std::ptrdiff_t(from - box_.x0) * stride_, 0.0f);
    std::fill(scratch + std::ptrdiff_t(to - box_.x0) * stride_, scratch + std::ptrdiff_t(width_) * stride_, 0.0f);
    float const* s = image_->row<float const>(y) + std::ptrdiff_t(from - d.x0) * channels_;
    float* o = scratch + std::ptrdiff_t(from - box_.x0) * stride_;
    int const n = to - from;
    if (straighten_) {  // four stored channels (a view is of an RGBA picture)
        if (stride_ == 4) {
            straightenRow(s, n, o);
        } else {
            // The whole pixel is straightened even when one component is wanted, as each depends
            // on the stored alpha, alpha itself included: below 0.0001 it becomes 0.
            for (int i = 0; i < n; ++i, s += 4) {
                float p[4];
                straightenRow(s, 1, p);
                o[i] = p[component_];
            }
        }
        return scratch;
    }
    if (stride_ == 4) {
        switch (channels_) {
        case 4: std::memcpy(o, s, std::size_t(n) * 4 * sizeof(float)); break;
        case 2:
            for (int i = 0; i < n; ++i, s += 2, o += 4) o[0] = s[0], o[1] = s[1], o[2] = 0.0f, o[3] = 1.0f;
            break;
        default:
            for (int i = 0; i < n; ++i, ++s, o += 4) o[0] = o[1] = o[2] = o[3] = s[0];
            break;
        }
    } else {
        switch (channels_) {
        case 4:
            for (int i = 0; i < n; ++i, s += 4) o[i] = s[component_];
            break;
        case 2: {
            // A two-channel pixel reads as (r, g, 0, 1), so components 2 and 3 are constants and
            // must not index s, which holds two floats a pixel.
            float const fixed = component_ == 3 ? 1.0f : 0.0f;
            for (int i = 0; i < n; ++i, s += 2) o[i] = component_ < 2 ? s[component_] : fixed;
            break;
        }
        // One channel reads as the same value in all four components, so component_ does not
        // matter here.
        default: std::memcpy(o, s, std::size_t(n) * sizeof(float)); break;
        }
    }
    return scratch;
}

namespace {

// n pixels of a 1- or 2-channel row as four floats each, as pixels::load reads them.
void widen(float const* in, int channels, int n, float* out) {
    if (channels == 2) {
        for (int i = 0; i < n; ++i, in += 2, out += 4) out[0] = in[0], out[1] = in[1], out[2] = 0.0f, out[3] = 1.0f;
    } else {
        for (int i = 0; i < n; ++i, ++in, out += 4) out[0] = out[1] = out[2] = out[3] = in[0];
    }
}

// n four-float pixels into a 1- or 2-channel row, as pixels::store stores them.
void narrow(float const* in, int channels, int n, float* out) {
    if (channels == 2) {
        for (int i = 0; i < n; ++i, in += 4, out += 2) out[0] = in[0], out[1] = in[1];
    } else {
        for (int i = 0; i < n; ++i, in += 4, ++out) out[0] = in[0];
    }
}

// Pixels of a row that go through scratch at a time: the scratch rows of one band stay in the
// first-level cache.
constexpr int kChunk = 256;

// The count and output swap places between this signature and the alpharows one.
void straightenRow(float const* in, int n, float* out) { alpharows::straighten(in, out, n); }

void convertAlpha(float const* in, AlphaRead read, int n, float* out) {
    switch (read) {
    case AlphaRead::AsStored: std::memcpy(out, in, std::size_t(n) * 4 * sizeof(float)); break;
    case AlphaRead::Premultiply: alpharows::premultiply(in, out, n); break;
    case AlphaRead::Straighten: alpharows::straighten(in, out, n); break;
    case AlphaRead::StraightenPremultiply: alpharows::straightenPremultiply(in, out, n); break;
    }
}

}  // namespace

// Each source is checked before the zero-channel exit, so a bad image is reported even beside an
// empty one. With no channels anywhere in the set, the destination is left untouched.
void mapImageRows(char const* op, std::initializer_list<Image const*> sources, Image& dst, Box const& box, RowFn row,
                  void const* rule, AlphaRead read) {
    if (box.isEmpty()) return;
    // Sizes the fixed arrays below, which are filled without a bound check; mapPixels passes one
    // or two sources.
    constexpr std::size_t kMost = 2;
    std::size_t const count = sources.size();
    std::array<Image const*, kMost> images{};
    std::array<int, kMost> layouts{};
    bool zero = false;
    bool allFour = true;
    std::size_t k = 0;
    for (Image const* image : sources) {
        images[k] = image;
        layouts[k] = pixels::channelsOf(op, *image, box);
        zero = zero || layouts[k] == 0;
        allFour = allFour && layouts[k] == 4;
        ++k;
    }
    int const cd = pixels::channelsOf(op, dst, box);
    if (zero || cd == 0) return;
    if (layouts[0] != 4) read = AlphaRead::AsStored;  // the alpha conversions are of RGBA pixels
    // Comes after the read is settled, since a conversion needs scratch even when every image is
    // RGBA.
    allFour = allFour && cd == 4 && read == AlphaRead::AsStored;
    int const width = box.width();
    // For a width of 1000 the pieces are 256, 256, 256 and 232 pixels. Two sources then share 3072
    // floats of scratch: the first at 0, the second at 1024, the rule's results at 2048.
    int const chunk = allFour ? width : std::min(width, kChunk);
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        // Scratch for each narrow source and a narrow destination; nothing when all are RGBA.
        std::vector<float> scratch(allFour ? 0 : (count + 1) * std::size_t(chunk) * 4);
        // No scratch (a null data pointer, which takes no offset) when all are RGBA; then nothing
        // is narrowed either.
        float* const out4 = allFour ? nullptr : scratch.data() + count * std::size_t(chunk) * 4;
        std::array<float const*, kMost> in{};
        for (int y = first; y < end; ++y) {
            for (int x = box.x0; x < box.x1; x += chunk) {
                int const n = std::min(chunk, box.x1 - x);
                for (std::size_t s = 0; s < count; ++s) {
                    float const* p = pixels::at(*images[s], layouts[s], x, y);
                    // Tested before the layout, because a converted source is RGBA and would
                    // otherwise be passed in place unconverted.
                    if (s == 0 && read != AlphaRead::AsStored) {
                        float* w = scratch.data();
                        convertAlpha(p, read, n, w);
                        in[s] = w;
                    } else if (layouts[s] == 4) {
                        in[s] = p;
                    } else {
                        float* w = scratch.data() + s * std::size_t(chunk) * 4;
                        widen(p, layouts[s], n, w);
                        in[s] = w;
                    }
                }
                float* const o = pixels::at(dst, cd, x, y);
                if (cd == 4) {
                    row(rule, in.data(), o, n);
                } else {
                    row(rule, in.data(), out4, n);
                    narrow(out4, cd, n, o);
                }
            }
        }
    });
}

// Expects a non-empty box, and a channel count already checked against dst, as mapLayersWith
// provides.
void mapLayerRows(Image& dst, int channels, Box const& box, int workers, LayerRows const* rows, std::size_t count,
                  RowFn row, void const* rule) {
    int const width = box.width();
    std::size_t scratch = 0;
    for (std::size_t k = 0; k < count; ++k) scratch += rows[k].scratchSize();
    // A narrow destination takes the rule's results a piece of the row at a time, through scratch
    // that stays in the first-level cache.
    int const chunk = channels == 4 ? width : std::min(width, kChunk);
    std::size_t const outScratch = channels == 4 ? 0 : std::size_t(chunk) * 4;
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int first, int end) {
            // One allocation a band: zeros for rows outside a picture, scratch for gathered rows and
            // for a narrow destination's results.
            std::vector<float> zeros(std::size_t(width) * 4, 0.0f);
            std::vector<float> buffer(scratch + outScratch);
            std::vector<float*> own(count);
            std::vector<float const*> in(count);
            float* next = buffer.data();
            // Scratch sizes of 400, 0 and 100 give offsets 0, 400 and 400, with out4 at 500. The
            // shared offset is harmless, as a picture with size 0 never writes.
            for (std::size_t k = 0; k < count; ++k) {
                own[k] = next;
                next += rows[k].scratchSize();
            }
            float* const out4 = next;
            std::vector<float const*> piece(count);
            for (int y = first; y < end; ++y) {
                // Fetched once per row, ahead of the pieces, so a narrow destination does not
                // gather the same row again.
                for (std::size_t k = 0; k < count; ++k) in[k] = rows[k].row(y, own[k], zeros.data());
                float* const o = pixels::at(dst, channels, box.x0, y);
                if (channels == 4) {
                    row(rule, in.data(), o, width);
                    continue;
                }
                for (int x = 0; x < width; x += chunk) {
                    int const n = std::min(chunk, width - x);
                    // Steps by each picture's own stride: at x = 256 a whole-pixel layer moves
                    // 1024 floats and a single-component one 256.
                    for (std::size_t k = 0; k < count; ++k) piece[k] = in[k] + std::ptrdiff_t(x) * rows[k].stride();
                    row(rule, piece.data(), out4, n);
                    narrow(out4, channels, n, o + std::ptrdiff_t(x) * channels);
                }
            }
        },
        workers);
}

}  // namespace fxx::kit::detail
