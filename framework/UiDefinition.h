#pragma once
// An operator's user-interface logic: what happens when the user changes a parameter (changed),
// how parameters are enabled and shown as the values change (update), and its on-screen controls
// (overlay). Operators keep one definition per class for the life of the process and hand it out
// from Operator::uiDef; most derive a nested UiDef from this class and fall back to the base for
// the parameters they do not handle themselves.
//
// The host layer calls a definition through two contexts it implements: UpdateContext reads values
// and shows, hides, enables or disables parameters; ChangeContext may also set values and ask for
// further updates. Definitions are const and keep no per-call state.
//
// Enablers and disablers cover the common check box that switches its group: for the enabler
// "glow.enable", a change of it asks the host to update "glow.*", and every other parameter under
// "glow." is enabled exactly when the check box is on. A disabler can only switch its group off;
// it is applied after the enablers. The check box itself is never switched.
//
// The scoped contexts let a parent reuse a child operator's definition under the prefix of the
// child's parameters: scopedChanged("glow.radius", ctx) runs changed("radius") through a context
// that turns every identifier the definition passes back into "glow.<identifier>".
// fxx::ScopedUiDefinition, which shows a child's on-screen controls under a scope, lives with the
// overlays in ui/ScopedUiDefinition.h.
#include <cstdint>
#include <map>
#include <vector>

#include "core/Geometry.h"
#include "core/ID.h"
#include "framework/Operator.h"
#include "core/String.h"
#include "core/Value.h"

namespace fxx {

class Host;
class Overlay;
class ResourceManager;

class UiDefinition {
public:
    enum Type : std::int32_t { kType_Default = 0 };

    // Two texts stored per parameter and handed back; nothing interprets them.
    struct ParamInfo {
        String first;
        String second;
    };

    class UpdateContext;
    class ChangeContext;
    class ScopedContextDelegate;
    class ScopedChangeContext;
    class ScopedUpdateContext;

    explicit UiDefinition(Type type = kType_Default);
    UiDefinition(UiDefinition const&) = default;
    UiDefinition(UiDefinition&&) noexcept = default;
    UiDefinition& operator=(UiDefinition const&) = default;
    UiDefinition& operator=(UiDefinition&&) noexcept = default;
    virtual ~UiDefinition();

    virtual Type type() const { return uiType; }
    // The parameter `id` was changed by the user.
    virtual void changed(ID const& id, ChangeContext const& ctx) const;
    // Brings the enabled and visible state of `id` up to date.
    virtual void update(ID const& id, UpdateContext const& ctx) const;
    // A new on-screen control, or null (the base has none). The caller owns it and deletes it
    // (normally by wrapping it in a std::unique_ptr at once); Overlay is only declared here, so
    // the ownership cannot be spelled in the type.
    virtual Overlay* overlay() const;

    void set(ID const& id, ParamInfo const& info);
    ParamInfo const* get(ID const& id) const;

    UiDefinition& addEnabler(ID const& id);
    UiDefinition& addDisabler(ID const& id);
    std::vector<ID> const& enablerList() const { return enablers; }
    std::vector<ID> const& disablerList() const { return disablers; }

    // Run this definition for a parameter of a child whose identifiers carry a one-level prefix:
    // "glow.radius" reaches changed/update as "radius" through a context scoped under "glow".
    // scopedUpdate does nothing unless both the prefix and the rest have text.
    void scopedChanged(ID const& id, ChangeContext const& ctx) const;
    void scopedUpdate(ID const& id, UpdateContext const& ctx) const;

protected:
    Type uiType;
    std::map<ID, ParamInfo> paramInfo;
    std::vector<ID> enablers;
    std::vector<ID> disablers;
};

// Reads values and switches parameters; implemented by the host layer. Times follow the
// parameter time convention (kCurrentTime: the time being shown).
class UiDefinition::UpdateContext {
public:
    virtual ~UpdateContext() = default;
    virtual void setEnabled(ID const& id, bool enabled) const = 0;
    virtual void setVisible(ID const& id, bool visible) const = 0;
    virtual String getLabelAsString(ID const& id) const = 0;
    // The parameter's value; an empty value when there is no such parameter.
    virtual Value getValue(ID const& id, double time = kCurrentTime) const = 0;
    // A value holding the input's image.
    virtual Value getInput(ID const& input, double time = kCurrentTime) const = 0;
    virtual Box getDOD(ID const& input, double time = kCurrentTime) const = 0;
    virtual Host const* host() const = 0;
    virtual ResourceManager const* resources() const = 0;
    // The current time in frames, the frame rate, the effect's duration.
    virtual double frame() const = 0;
    virtual double frameRate() const = 0;
    virtual std::int32_t duration() const = 0;
    virtual void log(String const& text) const = 0;
    // getValue, unless a context answers differently.
    virtual Value getParam(ID const& id, double time = kCurrentTime) const { return getValue(id, time); }
    virtual bool isEnabled(ID const& id) const = 0;
    virtual bool outputDodResizingEnabled() const = 0;
};

// An update context that may also set values and ask the host for further updates.
class UiDefinition::ChangeContext : public UiDefinition::UpdateContext {
public:
    virtual void setValue(ID const& id, Value const& value) const = 0;
    // Asks the host to run the definition's update for `id`; "glow.*" stands for every parameter
    // under "glow".
    virtual void update(ID const& id) const = 0;
    // The text form of the current value.
    virtual String getValueAsString(ID const& id) const;
    // setValue with the value the text stands for (Value::parse).
    virtual void setValueFromString(ID const& id, String const& text) const;
    virtual void setItemList(ID const& id, StringList const& items) const;
    // update of every item, each joined under `scope` (the items themselves for an empty scope).
    virtual void update(StringList const& items, ID const& scope) const;
    // Bracket a series of setValue calls.
    virtual void setValuesBegin() const;
    virtual void setValuesEnd() const;
};

// A change context over a wrapped update or change context, prefixing parameter identifiers with
// the scope. Input queries, isEnabled and the host's data pass through unprefixed. The change
// operations reach the wrapped context only when it is a change context; over a plain update
// context they do nothing (and read through this context's own getValue).
class UiDefinition::ScopedContextDelegate : public UiDefinition::ChangeContext {
public:
    ScopedContextDelegate(ID const& scope, UpdateContext const& wrapped);

