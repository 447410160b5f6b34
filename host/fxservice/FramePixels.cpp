/*
 * Converts picture rows between surface pixels, held as 8-bit, half or float, and the sample
 * layouts that file codecs use. A FrameRows locks a surface and caches its base, stride, size and
 * format; its methods branch on that format, handling 'BGRA' bytes directly and passing half and
 * float pixels through floatsOf and putFloats or copying whole rows. Straight samples come from
 * dividing colour by alpha and are multiplied by it on the way back, with byteOf and wordOf
 * clamping wherever floats become integers. The free functions at the top convert runs of halves,
 * choosing the processor path at run time.
 */
#include "host/fxservice/FramePixels.h"

#include <Imath/half.h>
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fxservice {

namespace {

constexpr OSType k8 = kCVPixelFormatType_32BGRA;
constexpr OSType kHalf = kCVPixelFormatType_64RGBAHalf;

// The host's rounding of a 0..1 value to a byte (NaN to 0).
std::uint8_t byteOf(float v) {
    // Negating the test sends NaN, which is not greater than anything, to 0 along with the
    // negatives, so lround sees nothing outside 0..1. A value of 0.5 gives 127.5, which rounds
    // away from zero to 128.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return std::uint8_t(std::lround(v * 255.0f));
}

std::uint16_t wordOf(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return std::uint16_t(std::lround(v * 65535.0f));
}

// Premultiplied float components of pixel x of a row of a float or half surface.
void floatsOf(std::uint8_t const* row, OSType format, int x, float rgba[4]) {
    // Any format but half is taken as 16-byte float pixels, so callers must deal with 'BGRA'
    // before coming here. Going through memcpy puts no alignment demand on the row.
    if (format == kHalf) {
        Imath::half h[4];
        std::memcpy(h, row + std::size_t(x) * 8, 8);
        for (int c = 0; c < 4; ++c) rgba[c] = float(h[c]);
    } else {
        std::memcpy(rgba, row + std::size_t(x) * 16, 16);
    }
}

void putFloats(std::uint8_t* row, OSType format, int x, float const rgba[4]) {
    if (format == kHalf) {
        Imath::half h[4];
        for (int c = 0; c < 4; ++c) h[c] = Imath::half(rgba[c]);
        std::memcpy(row + std::size_t(x) * 8, h, 8);
    } else {
        std::memcpy(row + std::size_t(x) * 16, rgba, 16);
    }
}

// Call this only once hasF16c has said yes: the target attribute lets the compiler emit F16C and
// AVX here whatever the rest of the build allows. The scalar tail keeps reads and writes within n,
// so 20 samples make two blocks of eight and four single steps.
__attribute__((target("f16c,avx"))) void toFloatsF16c(std::uint16_t const* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<__m128i const*>(in + i))));
    for (; i < n; ++i) {
        Imath::half h;
        h.setBits(in[i]);
        out[i] = float(h);
    }
}

// Has the same precondition and tail as toFloatsF16c. The rounding mode is part of the
// instruction, so the thread's current rounding setting does not affect the blocks of eight.
__attribute__((target("f16c,avx"))) void toHalvesF16c(float const* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) out[i] = Imath::half(in[i]).bits();
}

// Whether the processor converts halves (F16C, with AVX and the system keeping its registers).
bool hasF16c() {
    // Probed at the first call and kept; concurrent first callers wait for the result.
    static bool const f16c = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        bool const f16cBit = c & (1u << 29), avx = c & (1u << 28), osxsave = c & (1u << 27);
        // OSXSAVE must be confirmed before xgetbv runs, as that instruction faults without it.
        if (!f16cBit || !avx || !osxsave) return false;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // Bits 1 and 2 of the register read here tell that the system preserves the SSE and AVX
        // state. Both are required (mask 6), or a context switch could lose register contents.
        return (low & 6u) == 6u;
    }();
    return f16c;
}

}  // namespace

void halvesToFloats(std::uint16_t const* in, float* out, std::size_t count) {
    if (hasF16c()) return toFloatsF16c(in, out, count);
    for (std::size_t i = 0; i < count; ++i) {
        Imath::half h;
        h.setBits(in[i]);
        out[i] = float(h);
    }
}

