// fuzz-links: fxx_image fxx_core
// fuzz-sources: effects/filmlook/GrungeDecals.cpp
// The film grunge's decal atlas comes from the resource folder: whatever its bytes (a container, a
// plain picture, another layout, fewer rows than the tiles reach), the effect either accepts it
// whole or places no decal, and stamping decals from it never reads outside its pixels. The first
// byte picks the file name (container or plain) and seeds the decals' draws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ResourceProvider.h"
#include "effects/filmlook/GrungeDecals.h"
#include "image/ImageFile.h"
#include "image/ResourceManager.h"

using namespace fxx;

namespace {

class Bytes : public ResourceProvider {
public:
    StringBuffer load(char const*) const override { return data; }
    StringBuffer data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = (ImageFile::setMaxPixels(1u << 20), true);
    (void)limited;
    if (size < 1) return 0;
    Bytes provider;
    provider.data = StringBuffer(data + 1, size - 1);
    ResourceManager manager(provider, String("/nowhere"));
    char const* const path = (data[0] & 1) ? "Grunge.fxi" : "Grunge.png";
    grunge::TextureList list;
    list.atlas = manager.loadImage(String(path), grunge::kAtlasSize, Image::kChannelMask_A);
    bool const usable = grunge::atlasProblem(list.atlas.get()) == nullptr;
    if (usable && (list.atlas->dodWidth() < grunge::kAtlasSize.width || list.atlas->dodHeight() < grunge::kAtlasSize.height))
        std::abort();
    // A small frame covered by one decal of every tile, large enough to reach each tile's edges.
    Size const frame{24, 16};
    list.width = float(frame.width);
    list.height = float(frame.height);
    list.origin = data[0] >> 7;
    grunge::Random random(data[0]);
    grunge::addTextures(list, random, 26, 0, 26, Pixel{data[0] & 2 ? 1.0f : 0.0f, 0, 0, 1}, 0.05f);
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                              Box(0, 0, frame.width, frame.height)};
    boost::intrusive_ptr<Image> const in(new Image(d)), out(new Image(d));
    std::memset(in->data, 0, std::size_t(in->rowBytes) * std::size_t(frame.height));
    grunge::stampDecals(*in, list, *out, d.dod);
    if (usable)
        for (int k = 0; k < 64; ++k) grunge::sampleAtlas(*list.atlas, float(data[k % size]) * 4.0f - 8.0f, float(k * 15) - 8.0f);
    return 0;
}
