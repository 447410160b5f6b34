#pragma once
// fxservice --render: an effect rendered through the headless host on image files (or on the test
// card) into image files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/HeadlessHost.h"

namespace fxservice {

struct RenderOptions {
    std::string effect;
    std::vector<std::string> inputs;       // one file: a still; several: one frame each
    std::string output;                    // a path, or a pattern with one %d / %0Nd for frames
    std::vector<std::string> assignments;  // ID=VALUE
    std::optional<double> seconds;         // --time
    std::optional<std::int64_t> frame;     // --frame
    std::optional<std::string> frames;     // --frames A-B
    std::string rate = "25";               // N or N/D frames per second
    std::string engine;                    // "", "cpu" or "opencl"
    std::string tile;                      // "", "N" or "WxH": the host renders in tiles of that size
};

// Renders every frame asked for and writes it; 0, or 1 after one line on standard error.
int render(fxx::headless::Host& host, RenderOptions const& options);

// The file of one frame: the pattern with its number, else the path with ".NNNN" before the
// extension when several frames are written, else the path itself. Empty for a pattern that is
// not one %d or %0Nd.
std::string framePath(std::string const& output, std::int64_t frame, bool several);

}  // namespace fxservice
