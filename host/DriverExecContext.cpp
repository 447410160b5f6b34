/*
 * Feeds an effect operator its pictures, boxes, audio windows and parameter values. An image
 * request runs from eval to getImage, which looks among the frames of other times, then the given
 * or lazy pictures, and last falls back on the effect's own input; the first two kinds go through
 * resizeImage for size, flip and format. getDOD answers for lazy pictures without making them.
 * Loaders have to be set before the first read, after which a mutex and once flags let several
 * readers share one made picture. Two derived contexts override prepare to record what the
 * operator asks for.
 */
#include "framework/Caps.h"
#include "host/DriverExecContext.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"
#include "core/FilePath.h"
#include "core/Log.h"
#include "framework/OpAdapter.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/RenderSetup.h"
#include "host/TrackerHost.h"
#include "image/CpuEngine.h"
#include "imaging/Scaler.h"

namespace FxxPlug4 {

namespace {

using fxx::Image;

bool hasArea(fxx::Size s) { return s.width != 0 && s.height != 0; }

// The image stretched over a float host canvas of the size (bicubic, scale = source / target).
ImagePtr stretchOnHost(fxx::Engine& cpu, ImagePtr image, fxx::Size size) {
    // Host work is done in float: both the source and the canvas below have that format, whatever
    // the picture came in.
    image = cpu.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
    Image::Descriptor const d{size, Image::kFormat_Float, Image::kChannelMask_RGBA, image->alphaType,
                              fxx::Box(0, 0, size.width, size.height)};
    ImagePtr canvas = cpu.create(d, Image::kType_Host);
    // A 1920 wide source on a 960 wide canvas gives a scale of 2. The division needs a target with
    // no zero side, so callers test hasArea first.
    fxx::Point2D const scale{float(image->size.width) / float(size.width), float(image->size.height) / float(size.height)};
    fxx::Scaler::bicubic(*image, *canvas, canvas->dod, scale, fxx::Point2D{0, 0});
    return canvas;
}

// The process's CPU engine, for work that stays on the host.
fxx::Engine& hostEngine() {
    // The plug-in context's engine is preferred. The fallback is a function static, so it is built
    // once, on the first call that finds no context engine, and the returned reference stays valid
    // for later calls.
    if (PluginContext* context = PluginContext::instance(); context && context->cpuEngine) return *context->cpuEngine;
    static boost::intrusive_ptr<fxx::Engine> const fallback(new fxx::CpuEngine(nullptr));
    return *fallback;
}

}  // namespace

// A null info gives frame 0 and time zero. The pointer itself is kept and read again when getImage
// falls back on the effect's input, so it has to outlive the context. The given input answers
// input() and inputSize(), while that fallback reads the input of info.
DriverExecContext::DriverExecContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager,
                                     xFxRenderInfo const* info, ImagePtr input, unsigned long flipWord,
                                     std::int32_t precision, fxx::platform::Dictionary const* state,
                                     std::map<int, ImagePtr> inputImages, std::vector<FrameImage> frameImages)
    : DriverParamContext(driver, apiManager, info ? info->current : 0.0, state, std::move(inputImages),
                         std::move(frameImages), info ? info->time : kCMTimeZero),
      engine_(std::move(engine)),
      input_(std::move(input)),
      flipWord_(flipWord),
      precision_(precision),
      info_(info) {}

// Passing false opens no host action, so building this form for plain reads leaves the host's undo
// state alone.
DriverExecContext::DriverExecContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager,
                                     xFxRenderInfo const* info, ImagePtr input, unsigned long flipWord,
                                     std::int32_t precision)
    : DriverParamContext(driver, apiManager, false, kCMTimeZero),
      engine_(std::move(engine)),
      input_(std::move(input)),
      flipWord_(flipWord),
      precision_(precision),
      info_(info) {}

DriverExecContext::~DriverExecContext() = default;

