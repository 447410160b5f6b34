#include "host/fxservice/RenderCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "host/PluginContext.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/ImageIO.h"
#include "host/fxservice/TestCard.h"

namespace fxservice {

namespace {

using fxx::headless::Clip;
using fxx::headless::HostImage;

int fail(std::string const& message) {
    std::cerr << "fxservice: " << message << "\n";
    return 1;
}

bool wholeNumber(std::string const& text, std::int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long const v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0) return false;
    value = v;
    return true;
}

// "N" (square) or "WxH" tile sizes in pixels, each 1 to 65535.
bool parseTile(std::string const& text, int& width, int& height) {
    std::size_t const x = text.find('x');
    std::int64_t w = 0, h = 0;
    if (!wholeNumber(text.substr(0, x), w)) return false;
    h = w;
    if (x != std::string::npos && !wholeNumber(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return false;
    width = int(w);
    height = int(h);
    return true;
}

// "N" or "N/D" with positive parts.
bool parseRate(std::string const& text, std::uint64_t& numerator, std::uint64_t& denominator) {
    std::size_t const slash = text.find('/');
    std::int64_t n = 0, d = 1;
    if (!wholeNumber(text.substr(0, slash), n)) return false;
    if (slash != std::string::npos && !wholeNumber(text.substr(slash + 1), d)) return false;
    if (n <= 0 || d <= 0 || n > std::numeric_limits<std::int32_t>::max()) return false;
    numerator = std::uint64_t(n);
    denominator = std::uint64_t(d);
    return true;
}

// The position of the single "%d" / "%0Nd" of a pattern and its width; false when there is none
// or the pattern holds another "%".
bool framePattern(std::string const& output, std::size_t& at, std::size_t& length, int& width) {
    std::size_t const percent = output.find('%');
    if (percent == std::string::npos) return false;
    std::size_t i = percent + 1;
    width = 0;
    while (i < output.size() && std::isdigit(static_cast<unsigned char>(output[i])) && i - percent <= 3)
        width = width * 10 + (output[i++] - '0');
    if (i >= output.size() || output[i] != 'd' || output.find('%', i) != std::string::npos) {
        width = -1;
        return false;
    }
    at = percent;
    length = i + 1 - percent;
    return true;
}

std::string padded(std::int64_t n, int width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    return (n < 0 ? "-" : "") + digits;
}

}  // namespace

std::string framePath(std::string const& output, std::int64_t frame, bool several) {
    std::size_t at = 0, length = 0;
    int width = 0;
    if (framePattern(output, at, length, width)) return output.substr(0, at) + padded(frame, width) + output.substr(at + length);
    if (width < 0) return {};
    if (!several) return output;
    std::size_t const slash = output.find_last_of('/');
    std::size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
    return output.substr(0, dot) + "." + padded(frame, 4) + output.substr(dot);
}

int render(fxx::headless::Host& host, RenderOptions const& o) {
    std::uint64_t numerator = 25, denominator = 1;
    if (!parseRate(o.rate, numerator, denominator))
        return fail("--rate expects N or N/D frames per second, not \"" + o.rate + "\"");
    if (o.output.empty()) return fail("no output file: give -o FILE (.png or .jpg)");
    std::string why;
    if (outputFormat(o.output, &why).empty()) return fail(why);
    if (!o.engine.empty() && o.engine != "cpu" && o.engine != "opencl")
        return fail("--engine expects cpu or opencl, not \"" + o.engine + "\"");
    int tileWidth = 0, tileHeight = 0;
    if (!o.tile.empty() && !parseTile(o.tile, tileWidth, tileHeight))
        return fail("--tile expects N or WxH pixels (1 to 65535), not \"" + o.tile + "\"");

    // The frames to render.
    std::vector<std::int64_t> frames;
    if (o.frames) {
        std::size_t const dash = o.frames->find('-', 1);
        std::int64_t first = 0, last = 0;
        if (dash == std::string::npos || !wholeNumber(o.frames->substr(0, dash), first) ||
            !wholeNumber(o.frames->substr(dash + 1), last) || first < 0 || last < first || last - first >= 100000)
            return fail("--frames expects FIRST-LAST (0 <= FIRST <= LAST), not \"" + *o.frames + "\"");
        for (std::int64_t f = first; f <= last; ++f) frames.push_back(f);
    } else if (o.frame) {
        if (*o.frame < 0) return fail("--frame expects a frame number of 0 or more");
        frames.push_back(*o.frame);
    } else if (o.seconds) {
        if (!(*o.seconds >= 0) || *o.seconds > 1e7) return fail("--time expects seconds of 0 or more");
        frames.push_back(std::int64_t(*o.seconds * double(numerator) / double(denominator) + 1e-9));
    } else {
        frames.push_back(0);
    }
    bool const several = frames.size() > 1;
    if (framePath(o.output, 0, several).empty())
        return fail("the output pattern " + o.output + " may hold one %d or %0Nd and no other %");

    // The pictures: the files given, else the test card.
    std::vector<HostImage> pictures;
    for (std::string const& path : o.inputs) {
        std::optional<HostImage> picture = readImage(path, &why);
        if (!picture) return fail(why);
        pictures.push_back(std::move(*picture));
    }
    if (pictures.size() > 1 && frames.back() >= std::int64_t(pictures.size()))
        return fail("frame " + std::to_string(frames.back()) + " lies past the last of the " +
                    std::to_string(pictures.size()) + " input images");
    std::int64_t const length = std::max<std::int64_t>(frames.back() + 1, std::int64_t(pictures.size()));
    Clip clip = pictures.size() > 1 ? Clip::sequence(std::move(pictures))
                                    : Clip::still(pictures.empty() ? testCard() : std::move(pictures.front()), length);

    std::optional<EffectSession> session = openEffect(host, o.effect, &why);
    if (!session) return fail(why);
    fxx::headless::EffectInstance& instance = *session->instance;
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(numerator, denominator);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    timeline.effectDuration = CMTimeMultiply(timeline.frameDuration(), std::int32_t(std::min<std::int64_t>(length, 1 << 30)));
    instance.setClip(std::move(clip));
    for (std::string const& assignment : o.assignments)
        if (!setParameter(*session, assignment, &why)) return fail(why);
    if (!o.engine.empty()) instance.parameters().setConstant(6, std::int32_t(o.engine == "cpu" ? 3 : 0));

    std::size_t done = 0;
    for (std::int64_t f : frames) {
        fxx::headless::RenderRequest request;
        request.time = o.seconds && !several ? CMTimeMakeWithSeconds(*o.seconds, 90000) : timeline.frameTime(f);
        request.format = kCVPixelFormatType_128RGBAFloat;
        request.tileWidth = tileWidth;
        request.tileHeight = tileHeight;
        fxx::headless::RenderResult const result = instance.render(request);
        if (!result.ok)
            return fail("rendering " + o.effect + " failed at frame " + std::to_string(f) + " (" + result.failure + ")");
        if (result.image.empty()) return fail("frame " + std::to_string(f) + " has no picture to render");
        std::string const path = framePath(o.output, f, several);
        if (!writeImage(result.image, path, &why)) return fail(why);
        ++done;
        if (several)
            std::cerr << "fxservice: frame " << f << " (" << done << "/" << frames.size() << ") -> " << path << "\n";
    }
    if (o.engine == "opencl") {
        PluginContext* context = PluginContext::instance();
        if (!context || context->renderEngine()->type() != fxx::Engine::kType_OpenCL)
            std::cerr << "fxservice: OpenCL is not available here; rendered on the CPU\n";
    }
    return 0;
}

}  // namespace fxservice
