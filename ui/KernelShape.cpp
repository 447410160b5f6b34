#include "ui/KernelShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

namespace fxx {

boost::intrusive_ptr<Image> blankKernel(Point2D half) {
    int const w = 2 * int(std::ceil(half.x)) + 1, h = 2 * int(std::ceil(half.y)) + 1;
    boost::intrusive_ptr<Image> const kernel(new Image(w, h, Image::kFormat_UInt8, Image::kChannelMask_A));
    for (int y = 0; y < h; ++y) std::fill_n(kernel->row<std::uint8_t>(y), w, std::uint8_t(0));
    return kernel;
}

void drawKernelShape(Image& kernel, ZPath const& path, Point2D half, float degrees) {
    int const w = kernel.dodWidth(), h = kernel.dod.height();
    // Turned, then scaled, then moved to the middle: row vectors, so the left factor acts first.
    ZMatrix rotation, scaling, translation;
    rotation.SetRotation(degrees * 3.1415927f / 180.0f);
    scaling.SetScaling(ZPoint{half.x, half.y});
    translation.SetTranslation(ZPoint{float(w) * 0.5f, float(h) * 0.5f});
    ZMatrix const placed = rotation * (scaling * translation);
    ZRenderer renderer;
    renderer.SetMaskBuffer(ZRenderer::Buffer{kernel.data, std::uint32_t(w), std::uint32_t(h), kernel.rowBytes, 1, 1, 1});
    renderer.renderToMask = true;
    ZColorStencil white(Pixel32{255, 255, 255, 255});
    renderer.DrawPath(path, &placed, &white, 0);
}

bool coversAny(Image const& kernel) {
    for (int y = kernel.dod.y0; y < kernel.dod.y1; ++y) {
        std::uint8_t const* row = kernel.row<std::uint8_t const>(y);
        if (std::any_of(row, row + kernel.dodWidth(), [](std::uint8_t c) { return c != 0; })) return true;
    }
    return false;
}

}  // namespace fxx
