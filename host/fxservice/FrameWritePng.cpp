// PNG files from frames: straight colour, 8 or 16 bits per sample, without an alpha channel when
// the picture is opaque. Compression favours speed: zlib level 1 (its fastest that still
// compresses) with the "Up" row filter alone (one subtraction per byte, no trial of the five
// filters on every row). On a blurred 4K picture that takes about a fifth of the time of libpng's
// defaults (level 6, adaptive filtering), for a file about 40 % larger.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"

namespace fxservice::detail {

namespace {

void failed(png_structp png, png_const_charp message) {
    if (auto* failure = static_cast<std::string*>(png_get_error_ptr(png))) *failure = message ? message : "";
    png_longjmp(png, 1);
}
void quiet(png_structp, png_const_charp) {}

struct PngEncode {
    FrameRows const* rows;
    bool sixteen;
    int level;
    std::vector<std::uint8_t> row;
};

bool run(png_structp png, png_infop info, PngEncode& e) {
    if (setjmp(png_jmpbuf(png))) return false;
    FrameRows const& rows = *e.rows;
    int const channels = rows.opaque(e.sixteen ? 16 : 8) ? 3 : 4;
    png_set_IHDR(png, info, png_uint_32(rows.width()), png_uint_32(rows.height()), e.sixteen ? 16 : 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, e.level);
    // The row filter: none for stored rows, "Up" alone at the fast levels, libpng's choice of the
    // five per row at the others.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, e.level == 0 ? PNG_FILTER_NONE : e.level <= 3 ? PNG_FILTER_UP : PNG_ALL_FILTERS);
    png_write_info(png, info);
    if (e.sixteen) png_set_swap(png);  // samples are in the machine's byte order
    e.row.resize(std::size_t(rows.width()) * std::size_t(channels) * (e.sixteen ? 2 : 1));
    for (int y = 0; y < rows.height(); ++y) {
        if (e.sixteen) rows.straight16(y, channels, reinterpret_cast<std::uint16_t*>(e.row.data()));
        else rows.straight8(y, channels, e.row.data());
        png_write_row(png, e.row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool writePng(IOSurfaceRef const& frame, std::string const& path, bool sixteen, int level, std::string* failure) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (failure) *failure = std::strerror(errno);
        return false;
    }
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, failed, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info) {
        FrameRows const rows(frame, false);
        png_init_io(png, file);
        PngEncode e{&rows, sixteen, std::clamp(level, 0, 9), {}};
        ok = run(png, info, e);
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    bool const written = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (ok && !written) ok = false, message = std::strerror(errno);
    if (!ok && failure) *failure = message.empty() ? "out of memory" : message;
    return ok;
}

}  // namespace fxservice::detail
