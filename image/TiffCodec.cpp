// TIFF through libtiff, one scanline at a time from memory: 8-, 16- and 32-bit (float) samples,
// contiguous or planar, top-down or bottom-up.
#include <tiffio.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "image/ImageFileCodecs.h"
#include "image/PixelMath.h"

namespace fxx::ImageFile::detail {

namespace {

struct TiffSource {
    unsigned char const* begin;
    std::uint64_t cursor;
    std::uint64_t size;
};

tmsize_t readProc(thandle_t h, void* out, tmsize_t count) {
    auto* s = static_cast<TiffSource*>(h);
    if (count <= 0 || s->cursor >= s->size) return 0;
    std::uint64_t n = s->size - s->cursor;
    if (std::uint64_t(count) < n) n = std::uint64_t(count);
    std::memcpy(out, s->begin + s->cursor, std::size_t(n));
    s->cursor += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    switch (whence) {
    case SEEK_SET: s->cursor = offset; break;
    case SEEK_CUR: s->cursor += offset; break;
    case SEEK_END: s->cursor = s->size + offset; break;
    default: break;
    }
    return s->cursor;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int mapProc(thandle_t, void**, toff_t*) { return 0; }  // refused: libtiff reads through readProc
void unmapProc(thandle_t, void*, toff_t) {}

void silent(char const*, char const*, va_list) {}

void silenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(silent);
        TIFFSetWarningHandler(silent);
    });
}

class TiffHandle {
public:
    explicit TiffHandle(TIFF* tif) : tif(tif) {}
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
    TiffHandle(TiffHandle const&) = delete;
    TiffHandle& operator=(TiffHandle const&) = delete;
    TIFF* tif;
};

// Converts one file row of samples of type T into an image row.
template <class T>
struct RowConverter {
    int stride;             // samples per pixel in the file
    int samples;            // samples the conversion reads: the first four at most
    bool planar;            // separate planes
    std::size_t planeSize;  // bytes of one plane's row
    unsigned effective;

    T sample(std::uint8_t const* row, int x, int s) const {
        T v;
        if (planar)
            std::memcpy(&v, row + std::size_t(s) * planeSize + std::size_t(x) * sizeof(T), sizeof(T));
        else
            std::memcpy(&v, row + (std::size_t(x) * std::size_t(stride) + std::size_t(s)) * sizeof(T), sizeof(T));
        return v;
    }

    static T opaque() {
        if constexpr (sizeof(T) == 1) return T(255);
        else if constexpr (sizeof(T) == 2) return T(65535);
        else return T(1.0f);
    }

    static T luma(T r, T g, T b) {
        if constexpr (sizeof(T) == 1) return pixel::luma8(r, g, b);
        else if constexpr (sizeof(T) == 2) return T((76u * r + 150u * g + 29u * b) / 255u);
        else return pixel::lumaf(r, g, b);
    }

    void operator()(std::uint8_t const* row, Image& image, int y) const {
        T* out = image.row<T>(y);
        int const width = image.dodWidth();
        bool const colour = samples >= 3;
        if (effective == 15) {
            // 8-bit pixels are stored B, G, R, A; the others keep the file's order.
            int const r = sizeof(T) == 1 ? 2 : 0, b = sizeof(T) == 1 ? 0 : 2;
            for (int x = 0; x < width; ++x) {
                T const g0 = sample(row, x, 0);
                out[4 * x + r] = g0;
                out[4 * x + 1] = colour ? sample(row, x, 1) : g0;
                out[4 * x + b] = colour ? sample(row, x, 2) : g0;
                int const alphaSample = colour ? 3 : 1;
                out[4 * x + 3] = samples > alphaSample ? sample(row, x, alphaSample) : opaque();
            }
            return;
        }
        int const pick = pickedSample(effective);
        for (int x = 0; x < width; ++x) {
            if (!colour)
                out[x] = sample(row, x, 0);
            else if (pick < 0)
                out[x] = luma(sample(row, x, 0), sample(row, x, 1), sample(row, x, 2));
            else
                out[x] = sample(row, x, pick);
        }
    }
};

