#include "host/TileImage.h"

#include <Imath/half.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/Memory.h"
#include "core/Parallel.h"
#include "image/PixelMath.h"

namespace FxxPlug4 {

using fxx::Image;

TileLock::TileLock(IOSurfaceRef surface, bool readOnly) : surface_(std::move(surface)), readOnly_(readOnly) {
    if (surface_)
        locked_ = IOSurfaceLock(surface_, readOnly_ ? std::uint32_t(kIOSurfaceLockReadOnly) : 0u, nullptr) == kIOReturnSuccess;
}

TileLock::~TileLock() { unlock(); }

TileLock::TileLock(TileLock&& other) noexcept
    : surface_(std::move(other.surface_)), readOnly_(other.readOnly_), locked_(other.locked_) {
    other.locked_ = false;
}

TileLock& TileLock::operator=(TileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        surface_ = std::move(other.surface_);
        readOnly_ = other.readOnly_;
        locked_ = other.locked_;
        other.locked_ = false;
    }
    return *this;
}

void TileLock::unlock() {
    if (locked_) IOSurfaceUnlock(surface_, readOnly_ ? std::uint32_t(kIOSurfaceLockReadOnly) : 0u, nullptr);
    locked_ = false;
}

std::uint8_t* TileLock::base() const {
    return locked_ ? static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface_)) : nullptr;
}

std::int32_t TileLock::rowBytes() const { return std::int32_t(IOSurfaceGetBytesPerRow(surface_)); }

OSType TileLock::pixelFormat() const { return surface_ ? IOSurfaceGetPixelFormat(surface_) : 0; }

Image::Format tileFormat(OSType pixelFormat, Image::Format otherwise) {
    switch (pixelFormat) {
    case kCVPixelFormatType_32BGRA: return Image::kFormat_UInt8;
    case kCVPixelFormatType_128RGBAFloat: return Image::kFormat_Float;
    case kCVPixelFormatType_64RGBAHalf: return Image::kFormat_Half;
    default: return otherwise;
    }
}

ImagePtr wrapTile(TileLock const& lock, fxx::Box const& box, fxx::Size frame, Image::Format format) {
    if (!lock.locked() || box.width() < 0 || box.height() < 0) return nullptr;
    std::size_t const pixelBytes = std::size_t(Image::pixelSize(format, Image::kChannelMask_RGBA));
    std::size_t const width = std::size_t(Image::boxWidth(box)), height = std::size_t(Image::boxHeight(box));
    if (width > IOSurfaceGetWidth(lock.surface()) || height > IOSurfaceGetHeight(lock.surface()) ||
        width * pixelBytes > std::size_t(lock.rowBytes()))
        return nullptr;
    Image::Descriptor d{frame, format, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    return ImagePtr(new Image(d, lock.base(), lock.rowBytes()));
}

ImagePtr wrapTile(TileLock const& lock, fxx::Size size, Image::Format format) {
    return wrapTile(lock, fxx::Box(0, 0, size.width, size.height), size, format);
}

namespace {

#if defined(__SSE4_1__)
// Four tile pixels A, R, G, B (bytes) -> sixteen floats R, G, B, A, each a true division by 255
// (what the engine's conversion computes).
inline void bytesToFloats(std::uint8_t const* s, float* d) {
    __m128i const order = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    __m128 const k255 = _mm_set1_ps(255.0f);
    __m128i const p = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(s)), order);
    _mm_storeu_ps(d, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(p)), k255));
    _mm_storeu_ps(d + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 4))), k255));
    _mm_storeu_ps(d + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 8))), k255));
    _mm_storeu_ps(d + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 12))), k255));
}
#endif

// Whether a pass over a picture of this many float bytes writes past the cache: one larger than
// a cache holds (a 4K frame of floats is 133 MB) is read from memory by the next pass either way,
// and streaming spares the read of every destination line before it is written; a small tile's
// rows are better left in the cache for the pass after.
bool streams(std::size_t floatBytes) { return floatBytes >= (std::size_t(32) << 20); }