    void setEnabled(ID const& id, bool enabled) const override;
    void setVisible(ID const& id, bool visible) const override;
    String getLabelAsString(ID const& id) const override;
    Value getValue(ID const& id, double time = kCurrentTime) const override;
    Value getInput(ID const& input, double time = kCurrentTime) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    Host const* host() const override;
    ResourceManager const* resources() const override;
    double frame() const override;
    double frameRate() const override;
    std::int32_t duration() const override;
    void log(String const& text) const override;
    bool isEnabled(ID const& id) const override;
    bool outputDodResizingEnabled() const override;

    void setValue(ID const& id, Value const& value) const override;
    void update(ID const& id) const override;
    String getValueAsString(ID const& id) const override;
    void setValueFromString(ID const& id, String const& text) const override;
    void setItemList(ID const& id, StringList const& items) const override;
    void update(StringList const& items, ID const& scope) const override;
    void setValuesBegin() const override;
    void setValuesEnd() const override;

    ID const& scope() const { return scope_; }

private:
    ID scoped(ID const& id) const { return ID(scope_, id); }

    ID scope_;
    UpdateContext const* wrapped_;
    ChangeContext const* change_;  // the wrapped context when it is a change context, else null
};

// A change context over a wrapped change context, prefixing parameter identifiers (and, unlike the
// delegate, input identifiers of getDOD). Item lists and value brackets are dropped; an update of
// a list runs item by item through this context's own update.
class UiDefinition::ScopedChangeContext : public UiDefinition::ChangeContext {
public:
    ScopedChangeContext(ID const& scope, ChangeContext const& wrapped);

    void setEnabled(ID const& id, bool enabled) const override;
    void setVisible(ID const& id, bool visible) const override;
    String getLabelAsString(ID const& id) const override;
    Value getValue(ID const& id, double time = kCurrentTime) const override;
    Value getInput(ID const& input, double time = kCurrentTime) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    Host const* host() const override;
    ResourceManager const* resources() const override;
    double frame() const override;
    double frameRate() const override;
    std::int32_t duration() const override;
    void log(String const& text) const override;
    bool isEnabled(ID const& id) const override;
    bool outputDodResizingEnabled() const override;

    using ChangeContext::update;
    void setValue(ID const& id, Value const& value) const override;
    void update(ID const& id) const override;
    String getValueAsString(ID const& id) const override;
    void setValueFromString(ID const& id, String const& text) const override;

    ID const& scope() const { return scope_; }

private:
    ID scoped(ID const& id) const { return ID(scope_, id); }

    ID scope_;
    ChangeContext const* wrapped_;
};

// An update context over a wrapped update context, prefixing parameter identifiers and the input
// identifiers of getDOD.
class UiDefinition::ScopedUpdateContext : public UiDefinition::UpdateContext {
public:
    ScopedUpdateContext(ID const& scope, UpdateContext const& wrapped);

    void setEnabled(ID const& id, bool enabled) const override;
    void setVisible(ID const& id, bool visible) const override;
    String getLabelAsString(ID const& id) const override;
    Value getValue(ID const& id, double time = kCurrentTime) const override;
    Value getInput(ID const& input, double time = kCurrentTime) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    Host const* host() const override;
    ResourceManager const* resources() const override;
    double frame() const override;
    double frameRate() const override;
    std::int32_t duration() const override;
    void log(String const& text) const override;
    bool isEnabled(ID const& id) const override;
    bool outputDodResizingEnabled() const override;

    ID const& scope() const { return scope_; }

private:
    ID scoped(ID const& id) const { return ID(scope_, id); }

    ID scope_;
    UpdateContext const* wrapped_;
};

}  // namespace fxx
