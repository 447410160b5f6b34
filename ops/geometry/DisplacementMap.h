#pragma once
// The map stage of the displacement family and what the family shares to read a map and to
// resample its input through a position field. The effects live in effects/warp; the "displace"
// building block calls the stage too, so it stands here, and its kernels join program "displace".
//
// The stage conditions a displacement map before any channel of it is read, by the caller's
// parameters, in this order:
//   1. "mapBehavior": 1 stretches the map to the frame through the caller's "dve" child (scale
//      W / mw and H / mh percent per axis, never below 100), 2 repeats it over a tile box centred
//      in the frame; mw x mh is the map's own domain (the input context's getDOD of "source"):
//      an empty or unbounded one skips the step.
//   2. "bluramt" x 0.67 = r > 0: the map blurred by r pixels ("pyramidBlur"), straightened
//      ("unpremultiply"), then per channel held back toward the unblurred map by
//      "blurThreshold" x 0.01 = t: u - t where u > m + t, u + t where u < m - t, m between.
//   3. "whitelevel" x 0.01 = w differs from "blacklevel" x 0.01 = k: colour v <= k gives 0,
//      v >= w gives 1, else ((v - k) / (w - k))^(1 / "gamma") (gamma 0: 999.99994); alpha kept.
// A parameter the caller does not declare reads 0: a caller that declares none of them gets its
// map back unchanged and no child slot is touched. A step that cannot run (an empty child slot,
// no engine) is skipped with an "ERROR: " line naming it, and the map is used as it came.
// Every image the stage makes is float, like the caller's `like` picture otherwise, over the
// evaluation context's output region; on OpenCL the kernels "displace.tiling",
// "displace.applyThreshold" and "displace.getGamma" do the pixel steps. On the CPU a caller may
// take the steps after the pre-blur as rows instead of a picture (MapRows).
//
// The resampler (`resampleDisplaced`, kernel "displace.resampling", one rule on both engines)
// reads the input through a position field: a field pixel (sx, sy, 0, 1) samples the input at its
// own entry (so a field of pixel centres gives the input back, and a field shifted by d moves the
// picture by d) with a footprint of the spread of its 2 x 2 block of positions rounded (the right
// and lower neighbours fall back to the pixel itself on the last column and row of the edge box),
// at most 100 pixels per axis; a pixel (0, 0, 0, 0) copies the input pixel. The footprint's n x n
// taps lie a pixel apart centred on the entry (at half pixels from it where n is even), each a
// bilinear read with pixel centres at half pixels, resolved by the edge mode within the edge box;
// they are averaged (Transparent taps beyond the box count as zero with their full weight, so a
// footprint fades across the edge as its bilinear reads do), but for taps that read a NaN or an
// infinity, left out with their weight (all of them bad: the one bilinear read at the entry). A
// footprint of 0 or 1 on either axis is the one bilinear read.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Export.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"
#include "imaging/ResampleFilter.h"

