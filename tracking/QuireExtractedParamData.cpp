// The extracted track data: tracks, their samples and the text form.
#include "tracking/QuireExtractedParamData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/Exception.h"
#include "core/Log.h"

namespace fxx {

namespace {

// Only the four characters are written; the terminating zero never reaches the text.
constexpr char kMain[] = "MEP1";
constexpr char kTrack[] = "TRK1";
constexpr char kPoint[] = "POT1";
constexpr char kCornerPin[] = "CPT1";
constexpr std::size_t kPointRecord = 9;  // kind byte and two floats

void logLine(char const* text) {
    if (Log::enabled()) *Log::instance() << text;
}

void writeMarker(DataStream& s, char const* marker) { s.write(marker, 4); }

// Writes the lowest byte first whatever the machine, so 0x01020304 becomes 04 03 02 01. readU32
// and the header test in createFromString depend on this order.
void writeU32(DataStream& s, std::uint32_t v) {
    unsigned char b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    s.write(b, 4);
}

void writeI32(DataStream& s, std::int32_t v) { writeU32(s, std::uint32_t(v)); }

bool readMarker(DataStream const& s, char const* marker) {
    char b[4] = {0, 0, 0, 0};
    s.read(b, 4);
    return s.good() && std::memcmp(b, marker, 4) == 0;
}

// Does not report a failed read itself; callers test good() after one or several reads.
std::uint32_t readU32(DataStream const& s) {
    unsigned char b[4] = {0, 0, 0, 0};
    s.read(b, 4);
    // Each byte is widened before its shift, as a plain int would push the top byte into the sign
    // bit.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// One sample record: a point, or a single number standing for both coordinates.
Point2D readSample(DataStream const& s) {
    Value const v = s.read();
    switch (v.type()) {
    case Value::kType_Point: return v.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int: return Point2D{v.toFloat(), v.toFloat()};
    // Any other kind becomes the origin and is no error here; readSamples fails only on the state
    // of the stream.
    default: return Point2D{0, 0};
    }
}

// Reads n samples, after checking that the text can hold them (so a damaged count never
// allocates).
bool readSamples(DataStream const& s, std::size_t bytesLeft, std::uint32_t n, std::vector<Point2D>& out) {
    // Multiplied in 64 bits so that a huge count cannot wrap around to a small size. 100 samples
    // need 900 bytes.
    if (std::uint64_t(n) * kPointRecord > bytesLeft) return false;
    out.clear();
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(readSample(s));
    // Checked once, after the loop, so on failure out may hold filler samples. The callers pass
    // the failure on and the track is dropped.
    return s.good();
}

Value pointValue(Point2D p) { return Value(p); }

}  // namespace

// Tracks

QuireExtractedParamData::ParamTrack::ParamTrack(std::uint32_t index, std::int32_t first, std::int32_t last)
    : index(index), first(first), last(last) {}

QuireExtractedParamData::ParamTrack::~ParamTrack() = default;

// Writes the common head of a track, then lets the subclass add its parameter ids and samples.
// fromString reads the fields back in this order, so both must change together.
void QuireExtractedParamData::ParamTrack::write(DataStream& stream) const {
    writeMarker(stream, kTrack);
    writeU32(stream, index);
    writeI32(stream, type());
    write_trk(stream);
}

std::size_t QuireExtractedParamData::ParamTrack::clampIndex(std::int64_t frame, std::int32_t first, std::size_t count) {
    // With first 100 and 50 samples, frame 90 gives 0, frame 120 gives 20 and frame 200 gives 49.
    // The count must be above 0, otherwise the upper clamp yields -1; pt and get_value_raw test
    // for empty lists beforehand.
    std::int64_t i = frame - first;
    if (i < 0) i = 0;
    if (i >= std::int64_t(count)) i = std::int64_t(count) - 1;
    return std::size_t(i);
}

MotionSmoother const& QuireExtractedParamData::ParamTrack::get_smoother(ID const& parameter, float smooth) const {
    auto& slot = smoothers_[parameter];
    // The smoother copies its positions out of the track when it is built, so the samples must be
    // complete before the first smoothed lookup. It refers back to this track.
    if (!slot) slot = std::make_unique<MotionSmoother>(*this, parameter, smooth, first, last);
    return *slot;
}

Value QuireExtractedParamData::ParamTrack::get_value_smoothed(ID const& parameter, std::int32_t frame,
                                                              float smooth) const {
    return get_smoother(parameter, smooth).smoothedValue(frame);
}

QuireExtractedParamData::PtTrack::PtTrack(std::uint32_t index, std::int32_t first, std::int32_t last,
                                          ID const& parameter)
    : ParamTrack(index, first, last), parameter(parameter) {
    // Reserve what a complete track holds, but never more than a sane frame range.
    std::int64_t const count = std::int64_t(last) - first + 1;
    // The count is taken in 64 bits because last - first can exceed 32. Above 1048576 frames
    // nothing is reserved and the list grows as it is filled.
    if (count > 0 && count <= (1 << 20)) samples.reserve(std::size_t(count));
}

// Answers true on failure, which fromString relies on. The parameter id has already been read, so
// the stream stands at the marker.
bool QuireExtractedParamData::PtTrack::read(DataStream const& stream, std::size_t bytesLeft) {
    if (!readMarker(stream, kPoint)) {
        logLine("ERROR: QuireExtractedParamData::PtTrack::read unexpected header\n");
        return true;
    }
    std::uint32_t const n = readU32(stream);
    // The 8 bytes are the marker and the count just read, which bytesLeft still includes. Testing
    // first keeps bytesLeft - 8 from wrapping around.
    if (!stream.good() || bytesLeft < 8) return true;
    return !readSamples(stream, bytesLeft - 8, n, samples);
}

Point2D QuireExtractedParamData::PtTrack::pt(std::int32_t frame) const {
    // A track without samples reads as the origin, which also keeps a zero count away from
    // clampIndex.
    return samples.empty() ? Point2D{0, 0} : samples[clampIndex(frame, first, samples.size())];
}

Value QuireExtractedParamData::PtTrack::get_value_raw(ID const&, std::int32_t frame) const {
    return pointValue(pt(frame));
}

void QuireExtractedParamData::PtTrack::write_trk(DataStream& stream) const {
    // The id comes before the marker because fromString needs it to construct the track, and only
    // then calls read.
    stream.write(parameter);
    writeMarker(stream, kPoint);
    writeU32(stream, std::uint32_t(samples.size()));
    for (Point2D const& p : samples) stream.write(Value(p));
}

QuireExtractedParamData::CornerPinTrack::CornerPinTrack(std::uint32_t index, std::int32_t first, std::int32_t last,
                                                        ID const& tl, ID const& tr, ID const& br, ID const& bl)
    : ParamTrack(index, first, last), corners{tl, tr, br, bl} {
    std::int64_t const count = std::int64_t(last) - first + 1;
    if (count > 0 && count <= (1 << 20))
        for (auto& list : lists) list.reserve(std::size_t(count));
}

bool QuireExtractedParamData::CornerPinTrack::read(DataStream const& stream, std::size_t bytesLeft) {
    if (!readMarker(stream, kCornerPin)) {
        logLine("ERROR: QuireExtractedParamData::CornerPinTrack::read unexpected header\n");
        return true;
    }
    std::uint32_t const n = readU32(stream);
    // Tests all five lists together before the first one allocates: 10 samples per list need 450
    // bytes.
    if (!stream.good() || bytesLeft < 8 || std::uint64_t(n) * 5 * kPointRecord > bytesLeft - 8) return true;
    // Each list is stored whole, one after another, not interleaved by frame.
    for (auto& list : lists)
        if (!readSamples(stream, bytesLeft - 8, n, list)) return true;
    return false;
}

bool QuireExtractedParamData::CornerPinTrack::contains(ID const& id) const {
    return std::find(std::begin(corners), std::end(corners), id) != std::end(corners);
}

// The top-left list sets the length for all of them, so get_value_raw still checks the index
// against the list it reads.
std::size_t QuireExtractedParamData::CornerPinTrack::index(std::int32_t frame) const {
    return clampIndex(frame, first, lists[kTL].size());
}

Value QuireExtractedParamData::CornerPinTrack::get_value_raw(ID const& id, std::int32_t frame) const {
    if (lists[kTL].empty()) return pointValue(Point2D{0, 0});
    std::size_t const i = index(frame);
    // corners[c] and lists[c] belong together. The centre list has no parameter id, so no lookup
    // returns it.
    for (int c = 0; c < 4; ++c)
        if (corners[c] == id) return pointValue(i < lists[c].size() ? lists[c][i] : Point2D{0, 0});
    return pointValue(Point2D{0, 0});
}

void QuireExtractedParamData::CornerPinTrack::write_trk(DataStream& stream) const {
    for (ID const& c : corners) stream.write(c);
    writeMarker(stream, kCornerPin);
    std::size_t const n = lists[kTL].size();
    writeU32(stream, std::uint32_t(n));
    // Shorter lists are padded with the origin, because read expects exactly n records in each of
    // the five.
    for (auto const& list : lists)
        for (std::size_t i = 0; i < n; ++i) stream.write(Value(i < list.size() ? list[i] : Point2D{0, 0}));
}

// Adds one frame to all five lists so that they stay equally long. Frames must come in order
// without gaps, since a sample's place is its frame minus first.
void QuireExtractedParamData::CornerPinTrack::push_back(Point2D tl, Point2D tr, Point2D br, Point2D bl,
                                                        Point2D center) {
    lists[kTL].push_back(tl);
    lists[kTR].push_back(tr);
    lists[kBR].push_back(br);
    lists[kBL].push_back(bl);
    lists[kCenter].push_back(center);
}

// The value

QuireExtractedParamData::~QuireExtractedParamData() = default;

// Damaged text gives a value without tracks here, where createFromString throws.
boost::intrusive_ptr<QuireExtractedParamData> QuireExtractedParamData::makeFromString(String const& text) {
    boost::intrusive_ptr<QuireExtractedParamData> value(new QuireExtractedParamData);
    value->fromString(text);
    return value;
}

String QuireExtractedParamData::type() const { return String("quireextractedparamdata"); }

boost::intrusive_ptr<CustomValueType> QuireExtractedParamData::createFromString(String const& text) const {
    boost::intrusive_ptr<QuireExtractedParamData> value = makeFromString(text);
    std::size_t const size = std::size_t(std::max(0, text.length()));
    if (size == 0) return value;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text.c_str());
    // The fixed head takes 20 bytes: version, marker, track count, first and last frame, 4 bytes
    // each. Version 1 appears as the bytes 1, 0, 0, 0.
    if (size < 20 || p[0] != 1 || p[1] != 0 || p[2] != 0 || p[3] != 0 || std::memcmp(p + 4, kMain, 4) != 0)
        throw Exception("not planar tracker tracks (they do not begin with version 1 and \"MEP1\")");
    std::uint32_t const count = std::uint32_t(p[8]) | std::uint32_t(p[9]) << 8 | std::uint32_t(p[10]) << 16 |
                                std::uint32_t(p[11]) << 24;
    // fromString reports no error to its caller, so a damaged track shows only as a shortfall
    // against the declared count. If the last of 3 tracks is cut off, all are dropped and the
    // message says 3 tracks of which 0 read.
    if (value->tracks_.size() != count)
        throw MessageException("planar tracker tracks: " + std::to_string(count) + " tracks of which " +
                               std::to_string(value->tracks_.size()) + " read");
    return value;
}

String QuireExtractedParamData::toString() const {
    DataStream s;
    // fromString reads these fields in the same order, and createFromString finds the marker and
    // the count at fixed offsets 4 and 8.
    writeI32(s, version_);
    writeMarker(s, kMain);
    writeU32(s, std::uint32_t(tracks_.size()));
    writeI32(s, first_);
    writeI32(s, last_);
    for (auto const& t : tracks_) t->write(s);
    auto const& bytes = s.data();
    // The length is passed along because the bytes contain zeros, starting with the upper bytes of
    // the version.
    return String::copy(reinterpret_cast<char const*>(bytes.data()), std::int32_t(bytes.size()));
}

void QuireExtractedParamData::reset() {
    tracks_.clear();
    first_ = last_ = 0;
}

void QuireExtractedParamData::fromString(String const& text) {
    tracks_.clear();
    version_ = 1;
    std::size_t const size = std::size_t(std::max(0, text.length()));
    StringBuffer const buffer(text);
    DataStream const s(buffer);
    // The bytes still unread, or 0 once the cursor reaches the end, so the subtraction cannot wrap
    // around.
    auto left = [&] { return s.cursor() < size ? size - std::size_t(s.cursor()) : std::size_t(0); };

    std::int32_t const version = std::int32_t(readU32(s));
    // Empty text also stops here, without a log line.
    if (!s.good() || version != 1) return;
    if (!readMarker(s, kMain)) {
        logLine("ERROR: QuireExtractedParamData::fromString unexpected main header\n");
        reset();
        return;
    }
    std::uint32_t const count = readU32(s);
    std::int32_t const first = std::int32_t(readU32(s));
    std::int32_t const last = std::int32_t(readU32(s));
    // A range running backwards holds no frame: such a text is damaged.
    if (!s.good() || std::int64_t(last) - first + 1 < 0) {
        // First 10 with last 9 counts 0 frames and passes as an empty range; first 10 with last 8
        // counts -1 and ends here.
        reset();
        return;
    }
    first_ = first;
    last_ = last;
    // Tells how the latest attempt ended, not whether any failed: a good track after a bad header
    // clears it.
    bool failed = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!readMarker(s, kTrack)) {
            logLine("ERROR: QuireExtractedParamData::fromString unexpected track header\n");
            failed = true;
            if (!s.good()) break;  // the text ended
            // The next turn tries the following four bytes as a header. Each miss uses up one of
            // the count turns, so the value ends with fewer tracks than declared, which
            // createFromString refuses.
            continue;
        }
        std::uint32_t const index = readU32(s);
        std::int32_t const type = std::int32_t(readU32(s));
        std::unique_ptr<ParamTrack> track;
        if (type == ParamTrack::kType_Point) {
            ID id;
            s.read(id);
            track = std::make_unique<PtTrack>(index, first_, last_, id);
        } else if (type == ParamTrack::kType_CornerPin) {
            ID ids[4];
            for (ID& id : ids) s.read(id);
            track = std::make_unique<CornerPinTrack>(index, first_, last_, ids[0], ids[1], ids[2], ids[3]);
        } else {
            logLine("ERROR: QuireExtractedParamData::fromString unexpected track type\n");
            failed = true;
            break;
        }
        // left() is taken after the ids are read, so it covers just the track's marker, count and
        // samples and whatever follows them.
        if (!s.good() || track->read(s, left())) {
            failed = true;
            break;
        }
        tracks_.push_back(std::move(track));
        failed = false;
    }
    // A failure at the end also drops the tracks that were read well before it.
    if (failed) reset();
}

