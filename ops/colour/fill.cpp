// "fill": writes one colour into chosen channels of its input over the requested region.
//
// The input image itself is filled (no copy is made) and becomes the output: callers hand it an
// image of their own, such as a background they have just created. Pixels outside the requested
// region, or outside the image's data box, are left as they were. Device images are filled on the
// host and uploaded again.
#include <cstdint>
#include <cstring>

#include "core/Exception.h"
#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx {

class FillOperator : public Operator {
public:
    static Operator* create() { return new FillOperator; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        ParamDef color(Pixel{0.0f, 0.0f, 0.0f, 1.0f});
        color.label = "Color";
        ctx.addParameter(ID("color"), color);
        ParamDef mask{static_cast<std::int32_t>(Image::kChannelMask_RGBA)};
        mask.label = "Channel Mask";
        ctx.addParameter(ID("channelMask"), mask);
        return Operator::init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        Pixel color = in.getParam(ID("color")).toPixel();
        auto mask = static_cast<std::uint32_t>(in.getParam(ID("channelMask")).toInt());
        boost::intrusive_ptr<Image> image = ctx.image;
        bool device = image->type == Image::kType_Device;
        if (device) {
            if (!engine) throw Exception("fill: a device image needs an engine");
            image = engine->download(image);
        }
        fillHost(*image, ctx.output.roi.intersect(image->dod), color, mask);
        ctx.image = device ? engine->upload(image) : image;
        return true;
    }

private:
    // The colour's bytes in the image's format and layout, made by the engines' shared host
    // conversion from a one-pixel float image.
    static void encode(Image const& image, Pixel const& color, std::uint8_t* out) {
        int channels = Image::channelCount(image.channelMask);
        float source[4] = {color.r, color.g, color.b, color.a};
        if (channels == 1) {
            // A one-channel image holds the component its mask names; alpha for any other mask.
            switch (unsigned(image.channelMask)) {
            case Image::kChannelMask_R: source[0] = color.r; break;
            case Image::kChannelMask_G: source[0] = color.g; break;
            case Image::kChannelMask_B: source[0] = color.b; break;
            default: source[0] = color.a; break;
            }
        }
        Image from(1, 1, Image::kFormat_Float, channels == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA,
                   reinterpret_cast<std::uint8_t*>(source), int(sizeof source));
        Image to(1, 1, image.format, channels == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA, out,
                 image.pixelBytes);
        hostConverter().convert(from, to);
    }

    // Any engine converts host images with the shared host rules; a private CPU engine serves
    // when the context brings none.
    static Engine const& hostConverter() {
        static boost::intrusive_ptr<CpuEngine> const engine(new CpuEngine);
        return *engine;
    }

    static void fillHost(Image& image, Box const& box, Pixel const& color, std::uint32_t mask) {
        int channels = Image::channelCount(image.channelMask);
        if (box.isEmpty() || (channels != 4 && channels != 1) || image.data == nullptr) return;
        int const size = Image::componentSize(image.format);
        std::uint8_t encoded[16] = {};
        encode(image, color, encoded);
        // Which components of a pixel to write, in memory order.
        bool write[4] = {false, false, false, false};
        if (channels == 1) {
            if ((mask & unsigned(image.channelMask)) == 0) return;
            write[0] = true;
        } else {
            bool bgra = image.format == Image::kFormat_UInt8;
            write[bgra ? 2 : 0] = (mask & Image::kChannelMask_R) != 0;
            write[1] = (mask & Image::kChannelMask_G) != 0;
            write[bgra ? 0 : 2] = (mask & Image::kChannelMask_B) != 0;
            write[3] = (mask & Image::kChannelMask_A) != 0;
        }
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* p = image.pixel(box.x0, y);
            for (int x = box.x0; x < box.x1; ++x, p += image.pixelBytes) {
                for (int c = 0; c < channels; ++c) {
                    if (write[c]) std::memcpy(p + c * size, encoded + c * size, std::size_t(size));
                }
            }
        }
    }
};

}  // namespace fxx

namespace {
fxx::Operator::Definition const fillDefinition(fxx::ID("fill"), fxx::String("Fill"), &fxx::FillOperator::create, 0x4000003);
}  // namespace
