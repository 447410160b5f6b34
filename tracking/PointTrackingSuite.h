#pragma once
// What the planar tracker needs to track parameters: the layers to track (one descriptor per point
// or corner-pin track of the effect, built by the host layer) and a place for its results
// (QuireDataWrapper: per layer and frame a tracked point or surface, for a fixed frame range). The
// tracker reaches both through the suite "PointTrackingSuite" that the tracker host hands out in
// track mode.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/corelib/KELHost.h"
#include "tracking/KELObjects.h"

class KELHostSLX;

class PointSLX : public KEL::PT::Point {
public:
    PointSLX() = default;
    PointSLX(double x, double y) : x_(x), y_(y) {}
    double x() const override { return x_; }
    double y() const override { return y_; }
    double x_ = 0;
    double y_ = 0;
};

class PointDataSLX : public KEL::PT::PointData {
public:
    std::uint32_t layerId() const override { return layer; }
    double x() const override { return x_; }
    double y() const override { return y_; }

    std::uint32_t layer = 0;
    double x_ = 0;
    double y_ = 0;
    bool set = false;
};

// Points 0 to 4: bottom left, bottom right, top left, top right, centre.
class SurfaceDataSLX : public KEL::PT::SurfaceData {
public:
    std::uint32_t layerId() const override { return layer; }
    // Indices outside 0..4 answer the centre.
    KEL::PT::Point const& point(std::int32_t index) const override;

    std::uint32_t layer = 0;
    PointSLX points[5];
    bool set = false;
};

// A copy of a surface handed to the engine.
class SurfaceHandle : public KEL::Counted<KEL::PT::Surface> {
public:
    explicit SurfaceHandle(SurfaceDataSLX const& surface) : surface_(surface) {}
    std::int32_t alloc(std::uint64_t) override { return 3; }
    std::int32_t free() override { return 3; }
    std::uint64_t size() const override { return 0; }
    void* lock() override { return nullptr; }
    void unlock() override {}
    KEL::PT::SurfaceData const& surface() const override { return surface_; }

private:
    SurfaceDataSLX surface_;
};

// The tracker's results for frames first..last: a table of point records and one of surface
// records per layer.
class QuireDataWrapper {
public:
    // The caller gives first ≤ last.
    QuireDataWrapper(std::int32_t first, std::int32_t last);
    virtual ~QuireDataWrapper() = default;

    bool ContainsFrame(std::int32_t frame) const { return frame >= first_ && frame <= last_; }
    void SetPoint(std::int32_t frame, KEL::PT::PointData const& data);
    void SetSurface(std::int32_t frame, KEL::PT::SurfaceData const& data);
    // Copies a stored record into out and answers its set flag; false (out untouched) when there
    // is none for the layer and frame.
    bool GetPoint(std::uint32_t layer, std::int32_t frame, PointDataSLX& out) const;
    bool GetSurface(std::uint32_t layer, std::int32_t frame, SurfaceDataSLX& out) const;

    std::int32_t firstFrame() const { return first_; }
    std::int32_t lastFrame() const { return last_; }
    std::int32_t frameCount() const { return count_; }

private:
    std::int32_t first_;
    std::int32_t last_;
    std::int32_t count_;
    std::map<std::uint32_t, std::vector<PointDataSLX>> points_;
    std::map<std::uint32_t, std::vector<SurfaceDataSLX>> surfaces_;
};

class PointTrackingSuite : public KEL::Suite::PointTrackingSuiteV2 {
public:
    // One layer to track; coordinates are fractions of the frame, y up.
    class LayerDataSLX : public KEL::PT::LayerData {
    public:
        // Fills the initial surface with the box's corners and centre (unset).
        LayerDataSLX(std::uint32_t id, char const* name, bool selected, bool active, bool hasInitialSurface,
                     double time, double cx, double cy, double w, double h);

        std::int32_t version() const override { return 4; }
        std::uint32_t layerId() const override { return id; }
        KEL::Ptr<KELStringT<char>> layerName() const override;
        bool isLayerSelected() const override { return selected; }
        std::int32_t reservedQuery() const override { return 0; }
        double time() const override { return time_; }
        double centerX() const override { return cx; }
        double centerY() const override { return cy; }
        double width() const override { return w; }
        double height() const override { return h; }
        bool hasInitialSurface() const override { return hasSurface; }
        KEL::Ptr<KEL::PT::Surface> initialSurfacePoints() const override;
        bool isLayerActive() const override { return active; }

        std::uint32_t id;
        std::string name;
        double time_;
        double cx, cy, w, h;
        bool selected;
        bool active;
        bool hasSurface;
        SurfaceDataSLX surface;
    };

    // Asks the host for the layers (initializePointTrackerVec); a null wrapper drops every result.
    PointTrackingSuite(KELHostSLX* host, QuireDataWrapper* wrapper);

    std::int32_t version() const override { return 2; }
    std::uint64_t numPointTrackers() const override { return layers.size(); }
    KEL::PT::LayerData const* pointTracker(std::uint64_t index) const override;
    bool getPointDataRange(std::uint64_t index, double& first, double& last) const override;
    // Stored at the time truncated toward zero, only for a valid index whose descriptor has the
    // record's layer, and only with a wrapper.
    void setPointData(std::uint64_t index, double time, KEL::View const& view, KEL::PT::PointData const& data) override;
    void setSurfaceData(std::uint64_t index, double time, KEL::View const& view,
                        KEL::PT::SurfaceData const& data) override;

    std::vector<LayerDataSLX> layers;

private:
    KELHostSLX* host_;
    QuireDataWrapper* wrapper_;
};