void floatsToHalves(float const* in, std::uint16_t* out, std::size_t count) {
    if (hasF16c()) return toHalvesF16c(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = Imath::half(in[i]).bits();
}

FrameRows::FrameRows(IOSurfaceRef surface, bool write)
    : surface_(std::move(surface)), options_(write ? 0u : std::uint32_t(kIOSurfaceLockReadOnly)) {
    // The lock comes first because the base address is valid only while it is held. The options
    // are kept in a member since the unlock has to pass the same flags.
    IOSurfaceLock(surface_, options_, nullptr);
    base_ = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface_));
    rowBytes_ = IOSurfaceGetBytesPerRow(surface_);
    width_ = int(IOSurfaceGetWidth(surface_));
    height_ = int(IOSurfaceGetHeight(surface_));
    format_ = IOSurfaceGetPixelFormat(surface_);
}

FrameRows::~FrameRows() { IOSurfaceUnlock(surface_, options_, nullptr); }

bool FrameRows::opaque(int bits) const {
    // With 8 bits the threshold is 1 - 0.5/255, about 0.99804, so 0.99999 counts as opaque; with
    // 16 bits it is about 0.9999924 and the same alpha does not. 'BGRA' surfaces ignore it and
    // need exactly 255. A NaN alpha fails the negated comparison below and makes the picture not
    // opaque.
    float const full = 1.0f - 0.5f / float((1u << bits) - 1);
    for (int y = 0; y < height_; ++y) {
        std::uint8_t const* r = row(y);
        if (format_ == k8) {
            for (int x = 0; x < width_; ++x)
                if (r[4 * x] != 255) return false;
        } else {
            for (int x = 0; x < width_; ++x) {
                float p[4];
                floatsOf(r, format_, x, p);
                if (!(p[3] >= full)) return false;
            }
        }
    }
    return true;
}

void FrameRows::straight8(int y, int channels, std::uint8_t* out) const {
    std::uint8_t const* r = row(y);
    if (format_ == k8) {
        for (int x = 0; x < width_; ++x, r += 4, out += channels) {
            unsigned const a = r[0];
            // Full alpha needs no division and zero alpha allows none, so both copy the colour
            // bytes unchanged.
            if (a == 255 || a == 0) {
                out[0] = r[1], out[1] = r[2], out[2] = r[3];
            } else {
                // Adding a / 2 rounds the integer division to nearest: colour 64 at alpha 128
                // gives (16320 + 64) / 128 = 128. The clamp catches colour greater than its alpha,
                // such as 120 at alpha 100, which would give 306.
                for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(std::min(255u, (r[c + 1] * 255u + a / 2) / a));
            }
            if (channels == 4) out[3] = std::uint8_t(a);
        }
        return;
    }
    for (int x = 0; x < width_; ++x, out += channels) {
        float p[4];
        floatsOf(r, format_, x, p);
        // Zero, negative or NaN alpha leaves the colour undivided instead of producing infinities.
        float const k = p[3] > 0.0f ? 1.0f / p[3] : 1.0f;
        for (int c = 0; c < 3; ++c) out[c] = byteOf(p[c] * k);
        if (channels == 4) out[3] = byteOf(p[3]);
    }
}

void FrameRows::straight16(int y, int channels, std::uint16_t* out) const {
    std::uint8_t const* r = row(y);
    if (format_ == k8) {
        std::uint8_t bytes[4];
        for (int x = 0; x < width_; ++x, r += 4, out += channels) {
            unsigned const a = r[0];
            // Divides at 8 bits exactly as straight8 does, so both depths give matching colours
            // for an 8-bit surface.
            for (int c = 0; c < 3; ++c)
                bytes[c] = a == 255 || a == 0 ? r[c + 1] : std::uint8_t(std::min(255u, (r[c + 1] * 255u + a / 2) / a));
            // Multiplying by 257 repeats the byte in both halves of the word, mapping 0 to 0, 128
            // to 32896 and 255 to 65535.
            for (int c = 0; c < 3; ++c) out[c] = std::uint16_t(bytes[c] * 257u);
            if (channels == 4) out[3] = std::uint16_t(a * 257u);
        }
        return;
    }
    for (int x = 0; x < width_; ++x, out += channels) {
        float p[4];
        floatsOf(r, format_, x, p);
        float const k = p[3] > 0.0f ? 1.0f / p[3] : 1.0f;
        for (int c = 0; c < 3; ++c) out[c] = wordOf(p[c] * k);
        if (channels == 4) out[3] = wordOf(p[3]);
    }
}

void FrameRows::overBlack8(int y, std::uint8_t* out) const {
    std::uint8_t const* r = row(y);
    if (format_ == k8) {
        for (int x = 0; x < width_; ++x, r += 4, out += 3) out[0] = r[1], out[1] = r[2], out[2] = r[3];
        return;
    }
    for (int x = 0; x < width_; ++x, out += 3) {
        float p[4];
        floatsOf(r, format_, x, p);
        for (int c = 0; c < 3; ++c) out[c] = byteOf(p[c]);
    }
}

