#pragma once
// The blend modes of the compositing operators, in their menu's order (stored values are these
// positions). A header of its own so that the public headers of typed children can name them.

namespace fxx::kit {

enum class BlendMode {
    None, Normal, Lighten, Darken, Multiply, Screen, Difference, Lighter, Darker, ScaleMultiply, ScaleScreen,
    DifferenceX2, DifferenceX4, Add, Subtract, Overlay, SoftLight, HardLight, Hue, Saturation, Color, Lightness,
    Under, Stencil,
};

}  // namespace fxx::kit
