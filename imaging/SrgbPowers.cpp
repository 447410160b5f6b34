#include "imaging/SrgbPowers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fxx::srgb {
namespace {

// setWideLanes' setting.
std::atomic<bool> gWide{true};

void libraryPowers(float y, float const* x, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
}

#if defined(__x86_64__)

// The lanes are only as exact as their error bound says; products and sums are never fused behind
// the code's back (the fused steps are written as such), so every build gives the same doubles.
#if defined(__clang__)
#define SRGB_LANES __attribute__((target("avx2,fma")))
#else
#define SRGB_LANES __attribute__((target("avx2,fma"), optimize("fp-contract=off")))
#endif

// log2 of a mantissa m in [1, 2) through its interval among 128: m = c (1 + r) with 1 / c the
// table's `inverse` (1 / (1 + (i + 0.5) / 128) rounded) and log2 c = `log2c`, |r| < 2^-8.
constexpr int kTableBits = 7;
constexpr int kTableSize = 1 << kTableBits;

// An interval's two doubles side by side, read by one load of 16 bytes (gathers cost more).
struct LogTable {
    struct alignas(16) Entry {
        double inverse, log2c;
    };
    Entry entry[kTableSize];
};

LogTable makeTable() {
    LogTable t{};
    for (int i = 0; i < kTableSize; ++i) {
        double const c = 1.0 + (i + 0.5) / kTableSize;
        t.entry[i].inverse = 1.0 / c;
        // -log2 of the rounded inverse, in long double: within a unit in the double's last place.
        t.entry[i].log2c = double(-std::log2(static_cast<long double>(t.entry[i].inverse)));
    }
    return t;
}

LogTable const& table() {
    static LogTable const t = makeTable();
    return t;
}

// The bases the lanes take; outside them (and for NaN) the library.
constexpr float kLowest = 0x1p-9f;
constexpr float kBeyond = 0x1p16f;
// The largest exponent the lanes take.
constexpr float kLargestExponent = 10.0f;

// A double within 2^-8 of a float's unit in the last place of a midpoint between two floats: the
// low 29 bits of its mantissa (those the rounding to float drops) within 2^21 of 2^28. The library
// parts from the correctly rounded power only within 0.0021 of a unit of a midpoint.
constexpr long long kMidpoint = 1ll << 28;
constexpr long long kMargin = 1ll << 21;

// x^y for four positive normal floats (as doubles m 2^e with m in [1, 2), e exact), within about
// 2^-40 of the exact power: far inside the margin, 2^-8 of a float's unit (2^-32 of the power at
// most), that keeps a lane from the library. log2 from the table and the series of ln(1 + r) to
// r^4 (what it leaves out is below 2^-42, times y in t = y log2 x: below 2^-38 for y up to 10);
// 2^t = 2^k 2^(j/4) 2^f with k + j/4 the nearest quarter to t (2^(j/4) picked from four doubles in
// one register) and the series of 2^f to f^7, |f| <= 1/8 (below 2^-43); the sums' roundings (t
// below 160 in size) are smaller still. The series go by Estrin's scheme: a row takes few powers
// at a time, so the chain of one power, more than the count of operations, sets their pace.
SRGB_LANES inline __m256d powerOf(__m256d m, __m256d e, int const* index, double y, LogTable const& tb) {
    auto const entry = [&](int lane) { return _mm_load_pd(&tb.entry[index[lane]].inverse); };
    __m256d const even = _mm256_insertf128_pd(_mm256_castpd128_pd256(entry(0)), entry(2), 1);  // 1/c, log2 c of lanes 0, 2
    __m256d const odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(entry(1)), entry(3), 1);   // of lanes 1, 3
    __m256d const inverse = _mm256_unpacklo_pd(even, odd), log2c = _mm256_unpackhi_pd(even, odd);
    __m256d const r = _mm256_fmsub_pd(m, inverse, _mm256_set1_pd(1.0));
    // ln(1 + r) - r = r^2 ((-1/2 + r/3) - r^2 / 4).
    __m256d const r2 = _mm256_mul_pd(r, r);
    __m256d const a = _mm256_fmadd_pd(r, _mm256_set1_pd(1.0 / 3.0), _mm256_set1_pd(-1.0 / 2.0));
    __m256d const s = _mm256_mul_pd(_mm256_fmadd_pd(r2, _mm256_set1_pd(-1.0 / 4.0), a), r2);
    __m256d const invLn2 = _mm256_set1_pd(1.4426950408889634);
    __m256d const log2r = _mm256_fmadd_pd(s, invLn2, _mm256_mul_pd(r, invLn2));
    __m256d const log2x = _mm256_add_pd(_mm256_add_pd(e, log2c), log2r);
    __m256d const t = _mm256_mul_pd(log2x, _mm256_set1_pd(y));
    // n = the nearest whole number to 4t, in the low bits of t + 1.5 2^50 (whose unit is 1/4).
    __m256d const shifter = _mm256_set1_pd(0x1.8p50);
    __m256d const nt = _mm256_add_pd(t, shifter);
    __m256d const f = _mm256_sub_pd(t, _mm256_sub_pd(nt, shifter));
    __m256i const n = _mm256_sub_epi64(_mm256_castpd_si256(nt), _mm256_castpd_si256(shifter));
    // 2^(j/4), j = n mod 4: the two words of double j are words 2j and 2j + 1 of the register.
    __m256i const quarters = _mm256_castpd_si256(_mm256_setr_pd(1.0, 1.1892071150027210667, 1.4142135623730950488, 1.6817928305074290861));
    __m256i const j2 = _mm256_slli_epi64(_mm256_and_si256(n, _mm256_set1_epi64x(3)), 1);
    __m256i const words = _mm256_or_si256(j2, _mm256_slli_epi64(_mm256_add_epi64(j2, _mm256_set1_epi64x(1)), 32));
    __m256d const quarter = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(quarters, words));
    // 2^f = sum over i of (f ln 2)^i / i!.
    __m256d const f2 = _mm256_mul_pd(f, f);
    __m256d const f4 = _mm256_mul_pd(f2, f2);
    __m256d const p01 = _mm256_fmadd_pd(f, _mm256_set1_pd(0.6931471805599453094), _mm256_set1_pd(1.0));
    __m256d const p23 = _mm256_fmadd_pd(f, _mm256_set1_pd(0.055504108664821579953), _mm256_set1_pd(0.24022650695910071233));
    __m256d const p45 = _mm256_fmadd_pd(f, _mm256_set1_pd(0.0013333558146428443423), _mm256_set1_pd(0.009618129107628477162));
    __m256d const p67 = _mm256_fmadd_pd(f, _mm256_set1_pd(1.525273380405984028e-5), _mm256_set1_pd(1.5403530393381609954e-4));
    __m256d const p03 = _mm256_fmadd_pd(f2, p23, p01);
    __m256d const p47 = _mm256_fmadd_pd(f2, p67, p45);
    __m256d const p = _mm256_fmadd_pd(f4, p47, p03);
    // 2^k (k = (n - j) / 4) added to the exponent of 2^(j/4) 2^f, which lies in [0.9, 1.8].
    __m256i const k52 = _mm256_slli_epi64(_mm256_andnot_si256(_mm256_set1_epi64x(3), n), 50);
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(_mm256_mul_pd(quarter, p)), k52));
}