// Nothing is locked here and input() tests load_ before it takes the mutex, so this has to run
// before other threads see the context. It does not reset made_ either: a loader set after the
// first read would not run while the old picture is still held.
void DriverExecContext::setLazyInput(fxx::Size size, fxx::Box const& dod, std::function<ImagePtr()> load) {
    lazySize_ = size;
    lazyDod_ = dod;
    load_ = std::move(load);
}

// made_ is kept apart from the pointer so that a loader answering null is not run again. If the
// loader throws, the flags stay as they were and the next call tries once more. The mutex is held
// while it runs, so a loader must not call back into input(), inputMade() or keptInput().
ImagePtr DriverExecContext::input() const {
    if (!load_) return input_;
    std::lock_guard lock(lazyMutex_);
    if (!made_ || taken_) {
        lazy_ = load_();
        made_ = true;
        taken_ = false;
    }
    return lazy_;
}

// Stays true after evalOwn has handed the picture on; keptInput() tells whether it is still here.
bool DriverExecContext::inputMade() const {
    if (!load_) return true;
    std::lock_guard lock(lazyMutex_);
    return made_;
}

ImagePtr DriverExecContext::keptInput() const {
    if (!load_) return input_;
    std::lock_guard lock(lazyMutex_);
    return lazy_;
}

void DriverExecContext::evalOwn(fxx::ID const& id, fxx::Operator::EvalContext& ctx) const {
    // This comes before the lock because eval can reach input(), which takes the same
    // non-recursive mutex.
    eval(id, ctx);
    if (!letGo_ || !load_ || !ctx.image) return;
    // The source imported for this render (not a view of the tile, whose pixels are the host's):
    // the reader's alone once this context lets its reference go.
    std::lock_guard lock(lazyMutex_);
    // The pointers match only when getImage returned the lazy input untouched. A resized or
    // converted picture is another object, and then the context keeps its own reference.
    if (lazy_ && ctx.image == lazy_ && !lazy_->isShared()) {
        lazy_ = nullptr;
        taken_ = true;
    }
}

// An index set twice gets a whole new entry, since a used once flag cannot be reset. The map is
// not locked, so entries have to be in place before anything reads them.
void DriverExecContext::setLazyImage(std::int32_t index, fxx::Box const& dod, std::function<ImagePtr()> load) {
    auto lazy = std::make_unique<LazyImage>();
    lazy->dod = dod;
    lazy->load = std::move(load);
    lazyImages_[index] = std::move(lazy);
}

// True means that the index is known, not that there is a picture: a null in the input map or from
// a loader is passed on, and getImage then answers null instead of falling back on the effect's
// input. The input map wins over a lazy entry of the same index.
bool DriverExecContext::givenImage(std::int32_t index, ImagePtr& image) const {
    if (auto found = inputImages().find(index); found != inputImages().end()) {
        image = found->second;
        return true;
    }
    auto lazy = lazyImages_.find(index);
    if (lazy == lazyImages_.end()) return false;
    LazyImage& l = *lazy->second;
    // Concurrent readers wait here for the one load. A loader that throws leaves the flag unset,
    // so the next reader runs it again.
    std::call_once(l.loaded, [&l] { l.image = l.load(); });
    image = l.image;
    return true;
}

// The lazy size is known in advance, so asking for the target size does not import the source.
fxx::Size DriverExecContext::inputSize() const {
    if (load_) return lazySize_;
    return input_ ? input_->size : fxx::Size{0, 0};
}

// Frames are matched by exact equality of index and time. An entry without a picture counts too,
// which makes getDOD take the route through getImage, where that entry answers null.
bool DriverExecContext::hasFrameImage(std::int32_t index, double time) const {
    if (!fxx::hasCap(driver()->flags, fxx::Cap::OtherFrames)) return false;
    for (FrameImage const& f : frameImages())
        if (f.index == double(index) && f.frame == time) return true;
    return false;
}

