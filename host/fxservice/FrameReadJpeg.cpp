// JPEG files into frames: libjpeg decodes colour straight into the 8-bit tile's byte order
// (A, R, G, B) and the tile's row order, so an 8-bit frame takes no pass of its own; deeper tiles
// take the samples through one row of bytes. A file that ends early is an error, not a picture
// filled with grey.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <optional>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameRead.h"

namespace fxservice::detail {

namespace {

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Nothing is printed; the one warning that matters is the data ending before the picture.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Errors*>(cinfo->err)->truncated = true;
}

// What the decode keeps across libjpeg's error jump (nothing with a destructor lives in run()).
struct Decode {
    OSType format;
    SurfaceFor const* surfaceFor;
    IOSurfaceRef surface;
    std::optional<FrameRows> rows;
    std::vector<JSAMPLE> scratch;
    std::vector<JSAMPROW> pointers;
    std::string refusal;
};

bool run(jpeg_decompress_struct& cinfo, Errors& errors, Decode& d) {
    if (setjmp(errors.jump)) return false;
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        d.refusal = "CMYK JPEG files are not read";
        return false;
    }
    if (!acceptableSize(cinfo.image_width, cinfo.image_height)) {
        d.refusal = tooLarge(cinfo.image_width, cinfo.image_height);
        return false;
    }
    bool const bytes = d.format == kCVPixelFormatType_32BGRA;
    cinfo.out_color_space = bytes ? JCS_EXT_ARGB : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int const width = int(cinfo.output_width), height = int(cinfo.output_height);
    d.surface = (*d.surfaceFor)(width, height);
    if (!d.surface) {
        d.refusal = "out of memory";
        return false;
    }
    d.rows.emplace(d.surface, true);
    int const batch = 16;
    d.pointers.resize(batch);
    if (!bytes) d.scratch.resize(std::size_t(width) * 3 * batch);
    while (int(cinfo.output_scanline) < height) {
        int const y = int(cinfo.output_scanline);
        int const n = height - y < batch ? height - y : batch;
        for (int i = 0; i < n; ++i)
            d.pointers[std::size_t(i)] = bytes ? d.rows->row(y + i) : d.scratch.data() + std::size_t(i) * std::size_t(width) * 3;
        int const got = int(jpeg_read_scanlines(&cinfo, d.pointers.data(), JDIMENSION(n)));
        if (!bytes)
            for (int i = 0; i < got; ++i) d.rows->setStraight8(y + i, d.pointers[std::size_t(i)], false);
        if (got <= 0) return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

IOSurfaceRef readJpeg(unsigned char const* data, std::size_t size, OSType format, SurfaceFor const& surfaceFor,
                      std::string* failure) {
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.emit_message = emitMessage;
    errors.message[0] = 0;
    errors.truncated = false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    Decode d{format, &surfaceFor, nullptr, std::nullopt, {}, {}, {}};
    bool const ok = run(cinfo, errors, d);
    jpeg_destroy_decompress(&cinfo);
    d.rows.reset();
    if (ok && !errors.truncated) return d.surface;
    if (failure) {
        if (errors.truncated) *failure = "truncated JPEG file";
        else if (!d.refusal.empty()) *failure = d.refusal;
        else *failure = "damaged JPEG file (" + std::string(errors.message) + ")";
    }
    return nullptr;
}

}  // namespace fxservice::detail
