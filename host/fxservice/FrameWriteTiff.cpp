// TIFF files from frames: straight colour (alpha marked unassociated), 8 or 16 bits per sample,
// without alpha when the picture is opaque; deflate with the horizontal predictor, in strips.
#include <tiffio.h>

#include <mutex>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"

namespace fxservice::detail {

bool writeTiff(IOSurfaceRef const& frame, std::string const& path, bool sixteen, std::string* failure) {
    static std::once_flag once;
    std::call_once(once, [] {
        // libtiff prints its complaints unless told not to.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        if (failure) *failure = "the file cannot be created";
        return false;
    }
    FrameRows const rows(frame, false);
    int const channels = rows.opaque(sixteen ? 16 : 8) ? 3 : 4;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(rows.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(rows.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(sixteen ? 16 : 8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    if (channels == 4) {
        std::uint16_t const extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint8_t> row(std::size_t(rows.width()) * std::size_t(channels) * (sixteen ? 2 : 1));
    bool ok = true;
    for (int y = 0; y < rows.height() && ok; ++y) {
        if (sixteen) rows.straight16(y, channels, reinterpret_cast<std::uint16_t*>(row.data()));
        else rows.straight8(y, channels, row.data());
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok && failure) *failure = "the file cannot be written";
    return ok;
}

}  // namespace fxservice::detail
