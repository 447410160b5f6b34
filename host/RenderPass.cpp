// One destination tile: the effect operator is prepared and evaluated with the driver's execution
// context, the hosted passes run on its result (the region mask, with the planar tracker's matte for
// its tracker shape; Pulsewind's graph; the compare view), and the result is written into the
// destination.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/Debugging.h"
#include "core/Exception.h"
#include "core/Parallel.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/RowRuns.h"
#include "framework/Span.h"
#include "host/Driver.h"
#include "host/DriverExecContext.h"
#include "host/FilterDef.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/Progress.h"
#include "host/TileImage.h"
#include "host/TrackerHost.h"
#include "image/CpuEngine.h"
#include "image/OutputOffer.h"

namespace FxxPlug4 {

namespace {

using fxx::Image;

constexpr std::int32_t kMaskAndTrack = FilterSet::Filter::kFlag_MaskAndTrack;
// The position of the planar tracker's shape in the hosted Pickwell's "mask.shape".
constexpr std::int64_t kQuireSpline = 5;

fxx::Engine& passEngine() {
    if (PluginContext* context = PluginContext::instance(); context && context->cpuEngine) return *context->cpuEngine;
    static boost::intrusive_ptr<fxx::Engine> const fallback(new fxx::CpuEngine(nullptr));
    return *fallback;
}

// A working evaluation context: the caller's description without its image, audio or progress.
fxx::Operator::EvalContext working(fxx::Operator::EvalContext const& ctx) {
    fxx::Operator::EvalContext w;
    w.output = ctx.output;
    return w;
}

bool contains(fxx::Box const& outer, fxx::Box const& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

// A switch of a hosted part: on when it holds a non-zero integer.
bool switchedOn(fxx::Value const& v) {
    bool const integer = v.type() == fxx::Value::kType_Int || v.type() == fxx::Value::kType_UInt;
    return integer && v.toInt() != 0;
}

bool regionMaskOn(Driver const& driver, fxx::Operator::InputContext const& exec) {
    if (!(driver.filter->flags & kMaskAndTrack) || !driver.maskAndTrack.pickwell.op()) return false;
    fxx::Operator::ScopedInputContextDelegate const pc(fxx::ID("_pc"), exec);
    return switchedOn(pc.getParam(fxx::ID("pcMode")));
}

// For the region mask's tracker shape, its matte of this frame, drawn by the engine from the
// project the frame's state archived; nothing for the other shapes.
ImagePtr trackerShapeMatte(DriverExecContext const& exec, fxx::platform::Dictionary const* state) {
    fxx::Operator::ScopedInputContextDelegate const pc(fxx::ID("_pc"), exec);
    fxx::Value const shape = pc.getParam(fxx::ID("mask.shape"));
    if (shape.empty() || shape.toInt() != kQuireSpline) return nullptr;
    boost::intrusive_ptr<fxx::QuireProjectData> project = archivedProject(state, fxx::ID("QuireData"));
    if (!project) project.reset(new fxx::QuireProjectData);
    // No planar tracker runs here to make a project: without one the tracker's shape is an empty
    // matte, which a user is told rather than left to guess from the picture.
    if (project->size() == 0 && fxx::Log::enabled())
        *fxx::Log::instance() << "WARNING: _pc.mask.shape \"Quire Spline\" has no planar tracker data, so its "
                                 "shape is empty (no planar tracker runs here: give a tracker project with --set "
                                 "QuireData=@FILE or --load-state)\n";
    return renderTrackerMatte(exec, project.get());
}

bool compareViewOn(Driver const& driver, fxx::Operator::InputContext const& exec) {
    if (!driver.compareMode.op() || !fxx::getFilterDef(driver.filter->id).hasCompareMode()) return false;
    fxx::Value const mode = exec.getParam(fxx::ID("_cm.mode"));
    return mode.type() != fxx::Value::kType_None && mode.toInt() != 0;
}

// The effect's input context for one band of rows: its own input is that band's picture, widened
// when it is first asked for; parameters, other inputs and boxes are the render's. It may hand the
// 8-bit rows of the image inputs the route reads in bands (the source tile's, and each band
// layer's) and the output tile's rows themselves (kit::BandBytes), whatever the inputs are named:
// "input", a composite's "foreground" and "background", a transition's two clips.
class BandInput final : public fxx::Operator::InputContext, public fxx::kit::BandOfRuns {
public:
    BandInput(DriverExecContext const& exec, Driver const& driver, fxx::Box const& reads, fxx::Box const& whole,
              Driver::Bands const& bands, fxx::Box const& rows, Image* output, bool flip)
        : exec_(exec), driver_(driver), reads_(reads), whole_(whole), bands_(bands), rows_(rows), output_(output),
          flip_(flip) {
        if (!output_ || output_->format != Image::kFormat_UInt8) return;
        for (Driver::Input const& input : driver_.inputs) {
            if (!imageInput(input)) continue;
            ImagePtr tile;
            bool flipped = true;  // the source tile is read flipped
            fxx::Box box;
            if (input.hostId == 0) {
                if (!bands_.sourceTile || !(tile = bands_.sourceTile())) continue;
                box = reads_;
            } else {
                if (!bands_.layered || !bands_.layerTile || !(tile = bands_.layerTile(input.hostId, flipped))) continue;
                fxx::Box const b = tile->dod;
                box = fxx::Box(b.x0, std::max(b.y0, rows_.y0), b.x1, std::min(b.y1, rows_.y1));
                if (box.isEmpty()) continue;
            }
            bytes_.push_back(std::make_unique<Bytes>(*this, input.id, std::move(tile), box, flipped));
        }
    }

    void prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const override { exec_.prepare(input, out); }
    void eval(fxx::ID const& input, fxx::Operator::EvalContext& ctx) const override {
        if (ownInput(input)) {
            if (!band_) band_ = bands_.source(reads_);
            ctx.image = band_;
            return;
        }
        if (ImagePtr layer = layerRows(input)) {
            ctx.image = std::move(layer);
            return;
        }
        exec_.eval(input, ctx);
    }
    fxx::Value getParam(fxx::ID const& id, double time) const override { return exec_.getParam(id, time); }
    bool paramVaries(fxx::ID const& id) const override { return exec_.paramVaries(id); }
    bool hostTransitionEnabled() const override { return exec_.hostTransitionEnabled(); }
    fxx::Box getDOD(fxx::ID const& input, double time) const override { return exec_.getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return exec_.outputDodResizingEnabled(); }
    fxx::Box bandWhole(fxx::ID const& input) const override { return ownInput(input) ? whole_ : fxx::Box(); }
    fxx::kit::BandBytes const* bandBytes() const override { return bytesOf(fxx::kit::kInputId); }
    fxx::kit::BandBytes const* bytesOf(fxx::ID const& input) const override {
        for (auto const& b : bytes_)
            if (b->input == input) return b.get();
        return nullptr;
    }

    // Whether the operator wrote the band's output rows itself.
    bool wrote() const { return wrote_.load(); }

private:
    // The 8-bit rows of one image input over the band's rows, with the band's output rows.
    struct Bytes final : fxx::kit::BandBytes {
        Bytes(BandInput const& band, fxx::ID id, ImagePtr tile, fxx::Box const& box, bool flip)
            : band(band), input(std::move(id)), tile(std::move(tile)), box(box), flip(flip) {}
        fxx::Box bytesInput() const override { return box; }
        void readRow(int x, int y, int n, float* to) const override {
            if (n <= 0) return;
            if (y < box.y0 || y >= box.y1 || x < box.x0 || x + n > box.x1)
                throw fxx::Exception("render: an effect read rows of an input outside its band");
            fxx::Box const b = tile->dod;
            readTileRow(*tile, x, n, flip ? b.y0 + b.y1 - 1 - y : y, to);
        }
        void writeRow(int x, int y, int n, float const* row, int alpha) const override { band.writeRow(x, y, n, row, alpha); }
        std::uint8_t const* inputBytes(int x, int y) const override {
            if (tile->format != Image::kFormat_UInt8) return nullptr;
            if (y < box.y0 || y >= box.y1 || x < box.x0 || x >= box.x1)
                throw fxx::Exception("render: an effect read rows of an input outside its band");
            fxx::Box const b = tile->dod;
            return tile->pixel(x, flip ? b.y0 + b.y1 - 1 - y : y);
        }
        std::uint8_t* outputBytes(int x, int y) const override { return band.outputBytes(x, y); }

        BandInput const& band;
        fxx::ID input;
        ImagePtr tile;  // the 8-bit tile, wrapped
        fxx::Box box;   // the rows of it the band reads
        bool flip;      // its memory rows run bottom-up
    };

    void writeRow(int x, int y, int n, float const* row, int alpha) const {
        if (n <= 0) return;
        if (y < rows_.y0 || y >= rows_.y1 || x < rows_.x0 || x + n > rows_.x1)
            throw fxx::Exception("render: an effect wrote rows outside its band");
        fxx::Box const b = output_->dod;
        // As writeResult writes a four-channel result in that alpha state.
        bool const premultiply = alpha != Image::ALPHA_OPAQUE && alpha != Image::ALPHA_PREMULT;
        writeTileRow(row, *output_, x, n, flip_ ? b.y0 + b.y1 - 1 - y : y, premultiply);
        noteWritten();
    }

    std::uint8_t* outputBytes(int x, int y) const {
        if (y < rows_.y0 || y >= rows_.y1 || x < rows_.x0 || x >= rows_.x1)
            throw fxx::Exception("render: an effect wrote rows outside its band");
        fxx::Box const b = output_->dod;
        noteWritten();
        return output_->pixel(x, flip_ ? b.y0 + b.y1 - 1 - y : y);
    }

    // Every thread of the band writes rows: the flag is stored once, then only read, so that its
    // cache line is not handed from core to core at every row piece.
    void noteWritten() const {
        if (!wrote_.load(std::memory_order_relaxed)) wrote_.store(true, std::memory_order_relaxed);
    }

    // An image input the host feeds (not one it hides).
    static bool imageInput(Driver::Input const& input) {
        return input.def.dataType == fxx::PortDef::kDataType_Image &&
               !((input.def.portFlags & fxx::PortDef::kFlag_Optional) && (input.def.portFlags & fxx::PortDef::kFlag_HostHidden));
    }

    // The image input the host's first source tile feeds (host identifier 0).
    bool ownInput(fxx::ID const& id) const {
        for (Driver::Input const& input : driver_.inputs)
            if (input.id == id) return input.hostId == 0 && imageInput(input);
        return false;
    }

    // The band's rows of a layer the route reads in bands; null for any other input.
    ImagePtr layerRows(fxx::ID const& id) const {
        if (!bands_.layered || !bands_.layer) return nullptr;
        for (Driver::Input const& input : driver_.inputs)
            if (input.id == id) {
                if (input.hostId == 0 || !imageInput(input)) return nullptr;
                return bands_.layer(input.hostId, rows_.y0, rows_.y1);
            }
        return nullptr;
    }

    DriverExecContext const& exec_;
    Driver const& driver_;
    fxx::Box reads_;  // the input's rows the band reads
    mutable ImagePtr band_;
    fxx::Box whole_;  // empty for a band of a pixel-local operator
    Driver::Bands const& bands_;
    fxx::Box rows_;  // the band's output rows
    Image* output_;  // the destination tile
    bool flip_;
    std::vector<std::unique_ptr<Bytes>> bytes_;  // the inputs whose 8-bit rows the band hands
    mutable std::atomic<bool> wrote_{false};
};

// One band of a render: the output's rows it writes, the input's rows it reads, and the input's
// box over the whole render for an operator that renders in runs (empty for a pixel-local one).
struct Band {
    fxx::Box box;
    fxx::Box reads;
    fxx::Box whole;
};

// Runs that cover [first, last) in order, each reading within [lowest, highest).
bool ordered(std::vector<fxx::kit::RowRun> const& runs, int first, int last, int lowest, int highest) {
    bool ok = !runs.empty() && runs.front().y0 == first && runs.back().y1 == last;
    for (std::size_t i = 0; ok && i < runs.size(); ++i) {
        fxx::kit::RowRun const& r = runs[i];
        ok = r.y0 < r.y1 && r.from < r.to && r.from >= lowest && r.to <= highest &&
             (i == 0 || (r.y0 == runs[i - 1].y1 && r.from >= runs[i - 1].from && r.to >= runs[i - 1].to));
    }
    return ok;
}

// The bands of a destination box for an operator that is pixel-local (bands of bands.rows rows,
// each reading its own rows) or renders in runs of rows (whole runs, at least bands.rows output
// rows a band unless the runs end, each reading the rows its runs read); none for any other. Runs
// that do not cover the box in order are the operator's fault, and fail the render.
std::vector<Band> bandsOf(fxx::Operator const& op, fxx::ID const& outputId, fxx::Operator::InputContext const& in,
                          fxx::Operator::OutputContext const& out, fxx::Box const& box, Driver::Bands const& bands) {
    std::vector<Band> parts;
    int const rows = bands.rows;
    fxx::Box const whole = bands.whole;
    bool const local = op.pixelLocal(outputId, in, out);
    // Layers cut into bands only for an operator that reads them at each pixel's place.
    if (bands.layered && !(local && fxx::kit::layersLocalOf(op, outputId, in, out))) return parts;
    if (local) {
        for (int y0 = box.y0; y0 < box.y1; y0 += rows) {
            int const y1 = std::min(y0 + rows, box.y1);
            parts.push_back({fxx::Box(box.x0, y0, box.x1, y1), fxx::Box(whole.x0, y0, whole.x1, y1), fxx::Box()});
        }
        return parts;
    }
    std::vector<fxx::kit::RowRun> runs;
    if (whole.isEmpty() || !fxx::kit::rowRunsOf(op, outputId, in, out, whole, runs)) return parts;
    if (!ordered(runs, box.y0, box.y1, whole.y0, whole.y1))
        throw fxx::Exception("render: the effect's runs of rows do not cover its request in order");
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t j = i + 1;
        while (j < runs.size() && runs[j - 1].y1 - runs[i].y0 < rows) ++j;
        parts.push_back({fxx::Box(box.x0, runs[i].y0, box.x1, runs[j - 1].y1),
                         fxx::Box(whole.x0, runs[i].from, whole.x1, runs[j - 1].to), whole});
        i = j;
    }
    return parts;
}

// Consecutive bands of a pixel-local operator (each reading its own rows) joined, when `join`,
// into about four a thread, none shorter than it was; as they are otherwise.
std::vector<Band> joinedBands(std::vector<Band> parts, bool join) {
    if (!join || parts.size() < 2) return parts;
    std::size_t const target = std::size_t(4 * std::max(fxx::Parallel::hardwareThreads(), 1));
    std::size_t const each = (parts.size() + target - 1) / target;
    if (each < 2) return parts;
    std::vector<Band> joined;
    for (std::size_t i = 0; i < parts.size(); i += each) {
        Band b = parts[i];
        Band const& last = parts[std::min(i + each, parts.size()) - 1];
        b.box.y1 = last.box.y1;
        b.reads.y1 = last.reads.y1;
        joined.push_back(b);
    }
    return joined;
}

// band(part) for every band, one after another, or at once when `parallel`: one task a band, each
// band's row loops inline on its thread.
template <class Render>
void eachBand(std::vector<Band> const& parts, bool parallel, Render const& band) {
    int const count = int(parts.size());
    if (!parallel) {
        for (int i = 0; i < count; ++i) band(parts[std::size_t(i)]);
    } else if (count > 0) {
        fxx::Parallel::forEachTask(count, [&](int i) {
            fxx::Parallel::Inline const inline_;
            band(parts[std::size_t(i)]);
        });
    }
}

// An image made in the destination (OutputOffer.h) that something other than the host's own
// references (`result`, `held`) still holds after the render, an operator's cache, takes a copy of
// its pixels before the tile is written again or handed back.
void settleOffer(fxx::OutputOffer& offer, Image const* result, Image const* held) {
    offer.close();
    if (!offer.taken()) return;
    Image& tile = *offer.tile();
    int const host = 1 + (result == &tile ? 1 : 0) + (held == &tile ? 1 : 0);
    if (tile.referenceCount() > host) ownPixels(tile);
}

// Whether a host image's pixels lie in the memory of another's rows.
bool overlaps(Image const& a, Image const& b) {
    auto span = [](Image const& i) {
        std::uint8_t const* first = i.data;
        std::uint8_t const* last = i.data + std::ptrdiff_t(i.dodHeight() - 1) * i.rowBytes;
        if (last < first) std::swap(first, last);
        return std::pair{first, last + std::ptrdiff_t(i.dodWidth()) * i.pixelBytes};
    };
    if (!a.data || !b.data || a.dod.isEmpty() || b.dod.isEmpty()) return false;
    auto const [a0, a1] = span(a);
    auto const [b0, b1] = span(b);
    return a0 < b1 && b0 < a1;
}

// A result written into the destination tile (or rows of it) over `box`. A missing result, or one
// that does not cover the box, leaves it transparent black: the host's memory may hold anything
// (a frame before). With an offer, a result made in the tile itself is left there.
void writeResult(ImagePtr const& result, fxx::Engine& engine, Image& output, fxx::Box const& box, bool flip,
                 fxx::OutputOffer* offer = nullptr, Image const* held = nullptr) {
    bool const inTile = offer && offer->taken() && result && result.get() == offer->tile().get();
    if (offer) settleOffer(*offer, result.get(), held);
    if (!result || result->dod.isEmpty() || box.isEmpty() || !contains(result->dod, box)) {
        if (output.data) fxx::clear(output, box, output.channelMask);
        return;
    }
    bool const single = Image::channelCount(result->channelMask) == 1;
    bool const premultiply =
        !single && result->alphaType != Image::ALPHA_OPAQUE && result->alphaType != Image::ALPHA_PREMULT;
    if (inTile) {
        // Made where it is shown, over the tile's own box: only the alpha rule is left to apply.
        if (premultiply) premultiplyTile(output, box);
        return;
    }
    fxx::Engine& host = passEngine();
    ImagePtr pixels = result->type == Image::kType_Device ? engine.download(result) : result;
    // One channel fills all four; every other layout becomes four float components.
    if (pixels->format != Image::kFormat_Float || pixels->channelMask != Image::kChannelMask_RGBA)
        pixels = host.convert(pixels, Image::kFormat_Float, Image::kChannelMask_RGBA);
    // A picture that lies in the tile's memory (a view of what an operator made there) is moved
    // out of it before the tile is written.
    if (offer && offer->taken() && pixels->data && overlaps(*pixels, output)) {
        ImagePtr const copy = host.create(pixels->descriptor(), Image::kType_Host);
        host.copy(*pixels, *copy, pixels->dod);
        pixels = copy;
    }
    writeTile(*pixels, output, box, premultiply, flip);
}

// The destination offered to the operators of one render (OutputOffer.h), settled by whatever
// road the render ends (an exception too). `result` and `ctx` are the render's own references.
class DestinationOffer {
public:
    DestinationOffer(ImagePtr const& output, bool flip, std::atomic<int>& count, ImagePtr& result,
                     fxx::Operator::EvalContext& ctx)
        : output_(output), flip_(flip), count_(count), result_(result), ctx_(ctx) {}
    ~DestinationOffer() {
        if (offer_) settleOffer(*offer_, result_.get(), ctx_.image.get());
    }
    DestinationOffer(DestinationOffer const&) = delete;
    DestinationOffer& operator=(DestinationOffer const&) = delete;

