// PNG snapshots of 8-bit images.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/Platform.h"
#include "image/Image.h"

namespace {

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

bool Platform::saveImage(fxx::Image const& image, char const* path) {
    // The file holds the image's frame; only 8-bit four-channel pixels in host memory are written.
    if (!path || image.format != fxx::Image::kFormat_UInt8 || fxx::Image::channelCount(image.channelMask) != 4 ||
        !image.data || image.pixelBytes != 4)
        return false;
    int const width = image.size.width, height = image.size.height;
    if (width <= 0 || height <= 0 || width > (1 << 20) || height > (1 << 20)) return false;

    File file;
    file.f = std::fopen(path, "wb");
    if (!file.f) return false;
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!w.png) return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return false;

    std::vector<png_byte> row(std::size_t(width) * 4);
    // libpng reports errors by jumping back here; only trivially destructible locals live past it.
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, file.f);
    png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w.png, 0);
    png_write_info(w.png, w.info);
    // Pixels are B, G, R, A in memory; the file wants R, G, B, A.
    png_set_bgr(w.png);

    fxx::Box const frame(0, 0, width, height);
    fxx::Box const inside = frame.intersect(image.dod);
    for (int y = 0; y < height; ++y) {
        std::memset(row.data(), 0, row.size());
        if (!inside.isEmpty() && y >= inside.y0 && y < inside.y1)
            std::memcpy(row.data() + std::size_t(inside.x0) * 4, image.pixel(inside.x0, y),
                        std::size_t(inside.width()) * 4);
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}
