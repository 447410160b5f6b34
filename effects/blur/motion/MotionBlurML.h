#pragma once
// What the Motion Blur ML effect ("mlMotionBlur") reads once per render, and the input context
// through which its learned optical-flow child fetches the frame pair.
#include <map>
#include <string>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "framework/OpAdapter.h"

namespace fxx {
class Engine;
class Image;
}  // namespace fxx

namespace fxx::motionblur {

// The effect's settings for one render, in the units the flow steps use.
struct MotionBlurParams {
    int outputMode = 0;   // 0 Motion Blur, 1 UV Map, 2 Colorized Flow, 3 Motion Vectors, 4 Speed Map
    int sourceMode = 0;   // 0 Image (learned flow), 1 UV Map layer
    int direction = 2;    // 0 Both, 1 Both - PreMix, 2 Forward, 3 Reverse
    int modelNum = 1;
    int samples = 24;
    float shutter = 0.5f;  // frames of motion covered (shutterTurns of the angle)
    bool limitMotion = false;
    float maxMotion = 50;
    float suppressLowMotion = 0;  // pixels at the input frame's width
    float maxDisplace = 50;
    bool clampDisplace = false;
    float smoothness = 50;
    float uvSmoothness = 0;
    bool uvInvertY = true;
    int edgeMode = 2;
    float vecDensity = 16;
    Pixel vecColor{1, 0, 0, 1};
    float speedScale = 10;
    float mix = 50;            // percent of the reverse-paired render for "Both"
    float shutterAngle = 180;  // degrees, as set
    float shutterPhase = -90;  // degrees
    float shutterBias = 0;     // percent
};

// "Limit Low Motion" is given in pixels of a 1920-wide frame.
FXX_EXPORT float suppressionAt(float limitLowMotion, int frameWidth);

// The learned child's input context: every request for "input" or "source" goes to the effect's
// own context at a remapped time (flowMode 2 pairs the frame with the next one, 3 with the previous
// one; at the clip's ends the frame is paired with the neighbour that exists), comes back
// premultiplied (unless the host works in straight alpha), fitted to the frame (transparent
// outside the layer's data) and float RGBA, and is kept for the rest of the render, so each
// (input, time) is fetched once. Parameters are the adapter's and the effect's, unchanged.
class FXX_EXPORT ExecContextML : public OpAdapter::ExecContext {
public:
    ExecContextML(OpAdapter const& adapter, Operator::InputContext const& parent);

    void prepare(ID const& input, Operator::OutputContext& out) const override;
    void eval(ID const& input, Operator::EvalContext& ctx) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    // The union of the non-empty boxes recorded for the input: (0, 0, 100, 100) for "input"
    // without any, else an empty box.
    Box recordedDod(ID const& input) const;
    // The frame a request at `time` is answered with.
    double mappedTime(double time, double duration) const;

    Operator::InputContext const* parent;
    double currentTime = 0;
    int flowMode = 2;
    Engine* engine = nullptr;
    mutable std::map<std::string, boost::intrusive_ptr<Image>> frameCache;
    mutable std::map<std::string, Box> dodCache;
};

}  // namespace fxx::motionblur
