// "convert": colour-space conversion of RGBA images on the CPU (row bands, one loop per mode) or
// as the kernel "color.convert" (image/kernels/color.cl), with the same formulas in single
// precision.
#include "ops/colour/ConvertOperator.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/OclEngine.h"
#include "image/PixelMath.h"

namespace fxx {

char const* const ConvertOperator::mode_items[6] = {"RGB2YUV", "YUV2RGB", "RGB2YCbCr", "YCbCr2RGB", "RGB2LAB", "LAB2RGB"};

namespace {

struct Float4 {
    float x, y, z, w;
};

constexpr float kThird = 0.33333334f;
constexpr float k16_116 = 0.13793103f;
constexpr float k16_255 = 0.0627451f;

inline float labF(float t) { return t > 0.008856f ? std::pow(t, kThird) : 7.787f * t + k16_116; }

template <ConvertOperator::Mode M>
inline Float4 apply(Float4 p) {
    Float4 o = p;
    if constexpr (M == ConvertOperator::kRGB2YUV) {
        o.x = 0.257f * p.x + 0.504f * p.y + 0.098f * p.z + k16_255;
        o.y = -0.148f * p.x - 0.291f * p.y + 0.439f * p.z + 0.5f;
        o.z = 0.439f * p.x - 0.368f * p.y - 0.071f * p.z + 0.5f;
    } else if constexpr (M == ConvertOperator::kYUV2RGB) {
        float const y = p.x - k16_255, u = p.y - 0.5f, v = p.z - 0.5f;
        o.x = 1.164f * y + 1.596f * v;
        o.y = 1.164f * y - 0.813f * v - 0.391f * u;
        o.z = 1.164f * y + 2.018f * u;
    } else if constexpr (M == ConvertOperator::kRGB2YCbCr) {
        o.x = 0.299f * p.x + 0.587f * p.y + 0.114f * p.z;
        o.y = -0.169f * p.x - 0.331f * p.y + 0.5f * p.z;
        o.z = 0.5f * p.x - 0.419f * p.y - 0.081f * p.z;
    } else if constexpr (M == ConvertOperator::kYCbCr2RGB) {
        o.x = p.x + 1.4f * p.z;
        o.y = p.x - 0.343f * p.y - 0.711f * p.z;
        o.z = p.x + 1.765f * p.y;
    } else if constexpr (M == ConvertOperator::kRGB2LAB) {
        float const X = (0.412453f * p.x + 0.357580f * p.y + 0.180423f * p.z) / 0.950456f;
        float const Y = 0.212671f * p.x + 0.715160f * p.y + 0.072169f * p.z;
        float const Z = (0.019334f * p.x + 0.119193f * p.y + 0.950227f * p.z) / 1.088754f;
        o.x = Y > 0.008856f ? 116.0f * std::pow(Y, kThird) - 16.0f : 903.3f * Y;
        o.y = 500.0f * (labF(X) - labF(Y));
        o.z = 200.0f * (labF(Y) - labF(Z));
    } else {
        float const y0 = std::pow((p.x + 16.0f) / 116.0f, 3.0f);
        float const Y = y0 > 0.008856f ? y0 : p.x / 903.0f;
        float const fy = Y > 0.008856f ? std::pow(Y, kThird) : 7.787f * Y + k16_116;
        float const fx = p.y / 500.0f + fy;
        float const X = (fx > 0.206893f ? std::pow(fx, 3.0f) : (fx - k16_116) / 7.787f) * 0.950456f;
        float const fz = fy - p.z / 200.0f;
        float const Z = (fz > 0.206893f ? std::pow(fz, 3.0f) : (fz - k16_116) / 7.787f) * 1.088754f;
        o.x = 3.240479f * X - 1.537150f * Y - 0.498535f * Z;
        o.y = -0.969256f * X + 1.875992f * Y + 0.041556f * Z;
        o.z = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
    }
    o.w = p.w;
    return o;
}

// One pixel of a four-component host image as floats in R, G, B, A order, and back.
inline Float4 load(std::uint8_t const* p, Image::Format format) {
    switch (format) {
    case Image::kFormat_UInt8: return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    case Image::kFormat_UInt16: {
        std::uint16_t v[4];
        std::memcpy(v, p, 8);
        return {v[0] / 65535.0f, v[1] / 65535.0f, v[2] / 65535.0f, v[3] / 65535.0f};
    }
    case Image::kFormat_Half: {
        Imath::half v[4];
        std::memcpy(v, p, 8);
        return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    }
    default: {
        Float4 v;
        std::memcpy(&v, p, 16);
        return v;
    }
    }
}

inline void store(std::uint8_t* p, Image::Format format, Float4 const& v) {
    switch (format) {
    case Image::kFormat_UInt8:
        p[0] = pixel::q8(v.z), p[1] = pixel::q8(v.y), p[2] = pixel::q8(v.x), p[3] = pixel::q8(v.w);
        break;
    case Image::kFormat_UInt16: {
        std::uint16_t const o[4] = {pixel::q16(v.x), pixel::q16(v.y), pixel::q16(v.z), pixel::q16(v.w)};
        std::memcpy(p, o, 8);
        break;
    }
    case Image::kFormat_Half: {
        Imath::half const o[4] = {Imath::half(v.x), Imath::half(v.y), Imath::half(v.z), Imath::half(v.w)};
        std::memcpy(p, o, 8);
        break;
    }
    default: std::memcpy(p, &v, 16); break;
    }
}

// The rows of the box in bands; the source layouts the engines hand out (8-bit and float) and
// the float destination get loops of their own.
template <ConvertOperator::Mode M>
void convertRows(Image const& source, Image& destination, Box const& box) {
    Image::Format const from = source.format, to = destination.format;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        std::uint8_t const* s = source.pixel(box.x0, y);
        std::uint8_t* d = destination.pixel(box.x0, y);
        int const n = box.width();
        if (from == Image::kFormat_Float && to == Image::kFormat_Float) {
            for (int x = 0; x < n; ++x, s += 16, d += 16) store(d, Image::kFormat_Float, apply<M>(load(s, Image::kFormat_Float)));
        } else if (from == Image::kFormat_UInt8 && to == Image::kFormat_Float) {
            for (int x = 0; x < n; ++x, s += 4, d += 16) store(d, Image::kFormat_Float, apply<M>(load(s, Image::kFormat_UInt8)));
        } else {
            for (int x = 0; x < n; ++x, s += source.pixelBytes, d += destination.pixelBytes) store(d, to, apply<M>(load(s, from)));
        }
    });
}

