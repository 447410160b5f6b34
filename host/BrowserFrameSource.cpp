/*
 * Answers requests for frames, regions, audio windows and host details on behalf of one effect.
 * The parameter context and the effect are plain pointers that are not owned; the context comes
 * with the constructor, while m_effect is set afterwards, and until then frames fall back to a
 * proxy image and audio is null. A frame request runs from getImage to getImageLocal, which makes
 * the frame relative to the range, asks the effect and ends at a proxy. An audio request runs from
 * the input to its host parameter, then to a path, a file and a copied window of samples.
 */
#include "host/BrowserFrameSource.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"
#include "core/FilePath.h"
#include "core/Log.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/Platform.h"

namespace FxxPlug4 {

namespace {

constexpr char kProxy1[] = "Cadenzo_Proxy_1b.jpg";
constexpr char kProxy2[] = "Cadenzo_Proxy_2b.jpg";

// The cast gives null when the value holds no object or one that is not an image, so a proxy that
// could not be had is stored as a null pointer. The result takes its own reference and outlives
// the value.
BrowserFrameSource::ImagePtr imageOf(fxx::Value const& value) {
    return BrowserFrameSource::ImagePtr(dynamic_cast<fxx::Image*>(value.object().get()));
}

void logLine(char const* text, char const* a = "", char const* b = "", char const* c = "", char const* d = "") {
    if (fxx::Log::enabled()) *fxx::Log::instance() << text << a << b << c << d << "\n";
}

}  // namespace

BrowserFrameSource::BrowserFrameSource(DriverParamContext const& context, fxx::String const& inputName,
                                       boost::intrusive_ptr<fxx::Engine> const& engine, double frameCount,
                                       double frameRate, double currentFrame, double firstFrame)
    : m_context(&context),
      m_engine(engine),
      m_inputName(inputName),
      m_frameCount(frameCount),
      m_frameRate(frameRate),
      m_currentFrame(currentFrame),
      m_firstFrame(firstFrame) {
    m_proxyImage = imageOf(context.getDefaultImage(fxx::Image::kFormat_Half, kProxy1));
    m_proxyImage2 = imageOf(context.getDefaultImage(fxx::Image::kFormat_Half, kProxy2));
}

BrowserFrameSource::BrowserFrameSource(DriverParamContext const& context, fxx::String const& inputName,
                                       boost::intrusive_ptr<fxx::Engine> const& engine, double frameCount,
                                       double frameRate, double currentFrame, double firstFrame, fxx::Size size)
    : m_context(&context),
      m_engine(engine),
      m_inputName(inputName),
      m_frameCount(frameCount),
      m_frameRate(frameRate),
      m_currentFrame(currentFrame),
      m_firstFrame(firstFrame) {
    m_proxyImage = imageOf(context.getDefaultImage(fxx::Image::kFormat_Half, kProxy1));
    m_proxyImage2 = imageOf(context.getDefaultImage(size, fxx::Image::kFormat_Half, kProxy2));
}

BrowserFrameSource::~BrowserFrameSource() {
    m_proxyImage.reset();
    m_proxyImage2.reset();
}

// The output clip is filled first because it needs no driver; without a driver the input part of
// the record keeps its defaults. Without an effect the frame size is 0 by 0.
FrameServer::HostInfo BrowserFrameSource::hostInfo() const {
    FrameServer::HostInfo info;
    info.recordKind = 2;
    info.recordVariant = 0;
    info.hostProducts = fxx::String("FxPlugMotionFinalCutProCompressor");
    info.hostIdentifier = fxx::String("com.apple.FxPlug");
    info.hostApi = fxx::String("FxPlug");
    info.hostVersion = fxx::String("4");
    FrameServer::HostInfo::Clip& out = info.output;
    out.outputFlag = 1;
    out.duration = std::int32_t(m_frameCount);
    out.valueA = 3;
    out.valueB = 2;
    out.frameSize = m_effect ? m_effect->frameSize() : fxx::Size{0, 0};
    out.scale = fxx::Point2D{1, 1};
    out.aspect = 1.0;
    out.frameRate = m_frameRate;
    out.currentFrame = m_currentFrame;
    out.trimStart = 0;
    out.trimEnd = 0;
    out.colorSpace = fxx::String("sRGB");
    Driver const* driver = m_effect ? m_effect->driver() : nullptr;
    if (!driver) return info;
    // The count is capped because the loop indexes info.inputs with it; inputs past kMaxInputs, in
    // driver order, are left out of the record.
    info.inputCount = std::int32_t(std::min<std::size_t>(driver->inputs.size(), FrameServer::HostInfo::kMaxInputs));
    for (std::int32_t i = 0; i < info.inputCount; ++i) {
        FrameServer::HostInfo::Clip& clip = info.inputs[i];
        clip.id = fxx::String(driver->inputs[i].id.str());
        clip.label = driver->inputs[i].def.label;
        clip.duration = std::int32_t(m_frameCount);
        clip.valueA = 3;
        clip.valueB = 2;
        clip.aspect = 1.0;
        clip.frameRate = m_frameRate;
        clip.currentFrame = m_currentFrame;
        clip.startFrame = m_firstFrame;
        clip.trimStart = 0;
        clip.trimEnd = 0;
        clip.colorSpace = fxx::String("sRGB");
    }
    return info;
}

fxx::Box BrowserFrameSource::getDOD(fxx::String const& input, double time) const {
    return m_context ? m_context->getDOD(fxx::ID(input), time) : fxx::Box{0, 0, 0, 0};
}

BrowserFrameSource::ImagePtr BrowserFrameSource::getImage(fxx::String const& input, double frame, fxx::Box, float,
                                                          fxx::Image::Format, fxx::Image::ChannelMask, bool) const {
    return getImageLocal(fxx::ID(input), frame);
}

BrowserFrameSource::ImagePtr BrowserFrameSource::getImageLocal(fxx::ID const& input, double frame) const {
    double f = frame - m_firstFrame;
    // The clamp includes both ends: with a first frame of 10 and a count of 100, frame 25 gives
    // 15, frame 4 gives 0 and frame 500 gives 100. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires.
    f = std::clamp(f, 0.0, std::max(0.0, m_frameCount));
    // A transition asks for its image at m_frameCount whatever frame was wanted, and does not wait
    // on a miss. The proxy then tells the sides apart: the second for "background", the first for
    // other inputs.
    if (m_effect && m_effect->isTransition()) {
        ImagePtr image = m_effect->getImage(input, m_frameCount);
        if (image) return image;
        return input == "background" ? m_proxyImage2 : m_proxyImage;
    }
    ImagePtr image;
    if (m_effect) {
        image = m_effect->getImage(input, f);
        if (!image) image = m_effect->waitForImage(input, f);
    }
    if (image) return image;
    if (fxx::Log::enabled())
        *fxx::Log::instance() << "ERROR: SLX+ - returning proxy image for frame " << int(f) << "\n";
    // This is still null when the proxy image itself could not be had, so callers have to check
    // the result.
    return m_proxyImage;
}

BrowserFrameSource::ImagePtr BrowserFrameSource::convert(ImagePtr const& image, fxx::Image::Format format,
                                                         fxx::Image::ChannelMask mask) const {
    return m_engine && image ? m_engine->convert(image, format, mask) : nullptr;
}

boost::intrusive_ptr<fxx::Audio> BrowserFrameSource::getAudio(fxx::String const& input, double t, double d) const {
    Driver const* driver = m_effect ? m_effect->driver() : nullptr;
    if (!driver) return nullptr;
    // -1 stands for no host parameter. The loop does not stop at a match, so the last input with
    // this id decides.
    std::int32_t h = -1;
    for (Driver::Input const& in : driver->inputs)
        if (in.id == fxx::ID(input)) h = in.hostId;
    auto* retrieval = h >= 0 && m_effect->apiManager()
                          ? m_effect->apiManager()->apiForProtocol<FxParameterRetrievalAPI_v6>()
                          : nullptr;
    std::string text;
    if (!retrieval || !retrieval->getStringParameterValue(&text, std::uint32_t(h)) || text.empty()) return nullptr;

    fxx::String const path(text);
    fxx::Audio::Descriptor descriptor;
    boost::intrusive_ptr<fxx::AudioFile<float>> file = fxx::AudioFileCache::shared().get(text);
    if (!file) {
        // The path failed as given, so its file name alone is tried in the watch folder:
        // /a/song.wav with the folder /w is looked up as song.wav in /w.
        fxx::String const name = fxx::FilePath::fileName(path);
        Platform* platform = driver->platform();
        fxx::String const folder = platform ? platform->watchFolder() : fxx::String();
        descriptor.message = path;
        if (name.length() == 0) {
            descriptor.status = 1;
            logLine("ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at path: ", path.c_str());
        } else if (folder.length() == 0) {
            descriptor.status = 3;
            logLine("ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at unselected watch "
                    "folder.",
                    " Path: ", path.c_str());
        } else {
            file = fxx::AudioFileCache::shared().get(fxx::FilePath::build(folder, name, fxx::String()).str());
            if (!file) {
                descriptor.status = 4;
                descriptor.detail = folder;
                logLine("ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at watch folder: ",
                        folder.c_str(), "  Path: ", path.c_str());
            }
        }
    }
    if (!file) return boost::intrusive_ptr<fxx::Audio>(new fxx::Audio(descriptor));

    // Two channels are read from the file's mono samples; with more than two, the first channel
    // alone is used.
    std::vector<float> const& samples = file->channels() == 2 ? file->mono : file->samples.front();
    double const rate = file->sampleRate;
    std::int64_t const count = std::int64_t(samples.size());
    bool const inRange = file->channels() > 0 && rate > 0 && t >= 0 && t <= double(file->length()) / rate;
    // A window shorter than one sample, or a file without a rate, gives an empty window.
    double const half = std::trunc(d * rate);
    // A window of d seconds gets 2 * trunc(d * rate) - 1 samples: 0.5 s at 48000 gives 24000, then
    // 47999. The checks come before the conversion, since a NaN, an infinity or a huge product has
    // no defined integer value.
    std::int64_t const n = std::isfinite(half) && half >= 1 && half < double(fxx::Audio::kMaxSamples)
                               ? 2 * std::int64_t(half) - 1
                               : 0;
    // Starts afresh because a file found in the watch folder leaves the failed path in message.
    descriptor = fxx::Audio::Descriptor{};
    descriptor.channels = 1;
    // The doubling above can still pass kMaxSamples, hence the second limit. The duration below
    // follows from this final count, not from d.
    descriptor.sampleCount = std::int32_t(std::min<std::int64_t>(n, fxx::Audio::kMaxSamples));
    descriptor.sampleRate = std::int32_t(rate);
    descriptor.format = fxx::Audio::kFormat_Float;
    descriptor.startTime = t;
    descriptor.duration = rate > 0 ? double(descriptor.sampleCount) / rate : 0.0;
    boost::intrusive_ptr<fxx::Audio> audio(new fxx::Audio(descriptor));
    if (inRange && count > 0 && !audio->samples.empty()) {
        double const k = 1000.0 * m_frameRate;
        // The factor k cancels out, so start is the sample index at t: 2 s at 48000 gives 96000. A
        // zero frame rate takes the plain product, as 0 / 0 would give NaN.
        double start = k != 0 ? std::trunc((k * t * rate) / k) : std::trunc(t * rate);
        // A time right at the file's end would index one past the last sample; the clamp to count
        // - 1 prevents that.
        std::int64_t s = std::int64_t(std::clamp(start, 0.0, double(count - 1)));
        // Near the end of the file fewer samples remain than the window holds, and the rest of the
        // window is not written here.
        std::int64_t const copy = std::min<std::int64_t>(std::int64_t(audio->samples.size()), count - s);
        std::copy(samples.begin() + s, samples.begin() + s + copy, audio->samples.begin());
    }
    return audio;
}

}  // namespace FxxPlug4
