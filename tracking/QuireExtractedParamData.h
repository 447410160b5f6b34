#pragma once
// What the planar tracker produced for an effect's trackable parameters: tracks over one frame
// range, each tied to one point parameter (one point per frame) or to the four corners of a corner
// pin (four corners and the centre per frame), in the effect's centred frame coordinates (origin
// at the frame's centre, y down, one unit the whole frame). A custom parameter value: the host
// layer stores its text form in the hidden parameter "QuireExtractedData" and serves tracked
// parameters from it during renders.
//
// Text form (little-endian, no padding): version 1 (int32), "MEP1", track count (uint32), first
// and last frame (int32); per track "TRK1", index (uint32), type (int32: 0 point, 1 corner pin),
// then its body: the parameter identifier record(s) of fxx::DataStream, "POT1" or "CPT1", the
// sample count N (uint32) and N point value records (for a corner pin five runs of N: tl, tr, br,
// bl, centre). Text read from projects is checked against its length before anything is
// allocated; a malformed text gives a value without tracks and the range 0 to 0 (fromString), or,
// taken from outside (createFromString), an exception that says what is wrong.
//
// A value is filled once and then only read, except that smoothed lookups build their smoothers
// on first use: look a value up from one thread at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/DataStream.h"
#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Value.h"

class KELHostSLX;
class QuireDataWrapper;
class QuireHelper;

namespace fxx {

class ParamTrackSet;
class MotionSmoother;

class QuireExtractedParamData : public CustomValueType {
public:
    class ParamTrack {
    public:
        enum Type : std::int32_t { kType_Point = 0, kType_CornerPin = 1 };

        ParamTrack(std::uint32_t index, std::int32_t first, std::int32_t last);
        virtual ~ParamTrack();
        ParamTrack(ParamTrack const&) = delete;
        ParamTrack& operator=(ParamTrack const&) = delete;

        // Reads the body's samples (after the identifiers); true on failure.
        virtual bool read(DataStream const& stream, std::size_t bytesLeft) = 0;
        virtual bool contains(ID const& parameter) const = 0;
        virtual Type type() const = 0;
        // The sample of the frame (clamped to the samples held) for one of the track's parameters,
        // as a point value; (0, 0) for a parameter the track does not drive.
        virtual Value get_value_raw(ID const& parameter, std::int32_t frame) const = 0;
        virtual void write_trk(DataStream& stream) const = 0;
        virtual std::size_t sampleCount() const = 0;

        // "TRK1", index, type, body.
        void write(DataStream& stream) const;
        // The smoother of a parameter, built with the amount of its first use.
        MotionSmoother const& get_smoother(ID const& parameter, float smooth) const;
        // The point value of the smoothed path at a frame.
        Value get_value_smoothed(ID const& parameter, std::int32_t frame, float smooth) const;

        std::uint32_t index;
        std::int32_t first;
        std::int32_t last;

    protected:
        // The sample index of a frame, clamped to [0, count − 1]; count must be positive.
        static std::size_t clampIndex(std::int64_t frame, std::int32_t first, std::size_t count);

    private:
        mutable std::map<ID, std::unique_ptr<MotionSmoother>> smoothers_;
    };

    class PtTrack : public ParamTrack {
    public:
        PtTrack(std::uint32_t index, std::int32_t first, std::int32_t last, ID const& parameter);
        bool read(DataStream const& stream, std::size_t bytesLeft) override;
        bool contains(ID const& id) const override { return id == parameter; }
        Type type() const override { return kType_Point; }
        Value get_value_raw(ID const& id, std::int32_t frame) const override;
        void write_trk(DataStream& stream) const override;
        std::size_t sampleCount() const override { return samples.size(); }

        void push_back(Point2D point) { samples.push_back(point); }
        Point2D pt(std::int32_t frame) const;

        std::vector<Point2D> samples;  // sample i belongs to frame first + i
        ID parameter;
    };

    class CornerPinTrack : public ParamTrack {
    public:
        enum Corner { kTL = 0, kTR = 1, kBR = 2, kBL = 3, kCenter = 4 };

