#include "host/fxservice/ImageIO.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"

namespace fxservice {

namespace {

using fxx::Image;

std::string extension(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    std::size_t const dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

}  // namespace

std::optional<fxx::headless::HostImage> readImage(std::string const& path, std::string* error) {
    boost::intrusive_ptr<Image> image;
    if (extension(path) == "exr") {
        if (!fxx::System::exists(fxx::String(path))) {
            if (error) *error = "cannot open " + path;
            return std::nullopt;
        }
        image = fxx::ImageFile::readEXR(fxx::String(path), nullptr);
    } else {
        fxx::StringBuffer const bytes = fxx::System::readFile(fxx::String(path));
        if (bytes.size() == 0) {
            if (error) *error = "cannot open " + path;
            return std::nullopt;
        }
        image = fxx::ImageFile::decode(bytes, nullptr, Image::kChannelMask_RGBA);
    }
    if (!image || image->dodWidth() == 0 || image->dodHeight() == 0) {
        if (error) *error = "cannot read " + path + ": not a PNG, JPEG, TIFF or EXR image";
        return std::nullopt;
    }
    static boost::intrusive_ptr<fxx::Engine> const cpu(new fxx::CpuEngine(nullptr));
    boost::intrusive_ptr<Image> const floats = cpu->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
    bool const straight = floats->alphaType != Image::ALPHA_PREMULT;
    fxx::headless::HostImage out(floats->dodWidth(), floats->dodHeight());
    for (int y = 0; y < out.height; ++y) {
        float const* row = floats->row<float>(floats->dod.y0 + y);
        for (int x = 0; x < out.width; ++x) {
            float* p = out.at(x, y);
            std::memcpy(p, row + 4 * x, 16);
            if (straight) p[0] *= p[3], p[1] *= p[3], p[2] *= p[3];
        }
    }
    return out;
}

std::string outputFormat(std::string const& path, std::string* error) {
    std::string const ext = extension(path);
    if (ext == "png") return "PNG";
    if (ext == "jpg" || ext == "jpeg") return "JPEG";
    if (error) {
        if (ext == "exr" || ext == "tif" || ext == "tiff")
            *error = "cannot write " + path + ": ." + ext + " files are read but not written; use .png or .jpg";
        else
            *error = "cannot write " + path + ": unknown image format (use .png or .jpg)";
    }
    return {};
}

bool writeImage(fxx::headless::HostImage const& image, std::string const& path, std::string* error) {
    std::string const format = outputFormat(path, error);
    if (format.empty()) return false;
    boost::intrusive_ptr<Image> out(new Image(image.width, image.height, Image::kFormat_Float, Image::kChannelMask_RGBA));
    bool const png = format == "PNG";
    out->alphaType = png ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT;
    for (int y = 0; y < image.height; ++y) {
        float* row = out->row<float>(y);
        for (int x = 0; x < image.width; ++x) {
            float const* p = image.at(x, y);
            float* q = row + 4 * x;
            std::memcpy(q, p, 16);
            // PNG keeps straight colour with its alpha; JPEG shows the picture over black.
            if (png && p[3] > 0) q[0] = p[0] / p[3], q[1] = p[1] / p[3], q[2] = p[2] / p[3];
            if (!png) q[3] = 1.0f;
        }
    }
    if (!fxx::ImageFile::save(out, fxx::String(path), format.c_str(), 95)) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace fxservice
