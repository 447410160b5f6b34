#pragma once
// Renders "audioVis" the way a parent does, with the host's answer to its audio request given as
// the buffer of its input "audio"; shared by the CPU and OpenCL tests.
#include <vector>

#include "core/Audio.h"
#include "core/Value.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx {
class ResourceManager;
}

namespace fxx::audiovis::test {

// One channel of `seconds` at 44,100 Hz: a sum of sines (frequency, amplitude).
boost::intrusive_ptr<Audio> tones(double seconds, std::vector<std::pair<double, double>> const& parts);

// The frame `frame` (25 per second) of the effect over `source`, with the values set, on the
// engine; the output in host memory as float RGBA.
boost::intrusive_ptr<Image> renderVis(ValueMap const& values, boost::intrusive_ptr<Audio> const& answer,
                                      boost::intrusive_ptr<Image> const& source, Engine& engine, double frame = 10,
                                      ResourceManager const* resources = nullptr);

}  // namespace fxx::audiovis::test