// Turns a position in a w by h frame into fractions measured from the centre, with y flipped. In a
// 1920 by 1080 frame (480, 270) becomes (-0.25, 0.25) and the centre becomes (0, 0). Neither w nor
// h may be 0.
Point2D QuireExtractedParamData::QuireToKYR(double x, double y, double w, double h) {
    float const fx = float(x), fy = float(y), fw = float(w), fh = float(h);
    return Point2D{fx / fw + -0.5f, (1.0f - fy / fh) + -0.5f};
}

// Lookups

bool QuireExtractedParamData::get_tracked_value_at_frame(ID const& parameter, std::int32_t frame, float smooth,
                                                         Value& out) const {
    // The answer true means there is no tracked value, and out is then left alone. The first track
    // that contains the parameter decides, even when a later one also holds it.
    for (auto const& t : tracks_) {
        if (!t->contains(parameter)) continue;
        // A track without samples serves nothing: the parameter keeps its own value.
        if (t->sampleCount() == 0) return true;
        // Amounts below 0.0001 (and amounts that are not a number) give the raw samples.
        out = !(smooth >= 0.0001f) ? t->get_value_raw(parameter, frame)
                                   : t->get_value_smoothed(parameter, frame, smooth);
        return false;
    }
    return true;
}

bool QuireExtractedParamData::get_tracked_value(ID const& parameter, double frame, float smooth, Value& out) const {
    // Frames beyond the 32-bit range read as its ends (every track clamps them to its samples).
    if (std::isnan(frame)) frame = 0;
    // The upper end stops one short of the 32-bit maximum so that k + 1 below cannot overflow. NaN
    // has to be replaced before this, as clamp would let it through to the cast.
    frame = std::clamp(frame, -2147483648.0, 2147483646.0);
    std::int32_t const k = std::int32_t(frame);
    if (get_tracked_value_at_frame(parameter, k, smooth, out)) return true;
    float const f = float(frame) - float(k);
    // Frame 10.25 gives k 10 and f 0.25, so the result is 0.75 of frame 10 plus 0.25 of frame 11.
    // A smaller fraction takes frame k alone and saves the second lookup.
    if (f > 0.0001f) {
        Value next;
        if (get_tracked_value_at_frame(parameter, k + 1, smooth, next)) return true;
        if (next.type() == Value::kType_Point) {
            Point2D const v = out.toPoint(), p = next.toPoint();
            out = Value(Point2D{(1.0f - f) * v.x + f * p.x, (1.0f - f) * v.y + f * p.y});
        }
    }
    return false;
}