// Bit l set for each of four lanes whose double lies near a float midpoint.
SRGB_LANES inline int nearMidpoint(__m256d v) {
    // Near when (the low 29 bits - (2^28 - margin)) mod 2^29 is below twice the margin.
    __m256i const d = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(v), _mm256_set1_epi64x((1ll << 29) - (kMidpoint - kMargin))),
                                       _mm256_set1_epi64x((1ll << 29) - 1));
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kMargin), d)));
}

// Bit l set for each lane holding +0, whose power (any positive exponent) is +0: the lanes outside
// the range are stored as +0, so black, common in pictures, needs no call of the library.
SRGB_LANES inline int positiveZeros(__m256 v) {
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_setzero_si256())));
}

// Eight powers in double, rounded to float into out (+0 in the lanes outside the range); gives the
// lanes the library must make (bit l for lane l).
SRGB_LANES inline int eightPowers(float const* x, float* out, double y, LogTable const& tb) {
    __m256 const v = _mm256_loadu_ps(x);
    __m256 const inside = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(kLowest), _CMP_GE_OQ),
                                        _mm256_cmp_ps(v, _mm256_set1_ps(kBeyond), _CMP_LT_OQ));
    __m256i const bits = _mm256_castps_si256(_mm256_blendv_ps(_mm256_set1_ps(1.0f), v, inside));
    __m256i const e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    alignas(32) int index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_and_si256(_mm256_srli_epi32(bits, 23 - kTableBits), _mm256_set1_epi32(kTableSize - 1)));
    __m256 const m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
    __m256d const p0 = powerOf(_mm256_cvtps_pd(_mm256_castps256_ps128(m)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(e)),
                               index, y, tb);
    __m256d const p1 = powerOf(_mm256_cvtps_pd(_mm256_extractf128_ps(m, 1)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(e, 1)),
                               index + 4, y, tb);
    _mm256_storeu_ps(out, _mm256_and_ps(_mm256_set_m128(_mm256_cvtpd_ps(p1), _mm256_cvtpd_ps(p0)), inside));
    return ((~_mm256_movemask_ps(inside) & 0xff) | nearMidpoint(p0) | (nearMidpoint(p1) << 4)) & ~positiveZeros(v);
}

