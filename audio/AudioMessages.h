#pragma once
// The texts of an audio answer's status codes (core/Audio.h), as the effects draw them inside the
// frame in the text operator's markup ("<ls=1.0>" line spacing, "<i>" italics): 1 no file chosen,
// 2 no audio layer chosen, 3 the file not at the path named, 4 found neither there nor in the
// watch folder. The path and the watch folder go in as they are; any other code has no text.
#include <cstdint>

#include "core/String.h"

namespace fxx {

String audioStatusMessage(std::int32_t status, String const& path, String const& watchFolder);

}  // namespace fxx