void FrameRows::premultipliedFloat(int y, float* out) const {
    std::uint8_t const* r = row(y);
    if (format_ == k8) {
        for (int x = 0; x < width_; ++x, r += 4, out += 4) {
            out[0] = float(r[1]) / 255.0f, out[1] = float(r[2]) / 255.0f, out[2] = float(r[3]) / 255.0f;
            out[3] = float(r[0]) / 255.0f;
        }
        return;
    }
    if (format_ != kHalf) {
        // The row already has the output's layout, so it is copied whole and unclamped; values
        // above 1 survive.
        std::memcpy(out, r, std::size_t(width_) * 16);
        return;
    }
    for (int x = 0; x < width_; ++x) floatsOf(r, format_, x, out + 4 * x);
}

void FrameRows::setStraight8(int y, std::uint8_t const* in, bool alpha) const {
    std::uint8_t* r = row(y);
    int const step = alpha ? 4 : 3;
    if (format_ == k8) {
        for (int x = 0; x < width_; ++x, r += 4, in += step) {
            unsigned const a = alpha ? in[3] : 255u;
            r[0] = std::uint8_t(a);
            if (a == 255) {
                r[1] = in[0], r[2] = in[1], r[3] = in[2];
            } else {
                // Adding 127 rounds the division by 255 to nearest: 200 at alpha 128 gives (25600
                // + 127) / 255 = 100. Reading that back with straight8 gives 199, so translucent
                // colour may not survive a round trip exactly.
                for (int c = 0; c < 3; ++c) r[c + 1] = std::uint8_t((in[c] * a + 127) / 255);
            }
        }
        return;
    }
    for (int x = 0; x < width_; ++x, in += step) {
        float const a = alpha ? float(in[3]) / 255.0f : 1.0f;
        float const p[4] = {float(in[0]) / 255.0f * a, float(in[1]) / 255.0f * a, float(in[2]) / 255.0f * a, a};
        putFloats(r, format_, x, p);
    }
}

void FrameRows::setStraight16(int y, std::uint16_t const* in, bool alpha) const {
    std::uint8_t* r = row(y);
    int const step = alpha ? 4 : 3;
    for (int x = 0; x < width_; ++x, in += step) {
        float const a = alpha ? float(in[3]) / 65535.0f : 1.0f;
        float const p[4] = {float(in[0]) / 65535.0f * a, float(in[1]) / 65535.0f * a, float(in[2]) / 65535.0f * a, a};
        // Premultiplying in float first means an 8-bit surface gets one rounding, from the
        // product, rather than one before and one after the multiplication.
        if (format_ == k8) {
            std::uint8_t* q = r + 4 * x;
            q[0] = byteOf(p[3]), q[1] = byteOf(p[0]), q[2] = byteOf(p[1]), q[3] = byteOf(p[2]);
        } else {
            putFloats(r, format_, x, p);
        }
    }
}

void FrameRows::setStraightFloat(int y, float const* in) const {
    std::uint8_t* r = row(y);
    for (int x = 0; x < width_; ++x, in += 4) {
        // Clamping, where the surface is 8-bit, happens after the multiplication: 1.5 at alpha 0.5
        // becomes 0.75 and is stored as 191, not cut to 1 beforehand. Half and float surfaces keep
        // values above 1.
        float const p[4] = {in[0] * in[3], in[1] * in[3], in[2] * in[3], in[3]};
        if (format_ == k8) {
            std::uint8_t* q = r + 4 * x;
            q[0] = byteOf(p[3]), q[1] = byteOf(p[0]), q[2] = byteOf(p[1]), q[3] = byteOf(p[2]);
        } else {
            putFloats(r, format_, x, p);
        }
    }
}

void FrameRows::setPremultipliedFloat(int y, float const* in) const {
    std::uint8_t* r = row(y);
    if (format_ == k8) {
        for (int x = 0; x < width_; ++x, r += 4, in += 4)
            r[0] = byteOf(in[3]), r[1] = byteOf(in[0]), r[2] = byteOf(in[1]), r[3] = byteOf(in[2]);
        return;
    }
    // Neither this copy nor the half path below clamps; only the 8-bit branch above does.
    if (format_ != kHalf) {
        std::memcpy(r, in, std::size_t(width_) * 16);
        return;
    }
    for (int x = 0; x < width_; ++x) putFloats(r, format_, x, in + 4 * x);
}

}  // namespace fxservice
