/*
 * Keeps decoded images within a byte budget and makes smaller copies on demand. get looks through
 * the entries of a name for a match, else resamples a larger one through the current scaler and
 * passes the copy to store, which insert also uses. store evicts until the new entry fits and
 * keeps the byte total in step with the map. One mutex guards the map, the hit counts and the
 * totals; it stays locked while a copy is being scaled.
 */
#include "image/TextureCache.h"

#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/Parallel.h"
#include "core/UUID.h"
#include "image/ImageAllocator.h"
#include "image/PixelCodec.h"

namespace fxx {

namespace {

// Shared by all caches in the process. Null stands for the built-in bilinear function, which
// scaler() substitutes.
std::atomic<TextureCache::ScaleFunction> installedScaler{nullptr};

using pixel::Codec;

// T is the stored sample type and N the number of interleaved channels. Each row writes only its
// own output pixels, so rows can be processed independently.
template <class T, int N>
void bilinearRows(Image const& src, Image& dst, Box const& box, Point2D const& scale, Point2D const& offset) {
    Box const& sb = src.dod;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        // Destination coordinates map to the source as (y + offset) * scale. With offset 0 and
        // scale 1.5, row 3 gives v = 4.5, so rows 4 and 5 each weigh one half.
        float v = (float(y) + offset.y) * scale.y;
        float fj = std::floor(v);
        float fy = v - fj;
        // Clamp in float first: far positions must not overflow the integer conversion.
        int j0 = int(std::clamp(fj, float(sb.y0), float(sb.y1 - 1)));
        // At the last row both taps clamp to the same row: in a box of rows 0 to 7, v = 7.5 reads
        // row 7 twice, which extends the edge instead of reading past it.
        int j1 = int(std::clamp(fj + 1.0f, float(sb.y0), float(sb.y1 - 1)));
        T const* r0 = src.row<T const>(j0);
        T const* r1 = src.row<T const>(j1);
        T* out = reinterpret_cast<T*>(dst.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, out += N) {
            float u = (float(x) + offset.x) * scale.x;
            float fi = std::floor(u);
            float fx = u - fi;
            // The clamp works in image coordinates; subtracting sb.x0 then gives an index into the
            // row, whose first stored pixel is column sb.x0.
            int i0 = int(std::clamp(fi, float(sb.x0), float(sb.x1 - 1))) - sb.x0;
            int i1 = int(std::clamp(fi + 1.0f, float(sb.x0), float(sb.x1 - 1))) - sb.x0;
            // The four weights add up to 1, so a flat area keeps its value. The first digit names
            // the column tap, the second the row tap.
            float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            for (int c = 0; c < N; ++c) {
                float s = w00 * Codec<T>::in(r0[i0 * N + c]) + w10 * Codec<T>::in(r0[i1 * N + c]) +
                          w01 * Codec<T>::in(r1[i0 * N + c]) + w11 * Codec<T>::in(r1[i1 * N + c]);
                out[c] = Codec<T>::out(s);
            }
        }
    });
}

// Turns the run-time format into a compile-time sample type, so the pixel loop itself has no
// format branch.
template <int N>
void bilinearFormat(Image const& src, Image& dst, Box const& box, Point2D const& scale, Point2D const& offset) {
    switch (src.format) {
    case Image::kFormat_UInt8: bilinearRows<std::uint8_t, N>(src, dst, box, scale, offset); break;
    case Image::kFormat_UInt16: bilinearRows<std::uint16_t, N>(src, dst, box, scale, offset); break;
    case Image::kFormat_Float: bilinearRows<float, N>(src, dst, box, scale, offset); break;
    case Image::kFormat_Half: bilinearRows<Imath::half, N>(src, dst, box, scale, offset); break;
    }
}

}  // namespace

void TextureCache::setScaler(ScaleFunction scaler) noexcept { installedScaler.store(scaler); }

TextureCache::ScaleFunction TextureCache::scaler() noexcept {
    // Loaded once into a local, so the pointer tested for null is the one returned even if
    // setScaler runs in between.
    ScaleFunction f = installedScaler.load();
    return f ? f : &TextureCache::bilinear;
}

