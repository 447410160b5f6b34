#pragma once
// The one way into the planar tracker's engine. The host layer makes a QuireHelper for an effect,
// builds a tracker host for the purpose at hand (KELHostSLX.h) and calls an entry: the GUI launch,
// the matte render or the data fetch. All three run the engine entry of the core plug-in library
// with the host; the engine tells from the host's modes what it is asked to do. The helper also
// describes the effect's trackable parameters to the engine as layers, and offers two row tools for
// interlaced material.
//
// Coordinates given to the helper are centred parameter coordinates (origin at the frame's centre,
// −0.5 to 0.5 across); layer descriptors take (x + 0.5, 0.5 − y), fractions of the frame, y up.
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "image/Image.h"
#include "outside/corelib/HVDSolsticeInterface.h"
#include "tracking/PointTrackingSuite.h"

class KELHost;
class KELHostSLX;

// The engine entry and the core library's usage reports, as the host layer's platform offers them.
class QuireEngine {
public:
    virtual std::int32_t quireMain(KELHost* host) = 0;
    virtual void usage(HVDEffect* effect, char const* text) = 0;

protected:
    ~QuireEngine() = default;
};

class QuireHelper {
public:
    QuireHelper(QuireEngine* platform, HVDEffect* effect) : platform_(platform), effect_(effect) {}
    virtual ~QuireHelper() = default;

    bool QuireSupportSanityCheck() const { return true; }
    bool SkipLaunchingQuireUI() const { return false; }

    // Runs the engine for the GUI (returns when the user is done) and reports "Launch Quire Mask"
    // or "Launch Quire Track"; 0 whatever the engine answered (a non-zero answer is logged), 6
    // without a host.
    std::int32_t LaunchQuireUI(KELHostSLX* host);
    // The engine's answer; answers other than 0, 1 and 8 are logged. 6 without a host.
    std::int32_t QuireRender(KELHostSLX* host);
    std::int32_t FetchQuirePtData(KELHostSLX* host) const;

    // MurmurHash3 (x86, 32-bit, seed 0) of the text; 1 in place of 0.
    static std::uint32_t quireHashLayerID(char const* text);
    // A 0.04-wide box (0.04 × aspect high) around the point, without an initial surface.
    static void AddPointToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                     char const* name, bool selected, bool active, fxx::Point2D point, float aspect);
    // The four corners (top left, top right, bottom right, bottom left) as the initial surface.
    static void AddPinToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                   char const* name, bool selected, bool active, fxx::Point2D tl, fxx::Point2D tr,
                                   fxx::Point2D br, fxx::Point2D bl);

    // Interlaced material: field row i takes frame row 2i (upper) or 2i + 1 (lower); the frame's
    // rows 2i and 2i + 1 both take field row i (line doubling). Only between host images of one
    // format and pixel size whose heights are 2 : 1; otherwise nothing happens. Rows are those of
    // the images' coordinates, and each copy moves the pixels both data boxes hold (a row outside
    // either is left alone). Rows run in bands on the pool.
    static void StripFieldFromFrame(fxx::Image const& frame, fxx::Image& field, bool upper);
    static void InterpolateFrameFromField(fxx::Image const& field, fxx::Image& frame, bool unused);

private:
    QuireEngine* platform_;
    HVDEffect* effect_;
};