// A render has nothing to record at this point; PrepareContext and RegionContext override this to
// collect the requests.
void DriverExecContext::prepare(fxx::ID const&, fxx::Operator::OutputContext&) const {}

fxx::Value DriverExecContext::getParam(fxx::ID const& id, double time) const { return getValue(id, time); }

bool DriverExecContext::paramVaries(fxx::ID const& id) const { return audioDrives(id); }

// An effect without this parameter gets a value of no type, which counts as off.
bool DriverExecContext::outputDodResizingEnabled() const {
    fxx::Value const v = getValue(fxx::kAllowResizing, fxx::kCurrentTime);
    return v.type() != fxx::Value::kType_None && v.toBool();
}

void DriverExecContext::eval(fxx::ID const& id, fxx::Operator::EvalContext& ctx) const {
    // Each early return below leaves the image null, so the operator sees a missing input and not
    // a picture from an earlier evaluation.
    ctx.image = nullptr;
    if (id.lastSuffix() == "quireMatte") {
        // The planar tracker's matte, drawn by its engine from the project the frame's state keeps
        // beside the input ("pcfo.quireMatte": "pcfo.quireData"); none without that entry.
        boost::intrusive_ptr<fxx::QuireProjectData> const project = archivedProject(state(), id.lastBase() + "quireData");
        if (project) ctx.image = renderTrackerMatte(*this, project.get());
        return;
    }
    Driver const* d = driver();
    for (Driver::Input const& input : d->inputs) {
        if (input.id != id) continue;
        bool const optional = (input.def.portFlags & fxx::PortDef::kFlag_Optional) != 0;
        // A hidden optional input counts as unconnected, even if a picture exists for its index.
        if (optional && (input.def.portFlags & fxx::PortDef::kFlag_HostHidden)) return;
        if (input.def.dataType == fxx::PortDef::kDataType_Audio) {
            ctx.audio = getAudio(input.hostId, ctx);
            return;
        }
        // Other inputs are brought to the size of the effect's own input, so the operator can read
        // them on one pixel grid.
        fxx::Size const target = inputSize();
        ctx.image = getImage(input.hostId, target, ctx.output.dod, optional, ctx.output.time);
        return;
    }
}

ImagePtr DriverExecContext::getImage(std::int32_t index, fxx::Size target, fxx::Box const& dod, bool optional,
                                     double time) const {
    // Without an area on both sides, or with an empty box, the picture is returned untouched, with
    // neither flip nor format change. getDOD relies on this by passing a 0 by 0 target.
    auto resized = [&](ImagePtr image) {
        if (hasArea(image->size) && hasArea(target) && !dod.isEmpty()) image = resizeImage(image, target, dod);
        return image;
    };
    if (fxx::hasCap(driver()->flags, fxx::Cap::OtherFrames) && !frameImages().empty()) {
        // The frames of other times go first, so a match here hides the input map's picture of the
        // same index.
        for (FrameImage const& f : frameImages()) {
            if (f.index != double(index) || f.frame != time) continue;
            // A matching frame without pixels ends the search: the operator gets no image, not the
            // picture of the current time.
            if (!f.image || f.image->dod.isEmpty()) return nullptr;
            ImagePtr image = f.image;
            if (engine_->type() == fxx::Engine::kType_CPU && image->type == Image::kType_Host)
                image = engine_->convert(image, Image::kFormat_Float, Image::ChannelMask(0));
            return resized(image);
        }
    }
    ImagePtr image;
    // An index known to neither map is unconnected: an optional input stays empty and a required
    // one goes on to the fallbacks.
    if (!givenImage(index, image)) {
        if (optional) return nullptr;
        // A required input without a picture stands in for the effect's input: at another frame
        // the input's frame of that time when it was scheduled, so a layer left unconnected moves
        // in time as the input does.
        if (index != 0 && fxx::hasCap(driver()->flags, fxx::Cap::OtherFrames))
            for (FrameImage const& f : frameImages())
                if (f.index == 0.0 && f.frame == time) return getImage(0, target, dod, optional, time);
        if (!state() || !info_) return nullptr;
        // The effect's own input is returned as it is, without resizing. That keeps the pointer
        // equal to the lazy one, which evalOwn needs to hand it over.
        return load_ ? input() : info_->input;
    }
    if (!image || image->dod.isEmpty()) return nullptr;
    // A host picture is brought into the engine's form before resizing: uploaded for OpenCL,
    // otherwise converted to float. A picture that is not in host memory cannot serve the CPU
    // engine and gives null.
    if (image->type == Image::kType_Host) {
        image = engine_->type() == fxx::Engine::kType_OpenCL
                    ? engine_->upload(image)
                    : engine_->convert(image, Image::kFormat_Float, Image::ChannelMask(0));
    } else if (engine_->type() == fxx::Engine::kType_CPU) {
        return nullptr;
    }
    return resized(image);
}