// Smoothing

MotionSmoother::MotionSmoother(QuireExtractedParamData::ParamTrack const& track, ID const& parameter, float smooth,
                               std::int32_t first, std::int32_t last)
    : track_(track), parameter_(parameter), first_(first), last_(last) {
    // The window never grows past 65536 frames, whatever the amount.
    double const window = std::ceil(double(1.4f * smooth)) + 1;
    // An amount of 2 gives a window of 4, that is distances 0 to 3, with weights of about 100,
    // 88.2, 60.7 and 32.5.
    int const windowMax = window > 65536.0 ? 65536 : int(window);
    float const twoS2 = (smooth + smooth) * smooth;
    // The amount must be above 0, as 0 would divide zero by zero here. get_tracked_value_at_frame
    // serves raw samples for amounts below 0.0001 and never gets this far with them.
    weights_.push_back(100.0f * std::exp(0.0f / twoS2));
    for (int d = 1; d < windowMax; ++d) {
        float const w = 100.0f * std::exp(float(-(d * d)) / twoS2);
        // Weights only shrink with distance, so the first negligible one ends the list. An amount
        // of 0.1 keeps just the centre weight, and smoothedValue then returns raw samples.
        if (w < 0.01f) break;
        weights_.push_back(w);
    }
    // Never more positions than the track holds samples: a damaged range cannot make it allocate.
    std::int64_t const frames = std::int64_t(last) - first + 1;
    // Frames 1 to 100 with 80 samples give 80 positions; a track without samples gives 0 and
    // leaves the arrays empty.
    n_ = std::int32_t(std::max<std::int64_t>(0, std::min<std::int64_t>(frames, std::int64_t(track.sampleCount()))));
    // The order matters: the convolution reads the deltas filled here and the weights built above.
    MakeTrackingDataArrays();
    ConvolveAllDeltas();
}

