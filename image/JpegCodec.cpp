// JPEG through libjpeg, with a memory source and a memory destination.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageFileCodecs.h"

namespace fxx {

// libjpeg's source manager over bytes in memory. Once the data is used up it hands out an
// end-of-image marker, so a file cut short still decodes (libjpeg fills what is missing), and
// nothing past the end is ever read.
struct JPEG_Source {
    jpeg_source_mgr pub;
    unsigned char const* cursor;  // the next byte to hand out
    unsigned char const* begin;
    std::size_t size;
};

// libjpeg's destination manager collecting the encoded bytes in chunks of 8096.
struct JPEG_Destination {
    static constexpr std::size_t kChunk = 8096;
    jpeg_destination_mgr pub;
    JOCTET chunk[kChunk];
    std::vector<unsigned char> output;
};

namespace ImageFile::detail {

namespace {

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's message is kept for the caller (nothing reaches the terminal), then the codec recovers.
[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (a file cut short among them) and trace messages are not printed.
void quietMessage(j_common_ptr, int) {}

void installErrors(JpegError& error, jpeg_common_struct& cinfo) {
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = errorExit;
    error.pub.emit_message = quietMessage;
    error.message[0] = 0;
}

void initSource(j_decompress_ptr cinfo) { cinfo->src->bytes_in_buffer = 0; }

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    static JOCTET const endOfImage[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<JPEG_Source*>(cinfo->src);
    unsigned char const* end = src->begin + src->size;
    if (src->cursor < end) {
        src->pub.next_input_byte = src->cursor;
        src->pub.bytes_in_buffer = std::size_t(end - src->cursor);
        src->cursor = end;
    } else {
        src->pub.next_input_byte = endOfImage;
        src->pub.bytes_in_buffer = 2;
    }
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<JPEG_Source*>(cinfo->src);
    std::size_t n = std::size_t(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    n -= src->pub.bytes_in_buffer;
    std::size_t const left = std::size_t(src->begin + src->size - src->cursor);
    src->cursor += n < left ? n : left;
    src->pub.bytes_in_buffer = 0;
}

void termSource(j_decompress_ptr) {}

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = JPEG_Destination::kChunk;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_Destination*>(cinfo->dest);
    dest->output.insert(dest->output.end(), dest->chunk, dest->chunk + JPEG_Destination::kChunk);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = JPEG_Destination::kChunk;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_Destination*>(cinfo->dest);
    std::size_t const used = JPEG_Destination::kChunk - dest->pub.free_in_buffer;
    dest->output.insert(dest->output.end(), dest->chunk, dest->chunk + used);
}

// What the decode keeps across libjpeg's error jump.
struct JpegDecode {
    ImageAllocator* allocator;
    Image::ChannelMask requested;
    ImagePtr image;
    std::vector<JSAMPLE> row;
};

bool runDecode(jpeg_decompress_struct& cinfo, JpegError& error, JpegDecode& d) {
    if (setjmp(error.jump)) return false;
    jpeg_read_header(&cinfo, TRUE);
    unsigned const effective = effectiveMask(d.requested, cinfo.out_color_space == JCS_GRAYSCALE);
    if (effective == 0) return false;
    if (effective == Image::kChannelMask_A) cinfo.out_color_space = JCS_GRAYSCALE;
    // Colour layouts need RGB output: grey, CMYK and YCCK files give no image for them.
    if (effective != Image::kChannelMask_A && cinfo.out_color_space != JCS_RGB) return false;
    if (!acceptableSize(cinfo.image_width, cinfo.image_height)) return false;
    d.image = createImage(int(cinfo.image_width), int(cinfo.image_height), Image::kFormat_UInt8, imageMask(effective),
                          d.allocator);
    if (!d.image) return false;
    cinfo.quantize_colors = FALSE;
    jpeg_start_decompress(&cinfo);
    int const components = cinfo.output_components;
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        components != (effective == Image::kChannelMask_A ? 1 : 3))
        return false;
    int const width = int(cinfo.output_width);
    int const pick = pickedSample(effective);
    d.row.assign(std::size_t(width) * std::size_t(components), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        int const y = int(cinfo.output_scanline);
        std::uint8_t* out = d.image->row<std::uint8_t>(y);
        JSAMPROW target = components == 1 ? out : d.row.data();
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) return false;
        if (components == 1) continue;
        JSAMPLE const* in = d.row.data();
        if (effective == 15) {
            for (int x = 0; x < width; ++x) {
                out[4 * x] = in[3 * x + 2];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x];
                out[4 * x + 3] = 255;
            }
        } else {
            for (int x = 0; x < width; ++x) out[x] = in[3 * x + pick];
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// What the encode keeps across libjpeg's error jump.
struct JpegEncode {
    std::vector<JSAMPLE> rows;
    std::vector<JSAMPROW> pointers;
    std::vector<std::uint8_t> pairs;
};

bool runEncode(jpeg_compress_struct& cinfo, JpegError& error, Image const& image, int quality, JpegEncode& e) {
    if (setjmp(error.jump)) return false;
    // One- and two-channel images are written grey (from their first component), the others RGB.
    int const components = Image::channelCount(image.channelMask) == 4 ? 3 : 1;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.image_width = JDIMENSION(image.dodWidth());
    cinfo.image_height = JDIMENSION(image.dodHeight());
    cinfo.input_components = components;
    jpeg_set_quality(&cinfo, quality, FALSE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    constexpr int kBlock = 48;
    std::size_t const rowSize = std::size_t(image.dodWidth()) * std::size_t(components);
    e.rows.assign(rowSize * kBlock, 0);
    e.pointers.resize(kBlock);
    for (int i = 0; i < kBlock; ++i) e.pointers[std::size_t(i)] = e.rows.data() + rowSize * std::size_t(i);
    // Two-channel images give their first component through a one-channel read of each pixel pair.
    int const read = Image::channelCount(image.channelMask) == 2 ? 2 : components;
    e.pairs.assign(read == 2 ? rowSize * 2 : 0, 0);
    for (int y = image.dod.y0; y < image.dod.y1; y += kBlock) {
        int const n = image.dod.y1 - y < kBlock ? image.dod.y1 - y : kBlock;
        for (int i = 0; i < n; ++i) {
            if (read == 2) {
                rowToBytes(image, y + i, 2, e.pairs.data());
                for (std::size_t x = 0; x < rowSize; ++x) e.pointers[std::size_t(i)][x] = e.pairs[2 * x];
            } else {
                rowToBytes(image, y + i, components, e.pointers[std::size_t(i)]);
            }
        }
        jpeg_write_scanlines(&cinfo, e.pointers.data(), JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

ImagePtr decodeJpeg(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                    DecodeOptions const& options) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    installErrors(error, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
    jpeg_create_decompress(&cinfo);
    JPEG_Source source;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInputBuffer;
    source.pub.skip_input_data = skipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.cursor = source.begin = data.ptr();
    source.size = data.size();
    cinfo.src = &source.pub;
    JpegDecode d{allocator, mask, nullptr, {}};
    bool const ok = runDecode(cinfo, error, d);
    jpeg_destroy_decompress(&cinfo);
    if (!ok && options.failure)
        *options.failure = error.message[0] ? "damaged JPEG file (" + std::string(error.message) + ")"
                                            : "JPEG file of a size or layout that cannot be read";
    return ok ? d.image : nullptr;
}

StringBuffer encodeJpeg(Image const& image, int quality) {
    jpeg_compress_struct cinfo;
    JpegError error;
    installErrors(error, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
    jpeg_create_compress(&cinfo);
    auto dest = std::make_unique<JPEG_Destination>();
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    cinfo.dest = &dest->pub;
    JpegEncode e;
    bool const ok = runEncode(cinfo, error, image, quality, e);
    jpeg_destroy_compress(&cinfo);
    if (!ok || dest->output.empty()) return StringBuffer();
    return StringBuffer::fromData(dest->output.data(), dest->output.size());
}

}  // namespace ImageFile::detail
}  // namespace fxx
