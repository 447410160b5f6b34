#pragma once
// The default frame fxservice renders when no image file is given: a test card made in code, so
// the program carries it without a file.
#include "platform/headless/HostImage.h"

namespace fxservice {

// Colour bars over the top two thirds (75 % white, yellow, cyan, green, magenta, red, blue), a
// grey ramp from black to white below them, and a black and white checker strip along the bottom;
// opaque.
fxx::headless::HostImage testCard(int width = 640, int height = 360);

}  // namespace fxservice
