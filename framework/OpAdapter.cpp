/*
 * Runs a child operator inside another one by standing in for both contexts the child talks to.
 * While the child initialises, the adapter is its InitContext and sorts each declared parameter
 * into one held inside (values_) or one passed on to the parent. While the child runs, an
 * ExecContext is its input context and answers from overrides, a mapper, the parent and the held
 * values, in that order. Configuration calls must come before init, because the maps they fill are
 * read while the child declares its parameters and groups.
 */
#include "framework/OpAdapter.h"

#include <string>

#include "core/Audio.h"
#include "core/Exception.h"
#include "framework/Span.h"
#include "image/Image.h"

namespace fxx {

OpAdapter::OpAdapter() = default;
OpAdapter::~OpAdapter() = default;

// ---- configuration -----------------------------------------------------------------------------

OpAdapter& OpAdapter::defaults(ValueMap const& values) {
    // Replaces the whole table, so entries made earlier by value() or param() are lost; those two
    // add single entries. labels() and groupLabels() replace in the same way.
    defaults_ = values;
    return *this;
}

OpAdapter& OpAdapter::labels(std::map<ID, String> const& labels) {
    labels_ = labels;
    return *this;
}

OpAdapter& OpAdapter::label(ID const& id, String const& text) {
    labels_[id] = text;
    return *this;
}

OpAdapter& OpAdapter::groupLabels(std::map<ID, String> const& labels) {
    groupLabels_ = labels;
    return *this;
}

OpAdapter& OpAdapter::groupLabel(ID const& id, String const& text) {
    groupLabels_[id] = text;
    return *this;
}

OpAdapter& OpAdapter::ignore(ID const& id) {
    ignored_.insert(id);
    return *this;
}

OpAdapter& OpAdapter::ignore(StringList const& ids) {
    for (String const& id : ids) ignored_.insert(ID(id));
    return *this;
}

OpAdapter& OpAdapter::ignoreGroup(ID const& id) {
    ignoredGroups_.insert(id);
    return *this;
}

OpAdapter& OpAdapter::ignoreGroups(StringList const& ids) {
    for (String const& id : ids) ignoredGroups_.insert(ID(id));
    return *this;
}

OpAdapter& OpAdapter::params() {
    allParams_ = true;
    return *this;
}

OpAdapter& OpAdapter::groups() {
    allGroups_ = true;
    return *this;
}

OpAdapter& OpAdapter::group(ID const& id, GroupMode mode) {
    groupModes_[id] = mode;
    return *this;
}

OpAdapter& OpAdapter::params(std::set<ID> const& ids) {
    // This overload replaces the forwarded set, while the list, array and map overloads add to it.
    forwarded_ = ids;
    return *this;
}

OpAdapter& OpAdapter::params(ValueMap const& values) {
    // The defaults are replaced but the ids are added to those already forwarded.
    defaults_ = values;
    for (auto const& entry : values) forwarded_.insert(entry.first);
    return *this;
}

OpAdapter& OpAdapter::params(char const* const* ids, std::int32_t count) {
    // A null array or a count of zero or less adds nothing, and null entries are skipped.
    for (std::int32_t i = 0; ids && i < count; ++i) {
        if (ids[i]) forwarded_.insert(ID(ids[i]));
    }
    return *this;
}

OpAdapter& OpAdapter::params(StringList const& ids) {
    for (String const& id : ids) forwarded_.insert(ID(id));
    return *this;
}

OpAdapter& OpAdapter::param(ID const& id, Value const& defaultValue) {
    forwarded_.insert(id);
    defaults_[id] = defaultValue;
    return *this;
}

OpAdapter& OpAdapter::param(ID const& id, ParamDef const& definition) {
    forwarded_.insert(id);
    definitions_.insert_or_assign(id, definition);
    return *this;
}

OpAdapter& OpAdapter::value(ID const& id, Value const& value) {
    defaults_[id] = value;
    return *this;
}

OpAdapter& OpAdapter::host(Host const* host) {
    hostPtr_ = host;
    return *this;
}

// ---- creation ----------------------------------------------------------------------------------

bool OpAdapter::create(ID const& id) {
    // The parent context is only valid for the duration of this call, also when the child throws.
    struct ClearParent {
        InitContext*& parent;
        ~ClearParent() { parent = nullptr; }
    } clear{parentContext_};

    // Refilled by the child's init. Without the clearing, ids of an earlier child would still pass
    // checkConfiguration.
    declared_.clear();
    declaredGroups_.clear();
    childName_ = id;
    // Read before the child's own InitScope opens; the error messages below begin with this name
    // when it is not empty.
    owner_ = Operator::initialising();
    op_ = Operator::create(id.c_str(), ID());
    // An unregistered identifier ends here without a configuration check; a later use through
    // ExecContext throws in child().
    if (!op_) return false;
    {
        Operator::InitScope const scope(*op_);
        op_->init(*this);
    }
    // Only possible after the child's init, when every id it declares is known. An id configured
    // here that the child never declared then throws instead of being silently ignored.
    checkConfiguration();
    return true;
}

void OpAdapter::requireDeclared(ID const& id) const {
    // Nothing is checked while there is no child. kAllowResizing passes undeclared because
    // outputDodResizingEnabled looks it up whether or not the child declares it.
    if (declares(id) || !op_ || id == kAllowResizing) return;
    std::string message;
    if (!owner_.empty()) message.append(owner_.c_str()).append(": ");
    message.append("child \"").append(childName_.c_str()).append("\" declares no parameter \"").append(id.c_str()).append("\"");
    throw MessageException(message);
}

void OpAdapter::checkConfiguration() const {
    for (auto const& entry : defaults_) requireDeclared(entry.first);
    for (ID const& id : forwarded_) requireDeclared(id);
    for (ID const& id : ignored_) requireDeclared(id);
    for (auto const& entry : labels_) requireDeclared(entry.first);
    for (auto const& entry : definitions_) requireDeclared(entry.first);
    auto requireGroup = [&](ID const& id) {
        if (declaredGroups_.count(id)) return;
        std::string message;
        if (!owner_.empty()) message.append(owner_.c_str()).append(": ");
        message.append("child \"").append(childName_.c_str()).append("\" declares no group \"").append(id.c_str()).append("\"");
        throw MessageException(message);
    };
    for (auto const& entry : groupLabels_) requireGroup(entry.first);
    for (auto const& entry : groupModes_) requireGroup(entry.first);
    for (ID const& id : ignoredGroups_) requireGroup(id);
}

bool OpAdapter::init(ID const& id, Host const* host) {
    // A host set earlier through host() wins over the one passed in.
    if (!hostPtr_) hostPtr_ = host;
    // With no parent, addParameter drops the parameters that would be forwarded and stores no
    // value for them.
    parentContext_ = nullptr;
    return create(id);
}

bool OpAdapter::init(ID const& id, InitContext& parent) {
    if (!hostPtr_) hostPtr_ = parent.host();
    parentContext_ = &parent;
    return create(id);
}

bool OpAdapter::init(ID const& id, InitContext& parent, std::set<ID> const& forwardedIds) {
    forwarded_ = forwardedIds;
    return init(id, parent);
}

// ---- access ------------------------------------------------------------------------------------

void OpAdapter::setParams(ValueMap const& values) {
    // All ids are checked before the first write, so a wrong one throws with values_ unchanged.
    for (auto const& entry : values) requireDeclared(entry.first);
    for (auto const& entry : values) values_[entry.first] = entry.second;
}

void OpAdapter::restore(ValueMap const& values) {
    // Unlike setParams, accepts ids the child does not declare and never throws for them.
    for (auto const& entry : values) values_[entry.first] = entry.second;
}

Value OpAdapter::getParam(ID const& id) const {
    // An undeclared id throws, while a declared one without a held value, such as a forwarded one,
    // gives an empty Value.
    requireDeclared(id);
    return inside(id);
}

Value OpAdapter::inside(ID const& id) const {
    auto it = values_.find(id);
    return it == values_.end() ? Value() : it->second;
}

bool OpAdapter::prepareOp(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const {
    // A context for this call alone, without overrides, mapper or input pictures: parameters come
    // from the parent or the held values.
    ExecContext ctx(*this, in);
    return ctx.prepareOp(output, out);
}

// ---- init context ------------------------------------------------------------------------------

Operator::InitContext& OpAdapter::addInput(ID const& id, PortDef const& port) {
    // Ports are recorded in the adapter and not declared on the parent; the parent declares its
    // own.
    inputs_.insert_or_assign(id, port);
    return *this;
}

Operator::InitContext& OpAdapter::addOutput(ID const& id, PortDef const& port) {
    outputs_.insert_or_assign(id, port);
    return *this;
}

Operator::InitContext& OpAdapter::addParameter(ID const& id, ParamDef const& definition) {
    // Recorded before any branch, so that ignored and dropped parameters also pass
    // requireDeclared.
    declared_.insert(id);
    // Being ignored beats being forwarded. A configured default beats the child's: with 0.5 in
    // defaults_ and 1 in the definition, 0.5 is held.
    if (ignored_.count(id) || !forwards(id)) {
        auto it = defaults_.find(id);
        values_[id] = it != defaults_.end() ? it->second : definition.defaultValue;
        return *this;
    }
    // Forwarded: nothing at all without a parent to forward to.
    if (!parentContext_) return *this;

    // The substitute definition comes first, then the configured default and label on top. If the
    // child's default is 1, the substitute's 2 and the one in defaults_ 3, the parent is shown 3.
    auto replacement = definitions_.find(id);
    ParamDef shown = replacement != definitions_.end() ? replacement->second : definition;
    if (auto it = defaults_.find(id); it != defaults_.end()) shown.defaultValue = it->second;
    if (auto it = labels_.find(id); it != labels_.end()) shown.label = it->second;

    // Internal is the child's decision, whatever definition the parent substitutes.
    if (definition.flags & ParamDef::kFlag_Internal) {
        // Held inside rather than shown on the parent, but still with the configured default.
        values_[id] = shown.defaultValue;
    } else {
        // No value is stored here, so the child's value has to come from the parent or an
        // override.
        parentContext_->addParameter(id, shown);
    }
    return *this;
}

Operator::InitContext& OpAdapter::setValue(ID const& id, Value const& value) {
    // Sets the value directly, whatever the ignore, forward and default settings say.
    declared_.insert(id);
    values_[id] = value;
    return *this;
}

// The child's connections are accepted and dropped.
Operator::InitContext& OpAdapter::connect(ID const&, ID const&) { return *this; }

Operator::InitContext& OpAdapter::beginGroup(ID const& id, String const& label, GroupMode mode) {
    // Pushed even when the group is not forwarded, so that each endGroup pops the group it belongs
    // to.
    groupStack_.push_back(id);
    declaredGroups_.insert(id);
    if (groupsForwarded() && !ignoredGroups_.count(id)) {
        auto l = groupLabels_.find(id);
        auto m = groupModes_.find(id);
        parentContext_->beginGroup(id, l != groupLabels_.end() ? l->second : label,
                                   m != groupModes_.end() ? m->second : mode);
    }
    return *this;
}

Operator::InitContext& OpAdapter::endGroup() {
    // An unmatched endGroup of the child is dropped rather than closing one of the parent's groups.
    if (groupStack_.empty()) return *this;
    // Has to be the same test as in beginGroup, or the parent would get unbalanced groups. With an
    // ignored A around B, the parent sees only the begin and end of B.
    if (groupsForwarded() && !ignoredGroups_.count(groupStack_.back())) parentContext_->endGroup();
    groupStack_.pop_back();
    return *this;
}

ResourceManager const* OpAdapter::resources() const {
    return parentContext_ ? parentContext_->resources() : nullptr;
}

std::int32_t OpAdapter::logLevel() const { return parentContext_ ? parentContext_->logLevel() : 0; }

// ---- execution context -------------------------------------------------------------------------

OpAdapter::ExecContext::ExecContext(OpAdapter const& adapter, Operator::InputContext const& parent)
    : adapter_(&adapter), parent_(&parent), mapper_(nullptr) {}

// Adapter, parent and mapper are kept as plain pointers, so they must outlive the context.
OpAdapter::ExecContext::ExecContext(OpAdapter const& adapter, Operator::InputContext const& parent,
                                    ValueMapper const& mapper)
    : adapter_(&adapter), parent_(&parent), mapper_(&mapper) {}

OpAdapter::ExecContext::ExecContext(OpAdapter const& adapter) : adapter_(&adapter), parent_(nullptr), mapper_(nullptr) {}

OpAdapter::ExecContext::ExecContext(OpAdapter const& adapter, Operator::InputContext const* parent,
                                    ValueMap const& overrides)
    : adapter_(&adapter), parent_(parent), mapper_(nullptr) {
    // Goes through setParam, so an undeclared id throws out of the constructor.
    setParams(overrides);
}

OpAdapter::ExecContext::~ExecContext() = default;

OpAdapter::ExecContext& OpAdapter::ExecContext::setParam(ID const& id, Value const& value) {
    adapter_->requireDeclared(id);
    overrides_[id] = value;
    return *this;
}

OpAdapter::ExecContext& OpAdapter::ExecContext::setParams(ValueMap const& values) {
    for (auto const& entry : values) setParam(entry.first, entry.second);
    return *this;
}

OpAdapter::ExecContext& OpAdapter::ExecContext::setParams(Operator::InputContext const& parent,
                                                         std::set<ID> const& ids) {
    // Takes a snapshot at the current time: the child then gets this value for every time it asks
    // for, and paramVaries reports false.
    for (ID const& id : ids) setParam(id, parent.getParam(id, kCurrentTime));
    return *this;
}

OpAdapter::ExecContext& OpAdapter::ExecContext::setInput(ID const& id, boost::intrusive_ptr<Image> const& image) {
    images_[id] = image;
    // Forgets an earlier handOver, so this picture stays available however often the child asks
    // for it.
    handed_.erase(id);
    return *this;
}

OpAdapter::ExecContext& OpAdapter::ExecContext::handOver(ID const& id, boost::intrusive_ptr<Image> image) {
    // The context gives up its reference when evalOwn fetches the picture, so a caller that keeps
    // none itself leaves the child as the possible sole owner.
    images_[id] = std::move(image);
    handed_.insert(id);
    return *this;
}

OpAdapter::ExecContext& OpAdapter::ExecContext::setInput(ID const& id, boost::intrusive_ptr<Audio> const& audio) {
    audioInputs_[id] = audio;
    return *this;
}

Operator& OpAdapter::ExecContext::child() const {
    if (!adapter_->op_) throw Exception("OpAdapter: no child operator (unregistered identifier?)");
    return *adapter_->op_;
}

Box OpAdapter::ExecContext::computeROI(ID const& input, Operator::OutputContext const& out) const {
    return child().computeROI(input, *this, out);
}

bool OpAdapter::ExecContext::prepareOp(ID const& output, Operator::OutputContext& out) const {
    return child().prepare(output, *this, out);
}

bool OpAdapter::ExecContext::prepareCopyOp(ID const& output, Operator::OutputContext const& out) const {
    // The child may write to the context it prepares; the copy keeps the caller's unchanged.
    Operator::OutputContext copy = out;
    return child().prepare(output, *this, copy);
}

bool OpAdapter::ExecContext::evalOp(ID const& output, Operator::EvalContext& ctx) const {
    // A named local, so it lives until the child's eval has returned.
    kit::EvalSpan const span(adapter_->childName_, ctx.output);
    return child().eval(output, *this, ctx);
}

// Inputs are pictures already set on this context, so there is nothing to prepare and the output
// context stays as passed.
void OpAdapter::ExecContext::prepare(ID const&, Operator::OutputContext&) const {}

void OpAdapter::ExecContext::evalOwn(ID const& input, Operator::EvalContext& ctx) const {
    // A handed-over picture is given out once: it is moved into ctx and its entry erased. A second
    // request falls through to eval, which finds no entry and gives a null image. Pictures from
    // setInput are shared instead and stay.
    if (auto image = images_.find(input); image != images_.end() && handed_.count(input)) {
        ctx.image = std::move(image->second);
        images_.erase(image);
        return;
    }
    eval(input, ctx);
}

void OpAdapter::ExecContext::eval(ID const& input, Operator::EvalContext& ctx) const {
    // A picture ends the lookup with ctx.audio untouched. Otherwise the image becomes null and the
    // audio is what was set for this input, or null.
    if (auto image = images_.find(input); image != images_.end()) {
        ctx.image = image->second;
        return;
    }
    ctx.image = nullptr;
    auto audio = audioInputs_.find(input);
    ctx.audio = audio != audioInputs_.end() ? audio->second : nullptr;
}

Value OpAdapter::ExecContext::getParam(ID const& id, double time) const {
    // An override is returned even when it is empty, whereas an empty answer from the mapper or
    // the parent falls through to the next source. With an override of 2 and a parent value of 5,
    // the child gets 2. Only the parent is asked with the time; the other sources ignore it.
    if (auto it = overrides_.find(id); it != overrides_.end()) return it->second;
    if (mapper_ && parent_) {
        Value mapped = mapper_->mapValue(id, *parent_);
        if (!mapped.empty()) return mapped;
    }
    if (parent_ && adapter_->forwards(id)) {
        Value inherited = parent_->getParam(id, time);
        if (!inherited.empty()) return inherited;
    }
    return adapter_->inside(id);
}

bool OpAdapter::ExecContext::paramVaries(ID const& id) const {
    // Follows the order of getParam and must change with it: a value can vary only when the parent
    // supplies it. Overrides, mapped values and held values count as constant.
    if (overrides_.count(id)) return false;
    if (mapper_ && parent_ && !mapper_->mapValue(id, *parent_).empty()) return false;
    if (parent_ && adapter_->forwards(id) && !parent_->getParam(id, kCurrentTime).empty()) return parent_->paramVaries(id);
    return false;
}

Box OpAdapter::ExecContext::getDOD(ID const& input, double time) const {
    // Answered by the parent under the same input name, not from the pictures set here; without a
    // parent the box is empty.
    return parent_ ? parent_->getDOD(input, time) : Box::emptyBox();
}

bool OpAdapter::ExecContext::outputDodResizingEnabled() const {
    // An empty value, as when no source knows the parameter, means no resizing.
    Value allow = getParam(kAllowResizing, kCurrentTime);
    return !allow.empty() && allow.toBool();
}

}  // namespace fxx
