#include "framework/ByteRows.h"
#include "framework/ByteLanes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Parallel.h"
#include "image/PixelMath.h"

namespace fxx::kit::detail {

void mapByteRows(BandBytes const& bytes, Box const& box, RowFn row, void const* rule, int alpha, int run) {
    if (box.isEmpty()) return;
    // Runs that start a multiple of eight pixels from the row's first column (see the top of
    // ByteRows.h): the rule's eight-pixel steps fall where they fall over a whole row of floats.
    if (run <= 0 || run % 8 != 0) throw std::invalid_argument("kit::mapByteRows: a run is a multiple of eight pixels");
    int const n = std::min(run, box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> scratch(std::size_t(n) * 8);
        float* const in = scratch.data();
        float* const out = in + std::size_t(n) * 4;
        float const* const rows[1] = {in};
        for (int y = first; y < end; ++y)
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                bytes.readRow(x, y, width, in);
                row(rule, rows, out, width);
                bytes.writeRow(x, y, width, out, alpha);
            }
    });
}

void mapByteLayers(BandBytes const& a, BandBytes const& b, Box const& box, RowFn row, void const* rule, int alpha, int run) {
    if (box.isEmpty()) return;
    if (run <= 0 || run % 8 != 0) throw std::invalid_argument("kit::mapByteLayers: a run is a multiple of eight pixels");
    int const n = std::min(run, box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> scratch(std::size_t(n) * 12);
        float* const inA = scratch.data();
        float* const inB = inA + std::size_t(n) * 4;
        float* const out = inB + std::size_t(n) * 4;
        float const* const rows[2] = {inA, inB};
        for (int y = first; y < end; ++y)
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                a.readRow(x, y, width, inA);
                b.readRow(x, y, width, inB);
                row(rule, rows, out, width);
                a.writeRow(x, y, width, out, alpha);
            }
    });
}

namespace {

// An opaque run from byte to byte through the tables, one pixel at a time; false (nothing
// written) when a pixel of the run has alpha below 255.
bool lookUpOne(std::uint8_t const* from, std::uint8_t* to, int n, ByteTables const& t) {
    std::uint32_t all = 0xff;
    for (int i = 0; i < n; ++i) all &= from[4 * i];
    if (all != 0xff) return false;
    for (int i = 0; i < n; ++i, from += 4, to += 4) {
        std::uint32_t p;
        std::memcpy(&p, from, 4);
        std::uint32_t const v = t.channel[0][(p >> 8) & 255] | t.channel[1][(p >> 16) & 255] | t.channel[2][p >> 24] | 0xffu;
        std::memcpy(to, &v, 4);
    }
    return true;
}

#if defined(__x86_64__)
// lookUpOne sixteen pixels a register, each channel's table in four registers (two byte
// permutes of 128 entries, the byte's top bit choosing between them); false when a pixel has
// alpha below 255, the pixels before it perhaps written.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool lookUpSixteen(std::uint8_t const* from, std::uint8_t* to, int n,
                                                                          ByteTables const& t) {
    __m512i table[3][4];
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) table[k / 4][k % 4] = _mm512_loadu_si512(t.bytes[k / 4] + 64 * (k % 4));
    constexpr __mmask64 kAlpha = 0x1111111111111111ull;
    __mmask64 const places[3] = {kAlpha << 1, kAlpha << 2, kAlpha << 3};
    __m512i const opaque = _mm512_set1_epi32(0xff);
    for (int i = 0; i < n; i += 16) {
        int const m = n - i < 16 ? n - i : 16;
        __mmask64 const lanes = m == 16 ? ~__mmask64(0) : (__mmask64(1) << (4 * m)) - 1;
        __m512i const v = m == 16 ? _mm512_loadu_si512(from + 4 * i) : _mm512_maskz_loadu_epi8(lanes, from + 4 * i);
        if (_mm512_mask_cmpneq_epi8_mask(kAlpha & lanes, v, opaque) != 0) return false;
        __mmask64 const high = _mm512_movepi8_mask(v);
        __m512i o = opaque;
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m512i const lo = _mm512_maskz_permutex2var_epi8(places[c] & ~high, table[c][0], v, table[c][1]);
            __m512i const hi = _mm512_maskz_permutex2var_epi8(places[c] & high, table[c][2], v, table[c][3]);
            o = _mm512_ternarylogic_epi32(o, lo, hi, 0xfe);  // o | lo | hi
        }
        // Whole aligned groups past the cache: the output is not read again while it is there,
        // and a line written whole need not be read first.
        if (m == 16 && reinterpret_cast<std::uintptr_t>(to + 4 * i) % 64 == 0)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(to + 4 * i), o);
        else
            _mm512_mask_storeu_epi8(to + 4 * i, lanes, o);
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return true;
}

bool const kSixteen = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi");

