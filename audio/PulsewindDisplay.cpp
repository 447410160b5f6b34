#include "audio/PulsewindDisplay.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/AudioMessages.h"
#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "ops/composite/compositeRows.h"

namespace fxx {

namespace pulsewind {

GraphLayout graphLayout(Point2D c1, Point2D c2, float bars) {
    GraphLayout l;
    l.origin = Point2D{std::min(c1.x, c2.x), std::min(c1.y, c2.y)};
    l.width = std::fabs(c1.x - c2.x);
    l.height = std::fabs(c1.y - c2.y);
    l.panel = 0.05f * l.width * l.width;
    l.spectrum = l.width - l.panel;
    l.bar = bars > 0 ? (l.spectrum + (bars - 1) * l.overlap) / bars : 0;
    return l;
}

void samplerBox(GraphLayout const& l, Point2D c1, Point2D c2, Point2D& lower, Point2D& upper) {
    Point2D const lo{std::min(c1.x, c2.x), std::min(c1.y, c2.y)};
    Point2D const size{std::fabs(c1.x - c2.x), std::fabs(c1.y - c2.y)};
    lower = Point2D{std::max(l.origin.x, lo.x), std::max(l.origin.y, lo.y)};
    upper = Point2D{std::min(l.panelLeft(), lo.x + size.x), std::min(l.origin.y + l.height, lo.y + size.y)};
}

Gradient createClassicGradient(float a) {
    std::vector<Gradient::Stop> const stops{
        {0.0f, {0.5f, 0, 0, a}},     {0.125f, {1, 0, 0, a}},      {0.25f, {1, 0.5f, 0, a}},
        {0.375f, {1, 1, 0, a}},      {0.5f, {0.35f, 0.7f, 0, a}}, {0.625f, {0, 1, 0, a}},
        {0.75f, {0, 0.5f, 0.5f, a}}, {0.875f, {0, 0, 1, a}},      {1.0f, {0, 0, 0.5f, a}},
    };
    return Gradient(stops);
}

Pixel panelColor(float a) {
    return Pixel{0.1f, 0.1f, 0.1f, a};
}
Pixel levelColor(float a, bool over) {
    return over ? Pixel{0, 0.4f, 0.4f, a} : Pixel{0.4f, 0.4f, 0.4f, a};
}
Pixel boxFillColor(float a) {
    return Pixel{1, 1, 1, 0.15f * a};
}
Pixel boxOutlineColor(float a) {
    return Pixel{1, 1, 1, a};
}

String message(std::int32_t code, String const& path, String const& watchPath) {
    // The graph's codes name the same problems as the audio answer's 1, 3 and 4.
    std::int32_t const status = code == 1 ? 1 : code == 2 ? 3 : code == 3 ? 4 : 0;
    return audioStatusMessage(status, path, watchPath);
}

}  // namespace pulsewind

PulsewindGenerator::PulsewindGenerator(Parameters p) : p_(std::move(p)) {
    setSize(p_.frame);
    setPixelAspect(p_.pixelAspect);
    k_ = p_.frame.height > 0 ? float(p_.frame.width) / float(p_.frame.height) * p_.pixelAspect : 1.0f;
}

Point2D PulsewindGenerator::at(float x, float y) const {
    return transform(Point2D{x * k_, y});
}

auto PulsewindGenerator::box(Point2D lo, Point2D hi) const -> Path {
    Path path;
    path.moveTo(at(lo.x, lo.y));
    path.lineTo(at(hi.x, lo.y));
    path.lineTo(at(hi.x, hi.y));
    path.lineTo(at(lo.x, hi.y));
    path.close();
    return path;
}

void PulsewindGenerator::fill(Path const& path, Pixel const& color) {
    if (!measuring_ && cull_.isEmpty()) {
        render(path, color);
        return;
    }
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool any = false, finite = true;
    for (ZPath::Element const& e : path.path().Elements()) {
        double const q[2] = {e.point.x, e.point.y};
        for (int c = 0; c < 2; ++c) {
            if (!std::isfinite(q[c])) finite = false;
            lo[c] = any ? std::min(lo[c], q[c]) : q[c];
            hi[c] = any ? std::max(hi[c], q[c]) : q[c];
        }
        any = true;
    }
    if (!measuring_) {
        // A shape whose points, with the two pixels an edge's coverage reaches, stay off the band
        // draws nothing in it: it is left out (the band's bits are those with it).
        bool const off = any && finite &&
                         (std::ceil(hi[0]) + 2 <= double(cull_.x0) || std::floor(lo[0]) - 2 >= double(cull_.x1) ||
                          std::ceil(hi[1]) + 2 <= double(cull_.y0) || std::floor(lo[1]) - 2 >= double(cull_.y1));
        if (!off) render(path, color);
        return;
    }
    if (!any) return;
    if (!finite) finite_ = false;
    for (int c = 0; c < 2; ++c) {
        lo_[c] = any_ ? std::min(lo_[c], lo[c]) : lo[c];
        hi_[c] = any_ ? std::max(hi_[c], hi[c]) : hi[c];
    }
    any_ = true;
}

void PulsewindGenerator::rectangle(Point2D lo, Point2D hi, Pixel const& color) { fill(box(lo, hi), color); }

void PulsewindGenerator::outline(Point2D lo, Point2D hi, Pixel const& color) {
    fill(strokePath(box(lo, hi), 1, kJoinMiter, kCapButt, 4), color);
}

namespace {

// Bands of rows drawn at once, each by a generator of its own: drawn in frame pixels, a band holds
// exactly the pixels the whole request would. Bands of 32 rows (many more than threads, taken as
// threads come free): the boxes and the panel cover some rows more than others, and a band's pixels
// stay in the cache between its clearing and its drawing.
constexpr int kBandRows = 32;

int bandsOf(Box const& box) { return std::max(0, (Image::boxHeight(box) + kBandRows - 1) / kBandRows - 1); }

void renderBand(PulsewindGenerator::Parameters const& p, Image& picture, Box const& band) {
    PulsewindGenerator generator(p);
    generator.setOrigin(Image::kOrigin_Bottom);
    generator.setTileExact(true);
    generator.drawOnlyOver(band);
    generator.render(picture, band, PulsewindGenerator::kBufferColor);
}

Image::Descriptor bytesOf(PulsewindGenerator::Parameters const& p, Box const& box) {
    return Image::Descriptor{p.frame, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
}

// The floats of a row of `box` at `to` (four a pixel from box.x0): the engine's conversion of
// the 8-bit pixels of `from` (null for none) where the graph reaches, zeros (what the conversion
// of a transparent pixel gives) elsewhere.
void convertRow(Engine& engine, Size frame, Box const& box, int y, Image const* from, float* to) {
    int const x0 = from ? from->dod.x0 : box.x0, x1 = from ? from->dod.x1 : box.x0;
    std::fill(to, to + 4 * std::size_t(x0 - box.x0), 0.0f);
    std::fill(to + 4 * std::size_t(x1 - box.x0), to + 4 * std::size_t(box.width()), 0.0f);
    if (!from || x0 >= x1) return;
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box(x0, y, x1, y + 1)};
    Image out(d, reinterpret_cast<std::uint8_t*>(to + 4 * std::size_t(x0 - box.x0)), 4 * int(sizeof(float)) * (x1 - x0));
    engine.convert(*from, out);
}

}  // namespace

Box PulsewindGenerator::reach(Parameters const& p, Box const& box) {
    if (box.isEmpty() || box.isInfinite()) return box;
    // The shapes of the graph measured on a one-pixel picture: generate takes in their points,
    // in the frame pixels the bands rasterise in.
    PulsewindGenerator g(p);
    g.setOrigin(Image::kOrigin_Bottom);
    g.setTileExact(true);
    g.measuring_ = true;
    std::uint8_t pixel[4] = {0, 0, 0, 0};
    Image one(bytesOf(p, Box(box.x0, box.y0, box.x0 + 1, box.y0 + 1)), pixel, 4);
    g.render(one, one.dod, kBufferColor);
    if (!g.finite_) return box;
    if (!g.any_) return Box();
    // Two pixels beyond the points: a pixel an edge crosses takes its coverage.
    auto at = [](double v, std::int32_t lo, std::int32_t hi) { return std::int32_t(std::clamp(v, double(lo), double(hi))); };
    Box const r(at(std::floor(g.lo_[0]) - 2, box.x0, box.x1), at(std::floor(g.lo_[1]) - 2, box.y0, box.y1),
                at(std::ceil(g.hi_[0]) + 2, box.x0, box.x1), at(std::ceil(g.hi_[1]) + 2, box.y0, box.y1));
    return r.isEmpty() ? Box() : r;
}

template <class Row>
void PulsewindGenerator::drawBands(Parameters const& p, Box const& box, Row const& row) {
    Box const area = reach(p, box);
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int y0, int y1) {
            Box const band = area.isEmpty() ? Box() : Box(area.x0, std::max(y0, area.y0), area.x1, std::min(y1, area.y1));
            if (band.isEmpty()) {
                for (int y = y0; y < y1; ++y) row(y, nullptr);
                return;
            }
            int const rowBytes = 4 * Image::boxWidth(band);
            thread_local std::vector<std::uint8_t> scratch;
            scratch.resize(std::size_t(rowBytes) * std::size_t(band.height()));
            Image picture(bytesOf(p, band), scratch.data(), rowBytes);
            renderBand(p, picture, band);
            // A row at a time: the band stays with the thread that drew it.
            for (int y = y0; y < y1; ++y) {
                if (y < band.y0 || y >= band.y1) {
                    row(y, nullptr);
                    continue;
                }
                Image const r(bytesOf(p, Box(band.x0, y, band.x1, y + 1)), picture.pixel(band.x0, y), rowBytes);
                row(y, &r);
            }
        },
        bandsOf(box), kBandRows);
}

