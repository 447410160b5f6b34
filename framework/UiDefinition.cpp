#include "framework/UiDefinition.h"

namespace fxx {

// ---- UiDefinition ------------------------------------------------------------------------------

UiDefinition::UiDefinition(Type type) : uiType(type) {}

UiDefinition::~UiDefinition() = default;

void UiDefinition::changed(ID const& id, ChangeContext const& ctx) const {
    for (ID const& enabler : enablers) {
        if (enabler == id) ctx.update(ID(id.lastBase(), ID("*")));
    }
    for (ID const& disabler : disablers) {
        if (disabler == id) ctx.update(ID(id.lastBase(), ID("*")));
    }
}

void UiDefinition::update(ID const& id, UpdateContext const& ctx) const {
    for (ID const& enabler : enablers) {
        if (id == enabler || !id.hasBase(enabler.lastBase().c_str())) continue;
        Value const on = ctx.getValue(enabler, kCurrentTime);
        if (!on.empty()) ctx.setEnabled(id, on.toBool());
    }
    for (ID const& disabler : disablers) {
        if (id == disabler || !id.hasBase(disabler.lastBase().c_str())) continue;
        // A missing disabler reads as off and so disables its group.
        if (!ctx.getValue(disabler, kCurrentTime).toBool()) ctx.setEnabled(id, false);
    }
}

Overlay* UiDefinition::overlay() const { return nullptr; }

void UiDefinition::set(ID const& id, ParamInfo const& info) { paramInfo[id] = info; }

UiDefinition::ParamInfo const* UiDefinition::get(ID const& id) const {
    auto it = paramInfo.find(id);
    return it == paramInfo.end() ? nullptr : &it->second;
}

UiDefinition& UiDefinition::addEnabler(ID const& id) {
    enablers.push_back(id);
    return *this;
}

UiDefinition& UiDefinition::addDisabler(ID const& id) {
    disablers.push_back(id);
    return *this;
}

void UiDefinition::scopedChanged(ID const& id, ChangeContext const& ctx) const {
    ScopedContextDelegate scoped(id.base(), ctx);
    changed(id.suffix(), scoped);
}

void UiDefinition::scopedUpdate(ID const& id, UpdateContext const& ctx) const {
    ID const scope = id.base();
    ID const rest = id.suffix();
    if (scope.empty() || rest.empty()) return;
    ScopedContextDelegate scoped(scope, ctx);
    update(rest, scoped);
}

// ---- ChangeContext defaults --------------------------------------------------------------------

String UiDefinition::ChangeContext::getValueAsString(ID const& id) const { return getValue(id, kCurrentTime).toString(); }

void UiDefinition::ChangeContext::setValueFromString(ID const& id, String const& text) const {
    setValue(id, Value::parse(text));
}

void UiDefinition::ChangeContext::setItemList(ID const&, StringList const&) const {}

void UiDefinition::ChangeContext::update(StringList const& items, ID const& scope) const {
    for (String const& item : items) update(ID(scope, ID(item)));
}

void UiDefinition::ChangeContext::setValuesBegin() const {}
void UiDefinition::ChangeContext::setValuesEnd() const {}

// ---- ScopedContextDelegate ---------------------------------------------------------------------

UiDefinition::ScopedContextDelegate::ScopedContextDelegate(ID const& scope, UpdateContext const& wrapped)
    : scope_(scope), wrapped_(&wrapped), change_(dynamic_cast<ChangeContext const*>(&wrapped)) {}

void UiDefinition::ScopedContextDelegate::setEnabled(ID const& id, bool enabled) const {
    wrapped_->setEnabled(scoped(id), enabled);
}
void UiDefinition::ScopedContextDelegate::setVisible(ID const& id, bool visible) const {
    wrapped_->setVisible(scoped(id), visible);
}
String UiDefinition::ScopedContextDelegate::getLabelAsString(ID const& id) const {
    return wrapped_->getLabelAsString(scoped(id));
}
Value UiDefinition::ScopedContextDelegate::getValue(ID const& id, double time) const {
    return wrapped_->getValue(scoped(id), time);
}
Value UiDefinition::ScopedContextDelegate::getInput(ID const& input, double time) const {
    return wrapped_->getInput(input, time);
}
Box UiDefinition::ScopedContextDelegate::getDOD(ID const& input, double time) const {
    return wrapped_->getDOD(input, time);
}
Host const* UiDefinition::ScopedContextDelegate::host() const { return wrapped_->host(); }
ResourceManager const* UiDefinition::ScopedContextDelegate::resources() const { return wrapped_->resources(); }
double UiDefinition::ScopedContextDelegate::frame() const { return wrapped_->frame(); }
double UiDefinition::ScopedContextDelegate::frameRate() const { return wrapped_->frameRate(); }
std::int32_t UiDefinition::ScopedContextDelegate::duration() const { return wrapped_->duration(); }
void UiDefinition::ScopedContextDelegate::log(String const& text) const { wrapped_->log(text); }
bool UiDefinition::ScopedContextDelegate::isEnabled(ID const& id) const { return wrapped_->isEnabled(id); }
bool UiDefinition::ScopedContextDelegate::outputDodResizingEnabled() const {
    return wrapped_->outputDodResizingEnabled();
}

void UiDefinition::ScopedContextDelegate::setValue(ID const& id, Value const& value) const {
    if (change_) change_->setValue(scoped(id), value);
}
void UiDefinition::ScopedContextDelegate::update(ID const& id) const {
    if (change_) change_->update(scoped(id));
}
String UiDefinition::ScopedContextDelegate::getValueAsString(ID const& id) const {
    return change_ ? change_->getValueAsString(scoped(id)) : ChangeContext::getValueAsString(id);
}
void UiDefinition::ScopedContextDelegate::setValueFromString(ID const& id, String const& text) const {
    if (change_) change_->setValueFromString(scoped(id), text);
}
void UiDefinition::ScopedContextDelegate::setItemList(ID const& id, StringList const& items) const {
    if (change_) change_->setItemList(scoped(id), items);
}
void UiDefinition::ScopedContextDelegate::update(StringList const& items, ID const& scope) const {
    if (change_) change_->update(items, scoped(scope));
}
void UiDefinition::ScopedContextDelegate::setValuesBegin() const {
    if (change_) change_->setValuesBegin();
}
void UiDefinition::ScopedContextDelegate::setValuesEnd() const {
    if (change_) change_->setValuesEnd();
}

// ---- ScopedChangeContext -----------------------------------------------------------------------

UiDefinition::ScopedChangeContext::ScopedChangeContext(ID const& scope, ChangeContext const& wrapped)
    : scope_(scope), wrapped_(&wrapped) {}

void UiDefinition::ScopedChangeContext::setEnabled(ID const& id, bool enabled) const {
    wrapped_->setEnabled(scoped(id), enabled);
}
void UiDefinition::ScopedChangeContext::setVisible(ID const& id, bool visible) const {
    wrapped_->setVisible(scoped(id), visible);
}
String UiDefinition::ScopedChangeContext::getLabelAsString(ID const& id) const {
    return wrapped_->getLabelAsString(scoped(id));
}
Value UiDefinition::ScopedChangeContext::getValue(ID const& id, double time) const {
    return wrapped_->getValue(scoped(id), time);
}
Value UiDefinition::ScopedChangeContext::getInput(ID const& input, double time) const {
    return wrapped_->getInput(input, time);
}
Box UiDefinition::ScopedChangeContext::getDOD(ID const& input, double time) const {
    return wrapped_->getDOD(scoped(input), time);
}
Host const* UiDefinition::ScopedChangeContext::host() const { return wrapped_->host(); }
ResourceManager const* UiDefinition::ScopedChangeContext::resources() const { return wrapped_->resources(); }
double UiDefinition::ScopedChangeContext::frame() const { return wrapped_->frame(); }
double UiDefinition::ScopedChangeContext::frameRate() const { return wrapped_->frameRate(); }
std::int32_t UiDefinition::ScopedChangeContext::duration() const { return wrapped_->duration(); }
void UiDefinition::ScopedChangeContext::log(String const& text) const { wrapped_->log(text); }
bool UiDefinition::ScopedChangeContext::isEnabled(ID const& id) const { return wrapped_->isEnabled(id); }
bool UiDefinition::ScopedChangeContext::outputDodResizingEnabled() const { return wrapped_->outputDodResizingEnabled(); }

void UiDefinition::ScopedChangeContext::setValue(ID const& id, Value const& value) const {
    wrapped_->setValue(scoped(id), value);
}
void UiDefinition::ScopedChangeContext::update(ID const& id) const { wrapped_->update(scoped(id)); }
String UiDefinition::ScopedChangeContext::getValueAsString(ID const& id) const {
    return wrapped_->getValueAsString(scoped(id));
}
void UiDefinition::ScopedChangeContext::setValueFromString(ID const& id, String const& text) const {
    wrapped_->setValueFromString(scoped(id), text);
}

// ---- ScopedUpdateContext -----------------------------------------------------------------------

UiDefinition::ScopedUpdateContext::ScopedUpdateContext(ID const& scope, UpdateContext const& wrapped)
    : scope_(scope), wrapped_(&wrapped) {}

void UiDefinition::ScopedUpdateContext::setEnabled(ID const& id, bool enabled) const {
    wrapped_->setEnabled(scoped(id), enabled);
}
void UiDefinition::ScopedUpdateContext::setVisible(ID const& id, bool visible) const {
    wrapped_->setVisible(scoped(id), visible);
}
String UiDefinition::ScopedUpdateContext::getLabelAsString(ID const& id) const {
    return wrapped_->getLabelAsString(scoped(id));
}
Value UiDefinition::ScopedUpdateContext::getValue(ID const& id, double time) const {
    return wrapped_->getValue(scoped(id), time);
}
Value UiDefinition::ScopedUpdateContext::getInput(ID const& input, double time) const {
    return wrapped_->getInput(input, time);
}
Box UiDefinition::ScopedUpdateContext::getDOD(ID const& input, double time) const {
    return wrapped_->getDOD(scoped(input), time);
}
Host const* UiDefinition::ScopedUpdateContext::host() const { return wrapped_->host(); }
ResourceManager const* UiDefinition::ScopedUpdateContext::resources() const { return wrapped_->resources(); }
double UiDefinition::ScopedUpdateContext::frame() const { return wrapped_->frame(); }
double UiDefinition::ScopedUpdateContext::frameRate() const { return wrapped_->frameRate(); }
std::int32_t UiDefinition::ScopedUpdateContext::duration() const { return wrapped_->duration(); }
void UiDefinition::ScopedUpdateContext::log(String const& text) const { wrapped_->log(text); }
bool UiDefinition::ScopedUpdateContext::isEnabled(ID const& id) const { return wrapped_->isEnabled(id); }
bool UiDefinition::ScopedUpdateContext::outputDodResizingEnabled() const { return wrapped_->outputDodResizingEnabled(); }

}  // namespace fxx
