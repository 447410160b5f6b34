#pragma once
// The member through which a parent operator owns and runs one child operator.
//
// At set-up the adapter creates the child by identifier and serves as its init context. Parameter
// by parameter it decides whether what the child declares is shown as one of the parent's
// parameters (forwarded to the parent's init context, possibly with a new label, default or
// definition) or kept inside the adapter with a fixed value:
//   - a forwarded parameter (listed, or every parameter after params()) reaches the parent, unless
//     it is ignored or the child marked it internal (ParamDef::kFlag_Internal): then it stays
//     inside with the default the forwarding would have given it;
//   - anything else stays inside, with the adapter's default when it has one (defaults(), value()),
//     else the child's own.
// Groups reach the parent only when parameters or groups are forwarded wholesale (params(),
// groups()), and never the groups listed with ignoreGroup; what sits inside such a group is still
// forwarded by the rules above.
//
// At render time an ExecContext is the child's input context. It answers a parameter query from
// the first source that has a value: the values the parent set on it, the value mapper, the
// parent's input context (for forwarded parameters), the adapter's inside values.
//
// Typical use inside a parent:
//   init:   blur.ignore("quality").param("radius", Value(20.0f)).init("blur", ctx);
//   render: OpAdapter::ExecContext ec(blur, in);
//           ec.setInput("input", image).setParam("amount", Value(0.5f));
//           if (ec.prepareOp("output", out)) ec.evalOp("output", eval);
//
// Names are checked: configuring, setting or reading a parameter the child does not declare (a
// default, label, forwarded or ignored identifier after init; setParam on an execution context;
// getParam and setParams on the adapter) throws fxx::Exception naming the parent, the child and the
// parameter, so a misspelt name fails instead of leaving the child at its default.
//
// Configure and initialise on the thread that runs the parent's init; afterwards renders only read
// the adapter, each with execution contexts of its own.
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "core/ID.h"
#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "core/PortDef.h"
#include "core/Value.h"

namespace fxx {

// The hidden parameter through which a driver allows an operator to grow its output beyond the
// input's domain; read by the input contexts' outputDodResizingEnabled.
inline ID const kAllowResizing("allowResizing_", -1, true);

class OpAdapter : public Operator::InitContext {
public:
    class ExecContext;

    // Derives a child's parameter from the parent's own parameters. An empty value means the
    // mapper has nothing to say for that identifier.
    class ValueMapper {
    public:
        virtual Value mapValue(ID const& id, Operator::InputContext const& parent) const = 0;

    protected:
        ~ValueMapper() = default;
    };

    OpAdapter();
    ~OpAdapter() override;
    OpAdapter(OpAdapter const&) = delete;
    OpAdapter& operator=(OpAdapter const&) = delete;

    // ---- configuration (before init; each returns the adapter for chaining) ----

    // Replaces the defaults: the inside value of an ignored parameter, the default of a forwarded one.
    OpAdapter& defaults(ValueMap const& values);
    OpAdapter& labels(std::map<ID, String> const& labels);
    OpAdapter& label(ID const& id, String const& text);
    OpAdapter& groupLabels(std::map<ID, String> const& labels);
    OpAdapter& groupLabel(ID const& id, String const& text);
    OpAdapter& ignore(ID const& id);
    OpAdapter& ignore(StringList const& ids);
    OpAdapter& ignoreGroup(ID const& id);
    OpAdapter& ignoreGroups(StringList const& ids);
    // Forward every parameter the child declares.
    OpAdapter& params();
    // Forward the child's group structure.
    OpAdapter& groups();
    OpAdapter& group(ID const& id, GroupMode mode);
    // Replaces the forwarded set.
    OpAdapter& params(std::set<ID> const& ids);
    // Replaces the defaults with the map and forwards its identifiers.
    OpAdapter& params(ValueMap const& values);
    // Add to the forwarded set.
    OpAdapter& params(char const* const* ids, std::int32_t count);
    OpAdapter& params(StringList const& ids);
    // Forwards the parameter with a new default.
    OpAdapter& param(ID const& id, Value const& defaultValue);
    // Forwards the parameter with a replacement definition; whether it is internal still follows
    // the child's own definition.
    OpAdapter& param(ID const& id, ParamDef const& definition);
    // Plain numbers, colours, points and texts are defaults (a ParamDef could be made from most of
    // them too, which would make the call ambiguous).
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Value> && !std::is_same_v<std::decay_t<T>, ParamDef> &&
                 std::is_constructible_v<Value, T const&>)
    OpAdapter& param(ID const& id, T const& defaultValue) {
        return param(id, Value(defaultValue));
    }
    // Sets the default without forwarding.
    OpAdapter& value(ID const& id, Value const& value);
    virtual OpAdapter& host(Host const* host);