    // Offers a float destination with pixels, to the image that made the last render's result.
    void open() {
        if (!output_ || !output_->data || output_->dod.isEmpty()) return;
        if (ImagePtr const view = viewTileFloat(*output_, flip_))
            offer_.emplace(view, count_.load(std::memory_order_relaxed));
    }
    // The operator's result into the render's context and `result`, the offer open meanwhile.
    void eval(fxx::Operator const& op, fxx::ID const& outputId, DriverExecContext& exec, fxx::ID const& filterId) {
        {
            fxx::kit::EvalSpan const span(filterId, ctx_.output);
            op.eval(outputId, exec, ctx_);
        }
        if (offer_) offer_->close();
        result_ = ctx_.image;
    }
    // Which image made the final result, for the next render's offer.
    void remember() {
        if (offer_) count_.store(offer_->indexOf(result_.get()), std::memory_order_relaxed);
    }
    fxx::OutputOffer* get() { return offer_ ? &*offer_ : nullptr; }

private:
    ImagePtr const& output_;
    bool flip_;
    std::atomic<int>& count_;
    ImagePtr& result_;
    fxx::Operator::EvalContext& ctx_;
    std::optional<fxx::OutputOffer> offer_;
};

}  // namespace

bool Driver::readsWholeFrame(fxx::Operator::InputContext const& exec) const {
    return regionMaskOn(*this, exec) || compareViewOn(*this, exec);
}

void Driver::renderPass(boost::intrusive_ptr<fxx::Operator> const& op, boost::intrusive_ptr<fxx::Engine> const& engine,
                        DriverExecContext* exec, fxx::Operator::EvalContext& ctx, boost::intrusive_ptr<fxx::Image> const& output,
                        unsigned long flipWord, fxx::ID const& outputId, fxx::platform::Dictionary const* state,
                        std::function<bool()> const& handOnSource, Bands const* bands) const {
    fxx::FilterDef const filterDef = fxx::getFilterDef(filter->id);

    // Whatever prepare writes into the two boxes is undone, so the result covers the destination.
    fxx::Box const roi = ctx.output.roi;
    fxx::Box const dod = ctx.output.dod;
    // Pulsewind: the graph of this render, before the effect reads any value through it.
    if (fxx::StringList const menuIds = filterDef.brMenuIds(); !menuIds.empty() && exec) {
        Platform* const platform = this->platform();
        exec->setFrequencyGraph(pulsewind.createGraph(
            {*exec, ctx, platform ? platform->watchFolder() : fxx::String(), menuIds}));
    }
    op->prepare(outputId, *exec, ctx.output);
    ctx.output.roi = roi;
    ctx.output.dod = dod;
    // An operator that hands its input on with nothing hosted over it: the source's own pixels,
    // where the caller hands them through, without making the input (the widening of 8-bit
    // tiles to floats and back would be most of such a render).
    if (handOnSource && exec && !exec->frequencyGraph() && !regionMaskOn(*this, *exec) && !compareViewOn(*this, *exec) &&
        op->handsInputOn(outputId, *exec, ctx.output)) {
        if (engine->type() == fxx::Engine::kType_OpenCL)
            fxx::Debugging::deliberateOclExceptionWithTrigger(fxx::String("HVDTriggerGpuError.test"), -5);
        if (handOnSource()) return;
    }
    FxPlug_Progress const progress;
    ctx.progress = &progress;
    // Band by band of rows: each band's pictures stay in the cache from its input to its output.
    if (bands && bands->rows > 0 && bands->source && output && output->data && exec && !exec->frequencyGraph() &&
        !output->dod.isEmpty() && !regionMaskOn(*this, *exec) && !compareViewOn(*this, *exec)) {
        std::vector<Band> const parts = bandsOf(*op, outputId, *exec, ctx.output, output->dod, *bands);
        if (!parts.empty()) {
            // Whether the operator wrote the band's 8-bit rows itself.
            auto band = [&](Band const& part) {
                BandInput const in(*exec, *this, part.reads, part.whole, *bands, part.box, output.get(), flipWord == 0);
                fxx::Operator::EvalContext c = ctx;
                c.image = nullptr;
                c.output.roi = part.box;
                fxx::kit::EvalSpan const span(filter->id, c.output);
                op->eval(outputId, in, c);
                if (in.wrote()) return true;
                writeResult(c.image, *engine, *tileRows(*output, part.box.y0, part.box.y1, flipWord == 0), part.box,
                            flipWord == 0);
                return false;
            };
            // The first band alone, with the operator's own threads: whatever it makes once for the
            // frame (a shape it keeps), and whatever the render's context makes on a first read (the
            // tracked values), is made there, not by every band at once. Then the others at once,
            // one task a band, each band's row loops inline on its thread: one band after another
            // with the operator's threads in each measured 100 ms for Black and White at 4K (a wake
            // of the pool for every pass of every band), bands at once 8 ms, and bands at once with
            // their row loops queued to the pool as bands of bands 11.5 ms.
            // A pixel-local operator that wrote the first band's 8-bit rows itself makes no band of
            // floats that the cache must hold, and its bands cost it most where they are many (each
            // reads the render's parameters): the others are joined into a few bands a thread.
            std::vector<Band> const rest =
                joinedBands(std::vector<Band>(parts.begin() + 1, parts.end()), band(parts[0]) && parts[0].whole.isEmpty());
            eachBand(rest, bands->parallel, band);
            return;
        }
    }
    // On the CPU the result may be made in the destination's own float pixels (OutputOffer.h).
    ImagePtr result;
    DestinationOffer offer(output, flipWord == 0, resultCreate, result, ctx);
    if (engine->type() == fxx::Engine::kType_CPU && !exec->frequencyGraph() && !regionMaskOn(*this, *exec))
        offer.open();
    offer.eval(*op, outputId, *exec, filter->id);

    if (engine->type() == fxx::Engine::kType_OpenCL)
        fxx::Debugging::deliberateOclExceptionWithTrigger(fxx::String("HVDTriggerGpuError.test"), -5);

    // The region mask of the hosted Pickwell part, when the effect hosts it and it is switched on.
    if (regionMaskOn(*this, *exec)) {
        ImagePtr const input = exec->input();
        {
            fxx::Operator::EvalContext w = working(ctx);
            // The matte layer, when the effect has one.
            exec->prepare(fxx::ID("matteLayer"), w.output);
            exec->eval(fxx::ID("matteLayer"), w);
            ImagePtr const matteLayer = w.image;
            ImagePtr const quireMatte = trackerShapeMatte(*exec, state);
            fxx::OpAdapter::ExecContext region(maskAndTrack.pickwell, *exec);
            region.setInput(fxx::ID("background"), input)
                .setInput(fxx::ID("matte"), matteLayer)
                .setInput(fxx::ID("matteLayer"), matteLayer)
                .setInput(fxx::ID("mask.quireMatte"), quireMatte);
            w.image = nullptr;
            region.evalOp(fxx::ID("matte"), w);
            ImagePtr const matte = w.image;
            fxx::OpAdapter::ExecContext composite(maskAndTrack.pickwell, *exec);
            composite.setInput(fxx::ID("background"), input).setInput(fxx::ID("foreground"), result).setInput(fxx::ID("matte"), matte);
            w.image = nullptr;
            composite.evalOp(fxx::ID("output"), w);
            result = w.image;
            ctx.image = result;
        }
    }

    // Pulsewind's graph, or the message of its audio problem, over the result.
    if (exec && exec->frequencyGraph()) {
        fxx::Operator::EvalContext w = working(ctx);
        w.image = result;
        // With nothing over the graph, a CPU render writes each composited row into the tile while
        // it is in the cache (premultiplied and flipped as writeResult writes the picture): the
        // frame-sized composite and a second pass over it are never made.
        fxx::PulsewindAdaptor::Rows rows;
        bool const direct = output && output->data && !output->dod.isEmpty() &&
                            engine->type() == fxx::Engine::kType_CPU && !compareViewOn(*this, *exec) && graphRows();
        if (direct) {
            fxx::Box const box = output->dod;
            bool const flip = flipWord == 0;
            rows.box = box;
            rows.row = [&output, box, flip](int y, float const* pixels) {
                writeTileRow(pixels, *output, box.x0, box.width(), flip ? box.y0 + box.y1 - 1 - y : y, true);
            };
        }
        pulsewind.eval(*exec, w, exec->frequencyGraph(), direct ? &rows : nullptr);
        // The switched-off compare view hands its input on: nothing else is written.
        if (rows.written) return;
        if (w.image) {
            result = w.image;
            ctx.image = result;
        }
    }

    // The compare view of the effect's result against its source.
    if (filterDef.hasCompareMode() && compareMode.op()) {
        fxx::Operator::EvalContext w = working(ctx);
        fxx::OpAdapter::ExecContext compare(compareMode, *exec);
        // Switched off, the view reads only the result: the input is not made for it.
        ImagePtr const input = compareViewOn(*this, *exec) ? exec->input() : nullptr;
        compare.setInput(fxx::ID("input"), result).setInput(fxx::ID("original"), input).setInput(fxx::ID("comparison"), input);
        compare.evalOp(fxx::ID("output"), w);
        result = w.image;
    }

    // Output over the destination's data box.
    offer.remember();
    if (output) writeResult(result, *engine, *output, output->dod, flipWord == 0, offer.get(), ctx.image.get());
}

}  // namespace FxxPlug4