ImagePtr DriverExecContext::resizeImage(ImagePtr image, fxx::Size size, fxx::Box const&) const {
    if (!image) return image;
    bool const transition = fxx::hasCap(driver()->flags, fxx::Cap::Transition);
    bool const ocl = engine_->type() == fxx::Engine::kType_OpenCL;
    // For a stretch the size changes first, then the flip, then the format. A picture that already
    // has the target size skips straight to the flip.
    if (image->size.width != size.width || image->size.height != size.height) {
        try {
            if (transition) {
                // The second clip keeps its size and place on a transparent canvas of the size.
                image = engine_->copyPadded(image, fxx::Box(0, 0, size.width, size.height));
                // The padded copy is given the target as its full size, so the second size test
                // further down finds nothing left to stretch.
                image->size = size;
            } else if (hasArea(size)) {
                // Stretched bicubically on the host on both engines, so they agree.
                ImagePtr host = ocl ? engine_->download(image) : image;
                ImagePtr stretched = stretchOnHost(hostEngine(), host, size);
                image = ocl ? engine_->upload(stretched) : stretched;
            }
        } catch (...) {
            // A failure is logged and does not end the render. If the stretch threw, image still
            // holds the unscaled picture, and the steps below carry on with it.
            if (fxx::Log* l = fxx::Log::instance()) *l << "ERROR: SLX+ - EXCEPTION - Second Input Composite\n";
        }
    }
    // Tiles arrive in the engine's channel order already (see TileImage.h); only the flip is left.
    if (flipWord_ != 0) image = engine_->swizzle(image, image->dod, fxx::Engine::SWIZZLE_NONE, fxx::Engine::SWIZZLE_FLAGS_FLIP);
    // Half floats are used only on OpenCL; the CPU engine gets float for each listed precision. A
    // value outside the list leaves the format alone.
    switch (precision_) {
    case kPrecisionFloat:
    case kPrecisionDisabled: image = engine_->convert(image, Image::kFormat_Float, Image::ChannelMask(0)); break;
    case kPrecisionDefault:
    case kPrecisionHalf:
        image = engine_->convert(image, ocl ? Image::kFormat_Half : Image::kFormat_Float, Image::ChannelMask(0));
        break;
    default: break;
    }
    // A host picture that still has the wrong size here, as after a caught failure above, gets one
    // more stretch. This one stands outside the try, so an exception from it reaches the caller.
    if ((image->size.width != size.width || image->size.height != size.height) && image->type == Image::kType_Host &&
        hasArea(size))
        image = stretchOnHost(hostEngine(), image, size);
    return image;
}