    // ---- creation ----

    // Creates the child (replacing a previous one) and runs its init with this adapter as its
    // context. Without a parent context nothing is forwarded, and parameters that would have been
    // forwarded get no inside value. The configuration and inside values collected so far stay.
    // True when the identifier is registered and a child exists.
    bool init(ID const& id, Host const* host);
    bool init(ID const& id, InitContext& parent);
    bool init(ID const& id, InitContext& parent, std::set<ID> const& forwardedIds);

    // ---- access ----

    boost::intrusive_ptr<Operator> const& op() const { return op_; }
    // The inside values.
    ValueMap const& getParams() const { return values_; }
    // Copies every entry into the inside values (replacing equal identifiers, keeping the others).
    // Every identifier must be one the child declares.
    void setParams(ValueMap const& values);
    // Copies stored values into the inside values as they are, declared or not: a stored description
    // (a flare's elements) gives back every value it held, also those its child does not read.
    void restore(ValueMap const& values);
    // The inside value (empty for a forwarded parameter); the parameter must be one the child declares.
    Value getParam(ID const& id) const;
    // Whether the child declares the parameter (or fixes its value with setValue).
    bool declares(ID const& id) const { return declared_.count(id) != 0; }
    // Throws "<parent>: child "<child>" declares no parameter "<id>"" unless the child declares it
    // (or it is the driver's "allowResizing_", which every operator reads).
    void requireDeclared(ID const& id) const;
    // The ports the child declared.
    std::map<ID, PortDef> const& inputs() const { return inputs_; }
    std::map<ID, PortDef> const& outputs() const { return outputs_; }
    // Runs the child's prepare through a temporary execution context over `in`. Needs a child.
    bool prepareOp(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const;

    // ---- the init context the child sees ----

    InitContext& addInput(ID const& id, PortDef const& port) override;
    InitContext& addOutput(ID const& id, PortDef const& port) override;
    InitContext& addParameter(ID const& id, ParamDef const& definition) override;
    // Always kept inside, never forwarded.
    InitContext& setValue(ID const& id, Value const& value) override;
    InitContext& connect(ID const& from, ID const& to) override;
    InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    Host const* host() const override { return hostPtr_; }
    // The parent context's answers while init runs; null and 0 otherwise.
    ResourceManager const* resources() const override;
    std::int32_t logLevel() const override;
    bool isChild() const override { return true; }

    // Whether the parameter reaches the parent (its value then comes from the parent's context).
    bool forwards(ID const& id) const { return allParams_ || forwarded_.count(id) != 0; }

private:
    friend class ExecContext;

    bool create(ID const& id);
    // After the child's init: every identifier the configuration names is one the child declares.
    void checkConfiguration() const;
    Value inside(ID const& id) const;
    bool groupsForwarded() const { return parentContext_ && (allParams_ || allGroups_); }

    boost::intrusive_ptr<Operator> op_;
    ValueMap values_;
    std::map<ID, ParamDef> definitions_;
    std::map<ID, PortDef> inputs_;
    std::map<ID, PortDef> outputs_;
    Host const* hostPtr_ = nullptr;
    InitContext* parentContext_ = nullptr;
    std::set<ID> forwarded_;
    std::set<ID> ignored_;
    ValueMap defaults_;
    std::map<ID, String> labels_;
    std::map<ID, GroupMode> groupModes_;
    std::map<ID, String> groupLabels_;
    bool allParams_ = false;
    bool allGroups_ = false;
    std::vector<ID> groupStack_;
    std::set<ID> ignoredGroups_;
    std::set<ID> declared_;
    std::set<ID> declaredGroups_;
    ID childName_;
    ID owner_;
};

// The child's input context for one render pass, built on the stack over the adapter and usually
// the parent's input context. It holds references to the images and audio it is given.
class OpAdapter::ExecContext : public Operator::InputContext {
public:
    ExecContext(OpAdapter const& adapter, Operator::InputContext const& parent);
    ExecContext(OpAdapter const& adapter, Operator::InputContext const& parent, ValueMapper const& mapper);
    // Without a parent: answers come only from the overrides, the mapper and the inside values.
    explicit ExecContext(OpAdapter const& adapter);
    // Over `parent` (null: none) with these overrides, each checked as setParam.
    ExecContext(OpAdapter const& adapter, Operator::InputContext const* parent, ValueMap const& overrides);
    ~ExecContext() override;
    ExecContext(ExecContext const&) = delete;
    ExecContext& operator=(ExecContext const&) = delete;

