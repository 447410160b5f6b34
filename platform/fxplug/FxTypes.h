#pragma once
// The plain types of the FxPlug 4 interfaces: rectangles, points, 4 × 4 pixel transforms, errors,
// parameter flags, selectors and the enumerations the protocols pass around.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Integer pixel rectangle; y grows upwards (bottom < top for a non-empty rectangle).
struct FxRect {
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    bool operator==(FxRect const&) const = default;
};

struct FxPoint2D {
    double x = 0;
    double y = 0;
    bool operator==(FxPoint2D const&) const = default;
};

// A 4 × 4 transform that maps column vectors: p' = M × (x, y, z, 1), translation in the last
// column.
class FxMatrix44 {
public:
    using Data = double[4][4];

    FxMatrix44();  // identity
    explicit FxMatrix44(Data const& m);
    static FxMatrix44 scale(double sx, double sy);
    static FxMatrix44 translation(double tx, double ty);

    Data const& matrix() const { return m_; }
    double at(int row, int column) const { return m_[row][column]; }
    // Transposes in place.
    void transpose();
    // Maps (x, y, 0, 1), divided by the resulting w.
    FxPoint2D transform2DPoint(FxPoint2D point) const;
    FxMatrix44 operator*(FxMatrix44 const& other) const;
    // The inverse, or nothing for a singular matrix.
    std::optional<FxMatrix44> inverse() const;
    bool operator==(FxMatrix44 const& other) const;

private:
    Data m_;
};

// The error out-parameter (NSError): empty until set.
struct FxError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    explicit operator bool() const { return !domain.empty() || code != 0; }
};

inline constexpr char kFxPlugErrorDomain[] = "FxPlugErrorDomain";

// Codes of the FxPlug error domain.
enum : std::int64_t {
    kFxError_APIUnavailable = 14,
    kFxError_UserCancelled = 24,
};

// Host parameter flags.
using FxParameterFlags = std::uint32_t;
enum : FxParameterFlags {
    kFxParameterFlag_DEFAULT = 0,
    kFxParameterFlag_NOT_ANIMATABLE = 1,
    kFxParameterFlag_HIDDEN = 2,
    kFxParameterFlag_DISABLED = 4,
    kFxParameterFlag_COLLAPSED = 8,
    kFxParameterFlag_DONT_SAVE = 16,
    kFxParameterFlag_DONT_DISPLAY_IN_DASHBOARD = 32,
    kFxParameterFlag_CUSTOM_UI = 64,
};

// A message name, as a push button is bound to one.
struct FxSelector {
    std::string name;
    FxSelector() = default;
    FxSelector(char const* n) : name(n) {}
    FxSelector(std::string n) : name(std::move(n)) {}
    bool empty() const { return name.empty(); }
    auto operator<=>(FxSelector const&) const = default;
};

enum FxFieldOrder : std::uint64_t {
    kFxFieldOrder_Progressive = 0,
    kFxFieldOrder_UpperFirst = 1,
    kFxFieldOrder_LowerFirst = 2,
};

enum FxImageOrigin : std::uint64_t {
    kFxImageOrigin_BottomLeft = 0,
    kFxImageOrigin_TopLeft = 1,
};

using FxQuality = std::uint64_t;
enum : FxQuality {
    kFxQuality_LOW = 0,
    kFxQuality_MEDIUM = 1,
    kFxQuality_HIGH = 2,
};

// Where a tile request's image comes from.
enum FxImageTileRequestSource : std::uint32_t {
    kFxImageTileRequestSource_EffectInput = 1,     // the clip the effect is applied to
    kFxImageTileRequestSource_ImageParameter = 2,  // the clip an image parameter refers to
};

// The host's analysis state for an effect instance.
enum FxAnalysisState : std::int32_t {
    kFxAnalysisState_NotRequested = 0,
    kFxAnalysisState_Requested = 1,
    kFxAnalysisState_Running = 2,
    kFxAnalysisState_Completed = 3,
    kFxAnalysisState_Interrupted = 4,  // a pass that must stop before a new one can start
};

enum FxAnalysisLocation : std::int32_t {
    kFxAnalysisLocation_CPU = 0,
    kFxAnalysisLocation_GPU = 1,
};

// The spaces of on-screen-control positions: 0 the viewer canvas in pixels (origin at its lower
// left), 1 the effect's object in pixels about its centre (y up), 2 the object in fractions of its
// width and height from its lower left.
enum FxDrawingCoordinates : std::int32_t {
    kFxDrawingCoordinates_CANVAS = 0,
    kFxDrawingCoordinates_OBJECT = 1,
    kFxDrawingCoordinates_NORMALIZED = 2,
};

using FxModifierKeys = std::uint32_t;