        // Corner parameters in the order top left, top right, bottom right, bottom left.
        CornerPinTrack(std::uint32_t index, std::int32_t first, std::int32_t last, ID const& tl, ID const& tr,
                       ID const& br, ID const& bl);
        bool read(DataStream const& stream, std::size_t bytesLeft) override;
        bool contains(ID const& id) const override;
        Type type() const override { return kType_CornerPin; }
        Value get_value_raw(ID const& id, std::int32_t frame) const override;
        void write_trk(DataStream& stream) const override;
        std::size_t sampleCount() const override { return lists[kTL].size(); }

        void push_back(Point2D tl, Point2D tr, Point2D br, Point2D bl, Point2D center);
        std::size_t index(std::int32_t frame) const;

        std::vector<Point2D> lists[5];  // tl, tr, br, bl, centre
        ID corners[4];                  // tl, tr, br, bl
    };

    QuireExtractedParamData() = default;
    ~QuireExtractedParamData() override;

    static boost::intrusive_ptr<QuireExtractedParamData> makeFromString(String const& text);

    bool isBinary() const override { return true; }
    String type() const override;  // "quireextractedparamdata"
    String toString() const override;
    void fromString(String const& text) override;
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

    // The tracked point of a parameter at a (fractional) frame: false when it was written, true
    // when no track drives the parameter (the value is then left alone). The sample is taken at the
    // frame truncated toward zero; a fraction above 0.0001 blends toward the next frame. With
    // smooth ≥ 0.0001 the track's motion smoother gives the samples.
    bool get_tracked_value(ID const& parameter, double frame, float smooth, Value& out) const;
    bool get_tracked_value_at_frame(ID const& parameter, std::int32_t frame, float smooth, Value& out) const;

    // Runs the tracker's data fetch through the host and builds one track per point and corner-pin
    // track of the set from the wrapper's records for the frames first to last (inclusive). A
    // non-zero tracker result is returned unchanged and nothing is added.
    std::int32_t setExtractedData(QuireHelper const& helper, QuireDataWrapper const& wrapper, KELHostSLX& host,
                                  ParamTrackSet const* tracks, std::int32_t first, std::int32_t last);

    // The tracker's pixel coordinates (y down, full frame w × h) in centred frame coordinates.
    static Point2D QuireToKYR(double x, double y, double w, double h);

    std::vector<std::unique_ptr<ParamTrack>> const& tracks() const { return tracks_; }
    bool empty() const { return tracks_.empty(); }
    std::int32_t firstFrame() const { return first_; }
    std::int32_t lastFrame() const { return last_; }
    void setRange(std::int32_t first, std::int32_t last) {
        first_ = first;
        last_ = last;
    }
    void append(std::unique_ptr<ParamTrack> track) { tracks_.push_back(std::move(track)); }

private:
    void reset();

    std::vector<std::unique_ptr<ParamTrack>> tracks_;
    std::int32_t version_ = 1;
    std::int32_t first_ = 0;
    std::int32_t last_ = 0;
};

// Smooths the frame-to-frame motion of one parameter's track with a Gaussian kernel and rebuilds
// the path twice, forward from the first frame and backward from the last, blending the two so the
// smoothed path keeps the first and last raw samples.
class MotionSmoother {
public:
    MotionSmoother(QuireExtractedParamData::ParamTrack const& track, ID const& parameter, float smooth,
                   std::int32_t first, std::int32_t last);

    Value smoothedValue(std::int32_t frame) const;
    Point2D GetLockedSmoothedTrackerPosition(std::int32_t k, std::int32_t anchor) const;
    Point2D ConvolveDeltas(std::int32_t i) const;
    void SetTrackingDataArrayElement(std::int32_t i, Point2D point);

    std::vector<double> const& weights() const { return weights_; }

private:
    void MakeTrackingDataArrays();
    void ConvolveAllDeltas();
    Point2D raw(std::int32_t frame) const;

    QuireExtractedParamData::ParamTrack const& track_;
    ID parameter_;
    std::int32_t first_;
    std::int32_t last_;
    std::int32_t n_;
    std::vector<double> weights_;  // N of them
    std::vector<Point2D> positions_;
    std::vector<Point2D> deltas_;
    std::vector<Point2D> smoothed_;
};

}  // namespace fxx