void TextureCache::bilinear(Image const& src, Image& dst, Box const& box, Point2D const& scale, Point2D const& offset) {
    // Both images are later read and written as the same T and N, so a differing format or mask
    // would misread the pixels. The destination is left untouched.
    if (!src.data || !dst.data || src.format != dst.format || src.channelMask != dst.channelMask) return;
    // An empty source box would give std::clamp an upper bound below its lower one, which is
    // undefined.
    if (src.dod.isEmpty()) return;
    // Clipping to the destination's data box keeps the row loop from writing outside its pixels.
    Box b = box.intersect(dst.dod);
    if (b.isEmpty()) return;
    int channels = Image::channelCount(src.channelMask);
    if (channels == 4)
        bilinearFormat<4>(src, dst, b, scale, offset);
    else if (src.channelMask == Image::kChannelMask_A)
        bilinearFormat<1>(src, dst, b, scale, offset);
}

// The allocator is held as a plain pointer and never deleted here, so it must stay alive while get
// can make copies.
TextureCache::TextureCache(ImageAllocator* allocator, std::uint64_t maxSize)
    : state_{allocator, {}, maxSize == 0 ? kDefaultMaxSize : maxSize, 0, {}} {}

TextureCache::~TextureCache() = default;

boost::intrusive_ptr<Image> TextureCache::get(String const& name, Size const& size, Image::ChannelMask mask) const {
    Mutex::ScopedLock lock(state_.mutex);
    // Entries of one name come in insertion order, so the earliest match wins and the earliest
    // large enough entry becomes the candidate, not the closest in size.
    auto [first, last] = state_.entries.equal_range(name);
    Image* candidate = nullptr;
    for (auto it = first; it != last; ++it) {
        Entry& e = it->second;
        if (e.mask != mask) continue;
        // Either size may match: a 512 x 512 image stored for a 1024 x 1024 request answers
        // requests for both sizes.
        if (e.size == size || e.image->size == size) {
            ++e.hits;
            return e.image;
        }
        if (!candidate && e.image->size.width >= size.width && e.image->size.height >= size.height)
            candidate = e.image.get();
    }
    if (!candidate) return {};
    // Takes a reference before store runs, since its eviction may erase the entry that held the
    // candidate.
    boost::intrusive_ptr<Image> result(candidate);
    // A 0 x 0 request accepts any size, so the candidate is returned unscaled and stored again
    // under 0 x 0.
    if (size.width != 0 || size.height != 0) {
        Size fit = candidate->size.scale(size, Size::kKeepAspectRatio);
        Image::Descriptor d{fit, candidate->format, candidate->channelMask,
                            Image::alphaFor(candidate->channelMask, candidate->alphaType),
                            Box(0, 0, fit.width, fit.height)};
        boost::intrusive_ptr<Image> scaled;
        if (state_.allocator) scaled = state_.allocator->create(d, Image::kType_Engine);
        if (!scaled || !scaled->data) scaled = new Image(d);  // the copy must live in host memory
        // Source pixels per destination pixel: 512 scaled to 256 gives 2, so destination column 10
        // samples source column 20.
        Point2D scale{float(candidate->size.width) / float(fit.width), float(candidate->size.height) / float(fit.height)};
        scaler()(*candidate, *scaled, scaled->dod, scale, Point2D{0, 0});
        result = scaled;
    }
    // Stored under the requested size, not the fitted one, so repeating the request matches
    // directly. The lock is already held, hence store and not insert.
    return store(result, name, size, mask);
}

