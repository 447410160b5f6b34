#pragma once
// Image files as the headless host's pictures (premultiplied float, top row first) and back.
// Reading: PNG, JPEG and TIFF by their content, EXR by the ".exr" extension. Writing by the
// output's extension: ".png" (straight alpha) and ".jpg" / ".jpeg" (the picture over black).
#include <optional>
#include <string>

#include "platform/headless/HostImage.h"

namespace fxservice {

std::optional<fxx::headless::HostImage> readImage(std::string const& path, std::string* error);
bool writeImage(fxx::headless::HostImage const& image, std::string const& path, std::string* error);
// "PNG" or "JPEG" for a path that can be written, else empty with the reason in *error.
std::string outputFormat(std::string const& path, std::string* error);

}  // namespace fxservice
