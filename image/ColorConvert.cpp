#include "image/ColorConvert.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "image/CubeRoot.h"
#include "image/Engine.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/PixelMath.h"

namespace fxx {

namespace {

struct Float4 {
    float x, y, z, w;
};

constexpr float k16_116 = 0.13793103f;
constexpr float k16_255 = 0.0627451f;

// The L*a*b* conversions, written once for one float (T = float) and for eight pixels in the lanes
// of a vector (T = F8): the same operations in the same order, so both give the same bits. Cube
// roots by image/CubeRoot.h, cubes as products.

template <class T>
[[gnu::always_inline]] inline void labF(T const& t, T& f) {
    // The root of the knee where the line applies: no work on tiny (denormal) values.
    T root;
    cuberoot::of(t > 0.008856f ? t : t * 0.0f + 0.008856f, root);
    f = t > 0.008856f ? root : 7.787f * t + k16_116;
}

template <class T>
[[gnu::always_inline]] inline void rgbToLab(T const& r, T const& g, T const& b, T& L, T& A, T& B) {
    T const X = (0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f;
    T const Y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
    T const Z = (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f;
    T fx, fy, fz;
    labF(X, fx), labF(Y, fy), labF(Z, fz);
    L = Y > 0.008856f ? 116.0f * fy - 16.0f : 903.3f * Y;
    A = 500.0f * (fx - fy);
    B = 200.0f * (fy - fz);
}

template <class T>
[[gnu::always_inline]] inline void labToRgb(T const& L, T const& A, T const& B, T& r, T& g, T& b) {
    T const q = (L + 16.0f) / 116.0f;
    T const y0 = q * q * q;
    T const Y = y0 > 0.008856f ? y0 : L / 903.0f;
    T root;
    cuberoot::of(Y > 0.008856f ? Y : Y * 0.0f + 0.008856f, root);
    T const fy = Y > 0.008856f ? root : 7.787f * Y + k16_116;
    T const fx = A / 500.0f + fy;
    T const X = (fx > 0.206893f ? fx * fx * fx : (fx - k16_116) / 7.787f) * 0.950456f;
    T const fz = fy - B / 200.0f;
    T const Z = (fz > 0.206893f ? fz * fz * fz : (fz - k16_116) / 7.787f) * 1.088754f;
    r = 3.240479f * X - 1.537150f * Y - 0.498535f * Z;
    g = -0.969256f * X + 1.875992f * Y + 0.041556f * Z;
    b = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
}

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
        rgbToLab(p.x, p.y, p.z, o.x, o.y, o.z);
    } else {
        labToRgb(p.x, p.y, p.z, o.x, o.y, o.z);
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

// Eight float RGBA pixels at a time through the L*a*b* conversion, one vector per channel; alpha
// passes through. Vectors travel by reference only: their calling convention differs between the
// instruction sets of the clones.
using F8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void loadEight(float const* p, F8& r, F8& g, F8& b, F8& a) {
    F8 p0, p1, p2, p3;
    std::memcpy(&p0, p, sizeof p0);
    std::memcpy(&p1, p + 8, sizeof p1);
    std::memcpy(&p2, p + 16, sizeof p2);
    std::memcpy(&p3, p + 24, sizeof p3);
    F8 const rg01 = __builtin_shufflevector(p0, p1, 0, 4, 8, 12, 1, 5, 9, 13);
    F8 const ba01 = __builtin_shufflevector(p0, p1, 2, 6, 10, 14, 3, 7, 11, 15);
    F8 const rg23 = __builtin_shufflevector(p2, p3, 0, 4, 8, 12, 1, 5, 9, 13);
    F8 const ba23 = __builtin_shufflevector(p2, p3, 2, 6, 10, 14, 3, 7, 11, 15);
    r = __builtin_shufflevector(rg01, rg23, 0, 1, 2, 3, 8, 9, 10, 11);
    g = __builtin_shufflevector(rg01, rg23, 4, 5, 6, 7, 12, 13, 14, 15);
    b = __builtin_shufflevector(ba01, ba23, 0, 1, 2, 3, 8, 9, 10, 11);
    a = __builtin_shufflevector(ba01, ba23, 4, 5, 6, 7, 12, 13, 14, 15);
}

[[gnu::always_inline]] inline void storeEight(float* p, F8 const& r, F8 const& g, F8 const& b, F8 const& a) {
    F8 const rg01 = __builtin_shufflevector(r, g, 0, 1, 2, 3, 8, 9, 10, 11);
    F8 const ba01 = __builtin_shufflevector(b, a, 0, 1, 2, 3, 8, 9, 10, 11);
    F8 const rg23 = __builtin_shufflevector(r, g, 4, 5, 6, 7, 12, 13, 14, 15);
    F8 const ba23 = __builtin_shufflevector(b, a, 4, 5, 6, 7, 12, 13, 14, 15);
    F8 const p0 = __builtin_shufflevector(rg01, ba01, 0, 4, 8, 12, 1, 5, 9, 13);
    F8 const p1 = __builtin_shufflevector(rg01, ba01, 2, 6, 10, 14, 3, 7, 11, 15);
    F8 const p2 = __builtin_shufflevector(rg23, ba23, 0, 4, 8, 12, 1, 5, 9, 13);
    F8 const p3 = __builtin_shufflevector(rg23, ba23, 2, 6, 10, 14, 3, 7, 11, 15);
    std::memcpy(p, &p0, sizeof p0);
    std::memcpy(p + 8, &p1, sizeof p1);
    std::memcpy(p + 16, &p2, sizeof p2);
    std::memcpy(p + 24, &p3, sizeof p3);
}


// The first n - n % 8 pixels of a row; the number of pixels done.
template <ColorConversion M>
FXX_CLONES int labEights(float const* in, float* out, int n) {
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, out += 32) {
        F8 r, g, b, a, u, v, w;
        loadEight(in, r, g, b, a);
        if constexpr (M == ColorConversion::RGB2LAB) rgbToLab(r, g, b, u, v, w);
        else labToRgb(r, g, b, u, v, w);
        storeEight(out, u, v, w, a);
    }
    return x;
}

// One float row, in vectors where the conversion has them (defined below).
template <ColorConversion M>
void convertFloatRow(float const* in, float* out, int n);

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
            convertFloatRow<M>(reinterpret_cast<float const*>(s), reinterpret_cast<float*>(d), n);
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

namespace {
using F4 = float __attribute__((vector_size(16)));

// Four float RGBA pixels through the YUV and YCbCr formulas of apply, one vector per channel: the same
// operations in the same order, lane by lane, so the same bits. The first n - n % 4 pixels; the
// number done. In place each four are read before they are written.
template <ColorConversion M>
int yuvFours(float const* in, float* out, int n) {
    int x = 0;
    for (; x + 4 <= n; x += 4, in += 16, out += 16) {
        F4 p0, p1, p2, p3;
        std::memcpy(&p0, in, 16), std::memcpy(&p1, in + 4, 16), std::memcpy(&p2, in + 8, 16), std::memcpy(&p3, in + 12, 16);
        F4 const t0 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5), t1 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7);
        F4 const t2 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5), t3 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
        F4 const r = __builtin_shufflevector(t0, t2, 0, 1, 4, 5), g = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        F4 const b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5), a = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        F4 ox, oy, oz;
        if constexpr (M == ColorConversion::RGB2YUV) {
            ox = 0.257f * r + 0.504f * g + 0.098f * b + k16_255;
            oy = -0.148f * r - 0.291f * g + 0.439f * b + 0.5f;
            oz = 0.439f * r - 0.368f * g - 0.071f * b + 0.5f;
        } else if constexpr (M == ColorConversion::RGB2YCbCr) {
            ox = 0.299f * r + 0.587f * g + 0.114f * b;
            oy = -0.169f * r - 0.331f * g + 0.5f * b;
            oz = 0.5f * r - 0.419f * g - 0.081f * b;
        } else if constexpr (M == ColorConversion::YCbCr2RGB) {
            ox = r + 1.4f * b;
            oy = r - 0.343f * g - 0.711f * b;
            oz = r + 1.765f * g;
        } else {
            F4 const y = r - k16_255, u = g - 0.5f, v = b - 0.5f;
            ox = 1.164f * y + 1.596f * v;
            oy = 1.164f * y - 0.813f * v - 0.391f * u;
            oz = 1.164f * y + 2.018f * u;
        }
        F4 const s0 = __builtin_shufflevector(ox, oy, 0, 4, 1, 5), s1 = __builtin_shufflevector(ox, oy, 2, 6, 3, 7);
        F4 const s2 = __builtin_shufflevector(oz, a, 0, 4, 1, 5), s3 = __builtin_shufflevector(oz, a, 2, 6, 3, 7);
        F4 const q0 = __builtin_shufflevector(s0, s2, 0, 1, 4, 5), q1 = __builtin_shufflevector(s0, s2, 2, 3, 6, 7);
        F4 const q2 = __builtin_shufflevector(s1, s3, 0, 1, 4, 5), q3 = __builtin_shufflevector(s1, s3, 2, 3, 6, 7);
        std::memcpy(out, &q0, 16), std::memcpy(out + 4, &q1, 16), std::memcpy(out + 8, &q2, 16), std::memcpy(out + 12, &q3, 16);
    }
    return x;
}