// The same steps on eight doubles in one register where the processor has AVX-512: each product,
// sum and fused step of powerOf in the same order, so every lane's double, and the float rounded
// from it, is the one the four-lane halves give.
// GCC 12 takes the undefined upper halves inside the AVX-512 intrinsics for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__clang__)
#define SRGB_WIDE __attribute__((target("avx2,fma,avx512f,avx512dq")))
#else
#define SRGB_WIDE __attribute__((target("avx2,fma,avx512f,avx512dq"), optimize("fp-contract=off")))
#endif

SRGB_WIDE inline __m512d widePowerOf(__m512d m, __m512d e, __m256i index, double y, LogTable const& tb) {
    // An entry's two doubles are words 2i and 2i + 1 of the table.
    double const* const words = &tb.entry[0].inverse;
    __m256i const at = _mm256_slli_epi32(index, 1);
    __m512d const inverse = _mm512_i32gather_pd(at, words, 8);
    __m512d const log2c = _mm512_i32gather_pd(_mm256_add_epi32(at, _mm256_set1_epi32(1)), words, 8);
    __m512d const r = _mm512_fmsub_pd(m, inverse, _mm512_set1_pd(1.0));
    __m512d const r2 = _mm512_mul_pd(r, r);
    __m512d const a = _mm512_fmadd_pd(r, _mm512_set1_pd(1.0 / 3.0), _mm512_set1_pd(-1.0 / 2.0));
    __m512d const s = _mm512_mul_pd(_mm512_fmadd_pd(r2, _mm512_set1_pd(-1.0 / 4.0), a), r2);
    __m512d const invLn2 = _mm512_set1_pd(1.4426950408889634);
    __m512d const log2r = _mm512_fmadd_pd(s, invLn2, _mm512_mul_pd(r, invLn2));
    __m512d const log2x = _mm512_add_pd(_mm512_add_pd(e, log2c), log2r);
    __m512d const t = _mm512_mul_pd(log2x, _mm512_set1_pd(y));
    __m512d const shifter = _mm512_set1_pd(0x1.8p50);
    __m512d const nt = _mm512_add_pd(t, shifter);
    __m512d const f = _mm512_sub_pd(t, _mm512_sub_pd(nt, shifter));
    __m512i const n = _mm512_sub_epi64(_mm512_castpd_si512(nt), _mm512_castpd_si512(shifter));
    __m512d const quarters = _mm512_setr_pd(1.0, 1.1892071150027210667, 1.4142135623730950488, 1.6817928305074290861, 1.0,
                                            1.1892071150027210667, 1.4142135623730950488, 1.6817928305074290861);
    __m512d const quarter = _mm512_permutexvar_pd(_mm512_and_si512(n, _mm512_set1_epi64(3)), quarters);
    __m512d const f2 = _mm512_mul_pd(f, f);
    __m512d const f4 = _mm512_mul_pd(f2, f2);
    __m512d const p01 = _mm512_fmadd_pd(f, _mm512_set1_pd(0.6931471805599453094), _mm512_set1_pd(1.0));
    __m512d const p23 = _mm512_fmadd_pd(f, _mm512_set1_pd(0.055504108664821579953), _mm512_set1_pd(0.24022650695910071233));
    __m512d const p45 = _mm512_fmadd_pd(f, _mm512_set1_pd(0.0013333558146428443423), _mm512_set1_pd(0.009618129107628477162));
    __m512d const p67 = _mm512_fmadd_pd(f, _mm512_set1_pd(1.525273380405984028e-5), _mm512_set1_pd(1.5403530393381609954e-4));
    __m512d const p03 = _mm512_fmadd_pd(f2, p23, p01);
    __m512d const p47 = _mm512_fmadd_pd(f2, p67, p45);
    __m512d const p = _mm512_fmadd_pd(f4, p47, p03);
    __m512i const k52 = _mm512_slli_epi64(_mm512_andnot_si512(_mm512_set1_epi64(3), n), 50);
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(_mm512_mul_pd(quarter, p)), k52));
}