bool hostFourChannels(Image const& image) {
    return image.data && Image::channelCount(image.channelMask) == 4 && image.format >= Image::kFormat_UInt8 &&
           image.format <= Image::kFormat_Half;
}

// Whether the host loops write the destination for these images and this mode.
bool hostConverts(Image const& source, Image const& destination, ConvertOperator::Mode mode) {
    return hostFourChannels(source) && hostFourChannels(destination) && mode >= ConvertOperator::kRGB2YUV &&
           mode <= ConvertOperator::kLAB2RGB;
}

}  // namespace

bool ConvertOperator::init(InitContext& ctx) {
    ctx.addInput(ID("input"), PortDef::rgba(String()));
    ctx.addOutput(ID("output"), PortDef::rgba(String()));
    static StringList const items(std::begin(mode_items), std::end(mode_items));
    ParamDef mode(std::uint32_t(kRGB2YUV), items, 0);
    mode.label = "Mode";
    ctx.addParameter(ID("mode"), mode);
    return Operator::init(ctx);
}

bool ConvertOperator::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    in.prepare(ID("input"), out);
    return Operator::prepare(output, in, out);
}

bool ConvertOperator::eval(ID const&, InputContext const& in, EvalContext& ctx) const {
    in.eval(ID("input"), ctx);
    Engine* const engine = ctx.output.engine;
    if (!ctx.image) return true;
    if (!engine) throw Exception("convert: an evaluation needs an engine");
    boost::intrusive_ptr<Image> const source = engine->ready(ctx.image);
    if (!source) return true;
    Mode const mode = Mode(in.getEnum(ID("mode"), mode_items, 6));
    Box const box = ctx.output.roi.intersect(source->dod);
    Image::Descriptor d = source->descriptor();
    d.alphaType = Image::alphaFor(source->channelMask, source->alphaType);
    d.dod = box;
    boost::intrusive_ptr<Image> const output = engine->create(d, Image::Format(ctx.output.format), Image::kType_Engine);
    ctx.image = output;
    // What the host loops do not convert is transparent, not whatever the new image's memory held.
    if (engine->type() != Engine::kType_OpenCL && output && !hostConverts(*source, *output, mode)) {
        engine->clear(*output);
        return true;
    }
    convert(engine, source, output, box, mode);
    return true;
}

void ConvertOperator::convert(Engine* engine, boost::intrusive_ptr<Image> const& source,
                              boost::intrusive_ptr<Image> const& destination, Box const& box, Mode mode) {
    if (!source || !destination) return;
    Box const region = box.intersect(source->dod).intersect(destination->dod);
    if (region.isEmpty()) return;
    if (engine && engine->type() == Engine::kType_OpenCL) {
        OclEngine::KernelPtr const kernel = OclEngine::getKernel(engine, ID("color.convert"));
        if (!kernel) throw ocl::Exception(-46, "convert: kernel color.convert is not available");  // CL_INVALID_KERNEL_NAME
        ocl::Kernel::Runner(kernel).arg(*source).arg(*destination).arg(int(mode)).execute(region);
        return;
    }
    if (!hostFourChannels(*source) || !hostFourChannels(*destination)) return;
    switch (mode) {
    case kRGB2YUV: convertRows<kRGB2YUV>(*source, *destination, region); break;
    case kYUV2RGB: convertRows<kYUV2RGB>(*source, *destination, region); break;
    case kRGB2YCbCr: convertRows<kRGB2YCbCr>(*source, *destination, region); break;
    case kYCbCr2RGB: convertRows<kYCbCr2RGB>(*source, *destination, region); break;
    case kRGB2LAB: convertRows<kRGB2LAB>(*source, *destination, region); break;
    case kLAB2RGB: convertRows<kLAB2RGB>(*source, *destination, region); break;
    default: break;
    }
}

}  // namespace fxx

namespace {
fxx::Operator::Definition const convertDefinition(fxx::ID("convert"), fxx::String("Convert"), &fxx::ConvertOperator::create,
                                                  0x4000003);
}  // namespace