template <ColorConversion M>
void convertFloatRow(float const* in, float* out, int n) {
    int x = 0;
    if constexpr (M == ColorConversion::RGB2LAB || M == ColorConversion::LAB2RGB) {
        // In place the eights read each pixel before they write it, as the pixels one at a time do.
        x = labEights<M>(in, out, n);
    } else {
        x = yuvFours<M>(in, out, n);
    }
    auto const* s = reinterpret_cast<std::uint8_t const*>(in + std::ptrdiff_t(x) * 4);
    auto* d = reinterpret_cast<std::uint8_t*>(out + std::ptrdiff_t(x) * 4);
    for (; x < n; ++x, s += 16, d += 16) store(d, Image::kFormat_Float, apply<M>(load(s, Image::kFormat_Float)));
}
}  // namespace

void convertColorRow(ColorConversion conversion, float const* in, float* out, int n) {
    switch (conversion) {
    case ColorConversion::RGB2YUV: return convertFloatRow<ColorConversion::RGB2YUV>(in, out, n);
    case ColorConversion::YUV2RGB: return convertFloatRow<ColorConversion::YUV2RGB>(in, out, n);
    case ColorConversion::RGB2YCbCr: return convertFloatRow<ColorConversion::RGB2YCbCr>(in, out, n);
    case ColorConversion::YCbCr2RGB: return convertFloatRow<ColorConversion::YCbCr2RGB>(in, out, n);
    case ColorConversion::RGB2LAB: return convertFloatRow<ColorConversion::RGB2LAB>(in, out, n);
    case ColorConversion::LAB2RGB: return convertFloatRow<ColorConversion::LAB2RGB>(in, out, n);
    }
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