boost::intrusive_ptr<Image> PulsewindGenerator::draw(Engine& engine, Parameters const& p, Box const& box) {
    Image::Descriptor const bytes = bytesOf(p, box);
    if (engine.isGPU()) {
        // The device converts the picture it is given.
        boost::intrusive_ptr<Image> const picture = engine.create(bytes, Image::kType_Host);
        if (!picture) return nullptr;
        Parallel::forEachBand(
            box.y0, box.y1, [&](int y0, int y1) { renderBand(p, *picture, Box(box.x0, y0, box.x1, y1)); }, bandsOf(box),
            kBandRows);
        return engine.convert(engine.ready(picture), Image::kFormat_Float, Image::kChannelMask_RGBA);
    }
    // On the host each band is converted while its bytes are still in the cache, row for row
    // the conversion of the whole picture: the frame-sized 8-bit picture is never made.
    Image::Descriptor floats = bytes;
    floats.format = Image::kFormat_Float;
    boost::intrusive_ptr<Image> const drawn = engine.create(floats, Image::kType_Host);
    if (!drawn || !drawn->data) return nullptr;
    drawBands(p, box, [&](int y, Image const* from) {
        convertRow(engine, p.frame, box, y, from, reinterpret_cast<float*>(drawn->pixel(box.x0, y)));
    });
    return drawn;
}

