#include "host/fxservice/FrameWrite.h"

#include <algorithm>
#include <cctype>

namespace fxservice {

namespace {

std::string extension(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    std::size_t const dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

}  // namespace

std::optional<OutputFormat> outputFormatOf(std::string const& path, Depth depth, bool asked, std::string* error) {
    std::string const ext = extension(path);
    OutputFormat f;
    if (ext == "png") f.kind = FileKind::kPng;
    else if (ext == "jpg" || ext == "jpeg") f.kind = FileKind::kJpeg;
    else if (ext == "tif" || ext == "tiff") f.kind = FileKind::kTiff;
    else if (ext == "exr") f.kind = FileKind::kExr;
    else {
        if (error) *error = "cannot write " + path + ": unknown image format (use .png, .jpg, .tif or .exr)";
        return std::nullopt;
    }
    f.sixteen = depth != Depth::k8;
    f.exrFloat = asked && depth == Depth::kFloat;
    return f;
}

bool writeFrame(IOSurfaceRef const& frame, std::string const& path, OutputFormat const& format, std::string* error) {
    std::string failure;
    bool ok = false;
    switch (format.kind) {
    case FileKind::kPng: ok = detail::writePng(frame, path, format.sixteen, &failure); break;
    case FileKind::kJpeg: ok = detail::writeJpeg(frame, path, &failure); break;
    case FileKind::kTiff: ok = detail::writeTiff(frame, path, format.sixteen, &failure); break;
    case FileKind::kExr: ok = detail::writeExr(frame, path, format.exrFloat, &failure); break;
    }
    if (!ok && error) *error = "cannot write " + path + (failure.empty() ? "" : ": " + failure);
    return ok;
}

}  // namespace fxservice
