/*
 * Keeps a tile's pixel transform and its cached inverse in step.
 */
#include "platform/fxplug/FxImageTile.h"

void FxImageTile::setPixelTransform(std::optional<FxMatrix44> transform) {
    pixelTransform_ = std::move(transform);
    inversePixelTransform_ = pixelTransform_ ? pixelTransform_->inverse() : std::nullopt;
}