Point2D MotionSmoother::raw(std::int32_t frame) const { return track_.get_value_raw(parameter_, frame).toPoint(); }

void MotionSmoother::MakeTrackingDataArrays() {
    if (n_ < 1) return;
    positions_.resize(std::size_t(n_));
    // deltas_[i] is the step from position i to i + 1, so n_ positions have n_ - 1 steps and the
    // last entry stays zero. Positions 1, 3, 6 give 2, 3, 0.
    deltas_.assign(std::size_t(n_), Point2D{0, 0});
    for (std::int32_t i = 0; i < n_; ++i) positions_[i] = raw(first_ + i);
    for (std::int32_t i = 1; i < n_; ++i)
        deltas_[i - 1] = Point2D{positions_[i].x - positions_[i - 1].x, positions_[i].y - positions_[i - 1].y};
}

Point2D MotionSmoother::ConvolveDeltas(std::int32_t i) const {
    int const N = int(weights_.size());
    // With the centre weight alone the average would be the step itself.
    if (N == 1) return deltas_[i];
    float sx = weights_[0] * deltas_[i].x, sy = weights_[0] * deltas_[i].y, total = weights_[0];
    for (int d = 1; d < N; ++d) {
        // Step n_ - 2 is the last real one; the zero entry behind it must not enter the average.
        if (i + d <= n_ - 2) {
            sx += weights_[d] * deltas_[i + d].x;
            sy += weights_[d] * deltas_[i + d].y;
            total += weights_[d];
        }
        if (i - d >= 1) {
            sx += weights_[d] * deltas_[i - d].x;
            sy += weights_[d] * deltas_[i - d].y;
            total += weights_[d];
        }
    }
    // Dividing by the weights actually used keeps steps near the ends from shrinking where
    // neighbours are missing. A track that moves 2 per frame keeps a step of 2 everywhere.
    float const inv = 1.0f / total;
    return Point2D{sx * inv, sy * inv};
}