// False when a row cannot be read (a file cut short, a damaged strip): the picture is then not
// the file's, and no picture is better than one with rows made up.
template <class T>
bool readRows(TIFF* tif, Image& image, std::vector<std::uint8_t>& buffer, RowConverter<T> const& convert,
              std::uint32_t height, bool bottomUp) {
    std::size_t const rowSize = buffer.size();
    std::vector<std::uint8_t> picture;
    if (convert.planar) {
        // Compressed strips only read forwards, and each plane has strips of its own: the planes
        // are read one after the other into the whole picture, then converted row by row.
        picture.assign(rowSize * height, 0);
        for (int s = 0; s < convert.samples; ++s)
            for (std::uint32_t r = 0; r < height; ++r)
                if (TIFFReadScanline(tif, picture.data() + rowSize * r + std::size_t(s) * convert.planeSize, r, std::uint16_t(s)) < 0)
                    return false;
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t const* row = buffer.data();
        if (convert.planar)
            row = picture.data() + rowSize * r;
        else if (TIFFReadScanline(tif, buffer.data(), r, 0) < 0)
            return false;
        convert(row, image, int(bottomUp ? height - 1 - r : r));
    }
    return true;
}

}  // namespace

namespace {

// `cut` tells a file whose rows do not all read from one that does not open as a picture.
ImagePtr readTiff(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask, bool& cut) {
    silenceLibtiff();
    TiffSource source{data.ptr(), 0, data.size()};
    TiffHandle h(TIFFClientOpen("tiff", "r", &source, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc));
    if (!h.tif) return nullptr;

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, orientation = ORIENTATION_TOPLEFT, samples = 1, planarConfig = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &height)) return nullptr;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_PLANARCONFIG, &planarConfig);

    if (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) return nullptr;
    if (bits != 8 && bits != 16 && bits != 32) return nullptr;
    if (samples < 1 || !acceptableSize(width, height)) return nullptr;
    unsigned const effective = effectiveMask(mask, samples == 1);
    if (effective == 0) return nullptr;

    bool const planar = planarConfig == PLANARCONFIG_SEPARATE && samples > 1;
    std::size_t const sampleBytes = bits / 8;
    // The samples a conversion reads: up to four, from pixels of `samples` each.
    int const used = samples > 4 ? 4 : int(samples);
    std::uint64_t const lineSize = std::uint64_t(TIFFScanlineSize64(h.tif));
    std::uint64_t const needed = std::uint64_t(width) * sampleBytes * (planar ? 1u : samples);
    if (lineSize < needed || lineSize > (std::uint64_t(1) << 31)) return nullptr;
    std::uint64_t const bufferSize = lineSize * std::uint64_t(planar ? used : 1);
    if (bufferSize * (planar ? height : 1u) > (std::uint64_t(1) << 32)) return nullptr;

    Image::Format const format = bits == 8 ? Image::kFormat_UInt8 : bits == 16 ? Image::kFormat_UInt16 : Image::kFormat_Float;
    ImagePtr image = createImage(int(width), int(height), format, imageMask(effective), allocator);
    if (!image) return nullptr;

    std::vector<std::uint8_t> buffer(std::size_t(bufferSize), 0);
    bool const bottomUp = orientation == ORIENTATION_BOTLEFT;
    int const stride = int(samples);
    std::size_t const plane = std::size_t(lineSize);
    bool read;
    if (bits == 8)
        read = readRows(h.tif, *image, buffer, RowConverter<std::uint8_t>{stride, used, planar, plane, effective}, height, bottomUp);
    else if (bits == 16)
        read = readRows(h.tif, *image, buffer, RowConverter<std::uint16_t>{stride, used, planar, plane, effective}, height, bottomUp);
    else
        read = readRows(h.tif, *image, buffer, RowConverter<float>{stride, used, planar, plane, effective}, height, bottomUp);
    cut = !read;
    return read ? image : nullptr;
}

}  // namespace

ImagePtr decodeTiff(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                    DecodeOptions const& options) {
    bool cut = false;
    ImagePtr image = readTiff(data, allocator, mask, cut);
    if (!image && options.failure)
        *options.failure = cut ? "TIFF file whose rows cannot all be read (cut short or damaged)"
                               : "TIFF file that cannot be read (damaged, or of an unsupported layout)";
    return image;
}

}  // namespace fxx::ImageFile::detail