// lookUpOne eight pixels at a time where the processor has AVX2: the eight's alpha tested in a
// register, their entries looked up one pixel at a time (gathers are slower) and the eight written
// in one store past the cache (a line written whole need not be read first); false when a pixel
// has alpha below 255, the pixels before it perhaps written.
__attribute__((target("avx2"))) bool lookUpEight(std::uint8_t const* from, std::uint8_t* to, int n, ByteTables const& t) {
    namespace bl = bytelanes;
    std::uint32_t const* const greenBlue = t.greenBlue.data();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i const v = bl::load8(from + 4 * i);
        if (!bl::opaque8(v)) return false;
        alignas(32) std::uint32_t o[8];
        for (int k = 0; k < 8; ++k) {
            std::uint32_t p;
            std::memcpy(&p, from + 4 * (i + k), 4);
            o[k] = t.channel[0][(p >> 8) & 255] | greenBlue[p >> 16] | 0xffu;
        }
        bl::store8(to + 4 * i, _mm256_load_si256(reinterpret_cast<__m256i const*>(o)));
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return i == n || lookUpOne(from + 4 * i, to + 4 * i, n - i, t);
}
#endif

// The run through the tables, the widest way the processor has: the same bytes either way.
bool lookUp(std::uint8_t const* from, std::uint8_t* to, int n, ByteTables const& t) {
#if defined(__x86_64__)
    if (kSixteen) return lookUpSixteen(from, to, n, t);
    if (bytelanes::avx2() && t.greenBlue.size() == 65536) return lookUpEight(from, to, n, t);
#endif
    return lookUpOne(from, to, n, t);
}

}  // namespace

bool byteTables(RowFn row, void const* rule, ByteTables& tables) {
    static_assert(std::endian::native == std::endian::little, "a pixel's bytes read as one little-endian word");
    std::vector<float> scratch(256 * 4 * 2);
    float* const in = scratch.data();
    float* const out = in + 256 * 4;
    for (int v = 0; v < 256; ++v) {
        float const f = float(v) / 255.0f;  // as the host widens a byte
        in[4 * v] = in[4 * v + 1] = in[4 * v + 2] = f;
        in[4 * v + 3] = 1.0f;
    }
    float const* const rows[1] = {in};
    row(rule, rows, out, 256);
    for (int v = 0; v < 256; ++v) {
        float one[4];
        float const* const single[1] = {in + 4 * v};
        row(rule, single, one, 1);
        if (!(out[4 * v + 3] == 1.0f) || !(one[3] == 1.0f)) return false;
        for (int c = 0; c < 3; ++c) {
            std::uint8_t const b = pixel::q8(out[4 * v + c]);
            if (b != pixel::q8(one[c])) return false;
            tables.channel[c][v] = std::uint32_t(b) << (8 * (c + 1));
            tables.bytes[c][v] = b;
        }
    }
    tables.greenBlue.resize(65536);
    for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; ++g) tables.greenBlue[std::size_t(g | b << 8)] = tables.channel[1][g] | tables.channel[2][b];
    return true;
}

void mapByteLanes(BandBytes const& bytes, Box const& box, ByteFn lanes, void const* road, RowFn row, void const* rule,
                  int alpha, int run) {
    if (box.isEmpty()) return;
    if (run <= 0 || run % 8 != 0) throw std::invalid_argument("kit::mapByteLanes: a run is a multiple of eight pixels");
    if (!bytes.inputBytes(box.x0, box.y0)) return mapByteRows(bytes, box, row, rule, alpha, run);
    // The runs fall where mapByteRows puts them, and what the lanes leave of a run starts a
    // multiple of eight pixels into it: the rule meets the pixels it takes in the steps it would.
    int const n = std::min(run, box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> scratch;
        for (int y = first; y < end; ++y) {
            std::uint8_t const* const from = bytes.inputBytes(box.x0, y);
            std::uint8_t* const to = bytes.outputBytes(box.x0, y);
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                std::size_t const at = std::size_t(x - box.x0) * 4;
                int const done = to ? lanes(road, from + at, to + at, width) : 0;
                if (done >= width) continue;
                if (done % 8 != 0) throw std::logic_error("kit::mapByteLanes: lanes stopped between eights");
                if (scratch.empty()) scratch.resize(std::size_t(n) * 8);
                float* const in = scratch.data();
                float* const out = in + std::size_t(n) * 4;
                float const* const rows[1] = {in};
                bytes.readRow(x + done, y, width - done, in);
                row(rule, rows, out, width - done);
                bytes.writeRow(x + done, y, width - done, out, alpha);
            }
        }
    });
}

void mapByteTables(BandBytes const& bytes, Box const& box, ByteTables const& tables, RowFn row, void const* rule, int alpha,
                   int run) {
    // A run with a translucent pixel goes whole through the rule.
    auto const lanes = [&tables](std::uint8_t const* from, std::uint8_t* to, int n) {
        return lookUp(from, to, n, tables) ? n : 0;
    };
    mapByteLanes(bytes, box, &byteLanes<decltype(lanes)>, &lanes, row, rule, alpha, run);
}

}  // namespace fxx::kit::detail
