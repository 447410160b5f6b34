#pragma once
// The base of every effect and building block, and the contexts through which whoever drives an
// operator (the host layer, a child-operator adapter, the operator graph) talks to it.
//
// Calling order of every driver:
//   1. create by identifier (OperatorManager; the count starts at 0, the caller takes the first
//      reference) and hold it in a boost::intrusive_ptr<Operator>;
//   2. init once with an InitContext: the operator declares inputs and outputs, then parameters
//      inside nested beginGroup/endGroup pairs, may set values, connect ports and create children;
//   3. uiDef once (the pointer is kept);
//   4. per render: prepare with the output identifier ("output"), an InputContext and an
//      OutputContext whose roi is the requested region (the operator sets dod; false means nothing
//      to render), then eval with an EvalContext whose output is that output context (the result
//      goes into its image);
//   5. when the last reference goes, destroy: cleanup, then delete.
// prepare, eval and computeROI are const: one operator object serves every frame of its effect,
// so it keeps no per-render state. Operators must not keep references to contexts beyond the call
// that received them. Failures inside prepare and eval are exceptions; false means no output.
#include <cstdint>
#include <typeinfo>
#include <vector>

#include "core/FrameField.h"
#include "core/Geometry.h"
#include "core/Host.h"
#include "core/ID.h"
#include "core/Intrusive.h"
#include "core/ParamDef.h"
#include "core/PortDef.h"
#include "core/Value.h"
#include "framework/Caps.h"

namespace fxx {

class Audio;
class Engine;
class Image;
class Node;
class ProgressManager;
class ResourceManager;
class UiDefinition;

// Parameter times count frames from the start of the effect. This value, the smallest positive
// normal double, stands for the time being rendered; drivers replace it by their current time.
inline constexpr double kCurrentTime = 2.2250738585072014e-308;

class Operator : public intrusive_base {
public:
    class Definition;
    struct OutputContext;
    struct EvalContext;
    class InitContext;
    class InputContext;
    class SetupContext;
    class ScopedInitContextDelegate;
    class ScopedInputContextDelegate;

    explicit Operator(ID const& id = ID());
    ~Operator() override;
    Operator(Operator const&) = delete;
    Operator& operator=(Operator const&) = delete;

    // cleanup, then delete.
    void destroy() override;
    // The operator's UI logic, kept by the operator class for the life of the process; null here.
    virtual UiDefinition const* uiDef() const;
    // Declares ports and parameters; false means the operator could not set itself up.
    virtual bool init(InitContext& ctx);
    virtual bool setup(SetupContext const& ctx) const;
    // The region of `input` needed for the output context's roi; the roi itself here.
    virtual Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const;
    // Sets out.dod; false when there is nothing to render. Here: whether dod is non-empty.
    virtual bool prepare(ID const& output, InputContext const& in, OutputContext& out) const;
    // Renders into ctx.image; true when it produced its output. False here.
    virtual bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const;
    virtual void cleanup();
    // Whether eval(output), for these parameters and this request, gives the picture its input
    // "input" gives, untouched (that image, or its pixels over the request), when that picture is
    // four-channel premultiplied float: a host may then hand its own source pixels through
    // without making the input. Asked after prepare; reads no pixel. False here: only an operator
    // that is sure of it answers true.
    virtual bool handsInputOn(ID const& output, InputContext const& in, OutputContext const& out) const;
    // Whether eval(output), for these parameters and this request, is pixel-local: each output
    // pixel depends only on the pixel of its input "input" at the same place (and on the place,
    // the parameters and the frame, never on the request), so that a region rendered band by band
    // of rows, each band's input the same rows of the input, gives the same pixels as the region
    // rendered whole. Whatever such an operator makes once for a frame (a shape it keeps) is made
    // over the frame, never over a band. Asked after prepare; reads no pixel. False here.
    virtual bool pixelLocal(ID const& output, InputContext const& in, OutputContext const& out) const;

    // Typed children (kit::Child): writes `params`, a Params struct of type `type`, as the values of
    // the parameters it fills, by the operator's own declarations. False when the operator does not
    // read that type (here: always).
    virtual bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const;
    // The reverse: reads `params`, a Params struct of type `type`, from `in` by the operator's own
    // declarations (what a parent's pass would give the child before it changes some fields). False
    // when the operator does not read that type (here: always).
    virtual bool readParams(void* params, std::type_info const& type, InputContext const& in) const;

    // The operator whose init runs on this thread is `op` while the scope lives, so that the children
    // it creates can name their parent in errors. Every driver that calls init opens one.
    class InitScope {
    public:
        explicit InitScope(Operator const& op);
        ~InitScope();
        InitScope(InitScope const&) = delete;
        InitScope& operator=(InitScope const&) = delete;

    private:
        Operator const* previous_;
    };
    // The registered name of the operator whose init runs on this thread; empty outside any init.
    static ID initialising();