#if defined(__x86_64__)
// The machine runs eight-pixel AVX2 rows (the same operations, so the same bits as four at a time
// and one at a time).
bool hasAvx2() {
    static bool const avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2;
}

// x / 255 for the bytes' values x (0 to 255), to the bit: the product by the reciprocal, then
// one fused step on its remainder, which rounds as the division does for every byte (a test
// checks all 256), at a fraction of a division's cost: the divisions were most of a row's time.
__attribute__((target("avx2,fma"))) inline __m256 byteQuotient(__m256 x) {
    __m256 const k255 = _mm256_set1_ps(255.0f), inverse = _mm256_set1_ps(1.0f / 255.0f);
    __m256 const q = _mm256_mul_ps(x, inverse);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, k255, x), inverse, q);
}

// Eight tile pixels A, R, G, B -> 32 floats R, G, B, A, each its byte / 255 to the bit, with stores
// that bypass the cache when `Stream` (see streams; the row is aligned for them).
template <bool Stream>
__attribute__((target("avx2"), always_inline)) inline void put8(float* to, __m256 v) {
    if constexpr (Stream) _mm256_stream_ps(to, v);
    else _mm256_storeu_ps(to, v);
}

// The row's whole groups of eight pixels; returns how many pixels it did.
template <bool Stream>
__attribute__((target("avx2,fma"))) int importBytesAvx2(std::uint8_t const* src, float* dst, int width) {
    __m256i const order = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6,
                                           7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    int x = 0;
    for (; x + 8 <= width; x += 8, src += 32, dst += 32) {
        __m256i const p = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(src)), order);
        __m128i const lo = _mm256_castsi256_si128(p), hi = _mm256_extracti128_si256(p, 1);
        put8<Stream>(dst + 0, byteQuotient(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo))));
        put8<Stream>(dst + 8, byteQuotient(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)))));
        put8<Stream>(dst + 16, byteQuotient(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi))));
        put8<Stream>(dst + 24, byteQuotient(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)))));
    }
    if constexpr (Stream) _mm_sfence();  // streamed lines are seen by the next pass's threads
    return x;
}
#endif

void importBytes(std::uint8_t const* src, float* dst, int width, bool stream) {
    int x = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        x = stream && reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 ? importBytesAvx2<true>(src, dst, width)
                                                                       : importBytesAvx2<false>(src, dst, width);
        src += 4 * x, dst += 4 * x;
    }
#endif
#if defined(__SSE4_1__)
    for (; x + 4 <= width; x += 4, src += 16, dst += 16) bytesToFloats(src, dst);
#endif
    for (; x < width; ++x, src += 4, dst += 4) {
        dst[0] = float(src[1]) / 255.0f;
        dst[1] = float(src[2]) / 255.0f;
        dst[2] = float(src[3]) / 255.0f;
        dst[3] = float(src[0]) / 255.0f;
    }
}

}  // namespace

ImagePtr importTileFloat(fxx::Engine& engine, Image const& tile, bool flip) {
    Image::Descriptor d = tile.descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    ImagePtr out = engine.create(d, Image::kType_Host);
    if (!out || !out->data) return out;
    fxx::Box const box = tile.dod;
    int const width = tile.dodWidth();
    bool const stream = streams(std::size_t(width) * std::size_t(tile.dodHeight()) * 16);
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        // The tile's memory rows run bottom-up when it is read flipped.
        std::uint8_t const* src = tile.data + std::ptrdiff_t(flip ? box.y1 - 1 - y : y - box.y0) * tile.rowBytes;
        float* dst = out->row<float>(y);
        switch (tile.format) {
        case Image::kFormat_UInt8: importBytes(src, dst, width, stream); break;
        case Image::kFormat_Half: {
            auto const* h = reinterpret_cast<Imath::half const*>(src);
            for (int x = 0; x < width * 4; ++x) dst[x] = float(h[x]);
            break;
        }
        default: std::memcpy(dst, src, std::size_t(width) * 16); break;
        }
    });
    return out;
}

