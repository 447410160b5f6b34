// Program "color": colour-space conversions. Argument conventions are those of program "image":
// argument 0 the region written (int4, absolute pixels), each image followed by its data box.
//
// convert: every pixel of the region from src into dst by the mode; alpha passes through. The
// constants and formulas match the host path of ConvertOperator exactly (single precision).

#define kRGB2YUV 0
#define kYUV2RGB 1
#define kRGB2YCbCr 2
#define kYCbCr2RGB 3
#define kRGB2LAB 4
#define kLAB2RGB 5
typedef int ConvertMode;

#define kThird 0.33333334f
#define k16_116 0.13793103f
#define k16_255 0.0627451f

float labF(float t) { return t > 0.008856f ? pow(t, kThird) : 7.787f * t + k16_116; }

float4 convertPixel(float4 p, ConvertMode mode) {
    float4 o = p;
    switch (mode) {
    case kRGB2YUV:
        o.x = 0.257f * p.x + 0.504f * p.y + 0.098f * p.z + k16_255;
        o.y = -0.148f * p.x - 0.291f * p.y + 0.439f * p.z + 0.5f;
        o.z = 0.439f * p.x - 0.368f * p.y - 0.071f * p.z + 0.5f;
        break;
    case kYUV2RGB: {
        float y = p.x - k16_255, u = p.y - 0.5f, v = p.z - 0.5f;
        o.x = 1.164f * y + 1.596f * v;
        o.y = 1.164f * y - 0.813f * v - 0.391f * u;
        o.z = 1.164f * y + 2.018f * u;
        break;
    }
    case kRGB2YCbCr:
        o.x = 0.299f * p.x + 0.587f * p.y + 0.114f * p.z;
        o.y = -0.169f * p.x - 0.331f * p.y + 0.5f * p.z;
        o.z = 0.5f * p.x - 0.419f * p.y - 0.081f * p.z;
        break;
    case kYCbCr2RGB:
        o.x = p.x + 1.4f * p.z;
        o.y = p.x - 0.343f * p.y - 0.711f * p.z;
        o.z = p.x + 1.765f * p.y;
        break;
    case kRGB2LAB: {
        float X = (0.412453f * p.x + 0.357580f * p.y + 0.180423f * p.z) / 0.950456f;
        float Y = 0.212671f * p.x + 0.715160f * p.y + 0.072169f * p.z;
        float Z = (0.019334f * p.x + 0.119193f * p.y + 0.950227f * p.z) / 1.088754f;
        o.x = Y > 0.008856f ? 116.0f * pow(Y, kThird) - 16.0f : 903.3f * Y;
        o.y = 500.0f * (labF(X) - labF(Y));
        o.z = 200.0f * (labF(Y) - labF(Z));
        break;
    }
    case kLAB2RGB: {
        float y0 = pow((p.x + 16.0f) / 116.0f, 3.0f);
        float Y = y0 > 0.008856f ? y0 : p.x / 903.0f;
        float fy = Y > 0.008856f ? pow(Y, kThird) : 7.787f * Y + k16_116;
        float fx = p.y / 500.0f + fy;
        float X = (fx > 0.206893f ? pow(fx, 3.0f) : (fx - k16_116) / 7.787f) * 0.950456f;
        float fz = fy - p.z / 200.0f;
        float Z = (fz > 0.206893f ? pow(fz, 3.0f) : (fz - k16_116) / 7.787f) * 1.088754f;
        o.x = 3.240479f * X - 1.537150f * Y - 0.498535f * Z;
        o.y = -0.969256f * X + 1.875992f * Y + 0.041556f * Z;
        o.z = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
        break;
    }
    default:
        break;
    }
    o.w = p.w;
    return o;
}

__kernel void convert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      ConvertMode mode) {
    int2 p = region.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= region.z || p.y >= region.w) return;
    float4 v = read_imagef(src, kBorder, p - srcDod.xy);
    write_imagef(dst, p - dstDod.xy, convertPixel(v, mode));
}