SRGB_WIDE inline int wideEightPowers(float const* x, float* out, double y, LogTable const& tb) {
    __m256 const v = _mm256_loadu_ps(x);
    __m256 const inside = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(kLowest), _CMP_GE_OQ),
                                        _mm256_cmp_ps(v, _mm256_set1_ps(kBeyond), _CMP_LT_OQ));
    __m256i const bits = _mm256_castps_si256(_mm256_blendv_ps(_mm256_set1_ps(1.0f), v, inside));
    __m256i const e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256i const index = _mm256_and_si256(_mm256_srli_epi32(bits, 23 - kTableBits), _mm256_set1_epi32(kTableSize - 1));
    __m256 const m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
    __m512d const p = widePowerOf(_mm512_cvtps_pd(m), _mm512_cvtepi32_pd(e), index, y, tb);
    _mm256_storeu_ps(out, _mm256_and_ps(_mm512_cvtpd_ps(p), inside));
    __m512i const d = _mm512_and_si512(_mm512_add_epi64(_mm512_castpd_si512(p), _mm512_set1_epi64((1ll << 29) - (kMidpoint - kMargin))),
                                       _mm512_set1_epi64((1ll << 29) - 1));
    int const near = int(_mm512_cmpgt_epi64_mask(_mm512_set1_epi64(2 * kMargin), d));
    return ((~_mm256_movemask_ps(inside) & 0xff) | near) & ~positiveZeros(v);
}

// The library's powers for the lanes of a run of `blocks` blocks of eight noted in `library`.
void libraryLanes(float y, float const* x, float* out, unsigned char const* library, int blocks) {
    for (int k = 0; k < blocks; ++k)
        for (unsigned l = library[k]; l != 0; l &= l - 1) {
            int const at = 8 * k + __builtin_ctz(l);
            out[at] = std::pow(x[at], y);
        }
}

// A run of blocks of eight goes without a branch, the library's lanes noted and made after it, so
// the processor overlaps the blocks' long chains.
constexpr int kRun = 32;

SRGB_LANES void lanePowers(float yf, float const* x, float* out, int n) {
    LogTable const& tb = table();
    double const y = yf;
    int i = 0;
    while (i + 8 <= n) {
        int const blocks = std::min(kRun, (n - i) / 8);
        unsigned char library[kRun];
        for (int k = 0; k < blocks; ++k) library[k] = static_cast<unsigned char>(eightPowers(x + i + 8 * k, out + i + 8 * k, y, tb));
        libraryLanes(yf, x + i, out + i, library, blocks);
        i += 8 * blocks;
    }
    libraryPowers(yf, x + i, out + i, n - i);
}

SRGB_WIDE void widePowers(float yf, float const* x, float* out, int n) {
    LogTable const& tb = table();
    double const y = yf;
    int i = 0;
    while (i + 8 <= n) {
        int const blocks = std::min(kRun, (n - i) / 8);
        unsigned char library[kRun];
        for (int k = 0; k < blocks; ++k)
            library[k] = static_cast<unsigned char>(wideEightPowers(x + i + 8 * k, out + i + 8 * k, y, tb));
        libraryLanes(yf, x + i, out + i, library, blocks);
        i += 8 * blocks;
    }
    libraryPowers(yf, x + i, out + i, n - i);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The near powers' eight lanes (nearPowersOf). Their arithmetic may be fused: they promise a bound,
// not bits.
#define NEAR_LANES __attribute__((target("avx2,fma")))

// log2 x of positive normal floats: x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s),
// s = (m - 1) / (m + 1), |s| < 0.1716, by its series to s^9 (what it leaves out is below 1e-9).
NEAR_LANES inline __m256 nearLog2(__m256 x) {
    __m256i const bits = _mm256_castps_si256(x);
    __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
    __m256 const high = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), high);
    e = _mm256_sub_epi32(e, _mm256_castps_si256(high));  // a set lane is -1
    __m256 const one = _mm256_set1_ps(1.0f);
    // 1 / (m + 1) from the processor's estimate and one Newton step (within 2^-22).
    __m256 const d = _mm256_add_ps(m, one);
    __m256 const r0 = _mm256_rcp_ps(d);
    __m256 const r = _mm256_mul_ps(r0, _mm256_fnmadd_ps(d, r0, _mm256_set1_ps(2.0f)));
    __m256 const s = _mm256_mul_ps(_mm256_sub_ps(m, one), r);
    __m256 const s2 = _mm256_mul_ps(s, s);
    __m256 q = _mm256_fmadd_ps(s2, _mm256_set1_ps(1.0f / 9.0f), _mm256_set1_ps(1.0f / 7.0f));
    q = _mm256_fmadd_ps(q, s2, _mm256_set1_ps(1.0f / 5.0f));
    q = _mm256_fmadd_ps(q, s2, _mm256_set1_ps(1.0f / 3.0f));
    __m256 const atanh = _mm256_fmadd_ps(_mm256_mul_ps(q, s2), s, s);
    return _mm256_fmadd_ps(atanh, _mm256_set1_ps(2.8853900817779268f), _mm256_cvtepi32_ps(e));  // 2 / ln 2
}

