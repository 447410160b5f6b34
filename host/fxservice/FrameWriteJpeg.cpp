// JPEG files from frames: the picture over black (premultiplied colour), quality 95. An 8-bit
// frame's rows go to libjpeg as they are (its A, R, G, B bytes are one of libjpeg's input layouts);
// deeper frames pass through one row of bytes.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"

namespace fxservice::detail {

namespace {

struct JpegWriteErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegWriteExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegWriteErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void quiet(j_common_ptr, int) {}

// What the encode keeps across libjpeg's error jump.
struct JpegEncode {
    FrameRows const* rows;
    std::vector<JSAMPLE> scratch;
    std::vector<JSAMPROW> pointers;
};

bool run(jpeg_compress_struct& cinfo, JpegWriteErrors& errors, JpegEncode& e) {
    if (setjmp(errors.jump)) return false;
    FrameRows const& rows = *e.rows;
    bool const bytes = rows.format() == kCVPixelFormatType_32BGRA;
    cinfo.image_width = JDIMENSION(rows.width());
    cinfo.image_height = JDIMENSION(rows.height());
    cinfo.input_components = bytes ? 4 : 3;
    cinfo.in_color_space = bytes ? JCS_EXT_ARGB : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    int const batch = 16;
    e.pointers.resize(batch);
    if (!bytes) e.scratch.resize(std::size_t(rows.width()) * 3 * batch);
    while (int(cinfo.next_scanline) < rows.height()) {
        int const y = int(cinfo.next_scanline);
        int const n = rows.height() - y < batch ? rows.height() - y : batch;
        for (int i = 0; i < n; ++i) {
            if (bytes) {
                e.pointers[std::size_t(i)] = rows.row(y + i);
            } else {
                e.pointers[std::size_t(i)] = e.scratch.data() + std::size_t(i) * std::size_t(rows.width()) * 3;
                rows.overBlack8(y + i, e.pointers[std::size_t(i)]);
            }
        }
        jpeg_write_scanlines(&cinfo, e.pointers.data(), JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

bool writeJpeg(IOSurfaceRef const& frame, std::string const& path, std::string* failure) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (failure) *failure = std::strerror(errno);
        return false;
    }
    FrameRows const rows(frame, false);
    jpeg_compress_struct cinfo;
    JpegWriteErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegWriteExit;
    errors.pub.emit_message = quiet;
    errors.message[0] = 0;
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    JpegEncode e{&rows, {}, {}};
    bool ok = run(cinfo, errors, e);
    jpeg_destroy_compress(&cinfo);
    bool const written = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (ok && !written) {
        ok = false;
        std::snprintf(errors.message, sizeof errors.message, "%s", std::strerror(errno));
    }
    if (!ok && failure) *failure = errors.message;
    return ok;
}

}  // namespace fxservice::detail
