#pragma once
// fxservice --render: an effect rendered through the headless host on image files (or on the test
// card) into image files, frame after frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/fxservice/Actions.h"
#include "outside/headless/HeadlessHost.h"

namespace fxservice {

struct RenderOptions {
    std::string effect;
    std::vector<std::string> inputs;       // one file: a still; several: one per frame; or a %04d pattern
    std::vector<std::string> layers;       // ID=FILE: an image parameter's clip, the same three ways
    std::string output;                    // a path, or a pattern with one %d / %0Nd for frames;
                                           // none: only the actions run (and --save-state)
    std::vector<std::string> moreOutputs;  // the further -o of the run: the same frames written again
    std::optional<std::string> clip;       // --clip FIRST-LAST: the input clip's extent
    std::vector<std::string> assignments;  // ID=VALUE
    ActionOptions actions;                 // what the user does before the render (Actions.h)
    std::string view;                      // the output rendered, of an effect with several
    std::optional<double> seconds;         // --time
    std::optional<std::int64_t> frame;     // --frame
    std::optional<std::string> frames;     // --frames A-B: the frames written (all of the clip without it)
    std::string rate;                      // N or N/D frames per second; "": a movie's own, else 25
    std::string engine;                    // "", "cpu" or "opencl"
    std::string tile;                      // "", "N" or "WxH": the host renders in tiles of that size
    bool tilesAtOnce = false;              // every tile of a frame rendered at the same time
    std::string depth;                     // "", "8", "16", "half" or "float"
    std::string conform = "fit";           // pictures of another size than the frame: fit, fill, stretch, none
    std::string size;                      // --size WxH: the frame's size (and a raw RGBA stream's pictures')
    std::string frameFrom;                 // --frame-from ID: the frame's size is that layer's first picture's
    std::string codec, quality;            // of movie outputs: "" the container's default
    bool noAudio = false;                  // a movie output gets no audio from a movie input
    std::string format;                    // "", "png", "y4m" or "rgba": the image streams of -i - and -o -
    bool noClobber = false;                // -n: no existing file is replaced
    bool replace = false;                  // -y: existing files are replaced (as without -n)
    bool quiet = false;                    // -q: no line per frame written, no summary
    std::string compression;               // EXR: "", "none", "zip", "piz" or "dwaa"
    std::optional<int> pngLevel;           // PNG: zlib's level 0 to 9
    // Another render of the same run (a job file) may use OpenCL: --engine cpu then renders this
    // effect on the CPU without keeping the device from starting.
    bool keepOpenCL = false;
    // The process's last render: its working memory goes as soon as its last frame is rendered,
    // while that frame is written, rather than when the process ends.
    bool last = false;
};

// Runs the actions on the effect's instance and renders every frame asked for and writes it; 0, or
// 1 after one line on standard error.
int render(fxx::headless::Host& host, RenderOptions const& options);

}  // namespace fxservice