    // Appends a child (one reference), gives it this operator's node and returns it.
    boost::intrusive_ptr<Operator> const& addChild(boost::intrusive_ptr<Operator> const& child);
    // The first child whose instance identifier is `id`, or null.
    boost::intrusive_ptr<Operator> child(ID const& id) const;
    // Sets the node of this operator and, depth first, of all its descendants.
    void setNode(Node* node);

    // Creates the operator registered under `name` and gives it the instance identifier; null
    // (and a log line) for an unregistered name. The caller takes the first reference.
    static Operator* create(char const* name, ID const& instanceId = ID());

    Node* node = nullptr;  // the graph node driving the operator, not owned
    ID id;                 // the instance identifier
    ID registeredName;     // the identifier the registry created it by; empty for one made directly
    std::vector<boost::intrusive_ptr<Operator>> children;
};

// The static registration record of an operator type: defining one (next to the operator class,
// at namespace scope) enters the type into the registry during static initialisation.
class Operator::Definition {
public:
    using Factory = Operator* (*)();
    Definition(ID const& id, String const& label, Factory factory, std::uint32_t flags);
    Definition(ID const& id, String const& label, Factory factory, Cap caps)
        : Definition(id, label, factory, capWord(caps)) {}
};

// What the caller of prepare fills in and the operator completes. Copied by value.
struct Operator::OutputContext {
    using Field = FrameField;
    using enum FrameField;

    // Bits of flags.
    static constexpr std::uint32_t kFlag_StraightAlpha = 0x1;  // the host works in straight alpha
    static constexpr std::uint32_t kFlag_HostBit4 = 0x2;       // the host's capability bit 4

    // Copies bit 3 of the host's capability word into bit 0 of flags and bit 4 into bit 1.
    void copyHostFlags();
    // Whether the host hands and takes pictures in straight alpha (operators then leave their
    // inputs as they come instead of premultiplying them).
    bool straightAlpha() const { return (flags & kFlag_StraightAlpha) != 0; }

    std::uint32_t flags = 0;         // bits 0 and 1: host capability bits
    Box dod;                         // domain of definition, set by prepare
    Box roi;                         // the requested region
    Size size;                       // frame size in pixels
    std::uint32_t channelMask = 0;   // an fxx::Image::ChannelMask (15: RGBA)
    std::uint32_t format = 0;        // an fxx::Image::Format (2: float)
    std::int32_t rowOrder = 0;       // 0: rows counted from the top of the frame; 1: mirrored vertically
    Point2D downsample{1.0f, 1.0f};  // render scale, at most 1
    float pixelAspect = 1.0f;
    // The row origin of the pictures, an fxx::Image::Origin: 0 top row first (what the host layer
    // hands over), 1 bottom row first; drawing code flips its vertical axis for 1.
    std::int32_t origin = 0;
    std::int32_t reserved1[4] = {0, 0, 0, 0};
    Host const* host = nullptr;
    Engine* engine = nullptr;
    double time = 0;       // frames from the start of the effect
    double duration = 0;   // frames
    double frameRate = 0;  // frames per second
    std::int64_t reserved2 = 0;
    bool interlaced = false;
    Field field = kField_None;
    ResourceManager const* resources = nullptr;
};

// One evaluation: the output image, audio handed over by input evaluation, the output description
// and the host's progress interface. Copying shares the image and audio references.
struct Operator::EvalContext {
    EvalContext();
    EvalContext(EvalContext const& other);
    EvalContext(EvalContext&& other) noexcept;
    EvalContext& operator=(EvalContext const& other);
    EvalContext& operator=(EvalContext&& other) noexcept;
    ~EvalContext();

    // Whether the host asked to stop; long evaluations poll it. False without a progress manager.
    bool aborted() const;

    boost::intrusive_ptr<Image> image;
    boost::intrusive_ptr<Audio> audio;
    OutputContext output;
    ProgressManager const* progress = nullptr;
};

// How an operator declares itself. Every modifying operation returns the context for chaining.
class Operator::InitContext {
public:
    enum GroupMode : std::int32_t {
        kGroup_Open = 0,
        kGroup_Collapsed = 1,
    };

    virtual ~InitContext() = default;
    virtual InitContext& addInput(ID const& id, PortDef const& port) = 0;
    virtual InitContext& addOutput(ID const& id, PortDef const& port) = 0;
    virtual InitContext& addParameter(ID const& id, ParamDef const& definition) = 0;
    virtual InitContext& setValue(ID const& id, Value const& value) = 0;
    virtual InitContext& connect(ID const& from, ID const& to) = 0;
    // Groups nest; parameters added before the matching endGroup belong to the innermost one.
    virtual InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) = 0;
    virtual InitContext& endGroup() = 0;
    virtual Host const* host() const = 0;
    virtual ResourceManager const* resources() const { return nullptr; }
    virtual std::int32_t logLevel() const { return 4; }
    // True when the operator runs as another operator's child.
    virtual bool isChild() const { return false; }
};

