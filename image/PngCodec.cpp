// PNG through libpng: decoding from memory into 8-bit images, encoding rows of any host image.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image/ImageFileCodecs.h"
#include "image/PixelMath.h"

namespace fxx::ImageFile::detail {

namespace {

// libpng's errors end here: the message is kept for the caller (nothing reaches the terminal) and
// the decoder's or encoder's recovery point is taken at once, before libpng's own handler could
// print it. Warnings stay silent.
void quietError(png_structp png, png_const_charp message) {
    if (auto* failure = static_cast<std::string*>(png_get_error_ptr(png))) *failure = message ? message : "";
    png_longjmp(png, 1);
}
void quietWarning(png_structp, png_const_charp) {}

// The reading stream's message when the data ends before the picture does.
char const kTruncated[] = "truncated";

// The reading stream over the caller's bytes.
struct PngSource {
    unsigned char const* begin;
    std::size_t cursor;
    std::size_t size;
};

void readData(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->cursor) png_error(png, kTruncated);
    std::memcpy(out, source->begin + source->cursor, count);
    source->cursor += count;
}

// The writing stream: every write appends.
void writeData(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

class ReadStructs {
public:
    explicit ReadStructs(std::string* failure) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, quietError, quietWarning);
        if (!png) return;
        // A chunk's length is read before its data, and libpng only warns about an ancillary chunk
        // longer than its cap before allocating what the length announces (up to 2 GB for a text
        // chunk of a damaged or hostile file). The ancillary chunks are of no use here (no colour
        // management, no text): they are skipped unread, in small pieces, tRNS alone kept.
        static png_byte const ignored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                          "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored, 17);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_chunk_malloc_max(png, png_alloc_size_t(16) << 20);
        png_set_user_limits(png, 65535, 65535);
        info = png_create_info_struct(png);
    }
    ~ReadStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    ReadStructs(ReadStructs const&) = delete;
    ReadStructs& operator=(ReadStructs const&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Everything the decode keeps across libpng's error jump lives here, in memory the jump does not
// unwind.
struct PngDecode {
    ImageAllocator* allocator;
    Image::ChannelMask requested;
    bool keepDepth;
    ImagePtr image;
    std::vector<png_byte> rows;  // the whole picture for interlaced files, else one row
    // Set when the picture's memory could not be had, with its size: the file is not to blame.
    bool outOfMemory = false;
    bool tooLarge = false;  // the header's size is beyond what a picture may be
    png_uint_32 width = 0, height = 0;
};

template <class T>
T opaque() {
    return T(sizeof(T) == 1 ? 255 : 65535);
}

template <class T>
T luma(T r, T g, T b) {
    if constexpr (sizeof(T) == 1) return pixel::luma8(r, g, b);
    else return T((76u * r + 150u * g + 29u * b) / 255u);
}

// One decoded row (after libpng's transformations) into image row y. Colour arrives B, G, R, A
// for 8-bit images (their memory order) and R, G, B, A for 16-bit ones.
template <class T>
void convertRow(png_const_bytep bytes, int colourType, unsigned effective, Image& image, int y) {
    T const* in = reinterpret_cast<T const*>(bytes);
    T* out = image.row<T>(y);
    int const width = image.dodWidth();
    int const pick = pickedSample(effective);
    int const r = sizeof(T) == 1 ? 2 : 0, b = 2 - r;
    if (colourType == PNG_COLOR_TYPE_GRAY) {
        if (effective == 15) {
            for (int x = 0; x < width; ++x) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
                out[4 * x + 3] = opaque<T>();
            }
        } else {
            std::memcpy(out, in, std::size_t(width) * sizeof(T));
        }
    } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        for (int x = 0; x < width; ++x) {
            if (effective == 15) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[2 * x];
                out[4 * x + 3] = in[2 * x + 1];
            } else {
                out[x] = in[2 * x];  // the grey, without its alpha
            }
        }
    } else {  // colour with alpha
        if (effective == 15) {
            std::memcpy(out, in, std::size_t(width) * 4 * sizeof(T));
        } else if (pick < 0) {
            for (int x = 0; x < width; ++x) out[x] = luma<T>(in[4 * x + r], in[4 * x + 1], in[4 * x + b]);
        } else {
            int const at = sizeof(T) == 1 ? 2 - pick : pick;
            for (int x = 0; x < width; ++x) out[x] = in[4 * x + at];
        }
    }
}

void convertRow(png_const_bytep in, int colourType, unsigned effective, Image& image, int y) {
    if (image.format == Image::kFormat_UInt16) convertRow<std::uint16_t>(in, colourType, effective, image, y);
    else convertRow<std::uint8_t>(in, colourType, effective, image, y);
}

// The rows' buffer, or false (and the picture dropped) when its memory cannot be had.
bool reserveRows(PngDecode& d, std::size_t bytes) {
    try {
        d.rows.reserve(bytes);
        return true;
    } catch (std::bad_alloc const&) {
        d.image = nullptr;
        d.outOfMemory = true;
        return false;
    }
}

