/*
 * Turns a picture file into a filled frame surface, picking the decoder from the file's first
 * bytes. In readFrame, EXR goes by path to its own reader, while the other known kinds are loaded
 * into memory: JPEG for its own reader, PNG and TIFF for the general image decoder, whose result
 * fromImage premultiplies into the surface through FrameRows. Decoders report a bare reason, and
 * readFrame alone adds the path to it. The remaining functions answer questions about a file or a
 * picture size without decoding pixels.
 */
#include "host/fxservice/FrameRead.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/System.h"
#include "host/fxservice/FramePixels.h"
#include "image/ImageFile.h"

namespace fxservice {

namespace {

enum class Kind { kUnknown, kPng, kJpeg, kTiff, kExr };

// Each length test comes before the bytes it guards, so an empty buffer is never read and yields
// kUnknown. The TIFF test looks at the byte-order mark alone; a file that merely starts with "II"
// or "MM" is left for the TIFF decoder to refuse.
Kind kindOf(unsigned char const* p, std::size_t n) {
    if (n >= 8 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return Kind::kPng;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xD8) return Kind::kJpeg;
    if (n >= 4 && ((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return Kind::kTiff;
    if (n >= 4 && p[0] == 0x76 && p[1] == 0x2f && p[2] == 0x31 && p[3] == 0x01) return Kind::kExr;
    return Kind::kUnknown;
}

// The first bytes of a file.
std::vector<unsigned char> head(std::string const& path, std::size_t n) {
    std::vector<unsigned char> bytes(n);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    // Shrinks to what was read: a short file gives fewer bytes, and an empty file or a folder
    // gives none, just like a failed open.
    bytes.resize(std::fread(bytes.data(), 1, n, f));
    std::fclose(f);
    return bytes;
}

// libtiff prints its complaints unless told not to.
void quietTiff() {
    static std::once_flag once;
    // The handlers are global to the process, so setting them once is enough for later TIFF calls
    // too.
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// A decoded image (straight alpha; 8-bit B, G, R, A, or 16-bit / float R, G, B, A) into a frame.
IOSurfaceRef fromImage(fxx::Image const& image, SurfaceFor const& surfaceFor) {
    int const w = image.dodWidth(), h = image.dodHeight();
    // The surface must be w by h, because FrameRows takes its row length from the surface and
    // would otherwise read past the image's rows or leave part of the surface unset. Its pixel
    // format is also read from the surface, which is why no format is passed in here.
    IOSurfaceRef surface = surfaceFor(w, h);
    if (!surface) return nullptr;
    FrameRows const rows(surface, true);
    // Scratch for one row, needed only for 8-bit images, whose B, G, R, A order has to be swapped
    // before setStraight8; the deeper formats are already R, G, B, A.
    std::vector<std::uint8_t> rgba(image.format == fxx::Image::kFormat_UInt8 ? std::size_t(w) * 4 : 0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t const* in = image.data + std::ptrdiff_t(y) * image.rowBytes;
        switch (image.format) {
        case fxx::Image::kFormat_UInt8:
            for (int x = 0; x < w; ++x) {
                std::uint8_t const* p = in + 4 * x;
                rgba[std::size_t(4 * x)] = p[2], rgba[std::size_t(4 * x + 1)] = p[1];
                rgba[std::size_t(4 * x + 2)] = p[0], rgba[std::size_t(4 * x + 3)] = p[3];
            }
            rows.setStraight8(y, rgba.data(), true);
            break;
        case fxx::Image::kFormat_UInt16: rows.setStraight16(y, reinterpret_cast<std::uint16_t const*>(in), true); break;
        case fxx::Image::kFormat_Float: rows.setStraightFloat(y, reinterpret_cast<float const*>(in)); break;
        default: return nullptr;
        }
    }
    return surface;
}

}  // namespace

namespace detail {

bool acceptableSize(std::uint64_t width, std::uint64_t height) {
    // The side limits are tested before the product, which therefore stays below 2^32 and cannot
    // overflow 64 bits. A zero side is refused.
    return width > 0 && height > 0 && width <= 65535 && height <= 65535 && width * height <= fxx::ImageFile::maxPixels();
}

std::string tooLarge(std::uint64_t width, std::uint64_t height) {
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " picture, larger than a picture may be (" +
           std::to_string(fxx::ImageFile::maxPixels()) + " pixels, 65535 on a side)";
}

}  // namespace detail

bool deeperThan8Bits(std::string const& path) {
    std::vector<unsigned char> const bytes = head(path, 32);
    switch (kindOf(bytes.data(), bytes.size())) {
    // Offset 24 follows the 8-byte signature, the chunk's length and type (4 bytes each), and the
    // width and height (4 each). A file cut off before it counts as not deeper.
    case Kind::kPng: return bytes.size() > 24 && bytes[24] == 16;  // the header's bit depth
    case Kind::kExr: return true;
    case Kind::kTiff: {
        quietTiff();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) return false;
        std::uint16_t bits = 8;
        // A file without this tag gets the TIFF default of 1 bit, which also answers false.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFClose(tif);
        return bits > 8;
    }
    default: return false;
    }
}

std::optional<std::string> unreadable(std::string const& path) {
    struct stat st{};
    std::string why;
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, before a later call can overwrite errno.
        int const e = errno;
        why = e == ENOENT    ? "no such file"
              : e == ENOTDIR ? "a folder of its path is a file"
              : e == EACCES  ? "no permission to reach its folder"
                             : std::strerror(e);
    } else if (S_ISDIR(st.st_mode)) {
        why = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (::access(path.c_str(), R_OK) != 0) {
        why = errno == EACCES ? "no permission to read it" : std::strerror(errno);
    } else {
        return std::nullopt;
    }
    return why;
}

IOSurfaceRef readFrame(std::string const& path, OSType format, SurfaceFor const& surfaceFor, std::string* error) {
    std::string failure;
    IOSurfaceRef frame;
    std::vector<unsigned char> const start = head(path, 8);
    Kind const kind = kindOf(start.data(), start.size());
    // No bytes means a failed open, a folder or an empty file. The first two get their reason from
    // unreadable; an empty file that can be opened gets none, stays kUnknown and is reported below
    // as not a picture file.
    if (start.empty())
        if (std::optional<std::string> why = unreadable(path)) {
            if (error) *error = "cannot open " + path + ": " + *why;
            return nullptr;
        }
    if (kind == Kind::kExr) {
        // The EXR reader chooses its row copies from this format, not from the surface, so
        // surfaceFor must hand out surfaces of the same format.
        frame = detail::readExr(path, format, surfaceFor, &failure);
    } else if (kind == Kind::kUnknown) {
        failure = "not a PNG, JPEG, TIFF or EXR file";
    } else {
        fxx::StringBuffer const bytes = fxx::System::readFile(fxx::String(path));
        if (kind == Kind::kJpeg) {
            frame = detail::readJpeg(bytes.ptr(), bytes.size(), format, surfaceFor, &failure);
        } else {
            if (kind == Kind::kTiff) quietTiff();
            fxx::ImageFile::DecodeOptions options;
            options.keepDepth = true;
            options.failure = &failure;
            boost::intrusive_ptr<fxx::Image> const image =
                fxx::ImageFile::decode(bytes, nullptr, fxx::Image::kChannelMask_RGBA, options);
            if (image) {
                frame = fromImage(*image, surfaceFor);
                if (!frame)
                    failure = "out of memory for a " + std::to_string(image->dodWidth()) + "x" +
                              std::to_string(image->dodHeight()) + " frame";
            } else if (failure.empty()) {
                failure = "unreadable picture";
            }
        }
    }
    // A reader that returns nothing and gives no reason is reported as out of memory. On success
    // the caller's error string is left untouched.
    if (!frame && error) *error = "cannot read " + path + ": " + (failure.empty() ? "out of memory" : failure);
    return frame;
}

}  // namespace fxservice
