#pragma once
// FxxPlug4::DriverExecContext: what an effect operator sees while it is prepared and rendered. As
// its input context it delivers the effect's inputs (the host's source tile, image parameters,
// frames at other times) resized to the main input and in the engine's form, windows of audio
// files, domains of definition and parameter values at the render time. It is also the render's
// parameter context, archived over the plug-in state of the frame, so overlays and the tracker
// host read parameters through it too.
//
// PrepareContext is the execution context of the plug-in state: it has no images, and records
// which inputs the operator prepares at which frames (the input schedule).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Audio.h"
#include "framework/Operator.h"
#include "host/DriverParamContext.h"
#include "host/RenderInfo.h"
#include "image/Engine.h"

namespace FxxPlug4 {

using ImagePtr = boost::intrusive_ptr<fxx::Image>;

// The "GPU Rendering" choices.
enum Precision : std::int32_t {
    kPrecisionDefault = 0,
    kPrecisionHalf = 1,
    kPrecisionFloat = 2,
    kPrecisionDisabled = 3,
};

class DriverExecContext : public fxx::Operator::InputContext, public DriverParamContext {
public:
    using EnginePtr = boost::intrusive_ptr<fxx::Engine>;
    using AudioPtr = boost::intrusive_ptr<fxx::Audio>;

    // A render's context: parameters from the plug-in state, the input map (host identifier of an
    // image parameter -> its image) and the frames at other times.
    DriverExecContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager, xFxRenderInfo const* info,
                      ImagePtr input, unsigned long flipWord, std::int32_t precision,
                      fxx::platform::Dictionary const* state, std::map<int, ImagePtr> inputImages,
                      std::vector<FrameImage> frameImages);
    // Without state: live parameters at time zero, no images but the input given.
    DriverExecContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager, xFxRenderInfo const* info,
                      ImagePtr input, unsigned long flipWord, std::int32_t precision);
    ~DriverExecContext() override;

    // fxx::Operator::InputContext
    void prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const override;
    void eval(fxx::ID const& input, fxx::Operator::EvalContext& ctx) const override;
    // The effect's own input, made lazily, goes to its reader with this context's reference when
    // the render lets it go (letInputGo); a later read makes it again from the source tile.
    void evalOwn(fxx::ID const& input, fxx::Operator::EvalContext& ctx) const override;
    fxx::Value getParam(fxx::ID const& id, double time = fxx::kCurrentTime) const override;
    // A value is the one of the render's time at every time, unless the audio drives it.
    bool paramVaries(fxx::ID const& id) const override;
    fxx::Box getDOD(fxx::ID const& input, double time = fxx::kCurrentTime) const override;
    bool outputDodResizingEnabled() const override;

    // The image of an input (by the host identifier of the parameter that feeds it, 0 for the
    // effect's own input) at a frame, resized to the target over the box when both have an area.
    ImagePtr getImage(std::int32_t index, fxx::Size target, fxx::Box const& dod, bool optional, double time) const;
    // The image at the target size (a transition's second clip placed on a transparent canvas,
    // anything else stretched), flipped when the flip word asks, in the precision's format.
    ImagePtr resizeImage(ImagePtr image, fxx::Size size, fxx::Box const& box) const;
    // A window of the audio file an audio parameter names: the request is the evaluation
    // context's audio block (channel, start time, sample count n); the answer has 2n - 1 samples
    // of one channel. Empty without a file, without a request, for a window of no samples or a
    // frame rate that is not positive.
    AudioPtr getAudio(std::int32_t index, fxx::Operator::EvalContext const& ctx) const;

    // The effect's own input made on its first use instead of given: an operator that never reads
    // it (one that renders nothing, or hands on another picture) costs no import of the source
    // tile. `size` and `dod` are what the image will have; `load` makes it (once).
    void setLazyInput(fxx::Size size, fxx::Box const& dod, std::function<ImagePtr()> load);
    // An image parameter's picture (host identifier `index`, as the input map holds it) made on
    // its first use instead of given, as the lazy input: a render that reads that layer only band
    // by band never makes it whole. `dod` is what the image will have.
    void setLazyImage(std::int32_t index, fxx::Box const& dod, std::function<ImagePtr()> load);
    // The effect's own input: the one given, or the lazy one (made now if not yet, or again after
    // its reader took it).
    ImagePtr input() const;
    // Whether the lazy input has been made (always true for a given one).
    bool inputMade() const;
    // The input as this context still holds it, without making it: null when it was never made or
    // its reader took it.
    ImagePtr keptInput() const;
    // Whether the operator may take the lazy input as its last reader (evalOwn): true when nothing
    // of the render reads the input after the operator (no hosted pass over the source). Off by
    // default. A picture that is a view of the host's tile is never given away.
    void letInputGo(bool go) { letGo_ = go; }

    EnginePtr const& engine() const { return engine_; }
    xFxRenderInfo const* renderInfo() const { return info_; }
    std::int32_t precision() const { return precision_; }

private:
    fxx::Size inputSize() const;
    // Whether a frame of another time stands for the input `index` at `time`.
    bool hasFrameImage(std::int32_t index, double time) const;

    struct LazyImage {
        fxx::Box dod;
        std::function<ImagePtr()> load;
        std::once_flag loaded;
        ImagePtr image;
    };
    // The input map's picture of `index`, or its lazy one (made now if not yet); false for neither.
    bool givenImage(std::int32_t index, ImagePtr& image) const;

    EnginePtr engine_;
    ImagePtr input_;
    std::map<std::int32_t, std::unique_ptr<LazyImage>> lazyImages_;
    std::function<ImagePtr()> load_;
    fxx::Size lazySize_;
    fxx::Box lazyDod_;
    mutable std::mutex lazyMutex_;
    mutable ImagePtr lazy_;
    mutable bool made_ = false;    // the lazy input was made
    mutable bool taken_ = false;  // and its reader took it: a later read makes it again
    bool letGo_ = false;
    unsigned long flipWord_;
    std::int32_t precision_;
    xFxRenderInfo const* info_;
};

// The plug-in state's context: records (input host identifier, frame) for every input the
// operator prepares, at the output context's current frame.
class PrepareContext : public DriverExecContext {
public:
    using Schedule = std::set<std::pair<std::int32_t, double>>;

    PrepareContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager, xFxRenderInfo const* info,
                   Schedule& schedule);

    void prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const override;
    fxx::Box getDOD(fxx::ID const& input, double time = fxx::kCurrentTime) const override;

private:
    Schedule* schedule_;
};

// The source-tile question's context: a render's context without images that records the region
// every prepare of the effect's own input asks for (their union).
class RegionContext : public DriverExecContext {
public:
    RegionContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager, xFxRenderInfo const* info,
                  std::int32_t precision, fxx::platform::Dictionary const* state);

    void prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const override;
    // Empty when no prepare asked for the input.
    fxx::Box const& requested() const { return requested_; }

private:
    mutable fxx::Box requested_;
};

}  // namespace FxxPlug4
