// fuzz-links: fxx_core
// fuzz-sources: effects/diffusion_lens/texture/TextureSynthesizer.cpp
// A texture library entry's model archive comes from the resource folder, where anything may lie:
// whatever its bytes (an archive or its three entries), the model loads or does not, and a
// synthesis from it gives a whole texture or none, never reading outside the bytes.
// The first byte picks archive or entries and the seed; the second the complexity.
#include <cstddef>
#include <cstdint>

#include "core/ResourceProvider.h"
#include "effects/diffusion_lens/texture/TextureSynthesizer.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    int const seed = data[0] >> 1;
    float const complexity = float(data[1] % 51) / 100.0f;
    std::uint8_t const* body = data + 2;
    std::size_t const n = size - 2;
    std::optional<texture::Model> model;
    if (data[0] & 1) {
        ZipResourceProvider const archive(body, n, nullptr);
        model = texture::loadModel(archive);
    } else {
        // Three entries cut at the thirds.
        std::size_t const a = n / 3, b = 2 * n / 3;
        model = texture::parseModel(StringBuffer(body, a), StringBuffer(body + a, b - a), StringBuffer(body + b, n - b));
    }
    if (!model) return 0;
    // A model inside the library's caps may still ask for a texture of 2^26 pixels, seconds under
    // the sanitizers: the bytes are what is fuzzed, not the synthesis's time, so large natives stop
    // here and a run cannot time out by chance.
    if (std::int64_t(model->nativeWidth) * model->nativeHeight > (std::int64_t(1) << 18) || model->tiles.size() > 4096)
        return 0;
    texture::Synthesis const s = texture::synthesize(*model, 96, 54, seed, complexity);
    if (s.texture) {
        if (s.texture->width <= 0 || s.texture->height <= 0 ||
            s.texture->pixels.size() != std::size_t(s.texture->width) * std::size_t(s.texture->height))
            __builtin_trap();
    }
    return 0;
}