// The box has to describe the same picture that eval would deliver, so the tests follow getImage:
// a frame of another time or an entry in the input map goes before a lazy box.
fxx::Box DriverExecContext::getDOD(fxx::ID const& id, double time) const {
    for (Driver::Input const& input : driver()->inputs) {
        if (input.id != id) continue;
        bool const optional = (input.def.portFlags & fxx::PortDef::kFlag_Optional) != 0;
        if (optional && (input.def.portFlags & fxx::PortDef::kFlag_HostHidden)) return fxx::Box();
        if (input.def.dataType != fxx::PortDef::kDataType_Image) continue;
        // The lazy input's box is known without making it.
        if (load_ && input.hostId == 0 && state() && info_ && !inputImages().count(0) && !hasFrameImage(0, time))
            return lazyDod_;
        // So is a lazy layer's (it is never resized: the route makes only layers of the frame's size lazy).
        if (auto lazy = lazyImages_.find(input.hostId);
            lazy != lazyImages_.end() && !inputImages().count(input.hostId) && !hasFrameImage(input.hostId, time))
            return lazy->second->dod;
        // The zero target suppresses the resize, so this is the box of the picture at its own
        // size.
        ImagePtr const image = getImage(input.hostId, fxx::Size{0, 0}, fxx::Box(), optional, time);
        if (image) return image->dod;
        // With no picture the main input still gets a box that is not empty, 100 by 100. A
        // PrepareContext, which has neither state nor pictures of its own, gets this for a visible
        // image input of that name.
        return id == "input" ? fxx::Box(0, 0, 100, 100) : fxx::Box();
    }
    // Reached when the effect declares no image input under this name: the context's own input
    // answers.
    if (id == "input" && load_) return lazyDod_;
    if (id == "input" && input_) return input_->dod;
    return fxx::Box();
}

DriverExecContext::AudioPtr DriverExecContext::getAudio(std::int32_t index, fxx::Operator::EvalContext const& ctx) const {
    // The index leads to the parameter's name and from there to its text, the path. An unknown
    // index or a value that is not text leaves the path empty and gives status 1.
    fxx::ID const parameter = driver()->idFromIndex(index);
    fxx::Value const value = parameter.length() > 0 ? getValue(parameter, 0.0) : fxx::Value();
    std::string const path = value.type() == fxx::Value::kType_String ? value.toString().str() : std::string();
    // Without a file the answer says why, for the effect to show: 1 none chosen, 3 not at its
    // path (no watch folder to try), 4 found neither there nor in the watch folder.
    auto missing = [&](std::int32_t code, fxx::String const& folder) {
        fxx::Audio::Descriptor d;
        d.status = code;
        d.message = fxx::String(path);
        d.detail = folder;
        return AudioPtr(new fxx::Audio(d));
    };
    if (path.empty()) return missing(1, fxx::String());
    boost::intrusive_ptr<fxx::AudioFile<float>> file = fxx::AudioFileCache::shared().get(path);
    if (!file) {
        fxx::Log* l = fxx::Log::instance();
        fxx::String const name = fxx::FilePath::fileName(fxx::String(path));
        // Without a file name there is nothing to look for in the watch folder, so the answer is
        // status 3 before the folder is asked for.
        if (name.length() == 0) {
            if (l) *l << "ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at path: " << path.c_str() << "\n";
            return missing(3, fxx::String());
        }
        Platform* platform = driver()->platform();
        fxx::String const folder = platform ? platform->watchFolder() : fxx::String();
        if (folder.length() == 0) {
            if (l)
                *l << "ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at unselected watch folder."
                   << " Path: " << path.c_str() << "\n";
            return missing(3, fxx::String());
        }
        // Only the file's name is carried over: a missing /a/b/song.wav is looked for as song.wav
        // directly in the watch folder.
        file = fxx::AudioFileCache::shared().get(fxx::FilePath::build(folder, name, fxx::String()).str());
        if (!file) {
            if (l)
                *l << "ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at watch folder: "
                   << folder.c_str() << "  Path: " << path.c_str() << "\n";
            return missing(4, folder);
        }
    }
    if (!file || !ctx.audio) return AudioPtr(new fxx::Audio);

    fxx::Audio::Descriptor const& request = ctx.audio->descriptor;
    double const fps = ctx.output.frameRate;
    std::int64_t const n = request.sampleCount;
    // A window of no samples, or no usable frame rate, has nothing to deliver.
    if (n < 1 || !(fps > 0) || !std::isfinite(fps) || !std::isfinite(request.startTime))
        return AudioPtr(new fxx::Audio);
    // A file that does not have two channels is read from its first one, whatever the selector
    // says. With two, selector 0 takes the mono mix and 1 or 2 a single side.
    std::vector<float> const* channel = &file->samples.front();
    bool silent = false;
    if (file->channels() == 2) {
        switch (request.channelSelector) {
        case 0: channel = &file->mono; break;
        case 1: channel = &file->samples[0]; break;
        case 2: channel = &file->samples[1]; break;
        default: silent = true; break;  // names no channel
        }
    }
    std::int32_t const rate = file->sampleRate;
    // The window has 2n - 1 samples, so n = 512 gives 1023, unless the block's maximum cuts it.
    std::int64_t const window = std::min<std::int64_t>(2 * n - 1, fxx::Audio::kMaxSamples);
    fxx::Audio::Descriptor d;
    d.channels = 1;
    d.sampleCount = std::int32_t(window);
    d.sampleRate = rate;
    d.format = fxx::Audio::kFormat_Float;
    d.startTime = request.startTime;
    d.duration = double(window) / double(rate);
    AudioPtr block(new fxx::Audio(d));
    std::int64_t const length = std::int64_t(channel->size());
    double const s = request.startTime;
    // Sample j of the block is sample first + j of the file, first the start's sample position
    // truncated toward zero (as the readers of the block count their offsets from its start): what
    // lies before the file's start or after its end is silence, the rest the file's own samples, so
    // a window that begins before 0 (a look-back at the start of a clip) still holds the audio
    // from 0 on.
    double const at = std::trunc(s * double(rate));
    // The range is tested in double before the cast below, so a start time far outside the file
    // does not overflow the integer.
    if (!silent && length > 0 && !block->empty() && at < double(length) && at + double(window) > 0) {
        std::int64_t const first = std::int64_t(at);
        // For s = -0.5 at 8000 Hz and a window of 8191, first is -4000. Samples 0 to 4190 of a
        // long enough file are copied to offset 4000, and the 4000 before them stay silent.
        std::int64_t const from = std::max<std::int64_t>(first, 0), to = std::min<std::int64_t>(first + window, length);
        std::copy(channel->begin() + from, channel->begin() + to, block->samples.begin() + (from - first));
    }
    return block;
}

