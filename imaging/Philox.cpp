#include "imaging/Philox.h"

#include <smmintrin.h>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "imaging/Threads.h"
#include "image/OclEngine.h"

namespace fxx {

namespace {

// The high and low halves of the four products a_i * m.
inline void mulHiLo(__m128i a, __m128i m, __m128i& hi, __m128i& lo) {
    __m128i const even = _mm_mul_epu32(a, m);                     // lanes 0 and 2, 64 bits each
    __m128i const odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), m);  // lanes 1 and 3
    lo = _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
    hi = _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
}

// PhiloxRandFloat of the seeds s, s + 1, s + 2, s + 3, four blocks side by side: the same words,
// and the same float (an unsigned word is converted as its two 16-bit halves, both exact, whose
// sum is rounded once, as the scalar conversion rounds).
inline __m128 philoxFloat4(std::uint32_t seed) {
    __m128i const s = _mm_add_epi32(_mm_set1_epi32(int(seed)), _mm_setr_epi32(0, 1, 2, 3));
    auto plus = [&](std::uint32_t k) { return _mm_add_epi32(s, _mm_set1_epi32(int(k))); };
    __m128i c0 = s, c1 = plus(0x10000000u), c2 = plus(0x20000000u), c3 = plus(0x30000000u);
    __m128i k0 = plus(0xDEADBEEFu), k1 = plus(0x12345678u);
    __m128i const m0 = _mm_set1_epi32(int(0xD2511F53u)), m1 = _mm_set1_epi32(int(0xCD9E8D57u));
    __m128i const bump0 = _mm_set1_epi32(int(0x9E3779B9u)), bump1 = _mm_set1_epi32(int(0xBB67AE85u));
    for (int round = 0; round < 10; ++round) {
        if (round > 0) {
            k0 = _mm_add_epi32(k0, bump0);
            k1 = _mm_add_epi32(k1, bump1);
        }
        __m128i hi0, lo0, hi1, lo1;
        mulHiLo(c0, m0, hi0, lo0);
        mulHiLo(c2, m1, hi1, lo1);
        c0 = _mm_xor_si128(_mm_xor_si128(hi1, c1), k0);
        c1 = lo1;
        c2 = _mm_xor_si128(_mm_xor_si128(hi0, c3), k1);
        c3 = lo0;
    }
    __m128 const high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(c0, 16)), _mm_set1_ps(65536.0f));
    __m128 const low = _mm_cvtepi32_ps(_mm_and_si128(c0, _mm_set1_epi32(0xFFFF)));
    return _mm_mul_ps(_mm_add_ps(high, low), _mm_set1_ps(kPhiloxFloatScale));
}

}  // namespace

void philoxWhiteNoise(Image& image, Box const& box, std::uint32_t seed, Point const& centre) {
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_Float ||
        Image::channelCount(image.channelMask) != 1)
        throw Exception("philoxWhiteNoise: the image must be a one-channel float host image");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;
    int const width = b.width();
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* out = reinterpret_cast<float*>(image.pixel(b.x0, y));
        std::uint32_t const rowSeed = seed + (std::uint32_t(y) - std::uint32_t(centre.y)) * 16384u;
        std::uint32_t pixelSeed = rowSeed + (std::uint32_t(b.x0) - std::uint32_t(centre.x));
        int x = 0;
        for (; x + 4 <= width; x += 4, pixelSeed += 4) _mm_storeu_ps(out + x, philoxFloat4(pixelSeed));
        for (; x < width; ++x, ++pixelSeed) out[x] = PhiloxRandFloat(pixelSeed);
    }, imaging::parallelWorkers());
}

void oclPhiloxWhiteNoise(Engine& engine, Image& image, Box const& box, std::uint32_t seed, Point const& centre) {
    OclEngine::KernelPtr kernel = OclEngine::getKernel(engine, ID("philoxRand.generateWhiteNoiseImage"));
    if (!kernel)
        throw ocl::Exception(CL_INVALID_KERNEL_NAME,
                             "oclPhiloxWhiteNoise: kernel philoxRand.generateWhiteNoiseImage is not available");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;
    ocl::Kernel::Runner(kernel)
        .args(image, seed, cl_uint2{{std::uint32_t(centre.x), std::uint32_t(centre.y)}})
        .executePadded(b);
}

}  // namespace fxx