bool runDecode(ReadStructs& s, PngSource& source, PngDecode& d) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &source, readData);
    png_read_info(s.png, s.info);
    png_uint_32 const width = png_get_image_width(s.png, s.info);
    png_uint_32 const height = png_get_image_height(s.png, s.info);
    int const fileType = png_get_color_type(s.png, s.info);
    if (!acceptableSize(width, height)) {
        d.tooLarge = true, d.width = width, d.height = height;
        return false;
    }

    bool const sixteen = d.keepDepth && png_get_bit_depth(s.png, s.info) == 16;
    if (sixteen) {
        png_set_swap(s.png);  // samples in the machine's byte order
    } else {
        png_set_strip_16(s.png);
        png_set_bgr(s.png);
    }
    png_set_palette_to_rgb(s.png);
    png_set_expand_gray_1_2_4_to_8(s.png);
    png_set_tRNS_to_alpha(s.png);
    if (fileType == PNG_COLOR_TYPE_RGB || fileType == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(s.png, sixteen ? 0xffff : 0xff, PNG_FILLER_AFTER);
    bool const interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    int const passes = interlaced ? png_set_interlace_handling(s.png) : 1;
    png_read_update_info(s.png, s.info);
    std::size_t const rowBytes = png_get_rowbytes(s.png, s.info);
    int const channels = png_get_channels(s.png, s.info);
    // libpng keeps calling colour with a filler "RGB": the channel count tells the layout.
    int const colourType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                           : channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                           : -1;
    if (colourType < 0) return false;
    std::size_t const sampleBytes = sixteen ? 2 : 1;
    if (png_get_bit_depth(s.png, s.info) != (sixteen ? 16 : 8) ||
        rowBytes < std::size_t(width) * std::size_t(channels) * sampleBytes)
        return false;

    unsigned const effective = effectiveMask(d.requested, fileType == PNG_COLOR_TYPE_GRAY);
    if (effective == 0) return false;
    d.width = width, d.height = height;
    d.image = createImage(int(width), int(height), sixteen ? Image::kFormat_UInt16 : Image::kFormat_UInt8,
                          imageMask(effective), d.allocator);
    if (!d.image) {
        d.outOfMemory = true;  // the size was accepted above: only the allocation can have failed
        return false;
    }
    if (!reserveRows(d, interlaced ? rowBytes * height : rowBytes)) return false;

    if (!interlaced) {
        d.rows.assign(rowBytes, 0);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(s.png, d.rows.data(), nullptr);
            convertRow(d.rows.data(), colourType, effective, *d.image, int(y));
        }
    } else {
        // Later passes fill in the rows of earlier ones, so the whole picture is kept.
        d.rows.assign(rowBytes * height, 0);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, d.rows.data() + rowBytes * y, nullptr);
        for (png_uint_32 y = 0; y < height; ++y)
            convertRow(d.rows.data() + rowBytes * y, colourType, effective, *d.image, int(y));
    }
    png_read_end(s.png, nullptr);
    return true;
}

struct PngEncode {
    std::vector<unsigned char> out;
    std::vector<png_byte> row;
};

bool runEncode(png_structp png, png_infop info, Image const& image, int quality, PngEncode& e) {
    if (setjmp(png_jmpbuf(png))) return false;
    int const components = Image::channelCount(image.channelMask);
    // Colour images are written as RGBA, two-channel images as grey with alpha, one-channel as grey.
    int const channels = components == 4 ? 4 : components == 2 ? 2 : 1;
    int const colourType = channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                           : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                                           : PNG_COLOR_TYPE_GRAY;
    int const width = image.dodWidth();
    int const height = image.dodHeight();
    png_set_write_fn(png, &e.out, writeData, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, (100 - quality) / 11);
    png_write_info(png, info);
    e.row.assign(std::size_t(width) * std::size_t(channels), 0);
    for (int y = image.dod.y0; y < image.dod.y1; ++y) {
        rowToBytes(image, y, channels, e.row.data());
        png_write_row(png, e.row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool isPng(StringBuffer const& data) noexcept { return data.size() >= 8 && png_sig_cmp(data.ptr(), 0, 8) == 0; }

ImagePtr decodePng(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask, DecodeOptions const& options) {
    std::string message;
    ReadStructs s(&message);
    if (!s.png || !s.info) return nullptr;
    PngSource source{data.ptr(), 0, data.size()};
    PngDecode d{allocator, mask, options.keepDepth, nullptr, {}, false, false, 0, 0};
    if (runDecode(s, source, d)) return d.image;
    if (options.failure) {
        if (message == kTruncated) *options.failure = "truncated PNG file";
        else if (!message.empty()) *options.failure = "damaged PNG file (" + message + ")";
        else if (d.tooLarge)
            *options.failure = "a " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                               " PNG picture, larger than a picture may be (" + std::to_string(maxPixels()) +
                               " pixels, 65535 on a side)";
        else if (d.outOfMemory)
            *options.failure = "out of memory for a " + std::to_string(d.width) + "x" + std::to_string(d.height) + " PNG picture";
        else *options.failure = "PNG file of a size or layout that cannot be read";
    }
    return nullptr;
}

StringBuffer encodePng(Image const& image, int quality) {
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, quietError, quietWarning);
    if (!png) return StringBuffer();
    png_infop info = png_create_info_struct(png);
    PngEncode e;
    bool const ok = info && runEncode(png, info, image, quality, e);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok || e.out.empty()) return StringBuffer();
    return StringBuffer::fromData(e.out.data(), e.out.size());
}

}  // namespace fxx::ImageFile::detail
