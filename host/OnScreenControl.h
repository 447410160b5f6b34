#pragma once
// SLX_FxxEffectOSC: the on-screen controls of every effect. The host makes one per effect instance
// whose controls it shows (class name "SLX_FxxEffectOSC"), with that instance's API manager. It
// finds the effect's driver through the hidden host parameter "OperatorID", takes an overlay from
// the operator's UI definition, draws it into the host's texture through the GPU drawing context
// and hands it hit tests and pointer events in its own screen coordinates. Every call that reaches
// the overlay carries a fresh parameter context at the call's time.
#include <cstdint>
#include <memory>
#include <string>

#include "host/Driver.h"
#include "host/MetalDrawContext.h"
#include "platform/fxplug/FxRuntime.h"
#include "ui/Overlay.h"

class SLX_FxxEffect;
namespace FxxPlug4 {
class DriverParamContext;
}

class SLX_FxxEffectOSC : public FxObject, public FxOnScreenControl_v4 {
public:
    static constexpr char kClassName[] = "SLX_FxxEffectOSC";

    static std::shared_ptr<SLX_FxxEffectOSC> initWithAPIManager(std::shared_ptr<FxAPIManager> const& apiManager);
    ~SLX_FxxEffectOSC() override;

    // Drawing space 0 (the canvas) for drawing and for the pointer positions received.
    FxDrawingCoordinates drawingCoordinates() override { return kFxDrawingCoordinates_CANVAS; }
    bool initOverlayWithWidth(std::int64_t width, std::int64_t height, CMTime time);
    bool setOverlayContextWithWidth(std::int64_t width, std::int64_t height, CMTime time);
    bool updateOverlayContextWithWidth(std::int64_t width, std::int64_t height, CMTime time);
    void drawOSCWithWidth(std::int64_t width, std::int64_t height, std::int64_t activePart,
                          FxImageTile const& destinationImage, CMTime time) override;
    // A canvas position as fractions of the image from its top-left corner.
    fxx::Point2D convertPoint(double x, double y);
    void hitTestOSCAtMousePositionX(double x, double y, std::int64_t* activePart, CMTime time) override;
    void mouseDownAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers, bool* forceUpdate,
                              CMTime time) override;
    void mouseDraggedAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers,
                                 bool* forceUpdate, CMTime time) override;
    void mouseUpAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers, bool* forceUpdate,
                            CMTime time) override;
    // Key presses never reach the overlay.
    void keyDownAtPositionX(double, double, std::uint16_t, FxModifierKeys, bool*, bool*, CMTime) override {}
    void keyUpAtPositionX(double, double, std::uint16_t, FxModifierKeys, bool*, bool*, CMTime) override {}

    fxx::Overlay::OverlayContext const& overlayContext() const { return m_oc; }
    fxx::Overlay const* overlay() const { return m_overlay.get(); }
    std::int64_t activePart() const { return m_activePart; }

private:
    SLX_FxxEffectOSC(FxAPIManager* apiManager);

    enum class Pointer { Down, Move, Up };
    void pointer(Pointer kind, double x, double y, FxModifierKeys modifiers, CMTime time);
    // Readies a call's parameter context: its time, the overlay size and, when the effect instance
    // of this control's API manager is alive, that instance as the frame provider at the frame of
    // the call's time. The instance returned is kept for the call.
    std::shared_ptr<SLX_FxxEffect> prepare(FxxPlug4::DriverParamContext& values, CMTime time, std::int32_t width,
                                           std::int32_t height);
    // The event position in the overlay's screen coordinates (through the last draw's matrix).
    fxx::Point2D screenPosition(double x, double y);

    FxAPIManager* m_apiManager;
    std::string m_opName;
    FxxPlug4::Driver* m_driver = nullptr;
    std::unique_ptr<fxx::Overlay> m_overlay;
    fxx::Overlay::OverlayContext m_oc;
    MTLDrawContext m_dc;
    std::int64_t m_activePart = 0;
};
