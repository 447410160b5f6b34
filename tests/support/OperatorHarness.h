#pragma once
// Drives one operator the way a parent does: created by identifier through an OpAdapter, given
// inputs and parameter values through an execution context, prepared and evaluated with output
// contexts the test describes. Pictures for its inputs, and comparison of what comes out.
//
//     test::Harness blur("blur");
//     blur.param("size", Value(Point2D{20, 20})).input("input", test::picture({64, 48}, 7));
//     test::Result r = blur.eval(test::Request::whole({64, 48}), cpu);
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::test {

using ImagePtr = boost::intrusive_ptr<Image>;

// What a render asks for: the requested region, the output's domain, the frame and its scales.
struct Request {
    Box roi;
    Box dod;
    Size frame{1920, 1080};
    Point2D renderScale{1.0f, 1.0f};
    float pixelAspect = 1.0f;
    std::uint32_t flags = 0;  // Operator::OutputContext flags (kFlag_StraightAlpha)
    std::int32_t origin = 0;  // an Image::Origin: 1 when the pictures' rows start at the bottom
    ResourceManager const* resources = nullptr;  // what operators load files through, when a test has one
    double time = 0;
    double duration = 0;   // frames of the effect, for operators that chart or fit to it
    double frameRate = 0;  // frames per second
    ProgressManager const* progress = nullptr;  // the host's progress interface, when a test has one

    // The whole frame: region and domain both the frame's box.
    static Request whole(Size size);
    // A region of the frame.
    static Request tile(Size size, Box const& roi);
};

Operator::OutputContext outputContext(Request const& r, Engine* engine);

struct Result {
    bool ok = false;
    ImagePtr image;  // in host memory, whatever engine rendered it
};

class Harness {
public:
    explicit Harness(char const* id);

    Harness& param(char const* id, Value const& value);
    Harness& input(char const* id, ImagePtr const& image);
    Harness& clearInputs();
    // Every render gets copies of the inputs instead of the pictures themselves, so an operator
    // that writes into its input cannot change what the next render is given.
    Harness& copyInputs(bool copy = true);

    // prepare on the request's context: the result and the boxes it leaves.
    std::pair<bool, Operator::OutputContext> prepare(Request const& r) const;
    // Whether the operator says it hands its input on for the request (asked after prepare, on
    // the request's boxes, as the service asks it).
    bool handsInputOn(Request const& r, char const* output = "output") const;
    // What the operator reads of an input for the request.
    Box computeROI(Request const& r, char const* input = "input") const;
    // eval of an output with the inputs on the engine; the image comes back in host memory.
    Result eval(Request const& r, Engine& engine, char const* output = "output") const;

    Operator& op() const { return *adapter_->op(); }
    OpAdapter const& adapter() const { return *adapter_; }

private:
    void fill(OpAdapter::ExecContext& ec, Engine* engine) const;

    std::unique_ptr<OpAdapter> adapter_;
    std::map<ID, Value> values_;
    std::map<ID, ImagePtr> inputs_;
    bool copyInputs_ = false;
};

// A float host picture of the frame's size over `dod` (the whole frame when empty), with a smooth
// but irregular pattern of colours from the seed, premultiplied by an alpha between 0.25 and 1
// (channel masks other than RGBA get the pattern's first channels).
ImagePtr picture(Size frame, std::uint32_t seed, Box dod = Box(), Image::ChannelMask mask = Image::kChannelMask_RGBA);

// The largest absolute difference of two host images over the box (float components; a pixel
// outside one image's data box counts as zero there; NaN counts as infinitely different).
double maxDifference(Image const& a, Image const& b, Box const& box);
// Whether every component over the box is a finite number.
bool allFinite(Image const& image, Box const& box);

// The CPU engine of a test (one per call) and the OpenCL engine shared by the process.
boost::intrusive_ptr<Engine> cpuEngine();
Engine& openclEngine();

}  // namespace fxx::test
