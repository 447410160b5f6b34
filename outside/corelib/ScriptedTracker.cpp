// The planar tracker of the stand-in core library. There is no tracking engine here: a run follows
// the script that the file named by FXX_TRACKER_SCRIPT holds, talking to the service only through
// the tracker host interface (KELHost.h), as the real engine would. Every run is recorded in the
// library's call record (Record.h), together with what the host told it.
//
// Script: one command per line, "<mode> <command> <arguments>", where mode is the run's purpose
// ("gui" for the GUI launch, "render" for a matte render, "extract" for a data extraction) or
// "any"; lines of other modes are skipped, "#" starts a comment. Commands, run in order:
//   result <n>                   the run's result (0 unless a script says otherwise)
//   save <text>                  saves the rest of the line as the project, through handle 0
//   savehex <hex digits>         the same with the bytes written in hexadecimal
//   load <frame> ...             fetches source frames with loadImage
//   fill <r> <g> <b> <a>         fills the destination image (0-255 per channel; an image with
//                                fewer channels takes the first values)
//   point <layer> <frame> <x> <y>             reports a tracked point (pixels of the full frame,
//                                             y up from the bottom row, as the tracker counts)
//   surface <layer> <frame> <x0> <y0> ... <x4> <y4>  reports a tracked surface
//   host                         records what the host answers about its render mode, proxy
//                                scale, identifier and features 38 and 39
//   track <dx> <dy>              every layer moves from where the host placed it by (dx, dy)
//                                pixels per frame over the trim range: points for point layers,
//                                surfaces for layers with an initial surface
//
// Record lines (tab-separated):
//   tracker <mode> <effect context> <part> <total> <trim in> <trim out> <width> <height> <gui path>
//   tracker-project <size> <bytes, non-printing ones as \xNN>   (when handle 0 exists)
//   tracker-layer <index> <id> <name> <selected> <active> <cx> <cy> <w> <h> <has surface>
//   tracker-frame <frame> <result> <width> <height> <first pixel's bytes in hex>
//   tracker-save <result> <size>
//   tracker-fill <result>
//   tracker-host <render mode> <proxy scale x> <y> <host id> <feature 38> <feature 39>
//   tracker-end <result>
// Without a script, or without a host, the entry records "tracker" and answers "not available".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/corelib/HVDSolsticeInterface.h"
#include "outside/corelib/KELHost.h"
#include "outside/corelib/Record.h"

