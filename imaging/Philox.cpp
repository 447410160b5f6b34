#include "imaging/Philox.h"

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/OclEngine.h"

namespace fxx {

void philoxWhiteNoise(Image& image, Box const& box, std::uint32_t seed, Point const& centre) {
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_Float ||
        Image::channelCount(image.channelMask) != 1)
        throw Exception("philoxWhiteNoise: the image must be a one-channel float host image");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* out = reinterpret_cast<float*>(image.pixel(b.x0, y));
        std::uint32_t const rowSeed = seed + (std::uint32_t(y) - std::uint32_t(centre.y)) * 16384u;
        std::uint32_t pixelSeed = rowSeed + (std::uint32_t(b.x0) - std::uint32_t(centre.x));
        for (int x = b.x0; x < b.x1; ++x, ++pixelSeed) out[x - b.x0] = PhiloxRandFloat(pixelSeed);
    });
}

void oclPhiloxWhiteNoise(Engine& engine, Image& image, Box const& box, std::uint32_t seed, Point const& centre) {
    OclEngine::KernelPtr kernel = OclEngine::getKernel(engine, ID("philoxRand.generateWhiteNoiseImage"));
    if (!kernel)
        throw ocl::Exception(CL_INVALID_KERNEL_NAME,
                             "oclPhiloxWhiteNoise: kernel philoxRand.generateWhiteNoiseImage is not available");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;
    ocl::runKernel(*kernel, b, image, seed, cl_uint2{{std::uint32_t(centre.x), std::uint32_t(centre.y)}});
}

}  // namespace fxx