namespace fxx {

namespace imaging {
class BlurRows;
}  // namespace imaging

// The channel menu of the family, item for item.
enum class ChannelMode : std::int32_t { kRed, kGreen, kBlue, kAlpha, kLuma, kHue, kLight, kSat };

// The value of a channel of an RGBA pixel (any other index gives 0). The spread of the three
// colours is formed only for the channels that use it.
[[gnu::always_inline]] inline float getChannelValue(int channel, float const p[4]) {
    switch (ChannelMode(channel)) {
    case ChannelMode::kRed: return p[0];
    case ChannelMode::kGreen: return p[1];
    case ChannelMode::kBlue: return p[2];
    case ChannelMode::kAlpha: return p[3];
    case ChannelMode::kLuma: return (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
    default: break;
    }
    float const M = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
    float const m = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
    float const S = M + m, D = M - m, L = S * 0.5f;
    switch (ChannelMode(channel)) {
    case ChannelMode::kHue: {
        if (S == 0.0f || S == 2.0f || D == 0.0f) return 0.0f;
        float h;
        if (p[0] == M)
            h = (p[1] - p[2]) / D;
        else if (p[1] == M)
            h = 2.0f + (p[2] - p[0]) / D;
        else
            h = 4.0f + (p[0] - p[1]) / D;
        h *= 60.0f;
        if (L < 0.0f || L > 1.0f) {
            h += 180.0f;
            if (h > 360.0f) h -= 360.0f;
        }
        return h / 360.0f;
    }
    case ChannelMode::kLight: return D * 0.5f;
    case ChannelMode::kSat:
        if (S == 0.0f || S == 2.0f || D == 0.0f) return 0.0f;
        return L <= 0.5f ? D / S : D / (2.0f - S);
    default: return 0.0f;
    }
}

// A one-channel map holds only alpha: it is the value of alpha, luminance and lightness; the
// other channels read 0.
[[gnu::always_inline]] inline float singleChannelValue(int channel, float v) {
    ChannelMode const c = ChannelMode(channel);
    return c == ChannelMode::kAlpha || c == ChannelMode::kLuma || c == ChannelMode::kLight ? v : 0.0f;
}

// The stage's last pixel steps left to the caller's rows (the CPU's fused form, which never
// holds the conditioned map whole): asked through prepareDisplacementMap's `rows`, the stage on
// the CPU engine, with an RGBA `like`, stops before the pass that would straighten the pre-blur,
// hold it by the threshold and apply the levels into a picture of its own, and leaves here what
// that pass reads; `row` gives exactly the pixels that picture would hold. Nothing is left when
// no such step runs (the map is then the stage's result as before).
// Where the pre-blur is the plain case of "pyramidBlur" (a float RGBA host map whose rows are the
// box's), the stage does not make its picture either: `blurRows` leaves its horizontal pass in
// slices to the caller and hands its vertical pass out a row at a time (imaging/SeparableBlur.h),
// the pixels "pyramidBlur" would write; the caller runs the slices (resampleDisplacedStrips'
// StripSlices), walks the rows down strips of columns and gives row() each row it made.
struct FXX_EXPORT MapRows {
    bool pending = false;                     // the steps wait here; the map is the map before them
    boost::intrusive_ptr<Image> map;          // the map the steps read
    boost::intrusive_ptr<Image> blurred;      // the pre-blur before its straightening; null: no threshold
    std::shared_ptr<imaging::BlurRows> blurRows;  // or the pre-blur as rows (blurred then null)
    boost::intrusive_ptr<Image> blurSource;       // the picture blurRows reads, kept while it lives
    Box box;                                  // the data box of the picture the steps would make
    Image::AlphaType alphaType = Image::ALPHA_UNKNOWN;  // and its alpha state
    float threshold = 0, exponent = 1, white = 0, black = 0;
    bool levels = false;
    bool premultiply = false;  // the caller's: each pixel premultiplied afterwards (colour x alpha)
    // The pixels x0 .. x1 - 1 of row y, all within the box, four floats each; `blurredRow`: the
    // pre-blur's row y over the same pixels where blurRows makes it (null otherwise).
    void row(int y, int x0, int x1, float* out, float const* blurredRow = nullptr) const;
};

// ctx: the caller's input context (parameters are read from it at the current time, the map's
// domain is its "source"'s); dve, pyramidBlur, unpremultiply: the caller's child slots; ec: the
// caller's evaluation context (its engine, its output region, its image slot as scratch);
// frameSize: the frame's width and height; like: the picture whose descriptor new images take;
// map: the map, replaced by the conditioned map made ready for the engine; rows: where the CPU
// may leave the last pixel steps to the caller (MapRows), or null.
FXX_EXPORT void prepareDisplacementMap(Operator::InputContext const& ctx, OpAdapter const& dve, OpAdapter const& pyramidBlur,
                                       OpAdapter const& unpremultiply, Operator::EvalContext& ec, Point2D const& frameSize,
                                       boost::intrusive_ptr<Image> const& like, boost::intrusive_ptr<Image>& map,
                                       MapRows* rows = nullptr);

// The CPU resampler: the position field is ec's image (float RGBA host image); the output, like
// `input` over `region`, replaces it. Edges resolve within `edgeBox` (0 Transparent, 1 Repeat,
// 2 Reflect, 3 Wrap).
FXX_EXPORT void resampleDisplaced(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                                  filt_record const* filter, int edgeMode, Box const& edgeBox);
// The same with the region as the edge box (the input's data box when the region is empty).
FXX_EXPORT void resampleDisplaced(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                                  filt_record const* filter, int edgeMode);

// The CPU resampler with the field made by the caller a row at a time and never held whole (the
// pixels are resampleDisplaced's over a field of those rows): fieldRow(y, entries, scratch) writes
// the field's row y over the columns region.x0 to the last the region reads (region.x1, or
// region.x1 - 1 where the edge box ends there), four floats an entry; `scratch` holds as many
// floats for the caller's own use. Rows run in bands over threads; each band makes its rows once
// and the row below its last (the next band's first) again. The output replaces ec's image.
using FieldRowFn = std::function<void(int y, float* entries, float* scratch)>;
FXX_EXPORT void resampleDisplacedRows(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                                      filt_record const* filter, int edgeMode, Box const& edgeBox, FieldRowFn const& fieldRow);

// The same with the region cut into strips of columns instead of bands of rows, each strip walking
// its rows from the top (for a field whose rows come from running sums down the columns):
// strip(x0, x1) gives the row function of the columns x0 .. x1 - 1 of the region, which writes
// the field's entries of row y over x0 to the last the strip reads (x1, or x1 - 1 where the edge
// box ends there); its rows are asked in increasing order. The pixels are resampleDisplaced's.
// `slices`: work the strips' rows wait on (a pre-blur's horizontal pass left as BlurRows' slices),
// made on the same threads: run(i) for each i < count, once; need(y) the count of leading slices
// that must be made before any strip's field row y is asked.
using FieldStripFn = std::function<FieldRowFn(int x0, int x1)>;
struct StripSlices {
    int count = 0;
    std::function<void(int i)> run;
    std::function<int(int y)> need;
};
FXX_EXPORT void resampleDisplacedStrips(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                                        filt_record const* filter, int edgeMode, Box const& edgeBox, FieldStripFn const& strip,
                                        StripSlices const& slices = {});

// Whether the family's CPU renders take their fast forms (their last passes fused into rows with
// MapRows and resampleDisplacedRows, fields four or eight pixels at a time; Ripple's bend, light and
// composite in one pass of rows); on by default. Off, they run the passes in turn a pixel at a
// time: the switch exists so that tests render frames both ways.
FXX_EXPORT bool fusedRows();
FXX_EXPORT void setFusedRows(bool on);

}  // namespace fxx