    // Overrides a parameter for this pass (an empty value included); one the child does not declare
    // throws (OpAdapter::requireDeclared).
    ExecContext& setParam(ID const& id, Value const& value);
    // Overrides every entry of the map (checked as setParam).
    ExecContext& setParams(ValueMap const& values);
    // Overrides each parameter with the value `parent` gives for it at the current time.
    ExecContext& setParams(Operator::InputContext const& parent, std::set<ID> const& ids);
    ExecContext& setInput(ID const& id, boost::intrusive_ptr<Image> const& image);
    ExecContext& setInput(ID const& id, boost::intrusive_ptr<Audio> const& audio);
    // The image of the input handed over: the parent reads it no more, so the child's evalOwn takes
    // this context's reference (the picture is then the child's alone when nothing else holds it).
    // For one evaluation of the input: a second finds none.
    ExecContext& handOver(ID const& id, boost::intrusive_ptr<Image> image);

    // The child's operations with this context. They need a child: without one they throw
    // fxx::Exception.
    Box computeROI(ID const& input, Operator::OutputContext const& out) const;
    // The child may change `out`.
    bool prepareOp(ID const& output, Operator::OutputContext& out) const;
    // The child prepares a private copy; the caller's `out` is left as it was.
    bool prepareCopyOp(ID const& output, Operator::OutputContext const& out) const;
    bool evalOp(ID const& output, Operator::EvalContext& ctx) const;
    boost::intrusive_ptr<Operator> const& op() const { return adapter_->op_; }

    // ---- the input context the child sees ----

    // Leaves the output context as the parent filled it.
    void prepare(ID const& input, Operator::OutputContext& out) const override;
    // The image set for the input; else no image and the input's audio, if any.
    void eval(ID const& input, Operator::EvalContext& ctx) const override;
    // An image handed over moves into ctx; any other as eval gives it.
    void evalOwn(ID const& input, Operator::EvalContext& ctx) const override;
    Value getParam(ID const& id, double time = kCurrentTime) const override;
    // Only a value the parent forwards can change with the time (the parent's answer).
    bool paramVaries(ID const& id) const override;
    // The parent's answer; the empty box without a parent.
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    // Whether "allowResizing_" reads as true through this context.
    bool outputDodResizingEnabled() const override;

private:
    Operator& child() const;

    ValueMap overrides_;
    // Handed-over images leave on the child's evalOwn, from a const evaluation.
    mutable std::map<ID, boost::intrusive_ptr<Image>> images_;
    std::set<ID> handed_;
    std::map<ID, boost::intrusive_ptr<Audio>> audioInputs_;
    OpAdapter const* adapter_;
    Operator::InputContext const* parent_;
    ValueMapper const* mapper_;
};

}  // namespace fxx
