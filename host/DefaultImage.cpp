// Default images: pictures of the service bundle's resources that stand in for a frame the layer
// does not have at hand (the proxy frames of parameter changes and of the effect browser).
#include <map>
#include <mutex>

#include "core/System.h"
#include "host/DriverParamContext.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "image/ImageFile.h"
#include "imaging/Scaler.h"
#include "platform/foundation/Bundle.h"

namespace FxxPlug4 {

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

// The decoded picture of a bundle resource, read once per process (null when there is none).
ImagePtr bundleImage(std::string const& name) {
    static std::mutex mutex;
    static std::map<std::string, ImagePtr> images;
    std::lock_guard lock(mutex);
    auto found = images.find(name);
    if (found != images.end()) return found->second;
    ImagePtr image;
    PluginContext* context = PluginContext::instance();
    bool const plainName = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    if (context && context->platform && plainName) {
        if (auto bundle = fxx::platform::Bundle::withIdentifier(context->platform->serviceName())) {
            fxx::StringBuffer const bytes = fxx::System::readFile(fxx::String(bundle->resourcePath() + "/" + name));
            if (bytes.size() > 0) image = fxx::ImageFile::decode(bytes, nullptr, Image::kChannelMask_RGBA);
        }
    }
    if (image && image->dodWidth() == 0) image = nullptr;
    images.emplace(name, image);
    return image;
}

fxx::Value imageValue(ImagePtr const& image) { return fxx::Value::object(image); }

}  // namespace

fxx::Value DriverParamContext::getDefaultImage(Image::Format format, std::string const& name) const {
    ImagePtr const picture = bundleImage(name);
    PluginContext* context = PluginContext::instance();
    if (!picture || !context || !context->cpuEngine) return imageValue(nullptr);
    fxx::Engine& cpu = *context->cpuEngine;
    // A copy of the engine's own, read as premultiplied, in the format asked for.
    ImagePtr image = cpu.swizzle(picture, picture->dod, fxx::Engine::SWIZZLE_NONE, 0);
    if (!image) return imageValue(nullptr);
    image->alphaType = Image::alphaFor(image->channelMask, Image::ALPHA_PREMULT);
    return imageValue(cpu.convert(image, format, Image::ChannelMask(0)));
}

fxx::Value DriverParamContext::getDefaultImage(fxx::Size size, Image::Format format, std::string const& name) const {
    fxx::Value const value = getDefaultImage(format, name);
    auto image = boost::static_pointer_cast<Image>(value.object());
    if (!image || (image->size.width == size.width && image->size.height == size.height)) return value;
    PluginContext* context = PluginContext::instance();
    fxx::Engine& cpu = *context->cpuEngine;
    // Scaled on the host in every case: the result is a host image either way.
    image = cpu.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
    if (size.width > 0 && size.height > 0) {
        Image::Descriptor const d{size, Image::kFormat_Float, Image::kChannelMask_RGBA, image->alphaType,
                                  fxx::Box(0, 0, size.width, size.height)};
        ImagePtr canvas = cpu.create(d, Image::kType_Engine);
        fxx::Point2D const scale{float(image->size.width) / float(size.width),
                                 float(image->size.height) / float(size.height)};
        fxx::Scaler::bicubic(*image, *canvas, canvas->dod, scale, fxx::Point2D{0, 0});
        image = canvas;
    }
    return imageValue(cpu.convert(image, Image::kFormat_Half, Image::ChannelMask(0)));
}

}  // namespace FxxPlug4