ImagePtr viewTileFloat(Image const& tile, bool flip) {
    if (tile.format != Image::kFormat_Float || tile.channelMask != Image::kChannelMask_RGBA || !tile.data) return nullptr;
    int const height = tile.dodHeight();
    if (!flip || height == 0) return ImagePtr(new Image(tile.descriptor(), tile.data, tile.rowBytes));
    // Frame row y0 is the tile's last memory row.
    std::uint8_t* const top = tile.data + std::ptrdiff_t(height - 1) * tile.rowBytes;
    return ImagePtr(new Image(tile.descriptor(), top, -tile.rowBytes));
}

void ownPixels(Image& image) {
    if (!image.isShared() || image.type != Image::kType_Host) return;
    std::size_t const rowBytes = std::size_t(image.dodWidth()) * std::size_t(image.pixelBytes);
    int const height = image.dodHeight();
    fxx::Memory own(rowBytes * std::size_t(height));
    auto* const data = static_cast<std::uint8_t*>(own.data());
    if (rowBytes > 0)
        fxx::Parallel::forEachRow(0, height, [&](int y) {
            std::memcpy(data + std::size_t(y) * rowBytes, image.data + std::ptrdiff_t(y) * image.rowBytes, rowBytes);
        });
    image.memory = std::move(own);
    image.data = data;
    image.rowBytes = std::int32_t(rowBytes);
}

ImagePtr importTile(fxx::Engine& engine, ImagePtr const& tile, bool flip, int swizzleFlags) {
    if (!tile) return nullptr;
    ImagePtr source = engine.type() == fxx::Engine::kType_OpenCL ? engine.upload(tile) : tile;
    fxx::Engine::SwizzleMode const mode =
        tile->format == Image::kFormat_UInt8 ? fxx::Engine::SWIZZLE_ARGB_BGRA : fxx::Engine::SWIZZLE_NONE;
    int const flags = swizzleFlags | (flip ? fxx::Engine::SWIZZLE_FLAGS_FLIP : 0);
    return engine.swizzle(source, source->dod, mode, flags);
}

namespace {

#if defined(__SSE4_1__)
// Four float pixels R, G, B, A -> four tile pixels A, R, G, B (bytes) by the image rounding rule:
// 0 below 0 and for NaN, 255 above 1, else the truncation of v x 255 + 0.5, colour multiplied by
// alpha first when asked (a zero or NaN alpha then gives zero colour, as it does one at a time).
template <bool Premultiply>
inline void floatsToBytes(float const* s, std::uint8_t* d) {
    __m128 const zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    auto quantise = [&](__m128 v) {
        if constexpr (Premultiply) v = _mm_blend_ps(_mm_mul_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))), v, 8);
        v = _mm_min_ps(_mm_max_ps(v, zero), one);  // max gives its second operand for a NaN
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half));
    };
    __m128i const a = _mm_packs_epi32(quantise(_mm_loadu_ps(s)), quantise(_mm_loadu_ps(s + 4)));
    __m128i const b = _mm_packs_epi32(quantise(_mm_loadu_ps(s + 8)), quantise(_mm_loadu_ps(s + 12)));
    __m128i const order = _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(_mm_packus_epi16(a, b), order));
}
#endif

#if defined(__x86_64__)
// floatsToBytes on eight pixels: the same operations lane for lane, the tile written with stores
// that bypass the cache when `Stream`.
template <bool Premultiply>
__attribute__((target("avx2"), always_inline)) inline __m256i quantise8(__m256 v) {
    if constexpr (Premultiply) v = _mm256_blend_ps(_mm256_mul_ps(v, _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3))), v, 0x88);
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));  // max gives its second operand for a NaN
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// The row's whole groups of eight pixels; returns how many pixels it did.
template <bool Premultiply, bool Stream>
__attribute__((target("avx2"))) int exportBytesAvx2(float const* src, std::uint8_t* dst, int width) {
    // The packs work within each half: pixels come out 0 2 4 6 | 1 3 5 7 and are put back in order.
    __m256i const order = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                           11, 8, 9, 10, 15, 12, 13, 14);
    __m256i const pixels = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= width; x += 8, src += 32, dst += 32) {
        __m256i const a = _mm256_packs_epi32(quantise8<Premultiply>(_mm256_loadu_ps(src)), quantise8<Premultiply>(_mm256_loadu_ps(src + 8)));
        __m256i const b = _mm256_packs_epi32(quantise8<Premultiply>(_mm256_loadu_ps(src + 16)),
                                               quantise8<Premultiply>(_mm256_loadu_ps(src + 24)));
        __m256i const bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(a, b), order), pixels);
        if constexpr (Stream) _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), bytes);
        else _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
    }
    if constexpr (Stream) _mm_sfence();
    return x;
}
#endif

