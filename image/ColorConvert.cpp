#include "image/ColorConvert.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>

#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/PixelMath.h"

namespace fxx {

namespace {

struct Float4 {
    float x, y, z, w;
};

constexpr float kThird = 0.33333334f;
constexpr float k16_116 = 0.13793103f;
constexpr float k16_255 = 0.0627451f;

inline float labF(float t) { return t > 0.008856f ? std::pow(t, kThird) : 7.787f * t + k16_116; }

template <ColorConversion M>
inline Float4 apply(Float4 p) {
    Float4 o = p;
    if constexpr (M == ColorConversion::RGB2YUV) {
        o.x = 0.257f * p.x + 0.504f * p.y + 0.098f * p.z + k16_255;
        o.y = -0.148f * p.x - 0.291f * p.y + 0.439f * p.z + 0.5f;
        o.z = 0.439f * p.x - 0.368f * p.y - 0.071f * p.z + 0.5f;
    } else if constexpr (M == ColorConversion::YUV2RGB) {
        float const y = p.x - k16_255, u = p.y - 0.5f, v = p.z - 0.5f;
        o.x = 1.164f * y + 1.596f * v;
        o.y = 1.164f * y - 0.813f * v - 0.391f * u;
        o.z = 1.164f * y + 2.018f * u;
    } else if constexpr (M == ColorConversion::RGB2YCbCr) {
        o.x = 0.299f * p.x + 0.587f * p.y + 0.114f * p.z;
        o.y = -0.169f * p.x - 0.331f * p.y + 0.5f * p.z;
        o.z = 0.5f * p.x - 0.419f * p.y - 0.081f * p.z;
    } else if constexpr (M == ColorConversion::YCbCr2RGB) {
        o.x = p.x + 1.4f * p.z;
        o.y = p.x - 0.343f * p.y - 0.711f * p.z;
        o.z = p.x + 1.765f * p.y;
    } else if constexpr (M == ColorConversion::RGB2LAB) {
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
template <ColorConversion M>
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

}  // namespace

StringList const& colorConversionNames() {
    static StringList const names{String("RGB2YUV"),   String("YUV2RGB"), String("RGB2YCbCr"),
                                  String("YCbCr2RGB"), String("RGB2LAB"), String("LAB2RGB")};
    return names;
}

bool convertsColorOnHost(Image const& source, Image const& destination) {
    return hostFourChannels(source) && hostFourChannels(destination);
}

void convertColor(Engine* engine, boost::intrusive_ptr<Image> const& source, boost::intrusive_ptr<Image> const& destination,
                  Box const& box, ColorConversion conversion) {
    if (!source || !destination) return;
    Box const region = box.intersect(source->dod).intersect(destination->dod);
    if (region.isEmpty()) return;
    if (engine && engine->type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(OclEngine::requireKernel(*engine, ID("color.convert"), "convert"))
            .args(*source, *destination, int(conversion))
            .execute(region);
        return;
    }
    if (!convertsColorOnHost(*source, *destination)) return;
    switch (conversion) {
    case ColorConversion::RGB2YUV: return convertRows<ColorConversion::RGB2YUV>(*source, *destination, region);
    case ColorConversion::YUV2RGB: return convertRows<ColorConversion::YUV2RGB>(*source, *destination, region);
    case ColorConversion::RGB2YCbCr: return convertRows<ColorConversion::RGB2YCbCr>(*source, *destination, region);
    case ColorConversion::YCbCr2RGB: return convertRows<ColorConversion::YCbCr2RGB>(*source, *destination, region);
    case ColorConversion::RGB2LAB: return convertRows<ColorConversion::RGB2LAB>(*source, *destination, region);
    case ColorConversion::LAB2RGB: return convertRows<ColorConversion::LAB2RGB>(*source, *destination, region);
    }
}

}  // namespace fxx