boost::intrusive_ptr<Image> TextureCache::store(boost::intrusive_ptr<Image> const& image, String const& name,
                                                Size const& size, Image::ChannelMask mask) const {
    // rowBytes may be negative, so its magnitude is used; a negative value converted to unsigned
    // would become a huge size.
    std::uint64_t bytes = std::uint64_t(image->rowBytes < 0 ? -std::int64_t(image->rowBytes) : image->rowBytes) *
                          std::uint64_t(image->dodHeight());
    Map& entries = state_.entries;
    // Stops when the image fits or the map is empty, so an image larger than the whole limit
    // clears the cache and is still stored.
    while (!entries.empty() && state_.inUseSize + bytes > state_.maxSize) {
        auto victim = entries.begin();
        // The strict comparison leaves ties to the first entry in name order: hits of 5, 2, 2
        // evict the second. Erasing drops only the cache's reference, so images held by callers
        // survive.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.hits < victim->second.hits) victim = it;
        state_.inUseSize -= victim->second.bytes;
        entries.erase(victim);
    }
    // An entry with the same name, size and mask is not replaced; the new one goes behind it and
    // get keeps finding the older one. The count starts at 1.
    entries.emplace(name, Entry{image, size, mask, bytes, 1});
    state_.inUseSize += bytes;
    return image;
}

boost::intrusive_ptr<Image> TextureCache::insert(boost::intrusive_ptr<Image> const& image, String const& name,
                                                 Size const& size, Image::ChannelMask mask) {
    // A null image passes through uncached; store reads the image's fields and needs a real one.
    if (!image) return image;
    Mutex::ScopedLock lock(state_.mutex);
    return store(image, name, size, mask);
}

void TextureCache::remove(String const& name) {
    Mutex::ScopedLock lock(state_.mutex);
    auto [first, last] = state_.entries.equal_range(name);
    // The bytes are subtracted while the entries still exist. An unknown name gives an empty range
    // and changes nothing.
    for (auto it = first; it != last; ++it) state_.inUseSize -= it->second.bytes;
    state_.entries.erase(first, last);
}

void TextureCache::clear() {
    Mutex::ScopedLock lock(state_.mutex);
    state_.entries.clear();
    state_.inUseSize = 0;
}

void TextureCache::setMaxSize(std::uint64_t maxSize) {
    Mutex::ScopedLock lock(state_.mutex);
    // Any real change of limit empties the cache, even an increase; setting the current limit
    // again keeps the entries.
    if (maxSize == state_.maxSize) return;
    state_.entries.clear();
    state_.inUseSize = 0;
    state_.maxSize = maxSize;
}

std::uint64_t TextureCache::maxSize() const {
    Mutex::ScopedLock lock(state_.mutex);
    return state_.maxSize;
}

std::uint64_t TextureCache::inUseSize() const {
    Mutex::ScopedLock lock(state_.mutex);
    return state_.inUseSize;
}

void TextureCache::test() {
    // The limit is 25 MiB and each 512 x 512 float alpha image holds 1 MiB of pixels, so the 32
    // full-size inserts must evict.
    TextureCache cache(nullptr, 26214400);
    Image::ChannelMask const none = Image::ChannelMask(0);
    Size const big{1024, 1024};
    cache.insert(new Image(512, 512, Image::kFormat_Float, Image::kChannelMask_A), String("image1"), big, none);
    cache.insert(new Image(512, 512, Image::kFormat_Float, Image::kChannelMask_A), String("image2"), big, none);
    for (int i = 0; i < 3; ++i) cache.get(String("image1"), big, none);
    cache.get(String("image1"), Size{512, 512}, none);
    // No entry is 256 x 256 yet, so this makes a scaled copy with its own count of 1, while the
    // full image1 stands at 5 hits and outlasts the rest.
    cache.get(String("image1"), Size{256, 256}, none);
    for (int i = 0; i < 2; ++i) cache.get(String("image2"), Size{256, 256}, none);
    StringList names{String("image1"), String("image2")};
    for (int i = 0; i < 30; ++i) {
        String name = UUID::make().toString();
        names.push_back(name);
        cache.insert(new Image(512, 512, Image::kFormat_Float, Image::kChannelMask_A), name, big, none);
        cache.get(name, big, none);
    }
    // Some of these names have been evicted by now; removing them is a no-op.
    for (String const& name : names) cache.remove(name);
}

}  // namespace fxx