// 2^t for |t| < 125: 2^n 2^f, n the nearest whole number, |f| <= 1/2, 2^f by the series of
// e^(f ln 2) to the seventh power (below 3e-9).
NEAR_LANES inline __m256 nearExp2(__m256 t) {
    __m256 const n = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 const f = _mm256_sub_ps(t, n);
    __m256 p = _mm256_set1_ps(1.5252733804059840e-5f);
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.5403530393381610e-4f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.3333558146428443e-3f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(9.6181291076284772e-3f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(5.5504108664821580e-2f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.4022650695910071e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(6.9314718055994531e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0f));
    __m256i const scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// Eight near powers of x into out, the lanes the lanes cannot take from the library.
NEAR_LANES inline void nearEight(__m256 y, float yf, float const* x, float* out) {
    __m256 const v = _mm256_loadu_ps(x);
    __m256 const normal = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(std::numeric_limits<float>::min()), _CMP_GE_OQ),
                                        _mm256_cmp_ps(v, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
    __m256 const t = _mm256_mul_ps(y, nearLog2(_mm256_blendv_ps(_mm256_set1_ps(1.0f), v, normal)));
    __m256 const near = _mm256_and_ps(normal, _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), t), _mm256_set1_ps(125.0f), _CMP_LT_OQ));
    _mm256_storeu_ps(out, _mm256_and_ps(nearExp2(_mm256_and_ps(t, near)), near));
    // The lanes left: +0 (stored as +0 already) and the library's.
    unsigned const zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_setzero_si256()))));
    unsigned const left = unsigned(~_mm256_movemask_ps(near) & 0xff) & ~zeros;
    for (unsigned l = left; l != 0; l &= l - 1) out[__builtin_ctz(l)] = std::pow(x[__builtin_ctz(l)], yf);
}

NEAR_LANES void nearLanes(float yf, float const* x, float* out, int n) {
    __m256 const y = _mm256_set1_ps(yf);
    int i = 0;
    for (; i + 8 <= n; i += 8) nearEight(y, yf, x + i, out + i);
    if (i == n) return;
    // The last few in a vector of their own, padded with ones.
    float in[8] = {1, 1, 1, 1, 1, 1, 1, 1}, got[8];
    std::copy(x + i, x + n, in);
    nearEight(y, yf, in, got);
    std::copy(got, got + (n - i), out + i);
}

bool wideLanesOn() {
    static bool const on = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return on && gWide.load(std::memory_order_relaxed);
}

#endif

}  // namespace

bool powerLanesOn() {
#if defined(__x86_64__)
    static bool const on = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return on;
#else
    return false;
#endif
}

bool setWideLanes(bool on) { return gWide.exchange(on); }

void powers(Power p, float const* x, float* out, int n) { powersOf(exponentOf(p), x, out, n); }

void powersOf(float y, float const* x, float* out, int n) {
#if defined(__x86_64__)
    // Up to 10 the error of y log2 x stays far inside the margin (about 2^-39 of the power).
    if (powerLanesOn() && y > 0.0f && y <= kLargestExponent) return wideLanesOn() ? widePowers(y, x, out, n) : lanePowers(y, x, out, n);
#endif
    libraryPowers(y, x, out, n);
}

void nearPowersOf(float y, float const* x, float* out, int n) {
#if defined(__x86_64__)
    if (powerLanesOn() && y > 0.0f && y <= kLargestExponent) return nearLanes(y, x, out, n);
#endif
    libraryPowers(y, x, out, n);
}

}  // namespace fxx::srgb
