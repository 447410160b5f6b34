// "fill": writes one colour into chosen channels of its input over the requested region.
//
// The input image itself is filled (no copy is made) and becomes the output: callers hand it an
// image of their own, such as a background they have just created. Pixels outside the requested
// region, or outside the image's data box, are left as they were. Images with four or one
// channels in any format are filled on the host; device images are downloaded, filled and
// uploaded again, so both engines give the same bytes.
#include <cstdint>
#include <cstring>

#include "framework/Filter.h"
#include "image/CpuEngine.h"

namespace fxx::op_fill {
namespace {

struct Params {
    Pixel color;
    std::int32_t channelMask = Image::kChannelMask_RGBA;  // the channels written
};

// Any engine converts host images with the shared host rules; a private CPU engine serves here.
Engine const& hostConverter() {
    static boost::intrusive_ptr<CpuEngine> const engine(new CpuEngine);
    return *engine;
}

// The colour's bytes in the image's format and layout, made by the engines' shared host conversion
// from a one-pixel float image. A one-channel image holds the component its mask names; alpha for
// any other mask.
void encode(Image const& image, Pixel const& color, std::uint8_t* out) {
    bool const one = Image::channelCount(image.channelMask) == 1;
    float source[4] = {color.r, color.g, color.b, color.a};
    if (one) {
        switch (unsigned(image.channelMask)) {
        case Image::kChannelMask_R: source[0] = color.r; break;
        case Image::kChannelMask_G: source[0] = color.g; break;
        case Image::kChannelMask_B: source[0] = color.b; break;
        default: source[0] = color.a; break;
        }
    }
    Image::ChannelMask const mask = one ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
    Image from(1, 1, Image::kFormat_Float, mask, reinterpret_cast<std::uint8_t*>(source), int(sizeof source));
    Image to(1, 1, image.format, mask, out, image.pixelBytes);
    hostConverter().convert(from, to);
}

void fillHost(Image& image, Box const& box, Pixel const& color, std::uint32_t mask) {
    int const channels = Image::channelCount(image.channelMask);
    if (box.isEmpty() || (channels != 4 && channels != 1) || image.data == nullptr) return;
    int const size = Image::componentSize(image.format);
    std::uint8_t encoded[16] = {};
    encode(image, color, encoded);
    // Which components of a pixel to write, in memory order (8-bit pixels are B, G, R, A).
    bool write[4] = {false, false, false, false};
    if (channels == 1) {
        if ((mask & unsigned(image.channelMask)) == 0) return;
        write[0] = true;
    } else {
        bool const bgra = image.format == Image::kFormat_UInt8;
        write[bgra ? 2 : 0] = (mask & Image::kChannelMask_R) != 0;
        write[1] = (mask & Image::kChannelMask_G) != 0;
        write[bgra ? 0 : 2] = (mask & Image::kChannelMask_B) != 0;
        write[3] = (mask & Image::kChannelMask_A) != 0;
    }
    for (int y = box.y0; y < box.y1; ++y) {
        std::uint8_t* p = image.pixel(box.x0, y);
        for (int x = box.x0; x < box.x1; ++x, p += image.pixelBytes)
            for (int c = 0; c < channels; ++c)
                if (write[c]) std::memcpy(p + c * size, encoded + c * size, std::size_t(size));
    }
}

class FillOperator : public kit::Filter<FillOperator, Params> {
public:
    static constexpr char kName[] = "fill";
    static constexpr bool kInPlace = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("channelMask", ParamDef(std::int32_t(Image::kChannelMask_RGBA)).setLabel("Channel Mask"),
                   &Params::channelMask),
    };

    void render(kit::Frame<Params> const& f) const {
        auto const mask = std::uint32_t(f.p.channelMask);
        if (f.src->type != Image::kType_Device) return fillHost(*f.src, f.box, f.p.color, mask);
        kit::ImagePtr const host = f.engine.download(f.src);
        fillHost(*host, f.box, f.p.color, mask);
        f.ctx.image = f.engine.upload(host);
    }
};

kit::Registration<FillOperator> const registration("Fill", caps::kBlock);

}  // namespace
}  // namespace fxx::op_fill
