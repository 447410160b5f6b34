#pragma once
// Operators that are not pixel-local (Operator::pixelLocal) but whose output rows read rows of
// their input alone, in runs (a grid's cell rows), pixel-local ones whose layers are read at each
// pixel's place too (LocalLayers), and the input context of a band of such runs:
// a driver that renders a region band by band of rows (host/RenderPass.cpp) asks an operator for
// its runs and hands each band of whole runs the input's rows those runs read.
#include <cstdint>
#include <vector>

#include "framework/Operator.h"

namespace fxx::kit {

// The output's rows [y0, y1) read only the input "input" over the rows [from, to), at the
// columns of the input's box over the whole render (and that box, the parameters and the frame),
// whatever the rest of the input holds.
struct RowRun {
    int y0 = 0, y1 = 0;
    int from = 0, to = 0;
};

// What an operator that renders in runs of rows answers.
class RowRuns {
public:
    virtual ~RowRuns() = default;
    // Whether eval(output), for these parameters and this request, renders its rows in runs when
    // its input "input" over the whole render has the data box `input`: `runs` then covers the
    // request's rows in order, each run's output rows following the last's, its input rows
    // starting and ending no earlier than the last's. A band of whole consecutive runs (its
    // request those runs' output rows at the request's columns, its input the input over the
    // rows those runs read at the columns of `input`, its input context a BandOfRuns answering
    // `input`) gives the same pixels as the region rendered whole. Asked after prepare; reads no
    // pixel.
    virtual bool rowRuns(ID const& output, Operator::InputContext const& in, Operator::OutputContext const& out,
                         Box const& input, std::vector<RowRun>& runs) const = 0;
};

class BandBytes;

// The input context of a band of runs.
class BandOfRuns {
public:
    virtual ~BandOfRuns() = default;
    // The data box the input's picture has over the whole render, of which the band's picture
    // holds the rows the band reads; empty for any other input.
    virtual Box bandWhole(ID const& input) const = 0;
    // The band's 8-bit rows of the input "input" and of the output (BandBytes), where the host
    // hands them.
    virtual BandBytes const* bandBytes() const { return nullptr; }
    // The band's 8-bit rows of the image input `input` (the clip the host feeds it, or a layer of
    // the frame's size) and of the output, where the host hands them; every input's BandBytes of
    // one band writes the same output rows. By default only "input"'s.
    virtual BandBytes const* bytesOf(ID const& input) const { return input == ID("input") ? bandBytes() : nullptr; }
};

// The 8-bit rows of a band (of runs, or of rows of a pixel-local operator) whose input and output
// the host holds as 8-bit tiles, when it lets the operator read and write them itself
// (BandOfRuns::bandBytes): the operator widens the input's pixels it reads and narrows the
// output's rows it makes a few at a time, while they are in the cache, rather than reading a band
// of floats widened before it and making one narrowed after it (a pixel-local filter's rule:
// kit::mapByteRows, framework/ByteRows.h).
class BandBytes {
public:
    virtual ~BandBytes() = default;
    // The box of the band's input picture: the rows the band reads, at the columns of bandWhole.
    virtual Box bytesInput() const = 0;
    // Pixels [x, x + n) of the input's row y (within bytesInput) into `to`, four floats a pixel,
    // premultiplied: the floats the band's input picture would hold there.
    virtual void readRow(int x, int y, int n, float* to) const = 0;
    // Pixels [x, x + n) of the output's row y (within the band's request) from `row`, four floats
    // a pixel in the alpha state `alpha` (an Image::AlphaType): the bytes a result picture in that
    // state writes there. An operator that writes rows so writes every pixel of the request and
    // leaves no picture.
    virtual void writeRow(int x, int y, int n, float const* row, int alpha) const = 0;
    // The input's own bytes from pixel x of row y (within bytesInput) along the row, four a pixel,
    // alpha, red, green, blue, premultiplied (readRow gives each byte / 255); null where the host
    // holds the input in another form.
    virtual std::uint8_t const* inputBytes(int /*x*/, int /*y*/) const { return nullptr; }
    // The output's bytes from pixel x of row y (within the band's request) along the row, in the
    // form inputBytes gives: what writeRow writes there, premultiplied. An operator that asks for
    // them writes every pixel of the request (through these or writeRow) and leaves no picture;
    // null where the host holds the output in another form.
    virtual std::uint8_t* outputBytes(int /*x*/, int /*y*/) const { return nullptr; }
};

// The band's 8-bit rows of the input "input", where the host hands them; null elsewhere.
inline BandBytes const* bandBytes(Operator::InputContext const& in) {
    auto const* band = dynamic_cast<BandOfRuns const*>(&in);
    return band ? band->bandBytes() : nullptr;
}

// The band's 8-bit rows of the image input `input`, where the host hands them; null elsewhere.
inline BandBytes const* bandBytes(Operator::InputContext const& in, ID const& input) {
    auto const* band = dynamic_cast<BandOfRuns const*>(&in);
    return band ? band->bytesOf(input) : nullptr;
}

// A pixel-local operator (Operator::pixelLocal) that reads its other image inputs (the layers a
// host feeds from image parameters) only at each output pixel's place too, so that a band's layers
// may be those rows of each layer alone.
class LocalLayers {
public:
    virtual ~LocalLayers() = default;
    // Whether eval(output), for these parameters and this request, reads every image input at the
    // output pixel's place alone. Asked after prepare; reads no pixel.
    virtual bool layersLocal(ID const& output, Operator::InputContext const& in, Operator::OutputContext const& out) const = 0;
};

inline bool layersLocalOf(Operator const& op, ID const& output, Operator::InputContext const& in,
                          Operator::OutputContext const& out) {
    auto const* l = dynamic_cast<LocalLayers const*>(&op);
    return l && l->layersLocal(output, in, out);
}

// The runs of `op` (false when it does not render in runs).
inline bool rowRunsOf(Operator const& op, ID const& output, Operator::InputContext const& in,
                      Operator::OutputContext const& out, Box const& input, std::vector<RowRun>& runs) {
    auto const* r = dynamic_cast<RowRuns const*>(&op);
    return r && r->rowRuns(output, in, out, input, runs);
}

// Within a band of runs, the input's box over the whole render; empty elsewhere (the input's
// picture is then the whole of it).
inline Box bandWhole(Operator::InputContext const& in, ID const& input) {
    auto const* band = dynamic_cast<BandOfRuns const*>(&in);
    return band ? band->bandWhole(input) : Box();
}

}  // namespace fxx::kit