bool PulsewindGenerator::overs(Engine& engine, Box const& box, Image const& background) {
    return !engine.isGPU() && !box.isEmpty() && !box.isInfinite() && background.type == Image::kType_Host &&
           background.data && background.format == Image::kFormat_Float &&
           background.channelMask == Image::kChannelMask_RGBA && background.pixelBytes == 4 * int(sizeof(float)) &&
           background.dod.contains(box);
}

template <class Target, class Done>
void PulsewindGenerator::overRows(Engine& engine, Parameters const& p, Box const& box, Image const& background,
                                  bool straightColour, Target const& target, Done const& done) {
    // The composite at its defaults (opacity and mix 100 %) of the straight drawing.
    ops::NormalRow const how = ops::normalRowOf({}, straightColour, true, kit::isStraight(background));
    int const width = Image::boxWidth(box);
    drawBands(p, box, [&](int y, Image const* from) {
        thread_local std::vector<float> drawn;
        drawn.resize(std::size_t(width) * 4);
        convertRow(engine, p.frame, box, y, from, drawn.data());
        // Laid over with the operator's own rows, so the bits are those the composite child gives.
        float* const to = target(y);
        ops::alphaCompositeNormalRow(drawn.data(), reinterpret_cast<float const*>(background.pixel(box.x0, y)), to,
                                     width, how);
        done(y, static_cast<float const*>(to));
    });
}