// How an operator reads its inputs and parameters during prepare and eval.
class Operator::InputContext {
public:
    enum IntegrationRate : std::int32_t {
        kRate_PerFrame = 0,
        kRate_PerSecond = 1,
        kRate_PerThirtiethSecond = 2,
    };

    virtual ~InputContext() = default;
    // Prepares an input for the given output description; a context may set out.dod to the
    // input's domain of definition.
    virtual void prepare(ID const& input, OutputContext& out) const = 0;
    // Evaluates an input into ctx.image (or ctx.audio).
    virtual void eval(ID const& input, EvalContext& ctx) const = 0;
    // eval for the input's last reader, which may write over the picture: a context that was handed
    // the picture for that reader alone (kit::Pass::handOver), or that can make it again, gives its
    // own reference away, so that ctx.image may then be the picture's only holder. Whether it is
    // stays the caller's to check (Image::referenceCount). Here: eval.
    virtual void evalOwn(ID const& input, EvalContext& ctx) const { eval(input, ctx); }
    // The parameter's value at a time; an empty value when there is no such parameter.
    virtual Value getParam(ID const& id, double time = kCurrentTime) const = 0;
    // Whether getParam may give the parameter other values at other times. False lets an integral
    // over time (integratePercentParam) take its closed form, so a far frame costs what frame 1
    // costs; a context that cannot tell says true.
    virtual bool paramVaries(ID const&) const { return true; }
    // Whether the host supplies a transition's completion as the parameter "Transition".
    virtual bool hostTransitionEnabled() const { return false; }
    virtual Box getDOD(ID const& input, double time = kCurrentTime) const = 0;
    virtual bool outputDodResizingEnabled() const = 0;

    // The parameter's value as an item index (ParamHelper::getEnum).
    std::int32_t getEnum(ID const& id, StringList const& items, double time = kCurrentTime) const;
    std::int32_t getEnum(ID const& id, char const* const* items, std::int32_t count, double time = kCurrentTime) const;
    // The percent parameter divided by 100, integrated from time 0 to out.time per frame, per
    // second or per thirtieth of a second.
    double integratePercentParam(ID const& id, OutputContext const& out, IntegrationRate rate) const;
    // Prepares the input into a private copy of `out`, leaving the caller's description as it was.
    void prepareCopy(ID const& input, OutputContext const& out) const;
};

class Operator::SetupContext {
public:
    virtual ~SetupContext() = default;
    virtual Value getParam(ID const& id, double time = kCurrentTime) const = 0;
    std::int32_t getEnum(ID const& id, StringList const& items, double time = kCurrentTime) const;
};

// Declares on a wrapped context under a scope: "amount" becomes "glow.amount". Groups reach the
// wrapped context only with child groups enabled; isChild is not forwarded.
class Operator::ScopedInitContextDelegate : public Operator::InitContext {
public:
    ScopedInitContextDelegate(ID const& scope, InitContext& wrapped, bool childGroups = false)
        : scope(scope), wrapped(&wrapped), childGroups(childGroups) {}

    ScopedInitContextDelegate& enableChildGroups(bool enable) {
        childGroups = enable;
        return *this;
    }

    InitContext& addInput(ID const& id, PortDef const& port) override;
    InitContext& addOutput(ID const& id, PortDef const& port) override;
    InitContext& addParameter(ID const& id, ParamDef const& definition) override;
    InitContext& setValue(ID const& id, Value const& value) override;
    InitContext& connect(ID const& from, ID const& to) override;
    InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    Host const* host() const override;
    ResourceManager const* resources() const override;
    std::int32_t logLevel() const override;

    ID scope;
    InitContext* wrapped;
    bool childGroups;
};

// Reads from a wrapped context under a scope: prepare, eval and getParam of "amount" ask for
// "glow.amount"; getDOD passes its identifier unchanged.
class Operator::ScopedInputContextDelegate : public Operator::InputContext {
public:
    ScopedInputContextDelegate(ID const& scope, InputContext const& wrapped) : scope(scope), wrapped(&wrapped) {}

    void prepare(ID const& input, OutputContext& out) const override;
    void eval(ID const& input, EvalContext& ctx) const override;
    Value getParam(ID const& id, double time = kCurrentTime) const override;
    bool paramVaries(ID const& id) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    bool outputDodResizingEnabled() const override;

    ID scope;
    InputContext const* wrapped;
};

// The ready-made base of single-input filters: one RGBA input "input", one RGBA output "output",
// then the parameters of initParameters; the output's domain is the input's.
class FilterOperator : public Operator {
public:
    using Operator::Operator;

    bool init(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    virtual void initParameters(InitContext& ctx);
};

}  // namespace fxx