// The schedule belongs to the caller and has to outlive this context.
PrepareContext::PrepareContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager,
                               xFxRenderInfo const* info, Schedule& schedule)
    : DriverExecContext(driver, std::move(engine), apiManager, info, nullptr, 0, kPrecisionDefault),
      schedule_(&schedule) {}

void PrepareContext::prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const {
    // The set keeps one entry for an input prepared twice at the same time. An input that shares
    // its name with another adds an entry for each host identifier.
    for (Driver::Input const& i : driver()->inputs)
        if (i.id == input) schedule_->insert({i.hostId, out.time});
}

fxx::Box PrepareContext::getDOD(fxx::ID const& input, double time) const { return DriverExecContext::getDOD(input, time); }

RegionContext::RegionContext(Driver const* driver, EnginePtr engine, FxAPIManager* apiManager,
                             xFxRenderInfo const* info, std::int32_t precision, fxx::platform::Dictionary const* state)
    : DriverExecContext(driver, std::move(engine), apiManager, info, nullptr, 0, precision, state, {}, {}) {}

// Only host identifier 0, the effect's own input, counts. The union grows over the life of the
// context, so a new question needs a new context.
void RegionContext::prepare(fxx::ID const& input, fxx::Operator::OutputContext& out) const {
    for (Driver::Input const& i : driver()->inputs)
        if (i.id == input && i.hostId == 0) requested_ = boundingBox(requested_, out.roi);
}

}  // namespace FxxPlug4
