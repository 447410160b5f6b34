#pragma once
// The CPU pictures the motion blur makes from a flow (float RGBA; red and green the motion in
// pixels): the UV map, the speed map and the colour-coded flow, which overwrite the flow in place,
// and the motion-blur warp, which averages samples of the input along each pixel's motion over the
// shutter interval. All work over the flow's data box in row bands.
#include <string>

#include "core/Export.h"
#include "core/Intrusive.h"
#include "image/Image.h"
#include "imaging/EdgeMode.h"

namespace fxx {
class Engine;
}

namespace fxx::motionblur {

using ImagePtr = boost::intrusive_ptr<Image>;

// The motion left after low-motion suppression: its length shortened by `suppress`, never below 0.
struct Motion {
    float x, y;
};
FXX_EXPORT Motion suppressed(float x, float y, float suppress);

// red = (x / s + 1) / 2, green = (1 - y / s) / 2 with s = flow width / 1920 x maxDisplace,
// clamped to 0..1 when asked; blue 0, alpha 1.
FXX_EXPORT void renderUvMap(Image& flow, float maxDisplace, bool clamp);
// Grey (v, v, v, 1), v = suppressed speed x speedScale / flow height.
FXX_EXPORT void renderSpeedMap(Image& flow, float speedScale, float suppressLowMotion);
// Hue = direction, saturation = speed x 100 / flow height (a motion of one percent of the height
// is fully saturated), value 1, as RGB with alpha 1.
FXX_EXPORT void renderColorizedFlow(Image& flow);

struct WarpSettings {
    int samples = 24;       // n, at least 1
    float shutter = 0.5f;   // t: the part of the motion covered, in frames
    float phase = 0;        // where the interval starts, in motions
    float bias = 0;         // shift of the interval, in interval lengths
    float sign = -1;        // -1 for the flow towards the next frame, +1 towards the previous
    float suppressLowMotion = 0;
    bool limitMotion = false;
    float maxMotion = 50;   // per component, after suppression
    EdgeMode edgeMode = EdgeMode::Reflect;
};

// output (the flow's descriptor) = for every pixel P of the flow's data box within the output's, the mean of n
// bilinear samples of the input at start + d i / (n - 1), start = P + s m (phase + t bias),
// d = s m t, m the suppressed (and limited) motion at P, each neighbour read under the edge mode
// over the input's data box. One sample takes the start alone. The input is float RGBA. A pixel of the
// input's box whose samples all lie within 1/4096 pixel of it is copied (the mean they make).
// Consecutive samples of a short path that fall in one texel are read once with their weights
// summed (the same mean to float rounding).
// Eight pixels at a time where the processor has AVX2, the same bits as one at a time.
FXX_EXPORT void warp(Image const& input, Image const& flow, Image& output, WarpSettings const& s);
// The same warp one pixel at a time: what processors without AVX2 run, and the reference of the
// eight-at-a-time path.
FXX_EXPORT void warpOnePixelAtATime(Image const& input, Image const& flow, Image& output, WarpSettings const& s);
// Whether every pixel of the flow's box is copied by the warp (still, within the input's box).
FXX_EXPORT bool stillEverywhere(Image const& input, Image const& flow, WarpSettings const& s);

// Arrows of the motion on a grid of about 2 x density cells across, drawn in `color` on transparent
// black with a two-cell-pixel soft edge: each pixel takes the nearest of the four surrounding cells'
// arrows, the motion sampled at the cell's centre (suppressed, in cell widths, times
// speedScale / 10), a disc at the cell centre with a shaft along the motion. V covers the flow's
// data box.
FXX_EXPORT void renderVectorShapes(Image const& flow, Image& vectors, float speedScale, float suppressLowMotion,
                                   Pixel const& color, float density);

// A UV-map layer as a flow: motion = (2 x red - 1, 2 x green - 1) x width / 1920 x maxDisplace,
// the vertical part negated when invertY; blue 0, alpha 0. The flow is float RGBA over the
// source's data box; the source float RGBA (RGB reads alpha 1, unused).
FXX_EXPORT void uvExtract(Image const& source, Image& flow, float maxDisplace, bool invertY);

// One flow from a forward and a reverse one: (forward - reverse) / 2, blue 0, alpha 1, over the
// forward flow's data box (the reverse flow read at the same positions, transparent outside its
// own box).
FXX_EXPORT void premixFlows(Image const& forward, Image const& reverse, Image& output);

// The shutter in frames from the "Shutter Angle" in degrees: the angle in turns up to two turns,
// growing quadratically beyond ((a - 1)^2 + 1, so 1800 degrees gives 17).
FXX_EXPORT float shutterTurns(float angleDegrees);

// The start of the shutter interval in motions: "Shutter Phase" / 360, except at the clip's end
// frames where the frame is paired with its other neighbour (flowMode 2 = towards the next frame
// at the last frame, 3 = towards the previous frame at frame 0): there -angle / 360.
FXX_EXPORT float shutterPhaseFraction(float phaseDegrees, float angleDegrees, int flowMode, double time,
                                      double duration);

// "input_12.000000": an input's identifier and a time, as the frame cache keys them.
FXX_EXPORT std::string makeTimeKey(std::string const& id, double time);

// What a learned flow is measured from, and so what keys it in the flow store: the two frames
// (their numbers and the fingerprints of their pictures: a flow follows its neighbour's content as
// much as its own), the render size, the model and the deinterlace mode.
struct FlowSource {
    long frame = 0, other = 0;
    int width = 0, height = 0;
    std::string fingerprint, otherFingerprint;
    int modelNum = 0;
    int deInterlace = 0;
};
// The flow store's key: frame "_" other frame "_" render width "_" height "_" fingerprint "_"
// other fingerprint "_" model "_" deinterlace mode "_". Empty when a fingerprint is missing (a
// picture that could not be read): such a flow is computed afresh and not kept.
FXX_EXPORT std::string flowCacheKey(FlowSource const& s);

// The same on either engine: the "flow" program's kernels on OpenCL (a new image), the host rows
// on the CPU. The pictures rewrite a float RGBA host flow in place and return it (other layouts
// are converted first); pictures of any layout are read as float RGBA. On OpenCL "Limit Max
// Motion" clamps the motion before the low-motion suppression, on the CPU after it, so the two
// differ where both apply.
FXX_EXPORT ImagePtr uvMapOn(Engine& engine, ImagePtr const& flow, float maxDisplace, bool clamp);
FXX_EXPORT ImagePtr speedMapOn(Engine& engine, ImagePtr const& flow, float speedScale, float suppressLowMotion);
FXX_EXPORT ImagePtr colorizedFlowOn(Engine& engine, ImagePtr const& flow);
FXX_EXPORT ImagePtr uvExtractOn(Engine& engine, ImagePtr const& source, float maxDisplace, bool invertY);
FXX_EXPORT ImagePtr premixOn(Engine& engine, ImagePtr const& forward, ImagePtr const& reverse);
// A learned raw flow (two float channels per pixel, or four) as a flow: (x, y, 0, 1) over its data
// box.
FXX_EXPORT ImagePtr fourChannelFlowOn(Engine& engine, ImagePtr const& raw);
FXX_EXPORT ImagePtr vectorShapesOn(Engine& engine, ImagePtr const& flow, float speedScale, float suppressLowMotion,
                                    Pixel const& color, float density);
// The warp over the flow's box; on the CPU only over its part within `region` where one is given
// (a pixel's samples read the input alone, so a tile of the warp is that tile of the whole warp),
// on OpenCL over the whole box. With `overFlow`, for a caller that reads the flow no more, the CPU
// writes the warp over a float RGBA flow when the warp covers its whole box (and returns it), or,
// when no pixel moves and the input is float RGBA over that box, returns the input itself.
FXX_EXPORT ImagePtr warpOn(Engine& engine, ImagePtr const& input, ImagePtr const& flow, WarpSettings const& s,
                           Box const* region = nullptr, bool overFlow = false);

}  // namespace fxx::motionblur