template <bool Premultiply>
void exportBytes(float const* src, std::uint8_t* dst, int width, bool stream) {
    int x = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        x = stream && reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 ? exportBytesAvx2<Premultiply, true>(src, dst, width)
                                                                       : exportBytesAvx2<Premultiply, false>(src, dst, width);
        src += 4 * x, dst += 4 * x;
    }
#endif
#if defined(__SSE4_1__)
    for (; x + 4 <= width; x += 4, src += 16, dst += 16) floatsToBytes<Premultiply>(src, dst);
#endif
    for (; x < width; ++x, src += 4, dst += 4) {
        float r = src[0], g = src[1], b = src[2];
        float const a = src[3];
        if constexpr (Premultiply) r *= a, g *= a, b *= a;
        dst[0] = fxx::pixel::q8(a);
        dst[1] = fxx::pixel::q8(r);
        dst[2] = fxx::pixel::q8(g);
        dst[3] = fxx::pixel::q8(b);
    }
}

// A pixel's colour multiplied by its alpha; a zero alpha gives zero colour.
inline void premultiplied(float const* s, float* p) {
    float const a = s[3];
    if (a == 0.0f) p[0] = p[1] = p[2] = 0.0f;
    else p[0] = s[0] * a, p[1] = s[1] * a, p[2] = s[2] * a;
    p[3] = a;
}

void exportHalf(float const* src, std::uint8_t* dst, int width, bool premultiply) {
    auto* h = reinterpret_cast<Imath::half*>(dst);
    for (int x = 0; x < width; ++x, src += 4, h += 4) {
        float p[4] = {src[0], src[1], src[2], src[3]};
        if (premultiply) premultiplied(src, p);
        for (int c = 0; c < 4; ++c) h[c] = Imath::half(p[c]);
    }
}

void exportFloat(float const* src, std::uint8_t* dst, int width, bool premultiply) {
    if (!premultiply) {
        std::memcpy(dst, src, std::size_t(width) * 16);
        return;
    }
    auto* f = reinterpret_cast<float*>(dst);
    int x = 0;
#if defined(__SSE4_1__)
    // premultiplied a pixel a register: the same products, the colour cleared where alpha is 0
    // (either zero) rather than multiplied by it, so an infinite or NaN colour gives 0 there too.
    __m128 const zero = _mm_setzero_ps();
    for (; x < width; ++x, src += 4, f += 4) {
        __m128 const v = _mm_loadu_ps(src), a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
        __m128 const colour = _mm_andnot_ps(_mm_cmpeq_ps(a, zero), _mm_mul_ps(v, a));
        _mm_storeu_ps(f, _mm_blend_ps(colour, v, 8));
    }
#endif
    for (; x < width; ++x, src += 4, f += 4) premultiplied(src, f);
}

// One row into the tile in its format; `stream` writes 8-bit bytes past the cache.
void exportRow(float const* src, std::uint8_t* dst, Image::Format format, int width, bool premultiply, bool stream) {
    switch (format) {
    case Image::kFormat_UInt8:
        if (premultiply) exportBytes<true>(src, dst, width, stream);
        else exportBytes<false>(src, dst, width, stream);
        break;
    case Image::kFormat_Half: exportHalf(src, dst, width, premultiply); break;
    default: exportFloat(src, dst, width, premultiply); break;
    }
}

}  // namespace

