#pragma once
// The host's parameters of one effect instance, keyed by host parameter identifier: what the
// effect created (in creation order, with the group each sits in), their flags, and their values
// over time.
//
// A parameter holds one value for the whole clip until it gets keyframes; with keyframes a read
// between two of them interpolates linearly for numbers, points and colours and holds the earlier
// value for every other kind, and a read outside them takes the nearest. A write at a time sets
// the constant value of a parameter without keyframes and the keyframe at that time otherwise.
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxTypes.h"

namespace fxx::headless {

enum class ParameterKind {
    FloatSlider,
    IntSlider,
    Toggle,
    Popup,
    Color,
    Point,
    String,
    PushButton,
    Custom,
    ImageReference,
    Group,
};

char const* kindName(ParameterKind kind);

struct Color {
    double red = 0, green = 0, blue = 0;
    bool operator==(Color const&) const = default;
};

using ParameterValue = std::variant<std::monostate, double, std::int32_t, bool, Color, FxPoint2D, std::string,
                                    fxx::platform::Object>;

struct CMTimeLess {
    bool operator()(CMTime const& a, CMTime const& b) const { return CMTimeCompare(a, b) < 0; }
};

struct HostParameter {
    std::uint32_t id = 0;
    ParameterKind kind = ParameterKind::FloatSlider;
    std::string name;
    FxParameterFlags flags = 0;
    std::uint32_t group = 0;  // the enclosing group's identifier; 0 at the top
    int order = 0;            // creation order

    // Creation arguments.
    double parameterMin = 0, parameterMax = 0, sliderMin = 0, sliderMax = 0, delta = 0;
    std::vector<std::string> menuEntries;
    FxSelector selector;
    ParameterValue defaultValue;

    ParameterValue value;
    std::map<CMTime, ParameterValue, CMTimeLess> keyframes;
};

class ParameterStore {
public:
    // Adds a parameter in the current group; false when the identifier is taken.
    bool create(HostParameter parameter);
    // Opens a group (itself a parameter of kind Group) inside the current one.
    bool startGroup(std::string const& name, std::uint32_t id, FxParameterFlags flags);
    // false when no group is open.
    bool endGroup();
    std::size_t openGroups() const { return groupStack_.size(); }

    HostParameter const* find(std::uint32_t id) const;
    HostParameter* find(std::uint32_t id);
    // Identifiers in creation order.
    std::vector<std::uint32_t> const& creationOrder() const { return order_; }
    std::size_t size() const { return parameters_.size(); }

    // The value at a time (the constant, or interpolated between keyframes); monostate for an
    // unknown identifier.
    ParameterValue valueAt(std::uint32_t id, CMTime time) const;
    bool setValueAt(std::uint32_t id, CMTime time, ParameterValue value);
    bool setConstant(std::uint32_t id, ParameterValue value);
    bool setKeyframe(std::uint32_t id, CMTime time, ParameterValue value);
    bool setFlags(std::uint32_t id, FxParameterFlags flags);

    // Failures the effect caused (identifiers created twice, unbalanced group ends).
    std::vector<std::string> const& errors() const { return errors_; }

private:
    std::map<std::uint32_t, HostParameter> parameters_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> groupStack_;
    std::vector<std::string> errors_;
};

}  // namespace fxx::headless
