#pragma once
// The default frame fxservice renders when no image file is given: a test card made in code, so
// the program carries it without a file.
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// Colour bars over the top two thirds (75 % white, yellow, cyan, green, magenta, red, blue), a
// grey ramp from black to white below them, and a black and white checker strip along the bottom;
// opaque. A frame surface of the tile format (see FramePixels.h).
IOSurfaceRef testCard(OSType format, int width = 640, int height = 360);

}  // namespace fxservice