void writeTile(Image const& result, Image& tile, fxx::Box const& box, bool premultiply, bool flip) {
    int const width = box.width();
    bool const stream = streams(std::size_t(std::max(width, 0)) * std::size_t(std::max(box.height(), 0)) * 16);
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* src =
            result.row<float>(flip ? box.y0 + box.y1 - 1 - y : y) + std::ptrdiff_t(box.x0 - result.dod.x0) * 4;
        exportRow(src, tile.pixel(box.x0, y), tile.format, width, premultiply, stream);
    });
}

void premultiplyTile(Image& tile, fxx::Box const& box) {
    if (tile.format != Image::kFormat_Float) return;
    int const width = box.width();
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        // Each pixel is read whole before its own four floats are written.
        auto* const row = reinterpret_cast<float*>(tile.pixel(box.x0, y));
        exportFloat(row, reinterpret_cast<std::uint8_t*>(row), width, true);
    });
}

void writeTileRow(float const* row, Image& tile, int x0, int width, int y, bool premultiply) {
    // A row the caller has just made is in the cache: written through it.
    exportRow(row, tile.pixel(x0, y), tile.format, width, premultiply, false);
}

void readTileRow(Image const& tile, int x0, int width, int y, float* to) {
    std::uint8_t const* src = tile.pixel(x0, y);
    switch (tile.format) {
    case Image::kFormat_UInt8: importBytes(src, to, width, false); break;
    case Image::kFormat_Half: {
        auto const* h = reinterpret_cast<Imath::half const*>(src);
        for (int x = 0; x < width * 4; ++x) to[x] = float(h[x]);
        break;
    }
    default: std::memcpy(to, src, std::size_t(width) * 16); break;
    }
}

ImagePtr tileRows(Image const& tile, int y0, int y1, bool flip) {
    fxx::Box const box = tile.dod;
    if (y0 < box.y0 || y1 > box.y1 || y0 > y1 || !tile.data) return nullptr;
    std::ptrdiff_t const first = flip ? box.y1 - y1 : y0 - box.y0;
    Image::Descriptor d = tile.descriptor();
    d.dod = fxx::Box(box.x0, y0, box.x1, y1);
    return ImagePtr(new Image(d, tile.data + first * tile.rowBytes, tile.rowBytes));
}

namespace {
std::atomic<RowBands> gRowBands{RowBands{}};
}  // namespace

RowBands rowBands() { return gRowBands.load(); }
RowBands setRowBands(RowBands bands) { return gRowBands.exchange(bands); }

namespace {
std::atomic<bool> gGraphRows{true};
}  // namespace

bool graphRows() { return gGraphRows.load(); }
bool setGraphRows(bool rows) { return gGraphRows.exchange(rows); }

int bandRows(RowBands const& bands, int width) {
    if (bands.rows != 0) return std::max(bands.rows, 0);
    // A band's float pictures (its input, its output and what the operator makes between them,
    // 16 bytes a pixel each) within the L2 of the core that renders it: about a quarter of a
    // megabyte each (four rows of a 4K frame). Bands of 4 to 32 rows measured 9 to 11 ms for
    // Black and White at 4K, 64 rows 14 ms, the whole tile 16 ms.
    constexpr std::size_t kBandBytes = std::size_t(1) << 18;
    std::size_t const rowBytes = std::size_t(std::max(width, 1)) * 16;
    return int(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, 256));
}

bool handTileOn(Image const& source, Image& destination) {
    fxx::Box const box = destination.dod, from = source.dod;
    if (source.format != destination.format || source.pixelBytes != destination.pixelBytes || box.isEmpty() ||
        box.x0 < from.x0 || box.y0 < from.y0 || box.x1 > from.x1 || box.y1 > from.y1)
        return false;
    std::size_t const bytes = std::size_t(box.width()) * std::size_t(destination.pixelBytes);
    std::ptrdiff_t const column = std::ptrdiff_t(box.x0 - from.x0) * source.pixelBytes;
    // Frame row r is memory row y1 - 1 - r of either tile.
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int r) {
        std::uint8_t const* src = source.data + std::ptrdiff_t(from.y1 - 1 - r) * source.rowBytes + column;
        std::memcpy(destination.data + std::ptrdiff_t(box.y1 - 1 - r) * destination.rowBytes, src, bytes);
    });
    return true;
}

}  // namespace FxxPlug4