namespace {

constexpr std::size_t kMaxScriptBytes = 1 << 20;
constexpr std::size_t kMaxCommands = 100000;

struct Command {
    std::string mode;
    std::string name;
    std::vector<std::string> args;
    std::string rest;  // the line after the command name, as written
};

std::vector<Command> readScript(char const* path) {
    std::vector<Command> script;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t total = 0;
    while (script.size() < kMaxCommands && std::getline(in, line)) {
        total += line.size() + 1;
        if (total > kMaxScriptBytes) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        Command c;
        if (!(words >> c.mode) || c.mode[0] == '#' || !(words >> c.name)) continue;
        std::getline(words, c.rest);
        if (!c.rest.empty() && (c.rest[0] == ' ' || c.rest[0] == '\t')) c.rest.erase(0, 1);
        std::istringstream rest(c.rest);
        for (std::string w; rest >> w;) c.args.push_back(w);
        script.push_back(std::move(c));
    }
    return script;
}

char const* modeName(KEL::HostCallMode mode) {
    switch (mode) {
    case KEL::kCallMode_Gui: return "gui";
    case KEL::kCallMode_Render: return "render";
    case KEL::kCallMode_Extract: return "extract";
    default: return "other";
    }
}

std::string printable(unsigned char const* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char const c = bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string hex(unsigned char const* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", bytes[i]);
        out += h;
    }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

double arg(Command const& c, std::size_t i) { return i < c.args.size() ? std::strtod(c.args[i].c_str(), nullptr) : 0.0; }

class PointImpl : public KEL::PT::Point {
public:
    double x() const override { return x_; }
    double y() const override { return y_; }
    double x_ = 0, y_ = 0;
};

class PointRecord : public KEL::PT::PointData {
public:
    PointRecord(std::uint32_t id, double x, double y) : id_(id), x_(x), y_(y) {}
    std::uint32_t layerId() const override { return id_; }
    double x() const override { return x_; }
    double y() const override { return y_; }

private:
    std::uint32_t id_;
    double x_, y_;
};

class SurfaceRecord : public KEL::PT::SurfaceData {
public:
    explicit SurfaceRecord(std::uint32_t id) : id_(id) {}
    std::uint32_t layerId() const override { return id_; }
    KEL::PT::Point const& point(std::int32_t index) const override { return points[index < 0 || index > 4 ? 4 : index]; }
    PointImpl points[5];

private:
    std::uint32_t id_;
};

// Copies bytes into a new block of handle 0 and saves it.
void saveProject(KELHost* host, std::string const& bytes) {
    KEL::Ptr<KELHandle> handle = host->getHandle(0);
    std::int32_t result = KEL::kFailed;
    if (handle && handle->alloc(bytes.size()) == KEL::kOK) {
        if (void* p = handle->lock()) std::memcpy(p, bytes.data(), bytes.size());
        handle->unlock();
        result = host->saveHandle(0, handle);
    }
    corelib::record({"tracker-save", std::to_string(result), std::to_string(bytes.size())});
}

std::string fromHex(std::string const& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

void load(KELHost* host, Command const& c) {
    for (std::string const& a : c.args) {
        KEL::Context context;
        context.frame = std::atoi(a.c_str());
        KEL::Ptr<KELImage> image;
        std::int32_t const result = host->loadImage(&image, context);
        std::int32_t w = 0, h = 0;
        std::string first;
        if (image) {
            w = image->getWidth();
            h = image->getHeight();
            if (w > 0 && h > 0) {
                std::size_t const bytes = std::size_t(image->getBitDepth() / 8);
                first = hex(static_cast<unsigned char const*>(image->getRowBaseAddress(0)), bytes);
            }
        }
        corelib::record({"tracker-frame", a, std::to_string(result), std::to_string(w), std::to_string(h), first});
    }
}

void fill(KELHost* host, Command const& c) {
    KEL::Ptr<KELImage> image = host->getDestination();
    std::int32_t result = KEL::kInvalid;
    if (image && !image->isReadOnly() && image->getWidth() > 0) {
        float const v[4] = {float(arg(c, 0)), float(arg(c, 1)), float(arg(c, 2)), float(arg(c, 3))};
        std::int32_t const depth = image->getBitDepth();
        // Rows start at the image's base address and lie one row stride apart; a pixel takes what
        // the stride leaves for it (a one-channel matte takes the first value only).
        std::size_t const rowBytes = std::size_t(image->getRowBytes());
        std::size_t const pixelBytes = rowBytes / std::size_t(image->getWidth());
        auto* base = static_cast<unsigned char*>(image->getRowBaseAddress(0));
        result = KEL::kNotSupported;
        if (base && (depth == 32 || depth == 128)) {
            std::size_t const channelBytes = depth == 32 ? 1 : 4;
            std::size_t const channels = std::min<std::size_t>(4, pixelBytes / channelBytes);
            for (std::int32_t y = 0; y < image->getHeight(); ++y) {
                unsigned char* row = base + std::size_t(y) * rowBytes;
                for (std::int32_t x = 0; x < image->getWidth(); ++x)
                    for (std::size_t k = 0; k < channels; ++k) {
                        unsigned char* p = row + std::size_t(x) * pixelBytes + k * channelBytes;
                        if (depth == 32) *p = static_cast<unsigned char>(v[k]);
                        else {
                            float const f = v[k] / 255.0f;
                            std::memcpy(p, &f, 4);
                        }
                    }
            }
            result = KEL::kOK;
        }
    }
    corelib::record({"tracker-fill", std::to_string(result)});
}

void track(KELHost* host, KEL::Suite::PointTrackingSuiteV2* suite, Command const& c, std::int32_t w, std::int32_t h,
           std::int32_t in, std::int32_t out) {
    if (!suite) return;
    double const dx = arg(c, 0), dy = arg(c, 1);
    for (std::uint64_t i = 0; i < suite->numPointTrackers(); ++i) {
        KEL::PT::LayerData const* layer = suite->pointTracker(i);
        if (!layer) continue;
        KEL::Ptr<KEL::PT::Surface> initial = layer->initialSurfacePoints();
        for (std::int32_t f = in; f < out; ++f) {
            double const step = f - in;
            if (initial) {
                SurfaceRecord s(layer->layerId());
                for (int k = 0; k < 5; ++k) {
                    KEL::PT::Point const& p = initial->surface().point(k);
                    s.points[k].x_ = p.x() * w + dx * step;
                    s.points[k].y_ = p.y() * h + dy * step;
                }
                suite->setSurfaceData(i, f, KEL::View(), s);
            } else {
                PointRecord p(layer->layerId(), layer->centerX() * w + dx * step, layer->centerY() * h + dy * step);
                suite->setPointData(i, f, KEL::View(), p);
            }
        }
    }
    (void)host;
}

}  // namespace

int corelib::runScriptedTracker(KELHost* host) {
    char const* path = std::getenv("FXX_TRACKER_SCRIPT");
    if (!host || !path || !*path) {
        record({"tracker"});
        return HVDStatusNotAvailable;
    }
    std::vector<Command> const script = readScript(path);
    KEL::HostCallMode const mode = host->getHostCallMode();
    std::string const name = modeName(mode);
    std::int32_t in = 0, out = 0, w = 0, h = 0;
    host->getTrim(&in, &out);
    host->getFullWidth(&w);
    host->getFullHeight(&h);
    record({"tracker", name, std::to_string(host->getEffectContext()), std::to_string(host->getPart()),
            std::to_string(host->getTotal()), std::to_string(in), std::to_string(out), std::to_string(w),
            std::to_string(h), escape(host->pathToGui().c_str())});

    if (KEL::Ptr<KELHandle> project = host->getHandle(0)) {
        std::uint64_t const size = project->size();
        auto const* bytes = static_cast<unsigned char const*>(project->lock());
        record({"tracker-project", std::to_string(size), bytes ? printable(bytes, std::size_t(size)) : std::string()});
        project->unlock();
    }

    auto* suite = static_cast<KEL::Suite::PointTrackingSuiteV2*>(host->fetchSuite("PointTrackingSuite", 2));
    if (suite) {
        for (std::uint64_t i = 0; i < suite->numPointTrackers(); ++i) {
            KEL::PT::LayerData const* layer = suite->pointTracker(i);
            if (!layer) continue;
            KEL::Ptr<KELStringT<char>> label = layer->layerName();
            record({"tracker-layer", std::to_string(i), std::to_string(layer->layerId()),
                    escape(label ? label->string() : ""), std::to_string(layer->isLayerSelected()),
                    std::to_string(layer->isLayerActive()), number(layer->centerX()), number(layer->centerY()),
                    number(layer->width()), number(layer->height()), std::to_string(layer->hasInitialSurface())});
        }
    }

    int result = 0;
    for (Command const& c : script) {
        if (c.mode != name && c.mode != "any") continue;
        if (c.name == "result") result = int(arg(c, 0));
        else if (c.name == "save") saveProject(host, c.rest);
        else if (c.name == "savehex") saveProject(host, fromHex(c.args.empty() ? std::string() : c.args[0]));
        else if (c.name == "load") load(host, c);
        else if (c.name == "fill") fill(host, c);
        else if (c.name == "host") {
            std::pair<double, double> const proxy = host->proxyScale();
            record({"tracker-host", std::to_string(host->renderMode()), number(proxy.first), number(proxy.second),
                    std::to_string(host->hostID()), std::to_string(int(host->canSupport(38))),
                    std::to_string(int(host->canSupport(39)))});
        }
        else if (suite && c.name == "point" && c.args.size() >= 4) {
            auto const index = std::uint64_t(arg(c, 0));
            KEL::PT::LayerData const* layer = suite->pointTracker(index);
            PointRecord p(layer ? layer->layerId() : 0, arg(c, 2), arg(c, 3));
            suite->setPointData(index, arg(c, 1), KEL::View(), p);
        } else if (suite && c.name == "surface" && c.args.size() >= 12) {
            auto const index = std::uint64_t(arg(c, 0));
            KEL::PT::LayerData const* layer = suite->pointTracker(index);
            SurfaceRecord s(layer ? layer->layerId() : 0);
            for (int k = 0; k < 5; ++k) {
                s.points[k].x_ = arg(c, 2 + 2 * k);
                s.points[k].y_ = arg(c, 3 + 2 * k);
            }
            suite->setSurfaceData(index, arg(c, 1), KEL::View(), s);
        } else if (c.name == "track") track(host, suite, c, w, h, in, out);
    }
    record({"tracker-end", std::to_string(result)});
    return result;
}