boost::intrusive_ptr<Image> PulsewindGenerator::drawOver(Engine& engine, Parameters const& p, Box const& box,
                                                         Image const& background, bool straightColour) {
    if (!overs(engine, box, background)) return nullptr;
    Image::Descriptor const d{p.frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
    boost::intrusive_ptr<Image> const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data) return nullptr;
    overRows(
        engine, p, box, background, straightColour,
        [&](int y) { return reinterpret_cast<float*>(out->pixel(box.x0, y)); }, [](int, float const*) {});
    return out;
}

bool PulsewindGenerator::drawOver(Engine& engine, Parameters const& p, Box const& box, Image const& background,
                                  bool straightColour, Rows const& row) {
    if (!row || !overs(engine, box, background)) return false;
    std::size_t const floats = std::size_t(Image::boxWidth(box)) * 4;
    overRows(
        engine, p, box, background, straightColour,
        [&](int) {
            // A row of this thread's own, written on by the caller while it is in the cache.
            thread_local std::vector<float> composited;
            composited.resize(floats);
            return composited.data();
        },
        row);
    return true;
}

void PulsewindGenerator::generate() {
    pulsewind::GraphLayout const& l = p_.layout;
    float const a = p_.opacity;
    Point2D const O = l.origin;
    Point2D const top{O.x + l.width, O.y + l.height};
    Pixel const& bg = p_.background;
    if (bg.r != 0 || bg.g != 0 || bg.b != 0 || bg.a != 0) rectangle(O, top, bg);

    // The spectrum.
    FrequencyGraph const* graph = p_.graph.get();
    int const N = graph ? int(graph->valueCount) : 0;
    if (graph && N > 0 && !graph->values.empty() && p_.gradient) {
        int const count = std::min(N, int(graph->values.size()));
        for (int i = 0; i < count; ++i) {
            float const h = graph->values[std::size_t(i)] * graph->outputScale * l.height;
            if (h == 0 || !std::isfinite(h)) continue;
            float const x = O.x + float(i) * (l.bar - l.overlap);
            Path bar;
            bar.moveTo(at(x, O.y));
            bar.lineTo(at(x + l.bar, O.y));
            bar.lineTo(at(x + l.bar, O.y + h));
            bar.lineTo(at(x, O.y + h));
            bar.close();
            fill(bar, (*p_.gradient)(float(i) / float(N)));
        }
    }

    // The sampler boxes.
    if (p_.boxes)
        for (std::size_t i = 0; i + 1 < p_.boxes->size(); i += 2) {
            Point2D const lo = (*p_.boxes)[i], hi = (*p_.boxes)[i + 1];
            rectangle(lo, hi, pulsewind::boxFillColor(a));
            outline(lo, hi, pulsewind::boxOutlineColor(a));
        }

    // The output panel, its dividers and one level bar per sampler output.
    float const left = l.panelLeft();
    rectangle(Point2D{left, O.y}, Point2D{O.x + l.width, O.y + l.height}, pulsewind::panelColor(a));
    std::size_t const m = p_.outputs ? p_.outputs->size() : 0;
    if (m >= 2) {
        Path dividers;
        for (std::size_t j = 1; j < m; ++j) {
            float const x = left + float(j) * (l.panel / float(m));
            dividers.moveTo(at(x, O.y));
            dividers.lineTo(at(x, O.y + l.height));
        }
        fill(strokePath(dividers, 1, kJoinMiter, kCapButt, 4), pulsewind::panelColor(a));
    }
    if (m > 0) {
        float const step = l.panel / float(m);
        for (std::size_t j = 0; j < m; ++j) {
            float const h = std::min(l.height, (*p_.outputs)[j].value * l.height);
            float const x = left + step / 4 + float(j) * step;
            rectangle(Point2D{x, O.y}, Point2D{x + step / 2, O.y + h}, pulsewind::levelColor(a, h > 1.0f));
        }
    }
    outline(O, top, pulsewind::panelColor(a));
}

}  // namespace fxx
