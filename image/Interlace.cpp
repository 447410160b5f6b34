// Host implementations of de-interlacing (one field, rows stacked -> full-height frame) and
// re-interlacing (full-height frame -> the rows of one field). Source rows are always taken from
// inside the source's data box: a field whose data box starts below row 0 repeats its first row
// (as the device kernels' edge clamp does), and a field row without a frame row becomes zero.
#include <Imath/half.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/Parallel.h"
#include "image/Engine.h"

namespace fxx {

namespace {

using Field = FrameField;

bool isField(Field field) { return field == kField_Even || field == kField_Odd; }

std::int64_t floorHalf(std::int64_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// d = (a + b) / 2 over n components.
template <class T>
void averageRow(T const* a, T const* b, T* d, int n) {
    for (int i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, float>)
            d[i] = 0.5f * (a[i] + b[i]);
        else if constexpr (std::is_same_v<T, Imath::half>)
            d[i] = T(0.5f * (float(a[i]) + float(b[i])));
        else
            d[i] = T((unsigned(a[i]) + unsigned(b[i]) + 1u) >> 1);
    }
}

void averageRow(Image const& src, std::uint8_t const* a, std::uint8_t const* b, std::uint8_t* d, int width) {
    int const n = width * Image::channelCount(src.channelMask);
    switch (src.format) {
    case Image::kFormat_UInt8: averageRow(a, b, d, n); break;
    case Image::kFormat_UInt16:
        averageRow(reinterpret_cast<std::uint16_t const*>(a), reinterpret_cast<std::uint16_t const*>(b),
                   reinterpret_cast<std::uint16_t*>(d), n);
        break;
    case Image::kFormat_Float:
        averageRow(reinterpret_cast<float const*>(a), reinterpret_cast<float const*>(b), reinterpret_cast<float*>(d), n);
        break;
    case Image::kFormat_Half:
        averageRow(reinterpret_cast<Imath::half const*>(a), reinterpret_cast<Imath::half const*>(b),
                   reinterpret_cast<Imath::half*>(d), n);
        break;
    }
}

}  // namespace

Engine::ImagePtr Engine::deInterlace(ImagePtr image, Field field, bool interpolate) {
    if (!image || !isField(field)) return image;
    ImagePtr src = download(image);
    if (!src || !src->data) return ImagePtr();
    Box const sd = src->dod;
    std::int64_t const bottom = sd.isEmpty() ? sd.y1 : 2 * std::int64_t(sd.y1);
    if (bottom > std::numeric_limits<std::int32_t>::max() || bottom < std::numeric_limits<std::int32_t>::min())
        return ImagePtr();  // no frame row could be addressed
    Box const rd(sd.x0, sd.y0, sd.x1, std::int32_t(bottom));
    Size size = src->size;
    if (bottom - sd.y0 > size.height)
        size.height = std::int32_t(std::min<std::int64_t>(2 * std::int64_t(size.height), std::numeric_limits<std::int32_t>::max()));
    Image::Descriptor d{size, src->format, src->channelMask, Image::alphaFor(src->channelMask, src->alphaType), rd};
    ImagePtr result = create(d, src->type);
    if (!result || !result->data || Image::boxHeight(rd) == 0 || Image::boxWidth(rd) == 0 || sd.isEmpty()) return result;

    int const parity = field - kField_Even;
    int const step = parity == 0 ? 1 : -1;
    int const width = sd.width();
    std::size_t const bytes = std::size_t(width) * std::size_t(src->pixelBytes);
    auto sourceRow = [&](std::int64_t row) { return std::clamp<std::int64_t>(row, sd.y0, sd.y1 - 1); };
    Image const& from = *src;
    Image& to = *result;
    Parallel::forEachRow(rd.y0, rd.y1, [&](int y) {
        std::int64_t const half = floorHalf(y);
        std::uint8_t const* a = from.pixel(sd.x0, int(sourceRow(half)));
        std::uint8_t* out = to.pixel(sd.x0, y);
        if (!interpolate || (y & 1) == parity) {
            std::memcpy(out, a, bytes);
        } else {
            std::uint8_t const* b = from.pixel(sd.x0, int(sourceRow(half + step)));
            averageRow(from, a, b, out, width);
        }
    });
    return result;
}

Engine::ImagePtr Engine::reInterlace(ImagePtr image, Field field) {
    if (!image || !isField(field)) return image;
    ImagePtr src = download(image);
    if (!src || !src->data) return ImagePtr();
    Box const sd = src->dod;
    Box const rd(sd.x0, sd.y0, sd.x1, sd.y1 / 2);
    Size const size{src->size.width, src->size.height / 2};
    Image::Descriptor d{size, src->format, src->channelMask, Image::alphaFor(src->channelMask, src->alphaType), rd};
    ImagePtr result = create(d, src->type);
    if (!result || !result->data || Image::boxHeight(rd) == 0 || Image::boxWidth(rd) == 0) return result;

    int const parity = field - kField_Even;
    std::size_t const bytes = std::size_t(sd.width()) * std::size_t(src->pixelBytes);
    Image const& from = *src;
    Image& to = *result;
    Parallel::forEachRow(rd.y0, rd.y1, [&](int y) {
        std::int64_t const row = 2 * std::int64_t(y) + parity;
        std::uint8_t* out = to.pixel(sd.x0, y);
        if (row >= sd.y0 && row < sd.y1)
            std::memcpy(out, from.pixel(sd.x0, int(row)), bytes);
        else
            std::memset(out, 0, bytes);
    });
    return result;
}

}  // namespace fxx