void MotionSmoother::ConvolveAllDeltas() {
    // Fewer than two positions have no step, so smoothed_ stays empty; smoothedValue returns raw
    // samples in that case and never reads it.
    if (n_ < 2) return;
    smoothed_.resize(std::size_t(n_ - 1));
    for (std::int32_t i = 0; i <= n_ - 2; ++i) smoothed_[i] = ConvolveDeltas(i);
}

void MotionSmoother::SetTrackingDataArrayElement(std::int32_t i, Point2D point) {
    if (i < 0 || i >= n_) return;
    positions_[i] = point;
    if (i > 0) deltas_[i - 1] = Point2D{point.x - positions_[i - 1].x, point.y - positions_[i - 1].y};
}

// Rebuilds position k by starting from a raw sample and applying smoothed steps. k and anchor
// count from the first frame, and the result is exact at the sample it starts from.
Point2D MotionSmoother::GetLockedSmoothedTrackerPosition(std::int32_t k, std::int32_t anchor) const {
    if (k >= anchor) {
        // With anchor 0 and k 2 this takes sample 0 and adds steps 0 and 1.
        Point2D p = raw(first_ + anchor);
        for (std::int32_t i = anchor; i < k; ++i) {
            p.x += smoothed_[i].x;
            p.y += smoothed_[i].y;
        }
        return p;
    }
    // An anchor of n_ starts from the last sample. With 5 positions and k 2, it takes sample 4 and
    // subtracts steps 2 and 3.
    Point2D p = raw(first_ + anchor - 1);
    for (std::int32_t i = k; i <= anchor - 2; ++i) {
        p.x -= smoothed_[i].x;
        p.y -= smoothed_[i].y;
    }
    return p;
}

Value MotionSmoother::smoothedValue(std::int32_t frame) const {
    std::int32_t const lastHeld = first_ + n_ - 1;
    // The first and last frames keep their raw samples, so smoothing never moves the ends of the
    // track. Frames beyond them are clamped by the raw lookup, and past this test k is at least 1
    // and at most n_ - 2.
    if (weights_.size() == 1 || n_ < 2 || frame <= first_ || frame >= lastHeld) return Value(raw(frame));
    std::int32_t const k = frame - first_;
    Point2D const forward = GetLockedSmoothedTrackerPosition(k, 0);
    Point2D const backward = GetLockedSmoothedTrackerPosition(k, n_);
    // Each sum drifts from the raw track as it moves away from its starting sample, so the nearer
    // end gets more weight. With 5 positions and k 2, e is 0.4: 0.6 of the forward result plus 0.4
    // of the backward one.
    float const e = float(k) / float(n_);
    return Value(Point2D{(1.0f - e) * forward.x + e * backward.x, (1.0f - e) * forward.y + e * backward.y});
}

}  // namespace fxx
